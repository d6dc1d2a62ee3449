// The media pane's operations on the machine, each started by a click of the pane's button and played
// by the dialog driver on the offscreen platform: the format (approval, run on the drive manager's
// thread, progress dialog, result message), the finalize, the write-protect change and the media
// check.
#include <cstdio>
#include <fstream>

#include "FormatApproval.h"
#include "Util.h"
#include "YQEMediaCheckResultDlg.h"
#include "YQEMediaFormat.h"
#include "YQEMediaInfoView.h"
#include "YQEProgressDlg.h"
#include "dialog_driver.h"
#include "emu/cartridge.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

using YqeUtilityLib::YQEUtility;

bool IsApproval(HWND d) { return Control(d, FormatApproval::kVolumeTypeLabel) != nullptr; }
bool IsProgress(HWND d) { return Control(d, YQEProgressDlg::kProgress) != nullptr; }
// A message box whose text begins with `text`.
DialogDriver::Match IsMessage(std::string text) {
  return [text](HWND d) {
    return Control(d, 1037) != nullptr && Text8(d, 1118).rfind(text, 0) == 0;
  };
}
constexpr int kClose = 1120, kYes = 1120, kNo = 1037;

class MediaPaneOperations : public UtilityMachine {
 protected:
  void TearDown() override {
    pane_.reset();
    UtilityMachine::TearDown();
  }
  // The pane of the test's drive manager showing E:, as the device tree shows it.
  YQEMediaInfoView& Pane() {
    if (!pane_) {
      pane_ = std::make_unique<YQEMediaInfoView>(m_manager.get());
      EXPECT_TRUE(pane_->Create(YQEMediaInfoView::IDD, &host_));
      pane_->ShowWindow(SW_SHOW);
    }
    pane_->m_driveInfo = Drive();
    pane_->updateMediaInfo();
    pane_->updateButtons();
    return *pane_;
  }
  // A click of the pane's button; returns once its operation's dialogs have been played.
  void ClickPane(UINT id, DialogDriver& driver) {
    YQEMediaInfoView& pane = Pane();
    EXPECT_TRUE(Enabled(pane.m_hWnd, int(id))) << id;
    Click(pane.m_hWnd, int(id));
    EXPECT_TRUE(PumpUntil([&] { return driver.done(); }, std::chrono::minutes(3)));
  }
  std::string PaneText(UINT id) { return Text8(pane_->m_hWnd, int(id)); }

  // The drive's record in the manager's table, refreshed first.
  DriveInfo Drive(WCHAR letter = u'E') {
    m_manager->postDriveUpdate(letter, 0);
    SettleRefresh();
    for (const DriveInfo& info : m_manager->getDriveInfoList())
      if (info.driveLetter == letter) return info;
    ADD_FAILURE() << "no record of the drive";
    return {};
  }
  static DriveInformation Medium(WCHAR letter = u'E') {
    YQEUtility::InformationRequest request;
    request.mediaStatus = request.mediaDetails = true;
    DriveInformation info;
    EXPECT_EQ(YQEUtility(formatDriveName(letter), nullptr).getInformation(request, info, std::nullopt), 0u);
    return info;
  }
  jov::emu::EmulatedDrive& Unit(size_t index = 0) {
    auto* unit =
        dynamic_cast<jov::storage::EmulatedUnit*>(&jov::storage::UnitOf(machineKernel_->units().at(index).device));
    EXPECT_NE(unit, nullptr);
    return unit->drive();
  }
  // The progress dialog's title and text as it shows.
  void ExpectProgress(DialogDriver& driver, std::string* title, std::string* message) {
    driver.when("the progress dialog", IsProgress, [title, message](HWND d) {
      *title = Caption(d);
      *message = Text8(d, YQEProgressDlg::kMessageStatic);
    });
  }
  // The error text shown for a result: the message of the kind and its error-code line.
  static std::string ErrorText(unsigned kind, uint32_t code) {
    CString text;
    UINT icon = 0;
    Util::getErrorMessage(kind, code, text, icon);
    return jov::Utf16ToUtf8(text.str());
  }

