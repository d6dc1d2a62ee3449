// Job groups end to end on the machine booted in the test process: a local folder listed, registered
// onto the emulated cartridge and run by the job manager with MD5 on, the events in order, the
// operation log, the job store's rows and the copies read back through the FUSE mount; the naming
// rule of the new folders a registration creates; a list the last build did not deliver; the
// re-registration's checks against the cartridge as it is now; a cartridge pulled before a read-back.
#include <QDateTime>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVJobDrive.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "drive_events.h"
#include "drive_road_fixture.h"
#include "ftp_test_servers.h"
#include "ftpimpl.h"
#include "host/fuse_bridge.h"
#include "job_exec_fixture.h"
#include "spanning_drive.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using divar_testing::LogCount;
using jobexec_testing::md5sum;
using jobexec_testing::pattern;
using jobexec_testing::writeFile;

class Sink : public IJobManagerEvent {
 public:
  void jmev_jobGroupNotify(const JobGroupPtr& group) override {
    lastNotified = group;
    add("notify " + id(group));
  }
  void jmev_jobGroupRegistered(const JobGroupPtr& group) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !hold; });
    }
    add("registered " + id(group));
  }
  // The manager's thread waits in the next registration until release.
  void holdRegistration() {
    std::lock_guard lock(mutex_);
    hold = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    changed_.notify_all();
  }
  void jmev_jobGroupStatusChanged(const JobGroupPtr& group) override {
    add("group " + id(group) + " " + std::to_string(group->getStatus()));
  }
  void jmev_jobManagerStatusChanged() override { add("manager " + std::to_string(manager->getStatus())); }
  void jmev_notifyJobResult(uint32_t ok, uint32_t ng) override { add("result " + std::to_string(ok) + "/" + std::to_string(ng)); }
  void jmev_getTransferInfoEnd(const TransferInfo& info, const TransferStatus& status) override {
    std::lock_guard lock(mutex_);
    this->info = info;
    this->status = status;
    lines_.push_back("list");
    changed_.notify_all();
  }
  void jmev_jobGroupProgressChanged(const JobGroupPtr&) override { ++progress; }
  void jmev_cartridgeSpanning(jg_id_type id) override { add("spanning " + std::to_string(id)); }
  void jmev_beginCartridgeSpanning_checkResult(jg_id_type id, CartridgeSpanningStatus::STATUS status) override {
    add("check " + std::to_string(id) + " " + std::to_string(status));
  }
  void jmev_beginCartridgeSpanning_restarting() override { add("restarting"); }

  static std::string id(const JobGroupPtr& group) { return std::to_string(group->getJobGroupID()); }
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  bool waitFor(const std::string& line, size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(3), [&] {
      return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= count;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  JobManager* manager = nullptr;
  bool hold = false;
  JobGroupPtr lastNotified;
  TransferInfo info;
  TransferStatus status;
  std::atomic<int> progress{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The drive access of E:, counting the exits from exclusive mode.
class CountingDrive : public divar_testing::NamedMediumDrive {
 public:
  bool exitExclusiveMode(HANDLE* handle) override {
    ++exits;
    return NamedMediumDrive::exitExclusiveMode(handle);
  }
  std::atomic<int> exits{0};
};

// A job manager whose run loses its cartridge once a pack's sizes were checked, before the read-back.
class RemovingManager : public JobManager {
 public:
  using JobManager::JobManager;
  void notifyJobExecVerify(JobExec& exec, const JobGroupPtr& group, const JobList& sizeMatched,
                           const JobList& checked) override {
    JobManager::notifyJobExecVerify(exec, group, sizeMatched, checked);
    if (!sizeMatched.empty() && remove) std::exchange(remove, nullptr)();
  }
  std::function<void()> remove;
};

using divar_testing::OneDrive;
using divar_testing::SpanningManager;
using divar_testing::SuspendingManager;

class JobGroupRoadTest : public divar_testing::JobStoreRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(JobStoreRoadFixture::SetUp());
    auto counting = std::make_unique<CountingDrive>();
    access_ = counting.get();
    drives_.drive = std::make_shared<JOVDriveObject>(u"E:", engine_, std::move(counting));
    user_.EnableMD5 = true;
    manager_ = std::make_shared<JobManager>(&drives_, JOVExplorerMasterSetting{}, [this] { return user_; });
    ASSERT_TRUE(manager_->initialize());
    manager_->setEventHandler(&sink_);
    sink_.manager = manager_.get();
  }
  void TearDown() override {
    if (manager_) manager_->threadEnd();
    manager_.reset();
    bridge_.reset();
    if (drives_.drive && drives_.drive->isExclusive()) drives_.drive->releaseExclusiveAccess();
    drives_.drive.reset();
    JobStoreRoadFixture::TearDown();
  }
  // A job manager of the test's own kind in place of the plain one.
  template <class Manager>
  void ReplaceManager() {
    manager_->threadEnd();
    manager_ = std::make_shared<Manager>(&drives_, JOVExplorerMasterSetting{}, [this] { return user_; });
    ASSERT_TRUE(manager_->initialize());
    manager_->setEventHandler(&sink_);
    sink_.manager = manager_.get();
  }
  // The cartridge's FUSE mount, empty where FUSE is unavailable.
  fs::path MountCartridge() {
    if (!FuseUnavailable().empty()) return {};
    // The job manager lets its exclusive access go after the group's end is reported; until then the
    // mount refuses other openers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (drives_.drive->isExclusive() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(drives_.drive->isExclusive()) << "the job manager kept the drive";
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    const fs::path mount = bridge_->MountPoint("unit0");
    EXPECT_FALSE(mount.empty());
    return mount;
  }
  // The MD5 the cartridge keeps with a file (the driver's hash list), read afresh; "" when it has none.
  std::string CartridgeDigest(const std::u16string& path) {
    drives_.drive->clearChildListCache();
    std::shared_ptr<JOVFileInfo> node;
    if (drives_.drive->findFile(path, node, true) == 0 || !node || !node->attribute) return "<missing>";
    return node->attribute->hashText.toLower().toStdString();
  }
  // Lists the sources for the destination and waits for the list.
  void list(std::vector<std::u16string> sources, const std::u16string& destination) {
    const std::vector<std::string> lines = sink_.lines();
    const size_t before = std::count(lines.begin(), lines.end(), "list");
    TransferInfo info;
    manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(std::move(sources)), destination, info);
    ASSERT_TRUE(sink_.waitFor("list", before + 1));
    manager_->waitTransferInfoThread();
  }

  std::shared_ptr<divar_testing::FakeEngine> engine_ = std::make_shared<divar_testing::FakeEngine>();
  OneDrive drives_;
  CountingDrive* access_ = nullptr;
  JOVExplorerUserSetting user_;
  Sink sink_;
  std::shared_ptr<JobManager> manager_;
  std::unique_ptr<jov::host::FuseBridge> bridge_;
};

