// The dispatcher: IRQL, critical regions, spin locks, events, mutexes, waits, timers and DPCs.
//
// One lock (the dispatcher lock) guards every dispatcher object, the timer list and the DPC queue.
// A waiting thread links a wait block into each object it waits on and sleeps on its own condition
// variable; whoever changes an object's state wakes the threads of its wait blocks, which then test
// their objects again. An event set or a mutex released wakes its waiters after letting the lock go,
// so that a woken thread does not at once sleep again on the lock its waker still holds; a waiter
// leaves its wait only when no such wake of it is still on its way (its thread may end afterwards).
// Timers expire on the runtime's timer thread, which queues their DPCs onto the DPC thread; both
// start on first use and are never stopped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/time.h"
#include "ke_internal.h"
#include "kernel/ke.h"

namespace {

constexpr ULONG kIrqlNotGreaterOrEqual = 0x09;
constexpr ULONG kSystemThreadExceptionNotHandled = 0x7E;
constexpr ULONG kTimeIncrement = 156250;  // 15.625 ms in 100 ns units

struct ThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  LONG apcDisable = 0;
  std::condition_variable wake;
  std::atomic<int> wakesOnTheirWay{0};  // wakers that found this thread waiting and have not woken it yet
  KTHREAD own{};           // the KTHREAD of a thread the runtime did not create
  PKTHREAD thread = nullptr;
};

thread_local ThreadState t_state;

struct Dispatcher {
  std::mutex lock;
  std::vector<ThreadState*> timedWaiters;
  LIST_ENTRY timers;
  std::condition_variable timerWake;
  bool timerThreadStarted = false;
  LIST_ENTRY dpcs;
  std::condition_variable dpcWake;
  std::condition_variable dpcIdle;
  bool dpcThreadStarted = false;
  bool dpcRunning = false;
  std::thread::id dpcThread;

  Dispatcher() {
    InitializeListHead(&timers);
    InitializeListHead(&dpcs);
  }
};

// Never destroyed: runtime threads may still use it while the process exits.
Dispatcher& D() {
  static Dispatcher* d = new Dispatcher;
  return *d;
}

using Lock = std::unique_lock<std::mutex>;

ThreadState& Me() {
  if (!t_state.thread) {
    jov::detail::InitializeDispatcherHeader(&t_state.own.Header, ThreadObject, 0);
    t_state.thread = &t_state.own;
  }
  return t_state;
}

ThreadState* WaiterOf(PLIST_ENTRY e) {
  return static_cast<ThreadState*>(CONTAINING_RECORD(e, KWAIT_BLOCK, WaitListEntry)->Waiter);
}

void WakeWaitersLocked(DISPATCHER_HEADER* header) {
  for (PLIST_ENTRY e = header->WaitListHead.Flink; e != &header->WaitListHead; e = e->Flink) {
    WaiterOf(e)->wake.notify_one();
  }
}

// The waiters of an object, taken under the dispatcher lock and woken once it is released.
class Wakes {
 public:
  Wakes() = default;
  Wakes(const Wakes&) = delete;
  Wakes& operator=(const Wakes&) = delete;
  ~Wakes() {
    for (size_t i = 0; i < count_; ++i) Wake(few_[i]);
    for (ThreadState* waiter : more_) Wake(waiter);
  }
  void TakeLocked(DISPATCHER_HEADER* header) {
    for (PLIST_ENTRY e = header->WaitListHead.Flink; e != &header->WaitListHead; e = e->Flink) {
      ThreadState* waiter = WaiterOf(e);
      waiter->wakesOnTheirWay.fetch_add(1, std::memory_order_relaxed);
      if (count_ < std::size(few_)) {
        few_[count_++] = waiter;
      } else {
        more_.push_back(waiter);
      }
    }
  }

 private:
  static void Wake(ThreadState* waiter) {
    waiter->wake.notify_one();
    waiter->wakesOnTheirWay.fetch_sub(1, std::memory_order_release);
  }
  ThreadState* few_[4];
  size_t count_ = 0;
  std::vector<ThreadState*> more_;
};

// ---- Time-outs ----

