// File allocation requests: the writer's add, replace and reallocate, the new unique ID of a file opened
// for writing, and the access check.

#include <gtest/gtest.h>

#include <vector>

#include "testing/stand_ins_dispatch.h"
#include "testing/extent_test_support.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/file_alloc.h"

// Records the sizes told to the cache manager. Stands in for CcSetFileSizes until the driver's paging
// I/O (the dispatch) exists and these files can be cached for real.
namespace {
std::vector<CC_FILE_SIZES> g_toldSizes;
}

void CcSetFileSizes(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes) { g_toldSizes.push_back(*FileSizes); }

namespace jov::rwkudfsr::testing {
namespace {

constexpr ULONG REC = YMD_AD_INTERPRET_ALLOC_REC;
constexpr ULONG NOREC = YMD_AD_INTERPRET_ALLOC_NOREC;
constexpr ULONG NO_ZONE = YMD_AD_INTERPRET_NO_ZONE;
constexpr ULONG kTrackSize = 0x100000;

class FileAllocTest : public ::testing::Test {
 protected:
  FileAllocTest() {
    g_toldSizes.clear();
    vcb_ = tree_.Vcb();
    vcb_->TrackSize = kTrackSize;
    vcb_->LastWrittenSlot = 2;
    vcb_->FileUniqueID = 100;
    fcb_ = tree_.File(tree_.Root(), 20);
    fcb_->FcbState |= FCB_STATE_WRITER_ALLOCATION;
    YmfsMcbInitialize(&fcb_->ExtMcb, PagedPool);
    ccb_.CcbFlags = CCB_FLAG_WRITER_ALLOCATION;
    context_ = tree_.Context();
  }
  ~FileAllocTest() override { YmfsMcbUninitialize(&fcb_->ExtMcb); }

  void Map(std::initializer_list<MapRun> runs) {
    for (const MapRun& r : runs) {
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb_->ExtMcb, r.vsn, r.lsn, r.count, r.adType, r.slot, 0));
    }
    fcb_->Header.AllocationSize.QuadPart = LONGLONG{YmfsMcbGetMappedLength(&fcb_->ExtMcb, 0)} * 2048;
  }
  std::vector<MapRun> Runs() { return MapRuns(&fcb_->ExtMcb); }

  NTSTATUS Add(std::vector<RWKFS_FILE_ALLOCATION_ENTRY> entries) {
    std::vector<UCHAR> buffer(4 + 12 * entries.size());
    auto* request = reinterpret_cast<RWKFS_FILE_ALLOCATION_LIST*>(buffer.data());
    request->TotalSpaceCount = static_cast<ULONG>(entries.size());
    std::memcpy(buffer.data() + 4, entries.data(), 12 * entries.size());
    return Raised([&] { YmfsAddFileAllocationManual(&context_, fcb_, &ccb_, &object_, request); });
  }
  NTSTATUS Replace(ULONG runIndex, RWKFS_FILE_ALLOCATION_ENTRY entry) {
    RWKFS_FILE_ALLOCATION_REPLACEMENT request{runIndex, entry};
    return Raised([&] { YmfsReplaceFileAllocation(&context_, fcb_, &ccb_, &object_, &request); });
  }
  NTSTATUS Reallocate(ULONG vsn, RWKFS_FILE_ALLOCATION_ENTRY entry) {
    RWKFS_FILE_RANGE_REALLOCATION request{vsn, entry};
    return Raised([&] { YmfsReplaceFileRange(&context_, fcb_, &ccb_, &object_, &request); });
  }
  LONGLONG Allocation() const { return fcb_->Header.AllocationSize.QuadPart; }

  FcbTree tree_;
  PVCB vcb_;
  PFCB fcb_;
  CCB ccb_{};
  FILE_OBJECT object_{};
  IRP_CONTEXT context_;
};

TEST_F(FileAllocTest, AddAppendsTheWritersExtentsAsAllocatedNotRecorded) {
  ASSERT_EQ(Add({{2, 0x20, 64}}), STATUS_SUCCESS);
  EXPECT_EQ(Runs(), (std::vector<MapRun>{{0, 0x1020, 64, NOREC, 2}}));
  EXPECT_EQ(Allocation(), 131072);
  EXPECT_EQ(fcb_->FcbState & 0x06000002u, 0x06000002u);
  // An extent without a place on this cartridge: no track limit applies.
  vcb_->TrackSize = 0;
  ASSERT_EQ(Add({{YMFS_NO_SLOT, 0, 32}}), STATUS_SUCCESS);
  EXPECT_EQ(Runs(), (std::vector<MapRun>{{0, 0x1020, 64, NOREC, 2}, {64, 0x1000, 32, NO_ZONE, 15}}));
  EXPECT_EQ(Allocation(), 96 * 2048);
}

