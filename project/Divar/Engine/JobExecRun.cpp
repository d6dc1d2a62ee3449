// The run of a job group on its own thread: the drive locks taken as one step for all groups, the
// cartridge checks with the user's confirmation, exclusive access, the job loop from the last job to
// the first with its folder, link and file jobs, the end of the run (suspend, cartridge spanning,
// completion), the clean-up of a failed start and the cancel path.
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "DivarLog.h"
#include "JOVLock.h"
#include "JobExec.h"
#include "LibDrive.h"
#include "LibDriveImpl.h"
#include "win32/runtime.h"

namespace {

constexpr const char16_t* kSource = u"JobExec";
constexpr const char16_t* kRun = u"JobExec::jgRun";
constexpr int kError = 4;
// How often a group whose destination was lost asks whether its volume is mounted again.
constexpr auto kRemountPoll = std::chrono::milliseconds(250);

uint64_t epochMilliseconds() { return static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()); }

std::u16string addedText(int32_t code) { return JobAddedInfo{code}.getLogString().toStdU16String(); }

std::shared_ptr<LibDriveIf> makeInterface(bool cartridge) {
  if (cartridge) return std::make_shared<LibDrive>();
  return std::make_shared<LibDriveImpl>();
}

std::mutex& sleepMutex() {
  static std::mutex mutex;
  return mutex;
}
int sleepRunning = 0;

}  // namespace

// What one run holds, released on every way out of it (also after an exception).
struct JobExec::Run {
  explicit Run(JobExec& owner) : exec(owner) {}
  ~Run() { exec.leaveRun(*this); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  JobExec& exec;
  int32_t statusBefore = GroupCode::Waiting;
  bool sourceLocked = false;
  bool destinationLocked = false;
  bool sourceExclusive = false;       // prepared by this run
  bool destinationExclusive = false;  // prepared by this run
  bool destinationChecked = false;    // the destination holds the group's cartridge
  bool completed = false;             // the group ended; its exclusive access is the manager's to release
  bool reportSpanning = false;
  std::function<void()> recordElapsed;  // adds the run's time to the group's, once
};

// ---- Settings and the keep-awake request -----------------------------------------------------------

JobExec::Settings JobExec::Settings::of(const JOVExplorerMasterSetting& master, const JOVExplorerUserSetting& user) {
  Settings settings;
  settings.FileBufferSize = master.FileBufferSize;
  settings.MaxPackedGroupSize = master.MaxPackedGroupSize;
  settings.MaxPackedGroupNum = master.MaxPackedGroupNum;
  settings.PrintMD5Log = master.PrintMD5Log;
  settings.UseSpeedPriorityMode = master.UseSpeedPriorityMode;
  settings.MarginForWriteBy1000Gen1 = master.MarginForWriteBy1000Gen1;
  settings.MarginForWriteBy1000Gen2 = master.MarginForWriteBy1000Gen2;
  settings.MarginForWriteBy1000Gen3 = master.MarginForWriteBy1000Gen3;
  settings.applyUserSetting(user);
  return settings;
}

void JobExec::Settings::applyUserSetting(const JOVExplorerUserSetting& user) {
  EnableMD5 = user.EnableMD5;
  EnableMD5ForRetrieving = user.EnableMD5ForRetrieving;
  WhenFileSameName = user.WhenFileSameName;
  WhenFolderSameName = user.WhenFolderSameName;
  WhenFailTransferFiles = user.WhenFailTransferFiles;
  RestrictDiscSpanning = user.RestrictDiscSpanning;
}

JobExec::SleepDisable::SleepDisable() {
  {
    std::lock_guard lock(sleepMutex());
    ++sleepRunning;
  }
  if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED) != 0) {
    set_ = true;
    DIVAR_LOG(DivarLog::kDebug, kSource, u"SleepDisable::SleepDisable",
              u"SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED)");
  } else {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"SleepDisable::SleepDisable",
              u"SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED) error");
  }
}

JobExec::SleepDisable::~SleepDisable() {
  {
    std::lock_guard lock(sleepMutex());
    --sleepRunning;
  }
  if (!set_) return;
  if (SetThreadExecutionState(ES_CONTINUOUS) != 0) {
    DIVAR_LOG(DivarLog::kDebug, kSource, u"SleepDisable::~SleepDisable", u"SetThreadExecutionState(ES_CONTINUOUS)");
  } else {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"SleepDisable::~SleepDisable", u"SetThreadExecutionState(ES_CONTINUOUS) error");
  }
}

int JobExec::SleepDisable::running() {
  std::lock_guard lock(sleepMutex());
  return sleepRunning;
}

// ---- Starting and ending a run ---------------------------------------------------------------------

void JobExec::execute() { startThread(); }

void JobExec::cancel() {
  bCancel_ = true;
  startThread();
}

void JobExec::cancelByError() {
  bCancel_ = true;
  bCancelByError_ = true;
  startThread();
}

