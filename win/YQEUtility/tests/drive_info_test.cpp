// A drive's record: the medium groups by the mounted medium's type, the comparison of two drives, and the
// alarm lines of the operation log as alarms come, stay and go.
#include <gtest/gtest.h>

#include "DriveInfo.h"
#include "test_log.h"

namespace {

TEST(DriveInfoRecord, MediumGroupsByType) {
  const struct Case {
    int mediumType;  // -1: no mount information
    unsigned typeGroup, capacityGroup;
  } cases[] = {{-1, 0, 0},     {0x53, 2, 1}, {0xD2, 1, 4}, {0xE1, 1, 1}, {0xE2, 2, 1}, {0xE3, 1, 2}, {0xE4, 2, 2},
               {0xE5, 3, 3}, {0xE6, 2, 3}, {0xE7, 1, 4}, {0xF1, 3, 3}, {0xF2, 4, 3}, {0xF3, 0, 0}, {0x00, 0, 0}};
  for (const Case& c : cases) {
    DriveInfo info;
    if (c.mediumType >= 0) {
      info.information.mediaStatus = YqeUtilityLib::YQEUtility::MediaStatus{};
      info.information.mediaStatus->MediumType = static_cast<uint8_t>(c.mediumType);
    }
    EXPECT_EQ(info.getMediaTypeGroup(), c.typeGroup) << std::hex << c.mediumType;
    EXPECT_EQ(info.getMediaCapacityGroup(), c.capacityGroup) << std::hex << c.mediumType;
  }
}

TEST(DriveInfoRecord, SameDriveNeedsModelAndSerialOfBoth) {
  DriveInfo stored;
  stored.information.modelName = "VMT-K12U";
  stored.information.serialNumber = "1234567";
  DriveInformation other = stored.information;
  EXPECT_TRUE(stored.isSameDrive(other));
  other.serialNumber = "1234568";
  EXPECT_FALSE(stored.isSameDrive(other));
  other.serialNumber.reset();
  EXPECT_FALSE(stored.isSameDrive(other));
  stored.information.serialNumber.reset();
  EXPECT_FALSE(stored.isSameDrive(other)) << "absent on both sides is no match";
  EXPECT_EQ(stored.getSerialNumber(), "");
  EXPECT_EQ(stored.getModelName(), "VMT-K12U");
}

// Each step: the alarm given (category, code; category -1: none), force, and the line it writes.
TEST(DriveInfoRecord, AlarmLinesFollowTheChanges) {
  const struct Step {
    int category;
    uint16_t code;
    bool force;
    std::string line;  // "" when none
    std::string explanation = "";  // the English text after the code
  } steps[] = {
      {0x00, 0x000, false, ""},  // first seen without alarm: nothing to tell
      // an alarm came: an operation-error line
      {0x91, 0x558, false, "[3] ", "The maximum data transfer size of Fibre Channel host bus adapter"},
      {0x91, 0x558, false, ""},  // unchanged
      {-1, 0, false, ""},        // no alarm part: nothing, the last one stays
      // a drive seen anew logs its alarm again
      {0x91, 0x558, true, "[3] ", "The maximum data transfer size"},
      {0x54, 0x006, false, "[3] ", "Unsupported format of the cartridge memory."},  // another alarm
      {0x91, 0x555, false, "[3] "},                                                 // one without a text
      {0x00, 0x000, false, "[1] "},                                                 // gone: an information line
      {0x00, 0x000, true, ""},                                                      // forced, but nothing to tell
  };
  DriveInfo info;
  info.driveLetter = u'E';
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << step.category << "-" << step.code);
    utillib_test::LogTail log;
    std::optional<DriveAlarm> alarm;
    if (step.category >= 0) alarm = DriveAlarm{static_cast<uint8_t>(step.category), step.code, 0};
    const std::optional<DriveAlarm> before = info.lastLoggedAlarm;
    info.logAlarmChange(alarm, step.force);
    const std::string text = log.text();
    if (step.line.empty()) {
      EXPECT_EQ(text.find(" Alarm "), std::string::npos) << text;
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "%02X-%03X", step.category, step.code);
      // The operation log's line: the level letter, the time, the message alone.
      EXPECT_NE(text.find(step.line), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("] E: Alarm ") + code + ":" + step.explanation), std::string::npos) << text;
    }
    if (alarm) {
      ASSERT_TRUE(info.lastLoggedAlarm);
      EXPECT_EQ(info.lastLoggedAlarm->code, alarm->code);
    } else {
      EXPECT_EQ(info.lastLoggedAlarm.has_value(), before.has_value());
    }
  }
}

TEST(DriveInfoRecord, NamesAndCodes) {
  EXPECT_EQ(formatDriveName(u'E'), u"E:");
  EXPECT_EQ(formatAlarmCode(DriveAlarm{0x91, 0x558, 0}), u"91-558");
  EXPECT_EQ(formatAlarmCode(DriveAlarm{0x02, 0x001, 0}), u"02-001");
}

}  // namespace
