#include "service_module.h"

#include <cstring>
#include <ctime>

#include "win32/runtime.h"

#include "base/text.h"
#include "logger/log_file_manager.h"
#include "registry/winreg.h"
#include "request_threads.h"
#include "service_log.h"
#include "service_paths.h"
#include "utility_launcher.h"

namespace YQEServiceGlobal {

CYQEServiceModule::CYQEServiceModule(std::unique_ptr<DriveAccess> drives,
                                     std::function<std::vector<std::string>()> diskListing)
    : m_drives(drives ? std::move(drives) : std::make_unique<DriveAccess>()),
      m_launcher(*m_drives, diskListing ? std::move(diskListing) : [] {
        std::vector<std::string> lines;
        GetDiskPartInformation(&lines);
        return lines;
      }) {}

CYQEServiceModule::~CYQEServiceModule() {
  if (m_languageMemory) CloseHandle(m_languageMemory);
}

int CYQEServiceModule::Run() {
  m_powerSequence = 1;
  if (FAILED(PreMessageLoop())) return static_cast<int>(E_FAIL);
  RunMessageLoop();
  CleanUp();
  return 0;
}

HRESULT CYQEServiceModule::PreMessageLoop() {
  const HRESULT hr = Initialise();
  if (SUCCEEDED(hr)) Log(LogInfo, u"Service started");
  return hr;
}

HRESULT CYQEServiceModule::Initialise() {
  m_os = DRULLogger::getOSVersionString();
  m_version.clear();
  GetProductVersion(&m_version);
  m_launcherEvent.Init();
  m_volumeChangeEvent.Init();
  for (HANDLE& thread : m_threads) thread = nullptr;
  m_launcher.LaunchDRULVolumeHandlerProcess(LaunchNormal);

  // The language memory: the Utility's copies of every user read and write it.
  SharedDacl languageDacl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  ACL* dacl = languageDacl.Build(FILE_MAP_ALL_ACCESS, FILE_MAP_READ | FILE_MAP_WRITE);
  if (dacl && InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE)) {
    m_languageMemory = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 8,
                                          u"Global\\YQEUtilityLangID_SHARED_MEMORY");
  }
  if (!m_languageMemory) Log(LogInfo, u"YQEUtilityIF::createLangIdMem() error %u", GetLastError());

  if (!m_events.stop.Init()) {
    Log(LogInfo, u"EventWorkerBase::Init() failed return E_FAIL");
    return E_FAIL;
  }
  // The service runs from here on: a stop event that outlived the service before this one, still set
  // by its stop (another process holds the event), must not end the workers as they start; they would
  // miss every port event, and a volume that mounts after the scan above would get no writer handler.
  m_events.stop.Reset();
  // Logons and logoffs come from the session watch, made here so that none is missed after start.
  m_sessionWatch = std::make_unique<SessionWatch>([this](uint32_t code, uint32_t session) {
    PostThreadMessage(WM_WTSSESSION_CHANGE, code, session);
  });
  m_threads[2] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &RegisterSessionNotifyThread, this, 0, nullptr));
  m_launchUtility = std::make_unique<EventWorkerLaunchT1Utility>(m_events);
  m_threads[3] = m_launchUtility->StartThread(nullptr);
  m_notifyUtility = std::make_unique<EventWorkerNotifyToT1Utility>(m_events);
  m_threads[4] = m_notifyUtility->StartThread(this);
  m_rawMountNotify = std::make_unique<EventWorkerRawMountNotify>(m_events);
  m_threads[1] = m_rawMountNotify->StartThread(this);
  m_driverNotify = std::make_unique<EventWorkerDriverNotify>(m_events);
  m_threads[0] = m_driverNotify->StartThread(this);
  for (HANDLE thread : m_threads) {
    if (!thread) {
      StopWorkers();
      Log(LogInfo, u"Initialise return E_FAIL");
      return E_FAIL;
    }
  }
  return S_OK;
}

unsigned CYQEServiceModule::RegisterSessionNotifyThread(void* context) {
  auto* module = static_cast<CYQEServiceModule*>(context);
  Log(LogDebug, u"*** ThreadStart <RegisterSessionNotifyThread>");
  Log(LogDebug, module->m_sessionWatch ? u"*** call WTSRegisterSessionNotification success"
                                       : u"*** call WTSRegisterSessionNotification error[%X]",
      static_cast<unsigned>(ERROR_NOT_SUPPORTED));
  Log(LogDebug, u"RegisterSessionNotifyThread exit");
  return 0;
}

