// Extent maps: the packing of the logical block word in both modes, the copying operations, and
// random changes against a per-sector model.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/extent_test_support.h"

namespace jov::rwkudfsr::testing {
namespace {

constexpr UCHAR kBlock = 0;
constexpr UCHAR kSector = 1;

struct Map {
  Map() { YmfsMcbInitialize(&mcb, PagedPool); }
  ~Map() { YmfsMcbUninitialize(&mcb); }
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  PLARGE_MCB operator&() { return &mcb; }
  LARGE_MCB mcb{};
};

MapRun Lookup(Map& map, ULONG vsn, UCHAR mode, ULONG* index = nullptr) {
  MapRun r{vsn};
  EXPECT_TRUE(YmfsMcbLookupEntryWithSector(&map, vsn, mode, &r.lsn, &r.count, index, &r.adType, &r.slot)) << vsn;
  return r;
}

std::vector<MapRun> Runs(Map& map, UCHAR mode) { return MapRuns(&map, mode); }

constexpr ULONG NOREC = YMD_AD_INTERPRET_ALLOC_NOREC;
constexpr ULONG REC = YMD_AD_INTERPRET_ALLOC_REC;
constexpr ULONG HOLE = YMFS_HOLE_LSN;

struct Case {
  const char* name;
  std::function<void(Map&)> check;
};

TEST(ExtentMap, EdgeCases) {
  const Case cases[] = {
      {"one sector in block mode maps a whole RUB",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 64, 1, REC, 0, kBlock));
         EXPECT_EQ(Lookup(m, 31, kBlock), (MapRun{31, 95, 1, REC, 0}));
         EXPECT_EQ(YmfsMcbGetMappedLength(&m, kBlock), 32u);
       }},
      {"misaligned block-mode adds raise, sector mode takes them",
       [](Map& m) {
         EXPECT_EQ(Raised([&] { YmfsMcbAddEntryWithSector(&m, 16, 64, 32, REC, 0, kBlock); }), STATUS_FILE_INVALID);
         EXPECT_EQ(Raised([&] { YmfsMcbAddEntryWithSector(&m, 0, 48, 32, REC, 0, kBlock); }), STATUS_FILE_INVALID);
         EXPECT_TRUE(YmfsMcbAddEntryWithSector(&m, 16, 48, 32, REC, 0, kSector));
         EXPECT_EQ(Lookup(m, 20, kSector), (MapRun{20, 52, 28, REC, 0}));
       }},
      {"slot and AD type packed in place",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 0x1000, 32, NOREC, 5, kBlock));
         LONGLONG lbn = 0;
         ASSERT_TRUE(FsRtlLookupLargeMcbEntry(&m.mcb, 0, &lbn, nullptr, nullptr, nullptr, nullptr));
         EXPECT_EQ(lbn, 0x40000000LL | (5LL << 26) | 0x80);
         EXPECT_EQ(Lookup(m, 0, kBlock), (MapRun{0, 0x1000, 32, NOREC, 5}));
       }},
      {"a hole counts as a run and reads as 0xFFFFFFFF",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 320, 32, REC, 0, kBlock));
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 64, 640, 32, REC, 0, kBlock));
         ULONG index = 0;
         EXPECT_EQ(Lookup(m, 40, kBlock).lsn, HOLE);
         Lookup(m, 70, kBlock, &index);
         EXPECT_EQ(index, 2u);
         EXPECT_EQ(YmfsMcbNumberOfRuns(&m), 3u);
         Map merged, split, copy;
         ASSERT_TRUE(YmfsMcbMerge(&merged, &m, kBlock));
         EXPECT_EQ(Runs(merged, kBlock), (std::vector<MapRun>{{0, 320, 32, REC, 0}, {32, 640, 32, REC, 0}}));
         ASSERT_EQ(YmfsMcbDuplicate(&m, kBlock, &copy), STATUS_SUCCESS);
         EXPECT_EQ(Runs(copy, kBlock), Runs(m, kBlock));
         ASSERT_TRUE(YmfsMcbSplit(&m, 0, kBlock, &split));
         EXPECT_EQ(Runs(split, kBlock), Runs(merged, kBlock));
         EXPECT_EQ(YmfsMcbNumberOfRuns(&m), 0u);
       }},
      {"removes inside a three-RUB map: aligned, misaligned, reaching the end",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 0x2000, 96, REC, 0, kBlock));
         YmfsMcbRemoveEntryWithSector(&m, 32, 32, kBlock);
         EXPECT_EQ(Lookup(m, 40, kBlock).lsn, HOLE);
         EXPECT_EQ(Raised([&] { YmfsMcbRemoveEntryWithSector(&m, 40, 8, kBlock); }), STATUS_FILE_INVALID);
         YmfsMcbRemoveEntryWithSector(&m, 70, 26, kBlock);
         EXPECT_EQ(Runs(m, kBlock), (std::vector<MapRun>{{0, 0x2000, 32, REC, 0}}));
         Map empty;
         EXPECT_EQ(Raised([&] { YmfsMcbRemoveEntryWithSector(&empty, 0, 32, kBlock); }), STATUS_FILE_INVALID);
       }},
      {"queueing onto an empty destination starts at VBN 0",
       [](Map& m) {
         Map source;
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&source, 10, 500, 5, REC, 0, kSector));
         ASSERT_TRUE(YmfsMcbQueueEntry(nullptr, &m, &source, TRUE));
         EXPECT_EQ(Runs(m, kSector), (std::vector<MapRun>{{0, 500, 5, REC, 0}}));
         EXPECT_EQ(YmfsMcbNumberOfRuns(&source), 0u);
       }},
      {"merging a source with a hole into an empty map packs it from VSN 0",
       [](Map& m) {
         Map source;
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&source, 0, 100, 4, REC, 0, kSector));
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&source, 10, 300, 4, NOREC, 0, kSector));
         ASSERT_TRUE(YmfsMcbMerge(&m, &source, kSector));
         EXPECT_EQ(Runs(m, kSector), (std::vector<MapRun>{{0, 100, 4, REC, 0}, {4, 300, 4, NOREC, 0}}));
       }},
      {"splitting at the mapped length or beyond changes nothing",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 64, 64, REC, 1, kBlock));
         Map second;
         EXPECT_TRUE(YmfsMcbSplit(&m, 64, kBlock, &second));
         EXPECT_TRUE(YmfsMcbSplit(&m, 1000, kBlock, &second));
         EXPECT_EQ(YmfsMcbNumberOfRuns(&second), 0u);
         EXPECT_TRUE(YmfsMcbSplit(&m, 32, kBlock, &second));
         EXPECT_EQ(Runs(second, kBlock), (std::vector<MapRun>{{0, 96, 32, REC, 1}}));
         EXPECT_EQ(YmfsMcbGetMappedLength(&m, kBlock), 32u);
       }},
      {"recorded sectors count the last run only up to the file's end",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 64, 64, REC, 0, kBlock));
         ULONG64 recorded = 0;
         EXPECT_EQ(YmfsMcbNumberOfRecordedSectors(&m, kBlock, 40, &recorded), STATUS_SUCCESS);
         EXPECT_EQ(recorded, 40u);
         EXPECT_EQ(YmfsMcbNumberOfRecordedSectors(&m, kBlock, 80, &recorded), STATUS_FILE_CORRUPT_ERROR);
         EXPECT_EQ(YmfsMcbNumberOfRecordedSectors(nullptr, kBlock, 80, &recorded), STATUS_INVALID_PARAMETER);
       }},
      {"a last recorded run wholly beyond the maximum adds nothing",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 64, 32, NOREC, 0, kBlock));
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 32, 640, 32, REC, 0, kBlock));
         ULONG64 recorded = 99;
         EXPECT_EQ(YmfsMcbNumberOfRecordedSectors(&m, kBlock, 20, &recorded), STATUS_SUCCESS);
         EXPECT_EQ(recorded, 0u);
       }},
      {"byte lookup inside a sector-mode run",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 100, 10, REC, 0, kSector));
         LONGLONG address = 0, count = 0;
         ASSERT_TRUE(YmfsMcbLookupEntryWithByte(&m, 5000, kSector, &address, &count, nullptr, nullptr, nullptr));
         EXPECT_EQ(address, 209800);
         EXPECT_EQ(count, 8 * 2048 - 904);
         EXPECT_FALSE(YmfsMcbLookupEntryWithByte(&m, 10 * 2048, kSector, &address, &count, nullptr, nullptr, nullptr));
       }},
      {"last entry in block mode is the RUB's last sector",
       [](Map& m) {
         ULONG vsn = 7;
         EXPECT_FALSE(YmfsMcbLookupLastEntryWithSector(&m, kSector, &vsn, nullptr, nullptr, nullptr));
         EXPECT_EQ(YmfsMcbGetMappedLength(&m, kBlock), 0u);
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 32, 128, 5, NOREC, 3, kBlock));
         ULONG lsn = 0, index = 0, slot = 0;
         ASSERT_TRUE(YmfsMcbLookupLastEntryWithSector(&m, kBlock, &vsn, &lsn, &index, &slot));
         EXPECT_EQ((std::vector<ULONG>{vsn, lsn, index, slot}), (std::vector<ULONG>{63, 159, 1, 3}));
       }},
      {"values that do not fit their fields are refused, not packed into other bits",
       [](Map& m) {
         EXPECT_FALSE(YmfsMcbAddEntryWithSector(&m, 0, 0, 32, REC, 16, kBlock));
         EXPECT_FALSE(YmfsMcbAddEntryWithSector(&m, 0, 0x7FFFFFE0, 64, REC, 0, kBlock));
         EXPECT_FALSE(YmfsMcbAddEntryWithSector(&m, 0, 0x3FFFFFFF, 2, REC, 0, kSector));
         EXPECT_FALSE(YmfsMcbAddEntryWithSector(&m, 0, 0, 0xFFFFFFF0, REC, 0, kBlock));
         EXPECT_FALSE(YmfsMcbAddEntryWithSector(&m, 0, 0, 32, 0x1000, 0, kBlock));
         EXPECT_EQ(YmfsMcbNumberOfRuns(&m), 0u);
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 0x1000, 32, YMD_AD_INTERPRET_NO_ZONE, YMFS_NO_SLOT, kBlock));
         EXPECT_EQ(Lookup(m, 0, kBlock), (MapRun{0, 0x1000, 32, YMD_AD_INTERPRET_NO_ZONE, 15}));
       }},
      {"swapping the head block moves the first RUB, and reports a refused place",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 64, 64, NOREC, 2, kBlock));
         EXPECT_EQ(YmfsMcbSwapHeadBlock(&m, 320, kBlock), STATUS_SUCCESS);
         EXPECT_EQ(Runs(m, kBlock), (std::vector<MapRun>{{0, 320, 32, REC, 0}, {32, 96, 32, NOREC, 2}}));
         EXPECT_EQ(YmfsMcbSwapHeadBlock(&m, 0x80000000, kBlock), STATUS_FILE_CORRUPT_ERROR);
         EXPECT_EQ(Runs(m, kBlock), (std::vector<MapRun>{{0, 320, 32, REC, 0}, {32, 96, 32, NOREC, 2}}));
         Map empty;
         EXPECT_EQ(YmfsMcbSwapHeadBlock(&empty, 320, kBlock), STATUS_FILE_CORRUPT_ERROR);
       }},
      {"duplicating a range copies its parts; a sector-mode hole in it is refused",
       [](Map& m) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 0, 100, 10, REC, 0, kSector));
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&m, 20, 200, 10, NOREC, 0, kSector));
         Map part;
         ASSERT_EQ(YmfsMcbDuplicateSpecifiedRange(&m, kSector, &part, 5, 3), STATUS_SUCCESS);
         EXPECT_EQ(Runs(part, kSector), (std::vector<MapRun>{{0, HOLE, 5, YMD_AD_INTERPRET_NO_ZONE, 0}, {5, 105, 3, REC, 0}}));
         Map holed;
         EXPECT_EQ(YmfsMcbDuplicateSpecifiedRange(&m, kSector, &holed, 5, 20), STATUS_FILE_CORRUPT_ERROR);
         EXPECT_EQ(YmfsMcbDuplicateSpecifiedRange(&m, kSector, &holed, 25, 10), STATUS_FILE_CORRUPT_ERROR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    c.check(map);
  }
}

