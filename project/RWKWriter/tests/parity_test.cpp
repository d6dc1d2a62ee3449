#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "BLXKKZE/Common/Util/CalcParity.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "parity_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

using namespace parity_oracle;

const Shape kDefault{2064, 2048, 65536};
const Shape kGen3{516, 512, 262144};

TEST(ParityOracle, MatchesTheDefinitionOnASmallBody) {
  const Shape g{5, 4, 2};  // M = 1: parity is the XOR of all symbols of a group
  const Bytes body = {1, 2, 4, 8, 16, 32, 64, 128, 3};
  EXPECT_EQ(OracleStream(g, body, 9), (Bytes{1 ^ 4 ^ 16 ^ 64, 2 ^ 8 ^ 32 ^ 128, 3, 0}));
  EXPECT_EQ(OracleStream(kDefault, Bytes{0x77}, 1).size(), 65536u);
  EXPECT_EQ(OracleStream(kDefault, Bytes{0x77}, 1)[0], 0x77);
}

TEST(ParityOracle, RebuildsMErasuresInARowAndRefusesTwoInAChain) {
  const Shape& g = kDefault;
  const uint64_t size = g.k * g.s + 3 * g.s + 7;
  const Bytes body = RandomBody(size, 1);
  const Bytes stream = OracleStream(g, body, size);
  std::set<uint64_t> row;
  for (uint64_t i = 0; i < g.m(); ++i) row.insert(5 + i);
  row.insert(g.k + 3);  // the partial last symbol of the second group
  auto rebuilt = OracleRebuild(g, body, size, stream, row);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(*rebuilt == body);
  EXPECT_FALSE(OracleRebuild(g, body, size, stream, {9, 9 + g.m()}));
}

// Feeds the body as the parity thread of each write request does: pieces in file order; a piece
// that completes a group hands out that group's parity, and the calculator is cleared and takes
// the rest of the piece again; the last piece also hands out the incomplete group's parity.
struct Output {
  Bytes stream;
  size_t bodyPieces = 0;
  size_t parityBuffers = 0;
};

void Feed(Util::CalcParity& calc, const uint8_t* data, const std::vector<uint32_t>& pieces, Output* out) {
  for (size_t p = 0; p < pieces.size(); ++p) {
    const bool last = p + 1 == pieces.size();
    uint32_t offset = 0;
    ++out->bodyPieces;
    for (;;) {
      uint32_t divided = 0;
      const bool complete = calc.addDataSymbol(data + offset, pieces[p] - offset, &divided);
      if (!complete && !last) break;
      const uint8_t* parity = nullptr;
      uint32_t size = 0;
      calc.getParity(&parity, &size);
      if (size == 0) break;
      out->stream.insert(out->stream.end(), parity, parity + size);
      ++out->parityBuffers;
      if (!complete || divided >= pieces[p] - offset) break;
      offset += divided;
      ++out->bodyPieces;
      calc.clear();
    }
    data += pieces[p];
  }
}

std::vector<uint32_t> RandomSplit(uint64_t size, std::mt19937& random) {
  std::vector<uint32_t> pieces;
  std::uniform_int_distribution<uint32_t> large(1, 48u << 20), small(1, 70000);
  while (size != 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(size, random() % 3 ? large(random) : small(random)));
    pieces.push_back(piece);
    size -= piece;
  }
  return pieces;
}

class ParityCalculator : public ::testing::TestWithParam<Shape> {};

TEST_P(ParityCalculator, MatchesTheOracleForBodiesFedInRandomSplits) {
  const Shape g = GetParam();
  const uint64_t s = g.s, ks = g.k * g.s;
  const Bytes body = RandomBody(2 * ks + s / 2, 2);
  std::mt19937 random(3);
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, s - 1, s, s + 1, ks - 1, ks, ks + 1, 2 * ks + s / 2}) {
    Util::CalcParity calc(g.n, g.k, g.s);
    Output out;
    Feed(calc, body.data(), RandomSplit(size, random), &out);
    const Bytes expected = OracleStream(g, body, size);
    ASSERT_EQ(out.stream.size(), expected.size()) << size;
    EXPECT_TRUE(out.stream == expected) << size;
    const auto geometry = ParityConstant::Compute(g.n * (g.s / 2048), g.m() * (g.s / 2048), g.s / 2048, g.s != 65536);
    EXPECT_EQ(ParityConstant::expectedStreamSize(geometry, size), expected.size()) << size;
  }
  // One calculator for file after file (the packed container's), cleared between them: each file's
  // parity is a fresh calculator's, a small file after a larger one included.
  Util::CalcParity reused(g.n, g.k, g.s);
  for (uint64_t size : {2 * ks + s / 2, s + 1, uint64_t{1}, ks + 1, s - 1}) {
    Output out;
    Feed(reused, body.data(), RandomSplit(size, random), &out);
    reused.clear();
    EXPECT_TRUE(out.stream == OracleStream(g, body, size)) << "reused " << size;
  }
  // One buffer across two group boundaries, the file's last: three body pieces, three parities.
  Util::CalcParity calc(g.n, g.k, g.s);
  Output out;
  Feed(calc, body.data(), {static_cast<uint32_t>(2 * ks + s / 2)}, &out);
  EXPECT_EQ(out.bodyPieces, 3u);
  EXPECT_EQ(out.parityBuffers, 3u);
  EXPECT_TRUE(out.stream == OracleStream(g, body, 2 * ks + s / 2));
}

