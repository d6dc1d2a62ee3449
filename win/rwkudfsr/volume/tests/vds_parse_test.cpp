// The volume descriptor sequence parse: the two copies, their restore in memory, and the walk over the
// descriptors, over sequences laid down on a write-once disc in an emulated unit.
#include <functional>

#include <gmock/gmock.h>

#include "structures/udf_crc.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using vol::Bytes;
using vol::Sequence;

class VdsParseTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
    vcb_->TagSerialNumber = vol::kSerial;
    vcb_->VolTypeInfo = 0x82;
  }
  void TearDown() override {
    MvdsCache(vcb_.get()).Free();
    RvdsCache(vcb_.get()).Free();
    VolumeFixture::TearDown();
  }
  // Both copies of the sequence on the disc in `slot`.
  void LayBoth(const Sequence& main, const Sequence& reserve, int slot = 0) {
    Lay(vol::kMvds, main.Tag(vol::kMvds));
    Lay(vol::kRvds, reserve.Tag(vol::kRvds));
    MakeLaidDrive(0xF1, slot);
  }
  NTSTATUS Parse(UCHAR fromFsCache = 0) {
    return YmfsParseVDS(&irpContext_, vcb_.get(), vol::kMvds, vol::kRvds, 16 * vol::kSector, &discChange_, 1,
                        fromFsCache, 0);
  }
  Bytes Image(KPooledBuffer& buffer) {
    const auto* p = static_cast<const uint8_t*>(buffer.Buffer);
    return Bytes(p, p + YMFS_VDS_IMAGE_SIZE);
  }
  // As the anchor parse leaves the partition record before the sequence is read.
  void ClearPositions() {
    RtlZeroMemory(&vcb_->PhysicalPartition, offsetof(decltype(vcb_->PhysicalPartition), VdsBuffers));
  }
  static uint32_t TagLocation(const Bytes& image, uint32_t index) { return vol::Get32(image, index * vol::kSector + 12); }

  UCHAR discChange_ = 0xFF;
};

TEST_F(VdsParseTest, TheRecordedSequenceIsAcceptedAndStored) {
  Sequence sequence(0);
  LayBoth(sequence, sequence);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(discChange_, 0);
  const auto& p = vcb_->PhysicalPartition;
  EXPECT_EQ(p.PvdLsn, vol::kMvds);
  EXPECT_EQ(p.IuvdLsn, vol::kMvds + 1);
  EXPECT_EQ(p.PdLsn, vol::kMvds + 2);
  EXPECT_EQ(p.LvdLsn, vol::kMvds + 3);
  EXPECT_EQ(p.UsdLsn, vol::kMvds + 4);
  EXPECT_EQ(p.StartLsn, vol::kPartitionStart);
  EXPECT_EQ(p.LenSects, vol::kPartitionLength);
  EXPECT_EQ(p.LvidsLsn, vol::kLvis);
  EXPECT_EQ(p.LvidsSize, 0x10000u);
  EXPECT_EQ(vcb_->FsdRsn, 320u);
  EXPECT_EQ(vcb_->FsdSize, vol::kSector);
  EXPECT_EQ(vcb_->Metadata.FeRsn, 288u);
  EXPECT_EQ(vcb_->Metadata.MirrorFeRsn, 304u);
  EXPECT_EQ(vcb_->MediaUniqueId, 0x0A1B2C3Du);
  EXPECT_EQ(std::string(vcb_->MediaIdText, 11), "SERIAL-0001");
  EXPECT_EQ(vcb_->VolumeSetIdentifierWide[0], u'0');
  EXPECT_EQ(vcb_->VolumeSetIdentifierWide[48], 0);
  EXPECT_EQ(vcb_->VolTypeInfo, 0x12);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
  EXPECT_EQ(Image(MvdsCache(vcb_.get())), sequence.Tag(vol::kMvds));
  EXPECT_EQ(Image(RvdsCache(vcb_.get())), sequence.Tag(vol::kRvds));
}

