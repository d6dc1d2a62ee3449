// The media check's pieces (ranges merged and cut into scans) and its judgement of the figures.
#include <gtest/gtest.h>

#include <array>

#include "MediaCheck.h"

namespace YqeUtilityLib {
namespace {

using Range = MediaCheck::Range;

TEST(MediaCheckPieces, RangesMergeWhereTheyTouchAndAreCutAtAThousandUnits) {
  auto flat = [](const std::vector<Range>& pieces) {
    std::vector<std::array<uint64_t, 3>> out;
    for (const Range& r : pieces) out.push_back({r.disc, r.start, r.length});
    return out;
  };
  using P = std::vector<std::array<uint64_t, 3>>;
  const struct {
    const char* what;
    std::vector<Range> ranges;
    uint32_t unitBlocks;
    P pieces;
  } cases[] = {
      {"touching", {{0, 150, 20, 1}, {0, 100, 50, 1}}, 32, {{0, 100, 70}}},
      {"a gap of one block", {{0, 100, 50, 1}, {0, 151, 20, 1}}, 32, {{0, 100, 50}, {0, 151, 20}}},
      {"overlapping and inside", {{0, 100, 50, 1}, {0, 120, 10, 1}, {0, 140, 30, 1}}, 32, {{0, 100, 70}}},
      {"another disc", {{1, 100, 50, 1}, {0, 150, 20, 1}}, 32, {{0, 150, 20}, {1, 100, 50}}},
      {"cut at 1000 units", {{0, 0, 70000, 1}}, 32, {{0, 0, 32000}, {0, 32000, 32000}, {0, 64000, 6000}}},
      {"larger units", {{0, 0, 128000, 1}}, 128, {{0, 0, 128000}}},
      {"none", {}, 32, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flat(MediaCheck::makePieces(c.ranges, c.unitBlocks)), c.pieces);
  }
}

TEST(MediaCheckJudgement, ThresholdsPerTenThousandUnitsAndPeaks) {
  using F = MediaCheck::Figures;
  const struct {
    const char* what;
    uint32_t from;
    F figures;
    uint32_t verdict;
  } cases[] = {
      {"nothing", 0, {}, 0},
      {"A at the first threshold", 0, {10000, 376960, 10000, 0, 0, 0}, 1},
      {"A below it", 0, {10000, 376959, 10000, 0, 0, 0}, 0},
      {"A at the second threshold", 0, {10000, 753920, 10000, 0, 0, 0}, 2},
      {"twice the units halve the rate", 0, {20000, 376960, 20000, 0, 0, 0}, 0},
      {"twice the units, the second sum", 0, {20000, 753920, 20000, 0, 0, 0}, 1},
      {"B alone", 0, {10000, 0, 0, 753920, 10000, 0}, 2},
      {"a sum beyond 32 bits", 0, {10000, 1ull << 32, 4000000, 0, 0, 0}, 2},
      {"peak of C", 0, {1, 0, 0, 0, 0, 1200}, 1},
      {"peak of C, second", 0, {1, 0, 0, 0, 0, 1900}, 2},
      {"never down", 2, {10000, 0, 10000, 0, 0, 0}, 2},
      {"from 1 only to 2", 1, {10000, 376960, 10000, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MediaCheck::verdictOf(c.from, c.figures), c.verdict);
  }
}

}  // namespace
}  // namespace YqeUtilityLib
