// Whole runs of a job group on their own thread, from local folders to a cartridge stand-in whose
// volume is a local folder (drive L:): packs and their verification with the MD5 log, faults in a
// pack, suspend and resume, cartridge spanning, failed starts, cancel, and folder and link jobs.
#include <QFile>

#include <cstring>

#include "base/dos_path.h"
#include "divar_test_log.h"
#include "job_exec_fixture.h"
#include "testsupport/temp_machine.h"
#include "win32/runtime.h"

namespace {

using namespace jobexec_testing;
using divar_testing::LogCount;
namespace fs = std::filesystem;

// A job to make, in execution order: a folder, a file of `size` bytes or a link to `target`.
struct Entry {
  std::u16string folder;  // below the group's folders, "" or "\\sub"
  std::u16string name;
  int64_t size = 0;  // -1 a folder, -2 a link
  std::u16string target = {};
};

class JobRunTest : public ::testing::Test {
 public:
  void SetUp() override {
    jov::SetDriveRoot(u'L', dir_.path());
    fs::create_directories(src());
    fs::create_directories(dst());
    fs::create_directories(md5Folder());
  }
  void TearDown() override {
    if (exec_) exec_->join();
    jov::SetDriveRoot(u'L', {});
  }

  fs::path src() const { return dir_.path() / "src"; }
  void clearDestination() const {
    fs::remove_all(dst());
    fs::create_directories(dst());
  }
  fs::path dst() const { return dir_.path() / "dst"; }
  fs::path md5Folder() const { return dir_.path() / "md5"; }

  // A group from L:\src to L:\dst with the entries in execution order; the source files are written.
  // `toCartridge` false makes the source the cartridge and the destination local.
  void makeGroup(const std::vector<Entry>& entries, JobExec::Settings settings = {}, bool toCartridge = true) {
    group_ = std::make_shared<JobGroup>(u"L:", u"L:", u"\\src", u"\\dst");
    group_->setJobGroupID(42);
    group_->setStatus(GroupCode::Waiting);
    group_->setNextJobId(static_cast<int32_t>(entries.size()));
    JobGroup::CartridgeInfo info;
    info.mediaSerialNumber = u"SN-1";
    if (toCartridge) {
      group_->setDestinationCartridgeInfo(info);
    } else {
      group_->setSourceCartridgeInfo(info);
    }
    jobs_.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      auto job = std::make_shared<Job>(it->folder, it->folder, it->name, it->size == -1);
      const fs::path source = src() / fs::path(QString::fromStdU16String(it->folder + u"\\" + it->name).replace('\\', '/').mid(1).toStdString());
      if (it->size >= 0) {
        writeFile(source, pattern(static_cast<size_t>(it->size), static_cast<uint32_t>(jobs_.size() + 1)));
        job->setFileSize(static_cast<uint64_t>(it->size));
      } else if (it->size == -1) {
        fs::create_directories(source);
      } else {
        fs::create_directories(source.parent_path());
        writeFile(source, pattern(10, 1));
        job->setSymLinkTarget(it->target, false);
      }
      job->setStatus(JobCode::Registered);
      group_->addJob(job);
      jobs_.insert(jobs_.begin(), job);
    }
    if (settings.FileBufferSize == (4u << 20)) settings.FileBufferSize = 4096;
    cartridge_ = std::make_shared<StandInDrive>();
    exec_ = std::make_shared<JobExec>(manager_, group_, toCartridge ? nullptr : cartridge_, toCartridge ? cartridge_ : nullptr,
                                      settings);
    exec_->setDriveInterfaces(drive_, drive_);
    exec_->setMd5LogFolder(QString::fromStdString(md5Folder().string()));
  }

  void runGroup() {
    exec_->execute();
    exec_->join();
  }

  // The source and destination of the job in execution order `i`.
  fs::path sourceOf(size_t i) const { return src() / relative(i); }
  fs::path destinationOf(size_t i) const { return dst() / relative(i); }
  fs::path relative(size_t i) const {
    const JobPtr& job = jobs_[i];
    return fs::path(QString::fromStdU16String(job->getDestinationPath() + u"\\" + job->getDestinationFileName())
                        .replace('\\', '/')
                        .mid(1)
                        .toStdString());
  }