void CYQEServiceModule::PostThreadMessage(UINT message, uintptr_t wParam, intptr_t lParam) {
  m_queue.Post({message, wParam, lParam});
}

bool CYQEServiceModule::GetMessage(Message* message) {
  *message = m_queue.Get();
  return message->message != WM_QUIT;
}

void CYQEServiceModule::RunMessageLoop() {
  Log(LogDebug, u"Enter RunMessageLoop ");
  const std::u16string os = u"OS: " + m_os, version = u"JOV version: " + m_version;
  const std::string offset = FormatUtcOffset();
  Log(LogOperation, u"The system started. %ls %ls %hs", os.c_str(), version.c_str(), offset.c_str());
  Message message;
  while (GetMessage(&message)) {
    if (message.message == WM_POWERBROADCAST) {
      Log(LogDebug, u"+++ GetMessage[msg.message == WM_POWERBROADCAST] [msg.wParam:%d msg.lParam:%d]",
          static_cast<int>(message.wParam), static_cast<int>(message.lParam));
      NotifyPowerMessage(static_cast<uint32_t>(message.wParam));
    } else if (message.message == WM_WTSSESSION_CHANGE) {
      Log(LogDebug, u"+++ WM_WTSSESSION_CHANGE [msg.wParam:%d msg.lParam:%d]", static_cast<int>(message.wParam),
          static_cast<int>(message.lParam));
      if (message.wParam == WTS_SESSION_LOGON) {
        Log(LogOperation, u"The user logged on the system. %ls %ls %hs", os.c_str(), version.c_str(),
            FormatUtcOffset().c_str());
      } else if (message.wParam == WTS_SESSION_LOGOFF) {
        Log(LogOperation, u"The user logged off the system. %ls %ls", os.c_str(), version.c_str());
      }
    }
  }
}

uint32_t CYQEServiceModule::NotifyPowerMessage(uint32_t powerEvent) {
  Log(LogDebug, u"+++ NotifyPowerMessage [param:%d]", static_cast<int>(powerEvent));
  uint32_t result = TRUE;
  const std::u16string os = u"OS: " + m_os, version = u"JOV version: " + m_version;
  if (powerEvent == PBT_APMSUSPEND || powerEvent == PBT_APMSTANDBY) {
    Log(LogOperation, u"The system became a sleep/stop. %ls %ls", os.c_str(), version.c_str());
  } else if (powerEvent == PBT_APMRESUMESUSPEND || powerEvent == PBT_APMRESUMESTANDBY) {
    Log(LogOperation, u"The system restarted form a sleep/stop. %ls %ls", os.c_str(), version.c_str());
  }
  if (powerEvent != PBT_APMQUERYSUSPEND && powerEvent != PBT_APMSUSPEND && powerEvent != PBT_APMRESUMEAUTOMATIC) {
    return result;
  }
  const uint32_t mask = m_launcher.drives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    RWKFS_SYSTEM_POWER_INFORMATION notice{};
    notice.PowerEvent = powerEvent;
    notice.ResumeSequence = powerEvent == PBT_APMRESUMEAUTOMATIC ? m_powerSequence : 0;
    uint32_t vote = 0;
    if (m_drives->PowerNotice(static_cast<WCHAR>(u'A' + i), notice, &vote) &&
        vote == static_cast<uint32_t>(STATUS_DEVICE_NOT_READY)) {
      result = BROADCAST_QUERY_DENY;
    }
    ++m_powerSequence;
  }
  return result;
}

void CYQEServiceModule::StopWorkers() {
  m_events.stop.Init();
  m_events.stop.Set();
  StopRequestThreads();
  for (int index : {0, 1, 2, 3, 4}) {
    if (!m_threads[index]) continue;
    WaitForSingleObject(m_threads[index], INFINITE);
    CloseHandle(m_threads[index]);
    m_threads[index] = nullptr;
  }
  m_sessionWatch.reset();
  m_driverNotify.reset();
  m_rawMountNotify.reset();
  m_launchUtility.reset();
  m_notifyUtility.reset();
}

