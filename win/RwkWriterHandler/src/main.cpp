// JOVWriterHandler <drive letter>[,] <raw-mount flag 0|1>: serves the cartridge volume's filter port
// for the minifilter until the session is closed or the port goes away.
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "base/machine.h"
#include "base/text.h"
#include "base/time.h"
#include "jovmf_recognition.h"
#include "jovmfctl.h"
#include "logger/logger.h"
#include "service.h"
#include "win32/file.h"
#include "win32/fltuser.h"
#include "win32/process.h"
#include "win32/shell.h"
#include "win32/synch.h"

using namespace jov::writerhandler;

namespace {

#define MAIN_LOG(level, ...) DRULLogger::writeLog(0, (level), 0, u"RWKWriterHandler", u"_tmain", __LINE__, __VA_ARGS__)

int Usage() {
  std::printf("RWKWriterHandler Usage: DriveLetter [A-Z] RawMountModeFlag [0|1][DebugFileName]\n");
  return 1;
}


void LogStartHeader() {
  TIME_FIELDS now{};
  jov::TimeToFields(jov::Clock::LocalTime(), &now);
  DRULLogger::writeLog(0, DRULLogger::LogDebug, 0, nullptr, nullptr, 0, u"#Date=%d/%02d/%02d, Source=RWKWriterHandler, Version=%ls",
                       now.Year, now.Month, now.Day, jov::win32::ProgramFileVersion());
}

// Asks the minifilter to start the port's session, then lets the volume go.
DWORD StartSessionThread(LPVOID volume) {
  if (!volume) return static_cast<DWORD>(E_FAIL);
  DWORD returned = 0;
  const BOOL started = DeviceIoControl(volume, DRULPORTCTL_START_SESSION, nullptr, 0, nullptr, 0, &returned, nullptr);
  const DWORD error = started ? 0 : GetLastError();
  // Without a session nothing is served: a refused start is said in the log.
  if (!started) MAIN_LOG(DRULLogger::LogError, u"DRULPORTCTL_START_SESSION failed: GetLastError()=0x%X", error);
  CloseHandle(volume);
  return started ? 0 : static_cast<DWORD>(HRESULT_FROM_WIN32(error));
}

HANDLE OpenVolume(char16_t letter) {
  const std::u16string device = std::u16string(u"\\\\.\\") + letter + u":";
  return CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  LogStartHeader();
  MAIN_LOG(DRULLogger::LogDebug, u"start RWKWriterHandler");
  if (argc < 3) {
    MAIN_LOG(DRULLogger::LogError, u"_tmain: RWKWriterHandler usage incorrect !");
    return Usage();
  }
  const char16_t letter = static_cast<char16_t>(argv[1][0]);
  const char flag = argv[2][0];
  if (flag != '0' && flag != '1') {
    MAIN_LOG(DRULLogger::LogError, u"_tmain: RWKWriterHandler RawMountModeFlag incorrect !");
    return Usage();
  }
  MAIN_LOG(DRULLogger::LogDebug, u"g_DriveLetter / g_RawMountFlag = [%c / %c]", letter, static_cast<char16_t>(flag));
  if (flag == '1') return 0;
  if (!((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z'))) {
    MAIN_LOG(DRULLogger::LogError, u"_tmain: RWKWriterHandler driveLetter incorrect !");
    return Usage();
  }
  DRULLogger::setProcessPrefix(letter);
  // Its volume lives in the kernel host: with the host gone there is nothing left to serve.
  jov::EndWithKernelHost();
  // The open of the recognition file tells the minifilter who this process is; the handle stays open.
  const std::u16string recognition = std::u16string(u"\\\\.\\") + letter + u":" + std::u16string(jov::jovmf::kRecognitionName);
  CreateFileW(recognition.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);

  std::u16string portName;
  if (const HRESULT found = FindDrulPortFromDriveLetter(letter, &portName); FAILED(found)) {
    MAIN_LOG(DRULLogger::LogError, u"FindDrulPortFromVolume: failed ! result=0x%X", static_cast<uint32_t>(found));
    std::printf("Failed to connect to the DRUL instance specified: %c DriveLetter\n", static_cast<char>(letter));
    return 1;
  }
  MAIN_LOG(DRULLogger::LogDebug, u"Check UDFS Mounted");
  if (portName.size() >= 32 && portName.substr(28, 4) == u"UDFS") {
    // Another UDF driver holds the volume: it is not served here.
    const bool eject = portName.size() > 32 && portName[32] == u'Z';
    MAIN_LOG(DRULLogger::LogInfo, eject ? u"UDFS Mounted : Retry Over Eject Media" : u"UDFS Mounted : Dismount UDFS");
    if (HANDLE volume = OpenVolume(letter); volume != INVALID_HANDLE_VALUE) {
      DWORD returned = 0;
      DeviceIoControl(volume, eject ? 0x2D4808u : 0x90020u, nullptr, 0, nullptr, 0, &returned, nullptr);
      CloseHandle(volume);
      if (HANDLE again = OpenVolume(letter); again != INVALID_HANDLE_VALUE) CloseHandle(again);
    }
    return 1;
  }
  MAIN_LOG(DRULLogger::LogDebug, u"ymudfs Mounted");
  HANDLE port = INVALID_HANDLE_VALUE;
  const HRESULT connected = FilterConnectCommunicationPort(portName.c_str(), 0, nullptr, 0, nullptr, &port);
  if (FAILED(connected)) {
    MAIN_LOG(DRULLogger::LogError, u"***FAILED***:FilterConnectCommunicationPort(m_szPortName=[%ls], 0, NULL, 0, NULL, &m_hPortHandle) result=0x%x",
             portName, static_cast<uint32_t>(connected));
    MAIN_LOG(DRULLogger::LogError, u"Failed to connect to the DRUL MiniFilter");
    std::printf("Failed to connect to the DRUL MiniFilter\n");
    return 1;
  }
  MAIN_LOG(DRULLogger::LogDebug, u"Successfully requested connection to: %ls", portName);
  HANDLE volume = OpenVolume(letter);
  if (volume == INVALID_HANDLE_VALUE) {
    DRULLogger::writeLog(0, DRULLogger::LogError, 0, u"RWKWriterHandler", u"GenerateStartSession", __LINE__,
                         u"CreateFileW(%ls) failed ! GetLastError()=0x%08X", std::u16string(u"\\\\.\\") + letter + u":",
                         GetLastError());
    MAIN_LOG(DRULLogger::LogError, u"GenerateStartSession failed !");
    CloseHandle(port);
    return 1;
  }
  const DWORD pid = GetCurrentProcessId();
  HANDLE startEvent = CreateEventW(nullptr, TRUE, FALSE, jov::Format(u"RwkWatchStartEvent_%d", pid).c_str());
  HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, jov::Format(u"RwkWatchStopEvent_%d", pid).c_str());

  SetWatchEvents(startEvent, stopEvent);

  PortSession session(letter);
  std::thread service;
  try {
    service = std::thread([&] { ServePort(port, session); });
  } catch (const std::system_error&) {
    std::printf("Failed to start RWKServiceThread\n");
    CloseHandle(volume);
    CloseHandle(port);
    return 1;
  }
  // The session start is asked for once the service waits for CREATE_SESSION.
  HANDLE starter = CreateThread(nullptr, 0, StartSessionThread, volume, 0, nullptr);
  if (!starter) CloseHandle(volume);
  MAIN_LOG(DRULLogger::LogDebug, u"Kicked off RWKServiceThread - awaiting your every command");
  std::printf("serving\n");
  std::fflush(stdout);
  service.join();
  if (startEvent) SetEvent(startEvent);
  MAIN_LOG(DRULLogger::LogDebug, u"RWKWriterHandler - hWorkerThread signalled");
  CloseHandle(port);
  // A session start the minifilter never answers does not keep the program.
  if (starter && WaitForSingleObject(starter, 2000) != WAIT_OBJECT_0) {
    MAIN_LOG(DRULLogger::LogDebug,
             u"RWKWriterHandler - waited for DRULMF instance to exit - BUT FAILED - so I'm going anyway !");
  }
  if (starter) CloseHandle(starter);
  SetWatchEvents(nullptr, nullptr);
  if (startEvent) CloseHandle(startEvent);
  if (stopEvent) CloseHandle(stopEvent);
  MAIN_LOG(DRULLogger::LogDebug, u"RWKWriterHandler - clearing drive mutex !");
  MAIN_LOG(DRULLogger::LogDebug, u"RWKWriterHandler - about to exit !");
  return 0;
}
