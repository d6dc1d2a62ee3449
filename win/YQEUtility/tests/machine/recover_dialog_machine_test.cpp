// The file recovery dialog on a machine booted in the test: files written with their parity streams by
// the writer library (as the writer handler writes them), blocks of them made unreadable in the unit,
// dropped on the dialog's list and recovered into a local folder through a helper instance of the
// Utility's program in the user's session; and the media pane's Recover File.
#include <unistd.h>

#include <fstream>
#include <thread>

#include "DriveCtrl.h"
#include "DriveManager.h"
#include "JOVUserModeDialog.h"
#include "YQEMediaCheckResultDlg.h"
#include "YQEMediaInfoView.h"
#include "YQEMessageBoxImpl.h"
#include "YQERecoverDlg.h"
#include "dialog_driver.h"
#include "parity_files.h"
#include "test_log.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

using Bytes = ParityFiles::Bytes;
std::string Md5(const Bytes& bytes) { return ParityFiles::md5(bytes); }

constexpr int kYes = YQEMessageBoxImpl::kOkButton;

DialogDriver::Match IsMessage(std::string text) {
  return [text](HWND d) {
    return Control(d, YQEMessageBoxImpl::kMessage) != nullptr &&
           Text8(d, YQEMessageBoxImpl::kMessage).rfind(text, 0) == 0;
  };
}
std::string Utf8(const std::u16string& text) { return jov::Utf16ToUtf8(text); }

class RecoverDialogRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kOffscreen;
    cartridge_ = std::make_unique<ParityFiles>();
    ASSERT_FALSE(HasFatalFailure());
    rub_ = cartridge_->rubBytes();
    cartridge_->readOnce();
    std::ofstream(cartridge_->root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
    JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
    out_ = cartridge_->root() / "c" / "out";
    std::filesystem::create_directories(out_);
  }
  void TearDown() override {
    dialog_.reset();
    manager_.reset();
    JOVUserModeDialog::helperProgram().clear();
    if (cartridge_) cartridge_->clearFaults();
    cartridge_.reset();
  }
  // Writes the files, damages RUB 1 of each named in `damaged` and scans the drives.
  void Prepare(const std::map<std::u16string, Bytes>& files, const std::vector<std::u16string>& damaged) {
    ASSERT_NO_FATAL_FAILURE(cartridge_->write(files));
    for (const std::u16string& name : damaged) cartridge_->damage(name, 1);
    manager_ = std::make_unique<DriveManager>();
    manager_->setListener(&listener_);
    manager_->postAllUpdate(true);
    ASSERT_TRUE(listener_.waitFor(1));
    ASSERT_TRUE(eventually([&] { return listener_.last().count(u'E') == 1; }));
  }
  // The media pane of E.
  void ShowPane(YQEMediaInfoView& pane, HostWindow& host) {
    ASSERT_TRUE(pane.Create(YQEMediaInfoView::IDD, &host));
    for (const DriveInfo& info : manager_->getDriveInfoList())
      if (info.driveLetter == u'E') pane.m_driveInfo = info;
    pane.updateMediaInfo();
    pane.updateButtons();
  }
  // The dialog of E in mode 1; the folder chooser answers from folders_.
  YQERecoverDlg& Dialog() {
    dialog_ = std::make_unique<YQERecoverDlg>(u'E', 1, nullptr, nullptr, manager_.get());
    dialog_->m_chooseFolder = [this](std::u16string& folder, uint32_t& code, uint64_t& freeSpace) {
      if (folders_.empty()) return false;
      folder = folders_.front();
      folders_.erase(folders_.begin());
      code = 0;
      freeSpace = 1ull << 40;
      return true;
    };
    return *dialog_;
  }
  DialogDriver::Match Idle(size_t count) {
    return [this, count](HWND d) {
      return d == dialog_->m_hWnd && dialog_->idle() && !dialog_->running() && dialog_->targets().size() == count;
    };
  }
  void Drop(const std::vector<std::u16string>& files) {
    EXPECT_TRUE(jov::user::DropFiles(dialog_->GetDlgItem(YQERecoverDlg::kList)->m_hWnd, files, {20, 40}));
  }
  Bytes Recovered(const std::u16string& name) {
    std::ifstream in(out_ / Utf8(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> statuses;
    for (const auto* t : dialog_->targets()) statuses.push_back(Utf8(t->status));
    return statuses;
  }
  // Closes the idle dialog through Close and a Yes to 315.
  void CloseWhen(DialogDriver& driver, DialogDriver::Match idle) {
    driver.when("the dialog at the end", idle, [](HWND w) { Click(w, IDCANCEL); });
    driver.when("315", IsMessage("Do you want to quit the file recovery"), [](HWND w) { Click(w, kYes); });
  }

  std::unique_ptr<ParityFiles> cartridge_;
  uint32_t rub_ = 0;
  RecordingListener listener_;
  std::unique_ptr<DriveManager> manager_;
  std::unique_ptr<YQERecoverDlg> dialog_;
  std::vector<std::u16string> folders_;
  std::filesystem::path out_;
};

// A damaged file and a sound one, dropped and recovered: "Recovery completed" for both, their names
// after recovery, contents equal to what was written; a destination on the cartridge's drive is refused
// first with 333.
TEST_F(RecoverDialogRoad, DamagedFileRecoveredWithItsContents) {
  const Bytes damaged = ParityFiles::pattern(size_t{rub_} * 3 + 100, 31);
  const Bytes sound = ParityFiles::pattern(5000, 32);
  ASSERT_NO_FATAL_FAILURE(Prepare({{u"damaged.bin", damaged}, {u"sound.bin", sound}}, {u"damaged.bin"}));
  YQERecoverDlg& d = Dialog();
  DialogDriver driver;
  utillib_test::LogTail log;
  driver.when("the dialog", Idle(0), [&](HWND) { Drop({u"E:\\damaged.bin", u"E:\\sound.bin"}); });
  driver.when("the dropped files", Idle(2), [&](HWND w) {
    EXPECT_EQ(d.targets()[0]->size, (size_t{rub_} * 3 + 100 + 65535) / 65536 * 65536) << "from the volume's list";
    folders_ = {u"E:\\"};
    Click(w, IDOK);
  });
  driver.when("333", IsMessage("Recovered files cannot be saved on the volume"), [](HWND w) { Click(w, kYes); });
  driver.when("the dialog, nothing started", Idle(2), [&](HWND w) {
    folders_ = {u"C:\\out"};
    Click(w, IDOK);
  });
  CloseWhen(driver, [&](HWND w) { return Idle(2)(w) && d.targets()[1]->status != u"Before execution"; });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Recovery completed", "Recovery completed"})) << log.text();
  EXPECT_EQ(Utf8(d.targets()[0]->outputName), "damaged.bin");
  EXPECT_FALSE(d.targets()[0]->checked) << "a recovered file is unchecked";
  EXPECT_EQ(Md5(Recovered(u"damaged.bin")), Md5(damaged));
  EXPECT_EQ(Md5(Recovered(u"sound.bin")), Md5(sound));
  EXPECT_TRUE(d.fileListReleased());
  const std::vector<std::string> lines = OperationLines(log.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "1 E: Recovering files finished.  " + UtilityText()), 2)
      << log.text();
}

