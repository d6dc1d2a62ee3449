// The volume lock as the filter follows it: the mark of a real lock some process asked for, the
// filter's own referenced volume file object and its virtual lock on the VPB; the plug-and-play
// callbacks that protect served files from removal; the teardown trigger; the medium checks.
#include <cstring>

#include "jovmf.h"
#include "port_session.h"
#include "storage/control_codes.h"

namespace jov::jovmf {
namespace {

constexpr UCHAR kCancelRemoveDevice = 0x03;

void OpenVolumeHandleRoutine(PFLT_GENERIC_WORKITEM item, PVOID object, PVOID) {
  auto instance = static_cast<PFLT_INSTANCE>(object);
  NTSTATUS status;
  if (PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status)) {
    HANDLE handle = nullptr;
    PFILE_OBJECT file = nullptr;
    status = OpenVolumeHandle(instance, c, &handle, &file);
    if (NT_SUCCESS(status)) {
      Lock(&c->LockVolumeMutex);
      if (c->LockVolumeFileObject) ObDereferenceObject(c->LockVolumeFileObject);
      c->LockVolumeFileObject = file;  // the reference FltCreateFileEx gave
      Unlock(&c->LockVolumeMutex);
      FltClose(handle);
    } else {
      LOG(1, 'E', c, u"OpenVolumeHandle error %08X", status);
    }
    KeSetEvent(&c->VolumeHandleEvent, 0, FALSE);
    FltReleaseContext(c);
  } else {
    LOG(2, 'I', nullptr, u"FltGetInstanceContext %08X", status);
  }
  FltFreeGenericWorkItem(item);
}

void CloseVolumeHandleRoutine(PFLT_GENERIC_WORKITEM item, PVOID object, PVOID) {
  NTSTATUS status;
  if (PDRULMF_INSTANCE_CONTEXT c = ContextOf(static_cast<PFLT_INSTANCE>(object), &status)) {
    DropLockVolumeFileObject(c);
    FltReleaseContext(c);
  }
  FltFreeGenericWorkItem(item);
}

void TeardownTriggerRoutine(PFLT_GENERIC_WORKITEM item, PVOID object, PVOID) {
  MakeTeardownTrigger(static_cast<PFLT_INSTANCE>(object));
  FltFreeGenericWorkItem(item);
}

NTSTATUS CheckVerify(PFLT_INSTANCE instance, PFILE_OBJECT file) {
  ULONG returned = 0;
  return FltDeviceIoControlFile(instance, file, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, &returned);
}

}  // namespace

void DropLockVolumeFileObject(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->LockVolumeMutex);
  if (c->LockVolumeFileObject) ObDereferenceObject(c->LockVolumeFileObject);
  c->LockVolumeFileObject = nullptr;
  c->HandleCount = 0;
  Unlock(&c->LockVolumeMutex);
}

NTSTATUS OpenVolumeHandle(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c, PHANDLE handle, PFILE_OBJECT* file) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &c->VolumeName, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb{};
  return FltCreateFileEx(Globals.FilterHandle, instance, handle, file, FILE_READ_DATA, &attributes, &iosb, nullptr, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                         nullptr, 0, IO_IGNORE_SHARE_ACCESS_CHECK);
}

void CloseBootVolume(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->BootVolumeMutex);
  if (c->BootVolumeObject) ObDereferenceObject(c->BootVolumeObject);
  c->BootVolumeObject = nullptr;
  if (c->BootVolumeHandle) FltClose(c->BootVolumeHandle);
  c->BootVolumeHandle = nullptr;
  Unlock(&c->BootVolumeMutex);
}

void QueueInstanceWork(PFLT_INSTANCE instance, PFLT_GENERIC_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue) {
  PFLT_GENERIC_WORKITEM item = FltAllocateGenericWorkItem();
  if (!item) {
    LOG(2, 'I', nullptr, u"FltAllocateGenericWorkItem");
    return;
  }
  NTSTATUS status = FltQueueGenericWorkItem(item, instance, routine, queue, nullptr);
  if (!NT_SUCCESS(status)) {
    LOG(2, 'I', nullptr, u"FltQueueGenericWorkItem %08X", status);
    FltFreeGenericWorkItem(item);
  }
}

void KickOpenVolumeHandle(PFLT_INSTANCE instance) { QueueInstanceWork(instance, OpenVolumeHandleRoutine, CriticalWorkQueue); }
void KickCloseVolumeHandle(PFLT_INSTANCE instance) { QueueInstanceWork(instance, CloseVolumeHandleRoutine, CriticalWorkQueue); }
void KickTeardownTrigger(PFLT_INSTANCE instance) { QueueInstanceWork(instance, TeardownTriggerRoutine, DelayedWorkQueue); }

