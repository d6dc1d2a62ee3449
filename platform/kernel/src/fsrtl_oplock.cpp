// The oplock package: opportunistic locks of one file, granted to the handle that asks while nothing
// stands against them, and broken when another handle's request needs the file.
//
// An exclusive oplock (level I, batch or filter) is granted only to the file's single open handle; a
// level II oplock to any handle while the file has no exclusive oplock and no byte-range locks. The
// granted request stays pending: completing it (Information FILE_OPLOCK_BROKEN_TO_LEVEL_2 or _NONE)
// is the break notice. Level II breaks need no answer. An exclusive break waits for the holder's
// acknowledgement (or the time-out); the requests that caused it wait meanwhile, a thread on an event
// when the file system gave no completion routine, otherwise the IRP is kept pending and handed to
// that routine once the break is over.
//
// What breaks what:
//   create of another handle   level I / batch to level II (to none when it overwrites); a filter
//                              oplock only when the open writes, deletes or does not share reading;
//                              level II only when it overwrites
//   read of another handle     level I / batch to level II
//   write, set information, lock control
//                              an exclusive oplock of another handle to none; every level II to none
//   cleanup of the holder      its oplock ends (the pending request completes broken to none)
//   paging reads and writes    nothing
//
// One mutex guards every oplock. The IRPs the package keeps (granted requests, waiting requests,
// break-notify requests) are listed with their role and file object, so that a cancel routine, which
// has only the IRP, finds them. Completions run after the mutex was released.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/access.h"
#include "base/time.h"
#include "kernel/fsrtl_oplock.h"
#include "kernel/io_cancel.h"
#include "kernel/ke.h"