// Stop during the third of five files: the files before it are recovered, the third's run notices the
// stop and ends as "Recovery stopped", the rest keep "Before execution" and stay checked. (The third's
// run starts once the stop is confirmed, so that the stop finds it running however fast it is.)
TEST_F(RecoverDialogRoad, StopDuringTheThirdOfFive) {
  std::map<std::u16string, Bytes> files;
  std::vector<std::u16string> names, dropped;
  for (int i = 1; i <= 5; ++i) {
    const std::u16string name = u"file" + std::u16string(1, char16_t(u'0' + i)) + u".bin";
    files[name] = ParityFiles::pattern(size_t{rub_} * (i == 3 ? 2 * cartridge_->parityRubs() + 5 : 3), uint32_t(40 + i));
    names.push_back(name);
    dropped.push_back(u"E:\\" + name);
  }
  ASSERT_NO_FATAL_FAILURE(Prepare(files, names));
  YQERecoverDlg& d = Dialog();
  const auto start = d.m_startRun;
  std::function<void()> third;
  d.m_startRun = [&](const YQERecoverDlg::CRecoverInfo& target) {
    if (&target != d.targets()[2]) return start(target);
    third = [&] { EXPECT_TRUE(start(target)); };
    return true;
  };
  DialogDriver driver;
  driver.when("the dialog", Idle(0), [&](HWND) { Drop(dropped); });
  driver.when("the dropped files", Idle(5), [&](HWND w) {
    folders_ = {u"C:\\out"};
    Click(w, IDOK);
  });
  driver.when(
      "the third file's turn", [&](HWND w) { return w == d.m_hWnd && d.running() && third; },
      [](HWND w) { Click(w, IDOK); }, std::chrono::minutes(2));
  driver.when("321", IsMessage("Do you want to stop the file recovery?"), [](HWND w) { Click(w, kYes); });
  driver.when("the stop confirmed", [&](HWND w) { return w == d.m_hWnd && d.isCancel(); }, [&](HWND w) {
    EXPECT_FALSE(Enabled(w, IDOK)) << "stopping";
    third();
  });
  CloseWhen(driver, Idle(5));
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Recovery completed", "Recovery completed", "Recovery stopped",
                                                  "Before execution", "Before execution"}));
  const std::vector<bool> checked = {false, false, true, true, true};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d.targets()[i]->checked, checked[i]) << i;
  EXPECT_EQ(Md5(Recovered(u"file2.bin")), Md5(files[u"file2.bin"]));
}

// The media pane's Recover File: the dialog in mode 0 with the driver's (empty) list, the drive lock
// held meanwhile and the operation marked; another process holding the drive shows 385 and opens
// nothing.
TEST_F(RecoverDialogRoad, MediaPaneRecoverFile) {
  ASSERT_NO_FATAL_FAILURE(Prepare({{u"a.bin", ParityFiles::pattern(3000, 5)}}, {}));
  HostWindow host;
  YQEMediaInfoView pane(manager_.get());
  ASSERT_NO_FATAL_FAILURE(ShowPane(pane, host));
  {
    DialogDriver driver;
    utillib_test::LogTail log;
    driver.when("the recovery dialog in mode 0", [](HWND w) { return Control(w, YQERecoverDlg::kList) != nullptr; },
                [&](HWND w) {
                  EXPECT_TRUE(Visible(w, YQERecoverDlg::kSalvage));
                  EXPECT_TRUE(PumpUntil([&] { return Enabled(w, IDCANCEL); }));
                  EXPECT_TRUE(Enabled(w, YQERecoverDlg::kSalvage)) << "a mounted volume";
                  EXPECT_FALSE(Enabled(w, IDOK)) << "the empty placeholder";
                  // The drive's lock is a mutex of the pane's thread: another thread is refused.
                  bool taken = true;
                  std::thread([&] {
                    taken = takeDriveLock(u'E', u"test");
                    if (taken) releaseDriveLock(u'E', u"test");
                  }).join();
                  EXPECT_FALSE(taken) << "held while the dialog is open";
                  Click(w, IDCANCEL);
                });
    driver.when("315", IsMessage("Do you want to quit the file recovery"), [](HWND w) { Click(w, kYes); });
    pane.SendMessage(WM_COMMAND, MAKEWPARAM(YQEMediaInfoView::kRecoverFile, BN_CLICKED),
                     LPARAM(pane.GetDlgItem(YQEMediaInfoView::kRecoverFile)->m_hWnd));
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(log.contains("startProcessing driveLetter=E op=5")) << log.text();
    EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=5"));
    bool taken = false;
    std::thread([&] {
      taken = takeDriveLock(u'E', u"test");
      if (taken) releaseDriveLock(u'E', u"test");
    }).join();
    EXPECT_TRUE(taken) << "released";
  }
  jov::win32::testing::Child holder;
  ASSERT_NO_FATAL_FAILURE(StartLockHolder(&holder, 'E'));
  DialogDriver driver;
  std::string shown;
  driver.when("385", IsMessage("Unable to perform the file recovery."), [&](HWND w) {
    shown = Text8(w, YQEMessageBoxImpl::kMessage);
    Click(w, kYes);
  });
  utillib_test::LogTail log;
  pane.SendMessage(WM_COMMAND, MAKEWPARAM(YQEMediaInfoView::kRecoverFile, BN_CLICKED),
                   LPARAM(pane.GetDlgItem(YQEMediaInfoView::kRecoverFile)->m_hWnd));
  EXPECT_NE(shown.find("(Error Code : 0x00121601)"), std::string::npos) << shown;
  EXPECT_TRUE(log.contains("JOVLock locked (E) by Divar"));
  EXPECT_FALSE(log.contains("startProcessing driveLetter=E op=5")) << "nothing started";
  pane.DestroyWindow();
}

