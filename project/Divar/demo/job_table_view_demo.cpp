// Shows the job table with sample job groups (waiting, processing with its progress bar, finished,
// failed), or the jobs of the processing group, until killed, for scripts/divar-screenshot.sh.
// Usage: divar_job_table_view_demo <groups|jobs> <ready file>
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "JOVJobTableView.h"

namespace {

JobGroupPtr sampleGroup(jg_id_type id, int32_t status, const std::u16string& label, const std::u16string& source,
                        int percent, int jobs) {
  auto group = std::make_shared<JobGroup>(u"C:", u"E:", source, u"\\Archive");
  group->setJobGroupID(id);
  group->setRepresentSourcePath(source);
  group->setRepresentDestinationPath(u"\\Archive");
  group->setDestinationVolumeLabel(label);
  group->setRegistrationDateTime(QDateTime(QDate(2025, 6, 2), QTime(9, 10 + int(id), 0)));
  if (status != GroupCode::Waiting) group->setStartDateTime(QDateTime(QDate(2025, 6, 2), QTime(9, 30 + int(id), 0)));
  if (JobTableModel::isEnded(status)) group->setEndDateTime(QDateTime(QDate(2025, 6, 2), QTime(10, 5 + int(id), 0)));
  group->setStatus(status);
  group->progress().setTotalBytes(4ull << 30);
  group->progress().setPercent(percent);
  group->setNextJobId(jobs);
  for (int i = 0; i < jobs; ++i) {
    auto job = std::make_shared<Job>(u"", u"", u"IMG_" + QString::number(4100 + i).toStdU16String() + u".jpg", false);
    job->setJobID(uint32_t(i + 1));
    job->setFileSize(3'500'000ull + 125'000ull * uint64_t(i));
    const int32_t jobStatus = i < 2 ? JobCode::Finished : i == 2 ? JobCode::Processing : JobCode::Registered;
    job->setStatus(jobStatus);
    if (jobStatus == JobCode::Finished) job->setMd5(QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
    if (jobStatus == JobCode::Processing) job->progress().setPercent(63);
    group->addJob(job);
  }
  return group;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const bool jobs = QString::fromLocal8Bit(argv[1]) == QStringLiteral("jobs");
  const std::vector<JobGroupPtr> groups{
      sampleGroup(1, GroupCode::Failed, u"ARCHIVE-2025", u"\\Users\\archivist\\Scans", 0, 3),
      sampleGroup(2, GroupCode::Finished, u"ARCHIVE-2025", u"\\Users\\archivist\\Photos 2024", 100, 3),
      sampleGroup(3, GroupCode::Processing, u"ARCHIVE-2025 > ARCHIVE-2026", u"\\Users\\archivist\\Photos 2025", 42, 6),
      sampleGroup(4, GroupCode::Waiting, u"ARCHIVE-2026", u"\\Users\\archivist\\Video", 0, 2),
  };
  auto model = std::make_shared<JGListTableModel>(nullptr);
  for (const auto& group : groups) model->addJobGroup(JobGroupProxy::findOrCreateProxy(group));
  JOVJobTableView view;
  view.setJGListTableModel(model);
  view.resize(2120, 300);
  view.setWindowTitle(QStringLiteral("Job list"));
  view.show();
  if (jobs) view.itemClicked(view.model()->index(1, JobTableModel::kHandle));
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(500, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
