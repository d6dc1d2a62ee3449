// Cache maps and the calls that copy through them, flush, purge and resize them.
//
// Pages are filled on demand: a copy first makes the pages it touches valid, reading from the file
// system only the pages below the zero boundary (the valid data length, or what was written back beyond
// it) and zeroing the rest. A write needs only its partly covered pages filled. Dirty pages are written
// back from a snapshot taken under the mutex, so copies into a block may go on while its pages are on the
// way to the disc; a copy that arrives meanwhile marks them dirty again.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cc_internal.h"
#include "kernel/seh.h"

namespace jov::kernel::cc {
namespace {

// ---- Paging I/O ------------------------------------------------------------------------------------------

NTSTATUS PagingDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// A synchronous paging read or write through the file object; the bytes moved go to *information.
NTSTATUS PagingIo(PFILE_OBJECT fileObject, UCHAR major, LONGLONG offset, PVOID buffer, ULONG length,
                  ULONG_PTR* information) {
  *information = 0;
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(fileObject);
  if (!device) return STATUS_INVALID_DEVICE_REQUEST;
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
  if (!mdl) {
    IoFreeIrp(irp);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  MmBuildMdlForNonPagedPool(mdl);
  const bool read = major == IRP_MJ_READ;
  irp->Flags = IRP_PAGING_IO | IRP_NOCACHE | IRP_SYNCHRONOUS_PAGING_IO |
               (read ? IRP_READ_OPERATION | IRP_INPUT_OPERATION : IRP_WRITE_OPERATION);
  irp->RequestorMode = KernelMode;
  irp->UserBuffer = buffer;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  irp->Tail.Overlay.OriginalFileObject = fileObject;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->FileObject = fileObject;
  stack->Parameters.Read.Length = length;
  stack->Parameters.Read.ByteOffset.QuadPart = offset;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, PagingDone, &done, TRUE, TRUE, TRUE);

  NTSTATUS status = jov::SehTry(
      [&] {
        NTSTATUS sent = IoCallDriver(device, irp);
        if (sent == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        return irp->IoStatus.Status;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  if (NT_SUCCESS(status)) *information = std::min<ULONG_PTR>(irp->IoStatus.Information, length);
  IoFreeMdl(mdl);
  IoFreeIrp(irp);
  return status;
}

// ---- Pages and blocks ------------------------------------------------------------------------------------

LONGLONG RoundUp(LONGLONG value, LONGLONG unit) { return (value + unit - 1) / unit * unit; }

// The pages of a block that [offset, offset + length) touches (offsets within the block).
PageMask PagesTouched(ULONG offset, ULONG length) {
  if (length == 0) return 0;
  ULONG first = offset / kPage;
  ULONG last = (offset + length - 1) / kPage;
  return (kAllPages >> (kPagesPerBlock - 1 - last + first)) << first;
}

// The pages of a block that a write of [offset, offset + length) covers only in part.
PageMask PagesPartlyCovered(ULONG offset, ULONG length) {
  if (length == 0) return 0;
  PageMask partial = 0;
  if (offset % kPage) partial |= PageMask{1} << (offset / kPage);
  ULONG end = offset + length;
  if (end % kPage) partial |= PageMask{1} << (end / kPage);
  return partial;
}

// The pages of a block that lie wholly before `limit` (a stream offset), or start before it.
PageMask PagesStartingBefore(ULONGLONG index, LONGLONG limit) {
  LONGLONG blockStart = static_cast<LONGLONG>(index) * kBlock;
  if (limit <= blockStart) return 0;
  LONGLONG pages = RoundUp(limit - blockStart, kPage) / kPage;
  return pages >= kPagesPerBlock ? kAllPages : (PageMask{1} << pages) - 1;
}

// Where reads stop and zeros begin: what is known to be valid on the disc, never past the file's end.
LONGLONG ZeroBoundary(const SharedMap* map) {
  LONGLONG valid = std::max(map->validDataLength, map->writtenHighWater);
  if (auto* header = static_cast<const FSRTL_COMMON_FCB_HEADER*>(map->fileObject->FsContext)) {
    valid = std::max(valid, header->ValidDataLength.QuadPart);
  }
  return std::min(valid, map->fileSize);
}

// The pages of [offset, offset + length) in the block that must come from the disc before a copy.
PageMask PagesToRead(const SharedMap* map, ULONGLONG index, const Block* block, ULONG offset, ULONG length,
                     bool forWrite) {
  PageMask wanted = forWrite ? PagesPartlyCovered(offset, length) : PagesTouched(offset, length);
  if (block) wanted &= ~block->valid;
  return wanted & PagesStartingBefore(index, ZeroBoundary(map));
}

SharedMap* MapOf(PFILE_OBJECT fileObject) {
  PSECTION_OBJECT_POINTERS section = fileObject->SectionObjectPointer;
  auto* map = section ? static_cast<SharedMap*>(section->SharedCacheMap) : nullptr;
  if (!map) ExRaiseStatus(STATUS_INVALID_PARAMETER);
  return map;
}

void Touch(CacheManager& cache, Block& block) { cache.lru.splice(cache.lru.end(), cache.lru, block.lru); }

Block& NewBlock(CacheManager& cache, SharedMap* map, ULONGLONG index) {
  Block& block = map->blocks[index];
  if (cache.spareBlocks.empty()) {
    block.data.reset(new UCHAR[kBlock]);
  } else {
    block.data = std::move(cache.spareBlocks.back());
    cache.spareBlocks.pop_back();
  }
  block.lru = cache.lru.insert(cache.lru.end(), {map, index});
  cache.residentBytes += kBlock;
  return block;
}

// Evicts clean, unused blocks, least recently used first, until the resident bytes fit the limit.
void EvictIfNeeded(CacheManager& cache) {
  const ULONGLONG limit = CacheLimit();
  for (auto it = cache.lru.begin(); cache.residentBytes > limit && it != cache.lru.end();) {
    auto [map, index] = *it++;
    auto found = map->blocks.find(index);
    if (found->second.dirty == 0 && found->second.busy == 0) DropPages(map, found, kAllPages);
  }
}

// True when a copy of the range would neither read nor wait for a fill.
bool RangeReady(const SharedMap* map, LONGLONG offset, ULONG length, bool forWrite) {
  for (LONGLONG pos = offset, end = offset + length; pos < end;) {
    ULONGLONG index = static_cast<ULONGLONG>(pos) / kBlock;
    ULONG inBlock = static_cast<ULONG>(pos % kBlock);
    ULONG n = static_cast<ULONG>(std::min<LONGLONG>(end - pos, kBlock - inBlock));
    auto it = map->blocks.find(index);
    const Block* block = it == map->blocks.end() ? nullptr : &it->second;
    if ((block && block->filling) || PagesToRead(map, index, block, inBlock, n, forWrite)) return false;
    pos += n;
  }
  return true;
}

// Makes the pages a copy of [inBlock, inBlock + n) needs valid, reading them when needed (the mutex is
// released across the read). Raises the status of a failed read.
Block& PrepareBlock(std::unique_lock<std::mutex>& lock, SharedMap* map, ULONGLONG index, ULONG inBlock, ULONG n,
                    bool forWrite) {
  CacheManager& cache = Cache();
  for (;;) {
    auto it = map->blocks.find(index);
    Block& block = it == map->blocks.end() ? NewBlock(cache, map, index) : it->second;
    if (block.filling) {
      cache.changed.wait(lock);
      continue;
    }
    PageMask needed = (forWrite ? PagesPartlyCovered(inBlock, n) : PagesTouched(inBlock, n)) & ~block.valid;
    PageMask read = needed & PagesStartingBefore(index, ZeroBoundary(map));
    for (ULONG page = 0; page < kPagesPerBlock; ++page) {
      if ((needed & ~read) & (PageMask{1} << page)) std::memset(block.data.get() + page * kPage, 0, kPage);
    }
    block.valid |= needed & ~read;
    if (read == 0) return block;

    // Read the span from the first to the last page needed, then take the pages that are still
    // invalid: pages in between may hold newer data, so such a span is read into a scratch buffer. A
    // span of invalid pages only is read straight into the block (nothing reads or writes invalid pages,
    // and the block stays while it is busy).
    const ULONG firstPage = static_cast<ULONG>(__builtin_ctz(read));
    const ULONG endPage = 32 - static_cast<ULONG>(__builtin_clz(read));
    const LONGLONG spanStart = static_cast<LONGLONG>(index) * kBlock + firstPage * kPage;
    const ULONG spanLength = (endPage - firstPage) * kPage;
    const LONGLONG zeroFrom = ZeroBoundary(map);
    const PageMask spanPages = (endPage - firstPage == 32 ? ~PageMask{0} : ((PageMask{1} << (endPage - firstPage)) - 1))
                               << firstPage;
    const bool direct = read == spanPages;
    block.filling = true;
    ++block.busy;
    ++map->users;
    UCHAR* const blockSpan = block.data.get() + firstPage * kPage;
    lock.unlock();
    // Not cleared first: the read fills what it reports, and the rest is zeroed below.
    std::unique_ptr<UCHAR[]> scratch(direct ? nullptr : new UCHAR[spanLength]);
    UCHAR* const target = direct ? blockSpan : scratch.get();
    ULONG_PTR got = 0;
    NTSTATUS status = PagingIo(map->fileObject, IRP_MJ_READ, spanStart, target, spanLength, &got);
    if (NT_SUCCESS(status)) {
      // Short reads end at the file's end; bytes past the zero boundary read as zeros.
      ULONG keep = static_cast<ULONG>(std::min<LONGLONG>({static_cast<LONGLONG>(got), static_cast<LONGLONG>(spanLength),
                                                          std::max<LONGLONG>(zeroFrom - spanStart, 0)}));
      std::fill(target + keep, target + spanLength, 0);
    }
    lock.lock();
    Block& filled = map->blocks.find(index)->second;
    filled.filling = false;
    --filled.busy;
    --map->users;
    cache.changed.notify_all();
    if (!NT_SUCCESS(status)) {
      if (filled.valid == 0 && filled.busy == 0) DropPages(map, map->blocks.find(index), kAllPages);
      ExRaiseStatus(status);
    }
    // Pages dropped by a truncation meanwhile stay dropped.
    PageMask take = read & ~filled.valid & PagesStartingBefore(index, RoundUp(map->fileSize, kPage));
    for (ULONG page = firstPage; !direct && page < endPage; ++page) {
      if (take & (PageMask{1} << page)) {
        std::memcpy(filled.data.get() + page * kPage, scratch.get() + (page - firstPage) * kPage, kPage);
      }
    }
    filled.valid |= take;
  }
}

// For a reader that goes through the file in order (or said it would): fills the blocks from `index`
// that nobody holds yet, up to kReadAheadBlocks and the zero boundary, with one paging read, so that the
// disc sees one large read instead of one per block (the mutex is released across the read). A failed
// read leaves nothing behind: the copy then reads its block alone and reports the failure.
void ReadAhead(std::unique_lock<std::mutex>& lock, SharedMap* map, ULONGLONG index) {
  const LONGLONG zeroFrom = ZeroBoundary(map);
  const LONGLONG spanStart = static_cast<LONGLONG>(index) * kBlock;
  ULONG count = 0;
  while (count < kReadAheadBlocks && spanStart + LONGLONG{count} * kBlock < zeroFrom && !map->blocks.count(index + count)) {
    ++count;
  }
  if (count < 2) return;
  CacheManager& cache = Cache();
  for (ULONG i = 0; i < count; ++i) {
    Block& block = NewBlock(cache, map, index + i);
    block.filling = true;
    ++block.busy;
    ++map->users;
  }
  const auto spanLength = static_cast<ULONG>(std::min<LONGLONG>(LONGLONG{count} * kBlock, RoundUp(zeroFrom - spanStart, kPage)));
  lock.unlock();
  struct Free {
    void operator()(UCHAR* p) const { std::free(p); }
  };
  // Page-aligned, so that the unit below may read into it unbuffered.
  std::unique_ptr<UCHAR, Free> scratch(static_cast<UCHAR*>(std::aligned_alloc(kPage, spanLength)));
  ULONG_PTR got = 0;
  const NTSTATUS status =
      scratch ? PagingIo(map->fileObject, IRP_MJ_READ, spanStart, scratch.get(), spanLength, &got) : STATUS_INSUFFICIENT_RESOURCES;
  // Bytes past a short read or the zero boundary read as zeros.
  const auto keep = static_cast<ULONG>(std::min<LONGLONG>(static_cast<LONGLONG>(got), zeroFrom - spanStart));
  if (NT_SUCCESS(status)) std::fill(scratch.get() + keep, scratch.get() + spanLength, 0);
  lock.lock();
  for (ULONG i = 0; i < count; ++i) {
    auto it = map->blocks.find(index + i);
    Block& block = it->second;
    block.filling = false;
    --block.busy;
    --map->users;
    const ULONG inSpan = i * kBlock;
    const ULONG length = inSpan < spanLength ? std::min(kBlock, spanLength - inSpan) : 0;
    // Pages dropped by a truncation meanwhile stay dropped.
    const PageMask take = NT_SUCCESS(status) ? PagesTouched(0, length) & ~block.valid &
                                                   PagesStartingBefore(index + i, RoundUp(map->fileSize, kPage))
                                             : 0;
    for (ULONG page = 0; page < kPagesPerBlock; ++page) {
      if (take & (PageMask{1} << page)) std::memcpy(block.data.get() + page * kPage, scratch.get() + inSpan + page * kPage, kPage);
    }
    block.valid |= take;
    if (block.valid == 0 && block.busy == 0) DropPages(map, it, kAllPages);
  }
  cache.changed.notify_all();
}

// For a reader that said it reads in order: the clean blocks just before its read go (their memory
// serves the blocks ahead), as it will not come back to them.
void DropBehind(SharedMap* map, LONGLONG offset) {
  const ULONGLONG current = static_cast<ULONGLONG>(offset) / kBlock;
  const ULONGLONG low = current > 2 * kReadAheadBlocks ? current - 2 * kReadAheadBlocks : 0;
  for (auto it = map->blocks.lower_bound(low); it != map->blocks.end() && it->first < current;) {
    const Block& block = it->second;
    if (block.dirty == 0 && block.writing == 0 && block.busy == 0 && !block.filling) {
      DropPages(map, it++, kAllPages);
    } else {
      ++it;
    }
  }
}

// Whether a read from `offset` through the file object goes on where its last one ended (the first
// read of a file does not count) or the opener said it reads in order; remembers where this one ends.
bool ReadsInOrder(PFILE_OBJECT fileObject, LONGLONG offset, ULONG length) {
  auto* privateMap = static_cast<PrivateMap*>(fileObject->PrivateCacheMap);
  if (!privateMap) return false;
  const bool inOrder = (fileObject->Flags & FO_SEQUENTIAL_ONLY) || (privateMap->nextRead > 0 && offset == privateMap->nextRead);
  privateMap->nextRead = offset + length;
  return inOrder;
}

// Zeroes the part of the last page past a new end of file, and drops every page after it.
void Truncate(SharedMap* map, LONGLONG newSize) {
  const LONGLONG keepEnd = RoundUp(newSize, kPage);
  for (auto it = map->blocks.lower_bound(static_cast<ULONGLONG>(newSize) / kBlock); it != map->blocks.end();) {
    auto current = it++;
    const ULONGLONG index = current->first;
    Block& block = current->second;
    const LONGLONG blockStart = static_cast<LONGLONG>(index) * kBlock;
    if (newSize > blockStart && newSize < blockStart + kBlock) {
      ULONG tail = static_cast<ULONG>(newSize - blockStart);
      std::memset(block.data.get() + tail, 0, RoundUp(tail, kPage) - tail);
    }
    DropPages(map, current, kAllPages & ~PagesStartingBefore(index, keepEnd));
  }
  map->writtenHighWater = std::min(map->writtenHighWater, newSize);
}

PMDL DescribeBlock(CacheManager& cache, SharedMap* map, ULONGLONG index, Block& block, ULONG inBlock, ULONG n) {
  PMDL mdl = IoAllocateMdl(block.data.get() + inBlock, n, FALSE, FALSE, nullptr);
  if (!mdl) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  MmBuildMdlForNonPagedPool(mdl);
  ++block.busy;
  ++map->users;
  cache.mdls[mdl] = MdlUse{map, index, inBlock, n};
  return mdl;
}

// Ends the MDLs of a chain: marks their pages dirty for a write, frees them and lets the map go.
void EndMdlChain(PMDL chain, bool wrote) {
  CacheManager& cache = Cache();
  std::vector<Teardown> teardowns;
  {
    std::lock_guard lock(cache.mutex);
    for (PMDL mdl = chain; mdl;) {
      PMDL next = mdl->Next;
      auto use = cache.mdls.find(mdl);
      if (use != cache.mdls.end()) {
        SharedMap* map = use->second.map;
        Block& block = map->blocks.find(use->second.block)->second;
        if (wrote) SetDirty(map, use->second.block, block, PagesTouched(use->second.offset, use->second.length));
        --block.busy;
        --map->users;
        cache.mdls.erase(use);
        teardowns.push_back(TearDownIfUnused(map));
      }
      IoFreeMdl(mdl);
      mdl = next;
    }
    cache.changed.notify_all();
  }
  for (Teardown& t : teardowns) t.Finish();
}

// Builds the MDL chain over the cache pages of a range, filling them as a read or a write needs.
PMDL MdlChainFor(PFILE_OBJECT fileObject, LONGLONG offset, ULONG length, bool forWrite) {
  CacheManager& cache = Cache();
  std::unique_lock lock(cache.mutex);
  SharedMap* map = MapOf(fileObject);
  PMDL first = nullptr;
  PMDL* link = &first;
  TerminationHandler cleanup([&](bool abnormal) {
    if (!abnormal) return;
    lock.unlock();
    EndMdlChain(first, false);
  });
  for (LONGLONG pos = offset, end = offset + length; pos < end;) {
    ULONGLONG index = static_cast<ULONGLONG>(pos) / kBlock;
    ULONG inBlock = static_cast<ULONG>(pos % kBlock);
    ULONG n = static_cast<ULONG>(std::min<LONGLONG>(end - pos, kBlock - inBlock));
    Block& block = PrepareBlock(lock, map, index, inBlock, n, forWrite);
    if (forWrite) {
      // Wholly covered pages are the caller's to fill: they start as zeros, never as stale memory.
      PageMask fresh = PagesTouched(inBlock, n) & ~block.valid;
      for (ULONG page = 0; page < kPagesPerBlock; ++page) {
        if (fresh & (PageMask{1} << page)) std::memset(block.data.get() + page * kPage, 0, kPage);
      }
      block.valid |= fresh;
    }
    *link = DescribeBlock(cache, map, index, block, inBlock, n);
    link = &(*link)->Next;
    Touch(cache, block);
    pos += n;
  }
  return first;
}

}  // namespace

CacheManager& Cache() {
  static auto* cache = new CacheManager;  // never destroyed: the lazy writer may outlive static teardown
  return *cache;
}

void Teardown::Finish() {
  for (PCACHE_UNINITIALIZE_EVENT event : events) KeSetEvent(&event->Event, IO_NO_INCREMENT, FALSE);
  if (fileObject) ObDereferenceObject(fileObject);
}

Teardown TearDownIfUnused(SharedMap* map) {
  Teardown teardown;
  if (!map->privateMaps.empty() || !map->dirtyBlocks.empty() || map->users != 0) return teardown;
  CacheManager& cache = Cache();
  for (auto it = map->blocks.begin(); it != map->blocks.end();) {
    cache.lru.erase(it->second.lru);
    cache.residentBytes -= kBlock;
    it = map->blocks.erase(it);
  }
  cache.maps.remove(map);
  if (map->section->SharedCacheMap == map) map->section->SharedCacheMap = nullptr;
  teardown.fileObject = map->fileObject;
  teardown.events = std::move(map->uninitializeEvents);
  delete map;
  return teardown;
}

void SetDirty(SharedMap* map, ULONGLONG index, Block& block, PageMask pages) {
  PageMask added = pages & ~block.dirty;
  if (!added) return;
  if (map->dirtyBlocks.empty()) {
    map->dirtySince = Clock::now();
    WakeLazyWriter();
  }
  block.dirty |= added;
  map->dirtyBlocks.insert(index);
  Cache().dirtyBytes += static_cast<ULONGLONG>(__builtin_popcount(added)) * kPage;
}

void ClearDirty(SharedMap* map, ULONGLONG index, Block& block, PageMask pages) {
  PageMask removed = pages & block.dirty;
  if (!removed) return;
  block.dirty &= ~removed;
  if (!block.dirty) map->dirtyBlocks.erase(index);
  Cache().dirtyBytes -= static_cast<ULONGLONG>(__builtin_popcount(removed)) * kPage;
}

void DropPages(SharedMap* map, std::map<ULONGLONG, Block>::iterator it, PageMask pages) {
  Block& block = it->second;
  ClearDirty(map, it->first, block, pages);
  block.valid &= ~pages;
  if (block.valid == 0 && block.dirty == 0 && block.busy == 0) {
    CacheManager& cache = Cache();
    cache.lru.erase(block.lru);
    cache.residentBytes -= kBlock;
    if (cache.spareBlocks.size() < kSpareBlocks) cache.spareBlocks.push_back(std::move(block.data));
    map->blocks.erase(it);
  }
}

NTSTATUS WriteBack(SharedMap* map, LONGLONG from, LONGLONG to, ULONGLONG* bytesWritten,
                   std::vector<FailedRun>* failed) {
  CacheManager& cache = Cache();
  NTSTATUS result = STATUS_SUCCESS;
  *bytesWritten = 0;
  std::unique_lock lock(cache.mutex);
  // One sweep, forward only: pages dirtied behind the sweep, or blocks dirtied past the last block dirty
  // at the start, wait for the next write-back, so a steady writer cannot keep this one going.
  if (map->dirtyBlocks.empty()) return result;
  const ULONGLONG endIndex =
      std::min(static_cast<ULONGLONG>(RoundUp(to, kBlock) / kBlock), *map->dirtyBlocks.rbegin() + 1);
  ULONGLONG sweepBlock = 0;
  ULONG sweepPage = 0;  // pages of sweepBlock below it are done
  for (ULONGLONG cursor = static_cast<ULONGLONG>(from) / kBlock;;) {
    auto next = map->dirtyBlocks.lower_bound(cursor);
    if (next == map->dirtyBlocks.end() || *next >= endIndex) break;
    const ULONGLONG index = *next;
    auto it = map->blocks.find(index);
    Block& block = it->second;
    const LONGLONG blockStart = static_cast<LONGLONG>(index) * kBlock;

    // Pages past the end of the file are never written.
    PageMask inFile = PagesStartingBefore(index, RoundUp(map->fileSize, kPage));
    if (block.dirty & ~inFile) DropPages(map, it, ~inFile & kAllPages);
    it = map->blocks.find(index);
    if (it == map->blocks.end()) {
      cursor = index + 1;
      continue;
    }
    PageMask inRange = PagesStartingBefore(index, to) & ~PagesStartingBefore(index, from - from % kPage);
    if (index == sweepBlock) inRange &= ~((PageMask{1} << sweepPage) - 1);
    PageMask candidates = block.dirty & inRange;
    if (!candidates) {
      cursor = index + 1;
      continue;
    }
    if (candidates & block.writing) {
      // An older copy of these pages is on its way to the disc: wait for it, so that the newer copy
      // is written after it and not overwritten by it.
      cache.changed.wait(lock);
      continue;
    }
    const ULONG firstPage = static_cast<ULONG>(__builtin_ctz(candidates));
    ULONG endPage = firstPage;
    while (endPage < kPagesPerBlock && (candidates & (PageMask{1} << endPage))) ++endPage;
    const PageMask run = PagesTouched(firstPage * kPage, (endPage - firstPage) * kPage);
    const LONGLONG runStart = blockStart + firstPage * kPage;
    const ULONG runLength = (endPage - firstPage) * kPage;
    sweepBlock = index;
    sweepPage = endPage;
    std::vector<UCHAR> snapshot(block.data.get() + firstPage * kPage, block.data.get() + endPage * kPage);
    ClearDirty(map, index, block, run);
    block.writing |= run;
    ++block.busy;
    lock.unlock();

    ULONG_PTR written = 0;
    NTSTATUS status = PagingIo(map->fileObject, IRP_MJ_WRITE, runStart, snapshot.data(), runLength, &written);

    lock.lock();
    it = map->blocks.find(index);
    --it->second.busy;
    it->second.writing &= ~run;
    if (NT_SUCCESS(status)) {
      *bytesWritten += runLength;
      map->writtenHighWater = std::max(map->writtenHighWater, std::min(runStart + runLength, map->fileSize));
    } else {
      // Still in the file: the pages stay dirty for a later attempt.
      PageMask keep = run & it->second.valid & PagesStartingBefore(index, RoundUp(map->fileSize, kPage));
      SetDirty(map, index, it->second, keep);
      if (failed) failed->push_back(FailedRun{runStart, runLength, status});
      if (NT_SUCCESS(result)) result = status;
      cursor = index + 1;
    }
    if (it->second.valid == 0 && it->second.dirty == 0 && it->second.busy == 0) DropPages(map, it, 0);
    cache.changed.notify_all();
  }
  return result;
}

}  // namespace jov::kernel::cc

using namespace jov::kernel::cc;

void CcInitializeCacheMap(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes, BOOLEAN PinAccess,
                          PCACHE_MANAGER_CALLBACKS Callbacks, PVOID LazyWriteContext) {
  CacheManager& cache = Cache();
  std::lock_guard lock(cache.mutex);
  PSECTION_OBJECT_POINTERS section = FileObject->SectionObjectPointer;
  if (!section) ExRaiseStatus(STATUS_INVALID_PARAMETER);
  auto* map = static_cast<SharedMap*>(section->SharedCacheMap);
  if (!map) {
    map = new SharedMap;
    map->section = section;
    map->fileObject = FileObject;
    if (Callbacks) map->callbacks = *Callbacks;
    map->lazyWriteContext = LazyWriteContext;
    map->allocationSize = FileSizes->AllocationSize.QuadPart;
    map->fileSize = FileSizes->FileSize.QuadPart;
    map->validDataLength = FileSizes->ValidDataLength.QuadPart;
    ObReferenceObject(FileObject);
    section->SharedCacheMap = map;
    cache.maps.push_back(map);
    EnsureLazyWriter();
  } else {
    // A later opener may know of a larger stream; sizes only shrink through CcSetFileSizes.
    map->allocationSize = std::max(map->allocationSize, FileSizes->AllocationSize.QuadPart);
    map->fileSize = std::max(map->fileSize, FileSizes->FileSize.QuadPart);
  }
  if (!FileObject->PrivateCacheMap) {
    auto* privateMap = new PrivateMap{map, FileObject, 0};
    map->privateMaps.insert(privateMap);
    FileObject->PrivateCacheMap = privateMap;
  }
}

BOOLEAN CcUninitializeCacheMap(PFILE_OBJECT FileObject, PLARGE_INTEGER TruncateSize,
                               PCACHE_UNINITIALIZE_EVENT UninitializeEvent) {
  CacheManager& cache = Cache();
  Teardown teardown;
  BOOLEAN hadPrivateMap = FALSE;
  {
    std::lock_guard lock(cache.mutex);
    PSECTION_OBJECT_POINTERS section = FileObject->SectionObjectPointer;
    auto* map = section ? static_cast<SharedMap*>(section->SharedCacheMap) : nullptr;
    if (auto* privateMap = static_cast<PrivateMap*>(FileObject->PrivateCacheMap)) {
      privateMap->shared->privateMaps.erase(privateMap);
      delete privateMap;
      FileObject->PrivateCacheMap = nullptr;
      hadPrivateMap = TRUE;
    }
    if (map) {
      if (TruncateSize) {
        map->fileSize = std::min(map->fileSize, TruncateSize->QuadPart);
        map->validDataLength = std::min(map->validDataLength, map->fileSize);
        map->allocationSize = std::min(map->allocationSize, map->fileSize);
        Truncate(map, map->fileSize);
      }
      if (UninitializeEvent) map->uninitializeEvents.push_back(UninitializeEvent);
      teardown = TearDownIfUnused(map);
      // A map left with dirty pages and no opener is written by the next pass, not after the delay.
      if (section->SharedCacheMap == map && map->privateMaps.empty()) WakeLazyWriter();
    } else if (UninitializeEvent) {
      teardown.events.push_back(UninitializeEvent);
    }
  }
  teardown.Finish();
  return hadPrivateMap;
}

BOOLEAN CcCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, PVOID Buffer,
                   PIO_STATUS_BLOCK IoStatus) {
  CacheManager& cache = Cache();
  std::unique_lock lock(cache.mutex);
  SharedMap* map = MapOf(FileObject);
  const LONGLONG offset = FileOffset->QuadPart;
  if (!Wait && !RangeReady(map, offset, Length, false)) return FALSE;
  auto* out = static_cast<UCHAR*>(Buffer);
  const bool inOrder = ReadsInOrder(FileObject, offset, Length);
  for (LONGLONG pos = offset, end = offset + Length; pos < end;) {
    ULONGLONG index = static_cast<ULONGLONG>(pos) / kBlock;
    ULONG inBlock = static_cast<ULONG>(pos % kBlock);
    ULONG n = static_cast<ULONG>(std::min<LONGLONG>(end - pos, kBlock - inBlock));
    if (inOrder && !map->blocks.count(index)) ReadAhead(lock, map, index);
    Block& block = PrepareBlock(lock, map, index, inBlock, n, false);
    std::memcpy(out + (pos - offset), block.data.get() + inBlock, n);
    Touch(cache, block);
    pos += n;
  }
  if (FileObject->Flags & FO_SEQUENTIAL_ONLY) DropBehind(map, offset);
  EvictIfNeeded(cache);
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Length;
  return TRUE;
}

BOOLEAN CcCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, PVOID Buffer) {
  CacheManager& cache = Cache();
  const LONGLONG offset = FileOffset->QuadPart;
  {
    std::unique_lock lock(cache.mutex);
    SharedMap* map = MapOf(FileObject);
    if (!Wait && !RangeReady(map, offset, Length, true)) return FALSE;
    const auto* in = static_cast<const UCHAR*>(Buffer);
    for (LONGLONG pos = offset, end = offset + Length; pos < end;) {
      ULONGLONG index = static_cast<ULONGLONG>(pos) / kBlock;
      ULONG inBlock = static_cast<ULONG>(pos % kBlock);
      ULONG n = static_cast<ULONG>(std::min<LONGLONG>(end - pos, kBlock - inBlock));
      Block& block = PrepareBlock(lock, map, index, inBlock, n, true);
      std::memcpy(block.data.get() + inBlock, in + (pos - offset), n);
      block.valid |= PagesTouched(inBlock, n);
      SetDirty(map, index, block, PagesTouched(inBlock, n));
      Touch(cache, block);
      pos += n;
    }
    EvictIfNeeded(cache);
  }
  if (FileObject->Flags & FO_WRITE_THROUGH) {
    IO_STATUS_BLOCK flushed{};
    CcFlushCache(FileObject->SectionObjectPointer, FileOffset, Length, &flushed);
    if (!NT_SUCCESS(flushed.Status)) ExRaiseStatus(flushed.Status);
  }
  return TRUE;
}

void CcMdlRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, PMDL* MdlChain,
               PIO_STATUS_BLOCK IoStatus) {
  *MdlChain = MdlChainFor(FileObject, FileOffset->QuadPart, Length, false);
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Length;
}

