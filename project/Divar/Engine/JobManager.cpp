// The job manager's thread and its messages, the job-manager status, queue control (suspend, restart,
// cancel, remove, reorder), the choice of the groups that start, and the used-path registry.
#include "JobManager.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

#include "DivarLog.h"
#include "JOVDriveObject.h"
#include "JOVEngineTypes.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVJobDrive.h"
#include "JobExec.h"
#include "JobGroupDataBase.h"
#include "ftpimpl.h"

namespace {

constexpr const char16_t* kSource = u"JobManager";
#define JM_LOG(level, function, ...) DIVAR_LOG(level, kSource, function, __VA_ARGS__)
// The user-visible history: operation lines without source position.
#define JM_OPERATION(...) DIVAR_OPERATION(DivarLog::kOperation, __VA_ARGS__)

bool isCompletedGroupStatus(int32_t status) {
  return status == GroupCode::Finished || status == GroupCode::PartiallyFinished || status == GroupCode::Failed ||
         status == GroupCode::Canceled;
}

const char* statusName(int32_t status) {
  static const char* const names[] = {"NoExecutableJob", "Processing", "Suspended", "TransitionToSuspended",
                                      "TransitionToProcessing"};
  return status >= 0 && status <= 4 ? names[status] : "";
}

template <typename Container, typename Value>
void eraseValue(Container& container, const Value& value) {
  container.erase(std::remove(container.begin(), container.end(), value), container.end());
}

}  // namespace

JobManager::JobManager(LibCallback* callback, const JOVExplorerMasterSetting& master,
                       std::function<JOVExplorerUserSetting()> userSetting)
    : pCallback_(callback), userSetting_(std::move(userSetting)), master_(master) {
  sortByNumerical_ = master.SortByNumerical;
  Job::setSmartVerifyDefaults(master.SmartVerifyAvgSize, master.SmartVerifyTotalSize);
  marginGen1_ = master.MarginForWriteBy1000Gen1;
  marginGen2_ = master.MarginForWriteBy1000Gen2;
  marginGen3_ = master.MarginForWriteBy1000Gen3;
  if (!userSetting_) userSetting_ = [] { return JOVExplorerEngineImpl::getDefaultUserSetting(); };
}

JobManager::~JobManager() { exitRequestToMainThread(); }

// ---- Life cycle ------------------------------------------------------------------------------------

bool JobManager::initialize() {
  constexpr const char16_t* kFunction = u"JobManager::initialize";
  if (pMainThread_) {
    pMainThread_->detach();
    pMainThread_.reset();
  }
  pMainThread_ = std::make_unique<std::thread>(&JobManager::thread_main, this);
  store_ = JobGroupDataBase::getInstance();
  {
    std::lock_guard lock(managerMutex_);
    waitingQueue_.clear();
    if (!store_) {
      JM_LOG(DivarLog::kInfo, kFunction, u"job store is not open.");
      return true;
    }
    store_->deleteWaitingJobGroup();
    store_->updateWaitingJobToFailed();
    jobGroupList_ = store_->readAllJobGroup();
    if (!jobGroupList_) jobGroupList_ = std::make_shared<std::vector<JobGroupPtr>>();
    checkDatabaseLimit(false);
  }
  writePendingReport();
  return true;
}

void JobManager::exitRequestToMainThread() {
  constexpr const char16_t* kFunction = u"JobManager::exitRequestToMainThread";
  waitTransferInfoThread();
  if (!pMainThread_) return;
  normalQueue_.post(new ThreadMessage(MsgExit));
  JM_LOG(DivarLog::kInfo, kFunction, u"wait for thread exit...");
  if (pMainThread_->joinable()) pMainThread_->join();
  JM_LOG(DivarLog::kInfo, kFunction, u"thread has normal completed.");
  pMainThread_.reset();
}

// ---- Posting ---------------------------------------------------------------------------------------

void JobManager::post(ThreadMessage* message) { normalQueue_.post(message); }

void JobManager::postPriority(ThreadMessage* message) {
  priorityQueue_.post(message);
  normalQueue_.post(new ThreadMessage(MsgWakeUp));
}

void JobManager::queueingJobGroup(const JobGroupPtr& group) {
  ENGINE_ASSERT(pMainThread_ != nullptr, "main thread is not running.");
  post(new MsgGroup(MsgQueueing, group));
}
void JobManager::suspendAllJobGroup() { postPriority(new ThreadMessage(MsgSuspendAll)); }
void JobManager::restartAllJobGroup() { post(new ThreadMessage(MsgRestartAll)); }
void JobManager::cancelJobGroup(const JobGroupPtr& group) { postPriority(new MsgGroup(MsgCancel, group)); }
void JobManager::cancelJobGroupByID(jg_id_type id) { postPriority(new MsgId(MsgCancelByID, id)); }
void JobManager::cancelJobGroupByError(const JobGroupPtr& group) { postPriority(new MsgGroup(MsgCancelByError, group)); }
void JobManager::cancelJobGroupByError(jg_id_type id) {
  post(new ThreadMessage(MsgSpanningDequeue));
  if (JobGroupPtr group = getJobGroupByID(id)) {
    cancelJobGroupByError(group);
  } else {
    JM_LOG(DivarLog::kInfo, u"JobManager::cancelJobGroupByError", u"getJobGroupByID(jgid=%d) returns 0", id);
  }
}
void JobManager::removeJobGroup(const JobGroupPtr& group) { post(new MsgGroup(MsgRemove, group)); }
void JobManager::restartJGCartridgeSpanning(jg_id_type id) { post(new MsgId(MsgRestartSpanning, id)); }
void JobManager::reorderJobGroup(const std::vector<jg_id_type>& groups, jg_id_type target) {
  post(new MsgReoderJobGroup(groups, target));
}

// ---- Reads -----------------------------------------------------------------------------------------

int32_t JobManager::getStatus() {
  std::lock_guard lock(managerMutex_);
  return status_;
}

