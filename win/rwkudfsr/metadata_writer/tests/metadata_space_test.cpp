// The metadata space, the truncation of metadata maps, the range replacement and the rebuild of the
// metadata file's map from a written image.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "metadata_writer/metadata_space.h"
#include "structures/ecma167.h"
#include "structures/extent_map.h"
#include "support/driver_pool.h"
#include "testing/driver_log.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

// (Vsn, Lsn, count) of a sector-mode map.
using McbRun = std::tuple<ULONG, ULONG, ULONG>;

class Map {
 public:
  Map() { YmfsMcbInitialize(&mcb_, PagedPool); }
  explicit Map(const std::vector<McbRun>& runs) : Map() {
    for (auto [vsn, lsn, count] : runs) EXPECT_TRUE(YmfsMcbAddEntryWithSector(&mcb_, vsn, lsn, count, 0, 0, TRUE));
  }
  ~Map() { YmfsMcbUninitialize(&mcb_); }
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  PLARGE_MCB get() { return &mcb_; }
  std::vector<McbRun> Runs() {
    std::vector<McbRun> runs;
    ULONG vsn = 0, lsn = 0, count = 0;
    for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(&mcb_, i, TRUE, &vsn, &lsn, &count, nullptr, nullptr); ++i) {
      if (lsn != YMFS_HOLE_LSN) runs.emplace_back(vsn, lsn, count);
    }
    return runs;
  }

 private:
  LARGE_MCB mcb_;
};

