// The automatic format of a blank 25 GB disc of an emulated unit, write-once (E1) and rewritable (E2),
// through the storage device: time, the commands the unit took and the bytes the disc image holds on
// the local disc (st_blocks x 512; zero parts and padding should stay holes). Baseline in the same run:
// the non-zero sectors of the formatted disc written with the unit's block writes and synchronised, on
// a formatted blank rewritable disc of the same size (a write-once disc takes writes only at its next
// writable address, so the rewritable one is the plainest place for the same bytes). The same writes
// sent as WRITE(10) through the storage device show what the driver's road to the unit costs a command.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "testing/format_fixture.h"

namespace {

constexpr uint32_t kDriveType = 8;

class Formats : public AutoFormatTest {
 public:
  void TestBody() override {}
  void Up() { SetUp(); }
  void Down() { TearDown(); }

  void NewDisc(uint8_t medium) {
    Blank(kDriveType, medium);
    DropEarlierCartridge();
  }
  NTSTATUS FormatDisc() { return Format(); }
  void PrepareBaselineDisc() {
    Blank(kDriveType, 0xE2);
    DropEarlierCartridge();
    FormatRewritable();
  }
  // The cartridge of the disc before this one goes, so that the runs do not fill the local disc.
  void DropEarlierCartridge() {
    if (!earlier_.empty()) std::filesystem::remove_all(jov::emu::CartridgePath(earlier_));
    earlier_ = *drive_->cartridge();
  }
  std::string earlier_;
  // Commands the unit took since its journal was last cleared.
  uint64_t Commands() const {
    const auto journal = drive_->journal();
    const auto& entries = journal.entries();
    return entries.empty() ? 0 : entries.back().sequence - entries.front().sequence + 1;
  }
  uint64_t AllocatedBytes() const {
    struct stat st{};
    const auto image = jov::emu::CartridgePath(*drive_->cartridge()) / "disc-00.img";
    return stat(image.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
  }
  // The formatted disc's non-zero sectors, as runs of consecutive sectors by first LSN.
  std::map<ULONG, std::vector<uint8_t>> NonZeroRuns() {
    std::map<ULONG, std::vector<uint8_t>> runs;
    std::vector<uint8_t> sector(2048);
    std::set<ULONG> written;
    for (const auto& [lsn, count] : Writes()) {
      for (ULONG i = 0; i < count; ++i) written.insert(lsn + i);
    }
    ULONG runStart = 0, next = 0;
    for (const ULONG lsn : written) {
      if (!drive_->ReadBlocks(lsn, sector).Good()) continue;
      if (std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) continue;
      if (runs.empty() || lsn != next) runStart = lsn;
      auto& run = runs[runStart];
      run.insert(run.end(), sector.begin(), sector.end());
      next = lsn + 1;
    }
    return runs;
  }
  bool WriteRuns(const std::map<ULONG, std::vector<uint8_t>>& runs) {
    for (const auto& [lsn, data] : runs) {
      if (!drive_->WriteBlocks(lsn, data).Good()) return false;
    }
    const uint8_t synchronize[10] = {0x35};
    return drive_->Execute({synchronize}).Good();
  }
  // The same as WRITE(10) commands and a SYNCHRONIZE CACHE through the storage device (the driver's
  // road to the unit, without the format).
  bool WriteRunsThroughTheDevice(const std::map<ULONG, std::vector<uint8_t>>& runs) {
    if (SendWriteEnable(&irpContext_, target_) != STATUS_SUCCESS) return false;
    for (const auto& [lsn, data] : runs) {
      const auto sectors = static_cast<USHORT>(data.size() / 2048);
      const UCHAR write[10] = {0x2A, 0, static_cast<UCHAR>(lsn >> 24), static_cast<UCHAR>(lsn >> 16),
                               static_cast<UCHAR>(lsn >> 8), static_cast<UCHAR>(lsn), 0,
                               static_cast<UCHAR>(sectors >> 8), static_cast<UCHAR>(sectors)};
      if (YmfsPerformScsiCmd(&irpContext_, target_, write, sizeof(write), SCSI_IOCTL_DATA_OUT,
                             const_cast<uint8_t*>(data.data()), static_cast<ULONG>(data.size()), 60, nullptr,
                             nullptr) != STATUS_SUCCESS) {
        return false;
      }
    }
    const UCHAR synchronize[10] = {0x35};
    return YmfsPerformScsiCmd(&irpContext_, target_, synchronize, sizeof(synchronize), SCSI_IOCTL_DATA_UNSPECIFIED,
                              nullptr, 0, 60, nullptr, nullptr) == STATUS_SUCCESS;
  }
};

Formats* formats = nullptr;
std::map<uint8_t, std::map<ULONG, std::vector<uint8_t>>> nonZero;  // by medium

void BM_Format(benchmark::State& state, uint8_t medium) {
  uint64_t commands = 0, allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    formats->NewDisc(medium);
    state.ResumeTiming();
    if (formats->FormatDisc() != STATUS_SUCCESS) state.SkipWithError("the format failed");
    state.PauseTiming();
    commands = formats->Commands();
    allocated = formats->AllocatedBytes();
    if (nonZero[medium].empty()) nonZero[medium] = formats->NonZeroRuns();
    state.ResumeTiming();
  }
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["allocated_bytes"] = static_cast<double>(allocated);
}

void Baseline(benchmark::State& state, uint8_t medium, bool throughTheDevice) {
  const auto& runs = nonZero[medium];
  if (runs.empty()) {
    state.SkipWithError("run the format of the medium first");
    return;
  }
  uint64_t commands = 0, allocated = 0, sectors = 0;
  for (const auto& [lsn, data] : runs) sectors += data.size() / 2048;
  for (auto _ : state) {
    state.PauseTiming();
    formats->PrepareBaselineDisc();
    state.ResumeTiming();
    const bool written = throughTheDevice ? formats->WriteRunsThroughTheDevice(runs) : formats->WriteRuns(runs);
    if (!written) state.SkipWithError("a block write failed");
    state.PauseTiming();
    commands = formats->Commands();
    allocated = formats->AllocatedBytes();
    state.ResumeTiming();
  }
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["allocated_bytes"] = static_cast<double>(allocated);
  state.counters["sectors"] = static_cast<double>(sectors);
}

void BM_WriteBlocksBaseline(benchmark::State& state, uint8_t medium) { Baseline(state, medium, false); }
void BM_DeviceWriteBaseline(benchmark::State& state, uint8_t medium) { Baseline(state, medium, true); }

BENCHMARK_CAPTURE(BM_Format, E1, 0xE1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteBlocksBaseline, E1, 0xE1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeviceWriteBaseline, E1, 0xE1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Format, E2, 0xE2)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteBlocksBaseline, E2, 0xE2)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeviceWriteBaseline, E2, 0xE2)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksAround(argc, argv, formats); }