namespace {

constexpr ULONG kRequestLevel1 = 0x00090000;
constexpr ULONG kRequestLevel2 = 0x00090004;
constexpr ULONG kRequestBatch = 0x00090008;
constexpr ULONG kBreakAcknowledge = 0x0009000C;
constexpr ULONG kAckClosePending = 0x00090010;
constexpr ULONG kBreakNotify = 0x00090014;
constexpr ULONG kAckNo2 = 0x00090050;
constexpr ULONG kRequestFilter = 0x0009005C;

enum class Kind { None, Level1, Batch, Filter };
enum class Role { Exclusive, Level2, Waiter, Notify };

struct OplockState;

// A kept IRP. A waiter is a request held up by a break: handed to `complete` when one was given,
// else the waiting thread's event is set with the result.
struct Entry {
  OplockState* state;  // none once its oplock let it go while its cancel was under way
  Role role;
  PFILE_OBJECT fileObject;
  PVOID context = nullptr;
  POPLOCK_WAIT_COMPLETE_ROUTINE complete = nullptr;
  PKEVENT event = nullptr;
  NTSTATUS* result = nullptr;
};

struct OplockState {
  ULONGLONG id;
  Kind exclusive = Kind::None;
  PFILE_OBJECT owner = nullptr;
  PIRP exclusiveIrp = nullptr;  // the granted request, until the break notice completes it
  std::vector<PIRP> level2;
  bool breaking = false;
  ULONG_PTR breakTo = 0;
  LONGLONG deadline = 0;
  bool timerUsed = false;
  std::vector<PIRP> waiters;
  std::vector<PIRP> notifies;
  KTIMER timer;
  KDPC dpc;
};

struct Done {
  Entry entry;
  PIRP irp;
  NTSTATUS status;
  ULONG_PTR information;
};
using Outcome = std::vector<Done>;

std::mutex g_mutex;
std::unordered_map<PIRP, Entry> g_entries;
std::unordered_map<ULONGLONG, OplockState*> g_states;
ULONGLONG g_nextId = 1;
LONGLONG g_breakTimeout = 35LL * 10'000'000;

void Finish(const Done& done) {
  PIRP irp = done.irp;
  if (done.entry.role != Role::Waiter) {
    irp->IoStatus.Status = done.status;
    irp->IoStatus.Information = done.information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  } else if (done.entry.complete) {
    irp->IoStatus.Status = done.status;
    done.entry.complete(done.entry.context, irp);
  } else {
    *done.entry.result = done.status;
    KeSetEvent(done.entry.event, IO_NO_INCREMENT, FALSE);
  }
}

void FinishAll(const Outcome& outcome) {
  for (const Done& done : outcome) Finish(done);
}

void CancelKept(PDEVICE_OBJECT, PIRP irp);

// Keeps an IRP with its cancel routine (mutex held); false when it was cancelled already.
bool Keep(PIRP irp, const Entry& entry) {
  if (!jov::kernel::ArmCancel(irp, CancelKept)) return false;
  // A thread that waits here returns the request's status itself; every other kept request is pending.
  if (entry.role != Role::Waiter || entry.complete) IoMarkIrpPending(irp);
  g_entries[irp] = entry;
  return true;
}

// Lets a kept IRP go with `status` (mutex held; the caller takes it off the oplock's lists). One whose
// cancel is under way is left to its cancel routine.
void Release(PIRP irp, NTSTATUS status, ULONG_PTR information, Outcome& outcome) {
  auto found = g_entries.find(irp);
  if (found == g_entries.end()) return;
  if (!jov::kernel::DisarmCancel(irp)) {
    found->second.state = nullptr;
    return;
  }
  outcome.push_back(Done{found->second, irp, status, information});
  g_entries.erase(found);
}

void ReleaseAll(std::vector<PIRP>& irps, NTSTATUS status, ULONG_PTR information, Outcome& outcome) {
  for (PIRP irp : irps) Release(irp, status, information, outcome);
  irps.clear();
}

// The break is over: whoever waited for it goes on.
void EndBreak(OplockState& state, Outcome& outcome) {
  if (!state.breaking) return;
  state.breaking = false;
  KeCancelTimer(&state.timer);
  ReleaseAll(state.waiters, STATUS_SUCCESS, 0, outcome);
  ReleaseAll(state.notifies, STATUS_SUCCESS, 0, outcome);
}

// The exclusive oplock ends (its holder closed, acknowledged to none, or did not answer in time).
void DropExclusive(OplockState& state, Outcome& outcome) {
  if (state.exclusiveIrp) Release(state.exclusiveIrp, STATUS_SUCCESS, FILE_OPLOCK_BROKEN_TO_NONE, outcome);
  state.exclusiveIrp = nullptr;
  state.exclusive = Kind::None;
  state.owner = nullptr;
  EndBreak(state, outcome);
}

void BreakLevel2(OplockState& state, Outcome& outcome) {
  ReleaseAll(state.level2, STATUS_SUCCESS, FILE_OPLOCK_BROKEN_TO_NONE, outcome);
}

// Sends the holder of the exclusive oplock its break notice and starts waiting for its answer.
void StartBreak(OplockState& state, ULONG_PTR to, Outcome& outcome) {
  if (state.breaking || state.exclusive == Kind::None) return;
  state.breaking = true;
  state.breakTo = to;
  Release(state.exclusiveIrp, STATUS_SUCCESS, to, outcome);
  state.exclusiveIrp = nullptr;
  state.deadline = jov::Clock::Monotonic() + g_breakTimeout;
  LARGE_INTEGER due;
  due.QuadPart = -g_breakTimeout;
  KeSetTimer(&state.timer, due, &state.dpc);
  state.timerUsed = true;
}

// A break that was not answered in time, checked at passive level.
struct TimeoutJob {
  WORK_QUEUE_ITEM item;
  ULONGLONG id;
};

void BreakTimedOut(PVOID context) {
  auto* job = static_cast<TimeoutJob*>(context);
  Outcome outcome;
  {
    std::lock_guard lock(g_mutex);
    auto found = g_states.find(job->id);
    if (found != g_states.end()) {
      OplockState& state = *found->second;
      if (state.breaking && jov::Clock::Monotonic() >= state.deadline) DropExclusive(state, outcome);
    }
  }
  delete job;
  FinishAll(outcome);
}

void BreakTimerFired(PKDPC, PVOID context, PVOID, PVOID) {
  auto* job = new TimeoutJob{{}, reinterpret_cast<ULONGLONG>(context)};
  ExInitializeWorkItem(&job->item, BreakTimedOut, job);
  ExQueueWorkItem(&job->item, DelayedWorkQueue);
}

void CancelKept(PDEVICE_OBJECT, PIRP irp) {
  Outcome outcome;
  Entry entry{};
  {
    std::lock_guard lock(g_mutex);
    auto found = g_entries.find(irp);
    if (found == g_entries.end()) return;
    entry = found->second;
    g_entries.erase(found);
    if (OplockState* state = entry.state) {
      switch (entry.role) {
        case Role::Exclusive:
          state->exclusiveIrp = nullptr;
          DropExclusive(*state, outcome);
          break;
        case Role::Level2:
          std::erase(state->level2, irp);
          break;
        case Role::Waiter:
          std::erase(state->waiters, irp);
          break;
        case Role::Notify:
          std::erase(state->notifies, irp);
          break;
      }
    }
  }
  Finish(Done{entry, irp, STATUS_CANCELLED, 0});
  FinishAll(outcome);
}

OplockState* StateOf(POPLOCK oplock, bool create) {
  if (!*oplock && create) {
    auto* state = new OplockState{g_nextId++};
    KeInitializeTimer(&state->timer);
    KeInitializeDpc(&state->dpc, BreakTimerFired, reinterpret_cast<PVOID>(state->id));
    g_states[state->id] = state;
    *oplock = state;
  }
  return static_cast<OplockState*>(*oplock);
}

NTSTATUS CompleteNow(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

bool Overwrites(const IO_STACK_LOCATION* stack) {
  const ULONG disposition = stack->Parameters.Create.Options >> 24;
  return disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF;
}

// A create that a filter oplock cannot live with: it writes, deletes or keeps others from reading.
bool BreaksFilter(const IO_STACK_LOCATION* stack) {
  const ACCESS_MASK access =
      stack->Parameters.Create.SecurityContext ? stack->Parameters.Create.SecurityContext->DesiredAccess : 0;
  return Overwrites(stack) || (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE)) ||
         !(stack->Parameters.Create.ShareAccess & FILE_SHARE_READ);
}

// Breaks what the request needs broken (mutex held); true when it must wait for the break.
bool BreakFor(OplockState& state, const IO_STACK_LOCATION* stack, Outcome& outcome) {
  PFILE_OBJECT fileObject = stack->FileObject;
  const bool other = state.exclusive != Kind::None && fileObject != state.owner;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      if (Overwrites(stack)) BreakLevel2(state, outcome);
      if (state.exclusive == Kind::Filter) {
        if (BreaksFilter(stack)) StartBreak(state, FILE_OPLOCK_BROKEN_TO_NONE, outcome);
      } else if (state.exclusive != Kind::None) {
        StartBreak(state, Overwrites(stack) ? FILE_OPLOCK_BROKEN_TO_NONE : FILE_OPLOCK_BROKEN_TO_LEVEL_2, outcome);
      }
      return state.breaking;
    case IRP_MJ_READ:
      if (!other || state.exclusive == Kind::Filter) return false;
      StartBreak(state, FILE_OPLOCK_BROKEN_TO_LEVEL_2, outcome);
      return state.breaking;
    case IRP_MJ_WRITE:
    case IRP_MJ_SET_INFORMATION:
    case IRP_MJ_LOCK_CONTROL:
      BreakLevel2(state, outcome);
      if (!other) return false;
      StartBreak(state, FILE_OPLOCK_BROKEN_TO_NONE, outcome);
      return state.breaking;
    case IRP_MJ_CLEANUP:
      if (state.exclusive != Kind::None && fileObject == state.owner) DropExclusive(state, outcome);
      for (auto it = state.level2.begin(); it != state.level2.end();) {
        if (g_entries.count(*it) && g_entries[*it].fileObject == fileObject) {
          Release(*it, STATUS_SUCCESS, FILE_OPLOCK_BROKEN_TO_NONE, outcome);
          it = state.level2.erase(it);
        } else {
          ++it;
        }
      }
      return false;
    default:
      return false;
  }
}

