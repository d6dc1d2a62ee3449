// The volume check of a write-once cartridge that another system wrote last, from the media pane's
// Recover File and the file recovery dialog's Volume Check, on a machine booted in the test: the check
// finds the file written after the other system's metadata unreferenced, and the user recovers the
// volume in place: the file reads back with its bytes, and again once the volume is mounted afresh.
// Or the user recovers the volume to another medium: the media pane's duplication with the choice
// dialog as its caller, the file work done by the Utility's helper instance in the machine's session.
#include <filesystem>
#include <fstream>

#include "JOVUserModeDialog.h"
#include "YQEDupMedia.h"
#include "YQEDupMediaDlgs.h"
#include "YQEDupMediaResultDlg.h"
#include "YQERecoverDlg.h"
#include "parity_files.h"
#include "testsupport/build_paths.h"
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

// ---- recovered to another medium -------------------------------------------------------------------

inline bool IsChoiceOfCheck(HWND d) { return Control(d, YQESalvageCDlg::kRecoverHere) != nullptr; }
inline bool IsDestination(HWND d) { return Control(d, YQEDupMediaDestSelDlg::kToVolume) != nullptr; }
// The choice after the check with its controls enabled, among the thread's dialogs.
inline HWND UsableChoice() {
  for (HWND d : ThreadDialogs())
    if (IsChoiceOfCheck(d) && Enabled(d, IDOK)) return d;
  return nullptr;
}
inline DialogDriver::Match ResultWith(std::string text) {
  return [text](HWND d) {
    return Control(d, YQEDupMediaResultDlg::kList) && Text8(d, YQEDupMediaResultDlg::kMessage) == text;
  };
}

// The folder dialog of the user's session, answered with a folder of the test.
std::u16string browsedFolder;
std::u16string browsedArgument;
bool FakeBrowse(CWnd*, const std::u16string& argument, std::u16string& folder, uint32_t& code) {
  browsedArgument = argument;
  folder = browsedFolder;
  code = 0;
  return true;
}

// Every regular file under `root` by its MD5.
std::map<std::string, std::string> Md5sUnder(const std::filesystem::path& root) {
  std::map<std::string, std::string> found;
  if (!std::filesystem::exists(root)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    found[ParityFiles::md5(bytes)] = entry.path().filename().string();
  }
  return found;
}

