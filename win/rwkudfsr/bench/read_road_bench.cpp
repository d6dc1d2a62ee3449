// The read road end to end: a kFileBytes file on a formatted cartridge in an emulated unit, mounted by the
// real driver through the I/O manager and read with ZwReadFile in 1 MiB requests, cached and
// non-cached; against pread of the same bytes exported to a plain file on the same file system, in
// the same requests. Compare the times of one run. Everything lives under TMPDIR and goes at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "bench/road_machine.h"
#include "bench/big_file_cartridge.h"

namespace {

using formatted::Bytes;

// The file lies twice on the machine's disk while the benchmark runs (the emulated disc and the
// exported copy).
constexpr uint64_t kFileBytes = kBigFileBytes;
constexpr ULONG kRequest = 1 << 20;
constexpr size_t kLayChunk = size_t(64) << 20;

void Fill(uint8_t* out, size_t length, uint64_t offset) { BigFileFill(out, length, offset); }

double MaxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The driver's machine with the cartridge mounted, and the file's bytes exported to a plain file.
class Machine {
 public:
  Machine() : road_(LayBigFileCartridge) {
    root_ = road_.Open(u"\\??\\E:\\", FILE_DIRECTORY_FILE);
    export_ = (road_.Root() / "exported.img").string();
    const int fd = open(export_.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    BenchCheck(fd >= 0);
    std::vector<uint8_t> chunk(kLayChunk);
    for (uint64_t done = 0; done < kFileBytes; done += kLayChunk) {
      Fill(chunk.data(), chunk.size(), done);
      BenchCheck(pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(done)) == static_cast<ssize_t>(chunk.size()));
    }
    BenchCheck(fsync(fd) == 0);
    close(fd);
  }
  HANDLE Open(const std::u16string& path, ULONG options) { return road_.Open(path, options); }
  const std::string& ExportPath() const { return export_; }
  RoadMachine* Road() { return &road_; }

 private:
  RoadMachine road_;
  HANDLE root_ = nullptr;
  std::string export_;
};

Machine* g_machine = nullptr;

Machine& TheMachine() {
  if (!g_machine) g_machine = new Machine;
  return *g_machine;
}

void ReadWhole(HANDLE handle, std::vector<uint8_t>& buffer) {
  for (uint64_t offset = 0; offset < kFileBytes; offset += kRequest) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    BenchCheck(ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), kRequest, &at, nullptr) == STATUS_SUCCESS);
    BenchCheck(iosb.Information == kRequest);
  }
}

void DriverRead(benchmark::State& state, ULONG options) {
  Machine& machine = TheMachine();
  std::vector<uint8_t> buffer(kRequest), expected(kRequest);
  // One check of the bytes before timing: the last request of the file.
  {
    HANDLE handle = machine.Open(u"\\??\\E:\\big.bin", options);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(kFileBytes - kRequest);
    BenchCheck(ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), kRequest, &at, nullptr) == STATUS_SUCCESS);
    Fill(expected.data(), kRequest, kFileBytes - kRequest);
    BenchCheck(buffer == expected);
    ZwClose(handle);
  }
  for (auto _ : state) {
    HANDLE handle = machine.Open(u"\\??\\E:\\big.bin", options);
    ReadWhole(handle, buffer);
    ZwClose(handle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["maxrss_MiB"] = MaxRssMiB();
}

void BM_DriverCachedRead(benchmark::State& state) { DriverRead(state, 0); }
BENCHMARK(BM_DriverCachedRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DriverNonCachedRead(benchmark::State& state) { DriverRead(state, FILE_NO_INTERMEDIATE_BUFFERING); }
BENCHMARK(BM_DriverNonCachedRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PreadExportedImage(benchmark::State& state) {
  Machine& machine = TheMachine();
  std::vector<uint8_t> buffer(kRequest);
  for (auto _ : state) {
    const int fd = open(machine.ExportPath().c_str(), O_RDONLY);
    BenchCheck(fd >= 0);
    for (uint64_t offset = 0; offset < kFileBytes; offset += kRequest) {
      BenchCheck(pread(fd, buffer.data(), kRequest, static_cast<off_t>(offset)) == static_cast<ssize_t>(kRequest));
    }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["maxrss_MiB"] = MaxRssMiB();
}
BENCHMARK(BM_PreadExportedImage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RoadMachine::Main(argc, argv, [] { return g_machine ? g_machine->Road() : nullptr; });
}
