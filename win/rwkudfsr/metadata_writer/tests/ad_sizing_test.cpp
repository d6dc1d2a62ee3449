// AED sizing of files, directories and streams, and the limits of the metadata file's descriptors.
#include <gtest/gtest.h>

#include "metadata_writer/ad_sizing.h"
#include "structures/extent_map.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

// Adds Runs runs of Sectors sectors each, apart on the disc so that none merges with its neighbour.
void AddRuns(PLARGE_MCB map, UCHAR metaFile, ULONG runs, ULONG sectors) {
  ULONG vsn = 0;
  for (ULONG i = 0; i < runs; ++i, vsn += sectors) {
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(map, vsn, 64 * (2 * i + 1) * ((sectors + 31) / 32 + 1), sectors, 0, 0,
                                          metaFile));
  }
}

TEST(CalculateADSectorSize, CountsTheAedsBeyondTheFileEntry) {
  constexpr ULONG kPiece = YMFS_AD_PIECE_SECTORS;
  struct Case {
    const char* name;
    bool directory;
    ULONG adsOffset;
    ULONG runs;
    ULONG sectors;
    ULONG aeds;
  };
  const Case cases[] = {
      {"no runs", false, 216, 0, 0, 0},
      {"one run of four pieces", false, 216, 1, 3 * kPiece + 32, 0},
      {"room exactly the last descriptor", false, 2048 - 16, 1, 32, 0},
      {"room one byte short", false, 2048 - 15, 1, 32, 1},
      {"200 runs: 113 in the entry, the rest in one AED", false, 216, 200, 32, 1},
      {"300 runs: 113 in the entry, 125 per AED", false, 216, 300, 32, 2},
      {"single run of 126 pieces fills one AED", false, 216, 1, 126 * kPiece, 1},
      {"directory: 229 short descriptors fill the entry", true, 216, 229, 1, 0},
      {"directory: 230 runs", true, 216, 230, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    IRP_CONTEXT context = tree.Context();
    PFCB fcb = c.directory ? tree.Dir(tree.Root(), 30) : tree.File(tree.Root(), 30);
    fcb->FeSize = 2048;
    fcb->AdsOffset = static_cast<USHORT>(c.adsOffset);
    YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
    AddRuns(&fcb->ExtMcb, c.directory ? 1 : 0, c.runs, c.sectors);
    ULONG aeds = 99;
    EXPECT_TRUE(YmfsCalculateADSectorSize(&context, fcb, &aeds));
    EXPECT_EQ(aeds, c.aeds);
    YmfsMcbUninitialize(&fcb->ExtMcb);
  }
}

TEST(CalculateADSectorSize, RunThatNoAedHoldsIsRefusedAsDiskFull) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PFCB fcb = tree.File(tree.Root(), 30);
  fcb->FeSize = 2048;
  fcb->AdsOffset = 216;
  YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
  AddRuns(&fcb->ExtMcb, 0, 1, 127 * YMFS_AD_PIECE_SECTORS);
  ULONG aeds = 0;
  EXPECT_THROW(
      {
        try {
          YmfsCalculateADSectorSize(&context, fcb, &aeds);
        } catch (const jov::NtException& e) {
          EXPECT_EQ(e.Code(), STATUS_DISK_FULL);
          throw;
        }
      },
      jov::NtException);
  YmfsMcbUninitialize(&fcb->ExtMcb);
}

TEST(CalculateADSectorSizeofStream, UsesTheRecordsOwnMapAndOffset) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  STREAM_ENTRY stream{};
  stream.AdsOffset = 2048 - 16;  // one long descriptor
  YmfsMcbInitialize(&stream.ExtMcb, PagedPool);
  AddRuns(&stream.ExtMcb, 0, 2, 32);
  ULONG aeds = 99;
  EXPECT_TRUE(YmfsCalculateADSectorSizeofStream(&context, &stream, &aeds));
  EXPECT_EQ(aeds, 1u);
  YmfsMcbTruncate(&stream.ExtMcb, 32, 0);
  EXPECT_TRUE(YmfsCalculateADSectorSizeofStream(&context, &stream, &aeds));
  EXPECT_EQ(aeds, 0u);
  YmfsMcbUninitialize(&stream.ExtMcb);
}

TEST(IsADSectorSizeOverExFE, AppliesTheLimitsOfTheMedium) {
  struct Case {
    const char* name;
    UCHAR medium;
    UCHAR volumeType;
    ULONG runs;
    ULONG sectors;
    ULONG extraAds;
    ULONG64 extSize;
    BOOLEAN noGrowthCheck;
    BOOLEAN over;
  };
  const Case cases[] = {
      {"218 descriptors and one more fill the entry", 0, 0, 218, 2, 1, 0, FALSE, FALSE},
      {"219 and one more do not", 0, 0, 219, 2, 1, 0, FALSE, TRUE},
      {"2 GiB is the largest extent", 0, 0, 1, 0x80000000 / 2048, 0, 0, FALSE, FALSE},
      {"past 2 GiB", 0, 0, 2, 0x80000000 / 4096 + 32, 0, 0, FALSE, TRUE},
      {"F1: no entry limit, fragments up to the setting", 0xF1, 0, 300, 2, 1, 0, FALSE, FALSE},
      {"F1: more fragments than the setting", 0xF1, 0, 1001, 2, 1, 0, FALSE, TRUE},
      {"F1: a partial flush grows by more than 1 GiB", 0xF1, 0, 1, 0x3FFF0000 / 2048 + 32, 0, 0, FALSE, TRUE},
      {"F1: growth not checked", 0xF1, 0, 1, 0x3FFF0000 / 2048 + 32, 0, 0, TRUE, FALSE},
      {"large volume type: fragments", 0, 0x10, 1001, 2, 1, 0, FALSE, TRUE},
      {"large volume type: no entry limit", 0, 0x10, 1000, 2, 1, 0, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    IRP_CONTEXT context = tree.Context();
    PVCB vcb = tree.Vcb();
    vcb->MountInfo.MediumType = c.medium;
    vcb->VolTypeInfo = c.volumeType;
    vcb->MaxFsMetaFlg = 1000;
    vcb->Metadata.ExtSize = c.extSize;
    LARGE_MCB map;
    YmfsMcbInitialize(&map, PagedPool);
    AddRuns(&map, 1, c.runs, c.sectors);
    BOOLEAN over = 2;
    EXPECT_TRUE(YmfsIsADSectorSizeOverExFE(&context, vcb, &map, 8, c.extraAds, &over, c.noGrowthCheck));
    EXPECT_EQ(over, c.over);
    YmfsMcbUninitialize(&map);
  }
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
