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
#include "kernel/zw.h"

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
using PCOMPLETE_LOCK_IRP_ROUTINE = NTSTATUS (*)(PVOID Context, PIRP Irp);
struct FILE_LOCK_INFO;
using PUNLOCK_ROUTINE = void (*)(PVOID Context, FILE_LOCK_INFO* FileLockInfo);
struct FILE_LOCK {
  BOOLEAN FastIoIsQuestionable;
  PVOID LockInformation;  // the package's lock table, or none
  PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine;
  PUNLOCK_ROUTINE UnlockRoutine;
};
using PFILE_LOCK = FILE_LOCK*;

// Opportunistic locks of one file: the package's state, or none.
using OPLOCK = PVOID;
using POPLOCK = OPLOCK*;
// TRUE when the oplock state lets fast I/O proceed on the file: no break under way and no level II
// oplock (whose holders a write must reach first).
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

// Cached reads and writes without an IRP, through the FCB header that FsContext points to: FALSE (the
// caller sends an IRP) when the header forbids fast I/O, the file is not cached, the resource cannot be
// had without waiting, the file system's check declines a questionable case, or a write would need
// more allocation or lie beyond the valid data. A read from the end of file on reports STATUS_END_OF_FILE.
BOOLEAN FsRtlCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                      PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
BOOLEAN FsRtlCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                       PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);

inline void FsRtlEnterFileSystem() { KeEnterCriticalRegion(); }
inline void FsRtlExitFileSystem() { KeLeaveCriticalRegion(); }

// ---- Byte-range locks ---------------------------------------------------------------------------------------

// A lock is owned by its file object, process and key; it is shared or exclusive. Ranges are
// [offset, offset + length); a zero-length lock conflicts with nothing. A new lock conflicts with an
// overlapping exclusive lock, and an exclusive one with any overlapping lock, whoever owns them. Reads
// are refused by others' exclusive locks; writes by others' exclusive locks and by every shared lock.
struct FILE_LOCK_INFO {
  LARGE_INTEGER StartingByte;
  LARGE_INTEGER Length;
  BOOLEAN ExclusiveLock;
  ULONG Key;
  PFILE_OBJECT FileObject;
  PVOID ProcessId;
  LARGE_INTEGER EndingByte;
};
using PFILE_LOCK_INFO = FILE_LOCK_INFO*;

// CompleteLockIrpRoutine (none: IoCompleteRequest) completes the lock and unlock IRPs the package
// handles; UnlockRoutine is told of every lock that goes.
void FsRtlInitializeFileLock(PFILE_LOCK FileLock, PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine,
                             PUNLOCK_ROUTINE UnlockRoutine);
// Frees the locks; waiting lock requests complete with STATUS_RANGE_NOT_LOCKED.
void FsRtlUninitializeFileLock(PFILE_LOCK FileLock);
// Serves an IRP_MJ_LOCK_CONTROL request (lock, unlock single, all, all by key) and completes it, or keeps
// a waiting lock request pending (STATUS_PENDING) until it can be granted or its file object's locks are
// all released.
NTSTATUS FsRtlProcessFileLock(PFILE_LOCK FileLock, PIRP Irp, PVOID Context);
// One lock request. Without an IRP a request that would have to wait is declined (FALSE); with one it
// waits (the IRP is pending). STATUS_LOCK_NOT_GRANTED for a conflict with FailImmediately,
// STATUS_INVALID_LOCK_RANGE for a negative offset or a range past 2^64.
BOOLEAN FsRtlPrivateLock(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                         PEPROCESS ProcessId, ULONG Key, BOOLEAN FailImmediately, BOOLEAN ExclusiveLock,
                         PIO_STATUS_BLOCK Iosb, PIRP Irp, PVOID Context, BOOLEAN AlreadySynchronized);
