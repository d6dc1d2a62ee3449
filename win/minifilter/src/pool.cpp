// The minifilter's pool memory: the system's newer pool routines when the running system has them,
// else the classic allocation by pool type.
#include "jovmf.h"

namespace jov::jovmf {
namespace {

using AllocatePool2 = PVOID (*)(POOL_FLAGS, SIZE_T, ULONG);
using FreePool2 = void (*)(PVOID, ULONG, PVOID, ULONG);

// Looked up at the entry, before any allocation; null when the system lacks the routine.
AllocatePool2 g_allocatePool2 = nullptr;
FreePool2 g_freePool2 = nullptr;

template <typename F>
F SystemRoutine(PCWSTR name) {
  UNICODE_STRING routine;
  RtlInitUnicodeString(&routine, name);
  return reinterpret_cast<F>(MmGetSystemRoutineAddress(&routine));
}

}  // namespace

void DrulmfResolvePoolRoutines() {
  g_allocatePool2 = SystemRoutine<AllocatePool2>(u"ExAllocatePool2");
  g_freePool2 = SystemRoutine<FreePool2>(u"ExFreePool2");
}

PVOID MyAllocatePool(ULONG64 poolFlags, SIZE_T size, ULONG tag) {
  if (g_allocatePool2) return g_allocatePool2(poolFlags, size, tag);
  if (poolFlags == POOL_FLAG_PAGED) return ExAllocatePoolWithTag(PagedPool, size, tag);
  if (poolFlags != POOL_FLAG_NON_PAGED) LOG(2, 'I', nullptr, u"Unknown PoolFlags =%u", static_cast<ULONG>(poolFlags));
  return ExAllocatePoolWithTag(NonPagedPool, size, tag);
}

PVOID MyAllocatePoolEx(POOL_TYPE poolType, SIZE_T size, ULONG tag) {
  if (!g_allocatePool2) return ExAllocatePoolWithTag(poolType, size, tag);
  const ULONG type = static_cast<ULONG>(poolType);
  const bool raise = (type & POOL_RAISE_IF_ALLOCATION_FAILURE) != 0;
  POOL_FLAGS flags = 0;
  switch (type & ~POOL_RAISE_IF_ALLOCATION_FAILURE) {
    case NonPagedPool:
      flags = POOL_FLAG_NON_PAGED;
      break;
    case PagedPool:
      flags = POOL_FLAG_PAGED;
      break;
    default:
      // No pool kind: the newer routine refuses the allocation.
      LOG(2, 'I', nullptr, u"Unknown PoolType =%u", type);
      break;
  }
  if (raise) flags |= POOL_FLAG_RAISE_ON_FAILURE;
  return g_allocatePool2(flags, size, tag);
}

void MyFreePoolWithTag(PVOID memory, ULONG tag) {
  if (g_freePool2) {
    g_freePool2(memory, tag, nullptr, 0);
  } else {
    ExFreePoolWithTag(memory, tag);
  }
}

}  // namespace jov::jovmf
