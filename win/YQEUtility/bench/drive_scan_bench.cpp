// The drive manager's all-drives scan of eight drive units, each holding a cartridge (the refresh
// thread's scan until the device pane has the table: the drive list, each device opened, the library's
// information with all five parts, the drive check with its connection lines and the transfer check of
// the Fibre Channel units), against the library's getInformation of the same eight drives called
// directly, one after the other, on one machine booted in this process. The counter "ratio" of the scan
// is its time over the direct calls' of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "DriveManager.h"
#include "bench_machine.h"
#include "emu/drive.h"
#include "logger/logger.h"

namespace {

constexpr int kUnits = 8;

class EightUnits {
 public:
  EightUnits()
      : machine_([] {
          for (int i = 0; i < kUnits; ++i) {
            const std::string cartridge = "c" + std::to_string(i);
            MakeFilesCartridge(cartridge, {{u"file.txt", "cartridge " + std::to_string(i) + "\n"}});
            MakeUnit("unit" + std::to_string(i), "10000" + std::to_string(i), cartridge);
          }
        }, /*withFilter=*/false) {}

 private:
  BenchMachine machine_;
};

EightUnits& Machine() {
  static EightUnits* machine = new EightUnits;
  return *machine;
}

class TableListener : public DriveInfoListener {
 public:
  void notifyDriveInfo(const DriveInfoMap& table) override {
    std::lock_guard lock(m_mutex);
    m_size = table.size();
    ++m_tables;
    m_changed.notify_all();
  }
  // Waits for the next table; its size.
  size_t next(size_t tables) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_tables > tables; });
    return m_size;
  }
  size_t tables() {
    std::lock_guard lock(m_mutex);
    return m_tables;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_tables = 0;
  size_t m_size = 0;
};

double g_directSeconds = 0;  // per pass over the eight drives, from the direct run

void BM_LibraryGetInformation(benchmark::State& state) {
  Machine();
  std::vector<std::unique_ptr<YqeUtilityLib::YQEUtility>> facades;
  for (int i = 0; i < kUnits; ++i) {
    facades.push_back(std::make_unique<YqeUtilityLib::YQEUtility>(formatDriveName(WCHAR(u'E' + i)), nullptr));
  }
  const YqeUtilityLib::YQEUtility::InformationRequest all{true, true, true, true, true};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& facade : facades) {
      DriveInformation info;
      if (facade->getInformation(all, info, std::nullopt) != 0 || !info.mediaStatus) {
        std::fputs("getInformation failed\n", stderr);
        std::abort();
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_directSeconds = seconds / double(state.iterations());
}
BENCHMARK(BM_LibraryGetInformation)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AllDrivesScan(benchmark::State& state) {
  Machine();
  DriveManager manager;
  TableListener listener;
  manager.setListener(&listener);
  double seconds = 0;
  for (auto _ : state) {
    const size_t tables = listener.tables();
    const auto start = std::chrono::steady_clock::now();
    manager.postAllUpdate(true);
    if (listener.next(tables) != kUnits) {
      std::fputs("the table lacks drives\n", stderr);
      std::abort();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  manager.setListener(nullptr);
  if (g_directSeconds > 0) state.counters["ratio"] = seconds / double(state.iterations()) / g_directSeconds;
}
BENCHMARK(BM_AllDrivesScan)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  DRULLogger::setProgramKind(DRULLogger::ProgramUtility);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