void CcMdlReadComplete(PFILE_OBJECT FileObject, PMDL MdlChain) { EndMdlChain(MdlChain, false); }

void CcPrepareMdlWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, PMDL* MdlChain,
                       PIO_STATUS_BLOCK IoStatus) {
  *MdlChain = MdlChainFor(FileObject, FileOffset->QuadPart, Length, true);
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Length;
}

void CcMdlWriteComplete(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PMDL MdlChain) {
  EndMdlChain(MdlChain, true);
}

void CcFlushCache(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset, ULONG Length,
                  PIO_STATUS_BLOCK IoStatus) {
  CacheManager& cache = Cache();
  SharedMap* map;
  {
    std::lock_guard lock(cache.mutex);
    map = SectionObjectPointer ? static_cast<SharedMap*>(SectionObjectPointer->SharedCacheMap) : nullptr;
    if (map) ++map->users;
  }
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = 0;
  if (!map) return;
  const LONGLONG from = FileOffset ? FileOffset->QuadPart : 0;
  const LONGLONG to = FileOffset && Length ? from + Length : LLONG_MAX - kBlock;
  ULONGLONG written = 0;
  NTSTATUS status = WriteBack(map, from, to, &written, nullptr);
  Teardown teardown;
  std::vector<DeferredWrite> posts;
  {
    std::lock_guard lock(cache.mutex);
    --map->users;
    teardown = TearDownIfUnused(map);
    posts = TakeFittingDeferredWrites();
  }
  teardown.Finish();
  for (const DeferredWrite& post : posts) post.routine(post.context1, post.context2);
  IoStatus->Status = status;
  IoStatus->Information = NT_SUCCESS(status) ? written : 0;
}