void JobExec::startThread() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) thread_.join();
  ctrl_.clearStop();
  // From here a suspend reaches the run, also before its first file (while it makes folders).
  threadStarted_ = true;
  thread_ = std::thread(&JobExec::jgRun, this);
}

void JobExec::join() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void JobExec::jgRun() {
  const uint64_t started = epochMilliseconds();
  JobGroupPtr group = jg_;
  const uint32_t id = group ? group->getJobGroupID() : 0;
  // Once per run: before the group's completion is posted, else when the run is left.
  const auto recordElapsed = [&group, started] {
    if (group) group->addElapsed(epochMilliseconds() - started);
    group.reset();
  };
  try {
    Run run(*this);
    run.recordElapsed = recordElapsed;
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"jgid_=%d, jg_->getCheckedCartridgeSpanning()=%d, bCartridgeSpanningOccured_=%d",
              static_cast<int>(id), static_cast<int>(group->getCheckedCartridgeSpanning()),
              static_cast<int>(bCartridgeSpanningOccured_));
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"bCancel_=%d, bCancelByError_=%d", static_cast<int>(bCancel_.load()),
              static_cast<int>(bCancelByError_.load()));
    try {
      SleepDisable awake;
      jg_->setSpanningResumeSaved(false);
      if (!jg_->getStartDateTime().isValid()) manager_->setJobGroupStartTime(jg_);
      if (bCancel_) {
        cancelPath();
      } else {
        runBody(run);
      }
    } catch (const std::exception& e) {
      DIVAR_LOG(kError, kSource, kRun, u"std::exception throwed %hs JGID=%u", e.what(), id);
    } catch (...) {
      DIVAR_LOG(kError, kSource, kRun, u"unknown exception throwed JGID=%u", id);
    }
  } catch (...) {
    DIVAR_LOG(kError, kSource, kRun, u"unknown exception throwed JGID=%u", id);
  }
  recordElapsed();
}

void JobExec::leaveRun(Run& run) {
  for (std::vector<char>& buffer : readBackBuffers_) std::vector<char>().swap(buffer);
  try {
    if (!run.completed) {
      if (run.sourceExclusive) sourceDrive_->releaseExclusiveAccess();
      if (run.destinationExclusive) destinationDrive_->releaseExclusiveAccess();
    }
    if (run.destinationLocked) destinationDrive_->unlockDrive();
    if (run.sourceLocked) sourceDrive_->unlockDrive();
    run.destinationLocked = run.sourceLocked = false;
    if (run.reportSpanning) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"notifyJGCartridgeSpanning() jgid_=%d", static_cast<int>(jg_->getJobGroupID()));
      manager_->notifyJGCartridgeSpanning(*this, jg_);
    }
  } catch (const std::exception& e) {
    DIVAR_LOG(kError, kSource, kRun, u"std::exception throwed %hs", e.what());
  } catch (...) {
    DIVAR_LOG(kError, kSource, kRun, u"unknown exception throwed");
  }
}

// ---- Checks at the start ---------------------------------------------------------------------------

bool JobExec::checkCartridge(Side side) {
  const char* label = side == SourceSide ? "source" : "destination";
  const auto info = side == SourceSide ? jg_->getSourceCartridgeInfo() : jg_->getDestinationCartridgeInfo();
  const std::shared_ptr<JobDriveObject>& drive = side == SourceSide ? sourceDrive_ : destinationDrive_;
  if (!info) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::checkCartridge", u"JGID=%u %hs CartridgeData error", jg_->getJobGroupID(),
              label);
    return false;
  }
  const std::u16string name = drive->getDriveName();
  for (;;) {
    bool same = false;
    if (!drive->checkCartridge(QString::fromStdU16String(info->mediaSerialNumber), same)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::checkCartridge", u"%hs %s checkCartridge error", label, name.c_str());
      return false;
    }
    if (same) return true;
    CartridgeConfirm request;
    request.volumeLabel = QString::fromStdU16String(info->volumeLabel);
    request.mediaSerialNumber = QString::fromStdU16String(info->mediaSerialNumber);
    request.modelName = QString::fromStdU16String(info->modelName);
    request.serialNumber = QString::fromStdU16String(info->serialNumber);
    request.mediaProductName = QString::fromStdU16String(info->mediaProductName);
    manager_->requestCartridgeConfirm(request);
    request.wait.wait();
    if (request.cancelled) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::checkCartridge", u"%hs %s CartridgeConfirm canceled", label, name.c_str());
      return false;
    }
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::checkCartridge", u"%hs %s CartridgeConfirm restart", label, name.c_str());
  }
}

bool JobExec::prepareExclusive(const std::shared_ptr<JobDriveObject>& drive, bool& heldElsewhere, bool& prepared) {
  if (drive->isExclusive()) return true;
  bool refused = false;
  if (drive->prepareExclusiveAccess(refused)) {
    prepared = true;
    return true;
  }
  drive->releaseExclusiveAccess();
  if (refused) heldElsewhere = true;
  return false;
}

