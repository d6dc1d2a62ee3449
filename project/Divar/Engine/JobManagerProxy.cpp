#include "JobManagerProxy.h"

#include "DivarLog.h"

namespace {
constexpr const char16_t* kSource = u"JobManagerProxy";
}

// ---- JobGroupProxy --------------------------------------------------------------------------------

jg_id_type JobGroupProxy::getJobGroupID() const {
  return forward([](JobGroup& group) { return group.getJobGroupID(); }, kNoJobGroupId);
}
int32_t JobGroupProxy::getStatus() const {
  return forward([](JobGroup& group) { return group.getStatus(); }, int32_t{GroupCode::NoStatus});
}
JobGroupProgress JobGroupProxy::getProgress() const {
  return forward([](JobGroup& group) { return group.getProgress(); }, JobGroupProgress());
}
int32_t JobGroupProxy::getAddedInformation() const {
  return forward([](JobGroup& group) { return group.getAddedInformation(); }, int32_t{AddedCode::None});
}
uint32_t JobGroupProxy::getFinishedCount() const {
  return forward([](JobGroup& group) { return static_cast<uint32_t>(group.getStatusCount(JobCode::Finished)); }, 0u);
}
uint32_t JobGroupProxy::getFailedCount() const {
  return forward([](JobGroup& group) { return static_cast<uint32_t>(group.getStatusCount(JobCode::Failed)); }, 0u);
}
uint32_t JobGroupProxy::getCanceledCount() const {
  return forward([](JobGroup& group) { return static_cast<uint32_t>(group.getStatusCount(JobCode::Canceled)); }, 0u);
}
uint32_t JobGroupProxy::getJobNumber() const {
  return forward([](JobGroup& group) { return group.getJobNumber(); }, 0u);
}
bool JobGroupProxy::isVolumeCopy() const {
  return forward([](JobGroup& group) { return group.isVolumeCopy(); }, false);
}
std::u16string JobGroupProxy::getCartridgeName() const {
  return forward([](JobGroup& group) {
    const std::u16string label = group.getDestinationVolumeLabel();
    return label.empty() ? group.getSourceVolumeLabel() : label;
  }, std::u16string());
}
std::u16string JobGroupProxy::getSourcePath() const {
  return forward([](JobGroup& group) { return group.getSourcePath(); }, std::u16string());
}
std::u16string JobGroupProxy::getDestinationPath() const {
  return forward([](JobGroup& group) { return group.getDestinationPath(); }, std::u16string());
}
std::u16string JobGroupProxy::getSourceVolume() const {
  return forward([](JobGroup& group) { return group.getSourceVolume(); }, std::u16string());
}
std::u16string JobGroupProxy::getDestinationVolume() const {
  return forward([](JobGroup& group) { return group.getDestinationVolume(); }, std::u16string());
}
std::u16string JobGroupProxy::getRepresentSourcePath() const {
  return forward([](JobGroup& group) { return group.getRepresentSourcePath(); }, std::u16string());
}
std::u16string JobGroupProxy::getRepresentDestinationPath() const {
  return forward([](JobGroup& group) { return group.getRepresentDestinationPath(); }, std::u16string());
}
std::u16string JobGroupProxy::getJobSourcePath(const JobPtr& job) const {
  return forward([&](JobGroup& group) { return group.getSourcePathOfJob(job.get()); }, std::u16string());
}
std::u16string JobGroupProxy::getJobDestinationPath(const JobPtr& job) const {
  return forward([&](JobGroup& group) { return group.getDestinationPathOfJob(job.get()); }, std::u16string());
}
QDateTime JobGroupProxy::getRegistrationDateTime() const {
  return forward([](JobGroup& group) { return group.getRegistrationDateTime(); }, QDateTime());
}
QDateTime JobGroupProxy::getStartDateTime() const {
  return forward([](JobGroup& group) { return group.getStartDateTime(); }, QDateTime());
}
QDateTime JobGroupProxy::getEndDateTime() const {
  return forward([](JobGroup& group) { return group.getEndDateTime(); }, QDateTime());
}
void JobGroupProxy::countJobStatus() {
  if (auto group = lockObject()) group->countJobStatus();
}
void JobGroupProxy::addFreeJobListGuard() {
  if (auto group = lockObject()) group->addFreeJobListGuard();
}
void JobGroupProxy::releaseFreeJobListGuard() {
  if (auto group = lockObject()) group->releaseFreeJobListGuard();
}
void JobGroupProxy::freeJobList() {
  jobs_.reset();
  if (auto group = lockObject()) group->freeJobList();
}

std::shared_ptr<JobList> JobGroupProxy::jobList(bool wait) {
  constexpr const char16_t* kFunction = u"JobGroupProxy::jobList";
  if (jobs_) {
    if (auto group = lockObject(); group && wait) group->waitJobListThread();
    return jobs_;
  }
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"start JobGroupProxy table read, and create object.");
  jobs_ = std::make_shared<JobList>();
  auto group = lockObject();
  if (!group) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"JobGroup implementation is already deleted");
    return jobs_;
  }
  std::shared_ptr<JobList> loaded;
  group->getJobList(loaded, wait);
  if (loaded) jobs_ = loaded;
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"finish JobGroupProxy table read, and create object.");
  return jobs_;
}

// ---- JobManagerProxy ------------------------------------------------------------------------------

namespace {
std::vector<jg_id_type> idsOf(const QList<JobGroupProxyPtr>& groups) {
  std::vector<jg_id_type> ids;
  for (const auto& group : groups) ids.push_back(group->getJobGroupID());
  return ids;
}
}  // namespace

void JobManagerProxy::reorderJobGroup(const QList<JobGroupProxyPtr>& groups, jg_id_type target) {
  manager_->reorderJobGroup(idsOf(groups), target);
}

bool JobManagerProxy::isEnableToReorderJobGroup(const QList<JobGroupProxyPtr>& groups, jg_id_type target) {
  return manager_->isEnableToReorderJobGroup(idsOf(groups), target);
}

QList<JobGroupProxyPtr> JobManagerProxy::getJobGroupList() {
  QList<JobGroupProxyPtr> proxies;
  for (const JobGroupPtr& group : manager_->getJobGroupList()) proxies.append(proxyOf(group));
  return proxies;
}

bool JobManagerProxy::req_cancelJobGroup(const JobGroupProxyPtr& proxy) {
  auto group = JobGroupProxy::objectOf(*proxy);
  if (!group) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobManagerProxy::req_cancelJobGroup",
              u"cacenl request. but, this JobGroupProxy is already deleted.");
    return false;
  }
  manager_->cancelJobGroup(group);
  return true;
}

void JobManagerProxy::req_removeJobGroup(const JobGroupProxyPtr& proxy) {
  auto group = JobGroupProxy::objectOf(*proxy);
  if (!group) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobManagerProxy::req_removeJobGroup",
              u"remove request. but, this JobGroupProxy is already deleted.");
    emit on_jobGroupUnRegistered(proxy);
    return;
  }
  manager_->removeJobGroup(group);
}

void JobManagerProxy::jmev_doneReorderJobGroups(const std::vector<JobGroupPtr>& groups) {
  auto list = std::make_shared<QList<JobGroupProxyPtr>>();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) list->append(proxyOf(*it));
  emit on_doneReorderJobGroups(list);
}
