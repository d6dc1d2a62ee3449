#include "JobGroupDataBase.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <map>
#include <stdexcept>

#include "DivarLog.h"
#include "JOVUtil.h"
#include "base/dos_path.h"
#include "win32/file.h"

namespace {

constexpr const char16_t* kSource = u"JobGroupDataBase";

#define STORE_LOG(function, ...) DIVAR_LOG(DivarLog::kInfo, kSource, function, __VA_ARGS__)

const char* const kCreateJobGroup =
    "CREATE TABLE JobGroup (JobGroupID  INTEGER NOT NULL,RegistrationDateTime TEXT NOT NULL,EndDateTime TEXT,"
    "SourcePath TEXT NOT NULL,DestinationPath TEXT NOT NULL,RepresentSourcePath TEXT NOT NULL,"
    "RepresentDestinationPath TEXT NOT NULL,RepresentFileName TEXT NOT NULL,DestinationVolume TEXT NOT NULL,"
    "SourceVolume TEXT NOT NULL,SourceVolumeLabel TEXT,DestinationVolumeLabel TEXT,JobNumber INTEGER NOT NULL,"
    "Status INTEGER NOT NULL,TotalBytes INTEGER NOT NULL,AddedInformation INTEGER NOT NULL,OrderNumber INTEGER NOT "
    "NULL,StartDateTime TEXT,ReadSize INTEGER,ReadTime INTEGER,WriteSize INTEGER,WriteTime INTEGER,StatusVolumeCopy "
    "INTEGER,PRIMARY KEY (JobGroupID))";
const char* const kCreateJob =
    "CREATE TABLE Job (JobID INTEGER NOT NULL,JobGroupID INTEGER NOT NULL,SourcePath TEXT NOT NULL,DestinationPath "
    "TEXT NOT NULL,SourceFileName TEXT NOT NULL,DestinationFileName TEXT NOT NULL,FileSize INTEGER NOT "
    "NULL,RemainingTime INTEGER NOT NULL,Status INTEGER NOT NULL,IsFolderJob INTEGER NOT NULL,AddedInformation "
    "INTEGER NOT NULL,Md5 TEXT,SymLinkTarget TEXT,IsDirTarget INTEGER,PRIMARY KEY (JobID,JobGroupID))";
const char* const kJobGroupUpgrades[] = {
    "ALTER TABLE JobGroup ADD COLUMN OrderNumber INTEGER",  "ALTER TABLE JobGroup ADD COLUMN StartDateTime TEXT",
    "ALTER TABLE JobGroup ADD COLUMN ReadSize INTEGER",     "ALTER TABLE JobGroup ADD COLUMN ReadTime INTEGER",
    "ALTER TABLE JobGroup ADD COLUMN WriteSize INTEGER",    "ALTER TABLE JobGroup ADD COLUMN WriteTime INTEGER",
    "ALTER TABLE JobGroup ADD COLUMN StatusVolumeCopy INTEGER"};
const char* const kJobUpgrades[] = {"ALTER TABLE Job ADD COLUMN Md5 TEXT", "ALTER TABLE Job ADD COLUMN SymLinkTarget TEXT",
                                    "ALTER TABLE Job ADD COLUMN IsDirTarget INTEGER"};
const char* const kInsertJobGroup =
    "INSERT INTO JobGroup (JobGroupID,RegistrationDateTime,EndDateTime,SourcePath,DestinationPath,RepresentSourcePath,"
    "RepresentDestinationPath,RepresentFileName,DestinationVolume,SourceVolume,SourceVolumeLabel,DestinationVolumeLabel,"
    "JobNumber,TotalBytes,Status,AddedInformation, OrderNumber, StartDateTime,StatusVolumeCopy) VALUES ( "
    "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char* const kInsertJob =
    "INSERT INTO Job (JobID,JobGroupID,SourcePath,DestinationPath,SourceFileName,DestinationFileName,FileSize,"
    "RemainingTime,Status,IsFolderJob,AddedInformation,SymLinkTarget,IsDirTarget) VALUES ( ?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Kept history: every group that is neither waiting, processing nor suspended.
const QString kKeptCondition = QStringLiteral("where Status <> %1 and Status <> %2 and Status <> %3")
                                   .arg(GroupCode::Waiting)
                                   .arg(GroupCode::Processing)
                                   .arg(GroupCode::Suspended);

std::mutex g_instanceMutex;
std::unique_ptr<JobGroupDataBase> g_instance;
JobGroupDataBase::PanicHandlers g_handlers;
std::atomic<uint64_t> g_generation{0};

// The connections this thread opened, removed when the thread ends.
struct ThreadConnections {
  std::vector<QString> names;
  ~ThreadConnections() {
    for (const QString& name : names) {
      {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid()) db.close();
      }
      QSqlDatabase::removeDatabase(name);
    }
  }
};
thread_local ThreadConnections t_connections;

