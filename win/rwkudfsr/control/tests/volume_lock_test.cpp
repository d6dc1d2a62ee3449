// Volume lock, unlock and dismount on a mounted formatted cartridge with handles open on it, through the
// driver's control entry: a lock waits for the files to close and closes the metadata, only the
// locking handle unlocks and dismounts, a dismounted volume stays dismounted, and the next open mounts
// the cartridge afresh.
#include <gmock/gmock.h>

#include "testing/control_fixture.h"

namespace {

using ::testing::ElementsAre;

class VolumeLockTest : public ControlFixture {};

TEST_F(VolumeLockTest, LockWaitsForOpenFilesAndClosesTheMetadata) {
  HANDLE volume = Volume();
  HANDLE root = Root();
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  eventLog_.clear();
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
  EXPECT_THAT(Events(), ElementsAre(FSRTL_VOLUME_LOCK, FSRTL_VOLUME_LOCK_FAILED));
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);

  Close(root);
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  StandInCalls::calls.clear();
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  EXPECT_TRUE(StandInCalls::Called("close")) << "the metadata is closed on the medium";
  EXPECT_FALSE(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
}

TEST_F(VolumeLockTest, OnlyTheLockingHandleUnlocksAndDismountsThenTheVolumeMountsAfresh) {
  HANDLE other = Volume();
  PVCB vcb = MountedVcb();
  EXPECT_EQ(Fsctl(other, FSCTL_DISMOUNT_VOLUME), STATUS_ACCESS_DENIED) << "not locked";
  // An open that shares only reading locks the volume for its handle; the other handle may neither
  // unlock nor dismount it.
  HANDLE exclusive = nullptr;
  ASSERT_EQ(OpenPath(&exclusive, u"\\??\\E:", FILE_READ_DATA, FILE_SHARE_READ), STATUS_SUCCESS);
  ASSERT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  EXPECT_EQ(Fsctl(other, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);
  EXPECT_EQ(Fsctl(other, FSCTL_DISMOUNT_VOLUME), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  Close(exclusive);
  Close(other);

  HANDLE locker = Volume();
  ASSERT_EQ(Fsctl(locker, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);

  eventLog_.clear();
  StandInCalls::calls.clear();
  PVPB mountedVpb = target_->Vpb;
  ASSERT_EQ(Fsctl(locker, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  EXPECT_NE(target_->Vpb, mountedVpb) << "the next access mounts afresh";
  EXPECT_THAT(StandInCalls::calls, ::testing::IsSupersetOf({"flush device", "flush volume 2"}));
  EXPECT_THAT(Events(), ElementsAre(FSRTL_VOLUME_DISMOUNT));
  EXPECT_EQ(Fsctl(locker, FSCTL_DISMOUNT_VOLUME), STATUS_VOLUME_DISMOUNTED);
  EXPECT_NE(Fsctl(locker, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(locker, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
  Close(locker);

  HANDLE again = Volume();
  ASSERT_NE(again, nullptr);
  PVCB remounted = MountedVcb();
  ASSERT_NE(remounted, nullptr);
  EXPECT_FALSE(remounted->VcbState & (VCB_STATE_FLAG_DISMOUNTED | VCB_STATE_FLAG_LOCKED));
  EXPECT_EQ(Fsctl(again, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS);
}

TEST_F(VolumeLockTest, WrongHandlesAreRefused) {
  HANDLE root = Root();
  for (ULONG code : {FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME}) {
    EXPECT_EQ(Fsctl(root, code), STATUS_INVALID_PARAMETER) << std::hex << code;
  }
  EXPECT_EQ(Fsctl(root, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS) << "any handle of the volume";
  EXPECT_FALSE(MountedVcb()->VcbState & (VCB_STATE_FLAG_LOCKED | VCB_STATE_FLAG_DISMOUNTED));
}

}  // namespace
