// The write road against local files: 1 GiB written in 1 MiB requests through ZwWriteFile into a file
// laid out on a mounted formatted cartridge of an emulated unit, cached (the cleanup flushes it) and
// non-cached, against pwrite of the same bytes to a local file; and new files made (create, cleanup,
// close) against open and close of new local files. The ratios of the times are what the driver's road
// costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/bench_main.h"
#include "testing/write_road_fixture.h"

namespace {

constexpr size_t kRequest = 1 << 20;
constexpr ULONG64 kFileBytes = 1ull << 30;
constexpr ULONG kFileBlocks = static_cast<ULONG>(kFileBytes / 2048);
constexpr int kCreations = 10000;

class Road : public WriteRoadFixture {
 public:
  void TestBody() override {}
  void Up() {
    SetUp();
    vcb_ = MountFormatted();
    data_ = Pattern(kRequest, 1);
  }
  void Down() { TearDown(); }

  // A new file laid out for the whole size and written in requests; its cleanup brings cached data to
  // the disc. FALSE when a step failed.
  bool WriteFile(bool cached) {
    HANDLE handle = nullptr;
    const std::u16string name = u"\\f" + jov::Utf8ToUtf16(std::to_string(++files_));
    const ULONG options = FILE_NON_DIRECTORY_FILE | (cached ? 0 : FILE_NO_INTERMEDIATE_BUFFERING);
    if (Create(name, &handle, FILE_CREATE, options) != STATUS_SUCCESS) return false;
    bool ok = Lay(handle, kFileBlocks) == STATUS_SUCCESS;
    for (ULONG64 at = 0; ok && at < kFileBytes; at += kRequest) {
      ok = Write(handle, data_, static_cast<LONGLONG>(at)) == STATUS_SUCCESS;
    }
    Close(handle);
    return ok;
  }
  bool MakeFiles() {
    for (int i = 0; i < kCreations; ++i) {
      HANDLE handle = nullptr;
      const std::u16string name = u"\\n" + jov::Utf8ToUtf16(std::to_string(++files_));
      if (Create(name, &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE) != STATUS_SUCCESS) return false;
      Close(handle);
    }
    return true;
  }

  PVCB vcb_ = nullptr;
  Bytes data_;
  int files_ = 0;
};

Road* road = nullptr;

void WriteThroughTheDriver(benchmark::State& state, bool cached) {
  for (auto _ : state) {
    if (!road->WriteFile(cached)) state.SkipWithError("the write road failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
void BM_DriverCachedWrite(benchmark::State& state) { WriteThroughTheDriver(state, true); }
void BM_DriverNonCachedWrite(benchmark::State& state) { WriteThroughTheDriver(state, false); }

std::filesystem::path LocalFolder() {
  auto folder = std::filesystem::temp_directory_path() / ("write-road-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

void BM_LocalPwrite(benchmark::State& state) {
  const auto folder = LocalFolder();
  const Bytes data = road->data_;
  for (auto _ : state) {
    const auto file = folder / "data.bin";
    const int fd = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (ULONG64 at = 0; at < kFileBytes; at += kRequest) {
      if (pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(data.size())) {
        state.SkipWithError("pwrite failed");
      }
    }
    close(fd);
    std::filesystem::remove(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  std::filesystem::remove_all(folder);
}

void BM_DriverCreations(benchmark::State& state) {
  for (auto _ : state) {
    if (!road->MakeFiles()) state.SkipWithError("a creation failed");
  }
  state.SetItemsProcessed(state.iterations() * kCreations);
}

void BM_LocalCreations(benchmark::State& state) {
  const auto folder = LocalFolder();
  int made = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCreations; ++i) {
      const auto file = folder / ("n" + std::to_string(++made));
      close(open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCreations);
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_DriverCachedWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverNonCachedWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalPwrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverCreations)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalCreations)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksAround(argc, argv, road); }
