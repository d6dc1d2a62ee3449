// The media pane's format on the machine: the approval, the run on the drive manager's thread, the
// progress dialog and the result message, played by the dialog driver on the offscreen platform.
#include <cstdio>
#include <fstream>

#include "FormatApproval.h"
#include "Util.h"
#include "YQEMediaFormat.h"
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

class MediaFormat : public UtilityMachine {
 protected:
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
  // The error text shown for a format result: the message of kind 1 and its error-code line.
  static std::string ErrorText(uint32_t code) {
    CString text;
    UINT icon = 0;
    Util::getErrorMessage(Util::KindFormat, code, text, icon);
    return jov::Utf16ToUtf8(text.str());
  }
};

// A written write-once cartridge: approval "Yes", progress, "Format completed."; the volume is empty
// afterwards and an independent UDF reader reads the exported disc.
TEST_F(MediaFormat, WriteOnceCartridgeFormatted) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  ASSERT_EQ(Medium().fileCount.value_or(0), 2u);
  YQEMediaFormat flow(m_manager.get());
  DialogDriver driver;
  driver.when("the approval", IsApproval, [](HWND d) {
    EXPECT_FALSE(Visible(d, FormatApproval::kRestore)) << "write-once: no capacity restore";
    Click(d, FormatApproval::kYes);
  });
  std::string title, message;
  ExpectProgress(driver, &title, &message);
  driver.when("the result", IsMessage("Format completed."), [](HWND d) { Click(d, kClose); }, std::chrono::minutes(2));
  utillib_test::LogTail log;
  EXPECT_TRUE(flow.format(nullptr, Drive(), true, false, 0)) << log.text();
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
TEST_F(MediaFormat, CapacityRestoreConfirmedOrDeclined) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("e2"), *jov::emu::FindMedium(0xE2), "SN-e2");
  BootUnits({{"unit0", kVmtK12U, "1234567", "e2"}});
  ScannedManager();
  const uint32_t filesBefore = Medium().fileCount.value_or(99);
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "Yes" : "No");
    YQEMediaFormat flow(m_manager.get());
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
    EXPECT_EQ(flow.format(nullptr, Drive(), true, false, 0), confirm) << log.text();
    EXPECT_NE(question.find("It takes about"), std::string::npos) << question;
    EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=1"));
    const DriveInformation medium = Medium();
    if (confirm) {
      EXPECT_EQ(title, "Format");
      EXPECT_NE(message.find("Elapsed time"), std::string::npos) << message;
      EXPECT_EQ(medium.fileCount.value_or(99), 0u);
      ASSERT_TRUE(medium.mediaStatus);
      EXPECT_EQ(medium.mediaStatus->volumeTypeNibble, 1) << "parity off";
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

// Another process holds the drive: the format ends with message 613 and its error-code line, and the
// cartridge is unchanged.
TEST_F(MediaFormat, DriveHeldByAnotherProcess) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  jov::win32::testing::Child holder;
  ASSERT_NO_FATAL_FAILURE(StartLockHolder(&holder, 'E'));
  YQEMediaFormat flow(m_manager.get());
  DialogDriver driver;
  driver.when("the approval", IsApproval, [](HWND d) { Click(d, FormatApproval::kYes); });
  std::string shown;
  driver.when("the error", IsMessage("Unable to perform formatting."), [&](HWND d) {
    shown = Text8(d, 1118);
    Click(d, kClose);
  });
  utillib_test::LogTail log;
  EXPECT_FALSE(flow.format(nullptr, Drive(), true, false, 0));
  EXPECT_EQ(shown, ErrorText(0x210007));
  EXPECT_NE(shown.find("(Error Code : 0x00210007)"), std::string::npos) << shown;
  EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=1"));
  EXPECT_EQ(Medium().fileCount.value_or(0), 2u);
}

// A write error of the unit during the format: the kind-1 error text, the operation unmarked.
TEST_F(MediaFormat, WriteErrorDuringTheFormat) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kWriteError;
  fault.count = 0xFFFFFFFF;  // every write
  fault.times = -1;
  Unit().AddFault(fault);
  YQEMediaFormat flow(m_manager.get());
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
  EXPECT_FALSE(flow.format(nullptr, Drive(), true, false, 0));
  Unit().ClearFaults();
  unsigned code = 0;
  ASSERT_EQ(std::sscanf(shown.substr(shown.find("0x")).c_str(), "0x%08X", &code), 1) << shown;
  EXPECT_NE(code, 0u);
  EXPECT_EQ(shown, ErrorText(code));
  EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=1"));
}

// The duplication's form: no approval, no result message on success, its progress titled by the
// duplication.
TEST_F(MediaFormat, NonInteractiveFormat) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  ScannedManager();
  YQEMediaFormat flow(m_manager.get());
  DialogDriver driver;
  std::string title, message;
  ExpectProgress(driver, &title, &message);
  utillib_test::LogTail log;
  EXPECT_TRUE(flow.format(nullptr, Drive(), false, false, 0)) << log.text();
  EXPECT_EQ(title, "Duplicate Volume");
  EXPECT_EQ(Medium().fileCount.value_or(99), 0u);
}

TEST(FormatClearMinute, ByDiscs) {
  const std::pair<uint32_t, int> table[] = {{0, 0}, {1, 1}, {12, 10}, {13, 11}};
  for (const auto& [discs, minutes] : table) EXPECT_EQ(YQEMediaFormat::getFormatClearMinute(discs), minutes) << discs;
}

}  // namespace
}  // namespace utility_test