inline BOOLEAN FsRtlFastLock(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                             PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key, BOOLEAN FailImmediately,
                             BOOLEAN ExclusiveLock, PIO_STATUS_BLOCK Iosb, PVOID Context, BOOLEAN AlreadySynchronized) {
  return FsRtlPrivateLock(FileLock, FileObject, FileOffset, Length, ProcessId, Key, FailImmediately, ExclusiveLock,
                          Iosb, nullptr, Context, AlreadySynchronized);
}
// The unlocks name exactly the owner (file object, process, key): STATUS_RANGE_NOT_LOCKED when the single
// range is not a lock of that owner. Unlock-all also ends the file object's waiting lock requests.
NTSTATUS FsRtlFastUnlockSingle(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                               PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key, PVOID Context,
                               BOOLEAN AlreadySynchronized);
NTSTATUS FsRtlFastUnlockAll(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId, PVOID Context);
NTSTATUS FsRtlFastUnlockAllByKey(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId, ULONG Key,
                                 PVOID Context);
// Whether a read or write request (its stack location's offset, length and key, its file object and the
// current process) may go ahead under the file's locks.
BOOLEAN FsRtlCheckLockForReadAccess(PFILE_LOCK FileLock, PIRP Irp);
BOOLEAN FsRtlCheckLockForWriteAccess(PFILE_LOCK FileLock, PIRP Irp);
BOOLEAN FsRtlFastCheckLockForRead(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte, PLARGE_INTEGER Length, ULONG Key,
                                  PFILE_OBJECT FileObject, PVOID ProcessId);
BOOLEAN FsRtlFastCheckLockForWrite(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte, PLARGE_INTEGER Length, ULONG Key,
                                   PVOID FileObject, PVOID ProcessId);
inline BOOLEAN FsRtlAreThereCurrentFileLocks(PFILE_LOCK FileLock) { return FileLock->FastIoIsQuestionable; }

// ---- Oplocks ---------------------------------------------------------------------------------------------------

// The package (fsrtl_oplock.cpp; kernel/fsrtl_oplock.h has its answers and the break time-out).
using POPLOCK_WAIT_COMPLETE_ROUTINE = void (*)(PVOID Context, PIRP Irp);
using POPLOCK_FS_PREPOST_IRP = void (*)(PVOID Context, PIRP Irp);
void FsRtlInitializeOplock(POPLOCK Oplock);
// Completes what the oplock still keeps (granted requests broken to none, waiting requests released).
void FsRtlUninitializeOplock(POPLOCK Oplock);
// Breaks what the request needs broken. STATUS_SUCCESS: the IRP stays with the caller (after waiting on
// an event for the break's answer when no CompletionRoutine was given); STATUS_PENDING: the package
// keeps it (PostIrpRoutine ran first) and hands it to CompletionRoutine once the break is over;
// STATUS_OPLOCK_BREAK_IN_PROGRESS: a create with FILE_COMPLETE_IF_OPLOCKED goes on at once;
// STATUS_CANCELLED: the request was cancelled.
NTSTATUS FsRtlCheckOplock(POPLOCK Oplock, PIRP Irp, PVOID Context, POPLOCK_WAIT_COMPLETE_ROUTINE CompletionRoutine,
                          POPLOCK_FS_PREPOST_IRP PostIrpRoutine);
// An oplock request or answer: a granted request is kept (STATUS_PENDING) until its oplock breaks, as
// is an acknowledgement to level II; every other is completed here with the status returned
// (STATUS_OPLOCK_NOT_GRANTED, STATUS_INVALID_OPLOCK_PROTOCOL, ...). OpenCount: the file's open handles
// for the exclusive requests, whether it has byte-range locks for level II.
NTSTATUS FsRtlOplockFsctrl(POPLOCK Oplock, PIRP Irp, ULONG OpenCount);
// TRUE while a batch or filter oplock is held (also while it is being broken).
BOOLEAN FsRtlCurrentBatchOplock(POPLOCK Oplock);

// ---- Change notification -------------------------------------------------------------------------------------