std::vector<JobGroupPtr> JobManager::getJobGroupList() {
  std::lock_guard lock(managerMutex_);
  return *jobGroupList_;
}

std::vector<JobGroupPtr> JobManager::getWaitingQueue() {
  std::lock_guard lock(managerMutex_);
  return waitingQueue_;
}

JobGroupPtr JobManager::getJobGroupByID(jg_id_type id) {
  std::lock_guard lock(managerMutex_);
  for (const JobGroupPtr& group : *jobGroupList_) {
    if (group->getJobGroupID() == id) return group;
  }
  return {};
}

size_t JobManager::getExecutionCount() {
  std::lock_guard lock(managerMutex_);
  return executions_.size();
}

std::pair<int32_t, int32_t> JobManager::getJobGroupCounter() {
  std::lock_guard lock(counterMutex_);
  return {queuedCount_, completedCount_};
}

JobGroupProgress JobManager::getTotalProgress() {
  std::lock_guard lock(progressMutex_);
  return totalProgress_;
}

std::shared_ptr<JOVDriveObject> JobManager::getJOV(const std::u16string& root) {
  return pCallback_ ? pCallback_->getJOV(root) : nullptr;
}

IJobManagerEvent& JobManager::events() {
  ENGINE_ASSERT(pIJobManagerEvent_ != nullptr, "event handler is null");
  return *pIJobManagerEvent_;
}

// ---- The thread ------------------------------------------------------------------------------------

void JobManager::thread_main() {
  constexpr const char16_t* kFunction = u"JobManager::thread_main";
  JM_LOG(DivarLog::kInfo, kFunction, u"start of JM main thread...");
  try {
    mainLoop();
  } catch (const std::exception& e) {
    JM_LOG(DivarLog::kInfo, kFunction, u"std::exception throwed %hs", e.what());
  }
  JM_LOG(DivarLog::kInfo, kFunction, u"exit JM main thread.");
}

void JobManager::mainLoop() {
  constexpr const char16_t* kFunction = u"JobManager::mainLoop";
  {
    std::lock_guard lock(managerMutex_);
    status_ = NoExecutableJob;
  }
  bool running = true;
  while (running) {
    ThreadUtil::Message* received = nullptr;
    if (!priorityQueue_.receive(received, 0) && !normalQueue_.receive(received, ThreadUtil::kInfinite)) continue;
    std::unique_ptr<ThreadUtil::Message> owned(received->deleteAfterHandling ? received : nullptr);
    auto& message = static_cast<ThreadMessage&>(*received);
    const int32_t kind = message.kind;
    JobGroupPtr queued;
    try {
      if (kind == MsgWakeUp) continue;
      const bool dropped = exit_ && kind != MsgExit && kind != MsgCompleted;
      // A file operation's caller waits for its answer: one dropped is refused, never left unanswered.
      if (dropped && kind >= MsgCreateFolder && kind <= MsgRenameFolder) {
        static_cast<MsgReqFileOperation&>(message).setResult({FileOpRefused, 0});
      }
      if (!dropped) {
        handleMessage(message, queued, running);
        const bool reevaluate = kind != MsgExit && !(kind >= 12 && kind <= 15) && kind != MsgJobProgress;
        if (reevaluate && !exit_) {
          std::unique_lock lock(managerMutex_);
          updateJobManagerStatus();
          const bool processing = status_ == Processing;
          lock.unlock();
          if (processing) checkOfExecutableJobGroup(queued);
        }
      }
    } catch (const std::exception& e) {
      JM_LOG(DivarLog::kInfo, kFunction, u"std::exception occurred in message handler : %hs", e.what());
      if (exit_) running = false;
    }
    if (queued) queued->freeJobList();
    queued.reset();
    owned.reset();
    std::vector<std::shared_ptr<JOVDriveObject>> release;
    {
      std::lock_guard lock(managerMutex_);
      release.swap(drivesToRelease_);
    }
    for (const auto& drive : release) drive->releaseExclusiveAccess();
    writePendingReport();
  }
}

void JobManager::writePendingReport() {
  std::vector<JobGroupPtr> groups;
  {
    std::lock_guard lock(managerMutex_);
    groups.swap(reportPending_);
  }
  autoReportOutput(groups);
}

void JobManager::handleMessage(ThreadMessage& message, JobGroupPtr& queued, bool& running) {
  auto group = [&]() -> const JobGroupPtr& {
    auto* request = dynamic_cast<MsgGroup*>(&message);
    ENGINE_ASSERT(request != nullptr && request->group, "msg is null");
    return request->group;
  };
  auto id = [&] {
    auto* request = dynamic_cast<MsgId*>(&message);
    ENGINE_ASSERT(request != nullptr, "msg is null");
    return request->id;
  };
  switch (message.kind) {
    case MsgQueueing:
      queued = group();
      doQueueingJobGroup(queued);
      break;
    case MsgExit:
      doExit(running);
      break;
    case MsgSuspendAll:
      doSuspendAllJobGroup();
      break;
    case MsgRestartAll:
      doRestartAllJobGroup();
      break;
    case MsgCancel:
      doCancelJobGroup(group(), false);
      break;
    case MsgCancelByError:
      doCancelJobGroup(group(), true);
      break;
    case MsgCancelByID: {
      post(new ThreadMessage(MsgSpanningDequeue));
      const jg_id_type identifier = id();
      if (JobGroupPtr found = getJobGroupByID(identifier)) {
        doCancelJobGroup(found, false);
      } else {
        JM_LOG(DivarLog::kInfo, u"JobManager::doCancelJobGroupByID", u"getJobGroupByID(jgid_=%d) returns 0", identifier);
      }
      break;
    }
    case MsgRemove:
      doRemoveJobGroup(group());
      break;
    case MsgReorder: {
      auto* request = dynamic_cast<MsgReoderJobGroup*>(&message);
      ENGINE_ASSERT(request != nullptr, "msg is null");
      doReorderJobGroup(*request);
      break;
    }
    case MsgCompleted: {
      auto* notify = dynamic_cast<MsgJobExecNotify*>(&message);
      ENGINE_ASSERT(notify != nullptr && notify->exec, "msg is null");
      doCompleted(notify->exec, running);
      break;
    }
    case MsgGroupStatus:
    case MsgJobStatus:
    case MsgJobsExecStatus:
    case MsgVerify:
    case MsgJobProgress:
    case MsgSpanning: {
      auto* notify = dynamic_cast<MsgJobExecNotify*>(&message);
      ENGINE_ASSERT(notify != nullptr && notify->group, "msg is null");
      doExecNotify(*notify);
      break;
    }
    case MsgSpanningDequeue:
      doCartridgeSpanningDequeue();
      break;
    case MsgRestartSpanning:
      doRestartJGCartridgeSpanning(id());
      break;
    case MsgCreateFolder:
    case MsgOpenWithExplorer:
    case MsgRenameFile:
    case MsgRenameFolder:
      doFileOperation(static_cast<MsgReqFileOperation&>(message));
      break;
    default:
      break;
  }
}

