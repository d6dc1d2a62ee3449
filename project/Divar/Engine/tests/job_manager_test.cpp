// The job manager's thread with a recording event sink and a real job store file: priority messages
// overtake the normal queue, the exit ends the loop and what follows it has no effect, a handler that
// throws leaves the thread running, and the start-up deletes the waiting groups and fails their jobs.
// The groups copy between local folders, so that no drive takes part; starting an execution is only
// recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "JOVExplorerEngineImpl.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "JobManagerProxy.h"
#include "JOVDriveObject.h"
#include "JobExec.h"
#include "LibDriveImpl.h"
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "testsupport/temp_machine.h"
#include "job_exec_fixture.h"
#include "../../tests/watchdog.h"

namespace {

namespace fs = std::filesystem;

class RecordingSink : public IJobManagerEvent {
 public:
  void jmev_jobGroupRegistered(const JobGroupPtr& group) override {
    const jg_id_type id = group->getJobGroupID();
    {
      std::unique_lock lock(mutex_);
      if (id == blockAt_) {
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !blocked_; });
      }
    }
    add("registered " + std::to_string(id));
    if (id == throwAt_) throw std::runtime_error("sink refused");
  }
  void jmev_jobGroupUnRegistered(const JobGroupPtr& group) override {
    add("unregistered " + std::to_string(group->getJobGroupID()));
  }
  void jmev_jobManagerStatusChanged() override { add("status " + std::to_string(manager->getStatus())); }
  void jmev_notifyJobResult(uint32_t ok, uint32_t ng) override {
    add("result " + std::to_string(ok) + "/" + std::to_string(ng));
  }
  void jmev_cartridgeSpanning(jg_id_type id) override { add("spanning " + std::to_string(id)); }

  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  bool waitFor(const std::string& line, size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= count;
    });
  }
  size_t count(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::count(lines_.begin(), lines_.end(), line);
  }
  // The handler of group `id`'s registration waits until release.
  void blockAt(jg_id_type id) {
    std::lock_guard lock(mutex_);
    blockAt_ = id;
    blocked_ = true;
  }
  // Waits until the blocked handler runs.
  void waitBlocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    blocked_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  jg_id_type throwAt_ = kNoJobGroupId;
  JobManager* manager = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  jg_id_type blockAt_ = kNoJobGroupId;
  bool blocked_ = false;
  bool entered_ = false;
};

class NoDrives : public LibCallback {
 public:
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string&) override { return nullptr; }
};

// Records the groups it would start instead of running them.
class TestManager : public JobManager {
 public:
  using JobManager::JobManager;
  std::vector<jg_id_type> started;
  bool holdQueue = false;  // nothing starts: the groups stay waiting
  bool keepExecutions = false;  // a started group stays executing (its run never begins)
  void postExit() { post(new ThreadMessage(MsgExit)); }
  void dropExecutions() {
    std::lock_guard lock(managerMutex_);
    executions_.clear();
  }
  std::recursive_mutex& managerLock() { return managerMutex_; }
  using JobManager::checkDatabaseLimit;

 protected:
  void checkOfExecutableJobGroup(JobGroupPtr& held) override {
    if (!holdQueue) JobManager::checkOfExecutableJobGroup(held);
  }
  void startExecution(const JobGroupPtr& group) override {
    started.push_back(group->getJobGroupID());
    if (!keepExecutions) return;
    auto exec = std::make_shared<JobExec>(shared_from_this(), group, nullptr, nullptr, JobExec::Settings{});
    std::lock_guard lock(managerMutex_);
    executions_[exec.get()] = exec;
  }
};

class JobManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'S', dir_.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    fs::create_directories(dir_.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
    ASSERT_TRUE(JobGroupDataBase::open());
  }
  void TearDown() override {
    manager_.reset();
    JobGroupDataBase::close();
    jov::SetDriveRoot(u'S', {});
  }
  void start() {
    manager_ = std::make_shared<TestManager>(&drives_, JOVExplorerMasterSetting{}, nullptr);
    ASSERT_TRUE(manager_->initialize());
    manager_->setEventHandler(&sink_);
    sink_.manager = manager_.get();
  }
  static JobGroupPtr group(jg_id_type id, int32_t status = GroupCode::Waiting, int jobs = 2) {
    auto made = std::make_shared<JobGroup>(u"S:", u"S:", u"\\src", u"\\dst");
    made->setJobGroupID(id);
    made->setRegistrationDateTime(QDateTime::currentDateTime());
    made->setStatus(status);
    made->setNextJobId(jobs);
    for (int i = 0; i < jobs; ++i) {
      auto job = std::make_shared<Job>(u"", u"", u"f" + QString::number(i).toStdU16String(), false);
      job->setStatus(JobCode::Registered);
      made->addJob(job);
    }
    return made;
  }
  static std::vector<jg_id_type> ids(const std::vector<JobGroupPtr>& groups) {
    std::vector<jg_id_type> result;
    for (const auto& each : groups) result.push_back(each->getJobGroupID());
    return result;
  }

  jov::testing::TempDir dir_;
  NoDrives drives_;
  RecordingSink sink_;
  std::shared_ptr<TestManager> manager_;
};

