// Job groups copied from a local folder to the cartridge of the emulated unit in E: (the machine booted
// in this process with the minifilter, the service and the writer handler), against `cp -r` and
// `md5sum` through the cartridge's FUSE mount in the same run.
//
// The execution (BM_Group*): 1,000 files of 1 KiB to 1 MiB and four of 64 MiB, from `execute` to the
// group's end: with MD5 on (size check, read-back and the MD5's registration asked for) against `cp -r`
// followed by `md5sum` of the sources and of the copies; with MD5 off against `cp -r` alone. The MD5
// run also reports its stages: the transfer up to the first verification result, the size check up to
// the last, the read-back and registration up to the end. JOV_BENCH_FILES sets a smaller number of
// small files (the four large ones stay).
//
// The job manager (BM_Manager*): 2 GiB, 1,000 files of 4 to 64 KiB and eight of 250 MiB, listed and
// registered as a job group that the manager queues, starts and runs to its result, timed from the
// registration (`addJobGroup`) to the result; with MD5 on against `cp -r` then `md5sum` of the copies,
// with MD5 off against `cp -r` alone. JOV_BENCH_MANAGER_MIB sets the size of each large file.
//
// The estimate (BM_ManagerEstimate/<files>/<KiB>): sets of equal files, from 500 of 10 KiB to two of
// 150 MiB, registered with MD5 on and run to the result like the manager's runs; beside the time from
// the registration to the result it reports the remaining time the group announced at its
// registration (registered_estimate_s) and once its run started (estimate_s, what the job list shows
// from then on), and that one's ratio to the real time (estimate_ratio).
//
// The FTP source (BM_Ftp*): the files of the execution benchmarks served by pyftpdlib on 127.0.0.1,
// listed from "ftp://127.0.0.1/src" and registered with the job manager, its FTP site logged in, and
// run to the result: with MD5 on against `wget -r` of the folder into the FUSE mount followed by
// `md5sum` of the copies, with MD5 off against `wget -r` alone.
//
// Each set of files is made by the first benchmark that needs it and synced to the disk before the
// timed runs; the disc holds every copy of a run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVJobDrive.h"
#include "JobExec.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "base/dos_path.h"
#include "drive_events.h"
#include "drive_road_fixture.h"
#include "ftp_test_servers.h"
#include "ftpimpl.h"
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

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The manager of the execution benchmark: the time of the first and the last verification result and
// of the end.
class StageClock : public JobExecNotify {
 public:
  void notifyJobGroupStatusChange(JobExec&, const JobGroupPtr&) override {}
  void notifyJobStatusChange(JobExec&, const JobGroupPtr&, const JobPtr&) override {}
  void notifyJobProgress(JobExec&, const JobGroupPtr&, const JobPtr&) override {}
  void notifyJobsExecStatusChange(JobExec&, const JobGroupPtr&, const JobList&) override {}
  void addCreatedFile(const std::u16string&) override {}
  void notifyJobExecVerify(JobExec&, const JobGroupPtr&, const JobList& sizeMatched, const JobList&) override {
    // The size check reports matched jobs; the read-back's reports carry only checked ones.
    if (sizeMatched.empty()) return;
    const auto now = Clock::now();
    if (firstVerify == Clock::time_point{}) firstVerify = now;
    lastVerify = now;
  }
  void notifyJobGroupCompleted(JobExec&) override { completed = Clock::now(); }

  Clock::time_point firstVerify, lastVerify, completed;
};

// The job manager's events the manager benchmark waits for: the delivered transfer list and the
// batch's result.
class ManagerEvents : public IJobManagerEvent {
 public:
  void jmev_getTransferInfoEnd(const TransferInfo& delivered, const TransferStatus& status) override {
    std::lock_guard lock(mutex_);
    info = delivered;
    listed = status.status_ == TransferStatus::T_OK;
    ++lists_;
    changed_.notify_all();
  }
  void jmev_jobGroupNotify(const JobGroupPtr& notified) override {
    std::lock_guard lock(mutex_);
    registeredEstimate = notified->getProgress().getEstimatedTime();
  }
  void jmev_jobGroupRegistered(const JobGroupPtr& registered) override {
    std::lock_guard lock(mutex_);
    group = registered;
  }
  void jmev_notifyJobResult(uint32_t ok, uint32_t ng) override {
    std::lock_guard lock(mutex_);
    resultOk = ok;
    resultNg = ng;
    ++results_;
    changed_.notify_all();
  }
  void forgetGroup() {
    std::lock_guard lock(mutex_);
    group.reset();
  }
  JobGroupPtr registeredGroup() {
    std::lock_guard lock(mutex_);
    return group;
  }
  int lists() {
    std::lock_guard lock(mutex_);
    return lists_;
  }
  int results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  void waitLists(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return lists_ >= count; });
  }
  void waitResults(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_ >= count; });
  }

  TransferInfo info;
  JobGroupPtr group;
  uint64_t registeredEstimate = 0;  // milliseconds
  bool listed = false;
  uint32_t resultOk = 0, resultNg = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int lists_ = 0, results_ = 0;
};