  // The MD5 log's units, its byte-order marks included.
  QString md5Log() const {
    QFile file(exec_->md5LogPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QString text(bytes.size() / 2, QChar());
    std::memcpy(text.data(), bytes.constData(), static_cast<size_t>(text.size()) * 2);
    return text;
  }

  jov::testing::TempDir dir_;
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
  std::shared_ptr<HookedDrive> drive_ = std::make_shared<HookedDrive>();
  std::shared_ptr<StandInDrive> cartridge_;
  JobGroupPtr group_;
  JobList jobs_;  // in execution order
  std::shared_ptr<JobExec> exec_;
};

// Seven files of sizes around the buffer, nested and non-ASCII, three to a pack.
std::vector<Entry> sevenFiles() {
  return {{u"", u"empty", 0},           {u"", u"one", 1},
          {u"", u"sub", -1},            {u"\\sub", u"ö 4095", 4095},
          {u"\\sub", u"4096", 4096},    {u"\\sub", u"日本 4097", 4097},
          {u"", u"12288", 3 * 4096},    {u"", u"big", 70000}};
}

TEST_F(JobRunTest, PacksAreVerifiedAndLoggedWithMd5) {
  JobExec::Settings settings;
  settings.EnableMD5 = true;
  settings.PrintMD5Log = true;
  settings.MaxPackedGroupNum = 3;
  makeGroup(sevenFiles(), settings);
  const size_t packEnds = LogCount("PG end."), md5Set = LogCount("Read after write verify set MD5 to File.");
  drive_->onRead = [](uint32_t call) -> std::optional<bool> {
    if (call == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::nullopt;
  };
  runGroup();

  EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
  EXPECT_EQ(manager_->completed, 1);
  // The run's time is the group's before its completion is reported (the finished line reads it).
  EXPECT_GE(manager_->elapsedAtCompletion, 5u);
  EXPECT_EQ(manager_->elapsedAtCompletion, group_->getElapsed());
  std::vector<std::pair<bool, bool>> marks;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs_[i]->getStatus(), JobCode::Finished);
    EXPECT_EQ(jobs_[i]->getAddedInformation(), AddedCode::None);
    if (jobs_[i]->isFolderJob()) continue;
    EXPECT_EQ(md5sum(destinationOf(i)), md5sum(sourceOf(i)));
    EXPECT_EQ(jobs_[i]->getMd5().toStdString(), md5sum(sourceOf(i)));
    EXPECT_EQ(jobs_[i]->getPacking().verified, 3u);
    EXPECT_EQ(jobs_[i]->progress().getPercent(), 100);
    marks.emplace_back(jobs_[i]->getPacking().firstOfPack, jobs_[i]->getPacking().lastOfPack);
  }
  // Packs of 3, 3 and 1 in execution order; the folder is in none and breaks none.
  const std::vector<std::pair<bool, bool>> expected{{true, false}, {false, false}, {false, true}, {true, false},
                                                    {false, false}, {false, true}, {true, true}};
  EXPECT_EQ(marks, expected);
  EXPECT_EQ(LogCount("PG end.") - packEnds, 3u);
  EXPECT_EQ(LogCount("Read after write verify set MD5 to File.") - md5Set, 3u);

  const QStringList lines = md5Log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 9) << md5Log().toStdString();
  EXPECT_TRUE(lines[0].startsWith(QChar(0xFEFF) + QStringLiteral("#DATE=")));
  EXPECT_TRUE(lines[0].contains(QStringLiteral("JobGroupID=0042")));
  EXPECT_EQ(lines[1], QStringLiteral("Job ID, File Name, SRC_MD5, DST_MD5"));
  const QString big = QString::fromStdString(md5sum(sourceOf(7)));
  EXPECT_TRUE(lines.contains(QStringLiteral("%1, big, %2, %2").arg(jobs_[7]->getJobID(), 6).arg(big)));
  // Every run's thread gave its keep-awake request back.
  EXPECT_EQ(JobExec::SleepDisable::running(), 0);
  EXPECT_EQ(cartridge_->locks, 0);
  EXPECT_EQ(cartridge_->exclusive, 1) << "the job manager releases a completed group's exclusive access";
}

TEST_F(JobRunTest, AnMd5LogOfTheSameNameIsContinuedNeverReplaced) {
  JobExec::Settings settings;
  settings.EnableMD5 = true;
  settings.PrintMD5Log = true;
  for (int round = 0; round < 2; ++round) {
    makeGroup({{u"", QString::number(round).toStdU16String(), 100}}, settings);
    runGroup();
  }
  const QString log = md5Log();
  EXPECT_EQ(log.count(QStringLiteral("#DATE=")), 2);
  EXPECT_EQ(log.count(QChar(0xFEFF)), 1);
  EXPECT_TRUE(log.contains(QStringLiteral(", 0, ")) && log.contains(QStringLiteral(", 1, ")));
}

