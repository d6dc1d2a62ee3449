// FsRtl and cache-manager types that a file system embeds in its control blocks: the common and
// advanced FCB headers, the cache manager's callback table, and the byte-range lock, oplock, large MCB,
// tunnel cache and change-notification holders. The packages behind the holders are separate; here a
// holder is only the storage a control block carries for its package.
#pragma once

#include <cstddef>

#include "base/types.h"
#include "kernel/ex.h"
#include "kernel/io.h"
#include "kernel/rtl.h"

// ---- FCB headers ------------------------------------------------------------------------------------

// IsFastIoPossible of a header.
enum FAST_IO_POSSIBLE : UCHAR { FastIoIsNotPossible = 0, FastIoIsPossible = 1, FastIoIsQuestionable = 2 };

// Flags of a header.
constexpr UCHAR FSRTL_FLAG_FILE_MODIFIED = 0x01;
constexpr UCHAR FSRTL_FLAG_FILE_LENGTH_CHANGED = 0x02;
constexpr UCHAR FSRTL_FLAG_LIMIT_MODIFIED_PAGES = 0x04;
constexpr UCHAR FSRTL_FLAG_ACQUIRE_MAIN_RSRC_EX = 0x08;
constexpr UCHAR FSRTL_FLAG_ACQUIRE_MAIN_RSRC_SH = 0x10;
constexpr UCHAR FSRTL_FLAG_USER_MAPPED_FILE = 0x20;
constexpr UCHAR FSRTL_FLAG_ADVANCED_HEADER = 0x40;
// Flags2 of a header.
constexpr UCHAR FSRTL_FLAG2_DO_MODIFIED_WRITE = 0x01;
constexpr UCHAR FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS = 0x02;
// Version of an advanced header that carries every field below.
constexpr UCHAR FSRTL_FCB_HEADER_V5 = 5;

// The header that FsContext of a cached file object points to: the cache manager and the fast-I/O
// paths read the sizes and take the two resources through it.
struct FSRTL_COMMON_FCB_HEADER {
  SHORT NodeTypeCode;
  SHORT NodeByteSize;
  UCHAR Flags;
  UCHAR IsFastIoPossible;  // FAST_IO_POSSIBLE
  UCHAR Flags2;
  UCHAR Reserved : 4;
  UCHAR Version : 4;
  PERESOURCE Resource;
  PERESOURCE PagingIoResource;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER FileSize;
  LARGE_INTEGER ValidDataLength;
};
using PFSRTL_COMMON_FCB_HEADER = FSRTL_COMMON_FCB_HEADER*;

// The common header followed by the fast mutex that guards its sizes and the filters' per-stream
// contexts. The fields are repeated rather than inherited so that control blocks that embed the header
// keep a standard layout (their links are found with offsetof).
struct FSRTL_ADVANCED_FCB_HEADER {
  SHORT NodeTypeCode;
  SHORT NodeByteSize;
  UCHAR Flags;
  UCHAR IsFastIoPossible;
  UCHAR Flags2;
  UCHAR Reserved : 4;
  UCHAR Version : 4;
  PERESOURCE Resource;
  PERESOURCE PagingIoResource;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER FileSize;
  LARGE_INTEGER ValidDataLength;
  PFAST_MUTEX FastMutex;
  LIST_ENTRY FilterContexts;
};
using PFSRTL_ADVANCED_FCB_HEADER = FSRTL_ADVANCED_FCB_HEADER*;
static_assert(offsetof(FSRTL_ADVANCED_FCB_HEADER, ValidDataLength) == offsetof(FSRTL_COMMON_FCB_HEADER, ValidDataLength) &&
              sizeof(FSRTL_COMMON_FCB_HEADER) == offsetof(FSRTL_ADVANCED_FCB_HEADER, FastMutex));

// ---- Cache manager callbacks -------------------------------------------------------------------------

// The routines through which the lazy writer and read-ahead take a file's resources; Context is the one
// given when the file's cache was set up.
using PACQUIRE_FOR_LAZY_WRITE = BOOLEAN (*)(PVOID Context, BOOLEAN Wait);
using PRELEASE_FROM_LAZY_WRITE = void (*)(PVOID Context);
using PACQUIRE_FOR_READ_AHEAD = BOOLEAN (*)(PVOID Context, BOOLEAN Wait);
using PRELEASE_FROM_READ_AHEAD = void (*)(PVOID Context);

struct CACHE_MANAGER_CALLBACKS {
  PACQUIRE_FOR_LAZY_WRITE AcquireForLazyWrite;
  PRELEASE_FROM_LAZY_WRITE ReleaseFromLazyWrite;
  PACQUIRE_FOR_READ_AHEAD AcquireForReadAhead;
  PRELEASE_FROM_READ_AHEAD ReleaseFromReadAhead;
};
using PCACHE_MANAGER_CALLBACKS = CACHE_MANAGER_CALLBACKS*;

