// A drive opened through the library on the machine: its identity, its mount information and a RUB of
// sectors, and nothing held once the drive-control object is gone.
#include "drive_fixture.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DataArray;
using YqeUtilityLib::DriveCtrl;
using YqeUtilityLib::RWKFS_MOUNT_INFORMATION;

using DriveIdentity = DriveMachine;

TEST_F(DriveIdentity, ReadsIdentityMountInformationAndARubAndLeavesNothingHeld) {
  {
    DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    std::string product, serial, revision;
    ASSERT_EQ(drive.getProperty(&product, &serial, &revision), 0u);
    EXPECT_EQ(product, "VMT-K12U");
    EXPECT_FALSE(serial.empty());
    EXPECT_EQ(revision, "1652");
    std::string cached;
    Drive().ClearJournal();
    ASSERT_EQ(drive.getProductID(&cached), 0u);
    EXPECT_EQ(cached, "VMT-K12U");

    RWKFS_MOUNT_INFORMATION info{};
    ASSERT_EQ(drive.getMountInformation(&info), 0u);
    EXPECT_EQ(info.MountStatus, 0u);
    EXPECT_EQ(info.MediumType, 0xF1);
    EXPECT_EQ(drive.getMediumType(), 0xF1);
    EXPECT_TRUE(DriveCtrl::isSupportedMediumType(info));
    EXPECT_EQ(drive.getRUBSectorNum(), 32u);

    bool present = false;
    ASSERT_EQ(drive.checkMediaExist(&present), 0u);
    EXPECT_TRUE(present);

    // The volume's anchor at sector 256 lies in the RUB the read fetches whole.
    DataArray sectors;
    ASSERT_EQ(drive.readSector(256, 1, sectors), 0u);
    ASSERT_EQ(sectors.size(), 2048u);
    EXPECT_EQ(sectors.getArray(0, 2)[0], 2) << "descriptor tag 2: the anchor volume descriptor pointer";
    const auto reads = Commands(0x28);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].dataLength, 0x10000u);
    EXPECT_EQ(reads[0].cdb[5], 0x00) << "RUB 256 starts at sector 256";
    EXPECT_EQ(reads[0].cdb[4], 0x01);
    EXPECT_EQ(reads[0].cdb[8], 32);
    EXPECT_EQ(reads[0].timeoutSeconds, 60u);

    ASSERT_EQ(drive.lockEject(true), 0u);
    ASSERT_EQ(drive.lockVolume(), 0u);
  }
  // A second handle gets the volume: the first object's lock and eject prevention are gone.
  DriveCtrl second(u"E:", false);
  ASSERT_EQ(second.open(), 0u);
  EXPECT_EQ(second.lockVolume(), 0u);
  EXPECT_EQ(second.unlockVolume(), 0u);
}

TEST_F(DriveIdentity, OpenCloseAndTheMisuseChecks) {
  DriveCtrl drive(u"E:", false);
  utillib_test::LogTail log;
  EXPECT_EQ(ThrownCode([&] { drive.lockVolume(); }), 0x00FF0001u) << "closed: nothing is sent";
  uint32_t last = 0;
  EXPECT_EQ(ThrownCode([&] { drive.getN(&last); }), 0x00FF0001u);
  ASSERT_EQ(drive.open(), 0u);
  ASSERT_EQ(drive.lockVolume(), 0u) << log.text();
  EXPECT_EQ(drive.open(), 0u) << "an open drive stays as it is";
  EXPECT_EQ(drive.unlockVolume(), 0u) << "the lock of the first open is still recorded and held";
  EXPECT_EQ(drive.close(), 0u);
  EXPECT_EQ(drive.close(), 0u);
  EXPECT_EQ(drive.openReadOnly(), 0u);
  RWKFS_MOUNT_INFORMATION info{};
  EXPECT_EQ(drive.getMountInformation(&info), 0u);

  DriveCtrl missing(u"Q:", false);
  EXPECT_EQ(missing.open(), 0x00210001u);
  EXPECT_EQ(missing.openReadOnly(), 0x00210002u);
}

}  // namespace
}  // namespace utillib_test