// ---- The body --------------------------------------------------------------------------------------

void JobExec::runBody(Run& run) {
  if (userSetting_) settings_.applyUserSetting(userSetting_());
  run.statusBefore = jg_->getStatus();
  jg_->setStatus(GroupCode::Processing);
  manager_->notifyJobGroupStatusChange(*this, jg_);

  bool failed = false, heldElsewhere = false;
  if (sourceDrive_ || destinationDrive_) {
    // One step for all groups of the process: no two groups hold one drive lock each of the other's.
    auto serial = JOVLock::getInstance()->getLockObject(u'@');
    JOVScopedLock steps(serial.get(), serial);
    if (sourceDrive_) run.sourceLocked = sourceDrive_->lockDrive();
    if (sourceDrive_ && !run.sourceLocked) {
      failed = heldElsewhere = true;
    } else if (destinationDrive_) {
      run.destinationLocked = destinationDrive_->lockDrive();
      if (!run.destinationLocked) {
        failed = heldElsewhere = true;
        if (run.sourceLocked) sourceDrive_->unlockDrive();
        run.sourceLocked = false;
      }
    }
  }

  JobGroupProgress::Rate rate;
  JobGroupProgress::VerifyRate verify;
  std::optional<uint64_t> sourceCapacity, destinationCapacity;
  if (!failed) {
    if (!sourceInterface_) sourceInterface_ = makeInterface(sourceIsCartridge());
    if (!destinationInterface_) destinationInterface_ = makeInterface(destinationIsCartridge());
    if (sourceDrive_) {
      if (!checkCartridge(SourceSide) || !prepareExclusive(sourceDrive_, heldElsewhere, run.sourceExclusive)) failed = true;
      if (!destinationDrive_) rate = sourceDrive_->getTransferRate(false);
      uint64_t capacity = 0;
      if (sourceDrive_->getNominalCapacity(capacity)) {
        sourceCapacity = capacity;
      } else {
        DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"source %s getEstimatedCapacity error", sourceDrive_->getDriveName().c_str());
        failed = true;
      }
    }
  }
  if (!failed && destinationDrive_) {
    std::shared_ptr<JobList> list;
    jg_->getJobList(list, true);
    if (jg_->getCheckedCartridgeSpanning() && !bCartridgeSpanningOccured_ && list) {
      // A group of one file that failed for lack of space tries it again on this cartridge.
      JobList files;
      for (auto it = list->rbegin(); it != list->rend() && files.size() < 2; ++it) {
        if (!(*it)->isFolderJob() && !(*it)->hasSymLink()) files.push_back(*it);
      }
      if (files.size() == 1 && files[0]->getStatus() == JobCode::Failed &&
          files[0]->getAddedInformation() == AddedCode::NoFreeSpace) {
        files[0]->setStatus(JobCode::Registered);
        jg_->reserveAgain(files[0]->getCartridgeSize());
        files[0]->setAddedInformation(AddedCode::None);
        files[0]->setFileSize(files[0]->getFileSize());
      }
    }
    run.destinationChecked = checkCartridge(DestinationSide);
    if (!run.destinationChecked || !prepareExclusive(destinationDrive_, heldElsewhere, run.destinationExclusive)) {
      failed = true;
    }
    JobDriveObject::MountInformation mount;
    destinationDrive_->getMountInformation(mount);
    destinationMediaType_ = static_cast<int32_t>(mount.mediaType);
    rate = destinationDrive_->getTransferRate(true);
    if (settings_.EnableMD5) verify = {true, destinationDrive_->getTransferRate(false)};
    uint64_t capacity = 0;
    if (destinationDrive_->getNominalCapacity(capacity)) {
      destinationCapacity = capacity;
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"destination %s getEstimatedCapacity error",
                destinationDrive_->getDriveName().c_str());
      failed = true;
    }
    const int32_t generation = destinationDrive_->getJOVGeneration();
    margin_for_write_by_1000_ = generation == 1   ? settings_.MarginForWriteBy1000Gen1
                                : generation == 2 ? settings_.MarginForWriteBy1000Gen2
                                : generation == 3 ? settings_.MarginForWriteBy1000Gen3
                                                  : 0;
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"destJOV_->getJOVGeneration()=%d, margin_for_write_by_1000_=%llu", generation,
              margin_for_write_by_1000_);
  }

  writeClusterDataSize_ = 0;
  const std::shared_ptr<JobDriveObject>& policyDrive = destinationDrive_ ? destinationDrive_ : sourceDrive_;
  if (!failed && policyDrive) {
    WritePolicy policy;
    if (!policyDrive->getPolicy(policy)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"getPolicy %s error", policyDrive->getDriveName().c_str());
      failed = true;
    } else {
      const CartridgeGeometry geometry = policyDrive->getGeometry();
      if (destinationDrive_ && policy.writesParity()) {
        writeClusterDataSize_ =
            static_cast<uint64_t>(policy.writeClusterBlocks - policy.parityInClusterBlocks) * geometry.blockSize;
      }
      if (!jg_->calcCartridgeSize(geometry, policy)) {
        // Sizes on the cartridge that the policy cannot give would reserve nothing for the jobs.
        DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"calcCartridgeSize %s error", policyDrive->getDriveName().c_str());
        failed = true;
      }
    }
  }
  if (destinationDrive_ && run.statusBefore == GroupCode::Waiting && settings_.PrintMD5Log) openMd5Log();

  std::shared_ptr<JobList> list;
  jg_->getJobList(list, true);
  const JobList jobs = list ? *list : JobList{};
  jg_->packState().useSpeedPriorityMode = settings_.UseSpeedPriorityMode;
  markPackedGroups(jobs, settings_.MaxPackedGroupSize, settings_.MaxPackedGroupNum);

  if (!failed && !sourceDrive_ && !destinationDrive_) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"src & dest both not JOV");
    failed = true;
  }
  if (failed) {
    if (heldElsewhere) {
      jg_->setAddedInformation(AddedCode::DriveInUse, JobGroup::kGroupWide);
      manager_->requestLockErrorDialog();
    } else {
      jg_->setAddedInformation(AddedCode::InternalError, JobGroup::kGroupWide);
    }
  } else if (run.statusBefore == GroupCode::Waiting) {
    jg_->setEstimatedTime(rate, sourceCapacity, destinationCapacity, verify);
    manager_->resetRemainingTime();
  }

  bCartridgeSpanningOccured_ = false;
  // The site of an FTP source as the host list has it now; its cached listing is dropped.
  bool ftpLookedUp = false;
  if (!failed) {
    if (std::shared_ptr<FtpFileSource> site = manager_->findFtpSource(jg_->getSourceVolume())) {
      ftp_ = std::move(site);
      ftpLookedUp = true;
    }
    if (ftp_) ftp_->clearFileInfoCache();
  }
  if (failed) {
    failedStart(run);
  } else {
    JobList failedInRow, finishedFolders;
    for (int64_t i = static_cast<int64_t>(jobs.size()) - 1; i >= 0; --i) {
      if (runJob(run, jobs, i, failedInRow, finishedFolders) == JobEnd::EndLoop) break;
    }
    if (!failedInRow.empty()) manager_->notifyJobsExecStatusChange(*this, jg_, failedInRow);
    confirmFinishedOnDestination(jobs);
  }

  reader_.reset();
  pWriter_.reset();
  if (ftpLookedUp) ftp_.reset();
  run.recordElapsed();
  jg_->updateReadWriteSize();
  if (destinationDrive_) manager_->requestUpdateForJob();
  if (jg_->getStatus() != GroupCode::Failed) {
    DIVAR_LOG(DivarLog::kDebug, kSource, kRun, u"[#####]jg_->getStatus().getStatus() != JobGroupStatus::JG_Failed");
    if (!bCartridgeSpanningOccured_) updateJobGroupCompletedStatus();
  }
  if (ctrl_.isStoped() && jg_->getStatus() == GroupCode::Processing) {
    DIVAR_LOG(DivarLog::kDebug, kSource, kRun,
              u"[#####]ctrl_->isStoped() && jg_->getStatus().getStatus() == JobGroupStatus::JG_Processing");
    jg_->setStatus(GroupCode::Suspended);
    manager_->notifyJobGroupStatusChange(*this, jg_);
    if (bCartridgeSpanningOccured_) run.reportSpanning = true;
  }
  if (jg_->getStatus() != GroupCode::Suspended) {
    DIVAR_LOG(DivarLog::kDebug, kSource, kRun, u"[#####]jg_->getStatus().getStatus() != JobGroupStatus::JG_Suspended");
    if (bCartridgeSpanningOccured_) {
      jg_->setStatus(GroupCode::Suspended);
      run.reportSpanning = true;
    } else {
      if (run.destinationLocked) destinationDrive_->unlockDrive();
      if (run.sourceLocked) sourceDrive_->unlockDrive();
      run.destinationLocked = run.sourceLocked = false;
      manager_->notifyJobGroupCompleted(*this);
      run.completed = true;
      closeMd5Log();
    }
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"JG end %u", jg_->getJobGroupID());
}

