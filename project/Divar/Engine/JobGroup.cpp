#include "JobGroup.h"

#include <atomic>
#include <stdexcept>

#include "DivarLog.h"
#include "JobListThreadManager.h"
#include "LibDriveImpl.h"

namespace {

constexpr const char16_t* kSource = u"JobGroup";
constexpr int kError = 4;

using Guard = std::lock_guard<std::recursive_mutex>;

// The SmartVerify thresholds of new jobs (Job::setSmartVerifyDefaults).
std::atomic<uint64_t> smartVerifyAverage{128ull << 20};
std::atomic<uint64_t> smartVerifyTotal{2ull << 30};

bool isWaiting(int32_t status) {
  return status == JobCode::Registered || status == JobCode::Processing || status == JobCode::Suspended;
}

bool hasCounter(int32_t status) { return status >= 0 && status < 6; }

}  // namespace

// ---- Job ------------------------------------------------------------------------------------------

Job::Job(const std::u16string& sourcePath, const std::u16string& destinationPath, const std::u16string& fileName,
         bool isFolderJob)
    : SourcePath_(sourcePath),
      DestinationPath_(destinationPath),
      SourceFileName_(fileName),
      DestinationFileName_(fileName),
      IsFolderJob_(isFolderJob),
      SmartVerifyAvgSize_(smartVerifyAverage),
      SmartVerifyTotalSize_(smartVerifyTotal) {}

void Job::setSmartVerifyDefaults(uint64_t average, uint64_t total) {
  smartVerifyAverage = average;
  smartVerifyTotal = total;
}

Job::~Job() = default;

std::recursive_mutex& Job::globalLock() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::u16string Job::getDestinationFileName() const {
  Guard guard(globalLock());
  return DestinationFileName_;
}

void Job::setDestinationFileName(const std::u16string& value) {
  Guard guard(globalLock());
  DestinationFileName_ = value;
}

std::u16string Job::getSourceFullPath() const { return LibDriveImpl::joinPath(SourcePath_, SourceFileName_); }

std::u16string Job::getDestinationFullPath() const {
  return LibDriveImpl::joinPath(DestinationPath_, getDestinationFileName());
}

uint64_t Job::getCartridgeSize() const {
  Guard guard(globalLock());
  return cartridgeSize_;
}

void Job::setCartridgeSize(uint64_t size) {
  Guard guard(globalLock());
  cartridgeSize_ = size;
}

void Job::setFileSize(uint64_t size) {
  FileSize_ = size;
  progress_.setTotalBytes(size);
}

int32_t Job::getAddedInformation() const {
  Guard guard(globalLock());
  return AddedInformation_;
}

void Job::setAddedInformation(int32_t code) {
  Guard guard(globalLock());
  AddedInformation_ = code;
}

void Job::setSymLinkTarget(const std::u16string& target, bool isFolder) {
  SymLinkTarget_ = target;
  IsDirTarget_ = isFolder;
  hasSymLink_ = true;
}

uint64_t Job::getReadSize() const {
  Guard guard(globalLock());
  return ReadSize_;
}
uint64_t Job::getReadTime() const {
  Guard guard(globalLock());
  return ReadTime_;
}
uint64_t Job::getWriteSize() const {
  Guard guard(globalLock());
  return WriteSize_;
}
uint64_t Job::getWriteTime() const {
  Guard guard(globalLock());
  return WriteTime_;
}

void Job::setStatistics(uint64_t readSize, uint64_t readTime, uint64_t writeSize, uint64_t writeTime) {
  Guard guard(globalLock());
  ReadSize_ = readSize;
  ReadTime_ = readTime;
  WriteSize_ = writeSize;
  WriteTime_ = writeTime;
}

void Job::addReadStatistics(uint64_t bytes, uint64_t milliseconds) {
  Guard guard(globalLock());
  ReadSize_ += bytes;
  ReadTime_ += milliseconds;
}

void Job::addWriteStatistics(uint64_t bytes, uint64_t milliseconds) {
  Guard guard(globalLock());
  WriteSize_ += bytes;
  WriteTime_ += milliseconds;
}

QString Job::getMd5() const {
  Guard guard(globalLock());
  return Md5_;
}

void Job::setMd5(const QString& md5) {
  Guard guard(globalLock());
  Md5_ = md5;
}

