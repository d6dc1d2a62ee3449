// The byte-range lock package.
//
// A file's table holds its granted locks and its waiting lock requests (IRPs kept pending). A range is
// kept as its first and last byte, computed once with the overflow checked, so ranges that end at the
// top of the 64-bit offset space compare without wrapping; zero-length locks overlap nothing. After each
// unlock the waiting requests are granted in arrival order as far as they no longer conflict.
//
// One mutex guards every table. IRPs are completed, and the unlock routine is called, only after it was
// released, since a completion may come back into the package.
//
// A waiting request can be cancelled (or its handle closed): its cancel routine takes it out of its
// table and completes it with STATUS_CANCELLED. Whoever clears the cancel routine first completes the
// request; a waiter whose routine is already gone is left in the table for the cancel routine.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/fsrtl.h"
#include "kernel/io_cancel.h"

namespace {

struct Range {
  ULONGLONG first = 0;
  ULONGLONG length = 0;
  ULONGLONG last = 0;  // meaningful when length != 0
};

struct Lock {
  Range range;
  bool exclusive;
  PFILE_OBJECT fileObject;
  PVOID process;
  ULONG key;
};

struct Waiter {
  Lock lock;
  PIRP irp;
  PVOID context;
};

struct LockTable {
  std::vector<Lock> locks;
  std::vector<Waiter> waiting;
};

std::mutex& TablesMutex() {
  static std::mutex mutex;
  return mutex;
}

// The file lock each waiting request waits in (none once that lock was uninitialised), for the cancel
// routine, which has only the IRP.
std::unordered_map<PIRP, PFILE_LOCK>& WaitingIrps() {
  static std::unordered_map<PIRP, PFILE_LOCK> waiting;
  return waiting;
}

// What to do once the mutex is released.
struct Outcome {
  std::vector<std::pair<Waiter, NTSTATUS>> completions;
  std::vector<FILE_LOCK_INFO> unlocked;
};

bool MakeRange(LONGLONG offset, LONGLONG length, Range* range) {
  if (offset < 0) return false;
  range->first = static_cast<ULONGLONG>(offset);
  range->length = static_cast<ULONGLONG>(length);
  if (range->length == 0) return true;
  if (range->length - 1 > ~0ull - range->first) return false;
  range->last = range->first + (range->length - 1);
  return true;
}

bool Overlap(const Range& a, const Range& b) {
  return a.length && b.length && a.first <= b.last && b.first <= a.last;
}

bool SameOwner(const Lock& lock, PFILE_OBJECT fileObject, PVOID process, ULONG key) {
  return lock.fileObject == fileObject && lock.process == process && lock.key == key;
}

LockTable* TableOf(PFILE_LOCK fileLock, bool create) {
  if (!fileLock->LockInformation && create) fileLock->LockInformation = new LockTable;
  return static_cast<LockTable*>(fileLock->LockInformation);
}

bool Conflicts(const LockTable& table, const Lock& wanted) {
  for (const Lock& held : table.locks) {
    if (Overlap(held.range, wanted.range) && (held.exclusive || wanted.exclusive)) return true;
  }
  return false;
}

void UpdateQuestionable(PFILE_LOCK fileLock, const LockTable* table) {
  fileLock->FastIoIsQuestionable = table && (!table->locks.empty() || !table->waiting.empty());
}

FILE_LOCK_INFO InfoOf(const Lock& lock) {
  FILE_LOCK_INFO info{};
  info.StartingByte.QuadPart = static_cast<LONGLONG>(lock.range.first);
  info.Length.QuadPart = static_cast<LONGLONG>(lock.range.length);
  info.ExclusiveLock = lock.exclusive;
  info.Key = lock.key;
  info.FileObject = lock.fileObject;
  info.ProcessId = lock.process;
  info.EndingByte.QuadPart = static_cast<LONGLONG>(lock.range.length ? lock.range.last : lock.range.first);
  return info;
}

// Grants the waiting requests that no longer conflict (mutex held).
void GrantWaiting(LockTable& table, Outcome& outcome) {
  for (auto it = table.waiting.begin(); it != table.waiting.end();) {
    if (Conflicts(table, it->lock) || !jov::kernel::DisarmCancel(it->irp)) {
      ++it;
      continue;
    }
    WaitingIrps().erase(it->irp);
    table.locks.push_back(it->lock);
    outcome.completions.emplace_back(*it, STATUS_SUCCESS);
    it = table.waiting.erase(it);
  }
}

void CompleteLockIrp(PFILE_LOCK fileLock, PIRP irp, PVOID context, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  if (fileLock->CompleteLockIrpRoutine) {
    fileLock->CompleteLockIrpRoutine(context, irp);
  } else {
    IoCompleteRequest(irp, IO_DISK_INCREMENT);
  }
}

void Finish(PFILE_LOCK fileLock, const Outcome& outcome, PVOID context) {
  if (fileLock->UnlockRoutine) {
    for (FILE_LOCK_INFO info : outcome.unlocked) fileLock->UnlockRoutine(context, &info);
  }
  for (const auto& [waiter, status] : outcome.completions) CompleteLockIrp(fileLock, waiter.irp, waiter.context, status);
}

// Removes the locks (and, for unlock-all, the waiting requests) that `matches` picks.
template <typename Match>
NTSTATUS Unlock(PFILE_LOCK fileLock, PVOID context, bool single, bool waitingToo, Match matches) {
  Outcome outcome;
  NTSTATUS status = STATUS_SUCCESS;
  {
    std::lock_guard lock(TablesMutex());
    LockTable* table = TableOf(fileLock, false);
    bool found = false;
    if (table) {
      for (auto it = table->locks.begin(); it != table->locks.end();) {
        if (!matches(*it)) {
          ++it;
          continue;
        }
        outcome.unlocked.push_back(InfoOf(*it));
        it = table->locks.erase(it);
        found = true;
        if (single) break;
      }
      if (waitingToo) {
        for (auto it = table->waiting.begin(); it != table->waiting.end();) {
          if (!matches(it->lock) || !jov::kernel::DisarmCancel(it->irp)) {
            ++it;
            continue;
          }
          WaitingIrps().erase(it->irp);
          outcome.completions.emplace_back(*it, STATUS_RANGE_NOT_LOCKED);
          it = table->waiting.erase(it);
        }
      }
      GrantWaiting(*table, outcome);
    }
    if (single && !found) status = STATUS_RANGE_NOT_LOCKED;
    UpdateQuestionable(fileLock, table);
  }
  Finish(fileLock, outcome, context);
  return status;
}

bool AccessAllowed(PFILE_LOCK fileLock, LONGLONG offset, LONGLONG length, ULONG key, PFILE_OBJECT fileObject,
                   PVOID process, bool write) {
  Range range;
  if (!MakeRange(offset, length, &range)) return false;
  std::lock_guard lock(TablesMutex());
  const LockTable* table = TableOf(fileLock, false);
  if (!table) return true;
  for (const Lock& held : table->locks) {
    if (!Overlap(held.range, range)) continue;
    if (held.exclusive ? !SameOwner(held, fileObject, process, key) : write) return false;
  }
  return true;
}

// A waiting lock request cancelled, or its handle closed: it leaves its table unanswered.
void CancelWaitingLock(PDEVICE_OBJECT, PIRP irp) {
  PFILE_LOCK fileLock = nullptr;
  Waiter waiter{{}, irp, nullptr};
  {
    std::lock_guard lock(TablesMutex());
    auto found = WaitingIrps().find(irp);
    if (found == WaitingIrps().end()) return;
    fileLock = found->second;
    WaitingIrps().erase(found);
    if (LockTable* table = fileLock ? TableOf(fileLock, false) : nullptr) {
      for (auto it = table->waiting.begin(); it != table->waiting.end(); ++it) {
        if (it->irp != irp) continue;
        waiter = *it;
        table->waiting.erase(it);
        break;
      }
      UpdateQuestionable(fileLock, table);
    }
  }
  if (fileLock) {
    CompleteLockIrp(fileLock, irp, waiter.context, STATUS_CANCELLED);
  } else {
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

}  // namespace

void FsRtlInitializeFileLock(PFILE_LOCK FileLock, PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine,
                             PUNLOCK_ROUTINE UnlockRoutine) {
  FileLock->FastIoIsQuestionable = FALSE;
  FileLock->LockInformation = nullptr;
  FileLock->CompleteLockIrpRoutine = CompleteLockIrpRoutine;
  FileLock->UnlockRoutine = UnlockRoutine;
}

void FsRtlUninitializeFileLock(PFILE_LOCK FileLock) {
  Outcome outcome;
  {
    std::lock_guard lock(TablesMutex());
    LockTable* table = TableOf(FileLock, false);
    if (table) {
      for (const Waiter& waiter : table->waiting) {
        if (jov::kernel::DisarmCancel(waiter.irp)) {
          WaitingIrps().erase(waiter.irp);
          outcome.completions.emplace_back(waiter, STATUS_RANGE_NOT_LOCKED);
        } else {
          WaitingIrps()[waiter.irp] = nullptr;  // its cancel routine completes it
        }
      }
      delete table;
    }
    FileLock->LockInformation = nullptr;
    FileLock->FastIoIsQuestionable = FALSE;
  }
  for (const auto& [waiter, status] : outcome.completions) CompleteLockIrp(FileLock, waiter.irp, waiter.context, status);
}

BOOLEAN FsRtlPrivateLock(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                         PEPROCESS ProcessId, ULONG Key, BOOLEAN FailImmediately, BOOLEAN ExclusiveLock,
                         PIO_STATUS_BLOCK Iosb, PIRP Irp, PVOID Context, BOOLEAN AlreadySynchronized) {
  Lock wanted{{}, ExclusiveLock != FALSE, FileObject, ProcessId, Key};
  NTSTATUS status;
  if (!MakeRange(FileOffset->QuadPart, Length->QuadPart, &wanted.range)) {
    status = STATUS_INVALID_LOCK_RANGE;
  } else {
    std::lock_guard lock(TablesMutex());
    LockTable* table = TableOf(FileLock, true);
    if (!Conflicts(*table, wanted)) {
      table->locks.push_back(wanted);
      status = STATUS_SUCCESS;
    } else if (FailImmediately) {
      status = STATUS_LOCK_NOT_GRANTED;
    } else if (!Irp) {
      return FALSE;  // waiting needs an IRP: the caller sends one
    } else if (!jov::kernel::ArmCancel(Irp, CancelWaitingLock)) {
      status = STATUS_CANCELLED;
    } else {
      IoMarkIrpPending(Irp);
      table->waiting.push_back(Waiter{wanted, Irp, Context});
      WaitingIrps()[Irp] = FileLock;
      status = STATUS_PENDING;
    }
    UpdateQuestionable(FileLock, table);
  }
  Iosb->Status = status;
  Iosb->Information = 0;
  if (Irp && status != STATUS_PENDING) CompleteLockIrp(FileLock, Irp, Context, status);
  return TRUE;
}

NTSTATUS FsRtlFastUnlockSingle(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                               PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key, PVOID Context,
                               BOOLEAN AlreadySynchronized) {
  Range range;
  if (!MakeRange(FileOffset->QuadPart, Length->QuadPart, &range)) return STATUS_RANGE_NOT_LOCKED;
  return Unlock(FileLock, Context, true, false, [&](const Lock& lock) {
    return SameOwner(lock, FileObject, ProcessId, Key) && lock.range.first == range.first &&
           lock.range.length == range.length;
  });
}

NTSTATUS FsRtlFastUnlockAll(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId, PVOID Context) {
  return Unlock(FileLock, Context, false, true, [&](const Lock& lock) {
    return lock.fileObject == FileObject && lock.process == ProcessId;
  });
}

NTSTATUS FsRtlFastUnlockAllByKey(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId, ULONG Key,
                                 PVOID Context) {
  return Unlock(FileLock, Context, false, true,
                [&](const Lock& lock) { return SameOwner(lock, FileObject, ProcessId, Key); });
}

NTSTATUS FsRtlProcessFileLock(PFILE_LOCK FileLock, PIRP Irp, PVOID Context) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PEPROCESS process = IoGetCurrentProcess();
  PFILE_OBJECT fileObject = stack->FileObject;
  auto& params = stack->Parameters.LockControl;
  NTSTATUS status;
  switch (stack->MinorFunction) {
    case IRP_MN_LOCK: {
      IO_STATUS_BLOCK iosb{};
      FsRtlPrivateLock(FileLock, fileObject, &params.ByteOffset, params.Length, process, params.Key,
                       (stack->Flags & SL_FAIL_IMMEDIATELY) != 0, (stack->Flags & SL_EXCLUSIVE_LOCK) != 0, &iosb, Irp,
                       Context, FALSE);
      return iosb.Status;
    }
    case IRP_MN_UNLOCK_SINGLE:
      status = FsRtlFastUnlockSingle(FileLock, fileObject, &params.ByteOffset, params.Length, process, params.Key,
                                     Context, FALSE);
      break;
    case IRP_MN_UNLOCK_ALL:
      status = FsRtlFastUnlockAll(FileLock, fileObject, process, Context);
      break;
    case IRP_MN_UNLOCK_ALL_BY_KEY:
      status = FsRtlFastUnlockAllByKey(FileLock, fileObject, process, params.Key, Context);
      break;
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  CompleteLockIrp(FileLock, Irp, Context, status);
  return status;
}

BOOLEAN FsRtlFastCheckLockForRead(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte, PLARGE_INTEGER Length, ULONG Key,
                                  PFILE_OBJECT FileObject, PVOID ProcessId) {
  return AccessAllowed(FileLock, StartingByte->QuadPart, Length->QuadPart, Key, FileObject, ProcessId, false);
}

BOOLEAN FsRtlFastCheckLockForWrite(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte, PLARGE_INTEGER Length, ULONG Key,
                                   PVOID FileObject, PVOID ProcessId) {
  return AccessAllowed(FileLock, StartingByte->QuadPart, Length->QuadPart, Key, static_cast<PFILE_OBJECT>(FileObject),
                       ProcessId, true);
}

BOOLEAN FsRtlCheckLockForReadAccess(PFILE_LOCK FileLock, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  return AccessAllowed(FileLock, stack->Parameters.Read.ByteOffset.QuadPart, stack->Parameters.Read.Length,
                       stack->Parameters.Read.Key, stack->FileObject, IoGetCurrentProcess(), false);
}

BOOLEAN FsRtlCheckLockForWriteAccess(PFILE_LOCK FileLock, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  return AccessAllowed(FileLock, stack->Parameters.Write.ByteOffset.QuadPart, stack->Parameters.Write.Length,
                       stack->Parameters.Write.Key, stack->FileObject, IoGetCurrentProcess(), true);
}
