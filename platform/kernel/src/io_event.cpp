// Named kernel events: KEVENTs whose state lives in the machine's object table, so that the event a
// driver sets is the one user mode waits on as "Global\Name". The KEVENT's dispatcher header carries
// operations that reach the shared object; the handle returned keeps it.
#include <new>

#include "base/text.h"
#include "kernel/ex.h"
#include "kernel/io.h"
#include "win32/named_objects.h"

namespace {

constexpr ULONG kEventTag = jov::PoolTag("Even");

struct NamedKernelEvent {
  KEVENT Event;
  jov::named::Object Shared;
};

jov::named::Object& SharedOf(DISPATCHER_HEADER* header) {
  return reinterpret_cast<NamedKernelEvent*>(header)->Shared;
}

LONG SetShared(DISPATCHER_HEADER* header) {
  LONG previous = 0;
  jov::named::SetEvent(SharedOf(header), &previous);
  return previous;
}

LONG ResetShared(DISPATCHER_HEADER* header) {
  LONG previous = 0;
  jov::named::ResetEvent(SharedOf(header), &previous);
  return previous;
}

LONG ReadShared(DISPATCHER_HEADER* header) { return jov::named::ReadState(SharedOf(header)); }

NTSTATUS WaitShared(DISPATCHER_HEADER* header, const LARGE_INTEGER* timeout) {
  uint32_t milliseconds = jov::named::kInfinite;
  if (timeout) {
    int64_t ticks = timeout->QuadPart < 0 ? -timeout->QuadPart : timeout->QuadPart - jov::Clock::SystemTime();
    milliseconds = ticks <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>((ticks + 9999) / 10000, 0xFFFFFFFE));
  }
  NTSTATUS failure = STATUS_SUCCESS;
  uint32_t result = jov::named::Wait(SharedOf(header), milliseconds, &failure);
  if (result == jov::named::kWaitTimeout) return STATUS_TIMEOUT;
  return result == jov::named::kWaitFailed ? failure : STATUS_SUCCESS;
}

const KOBJECT_OPERATIONS kSharedEventOperations{SetShared, ResetShared, ReadShared, WaitShared};

void DeleteNamedEvent(PVOID object) { static_cast<NamedKernelEvent*>(object)->Shared.~Object(); }

OBJECT_TYPE g_eventType{"Event", DeleteNamedEvent};

PKEVENT CreateNamedEvent(PUNICODE_STRING name, PHANDLE handle, EVENT_TYPE type) {
  *handle = nullptr;
  if (!name || name->Length == 0) return nullptr;
  auto* event = static_cast<NamedKernelEvent*>(
      jov::kernel::ObAllocateObject(ExEventObjectType, sizeof(NamedKernelEvent), kEventTag));
  if (!event) return nullptr;
  new (&event->Shared) jov::named::Object();
  // A new event starts signalled, as on the platform; an existing one is opened as it is.
  NTSTATUS status = jov::named::CreateEvent(jov::View(*name), type == NotificationEvent, true, &event->Shared);
  if (NT_SUCCESS(status)) {
    KeInitializeEvent(&event->Event, type, FALSE);
    event->Event.Header.Operations = &kSharedEventOperations;
    status = jov::kernel::ObInsertHandle(event, EVENT_ALL_ACCESS, handle);
  }
  ObDereferenceObject(event);  // the handle holds the event from here
  return NT_SUCCESS(status) ? &event->Event : nullptr;
}

}  // namespace

POBJECT_TYPE ExEventObjectType = &g_eventType;

PKEVENT IoCreateNotificationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle) {
  return CreateNamedEvent(EventName, EventHandle, NotificationEvent);
}

PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle) {
  return CreateNamedEvent(EventName, EventHandle, SynchronizationEvent);
}
