// One 2 GiB file copied local to local by a file job (reading thread, writer thread, 4 MiB halves)
// against `cp` of the same file in the same run. The source is written once with real data, and
// each copy's destination is removed before the next, so both read the same cached file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "JobExec.h"
#include "LibDriveImpl.h"
#include "base/dos_path.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kFileBytes = 2ull << 30;

class NoManager : public JobExecNotify {
 public:
  void notifyJobGroupStatusChange(JobExec&, const JobGroupPtr&) override {}
  void notifyJobStatusChange(JobExec&, const JobGroupPtr&, const JobPtr&) override {}
  void notifyJobProgress(JobExec&, const JobGroupPtr&, const JobPtr&) override {}
  void notifyJobsExecStatusChange(JobExec&, const JobGroupPtr&, const JobList&) override {}
  void addCreatedFile(const std::u16string&) override {}
};

struct Files {
  Files() {
    jov::SetDriveRoot(u'L', dir.path());
    fs::create_directories(dir.path() / "src");
    fs::create_directories(dir.path() / "dst");
    std::ofstream out(dir.path() / "src" / "big.bin", std::ios::binary);
    std::vector<uint32_t> block(1 << 20);
    std::mt19937 random(1);
    for (uint64_t written = 0; written < kFileBytes; written += block.size() * 4) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
    }
  }
  jov::testing::TempDir dir;
};

Files& files() {
  static Files f;
  return f;
}

void BM_CpBaseline(benchmark::State& state) {
  const fs::path dst = files().dir.path() / "dst" / "big.bin";
  const std::string command = "cp '" + (files().dir.path() / "src" / "big.bin").string() + "' '" + dst.string() + "'";
  for (auto _ : state) {
    fs::remove(dst);
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_FileJobCopy(benchmark::State& state) {
  files();
  const fs::path dst = files().dir.path() / "dst" / "big.bin";
  for (auto _ : state) {
    fs::remove(dst);
    auto group = std::make_shared<JobGroup>(u"L:", u"L:", u"\\src", u"\\dst");
    group->setNextJobId(1);
    auto job = std::make_shared<Job>(u"", u"", u"big.bin", false);
    job->setFileSize(kFileBytes);
    group->addJob(job);
    JobExec exec(std::make_shared<NoManager>(), group, nullptr, nullptr, JobExec::Settings{});
    auto drive = std::make_shared<LibDriveImpl>();
    exec.setDriveInterfaces(drive, drive);
    exec.ctrl().reset();
    if (exec.transferFile(job, false) != JobExec::Transfer::Complete) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_CpBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileJobCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
