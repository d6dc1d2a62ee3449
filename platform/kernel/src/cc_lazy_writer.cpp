// The lazy writer: one system thread that writes dirty pages back.
//
// A pass takes the maps whose pages have been dirty for the delay (every dirty map when a full pass was
// asked for, when writers are throttled, or for a map no file object caches through any more). For each
// map it calls the file system's acquire-for-lazy-write callback with Wait, sets the cache manager's
// top-level IRP unless the callback set one, writes the dirty pages with paging writes, restores the
// top-level IRP and calls the release callback. The cache mutex is not held across any of these calls.
//
// A failed write leaves its pages dirty; the map is tried again one delay later. After WriteAttempts
// failed passes in a row the map's dirty pages are given up: they are dropped (reads then see what the
// disc holds), and every lost run is reported with STATUS_LOST_WRITEBEHIND_DATA and the file's name.
// Nothing is dropped silently.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "cc_internal.h"
#include "kernel/ps.h"

namespace jov::kernel::cc {
namespace {

// Whether a pass writes the map now: every dirty map in a full pass; otherwise a map dirty for the delay,
// and, unless its last attempt failed (it then waits the delay), one no file object caches through any
// more or any map while writers are throttled.
bool Due(const CacheManager& cache, const SharedMap* map, Clock::time_point now, bool everything, bool throttled) {
  if (map->dirtyBlocks.empty() || map->users) return false;
  if (everything || now - map->dirtySince >= std::chrono::milliseconds(cache.settings.LazyWriteDelayMs)) return true;
  return map->failedPasses == 0 && (map->privateMaps.empty() || throttled);
}

// Gives up the map's dirty pages after repeated failures (mutex held); returns what was lost.
std::vector<FailedRun> GiveUp(SharedMap* map, NTSTATUS status) {
  std::vector<FailedRun> lost;
  while (!map->dirtyBlocks.empty()) {
    ULONGLONG index = *map->dirtyBlocks.begin();
    auto it = map->blocks.find(index);
    PageMask dirty = it->second.dirty;
    for (ULONG page = 0; page < kPagesPerBlock;) {
      if (!(dirty & (PageMask{1} << page))) {
        ++page;
        continue;
      }
      ULONG end = page;
      while (end < kPagesPerBlock && (dirty & (PageMask{1} << end))) ++end;
      lost.push_back(FailedRun{static_cast<LONGLONG>(index) * kBlock + page * kPage, (end - page) * kPage, status});
      page = end;
    }
    DropPages(map, it, dirty);
  }
  return lost;
}

// Each loss becomes an informational hard error (a pop-up for the session) naming the file; the list
// keeps the ranges.
void Report(const std::u16string& fileName, const std::vector<FailedRun>& lost) {
  CacheManager& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    for (const FailedRun& run : lost) cache.lost.push_back(LostWriteBehind{fileName, run.status, run.offset, run.length});
  }
  UNICODE_STRING name{static_cast<USHORT>(fileName.size() * sizeof(WCHAR)),
                      static_cast<USHORT>(fileName.size() * sizeof(WCHAR)), const_cast<PWCH>(fileName.data())};
  IoRaiseInformationalHardError(STATUS_LOST_WRITEBEHIND_DATA, &name, nullptr);
}

// Writes one map back on behalf of the lazy writer. The map counts this pass in `users`.
void LazyWriteMap(SharedMap* map) {
  CacheManager& cache = Cache();
  const CACHE_MANAGER_CALLBACKS callbacks = map->callbacks;
  const PVOID context = map->lazyWriteContext;
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<FailedRun> failed;
  bool acquired = !callbacks.AcquireForLazyWrite || callbacks.AcquireForLazyWrite(context, TRUE);
  if (acquired) {
    PIRP saved = IoGetTopLevelIrp();
    if (!saved) IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
    ULONGLONG written = 0;
    status = WriteBack(map, 0, LLONG_MAX - kBlock, &written, &failed);
    if (IoGetTopLevelIrp() == FSRTL_CACHE_TOP_LEVEL_IRP) IoSetTopLevelIrp(saved);
    if (callbacks.ReleaseFromLazyWrite) callbacks.ReleaseFromLazyWrite(context);
  }

  std::vector<FailedRun> lost;
  std::u16string fileName;
  Teardown teardown;
  std::vector<DeferredWrite> posts;
  {
    std::lock_guard lock(cache.mutex);
    if (!NT_SUCCESS(status)) {
      if (++map->failedPasses >= std::max<ULONG>(cache.settings.WriteAttempts, 1)) {
        lost = GiveUp(map, status);
        map->failedPasses = 0;
        const UNICODE_STRING& name = map->fileObject->FileName;
        fileName.assign(name.Buffer ? name.Buffer : u"", name.Length / sizeof(WCHAR));
      }
    } else if (acquired) {
      map->failedPasses = 0;
    }
    if (!map->dirtyBlocks.empty()) map->dirtySince = Clock::now();  // the next attempt comes one delay later
    --map->users;
    teardown = TearDownIfUnused(map);
    posts = TakeFittingDeferredWrites();
    cache.changed.notify_all();
  }
  if (!lost.empty()) Report(fileName, lost);
  teardown.Finish();
  for (const DeferredWrite& post : posts) post.routine(post.context1, post.context2);
}

void RunPass(std::unique_lock<std::mutex>& lock, bool everything, bool throttled) {
  CacheManager& cache = Cache();
  cache.passRunning = true;
  const ULONGLONG pass = ++cache.passesStarted;
  const auto now = Clock::now();
  std::vector<SharedMap*> due;
  for (SharedMap* map : cache.maps) {
    if (Due(cache, map, now, everything, throttled)) due.push_back(map);
  }
  for (SharedMap* map : due) ++map->users;
  lock.unlock();
  for (SharedMap* map : due) LazyWriteMap(map);
  lock.lock();
  cache.passRunning = false;
  cache.passesEnded = pass;
  cache.changed.notify_all();
}

void LazyWriterThread(PVOID) {
  CacheManager& cache = Cache();
  std::unique_lock lock(cache.mutex);
  for (;;) {
    if (cache.forcedRequested > cache.forcedServed) {
      const ULONGLONG request = cache.forcedRequested;
      RunPass(lock, true, false);
      cache.forcedServed = std::max(cache.forcedServed, request);
      cache.changed.notify_all();
      continue;
    }
    const bool throttled = cache.throttled > 0 || cache.dirtyBytes > DirtyLimit() || !cache.deferred.empty();
    const auto now = Clock::now();
    const auto delay = std::chrono::milliseconds(cache.settings.LazyWriteDelayMs);
    auto next = Clock::time_point::max();
    bool dueNow = false;
    for (const SharedMap* map : cache.maps) {
      if (Due(cache, map, now, false, throttled)) dueNow = true;
      if (!map->dirtyBlocks.empty()) next = std::min(next, map->dirtySince + delay);
    }
    if (dueNow) {
      RunPass(lock, false, throttled);
      continue;
    }
    // Sleep until the oldest dirty map is due or something wakes the writer; throttled writers are
    // looked after again soon even when nothing could be written (a flush holds the maps).
    if (throttled) next = std::min(next, now + std::chrono::milliseconds(50));
    if (next == Clock::time_point::max()) {
      cache.wakeWriter.wait(lock);
    } else {
      cache.wakeWriter.wait_until(lock, next);
    }
  }
}

}  // namespace

