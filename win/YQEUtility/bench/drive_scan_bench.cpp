// The drive manager's all-drives scan of eight drive units (VMT-K310F), each holding a cartridge (the
// refresh thread's scan until the device pane has the table: the drive list, each device opened, the
// library's information with all five parts, the drive check with its connection lines and the transfer
// check of the Fibre Channel units), against the library's getInformation of the same eight drives
// called directly, one after the other, on one machine booted in this process. The counter "ratio" is
// the scan's time over the direct calls', both taken in each iteration. BM_ScanSteps times the scan's
// own steps alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DriveManager.h"
#include "table_listener.h"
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

// The library's getInformation (all five parts) of the eight drives, one after the other.
double directPass(std::vector<std::unique_ptr<YqeUtilityLib::YQEUtility>>& facades) {
  const YqeUtilityLib::YQEUtility::InformationRequest all{true, true, true, true, true};
  const auto start = std::chrono::steady_clock::now();
  for (auto& facade : facades) {
    DriveInformation info;
    if (facade->getInformation(all, info, std::nullopt) != 0 || !info.mediaStatus) {
      std::fputs("getInformation failed\n", stderr);
      std::abort();
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times one direct pass and one scan, so that both see the same load of the machine.
// state.range(0): 1 the table emptied first (every drive new: connection lines and the transfer check
// of the Fibre Channel units), 0 kept (the drives' records replaced).
void BM_AllDrivesScan(benchmark::State& state) {
  Machine();
  std::vector<std::unique_ptr<YqeUtilityLib::YQEUtility>> facades;
  for (int i = 0; i < kUnits; ++i) {
    facades.push_back(std::make_unique<YqeUtilityLib::YQEUtility>(formatDriveName(WCHAR(u'E' + i)), nullptr));
  }
  DriveManager manager;
  TableListener listener;
  manager.setListener(&listener);
  double direct = 0, scan = 0;
  for (auto _ : state) {
    direct += directPass(facades);
    const size_t tables = listener.tables();
    const auto start = std::chrono::steady_clock::now();
    manager.postAllUpdate(state.range(0) != 0);
    if (listener.next(tables) != kUnits) {
      std::fputs("the table lacks drives\n", stderr);
      std::abort();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    scan += seconds;
    state.SetIterationTime(seconds);
  }
  manager.setListener(nullptr);
  const double n = double(state.iterations());
  state.counters["direct_ms"] = direct / n * 1000;
  state.counters["scan_ms"] = scan / n * 1000;
  state.counters["ratio"] = scan / direct;
}
BENCHMARK(BM_AllDrivesScan)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime()->Arg(1)->Arg(0);

// The scan's own steps beside the library's information: state.range(0) 0 the drive list and each
// root's type, 1 with each removable drive's device opened and closed, 2 with the transfer check of a
// newly seen Fibre Channel unit too.
void BM_ScanSteps(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    WCHAR roots[105] = {};
    const DWORD length = GetLogicalDriveStringsW(104, roots);
    for (DWORD at = 0; at + 3 <= length && roots[at]; at += 4) {
      const UINT type = GetDriveTypeW(&roots[at]);
      if (type != DRIVE_REMOVABLE || state.range(0) == 0) continue;
      const std::u16string device = u"\\\\.\\" + std::u16string(&roots[at], 2);
      HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      CloseHandle(h);
      if (state.range(0) == 2) {
        bool ok = true;
        YqeUtilityLib::YQEUtility::checkMaximumTransferLength(std::u16string(&roots[at], 2), ok);
      }
    }
  }
}
BENCHMARK(BM_ScanSteps)->Unit(benchmark::kMillisecond)->Iterations(30)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
  DRULLogger::setProgramKind(DRULLogger::ProgramUtility);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
