// The medium operations on cartridges of the machine: format, finalize, alarm clear and write-protect
// change, each checked on the medium and in the operation log line for line; and the same operations on
// a drive that another process holds, which they leave untouched.
#include "emu/cartridge.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "OperationFrame.h"
#include "operation_recorder.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

using YqeUtilityLib::YQEUtility;

class MediumOperations : public OperationMachine {
 protected:
  // The drive's medium as the library reads it now.
  static DriveInformation Medium(WCHAR letter = u'E') {
    YQEUtility::InformationRequest request;
    request.alarm = request.mediaStatus = request.mediaDetails = true;
    DriveInformation info;
    EXPECT_EQ(YQEUtility(formatDriveName(letter), nullptr).getInformation(request, info, std::nullopt), 0u);
    return info;
  }
  static uint8_t LockAttribute(const std::string& name) {
    jov::emu::Cartridge cartridge(jov::emu::CartridgePath(name));
    const jov::emu::Attribute* lock = cartridge.memory().Find(0x0D03);
    return lock != nullptr && !lock->value.empty() ? lock->value[0] : 0;
  }

};

// A plain format of a used write-once cartridge and of a rewritable one: the volume empty afterwards.
TEST_F(MediumOperations, PlainFormatOfWriteOnceAndRewritableCartridges) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("e2"), *jov::emu::FindMedium(0xE2), "SN-e2");
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}, {"unit1", kVmtK12U, "7654321", "e2"}});
  DriveManager& manager = ScannedManager();
  ASSERT_EQ(Medium().fileCount.value_or(0), 2u);
  size_t ends = 0;
  for (const WCHAR letter : {u'E', u'F'}) {
    const std::string name = std::string(1, char(letter)) + ":";
    SCOPED_TRACE(name);
    utillib_test::LogTail log;
    ASSERT_TRUE(manager.execFormat(letter, &recorder_, false, 0, Ready(), nullptr, false));
    EXPECT_EQ(recorder_.ends(++ends).back(), "format 0") << log.text();
    EXPECT_TRUE(recorder_.saw("progress format 100"));
    const DriveInformation medium = Medium(letter);
    EXPECT_TRUE(medium.mediaStatus) << "mounted afterwards";
    EXPECT_EQ(medium.fileCount.value_or(99), 0u) << "the volume is empty";
    // The closing line's blank before the empty capacity text is the line's end, which the log trims.
    EXPECT_EQ(Lines(log, 2), (std::vector<std::string>{"1 " + name + " Formatting the media started. " + UtilityText(),
                                                       "1 " + name + " Formatting the media finished.  " +
                                                           UtilityText()}));
  }
}

TEST_F(MediumOperations, CapacityRecoveryOfARewritableCartridge) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("e2"), *jov::emu::FindMedium(0xE2), "SN-e2");
  BootUnits({{"unit0", kVmtK12U, "1234567", "e2"}});
  DriveManager& manager = ScannedManager();
  ASSERT_TRUE(Medium().mediaStatus);
  // The window approves the wind-back: it writes the started line and marks it (as the media pane does).
  struct Approval : YQEUtility::FormatCallback {
    DriveManager* manager;
    bool notifyDiscNum(uint32_t) override {
      manager->setFormatStartLogged(u'E');
      DRULLogger::writeLog(0, DRULLogger::LogOperation, 0, nullptr, nullptr, 0, u"%ls Formatting the media started. %ls",
                           u"E:", processText());
      return true;
    }
  } approval;
  approval.manager = &manager;
  utillib_test::LogTail log;
  // A capacity recovery passes no start gate: its window takes part through the callback.
  ASSERT_TRUE(manager.execFormat(u'E', &recorder_, true, 0, nullptr, &approval, false));
  EXPECT_EQ(recorder_.ends(1), std::vector<std::string>{"format 0"}) << log.text();
  EXPECT_TRUE(log.contains("BACKTRACK_INFORMATION Status=2"));
  EXPECT_EQ(Medium().fileCount.value_or(99), 0u);
  EXPECT_EQ(Lines(log, 2),
            (std::vector<std::string>{"1 E: Formatting the media started. " + UtilityText(),
                                      "1 E: Formatting the media finished.  " + UtilityText() + " Capacity recovery"}));

  // Declined: no line at all.
  struct Decline : YQEUtility::FormatCallback {
    bool notifyDiscNum(uint32_t) override { return false; }
  } decline;
  utillib_test::LogTail declined;
  ASSERT_TRUE(manager.execFormat(u'E', &recorder_, true, 0, nullptr, &decline, false));
  EXPECT_EQ(recorder_.ends(2).back(), "format 0");
  EXPECT_TRUE(OperationLines(declined.text()).empty()) << declined.text();
}

