// I/O run lists of a file range: the runs, slots and zero markers a read or write gets, and the
// continuation into larger arrays.

#include <gtest/gtest.h>

#include <vector>

#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/io_runs.h"

namespace jov::rwkudfsr::testing {
namespace {

constexpr LONGLONG kRubBytes = 65536;
constexpr ULONG REC = YMD_AD_INTERPRET_ALLOC_REC;
constexpr ULONG NOREC = YMD_AD_INTERPRET_ALLOC_NOREC;
constexpr ULONG NO_ZONE = YMD_AD_INTERPRET_NO_ZONE;

struct Extent {
  ULONG vsn, lsn, count, adType, slot;
};

struct Expected {
  LONGLONG lbo, vbo;
  ULONG offset, byteCount, slot;
  bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << "{lbo " << e.lbo << ", vbo " << e.vbo << ", offset " << e.offset << ", bytes " << e.byteCount
             << ", slot " << e.slot << "}";
}

// On a drive road: a write the map cannot serve marks the volume raw, which reaches the drive.
class IoRunsTest : public FcbTreeOnDrive {
 protected:
  IoRunsTest() {
    fcb_ = tree_.File(tree_.Root(), 20);
    YmfsMcbInitialize(&fcb_->ExtMcb, PagedPool);
  }
  void SetUp() override {
    FcbTreeOnDrive::SetUp();
    Attach(tree_);
  }
  ~IoRunsTest() override { YmfsMcbUninitialize(&fcb_->ExtMcb); }

  void Map(std::initializer_list<Extent> extents) {
    for (const Extent& e : extents) {
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb_->ExtMcb, e.vsn, e.lsn, e.count, e.adType, e.slot, 0));
    }
  }

  struct Result {
    BOOLEAN ok;
    std::vector<Expected> runs;
    ULONG64 covered = 0;
    ULONG lastIndex = 0;
    ULONG needed = 0;
  };

  Result Lookup(UCHAR major, LONGLONG vbo, LONGLONG bytes) {
    IRP_CONTEXT context = tree_.Context();
    context.MajorFunction = major;
    IO_RUN runs[YMFS_STACK_IO_RUNS] = {};
    ULONG slots[YMFS_STACK_IO_RUNS] = {};
    ULONG count = 0;
    Result r{};
    r.ok = YmfsLookupIoRuns(&context, fcb_, vbo, bytes, runs, &count, &r.covered, &r.lastIndex, &r.needed, slots);
    if (r.ok) r.runs = Collect(runs, slots, count);
    return r;
  }

  static std::vector<Expected> Collect(const IO_RUN* runs, const ULONG* slots, ULONG count) {
    std::vector<Expected> out;
    for (ULONG i = 0; i < count; ++i) {
      EXPECT_EQ(runs[i].RunIrp, nullptr);
      out.push_back({runs[i].Lbo, runs[i].Vbo, runs[i].Offset, runs[i].ByteCount, slots[i]});
    }
    return out;
  }

  FcbTree tree_;
  PFCB fcb_;
};

TEST_F(IoRunsTest, ReadMarksUnrecordedRunsForZerosAndKeepsEachRunsSlot) {
  Map({{0, 0x1000, 32, REC, 0}, {32, 0x2000, 32, NOREC, 1}});
  Result r = Lookup(IRP_MJ_READ, 0, 2 * kRubBytes);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.runs, (std::vector<Expected>{{0x1000LL * 2048, 0, 0, 65536, 0},
                                           {0x2000LL * 2048 + YMFS_ZERO_RUN_MARKER, kRubBytes, 65536, 65536, 1}}));
  EXPECT_EQ(r.covered, 131072u);
  EXPECT_EQ(r.needed, 2u);
  EXPECT_EQ(r.lastIndex, 1u);
}

TEST_F(IoRunsTest, WritesAreRefusedOnlyWhenTheyTouchARunNotOnThisCartridge) {
  Map({{0, 0x1000, 32, REC, 0}, {32, 0x1000, 32, NO_ZONE, YMFS_NO_SLOT}});
  EXPECT_FALSE(Lookup(IRP_MJ_WRITE, 0, 2 * kRubBytes).ok);
  Result first = Lookup(IRP_MJ_WRITE, 0, kRubBytes);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.runs, (std::vector<Expected>{{0x1000LL * 2048, 0, 0, 65536, 0}}));
  // A read of the no-zone run gives zeros.
  Result read = Lookup(IRP_MJ_READ, kRubBytes, kRubBytes);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.runs, (std::vector<Expected>{{0x1000LL * 2048 + YMFS_ZERO_RUN_MARKER, kRubBytes, 0, 65536, 15}}));
}

