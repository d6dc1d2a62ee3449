// Cache manager and the memory manager's section calls that file systems make.
//
// A cached stream has one shared cache map, found through its section object pointers, and one private
// cache map per file object that caches it. The shared map holds the stream's pages in 64 KiB blocks with
// a valid and a dirty bit per 4 KiB page. Pages are filled by synchronous paging reads sent to the file
// system through the file object that created the map; bytes past the valid data length read as zeros
// without a read. Dirty pages are written back with paging writes by the lazy writer (a system thread,
// after a delay, holding the file through the file system's acquire-for-lazy-write callback) or by
// CcFlushCache in the caller's thread. The shared map keeps a reference on its file object, so a map whose
// last private map went while pages were still dirty stays, with that file object, until the lazy writer
// has written them; the file's close waits for it.
//
// Nothing maps or pins views here: there are no pin, map or read-ahead calls, and no user-mapped
// sections, so the Mm section checks always allow truncation and deletion.
#pragma once

#include <string>
#include <vector>

#include "kernel/fsrtl.h"
#include "kernel/io.h"

// The sizes the cache manager keeps for a stream.
struct CC_FILE_SIZES {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER FileSize;
  LARGE_INTEGER ValidDataLength;
};
using PCC_FILE_SIZES = CC_FILE_SIZES*;

// Signalled once the shared cache map of the stream is gone (CcUninitializeCacheMap).
struct CACHE_UNINITIALIZE_EVENT {
  CACHE_UNINITIALIZE_EVENT* Next;
  KEVENT Event;
};
using PCACHE_UNINITIALIZE_EVENT = CACHE_UNINITIALIZE_EVENT*;

inline BOOLEAN CcIsFileCached(PFILE_OBJECT FileObject) {
  return FileObject->SectionObjectPointer && FileObject->SectionObjectPointer->SharedCacheMap;
}

// Starts caching through the file object: creates the stream's shared cache map (taking a reference on
// the file object) or joins it, and gives the file object its private cache map. PinAccess is accepted
// and has no effect. Raises STATUS_INSUFFICIENT_RESOURCES when the pool refuses.
void CcInitializeCacheMap(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes, BOOLEAN PinAccess,
                          PCACHE_MANAGER_CALLBACKS Callbacks, PVOID LazyWriteContext);
// Stops caching through the file object. TruncateSize, when given, becomes the stream's size first
// (pages past it dropped, never written). The shared map goes when no private map and no dirty page is
// left; UninitializeEvent, when given, is signalled then (at once when the map is already gone). TRUE
// when the file object had a private cache map.
BOOLEAN CcUninitializeCacheMap(PFILE_OBJECT FileObject, PLARGE_INTEGER TruncateSize,
                               PCACHE_UNINITIALIZE_EVENT UninitializeEvent);
// Copies between the cache and Buffer. Without Wait, FALSE (and nothing copied or changed) when a page
// would have to be read or is being read or written. A failed page read raises its status. A write to a
// file object opened write-through is flushed before returning (a failed flush raises).
BOOLEAN CcCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, PVOID Buffer,
                   PIO_STATUS_BLOCK IoStatus);
BOOLEAN CcCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, PVOID Buffer);
// MDL access to the cache pages of a range: the chain describes the pages themselves, which stay in the
// cache until the matching completion. IoStatus gets the length; a failed page read is raised.
void CcMdlRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, PMDL* MdlChain,
               PIO_STATUS_BLOCK IoStatus);
void CcMdlReadComplete(PFILE_OBJECT FileObject, PMDL MdlChain);
void CcPrepareMdlWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, PMDL* MdlChain,
                       PIO_STATUS_BLOCK IoStatus);
// Marks the pages of the chain dirty and frees the chain.
void CcMdlWriteComplete(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PMDL MdlChain);
// Writes the dirty pages of the range (the whole stream without FileOffset) with paging writes in the
// caller's thread. IoStatus: the first failure, else success with the bytes written. Pages whose write
// failed stay dirty.
void CcFlushCache(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset, ULONG Length,
                  PIO_STATUS_BLOCK IoStatus);
// Drops the pages of the range (the whole stream without FileOffset or with Length 0), dirty or not.
// FALSE, and nothing dropped, while a page of the range is being read or written or held by an MDL.
// UninitializeCacheMaps also ends every private cache map of the stream.
BOOLEAN CcPurgeCacheSection(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset, ULONG Length,
                            BOOLEAN UninitializeCacheMaps);