void CYQEServiceModule::CleanUp() {
  StopWorkers();
  m_launcher.Clear();
  const std::u16string os = u"OS: " + m_os, version = u"JOV version: " + m_version;
  Log(LogOperation, u"The system shut down. %ls %ls", os.c_str(), version.c_str());
  Log(LogDebug, u"+++ end ClearnUp +++");
  Log(LogInfo, u"Service stopped");
}

std::string CYQEServiceModule::FormatUtcOffset(long secondsWest, bool daylight, bool zoneHasDaylight) {
  long offset = secondsWest;
  if (daylight && zoneHasDaylight) offset -= 3600;
  char sign = '+';
  if (offset > 0) {
    sign = '-';
  } else {
    offset = -offset;
  }
  const unsigned long minutes = static_cast<unsigned long>(offset) / 60;
  return jov::Format("UTC%c%lu:%02lu", sign, minutes / 60, minutes % 60);
}

std::string CYQEServiceModule::FormatUtcOffset() {
  tzset();
  const time_t now = time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  return FormatUtcOffset(timezone, local.tm_isdst > 0, daylight != 0);
}

bool CYQEServiceModule::GetProductVersion(std::u16string* version) {
  std::u16string text;
  if (!DRULLogger::readProductVersion(u"DisplayVersion", &text)) return false;
  *version = text;
  return true;
}

namespace {

LSTATUS SetString(HKEY key, const WCHAR* name, std::u16string_view value) {
  const std::u16string text(value);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS SetDword(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

}  // namespace

HRESULT CYQEServiceModule::RegisterAppId(bool service, const std::filesystem::path& image) {
  // The platform's part: the registry script and, as a service, a freshly created service key.
  UnregisterAppId();
  const std::u16string appIdKey = std::u16string(u"AppID\\") + kAppId;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, appIdKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  SetString(key, u"", u"JOVService");
  if (service) SetString(key, u"LocalService", kServiceName);
  RegCloseKey(key);
  status = RegCreateKeyExW(HKEY_CLASSES_ROOT, u"AppID\\JOVService.EXE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  SetString(key, u"AppID", kAppId);
  RegCloseKey(key);
  if (!service) return S_OK;

  const std::u16string serviceKey = std::u16string(kServiceKey) + kServiceName;
  status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, serviceKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  SetString(key, u"ImagePath", u"\"" + jov::Utf8ToUtf16(image.string()) + u"\"");
  SetString(key, u"DisplayName", kServiceName);
  SetString(key, u"ObjectName", u"LocalSystem");
  SetDword(key, u"Type", 0x10);
  SetDword(key, u"Start", 3);
  SetDword(key, u"ErrorControl", 1);
  static const char16_t kRpcss[] = u"RPCSS\0";
  RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kRpcss), sizeof kRpcss);
  RegCloseKey(key);

  // The service's own additions.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serviceKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0, size = sizeof type;
  if (RegQueryValueExW(key, u"Type", nullptr, nullptr, reinterpret_cast<LPBYTE>(&type), &size) == ERROR_SUCCESS) {
    SetDword(key, u"Type", type | 0x100);
  }
  SetDword(key, u"Start", 2);
  BYTE list[260] = {};
  DWORD listSize = sizeof list;
  if (RegQueryValueExW(key, u"DependOnService", nullptr, nullptr, list, &listSize) == ERROR_SUCCESS &&
      listSize >= sizeof(WCHAR) && listSize + 16 <= sizeof list) {
    static const char16_t kAdded[] = u"jovudfs\0";
    std::memcpy(list + listSize - sizeof(WCHAR), kAdded, sizeof kAdded);
    RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ, list, listSize + 16);
  }
  RegCloseKey(key);
  return S_OK;
}

HRESULT CYQEServiceModule::UnregisterAppId() {
  const std::u16string serviceKey = std::u16string(kServiceKey) + kServiceName;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, serviceKey.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, serviceKey.c_str());
  const std::u16string appIdKey = std::u16string(u"AppID\\") + kAppId;
  RegDeleteTreeW(HKEY_CLASSES_ROOT, appIdKey.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, appIdKey.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, u"AppID\\JOVService.EXE");
  return S_OK;
}

}  // namespace YQEServiceGlobal