TEST_F(IoRunsTest, StartInsideARunAndStartPastTheMap) {
  Map({{0, 64, 64, REC, 0}});
  Result r = Lookup(IRP_MJ_READ, 5000, 10000);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.runs, (std::vector<Expected>{{64LL * 2048 + 5000, 5000, 0, 10000, 0}}));
  Result longer = Lookup(IRP_MJ_READ, 5000, 1 << 20);
  ASSERT_TRUE(longer.ok);
  EXPECT_EQ(longer.runs[0].byteCount, 64u * 2048 - 5000);
  EXPECT_FALSE(Lookup(IRP_MJ_READ, 2 * kRubBytes, 100).ok);
}

TEST_F(IoRunsTest, AHoleInsideTheRangeFailsInsteadOfShiftingTheRunsAfterIt) {
  Map({{0, 0x1000, 32, REC, 0}, {64, 0x3000, 32, REC, 0}});
  EXPECT_FALSE(Lookup(IRP_MJ_READ, 0, 3 * kRubBytes).ok);
  EXPECT_FALSE(Lookup(IRP_MJ_READ, kRubBytes, kRubBytes).ok);
}

// Seven runs: the first routine fills five and counts seven, the second fills the last two into the
// larger arrays, its buffer offsets continuing from the bytes covered.
TEST_F(IoRunsTest, RangesOfMoreThanFiveRunsContinueInLargerArrays) {
  for (ULONG i = 0; i < 7; ++i) Map({{i * 32, 0x1000 + i * 64, 32, i % 2 ? NOREC : REC, i % 3}});
  Result r = Lookup(IRP_MJ_READ, 0, 7 * kRubBytes);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.runs.size(), 5u);
  EXPECT_EQ(r.needed, 7u);
  EXPECT_EQ(r.lastIndex, 4u);
  EXPECT_EQ(r.covered, 5u * kRubBytes);

  IRP_CONTEXT context = tree_.Context();
  context.MajorFunction = IRP_MJ_READ;
  std::vector<IO_RUN> runs(r.needed);
  std::vector<ULONG> slots(r.needed);
  ULONG64 covered = 0;
  ASSERT_TRUE(YmfsLookupExtraIoRuns(&context, fcb_, r.lastIndex + 1, 7 * kRubBytes - r.covered,
                                    static_cast<ULONG>(r.covered), runs.data() + 5, &covered, r.needed - 5,
                                    slots.data() + 5));
  EXPECT_EQ(covered, 2u * kRubBytes);
  EXPECT_EQ(Collect(runs.data() + 5, slots.data() + 5, 2),
            (std::vector<Expected>{{(0x1000LL + 5 * 64) * 2048 + YMFS_ZERO_RUN_MARKER, 5 * kRubBytes, 5 * 65536, 65536, 2},
                                   {(0x1000LL + 6 * 64) * 2048, 6 * kRubBytes, 6 * 65536, 65536, 0}}));
}

// The map gained runs between the two calls: more runs than announced raise, and a write also marks
// the volume raw.
TEST_F(IoRunsTest, MoreRunsThanTheArraysHoldRaiseAndAWriteMarksTheVolumeRaw) {
  for (ULONG i = 0; i < 8; ++i) Map({{i * 32, 0x1000 + i * 64, 32, REC, 0}});
  for (UCHAR major : {IRP_MJ_READ, IRP_MJ_WRITE}) {
    IRP_CONTEXT context = tree_.Context();
    context.MajorFunction = major;
    IO_RUN runs[2] = {};
    ULONG slots[2] = {};
    ULONG64 covered = 0;
    NTSTATUS raised = STATUS_SUCCESS;
    try {
      YmfsLookupExtraIoRuns(&context, fcb_, 5, 3 * kRubBytes, 5 * 65536, runs, &covered, 2, slots);
    } catch (const jov::NtException& e) {
      raised = e.Code();
    }
    EXPECT_EQ(raised, STATUS_FILE_CORRUPT_ERROR);
    EXPECT_EQ(tree_.Vcb()->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW, major == IRP_MJ_WRITE);
  }
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