void JobManager::doQueueingJobGroup(const JobGroupPtr& group) {
  JM_LOG(DivarLog::kDebug, u"JobManager::doQueueingJobGroup", u"received a request of queung job group.");
  {
    std::lock_guard groupLock(group->mutex());
    group->setStatus(GroupCode::Waiting);
  }
  {
    std::lock_guard lock(managerMutex_);
    group->setRegistrationDateTime(QDateTime::currentDateTime());
    waitingQueue_.push_back(group);
    jobGroupList_->push_back(group);
    batchList_.push_back(group);
    {
      std::lock_guard counters(counterMutex_);
      ++queuedCount_;
    }
    queuedSinceIdle_.push_back(group);
    if (auto drive = getJOV(group->getDestinationVolume())) drive->addJG(group);
    resetRemainingTime();
  }
  if (store_) store_->insertJobGroup(group);
  QString estimate;
  {
    std::lock_guard progress(progressMutex_);
    estimate = totalProgress_.getEstimatedTimeText();
  }
  JM_OPERATION(u"Job group is registered. %ls %ls", QString::number(group->getJobGroupID()).toStdU16String().c_str(),
               (u"Estimated remaining time: " + estimate.toStdU16String()).c_str());
  if (!exit_) events().jmev_jobGroupRegistered(group);
}

void JobManager::doExit(bool& running) {
  constexpr const char16_t* kFunction = u"JobManager::doExit";
  JM_LOG(DivarLog::kInfo, kFunction, u"received a exit request.");
  exit_ = true;
  std::vector<std::shared_ptr<JobExec>> executions;
  {
    std::lock_guard lock(managerMutex_);
    for (const auto& [key, exec] : executions_) executions.push_back(exec);
  }
  for (const auto& exec : executions) exec->stop();
  // A cancel first waits for the suspended run to end, then finishes the group as canceled.
  for (const auto& exec : executions) exec->cancel();
  if (store_) store_->deleteWaitingJobGroup();
  std::lock_guard lock(managerMutex_);
  waitingQueue_.clear();
  if (executions_.empty()) {
    JM_LOG(DivarLog::kInfo, kFunction, u"no execution jobs. main-loop will exit.");
    running = false;
  } else {
    JM_LOG(DivarLog::kInfo, kFunction, u"execution job exists. wait for complete of them...");
  }
}

void JobManager::doCompleted(const std::shared_ptr<JobExec>& exec, bool& running) {
  JM_LOG(DivarLog::kInfo, u"JobManager::doCompleted", u"received a notify of completed job group.");
  const JobGroupPtr& group = exec->group();
  {
    std::lock_guard lock(managerMutex_);
    for (const std::u16string& root : {group->getSourceVolume(), group->getDestinationVolume()}) {
      if (auto drive = getJOV(root)) drivesToRelease_.push_back(drive);
    }
  }
  if (auto drive = getJOV(group->getDestinationVolume())) drive->delJG(group);
  eraseExecution(exec);
  checkDatabaseLimit(true);
  std::lock_guard lock(managerMutex_);
  if (exit_ && executions_.empty()) {
    JM_LOG(DivarLog::kInfo, u"JobManager::doCompleted", u"all jobs have completed. main-loop will exit.");
    running = false;
  }
}

