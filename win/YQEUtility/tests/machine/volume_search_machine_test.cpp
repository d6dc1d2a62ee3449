// The rollback refused and the volume check's flow on the machine's cartridge of this system, with the
// library's engines on the drive manager's threads, the user played by the dialog driver on the
// offscreen platform.
#include "JOVLock.h"
#include "Util.h"
#include "volume_search_flow.h"

namespace utility_test {
namespace {

// Another process holds the drive: 604 with the error-code line of 0x00210007, nothing started.
TEST_F(VolumeSearchMachine, RollbackRefusedWhileAnotherProgramHoldsTheDrive) {
  jov::win32::testing::Child holder;
  ASSERT_NO_FATAL_FAILURE(StartLockHolder(&holder, 'E'));
  DialogDriver driver;
  driver.when("the question", IsMessage("Are you sure you want to roll-back?"), [](HWND d) { Click(d, kYes); });
  std::string shown;
  driver.when("the refusal", IsMessage("Roll-back incompleted."), [&](HWND d) {
    shown = Text8(d, YQEMessageBoxImpl::kMessage);
    Click(d, kYes);
  });
  utillib_test::LogTail log;
  ClickRollback(driver);
  CString expected;
  UINT icon = 0;
  Util::getErrorMessage(Util::KindRollback, 0x00210007, expected, icon);
  EXPECT_EQ(shown, jov::Utf16ToUtf8(expected.str()));
  EXPECT_NE(shown.find("(Error Code : 0x00210007)"), std::string::npos);
  EXPECT_TRUE(log.contains("JOVLock locked (E) by Divar"));
  EXPECT_FALSE(log.contains("runRollback")) << "nothing started";
  EXPECT_TRUE(OperationLines(log.text()).empty());
}

// The volume check of a volume this system wrote alone: nothing unreferenced, Close without a
// question, the quit; the media pane's drive makes the check's dialog, the drive manager runs it.
TEST_F(VolumeSearchMachine, VolumeCheckFindsNothing) {
  YQEMediaInfoView& pane = Pane();
  DialogDriver driver;
  driver.when("the check's end", [](HWND d) { return IsCheck(d) && Enabled(d, IDCANCEL); }, [](HWND d) {
    EXPECT_EQ(Text8(d, YQESalvageBDlg::kMessage), "No problem is found.");
    EXPECT_FALSE(Enabled(d, IDOK));
    Click(d, IDCANCEL);
  }, std::chrono::minutes(2));
  utillib_test::LogTail log;
  const VolumeCheckRun run = showVolumeCheck(&host_, u'E', &pane, *m_manager);
  EXPECT_TRUE(driver.done());
  m_manager->waitForOperationThreads();
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.result, YQESalvageBDlg::kQuitResult);
  EXPECT_EQ(run.lastCommand, uint32_t(YQEVolumeSearchDlg::CommandQuit));
  // (the library's own operation lines between them)
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "1 [Volume Check]Started searching roll-back points.");
  EXPECT_EQ(lines.back(), "1 [Volume Check]Completed searching roll-back points.") << log.text();
}

}  // namespace
}  // namespace utility_test