constexpr ULONG FILE_NOTIFY_CHANGE_FILE_NAME = 0x00000001;
constexpr ULONG FILE_NOTIFY_CHANGE_DIR_NAME = 0x00000002;
constexpr ULONG FILE_NOTIFY_CHANGE_NAME = 0x00000003;
constexpr ULONG FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x00000004;
constexpr ULONG FILE_NOTIFY_CHANGE_SIZE = 0x00000008;
constexpr ULONG FILE_NOTIFY_CHANGE_LAST_WRITE = 0x00000010;
constexpr ULONG FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x00000020;
constexpr ULONG FILE_NOTIFY_CHANGE_CREATION = 0x00000040;
constexpr ULONG FILE_NOTIFY_CHANGE_EA = 0x00000080;
constexpr ULONG FILE_NOTIFY_CHANGE_SECURITY = 0x00000100;
constexpr ULONG FILE_ACTION_ADDED = 0x00000001;
constexpr ULONG FILE_ACTION_REMOVED = 0x00000002;
constexpr ULONG FILE_ACTION_MODIFIED = 0x00000003;
constexpr ULONG FILE_ACTION_RENAMED_OLD_NAME = 0x00000004;
constexpr ULONG FILE_ACTION_RENAMED_NEW_NAME = 0x00000005;

// One change in a notify request's buffer: records start at 4-byte boundaries, NextEntryOffset is 0 in
// the last; FileName is relative to the watched directory.
struct FILE_NOTIFY_INFORMATION {
  ULONG NextEntryOffset;
  ULONG Action;
  ULONG FileNameLength;  // bytes
  WCHAR FileName[1];
};
using PFILE_NOTIFY_INFORMATION = FILE_NOTIFY_INFORMATION*;

using PCHECK_FOR_TRAVERSE_ACCESS = BOOLEAN (*)(PVOID NotifyContext, PVOID TargetContext, PVOID SubjectContext);

// The synchronisation object of a volume's notify list.
void FsRtlNotifyInitializeSync(PNOTIFY_SYNC* NotifySync);
void FsRtlNotifyUninitializeSync(PNOTIFY_SYNC* NotifySync);
// Registers a notify request of the handle FsContext (its first request fixes the directory, whether
// the subtree is watched and the filter), or, without NotifyIrp, ends the handle's requests because its
// directory is being deleted (STATUS_DELETE_PENDING, now and for later requests). A request completes at
// once when changes were kept for the handle since its last request.
void FsRtlNotifyFullChangeDirectory(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext,
                                    PUNICODE_STRING FullDirectoryName, BOOLEAN WatchTree, BOOLEAN IgnoreBuffer,
                                    ULONG CompletionFilter, PIRP NotifyIrp,
                                    PCHECK_FOR_TRAVERSE_ACCESS TraverseCallback, PVOID SubjectContext);
// Reports a change of FullTargetName (its last component starting at byte TargetNameOffset) to every
// handle that watches its directory (or a directory above it, with WatchTree) for one of FilterMatch.
// A waiting request completes with the record; when the records do not fit its buffer it completes
// with STATUS_NOTIFY_ENUM_DIR and no record. Without a waiting request the change is kept for the next.
void FsRtlNotifyFullReportChange(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PUNICODE_STRING FullTargetName,
                                 USHORT TargetNameOffset, PUNICODE_STRING StreamName,
                                 PUNICODE_STRING NormalizedParentName, ULONG FilterMatch, ULONG Action,
                                 PVOID TargetContext);
// Ends the handle's registration: its waiting requests complete with STATUS_NOTIFY_CLEANUP.
void FsRtlNotifyCleanup(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext);

// ---- Tunnel cache ----------------------------------------------------------------------------------------------

// Names removed from directories, kept by directory key for 15 seconds, at most 1,024 (the oldest go
// first). Deleting a cache that was never initialised does nothing.
void FsRtlInitializeTunnelCache(PTUNNEL Cache);
void FsRtlDeleteTunnelCache(PTUNNEL Cache);
// Keeps both names and a copy of the data, keyed by the short name or the long one (compared without
// case); it replaces an entry of the directory under the same key.
void FsRtlAddToTunnelCache(PTUNNEL Cache, ULONGLONG DirectoryKey, PUNICODE_STRING ShortName, PUNICODE_STRING LongName,
                           BOOLEAN KeyByShortName, ULONG DataLength, PVOID Data);