// Text for a NOT NULL column: an empty wide string is an empty text, never NULL.
QString text(const std::u16string& value) { return value.empty() ? QStringLiteral("") : QString::fromStdU16String(value); }
std::u16string wide(const QVariant& value) { return value.toString().toStdU16String(); }
QByteArray sqlError(const QSqlQuery& query) { return query.lastError().text().toLocal8Bit(); }
QByteArray sqlError(const QSqlDatabase& db) { return db.lastError().text().toLocal8Bit(); }

// A guard that rolls back an open transaction unless it was committed.
class Transaction {
 public:
  explicit Transaction(QSqlDatabase& db, const char16_t* function) : db_(db), function_(function) {
    open_ = db_.transaction();
    if (!open_) STORE_LOG(function_, u"transaction error");
  }
  ~Transaction() { rollback(); }
  bool isOpen() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    if (db_.commit()) return true;
    STORE_LOG(function_, u"commit faild.");
    db_.rollback();
    return false;
  }
  void rollback() {
    if (!open_) return;
    open_ = false;
    db_.rollback();
    STORE_LOG(function_, u"rollback database");
  }

 private:
  QSqlDatabase& db_;
  const char16_t* function_;
  bool open_ = false;
};

}  // namespace

// ---- RecordValueChecker ---------------------------------------------------------------------------

QVariant RecordValueChecker::value(const QString& column) const {
  if (record_.indexOf(column) >= 0) return record_.value(column);
  const QByteArray message = "QSqlRecord::value() error:" + column.toUtf8();
  DIVAR_LOG(DivarLog::kInfo, u"JobGroupDataBase", u"RecordValueChecker::value", u"SQL read error:%hs", message.constData());
  throw std::runtime_error(message.toStdString());
}

// ---- Instance and connections ---------------------------------------------------------------------

JobGroupDataBase::JobGroupDataBase() : generation_(++g_generation) {
  path_ = QDir::toNativeSeparators(JOVUtil::getUserAppDataPath() + QDir::separator() + QStringLiteral(".jov_filer.sqlite"));
  std::filesystem::path host;
  if (jov::DosPathToHost(QString(path_).replace(u'/', u'\\').toStdU16String(), &host) == jov::DosPathResult::Ok) {
    hostPath_ = QString::fromStdString(host.string());
  } else {
    hostPath_ = path_;
  }
}

JobGroupDataBase::~JobGroupDataBase() = default;

bool JobGroupDataBase::open() {
  JobGroupDataBase* store;
  {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    g_instance.reset(new JobGroupDataBase());
    store = g_instance.get();
  }
  return store->intializeImpl();
}

void JobGroupDataBase::close() {
  std::lock_guard<std::mutex> guard(g_instanceMutex);
  g_instance.reset();
}

JobGroupDataBase* JobGroupDataBase::getInstance() {
  std::lock_guard<std::mutex> guard(g_instanceMutex);
  return g_instance.get();
}

void JobGroupDataBase::setPanicHandlers(PanicHandlers handlers) { g_handlers = std::move(handlers); }

QSqlDatabase JobGroupDataBase::connection() {
  const QString name = QStringLiteral("jov_filer_store_%1_%2")
                           .arg(generation_)
                           .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
  if (panicked_) return QSqlDatabase();
  if (QSqlDatabase::contains(name)) {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isOpen() || db.open()) return db;
    return db;
  }
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
  t_connections.names.push_back(name);
  db.setDatabaseName(hostPath_);
  // Another connection (another thread or process) writing: wait for it rather than fail.
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
  if (!db.open()) {
    STORE_LOG(u"JobGroupDataBase::intializeImpl", u"error. open database:%hs", sqlError(db).constData());
  }
  return db;
}

bool JobGroupDataBase::intializeImpl() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  orderNumbersMissing_ = false;
  QSqlDatabase db = connection();
  if (!db.isOpen()) return false;
  QSqlQuery query(db);
  if (query.exec(QStringLiteral("select sqlite_version()"))) {
    while (query.next()) {
    }
  }
  auto upgrade = [&](const char* create, const auto& alters, bool jobGroup) {
    if (query.exec(QString::fromLatin1(create))) return;
    for (const char* alter : alters) {
      if (!query.exec(QString::fromLatin1(alter))) continue;
      STORE_LOG(u"JobGroupDataBase::intializeImpl", u"%hs", alter);
      if (jobGroup && alter == alters[0]) orderNumbersMissing_ = true;
    }
  };
  upgrade(kCreateJobGroup, kJobGroupUpgrades, true);
  upgrade(kCreateJob, kJobUpgrades, false);
  const std::u16string windowsPath = QString(path_).replace(u'/', u'\\').toStdU16String();
  const DWORD attributes = GetFileAttributesW(windowsPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(windowsPath.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
    STORE_LOG(u"JobGroupDataBase::intializeImpl", u"error. SetFileAttributesA() LastError=0x%08X", GetLastError());
  }
  return true;
}

