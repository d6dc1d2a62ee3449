// addDataSymbol over 1 GiB in 32 MiB buffers against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BLXKKZE/Common/Util/CalcParity.h"

namespace {

constexpr size_t kBuffer = size_t{32} << 20;
constexpr size_t kTotal = size_t{1} << 30;

void BM_AddDataSymbol(benchmark::State& state) {
  std::vector<uint8_t> data(kBuffer, 0x5A);
  Util::CalcParity calc(2064, 2048, 65536);
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += kBuffer) {
      uint32_t divided = 0;
      if (calc.addDataSymbol(data.data(), kBuffer, &divided)) {
        const uint8_t* parity = nullptr;
        uint32_t size = 0;
        calc.getParity(&parity, &size);
        benchmark::DoNotOptimize(parity);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_AddDataSymbol)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> data(kBuffer, 0x5A), to(kBuffer);
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += kBuffer) {
      std::memcpy(to.data(), data.data(), kBuffer);
      benchmark::DoNotOptimize(to.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