// ---- One job of the loop ---------------------------------------------------------------------------

JobExec::JobEnd JobExec::runJob(Run& run, const JobList& jobs, int64_t index, JobList& failedInRow,
                                JobList& finishedFolders) {
  std::unique_ptr<JobDriveObject::JobLock> jobLock;
  if (destinationDrive_) destinationDrive_->createScopedLock(jobLock);
  if (!ctrl_.isStoped()) ctrl_.reset();
  const JobPtr& job = jobs[static_cast<size_t>(index)];
  const int32_t status = job->getStatus();
  const bool resumed = status == JobCode::Suspended;
  const bool fileJob = !job->isFolderJob() && !job->hasSymLink();
  JobGroup::PackState& pack = jg_->packState();

  if (run.statusBefore == GroupCode::Suspended && destinationIsCartridge() && fileJob && !pack.jobs.empty() &&
      pack.jobs.back() == job && status != JobCode::Registered && job->getPacking().packComplete) {
    // The stop came after the pack's data was written: the pack is verified, nothing is transferred.
    for (const JobPtr& member : pack.jobs) {
      if (member->getStatus() != JobCode::Suspended) continue;
      member->setStatus(JobCode::Processing);
      manager_->notifyJobStatusChange(*this, jg_, member);
    }
  } else {
    if (status != JobCode::Registered && status != JobCode::Suspended) return JobEnd::Next;
    if (resumed && job->getPacking().written) {
      // Written before the stop: its verification waits in its pack.
      job->setStatus(JobCode::Processing);
      manager_->notifyJobStatusChange(*this, jg_, job);
      return JobEnd::Next;
    }
    if (fileJob) {
      if (job->getPacking().firstOfPack && !resumed) startPack(job);
      addToPack(job);
      if (!resumed) {
        job->resetMd5Digest();
        const bool readBack = settings_.EnableMD5 || pack.writeMode == 2;
        const int32_t share = destinationIsCartridge() ? (readBack ? 80 : 90) : settings_.EnableMD5ForRetrieving ? 90 : 100;
        std::lock_guard lock(JobGroupProgress::lock());
        job->progress().setWriteShare(share);
      }
    }
    if (jobLock) jobLock->lock();
    job->setStatus(JobCode::Processing);
    manager_->notifyJobStatusChange(*this, jg_, job);
    // The job lock goes once the folder or link is made, or the file's two ends are open: before any
    // report that takes the manager lock, which comes first in the lock order (a transfer-list build
    // holds it while it waits for this lock).
    releaseJobLock_ = [&jobLock] {
      if (jobLock && jobLock->owns_lock()) jobLock->unlock();
    };
    // The release refers to this job's lock holder: it goes with it, also when the job throws.
    const std::unique_ptr<std::function<void()>, void (*)(std::function<void()>*)> forget(
        &releaseJobLock_, [](std::function<void()>* release) { *release = nullptr; });
    if (sourceLost_ || destinationLost_) {
      failJob(job);
      setJobAddedInfo(job, destinationLost_ ? AddedCode::DestinationLost : AddedCode::SourceLost);
      failedInRow.push_back(job);
    } else if (job->isFolderJob()) {
      folderJob(job);
    } else if (job->hasSymLink()) {
      symLinkJob(job);
    } else {
      transferFile(job, resumed);
    }
    releaseJobLock_();
  }
  endOfJob(jobs, index, failedInRow);

  const bool failed = job->getStatus() == JobCode::Failed;
  if (job->isFolderJob() && !failed) {
    finishedFolders.push_back(job);
    if (index == 0 || !jobs[static_cast<size_t>(index - 1)]->isFolderJob()) {
      manager_->notifyJobsExecStatusChange(*this, jg_, finishedFolders);
      finishedFolders.clear();
    }
  } else {
    if (job->isFolderJob() && !finishedFolders.empty()) {
      manager_->notifyJobsExecStatusChange(*this, jg_, finishedFolders);
      finishedFolders.clear();
    }
    if (failedInRow.empty()) manager_->notifyJobStatusChange(*this, jg_, job);
  }

  const bool packed = fileJob && destinationIsCartridge();
  if (bCartridgeSpanningOccured_) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"Cartridge spanning occured");
  } else if (failed) {
    if (failedInRow.empty() && (sourceLost_ || destinationLost_)) {
      if (!packed) {
        if (index > 0) jobsFailedByLost(static_cast<uint32_t>(index - 1));
        return JobEnd::EndLoop;
      }
      // The rest of the pack goes on to its verification first.
      int64_t end = index;
      while (end > 0 && !jobs[static_cast<size_t>(end)]->getPacking().lastOfPack) --end;
      if (end > 0) jobsFailedByLost(static_cast<uint32_t>(end - 1));
      pack.discontinue = true;
    } else if (settings_.WhenFailTransferFiles == JOVExplorerUserSetting::EDiscontinue) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"setting.WhenFailTransferFiles == JOVExplorerUserSetting::EDiscontinue");
      if (!packed) {
        failRegisteredBelow(jobs, index, AddedCode::InternalError);
        return JobEnd::EndLoop;
      }
      pack.discontinue = true;
    } else if (job->isFolderJob()) {
      const std::u16string folder = destinationPathOf(*job);
      failRegisteredBelow(jobs, index, AddedCode::InternalError, [&](const Job& other) {
        const std::u16string path = jg_->getDestinationPathOfJob(&other);
        const bool below = path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                              path[folder.size()] == u'\\');
        if (below) {
          DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"%s failed because parent dir(%s) failed", destinationPathOf(other).c_str(),
                    folder.c_str());
        }
        return below;
      });
    }
  }
  if (destinationIsCartridge() && job->getPacking().lastOfPack && pack.discontinue) {
    failRegisteredBelow(jobs, index, AddedCode::InternalError);
    pack.discontinue = false;
    return JobEnd::EndLoop;
  }
  return ctrl_.isStoped() ? JobEnd::EndLoop : JobEnd::Next;
}

