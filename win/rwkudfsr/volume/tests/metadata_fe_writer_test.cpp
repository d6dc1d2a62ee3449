// The metadata file entry builder, its allocation descriptors and extent descriptors, and the
// marking of recorded blocks in a space bitmap.
#include "testing/volume_writer_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

class MetadataFeWriterTest : public VolumeWriterTest {
 protected:
  void SetUp() override {
    VolumeWriterTest::SetUp();
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    YmfsMcbInitialize(&vcb_->Metadata.MirrorMetadataMCB, PagedPool);
    vcb_->Metadata.BlockBuffers[0].Allocate(KPOOL_PAGED, 0x10000, jov::PoolTag("MqFE"));
    vcb_->PhysicalPartition.StartLsn = 4096;
    vcb_->PhysicalPartition.LenSects = 0x400000;
    vcb_->HMinFSFV = 0x5A;
    YmfsMakeEntityId(vcb_.get(), vcb_->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_EFE);
  }
  void TearDown() override {
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbUninitialize(&vcb_->Metadata.MirrorMetadataMCB);
    VolumeWriterTest::TearDown();
  }
  // Runs of recorded sectors, back to back in VSN, at the given partition blocks.
  void AddRuns(PLARGE_MCB mcb, const std::vector<std::pair<ULONG, ULONG>>& runs, ULONG vsn = 0) {
    for (const auto& [block, sectors] : runs) {
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(mcb, vsn, 4096 + block, sectors, 0, 0, TRUE));
      vsn += sectors;
    }
  }
  PUCHAR Cache(ULONG sector = 0) { return static_cast<PUCHAR>(vcb_->Metadata.BlockBuffers[0].Buffer) + sector * 2048; }
  std::vector<std::pair<ULONG, ULONG>> Ads(PUCHAR at, ULONG bytes) {
    std::vector<std::pair<ULONG, ULONG>> ads;
    for (ULONG i = 0; i < bytes; i += 8) {
      UdfShortAd ad;
      std::memcpy(&ad, at + i, 8);
      ads.push_back({ad.ExtentLength, ad.ExtentPosition});
    }
    return ads;
  }
};

TEST_F(MetadataFeWriterTest, EntryWithPrevLocAttribute) {
  PLARGE_MCB mcb = &vcb_->Metadata.MetadataMCB;
  AddRuns(mcb, {{320, 64}});
  // A hole, then a placed-but-unrecorded run: neither is described.
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(mcb, 128, 4096 + 1000, 32, YMD_AD_INTERPRET_ALLOC_NOREC, 0, TRUE));
  AddRuns(mcb, {{2000, 96}}, 160);

  ASSERT_EQ(YmfsUpdateMetadataFileEntry(&irpContext_, vcb_.get(), 288, 0x1234, 0x8000, 250, 320, 0x50000),
            STATUS_SUCCESS);
  const PUCHAR e = Cache(0);
  ASSERT_TRUE(Intact(e, UDF_TAG_EFE, 288));
  const auto* efe = reinterpret_cast<const UdfExtendedFileEntry*>(e);
  EXPECT_EQ(efe->StrategyType, 4);
  EXPECT_EQ(efe->MaximumNumberOfEntries, 1);
  EXPECT_EQ(efe->FileType, 250);
  EXPECT_EQ(efe->Uid, 0xFFFFFFFFu);
  EXPECT_EQ(efe->Permissions, 0x7FFFu);
  EXPECT_EQ(efe->Checkpoint, 1u);
  EXPECT_EQ(efe->InformationLength, 160u * 2048);
  EXPECT_EQ(efe->ObjectSize, 160u * 2048);
  EXPECT_EQ(efe->LogicalBlocksRecorded, 160u);
  EXPECT_EQ(std::memcmp(&efe->AccessTime, &efe->AttributeTime, 12), 0);
  EXPECT_EQ(efe->LengthOfExtendedAttributes, 80u);
  EXPECT_EQ(efe->Tag.CRCLength, 80 + 16 + 200);
  EXPECT_THAT(Ads(e + 216 + 80, efe->LengthOfAllocationDescriptors),
              ElementsAreArray(std::vector<std::pair<ULONG, ULONG>>{{64 * 2048, 320}, {96 * 2048, 2000}}));

  const PUCHAR ea = e + 216;
  ASSERT_TRUE(Intact(ea, UDF_TAG_EAHD, 288));
  EXPECT_EQ(At<ULONG>(std::vector<uint8_t>(ea, ea + 80), 16), 24u);
  EXPECT_EQ(std::memcmp(ea + 40 + 1, "*Zarv JOVFS PrevLoc", 19), 0);
  USHORT sum = 0;
  for (int i = 24; i < 72; ++i) sum = static_cast<USHORT>(sum + ea[i]);
  EXPECT_EQ(ea[72] | ea[73] << 8, sum);
  EXPECT_EQ(ea[74], 0x5A);
  EXPECT_EQ(At<ULONG>(std::vector<uint8_t>(ea, ea + 80), 76), 0x1234u);
  EXPECT_THAT(Lines(), Contains("I MetaData.FELsn:00001120, MetaData.EXTLsn:00001140, InfoLen=327680,"
                                "\tMetaExtSize=160, ExtSize=327680"));
}