void Job::resetMd5Digest() {
  if (md5Digest_) md5Digest_->reset();
}

void Job::addToMd5Digest(const void* data, uint32_t size) {
  if (!md5Digest_) md5Digest_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
  md5Digest_->addData(QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(size)));
}

QCryptographicHash& Job::md5Digest() {
  if (!md5Digest_) md5Digest_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
  return *md5Digest_;
}

void Job::finishMd5() {
  if (!md5Digest_) md5Digest_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
  setMd5(QString::fromLatin1(md5Digest_->result().toHex()));
}

int32_t Job::getStatus() const {
  Guard guard(globalLock());
  return status_;
}

void Job::setStatus(int32_t status) {
  bool release = false;
  uint64_t size = 0;
  JobGroup* group = nullptr;
  {
    Guard guard(globalLock());
    group = group_;
    if (group) {
      const int32_t old = status_;
      group->updateJobStatusCount(old, status, 0);
      release = isWaiting(old) && !isWaiting(status);
      size = cartridgeSize_;
    }
    status_ = status;
  }
  // Outside the global job lock: the group lock comes first in the lock order.
  if (release && size != 0) group->releaseReserved(size);
}

Job::PackingRecord Job::getPacking() const {
  Guard guard(globalLock());
  return packing_;
}

void Job::setPacking(const PackingRecord& packing) {
  Guard guard(globalLock());
  packing_ = packing;
}

void Job::setSmartVerifySizes(uint64_t average, uint64_t total) {
  SmartVerifyAvgSize_ = average;
  SmartVerifyTotalSize_ = total;
}

// ---- JobGroup -------------------------------------------------------------------------------------

JobGroup::JobGroup(const std::u16string& sourceVolume, const std::u16string& destinationVolume,
                   const std::u16string& sourcePath, const std::u16string& destinationPath)
    : SourceVolume_(sourceVolume), DestinationVolume_(destinationVolume), SourcePath_(sourcePath),
      DestinationPath_(destinationPath) {}

JobGroup::~JobGroup() = default;

#define JOBGROUP_FIELD(Type, Name, Field)  \
  Type JobGroup::get##Name() const {       \
    Guard guard(mutex_);                   \
    return Field;                          \
  }
#define JOBGROUP_SETTER(Type, Name, Field) \
  void JobGroup::set##Name(Type value) {   \
    Guard guard(mutex_);                   \
    Field = value;                         \
  }