struct Deadline {
  bool infinite = true;
  bool absolute = false;  // system time, else monotonic
  int64_t due = 0;

  static Deadline From(const LARGE_INTEGER* timeout) {
    Deadline d;
    if (!timeout) return d;
    d.infinite = false;
    d.absolute = timeout->QuadPart > 0;
    d.due = d.absolute ? timeout->QuadPart : jov::Clock::Monotonic() - timeout->QuadPart;
    return d;
  }
  // 100 ns units left; <= 0 when the time has come.
  int64_t Remaining() const {
    return due - (absolute ? jov::Clock::SystemTime() : jov::Clock::Monotonic());
  }
};

std::chrono::nanoseconds ToDuration(int64_t ticks) {
  // Bounded so that the steady clock arithmetic cannot overflow.
  constexpr int64_t kMax = int64_t{1} << 50;
  return std::chrono::nanoseconds(std::min(ticks, kMax) * 100);
}

// ---- Object states ----

bool IsSignalled(DISPATCHER_HEADER* h, PKTHREAD me) {
  if (h->Type == MutexObject) {
    auto* m = reinterpret_cast<KMUTEX*>(h);
    return h->SignalState > 0 || m->OwnerThread == me;
  }
  return h->SignalState > 0;
}

// Takes what a satisfied wait takes. Returns true when a mutex was acquired for the first time.
bool Satisfy(DISPATCHER_HEADER* h, PKTHREAD me) {
  switch (h->Type) {
    case SynchronizationEventObject:
      h->SignalState = 0;
      return false;
    case MutexObject: {
      auto* m = reinterpret_cast<KMUTEX*>(h);
      bool first = m->OwnerThread != me;
      m->OwnerThread = me;
      h->SignalState = first ? 0 : h->SignalState - 1;
      return first;
    }
    default:
      return false;
  }
}

// Waits under the dispatcher lock until the objects satisfy the wait type or the deadline passes.
NTSTATUS WaitLocked(Lock& lock, ULONG count, DISPATCHER_HEADER** objects, WAIT_TYPE type, const Deadline& deadline,
                    ULONG* mutexesAcquired) {
  ThreadState& me = Me();
  std::vector<KWAIT_BLOCK> blocks;  // made only when the wait blocks
  bool linked = false;
  NTSTATUS result = STATUS_TIMEOUT;
  for (;;) {
    if (type == WaitAny) {
      for (ULONG i = 0; i < count && result == STATUS_TIMEOUT; ++i) {
        if (IsSignalled(objects[i], me.thread)) {
          *mutexesAcquired += Satisfy(objects[i], me.thread);
          result = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
        }
      }
    } else {
      bool all = count > 0;
      for (ULONG i = 0; i < count && all; ++i) all = IsSignalled(objects[i], me.thread);
      if (all) {
        for (ULONG i = 0; i < count; ++i) *mutexesAcquired += Satisfy(objects[i], me.thread);
        result = STATUS_SUCCESS;
      }
    }
    if (result != STATUS_TIMEOUT) break;
    int64_t remaining = deadline.infinite ? 1 : deadline.Remaining();
    if (remaining <= 0) break;
    if (!linked) {
      blocks.resize(count);
      for (ULONG i = 0; i < count; ++i) {
        blocks[i].Waiter = &me;
        blocks[i].Object = objects[i];
        InsertTailList(&objects[i]->WaitListHead, &blocks[i].WaitListEntry);
      }
      if (!deadline.infinite) D().timedWaiters.push_back(&me);
      linked = true;
    }
    if (deadline.infinite) {
      me.wake.wait(lock);
    } else {
      me.wake.wait_for(lock, ToDuration(remaining));
    }
  }
  if (linked) {
    for (ULONG i = 0; i < count; ++i) RemoveEntryList(&blocks[i].WaitListEntry);
    auto& waiters = D().timedWaiters;
    std::erase(waiters, &me);
  }
  return result;
}

void CheckWaitIrql(const LARGE_INTEGER* timeout) {
  bool mayBlock = !timeout || timeout->QuadPart != 0;
  if (mayBlock && t_state.irql >= DISPATCH_LEVEL) {
    KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, t_state.irql, 0, 0, 0);
  }
}

