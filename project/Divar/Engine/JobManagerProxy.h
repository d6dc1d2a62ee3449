// The user interface's way to the job manager and its job groups. JobManagerProxy forwards the
// windows' requests and is the job manager's event sink: each event becomes a signal, every job group
// it carries replaced by that group's proxy. JobGroupProxy holds its group weakly and answers with
// fixed values once the group is gone; it keeps the group's job list once read.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>

#include <memory>

#include "IJobManagerEvent.h"
#include "JOVProxyBase.h"
#include "JobGroup.h"
#include "JobManager.h"

class JobGroupProxy : public JOVProxyBase<JobGroup, JobGroupProxy> {
 public:
  jg_id_type getJobGroupID() const;
  int32_t getStatus() const;
  JobGroupProgress getProgress() const;
  int32_t getAddedInformation() const;
  uint32_t getFinishedCount() const;
  uint32_t getFailedCount() const;
  uint32_t getCanceledCount() const;
  uint32_t getJobNumber() const;
  bool isVolumeCopy() const;
  std::u16string getCartridgeName() const;
  std::u16string getSourcePath() const;
  std::u16string getDestinationPath() const;
  std::u16string getSourceVolume() const;
  std::u16string getDestinationVolume() const;
  std::u16string getRepresentSourcePath() const;
  std::u16string getRepresentDestinationPath() const;
  std::u16string getJobSourcePath(const JobPtr& job) const;
  std::u16string getJobDestinationPath(const JobPtr& job) const;
  QDateTime getRegistrationDateTime() const;
  QDateTime getStartDateTime() const;
  QDateTime getEndDateTime() const;
  void countJobStatus();
  void addFreeJobListGuard();
  void releaseFreeJobListGuard();
  void freeJobList();
  // The group's jobs, read once and kept.
  std::shared_ptr<JobList> jobList(bool wait);
  std::shared_ptr<JobList> getJobList(bool wait) { return jobList(wait); }
  // The group, held for the caller; empty once it is gone.
  static JobGroupPtr objectOf(const JobGroupProxy& proxy) { return proxy.lockObject(); }

 private:
  friend class JOVProxyBase<JobGroup, JobGroupProxy>;
  JobGroupProxy() = default;
  std::shared_ptr<JobList> jobs_;
};

using JobGroupProxyPtr = std::shared_ptr<JobGroupProxy>;
using JobGroupProxyList = std::shared_ptr<QList<JobGroupProxyPtr>>;

class JobManagerProxy : public QObject, public JOVProxyBase<JobManager, JobManagerProxy>, public IJobManagerEvent {
  Q_OBJECT
 public:
  JobManagerProxy() = default;

  // The manager the requests go to (set by the engine facade at start).
  void setJobManager(std::shared_ptr<JobManager> manager) { manager_ = std::move(manager); }
  const std::shared_ptr<JobManager>& jobManager() const { return manager_; }

  // ---- Forwarded ----
  bool addJobGroup(const TransferInfo& info, TransferStatus& status, const std::u16string& extraFolder) {
    return manager_->addJobGroup(info, status, extraFolder);
  }
  void cancelJobGroupByID(jg_id_type id) { manager_->cancelJobGroupByID(id); }
  void cancelJobGroupByError(jg_id_type id) { manager_->cancelJobGroupByError(id); }
  void suspendAllJobGroup() { manager_->suspendAllJobGroup(); }
  void restartAllJobGroup() { manager_->restartAllJobGroup(); }
  // The groups in the order given are placed after the group `target` (0: to the front).
  void reorderJobGroup(const QList<JobGroupProxyPtr>& groups, jg_id_type target);
  void getTransferInfo(const std::shared_ptr<std::vector<std::u16string>>& sources, const std::u16string& destination,
                       TransferInfo& info) {
    manager_->getTransferInfo(sources, destination, info);
  }
  void getTransferInfo_search(const std::shared_ptr<std::vector<std::u16string>>& sources, const std::u16string& base,
                              const std::u16string& destination, TransferInfo& info) {
    manager_->getTransferInfo_search(sources, base, destination, info);
  }
  void getTransferInfoToReRegist(const std::u16string& destination, TransferInfo& info) {
    manager_->getTransferInfoToReRegist(destination, info);
  }
  void cancelGetTransferInfo() { manager_->cancelGetTransferInfo(); }
  int32_t getStatus() { return manager_->getStatus(); }
  std::pair<int32_t, int32_t> getJobGroupCounter() { return manager_->getJobGroupCounter(); }
  JobGroupProgress getTotalProgress() { return manager_->getTotalProgress(); }
  QList<JobGroupProxyPtr> getJobGroupList();
  bool isEnableToReorderJobGroup(const QList<JobGroupProxyPtr>& groups, jg_id_type target);
  bool isErrorJobExists(const JobGroupProxyPtr& group) {
    auto object = JobGroupProxy::objectOf(*group);
    return object && manager_->isErrorJobExists(object);
  }
  int32_t checkDestinationVolume(const std::u16string& destination, const TransferInfo& info) {
    return manager_->checkDestinationVolume(destination, info);
  }
  bool isExistTransferDestination(const std::u16string& path) { return manager_->isExistTransferDestination(path); }
  std::u16string getDestinationVolume(jg_id_type id) { return manager_->getDestinationVolume(id); }
  bool isEnableToReRegistJobGroup(const JobGroupProxyPtr& group, bool onlyFailed, TransferInfo& info) {
    auto object = JobGroupProxy::objectOf(*group);
    if (!object) info.clear();
    return object && manager_->isEnableToReRegistJobGroup(object, onlyFailed, info);
  }
  bool req_cancelJobGroup(const JobGroupProxyPtr& group);
  bool reportOutput(bool makeName, const QString& path, int32_t format, const QList<JobGroupProxyPtr>& groups) {
    return manager_->reportOutput(makeName, path, format, groups);
  }
  void req_removeJobGroup(const JobGroupProxyPtr& group);
  // The file operations of the lists, answered by the job manager's thread.
  // Without a job manager nobody may write to a cartridge: the operations are refused.
  JobManager::FileOperationResult createFolder(const std::u16string& path, const std::u16string& name) {
    return manager_ ? manager_->createFolder(path, name) : refused();
  }
  JobManager::FileOperationResult openWithExplorer(const std::u16string& path) { return manager_->openWithExplorer(path); }
  JobManager::FileOperationResult renameFile(const std::u16string& path, const std::u16string& newPath,
                                             const std::u16string& name) {
    return manager_ ? manager_->renameFile(path, newPath, name) : refused();
  }
  JobManager::FileOperationResult renameFolder(const std::u16string& path, const std::u16string& newPath,
                                               const std::u16string& name) {
    return manager_ ? manager_->renameFolder(path, newPath, name) : refused();
  }
  // A file moved inside a cartridge: a rename without the naming check.
  JobManager::FileOperationResult move(const std::u16string& path, const std::u16string& newPath) {
    return manager_ ? manager_->renameFile(path, newPath, {}) : refused();
  }
  // The user put another cartridge in for the group that waits for one.
  void restartJGCartridgeSpanning(jg_id_type id) { manager_->restartJGCartridgeSpanning(id); }