// ---- Rows to objects ------------------------------------------------------------------------------

JobGroupPtr JobGroupDataBase::createJobGroupFromRecord(const QSqlRecord& record) {
  const RecordValueChecker row(record);
  auto group = std::make_shared<JobGroup>(wide(row.value("SourceVolume")), wide(row.value("DestinationVolume")),
                                          wide(row.value("SourcePath")), wide(row.value("DestinationPath")));
  group->setJobGroupID(row.value("JobGroupID").toUInt());
  group->setRegistrationDateTime(row.value("RegistrationDateTime").toDateTime());
  group->setEndDateTime(row.value("EndDateTime").toDateTime());
  group->setRepresentSourcePath(wide(row.value("RepresentSourcePath")));
  group->setRepresentDestinationPath(wide(row.value("RepresentDestinationPath")));
  group->setRepresentFileName(wide(row.value("RepresentFileName")));
  group->setSourceVolumeLabel(wide(row.value("SourceVolumeLabel")));
  group->setDestinationVolumeLabel(wide(row.value("DestinationVolumeLabel")));
  group->setJobNumber(row.value("JobNumber").toUInt());
  group->setStatus(row.value("Status").toInt());
  {
    std::lock_guard<std::recursive_mutex> lock(group->mutex());
    group->progress() = JobGroupProgress(row.value("TotalBytes").toULongLong(), 0);
  }
  group->setAddedInformation(row.value("AddedInformation").toInt(), 0xFFFFFFFF);
  group->setStartDateTime(row.value("StartDateTime").toDateTime());
  group->setReadWriteStatistics(row.value("ReadSize").toULongLong(), row.value("ReadTime").toULongLong(),
                                row.value("WriteSize").toULongLong(), row.value("WriteTime").toULongLong());
  group->setStatusVolumeCopy(row.value("StatusVolumeCopy").toUInt());
  return group;
}

namespace {

// The Job columns a job is made from, in the order the maker reads them.
enum JobColumn { SourcePath, DestinationPath, SourceFileName, IsFolderJob, JobID, DestinationFileName, FileSize,
                 RemainingTime, Md5, SymLinkTarget, IsDirTarget, Status, AddedInformation, JobColumnCount };
const char* const kJobColumns[JobColumnCount] = {"SourcePath", "DestinationPath", "SourceFileName", "IsFolderJob",
                                                 "JobID", "DestinationFileName", "FileSize", "RemainingTime", "Md5",
                                                 "SymLinkTarget", "IsDirTarget", "Status", "AddedInformation"};

}  // namespace

template <typename Value>
JobPtr JobGroupDataBase::makeJob(Value value, JobGroup* group, bool repair) {
  auto job = std::make_shared<Job>(wide(value(SourcePath)), wide(value(DestinationPath)), wide(value(SourceFileName)),
                                   value(IsFolderJob).toInt() != 0);
  job->setGroup(group);
  job->setJobID(value(JobID).toUInt());
  job->setDestinationFileName(wide(value(DestinationFileName)));
  job->setFileSize(value(FileSize).toULongLong());
  job->progress().setEstimatedTimeValue(value(RemainingTime).toULongLong());
  job->setMd5(value(Md5).toString());
  const std::u16string target = wide(value(SymLinkTarget));
  if (!target.empty()) job->setSymLinkTarget(target, value(IsDirTarget).toInt() != 0);
  int32_t status = value(Status).toInt();
  bool rewrite = false;
  if (repair && status != JobCode::Registered && status != JobCode::Finished && status != JobCode::Failed &&
      status != JobCode::Canceled) {
    status = JobCode::Failed;
    rewrite = true;
  }
  job->setStatus(status);
  job->setAddedInformation(value(AddedInformation).toInt());
  if (job->getAddedInformation() == AddedCode::None) job->progress().setTotalBytes(job->getFileSize());
  if (rewrite && group) updateJob(group->getJobGroupID(), job, JobStatusField | JobAddedInformationField);
  return job;
}

JobPtr JobGroupDataBase::createJobFromRecord(const QSqlRecord& record, JobGroup* group, bool repair) {
  const RecordValueChecker row(record);
  return makeJob([&](int column) { return row.value(QLatin1String(kJobColumns[column])); }, group, repair);
}

// ---- Loading --------------------------------------------------------------------------------------

