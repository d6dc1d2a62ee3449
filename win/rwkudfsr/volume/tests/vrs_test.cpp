// The recognition area parse over a disc laid down in an emulated unit.
#include <gmock/gmock.h>

#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;
using ::testing::Not;

namespace {

class VrsTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
  }
  void TearDown() override {
    buffer_.Free();
    VolumeFixture::TearDown();
  }
  NTSTATUS Parse() { return YmfsParseVRS(&irpContext_, vcb_.get(), &buffer_, 1); }

  KPooledBuffer buffer_;
};

TEST_F(VrsTest, TheRecordedSequenceIsAcceptedAndTheAreaIsLeftInTheBuffer) {
  vol::Bytes area = vol::VrsArea();
  area[19 * vol::kSector + 5] = 0x77;  // sectors 19-31 are not examined
  Lay(0, area);
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
  ASSERT_EQ(buffer_.Length, 32 * vol::kSector);
  EXPECT_EQ(0, std::memcmp(buffer_.Buffer, area.data(), area.size()));
}

// Damage to the descriptors: refused with the mount information untouched.
TEST_F(VrsTest, ADescriptorUnlikeTheRecordedOneIsRefusedWithoutMarking) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  const Case cases[] = {
      {"NSR02 in sector 17", 17 * 2048 + 5, '2'},
      {"trailing byte of sector 18", 18 * 2048 + 2047, 1},
      {"structure version of sector 16", 16 * 2048 + 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vol::Bytes area = vol::VrsArea();
    area[c.offset] = c.value;
    laid_.clear();
    Lay(0, area);
    vcb_->MountInfo = {};
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    MakeLaidDrive();
    EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
  }
  EXPECT_THAT(LogMessages(), Contains("E Function returns error.  Value is C000014F"));
}

TEST_F(VrsTest, AByteInTheSystemAreaMarksTheVolumeRaw) {
  vol::Bytes area = vol::VrsArea();
  area[0x7FFF] = 1;
  Lay(0, area);
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000200u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0x80000u);
  const auto messages = LogMessages();
  EXPECT_EQ(Alarms(messages), 1u);
  EXPECT_THAT(messages, Contains("E LSN 0-15 is not zero. ChkAddr = 0x00007FFF"));
}

TEST_F(VrsTest, AnErasedAreaIsUnformattedOnARewritableDiscOnly) {
  Lay(0, vol::Bytes(32 * vol::kSector, 0));
  Lay(32, vol::Sector());  // recorded, so that the area reads as zeros
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);  // write-once: refused at the descriptors

  vcb_->IsREMedium = TRUE;
  vcb_->InhibitAlarm = TRUE;
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000010u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  const auto messages = LogMessages();
  EXPECT_EQ(Alarms(messages), 0u);
  EXPECT_THAT(messages, Contains("E VRS is all zero."));
}

TEST_F(VrsTest, AnUnreadableAreaLeavesTheDecisionToTheAnchors) {
  Lay(4096, vol::Sector());  // the area itself was never recorded: the drive reports a blank check
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000030u);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0x80000u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
  const auto messages = LogMessages();
  EXPECT_EQ(Alarms(messages), 0u);
  EXPECT_THAT(messages, Not(Contains(testing::HasSubstr("MarkVolumeRaw"))));
}

class VrsRepairTest : public VolumeFixture {
 protected:
  void TearDown() override {
    buffer_.Free();
    VolumeFixture::TearDown();
  }
  KPooledBuffer buffer_;
  NTSTATUS Repair(PVCB vcb, BOOLEAN noDiscChange = FALSE) {
    return YmfsCheckAndRepairPhysicalPartitionOf64Byte(&irpContext_, target_, vcb, SLOT_NO_CHANGE, 12, noDiscChange);
  }
  bool Wrote() {
    const auto codes = Opcodes();
    return std::find(codes.begin(), codes.end(), 0x2A) != codes.end();
  }
};

TEST_F(VrsRepairTest, AReadableAreaIsLeftAlone) {
  Lay(0, vol::Bytes(32 * vol::kSector, 0x33));
  MakeLaidDrive();
  EXPECT_EQ(Repair(vcb_.get()), STATUS_SUCCESS);
  EXPECT_FALSE(Wrote());
}

TEST_F(VrsRepairTest, AnUnreadableAreaIsWrittenWithTheRecognitionSequence) {
  Lay(4096, vol::Sector());
  MakeLaidDrive();
  EXPECT_EQ(Repair(vcb_.get()), STATUS_SUCCESS);
  EXPECT_TRUE(Wrote());
  EXPECT_EQ(ReadBack(0, 32), vol::VrsArea());
  EXPECT_EQ(YmfsParseVRS(&irpContext_, vcb_.get(), &buffer_, 1), STATUS_SUCCESS);
  buffer_.Free();
  EXPECT_THAT(LogMessages(), Contains(testing::HasSubstr("I Read failed and make VRS image Status=0x")));
}

TEST_F(VrsRepairTest, WithoutRetriesOrWithoutAVolumeNothingIsWritten) {
  Lay(4096, vol::Sector());
  MakeLaidDrive();
  vcb_->MaxWriteMetaRetry = 0;
  EXPECT_EQ(Repair(vcb_.get()), STATUS_SUCCESS);  // the write protection's status
  EXPECT_NE(Repair(nullptr, TRUE), STATUS_SUCCESS);
  EXPECT_FALSE(Wrote());
}

TEST(VrsImage, HoldsTheThreeDescriptorsOnly) {
  std::vector<UCHAR> image(32 * 2048, 0xEE);
  YmfsMakeVRSImage(image.data());
  EXPECT_EQ(image, vol::VrsArea());
}

}  // namespace
