// The free-space pictures of a rewritable volume built from a control-block tree: which metadata sectors
// and which data sectors a recorded node uses, named streams through the stream directory or through
// the stream records, the unused tail of a file's last block, nodes that are not recorded, data on
// another disc, and the refusal of a medium that is not rewritable.
#include <gtest/gtest.h>

#include "metadata_writer/volume_flush.h"
#include "structures/extent_map.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/stand_ins_dispatch.h"

namespace jov::rwkudfsr::testing {
namespace {

constexpr ULONG kNone = 0xFFFFFFFF;
constexpr ULONG kStart = 1024;      // the physical partition's first sector
constexpr ULONG kMetaSectors = 64;  // sectors of the metadata partition
constexpr ULONG kDiscSectors = 4096;

class SpacePicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PVCB vcb = tree_.Vcb();
    vcb->MountInfo.MediumType = 0xE2;
    vcb->PhysicalPartition.StartLsn = kStart;
    vcb->PhysicalPartition.LenSects = kDiscSectors;
    vcb->Metadata.StartRsn = 0;
    vcb->Metadata.BitmapBits = kMetaSectors;
    vcb->Metadata.ExtSize = kMetaSectors * 2048;
    vcb->FsdRsn = 0;
    vcb->LastWrittenSlot = 0;
    ASSERT_TRUE(Usb().InitalizeAllUnalllocatedForUSB(kStart, kDiscSectors));
    Prepare(tree_.Root(), 2);
  }
  void TearDown() override {
    for (PFCB node : prepared_) {
      YmfsMcbUninitialize(&node->ExtMcb);
      YmfsMcbUninitialize(&node->AllocMcb);
    }
    for (PSTREAM_ENTRY s : streams_) {
      YmfsMcbUninitialize(&s->ExtMcb);
      YmfsMcbUninitialize(&s->AllocMcb);
    }
    Metadata().Release();
    Usb().Release();
  }

  KSpaceBitmap& Metadata() { return tree_.Vcb()->SpaceBitmaps[YMFS_SPACE_BITMAP_METADATA]; }
  KSpaceBitmap& Usb() { return tree_.Vcb()->SpaceBitmaps[YMFS_SPACE_BITMAP_UNALLOCATED]; }

  // A node recorded with its file entry at Rsn and nothing else yet.
  PFCB Prepare(PFCB node, ULONG rsn) {
    node->FeRsn = rsn;
    node->FidRsn = kNone;
    node->FirstAedRsn = kNone;
    node->StreamDirIcbLbn = kNone;
    YmfsMcbInitialize(&node->ExtMcb, PagedPool);
    YmfsMcbInitialize(&node->AllocMcb, PagedPool);
    prepared_.push_back(node);
    return node;
  }
  // File data: `sectors` sectors (whole 32-sector blocks) at Lsn on Slot, file size `bytes`.
  static void Data(PLARGE_MCB mcb, ULONG lsn, ULONG sectors, ULONG slot = 0) {
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(mcb, 0, lsn, sectors, YMD_AD_INTERPRET_ALLOC_REC, slot, 0));
  }
  bool MetaUsed(ULONG rsn, ULONG count = 1) { return Metadata().IsAllocated({kStart + rsn, count}); }
  bool MetaFree(ULONG rsn) { return !Metadata().IsAllocated({kStart + rsn, 1}); }
  bool DataUsed(ULONG lsn, ULONG count = 1) { return Usb().IsAllocated({lsn, count}); }
  bool DataFree(ULONG lsn) { return !Usb().IsAllocated({lsn, 1}); }

  NTSTATUS Build() {
    IRP_CONTEXT context = tree_.Context();
    return RwkfsrCreateMetadataBitmap(&context, tree_.Vcb());
  }

  FcbTree tree_;
  std::vector<PFCB> prepared_;
  std::vector<PSTREAM_ENTRY> streams_;
};

TEST_F(SpacePicturesTest, RecordedNodesMarkTheirEntriesIdentifiersExtentsAndData) {
  // A directory with its identifiers in two sectors of their own (positions in 1/128 sectors).
  PDCB dir = tree_.Dir(tree_.Root(), 1);
  Prepare(dir, 3);
  dir->FidRsn = 4;
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&dir->ExtMcb, 0, 4 * 128, 2, YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
  // A file of 3 sectors in a 32-sector block, with one allocation extent sector.
  PFCB file = Prepare(tree_.File(dir, 2), 6);
  file->Header.FileSize.QuadPart = 3 * 2048;
  Data(&file->ExtMcb, kStart + 64, 32);
  file->FirstAedRsn = 7;
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&file->AllocMcb, 0, kStart + 7, 1, YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
  // A whole-block file, and one whose data lies on another disc of the cartridge.
  PFCB whole = Prepare(tree_.File(dir, 3), 8);
  whole->Header.FileSize.QuadPart = 64 * 1024;
  Data(&whole->ExtMcb, kStart + 128, 32);
  PFCB elsewhere = Prepare(tree_.File(dir, 4), 9);
  elsewhere->Header.FileSize.QuadPart = 64 * 1024;
  Data(&elsewhere->ExtMcb, kStart + 192, 32, 1);
  // Nodes that are not recorded on the disc.
  for (ULONG state : {FCB_STATE_DELETE_ON_CLOSE, FCB_STATE_GHOST, FCB_STATE_PROXY_FILE}) {
    PFCB gone = Prepare(tree_.File(dir, 10 + state), 20);
    gone->FcbState |= state;
    gone->Header.FileSize.QuadPart = 2048;
    Data(&gone->ExtMcb, kStart + 256, 32);
  }

  ASSERT_EQ(Build(), STATUS_SUCCESS);
  EXPECT_TRUE(MetaUsed(0, 2)) << "the File Set Descriptor and its terminator";
  for (ULONG rsn : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) EXPECT_TRUE(MetaUsed(rsn)) << rsn;
  EXPECT_TRUE(MetaFree(10));
  EXPECT_TRUE(MetaFree(20));
  EXPECT_EQ(tree_.Vcb()->FreeSpaceTable[0], kMetaSectors - 10);
  EXPECT_TRUE(DataUsed(kStart + 64, 3));
  EXPECT_TRUE(DataFree(kStart + 67));
  EXPECT_TRUE(DataUsed(kStart + 128, 32));
  EXPECT_TRUE(DataFree(kStart + 192));
  EXPECT_TRUE(DataFree(kStart + 256));
}