std::shared_ptr<std::vector<JobGroupPtr>> JobGroupDataBase::readAllJobGroup() {
  auto groups = std::make_shared<std::vector<JobGroupPtr>>();
  bool panic = false;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    QSqlDatabase db = connection();
    try {
      QSqlQuery query(db);
      query.setForwardOnly(true);
      const QString order = orderNumbersMissing_ ? QStringLiteral("RegistrationDateTime") : QStringLiteral("OrderNumber");
      if (!query.exec(QStringLiteral("SELECT * FROM JobGroup ORDER BY %1 ASC").arg(order))) {
        throw std::runtime_error(sqlError(query).toStdString());
      }
      std::vector<QSqlRecord> rows;
      while (query.next()) rows.push_back(query.record());
      STORE_LOG(u"JobGroupDataBase::readAllJobGroup", u"job read start. row_count=%u", static_cast<uint32_t>(rows.size()));
      for (const QSqlRecord& record : rows) {
        JobGroupPtr group = createJobGroupFromRecord(record);
        const int32_t status = group->getStatus();
        const bool finished = status == GroupCode::Finished || status == GroupCode::PartiallyFinished ||
                              status == GroupCode::Failed || status == GroupCode::Canceled;
        if (!finished) {
          QSqlQuery count(db);
          int64_t done = 0;
          if (count.exec(QStringLiteral("SELECT COUNT(*) FROM Job WHERE JobGroupID = %1 AND Status = %2")
                             .arg(group->getJobGroupID())
                             .arg(JobCode::Finished)) &&
              count.next()) {
            done = count.value(0).toLongLong();
          } else {
            STORE_LOG(u"JobGroupDataBase::readAllJobGroup", u"SELECT error.sql_error=%hs", sqlError(count).constData());
          }
          group->setStatus(done > 0 ? GroupCode::PartiallyFinished : GroupCode::Failed);
          // The group was waiting or running when the last Divar ended: the user's history says so.
          DIVAR_OPERATION(DivarLog::kOperationWarning,
                          u"Processing of job group was interrupted by the end of Velarion Divar. %u %ls",
                          group->getJobGroupID(), JobGroupStatus{group->getStatus()}.getLogString().toStdU16String().c_str());
          if (!group->getEndDateTime().isValid()) {
            group->setEndDateTime(QDateTime::currentDateTime());
            updateJobGroup(group, GroupStatus | GroupEndDateTime | GroupAddedInformation);
          } else {
            updateJobGroup(group, GroupStatus | GroupAddedInformation);
          }
        }
        if (group->getJobGroupID() > lastJobGroupId_) lastJobGroupId_ = group->getJobGroupID();
        groups->push_back(group);
      }
      STORE_LOG(u"JobGroupDataBase::readAllJobGroup", u"job read finished");
      if (orderNumbersMissing_) {
        Transaction transaction(db, u"JobGroupDataBase::readAllJobGroup");
        bool ok = transaction.isOpen();
        for (size_t i = 0; ok && i < groups->size(); ++i) {
          QSqlQuery number(db);
          ok = number.exec(QStringLiteral("UPDATE JobGroup SET OrderNumber = %1 WHERE JobGroupID = %2")
                               .arg(i + 1)
                               .arg((*groups)[i]->getJobGroupID()));
          if (!ok) {
            STORE_LOG(u"JobGroupDataBase::readAllJobGroup", u"JobGroup table update failed. sqlerror=%hs",
                      sqlError(number).constData());
          }
        }
        if (ok && transaction.commit()) {
          orderNumbersMissing_ = false;
        } else {
          panic = true;
        }
      }
    } catch (const std::exception& e) {
      STORE_LOG(u"JobGroupDataBase::readAllJobGroup", u"exception occured what()=%hs", e.what());
      panic = true;
    } catch (...) {
      STORE_LOG(u"JobGroupDataBase::readAllJobGroup", u"unknown exception occured");
      panic = true;
    }
  }
  if (panic) databasePanicProc();
  return groups;
}

bool JobGroupDataBase::readJobList(JobGroup& group) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::readJobList";
  const int32_t status = group.getStatus();
  const bool repair = status == GroupCode::Finished || status == GroupCode::PartiallyFinished ||
                      status == GroupCode::Failed || status == GroupCode::Canceled;
  const uint32_t expected = group.getJobNumber();
  bool panic = false, complete = false;
  try {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    QSqlDatabase db = connection();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const QString filter = QStringLiteral("JobGroupID = %1").arg(group.getJobGroupID());
    STORE_LOG(kFunction, u"start JobGroup table query:%ls", filter.utf16());
    if (!query.exec(QStringLiteral("SELECT * FROM Job WHERE %1 ORDER BY JobID DESC").arg(filter))) {
      throw std::runtime_error(sqlError(query).toStdString());
    }
    STORE_LOG(kFunction, u"start Job table read, and create object. jobNumber=%u, JobGroupID=%u", expected,
              group.getJobGroupID());
    // Every column is looked up once (a missing one is a damaged store), then read by position.
    int columns[JobColumnCount];
    uint32_t row = 0;
    for (; query.next(); ++row) {
      if (row == 0) {
        const QSqlRecord shape = query.record();
        const RecordValueChecker checker(shape);
        for (int c = 0; c < JobColumnCount; ++c) {
          checker.value(QLatin1String(kJobColumns[c]));
          columns[c] = shape.indexOf(QLatin1String(kJobColumns[c]));
        }
      }
      if (group.isJobListLoadStopped()) {
        STORE_LOG(kFunction, u"Canceled Job table read, and create object at %d.", static_cast<int>(row));
        return false;
      }
      // More rows than the group's job count is a damaged store: nothing is written past the list.
      if (row >= expected) throw std::runtime_error("more Job rows than JobNumber");
      group.setJob(row, makeJob([&](int column) { return query.value(columns[column]); }, &group, repair));
    }
    STORE_LOG(kFunction, u"finish Job table read, and create object.");
    if (row != expected) throw std::runtime_error("fewer Job rows than JobNumber");
    complete = true;
  } catch (const std::exception& e) {
    STORE_LOG(kFunction, u"exception occured what()=%hs", e.what());
    panic = true;
  } catch (...) {
    STORE_LOG(kFunction, u"unknown exception occured");
    panic = true;
  }
  if (panic) databasePanicProc();
  return complete;
}

