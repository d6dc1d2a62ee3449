// Whole writing runs that end with the volume metadata flush, against the same bytes written with pwrite
// to local files of the file system that holds the emulated unit's disc images, in the same run. The
// driver's files are written without intermediate buffering, as the writer writes them:
//   - one 1 GiB file written in 1 MiB requests;
//   - 10,000 files of 16 KiB, each created, written and closed;
//   - files of 16 KiB each followed by a volume flush, as a road that flushes at every file close does;
//     the rates of its first and last thousand files show what the flush's cost does as the tree grows,
//     and the flush's CPU time on the calling thread per file is the driver's own share of it.
// The driver runs end with the flush and close of the volume metadata; the local runs end with an fsync
// of every file they wrote (the emulated unit keeps its images in the page cache as the local files are,
// so the local time without the fsync is given too). Counters: the flush's share of the driver run, and
// the ratio local time / driver time (1.0: the driver's road costs nothing beyond pwrite).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_main.h"
#include "testing/write_road_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRequest = 1 << 20;
constexpr ULONG64 kLargeBytes = 1ull << 30;
constexpr size_t kSmallBytes = 16 * 1024;
constexpr size_t kRubBytes = 32 * 2048;
constexpr int kSmallFiles = 10000;
constexpr int kFlushedFiles = 2000;
constexpr int kRateWindow = 1000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread: the driver's own work, without the emulated unit's (which serves the
// drive commands on other threads).
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class Road : public WriteRoadFixture {
 public:
  void TestBody() override {}
  void Up() {
    SetUp();
    Serve(IRP_MJ_SET_INFORMATION, YmfsFsdSetInformation, YmfsCommonSetInformation);
    vcb_ = MountFormatted();
    large_ = Pattern(kRequest, 1);
    small_ = Pattern(kSmallBytes, 2);
    smallPadded_ = small_;
    smallPadded_.resize(kRubBytes, 0);
    local_ = jov::emu::CartridgePath("f0").parent_path() / "local";
    std::filesystem::create_directories(local_);
  }
  void Down() {
    std::filesystem::remove_all(local_);
    TearDown();
  }

  // A new file laid out for its size in whole RUBs and written in requests of up to 1 MiB, as the writer
  // does: non-cached, every request filling whole RUBs (Data holds the file's bytes padded with zeros to
  // them), and a size short of the last RUB set as the end of file afterwards. FALSE when a step failed.
  bool WriteFile(const std::u16string& name, const Bytes& data, ULONG64 bytes) {
    const ULONG64 laid = (bytes + kRubBytes - 1) / kRubBytes * kRubBytes;
    HANDLE handle = nullptr;
    if (Create(name, &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING) != STATUS_SUCCESS) return false;
    bool ok = Lay(handle, static_cast<ULONG>(laid / 2048)) == STATUS_SUCCESS;
    for (ULONG64 at = 0; ok && at < laid; at += data.size()) {
      ok = Write(handle, data, static_cast<LONGLONG>(at)) == STATUS_SUCCESS;
    }
    if (ok && laid != bytes) {
      FILE_END_OF_FILE_INFORMATION end{};
      end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
      IO_STATUS_BLOCK iosb{};
      ok = ZwSetInformationFile(handle, &iosb, &end, sizeof(end), FileEndOfFileInformation) == STATUS_SUCCESS;
    }
    Close(handle);
    return ok;
  }
  std::u16string NextName(const char* prefix) { return u"\\" + jov::Utf8ToUtf16(prefix + std::to_string(++files_)); }
  // The flush writes at the next writable address: the next lay goes behind what it wrote.
  bool Flush() {
    nextBlock_ = 0;
    return FlushVolumeMetadata(vcb_) == STATUS_SUCCESS;
  }

  // Local files: written with pwrite; fsync of each at the end.
  static bool LocalWrite(const std::filesystem::path& file, const Bytes& data, ULONG64 bytes) {
    const int fd = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (ULONG64 at = 0; ok && at < bytes; at += data.size()) {
      ok = pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(data.size());
    }
    return close(fd) == 0 && ok;
  }
  static bool LocalSync(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
  }

  PVCB vcb_ = nullptr;
  Bytes large_;
  Bytes small_;
  Bytes smallPadded_;
  std::filesystem::path local_;
  int files_ = 0;
  double localLarge_ = 0;
  double localSmall_ = 0;
  double localLargeNoSync_ = 0;
  double localSmallNoSync_ = 0;
};

Road* road = nullptr;

// The end of a driver run begun at Start: the volume flush, the run's time, the flush's share of it and
// the ratios to the local run's times.
void FlushAndCount(benchmark::State& state, Clock::time_point start, double local, double localWithoutFsync) {
  const auto written = Clock::now();
  if (!road->Flush()) state.SkipWithError("the volume flush failed");
  const double total = Seconds(Clock::now() - start);
  state.SetIterationTime(total);
  state.counters["flush_share"] = Seconds(Clock::now() - written) / total;
  state.counters["ratio_to_pwrite"] = local / total;
  state.counters["ratio_to_pwrite_without_fsync"] = localWithoutFsync / total;
}

void BM_LocalLargeFile(benchmark::State& state) {
  const auto file = road->local_ / "large.bin";
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!Road::LocalWrite(file, road->large_, kLargeBytes)) state.SkipWithError("pwrite failed");
    const auto written = Clock::now();
    if (!Road::LocalSync(file)) state.SkipWithError("fsync failed");
    road->localLarge_ = Seconds(Clock::now() - start);
    state.SetIterationTime(road->localLarge_);
    road->localLargeNoSync_ = Seconds(written - start);
    state.counters["without_fsync_s"] = road->localLargeNoSync_;
    std::filesystem::remove(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBytes));
}