// The write-once cartridge with a.bin and the unreferenced b.bin, the media pane on E:, and the steps
// from Recover File to the choice after the check, where "Recover the volume to another media." is
// taken: its controls are disabled while the duplication runs.
class VolumeCheckElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kOffscreen;
    cartridge_ = std::make_unique<ParityFiles>(0xE1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(cartridge_->writeThenLeaveToAnotherSystem({{u"a.bin", a_}, {u"b.bin", b_}}));
    // The machine's user session, where the helper instance runs.
    std::ofstream(cartridge_->root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
    JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
    YQEDupMedia::browseForFolder = &FakeBrowse;
    manager_ = std::make_unique<DriveManager>();
    manager_->setListener(&listener_);
    manager_->postAllUpdate(true);
    ASSERT_TRUE(listener_.waitFor(1));
    ASSERT_TRUE(eventually([&] { return listener_.last().count(u'E') == 1; }));
    pane_ = std::make_unique<YQEMediaInfoView>(manager_.get());
    ASSERT_TRUE(pane_->Create(YQEMediaInfoView::IDD, &host_));
    for (const DriveInfo& info : manager_->getDriveInfoList())
      if (info.driveLetter == u'E') pane_->m_driveInfo = info;
    pane_->updateMediaInfo();
    pane_->updateButtons();
  }
  void TearDown() override {
    YQEDupMedia::browseForFolder = &YQEDupMedia::browseInUserSession;
    JOVUserModeDialog::helperProgram().clear();
    if (pane_) pane_->DestroyWindow();
    pane_.reset();
    manager_.reset();
    cartridge_.reset();
  }
  void ToTheChoice(DialogDriver& driver) {
    driver.when("the recovery dialog", [](HWND w) { return Control(w, YQERecoverDlg::kList) != nullptr; }, [](HWND w) {
      EXPECT_TRUE(PumpUntil([&] { return Enabled(w, YQERecoverDlg::kSalvage); }));
      Click(w, YQERecoverDlg::kSalvage);
    });
    driver.when("469", IsMessage("Are you sure you want to perform the volume check?"), [](HWND w) { Click(w, kYes); });
    driver.when("the check's end", [](HWND d) { return IsCheck(d) && Enabled(d, IDCANCEL); }, [](HWND d) {
      ASSERT_TRUE(Enabled(d, IDOK));
      Click(d, IDOK);
    }, std::chrono::minutes(2));
    driver.when("the choice", IsChoiceOfCheck, [](HWND d) {
      SendMessageW(Control(d, YQESalvageCDlg::kRecoverHere), BM_SETCHECK, BST_UNCHECKED, 0);
      SendMessageW(Control(d, YQESalvageCDlg::kRecoverElsewhere), BM_SETCHECK, BST_CHECKED, 0);
      Click(d, IDOK);
    });
  }
  // The destination dialog: another volume (a folder), or the drive itself through a backup folder.
  void Destination(DialogDriver& driver, bool toTheDriveItself) {
    driver.when("the destination", IsDestination, [toTheDriveItself](HWND d) {
      EXPECT_EQ(Caption(d), "Volume Check");
      for (HWND choice : ThreadDialogs()) {
        if (!IsChoiceOfCheck(choice)) continue;
        for (int id : {int(IDOK), int(IDCANCEL), int(YQESalvageCDlg::kRecoverHere), int(YQESalvageCDlg::kRecoverElsewhere),
                       int(YQESalvageCDlg::kCopyFiles)})
          EXPECT_FALSE(Enabled(choice, id)) << id << " while the duplication runs";
      }
      if (toTheDriveItself) {
        auto* drives = dynamic_cast<CKxUIComboBox*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaDestSelDlg::kDrives)));
        ASSERT_NE(drives, nullptr);
        ASSERT_EQ(drives->GetCount(), 1) << "E: itself, through a backup folder";
        drives->SetCurSel(0);
      } else {
        auto* another = dynamic_cast<CKxUIRadioButton*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaDestSelDlg::kToVolume)));
        ASSERT_NE(another, nullptr);
        another->SetCheck(TRUE);
      }
      Click(d, IDOK);
    }, std::chrono::minutes(1));
  }
  void ClickRecoverFile(DialogDriver& driver) {
    pane_->SendMessage(WM_COMMAND, MAKEWPARAM(YQEMediaInfoView::kRecoverFile, BN_CLICKED),
                       LPARAM(pane_->GetDlgItem(YQEMediaInfoView::kRecoverFile)->m_hWnd));
    EXPECT_TRUE(PumpUntil([&] { return driver.done(); }, std::chrono::minutes(3)));
    manager_->waitForOperationThreads();
    EXPECT_FALSE(pane_->m_dupMedia);
    EXPECT_EQ(pane_->m_callingDialog, nullptr);
  }
  std::filesystem::path C(const char* folder) const { return cartridge_->root() / "c" / folder; }

  const Bytes a_ = ParityFiles::pattern(5000, 1), b_ = ParityFiles::pattern(3000, 2);
  std::unique_ptr<ParityFiles> cartridge_;
  RecordingListener listener_;
  std::unique_ptr<DriveManager> manager_;
  HostWindow host_;
  std::unique_ptr<YQEMediaInfoView> pane_;
};