TEST_F(JobGroupRoadTest, ALocalFolderRunsToFinishedOnTheCartridge) {
  const std::vector<std::pair<std::string, size_t>> files{
      {"src/empty", 0}, {"src/small", 5000}, {"src/sub/ö日本", 70000}, {"src/sub/deeper/large", 3u << 20}};
  for (size_t i = 0; i < files.size(); ++i) writeFile(local_.path() / files[i].first, pattern(files[i].second, 7 + i));
  // Read-only sources, a small file (packed) and a large one: the copies keep the attribute.
  fs::permissions(local_.path() / "src/small", fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(local_.path() / "src/sub/deeper/large", fs::perms::owner_read | fs::perms::group_read);
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);

  ASSERT_NO_FATAL_FAILURE(list({u"L:\\src"}, u"E:\\dst"));
  ASSERT_EQ(sink_.status.status_, TransferStatus::T_OK);
  const size_t registered = LogCount("Job group is registered."), started = LogCount("Processing of job group started."),
               finished = LogCount("Processing of job group finished."), refused = LogCount("SetFileAttributesW(");
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(sink_.waitFor("result 1/0")) << testing::PrintToString(sink_.lines());

  const auto groups = manager_->getJobGroupList();
  ASSERT_EQ(groups.size(), 1u);
  const JobGroupPtr group = groups.front();
  const std::string id = std::to_string(group->getJobGroupID());
  EXPECT_EQ(group->getStatus(), GroupCode::Finished);
  // notify, registered, Processing, the group Processing then Finished, NoExecutableJob with the result.
  std::vector<std::string> order;
  for (const std::string& line : sink_.lines()) {
    if (order.empty() || order.back() != line) order.push_back(line);
  }
  const std::vector<std::string> expected{"list", "notify " + id, "registered " + id, "manager 1",
                                          "group " + id + " 3", "group " + id + " 1", "result 1/0", "manager 0"};
  std::vector<std::string> seen;
  for (const std::string& line : order) {
    if (std::find(expected.begin(), expected.end(), line) != expected.end() &&
        std::find(seen.begin(), seen.end(), line) == seen.end()) {
      seen.push_back(line);
    }
  }
  EXPECT_EQ(seen, expected) << testing::PrintToString(order);
  EXPECT_GT(sink_.progress.load(), 0);
  EXPECT_EQ(LogCount("Job group is registered.") - registered, 1u);
  EXPECT_EQ(LogCount("Processing of job group started.") - started, 1u);
  EXPECT_EQ(LogCount("Processing of job group finished.") - finished, 1u);
  EXPECT_EQ(LogCount("SetFileAttributesW(") - refused, 0u) << "a copy's attributes were refused";
  for (const auto& [path, size] : files) {
    const std::u16string name = QString::fromStdString(path).replace(u'/', u'\\').toStdU16String();
    WIN32_FILE_ATTRIBUTE_DATA source{}, copy{};
    ASSERT_TRUE(GetFileAttributesExW((u"L:\\" + name).c_str(), GetFileExInfoStandard, &source)) << path;
    ASSERT_TRUE(GetFileAttributesExW((u"E:\\dst\\" + name).c_str(), GetFileExInfoStandard, &copy)) << path;
    EXPECT_EQ(copy.dwFileAttributes & FILE_ATTRIBUTE_READONLY, source.dwFileAttributes & FILE_ATTRIBUTE_READONLY) << path;
    EXPECT_EQ(path.ends_with("small") || path.ends_with("large"), bool(source.dwFileAttributes & FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(copy.ftLastWriteTime.dwLowDateTime, source.ftLastWriteTime.dwLowDateTime) << path;
    EXPECT_EQ(copy.ftLastWriteTime.dwHighDateTime, source.ftLastWriteTime.dwHighDateTime) << path;
  }

  // The store's rows, read again: the group Finished, every job Finished with the MD5 of its file.
  manager_->threadEnd();
  auto stored = JobGroupDataBase::getInstance()->readAllJobGroup();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front()->getStatus(), GroupCode::Finished);
  std::shared_ptr<JobList> jobs;
  stored->front()->getJobList(jobs, true);
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->size(), 7u) << "three folders and four files";
  std::map<std::string, std::string> digests;
  for (const JobPtr& job : *jobs) {
    EXPECT_EQ(job->getStatus(), JobCode::Finished) << QString::fromStdU16String(job->getSourceFileName()).toStdString();
    if (!job->isFolderJob()) {
      digests[QString::fromStdU16String(job->getSourceFileName()).toStdString()] = job->getMd5().toStdString();
    }
  }
  ASSERT_EQ(digests.size(), 4u);
  for (const auto& [path, size] : files) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(digests[name], md5sum(local_.path() / path)) << path;
    // The cartridge keeps the digest with the file.
    const std::u16string onCartridge = u"\\dst\\" + QString::fromStdString(path).replace(u'/', u'\\').toStdU16String();
    EXPECT_EQ(CartridgeDigest(onCartridge), md5sum(local_.path() / path)) << path;
  }
  if (const fs::path mount = MountCartridge(); !mount.empty()) {
    for (const auto& [path, size] : files) EXPECT_EQ(md5sum(mount / "dst" / path), md5sum(local_.path() / path)) << path;
  }
}

