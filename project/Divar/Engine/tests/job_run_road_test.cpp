// Whole job-group runs on the machine booted in the test process, through the engine's drive object of
// E: (drive lock, cartridge check, exclusive access, node list, flush): a local folder copied to the
// cartridge with MD5 on and read back from it, checked with md5sum through the FUSE mount; a drive
// lock held by another program; a cartridge that is not the group's.
#include <QFile>

#include "JOVDriveObject.h"
#include "JOVJobDrive.h"
#include "JobManager.h"
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "drive_events.h"
#include "drive_road_fixture.h"
#include "filer_process.h"
#include "host/fuse_bridge.h"
#include "job_exec_fixture.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace jobexec_testing;
using divar_testing::LogCount;
namespace fs = std::filesystem;

struct File {
  std::u16string folder;  // "" or "\\sub"
  std::u16string name;
  size_t size;
};

class JobRunRoadTest : public divar_testing::DriveRoadFixture {
 protected:
  static constexpr uint32_t kBuffer = 16384;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    jov::SetDriveRoot(u'L', local_.path());
    fs::create_directories(local_.path() / "src");
    fs::create_directories(local_.path() / "back");
    object_ = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
    drive_ = std::make_shared<JOVJobDrive>(object_);
    std::string serial;
    ASSERT_TRUE(object_->getMediaSerialNumber(serial));
    medium_ = QString::fromStdString(serial).toStdU16String();
  }
  void TearDown() override {
    if (exec_) exec_->join();
    exec_.reset();
    bridge_.reset();
    if (object_ && object_->isExclusive()) object_->releaseExclusiveAccess();
    drive_.reset();
    object_.reset();
    jov::SetDriveRoot(u'L', {});
    DriveRoadFixture::TearDown();
  }

  // A group between L:\src and E:\dst (or E:\dst and L:\back) of the files, in execution order.
  void makeGroup(const std::vector<File>& files, JobExec::Settings settings, bool toCartridge,
                 const std::u16string& medium = {}) {
    group_ = toCartridge ? std::make_shared<JobGroup>(u"L:", u"E:", u"\\src", u"\\dst")
                         : std::make_shared<JobGroup>(u"E:", u"L:", u"\\dst", u"\\back");
    group_->setJobGroupID(7);
    group_->setStatus(GroupCode::Waiting);
    group_->setNextJobId(static_cast<int32_t>(files.size()));
    JobGroup::CartridgeInfo info;
    info.mediaSerialNumber = medium.empty() ? medium_ : medium;
    if (toCartridge) {
      group_->setDestinationCartridgeInfo(info);
    } else {
      group_->setSourceCartridgeInfo(info);
    }
    jobs_.clear();
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      auto job = std::make_shared<Job>(it->folder, it->folder, it->name, false);
      job->setFileSize(it->size);
      job->setStatus(JobCode::Registered);
      group_->addJob(job);
      jobs_.insert(jobs_.begin(), job);
    }
    settings.FileBufferSize = kBuffer;
    exec_ = std::make_shared<JobExec>(manager_, group_, toCartridge ? nullptr : drive_, toCartridge ? drive_ : nullptr,
                                      settings);
    exec_->setMd5LogFolder(QString::fromStdString((local_.path() / "md5").string()));
    fs::create_directories(local_.path() / "md5");
  }
  void runGroup() {
    exec_->execute();
    exec_->join();
  }

  static fs::path pathOf(const File& file) {
    return fs::path(QString::fromStdU16String(file.folder + u"\\" + file.name).replace('\\', '/').mid(1).toStdString());
  }

  jov::testing::TempDir local_;
  std::shared_ptr<divar_testing::FakeEngine> engine_ = std::make_shared<divar_testing::FakeEngine>();
  std::shared_ptr<JOVDriveObject> object_;
  std::shared_ptr<JOVJobDrive> drive_;
  std::u16string medium_;
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
  JobGroupPtr group_;
  JobList jobs_;
  std::shared_ptr<JobExec> exec_;
  std::unique_ptr<jov::host::FuseBridge> bridge_;
};