TEST_F(JobRunTest, SixHundredFilesAreReportedInVerificationBatchesOfAtMost256) {
  std::vector<Entry> entries;
  for (int i = 0; i < 600; ++i) entries.push_back({u"", QString::number(i).toStdU16String(), 10});
  makeGroup(entries);
  runGroup();
  EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
  size_t total = 0;
  for (size_t batch : manager_->verifyBatches) {
    EXPECT_LE(batch, 256u);
    total += batch;
  }
  // Without read-back each job is both a size match and a completed check.
  EXPECT_EQ(total, 1200u);
  EXPECT_GE(manager_->verifyBatches.size(), 5u);
}

TEST_F(JobRunTest, FaultsInAPack) {
  JobExec::Settings settings;
  settings.EnableMD5 = true;
  settings.PrintMD5Log = true;
  makeGroup({{u"", u"a", 5000}, {u"", u"b", 5000}, {u"", u"c", 5000}, {u"", u"d", 5000}}, settings);
  // b fails its second write; c's copy is changed on the volume before it is read back.
  drive_->onWrite = [](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
    if (call == 4) return LibDriveIf::WriteError;
    return std::nullopt;
  };
  const fs::path changed = dst() / "c";
  drive_->onOpen = [&](const std::u16string& path, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
    if (type == LibDriveIf::OpenReadUnbuffered && path == u"L:\\dst\\c" && fs::exists(changed)) {
      std::fstream(changed, std::ios::in | std::ios::out | std::ios::binary).write("X", 1);
    }
    return std::nullopt;
  };
  const size_t mismatches = LogCount("MD5 not equal");
  runGroup();
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Finished);
  EXPECT_EQ(jobs_[1]->getStatus(), JobCode::Failed);
  EXPECT_TRUE(jobs_[1]->hasError());
  EXPECT_EQ(jobs_[2]->getStatus(), JobCode::Failed);
  EXPECT_EQ(jobs_[2]->getAddedInformation(), AddedCode::WriteError);
  EXPECT_EQ(jobs_[3]->getStatus(), JobCode::Finished);
  EXPECT_FALSE(fs::exists(dst() / "b"));
  EXPECT_FALSE(fs::exists(dst() / "c"));
  EXPECT_EQ(md5sum(dst() / "d"), md5sum(src() / "d"));
  EXPECT_EQ(group_->getStatus(), GroupCode::PartiallyFinished);
  // The mismatch is logged with both digests before the job fails.
  const QString source = QString::fromStdString(md5sum(src() / "c"));
  const QStringList lines = md5Log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).filter(QStringLiteral(", c, "));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(QStringLiteral(", c, ") + source + QStringLiteral(", ")));
  EXPECT_FALSE(lines[0].endsWith(source));
  EXPECT_EQ(LogCount("MD5 not equal") - mismatches, 1u);
}

// Speed priority reads a pack back (write mode 2) only on an RE cartridge whose room left holds the
// pack, a tenth more and 1 GiB; the disc's total size does not count.
TEST_F(JobRunTest, SpeedPriorityReadsBackWhenTheRoomLeftHoldsThePack) {
  constexpr uint64_t kGiB = 1ull << 30, kPack = 3 * 5000;
  const uint64_t enough = kPack + kPack / 10 + kGiB + 1;
  struct Case {
    uint32_t mediaType;
    uint64_t total, remaining;
    uint32_t mode;
  };
  for (const Case& c : {Case{4, 1ull << 40, 1ull << 20, 1}, Case{5, enough, enough - 1, 1}, Case{4, 1ull << 20, enough, 2},
                        Case{5, 1ull << 40, enough, 2}, Case{1, 1ull << 40, 1ull << 40, 1}}) {
    SCOPED_TRACE(testing::Message() << "media " << c.mediaType << " total " << c.total << " remaining " << c.remaining);
    clearDestination();
    JobExec::Settings settings;
    settings.UseSpeedPriorityMode = true;
    makeGroup({{u"", u"a", 5000}, {u"", u"b", 5000}, {u"", u"c", 5000}}, settings);
    for (const JobPtr& job : jobs_) job->setSmartVerifySizes(1, 1);
    cartridge_->mediaType = c.mediaType;
    cartridge_->discUsage.TotalSize = c.total;
    cartridge_->discUsage.RemainingSize = c.remaining;
    int readBacks = 0;
    drive_->onOpen = [&](const std::u16string&, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
      if (type == LibDriveIf::OpenReadUnbuffered) ++readBacks;
      return std::nullopt;
    };
    runGroup();
    EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
    EXPECT_EQ(group_->packState().writeMode, c.mode);
    EXPECT_EQ(readBacks, c.mode == 2 ? 3 : 0);
    for (const JobPtr& job : jobs_) EXPECT_EQ(job->getMd5().isEmpty(), c.mode != 2);
  }
}

