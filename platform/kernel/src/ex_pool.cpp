// Pool, interlocked lists, lookaside lists, the system size and the routine table.
//
// Every pool block is preceded by a header that records its tag, its size and the start of the heap
// allocation it lives in. A per-tag table counts the live blocks, and a record of each live block's
// range answers MmIsAddressValid without touching memory; a fault rule can refuse chosen allocations.

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory_resource>
#include <mutex>

#include "base/text.h"
#include "kernel/ex.h"

namespace {

constexpr uint64_t kLiveMagic = 0x4C4F4F50564F4A31;  // marks a live block
constexpr uint64_t kFreedMagic = 0x4545524656564F4A;
constexpr POOL_FLAGS kKnownFlags = POOL_FLAG_USE_QUOTA | POOL_FLAG_UNINITIALIZED | POOL_FLAG_SESSION |
                                   POOL_FLAG_CACHE_ALIGNED | POOL_FLAG_RAISE_ON_FAILURE | POOL_FLAG_NON_PAGED |
                                   POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED;

struct PoolHeader {
  uint64_t magic;
  ULONG tag;
  ULONG reserved;
  SIZE_T size;
  void* base;
};
static_assert(sizeof(PoolHeader) == 32);

struct FaultRule {
  bool active = false;
  ULONG tag = 0;
  ULONG nth = 0;
  ULONG count = 0;
  ULONG seen = 0;
  ULONG refused = 0;
};

struct Pool {
  std::mutex mutex;
  // The records' nodes come from a pool of their own (under `mutex`), so that a block's allocation and
  // free make no heap call beyond the block's own.
  std::pmr::unsynchronized_pool_resource nodes;
  std::pmr::map<ULONG, jov::PoolTagUsage> usage{&nodes};
  std::pmr::map<uintptr_t, SIZE_T> live{&nodes};  // start of each live block's user part -> its size
  FaultRule rule;
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

PoolHeader* HeaderOf(PVOID p) { return static_cast<PoolHeader*>(p) - 1; }

bool RefusedByRule(Pool& pool, ULONG tag) {
  FaultRule& rule = pool.rule;
  if (!rule.active || (rule.tag != 0 && rule.tag != tag)) return false;
  ++rule.seen;
  if (rule.seen < rule.nth || rule.seen - rule.nth >= rule.count) return false;
  ++rule.refused;
  return true;
}

PVOID Allocate(SIZE_T size, ULONG tag, bool cacheAligned, bool zero, bool raise) {
  Pool& pool = ThePool();
  PoolHeader* header = nullptr;
  bool refused;
  {
    std::lock_guard lock(pool.mutex);
    refused = RefusedByRule(pool, tag);
  }
  // The user block starts one header after an aligned start (64 bytes in when cache aligned).
  SIZE_T alignment = cacheAligned ? SYSTEM_CACHE_ALIGNMENT_SIZE : 16;
  SIZE_T offset = cacheAligned ? SYSTEM_CACHE_ALIGNMENT_SIZE : sizeof(PoolHeader);
  if (!refused && size <= (SIZE_T{1} << 40)) {
    SIZE_T total = (offset + size + alignment - 1) / alignment * alignment;
    if (void* base = std::aligned_alloc(alignment, total)) {
      header = reinterpret_cast<PoolHeader*>(static_cast<char*>(base) + offset) - 1;
      *header = PoolHeader{kLiveMagic, tag, 0, size, base};
    }
  }
  if (!header) {
    if (raise) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    return nullptr;
  }
  {
    std::lock_guard lock(pool.mutex);
    jov::PoolTagUsage& u = pool.usage[tag];
    u.tag = tag;
    ++u.blocks;
    u.bytes += size;
    pool.live.emplace(reinterpret_cast<uintptr_t>(header + 1), size);
  }
  PVOID block = header + 1;
  if (zero) RtlZeroMemory(block, size);
  return block;
}

}  // namespace

// ---- Pool ----

PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag) {
  POOL_FLAGS kind = Flags & (POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED);
  bool oneKind = kind != 0 && (kind & (kind - 1)) == 0;
  if (!oneKind || (Flags & ~kKnownFlags) != 0 || Tag == 0) return nullptr;
  return Allocate(NumberOfBytes, Tag, Flags & POOL_FLAG_CACHE_ALIGNED, !(Flags & POOL_FLAG_UNINITIALIZED),
                  Flags & POOL_FLAG_RAISE_ON_FAILURE);
}

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  ULONG type = static_cast<ULONG>(PoolType);
  bool raise = type & POOL_RAISE_IF_ALLOCATION_FAILURE;
  type &= ~POOL_RAISE_IF_ALLOCATION_FAILURE;
  bool cacheAligned = type == NonPagedPoolCacheAligned || type == PagedPoolCacheAligned;
  return Allocate(NumberOfBytes, Tag, cacheAligned, false, raise);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag) {
  if (!P) KeBugCheckEx(BAD_POOL_CALLER, 0x46, 0, 0, 0);
  PoolHeader* header = HeaderOf(P);
  if (header->magic != kLiveMagic) KeBugCheckEx(BAD_POOL_CALLER, 0x07, reinterpret_cast<ULONG_PTR>(P), 0, 0);
  if (Tag != 0 && Tag != header->tag) {
    KeBugCheckEx(BAD_POOL_CALLER, 0x0A, reinterpret_cast<ULONG_PTR>(P), header->tag, Tag);
  }
  Pool& pool = ThePool();
  {
    std::lock_guard lock(pool.mutex);
    auto it = pool.usage.find(header->tag);
    if (--it->second.blocks == 0) {
      pool.usage.erase(it);
    } else {
      it->second.bytes -= header->size;
    }
    pool.live.erase(reinterpret_cast<uintptr_t>(P));
  }
  header->magic = kFreedMagic;
  std::free(header->base);
}

void ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }

BOOLEAN MmIsAddressValid(PVOID VirtualAddress) {
  auto address = reinterpret_cast<uintptr_t>(VirtualAddress);
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  auto it = pool.live.upper_bound(address);
  if (it == pool.live.begin()) return FALSE;
  --it;
  return address - it->first < it->second ? TRUE : FALSE;
}

void ExFreePool2(PVOID P, ULONG Tag, PVOID ExtendedParameters, ULONG ExtendedParametersCount) {
  ExFreePoolWithTag(P, Tag);
}

namespace jov {

std::string PoolTagText(ULONG tag) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
  return text;
}

std::vector<PoolTagUsage> PoolUsage(std::string_view tagPrefix) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  std::vector<PoolTagUsage> result;
  for (const auto& [tag, usage] : pool.usage) {
    if (PoolTagText(tag).starts_with(tagPrefix)) result.push_back(usage);
  }
  return result;
}

SIZE_T PoolReportLeaks(std::string_view driverName, std::string_view tagPrefix) {
  SIZE_T blocks = 0;
  for (const PoolTagUsage& u : PoolUsage(tagPrefix)) {
    DebugPrint(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
               Format("%hs: pool leak: tag \"%hs\", %zu blocks, %zu bytes\n", std::string(driverName),
                      PoolTagText(u.tag), u.blocks, u.bytes));
    blocks += u.blocks;
  }
  return blocks;
}

void PoolFailAllocation(ULONG tag, ULONG nth, ULONG count) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.rule = FaultRule{true, tag, nth, count, 0, 0};
}

void PoolClearFailures() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.rule = FaultRule{};
}

ULONG PoolInjectedFailures() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  return pool.rule.refused;
}

}  // namespace jov

// ---- Interlocked singly linked lists ----

namespace {

// The list lock of an SLIST_HEADER.
class SListLock {
 public:
  explicit SListLock(PSLIST_HEADER head) : lock_(head->Lock) {
    while (lock_.exchange(1, std::memory_order_acquire) != 0) lock_.wait(1, std::memory_order_relaxed);
  }
  ~SListLock() {
    lock_.store(0, std::memory_order_release);
    lock_.notify_one();
  }