// Into a folder of another volume: the recovered volume's files, the unreferenced one among them, with
// their MD5s; every file copied, the pane ends the choice and the check ends by its cancel path, which
// leaves the cartridge as it was (b.bin unreferenced).
TEST_F(VolumeCheckElsewhere, IntoAFolderOfAnotherVolume) {
  std::filesystem::create_directories(C("copy"));
  browsedFolder = u"C:\\copy";
  DialogDriver driver;
  ToTheChoice(driver);
  Destination(driver, false);
  driver.when("the result", ResultWith("Volume duplication completed."), [](HWND d) { Click(d, IDOK); },
              std::chrono::minutes(2));
  utillib_test::LogTail log;
  ClickRecoverFile(driver);
  EXPECT_EQ(browsedArgument, u"4*?*?*S");
  EXPECT_EQ(Md5sUnder(C("copy")), (std::map<std::string, std::string>{{ParityFiles::md5(a_), "a.bin"},
                                                                      {ParityFiles::md5(b_), "b.bin"}}))
      << log.text();
  EXPECT_TRUE(log.contains("postscript Mount canceled")) << log.text();
  EXPECT_FALSE(log.contains("Volume recovery incompleted"));
}

// A destination that cannot be written ends the duplication before it starts: the choice is usable
// again, and its Cancel ends the check.
TEST_F(VolumeCheckElsewhere, AFailedDestinationLeavesTheChoiceUsable) {
  browsedFolder = u"C:\\missing";
  DialogDriver driver;
  ToTheChoice(driver);
  Destination(driver, false);
  driver.when("190", IsMessage("The volume which cannot be written has selected."), [](HWND d) { Click(d, kYes); });
  // (The box was the pane's, which is active once it closed: the choice is looked for among them all.)
  driver.when("the choice again", [](HWND) { return UsableChoice() != nullptr; }, [](HWND) {
    const HWND d = UsableChoice();
    EXPECT_TRUE(Enabled(d, IDCANCEL));
    EXPECT_TRUE(Enabled(d, YQESalvageCDlg::kRecoverElsewhere));
    EXPECT_TRUE(Enabled(d, YQESalvageCDlg::kCopyFiles));
    Click(d, IDCANCEL);
  }, std::chrono::minutes(1));
  driver.when("464", IsMessage("Are you sure you want to discontinue the volume check?"), [](HWND d) { Click(d, kYes); });
  utillib_test::LogTail log;
  ClickRecoverFile(driver);
  EXPECT_TRUE(log.contains("postscript Mount canceled")) << log.text();
  EXPECT_FALSE(log.contains("Volume duplication started"));
}

// One drive: the recovered volume into a backup folder; before the cartridge is ejected for the next
// one, the check is cancelled (the volume back as it was). The user then quits at the box for the next
// cartridge: the duplication has started, so the pane closes the choice, and the check is over.
TEST_F(VolumeCheckElsewhere, OneDriveCancelsTheCheckBeforeTheEject) {
  std::filesystem::create_directories(C("backup"));
  browsedFolder = u"C:\\backup";
  DialogDriver driver;
  ToTheChoice(driver);
  Destination(driver, true);
  utillib_test::LogTail log;
  driver.when("the backup half's end", ResultWith("Volume duplication completed from duplication source to backup\ndestination."),
              [](HWND d) { Click(d, IDOK); }, std::chrono::minutes(2));
  driver.when("the next cartridge", IsMessage("Inject another cartridge as a duplication destination."), [&](HWND d) {
    EXPECT_TRUE(log.contains("OnNotifyOperationEnd")) << "the check ended before the eject";
    EXPECT_EQ(GetFileAttributesW(u"E:\\a.bin"), INVALID_FILE_ATTRIBUTES) << "ejected";
    Click(d, YQEMessageBoxImpl::kNoButton);  // Cancel
  }, std::chrono::minutes(1));
  driver.when("the quit question", ResultWith("Do you want to quit the volume duplication?"), [](HWND d) { Click(d, IDOK); });
  ClickRecoverFile(driver);
  EXPECT_EQ(browsedArgument, u"3*?*?*S");
  const std::map<std::string, std::string> backup = Md5sUnder(C("backup"));
  EXPECT_EQ(backup.count(ParityFiles::md5(a_)), 1u) << log.text();
  EXPECT_EQ(backup.count(ParityFiles::md5(b_)), 1u) << "the unreferenced file, recovered";
  for (HWND d : ThreadDialogs()) EXPECT_FALSE(IsChoiceOfCheck(d)) << "the choice is closed";
  EXPECT_FALSE(log.contains("Volume recovery incompleted"));
}

}  // namespace
}  // namespace utility_test
