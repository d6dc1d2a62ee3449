#include "event_workers.h"

#include <thread>

#include "win32/runtime.h"

#include "minidump.h"
#include "request_threads.h"
#include "service_log.h"
#include "service_module.h"
#include "utility_launcher.h"
#include "sessions.h"

namespace YQEServiceGlobal {

ServiceEvents::ServiceEvents()
    : stop(TRUE, FALSE, u"JovEventWorkerBase_StopEvent"),
      rwkPort(TRUE, FALSE, u"RwkPortEvent"),
      rwkRawMount(TRUE, FALSE, u"RwkRawMountEvent"),
      createUtility{{TRUE, FALSE, u"CreateUtilityEvent"},     {TRUE, FALSE, u"CreateUtilityEnglishEvent"},
                    {TRUE, FALSE, u"CreateUtilityZH_CNEvent"}, {TRUE, FALSE, u"CreateUtilityZH_TWEvent"},
                    {TRUE, FALSE, u"CreateUtilityKOEvent"},    {TRUE, FALSE, u"CreateUtilityAnyEvent"}},
      showUtility(TRUE, FALSE, u"Global\\YqeShowUtilityEvent", CEventByName::Shared),
      createAndShow{{TRUE, FALSE, u"Global\\YqeCreateAndShowUtilityEvent", CEventByName::Shared},
                    {TRUE, FALSE, u"Global\\YqeCreateAndShowUtilityEnglishEvent", CEventByName::Shared},
                    {TRUE, FALSE, u"Global\\YqeCreateAndShowUtilityZH_CNEvent", CEventByName::Shared},
                    {TRUE, FALSE, u"Global\\YqeCreateAndShowUtilityZH_TWEvent", CEventByName::Shared},
                    {TRUE, FALSE, u"Global\\YqeCreateAndShowUtilityKOEvent", CEventByName::Shared},
                    {TRUE, FALSE, u"Global\\YqeCreateAndShowUtilityAnyEvent", CEventByName::Shared}},
      volumeChangeNotify(TRUE, FALSE, u"RwkVolumeChangeNotifyEvent"),
      minidumpFromUtility(FALSE, FALSE, u"Global\\YqeGetMinidumpFromUtilityEvent", CEventByName::Shared),
      minidumpFromFiler(FALSE, FALSE, u"Global\\YqeGetMinidumpFromFilerEvent", CEventByName::Shared),
      filerOperation(FALSE, FALSE, u"Global\\YqeFilerOperationEventEvent", CEventByName::Shared),
      helperFromUtility(FALSE, FALSE, u"Global\\YqeDoHelperFromUtilityEvent", CEventByName::Shared),
      helperFromFiler(FALSE, FALSE, u"Global\\YqeDoHelperFromFilerEvent", CEventByName::Shared) {}

HANDLE EventWorkerBase::StartThread(CYQEServiceModule* context) {
  m_handles.push_back(m_events.stop.GetHandle());
  if (!Init()) return nullptr;
  m_context = context;
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &EventWorkerBase::DoWork, this, 0, nullptr));
}

bool EventWorkerBase::InitEvents(std::initializer_list<CEventByName*> events) {
  std::vector<HANDLE> handles;
  for (CEventByName* event : events) {
    if (!event->Init()) return false;
    handles.push_back(event->GetHandle());
  }
  m_handles.resize(1);
  m_handles.insert(m_handles.end(), handles.begin(), handles.end());
  return true;
}

unsigned EventWorkerBase::DoWork(void* self) {
  auto* worker = static_cast<EventWorkerBase*>(self);
  for (;;) {
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(worker->m_handles.size()),
                                                worker->m_handles.data(), FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) break;
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + worker->m_handles.size()) {
      const int index = static_cast<int>(result - WAIT_OBJECT_0);
      Log(LogDebug, u"WaitForMultipleObjects %d", index);
      worker->DoResult(worker->m_context, index);
    } else {
      Log(LogInfo, u"WaitForMultipleObjects failed GetLastError=%d", GetLastError());
    }
  }
  return 0;
}

bool EventWorkerDriverNotify::Init() { return InitEvents({&m_events.rwkPort}); }

bool EventWorkerDriverNotify::DoResult(CYQEServiceModule* context, int index) {
  Log(LogInfo, u"EventWorkerDriverNotify::DoResult(lpParam=0x%p, result=%d)", static_cast<void*>(context), index);
  if (index != 1) return false;
  Log(LogDebug, u"--- Recv Event:m_hRwkStabEvent");
  m_events.rwkPort.Reset();
  if (context) context->launcher().LaunchDRULVolumeHandlerProcess(LaunchNormal);
  return true;
}