void JobManager::eraseExecution(const std::shared_ptr<JobExec>& exec) {
  constexpr const char16_t* kFunction = u"JobManager::eraseExecution";
  std::lock_guard lock(managerMutex_);
  const JobGroupPtr& group = exec->group();
  group->setSpanningJob({});
  group->setSpanningExec({});
  group->setEndDateTime(QDateTime::currentDateTime());
  group->updateReadWriteSize();
  if (store_) store_->updateJobGroup(group, JobGroupDataBase::GroupEndDateTime | JobGroupDataBase::GroupReadWrite);
  const uint64_t bytes = group->getFinishedFileSize();
  const uint64_t elapsed = group->getElapsed();
  // Every division guarded: a group that ended at once, or read nothing, has no rate.
  const uint64_t rate = elapsed == 0 ? 0 : bytes / elapsed / 125;
  const uint64_t readTime = group->getReadTime() == 0 ? 1 : group->getReadTime();
  const uint64_t sourceRate = group->getReadSize() / readTime / 125;
  const uint64_t seconds = elapsed / 1000;
  if (group->getFreeJobListGuardCount() > 0) group->releaseFreeJobListGuard();
  group->freeJobList();
  const QString id = QString::number(group->getJobGroupID());
  if (exec->isCancelPerformed()) JM_OPERATION(u"Cancel of job group operation was performed. %ls", id.toStdU16String().c_str());
  QString source = QString::fromStdU16String(group->getSourceVolume() + group->getRepresentSourcePath());
  if (source.startsWith(QStringLiteral("ftp://"))) source.replace(u'\\', u'/');
  const QString statistics = QStringLiteral("(%1 bytes / %2 sec / %3Mbps) SRC(%4) %5Mbps")
                                 .arg(bytes).arg(seconds).arg(rate).arg(source).arg(sourceRate);
  const QString status = JobGroupStatus{group->getStatus()}.getLogString();
  const int32_t added = group->getAddedInformation();
  const QString info = JobAddedInfo{added}.getLogString();
  if (added == AddedCode::None) {
    JM_OPERATION(u"Processing of job group finished. %ls %ls %ls", id.toStdU16String().c_str(), status.toStdU16String().c_str(),
                 statistics.toStdU16String().c_str());
  } else if (!AddedCode::isError(added)) {
    JM_OPERATION(u"Processing of job group finished. %ls %ls :%ls %ls", id.toStdU16String().c_str(),
                 status.toStdU16String().c_str(), info.toStdU16String().c_str(), statistics.toStdU16String().c_str());
  } else {
    const QString code = QStringLiteral("Error:0x%1").arg(static_cast<uint32_t>(added), 8, 16, QChar(u'0'));
    DIVAR_OPERATION(DivarLog::kOperationError, u"Processing of job group finished. %ls %ls %ls:%ls %ls",
                    id.toStdU16String().c_str(), status.toStdU16String().c_str(), code.toStdU16String().c_str(),
                    info.toStdU16String().c_str(), statistics.toStdU16String().c_str());
  }
  if (executions_.erase(exec.get()) != 0) {
    JM_LOG(DivarLog::kDebug, kFunction, u"erase JobExec:JGID=%u", group->getJobGroupID());
  } else {
    JM_LOG(DivarLog::kInfo, kFunction, u"unknown JobExec: ");
  }
}

void JobManager::doCartridgeSpanningDequeue() {
  constexpr const char16_t* kFunction = u"JobManager::doCartridgeSpanningDequeue";
  JM_LOG(DivarLog::kInfo, kFunction, u"current queueCartridgeSpanning_.head()=%d, isEmpty()=%d",
         queueCartridgeSpanning_.empty() ? 0 : static_cast<int>(queueCartridgeSpanning_.front()),
         queueCartridgeSpanning_.empty() ? 1 : 0);
  if (!queueCartridgeSpanning_.empty()) queueCartridgeSpanning_.pop_front();
  if (queueCartridgeSpanning_.empty()) return;
  JM_LOG(DivarLog::kInfo, kFunction, u"pIJobManagerEvent_->jmev_cartridgeSpanning(queueCartridgeSpanning_.head()=%d) call",
         static_cast<int>(queueCartridgeSpanning_.front()));
  events().jmev_cartridgeSpanning(queueCartridgeSpanning_.front());
}

// ---- The status --------------------------------------------------------------------------------------

bool JobManager::notifyJobManagerStatus(int32_t status, bool force) {
  std::lock_guard lock(managerMutex_);
  const bool changed = status != status_;
  if (!changed && !force) return false;
  status_ = status;
  if (changed) {
    if (status == Suspended) events().jmev_jobManagerStatusChangedToSuspended();
    if (status == NoExecutableJob) {
      if (numNG_ != 0) events().jmev_displayWarning_JobTab();
      events().jmev_notifyJobResult(static_cast<uint32_t>(numOK_), static_cast<uint32_t>(numNG_));
      reportPending_.insert(reportPending_.end(), queuedSinceIdle_.begin(), queuedSinceIdle_.end());
      resetBatch(false);
      queuedSinceIdle_.clear();
    }
    JM_LOG(DivarLog::kInfo, u"JobManager::notifyJobManagerStatus", u"status change:new status=%hs", statusName(status));
  }
  if (!exit_) events().jmev_jobManagerStatusChanged();
  return changed;
}

void JobManager::updateJobManagerStatus() {
  std::lock_guard lock(managerMutex_);
  size_t completed = 0, suspended = 0;
  for (const auto& [key, exec] : executions_) {
    const int32_t status = exec->group()->getStatus();
    if (isCompletedGroupStatus(status)) ++completed;
    if (status == GroupCode::Suspended) ++suspended;
  }
  const size_t executing = executions_.size(), waiting = waitingQueue_.size();
  const bool idle = executing == 0 && waiting == 0;
  std::optional<int32_t> next;
  switch (status_) {
    case NoExecutableJob:
      if (!idle) next = Processing;
      break;
    case Processing:
    case Suspended:
      if (idle) next = NoExecutableJob;
      break;
    case TransitionToSuspended:
      if (executing > 0 && completed + suspended == executing) next = Suspended;
      if (executing == 0) next = waiting > 0 ? Suspended : NoExecutableJob;
      break;
    case TransitionToProcessing:
      if (executing > 0 && suspended == 0) next = Processing;
      if (executing == 0) next = waiting > 0 ? Processing : NoExecutableJob;
      break;
    default:
      break;
  }
  if (next) notifyJobManagerStatus(*next, false);
}

void JobManager::resetBatch(bool keepCounts) {
  std::lock_guard lock(managerMutex_);
  batchList_.clear();
  {
    std::lock_guard counters(counterMutex_);
    queuedCount_ = completedCount_ = 0;
  }
  {
    std::lock_guard progress(progressMutex_);
    totalProgress_ = JobGroupProgress();
  }
  if (!keepCounts) numOK_ = numNG_ = 0;
  batchEstimated_ = batchFinished_ = 0;
  std::vector<JobGroupPtr>().swap(progressQueue_);
}

void JobManager::removeFromBatch(const JobGroupPtr& group, bool decrement) {
  std::lock_guard lock(managerMutex_);
  eraseValue(batchList_, group);
  if (decrement) {
    std::lock_guard counters(counterMutex_);
    --queuedCount_;
  }
  if (batchList_.empty()) {
    resetBatch(true);
  } else {
    resetRemainingTime();
  }
}

// ---- Queue control ------------------------------------------------------------------------------------

