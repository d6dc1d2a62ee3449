// Change notification: one registration per watching handle, linked into the volume's notify list.
//
// A registration remembers the watched directory, whether the subtree is watched and the filter, all
// fixed by the handle's first request. A reported change that matches goes to the oldest waiting
// request, or is kept until the next request arrives (at most what that handle's last buffer could
// hold; more makes the next request report STATUS_NOTIFY_ENUM_DIR, meaning "enumerate again"). Records
// are written only within the request's buffer; names come from the file system's report, relative to
// the watched directory, and are copied with their counted length.
//
// The list is guarded by the volume's notify synchronisation. IRPs are completed after it was released.
// A waiting request can be cancelled (or its handle closed): its cancel routine takes it off its
// registration and completes it with STATUS_CANCELLED. A request whose cancel routine is already gone
// is left waiting for that routine.
#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/fsrtl.h"
#include "kernel/fsrtl_report.h"
#include "kernel/io_cancel.h"

struct NOTIFY_SYNC {
  std::mutex mutex;
};

namespace {

struct Registration;

struct Link {
  LIST_ENTRY links;  // first: the list entry is the record's address
  Registration* registration;
};

struct Change {
  ULONG action;
  std::u16string name;
};

struct Waiting {
  PIRP irp;
  PVOID buffer;
  ULONG length;
};

struct Registration {
  Link link;
  PVOID owner;
  std::u16string directory;
  bool watchTree;
  bool ignoreBuffer;
  ULONG filter;
  ULONG lastBufferLength = 0;
  std::vector<Waiting> waiting;
  std::vector<Change> kept;
  bool overflowed = false;
  bool deletePending = false;
};

// Where each waiting request waits, for its cancel routine, which has only the IRP. A registration
// removed while one of its requests is being cancelled leaves an empty entry behind.
struct WaitPlace {
  PNOTIFY_SYNC sync;
  Registration* registration;
};

std::mutex& PlacesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<PIRP, WaitPlace>& Places() {
  static std::unordered_map<PIRP, WaitPlace> places;
  return places;
}

// Takes a waiting request back for completion (sync held); false when a cancel already has it.
bool Reclaim(PIRP irp) {
  std::lock_guard lock(PlacesMutex());
  if (!jov::kernel::DisarmCancel(irp)) return false;
  Places().erase(irp);
  return true;
}

struct Completion {
  Waiting request;
  NTSTATUS status;
  std::vector<Change> changes;
};

std::u16string_view View(PCUNICODE_STRING s) {
  return s && s->Buffer ? std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)) : std::u16string_view();
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
  }
  return true;
}

// Bytes the records take when laid out one after the other (each but the last padded to 4 bytes).
ULONG RecordsSize(const std::vector<Change>& changes) {
  ULONG total = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    ULONG size = static_cast<ULONG>(offsetof(FILE_NOTIFY_INFORMATION, FileName) + changes[i].name.size() * sizeof(WCHAR));
    total += i + 1 < changes.size() ? (size + 3) & ~3u : size;
  }
  return total;
}

Registration* Find(PLIST_ENTRY list, PVOID owner) {
  for (PLIST_ENTRY entry = list->Flink; entry != list; entry = entry->Flink) {
    Registration* registration = reinterpret_cast<Link*>(entry)->registration;
    if (registration->owner == owner) return registration;
  }
  return nullptr;
}

// The waiting request's completion with the changes, or with STATUS_NOTIFY_ENUM_DIR when they do not fit.
Completion Answer(const Waiting& request, std::vector<Change> changes, bool overflowed, bool ignoreBuffer) {
  if (overflowed || ignoreBuffer || RecordsSize(changes) > request.length || !request.buffer) {
    return Completion{request, STATUS_NOTIFY_ENUM_DIR, {}};
  }
  return Completion{request, STATUS_SUCCESS, std::move(changes)};
}

void Complete(const Completion& completion) {
  PIRP irp = completion.request.irp;
  ULONG written = 0;
  if (completion.status == STATUS_SUCCESS) {
    auto* out = static_cast<UCHAR*>(completion.request.buffer);
    for (size_t i = 0; i < completion.changes.size(); ++i) {
      const Change& change = completion.changes[i];
      auto* record = reinterpret_cast<PFILE_NOTIFY_INFORMATION>(out + written);
      ULONG nameBytes = static_cast<ULONG>(change.name.size() * sizeof(WCHAR));
      ULONG size = static_cast<ULONG>(offsetof(FILE_NOTIFY_INFORMATION, FileName)) + nameBytes;
      ULONG padded = (size + 3) & ~3u;
      record->Action = change.action;
      record->FileNameLength = nameBytes;
      RtlCopyMemory(record->FileName, change.name.data(), nameBytes);
      record->NextEntryOffset = i + 1 < completion.changes.size() ? padded : 0;
      written += i + 1 < completion.changes.size() ? padded : size;
    }
  }
  irp->IoStatus.Status = completion.status;
  irp->IoStatus.Information = written;
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
}