void JobExec::failRegisteredBelow(const JobList& jobs, int64_t index, int32_t code,
                                  const std::function<bool(const Job&)>& which) {
  JobList failed;
  for (int64_t i = index - 1; i >= 0; --i) {
    const JobPtr& job = jobs[static_cast<size_t>(i)];
    if (job->getStatus() != JobCode::Registered || (which && !which(*job))) continue;
    failJob(job);
    setJobAddedInfo(job, code);
    failed.push_back(job);
  }
  if (!failed.empty()) manager_->notifyJobsExecStatusChange(*this, jg_, failed);
}

void JobExec::jobFailedWithLossCheck(const JobPtr& job) {
  lostCheck(job, DestinationSide, true);
  if (!job->hasError()) setJobAddedInfo(job, AddedCode::InternalError);
  failJob(job);
}

// ---- Finished jobs after a loss ----------------------------------------------------------------------

void JobExec::confirmFinishedOnDestination(const JobList& jobs) {
  if (!destinationIsCartridge()) return;
  // A folder or a file whose metadata had not reached the disc when the writer or the host went is
  // gone from the volume, though its job was called Finished.
  const bool shaken = destinationLost_ || std::any_of(jobs.begin(), jobs.end(), [](const JobPtr& job) {
                        const int32_t code = job->getAddedInformation();
                        return job->getStatus() == JobCode::Failed &&
                               (code == AddedCode::WriteError || code == AddedCode::DestinationLost);
                      });
  const auto finished = [](const JobPtr& job) { return job->getStatus() == JobCode::Finished; };
  if (!shaken || std::none_of(jobs.begin(), jobs.end(), finished)) return;
  const bool mounted = waitForDestinationMount();
  JobList gone;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    const JobPtr& job = *it;
    if (job->getStatus() != JobCode::Finished || (mounted && itemOnDestination(*job))) continue;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::confirmFinishedOnDestination", u"%s not on the cartridge",
              destinationPathOf(*job).c_str());
    job->setStatus(JobCode::Failed);
    setJobAddedInfo(job, AddedCode::DestinationLost);
    gone.push_back(job);
  }
  if (!gone.empty()) manager_->notifyJobsExecStatusChange(*this, jg_, gone);
}

