// The rollback's search of a write-once disc whose chain of metadata file entries is broken at the top
// (the newest entry's link to the one before spoilt), so that the search scans backward in 8192-sector
// blocks from the newest entry until it finds the entry before, then follows the chain and scans below
// its oldest entry down to the partition's start, against readBuffer of the same sectors through the
// volume handle, read the same way, in the same run. Three generations are written by the writer
// library in this process, the second a large file (JOV_BENCH_MIB, 256 MiB by default). The counter
// "ratio" of the readBuffer run is its time over the search's (aim >= 0.9); "sectors_read" counts the
// sectors of the READ commands in the unit's journal during a run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Descriptor.h"
#include "DriveCtrl.h"
#include "emu/cartridge.h"
#include "emu/disc.h"
#include "parity_cartridge.h"

namespace {

using YqeUtilityLib::DataArray;
using YqeUtilityLib::YQEUtility;
constexpr uint32_t kScanBlock = 8192;
// Where the writer's partition starts on these discs: the scan ends there.
constexpr uint32_t kPartitionStart = 4096;
constexpr uint32_t kListedAndCancelled = 0x0500FFFF;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "rollback_bench: %s\n", what);
  std::abort();
}

// Lists the points, then cancels.
class Lister : public YQEUtility::RollbackCallback {
 public:
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>*, uint32_t*, bool*) override {
    return status == 0 ? 3 : 0;
  }
  void notifyCloseOther(uint32_t) override {}
  void notifyRollbackPoint(const YQEUtility::RollbackPointInfo& point) override { lsns.push_back(point.metadataFELsn); }
  void notifyError(uint32_t) override {}
  std::vector<uint32_t> lsns;
};

class Disc : public utillib_test::ParityCartridge {
 public:
  void TestBody() override {}
  void Up() {
    SetUp();
    const char* mib = std::getenv("JOV_BENCH_MIB");
    const size_t large = size_t(mib ? std::atoi(mib) : 256) << 20;
    WriteAndRemount({{u"g1.bin", writer_testing::Pattern(5000, 1)},
                     {u"g2.bin", writer_testing::Pattern(large, 2)},
                     {u"g3.bin", writer_testing::Pattern(3000, 3)}});
    Lister intact;
    Check(YQEUtility(u"E:", nullptr).doRollback(&intact) == kListedAndCancelled, "the first search failed");
    Check(intact.lsns.size() >= 3, "fewer than three points");
    points_ = intact.lsns;
    newest_ = intact.lsns.front();
    // The newest entry's attribute header spoilt: its link to the one before is lost.
    Halt();
    {
      jov::emu::Cartridge cartridge(jov::emu::CartridgePath("pr"));
      auto disc = cartridge.OpenDisc(0);
      DataArray sector(2048);
      Check(disc->ReadSectors(newest_, std::span<uint8_t>(sector.getArray(0, 2048), 2048)), "no newest entry");
      YqeUtilityLib::EXFEDescriptor entry(&sector, 0, 2048);
      const uint32_t spoilt = 0xFFFFFFFF;
      std::memcpy(sector.getArray(216, 4), &spoilt, 4);
      entry.updateTag();
      Check(disc->WriteSectors(newest_, std::span<const uint8_t>(sector.getArray(0, 2048), 2048)), "no write");
      Check(disc->Synchronize(), "no sync");
    }
    Boot();
  }
  void Down() { TearDown(); }

  // The sectors the unit read since the journal was last cleared (it keeps the last 65,536 commands).
  uint64_t sectorsRead() {
    uint64_t sectors = 0;
    for (const auto& e : Drive().journal().entries()) {
      // READ(10) and READ(12), by the file system or passed through from the volume handle.
      if (e.opcode() == 0x28) sectors += uint32_t{e.cdb[7]} << 8 | e.cdb[8];
      if (e.opcode() == 0xA8) sectors += uint32_t{e.cdb[6]} << 24 | uint32_t{e.cdb[7]} << 16 | uint32_t{e.cdb[8]} << 8 | e.cdb[9];
      if (e.opcode() == 0x88) sectors += uint32_t{e.cdb[10]} << 24 | uint32_t{e.cdb[11]} << 16 | uint32_t{e.cdb[12]} << 8 | e.cdb[13];
    }
    Drive().ClearJournal();
    return sectors;
  }

  std::vector<uint32_t> points_;  // the entries' addresses, newest first
  uint32_t newest_ = 0;
};

Disc* disc = nullptr;
double searchSeconds = 0;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RollbackSearchOverABrokenChain(benchmark::State& state) {
  double seconds = 0;
  uint64_t sectors = 0;
  for (auto _ : state) {
    disc->sectorsRead();
    Lister lister;
    const auto start = std::chrono::steady_clock::now();
    Check(YQEUtility(u"E:", nullptr).doRollback(&lister) == kListedAndCancelled, "the search failed");
    seconds += Since(start);
    sectors = disc->sectorsRead();
    Check(lister.lsns == disc->points_, "the scan lost points");
  }
  searchSeconds = seconds / static_cast<double>(state.iterations());
  state.counters["sectors_read"] = static_cast<double>(sectors);
}
BENCHMARK(BM_RollbackSearchOverABrokenChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The sectors the search reads, newest first: the scan's blocks from the newest entry down to the block
// that holds the entry before it, one sector for each earlier entry of the chain, then the block from
// the oldest entry down to the partition's start. They are read as the search reads them, the volume
// locked and the reads passed through to the unit (through a read-only handle alone the unit read none
// of them: they came from the driver's cache).
void BM_ReadBufferSameSectors(benchmark::State& state) {
  YqeUtilityLib::DriveCtrl drive(u"E:", false);
  Check(drive.open() == 0, "no volume");
  Check(drive.lockVolume() == 0, "no lock");
  Check(drive.doDRULSetPathThrough() == 0, "no pass-through");
  const std::vector<uint32_t>& points = disc->points_;
  Check(points.back() > kPartitionStart, "an entry below the partition");
  DataArray block;
  double seconds = 0;
  uint64_t sectors = 0, requested = 0;
  for (auto _ : state) {
    disc->sectorsRead();
    requested = 0;
    const auto start = std::chrono::steady_clock::now();
    uint32_t offset = 0;
    const auto scan = [&](uint32_t last, uint32_t bottom) {
      while (last > bottom) {
        const uint32_t first = std::max((last - 1) / kScanBlock * kScanBlock, kPartitionStart);
        Check(drive.readBuffer(first, last - first, block, &offset) == 0, "readBuffer failed");
        requested += last - first;
        last = first;
      }
    };
    scan(points[0], points[1]);
    for (size_t i = 2; i < points.size(); ++i, ++requested) {
      Check(drive.readBuffer(points[i], 1, block, &offset) == 0, "readBuffer failed");
    }
    scan(points.back(), kPartitionStart);
    seconds += Since(start);
    sectors = disc->sectorsRead();
  }
  drive.unlockVolume();
  const double mine = seconds / static_cast<double>(state.iterations());
  if (searchSeconds > 0) state.counters["ratio"] = mine / searchSeconds;
  state.counters["sectors_read"] = static_cast<double>(sectors);
  state.counters["sectors_requested"] = static_cast<double>(requested);
}
BENCHMARK(BM_ReadBufferSameSectors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// One disc for both: written and damaged before the first, the machine halted after the last.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Disc setup;
  disc = &setup;
  setup.Up();
  benchmark::RunSpecifiedBenchmarks();
  setup.Down();
  benchmark::Shutdown();
  disc = nullptr;
  return 0;
}
