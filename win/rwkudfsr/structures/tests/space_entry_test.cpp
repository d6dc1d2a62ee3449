#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/driver_pool.h"
#include "testing/driver_log.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/extent_map.h"
#include "structures/ymfs_procs.h"

namespace jov::rwkudfsr::testing {
namespace {

// (Vsn, Lsn, LenSects)
using Extent = std::tuple<ULONG, ULONG, ULONG>;

class SpaceEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { YmfsInitializeLookasideLists(); }
  void TearDown() override {
    YmfsFreeSpaceEntryList(&context_, tree_.Vcb(), List());
    YmfsDeleteLookasideLists();
    jov::PoolClearFailures();
  }

  PLIST_ENTRY List() { return &tree_.Vcb()->MetaImageSpaceList; }

  // Adds the run; the status it raised, or success.
  NTSTATUS Add(Extent run) {
    SPACE_ENTRY_EX entry{};
    std::tie(entry.Vsn, entry.Lsn, entry.LenSects) = run;
    entry.Reserved = 0x5A5A;
    try {
      EXPECT_TRUE(YmfsAddSpaceEntryExList(&context_, tree_.Vcb(), List(), &entry));
      return STATUS_SUCCESS;
    } catch (const jov::NtException& e) {
      EXPECT_EQ(context_.ExceptionStatus, e.Code());
      return e.Code();
    }
  }

  std::vector<Extent> Extents() {
    std::vector<Extent> runs;
    for (PLIST_ENTRY link = List()->Flink; link != List(); link = link->Flink) {
      auto entry = CONTAINING_RECORD(link, SPACE_ENTRY_EX, ListEntry);
      EXPECT_EQ(entry->Reserved, 0x5A5Au);
      runs.emplace_back(entry->Vsn, entry->Lsn, entry->LenSects);
    }
    return runs;
  }

