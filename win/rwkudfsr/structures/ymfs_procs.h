// The routines of the control blocks: memory and markings, resources and cache-manager callbacks, child
// order and unique IDs, tree walks and FCB state, space entries and clipping. At the end, the services
// of other parts of the driver that these routines call.
#pragma once

#include "structures/ymfs_struc.h"

// ---- Control blocks (control_blocks.cpp) ------------------------------------------------------------------

// Stores Status in the request's ExceptionStatus and raises it; the dispatch layer's handler completes
// the request with it.
[[noreturn]] void YmfsRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status);

// Ends the volume's usability: MountStatus := mountStatus, the file-structure write-protect reason and
// raw access; reports the change, logs the drive's alarm code and lets the medium go while the volume
// is good; with raiseAlarm also raises the drive alarm unless the disc is full.
void YmfsMarkVolumeRaw(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG mountStatus, BOOLEAN raiseAlarm);
// The lighter marking of a file-structure error that leaves the volume readable.
void YmfsMarkVolumeReadOnly(PVCB Vcb, ULONG mountStatus);

// ---- The privileged process (privileged_process.cpp) ------------------------------------------------------

// Records the volume's privileged process by its id and its start time (none clears it): an id alone
// may name a later process once the first one ended.
void YmfsSetPrivilegedProcess(PVCB Vcb, PEPROCESS Process);
// Whether the current process is the volume's privileged process.
BOOLEAN YmfsIsPrivilegedProcess(PVCB Vcb);

// The lookaside lists of the control blocks, made at driver start-up with a depth that follows the
// system size (4, 8 or 16); MaxDelayedCloseCount follows the same size class (16, 64 or 256).
extern NPAGED_LOOKASIDE_LIST YmfsIrpContextLookasideList;  // "MqIC"
extern PAGED_LOOKASIDE_LIST YmfsCcbLookasideList;          // "MqCC"
extern PAGED_LOOKASIDE_LIST YmfsFcbLookasideList;          // "MqFC"
extern NPAGED_LOOKASIDE_LIST YmfsFcbNonPagedLookasideList; // "MqNF"
extern NPAGED_LOOKASIDE_LIST YmfsEResourceLookasideList;   // "MqER"
extern PAGED_LOOKASIDE_LIST YmfsSpaceEntryLookasideList;   // "MqSL"
extern ULONG MaxDelayedCloseCount;
void YmfsInitializeLookasideLists();
void YmfsDeleteLookasideLists();

// A block popped from the list or made by its allocation routine; the lists above raise
// STATUS_INSUFFICIENT_RESOURCES when the pool is exhausted.
PVOID YmfsAllocateFromPagedLookaside(PPAGED_LOOKASIDE_LIST Lookaside);
PVOID YmfsAllocateFromNPagedLookaside(PNPAGED_LOOKASIDE_LIST Lookaside);
void YmfsFreeToPagedLookaside(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Block);
void YmfsFreeToNPagedLookaside(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Block);

// ---- Resources and cache-manager callbacks (resources.cpp) ------------------------------------------------

// TRUE when the resource is held on return, FALSE when it cannot be had without waiting (only without
// IRP_CONTEXT_FLAG_WAIT). A request on a cleaned-up file object raises STATUS_FILE_CLOSED with the
// resource released again.
BOOLEAN YmfsAcquireExclusiveVcb(PIRP_CONTEXT IrpContext, PVCB Vcb);
BOOLEAN YmfsAcquireSharedVcb(PIRP_CONTEXT IrpContext, PVCB Vcb);
// The FCB acquisitions first let the file's asynchronous non-cached writes drain, except for a
// non-cached write that no other thread is queued behind.
BOOLEAN YmfsAcquireExclusiveFcb(PIRP_CONTEXT IrpContext, PFCB Fcb);
BOOLEAN YmfsAcquireSharedFcb(PIRP_CONTEXT IrpContext, PFCB Fcb);
// Shared behind exclusive waiters, never blocking for the resource.
BOOLEAN YmfsAcquireSharedFcbWaitForEx(PIRP_CONTEXT IrpContext, PFCB Fcb);
void YmfsVerifyOperationIsLegal(PIRP_CONTEXT IrpContext);

BOOLEAN YmfsAcquireFcbForLazyWrite(PVOID Fcb, BOOLEAN Wait);
void YmfsReleaseFcbFromLazyWrite(PVOID Fcb);
BOOLEAN YmfsAcquireFcbForReadAhead(PVOID Fcb, BOOLEAN Wait);
void YmfsReleaseFcbFromReadAhead(PVOID Fcb);
BOOLEAN YmfsVolumeStreamAcquire(PVOID Context, BOOLEAN Wait);
void YmfsVolumeStreamRelease(PVOID Context);
NTSTATUS YmfsAcquireForCcFlush(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);
NTSTATUS YmfsReleaseForCcFlush(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);

