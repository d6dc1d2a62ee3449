// The Divar's engine (this process) copies a local folder of mixed files onto a cartridge of a machine set
// up by scripts/machine-setup.sh alone and started with `jovhost start`, on both kinds of cartridge,
// while ordinary programs work on the volume's FUSE mount beside it:
// - the programs get an answer or a clear errno (the job group holds the volume in exclusive access:
//   EACCES below the root until it ends), the kernel host keeps its pid, the copy job ends Finished,
//   and every file reads back equal after the cartridge is taken out and put back;
// - the kernel host killed (kill -9) in the middle of a pack, once packs were reported Finished, and
//   started again: every file the engine had reported Finished (verified by its size and its MD5 read
//   back, and its MD5 registered with the file) stays Finished and is on the cartridge with its bytes,
//   nothing but the source's names is on the volume, and the jobs the kill cut off fail as unwritten
//   (or, when the volume is not back in time for the engine's check, as the destination lost).
#include <QCryptographicHash>
#include <QSettings>

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "JOVExplorerEngine.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVUtil.h"
#include "JobManager.h"
#include "JobManagerProxy.h"
#include "LibDriveImpl.h"
#include "base/dos_path.h"
#include "base/host_wire.h"
#include "divar_qt.h"
#include "road_programs.h"
#include "testsupport/build_paths.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;
using jov::testing::ProgramRun;
using jov::testing::RunProgram;

// The files of a pack: the engine reports a pack's files Finished together once it has verified them.
constexpr int kPackFiles = 40;

struct Kind {
  const char* name;
  const char* model;
};

ProgramRun Bin(const std::string& program, const std::vector<std::string>& args) {
  return RunProgram(std::string(JOV_BIN_DIR) + "/" + program, args);
}

pid_t HostPid() {
  std::string pid;
  std::ifstream(jov::wire::HostPidPath()) >> pid;
  return pid.empty() ? 0 : std::stoi(pid);
}

std::string Md5(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "unreadable";
  QCryptographicHash digest(QCryptographicHash::Md5);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    digest.addData(QByteArrayView(buffer.data(), in.gcount()));
    if (!in) break;
  }
  return in.bad() ? "unreadable" : digest.result().toHex().toStdString();
}

std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return bytes;
}