void JobManager::doSuspendAllJobGroup() {
  std::lock_guard lock(managerMutex_);
  if (status_ == Processing) {
    notifyJobManagerStatus(TransitionToSuspended, false);
    for (const auto& [key, exec] : executions_) exec->stop();
    return;
  }
  JM_LOG(DivarLog::kInfo, u"JobManager::doSuspendAllJobGroup", u"JobManager status is not processing.:%d", status_);
  notifyJobManagerStatus(status_, true);
}

void JobManager::doRestartAllJobGroup() {
  std::unique_lock lock(managerMutex_);
  if (status_ != Suspended) {
    JM_LOG(DivarLog::kInfo, u"JobManager::doRestartAllJobGroup", u"JobManager status is not suspended.:%d", status_);
    notifyJobManagerStatus(status_, true);
    return;
  }
  std::vector<std::shared_ptr<JobExec>> executions;
  for (const auto& [key, exec] : executions_) executions.push_back(exec);
  lock.unlock();
  for (const auto& exec : executions) exec->execute();
  lock.lock();
  notifyJobManagerStatus(TransitionToProcessing, false);
}

void JobManager::doCancelJobGroup(const JobGroupPtr& group, bool byError) {
  constexpr const char16_t* kFunction = u"JobManager::doCancelJobGroup";
  const jg_id_type id = group->getJobGroupID();
  const int32_t status = group->getStatus();
  if (status != GroupCode::Suspended) {
    JM_LOG(DivarLog::kInfo, kFunction,
           byError ? u"Cencel by error request. but JobGroupID=%u is not suspended. JobGroupStatus=%d"
                   : u"Cencel request. but JobGroupID=%u is not suspended. JobGroupStatus=%d",
           id, status);
    return;
  }
  std::shared_ptr<JobExec> found;
  {
    std::lock_guard lock(managerMutex_);
    for (const auto& [key, exec] : executions_) {
      if (exec->group() == group) found = exec;
    }
  }
  if (!found) {
    JM_LOG(DivarLog::kInfo, kFunction,
           byError ? u"Cencel by error request. but JobGroupID=%u is not found." : u"Cencel request. but JobGroupID=%u is not found.",
           id);
    return;
  }
  if (byError) {
    found->cancelByError();
  } else {
    found->cancel();
  }
  JM_LOG(DivarLog::kInfo, kFunction, byError ? u"Cencel by error request to JobGroupID=%u" : u"Cencel request to JobGroupID=%u", id);
}

void JobManager::doRemoveJobGroup(const JobGroupPtr& group) {
  constexpr const char16_t* kFunction = u"JobManager::doRemoveJobGroup";
  std::lock_guard lock(managerMutex_);
  const jg_id_type id = group->getJobGroupID();
  const int32_t status = group->getStatus();
  if (status != GroupCode::Waiting) {
    JM_LOG(DivarLog::kInfo, kFunction, u"DELETE request but JobGroupID=%u is not waiting. JobGroupStatus=%d", id, status);
    return;
  }
  if (store_) store_->deleteJobGroup(group);
  eraseValue(*jobGroupList_, group);
  if (std::find(waitingQueue_.begin(), waitingQueue_.end(), group) == waitingQueue_.end()) {
    JM_LOG(DivarLog::kInfo, kFunction, u"DELETE request but JobGroupID=%u is not found.", id);
    return;
  }
  removeFromBatch(group, true);
  eraseValue(queuedSinceIdle_, group);
  if (auto drive = getJOV(group->getDestinationVolume())) drive->delJG(group);
  eraseValue(waitingQueue_, group);
  if (!exit_) events().jmev_jobGroupUnRegistered(group);
}

void JobManager::doReorderJobGroup(const MsgReoderJobGroup& message) {
  std::lock_guard lock(managerMutex_);
  std::vector<JobGroupPtr>& list = *jobGroupList_;
  std::vector<JobGroupPtr> moved;
  auto selected = [&](const JobGroupPtr& group) {
    return std::find(message.ids.begin(), message.ids.end(), group->getJobGroupID()) != message.ids.end();
  };
  std::copy_if(list.begin(), list.end(), std::back_inserter(moved), selected);
  list.erase(std::remove_if(list.begin(), list.end(), selected), list.end());
  auto at = list.end();
  if (message.target == 0) {
    at = list.begin();
  } else {
    auto target = std::find_if(list.begin(), list.end(),
                               [&](const JobGroupPtr& group) { return group->getJobGroupID() == message.target; });
    if (target != list.end()) at = target + 1;
  }
  list.insert(at, moved.begin(), moved.end());
  if (store_) store_->updateJobGroupOrderNumber(jobGroupList_);
  waitingQueue_.clear();
  std::vector<JobGroupPtr> batch;
  for (const JobGroupPtr& group : list) {
    if (group->getStatus() == GroupCode::Waiting) waitingQueue_.push_back(group);
    if (std::find(batchList_.begin(), batchList_.end(), group) != batchList_.end()) batch.push_back(group);
  }
  batchList_.swap(batch);
  resetRemainingTime();
  if (exit_) return;
  events().jmev_doneReorderJobGroups(list);
  events().jmev_jobManagerStatusChanged();
}

// ---- Questions of the windows ---------------------------------------------------------------------------

bool JobManager::isEnableToReorderJobGroup(const std::vector<jg_id_type>& groups, jg_id_type target) {
  std::lock_guard lock(managerMutex_);
  if (exit_ || status_ != Suspended) return false;
  std::set<std::u16string> volumes;
  for (jg_id_type id : groups) {
    JobGroupPtr group = getJobGroupByID(id);
    if (!group || group->getStatus() != GroupCode::Waiting) return false;
    for (const std::u16string& root : {group->getSourceVolume(), group->getDestinationVolume()}) {
      if (getJOV(root)) volumes.insert(root);
    }
  }
  bool checking = target == 0;
  for (const JobGroupPtr& group : *jobGroupList_) {
    if (checking) {
      const int32_t status = group->getStatus();
      if (status == GroupCode::Processing || status == GroupCode::Suspended) {
        for (const std::u16string& root : {group->getDestinationVolume(), group->getSourceVolume()}) {
          if (volumes.count(root) && getJOV(root)) return false;
        }
      }
    }
    if (group->getJobGroupID() == target) checking = true;
  }
  return true;
}