NTSTATUS Wait(ULONG count, DISPATCHER_HEADER** objects, WAIT_TYPE type, const LARGE_INTEGER* timeout) {
  CheckWaitIrql(timeout);
  Deadline deadline = Deadline::From(timeout);
  ULONG mutexesAcquired = 0;
  NTSTATUS status;
  ThreadState& me = Me();
  {
    Lock lock(D().lock);
    status = WaitLocked(lock, count, objects, type, deadline, &mutexesAcquired);
  }
  // A waker that found this thread linked may still be about to notify it.
  while (me.wakesOnTheirWay.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  // Owning a kernel mutex disables kernel APCs, as a critical region does.
  Me().apcDisable += static_cast<LONG>(mutexesAcquired);
  return status;
}

// ---- Timers and DPCs ----

bool InsertDpcLocked(PKDPC dpc, PVOID argument1, PVOID argument2) {
  if (dpc->Inserted) return false;
  dpc->SystemArgument1 = argument1;
  dpc->SystemArgument2 = argument2;
  dpc->Inserted = TRUE;
  InsertTailList(&D().dpcs, &dpc->DpcListEntry);
  if (!D().dpcThreadStarted) {
    D().dpcThreadStarted = true;
    jov::detail::StartRuntimeThread([] {
      Dispatcher& d = D();
      Lock lock(d.lock);
      d.dpcThread = std::this_thread::get_id();
      for (;;) {
        d.dpcWake.wait(lock, [&] { return !IsListEmpty(&d.dpcs); });
        PKDPC next = CONTAINING_RECORD(RemoveHeadList(&d.dpcs), KDPC, DpcListEntry);
        next->Inserted = FALSE;
        KDPC copy = *next;  // the DPC may be freed or queued again by its own routine
        d.dpcRunning = true;
        lock.unlock();
        t_state.irql = DISPATCH_LEVEL;
        jov::detail::RunGuarded([&] {
          copy.DeferredRoutine(next, copy.DeferredContext, copy.SystemArgument1, copy.SystemArgument2);
        });
        if (t_state.irql != DISPATCH_LEVEL) KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, t_state.irql, 0, 0, 0);
        t_state.irql = PASSIVE_LEVEL;
        lock.lock();
        d.dpcRunning = false;
        if (IsListEmpty(&d.dpcs)) d.dpcIdle.notify_all();
      }
    });
  }
  D().dpcWake.notify_one();
  return true;
}

int64_t TimerRemaining(const KTIMER* timer) {
  return static_cast<int64_t>(timer->DueTime.QuadPart) -
         (timer->Absolute ? jov::Clock::SystemTime() : jov::Clock::Monotonic());
}

void TimerThread() {
  Dispatcher& d = D();
  Lock lock(d.lock);
  for (;;) {
    int64_t next = -1;  // 100 ns until the next due timer, -1 none
    for (PLIST_ENTRY e = d.timers.Flink; e != &d.timers;) {
      auto* timer = CONTAINING_RECORD(e, KTIMER, TimerListEntry);
      e = e->Flink;
      int64_t remaining = TimerRemaining(timer);
      if (remaining > 0) {
        if (next < 0 || remaining < next) next = remaining;
        continue;
      }
      RemoveEntryList(&timer->TimerListEntry);
      timer->Inserted = FALSE;
      timer->Header.SignalState = 1;
      WakeWaitersLocked(&timer->Header);
      if (timer->Dpc) {
        LARGE_INTEGER now;
        now.QuadPart = jov::Clock::Monotonic();
        InsertDpcLocked(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(now.u.LowPart)),
                        reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(now.u.HighPart))));
      }
    }
    if (next < 0) {
      d.timerWake.wait(lock);
    } else {
      d.timerWake.wait_for(lock, ToDuration(next));
    }
  }
}

}  // namespace

// ---- Internal links ----

namespace jov::detail {

void InitializeDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type, LONG signalState) {
  header->Type = type;
  header->Reserved[0] = header->Reserved[1] = header->Reserved[2] = 0;
  header->SignalState = signalState;
  header->Operations = nullptr;
  InitializeListHead(&header->WaitListHead);
}

