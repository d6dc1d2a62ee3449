// Ordinary programs on the FUSE mount against the same work on local files of the machine root's
// disk, each run as a child process as a user would run it:
//   - `cat` of a 1 GiB file (one sector short: one extent) against `cat` of a local copy;
//   - `find` over a directory of 100,000 entries against `find` over a local folder of as many files,
//     names only and with each entry's size and time (what `ls -l` asks; the listing carries them).
// The mount's attributes live a second in the kernel: each round waits that out, untimed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench_machine.h"
#include "host/fuse_bridge.h"
#include "many_entries_cartridge.h"

namespace {

constexpr size_t kBigBytes = (size_t(1) << 30) - 2048;
// The directory's entries: 100,000, or JOV_BENCH_ENTRIES.
const uint32_t kEntries = [] {
  const char* set = std::getenv("JOV_BENCH_ENTRIES");
  return set ? static_cast<uint32_t>(std::strtoul(set, nullptr, 10)) : 100000u;
}();

void Check(bool ok) {
  if (!ok) std::abort();
}

// unit0 holds big.bin (E:), unit1 the directory "many" (F:); the local copies lie beside them.
class FuseMachine {
 public:
  FuseMachine()
      : machine_([] {
          MakeFilesCartridge("big", {{u"big.bin", BigContent()}});
          MakeUnit("unit0", "ZV000042", "big");
          MakeManyEntriesCartridge("many", kEntries, 1);
          MakeUnit("unit1", "ZV000043", "many");
        }),
        bridge_(machine_.kernel()) {
    std::filesystem::create_directories(local("many"));
    const std::string content = BigContent();
    std::ofstream(local("big.bin"), std::ios::binary).write(content.data(), std::streamsize(content.size()));
    char name[16];
    for (uint32_t i = 0; i < kEntries; ++i) {
      std::snprintf(name, sizeof name, "f%05u", i);
      std::ofstream(local("many") / name) << 'x';
    }
    Check(!bridge_.MountPoint("unit0").empty() && !bridge_.MountPoint("unit1").empty());
  }
  static FuseMachine& Shared() {
    static FuseMachine machine;
    return machine;
  }
  std::filesystem::path local(const std::string& name) const { return machine_.root() / "local" / name; }
  std::filesystem::path mounted(const std::string& unit, const std::string& name) {
    return bridge_.MountPoint(unit) / name;
  }

 private:
  static std::string BigContent() {
    std::string content(kBigBytes, 0);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 24);
    return content;
  }
  BenchMachine machine_;
  jov::host::FuseBridge bridge_;
};

void Shell(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    Check(std::system(command.c_str()) == 0);
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    state.ResumeTiming();
  }
}

void BM_FuseCat(benchmark::State& state) {
  Shell(state, "cat '" + FuseMachine::Shared().mounted("unit0", "big.bin").string() + "' > /dev/null");
  state.SetBytesProcessed(state.iterations() * int64_t(kBigBytes));
}
void BM_LocalCat(benchmark::State& state) {
  Shell(state, "cat '" + FuseMachine::Shared().local("big.bin").string() + "' > /dev/null");
  state.SetBytesProcessed(state.iterations() * int64_t(kBigBytes));
}
void BM_FuseFind(benchmark::State& state) {
  Shell(state, "find '" + FuseMachine::Shared().mounted("unit1", "many").string() + "' > /dev/null");
  state.SetItemsProcessed(state.iterations() * kEntries);
}
void BM_LocalFind(benchmark::State& state) {
  Shell(state, "find '" + FuseMachine::Shared().local("many").string() + "' > /dev/null");
  state.SetItemsProcessed(state.iterations() * kEntries);
}
void BM_FuseFindSizes(benchmark::State& state) {
  Shell(state, "find '" + FuseMachine::Shared().mounted("unit1", "many").string() + "' -printf '%s %T@\\n' > /dev/null");
  state.SetItemsProcessed(state.iterations() * kEntries);
}
void BM_LocalFindSizes(benchmark::State& state) {
  Shell(state, "find '" + FuseMachine::Shared().local("many").string() + "' -printf '%s %T@\\n' > /dev/null");
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_FuseCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FuseFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FuseFindSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalFindSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