TEST_F(FileAllocTest, AddTellsTheCacheManagerOnlyWhenTheFileIsCached) {
  ASSERT_EQ(Add({{0, 0, 32}}), STATUS_SUCCESS);
  EXPECT_TRUE(g_toldSizes.empty());
  SECTION_OBJECT_POINTERS section{};
  section.SharedCacheMap = &section;
  object_.SectionObjectPointer = &section;
  fcb_->Header.FileSize.QuadPart = 70000;
  ASSERT_EQ(Add({{0, 32, 32}}), STATUS_SUCCESS);
  ASSERT_EQ(g_toldSizes.size(), 1u);
  EXPECT_EQ(g_toldSizes[0].AllocationSize.QuadPart, 131072);
  EXPECT_EQ(g_toldSizes[0].FileSize.QuadPart, 70000);
}

struct BadAdd {
  const char* name;
  std::vector<RWKFS_FILE_ALLOCATION_ENTRY> entries;
  NTSTATUS status;
};

// Every refused add leaves the map and the allocation as they were, also when earlier extents of the
// same request were good.
TEST_F(FileAllocTest, RefusedAddsLeaveTheMapUnchanged) {
  const BadAdd cases[] = {
      {"length of 2^31 sectors", {{0, 0, 0x80000000}}, STATUS_INVALID_PARAMETER},
      {"beyond the track's usable end", {{0, 0, 32}, {0, kTrackSize - 51200 - 0x1000 - 31, 32}}, STATUS_INVALID_PARAMETER},
      {"slot above 15", {{16, 0, 32}}, STATUS_INVALID_PARAMETER},
      {"a place that wraps the sector number", {{YMFS_NO_SLOT, 0xFFFFF000, 32}}, STATUS_INVALID_PARAMETER},
      {"a misaligned place", {{0, 16, 32}}, STATUS_FILE_INVALID},
      {"a misaligned second extent", {{0, 0, 16}, {0, 64, 32}}, STATUS_FILE_INVALID},
  };
  Map({{0, 0x2000, 32, REC, 0}});
  for (const BadAdd& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Add(c.entries), c.status);
    EXPECT_EQ(Runs(), (std::vector<MapRun>{{0, 0x2000, 32, REC, 0}}));
    EXPECT_EQ(Allocation(), 65536);
  }
}

TEST_F(FileAllocTest, OnlyAWriterHandleOfThePrivilegedProcessMayChangeTheAllocation) {
  ccb_.CcbFlags = 0;
  EXPECT_EQ(Add({{0, 0, 32}}), STATUS_ACCESS_DENIED);
  ccb_.CcbFlags = CCB_FLAG_WRITER_ALLOCATION;
  vcb_->VcbState |= VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE;
  vcb_->PrivilegedProcessID = reinterpret_cast<HANDLE>(ULONG_PTR{0xFFFF0001});
  EXPECT_EQ(Add({{0, 0, 32}}), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Reallocate(0, {2, 0, 32}), STATUS_ACCESS_DENIED);
  vcb_->PrivilegedProcessID = PsGetCurrentProcessId();
  EXPECT_EQ(Add({{0, 0, 32}}), STATUS_SUCCESS);
}

TEST_F(FileAllocTest, AFileOpenedForWritingGetsOneNewUniqueIdAcrossItsAdds) {
  fcb_->OverwriteIdPending = 1;
  fcb_->FeRsn = 77;
  const ULONG64 before = fcb_->UniqueID;
  ASSERT_EQ(Add({{0, 0, 32}}), STATUS_SUCCESS);
  const ULONG64 renewed = fcb_->UniqueID;
  EXPECT_NE(renewed, before);
  EXPECT_EQ(fcb_->FeRsn, 0xFFFFFFFFu);
  EXPECT_EQ(fcb_->FcbState & 0x86000000u, 0x86000000u);
  EXPECT_EQ(fcb_->OverwriteIdPending, 0);
  EXPECT_EQ(tree_.Root()->FcbState & 0x01020000u, 0x01020000u);
  ASSERT_EQ(Add({{0, 32, 32}}), STATUS_SUCCESS);
  EXPECT_EQ(fcb_->UniqueID, renewed);
}

