// The progress dialog without a drive: a thread of the test plays the operation's run (it waits on the
// dialog's wake event, then posts and reads the dialog's controls) while the test thread runs the dialog
// modally on the offscreen platform.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "YQEProgressDlg.h"
#include "base/text.h"
#include "test_log.h"

namespace {

using namespace std::chrono_literals;

// The text of a control of the dialog, read from any thread.
std::string Text(HWND dialog, int id) {
  WCHAR text[512] = {};
  GetDlgItemTextW(dialog, id, text, 512);
  return jov::Utf16ToUtf8(text);
}

// Polls (from the run's thread) until `done` holds, within ten seconds.
bool Eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs `run` on a thread of its own once the dialog has signalled its wake event, and the dialog
// modally on the calling thread; the dialog's result of DoModal.
INT_PTR RunModal(YQEProgressDlg& dialog, const std::function<void(HWND)>& run) {
  dialog.resetWakeEvent();
  std::thread runner([&] {
    if (!dialog.wakeEvent()->Lock(10000)) {
      ADD_FAILURE() << "the dialog never signalled its wake event";
      return;
    }
    run(dialog.m_hWnd);
  });
  const INT_PTR answer = dialog.DoModal();
  runner.join();
  return answer;
}

class ProgressDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

TEST_F(ProgressDialog, WakeEventIsSignalledAtCreationAndResetByTheOpener) {
  YQEProgressDlg dialog(nullptr, 301, 314);
  EXPECT_TRUE(dialog.wakeEvent()->Lock(0)) << "created signalled";
  EXPECT_FALSE(dialog.wakeEvent()->Lock(0)) << "auto-reset: the first wait consumed it";
}

// What the run posts, and what the dialog shows afterwards; the dialog stays open until the end.
TEST_F(ProgressDialog, PostedMessagesUpdateItAndOnlyTheEndClosesIt) {
  YQEProgressDlg dialog(nullptr, 301, 314);
  const struct Step {
    const char* name;
    std::function<void(HWND)> send;
    int control;
    std::string shown;
  } steps[] = {
      {"progress 42", [&](HWND) { dialog.notifyProgressFinalize(42); }, YQEProgressDlg::kPercentStatic, "42%"},
      {"progress 150 is clamped", [](HWND w) { PostMessageW(w, YQEProgressDlg::UM_UPDATE_PROGRESS, 150, 0); },
       YQEProgressDlg::kPercentStatic, "100%"},
      {"WM_CLOSE", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, YQEProgressDlg::kPercentStatic, "100%"},
      {"SC_CLOSE", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }, YQEProgressDlg::kPercentStatic,
       "100%"},
      {"IDCANCEL", [](HWND w) { PostMessageW(w, WM_COMMAND, IDCANCEL, 0); }, YQEProgressDlg::kPercentStatic, "100%"},
      {"Escape", [](HWND w) { PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0); }, YQEProgressDlg::kPercentStatic, "100%"},
      {"Enter", [](HWND w) { PostMessageW(w, WM_KEYDOWN, VK_RETURN, 0); }, YQEProgressDlg::kPercentStatic, "100%"},
      {"Alt+F4", [](HWND w) { PostMessageW(w, WM_SYSKEYDOWN, VK_F4, 1 << 29); }, YQEProgressDlg::kPercentStatic,
       "100%"},
      {"firmware progress 7", [&](HWND) { dialog.notifyProgressFirmUpdate(7); }, YQEProgressDlg::kPercentStatic, "7%"},
      {"reboot wait", [&](HWND) { dialog.notifyRebootWait(); }, YQEProgressDlg::kMessageStatic,
       "To finalize the firmware update; Turn the drive off, and then turn it on\nagain."},
  };
  utillib_test::LogTail log;
  std::string initialText;
  const INT_PTR answer = RunModal(dialog, [&](HWND window) {
    initialText = Text(window, YQEProgressDlg::kMessageStatic);
    std::vector<std::u16string> markers;
    for (const Step& step : steps) {
      step.send(window);
      // A marker behind the step (the window's own text): once it is handled, so is the step.
      markers.push_back(jov::Utf8ToUtf16(step.name));
      PostMessageW(window, WM_SETTEXT, 0, LPARAM(markers.back().c_str()));
      EXPECT_TRUE(Eventually([&] {
        WCHAR title[64] = {};
        GetWindowTextW(window, title, 64);
        return title == markers.back();
      })) << step.name;
      EXPECT_EQ(Text(window, step.control), step.shown) << step.name;
      EXPECT_TRUE(IsWindow(window)) << step.name << " closed the dialog";
    }
    dialog.notifyEndFinalize(0x123);
  });
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(dialog.result, 0x123u);
  EXPECT_EQ(initialText, "Formatting the media.\nDo not eject the cartridge; do not turn off the drive; do not "
                         "disconnect cables\nduring formatting.");
  EXPECT_TRUE(log.contains("OnOperationEnd[wParam=291 lParam=0]"));
  EXPECT_FALSE(log.contains("stopElapsedTimer")) << "no elapsed thread ran";
  // A report after the end has no window to go to: logged and dropped.
  dialog.notifyProgressFinalize(50);
}

// A capacity-restoring format: the announced minutes and the elapsed time, minutes not wrapped at 60.
TEST_F(ProgressDialog, ElapsedModeCountsSecondsUntilTheEnd) {
  YQEProgressDlg dialog(nullptr, 293, 314);
  dialog.elapsedMode = true;
  dialog.m_iFormatClearMinute = 11;
  const std::string lead =
      "Formatting the media.\nDo not eject the cartridge; Do not turn off the drive; do not disconnect the\ncables "
      "during formatting. It takes about 11 minutes. Please wait for a while.\n \nElapsed time ";
  utillib_test::LogTail log;
  std::string tick, posted;
  const INT_PTR answer = RunModal(dialog, [&](HWND window) {
    // The thread's own tick one second after its start; the next one is a second away.
    EXPECT_TRUE(Eventually([&] { return Text(window, YQEProgressDlg::kMessageStatic) == lead + "00:01"; }))
        << Text(window, YQEProgressDlg::kMessageStatic);
    SendMessageW(window, YQEProgressDlg::UM_UPDATE_ELAPSED, 3725, 0);
    posted = Text(window, YQEProgressDlg::kMessageStatic);
    PostMessageW(window, YQEProgressDlg::UM_OPERATION_END, 0, 0);
  });
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(dialog.result, 0u);
  EXPECT_EQ(posted, lead + "62:05");
  EXPECT_TRUE(log.contains("startElapsedTimer"));
  EXPECT_TRUE(log.contains("stopElapsedTimer"));
  EXPECT_TRUE(log.contains("m_iFormatClearMinute=(11) elapsed=3725"));
}

}  // namespace