// A destination whose folders are made only when the test lets them.
class GatedFolders : public LibDriveImpl {
 public:
  MakeDirStatus makeDir(const std::u16string& path, DWORD& error) override {
    {
      std::unique_lock lock(mutex);
      creating = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
    }
    return LibDriveImpl::makeDir(path, error);
  }
  void waitCreating() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return creating; });
  }
  void letGo() {
    std::lock_guard lock(mutex);
    go = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool creating = false, go = false;
};

// The manager lock comes before a drive's job lock: a transfer-list build takes the manager lock and
// then waits for the destination's job lock, while a group makes a folder under that job lock. The
// group's report of the folder must not wait for the manager lock meanwhile.
TEST_F(JobManagerTest, AGroupMakingAFolderNeverWaitsForTheManagerLock) {
  divar_testing::Watchdog watchdog("a group under the job lock waited for the manager lock of a transfer-list build");
  ASSERT_NO_FATAL_FAILURE(start());
  fs::create_directories(dir_.path() / "dst");
  auto made = std::make_shared<JobGroup>(u"S:", u"S:", u"\\src", u"\\dst");
  made->setJobGroupID(7);
  made->setStatus(GroupCode::Waiting);
  made->setNextJobId(1);
  JobGroup::CartridgeInfo cartridge;
  cartridge.mediaSerialNumber = u"SN-1";
  made->setDestinationCartridgeInfo(cartridge);
  auto folder = std::make_shared<Job>(u"", u"", u"made", true);
  folder->setStatus(JobCode::Registered);
  made->addJob(folder);
  auto destination = std::make_shared<jobexec_testing::StandInDrive>();
  auto gated = std::make_shared<GatedFolders>();
  auto exec = std::make_shared<JobExec>(manager_, made, nullptr, destination, JobExec::Settings{});
  exec->setDriveInterfaces(std::make_shared<LibDriveImpl>(), gated);
  exec->execute();
  gated->waitCreating();  // the group holds the job lock now

  std::mutex mutex;
  std::condition_variable changed;
  bool managerHeld = false;
  std::thread build([&] {
    std::lock_guard managerLock(manager_->managerLock());
    {
      std::lock_guard lock(mutex);
      managerHeld = true;
      changed.notify_all();
    }
    std::unique_ptr<JobDriveObject::JobLock> jobLock;
    destination->createScopedLock(jobLock);
    jobLock->lock();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return managerHeld; });
  }
  gated->letGo();
  build.join();
  exec->join();
  EXPECT_EQ(folder->getStatus(), JobCode::Finished);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "dst" / "made"));
  // The group's notices are handled before the store closes.
  manager_->threadEnd();
}

TEST_F(JobManagerTest, ASuspendOvertakesTwentyQueuedMessages) {
  ASSERT_NO_FATAL_FAILURE(start());
  sink_.blockAt(1);
  manager_->queueingJobGroup(group(1));
  sink_.waitBlocked();
  for (jg_id_type id = 2; id <= 21; ++id) manager_->queueingJobGroup(group(id));
  manager_->suspendAllJobGroup();
  sink_.release();
  ASSERT_TRUE(sink_.waitFor("registered 21"));
  const auto lines = sink_.lines();
  const auto first = std::find(lines.begin(), lines.end(), "registered 1");
  const auto second = std::find(lines.begin(), lines.end(), "registered 2");
  ASSERT_NE(first, lines.end());
  // Group 1's pass made the manager Processing and started the group; the suspend came next and moved
  // the status to TransitionToSuspended; only then the queued groups.
  EXPECT_EQ(std::vector<std::string>(first, second),
            (std::vector<std::string>{"registered 1", "status 1", "status 3", "result 0/0", "status 0"}))
      << testing::PrintToString(lines);
  ASSERT_FALSE(manager_->started.empty());
  EXPECT_EQ(manager_->started.front(), 1u);
  EXPECT_EQ(JobGroupDataBase::getInstance()->readAllJobGroup()->size(), 21u);
}

TEST_F(JobManagerTest, MessagesAfterTheExitHaveNoEffect) {
  ASSERT_NO_FATAL_FAILURE(start());
  sink_.blockAt(1);
  manager_->queueingJobGroup(group(1));
  sink_.waitBlocked();
  // Behind group 1: the exit, then a group, a removal and a cancel.
  manager_->postExit();
  manager_->queueingJobGroup(group(2));
  manager_->removeJobGroup(manager_->getJobGroupByID(1));
  manager_->cancelJobGroup(manager_->getJobGroupByID(1));
  sink_.release();
  manager_->exitRequestToMainThread();
  EXPECT_TRUE(manager_->isExiting());
  const auto lines = sink_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "registered 2"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "unregistered 1"), 0);
  EXPECT_EQ(ids(manager_->getJobGroupList()), std::vector<jg_id_type>{1});
  // The exit deleted the waiting group from the store, as a restart does.
  EXPECT_TRUE(JobGroupDataBase::getInstance()->readAllJobGroup()->empty());
}

