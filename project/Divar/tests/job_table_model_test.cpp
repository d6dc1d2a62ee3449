// The job table models and their filters, over real job groups and jobs: rows newest first, the drop
// indicator's placeholder row, the Source column of FTP and local groups, icons and progress records by
// status, the job rows of one group (with a job list shorter than the group's count), the filters by
// cartridge part, status and date, and a suspended job manager's mark in the progress records. Every
// model and filter runs under QAbstractItemModelTester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QVariantMap>

#include <filesystem>
#include <memory>

#include "JOVDisplayText.h"
#include "JOVExplorerEngineImpl.h"
#include "JobGroupDataBase.h"
#include "JobTableFilterModel.h"
#include "JobTableModel.h"
#include "base/dos_path.h"
#include "divar_qt.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

JobGroupPtr makeGroup(jg_id_type id, int32_t status = GroupCode::Waiting, const std::u16string& sourceVolume = u"C:",
                      const std::u16string& sourcePath = u"\\src\\dir", int jobs = 0) {
  auto group = std::make_shared<JobGroup>(sourceVolume, u"E:", sourcePath, u"\\dst");
  group->setJobGroupID(id);
  group->setRepresentSourcePath(sourcePath);
  group->setRepresentDestinationPath(u"\\dst\\sub");
  group->setDestinationVolumeLabel(u"VOL" + QString::number(id).toStdU16String());
  group->setRegistrationDateTime(QDateTime(QDate(2024, 3, 1 + int(id % 20)), QTime(10, 0)));
  group->setStatus(status);
  if (jobs > 0) group->setNextJobId(jobs);
  for (int i = 0; i < jobs; ++i) {
    auto job = std::make_shared<Job>(u"sub", u"sub", u"f" + QString::number(i).toStdU16String(), false);
    job->setJobID(uint32_t(i + 1));
    job->setStatus(JobCode::Registered);
    group->addJob(job);
  }
  return group;
}

QString text(const QAbstractItemModel& model, int row, int column) {
  return model.data(model.index(row, column)).toString();
}

// The group ids of the rows; the placeholder (blank) shows as 0.
std::vector<uint32_t> ids(const QAbstractItemModel& model) {
  std::vector<uint32_t> result;
  for (int row = 0; row < model.rowCount(); ++row)
    result.push_back(model.data(model.index(row, JobTableModel::kJobGroupId)).toUInt());
  return result;
}

class JobTableModelTest : public ::testing::Test {
 protected:
  JobGroupProxyPtr add(const JobGroupPtr& group) {
    groups_.push_back(group);
    auto proxy = JobGroupProxy::findOrCreateProxy(group);
    model_->addJobGroup(proxy);
    return proxy;
  }
  std::shared_ptr<JobManagerProxy> manager_ = std::make_shared<JobManagerProxy>();
  std::shared_ptr<JGListTableModel> model_ = std::make_shared<JGListTableModel>(manager_);
  QAbstractItemModelTester tester_{model_.get(), QAbstractItemModelTester::FailureReportingMode::Fatal};
  std::vector<JobGroupPtr> groups_;
};

