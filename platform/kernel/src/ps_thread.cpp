// System threads and the privilege check.
//
// A system thread's record holds its KTHREAD (signalled when the thread ends) and its exit status.
// Its handle is the record's address. Records are kept for the life of the process, so a thread
// object stays valid for whoever still waits on it after the handle is closed.

#include <list>
#include <mutex>

#include "ke_internal.h"
#include "kernel/io.h"
#include "kernel/ps.h"

namespace {

struct SystemThread {
  KTHREAD thread;  // first: the handle and the KTHREAD share the address
  NTSTATUS exitStatus = STATUS_PENDING;
  bool handleOpen = true;
};

// Unwinds a system thread that calls PsTerminateSystemThread.
struct ThreadTermination {
  NTSTATUS status;
};

struct Threads {
  std::mutex mutex;
  std::list<SystemThread> records;
};

Threads& TheThreads() {
  static auto* threads = new Threads;
  return *threads;
}

SystemThread* Find(HANDLE handle) {
  for (SystemThread& t : TheThreads().records) {
    if (&t == handle) return &t;
  }
  return nullptr;
}

thread_local bool t_requestorPrivileged = false;

}  // namespace

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, PVOID ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
  Threads& threads = TheThreads();
  SystemThread* record;
  {
    std::lock_guard lock(threads.mutex);
    record = &threads.records.emplace_back();
  }
  jov::detail::InitializeDispatcherHeader(&record->thread.Header, ThreadObject, 0);
  jov::detail::MarkSystemThread(&record->thread);
  *ThreadHandle = record;
  if (ClientId) *ClientId = CLIENT_ID{nullptr, record};
  jov::detail::StartRuntimeThread([record, StartRoutine, StartContext] {
    jov::detail::SetCurrentThread(&record->thread);
    NTSTATUS status = STATUS_SUCCESS;
    try {
      StartRoutine(StartContext);
    } catch (const ThreadTermination& t) {
      status = t.status;
    }
    {
      std::lock_guard lock(TheThreads().mutex);
      record->exitStatus = status;
    }
    jov::detail::SignalObject(&record->thread.Header);
  });
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
  PKTHREAD me = KeGetCurrentThread();
  {
    std::lock_guard lock(TheThreads().mutex);
    if (!Find(me)) return STATUS_INVALID_PARAMETER;
  }
  throw ThreadTermination{ExitStatus};
}

BOOLEAN PsIsSystemThread(PETHREAD Thread) { return jov::detail::IsSystemThread(Thread); }

namespace jov {

PKTHREAD PsThreadFromHandle(HANDLE handle) {
  std::lock_guard lock(TheThreads().mutex);
  SystemThread* t = Find(handle);
  return t && t->handleOpen ? &t->thread : nullptr;
}

BOOLEAN PsCloseThreadHandle(HANDLE handle) {
  std::lock_guard lock(TheThreads().mutex);
  SystemThread* t = Find(handle);
  if (!t || !t->handleOpen) return FALSE;
  t->handleOpen = false;
  return TRUE;
}

NTSTATUS PsGetThreadExitStatus(PKTHREAD thread) {
  std::lock_guard lock(TheThreads().mutex);
  for (SystemThread& t : TheThreads().records) {
    if (&t.thread == thread) return t.exitStatus;
  }
  return STATUS_INVALID_PARAMETER;
}

void SetRequestorPrivileged(bool privileged) { t_requestorPrivileged = privileged; }

}  // namespace jov

BOOLEAN SeSinglePrivilegeCheck(LUID PrivilegeValue, KPROCESSOR_MODE PreviousMode) {
  if (PreviousMode == KernelMode || t_requestorPrivileged) return TRUE;
  // A client process of the machine's owner holds them too; the system process is no client.
  const bool client = PsGetCurrentProcessId() != reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(jov::kernel::kSystemProcessId));
  return client && jov::kernel::IsMachineOwnerProcess(PsGetCurrentProcess());
}