TEST_F(JobManagerTest, AThrowingHandlerLeavesTheThreadRunning) {
  ASSERT_NO_FATAL_FAILURE(start());
  manager_->holdQueue = true;
  sink_.throwAt_ = 1;
  manager_->queueingJobGroup(group(1));
  manager_->queueingJobGroup(group(2));
  ASSERT_TRUE(sink_.waitFor("registered 2"));
  // Without an event sink a status change throws too; the thread goes on.
  manager_->setEventHandler(nullptr);
  manager_->removeJobGroup(group(3));
  manager_->setEventHandler(&sink_);
  manager_->removeJobGroup(manager_->getJobGroupByID(2));
  EXPECT_TRUE(sink_.waitFor("unregistered 2"));
}

TEST_F(JobManagerTest, StartUpDeletesWaitingGroupsAndFailsTheirJobs) {
  JobGroupDataBase& store = *JobGroupDataBase::getInstance();
  ASSERT_TRUE(store.insertJobGroup(group(1, GroupCode::Waiting)));
  ASSERT_TRUE(store.insertJobGroup(group(2, GroupCode::Suspended)));
  ASSERT_TRUE(store.insertJobGroup(group(3, GroupCode::Finished, 1)));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(ids(manager_->getJobGroupList()), (std::vector<jg_id_type>{2, 3}));
  EXPECT_TRUE(manager_->getWaitingQueue().empty());
  for (const JobGroupPtr& each : manager_->getJobGroupList()) {
    std::shared_ptr<JobList> jobs;
    each->getJobList(jobs, true);
    ASSERT_TRUE(jobs);
    for (const JobPtr& job : *jobs) EXPECT_EQ(job->getStatus(), JobCode::Failed) << each->getJobGroupID();
  }
  EXPECT_EQ(manager_->getStatus(), JobManager::NoExecutableJob);
}

// Completed groups beyond the store's thousand go, oldest first: those the manager lists leave its list
// (told to the windows after an execution, not at start-up); those it never listed are named in the log.
TEST_F(JobManagerTest, GroupsBeyondTheStoresLimitLeaveTheList) {
  const std::string store = JobGroupDataBase::getInstance()->getHostPath().toStdString();
  const auto sql = [&](const std::string& statements) {
    std::ofstream(dir_.path() / "script.sql") << statements;
    ASSERT_EQ(std::system(("sqlite3 '" + store + "' < '" + (dir_.path() / "script.sql").string() + "'").c_str()), 0);
  };
  // Finished groups of one job each, registered a second apart from `first` on.
  const auto insert = [&](int from, int to, int first) {
    return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(to) +
           ") INSERT INTO JobGroup (JobGroupID,RegistrationDateTime,SourcePath,DestinationPath,RepresentSourcePath,"
           "RepresentDestinationPath,RepresentFileName,DestinationVolume,SourceVolume,JobNumber,Status,TotalBytes,"
           "AddedInformation,OrderNumber) SELECT i, strftime('%Y-%m-%dT%H:%M:%S.000', '2024-01-01', '+' || (i - " +
           std::to_string(from) + " + " + std::to_string(first) + ") || ' seconds'),'','','','','','S:','S:',1,1,0,25,i FROM n;";
  };
  ASSERT_NO_FATAL_FAILURE(sql(insert(10, 1011, 100)));  // 1002 groups
  ASSERT_NO_FATAL_FAILURE(start());
  const auto listed = ids(manager_->getJobGroupList());
  ASSERT_EQ(listed.size(), 1000u);
  EXPECT_EQ(listed.front(), 12u) << "the two oldest went at start-up";
  EXPECT_EQ(sink_.count("unregistered 10") + sink_.count("unregistered 11"), 0u);

  // Two older groups the manager never read, then one newer than all.
  ASSERT_NO_FATAL_FAILURE(sql(insert(1, 2, 0)));
  const size_t before = divar_testing::LogCount("JobGroupID=1 is not found.") + divar_testing::LogCount("JobGroupID=2 is not found.");
  manager_->checkDatabaseLimit(true);
  EXPECT_EQ(divar_testing::LogCount("JobGroupID=1 is not found.") + divar_testing::LogCount("JobGroupID=2 is not found."),
            before + 2);
  EXPECT_EQ(manager_->getJobGroupList().size(), 1000u);
  ASSERT_NO_FATAL_FAILURE(sql(insert(5000, 5000, 5000)));
  manager_->checkDatabaseLimit(true);
  EXPECT_EQ(sink_.count("unregistered 12"), 1u);
  EXPECT_EQ(ids(manager_->getJobGroupList()).front(), 13u);
}

}  // namespace

