// The cache manager's state, shared by the cache calls and the lazy writer.
//
// One mutex guards every map, block and counter. It is never held while the file system is called:
// page reads and writes, the acquire and release callbacks, the file object's last dereference, the
// deferred-write post routines and the lost-data reporter all run after it was released. A block that
// is being filled is marked `filling`; a block used outside the mutex (a fill, a write-back, an MDL)
// counts in `busy` and is neither evicted nor purged; a map used outside the mutex counts in `users`
// and is not torn down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "kernel/cc.h"

namespace jov::kernel::cc {

constexpr ULONG kPage = PAGE_SIZE;
constexpr ULONG kBlock = 64 * 1024;
constexpr ULONG kPagesPerBlock = kBlock / kPage;
constexpr ULONG kReadAheadBlocks = 16;  // one paging read for a reader that goes through a file in order
constexpr size_t kSpareBlocks = 64;     // memory of dropped blocks kept for new ones
using PageMask = uint32_t;  // one bit per page of a block
constexpr PageMask kAllPages = (PageMask{1} << kPagesPerBlock) - 1;
using Clock = std::chrono::steady_clock;

struct SharedMap;
using LruList = std::list<std::pair<SharedMap*, ULONGLONG>>;

struct Block {
  std::unique_ptr<UCHAR[]> data;
  PageMask valid = 0;
  PageMask dirty = 0;
  PageMask writing = 0;  // pages whose write-back is on its way: never written twice at once
  ULONG busy = 0;
  bool filling = false;
  LruList::iterator lru;
};

struct PrivateMap {
  SharedMap* shared;
  PFILE_OBJECT fileObject;
  ULONG readAheadGranularity;
  LONGLONG nextRead = 0;  // where the last read through this file object ended
};

struct SharedMap {
  PSECTION_OBJECT_POINTERS section = nullptr;
  PFILE_OBJECT fileObject = nullptr;  // referenced while the map lives; paging I/O goes through it
  CACHE_MANAGER_CALLBACKS callbacks{};
  PVOID lazyWriteContext = nullptr;
  LONGLONG allocationSize = 0;
  LONGLONG fileSize = 0;
  LONGLONG validDataLength = 0;
  LONGLONG writtenHighWater = 0;  // end of the highest page written back
  std::map<ULONGLONG, Block> blocks;
  std::set<ULONGLONG> dirtyBlocks;
  std::set<PrivateMap*> privateMaps;
  ULONG users = 0;
  ULONG failedPasses = 0;
  Clock::time_point dirtySince{};  // when the map last went from clean to dirty (or was last retried)
  std::vector<PCACHE_UNINITIALIZE_EVENT> uninitializeEvents;
};

struct DeferredWrite {
  PCC_POST_DEFERRED_WRITE routine;
  PVOID context1;
  PVOID context2;
  ULONG bytes;
};

struct MdlUse {
  SharedMap* map;
  ULONGLONG block;
  ULONG offset;  // in the block
  ULONG length;
};

struct CacheManager {
  std::mutex mutex;
  std::condition_variable changed;  // fills ended, dirty bytes fell, passes ended
  std::condition_variable wakeWriter;
  std::list<SharedMap*> maps;
  LruList lru;  // resident blocks, least recently used first
  ULONGLONG residentBytes = 0;
  // Memory of dropped blocks, for the next ones (pages used before cost less than fresh ones).
  std::vector<std::unique_ptr<UCHAR[]>> spareBlocks;
  ULONGLONG dirtyBytes = 0;
  CacheSettings settings;
  std::map<PMDL, MdlUse> mdls;
  std::list<DeferredWrite> deferred;
  // Lazy writer.
  bool writerStarted = false;
  PKTHREAD writerThread = nullptr;
  ULONG throttled = 0;          // writers waiting in CcCanIWrite
  ULONGLONG forcedRequested = 0;  // full passes asked for
  ULONGLONG forcedServed = 0;
  ULONGLONG passesStarted = 0;
  ULONGLONG passesEnded = 0;
  bool passRunning = false;
  // Lost write-behind data.
  std::vector<LostWriteBehind> lost;
};

CacheManager& Cache();

// What remains to do for a torn-down map once the mutex is released.
struct Teardown {
  PFILE_OBJECT fileObject = nullptr;
  std::vector<PCACHE_UNINITIALIZE_EVENT> events;
  void Finish();
};

// Tears the map down when no file object caches through it, no page is dirty and nothing uses it.
Teardown TearDownIfUnused(SharedMap* map);

// A run of pages whose write-back failed.
struct FailedRun {
  LONGLONG offset;
  ULONG length;
  NTSTATUS status;
};

// Writes the dirty pages of [from, to) with paging writes; the map must count the caller in `users`,
// and the mutex must not be held. Pages past the file's end are dropped. Returns the first failure.
NTSTATUS WriteBack(SharedMap* map, LONGLONG from, LONGLONG to, ULONGLONG* bytesWritten, std::vector<FailedRun>* failed);

// Dirty-page bookkeeping (mutex held).
void SetDirty(SharedMap* map, ULONGLONG index, Block& block, PageMask pages);
void ClearDirty(SharedMap* map, ULONGLONG index, Block& block, PageMask pages);
// Drops pages of a block; the block goes when nothing of it is left and nothing uses it.
void DropPages(SharedMap* map, std::map<ULONGLONG, Block>::iterator it, PageMask pages);

// The limits in force (settings or their defaults).
ULONGLONG CacheLimit();
ULONGLONG DirtyLimit();

// Starts the lazy writer on first use; wakes it (mutex held).
void EnsureLazyWriter();
void WakeLazyWriter();
// Deferred writes that fit now, taken off the queue (mutex held); the caller posts them unlocked.
std::vector<DeferredWrite> TakeFittingDeferredWrites();

}  // namespace jov::kernel::cc
