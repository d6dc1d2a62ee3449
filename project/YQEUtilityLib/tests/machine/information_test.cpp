// The drive and media information of emulated units holding cartridges of several kinds: the names
// from the cartridge memory or the tables, the drive's identity, and a request that reads nothing.
#include "drive_fixture.h"
#include "emu/cartridge.h"
#include "emu/models.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

class Information : public DriveMachine {
 protected:
  Information() { bootInSetUp_ = false; }

  // unit0 as driveType (reporting `product`) holding a blank cartridge of `medium`.
  void BootWith(uint32_t driveType, const std::string& product, uint8_t medium, const std::string& manufacturer) {
    const std::string name = "c" + std::to_string(medium) + manufacturer.substr(0, 1);
    const auto path = jov::emu::CartridgePath(name);
    if (!std::filesystem::exists(path))
      jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(medium), "SN-" + name, manufacturer);
    BootUnit(driveType, product, name);
  }

  static YQEUtility::InformationRequest All() { return {true, true, true, true, true}; }
};

TEST_F(Information, NamesComeFromTheCartridgeMemoryOrTheTables) {
  struct Case {
    uint32_t driveType;
    std::string product;  // identity override
    uint8_t medium;
    std::string manufacturer;
    std::string modelName, mediumManufacturer, mediumModel, cartridgeName, productText;
  };
  const Case cases[] = {
      {7, "", 0xE3, "ZARV    ", "VMT-K12U", "ZARV", "KWC600R", "KWC1-WO-600", "Velarion 1 Write-Once 600GB"},
      {6, "", 0xE5, "ZARV    ", "VMT-K11U", "ZARV", "UNKNOWN MEDIA", "UnknownMedia", "Unknown Media"},
      {11, "", 0xF2, "ZARV    ", "VMT-K310U", "ZARV", "KWC5500R", "KWC3-WO-5500", "Velarion 3 Write-Once 5500GB"},
      {11, "", 0xF2, "QORVEN  ", "VMT-K310U", "QORVEN", "KWC5500R", "KWC3-WO-5500", "Velarion 3 Write-Once 5500GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.driveType) + " " + c.product + " " + std::to_string(c.medium) + c.manufacturer);
    Halt();
    BootWith(c.driveType, c.product, c.medium, c.manufacturer);
    LogTail log;
    YQEUtility utility(u"E:", nullptr);
    YQEUtility::DriveInformation info;
    ASSERT_EQ(utility.getInformation(All(), info, std::nullopt), 0u);
    EXPECT_EQ(info.modelName, c.modelName) << log.text();
    EXPECT_EQ(info.mediumManufacturer, c.mediumManufacturer);
    EXPECT_EQ(info.mediumModel, c.mediumModel);
    EXPECT_EQ(info.cartridgeName, c.cartridgeName);
    EXPECT_EQ(info.cartridgeProductName, c.productText);
    ASSERT_TRUE(info.mediaStatus);
    EXPECT_EQ(info.mediaStatus->MediumType, c.medium);
    EXPECT_TRUE(info.alarmCode);
    EXPECT_TRUE(info.hoursMeter);
  }
}

TEST_F(Information, NothingAskedSendsNothing) {
  BootUnit(kVmtK12U);
  Drive().ClearJournal();
  YQEUtility utility(u"E:", nullptr);
  YQEUtility::DriveInformation info;
  info.modelName = "stale";
  ASSERT_EQ(utility.getInformation({}, info, std::string("VMT-K12U")), 0u);
  EXPECT_FALSE(info.modelName);
  EXPECT_TRUE(Drive().journal().entries().empty());
}

TEST_F(Information, AFormattedVolumeShowsItsDetails) {
  BootUnit(kVmtK12U);
  YQEUtility utility(u"E:", nullptr);
  YQEUtility::DriveInformation info;
  YQEUtility::InformationRequest details;
  details.mediaDetails = true;
  ASSERT_EQ(utility.getInformation(details, info, std::nullopt), 0u);
  EXPECT_EQ(info.modelName, "VMT-K12U") << "the identity is read for the model decisions";
  EXPECT_TRUE(info.totalCapacity);
  EXPECT_EQ(info.fileCount, 0u);
  EXPECT_TRUE(info.writeResource);
  EXPECT_TRUE(info.tagSerialNumber);
  EXPECT_EQ(info.mediumModel, "KWC3300R");
  EXPECT_EQ(info.cartridgeName, "KWC2-WO-3300");
  EXPECT_FALSE(info.mediaStatus);
  EXPECT_FALSE(info.hoursMeter);

  Halt();
  YQEUtility missing(u"Q:", nullptr);
  ASSERT_EQ(missing.getInformation(details, info, std::nullopt), 0u);
  EXPECT_FALSE(info.modelName);
  EXPECT_FALSE(info.cartridgeName);
}

// An alarm the drive holds (set through drive control) is reported as it stands, and none once cleared;
// a volume that mounted derives no alarm of its own.
TEST_F(Information, TheDrivesAlarmIsReportedUntilCleared) {
  BootUnit(kVmtK12U);
  YqeUtilityLib::DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.open(), 0u);
  YQEUtility utility(u"E:", nullptr);
  YQEUtility::InformationRequest alarm;
  alarm.alarm = true;
  YQEUtility::DriveInformation info;
  ASSERT_EQ(drive.driveControl("ZV000042", 1, 0x5A), 0u);
  ASSERT_EQ(utility.getInformation(alarm, info, std::nullopt), 0u);
  ASSERT_TRUE(info.alarmCode);
  EXPECT_EQ(info.alarmCode->category, 0x21u);
  EXPECT_EQ(info.alarmCode->code, 0x05Au);
  EXPECT_EQ(info.alarmCode->errorLevel, 1u);

  ASSERT_EQ(drive.driveControl("ZV000042", 2, 0), 0u);
  ASSERT_EQ(utility.getInformation(alarm, info, std::nullopt), 0u);
  ASSERT_TRUE(info.alarmCode);
  EXPECT_EQ(info.alarmCode->category, 0u);
  EXPECT_EQ(info.alarmCode->code, 0u);
}

}  // namespace
}  // namespace utillib_test