class MountBesideDivar : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // The machine's folders are C:\<their Linux path>, as machine-setup.sh writes them.
    savedC_ = jov::DriveRoot(u'C');
    jov::SetDriveRoot(u'C', "/");
    const ProgramRun setup = RunProgram("/bin/bash", {JOV_MACHINE_SETUP, JOV_BIN_DIR});
    ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    ASSERT_EQ(Bin("jovcart", {"create", "c", GetParam().model, "--capacity", "1090144"}).status, 0);
    ASSERT_EQ(Bin("jovcart", {"unit", "unit0", "VMT-K12U"}).status, 0);
    ASSERT_EQ(Bin("jovcart", {"load", "c", "unit0"}).status, 0);
    const ProgramRun started = Bin("jovhost", {"start"});
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
    ASSERT_TRUE(WaitForStatus("writer handler session open")) << Status();
    host_ = HostPid();
    ASSERT_GT(host_, 0);
    mount_ = machine_.root() / "mnt" / "E";
    MakeSource();

    // The Divar's settings and job store; packs of kPackFiles files, so that the engine reports
    // Finished files while the copy goes on.
    for (const char* folder : {"local", "data"}) fs::create_directories(machine_.root() / folder);
    setenv("LOCALAPPDATA", Windows(machine_.root() / "local").c_str(), 1);
    setenv("ProgramData", Windows(machine_.root() / "data").c_str(), 1);
    {
      QSettings user(JOVExplorerEngineImpl::userSettingsPath(), QSettings::IniFormat);
      user.setValue("Version", JOVUtil::getVersion());
      user.setValue("MaxPackedGroupNum", kPackFiles);
    }
    JOVExplorerEngine::initialize();
    engineUp_ = true;
    JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
    // No window watches the cartridge's folders: a drive taken for a job need not wait for one.
    QObject::connect(engine, &JOVExplorerEngine::on_watchStop, engine,
                     [](JOVExplorerLib::STRING, JOVUtil::WatchStop* wait) { wait->unlock(); }, Qt::DirectConnection);
    JOVExplorerUserSetting user = engine->getUserSetting();
    user.EnableMD5 = true;
    ASSERT_TRUE(engine->setUserSetting(user));
    ASSERT_EQ(engine->getMasterSetting().MaxPackedGroupNum, uint32_t(kPackFiles));
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", Status().c_str());
    std::string said;
    for (const auto& [what, counts] : answers_) {
      said += " " + what + " " + std::to_string(counts[1]) + "/" + std::to_string(counts[0] + counts[1]);
    }
    std::printf("passes answered:%s\n", said.c_str());
    if (engineUp_) {
      EndEngineWhileTheLoopRuns();
      JOVExplorerEngine::terminate();
    }
    unsetenv("LOCALAPPDATA");
    unsetenv("ProgramData");
    Bin("jovhost", {"stop"});
    jov::SetDriveRoot(u'C', savedC_);
  }

  static std::string Windows(const fs::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }
  static std::string Status() { return Bin("jovhost", {"status"}).out; }
  static bool WaitForStatus(const std::string& text, int seconds = 90) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Status().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // A folder of a few hundred mixed files: nested folders, small files, a few large ones, an empty
  // file, non-ASCII names.
  void MakeSource() {
    source_ = machine_.root() / "src";
    const auto put = [this](const std::string& name, size_t size, uint32_t seed) {
      fs::create_directories((source_ / name).parent_path());
      std::ofstream(source_ / name, std::ios::binary) << Pattern(size, seed);
    };
    int seed = 0;
    for (int d = 0; d < 4; ++d) {
      for (int s = 0; s < 2; ++s) {
        for (int f = 0; f < 28; ++f, ++seed) {
          put("d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f) + ".dat",
              100 + (seed * 7919) % 24000, seed);
        }
      }
      put("d" + std::to_string(d) + "/README.txt", 40, 1000 + d);
    }
    for (int f = 0; f < 8; ++f) {
      put("größe/Übersicht-" + std::to_string(f) + ".bin", 3000 + f * 900, 2000 + f);
      put("日本語/メモ-" + std::to_string(f) + ".txt", 20 + f, 3000 + f);
    }
    put("large-1.bin", 3'000'000, 4001);
    put("d1/large-2.bin", 2'000'000 + 12345, 4002);
    put("empty.txt", 0, 0);
  }

  // Lists the source for E:\ and registers the copy job with the engine; what went wrong, or nothing.
  std::string Register() {
    const std::shared_ptr<JobManagerProxy> jobs = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
    QObject::connect(jobs.get(), &JobManagerProxy::on_notifyJobResult, jobs.get(),
                     [this](uint32_t, uint32_t) { ended_ = true; }, Qt::DirectConnection);
    QObject::connect(jobs.get(), &JobManagerProxy::on_cartridgeConfirm, jobs.get(),
                     [](CartridgeConfirm* request) {
                       request->cancelled = true;
                       request->wait.unlock();
                     },
                     Qt::DirectConnection);
    std::optional<TransferInfo> listed;
    QObject::connect(jobs.get(), &JobManagerProxy::on_getTransferInfoEnd, jobs.get(),
                     [&](TransferInfo info, TransferStatus status) {
                       EXPECT_EQ(status.status_, TransferStatus::T_OK);
                       listed = info;
                     });
    TransferInfo unused;
    jobs->getTransferInfo(std::make_shared<std::vector<std::u16string>>(
                              1, QString::fromStdString(Windows(source_)).toStdU16String()),
                          u"E:\\", unused);
    if (!WaitFor([&] { return listed.has_value(); })) return "the listing did not end";
    TransferStatus status;
    if (!jobs->addJobGroup(*listed, status, u"")) return "not registered: status " + std::to_string(status.status_);
    if (!WaitFor([&] { return jobs->jobManager()->getJobGroupList().size() == 1; })) return "the group is not listed";
    group_ = jobs->jobManager()->getJobGroupList().front();
    return {};
  }
  std::vector<JobPtr> Jobs() const {
    std::shared_ptr<JobList> list;
    group_->getJobList(list);
    return list ? std::vector<JobPtr>(list->begin(), list->end()) : std::vector<JobPtr>();
  }
  // The mount path of a job's destination, and its source file.
  fs::path OnMount(const JobPtr& job) const {
    QString path = QString::fromStdU16String(group_->getDestinationPathOfJob(job.get()));
    path = path.mid(2).replace(u'\\', u'/');  // E:\a\b -> /a/b
    return mount_ / path.mid(1).toStdString() / QString::fromStdU16String(job->getDestinationFileName()).toStdString();
  }
  // The local file a job copies.
  fs::path Source(const JobPtr& job) const {
    const std::u16string windows =
        LibDriveImpl::joinPath(group_->getSourcePathOfJob(job.get()), job->getSourceFileName());
    return QString::fromStdU16String(windows.substr(2)).replace(u'\\', u'/').toStdString();
  }
  // The file jobs with the given status.
  std::vector<JobPtr> FileJobs(int32_t status) const {
    std::vector<JobPtr> found;
    for (const JobPtr& job : Jobs()) {
      if (!job->isFolderJob() && job->getStatus() == status) found.push_back(job);
    }
    return found;
  }

  // One pass of ordinary programs on the mount: a stat and a listing of the file being written and of
  // its folder, a long listing and the usage of the volume, the MD5 of every file but the one being
  // written, its extended attributes, and those and a copy off the cartridge of a finished file.
  // Every program answers. While the copy job runs it holds the volume in exclusive access: another
  // program's open of anything below the root is refused (EACCES), and a read of a file held for the
  // close of its pack gets EBUSY. Before the job makes its first folder, that is not there yet.
  void Pass(bool running) {
    std::string written = (mount_ / "src").string(), finished;
    fs::path finishedSource;
    for (const JobPtr& job : Jobs()) {
      const int32_t status = job->getStatus();
      if (job->isFolderJob()) continue;
      if (status == JobCode::Processing && written == (mount_ / "src").string()) written = OnMount(job).string();
      if (status == JobCode::Finished && finished.empty()) {
        finished = OnMount(job).string();
        finishedSource = Source(job);
      }
    }
    const std::string folder = fs::path(written).parent_path().string();
    const auto quoted = [](const std::string& path) { return "'" + path + "'"; };
    std::string script =
        std::string(writer_testing::kAnswerLines) +
        "run stat stat " + quoted(written) + "\n"
        "run ls ls -la " + quoted(written) + "\n"
        "run stat-folder stat " + quoted(folder) + "\n"
        "run ls-folder ls -la " + quoted(folder) + "\n"
        "run ls-R ls -lR " + quoted(mount_.string()) + "\n"
        "run du du -s " + quoted(mount_.string()) + "\n"
        "run md5sum find " + quoted(mount_.string()) + " -type f ! -path " + quoted(written) + " -exec md5sum {} +\n"
        "run getfattr getfattr -d " + quoted(written) + "\n";
    if (!finished.empty()) {
      script += "run getfattr-finished getfattr -d " + quoted(finished) + "\n"
                "run cp cp " + quoted(finished) + " " + quoted((machine_.root() / "copied").string()) + "\n";
    }
    const ProgramRun run = RunProgram("/bin/sh", {"-c", script});
    std::map<std::string, int> answered;
    for (const auto& [what, answer] : writer_testing::ReadAnswers(run.out)) {
      answered[what] = answer.status;
      if (answer.status == 0) continue;
      bool clear = running;
      std::istringstream errors(answer.error);
      for (std::string error; clear && std::getline(errors, error, '|');) {
        clear = error.empty() || error == " " || error.find("Permission denied") != std::string::npos ||
                error.find("Device or resource busy") != std::string::npos ||
                error.find("No such file") != std::string::npos;
      }
      EXPECT_TRUE(clear) << what << " exited " << answer.status << ":" << answer.error;
    }
    EXPECT_EQ(answered.size(), finished.empty() ? 8u : 10u) << run.out << run.err;
    if (const auto cp = answered.find("cp"); cp != answered.end() && cp->second == 0) {
      EXPECT_EQ(Md5(machine_.root() / "copied"), Md5(finishedSource)) << finished;
    }
    for (const auto& [what, status] : answered) ++answers_[what][status == 0];
  }
  // The copy job's end, with the loop turning meanwhile; false after `ms`. After a loss of the volume
  // the engine waits for its remount (3 minutes at most) before it ends the job.
  bool WaitForEnd(int ms = 120000) { return WaitFor([this] { return ended_.load(); }, ms); }
  // Every file job listed Finished (in `jobs`) is on the cartridge with its source's bytes.
  void ExpectOnCartridge(const std::vector<JobPtr>& jobs) {
    for (const JobPtr& job : jobs) EXPECT_EQ(Md5(OnMount(job)), Md5(Source(job))) << OnMount(job);
  }
  void ExpectSameHost() {
    EXPECT_EQ(kill(host_, 0), 0) << "the kernel host is gone";
    EXPECT_EQ(HostPid(), host_);
  }

  jov::testing::TempMachine machine_;
  fs::path savedC_, mount_, source_;
  pid_t host_ = 0;
  std::map<std::string, std::array<int, 2>> answers_;  // program -> passes it was refused, answered
  bool engineUp_ = false;
  std::atomic<bool> ended_{false};
  JobGroupPtr group_;
  Watchdog watchdog_{"the copy job beside the mount hangs"};
};

