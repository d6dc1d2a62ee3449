// Test support: the bytes of a seed, the same in a test and in the programs it starts, so that a test
// compares what it reads back with what it can compute itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jov::testing {

inline std::vector<uint8_t> SeededBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

}  // namespace jov::testing
