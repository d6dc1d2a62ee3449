// The driver's entry and its request dispatch.
//
//   driver_entry.cpp     DriverEntry: the global record, the control device, the request entries, the
//                        fast-I/O table, the cache-manager callbacks, the lookaside lists; the unload
//   irp_frame.cpp        the frame every request passes: top-level IRP, IrpContext, exception handling,
//                        posting to the worker with a per-volume overflow queue, completion
//   fs_control.cpp       the file-system control entry: mount and verify go to the mount, user
//                        requests to their dispatch by control code (control/)
//   file_object.cpp      what a file object stands for, binding it to its control blocks
//   cache_purge.cpp      forcing files and directory trees out of the cache
//   change_report.cpp    change reports to the volume's notification list
//   full_names.cpp       full path names of control blocks and the availability of new names
//   directory_read.cpp   a directory's FID stream from the disc or the local metadata copies
//   create.cpp           opens of existing files, directories, the root, target directories, the volume
//   read.cpp             reads of files and volume handles, cached and not
//   directory_control.cpp directory listing and change notification
//   cleanup.cpp          the end of a handle: share access, locks, counts, cache map, volume modes
//   cache_map.cpp        the end of a file object's cache map, waited for
//   close.cpp            the last reference of a file object, the queued closes
//   create_new.cpp       new files and directories, a file's stream directory and named streams
//   supersede.cpp        emptying an existing file for a supersede or overwrite
//   write.cpp            writes of user files, cached and not, and the fast write
//   flush.cpp            flushes of a file, a directory tree, the volume and the device below
//   cleanup_writer.cpp   what a writer's handle leaves to its cleanup: sizes, truncation, deletion,
//                        the metadata opened for writing and the cleaner armed
//   volume_cleaner.cpp   the one-second timer that flushes and closes an idle dirty volume
//   query_information.cpp file and directory information queries
//   set_information.cpp  times, attributes, deletion, position and sizes of files and directories
//   rename.cpp           renames and moves
//   volume_information.cpp volume queries and the volume label
//   fast_io.cpp          byte-range locks, the fast-I/O pre-check and the fast queries
//
// A request runs in the caller's thread; a request that may not block there is posted to the
// system's critical work queue, at most three per volume at a time, further ones waiting on the
// volume's overflow queue. Every exception raised below a Common routine becomes the request's
// completion status in YmfsProcessException.
#pragma once

#include <functional>

#include "mount/mount_sequence.h"
#include "structures/fcb_lifecycle.h"

// IrpContext flags of the frame (the others are in ymfs_struc.h).
constexpr ULONG IRP_CONTEXT_FLAG_NOT_TOP_LEVEL = IRP_CONTEXT_FLAG_RECURSIVE_CALL;
constexpr ULONG IRP_CONTEXT_FLAG_VERIFY_READ = 0x00000080;
constexpr ULONG IRP_CONTEXT_FLAG_DEFERRED_WRITE = 0x00000040;  // the cache manager deferred the write once

// The volume's metadata resource: shared by writers of file data, exclusive by the metadata flush and
// close and by the cleaner.
inline PERESOURCE YmfsMetadataResource(PVCB Vcb) { return &Vcb->VcbSecondResource; }

// FcbState bits of the file operations.
constexpr ULONG FCB_STATE_CACHE_MISS_FORCED = 0x00000008;
constexpr ULONG FCB_STATE_TEMPORARY = 0x00000020;

// VcbState bits of the closes: a file's cache is being flushed and purged (closes meanwhile are
// queued); a close holds the volume's extra reference.
constexpr ULONG VCB_STATE_FLAG_PURGING_NONCACHED = 0x00000040;
constexpr ULONG VCB_STATE_FLAG_CLOSE_IN_PROGRESS = 0x00000080;

// YmfsData.YmfsDataFlags: the close worker is queued or running; the worker prefers the closes of the
// volume it holds. YMFS_DATA_FLAG_SHUTDOWN_STARTED is in support/ymfs_data.h.
constexpr UCHAR YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE = 0x01;
constexpr UCHAR YMFS_DATA_FLAG_REDUCE_ASYNC_CLOSE = 0x08;

