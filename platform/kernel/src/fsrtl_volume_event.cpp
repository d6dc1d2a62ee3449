// Volume events (mount, lock, unlock, dismount and their failures) that file systems report: passed
// to the observers registered in this runtime (the filter layer), in the order they registered.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/fsrtl.h"

namespace jov::kernel {
namespace {

struct Observer {
  VolumeEventObserver routine;
  PVOID context;
};

struct Observers {
  std::mutex mutex;
  std::vector<std::shared_ptr<Observer>> list;
};

Observers& TheObservers() {
  static auto* observers = new Observers;
  return *observers;
}

}  // namespace

PVOID RegisterVolumeEventObserver(VolumeEventObserver observer, PVOID context) {
  auto entry = std::make_shared<Observer>(Observer{observer, context});
  Observers& observers = TheObservers();
  std::lock_guard lock(observers.mutex);
  observers.list.push_back(entry);
  return entry.get();
}

void UnregisterVolumeEventObserver(PVOID cookie) {
  Observers& observers = TheObservers();
  std::lock_guard lock(observers.mutex);
  std::erase_if(observers.list, [cookie](const std::shared_ptr<Observer>& o) { return o.get() == cookie; });
}

}  // namespace jov::kernel

NTSTATUS FsRtlNotifyVolumeEvent(PFILE_OBJECT FileObject, ULONG EventCode) {
  if (!FileObject) return STATUS_INVALID_PARAMETER;
  std::vector<std::shared_ptr<jov::kernel::Observer>> observers;
  {
    jov::kernel::Observers& all = jov::kernel::TheObservers();
    std::lock_guard lock(all.mutex);
    observers = all.list;
  }
  for (const auto& observer : observers) observer->routine(FileObject, EventCode, observer->context);
  return STATUS_SUCCESS;
}