TEST_F(MediumOperations, FinalizeClosesTheDisc) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}});
  DriveManager& manager = ScannedManager();
  utillib_test::LogTail log;
  ASSERT_TRUE(manager.execFinalize(u'E', &recorder_, Ready()));
  EXPECT_EQ(recorder_.ends(1), std::vector<std::string>{"finalize 0"}) << log.text();
  EXPECT_TRUE(recorder_.saw("progress finalize 100"));
  const DriveInformation medium = Medium();
  ASSERT_TRUE(medium.mediaStatus);
  EXPECT_TRUE(medium.mediaStatus->WriteProtectReasonFlags & 0x1000) << "finalized";
  EXPECT_EQ(Lines(log, 2),
            (std::vector<std::string>{"1 E: Finalizing the media started.  " + UtilityText(),
                                      "1 E: Finalizing the media finished.  " + UtilityText()}));

  // A second finalize is refused by the library: the failure line carries its code.
  utillib_test::LogTail again;
  ASSERT_TRUE(manager.execFinalize(u'E', &recorder_, Ready()));
  const std::string end = recorder_.ends(2).back();
  ASSERT_NE(end, "finalize 0");
  const std::vector<std::string> lines = Lines(again, 2);
  ASSERT_EQ(lines.size(), 2u) << again.text();
  EXPECT_EQ(lines[1].rfind("3 E: Finalizing the media failed.  " + UtilityText() + " Error: 0x", 0), 0u) << lines[1];
}

TEST_F(MediumOperations, AlarmClearResetsTheUnitsAlarm) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "f0", 0, "54:006:2"}});
  DriveManager& manager = ScannedManager();
  ASSERT_TRUE(Medium().alarmCode);
  ASSERT_EQ(formatAlarmCode(*Medium().alarmCode), u"54-006");
  utillib_test::LogTail log;
  ASSERT_TRUE(manager.execClearAlarm(u'E', &recorder_, Ready()));
  EXPECT_EQ(recorder_.ends(1), std::vector<std::string>{"clearalarm 0"}) << log.text();
  EXPECT_EQ(formatAlarmCode(Medium().alarmCode.value_or(DriveAlarm{0xFF, 0xFFF, 0})), u"00-000");
  EXPECT_TRUE(OperationLines(log.text()).empty()) << "the alarm clear writes no operation-log line";
  EXPECT_TRUE(log.contains("DriveManager::runClearAlarm call doClearAlarm[targetDrive=E] result=0x00000000 *****"));
}

TEST_F(MediumOperations, WriteProtectionOnAndOff) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "f0"}});
  DriveManager& manager = ScannedManager();
  utillib_test::LogTail log;
  for (const bool protect : {true, false}) {
    SCOPED_TRACE(protect ? "on" : "off");
    g_cmWriteRunning = true;
    ASSERT_TRUE(manager.execCMWrite(u'E', &recorder_, protect));
    EXPECT_EQ(recorder_.ends(protect ? 1 : 2).back(), "cmwrite 0 E") << log.text();
    EXPECT_TRUE(eventually([] { return !g_cmWriteRunning; }));
    // The setting takes effect at the next load: the change leaves the cartridge ejected.
    Halt();
    EXPECT_EQ(LockAttribute("f0"), protect ? 1 : 0);
    Boot();
    std::string error;
    machineKernel_->LoadCartridge("unit0", "f0", &error);
  }
  EXPECT_EQ(Lines(log, 2),
            (std::vector<std::string>{"1 E: Write-protect setting has been changed. " + UtilityText(),
                                      "1 E: Write-protect setting has been changed. " + UtilityText()}));
}