void MiniLockVolume(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c, PFILE_OBJECT requester) {
  Lock(&c->LockVolumeMutex);
  const bool held = c->LockVolumeFileObject != nullptr;
  if (held) {
    LOG(2, 'I', c, u"----Mini Lock Volume----");
    c->FlagLockVolume = 1;
    c->HandleCount = 0;
    c->LockRequesterFileObject = requester;
  }
  Unlock(&c->LockVolumeMutex);
  if (held) KickCloseVolumeHandle(instance);
}

BOOLEAN MiniUnlockVolume(PDRULMF_INSTANCE_CONTEXT c, PFILE_OBJECT requester) {
  Lock(&c->LockVolumeMutex);
  const bool mine = c->FlagLockVolume && c->LockRequesterFileObject == requester;
  if (mine) {
    c->FlagLockVolume = 0;
    c->LockRequesterFileObject = nullptr;
    LOG(2, 'I', c, u"----Mini Unlock Volume----");
  }
  Unlock(&c->LockVolumeMutex);
  return mine;
}

// The virtual lock: one VPB reference while served files are open, so that the volume is neither
// locked nor dismounted under them.
NTSTATUS DrulmfLockVolume(PFLT_INSTANCE instance) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return STATUS_SUCCESS;
  Lock(&c->LockVolumeMutex);
  const ULONG before = c->HandleCount++;
  const bool held = c->LockVolumeFileObject != nullptr;
  if (!held && c->CloseSessionFlag) {
    --c->HandleCount;
    Unlock(&c->LockVolumeMutex);
    FltReleaseContext(c);
    LOG(1, 'E', c, u"return STATUS_UNSUCCESSFUL instanceContext->CloseSessionFlag = FALSE");
    return STATUS_UNSUCCESSFUL;
  }
  Unlock(&c->LockVolumeMutex);
  if (!held) {
    if (before == 0) {
      KeResetEvent(&c->VolumeHandleEvent);
      KickOpenVolumeHandle(instance);
    } else {
      LOG(2, 'I', c, u"Not KickOpenVolumeHandle, HandleCount %d", static_cast<int>(before));
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -30LL * 10'000'000;
    status = KeWaitForSingleObject(&c->VolumeHandleEvent, Executive, KernelMode, FALSE, &timeout);
    if (status != STATUS_SUCCESS) LOG(1, 'E', c, u"KeWaitForSingleObject(VolumeHandleEvent) error happened (Status=0x%08X).", status);
    // Another lock's work item may still be opening it (only one waiter gets the event).
    bool opened = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      Lock(&c->LockVolumeMutex);
      opened = c->LockVolumeFileObject != nullptr;
      Unlock(&c->LockVolumeMutex);
      if (opened || c->CloseSessionFlag) break;
      LARGE_INTEGER pause;
      pause.QuadPart = -100LL * 10'000;
      KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    Lock(&c->LockVolumeMutex);
    if (!opened && c->HandleCount > 0) --c->HandleCount;
    Unlock(&c->LockVolumeMutex);
    if (!opened) {
      LOG(1, 'E', c, u"return STATUS_UNSUCCESSFUL LockVolumeFileObject = %p", static_cast<PVOID>(nullptr));
      FltReleaseContext(c);
      return STATUS_UNSUCCESSFUL;
    }
  }
  Lock(&c->VirtualLockMutex);
  if (c->VirtualLockVolumeCount++ == 0 && c->Vpb) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    c->Vpb->ReferenceCount++;
    IoReleaseVpbSpinLock(irql);
  }
  Unlock(&c->VirtualLockMutex);
  FltReleaseContext(c);
  return STATUS_SUCCESS;
}

// Lets go of the virtual lock; an unlock without a lock changes nothing (the count stays at zero).
void DrulmfUnlockVolume(PFLT_INSTANCE instance) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return;
  Lock(&c->VirtualLockMutex);
  if (c->VirtualLockVolumeCount > 0 && --c->VirtualLockVolumeCount == 0 && c->Vpb) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    if (c->Vpb->ReferenceCount > 0) c->Vpb->ReferenceCount--;
    IoReleaseVpbSpinLock(irql);
  }
  LOG(2, 'I', c, u"UnlockVolume: VirtualFileOpenCount = %d, Vpb ReferenceCount = %d, VirtualLockVolumeCount = %d\n",
      static_cast<int>(c->OpenFileCount), c->Vpb ? static_cast<int>(c->Vpb->ReferenceCount) : 0,
      static_cast<int>(c->VirtualLockVolumeCount));
  Unlock(&c->VirtualLockMutex);
  FltReleaseContext(c);
}