void SignalObject(DISPATCHER_HEADER* header) {
  Wakes wakes;
  Lock lock(D().lock);
  header->SignalState = 1;
  wakes.TakeLocked(header);
}

void SetCurrentThread(PKTHREAD thread) { t_state.thread = thread; }

void MarkSystemThread(PKTHREAD thread) { thread->Header.Reserved[0] = 1; }
bool IsSystemThread(PKTHREAD thread) { return thread->Header.Reserved[0] == 1; }

void StartRuntimeThread(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    MarkSystemThread(KeGetCurrentThread());
    RunGuarded(body);
  }).detach();
}

void RunGuarded(const std::function<void()>& routine) {
  try {
    routine();
  } catch (const NtException& e) {
    KeBugCheckEx(kSystemThreadExceptionNotHandled, static_cast<ULONG>(e.Code()), 0, 0, 0);
  }
}

}  // namespace jov::detail

// ---- IRQL ----

KIRQL KeGetCurrentIrql() { return t_state.irql; }

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  if (NewIrql < t_state.irql) KeBugCheckEx(kIrqlNotGreaterOrEqual, t_state.irql, NewIrql, 0, 0);
  *OldIrql = t_state.irql;
  t_state.irql = NewIrql;
}

void KeLowerIrql(KIRQL NewIrql) {
  if (NewIrql > t_state.irql) KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, t_state.irql, NewIrql, 0, 0);
  t_state.irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

// ---- Spin locks ----

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  std::atomic_ref<KSPIN_LOCK> lock(*SpinLock);
  while (lock.exchange(1, std::memory_order_acquire) != 0) lock.wait(1, std::memory_order_relaxed);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  std::atomic_ref<KSPIN_LOCK> lock(*SpinLock);
  lock.store(0, std::memory_order_release);
  lock.notify_one();
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
  KeAcquireSpinLockAtDpcLevel(SpinLock);
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  KeReleaseSpinLockFromDpcLevel(SpinLock);
  KeLowerIrql(NewIrql);
}

// ---- Critical regions ----

void KeEnterCriticalRegion() { ++Me().apcDisable; }

void KeLeaveCriticalRegion() {
  if (Me().apcDisable <= 0) KeBugCheckEx(APC_INDEX_MISMATCH, 0, 0, 0, 0);
  --t_state.apcDisable;
}

BOOLEAN KeAreApcsDisabled() { return t_state.apcDisable > 0 || t_state.irql >= APC_LEVEL; }
BOOLEAN KeAreAllApcsDisabled() { return t_state.irql >= APC_LEVEL; }

// ---- Events ----

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  jov::detail::InitializeDispatcherHeader(
      &Event->Header, Type == NotificationEvent ? NotificationEventObject : SynchronizationEventObject, State ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
  if (Event->Header.Operations) return Event->Header.Operations->Set(&Event->Header);
  Wakes wakes;
  Lock lock(D().lock);
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 1;
  wakes.TakeLocked(&Event->Header);
  return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
  if (Event->Header.Operations) return Event->Header.Operations->Reset(&Event->Header);
  Lock lock(D().lock);
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PRKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event) {
  if (Event->Header.Operations) return Event->Header.Operations->Read(&Event->Header);
  Lock lock(D().lock);
  return Event->Header.SignalState;
}

// ---- Mutexes ----

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
  jov::detail::InitializeDispatcherHeader(&Mutex->Header, MutexObject, 1);
  Mutex->OwnerThread = nullptr;
  Mutex->Abandoned = FALSE;
  Mutex->ApcDisable = 1;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
  LONG previous;
  {
    Wakes wakes;
    Lock lock(D().lock);
    if (Mutex->OwnerThread != Me().thread) {
      lock.unlock();
      ExRaiseStatus(STATUS_MUTANT_NOT_OWNED);
    }
    previous = Mutex->Header.SignalState;
    if (++Mutex->Header.SignalState < 1) return previous;
    Mutex->OwnerThread = nullptr;
    wakes.TakeLocked(&Mutex->Header);
  }
  KeLeaveCriticalRegion();
  return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
  Lock lock(D().lock);
  return Mutex->Header.SignalState;
}

