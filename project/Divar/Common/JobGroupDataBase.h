// The job store: every registered job group and its jobs in one SQLite file in the user's
// application-data folder, so that the queue and the results survive a restart.
//
// Each thread that uses the store has a connection of its own to the file (Qt's SQL connections
// belong to the thread that opened them); the connection is removed when the thread ends. The store
// lock serialises the operations, and SQLite's busy time-out covers the other processes.
//
// A store that cannot be read or written is set aside once ("<file>.old") after the user has been
// told, and the program restarts with a new one; both steps are the application's, given as handlers.
#pragma once

#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "JobGroup.h"

// Reads one column of a row; a column the row does not have is a damaged store (runtime error).
class RecordValueChecker {
 public:
  explicit RecordValueChecker(const QSqlRecord& record) : record_(record) {}
  QVariant value(const QString& column) const;

 private:
  const QSqlRecord& record_;
};

class JobGroupDataBase {
 public:
  // updateJobGroup flags.
  enum GroupField : uint32_t {
    GroupStatus = 1,
    GroupEndDateTime = 2,
    GroupAddedInformation = 4,
    GroupStartDateTime = 8,
    GroupReadWrite = 16,
    GroupDestinationVolumeLabel = 32
  };
  // updateJob flags.
  enum JobField : uint32_t { JobStatusField = 1, JobAddedInformationField = 2 };

  static constexpr int kMaxKeptGroups = 1000;
  static constexpr int64_t kMaxKeptJobs = 1000000;
  static constexpr jg_id_type kMaxJobGroupId = 9999;

  // The recovery's two steps outside the store: tell the user and wait, restart the program.
  struct PanicHandlers {
    std::function<void()> showMessage;
    std::function<void()> restart;
  };

  static bool open();
  static void close();
  static JobGroupDataBase* getInstance();
  static void setPanicHandlers(PanicHandlers handlers);

  // The file in its Windows form (native separators) and on this machine's file tree.
  QString getDatabasePath() const { return path_; }
  QString getHostPath() const { return hostPath_; }

  std::shared_ptr<std::vector<JobGroupPtr>> readAllJobGroup();
  // Creates the group's jobs in registration order into its pre-sized list (the loader's work). False
  // when the load was stopped or failed.
  bool readJobList(JobGroup& group);
  JobGroupPtr createJobGroupFromRecord(const QSqlRecord& record);
  JobPtr createJobFromRecord(const QSqlRecord& record, JobGroup* group, bool repair);

  bool insertJobGroup(const JobGroupPtr& group);
  bool updateJobGroup(const JobGroupPtr& group, uint32_t flags);
  bool updateJobGroupStatus(const JobGroupPtr& group) { return updateJobGroup(group, GroupStatus | GroupAddedInformation); }
  bool updateJob(jg_id_type groupId, const JobPtr& job, uint32_t flags);
  bool updateCompletedJobStatus(jg_id_type groupId, const JobPtr& job);
  bool updateJobsStatus(jg_id_type groupId, const std::vector<JobPtr>& jobs);
  bool updateWaitingJobToFailed();
  bool deleteWaitingJobGroup();
  bool deleteJobGroupFromID(jg_id_type id);
  bool deleteJobGroup(const JobGroupPtr& group) { return deleteJobGroupFromID(group->getJobGroupID()); }
  bool updateJobGroupOrderNumber(const std::shared_ptr<std::vector<JobGroupPtr>>& groups);
  // The next free identifier (1 to 9999, wrapping); none when every one is taken or the lookup failed:
  // the registration is then refused.
  std::optional<jg_id_type> generateJobGroupId();
  bool getOldestJobGroup(JobGroupPtr& out);
  void deleteOfOutOfLimitRecord(std::vector<jg_id_type>& removedIds, std::vector<JobGroupPtr>* removedGroups = nullptr);

  // Sets the damaged store aside and restarts; runs once per process, later callers return at once.
  void databasePanicProc();
  bool isPanicked() const { return panicked_; }

  ~JobGroupDataBase();

 private:
  JobGroupDataBase();
  bool intializeImpl();
  // This thread's connection to the file, opened on first use.
  QSqlDatabase connection();
  bool renumberOrder(QSqlDatabase& db);
  template <typename Value>
  JobPtr makeJob(Value value, JobGroup* group, bool repair);

  QString path_;
  QString hostPath_;
  uint32_t lastJobGroupId_ = 0;
  std::recursive_mutex mutex_;
  bool orderNumbersMissing_ = false;
  std::atomic<bool> panicked_{false};
  // Connections of this store carry its generation in their names: a new store never reuses an old
  // store's connection.
  uint64_t generation_ = 0;
};
