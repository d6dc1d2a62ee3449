// The Filter Manager's objects, shared by its source files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fltmgr/fltkernel.h"

namespace jov::fltmgr {

enum class Kind : ULONG { Filter = 0x746C6946, Instance = 0x74736E49 };  // "Filt", "Inst"

}  // namespace jov::fltmgr

struct FLT_FILTER {
  jov::fltmgr::Kind kind = jov::fltmgr::Kind::Filter;
  PDRIVER_OBJECT driver = nullptr;
  FLT_REGISTRATION registration{};
  std::vector<FLT_CONTEXT_REGISTRATION> contexts;
  PFLT_PRE_OPERATION_CALLBACK pre[256] = {};
  PFLT_POST_OPERATION_CALLBACK post[256] = {};
  bool registered[256] = {};
  std::u16string name;
  std::u16string instanceName;
  double altitude = 0;
  std::u16string altitudeText = u"0";  // as the service key gives it
  bool filtering = false;
  // Work items queued on the filter itself and port disconnect notifications running; unregistration
  // waits for them.
  std::mutex mutex;
  std::condition_variable idle;
  int pendingItems = 0;
};

struct FLT_VOLUME {
  PDEVICE_OBJECT volumeDevice = nullptr;
  PVPB vpb = nullptr;
  PDEVICE_OBJECT realDevice = nullptr;
  bool gone = false;
};

struct FLT_INSTANCE {
  jov::fltmgr::Kind kind = jov::fltmgr::Kind::Instance;
  std::weak_ptr<FLT_INSTANCE> self;
  PFLT_FILTER filter = nullptr;
  std::shared_ptr<FLT_VOLUME> volume;
  std::u16string name;
  double altitude = 0;
  // Rundown: callbacks running and work items queued hold the instance; teardown waits for none.
  std::mutex mutex;
  std::condition_variable idle;
  int active = 0;
  bool detaching = false;
  bool tornDown = false;  // its teardown began (under the set-up lock): it happens once
  bool contextsClosed = false;
  PFLT_CONTEXT context = nullptr;

  bool Enter() {
    std::lock_guard lock(mutex);
    if (detaching) return false;
    ++active;
    return true;
  }
  void Leave() {
    std::lock_guard lock(mutex);
    if (--active == 0) idle.notify_all();
  }
};

namespace jov::fltmgr {

using InstancePtr = std::shared_ptr<FLT_INSTANCE>;

// The instances of a volume, highest altitude first, that lie below `below` (all when it is
// negative), each entered; the caller leaves them.
std::vector<InstancePtr> EnterInstancesBelow(PFLT_VOLUME volume, double below);

// Marks the next request the calling thread sends (IoCallDriver of a create, read or control below an
// instance) as starting below the altitude.
void StartNextRequestBelow(double altitude);

// While one lives on the thread (a request through the frame, a work item), the volumes the thread
// lets go of keep their instances until the outermost one ends: the thread is inside them, and their
// teardown would wait for the thread itself.
class TeardownDeferral {
 public:
  TeardownDeferral();
  ~TeardownDeferral();
  TeardownDeferral(const TeardownDeferral&) = delete;
  TeardownDeferral& operator=(const TeardownDeferral&) = delete;
};

// Drops an instance's context at teardown (detach and release the instance's reference).
void CloseInstanceContexts(PFLT_INSTANCE instance);

// Every volume the Filter Manager knows with its instances, highest altitude first, once the set-ups and
// teardowns under way are done: a filter's set-up may announce its instance (a named event) before the
// instance is listed, and whoever searches on that word must find it.
struct VolumeInstancesSnapshot {
  std::shared_ptr<FLT_VOLUME> volume;
  std::vector<InstancePtr> instances;
};
std::vector<VolumeInstancesSnapshot> SnapshotVolumes();

// Ends the ports a filter left open when it unregisters: its connections end without notification
// (the filter's code is going away) and its server port names are free again.
void ClosePortsOf(PFLT_FILTER filter);

// The altitude an opened file's requests start below, or a negative value.
double StartAltitudeOf(PFILE_OBJECT fileObject);

}  // namespace jov::fltmgr
