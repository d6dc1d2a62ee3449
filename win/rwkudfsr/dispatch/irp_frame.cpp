// The frame every request passes.
//
// An entry claims the thread's top-level IRP when it has none, builds the IrpContext and calls its
// Common routine inside an exception guard; YmfsProcessException turns an exception into the
// completion status, a re-post (a request that may not wait met STATUS_CANT_WAIT), a volume verify
// (STATUS_VERIFY_REQUIRED) or a deferred drive alarm (a failed user read). Posted requests run in
// YmfsFspDispatch on the critical work queue. A volume has at most three requests in that queue; the
// others wait on its overflow queue, from which a worker that finishes takes the next one without a
// new work item. The overflow queue, its count and PostedRequestCount change only under the volume's
// overflow spin lock, and a worker that finds the queue empty gives its slot back under the same hold
// of the lock, so that a request queued meanwhile is never left without a worker.
#include "dispatch/dispatch.h"

#include "drive/non_cached_io.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kFsctlGetVolumeBitmap = 0x9006F;
constexpr ULONG kFsctlGetRetrievalPointers = 0x90073;

bool IsMediumWriteError(NTSTATUS status) {
  return status == STATUS_DEVICE_DATA_ERROR || status == STATUS_DATA_ERROR || status == STATUS_CRC_ERROR ||
         status == STATUS_IO_DEVICE_ERROR;
}

void CheckApcs(PIRP_CONTEXT IrpContext, ULONG Place) {
  if (!KeAreApcsDisabled()) return;
  if (YmfsData.LogLevel & 0x80000000u) {
    KeBugCheckEx(0xFFF, Place, 0xEAEA, reinterpret_cast<ULONG_PTR>(IrpContext),
                 IrpContext && IrpContext->OriginatingIrp
                     ? reinterpret_cast<ULONG_PTR>(IoGetCurrentIrpStackLocation(IrpContext->OriginatingIrp))
                     : 0);
  }
  YmfsLog(1, 'E', nullptr, u"Apcs are still disabled.... IrpContext=%p,MJCODE=%d", IrpContext,
          IrpContext ? IrpContext->MajorFunction : 0);
}

// The Common routine of a posted request, from the table the driver entry fills.
NTSTATUS DispatchPosted(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT* VolumeDevice) {
  if (IrpContext->MajorFunction == IRP_MJ_CLOSE && YmfsPostedClose) return YmfsPostedClose(IrpContext, Irp, VolumeDevice);
  if (IrpContext->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION) {
    if (PYMFS_COMMON_ROUTINE common = YmfsCommonDispatch[IrpContext->MajorFunction]) return common(IrpContext, Irp);
  }
  YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_DEVICE_REQUEST);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// The alarm a failed read of a user file leaves for the read entry and cleanup to raise.
void DeferAlarm(PIRP_CONTEXT IrpContext, PIRP Irp, TYPE_OF_OPEN TypeOfOpen, PVCB Vcb, NTSTATUS Status) {
  if (!NT_ERROR(Status) || !Vcb || TypeOfOpen != UserFileOpen || IrpContext->MajorFunction != IRP_MJ_READ ||
      Irp->RequestorMode != UserMode || (Irp->Flags & IRP_PAGING_IO)) {
    return;
  }
  YmfsLog(1, 'I', Vcb, u"Delayed Set Alarm, Status=%08X", Status);
  Vcb->PendingAlarmKind = 3;
  Vcb->PendingAlarmSlot = Vcb->SlotNumber;
}

}  // namespace

PYMFS_COMMON_ROUTINE YmfsCommonDispatch[IRP_MJ_MAXIMUM_FUNCTION + 1];
NTSTATUS (*YmfsPostedClose)(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT* VolumeDevice) = nullptr;

VOLUME_DEVICE_OBJECT_EXTENSION* YmfsVolumeExtensionOf(PDEVICE_OBJECT Device) {
  if (!Device || Device == YmfsData.DiskFileSystemDeviceObject || Device == YmfsData.CdromFileSystemDeviceObject ||
      Device->DriverObject != YmfsData.DriverObject) {
    return nullptr;
  }
  return static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(Device->DeviceExtension);
}

