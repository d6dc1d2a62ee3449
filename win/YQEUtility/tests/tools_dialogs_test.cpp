// The About box and the system-check dialog as windows: the About box's layout from its notice's width,
// the system check without drives, and a running check that cannot be closed until its result came
// from the helper instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "AboutDlg.h"
#include "DriveManager.h"
#include "JOVUserModeDialog.h"
#include "SystemCheck.h"
#include "YQEUtility.h"
#include "base/text.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace std::chrono_literals;

const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

CString textOf(const CWnd& w) {
  CString text;
  w.GetWindowText(text);
  return text;
}

CRect placeOf(const CWnd& parent, const CWnd& w) {
  CRect r;
  w.GetWindowRect(&r);
  parent.ScreenToClient(&r);
  return r;
}

void pump(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(10ms);
  }
}

TEST(ToolsDialogs, AboutBoxFollowsTheNoticeWidth) {
  ASSERT_TRUE(kOffscreen);
  SetThreadUILanguage(1033);
  for (int mode : {0, 1}) {
    CAboutDlg about(mode);
    ASSERT_TRUE(about.Create(CAboutDlg::IDD));
    CClientDC dc(&about.m_legalNotice);
    CFont* old = dc.SelectObject(about.m_productName.GetFont());
    const int width = dc.GetTextExtent(textOf(about.m_legalNotice)).cx;
    dc.SelectObject(old);
    CRect window;
    about.GetWindowRect(&window);
    EXPECT_EQ(window.Size(), CSize(width + 128, 219));
    EXPECT_EQ(placeOf(about, about.m_ok), CRect(width, 137, width + 85, 162));
    EXPECT_EQ(placeOf(about, about.m_legalNotice), CRect(75, 94, 75 + width + 22, 116));
    EXPECT_EQ(textOf(about).str(), u"About Velarion Software");
    about.DestroyWindow();
  }
}

class SystemCheckDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kOffscreen);
    // The helper's system check runs its benchmark once per workload: the check's road, not the host's speed.
    setenv("JOV_SYSTEM_CHECK_ITERATIONS", "1", 1);
    SetThreadUILanguage(1033);
    std::ofstream(machine_.root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
    JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
  }
  void TearDown() override {
    JOVUserModeDialog::helperProgram().clear();
    unsetenv("JOV_SYSTEM_CHECK_ITERATIONS");
  }
  jov::testing::TempMachine machine_;
};

TEST_F(SystemCheckDialogTest, WithoutDrivesNothingStarts) {
  DriveManager manager;
  SystemCheck dialog(&manager);
  ASSERT_TRUE(dialog.Create(SystemCheck::IDD));
  dialog.ShowWindow(SW_SHOW);
  EXPECT_EQ(textOf(dialog.m_perform).str(), u"Perform system-check");
  EXPECT_EQ(textOf(dialog.m_close).str(), u"Close");
  EXPECT_FALSE(dialog.m_warningIcon.IsWindowVisible());
  dialog.SendMessage(WM_COMMAND, SystemCheck::kPerform);
  EXPECT_FALSE(dialog.running());
  EXPECT_EQ(textOf(dialog.m_status).str(), u"Confirm the following 1 points.");
  EXPECT_EQ(textOf(dialog.m_results).str(),
            u"Drives are disconnected.\r\nTry again performing system-check after connecting all the drives to use.");
  EXPECT_TRUE(dialog.m_warningIcon.IsWindowVisible());
  EXPECT_TRUE(dialog.m_perform.IsWindowEnabled());
  dialog.DestroyWindow();
}

TEST_F(SystemCheckDialogTest, ARunningCheckKeepsTheDialogUntilItsResult) {
  DriveManager manager;
  DriveInformation info;
  info.modelName = "VMT-K12U";
  info.serialNumber = "7654321";
  info.firmwareVersion = "100";
  manager.notifyUpdate(u'G', info, false);
  SystemCheck dialog(&manager);
  ASSERT_TRUE(dialog.Create(SystemCheck::IDD));
  dialog.ShowWindow(SW_SHOW);
  EXPECT_FALSE(dialog.m_busy.IsWindowVisible());
  dialog.SendMessage(WM_COMMAND, SystemCheck::kPerform);
  EXPECT_TRUE(dialog.running());
  EXPECT_TRUE(dialog.m_busy.IsWindowVisible());
  CRect busy;
  dialog.m_busy.GetWindowRect(&busy);
  dialog.ScreenToClient(&busy);
  EXPECT_EQ(busy, CRect(21, 103, 41, 123));
  EXPECT_FALSE(dialog.m_perform.IsWindowEnabled());
  EXPECT_FALSE(dialog.m_close.IsWindowEnabled());
  dialog.SendMessage(WM_COMMAND, IDCANCEL);  // the close box and Escape
  dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  EXPECT_TRUE(::IsWindow(dialog.m_hWnd));
  // The check runs the processor workloads, over a minute under the sanitizers; the dialog and the
  // manager must outlive it, so the wait ends only with its result (or the suite's time limit).
  while (dialog.running()) pump(100ms);
  EXPECT_FALSE(dialog.m_busy.IsWindowVisible());
  EXPECT_FALSE(textOf(dialog.m_status).IsEmpty());
  EXPECT_TRUE(dialog.m_close.IsWindowEnabled());
  EXPECT_FALSE(dialog.m_perform.IsWindowEnabled()) << "a second check needs the dialog opened again";
  dialog.DestroyWindow();
}

}  // namespace
