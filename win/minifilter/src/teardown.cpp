// The end of an instance: the query-teardown rule, teardown start (no new opens, session and port
// closed) and teardown complete, which frees the instance's names and buffers once no callback of the
// instance runs any more; and the port's connect and disconnect notifications.
#include <cstring>

#include "jovmf.h"
#include "kernel/zw.h"
#include "port_session.h"
#include "served_file.h"
#include "writer_turn.h"
#include "rwkfsctl.h"

namespace jov::jovmf {

NTSTATUS DrulmfQueryTeardown(PCFLT_RELATED_OBJECTS objects, ULONG) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"return STATUS_FLT_DO_NOT_DETACH status=%08X", status);
    return STATUS_FLT_DO_NOT_DETACH;
  }
  Lock(&c->Mutex);
  if (c->VirtualFileOpenCount < 0) {
    LOG(2, 'E', c, u"virtualFileOpenCount is not Zero] %d", static_cast<int>(c->VirtualFileOpenCount));
    c->VirtualFileOpenCount = 0;
  }
  if (c->VirtualFileOpenCount != 0) {
    status = STATUS_FLT_DO_NOT_DETACH;
  } else {
    c->TeardownFlag = 1;
    status = STATUS_SUCCESS;
  }
  Unlock(&c->Mutex);
  FltReleaseContext(c);
  LOG(3, 'D', nullptr, u"Function End return %08X", status);
  return status;
}

void DrulmfCloseCommunicationPort(PFLT_INSTANCE instance) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
    return;
  }
  UnregistClientPort(instance, false);
  c->PassThroughMode = 1;
  Lock(&c->ServerPortMutex);
  if (c->ServerPort) {
    LOG(2, 'I', c, u"Close Communication Port(Server Port:0x%08X)", static_cast<PVOID>(c->ServerPort));
    FltCloseCommunicationPort(c->ServerPort);
    c->ServerPort = nullptr;
    LOG(2, 'D', c, u"!!!!! Close ServerPort !!!!!");
  }
  Unlock(&c->ServerPortMutex);
  FltReleaseContext(c);
}

// The first time for the instance, tells the service that the volume's mount information changed;
// nothing once the device was surprise-removed.
void DrulmfNotifyRawMountEvent(PDRULMF_INSTANCE_CONTEXT c) {
  if (c->FlagNoMedia) return;
  Lock(&c->Mutex);
  const bool already = c->InfoChangeSignalled;
  c->InfoChangeSignalled = 1;
  Unlock(&c->Mutex);
  if (already) {
    LOG(2, 'I', c, u"RawMount Event is already signaled!!!");
    return;
  }
  SignalNamedEvent(kInfoChangeEventName);
  LOG(2, 'I', c, u"RawMount Event signaled !!!");
}

namespace {

// Tells the file system on a volume handle of the filter's own that the volume's port went, once per
// instance: the notice marks the volume for verification, and an open after it mounts the volume
// afresh and tears this instance down on the way out, while the port's disconnect still holds the
// instance (a rundown reference the teardown waits for). The caller holds none of the instance's
// locks, which the filter's work items take.
void NotifyPortTeardown(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c) {
  if (InterlockedExchange(&c->PortTeardownNoticed, 1) != 0) return;
  HANDLE handle = nullptr;
  PFILE_OBJECT file = nullptr;
  NTSTATUS status = OpenVolumeHandle(instance, c, &handle, &file);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"FltCreateFile %08X", status);
    return;
  }
  if (file->Vpb != c->Vpb) {
    // The medium changed and another volume is mounted on the device: the notice is not its own.
    LOG(1, 'I', c, u"TurnOffDrulSvc: the volume was replaced, nothing to notify");
  } else {
    ULONG input[2] = {0xC0050000, 0};
    ULONG returned = 0;
    status = FltFsControlFile(instance, file, RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION, input, sizeof(input), nullptr,
                              0, &returned);
    if (!NT_SUCCESS(status)) LOG(2, 'E', c, u"Failed to RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION");
  }
  ObDereferenceObject(file);
  FltClose(handle);
}

// Opens the volume from the top of its device's stack and lets go at once: the file system verifies
// the volume it had marked, and the I/O manager mounts what the disc holds anew.
void RemountRoutine(PFLT_GENERIC_WORKITEM work, PVOID, PVOID context) {
  auto* name = static_cast<std::u16string*>(context);
  UNICODE_STRING volume = MakeUnicodeString(*name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &volume, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE handle = nullptr;
  const NTSTATUS status = ZwCreateFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, nullptr, 0);
  if (NT_SUCCESS(status)) ZwClose(handle);
  LOG(2, 'I', nullptr, u"remount of %ws after the writer handler's loss: %08X", name->c_str(), status);
  delete name;
  FltFreeGenericWorkItem(work);
}