// ---- Writes ---------------------------------------------------------------------------------------

bool JobGroupDataBase::renumberOrder(QSqlDatabase& db) {
  QSqlQuery ids(db);
  ids.setForwardOnly(true);
  if (!ids.exec(QStringLiteral("SELECT JobGroupID FROM JobGroup ORDER BY OrderNumber ASC"))) return false;
  std::vector<uint32_t> order;
  while (ids.next()) order.push_back(ids.value(0).toUInt());
  STORE_LOG(u"JobGroupDataBase::insertJobGroup", u"update OrderNumber start. row_count=%u", static_cast<uint32_t>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) {
    QSqlQuery update(db);
    if (!update.exec(QStringLiteral("UPDATE JobGroup SET OrderNumber = %1 WHERE JobGroupID = %2").arg(i + 1).arg(order[i]))) {
      STORE_LOG(u"JobGroupDataBase::insertJobGroup", u"JobGroup table update failed. sqlerror=%hs", sqlError(update).constData());
      return false;
    }
  }
  STORE_LOG(u"JobGroupDataBase::insertJobGroup", u"update OrderNumber finished");
  return true;
}

bool JobGroupDataBase::insertJobGroup(const JobGroupPtr& group) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::insertJobGroup";
  bool ok = false;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    QSqlDatabase db = connection();
    STORE_LOG(kFunction, u"Job Group INSERT Start. job count=%u", group->getJobNumber());
    Transaction transaction(db, kFunction);
    if (!transaction.isOpen()) return false;
    try {
      QSqlQuery query(db);
      int64_t maximum = -1;
      if (query.exec(QStringLiteral("SELECT MAX(OrderNumber) from JobGroup")) && query.next()) {
        maximum = query.value(0).toLongLong();
      } else {
        STORE_LOG(kFunction, u"JG SQL exec error. sql_error=%hs", sqlError(query).constData());
        return false;
      }
      if (maximum > 32766) {
        if (!renumberOrder(db)) return false;
        QSqlQuery rows(db);
        maximum = rows.exec(QStringLiteral("SELECT COUNT(*) FROM JobGroup")) && rows.next() ? rows.value(0).toLongLong() : 0;
      }
      const JobGroupProgress progress = group->getProgress();
      query.prepare(QString::fromLatin1(kInsertJobGroup));
      const QVariant values[] = {group->getJobGroupID(), group->getRegistrationDateTime(), group->getEndDateTime(),
                                 text(group->getSourcePath()), text(group->getDestinationPath()),
                                 text(group->getRepresentSourcePath()), text(group->getRepresentDestinationPath()),
                                 text(group->getRepresentFileName()), text(group->getDestinationVolume()),
                                 text(group->getSourceVolume()), text(group->getSourceVolumeLabel()),
                                 text(group->getDestinationVolumeLabel()), group->getJobNumber(),
                                 static_cast<qulonglong>(progress.getTotalBytes()), group->getStatus(),
                                 group->getAddedInformation(), static_cast<qlonglong>(maximum + 1),
                                 group->getStartDateTime(), group->getStatusVolumeCopy()};
      for (const QVariant& value : values) query.addBindValue(value);
      ok = query.exec();
      if (!ok) STORE_LOG(kFunction, u"JG SQL exec error. sql_error=%hs", sqlError(query).constData());
      std::shared_ptr<JobList> jobs;
      group->getJobList(jobs, true);
      if (ok && group->getJobNumber() > 0 && jobs) {
        STORE_LOG(kFunction, u"Job INSERT start...");
        QSqlQuery insert(db);
        insert.prepare(QString::fromLatin1(kInsertJob));
        for (const JobPtr& job : *jobs) {
          const bool link = job->hasSymLink();
          insert.bindValue(0, job->getJobID());
          insert.bindValue(1, group->getJobGroupID());
          insert.bindValue(2, text(job->getSourcePath()));
          insert.bindValue(3, text(job->getDestinationPath()));
          insert.bindValue(4, text(job->getSourceFileName()));
          insert.bindValue(5, text(job->getDestinationFileName()));
          insert.bindValue(6, static_cast<qulonglong>(job->getFileSize()));
          insert.bindValue(7, static_cast<qulonglong>(job->progress().getEstimatedTime()));
          insert.bindValue(8, job->getStatus());
          insert.bindValue(9, job->isFolderJob() ? 1 : 0);
          insert.bindValue(10, job->getAddedInformation());
          insert.bindValue(11, link ? text(job->getSymLinkTarget()) : QStringLiteral(""));
          insert.bindValue(12, link && job->isDirTarget() ? 1 : 0);
          if (!insert.exec()) {
            STORE_LOG(kFunction, u"Job SQL exec error. sql_error=%hs", sqlError(insert).constData());
            ok = false;
            break;
          }
        }
      }
    } catch (const std::exception& e) {
      STORE_LOG(kFunction, u"exception occured what()=%hs", e.what());
      ok = false;
    } catch (...) {
      STORE_LOG(kFunction, u"unknown exception occured");
      ok = false;
    }
    STORE_LOG(kFunction, u"Job Group INSERT to commit...");
    // A commit that fails leaves the group unstored: a failed insert like any other.
    if (ok) ok = transaction.commit();
    transaction.rollback();
    STORE_LOG(kFunction, u"Job Group INSERT finished");
  }
  if (!ok) databasePanicProc();
  return ok;
}

