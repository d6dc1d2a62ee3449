// The helper's dialog window while the working copy waits for it: found among the machine's windows
// by the helper's process id and handed the foreground, which the owner takes back when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "JOVUserModeDialog.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"
#include "ui/mfc.h"

namespace {

using namespace std::chrono_literals;

const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

class HelperWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kOffscreen);
    std::ofstream(machine_.root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
    JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
    std::filesystem::create_directories(machine_.root() / "userfiles");
    jov::SetDriveRoot(u'U', machine_.root() / "userfiles");
  }
  void TearDown() override { JOVUserModeDialog::helperProgram().clear(); }
  jov::testing::TempMachine machine_;
};

TEST_F(HelperWindowTest, TheHelpersDialogIsFoundAndBroughtToTheFront) {
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, u"#32770", u"Utility", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr));
  ASSERT_EQ(GetForegroundWindow(), owner.m_hWnd);
  // The user's side: once a window of another process is in the foreground, it is the helper's
  // dialog, which the user cancels.
  std::atomic<bool> stop{false};
  std::atomic<HWND> front{nullptr};
  std::atomic<DWORD> frontProcess{0};
  std::atomic<bool> frontVisible{false};
  std::thread user([&] {
    while (!stop) {
      const HWND w = GetForegroundWindow();
      DWORD pid = 0;
      if (w && GetWindowThreadProcessId(w, &pid) && pid != DWORD(getpid())) {
        front = w;
        frontProcess = pid;
        frontVisible = IsWindowVisible(w) != FALSE;
        PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  utillib_test::LogTail log;
  JOVUserModeDialog::Request request;
  request.owner = owner.m_hWnd;
  EXPECT_FALSE(request.waitForDialogProcess(u"OptionJOVBrowseForFolderDialog", u"0*U:\\")) << "cancelled";
  stop = true;
  user.join();
  ASSERT_NE(front.load(), nullptr) << "no window of the helper came to the front\n" << log.text();
  EXPECT_TRUE(frontVisible);
  EXPECT_FALSE(IsWindow(front)) << "the helper ended with its dialog";
  EXPECT_TRUE(log.contains(" Find Window!! ")) << log.text();
  EXPECT_FALSE(log.contains(" Not found window handle of FileDialog process")) << log.text();
  // The owner is usable and in the foreground again.
  EXPECT_TRUE(owner.IsWindowEnabled());
  EXPECT_EQ(GetForegroundWindow(), owner.m_hWnd);
  owner.DestroyWindow();
}

}  // namespace