// Releases the volume reference of a lock once the served files drained and the VPB's references
// fell, and announces the dismount, once per instance.
void MakeTeardownTrigger(PFLT_INSTANCE instance) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
    return;
  }
  Lock(&c->Mutex);
  const bool already = c->TeardownTriggered;
  c->TeardownTriggered = 1;
  const bool busy = c->OpenFileCount != 0 || c->InFlightCreateCount != 0;
  Unlock(&c->Mutex);
  if (busy) KeWaitForSingleObject(&c->OpenFilesDrainedEvent, Executive, KernelMode, FALSE, nullptr);
  Lock(&c->LockVolumeMutex);
  const bool locked = c->LockVolumeFileObject != nullptr;
  Unlock(&c->LockVolumeMutex);
  if (locked) {
    LARGE_INTEGER start, now;
    KeQuerySystemTime(&start);
    for (;;) {
      Lock(&c->BootVolumeMutex);
      PVPB vpb = c->BootVolumeObject ? c->BootVolumeObject->Vpb : nullptr;
      if (!c->BootVolumeObject) {
        LOG(2, 'I', c, u"BootVolumeObject = NULL");
      } else if (!vpb) {
        LOG(2, 'I', c, u"instanceContext->BootVolumeObject->Vpb = NULL");
      } else if (vpb != c->Vpb) {
        LOG(2, 'I', c, u"instanceContext->BootVolumeHandle->Vpb != instanceContext->Vpb");
      }
      // An instance whose teardown began has nothing left to wait for: its teardown waits for this.
      const bool stop = !c->BootVolumeObject || !vpb || vpb != c->Vpb || vpb->ReferenceCount < 3 || c->TeardownFlag;
      Unlock(&c->BootVolumeMutex);
      KeQuerySystemTime(&now);
      if (stop || now.QuadPart - start.QuadPart >= 60LL * 10'000'000) break;
      LARGE_INTEGER pause;
      pause.QuadPart = -100LL * 10'000;
      KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
  }
  c->TeardownWaitDone = 1;
  if (!already) {
    Lock(&c->LockVolumeMutex);
    const PVOID held = c->LockVolumeFileObject;
    Unlock(&c->LockVolumeMutex);
    DropLockVolumeFileObject(c);
    LOG(2, 'I', c, u"CloseVolumeHandle [address:%p] [status:%x]\n", held, STATUS_SUCCESS);
    SignalNamedEvent(kDismountNotifyEventName);
    LOG(2, 'I', c, u"DrulDismountNotifyEvent signaled to T1Utility");
  }
  FltReleaseContext(c);
}

namespace {

// The filter's own volume handle would keep the file system from locking the volume for a removal:
// an agreed query closes it, and a removal that is cancelled opens it again.
void LetGoOfBootVolume(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->BootVolumeMutex);
  const bool held = c->BootVolumeHandle != nullptr;
  Unlock(&c->BootVolumeMutex);
  if (!held) return;
  CloseBootVolume(c);
  c->BootVolumeLetGo = 1;
}

void TakeBootVolumeBack(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c) {
  if (!c->BootVolumeLetGo) return;
  HANDLE handle = nullptr;
  PFILE_OBJECT file = nullptr;
  const NTSTATUS status = OpenVolumeHandle(instance, c, &handle, &file);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"OpenVolumeHandle error %08X", status);
    return;
  }
  Lock(&c->BootVolumeMutex);
  c->BootVolumeHandle = handle;
  c->BootVolumeObject = file;
  Unlock(&c->BootVolumeMutex);
  c->BootVolumeLetGo = 0;
}

}  // namespace

