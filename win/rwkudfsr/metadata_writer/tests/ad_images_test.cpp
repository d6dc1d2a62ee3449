// Allocation descriptors and AED images: the descriptors decoded byte by byte, and files whose
// descriptors and AEDs are laid on a metadata disc and read back by the entry reader.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "metadata_writer/ad_images.h"
#include "metadata_writer/ad_sizing.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "testing/entries_fixture.h"
#include "testing/fcb_tree_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

constexpr ULONG kPiece = YMFS_AD_PIECE_SECTORS;

// A decoded allocation descriptor: length word split, position, partition.
struct Ad {
  ULONG type;
  ULONG length;
  ULONG position;
  USHORT partition;
  bool operator==(const Ad&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Ad& ad) {
  return os << "{type " << ad.type << ", len " << ad.length << ", pos " << ad.position << ", part " << ad.partition
            << "}";
}

// Reads the descriptors of an area without the driver's structures.
std::vector<Ad> Decode(const UCHAR* bytes, ULONG length, bool shortForm) {
  std::vector<Ad> ads;
  const ULONG size = shortForm ? 8 : 16;
  auto u32 = [&](ULONG at) { return ULONG{bytes[at]} | ULONG{bytes[at + 1]} << 8 | ULONG{bytes[at + 2]} << 16 | ULONG{bytes[at + 3]} << 24; };
  for (ULONG at = 0; at + size <= length; at += size) {
    const ULONG word = u32(at);
    ads.push_back({word >> 30, word & 0x3FFFFFFF, u32(at + 4),
                   shortForm ? USHORT{0} : static_cast<USHORT>(bytes[at + 8] | bytes[at + 9] << 8)});
  }
  return ads;
}

// A node with its extent map, and the AED plan the writer reads: AllocMcb maps the AED ordinals to
// AedRsn on, the writing-location map sends those RSNs to image sectors from ImageSector on.
class Node {
 public:
  Node(FcbTree& tree, bool directory) : fcb_(directory ? tree.Dir(tree.Root(), 30) : tree.File(tree.Root(), 30)) {
    fcb_->FeSize = 2048;
    fcb_->AdsOffset = 216;
    fcb_->FirstAedRsn = 0xFFFFFFFF;
    YmfsMcbInitialize(&fcb_->ExtMcb, PagedPool);
    YmfsMcbInitialize(&fcb_->AllocMcb, PagedPool);
    YmfsMcbInitialize(&location_, PagedPool);
  }
  ~Node() {
    YmfsMcbUninitialize(&fcb_->ExtMcb);
    YmfsMcbUninitialize(&fcb_->AllocMcb);
    YmfsMcbUninitialize(&location_);
    image_.Free();
  }
  PFCB operator->() const { return fcb_; }
  PFCB get() const { return fcb_; }
  bool Directory() const { return YmfsIsDirectory(fcb_); }

  void Add(ULONG vsn, ULONG lsn, ULONG sectors, ULONG adType = 0, ULONG slot = 0) {
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb_->ExtMcb, vsn, lsn, sectors, adType, slot, Directory()));
  }
  void Plan(ULONG aeds, ULONG aedRsn = 40, ULONG imageSector = 3) {
    fcb_->FirstAedRsn = aedRsn;
    if (aeds) {
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb_->AllocMcb, 0, aedRsn, aeds, 0, 0, TRUE));
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(&location_, aedRsn, imageSector, aeds, 0, 0, TRUE));
    }
    image_.Memory.Allocate(KGLOBAL_PAGES, (imageSector + aeds + 1) * YMFS_SECTOR_SIZE, PoolTag("MqT9"));
    std::vector<UCHAR> zero((imageSector + aeds + 1) * YMFS_SECTOR_SIZE);
    ASSERT_EQ(image_.Write(static_cast<ULONG>(zero.size()), zero.data(), 0), STATUS_SUCCESS);
  }
  PLARGE_MCB Location() { return &location_; }
  KGlobalBufferUseFile* Image() { return &image_; }
  std::vector<UCHAR> ImageSector(ULONG sector) {
    std::vector<UCHAR> bytes(YMFS_SECTOR_SIZE);
    EXPECT_EQ(image_.Read(YMFS_SECTOR_SIZE, bytes.data(), LONGLONG{sector} * YMFS_SECTOR_SIZE), STATUS_SUCCESS);
    return bytes;
  }

 private:
  PFCB fcb_;
  LARGE_MCB location_;
  KGlobalBufferUseFile image_;
};

