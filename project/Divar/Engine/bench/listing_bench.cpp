// A cartridge folder of 10,000 files listed by a drive object (findFirst and findNext, with the
// driver's hashes) against `find -maxdepth 1 -printf '%s %T@\n'` over the same folder through the FUSE
// mount, in the same run; and listed for a view by a searcher (`findFiles` to `finishSearch`, batches
// of 8 applied by a receiver on this thread) against `ls -f` through the mount. The mount's attributes
// live a second in the kernel: each round through the mount waits that out, untimed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <thread>

#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "Searcher.h"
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
  const std::shared_ptr<JOVDriveObject>& driveObject() { return drive_; }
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

// Runs `command` through the mount once per round, each after the kernel's attributes expired.
void ThroughTheMount(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    Check(std::system(command.c_str()) == 0);
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_FindThroughTheMount(benchmark::State& state) {
  ThroughTheMount(state, "find '" + ListingMachine::Shared().mounted().string() + "' -maxdepth 1 -printf '%s %T@\\n' >/dev/null");
}
BENCHMARK(BM_FindThroughTheMount)->Unit(benchmark::kMillisecond);

// The engine's look-up of E:'s drive object, for the searcher.
struct DriveLookup : LibCallback {
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root) override {
    return root == u"E:" ? ListingMachine::Shared().driveObject() : nullptr;
  }
};

void BM_SearcherListsForAView(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "divar_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  ListingMachine::Shared();
  DriveLookup lookup;
  for (auto _ : state) {
    auto searcher = std::make_shared<Searcher>(QStringList{"E:\\many"}, QString(), 0, &lookup);
    QList<JOVEntry> view;
    int batches = 0;
    bool finished = false;
    QObject receiver;
    QObject::connect(searcher.get(), &Searcher::findFilesJOV, &receiver, [&](const QList<JOVEntry>& batch) {
      view.append(batch);
      ++batches;
    });
    QObject::connect(searcher.get(), &Searcher::finishSearch, &receiver, [&] { finished = true; });
    searcher->findFiles(false, nullptr);
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Check(view.size() == static_cast<qsizetype>(kEntries));
    state.counters["batches"] = batches;
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SearcherListsForAView)->Unit(benchmark::kMillisecond);

void BM_LsThroughTheMount(benchmark::State& state) {
  ThroughTheMount(state, "ls -f '" + ListingMachine::Shared().mounted().string() + "' >/dev/null");
}
BENCHMARK(BM_LsThroughTheMount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
