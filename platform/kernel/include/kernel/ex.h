// The executive: pool, lookaside lists, interlocked lists, executive resources, fast mutexes,
// work queues, local time, and the routine table of the system.
//
// Pool: paged and non-paged pool are one heap here. Every block carries its four-character tag;
// the pool keeps a count per tag, reports what is left when a driver unloads, and can be told to
// fail the Nth allocation of a tag so that tests reach the callers' failure paths.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/types.h"
#include "kernel/ke.h"
#include "kernel/rtl.h"
#include "kernel/seh.h"

// ---- Pool -----------------------------------------------------------------------------------------

enum POOL_TYPE {
  NonPagedPool = 0,
  NonPagedPoolExecute = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolNx = 512,
};

// Added to a POOL_TYPE: a failed allocation raises STATUS_INSUFFICIENT_RESOURCES instead of
// returning null.
constexpr ULONG POOL_RAISE_IF_ALLOCATION_FAILURE = 16;

using POOL_FLAGS = ULONG64;
constexpr POOL_FLAGS POOL_FLAG_USE_QUOTA = 0x1;
constexpr POOL_FLAGS POOL_FLAG_UNINITIALIZED = 0x2;
constexpr POOL_FLAGS POOL_FLAG_SESSION = 0x4;
constexpr POOL_FLAGS POOL_FLAG_CACHE_ALIGNED = 0x8;
constexpr POOL_FLAGS POOL_FLAG_RAISE_ON_FAILURE = 0x20;
constexpr POOL_FLAGS POOL_FLAG_NON_PAGED = 0x40;
constexpr POOL_FLAGS POOL_FLAG_NON_PAGED_EXECUTE = 0x80;
constexpr POOL_FLAGS POOL_FLAG_PAGED = 0x100;

// Blocks are aligned to 16 bytes, cache-aligned ones to 64.
constexpr SIZE_T SYSTEM_CACHE_ALIGNMENT_SIZE = 64;

// Exactly one of NON_PAGED, NON_PAGED_EXECUTE and PAGED must be given, else the call returns null.
// Memory is zeroed unless POOL_FLAG_UNINITIALIZED. Null on exhaustion, or a raise of
// STATUS_INSUFFICIENT_RESOURCES with POOL_FLAG_RAISE_ON_FAILURE. A tag of 0 is refused (null).
PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag);
// Memory is not zeroed. POOL_RAISE_IF_ALLOCATION_FAILURE may be added to the type.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// A Tag other than 0 must be the block's tag, else the system stops (BAD_POOL_CALLER), as it does
// for a pointer that is not a live pool block.
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);
void ExFreePool2(PVOID P, ULONG Tag, PVOID ExtendedParameters, ULONG ExtendedParametersCount);

namespace jov {

// A tag from its four characters in memory order: PoolTag("CxLv").
constexpr ULONG PoolTag(const char (&text)[5]) {
  return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}
// The four characters of a tag, in memory order.
std::string PoolTagText(ULONG tag);

struct PoolTagUsage {
  ULONG tag;
  SIZE_T blocks;  // live blocks
  SIZE_T bytes;   // bytes asked for by the live blocks
};
// Live blocks per tag, in tag order; tags whose text starts with prefix only (empty: every tag).
std::vector<PoolTagUsage> PoolUsage(std::string_view tagPrefix = {});
// The leak report of a driver that unloads: one debugger line per tag of the prefix that still has
// live blocks, naming the driver, the tag, the blocks and the bytes. Returns the live blocks.
SIZE_T PoolReportLeaks(std::string_view driverName, std::string_view tagPrefix);

// Fault injection: the nth allocation of the tag from now on (1 = the next one) fails, and so do the
// count - 1 after it. Tag 0 counts allocations of every tag. One rule at a time; a new call replaces it.
void PoolFailAllocation(ULONG tag, ULONG nth, ULONG count = 1);
void PoolClearFailures();
// Allocations refused by the rule since it was set.
ULONG PoolInjectedFailures();

}  // namespace jov

// ---- Interlocked singly linked lists ----------------------------------------------------------------

using SLIST_ENTRY = SINGLE_LIST_ENTRY;
using PSLIST_ENTRY = SLIST_ENTRY*;

struct SLIST_HEADER {
  PSLIST_ENTRY Next;
  USHORT Depth;
  USHORT Sequence;
  ULONG Lock;  // guards the list; taken only inside the calls below
};
using PSLIST_HEADER = SLIST_HEADER*;

