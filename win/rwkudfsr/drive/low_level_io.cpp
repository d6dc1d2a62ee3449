// The gate in front of the drive for non-cached transfers, and their completion routines.
//
// YmfsLowLevelReadWrite holds DriveIoResource shared for the whole call, so that the metadata flush
// and close, which take it exclusively, see no transfer being submitted. DriveCommandMutex is held
// from before the disc change until IoCallDriver has returned, so that no other command of the volume
// can move the drive to another disc in between; the transfer itself may still be in flight after.
//
// The completion routines may run at DISPATCH_LEVEL: they take no mutex, count with interlocked
// operations, and record a failed transfer in the Vcb's pending-error fields, which the read and write
// dispatch turns into reports after the request. What needs more (a paging write's sectors recorded
// after it, its volume marked raw after a failure) goes to a deferred end the request prepared, which
// then completes the IRP.
#include "drive/low_level_io.h"

#include "support/error_log.h"
#include "kernel/seh.h"

namespace {

constexpr ULONG kIoContextTag = jov::PoolTag("MqIo");
// Write-protect reasons that still let data be written: worn out and restricted by the driver.
constexpr ULONG kWritableReasons = 0x800 | 0x80000;
constexpr ULONG kMountStatusEjectLockFailed = 0x80000400;
constexpr ULONG kDebugWritesDone = 0x4;
constexpr ULONG kSectorSize = 2048;

void Lock(PKMUTEX mutex) { KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }
void Unlock(PKMUTEX mutex) { KeReleaseMutex(mutex, FALSE); }

bool IsWrite(PIRP Irp) { return IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_WRITE; }

// The first write of a volume prevents medium removal, once: the test is repeated under the mutex.
// When that fails the volume is marked raw before the status is raised.
void PreventRemovalOnFirstWrite(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  Lock(&Vcb->EjectPreventionMutex);
  jov::TerminationHandler release([&](bool abnormal) {
    if (abnormal) YmfsMarkVolumeRaw(IrpContext, Vcb, kMountStatusEjectLockFailed, !Vcb->InhibitAlarm);
    Unlock(&Vcb->EjectPreventionMutex);
  });
  if (Vcb->InternalEjectPrevented || (Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY)) return;
  const NTSTATUS status = YmfsToggleMediaEjectDisable(IrpContext, Vcb, TRUE, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", status);
    YmfsRaiseStatus(IrpContext, status);
  }
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&Vcb->InternalPreventEjectionCount));
  Vcb->InternalEjectPrevented = TRUE;
}

// Completes the IRP here as the drive would: at its prepared stack location, so that the prepared
// completion routine runs.
NTSTATUS CompleteWithoutDrive(PIRP Irp, NTSTATUS status) {
  IoSetNextIrpStackLocation(Irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->MajorFunction == IRP_MJ_READ || stack->MajorFunction == IRP_MJ_WRITE) {
    Irp->IoStatus.Information = stack->Parameters.Read.Length;
  } else {
    status = STATUS_UNEXPECTED_IO_ERROR;
  }
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}

// Whether a failed recovery read lies in the record's overlapped space on the record's disc; a read that
// ends exactly where the space begins counts as meeting it.
bool MeetsOverlappedSpace(ULONG Slot, const YMFS_RECOVERY_READ& read) {
  const YQE4666R_RECORD* record = read.Fcb ? read.Fcb->YQE4666R : nullptr;
  if (!record || Slot != record->SlotNo) return false;
  const ULONG first = static_cast<ULONG>(read.ByteOffset / kSectorSize);
  const ULONG end = first + (read.Length + kSectorSize - 1) / kSectorSize;
  return end >= record->OverlappedSpace.Lsn && first < record->OverlappedSpace.Lsn + record->OverlappedSpace.LenSects;
}

// A failed transfer leaves its kind and slot in the Vcb; a user's own non-paging read also asks for the
// drive alarm.
void RecordFailure(PIRP Irp, PIO_CONTEXT Context) {
  PVCB vcb = Context->Vcb;
  if (!vcb || NT_SUCCESS(Irp->IoStatus.Status) || !(Irp->Flags & IRP_NOCACHE)) return;
  const UCHAR major = IoGetCurrentIrpStackLocation(Irp)->MajorFunction;
  if (major == IRP_MJ_READ) {
    vcb->PendingIoErrorKind = 3;
    vcb->PendingIoErrorSlot = vcb->SlotNumber;
    if (!(Irp->Flags & IRP_PAGING_IO) && Irp->RequestorMode == UserMode) {
      YmfsLog(1, 'I', vcb, u"Delayed Set Alarm, Status=%08X", Irp->IoStatus.Status);
      vcb->PendingAlarmKind = 3;
      vcb->PendingAlarmSlot = vcb->SlotNumber;
    }
  } else if (major == IRP_MJ_WRITE) {
    vcb->PendingIoErrorKind = 2;
    vcb->PendingIoErrorSlot = vcb->SlotNumber;
  }
}

