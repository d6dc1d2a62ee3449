// The kernel host's request road against the same work done locally, on one machine booted in this
// process with its server on a thread, the requests sent over its socket as another process's are:
//   - 10,000 CreateFileW/CloseHandle pairs on the cartridge root E:\ against open/close of a local file;
//   - ReadFile of a 64 MiB file of the cartridge in 1 MiB requests against pread of the same bytes of
//     the disc image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "bench_machine.h"
#include "win32/file.h"

namespace {

constexpr int kPairs = 10000;
constexpr DWORD kRequest = 1 << 20;
constexpr size_t kFileBytes = size_t(64) << 20;
constexpr int kRequests = int(kFileBytes / kRequest);

void Check(bool ok) {
  if (!ok) std::abort();
}

// A machine with unit0 holding a formatted cartridge with big.bin as E:.
class FilesMachine : public BenchMachine {
 public:
  FilesMachine()
      : BenchMachine([] {
          MakeFilesCartridge("f0", {{u"big.bin", std::string(kFileBytes, 'b')}});
          MakeUnit("unit0", "ZV000042", "f0");
        }) {}
};

void BM_HostCreateClose(benchmark::State& state) {
  FilesMachine machine;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      HANDLE h = CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      Check(h != INVALID_HANDLE_VALUE);
      CloseHandle(h);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void BM_LocalOpenClose(benchmark::State& state) {
  jov::testing::TempDir folder;
  std::ofstream(folder.path() / "f") << "x";
  const std::string path = (folder.path() / "f").string();
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      Check(fd >= 0);
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void BM_HostFileRead(benchmark::State& state) {
  FilesMachine machine;
  std::vector<char> buffer(kRequest);
  for (auto _ : state) {
    HANDLE file = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    Check(file != INVALID_HANDLE_VALUE);
    for (int i = 0; i < kRequests; ++i) {
      DWORD done = 0;
      Check(ReadFile(file, buffer.data(), kRequest, &done, nullptr) && done == kRequest);
    }
    CloseHandle(file);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}

void BM_ImagePread(benchmark::State& state) {
  FilesMachine machine;
  const int fd = open((machine.root() / "cartridges" / "f0" / "disc-00.img").c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0);
  std::vector<char> buffer(kRequest);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      const off_t at = off_t(formatted::kPartitionStart + 1024) * formatted::kSector + off_t(i) * kRequest;
      Check(pread(fd, buffer.data(), kRequest, at) == kRequest);
    }
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}

BENCHMARK(BM_HostCreateClose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalOpenClose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImagePread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
