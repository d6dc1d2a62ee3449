// The job list tab's operations on job groups: cancel, delete, the report and re-registration. Each
// asks first, then shows a modal "Please Wait ..." dialog while one worker thread talks to the job
// manager, and closes it when the job manager has done its part.
#include <QDate>
#include <QFileDialog>

#include <algorithm>

#include "DivarLog.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVHostPath.h"
#include "JOVMessageBox.h"
#include "JOVTransferDialogManager.h"
#include "JOVWidgetUtil.h"
#include "JobListTabPane.h"
#include "JobReregistingDialog.h"

namespace {

constexpr const char16_t* kSource = u"JobListTabPane";

JOVExplorerEngine& engine() { return *JOVExplorerEngine::getJOVExplorerEngine(); }

}  // namespace

bool JobListTabPane::confirm(const QString& text, QMessageBox::Icon icon) {
  JOVMessageBox box;
  box.setWindowTitle(tr("Job Group Operation"));
  box.setText(text);
  if (icon != QMessageBox::NoIcon) box.setIcon(icon);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.run() != QMessageBox::No;
}

void JobListTabPane::runWaitDialog(const QString& title, void (JobListTabPane::*start)(),
                                   void (JobListTabPane::*finish)()) {
  auto dialog = std::make_unique<JOVEngineTerminatorDialog>(false);
  dialog->setMessage(tr("Please Wait ..."));
  dialog->setWindowTitle(title);
  connect(dialog.get(), qOverload<>(&JOVEngineTerminatorDialog::start), this, start);
  // Queued even from this thread: a finish sent while the dialog is being shown must reach its loop.
  connect(this, finish, dialog.get(), &QDialog::reject, Qt::QueuedConnection);
  dialog->emitStartOnShow = true;
  dialog->exec();
}

void JobListTabPane::startWorker(void (JobListTabPane::*work)()) {
  joinWorkerThread();
  worker_ = std::thread([this, work] { (this->*work)(); });
}

// ---- Cancel ----

void JobListTabPane::on_cancelJobGroup() {
  if (!confirm(tr("Are you sure you want to cancel the selected job group?"), QMessageBox::Warning)) return;
  std::vector<JobGroupProxyPtr> selected;
  tableView_joblist->getSelectedJobGroup(selected);
  {
    std::lock_guard lock(operationMutex_);
    pendingJobGroups_.clear();
    cancelRequestsSent_ = false;
    deleteRunning_ = false;
    operationGroups_ = std::move(selected);
  }
  runWaitDialog(tr("Cancel Job Groups"), &JobListTabPane::startCancelJG, &JobListTabPane::finishCancelJG);
}

void JobListTabPane::startCancelJG() { startWorker(&JobListTabPane::cancelWorker); }

void JobListTabPane::cancelWorker() {
  std::unique_lock lock(operationMutex_);
  cancelRunning_ = true;
  const std::vector<JobGroupProxyPtr> groups = operationGroups_;
  for (const JobGroupProxyPtr& group : groups) {
    if (group->getStatus() != GroupCode::Suspended) continue;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobListTabPane::cancelWorker", u"cancel jobgroup. id=%d",
              int(group->getJobGroupID()));
    pendingJobGroups_.push_back(group);
    if (!manager_->req_cancelJobGroup(group)) std::erase(pendingJobGroups_, group);
  }
  cancelRequestsSent_ = true;
  // A group that ended or went while its request was on the way has sent its last notice already.
  std::erase_if(pendingJobGroups_, [](const JobGroupProxyPtr& group) {
    return !JobGroupProxy::objectOf(*group) || JobTableModel::isEnded(group->getStatus());
  });
  if (pendingJobGroups_.empty()) {
    cancelRunning_ = false;
    lock.unlock();
    emit finishCancelJG();
  }
}

void JobListTabPane::on_cancelJG(JobGroupProxyPtr jg) {
  std::unique_lock lock(operationMutex_);
  if (std::find(pendingJobGroups_.begin(), pendingJobGroups_.end(), jg) == pendingJobGroups_.end()) return;
  const bool gone = !JobGroupProxy::objectOf(*jg);
  const int32_t status = jg->getStatus();
  // A cancel follows its group until it has ended; a delete until it is unregistered, unless the group
  // left the waiting state, which the job manager refuses to delete.
  const bool done = cancelRunning_ ? gone || JobTableModel::isEnded(status)
                                   : deleteRunning_ && (gone || status != GroupCode::Waiting);
  if (!done) return;
  lock.unlock();
  dropPending(jg);
}

// ---- Delete ----

void JobListTabPane::on_deleteJobGroup() {
  if (!confirm(tr("Are you sure you want to delete the selected job group?"), QMessageBox::Warning)) return;
  std::vector<JobGroupProxyPtr> selected;
  tableView_joblist->getSelectedJobGroup(selected);
  {
    std::lock_guard lock(operationMutex_);
    pendingJobGroups_.clear();
    cancelRunning_ = false;
    operationGroups_ = std::move(selected);
  }
  runWaitDialog(tr("Delete Job Groups"), &JobListTabPane::startDeleteJG, &JobListTabPane::finishDeleteJG);
  operationLog(5, u"Delete of job group operation was performed.");
}

void JobListTabPane::startDeleteJG() { startWorker(&JobListTabPane::deleteWorker); }