TEST_F(VdsParseTest, ABadMainCopyIsRestoredFromTheReserve) {
  Sequence sequence(0);
  Bytes main = sequence.Tag(vol::kMvds);
  main[2 * vol::kSector + 100] ^= 1;  // the PD's CRC no longer matches
  Lay(vol::kMvds, main);
  Lay(vol::kRvds, sequence.Tag(vol::kRvds));
  MakeLaidDrive();
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  const Bytes mvds = Image(MvdsCache(vcb_.get()));
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(TagLocation(mvds, i), vol::kMvds + i);
  EXPECT_EQ(Image(RvdsCache(vcb_.get())), sequence.Tag(vol::kRvds));
  EXPECT_EQ(vcb_->PhysicalPartition.PdLsn, vol::kMvds + 2);  // the walk names the main extent's sectors
  // The restored main image is the reserve fixed for the main place: every tag is intact there.
  EXPECT_TRUE(YmfsCheckVdsCRCAndChecksum(&irpContext_, vcb_.get(), YMFS_VDS_IMAGE_SIZE, mvds.data()));
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains("I MVDS Read or CRC or Check Sum"));
  EXPECT_THAT(messages, Contains("I Restore MVDS."));
}

TEST_F(VdsParseTest, ABadReserveCopyIsRestoredFromTheMain) {
  Sequence sequence(0);
  Bytes reserve = sequence.Tag(vol::kRvds);
  reserve[100] ^= 1;
  Lay(vol::kMvds, sequence.Tag(vol::kMvds));
  Lay(vol::kRvds, reserve);
  MakeLaidDrive();
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(Image(MvdsCache(vcb_.get())), sequence.Tag(vol::kMvds));
  const Bytes rvds = Image(RvdsCache(vcb_.get()));
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(TagLocation(rvds, i), vol::kRvds + i);
  EXPECT_THAT(LogMessages(), Contains("I Restore RVDS."));
}

TEST_F(VdsParseTest, TwoBadCopiesOrAnUnreadableSequenceMakeTheVolumeUnreadable) {
  Sequence sequence(0);
  Bytes main = sequence.Tag(vol::kMvds);
  main[100] ^= 1;
  Bytes reserve = sequence.Tag(vol::kRvds);
  reserve[100] ^= 1;
  Lay(vol::kMvds, main);
  Lay(vol::kRvds, reserve);
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000030u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);

  vcb_->MountInfo = {};
  vcb_->MountInfo.MediumType = 0xF1;
  EXPECT_EQ(YmfsParseVDS(&irpContext_, vcb_.get(), 0x100000, 0, 16 * vol::kSector, nullptr, 1, 0, 0),
            STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000030u);
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains("E RVDS Read or CRC or Check Sum error."));
  EXPECT_THAT(messages, Contains(HasSubstr("E Failed to read VDS with status")));
}

TEST_F(VdsParseTest, ARewritableMediumTypeIsNotSupported) {
  MakeLaidDrive();
  vcb_->MountInfo.MediumType = 0xE2;
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000100u);
  EXPECT_EQ(Alarms(LogMessages()), 0u);
  EXPECT_EQ(discChange_, 0xFF);
}

// One damaged field per case: what the walk makes of it.
struct Damage {
  const char* name;
  std::function<void(Sequence&)> change;
  NTSTATUS status;
  ULONG mountStatus;
  ULONG reasons;
  ULONG accessMode;
  const char* message;
};