  HostWindow host_;
  std::unique_ptr<YQEMediaInfoView> pane_;
};

// A written write-once cartridge: approval "Yes", progress, "Format completed."; the volume is empty
// afterwards and an independent UDF reader reads the exported disc.
TEST_F(MediaPaneOperations, WriteOnceCartridgeFormatted) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  ASSERT_EQ(Medium().fileCount.value_or(0), 2u);
  DialogDriver driver;
  driver.when("the approval", IsApproval, [](HWND d) {
    EXPECT_FALSE(Visible(d, FormatApproval::kRestore)) << "write-once: no capacity restore";
    Click(d, FormatApproval::kYes);
  });
  std::string title, message;
  ExpectProgress(driver, &title, &message);
  driver.when("the result", IsMessage("Format completed."), [](HWND d) { Click(d, kClose); }, std::chrono::minutes(2));
  utillib_test::LogTail log;
  ClickPane(YQEMediaInfoView::kFormat, driver);
  EXPECT_EQ(title, "Format");
  EXPECT_EQ(message, "Formatting the media.\nDo not eject the cartridge; do not turn off the drive; do not disconnect "
                     "cables\nduring formatting.");
  EXPECT_TRUE(log.contains("Format Drive(E)"));
  EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=1"));
  bool empty = false;
  Drive();
  EXPECT_EQ(m_manager->getDriveStatus(u'E', &empty), 2u);
  EXPECT_TRUE(empty) << "0 files and 1 directory";

  if (std::system("command -v udfinfo > /dev/null 2>&1") != 0) GTEST_SKIP() << "udfinfo missing";
  m_manager.reset();
  Halt();
  const std::string image = (machine_.root() / "g0.img").string();
  ASSERT_EQ(Program(Bin("jovcart"), {"export", "g0", "0", image}).status, 0);
  const std::string output = (machine_.root() / "udfinfo.txt").string();
  EXPECT_EQ(std::system(("udfinfo " + image + " > " + output + " 2>&1").c_str()), 0);
  std::ifstream in(output);
  const std::string info((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(info.find("blocksize=2048"), std::string::npos) << info;
}

// A rewritable cartridge's capacity restore with the volume type chosen: "Yes" to the minutes formats
// it, "No" leaves it untouched and the approval open with its controls enabled.
TEST_F(MediaPaneOperations, CapacityRestoreConfirmedOrDeclined) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("e2"), *jov::emu::FindMedium(0xE2), "SN-e2");
  BootUnits({{"unit0", kVmtK12U, "1234567", "e2"}});
  ScannedManager();
  const uint32_t filesBefore = Medium().fileCount.value_or(99);
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "Yes" : "No");
      DialogDriver driver;
    driver.when("the approval", IsApproval, [](HWND d) {
      auto* box = dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(Control(d, FormatApproval::kRestore)));
      auto* combo = dynamic_cast<CKxUIComboBox*>(CWnd::FromHandlePermanent(Control(d, FormatApproval::kVolumeType)));
      ASSERT_TRUE(box && combo);
      box->SetCheck(TRUE);
      SendMessageW(d, WM_COMMAND, MAKEWPARAM(FormatApproval::kRestore, BN_CLICKED), LPARAM(box->m_hWnd));
      combo->SetCurSel(1);  // parity off
      Click(d, FormatApproval::kYes);
    });
    std::string question;
    driver.when("the minutes", IsMessage("Do you want to format the media, and restore"), [&](HWND d) {
      question = Text8(d, 1118);
      // The approval under the question cannot be closed while its run waits for the answer.
      for (HWND w : ThreadDialogs())
        if (IsApproval(w)) CloseFromTitleBar(w);
      Pump(std::chrono::milliseconds(100));
      Click(d, confirm ? kYes : kNo);
    });
    std::string title, message;
    utillib_test::LogTail log;
    if (confirm) {
      ExpectProgress(driver, &title, &message);
      driver.when("the result", IsMessage("Format completed."), [](HWND d) { Click(d, kClose); },
                  std::chrono::minutes(2));
    } else {
      // The run ends without erasing; its end enables the approval again, whose "No" ends the flow.
      driver.when(
          "the approval again", [](HWND d) { return IsApproval(d) && Enabled(d, FormatApproval::kYes); },
          [](HWND d) {
            EXPECT_TRUE(Enabled(d, FormatApproval::kNo));
            EXPECT_TRUE(Enabled(d, FormatApproval::kRestore));
            EXPECT_TRUE(Enabled(d, FormatApproval::kVolumeType));
            Click(d, FormatApproval::kNo);
          },
          std::chrono::minutes(1));
    }
    ClickPane(YQEMediaInfoView::kFormat, driver);
    EXPECT_NE(question.find("It takes about"), std::string::npos) << question;
    EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=1"));
    const DriveInformation medium = Medium();
    if (confirm) {
      EXPECT_EQ(title, "Format");
      EXPECT_NE(message.find("Elapsed time"), std::string::npos) << message;
      EXPECT_EQ(medium.fileCount.value_or(99), 0u);
      ASSERT_TRUE(medium.mediaStatus);
      Pane();
      EXPECT_EQ(PaneText(YQEMediaInfoView::kVolumeType), "PARITY OFF (Max: 240000 files)");
      EXPECT_EQ(OperationLines(log.text()),
                (std::vector<std::string>{"1 E: Formatting the media started. " + UtilityText(),
                                          "1 E: Formatting the media finished.  " + UtilityText() +
                                              " Capacity recovery"}));
    } else {
      EXPECT_EQ(medium.fileCount.value_or(99), filesBefore) << "untouched";
      EXPECT_TRUE(OperationLines(log.text()).empty()) << log.text();
    }
  }
}

