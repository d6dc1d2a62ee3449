// The anchor parse over anchors laid down on a write-once disc, with the restore of a bad anchor
// written through the unit and checked by reading the disc back.
#include <gmock/gmock.h>

#include "structures/udf_crc.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using vol::Bytes;

// The second anchor of a volume of kVolumeSectors sectors, and its 32-sector block.
constexpr uint32_t kSecondAnchor = vol::kVolumeSectors - 1;
constexpr uint32_t kSecondBlock = kSecondAnchor & ~31u;

class AnchorsTest : public VolumeFixture {
 protected:
  NTSTATUS Parse(ULONG volumeSectors = vol::kVolumeSectors) {
    return YmfsParseAVDP(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, volumeSectors, 1, 0, 0);
  }
  // The block of the first anchor: the anchor, then recorded zeros up to the end of the block.
  static Bytes FirstBlock(const Bytes& anchor) {
    Bytes block(32 * vol::kSector, 0);
    std::copy(anchor.begin(), anchor.end(), block.begin());
    return block;
  }
  static Bytes SecondBlock(const Bytes& anchor) {
    Bytes block(32 * vol::kSector, 0);
    std::copy(anchor.begin(), anchor.end(), block.begin() + 31 * vol::kSector);
    return block;
  }
  void LayAnchors(const Bytes& first, const Bytes& second) {
    if (!first.empty()) Lay(256, FirstBlock(first));
    if (!second.empty()) Lay(kSecondBlock, SecondBlock(second));
    MakeLaidDrive();
  }
};

TEST_F(AnchorsTest, TheFirstGoodAnchorGivesTheSequenceExtents) {
  vcb_->PhysicalPartition.PvdLsn = 99;
  LayAnchors(vol::Anchor(256, 288, 304), vol::Anchor(kSecondAnchor, 288, 304));
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PhysicalPartition.MvdsLsn, 288u);
  EXPECT_EQ(vcb_->PhysicalPartition.RvdsLsn, 304u);
  EXPECT_EQ(vcb_->PhysicalPartition.VdsSize, 16 * vol::kSector);
  EXPECT_EQ(vcb_->PhysicalPartition.PvdLsn, 0u);
  EXPECT_EQ(vcb_->TagSerialNumber, vol::kSerial);
  // Both good and equal: nothing is written.
  EXPECT_THAT(Opcodes(), Not(Contains(0x2A)));
}

TEST_F(AnchorsTest, NoUsableAnchorMarksTheVolumeRaw) {
  struct Case {
    const char* name;
    bool firstLaid;
    bool secondLaid;
    ULONG mountStatus;
    const char* message;
  };
  const Case cases[] = {
      {"both unreadable", false, false, 0x80000030, "E AVDP Read error with Status  C000014F"},
      {"first unreadable, second bad", false, true, 0x80000200, "E AVDP Checksum, CRC, TagID error with Status  C000014F"},
  };
  size_t alarms = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    vcb_->MountInfo = {};
    Bytes bad = vol::Anchor(kSecondAnchor);
    bad[20] ^= 1;
    Lay(4096, vol::Sector());
    LayAnchors(c.firstLaid ? vol::Anchor(256) : Bytes{}, c.secondLaid ? bad : Bytes{});
    EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.mountStatus);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    const auto messages = LogMessages();
    EXPECT_THAT(messages, Contains(c.message));
    alarms += Alarms(messages);
    StartLog(1);
  }
  EXPECT_EQ(alarms, 2u);
}

TEST_F(AnchorsTest, ARewritableMediumIsNotSupported) {
  LayAnchors(vol::Anchor(256), vol::Anchor(kSecondAnchor));
  vcb_->MountInfo.MediumType = 0xE2;
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000100u);
  const auto messages = LogMessages();
  EXPECT_EQ(Alarms(messages), 0u);
  EXPECT_THAT(messages, Contains("E Not WO Medium.  MediumType is 000000E2"));
}

TEST_F(AnchorsTest, ABadFirstAnchorIsRebuiltFromTheSecondAndWrittenBack) {
  Bytes bad = vol::Anchor(256, 288, 304);
  bad[0] = 3;  // not an anchor
  LayAnchors(bad, vol::Anchor(kSecondAnchor, 288, 304));
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PhysicalPartition.MvdsLsn, 288u);
  const Bytes written = ReadBack(256, 1);
  EXPECT_EQ(UdfCheckDescriptorTag(written.data(), vol::kSector), UdfTagState::Intact);
  EXPECT_EQ(vol::Get16(written, 0), 2);
  EXPECT_EQ(vol::Get16(written, 10), 496);
  EXPECT_EQ(vol::Get32(written, 12), 256u);
  EXPECT_EQ(vol::Get32(written, 20), 288u);
  EXPECT_EQ(vol::Get32(written, 28), 304u);
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains("I AVDP1 restore."));
  EXPECT_THAT(messages, Contains("I success restore AVDP1"));
}

TEST_F(AnchorsTest, DifferingAnchorsRewriteTheSecondFromTheFirst) {
  LayAnchors(vol::Anchor(256, 288, 304), vol::Anchor(kSecondAnchor, 288, 304, 8 * vol::kSector));
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PhysicalPartition.VdsSize, 16 * vol::kSector);
  const Bytes written = ReadBack(kSecondAnchor, 1);
  EXPECT_EQ(vol::Get32(written, 24), 16 * vol::kSector);
  EXPECT_EQ(vol::Get32(written, 12), kSecondAnchor);
  EXPECT_EQ(UdfCheckDescriptorTag(written.data(), vol::kSector), UdfTagState::Intact);
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains("I AVDP2 restore enable."));
  EXPECT_THAT(messages, Contains("I success restore AVDP2"));
}

TEST_F(AnchorsTest, AWriteProtectedMountOrNoRetriesWritesNothing) {
  for (const auto& [reasons, retries] : {std::pair{0x400u, 3u}, std::pair{0u, 0u}}) {
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    Bytes bad = vol::Anchor(kSecondAnchor);
    bad[100] = 1;
    LayAnchors(vol::Anchor(256), bad);
    vcb_->MountInfo.WriteProtectReasonFlags = reasons;
    vcb_->MaxWriteMetaRetry = retries;
    EXPECT_EQ(Parse(), STATUS_SUCCESS);
    EXPECT_THAT(Opcodes(), Not(Contains(0x2A)));
  }
}

TEST_F(AnchorsTest, AFailingWriteLeavesTheMountToDecide) {
  Bytes bad = vol::Anchor(kSecondAnchor);
  bad[100] = 1;
  LayAnchors(vol::Anchor(256), bad);
  // SYNCHRONIZE CACHE fails every time at the port: a sense failure would log a line for each of the
  // many tries, more than the log's queue keeps.
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kPortFailure;
  fault.opcode = 0x35;
  fault.times = -1;
  drive_->AddFault(fault);
  EXPECT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains(HasSubstr("E Failed to syncronize cache restore AVDP2")));
  EXPECT_THAT(messages, Contains("I Fail to reconstruct AVDP. Make READ ONLY."));
}

TEST_F(AnchorsTest, ASecondAnchorJustAfterABlockBoundaryIsReadAsOneSector) {
  Lay(256, FirstBlock(vol::Anchor(256)));
  Lay(kSecondBlock, vol::Anchor(kSecondBlock));
  MakeLaidDrive();
  ASSERT_EQ(Parse(kSecondBlock + 1), STATUS_SUCCESS);
  EXPECT_THAT(Opcodes(), Not(Contains(0x2A)));  // the second anchor was good
}

}  // namespace