BOOLEAN CcPurgeCacheSection(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset, ULONG Length,
                            BOOLEAN UninitializeCacheMaps) {
  CacheManager& cache = Cache();
  Teardown teardown;
  {
    std::lock_guard lock(cache.mutex);
    auto* map = SectionObjectPointer ? static_cast<SharedMap*>(SectionObjectPointer->SharedCacheMap) : nullptr;
    if (!map) return TRUE;
    const bool whole = !FileOffset || Length == 0;
    const LONGLONG from = whole ? 0 : FileOffset->QuadPart - FileOffset->QuadPart % kPage;
    const LONGLONG to = whole ? LLONG_MAX - kBlock : RoundUp(FileOffset->QuadPart + Length, kPage);
    auto first = map->blocks.lower_bound(static_cast<ULONGLONG>(from) / kBlock);
    auto last = map->blocks.lower_bound(static_cast<ULONGLONG>(RoundUp(to, kBlock) / kBlock));
    for (auto it = first; it != last; ++it) {
      if (it->second.busy) return FALSE;
    }
    for (auto it = first; it != last;) {
      auto current = it++;
      PageMask pages =
          PagesStartingBefore(current->first, to) & ~PagesStartingBefore(current->first, from) & kAllPages;
      DropPages(map, current, pages);
    }
    if (UninitializeCacheMaps) {
      for (PrivateMap* privateMap : map->privateMaps) {
        privateMap->fileObject->PrivateCacheMap = nullptr;
        delete privateMap;
      }
      map->privateMaps.clear();
    }
    teardown = TearDownIfUnused(map);
    cache.changed.notify_all();
  }
  teardown.Finish();
  return TRUE;
}