// Two formats at once on two drives, a plain one and a capacity recovery that the user declines: the
// plain one's closing line is written once, the declined one writes none.
TEST_F(MediumOperations, TwoFormatsAtOnce) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("e2"), *jov::emu::FindMedium(0xE2), "SN-e2");
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}, {"unit1", kVmtK12U, "7654321", "e2"}});
  DriveManager& manager = ScannedManager();
  struct Decline : YQEUtility::FormatCallback {
    bool notifyDiscNum(uint32_t) override { return false; }
  } decline;
  utillib_test::LogTail log;
  ASSERT_TRUE(manager.execFormat(u'E', &recorder_, false, 0, Ready(), nullptr, false));
  ASSERT_TRUE(manager.execFormat(u'F', &recorder_, true, 0, nullptr, &decline, false));
  EXPECT_EQ(recorder_.ends(2), (std::vector<std::string>{"format 0", "format 0"}));
  EXPECT_EQ(Lines(log, 2), (std::vector<std::string>{"1 E: Formatting the media started. " + UtilityText(),
                                                     "1 E: Formatting the media finished.  " + UtilityText()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(OperationLines(log.text()).size(), 2u) << "nothing more";
  EXPECT_EQ(Medium().fileCount.value_or(99), 0u);
}

// The Divar's side: another process holds "Global\JOVDriveLockMutex_E".
TEST_F(MediumOperations, ADriveHeldByAnotherProcessIsNotTouched) {
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0", 0, "54:006:2"}});
  DriveManager& manager = ScannedManager();
  jov::win32::testing::Child holder;
  ASSERT_NO_FATAL_FAILURE(StartLockHolder(&holder, 'E'));

  Drive().ClearJournal();
  const std::string name = "1 E: ";
  const std::string failed = " " + UtilityText() + " Error: 0x00210007:";
  const struct Case {
    const char* name;
    std::function<bool()> start;
    std::string end;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain format", [&] { return manager.execFormat(u'E', &recorder_, false, 0, Ready(), nullptr, false); },
       "format 210007",
       {"1 E: Formatting the media started. " + UtilityText(),
        "3 E: Formatting the media failed.  " + UtilityText() + "  Error: 0x00210007:"}},
      {"capacity recovery", [&] { return manager.execFormat(u'E', &recorder_, true, 0, nullptr, nullptr, false); },
       "format 210007", {}},
      {"finalize", [&] { return manager.execFinalize(u'E', &recorder_, Ready()); }, "finalize 210007",
       {"1 E: Finalizing the media started.  " + UtilityText(),
        "3 E: Finalizing the media failed.  " + UtilityText() + " Error: 0x00210007:"}},
      {"alarm clear", [&] { return manager.execClearAlarm(u'E', &recorder_, Ready()); }, "clearalarm 210007", {}},
      {"write protection",
       [&] {
         g_cmWriteRunning = true;  // as the media pane sets it
         return manager.execCMWrite(u'E', &recorder_, true);
       },
       "cmwrite 210007 E",
       {"3 E: Write-protect setting failed. " + UtilityText() + "  Error: 0x00210007:"}},
  };
  size_t ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utillib_test::LogTail log;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.start());
    EXPECT_EQ(recorder_.ends(++ends).back(), c.end);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500)) << "no pause";
    EXPECT_EQ(Lines(log, c.lines.size()), c.lines);
    EXPECT_TRUE(log.contains("JOVLock locked (E) by Divar"));
  }
  EXPECT_TRUE(eventually([] { return !g_cmWriteRunning; })) << "cleared on the way out";
  std::string commands;
  const jov::emu::Journal journal = Drive().journal();
  // The file system's own busy check of the mounted volume (GET EVENT STATUS NOTIFICATION) may come
  // at any time; it is not the runs'.
  for (const auto& e : journal.entries()) {
    if (e.opcode() != 0x4A) commands += " " + std::to_string(e.opcode());
  }
  EXPECT_TRUE(commands.empty()) << "nothing reached the drive:" << commands;
  EXPECT_EQ(Medium().fileCount.value_or(0), 2u);
  EXPECT_EQ(formatAlarmCode(*Medium().alarmCode), u"54-006");
}

}  // namespace
}  // namespace utility_test
