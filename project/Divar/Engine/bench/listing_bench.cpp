// A cartridge folder of 10,000 files listed by a drive object (findFirst and findNext, with the
// driver's hashes) against `find -maxdepth 1 -printf '%s %T@\n'` over the same folder through the FUSE
// mount, in the same run. The mount's attributes live a second in the kernel: each `find` round waits
// that out, untimed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "JOVDriveObject.h"
#include "bench_machine.h"
#include "host/fuse_bridge.h"
#include "many_entries_cartridge.h"

namespace {

constexpr uint32_t kEntries = 10000;

void Check(bool ok) {
  if (!ok) std::abort();
}

class ListingMachine {
 public:
  ListingMachine()
      : machine_([] {
          MakeManyEntriesCartridge("many", kEntries, 1);
          MakeUnit("unit0", "ZV000042", "many");
        }),
        bridge_(machine_.kernel()) {
    Check(!bridge_.MountPoint("unit0").empty());
    drive_ = std::make_shared<JOVDriveObject>(u"E:", nullptr);
  }
  static ListingMachine& Shared() {
    static ListingMachine machine;
    return machine;
  }
  JOVDriveObject& drive() { return *drive_; }
  std::filesystem::path mounted() { return bridge_.MountPoint("unit0") / "many"; }

 private:
  BenchMachine machine_;
  jov::host::FuseBridge bridge_;
  std::shared_ptr<JOVDriveObject> drive_;
};

void BM_DriveObjectFindFirstNext(benchmark::State& state) {
  auto& machine = ListingMachine::Shared();
  for (auto _ : state) {
    auto handle = machine.drive().findFirst(u"E:\\many");
    Check(handle != nullptr);
    std::optional<JOVFileAttribute> attribute;
    uint32_t count = 0;
    while (machine.drive().findNext(handle, attribute)) ++count;
    Check(count == kEntries);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DriveObjectFindFirstNext)->Unit(benchmark::kMillisecond);

void BM_FindThroughTheMount(benchmark::State& state) {
  auto& machine = ListingMachine::Shared();
  const std::string command = "find '" + machine.mounted().string() + "' -maxdepth 1 -printf '%s %T@\\n' >/dev/null";
  for (auto _ : state) {
    Check(std::system(command.c_str()) == 0);
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_FindThroughTheMount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