// FcbState bits of the write road. The metadata writer records an entry whose state carries
// FCB_STATE_ENTRY_CHANGED (its file entry), FCB_STATE_EXTENTS_CHANGED (its allocation) or, on a
// directory, FCB_STATE_DIR_ENTRIES_DIRTY (its FIDs); FCB_STATE_NEW_FID: its FID is not on the disc yet.
constexpr ULONG FCB_STATE_TRUNCATE_AT_CLEANUP = 0x00000002;
constexpr ULONG FCB_STATE_NEW_FID = 0x00040000;
constexpr ULONG FCB_STATE_DIR_ENTRIES_DIRTY = 0x01000000;
constexpr ULONG FCB_STATE_METADATA_DIRTY = 0x07000000;

// Ccb flags of the file operations.
constexpr ULONG CCB_FLAG_MATCH_ALL = 0x00000001;
constexpr ULONG CCB_FLAG_READ_ONLY_HANDLE = 0x00000080;
constexpr ULONG CCB_FLAG_DELETE_ON_CLOSE = 0x00000400;
constexpr ULONG CCB_FLAG_OPENED_BY_SHORT_NAME = 0x00000800;
constexpr ULONG CCB_FLAG_ALLOW_EXTENDED_DASD_IO = 0x00002000;  // volume reads may go past the volume's size
constexpr ULONG CCB_FLAG_EJECT_PREVENTED = 0x00010000;
constexpr ULONG CCB_FLAG_READ_FAILED = 0x00400000;

// At most this many requests of one volume are in the work queue at a time.
constexpr ULONG YMFS_MAX_POSTED_REQUESTS_PER_VOLUME = 3;

// The control device "\JOVUDFSR" and the driver's fast-I/O table.
extern PDEVICE_OBJECT YmfsDiskFileSystemDeviceObject;
extern FAST_IO_DISPATCH YmfsFastIoDispatch;

// ---- Driver entry (driver_entry.cpp) ------------------------------------------------------------------

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
void YmfsUnload(PDRIVER_OBJECT DriverObject);
BOOLEAN YmfsFastIoRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                       PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
// The request entries, the worker's Common routines, the fast-I/O table and the cache-manager callbacks.
void YmfsInstallRequestEntries(PDRIVER_OBJECT DriverObject);
// Writes a 32-bit value under the Settings key (which is never created); TRUE when written.
BOOLEAN YmfsSetSettingsDword(PCWSTR ValueName, ULONG Value);
// The volume stream's callbacks: they only mark the thread as the cache manager's.
BOOLEAN YmfsNoOpAcquire(PVOID Context, BOOLEAN Wait);
void YmfsNoOpRelease(PVOID Context);

// ---- The frame (irp_frame.cpp) --------------------------------------------------------------------------

BOOLEAN YmfsIsIrpTopLevel(PIRP Irp);
NTSTATUS YmfsFsdPostRequest(PIRP_CONTEXT IrpContext, PIRP Irp);
void YmfsPrePostIrp(PVOID Context, PIRP Irp);
void YmfsAddToWorkQueue(PIRP_CONTEXT IrpContext, PIRP Irp);
void YmfsOplockComplete(PVOID Context, PIRP Irp);
void YmfsFspDispatch(PVOID Context);
BOOLEAN YmfsExceptionFilter(PIRP_CONTEXT IrpContext, NTSTATUS Status);
// The filter on the exception's record: a failed page-in counts with the I/O status it carries.
BOOLEAN YmfsExceptionFilterRecord(PIRP_CONTEXT IrpContext, PEXCEPTION_RECORD Record);
NTSTATUS YmfsProcessException(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS ExceptionCode);
void YmfsCompleteRequest(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status);
[[noreturn]] void YmfsNormalizeAndRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status);

// The entry frame: critical region, top-level IRP, an IrpContext (Wait as given) handed to Common inside
// the exception guard; an exception completes the request through YmfsProcessException.
NTSTATUS YmfsRunRequest(PIRP Irp, BOOLEAN Wait, const std::function<NTSTATUS(PIRP_CONTEXT)>& Common);
// An open, cleanup or close of the driver's own file-system device: completed at once with success.
NTSTATUS YmfsCompleteOnFileSystemDevice(PIRP Irp);

