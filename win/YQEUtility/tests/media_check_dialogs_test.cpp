// The media check's dialogs without a drive: a thread of the test plays the check's run (it waits for
// the wake event, asks isCancel between steps and ends with notifyEndMediaCheck) while the dialog
// driver plays the user on the test's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "YQEMediaCheckProgressDlg.h"
#include "YQEMediaCheckResultDlg.h"
#include "YQEMessageBoxImpl.h"
#include "dialog_driver.h"
#include "test_log.h"

namespace {

using namespace std::chrono_literals;
using namespace utility_test;

constexpr const char* kStopQuestion = "Do you want to stop the media check?";
constexpr const char* kStopping = "The media check is stopping.";

// The check's run: asks isCancel every few milliseconds until the test releases it (result 0) or the
// answer is to quit (0x0700FFFF), then reports the end with `level`.
class FakeRun {
 public:
  FakeRun(YQEMediaCheckProgressDlg& dialog, uint32_t level) : dialog_(dialog) {
    dialog.m_wakeEvent.ResetEvent();
    thread_ = std::thread([this, level] {
      if (WaitForSingleObject(dialog_.m_wakeEvent.m_hObject, 10000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the dialog never signalled its wake event";
        return;
      }
      for (;;) {
        ++questions;
        if (dialog_.isCancel()) return dialog_.notifyEndMediaCheck(YQEMediaCheckProgressDlg::kQuitResult, level);
        if (release) return dialog_.notifyEndMediaCheck(0, level);
        std::this_thread::sleep_for(3ms);
      }
    });
  }
  ~FakeRun() { thread_.join(); }

  std::atomic<bool> release{false};
  std::atomic<int> questions{0};

 private:
  YQEMediaCheckProgressDlg& dialog_;
  std::thread thread_;
};

// A message box that shows `text`.
DialogDriver::Match Box(std::string text) {
  return [text](HWND d) { return Text8(d, YQEMessageBoxImpl::kMessage) == text; };
}
DialogDriver::Match Progress() {
  return [](HWND d) { return Control(d, YQEMediaCheckProgressDlg::kInstruction) != nullptr; };
}

class MediaCheckDialogs : public ::testing::Test {
 protected:
  YQEMediaCheckProgressDlg dialog;
  DialogDriver driver;
};

TEST_F(MediaCheckDialogs, CompletedRunClosesWithItsLevelAndLaysOutTheDialog) {
  FakeRun run(dialog, 2);
  driver.when("the progress dialog", Progress(), [&](HWND d) {
    EXPECT_EQ(Caption(d), "Check Media");
    EXPECT_EQ(Text8(d, YQEMediaCheckProgressDlg::kInstruction).substr(0, 20), "Checking the media.\n");
    EXPECT_EQ(Text8(d, IDOK), "Stop");
    EXPECT_EQ(Text8(d, YQEMediaCheckProgressDlg::kCurrent), "") << "the check reports no count";
    CRect client;
    GetClientRect(d, &client);
    EXPECT_EQ(ClientRectOf(d, IDOK), CRect(client.Width() - 118, 187, client.Width() - 18, 212));
    EXPECT_EQ(ClientRectOf(d, YQEMediaCheckProgressDlg::kProgress), CRect(50, 138, client.Width() - 50, 144));
    run.release = true;
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.m_result, 0u);
  EXPECT_EQ(dialog.m_level, 2u);
  EXPECT_FALSE(dialog.m_cancel);
}

TEST_F(MediaCheckDialogs, StopThenNoLetsTheCheckGoOn) {
  FakeRun run(dialog, 0);
  driver.when("the progress dialog", Progress(), [](HWND d) { Click(d, IDOK); });
  driver.when("the stop question", Box(kStopQuestion), [](HWND d) {
    EXPECT_EQ(Caption(d), "Check Media");
    Click(d, YQEMessageBoxImpl::kNoButton);
  });
  driver.when("the progress dialog again", Progress(), [&](HWND d) {
    const int before = run.questions;
    EXPECT_TRUE(PumpUntil([&] { return run.questions > before + 3; })) << "the run goes on asking";
    EXPECT_TRUE(Enabled(d, IDOK));
    run.release = true;
  });
  dialog.DoModal();
  EXPECT_EQ(dialog.m_result, 0u);
}

TEST_F(MediaCheckDialogs, StopYesThenRestartResumesTheRun) {
  FakeRun run(dialog, 1);
  int askedWhilePaused = 0;
  driver.when("the progress dialog", Progress(), [](HWND d) { Click(d, IDOK); });
  driver.when("the stop question", Box(kStopQuestion), [](HWND d) { Click(d, YQEMessageBoxImpl::kOkButton); });
  driver.when("the stopping question", Box(kStopping), [&](HWND d) {
    EXPECT_FALSE(Enabled(dialog.m_hWnd, IDOK)) << "Stop stays disabled while the run waits";
    askedWhilePaused = run.questions;
    Pump(50ms);
    EXPECT_EQ(run.questions, askedWhilePaused) << "the run waits inside isCancel";
    Click(d, YQEMessageBoxImpl::kOkButton);  // Restart
  });
  driver.when("the progress dialog again", Progress(), [&](HWND d) {
    EXPECT_TRUE(PumpUntil([&] { return run.questions > askedWhilePaused + 3; }));
    EXPECT_TRUE(Enabled(d, IDOK)) << "Restart enables Stop again";
    run.release = true;
  });
  dialog.DoModal();
  EXPECT_EQ(dialog.m_result, 0u);
  EXPECT_EQ(dialog.m_level, 1u);
}

TEST_F(MediaCheckDialogs, StopYesThenQuitEndsTheRunWithTheQuitCode) {
  FakeRun run(dialog, 1);
  driver.when("the progress dialog", Progress(), [](HWND d) { Click(d, IDOK); });
  driver.when("the stop question", Box(kStopQuestion), [](HWND d) { Click(d, YQEMessageBoxImpl::kOkButton); });
  driver.when("the stopping question", Box(kStopping), [](HWND d) {
    EXPECT_EQ(Text8(d, YQEMessageBoxImpl::kOkButton), "Restart");
    Click(d, YQEMessageBoxImpl::kNoButton);  // Quit
  });
  dialog.DoModal();
  EXPECT_TRUE(dialog.m_cancel);
  EXPECT_EQ(dialog.m_result, YQEMediaCheckProgressDlg::kQuitResult);
  EXPECT_EQ(dialog.m_level, 1u);
}

TEST_F(MediaCheckDialogs, RunEndingWhileTheQuestionIsOpenClosesBoth) {
  FakeRun run(dialog, 0);
  driver.when("the progress dialog", Progress(), [](HWND d) { Click(d, IDOK); });
  driver.when("the stop question", Box(kStopQuestion), [&](HWND) { run.release = true; });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(ThreadDialogs().empty());
  EXPECT_EQ(dialog.m_result, 0u);
}

TEST_F(MediaCheckDialogs, EscapeAndTitleBarCloseAskToStopInsteadOfClosing) {
  FakeRun run(dialog, 0);
  driver.when("the progress dialog", Progress(), [](HWND d) {
    PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    CloseFromTitleBar(d);
  });
  driver.when("one stop question", Box(kStopQuestion), [](HWND d) { Click(d, YQEMessageBoxImpl::kNoButton); });
  driver.when("the progress dialog, still open", Progress(), [&](HWND d) {
    Pump(100ms);
    EXPECT_EQ(ThreadDialogs().size(), 1u) << "no second question, no close";
    EXPECT_TRUE(IsWindowVisible(d));
    run.release = true;
  });
  dialog.DoModal();
  EXPECT_EQ(dialog.m_result, 0u);
  EXPECT_FALSE(dialog.m_cancel);
}

TEST(MediaCheckResultDialog, ShowsTheVerdictOfEachLevel) {
  struct Case {
    uint32_t level;
    bool stopped;
    const char* word;
    const char* messageStart;
    bool warn;
  };
  const Case cases[] = {
      {0, false, "OK", "This volume is normal.", false},
      {1, false, "Migrate as soon as possible", "Detected an error in the volume.", true},
      {2, false, "Migrate Immediately", "Detected an inadmissible error", true},
      {7, false, "", "", false},
      {0, true, "OK", "The media check was stopped before the end.", false},
      {2, true, "Migrate Immediately", "Detected an inadmissible error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.stopped ? " stopped" : ""));
    YQEMediaCheckResultDlg verdict;
    verdict.m_level = c.level;
    verdict.m_stopped = c.stopped;
    DialogDriver driver;
    driver.whenUp("the result dialog", [&](HWND d) {
      EXPECT_EQ(Caption(d), "Check Media");
      EXPECT_EQ(Text8(d, YQEMediaCheckResultDlg::kHeading), "Media Check Results");
      EXPECT_EQ(Text8(d, YQEMediaCheckResultDlg::kJudgement), c.word);
      EXPECT_EQ(Text8(d, YQEMediaCheckResultDlg::kMessage).substr(0, std::string(c.messageStart).size()),
                c.messageStart);
      EXPECT_EQ(Visible(d, IDOK), c.warn);
      EXPECT_EQ(Visible(d, YQEMediaCheckResultDlg::kWarning), c.warn);
      EXPECT_EQ(Text8(d, IDCANCEL), "Close");
      Click(d, c.warn ? IDOK : IDCANCEL);
    });
    EXPECT_EQ(verdict.DoModal(), c.warn ? IDOK : IDCANCEL);
  }
}

}  // namespace