void InitializeSListHead(PSLIST_HEADER SListHead);
PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry);  // the old first entry
PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER ListHead);
PSLIST_ENTRY InterlockedFlushSList(PSLIST_HEADER ListHead);  // takes every entry, returns the first
USHORT QueryDepthSList(PSLIST_HEADER SListHead);
inline PSLIST_ENTRY ExInterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry, PKSPIN_LOCK) {
  return InterlockedPushEntrySList(ListHead, ListEntry);
}
inline PSLIST_ENTRY ExInterlockedPopEntrySList(PSLIST_HEADER ListHead, PKSPIN_LOCK) {
  return InterlockedPopEntrySList(ListHead);
}

// Lists and counters under a caller's spin lock.
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock);
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock);
// Null when the list is empty.
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock);
// Returns the value before the addition.
ULONG ExInterlockedAddUlong(PULONG Addend, ULONG Increment, PKSPIN_LOCK Lock);
LARGE_INTEGER ExInterlockedAddLargeInteger(PLARGE_INTEGER Addend, LARGE_INTEGER Increment, PKSPIN_LOCK Lock);

// ---- Lookaside lists ----------------------------------------------------------------------------------
// Fixed-size entries of one tag. An allocation pops a kept entry or, on a miss, calls the list's
// allocate routine; a free keeps the entry while fewer than Depth are kept, else hands it to the free
// routine. The counters are kept as on the platform. With POOL_RAISE_IF_ALLOCATION_FAILURE in Flags
// the default allocate routine raises STATUS_INSUFFICIENT_RESOURCES when the pool fails.

using PALLOCATE_FUNCTION = PVOID (*)(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
using PFREE_FUNCTION = void (*)(PVOID Buffer);

struct GENERAL_LOOKASIDE {
  SLIST_HEADER ListHead;
  USHORT Depth;         // entries kept at most
  USHORT MaximumDepth;
  ULONG TotalAllocates;
  ULONG AllocateMisses;
  ULONG TotalFrees;
  ULONG FreeMisses;
  POOL_TYPE Type;       // includes POOL_RAISE_IF_ALLOCATION_FAILURE when asked for
  ULONG Tag;
  ULONG Size;
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  LIST_ENTRY ListEntry;
};
using PGENERAL_LOOKASIDE = GENERAL_LOOKASIDE*;

struct NPAGED_LOOKASIDE_LIST {
  GENERAL_LOOKASIDE L;
};
using PNPAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST*;

struct PAGED_LOOKASIDE_LIST {
  GENERAL_LOOKASIDE L;
};
using PPAGED_LOOKASIDE_LIST = PAGED_LOOKASIDE_LIST*;

// Allocate and Free may be null (the pool with the list's type and tag). Depth 0 keeps up to 256.
void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth);
void ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                    PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth);
// Frees every kept entry.
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
void ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside);
void ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);

// ---- Executive resources ------------------------------------------------------------------------------
// Reader/writer locks owned by threads.
// - Exclusive: granted when nobody owns the resource, or recursively to its exclusive owner.
// - Shared (ExAcquireResourceSharedLite): granted to a thread that already owns the resource (shared or
//   exclusive, recursively), else when no thread owns it exclusively and no thread waits for exclusive.
// - ExAcquireSharedStarveExclusive: as shared, but also while threads wait for exclusive.
// - ExAcquireSharedWaitForExclusive: as shared, but a thread that owns it shared also waits while
//   threads wait for exclusive (unless it owns it exclusively).
// - Wait FALSE: FALSE at once when the resource cannot be granted.
// - An exclusive request with Wait from a thread that owns the resource shared only can never be
//   granted: the system stops (RESOURCE_NOT_OWNED) rather than hanging.
// - A release by a thread that does not own the resource stops the system (RESOURCE_NOT_OWNED).

using ERESOURCE_THREAD = ULONG_PTR;

struct ERESOURCE {
  void* Impl;  // allocated by ExInitializeResourceLite, freed by ExDeleteResourceLite
};
using PERESOURCE = ERESOURCE*;