int32_t JobManager::checkDestinationVolume(const std::u16string& destination, const TransferInfo& info) {
  const std::u16string root = destination.substr(0, 2);
  const bool sourceCartridge = getJOV(info.srcRoot_) != nullptr, destinationCartridge = getJOV(root) != nullptr;
  if (sourceCartridge && destinationCartridge && info.srcRoot_ == root) return 1;
  if (!sourceCartridge && !destinationCartridge) return 2;
  return 0;
}

bool JobManager::isExistTransferDestination(const std::u16string& path) {
  constexpr const char16_t* kFunction = u"JobManager::isExistTransferDestination";
  int found = 0;
  if (auto drive = getJOV(path.substr(0, 2))) {
    // The cartridge as it is now: a folder made since an earlier listing, another cartridge.
    std::optional<JOVFileAttribute> attribute;
    const std::u16string below = path.size() > 2 ? path.substr(2) : std::u16string(u"\\");
    const std::optional<JOVPath> entry = drive->findFile(below, attribute, false);
    found = !entry ? 0 : entry->isDir() ? 1 : 2;
  } else {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    found = attributes == INVALID_FILE_ATTRIBUTES ? 0 : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
  }
  if (found == 0) JM_LOG(DivarLog::kInfo, kFunction, u"%ls not exist", path.c_str());
  if (found == 2) JM_LOG(DivarLog::kInfo, kFunction, u"%ls is not dir", path.c_str());
  return found == 1;
}

bool JobManager::isErrorJobExists(const JobGroupPtr& group) {
  std::shared_ptr<JobList> jobs;
  group->getJobList(jobs, true);
  if (!jobs) return false;
  return std::any_of(jobs->begin(), jobs->end(), [](const JobPtr& job) {
    const int32_t status = job->getStatus();
    return !job->getSourceFileName().empty() && (status == JobCode::Failed || status == JobCode::Canceled);
  });
}

std::u16string JobManager::getDestinationVolume(jg_id_type id) {
  JobGroupPtr group = getJobGroupByID(id);
  return group ? group->getDestinationVolume() : std::u16string();
}

// ---- Starting groups ------------------------------------------------------------------------------------

void JobManager::checkOfExecutableJobGroup(JobGroupPtr& held) {
  constexpr const char16_t* kFunction = u"JobManager::checkOfExecutableJobGroup";
  std::vector<JobGroupPtr> start;
  {
    std::lock_guard lock(managerMutex_);
    if (status_ == Suspended || status_ == TransitionToSuspended) {
      JM_LOG(DivarLog::kInfo, kFunction, u"now suspended or transitioning.");
      return;
    }
    std::set<std::u16string> busy, claimed;
    for (const auto& [key, exec] : executions_) {
      for (const std::u16string& root : {exec->group()->getSourceVolume(), exec->group()->getDestinationVolume()}) {
        if (getJOV(root)) busy.insert(root);
      }
    }
    for (auto it = waitingQueue_.begin(); busy.size() < kMaxBusyDrives && it != waitingQueue_.end();) {
      const JobGroupPtr& group = *it;
      std::vector<std::u16string> fresh;
      bool conflict = false;
      for (const std::u16string& root : {group->getSourceVolume(), group->getDestinationVolume()}) {
        if (!getJOV(root)) continue;
        if (busy.count(root) || claimed.count(root)) {
          conflict = true;
        } else {
          claimed.insert(root);
          fresh.push_back(root);
        }
      }
      if (conflict || busy.size() + fresh.size() > kMaxBusyDrives) {
        ++it;
        continue;
      }
      if (fresh.empty()) JM_LOG(DivarLog::kInfo, kFunction, u"src & dest both not JOV");
      for (const std::u16string& root : fresh) {
        claimed.erase(root);
        busy.insert(root);
      }
      start.push_back(group);
      it = waitingQueue_.erase(it);
    }
  }
  for (const JobGroupPtr& group : start) {
    JM_LOG(DivarLog::kInfo, kFunction, u"execute job group. id=%hu", static_cast<unsigned short>(group->getJobGroupID()));
    group->addFreeJobListGuard();
    if (group == held) {
      held.reset();
    } else {
      std::shared_ptr<JobList> jobs;
      group->getJobList(jobs, true);
    }
    startExecution(group);
    JM_OPERATION(u"Processing of job group started. %ls", QString::number(group->getJobGroupID()).toStdU16String().c_str());
  }
}

void JobManager::startExecution(const JobGroupPtr& group) {
  const JOVExplorerUserSetting user = userSetting_();
  std::shared_ptr<JobDriveObject> source, destination;
  std::lock_guard lock(managerMutex_);
  // A drive passed on from the group before stays in exclusive mode: it leaves the release list.
  auto take = [&](const std::u16string& root) -> std::shared_ptr<JobDriveObject> {
    auto drive = getJOV(root);
    if (!drive) return nullptr;
    eraseValue(drivesToRelease_, drive);
    return makeJobDrive(drive);
  };
  source = take(group->getSourceVolume());
  destination = take(group->getDestinationVolume());
  auto exec = std::make_shared<JobExec>(shared_from_this(), group, source, destination, JobExec::Settings::of(master_, user));
  exec->setUserSettingSource(userSetting_);
  executions_[exec.get()] = exec;
  exec->execute();
}

std::shared_ptr<JobDriveObject> JobManager::makeJobDrive(const std::shared_ptr<JOVDriveObject>& drive) {
  return std::make_shared<JOVJobDrive>(drive);
}

