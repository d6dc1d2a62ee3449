// What the driver records in the volume structures: the entity identifiers and the Volume Descriptor
// Sequence of a write-once disc as the rebuild lays it down.
#include "testing/volume_writer_fixture.h"

using ::testing::ElementsAreArray;

namespace {

class VolumeStructuresTest : public VolumeWriterTest {
 protected:
  void SetUp() override {
    VolumeWriterTest::SetUp();
    MvdsCache(vcb_.get()).Allocate(KPOOL_PAGED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
    RvdsCache(vcb_.get()).Allocate(KPOOL_PAGED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
  }
  void Build(ULONG lastLba, ULONG mediaUniqueId = 0x1234ABCD) {
    std::vector<UCHAR> work(0x10000);
    TIME_FIELDS t{};
    t.Year = 2026;
    t.Month = 12;
    t.Day = 14;
    t.Hour = 9;
    ASSERT_EQ(RwkfsrBuildVDSWO(&irpContext_, vcb_.get(), work.data(), 0x10000, &t, 0x103C, lastLba, mediaUniqueId),
              STATUS_SUCCESS);
  }
  PUCHAR Main(ULONG sector) { return static_cast<PUCHAR>(MvdsCache(vcb_.get()).Buffer) + sector * 2048; }
  PUCHAR Reserve(ULONG sector) { return static_cast<PUCHAR>(RvdsCache(vcb_.get()).Buffer) + sector * 2048; }
  static std::string Text(const UCHAR* field, size_t length) {
    return std::string(reinterpret_cast<const char*>(field), length);
  }
};

TEST_F(VolumeStructuresTest, EntityIdentifiers) {
  struct Case {
    ULONG kind;
    USHORT tag;
    const char* text;
    std::vector<UCHAR> suffix;  // bytes 24-31
  } cases[] = {
      {0, UDF_TAG_LVD, "*OSTA UDF Compliant", {0x60, 0x02, 0, 0, 0, 0, 0, 0}},
      {0, UDF_TAG_FSD, "*OSTA UDF Compliant", {0x60, 0x02, 0, 0, 0, 0, 0, 0}},
      {1, UDF_TAG_IUVD, "*UDF LV Info", {0x60, 0x02, 6, 0, 0, 0, 0, 0}},
      {1, UDF_TAG_LVD, "*UDF Metadata Partition", {0x60, 0x02, 6, 0, 0, 0, 0, 0}},
      {2, UDF_TAG_FID, "*Zarv JOVFS", {6, 0, 0x0C, 0x02, 0x01, 0x10, 0x55, 0x3A}},
      {3, UDF_TAG_PD, "+NSR03", {0, 0, 0, 0, 0, 0, 0, 0}},
      {4, UDF_TAG_EAHD, "*Zarv JOVFS Hash", {6, 0, 0, 0, 0, 0, 0, 0}},
      {4, UDF_TAG_EFE, "*Zarv JOVFS PrevLoc", {6, 0, 0, 0, 0, 0, 0, 0}},
      {3, UDF_TAG_LVID, "", {0, 0, 0, 0, 0, 0, 0, 0}},  // not in the table: no text, the suffix still
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UCHAR id[32];
    std::memset(id, 0xEE, sizeof(id));
    ASSERT_TRUE(YmfsMakeEntityId(vcb_.get(), id, c.kind, c.tag));
    EXPECT_EQ(id[0], 0);
    std::string text(23, '\0');
    std::memcpy(text.data(), c.text, std::strlen(c.text));
    EXPECT_EQ(Text(id + 1, 23), text);
    EXPECT_THAT(std::vector<UCHAR>(id + 24, id + 32), ElementsAreArray(c.suffix));
  }

  UCHAR id[32];
  vcb_->IsREMedium = TRUE;
  vcb_->VolTypeInfo = 0x10;
  YmfsMakeEntityId(vcb_.get(), id, YMFS_ENTITY_UDF, UDF_TAG_IUVD);
  EXPECT_EQ(id[24] | id[25] << 8, 0x0250);
  YmfsMakeEntityId(vcb_.get(), id, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_PVD);
  EXPECT_EQ(id[20], 1);  // volume type 1
  std::memset(id, 0xEE, sizeof(id));
  EXPECT_FALSE(YmfsMakeEntityId(vcb_.get(), id, 5, UDF_TAG_PVD));
  EXPECT_THAT(std::vector<UCHAR>(id, id + 32), ElementsAreArray(std::vector<UCHAR>(32, 0)));
}

TEST_F(VolumeStructuresTest, WriteOnceSequenceBySlotAndMedium) {
  struct Case {
    UCHAR medium;
    ULONG slot;
    ULONG mainLsn, reserveLsn, lvidsLsn;
    ULONG reserveSectors;
    const char* volumeId;
  } cases[] = {
      {0xE3, 0, 288, 304, 320, 288, "JOVFS VOL01"},
      {0xE3, 12, 288, 304, 320, 288, "JOVFS VOL13"},
      {0xF2, 0, 384, 512, 640, 2560, "JOVFS VOL01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumeId);
    vcb_->MountInfo.MediumType = c.medium;
    vcb_->SlotNumber = c.slot;
    vcb_->VolumeSetIdentifierCharsMade = FALSE;
    vcb_->VolumeSetIdentifierWideMade = FALSE;
    std::memcpy(vcb_->MediumSerialNumber, "SERIAL-0042                     ", 32);
    const ULONG last = 0x200000;
    Build(last);

    const USHORT order[] = {UDF_TAG_PVD, UDF_TAG_IUVD, UDF_TAG_PD, UDF_TAG_LVD, UDF_TAG_USD, UDF_TAG_TD};
    for (ULONG i = 0; i < 6; ++i) {
      EXPECT_TRUE(Intact(Main(i), order[i], c.mainLsn + i)) << i;
      EXPECT_TRUE(Intact(Reserve(i), order[i], c.reserveLsn + i)) << i;
    }
    const auto* pvd = reinterpret_cast<const UdfPrimaryVolumeDescriptor*>(Main(0));
    EXPECT_EQ(pvd->VolumeIdentifier[0], 8);
    EXPECT_EQ(Text(pvd->VolumeIdentifier + 1, 11), c.volumeId);
    EXPECT_EQ(pvd->VolumeIdentifier[31], 12);
    EXPECT_EQ(pvd->VolumeSequenceNumber, c.slot + 1);
    EXPECT_EQ(pvd->Flags, 1);
    EXPECT_EQ(Text(pvd->VolumeSetIdentifier + 1, 48), "1234ABCDJOVFS   SERIAL-0042                     ");
    EXPECT_EQ(pvd->VolumeSetIdentifier[127], 49);
    EXPECT_EQ(pvd->RecordingDateAndTime.TypeAndTimezone, 0x103C);
    EXPECT_EQ(std::memcmp(vcb_->PvdRecordingTime, &pvd->RecordingDateAndTime, 12), 0);
    EXPECT_EQ(vcb_->MediaUniqueId, 0x1234ABCDu);
    EXPECT_EQ(std::string(vcb_->MediaIdText, 11), "SERIAL-0042");
    EXPECT_EQ(vcb_->VolumeSetIdentifierWide[16], u'S');

    const auto* iuvd = reinterpret_cast<const UdfImplementationUseVolumeDescriptor*>(Main(1));
    EXPECT_EQ(Text(iuvd->LogicalVolumeIdentifier, 12), "\x08SERIAL-0042");  // trailing blanks dropped
    EXPECT_EQ(iuvd->LogicalVolumeIdentifier[127], 12);

    const auto* pd = reinterpret_cast<const UdfPartitionDescriptor*>(Main(2));
    EXPECT_EQ(pd->PartitionStartingLocation, 4096u);
    EXPECT_EQ(pd->PartitionLength, last - c.reserveSectors - 4095);
    EXPECT_EQ(vcb_->PhysicalPartition.LenSects, pd->PartitionLength);

    const auto* lvd = reinterpret_cast<const UdfLogicalVolumeDescriptor*>(Main(3));
    EXPECT_EQ(lvd->NumberOfPartitionMaps, c.slot + 2);
    EXPECT_EQ(lvd->MapTableLength, 6 * c.slot + 70);
    EXPECT_EQ(lvd->Tag.CRCLength, 494 + 6 * c.slot);
    EXPECT_EQ(lvd->IntegritySequenceExtent.Location, c.lvidsLsn);
    EXPECT_EQ(lvd->LogicalVolumeContentsUse.ExtentLength, 4096u);
    const auto* map = reinterpret_cast<const UdfMetadataPartitionMap*>(Main(3) + 440);
    EXPECT_EQ(map->PartitionMapType, 2);
    EXPECT_EQ(map->VolumeSequenceNumber, c.slot + 1);
    EXPECT_EQ(map->MetadataFileLocation, 288u);
    EXPECT_EQ(map->MetadataMirrorFileLocation, 304u);
    EXPECT_EQ(map->MetadataBitmapFileLocation, 0xFFFFFFFFu);
    const auto* lastMap = reinterpret_cast<const UdfPartitionMapType1*>(Main(3) + 504 + 6 * c.slot);
    EXPECT_EQ(lastMap->VolumeSequenceNumber, c.slot + 1);
    EXPECT_EQ(vcb_->PhysicalPartition.LvidsLsn, c.lvidsLsn);
    EXPECT_EQ(vcb_->Metadata.FeRsn, vcb_->PhysicalPartition.LenSects + 1);  // past the partition
    EXPECT_EQ(vcb_->FsdRsn, 0u);
  }
}

TEST_F(VolumeStructuresTest, SubstituteSerialAndKeptVolumeSetIdentifier) {
  vcb_->MountInfo.MediumType = 0xE3;
  std::memcpy(vcb_->MediumSerialNumber, "_0000ABCD", 9);
  vcb_->MediumSerialIsSubstitute = TRUE;
  Build(0x200000, 0xCAFE);
  const auto* pvd = reinterpret_cast<const UdfPrimaryVolumeDescriptor*>(Main(0));
  EXPECT_EQ(Text(pvd->VolumeSetIdentifier + 1, 16), "0000CAFEJOVFS   ");
  EXPECT_EQ(pvd->VolumeSetIdentifier[127], 17);
  const auto* lvd = reinterpret_cast<const UdfLogicalVolumeDescriptor*>(Main(3));
  EXPECT_EQ(Text(lvd->LogicalVolumeIdentifier, 10), "\x08_0000ABCD");
  EXPECT_EQ(lvd->LogicalVolumeIdentifier[127], 10);

  // A later build keeps the identifier made once per mount.
  Build(0x200000, 0xBEEF);
  EXPECT_EQ(Text(pvd->VolumeSetIdentifier + 1, 16), "0000CAFEJOVFS   ");
  EXPECT_EQ(pvd->VolumeSetIdentifier[127], 17);
  EXPECT_EQ(vcb_->MediaUniqueId, 0xCAFEu);
}

TEST_F(VolumeStructuresTest, RollbackPointLocations) {
  vcb_->MountInfo.MediumType = 0xE3;
  vcb_->RollbackMode = TRUE;
  vcb_->RollbackPoint.FSDLsn = 4096 + 600;
  vcb_->RollbackPoint.MetadataFELsn = 4096 + 640;
  Build(0x200000);
  const auto* lvd = reinterpret_cast<const UdfLogicalVolumeDescriptor*>(Main(3));
  const auto* map = reinterpret_cast<const UdfMetadataPartitionMap*>(Main(3) + 440);
  EXPECT_EQ(lvd->LogicalVolumeContentsUse.LogicalBlockNumber, 600u);
  EXPECT_EQ(map->MetadataFileLocation, 640u);
  EXPECT_EQ(map->MetadataMirrorFileLocation, 656u);
  EXPECT_EQ(vcb_->FsdRsn, 600u);
}

}  // namespace
