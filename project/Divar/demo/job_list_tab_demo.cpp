// Shows the job list tab over a job manager with sample job groups (waiting, processing with its
// progress bar, finished, failed), or the jobs of the processing group, until killed, for
// scripts/divar-screenshot.sh.
// With "reregist" it shows the re-registration dialog instead; with "inactive" the finished group
// selected while another window is active.
// Usage: divar_job_list_tab_demo <groups|jobs|reregist|inactive> <ready file>
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "JobListTabPane.h"
#include "JobReregistingDialog.h"
#include "job_manager_fixture.h"

namespace {

JobGroupPtr sampleGroup(jg_id_type id, const std::u16string& label, const std::u16string& source, int jobs) {
  auto group = std::make_shared<JobGroup>(u"C:", u"E:", source, u"\\Archive");
  group->setJobGroupID(id);
  group->setRepresentSourcePath(source);
  group->setRepresentDestinationPath(u"\\Archive");
  group->setDestinationVolumeLabel(label);
  group->setRegistrationDateTime(QDateTime(QDate(2025, 6, 2), QTime(9, 10 + int(id), 0)));
  group->setStartDateTime(QDateTime(QDate(2025, 6, 2), QTime(9, 30 + int(id), 0)));
  group->setEndDateTime(QDateTime(QDate(2025, 6, 2), QTime(10, 5 + int(id), 0)));
  group->setStatus(GroupCode::Finished);
  group->progress().setTotalBytes(4ull << 30);
  group->setNextJobId(jobs);
  for (int i = 0; i < jobs; ++i) {
    auto job = std::make_shared<Job>(u"", u"", u"IMG_" + QString::number(4100 + i).toStdU16String() + u".jpg", false);
    job->setJobID(uint32_t(i + 1));
    job->setFileSize(3'500'000ull + 125'000ull * uint64_t(i));
    job->setStatus(i < 2 ? JobCode::Finished : JobCode::Registered);
    group->addJob(job);
  }
  return group;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString what = QString::fromLocal8Bit(argv[1]);
  const bool jobs = what == QStringLiteral("jobs");
  JobReregistingDialog reregist;
  divar_testing::JobManagerFixture manager({
      sampleGroup(1, u"ARCHIVE-2025", u"\\Users\\archivist\\Scans", 3),
      sampleGroup(2, u"ARCHIVE-2025", u"\\Users\\archivist\\Photos 2024", 3),
      sampleGroup(3, u"ARCHIVE-2025 > ARCHIVE-2026", u"\\Users\\archivist\\Photos 2025", 6),
      sampleGroup(4, u"ARCHIVE-2026", u"\\Users\\archivist\\Video", 2),
  }, QDir::tempPath() + QStringLiteral("/divar-job-list-tab-demo"));
  if (!manager.ok()) return 1;
  manager.group(1)->setStatus(GroupCode::Failed);
  const JobGroupPtr processing = manager.group(3);
  processing->setStatus(GroupCode::Processing);
  processing->setEndDateTime({});
  processing->progress().setPercent(42);
  const JobGroupPtr waiting = manager.group(4);
  waiting->setStatus(GroupCode::Waiting);
  waiting->setStartDateTime({});
  waiting->setEndDateTime({});
  JobListTabPane tab;
  tab.resize(2120, 420);
  tab.setWindowTitle(QStringLiteral("Job list"));
  if (what == QStringLiteral("reregist")) {
    reregist.setCheckBoxEnabled(true);
    reregist.move(40, 40);
    reregist.show();
  } else {
    tab.show();
  }
  tab.tableView()->selectRow(2);
  QWidget other;
  if (what == QStringLiteral("inactive")) {
    QAbstractItemModel* model = tab.tableView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->data(model->index(row, JobTableModel::kJobGroupId)).toUInt() == 2) tab.tableView()->selectRow(row);
    }
    // Another window takes the activation: the table shows its selection in the inactive colours.
    other.setWindowTitle(QStringLiteral("Another window"));
    other.setGeometry(1500, 300, 300, 100);
    other.show();
    other.activateWindow();
  }
  if (jobs) tab.tableView()->itemClicked(tab.tableView()->model()->index(1, JobTableModel::kHandle));
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(500, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