void JobManager::checkDatabaseLimit(bool notify) {
  if (!store_) return;
  std::vector<jg_id_type> removed;
  std::vector<JobGroupPtr> dropped;
  store_->deleteOfOutOfLimitRecord(removed, userSetting_().AutoReport ? &dropped : nullptr);
  if (removed.empty()) return;
  std::vector<JobGroupPtr> gone;
  {
    std::lock_guard lock(managerMutex_);
    auto& list = *jobGroupList_;
    for (const jg_id_type id : removed) {
      const auto it = std::find_if(list.begin(), list.end(), [id](const JobGroupPtr& group) { return group->getJobGroupID() == id; });
      if (it == list.end()) {
        JM_LOG(DivarLog::kInfo, u"JobManager::checkDatabaseLimit", u"JobGroupID=%d is not found.", static_cast<int>(id));
        continue;
      }
      gone.push_back(*it);
      list.erase(it);
    }
    reportPending_.insert(reportPending_.end(), dropped.begin(), dropped.end());
  }
  if (!notify || exit_) return;
  for (const JobGroupPtr& group : gone) events().jmev_jobGroupUnRegistered(group);
}

// ---- Execution notices ------------------------------------------------------------------------------------

void JobManager::notifyJobGroupStatusChange(JobExec& exec, const JobGroupPtr& group) {
  if (store_) store_->updateJobGroupStatus(group);
  const int32_t status = group->getStatus();
  const QString key = usedPathKey(*group);
  if (status == GroupCode::Processing) addUsedPath(key);
  if (isCompletedGroupStatus(status)) {
    removeUsedPath(key);
    std::lock_guard lock(managerMutex_);
    {
      std::lock_guard counters(counterMutex_);
      ++completedCount_;
    }
    const auto counts = group->getStatusCounts();
    if (counts[JobCode::Failed] == 0 && counts[JobCode::Canceled] == 0) {
      ++numOK_;
    } else {
      ++numNG_;
    }
    if (status == GroupCode::Failed || status == GroupCode::Canceled) removeFromBatch(group, false);
    if (status == GroupCode::Finished || status == GroupCode::PartiallyFinished) {
      // The group is done: the total moves past it and the remaining time no longer counts it.
      group->setProgressPercent(100);
      updateTotalProgress(group->getJobGroupID());
      resetRemainingTime();
    }
  }
  post(new MsgJobExecNotify(MsgGroupStatus, exec.shared_from_this(), group));
}

void JobManager::notifyJobStatusChange(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) {
  const int32_t status = job->getStatus();
  if (!job->isFolderJob() &&
      (status == JobCode::Finished || status == JobCode::Failed || status == JobCode::Canceled)) {
    removeUsedFile(group->getDestinationPathOfJob(job.get()));
    if (store_) store_->updateCompletedJobStatus(group->getJobGroupID(), job);
  }
  // A failed job counts as done, unless it failed because the cartridge is full while spanning.
  if (status == JobCode::Failed && !exec.isCartridgeSpanningOccured()) {
    group->addJobElapsedTime(*job, &JobGroupProgress::advanceToFull);
    updateTotalProgress(group->getJobGroupID());
  }
  post(new MsgJobExecNotify(MsgJobStatus, exec.shared_from_this(), group, job));
}

void JobManager::notifyJobProgress(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) {
  updateTotalProgress(group->getJobGroupID());
  post(new MsgJobExecNotify(MsgJobProgress, exec.shared_from_this(), group, job));
}

void JobManager::removeUsedFiles(const JobGroupPtr& group, const JobList& jobs) {
  for (const JobPtr& job : jobs) {
    const int32_t status = job->getStatus();
    if (job->isFolderJob() || (status != JobCode::Finished && status != JobCode::Failed && status != JobCode::Canceled)) continue;
    removeUsedFile(group->getDestinationPathOfJob(job.get()));
  }
}

std::shared_ptr<FtpFileSource> JobManager::findFtpSource(const std::u16string& sourceVolume) {
  if (sourceVolume.rfind(u"ftp://", 0) != 0) return nullptr;
  // A site no longer registered is a source without a proxy: logged out, so its jobs are lost.
  FtpProxyPtr proxy = ftpManager_ ? ftpManager_->findProxyByPath(QString::fromStdU16String(sourceVolume)) : nullptr;
  return std::make_shared<FtpProxySource>(std::move(proxy));
}

void JobManager::setJobGroupStartTime(const JobGroupPtr& group) {
  group->setStartDateTime(QDateTime::currentDateTime());
  if (store_) store_->updateJobGroup(group, JobGroupDataBase::GroupStartDateTime);
}

void JobManager::notifyJobsExecStatusChange(JobExec& exec, const JobGroupPtr& group, const JobList& jobs) {
  removeUsedFiles(group, jobs);
  if (store_) store_->updateJobsStatus(group->getJobGroupID(), jobs);
  updateTotalProgress(group->getJobGroupID());
  auto message = std::make_unique<MsgJobExecNotify>(MsgJobsExecStatus, exec.shared_from_this(), group);
  message->jobs = jobs;
  post(message.release());
}

void JobManager::notifyJobExecVerify(JobExec& exec, const JobGroupPtr& group, const JobList& sizeMatched,
                                     const JobList& checked) {
  if (!sizeMatched.empty()) notifyJobProgress(exec, group, sizeMatched.front());
  if (!checked.empty()) {
    removeUsedFiles(group, checked);
    if (store_) store_->updateJobsStatus(group->getJobGroupID(), checked);
  }
  auto message = std::make_unique<MsgJobExecNotify>(MsgVerify, exec.shared_from_this(), group);
  message->jobs = sizeMatched;
  message->checked = checked;
  post(message.release());
}

void JobManager::notifyJobGroupCompleted(JobExec& exec) {
  ENGINE_ASSERT(pMainThread_ != nullptr, "main thread is not running.");
  JM_LOG(DivarLog::kInfo, u"JobManager::notifyJobGroupCompleted", u"");
  post(new MsgJobExecNotify(MsgCompleted, exec.shared_from_this(), exec.group()));
}

