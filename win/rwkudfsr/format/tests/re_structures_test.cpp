// The anchors and descriptor sequences of a rewritable disc formatted by the automatic format on an
// emulated unit: the parse of a sound disc, an anchor missing at either place and its rewrite (its
// block completed from the placed sequence image), a blank disc, the sequence size bound, and a next
// writable address whose 32-bit sum would wrap, and both sequences rebuilt from the volume's values.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "format/re_structures.h"
#include "structures/udf_crc.h"
#include "structures/udf_tag.h"
#include "mount/mount_checks.h"
#include "testing/format_fixture.h"
#include "testing/stand_ins_mount.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr USHORT kAnchorTag = 2, kPvdTag = 1;

class ReStructuresTest : public AutoFormatTest {
 protected:
  void SetUp() override {
    AutoFormatTest::SetUp();
    Blank(8, 0xE2);
    ASSERT_EQ(Format(), STATUS_SUCCESS);
    vcb_->MountInfo.MediumType = 0xE2;
    vcb_->TotalNumberOfDiscs = 1;
    Reset();
  }
  // The Vcb as a new mount finds it.
  void Reset() {
    vcb_->MountInfo.MountStatus = 0;
    vcb_->MountInfo.WriteProtectReasonFlags = 0;
    vcb_->MountInfo.AccessMode = 0;
    vcb_->NWA = 0;
    vcb_->PhysicalPartition.PvdLsn = vcb_->PhysicalPartition.IuvdLsn = vcb_->PhysicalPartition.PdLsn = 0;
    vcb_->PhysicalPartition.LvdLsn = vcb_->PhysicalPartition.UsdLsn = 0;
  }
  NTSTATUS Anchors() { return RwkfsrParseAVDPRE(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, LastLsn() + 1, 0, 0, 0); }
  NTSTATUS Sequence(ULONG size = YMFS_VDS_IMAGE_SIZE) {
    const auto& p = vcb_->PhysicalPartition;
    return RwkfsrParseVDSRE(&irpContext_, vcb_.get(), p.MvdsLsn, p.RvdsLsn, size, nullptr, 0, 0, 0);
  }
  // The write commands (WRITE, WRITE AND VERIFY) the unit took.
  size_t MediumWrites() const {
    size_t n = 0;
    for (const auto& e : Journal()) n += e.opcode() == 0x2A || e.opcode() == 0x2E || e.opcode() == 0xAA;
    return n;
  }
  // Changes every descriptor of the tag in both cached sequence images, its CRC and checksum made good.
  template <typename Change>
  void EditDescriptors(USHORT Tag, Change change) {
    for (KPooledBuffer* image : {&MvdsCache(vcb_.get()), &RvdsCache(vcb_.get())}) {
      auto* bytes = static_cast<PUCHAR>(image->Buffer);
      for (ULONG i = 0; i < 16; ++i) {
        auto* tag = reinterpret_cast<UdfDescriptorTag*>(bytes + i * 2048);
        if (tag->TagIdentifier != Tag) continue;
        change(reinterpret_cast<PUCHAR>(tag));
        tag->DescriptorCRC = UdfTagCrc(bytes + i * 2048 + sizeof(UdfDescriptorTag), tag->CRCLength);
        tag->Checksum = 0;
        tag->Checksum = TagChecksum(tag, sizeof(*tag));
      }
    }
  }
  void Zero(ULONG Lsn) {
    const std::vector<uint8_t> zeros(2048, 0);
    ASSERT_TRUE(drive_->WriteBlocks(Lsn, zeros).Good());
  }
};

