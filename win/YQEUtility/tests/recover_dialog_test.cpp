// The file recovery dialog without a cartridge: files on a mapped drive letter taken by drop and by the
// file dialog (the left-out cases), the required space, the destination's checks, a helper that ends
// before it connects, the modes' buttons and closing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "DriveManager.h"
#include "JOVUserModeDialog.h"
#include "YQEMediaInfoView.h"
#include "YQEMessageBoxImpl.h"
#include "YQERecoverDlg.h"
#include "base/dos_path.h"
#include "dialog_driver.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using utility_test::Click;
using utility_test::DialogDriver;
using utility_test::Text8;

constexpr int kYes = YQEMessageBoxImpl::kOkButton, kNo = YQEMessageBoxImpl::kNoButton;

DialogDriver::Match IsMessage(std::string text) {
  return [text](HWND d) {
    return GetDlgItem(d, YQEMessageBoxImpl::kMessage) != nullptr &&
           Text8(d, YQEMessageBoxImpl::kMessage).rfind(text, 0) == 0;
  };
}

std::string Utf8(const std::u16string& text) { return jov::Utf16ToUtf8(text); }

class RecoverDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)utility_test::kOffscreen;
    jov::SetDriveRoot(u'T', drive_.path());
    jov::SetDriveRoot(u'U', other_.path());
    std::ofstream(drive_.path() / "one.bin") << "1";
    std::ofstream(drive_.path() / "two.bin") << "2";
    std::ofstream(drive_.path() / "big.bin") << std::string(70000, 'b');
    std::ofstream(other_.path() / "other.bin") << "o";
    fs::create_directories(drive_.path() / "folder");
  }
  void TearDown() override {
    jov::SetDriveRoot(u'T', {});
    jov::SetDriveRoot(u'U', {});
  }

  // The dialog of T: in `mode`, the folder chooser answering from `folders`.
  std::unique_ptr<YQERecoverDlg> Dialog(unsigned mode) {
    auto dialog = std::make_unique<YQERecoverDlg>(u'T', mode, nullptr, nullptr, &manager_);
    dialog->m_chooseFolder = [this](std::u16string& folder, uint32_t& code, uint64_t& freeSpace) {
      if (folders_.empty()) return false;
      std::tie(folder, code, freeSpace) = folders_.front();
      folders_.erase(folders_.begin());
      return true;
    };
    return dialog;
  }
  // The dialog's window with nothing running and `count` files listed.
  static DialogDriver::Match Idle(YQERecoverDlg& dialog, size_t count) {
    return [&dialog, count](HWND d) { return d == dialog.m_hWnd && dialog.idle() && dialog.targets().size() == count; };
  }
  static void Drop(YQERecoverDlg& dialog, const std::vector<std::u16string>& files) {
    EXPECT_TRUE(jov::user::DropFiles(dialog.GetDlgItem(YQERecoverDlg::kList)->m_hWnd, files, {20, 40}));
  }
  static std::vector<std::string> Names(const YQERecoverDlg& dialog) {
    std::vector<std::string> names;
    for (const auto* t : dialog.targets()) names.push_back(Utf8(t->fullPath()));
    return names;
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir drive_, other_;
  DriveManager manager_;
  std::vector<std::tuple<std::u16string, uint32_t, uint64_t>> folders_;
};

TEST(RecoverDialogSpace, RoundedUpAfterTheTenthMore) {
  EXPECT_EQ(YQERecoverDlg::requiredSpace(0), 0u);
  EXPECT_EQ(YQERecoverDlg::requiredSpace(131072), 196608u) << "two files of one byte";
  EXPECT_EQ(YQERecoverDlg::requiredSpace(65536 * 10), 65536u * 11);
}