// An answer from the holder of the exclusive oplock being broken (mutex held).
NTSTATUS Acknowledge(OplockState* state, PIRP irp, ULONG code, Outcome& outcome) {
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (!state || !state->breaking || fileObject != state->owner ||
      (code == kAckClosePending && state->exclusive != Kind::Batch && state->exclusive != Kind::Filter)) {
    return STATUS_INVALID_OPLOCK_PROTOCOL;
  }
  const bool toLevel2 = code == kBreakAcknowledge && state->breakTo == FILE_OPLOCK_BROKEN_TO_LEVEL_2;
  DropExclusive(*state, outcome);
  if (!toLevel2) return STATUS_SUCCESS;
  // The acknowledgement becomes the holder's level II oplock.
  if (!Keep(irp, Entry{state, Role::Level2, fileObject})) return STATUS_CANCELLED;
  state->level2.push_back(irp);
  return STATUS_PENDING;
}

NTSTATUS Request(OplockState* state, PIRP irp, ULONG code, ULONG openCount) {
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
  const bool free = state->exclusive == Kind::None && !state->breaking;
  if (code == kRequestLevel2) {
    if (!free || openCount != 0) return STATUS_OPLOCK_NOT_GRANTED;
    if (!Keep(irp, Entry{state, Role::Level2, fileObject})) return STATUS_CANCELLED;
    state->level2.push_back(irp);
    return STATUS_PENDING;
  }
  if (!free || !state->level2.empty() || openCount != 1) return STATUS_OPLOCK_NOT_GRANTED;
  if (!Keep(irp, Entry{state, Role::Exclusive, fileObject})) return STATUS_CANCELLED;
  state->exclusive = code == kRequestLevel1 ? Kind::Level1 : code == kRequestBatch ? Kind::Batch : Kind::Filter;
  state->owner = fileObject;
  state->exclusiveIrp = irp;
  return STATUS_PENDING;
}

}  // namespace

namespace jov::kernel {

LONGLONG SetOplockBreakTimeout(LONGLONG ticks) {
  std::lock_guard lock(g_mutex);
  LONGLONG previous = g_breakTimeout;
  g_breakTimeout = ticks;
  return previous;
}

}  // namespace jov::kernel

