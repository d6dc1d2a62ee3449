// The drive unit's own log: which models and firmware give it, its read-out appended to a file named
// after the drive, and the folder of such files kept to the newest eight.
#include <filesystem>
#include <fstream>

#include "DriveLog.h"
#include "drive_fixture.h"
#include "test_log.h"

namespace utillib_test {
namespace {

namespace fs = std::filesystem;
using YqeUtilityLib::YQEUtility;

TEST(DriveLogVersion, ByModelAndRevision) {
  struct Case {
    const char* product;
    const char* revision;
    bool allowFibreChannel;
    uint32_t result;
    bool ok;
  };
  const Case cases[] = {
      {"VMT-K11U", "1197", false, 0, false}, {"VMT-K11U", "1198", false, 0, true},
      {"VMT-K12U", "1407", false, 0, false}, {"VMT-K12U", "1408A", false, 0, true},
      {"VMT-K12U", "A140", false, 0, false}, {"VMT-K210U", "", false, 0, true},
      {"VMT-K310U", "0001", false, 0, true}, {"VMT-K12F", "1", true, 0, true},
      {"VMT-K12F", "1", false, 0x00220002, false}, {"VMT-K12UX", "9999", true, 0, false},
      {"YQE-T2", "9999", false, 0x00220002, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + c.revision);
    bool ok = !c.ok;
    EXPECT_EQ(YqeUtilityLib::isOKVersion(c.product, c.revision, ok, c.allowFibreChannel), c.result);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(DriveLogFileName, TheNameTestAndItsTimeKey) {
  std::u16string key;
  EXPECT_TRUE(YqeUtilityLib::isDriveLogFileName(u"VMT-K12U_ZV000042_20261215_193000.log", &key));
  EXPECT_EQ(key, u"20261215193000");
  EXPECT_TRUE(YqeUtilityLib::isDriveLogFileName(u"VLT-K410F_S1_20260101_000000extra.log"));
  for (const char16_t* name : {u"VMT-K12U_ZV000042_20261215_193000.LOG", u"vmt-K12U_Z_20261215_193000.log",
                               u"VMT-K12U_20261215_193000.log", u"VMT-K12U_Z_2026121X_193000.log",
                               u"VMT-K12U_Z_20261215-193000.log", u"VMT-K12U_Z_20261215_1930.log"}) {
    EXPECT_FALSE(YqeUtilityLib::isDriveLogFileName(name)) << std::string(name, name + std::char_traits<char16_t>::length(name));
  }
}

class DriveLog : public DriveMachine {
 protected:
  DriveLog() { bootInSetUp_ = false; }
  void BootK12U(const std::string& revision, const std::string& cartridge, const std::string& alarm = {}) {
    jov::emu::UnitConfig unit;
    unit.alarm = alarm;
    unit.name = "unit0";
    unit.driveType = kVmtK12U;
    unit.serial = "ZV000042";
    unit.revision = revision;
    unit.cartridge = cartridge;
    unit.slot = 0;
    jov::emu::WriteUnitConfig(unit);
    Boot();
    fs::create_directories(machine_.root() / "c" / "logs");
  }
};

// The drive's name for its log; the read-out refused by old firmware, and by a loaded cartridge
// without a serious alarm, before any file is made.
TEST_F(DriveLog, TheFileNameAndTheRefusals) {
  BootK12U("1408", "f0");
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  bool supported = false;
  ASSERT_EQ(utility.isDriveLogVersion(supported, true), 0u) << log.text();
  EXPECT_TRUE(supported);
  std::u16string path;
  ASSERT_EQ(utility.makeDriveLogFileName(u"C:\\logs\\", 0, path), 0u);
  std::u16string key;
  const std::u16string name = path.substr(path.find_last_of(u'\\') + 1);
  EXPECT_EQ(path.rfind(u"C:\\logs\\VMT-K12U_", 0), 0u);
  EXPECT_TRUE(YqeUtilityLib::isDriveLogFileName(name, &key));
  EXPECT_EQ(utility.outputDriveLog(path, false), 0x00220004u) << "a cartridge is loaded";
  EXPECT_TRUE(fs::is_empty(machine_.root() / "c" / "logs"));

  Halt();
  BootK12U("1407", "f0");
  YQEUtility old(u"E:", nullptr);
  supported = true;
  EXPECT_EQ(old.isDriveLogVersion(supported, true), 0u);
  EXPECT_FALSE(supported);
  EXPECT_EQ(old.outputDriveLog(path, false), 0x0B000201u);
  EXPECT_TRUE(fs::is_empty(machine_.root() / "c" / "logs"));
}

// With a cartridge loaded the log is read only from a unit in serious trouble (alarm level 5 and
// more); the read-out appends the unit's chunks to the file and restarts the unit.
TEST_F(DriveLog, TheReadOutWithACartridgeLoadedAndItsSecondRun) {
  const fs::path file = machine_.root() / "c" / "logs" / "drive.log";
  const std::u16string path = u"C:\\logs\\drive.log";
  BootK12U("1408", "f0", "91:559:4");
  LogTail refused;
  EXPECT_EQ(YQEUtility(u"E:", nullptr).outputDriveLog(path, false), 0x00220004u);
  EXPECT_TRUE(refused.contains("media is exist")) << refused.text();
  EXPECT_FALSE(fs::exists(file));

  Halt();
  BootK12U("1408", "f0", "91:559:5");
  Drive().ClearJournal();
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  ASSERT_EQ(utility.outputDriveLog(path, false), 0u) << log.text();
  EXPECT_TRUE(log.contains("media is exist, and alarmCode.ErrorLevel=5")) << log.text();
  ASSERT_TRUE(fs::exists(file));
  const auto first = fs::file_size(file);
  EXPECT_GT(first, 0u);
  // The unit's log is its journal up to the size request: the alarm read just before it is in it.
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" C3 "), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(text.back(), '\n');
  bool restarted = false;
  for (const auto& e : Commands(0xE6)) restarted = restarted || e.cdb[2] == 0;
  EXPECT_TRUE(restarted) << "drive control kind 0 after the read-out";

  ASSERT_EQ(utility.outputDriveLog(path, false), 0u);
  std::ifstream again(file, std::ios::binary);
  const std::string both((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_GT(both.size(), first);
  EXPECT_EQ(both.compare(0, text.size(), text), 0) << "the second read-out is appended";
}

TEST_F(DriveLog, TheAlarmIsCleared) {
  BootK12U("", "f0");
  YqeUtilityLib::DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.open(), 0u);
  ASSERT_EQ(drive.driveControl("ZV000042", 1, 0x5A), 0u);
  YQEUtility utility(u"E:", nullptr);
  YQEUtility::InformationRequest request;
  request.alarm = true;
  YQEUtility::DriveInformation info;
  ASSERT_EQ(utility.getInformation(request, info, std::nullopt), 0u);
  ASSERT_TRUE(info.alarmCode);
  EXPECT_EQ(info.alarmCode->code, 0x05Au);
  ASSERT_EQ(utility.doClearAlarm(), 0u);
  info = {};
  ASSERT_EQ(utility.getInformation(request, info, std::nullopt), 0u);
  ASSERT_TRUE(info.alarmCode);
  EXPECT_EQ(info.alarmCode->code, 0u);
}

TEST_F(DriveLog, TheFolderKeepsTheEightNewest) {
  BootK12U("", "");
  const fs::path folder = machine_.root() / "c" / "logs";
  for (int i = 1; i <= 9; ++i) std::ofstream(folder / ("VMT-K12U_S_2026120" + std::to_string(i) + "_120000.log"));
  // Same stamp as the newest: one key, the list keeps the first name it meets.
  std::ofstream(folder / "VMT-K11U_T_20261209_120000.log");
  fs::create_directories(folder / "VMT-K12U_S_20261201_000000.log");  // a directory named so
  std::ofstream(folder / "other.log");
  EXPECT_EQ(YQEUtility::driveLogDelete(u"C:\\logs\\"), 0u);
  EXPECT_FALSE(fs::exists(folder / "VMT-K12U_S_20261201_120000.log")) << "the oldest";
  for (int i = 2; i <= 9; ++i) EXPECT_TRUE(fs::exists(folder / ("VMT-K12U_S_2026120" + std::to_string(i) + "_120000.log")));
  EXPECT_TRUE(fs::is_directory(folder / "VMT-K12U_S_20261201_000000.log"));
  EXPECT_TRUE(fs::exists(folder / "other.log"));
}

}  // namespace
}  // namespace utillib_test
