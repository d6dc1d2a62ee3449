// Fast mutexes: a synchronization event that starts signalled, plus the owner's IRQL change.

#include "kernel/ex.h"

namespace {

LARGE_INTEGER kNoWait{};

void TakeOwnership(PFAST_MUTEX m) {
  m->Count = 0;
  m->Owner = KeGetCurrentThread();
}

void Acquire(PFAST_MUTEX m) {
  if (KeWaitForSingleObject(&m->Event, Executive, KernelMode, FALSE, &kNoWait) != STATUS_SUCCESS) {
    __atomic_add_fetch(&m->Contention, 1, __ATOMIC_RELAXED);
    KeWaitForSingleObject(&m->Event, Executive, KernelMode, FALSE, nullptr);
  }
  TakeOwnership(m);
}

void Release(PFAST_MUTEX m) {
  m->Owner = nullptr;
  m->Count = 1;
  KeSetEvent(&m->Event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

void ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
  FastMutex->Count = 1;
  FastMutex->Owner = nullptr;
  FastMutex->Contention = 0;
  FastMutex->OldIrql = PASSIVE_LEVEL;
  KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, TRUE);
}

void ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  Acquire(FastMutex);
  FastMutex->OldIrql = old;
}

void ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
  KIRQL old = static_cast<KIRQL>(FastMutex->OldIrql);
  Release(FastMutex);
  KeLowerIrql(old);
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  if (KeWaitForSingleObject(&FastMutex->Event, Executive, KernelMode, FALSE, &kNoWait) != STATUS_SUCCESS) {
    KeLowerIrql(old);
    return FALSE;
  }
  TakeOwnership(FastMutex);
  FastMutex->OldIrql = old;
  return TRUE;
}

void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex) { Acquire(FastMutex); }
void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex) { Release(FastMutex); }
