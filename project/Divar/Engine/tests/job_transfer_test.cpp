// One file job copied by the reading and the writing thread between local folders: contents checked
// with md5sum, same-name handling, the suspend at a write-cluster multiple and its resume, and the
// outcome of each injected fault. Local folders are drive L: of a temporary folder.
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "job_exec_fixture.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace jobexec_testing;
namespace fs = std::filesystem;

class JobTransferTest : public ::testing::Test {
 public:
  void SetUp() override {
    jov::SetDriveRoot(u'L', dir_.path());
    fs::create_directories(src());
    fs::create_directories(dst());
  }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }

  fs::path src() const { return dir_.path() / "src"; }
  fs::path dst() const { return dir_.path() / "dst"; }

  // A group of one file job from L:\src to L:\dst, and its execution.
  JobPtr makeJob(const std::u16string& name, uint64_t size, JobExec::Settings settings = {}) {
    group_ = std::make_shared<JobGroup>(u"L:", u"L:", u"\\src", u"\\dst");
    group_->setJobGroupID(7);
    group_->setNextJobId(1);
    auto job = std::make_shared<Job>(u"", u"", name, false);
    job->setFileSize(size);
    job->setStatus(JobCode::Registered);
    group_->addJob(job);
    if (settings.FileBufferSize == (4u << 20)) settings.FileBufferSize = 4096;
    exec_ = std::make_shared<JobExec>(manager_, group_, sourceDrive_, destinationDrive_, settings);
    exec_->setDriveInterfaces(drive_, drive_);
    job->setStatus(JobCode::Processing);
    return job;
  }

  JobExec::Transfer run(const JobPtr& job, bool resumed = false) {
    exec_->ctrl().reset();
    return exec_->transferFile(job, resumed);
  }

  jov::testing::TempDir dir_;
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
  std::shared_ptr<HookedDrive> drive_ = std::make_shared<HookedDrive>();
  std::shared_ptr<StandInDrive> sourceDrive_, destinationDrive_;
  JobGroupPtr group_;
  std::shared_ptr<JobExec> exec_;
};

TEST_F(JobTransferTest, CopiesAgreeWithTheSourceThroughSmallHalvesAndRandomDelays) {
  drive_->randomDelays = true;
  const size_t sizes[] = {0, 1, 4095, 4096, 3 * 4096, 4097, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const auto data = pattern(size, static_cast<uint32_t>(size));
    writeFile(src() / "a.bin", data);
    fs::remove(dst() / "a.bin");
    JobExec::Settings settings;
    settings.EnableMD5ForRetrieving = true;
    auto job = makeJob(u"a.bin", size, settings);
    ASSERT_EQ(run(job), JobExec::Transfer::Complete);
    EXPECT_EQ(job->getStatus(), JobCode::Finished);
    EXPECT_EQ(job->getAddedInformation(), AddedCode::None);
    EXPECT_EQ(md5sum(dst() / "a.bin"), md5sum(src() / "a.bin"));
    EXPECT_EQ(job->getMd5().toStdString(), md5sum(src() / "a.bin")) << "the digest of what was written";
    EXPECT_EQ(job->getWriteSize(), size);
    EXPECT_EQ(job->getReadSize(), size);
    // File times keep 100 ns steps.
    const auto apart = fs::last_write_time(dst() / "a.bin") - fs::last_write_time(src() / "a.bin");
    EXPECT_LT(std::chrono::abs(apart), std::chrono::nanoseconds(100));
    EXPECT_EQ(job->progress().getPercent(), 100);
    ASSERT_FALSE(manager_->created.empty());
    EXPECT_EQ(manager_->created.back(), u"L:\\dst\\a.bin");
  }
}

TEST_F(JobTransferTest, SameNameSettingsKeepOverwriteOrRename) {
  struct Case {
    int32_t setting;
    std::u16string name;
    JobExec::Transfer result;
    int32_t code;
    std::string writtenAs;  // empty: nothing written
  };
  const Case cases[] = {
      {0, u"a.txt", JobExec::Transfer::Failed, AddedCode::FileExists, ""},
      {1, u"a.txt", JobExec::Transfer::Complete, AddedCode::Overwritten, "a.txt"},
      {2, u"a.txt", JobExec::Transfer::Complete, AddedCode::Renamed, "a 3.txt"},
      {2, u"b", JobExec::Transfer::Complete, AddedCode::Renamed, "b 2"},
      {2, u"c.d.txt", JobExec::Transfer::Complete, AddedCode::Renamed, "c.d 2.txt"},
  };
  for (const Case& c : cases) {
    const std::string name = QString::fromStdU16String(c.name).toStdString();
    SCOPED_TRACE(name + " setting " + std::to_string(c.setting));
    fs::remove_all(dst());
    const auto old = pattern(5000, 1), fresh = pattern(9000, 2);
    writeFile(dst() / name, old);
    if (name == "a.txt") writeFile(dst() / "a 2.txt", old);
    writeFile(src() / name, fresh);
    JobExec::Settings settings;
    settings.WhenFileSameName = c.setting;
    auto job = makeJob(c.name, fresh.size(), settings);
    EXPECT_EQ(run(job), c.result);
    EXPECT_EQ(job->getAddedInformation(), c.code);
    if (!c.writtenAs.empty()) {
      EXPECT_EQ(readFile(dst() / c.writtenAs), std::string(fresh.begin(), fresh.end()));
      EXPECT_EQ(QString::fromStdU16String(job->getDestinationFileName()).toStdString(), c.writtenAs);
    }
    if (c.writtenAs != name) EXPECT_EQ(readFile(dst() / name), std::string(old.begin(), old.end())) << "kept";
  }
}