// What the file entry and its AEDs hold after a build.
struct Built {
  std::vector<UCHAR> entryArea;
  ULONG adCount = 0;
  BOOLEAN needAed = FALSE;
  ULONG aeds = 0;
  std::vector<std::vector<UCHAR>> aedImages;
  NTSTATUS status = STATUS_SUCCESS;
};

class AdImages : public EntriesVolume {
 protected:
  void SetUp() override {
    EntriesVolume::SetUp();
    tree_.Vcb()->PhysicalPartition.StartLsn = kPartitionStart;
    tree_.Vcb()->PhysicalPartition.LenSects = 0x7FFFFFFF - kPartitionStart;
    tree_.Vcb()->TagSerialNumber = 7;
    InitializeListHead(&tree_.Vcb()->MetaImageSpaceList);
  }
  void TearDown() override {
    YmfsFreeSpaceEntryList(&treeContext_, tree_.Vcb(), &tree_.Vcb()->MetaImageSpaceList);
    EntriesVolume::TearDown();
  }

  // Sizes the node's AEDs, plans them, builds the entry's descriptor area (FeSize - AdsOffset bytes)
  // and the AEDs as the update of one node does.
  Built Build(Node& node, BOOLEAN flushAll = TRUE) {
    Built built;
    EXPECT_TRUE(YmfsCalculateADSectorSize(&treeContext_, node.get(), &built.aeds));
    node.Plan(built.aeds);
    built.entryArea.resize(node->FeSize - node->AdsOffset);
    ULONG index = 0;
    const ULONG bytes = YmfsMakeAdsFromExtMcb(&treeContext_, node.get(), built.entryArea.data(),
                                              static_cast<ULONG>(built.entryArea.size()), &index, &built.adCount,
                                              &built.needAed, nullptr);
    built.entryArea.resize(bytes);
    if (index < YmfsMcbNumberOfRuns(&node->ExtMcb) || built.needAed) {
      built.status = YmfsMakeAdsExtImagesFromFcb(&treeContext_, flushAll, node.get(), node.Location(), node.Image(),
                                                 &index, &built.adCount, built.needAed, nullptr);
      for (ULONG n = 0; n < built.aeds; ++n) built.aedImages.push_back(node.ImageSector(3 + n));
    }
    // The entry's area ends with the continuation to the first AED when the chain goes on.
    if (built.aeds) {
      UCHAR continuation[16] = {};
      const ULONG word = 0xC0000800;
      std::memcpy(continuation, &word, 4);
      std::memcpy(continuation + 4, &node->FirstAedRsn, 4);
      built.entryArea.insert(built.entryArea.end(), continuation, continuation + (node.Directory() ? 8 : 16));
    }
    return built;
  }

  // Lays a file's entry (at kEntryRsn) and AEDs on the metadata disc, reads the file back with the
  // entry reader and returns it.
  PFCB ReadBack(Node& node, const Built& built) {
    udf::Efe efe = udf::DataFile(0, 20);
    efe.informationLength = efe.objectSize = static_cast<uint64_t>(node->Header.FileSize.QuadPart);
    efe.allocationDescriptors.assign(built.entryArea.begin(), built.entryArea.end());
    for (ULONG n = 0; n < built.aedImages.size(); ++n)
      disc_.Put(node->FirstAedRsn + n, udf::Bytes(built.aedImages[n].begin(), built.aedImages[n].end()));
    PFCB file = UnreadFile(kEntryRsn, efe);
    EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, nullptr, FALSE));
    return file;
  }

  static constexpr ULONG kEntryRsn = 4;
  FcbTree tree_;
  IRP_CONTEXT treeContext_ = tree_.Context();
};