TEST(FindAndReplaceMcb, CutsTheRunHoldingTheRange) {
  struct Case {
    const char* name;
    std::vector<McbRun> target;
    ULONG vsn, count;
    std::vector<McbRun> expected;
    BOOLEAN append;
  };
  const Case cases[] = {
      {"inside a run", {{0, 100, 10}, {10, 200, 10}}, 12, 3, {{0, 100, 10}, {10, 200, 2}, {12, 500, 3}, {15, 205, 5}},
       FALSE},
      {"whole run", {{0, 100, 10}, {10, 200, 10}}, 10, 10, {{0, 100, 10}, {10, 500, 10}}, FALSE},
      {"head of a run", {{0, 100, 10}}, 0, 4, {{0, 500, 4}, {4, 104, 6}}, FALSE},
      {"tail of a run", {{0, 100, 10}}, 6, 4, {{0, 100, 6}, {6, 500, 4}}, FALSE},
      {"no run holds it: plain copy, holes dropped", {{0, 100, 4}, {8, 300, 2}}, 20, 2, {{0, 100, 4}, {8, 300, 2}},
       TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map target(c.target), out({{50, 9, 1}});
    LONG roomLeft = -7;
    BOOLEAN append = 2;
    EXPECT_EQ(YmfsFindAndReplaceMcb(c.vsn, c.count, target.get(), 32, 500, out.get(), &roomLeft, &append),
              STATUS_SUCCESS);
    EXPECT_EQ(out.Runs(), c.expected);
    EXPECT_EQ(append, c.append);
    EXPECT_EQ(roomLeft, c.append ? -7 : static_cast<LONG>(32 - c.count));
  }
}

TEST(FindAndReplaceMcb, RefusesARangeThatLeavesItsRunOrAnEmptyMap) {
  struct Case {
    const char* name;
    std::vector<McbRun> target;
    ULONG vsn, count;
  };
  const Case cases[] = {
      {"past the end of its run", {{0, 100, 10}, {10, 200, 10}}, 8, 4},
      {"past the end of the last run", {{0, 100, 10}}, 8, 4},
      {"from a hole into a run", {{0, 100, 4}, {8, 300, 4}}, 6, 4},
      {"empty map", {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map target(c.target), out({{50, 9, 1}});
    LONG roomLeft = -7;
    BOOLEAN append = 2;
    EXPECT_EQ(YmfsFindAndReplaceMcb(c.vsn, c.count, target.get(), 32, 500, out.get(), &roomLeft, &append),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(out.Runs(), (std::vector<McbRun>{{50, 9, 1}})) << "the output map is left as it was";
    EXPECT_EQ(append, 2);
  }
}

TEST(ExpandMcbFromMetadataSpace, HandsOutRsnsAndImageSectorsInOrder) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PVCB vcb = tree.Vcb();
  vcb->MetadataSpaceRsn = 64;
  vcb->MetadataSpaceImageSector = 2;
  Map entry, fids;
  EXPECT_EQ(YmfsExpandMcbFromMetadataSpace(&context, vcb, 1, entry.get()), STATUS_SUCCESS);
  EXPECT_EQ(YmfsExpandMcbFromMetadataSpace(&context, vcb, 3, fids.get()), STATUS_SUCCESS);
  EXPECT_EQ(entry.Runs(), (std::vector<McbRun>{{64, 2, 1}}));
  EXPECT_EQ(fids.Runs(), (std::vector<McbRun>{{65, 3, 3}}));
  EXPECT_EQ(vcb->MetadataSpaceRsn, 68u);
  EXPECT_EQ(vcb->MetadataSpaceImageSector, 6u);

  // A map that already maps the RSN elsewhere refuses the run; the space stays where it was.
  Map taken({{68, 900, 1}});
  EXPECT_EQ(YmfsExpandMcbFromMetadataSpace(&context, vcb, 2, taken.get()), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(vcb->MetadataSpaceRsn, 68u);
  EXPECT_EQ(vcb->MetadataSpaceImageSector, 6u);
}

TEST(TruncateMcbToMetadataSpace, DropsTheRunsFromTheSectorOn) {
  FcbTree tree;
  PFCB fcb = tree.File(tree.Root(), 30);
  IRP_CONTEXT context = tree.Context();
  Map empty;
  EXPECT_TRUE(YmfsTruncateMcbToMetadataSpace(&context, fcb, 0, empty.get()));
  EXPECT_TRUE(empty.Runs().empty());

  Map runs({{0, 100, 4}, {4, 300, 4}});
  EXPECT_TRUE(YmfsTruncateMcbToMetadataSpace(&context, fcb, 8, runs.get()));
  EXPECT_EQ(runs.Runs(), (std::vector<McbRun>{{0, 100, 4}, {4, 300, 4}})) << "nothing at or past the end";
  EXPECT_TRUE(YmfsTruncateMcbToMetadataSpace(&context, fcb, 6, runs.get()));
  EXPECT_EQ(runs.Runs(), (std::vector<McbRun>{{0, 100, 4}, {4, 300, 2}}));
  EXPECT_TRUE(YmfsTruncateMcbToMetadataSpace(&context, fcb, 0, runs.get()));
  EXPECT_TRUE(runs.Runs().empty());
}

// A metadata image in memory, sector by sector.
class Image {
 public:
  explicit Image(ULONG sectors) {
    buffer_.Memory.Allocate(KGLOBAL_PAGES, sectors * YMFS_SECTOR_SIZE, PoolTag("MqT9"));
    std::vector<UCHAR> zero(sectors * YMFS_SECTOR_SIZE);
    EXPECT_EQ(buffer_.Write(static_cast<ULONG>(zero.size()), zero.data(), 0), STATUS_SUCCESS);
  }
  ~Image() { buffer_.Free(); }
  KGlobalBufferUseFile* get() { return &buffer_; }

  // A sector opening with a descriptor tag of the kind, recorded for the RSN.
  void Tag(ULONG sector, USHORT id, ULONG rsn, UCHAR fileType = 0, ULONG64 length = 0, USHORT icbFlags = 0) {
    UCHAR bytes[YMFS_SECTOR_SIZE] = {};
    UdfExtendedFileEntry efe{};
    efe.Tag.TagIdentifier = id;
    efe.Tag.DescriptorVersion = 3;
    efe.Tag.TagLocation = rsn;
    efe.FileType = fileType;
    efe.IcbFlags = icbFlags;
    efe.InformationLength = length;
    std::memcpy(bytes, &efe, id == 266 ? sizeof(efe) : sizeof(efe.Tag));
    UCHAR sum = 0;
    for (int i = 0; i < 16; ++i) {
      if (i != 4) sum = static_cast<UCHAR>(sum + bytes[i]);
    }
    bytes[4] = sum;
    EXPECT_EQ(buffer_.Write(YMFS_SECTOR_SIZE, bytes, LONGLONG{sector} * YMFS_SECTOR_SIZE), STATUS_SUCCESS);
  }
  void FileEntry(ULONG sector, ULONG rsn) { Tag(sector, 266, rsn, 5); }
  void Directory(ULONG sector, ULONG rsn, ULONG64 length) { Tag(sector, 266, rsn, 4, length); }

 private:
  KGlobalBufferUseFile buffer_;
};

class RebuildMetadataMcbTest : public DriverLogTest {
 protected:
  void SetUp() override {
    DriverLogTest::SetUp();
    YmfsInitializeLookasideLists();
  }
  void TearDown() override {
    YmfsFreeSpaceEntryList(&context_, tree_.Vcb(), &tree_.Vcb()->MetaImageSpaceList);
    YmfsDeleteLookasideLists();
    DriverLogTest::TearDown();
  }
  NTSTATUS Rebuild(Image& image, Map& map, BOOLEAN rebuildFlag, ULONG64* length) {
    *length = 0xDEAD;
    return YmfsRebuildMetadataMcb(&context_, tree_.Vcb(), image.get(), 5000, map.get(), length, rebuildFlag);
  }
  // An image extent: RSN, sectors, image sector.
  void Plan(ULONG rsn, ULONG count, ULONG imageSector) {
    SPACE_ENTRY_EX entry{};
    entry.Lsn = rsn;
    entry.LenSects = count;
    entry.Vsn = imageSector;
    YmfsAddSpaceEntryExList(&context_, tree_.Vcb(), &tree_.Vcb()->MetaImageSpaceList, &entry);
    tree_.Vcb()->MetaImgMcbValid = TRUE;
  }
  bool Logged(const std::vector<DriverLogLine>& lines, const std::string& text) {
    for (const auto& line : lines) {
      if (line.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  FcbTree tree_;
  IRP_CONTEXT context_ = tree_.Context();
};

TEST_F(RebuildMetadataMcbTest, ScanMapsEntriesIdentifiersAndExtentsToTheirNewSectors) {
  Map map({{0, 1000, 64}});
  Image image(7);
  image.FileEntry(0, 5);
  image.Directory(1, 7, 3000);  // two sectors of identifiers follow it, mapped in one piece
  image.Tag(2, 257, 8);
  image.Tag(4, 258, 20);
  image.Tag(5, 4242, 0);  // inside the allocation extent area, which runs up to the next entry
  image.FileEntry(6, 64);  // a new entry past the end claims the rest of the 32-sector area
  ULONG64 length = 0;
  ASSERT_EQ(Rebuild(image, map, FALSE, &length), STATUS_SUCCESS);
  EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 5},
                                          {5, 5000, 1},
                                          {6, 1006, 1},
                                          {7, 5001, 3},
                                          {10, 1010, 10},
                                          {20, 5004, 2},
                                          {22, 1022, 42},
                                          {64, 5006, 26}}));
  EXPECT_EQ(length, (64u + 26u) * YMFS_SECTOR_SIZE);
}

TEST_F(RebuildMetadataMcbTest, ImageOfOneSectorClaimsThirtyTwo) {
  Map map({{0, 1000, 32}});
  Image image(1);
  image.FileEntry(0, 32);
  ULONG64 length = 0;
  ASSERT_EQ(Rebuild(image, map, FALSE, &length), STATUS_SUCCESS);
  EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 32}, {32, 5000, 32}}));
  EXPECT_EQ(length, 64u * YMFS_SECTOR_SIZE);
}

