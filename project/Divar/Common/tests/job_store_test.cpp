// The job store on a real SQLite file: the schema as created and as upgraded from an older file,
// groups and jobs stored and read back, the start-up cleaning, the repair of interrupted groups and
// jobs, order numbers, identifiers, the limits, the recovery from a damaged file and several threads
// writing at once. The user's application data lies on drive S: of a temporary folder.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "JobGroupDataBase.h"
#include "JobListThreadManager.h"
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/file.h"
#include "win32/shell.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

std::string shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class JobStoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    jov::SetDriveRoot(u'S', dir_.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    fs::create_directories(dir_.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
    JobGroupDataBase::setPanicHandlers({[this] { ++messages_; }, [this] { ++restarts_; }});
  }
  void TearDown() override {
    JobGroupDataBase::close();
    JobGroupDataBase::setPanicHandlers({});
    jov::SetDriveRoot(u'S', {});
  }

  JobGroupDataBase& store() {
    if (!JobGroupDataBase::getInstance()) EXPECT_TRUE(JobGroupDataBase::open());
    return *JobGroupDataBase::getInstance();
  }
  std::string file() {
    const QString path = store().getHostPath();
    return path.toStdString();
  }
  // Runs SQL on the file through the sqlite3 program.
  std::string sql(const std::string& statements) {
    const std::string path = file();
    std::ofstream(dir_.path() / "script.sql") << statements;
    return shell("sqlite3 '" + path + "' < '" + (dir_.path() / "script.sql").string() + "' 2>&1");
  }
  void reopen() {
    JobGroupDataBase::close();
    ASSERT_TRUE(JobGroupDataBase::open());
  }

  JobGroupPtr makeGroup(jg_id_type id, int jobs, int32_t status = GroupCode::Waiting,
                        const QDateTime& registered = QDateTime::currentDateTime()) {
    auto group = std::make_shared<JobGroup>(u"C:", u"E:", u"\\Données\\源", u"\\dst");
    group->setJobGroupID(id);
    group->setRegistrationDateTime(registered);
    group->setRepresentSourcePath(u"C:\\Données");
    group->setRepresentFileName(u"ファイル.txt");
    group->setRepresentDestinationPath(u"dst");
    group->setJobNumber(0);
    group->setStatus(status);
    group->setNextJobId(jobs);
    group->progress().setTotalBytes(5ull << 40);
    for (int i = 0; i < jobs; ++i) {
      auto job = std::make_shared<Job>(u"sub", u"sub", u"f" + QString::number(i).toStdU16String() + u"é.bin", false);
      job->setFileSize((3ull << 40) + i);
      job->setStatus(JobCode::Registered);
      if (i == 0) job->setSymLinkTarget(u"C:\\target\\ü", true);
      group->addJob(job);
    }
    return group;
  }

  jov::testing::TempDir dir_;
  int messages_ = 0, restarts_ = 0;
};

TEST_F(JobStoreTest, SchemaIsCreatedAsQuoted) {
  const std::string schema = shell("sqlite3 '" + file() + "' .schema");
  EXPECT_NE(schema.find("CREATE TABLE JobGroup (JobGroupID  INTEGER NOT NULL,RegistrationDateTime TEXT NOT NULL,"), std::string::npos)
      << schema;
  EXPECT_NE(schema.find("StatusVolumeCopy INTEGER,PRIMARY KEY (JobGroupID))"), std::string::npos);
  EXPECT_NE(schema.find("CREATE TABLE Job (JobID INTEGER NOT NULL,JobGroupID INTEGER NOT NULL,"), std::string::npos);
  EXPECT_NE(schema.find("Md5 TEXT,SymLinkTarget TEXT,IsDirTarget INTEGER,PRIMARY KEY (JobID,JobGroupID))"), std::string::npos);
}