TEST_F(VdsParseTest, DamagedDescriptorsAreRefusedOrRestricted) {
  const Damage cases[] = {
      {"interchange level", [](Sequence& s) { vol::Put16(s[1], 60, 2); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100,
       0x80000, 2, "E Function returns error.  Value is C000014F"},
      {"volume type byte 2", [](Sequence& s) { vol::Put8(s[1], 388 + 20, 2); }, STATUS_UNRECOGNIZED_VOLUME,
       0x80000100, 0x80000, 2, "E ImplementationID is not matched. MatchSize[0x14] / CompareSize[0x18]"},
      {"foreign implementation", [](Sequence& s) { vol::PutBytes(s[1], 388, vol::Identifier("*Other FS")); },
       STATUS_UNRECOGNIZED_VOLUME, 0x80000200, 0x200, 2,
       "E ImplementationID is not matched. MatchSize[0x2] / CompareSize[0x18]"},
      {"flags", [](Sequence& s) { vol::Put16(s[1], 488, 0); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100, 0x80000, 2,
       "E Set Raw Mount. Flags Volume Set Identification is different. Flags[0]"},
      {"access type", [](Sequence& s) { vol::Put32(s[5], 184, 1); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100, 0x80000,
       2, "E Unsupported Access Type(1)"},
      {"partition flags", [](Sequence& s) { vol::Put16(s[5], 20, 3); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100,
       0x80000, 2, "E Unknown Partition Flags(3)"},
      {"PD implementation", [](Sequence& s) { vol::PutBytes(s[5], 196, vol::Identifier("*Other FS")); },
       STATUS_UNRECOGNIZED_VOLUME, 0, 0, 0, "E Implementation ID error"},
      {"unallocated space table", [](Sequence& s) { vol::Put32(s[5], 56, 2048); }, STATUS_UNRECOGNIZED_VOLUME,
       0x80000100, 0x80000, 2, "E UST Extent Length(2048) is not equal 0."},
      {"partition length", [](Sequence& s) { vol::Put32(s[5], 192, 1000); }, STATUS_SUCCESS, 0, 0, 0,
       "W Physical Paritition Size=0x000003E8"},
      {"hard write protect", [](Sequence& s) { vol::Put8(s[6], 216 + 26, 1); }, STATUS_SUCCESS, 0x80000100, 0x80000,
       0, "W Hardware Write Protect. Do Read Only Mount"},
      {"block size", [](Sequence& s) { vol::Put32(s[6], 212, 512); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100,
       0x80000, 2, "E Invalid Logical Block Size(512)"},
      {"UDF revision", [](Sequence& s) { vol::Put16(s[6], 216 + 24, 0x0250); }, STATUS_UNRECOGNIZED_VOLUME, 0, 0, 0,
       "E Function returns error.  Value is C000014F"},
      {"integrity extent", [](Sequence& s) { vol::Put32(s[6], 432, 0x10800); }, STATUS_UNRECOGNIZED_VOLUME,
       0x80000100, 0x80000, 2, "E Integrity Sequence Extent Size > 65536! Size=67584 "},
      {"physical map", [](Sequence& s) { vol::Put16(s[6], 506, 2); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100,
       0x80000, 2, "E Physical PM error."},
      {"metadata map", [](Sequence& s) { vol::Put16(s[6], 476, 2); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100,
       0x80000, 2, "E Metadata PM error."},
      {"FSD partition", [](Sequence& s) { vol::Put16(s[6], 256, 1); }, STATUS_UNRECOGNIZED_VOLUME, 0, 0, 0,
       "E Function returns error.  Value is C000014F"},
      {"FSD size", [](Sequence& s) { vol::Put32(s[6], 248, 0x10800); }, STATUS_UNRECOGNIZED_VOLUME, 0, 0, 0,
       "E Function returns error.  Value is C000014F"},
      {"unaligned entry", [](Sequence& s) { vol::Put32(s[6], 480, 289); }, STATUS_SUCCESS, 0, 0x80000, 0,
       "W FE not aligned to Block Do Read Only Mount"},
      {"duplicated metadata", [](Sequence& s) { vol::Put8(s[6], 498, 1); }, STATUS_UNRECOGNIZED_VOLUME, 0x80000100,
       0x80000, 2, "E Unsupported Metadata Partition Map Flags.  Value is C000014F"},
      {"unlinked sequence", [](Sequence& s) { vol::Put32(s[6], 480, vol::kPartitionStart + vol::kPartitionLength); },
       STATUS_SUCCESS, 0, 0, 0, "I Detect VDS Unlink[LastLSN - 120 + 1]. FeRsn=0x11000"},
      {"entry far beyond the partition",
       [](Sequence& s) { vol::Put32(s[6], 480, vol::kPartitionLength + 4095 + 1152); }, STATUS_UNRECOGNIZED_VOLUME,
       0x80000200, 0x80000, 2, "E Function returns error.  Value is C000014F"},
      {"sparable map", [](Sequence& s) { vol::PutBytes(s[6], 444, vol::Identifier("*UDF Sparable Partition")); },
       STATUS_UNRECOGNIZED_VOLUME, 0x80000100, 0x80000, 2, "E Sparable Partition Map into Partition Map"},
      {"no USD", [](Sequence& s) { s.descriptors.erase(s.descriptors.begin() + 4); }, STATUS_UNRECOGNIZED_VOLUME,
       0x80000030, 0x80000, 2, "E Not exist PVD/IUVD/PD/LVD/USD"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    Sequence sequence(0);
    c.change(sequence);
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    vcb_->MountInfo = {};
    ClearPositions();
    LayBoth(sequence, sequence);
    EXPECT_EQ(Parse(), c.status);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.mountStatus);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.reasons);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, c.accessMode);
    EXPECT_THAT(LogMessages(), Contains(c.message));
    StartLog(1);
  }
}

TEST_F(VdsParseTest, TheSequenceOfAnotherDiscIsRefused) {
  Sequence sequence(0);
  LayBoth(sequence, sequence, 1);
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000100u);
  EXPECT_THAT(LogMessages(),
              Contains("E Set Raw Mount. VolumeSequenceNumber is different. usVSN[1] SlotNumber[1]"));
}

TEST_F(VdsParseTest, ALaterDuplicateReplacesOnlyWithAHigherSequenceNumber) {
  for (const auto& [first, second, kept] : {std::tuple{5u, 3u, 0u}, std::tuple{3u, 5u, 1u}}) {
    Sequence sequence(0);
    vol::Put32(sequence[1], 16, first);
    Bytes later = sequence[1];
    vol::Put32(later, 16, second);
    sequence.descriptors.insert(sequence.descriptors.begin() + 1, {1, later});
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    ClearPositions();
    LayBoth(sequence, sequence);
    ASSERT_EQ(Parse(), STATUS_SUCCESS);
    EXPECT_EQ(vcb_->PhysicalPartition.PvdLsn, vol::kMvds + kept);
    EXPECT_EQ(vcb_->PvdSeqNumber, std::max(first, second));
    MvdsCache(vcb_.get()).Free();
    RvdsCache(vcb_.get()).Free();
  }
  EXPECT_THAT(LogMessages(), Contains("I Duplicated PVD(1) is found."));
}

TEST_F(VdsParseTest, SoftWriteProtectAsksForTheNextDiscWhileOneIsLeft) {
  Sequence sequence(0);
  vol::Put8(sequence[6], 216 + 26, 2);
  LayBoth(sequence, sequence);
  vcb_->TotalNumberOfDiscs = 3;
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(discChange_, 1);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);

  vcb_->LastWrittenSlot = 2;
  ClearPositions();
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(discChange_, 0);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000100u);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0x80000u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
}

TEST_F(VdsParseTest, ZeroSectorsEndTheWalkOnlyWithoutATagSerialNumber) {
  Sequence sequence(0);
  sequence.descriptors.pop_back();  // no TD
  vcb_->TagSerialNumber = 0;
  Lay(vol::kMvds, sequence.Tag(vol::kMvds, 0));
  Lay(vol::kRvds, sequence.Tag(vol::kRvds, 0));
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_SUCCESS);

  ClearPositions();
  const Bytes main = sequence.Tag(vol::kMvds);
  vcb_->TagSerialNumber = vol::kSerial;
  laid_.clear();
  jov::storage::DeleteStorageDevice(target_);
  target_ = nullptr;
  Lay(vol::kMvds, main);
  Lay(vol::kRvds, sequence.Tag(vol::kRvds));
  MakeLaidDrive();
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000030u);
  EXPECT_THAT(LogMessages(), Contains("E VDS tag serial number 00000000, tag id 00000000"));
}