// The copy job runs to its end while the pass of programs runs on the mount again and again; every job
// ends Finished and every file reads back equal after an eject and a load, under the same kernel host.
TEST_P(MountBesideDivar, ProgramsOnTheMountGetAnswersWhileTheDivarCopies) {
  ASSERT_EQ(Register(), "");
  int passes = 0;
  for (bool last = false; !last; ++passes) {
    last = ended_;
    // The group's end is told a moment before the engine lets go of the drive's exclusive access.
    if (last) WaitFor([this] { return RunProgram("/bin/ls", {(mount_ / "src").string()}).status == 0; }, 10000);
    Pass(!last);
    ExpectSameHost();
    if (HasFailure()) break;
  }
  EXPECT_GT(passes, 2);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
  const std::vector<JobPtr> jobs = Jobs();
  const std::vector<JobPtr> finished = FileJobs(JobCode::Finished);
  EXPECT_EQ(finished.size(), 4u * 2 * 28 + 4 + 16 + 3);
  for (const JobPtr& job : jobs) EXPECT_EQ(job->getStatus(), JobCode::Finished) << OnMount(job);

  ASSERT_EQ(Bin("jovcart", {"eject", "unit0"}).status, 0);
  ASSERT_TRUE(WaitForStatus("cartridge - ")) << Status();
  ASSERT_EQ(Bin("jovcart", {"load", "c", "unit0"}).status, 0);
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  ExpectOnCartridge(finished);
  ExpectSameHost();
}