bool JobGroupDataBase::updateJobGroup(const JobGroupPtr& group, uint32_t flags) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::updateJobGroup";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  QStringList columns;
  QVariantList values;
  auto set = [&](const char* column, const QVariant& value) {
    columns << QStringLiteral("%1 = ?").arg(QLatin1String(column));
    values << value;
  };
  if (flags & GroupStatus) set("Status", group->getStatus());
  if (flags & GroupEndDateTime) set("EndDateTime", group->getEndDateTime());
  if (flags & GroupAddedInformation) set("AddedInformation", group->getAddedInformation());
  if (flags & GroupStartDateTime) set("StartDateTime", group->getStartDateTime());
  if (flags & GroupReadWrite) {
    set("ReadSize", static_cast<qulonglong>(group->getReadSize()));
    set("ReadTime", static_cast<qulonglong>(group->getReadTime()));
    set("WriteSize", static_cast<qulonglong>(group->getWriteSize()));
    set("WriteTime", static_cast<qulonglong>(group->getWriteTime()));
  }
  if (flags & GroupDestinationVolumeLabel) set("DestinationVolumeLabel", text(group->getDestinationVolumeLabel()));
  if (columns.isEmpty()) return true;
  QSqlQuery query(db);
  query.prepare(QStringLiteral("UPDATE JobGroup SET %1 WHERE JobGroupID = %2").arg(columns.join(u','), QString::number(group->getJobGroupID())));
  for (const QVariant& value : values) query.addBindValue(value);
  if (!query.exec()) {
    STORE_LOG(kFunction, u"JobGroup table update failed. sqlerror=%hs", sqlError(query).constData());
    return false;
  }
  if (query.numRowsAffected() != 1) {
    STORE_LOG(kFunction, u"inconsistent JobGroup Table. JobGroupID=%u, rowCount=%d", group->getJobGroupID(),
              query.numRowsAffected());
    return false;
  }
  return true;
}

bool JobGroupDataBase::updateJob(jg_id_type groupId, const JobPtr& job, uint32_t flags) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::updateJob";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  QStringList columns;
  QVariantList values;
  if (flags & JobStatusField) {
    columns << QStringLiteral("Status = ?");
    values << job->getStatus();
  }
  if (flags & JobAddedInformationField) {
    columns << QStringLiteral("AddedInformation = ?");
    values << job->getAddedInformation();
  }
  if (columns.isEmpty()) return true;
  QSqlQuery query(db);
  query.prepare(QStringLiteral("UPDATE Job SET %1 WHERE JobGroupID=%2 and JobID=%3")
                    .arg(columns.join(u','), QString::number(groupId), QString::number(job->getJobID())));
  for (const QVariant& value : values) query.addBindValue(value);
  if (!query.exec()) {
    STORE_LOG(kFunction, u"Job table update failed. sqlerror=%hs", sqlError(query).constData());
    return false;
  }
  if (query.numRowsAffected() != 1) {
    STORE_LOG(kFunction, u"inconsistent Job Table. JobGroupID=%u, rowCount=%d", groupId, query.numRowsAffected());
    return false;
  }
  return true;
}

bool JobGroupDataBase::updateCompletedJobStatus(jg_id_type groupId, const JobPtr& job) {
  return updateJobsStatus(groupId, {job});
}