// ---- Waits ----

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
  auto* header = static_cast<DISPATCHER_HEADER*>(Object);
  if (header->Operations) {
    CheckWaitIrql(Timeout);
    return header->Operations->Wait(header, Timeout);
  }
  return Wait(1, &header, WaitAny, Timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
  if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS) return STATUS_INVALID_PARAMETER;
  std::vector<DISPATCHER_HEADER*> headers(Count);
  for (ULONG i = 0; i < Count; ++i) {
    headers[i] = static_cast<DISPATCHER_HEADER*>(Object[i]);
    if (headers[i]->Operations) return STATUS_INVALID_PARAMETER;
  }
  return Wait(Count, headers.data(), WaitType, Timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
  Wait(0, nullptr, WaitAny, Interval);
  return STATUS_SUCCESS;
}

// ---- DPCs ----

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  *Dpc = KDPC{};
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  Lock lock(D().lock);
  return InsertDpcLocked(Dpc, SystemArgument1, SystemArgument2);
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
  Lock lock(D().lock);
  if (!Dpc->Inserted) return FALSE;
  RemoveEntryList(&Dpc->DpcListEntry);
  Dpc->Inserted = FALSE;
  return TRUE;
}

void KeFlushQueuedDpcs() {
  Dispatcher& d = D();
  Lock lock(d.lock);
  if (d.dpcThread == std::this_thread::get_id()) return;
  d.dpcIdle.wait(lock, [&] { return IsListEmpty(&d.dpcs) && !d.dpcRunning; });
}

// ---- Timers ----

void KeInitializeTimer(PKTIMER Timer) {
  jov::detail::InitializeDispatcherHeader(&Timer->Header, TimerNotificationObject, 0);
  Timer->DueTime.QuadPart = 0;
  InitializeListHead(&Timer->TimerListEntry);
  Timer->Dpc = nullptr;
  Timer->Period = 0;
  Timer->Inserted = FALSE;
  Timer->Absolute = FALSE;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
  Dispatcher& d = D();
  Lock lock(d.lock);
  BOOLEAN wasInserted = Timer->Inserted;
  if (wasInserted) RemoveEntryList(&Timer->TimerListEntry);
  Timer->Header.SignalState = 0;
  Timer->Dpc = Dpc;
  Timer->Absolute = DueTime.QuadPart > 0;
  Timer->DueTime.QuadPart = static_cast<ULONGLONG>(Timer->Absolute ? DueTime.QuadPart
                                                                   : jov::Clock::Monotonic() - DueTime.QuadPart);
  InsertTailList(&d.timers, &Timer->TimerListEntry);
  Timer->Inserted = TRUE;
  if (!d.timerThreadStarted) {
    d.timerThreadStarted = true;
    jov::detail::StartRuntimeThread(TimerThread);
  }
  d.timerWake.notify_one();
  return wasInserted;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
  Lock lock(D().lock);
  if (!Timer->Inserted) return FALSE;
  RemoveEntryList(&Timer->TimerListEntry);
  Timer->Inserted = FALSE;
  return TRUE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  Lock lock(D().lock);
  return Timer->Header.SignalState > 0;
}

// ---- Threads and time ----

PKTHREAD KeGetCurrentThread() { return Me().thread; }

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) { CurrentTime->QuadPart = jov::Clock::SystemTime(); }
void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime) { CurrentTime->QuadPart = jov::Clock::SystemTime(); }
ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(jov::Clock::Monotonic()); }
ULONG KeQueryTimeIncrement() { return kTimeIncrement; }
void KeQueryTickCount(PLARGE_INTEGER TickCount) { TickCount->QuadPart = jov::Clock::Monotonic() / kTimeIncrement; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
  if (PerformanceFrequency) PerformanceFrequency->QuadPart = jov::kTicksPerSecond;
  LARGE_INTEGER now;
  now.QuadPart = jov::Clock::Monotonic();
  return now;
}

namespace jov {

void KernelClockChanged() {
  Dispatcher& d = D();
  Lock lock(d.lock);
  for (ThreadState* waiter : d.timedWaiters) waiter->wake.notify_one();
  d.timerWake.notify_one();
}

}  // namespace jov