// The kernel host killed once the engine has reported the first packs Finished, and started again:
// each file reported Finished before the kill (its size checked and its MD5 read back through the
// host) stays Finished, every file Finished in the end is on the cartridge with its bytes, the volume
// holds nothing under a name the source does not have, and a job the kill cut off ends Failed, the
// destination lost (or, for a file of the pack being verified, unwritten), the group then Partially
// finished.
TEST_P(MountBesideDivar, WhatTheDivarReportedFinishedOutlivesAKillOfTheHost) {
  ASSERT_EQ(Register(), "");
  std::vector<JobPtr> before;
  // The pass of programs until the first pack is reported Finished, then the kill as soon as the
  // second one is and a quarter of the third one is under way.
  while (FileJobs(JobCode::Finished).empty()) {
    Pass(true);
    ExpectSameHost();
    ASSERT_FALSE(HasFailure());
  }
  while (FileJobs(JobCode::Finished).size() < size_t(2 * kPackFiles) ||
         FileJobs(JobCode::Processing).size() < size_t(kPackFiles / 4)) {
    ASSERT_FALSE(ended_) << "the copy ended before the kill";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    // No job changes its status between the reading of the Finished ones and the host's end.
    std::lock_guard lock(Job::globalLock());
    before = FileJobs(JobCode::Finished);
    ASSERT_EQ(kill(host_, SIGKILL), 0);
    while (kill(host_, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const ProgramRun started = Bin("jovhost", {"start"});
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  ASSERT_TRUE(WaitForEnd()) << "the copy did not end";
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  ASSERT_TRUE(WaitForStatus("writer handler session open")) << Status();

  EXPECT_GE(before.size(), size_t(2 * kPackFiles));
  // After a loss the engine waits for the volume to come back and keeps a job Finished only when its
  // item is there; it may go on with the rest once it is. Each job reported Finished before the kill
  // stays Finished, and every job Finished in the end is on the cartridge with its bytes.
  for (const JobPtr& job : before) EXPECT_EQ(job->getStatus(), JobCode::Finished) << OnMount(job);
  const std::vector<JobPtr> after = FileJobs(JobCode::Finished);
  ExpectOnCartridge(after);
  // The volume holds the copy's folder alone, and every name in it is a name of the source.
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(mount_)) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, std::set<std::string>{"src"});
  std::error_code error;
  size_t names = 0;
  for (const auto& entry : fs::recursive_directory_iterator(mount_ / "src", error)) {
    ++names;
    EXPECT_TRUE(fs::exists(source_ / fs::relative(entry.path(), mount_ / "src"))) << entry.path();
  }
  EXPECT_FALSE(error) << error.message();
  EXPECT_GE(names, before.size());

  // What the kill left of the files of the failed jobs: on the cartridge (whole, or cut short), or not.
  std::map<std::string, int> left;
  for (const JobPtr& job : FileJobs(JobCode::Failed)) {
    std::error_code missing;
    const auto size = fs::file_size(OnMount(job), missing);
    ++left[missing ? "absent" : size == job->getFileSize() ? "whole" : "cut"];
  }
  for (const auto& [what, count] : left) std::printf("failed jobs' files %s: %d\n", what.c_str(), count);

  EXPECT_EQ(group_->getStatus(),
            FileJobs(JobCode::Failed).empty() ? GroupCode::Finished : GroupCode::PartiallyFinished);
  std::map<std::pair<int32_t, int32_t>, int> outcomes;  // (status, added information) -> jobs
  for (const JobPtr& job : Jobs()) ++outcomes[{job->getStatus(), job->getAddedInformation()}];
  std::string seen;
  for (const auto& [outcome, count] : outcomes) {
    seen += " " + std::to_string(outcome.first) + "/" + std::to_string(outcome.second) + ":" + std::to_string(count);
  }
  for (const auto& [outcome, count] : outcomes) {
    const auto [status, added] = outcome;
    if (status == JobCode::Finished) continue;
    EXPECT_EQ(status, JobCode::Failed) << seen;
    EXPECT_TRUE(added == AddedCode::DestinationLost || added == AddedCode::WriteError) << seen;
  }
  std::printf("outcomes (status/added information:jobs):%s\n", seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cartridges, MountBesideDivar,
                         ::testing::Values(Kind{"WriteOnce", "KWC300R"}, Kind{"Rewritable", "KWC300RE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace divar_testing