// A failed associated IRP's status becomes the master's.
void FoldIntoMaster(PIRP Irp, PIO_CONTEXT Context) {
  if (NT_SUCCESS(Irp->IoStatus.Status)) return;
  Context->RequestIrp->IoStatus = Irp->IoStatus;
  RecordFailure(Irp, Context);
}

// A finished transfer's byte count, the file object's mark of a read or a write, and how far a paging
// write's data are on the disc now.
void MarkTransferred(PIRP Irp, PIO_CONTEXT Context) {
  Irp->IoStatus.Information = Context->Async.RequestLength;
  if (Context->Async.ValidDataToDisk) YmfsAdvanceValidDataToDisk(Context->Async.ValidDataToDisk, Context->Async.WrittenEnd);
  if ((Irp->Flags & IRP_PAGING_IO) || !Context->Async.FileObject) return;
  Context->Async.FileObject->Flags |= IsWrite(Irp) ? FO_FILE_MODIFIED : FO_FILE_FAST_IO_READ;
}

// The end of an asynchronous request: the file's write-error count, its outstanding-write count and the
// caller's resource. A deferred end that is due (a failed transfer, or a good one that asks for it) is
// queued instead and takes the count, the resource and the IRP: true then.
bool ReleaseAsyncTail(PIO_CONTEXT Context, NTSTATUS Status) {
  if (PUCHAR errors = Context->Async.WriteErrorCount) {
    if (FsRtlNormalizeNtstatus(Status, STATUS_UNEXPECTED_IO_ERROR) == STATUS_IO_DEVICE_ERROR) {
      ++*errors;
    } else {
      *errors = 0;
    }
  }
  YMFS_DEFERRED_WRITE_END* end = Context->Async.DeferredEnd;
  if (end && (!NT_SUCCESS(Status) || Context->Async.EndAfterSuccess)) {
    end->TransferStatus = Status;
    end->NonPaged = Context->Async.FcbNonPagedPart;
    end->Resource = Context->Async.Resource;
    end->ResourceOwnerThread = Context->Async.ResourceOwnerThread;
    ExQueueWorkItem(&end->Item, DelayedWorkQueue);
    return true;
  }
  if (PFCB_NONPAGED nonPaged = Context->Async.FcbNonPagedPart) YmfsUncountAsyncWrite(nonPaged);
  if (end) ExFreePool(end);
  if (Context->Async.Resource) ExReleaseResourceForThreadLite(Context->Async.Resource, Context->Async.ResourceOwnerThread);
  return false;
}

// The last IRP of an asynchronous multi-run request. A master that holds an extra count for a deferred
// end that is not queued gives it back (the run being completed still counts, so the master completes
// when that run has).
void FinishMultiAsync(PIO_CONTEXT Context) {
  PIRP master = Context->RequestIrp;
  if (NT_SUCCESS(master->IoStatus.Status)) MarkTransferred(master, Context);
  const bool extraCount = Context->Async.DeferredEnd != nullptr;
  if (!ReleaseAsyncTail(Context, master->IoStatus.Status) && extraCount) {
    InterlockedDecrement(&master->AssociatedIrp.IrpCount);
  }
}

// The completion time of a single-run transfer in the volume's histogram.
void RecordCompletionTime(PIO_CONTEXT Context) {
  PVCB vcb = Context->Vcb;
  if (!vcb) return;
  LARGE_INTEGER frequency;
  const LARGE_INTEGER now = KeQueryPerformanceCounter(&frequency);
  const ULONG elapsed = static_cast<ULONG>((now.QuadPart - Context->IssueTime) * 1000 / frequency.QuadPart);
  vcb->PerformanceCheck.LastCompletionTime = now.QuadPart;
  if (auto histogram = static_cast<volatile LONG*>(vcb->CompletionTimeHistogram.Buffer)) {
    InterlockedIncrement(&histogram[elapsed < YMFS_COMPLETION_HISTOGRAM_BUCKETS ? elapsed
                                                                                : YMFS_COMPLETION_HISTOGRAM_BUCKETS - 1]);
  }
  InterlockedDecrement(&vcb->PerformanceCheck.OutstandingCount);
}

