// The host system check as the Utility runs it, with and without its CPU benchmark, and the benchmark's
// nine workloads alone (SystemCheck::coreMark), each once: the system check's run time on this host.
// The power tool and PowerShell stand-ins and the workload libraries are found beside the program.
// Release build, pinned as the aim asks: taskset -c 0,1 bin/utillib_system_check_bench
#include <benchmark/benchmark.h>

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
  for (auto _ : state) {
    bool gen2 = false, gen3 = false;
    state.counters["finding"] = YqeUtilityLib::SystemCheck::coreMark(gen2, gen3);
  }
}

BENCHMARK(BM_SystemCheck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SystemCheckWithoutBenchmark)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CoreMark)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