// A folder of an FTP site (pyftpdlib) onto the cartridge: the group runs to Finished, every file's
// digest is the site file's and kept by the cartridge, the copies read back through the mount agree,
// and its failed jobs are registered again while the site is logged in, not after its logout.
TEST_F(JobGroupRoadTest, AnFtpFolderRunsToFinishedOnTheCartridge) {
  jov::testing::TempDir site;
  const std::vector<std::pair<std::string, size_t>> files{
      {"src/empty", 0}, {"src/small", 5000}, {"src/sub/ö 日本", 70000}, {"src/sub/deeper/large", 3u << 20}};
  for (size_t i = 0; i < files.size(); ++i) writeFile(site.path() / files[i].first, pattern(files[i].second, 11 + i));
  fs::permissions(site.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const auto server = ftptest::startPyftpd(site.path());
  ASSERT_TRUE(server && server->running());
  auto ftp = std::make_shared<FtpManager>();
  ftp->setHosts({ftptest::anonymousHost(server->port())});
  QString error;
  ASSERT_TRUE(ftp->findProxyByHost("127.0.0.1")->login(error)) << error.toStdString();
  manager_->setFtpManager(ftp);
  DWORD made = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", made), LibDriveIf::MakeDirSuccess);

  ASSERT_NO_FATAL_FAILURE(list({u"ftp://127.0.0.1/src"}, u"E:\\dst"));
  ASSERT_EQ(sink_.status.status_, TransferStatus::T_OK);
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(sink_.waitFor("result 1/0")) << testing::PrintToString(sink_.lines());
  const JobGroupPtr group = manager_->getJobGroupList().front();
  manager_->threadEnd();
  EXPECT_EQ(group->getStatus(), GroupCode::Finished);
  std::shared_ptr<JobList> jobs;
  group->getJobList(jobs, true);
  ASSERT_TRUE(jobs);
  size_t copied = 0;
  for (const JobPtr& job : *jobs) {
    EXPECT_EQ(job->getStatus(), JobCode::Finished) << QString::fromStdU16String(job->getSourceFileName()).toStdString();
    if (job->isFolderJob()) continue;
    const auto file = std::find_if(files.begin(), files.end(), [&](const auto& entry) {
      return fs::path(entry.first).filename() == fs::path(QString::fromStdU16String(job->getSourceFileName()).toStdString());
    });
    ASSERT_NE(file, files.end());
    ++copied;
    EXPECT_EQ(job->getMd5().toStdString(), md5sum(site.path() / file->first)) << file->first;
    const std::u16string onCartridge = u"\\dst\\" + QString::fromStdString(file->first).replace(u'/', u'\\').toStdU16String();
    EXPECT_EQ(CartridgeDigest(onCartridge), md5sum(site.path() / file->first)) << file->first;
  }
  EXPECT_EQ(copied, files.size());

  // One job failed: registered again while the site is logged in, refused once it is not.
  for (const JobPtr& job : *jobs) {
    if (job->getSourceFileName() == u"small") job->setStatus(JobCode::Failed);
  }
  TransferInfo again;
  ASSERT_TRUE(manager_->isEnableToReRegistJobGroup(group, true, again));
  ASSERT_EQ(again.files_.size(), 1u);
  EXPECT_EQ(again.files_[0].size_, 5000u);
  ASSERT_TRUE(ftp->findProxyByHost("127.0.0.1")->logout());
  EXPECT_FALSE(manager_->isEnableToReRegistJobGroup(group, true, again));

  if (const fs::path mount = MountCartridge(); !mount.empty()) {
    for (const auto& [path, size] : files) EXPECT_EQ(md5sum(mount / "dst" / path), md5sum(site.path() / path)) << path;
  }
  ftp->stopAll();
}

TEST_F(JobGroupRoadTest, FailedJobsAreRegisteredAgainWhileTheirSourcesExist) {
  writeFile(local_.path() / "src" / "a", pattern(1000, 1));
  writeFile(local_.path() / "src" / "sub" / "b", pattern(3000, 2));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\again", error), LibDriveIf::MakeDirSuccess);
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\src"}, u"E:\\dst"));
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(sink_.waitFor("result 1/0")) << testing::PrintToString(sink_.lines());
  const JobGroupPtr first = manager_->getJobGroupList().front();

  // File b failed: only it, with the folders above it, is registered again, here to another folder.
  std::shared_ptr<JobList> jobs;
  first->getJobList(jobs, true);
  ASSERT_TRUE(jobs);
  for (const JobPtr& job : *jobs) {
    if (job->getSourceFileName() == u"b") job->setStatus(JobCode::Failed);
  }
  TransferInfo info;
  ASSERT_TRUE(manager_->isEnableToReRegistJobGroup(first, true, info));
  ASSERT_EQ(info.files_.size(), 1u);
  EXPECT_EQ(info.files_[0].name_, u"b");
  EXPECT_EQ(info.files_[0].size_, 3000u);
  ASSERT_FALSE(info.folders_.empty());
  EXPECT_EQ(info.folders_.back().destSubPath_, info.files_[0].destSubDir_);
  TransferInfo all;
  ASSERT_TRUE(manager_->isEnableToReRegistJobGroup(first, false, all));
  EXPECT_EQ(all.files_.size(), 2u);

  const std::vector<std::string> lines = sink_.lines();
  manager_->getTransferInfoToReRegist(u"E:\\again", info);
  ASSERT_TRUE(sink_.waitFor("list", std::count(lines.begin(), lines.end(), "list") + 1));
  manager_->waitTransferInfoThread();
  ASSERT_EQ(sink_.status.status_, TransferStatus::T_OK);
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(sink_.waitFor("result 1/0", 2)) << testing::PrintToString(sink_.lines());
  const auto groups = manager_->getJobGroupList();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.back()->getStatus(), GroupCode::Finished);
  EXPECT_EQ(groups.back()->getStatusVolumeCopy() & 2u, 2u) << "marked as registered again";
  if (const fs::path mount = MountCartridge(); !mount.empty()) {
    std::vector<std::string> copied;
    for (const auto& entry : fs::recursive_directory_iterator(mount / "again")) {
      if (entry.is_regular_file()) copied.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(copied, std::vector<std::string>{"b"});
    EXPECT_EQ(md5sum(mount / "again" / fs::relative(local_.path() / "src" / "sub" / "b", local_.path())),
              md5sum(local_.path() / "src" / "sub" / "b"));
  }

  // Its source gone: refused.
  fs::remove(local_.path() / "src" / "sub" / "b");
  EXPECT_FALSE(manager_->isEnableToReRegistJobGroup(first, true, info));
}

TEST_F(JobGroupRoadTest, ReRegistrationChecksSeeTheCartridgeAsItIsNow) {
  // A destination folder made after its parent was listed is found.
  EXPECT_FALSE(manager_->isExistTransferDestination(u"E:\\later"));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\later", error), LibDriveIf::MakeDirSuccess);
  EXPECT_TRUE(manager_->isExistTransferDestination(u"E:\\later"));
  EXPECT_TRUE(manager_->isExistTransferDestination(u"E:\\"));

  // A group from the cartridge to a local folder, its sources listed by the transfer-list building.
  writeFile(local_.path() / "src" / "a", pattern(1000, 3));
  writeFile(local_.path() / "src" / "sub" / "b", pattern(3000, 4));
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\src"}, u"E:\\dst"));
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(sink_.waitFor("result 1/0")) << testing::PrintToString(sink_.lines());
  fs::create_directories(local_.path() / "back");
  ASSERT_NO_FATAL_FAILURE(list({u"E:\\dst\\src"}, u"L:\\back"));
  ASSERT_EQ(sink_.status.status_, TransferStatus::T_OK);
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(sink_.waitFor("result 1/0", 2)) << testing::PrintToString(sink_.lines());
  const JobGroupPtr back = manager_->getJobGroupList().back();
  ASSERT_EQ(back->getSourceVolume(), u"E:");
  TransferInfo info;
  ASSERT_TRUE(manager_->isEnableToReRegistJobGroup(back, false, info));
  ASSERT_EQ(info.files_.size(), 2u);
  for (const TransferFileEntry& file : info.files_) EXPECT_EQ(file.size_, file.name_ == u"a" ? 1000u : 3000u);

  // A source file deleted on the cartridge: refused.
  ASSERT_TRUE(LibDriveImpl::deleteFileImpl(u"E:\\dst\\src\\sub\\b", error));
  const size_t missing = LogCount("E: \\dst\\src\\sub\\b not exist");
  EXPECT_FALSE(manager_->isEnableToReRegistJobGroup(back, false, info));
  EXPECT_EQ(LogCount("E: \\dst\\src\\sub\\b not exist") - missing, 1u);

  // Another cartridge in the drive: neither its sources nor the folder made on the first one are there.
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
  drives_.drive->setMediaIn(false);
  KillHandler();
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("k300c"), *jov::emu::ParseMedium("KWC300R"), "SN-K300C", "ZARV    ",
                              kDiscSectors);
  std::string why;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "k300c", &why), STATUS_SUCCESS) << why;
  ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  drives_.drive->setMediaIn(true);
  ASSERT_NO_FATAL_FAILURE(StartHandler());
  ASSERT_TRUE(manager_->isExistTransferDestination(u"E:\\"));
  EXPECT_FALSE(manager_->isExistTransferDestination(u"E:\\later"));
  // Only the file that failed is asked for: it is on the first cartridge, not on this one.
  std::shared_ptr<JobList> jobs;
  back->getJobList(jobs, true);
  ASSERT_TRUE(jobs);
  for (const JobPtr& job : *jobs) {
    if (job->getSourceFileName() == u"a") job->setStatus(JobCode::Failed);
  }
  EXPECT_FALSE(manager_->isEnableToReRegistJobGroup(back, true, info));
}

