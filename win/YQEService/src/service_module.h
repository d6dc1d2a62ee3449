// CYQEServiceModule: the service's start-up, main-thread message loop, power handling and orderly
// shutdown.
//
// The platform's service controller is the process's signals: SIGTERM (and SIGINT) is the stop
// request, which posts WM_QUIT to the main thread's queue. Power broadcasts arrive as posted
// WM_POWERBROADCAST messages (from logind's sleep notice or the test hook of main.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "drive_access.h"
#include "event_workers.h"
#include "launcher.h"
#include "message_queue.h"
#include "sessions.h"
#include "win32/windows.h"

namespace YQEServiceGlobal {

constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
constexpr uint32_t PBT_APMQUERYSUSPEND = 0;
constexpr uint32_t PBT_APMSUSPEND = 4;
constexpr uint32_t PBT_APMSTANDBY = 5;
constexpr uint32_t PBT_APMRESUMESUSPEND = 7;
constexpr uint32_t PBT_APMRESUMESTANDBY = 8;
constexpr uint32_t PBT_APMRESUMEAUTOMATIC = 18;
constexpr uint32_t BROADCAST_QUERY_DENY = 0x424D5144;
constexpr uint32_t WTS_SESSION_LOGON = 5;
constexpr uint32_t WTS_SESSION_LOGOFF = 6;

// The AppID of the service (its registry script and module use the same one).
inline constexpr char16_t kAppId[] = u"{6C3E0B52-9A41-4D7E-B1F3-2F8E5A7C0D19}";

struct Message {
  UINT message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class CYQEServiceModule {
 public:
  // `drives` stands for the machine's drives (null: the platform calls); `diskListing` collects the
  // disk listing logged after each launch pass (null: GetDiskPartInformation).
  explicit CYQEServiceModule(std::unique_ptr<DriveAccess> drives = nullptr,
                             std::function<std::vector<std::string>()> diskListing = nullptr);
  ~CYQEServiceModule();
  CYQEServiceModule(const CYQEServiceModule&) = delete;
  CYQEServiceModule& operator=(const CYQEServiceModule&) = delete;

  // Start-up, loop and shutdown; the process's exit code (0, or E_FAIL's value when start-up failed).
  int Run();
  HRESULT PreMessageLoop();
  HRESULT Initialise();
  void RunMessageLoop();
  void CleanUp();
  void StopWorkers();
  uint32_t NotifyPowerMessage(uint32_t powerEvent);

  // Thread-safe; WM_QUIT ends the loop.
  void PostThreadMessage(UINT message, uintptr_t wParam = 0, intptr_t lParam = 0);

  WriterHandlerLauncher& launcher() { return m_launcher; }
  CEventByName& launcherEvent() { return m_launcherEvent; }
  CEventByName& volumeChangeEvent() { return m_volumeChangeEvent; }
  uint32_t powerSequence() const { return m_powerSequence; }

  // Registration ("RegServer", "Service"): the AppID keys, and with `service` the service key.
  static HRESULT RegisterAppId(bool service, const std::filesystem::path& image);
  static HRESULT UnregisterAppId();
  // "UTC+9:00": the offset of local time from UTC.
  static std::string FormatUtcOffset();
  static std::string FormatUtcOffset(long secondsWest, bool daylight, bool zoneHasDaylight);
  static bool GetProductVersion(std::u16string* version);

 private:
  bool GetMessage(Message* message);
  static unsigned RegisterSessionNotifyThread(void* module);

  std::unique_ptr<DriveAccess> m_drives;
  ServiceEvents m_events;
  WriterHandlerLauncher m_launcher;
  CEventByName m_launcherEvent{FALSE, FALSE, u"Global\\YQEEventFromService_Launcher"};
  CEventByName m_volumeChangeEvent{FALSE, FALSE, u"Global\\YQEEventFromService_VolumeChange"};
  std::unique_ptr<EventWorkerDriverNotify> m_driverNotify;
  std::unique_ptr<EventWorkerRawMountNotify> m_rawMountNotify;
  std::unique_ptr<EventWorkerLaunchT1Utility> m_launchUtility;
  std::unique_ptr<EventWorkerNotifyToT1Utility> m_notifyUtility;
  HANDLE m_threads[5] = {};  // DriverNotify, RawMountNotify, session notify, LaunchT1Utility, NotifyToT1Utility
  HANDLE m_languageMemory = nullptr;
  std::unique_ptr<SessionWatch> m_sessionWatch;  // posts WM_WTSSESSION_CHANGE for logons and logoffs
  std::u16string m_os, m_version;
  uint32_t m_powerSequence = 1;

  MessageQueue<Message> m_queue;
};

}  // namespace YQEServiceGlobal