// The Common routines the worker runs for posted requests, by major function; the driver entry fills
// the table (the frame itself names no request routine). A posted close also gets the place of the
// worker's volume device, which it clears when it deleted the volume.
using PYMFS_COMMON_ROUTINE = NTSTATUS (*)(PIRP_CONTEXT IrpContext, PIRP Irp);
extern PYMFS_COMMON_ROUTINE YmfsCommonDispatch[IRP_MJ_MAXIMUM_FUNCTION + 1];
extern NTSTATUS (*YmfsPostedClose)(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT* VolumeDevice);
NTSTATUS YmfsPostedCloseRequest(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT* VolumeDevice);

// The volume device extension of the device a request was sent to, or null for the control device.
VOLUME_DEVICE_OBJECT_EXTENSION* YmfsVolumeExtensionOf(PDEVICE_OBJECT Device);
// The next posted request queued on the volume device beyond the workers' limit (the work-queue link of
// its IrpContext), or null; with none queued the calling worker's slot is given back under the same
// hold of the lock, so that a request queued meanwhile finds a worker.
PLIST_ENTRY YmfsRemoveOverflowEntry(PDEVICE_OBJECT VolumeDevice);

// ---- Request entries and their Common routines ----------------------------------------------------------

NTSTATUS YmfsFsdFileSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonFileSystemControl(PIRP_CONTEXT IrpContext, PIRP Irp);
// The running system's version, stored after every successful mount.
extern ULONG YmfsOsMajorVersion;
extern ULONG YmfsOsMinorVersion;