// Drops and the file dialog: files of the drive are listed once each; folders, files of other drives
// and duplicates are left out; a first pick on another drive is refused with 332.
TEST_F(RecoverDialog, FilesAddedAndLeftOut) {
  auto dialog = Dialog(1);
  YQERecoverDlg& d = *dialog;
  DialogDriver driver;
  utillib_test::LogTail log;
  driver.when("the dialog", Idle(d, 0), [&](HWND w) {
    EXPECT_FALSE(utility_test::Enabled(w, IDOK)) << "nothing checked";
    EXPECT_TRUE(utility_test::Visible(w, YQERecoverDlg::kAddFiles));
    EXPECT_FALSE(utility_test::Visible(w, YQERecoverDlg::kSalvage)) << "mode 1";
    Drop(d, {u"T:\\one.bin", u"T:\\folder", u"U:\\other.bin", u"T:\\two.bin", u"T:\\one.bin", u"T:\\missing.bin"});
  });
  driver.when("the dropped files", Idle(d, 2), [&](HWND w) {
    EXPECT_EQ(Names(d), (std::vector<std::string>{"T:\\one.bin", "T:\\two.bin"}));
    EXPECT_EQ(d.displayFileSize(), 196608u) << "two files of one byte";
    EXPECT_EQ(Text8(w, YQERecoverDlg::kSpaceValue), "196608 Bytes");
    EXPECT_EQ(Utf8(d.targets()[0]->status), "Before execution");
    EXPECT_TRUE(utility_test::Enabled(w, IDOK));
    EXPECT_FALSE(utility_test::Enabled(w, YQERecoverDlg::kSelectAll)) << "all checked";
    d.m_chooseFiles = [](std::vector<std::u16string>& files) {
      files = {u"U:\\other.bin", u"T:\\big.bin"};
      return true;
    };
    Click(w, YQERecoverDlg::kAddFiles);
  });
  driver.when("332", IsMessage("Unsupported file is selected."), [](HWND w) { Click(w, kYes); });
  driver.when("the dialog again", Idle(d, 2), [&](HWND w) {
    d.m_chooseFiles = [](std::vector<std::u16string>& files) {
      files = {u"T:\\two.bin", u"T:\\big.bin", u"U:\\other.bin"};
      return true;
    };
    Click(w, YQERecoverDlg::kAddFiles);
  });
  driver.when("the picked file", Idle(d, 3), [&](HWND w) {
    EXPECT_EQ(Names(d).back(), "T:\\big.bin");
    EXPECT_EQ(d.targets().back()->size, 131072u) << "70000 bytes in 64 KiB units";
    Click(w, YQERecoverDlg::kDeselectAll);
  });
  driver.when("nothing checked", [&](HWND w) { return w == d.m_hWnd && d.displayFileSize() == 0; }, [&](HWND w) {
    EXPECT_FALSE(utility_test::Enabled(w, IDOK));
    EXPECT_FALSE(utility_test::Enabled(w, YQERecoverDlg::kDeleteFiles));
    Click(w, YQERecoverDlg::kSelectAll);
  });
  driver.when("all checked", [&](HWND w) { return w == d.m_hWnd && d.displayFileSize() > 0; }, [&](HWND w) {
    EXPECT_EQ(d.displayFileSize(), YQERecoverDlg::requiredSpace(65536 * 4));
    Click(w, YQERecoverDlg::kDeleteFiles);
  });
  driver.when("the emptied list", Idle(d, 0), [](HWND w) { Click(w, IDCANCEL); });
  driver.when("315", IsMessage("Do you want to quit the file recovery"), [](HWND w) { Click(w, kYes); });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_TRUE(log.contains("(folder cannot add target)"));
  EXPECT_TRUE(log.contains("Omit addTarget [fullpath=U:\\other.bin targetDriveLetter=T]"));
  EXPECT_TRUE(log.contains("Omit addTarget [fullpath=T:\\one.bin vectorID=-1]"));
}

