// readBuffer through the volume handle (SCSI pass-through, one READ(10) per RUB, through the kernel
// host and the file-system driver) against the emulated unit's own ReadBlocks of the same sectors, RUB
// by RUB, on one machine booted in this process. 512 MiB are laid on the disc behind the formatted
// volume first. The counter "ratio" of the library's run is its speed over the unit's of the same run;
// BM_ControlRoundTrip gives the fixed cost of one request through the volume handle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DriveCtrl.h"
#include "bench_machine.h"
#include "emu/drive.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"

namespace {

using YqeUtilityLib::DataArray;
using YqeUtilityLib::DriveCtrl;

constexpr uint32_t kSectors = 512u << 20 >> 11;  // 512 MiB
constexpr uint32_t kChunkSectors = 64u << 20 >> 11;  // one readBuffer call: 64 MiB
constexpr uint32_t kRub = 32;

#define Check(ok)                                        \
  do {                                                   \
    if (!(ok)) {                                         \
      std::fprintf(stderr, "failed: %s\n", #ok);        \
      std::abort();                                      \
    }                                                    \
  } while (false)

class ReadMachine {
 public:
  ReadMachine()
      : machine_([] {
          MakeFilesCartridge("f0");
          MakeUnit("unit0", "ZV000042", "f0");
          jov::emu::UnitConfig config = jov::emu::ReadUnitConfig("unit0");
          config.driveType = 7;  // VMT-K12U
          jov::emu::WriteUnitConfig(config);
        }, /*withFilter=*/false) {
    DriveCtrl drive(u"E:", false);
    Check(drive.open() == 0);
    YqeUtilityLib::RWKFS_TRACK_INFORMATION track{};
    Check(drive.getVolumeTrackInformation(&track) == 0);
    uint32_t free = 0;
    Check(drive.readTrackInformation(track.TrackId + 1, &first_, &free) == 0);
    // The unit takes writes the driver enabled: they go through the driver in privileged mode.
    Check(drive.doPrivilegedModeProcess() == 0);
    Check(drive.doEnterPrivilegedMode() == 0);
    DataArray rub(kRub * 2048);
    for (uint32_t done = 0; done < kSectors; done += kRub) {
      for (size_t i = 0; i < rub.size(); i += 2048) rub.getArray(i, 1)[0] = static_cast<uint8_t>(done + i / 2048);
      Check(drive.writeSector(first_ + done, kRub, rub) == 0);
    }
    Check(drive.doExitPrivilegedMode() == 0);
  }
  jov::emu::EmulatedDrive& unit() {
    auto& storage = jov::storage::UnitOf(machine_.kernel().units().at(0).device);
    return dynamic_cast<jov::storage::EmulatedUnit&>(storage).drive();
  }
  uint32_t first() const { return first_; }

 private:
  BenchMachine machine_;
  uint32_t first_ = 0;
};

ReadMachine& Machine() {
  static ReadMachine* machine = new ReadMachine;
  return *machine;
}

double g_unitSeconds = 0;  // the unit's time for the 512 MiB, from its run

void BM_UnitReadBlocks(benchmark::State& state) {
  ReadMachine& m = Machine();
  std::vector<uint8_t> rub(kRub * 2048);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t s = 0; s < kSectors; s += kRub) Check(m.unit().ReadBlocks(m.first() + s, rub).status == 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_unitSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_UnitReadBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBuffer(benchmark::State& state) {
  ReadMachine& m = Machine();
  DriveCtrl drive(u"E:", false);
  Check(drive.openReadOnly() == 0);
  DataArray data;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t s = 0; s < kSectors; s += kChunkSectors) {
      uint32_t offset = 0;
      Check(drive.readBuffer(m.first() + s, kChunkSectors, data, &offset) == 0 && offset == 0);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The last chunk read holds what was laid there.
  for (uint32_t i = 0; i < kChunkSectors; i += 1024) {
    Check(data.getArray(size_t{i} * 2048, 1)[0] == static_cast<uint8_t>(kSectors - kChunkSectors + i));
  }
  const double mine = seconds / static_cast<double>(state.iterations());
  if (g_unitSeconds > 0) state.counters["ratio"] = g_unitSeconds / mine;
  state.SetBytesProcessed(int64_t(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_ReadBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fixed cost of one request through the volume handle: the driver's mount-information request.
void BM_ControlRoundTrip(benchmark::State& state) {
  Machine();
  DriveCtrl drive(u"E:", false);
  Check(drive.openReadOnly() == 0);
  YqeUtilityLib::RWKFS_MOUNT_INFORMATION info{};
  for (auto _ : state) Check(drive.getMountInformation(&info) == 0);
}
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