TEST_F(AdImages, DescriptorsOfTheEdgeCases) {
  struct Case {
    const char* name;
    bool directory;
    std::vector<std::array<ULONG, 4>> runs;  // vsn, lsn, sectors, type
    ULONG64 size;
    ULONG room;
    std::vector<Ad> expected;
  };
  const ULONG L = kPartitionStart + 0x100;
  const Case cases[] = {
      {"a run of three whole pieces and one block", false, {{0, L, 3 * kPiece + 32, 0}}, (3ULL * kPiece + 32) * 2048,
       1832,
       {{0, 0x3FFF0000, 0x100, 1}, {0, 0x3FFF0000, 0x100 + kPiece, 1}, {0, 0x3FFF0000, 0x100 + 2 * kPiece, 1},
        {0, 65536, 0x100 + 3 * kPiece, 1}}},
      {"a directory's 5000 bytes in three sectors", true, {{0, 9 * 128, 3, 0}}, 5000, 1832, {{0, 5000, 9, 0}}},
      {"100,000 bytes in two blocks", false, {{0, L, 64, 0}}, 100000, 1832, {{0, 100000, 0x100, 1}}},
      {"type 3 is written unallocated", false, {{0, L, 32, 0xC0000000}}, 65536, 1832, {{2, 65536, 0, 0}}},
      {"type 1 keeps its type and slot", false, {{0, L, 32, 0x40000000}}, 65536, 1832, {{1, 65536, 0x100, 1}}},
      {"room exactly one descriptor", false, {{0, L, 32, 0}}, 65536, 16, {{0, 65536, 0x100, 1}}},
      {"room one byte short", false, {{0, L, 32, 0}}, 65536, 15, {}},
      {"the last run needs no room for a continuation", false, {{0, L, 32, 0}, {32, L + 64, 32, 0}}, 131072, 32,
       {{0, 65536, 0x100, 1}, {0, 65536, 0x140, 1}}},
      {"three runs: room for one and the continuation only", false,
       {{0, L, 32, 0}, {32, L + 64, 32, 0}, {64, L + 128, 32, 0}}, 196608, 32,
       {{0, 65536, 0x100, 1}}},
      {"a directory run of two pieces", true, {{0, 1 * 128, kPiece + 1, 0}}, (ULONG64{kPiece} + 1) * 2048, 1832,
       {{0, 0x3FFF0000, 1, 0}, {0, 2048, 1 + kPiece, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(tree_, c.directory);
    for (auto [vsn, lsn, sectors, type] : c.runs) node.Add(vsn, lsn, sectors, type);
    node->Header.FileSize.QuadPart = static_cast<LONGLONG>(c.size);
    std::vector<UCHAR> area(c.room + 16, 0xEE);
    ULONG index = 0, count = 0;
    BOOLEAN needAed = FALSE;
    const ULONG bytes =
        YmfsMakeAdsFromExtMcb(&treeContext_, node.get(), area.data(), c.room, &index, &count, &needAed, nullptr);
    EXPECT_EQ(Decode(area.data(), bytes, c.directory), c.expected);
    EXPECT_EQ(count, c.expected.size());
    EXPECT_EQ(area[c.room], 0xEE) << "nothing past the room";
    EXPECT_FALSE(needAed);
  }
}

TEST_F(AdImages, AedChainIsLinkedAndEndsWithoutContinuation) {
  // 300 runs: 113 in the entry (with its continuation), then 125 and 62 in two AEDs.
  Node node(tree_, false);
  for (ULONG i = 0; i < 300; ++i) node.Add(32 * i, kPartitionStart + 64 * (i + 1), 32);
  node->Header.FileSize.QuadPart = 300LL * 65536 - 100;
  Built built = Build(node, FALSE);
  ASSERT_EQ(built.status, STATUS_SUCCESS);
  ASSERT_EQ(built.aeds, 2u);
  ASSERT_EQ(built.aedImages.size(), 2u);
  EXPECT_EQ(built.adCount, 300u);
  for (ULONG n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const std::vector<UCHAR>& aed = built.aedImages[n];
    UdfAllocationExtentDescriptor head;
    std::memcpy(&head, aed.data(), sizeof(head));
    EXPECT_EQ(head.Tag.TagIdentifier, UDF_TAG_AED);
    EXPECT_EQ(head.Tag.DescriptorVersion, 3);
    EXPECT_EQ(head.Tag.TagSerialNumber, 7);
    EXPECT_EQ(head.Tag.TagLocation, 40 + n);
    EXPECT_EQ(head.Tag.CRCLength, 8 + head.LengthOfAllocationDescriptors);
    EXPECT_EQ(head.PreviousAllocationExtentLocation, 0u);
    EXPECT_EQ(UdfCheckDescriptorTag(aed.data(), YMFS_SECTOR_SIZE), UdfTagState::Intact);
    const std::vector<Ad> ads = Decode(aed.data() + 24, head.LengthOfAllocationDescriptors, false);
    if (n == 0) {
      ASSERT_EQ(ads.size(), 126u);
      EXPECT_EQ(ads.back(), (Ad{3, 2048, 41, 0}));
    } else {
      ASSERT_EQ(ads.size(), 62u);
      EXPECT_EQ(ads.back(), (Ad{0, 65536 - 100, 64 * 300, 1}));
    }
  }
  // Outside a full flush each AED is listed as an image extent.
  std::vector<std::array<ULONG, 3>> listed;
  for (PLIST_ENTRY l = tree_.Vcb()->MetaImageSpaceList.Flink; l != &tree_.Vcb()->MetaImageSpaceList; l = l->Flink) {
    auto e = CONTAINING_RECORD(l, SPACE_ENTRY_EX, ListEntry);
    listed.push_back({e->Vsn, e->Lsn, e->LenSects});
  }
  EXPECT_EQ(listed, (std::vector<std::array<ULONG, 3>>{{3, 40, 2}}));

  // The entry reader finds the same runs and size.
  PFCB file = ReadBack(node, built);
  EXPECT_EQ(Runs(&file->ExtMcb, 0), Runs(&node->ExtMcb, 0));
  EXPECT_EQ(file->Header.FileSize.QuadPart, node->Header.FileSize.QuadPart);
  EXPECT_EQ(Runs(&file->AllocMcb, 1), Runs(&node->AllocMcb, 1));
}

TEST_F(AdImages, FullFlushListsNoImageExtent) {
  Node node(tree_, false);
  for (ULONG i = 0; i < 120; ++i) node.Add(32 * i, kPartitionStart + 64 * (i + 1), 32);
  node->Header.FileSize.QuadPart = 120LL * 65536;
  Built built = Build(node, TRUE);
  EXPECT_EQ(built.status, STATUS_SUCCESS);
  EXPECT_EQ(built.aeds, 1u);
  EXPECT_TRUE(IsListEmpty(&tree_.Vcb()->MetaImageSpaceList));
  EXPECT_EQ(Runs(&ReadBack(node, built)->ExtMcb, 0), Runs(&node->ExtMcb, 0));
}

TEST_F(AdImages, SingleRunIsSplitBetweenEntryAndFirstAed) {
  // Room for 109 descriptors and a run of 120 pieces: 108 stay in the entry, 12 go to the AED.
  Node node(tree_, false);
  node->AdsOffset = 2048 - 109 * 16;
  node.Add(0, kPartitionStart + 0x100, 120 * kPiece);
  node->Header.FileSize.QuadPart = 120LL * kPiece * 2048 - 10;
  Built built = Build(node);
  ASSERT_EQ(built.status, STATUS_SUCCESS);
  EXPECT_TRUE(built.needAed);
  EXPECT_EQ(built.aeds, 1u);
  EXPECT_EQ(built.entryArea.size(), 109u * 16);  // 108 pieces and the continuation
  ASSERT_EQ(built.aedImages.size(), 1u);
  const std::vector<Ad> rest = Decode(built.aedImages[0].data() + 24, 12 * 16, false);
  EXPECT_EQ(rest.front(), (Ad{0, 0x3FFF0000, 0x100 + 108 * kPiece, 1}));
  EXPECT_EQ(rest.back(), (Ad{0, 0x3FFF0000 - 10, 0x100 + 119 * kPiece, 1}));
  EXPECT_EQ(built.adCount, 120u);
  PFCB file = ReadBack(node, built);
  EXPECT_EQ(Runs(&file->ExtMcb, 0), Runs(&node->ExtMcb, 0));
  EXPECT_EQ(file->Header.FileSize.QuadPart, node->Header.FileSize.QuadPart);
}

TEST_F(AdImages, EntryWithRoomForOneDescriptorLeavesTheWholeRunToTheAed) {
  // One descriptor slot cannot hold a piece and the continuation: nothing is split, the run goes whole.
  Node node(tree_, false);
  node->AdsOffset = 2048 - 16;
  node.Add(0, kPartitionStart + 0x100, 2 * kPiece);
  node->Header.FileSize.QuadPart = 2LL * kPiece * 2048;
  Built built = Build(node);
  ASSERT_EQ(built.status, STATUS_SUCCESS);
  EXPECT_FALSE(built.needAed);
  EXPECT_EQ(built.aeds, 1u);
  EXPECT_EQ(built.entryArea.size(), 16u);  // the continuation only
  PFCB file = ReadBack(node, built);
  EXPECT_EQ(Runs(&file->ExtMcb, 0), Runs(&node->ExtMcb, 0));
}

TEST_F(AdImages, HoleInsideTheDataKeepsTheRunsAfterItInPlace) {
  Node node(tree_, false);
  node.Add(0, kPartitionStart + 0x100, 32);
  node.Add(64, kPartitionStart + 0x400, 32);  // VSN 32-63 are not mapped
  node->Header.FileSize.QuadPart = 3 * 65536;
  Built built = Build(node);
  EXPECT_EQ(Decode(built.entryArea.data(), static_cast<ULONG>(built.entryArea.size()), false),
            (std::vector<Ad>{{0, 65536, 0x100, 1}, {2, 65536, 0, 0}, {0, 65536, 0x400, 1}}));
  PFCB file = ReadBack(node, built);
  std::vector<std::array<ULONG, 5>> read = Runs(&file->ExtMcb, 0);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2][0], 64u);
  EXPECT_EQ(read[2][1], kPartitionStart + 0x400);
}

TEST_F(AdImages, DirectoryAedHoldsShortDescriptors) {
  // 300 one-sector runs of a directory: 228 in the entry, 72 in one AED.
  Node node(tree_, true);
  for (ULONG i = 0; i < 300; ++i) node.Add(i, (2 * i + 100) * 128, 1);
  node->Header.FileSize.QuadPart = 300 * 2048 - 48;
  Built built = Build(node);
  ASSERT_EQ(built.status, STATUS_SUCCESS);
  ASSERT_EQ(built.aedImages.size(), 1u);
  UdfAllocationExtentDescriptor head;
  std::memcpy(&head, built.aedImages[0].data(), sizeof(head));
  const std::vector<Ad> ads = Decode(built.aedImages[0].data() + 24, head.LengthOfAllocationDescriptors, true);
  ASSERT_EQ(ads.size(), 72u);
  EXPECT_EQ(ads.back(), (Ad{0, 2000, 2 * 299 + 100, 0}));
  EXPECT_EQ(Decode(built.entryArea.data(), static_cast<ULONG>(built.entryArea.size()), true).size(), 229u);
}

// What a failing build gives back: the status returned, or the one raised.
NTSTATUS StatusOf(const std::function<NTSTATUS()>& call) {
  try {
    return call();
  } catch (const jov::NtException& e) {
    return e.Code();
  }
}

TEST_F(AdImages, ImagesThatCannotBeRightAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Node&)> setUp;
    NTSTATUS status;
  };
  auto runs = [](ULONG count) {
    return [count](Node& node) {
      for (ULONG i = 0; i < count; ++i) node.Add(32 * i, kPartitionStart + 64 * (i + 1), 32);
      node->Header.FileSize.QuadPart = count * 65536LL;
    };
  };
  const Case cases[] = {
      {"no AED planned", [&](Node& node) { runs(200)(node); node.Plan(0); }, STATUS_FILE_CORRUPT_ERROR},
      {"fewer AEDs planned than the runs need: no continuation to RSN 0",
       [&](Node& node) { runs(300)(node); node.Plan(1); }, STATUS_FILE_CORRUPT_ERROR},
      {"AllocMcb plan keys that do not follow each other",
       [&](Node& node) {
         runs(300)(node);
         node.Plan(2);
         YmfsMcbTruncate(&node->AllocMcb, 0, TRUE);
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&node->AllocMcb, 0, 40, 1, 0, 0, TRUE));
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&node->AllocMcb, 1, 45, 1, 0, 0, TRUE));
       },
       STATUS_FILE_CORRUPT_ERROR},
      {"no image sector for the AED",
       [&](Node& node) {
         runs(200)(node);
         node.Plan(1);
         YmfsMcbTruncate(node.Location(), 0, TRUE);
       },
       STATUS_FILE_CORRUPT_ERROR},
      {"a run of 127 pieces fits no AED",
       [&](Node& node) {
         node.Add(0, kPartitionStart, 32);
         node.Add(32, kPartitionStart + 64, 127 * kPiece);
         node->Header.FileSize.QuadPart = (127LL * kPiece + 32) * 2048;
         node.Plan(1);
       },
       STATUS_DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(tree_, false);
    c.setUp(node);
    ULONG index = 0, count = 0;
    std::vector<UCHAR> area(1832);
    YmfsMakeAdsFromExtMcb(&treeContext_, node.get(), area.data(), 1832, &index, &count, nullptr, nullptr);
    EXPECT_EQ(StatusOf([&] {
                return YmfsMakeAdsExtImagesFromFcb(&treeContext_, FALSE, node.get(), node.Location(), node.Image(),
                                                   &index, &count, FALSE, nullptr);
              }),
              c.status);
  }
  EXPECT_EQ(YmfsMakeAdsExtImagesFromFcb(&treeContext_, FALSE, nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                        nullptr),
            STATUS_INVALID_PARAMETER);
}

