// The extent map and the run lookup sit on every read and write: lookups in a map of 100,000 runs, and
// the run lists of 1 GiB reads.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "structures/io_runs.h"
// A benchmark never marks a volume raw; the drive services of the marking answer silently.
#include "testing/stand_ins_dispatch.h"

namespace {

constexpr ULONG kRub = YMFS_SECTORS_PER_RUB;

// A block-mode map of count runs of rubs RUBs each; neighbouring runs lie on different slots, so none
// are joined.
void FillMap(PLARGE_MCB mcb, ULONG count, ULONG rubs) {
  for (ULONG i = 0; i < count; ++i) {
    YmfsMcbAddEntryWithSector(mcb, i * rubs * kRub, 0x1000 + i * rubs * kRub, rubs * kRub, YMD_AD_INTERPRET_ALLOC_REC,
                              i % 2, 0);
  }
}

void BM_LookupIn100000Runs(benchmark::State& state) {
  LARGE_MCB mcb{};
  YmfsMcbInitialize(&mcb, PagedPool);
  constexpr ULONG kRuns = 100000;
  FillMap(&mcb, kRuns, 1);
  std::mt19937 rng(1);
  std::vector<ULONG> probes(4096);
  for (ULONG& p : probes) p = rng() % (kRuns * kRub);
  size_t i = 0;
  for (auto _ : state) {
    ULONG lsn = 0, count = 0, slot = 0;
    benchmark::DoNotOptimize(
        YmfsMcbLookupEntryWithSector(&mcb, probes[i++ % probes.size()], 0, &lsn, &count, nullptr, nullptr, &slot));
    benchmark::DoNotOptimize(lsn);
  }
  state.SetItemsProcessed(state.iterations());
  YmfsMcbUninitialize(&mcb);
}
BENCHMARK(BM_LookupIn100000Runs);

// A 1 GiB read of a file whose runs are state.range(0) RUBs long: the first five runs, then the rest in
// arrays of the announced size, as the non-cached I/O routine builds them.
void BM_RunListOf1GiBRead(benchmark::State& state) {
  constexpr LONGLONG kBytes = 1LL << 30;
  const ULONG rubs = static_cast<ULONG>(state.range(0));
  auto fcb = std::make_unique<FCB>();
  YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
  FillMap(&fcb->ExtMcb, static_cast<ULONG>(kBytes / (rubs * kRub * YMFS_SECTOR_SIZE)), rubs);
  IRP_CONTEXT context{};
  context.MajorFunction = IRP_MJ_READ;
  for (auto _ : state) {
    IO_RUN runs[YMFS_STACK_IO_RUNS];
    ULONG slots[YMFS_STACK_IO_RUNS];
    ULONG stored = 0, last = 0, needed = 0;
    ULONG64 covered = 0;
    YmfsLookupIoRuns(&context, fcb.get(), 0, kBytes, runs, &stored, &covered, &last, &needed, slots);
    if (needed > YMFS_STACK_IO_RUNS) {
      std::vector<IO_RUN> allRuns(needed);
      std::vector<ULONG> allSlots(needed);
      std::copy(runs, runs + stored, allRuns.begin());
      std::copy(slots, slots + stored, allSlots.begin());
      ULONG64 extra = 0;
      YmfsLookupExtraIoRuns(&context, fcb.get(), last + 1, kBytes - static_cast<LONGLONG>(covered),
                            static_cast<ULONG>(covered), allRuns.data() + stored, &extra, needed - stored,
                            allSlots.data() + stored);
      benchmark::DoNotOptimize(allRuns.data());
    }
    state.counters["runs"] = needed;
  }
  YmfsMcbUninitialize(&fcb->ExtMcb);
}
BENCHMARK(BM_RunListOf1GiBRead)->Arg(1)->Arg(16)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
