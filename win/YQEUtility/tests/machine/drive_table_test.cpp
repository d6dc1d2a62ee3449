// The drive table from the all-drives scan of a machine with drive units of every kind: the product's
// drives enter it with their connection lines, a unit of another product does not, a Fibre Channel unit
// behind a port with too short a transfer gets the Utility's sticky alarm, and the mount statuses the
// file-system driver reports become the Utility's own alarms.
#include "DriveCtrlThread.h"
#include "structures/ymfs_struc.h"
#include "support/ymfs_data.h"
#include "utility_machine.h"
#include "win32/file.h"

namespace utility_test {
namespace {

class DriveTable : public UtilityMachine {};

TEST_F(DriveTable, AllDrivesScanListsTheProductsDrives) {
  MakeFilesCartridge("h0");
  BootUnits({{"unit0", kVmtK11U, "1234567", ""},
             {"unit1", kVmtK12U, "00012345", ""},
             {"unit2", kVmtK310F, "7654321", "f0", 1024 * 1024},
             {"unit3", kVltK410F, "ABC4711", "g0"},
             {"unit4", kYqeT2, "5550001", "h0"}});
  utillib_test::LogTail log;
  DriveManager& manager = ScannedManager();
  EXPECT_EQ(m_listener.count(), 1u) << "one table for the whole scan";

  const DriveInfoMap table = m_listener.last();
  std::vector<WCHAR> letters;
  for (const auto& [letter, info] : table) letters.push_back(letter);
  EXPECT_EQ(letters, (std::vector<WCHAR>{u'E', u'F', u'G', u'H'})) << "I: is no drive of the product";
  EXPECT_EQ(table.at(u'E').getModelName(), "VMT-K11U");
  EXPECT_EQ(table.at(u'H').getModelName(), "VLT-K410F");
  EXPECT_EQ(manager.getDriveStatus(u'E', nullptr), 1u) << "no cartridge";
  bool empty = false;
  EXPECT_EQ(manager.getDriveStatus(u'G', &empty), 2u);
  EXPECT_TRUE(empty) << "a volume of its root folder only";
  EXPECT_EQ(manager.getDriveStatus(u'H', &empty), 2u);
  EXPECT_FALSE(empty) << "two files";
  EXPECT_EQ(manager.getDriveStatus(u'I', nullptr), 0u);
  // Every drive of the table has its operator, with the serial number it reported; the other unit's
  // operator stays until its letter goes.
  for (const WCHAR letter : letters) {
    ASSERT_TRUE(manager.m_driveOperators.find(letter));
    EXPECT_EQ(manager.m_driveOperators.find(letter)->getSerialNumber(), table.at(letter).getSerialNumber());
  }
  EXPECT_TRUE(manager.m_driveOperators.find(u'I'));

  const std::string text = log.text();
  // Connection lines: the serial number's leading digits with seven places, none for a serial without.
  EXPECT_NE(text.find("] E: Connecting the drive finished. Model name: VMT-K11U Serial No.: 1234567 Firmware version: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("] F: Connecting the drive finished. Model name: VMT-K12U Serial No.: 0012345 "), std::string::npos);
  EXPECT_NE(text.find("] H: Connecting the drive finished. Model name: VLT-K410F Serial No.: 0000000 "), std::string::npos);
  EXPECT_EQ(text.find("] I: Connecting"), std::string::npos);
  EXPECT_NE(text.find("isYQEDrive modelName CheckError [modelName=YQE-T2]"), std::string::npos);
  // The Fibre Channel unit behind a 1 MiB port: the sticky alarm, logged once as an operation error.
  ASSERT_TRUE(table.at(u'G').stickyAlarm);
  EXPECT_EQ(formatAlarmCode(*table.at(u'G').stickyAlarm), u"91-558");
  EXPECT_FALSE(table.at(u'H').stickyAlarm) << "the library unit's port takes the transfer";
  EXPECT_NE(text.find("[3] "), std::string::npos);
  EXPECT_NE(text.find("] G: Alarm 91-558:"), std::string::npos);
  EXPECT_EQ(text.find("] H: Alarm"), std::string::npos);

  // A second scan: the sticky alarm stays, nothing is logged again, the table is given once more.
  utillib_test::LogTail again;
  manager.postAllUpdate(false);
  ASSERT_TRUE(m_listener.waitFor(2));
  EXPECT_TRUE(m_listener.last().at(u'G').stickyAlarm);
  EXPECT_EQ(again.text().find(" Alarm "), std::string::npos) << again.text();
  EXPECT_EQ(again.text().find("Connecting"), std::string::npos);
}

// Mount statuses of the volume as the driver reports them (set on the mounted volume's record) and the
// alarm each gives a drive without an alarm of its own.
TEST_F(DriveTable, MountStatusesBecomeTheUtilitysAlarms) {
  Boot();
  DriveManager& manager = ScannedManager();
  ASSERT_EQ(manager.getDriveStatus(u'E', nullptr), 2u);
  ASSERT_EQ(YmfsData.VcbQueueCount, 1u);
  PVCB vcb = CONTAINING_RECORD(YmfsData.VcbQueue.Flink, VCB, VcbLinks);
  const struct Case {
    ULONG mountStatus;
    const char* alarm;
  } cases[] = {{0x80000003, "22-001"}, {0x80000600, "91-556"}, {0x80000004, "91-559"}, {0, "00-000"}};
  size_t tables = m_listener.count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alarm);
    vcb->MountInfo.MountStatus = c.mountStatus;
    utillib_test::LogTail log;
    manager.postDriveUpdate(u'E', 0);
    ASSERT_TRUE(m_listener.waitFor(++tables));
    const DriveInfo info = m_listener.last().at(u'E');
    ASSERT_TRUE(info.information.alarmCode);
    EXPECT_EQ(formatAlarmCode(*info.information.alarmCode), jov::Format(u"%hs", c.alarm));
    // Each change is one line of the operation log; the alarm that went away ends with the colon.
    EXPECT_NE(log.text().find(std::string("] E: Alarm ") + c.alarm + ":"), std::string::npos) << log.text();
  }
}

TEST(DriveAlarms, MountStatusAlarmOnlyWithoutAlarmOfTheDrive) {
  const struct Case {
    int category;  // -1: no alarm part
    uint16_t code;
    bool mounted;
    uint32_t mountStatus;
    const char16_t* expected;  // null: no alarm part
  } cases[] = {
      {0, 0, true, 0x80000600, u"91-556"},  {0x54, 0x006, true, 0x80000600, u"54-006"},
      {0, 0, true, 0x80000001, u"00-000"},  {0, 0, false, 0, u"00-000"},
      {-1, 0, true, 0x80000003, nullptr},   {0, 0, true, 0x80000003, u"22-001"},
      {0x22, 0x001, true, 0x80000004, u"22-001"},
  };
  for (const Case& c : cases) {
    DriveInformation info;
    if (c.category >= 0) info.alarmCode = DriveAlarm{uint8_t(c.category), c.code, 0};
    if (c.mounted) {
      info.mediaStatus = YqeUtilityLib::YQEUtility::MediaStatus{};
      info.mediaStatus->MountStatus = c.mountStatus;
    }
    CDriveCtrlThread::applyMountStatusAlarms(info);
    ASSERT_EQ(info.alarmCode.has_value(), c.expected != nullptr);
    if (c.expected) EXPECT_EQ(formatAlarmCode(*info.alarmCode), c.expected) << std::hex << c.mountStatus;
  }
}

}  // namespace
}  // namespace utility_test