bool EventWorkerRawMountNotify::Init() { return InitEvents({&m_events.rwkRawMount}); }

bool EventWorkerRawMountNotify::DoResult(CYQEServiceModule* context, int index) {
  Log(LogInfo, u"EventWorkerRawMountNotify::DoResult(lpParam=0x%p, result=%d)", static_cast<void*>(context), index);
  if (index != 1) return false;
  Log(LogDebug, u"--- Recv Event:m_hRwkRawMountEvent");
  m_events.rwkRawMount.Reset();
  if (context) context->launcher().LaunchDRULVolumeHandlerProcess(LaunchRawMount);
  return true;
}

bool EventWorkerLaunchT1Utility::Init() {
  auto& e = m_events.createUtility;
  return InitEvents({&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]});
}

bool EventWorkerLaunchT1Utility::DoResult(CYQEServiceModule*, int index) {
  static const char16_t* const kLines[6] = {
      u"--- Recv Event:CreateT1UtilityEvent", u"--- Recv Event:CreateT1UtilityEnglish",
      u"--- Recv Event:CreateT1UtilityZH_CN", u"--- Recv Event:CreateT1UtilityZH_TW",
      u"--- Recv Event:CreateT1UtilityKO",    u"--- Recv Event:CreateT1UtilityAny"};
  Log(LogDebug, u"EventWorkerLaunchT1Utility::DoResult");
  if (index < 1 || index > 6) return false;
  const uint16_t language = kUtilityLanguages[index - 1];
  Log(LogDebug, kLines[index - 1]);
  m_events.createUtility[index - 1].Reset();
  if (!ActiveSession()) {
    Log(LogDebug, u"LaunchT1utility no activesession");
    return false;
  }
  for (int attempt = 1; attempt <= 30; ++attempt) {
    if (LaunchUtility(language, m_events.stop.GetHandle())) return true;
    Sleep(1000);
  }
  Log(LogDebug, u"LaunchT1utilityLocal retry[%d] error", 30);
  return false;
}

EventWorkerNotifyToT1Utility::EventWorkerNotifyToT1Utility(ServiceEvents& events)
    : EventWorkerBase(events), m_minidump(std::make_shared<Minidump>()) {}

EventWorkerNotifyToT1Utility::~EventWorkerNotifyToT1Utility() = default;

bool EventWorkerNotifyToT1Utility::Init() {
  auto& e = m_events;
  return InitEvents({&e.showUtility, &e.createAndShow[0], &e.createAndShow[1], &e.createAndShow[2],
                     &e.createAndShow[3], &e.createAndShow[4], &e.createAndShow[5], &e.volumeChangeNotify,
                     &e.minidumpFromUtility, &e.minidumpFromFiler, &e.filerOperation, &e.helperFromUtility,
                     &e.helperFromFiler});
}

bool EventWorkerNotifyToT1Utility::DoResult(CYQEServiceModule* context, int index) {
  static const char16_t* const kLines[8] = {
      u"--- Recv Event:ShowT1Utility",          u"--- Recv Event:CreateAndShowT1Utility",
      u"--- Recv Event:CreateAndShowT1UtilityEnglish", u"--- Recv Event:CreateAndShowT1UtilityZH_CN",
      u"--- Recv Event:CreateAndShowT1UtilityZH_TW",   u"--- Recv Event:CreateAndShowT1UtilityKO",
      u"--- Recv Event:CreateAndShowT1UtilityAny",     u"--- Recv Event:NotifyVolumeChange"};
  if (index >= 1 && index <= 8) {
    Log(LogDebug, kLines[index - 1]);
    ResetEvent(m_handles[index]);
    if (index == 1) {
      if (context) context->launcherEvent().Set();
    } else if (index == 8) {
      if (context) context->volumeChangeEvent().Set();
    } else {
      m_events.createUtility[index - 2].Set();
    }
    return true;
  }
  switch (index) {
    case 9:
    case 10: {
      const auto who = index == 9 ? Minidump::Utility : Minidump::Divar;
      Log(LogDebug, index == 9 ? u"--- Recv Event:GetMiniDumpUtility" : u"--- Recv Event:GetMiniDumpFiler");
      std::thread([dump = m_minidump, who] { dump->run(who); }).detach();
      ResetEvent(m_handles[index]);
      return true;
    }
    case 11:
      StartFilerOperation(context);
      return true;
    case 12:
      Log(LogDebug, u"DoHelperUtility");
      createDOHelperThread(HelperKind::Utility);
      return true;
    case 13:
      Log(LogDebug, u"DoHelperFiler");
      createDOHelperThread(HelperKind::Divar);
      return true;
    default:
      return false;
  }
}

}  // namespace YQEServiceGlobal