namespace {

TEST(JobManagerNames, TheNamingRule) {
  struct Case {
    std::u16string name;
    bool underRoot;
    bool sourceIsCartridge;
    int32_t result;
  };
  const std::vector<Case> cases{
      {u"plain", true, false, JobManager::NameOK},
      {u"", false, false, JobManager::NameOK},
      {u".", false, false, JobManager::NameDot},
      {u"..", false, false, JobManager::NameDotDot},
      {u"a.", false, false, JobManager::NameEndsWithDot},
      {u"a ", false, false, JobManager::NameEndsWithSpace},
      {u"$", true, false, JobManager::NameDollar},
      {u"$$", true, false, JobManager::NameDoubleDollar},
      {u"$", false, false, JobManager::NameOK},
      {u"$x", true, false, JobManager::NameOK},
      {u"a?b", false, false, JobManager::NameIllegalChar},
      {std::u16string(1, char16_t(0x1F)), false, false, JobManager::NameIllegalChar},
      {std::u16string(127, u'n'), false, false, JobManager::NameOK},
      {std::u16string(128, u'n'), false, false, JobManager::NameTooLong},
      // The length decides before a late illegal character.
      {std::u16string(127, u'n') + u"?", false, false, JobManager::NameTooLong},
      // From a cartridge only the root's "$" and "$$" count.
      {u"a?b.", true, true, JobManager::NameOK},
      {u"$", true, true, JobManager::NameDollar},
      {u"$$", false, true, JobManager::NameOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString());
    std::vector<char16_t> chars{u'z'};
    EXPECT_EQ(JobManager::checkFileName(c.name, c.underRoot, chars, c.sourceIsCartridge), c.result);
    if (c.result == JobManager::NameIllegalChar) EXPECT_EQ(chars.size(), 1u);
  }
}

// The SmartVerify thresholds of the master settings reach the jobs made afterwards, and the packs.
TEST(JobManagerNames, NewJobsTakeTheSmartVerifyThresholds) {
  NoDrives drives;
  JOVExplorerMasterSetting master;
  master.SmartVerifyAvgSize = 100;
  master.SmartVerifyTotalSize = 300;
  JobManager manager(&drives, master, nullptr);
  JobList jobs;
  for (uint64_t size : {150, 150}) {
    auto job = std::make_shared<Job>(u"", u"", u"f", false);
    job->setFileSize(size);
    job->setStatus(JobCode::Registered);
    jobs.push_back(job);
  }
  EXPECT_EQ(jobs[0]->getSmartVerifyAvgSize(), 100u);
  EXPECT_EQ(jobs[0]->getSmartVerifyTotalSize(), 300u);
  JobExec::markPackedGroups(jobs, 1000, 8192);
  EXPECT_TRUE(jobs.back()->getPacking().averageLarge);
  EXPECT_TRUE(jobs.back()->getPacking().totalLarge);
  const JOVExplorerMasterSetting defaults;
  Job::setSmartVerifyDefaults(defaults.SmartVerifyAvgSize, defaults.SmartVerifyTotalSize);
}

TEST(JobManagerUsedPaths, WholeFolderNamesOnly) {
  NoDrives drives;
  JobManager manager(&drives, JOVExplorerMasterSetting{}, nullptr);
  // Two groups writing at once to C:\data and C:\data2.
  manager.addUsedPath(QStringLiteral("C:\\data\\"));
  manager.addUsedPath(QStringLiteral("C:\\data2"));
  manager.addUsedFile(u"C:\\data2\\sub\\file");
  manager.addUsedFile(u"C:\\data\\x");
  struct Case {
    const char* path;
    bool used;
  };
  for (const Case& c : {Case{"C:\\", true}, Case{"C:\\data", true}, Case{"C:\\data2", true},
                        Case{"C:\\data2\\sub", true}, Case{"C:\\data2\\sub\\file", true}, Case{"C:\\data2\\other", false},
                        Case{"C:\\data\\x", true}, Case{"C:\\data\\sub", false}, Case{"C:\\data3", false},
                        Case{"C:\\dat", false}}) {
    EXPECT_EQ(manager.isPathUsedByJobGroup({QString::fromLatin1(c.path)}), c.used) << c.path;
  }
  manager.removeUsedFile(u"C:\\data2\\sub\\file");
  EXPECT_FALSE(manager.isPathUsedByJobGroup({QStringLiteral("C:\\data2\\sub")}));
  manager.removeUsedPath(QStringLiteral("C:\\data2"));
  EXPECT_FALSE(manager.isPathUsedByJobGroup({QStringLiteral("C:\\data2")}));
  EXPECT_TRUE(manager.isPathUsedByJobGroup({QStringLiteral("C:\\data")}));
}

}  // namespace

namespace {

TEST_F(JobManagerTest, QueueControl) {
  ASSERT_NO_FATAL_FAILURE(start());
  manager_->holdQueue = true;
  for (jg_id_type id = 1; id <= 4; ++id) manager_->queueingJobGroup(group(id));
  ASSERT_TRUE(sink_.waitFor("registered 4"));
  // Reorder A (1) and B (2), given as B, A, after C (3): C, A, B.
  manager_->reorderJobGroup({2, 1}, 3);
  // Cancel of a waiting group is refused; removal of a waiting group is done.
  manager_->cancelJobGroup(manager_->getJobGroupByID(4));
  manager_->removeJobGroup(manager_->getJobGroupByID(4));
  ASSERT_TRUE(sink_.waitFor("unregistered 4"));
  EXPECT_EQ(ids(manager_->getJobGroupList()), (std::vector<jg_id_type>{3, 1, 2}));
  EXPECT_EQ(ids(manager_->getWaitingQueue()), (std::vector<jg_id_type>{3, 1, 2}));
  EXPECT_EQ(JobGroupDataBase::getInstance()->readAllJobGroup()->size(), 3u);
  EXPECT_EQ(manager_->getJobGroupCounter(), std::make_pair(3, 0));
  // Groups waiting, nothing executing: a suspend ends at once in Suspended, a restart in Processing.
  const size_t before = sink_.lines().size();
  manager_->suspendAllJobGroup();
  manager_->restartAllJobGroup();
  manager_->removeJobGroup(manager_->getJobGroupByID(3));
  ASSERT_TRUE(sink_.waitFor("unregistered 3"));
  const auto lines = sink_.lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()),
            (std::vector<std::string>{"status 3", "status 2", "status 4", "status 1", "unregistered 3"}));
}