// The media pane's Check Media over files with their parity streams, a block of one of them unreadable
// in the unit: the driver's range scan fails on that file's range, which is registered with the driver
// as needing recovery, and the check goes on to its verdict. The driver reports no error figures with
// a range it read (they are always valid and zero), so the verdict stays at level 0 ("OK", no Duplicate
// Volume button).
TEST_F(RecoverDialogRoad, MediaCheckOverAnUnreadableBlock) {
  ASSERT_NO_FATAL_FAILURE(Prepare({{u"a.bin", ParityFiles::pattern(3 * rub_, 7)}, {u"b.bin", ParityFiles::pattern(2 * rub_, 8)}},
                                  {u"a.bin"}));
  HostWindow host;
  YQEMediaInfoView pane(manager_.get());
  ASSERT_NO_FATAL_FAILURE(ShowPane(pane, host));
  DialogDriver driver;
  driver.when("the question", IsMessage("Are you sure you want to check the media?"), [](HWND d) { Click(d, kYes); });
  driver.when("the verdict", [](HWND d) { return Control(d, YQEMediaCheckResultDlg::kJudgement) != nullptr; },
              [](HWND d) {
                EXPECT_EQ(Text8(d, YQEMediaCheckResultDlg::kJudgement), "OK");
                EXPECT_EQ(Text8(d, YQEMediaCheckResultDlg::kMessage), "This volume is normal.");
                EXPECT_FALSE(Visible(d, IDOK)) << "no Duplicate Volume at level 0";
                Click(d, IDCANCEL);
              }, std::chrono::minutes(1));
  utillib_test::LogTail log;
  pane.SendMessage(WM_COMMAND, MAKEWPARAM(YQEMediaInfoView::kCheckMedia, BN_CLICKED),
                   LPARAM(pane.GetDlgItem(YQEMediaInfoView::kCheckMedia)->m_hWnd));
  EXPECT_TRUE(PumpUntil([&] { return driver.done(); }, std::chrono::minutes(2)));
  EXPECT_TRUE(log.contains("DeviceIoControl(RWKFSCTL_SCAN_RANGE) error GetLastError=23")) << log.text();
  YqeUtilityLib::DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.openReadOnly(), 0u);
  uint32_t required = 0;
  ASSERT_EQ(drive.getRecoveryRequiredFileInformationNumber(&required), 0u);
  EXPECT_EQ(required, 1u) << "a.bin needs recovery";
  pane.DestroyWindow();
}

}  // namespace
}  // namespace utility_test
