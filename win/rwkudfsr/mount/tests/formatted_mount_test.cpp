// Whole mounts of formatted write-once cartridges through the I/O manager: the volume recorded by this
// system mounts writable with its label, its last written disc, its root directory and its write
// policy; a second mount reads the structures from the FS-management cache.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

#include "mount/mount_checks.h"
#include "registry/store.h"
#include "testing/formatted_mount_fixture.h"

namespace {

class FormattedMountTest : public FormattedMountFixture {};

// A write-once volume on the third disc of its cartridge, with this system's format record: mounted
// writable from the disc, its label, its last written disc, its root directory and the write policy of
// the medium; the FS-management cache it filled then serves the next mount without structure reads.
TEST_F(FormattedMountTest, WriteOnceOverThreeDiscsMountsWritableThenFromTheCache) {
  formatted::Volume volume;
  volume.slot = 2;
  volume.discs = 3;
  MakeFormattedDrive(volume, Record(volume));
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_EQ(vcb->LastWrittenSlot, 2u);
  EXPECT_EQ(std::u16string(vcb->VolumeLabel.Buffer, vcb->VolumeLabel.Length / 2), u"ARCHIVE01");
  ASSERT_NE(vcb->RootDcb, nullptr);
  EXPECT_EQ(vcb->RootDcb->FeRsn, formatted::kRootRsn);
  EXPECT_EQ(vcb->WritePolicy.WriteClusterBlocks, 66048u);
  EXPECT_EQ(vcb->WritePolicy.DiscFullMarginBlocks, 0x180000u);
  EXPECT_EQ(vcb->WritePolicy.ModeFlags & 3u, 3u);
  EXPECT_EQ(MountTestEntry::lastMountStatus, STATUS_SUCCESS);
  const auto journal = Journal();
  EXPECT_TRUE(std::none_of(journal.begin(), journal.end(), [](const auto& e) { return e.opcode() == 0x04; }))
      << "a formatted volume is never formatted again";
  EXPECT_TRUE(KeCancelTimer(&vcb->CleanerTimer)) << "the cleaner ticks";
  EXPECT_TRUE(ReadAny(formatted::kPartitionStart + formatted::kMetaFeRsn, 32));
  // The mount sets the largest transfer of each of the maker's USB drives for the USB storage driver.
  for (const RWKFS_DRIVE_MODEL& model : RwkfsDriveModels) {
    if (!model.UsbId) continue;
    jov::registry::Key key;
    jov::registry::Value value;
    ASSERT_EQ(jov::registry::OpenKey(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\usbstor\\" +
                                         std::u16string(model.UsbId),
                                     &key),
              STATUS_SUCCESS);
    ASSERT_EQ(key.QueryValue(u"MaximumTransferLength", &value), STATUS_SUCCESS);
    ULONG length = 0;
    ASSERT_EQ(value.data.size(), sizeof(length));
    std::memcpy(&length, value.data.data(), sizeof(length));
    EXPECT_EQ(length, model.MaximumTransferLength) << model.ProductPrefix;
  }

  // Second mount of the same cartridge: the structures come from the cache file.
  ZwClose(handle_);
  handle_ = nullptr;
  RemoveVolume();
  drive_->ClearJournal();
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_FS_CACHE_IN_USE);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  ASSERT_NE(vcb->RootDcb, nullptr);
  EXPECT_FALSE(ReadAny(256, formatted::kLvis + 32 - 256)) << "anchor, descriptor or integrity sequence read";
  EXPECT_FALSE(ReadAny(formatted::kPartitionStart + formatted::kMetaFeRsn, 32)) << "metadata file entries read";
}

}  // namespace