// A read-back that cannot open its file: a removed cartridge fails the pack's jobs as lost, a cartridge
// still there as a write error.
TEST_F(JobRunTest, AReadBackTellsARemovedCartridgeFromAWriteError) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "still there");
    clearDestination();
    JobExec::Settings settings;
    settings.EnableMD5 = true;
    makeGroup({{u"", u"a", 5000}, {u"", u"b", 5000}, {u"", u"c", 5000}}, settings);
    drive_->onOpen = [&](const std::u16string&, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
      if (type != LibDriveIf::OpenReadUnbuffered) return std::nullopt;
      if (removed) cartridge_->mounted = false;
      return LibDriveIf::OpenNotFound;
    };
    const size_t notMounted = LogCount("E: not mounted");
    runGroup();
    const int32_t code = removed ? AddedCode::DestinationLost : AddedCode::WriteError;
    for (const JobPtr& job : jobs_) {
      EXPECT_EQ(job->getStatus(), JobCode::Failed);
      EXPECT_EQ(job->getAddedInformation(), code);
    }
    EXPECT_EQ(group_->getAddedInformation(), code);
    EXPECT_EQ(group_->getStatus(), GroupCode::Failed);
    EXPECT_EQ(LogCount("E: not mounted") - notMounted, removed ? 3u : 0u);
  }
}

TEST_F(JobRunTest, AnEjectedMediumFailsTheRestAsLost) {
  makeGroup({{u"", u"a", 100}, {u"", u"b", 100}, {u"", u"c", 100}, {u"", u"d", 100}, {u"", u"e", 100}});
  drive_->onWrite = [this](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
    if (call < 2) return std::nullopt;
    cartridge_->mounted = false;
    return LibDriveIf::WriteError;
  };
  runGroup();
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Failed) << "its size check finds the destination lost";
  for (size_t i = 1; i < jobs_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs_[i]->getStatus(), JobCode::Failed);
    EXPECT_EQ(jobs_[i]->getAddedInformation(), AddedCode::DestinationLost);
  }
  EXPECT_EQ(drive_->writes, 2u) << "nothing is tried after the loss";
  EXPECT_EQ(group_->getStatus(), GroupCode::Failed);
}

// The host went while the first file of a new folder was written: the folder, made after the last
// pack that reached the disc, went with it. Once the volume is back the finished jobs are held against
// it: the earlier folder and its verified file stay Finished, the lost folder fails with the
// destination lost; a volume that does not come back fails every finished job the same way.
TEST_F(JobRunTest, FinishedJobsWhoseItemsTheVolumeLostFail) {
  for (const bool comesBack : {true, false}) {
    SCOPED_TRACE(comesBack ? "the volume comes back" : "the volume stays away");
    clearDestination();
    JobExec::Settings settings;
    settings.EnableMD5 = true;
    settings.MaxPackedGroupNum = 1;
    settings.RemountWait = std::chrono::milliseconds(200);
    makeGroup({{u"", u"kept", -1}, {u"\\kept", u"x", 100}, {u"", u"kill4", -1}, {u"\\kill4", u"a", 100}, {u"\\kill4", u"b", 100}},
              settings);
    drive_->onWrite = [&, comesBack](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
      if (call < 2) return std::nullopt;
      if (comesBack) {
        fs::remove_all(dst() / "kill4");
      } else {
        cartridge_->mounted = false;
      }
      return LibDriveIf::WriteError;
    };
    runGroup();
    for (size_t i = 0; i < jobs_.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(jobs_[i]->getStatus(), comesBack && i < 2 ? JobCode::Finished : JobCode::Failed);
    }
    if (comesBack) {
      EXPECT_EQ(jobs_[2]->getAddedInformation(), AddedCode::DestinationLost) << "the folder is not on the volume";
      EXPECT_EQ(group_->getStatus(), GroupCode::PartiallyFinished);
    } else {
      for (size_t i : {0u, 1u, 2u}) EXPECT_EQ(jobs_[i]->getAddedInformation(), AddedCode::DestinationLost);
      EXPECT_EQ(group_->getStatus(), GroupCode::Failed);
    }
  }
}

