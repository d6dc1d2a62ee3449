// The drive-model tests and the cartridge names: the naming rule with its rounding, and the tables of
// the known cartridges.
#include <gtest/gtest.h>

#include "DriveModels.h"
#include "MediaNames.h"
#include "Util.h"

namespace YqeUtilityLib {
namespace {

TEST(DriveModels, WholeNamesOnlyCaseSensitive) {
  struct Case {
    const char* id;
    bool supported, fibre, k12, generation3;
  };
  const Case cases[] = {
      {"VMT-K11U", true, false, false, false},   {"VMT-K12U", true, false, true, false},
      {"VMT-K12F", true, true, true, false},     {"VMT-K210U", true, false, false, false},
      {"VMT-K310U", true, false, false, true},   {"VMT-K210F", true, true, false, false},
      {"VMT-K310F", true, true, false, true},    {"VLT-K410F", true, true, false, true},
      {"VMT-K12", false, false, false, false},   {"VMT-K12UX", false, false, false, false},
      {"vmt-k12u", false, false, false, false},  {"VMT-K410U", false, false, false, false},
      {"VMT-K310UX", false, false, false, false}, {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(isSupportedDriveModel(c.id), c.supported);
    EXPECT_EQ(isFibreChannelModel(c.id), c.fibre);
    EXPECT_EQ(isK12SeriesModel(c.id), c.k12);
    EXPECT_EQ(isGeneration3Model(c.id), c.generation3);
  }
}

TEST(DriveModels, FirmwareRevisionsReadAsNumbers) {
  const struct {
    const char* revision;
    std::optional<uint32_t> number;
  } cases[] = {
      {"1652", 1652}, {" 795", 795}, {"1.06", 106}, {"0200", 200}, {"A1B2", 12}, {"12 3", 123},
      {"    ", std::nullopt}, {"", std::nullopt}, {"v.x", std::nullopt}, {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(firmwareRevisionNumber(c.revision), c.number);
  }
}

std::pair<std::string, std::string> names(uint8_t generation, uint8_t type, uint64_t capacity) {
  char text[kCartridgeNameSize + kCartridgeProductSize];
  std::fill(std::begin(text), std::end(text), 'x');
  makeCartridgeName(text, generation, type, capacity);
  return {text, text + kCartridgeNameSize};
}

TEST(CartridgeNames, CapacityRoundsHalfUpToTwoSignificantDigits) {
  struct Case {
    uint8_t generation, type;
    uint64_t capacity;
    const char* name;
    const char* product;
  };
  const Case cases[] = {
      {3, 0x80, 5549000000000, "KWC3-WO-5500", "Velarion 3 Write-Once 5500GB"},
      {3, 0x80, 5550000000000, "KWC3-WO-5600", "Velarion 3 Write-Once 5600GB"},
      {1, 0x00, 1536000000000, "KWC1-RE-1500", "Velarion 1 Rewritable 1500GB"},
      {1, 0x01, 99500000000, "KWC1-CL-99", "Velarion 1 Cleaning 99GB"},
      {2, 0x42, 999999999, "KWC2-?\?-0", "Velarion 2 Unknown-Type 0GB"},
      {255, 0x42, UINT64_MAX, "KWC255-?\?-18000000000", "Velarion 255 Unknown-Type 18000000000GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(c.generation, c.type, c.capacity), std::make_pair(std::string(c.name), std::string(c.product)));
  }
}

TEST(CartridgeNames, TablesOfTheKnownCartridges) {
  EXPECT_EQ(tableCartridgeName(1, 12, 0xE3), std::make_pair(std::string("KWC1-WO-600"), std::string("Velarion 1 Write-Once 600GB")));
  EXPECT_EQ(tableCartridgeName(1, 12, 0xE6).first, "KWC1-RE-1200");
  EXPECT_EQ(tableCartridgeName(1, 11, 0xF1).first, "KWC2-WO-3300");
  EXPECT_EQ(tableCartridgeName(1, 11, 0xF2).first, "KWC3-WO-5500");
  EXPECT_EQ(tableCartridgeName(1, 12, 0xE5), std::make_pair(std::string("UnknownMedia"), std::string("Unknown Media")));
  EXPECT_EQ(tableCartridgeName(1, 11, 0xE3).first, "UnknownMedia");
  EXPECT_EQ(tableMediumModel("ZARV    ", 1, 11, 0xF2), "KWC5500R");
  EXPECT_EQ(tableMediumModel("QORVEN  ", 1, 11, 0xF2), "LWC5500R");
  EXPECT_EQ(tableMediumModel("ZARV", 1, 11, 0xF2), std::nullopt);  // the recorded 8 bytes, not trimmed
  EXPECT_EQ(tableMediumModel("ZARV    ", 1, 12, 0xE5), std::nullopt);
}

TEST(CartridgeNames, TrimCharRemovesTheCharacterAtBothEnds) {
  EXPECT_EQ(trimChar("  ZARV  "), "ZARV");
  EXPECT_EQ(trimChar("--a-b--", '-'), "a-b");
  EXPECT_EQ(trimChar("----", '-'), "");
  EXPECT_EQ(trimChar(""), "");
}

// The record's alarm for the mount states that carry a code of their own, only while the drive reports
// none; a drive's own alarm and an alarm that could not be read stay as they were.
TEST(DerivedAlarm, FromTheMountStateOfADriveWithoutAlarm) {
  using Alarm = YQEUtility::DriveAlarmCode;
  struct Case {
    const char* name;
    std::optional<Alarm> drive;
    uint32_t mountStatus;
    std::optional<Alarm> shown;
  };
  const Case cases[] = {
      {"disc change guard", Alarm{}, 0x80000003, Alarm{0x22, 0x001, 0}},
      {"stream without place", Alarm{}, 0x80000600, Alarm{0x91, 0x556, 0}},
      {"no file-system cache", Alarm{}, 0x80000004, Alarm{0x91, 0x559, 0}},
      {"mounted", Alarm{}, 0, Alarm{}},
      {"another state", Alarm{}, 0x80000001, Alarm{}},
      {"the drive's own alarm", Alarm{0x21, 0x05A, 1}, 0x80000600, Alarm{0x21, 0x05A, 1}},
      {"the drive's level alone", Alarm{0, 0, 3}, 0x80000003, Alarm{0x22, 0x001, 0}},
      {"alarm not read", std::nullopt, 0x80000003, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Alarm> alarm = c.drive;
    deriveAlarmCode(alarm, c.mountStatus);
    ASSERT_EQ(alarm.has_value(), c.shown.has_value());
    if (!alarm) continue;
    EXPECT_EQ(alarm->category, c.shown->category);
    EXPECT_EQ(alarm->code, c.shown->code);
    EXPECT_EQ(alarm->errorLevel, c.shown->errorLevel);
  }
}

}  // namespace
}  // namespace YqeUtilityLib