  // ---- IJobManagerEvent ----
  void jmev_jobGroupNotify(const JobGroupPtr& group) override { emit on_jobGroupNotify(proxyOf(group)); }
  void jmev_jobGroupStatusChanged(const JobGroupPtr& group) override { emit on_jobGroupStatusChanged(proxyOf(group)); }
  void jmev_jobGroupRegistered(const JobGroupPtr& group) override { emit on_jobGroupRegistered(proxyOf(group)); }
  void jmev_jobGroupUnRegistered(const JobGroupPtr& group) override { emit on_jobGroupUnRegistered(proxyOf(group)); }
  void jmev_jobStatusChanged() override { emit on_jobStatusChanged(); }
  void jmev_jobGroupProgressChanged(const JobGroupPtr& group) override { emit on_jobGroupStatusChanged(proxyOf(group)); }
  void jmev_jobProgressChanged() override { emit on_jobStatusChanged(); }
  void jmev_jobManagerStatusChanged() override { emit on_jobManagerStatusChanged(); }
  void jmev_jobManagerStatusChangedToSuspended() override { emit on_jobManagerStatusChangedToSuspended(); }
  void jmev_doneReorderJobGroups(const std::vector<JobGroupPtr>& groups) override;
  void jmev_getTransferInfoProgress(uint32_t done, uint32_t total) override { emit on_getTransferInfoProgress(done, total); }
  void jmev_getTransferInfoEnd(const TransferInfo& info, const TransferStatus& status) override {
    emit on_getTransferInfoEnd(info, status);
  }
  void jmev_cartridgeSpanning(jg_id_type id) override { emit on_beginCartridgeSpanning(id); }
  void jmev_beginCartridgeSpanning_checkResult(jg_id_type id, CartridgeSpanningStatus::STATUS status) override {
    emit on_beginCartridgeSpanning_checkResult(id, status);
  }
  void jmev_beginCartridgeSpanning_restarting() override { emit on_beginCartridgeSpanning_restarting(); }
  void jmev_updateRequestForJob() override { emit on_updateRequestForJob(); }
  void jmev_lockErrorDialogRequest() override { emit on_lockErrorDialogRequest(); }
  void jmev_cartridgeConfirm(CartridgeConfirm* request) override { emit on_cartridgeConfirm(request); }
  void jmev_displayWarning_JobTab() override { emit on_displayWarning_JobTab(); }
  void jmev_notifyJobResult(uint32_t ok, uint32_t ng) override { emit on_notifyJobResult(ok, ng); }

  static JobGroupProxyPtr proxyOf(const JobGroupPtr& group) { return JobGroupProxy::findOrCreateProxy(group); }

 signals:
  void on_jobGroupNotify(JobGroupProxyPtr jg);
  void on_jobGroupAdded(JobGroupProxyPtr jg);
  void on_jobGroupStatusChanged(JobGroupProxyPtr jg);
  void on_jobGroupRegistered(JobGroupProxyPtr jg);
  void on_jobGroupUnRegistered(JobGroupProxyPtr jg);
  void on_jobStatusChanged();
  void on_jobManagerStatusChanged();
  void on_jobManagerStatusChangedToSuspended();
  void on_doneReorderJobGroups(JobGroupProxyList reorderedJG);
  void on_getTransferInfoProgress(size_t progress, size_t total);
  void on_getTransferInfoEnd(TransferInfo info, TransferStatus status);
  void on_updateRequestForJob();
  void on_lockErrorDialogRequest();
  void on_cartridgeConfirm(CartridgeConfirm* p);
  void on_beginCartridgeSpanning(jg_id_type jgid);
  void on_beginCartridgeSpanning_checkResult(jg_id_type jgid, CartridgeSpanningStatus::STATUS status);
  void on_beginCartridgeSpanning_restarting();
  void on_displayWarning_JobTab();
  void on_notifyJobResult(uint32_t numOK, uint32_t numNG);

 private:
  static JobManager::FileOperationResult refused() { return {JobManager::FileOpRefused, 0}; }

  std::shared_ptr<JobManager> manager_;
};