ULONGLONG CacheLimit() {
  const CacheSettings& settings = Cache().settings;
  if (settings.CacheLimitBytes) return settings.CacheLimitBytes;
  static const ULONGLONG fromMemory = [] {
    long pages = sysconf(_SC_PHYS_PAGES);
    ULONGLONG memory = pages > 0 ? static_cast<ULONGLONG>(pages) * static_cast<ULONGLONG>(sysconf(_SC_PAGESIZE)) : 0;
    return std::clamp<ULONGLONG>(memory / 4, 64ull << 20, 4ull << 30);
  }();
  return fromMemory;
}

ULONGLONG DirtyLimit() {
  const CacheSettings& settings = Cache().settings;
  return settings.DirtyLimitBytes ? settings.DirtyLimitBytes : CacheLimit() / 4;
}

void EnsureLazyWriter() {
  CacheManager& cache = Cache();
  if (cache.writerStarted) return;
  cache.writerStarted = true;
  HANDLE handle;
  PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, LazyWriterThread, nullptr);
  cache.writerThread = jov::PsThreadFromHandle(handle);
  ZwClose(handle);
}

void WakeLazyWriter() { Cache().wakeWriter.notify_all(); }

std::vector<DeferredWrite> TakeFittingDeferredWrites() {
  CacheManager& cache = Cache();
  std::vector<DeferredWrite> fitting;
  while (!cache.deferred.empty() &&
         (cache.dirtyBytes == 0 || cache.dirtyBytes + cache.deferred.front().bytes <= DirtyLimit())) {
    fitting.push_back(cache.deferred.front());
    cache.deferred.pop_front();
  }
  return fitting;
}

}  // namespace jov::kernel::cc

