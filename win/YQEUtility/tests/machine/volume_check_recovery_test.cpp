// The volume check of a write-once cartridge that another system wrote last, from the media pane's
// Recover File and the file recovery dialog's Volume Check, on a machine booted in the test: the check
// finds the file written after the other system's metadata unreferenced, and the user recovers the
// volume in place: the file reads back with its bytes, and again once the volume is mounted afresh.
#include "YQERecoverDlg.h"
#include "parity_files.h"
#include "volume_search_flow.h"

namespace utility_test {
namespace {

using Bytes = ParityFiles::Bytes;

TEST(VolumeCheckRecovery, AnUnreferencedFileFoundThenTheVolumeRecoveredInPlace) {
  (void)kOffscreen;
  const Bytes a = ParityFiles::pattern(5000, 1), b = ParityFiles::pattern(3000, 2);
  ParityFiles cartridge(0xE1);  // write-once
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // b.bin, committed last, lies after the other system's metadata.
  ASSERT_NO_FATAL_FAILURE(cartridge.writeThenLeaveToAnotherSystem({{u"a.bin", a}, {u"b.bin", b}}));
  EXPECT_EQ(GetFileAttributesW(u"E:\\b.bin"), INVALID_FILE_ATTRIBUTES) << "unreferenced before the check";
  {
    RecordingListener listener;
    DriveManager manager;
    manager.setListener(&listener);
    manager.postAllUpdate(true);
    ASSERT_TRUE(listener.waitFor(1));
    ASSERT_TRUE(eventually([&] { return listener.last().count(u'E') == 1; }));
    HostWindow host;
    YQEMediaInfoView pane(&manager);
    ASSERT_TRUE(pane.Create(YQEMediaInfoView::IDD, &host));
    for (const DriveInfo& info : manager.getDriveInfoList())
      if (info.driveLetter == u'E') pane.m_driveInfo = info;
    pane.updateMediaInfo();
    pane.updateButtons();

    DialogDriver driver;
    driver.when("the recovery dialog", [](HWND w) { return Control(w, YQERecoverDlg::kList) != nullptr; }, [](HWND w) {
      EXPECT_TRUE(PumpUntil([&] { return Enabled(w, YQERecoverDlg::kSalvage); }));
      Click(w, YQERecoverDlg::kSalvage);
    });
    driver.when("469", IsMessage("Are you sure you want to perform the volume check?"), [](HWND w) { Click(w, kYes); });
    std::string found;
    std::vector<std::string> rows;
    driver.when("the check's end", [](HWND d) { return IsCheck(d) && Enabled(d, IDCANCEL); }, [&](HWND d) {
      found = Text8(d, YQESalvageBDlg::kMessage);
      auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(Control(d, YQESalvageBDlg::kList)));
      for (int i = 0; i < list->GetItemCount(); ++i) rows.push_back(jov::Utf16ToUtf8(list->GetItemText(i, 1).str()));
      ASSERT_TRUE(Enabled(d, IDOK));
      Click(d, IDOK);
    }, std::chrono::minutes(2));
    driver.when("the choice", [](HWND d) { return Control(d, YQESalvageCDlg::kRecoverHere) != nullptr; }, [](HWND d) {
      EXPECT_TRUE(Enabled(d, YQESalvageCDlg::kRecoverHere)) << "mounted writable";
      EXPECT_EQ(SendMessageW(Control(d, YQESalvageCDlg::kRecoverHere), BM_GETCHECK, 0, 0), BST_CHECKED);
      Click(d, IDOK);
    });
    std::string result;
    driver.when("the result", IsMessage("Volume recovery"), [&](HWND d) {
      result = Text8(d, YQEMessageBoxImpl::kMessage);
      Click(d, kYes);
    }, std::chrono::minutes(2));
    utillib_test::LogTail log;
    pane.SendMessage(WM_COMMAND, MAKEWPARAM(YQEMediaInfoView::kRecoverFile, BN_CLICKED),
                     LPARAM(pane.GetDlgItem(YQEMediaInfoView::kRecoverFile)->m_hWnd));
    EXPECT_TRUE(PumpUntil([&] { return driver.done(); }, std::chrono::minutes(3)));
    manager.waitForOperationThreads();
    EXPECT_EQ(found, "1 unreferenced files are found.") << log.text();
    EXPECT_EQ(rows, std::vector<std::string>{"b.bin"});
    EXPECT_EQ(result, "Volume recovery completed.") << log.text();
    EXPECT_TRUE(log.contains("M:1(Tgt:1/UnRef:1)"));
    // (the library's own operation lines between them)
    const std::vector<std::string> lines = OperationLines(log.text());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "1 [Volume Check]Started searching roll-back points.");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"1 [Volume Check]Completed searching roll-back points.",
                                        "1 E: Rollback started.  " + UtilityText(),
                                        "1 [Volume Check]E: Rollback finished.  " + UtilityText() +
                                            "  Rollback point: 0"}))
        << log.text();
    EXPECT_EQ(ParityFiles::readVolumeFile(u"E:\\a.bin"), a);
    EXPECT_EQ(ParityFiles::readVolumeFile(u"E:\\b.bin"), b) << "the recovered file";
    pane.DestroyWindow();
  }
  // Recorded on the cartridge: mounted afresh, the volume holds both files.
  cartridge.reboot();
  EXPECT_EQ(ParityFiles::readVolumeFile(u"E:\\a.bin"), a);
  EXPECT_EQ(ParityFiles::readVolumeFile(u"E:\\b.bin"), b);
}

}  // namespace
}  // namespace utility_test