TEST_F(JobRunTest, SuspendAndResume) {
  struct Case {
    const char* name;
    bool toCartridge;
    uint32_t stopAtWrite;
    uint64_t cluster;  // write-cluster data size of the destination (0 none)
    uint32_t packSize;
    uint32_t writesAfter;  // 0: not checked
  };
  const Case cases[] = {
      {"mid-file at a cluster multiple", true, 5, 8192, 3, 0},
      {"after the pack's data was written", true, 2, 0, 2, 11},
      {"local destination", false, 5, 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearDestination();
    JobExec::Settings settings;
    settings.EnableMD5 = true;
    settings.EnableMD5ForRetrieving = true;
    settings.MaxPackedGroupNum = c.packSize;
    makeGroup({{u"", u"a", 1000}, {u"", u"b", 1000}, {u"", u"c", 40000}, {u"", u"d", 1000}}, settings, c.toCartridge);
    if (c.cluster) cartridge_->policy = {0x2, 5, 1, 5, 1};  // (5 - 1) blocks of 2048 bytes hold data
    drive_->writes = 0;
    drive_->onWrite = [&](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
      if (call == c.stopAtWrite) exec_->stop();
      return std::nullopt;
    };
    runGroup();
    drive_->onWrite = nullptr;
    ASSERT_EQ(group_->getStatus(), GroupCode::Suspended);
    EXPECT_EQ(manager_->spanning, 0);
    if (c.cluster) EXPECT_EQ(jobs_[2]->progress().getProcessedBytes() % c.cluster, 0u);
    const uint32_t writesBefore = drive_->writes;
    runGroup();
    EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
    for (size_t i = 0; i < jobs_.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(jobs_[i]->getStatus(), JobCode::Finished);
      EXPECT_EQ(md5sum(destinationOf(i)), md5sum(sourceOf(i)));
      EXPECT_EQ(jobs_[i]->getMd5().toStdString(), md5sum(sourceOf(i)));
    }
    if (c.writesAfter) EXPECT_EQ(drive_->writes, writesBefore + c.writesAfter) << "the stopped pack is verified, not written again";
  }
}

TEST_F(JobRunTest, CartridgeSpanning) {
  // Too little room for the second file: the group waits for another cartridge.
  makeGroup({{u"", u"a", 1000}, {u"", u"b", 50000}, {u"", u"c", 1000}});
  group_->setCheckedCartridgeSpanning(true);
  cartridge_->free = 20000;
  runGroup();
  EXPECT_EQ(group_->getStatus(), GroupCode::Suspended);
  EXPECT_EQ(manager_->spanning, 1);
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Finished);
  EXPECT_EQ(jobs_[1]->getAddedInformation(), AddedCode::NoFreeSpace);
  EXPECT_EQ(jobs_[2]->getStatus(), JobCode::Registered);

  // A group of one file that failed for lack of room is tried again on the next cartridge.
  makeGroup({{u"", u"single", 50000}});
  group_->setCheckedCartridgeSpanning(true);
  jobs_[0]->setStatus(JobCode::Failed);
  jobs_[0]->setAddedInformation(AddedCode::NoFreeSpace);
  runGroup();
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Finished);
  EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
}

TEST_F(JobRunTest, FailedStarts) {
  // A drive lock held elsewhere.
  makeGroup({{u"", u"a", 10}, {u"", u"b", 10}});
  cartridge_->lockFree = false;
  runGroup();
  EXPECT_EQ(group_->getAddedInformation(), AddedCode::DriveInUse);
  EXPECT_EQ(manager_->lockErrors, 1);
  for (const JobPtr& job : jobs_) EXPECT_EQ(job->getAddedInformation(), AddedCode::InternalError);
  EXPECT_EQ(group_->getStatus(), GroupCode::Failed);

  // A re-run whose start fails keeps the error an earlier run's job left on the group.
  makeGroup({{u"", u"a", 10}, {u"", u"b", 10}});
  const JobPtr earlier = jobs_[0]->getJobID() < jobs_[1]->getJobID() ? jobs_[0] : jobs_[1];
  earlier->setStatus(JobCode::Failed);
  earlier->setAddedInformation(AddedCode::WriteError);
  group_->setAddedInformation(AddedCode::WriteError, earlier->getJobID());
  cartridge_->lockFree = false;
  runGroup();
  EXPECT_EQ(group_->getAddedInformation(), AddedCode::WriteError);
  EXPECT_EQ(group_->getAddedInformationJob(), earlier->getJobID());
  for (const JobPtr& job : jobs_) EXPECT_EQ(job->getStatus(), JobCode::Failed);

  // Both sides local.
  makeGroup({{u"", u"a", 10}});
  exec_ = std::make_shared<JobExec>(manager_, group_, nullptr, nullptr, JobExec::Settings{});
  exec_->setDriveInterfaces(drive_, drive_);
  const size_t bothLocal = LogCount("src & dest both not JOV");
  runGroup();
  EXPECT_EQ(LogCount("src & dest both not JOV") - bothLocal, 1u);
  EXPECT_EQ(group_->getAddedInformation(), AddedCode::InternalError);
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Failed);

  // Another cartridge is loaded and the user cancels the question: the file of the suspended job's
  // path on the loaded cartridge is not touched.
  makeGroup({{u"", u"a", 10}});
  jobs_[0]->setStatus(JobCode::Suspended);
  group_->setStatus(GroupCode::Suspended);
  writeFile(dst() / "a", pattern(10, 9));
  cartridge_->medium = QStringLiteral("SN-OTHER");
  runGroup();
  EXPECT_EQ(manager_->confirms, 1);
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Failed);
  EXPECT_TRUE(fs::exists(dst() / "a"));
  EXPECT_EQ(cartridge_->locks, 0);

  // The user puts the group's cartridge in and confirms.
  fs::remove(dst() / "a");
  makeGroup({{u"", u"a", 10}});
  cartridge_->medium = QStringLiteral("SN-OTHER");
  manager_->confirmAnswer = true;
  manager_->onConfirm = [this](CartridgeConfirm& request) { cartridge_->medium = request.mediaSerialNumber; };
  runGroup();
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Finished);
}