TEST_F(JobManagerTest, OneCartridgeQuestionAtATime) {
  ASSERT_NO_FATAL_FAILURE(start());
  manager_->holdQueue = true;
  for (jg_id_type id = 1; id <= 2; ++id) manager_->queueingJobGroup(group(id));
  ASSERT_TRUE(sink_.waitFor("registered 2"));
  std::vector<std::shared_ptr<JobExec>> executions;
  for (jg_id_type id = 1; id <= 2; ++id) {
    auto exec = std::make_shared<JobExec>(manager_, manager_->getJobGroupByID(id), nullptr, nullptr, JobExec::Settings{});
    manager_->notifyJGCartridgeSpanning(*exec, exec->group());
    executions.push_back(exec);
  }
  ASSERT_TRUE(sink_.waitFor("spanning 1"));
  // The second group is asked about once the first gives up (its cancel moves the queue on).
  manager_->cancelJobGroupByError(1);
  ASSERT_TRUE(sink_.waitFor("spanning 2"));
  manager_->cancelJobGroupByError(2);
  manager_->removeJobGroup(manager_->getJobGroupByID(2));
  ASSERT_TRUE(sink_.waitFor("unregistered 2"));
  EXPECT_EQ(sink_.count("spanning 1"), 1u);
  EXPECT_EQ(sink_.count("spanning 2"), 1u);
}

TEST_F(JobManagerTest, TheProxies) {
  ASSERT_NO_FATAL_FAILURE(start());
  manager_->holdQueue = true;
  JobManagerProxy proxy;
  proxy.setJobManager(manager_);
  manager_->setEventHandler(&proxy);
  std::vector<std::string> seen;
  std::mutex mutex;
  std::condition_variable changed;
  auto record = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    seen.push_back(line);
    changed.notify_all();
  };
  QObject::connect(&proxy, &JobManagerProxy::on_jobGroupRegistered, [&](JobGroupProxyPtr group) {
    record("registered " + std::to_string(group->getJobGroupID()));
  });
  QObject::connect(&proxy, &JobManagerProxy::on_doneReorderJobGroups, [&](JobGroupProxyList groups) {
    std::string line = "reordered";
    for (const auto& group : *groups) line += " " + std::to_string(group->getJobGroupID());
    record(line);
  });
  QObject::connect(&proxy, &JobManagerProxy::on_jobGroupUnRegistered, [&](JobGroupProxyPtr group) {
    record("unregistered " + std::to_string(group->getJobGroupID()));
  });
  auto waitFor = [&](const std::string& line) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1),
                            [&] { return std::find(seen.begin(), seen.end(), line) != seen.end(); });
  };
  for (jg_id_type id = 1; id <= 3; ++id) manager_->queueingJobGroup(group(id));
  ASSERT_TRUE(waitFor("registered 3"));
  const QList<JobGroupProxyPtr> groups = proxy.getJobGroupList();
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[0], JobManagerProxy::proxyOf(manager_->getJobGroupByID(1))) << "one proxy per group";
  // The reorder event carries the list reversed.
  proxy.reorderJobGroup({groups[0]}, 0);
  ASSERT_TRUE(waitFor("reordered 3 2 1"));
  proxy.req_removeJobGroup(groups[1]);
  ASSERT_TRUE(waitFor("unregistered 2"));

  // A proxy whose group is gone answers with its fixed values; removing it only tells the views.
  JobGroupProxyPtr gone = JobGroupProxy::findOrCreateProxy(group(9));
  EXPECT_EQ(gone->getJobGroupID(), kNoJobGroupId);
  EXPECT_EQ(gone->getStatus(), GroupCode::NoStatus);
  EXPECT_EQ(gone->getAddedInformation(), AddedCode::None);
  EXPECT_TRUE(gone->jobList(true)->empty());
  EXPECT_FALSE(proxy.req_cancelJobGroup(gone));
  proxy.req_removeJobGroup(gone);
  ASSERT_TRUE(waitFor("unregistered " + std::to_string(kNoJobGroupId)));
  manager_->setEventHandler(&sink_);
}

}  // namespace

namespace {

// Drive objects of letters with no drive behind them: enough for the choice of what starts.
class SomeDrives : public LibCallback {
 public:
  explicit SomeDrives(const std::u16string& letters) {
    for (char16_t letter : letters) {
      const std::u16string root{letter, u':'};
      drives[root] = std::make_shared<JOVDriveObject>(root, nullptr, std::make_unique<LibDriveImpl>());
    }
  }
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root) override {
    auto found = drives.find(root);
    return found == drives.end() ? nullptr : found->second;
  }
  std::map<std::u16string, std::shared_ptr<JOVDriveObject>> drives;
};