void CcSetFileSizes(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes) {
  CacheManager& cache = Cache();
  std::lock_guard lock(cache.mutex);
  PSECTION_OBJECT_POINTERS section = FileObject->SectionObjectPointer;
  auto* map = section ? static_cast<SharedMap*>(section->SharedCacheMap) : nullptr;
  if (!map) return;
  const LONGLONG oldSize = map->fileSize;
  map->allocationSize = FileSizes->AllocationSize.QuadPart;
  map->fileSize = FileSizes->FileSize.QuadPart;
  map->validDataLength = std::min(FileSizes->ValidDataLength.QuadPart, map->fileSize);
  if (map->fileSize < oldSize) Truncate(map, map->fileSize);
  cache.changed.notify_all();
}

PLARGE_INTEGER CcGetFileSizePointer(PFILE_OBJECT FileObject) {
  std::lock_guard lock(Cache().mutex);
  PSECTION_OBJECT_POINTERS section = FileObject->SectionObjectPointer;
  auto* map = section ? static_cast<SharedMap*>(section->SharedCacheMap) : nullptr;
  static_assert(sizeof(LARGE_INTEGER) == sizeof(map->fileSize));
  return map ? reinterpret_cast<PLARGE_INTEGER>(&map->fileSize) : nullptr;
}