// The cartridge taken out of the unit between a pack's size check and its read-back: a read-back that
// cannot open its file fails with the destination lost, not as a write error.
TEST_F(JobGroupRoadTest, ACartridgeRemovedBeforeTheReadBackFailsThePackAsLost) {
  ASSERT_NO_FATAL_FAILURE(ReplaceManager<RemovingManager>());
  auto& manager = static_cast<RemovingManager&>(*manager_);
  for (const char* name : {"a", "b", "c"}) writeFile(local_.path() / "src" / name, pattern(200000, name[0]));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\src"}, u"E:\\dst"));
  manager.remove = [this] {
    EXPECT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
    // Until the file system has seen the medium change.
    for (int wait = 0; wait < 500 && GetFileAttributesW(u"E:\\") != INVALID_FILE_ATTRIBUTES; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const size_t notMounted = LogCount("E: not mounted");
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  // Once the loss is seen the cartridge goes back in: the run, waiting for its volume to hold its
  // finished jobs against, ends.
  for (int wait = 0; wait < 6000 && LogCount("E: not mounted") == notMounted; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(LogCount("E: not mounted"), notMounted) << "the loss was not looked for";
  EXPECT_FALSE(manager.remove) << "the cartridge was taken out";
  KillHandler();
  std::string why;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "k300", &why), STATUS_SUCCESS) << why;
  ASSERT_NO_FATAL_FAILURE(StartHandler());
  ASSERT_TRUE(sink_.waitFor("result 0/1")) << testing::PrintToString(sink_.lines());
  const JobGroupPtr group = manager_->getJobGroupList().front();
  std::shared_ptr<JobList> jobs;
  group->getJobList(jobs, true);
  ASSERT_TRUE(jobs);
  // A file the file system still reads from its cache passes its read-back; none fails as a write error.
  size_t files = 0, lost = 0;
  for (const JobPtr& job : *jobs) {
    if (job->isFolderJob()) continue;
    ++files;
    SCOPED_TRACE(QString::fromStdU16String(job->getSourceFileName()).toStdString());
    if (job->getStatus() == JobCode::Finished) continue;
    EXPECT_EQ(job->getStatus(), JobCode::Failed);
    EXPECT_EQ(job->getAddedInformation(), AddedCode::DestinationLost);
    ++lost;
  }
  EXPECT_EQ(files, 3u);
  EXPECT_GE(lost, 1u);
  EXPECT_EQ(group->getAddedInformation(), AddedCode::DestinationLost);
}

TEST_F(JobGroupRoadTest, ARunningGroupIsSuspendedAndRestarted) {
  ASSERT_NO_FATAL_FAILURE(ReplaceManager<SuspendingManager>());
  const std::vector<std::string> names{"a", "b"};
  for (size_t i = 0; i < names.size(); ++i) writeFile(local_.path() / "src" / names[i], pattern(1u << 20, 5 + i));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\src"}, u"E:\\dst"));
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(sink_.waitFor("manager 2")) << testing::PrintToString(sink_.lines());
  const JobGroupPtr group = manager_->getJobGroupList().front();
  const std::string id = std::to_string(group->getJobGroupID());
  ASSERT_TRUE(sink_.waitFor("group " + id + " 6")) << testing::PrintToString(sink_.lines());
  EXPECT_EQ(manager_->getExecutionCount(), 1u) << "a suspended group keeps its execution";
  manager_->restartAllJobGroup();
  ASSERT_TRUE(sink_.waitFor("result 1/0")) << testing::PrintToString(sink_.lines());
  EXPECT_EQ(group->getStatus(), GroupCode::Finished);
  EXPECT_EQ(manager_->getTotalProgress().getEstimatedTime(), 0u) << "the batch is over";
  if (const fs::path mount = MountCartridge(); !mount.empty()) {
    for (const std::string& name : names) {
      EXPECT_EQ(md5sum(mount / "dst" / "src" / name), md5sum(local_.path() / "src" / name)) << name;
    }
  }
}

TEST_F(JobGroupRoadTest, TwoGroupsInARowKeepTheDriveExclusive) {
  writeFile(local_.path() / "a" / "small", pattern(1000, 3));
  writeFile(local_.path() / "b" / "big", pattern(2u << 20, 4));
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\a"}, u"E:\\"));
  const TransferInfo first = sink_.info;
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\b"}, u"E:\\"));
  const TransferInfo second = sink_.info;
  // The second group is queued while the first is being registered, so it waits for the drive.
  sink_.holdRegistration();
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(second, status, u"")) << "the list of the last build";
  EXPECT_FALSE(manager_->addJobGroup(first, status, u"")) << "an older list has no budgets";
  EXPECT_EQ(status.status_, TransferStatus::T_ERROR_INNER);
  ASSERT_TRUE(manager_->addJobGroup(second, status, u"again"));
  sink_.release();
  ASSERT_TRUE(sink_.waitFor("result 2/0")) << testing::PrintToString(sink_.lines());
  // The drives are released at the end of the pass that ended the batch: one more message, whose
  // refusal announces the status again.
  ASSERT_TRUE(sink_.waitFor("manager 0"));
  manager_->restartAllJobGroup();
  ASSERT_TRUE(sink_.waitFor("manager 0", 2));
  EXPECT_EQ(access_->exits.load(), 1) << "the drive passed from one group to the next in exclusive mode";
  EXPECT_FALSE(drives_.drive->isExclusive()) << drives_.drive->getExclusiveCount();
  for (const JobGroupPtr& group : manager_->getJobGroupList()) EXPECT_EQ(group->getStatus(), GroupCode::Finished);
}