TEST_F(JobStoreTest, AnOlderFileIsUpgradedLoadedInRegistrationOrderAndNumbered) {
  const std::string path = file();
  JobGroupDataBase::close();
  fs::remove(path);
  shell("sqlite3 '" + path + "' \"CREATE TABLE JobGroup (JobGroupID INTEGER NOT NULL,RegistrationDateTime TEXT NOT NULL,"
        "EndDateTime TEXT,SourcePath TEXT NOT NULL,DestinationPath TEXT NOT NULL,RepresentSourcePath TEXT NOT NULL,"
        "RepresentDestinationPath TEXT NOT NULL,RepresentFileName TEXT NOT NULL,DestinationVolume TEXT NOT NULL,"
        "SourceVolume TEXT NOT NULL,SourceVolumeLabel TEXT,DestinationVolumeLabel TEXT,JobNumber INTEGER NOT NULL,"
        "Status INTEGER NOT NULL,TotalBytes INTEGER NOT NULL,AddedInformation INTEGER NOT NULL,PRIMARY KEY (JobGroupID));"
        "CREATE TABLE Job (JobID INTEGER NOT NULL,JobGroupID INTEGER NOT NULL,SourcePath TEXT NOT NULL,DestinationPath "
        "TEXT NOT NULL,SourceFileName TEXT NOT NULL,DestinationFileName TEXT NOT NULL,FileSize INTEGER NOT NULL,"
        "RemainingTime INTEGER NOT NULL,Status INTEGER NOT NULL,IsFolderJob INTEGER NOT NULL,AddedInformation INTEGER NOT "
        "NULL,PRIMARY KEY (JobID,JobGroupID));"
        "INSERT INTO JobGroup VALUES (5,'2024-01-03T00:00:00.000','2024-01-04T00:00:00.000','a','b','c','d','e','E:','C:','','',0,1,0,25);"
        "INSERT INTO JobGroup VALUES (9,'2024-01-01T00:00:00.000','2024-01-04T00:00:00.000','a','b','c','d','e','E:','C:','','',0,1,0,25);"
        "INSERT INTO JobGroup VALUES (7,'2024-01-02T00:00:00.000','2024-01-04T00:00:00.000','a','b','c','d','e','E:','C:','','',0,1,0,25);\"");
  ASSERT_TRUE(JobGroupDataBase::open());
  auto groups = store().readAllJobGroup();
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0]->getJobGroupID(), 9u);
  EXPECT_EQ((*groups)[1]->getJobGroupID(), 7u);
  EXPECT_EQ((*groups)[2]->getJobGroupID(), 5u);
  EXPECT_EQ(sql("SELECT JobGroupID, OrderNumber FROM JobGroup ORDER BY OrderNumber;"), "9|1\n7|2\n5|3\n");
  // The next start loads by the order numbers.
  sql("UPDATE JobGroup SET OrderNumber = 4 WHERE JobGroupID = 9;");
  reopen();
  groups = store().readAllJobGroup();
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0]->getJobGroupID(), 7u);
  EXPECT_EQ((*groups)[2]->getJobGroupID(), 9u);
  EXPECT_NE(shell("sqlite3 '" + path + "' .schema").find("Md5 TEXT"), std::string::npos);
  EXPECT_EQ(messages_, 0);
}