TEST_F(JobRunTest, Cancel) {
  struct Case {
    bool byError;
    bool sameCartridge;
  };
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << c.byError << c.sameCartridge);
    makeGroup({{u"", u"done", 10}, {u"", u"half", 10}, {u"", u"waiting", 10}});
    group_->setStatus(GroupCode::Suspended);
    jobs_[0]->setStatus(JobCode::Finished);
    jobs_[1]->setStatus(JobCode::Suspended);
    writeFile(dst() / "done", pattern(10, 1));
    writeFile(dst() / "half", pattern(5, 1));
    if (!c.sameCartridge) cartridge_->medium = QStringLiteral("SN-OTHER");
    c.byError ? exec_->cancelByError() : exec_->cancel();
    exec_->join();
    const int32_t ended = c.byError ? JobCode::Failed : JobCode::Canceled;
    EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Finished);
    EXPECT_EQ(jobs_[1]->getStatus(), ended);
    EXPECT_EQ(jobs_[2]->getStatus(), ended);
    EXPECT_EQ(fs::exists(dst() / "half"), !c.sameCartridge);
    EXPECT_TRUE(fs::exists(dst() / "done"));
    EXPECT_EQ(group_->getStatus(), GroupCode::PartiallyFinished);
    EXPECT_EQ(manager_->confirms, 0) << "a cancel asks nobody";
    EXPECT_EQ(cartridge_->locks, 0);
  }
  const size_t before = LogCount("already Canceld");
  exec_->cancel();
  exec_->join();
  EXPECT_EQ(LogCount("already Canceld"), before + 1u);
}