// New sizes of a cached stream; pages past a lower FileSize are dropped without being written and the
// rest of the last page reads as zeros. Nothing happens when the stream has no shared cache map.
void CcSetFileSizes(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes);
// The file size the stream's shared cache map holds (null when the stream is not cached); the caller
// holds the file, so that the size does not move while it is read.
PLARGE_INTEGER CcGetFileSizePointer(PFILE_OBJECT FileObject);
// Write throttling: TRUE when BytesToWrite more dirty bytes fit under the cache's dirty limit. With Wait
// the call waits (waking the lazy writer) until they fit; without, it answers FALSE at once.
BOOLEAN CcCanIWrite(PFILE_OBJECT FileObject, ULONG BytesToWrite, BOOLEAN Wait, UCHAR Retrying);
using PCC_POST_DEFERRED_WRITE = void (*)(PVOID Context1, PVOID Context2);
// Calls PostRoutine once the write fits (at once when it fits now), from the lazy writer's thread.
void CcDeferWrite(PFILE_OBJECT FileObject, PCC_POST_DEFERRED_WRITE PostRoutine, PVOID Context1, PVOID Context2,
                  ULONG BytesToWrite, BOOLEAN Retrying);
// Recorded only: there is no read-ahead.
void CcSetReadAheadGranularity(PFILE_OBJECT FileObject, ULONG Granularity);
// Returns once the lazy writer's pass in progress (if any) has ended; STATUS_SUCCESS.
NTSTATUS CcWaitForCurrentLazyWriterActivity();

// ---- Memory manager section calls ------------------------------------------------------------------------

enum MMFLUSH_TYPE { MmFlushForDelete = 0, MmFlushForWrite = 1 };

// No data view of a file is mapped here: truncation is always allowed.
BOOLEAN MmCanFileBeTruncated(PSECTION_OBJECT_POINTERS SectionPointer, PLARGE_INTEGER NewFileSize);
// FALSE while a view of the stream is mapped as an image (jov::kernel::MmMapImageView), for either flush
// type: the image cannot be thrown away under its mapping. TRUE when the stream has no image section.
BOOLEAN MmFlushImageSection(PSECTION_OBJECT_POINTERS SectionObjectPointer, MMFLUSH_TYPE FlushType);
// TRUE when the stream has no cache map left, or only one that no file object uses and that holds no
// dirty page (it is then torn down). A map with dirty pages stays until the lazy writer wrote them.
BOOLEAN MmForceSectionClosed(PSECTION_OBJECT_POINTERS SectionObjectPointer, BOOLEAN DelayClose);
// Code and data are always resident: these do nothing.
PVOID MmLockPagableDataSection(PVOID AddressWithinSection);
void MmUnlockPagableImageSection(PVOID ImageSectionHandle);

namespace jov::kernel {

// Tunables of the cache manager (tests and benchmarks set them; defaults suit a running machine).
struct CacheSettings {
  ULONG LazyWriteDelayMs = 1000;     // a page is written back once it has been dirty this long
  ULONG WriteAttempts = 3;           // failed lazy-writer passes before dirty data are given up
  ULONGLONG CacheLimitBytes = 0;     // resident pages; clean pages beyond it are evicted (0: from memory size)
  ULONGLONG DirtyLimitBytes = 0;     // dirty bytes before writers are throttled (0: a quarter of the limit)
};
void CcSetSettings(const CacheSettings& settings);
CacheSettings CcGetSettings();

// Runs a full lazy-writer pass now, writing every dirty page whatever its age, and returns when it ended.
void CcRunLazyWriterPass();
// Dirty bytes in the cache, and resident bytes.
ULONGLONG CcDirtyBytes();
ULONGLONG CcResidentBytes();

// Data the lazy writer gave up after repeated write failures. Each loss is reported as an informational
// hard error with STATUS_LOST_WRITEBEHIND_DATA and the file's name, and kept in a list that tests read.
struct LostWriteBehind {
  std::u16string FileName;
  NTSTATUS Status;         // the last failure of the write
  LONGLONG FileOffset;
  ULONG Length;
};
std::vector<LostWriteBehind> CcLostWriteBehindReports();
void CcClearLostWriteBehindReports();

// A view of the file's stream mapped as an executable image, as a loader maps a program: the stream gets
// an image section (ImageSectionObject) that lives while a view is mapped. Views are counted; the
// section goes with the last unmap.
void MmMapImageView(PFILE_OBJECT FileObject);
void MmUnmapImageView(PFILE_OBJECT FileObject);

}  // namespace jov::kernel
