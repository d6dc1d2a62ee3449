// The parity oracle of the writer's tests: the parity stream computed from its definition, sharing
// no code with the calculator, and the rebuild of erased symbols from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace parity_oracle {

using Bytes = std::vector<uint8_t>;

// ---- The oracle: the parity stream computed from its definition, with no code of the calculator.
// A group is K symbols of S bytes from offset 0; parity symbol j of a group is the XOR of the
// group's data symbols i with i mod M == j; bytes past the end are zero; a complete group stores
// M*S bytes, the incomplete last one ceil(b/S)*S, at most M*S.
struct Shape {
  uint64_t n, k, s;
  uint64_t m() const { return n - k; }
};

// XOR of the symbol at `offset` of the body into `to` (S bytes), the part past the end as zero.
inline void XorSymbol(const Bytes& body, uint64_t size, uint64_t offset, uint8_t* to, uint64_t s) {
  if (offset >= size) return;
  const uint64_t count = std::min(s, size - offset);
  for (uint64_t b = 0; b < count; ++b) to[b] ^= body[offset + b];
}

inline Bytes OracleStream(const Shape& g, const Bytes& body, uint64_t size) {
  Bytes stream;
  const uint64_t groupBytes = g.k * g.s;
  for (uint64_t start = 0; start < size; start += groupBytes) {
    Bytes parity(g.m() * g.s, 0);
    for (uint64_t i = 0; i < g.k; ++i) XorSymbol(body, size, start + i * g.s, &parity[(i % g.m()) * g.s], g.s);
    const uint64_t b = std::min(groupBytes, size - start);
    const uint64_t keep = std::min((b + g.s - 1) / g.s * g.s, g.m() * g.s);
    stream.insert(stream.end(), parity.begin(), parity.begin() + keep);
  }
  return stream;
}

// Rebuilds the erased symbols (indexes in the file) of `body` from the stream; nothing when a
// chain of a group lost more than one symbol.
inline std::optional<Bytes> OracleRebuild(const Shape& g, Bytes body, uint64_t size, const Bytes& stream,
                                   const std::set<uint64_t>& erased) {
  for (uint64_t symbol : erased) std::fill_n(body.begin() + symbol * g.s, std::min(g.s, size - symbol * g.s), 0);
  for (uint64_t symbol : erased) {
    const uint64_t group = symbol / g.k, chain = symbol % g.k % g.m();
    Bytes rebuilt(g.s, 0);
    const uint64_t parityAt = group * g.m() * g.s + chain * g.s;
    for (uint64_t b = 0; b < g.s && parityAt + b < stream.size(); ++b) rebuilt[b] = stream[parityAt + b];
    for (uint64_t i = chain; i < g.k; i += g.m()) {
      const uint64_t other = group * g.k + i;
      if (other == symbol) continue;
      if (erased.count(other) && other * g.s < size) return std::nullopt;
      XorSymbol(body, size, other * g.s, rebuilt.data(), g.s);
    }
    std::copy_n(rebuilt.begin(), std::min(g.s, size - symbol * g.s), body.begin() + symbol * g.s);
  }
  return body;
}

inline Bytes RandomBody(uint64_t size, uint32_t seed) {
  Bytes body(size);
  std::mt19937_64 random(seed);
  for (uint64_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    std::memcpy(&body[i], &word, 8);
  }
  for (uint64_t i = size / 8 * 8; i < size; ++i) body[i] = static_cast<uint8_t>(random());
  return body;
}

}  // namespace parity_oracle