bool JobGroupDataBase::updateJobsStatus(jg_id_type groupId, const std::vector<JobPtr>& jobs) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::updateJobsStatus";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  Transaction transaction(db, kFunction);
  if (!transaction.isOpen()) return false;
  for (const JobPtr& job : jobs) {
    int32_t status;
    {
      std::lock_guard<std::recursive_mutex> jobs(Job::globalLock());
      status = job->getStatus();
    }
    // The MD5 is stored only with a finished job that has one.
    const QString md5 = job->getMd5();
    const bool withMd5 = status == JobCode::Finished && !md5.isEmpty();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE Job SET Status = ?, AddedInformation = ?, DestinationFileName = ?") +
                  (withMd5 ? QStringLiteral(", Md5 = ?") : QString()) + QStringLiteral(" WHERE JobGroupID = ? AND JobID = ?"));
    query.addBindValue(status);
    query.addBindValue(job->getAddedInformation());
    query.addBindValue(text(job->getDestinationFileName()));
    if (withMd5) query.addBindValue(md5);
    query.addBindValue(groupId);
    query.addBindValue(job->getJobID());
    if (!query.exec()) {
      STORE_LOG(kFunction, u"UPDATE error. JobGroupID=%u, JobID=%u, sql_error=%hs", groupId, job->getJobID(),
                sqlError(query).constData());
      transaction.rollback();
      return true;
    }
  }
  transaction.commit();
  return true;
}

bool JobGroupDataBase::updateWaitingJobToFailed() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  const QString statement = QStringLiteral("UPDATE Job SET Status = %1 WHERE Status = %2").arg(JobCode::Failed).arg(JobCode::Registered);
  STORE_LOG(u"JobGroupDataBase::updateWaitingJobToFailed", u"QSqlQuery=%ls", statement.utf16());
  QSqlQuery query(db);
  if (query.exec(statement)) return true;
  STORE_LOG(u"JobGroupDataBase::updateWaitingJobToFailed", u"UPDATE error. sql_error=%hs", sqlError(query).constData());
  return false;
}

bool JobGroupDataBase::deleteWaitingJobGroup() {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::deleteWaitingJobGroup";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  Transaction transaction(db, kFunction);
  if (!transaction.isOpen()) return false;
  QSqlQuery waiting(db);
  if (!waiting.exec(QStringLiteral("SELECT JobGroupID FROM JobGroup WHERE Status == 0"))) return false;
  std::vector<uint32_t> ids;
  while (waiting.next()) ids.push_back(waiting.value(0).toUInt());
  for (uint32_t id : ids) {
    QSqlQuery remove(db);
    if (!remove.exec(QStringLiteral("DELETE FROM Job WHERE JobGroupID = %1").arg(id))) {
      STORE_LOG(kFunction, u"DELETE error. JobGroupID=%u, sql_error=%hs", id, sqlError(remove).constData());
      return false;
    }
    STORE_LOG(kFunction, u"DELETE Job table success. JobGroupID=%u", id);
  }
  if (!ids.empty()) {
    QSqlQuery remove(db);
    if (!remove.exec(QStringLiteral("DELETE FROM JobGroup WHERE Status == 0"))) {
      STORE_LOG(kFunction, u"DELETE error. sql_error=%hs", sqlError(remove).constData());
      return false;
    }
    STORE_LOG(kFunction, u"DELETE JobGroup table success. WHERE Status == 0");
  }
  return transaction.commit();
}

bool JobGroupDataBase::deleteJobGroupFromID(jg_id_type id) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::deleteJobGroupFromID";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  Transaction transaction(db, kFunction);
  if (!transaction.isOpen()) return false;
  for (const char* table : {"JobGroup", "Job"}) {
    QSqlQuery remove(db);
    if (!remove.exec(QStringLiteral("DELETE FROM %1 WHERE JobGroupID = %2").arg(QLatin1String(table)).arg(id))) {
      STORE_LOG(kFunction, u"DELETE error. JobGroupID=%u, sql_error=%hs", id, sqlError(remove).constData());
      return false;
    }
  }
  if (!transaction.commit()) return false;
  STORE_LOG(kFunction, u"DELETE success. JobGroupID=%u", id);
  return true;
}

bool JobGroupDataBase::updateJobGroupOrderNumber(const std::shared_ptr<std::vector<JobGroupPtr>>& groups) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::updateJobGroupOrderNumber";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  Transaction transaction(db, kFunction);
  if (!transaction.isOpen()) return false;
  int position = 0;
  for (const JobGroupPtr& group : *groups) {
    QSqlQuery update(db);
    if (!update.exec(QStringLiteral("UPDATE JobGroup SET OrderNumber = %1 WHERE JobGroupID = %2")
                         .arg(++position)
                         .arg(static_cast<int>(group->getJobGroupID())))) {
      STORE_LOG(kFunction, u"UPDATE OrderNumber error. JobGroupID=%u", group->getJobGroupID());
      transaction.rollback();
      return true;
    }
  }
  transaction.commit();
  return true;
}