// A folder of source files of the sizes given, made once.
struct FileSet {
  fs::path dir;
  std::vector<std::pair<std::string, size_t>> sizes;
};

class Road : public divar_testing::DriveRoadFixture, public LibCallback {
 public:
  void TestBody() override {}
  void Up() {
    // Room for the 2 GiB set four times over: every run of the program writes onto one disc.
    discSectors_ = 6500000;
    SetUp();
    StartHandler();
    jov::SetDriveRoot(u'L', local_.path());
    object_ = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
    std::string serial;
    Check(object_->getMediaSerialNumber(serial), "no media serial number");
    medium_ = QString::fromStdString(serial).toStdU16String();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    mount_ = bridge_->MountPoint("unit0");
    Check(!mount_.empty(), "no FUSE mount");
  }
  void Down() {
    if (manager_) manager_->threadEnd();
    manager_.reset();
    if (ftp_) ftp_->stopAll();
    ftp_.reset();
    ftpServer_.reset();
    if (storeOpen_) {
      JobGroupDataBase::close();
      unsetenv("LOCALAPPDATA");
      jov::SetDriveRoot(u'S', {});
    }
    bridge_.reset();
    object_.reset();
    jov::SetDriveRoot(u'L', {});
    TearDown();
  }
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root) override { return root == u"E:" ? object_ : nullptr; }

  // 1,000 files of 1 KiB to 1 MiB (JOV_BENCH_FILES) and four of 64 MiB.
  const FileSet& groupSet() {
    if (groupSet_.dir.empty()) {
      const char* count = std::getenv("JOV_BENCH_FILES");
      makeSet(groupSet_, "src", count ? std::atoi(count) : 1000, 1024, 1u << 20, 4, 64u << 20);
    }
    return groupSet_;
  }
  // 1,000 files of 4 to 64 KiB and eight of 250 MiB (JOV_BENCH_MANAGER_MIB).
  const FileSet& managerSet() {
    if (managerSet_.dir.empty()) {
      const char* mib = std::getenv("JOV_BENCH_MANAGER_MIB");
      makeSet(managerSet_, "src2g", 1000, 4096, 64u << 10, 8, size_t(mib ? std::atoi(mib) : 250) << 20);
    }
    return managerSet_;
  }
  // `count` files of `size` bytes each, one set per shape.
  const FileSet& equalSet(int count, size_t size) {
    FileSet& set = equalSets_[{count, size}];
    if (set.dir.empty()) makeSet(set, "eq" + std::to_string(count) + "x" + std::to_string(size), count, size, size, 0, 0);
    return set;
  }
  std::string next() { return "r" + std::to_string(++runs_); }

  // When the small and the large files of a running group were all written, all size-checked and all
  // read back, seen by polling the jobs' pack records.
  struct ManagerStages {
    Clock::time_point registered, written[2], sized[2], readBack[2];
    // The group's estimated time at its registration and once its run started, in milliseconds.
    uint64_t registeredEstimate = 0, runEstimate = 0;
  };

  // The group copying every file of the set to E:\<folder>, run by a JobExec of its own.
  double runGroup(const FileSet& set, const std::string& folder, bool md5, StageClock& stages) {
    const std::u16string destination = u"\\" + QString::fromStdString(folder).toStdU16String();
    makeFolder(destination);
    auto group = std::make_shared<JobGroup>(u"L:", u"E:", u"\\" + set.dir.filename().u16string(), destination);
    group->setJobGroupID(static_cast<jg_id_type>(runs_));
    group->setStatus(GroupCode::Waiting);
    group->setNextJobId(static_cast<int32_t>(set.sizes.size()));
    JobGroup::CartridgeInfo info;
    info.mediaSerialNumber = medium_;
    group->setDestinationCartridgeInfo(info);
    for (const auto& [name, size] : set.sizes) {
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
    const double elapsed = seconds(started, Clock::now());
    Check(group->getStatus() == GroupCode::Finished, "the group did not finish");
    object_->releaseExclusiveAccess();
    return elapsed;
  }

  // The group set served by pyftpdlib, and the job manager's FTP site for it, logged in: the server's
  // port.
  int ftpSite() {
    if (!ftpServer_) {
      groupSet();
      fs::permissions(local_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
      ftpServer_ = ftptest::startPyftpd(local_.path());
      Check(ftpServer_ && ftpServer_->running(), "no FTP server");
      startManager();
      ftp_ = std::make_shared<FtpManager>();
      ftp_->setHosts({ftptest::anonymousHost(ftpServer_->port())});
      QString error;
      Check(ftp_->findProxyByHost("127.0.0.1")->login(error), "no FTP login");
      manager_->setFtpManager(ftp_);
    }
    return ftpServer_->port();
  }

  // The source (the set's folder on L: unless given) listed for E:\<folder> by the job manager (untimed,
  // returned in `listing`), then registered and run to the batch's result: the time from the
  // registration to the result.
  double runManager(const FileSet& set, const std::string& folder, bool md5, double& listing, ManagerStages& stages,
                    std::u16string source = {}) {
    startManager();
    user_.EnableMD5 = md5;
    if (source.empty()) source = u"L:\\" + set.dir.filename().u16string();
    const std::u16string destination = u"E:\\" + QString::fromStdString(folder).toStdU16String();
    makeFolder(destination.substr(2));
    const auto listStarted = Clock::now();
    TransferInfo unused;
    const int lists = events_.lists();
    manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(1, source), destination, unused);
    events_.waitLists(lists + 1);
    manager_->waitTransferInfoThread();
    listing = seconds(listStarted, Clock::now());
    Check(events_.listed, "the transfer list was refused");
    const int results = events_.results();
    TransferStatus status;
    events_.forgetGroup();
    const auto started = stages.registered = Clock::now();
    Check(manager_->addJobGroup(events_.info, status, u""), "the registration was refused");
    std::thread poller([&] { pollStages(results + 1, stages); });
    events_.waitResults(results + 1);
    const double elapsed = seconds(started, Clock::now());
    poller.join();
    Check(events_.resultOk == 1 && events_.resultNg == 0, "the group did not finish");
    stages.registeredEstimate = events_.registeredEstimate;
    stages.runEstimate = events_.registeredGroup()->getProgress().getEstimatedTime();
    // The manager lets the drive go after the result; the mount opens nothing before.
    while (object_->isExclusive()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return elapsed;
  }

  void pollStages(int results, ManagerStages& stages) {
    JobGroupPtr group;
    for (; !group && events_.results() < results; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      group = events_.registeredGroup();
    }
    if (!group) return;
    std::shared_ptr<JobList> jobs;
    group->getJobList(jobs, true);
    if (!jobs) return;
    const uint64_t largeFrom = 1u << 20;
    while (events_.results() < results) {
      bool written[2] = {true, true}, sized[2] = {true, true}, readBack[2] = {true, true};
      for (const JobPtr& job : *jobs) {
        if (job->isFolderJob()) continue;
        const int large = job->getFileSize() >= largeFrom ? 1 : 0;
        const Job::PackingRecord packing = job->getPacking();
        const bool finished = job->getStatus() == JobCode::Finished;
        written[large] = written[large] && (packing.written || finished);
        sized[large] = sized[large] && (packing.verified >= 2 || finished);
        readBack[large] = readBack[large] && (packing.verified >= 3 || finished);
      }
      const auto now = Clock::now();
      for (int i = 0; i < 2; ++i) {
        if (written[i] && stages.written[i] == Clock::time_point{}) stages.written[i] = now;
        if (sized[i] && stages.sized[i] == Clock::time_point{}) stages.sized[i] = now;
        if (readBack[i] && stages.readBack[i] == Clock::time_point{}) stages.readBack[i] = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static double timed(const std::string& command) {
    const auto started = Clock::now();
    Check(std::system(command.c_str()) == 0, "a baseline command failed");
    return seconds(started, Clock::now());
  }

  fs::path mount_;

 private:
  void makeSet(FileSet& set, const std::string& name, int small, size_t smallMin, size_t smallMax, int large,
               size_t largeSize) {
    std::mt19937 random(7);
    std::vector<char> data(64u << 20);
    for (char& c : data) c = static_cast<char>(random());
    set.dir = local_.path() / name;
    fs::create_directories(set.dir);
    auto write = [&](const std::string& file, size_t size) {
      std::ofstream out(set.dir / file, std::ios::binary);
      for (size_t left = size; left > 0;) {
        const size_t piece = std::min(left, data.size());
        out.write(data.data() + random() % (data.size() - piece + 1), static_cast<std::streamsize>(piece));
        left -= piece;
      }
      set.sizes.emplace_back(file, size);
    };
    for (int i = 0; i < small; ++i) write("f" + std::to_string(i), smallMin + random() % (smallMax - smallMin + 1));
    for (int i = 0; i < large; ++i) write("big" + std::to_string(i), largeSize);
    // On the disk before any timed run, so that no run shares it with the set's writeback.
    ::sync();
  }
  static void makeFolder(const std::u16string& path) {
    DWORD error = 0;
    Check(LibDriveImpl::makeDirImpl(u"E:" + path, error) == LibDriveIf::MakeDirSuccess, "no folder");
  }
  // The job manager over E: with its job store, started by the first manager benchmark.
  void startManager() {
    if (manager_) return;
    jov::SetDriveRoot(u'S', store_.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    fs::create_directories(store_.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
    Check(JobGroupDataBase::open(), "no job store");
    storeOpen_ = true;
    manager_ = std::make_shared<JobManager>(this, JOVExplorerMasterSetting{}, [this] { return user_; });
    Check(manager_->initialize(), "the job manager did not start");
    manager_->setEventHandler(&events_);
  }

  jov::testing::TempDir local_, store_;
  std::shared_ptr<divar_testing::FakeEngine> engine_ = std::make_shared<divar_testing::FakeEngine>();
  std::shared_ptr<JOVDriveObject> object_;
  std::unique_ptr<jov::host::FuseBridge> bridge_;
  std::u16string medium_;
  FileSet groupSet_, managerSet_;
  std::map<std::pair<int, size_t>, FileSet> equalSets_;
  JOVExplorerUserSetting user_;
  ManagerEvents events_;
  std::shared_ptr<JobManager> manager_;
  std::unique_ptr<ftptest::ServerProcess> ftpServer_;
  std::shared_ptr<FtpManager> ftp_;
  bool storeOpen_ = false;
  int runs_ = 0;
};

Road* road = nullptr;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// `cp -r` of the set onto the mount, then `md5sum` of the sources (when asked) and of the copies.
double copyThenMd5sum(const FileSet& set, bool sources) {
  const fs::path copy = road->mount_ / road->next();
  std::string command = "cp -r " + quoted(set.dir) + " " + quoted(copy);
  if (sources) command += " && cd " + quoted(set.dir) + " && md5sum * >/dev/null";
  return Road::timed(command + " && cd " + quoted(copy) + " && md5sum * >/dev/null");
}

double copyAlone(const FileSet& set) {
  return Road::timed("cp -r " + quoted(set.dir) + " " + quoted(road->mount_ / road->next()));
}

void BM_GroupWithMd5(benchmark::State& state) {
  const FileSet& set = road->groupSet();
  for (auto _ : state) {
    StageClock stages;
    const auto started = Clock::now();
    state.SetIterationTime(road->runGroup(set, road->next(), true, stages));
    state.counters["transfer_s"] = seconds(started, stages.firstVerify);
    state.counters["size_check_s"] = seconds(stages.firstVerify, stages.lastVerify);
    state.counters["read_back_s"] = seconds(stages.lastVerify, stages.completed);
  }
}
BENCHMARK(BM_GroupWithMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_CpThenMd5sumBothSides(benchmark::State& state) {
  const FileSet& set = road->groupSet();
  for (auto _ : state) state.SetIterationTime(copyThenMd5sum(set, true));
}
BENCHMARK(BM_CpThenMd5sumBothSides)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_GroupWithoutMd5(benchmark::State& state) {
  const FileSet& set = road->groupSet();
  for (auto _ : state) {
    StageClock stages;
    state.SetIterationTime(road->runGroup(set, road->next(), false, stages));
  }
}
BENCHMARK(BM_GroupWithoutMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_Cp(benchmark::State& state) {
  const FileSet& set = road->groupSet();
  for (auto _ : state) state.SetIterationTime(copyAlone(set));
}
BENCHMARK(BM_Cp)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The manager's run with its stages, each as seconds from the registration: when the last small file
// and the last large file were written, when the last file passed the size check (after the flush), and
// when the last small and the last large file were read back (-1 when not seen).
void runManagerWithStages(benchmark::State& state, bool md5) {
  const FileSet& set = road->managerSet();
  for (auto _ : state) {
    double listing = 0;
    Road::ManagerStages stages;
    state.SetIterationTime(road->runManager(set, road->next(), md5, listing, stages));
    state.counters["listing_s"] = listing;
    auto at = [&](Clock::time_point stage) {
      return stage == Clock::time_point{} ? -1.0 : seconds(stages.registered, stage);
    };
    state.counters["small_written_s"] = at(stages.written[0]);
    state.counters["large_written_s"] = at(stages.written[1]);
    if (!md5) continue;
    state.counters["size_checked_s"] = at(std::max(stages.sized[0], stages.sized[1]));
    state.counters["small_read_back_s"] = at(stages.readBack[0]);
    state.counters["large_read_back_s"] = at(stages.readBack[1]);
  }
}

void BM_ManagerWithMd5(benchmark::State& state) { runManagerWithStages(state, true); }
BENCHMARK(BM_ManagerWithMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ManagerCpThenMd5sum(benchmark::State& state) {
  const FileSet& set = road->managerSet();
  for (auto _ : state) state.SetIterationTime(copyThenMd5sum(set, false));
}
BENCHMARK(BM_ManagerCpThenMd5sum)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ManagerWithoutMd5(benchmark::State& state) { runManagerWithStages(state, false); }
BENCHMARK(BM_ManagerWithoutMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ManagerCp(benchmark::State& state) {
  const FileSet& set = road->managerSet();
  for (auto _ : state) state.SetIterationTime(copyAlone(set));
}
BENCHMARK(BM_ManagerCp)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ManagerEstimate(benchmark::State& state) {
  const FileSet& set = road->equalSet(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)) << 10);
  for (auto _ : state) {
    double listing = 0;
    Road::ManagerStages stages;
    const double real = road->runManager(set, road->next(), true, listing, stages);
    state.SetIterationTime(real);
    state.counters["registered_estimate_s"] = stages.registeredEstimate / 1000.0;
    state.counters["estimate_s"] = stages.runEstimate / 1000.0;
    state.counters["estimate_ratio"] = stages.runEstimate / 1000.0 / real;
  }
}
BENCHMARK(BM_ManagerEstimate)
    ->Args({500, 10})
    ->Args({200, 100})
    ->Args({50, 1024})
    ->Args({10, 20480})
    ->Args({2, 153600})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// `wget -r` of the FTP folder into the mount, then `md5sum` of the copies when asked.
double wgetThenMd5sum(bool md5) {
  const std::string port = std::to_string(road->ftpSite());
  const fs::path copy = road->mount_ / road->next();
  std::string command = "wget -q -r -nH -P " + quoted(copy) + " ftp://127.0.0.1:" + port + "/src/";
  if (md5) command += " && cd " + quoted(copy / "src") + " && md5sum * >/dev/null";
  return Road::timed(command);
}

void runFtpGroup(benchmark::State& state, bool md5) {
  road->ftpSite();
  for (auto _ : state) {
    double listing = 0;
    Road::ManagerStages stages;
    state.SetIterationTime(road->runManager(road->groupSet(), road->next(), md5, listing, stages, u"ftp://127.0.0.1/src"));
    state.counters["listing_s"] = listing;
  }
}

void BM_FtpGroupWithMd5(benchmark::State& state) { runFtpGroup(state, true); }
BENCHMARK(BM_FtpGroupWithMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_FtpWgetThenMd5sum(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(wgetThenMd5sum(true));
}
BENCHMARK(BM_FtpWgetThenMd5sum)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_FtpGroupWithoutMd5(benchmark::State& state) { runFtpGroup(state, false); }
BENCHMARK(BM_FtpGroupWithoutMd5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_FtpWget(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(wgetThenMd5sum(false));
}
BENCHMARK(BM_FtpWget)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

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