TEST_F(JobRunTest, FolderJobs) {
  struct Case {
    uint32_t volumeCopy;
    bool mergeSetting;
    bool merged;
  };
  for (const Case c : {Case{0, true, true}, Case{0, false, false}, Case{0x3, false, true}, Case{0x1, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.volumeCopy << c.mergeSetting);
    fs::remove_all(dst());
    fs::create_directories(dst() / "d");
    JobExec::Settings settings;
    settings.WhenFolderSameName = c.mergeSetting;
    makeGroup({{u"", u"d", -1}, {u"\\d", u"in", 10}, {u"", u"d2", -1}, {u"\\d2", u"sibling", 10}}, settings);
    group_->setStatusVolumeCopy(c.volumeCopy);
    runGroup();
    EXPECT_EQ(jobs_[0]->getAddedInformation(), c.merged ? AddedCode::Merged : AddedCode::FolderExists);
    EXPECT_EQ(jobs_[0]->getStatus(), c.merged ? JobCode::Finished : JobCode::Failed);
    // A failed folder fails what lies below it, not a sibling whose name begins with its name.
    EXPECT_EQ(jobs_[1]->getStatus(), c.merged ? JobCode::Finished : JobCode::Failed);
    EXPECT_EQ(jobs_[3]->getStatus(), JobCode::Finished);
  }
}

TEST_F(JobRunTest, LinkJobs) {
  struct Case {
    const char* name;
    int32_t sameName;
    const char* existing;  // "", "file", "link", "folder"
    int32_t code;
    const char* madeAs;
  };
  const Case cases[] = {
      {"new", 0, "", AddedCode::None, "l.x"},
      {"kept", 0, "link", AddedCode::FileExists, nullptr},
      {"link replaced", 1, "link", AddedCode::Overwritten, "l.x"},
      {"file replaced", 1, "file", AddedCode::Overwritten, "l.x"},
      {"a real folder stays", 1, "folder", AddedCode::FolderExists, nullptr},
      {"renamed", 2, "file", AddedCode::Renamed, "l 3.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearDestination();
    fs::remove(dst() / "l 2.x");
    const std::string existing = c.existing;
    if (existing == "link") fs::create_symlink("elsewhere", dst() / "l.x");
    if (existing == "file") writeFile(dst() / "l.x", pattern(3, 3));
    if (existing == "folder") fs::create_directories(dst() / "l.x");
    writeFile(dst() / "l 2.x", pattern(3, 3));
    JobExec::Settings settings;
    settings.WhenFileSameName = c.sameName;
    makeGroup({{u"", u"l.x", -2, u"target.txt"}}, settings);
    runGroup();
    EXPECT_EQ(jobs_[0]->getAddedInformation(), c.code);
    EXPECT_EQ(jobs_[0]->getStatus(), c.madeAs ? JobCode::Finished : JobCode::Failed);
    if (existing == "folder") EXPECT_TRUE(fs::is_directory(fs::symlink_status(dst() / "l.x")));
    if (!c.madeAs) continue;
    const fs::path link = dst() / c.madeAs;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "target.txt");
  }
}

TEST_F(JobRunTest, DiscontinueOnAFailure) {
  JobExec::Settings settings;
  settings.WhenFailTransferFiles = JOVExplorerUserSetting::EDiscontinue;
  settings.MaxPackedGroupNum = 3;
  makeGroup({{u"", u"a", 10}, {u"", u"b", 10}, {u"", u"c", 10}, {u"", u"d", 10}}, settings);
  drive_->onOpen = [](const std::u16string& path, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
    const bool reading = type == LibDriveIf::OpenRead || type == LibDriveIf::OpenReadUnbuffered;
    if (reading && path == u"L:\\src\\a") return LibDriveIf::OpenAccessDenied;
    return std::nullopt;
  };
  runGroup();
  EXPECT_EQ(jobs_[0]->getAddedInformation(), AddedCode::SourceAccessDenied);
  EXPECT_EQ(jobs_[1]->getStatus(), JobCode::Finished) << "the pack is completed and verified first";
  EXPECT_EQ(jobs_[2]->getStatus(), JobCode::Finished);
  EXPECT_EQ(jobs_[3]->getStatus(), JobCode::Failed);
  EXPECT_EQ(jobs_[3]->getAddedInformation(), AddedCode::InternalError);

  // To a local destination every later job fails at once.
  fs::remove_all(dst());
  fs::create_directories(dst());
  makeGroup({{u"", u"a", 10}, {u"", u"b", 10}, {u"", u"c", 10}}, settings, false);
  runGroup();
  EXPECT_EQ(jobs_[0]->getAddedInformation(), AddedCode::SourceAccessDenied);
  EXPECT_EQ(jobs_[1]->getAddedInformation(), AddedCode::InternalError);
  EXPECT_EQ(jobs_[2]->getAddedInformation(), AddedCode::InternalError);
  EXPECT_FALSE(fs::exists(dst() / "b"));
  EXPECT_EQ(group_->getStatus(), GroupCode::Failed);
}

TEST_F(JobRunTest, AThrowingRunGivesBackItsLocksExclusiveAccessAndKeepAwakeRequest) {
  makeGroup({{u"", u"a", 10}, {u"", u"b", 10000}, {u"", u"c", 10}});
  drive_->onOpen = [](const std::u16string& path, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
    if (type == LibDriveIf::OpenRead && path == u"L:\\src\\b") throw std::runtime_error("source gone mad");
    return std::nullopt;
  };
  const size_t logged = LogCount("std::exception throwed source gone mad JGID=42");
  runGroup();
  EXPECT_EQ(LogCount("std::exception throwed source gone mad JGID=42") - logged, 1u);
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Processing) << "its pack never ended";
  EXPECT_EQ(cartridge_->locks, 0);
  EXPECT_EQ(cartridge_->exclusive, 0);
  EXPECT_EQ(manager_->completed, 0);
  EXPECT_EQ(JobExec::SleepDisable::running(), 0);
  // The writer thread of the failed job was joined: the execution can run again.
  drive_->onOpen = nullptr;
  group_->setStatus(GroupCode::Suspended);
  runGroup();
  EXPECT_EQ(cartridge_->locks, 0);
}

TEST(SleepDisableTest, EachThreadAsksForItselfAndGivesItsRequestBack) {
  std::atomic<int> inside{0};
  std::vector<std::thread> threads;
  std::mutex gate;
  gate.lock();
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      {
        JobExec::SleepDisable awake;
        ++inside;
        std::lock_guard wait(gate);
        // The request is this thread's own, whatever the others do.
        EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED),
                  ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
      }
      EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS) << "the request was given back";
    });
  }
  while (inside < 3) std::this_thread::yield();
  EXPECT_EQ(JobExec::SleepDisable::running(), 3);
  gate.unlock();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(JobExec::SleepDisable::running(), 0);
}