 private:
  std::atomic_ref<ULONG> lock_;
};

// Runs f with the spin lock held.
template <typename F>
auto UnderSpinLock(PKSPIN_LOCK lock, F f) {
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  auto result = f();
  KeReleaseSpinLock(lock, old);
  return result;
}

}  // namespace

void InitializeSListHead(PSLIST_HEADER SListHead) { *SListHead = SLIST_HEADER{}; }

PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry) {
  SListLock lock(ListHead);
  PSLIST_ENTRY first = ListHead->Next;
  ListEntry->Next = first;
  ListHead->Next = ListEntry;
  ++ListHead->Depth;
  ++ListHead->Sequence;
  return first;
}

PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER ListHead) {
  SListLock lock(ListHead);
  PSLIST_ENTRY first = ListHead->Next;
  if (first) {
    ListHead->Next = first->Next;
    --ListHead->Depth;
    ++ListHead->Sequence;
  }
  return first;
}

PSLIST_ENTRY InterlockedFlushSList(PSLIST_HEADER ListHead) {
  SListLock lock(ListHead);
  PSLIST_ENTRY first = ListHead->Next;
  ListHead->Next = nullptr;
  ListHead->Depth = 0;
  return first;
}

USHORT QueryDepthSList(PSLIST_HEADER SListHead) {
  SListLock lock(SListHead);
  return SListHead->Depth;
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) {
  return UnderSpinLock(Lock, [&] {
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : ListHead->Flink;
    InsertHeadList(ListHead, ListEntry);
    return first;
  });
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) {
  return UnderSpinLock(Lock, [&] {
    PLIST_ENTRY last = IsListEmpty(ListHead) ? nullptr : ListHead->Blink;
    InsertTailList(ListHead, ListEntry);
    return last;
  });
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock) {
  return UnderSpinLock(Lock, [&] { return IsListEmpty(ListHead) ? nullptr : RemoveHeadList(ListHead); });
}

ULONG ExInterlockedAddUlong(PULONG Addend, ULONG Increment, PKSPIN_LOCK Lock) {
  return UnderSpinLock(Lock, [&] {
    ULONG old = *Addend;
    *Addend = old + Increment;
    return old;
  });
}

LARGE_INTEGER ExInterlockedAddLargeInteger(PLARGE_INTEGER Addend, LARGE_INTEGER Increment, PKSPIN_LOCK Lock) {
  return UnderSpinLock(Lock, [&] {
    LARGE_INTEGER old = *Addend;
    Addend->QuadPart += Increment.QuadPart;
    return old;
  });
}

// ---- Lookaside lists ----

namespace {

PVOID DefaultAllocate(POOL_TYPE type, SIZE_T size, ULONG tag) { return ExAllocatePoolWithTag(type, size, tag); }
void DefaultFree(PVOID buffer) { ExFreePool(buffer); }

void InitializeLookaside(GENERAL_LOOKASIDE* l, POOL_TYPE type, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free,
                         ULONG flags, SIZE_T size, ULONG tag, USHORT depth) {
  *l = GENERAL_LOOKASIDE{};
  InitializeSListHead(&l->ListHead);
  l->Depth = l->MaximumDepth = depth ? depth : 256;
  l->Type = static_cast<POOL_TYPE>(type | (flags & POOL_RAISE_IF_ALLOCATION_FAILURE));
  l->Tag = tag;
  l->Size = static_cast<ULONG>(std::max(size, sizeof(SLIST_ENTRY)));
  l->Allocate = allocate ? allocate : DefaultAllocate;
  l->Free = free ? free : DefaultFree;
  InitializeListHead(&l->ListEntry);
}

PVOID AllocateFromLookaside(GENERAL_LOOKASIDE* l) {
  __atomic_add_fetch(&l->TotalAllocates, 1, __ATOMIC_RELAXED);
  if (PVOID entry = InterlockedPopEntrySList(&l->ListHead)) return entry;
  __atomic_add_fetch(&l->AllocateMisses, 1, __ATOMIC_RELAXED);
  return l->Allocate(l->Type, l->Size, l->Tag);
}

void FreeToLookaside(GENERAL_LOOKASIDE* l, PVOID entry) {
  __atomic_add_fetch(&l->TotalFrees, 1, __ATOMIC_RELAXED);
  if (QueryDepthSList(&l->ListHead) >= l->Depth) {
    __atomic_add_fetch(&l->FreeMisses, 1, __ATOMIC_RELAXED);
    l->Free(entry);
    return;
  }
  InterlockedPushEntrySList(&l->ListHead, static_cast<PSLIST_ENTRY>(entry));
}

void DeleteLookaside(GENERAL_LOOKASIDE* l) {
  for (PSLIST_ENTRY e = InterlockedFlushSList(&l->ListHead); e;) {
    PSLIST_ENTRY next = e->Next;
    l->Free(e);
    e = next;
  }
}

}  // namespace