TEST_F(RebuildMetadataMcbTest, IdentifiersWithoutTheirDirectoryEntryAreSkipped) {
  Map map({{0, 1000, 64}});
  Image image(2);
  image.Tag(0, 257, 8);
  image.FileEntry(1, 3);
  StartLog(1);
  ULONG64 length = 0;
  ASSERT_EQ(Rebuild(image, map, FALSE, &length), STATUS_SUCCESS);
  EXPECT_TRUE(Logged(StopLog(), "FID is not Exist Before EXFE"));
  EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 3}, {3, 5001, 1}, {4, 1004, 60}}));
}

// Images whose ranges do not match the places they were planned at are refused, and the map is left
// exactly as it was.
TEST_F(RebuildMetadataMcbTest, MismatchedImagesAreRefusedAndTheMapRestored) {
  struct Case {
    const char* name;
    void (*fill)(Image&);
    const char* logged;
  };
  const Case cases[] = {
      {"new entry does not continue the map",
       [](Image& i) {
         i.FileEntry(0, 3);
         i.FileEntry(1, 70);
       },
       "does not continue the metadata map"},
      {"second new entry not where the first one's run put it",
       [](Image& i) {
         i.FileEntry(0, 64);
         i.FileEntry(1, 66);
       },
       "does not continue the metadata map"},
      {"identifiers only partly in the image: the next entry sits in their range",
       [](Image& i) {
         i.Directory(0, 7, 3 * 2048);
         i.Tag(1, 257, 8);
         i.FileEntry(2, 12);
         i.FileEntry(3, 13);
       },
       "inside the range"},
      {"identifier stream runs past the image",
       [](Image& i) {
         i.Directory(2, 7, 4 * 2048);
         i.Tag(3, 257, 8);
       },
       "run past the image"},
      {"range crosses the end of the map",
       [](Image& i) {
         i.Directory(0, 62, 2 * 2048);
         i.Tag(1, 257, 63);
       },
       "crosses the end of the metadata map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map({{0, 1000, 64}});
    Image image(4);
    c.fill(image);
    StartLog(1);
    ULONG64 length = 0;
    EXPECT_NE(Rebuild(image, map, FALSE, &length), STATUS_SUCCESS);
    const auto lines = StopLog();
    EXPECT_TRUE(Logged(lines, c.logged));
    EXPECT_TRUE(Logged(lines, "Failed Build Partial Metadata"));
    EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 64}}));
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(RebuildMetadataMcbTest, PlannedExtentsMapInListOrder) {
  Map map({{0, 1000, 64}});
  Image image(6);
  Plan(5, 1, 0);
  Plan(7, 3, 1);
  Plan(64, 2, 4);
  ULONG64 length = 0;
  ASSERT_EQ(Rebuild(image, map, TRUE, &length), STATUS_SUCCESS);
  EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 5}, {5, 5000, 1}, {6, 1006, 1}, {7, 5001, 3}, {10, 1010, 54},
                                          {64, 5004, 2}}));
  EXPECT_EQ(length, 66u * YMFS_SECTOR_SIZE);
}