TEST_F(SpacePicturesTest, NamedStreamsCountThroughTheStreamDirectoryOrTheirRecords) {
  // Stream directory open: its entry and each stream's entry and data.
  PFCB a = Prepare(tree_.File(tree_.Root(), 1), 3);
  PDCB dir = Prepare(tree_.StreamDir(a), 4);
  PFCB s1 = Prepare(tree_.Stream(dir, 2), 5);
  s1->Header.FileSize.QuadPart = 2048;
  Data(&s1->ExtMcb, kStart + 64, 32);
  // No stream directory: the stream directory's entry and the records, each with its own extents.
  PFCB b = Prepare(tree_.File(tree_.Root(), 3), 6);
  b->StreamDirIcbLbn = 7;
  for (ULONG i = 0; i < 2; ++i) {
    PSTREAM_ENTRY s = tree_.StreamEntry(b);
    YmfsMcbInitialize(&s->ExtMcb, PagedPool);
    YmfsMcbInitialize(&s->AllocMcb, PagedPool);
    streams_.push_back(s);
    s->FeRsn = 8 + i;
    s->FirstAedRsn = kNone;
    s->FileSize = 2048;
    Data(&s->ExtMcb, kStart + 128 + 32 * i, 32);
  }
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  for (ULONG rsn = 2; rsn <= 9; ++rsn) EXPECT_TRUE(MetaUsed(rsn)) << rsn;
  EXPECT_TRUE(DataUsed(kStart + 64));
  EXPECT_TRUE(DataUsed(kStart + 128));
  EXPECT_TRUE(DataUsed(kStart + 160)) << "the second record's own data";
  EXPECT_TRUE(DataFree(kStart + 161));
}

TEST_F(SpacePicturesTest, OnlyTheUsedSectorsOfAFilesLastBlockAreMarked) {
  struct Case {
    ULONG fileSectors;
    ULONG marked;
  } cases[] = {{3, 3}, {32, 32}};
  ULONG unique = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileSectors);
    PFCB f = Prepare(tree_.File(tree_.Root(), unique), kNone);
    f->Header.FileSize.QuadPart = c.fileSectors * 2048LL;
    const ULONG lsn = kStart + 64 * unique++;
    Data(&f->ExtMcb, lsn, 32);
    EXPECT_EQ(RwkfsrSetFileAllocationToBitmap(tree_.Vcb(), f, kStart), STATUS_SUCCESS);
    EXPECT_TRUE(DataUsed(lsn, c.marked));
    if (c.marked < 32) EXPECT_TRUE(DataFree(lsn + c.marked));
  }
}

TEST_F(SpacePicturesTest, TheMetadataFilesOwnSectorsAreTakenFromTheUnallocatedSpace) {
  PVCB vcb = tree_.Vcb();
  YmfsMcbInitialize(&vcb->Metadata.MetadataMCB, PagedPool);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&vcb->Metadata.MetadataMCB, 0, kStart + 256, 64, YMD_AD_INTERPRET_ALLOC_REC,
                                        0, TRUE));
  vcb->Metadata.FeRsn = 32;
  vcb->Metadata.MirrorFeRsn = 48;
  vcb->Metadata.AedCount = 0;
  vcb->Metadata.BitmapFeRsn = 96;
  vcb->Metadata.BitmapRsn = 97;
  vcb->Metadata.BitmapSize = 2048 + 24;  // two sectors
  IRP_CONTEXT context = tree_.Context();
  ASSERT_EQ(RwkfsrCreateUSB(&context, vcb), STATUS_SUCCESS);
  EXPECT_TRUE(DataUsed(kStart + 32));
  EXPECT_TRUE(DataFree(kStart + 33)) << "no allocation extents behind the entry";
  EXPECT_TRUE(DataUsed(kStart + 48));
  EXPECT_TRUE(DataUsed(kStart + 256, 64));
  EXPECT_TRUE(DataUsed(kStart + 96));
  EXPECT_TRUE(DataUsed(kStart + 97, 2));
  EXPECT_TRUE(DataFree(kStart + 99));
  YmfsMcbUninitialize(&vcb->Metadata.MetadataMCB);
}

TEST_F(SpacePicturesTest, AMediumThatIsNotRewritableIsRefused) {
  PVCB vcb = tree_.Vcb();
  vcb->MountInfo.MediumType = 0xE3;
  vcb->VcbCondition = VcbInvalid;  // no drive to allow the removal on
  IRP_CONTEXT context = tree_.Context();
  EXPECT_EQ(Build(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(RwkfsrCreateUSB(&context, vcb), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb->MountInfo.MountStatus, 0x80000100u);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
