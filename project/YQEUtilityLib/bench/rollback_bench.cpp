// The rollback's search against readBuffer of the same sectors, in the same run, on one write-once
// disc with three generations written by the writer library in this process (the second a large file,
// JOV_BENCH_MIB, 256 MiB by default).
//
// 1. A chain broken at the top (the newest entry's link to the one before spoilt): the search scans
//    backward in 8192-sector blocks from the newest entry until it finds the entry before, follows the
//    chain and scans below its oldest entry down to the partition's start.
// 2. A chain of 10,000 generations more: entries written over sectors spread through the large file,
//    every entry linked to the next one below, so that the search walks the chain entry by entry.
//
// The operation is the whole `doRollback` with the list cancelled at the end (open, lock and checks,
// the search, the cancel); the search is the span the engine reports as its progress from 0 to 100.
// The baseline replays with readBuffer the READ commands the unit's journal recorded during that span,
// in order, the volume locked and the reads passed through as in the search. Every run is warm: one
// search before the timed ones has brought the disc image's sectors into memory (the emulator writes
// its image unbuffered, so the first reads of a fresh disc come from the host's disc). Counters:
// "ratio" readBuffer's time over the search's (aim >= 0.9), "ratio_operation" over the whole
// operation's, both of the medians of the iterations; "commands" and "sectors" are the unit's READ
// commands and sectors of the span, "other" its other commands, "sectors_replayed" the sectors the
// unit read during the replay.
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
using Clock = std::chrono::steady_clock;
// Where the writer's partition starts on these discs.
constexpr uint32_t kPartitionStart = 4096;
// The previous entry's location in an extended file entry: its attribute area at 216, the link 76 in.
constexpr uint32_t kLinkOffset = 216 + 76;
constexpr uint32_t kChainLength = 10000;
constexpr uint32_t kListedAndCancelled = 0x0500FFFF;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "rollback_bench: %s\n", what);
  std::abort();
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Read {
  uint32_t lba, count;
};

