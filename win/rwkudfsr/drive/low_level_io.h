// The last step of every non-cached read or write of the medium: the gate in front of the drive and the
// completion routines that fold the runs' results back into the request.
//
// The non-cached I/O prepares one IRP per run (the request's own for a single run, an associated one
// per run otherwise) with the next stack location set up for the drive and one of the completion
// routines below, and hands each to YmfsLowLevelReadWrite. That decides whether the IRP may reach the
// drive, takes the eject lock before the volume's first write, moves the drive to the run's disc
// under DriveCommandMutex, serves reads covered by a file's recovery record, and sends the IRP.
#pragma once

#include "drive/drive_command.h"
#include "structures/fcb_lifecycle.h"
#include "structures/io_runs.h"

// Request kinds of YmfsLowLevelReadWrite.
constexpr ULONG YMFS_LLRW_NORMAL = 0;
constexpr ULONG YMFS_LLRW_COMPLETE_SUCCESS = 1;  // complete as done without sending (an unrecorded run)
constexpr ULONG YMFS_LLRW_COMPLETE_ERROR = 2;    // complete with STATUS_UNEXPECTED_IO_ERROR without sending
constexpr ULONG YMFS_LLRW_RECOVERY_READ = 3;     // a read over a file's recovery record: try the record first

// What a recovery read needs: the file with the record and the read in the user's buffer.
struct YMFS_RECOVERY_READ {
  PFCB Fcb;
  LONGLONG ByteOffset;
  ULONG Length;
  PVOID Buffer;
};

// The I/O context of one non-cached request.
struct IO_CONTEXT {
  LONG PendingIrpCount;
  PIRP RequestIrp;
  LONGLONG IssueTime;  // performance counter when the read was issued
  PVCB Vcb;
  union {
    struct {
      PERESOURCE Resource;
      ERESOURCE_THREAD ResourceOwnerThread;
      ULONG RequestLength;
      PFILE_OBJECT FileObject;
      PFCB_NONPAGED FcbNonPagedPart;
      // A paging write: the file's ValidDataToDisk, raised to WrittenEnd when the transfer succeeded,
      // and its deferred end (below), queued when the transfer failed or when EndAfterSuccess asks for
      // it; otherwise the completion frees it.
      PULONG64 ValidDataToDisk;
      ULONG64 WrittenEnd;
      struct YMFS_DEFERRED_WRITE_END* DeferredEnd;
      BOOLEAN EndAfterSuccess;
      // A write: the file's count of device errors, raised by a device error and cleared by any other
      // end, as a waiting write leaves it.
      PUCHAR WriteErrorCount;
    } Async;
    KEVENT CompletionEvent;
  };
  KEVENT StrideEvent;
};
using PIO_CONTEXT = IO_CONTEXT*;

// The end of an asynchronous write that needs more than a completion routine may do (recording the
// written sectors in the extent map, marking the volume raw after a failed transfer): the completion
// queues Item and leaves the request's IRP, the file's count of outstanding writes and the resource to
// it; Item's routine finishes with YmfsEndDeferredWrite. Prepared by the issuer, which also fills the
// fields the routine needs after these.
struct YMFS_DEFERRED_WRITE_END {
  WORK_QUEUE_ITEM Item;
  PIRP Irp;                  // the request's IRP
  BOOLEAN Multi;             // set by the I/O: the IRP is a master holding one extra count for this end
  NTSTATUS TransferStatus;   // set by the completion
  PFCB_NONPAGED NonPaged;    // set by the completion: the count to lower
  PERESOURCE Resource;       // set by the completion: the resource to release, and its owner
  ERESOURCE_THREAD ResourceOwnerThread;
};

// Lowers a file's count of outstanding asynchronous writes; the last one sets its drain event. Writes
// that complete side by side may call it.
void YmfsUncountAsyncWrite(PFCB_NONPAGED NonPaged);

// Lowers the file's count, releases the resource and completes the IRP with Status (Information 0 on a
// failure). The caller frees End afterwards.
void YmfsEndDeferredWrite(YMFS_DEFERRED_WRITE_END* End, NTSTATUS Status);

// Buckets of the completion-time histogram (CompletionTimeHistogram), one millisecond each.
constexpr ULONG YMFS_COMPLETION_HISTOGRAM_BUCKETS = 100;

// Passes the prepared IRP to the drive, or completes it here (kinds 1 and 2, a write-protected volume,
// a served recovery read). Raises when the eject lock, the disc change or the write enabling fails.
NTSTATUS YmfsLowLevelReadWrite(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PIRP Irp, PVCB Vcb, PIO_RUN Run,
                               ULONG Kind, ULONG Slot, const YMFS_RECOVERY_READ* Recovery);

// Raises a file's ValidDataToDisk to End when it is below; writes that complete side by side may call it.
void YmfsAdvanceValidDataToDisk(PULONG64 ValidDataToDisk, ULONG64 End);

// Completion routines; the context is the request's IO_CONTEXT.
NTSTATUS YmfsMultiAsyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS YmfsMultiAsyncReadStrideCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS YmfsMultiSyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS YmfsMultiSyncReadStrideCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS YmfsSingleAsyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS YmfsSingleSyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// ---- Services of other parts of the driver ------------------------------------------------------------------

// Enables the drive's write commands for the volume (the write-enable challenge).
NTSTATUS YmfsEnableWriteCmds(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Rebuilds the requested bytes of a file from its recovery record into Buffer.
NTSTATUS RwkfsYqe4666RecoverData(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, LONGLONG ByteOffset, ULONG Length,
                                 PVOID Buffer);