std::optional<jg_id_type> JobGroupDataBase::generateJobGroupId() {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::generateJobGroupId";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  const jg_id_type start = lastJobGroupId_ >= 1 && lastJobGroupId_ <= kMaxJobGroupId ? lastJobGroupId_ : kMaxJobGroupId;
  jg_id_type candidate = start;
  for (;;) {
    candidate = candidate >= kMaxJobGroupId ? 1 : candidate + 1;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("select JobGroupID from JobGroup where JobGroupID=%1").arg(candidate))) {
      // An identifier that could not be looked up may be in use: no identifier rather than a guess.
      STORE_LOG(kFunction, u"select error.sql_error=%hs", sqlError(query).constData());
      return std::nullopt;
    }
    if (!query.next()) {
      lastJobGroupId_ = candidate;
      return candidate;
    }
    if (candidate == start) {
      STORE_LOG(kFunction, u"DB is broken? there is no space for JobGroupID");
      return std::nullopt;
    }
  }
}

bool JobGroupDataBase::getOldestJobGroup(JobGroupPtr& out) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("SELECT * FROM JobGroup %1 ORDER BY RegistrationDateTime ASC LIMIT 1").arg(kKeptCondition)) ||
      !query.next()) {
    STORE_LOG(u"JobGroupDataBase::getOldestJobGroup", u"non waiting JG select count is zero.");
    return false;
  }
  try {
    out = createJobGroupFromRecord(query.record());
  } catch (const std::exception& e) {
    STORE_LOG(u"JobGroupDataBase::getOldestJobGroup", u"exception occured what()=%hs", e.what());
    return false;
  }
  return true;
}

void JobGroupDataBase::deleteOfOutOfLimitRecord(std::vector<jg_id_type>& removedIds, std::vector<JobGroupPtr>* removedGroups) {
  constexpr const char16_t* kFunction = u"JobGroupDataBase::deleteOfOutOfLimitRecord";
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  QSqlDatabase db = connection();
  auto removeOldest = [&]() {
    JobGroupPtr oldest;
    if (!getOldestJobGroup(oldest)) return false;
    if (removedGroups) {
      std::shared_ptr<JobList> jobs;
      oldest->getJobList(jobs, true);
    }
    if (!deleteJobGroupFromID(oldest->getJobGroupID())) return false;
    if (removedGroups) removedGroups->push_back(oldest);
    removedIds.push_back(oldest->getJobGroupID());
    return true;
  };
  QSqlQuery count(db);
  if (!count.exec(QStringLiteral("select count(*) from JobGroup ") + kKeptCondition) || !count.next()) {
    STORE_LOG(kFunction, u"select error.sql_error=%hs", sqlError(count).constData());
    return;
  }
  const int64_t kept = count.value(0).toLongLong();
  if (kept == 0) {
    DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"non waiting JG count is zero.");
    return;
  }
  if (kept > kMaxKeptGroups) {
    const int64_t excess = kept - kMaxKeptGroups;
    if (excess >= 2) {
      STORE_LOG(kFunction, u"non waiting JG count is greater than %d. count = %d", kMaxKeptGroups, static_cast<int>(kept));
    }
    for (int64_t i = 0; i < excess; ++i) removeOldest();
  }
  std::optional<int64_t> previous;
  for (;;) {
    QSqlQuery sum(db);
    if (!sum.exec(QStringLiteral("select sum(JobNumber) from JobGroup ") + kKeptCondition) || !sum.next()) {
      STORE_LOG(kFunction, u"select error. sql_error=%hs", sqlError(sum).constData());
      return;
    }
    const int64_t jobs = sum.value(0).toLongLong();
    if (jobs <= kMaxKeptJobs) return;
    if (previous && jobs >= *previous) {
      STORE_LOG(kFunction, u"Inconsistent job count. prev_oldJobCount=%d, oldJobCount=%d", static_cast<int>(*previous),
                static_cast<int>(jobs));
      return;
    }
    if (!removeOldest()) return;
    previous = jobs;
  }
}

// ---- Recovery -------------------------------------------------------------------------------------

void JobGroupDataBase::databasePanicProc() {
  // Once per store: a second failure while the first is handled changes nothing.
  if (panicked_.exchange(true)) return;
  if (g_handlers.showMessage) g_handlers.showMessage();
  {
    // No statement runs on any connection while the file is set aside; later operations find the
    // store panicked and open no connection.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const QString old = hostPath_ + QStringLiteral(".old");
    QFile::remove(old);
    QFile::rename(hostPath_, old);
    DIVAR_OPERATION(DivarLog::kOperationWarning, u"The database was updated.");
    STORE_LOG(u"JobGroupDataBase::databasePanicProc", u"Database error occured. rename database: %ls to %ls",
              path_.utf16(), (path_ + QStringLiteral(".old")).utf16());
  }
  STORE_LOG(u"JobGroupDataBase::databasePanicProc", u"restartApp start.");
  if (g_handlers.restart) g_handlers.restart();
  STORE_LOG(u"JobGroupDataBase::databasePanicProc", u"restartApp exit.");
}