// Another process holds the drive: format and finalize end with their messages of 0x210007 (613, 620)
// and the error-code line, and the cartridge is unchanged.
TEST_F(MediaPaneOperations, DriveHeldByAnotherProcess) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  jov::win32::testing::Child holder;
  ASSERT_NO_FATAL_FAILURE(StartLockHolder(&holder, 'E'));
  const struct Case {
    const char* name;
    UINT button;
    DialogDriver::Match question;
    unsigned kind;
    const char* message;
    const char* code;
  } cases[] = {
      {"format", YQEMediaInfoView::kFormat, IsApproval, Util::KindFormat, "Unable to perform formatting.", "1"},
      {"finalize", YQEMediaInfoView::kFinalize, IsMessage("Are you sure you want to finalize"), Util::KindFinalize,
       "Unable to perform finalizing.", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogDriver driver;
    driver.when("the question", c.question, [](HWND d) { Click(d, kYes); });
    std::string shown;
    driver.when("the error", IsMessage(c.message), [&](HWND d) {
      shown = Text8(d, 1118);
      Click(d, kClose);
    });
    utillib_test::LogTail log;
    ClickPane(c.button, driver);
    EXPECT_EQ(shown, ErrorText(c.kind, 0x210007));
    EXPECT_NE(shown.find("\n(Error Code : 0x00210007)\n"), std::string::npos) << shown;
    EXPECT_TRUE(log.contains(std::string("endProcessing driveLetter=E op=") + c.code));
    const DriveInformation medium = Medium();
    EXPECT_EQ(medium.fileCount.value_or(0), 2u);
    ASSERT_TRUE(medium.mediaStatus);
    EXPECT_FALSE(medium.mediaStatus->WriteProtectReasonFlags & 0x1000) << "not finalized";
  }
}