void BM_DriverLargeFile(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!road->WriteFile(road->NextName("large"), road->large_, kLargeBytes)) {
      state.SkipWithError("the write road failed");
    }
    FlushAndCount(state, start, road->localLarge_, road->localLargeNoSync_);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBytes));
}

void BM_LocalSmallFiles(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSmallFiles; ++i) {
      if (!Road::LocalWrite(road->local_ / ("s" + std::to_string(i)), road->small_, kSmallBytes)) {
        state.SkipWithError("pwrite failed");
      }
    }
    const auto written = Clock::now();
    for (int i = 0; i < kSmallFiles; ++i) {
      if (!Road::LocalSync(road->local_ / ("s" + std::to_string(i)))) state.SkipWithError("fsync failed");
    }
    road->localSmall_ = Seconds(Clock::now() - start);
    state.SetIterationTime(road->localSmall_);
    road->localSmallNoSync_ = Seconds(written - start);
    state.counters["without_fsync_s"] = road->localSmallNoSync_;
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void BM_DriverSmallFiles(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSmallFiles; ++i) {
      if (!road->WriteFile(road->NextName("small"), road->smallPadded_, kSmallBytes)) {
        state.SkipWithError("the write road failed");
        break;
      }
    }
    FlushAndCount(state, start, road->localSmall_, road->localSmallNoSync_);
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

// The volume already holds the files of the runs before; each file is followed by a flush.
void BM_DriverSmallFilesFlushEach(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    auto windowStart = start;
    double flushes = 0;
    double flushCpu = 0;
    for (int i = 0; i < kFlushedFiles; ++i) {
      if (!road->WriteFile(road->NextName("flushed"), road->smallPadded_, kSmallBytes)) {
        state.SkipWithError("the write road failed");
        break;
      }
      const auto written = Clock::now();
      const double cpu = ThreadCpuSeconds();
      if (!road->Flush()) {
        state.SkipWithError("the volume flush failed");
        break;
      }
      flushCpu += ThreadCpuSeconds() - cpu;
      const auto flushed = Clock::now();
      flushes += Seconds(flushed - written);
      if (i + 1 == kRateWindow) state.counters["first_files_per_s"] = kRateWindow / Seconds(flushed - windowStart);
      if (i + 1 == kFlushedFiles - kRateWindow) windowStart = flushed;
      if (i + 1 == kFlushedFiles) state.counters["last_files_per_s"] = kRateWindow / Seconds(flushed - windowStart);
    }
    const double total = Seconds(Clock::now() - start);
    state.SetIterationTime(total);
    state.counters["flush_share"] = flushes / total;
    state.counters["flush_cpu_ms_per_file"] = flushCpu * 1000 / kFlushedFiles;
  }
  state.SetItemsProcessed(state.iterations() * kFlushedFiles);
}

BENCHMARK(BM_LocalLargeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverLargeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalSmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverSmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverSmallFilesFlushEach)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksAround(argc, argv, road); }
