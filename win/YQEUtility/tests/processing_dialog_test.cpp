// The wait box: nothing but its three end messages closes it, and what each hands to its caller; the
// open-files check of the log export over a real pipe and started programs (small shell scripts, and
// the machine's openfiles).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "YQEProcessingDlg.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace std::chrono_literals;

// The wait box with what its set-up showed.
class RecordingDlg : public YQEProcessingDlg {
 public:
  using YQEProcessingDlg::YQEProcessingDlg;
  CString message;
  CRect messageRect, animationRect, client;
  bool animationVisible = false;
  BOOL OnInitDialog() override {
    YQEProcessingDlg::OnInitDialog();
    m_message.GetWindowText(message);
    GetClientRect(&client);
    m_message.GetWindowRect(&messageRect);
    ScreenToClient(&messageRect);
    m_animation.GetWindowRect(&animationRect);
    ScreenToClient(&animationRect);
    animationVisible = (m_animation.GetStyle() & WS_VISIBLE) != 0;
    return TRUE;
  }
};

// Runs the box modally; `drive` runs on a thread of its own once the set-up is done, with the window.
INT_PTR RunModal(YQEProcessingDlg& dialog, const std::function<void(HWND)>& drive) {
  std::thread driver([&] {
    ASSERT_EQ(WaitForSingleObject(dialog.m_initialized.m_hObject, 10000), WAIT_OBJECT_0);
    drive(dialog.GetSafeHwnd());
  });
  const INT_PTR result = dialog.DoModal();
  driver.join();
  return result;
}

TEST(ProcessingDialog, OnlyItsEndMessagesCloseIt) {
  RecordingDlg dialog(420, 429, YQEProcessingDlg::ModeAirFilterReset);
  bool openAfterKeys = false;
  int frameAfterKeys = 0, frameSize = 0;
  EXPECT_EQ(RunModal(dialog,
                     [&](HWND hwnd) {
                       PostMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 1);
                       PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 1);
                       PostMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, LPARAM(1) | (LPARAM(1) << 29));
                       PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
                       PostMessageW(hwnd, WM_CLOSE, 0, 0);
                       // The animation's timer may come late on a loaded machine: wait for its first step.
                       for (int i = 0; i < 200 && (frameAfterKeys = dialog.m_animation.frame()) == 0; ++i) {
                         std::this_thread::sleep_for(50ms);
                       }
                       openAfterKeys = IsWindow(hwnd) && IsWindowVisible(hwnd);
                       int height = 0;
                       ImageList_GetIconSize(dialog.m_animation.images().GetSafeHandle(), &frameSize, &height);
                       PostMessageW(hwnd, WM_PROCESSING_END, 0, 0);
                     }),
            IDCANCEL);
  EXPECT_TRUE(openAfterKeys);
  EXPECT_FALSE(dialog.m_bResult);
  EXPECT_FALSE(dialog.m_pThread) << "only the log export starts a thread";
  EXPECT_EQ(dialog.message.Left(31), CString(u"Resetting Air Filter Parameter."));
  EXPECT_EQ(dialog.messageRect, CRect(25, 50, 25 + dialog.client.Width() - 50, 135));
  EXPECT_EQ(dialog.animationRect, CRect(dialog.client.Width() / 2 - 20, 135, dialog.client.Width() / 2 + 20, 175));
  EXPECT_TRUE(dialog.animationVisible);
  // The busy animation in its large form, running while the box waits.
  EXPECT_EQ(frameSize, 39);
  EXPECT_NE(frameAfterKeys, 0);
}

TEST(ProcessingDialog, ExportAndAlarmClearResults) {
  YQEProcessingDlg exportBox(233, 268, YQEProcessingDlg::ModeRollbackEnd);
  EXPECT_EQ(RunModal(exportBox, [](HWND hwnd) { PostMessageW(hwnd, WM_PROCESSING_EXPORT_END, 1, 0); }), IDCANCEL);
  EXPECT_TRUE(exportBox.m_bResult);

  utillib_test::LogTail log;
  YQEProcessingDlg clearBox(420, 429, YQEProcessingDlg::ModeAirFilterReset);
  // The listener's end comes from the operation's thread.
  EXPECT_EQ(RunModal(clearBox, [&](HWND) { clearBox.notifyEndClearAlarm(0x220003); }), IDCANCEL);
  EXPECT_EQ(clearBox.m_clearAlarmResult, 0x220003);
  EXPECT_FALSE(clearBox.m_bResult);
  EXPECT_TRUE(log.contains("OnNotifyCAOperationEnd[wParam=2228227 lParam=0]")) << log.text();
}

class OpenFilesCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(machine_.root() / "session.conf") << "id=5\nuser=" << getuid() << "\n";
    YQEProcessingDlg::log_export_info request;
    request.fileList = {"JOVUTILITY_1.log", "JOVSVC_1.log", "MiniDump_U_Divar.dmp"};
    box_.setExportRequest(request);
  }
  // How many lines of the log hold `part`.
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  jov::testing::TempMachine machine_;
  YQEProcessingDlg box_{233, 268, YQEProcessingDlg::ModeLogExport};
};

TEST_F(OpenFilesCheck, LinesCutAcrossReadsAndTheLastOneWithoutNewline) {
  box_.m_openFilesCommand =
      "sh -c \"printf 'one JOVUTILITY_1.log'; sleep 0.3; printf ' two\\nnoise\\nthree JOVSVC_1.log and "
      "JOVUTILITY_1.log'\"";
  utillib_test::LogTail log;
  EXPECT_TRUE(box_.getopenfiles());
  const std::string text = log.text();
  EXPECT_EQ(count(text, "one JOVUTILITY_1.log two"), 1u) << text;
  EXPECT_EQ(count(text, "noise"), 0u) << text;
  EXPECT_EQ(count(text, "three JOVSVC_1.log and JOVUTILITY_1.log"), 2u) << "once per listed file it names\n" << text;
  EXPECT_FALSE(log.contains("count over"));
}

TEST_F(OpenFilesCheck, SilencePastTheLimitEndsTheCommand) {
  const auto pidFile = machine_.root() / "pid";
  box_.m_openFilesIdleLimit = 5;  // half a second
  box_.m_openFilesCommand = "sh -c \"echo $$ > '" + pidFile.string() +
                            "'; printf 'early MiniDump_U_Divar.dmp\\n'; exec sleep 30\"";
  utillib_test::LogTail log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(box_.getopenfiles());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(log.contains("count over")) << log.text();
  EXPECT_TRUE(log.contains("early MiniDump_U_Divar.dmp")) << log.text();
  EXPECT_TRUE(log.contains("TerminateProcess(sh -c")) << log.text();
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // Ended (and reaped, or about to be): no running process of that id is left.
  bool running = true;
  for (int i = 0; i < 50 && running; ++i) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    running = !stat.empty() && stat.find(") Z ") == std::string::npos;
    if (running) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(running);
}

TEST_F(OpenFilesCheck, CommandThatCannotStart) {
  box_.m_openFilesCommand = "no-such-openfiles /query /v";
  utillib_test::LogTail log;
  EXPECT_FALSE(box_.getopenfiles());
  EXPECT_TRUE(log.contains("LunchAppWithElevation(no-such-openfiles /query /v) error")) << log.text();
}

// The machine's openfiles names the file this process holds open, in its drive form, and the check
// writes that line.
TEST_F(OpenFilesCheck, TheMachinesOpenFilesNamesAHolder) {
  // A drive of the machine for the test's folder; openfiles, started from here, maps it alike.
  jov::SetDriveRoot(u'T', machine_.root());
  const auto held = machine_.root() / "JOVUTILITY_20261217.log";
  std::ofstream holder(held);
  holder << "held\n";
  holder.flush();
  const std::string dos = jov::Utf16ToUtf8(jov::HostToDosPath(held));
  ASSERT_FALSE(dos.empty());
  YQEProcessingDlg::log_export_info request;
  request.fileList = {dos};
  box_.setExportRequest(request);
  utillib_test::LogTail log;
  EXPECT_TRUE(box_.getopenfiles());
  const std::string text = log.text();
  const size_t line = text.find(dos);
  ASSERT_NE(line, std::string::npos) << text;
  const std::string whole = text.substr(text.rfind('\n', line) + 1, text.find('\n', line) - text.rfind('\n', line));
  EXPECT_EQ(dos, "T:\\JOVUTILITY_20261217.log");
  EXPECT_NE(whole.find(" " + std::to_string(getpid()) + " "), std::string::npos) << whole;
  jov::SetDriveRoot(u'T', {});
}

}  // namespace