TEST_F(JobGroupRoadTest, NewFoldersOfARegistration) {
  writeFile(local_.path() / "one" / "f", pattern(10, 1));
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\one\\f"}, u"E:\\"));
  ASSERT_EQ(sink_.status.status_, TransferStatus::T_OK);
  struct Case {
    std::u16string folder;
    TransferStatus::STATUS status;
  };
  const std::vector<Case> cases{
      {u"ends.", TransferStatus::T_ERROR_FILENAME},
      {u"ends ", TransferStatus::T_ERROR_FILENAME},
      {u".", TransferStatus::T_ERROR_FILENAME},
      {u"..", TransferStatus::T_ERROR_FILENAME},
      {u"q?", TransferStatus::T_ERROR_ILLEGAL_CHAR},
      {std::u16string(128, u'n'), TransferStatus::T_ERROR_FILENAME_LENGTH},
      {u"$", TransferStatus::T_ERROR_FILENAME},
      {u"ok\\$", TransferStatus::T_UNCHECKED},  // allowed one level deeper: registered
      {std::u16string(127, u'n'), TransferStatus::T_UNCHECKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.folder).toStdString());
    TransferStatus status;
    EXPECT_EQ(manager_->addJobGroup(sink_.info, status, c.folder), c.status == TransferStatus::T_UNCHECKED);
    EXPECT_EQ(status.status_, c.status);
  }
  // Zero jobs, and a list no build delivered.
  TransferInfo empty = sink_.info;
  TransferStatus status;
  empty.files_.clear();
  EXPECT_FALSE(manager_->addJobGroup(empty, status, u""));
  EXPECT_EQ(status.status_, TransferStatus::T_ERROR_INNER);
  // The job numbers of "ok\$": the file first (3), then the new folders from the deepest.
  TransferStatus again;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, again, u"ok\\$"));
  std::shared_ptr<JobList> jobs;
  sink_.lastNotified->getJobList(jobs, true);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 3u);
  EXPECT_EQ((*jobs)[0]->getJobID(), 3u);
  EXPECT_FALSE((*jobs)[0]->isFolderJob());
  EXPECT_EQ(QString::fromStdU16String((*jobs)[0]->getDestinationPath()).toStdString(), "ok\\$");
  EXPECT_EQ(QString::fromStdU16String((*jobs)[1]->getDestinationPath()).toStdString(), "ok\\$");
  EXPECT_EQ(QString::fromStdU16String((*jobs)[2]->getDestinationPath()).toStdString(), "ok");
  EXPECT_EQ((*jobs)[2]->getJobID(), 1u);
}

}  // namespace