TEST_F(JobStoreTest, GroupsAndJobsRoundTripWithEveryField) {
  auto group = makeGroup(12, 3, GroupCode::Finished);
  group->setDestinationVolumeLabel(u"Étiquette");
  group->setStatusVolumeCopy(3);
  group->setEndDateTime(QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10, 11)));
  ASSERT_TRUE(store().insertJobGroup(group));
  std::shared_ptr<JobList> jobs;
  group->getJobList(jobs);
  (*jobs)[1]->setStatus(JobCode::Finished);
  (*jobs)[1]->setMd5(QStringLiteral("0123456789abcdef0123456789abcdef"));
  (*jobs)[1]->setDestinationFileName(u"f1é 2.bin");
  (*jobs)[2]->setStatus(JobCode::Failed);
  (*jobs)[2]->setMd5(QStringLiteral("ffff"));
  ASSERT_TRUE(store().updateJobsStatus(12, {(*jobs)[1], (*jobs)[2]}));
  reopen();
  auto groups = store().readAllJobGroup();
  ASSERT_EQ(groups->size(), 1u);
  const JobGroupPtr back = (*groups)[0];
  EXPECT_EQ(back->getSourcePath(), u"\\Données\\源");
  EXPECT_EQ(back->getRepresentFileName(), u"ファイル.txt");
  EXPECT_EQ(back->getRepresentDestinationPath(), u"\\dst");
  EXPECT_EQ(back->getDestinationVolumeLabel(), u"Étiquette");
  EXPECT_EQ(back->getStatusVolumeCopy(), 3u);
  EXPECT_EQ(back->getProgress().getTotalBytes(), 5ull << 40);
  EXPECT_EQ(back->getEndDateTime(), group->getEndDateTime());
  EXPECT_EQ(back->getRegistrationDateTime().toMSecsSinceEpoch(), group->getRegistrationDateTime().toMSecsSinceEpoch());
  EXPECT_EQ(back->getReadSize(), 0u) << "NULL statistics read as 0";
  std::shared_ptr<JobList> loaded;
  back->getJobList(loaded);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*loaded)[i]->getJobID(), (*jobs)[i]->getJobID()) << "registration order";
    EXPECT_EQ((*loaded)[i]->getFileSize(), (3ull << 40) + i);
    EXPECT_EQ((*loaded)[i]->getGroup(), back.get());
  }
  EXPECT_TRUE((*loaded)[0]->hasSymLink());
  EXPECT_TRUE((*loaded)[0]->isDirTarget());
  EXPECT_EQ((*loaded)[0]->getSymLinkTarget(), u"C:\\target\\ü");
  EXPECT_EQ((*loaded)[1]->getMd5(), QStringLiteral("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ((*loaded)[1]->getDestinationFileName(), u"f1é 2.bin");
  EXPECT_TRUE((*loaded)[2]->getMd5().isEmpty()) << "only a finished job keeps its MD5";
  EXPECT_EQ((*loaded)[0]->getStatus(), JobCode::Registered) << "a registered job stays registered";
  EXPECT_EQ(back->getStatusCount(JobCode::Finished), 1);
}

TEST_F(JobStoreTest, StartUpCleaningAndRepairOfInterruptedGroups) {
  ASSERT_TRUE(store().deleteWaitingJobGroup()) << "nothing to remove";
  ASSERT_TRUE(store().insertJobGroup(makeGroup(1, 2, GroupCode::Waiting)));
  ASSERT_TRUE(store().insertJobGroup(makeGroup(2, 2, GroupCode::Processing)));
  ASSERT_TRUE(store().insertJobGroup(makeGroup(3, 2, GroupCode::Suspended)));
  ASSERT_TRUE(store().insertJobGroup(makeGroup(4, 2, GroupCode::Finished)));
  sql("UPDATE Job SET Status = 3 WHERE JobGroupID = 3 AND JobID = 1; UPDATE Job SET Status = 3 WHERE JobGroupID = 4;"
      "UPDATE Job SET Status = 1 WHERE JobGroupID = 4 AND JobID = 2;");
  reopen();
  const std::string interrupted = ".000] Processing of job group was interrupted by the end of Velarion Divar. ";
  const size_t before = divar_testing::LogCount(interrupted), failedBefore = divar_testing::LogCount(interrupted + "2 Failed"),
               partialBefore = divar_testing::LogCount(interrupted + "3 Partially finished");
  ASSERT_TRUE(store().deleteWaitingJobGroup());
  ASSERT_TRUE(store().updateWaitingJobToFailed());
  EXPECT_EQ(sql("SELECT COUNT(*) FROM Job WHERE JobGroupID = 1;"), "0\n");
  auto groups = store().readAllJobGroup();
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0]->getStatus(), GroupCode::Failed) << "no finished job";
  EXPECT_TRUE((*groups)[0]->getEndDateTime().isValid());
  EXPECT_EQ((*groups)[1]->getStatus(), GroupCode::PartiallyFinished) << "one finished job, not another group's";
  EXPECT_EQ(sql("SELECT Status FROM JobGroup WHERE JobGroupID = 2;"), "4\n");
  // The user's history names each interrupted group once, with the status it is given; not the finished one.
  EXPECT_EQ(divar_testing::LogCount(interrupted) - before, 2u);
  EXPECT_EQ(divar_testing::LogCount(interrupted + "2 Failed") - failedBefore, 1u);
  EXPECT_EQ(divar_testing::LogCount(interrupted + "3 Partially finished") - partialBefore, 1u);
  std::shared_ptr<JobList> repaired;
  (*groups)[2]->getJobList(repaired);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(sql("SELECT JobID, Status FROM Job WHERE JobGroupID = 4 ORDER BY JobID;"), "1|3\n2|4\n") << "written back";
}

