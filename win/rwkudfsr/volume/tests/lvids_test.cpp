// The integrity sequence parse over sequences laid down on a write-once disc in an emulated unit.
#include <gmock/gmock.h>

#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using vol::Bytes;

class LvidsTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
    vcb_->TagSerialNumber = vol::kSerial;
  }
  void TearDown() override {
    buffer_.Free();
    VolumeFixture::TearDown();
  }
  void LaySequence(const Bytes& sequence) {
    Bytes block(32 * vol::kSector, 0);
    std::copy(sequence.begin(), sequence.end(), block.begin());
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    Lay(vol::kLvis, block);
    MakeLaidDrive();
  }
  NTSTATUS Parse(ULONG length = 0x10000) {
    return YmfsParseLVIDS(&irpContext_, vcb_.get(), vol::kLvis, length, &buffer_, &restores_, 1, 0, 0);
  }

  KPooledBuffer buffer_;
  ULONG restores_ = 99;
};

TEST_F(LvidsTest, AClosedSequenceOfThisProductMountsWritable) {
  LaySequence(vol::Lvis(3, 1, 0x4321, "*Zarv JOVFS", 0x0C, 0x02, 1));
  vcb_->FileUniqueID = 0x100;
  vcb_->FileCounts = 5;
  vcb_->MountInfo.MediumType = 0xE2;  // a medium type whose free space table is kept
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(restores_, 0u);
  EXPECT_EQ(vcb_->PhysicalPartition.LvidLsn, vol::kLvis);
  EXPECT_EQ(vcb_->FileUniqueID, 0x4321u);
  EXPECT_EQ(vcb_->FileCounts, 0u);
  EXPECT_EQ(vcb_->UdfRevision, 0x0260);
  EXPECT_EQ(vcb_->FreeSpaceTable[0], 100u);
  EXPECT_EQ(vcb_->FreeSpaceTable[2], 102u);
  EXPECT_EQ(vcb_->FreeSpaceTable[3], 0u);
  const UCHAR suffix[8] = {6, 0, 0x0C, 0x02, 0x01, 0x10, 0x55, 0x3A};
  EXPECT_EQ(0, std::memcmp(vcb_->ImplementationIdentifier + 24, suffix, 8));
  EXPECT_EQ(0, std::memcmp(vcb_->ImplementationIdentifier + 1, "*Zarv JOVFS", 11));
  EXPECT_EQ(vcb_->MountInfo.VolumeStatus & 0x83, 0x81);
  EXPECT_FALSE(vcb_->IsolatedVolume);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
}

struct Outcome {
  const char* name;
  Bytes sequence;
  NTSTATUS status;
  ULONG mountStatus;
  ULONG accessMode;
  const char* message;
};

TEST_F(LvidsTest, BrokenSequencesAreRawAndForeignOrFutureOnesReadOnly) {
  Bytes lvidOnly = vol::Lvis();
  lvidOnly.resize(vol::kSector);
  Bytes twoLvids = vol::Lvis();
  std::copy(lvidOnly.begin(), lvidOnly.end(), twoLvids.begin() + vol::kSector);
  Bytes badCrc = vol::Lvis();
  badCrc[500] ^= 1;
  Bytes tdFirst = vol::Lvis();
  std::rotate(tdFirst.begin(), tdFirst.begin() + vol::kSector, tdFirst.end());
  const Outcome cases[] = {
      {"LVID without TD", lvidOnly, STATUS_UNRECOGNIZED_VOLUME, 0x80000100, 2, "E TD was not end of LVIS. Do Raw Mount"},
      {"TD first", tdFirst, STATUS_UNRECOGNIZED_VOLUME, 0x80000100, 2, "E LVID is not the first LB. Do Raw Mount"},
      {"second LVID", twoLvids, STATUS_UNRECOGNIZED_VOLUME, 0x80000100, 2,
       "E Function returns error.  Value is C000014F"},
      {"bad CRC", badCrc, STATUS_UNRECOGNIZED_VOLUME, 0x80000030, 2,
       "E Function returns error. Do Raw Mount. LVID restore:0. Value is 00000000"},
      {"one partition", vol::Lvis(1), STATUS_UNRECOGNIZED_VOLUME, 0x80000200, 2, "E NumPartitions err. Num=1"},
      {"fourteen partitions", vol::Lvis(14), STATUS_UNRECOGNIZED_VOLUME, 0x80000200, 2, "E NumPartitions err. Num=14"},
      {"other serial", vol::Lvis(2, 1, 1, "*Zarv JOVFS", 0x0C, 2, 1, 8), STATUS_UNRECOGNIZED_VOLUME, 0x80000030, 2,
       "E LVID tag serial number 00000008"},
      {"integrity type", vol::Lvis(2, 7), STATUS_UNRECOGNIZED_VOLUME, 0x80000030, 2, "E Invalid Integrity Type 7"},
      {"another implementation", vol::Lvis(2, 1, 1, "*Other FS"), STATUS_UNRECOGNIZED_VOLUME, 0x80000100, 2,
       "E Illegal Finalizer(0). return with status C000014F"},
      {"future format", vol::Lvis(2, 1, 1, "*Zarv JOVFS", 0x0D), STATUS_SUCCESS, 0x80000100, 0,
       "W [E:UniqueID 0A0B0C01] Read Only mount: This volume is future version [13/12]."},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    LaySequence(c.sequence);
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = 0xF1;
    EXPECT_EQ(Parse(), c.status);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.mountStatus);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, c.accessMode);
    EXPECT_NE(vcb_->MountInfo.WriteProtectReasonFlags & 0x80000, 0u);
    EXPECT_THAT(LogMessages(), Contains(c.message));
    StartLog(1);
  }
}

TEST_F(LvidsTest, AnOpenIsolatedVolumeIsMarkedInTheVolumeStatus) {
  LaySequence(vol::Lvis(2, 0, 1, "*Zarv JOVFS", 0x0C, 0x02, 3));
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->IsolatedVolume);
  EXPECT_THAT(LogMessages(), Contains("I LVID is Opened."));
}

TEST_F(LvidsTest, ARollbackMountIgnoresAFutureFormatAndKeepsItsVersions) {
  LaySequence(vol::Lvis(2, 1, 1, "*Zarv JOVFS", 0x0D));
  vcb_->RollbackMode = TRUE;
  vcb_->ImplementationIdentifier[26] = 0x0B;
  vcb_->ImplementationIdentifier[27] = 0x01;
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
  EXPECT_EQ(vcb_->ImplementationIdentifier[26], 0x0B);
  EXPECT_EQ(vcb_->ImplementationIdentifier[27], 0x01);
}

TEST_F(LvidsTest, AnUnreadableSequenceIsJudgedByWhatTheBufferHolds) {
  // Only the LVID and the TD were recorded: the read of the whole extent reports a blank check and
  // delivers nothing, so the walk finds no LVID.
  Lay(vol::kLvis, vol::Lvis());
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000100u);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0x80000u);
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains(HasSubstr("I LVIS can not be read.")));
  EXPECT_THAT(messages, Contains("E LVID is not the first LB. Do Raw Mount"));
}

}  // namespace
