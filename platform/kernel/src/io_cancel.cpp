// Cancel routines. The IRP layout has no room for the routine, so the routines of waiting requests
// live in one table, keyed by IRP and guarded by the cancel lock, with the file object each request
// is for. Taking a routine out of the table is what decides who completes the request: IoCancelIrp
// takes it and runs it; a driver that finds it gone leaves the request to that routine.
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "io_internal.h"
#include "kernel/io_cancel.h"

namespace {

struct Armed {
  PDRIVER_CANCEL routine;
  PFILE_OBJECT fileObject;
};

std::mutex& CancelLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<PIRP, Armed>& Table() {
  static std::unordered_map<PIRP, Armed> table;
  return table;
}

// How many routines are armed: freeing an IRP looks into the table only when any is.
std::atomic<size_t> g_armed{0};

PFILE_OBJECT FileObjectOf(PIRP irp) {
  if (irp->CurrentLocation <= irp->StackCount) {
    if (PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject) return fileObject;
  }
  return irp->Tail.Overlay.OriginalFileObject;
}

void Keep(PIRP irp, PDRIVER_CANCEL routine) {
  Table()[irp] = Armed{routine, FileObjectOf(irp)};
  g_armed = Table().size();
}

void Drop(std::unordered_map<PIRP, Armed>::iterator it) {
  Table().erase(it);
  g_armed = Table().size();
}

PDEVICE_OBJECT DeviceOf(PIRP irp) {
  return irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
}

}  // namespace

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  std::lock_guard lock(CancelLock());
  auto& table = Table();
  auto found = table.find(Irp);
  PDRIVER_CANCEL previous = found == table.end() ? nullptr : found->second.routine;
  if (CancelRoutine) {
    Keep(Irp, CancelRoutine);
  } else if (found != table.end()) {
    Drop(found);
  }
  return previous;
}

BOOLEAN IoCancelIrp(PIRP Irp) {
  PDRIVER_CANCEL routine = nullptr;
  {
    std::lock_guard lock(CancelLock());
    Irp->Cancel = TRUE;
    auto found = Table().find(Irp);
    if (found != Table().end()) {
      routine = found->second.routine;
      Drop(found);
    }
  }
  if (!routine) return FALSE;
  routine(DeviceOf(Irp), Irp);
  return TRUE;
}

void IoAcquireCancelSpinLock(PKIRQL Irql) {
  CancelLock().lock();
  *Irql = PASSIVE_LEVEL;
}

void IoReleaseCancelSpinLock(KIRQL) { CancelLock().unlock(); }

namespace jov::kernel {

bool ArmCancel(PIRP irp, PDRIVER_CANCEL routine) {
  std::lock_guard lock(CancelLock());
  if (irp->Cancel) return false;
  Keep(irp, routine);
  return true;
}

void CancelFileObjectRequests(PFILE_OBJECT fileObject) {
  std::vector<std::pair<PIRP, PDRIVER_CANCEL>> cancelled;
  {
    std::lock_guard lock(CancelLock());
    for (auto it = Table().begin(); it != Table().end();) {
      if (it->second.fileObject == fileObject) {
        it->first->Cancel = TRUE;
        cancelled.emplace_back(it->first, it->second.routine);
        it = Table().erase(it);
      } else {
        ++it;
      }
    }
    g_armed = Table().size();
  }
  // Each request stays alive until its routine completes it: no driver completes a request whose
  // routine is out of the table.
  for (auto [irp, routine] : cancelled) routine(DeviceOf(irp), irp);
}

void ForgetCancelRoutine(PIRP irp) {
  if (g_armed == 0) return;
  std::lock_guard lock(CancelLock());
  auto found = Table().find(irp);
  if (found != Table().end()) Drop(found);
}

}  // namespace jov::kernel