TEST_F(JobStoreTest, OrderNumbersRenumberPast32766AndFollowTheQueue) {
  ASSERT_TRUE(store().insertJobGroup(makeGroup(1, 0)));
  EXPECT_EQ(sql("SELECT OrderNumber FROM JobGroup;"), "1\n");
  ASSERT_TRUE(store().insertJobGroup(makeGroup(2, 0)));
  sql("UPDATE JobGroup SET OrderNumber = 32767 WHERE JobGroupID = 1;");
  ASSERT_TRUE(store().insertJobGroup(makeGroup(3, 0)));
  EXPECT_EQ(sql("SELECT JobGroupID, OrderNumber FROM JobGroup ORDER BY OrderNumber;"), "2|1\n1|2\n3|3\n");
  auto order = std::make_shared<std::vector<JobGroupPtr>>(std::vector<JobGroupPtr>{makeGroup(3, 0), makeGroup(1, 0), makeGroup(2, 0)});
  ASSERT_TRUE(store().updateJobGroupOrderNumber(order));
  EXPECT_EQ(sql("SELECT JobGroupID FROM JobGroup ORDER BY OrderNumber;"), "3\n1\n2\n");
  ASSERT_TRUE(store().deleteJobGroupFromID(1));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM Job WHERE JobGroupID = 1;"), "0\n");
}

TEST_F(JobStoreTest, IdentifiersWrapAfter9999AndSkipThoseInUse) {
  sql("INSERT INTO JobGroup (JobGroupID,RegistrationDateTime,SourcePath,DestinationPath,RepresentSourcePath,"
      "RepresentDestinationPath,RepresentFileName,DestinationVolume,SourceVolume,JobNumber,Status,TotalBytes,"
      "AddedInformation,OrderNumber) VALUES (9999,'x','','','','','','','',0,1,0,25,1),(2,'x','','','','','','','',0,1,0,25,2);");
  reopen();
  store().readAllJobGroup();
  EXPECT_EQ(store().generateJobGroupId(), 1u);
  EXPECT_EQ(store().generateJobGroupId(), 3u) << "2 is in use";
  // Every identifier taken: none is given.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9998) INSERT OR IGNORE INTO JobGroup "
      "(JobGroupID,RegistrationDateTime,SourcePath,DestinationPath,RepresentSourcePath,RepresentDestinationPath,"
      "RepresentFileName,DestinationVolume,SourceVolume,JobNumber,Status,TotalBytes,AddedInformation,OrderNumber) "
      "SELECT i,'x','','','','','','','',0,1,0,25,i FROM n;");
  EXPECT_EQ(store().generateJobGroupId(), std::nullopt);
}

TEST_F(JobStoreTest, LimitsRemoveTheOldestKeptGroupsOnly) {
  auto fill = [&](int kept, int64_t jobsEach, int64_t extraJobs) {
    sql("DELETE FROM JobGroup; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kept) +
        ") INSERT INTO JobGroup (JobGroupID,RegistrationDateTime,SourcePath,DestinationPath,RepresentSourcePath,"
        "RepresentDestinationPath,RepresentFileName,DestinationVolume,SourceVolume,JobNumber,Status,TotalBytes,"
        "AddedInformation,OrderNumber) SELECT i + 10, printf('2024-01-01T00:00:%02d.%03d', i / 1000, i % 1000),'','','','','','','', " +
        std::to_string(jobsEach) + " + (CASE WHEN i = 1 THEN " + std::to_string(extraJobs) +
        " ELSE 0 END),1,0,25,i FROM n;"
        // Older than all of them, but waiting, processing or suspended: never removed.
        "INSERT INTO JobGroup (JobGroupID,RegistrationDateTime,SourcePath,DestinationPath,RepresentSourcePath,"
        "RepresentDestinationPath,RepresentFileName,DestinationVolume,SourceVolume,JobNumber,Status,TotalBytes,"
        "AddedInformation,OrderNumber) VALUES (1,'2000','','','','','','','',5000000,0,0,25,0),"
        "(2,'2000','','','','','','','',5000000,3,0,25,0),(3,'2000','','','','','','','',5000000,6,0,25,0);");
  };
  struct Case {
    int kept;
    int64_t jobsEach, extra;
    std::vector<jg_id_type> removed;
    size_t greaterLines;
  };
  const Case cases[] = {
      {1001, 1, 0, {11}, 0},
      {1003, 1, 0, {11, 12, 13}, 1},
      {900, 1113, 0, {11, 12}, 0},  // 1,001,700 jobs: the oldest two go, leaving 999,474
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    fill(c.kept, c.jobsEach, c.extra);
    const size_t lines = divar_testing::LogCount("non waiting JG count is greater than 1000");
    std::vector<jg_id_type> removed;
    std::vector<JobGroupPtr> groups;
    store().deleteOfOutOfLimitRecord(removed, nullptr);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(divar_testing::LogCount("non waiting JG count is greater than 1000"), lines + c.greaterLines);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM JobGroup WHERE JobGroupID <= 3;"), "3\n");
  }
}