void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth) {
  InitializeLookaside(&Lookaside->L, NonPagedPool, Allocate, Free, Flags, Size, Tag, Depth);
}

void ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                    PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth) {
  InitializeLookaside(&Lookaside->L, PagedPool, Allocate, Free, Flags, Size, Tag, Depth);
}

void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) { DeleteLookaside(&Lookaside->L); }
void ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) { DeleteLookaside(&Lookaside->L); }
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) { return AllocateFromLookaside(&Lookaside->L); }
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) { return AllocateFromLookaside(&Lookaside->L); }

void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  FreeToLookaside(&Lookaside->L, Entry);
}

void ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  FreeToLookaside(&Lookaside->L, Entry);
}

// ---- System size and routine table ----

namespace {

struct Routines {
  std::mutex mutex;
  MM_SYSTEMSIZE size = MmLargeSystem;
  std::map<std::u16string, PVOID, std::less<>> table{
      {u"ExAllocatePool2", reinterpret_cast<PVOID>(&ExAllocatePool2)},
      {u"ExFreePool2", reinterpret_cast<PVOID>(&ExFreePool2)},
      {u"ExAllocatePoolWithTag", reinterpret_cast<PVOID>(&ExAllocatePoolWithTag)},
      {u"ExFreePoolWithTag", reinterpret_cast<PVOID>(&ExFreePoolWithTag)},
      {u"ExAllocateFromNPagedLookasideList", reinterpret_cast<PVOID>(&ExAllocateFromNPagedLookasideList)},
      {u"ExFreeToNPagedLookasideList", reinterpret_cast<PVOID>(&ExFreeToNPagedLookasideList)},
      {u"ExAllocateFromPagedLookasideList", reinterpret_cast<PVOID>(&ExAllocateFromPagedLookasideList)},
      {u"ExFreeToPagedLookasideList", reinterpret_cast<PVOID>(&ExFreeToPagedLookasideList)},
  };
};

Routines& TheRoutines() {
  static Routines* routines = new Routines;
  return *routines;
}

}  // namespace

MM_SYSTEMSIZE MmQuerySystemSize() {
  Routines& r = TheRoutines();
  std::lock_guard lock(r.mutex);
  return r.size;
}

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) {
  Routines& r = TheRoutines();
  std::lock_guard lock(r.mutex);
  auto it = r.table.find(jov::View(*SystemRoutineName));
  return it == r.table.end() ? nullptr : it->second;
}

namespace jov {

void MmSetSystemSize(MM_SYSTEMSIZE size) {
  Routines& r = TheRoutines();
  std::lock_guard lock(r.mutex);
  r.size = size;
}

void MmRegisterSystemRoutine(std::u16string_view name, PVOID address) {
  Routines& r = TheRoutines();
  std::lock_guard lock(r.mutex);
  if (address) {
    r.table[std::u16string(name)] = address;
  } else {
    r.table.erase(std::u16string(name));
  }
}

}  // namespace jov