// The completion routines' context; a missing one is logged.
PIO_CONTEXT ContextOf(PVOID Context) {
  if (!Context) YmfsLog(1, 'E', nullptr, u"Context is NULL");
  return static_cast<PIO_CONTEXT>(Context);
}

// An associated IRP of an asynchronous request. The last one finishes the request; a plain request's
// context goes with it, a read stride's belongs to its issuer, who may free it as soon as the stride
// event of the last run is signalled.
NTSTATUS CompleteAsyncRun(PIRP Irp, PVOID Context, bool stride) {
  PIO_CONTEXT context = ContextOf(Context);
  if (!context) return STATUS_INVALID_PARAMETER;
  FoldIntoMaster(Irp, context);
  const bool last = InterlockedDecrement(&context->PendingIrpCount) == 0;
  if (last) FinishMultiAsync(context);
  if (stride) {
    IoMarkIrpPending(context->RequestIrp);
    KeSetEvent(&context->StrideEvent, IO_NO_INCREMENT, FALSE);
  } else if (last) {
    IoMarkIrpPending(context->RequestIrp);
    ExFreePoolWithTag(context, kIoContextTag);
  }
  return STATUS_SUCCESS;
}

// The synchronous multi-run routines own their associated IRPs: the IRP never returns to the I/O manager.
void CompleteMultiSync(PIRP Irp, PIO_CONTEXT Context) {
  if (Irp->MdlAddress) IoFreeMdl(Irp->MdlAddress);
  IoFreeIrp(Irp);
  if (InterlockedDecrement(&Context->PendingIrpCount) == 0) {
    KeSetEvent(&Context->CompletionEvent, IO_NO_INCREMENT, FALSE);
  }
}

}  // namespace

NTSTATUS YmfsLowLevelReadWrite(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PIRP Irp, PVCB Vcb, PIO_RUN Run,
                               ULONG Kind, ULONG Slot, const YMFS_RECOVERY_READ* Recovery) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsLowLevelReadWrite Vcb=NULL");
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  ExAcquireResourceSharedLite(&Vcb->DriveIoResource, TRUE);
  jov::TerminationHandler releaseIo([&](bool) { ExReleaseResourceLite(&Vcb->DriveIoResource); });

  const bool write = IsWrite(Irp);
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  const bool protectedOtherwise = (info.WriteProtectReasonFlags & ~kWritableReasons) != 0;
  if (write && info.AccessMode != RWKFS_ACCESS_MODE_RAW && !protectedOtherwise && !Vcb->InternalEjectPrevented &&
      !(Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY)) {
    PreventRemovalOnFirstWrite(IrpContext, Vcb);
  }
  if (write && (Vcb->DebugFlags & kDebugWritesDone)) Kind = YMFS_LLRW_COMPLETE_SUCCESS;
  if (Kind == YMFS_LLRW_COMPLETE_SUCCESS || Kind == YMFS_LLRW_COMPLETE_ERROR || (write && protectedOtherwise)) {
    return CompleteWithoutDrive(Irp, Kind == YMFS_LLRW_COMPLETE_SUCCESS ? STATUS_SUCCESS : STATUS_UNEXPECTED_IO_ERROR);
  }
  if (Run) Run->RunIrp = nullptr;

  Lock(&Vcb->DriveCommandMutex);
  PWSTR name = nullptr;
  jov::TerminationHandler releaseCommand([&](bool) {
    YmfsFreeCallerName(name);
    Unlock(&Vcb->DriveCommandMutex);
  });
  YmfsLogDiscChange(Vcb, Slot);
  name = YmfsAllocateCallerName(u"LowLevelReadWrite");
  NTSTATUS status = RwkfsrDiscChangeforVarious(IrpContext, Vcb, Slot, name);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"DiscChangeforVarious err %08X", status);
    YmfsRaiseStatus(IrpContext, status);
  }
  if (Kind == YMFS_LLRW_RECOVERY_READ && Recovery) {
    status = RwkfsYqe4666RecoverData(IrpContext, Vcb, Recovery->Fcb, Recovery->ByteOffset, Recovery->Length,
                                     Recovery->Buffer);
    if (NT_SUCCESS(status)) return CompleteWithoutDrive(Irp, STATUS_SUCCESS);
    if (MeetsOverlappedSpace(Slot, *Recovery)) return CompleteWithoutDrive(Irp, STATUS_UNEXPECTED_IO_ERROR);
  }
  if (write) {
    status = YmfsEnableWriteCmds(IrpContext, Vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds Exception occured with status %08X", status);
      YmfsRaiseStatus(IrpContext, status);
    }
    RwkfsrClearCMCache(IrpContext, Vcb);
  }
  return IoCallDriver(TargetDevice, Irp);
}

