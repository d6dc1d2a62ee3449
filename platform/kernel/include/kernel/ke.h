// The kernel core: IRQL, spin locks, dispatcher objects (events, mutexes, timers, threads) and
// waits, DPCs, critical regions, interlocked operations and time.
//
// Dispatcher objects are plain records: they need no destruction and may live in pool memory.
// Every wait and state change goes through one dispatcher lock; a waiter sleeps on its own
// condition variable and is woken by the objects it waits on. Time-outs: a negative value is
// relative (100 ns units, measured on jov::Clock::Monotonic), a positive one is an absolute system
// time (jov::Clock::SystemTime), zero tests the objects without waiting. A test that moves a manual
// clock calls jov::KernelClockChanged() so that waits and timers look at the clock again.
//
// IRQL is per thread: spin locks raise it to DISPATCH_LEVEL, fast mutexes to APC_LEVEL, DPC routines
// run at DISPATCH_LEVEL. Kernel APCs do not exist here; the critical-region count is kept so that
// code can check that every region it entered was left.
#pragma once

#include "base/status.h"
#include "base/types.h"
#include "kernel/rtl.h"
#include "kernel/seh.h"

// ---- IRQL and processor mode ------------------------------------------------------------------------

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL LOW_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

KIRQL KeGetCurrentIrql();
// Raising to a lower level or lowering to a higher one stops the system (stop codes 0x09 and 0x0A).
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();

using KPROCESSOR_MODE = CHAR;
constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

enum KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended, UserRequest, WrExecutive };

// ---- Spin locks ---------------------------------------------------------------------------------

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// ---- Critical regions -----------------------------------------------------------------------------

void KeEnterCriticalRegion();
void KeLeaveCriticalRegion();
// TRUE inside a critical region (or a held kernel mutex) or at APC_LEVEL and above.
BOOLEAN KeAreApcsDisabled();
// TRUE at APC_LEVEL and above.
BOOLEAN KeAreAllApcsDisabled();

// ---- Dispatcher objects -----------------------------------------------------------------------------

// Object types kept in DISPATCHER_HEADER::Type.
constexpr UCHAR NotificationEventObject = 0;
constexpr UCHAR SynchronizationEventObject = 1;
constexpr UCHAR MutexObject = 2;
constexpr UCHAR TimerNotificationObject = 8;
constexpr UCHAR ThreadObject = 6;

struct KOBJECT_OPERATIONS;

struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Reserved[3];
  LONG SignalState;
  LIST_ENTRY WaitListHead;  // wait blocks of the threads waiting on the object
  // Set for an object whose state lives outside this process (a named event of the machine's
  // namespace): the event and wait routines call these instead of using SignalState.
  const KOBJECT_OPERATIONS* Operations;
};

struct KOBJECT_OPERATIONS {
  LONG (*Set)(DISPATCHER_HEADER* object);    // returns the previous state
  LONG (*Reset)(DISPATCHER_HEADER* object);  // returns the previous state
  LONG (*Read)(DISPATCHER_HEADER* object);
  // Waits for the object alone; Timeout as for KeWaitForSingleObject.
  NTSTATUS (*Wait)(DISPATCHER_HEADER* object, const LARGE_INTEGER* Timeout);
};

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;