TEST_F(JobTransferTest, OverwriteOfAnUnreadableSourceLeavesTheExistingFile) {
  const auto old = pattern(7000, 3);
  writeFile(dst() / "a.txt", old);
  writeFile(src() / "a.txt", pattern(100, 4));
  drive_->onOpen = [](const std::u16string& path, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
    if (type == LibDriveIf::OpenRead && path.find(u"src") != std::u16string::npos) return LibDriveIf::OpenAccessDenied;
    return std::nullopt;
  };
  JobExec::Settings settings;
  settings.WhenFileSameName = 1;
  auto job = makeJob(u"a.txt", 100, settings);
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::SourceAccessDenied);
  EXPECT_EQ(readFile(dst() / "a.txt"), std::string(old.begin(), old.end())) << "byte for byte";
}

TEST_F(JobTransferTest, RenameGivesUpAfterTheLastNumber) {
  writeFile(src() / "n.txt", pattern(10, 5));
  writeFile(dst() / "n.txt", {});
  for (uint32_t n = 2; n <= JobExec::kMaxRenameNumber; ++n) {
    std::ofstream(dst() / ("n " + std::to_string(n) + ".txt"));
  }
  JobExec::Settings settings;
  settings.WhenFileSameName = 2;
  auto job = makeJob(u"n.txt", 10, settings);
  const size_t logged = divar_testing::LogCount("no free name up to 9999");
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::FileExists);
  EXPECT_EQ(divar_testing::LogCount("no free name up to 9999"), logged + 1);
  EXPECT_FALSE(fs::exists(dst() / "n 10000.txt"));
}

TEST_F(JobTransferTest, SuspendStopsAtTheNextClusterMultipleAndResumeCompletes) {
  const auto data = pattern(40000, 6);
  writeFile(src() / "s.bin", data);
  auto job = makeJob(u"s.bin", data.size());
  exec_->setWriteClusterDataSize(3000);
  // The suspend arrives while the first half is being written.
  drive_->onWrite = [this](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
    if (call == 1) exec_->stop();
    return std::nullopt;
  };
  EXPECT_EQ(run(job), JobExec::Transfer::Suspended);
  EXPECT_EQ(job->getStatus(), JobCode::Suspended);
  EXPECT_EQ(fs::file_size(dst() / "s.bin"), 6000u) << "4096 written, then up to the next multiple of 3000";
  EXPECT_EQ(job->progress().getProcessedBytes(), 6000u);

  drive_->onWrite = nullptr;
  exec_->ctrl().clearStop();
  job->setStatus(JobCode::Processing);
  EXPECT_EQ(run(job, true), JobExec::Transfer::Complete);
  EXPECT_EQ(md5sum(dst() / "s.bin"), md5sum(src() / "s.bin"));
  EXPECT_EQ(manager_->created.size(), 1u) << "a resumed file is not created again";

  // A partial file that changed while suspended is not resumed.
  fs::remove(dst() / "s.bin");
  job = makeJob(u"s.bin", data.size());
  exec_->setWriteClusterDataSize(3000);
  drive_->writes = 0;
  drive_->onWrite = [this](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
    if (call == 3) exec_->stop();
    return std::nullopt;
  };
  EXPECT_EQ(run(job), JobExec::Transfer::Suspended);
  EXPECT_EQ(fs::file_size(dst() / "s.bin"), 15000u) << "12288 written, then up to 15000";
  std::ofstream(dst() / "s.bin", std::ios::app) << "x";
  drive_->onWrite = nullptr;
  exec_->ctrl().clearStop();
  const size_t logged = divar_testing::LogCount("fileSize(15001) not equal 15000");
  EXPECT_EQ(run(job, true), JobExec::Transfer::Failed);
  EXPECT_EQ(divar_testing::LogCount("fileSize(15001) not equal 15000"), logged + 1);
  EXPECT_EQ(fs::file_size(dst() / "s.bin"), 15001u) << "a file that was not opened is not deleted";
}

