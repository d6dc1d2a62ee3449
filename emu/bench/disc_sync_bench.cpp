// A disc's synchronisation after one changed range, on discs holding 1,000 and 30,000 reserved
// ranges (a parity volume reserves about one range a file): it should cost what changed.
#include <benchmark/benchmark.h>

#include "emu/cartridge.h"
#include "testsupport/temp_machine.h"

namespace {

void SyncAfterOneChange(benchmark::State& state) {
  jov::testing::TempMachine machine;
  const auto store = jov::emu::CartridgeStore() / "c";
  jov::emu::Cartridge::Create(store, *jov::emu::FindMedium(0xE1), "SN-B", "ZARV    ", jov::emu::Cartridge::kMinDiscSectors);
  jov::emu::Cartridge cart(store);
  auto disc = cart.OpenDisc(0);
  const auto ranges = uint32_t(state.range(0));
  for (uint32_t i = 0; i < ranges; ++i) disc->state().reserved.Add(8 * i, 8 * i + 4);
  disc->Synchronize();
  uint32_t next = 8 * ranges;
  for (auto _ : state) {
    disc->state().reserved.Add(next, next + 4);
    next += 8;
    benchmark::DoNotOptimize(disc->Synchronize());
  }
}
BENCHMARK(SyncAfterOneChange)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