// A wait block; the runtime uses its own, so a caller's array is accepted and not used.
struct KWAIT_BLOCK {
  LIST_ENTRY WaitListEntry;
  void* Waiter;
  DISPATCHER_HEADER* Object;
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;

constexpr ULONG THREAD_WAIT_OBJECTS = 3;

enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

// ---- Events -----------------------------------------------------------------------------------------

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

using KPRIORITY = LONG;
constexpr KPRIORITY IO_NO_INCREMENT = 0;
constexpr KPRIORITY EVENT_INCREMENT = 1;
constexpr KPRIORITY IO_DISK_INCREMENT = 1;

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state. A synchronization event releases one waiter and stays clear when
// one was waiting; a notification event releases every waiter and stays set.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
void KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

// ---- Kernel mutexes -----------------------------------------------------------------------------------
// Recursive for the owner. Owning one disables kernel APCs (as a critical region does).
// A release by a thread that does not own it raises STATUS_MUTANT_NOT_OWNED.

struct KMUTEX {
  DISPATCHER_HEADER Header;  // SignalState 1 free, 1 - n owned n times
  PKTHREAD OwnerThread;
  BOOLEAN Abandoned;
  UCHAR ApcDisable;
};
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;
using KMUTANT = KMUTEX;

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

// ---- Waits ------------------------------------------------------------------------------------------
// Object: a KEVENT, KMUTEX, KTIMER or KTHREAD (the dispatcher header is its first field).
// Results: STATUS_SUCCESS (STATUS_WAIT_0 + index for WaitAny), STATUS_TIMEOUT.
// A wait with a non-zero time-out at DISPATCH_LEVEL stops the system (IRQL_NOT_LESS_OR_EQUAL).

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// STATUS_INVALID_PARAMETER for more than MAXIMUM_WAIT_OBJECTS objects or an object with operations.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
inline NTSTATUS KeWaitForMutexObject(PRKMUTEX Mutex, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                     BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
  return KeWaitForSingleObject(Mutex, WaitReason, WaitMode, Alertable, Timeout);
}
// Sleeps for the interval (relative negative or absolute positive); STATUS_SUCCESS.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

// ---- DPCs ------------------------------------------------------------------------------------------
// Queued DPCs run one after the other on the runtime's DPC thread, at DISPATCH_LEVEL.

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);

struct KDPC {
  UCHAR Type;
  BOOLEAN Inserted;  // queued and not yet started
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
};

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// FALSE when the DPC is already queued.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// TRUE when the DPC was queued and is now removed (it will not run).
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Returns once every DPC queued before the call has finished running.
void KeFlushQueuedDpcs();

// ---- Timers -----------------------------------------------------------------------------------------
// One-shot notification timers. On expiry the timer is signalled and its DPC (if any) is queued.

struct KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;   // monotonic or system time, see Absolute
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  LONG Period;
  BOOLEAN Inserted;         // in the runtime's timer list
  BOOLEAN Absolute;         // DueTime is a system time
};
using PKTIMER = KTIMER*;
using PRKTIMER = KTIMER*;

void KeInitializeTimer(PKTIMER Timer);
// Clears the timer and (re)starts it. TRUE when it was already running (it is restarted).
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
// TRUE when the timer was running and is now stopped (its DPC was not queued by it).
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// ---- Threads ----------------------------------------------------------------------------------------
// Every thread that enters the runtime has a KTHREAD: system threads get one at creation (it is
// signalled when the thread ends), any other thread gets one on first use, for its lifetime.

struct DEVICE_OBJECT;
struct KTHREAD {
  DISPATCHER_HEADER Header;
  DEVICE_OBJECT* DeviceToVerify;  // the I/O manager's per-thread record (IoSetDeviceToVerify)
};
using ETHREAD = KTHREAD;
using PETHREAD = KTHREAD*;

PKTHREAD KeGetCurrentThread();

// ---- Time ------------------------------------------------------------------------------------------
// All readings come from jov::Clock.

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime);
// Monotonic time in 100 ns units.
ULONGLONG KeQueryInterruptTime();
// Length of a clock tick in 100 ns units (156,250: 15.625 ms).
ULONG KeQueryTimeIncrement();
// Monotonic time in ticks.
void KeQueryTickCount(PLARGE_INTEGER TickCount);
// Monotonic time in counts of 100 ns; the frequency is 10,000,000.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);

// A buffer read by DMA needs no flush here.
inline void KeFlushIoBuffers(PVOID Mdl, BOOLEAN ReadOperation, BOOLEAN DmaOperation) {}

namespace jov {
// Timed waits and timers look at jov::Clock again (after a test moved a manual clock).
void KernelClockChanged();
}  // namespace jov

// ---- Interlocked operations -----------------------------------------------------------------------
// Sequentially consistent; results as on the platform (the new value for Increment/Decrement, the old
// value for Exchange, CompareExchange, ExchangeAdd, And, Or).

inline LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAdd(LONG volatile* Addend, LONG Value) { return __atomic_add_fetch(Addend, Value, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedIncrement64(LONG64 volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedDecrement64(LONG64 volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedExchange64(LONG64 volatile* Target, LONG64 Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* Addend, LONG64 Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedAdd64(LONG64 volatile* Addend, LONG64 Value) {
  return __atomic_add_fetch(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* Destination, LONG64 Exchange, LONG64 Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