TEST_F(FileAllocTest, ReplaceGivesOneRunANewPlaceOfTheSameLength) {
  Map({{0, 0x2000, 32, REC, 1}, {32, 0x3000, 64, REC, 1}});
  EXPECT_EQ(Replace(1, {3, 0x100, 64}), STATUS_INVALID_PARAMETER);  // not the slot written last
  EXPECT_EQ(Replace(1, {2, 0x100, 32}), STATUS_INVALID_PARAMETER);  // another length
  EXPECT_EQ(Replace(5, {2, 0x100, 64}), STATUS_INVALID_PARAMETER);  // no such run
  EXPECT_EQ(Replace(1, {2, 0xFFFFF000, 64}), STATUS_INVALID_PARAMETER);  // past the track
  EXPECT_EQ(Replace(1, {2, 0x110, 64}), STATUS_FILE_INVALID);            // a misaligned place
  EXPECT_EQ(Runs(), (std::vector<MapRun>{{0, 0x2000, 32, REC, 1}, {32, 0x3000, 64, REC, 1}}));
  ASSERT_EQ(Replace(1, {2, 0x100, 64}), STATUS_SUCCESS);
  EXPECT_EQ(Runs(), (std::vector<MapRun>{{0, 0x2000, 32, REC, 1}, {32, 0x1100, 64, NOREC, 2}}));
  EXPECT_EQ(Allocation(), 96 * 2048);
}

// A hole counts as a run, as GET lists it: a replacement gives it a place; one the map refuses (a
// misaligned place) leaves the hole as it was.
TEST_F(FileAllocTest, ReplaceGivesAHoleItsFirstPlace) {
  Map({{0, 0x2000, 32, REC, 1}, {64, 0x3000, 32, REC, 1}});
  const std::vector<MapRun> holed = {{0, 0x2000, 32, REC, 1}, {32, YMFS_HOLE_LSN, 32, NO_ZONE, 15},
                                     {64, 0x3000, 32, REC, 1}};
  ASSERT_EQ(Runs(), holed);
  EXPECT_EQ(Replace(1, {2, 0x110, 32}), STATUS_FILE_INVALID);
  EXPECT_EQ(Runs(), holed);
  ASSERT_EQ(Replace(1, {2, 0x100, 32}), STATUS_SUCCESS);
  EXPECT_EQ(Runs(), (std::vector<MapRun>{{0, 0x2000, 32, REC, 1}, {32, 0x1100, 32, NOREC, 2}, {64, 0x3000, 32, REC, 1}}));
  EXPECT_EQ(Allocation(), 96 * 2048);
}

struct RangeCase {
  const char* name;
  std::vector<MapRun> before;
  ULONG vsn;
  RWKFS_FILE_ALLOCATION_ENTRY entry;
  NTSTATUS status;
  std::vector<MapRun> after;
};

