// The drive pane in a process of its own, against the machine of JOV_ROOT as jovhost runs it: the
// program's drive manager scans the drives (refreshed every 250 ms and told of device changes, as the
// main view and frame do), the pane shows one drive, and a user presses one of its buttons (PaneUser).
// Prints the pane, what the user saw, and the pane after a refresh:
//   utility_pane_road afpreset <letter>            the air filter parameter reset
//   utility_pane_road firmware <letter> <table> [<event>]
//       the firmware update with the table's package; sets the named event when the dialog asks the
//       user to restart the drive
// Pane lines: "pane <model> firmware=<shown> code=<alarm code> details=<first line>".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "DriveManager.h"
#include "YQEDriveInfoView.h"
#include "base/text.h"
#include "logger/logger.h"
#include "pane_user.h"
#include "win32/desktop.h"

// Fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

class TableListener : public DriveInfoListener {
 public:
  void notifyDriveInfo(const DriveInfoMap& table) override {
    std::lock_guard lock(m_mutex);
    m_table = table;
    ++m_count;
    m_changed.notify_all();
  }
  // The table of a refresh asked for now (within a minute).
  DriveInfoMap refreshed(DriveManager& manager) {
    std::unique_lock lock(m_mutex);
    const size_t before = m_count;
    lock.unlock();
    manager.postAllUpdate(false);
    lock.lock();
    m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_count > before; });
    return m_table;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  DriveInfoMap m_table;
  size_t m_count = 0;
};

void printPane(YQEDriveInfoView& pane) {
  const auto text = [&](UINT id) { return jov::Utf16ToUtf8(utility_test::Text(pane.m_hWnd, int(id))); };
  const std::string details = text(YQEDriveInfoView::kDetails);
  std::printf("pane %s firmware=%s code=%s details=%s\n", text(YQEDriveInfoView::kModel).c_str(),
              text(YQEDriveInfoView::kFirmware).c_str(), text(YQEDriveInfoView::kCode).c_str(),
              details.substr(0, details.find('\n')).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  DRULLogger::setProgramKind(DRULLogger::ProgramUtility);
  const std::string command = argc > 2 ? argv[1] : "";
  const UINT button = command == "afpreset"                ? YQEDriveInfoView::kAFPButton
                      : command == "firmware" && argc > 3 ? YQEDriveInfoView::kFirmwareButton
                                                            : 0;
  if (!button) {
    std::fputs("usage: utility_pane_road afpreset <letter> | firmware <letter> <table> [<event>]\n", stderr);
    return 2;
  }
  const auto letter = static_cast<WCHAR>(argv[2][0]);
  DriveManager& manager = *DriveManager::getInstance();
  if (command == "firmware") manager.loadFirmwareTable(jov::Utf8ToUtf16(argv[3]));
  TableListener listener;
  manager.setListener(&listener);
  const uint64_t sink = jov::win32::AddDeviceChangeSink([&manager](const jov::win32::NotifyMessage& message) {
    DEV_BROADCAST_VOLUME volume = message.volume;
    manager.onDeviceChange(UINT(message.wParam), reinterpret_cast<DWORD_PTR>(&volume));
  });
  int status = 3;
  const DriveInfoMap table = listener.refreshed(manager);
  if (const auto found = table.find(letter); found != table.end()) {
    std::atomic<bool> running{true};
    std::thread timer([&] {
      while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        manager.postAllUpdate(false);
      }
    });
    CWnd parent;
    parent.CreateEx(0, AfxRegisterWndClass(0), u"parent", WS_POPUP, CRect(0, 0, 1000, 1000), nullptr, 0);
    YQEDriveInfoView pane(nullptr, &manager);
    pane.Create(YQEDriveInfoView::IDD, &parent);
    pane.setDriveInfo(found->second);
    printPane(pane);
    utility_test::PaneUser user;
    if (command == "firmware" && argc > 4) {
      user.onRebootWait = [name = jov::Utf8ToUtf16(argv[4])] {
        if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
          SetEvent(event);
          CloseHandle(event);
        }
      };
    }
    for (const std::string& line : user.press(pane, button)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    running = false;
    timer.join();
    // A drive that was restarted may take a few refreshes to be back in the table.
    for (int round = 0; round < 40; ++round) {
      const DriveInfoMap after = listener.refreshed(manager);
      if (const auto again = after.find(letter); again != after.end()) {
        pane.setDriveInfo(again->second);
        printPane(pane);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    pane.DestroyWindow();
    parent.DestroyWindow();
    status = 0;
  }
  jov::win32::RemoveDeviceChangeSink(sink);
  manager.setListener(nullptr);
  manager.waitForOperationThreads();
  manager.stopRefreshThread();
  return status;
}