NTSTATUS YmfsCompleteOnFileSystemDevice(PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = FILE_OPENED;
  IoCompleteRequest(Irp, IO_DISK_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS YmfsRunRequest(PIRP Irp, BOOLEAN Wait, const std::function<NTSTATUS(PIRP_CONTEXT)>& Common) {
  KeEnterCriticalRegion();
  const BOOLEAN topLevel = YmfsIsIrpTopLevel(Irp);
  PIRP_CONTEXT irpContext = nullptr;
  NTSTATUS status = jov::SehTry(
      [&] {
        irpContext = YmfsCreateIrpContext(Irp, Wait);
        return Common(irpContext);
      },
      [&](PEXCEPTION_POINTERS info) {
        return YmfsExceptionFilterRecord(irpContext, info->ExceptionRecord) ? EXCEPTION_EXECUTE_HANDLER
                                                                            : EXCEPTION_CONTINUE_SEARCH;
      },
      [&](NTSTATUS code) {
        YmfsLog(2, 'D', nullptr, u"Catch exception state");
        return YmfsProcessException(irpContext, Irp, code);
      });
  if (topLevel) IoSetTopLevelIrp(nullptr);
  KeLeaveCriticalRegion();
  return status;
}

void YmfsPrePostIrp(PVOID Context, PIRP Irp) {
  auto irpContext = static_cast<PIRP_CONTEXT>(Context);
  if (!Irp) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.");
    return;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (irpContext->MajorFunction) {
    case IRP_MJ_READ:
      if (!(irpContext->MinorFunction & IRP_MN_MDL)) {
        YmfsLockUserBuffer(irpContext, Irp, IoWriteAccess, stack->Parameters.Read.Length);
      }
      break;
    case IRP_MJ_WRITE:
      if (!(irpContext->MinorFunction & IRP_MN_MDL)) {
        YmfsLockUserBuffer(irpContext, Irp, IoReadAccess, stack->Parameters.Write.Length);
      }
      break;
    case IRP_MJ_DIRECTORY_CONTROL:
      if (irpContext->MinorFunction == IRP_MN_QUERY_DIRECTORY) {
        YmfsLockUserBuffer(irpContext, Irp, IoWriteAccess, stack->Parameters.QueryDirectory.Length);
      }
      break;
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      if (irpContext->MinorFunction == IRP_MN_USER_FS_REQUEST &&
          (stack->Parameters.FileSystemControl.FsControlCode == kFsctlGetVolumeBitmap ||
           stack->Parameters.FileSystemControl.FsControlCode == kFsctlGetRetrievalPointers)) {
        YmfsLockUserBuffer(irpContext, Irp, IoWriteAccess, stack->Parameters.FileSystemControl.OutputBufferLength);
      }
      break;
    default:
      break;
  }
  IoMarkIrpPending(Irp);
}

NTSTATUS YmfsFsdPostRequest(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsPrePostIrp(IrpContext, Irp);
  YmfsAddToWorkQueue(IrpContext, Irp);
  return STATUS_PENDING;
}

void YmfsAddToWorkQueue(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->FileObject) {
    if (auto* extension = YmfsVolumeExtensionOf(stack->DeviceObject)) {
      KIRQL irql;
      KeAcquireSpinLock(&extension->OverflowQueueSpinLock, &irql);
      if (extension->PostedRequestCount >= YMFS_MAX_POSTED_REQUESTS_PER_VOLUME) {
        InsertTailList(&extension->OverflowQueue, &IrpContext->WorkQueueItem.List);
        ++extension->OverflowQueueCount;
        KeReleaseSpinLock(&extension->OverflowQueueSpinLock, irql);
        return;
      }
      ++extension->PostedRequestCount;
      KeReleaseSpinLock(&extension->OverflowQueueSpinLock, irql);
    }
  }
  ExInitializeWorkItem(&IrpContext->WorkQueueItem, YmfsFspDispatch, IrpContext);
  ExQueueWorkItem(&IrpContext->WorkQueueItem, CriticalWorkQueue);
}

void YmfsOplockComplete(PVOID Context, PIRP Irp) {
  auto irpContext = static_cast<PIRP_CONTEXT>(Context);
  if (Irp->IoStatus.Status != STATUS_SUCCESS) {
    YmfsCompleteRequest(irpContext, Irp, Irp->IoStatus.Status);
  } else {
    YmfsAddToWorkQueue(irpContext, Irp);
  }
}

void YmfsFspDispatch(PVOID Context) {
  auto irpContext = static_cast<PIRP_CONTEXT>(Context);
  PIRP irp = irpContext->OriginatingIrp;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PDEVICE_OBJECT volumeDevice = stack->FileObject && YmfsVolumeExtensionOf(stack->DeviceObject) ? stack->DeviceObject
                                                                                                 : nullptr;
  // The volume device's overflow queue is looked at after each request completes, when its volume may
  // already be gone: the worker keeps the device object until it is done with it.
  const PDEVICE_OBJECT held = volumeDevice;
  if (held) ObReferenceObject(held);
  while (irpContext) {
    irp = irpContext->OriginatingIrp;
    irpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT | IRP_CONTEXT_FLAG_IN_FSP;
    KeEnterCriticalRegion();
    IoSetTopLevelIrp((irpContext->IrpContextFlags & IRP_CONTEXT_FLAG_NOT_TOP_LEVEL) ? FSRTL_FSP_TOP_LEVEL_IRP : irp);
    PIRP_CONTEXT current = irpContext;
    jov::SehTry([&] { return DispatchPosted(current, irp, &volumeDevice); },
                [&](PEXCEPTION_POINTERS info) {
                  return YmfsExceptionFilterRecord(current, info->ExceptionRecord) ? EXCEPTION_EXECUTE_HANDLER
                                                                                  : EXCEPTION_CONTINUE_SEARCH;
                },
                [&](NTSTATUS code) {
                  YmfsLog(2, 'D', nullptr, u"Catch exception state");
                  return YmfsProcessException(current, irp, code);
                });
    IoSetTopLevelIrp(nullptr);
    KeLeaveCriticalRegion();
    CheckApcs(current, 0x140178);

    irpContext = nullptr;
    if (!volumeDevice) break;
    if (PLIST_ENTRY entry = YmfsRemoveOverflowEntry(volumeDevice)) {
      irpContext = CONTAINING_RECORD(entry, IRP_CONTEXT, WorkQueueItem.List);
    }
  }
  if (held) ObDereferenceObject(held);
  CheckApcs(nullptr, 0x1401BE);
}

PLIST_ENTRY YmfsRemoveOverflowEntry(PDEVICE_OBJECT VolumeDevice) {
  auto* extension = static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(VolumeDevice->DeviceExtension);
  PLIST_ENTRY entry = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&extension->OverflowQueueSpinLock, &irql);
  if (extension->OverflowQueueCount > 0) {
    // The list operation checks the neighbours' links and stops the system on a corrupt one.
    entry = RemoveHeadList(&extension->OverflowQueue);
    --extension->OverflowQueueCount;
  } else {
    --extension->PostedRequestCount;
  }
  KeReleaseSpinLock(&extension->OverflowQueueSpinLock, irql);
  return entry;
}

