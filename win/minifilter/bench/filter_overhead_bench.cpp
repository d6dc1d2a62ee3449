// What jovmf costs an ordinary program on a cartridge volume: a 1 GiB file read in 1 MiB requests (past
// the read cache's 64 KiB head) and open/close pairs of that file, first with the driver alone, then
// with jovmf attached and a writer handler's session running (a scripted writer handler in a thread of
// this process). One machine serves both, so the ratios compare the same bytes in the same run.
// Everything lives under TMPDIR and goes at the end.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "jovmf_road_fixture.h"
#include "scripted_port_client.h"
#include "bench/big_file_cartridge.h"

namespace {

constexpr ULONG kRequest = 1 << 20;

class FilterRoad : public JovmfRoadFixture {
 public:
  void TestBody() override {}

  // The driver alone, with the cartridge of the big file mounted.
  bool Up() {
    DispatchRoadFixture::SetUp();
    if (HasFatalFailure()) return false;
    MakeEditedCartridge("big", 0xF1, LayBigFileCartridge);
    MakeUnitForCartridge(made_++, "big", 12, 0, &drive_, &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    if (IoCreateSymbolicLink(&link, &device) != STATUS_SUCCESS) return false;
    linked_ = true;
    return OpenOrFail(u"\\") != nullptr;
  }
  // jovmf attaches to the mounted volume; the scripted writer handler connects and starts the session.
  bool Attach() {
    if (attached_) return true;
    LoadFilter(1);
    if (HasFatalFailure()) return false;
    volume_ = OpenVolume(kHandler);
    if (!volume_) return false;
    const std::u16string name = PortName(kHandler, volume_);
    transport_.emplace(kHandler);
    if (!client_.Connect(name)) return false;
    client_.record = false;
    client_.Start();
    attached_ = Control(kHandler, volume_, DRULPORTCTL_START_SESSION) == STATUS_SUCCESS;
    return attached_;
  }
  void Down() {
    client_.Stop();
    transport_.reset();
    TearDown();
  }

  // As an ordinary program of the machine's owner.
  HANDLE OpenBig() {
    jov::kernel::CallerProcess caller(kProgram);
    HANDLE handle = nullptr;
    if (Open(u"\\big.bin", &handle, FILE_READ_DATA | SYNCHRONIZE) != STATUS_SUCCESS) return nullptr;
    return handle;
  }
  bool ReadAt(HANDLE handle, uint64_t offset, std::vector<uint8_t>& buffer) {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), kRequest, &at, nullptr) ==
               STATUS_SUCCESS &&
           iosb.Information == kRequest;
  }
  void CloseFile(HANDLE handle) {
    jov::kernel::CallerProcess caller(kProgram);
    Close(handle);
  }

 private:
  static inline const jov::kernel::ProcessIdentity kProgram{4300, u"C:\\apps\\reader.exe", true, true, 30};
  scripted::Client client_;
  std::optional<jov::fltmgr::InProcessFilterTransportScope> transport_;
  HANDLE volume_ = nullptr;
  bool attached_ = false;
};

FilterRoad* g_road = nullptr;

// The machine, made once; null when it could not be set up.
FilterRoad* Road() {
  static bool tried = false;
  if (!tried) {
    tried = true;
    g_road = new FilterRoad;
    if (!g_road->Up()) {
      g_road->Down();
      g_road = nullptr;
    }
  }
  return g_road;
}

void ReadBigFile(benchmark::State& state, bool filtered) {
  FilterRoad* road = Road();
  if (!road || (filtered && !road->Attach())) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<uint8_t> buffer(kRequest), expected(kRequest);
  // The bytes of the last request, once, before timing.
  HANDLE check = road->OpenBig();
  BigFileFill(expected.data(), kRequest, kBigFileBytes - kRequest);
  if (!check || !road->ReadAt(check, kBigFileBytes - kRequest, buffer) || buffer != expected) {
    state.SkipWithError("the file's bytes are not as laid");
    return;
  }
  // One whole pass before timing: both configurations read from a warm cache.
  for (uint64_t offset = 0; offset < kBigFileBytes; offset += kRequest) {
    if (!road->ReadAt(check, offset, buffer)) {
      state.SkipWithError("read failed");
      return;
    }
  }
  road->CloseFile(check);
  for (auto _ : state) {
    HANDLE handle = road->OpenBig();
    for (uint64_t offset = 0; handle && offset < kBigFileBytes; offset += kRequest) {
      if (!road->ReadAt(handle, offset, buffer)) {
        state.SkipWithError("read failed");
        break;
      }
    }
    if (handle) road->CloseFile(handle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFileBytes));
}

void OpenCloseBigFile(benchmark::State& state, bool filtered) {
  FilterRoad* road = Road();
  if (!road || (filtered && !road->Attach())) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    HANDLE handle = road->OpenBig();
    if (!handle) {
      state.SkipWithError("open failed");
      break;
    }
    road->CloseFile(handle);
  }
}

void BM_ReadDriverAlone(benchmark::State& state) { ReadBigFile(state, false); }
void BM_OpenCloseDriverAlone(benchmark::State& state) { OpenCloseBigFile(state, false); }
void BM_ReadWithJovmfAndSession(benchmark::State& state) { ReadBigFile(state, true); }
void BM_OpenCloseWithJovmfAndSession(benchmark::State& state) { OpenCloseBigFile(state, true); }

// In this order: the driver alone first, then with the filter attached for the rest of the run.
BENCHMARK(BM_ReadDriverAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenCloseDriverAlone)->Unit(benchmark::kMicrosecond)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_ReadWithJovmfAndSession)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenCloseWithJovmfAndSession)->Unit(benchmark::kMicrosecond)->Iterations(10000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_road) g_road->Down();
  return 0;
}
