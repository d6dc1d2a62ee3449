// The cache manager against plain file I/O on the same local file, 1 GiB at a time in 64 KiB calls:
// reading through CcCopyRead (first pass filled by paging reads of the warm file, second pass from the
// cache) against pread, and writing through CcCopyWrite until the lazy writer wrote everything against
// pwrite followed by fsync. Compare the times of each pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "../tests/cc/toy_fs.h"

namespace {

constexpr LONGLONG kTotal = 1ll << 30;
constexpr ULONG kChunk = 64 * 1024;

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("jov-cc-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// A 1 GiB file, written once and read once so that it is in the page cache.
std::filesystem::path WarmFile() {
  static const std::filesystem::path path = [] {
    auto file = Folder() / "warm";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<char> chunk(kChunk);
    for (LONGLONG at = 0; at < kTotal; at += kChunk) {
      for (ULONG i = 0; i < kChunk; i += 4096) chunk[i] = static_cast<char>(at / kChunk + i);
      (void)!pwrite(fd, chunk.data(), kChunk, at);
    }
    for (LONGLONG at = 0; at < kTotal; at += kChunk) (void)!pread(fd, chunk.data(), kChunk, at);
    ::close(fd);
    return file;
  }();
  return path;
}

void CacheSettingsForBench() {
  jov::kernel::CacheSettings settings;
  settings.CacheLimitBytes = 3ull << 30;
  jov::kernel::CcSetSettings(settings);
}

void PreadWarm(benchmark::State& state) {
  int fd = ::open(WarmFile().c_str(), O_RDONLY);
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    for (LONGLONG at = 0; at < kTotal; at += kChunk) benchmark::DoNotOptimize(pread(fd, buffer.data(), kChunk, at));
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// Reads the whole file once through the cache.
void ReadAll(toyfs::ToyFs& fs, PFILE_OBJECT fo, std::vector<char>& buffer) {
  ULONG got = 0;
  for (LONGLONG at = 0; at < kTotal; at += kChunk) fs.Read(fo, at, kChunk, buffer.data(), &got);
}

void OpenWarm(toyfs::ToyFs& fs) {
  fs.SetEndOfFile(kTotal);
  fs.fcb().header.ValidDataLength.QuadPart = kTotal;
}

void CcCopyReadPasses(benchmark::State& state) {
  CacheSettingsForBench();
  const bool cachedPass = state.range(0) == 1;
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    state.PauseTiming();
    auto fs = std::make_unique<toyfs::ToyFs>(WarmFile());
    OpenWarm(*fs);
    PFILE_OBJECT fo = fs->Open();
    if (cachedPass) ReadAll(*fs, fo, buffer);
    state.ResumeTiming();
    ReadAll(*fs, fo, buffer);
    state.PauseTiming();
    fs->Close(fo);
    fs.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
  state.SetLabel(cachedPass ? "cached pass" : "first pass (paging reads)");
}

void PwriteFsync(benchmark::State& state) {
  std::vector<char> chunk(kChunk, 'w');
  for (auto _ : state) {
    auto path = Folder() / "written";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (LONGLONG at = 0; at < kTotal; at += kChunk) (void)!pwrite(fd, chunk.data(), kChunk, at);
    fsync(fd);
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void CcCopyWriteLazyWritten(benchmark::State& state) {
  CacheSettingsForBench();
  std::vector<char> chunk(kChunk, 'c');
  for (auto _ : state) {
    auto path = Folder() / "cached";
    std::filesystem::remove(path);
    auto fs = std::make_unique<toyfs::ToyFs>(path);
    PFILE_OBJECT fo = fs->Open();
    for (LONGLONG at = 0; at < kTotal; at += kChunk) fs->Write(fo, at, kChunk, chunk.data());
    while (jov::kernel::CcDirtyBytes() != 0) jov::kernel::CcRunLazyWriterPass();
    fsync(fs->disc());
    state.PauseTiming();
    fs->Close(fo);
    fs.reset();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

BENCHMARK(PreadWarm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CcCopyReadPasses)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PwriteFsync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CcCopyWriteLazyWritten)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