// What the unit did in a span.
struct Span {
  std::vector<Read> reads;
  uint32_t other = 0;
  uint64_t sectors() const {
    uint64_t n = 0;
    for (const Read& r : reads) n += r.count;
    return n;
  }
};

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
    Check(std::is_sorted(points_.rbegin(), points_.rend()), "the points are not newest first");
    spread_ = SpreadOverFile(u"g2.bin", large, kChainLength);
    // The newest entry's attribute header spoilt: its link to the one before is lost.
    Edit([&](jov::emu::Disc& disc) {
      newest_ = ReadSector(disc, points_[0]);
      Check(Link(newest_) == points_[1], "the newest entry does not link to the one before");
      DataArray spoilt = newest_;
      const uint32_t bad = 0xFFFFFFFF;
      std::memcpy(spoilt.getArray(216, 4), &bad, 4);
      WriteEntry(disc, points_[0], spoilt);
    });
  }

  // Entries written over sectors spread evenly through the large file, and every entry, old and new,
  // linked to the next one below: the search walks the whole chain entry by entry.
  void Chain() {
    Edit([&](jov::emu::Disc& disc) {
      std::vector<uint32_t> chain = points_;
      chain.insert(chain.end(), spread_.begin(), spread_.end());
      std::sort(chain.rbegin(), chain.rend());
      Check(std::adjacent_find(chain.begin(), chain.end()) == chain.end(), "an entry twice");
      Check(chain.back() == points_.back(), "a new entry below the oldest");
      for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const bool old = std::find(points_.begin(), points_.end(), chain[i]) != points_.end();
        Check(old || disc.state().recorded.CountIn(chain[i], chain[i] + 1) == 1, "a sector never written");
        DataArray entry = chain[i] == points_[0] || !old ? newest_ : ReadSector(disc, chain[i]);
        SetLink(entry, chain[i + 1]);
        WriteEntry(disc, chain[i], entry);
      }
      points_ = chain;
    });
  }

  void Down() { TearDown(); }

  // The unit's commands since the journal was last cleared (it keeps the last 65,536).
  Span Taken() {
    Span span;
    const jov::emu::Journal journal = Drive().journal();
    for (const auto& e : journal.entries()) {
      const auto be32 = [&](size_t at) {
        return uint32_t{e.cdb[at]} << 24 | uint32_t{e.cdb[at + 1]} << 16 | uint32_t{e.cdb[at + 2]} << 8 | e.cdb[at + 3];
      };
      if (e.opcode() == 0x28) {
        span.reads.push_back({be32(2), uint32_t{e.cdb[7]} << 8 | e.cdb[8]});
      } else if (e.opcode() == 0xA8) {
        span.reads.push_back({be32(2), be32(6)});
      } else {
        ++span.other;
      }
    }
    Drive().ClearJournal();
    return span;
  }

  std::vector<uint32_t> points_;  // the entries' addresses, newest first

 private:
  // `count` sectors spread evenly over the file's allocation.
  std::vector<uint32_t> SpreadOverFile(const std::u16string& name, uint64_t bytes, uint32_t count) {
    HANDLE file = CreateFileW((u"E:\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "no large file");
    uint32_t extents = 0;
    std::unique_ptr<uint8_t[]> answer;
    Check(YqeUtilityLib::getFileAlloc(true, extents, file, answer) == 0, "no allocation");
    CloseHandle(file);
    const uint64_t step = bytes / 2048 / count;
    Check(step >= 1, "the large file is too small for the chain");
    std::vector<uint32_t> lsns;
    uint64_t base = 0;
    for (uint32_t e = 0; e < extents && lsns.size() < count; ++e) {
      YqeUtilityLib::ParityFile::Extent x;
      std::memcpy(&x, answer.get() + 4 + e * 12, 12);
      for (uint64_t at = (base + step - 1) / step * step; at < base + x.numberOfBlocks && lsns.size() < count; at += step) {
        lsns.push_back(x.blockOffset + static_cast<uint32_t>(at - base) + kPartitionStart);
      }
      base += x.numberOfBlocks;
    }
    Check(lsns.size() == count, "the file holds fewer sectors");
    return lsns;
  }

  static DataArray ReadSector(jov::emu::Disc& disc, uint32_t lsn) {
    DataArray sector(2048);
    Check(disc.ReadSectors(lsn, std::span<uint8_t>(sector.getArray(0, 2048), 2048)), "an entry cannot be read");
    return sector;
  }
  static uint32_t Link(DataArray& entry) {
    uint32_t link = 0;
    std::memcpy(&link, entry.getArray(kLinkOffset, 4), 4);
    return link + kPartitionStart;
  }
  static void SetLink(DataArray& entry, uint32_t lsn) {
    const uint32_t link = lsn - kPartitionStart;
    std::memcpy(entry.getArray(kLinkOffset, 4), &link, 4);
  }
  static void WriteEntry(jov::emu::Disc& disc, uint32_t lsn, DataArray entry) {
    YqeUtilityLib::EXFEDescriptor(&entry, 0, 2048).updateTag();
    Check(disc.WriteSectors(lsn, std::span<const uint8_t>(entry.getArray(0, 2048), 2048)), "no write");
  }
  // Edits the disc image with the machine halted.
  template <typename Body>
  void Edit(Body body) {
    Halt();
    {
      jov::emu::Cartridge cartridge(jov::emu::CartridgePath("pr"));
      auto disc = cartridge.OpenDisc(0);
      body(*disc);
      Check(disc->Synchronize(), "no sync");
    }
    Boot();
  }

  DataArray newest_;
  std::vector<uint32_t> spread_;  // where the chain's new entries go
};

Disc* disc = nullptr;

// The search's span: the engine reports 0 right after it has locked the volume and 100 when the search
// is finished; the journal is cleared at the first and read at the second.
class Phase : public YqeUtilityLib::ProcessCallback {
 public:
  void notifyProgress(uint32_t percent, uint32_t) override {
    if (percent == 0) {
      disc->Taken();
      start = Clock::now();
    } else if (percent == 100) {
      seconds = Since(start);
      span = disc->Taken();
    }
  }
  Clock::time_point start;
  double seconds = 0;
  Span span;
};

struct Search {
  double operation = 0, search = 0;
  Span span;
};

Search RunSearch() {
  Phase phase;
  Lister lister;
  const auto start = Clock::now();
  Check(YQEUtility(u"E:", &phase).doRollback(&lister) == kListedAndCancelled, "the search failed");
  Search run{Since(start), phase.seconds, phase.span};
  Check(lister.lsns == disc->points_, "the search lost points");
  return run;
}

// readBuffer of the reads of a search, as the search reads them.
double Replay(const Span& span, uint64_t* sectors) {
  YqeUtilityLib::DriveCtrl drive(u"E:", false);
  Check(drive.open() == 0, "no volume");
  Check(drive.lockVolume() == 0, "no lock");
  Check(drive.doDRULSetPathThrough() == 0, "no pass-through");
  DataArray block;
  uint32_t offset = 0;
  disc->Taken();
  const auto start = Clock::now();
  for (const Read& r : span.reads) Check(drive.readBuffer(r.lba, r.count, block, &offset) == 0, "readBuffer failed");
  const double seconds = Since(start);
  *sectors = disc->Taken().sectors();
  drive.unlockVolume();
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Searches and replays, one after the other in each iteration; the iteration's time is the search's.
// The machine is shared and its load makes single runs scatter: the counters are medians.
void Measure(benchmark::State& state) {
  RunSearch();  // warm
  std::vector<double> operation, search, replay;
  uint64_t replayed = 0;
  Span span;
  for (auto _ : state) {
    const Search run = RunSearch();
    state.SetIterationTime(run.search);
    operation.push_back(run.operation);
    search.push_back(run.search);
    span = run.span;
    replay.push_back(Replay(span, &replayed));
  }
  state.counters["search_ms"] = Median(search) * 1000;
  state.counters["operation_ms"] = Median(operation) * 1000;
  state.counters["readBuffer_ms"] = Median(replay) * 1000;
  state.counters["ratio"] = Median(replay) / Median(search);
  state.counters["ratio_operation"] = Median(replay) / Median(operation);
  state.counters["points"] = static_cast<double>(disc->points_.size());
  state.counters["commands"] = static_cast<double>(span.reads.size());
  state.counters["sectors"] = static_cast<double>(span.sectors());
  state.counters["other"] = span.other;
  state.counters["sectors_replayed"] = static_cast<double>(replayed);
}

void BM_RollbackSearchOverABrokenChain(benchmark::State& state) { Measure(state); }
BENCHMARK(BM_RollbackSearchOverABrokenChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_RollbackSearchOfAChainOf10000(benchmark::State& state) {
  disc->Chain();
  Measure(state);
}
BENCHMARK(BM_RollbackSearchOfAChainOf10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
