// The host system check as the Utility runs it, with and without its CPU benchmark, and the benchmark's
// nine workloads alone, each once: the system check's run time on this host and the score the benchmark
// gives it (counter "score"; 3500 or lower is a host too slow for any drive). The power tool and
// PowerShell stand-ins and the workload libraries are found beside the program.
// Release build, pinned as the aim asks: taskset -c 0,1 bin/utillib_system_check_bench
// A slow host: one core shared with a busy program,
//   taskset -c 0 sh -c 'while :; do :; done' & taskset -c 0 bin/utillib_system_check_bench; kill %1
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "SystemCheck.h"
#include "YQEUtilityLib.h"
#include "testsupport/temp_machine.h"

namespace {

using YqeUtilityLib::YQEUtility;

void RunCheck(benchmark::State& state, bool skipBenchmark) {
  jov::testing::TempMachine machine;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (jov::testing::SiblingBinary("").string() + ":" + path).c_str(), 1);
  for (auto _ : state) {
    std::u16string caused, causedG3;
    uint32_t result = 0;
    YQEUtility::systemCheck(1, 1, u"C:\\", u"C:\\tmp", {}, {}, skipBenchmark, caused, causedG3, result);
    state.counters["result"] = result;
  }
  setenv("PATH", path.c_str(), 1);
}

void BM_SystemCheck(benchmark::State& state) { RunCheck(state, false); }
void BM_SystemCheckWithoutBenchmark(benchmark::State& state) { RunCheck(state, true); }

void BM_CoreMark(benchmark::State& state) {
  using YqeUtilityLib::SystemCheck;
  for (auto _ : state) {
    std::array<double, SystemCheck::kWorkloadCount> rates{};
    if (!SystemCheck::workloadRates(rates, 25)) {
      state.SkipWithError("a workload could not run");
      return;
    }
    double product = 1;
    for (size_t i = 0; i < rates.size(); ++i) product *= rates[i] / SystemCheck::referenceRate(i);
    state.counters["score"] = std::pow(product, 1.0 / 9) * 1000;
  }
}

BENCHMARK(BM_SystemCheck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SystemCheckWithoutBenchmark)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CoreMark)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