TEST_F(AdImages, StreamUsesItsRecordsMapsAndOffset) {
  Node owner(tree_, false);
  PSTREAM_ENTRY stream = tree_.StreamEntry(owner.get());
  YmfsMcbInitialize(&stream->ExtMcb, PagedPool);
  YmfsMcbInitialize(&stream->AllocMcb, PagedPool);
  stream->AdsOffset = 2048 - 32;  // room for one descriptor and the continuation
  stream->FileSize = 3 * 65536;
  stream->FirstAedRsn = 60;
  for (ULONG i = 0; i < 3; ++i)
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&stream->ExtMcb, 32 * i, kPartitionStart + 64 * (i + 1), 32, 0, 2, FALSE));
  ULONG aeds = 0;
  EXPECT_TRUE(YmfsCalculateADSectorSizeofStream(&treeContext_, stream, &aeds));
  ASSERT_EQ(aeds, 1u);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&stream->AllocMcb, 0, 60, 1, 0, 0, TRUE));
  LARGE_MCB location;
  YmfsMcbInitialize(&location, PagedPool);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&location, 60, 0, 1, 0, 0, TRUE));
  owner.Plan(0);
  std::vector<UCHAR> area(32);
  ULONG index = 0, count = 0;
  EXPECT_EQ(YmfsMakeAdsFromExtMcb(&treeContext_, owner.get(), area.data(), 32, &index, &count, nullptr, stream), 16u);
  EXPECT_EQ(YmfsMakeAdsExtImagesFromFcb(&treeContext_, TRUE, owner.get(), &location, owner.Image(), &index, &count,
                                        FALSE, stream),
            STATUS_SUCCESS);
  const std::vector<UCHAR> aed = owner.ImageSector(0);
  EXPECT_EQ(Decode(aed.data() + 24, 32, false), (std::vector<Ad>{{0, 65536, 128, 3}, {0, 65536, 192, 3}}));
  EXPECT_EQ(reinterpret_cast<const UdfDescriptorTag*>(aed.data())->TagLocation, 60u);
  YmfsMcbUninitialize(&location);
  YmfsMcbUninitialize(&stream->ExtMcb);
  YmfsMcbUninitialize(&stream->AllocMcb);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