namespace {

// A group larger than its cartridge stops, asks once for another, refuses the cartridges that cannot
// take it (the same one, none, one holding folders, a write-protected one) and continues on an empty
// one to its end: every
// file on one of the two cartridges, the label "first > second".
TEST_F(JobGroupRoadTest, AGroupContinuesOnANewCartridge) {
  ASSERT_NO_FATAL_FAILURE(ReplaceManager<SpanningManager>());
  user_.CallConfirmationDialog = user_.CartridgeSpanning = true;
  access_->setMedium("SN-K300");
  const std::map<std::string, size_t> files{{"a", 1u << 20}, {"b", 3u << 20}, {"c", 4096}};
  uint64_t seed = 11;
  for (const auto& [name, size] : files) writeFile(local_.path() / "src" / name, pattern(size, seed++));
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  ASSERT_TRUE(drive_.setVolumeLabel(u"E:\\", u"first"));
  drives_.drive->setMediaIn(true);

  ASSERT_NO_FATAL_FAILURE(list({u"L:\\src"}, u"E:\\dst"));
  ASSERT_TRUE(sink_.info.bCheckedCartridgeSpanning_);
  TransferStatus status;
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  const JobGroupPtr group = sink_.lastNotified;
  ASSERT_TRUE(group);
  const jg_id_type id = group->getJobGroupID();
  const std::string key = std::to_string(id);
  ASSERT_TRUE(sink_.waitFor("spanning " + key)) << testing::PrintToString(sink_.lines());
  EXPECT_EQ(group->getStatus(), GroupCode::Suspended);
  ASSERT_TRUE(group->getSpanningJob());
  EXPECT_EQ(group->getSpanningJob()->getSourceFileName(), u"b") << "the file larger than the room left";

  // The full cartridge itself, then none at all.
  manager_->restartJGCartridgeSpanning(id);
  ASSERT_TRUE(sink_.waitFor("check " + key + " 1")) << testing::PrintToString(sink_.lines());
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
  drives_.drive->setMediaIn(false);  // as the engine's media notification does
  KillHandler();                      // the service launches one for the next volume
  manager_->restartJGCartridgeSpanning(id);
  ASSERT_TRUE(sink_.waitFor("check " + key + " 2")) << testing::PrintToString(sink_.lines());

  // A new cartridge holding two folders, then emptied.
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("k300b"), *jov::emu::ParseMedium("KWC300R"), "SN-K300B", "ZARV    ",
                              kDiscSectors);
  std::string why;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "k300b", &why), STATUS_SUCCESS) << why;
  access_->setMedium("SN-K300B");
  ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  drives_.drive->setMediaIn(true);
  ASSERT_NO_FATAL_FAILURE(StartHandler());
  ASSERT_TRUE(drive_.setVolumeLabel(u"E:\\", u"second"));
  for (const char16_t* folder : {u"E:\\x", u"E:\\y"}) ASSERT_EQ(LibDriveImpl::makeDirImpl(folder, error), LibDriveIf::MakeDirSuccess);
  manager_->restartJGCartridgeSpanning(id);
  ASSERT_TRUE(sink_.waitFor("check " + key + " 5")) << testing::PrintToString(sink_.lines());
  for (const char16_t* folder : {u"E:\\x", u"E:\\y"}) ASSERT_TRUE(LibDriveImpl::deleteDirImpl(folder, error));
  // The same cartridge with its write-protect switch on, then off again.
  for (const bool protect : {true, false}) {
    ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
    drives_.drive->setMediaIn(false);
    KillHandler();
    jov::emu::Cartridge(jov::emu::CartridgePath("k300b")).SetWriteProtect(protect);
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "k300b", &why), STATUS_SUCCESS) << why;
    ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
    drives_.drive->setMediaIn(true);
    if (!protect) break;
    manager_->restartJGCartridgeSpanning(id);
    ASSERT_TRUE(sink_.waitFor("check " + key + " 3")) << testing::PrintToString(sink_.lines());
  }
  ASSERT_NO_FATAL_FAILURE(StartHandler());
  manager_->restartJGCartridgeSpanning(id);
  ASSERT_TRUE(sink_.waitFor("restarting")) << testing::PrintToString(sink_.lines());
  ASSERT_TRUE(sink_.waitFor("manager 0")) << testing::PrintToString(sink_.lines());
  std::shared_ptr<JobList> jobs;
  group->getJobList(jobs, true);
  std::string outcome;
  for (const JobPtr& job : jobs ? *jobs : JobList{}) {
    outcome += QString::fromStdU16String(job->getSourceFileName()).toStdString() + ":" + std::to_string(job->getStatus()) + "/" +
               std::to_string(job->getAddedInformation()) + " ";
  }
  EXPECT_EQ(group->getStatus(), GroupCode::Finished) << outcome;
  EXPECT_EQ(sink_.lines().back(), "manager 0");
  EXPECT_TRUE(sink_.waitFor("result 1/0")) << testing::PrintToString(sink_.lines());
  EXPECT_EQ(group->getDestinationVolumeLabel(), u"first > second");
  EXPECT_EQ(group->getUsedCartridges().size(), 2u);
  const std::vector<std::string> lines = sink_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "spanning " + key), 1) << "asked once";

  // Each file on exactly one of the two cartridges, whole.
  auto present = [&](const std::string& name) {
    DWORD attributes = 0;
    return drive_.getFileAttributes(u"E:\\dst\\src\\" + QString::fromStdString(name).toStdU16String(), attributes);
  };
  std::map<std::string, int> seen;
  if (const fs::path mount = MountCartridge(); !mount.empty()) {
    for (const auto& [name, size] : files) {
      if (!present(name)) continue;
      ++seen[name];
      EXPECT_EQ(md5sum(mount / "dst" / "src" / name), md5sum(local_.path() / "src" / name)) << name;
    }
    bridge_.reset();
  } else {
    for (const auto& [name, size] : files) seen[name] += present(name) ? 1 : 0;
  }
  EXPECT_EQ(seen["b"], 1) << "b went to the second cartridge";
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "k300", &why), STATUS_SUCCESS) << why;
  access_->setMedium("SN-K300");
  ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  for (const auto& [name, size] : files) {
    seen[name] += present(name) ? 1 : 0;
    EXPECT_EQ(seen[name], 1) << name << " is on one cartridge exactly";
  }
}

}  // namespace