TEST_F(ReStructuresTest, SoundDiscParsesWithItsNextWritableAddress) {
  ASSERT_EQ(Anchors(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PhysicalPartition.MvdsLsn, 272u);
  EXPECT_EQ(vcb_->PhysicalPartition.RvdsLsn, LastLsn() - 31);
  ASSERT_EQ(Sequence(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PhysicalPartition.StartLsn, 4096u);
  EXPECT_EQ(vcb_->NWA, 4416u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
}

// A zeroed anchor beside a good one is a damaged volume, not a blank disc: it parses from the other
// anchor and the missing one is written back with its block's sequence sectors from the placed image.
TEST_F(ReStructuresTest, AMissingAnchorIsRewrittenWithItsSequence) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    ULONG anchorLsn;    // rewritten
    ULONG sequenceLsn;  // of the rewritten block
  };
  const ULONG last = LastLsn();
  const Case cases[] = {
      {"anchor 1 zeroed", [this] { Zero(256); }, 256, 272},
      {"anchor 2 zeroed", [this, last] { Zero(last); }, last, last - 31},
      {"block 2 unreadable",
       [this, last] { Inject("read-error lba=" + std::to_string(last - 31) + " count=32 times=1"); }, last, last - 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    // The rewrite is the only write: the sequence sectors are taken from the image.
    for (ULONG i = 0; i < 16; ++i) {
      if (c.anchorLsn == 256) Zero(c.sequenceLsn + i);
    }
    drive_->ClearJournal();
    Reset();
    ASSERT_EQ(Anchors(), STATUS_SUCCESS);
    EXPECT_EQ(TagAt(c.anchorLsn), kAnchorTag);
    EXPECT_EQ(TagAt(c.sequenceLsn), kPvdTag);
    EXPECT_EQ(MediumWrites(), 1u);
    ASSERT_EQ(Sequence(), STATUS_SUCCESS);
    EXPECT_EQ(vcb_->NWA, 4416u);
  }
}

TEST_F(ReStructuresTest, BlankOnlyWhenBothAnchorsAreZero) {
  Zero(256);
  Zero(LastLsn());
  drive_->ClearJournal();
  EXPECT_EQ(Anchors(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_NOT_FORMATTED);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(MediumWrites(), 0u);
}

// The mount's formatted-disc check reads the recognition area and both anchor blocks: a volume with
// any of them left is damaged, not blank (a blank disc would be formatted over); only a disc whose
// three blocks are all zero is taken for unformatted.
TEST_F(ReStructuresTest, FormattedWhileAnyVolumeBlockIsLeft) {
  const ULONG last = LastLsn();
  struct Case {
    const char* what;
    std::vector<ULONG> zeroedBlocks;  // first LSNs of 32-sector blocks
    BOOLEAN formatted;
  } const cases[] = {
      {"whole volume", {}, TRUE},
      {"recognition area zeroed", {0}, TRUE},
      {"recognition area and first anchor zeroed", {0, 256}, TRUE},
      {"all three zeroed", {0, 256, last - 31}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const ULONG block : c.zeroedBlocks) {
      for (ULONG i = 0; i < 32; ++i) Zero(block + i);
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(RwkfsrIsFormatDisc(&irpContext_, vcb_.get(), last + 1, TRUE, &status), c.formatted);
    EXPECT_EQ(status, STATUS_SUCCESS);
  }
}

// Any write-protect reason keeps the anchors as they are.
TEST_F(ReStructuresTest, AProtectedVolumeIsNotRepaired) {
  Zero(256);
  drive_->ClearJournal();
  Reset();
  vcb_->MountInfo.WriteProtectReasonFlags = 0x400;
  EXPECT_EQ(Anchors(), STATUS_SUCCESS);
  EXPECT_EQ(MediumWrites(), 0u);
  EXPECT_NE(TagAt(256), kAnchorTag);
}

// The sequence size an anchor records is bounded: up to 64 KiB only one image is looked at; beyond,
// the parse is refused without marking the volume.
TEST_F(ReStructuresTest, SequenceSizeIsBounded) {
  ASSERT_EQ(Anchors(), STATUS_SUCCESS);
  EXPECT_EQ(Sequence(0x10000), STATUS_SUCCESS);
  EXPECT_EQ(Sequence(0x10001), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
}

// A space bitmap placed at the top of the 32-bit range gives a next writable address past the
// partition (summed in 64 bits, not wrapped to a small one): the volume becomes read-only.
TEST_F(ReStructuresTest, NextWritableAddressDoesNotWrap) {
  ASSERT_EQ(Anchors(), STATUS_SUCCESS);
  EditDescriptors(UDF_TAG_PD, [](PUCHAR descriptor) {
    reinterpret_cast<UdfPartitionDescriptor*>(descriptor)->PartitionHeader.UnallocatedSpaceBitmap.ExtentPosition =
        0xFFFFF000;
  });
  ASSERT_EQ(Sequence(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->NWA, 0xFFFFFFFFu);
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
}

// A logical volume whose file set lies in another partition, or has a size out of 2048 to 64 KiB, is
// refused, each with its own line; the mount information is left to the caller.
TEST_F(ReStructuresTest, AFileSetElsewhereOrOfAWrongSizeIsRefused) {
  const struct {
    const char* what;
    ULONG offset;  // in the logical volume descriptor: the file set's long_ad
    ULONG value;
    ULONG bytes;
    const char* line;
  } cases[] = {
      {"partition reference", 256, 1, 2, "PRN error.  Value is C000014F"},
      {"size above 64 KiB", 248, 0x10800, 4, "FsdSize error.  Value is C000014F"},
      {"size below a sector", 248, 1024, 4, "FsdSize error.  Value is C000014F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    ASSERT_EQ(Anchors(), STATUS_SUCCESS);
    EditDescriptors(UDF_TAG_LVD, [&](PUCHAR descriptor) { std::memcpy(descriptor + c.offset, &c.value, c.bytes); });
    RestartLog(1);
    EXPECT_EQ(Sequence(), STATUS_UNRECOGNIZED_VOLUME);
    const auto lines = StopLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const DriverLogLine& l) { return l.level == 'E' && l.message == c.line; }))
        << c.line;
    EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
  }
}

// Sequences rebuilt from the volume's own values are accepted by the reader and keep the volume set
// identifier; the scratch buffer ends with the main block (anchor 1, then the main sequence at 272).
TEST_F(ReStructuresTest, RebuiltSequencesParse) {
  ASSERT_EQ(Anchors(), STATUS_SUCCESS);
  ASSERT_EQ(Sequence(), STATUS_SUCCESS);
  const std::string vsid(vcb_->VolumeSetIdentifierChars, 48);
  std::vector<UCHAR> scratch(0x10000);
  const TIME_FIELDS time{2026, 12, 14, 10, 20, 30, 0, 0};
  ASSERT_EQ(RwkfsrRepairVDSRE(&irpContext_, vcb_.get(), scratch.data(), static_cast<ULONG>(scratch.size()), &time,
                              0x1000, LastLsn(), vcb_->MediaUniqueId),
            STATUS_SUCCESS);
  EXPECT_EQ(scratch[0], kAnchorTag);
  EXPECT_EQ(scratch[16 * 2048], kPvdTag);
  Reset();
  ASSERT_EQ(Sequence(), STATUS_SUCCESS);
  EXPECT_EQ(std::string(vcb_->VolumeSetIdentifierChars, 48), vsid);
  EXPECT_EQ(vcb_->PhysicalPartition.StartLsn, 4096u);
  EXPECT_EQ(vcb_->PhysicalPartition.LenSects, LastLsn() - 4383);
}

// The label comes from the file set descriptor's logical volume identifier; another descriptor there
// is refused and leaves the label alone.
TEST_F(ReStructuresTest, VolumeNameFromTheFileSet) {
  ASSERT_EQ(RwkfsrReadFsdForVolumeName(&irpContext_, vcb_.get(), YMFS_FIRST_NWA), STATUS_SUCCESS);
  ASSERT_NE(vcb_->VolumeLabel.Buffer, nullptr);
  const std::u16string label(vcb_->VolumeLabel.Buffer, vcb_->VolumeLabel.Length / sizeof(WCHAR));
  EXPECT_FALSE(label.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vcb_->RawVolumeName), 3),
            std::string(label.begin(), label.begin() + 3));
  EXPECT_EQ(RwkfsrReadFsdForVolumeName(&irpContext_, vcb_.get(), 256), STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(std::u16string(vcb_->VolumeLabel.Buffer, vcb_->VolumeLabel.Length / sizeof(WCHAR)), label);
  ExFreePool(vcb_->VolumeLabel.Buffer);
  vcb_->VolumeLabel = {};
}

TEST_F(ReStructuresTest, WriteOnceMediaAreRefused) {
  vcb_->MountInfo.MediumType = 0xE1;
  EXPECT_EQ(Anchors(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
}

}  // namespace