JOBGROUP_FIELD(std::u16string, SourceVolume, SourceVolume_)
JOBGROUP_FIELD(std::u16string, DestinationVolume, DestinationVolume_)
JOBGROUP_FIELD(std::u16string, SourcePath, SourcePath_)
JOBGROUP_FIELD(std::u16string, DestinationPath, DestinationPath_)
JOBGROUP_FIELD(jg_id_type, JobGroupID, JobGroupID_)
JOBGROUP_SETTER(jg_id_type, JobGroupID, JobGroupID_)
JOBGROUP_FIELD(QDateTime, RegistrationDateTime, RegistrationDateTime_)
JOBGROUP_SETTER(const QDateTime&, RegistrationDateTime, RegistrationDateTime_)
JOBGROUP_FIELD(QDateTime, StartDateTime, StartDateTime_)
JOBGROUP_SETTER(const QDateTime&, StartDateTime, StartDateTime_)
JOBGROUP_FIELD(QDateTime, EndDateTime, EndDateTime_)
JOBGROUP_SETTER(const QDateTime&, EndDateTime, EndDateTime_)
JOBGROUP_FIELD(std::u16string, RepresentSourcePath, RepresentSourcePath_)
JOBGROUP_SETTER(const std::u16string&, RepresentSourcePath, RepresentSourcePath_)
JOBGROUP_FIELD(std::u16string, RepresentFileName, RepresentFileName_)
JOBGROUP_SETTER(const std::u16string&, RepresentFileName, RepresentFileName_)
JOBGROUP_FIELD(std::u16string, RepresentDestinationPath, RepresentDestinationPath_)
JOBGROUP_FIELD(std::u16string, SourceVolumeLabel, SourceVolumeLabel_)
JOBGROUP_SETTER(const std::u16string&, SourceVolumeLabel, SourceVolumeLabel_)
JOBGROUP_FIELD(std::u16string, DestinationVolumeLabel, DestinationVolumeLabel_)
JOBGROUP_SETTER(const std::u16string&, DestinationVolumeLabel, DestinationVolumeLabel_)
JOBGROUP_FIELD(uint32_t, JobNumber, JobNumber_)
JOBGROUP_SETTER(uint32_t, JobNumber, JobNumber_)
JOBGROUP_FIELD(uint64_t, ReadSize, ReadSize_)
JOBGROUP_FIELD(uint64_t, ReadTime, ReadTime_)
JOBGROUP_FIELD(uint64_t, WriteSize, WriteSize_)
JOBGROUP_FIELD(uint64_t, WriteTime, WriteTime_)
JOBGROUP_FIELD(uint32_t, StatusVolumeCopy, StatusVolumeCopy_)
JOBGROUP_SETTER(uint32_t, StatusVolumeCopy, StatusVolumeCopy_)
JOBGROUP_FIELD(int32_t, Status, status_)
JOBGROUP_SETTER(int32_t, Status, status_)
JOBGROUP_FIELD(int32_t, NextJobId, nextJobId_)
JOBGROUP_FIELD(uint64_t, TotalCartridgeSize, totalCartridgeSize_)
JOBGROUP_FIELD(uint64_t, ReservedJOVSize, reservedJOVSize_)
JOBGROUP_FIELD(uint64_t, Elapsed, elapsedMilliseconds_)
JOBGROUP_FIELD(JobGroupProgress, Progress, progress_)
JOBGROUP_FIELD(int32_t, AddedInformation, AddedInformation_)
JOBGROUP_FIELD(uint32_t, AddedInformationJob, addedInformationJob_)
JOBGROUP_FIELD(std::optional<JobGroup::CartridgeInfo>, SourceCartridgeInfo, sourceCartridge_)
JOBGROUP_FIELD(std::optional<JobGroup::CartridgeInfo>, DestinationCartridgeInfo, destinationCartridge_)
JOBGROUP_FIELD(std::vector<JobGroup::UsedCartridge>, UsedCartridges, usedCartridges_)
JOBGROUP_FIELD(bool, CheckedCartridgeSpanning, checkedCartridgeSpanning_)
JOBGROUP_SETTER(bool, CheckedCartridgeSpanning, checkedCartridgeSpanning_)

JOBGROUP_FIELD(JobPtr, SpanningJob, spanningJob_)
JOBGROUP_SETTER(const JobPtr&, SpanningJob, spanningJob_)
JOBGROUP_FIELD(std::shared_ptr<JobExec>, SpanningExec, spanningExec_)
JOBGROUP_SETTER(const std::shared_ptr<JobExec>&, SpanningExec, spanningExec_)
JOBGROUP_FIELD(uint32_t, SpanningRestartIndex, spanningRestartIndex_)
JOBGROUP_SETTER(uint32_t, SpanningRestartIndex, spanningRestartIndex_)
#undef JOBGROUP_FIELD
#undef JOBGROUP_SETTER

void JobGroup::setRepresentDestinationPath(const std::u16string& value) {
  Guard guard(mutex_);
  RepresentDestinationPath_ = !value.empty() && value.front() != u'\\' ? u"\\" + value : value;
}

void JobGroup::setReadWriteStatistics(uint64_t readSize, uint64_t readTime, uint64_t writeSize, uint64_t writeTime) {
  Guard guard(mutex_);
  ReadSize_ = readSize;
  ReadTime_ = readTime;
  WriteSize_ = writeSize;
  WriteTime_ = writeTime;
}

std::u16string JobGroup::getSourcePathOfJob(const Job* job) const {
  if (!job) return {};
  return LibDriveImpl::joinPath(SourceVolume_, LibDriveImpl::joinPath(SourcePath_, job->getSourcePath()));
}

std::u16string JobGroup::getDestinationPathOfJob(const Job* job) const {
  if (!job) return {};
  return LibDriveImpl::joinPath(DestinationVolume_, getDestinationPathOfJobWithoutVolume(job));
}

std::u16string JobGroup::getDestinationPathOfJobWithoutVolume(const Job* job) const {
  if (!job) return {};
  return LibDriveImpl::joinPath(DestinationPath_, job->getDestinationPath());
}

// ---- Job list and numbering -----------------------------------------------------------------------