void FsRtlInitializeOplock(POPLOCK Oplock) { *Oplock = nullptr; }

void FsRtlUninitializeOplock(POPLOCK Oplock) {
  Outcome outcome;
  OplockState* state;
  {
    std::lock_guard lock(g_mutex);
    state = StateOf(Oplock, false);
    if (!state) return;
    g_states.erase(state->id);
    *Oplock = nullptr;
    DropExclusive(*state, outcome);
    BreakLevel2(*state, outcome);
    ReleaseAll(state->waiters, STATUS_SUCCESS, 0, outcome);
    ReleaseAll(state->notifies, STATUS_SUCCESS, 0, outcome);
  }
  // The timer's routine may still be running with the timer and its DPC: it finds no oplock by now.
  if (state->timerUsed) {
    KeCancelTimer(&state->timer);
    KeRemoveQueueDpc(&state->dpc);
    KeFlushQueuedDpcs();
  }
  delete state;
  FinishAll(outcome);
}

BOOLEAN FsRtlOplockIsFastIoPossible(POPLOCK Oplock) {
  std::lock_guard lock(g_mutex);
  const OplockState* state = StateOf(Oplock, false);
  return !state || (!state->breaking && state->level2.empty());
}

BOOLEAN FsRtlCurrentBatchOplock(POPLOCK Oplock) {
  std::lock_guard lock(g_mutex);
  const OplockState* state = StateOf(Oplock, false);
  return state && (state->exclusive == Kind::Batch || state->exclusive == Kind::Filter);
}

NTSTATUS FsRtlOplockFsctrl(POPLOCK Oplock, PIRP Irp, ULONG OpenCount) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = stack->Parameters.FileSystemControl.FsControlCode;
  Outcome outcome;
  NTSTATUS status;
  {
    std::lock_guard lock(g_mutex);
    switch (code) {
      case kRequestLevel1:
      case kRequestLevel2:
      case kRequestBatch:
      case kRequestFilter:
        status = Request(StateOf(Oplock, true), Irp, code, OpenCount);
        break;
      case kBreakAcknowledge:
      case kAckClosePending:
      case kAckNo2:
        status = Acknowledge(StateOf(Oplock, false), Irp, code, outcome);
        break;
      case kBreakNotify: {
        OplockState* state = StateOf(Oplock, false);
        status = STATUS_SUCCESS;
        if (state && state->breaking) {
          status = Keep(Irp, Entry{state, Role::Notify, stack->FileObject}) ? STATUS_PENDING : STATUS_CANCELLED;
          if (status == STATUS_PENDING) state->notifies.push_back(Irp);
        }
        break;
      }
      default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }
  }
  FinishAll(outcome);
  if (status != STATUS_PENDING) CompleteNow(Irp, status);
  return status;
}

NTSTATUS FsRtlCheckOplock(POPLOCK Oplock, PIRP Irp, PVOID Context, POPLOCK_WAIT_COMPLETE_ROUTINE CompletionRoutine,
                          POPLOCK_FS_PREPOST_IRP PostIrpRoutine) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Paging I/O moves pages of what was already read or written: it breaks nothing and never waits
  // (the holder's answer may itself need the pages).
  if ((Irp->Flags & IRP_PAGING_IO) && (stack->MajorFunction == IRP_MJ_READ || stack->MajorFunction == IRP_MJ_WRITE)) {
    return STATUS_SUCCESS;
  }
  Outcome outcome;
  NTSTATUS status = STATUS_SUCCESS;
  KEVENT event;
  NTSTATUS result = STATUS_SUCCESS;
  bool waitHere = false;
  {
    std::lock_guard lock(g_mutex);
    OplockState* state = StateOf(Oplock, false);
    if (state && BreakFor(*state, stack, outcome)) {
      if (stack->MajorFunction == IRP_MJ_CREATE && (stack->Parameters.Create.Options & FILE_COMPLETE_IF_OPLOCKED)) {
        status = STATUS_OPLOCK_BREAK_IN_PROGRESS;
      } else if (CompletionRoutine) {
        if (PostIrpRoutine) PostIrpRoutine(Context, Irp);
        status = Keep(Irp, Entry{state, Role::Waiter, stack->FileObject, Context, CompletionRoutine}) ? STATUS_PENDING
                                                                                                     : STATUS_CANCELLED;
        if (status == STATUS_PENDING) state->waiters.push_back(Irp);
      } else {
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        waitHere = Keep(Irp, Entry{state, Role::Waiter, stack->FileObject, nullptr, nullptr, &event, &result});
        if (waitHere) state->waiters.push_back(Irp);
        status = waitHere ? STATUS_SUCCESS : STATUS_CANCELLED;
      }
    }
  }
  FinishAll(outcome);
  if (!waitHere) return status;
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  return result;
}