TEST_F(JobStoreTest, AMillionAndOneStoredJobsLoseTheOldestGroupWithItsRows) {
  // 900 kept groups whose job rows add up to 1,000,001: the oldest (1212 jobs) goes with its rows,
  // leaving 998,789, and no other row is touched.
  sql("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900) INSERT INTO JobGroup "
      "(JobGroupID,RegistrationDateTime,SourcePath,DestinationPath,RepresentSourcePath,RepresentDestinationPath,"
      "RepresentFileName,DestinationVolume,SourceVolume,JobNumber,Status,TotalBytes,AddedInformation,OrderNumber) "
      "SELECT i, printf('2024-01-01T00:%02d:%02d.000', i / 60, i % 60),'','','','','','','', "
      "CASE WHEN i = 1 THEN 1212 ELSE 1111 END,1,0,25,i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000001) INSERT INTO Job "
      "(JobID,JobGroupID,SourcePath,DestinationPath,SourceFileName,DestinationFileName,FileSize,RemainingTime,Status,"
      "IsFolderJob,AddedInformation) SELECT CASE WHEN i <= 1212 THEN i ELSE (i - 1213) % 1111 + 1 END, "
      "CASE WHEN i <= 1212 THEN 1 ELSE (i - 1213) / 1111 + 2 END,'s','d','f','f',1,0,3,0,25 FROM n; COMMIT;");
  ASSERT_EQ(sql("SELECT (SELECT COUNT(*) FROM Job), (SELECT SUM(JobNumber) FROM JobGroup);"), "1000001|1000001\n");
  std::vector<jg_id_type> removed;
  store().deleteOfOutOfLimitRecord(removed, nullptr);
  EXPECT_EQ(removed, std::vector<jg_id_type>{1});
  EXPECT_EQ(sql("SELECT COUNT(*), COUNT(DISTINCT JobGroupID), MIN(JobGroupID) FROM Job;"), "998789|899|2\n");
  EXPECT_EQ(sql("SELECT COUNT(*), SUM(JobNumber) FROM JobGroup;"), "899|998789\n");
}

