// RWKAPI_WriteFile against the writer library's own UserDataWriter::Write, 64 KiB calls, on one
// machine booted in this process (unit0 holding a formatted cartridge as E:). Each run writes
// 128 MiB into a new file both ways; the counter "ratio" is the library's time over the core API's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "RWKCoreAPI.h"
#include "RWKWriter/UserDataManagerWrapper.h"
#include "RWKWriter/UserDataWriter.h"
#include "bench_machine.h"

namespace {

constexpr uint32_t kCall = 64 * 1024;
constexpr size_t kTotal = size_t{128} << 20;

// The machine with the volume the core API created on it.
class CoreApiMachine : public BenchMachine {
 public:
  CoreApiMachine()
      : BenchMachine([] {
          MakeFilesCartridge("f0");
          MakeUnit("unit0", "ZV000042", "f0");
        }, /*withFilter=*/false) {
    _Volume_Param p;
    p.disableLocalCache = true;
    if (RWKAPI_CreateVolume(u"E:", &p) != 0) std::abort();
  }
  ~CoreApiMachine() { RWKAPI_CloseVolume(0); }
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CoreApiWriteAgainstTheLibrary(benchmark::State& state) {
  CoreApiMachine machine;
  std::vector<uint8_t> chunk(kCall);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31 + 7);
  int round = 0;
  for (auto _ : state) {
    ++round;
    const std::u16string direct = u"direct" + std::u16string(1, static_cast<char16_t>(u'0' + round % 10)) + u".bin";
    const std::u16string served = u"\\api" + std::u16string(1, static_cast<char16_t>(u'0' + round % 10)) + u".bin";
    double library = 0, api = 0;
    auto viaLibrary = [&] { library = Seconds([&] {
      auto writer = DRULWriter::UserDataWriter::createFile(u"E:", direct, GENERIC_WRITE, FILE_SHARE_READ, nullptr, 5,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr);
      uint32_t written = 0;
      for (size_t at = 0; at < kTotal; at += kCall) writer->Write(chunk.data(), kCall, written);
      writer->Close(false);
    }); };
    auto viaApi = [&] { api = Seconds([&] {
      const int32_t h = RWKAPI_CreateFile(0, served.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, 5, 0, nullptr);
      uint32_t written = 0;
      for (size_t at = 0; at < kTotal; at += kCall) RWKAPI_WriteFile(h, chunk.data(), kCall, &written);
      RWKAPI_CloseHandle(h);
    }); };
    viaLibrary();
    viaApi();
    state.SetIterationTime(api);
    state.counters["library_s"] = library;
    state.counters["api_s"] = api;
    state.counters["ratio"] = library / api;
  }
}
BENCHMARK(BM_CoreApiWriteAgainstTheLibrary)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