void JobGroup::setNextJobId(int32_t count) {
  Guard guard(mutex_);
  nextJobId_ = count;
}

void JobGroup::addJob(const JobPtr& job) {
  Guard guard(mutex_);
  // Without a number left (never set, or all used) the job would get 0xFFFFFFFF or 0, and the list a
  // reservation of 2^64-1 entries.
  ENGINE_ASSERT(nextJobId_ > 0, "no job number left: setNextJobId before addJob");
  if (JobNumber_ == 0) {
    jobList_ = std::make_shared<JobList>();
    jobList_->reserve(static_cast<size_t>(nextJobId_));
  } else if (!jobList_) {
    jobList_ = std::make_shared<JobList>();
  }
  const uint64_t size = job->getCartridgeSize();
  totalCartridgeSize_ += size;
  ++JobNumber_;
  reservedJOVSize_ = totalCartridgeSize_;
  {
    Guard jobs(Job::globalLock());
    const int32_t status = job->getStatus();
    if (hasCounter(status)) ++statusCounts_[status];
  }
  job->setGroup(this);
  job->setJobID(static_cast<uint32_t>(nextJobId_--));
  if (job->getAddedInformation() != AddedCode::None) setAddedInformation(job->getAddedInformation(), job->getJobID());
  jobList_->push_back(job);
}

namespace {
std::mutex g_hooksMutex;
std::function<void()> g_jobListNotifier;
std::function<void(JobListThreadManager&)> g_waitDialogRunner;
}  // namespace

void JobGroup::setJobListNotifier(std::function<void()> notifier) {
  std::lock_guard<std::mutex> guard(g_hooksMutex);
  g_jobListNotifier = std::move(notifier);
}

void JobGroup::setWaitDialogRunner(std::function<void(JobListThreadManager&)> runner) {
  std::lock_guard<std::mutex> guard(g_hooksMutex);
  g_waitDialogRunner = std::move(runner);
}

void JobGroup::getJob(JobPtr& out, uint32_t index) {
  std::shared_ptr<JobList> list;
  getJobList(list, true);
  Guard guard(mutex_);
  const uint32_t size = list ? static_cast<uint32_t>(list->size()) : 0;
  if (index >= size) {
    DIVAR_LOG(kError, kSource, u"JobGroup::getJob", u"idx is out of range.idx=%u, job-number=%u, list-size=%u", index,
              JobNumber_, size);
    throw std::out_of_range("job index out of range");
  }
  out = (*list)[index];
}

void JobGroup::getJobList(std::shared_ptr<JobList>& out, bool wait) {
  bool created = false;
  {
    Guard guard(mutex_);
    if (!jobList_ && JobNumber_ > 0) {
      // The list and its loader appear in one step: whoever finds the list finds the loader to wait for.
      jobList_ = std::make_shared<JobList>(JobNumber_);
      jobListLoadStop_ = false;
      jobListLoader_ = std::make_shared<JobListThreadManager>(this);
      created = true;
    }
  }
  if (created) startJobListThread(wait);
  if (wait) waitJobListThread();
  Guard guard(mutex_);
  out = jobList_;
}

void JobGroup::startJobListThread(bool wait) {
  std::shared_ptr<JobListThreadManager> loader;
  {
    Guard guard(mutex_);
    jobListLoadStop_ = false;
    if (!jobListLoader_ || jobListLoader_->isRunning() || jobListLoader_->isFinished()) {
      jobListLoader_ = std::make_shared<JobListThreadManager>(this);
    }
    loader = jobListLoader_;
  }
  std::function<void(JobListThreadManager&)> runner;
  if (!wait) {
    std::lock_guard<std::mutex> guard(g_hooksMutex);
    runner = g_waitDialogRunner;
  }
  if (runner) {
    runner(*loader);
  } else {
    loader->start(QThread::currentThread()->priority() == QThread::IdlePriority ? QThread::InheritPriority
                                                                                  : QThread::currentThread()->priority());
  }
}

void JobGroup::waitJobListThread() {
  std::shared_ptr<JobListThreadManager> loader;
  {
    Guard guard(mutex_);
    loader = jobListLoader_;
  }
  if (!loader) return;
  loader->waitDone();
  loader->wait();
  Guard guard(mutex_);
  if (jobListLoader_ == loader) jobListLoader_.reset();
}