TEST_F(VdsParseTest, TheWriteOnceCartridgeOfThreeLayersReadsTheReserveFarther) {
  Sequence sequence(0);
  Bytes area(256 * vol::kSector, 0);
  const Bytes main = sequence.Tag(vol::kMvds);
  const Bytes reserve = sequence.Tag(vol::kMvds + 128);
  std::copy(main.begin(), main.end(), area.begin());
  std::copy(reserve.begin(), reserve.end(), area.begin() + 128 * vol::kSector);
  Lay(vol::kMvds, area);
  MakeLaidDrive(0xF2);
  ASSERT_EQ(YmfsParseVDS(&irpContext_, vcb_.get(), vol::kMvds, 512, 16 * vol::kSector, nullptr, 1, 0, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(Image(RvdsCache(vcb_.get())), reserve);
}

TEST(FixVdsLocation, RenewsTagsForTheNewPlace) {
  VCB vcb{};
  IRP_CONTEXT context{};
  vcb.SlotNumber = 2;
  Sequence sequence(2);
  Bytes image = sequence.Tag(100);
  image.resize(YMFS_VDS_IMAGE_SIZE);
  ASSERT_EQ(YmfsFixVDSLocation(&context, &vcb, 16 * 2048, 500, image.data()), STATUS_SUCCESS);
  const uint16_t lengths[] = {496, 496, 496, 506, 8, 496};
  for (uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vol::Get32(image, i * 2048 + 12), 500 + i);
    EXPECT_EQ(vol::Get16(image, i * 2048 + 10), lengths[i]);
    EXPECT_EQ(UdfCheckDescriptorTag(image.data() + i * 2048, 2048), UdfTagState::Intact);
  }
  EXPECT_EQ(YmfsFixVDSLocation(&context, &vcb, 0, 500, image.data()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(YmfsFixVDSLocation(&context, nullptr, 2048, 500, image.data()), STATUS_INVALID_PARAMETER);
}

}  // namespace
