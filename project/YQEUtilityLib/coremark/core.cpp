// A core mix: a linked list sorted by merge sort, a small matrix product and a CRC state machine.
#include <algorithm>
#include <list>
#include <vector>

#include "workload.h"

// One iteration: the mix run 22500 times (workload.h).
constexpr int kWeight = 22500;

extern "C" int core_main(int argc, char** argv, CoreMarkPrint print) {
  return coremark::runWorkload("core", argc, argv, print, kWeight, [] {
    std::list<uint32_t> items;
    uint32_t seed = 12345;
    for (int i = 0; i < 512; ++i) items.push_back(seed = seed * 1103515245u + 12345u);
    items.sort();
    constexpr int kN = 16;
    std::vector<int32_t> a(kN * kN), b(kN * kN), c(kN * kN, 0);
    for (int i = 0; i < kN * kN; ++i) a[i] = i % 7 - 3, b[i] = i % 5 - 2;
    for (int i = 0; i < kN; ++i)
      for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j) c[i * kN + j] += a[i * kN + k] * b[k * kN + j];
    uint16_t crc = 0xFFFF;
    for (uint32_t v : items) {
      crc ^= static_cast<uint16_t>(v);
      for (int bit = 0; bit < 16; ++bit) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return std::is_sorted(items.begin(), items.end()) && crc != 0xFFFF;
  });
}
