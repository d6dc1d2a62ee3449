// The volume size figures: the write policy, the cluster arithmetic for one disc and for several,
// parity, the next-write margin and the volume states, and the track read of a write-once disc.
#include "testing/volume_writer_fixture.h"

namespace {

struct Sizes {
  ULONG64 volume = 0xAAAA, free = 0xAAAA, disc = 0xAAAA, discFree = 0xAAAA;
  bool operator==(const Sizes&) const = default;
};

class VolumeSizeTest : public VolumeWriterTest {
 protected:
  void SetUp() override {
    VolumeWriterTest::SetUp();
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    // A rewritable disc whose track is 0x200000 blocks: 65408 clusters after the first 4096 blocks.
    vcb_->IsREMedium = TRUE;
    vcb_->MountInfo.MediumType = 0xE2;
    vcb_->MountInfo.VolumeStatus = 1;
    vcb_->TrackCount = 1;
    vcb_->TotalNumberOfDiscs = 1;
    vcb_->LastWrittenSlot = 0;
    vcb_->PhysicalPartition.LenSects = 0x1FF000;
    vcb_->NWA = 4096 + 32 * 1000;
  }
  void TearDown() override {
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    VolumeWriterTest::TearDown();
  }
  Sizes Get(NTSTATUS expected = STATUS_SUCCESS) {
    Sizes s;
    UCHAR damage = 0;
    EXPECT_EQ(YmfsGetVolumeSizeInfo(&irpContext_, vcb_.get(), &damage, &s.volume, &s.free, &s.disc, &s.discFree),
              expected);
    EXPECT_EQ(damage, 0);
    return s;
  }
};

TEST_F(VolumeSizeTest, WritePolicyByMediumAndVolumeType) {
  struct Case {
    UCHAR medium;
    UCHAR volTypeInfo;
    RWKFS_WRITE_POLICY_INFORMATION policy;
  } cases[] = {
      {0xF2, 0, {3, 66048, 512, 0x180000, 0x400000, 32, 0x4200, 0}},
      {0xF1, 0x10, {3, 66048, 512, 0x180000, 0x300000, 32, 0x4200, 0}},
      {0xE2, 0x10, {1, 0x4000, 0, 0x80000, 0x80000, 32, 0x4200, 0}},
      {0xE2, 0, {3, 66048, 512, 0x80000, 0x80000, 32, 0x4200, 0}},
  };
  vcb_->VerifyOnWrite = TRUE;
  vcb_->MountInfo.VolumeStatus = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    vcb_->WritePolicy = {};
    vcb_->MountInfo.MediumType = c.medium;
    vcb_->VolTypeInfo = c.volTypeInfo;
    Get();
    EXPECT_EQ(std::memcmp(&vcb_->WritePolicy, &c.policy, sizeof(c.policy)), 0);
  }
}

TEST_F(VolumeSizeTest, OneDiscWithAndWithoutParity) {
  struct Case {
    UCHAR volTypeInfo;
    ULONG nwa;
    ULONG vcbState;
    Sizes sizes;
  } cases[] = {
      // The 49024 clusters the disc takes less the 1000 written, in the share of its 48768 data
      // clusters: 47773. Parity on: every figure scaled by 2048 / 2064 before the multiplication by
      // 32; the margin of 32 blocks comes off both free sizes.
      {0, 4096 + 32 * 1000, 0, {1548448, 1516832, 1548448, 1516832}},
      {0x10, 4096 + 32 * 1000, 0, {1560576, 1528704, 1560576, 1528704}},
      // The LVID is open: no margin.
      {0x10, 4096 + 32 * 1000, VCB_STATE_FLAG_LVID_OPEN, {1560576, 1528736, 1560576, 1528736}},
      // Less than 256 clusters written: each one counts, no margin.
      {0x10, 4096 + 32 * 255, 0, {1560576, 1552448, 1560576, 1552448}},
      {0x10, 4096, 0, {1560576, 1560576, 1560576, 1560576}},
      // Past the end less the margin: nothing free.
      {0x10, 0x1FF000, 0, {1560576, 0, 1560576, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nwa);
    vcb_->WritePolicy = {};
    vcb_->VolTypeInfo = c.volTypeInfo;
    vcb_->NWA = c.nwa;
    vcb_->VcbState = c.vcbState;
    EXPECT_EQ(Get(), c.sizes);
  }
}

TEST_F(VolumeSizeTest, DiscsStillToComeLoseOneCopyOfTheMetadata) {
  vcb_->VolTypeInfo = 0x10;
  vcb_->TotalNumberOfDiscs = 3;
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&vcb_->Metadata.MetadataMCB, 0, 4096 + 320, 1000, 0, 0, TRUE));
  // NVS = 3 x 48768 clusters; NVRS = (3 - 0 - 2) x (48768 - 32) - 32 + 48768 + 47773.
  EXPECT_EQ(Get(), (Sizes{4681728, 4647808, 1560576, 1528704}));
}

