// IRP_MJ_FLUSH_BUFFERS and the flushes other operations use: one file's cache, every file below a
// directory, a whole volume with its metadata, and the drive's cache through the device below.
//
// A flush changes no sizes. Its failures are returned: a file flush that failed is the request's status
// even when the drive's own flush succeeds, and a volume flush returns the first failure of its files or
// of the metadata writer, so that eject, lock and dismount do not go on over data that did not reach the
// disc.
#include "dispatch/dispatch.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"

namespace {

// The drive's answer passes up, except that a device without flush requests counts as flushed and that
// a failed flush of the file's data (Context, when not 0) stays the request's status.
NTSTATUS FlushCompletionRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  if (Irp->IoStatus.Status == STATUS_INVALID_DEVICE_REQUEST) Irp->IoStatus.Status = STATUS_SUCCESS;
  if (Context) Irp->IoStatus.Status = static_cast<NTSTATUS>(reinterpret_cast<ULONG_PTR>(Context));
  return STATUS_SUCCESS;
}

// The IRP stays with the caller: the waiting thread takes it back.
NTSTATUS SyncCompletionRoutine(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

bool IsExpected(PEXCEPTION_POINTERS info) { return FsRtlIsNtstatusExpected(info->ExceptionRecord->ExceptionCode); }

// Runs Body; an expected exception is logged and swallowed, its status returned.
template <typename Body>
NTSTATUS CatchExpected(PIRP_CONTEXT IrpContext, Body&& body) {
  return jov::SehTry(
      [&] {
        body();
        return STATUS_SUCCESS;
      },
      [](PEXCEPTION_POINTERS info) { return IsExpected(info) ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH; },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', nullptr, u"Catch exception state");
        IrpContext->ExceptionStatus = 0;
        return code;
      });
}

}  // namespace

NTSTATUS YmfsFsdFlushBuffers(PDEVICE_OBJECT, PIRP Irp) {
  const BOOLEAN wait = IoIsOperationSynchronous(Irp);
  return YmfsRunRequest(Irp, wait, [&](PIRP_CONTEXT irpContext) { return YmfsCommonFlushBuffers(irpContext, Irp); });
}

NTSTATUS YmfsCommonFlushBuffers(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb);
  if (!vcb) {
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (!(IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT)) {
    const NTSTATUS status = YmfsFsdPostRequest(IrpContext, Irp);
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", status);
    return status;
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    PERESOURCE held = nullptr;
    jov::TerminationHandler release([&] {
      if (held) ExReleaseResourceLite(held);
    });
    if (type == UserFileOpen) {
      YmfsAcquireExclusiveFcb(IrpContext, fcb);
      held = fcb->Header.Resource;
      YmfsVerifyFcb_Real(IrpContext, fcb);
      status = YmfsFlushFile(IrpContext, fcb, 1);
      if (NT_SUCCESS(status)) {
        stack->FileObject->Flags |= FO_FILE_SIZE_CHANGED;
        YmfsNotifyReportChange(IrpContext, vcb, fcb, FILE_NOTIFY_CHANGE_CREATION, FILE_ACTION_MODIFIED);
        YmfsLog(1, 'I', vcb, u"YmfsNotifyReportChange done");
      }
    } else if (type == UserVolumeOpen || (type == UserDirectoryOpen && fcb == vcb->RootDcb)) {
      YmfsAcquireExclusiveVcb(IrpContext, vcb);
      held = &vcb->VcbResource;
    }
  }
  // The drive's cache.
  IoCopyCurrentIrpStackLocationToNext(Irp);
  PVOID failed = NT_SUCCESS(status) ? nullptr : reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(status)));
  IoSetCompletionRoutine(Irp, FlushCompletionRoutine, failed, TRUE, TRUE, TRUE);
  const NTSTATUS lower = IoCallDriver(vcb->TargetDeviceObject, Irp);
  YmfsCompleteRequest(IrpContext, nullptr, STATUS_SUCCESS);
  // The flush of the file's data is the request's answer when it failed; else the drive's.
  if (!NT_SUCCESS(status)) return status;
  return lower == STATUS_INVALID_DEVICE_REQUEST ? status : lower;
}

NTSTATUS YmfsFlushFile(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Mode) {
  IO_STATUS_BLOCK flushed{};
  CcFlushCache(&Fcb->NonPaged->SectionObjectPointers, nullptr, 0, &flushed);
  if (!(Fcb->Vcb->VcbState & VCB_STATE_FLAG_TEARDOWN_DELETE)) {
    ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
    if (Mode == 2) YmfsMarkFcbCondition(IrpContext, Fcb, FcbBad, FALSE);
    ExReleaseResourceLite(Fcb->Header.PagingIoResource);
  }
  return flushed.Status;
}

NTSTATUS YmfsFlushDirectory(PIRP_CONTEXT IrpContext, PDCB Dcb, ULONG Mode) {
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WRITE_THROUGH | IRP_CONTEXT_FLAG_WAIT;
  PVCB vcb = Dcb->Vcb;
  NTSTATUS result = STATUS_SUCCESS;
  PFCB next = YmfsGetNextFcbTopDown(IrpContext, nullptr, Dcb);
  while (next) {
    PFCB fcb = next;
    next = YmfsGetNextFcbTopDown(IrpContext, fcb, Dcb);
    if (!YmfsIsFile(fcb)) continue;
    if ((fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) && fcb->UncleanCount == 0) continue;
    YmfsAcquireExclusiveFcb(IrpContext, fcb);
    vcb->VcbState &= ~VCB_STATE_FLAG_TEARDOWN_DELETE;
    bool release = true;
    jov::TerminationHandler done([&] {
      if (release && !(vcb->VcbState & VCB_STATE_FLAG_TEARDOWN_DELETE)) ExReleaseResourceLite(fcb->Header.Resource);
    });
    CatchExpected(IrpContext, [&] { YmfsVerifyFcb_Real(IrpContext, fcb); });
    if (fcb->FcbCondition != FcbGood) continue;
    NTSTATUS flushed = STATUS_SUCCESS;
    CatchExpected(IrpContext, [&] {
      if (fcb->FcbState & FCB_STATE_TRUNCATE_AT_CLEANUP) {
        YmfsTruncateFileAllocation(IrpContext, fcb, fcb->Header.FileSize.QuadPart);
      }
      flushed = YmfsFlushFile(IrpContext, fcb, Mode);
    });
    if (!NT_SUCCESS(flushed)) result = flushed;
  }
  return result;
}

NTSTATUS YmfsFlushVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Mode) {
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) return STATUS_SUCCESS;
  if (YmfsWriteProtectedForCleanup(Vcb)) return STATUS_SUCCESS;
  if (!(Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY)) return STATUS_SUCCESS;
  const NTSTATUS files = Vcb->RootDcb ? YmfsFlushDirectory(IrpContext, Vcb->RootDcb, Mode) : STATUS_SUCCESS;
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  NTSTATUS metadata;
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });
    metadata = RwkfsrFlushVolumeMetadata(IrpContext, Vcb, FALSE);
  }
  return NT_SUCCESS(files) ? metadata : files;
}

NTSTATUS YmfsHijackIrpAndFlushDevice(PIRP_CONTEXT, PIRP Irp, PDEVICE_OBJECT TargetDevice) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->MajorFunction = IRP_MJ_FLUSH_BUFFERS;
  next->MinorFunction = 0;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoSetCompletionRoutine(Irp, SyncCompletionRoutine, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(TargetDevice, Irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = Irp->IoStatus.Status;
  }
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  return status == STATUS_INVALID_DEVICE_REQUEST ? STATUS_SUCCESS : status;
}