TEST_F(JobManagerTest, AtMostFourCartridgeDrivesExecute) {
  SomeDrives drives(u"EFGHIJ");
  manager_ = std::make_shared<TestManager>(&drives, JOVExplorerMasterSetting{}, nullptr);
  ASSERT_TRUE(manager_->initialize());
  manager_->setEventHandler(&sink_);
  sink_.manager = manager_.get();
  manager_->holdQueue = manager_->keepExecutions = true;
  jg_id_type next = 1;
  // Queues groups between the roots while nothing starts, then lets one pass choose.
  auto pass = [&](const std::vector<std::pair<std::u16string, std::u16string>>& roots, size_t executing) {
    manager_->holdQueue = true;
    for (const auto& [source, destination] : roots) {
      auto made = std::make_shared<JobGroup>(source, destination, u"\\a", u"\\b");
      made->setJobGroupID(next++);
      made->setRegistrationDateTime(QDateTime::currentDateTime());
      made->setNextJobId(1);
      auto job = std::make_shared<Job>(u"", u"", u"f", false);
      job->setStatus(JobCode::Registered);
      made->addJob(job);
      manager_->queueingJobGroup(made);
    }
    ASSERT_TRUE(sink_.waitFor("registered " + std::to_string(next - 1)));
    manager_->holdQueue = false;
    // A refused restart re-announces the status, then its pass chooses; the second one's
    // announcement follows that pass.
    const size_t announced = sink_.count("status 1");
    manager_->restartAllJobGroup();
    manager_->restartAllJobGroup();
    ASSERT_TRUE(sink_.waitFor("status 1", announced + 2));
    ASSERT_EQ(manager_->getExecutionCount(), executing);
  };
  ASSERT_NO_FATAL_FAILURE(pass({{u"L:", u"E:"}, {u"L:", u"F:"}, {u"L:", u"G:"}}, 3));
  // 4: two new drives with three busy, skipped; 5: E: is busy; 6: local to local, no slot; 7: one new
  // drive, started; 8: H: was claimed by 4, which keeps its place on the drive; 9: the fourth drive is
  // busy, nothing more starts.
  ASSERT_NO_FATAL_FAILURE(pass({{u"H:", u"I:"}, {u"L:", u"E:"}, {u"M:", u"N:"}, {u"L:", u"J:"}, {u"L:", u"H:"},
                                {u"M:", u"N:"}},
                               5));
  EXPECT_EQ(manager_->started, (std::vector<jg_id_type>{1, 2, 3, 6, 7}));
  EXPECT_EQ(ids(manager_->getWaitingQueue()), (std::vector<jg_id_type>{4, 5, 8, 9}));

  // Reordering is for a suspended manager, and never in front of a started group on the same drive.
  EXPECT_FALSE(manager_->isEnableToReorderJobGroup({9}, 0)) << "not suspended";
  for (jg_id_type id : manager_->started) manager_->getJobGroupByID(id)->setStatus(GroupCode::Suspended);
  manager_->suspendAllJobGroup();
  ASSERT_TRUE(sink_.waitFor("status 2"));
  EXPECT_FALSE(manager_->isEnableToReorderJobGroup({5}, 0)) << "group 1 writes to E:";
  EXPECT_TRUE(manager_->isEnableToReorderJobGroup({5}, 7)) << "behind every started group";
  EXPECT_TRUE(manager_->isEnableToReorderJobGroup({9}, 0)) << "local groups take no drive";
  EXPECT_FALSE(manager_->isEnableToReorderJobGroup({1}, 0)) << "not waiting";
  manager_->dropExecutions();
  manager_.reset();
}

// The batch's remaining time, from groups placed straight into the batch with their progress records;
// the manager's thread is not needed.
class BatchManager : public JobManager {
 public:
  using JobManager::JobManager;
  void setBatch(const std::vector<JobGroupPtr>& groups) {
    std::lock_guard lock(managerMutex_);
    batchList_ = groups;
  }
  void setFront(const JobGroupPtr& group, uint64_t finished) {
    std::lock_guard lock(managerMutex_);
    progressQueue_ = {group};
    batchFinished_ = finished;
  }
  void clearBatch(bool keepCounts) { resetBatch(keepCounts); }
  std::pair<int32_t, int32_t> results() {
    std::lock_guard lock(managerMutex_);
    return {numOK_, numNG_};
  }
  void setResults(int32_t ok, int32_t ng) {
    std::lock_guard lock(managerMutex_);
    numOK_ = ok;
    numNG_ = ng;
  }
};

// A group between two roots with an estimate and the part of it done (seconds), and its percent.
JobGroupPtr timedGroup(jg_id_type id, const std::u16string& source, const std::u16string& destination,
                       uint64_t estimate, uint64_t elapsed = 0, int32_t percent = 0, uint64_t totalBytes = 1000) {
  auto made = std::make_shared<JobGroup>(source, destination, u"\\a", u"\\b");
  made->setJobGroupID(id);
  JobGroupProgress& progress = made->progress();
  progress.setEstimatedTimeValue(estimate * 1000);
  progress.set(0, elapsed * 1000);
  progress.setTotalBytes(totalBytes);
  progress.setPercent(percent);
  return made;
}