TEST_F(JobStoreTest, ADamagedStoreIsSetAsideOnceWithAMessage) {
  struct Case {
    const char* name;
    std::function<void(JobStoreTest&, const std::string&)> damage;
  };
  const Case cases[] = {
      {"garbage", [](JobStoreTest&, const std::string& path) { std::ofstream(path) << std::string(8192, 'g'); }},
      {"truncated",
       [](JobStoreTest&, const std::string& path) {
         fs::resize_file(path, 1000);
       }},
      {"missing column",
       [](JobStoreTest& t, const std::string&) {
         t.sql("DROP TABLE JobGroup; CREATE TABLE JobGroup (JobGroupID INTEGER, RegistrationDateTime TEXT, Status INTEGER, "
               "OrderNumber INTEGER); INSERT INTO JobGroup VALUES (1, 'x', 1, 1);");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_ = restarts_ = 0;
    const std::string path = file();
    ASSERT_TRUE(store().insertJobGroup(makeGroup(1, 1, GroupCode::Finished)));
    JobGroupDataBase::close();
    c.damage(*this, path);
    ASSERT_TRUE(JobGroupDataBase::open());
    store().readAllJobGroup();
    store().readAllJobGroup();
    EXPECT_EQ(messages_, 1);
    EXPECT_EQ(restarts_, 1);
    EXPECT_TRUE(fs::exists(path + ".old"));
    EXPECT_FALSE(fs::exists(path));
    // The restarted program comes up with a new, empty store.
    reopen();
    EXPECT_TRUE(store().readAllJobGroup()->empty());
    fs::remove(path + ".old");
  }

  // A group without its job rows.
  messages_ = 0;
  ASSERT_TRUE(store().insertJobGroup(makeGroup(4, 2, GroupCode::Finished)));
  sql("DELETE FROM Job WHERE JobGroupID = 4 AND JobID = 1;");
  auto groups = store().readAllJobGroup();
  ASSERT_EQ(groups->size(), 1u);
  std::shared_ptr<JobList> none;
  (*groups)[0]->getJobList(none);
  EXPECT_FALSE(none) << "fewer rows than jobs";
  EXPECT_EQ(messages_, 1);
}

TEST_F(JobStoreTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kGroupsEach = 25;
  store();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kGroupsEach; ++i) {
        auto group = makeGroup(static_cast<jg_id_type>(t * 100 + i + 1), 3, GroupCode::Processing);
        ASSERT_TRUE(store().insertJobGroup(group));
        std::shared_ptr<JobList> jobs;
        group->getJobList(jobs);
        for (const JobPtr& job : *jobs) job->setStatus(JobCode::Finished);
        ASSERT_TRUE(store().updateJobsStatus(group->getJobGroupID(), *jobs));
        group->setStatus(GroupCode::Finished);
        ASSERT_TRUE(store().updateJobGroupStatus(group));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM JobGroup WHERE Status = 1;"), std::to_string(kThreads * kGroupsEach) + "\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM Job WHERE Status = 3;"), std::to_string(kThreads * kGroupsEach * 3) + "\n");
  EXPECT_EQ(divar_testing::LogCount("database is locked"), 0u);
  EXPECT_EQ(messages_, 0);
  if (HasFailure()) {
    std::istringstream lines(divar_testing::LogText());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("JobGroupDataBase") != std::string::npos && line.find("error") != std::string::npos) ADD_FAILURE() << line;
    }
  }
}

}  // namespace

namespace {

class JobListTest : public JobStoreTest {
 protected:
  void TearDown() override {
    JobGroup::setJobListNotifier({});
    JobGroup::setWaitDialogRunner({});
    JobStoreTest::TearDown();
  }

