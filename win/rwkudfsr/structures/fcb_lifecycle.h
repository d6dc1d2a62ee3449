// The lifecycle of the driver's control blocks: FCBs and DCBs built from their file identifiers and
// taken down again, the VCB, CCB and IRP_CONTEXT of a volume, a handle and a request, the clipping of a
// volume that cannot go yet and the dismount check, and the verification of volumes and files. At the
// end, the services of other parts of the driver that these routines call.
#pragma once

#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "structures/ymfs_procs.h"

// ---- FCBs and DCBs (fcb_create.cpp, fcb_delete.cpp) --------------------------------------------------------

// Offsets in the FID body that follows the 16-byte descriptor tag.
constexpr ULONG YMFS_FID_BODY_CHARACTERISTICS = 2;
constexpr ULONG YMFS_FID_BODY_NAME_LENGTH = 3;
constexpr ULONG YMFS_FID_BODY_ICB_LENGTH = 4;
constexpr ULONG YMFS_FID_BODY_ICB_LOCATION = 8;
constexpr ULONG YMFS_FID_BODY_UNIQUE_ID = 16;
constexpr ULONG YMFS_FID_BODY_IMPL_USE_LENGTH = 20;
constexpr ULONG YMFS_FID_BODY_IMPL_USE = 22;

// TRUE when the root was built with a non-empty root ICB. FsdBody is the File Set Descriptor after its tag.
BOOLEAN YmfsCreateRootDcb(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* FsdBody);
// A new directory below Parent, or the stream directory of MainFcb (Parent empty); empty on failure.
// FidBody is the FID after its tag; FidSize bytes of it (tag included) are readable.
PDCB YmfsCreateDcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Parent, ULONG FidSize, const UCHAR* FidBody,
                   BOOLEAN IsStreamDirectory, PFCB MainFcb);
// A new file below Parent (a named stream when Parent is a stream directory); empty on failure.
PFCB YmfsCreateFcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Parent, ULONG FidSize, const UCHAR* FidBody);
// Deletes the node (and the streams of a main file); an open node raises STATUS_DISK_CORRUPT_ERROR.
void YmfsDeleteFcb(PIRP_CONTEXT IrpContext, PFCB* Fcb, BOOLEAN IgnoreClipErrors, BOOLEAN ClearRecoveryEntry);
// Frees a stream directory or stream built only to read a main file's streams.
void YmfsDetachStreamFcb(PIRP_CONTEXT IrpContext, PFCB* Fcb);
// Returns a node's storage (names, extent maps, resources, records) once it is out of every list.
void YmfsFreeFcbStorage(PIRP_CONTEXT IrpContext, PFCB Fcb);
// Deletes the volume's tree bottom-up; FALSE (the rest stays) when it meets an open node.
BOOLEAN YmfsTearDownFcbTree(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Volume, handle and request contexts (contexts.cpp, irp_context.cpp) --------------------------------

// The volume's stream file (VirtualVolumeFile) on the volume's real device, once the volume device is
// the VPB's: the mount makes it right after YmfsInitializeVcb.
void YmfsCreateVolumeStream(PVCB Vcb);
void YmfsInitializeVcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDeviceObject, PVPB Vpb,
                       ULONG64 VolumeSize);
void YmfsDeleteVcb(PIRP_CONTEXT IrpContext, PVCB Vcb);
PIRP_CONTEXT YmfsCreateIrpContext(PIRP Irp, BOOLEAN Wait);
void YmfsDeleteIrpContext(PIRP_CONTEXT IrpContext);
PCCB YmfsCreateCcb(PIRP_CONTEXT IrpContext, BOOLEAN InsertInVcbList);
void YmfsDeleteCcb_Real(PIRP_CONTEXT IrpContext, PCCB Ccb);

// ---- Tree clipping and the dismount check (dismount.cpp) ------------------------------------------------------