TEST_F(JobTableModelTest, HeadersNewestFirstAndTheDropIndicator) {
  EXPECT_EQ(model_->columnCount(), 15);
  EXPECT_EQ(model_->headerData(0, Qt::Horizontal).toString(), QString());
  EXPECT_EQ(model_->headerData(1, Qt::Horizontal).toString(), QString());
  EXPECT_EQ(model_->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Job Group ID"));
  EXPECT_EQ(model_->headerData(14, Qt::Horizontal).toString(), QStringLiteral("Job Progress"));
  EXPECT_FALSE(model_->headerData(0, Qt::Vertical).isValid());
  EXPECT_FALSE(model_->headerData(15, Qt::Horizontal).isValid());

  QSignalSpy added(manager_.get(), &JobManagerProxy::on_jobGroupAdded);
  JGListTableFilterModel filter;
  filter.setSourceTableModel(model_);
  QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
  for (jg_id_type id : {1u, 2u, 3u}) add(makeGroup(id));
  model_->refresh();
  EXPECT_EQ(added.count(), 3);
  EXPECT_EQ(ids(*model_), (std::vector<uint32_t>{3, 2, 1}));

  // The indicator moves as a blank cyan row; the same row twice changes nothing.
  struct Step {
    int row;
    std::vector<uint32_t> rows;
  };
  for (const Step& step : {Step{2, {3, 2, 0, 1}}, Step{2, {3, 2, 0, 1}}, Step{0, {0, 3, 2, 1}}, Step{-1, {3, 2, 1}}}) {
    model_->setDropIndicatorRow(step.row);
    model_->refresh();
    filter.refresh();
    EXPECT_EQ(ids(*model_), step.rows) << "indicator at " << step.row;
    EXPECT_EQ(ids(filter), step.rows) << "indicator at " << step.row;
    if (step.row >= 0) {
      const QModelIndex blank = model_->index(step.row, JobTableModel::kSource);
      EXPECT_EQ(model_->data(blank, Qt::BackgroundRole).value<QColor>(), QColor(Qt::cyan));
      EXPECT_FALSE(model_->data(blank).isValid());
      EXPECT_FALSE(model_->data(model_->index(step.row, 1), Qt::DecorationRole).isValid());
    }
  }
  // A drag that ends without a drop puts the saved order back; a removed group leaves its row.
  model_->backupJobGroups();
  model_->setJobGroups({model_->getJobGroup(2), model_->getJobGroup(1), model_->getJobGroup(0)});
  EXPECT_EQ(ids(*model_), (std::vector<uint32_t>{1, 2, 3}));
  model_->restoreJobGroups();
  EXPECT_EQ(ids(*model_), (std::vector<uint32_t>{3, 2, 1}));
  model_->removeJobGroup(model_->getJobGroup(1));
  model_->removeJobGroup(JobGroupProxy::findOrCreateProxy(makeGroup(9)));
  model_->refresh();
  EXPECT_EQ(ids(*model_), (std::vector<uint32_t>{3, 1}));
  // A group that is gone shows blank, with no cyan since it is not the indicator.
  groups_.clear();
  EXPECT_FALSE(model_->data(model_->index(0, JobTableModel::kJobGroupId)).isValid());
  EXPECT_FALSE(model_->data(model_->index(0, 0), Qt::BackgroundRole).isValid());
  model_->setExtraItemFlags(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
  EXPECT_TRUE(model_->flags(model_->index(0, 0)) & Qt::ItemIsDropEnabled);
  EXPECT_FALSE(model_->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
}

TEST_F(JobTableModelTest, SourceColumnAndStatusCells) {
  struct Case {
    std::u16string volume, path;
    QString source;
  };
  const Case cases[] = {
      {u"ftp://host", u"\\pub\\in", QStringLiteral("ftp://host/pub/in")},
      {u"C:", u"\\data\\in", QStringLiteral("C:\\data\\in")},
      {u"FTP://host", u"\\pub", QStringLiteral("FTP://host\\pub")},  // the scheme is matched as written
  };
  jg_id_type id = 1;
  for (const Case& each : cases) {
    add(makeGroup(id++, GroupCode::Waiting, each.volume, each.path));
    EXPECT_EQ(text(*model_, 0, JobTableModel::kSource), each.source);
    EXPECT_EQ(text(*model_, 0, JobTableModel::kDestination), QStringLiteral("E:\\dst\\sub"));
  }

  struct StatusCase {
    int32_t status;
    const char* text;
    const QIcon* icon;  // null: no icon
    bool progress;
  };
  const QIcon complete(QStringLiteral(":/Resources/task_complete.png"));
  const QIcon error(QStringLiteral(":/Resources/task_error.png"));
  const StatusCase statuses[] = {
      {GroupCode::Finished, "Finished", &complete, false},
      {GroupCode::PartiallyFinished, "Partially finished", &error, false},
      {GroupCode::Failed, "Failed", &error, false},
      {GroupCode::Waiting, "Waiting", nullptr, true},
      {GroupCode::Suspended, "Suspended", nullptr, true},
      {GroupCode::Processing, "Processing", nullptr, true},
  };
  for (const StatusCase& each : statuses) {
    add(makeGroup(id++, each.status));
    EXPECT_EQ(text(*model_, 0, JobTableModel::kStatus), QString::fromUtf8(each.text));
    const QVariant icon = model_->data(model_->index(0, JobTableModel::kStatusIcon), Qt::DecorationRole);
    EXPECT_EQ(icon.isValid(), each.icon != nullptr) << each.text;
    if (each.icon) EXPECT_EQ(icon.value<QIcon>().pixmap(16).toImage(), each.icon->pixmap(16).toImage()) << each.text;
    const QVariant progress = model_->data(model_->index(0, JobTableModel::kProgress));
    EXPECT_EQ(progress.isValid(), each.progress) << each.text;
    if (each.progress) {
      const QVariantMap record = progress.toMap();
      EXPECT_EQ(record.value(QStringLiteral("Percent")).toInt(), 0);
      EXPECT_FALSE(record.value(QStringLiteral("Suspended")).toBool()) << "no job manager: not suspended";
    }
    EXPECT_FALSE(model_->data(model_->index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
  }
  QString registered;
  dateTimeToDisplayString(groups_.back()->getRegistrationDateTime(), registered);
  EXPECT_EQ(text(*model_, 0, JobTableModel::kRegistration), registered);
  EXPECT_EQ(text(*model_, 0, JobTableModel::kStart), QString());
  EXPECT_TRUE(model_->data(model_->index(0, JobTableModel::kFile)).isValid()) << "empty text, not nothing";
  EXPECT_FALSE(model_->data(model_->index(0, JobTableModel::kJobId)).isValid());
}

TEST_F(JobTableModelTest, JobRowsOfOneGroup) {
  JobGroupPtr group = makeGroup(7, GroupCode::Processing, u"ftp://host", u"\\pub", 5);
  auto proxy = JobGroupProxy::findOrCreateProxy(group);
  std::shared_ptr<JobList> list;
  group->getJobList(list);
  JobList& jobs = *list;
  jobs[0] = std::make_shared<Job>(u"", u"", u"folder", true);
  jobs[0]->setJobID(1);
  jobs[0]->setStatus(JobCode::Finished);
  jobs[1]->setFileSize(1536);
  jobs[1]->setMd5(QStringLiteral("00ff"));
  jobs[2]->setStatus(JobCode::Failed);
  jobs[3]->setStatus(JobCode::Processing);
  jobs[3]->progress().setPercent(40);
  jobs[4].reset();  // not loaded yet

  auto model = std::make_shared<JobListTableModel>(manager_, proxy);
  QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model->rowCount(), 6);
  EXPECT_FALSE(model->getJob(0));
  EXPECT_FALSE(model->getJob(6));
  EXPECT_EQ(model->getJob(2), jobs[1]);
  // Row 0 is the group, with the closed handle.
  EXPECT_EQ(text(*model, 0, JobTableModel::kJobGroupId), QStringLiteral("7"));
  EXPECT_FALSE(model->data(model->index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());

  EXPECT_EQ(text(*model, 1, JobTableModel::kJobId), QStringLiteral("1"));
  EXPECT_EQ(text(*model, 1, JobTableModel::kSize), QString());
  EXPECT_TRUE(model->data(model->index(1, JobTableModel::kSize)).isValid());
  EXPECT_FALSE(model->data(model->index(1, JobTableModel::kProgress)).isValid()) << "a finished job";
  EXPECT_TRUE(model->data(model->index(1, 1), Qt::DecorationRole).isValid());
  EXPECT_EQ(text(*model, 2, JobTableModel::kSource), QStringLiteral("ftp://host/pub/sub"));
  EXPECT_EQ(text(*model, 2, JobTableModel::kFile), QStringLiteral("f1"));
  EXPECT_EQ(text(*model, 2, JobTableModel::kSize), makeSizeText(1536, false));
  EXPECT_EQ(model->data(model->index(2, JobTableModel::kSize), Qt::TextAlignmentRole).toInt(), 134);
  EXPECT_EQ(text(*model, 2, JobTableModel::kMd5), QStringLiteral("00ff"));
  EXPECT_EQ(text(*model, 2, JobTableModel::kStatus), QStringLiteral("Registered"));
  EXPECT_FALSE(model->data(model->index(2, 1), Qt::DecorationRole).isValid());
  EXPECT_TRUE(model->data(model->index(3, 1), Qt::DecorationRole).isValid());
  EXPECT_EQ(model->data(model->index(4, JobTableModel::kProgress)).toMap().value(QStringLiteral("Percent")).toInt(), 40);
  EXPECT_EQ(text(*model, 2, JobTableModel::kCartridge), QString());
  EXPECT_FALSE(model->data(model->index(2, JobTableModel::kJobGroupId)).isValid());
  // A job not loaded, and a count beyond the list read at construction: nothing, no read past its end.
  EXPECT_FALSE(model->data(model->index(5, JobTableModel::kJobId)).isValid());
  group->setJobNumber(6);
  EXPECT_EQ(model->rowCount(), 7);
  EXPECT_FALSE(model->data(model->index(6, JobTableModel::kFile)).isValid());

  // Once the group has ended, no job shows progress.
  group->setStatus(GroupCode::Canceled);
  EXPECT_FALSE(model->data(model->index(4, JobTableModel::kProgress)).isValid());

  // The job filter: status only; the group row has no job and goes with a status filter set.
  JobListTableFilterModel filter;
  filter.setSourceTableModel(model);
  QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(filter.rowCount(), model->rowCount());
  filter.setRegistrationFilter(QStringLiteral("03/01/2024"));
  filter.setCartridgeFilter(QStringLiteral("VOL7"));
  EXPECT_EQ(filter.rowCount(), model->rowCount()) << "no date or cartridge filter on jobs";
  filter.setStatusFilter(QStringLiteral("Registered"));
  EXPECT_EQ(filter.rowCount(), 1);
  EXPECT_EQ(text(filter, 0, JobTableModel::kFile), QStringLiteral("f1"));
  filter.setDropTarget(0);
  EXPECT_EQ(filter.dropTarget(), -1) << "no drop target among jobs";
}

TEST_F(JobTableModelTest, JobGroupFilters) {
  JobGroupPtr spanning = makeGroup(1, GroupCode::Finished);
  spanning->setDestinationVolumeLabel(u"A > B");
  add(spanning);
  add(makeGroup(2, GroupCode::Waiting));
  add(makeGroup(3, GroupCode::Waiting));
  JGListTableFilterModel filter;
  filter.setSourceTableModel(model_);
  QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::Fatal);

  struct Case {
    QString cartridge, status, date;
    std::vector<uint32_t> rows;
  };
  QString day2;
  dateToLocaleString(QDate(2024, 3, 3), day2);
  const Case cases[] = {
      {{}, {}, {}, {3, 2, 1}},
      {QStringLiteral("A"), {}, {}, {1}},
      {QStringLiteral("B"), {}, {}, {1}},
      {QStringLiteral("A > B"), {}, {}, {}},
      {QStringLiteral("a"), {}, {}, {}},
      {{}, QStringLiteral("Waiting"), {}, {3, 2}},
      {{}, {}, day2, {2}},
      {QStringLiteral("VOL2"), QStringLiteral("Finished"), {}, {}},
  };
  for (const Case& each : cases) {
    filter.setCartridgeFilter(each.cartridge);
    filter.setStatusFilter(each.status);
    filter.setRegistrationFilter(each.date);
    EXPECT_EQ(ids(filter), each.rows) << each.cartridge.toStdString() << "|" << each.status.toStdString() << "|"
                                      << each.date.toStdString();
  }
  // With a status filter the drop indicator row still shows; the target maps through the filter.
  filter.setCartridgeFilter({});
  filter.setRegistrationFilter({});
  filter.setStatusFilter(QStringLiteral("Waiting"));
  filter.setDropTarget(1);  // before group 2
  filter.refresh();
  EXPECT_EQ(ids(*model_), (std::vector<uint32_t>{3, 0, 2, 1}));
  EXPECT_EQ(ids(filter), (std::vector<uint32_t>{3, 0, 2}));
  filter.setDropTarget(1);
  EXPECT_EQ(model_->dropIndicatorRow(), 1) << "the same target changes nothing";
  filter.setDropTarget(-1);
  filter.refresh();
  EXPECT_EQ(ids(filter), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(model_->dropIndicatorRow(), -1);
}

// A job manager with a job store in a temporary folder, suspended: the progress records say so.
// Which way a handle's triangle points: right when its leftmost drawn column is its tallest line,
// down when its topmost drawn row is.
enum class Pointing { Right, Down, Unknown };
Pointing pointing(const QIcon& icon) {
  const QImage image = icon.pixmap(16, 16).toImage();
  std::vector<int> columns(image.width()), rows(image.height());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) < 128) continue;
      ++columns[x];
      ++rows[y];
    }
  }
  const auto first = [](const std::vector<int>& lines) {
    for (int count : lines)
      if (count > 0) return count;
    return 0;
  };
  if (first(columns) > first(rows)) return Pointing::Right;
  if (first(rows) > first(columns)) return Pointing::Down;
  return Pointing::Unknown;
}

// The handle opens a group from the list, drawn as a closed expander; on the open group's row it closes
// it again, drawn as an open expander over the jobs below it.
TEST_F(JobTableModelTest, HandlesDrawnAsTheExpanderOfTheJobsBelow) {
  const JobGroupPtr group = makeGroup(3, GroupCode::Finished, u"C:", u"\\src", 2);
  const JobGroupProxyPtr proxy = add(group);
  EXPECT_EQ(pointing(model_->data(model_->index(0, JobTableModel::kHandle), Qt::DecorationRole).value<QIcon>()),
            Pointing::Right);
  JobListTableModel jobs(manager_, proxy);
  ASSERT_EQ(jobs.rowCount(), 3);
  EXPECT_EQ(pointing(jobs.data(jobs.index(0, JobTableModel::kHandle), Qt::DecorationRole).value<QIcon>()),
            Pointing::Down);
}

TEST(JobTableModelManagerTest, SuspendedManagerMarksTheProgress) {
  jov::testing::TempDir dir;
  jov::SetDriveRoot(u'S', dir.path());
  setenv("LOCALAPPDATA", "S:\\appdata", 1);
  fs::create_directories(dir.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
  ASSERT_TRUE(JobGroupDataBase::open());
  class NoDrives : public LibCallback {
   public:
    std::shared_ptr<JOVDriveObject> getJOV(const std::u16string&) override { return nullptr; }
  } drives;
  {
    // Groups stay queued: nothing starts, so the manager suspends at once.
    class HeldManager : public JobManager {
     public:
      using JobManager::JobManager;

     protected:
      void checkOfExecutableJobGroup(JobGroupPtr&) override {}
    };
    auto manager = std::make_shared<HeldManager>(&drives, JOVExplorerMasterSetting{}, nullptr);
    ASSERT_TRUE(manager->initialize());
    auto proxy = std::make_shared<JobManagerProxy>();
    proxy->setJobManager(manager);
    manager->setEventHandler(proxy.get());
    JobGroupPtr group = makeGroup(4, GroupCode::Suspended, u"C:", u"\\in", 1);
    manager->queueingJobGroup(group);
    ASSERT_TRUE(divar_testing::WaitFor([&] { return manager->getStatus() == 1; }));
    JGListTableModel model(proxy);
    model.addJobGroup(JobGroupProxy::findOrCreateProxy(group));
    auto jobs = std::make_shared<JobListTableModel>(proxy, JobGroupProxy::findOrCreateProxy(group));
    const auto suspended = [&](const QAbstractItemModel& m, int row) {
      return m.data(m.index(row, JobTableModel::kProgress)).toMap().value(QStringLiteral("Suspended")).toBool();
    };
    EXPECT_FALSE(suspended(model, 0));
    manager->suspendAllJobGroup();
    ASSERT_TRUE(divar_testing::WaitFor([&] { return manager->getStatus() == 2; }));
    EXPECT_TRUE(suspended(model, 0));
    EXPECT_TRUE(suspended(*jobs, 1));
    jobs.reset();
    manager->setEventHandler(nullptr);
  }
  JobGroupDataBase::close();
  jov::SetDriveRoot(u'S', {});
}

}  // namespace