TEST_F(MetadataFeWriterTest, RollbackLeavesTheAttributeOut) {
  vcb_->RollbackMode = TRUE;
  AddRuns(&vcb_->Metadata.MirrorMetadataMCB, {{336, 32}});
  ASSERT_EQ(YmfsUpdateMetadataFileEntry(&irpContext_, vcb_.get(), 304, 304, 0x8000, 251, 336, 0x10000),
            STATUS_SUCCESS);
  const PUCHAR e = Cache(16);  // block 304 lies in sector 16 of the slot
  ASSERT_TRUE(Intact(e, UDF_TAG_EFE, 304));
  const auto* efe = reinterpret_cast<const UdfExtendedFileEntry*>(e);
  EXPECT_EQ(efe->FileType, 251);
  EXPECT_EQ(efe->LengthOfExtendedAttributes, 0u);
  EXPECT_THAT(Ads(e + 216, efe->LengthOfAllocationDescriptors),
              ElementsAreArray(std::vector<std::pair<ULONG, ULONG>>{{32 * 2048, 336}}));
}

TEST_F(MetadataFeWriterTest, LongRunIsSplitAndManyRunsContinueInAnExtentDescriptor) {
  PLARGE_MCB mcb = &vcb_->Metadata.MetadataMCB;
  AddRuns(mcb, {{0x10000, 0x100000}});
  ASSERT_EQ(YmfsUpdateMetadataFileEntry(&irpContext_, vcb_.get(), 288, 288, 0x8000, 250, 0, 0), STATUS_SUCCESS);
  const auto* efe = reinterpret_cast<const UdfExtendedFileEntry*>(Cache(0));
  EXPECT_THAT(Ads(Cache(0) + 296, efe->LengthOfAllocationDescriptors),
              ElementsAreArray(std::vector<std::pair<ULONG, ULONG>>{
                  {0x7FFE0 * 2048, 0x10000}, {0x7FFE0 * 2048, 0x10000 + 0x7FFE0}, {0x40 * 2048, 0x10000 + 0xFFFC0}}));
  EXPECT_EQ(vcb_->Metadata.AedCount, 0u);

  // 220 runs, each apart from the next: 218 in the entry and the continuation, 2 in one AED.
  YmfsMcbUninitialize(mcb);
  YmfsMcbInitialize(mcb, PagedPool);
  std::vector<std::pair<ULONG, ULONG>> runs;
  for (ULONG i = 0; i < 220; ++i) runs.push_back({1000 + 64 * i, 32});
  AddRuns(mcb, runs);
  ASSERT_EQ(YmfsUpdateMetadataFileEntry(&irpContext_, vcb_.get(), 288, 288, 0x8000, 250, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(efe->LengthOfAllocationDescriptors, 219u * 8);
  const auto ads = Ads(Cache(0) + 296, 219 * 8);
  EXPECT_EQ(ads[217], (std::pair<ULONG, ULONG>{32 * 2048, 1000 + 64 * 217}));
  EXPECT_EQ(ads[218], (std::pair<ULONG, ULONG>{0xC0000800, 289}));
  EXPECT_EQ(vcb_->Metadata.AedCount, 1u);
  const PUCHAR aed = Cache(1);
  ASSERT_TRUE(Intact(aed, UDF_TAG_AED, 289));
  EXPECT_EQ(reinterpret_cast<const UdfAllocationExtentDescriptor*>(aed)->LengthOfAllocationDescriptors, 16u);
  EXPECT_EQ(reinterpret_cast<const UdfDescriptorTag*>(aed)->CRCLength, 24);
  EXPECT_THAT(Ads(aed + 24, 16), ElementsAreArray(std::vector<std::pair<ULONG, ULONG>>{
                                     {32 * 2048, 1000 + 64 * 218}, {32 * 2048, 1000 + 64 * 219}}));
  EXPECT_EQ(efe->LogicalBlocksRecorded, 220u * 32);
}

TEST_F(MetadataFeWriterTest, ShortAdsLeaveTheLastSlotForTheContinuation) {
  PLARGE_MCB mcb = &vcb_->Metadata.MetadataMCB;
  AddRuns(mcb, {{100, 32}, {200, 32}, {300, 32}, {400, 32}});
  UdfShortAd ads[3] = {};
  ULONG next = 0, bytes = 0, sectors = 0;
  UCHAR overflow = 0;
  ASSERT_EQ(YmfsMakeShortAdsFromMcb(&irpContext_, vcb_.get(), 0, 24, mcb, ads, 77, &next, &bytes, &sectors, &overflow),
            STATUS_SUCCESS);
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(bytes, 24u);
  EXPECT_EQ(sectors, 64u);
  EXPECT_EQ(overflow, 1);
  EXPECT_EQ(ads[2].ExtentLength, 0xC0000800u);
  EXPECT_EQ(ads[2].ExtentPosition, 77u);
  // The rest fits exactly, the last slot included.
  ASSERT_EQ(YmfsMakeShortAdsFromMcb(&irpContext_, vcb_.get(), 2, 16, mcb, ads, 77, &next, &bytes, &sectors, &overflow),
            STATUS_SUCCESS);
  EXPECT_EQ(overflow, 0);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(YmfsMakeShortAdsFromMcb(&irpContext_, vcb_.get(), 0, 16, mcb, ads, 77, nullptr, nullptr, nullptr, nullptr),
            STATUS_SUCCESS);
}

TEST_F(MetadataFeWriterTest, WithoutTheCacheTheVolumeGoesRaw) {
  MakeDrive(12, 0xF2, 0);
  vcb_->Metadata.BlockBuffers[0].Free();
  const NTSTATUS status = jov::SehTry(
      [&] { return YmfsUpdateMetadataFileEntry(&irpContext_, vcb_.get(), 288, 288, 0x8000, 250, 0, 0); },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  EXPECT_EQ(status, STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_RAW);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  const auto lines = Lines();
  EXPECT_EQ(Alarms(lines), 0u);
  EXPECT_THAT(lines, Contains("E YmfsParseMetadataFileEntry::FeCache is NULL"));
}

TEST_F(MetadataFeWriterTest, FsCacheEntriesAreBothRebuilt) {
  vcb_->Metadata.FeRsn = 288;
  vcb_->Metadata.MirrorFeRsn = 304;
  AddRuns(&vcb_->Metadata.MetadataMCB, {{320, 32}});
  AddRuns(&vcb_->Metadata.MirrorMetadataMCB, {{352, 32}});
  RwkfsrUpdateMetadataFileEntryForFsCache(&irpContext_, vcb_.get());
  EXPECT_TRUE(Intact(Cache(0), UDF_TAG_EFE, 288));
  EXPECT_TRUE(Intact(Cache(16), UDF_TAG_EFE, 304));
  EXPECT_EQ(reinterpret_cast<const UdfExtendedFileEntry*>(Cache(16))->FileType, 251);
}

TEST_F(MetadataFeWriterTest, SpaceBitmapMarking) {
  struct Case {
    ULONG first;
    ULONG64 length;
    std::vector<UCHAR> bits;
  } cases[] = {
      {6, 4096, {0x3F, 0xFF, 0xFF}},
      {6, 2047, {0xFF, 0xFF, 0xFF}},
      {7, 3 * 2048, {0x7F, 0xFC, 0xFF}},
      {14, 100 * 2048, {0xFF, 0x3F, 0xFF}},  // stops at the bitmap's 16 bits
  };
  for (const Case& c : cases) {
    UCHAR descriptor[8 + 3];
    const ULONG bits = 16, bytes = 2;
    std::memcpy(descriptor, &bits, 4);
    std::memcpy(descriptor + 4, &bytes, 4);
    std::memset(descriptor + 8, 0xFF, 3);
    YmfsMarkSpaceBitmapUsed(descriptor, c.first, c.length);
    EXPECT_THAT(std::vector<UCHAR>(descriptor + 8, descriptor + 11), ElementsAreArray(c.bits)) << c.first;
  }
}

}  // namespace