void CompleteAll(const std::vector<Completion>& completions) {
  for (const Completion& completion : completions) Complete(completion);
}

WaitPlace PlaceOf(PIRP irp, bool* found) {
  std::lock_guard lock(PlacesMutex());
  auto it = Places().find(irp);
  *found = it != Places().end();
  return *found ? it->second : WaitPlace{};
}

void CancelWaitingNotify(PDEVICE_OBJECT, PIRP irp) {
  bool found;
  WaitPlace place = PlaceOf(irp, &found);
  if (!found) return;
  std::unique_lock<std::mutex> sync;
  if (place.sync) sync = std::unique_lock(place.sync->mutex);
  {
    std::lock_guard lock(PlacesMutex());
    auto it = Places().find(irp);
    if (it == Places().end()) return;
    if (Registration* registration = it->second.registration) {
      std::erase_if(registration->waiting, [&](const Waiting& request) { return request.irp == irp; });
    }
    Places().erase(it);
  }
  if (sync.owns_lock()) sync.unlock();
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Ends the registration's waiting requests with `status` (sync held), all but those being cancelled,
// which stay waiting unless the registration goes away.
void EndWaiting(Registration& registration, NTSTATUS status, bool removed, std::vector<Completion>* completions) {
  std::vector<Waiting> left;
  for (const Waiting& request : registration.waiting) {
    if (Reclaim(request.irp)) {
      completions->push_back({request, status, {}});
    } else if (removed) {
      std::lock_guard lock(PlacesMutex());
      Places()[request.irp] = WaitPlace{};
    } else {
      left.push_back(request);
    }
  }
  registration.waiting = std::move(left);
}

// The name of the target relative to the registration's directory, or false when it is not watched.
bool RelativeName(const Registration& registration, std::u16string_view full, size_t nameStart,
                  std::u16string_view* relative) {
  std::u16string_view parent = full.substr(0, nameStart);
  if (parent.size() > 1 && parent.back() == u'\\') parent.remove_suffix(1);
  std::u16string_view directory = registration.directory;
  if (directory.size() > 1 && directory.back() == u'\\') directory.remove_suffix(1);
  if (EqualNoCase(parent, directory)) {
    *relative = full.substr(nameStart);
    return true;
  }
  if (!registration.watchTree) return false;
  const bool root = directory == u"\\";
  const size_t prefix = root ? 1 : directory.size() + 1;
  if (parent.size() < prefix || !EqualNoCase(parent.substr(0, directory.size()), directory)) return false;
  if (!root && parent[directory.size()] != u'\\') return false;
  *relative = full.substr(prefix);
  return true;
}

}  // namespace

void FsRtlNotifyInitializeSync(PNOTIFY_SYNC* NotifySync) { *NotifySync = new NOTIFY_SYNC; }

void FsRtlNotifyUninitializeSync(PNOTIFY_SYNC* NotifySync) {
  delete *NotifySync;
  *NotifySync = nullptr;
}

void FsRtlNotifyFullChangeDirectory(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext,
                                    PUNICODE_STRING FullDirectoryName, BOOLEAN WatchTree, BOOLEAN IgnoreBuffer,
                                    ULONG CompletionFilter, PIRP NotifyIrp,
                                    PCHECK_FOR_TRAVERSE_ACCESS TraverseCallback, PVOID SubjectContext) {
  std::vector<Completion> completions;
  {
    std::lock_guard lock(NotifySync->mutex);
    Registration* registration = Find(NotifyList, FsContext);
    if (!NotifyIrp) {
      // The handle's directory is being deleted: its requests end, now and later.
      if (registration) {
        registration->deletePending = true;
        EndWaiting(*registration, STATUS_DELETE_PENDING, false, &completions);
      }
    } else {
      PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(NotifyIrp);
      Waiting request{NotifyIrp,
                      NotifyIrp->MdlAddress ? MmGetSystemAddressForMdlSafe(NotifyIrp->MdlAddress, NormalPagePriority)
                                            : NotifyIrp->UserBuffer,
                      stack->Parameters.NotifyDirectory.Length};
      if (!registration) {
        registration = new Registration{{}, FsContext, std::u16string(View(FullDirectoryName)), WatchTree != FALSE,
                                        IgnoreBuffer != FALSE, CompletionFilter};
        registration->link.registration = registration;
        InsertTailList(NotifyList, &registration->link.links);
      }
      registration->lastBufferLength = request.length;
      if (registration->deletePending) {
        completions.push_back({request, STATUS_DELETE_PENDING, {}});
      } else if (!registration->kept.empty() || registration->overflowed) {
        completions.push_back(Answer(request, std::move(registration->kept), registration->overflowed,
                                     registration->ignoreBuffer));
        registration->kept.clear();
        registration->overflowed = false;
      } else {
        std::lock_guard places(PlacesMutex());
        if (!jov::kernel::ArmCancel(NotifyIrp, CancelWaitingNotify)) {
          completions.push_back({request, STATUS_CANCELLED, {}});
        } else {
          IoMarkIrpPending(NotifyIrp);
          registration->waiting.push_back(request);
          Places()[NotifyIrp] = WaitPlace{NotifySync, registration};
        }
      }
    }
  }
  CompleteAll(completions);
}