// ---- Child order, unique IDs, delete-pending (child_order.cpp) ---------------------------------------------

NTSTATUS InsertListOrderByUniqueId(PDCB ParentDcb, PFCB Fcb);
NTSTATUS ReInsertListOrderByUniqueId(PDCB ParentDcb, PFCB Fcb);
ULONG64 YmfsGetNextFileUniqueID(PIRP_CONTEXT IrpContext, PVCB Vcb);
void MarkDeletePendingSubtree(PIRP_CONTEXT IrpContext, PFCB Fcb);
void YmfsMarkStreamDirDeletePending(PIRP_CONTEXT IrpContext, PDCB StreamDcb);
void YmfsMarkStreamEntriesDeletePending(PIRP_CONTEXT IrpContext, PFCB MainFcb);
void YmfsMarkStreamFcbDeletePending(PIRP_CONTEXT IrpContext, PDCB StreamDcb, PFCB StreamFcb);

// ---- Tree walks and FCB state (fcb_walk.cpp) --------------------------------------------------------------

PFCB YmfsGetNextFcbBottomUp(PIRP_CONTEXT IrpContext, PFCB Fcb, PFCB TopFcb);
PFCB YmfsGetNextFcbTopDown(PIRP_CONTEXT IrpContext, PFCB Fcb, PFCB TopFcb);
PFCB YmfsGetNextFcbTopDownWithDcbList(PIRP_CONTEXT IrpContext, PFCB Fcb, YmfsDcbList* DcbList);
ULONG YmfsGetSubtreeDepth(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb);
ULONG YmfsCountListEntries(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead);
PLIST_ENTRY YmfsGetNextListEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead, PLIST_ENTRY Entry);
BOOLEAN YmfsIsHandleCountZero(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN FilesOnly, BOOLEAN Unused,
                              BOOLEAN StopAtFirst, BOOLEAN IncludeRoot);
void YmfsMarkCollateralFcbDirty_Real(PIRP_CONTEXT IrpContext, PFCB Fcb);
void YmfsSetFcbStateFlags(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Flags);
void YmfsMarkFcbCondition(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Condition, BOOLEAN Recursive);

// ---- Space entries and clipping (space_entry.cpp) ----------------------------------------------------------

// Adds a run to a list kept in ascending Vsn order, merging it with neighbours contiguous in both VSN
// and LSN space (runs below the metadata sector count are never merged). TRUE; an overlap raises
// STATUS_DISK_CORRUPT_ERROR and an exhausted lookaside list STATUS_INSUFFICIENT_RESOURCES, with the
// list unchanged.
BOOLEAN YmfsAddSpaceEntryExList(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead, const SPACE_ENTRY_EX* NewEntry);
void YmfsFreeSpaceEntryList(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead);
// Strips the FCB of its extent maps; STATUS_FILE_CORRUPT_ERROR unless IgnoreClipErrors.
void YmfsClipFcb(PIRP_CONTEXT IrpContext, PFCB* Fcb, BOOLEAN IgnoreClipErrors);
// Releases the volume's working storage; the VCB itself stays.
void YmfsFreeVcbBuffers(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Services of other parts of the driver ------------------------------------------------------------------

// Kinds of open a file object decodes to.
enum TYPE_OF_OPEN : ULONG { UnopenedFileObject = 0, StreamFileOpen = 1, UserFileOpen = 2, UserDirectoryOpen = 3,
                            UserVolumeOpen = 4 };
TYPE_OF_OPEN YmfsDecodeFileObject(PFILE_OBJECT FileObject, PVCB* Vcb, PFCB* Fcb, PCCB* Ccb);

// The volume status report, written when the mount triple changed since the last one.
void YmfsUtilLogVolumeStatusIfChanged(PVCB Vcb, CHAR Level, PCWSTR LeadText);
NTSTATUS YmfsCheckDriveAlarmCodeForLog(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, BOOLEAN Force);
NTSTATUS YmfsPerformMediaRemoval(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG DriveType, ULONG Unused1,
                                 BOOLEAN Prevent, ULONG Unused2, BOOLEAN Log);
NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG AlarmCode);
void YmfsTruncateFileAllocation(PIRP_CONTEXT IrpContext, PFCB Fcb, LONGLONG NewSize);
// Before Fcb leaves the volume's ghost list: the allocation rebuild's cursor on it moves to the ghost
// file before it.
void YmfsGhostLeavesList(PVCB Vcb, PFCB Fcb);
BOOLEAN YmfsTruncateMcbToMetadataSpace(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Vsn, PLARGE_MCB Mcb);
