// The drive-access queries on the machine: mount information, disc usage, serials, write policy, the
// unit's identity, TEST UNIT READY with and without a cartridge, and the unit's alarm.
#include <cstring>

#include "JOVUtil.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"
#include "storage/control_codes.h"

namespace {

using divar_testing::DriveRoadFixture;

using DriveQueriesTest = DriveRoadFixture;

TEST_F(DriveQueriesTest, MountInformationDiscUsageAndSerials) {
  HANDLE volume = OpenVolume();
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);

  LibDriveIf::RWKFS_MOUNT_INFORMATION mount{};
  ASSERT_TRUE(drive_.getMountInformation(&volume, mount));
  EXPECT_EQ(mount.MountStatus, 0u);
  EXPECT_EQ(mount.WriteProtectReasonFlags, 0u);
  EXPECT_EQ(mount.AccessMode, 0u);
  EXPECT_EQ(mount.MediumType, 0xE1);

  LibDriveIf::RWKFS_DISC_USAGE_INFORMATION usage{};
  ASSERT_TRUE(drive_.getDiscUsageInformation(&volume, usage));
  EXPECT_EQ(usage.TotalNumberOfDiscs, 12);
  EXPECT_EQ(usage.CurrentDiscIndex, 0);
  EXPECT_GT(usage.TotalSize, 0u);
  EXPECT_LE(usage.TotalSize, uint64_t(kDiscSectors) * 2048);
  EXPECT_LE(usage.RemainingSize, usage.TotalSize);

  LibDriveIf::RWKFS_VOLUME_IDENTITY_INFORMATION identity{};
  ASSERT_TRUE(drive_.getVolumeIdentityInformation(&volume, identity));
  const std::string mediumSerial(reinterpret_cast<const char*>(identity.Bytes), 32);
  EXPECT_NE(mediumSerial.find_first_not_of(' '), std::string::npos) << mediumSerial;

  LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION policy{};
  ASSERT_TRUE(drive_.getWritePolicyInformation(&volume, policy));
  EXPECT_EQ(policy.Words[0] & 1, 1u) << "writes verified by default";

  LibDriveIf::RWKFS_FILE_COUNT count{};
  ASSERT_TRUE(drive_.getFileCount(&volume, count));
  EXPECT_EQ(count.NumberOfFiles, 0u);

  std::string product, serial;
  ASSERT_TRUE(drive_.queryInquiry(&volume, product));
  EXPECT_EQ(product, "VMT-K12U        ");
  ASSERT_TRUE(drive_.getSerialNumber(&volume, serial, false));
  EXPECT_NE(serial.find(kUnitSerial), std::string::npos) << serial;

  uint8_t length = 36;
  std::shared_ptr<std::vector<uint8_t>> reply;
  ASSERT_TRUE(drive_.execInquiry(&volume, {}, length, reply));
  ASSERT_EQ(reply->size(), 36u);
  EXPECT_EQ(length, 36);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data()) + 16, 8), "VMT-K12U");

  std::u16string label;
  EXPECT_TRUE(drive_.getVolumeLabel(u"E:", label));
  drive_.closeVolume(&volume);
  EXPECT_EQ(volume, INVALID_HANDLE_VALUE);
  drive_.closeVolume(&volume);  // nothing more to close
}

TEST_F(DriveQueriesTest, AlarmSetAtTheUnitIsReadBack) {
  HANDLE volume = OpenVolume();
  LibDriveIf::AlarmCode alarm{0xFF, 0xFFF};
  ASSERT_TRUE(drive_.getAlarmCode(&volume, alarm));
  EXPECT_EQ(alarm.alarmClass, 0);
  EXPECT_EQ(alarm.code, 0);
  ASSERT_TRUE(divar_testing::SetUnitAlarm(volume, 0x45));
  ASSERT_TRUE(drive_.getAlarmCode(&volume, alarm));
  EXPECT_EQ(alarm.alarmClass, 0x21);
  EXPECT_EQ(alarm.code, 0x045);
  drive_.closeVolume(&volume);
}

TEST_F(DriveQueriesTest, TestUnitReadyWithAndWithoutACartridge) {
  EXPECT_TRUE(JOVUtil::isMediaEjectable(QStringLiteral("E:/")));
  EXPECT_TRUE(JOVUtil::isMediaInjected(QStringLiteral("e:")));
  HANDLE volume = OpenVolume();
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  bool present = false;
  ASSERT_TRUE(drive_.checkMediaExist(&volume, present));
  EXPECT_TRUE(present);
  drive_.closeVolume(&volume);

  ASSERT_EQ(machineKernel_->EjectCartridge("unit0"), STATUS_SUCCESS);
  // A query-only open reaches the drive without a medium.
  volume = OpenVolume(true);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  std::string product;
  EXPECT_TRUE(drive_.queryInquiry(&volume, product));
  EXPECT_EQ(product, "VMT-K12U        ");
  // The SCSI command needs a handle with access, which an empty drive does not give: no medium either way.
  const size_t before = divar_testing::LogCount("TEST UNIT READY error");
  present = true;
  EXPECT_TRUE(drive_.checkMediaExist(&volume, present));
  EXPECT_FALSE(present);
  EXPECT_EQ(divar_testing::LogCount("TEST UNIT READY error"), before + 1);
  EXPECT_FALSE(JOVUtil::isMediaInjected(QStringLiteral("E:")));
  // Without a medium the label is not there, and nothing is logged for it.
  std::u16string label;
  EXPECT_FALSE(drive_.getVolumeLabel(u"E:", label));
  drive_.closeVolume(&volume);
}

}  // namespace