// Finalize: the question with its note, the progress, "Finalization completed."; the pane then shows
// the finalized write state and no Finalize button.
TEST_F(MediaPaneOperations, Finalize) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  DialogDriver driver;
  std::string note;
  driver.when("the question", IsMessage("Are you sure you want to finalize the media?"), [&](HWND d) {
    note = Text8(d, 1122);
    EXPECT_EQ(Caption(d), "Finalize");
    Click(d, kYes);
  });
  std::string title, message;
  ExpectProgress(driver, &title, &message);
  driver.when("the result", IsMessage("Finalization completed."), [](HWND d) { Click(d, kClose); },
              std::chrono::minutes(2));
  utillib_test::LogTail log;
  ClickPane(YQEMediaInfoView::kFinalize, driver);
  EXPECT_EQ(note, "Check that another program is not using a file on the volume.");
  EXPECT_EQ(title, "Finalize");
  EXPECT_EQ(message, "Finalizing the media.\nDo not eject the cartridge, do not turn off the drive,\nand do not "
                     "disconnect cables during finalizing.");
  EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=2"));
  Pane();
  EXPECT_EQ(PaneText(YQEMediaInfoView::kWrite), "Disabled (Finalize completed)");
  EXPECT_FALSE(Enabled(pane_->m_hWnd, YQEMediaInfoView::kFinalize));
}

// Write protection on, then off: every button disabled while the run goes, no message on success; the
// cartridge is ejected, and loaded again it shows the new setting.
TEST_F(MediaPaneOperations, WriteProtectOnAndOff) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "f0"}});
  ScannedManager();
  for (const char* shown : {"Disabled (CM setting)", "Enabled"}) {
    SCOPED_TRACE(shown);
    DialogDriver driver;
    driver.when("the write setting", [](HWND d) { return Caption(d) == "Write-protect setting"; },
                [](HWND d) { Click(d, 1120); });
    utillib_test::LogTail log;
    ClickPane(YQEMediaInfoView::kWriteProtect, driver);
    for (UINT id : {YQEMediaInfoView::kFormat, YQEMediaInfoView::kFinalize, YQEMediaInfoView::kRollback,
                    YQEMediaInfoView::kWriteProtect})
      EXPECT_FALSE(Enabled(pane_->m_hWnd, int(id))) << id << " while the change runs";
    EXPECT_TRUE(PumpUntil([&] { return log.contains("endProcessing driveLetter=E op=6"); }, std::chrono::minutes(1)))
        << log.text();
    EXPECT_FALSE(g_cmWriteRunning);
    EXPECT_TRUE(log.contains("OnNotifyOperationEnd[wParam=69 lParam=0]"));
    EXPECT_TRUE(ThreadDialogs().size() <= 1) << "no message";
    Drive();
    EXPECT_EQ(m_manager->getDriveStatus(u'E', nullptr), 1u) << "ejected";
    // The setting takes effect at the next load.
    Halt();
    Boot();
    std::string error;
    machineKernel_->LoadCartridge("unit0", "f0", &error);
    EXPECT_TRUE(PumpUntil([&] { return Pane(), PaneText(YQEMediaInfoView::kWrite) == shown; }, std::chrono::seconds(30)))
        << PaneText(YQEMediaInfoView::kWrite);
  }
}

// A write error of the unit during the format: the kind-1 error text, the operation unmarked.
TEST_F(MediaPaneOperations, WriteErrorDuringTheFormat) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kWriteError;
  fault.count = 0xFFFFFFFF;  // every write
  fault.times = -1;
  Unit().AddFault(fault);
  DialogDriver driver;
  driver.when("the approval", IsApproval, [](HWND d) { Click(d, FormatApproval::kYes); });
  std::string shown;
  driver.when("the error", [](HWND d) { return Control(d, 1037) && Text8(d, 1118).find("(Error Code : 0x") != std::string::npos; },
              [&](HWND d) {
                shown = Text8(d, 1118);
                Click(d, kClose);
              },
              std::chrono::minutes(2));
  utillib_test::LogTail log;
  ClickPane(YQEMediaInfoView::kFormat, driver);
  Unit().ClearFaults();
  unsigned code = 0;
  ASSERT_EQ(std::sscanf(shown.substr(shown.find("0x")).c_str(), "0x%08X", &code), 1) << shown;
  EXPECT_NE(code, 0u);
  EXPECT_EQ(shown, ErrorText(Util::KindFormat, code));
  EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=1"));
}