void CcSetReadAheadGranularity(PFILE_OBJECT FileObject, ULONG Granularity) {
  std::lock_guard lock(Cache().mutex);
  if (auto* privateMap = static_cast<PrivateMap*>(FileObject->PrivateCacheMap)) {
    privateMap->readAheadGranularity = Granularity;
  }
}

BOOLEAN MmCanFileBeTruncated(PSECTION_OBJECT_POINTERS SectionPointer, PLARGE_INTEGER NewFileSize) { return TRUE; }

namespace {

// The image section of a stream: the number of its mapped views.
struct ImageSection {
  ULONG views = 0;
};
std::mutex imageSectionsMutex;

}  // namespace

BOOLEAN MmFlushImageSection(PSECTION_OBJECT_POINTERS SectionObjectPointer, MMFLUSH_TYPE FlushType) {
  std::lock_guard lock(imageSectionsMutex);
  return SectionObjectPointer == nullptr || SectionObjectPointer->ImageSectionObject == nullptr;
}

void jov::kernel::MmMapImageView(PFILE_OBJECT FileObject) {
  std::lock_guard lock(imageSectionsMutex);
  PSECTION_OBJECT_POINTERS section = FileObject->SectionObjectPointer;
  if (!section->ImageSectionObject) section->ImageSectionObject = new ImageSection;
  ++static_cast<ImageSection*>(section->ImageSectionObject)->views;
}

void jov::kernel::MmUnmapImageView(PFILE_OBJECT FileObject) {
  std::lock_guard lock(imageSectionsMutex);
  PSECTION_OBJECT_POINTERS section = FileObject->SectionObjectPointer;
  auto* image = static_cast<ImageSection*>(section->ImageSectionObject);
  if (image && --image->views == 0) {
    delete image;
    section->ImageSectionObject = nullptr;
  }
}

BOOLEAN MmForceSectionClosed(PSECTION_OBJECT_POINTERS SectionObjectPointer, BOOLEAN DelayClose) {
  CacheManager& cache = Cache();
  Teardown teardown;
  bool closed;
  {
    std::lock_guard lock(cache.mutex);
    auto* map = SectionObjectPointer ? static_cast<SharedMap*>(SectionObjectPointer->SharedCacheMap) : nullptr;
    if (map) teardown = TearDownIfUnused(map);
    closed = SectionObjectPointer == nullptr || SectionObjectPointer->SharedCacheMap == nullptr;
  }
  teardown.Finish();
  return closed;
}

PVOID MmLockPagableDataSection(PVOID AddressWithinSection) { return AddressWithinSection; }

void MmUnlockPagableImageSection(PVOID ImageSectionHandle) {}