TEST_F(RebuildMetadataMcbTest, PlannedExtentsNeedAValidListAndMatchingPlaces) {
  {
    Map map({{0, 1000, 64}});
    Image image(2);
    ULONG64 length = 0;
    EXPECT_EQ(Rebuild(image, map, TRUE, &length), STATUS_FILE_CORRUPT_ERROR) << "list not valid";
    EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 64}}));
    EXPECT_EQ(length, 0u);
  }
  {
    // The first extent is replaced, the second appends at a gap: all of it is undone.
    Map map({{0, 1000, 64}});
    Image image(2);
    Plan(5, 1, 0);
    Plan(65, 1, 1);
    ULONG64 length = 0;
    EXPECT_EQ(Rebuild(image, map, TRUE, &length), STATUS_FILE_CORRUPT_ERROR);
    EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 64}}));
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(RebuildMetadataMcbTest, FullFlushMapsTheFileSetDescriptorFirst) {
  tree_.Vcb()->VcbState |= VCB_STATE_FLAG_FULL_FLUSH;
  {
    Map map({{0, 1000, 64}});
    Image image(3);
    image.Tag(0, 256, 0);
    image.Tag(1, 8, 1);
    image.FileEntry(2, 9);
    ULONG64 length = 0;
    ASSERT_EQ(Rebuild(image, map, FALSE, &length), STATUS_SUCCESS);
    EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 5000, 2}, {2, 1002, 7}, {9, 5002, 1}, {10, 1010, 54}}));
  }
  {
    Map map({{0, 1000, 64}});
    Image image(3);
    image.FileEntry(0, 9);
    StartLog(1);
    ULONG64 length = 0;
    EXPECT_EQ(Rebuild(image, map, FALSE, &length), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Logged(StopLog(), "Target Matadata image is not FSD/TD"));
    EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 64}}));
  }
  // Without the flag the first sector is not read as a File Set Descriptor.
  tree_.Vcb()->VcbState &= ~VCB_STATE_FLAG_FULL_FLUSH;
  Map map({{0, 1000, 64}});
  Image image(1);
  image.FileEntry(0, 9);
  ULONG64 length = 0;
  ASSERT_EQ(Rebuild(image, map, FALSE, &length), STATUS_SUCCESS);
  EXPECT_EQ(map.Runs(), (std::vector<McbRun>{{0, 1000, 9}, {9, 5000, 1}, {10, 1010, 54}}));
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