TEST_F(JobTransferTest, StopWithoutClusterSizeStopsAtOnce) {
  const auto data = pattern(50000, 7);
  writeFile(src() / "s.bin", data);
  auto job = makeJob(u"s.bin", data.size());
  drive_->onWrite = [this](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
    if (call == 2) exec_->stop();
    return std::nullopt;
  };
  EXPECT_EQ(run(job), JobExec::Transfer::Suspended);
  EXPECT_EQ(fs::file_size(dst() / "s.bin"), 8192u);
}

TEST_F(JobTransferTest, ReadRetriesFromTheLastGoodPosition) {
  const auto data = pattern(20000, 8);
  writeFile(src() / "r.bin", data);
  auto job = makeJob(u"r.bin", data.size());
  drive_->onRead = [](uint32_t call) -> std::optional<bool> {
    if (call == 2 || call == 3) return false;
    return std::nullopt;
  };
  const size_t first = divar_testing::LogCount("r.bin read retry[1]"), second = divar_testing::LogCount("r.bin read retry[2]");
  EXPECT_EQ(run(job), JobExec::Transfer::Complete);
  EXPECT_EQ(md5sum(dst() / "r.bin"), md5sum(src() / "r.bin"));
  EXPECT_EQ(divar_testing::LogCount("r.bin read retry[1]"), first + 1);
  EXPECT_EQ(divar_testing::LogCount("r.bin read retry[2]"), second + 1);
}

TEST_F(JobTransferTest, OutcomesOfInjectedFaults) {
  struct Case {
    const char* name;
    std::function<void(JobTransferTest&)> arrange;
    int32_t code;
    bool sourceLost, destinationLost;
  };
  const Case cases[] = {
      {"read error", [](JobTransferTest& t) { t.drive_->onRead = [](uint32_t) { return std::optional<bool>(false); }; },
       AddedCode::InternalError, false, false},
      {"write error",
       [](JobTransferTest& t) {
         t.drive_->onWrite = [](uint32_t c) -> std::optional<LibDriveIf::WriteStatus> {
           if (c == 2) return LibDriveIf::WriteError;
           return std::nullopt;
         };
       },
       AddedCode::InternalError, false, false},
      {"disk full",
       [](JobTransferTest& t) {
         t.drive_->onWrite = [](uint32_t c) -> std::optional<LibDriveIf::WriteStatus> {
           if (c == 2) return LibDriveIf::WriteDiskFull;
           return std::nullopt;
         };
       },
       AddedCode::NoFreeSpace, false, false},
      {"source missing", [](JobTransferTest&) {}, AddedCode::SourceNotFound, false, false},
      {"source folder removed mid-file",
       [](JobTransferTest& t) {
         t.drive_->onRead = [&t](uint32_t c) -> std::optional<bool> {
           if (c < 2) return std::nullopt;
           fs::remove_all(t.src());
           return false;
         };
       },
       AddedCode::SourceLost, true, false},
      {"destination folder removed",
       [](JobTransferTest& t) { fs::remove_all(t.dst()); }, AddedCode::DestinationLost, false, true},
      {"invalid destination name",
       [](JobTransferTest& t) {
         t.drive_->onOpen = [](const std::u16string&, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
           if (type == LibDriveIf::CreateNew) return LibDriveIf::OpenInvalidName;
           return std::nullopt;
         };
       },
       AddedCode::InternalError, false, false},
      {"destination write-protected",
       [](JobTransferTest& t) {
         t.drive_->onOpen = [](const std::u16string&, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
           if (type == LibDriveIf::CreateNew) return LibDriveIf::OpenWriteProtected;
           return std::nullopt;
         };
       },
       AddedCode::LocalWriteProtected, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_ = std::make_shared<HookedDrive>();
    fs::remove_all(src());
    fs::remove_all(dst());
    fs::create_directories(dst());
    if (std::string(c.name) != "source missing") writeFile(src() / "f.bin", pattern(30000, 9));
    // Two more jobs wait behind the failing one.
    auto job = makeJob(u"f.bin", 30000);
    c.arrange(*this);
    exec_->setDriveInterfaces(drive_, drive_);
    EXPECT_EQ(run(job), JobExec::Transfer::Failed);
    EXPECT_EQ(job->getStatus(), JobCode::Failed);
    EXPECT_EQ(job->getAddedInformation(), c.code);
    EXPECT_EQ(group_->getAddedInformation(), c.code);
    EXPECT_EQ(exec_->isSourceLost(), c.sourceLost);
    EXPECT_EQ(exec_->isDestinationLost(), c.destinationLost);
    EXPECT_FALSE(fs::exists(dst() / "f.bin")) << "no partial file";
  }
}

TEST_F(JobTransferTest, RemainingJobsFailWithTheLostCode) {
  fs::remove_all(dst());
  writeFile(src() / "f.bin", pattern(10, 9));
  group_ = std::make_shared<JobGroup>(u"L:", u"L:", u"\\src", u"\\dst");
  group_->setNextJobId(4);
  std::vector<JobPtr> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(std::make_shared<Job>(u"", u"", u"f.bin", false));
    jobs.back()->setFileSize(10);
    jobs.back()->setStatus(i == 1 ? JobCode::Finished : JobCode::Registered);
    group_->addJob(jobs.back());
  }
  exec_ = std::make_shared<JobExec>(manager_, group_, nullptr, nullptr, JobExec::Settings{4096});
  exec_->setDriveInterfaces(drive_, drive_);
  jobs[3]->setStatus(JobCode::Processing);
  EXPECT_EQ(run(jobs[3]), JobExec::Transfer::Failed);
  ASSERT_TRUE(exec_->isDestinationLost());
  exec_->jobsFailedByLost(2);
  EXPECT_EQ(jobs[2]->getAddedInformation(), AddedCode::DestinationLost);
  EXPECT_EQ(jobs[0]->getAddedInformation(), AddedCode::DestinationLost);
  EXPECT_EQ(jobs[1]->getStatus(), JobCode::Finished) << "completed jobs stay";
  ASSERT_EQ(manager_->lists.size(), 1u);
  EXPECT_EQ(manager_->lists[0], 2u);
  exec_->updateJobGroupCompletedStatus();
  EXPECT_EQ(group_->getStatus(), GroupCode::PartiallyFinished);
}

