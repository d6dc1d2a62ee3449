// Ordinary programs on the FUSE mount against the same work on local files of the machine root's
// disk, each run as a child process as a user would run it:
//   - `cat` of a 1 GiB file (one sector short: one extent) against `cat` of a local copy (in the page
//     cache), the mount's file read from the unit each round and read again from the kernel's cache;
//   - `find` over a directory of 100,000 entries against `find` over a local folder of as many files,
//     names only and with each entry's size and time (what `ls -l` asks; the listing carries them),
//     and `ls -l` itself.
// The mount's attributes live a second in the kernel: each round waits that out, untimed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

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

// Every byte through the driver from the unit: the kernel's cached pages of the file are dropped
// before each round.
void BM_FuseCat(benchmark::State& state) {
  const std::string file = FuseMachine::Shared().mounted("unit0", "big.bin").string();
  for (auto _ : state) {
    state.PauseTiming();
    const int fd = open(file.c_str(), O_RDONLY);
    Check(fd >= 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    state.ResumeTiming();
    Check(std::system(("cat '" + file + "' > /dev/null").c_str()) == 0);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kBigBytes));
}
// Again after a first read: the kernel keeps the file's pages while the file stays as it was.
void BM_FuseCatCached(benchmark::State& state) {
  const std::string command = "cat '" + FuseMachine::Shared().mounted("unit0", "big.bin").string() + "' > /dev/null";
  Check(std::system(command.c_str()) == 0);
  Shell(state, command);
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

void BM_FuseLsL(benchmark::State& state) {
  Shell(state, "ls -l '" + FuseMachine::Shared().mounted("unit1", "many").string() + "' > /dev/null");
  state.SetItemsProcessed(state.iterations() * kEntries);
}
void BM_LocalLsL(benchmark::State& state) {
  Shell(state, "ls -l '" + FuseMachine::Shared().local("many").string() + "' > /dev/null");
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_FuseCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FuseCatCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FuseFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FuseFindSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalFindSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FuseLsL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalLsL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