TEST(JobManagerBatch, TheCriticalPathOverTheDriveLanes) {
  SomeDrives drives(u"EFGHIJ");
  struct Case {
    const char* name;
    std::vector<JobGroupPtr> batch;
    JobGroupPtr front;        // the progress queue's front before, when any
    uint64_t finished = 0;    // the batch's finished time before (ms)
    std::vector<jg_id_type> path;
    uint64_t estimated, finishedAfter, remaining;  // ms
  };
  auto g1 = timedGroup(1, u"E:", u"F:", 100), g2 = timedGroup(2, u"E:", u"G:", 50), g3 = timedGroup(3, u"H:", u"L:", 30);
  auto g4 = timedGroup(4, u"G:", u"L:", 40);
  auto a = timedGroup(10, u"E:", u"L:", 20, 20, 100), b = timedGroup(11, u"F:", u"L:", 65, 5, 7);
  // Past its estimate: nothing is left of it, and the front change counts more than the batch's estimate.
  auto late = timedGroup(20, u"E:", u"L:", 10, 20, 50);
  auto idle = timedGroup(21, u"E:", u"L:", 10, 0, 100, 0), busy = timedGroup(22, u"F:", u"L:", 35, 30, 80);
  const std::vector<Case> cases = {
      {"three groups", {g1, g2, g3}, nullptr, 0, {1, 2}, 150000, 0, 150000},
      {"a fourth on G:", {g1, g2, g3, g4}, nullptr, 0, {1, 2, 4}, 190000, 0, 190000},
      {"the front changes", {a, b}, a, 100000, {11}, 180000, 115000, 60000},
      {"past its estimate", {late}, nullptr, 0, {20}, 20000, 0, 0},
      {"a front change past the estimate", {idle, busy}, idle, 10000, {22}, 15000, 10000, 0},
  };
  for (const Case& c : cases) {
    BatchManager manager(&drives, JOVExplorerMasterSetting{}, nullptr);
    manager.setBatch(c.batch);
    if (c.front) manager.setFront(c.front, c.finished);
    manager.resetRemainingTime();
    EXPECT_EQ(manager.getProgressQueue(), c.path) << c.name;
    EXPECT_EQ(manager.getBatchTimes(), std::make_pair(c.estimated, c.finishedAfter)) << c.name;
    EXPECT_EQ(manager.getTotalProgress().getEstimatedTime(), c.remaining) << c.name;
    EXPECT_LE(manager.getTotalProgress().getPercent(), 100) << c.name;
  }
}

TEST(JobManagerBatch, NothingChangesWithoutUnfinishedCartridgeGroups) {
  SomeDrives drives(u"EF");
  BatchManager manager(&drives, JOVExplorerMasterSetting{}, nullptr);
  auto before = timedGroup(1, u"E:", u"F:", 100);
  manager.setBatch({before});
  manager.resetRemainingTime();
  const auto times = manager.getBatchTimes();
  for (const auto& batch : {std::vector<JobGroupPtr>{}, {timedGroup(2, u"E:", u"F:", 10, 10, 100)},
                            {timedGroup(3, u"L:", u"M:", 10)}}) {
    manager.setBatch(batch);
    manager.resetRemainingTime();
    EXPECT_EQ(manager.getBatchTimes(), times);
    EXPECT_EQ(manager.getProgressQueue(), std::vector<jg_id_type>{1});
    EXPECT_EQ(manager.getTotalProgress().getEstimatedTime(), 100000u);
  }
  // The batch's reset keeps the results only when asked; the counters and totals go in either case.
  for (bool keep : {true, false}) {
    manager.setResults(2, 1);
    manager.setJobGroupCounter({3, 2});
    manager.clearBatch(keep);
    EXPECT_EQ(manager.results(), keep ? std::make_pair(2, 1) : std::make_pair(0, 0));
    EXPECT_EQ(manager.getJobGroupCounter(), std::make_pair(0, 0));
    EXPECT_EQ(manager.getBatchTimes(), std::make_pair(uint64_t{0}, uint64_t{0}));
    EXPECT_TRUE(manager.getProgressQueue().empty());
  }
}

// Two file jobs a and b of the status and estimated time, added to the group.
JobList addTwoJobs(const JobGroupPtr& group, int32_t status, uint64_t estimate) {
  group->setNextJobId(2);
  JobList jobs;
  for (const char16_t* name : {u"a", u"b"}) {
    auto job = std::make_shared<Job>(u"", u"", name, false);
    job->setStatus(status);
    job->progress().setEstimatedTimeValue(estimate);
    group->addJob(job);
    jobs.push_back(job);
  }
  return jobs;
}

std::pair<int, uint64_t> totalOf(JobManager& manager) {
  const JobGroupProgress progress = manager.getTotalProgress();
  return std::make_pair(progress.getPercent(), progress.getEstimatedTime());
}

