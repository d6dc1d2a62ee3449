// The end of an instance: the query-teardown rule, teardown start (no new opens, session and port
// closed) and teardown complete, which frees the instance's names and buffers once no callback of the
// instance runs any more; and the port's connect and disconnect notifications.
#include <cstring>

#include "jovmf.h"

namespace jov::jovmf {
namespace {

#define LOG(threshold, level, context, ...) MfLog(threshold, level, context, __func__, Fmt(__VA_ARGS__))

PDRULMF_INSTANCE_CONTEXT ContextOf(PFLT_INSTANCE instance, NTSTATUS* status) {
  PFLT_CONTEXT context = nullptr;
  *status = FltGetInstanceContext(instance, &context);
  return NT_SUCCESS(*status) ? static_cast<PDRULMF_INSTANCE_CONTEXT>(context) : nullptr;
}

void Lock(KMUTEX* mutex) { KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }
void Unlock(KMUTEX* mutex) { KeReleaseMutex(mutex, FALSE); }

}  // namespace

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

void DrulmfCloseCommunicationPort(PDRULMF_INSTANCE_CONTEXT c) {
  c->PassThroughMode = 1;
  Lock(&c->Mutex);
  if (c->ClientPort) FltCloseClientPort(Globals.FilterHandle, &c->ClientPort);
  c->ClientProcessId = nullptr;
  Unlock(&c->Mutex);
  Lock(&c->ServerPortMutex);
  if (c->ServerPort) {
    LOG(2, 'I', c, u"Close Communication Port(Server Port:0x%08X)", static_cast<PVOID>(c->ServerPort));
    FltCloseCommunicationPort(c->ServerPort);
    c->ServerPort = nullptr;
    LOG(2, 'D', c, u"!!!!! Close ServerPort !!!!!");
  }
  Unlock(&c->ServerPortMutex);
}

// Teardown start: callbacks of the instance may still run, so everything they read stays.
void DrulmfInstanceTeardownStart(PCFLT_RELATED_OBJECTS objects, ULONG) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
  if (c) {
    c->TeardownFlag = 1;
    Lock(&c->TeardownMutex);
    c->SessionEnableFlag = 0;
    LOG(2, 'I', c, u"CloseCommunicationPort Start");
    DrulmfCloseCommunicationPort(c);
    Unlock(&c->TeardownMutex);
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
  Lock(&c->BootVolumeMutex);
  if (c->BootVolumeObject) ObDereferenceObject(c->BootVolumeObject);
  c->BootVolumeObject = nullptr;
  if (c->BootVolumeHandle) FltClose(c->BootVolumeHandle);
  c->BootVolumeHandle = nullptr;
  Unlock(&c->BootVolumeMutex);
  LOG(2, 'I', c, u"TeardownComplete Success");
  FltDeleteContext(c);
  FltReleaseContext(c);
  LOG(3, 'D', nullptr, u"Function End Fcb Count = %d, Ccb Count = %d", static_cast<int>(Globals.FcbCount),
      static_cast<int>(Globals.CcbCount));
}

// One client per port: the connection is recorded with the connecting process.
NTSTATUS DrulmfPortConnect(PFLT_PORT clientPort, PVOID serverCookie, PVOID, ULONG, PVOID* connectionCookie) {
  auto instance = static_cast<PFLT_INSTANCE>(serverCookie);
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return status;
  Lock(&c->Mutex);
  if (c->ClientPort || c->TeardownFlag) {
    status = STATUS_ACCESS_DENIED;
  } else {
    c->ClientPort = clientPort;
    c->ClientPortClosed = 0;
    c->ClientProcessId = PsGetCurrentProcessId();
    *connectionCookie = instance;
    status = STATUS_SUCCESS;
  }
  Unlock(&c->Mutex);
  FltReleaseContext(c);
  return status;
}

void DrulmfPortDisconnect(PVOID connectionCookie) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(static_cast<PFLT_INSTANCE>(connectionCookie), &status);
  if (!c) return;
  Lock(&c->Mutex);
  if (c->ClientPort) FltCloseClientPort(Globals.FilterHandle, &c->ClientPort);
  c->ClientPortClosed = 1;
  c->ClientProcessId = nullptr;
  Unlock(&c->Mutex);
  FltReleaseContext(c);
}

}  // namespace jov::jovmf
