// The large MCB: runs, holes, joins, refusal of conflicting adds, and random changes against a
// per-VBN model.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/mcb_copy.h"

namespace {

struct Mcb {
  Mcb() { FsRtlInitializeLargeMcb(&mcb, PagedPool); }
  ~Mcb() { FsRtlUninitializeLargeMcb(&mcb); }
  LARGE_MCB mcb{};
};

struct RunView {
  LONGLONG vbn, lbn, count;
  bool operator==(const RunView&) const = default;
};

std::vector<RunView> Runs(PLARGE_MCB mcb) {
  std::vector<RunView> runs;
  RunView r{};
  for (ULONG i = 0; FsRtlGetNextLargeMcbEntry(mcb, i, &r.vbn, &r.lbn, &r.count); ++i) runs.push_back(r);
  EXPECT_EQ(FsRtlNumberOfRunsInLargeMcb(mcb), runs.size());
  return runs;
}

TEST(LargeMcb, AddJoinsContinuingRunsAndLeavesHolesBetweenOthers) {
  Mcb m;
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 4, 100, 4));
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 8, 104, 2));  // continues: joined
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 12, 50, 3));
  EXPECT_EQ(Runs(&m.mcb), (std::vector<RunView>{{0, -1, 4}, {4, 100, 6}, {10, -1, 2}, {12, 50, 3}}));
  // Filling the gap with LBNs that continue both neighbours leaves one run.
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 0, 96, 4));
  EXPECT_EQ(Runs(&m.mcb), (std::vector<RunView>{{0, 96, 10}, {10, -1, 2}, {12, 50, 3}}));

  LONGLONG lbn = 0, count = 0, start = 0, startCount = 0;
  ULONG index = 0;
  ASSERT_TRUE(FsRtlLookupLargeMcbEntry(&m.mcb, 11, &lbn, &count, &start, &startCount, &index));
  EXPECT_EQ((std::vector<LONGLONG>{lbn, count, start, startCount, index}), (std::vector<LONGLONG>{-1, 1, -1, 2, 1}));
  ASSERT_TRUE(FsRtlLookupLargeMcbEntry(&m.mcb, 13, &lbn, &count, &start, &startCount, &index));
  EXPECT_EQ((std::vector<LONGLONG>{lbn, count, start, startCount, index}), (std::vector<LONGLONG>{51, 2, 50, 3, 2}));
  lbn = 7;
  EXPECT_FALSE(FsRtlLookupLargeMcbEntry(&m.mcb, 15, &lbn, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(lbn, 7);

  LONGLONG lastVbn = 0, lastLbn = 0;
  ASSERT_TRUE(FsRtlLookupLastLargeMcbEntryAndIndex(&m.mcb, &lastVbn, &lastLbn, &index));
  EXPECT_EQ((std::vector<LONGLONG>{lastVbn, lastLbn, index}), (std::vector<LONGLONG>{14, 52, 2}));
}

TEST(LargeMcb, AddRefusesRangesMappedElsewhereAndAcceptsTheSameMapping) {
  Mcb m;
  ASSERT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 10, 200, 10));
  EXPECT_FALSE(FsRtlAddLargeMcbEntry(&m.mcb, 15, 300, 10));
  EXPECT_FALSE(FsRtlAddLargeMcbEntry(&m.mcb, 0, 180, 11));  // only its last VBN overlaps, mapped elsewhere
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 12, 202, 3));  // already so
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 0, 190, 10));  // continues into the run
  EXPECT_EQ(Runs(&m.mcb), (std::vector<RunView>{{0, 190, 20}}));
  EXPECT_FALSE(FsRtlAddLargeMcbEntry(&m.mcb, -1, 5, 1));
}

TEST(LargeMcb, RemoveAndTruncateLeaveHolesInsideAndShortenAtTheEnd) {
  Mcb m;
  ASSERT_TRUE(FsRtlAddLargeMcbEntry(&m.mcb, 0, 1000, 30));
  FsRtlRemoveLargeMcbEntry(&m.mcb, 10, 5);
  EXPECT_EQ(Runs(&m.mcb), (std::vector<RunView>{{0, 1000, 10}, {10, -1, 5}, {15, 1015, 15}}));
  FsRtlRemoveLargeMcbEntry(&m.mcb, 20, 100);
  EXPECT_EQ(Runs(&m.mcb), (std::vector<RunView>{{0, 1000, 10}, {10, -1, 5}, {15, 1015, 5}}));
  FsRtlRemoveLargeMcbEntry(&m.mcb, 15, 5);  // the hole it leaves at the end goes too
  EXPECT_EQ(Runs(&m.mcb), (std::vector<RunView>{{0, 1000, 10}}));
  FsRtlTruncateLargeMcb(&m.mcb, 4);
  EXPECT_EQ(Runs(&m.mcb), (std::vector<RunView>{{0, 1000, 4}}));
  FsRtlResetLargeMcb(&m.mcb, FALSE);
  LONGLONG vbn = 3;
  EXPECT_FALSE(FsRtlLookupLastLargeMcbEntry(&m.mcb, &vbn, nullptr));
  EXPECT_EQ(vbn, 3);
}