// The value a cache-manager thread holds as its top-level IRP while a file system's callback has the
// file's resources, so that requests issued meanwhile are known not to be top-level.
inline PIRP const FSRTL_CACHE_TOP_LEVEL_IRP = reinterpret_cast<PIRP>(2);

// ---- Package holders ------------------------------------------------------------------------------------

// Byte-range locks of one file. FastIoIsQuestionable is set while the file has any lock, so the fast
// paths ask the file system before they read or write.
struct FILE_LOCK {
  BOOLEAN FastIoIsQuestionable;
  PVOID LockInformation;  // the package's lock table, or none
};
using PFILE_LOCK = FILE_LOCK*;

// Opportunistic locks of one file: the package's state, or none.
using OPLOCK = PVOID;
using POPLOCK = OPLOCK*;
// TRUE when the oplock state lets fast I/O proceed on the file. Oplocks are never granted here, so no
// oplock ever stands in the way.
BOOLEAN FsRtlOplockIsFastIoPossible(POPLOCK Oplock);

// Runs of a file: virtual block number to logical block number.
struct LARGE_MCB {
  PVOID Impl;  // the package's run table, or none
};
using PLARGE_MCB = LARGE_MCB*;

// Recently removed names of a volume.
struct TUNNEL {
  PVOID Impl;  // the package's cache, or none
};
using PTUNNEL = TUNNEL*;

// Synchronisation of a volume's change-notification list.
struct NOTIFY_SYNC;
using PNOTIFY_SYNC = NOTIFY_SYNC*;

// A run table starts empty; uninitialising frees its storage.
void FsRtlInitializeLargeMcb(PLARGE_MCB Mcb, POOL_TYPE PoolType);
void FsRtlUninitializeLargeMcb(PLARGE_MCB Mcb);
// Runs map VBNs to consecutive LBNs from VBN 0 up to the mapped length; a gap is a hole (LBN -1) that
// counts as a run; runs whose LBNs continue each other are joined. Add refuses (FALSE) a range any part
// of which is mapped to other LBNs; remove leaves a hole, or a shorter map at the end. Lookups are
// FALSE at or past the mapped length (the outputs untouched) and give the LBN at the VBN, the count
// to the run's end, the run's first LBN and length, and its index.
BOOLEAN FsRtlAddLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG Vbn, LONGLONG Lbn, LONGLONG SectorCount);
void FsRtlRemoveLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG Vbn, LONGLONG SectorCount);
BOOLEAN FsRtlLookupLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG Vbn, LONGLONG* Lbn, LONGLONG* SectorCountFromLbn,
                                 LONGLONG* StartingLbn, LONGLONG* SectorCountFromStartingLbn, PULONG Index);
BOOLEAN FsRtlLookupLastLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG* Vbn, LONGLONG* Lbn);
BOOLEAN FsRtlLookupLastLargeMcbEntryAndIndex(PLARGE_MCB Mcb, LONGLONG* LargeVbn, LONGLONG* LargeLbn, PULONG Index);
BOOLEAN FsRtlGetNextLargeMcbEntry(PLARGE_MCB Mcb, ULONG RunIndex, LONGLONG* Vbn, LONGLONG* Lbn, LONGLONG* SectorCount);
ULONG FsRtlNumberOfRunsInLargeMcb(PLARGE_MCB Mcb);
void FsRtlTruncateLargeMcb(PLARGE_MCB Mcb, LONGLONG Vbn);
void FsRtlResetLargeMcb(PLARGE_MCB Mcb, BOOLEAN SelfSynchronized);

// ---- Volume events ----------------------------------------------------------------------------------------

// What happened to a volume, as its file system reports it through any file object of the volume.
constexpr ULONG FSRTL_VOLUME_DISMOUNT = 1;
constexpr ULONG FSRTL_VOLUME_DISMOUNT_FAILED = 2;
constexpr ULONG FSRTL_VOLUME_LOCK = 3;
constexpr ULONG FSRTL_VOLUME_LOCK_FAILED = 4;
constexpr ULONG FSRTL_VOLUME_UNLOCK = 5;
constexpr ULONG FSRTL_VOLUME_MOUNT = 6;

// Passes the event to every registered observer, in the order they registered, in the caller's thread.
NTSTATUS FsRtlNotifyVolumeEvent(PFILE_OBJECT FileObject, ULONG EventCode);

namespace jov::kernel {
// An observer of volume events (the filter layer); no lock is held while it runs.
using VolumeEventObserver = void (*)(PFILE_OBJECT FileObject, ULONG EventCode, PVOID Context);
// Returns a cookie for UnregisterVolumeEventObserver.
PVOID RegisterVolumeEventObserver(VolumeEventObserver observer, PVOID context);
void UnregisterVolumeEventObserver(PVOID cookie);
}  // namespace jov::kernel
