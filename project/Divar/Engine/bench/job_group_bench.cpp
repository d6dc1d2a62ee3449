// A job group of 1,000 files of 1 KiB to 1 MiB and four of 64 MiB, copied from a local folder to the
// cartridge of the emulated unit in E: (the machine booted in this process with the minifilter, the
// service and the writer handler), from `execute` to the group's end: with MD5 on (size check, read-back
// and the MD5's registration asked for) against `cp -r` of the same files onto the cartridge's FUSE
// mount followed by `md5sum` of the sources and of the copies through the mount; and with MD5 off
// against `cp -r` alone. The MD5 run also reports its stages: the transfer up to the first verification
// result, the size check up to the last, the read-back and registration up to the end.
// JOV_BENCH_FILES sets a smaller number of small files (the four large ones stay).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "JOVDriveObject.h"
#include "JOVJobDrive.h"
#include "JobExec.h"
#include "base/dos_path.h"
#include "drive_events.h"
#include "drive_road_fixture.h"
#include "host/fuse_bridge.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "job_group_bench: %s\n", what);
  std::abort();
}

// The manager of the benchmark: the time of the first and the last verification result and of the end.
class StageClock : public JobExecNotify {
 public:
  void notifyJobGroupStatusChange(JobExec&, const JobGroupPtr&) override {}
  void notifyJobStatusChange(JobExec&, const JobGroupPtr&, const JobPtr&) override {}
  void notifyJobProgress(JobExec&, const JobGroupPtr&, const JobPtr&) override {}
  void notifyJobsExecStatusChange(JobExec&, const JobGroupPtr&, const JobList&) override {}
  void addCreatedFile(const std::u16string&) override {}
  void notifyJobExecVerify(JobExec&, const JobGroupPtr&, const JobList&, const JobList&) override {
    const auto now = Clock::now();
    if (firstVerify == Clock::time_point{}) firstVerify = now;
    lastVerify = now;
  }
  void notifyJobGroupCompleted(JobExec&) override { completed = Clock::now(); }

  Clock::time_point firstVerify, lastVerify, completed;
};

class Road : public divar_testing::DriveRoadFixture {
 public:
  void TestBody() override {}
  void Up() {
    SetUp();
    StartHandler();
    jov::SetDriveRoot(u'L', local_.path());
    const char* count = std::getenv("JOV_BENCH_FILES");
    const int files = count ? std::atoi(count) : 1000;
    std::mt19937 random(7);
    std::vector<char> data(64u << 20);
    for (char& c : data) c = static_cast<char>(random());
    fs::create_directories(src());
    auto write = [&](const std::string& name, size_t size) {
      std::ofstream(src() / name, std::ios::binary).write(data.data() + random() % (data.size() - size + 1),
                                                          static_cast<std::streamsize>(size));
      sizes_.emplace_back(name, size);
    };
    for (int i = 0; i < files; ++i) write("f" + std::to_string(i), 1024 + random() % ((1u << 20) - 1024 + 1));
    for (int i = 0; i < 4; ++i) write("big" + std::to_string(i), data.size());
    object_ = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
    std::string serial;
    Check(object_->getMediaSerialNumber(serial), "no media serial number");
    medium_ = QString::fromStdString(serial).toStdU16String();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    mount_ = bridge_->MountPoint("unit0");
    Check(!mount_.empty(), "no FUSE mount");
  }
  void Down() {
    bridge_.reset();
    object_.reset();
    jov::SetDriveRoot(u'L', {});
    TearDown();
  }

  fs::path src() const { return local_.path() / "src"; }
  std::string next() { return "r" + std::to_string(++runs_); }

  // The group copying every source file to E:\<folder>.
  double runGroup(const std::string& folder, bool md5, StageClock& stages) {
    DWORD error = 0;
    const std::u16string destination = u"\\" + QString::fromStdString(folder).toStdU16String();
    Check(LibDriveImpl::makeDirImpl(u"E:" + destination, error) == LibDriveIf::MakeDirSuccess, "no folder");
    auto group = std::make_shared<JobGroup>(u"L:", u"E:", u"\\src", destination);
    group->setJobGroupID(static_cast<jg_id_type>(runs_));
    group->setStatus(GroupCode::Waiting);
    group->setNextJobId(static_cast<int32_t>(sizes_.size()));
    JobGroup::CartridgeInfo info;
    info.mediaSerialNumber = medium_;
    group->setDestinationCartridgeInfo(info);
    for (const auto& [name, size] : sizes_) {
      auto job = std::make_shared<Job>(u"", u"", QString::fromStdString(name).toStdU16String(), false);
      job->setFileSize(size);
      job->setStatus(JobCode::Registered);
      group->addJob(job);
    }
    JobExec::Settings settings;
    settings.EnableMD5 = md5;
    auto manager = std::shared_ptr<StageClock>(&stages, [](StageClock*) {});
    auto exec = std::make_shared<JobExec>(manager, group, nullptr, std::make_shared<JOVJobDrive>(object_), settings);
    const auto started = Clock::now();
    exec->execute();
    exec->join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    Check(group->getStatus() == GroupCode::Finished, "the group did not finish");
    object_->releaseExclusiveAccess();
    return seconds;
  }

  static double timed(const std::string& command) {
    const auto started = Clock::now();
    Check(std::system(command.c_str()) == 0, "a baseline command failed");
    return std::chrono::duration<double>(Clock::now() - started).count();
  }

  jov::testing::TempDir local_;
  std::shared_ptr<divar_testing::FakeEngine> engine_ = std::make_shared<divar_testing::FakeEngine>();
  std::shared_ptr<JOVDriveObject> object_;
  std::unique_ptr<jov::host::FuseBridge> bridge_;
  fs::path mount_;
  std::u16string medium_;
  std::vector<std::pair<std::string, size_t>> sizes_;
  int runs_ = 0;
};

Road* road = nullptr;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

void BM_GroupWithMd5(benchmark::State& state) {
  for (auto _ : state) {
    StageClock stages;
    const auto started = Clock::now();
    state.SetIterationTime(road->runGroup(road->next(), true, stages));
    state.counters["transfer_s"] = seconds(started, stages.firstVerify);
    state.counters["size_check_s"] = seconds(stages.firstVerify, stages.lastVerify);
    state.counters["read_back_s"] = seconds(stages.lastVerify, stages.completed);
  }
}
BENCHMARK(BM_GroupWithMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_CpThenMd5sumBothSides(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path copy = road->mount_ / road->next();
    state.SetIterationTime(Road::timed("cp -r '" + road->src().string() + "' '" + copy.string() + "' && cd '" +
                                       road->src().string() + "' && md5sum * >/dev/null && cd '" + copy.string() +
                                       "' && md5sum * >/dev/null"));
  }
}
BENCHMARK(BM_CpThenMd5sumBothSides)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_GroupWithoutMd5(benchmark::State& state) {
  for (auto _ : state) {
    StageClock stages;
    state.SetIterationTime(road->runGroup(road->next(), false, stages));
  }
}
BENCHMARK(BM_GroupWithoutMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_Cp(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path copy = road->mount_ / road->next();
    state.SetIterationTime(Road::timed("cp -r '" + road->src().string() + "' '" + copy.string() + "'"));
  }
}
BENCHMARK(BM_Cp)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// One machine for every benchmark: booted before the first, halted after the last.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Road setup;
  road = &setup;
  setup.Up();
  benchmark::RunSpecifiedBenchmarks();
  setup.Down();
  benchmark::Shutdown();
  road = nullptr;
  return 0;
}
