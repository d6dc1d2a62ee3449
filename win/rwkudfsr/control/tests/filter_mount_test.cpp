// The minifilter's mount notifications and the Utility's path-through on a mounted formatted
// cartridge: the verdict table of a first notification, the teardown after it, the refusals, and the
// management cache file removed by the path-through.
#include <gmock/gmock.h>

#include <filesystem>

#include "base/time.h"
#include "testing/control_fixture.h"

namespace {

class FilterMountTest : public ControlFixture {
 protected:
  NTSTATUS Notify(HANDLE h, ULONG verdict, ULONG flags = 0, Caller caller = Caller::Kernel, ULONG length = 8) {
    const RWKFS_FILTER_MOUNT_INFORMATION notice{verdict, flags};
    return FsctlAs(caller, h, RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION, &notice, length);
  }
};

struct VerdictCase {
  ULONG verdict;
  ULONG flags;
  NTSTATUS status;
  const char* info;  // (MountStatus, WriteProtectReasonFlags, AccessMode) afterwards
};

TEST_F(FilterMountTest, FirstNotificationVerdicts) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  const VerdictCase cases[] = {
      {0, 0, STATUS_SUCCESS, "(00000000, 00000000, 0)"},
      {0, 0x000C0001, STATUS_SUCCESS, "(00000000, 000C0000, 0)"},
      {RWKFS_FILTER_VERDICT_INTERNAL_ERROR, 0, STATUS_SUCCESS, "(80000001, 00080000, 1)"},
      {RWKFS_FILTER_VERDICT_FORMAT_NOT_SUPPORTED, 0, STATUS_SUCCESS, "(80010000, 00080000, 1)"},
      {RWKFS_FILTER_VERDICT_RAW, 0, STATUS_SUCCESS, "(80000002, 00080001, 2)"},
      {RWKFS_FILTER_VERDICT_PORT_TEARDOWN, 0, STATUS_INVALID_PARAMETER, "(80030000, 00080000, 2)"},
      {0x12345678, 0, STATUS_INVALID_PARAMETER, "(80030000, 00080000, 2)"},
  };
  for (const auto& c : cases) {
    vcb->MountInfo.MountStatus = vcb->MountInfo.WriteProtectReasonFlags = vcb->MountInfo.AccessMode = 0;
    vcb->VcbState &= ~VCB_STATE_FLAG_FILTER_MOUNT_NOTIFIED;
    EXPECT_EQ(Notify(volume, c.verdict, c.flags), c.status) << std::hex << c.verdict;
    EXPECT_EQ(Info(vcb), c.info) << std::hex << c.verdict;
    EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_FILTER_MOUNT_NOTIFIED);
  }
}

TEST_F(FilterMountTest, AfterTheFirstNotificationAnyNotificationTakesTheVolumeOutOfWriting) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  ASSERT_EQ(Notify(volume, 0), STATUS_SUCCESS);
  EXPECT_EQ(Notify(volume, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Info(vcb), "(80000001, 00080000, 2)");
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_WRITER_LOST);
  EXPECT_EQ(Notify(volume, RWKFS_FILTER_VERDICT_PORT_TEARDOWN), STATUS_INVALID_PARAMETER)
      << "a raw volume that is not finalized is refused before the teardown";
  EXPECT_EQ(Info(vcb), "(80000001, 00080000, 2)");
}

TEST_F(FilterMountTest, TeardownAfterASessionStart) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  ASSERT_EQ(Notify(volume, 0), STATUS_SUCCESS);
  EXPECT_EQ(Notify(volume, RWKFS_FILTER_VERDICT_PORT_TEARDOWN), STATUS_SUCCESS);
  EXPECT_EQ(Info(vcb), "(80000001, 00080000, 2)");
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_WRITER_LOST);
  EXPECT_TRUE(drive_->cartridge().has_value()) << "no eject was asked for";
  // The next open mounts the volume afresh from the disc, the cartridge still in.
  HANDLE again = Volume();
  PVCB fresh = MountedVcb();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, vcb);
  EXPECT_EQ(Info(fresh), "(00000000, 00000000, 0)");
  ZwClose(again);
  ZwClose(volume);
}

// The writer handler is lost while the volume holds the medium locked and the operator has pressed
// the eject button: the unit held the press back and the cleaner no longer looks at the button of the
// raw volume, so the teardown that lets the medium go carries the press out.
TEST_F(FilterMountTest, TeardownCarriesOutAnEjectHeldBackWhileTheMediumWasLocked) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  // The cleaner's timer from here runs on a clock that stands still: only the teardown acts.
  jov::ManualClock clock(jov::Clock::SystemTime());
  jov::KernelClockChanged();
  KeFlushQueuedDpcs();
  jov::FlushWorkQueue(CriticalWorkQueue);
  ASSERT_EQ(Fsctl(volume, RWKFSCTL_PREVENT_MEDIA_REMOVAL), STATUS_SUCCESS);
  ASSERT_EQ(Notify(volume, 0), STATUS_SUCCESS);
  ASSERT_FALSE(drive_->EjectCartridge()) << "the locked unit holds the press back";
  ASSERT_TRUE(drive_->cartridge().has_value());
  EXPECT_EQ(Notify(volume, RWKFS_FILTER_VERDICT_PORT_TEARDOWN), STATUS_SUCCESS);
  EXPECT_EQ(Info(vcb), "(80000001, 00080000, 2)");
  EXPECT_FALSE(drive_->cartridge().has_value()) << "the held-back press was carried out";
}

TEST_F(FilterMountTest, RefusedNotificationsChangeNothing) {
  HANDLE volume = Volume();
  HANDLE root = Root();
  PVCB vcb = MountedVcb();
  EXPECT_EQ(Notify(volume, RWKFS_FILTER_VERDICT_RAW, 0, Caller::Owner), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Notify(volume, RWKFS_FILTER_VERDICT_RAW, 0, Caller::Kernel, 7), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Notify(root, RWKFS_FILTER_VERDICT_RAW), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION, nullptr, 8), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_FILTER_MOUNT_NOTIFIED);
  vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE;
  EXPECT_EQ(Notify(volume, 0), STATUS_INVALID_PARAMETER) << "not mounted properly";
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_FILTER_MOUNT_NOTIFIED);
}

TEST_F(FilterMountTest, PathThroughDeletesTheCacheFile) {
  HANDLE volume = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb->FsCacheFileHandle, nullptr);
  const size_t before = std::distance(std::filesystem::directory_iterator(Drive() / "fscache"), {});
  ASSERT_GT(before, 0u);
  vcb->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  EXPECT_EQ(Fsctl(volume, RWKPORTCTL_SET_PATH_THROUGH), STATUS_INVALID_PARAMETER);
  EXPECT_NE(vcb->FsCacheFileHandle, nullptr);
  vcb->MountInfo.AccessMode = 0;
  EXPECT_EQ(Fsctl(volume, RWKPORTCTL_SET_PATH_THROUGH), STATUS_SUCCESS);
  EXPECT_EQ(vcb->FsCacheFileHandle, nullptr);
  EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Drive() / "fscache"), {})),
            before - 1);
  EXPECT_EQ(Fsctl(volume, RWKPORTCTL_SET_PATH_THROUGH), STATUS_SUCCESS) << "no cache file left";
}

}  // namespace