// The duplication's form: no approval, no result message on success, its progress titled by the
// duplication.
TEST_F(MediaPaneOperations, NonInteractiveFormat) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  DialogDriver driver;
  std::string title, message;
  ExpectProgress(driver, &title, &message);
  utillib_test::LogTail log;
  YQEMediaInfoView& pane = Pane();
  EXPECT_TRUE(pane.format(&pane, false, false, 0)) << log.text();
  EXPECT_EQ(title, "Duplicate Volume");
  EXPECT_EQ(Medium().fileCount.value_or(99), 0u);
}

// The media check (its button stays hidden; the test clicks it all the same): "No" ends it; a drive
// without a cartridge gives 608; the written cartridge's files carry no parity, so its check fails
// with the kind-9 text; once formatted with parity its empty volume is judged normal.
TEST_F(MediaPaneOperations, CheckMedia) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}, {"unit1", kVmtK12U, "7654321", ""}});
  ScannedManager();
  const auto check = [&](WCHAR letter, DialogDriver& driver) {
    YQEMediaInfoView& pane = Pane();
    pane.m_driveInfo = Drive(letter);
    Click(pane.m_hWnd, YQEMediaInfoView::kCheckMedia);
    EXPECT_TRUE(PumpUntil([&] { return driver.done(); }, std::chrono::minutes(2)));
    Pump(std::chrono::milliseconds(100));
    EXPECT_TRUE(ThreadDialogs().size() <= 1) << "every dialog closed";
  };
  const DialogDriver::Match question = IsMessage("Are you sure you want to check the media?");
  {
    SCOPED_TRACE("No");
    DialogDriver driver;
    driver.when("the question", question, [](HWND d) {
      EXPECT_EQ(Caption(d), "Check Media");
      Click(d, kNo);
    });
    check(u'E', driver);
  }
  {
    SCOPED_TRACE("no cartridge");
    DialogDriver driver;
    driver.when("the question", question, [](HWND d) { Click(d, kYes); });
    driver.when("608", IsMessage("No cartridge is injected."), [](HWND d) { Click(d, kClose); });
    check(u'F', driver);
  }
  {
    SCOPED_TRACE("files without parity");
    DialogDriver driver;
    driver.when("the question", question, [](HWND d) { Click(d, kYes); });
    // (The failing check may end before the driver looks: the dialog's end line shows it was up.)
    std::string shown;
    driver.when("the error", IsMessage("Unable"), [&](HWND d) {
      shown = Text8(d, 1118);
      Click(d, kClose);
    });
    utillib_test::LogTail log;
    check(u'E', driver);
    EXPECT_EQ(shown, ErrorText(Util::KindMediaCheck, 0x07000009));
    EXPECT_TRUE(log.contains("OnOperationEnd[wParam=117440521 lParam=0]")) << log.text();
  }
  {
    SCOPED_TRACE("an empty volume with parity");
    DialogDriver formatDriver;
    formatDriver.when("the format's progress", IsProgress, [](HWND) {});
    YQEMediaInfoView& pane = Pane();
    ASSERT_TRUE(pane.format(&pane, false, false, 0));
    DialogDriver driver;
    driver.when("the question", [](HWND d) { return Control(d, 1037) && Text8(d, 1118).find("check the media") != std::string::npos; },
                [](HWND d) { Click(d, kYes); });
    driver.when("the verdict", [](HWND d) { return Control(d, YQEMediaCheckResultDlg::kJudgement) != nullptr; },
                [](HWND d) {
                  EXPECT_EQ(Text8(d, YQEMediaCheckResultDlg::kJudgement), "OK");
                  EXPECT_EQ(Text8(d, YQEMediaCheckResultDlg::kMessage), "This volume is normal.");
                  EXPECT_FALSE(Visible(d, IDOK));
                  Click(d, IDCANCEL);
                }, std::chrono::minutes(1));
    check(u'E', driver);
  }
}

TEST(FormatClearMinute, ByDiscs) {
  const std::pair<uint32_t, int> table[] = {{0, 0}, {1, 1}, {12, 10}, {13, 11}};
  for (const auto& [discs, minutes] : table) EXPECT_EQ(YQEMediaFormat::getFormatClearMinute(discs), minutes) << discs;
}

}  // namespace
}  // namespace utility_test