// The remount goes on a work item of the filter, not of the instance: the fresh mount tears the old
// instance down, and neither that teardown nor the filter's unload (which tears instances down while
// mounts wait) may wait for the item that mounts.
void QueueRemount(PDRULMF_INSTANCE_CONTEXT c) {
  auto* name = new std::u16string;
  Lock(&c->TeardownMutex);
  if (c->VolumeName.Buffer) name->assign(c->VolumeName.Buffer, c->VolumeName.Length / sizeof(WCHAR));
  Unlock(&c->TeardownMutex);
  PFLT_GENERIC_WORKITEM item = name->empty() ? nullptr : FltAllocateGenericWorkItem();
  const NTSTATUS status = item ? FltQueueGenericWorkItem(item, Globals.FilterHandle, RemountRoutine, DelayedWorkQueue, name)
                               : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    LOG(2, 'I', c, u"FltQueueGenericWorkItem %08X", status);
    delete name;
    FltFreeGenericWorkItem(item);
  }
}

}  // namespace

// The writer handler is gone or the instance was superseded: the port closes, and a volume the filter
// holds locked tells the file system that the filter is no longer there. When the writer handler went
// while its session served the volume (`writerLost`), the file system is told even without the lock:
// it takes the volume out of writing and mounts it afresh from the disc on the next request, which the
// filter makes at once, so that the fresh mount gets its instance and port and the service a new
// writer handler, without the cartridge being taken out.
void TurnOffDrulSvc(PFLT_INSTANCE instance, bool writerLost) {
  LOG(2, 'I', nullptr, u"TurnOffDrulSvc Start");
  DrulmfCloseCommunicationPort(instance);
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
    return;
  }
  Lock(&c->LockVolumeMutex);
  const bool locked = c->LockVolumeFileObject != nullptr;
  Unlock(&c->LockVolumeMutex);
  const bool remount = writerLost && !c->FlagNoMedia && !c->TeardownFlag;
  // Outside the lock: the filter's work items take it, and an instance's teardown waits for them.
  if (locked || remount) NotifyPortTeardown(instance, c);
  WakeWriterWaiters(c);
  DrulmfNotifyRawMountEvent(c);
  if (remount) QueueRemount(c);
  FltReleaseContext(c);
  LOG(3, 'D', nullptr, u"!!!!! Close ServerPort [abnormal timing][in TurnOffDrulSvc] !!!!!");
}

void KickCloseSession(PFLT_INSTANCE instance) {
  QueueInstanceWork(
      instance,
      [](PFLT_GENERIC_WORKITEM work, PVOID object, PVOID) {
        CloseSession(static_cast<PFLT_INSTANCE>(object));
        FltFreeGenericWorkItem(work);
      },
      DelayedWorkQueue);
}

// Teardown start: callbacks of the instance may still run, so everything they read stays.
void DrulmfInstanceTeardownStart(PCFLT_RELATED_OBJECTS objects, ULONG) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
  if (c) {
    c->TeardownFlag = 1;
    Lock(&c->TeardownMutex);
    CloseSession(objects->Instance);
    c->SessionEnableFlag = 0;
    LOG(2, 'I', c, u"instanceContext:%p, SessionEnableFlag:%d", static_cast<PVOID>(c), 0);
    LOG(2, 'I', c, u"CloseCommunicationPort Start");
    DrulmfCloseCommunicationPort(objects->Instance);
    Unlock(&c->TeardownMutex);
    // Served files still open reach the file system from now on: nothing of the filter stays in them.
    LetGoOfServedFileObjects(c);
    FltReleaseContext(c);
  } else {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
  }
  // Lowered even without a context, so that the filter can unload.
  InterlockedDecrement(&Globals.InstanceCount);
}

// Teardown complete: no callback of the instance runs any more; its memory goes now.
void DrulmfInstanceTeardownComplete(PCFLT_RELATED_OBJECTS objects, ULONG) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
    return;
  }
  Lock(&c->TeardownMutex);
  DrulmfFreeUnicodeString(&c->PortName);
  DrulmfFreeUnicodeString(&c->VolumeName);
  DrulmfFreeUnicodeString(&c->ProductId);
  Unlock(&c->TeardownMutex);
  Lock(&c->ArrayPairCcbMutex);
  if (c->ArrayPairCcb) ExFreePoolWithTag(c->ArrayPairCcb, kTagPairs);
  c->ArrayPairCcb = nullptr;
  Unlock(&c->ArrayPairCcbMutex);
  if (c->LookasideReady) {
    DrulmfDeleteWriteEntryLookaside(c);
    LOG(2, 'I', c, u"TeardownComplete ExDeleteNPagedLookasideList");
  }
  FreeServedFilesLeft(c);
  if (c->NotifySync) FsRtlNotifyUninitializeSync(&c->NotifySync);
  DropLockVolumeFileObject(c);
  CloseBootVolume(c);
  Lock(&c->CurrentWriteMutex);
  if (c->CurrentWriteFileObject) ObDereferenceObject(c->CurrentWriteFileObject);
  c->CurrentWriteFileObject = nullptr;
  Unlock(&c->CurrentWriteMutex);
  LOG(2, 'I', c, u"TeardownComplete Success");
  FltDeleteContext(c);
  FltReleaseContext(c);
  LOG(3, 'D', nullptr, u"Function End Fcb Count = %d, Ccb Count = %d", static_cast<int>(Globals.FcbCount),
      static_cast<int>(Globals.CcbCount));
}

}  // namespace jov::jovmf