namespace {

using Result = JobManager::FileOperationResult;

// The lists' file operations on the cartridge while no group runs: new folders under the naming rule,
// a folder that exists, renames and moves, paths written with forward slashes.
TEST_F(JobGroupRoadTest, FileOperationsOnTheCartridge) {
  const struct {
    std::u16string path, name;
    Result result;
  } folders[] = {
      {u"E:\\new", u"new", {0, 0}},
      {u"E:/new/deeper", u"deeper", {0, 0}},
      {u"E:\\.", u".", {5, 0}},
      {u"E:\\x.", u"x.", {5, 0}},
      {u"E:\\" + std::u16string(128, u'n'), std::u16string(128, u'n'), {3, 0}},
      {u"E:\\a?b", u"a?b", {4, 0}},
      {u"E:\\$", u"$", {5, 0}},
      {u"E:\\new\\$", u"$", {0, 0}},
  };
  LibDriveImpl direct;
  auto exists = [&](const std::u16string& path) {
    DWORD attributes = 0;
    return direct.getFileAttributes(path, attributes);
  };
  for (const auto& c : folders) {
    const std::string label = QString::fromStdU16String(c.path).toStdString();
    EXPECT_EQ(manager_->createFolder(c.path, c.name), c.result) << label;
    std::u16string backslashed = c.path;
    std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
    if (c.name != u".") EXPECT_EQ(exists(backslashed), c.result.code == 0) << label;  // "E:\." is the root
  }
  const Result again = manager_->createFolder(u"E:\\new", u"new");
  EXPECT_EQ(again.code, 2);
  EXPECT_NE(again.detail, 0u) << "the system's error of the refusal";

  HANDLE file = INVALID_HANDLE_VALUE;
  ASSERT_EQ(direct.openFile(u"E:\\new\\f.txt", LibDriveIf::CreateNew, std::nullopt, &file), LibDriveIf::OpenSuccess);
  ASSERT_EQ(direct.writeFile(&file, 4, "data"), LibDriveIf::WriteSuccess);
  direct.closeFile(&file);
  EXPECT_EQ(manager_->renameFile(u"E:\\new\\f.txt", u"E:\\new\\g.txt", u"g.txt"), (Result{0, 0}));
  EXPECT_EQ(manager_->renameFile(u"E:\\new\\g.txt", u"E:\\new\\g?.txt", u"g?.txt"), (Result{4, 0}));
  // A move names no new name: no naming check.
  EXPECT_EQ(manager_->renameFile(u"E:/new/g.txt", u"E:/new/deeper/g.txt", u""), (Result{0, 0}));
  EXPECT_TRUE(exists(u"E:\\new\\deeper\\g.txt"));
  EXPECT_EQ(manager_->renameFolder(u"E:\\new\\deeper", u"E:\\new\\other", u"other"), (Result{0, 0}));
  EXPECT_TRUE(exists(u"E:\\new\\other\\g.txt"));
  EXPECT_FALSE(exists(u"E:\\new\\deeper"));
}

// "Open" goes to the media browser when it takes the path; otherwise the desktop's opener (a stand-in
// found through PATH) is started with the Linux path and the call answers before the opener ends.
TEST_F(JobGroupRoadTest, OpenWithTheFileManager) {
  const fs::path bin = local_.path() / "bin", record = local_.path() / "opened", release = local_.path() / "release",
                 ended = local_.path() / "ended";
  fs::create_directories(bin);
  fs::create_directories(local_.path() / "some folder");
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << ".part'\nmv '" << record.string() << ".part' '"
           << record.string() << "'\nwhile [ ! -e '" << release.string() << "' ]; do sleep 0.05; done\n: > '"
           << ended.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  std::vector<std::u16string> browsed;
  manager_->setMediaBrowserOpener([&](const std::u16string& target, bool& failed) {
    failed = false;
    browsed.push_back(target);
    return target.rfind(u"E:", 0) == 0;
  });
  EXPECT_EQ(manager_->openWithExplorer(u"E:/dst"), (Result{0, 0}));
  EXPECT_FALSE(fs::exists(record)) << "the media browser took it";
  EXPECT_EQ(manager_->openWithExplorer(u"L:\\some folder"), (Result{0, 0}));
  // The answer came while the opener still runs: it ends only once released.
  while (!fs::exists(record)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  const std::string argument((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argument, (local_.path() / "some folder").string());
  std::ofstream(release).put('x');
  // The opener ends before the test's folder goes: left running, it would hold the test's output open.
  while (!fs::exists(ended)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(browsed, (std::vector<std::u16string>{u"E:\\dst", u"L:\\some folder"}));
  setenv("PATH", path.c_str(), 1);
}

}  // namespace

namespace {

// The Divar killed in the middle of a group. A child of the test runs the job manager on a machine of
// its own over the test's job store and source folder; once two files were verified it stops inside
// the next file and leaves a mark, and the test kills it with SIGKILL. A new job manager over the same
// store brings the group back interrupted: the verified files stay Finished with their MD5, every other
// job is Failed, and the group that was still waiting is gone.
constexpr int kKilledFiles = 6;
constexpr int kVerifiedBeforeKill = 2;

// Stops the execution's thread for good at the first progress report after kVerifiedBeforeKill files
// were verified (and stored).
class StoppingManager : public JobManager {
 public:
  using JobManager::JobManager;
  void notifyJobStatusChange(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) override {
    JobManager::notifyJobStatusChange(exec, group, job);
    recordVerified(job);
  }
  // The read-back reports its finished jobs as completed checks, after storing them.
  void notifyJobExecVerify(JobExec& exec, const JobGroupPtr& group, const JobList& matched, const JobList& checked) override {
    JobManager::notifyJobExecVerify(exec, group, matched, checked);
    for (const JobPtr& job : checked) recordVerified(job);
  }
  void notifyJobProgress(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) override {
    if (verifiedCount() >= kVerifiedBeforeKill && job->getStatus() == JobCode::Processing) {
      stopped_ = true;
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    JobManager::notifyJobProgress(exec, group, job);
  }
  bool stopped() const { return stopped_; }

 private:
  void recordVerified(const JobPtr& job) {
    if (job->isFolderJob() || job->getStatus() != JobCode::Finished) return;
    std::lock_guard lock(mutex_);
    verified_.insert(job->getJobID());
  }
  int verifiedCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(verified_.size());
  }
  std::mutex mutex_;
  std::set<uint32_t> verified_;  // a job's end is reported more than once
  std::atomic<bool> stopped_{false};
};

TEST_F(JobGroupRoadTest, KilledChildRunsAGroupUntilStopped) {
  const char* store = std::getenv("JOV_KILLED_DIVAR_STORE");
  const char* local = std::getenv("JOV_KILLED_DIVAR_LOCAL");
  if (!store || !local) GTEST_SKIP() << "started by the kill test only";
  manager_->threadEnd();
  JobGroupDataBase::close();
  jov::SetDriveRoot(u'S', store);
  jov::SetDriveRoot(u'L', local);
  ASSERT_TRUE(JobGroupDataBase::open());
  JOVExplorerMasterSetting master;
  master.MaxPackedGroupNum = 1;  // every file verified and stored on its own
  auto stopping = std::make_shared<StoppingManager>(&drives_, master, [this] { return user_; });
  manager_ = stopping;
  ASSERT_TRUE(manager_->initialize());
  manager_->setEventHandler(&sink_);
  sink_.manager = manager_.get();
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  TransferStatus status;
  ASSERT_NO_FATAL_FAILURE(list({u"L:\\src"}, u"E:\\dst"));
  // The second group, queued with the first, needs the same drive: it waits behind the first.
  sink_.holdRegistration();
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u""));
  ASSERT_TRUE(manager_->addJobGroup(sink_.info, status, u"again"));
  sink_.release();
  ASSERT_TRUE(sink_.waitFor("registered 2"));
  while (!stopping->stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ofstream(fs::path(local) / "stopped") << "stopped";
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST_F(JobGroupRoadTest, TheDivarKilledDuringAGroupKeepsWhatWasVerified) {
  for (int i = 0; i < kKilledFiles; ++i) {
    writeFile(local_.path() / "src" / ("f" + std::to_string(i)), pattern(200000, 90 + i));
  }
  const fs::path mark = local_.path() / "stopped";
  const pid_t child = fork();
  if (child == 0) {
    // Its own process group, so that its writer handler goes with it; its machine inside the test's folder.
    setpgid(0, 0);
    fs::create_directories(local_.path() / "child");
    setenv("TMPDIR", (local_.path() / "child").c_str(), 1);
    setenv("JOV_KILLED_DIVAR_STORE", store_.path().c_str(), 1);
    setenv("JOV_KILLED_DIVAR_LOCAL", local_.path().c_str(), 1);
    execl("/proc/self/exe", "divar_engine_tests", "--gtest_filter=JobGroupRoadTest.KilledChildRunsAGroupUntilStopped",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  bool ended = false;
  while (!fs::exists(mark) && !ended) {
    ended = waitpid(child, &status, WNOHANG) == child;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(fs::exists(mark)) << "the child ended before it stopped inside a file";

  // A new Divar over the same store.
  const std::string interrupted = ".000] Processing of job group was interrupted by the end of Velarion Divar. ";
  const size_t interruptedBefore = LogCount(interrupted);
  manager_->threadEnd();
  JobGroupDataBase::close();
  ASSERT_TRUE(JobGroupDataBase::open());
  ReplaceManager<JobManager>();
  const auto groups = manager_->getJobGroupList();
  ASSERT_EQ(groups.size(), 1u) << "the waiting group is gone";
  EXPECT_EQ(groups.front()->getStatus(), GroupCode::PartiallyFinished);
  // The user's history names the interrupted group once (the waiting group was never started).
  EXPECT_EQ(LogCount(interrupted) - interruptedBefore, 1u);
  EXPECT_GE(LogCount(interrupted + std::to_string(groups.front()->getJobGroupID()) + " Partially finished"), 1u);
  std::shared_ptr<JobList> jobs;
  groups.front()->getJobList(jobs, true);
  ASSERT_TRUE(jobs);
  int finished = 0, files = 0;
  for (const JobPtr& job : *jobs) {
    if (job->isFolderJob()) continue;
    ++files;
    const std::string name = QString::fromStdU16String(job->getSourceFileName()).toStdString();
    SCOPED_TRACE(name);
    if (job->getStatus() == JobCode::Finished) {
      ++finished;
      EXPECT_EQ(job->getMd5().toStdString(), md5sum(local_.path() / "src" / name));
    } else {
      EXPECT_EQ(job->getStatus(), JobCode::Failed);
    }
  }
  EXPECT_EQ(files, kKilledFiles);
  EXPECT_EQ(finished, kVerifiedBeforeKill);
}

}  // namespace