// A cartridge destination (a drive object stands in; the files are local): the file-count test, a
// medium gone, and the spanning checks before a file is opened.
TEST_F(JobTransferTest, CartridgeSideChecksOfTheDriveObject) {
  destinationDrive_ = std::make_shared<StandInDrive>();
  writeFile(src() / "f.bin", pattern(30000, 10));
  auto failCreate = [](const std::u16string&, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
    if (type == LibDriveIf::CreateNew) return LibDriveIf::OpenOtherError;
    return std::nullopt;
  };

  // The cartridge holds its maximum number of files.
  destinationDrive_->files = 5;
  destinationDrive_->maxFiles = 5;
  drive_->onOpen = failCreate;
  auto job = makeJob(u"f.bin", 30000);
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::FileLimit);
  EXPECT_FALSE(exec_->isDestinationLost());

  // The medium is gone.
  destinationDrive_->mounted = false;
  job = makeJob(u"f.bin", 30000);
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::DestinationLost);
  EXPECT_TRUE(exec_->isDestinationLost());

  // With cartridge spanning, a file larger than the free space less the margin is never opened: it
  // gets 8 and the transfer stops for another cartridge.
  destinationDrive_->mounted = true;
  destinationDrive_->free = 30000;
  drive_->onOpen = nullptr;
  job = makeJob(u"f.bin", 30000);
  group_->setCheckedCartridgeSpanning(true);
  exec_->setMarginForWriteBy1000(10);
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::NoFreeSpace);
  EXPECT_TRUE(exec_->ctrl().isStoped());
  EXPECT_FALSE(fs::exists(dst() / "f.bin"));
}

TEST(JobCompletionTest, GroupStatusFromTheJobCounts) {
  struct Case {
    std::vector<int32_t> statuses;
    int32_t expect;  // GroupCode; NoStatus: unchanged
  };
  const Case cases[] = {
      {{3, 3, 5}, GroupCode::PartiallyFinished},
      {{5, 5}, GroupCode::Canceled},
      {{4, 4}, GroupCode::Failed},
      {{3, 3}, GroupCode::Finished},
      {{3, 2, 4}, GroupCode::Suspended},
      {{3, 0}, GroupCode::NoStatus},
      {{3, 1}, GroupCode::NoStatus},
      {{3, 6}, GroupCode::PartiallyFinished},  // a job without a status: logged, still completed
      {{4, 6}, GroupCode::Failed},
  };
  for (const Case& c : cases) {
    auto group = std::make_shared<JobGroup>(u"L:", u"L:", u"", u"");
    group->setNextJobId(static_cast<int32_t>(c.statuses.size()));
    for (int32_t status : c.statuses) {
      auto job = std::make_shared<Job>(u"", u"", u"x", false);
      if (status != JobCode::NoStatus) job->setStatus(status);
      group->addJob(job);
    }
    auto manager = std::make_shared<RecordingManager>();
    JobExec exec(manager, group, nullptr, nullptr, JobExec::Settings{});
    exec.updateJobGroupCompletedStatus();
    EXPECT_EQ(group->getStatus(), c.expect) << testing::PrintToString(c.statuses);
    EXPECT_EQ(manager->groupStatus, c.expect == GroupCode::NoStatus ? 0 : 1);
  }
}

}  // namespace
