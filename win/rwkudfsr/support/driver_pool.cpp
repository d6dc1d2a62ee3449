#include "support/driver_pool.h"

#include "support/error_log.h"

namespace {

using AllocatePool2 = PVOID (*)(POOL_FLAGS, SIZE_T, ULONG);
using FreePool2 = void (*)(PVOID, ULONG, PVOID, ULONG);

template <typename F>
F SystemRoutine(PCWSTR name) {
  UNICODE_STRING routine;
  RtlInitUnicodeString(&routine, name);
  return reinterpret_cast<F>(MmGetSystemRoutineAddress(&routine));
}

POOL_TYPE PoolTypeOfFlags(ULONG64 flags) {
  switch (flags) {
    case YMFS_POOL_PAGED:
      return PagedPool;
    case YMFS_POOL_PAGED_CACHE_ALIGNED:
      return PagedPoolCacheAligned;
    case YMFS_POOL_NONPAGED_CACHE_ALIGNED:
      return NonPagedPoolCacheAligned;
    default:
      return NonPagedPoolNx;
  }
}

// Resolved once by YmfsResolvePoolRoutines at driver entry, before any allocation; null when the
// system lacks the routine (and before the entry ran).
AllocatePool2 g_allocatePool2 = nullptr;
FreePool2 g_freePool2 = nullptr;

}  // namespace

void YmfsResolvePoolRoutines() {
  g_allocatePool2 = SystemRoutine<AllocatePool2>(u"ExAllocatePool2");
  g_freePool2 = SystemRoutine<FreePool2>(u"ExFreePool2");
}

PVOID MyAllocatePool(ULONG64 poolFlags, SIZE_T size, ULONG tag) {
  if (poolFlags != YMFS_POOL_NONPAGED && poolFlags != YMFS_POOL_NONPAGED_CACHE_ALIGNED && poolFlags != YMFS_POOL_PAGED &&
      poolFlags != YMFS_POOL_PAGED_CACHE_ALIGNED) {
    YmfsLog(1, 'I', nullptr, u"Unknown PoolFlags =%u", static_cast<ULONG>(poolFlags));
    poolFlags = YMFS_POOL_NONPAGED;
  }
  if (g_allocatePool2) return g_allocatePool2(poolFlags, size, tag);
  return ExAllocatePoolWithTag(PoolTypeOfFlags(poolFlags), size, tag);
}

void MyFreePoolWithTag(PVOID memory, ULONG tag) {
  if (g_freePool2) {
    g_freePool2(memory, tag, nullptr, 0);
  } else {
    ExFreePoolWithTag(memory, tag);
  }
}

void MyFreePool(PVOID memory) { MyFreePoolWithTag(memory, 0); }

PVOID YmfsRtlAllocatePoolWithTag(ULONG64 poolFlags, SIZE_T size, ULONG tag) {
  PVOID memory = size ? MyAllocatePool(poolFlags, size, tag) : nullptr;
  if (!memory) {
    YmfsLog(1, 'E', nullptr, u"Pool Allocation error (%08llX, %d, %c%c%c%c)", poolFlags, static_cast<int>(size),
            static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(tag >> 16),
            static_cast<char>(tag >> 24));
    if (YmfsData.LogLevel & YMFS_CRASH_ON_CRITICAL_ERROR) {
      YmfsLog(1, 'E', nullptr, u"YmfsRtlAllocatePoolWithTag::YMFS_CRASH_ON_CRITICAL_ERROR");
    }
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  return memory;
}

BOOLEAN RwkfsrUnicodeAlloccateAndCopy(PUNICODE_STRING Destination, PCUNICODE_STRING Source, ULONG Tag) {
  if (Source->Buffer && Source->Length) {
    const SIZE_T size = static_cast<SIZE_T>(Source->Length) + sizeof(WCHAR);
    auto buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, size, Tag));
    RtlCopyMemory(buffer, Source->Buffer, Source->Length);
    buffer[Source->Length / sizeof(WCHAR)] = 0;
    Destination->Buffer = buffer;
    Destination->Length = Source->Length;
    // A name of 65534 bytes leaves no room for its terminator in a 16-bit maximum: the maximum stays
    // at the length then, the terminator is still written.
    Destination->MaximumLength = static_cast<USHORT>(size > 0xFFFF ? Source->Length : size);
    return TRUE;
  }
  *Destination = UNICODE_STRING{};
  return TRUE;
}