// A disc smaller than the margins of its medium (a test cartridge's): the discs whose margin leaves
// room count it, the one whose margin is larger than its track counts nothing, and no figure wraps.
TEST_F(VolumeSizeTest, DiscsSmallerThanTheirMarginsCountNoMoreThanTheyHold) {
  vcb_->MountInfo.MediumType = 0xF2;
  vcb_->TotalNumberOfDiscs = 3;
  vcb_->PhysicalPartition.LenSects = 1626368 - 4096;
  // 50632 track clusters; 1224 data clusters on each disc but the last (margin 49152), none on the
  // last (margin 131072); written to cluster 1000 of the 1480 the first takes, 396 of its data
  // clusters are free.
  EXPECT_EQ(Get(), (Sizes{77696, 51200, 38784, 12416}));
  vcb_->LastWrittenSlot = 2;
  EXPECT_EQ(Get(), (Sizes{77696, 0, 0, 0}));
}

TEST_F(VolumeSizeTest, VolumeStates) {
  vcb_->VolTypeInfo = 0x10;
  vcb_->MountInfo.VolumeStatus = 2;
  EXPECT_EQ(Get(), (Sizes{1560576, 0, 1560576, 0}));
  vcb_->MountInfo.VolumeStatus = 1;
  vcb_->NWA = 100;
  EXPECT_EQ(Get(), (Sizes{0, 0, 0, 0}));
  vcb_->MountInfo.VolumeStatus = 0;
  EXPECT_EQ(Get(), (Sizes{0, 0, 0, 0}));
  UCHAR damage = 0;
  EXPECT_EQ(YmfsGetVolumeSizeInfo(&irpContext_, vcb_.get(), &damage, nullptr, nullptr, nullptr, nullptr),
            STATUS_SUCCESS);
}

TEST_F(VolumeSizeTest, WriteOnceAsksTheDriveForTheTrack) {
  MakeWriteOnce(0xF1);
  vcb_->IsREMedium = FALSE;
  vcb_->VolTypeInfo = 0x10;
  Sizes s = Get();
  EXPECT_TRUE(Sent(0x52));
  // Recorded up to 1024 only: the disc has no free clusters yet by the rule for an NWA below 4096.
  EXPECT_GT(s.disc, 0u);
  EXPECT_EQ(s.discFree, 0u);

  FailCommand(0x52, 5, 0x24, 0, -1);
  RestartLog(1);
  Sizes untouched;
  UCHAR damage = 0;
  EXPECT_FALSE(NT_SUCCESS(YmfsGetVolumeSizeInfo(&irpContext_, vcb_.get(), &damage, &untouched.volume, &untouched.free,
                                                &untouched.disc, &untouched.discFree)));
  EXPECT_EQ(untouched, Sizes{});
  EXPECT_THAT(Lines(), ::testing::Contains(::testing::HasSubstr("E Faild To Read Track with ")));
}

}  // namespace