// Reopening a file of F bytes: the calculator continues from the stored parity of the incomplete
// group, either after F or, when the writer writes the incomplete last RUB again, from its start.
TEST_P(ParityCalculator, AppendSetUpsContinueTheStoredParity) {
  const Shape g = GetParam();
  const uint64_t s = g.s, ks = g.k * g.s, pb = g.m() * g.s;
  const uint64_t total = ks + 9 * s + 5;
  const Bytes body = RandomBody(total, 4);
  const Bytes expected = OracleStream(g, body, total);
  std::mt19937 random(5);
  for (uint64_t first : {5 * s + 3, 5 * s + 2, ks + 3 * s + 1, ks + 3 * s + 6, 7 * s}) {
    for (bool rewriteRub : {false, true}) {
      Util::CalcParity before(g.n, g.k, g.s);
      Output stored;
      Feed(before, body.data(), RandomSplit(first, random), &stored);
      const uint64_t kept = first / ks * pb;  // the complete groups' parity stays in the stream
      Util::CalcParity calc(g.n, g.k, g.s);
      calc.setupLastIncompleteParity(first, stored.stream.data() + kept, stored.stream.size() - kept);
      uint64_t from = first;
      if (rewriteRub && first % s != 0) {
        from = first / s * s;
        calc.setupLastIncompleteRUBParity(first, body.data() + from);
      }
      Output out{Bytes(stored.stream.begin(), stored.stream.begin() + kept)};
      Feed(calc, body.data() + from, RandomSplit(total - from, random), &out);
      ASSERT_EQ(out.stream.size(), expected.size()) << first << " " << rewriteRub;
      EXPECT_TRUE(out.stream == expected) << first << " " << rewriteRub;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, ParityCalculator, ::testing::Values(kDefault, kGen3),
                         [](const auto& info) { return info.param.s == 65536 ? "Rub64K" : "Rub256K"; });

TEST(ParityGeometry, BadWritePoliciesTurnParityOff) {
  const struct {
    uint32_t cluster, parity, rub;
    bool gen3, enabled;
    uint32_t n, k;
  } cases[] = {
      {0x10200, 0x200, 32, false, true, 2064, 2048},
      {0x10200, 0x200, 128, true, true, 516, 512},
      {0x10200, 0x200, 32, true, false, 2064, 2048},  // the driver takes only N=516_K=512 on 0xF2
      {0, 0x200, 32, false, false, 0, 0},             // write cluster unset
      {0x10200, 0, 32, false, false, 2064, 2064},      // no parity symbols
      {0x10200, 0x10200, 32, false, false, 2064, 0},
      {0x10200, 0x20000, 32, false, false, 2064, 0},
      {0x10200, 0x280, 32, false, false, 2064, 2044},  // K not a multiple of M
      {0x10200, 0x200, 0, false, false, 0, 0},
      {0x1000200, 0x200, 32, false, false, 0x80010, 0x80000},  // a group past 4 GiB
  };
  for (const auto& c : cases) {
    const auto g = ParityConstant::Compute(c.cluster, c.parity, c.rub, c.gen3);
    EXPECT_EQ(g.enabled, c.enabled) << std::hex << c.cluster << " " << c.parity << " " << c.rub;
    EXPECT_EQ(g.totalSymbols, c.n);
    EXPECT_EQ(g.dataSymbols, c.k);
  }
  const auto defaults = ParityConstant::current();
  EXPECT_TRUE(defaults.enabled);
  EXPECT_EQ(defaults.parityBytes, 1048576u);
  EXPECT_EQ(defaults.dataBytes, 134217728u);
  EXPECT_EQ(ParityConstant::streamName(2064, 2048), u"*ECC_Parity_V100_N=2064_K=2048");
  EXPECT_THROW(Util::CalcParity(2064, 2064, 65536), std::invalid_argument);
}

}  // namespace
