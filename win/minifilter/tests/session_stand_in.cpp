#include "session_stand_in.h"

#include "jovmf.h"

namespace {
std::mutex g_mutex;
std::vector<session_stand_in::Call> g_calls;
void Record(PFLT_INSTANCE instance, bool direct) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back({instance, direct});
}
}  // namespace

namespace session_stand_in {
std::vector<Call> Calls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}
void Reset() {
  std::lock_guard lock(g_mutex);
  g_calls.clear();
  g_createAnswer = STATUS_SUCCESS;
  g_creates = 0;
  g_sizeAnswer = STATUS_PORT_DISCONNECTED;
  g_capacity = g_free = 0;
}
}  // namespace session_stand_in

namespace session_stand_in {
NTSTATUS g_createAnswer = STATUS_SUCCESS;
int g_creates = 0;
NTSTATUS g_sizeAnswer = STATUS_PORT_DISCONNECTED;
ULONGLONG g_capacity = 0, g_free = 0;
}  // namespace session_stand_in

namespace jov::jovmf {
NTSTATUS CreateSession(PFLT_INSTANCE, PULONG mountStatus, PULONG writeProtectReasonFlags) {
  std::lock_guard lock(g_mutex);
  ++session_stand_in::g_creates;
  *mountStatus = 0;
  *writeProtectReasonFlags = 0;
  return session_stand_in::g_createAnswer;
}
NTSTATUS GetVolumeSizeInformation(PFLT_INSTANCE instance) {
  std::lock_guard lock(g_mutex);
  if (!NT_SUCCESS(session_stand_in::g_sizeAnswer)) return session_stand_in::g_sizeAnswer;
  PFLT_CONTEXT context = nullptr;
  if (!NT_SUCCESS(FltGetInstanceContext(instance, &context))) return STATUS_UNSUCCESSFUL;
  static_cast<PDRULMF_INSTANCE_CONTEXT>(context)->VolumeMediaCapacity = session_stand_in::g_capacity;
  static_cast<PDRULMF_INSTANCE_CONTEXT>(context)->VolumeFreeSpace = session_stand_in::g_free;
  FltReleaseContext(context);
  return STATUS_SUCCESS;
}
void CloseSession(PFLT_INSTANCE instance) { Record(instance, false); }
void CloseSessionDirect(PFLT_INSTANCE instance) { Record(instance, true); }
}  // namespace jov::jovmf