// Drops every entry of the directory.
void FsRtlDeleteKeyFromTunnelCache(PTUNNEL Cache, ULONGLONG DirectoryKey);
// The entry of the directory whose key is Name: its short name into ShortName (cut to its buffer), its
// long name into LongName (a pool buffer the caller frees replaces one that is too small), its data
// into Data, *DataLength its length (on entry, the room in Data: data that does not fit is not found).
// The entry stays in the cache.
BOOLEAN FsRtlFindInTunnelCache(PTUNNEL Cache, ULONGLONG DirectoryKey, PUNICODE_STRING Name,
                               PUNICODE_STRING ShortName, PUNICODE_STRING LongName, PULONG DataLength, PVOID Data);

// ---- Names ------------------------------------------------------------------------------------------------------

// Splits a path after one leading backslash into its first component and the rest after the next
// backslash; both point into Path.
void FsRtlDissectName(UNICODE_STRING Path, PUNICODE_STRING FirstName, PUNICODE_STRING RemainingName);
// TRUE when the last component holds *, ?, <, > or ".
BOOLEAN FsRtlDoesNameContainWildCards(PUNICODE_STRING Name);
// Matches Name against a DOS-style expression: * any run, ? one character, < any run up to the last
// period, > one character or nothing at a period or the end, " a period or nothing at the end. With
// IgnoreCase, Expression must be upcased and Name is compared upcased (through UpcaseTable, or the
// runtime's table when none is given).
BOOLEAN FsRtlIsNameInExpression(PUNICODE_STRING Expression, PUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                PWCH UpcaseTable);
BOOLEAN FsRtlAreNamesEqual(PCUNICODE_STRING ConstantNameA, PCUNICODE_STRING ConstantNameB, BOOLEAN IgnoreCase,
                           const WCHAR* UpcaseTable);

// ---- Stack overflow and per-stream contexts --------------------------------------------------------------------

using PFSRTL_STACK_OVERFLOW_ROUTINE = void (*)(PVOID Context, PKEVENT Event);
// Runs StackOverflowRoutine(Context, Event) on a worker thread with a fresh stack.
void FsRtlPostStackOverflow(PVOID Context, PKEVENT Event, PFSRTL_STACK_OVERFLOW_ROUTINE StackOverflowRoutine);
void FsRtlPostPagingFileStackOverflow(PVOID Context, PKEVENT Event, PFSRTL_STACK_OVERFLOW_ROUTINE StackOverflowRoutine);

// A filter's context on a stream, linked into the advanced header's FilterContexts.
struct FSRTL_PER_STREAM_CONTEXT {
  LIST_ENTRY Links;
  PVOID OwnerId;
  PVOID InstanceId;
  void (*FreeCallback)(PVOID Context);
};
using PFSRTL_PER_STREAM_CONTEXT = FSRTL_PER_STREAM_CONTEXT*;
NTSTATUS FsRtlInsertPerStreamContext(PFSRTL_ADVANCED_FCB_HEADER PerStreamContext, PFSRTL_PER_STREAM_CONTEXT Ptr);
// The first context of the owner (and instance, when given), or none; Remove also unlinks it.
PFSRTL_PER_STREAM_CONTEXT FsRtlLookupPerStreamContextInternal(PFSRTL_ADVANCED_FCB_HEADER StreamContext, PVOID OwnerId,
                                                             PVOID InstanceId);
PFSRTL_PER_STREAM_CONTEXT FsRtlRemovePerStreamContext(PFSRTL_ADVANCED_FCB_HEADER StreamContext, PVOID OwnerId,
                                                      PVOID InstanceId);
// Unlinks every context of the header and calls its FreeCallback; before the header is freed.
void FsRtlTeardownPerStreamContexts(PFSRTL_ADVANCED_FCB_HEADER AdvancedHeader);