// Random adds, removes and truncations against a model that maps each VBN on its own.
TEST(LargeMcb, CopyGivesAnEmptyMapTheRunsOfAnotherAndRefusesAFilledOne) {
  Mcb source, copy, added, filled;
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&source.mcb, 4, 100, 4));
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&source.mcb, 12, 50, 3));
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&source.mcb, 20, 7, 1));
  ASSERT_TRUE(jov::kernel::CopyLargeMcb(&source.mcb, &copy.mcb));
  // The same runs as adding each mapped run of the source in turn.
  for (const RunView& r : Runs(&source.mcb)) {
    if (r.lbn != -1) EXPECT_TRUE(FsRtlAddLargeMcbEntry(&added.mcb, r.vbn, r.lbn, r.count));
  }
  EXPECT_EQ(Runs(&copy.mcb), Runs(&added.mcb));
  EXPECT_EQ(Runs(&copy.mcb), Runs(&source.mcb));
  EXPECT_TRUE(FsRtlAddLargeMcbEntry(&filled.mcb, 0, 9, 1));
  EXPECT_FALSE(jov::kernel::CopyLargeMcb(&source.mcb, &filled.mcb));
  EXPECT_EQ(Runs(&filled.mcb), (std::vector<RunView>{{0, 9, 1}}));
  EXPECT_FALSE(jov::kernel::CopyLargeMcb(&source.mcb, &source.mcb));
}

TEST(LargeMcb, RandomChangesAgreeWithAPerVbnModel) {
  constexpr LONGLONG kSpan = 200;
  std::mt19937 rng(20261214);
  Mcb m;
  std::vector<LONGLONG> model(kSpan, -1);
  auto pick = [&](LONGLONG n) { return static_cast<LONGLONG>(rng() % n); };
  for (int step = 0; step < 3000; ++step) {
    const LONGLONG vbn = pick(kSpan - 20);
    const LONGLONG count = 1 + pick(12);
    switch (rng() % 4) {
      case 0:
      case 1: {
        // Half of the adds continue what the model has just before vbn, to exercise the joins.
        const LONGLONG lbn = (vbn > 0 && model[vbn - 1] >= 0 && rng() % 2) ? model[vbn - 1] + 1 : pick(500);
        bool conflict = false;
        for (LONGLONG v = vbn; v < vbn + count; ++v) conflict |= model[v] >= 0 && model[v] != lbn + (v - vbn);
        ASSERT_EQ(FsRtlAddLargeMcbEntry(&m.mcb, vbn, lbn, count), !conflict) << step;
        if (!conflict) {
          for (LONGLONG v = vbn; v < vbn + count; ++v) model[v] = lbn + (v - vbn);
        }
        break;
      }
      case 2:
        FsRtlRemoveLargeMcbEntry(&m.mcb, vbn, count);
        for (LONGLONG v = vbn; v < vbn + count; ++v) model[v] = -1;
        break;
      default:
        if (rng() % 4 == 0) {
          FsRtlTruncateLargeMcb(&m.mcb, vbn);
          for (LONGLONG v = vbn; v < kSpan; ++v) model[v] = -1;
        }
    }
    // The runs tile the VBNs up to the model's last mapped VBN, are maximal, and end mapped.
    LONGLONG end = kSpan;
    while (end > 0 && model[end - 1] < 0) --end;
    LONGLONG next = 0;
    std::vector<RunView> runs = Runs(&m.mcb);
    for (size_t i = 0; i < runs.size(); ++i) {
      const RunView& r = runs[i];
      ASSERT_EQ(r.vbn, next) << step;
      for (LONGLONG k = 0; k < r.count; ++k) ASSERT_EQ(model[r.vbn + k], r.lbn < 0 ? -1 : r.lbn + k) << step;
      if (i > 0) {
        const RunView& p = runs[i - 1];
        ASSERT_FALSE(p.lbn < 0 ? r.lbn < 0 : r.lbn == p.lbn + p.count) << "unjoined runs at " << r.vbn;
      }
      next = r.vbn + r.count;
    }
    ASSERT_EQ(next, end) << step;
    LONGLONG lbn = 0;
    const LONGLONG probe = pick(kSpan);
    ASSERT_EQ(FsRtlLookupLargeMcbEntry(&m.mcb, probe, &lbn, nullptr, nullptr, nullptr, nullptr), probe < end);
    if (probe < end) ASSERT_EQ(lbn, model[probe]);
  }
}

}  // namespace