void JobListTabPane::deleteWorker() {
  std::vector<JobGroupProxyPtr> requests;
  {
    std::lock_guard lock(operationMutex_);
    for (const JobGroupProxyPtr& group : operationGroups_)
      if (group->getStatus() == GroupCode::Waiting) pendingJobGroups_.push_back(group);
    requests = pendingJobGroups_;
    deleteRunning_ = !requests.empty();
  }
  for (const JobGroupProxyPtr& group : requests) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobListTabPane::deleteWorker", u"delete jobgroup. id=%d",
              int(group->getJobGroupID()));
    manager_->req_removeJobGroup(group);
  }
  if (requests.empty()) emit finishDeleteJG();
}

void JobListTabPane::on_removeJG(JobGroupProxyPtr jg) { dropPending(jg); }

void JobListTabPane::dropPending(const JobGroupProxyPtr& jg) {
  {
    std::lock_guard lock(operationMutex_);
    const auto found = std::find(pendingJobGroups_.begin(), pendingJobGroups_.end(), jg);
    if (found == pendingJobGroups_.end()) return;
    pendingJobGroups_.erase(found);
  }
  finishWhenNonePending();
}

void JobListTabPane::finishWhenNonePending() {
  std::unique_lock lock(operationMutex_);
  if (!pendingJobGroups_.empty()) return;
  if (cancelRunning_ && cancelRequestsSent_) {
    cancelRunning_ = false;
    lock.unlock();
    emit finishCancelJG();
  } else if (deleteRunning_) {
    deleteRunning_ = false;
    lock.unlock();
    emit finishDeleteJG();
  }
}

// ---- Report ----

void JobListTabPane::on_reportJobGroup() { report(2); }

void JobListTabPane::on_pushButton_createReport_clicked() { report(4); }

void JobListTabPane::report(int kind) {
  constexpr const char16_t* kFunction = u"JobListTabPane::report";
  const QString question = kind == 2 ? tr("Are you sure you want to create a job group report selected?")
                                     : tr("Are you sure you want to create a job group report displayed in the list?");
  if (!confirm(question, QMessageBox::NoIcon)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"confirm dialog return cancel.");
    return;
  }
  QString folder = JOVUtil::toHostPath(engine().getReportDestination());
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = engine().getDefaultDestination();

  QFileDialog dialog(nullptr, QString(), QString(), QString());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDirectory(folder);
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog.setWindowTitle(tr("Job Group Operation"));
  JOVUtil::setMaximumSizeToScreen(&dialog);
  dialog.setNameFilters({textFileFilter_, csvFileFilter_});
  dialog.selectNameFilter(textFileFilter_);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.selectFile(QStringLiteral("Report_%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
  reportFileDialog_ = &dialog;
  connect(&dialog, &QFileDialog::filterSelected, this, &JobListTabPane::on_filterSelected);
  const int result = dialog.exec();
  reportFileDialog_ = nullptr;
  if (result != QDialog::Accepted) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"file dialog return reject");
    return;
  }
  if (dialog.selectedFiles().isEmpty()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"no file select");
    return;
  }
  engine().setReportDestination(JOVUtil::fromHostPath(dialog.directory().absolutePath()));
  std::vector<JobGroupProxyPtr> groups;
  if (kind == 2) {
    tableView_joblist->getSelectedJobGroup(groups);
  } else {
    tableView_joblist->getJobGroups(groups);
  }
  reportJobGroups_ = QList<JobGroupProxyPtr>(groups.begin(), groups.end());
  reportAsCsv_ = dialog.selectedNameFilter() == csvFileFilter_;
  reportPath_ = JOVUtil::fromHostPath(dialog.selectedFiles().first());
  runWaitDialog(tr("Create Job Group Report"), &JobListTabPane::startJGReport, &JobListTabPane::finishJGReport);
}

void JobListTabPane::on_filterSelected(QString filter) {
  const int start = filter.indexOf(QStringLiteral("*."));
  const int end = start < 0 ? -1 : filter.indexOf(u')', start);
  if (start < 0 || end < 0 || !reportFileDialog_) return;
  reportFileDialog_->setDefaultSuffix(filter.mid(start + 2, end - start - 2));
}

void JobListTabPane::startJGReport() { startWorker(&JobListTabPane::reportWorker); }

void JobListTabPane::reportWorker() {
  if (manager_->reportOutput(false, reportPath_, reportAsCsv_ ? 1 : 0, reportJobGroups_)) {
    operationLog(5, u"Report of job group operation was performed.");
  } else {
    operationLog(7, u"Report of job group operation failed.");
    emit emit_error_occurrd_report();
  }
  emit finishJGReport();
}

void JobListTabPane::on_error_occurrd_report() {
  JOVMessageBox::warn(tr("Job Group Operation"), tr("Unable to generate a job report because an internal error occurred."));
}

// ---- Re-registration ----

void JobListTabPane::on_reregistJobGroup() {
  std::vector<JobGroupProxyPtr> selected;
  tableView_joblist->getSelectedJobGroup(selected);
  if (selected.size() != 1) return;
  JobReregistingDialog dialog;
  reregistJobGroup_ = selected.front();
  runWaitDialog(tr("Re-register Job Groups"), &JobListTabPane::start_isErrorJobExists,
                &JobListTabPane::finish_isErrorJobExists);
  dialog.setCheckBoxEnabled(errorJobExists_);
  if (dialog.exec() == QDialog::Accepted) {
    JOVTransferDialogManager::getInstance()->reRegistJobGroup(reregistJobGroup_, dialog.isCheckBoxChecked());
  } else {
    reregistJobGroup_->freeJobList();
  }
}

void JobListTabPane::start_isErrorJobExists() { startWorker(&JobListTabPane::isErrorJobExistsWorker); }

void JobListTabPane::isErrorJobExistsWorker() {
  errorJobExists_ = manager_->isErrorJobExists(reregistJobGroup_);
  emit finish_isErrorJobExists();
}