TEST_F(JobRunRoadTest, ALocalFolderToTheCartridgeWithMd5AndBack) {
  const std::vector<File> files{{u"", u"empty", 0},           {u"", u"one", 1},
                                {u"\\sub", u"ö below", kBuffer - 1}, {u"\\sub", u"exact", kBuffer},
                                {u"\\sub", u"日本", kBuffer + 1},   {u"", u"twice", 2 * kBuffer},
                                {u"", u"big", 200000}};
  for (size_t i = 0; i < files.size(); ++i) writeFile(local_.path() / "src" / pathOf(files[i]), pattern(files[i].size, static_cast<uint32_t>(50 + i)));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst\\sub", error), LibDriveIf::MakeDirSuccess);

  JobExec::Settings settings;
  settings.EnableMD5 = true;
  settings.PrintMD5Log = true;
  settings.MaxPackedGroupNum = 3;
  makeGroup(files, settings, true);
  // A user-level record: the time, then the text, with no source position between them.
  const size_t writeBacks = LogCount(".000] FS Write Back was performed."), packEnds = LogCount("PG end.");
  const size_t badPolicies = LogCount("bad write policy");
  runGroup();

  EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
  // The cartridge writes parity: each job's size on it counts its parity blocks as the transfer list does.
  LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION policy{};
  ASSERT_TRUE(object_->getPolicy(policy));
  ASSERT_NE(policy.Words[0] & 0x2, 0u);
  EXPECT_EQ(LogCount("bad write policy"), badPolicies);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(jobs_[i]->getCartridgeSize(),
              JobManager::sizeOnDestination(files[i].size, object_->getBlockSize(), object_->getBlockSize(), policy))
        << i;
  }
  EXPECT_EQ(manager_->completed, 1);
  EXPECT_EQ(LogCount("PG end.") - packEnds, 3u) << "packs of 3, 3 and 1";
  EXPECT_EQ(LogCount(".000] FS Write Back was performed.") - writeBacks, 3u) << "after the last file of each pack";
  EXPECT_TRUE(object_->isExclusive()) << "the job manager releases a completed group's exclusive access";
  object_->releaseExclusiveAccess();

  // The jobs' digests, read back from the cartridge, are md5sum's of the sources. (Their registration
  // with the files is refused on this machine: the file system takes a hash only from a handle that
  // may write, and the writer road has no call for one yet.)
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs_[i]->getStatus(), JobCode::Finished);
    EXPECT_EQ(jobs_[i]->getMd5().toStdString(), md5sum(local_.path() / "src" / pathOf(files[i])));
  }
  const QString log = [&] {
    QFile file(exec_->md5LogPath());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
  }();
  EXPECT_EQ(log.count(QStringLiteral("\r\n")), 2 + static_cast<qsizetype>(files.size()));

  // md5sum of the copies through the FUSE mount.
  if (FuseUnavailable().empty()) {
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    const fs::path mount = bridge_->MountPoint("unit0");
    ASSERT_FALSE(mount.empty());
    for (const File& file : files) {
      EXPECT_EQ(md5sum(mount / "dst" / pathOf(file)), md5sum(local_.path() / "src" / pathOf(file)));
    }
    bridge_.reset();
  }

  // Back from the cartridge to a local folder, read back there too.
  fs::create_directories(local_.path() / "back" / "sub");
  settings.EnableMD5ForRetrieving = true;
  makeGroup(files, settings, false);
  runGroup();
  EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(md5sum(local_.path() / "back" / pathOf(files[i])), md5sum(local_.path() / "src" / pathOf(files[i])));
    EXPECT_EQ(jobs_[i]->getPacking().verified, 3u);
  }
}

TEST_F(JobRunRoadTest, ADriveLockHeldByAnotherProgramFailsTheStart) {
  writeFile(local_.path() / "src" / "a", pattern(10, 1));
  divar_testing::FilerProcess utility;
  ASSERT_EQ(utility.Ask("lock E"), "locked=1");
  makeGroup({{u"", u"a", 10}}, {}, true);
  runGroup();
  EXPECT_EQ(group_->getAddedInformation(), AddedCode::DriveInUse);
  EXPECT_EQ(manager_->lockErrors, 1);
  EXPECT_EQ(jobs_[0]->getAddedInformation(), AddedCode::InternalError);
  EXPECT_EQ(group_->getStatus(), GroupCode::Failed);
  EXPECT_FALSE(object_->isExclusive());
  EXPECT_EQ(utility.Ask("unlock E"), "unlocked=1");
}

TEST_F(JobRunRoadTest, AFileOnAnotherCartridgeIsNeverDeleted) {
  // A file of the suspended job's path on the loaded cartridge, which is not the group's.
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  LibDriveImpl direct;
  HANDLE file = INVALID_HANDLE_VALUE;
  ASSERT_EQ(direct.openFile(u"E:\\dst\\a", LibDriveIf::CreateNew, std::nullopt, &file), LibDriveIf::OpenSuccess);
  ASSERT_EQ(direct.writeFile(&file, 5, "other"), LibDriveIf::WriteSuccess);
  direct.closeFile(&file);
  auto exists = [&] {
    DWORD attributes = 0;
    return direct.getFileAttributes(u"E:\\dst\\a", attributes);
  };
  writeFile(local_.path() / "src" / "a", pattern(10, 1));

  // The user cancels the question for the group's cartridge: the start fails, the file stays.
  makeGroup({{u"", u"a", 10}}, {}, true, u"SN-ELSEWHERE");
  group_->setStatus(GroupCode::Suspended);
  jobs_[0]->setStatus(JobCode::Suspended);
  runGroup();
  EXPECT_EQ(manager_->confirms, 1);
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Failed);
  EXPECT_TRUE(exists());

  // A cancel of a suspended group whose cartridge was swapped asks nobody and deletes nothing.
  makeGroup({{u"", u"a", 10}}, {}, true, u"SN-ELSEWHERE");
  group_->setStatus(GroupCode::Suspended);
  jobs_[0]->setStatus(JobCode::Suspended);
  exec_->cancel();
  exec_->join();
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Canceled);
  EXPECT_EQ(manager_->confirms, 1);
  EXPECT_TRUE(exists());

  // With the group's cartridge in the drive the cancel deletes the partial file.
  makeGroup({{u"", u"a", 10}}, {}, true);
  group_->setStatus(GroupCode::Suspended);
  jobs_[0]->setStatus(JobCode::Suspended);
  exec_->cancel();
  exec_->join();
  EXPECT_EQ(jobs_[0]->getStatus(), JobCode::Canceled);
  EXPECT_FALSE(exists());
}

}  // namespace