NTSTATUS YmfsFsdCreate(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// A request may write: the volume has no write-protect reason, or only the worn-out and by-driver
// reasons while the privileged process calls in privileged mode.
BOOLEAN YmfsWritableForCaller(PVCB Vcb);
IO_STATUS_BLOCK YmfsOpenVolume(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PVCB Vcb, ACCESS_MASK* DesiredAccess,
                               USHORT ShareAccess, ULONG Disposition);
NTSTATUS YmfsCommonCreate(PIRP_CONTEXT IrpContext, PIRP Irp);

NTSTATUS YmfsFsdRead(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonRead(PIRP_CONTEXT IrpContext, PIRP Irp);
// A read with too little stack left: a worker with a fresh stack runs it while this thread waits, with
// the file (FsContext, when there is one) held shared. STATUS_PENDING; the worker completes the IRP.
NTSTATUS YmfsPostStackOverflowRead(PIRP_CONTEXT IrpContext, PIRP Irp, PVOID FsContext);
void YmfsStackOverflowRead(PVOID Context, PKEVENT Event);
// The delayed reports a failed transfer left in the Vcb (see read.cpp): the read/write error line of
// the drive's log with the file's times (none without a file), and the drive alarm; the alarm's
// report is TRUE when one was pending.
void YmfsReportDelayedErrorLog(PVCB Vcb, PFCB Fcb);
BOOLEAN YmfsRaiseDelayedAlarm(PVCB Vcb);

NTSTATUS YmfsFsdDirectoryControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonDirectoryControl(PIRP_CONTEXT IrpContext, PIRP Irp);
// A name leaves its directory: a file's names go to the volume's tunnel cache (keyed as the handle Ccb
// opened it, with its creation time), a directory's key leaves the cache.
void YmfsTunnelFcbOrDcb(PFCB FcbOrDcb, PCCB Ccb);

NTSTATUS YmfsFsdCleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonCleanup(PIRP_CONTEXT IrpContext, PIRP Irp);

NTSTATUS YmfsFsdClose(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// VolumeDevice: the place that holds the worker's volume device; cleared when the close deleted it.
NTSTATUS YmfsCommonClose(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PCCB Ccb, TYPE_OF_OPEN TypeOfOpen,
                         BOOLEAN Wait, PDEVICE_OBJECT* VolumeDevice);
// Runs the queued closes (all of them, or those of one volume).
void YmfsFspClose(PVCB Vcb);
// Appends a queued close (its list links) and starts the worker when none runs.
void YmfsQueueClose(PLIST_ENTRY Context);
// The next queued close: of the volume when one is given, else the oldest (the worker stays with Hint
// while the queue is long); none ends the worker when the queue is empty.
PLIST_ENTRY YmfsRemoveClose(PVCB Vcb, PVCB Hint);
// Queues the driver's close work item, which runs the worker.
void YmfsQueueCloseWorker();

NTSTATUS YmfsFsdWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonWrite(PIRP_CONTEXT IrpContext, PIRP Irp);
BOOLEAN YmfsFastIoWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                        PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);

NTSTATUS YmfsFsdFlushBuffers(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonFlushBuffers(PIRP_CONTEXT IrpContext, PIRP Irp);
// Mode 1 flushes; mode 2 also marks each flushed file bad.
NTSTATUS YmfsFlushFile(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Mode);
NTSTATUS YmfsFlushDirectory(PIRP_CONTEXT IrpContext, PDCB Dcb, ULONG Mode);
// The dirty files' data, then the volume metadata; the first failure of either is returned.
NTSTATUS YmfsFlushVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Mode);
// Flushes the device below with the caller's IRP, which stays the caller's.
NTSTATUS YmfsHijackIrpAndFlushDevice(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT TargetDevice);

// Empties an existing file for a create with FILE_SUPERSEDE, FILE_OVERWRITE or FILE_OVERWRITE_IF.
IO_STATUS_BLOCK YmfsSupersedeOrOverwriteFile(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PFCB Fcb,
                                             LONGLONG AllocationSize, ULONG FileAttributes, ULONG CreateDisposition);

// The writer's steps of a cleanup (cleanup_writer.cpp). The sizes, truncation and deletion of a file's
// or directory's last handle run under the Vcb and the FCB; the metadata open and the cleaner's arming
// after the FCB is released.
void YmfsCleanupFileSizesAndDeletion(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PFILE_OBJECT FileObject,
                                     PLARGE_INTEGER TruncateSize, bool* Truncated);
void YmfsCleanupDirectoryDeletion(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb);
void YmfsCleanupOpenMetadataAndArmCleaner(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FcbState, PCCB Ccb,
                                          bool HadWriteAccess);
// A volume that counts as write-protected for cleanup and flush: a reason besides worn-out and by-driver.
inline bool YmfsWriteProtectedForCleanup(PVCB Vcb) {
  return (Vcb->MountInfo.WriteProtectReasonFlags & ~0x00080800u) != 0;
}

// ---- Volume cleaner (volume_cleaner.cpp) ----------------------------------------------------------------

// Mode 1: a dirty period begins; 2: start without a new period (mount); 0: re-arm from the cleaner.
void YmfsLaunchVolumeCleaner(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Mode);
void YmfsVolumeCleanerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
void YmfsDeferredCleanVolume(PVOID Context);
// Returns once no cleaner work is queued or running (the driver's unload).
void YmfsWaitForCleanWork();
// ---- File and volume information (query_information.cpp, set_information.cpp, rename.cpp,
//      volume_information.cpp, fast_io.cpp) ------------------------------------------------------------

NTSTATUS YmfsFsdQueryInformation(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonQueryInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsFsdSetInformation(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonSetInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
// STATUS_PENDING: the oplock package owns the request.
NTSTATUS YmfsSetRenameInfo(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, PFCB Fcb, PCCB Ccb);
NTSTATUS YmfsFsdQueryVolumeInformation(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonQueryVolumeInfo(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsFsdSetVolumeInformation(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonSetVolumeInfo(PIRP_CONTEXT IrpContext, PIRP Irp);
// A new volume label: STATUS_SUCCESS, STATUS_INVALID_PARAMETER or STATUS_OBJECT_NAME_INVALID.
NTSTATUS YmfsIsVolumeNameAvailable(PUNICODE_STRING Label);
// The volume's label becomes Label (checked by the caller, fewer than 128 bytes).
void YmfsStoreVolumeLabel(PIRP_CONTEXT IrpContext, PVCB Vcb, PCUNICODE_STRING Label);
NTSTATUS YmfsFsdLockControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonLockControl(PIRP_CONTEXT IrpContext, PIRP Irp);
BOOLEAN YmfsFastLock(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length, PEPROCESS ProcessId,
                     ULONG Key, BOOLEAN FailImmediately, BOOLEAN ExclusiveLock, PIO_STATUS_BLOCK IoStatus,
                     PDEVICE_OBJECT DeviceObject);
BOOLEAN YmfsFastUnlockSingle(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                             PEPROCESS ProcessId, ULONG Key, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
BOOLEAN YmfsFastUnlockAll(PFILE_OBJECT FileObject, PEPROCESS ProcessId, PIO_STATUS_BLOCK IoStatus,
                          PDEVICE_OBJECT DeviceObject);
BOOLEAN YmfsFastUnlockAllByKey(PFILE_OBJECT FileObject, PVOID ProcessId, ULONG Key, PIO_STATUS_BLOCK IoStatus,
                               PDEVICE_OBJECT DeviceObject);
BOOLEAN YmfsFastIoCheckIfPossible(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                  ULONG LockKey, BOOLEAN CheckForReadOperation, PIO_STATUS_BLOCK IoStatus,
                                  PDEVICE_OBJECT DeviceObject);
BOOLEAN YmfsFastQueryBasicInfo(PFILE_OBJECT FileObject, BOOLEAN Wait, FILE_BASIC_INFORMATION* Buffer,
                               PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
BOOLEAN YmfsFastQueryStdInfo(PFILE_OBJECT FileObject, BOOLEAN Wait, FILE_STANDARD_INFORMATION* Buffer,
                             PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
BOOLEAN YmfsFastQueryNetworkOpenInfo(PFILE_OBJECT FileObject, BOOLEAN Wait, FILE_NETWORK_OPEN_INFORMATION* Buffer,
                                     PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);

// ---- Cache purges and change reports (cache_purge.cpp, change_report.cpp) -------------------------------

void YmfsForceCacheMiss(PIRP_CONTEXT IrpContext, PFCB Fcb, BOOLEAN FlushType);
void YmfsPurgeReferencedFileObjects(PIRP_CONTEXT IrpContext, PFCB Fcb, BOOLEAN FlushType);
void YmfsNotifyReportChange(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, ULONG Filter, ULONG Action);

// ---- Names (full_names.cpp) -----------------------------------------------------------------------------

ULONG YmfsIsFileNameAvailable(PIRP_CONTEXT IrpContext, PUNICODE_STRING Name, PDCB Parent, BOOLEAN IsStream,
                              ULONG AliasCheckOption);

// ---- The end of a cache map (cache_map.cpp) -------------------------------------------------------------

void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject);

// ---- The ghost list (volume_control.cpp) ------------------------------------------------------------------

// Puts the file at the tail of the volume's ghost list (moving it there when it is on it already); the
// proxy file never joins. The caller holds the Vcb exclusively.
void RwkfsAddToGhostList(PVCB Vcb, PFCB Fcb);
// Empties the ghost list, clearing the ghost marks; the caller holds the Vcb exclusively.
void ClearFlagGhostList(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Device control (device_control.cpp) -------------------------------------------------------------------

// Requests on volume handles only: pass-through vetting, ejection control, storage queries, the freeze;
// the rest goes down to the drive.
NTSTATUS YmfsFsdDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonDeviceControl(PIRP_CONTEXT IrpContext, PIRP Irp);
// Ends a snapshot freeze: the write protection the freeze set is taken back. The caller holds the Vcb
// exclusively.
void YmfsEndFreeze(PVCB Vcb);

// ---- Structure and performance dumps (dumps.cpp; YmfsDump and YmfsDumpPerformance in control/fsctl.h) -----

void YmfsDumpGlobal(PIRP_CONTEXT IrpContext, ULONG Level);
void YmfsDumpVcb(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Level);
void YmfsDumpFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Level);
void YmfsDumpCcb(PIRP_CONTEXT IrpContext, PCCB Ccb, ULONG Level);
// The drive's model and serial number (18 wide characters each, at most 16 written) and the medium's
// identifier (33, at most 32 and a terminator) for the status reports.
void YmfsUtilGetDriveAndMediumIds(PVCB Vcb, PWCHAR Model, PWCHAR DriveSerial, PWCHAR MediumId);

// ---- Plug and play and shutdown (pnp_shutdown.cpp) ---------------------------------------------------------

NTSTATUS YmfsFsdPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonPnp(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsPnpQueryRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb);
NTSTATUS YmfsPnpRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb);
NTSTATUS YmfsPnpCancelRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb);
NTSTATUS YmfsPnpSurpriseRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb);
// Always STATUS_SUCCESS: every good volume's metadata is written and the log closed.
NTSTATUS YmfsFsdShutdown(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS YmfsCommonShutdown(PIRP_CONTEXT IrpContext, PIRP Irp);