TEST(JobPackTest, CommonFolderAndNodeList) {
  EXPECT_EQ(JobExec::commonFolderOf(u"\\a\\b\\c", u"\\a\\b\\d"), u"\\a\\b");
  EXPECT_EQ(JobExec::commonFolderOf(u"\\a", u"\\x"), u"\\");
  EXPECT_EQ(JobExec::commonFolderOf(u"\\ab", u"\\a"), u"\\");

  // A file larger than the pack size closes the pack it joins.
  JobList jobs;
  for (uint64_t size : {10, 500, 10, 10}) {
    auto job = std::make_shared<Job>(u"", u"", u"f", false);
    job->setFileSize(size);
    job->setStatus(JobCode::Registered);
    jobs.insert(jobs.begin(), job);
  }
  JobExec::markPackedGroups(jobs, 100, 8192);
  EXPECT_TRUE(jobs[3]->getPacking().firstOfPack);
  EXPECT_TRUE(jobs[2]->getPacking().lastOfPack);
  EXPECT_EQ(jobs[3]->getPacking().packTotal, 510u);
  EXPECT_TRUE(jobs[1]->getPacking().firstOfPack);
  EXPECT_TRUE(jobs[0]->getPacking().lastOfPack);
}

// A node list as the driver hands it out, with its entries and a count that may lie.
LibDriveIf::NodeListBuffer nodeList(const std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint32_t, std::u16string>>& entries,
                                    uint32_t claimed, bool terminate = true) {
  LibDriveIf::NodeListBuffer list;
  list.size = 8 + 288 * static_cast<uint32_t>(entries.size());
  list.buffer.reset(new uint8_t[list.size]());
  list.count = claimed;
  uint8_t* p = list.buffer.get() + 8;
  for (const auto& [id, parent, size, attributes, name] : entries) {
    std::memcpy(p, &id, 8);
    std::memcpy(p + 8, &parent, 8);
    std::memcpy(p + 16, &size, 8);
    std::memcpy(p + 24, &attributes, 4);
    std::memcpy(p + 28, name.data(), std::min<size_t>(name.size(), terminate ? 127 : 128) * 2);
    p += 288;
  }
  return list;
}

TEST(JobPackTest, NodeListAnalysis) {
  auto group = std::make_shared<JobGroup>(u"L:", u"E:", u"\\src", u"\\dst");
  group->setNextJobId(2);
  auto inSub = std::make_shared<Job>(u"\\sub", u"\\sub", u"a", false);
  auto top = std::make_shared<Job>(u"", u"", u"b", false);
  group->addJob(inSub);
  group->addJob(top);
  auto manager = std::make_shared<RecordingManager>();
  JobExec exec(manager, group, nullptr, std::make_shared<StandInDrive>(), JobExec::Settings{});
  exec.addToPack(inSub);
  exec.addToPack(top);
  ASSERT_EQ(group->packState().commonFolder, u"\\dst");
  constexpr uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY;
  const std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint32_t, std::u16string>> entries{
      {1, 0, 0, kDir, u"dst"}, {2, 1, 0, kDir, u"sub"}, {3, 2, 111, 0, u"a"}, {4, 1, 222, 0, u"b"}};
  EXPECT_TRUE(exec.getFileSize(nodeList(entries, 4)));
  EXPECT_EQ(inSub->getPacking().nodeSize, 111u);
  EXPECT_EQ(top->getPacking().nodeSize, 222u);
  EXPECT_TRUE(top->getPacking().nodeSizeKnown);

  // A count beyond the returned length reads no further than the buffer.
  EXPECT_TRUE(exec.getFileSize(nodeList(entries, 1000)));
  // Wrong root, a root that is no folder, an entry whose parent is unknown.
  EXPECT_FALSE(exec.getFileSize(nodeList({{1, 0, 0, kDir, u"other"}}, 1)));
  EXPECT_FALSE(exec.getFileSize(nodeList({{1, 0, 0, 0, u"dst"}}, 1)));
  EXPECT_FALSE(exec.getFileSize(nodeList({{1, 0, 0, kDir, u"dst"}, {5, 9, 1, 0, u"x"}}, 2)));
  // A name of 128 units without its terminator is read to its 128th unit.
  const std::u16string longName(128, u'n');
  const std::string logged = "root name(" + std::string(128, 'n') + ")";
  const size_t before = LogCount(logged);
  EXPECT_FALSE(exec.getFileSize(nodeList({{1, 0, 0, kDir, longName}}, 1, false)));
  EXPECT_EQ(LogCount(logged) - before, 1u);
}

}  // namespace
