// Whether the close's volume flush grows with the files on the volume: a volume of 10,000 files (10
// folders of 1,000), then of 100,000 (100 folders), made through the driver's create entry on a
// mounted formatted cartridge; at each size, rounds of one new file (created, closed) in a folder of
// 1,000 followed by the volume flush, each timed whole. The flush is what the close of a small file
// copied through the mount runs when it leaves privileged mode. Counters: the disc's sectors one
// round takes (the partial image and the metadata file entries' block; a small file's data would add
// its own), and the rounds whose flush turned full (the metadata file's descriptors no longer fit
// its entry: the whole metadata written again).
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "file_tree.h"
#include "metadata_writer/writer_steps.h"

namespace {

// A round taking more sectors than this wrote the whole metadata.
constexpr ULONG kFullFlushSectors = 4096;

class Tree : public FileTree {
 public:
  // One new file in a folder of the tree, then the flush.
  bool OneFileAndFlush() {
    HANDLE handle = nullptr;
    const std::u16string name = Dir(round_ % Directories()) + u"\\new-" + jov::Utf8ToUtf16(std::to_string(round_));
    ++round_;
    if (Create(name, &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE) != STATUS_SUCCESS) return false;
    Close(handle);
    return Flush() == STATUS_SUCCESS;
  }
  // The last written disc's next writable address.
  ULONG Nwa() {
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.Vcb = vcb_;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    ULONG nwa = 0, free = 0;
    UCHAR damage = 0;
    return NT_SUCCESS(YmfsReadLastWrittenTrack(&context, vcb_, &nwa, &free, &damage)) ? nwa : 0;
  }

 private:
  int round_ = 0;
};

Tree* tree = nullptr;

void BM_OneNewFileAndFlush(benchmark::State& state) {
  if (!tree->GrowTo(static_cast<int>(state.range(0)) / FileTree::kFilesPerDirectory) ||
      tree->Flush() != STATUS_SUCCESS) {
    state.SkipWithError("the tree could not be made");
    return;
  }
  // A profiler may attach here: JOV_BENCH_STOP stops the process until it gets SIGCONT.
  if (std::getenv("JOV_BENCH_STOP")) std::raise(SIGSTOP);
  const ULONG first = tree->Nwa();
  ULONG fullFlushes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const ULONG before = tree->Nwa();
    state.ResumeTiming();
    if (!tree->OneFileAndFlush()) state.SkipWithError("the file or the flush failed");
    state.PauseTiming();
    if (tree->Nwa() - before > kFullFlushSectors) ++fullFlushes;
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(state.range(0));
  state.counters["sectors_per_round"] = static_cast<double>(tree->Nwa() - first) / static_cast<double>(state.iterations());
  state.counters["full_flushes"] = fullFlushes;
}

BENCHMARK(BM_OneNewFileAndFlush)->Arg(10000)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneNewFileAndFlush)->Arg(100000)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Tree setup;
  tree = &setup;
  setup.Up();
  benchmark::RunSpecifiedBenchmarks();
  setup.Down();
  benchmark::Shutdown();
  return 0;
}
