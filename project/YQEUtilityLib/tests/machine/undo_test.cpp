// What a drive-control object leaves behind: its destruction undoes every drive state it still holds,
// in order, so that another handle finds the drive free.
#include "drive_fixture.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DriveCtrl;
using YqeUtilityLib::RWKFS_MOUNT_INFORMATION;

using DriveUndo = DriveMachine;

TEST_F(DriveUndo, DestructionReleasesLockEjectPreventionAndPrivilegedMode) {
  {
    DriveCtrl holder(u"E:", false);
    ASSERT_EQ(holder.open(), 0u);
    ASSERT_EQ(holder.lockEject(true), 0u);
    ASSERT_EQ(holder.lockVolume(), 0u);
    ASSERT_EQ(holder.doPrivilegedModeProcess(), 0u);
    ASSERT_EQ(holder.doEnterPrivilegedMode(), 0u);

    DriveCtrl other(u"E:", false);
    EXPECT_EQ(other.open(), 0x00210001u) << "the locked volume takes no other open";
  }
  DriveCtrl next(u"E:", false);
  ASSERT_EQ(next.open(), 0u);
  EXPECT_EQ(next.lockVolume(), 0u);
  EXPECT_EQ(next.unlockVolume(), 0u);
  RWKFS_MOUNT_INFORMATION info{};
  ASSERT_EQ(next.getMountInformation(&info), 0u);
  EXPECT_EQ(info.MountStatus, 0u) << "the volume mounted again after the pending dismount";
  EXPECT_EQ(next.doExitPrivilegedMode(), 0x00120200u) << "privileged mode was left by the first object";
  EXPECT_EQ(next.eject(), 0u) << "removal is allowed again";
}

// The protection from change goes with a handle that does not write.
TEST_F(DriveUndo, DestructionReleasesTheProtectionFromChange) {
  {
    DriveCtrl protector(u"E:", false);
    ASSERT_EQ(protector.openReadOnly(), 0u);
    ASSERT_EQ(protector.protectVolumeFromChange(), 0u);
    DriveCtrl other(u"E:", false);
    ASSERT_EQ(other.openReadOnly(), 0u);
    EXPECT_EQ(other.protectVolumeFromChange(), 0x00121601u) << "another handle holds it: access denied";
    EXPECT_EQ(other.unprotectVolumeFromChange(), 0x00121700u);
  }
  DriveCtrl next(u"E:", false);
  ASSERT_EQ(next.openReadOnly(), 0u);
  EXPECT_EQ(next.protectVolumeFromChange(), 0u);
  EXPECT_EQ(next.unprotectVolumeFromChange(), 0u);
  EXPECT_EQ(next.unprotectVolumeFromChange(), 0x00121700u) << "nothing left to unprotect";
}

TEST_F(DriveUndo, ResetLockReopensAndLocksAgain) {
  {
    DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    ASSERT_EQ(drive.lockEject(true), 0u);
    ASSERT_EQ(drive.lockVolume(), 0u);
    EXPECT_TRUE(drive.handleResetLock());
    EXPECT_TRUE(drive.isOpen());
    DriveCtrl other(u"E:", false);
    EXPECT_EQ(other.open(), 0x00210001u) << "locked again through the new handle";
  }
  DriveCtrl next(u"E:", false);
  ASSERT_EQ(next.open(), 0u);
  EXPECT_EQ(next.lockVolume(), 0u);
}

TEST_F(DriveUndo, ReopenAtEndMountsTheVolumeAgain) {
  {
    DriveCtrl formatter(u"E:", true);
    ASSERT_EQ(formatter.open(), 0u);
    ASSERT_EQ(formatter.lockVolume(), 0u);
    ASSERT_EQ(formatter.dismountVolume(), 0u);
  }
  DriveCtrl next(u"E:", false);
  ASSERT_EQ(next.open(), 0u);
  RWKFS_MOUNT_INFORMATION info{};
  ASSERT_EQ(next.getMountInformation(&info), 0u);
  EXPECT_EQ(info.MediumType, 0xF1);
  EXPECT_EQ(next.lockVolume(), 0u) << "the dismounted volume's lock went with the first object";
}

TEST_F(DriveUndo, EmptySalvageListsAndTheFileCount) {
  DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.open(), 0u);
  uint32_t count = 99;
  EXPECT_EQ(drive.getSalvageRequiredFileInformationNumber(&count), 0u);
  EXPECT_EQ(count, 0u);
  YqeUtilityLib::SalvageFileInfoList list;
  list.entries.emplace_back(nullptr, 1);
  EXPECT_EQ(drive.getSalvageFileInforList(&list), 0u);
  EXPECT_TRUE(list.entries.empty());
  uint32_t files = 0, directories = 0;
  EXPECT_EQ(drive.getFileCount(&files, &directories), 0u);
  EXPECT_TRUE(drive.isEmpty()) << "f0 holds no files";
}

}  // namespace
}  // namespace utillib_test