TEST_F(FileAllocTest, ReallocateKeepsHeadAndTailAroundTheNewPlace) {
  const RangeCase cases[] = {
      {"inside one run",
       {{0, 0x2000, 96, REC, 2}},
       32,
       {2, 0x4000, 32},
       STATUS_SUCCESS,
       {{0, 0x2000, 32, REC, 2}, {32, 0x5000, 32, NOREC, 2}, {64, 0x2040, 32, REC, 2}}},
      {"over two runs of different slots",
       {{0, 0x2000, 64, REC, 1}, {64, 0x3000, 64, REC, 0}},
       32,
       {2, 0x4000, 64},
       STATUS_SUCCESS,
       {{0, 0x2000, 32, REC, 1}, {32, 0x5000, 64, NOREC, 2}, {96, 0x3020, 32, REC, 0}}},
      {"no zone",
       {{0, 0x2000, 64, REC, 1}},
       0,
       {YMFS_NO_SLOT, 0x100, 32},
       STATUS_SUCCESS,
       {{0, 0x1100, 32, NO_ZONE, 15}, {32, 0x2020, 32, REC, 1}}},
      {"starting in a hole",
       {{0, 0x2000, 32, REC, 1}, {64, 0x3000, 32, REC, 1}},
       32,
       {2, 0x4000, 64},
       STATUS_INVALID_PARAMETER,
       {{0, 0x2000, 32, REC, 1}, {32, YMFS_HOLE_LSN, 32, NO_ZONE, 15}, {64, 0x3000, 32, REC, 1}}},
      {"starting past the end",
       {{0, 0x2000, 32, REC, 1}},
       32,
       {2, 0x4000, 32},
       STATUS_INVALID_PARAMETER,
       {{0, 0x2000, 32, REC, 1}}},
      {"another slot than the last written",
       {{0, 0x2000, 32, REC, 1}},
       0,
       {1, 0x4000, 32},
       STATUS_INVALID_PARAMETER,
       {{0, 0x2000, 32, REC, 1}}},
      {"beyond the track's usable end",
       {{0, 0x2000, 32, REC, 1}},
       0,
       {2, kTrackSize - 51200 - 0x1000 - 31, 32},
       STATUS_INVALID_PARAMETER,
       {{0, 0x2000, 32, REC, 1}}},
      {"a misaligned range",
       {{0, 0x2000, 64, REC, 1}},
       16,
       {2, 0x4000, 32},
       STATUS_FILE_INVALID,
       {{0, 0x2000, 64, REC, 1}}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    YmfsMcbTruncate(&fcb_->ExtMcb, 0, 0);
    for (const MapRun& r : c.before) {
      if (r.lsn != YMFS_HOLE_LSN) Map({r});
    }
    EXPECT_EQ(Reallocate(c.vsn, c.entry), c.status);
    EXPECT_EQ(Runs(), c.after);
    EXPECT_EQ(Allocation(), LONGLONG{YmfsMcbGetMappedLength(&fcb_->ExtMcb, 0)} * 2048);
  }
}

// The writer's pattern: one extent after another behind the file, until the track's usable end.
TEST_F(FileAllocTest, AWriterSequenceStopsAtTheTracksUsableEnd) {
  vcb_->TrackSize = 0x1000 + 51200 + 10 * 64;
  ULONG added = 0;
  for (ULONG offset = 0;; offset += 64, ++added) {
    const NTSTATUS status = Add({{2, offset, 64}});
    if (status != STATUS_SUCCESS) {
      EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
      break;
    }
  }
  EXPECT_EQ(added, 10u);
  EXPECT_EQ(Runs(), (std::vector<MapRun>{{0, 0x1000, 640, NOREC, 2}}));
  EXPECT_EQ(Allocation(), 640 * 2048);
}

struct AccessCase {
  const char* name;
  ULONG attributes;
  ACCESS_MASK access;
  BOOLEAN allowed;
};

TEST(FileAccess, RightsAllowedByTheKindAndAttributesOfAFile) {
  constexpr ACCESS_MASK FILE_READ_DATA = 0x1, FILE_WRITE_DATA = 0x2, FILE_APPEND_DATA = 0x4,
                        FILE_DELETE_CHILD = 0x40, DELETE = 0x10000, GENERIC_READ = 0x80000000,
                        MAXIMUM_ALLOWED = 0x02000000, ACCESS_SYSTEM_SECURITY = 0x01000000, SYNCHRONIZE = 0x100000;
  const AccessCase cases[] = {
      {"read-only file, write data", 0x01, FILE_WRITE_DATA, FALSE},
      {"read-only file, append data", 0x01, FILE_APPEND_DATA, FALSE},
      {"read-only file, read and delete", 0x01, FILE_READ_DATA | DELETE | SYNCHRONIZE, TRUE},
      {"directory, delete child", 0x10, FILE_DELETE_CHILD, TRUE},
      {"file, delete child", 0x20, FILE_DELETE_CHILD, FALSE},
      {"file, generic read", 0x20, GENERIC_READ, FALSE},
      {"file, maximum allowed", 0x20, MAXIMUM_ALLOWED, FALSE},
      {"file, system security", 0x20, ACCESS_SYSTEM_SECURITY, TRUE},
      {"file, write data", 0x20, FILE_WRITE_DATA, TRUE},
  };
  for (const AccessCase& c : cases) {
    EXPECT_EQ(YmfsCheckFileAccess(nullptr, c.attributes, &c.access), c.allowed) << c.name;
  }
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