NTSTATUS ExInitializeResourceLite(PERESOURCE Resource);
NTSTATUS ExReinitializeResourceLite(PERESOURCE Resource);
NTSTATUS ExDeleteResourceLite(PERESOURCE Resource);
BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait);
BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait);
BOOLEAN ExAcquireSharedStarveExclusive(PERESOURCE Resource, BOOLEAN Wait);
BOOLEAN ExAcquireSharedWaitForExclusive(PERESOURCE Resource, BOOLEAN Wait);
// The exclusive owner keeps the resource shared, with the same recursion count.
void ExConvertExclusiveToSharedLite(PERESOURCE Resource);
void ExReleaseResourceLite(PERESOURCE Resource);
// Releases one acquisition made by the thread ResourceThreadId (ExGetCurrentResourceThread of it).
void ExReleaseResourceForThreadLite(PERESOURCE Resource, ERESOURCE_THREAD ResourceThreadId);
BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE Resource);
// How many times the calling thread holds the resource (shared or exclusive); 0 when it does not.
ULONG ExIsResourceAcquiredSharedLite(PERESOURCE Resource);
inline BOOLEAN ExIsResourceAcquiredLite(PERESOURCE Resource) { return ExIsResourceAcquiredSharedLite(Resource) != 0; }
ULONG ExGetSharedWaiterCount(PERESOURCE Resource);
ULONG ExGetExclusiveWaiterCount(PERESOURCE Resource);
// Threads owning the resource (shared or exclusive).
ULONG ExGetActiveResourceOwnerCount(PERESOURCE Resource);
ERESOURCE_THREAD ExGetCurrentResourceThread();

// ---- Fast mutexes -------------------------------------------------------------------------------------
// Not recursive; the owner runs at APC_LEVEL until it releases.

struct FAST_MUTEX {
  LONG Count;  // 1 free, 0 owned
  PKTHREAD Owner;
  ULONG Contention;
  KEVENT Event;
  ULONG OldIrql;
};
using PFAST_MUTEX = FAST_MUTEX*;

void ExInitializeFastMutex(PFAST_MUTEX FastMutex);
void ExAcquireFastMutex(PFAST_MUTEX FastMutex);
void ExReleaseFastMutex(PFAST_MUTEX FastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);
// Without the IRQL change (the caller is in a critical region).
void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex);
void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex);

// ---- Work queues -------------------------------------------------------------------------------------
// Items run at PASSIVE_LEVEL on worker threads of their queue, oldest first. A queue adds a worker
// when every worker is busy (up to a bound), so an item that waits for another item of its queue
// does not stall it.

enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1, HyperCriticalWorkQueue = 2 };

using PWORKER_THREAD_ROUTINE = void (*)(PVOID Parameter);

struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;

void ExInitializeWorkItem(PWORK_QUEUE_ITEM Item, PWORKER_THREAD_ROUTINE Routine, PVOID Context);
void ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType);

namespace jov {
// Waits until the queue is empty and none of its items runs (items they queue on it included), so that
// a test sees the work a timer's DPC queued done. Not for a queue that runs a long-lived item (a writer
// thread's loop), nor while an item of it waits on the caller.
void FlushWorkQueue(WORK_QUEUE_TYPE QueueType);
}  // namespace jov

// ---- Time -------------------------------------------------------------------------------------------

void ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime);
void ExLocalTimeToSystemTime(PLARGE_INTEGER LocalTime, PLARGE_INTEGER SystemTime);

// ---- System size and routine table ---------------------------------------------------------------------

enum MM_SYSTEMSIZE { MmSmallSystem = 0, MmMediumSystem = 1, MmLargeSystem = 2 };
// MmLargeSystem unless a test set another size.
MM_SYSTEMSIZE MmQuerySystemSize();
// TRUE when the address lies inside a live pool block, by the pool's own records (memory is never
// touched); FALSE for freed blocks, headers and anything outside the pool (stacks, static data, the
// C++ heap), so a stale or foreign pointer is never read on this answer.
BOOLEAN MmIsAddressValid(PVOID VirtualAddress);

// The routine exported under the name, or null. The runtime exports ExAllocatePool2, ExFreePool2,
// ExAllocatePoolWithTag, ExFreePoolWithTag and the lookaside routines; other modules add theirs.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);

namespace jov {
void MmSetSystemSize(MM_SYSTEMSIZE size);
// Adds or replaces an exported routine; a null address removes it (a test that plays an older
// kernel removes ExAllocatePool2 and puts it back afterwards).
void MmRegisterSystemRoutine(std::u16string_view name, PVOID address);
}  // namespace jov