// Two groups one after the other on E:. The first ends Partially finished short of its estimate (its
// jobs' estimates leave part of the group's unaccounted): its failed job moves the total at once, and
// its end moves the total past it, so that the remaining time is the second group's alone; the second
// group's end brings the bar to 100 % with nothing left.
TEST(JobManagerBatch, TheTotalMovesPastGroupsAsTheyEnd) {
  SomeDrives drives(u"E");
  auto manager = std::make_shared<BatchManager>(&drives, JOVExplorerMasterSetting{}, nullptr);
  auto first = timedGroup(1, u"E:", u"L:", 100), second = timedGroup(2, u"E:", u"L:", 50);
  const JobList jobs = addTwoJobs(first, JobCode::Registered, 30000);
  manager->setBatch({first, second});
  manager->resetRemainingTime();
  const auto total = [&] { return totalOf(*manager); };
  EXPECT_EQ(total(), std::make_pair(0, uint64_t{150000}));
  auto exec = std::make_shared<JobExec>(manager, first, nullptr, nullptr, JobExec::Settings{});

  jobs[0]->setStatus(JobCode::Finished);
  first->addJobElapsedTime(*jobs[0], &JobGroupProgress::advanceToFull);
  manager->notifyJobProgress(*exec, first, jobs[0]);
  EXPECT_EQ(total(), std::make_pair(20, uint64_t{120000}));
  jobs[1]->setStatus(JobCode::Failed);
  manager->notifyJobStatusChange(*exec, first, jobs[1]);
  EXPECT_EQ(total(), std::make_pair(40, uint64_t{90000})) << "the failed job counts as done at once";

  first->setStatus(GroupCode::PartiallyFinished);
  manager->notifyJobGroupStatusChange(*exec, first);
  EXPECT_EQ(first->getProgress().getPercent(), 100);
  EXPECT_EQ(manager->getProgressQueue(), std::vector<jg_id_type>{2});
  EXPECT_EQ(total(), std::make_pair(66, uint64_t{50000})) << "the ended group is no longer counted";

  second->setStatus(GroupCode::Finished);
  manager->notifyJobGroupStatusChange(*exec, second);
  EXPECT_EQ(total(), std::make_pair(100, uint64_t{0}));
  EXPECT_EQ(manager->results(), std::make_pair(1, 1));
}

// A pack's size check moves the total with its first matched job; a report of checked jobs alone
// does not.
TEST(JobManagerBatch, APacksSizeCheckMovesTheTotal) {
  SomeDrives drives(u"E");
  auto manager = std::make_shared<BatchManager>(&drives, JOVExplorerMasterSetting{}, nullptr);
  auto group = timedGroup(1, u"L:", u"E:", 100);
  const JobList jobs = addTwoJobs(group, JobCode::Processing, 50000);
  manager->setBatch({group});
  manager->resetRemainingTime();
  const auto total = [&] { return totalOf(*manager); };
  const auto before = total();
  auto exec = std::make_shared<JobExec>(manager, group, nullptr, nullptr, JobExec::Settings{});
  for (const JobPtr& job : jobs) group->addJobElapsedTime(*job, &JobGroupProgress::advanceToWriteSharePlus10);
  manager->notifyJobExecVerify(*exec, group, {}, {});
  EXPECT_EQ(total(), before) << "nothing reported, nothing moved";
  manager->notifyJobExecVerify(*exec, group, jobs, {});
  const auto during = total();
  EXPECT_GT(during.first, before.first);
  EXPECT_LT(during.second, before.second);
}

TEST(JobManagerBatch, AFifthDriveTakesTheLeastBusyLane) {
  JobManager::DriveLanes lanes;
  const std::u16string roots[] = {u"E:", u"F:", u"G:", u"H:"};
  const uint64_t busy[] = {100, 100, 50, 50};
  for (size_t i = 0; i < 4; ++i) {
    lanes[i].root = roots[i];
    lanes[i].busy = busy[i];
  }
  EXPECT_EQ(JobManager::chooseDriveLane(u"I:", lanes, -1), 2) << "lowest number on equal times";
  EXPECT_EQ(JobManager::chooseDriveLane(u"I:", lanes, 2), 3) << "not the excluded lane";
  EXPECT_EQ(JobManager::chooseDriveLane(u"F:", lanes, 1), 1) << "a drive keeps its lane even when excluded";
  lanes[2].busy = 40;
  EXPECT_EQ(JobManager::chooseDriveLane(u"J:", lanes, -1), 2);
}

}  // namespace

namespace {

// A file operation is carried out while the manager is idle or suspended, refused while it processes
// groups, and answered (refused) after the exit rather than left waiting.
TEST_F(JobManagerTest, FileOperationsWaitForTheGroups) {
  using Result = JobManager::FileOperationResult;
  ASSERT_NO_FATAL_FAILURE(start());
  auto made = [&](const char* name) { return fs::is_directory(dir_.path() / name); };
  EXPECT_EQ(manager_->createFolder(u"S:\\idle", u"idle"), (Result{0, 0}));
  EXPECT_TRUE(made("idle"));
  manager_->holdQueue = true;
  manager_->queueingJobGroup(group(1));
  ASSERT_TRUE(sink_.waitFor("registered 1"));
  // The requests queue behind the suspend and the restart: the manager answers them Processing, then
  // Suspended.
  manager_->suspendAllJobGroup();
  manager_->restartAllJobGroup();
  EXPECT_EQ(manager_->createFolder(u"S:\\busy", u"busy"), (Result{1, 0}));
  EXPECT_EQ(manager_->getStatus(), JobManager::Processing);
  EXPECT_FALSE(made("busy"));
  manager_->suspendAllJobGroup();
  ASSERT_TRUE(sink_.waitFor("status 2", 2));
  EXPECT_EQ(manager_->createFolder(u"S:\\suspended", u"suspended"), (Result{0, 0}));
  EXPECT_TRUE(made("suspended"));
  manager_->threadEnd();
  EXPECT_EQ(manager_->createFolder(u"S:\\late", u"late"), (Result{1, 0}));
  EXPECT_FALSE(made("late"));
}

}  // namespace