  // A stored group of `jobs` jobs as the next start finds it: without its job list.
  JobGroupPtr storedGroup(int jobs) {
    EXPECT_TRUE(store().insertJobGroup(makeGroup(40, jobs, GroupCode::Finished)));
    reopen();
    auto groups = store().readAllJobGroup();
    EXPECT_EQ(groups->size(), 1u);
    return groups->empty() ? nullptr : (*groups)[0];
  }
};

TEST_F(JobListTest, ViewsAreToldEvery2048JobsAndAtTheEnd) {
  auto group = storedGroup(5000);
  ASSERT_TRUE(group);
  std::vector<uint32_t> told;
  std::mutex mutex;
  // Count the filled entries at each notice.
  JobGroup::setJobListNotifier([&, raw = group.get()] {
    std::lock_guard<std::mutex> guard(mutex);
    std::lock_guard<std::recursive_mutex> lock(raw->mutex());
    std::shared_ptr<JobList> list;
    raw->getJobList(list, false);
    told.push_back(static_cast<uint32_t>(std::count_if(list->begin(), list->end(), [](const JobPtr& j) { return j != nullptr; })));
  });
  std::shared_ptr<JobList> list;
  group->getJobList(list, true);
  ASSERT_TRUE(list);
  EXPECT_EQ(told, (std::vector<uint32_t>{2048, 4096, 5000}));
  EXPECT_EQ(group->getStatusCount(JobCode::Registered), 5000);
  EXPECT_EQ((*list)[0]->getJobID(), 5000u);
  EXPECT_EQ((*list)[4999]->getJobID(), 1u);
}

TEST_F(JobListTest, ACancelledLoadLeavesNoListAndALaterLoadIsComplete) {
  auto group = storedGroup(5000);
  ASSERT_TRUE(group);
  // The wait dialog's cancel, pressed once the first notice came.
  JobGroup::setJobListNotifier([raw = group.get()] { raw->stopJobListThread(); });
  JobGroup::setWaitDialogRunner([](JobListThreadManager& loader) {
    loader.start();
    loader.waitDone();
  });
  std::shared_ptr<JobList> list;
  group->getJobList(list, false);
  group->waitJobListThread();
  group->getJobList(list, false);
  EXPECT_FALSE(list && std::all_of(list->begin(), list->end(), [](const JobPtr& j) { return j != nullptr; }));
  JobGroup::setJobListNotifier({});
  JobGroup::setWaitDialogRunner({});
  group->discardJobList();
  group->getJobList(list, true);
  ASSERT_TRUE(list);
  EXPECT_TRUE(std::all_of(list->begin(), list->end(), [](const JobPtr& j) { return j != nullptr; }));
  EXPECT_EQ(messages_, 0);
}

TEST_F(JobListTest, TwoThreadsAskingAtOnceBothGetTheWholeList) {
  auto group = storedGroup(3000);
  ASSERT_TRUE(group);
  std::shared_ptr<JobList> first, second;
  std::thread a([&] { group->getJobList(first, true); });
  std::thread b([&] { group->getJobList(second, true); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(std::all_of(first->begin(), first->end(), [](const JobPtr& j) { return j != nullptr; }));
}

TEST_F(JobListTest, GuardsKeepTheJobsUntilTheLastIsReleased) {
  auto group = storedGroup(10);
  ASSERT_TRUE(group);
  std::shared_ptr<JobList> list;
  group->getJobList(list, true);
  group->packState().jobs = *list;
  group->addFreeJobListGuard();
  group->freeJobList();
  EXPECT_EQ(group->packState().jobs.size(), 10u) << "a guard is held";
  group->releaseFreeJobListGuard();
  EXPECT_THROW(group->releaseFreeJobListGuard(), EngineException);
  EXPECT_EQ(group->getFreeJobListGuardCount(), 0);
  group->freeJobList();
  EXPECT_TRUE(group->packState().jobs.empty());
}

}  // namespace

namespace {

// The child of the crash test: stores a group of 100,000 jobs, then rewrites job statuses, until it
// is killed. It runs only when started by the crash test.
TEST(JobStoreCrashChild, InsertsAndUpdatesUntilKilled) {
  const char* id = std::getenv("JOV_STORE_CRASH_GROUP");
  if (!id) GTEST_SKIP() << "started by the crash test only";
  ASSERT_TRUE(JobGroupDataBase::open());
  JobGroupDataBase& store = *JobGroupDataBase::getInstance();
  const jg_id_type groupId = static_cast<jg_id_type>(std::atoi(id));
  auto group = std::make_shared<JobGroup>(u"C:", u"E:", u"\\src", u"\\dst");
  group->setJobGroupID(groupId);
  group->setRegistrationDateTime(QDateTime::currentDateTime());
  group->setStatus(GroupCode::Processing);
  constexpr int kJobs = 100000;
  group->setNextJobId(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    auto job = std::make_shared<Job>(u"", u"", u"f" + QString::number(i).toStdU16String(), false);
    job->setStatus(JobCode::Registered);
    group->addJob(job);
  }
  ASSERT_TRUE(store.insertJobGroup(group));
  std::shared_ptr<JobList> jobs;
  group->getJobList(jobs);
  for (size_t at = 0;; at = (at + 500) % jobs->size()) {
    std::vector<JobPtr> batch(jobs->begin() + static_cast<long>(at), jobs->begin() + static_cast<long>(at + 500));
    for (const JobPtr& job : batch) job->setStatus(JobCode::Finished);
    store.updateJobsStatus(groupId, batch);
  }
}

TEST_F(JobStoreTest, AKilledWriterLeavesAnIntactStoreWithWholeGroups) {
  const std::string path = file();
  JobGroupDataBase::close();
  std::mt19937 random(42);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const pid_t child = fork();
    if (child == 0) {
      setenv("JOV_STORE_CRASH_GROUP", std::to_string(run + 1).c_str(), 1);
      execl("/proc/self/exe", "divar_engine_tests", "--gtest_filter=JobStoreCrashChild.*", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    // Any moment is a valid one to be killed at.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 4000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(shell("sqlite3 '" + path + "' 'PRAGMA integrity_check'"), "ok\n");
    const std::string partial =
        shell("sqlite3 '" + path + "' 'SELECT g.JobGroupID FROM JobGroup g WHERE g.JobNumber <> (SELECT COUNT(*) FROM Job j "
              "WHERE j.JobGroupID = g.JobGroupID)'");
    EXPECT_EQ(partial, "") << "a group is whole or absent";
  }
  EXPECT_EQ(messages_, 0);
}

}  // namespace