bool JobExec::waitForDestinationMount() {
  const auto deadline = std::chrono::steady_clock::now() + settings_.RemountWait;
  for (;;) {
    JobDriveObject::MountInformation mount;
    if (destinationDrive_->getMountInformation(mount) && mount.mounted) return true;
    if (ctrl_.isStoped() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRemountPoll);
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::waitForDestinationMount", u"%s not mounted",
            destinationDrive_->getDriveName().c_str());
  return false;
}

bool JobExec::itemOnDestination(const Job& job) {
  const std::u16string path = destinationPathOf(job);
  DWORD attributes = 0;
  if (!destinationInterface_->getFileAttributes(path, attributes)) return false;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (job.isFolderJob()) return folder;
  if (job.hasSymLink()) return true;
  uint64_t size = 0;
  return !folder && Writer(path, destinationInterface_).getSize(size) && size == job.getFileSize();
}

// ---- Folder and link jobs --------------------------------------------------------------------------

void JobExec::folderJob(const JobPtr& job) {
  const std::u16string path = destinationPathOf(*job);
  pWriter_ = std::make_unique<Writer>(path, destinationInterface_);
  destinationOpenedThisRun_ = false;
  DWORD error = 0;
  bool made = false;
  switch (destinationInterface_->makeDir(path, error)) {
    case LibDriveIf::MakeDirSuccess: made = true; break;
    case LibDriveIf::MakeDirAlreadyExists: {
      const uint32_t flags = jg_->getStatusVolumeCopy();
      made = (flags & 0x1) ? (flags & 0x2) != 0 : settings_.WhenFolderSameName;
      setJobAddedInfo(job, made ? AddedCode::Merged : AddedCode::FolderExists);
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::folderJob", u"%s %s", path.c_str(),
                addedText(job->getAddedInformation()).c_str());
      break;
    }
    case LibDriveIf::MakeDirAccessDenied: setCreateFailure(job, CreateDenied); break;
    case LibDriveIf::MakeDirWriteProtected: setCreateFailure(job, CreateWriteProtected); break;
    case LibDriveIf::MakeDirDiskFull: setCreateFailure(job, CreateDiskFull); break;
    default: break;
  }
  endCreate(job, made);
}