// One sector of the model: its place, or unmapped.
struct Cell {
  bool mapped = false;
  ULONG lsn = 0;
  ULONG adType = 0;
  ULONG slot = 0;
  bool operator==(const Cell&) const = default;
};

// Random adds, removes, truncations and lookups in one mode, against a model that maps every sector
// on its own. Block mode works in whole RUBs; the model rounds the same way.
void RandomAgainstModel(UCHAR mode, unsigned seed) {
  constexpr ULONG kSpan = 32 * 48;
  const ULONG unit = mode == kBlock ? 32 : 1;
  std::mt19937 rng(seed);
  auto pick = [&](ULONG n) { return static_cast<ULONG>(rng() % n); };
  const ULONG types[] = {REC, NOREC, YMD_AD_INTERPRET_NOALLOC_NOREC};
  Map map;
  std::vector<Cell> model(kSpan);
  auto mappedEnd = [&] {
    ULONG end = kSpan;
    while (end > 0 && !model[end - 1].mapped) --end;
    return end;
  };
  for (int step = 0; step < 2500; ++step) {
    SCOPED_TRACE(step);
    const ULONG vsn = pick(kSpan / unit - 8) * unit;
    const ULONG count = 1 + pick(5 * unit);
    const ULONG rounded = (count + unit - 1) / unit * unit;
    switch (pick(5)) {
      case 0:
      case 1: {
        // Half the adds continue the model's run before vsn, so that joins and overlaps with the same
        // mapping happen often.
        Cell c{true, pick(4000) * unit, types[pick(3)], mode == kBlock ? pick(16) : 0};
        if (vsn > 0 && model[vsn - 1].mapped && pick(2)) {
          c = model[vsn - 1];
          ++c.lsn;
        }
        bool conflict = false;
        for (ULONG k = 0; k < rounded; ++k) {
          const Cell want{true, c.lsn + k, c.adType, c.slot};
          conflict |= model[vsn + k].mapped && !(model[vsn + k] == want);
        }
        ASSERT_EQ(YmfsMcbAddEntryWithSector(&map, vsn, c.lsn, count, c.adType, c.slot, mode), !conflict);
        if (!conflict) {
          for (ULONG k = 0; k < rounded; ++k) model[vsn + k] = {true, c.lsn + k, c.adType, c.slot};
        }
        break;
      }
      case 2: {
        const ULONG end = mappedEnd();
        if (end == 0) break;
        // Block mode: an aligned range, or one that reaches the end of the map.
        ULONG n = count;
        if (mode == kBlock) n = vsn + rounded < end - 1 ? rounded : std::max(count, end > vsn ? end - vsn : 0);
        YmfsMcbRemoveEntryWithSector(&map, vsn, n, mode);
        const ULONG removedEnd = std::min(kSpan, vsn + (n + unit - 1) / unit * unit);
        for (ULONG k = vsn; k < removedEnd; ++k) model[k] = Cell{};
        break;
      }
      case 3:
        if (pick(3) == 0) {
          YmfsMcbTruncate(&map, vsn, mode);
          for (ULONG k = vsn; k < kSpan; ++k) model[k] = Cell{};
        }
        break;
      default: {
        const ULONG probe = pick(kSpan);
        MapRun r{};
        const bool found = YmfsMcbLookupEntryWithSector(&map, probe, mode, &r.lsn, &r.count, nullptr, &r.adType, &r.slot);
        ASSERT_EQ(found, probe < mappedEnd());
        if (!found) break;
        if (!model[probe].mapped) {
          ASSERT_EQ(r.lsn, HOLE);
        } else {
          ASSERT_EQ((Cell{true, r.lsn, r.adType, r.slot}), model[probe]);
        }
      }
    }
    // The runs cover the model sector by sector, neighbours that continue each other are joined, and
    // the mapped length is the model's.
    ULONG next = 0;
    std::vector<MapRun> runs = Runs(map, mode);
    for (size_t i = 0; i < runs.size(); ++i) {
      const MapRun& r = runs[i];
      ASSERT_EQ(r.vsn, next);
      for (ULONG k = 0; k < r.count; ++k) {
        ASSERT_EQ(model[r.vsn + k], r.lsn == HOLE ? Cell{} : (Cell{true, r.lsn + k, r.adType, r.slot})) << r;
      }
      if (i > 0 && r.lsn != HOLE && runs[i - 1].lsn != HOLE) {
        const MapRun& p = runs[i - 1];
        ASSERT_FALSE(p.adType == r.adType && p.slot == r.slot && p.lsn + p.count == r.lsn) << "unjoined " << p << r;
      }
      next = r.vsn + r.count;
    }
    ASSERT_EQ(next, mappedEnd());
    ASSERT_EQ(YmfsMcbGetMappedLength(&map, mode), mappedEnd());
  }
}

TEST(ExtentMap, RandomBlockModeChangesAgreeWithAPerSectorModel) { RandomAgainstModel(kBlock, 1214); }
TEST(ExtentMap, RandomSectorModeChangesAgreeWithAPerSectorModel) { RandomAgainstModel(kSector, 4130); }

}  // namespace
}  // namespace jov::rwkudfsr::testing
