// The VDS writer: the patches of the images in the Vcb and the writes to the last written disc of an
// emulated unit, write-once and rewritable.
#include "testing/volume_writer_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

class VdsWriterTest : public VolumeWriterTest {
 protected:
  // Images as the rebuild makes them for the disc in the drive, then the Vcb's real locations.
  void MakeImages(ULONG slot = 0) {
    MvdsCache(vcb_.get()).Allocate(KPOOL_PAGED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
    RvdsCache(vcb_.get()).Allocate(KPOOL_PAGED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
    std::vector<UCHAR> work(0x10000);
    TIME_FIELDS t{};
    t.Year = 2026;
    t.Month = 1;
    t.Day = 1;
    vcb_->SlotNumber = slot;
    std::memcpy(vcb_->MediumSerialNumber, "SERIAL", 6);
    ASSERT_EQ(RwkfsrBuildVDSWO(&irpContext_, vcb_.get(), work.data(), 0x10000, &t, 0x1000,
                               static_cast<ULONG>(drive_->discSectors()) - 1, 0x42),
              STATUS_SUCCESS);
    vcb_->SlotNumber = vcb_->LastWrittenSlot;
    vcb_->Metadata.FeRsn = 288;
    vcb_->Metadata.MirrorFeRsn = 304;
    vcb_->FsdRsn = 320;
    vcb_->PhysicalPartition.VdsSize = 0x8000;
  }
  void SetLabel(const std::u16string& label) {
    label_ = label;
    vcb_->VolumeLabel.Buffer = label_.data();
    vcb_->VolumeLabel.Length = vcb_->VolumeLabel.MaximumLength = static_cast<USHORT>(label_.size() * 2);
  }
  NTSTATUS Update(ULONG lsn, ULONG writeProtectRequest = 0) {
    KeWaitForSingleObject(&vcb_->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = jov::SehTry(
        [&] { return YmfsUpdateVDS(&irpContext_, vcb_.get(), lsn, 0x8000, TRUE, writeProtectRequest); },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
    KeReleaseMutex(&vcb_->DriveCommandMutex, FALSE);
    return status;
  }
  static const UdfLogicalVolumeDescriptor* Lvd(const std::vector<uint8_t>& vds) {
    return reinterpret_cast<const UdfLogicalVolumeDescriptor*>(vds.data() + 3 * 2048);
  }
  static const UdfMetadataPartitionMap* Map(const std::vector<uint8_t>& vds) {
    return reinterpret_cast<const UdfMetadataPartitionMap*>(vds.data() + 3 * 2048 + 440);
  }

  std::u16string label_;
};

TEST_F(VdsWriterTest, WriteOnceCopiesCarryTheLabelAndTheMetadataLocations) {
  MakeWriteOnce(0xF1);
  MakeImages();
  SetLabel(u"Caf\u00e9");
  vcb_->Metadata.FeRsn = 352;
  vcb_->Metadata.MirrorFeRsn = 368;
  ASSERT_EQ(Update(288), STATUS_SUCCESS);
  EXPECT_THAT(Writes(), ElementsAre(std::pair{288u, 32u}));
  EXPECT_TRUE(Sent(0x35));
  EXPECT_TRUE(Sent(0x2F));
  const auto disc = Sectors(288, 32);
  EXPECT_EQ(std::memcmp(vcb_->FsCacheVdsBlock.Buffer, disc.data(), disc.size()), 0);
  for (uint32_t base : {0u, 16u}) {
    const std::vector<uint8_t> vds(disc.begin() + base * 2048, disc.begin() + (base + 6) * 2048);
    SCOPED_TRACE(base);
    EXPECT_TRUE(Intact(vds.data() + 2048, UDF_TAG_IUVD, 289 + base));
    EXPECT_TRUE(Intact(vds.data() + 3 * 2048, UDF_TAG_LVD, 291 + base));
    // Compression ID 16: big-endian units, the length byte last.
    const UCHAR expected[] = {16, 0, 'C', 0, 'a', 0, 'f', 0, 0xE9};
    EXPECT_EQ(std::memcmp(vds.data() + 2048 + 116, expected, sizeof(expected)), 0);
    EXPECT_EQ(vds[2048 + 243], 9);
    EXPECT_EQ(std::memcmp(Lvd(vds)->LogicalVolumeIdentifier, expected, sizeof(expected)), 0);
    EXPECT_EQ(Lvd(vds)->LogicalVolumeIdentifier[127], 9);
    EXPECT_EQ(Map(vds)->MetadataFileLocation, 352u);
    EXPECT_EQ(Map(vds)->MetadataMirrorFileLocation, 368u);
    EXPECT_EQ(Map(vds)->Flags, 0);
    EXPECT_EQ(Lvd(vds)->LogicalVolumeContentsUse.LogicalBlockNumber, 320u);
  }
}

TEST_F(VdsWriterTest, EmptyLabelAndTheEndOfTheWalk) {
  MakeWriteOnce(0xF1);
  MakeImages();
  // An IUVD after the zero sector that follows the TD is not part of the sequence.
  auto* main = static_cast<PUCHAR>(MvdsCache(vcb_.get()).Buffer);
  std::memcpy(main + 7 * 2048, main + 2048, 2048);
  ASSERT_EQ(Update(288), STATUS_SUCCESS);
  const auto disc = Sectors(288, 8);
  EXPECT_EQ(std::vector<uint8_t>(disc.begin() + 2048 + 116, disc.begin() + 2048 + 244), std::vector<uint8_t>(128, 0));
  EXPECT_EQ(disc[7 * 2048 + 116], 8);  // the serial's identifier, untouched
}

TEST_F(VdsWriterTest, SoftWriteProtectFlag) {
  MakeWriteOnce(0xF1);
  MakeImages();
  auto* lvd = reinterpret_cast<UdfLogicalVolumeDescriptor*>(static_cast<PUCHAR>(MvdsCache(vcb_.get()).Buffer) + 6144);
  lvd->DomainIdentifier[26] = UDF_DOMAIN_FLAG_HARD_WRITE_PROTECT;
  ASSERT_EQ(Update(288, 1), STATUS_SUCCESS);
  EXPECT_EQ(Sectors(291)[216 + 26], 0x03);
  ASSERT_EQ(Update(288, 2), STATUS_SUCCESS);
  EXPECT_EQ(Sectors(291)[216 + 26], 0x01);
  ASSERT_EQ(Update(288, 0), STATUS_SUCCESS);
  EXPECT_EQ(Sectors(291)[216 + 26], 0x01);
}

TEST_F(VdsWriterTest, MisalignedMetadataLocationRaises) {
  MakeWriteOnce(0xF1);
  MakeImages();
  vcb_->Metadata.FeRsn = 300;
  Lines();
  EXPECT_EQ(Update(288), STATUS_DISK_CORRUPT_ERROR);
  EXPECT_TRUE(Writes().empty());
  EXPECT_THAT(Lines(), Contains("E Exception occured with status C0000032"));
}

TEST_F(VdsWriterTest, RollbackRebuildsTheMapsForTheSlot) {
  MakeWriteOnce(0xF2, 2);
  MakeImages(4);
  vcb_->RollbackMode = TRUE;
  vcb_->SlotNumber = 2;
  vcb_->TotalNumberOfDiscs = 5;
  vcb_->MaxVolumeInfoWriteSize = 0x80000;
  CMPutBe32(vcb_->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_MEDIA_UNIQUE_ID, 0x77);
  vcb_->VolumeSetIdentifierCharsMade = FALSE;
  ASSERT_EQ(Update(384), STATUS_SUCCESS);
  // F2: both copies in one reserved 256-sector block, the reserve copy 128 sectors on, written at
  // once when the volume information goes 512 KiB at a time.
  EXPECT_TRUE(Sent(0xD2));
  EXPECT_THAT(Writes(), ElementsAre(std::pair{384u, 256u}));
  const auto vds = Sectors(384, 6);
  EXPECT_TRUE(Intact(vds.data(), UDF_TAG_PVD, 384));
  EXPECT_EQ(reinterpret_cast<const UdfPrimaryVolumeDescriptor*>(vds.data())->VolumeSequenceNumber, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vds.data()) + 72 + 1, 8), "00000077");
  EXPECT_TRUE(Intact(vds.data() + 3 * 2048, UDF_TAG_LVD, 387));
  EXPECT_EQ(Lvd(vds)->NumberOfPartitionMaps, 4u);
  EXPECT_EQ(Lvd(vds)->MapTableLength, 82u);
  EXPECT_EQ(Map(vds)->VolumeSequenceNumber, 3);
  const uint8_t* maps = vds.data() + 3 * 2048 + 504;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(maps[6 * i + 2], i + 1);
  EXPECT_EQ(std::vector<uint8_t>(maps + 18, maps + 30), std::vector<uint8_t>(12, 0));
  EXPECT_TRUE(Intact(Sectors(512).data(), UDF_TAG_PVD, 512));
}

TEST_F(VdsWriterTest, RewritableWritesTheEndOfTheDiscFirst) {
  MakeRewritable();
  MakeImages();
  vcb_->UsbLocation = 16;
  vcb_->Metadata.BitmapFeRsn = 336;
  drive_->ClearJournal();
  ASSERT_EQ(Update(256), STATUS_SUCCESS);
  const ULONG last = static_cast<ULONG>(drive_->discSectors()) - 1;
  EXPECT_THAT(Writes(), ElementsAre(std::pair{last - 31, 32u}, std::pair{256u, 32u}));
  EXPECT_FALSE(Sent(0x2F));
  for (ULONG at : {256u, last}) {
    const auto anchor = Sectors(at);
    ASSERT_TRUE(Intact(anchor.data(), UDF_TAG_AVDP, at));
    EXPECT_EQ(At<ULONG>(anchor, 16), 0x8000u);
    EXPECT_EQ(At<ULONG>(anchor, 20), 272u);
    EXPECT_EQ(At<ULONG>(anchor, 28), last - 31);
  }
  const auto main = Sectors(272, 6);
  const auto reserve = Sectors(last - 31, 6);
  EXPECT_EQ(Map(main)->MetadataBitmapFileLocation, 336u);
  EXPECT_EQ(Map(reserve)->MetadataBitmapFileLocation, 336u);
  const auto* pd = reinterpret_cast<const UdfPartitionDescriptor*>(main.data() + 2 * 2048);
  EXPECT_EQ(pd->PartitionHeader.UnallocatedSpaceBitmap.ExtentPosition, 16u);
  EXPECT_EQ(pd->PartitionHeader.UnallocatedSpaceBitmap.ExtentLength, ((last - 288 - 4088) / 8 + 2047) & ~2047u);
  EXPECT_EQ(std::memcmp(vcb_->FsCacheAnchorBlock2.Buffer, Sectors(last - 31, 32).data(), 0x10000), 0);
  EXPECT_EQ(std::memcmp(vcb_->FsCacheAnchorBlock1.Buffer, Sectors(256, 32).data(), 0x10000), 0);
}

}  // namespace