void JobExec::setCreateFailure(const JobPtr& job, CreateFailure failure) {
  switch (failure) {
    case CreateDenied: setJobAddedInfo(job, AddedCode::DestinationAccessDenied); break;
    case CreateWriteProtected:
      setJobAddedInfo(job, destinationIsCartridge() ? AddedCode::CartridgeWriteProtected : AddedCode::LocalWriteProtected);
      break;
    case CreateDiskFull: setJobAddedInfo(job, AddedCode::NoFreeSpace); break;
  }
}

bool JobExec::endCreate(const JobPtr& job, bool made) {
  if (releaseJobLock_) releaseJobLock_();
  if (!made) {
    jobFailedWithLossCheck(job);
    return false;
  }
  job->setStatus(JobCode::Finished);
  jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToWriteShare);
  manager_->notifyJobProgress(*this, jg_, job);
  return true;
}

void JobExec::symLinkJob(const JobPtr& job) {
  constexpr const char16_t* kFunction = u"JobExec::symLinkJob";
  const std::u16string path = destinationPathOf(*job);
  const std::u16string sourcePath = sourcePathOf(*job);
  if (ftp_) {
    reader_ = std::make_unique<FTPReader>(sourcePath, ftp_);
  } else {
    reader_ = std::make_unique<Reader>(sourcePath, sourceInterface_);
  }
  pWriter_ = std::make_unique<Writer>(path, destinationInterface_);
  destinationOpenedThisRun_ = false;
  const uint32_t flags = job->isDirTarget() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  const auto create = [&](const std::u16string& at) { return destinationInterface_->createSymLink(at, job->getSymLinkTarget(), flags); };
  const auto codeOf = [&](LibDriveIf::SymLinkStatus result) {
    switch (result) {
      case LibDriveIf::SymLinkAccessDenied: setCreateFailure(job, CreateDenied); break;
      case LibDriveIf::SymLinkWriteProtected: setCreateFailure(job, CreateWriteProtected); break;
      case LibDriveIf::SymLinkDiskFull: setCreateFailure(job, CreateDiskFull); break;
      default: break;
    }
  };

  LibDriveIf::SymLinkStatus result = create(path);
  bool made = result == LibDriveIf::SymLinkSuccess;
  if (result == LibDriveIf::SymLinkAlreadyExists && settings_.WhenFileSameName == JOVExplorerUserSetting::EOverwrite) {
    // Only a file or a link of that name is replaced; a real folder stays.
    DWORD attributes = 0, error = 0;
    bool removed = false;
    if (destinationInterface_->getFileAttributes(path, attributes)) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        setJobAddedInfo(job, AddedCode::FolderExists);
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"%s %s", path.c_str(), addedText(AddedCode::FolderExists).c_str());
      } else {
        removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? destinationInterface_->deleteDir(path, error)
                                                          : destinationInterface_->deleteFile(path, error);
        if (!removed && error == ERROR_ACCESS_DENIED) setJobAddedInfo(job, AddedCode::DestinationAccessDenied);
      }
    }
    if (removed) {
      result = create(path);
      made = result == LibDriveIf::SymLinkSuccess;
      if (made) {
        if (!job->hasError()) setJobAddedInfo(job, AddedCode::Overwritten);
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"%s %s", path.c_str(), addedText(job->getAddedInformation()).c_str());
      } else {
        codeOf(result);
      }
    }
  } else if (result == LibDriveIf::SymLinkAlreadyExists && settings_.WhenFileSameName == JOVExplorerUserSetting::ERename) {
    const std::u16string name = job->getDestinationFileName();
    const size_t dot = name.find_last_of(u'.');
    const std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
    const std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
    for (uint32_t n = 2; n <= kMaxRenameNumber && result == LibDriveIf::SymLinkAlreadyExists; ++n) {
      const std::u16string candidate = base + u" " + QString::number(n).toStdU16String() + extension;
      const std::u16string at = LibDriveImpl::joinPath(jg_->getDestinationPathOfJob(job.get()), candidate);
      result = create(at);
      if (result == LibDriveIf::SymLinkAlreadyExists) continue;
      job->setDestinationFileName(candidate);
      pWriter_->setPath(at);
      made = result == LibDriveIf::SymLinkSuccess;
      if (made) {
        if (!job->hasError()) setJobAddedInfo(job, AddedCode::Renamed);
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"%s %s", path.c_str(), addedText(job->getAddedInformation()).c_str());
      } else if (destinationIsCartridge() && result == LibDriveIf::SymLinkInvalidName) {
        setJobAddedInfo(job, AddedCode::NameTooLong);
      } else {
        codeOf(result);
      }
    }
    if (result == LibDriveIf::SymLinkAlreadyExists) setJobAddedInfo(job, AddedCode::FileExists);
  } else if (result == LibDriveIf::SymLinkAlreadyExists) {
    setJobAddedInfo(job, AddedCode::FileExists);
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"%s %s", path.c_str(), addedText(AddedCode::FileExists).c_str());
  } else {
    codeOf(result);
  }
  if (endCreate(job, made)) copyLinkTimes(*pWriter_);
}

