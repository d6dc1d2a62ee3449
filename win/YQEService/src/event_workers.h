// The service's named events and the four event workers that wait on them.
//
// Every worker is a thread that waits on the shared stop event (index 0) and its own events
// (1..n) and runs DoResult for the one that fired, on its own thread, one at a time.
#pragma once

#include <memory>
#include <vector>

#include "event_by_name.h"
#include "win32/windows.h"

namespace YQEServiceGlobal {

class CYQEServiceModule;
class Minidump;

// The events of the service, one object each, created before the workers start.
struct ServiceEvents {
  ServiceEvents();
  CEventByName stop;
  CEventByName rwkPort, rwkRawMount;
  CEventByName createUtility[6];  // Japanese, English, Simplified Chinese, Traditional Chinese, Korean, any
  CEventByName showUtility;
  CEventByName createAndShow[6];
  CEventByName volumeChangeNotify;
  CEventByName minidumpFromUtility, minidumpFromFiler;
  CEventByName filerOperation;
  CEventByName helperFromUtility, helperFromFiler;
};

// The language of each "CreateUtility" event, in table order.
inline constexpr uint16_t kUtilityLanguages[6] = {0x411, 0x409, 0x804, 0x404, 0x412, 0};

class EventWorkerBase {
 public:
  explicit EventWorkerBase(ServiceEvents& events) : m_events(events) {}
  virtual ~EventWorkerBase() = default;
  EventWorkerBase(const EventWorkerBase&) = delete;
  EventWorkerBase& operator=(const EventWorkerBase&) = delete;

  // Appends the stop event, runs Init, starts DoWork; the thread handle or null.
  HANDLE StartThread(CYQEServiceModule* context);

 protected:
  virtual bool Init() = 0;
  virtual bool DoResult(CYQEServiceModule* context, int index) = 0;
  // Init of the events in table order; false at the first failure.
  bool InitEvents(std::initializer_list<CEventByName*> events);

  ServiceEvents& m_events;
  std::vector<HANDLE> m_handles;
  CYQEServiceModule* m_context = nullptr;

 private:
  static unsigned DoWork(void* self);
};

class EventWorkerDriverNotify : public EventWorkerBase {
 public:
  using EventWorkerBase::EventWorkerBase;

 protected:
  bool Init() override;
  bool DoResult(CYQEServiceModule* context, int index) override;
};

class EventWorkerRawMountNotify : public EventWorkerBase {
 public:
  using EventWorkerBase::EventWorkerBase;

 protected:
  bool Init() override;
  bool DoResult(CYQEServiceModule* context, int index) override;
};

class EventWorkerLaunchT1Utility : public EventWorkerBase {
 public:
  using EventWorkerBase::EventWorkerBase;

 protected:
  bool Init() override;
  bool DoResult(CYQEServiceModule* context, int index) override;
};

class EventWorkerNotifyToT1Utility : public EventWorkerBase {
 public:
  explicit EventWorkerNotifyToT1Utility(ServiceEvents& events);
  ~EventWorkerNotifyToT1Utility() override;

 protected:
  bool Init() override;
  bool DoResult(CYQEServiceModule* context, int index) override;

 private:
  std::shared_ptr<Minidump> m_minidump;
};

}  // namespace YQEServiceGlobal