void JobGroup::stopJobListThread() {
  Guard guard(mutex_);
  jobListLoadStop_ = true;
}

bool JobGroup::isJobListLoadStopped() const {
  Guard guard(mutex_);
  return jobListLoadStop_;
}

bool JobGroup::setJob(uint32_t index, const JobPtr& job) {
  size_t size = 0;
  {
    Guard guard(mutex_);
    // Only within the list the group was sized for.
    if (!jobList_ || index >= jobList_->size()) return false;
    (*jobList_)[index] = job;
    if (job) job->setGroup(this);
    size = jobList_->size();
  }
  if ((index & 0x7FF) != 0x7FF && index + 1 != size) return false;
  std::function<void()> notifier;
  {
    std::lock_guard<std::mutex> guard(g_hooksMutex);
    notifier = g_jobListNotifier;
  }
  if (notifier) notifier();
  return true;
}

void JobGroup::addFreeJobListGuard() {
  Guard guard(mutex_);
  ++countOfFreeJobListGuard_;
}

void JobGroup::releaseFreeJobListGuard() {
  Guard guard(mutex_);
  if (countOfFreeJobListGuard_ <= 0) {
    throw EngineException(__FILE__, __LINE__, "countOfFreeJobListGuard_ > 0", "countOfFreeJobListGuard_ less equal 0");
  }
  --countOfFreeJobListGuard_;
}

int32_t JobGroup::getFreeJobListGuardCount() const {
  Guard guard(mutex_);
  return countOfFreeJobListGuard_;
}

void JobGroup::freeJobList() {
  {
    Guard guard(mutex_);
    if (countOfFreeJobListGuard_ != 0) return;
    jobListLoadStop_ = true;
  }
  waitJobListThread();
  Guard guard(mutex_);
  if (countOfFreeJobListGuard_ == 0) JobList().swap(pack_.jobs);
}

void JobGroup::resetStatusCounts() {
  Guard jobs(Job::globalLock());
  statusCounts_ = {};
}

void JobGroup::discardJobList() {
  Guard guard(mutex_);
  jobList_.reset();
}

void JobGroup::setJobList(const std::shared_ptr<JobList>& list) {
  Guard guard(mutex_);
  jobList_ = list;
  if (!list) return;
  for (const JobPtr& job : *list) {
    if (job) job->setGroup(this);
  }
}

// ---- Counters, sizes and times --------------------------------------------------------------------

void JobGroup::countJobStatus() {
  std::shared_ptr<JobList> list;
  getJobList(list, true);
  std::array<int32_t, 6> counts{};
  if (list) {
    for (const JobPtr& job : *list) {
      const int32_t status = job->getStatus();
      if (hasCounter(status)) ++counts[status];
    }
  }
  Guard jobs(Job::globalLock());
  statusCounts_ = counts;
}

void JobGroup::updateJobStatusCount(int32_t oldStatus, int32_t newStatus, uint64_t cartridgeSize) {
  {
    Guard jobs(Job::globalLock());
    if (hasCounter(oldStatus)) --statusCounts_[oldStatus];
    if (hasCounter(newStatus)) ++statusCounts_[newStatus];
  }
  if (isWaiting(oldStatus) && !isWaiting(newStatus) && cartridgeSize != 0) releaseReserved(cartridgeSize);
}

void JobGroup::releaseReserved(uint64_t size) {
  Guard guard(mutex_);
  if (reservedJOVSize_ < size) throw EngineException(__FILE__, __LINE__, "reservedJOVSize_ >= jovSize", "reservedJOVSize_ < jovSize");
  reservedJOVSize_ -= size;
}

void JobGroup::reserveAgain(uint64_t size) {
  Guard guard(mutex_);
  reservedJOVSize_ += size;
}

std::array<int32_t, 6> JobGroup::getStatusCounts() const {
  Guard jobs(Job::globalLock());
  return statusCounts_;
}

int32_t JobGroup::getStatusCount(int32_t status) const { return hasCounter(status) ? getStatusCounts()[status] : 0; }