void JobExec::copyLinkTimes(Writer& writer) {
  FileInformation information;
  bool got = false;
  if (ftp_) {
    got = reader_->getFileInformation(information);
  } else if (reader_->open(LibDriveIf::OpenRead) == LibDriveIf::OpenSuccess) {
    got = reader_->getFileInformation(information);
    reader_->close();
  }
  if (!got || !writer.openSymLink()) return;
  if (!writer.closeWithFileInformation(information)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::symLinkJob", u"set times of %s error", writer.getPath().c_str());
  }
}

// ---- Failed start and cancel -----------------------------------------------------------------------

bool JobExec::mayDeleteOnDestination(const Run* run) {
  if (!destinationIsCartridge()) return true;
  return run && run->destinationLocked && run->destinationChecked;
}

void JobExec::failedStart(const Run& run) {
  const bool mayDelete = mayDeleteOnDestination(&run);
  const std::shared_ptr<LibDriveIf> drive = destinationInterface_ ? destinationInterface_ : makeInterface(destinationIsCartridge());
  std::shared_ptr<JobList> list;
  jg_->getJobList(list, true);
  const JobList jobs = list ? *list : JobList{};
  JobList failed;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    const JobPtr& job = *it;
    const int32_t status = job->getStatus();
    if (isCompleted(status)) continue;
    if (!job->isFolderJob() && !job->hasSymLink() && isInProgress(status)) {
      const std::u16string path = destinationPathOf(*job);
      if (mayDelete) {
        Writer(path, drive).deleteFile(true);
      } else {
        DIVAR_LOG(DivarLog::kInfo, kSource, kRun, u"JGID=%u %s left: the drive is not held with the group's cartridge",
                  jg_->getJobGroupID(), path.c_str());
      }
    }
    failJob(job);
    setJobAddedInfo(job, AddedCode::InternalError);
    failed.push_back(job);
  }
  if (!failed.empty()) manager_->notifyJobsExecStatusChange(*this, jg_, failed);
}

void JobExec::cancelPath() {
  constexpr const char16_t* kFunction = u"JobExec::cancel";
  if (alreadyCancelled_) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"JGID=%u already Canceld", jg_->getJobGroupID());
    return;
  }
  const std::shared_ptr<LibDriveIf> drive = destinationInterface_ ? destinationInterface_ : makeInterface(destinationIsCartridge());
  // A file is deleted from a cartridge only while this thread holds the drive with the group's
  // cartridge in it; nobody is asked, and otherwise the files stay.
  bool locked = false, mayDelete = true;
  if (destinationIsCartridge()) {
    auto serial = JOVLock::getInstance()->getLockObject(u'@');
    JOVScopedLock steps(serial.get(), serial);
    locked = destinationDrive_->lockDrive();
    const auto info = jg_->getDestinationCartridgeInfo();
    bool same = false;
    mayDelete = locked && info &&
                destinationDrive_->checkCartridge(QString::fromStdU16String(info->mediaSerialNumber), same) && same;
  }
  const bool byError = bCancelByError_;
  const int32_t cancelled = byError ? JobCode::Failed : JobCode::Canceled;
  std::shared_ptr<JobList> list;
  jg_->getJobList(list, true);
  const JobList jobs = list ? *list : JobList{};
  JobList changed;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    const JobPtr& job = *it;
    const int32_t status = job->getStatus();
    if (isInProgress(status)) {
      const std::u16string path = destinationPathOf(*job);
      DWORD error = 0;
      if (!mayDelete) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"JGID=%u %s left: the drive is not held with the group's cartridge",
                  jg_->getJobGroupID(), path.c_str());
      } else if (!job->isFolderJob() && !job->hasSymLink() && !Writer(path, drive).deleteFile(false, error)) {
        job->setStatus(JobCode::Failed);
        setJobAddedInfo(job, AddedCode::InternalError);
        manager_->notifyJobStatusChange(*this, jg_, job);
        continue;
      }
      job->setStatus(cancelled);
      changed.push_back(job);
    } else if (status == JobCode::Registered) {
      if (bCartridgeSpanningOccured_) setJobAddedInfo(job, byError ? AddedCode::InternalError : AddedCode::NoFreeSpace);
      job->setStatus(cancelled);
      changed.push_back(job);
    }
  }
  if (locked) destinationDrive_->unlockDrive();
  if (!changed.empty()) manager_->notifyJobsExecStatusChange(*this, jg_, changed);
  jg_->updateReadWriteSize();
  updateJobGroupCompletedStatus();
  manager_->notifyJobGroupCompleted(*this);
  alreadyCancelled_ = true;
}