FLT_PREOP_CALLBACK_STATUS DrulmfPrePnp(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion) {
  *completion = nullptr;
  NTSTATUS status;
  switch (data->Iopb->MinorFunction) {
    case IRP_MN_QUERY_REMOVE_DEVICE: {
      PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
      if (!c) {
        LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
        return FLT_PREOP_SUCCESS_NO_CALLBACK;
      }
      LOG(2, 'I', c, u"[IRP_MN_QUERY_REMOVE_DEVICE]");
      Lock(&c->Mutex);
      if (c->VirtualFileOpenCount < 0) {
        LOG(2, 'E', c, u"virtualFileOpenCount is not Zero] %d", static_cast<int>(c->VirtualFileOpenCount));
        c->VirtualFileOpenCount = 0;
      }
      const bool open = c->VirtualFileOpenCount != 0;
      Unlock(&c->Mutex);
      if (open) {
        LOG(1, 'E', c, u"[IRP_MN_QUERY_REMOVE_DEVICE] AccessDenied Reason:VirtualOpenFileCount != Zero");
        FltReleaseContext(c);
        data->IoStatus.Status = STATUS_ACCESS_DENIED;
        data->IoStatus.Information = 0;
        return FLT_PREOP_COMPLETE;
      }
      MiniLockVolume(objects->Instance, c, data->Iopb->TargetFileObject);
      LetGoOfBootVolume(c);
      FltReleaseContext(c);
      return FLT_PREOP_SUCCESS_WITH_CALLBACK;
    }
    case IRP_MN_SURPRISE_REMOVAL:
      LOG(2, 'I', nullptr, u"[SURPRISE REMOVAL HAPPEN] KickCloseSession");
      if (PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status)) {
        c->FlagNoMedia = 1;
        FltReleaseContext(c);
      }
      KickCloseSession(objects->Instance);
      return FLT_PREOP_SUCCESS_NO_CALLBACK;
    default:
      return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  }
}

FLT_POSTOP_CALLBACK_STATUS DrulmfPostPnp(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID, ULONG flags) {
  if (flags & FLTFL_POST_OPERATION_DRAINING) return FLT_POSTOP_FINISHED_PROCESSING;
  const UCHAR minor = data->Iopb->MinorFunction;
  const bool undo = (minor == IRP_MN_QUERY_REMOVE_DEVICE && !NT_SUCCESS(data->IoStatus.Status)) ||
                    minor == kCancelRemoveDevice || minor == IRP_MN_REMOVE_DEVICE;
  NTSTATUS status;
  if (minor == IRP_MN_QUERY_REMOVE_DEVICE) LOG(2, 'I', nullptr, u"QUERY_REMOVE_DEVICE Start");
  if (minor == kCancelRemoveDevice || minor == IRP_MN_REMOVE_DEVICE) {
    LOG(2, 'I', nullptr, u"CANCEL_REMOVE_DEVICE or REMOVE_DEVICE Start");
  }
  if (undo) {
    if (PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status)) {
      MiniUnlockVolume(c, data->Iopb->TargetFileObject);
      // The file system unlocked the volume on the cancel.
      if (minor == kCancelRemoveDevice) TakeBootVolumeBack(objects->Instance, c);
      FltReleaseContext(c);
    }
  }
  return FLT_POSTOP_FINISHED_PROCESSING;
}

// Whether the drive still holds the medium, asked through the filter's volume file object (the
// locked volume's, else the one held since set-up when `orBootVolume`).
NTSTATUS CheckMedia(PFLT_INSTANCE instance, bool orBootVolume) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"return STATUS_UNSUCCESSFUL status=%08X", status);
    return STATUS_UNSUCCESSFUL;
  }
  Lock(&c->LockVolumeMutex);
  PFILE_OBJECT file = c->LockVolumeFileObject;
  if (file) ObReferenceObject(file);
  Unlock(&c->LockVolumeMutex);
  if (file) {
    status = CheckVerify(instance, file);
    ObDereferenceObject(file);
    if (status == STATUS_FILE_CLOSED) {
      LOG(2, 'I', c, u"IOCTL_STORAGE_CHECK_VERIFY STATUS_FILE_CLOSED");
      status = STATUS_SUCCESS;
    }
  } else if (orBootVolume) {
    Lock(&c->BootVolumeMutex);
    status = c->BootVolumeObject ? CheckVerify(instance, c->BootVolumeObject) : STATUS_UNSUCCESSFUL;
    Unlock(&c->BootVolumeMutex);
  } else {
    status = STATUS_UNSUCCESSFUL;
    LOG(1, 'E', c, u"return STATUS_UNSUCCESSFUL status=%08X", status);
  }
  FltReleaseContext(c);
  return status;
}

NTSTATUS DrulmfCheckMediaExistance(PFLT_INSTANCE instance) { return CheckMedia(instance, false); }
NTSTATUS DrulmfCheckMediaExistanceEx(PFLT_INSTANCE instance) { return CheckMedia(instance, true); }

}  // namespace jov::jovmf