void JobManager::notifyJGCartridgeSpanning(JobExec& exec, const JobGroupPtr& group) {
  JM_LOG(DivarLog::kDebug, u"JobManager::notifyJGCartridgeSpanning", u"[#####]");
  {
    std::lock_guard lock(managerMutex_);
    updateTotalProgress(group->getJobGroupID());
  }
  group->setSpanningExec(exec.shared_from_this());
  post(new MsgJobExecNotify(MsgSpanning, exec.shared_from_this(), group, group->getSpanningJob()));
}

void JobManager::doExecNotify(MsgJobExecNotify& message) {
  const JobGroupPtr& group = message.group;
  switch (message.kind) {
    case MsgGroupStatus:
      events().jmev_jobGroupStatusChanged(group);
      break;
    case MsgJobStatus:
      events().jmev_jobStatusChanged();
      break;
    case MsgJobsExecStatus:
    case MsgVerify:
      if (!message.jobs.empty() || !message.checked.empty()) events().jmev_jobStatusChanged();
      break;
    case MsgJobProgress:
      events().jmev_jobProgressChanged();
      events().jmev_jobGroupProgressChanged(group);
      break;
    case MsgSpanning:
      JM_LOG(DivarLog::kInfo, u"JobManager::doJobExecNotify", u"queueCartridgeSpanning_.enqueue(msg->jg_->getJobGroupId()=%d), .count=%d",
             group->getJobGroupID(), static_cast<int>(queueCartridgeSpanning_.size()));
      queueCartridgeSpanning_.push_back(group->getJobGroupID());
      if (queueCartridgeSpanning_.size() > 1) break;
      JM_LOG(DivarLog::kInfo, u"JobManager::doJobExecNotify", u"pIJobManagerEvent_->jmev_cartridgeSpanning() call");
      events().jmev_cartridgeSpanning(group->getJobGroupID());
      break;
    default:
      break;
  }
}

void JobManager::requestCartridgeConfirm(CartridgeConfirm& request) {
  if (pIJobManagerEvent_) {
    pIJobManagerEvent_->jmev_cartridgeConfirm(&request);
  } else {
    JobExecNotify::requestCartridgeConfirm(request);
  }
}

void JobManager::requestLockErrorDialog() {
  if (pIJobManagerEvent_) pIJobManagerEvent_->jmev_lockErrorDialogRequest();
}

void JobManager::requestUpdateForJob() {
  if (!exit_ && pIJobManagerEvent_) pIJobManagerEvent_->jmev_updateRequestForJob();
}

// ---- The used-path registry -------------------------------------------------------------------------------

QString JobManager::usedPathKey(const JobGroup& group) const {
  return QString::fromStdU16String(group.getDestinationVolume() + group.getRepresentDestinationPath());
}

namespace {
QString withoutTrailingSeparator(QString path) {
  while (path.size() > 1 && (path.endsWith(u'\\') || path.endsWith(u'/'))) path.chop(1);
  return path;
}
bool isSeparator(QChar c) { return c == u'\\' || c == u'/'; }
}  // namespace

int JobManager::comparePathInclusion(const QString& a, const QString& b) {
  const QString first = QDir::toNativeSeparators(a).replace(u'/', u'\\');
  const QString second = QDir::toNativeSeparators(b).replace(u'/', u'\\');
  const qsizetype common = std::min(first.size(), second.size());
  for (qsizetype i = 0; i < common; ++i) {
    if (first[i] != second[i]) return -1;
  }
  if (first.size() == second.size()) return 1;
  // A folder ending in its separator ("C:\\") is above everything that continues it.
  if (first.size() < second.size()) return isSeparator(second[first.size()]) || (!first.isEmpty() && isSeparator(first.back())) ? 1 : -1;
  return isSeparator(first[second.size()]) || isSeparator(second.back()) ? 0 : -1;
}

void JobManager::addUsedPath(const QString& folder) {
  const QString key = withoutTrailingSeparator(folder);
  std::lock_guard lock(usedPathMutex_);
  usedPaths_.try_emplace(key, std::make_shared<QStringList>());
}

void JobManager::removeUsedPath(const QString& folder) {
  std::lock_guard lock(usedPathMutex_);
  usedPaths_.erase(withoutTrailingSeparator(folder));
}

// The entry whose key is the path's folder or one above it: whole components only, so that C:\data
// never takes the files of C:\data2.
static std::map<QString, std::shared_ptr<QStringList>>::iterator entryOf(
    std::map<QString, std::shared_ptr<QStringList>>& paths, const QString& path) {
  for (auto it = paths.begin(); it != paths.end(); ++it) {
    if (path.size() > it->first.size() && JobManager::comparePathInclusion(it->first, path) == 1) return it;
  }
  return paths.end();
}

void JobManager::addUsedFile(const std::u16string& file) {
  const QString path = QString::fromStdU16String(file);
  std::lock_guard lock(usedPathMutex_);
  auto entry = entryOf(usedPaths_, path);
  if (entry != usedPaths_.end()) entry->second->append(path.mid(entry->first.size() + 1));
}

void JobManager::removeUsedFile(const std::u16string& file) {
  const QString path = QString::fromStdU16String(file);
  std::lock_guard lock(usedPathMutex_);
  auto entry = entryOf(usedPaths_, path);
  if (entry != usedPaths_.end()) entry->second->removeAll(path.mid(entry->first.size() + 1));
}

bool JobManager::isPathUsedByJobGroup(const QStringList& paths) {
  std::lock_guard lock(usedPathMutex_);
  for (const QString& given : paths) {
    for (const auto& [key, files] : usedPaths_) {
      const int inclusion = comparePathInclusion(given, key);
      if (inclusion == 1) return true;
      if (inclusion != 0) continue;
      const QString rest = withoutTrailingSeparator(QDir::toNativeSeparators(given)).mid(key.size() + 1);
      for (const QString& file : *files) {
        if (comparePathInclusion(rest, file) == 1) return true;
      }
    }
  }
  return false;
}