uint64_t JobGroup::cartridgeSizeOf(uint64_t fileSize, const CartridgeGeometry& drive, const WritePolicy& policy) {
  if (fileSize == 0) return 0;
  const uint64_t b = drive.blockSize;
  uint64_t s = (fileSize + b - 1) - ((fileSize + b - 1) % b);
  if (policy.writesParity()) {
    const uint64_t d = drive.paritySymbolSize * (policy.symbolCount - policy.parityCount);
    const uint64_t p = drive.paritySymbolSize * policy.parityCount;
    const uint64_t q = s / d, r = s % d;
    s += q * p + (r > 0 ? std::min(r, p) : 0);
  }
  return s;
}

bool JobGroup::calcCartridgeSize(const CartridgeGeometry& drive, const WritePolicy& policy) {
  // A block size of 0, or parity with no data symbols (N <= M, read from the drive) or no symbol size,
  // would divide by zero or wrap: such a policy is refused.
  if (drive.blockSize == 0 ||
      (policy.writesParity() && (policy.symbolCount <= policy.parityCount || drive.paritySymbolSize == 0))) {
    DIVAR_LOG(kError, kSource, u"JobGroup::calcCartridgeSize",
              u"bad write policy block=%llu symbol=%llu N=%u M=%u flags=0x%x", drive.blockSize, drive.paritySymbolSize,
              policy.symbolCount, policy.parityCount, policy.modeFlags);
    return false;
  }
  std::shared_ptr<JobList> list;
  getJobList(list, true);
  Guard guard(mutex_);
  totalCartridgeSize_ = 0;
  reservedJOVSize_ = 0;
  if (!list) return true;
  for (const JobPtr& job : *list) {
    const int32_t status = job->getStatus();
    if (status == JobCode::Failed) continue;
    const uint64_t size = cartridgeSizeOf(job->progress().getTotalBytes(), drive, policy);
    job->setCartridgeSize(size);
    totalCartridgeSize_ += size;
    if (isWaiting(status)) reservedJOVSize_ += size;
  }
  return true;
}

void JobGroup::setEstimatedTime(const JobGroupProgress::Rate& rate, std::optional<uint64_t> sourceCapacity,
                                std::optional<uint64_t> destinationCapacity,
                                const JobGroupProgress::VerifyRate& verify) {
  std::shared_ptr<JobList> list;
  getJobList(list, true);
  Guard guard(mutex_);
  std::vector<Job*> counted;
  uint64_t sum = 0;
  if (list) {
    for (const JobPtr& job : *list) {
      if (job->getStatus() == JobCode::Failed) continue;
      if (job->isFolderJob()) {
        job->progress().setEstimatedTimeValue(140);
      } else {
        job->progress().setEstimatedTime(rate, job->getCartridgeSize(), verify);
      }
      sum += job->progress().getEstimatedTime();
      counted.push_back(job.get());
    }
  }
  uint64_t extra = 0;
  if (sourceCapacity && *sourceCapacity != 0) extra += (totalCartridgeSize_ * 11 / *sourceCapacity) * 29000;
  if (destinationCapacity && *destinationCapacity != 0) extra += (totalCartridgeSize_ * 11 / *destinationCapacity) * 45000;
  progress_.setEstimatedTimeValue(sum + extra);
  // Nothing to spread over when every job failed.
  if (counted.empty()) return;
  const uint64_t share = extra / counted.size(), rest = extra % counted.size();
  for (size_t i = 0; i < counted.size(); ++i) {
    JobGroupProgress& progress = counted[i]->progress();
    progress.setEstimatedTimeValue(progress.getEstimatedTime() + share + (i < rest ? 1 : 0));
  }
}

void JobGroup::addProcessedBytes(Job& job, uint64_t bytes) {
  Guard guard(mutex_);
  const int64_t gain = job.progress().addProcessedBytes(bytes);
  progress_.addElapsedTime(static_cast<uint64_t>(gain));
}

void JobGroup::setProgressPercent(int32_t percent) {
  Guard guard(mutex_);
  progress_.setPercent(percent);
}

void JobGroup::addJobElapsedTime(Job& job, int64_t (JobGroupProgress::*advance)()) {
  Guard guard(mutex_);
  const int64_t gain = (job.progress().*advance)();
  progress_.addElapsedTime(static_cast<uint64_t>(gain));
}

void JobGroup::addElapsed(uint64_t milliseconds) {
  Guard guard(mutex_);
  const uint64_t sum = elapsedMilliseconds_ + milliseconds;
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobGroup::addElapsed", u"JGID=%u %llu + %llu => %llu msec", JobGroupID_,
            elapsedMilliseconds_, milliseconds, sum);
  elapsedMilliseconds_ = sum;
}

