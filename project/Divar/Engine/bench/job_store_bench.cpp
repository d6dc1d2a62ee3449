// The job store against the sqlite3 program on the same file in the same run: the start-up read of
// 1000 groups holding 1,000,000 jobs (against "select * from JobGroup"), the load of one
// 1,000,000-job list (against "select * from Job where JobGroupID=..."), and the insert of a group of
// 100,000 jobs (against ".import" of the same rows in one transaction).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "JobGroupDataBase.h"
#include "base/dos_path.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

struct Store {
  Store() {
    jov::SetDriveRoot(u'S', dir.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    fs::create_directories(dir.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
    JobGroupDataBase::open();
    file = JobGroupDataBase::getInstance()->getHostPath().toStdString();
    // 999 groups of 1 job beside one of 999,001 jobs, all finished.
    sqlite("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO JobGroup "
           "(JobGroupID,RegistrationDateTime,SourcePath,DestinationPath,RepresentSourcePath,RepresentDestinationPath,"
           "RepresentFileName,DestinationVolume,SourceVolume,JobNumber,Status,TotalBytes,AddedInformation,OrderNumber) "
           "SELECT i,'2024-01-01T00:00:00.000','\\src','\\dst','','','','E:','C:',CASE WHEN i = 1 THEN 999001 ELSE 1 END,"
           "1,0,25,i FROM n;"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999001) INSERT INTO Job SELECT i,1,"
           "'sub','sub','file' || i || '.bin','file' || i || '.bin',i,3,3,0,25,'','',0 FROM n;"
           "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO Job SELECT 1,i,"
           "'','','f','f',1,3,3,0,25,'','',0 FROM n;");
    std::ofstream csv(dir.path() / "jobs.csv");
    for (int i = 1; i <= 100000; ++i) csv << i << ",2000,sub,sub,f" << i << ".bin,f" << i << ".bin," << i << ",3,0,0,25,,,0\n";
  }
  void sqlite(const std::string& statements) {
    std::ofstream(dir.path() / "script.sql") << statements;
    const std::string command = "sqlite3 '" + file + "' < '" + (dir.path() / "script.sql").string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  jov::testing::TempDir dir;
  std::string file;
};

Store& store() {
  static Store s;
  return s;
}

void BM_ReadAllJobGroup(benchmark::State& state) {
  store();
  for (auto _ : state) benchmark::DoNotOptimize(JobGroupDataBase::getInstance()->readAllJobGroup());
}

void BM_SqliteSelectJobGroup(benchmark::State& state) {
  for (auto _ : state) store().sqlite("select * from JobGroup;");
}

void BM_LoadJobList(benchmark::State& state) {
  store();
  for (auto _ : state) {
    auto all = JobGroupDataBase::getInstance()->readAllJobGroup();
    std::shared_ptr<JobList> list;
    (*all)[0]->getJobList(list, true);
    benchmark::DoNotOptimize(list);
  }
}

void BM_SqliteSelectJobs(benchmark::State& state) {
  for (auto _ : state) store().sqlite("select * from Job where JobGroupID=1;");
}

void BM_InsertGroupOf100000Jobs(benchmark::State& state) {
  store();
  jg_id_type id = 5000;
  for (auto _ : state) {
    state.PauseTiming();
    auto group = std::make_shared<JobGroup>(u"C:", u"E:", u"\\src", u"\\dst");
    group->setJobGroupID(++id);
    group->setRegistrationDateTime(QDateTime::currentDateTime());
    group->setStatus(GroupCode::Waiting);
    group->setNextJobId(100000);
    for (int i = 0; i < 100000; ++i) {
      auto job = std::make_shared<Job>(u"sub", u"sub", u"f" + QString::number(i).toStdU16String() + u".bin", false);
      job->setFileSize(i);
      job->setStatus(JobCode::Registered);
      group->addJob(job);
    }
    state.ResumeTiming();
    JobGroupDataBase::getInstance()->insertJobGroup(group);
  }
}

void BM_SqliteImport100000Jobs(benchmark::State& state) {
  for (auto _ : state) {
    store().sqlite("BEGIN;\nDELETE FROM Job WHERE JobGroupID = 2000;\n.mode csv\n.import '" +
                   (store().dir.path() / "jobs.csv").string() + "' Job\nCOMMIT;\n");
  }
}

BENCHMARK(BM_ReadAllJobGroup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteSelectJobGroup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadJobList)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SqliteSelectJobs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_InsertGroupOf100000Jobs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SqliteImport100000Jobs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