// Deletes the unused nodes of the volume's tree and clips the open ones, bottom-up.
void YmfsClipFcbTree(PIRP_CONTEXT IrpContext, PVCB Vcb);
// TRUE when the volume device was deleted; otherwise the tree is clipped and the working storage released.
BOOLEAN YmfsCheckForDismount(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Force);

// ---- Verification (verify.cpp) -----------------------------------------------------------------------------

constexpr ULONG YMFS_IOCTL_DISK_CHECK_VERIFY = 0x00074800;
constexpr ULONG YMFS_FSCTL_MARK_VOLUME_DIRTY = 0x00090030;

// Each raises when the volume or the file cannot serve the request.
void YmfsQuickVerifyVcb_Real(PIRP_CONTEXT IrpContext, PVCB Vcb);
void YmfsVerifyVcb(PIRP_CONTEXT IrpContext, PVCB Vcb, const char* Caller);
void YmfsVerifyFcb_Real(PIRP_CONTEXT IrpContext, PFCB Fcb);
// A create of a path on the volume (not relative to an open file): one that meets a changed medium is
// completed with STATUS_REPARSE and IO_REMOUNT, so that it goes to the volume now on the device.
bool YmfsIsVolumeCreate(PIO_STACK_LOCATION stack);
NTSTATUS YmfsRemountCreate(PIRP_CONTEXT IrpContext, PIRP Irp);
// Lets the I/O manager verify the volume of a request that met STATUS_VERIFY_REQUIRED, then completes,
// re-posts or remounts the request.
NTSTATUS YmfsPerformVerify(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT Device);

// ---- Services of other parts of the driver -------------------------------------------------------------------

// The file's recovery record, kept by the metadata writer.
struct YQE4666R_RECORD {
  ULONG SlotNo;
  struct {
    ULONG Lsn;
    ULONG LenSects;
  } OverlappedSpace, DataSpace, ParitySpace;
  ULONG CacheStatus;  // 1: Buffer holds the file's data
  KGlobalBufferUseFile Buffer;
};

// FullFileName of the node from its parent's full name and its own name.
void YmfsSetFullFileNameInFcb(PIRP_CONTEXT IrpContext, PFCB Fcb);
// Frees the metadata writer's entries kept in a directory.
void YmfsFreeFcbEntryList(PFCB Fcb);

// Stops caching the file and waits until the cache manager has let go of it.
void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject);
// Stores the kind of open, the FCB or VCB and the CCB in the file object.
void YmfsSetFileObject(PFILE_OBJECT FileObject, TYPE_OF_OPEN TypeOfOpen, PVOID FcbOrVcb, PCCB Ccb);
// Clears the volume's cartridge-memory cache under CMCacheMutex.
void RwkfsrClearCMCache(PIRP_CONTEXT IrpContext, PVCB Vcb);
// The volume cleaner's DPC routine; its context is the VCB.
void YmfsVolumeCleanerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
// TRUE when the IRP became the thread's top-level IRP.
BOOLEAN YmfsIsIrpTopLevel(PIRP Irp);

// Opens or creates the named notification event and closes the handle at once.
void YmfsCloseNotifyEvent(PCWSTR EventName);
// The status-report line of a successful unmount.
void YmfsUtilLogUnMountSuccessReal(PVCB Vcb, ULONG Level, PCWSTR Text);
// The current process's image name (64-byte buffer), with the fallbacks for the system and failures.
void RwkfsGetCallerProcessName(PVCB Vcb, PWSTR Buffer);
[[noreturn]] void YmfsNormalizeAndRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status);
NTSTATUS YmfsFsdPostRequest(PIRP_CONTEXT IrpContext, PIRP Irp);
void YmfsCompleteRequest(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status);
BOOLEAN YmfsIsWriterFsControlRequest(PIRP_CONTEXT IrpContext, PIO_STACK_LOCATION Stack, PVCB Vcb);
// The dispatch layer's exception handling: which statuses a handler accepts, and the handler itself.
BOOLEAN YmfsExceptionFilter(PIRP_CONTEXT IrpContext, NTSTATUS Status);
NTSTATUS YmfsProcessException(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS ExceptionCode);