void JobGroup::updateReadWriteSize() {
  std::shared_ptr<JobList> list;
  getJobList(list, true);
  Guard guard(mutex_);
  uint64_t readSize = 0, readTime = 0, writeSize = 0, writeTime = 0;
  if (list) {
    for (const JobPtr& job : *list) {
      if (job->isFolderJob()) continue;
      readSize += job->getReadSize();
      readTime += job->getReadTime();
      writeSize += job->getWriteSize();
      writeTime += job->getWriteTime();
    }
  }
  setReadWriteStatistics(readSize, readTime, writeSize, writeTime);
}

uint64_t JobGroup::getFinishedFileSize() {
  std::shared_ptr<JobList> list;
  getJobList(list, true);
  uint64_t sum = 0;
  if (list) {
    for (const JobPtr& job : *list) {
      if (!job->isFolderJob() && job->getStatus() == JobCode::Finished) sum += job->getFileSize();
    }
  }
  return sum;
}

// ---- Added information ----------------------------------------------------------------------------

bool JobGroup::isAddedInformationError() const {
  Guard guard(mutex_);
  return addedInformationIsError_;
}

void JobGroup::setAddedInformation(int32_t code, uint32_t jobNumber) {
  Guard guard(mutex_);
  const bool error = AddedCode::isError(code);
  const bool replace = AddedInformation_ == AddedCode::None || (!addedInformationIsError_ && error) ||
                       (error == addedInformationIsError_ && jobNumber != 0xFFFFFFFF &&
                        addedInformationJob_ != 0xFFFFFFFF && jobNumber < addedInformationJob_);
  if (!replace) return;
  AddedInformation_ = code;
  addedInformationJob_ = jobNumber;
  addedInformationIsError_ = error;
}

void JobGroup::clearNoSpaceAddedInformation() {
  Guard guard(mutex_);
  if (!checkedCartridgeSpanning_ || AddedInformation_ != AddedCode::NoFreeSpace) return;
  AddedInformation_ = AddedCode::None;
  addedInformationJob_ = 0xFFFFFFFF;
  addedInformationIsError_ = false;
}

// ---- Cartridges -----------------------------------------------------------------------------------

void JobGroup::setSourceCartridgeInfo(const CartridgeInfo& info) {
  Guard guard(mutex_);
  sourceCartridge_ = info;
}

void JobGroup::setDestinationCartridgeInfo(const CartridgeInfo& info) {
  Guard guard(mutex_);
  destinationCartridge_ = info;
}

void JobGroup::clearUsedCartridges() {
  Guard guard(mutex_);
  usedCartridges_.clear();
}

bool JobGroup::addUsedCartridge(const UsedCartridge& cartridge) {
  Guard guard(mutex_);
  if (isUsedCartridge(cartridge.first, cartridge.second)) return false;
  usedCartridges_.push_back(cartridge);
  return true;
}

bool JobGroup::isUsedCartridge(const std::string& mediaSerialNumber, const std::string& mediaProductName) const {
  Guard guard(mutex_);
  for (const UsedCartridge& used : usedCartridges_) {
    if (used.first == mediaSerialNumber && used.second == mediaProductName) return true;
  }
  return false;
}

std::u16string JobGroup::getCartridgeLogText() const {
  Guard guard(mutex_);
  std::u16string text;
  if (sourceCartridge_) text += u" SRCJOV=" + sourceCartridge_->serialNumber;
  if (destinationCartridge_) text += u" DSTJOV=" + destinationCartridge_->serialNumber;
  return text;
}


void JobGroup::setSpanningResumePoint(uint64_t bytes, uint64_t milliseconds) {
  Guard guard(mutex_);
  resumeBytes_ = bytes;
  resumeMilliseconds_ = milliseconds;
}

std::pair<uint64_t, uint64_t> JobGroup::getSpanningResumePoint() const {
  Guard guard(mutex_);
  return {resumeBytes_, resumeMilliseconds_};
}

void JobGroup::setSpanningResumeSaved(bool saved) {
  Guard guard(mutex_);
  resumeSaved_ = saved;
}

bool JobGroup::isSpanningResumeSaved() const {
  Guard guard(mutex_);
  return resumeSaved_;
}