// The destination: a folder without write permission asks again (337), too little room refuses (336),
// exactly the room needed is taken. A helper that ends before it connects ends the recovery: the files
// read "Recovery incompleted" and 624 tells it. Meanwhile Escape, the title bar and Close do nothing.
TEST_F(RecoverDialog, DestinationChecksAndAHelperThatNeverConnects) {
  auto dialog = Dialog(1);
  YQERecoverDlg& d = *dialog;
  int sessions = 0;
  d.m_startSession = [&](const std::shared_ptr<FileOperation>&) {
    ++sessions;
    return true;  // started; its end comes below
  };
  DialogDriver driver;
  driver.when("the dialog", Idle(d, 0), [&](HWND) { Drop(d, {u"T:\\one.bin", u"T:\\two.bin"}); });
  driver.when("the dropped files", Idle(d, 2), [&](HWND w) {
    folders_ = {{u"C:\\out", 0, 196607}};
    Click(w, IDOK);
  });
  driver.when("336", IsMessage("Volume which you selected is insufficient"), [&](HWND w) {
    folders_ = {{u"C:\\locked", 1, 1u << 30}, {u"C:\\out", 0, 196608}};
    Click(w, kYes);
  });
  driver.when("the dialog, nothing started", Idle(d, 2), [&](HWND w) {
    EXPECT_EQ(sessions, 0);
    EXPECT_FALSE(d.running());
    Click(w, IDOK);
  });
  driver.when("337", IsMessage("You selected the place without write authority."), [](HWND w) { Click(w, kYes); });
  driver.when("recovering", [&](HWND w) { return w == d.m_hWnd && d.running(); }, [&](HWND w) {
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(Utf8(d.outputFolder()), "C:\\out") << "equal room is enough";
    EXPECT_EQ(Text8(w, IDOK), "Stop");
    EXPECT_TRUE(utility_test::Enabled(w, IDOK));
    EXPECT_FALSE(utility_test::Enabled(w, IDCANCEL));
    PostMessageW(w, WM_COMMAND, IDCANCEL, 0);  // Escape
    utility_test::CloseFromTitleBar(w);
    utility_test::Pump(std::chrono::milliseconds(100));
    EXPECT_TRUE(IsWindow(w) && d.running()) << "not closed while recovering";
    d.notifyProcessEnd(true);
  });
  driver.when("624", IsMessage("File recovery incompleted."), [](HWND w) { Click(w, kYes); });
  driver.when("the dialog after the end", Idle(d, 2), [&](HWND w) {
    EXPECT_FALSE(d.running());
    for (const auto* t : d.targets()) {
      EXPECT_EQ(Utf8(t->status), "Recovery incompleted");
      EXPECT_TRUE(t->checked);
    }
    EXPECT_EQ(Text8(w, IDOK), "Perform recovery");
    EXPECT_TRUE(utility_test::Enabled(w, IDOK));
    Click(w, IDCANCEL);
  });
  driver.when("315 declined", IsMessage("Do you want to quit the file recovery"), [](HWND w) { Click(w, kNo); });
  // The title bar's close of an idle dialog asks as Close does.
  driver.when("still open", Idle(d, 2), [](HWND w) { utility_test::CloseFromTitleBar(w); });
  driver.when("315 from the title bar", IsMessage("Do you want to quit the file recovery"), [](HWND w) { Click(w, kYes); });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
}

// A helper instance that ends without connecting (a program that exits at once in its place): the
// session tells its end, and the recovery ends with 624, every file incompleted.
TEST_F(RecoverDialog, AHelperThatEndsBeforeItConnects) {
  std::ofstream(machine_.root() / "session.conf") << "id=7\nuser=" << getuid() << "\n";
  JOVUserModeDialog::helperProgram() = u"/bin/true";
  auto dialog = Dialog(1);
  YQERecoverDlg& d = *dialog;
  DialogDriver driver;
  driver.when("the dialog", Idle(d, 0), [&](HWND) { Drop(d, {u"T:\\one.bin"}); });
  driver.when("the dropped file", Idle(d, 1), [&](HWND w) {
    folders_ = {{u"C:\\out", 0, 1u << 30}};
    Click(w, IDOK);
  });
  driver.when("624", IsMessage("File recovery incompleted."), [](HWND w) { Click(w, kYes); });
  driver.when("the dialog after the end", Idle(d, 1), [&](HWND w) {
    EXPECT_EQ(Utf8(d.targets()[0]->status), "Recovery incompleted");
    Click(w, IDCANCEL);
  });
  driver.when("315", IsMessage("Do you want to quit the file recovery"), [](HWND w) { Click(w, kYes); });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  JOVUserModeDialog::helperProgram().clear();
}

// A helper that does not connect: Stop ends the recovery at once, every file untried and still checked.
TEST_F(RecoverDialog, StopBeforeTheHelperConnects) {
  auto dialog = Dialog(1);
  YQERecoverDlg& d = *dialog;
  d.m_startSession = [](const std::shared_ptr<FileOperation>&) { return true; };
  DialogDriver driver;
  driver.when("the dialog", Idle(d, 0), [&](HWND) { Drop(d, {u"T:\\one.bin", u"T:\\two.bin"}); });
  driver.when("the dropped files", Idle(d, 2), [&](HWND w) {
    folders_ = {{u"C:\\out", 0, 1u << 30}};
    Click(w, IDOK);
  });
  driver.when("recovering", [&](HWND w) { return w == d.m_hWnd && d.running(); }, [](HWND w) { Click(w, IDOK); });
  driver.when("321", IsMessage("Do you want to stop the file recovery?"), [](HWND w) { Click(w, kYes); });
  driver.when("the dialog after the stop", Idle(d, 2), [&](HWND w) {
    for (const auto* t : d.targets()) {
      EXPECT_EQ(Utf8(t->status), "Before execution");
      EXPECT_TRUE(t->checked);
    }
    EXPECT_EQ(Text8(w, IDOK), "Perform recovery");
    d.notifyProcessStart();  // a late connection starts nothing
    utility_test::Pump(std::chrono::milliseconds(50));
    EXPECT_FALSE(d.running());
    Click(w, IDCANCEL);
  });
  driver.when("315", IsMessage("Do you want to quit the file recovery"), [](HWND w) { Click(w, kYes); });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
}

