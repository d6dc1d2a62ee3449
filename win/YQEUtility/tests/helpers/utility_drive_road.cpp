// The Utility's drive manager in a process of its own, against the machine of JOV_ROOT as jovhost runs
// it: the program's manager (with its refresh thread) scans all drives and prints the table, or runs
// one request on a drive. Lines: "<letter>: <model> <serial> status=<n> alarm=<code>".
//   utility_drive_road table
//   utility_drive_road eject <letter>
//   utility_drive_road clearalarm <letter>   the alarm clear; prints "clearalarm <code>"
//   utility_drive_road format <letter>       a plain format; prints "format <code>"
//   utility_drive_road finalize <letter>     the finalize; prints "finalize <code>"
//   utility_drive_road firmware <letter> <model> <table> <event>
//       the firmware update with the table's package; sets the named event when the drive waits for
//       its restart, and runs until the update ends (prints "firmware <code>") or the process is killed
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "DriveManager.h"
#include "base/text.h"
#include "logger/logger.h"

namespace {

class TableListener : public DriveInfoListener {
 public:
  void notifyDriveInfo(const DriveInfoMap&) override {
    std::lock_guard lock(m_mutex);
    m_told = true;
    m_changed.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_told; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_told = false;
};

int printTable(DriveManager& manager) {
  TableListener listener;
  manager.setListener(&listener);
  manager.postAllUpdate(true);
  const bool told = listener.wait();
  manager.setListener(nullptr);
  if (!told) return 3;
  for (const DriveInfo& info : manager.getDriveInfoList()) {
    const std::optional<DriveAlarm> alarm = info.stickyAlarm ? info.stickyAlarm : info.information.alarmCode;
    std::printf("%c: %s %s status=%u alarm=%s\n", char(info.driveLetter), info.getModelName().c_str(),
                info.getSerialNumber().c_str(), manager.getDriveStatus(info.driveLetter, nullptr),
                alarm ? jov::Utf16ToUtf8(formatAlarmCode(*alarm)).c_str() : "-");
  }
  return 0;
}

// The window of an operation: its end, printed.
class Window : public ClearAlarmListener,
               public FormatListener,
               public FinalizeListener,
               public FirmUpdateListener {
 public:
  explicit Window(HANDLE rebootWait = nullptr) : m_rebootWait(rebootWait) {}
  void notifyEndClearAlarm(uint32_t result) override { end("clearalarm", result); }
  void notifyProgressFormat(uint8_t) override {}
  void notifyEndFormat(uint32_t result) override { end("format", result); }
  void notifyProgressFinalize(uint8_t) override {}
  void notifyEndFinalize(uint32_t result) override { end("finalize", result); }
  void notifyProgressFirmUpdate(uint8_t) override {}
  void notifyRebootWait() override {
    if (m_rebootWait) SetEvent(m_rebootWait);
  }
  void notifyEndFirmUpdate(uint32_t result) override { end("firmware", result); }
  void wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ended; });
  }

 private:
  void end(const char* what, uint32_t result) {
    std::printf("%s %X\n", what, result);
    std::fflush(stdout);
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }
  HANDLE m_rebootWait;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_ended = false;
};

}  // namespace

// Starts an operation on the drive of `letter` (known to the manager first) with a window of its own
// and waits for its end: 0, or 2 when it did not start.
template <typename Start>
int runOperation(DriveManager& manager, WCHAR letter, Start start, HANDLE rebootWait = nullptr) {
  manager.addDrive(letter);
  Window window(rebootWait);
  CEvent ready(TRUE, FALSE);
  if (!start(window, ready)) return 2;
  window.wait();
  return 0;
}

int main(int argc, char** argv) {
  DRULLogger::setProgramKind(DRULLogger::ProgramUtility);
  const std::string command = argc > 1 ? argv[1] : "";
  const auto letter = static_cast<WCHAR>(argc > 2 ? argv[2][0] : 0);
  DriveManager& manager = *DriveManager::getInstance();
  int status = 2;
  if (command == "table") {
    status = printTable(manager);
  } else if (command == "eject" && argc > 2) {
    manager.addDrive(letter);
    manager.eject(letter);
    status = 0;
  } else if (command == "clearalarm" && argc > 2) {
    status = runOperation(manager, letter, [&](Window& window, CEvent& ready) {
      return manager.execClearAlarm(letter, &window, &ready);
    });
  } else if (command == "format" && argc > 2) {
    status = runOperation(manager, letter, [&](Window& window, CEvent& ready) {
      return manager.execFormat(letter, &window, false, 0, &ready, nullptr, false);
    });
  } else if (command == "finalize" && argc > 2) {
    status = runOperation(manager, letter, [&](Window& window, CEvent& ready) {
      return manager.execFinalize(letter, &window, &ready);
    });
  } else if (command == "firmware" && argc > 5) {
    manager.loadFirmwareTable(jov::Utf8ToUtf16(argv[4]));
    HANDLE rebootWait = OpenEventW(EVENT_MODIFY_STATE, FALSE, jov::Utf8ToUtf16(argv[5]).c_str());
    status = runOperation(
        manager, letter,
        [&](Window& window, CEvent& ready) {
          return manager.execOperation(letter, manager.bindFirmUpdate(argv[3], &window, &ready));
        },
        rebootWait);
  } else {
    std::fputs("usage: utility_drive_road table | eject <letter> | clearalarm <letter> | format <letter> | "
               "finalize <letter> | firmware <letter> <model> <table> <event>\n",
               stderr);
  }
  manager.waitForOperationThreads();
  manager.stopRefreshThread();
  return status;
}
