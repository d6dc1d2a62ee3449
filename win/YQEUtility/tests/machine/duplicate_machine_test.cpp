// The volume duplication on the machine, started by a click of the media pane's Duplicate Volume and
// played by the dialog driver on the offscreen platform: the whole volume of E: onto the empty
// cartridge in F: and onto a folder of drive C:, with the file work done by the Utility's helper
// instance as the user; a drive another process holds; a helper that ends before it connects.
#include <filesystem>

#include "duplicate_flow.h"

namespace utility_test {
namespace {

using namespace std::chrono_literals;

constexpr int kYes = kDuplicateYes;

class DuplicateOnMachine : public DuplicateFlow<HostFixture> {
 protected:
  // E: with two files, F: an empty volume of a cartridge with its own serial number.
  void BootTwoDrives() {
    BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}, {"unit1", kVmtK12U, "7654321", "f0"}});
    ScannedManager();
  }
  static std::string ErrorText(uint32_t code) {
    CString text;
    UINT icon = 0;
    Util::getErrorMessage(Util::KindDuplicateMedia, code, text, icon);
    return jov::Utf16ToUtf8(text.str());
  }
};

// The whole volume with its cartridge-memory attributes onto the empty volume in F: (no folder dialog,
// the empty volume's root taken at once). Nothing serves writes to a cartridge on this machine (no
// writer handler), so the run fails at its first file: its error comes first, then the counts under a
// message that does not claim completion, and the failure's operation-log line.
TEST_F(DuplicateOnMachine, CartridgeDestinationThatCannotBeWritten) {
  BootTwoDrives();
  DialogDriver driver;
  VolumeOntoF(driver);
  std::string totals;
  driver.when("the progress", [](HWND d) { return Control(d, YQEDupMediaProgressDlg::kFilesTotal) != nullptr; },
              [&](HWND d) { totals = Text8(d, YQEDupMediaProgressDlg::kFilesTotal); });
  driver.when("the run's error", IsMessage(ErrorText(0x06000001).substr(0, 10)), [](HWND d) { Click(d, kYes); },
              2min);
  driver.when("the counts", ResultWith("Volume duplication ended with errors.\nThe table shows the files that were not duplicated."),
              [](HWND d) {
                auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaResultDlg::kList)));
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(9, 1).str()), "2") << "total";
                EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(1, 1).str()), "0") << "nothing completed";
                EXPECT_TRUE(Visible(d, YQEDupMediaResultDlg::kIcon));
                Click(d, IDOK);
              });
  utillib_test::LogTail log;
  ClickDuplicate(driver);
  EXPECT_EQ(totals, "2");
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_EQ(lines[0], "1 E: Volume duplication started. " + UtilityText() +
                          " souce: E:\\ destination: F:\\ 2 files 5017 bytes with attributes of cartridge memory.");
  EXPECT_EQ(lines[1].rfind("3 E: Volume duplication failed. " + UtilityText() + " Error: 0x06000001:", 0), 0u)
      << lines[1];
  EXPECT_TRUE(log.contains("startProcessing driveLetter=E op=8"));
  EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=8"));
  EXPECT_TRUE(DriveLockFree(u'E'));
}

// Another volume: the folder the user's session chose (option 4), written there by the helper.
TEST_F(DuplicateOnMachine, WholeVolumeIntoAFolderOfAnotherVolume) {
  BootTwoDrives();
  const std::filesystem::path folder = machine_.root() / "c" / "copy";
  std::filesystem::create_directories(folder);
  browsedFolder = u"C:\\copy";
  YQEDupMedia::browseForFolder = &FakeBrowse;
  DialogDriver driver;
  Confirm(driver);
  driver.when("the source", IsSource, [](HWND d) { Click(d, IDOK); }, 1min);
  driver.when("the destination", IsDestination, [](HWND d) {
    auto* another = dynamic_cast<CKxUIRadioButton*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaDestSelDlg::kToVolume)));
    ASSERT_NE(another, nullptr);
    another->SetCheck(TRUE);
    Click(d, IDOK);
  });
  driver.when("the policy", IsPolicy, [](HWND d) { Click(d, IDOK); });
  driver.when("the result", ResultWith("Volume duplication completed."), [](HWND d) { Click(d, IDOK); }, 2min);
  ClickDuplicate(driver);
  EXPECT_EQ(browsedArgument, u"4*?*?");
  std::ifstream copy(folder / "hello.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "hello, cartridge\n");
  EXPECT_EQ(std::filesystem::file_size(folder / "second.bin"), 5000u);
}

// Another process holds the drive: message 632 with its code, the failure line, nothing started.
TEST_F(DuplicateOnMachine, DriveHeldByAnotherProcess) {
  BootTwoDrives();
  jov::win32::testing::Child holder;
  StartLockHolder(&holder, 'E');
  DialogDriver driver;
  Confirm(driver);
  driver.when("the refusal", IsMessage("Unable to perform the volume duplication."), [](HWND d) {
    EXPECT_EQ(Caption(d), "Duplicate Volume");
    Click(d, kYes);
  });
  utillib_test::LogTail log;
  ClickDuplicate(driver);
  EXPECT_TRUE(log.contains("JOVLock locked (E) by Divar"));
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("3 E: Volume duplication failed. " + UtilityText() + " Error: 0x00210007:", 0), 0u)
      << lines[0];
  EXPECT_FALSE(log.contains("startProcessing driveLetter=E op=8"));
}

// The helper cannot be started: its end comes without a start. The question closes, the drive's lock
// is given back and the user is told.
TEST_F(DuplicateOnMachine, HelperEndingBeforeItConnects) {
  BootTwoDrives();
  JOVUserModeDialog::helperProgram() = u"/nonexistent/JOVUtility";
  DialogDriver driver;
  Confirm(driver);
  driver.when("the failure", IsMessage("Volume duplication incompleted."), [](HWND d) {
    for (HWND w : ThreadDialogs())
      EXPECT_EQ(Text8(w, 1118).find("Are you sure"), std::string::npos) << "the question is closed";
    Click(d, kYes);
  }, 1min);
  utillib_test::LogTail log;
  ClickDuplicate(driver);
  EXPECT_TRUE(log.contains("abnormal process end"));
  EXPECT_TRUE(DriveLockFree(u'E'));
  EXPECT_FALSE(pane_->m_fileOperation);
}

}  // namespace
}  // namespace utility_test