void YmfsUncountAsyncWrite(PFCB_NONPAGED NonPaged) {
  KIRQL irql;
  KeAcquireSpinLock(&YmfsData.DelayedCloseSpinLock, &irql);
  if (NonPaged->OutstandingAsyncWrites-- == 1 && NonPaged->OutstandingAsyncEvent) {
    KeSetEvent(NonPaged->OutstandingAsyncEvent, IO_NO_INCREMENT, FALSE);
  }
  KeReleaseSpinLock(&YmfsData.DelayedCloseSpinLock, irql);
}

void YmfsEndDeferredWrite(YMFS_DEFERRED_WRITE_END* End, NTSTATUS Status) {
  if (End->NonPaged) YmfsUncountAsyncWrite(End->NonPaged);
  if (End->Resource) ExReleaseResourceForThreadLite(End->Resource, End->ResourceOwnerThread);
  PIRP irp = End->Irp;
  irp->IoStatus.Status = Status;
  if (!NT_SUCCESS(Status)) irp->IoStatus.Information = 0;
  if (!End->Multi || InterlockedDecrement(&irp->AssociatedIrp.IrpCount) == 0) IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void YmfsAdvanceValidDataToDisk(PULONG64 ValidDataToDisk, ULONG64 End) {
  auto* value = reinterpret_cast<LONG64 volatile*>(ValidDataToDisk);
  LONG64 seen = *value;
  while (static_cast<ULONG64>(seen) < End) {
    const LONG64 before = InterlockedCompareExchange64(value, static_cast<LONG64>(End), seen);
    if (before == seen) break;
    seen = before;
  }
}

NTSTATUS YmfsMultiAsyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  return CompleteAsyncRun(Irp, Context, false);
}

NTSTATUS YmfsMultiAsyncReadStrideCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  return CompleteAsyncRun(Irp, Context, true);
}

NTSTATUS YmfsMultiSyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  PIO_CONTEXT context = ContextOf(Context);
  if (!context) return STATUS_INVALID_PARAMETER;
  FoldIntoMaster(Irp, context);
  CompleteMultiSync(Irp, context);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS YmfsMultiSyncReadStrideCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  PIO_CONTEXT context = ContextOf(Context);
  if (!context) return STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(Irp->IoStatus.Status)) {
    const bool read = IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_READ;
    if (!context->Vcb) {
      DbgPrint("JOVUDFSR:%s[%d] Vcb == NULL\n", __func__, __LINE__);
    } else if (read) {
      DbgPrint("JOVUDFSR:%s[%d] Read Err\n", __func__, __LINE__);
      DbgPrint("JOVUDFSR:%s[%d] Set Flag for Set Alarm\n", __func__, __LINE__);
    } else {
      DbgPrint("JOVUDFSR:%s[%d] Write Err\n", __func__, __LINE__);
    }
  }
  FoldIntoMaster(Irp, context);
  PKEVENT stride = &context->StrideEvent;
  CompleteMultiSync(Irp, context);
  KeSetEvent(stride, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS YmfsSingleAsyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  PIO_CONTEXT context = ContextOf(Context);
  if (!context) return STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(Irp->IoStatus.Status)) {
    MarkTransferred(Irp, context);
  } else {
    RecordFailure(Irp, context);
  }
  RecordCompletionTime(context);
  // Before the tail: a deferred end may complete the IRP on its own thread at once.
  IoMarkIrpPending(Irp);
  const bool deferred = ReleaseAsyncTail(context, Irp->IoStatus.Status);
  ExFreePoolWithTag(context, kIoContextTag);
  // A deferred end completes the IRP itself.
  return deferred ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

NTSTATUS YmfsSingleSyncCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  PIO_CONTEXT context = ContextOf(Context);
  if (!context) return STATUS_INVALID_PARAMETER;
  RecordFailure(Irp, context);
  RecordCompletionTime(context);
  KeSetEvent(&context->CompletionEvent, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