  FcbTree tree_;
  IRP_CONTEXT context_ = tree_.Context();
};

TEST_F(SpaceEntryTest, KeepsRunsSortedMergedAndFreeOfOverlaps) {
  struct Case {
    const char* name;
    ULONG64 metadataBytes;
    std::vector<Extent> before;
    Extent added;
    NTSTATUS status;
    std::vector<Extent> after;
  };
  const Case cases[] = {
      {"empty list", 0, {}, {8, 498, 2}, STATUS_SUCCESS, {{8, 498, 2}}},
      {"continues its predecessor", 100 * 2048, {{8, 498, 2}}, {10, 500, 2}, STATUS_SUCCESS, {{8, 498, 4}}},
      {"predecessor inside the metadata area", 600 * 2048, {{8, 498, 2}}, {10, 500, 2}, STATUS_SUCCESS,
       {{8, 498, 2}, {10, 500, 2}}},
      {"a part sector counts as one", 498 * 2048 + 1, {{8, 498, 2}}, {10, 500, 2}, STATUS_SUCCESS,
       {{8, 498, 2}, {10, 500, 2}}},
      {"continues its successor", 100 * 2048, {{10, 500, 2}}, {8, 498, 2}, STATUS_SUCCESS, {{8, 498, 4}}},
      {"fills the gap between two runs", 100 * 2048, {{8, 498, 2}, {12, 502, 2}}, {10, 500, 2}, STATUS_SUCCESS,
       {{8, 498, 6}}},
      {"contiguous in VSN only", 100 * 2048, {{8, 498, 2}}, {10, 900, 2}, STATUS_SUCCESS, {{8, 498, 2}, {10, 900, 2}}},
      {"before every run", 0, {{20, 600, 1}, {30, 700, 1}}, {5, 100, 1}, STATUS_SUCCESS,
       {{5, 100, 1}, {20, 600, 1}, {30, 700, 1}}},
      {"between two runs", 0, {{20, 600, 1}, {30, 700, 1}}, {25, 650, 1}, STATUS_SUCCESS,
       {{20, 600, 1}, {25, 650, 1}, {30, 700, 1}}},
      {"overlaps the last run", 100 * 2048, {{8, 498, 2}}, {9, 700, 2}, STATUS_DISK_CORRUPT_ERROR, {{8, 498, 2}}},
      {"overlaps an earlier run", 0, {{8, 498, 4}, {20, 600, 1}}, {6, 300, 3}, STATUS_DISK_CORRUPT_ERROR,
       {{8, 498, 4}, {20, 600, 1}}},
      {"same start as a run", 0, {{8, 498, 1}}, {8, 498, 1}, STATUS_DISK_CORRUPT_ERROR, {{8, 498, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YmfsFreeSpaceEntryList(&context_, tree_.Vcb(), List());
    tree_.Vcb()->Metadata.ExtSize = 0;
    for (const Extent& run : c.before) ASSERT_EQ(Add(run), STATUS_SUCCESS);
    ASSERT_EQ(Extents(), c.before);
    tree_.Vcb()->Metadata.ExtSize = c.metadataBytes;
    EXPECT_EQ(Add(c.added), c.status);
    EXPECT_EQ(Extents(), c.after);
  }
}

TEST_F(SpaceEntryTest, AnExhaustedListLeavesTheRunsAsTheyWere) {
  ASSERT_EQ(Add({8, 498, 2}), STATUS_SUCCESS);
  jov::PoolFailAllocation(jov::PoolTag("MqSL"), 1);
  EXPECT_EQ(Add({20, 900, 2}), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Extents(), (std::vector<Extent>{{8, 498, 2}}));
  jov::PoolClearFailures();

  YmfsFreeSpaceEntryList(&context_, tree_.Vcb(), List());
  EXPECT_TRUE(IsListEmpty(List()));
}

class SpaceEntryLogTest : public DriverLogTest {
 protected:
  void SetUp() override {
    DriverLogTest::SetUp();
    YmfsInitializeLookasideLists();
  }
  void TearDown() override {
    YmfsDeleteLookasideLists();
    DriverLogTest::TearDown();
  }
};

TEST_F(SpaceEntryLogTest, NamesTheOverlappedEntryCountedFromTheTail) {
  StartLog(1);
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PLIST_ENTRY list = &tree.Vcb()->MetaImageSpaceList;
  SPACE_ENTRY_EX first{{}, 498, 2, 8, 0}, second{{}, 600, 1, 20, 0}, overlapping{{}, 700, 2, 9, 0};
  EXPECT_TRUE(YmfsAddSpaceEntryExList(&context, tree.Vcb(), list, &first));
  EXPECT_TRUE(YmfsAddSpaceEntryExList(&context, tree.Vcb(), list, &second));
  EXPECT_THROW(YmfsAddSpaceEntryExList(&context, tree.Vcb(), list, &overlapping), jov::NtException);
  YmfsFreeSpaceEntryList(&context, tree.Vcb(), list);
  EXPECT_EQ(StopLog(), (std::vector<DriverLogLine>{
                           {'E', "YmfsAddSpaceEntryExList",
                            "Detect overwrap against Entry[1]:(Vsn=8,Lsn=1f2,LenSec=2) == NewEntry:(Vsn=9,Lsn=2bc,LenSec=2)."},
                       }));
}

TEST(ClipFcb, StripsTheExtentMaps) {
  struct Case {
    const char* name;
    bool directory;
    BOOLEAN ignoreErrors;
  };
  const Case cases[] = {{"file", false, FALSE}, {"directory", true, FALSE}, {"errors ignored", true, TRUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    IRP_CONTEXT context = tree.Context();
    PFCB fcb = c.directory ? tree.Dir(tree.Root(), 30) : tree.File(tree.Root(), 30);
    YmfsMcbInitialize(&fcb->AllocMcb, PagedPool);
    YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb->AllocMcb, 0, 700, 2, 0, 0, TRUE));
    if (c.directory) ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb->ExtMcb, 0, 900, 3, 0, 0, TRUE));
    YmfsClipFcb(&context, &fcb, c.ignoreErrors);
    EXPECT_EQ(context.ExceptionStatus, STATUS_SUCCESS);
    EXPECT_EQ(YmfsMcbNumberOfRuns(&fcb->AllocMcb), 0u);
    EXPECT_EQ(YmfsMcbNumberOfRuns(&fcb->ExtMcb), 0u);
    YmfsMcbUninitialize(&fcb->AllocMcb);
    YmfsMcbUninitialize(&fcb->ExtMcb);
  }
}

TEST(FreeVcbBuffers, ReleasesTheWorkingStorageAndStopsCartridgeMemoryAccess) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PVCB vcb = tree.Vcb();
  vcb->ulRecoveryReqListNum = 2;
  vcb->RecoveryReqList[0] = tree.File(tree.Root(), 30);
  vcb->RecoveryReqList[1] = tree.File(tree.Root(), 31);
  std::vector<KPooledBuffer*> pooled = {&vcb->PhysicalPartition.VdsBuffers[0], &vcb->PhysicalPartition.VdsBuffers[1],
                                        &vcb->Metadata.BlockBuffers[0],        &vcb->Metadata.BlockBuffers[1],
                                        &vcb->StarvingTimeHistogram,           &vcb->CompletionTimeHistogram,
                                        &vcb->TransferSizeHistogram,           &vcb->FsCacheWriteBuffer};
  for (KPooledBuffer& buffer : vcb->StatusReportBuffers) pooled.push_back(&buffer);
  for (KPooledBuffer& buffer : vcb->MetaWriterBuffers) pooled.push_back(&buffer);
  for (KPooledBuffer* buffer : pooled) buffer->Allocate(KPOOL_PAGED, 264, jov::PoolTag("MqZZ"));
  vcb->FsCacheFileName.Buffer =
      static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, 64, jov::PoolTag("MqCB")));
  vcb->FsCacheFileName.MaximumLength = 64;
  vcb->MetaImageBuffer.Allocate(KGLOBAL_PAGES, 8192, jov::PoolTag("MqZY"));
  for (PLARGE_MCB mcb : {&vcb->Metadata.MetadataMCB, &vcb->Metadata.MirrorMetadataMCB}) {
    FsRtlInitializeLargeMcb(mcb, PagedPool);
    ASSERT_TRUE(FsRtlAddLargeMcbEntry(mcb, 0, 4096, 16));
  }
  ASSERT_NE(vcb->MetaImageBuffer.Buffer, nullptr);
  for (KSpaceBitmap& bitmap : vcb->SpaceBitmaps) ASSERT_TRUE(bitmap.InitalizeAllUnalllocatedForUSB(0, 64));

  YmfsFreeVcbBuffers(&context, vcb);

  EXPECT_EQ(vcb->ulRecoveryReqListNum, 0u);
  for (PFCB entry : vcb->RecoveryReqList) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(vcb->CMConditionsError, 1);
  for (KPooledBuffer* buffer : pooled) EXPECT_EQ(buffer->Buffer, nullptr);
  EXPECT_EQ(vcb->FsCacheFileName.Buffer, nullptr);
  EXPECT_EQ(vcb->MetaImageBuffer.Buffer, nullptr);
  EXPECT_TRUE(jov::PoolUsage("MqZ").empty());
  EXPECT_TRUE(jov::PoolUsage("MqCB").empty());
  EXPECT_EQ(vcb->Metadata.MetadataMCB.Impl, nullptr);
  EXPECT_EQ(vcb->Metadata.MirrorMetadataMCB.Impl, nullptr);
  for (KSpaceBitmap& bitmap : vcb->SpaceBitmaps) EXPECT_EQ(bitmap.Bitmap.Buffer, nullptr);
  EXPECT_TRUE(jov::PoolUsage("MqSB").empty());
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