NTSTATUS YmfsProcessException(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS ExceptionCode) {
  if (!IrpContext) {
    YmfsLog(1, 'E', nullptr, u"Function returns error. Value is %08X", ExceptionCode);
    YmfsCompleteRequest(nullptr, Irp, ExceptionCode);
    return ExceptionCode;
  }
  YmfsLog(2, 'D', IrpContext->Vcb, u"MajorFunction=%X MinorFunction=%X ExceptionCode=%08X, CurrentIrql=%d",
          IrpContext->MajorFunction, IrpContext->MinorFunction, ExceptionCode, KeGetCurrentIrql());
  NTSTATUS status = IrpContext->ExceptionStatus;
  IrpContext->ExceptionStatus = 0;
  if (status == 0) status = ExceptionCode;

  if (IrpContext->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && IrpContext->MinorFunction == IRP_MN_MOUNT_VOLUME) {
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  }

  PVCB vcb = IrpContext->Vcb;
  if (IrpContext->MajorFunction == IRP_MJ_WRITE && vcb) {
    if (IsMediumWriteError(status)) {
      KeWaitForSingleObject(&vcb->WriteErrorMutex, Executive, KernelMode, FALSE, nullptr);
      if (NT_SUCCESS(vcb->WriteErrorStatus)) vcb->WriteErrorStatus = status;
      KeReleaseMutex(&vcb->WriteErrorMutex, FALSE);
    }
    InterlockedIncrement(reinterpret_cast<LONG volatile*>(&vcb->DefectReportCounter));
    vcb->DefectMapUpdatePending = 1;
  }

  const bool nested = (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_NOT_TOP_LEVEL) != 0;
  if (!nested && (status == STATUS_CANT_WAIT || (status == STATUS_VERIFY_REQUIRED && KeGetCurrentIrql() >= APC_LEVEL))) {
    YmfsLog(2, 'D', vcb, u"Post request MajorFunction=%X", IrpContext->MajorFunction);
    const ULONG flags = IrpContext->IrpContextFlags;
    status = jov::SehTry([&] { return YmfsFsdPostRequest(IrpContext, Irp); },
                         [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
                         [&](NTSTATUS code) {
                           YmfsLog(1, 'E', vcb, u"Catch exception state");
                           NTSTATUS stored = IrpContext->ExceptionStatus ? IrpContext->ExceptionStatus : code;
                           IrpContext->ExceptionStatus = 0;
                           IrpContext->IrpContextFlags = flags;
                           return stored;
                         });
  }
  if (status == STATUS_PENDING) return status;
  if (!Irp) {
    YmfsCompleteRequest(IrpContext, nullptr, status);
    return status;
  }
  Irp->IoStatus.Status = status;

  if (nested) {
    // The cache manager tries a paging request that met a verify again later; that retry is kept
    // also for a lazy write, which would otherwise be dropped as a failed nested write.
    if (IoGetTopLevelIrp() == FSRTL_CACHE_TOP_LEVEL_IRP && status == STATUS_VERIFY_REQUIRED) {
      status = STATUS_FILE_LOCK_CONFLICT;
    } else if (IrpContext->MajorFunction == IRP_MJ_WRITE && NT_ERROR(status)) {
      status = STATUS_FILE_INVALID;
    }
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  }

  PVCB decodedVcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  TYPE_OF_OPEN type = UnopenedFileObject;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->FileObject) type = YmfsDecodeFileObject(stack->FileObject, &decodedVcb, &fcb, &ccb);
  if (!vcb) vcb = decodedVcb;

  if (status == STATUS_VERIFY_REQUIRED) {
    // On system version 6.1 a write that meets a verify fails instead of starting the verify.
    if (IrpContext->MajorFunction == IRP_MJ_WRITE && vcb && YmfsOsMajorVersion == 6 && YmfsOsMinorVersion == 1) {
      YmfsLog(1, 'I', vcb, u"Avoid invoking PerformVerify while write");
      YmfsCompleteRequest(IrpContext, Irp, STATUS_DRIVER_INTERNAL_ERROR);
      return STATUS_DRIVER_INTERNAL_ERROR;
    }
    PDEVICE_OBJECT device = nullptr;
    if (Irp->Tail.Overlay.Thread) {
      device = IoGetDeviceToVerify(Irp->Tail.Overlay.Thread);
      IoSetDeviceToVerify(Irp->Tail.Overlay.Thread, nullptr);
    }
    if (!device) {
      device = IoGetDeviceToVerify(PsGetCurrentThread());
      IoSetDeviceToVerify(PsGetCurrentThread(), nullptr);
    }
    if (!device || device->Type != IO_TYPE_DEVICE) {
      YmfsCompleteRequest(IrpContext, Irp, STATUS_DRIVER_INTERNAL_ERROR);
      return STATUS_DRIVER_INTERNAL_ERROR;
    }
    const bool userRead = IrpContext->MajorFunction == IRP_MJ_READ && type == UserFileOpen &&
                          Irp->RequestorMode == UserMode && !(Irp->Flags & IRP_PAGING_IO);
    PVCB readVcb = vcb;
    status = YmfsPerformVerify(IrpContext, Irp, device);
    if (userRead && readVcb) {
      if (NT_ERROR(status)) {
        YmfsLog(1, 'I', readVcb, u"Delayed Set Alarm, Status=%08X", status);
        readVcb->PendingAlarmKind = 3;
        readVcb->PendingAlarmSlot = readVcb->SlotNumber;
      } else if (NT_SUCCESS(status)) {
        readVcb->PendingAlarmKind = 0;
        readVcb->PendingAlarmSlot = 0xFFFFFFFF;
        readVcb->PendingIoErrorKind = 0;
        readVcb->PendingIoErrorSlot = 0xFFFFFFFF;
      }
    }
    return status;
  }
  // A create of the volume that met it after its medium changed (another request's verification found
  // the change first) goes to the volume now on the device, as one that verifies itself does.
  if (status == STATUS_WRONG_VOLUME && YmfsIsVolumeCreate(stack)) return YmfsRemountCreate(IrpContext, Irp);
  // User-induced errors (no medium, wrong volume ...) and all others alike: no pop-up, the deferred
  // alarm of a failed user read, completion.
  DeferAlarm(IrpContext, Irp, type, vcb, status);
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