// Mode 2 hides the list's editing, reads "Back" and closes at once; the drive without operator loads
// nothing.
TEST_F(RecoverDialog, VolumeCheckModeBackClosesAtOnce) {
  auto dialog = Dialog(2);
  YQERecoverDlg& d = *dialog;
  DialogDriver driver;
  driver.when("the dialog", Idle(d, 0), [&](HWND w) {
    for (int id : {YQERecoverDlg::kSelectAll, YQERecoverDlg::kDeselectAll, YQERecoverDlg::kAddFiles,
                   YQERecoverDlg::kDeleteFiles, YQERecoverDlg::kSalvage, YQERecoverDlg::kInstruction})
      EXPECT_FALSE(utility_test::Visible(w, id)) << id;
    EXPECT_EQ(Text8(w, IDCANCEL), "Back");
    EXPECT_EQ(utility_test::Caption(w), "Recover File");
    Click(w, IDCANCEL);
  });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
}

// Volume Check (mode 0, a mounted volume): its question; the recovery dialog ends whatever the answer,
// the file list released first when the check goes on; the check's end by its result and last command.
TEST_F(RecoverDialog, VolumeCheckEndsTheDialogWhateverTheAnswer) {
  YQEMediaInfoView pane(&manager_);
  pane.m_driveInfo.driveLetter = u'T';
  pane.m_driveInfo.information.mediaStatus = YqeUtilityLib::YQEUtility::MediaStatus{};  // mount status 0
  using Outcome = YQERecoverDlg::VolumeCheckOutcome;
  const struct {
    const char* name;
    bool yes;
    Outcome outcome;
    const char* message;  // the box after the check, or none
    const char* line;     // the operation-log line, or none
  } cases[] = {
      {"declined", false, {}, nullptr, nullptr},
      {"quit", true, {true, 0x0F00FFFF, 3, 0}, nullptr, "1 [Volume Check]Quitted the roll-back."},
      {"applied", true, {true, 0, 4, 2}, "Volume recovery completed.", "1 [Volume Check]T: Rollback finished."},
      {"read-only mount failed", true, {true, 0x210001, 2, 0}, "Volume recovery incompleted.",
       "3 [Volume Check]Failed to apply read-only mount."},
      {"search failed", true, {true, 0x210002, 3, 0}, "Volume recovery incompleted.",
       "3 [Volume Check]Failed to search roll-back points."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YQERecoverDlg d(u'T', 0, &pane, nullptr, &manager_);
    bool released = false;
    d.m_volumeCheck = [&] {
      released = d.fileListReleased();
      return c.outcome;
    };
    DialogDriver driver;
    driver.when("the dialog", Idle(d, 0), [](HWND w) {
      EXPECT_TRUE(utility_test::Visible(w, YQERecoverDlg::kSalvage));
      Click(w, YQERecoverDlg::kSalvage);
    });
    driver.when("469", IsMessage("Are you sure you want to perform the volume check?"),
                [&](HWND w) { Click(w, c.yes ? kYes : kNo); });
    std::string shown;
    if (c.message)
      driver.when("the end", IsMessage(c.message), [&](HWND w) {
        shown = utility_test::Caption(w);
        Click(w, kYes);
      }, std::chrono::seconds(20));
    utillib_test::LogTail log;
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(released, c.yes);
    if (c.message) EXPECT_EQ(shown, "Volume Check");
    if (c.line) EXPECT_NE(log.text().find(std::string(c.line).substr(2)), std::string::npos) << log.text();
    EXPECT_TRUE(log.contains("startProcessing driveLetter=T op=10"));
    EXPECT_TRUE(log.contains("endProcessing driveLetter=T op=10"));
  }
}

}  // namespace