using namespace jov::kernel::cc;

BOOLEAN CcCanIWrite(PFILE_OBJECT FileObject, ULONG BytesToWrite, BOOLEAN Wait, UCHAR Retrying) {
  CacheManager& cache = Cache();
  std::unique_lock lock(cache.mutex);
  auto fits = [&] { return cache.dirtyBytes == 0 || cache.dirtyBytes + BytesToWrite <= DirtyLimit(); };
  if (fits()) return TRUE;
  EnsureLazyWriter();
  WakeLazyWriter();
  if (!Wait || KeGetCurrentThread() == cache.writerThread) return FALSE;
  ++cache.throttled;
  cache.changed.wait(lock, fits);
  --cache.throttled;
  return TRUE;
}

void CcDeferWrite(PFILE_OBJECT FileObject, PCC_POST_DEFERRED_WRITE PostRoutine, PVOID Context1, PVOID Context2,
                  ULONG BytesToWrite, BOOLEAN Retrying) {
  CacheManager& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.deferred.empty() && (cache.dirtyBytes == 0 || cache.dirtyBytes + BytesToWrite <= DirtyLimit())) {
      // It fits already: post it at once.
    } else {
      DeferredWrite write{PostRoutine, Context1, Context2, BytesToWrite};
      if (Retrying) {
        cache.deferred.push_front(write);
      } else {
        cache.deferred.push_back(write);
      }
      EnsureLazyWriter();
      WakeLazyWriter();
      return;
    }
  }
  PostRoutine(Context1, Context2);
}

NTSTATUS CcWaitForCurrentLazyWriterActivity() {
  CacheManager& cache = Cache();
  std::unique_lock lock(cache.mutex);
  if (!cache.passRunning || KeGetCurrentThread() == cache.writerThread) return STATUS_SUCCESS;
  const ULONGLONG pass = cache.passesStarted;
  cache.changed.wait(lock, [&] { return cache.passesEnded >= pass; });
  return STATUS_SUCCESS;
}

namespace jov::kernel {

void CcSetSettings(const CacheSettings& settings) {
  CacheManager& cache = Cache();
  std::lock_guard lock(cache.mutex);
  cache.settings = settings;
  WakeLazyWriter();
}

CacheSettings CcGetSettings() {
  std::lock_guard lock(Cache().mutex);
  return Cache().settings;
}

void CcRunLazyWriterPass() {
  CacheManager& cache = Cache();
  std::unique_lock lock(cache.mutex);
  EnsureLazyWriter();
  const ULONGLONG request = ++cache.forcedRequested;
  WakeLazyWriter();
  cache.changed.wait(lock, [&] { return cache.forcedServed >= request; });
}

ULONGLONG CcDirtyBytes() {
  std::lock_guard lock(Cache().mutex);
  return Cache().dirtyBytes;
}

ULONGLONG CcResidentBytes() {
  std::lock_guard lock(Cache().mutex);
  return Cache().residentBytes;
}

std::vector<LostWriteBehind> CcLostWriteBehindReports() {
  std::lock_guard lock(Cache().mutex);
  return Cache().lost;
}

void CcClearLostWriteBehindReports() {
  std::lock_guard lock(Cache().mutex);
  Cache().lost.clear();
}

}  // namespace jov::kernel
