// Whole mounts of formatted write-once cartridges through the I/O manager: the volume recorded by this
// system mounts writable with its label, its last written disc, its root directory and its write
// policy; a second mount reads the structures from the FS-management cache.
#include <gmock/gmock.h>

#include <algorithm>

#include "testing/edited_cartridge.h"
#include "testing/formatted_cartridge.h"
#include "testing/mount_fixture.h"
#include "testing/stand_ins_mount.h"

namespace {

using formatted::Bytes;

class FormattedMountTest : public MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    MountStandIns::cleaners = MountStandIns::nextTracks = 0;
    DispatchStandIns::Reset();
  }

  // A cartridge of the medium carrying the volume (and record, unless empty) in a drive of the type,
  // the volume's disc in the drive, letter E:.
  void MakeFormattedDrive(const formatted::Volume& volume, Bytes record, uint8_t medium = 0xF1,
                          uint32_t driveType = 12) {
    const std::string name = "f" + std::to_string(made_);
    auto sectors = volume.Sectors();
    if (edit_) edit_(sectors);
    MakeEditedCartridge(name, medium, [&](jov::emu::Cartridge& cartridge) {
      formatted::LayCartridge(cartridge, volume, record, sectors);
    });
    MakeUnitForCartridge(made_++, name, driveType, static_cast<int>(volume.slot), &drive_, &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
  }
  static Bytes Record(const formatted::Volume& volume, bool crcGood = true) {
    return formatted::FormatRecord(formatted::kPartitionStart + formatted::kMetaFeRsn, volume.slot, crcGood);
  }

  // Whether the unit read a sector of the range [first, first + count).
  bool ReadAny(uint32_t first, uint32_t count) const {
    for (const auto& e : Journal()) {
      if (e.opcode() != 0x28 && e.opcode() != 0xA8) continue;
      const uint32_t lba = static_cast<uint32_t>(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5];
      const uint32_t blocks = e.dataLength / 2048;
      if (lba < first + count && lba + blocks > first) return true;
    }
    return false;
  }

  std::string Info(PVCB vcb) const {
    char text[96];
    std::snprintf(text, sizeof(text), "(%08X, %08X, %u)", vcb->MountInfo.MountStatus,
                  vcb->MountInfo.WriteProtectReasonFlags, vcb->MountInfo.AccessMode);
    return text;
  }

  std::function<void(std::map<uint32_t, Bytes>&)> edit_;
};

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
  EXPECT_EQ(MountStandIns::cleaners, 1);
  EXPECT_TRUE(ReadAny(formatted::kPartitionStart + formatted::kMetaFeRsn, 32));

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