namespace {

// The observers of every report. A report holds the lock shared while it calls them, so that an
// observer unregistered is called no more once its unregistration returned.
struct ReportObservers {
  std::shared_mutex mutex;
  std::vector<std::unique_ptr<std::pair<jov::kernel::ChangeReportObserver, PVOID>>> list;
};

ReportObservers& TheReportObservers() {
  static auto* observers = new ReportObservers;
  return *observers;
}

}  // namespace

namespace jov::kernel {

PVOID RegisterChangeReportObserver(ChangeReportObserver observer, PVOID context) {
  ReportObservers& observers = TheReportObservers();
  std::unique_lock lock(observers.mutex);
  observers.list.push_back(std::make_unique<std::pair<ChangeReportObserver, PVOID>>(observer, context));
  return observers.list.back().get();
}

void UnregisterChangeReportObserver(PVOID cookie) {
  ReportObservers& observers = TheReportObservers();
  std::unique_lock lock(observers.mutex);
  std::erase_if(observers.list, [cookie](const auto& each) { return each.get() == cookie; });
}

}  // namespace jov::kernel

void FsRtlNotifyFullReportChange(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PUNICODE_STRING FullTargetName,
                                 USHORT TargetNameOffset, PUNICODE_STRING StreamName,
                                 PUNICODE_STRING NormalizedParentName, ULONG FilterMatch, ULONG Action,
                                 PVOID TargetContext) {
  std::u16string_view full = View(FullTargetName);
  const size_t nameStart = TargetNameOffset / sizeof(WCHAR);
  if (nameStart > full.size()) return;  // a report that names no target within its own string
  {
    ReportObservers& observers = TheReportObservers();
    std::shared_lock lock(observers.mutex);
    for (const auto& each : observers.list) each->first(full, FilterMatch, Action, each->second);
  }
  std::vector<Completion> completions;
  {
    std::lock_guard lock(NotifySync->mutex);
    for (PLIST_ENTRY entry = NotifyList->Flink; entry != NotifyList; entry = entry->Flink) {
      Registration& registration = *reinterpret_cast<Link*>(entry)->registration;
      std::u16string_view relative;
      if (registration.deletePending || !(registration.filter & FilterMatch) ||
          !RelativeName(registration, full, nameStart, &relative)) {
        continue;
      }
      Change change{Action, std::u16string(relative)};
      auto taken = std::find_if(registration.waiting.begin(), registration.waiting.end(),
                                [](const Waiting& request) { return Reclaim(request.irp); });
      if (taken != registration.waiting.end()) {
        Waiting request = *taken;
        registration.waiting.erase(taken);
        completions.push_back(Answer(request, {change}, false, registration.ignoreBuffer));
      } else if (!registration.overflowed) {
        registration.kept.push_back(std::move(change));
        if (RecordsSize(registration.kept) > registration.lastBufferLength) {
          registration.kept.clear();
          registration.overflowed = true;
        }
      }
    }
  }
  CompleteAll(completions);
}

void FsRtlNotifyCleanup(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext) {
  std::vector<Completion> completions;
  {
    std::lock_guard lock(NotifySync->mutex);
    Registration* registration = Find(NotifyList, FsContext);
    if (!registration) return;
    EndWaiting(*registration, STATUS_NOTIFY_CLEANUP, true, &completions);
    RemoveEntryList(&registration->link.links);
    delete registration;
  }
  CompleteAll(completions);
}
