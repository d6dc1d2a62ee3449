#include "JobExec.h"

#include <chrono>
#include <exception>
#include <thread>

#include "DivarLog.h"
#include "LibDriveImpl.h"

namespace {

constexpr const char16_t* kSource = u"JobExec";
constexpr int kError = 4;
constexpr uint32_t kReadRetries = 3;

uint64_t nowMilliseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::u16string addedText(int32_t code) { return JobAddedInfo{code}.getLogString().toStdU16String(); }

// The folder part of a path (everything before its last backslash).
std::u16string parentOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u'\\');
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

}  // namespace

JobExec::JobExec(std::shared_ptr<JobExecNotify> manager, JobGroupPtr group, std::shared_ptr<JobDriveObject> sourceDrive,
                 std::shared_ptr<JobDriveObject> destinationDrive, const Settings& settings)
    : manager_(std::move(manager)),
      settings_(settings),
      ctrl_(settings.FileBufferSize),
      jg_(std::move(group)),
      sourceDrive_(std::move(sourceDrive)),
      destinationDrive_(std::move(destinationDrive)) {}

JobExec::~JobExec() {
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) return;
  // The run that drops the last reference ends by itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void JobExec::setDriveInterfaces(std::shared_ptr<LibDriveIf> source, std::shared_ptr<LibDriveIf> destination) {
  sourceInterface_ = std::move(source);
  destinationInterface_ = std::move(destination);
}

std::u16string JobExec::sourcePathOf(const Job& job) const {
  return LibDriveImpl::joinPath(jg_->getSourcePathOfJob(&job), job.getSourceFileName());
}

std::u16string JobExec::destinationPathOf(const Job& job) const {
  return LibDriveImpl::joinPath(jg_->getDestinationPathOfJob(&job), job.getDestinationFileName());
}

bool JobExec::digestApplies() const {
  return destinationIsCartridge() ? readBackApplies() : settings_.EnableMD5ForRetrieving;
}

std::optional<LibDriveIf::FileControlOption> JobExec::controlOption(const Job& job) const {
  if (!destinationIsCartridge()) return std::nullopt;
  LibDriveIf::FileControlOption option;
  option.forceFlushAtClose = job.getPacking().lastOfPack;
  option.writeVerifyMode = jg_->packState().writeMode;
  return option;
}

// ---- Transfer -------------------------------------------------------------------------------------

void JobExec::stop() {
  if (!threadStarted_) return;
  if (writeClusterDataSize_ == 0) {
    ctrl_.stop();
  } else {
    ctrl_.requestStop();
  }
}

JobExec::Transfer JobExec::transferFile(const JobPtr& job, bool resumed) {
  threadStarted_ = true;
  destinationOpenedThisRun_ = false;
  const std::u16string sourcePath = sourcePathOf(*job);
  if (ftp_) {
    reader_ = std::make_unique<FTPReader>(sourcePath, ftp_);
  } else {
    reader_ = std::make_unique<Reader>(sourcePath, sourceInterface_);
  }
  pWriter_ = std::make_unique<Writer>(destinationPathOf(*job), destinationInterface_);
  auto destinationReady = std::make_shared<TransferControl::PauseLock>();
  auto startWriting = std::make_shared<TransferControl::PauseLock>();
  std::thread writer(&JobExec::writeRun, this, job, resumed, settings_.WhenFileSameName, destinationReady, startWriting);
  // The writer thread ends before the reader, the writer and the transfer control can go, also when
  // the reading side throws.
  std::unique_ptr<std::thread, std::function<void(std::thread*)>> joiner(&writer, [this, startWriting](std::thread* t) {
    if (!t->joinable()) return;
    ctrl_.abortByReader();
    startWriting->unlock();
    t->join();
  });

  bool sourceFailed = false;
  FileInformation information;
  if (ftp_ && !reader_->getFileInformation(information)) sourceFailed = true;
  uint64_t readTotal = 0;
  if (!sourceFailed) {
    const LibDriveIf::OpenStatus opened =
        reader_->open(sourceIsCartridge() ? LibDriveIf::OpenReadUnbuffered : LibDriveIf::OpenRead);
    if (opened == LibDriveIf::OpenNotFound) setJobAddedInfo(job, AddedCode::SourceNotFound);
    if (opened == LibDriveIf::OpenAccessDenied) setJobAddedInfo(job, AddedCode::SourceAccessDenied);
    sourceFailed = opened != LibDriveIf::OpenSuccess;
    if (!sourceFailed && !ftp_ && !reader_->getFileInformation(information)) sourceFailed = true;
    if (!sourceFailed && resumed) {
      readTotal = job->progress().getProcessedBytes();
      if (!reader_->seek(readTotal)) sourceFailed = true;
    }
  }
  ctrl_.sourceOpened(sourceFailed);
  const int32_t readErrorCode = sourceIsCartridge() ? AddedCode::CartridgeReadError : AddedCode::ReadError;
  if (sourceFailed) {
    lostCheck(job, SourceSide, true);
    if (!job->hasError()) setJobAddedInfo(job, readErrorCode);
  }
  if (destinationIsCartridge()) destinationReady->wait();
  if (releaseJobLock_) releaseJobLock_();
  startWriting->unlock();
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::transferFile", u"read start JG=%u JOB=%u", jg_->getJobGroupID(),
            job->getJobID());

  bool endReached = false;
  while (!sourceFailed) {
    uint8_t* half = ctrl_.getReadHalf();
    if (!half) break;
    uint32_t read = 0;
    const uint64_t started = nowMilliseconds();
    if (!reader_->read(ctrl_.halfSize(), read, half, kReadRetries)) {
      ctrl_.abortByReader();
      lostCheck(job, SourceSide, false);
      if (!job->hasError()) setJobAddedInfo(job, readErrorCode);
      break;
    }
    job->addReadStatistics(read, nowMilliseconds() - started);
    if (!ctrl_.putReadHalf(read)) break;
    readTotal += read;
    if (read == ctrl_.halfSize()) continue;
    endReached = true;
    if (readTotal != job->getFileSize()) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::transferFile", u"readsize %llu not equal filesize %llu", readTotal,
                job->getFileSize());
    }
    break;
  }
  reader_->close();
  writer.join();

  const bool opened = ctrl_.isDestinationOpened();
  const uint64_t transferred = job->progress().getProcessedBytes();
  const bool complete = !sourceFailed && opened && transferred >= job->getFileSize() && ctrl_.abortFlags() == 0;
  bool failed = sourceFailed || ctrl_.abortFlags() != 0;
  if (complete) {
    pWriter_->closeWithFileInformation(information);
  } else if (opened && !failed && endReached && !ctrl_.isStoped()) {
    if (!job->hasError()) setJobAddedInfo(job, AddedCode::InternalError);
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::transferFile", u"unexpected EOF readSize %llu FileSize %llu",
              transferred, job->getFileSize());
    failed = true;
  }
  pWriter_->closeHandle();
  if (complete) {
    Job::PackingRecord packing = job->getPacking();
    packing.written = true;
    if (packing.lastOfPack) packing.packComplete = true;
    job->setPacking(packing);
  }

  Transfer result = Transfer::Complete;
  if (failed) {
    job->setStatus(JobCode::Failed);
    // A failed job leaves no partial file behind (a shorter copy would pass for the file).
    if (opened) pWriter_->deleteFile(true);
    result = Transfer::Failed;
  } else if (ctrl_.isStoped() && transferred < job->getFileSize()) {
    if (!destinationIsCartridge()) job->setStatus(JobCode::Suspended);
    result = destinationIsCartridge() ? Transfer::Stopped : Transfer::Suspended;
  } else if (!destinationIsCartridge()) {
    // The local copy is checked at once: its size, and its digest read back when asked for.
    checkLocalDestination(job);
    if (job->getStatus() == JobCode::Failed) result = Transfer::Failed;
  } else if (job->getFileSize() == 0) {
    jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToWriteShare);
    manager_->notifyJobProgress(*this, jg_, job);
  }
  reader_.reset();
  return result;
}

LibDriveIf::OpenStatus JobExec::saveUnderAnotherName(const JobPtr& job) {
  const std::u16string name = job->getDestinationFileName();
  const size_t dot = name.find_last_of(u'.');
  const std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
  const std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
  const std::u16string original = pWriter_->getPath();
  for (uint32_t n = 2; n <= kMaxRenameNumber; ++n) {
    const std::u16string candidate = base + u" " + QString::number(n).toStdU16String() + extension;
    pWriter_->setPath(LibDriveImpl::joinPath(jg_->getDestinationPathOfJob(job.get()), candidate));
    const LibDriveIf::OpenStatus result = pWriter_->openWithControlOption(LibDriveIf::CreateNew, controlOption(*job));
    if (result == LibDriveIf::OpenAlreadyExists) continue;
    job->setDestinationFileName(candidate);
    if (result != LibDriveIf::OpenSuccess) {
      if (destinationIsCartridge() && result == LibDriveIf::OpenInvalidName) setJobAddedInfo(job, AddedCode::NameTooLong);
      return result;
    }
    if (!job->hasError()) setJobAddedInfo(job, AddedCode::Renamed);
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"%s %s", original.c_str(),
              addedText(job->getAddedInformation()).c_str());
    return result;
  }
  // Every number up to the limit is taken.
  pWriter_->setPath(original);
  setJobAddedInfo(job, AddedCode::FileExists);
  DIVAR_LOG(kError, kSource, u"JobExec::writeRun", u"%s no free name up to %u %s", original.c_str(), kMaxRenameNumber,
            addedText(AddedCode::FileExists).c_str());
  return LibDriveIf::OpenAlreadyExists;
}

LibDriveIf::OpenStatus JobExec::openDestination(const JobPtr& job, bool resumed, int32_t whenFileSameName, bool& silent) {
  const std::u16string path = pWriter_->getPath();
  const auto option = controlOption(*job);
  if (resumed) {
    uint64_t size = 0;
    if (!pWriter_->getSize(size)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"getFileSize %s error", path.c_str());
      return LibDriveIf::OpenOtherError;
    }
    const uint64_t transferred = job->progress().getProcessedBytes();
    if (size != transferred) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"fileSize(%llu) not equal %llu", size, transferred);
      return LibDriveIf::OpenOtherError;
    }
    const LibDriveIf::OpenStatus result = pWriter_->openWithControlOption(LibDriveIf::OpenWrite, option);
    if (result != LibDriveIf::OpenSuccess) return result;
    if (!pWriter_->seekFile(transferred)) {
      pWriter_->closeHandle();
      return LibDriveIf::OpenOtherError;
    }
    return result;
  }
  if (destinationIsCartridge()) {
    if (settings_.RestrictDiscSpanning) destinationDrive_->commitNewTrackIfRequired(job->getFileSize());
    if (jg_->getCheckedCartridgeSpanning()) {
      uint64_t total = 0, free = 0;
      if (!destinationDrive_->getCapacityBytes(total, free)) {
        DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"[*****]getCapacityBytes error.");
        return LibDriveIf::OpenOtherError;
      }
      const uint64_t margin = free * margin_for_write_by_1000_ / 1000;
      const uint64_t remaining = free - margin;
      if (job->getFileSize() > remaining) {
        DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"[*****]job->getFileSize()=%llu, remain=%llu, remain_margine=%llu",
                  job->getFileSize(), free, remaining);
        return LibDriveIf::OpenDiskFull;
      }
    }
  }
  LibDriveIf::OpenStatus result = pWriter_->openWithControlOption(LibDriveIf::CreateNew, option);
  if (result != LibDriveIf::OpenAlreadyExists) return result;

  if (jg_->isVolumeCopy() || whenFileSameName == 1) {
    // The existing file is replaced only once the source is known to be readable.
    ctrl_.waitSourceOpenGate();
    if (ctrl_.abortFlags() != 0) {
      silent = true;
      return LibDriveIf::OpenOtherError;
    }
    if (destinationIsCartridge()) {
      DWORD error = 0;
      if (!pWriter_->deleteFile(false, error)) {
        if (error == ERROR_ACCESS_DENIED) setJobAddedInfo(job, AddedCode::DestinationAccessDenied);
        return LibDriveIf::OpenOtherError;
      }
      result = pWriter_->openWithControlOption(LibDriveIf::CreateNew, option);
    } else {
      result = pWriter_->openWithControlOption(LibDriveIf::CreateAlways, option);
    }
    if (result == LibDriveIf::OpenSuccess) {
      if (!job->hasError()) setJobAddedInfo(job, AddedCode::Overwritten);
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"%s %s", path.c_str(),
                addedText(job->getAddedInformation()).c_str());
    }
    return result;
  }
  if (whenFileSameName == 2) return saveUnderAnotherName(job);
  setJobAddedInfo(job, AddedCode::FileExists);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"%s %s", path.c_str(), addedText(AddedCode::FileExists).c_str());
  return LibDriveIf::OpenAlreadyExists;
}

void JobExec::writeRun(JobPtr job, bool resumed, int32_t whenFileSameName,
                       std::shared_ptr<TransferControl::PauseLock> destinationReady,
                       std::shared_ptr<TransferControl::PauseLock> startWriting) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JobExec::writeRun", u"[*****][JobID=%d]", static_cast<int32_t>(job->getJobID()));
  ctrl_.setWriting(true);
  try {
    bool silent = false;
    const LibDriveIf::OpenStatus result = openDestination(job, resumed, whenFileSameName, silent);
    if (!silent) {
      if (result != LibDriveIf::OpenSuccess) updateWriteStatus(job, result);
      if (destinationIsCartridge() && job->getPacking().lastOfPack) {
        if (result == LibDriveIf::OpenSuccess) {
          DIVAR_OPERATION(DivarLog::kOperation, u"FS Write Back was performed.");
        } else {
          DIVAR_OPERATION(DivarLog::kOperationError, u"FS Write Back failed.");
        }
      }
      if (result != LibDriveIf::OpenSuccess) {
        ctrl_.abortByWriter(TransferControl::DestinationOpenFailed);
        lostCheck(job, DestinationSide, true);
        if (!job->hasError()) setJobAddedInfo(job, AddedCode::WriteError);
      } else {
        destinationOpenedThisRun_ = true;
        if (!resumed) manager_->addCreatedFile(pWriter_->getPath());
        ctrl_.setDestinationOpened();
      }
    }
    destinationReady->unlock();
    if (destinationIsCartridge()) startWriting->wait();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::writeRun", u"write start JG=%u JOB=%u", jg_->getJobGroupID(),
              job->getJobID());
    if (result == LibDriveIf::OpenSuccess) writeLoop(job);
  } catch (const std::exception& e) {
    DIVAR_LOG(kError, kSource, u"JobExec::writeRun", u"std::exception throwed %hs", e.what());
  } catch (...) {
    DIVAR_LOG(kError, kSource, u"JobExec::writeRun", u"unknown exception throwed");
  }
  destinationReady->unlock();
  ctrl_.setWriting(false);
}

void JobExec::writeLoop(const JobPtr& job) {
  const uint64_t cluster = writeClusterDataSize_;
  bool last = false;
  while (!last) {
    if (ctrl_.isStopPending() && cluster != 0 && job->progress().getProcessedBytes() % cluster == 0) {
      ctrl_.stop();
      return;
    }
    uint32_t size = 0;
    const uint8_t* half = ctrl_.getWriteHalf(size, last);
    if (!half) return;
    bool stopAfter = false;
    if (size > 0 && ctrl_.isStopPending() && cluster != 0) {
      const uint64_t c = job->progress().getProcessedBytes() % cluster;
      if (c == 0) {
        ctrl_.stop();
        return;
      }
      const uint64_t t = c + size, r = t % cluster;
      if (r == 0) {
        stopAfter = true;
      } else if (t > cluster) {
        size -= static_cast<uint32_t>(r);
        stopAfter = true;
      }
    }
    if (size > 0) {
      const uint64_t started = nowMilliseconds();
      const LibDriveIf::WriteStatus status = pWriter_->write(size, half);
      if (status != LibDriveIf::WriteSuccess) {
        DIVAR_LOG(DivarLog::kDebug, kSource, u"JobExec::writeRun",
                  u"[*****][JobID=%d]:LibDriveIf::WriteStatus stat = pWriter_->write(size, buff) : stat=%d",
                  static_cast<int32_t>(job->getJobID()), static_cast<int32_t>(status));
        ctrl_.abortByWriter(TransferControl::WriteFailed);
        if (status == LibDriveIf::WriteDiskFull) {
          setJobAddedInfo(job, AddedCode::NoFreeSpace);
          if (jg_->getCheckedCartridgeSpanning()) {
            const JobGroupProgress group = jg_->getProgress();
            jg_->setSpanningResumePoint(group.getProcessedBytes() - job->progress().getProcessedBytes(),
                                        group.getElapsedTime() - job->progress().getElapsedTime());
            jg_->setSpanningResumeSaved(true);
          }
          ctrl_.stop();
        }
        lostCheck(job, DestinationSide, false);
        if (!job->hasError()) setJobAddedInfo(job, AddedCode::WriteError);
        return;
      }
      job->addWriteStatistics(size, nowMilliseconds() - started);
      if (digestApplies()) job->addToMd5Digest(half, size);
      jg_->addProcessedBytes(*job, size);
      manager_->notifyJobProgress(*this, jg_, job);
    }
    if (stopAfter) {
      ctrl_.stop();
      return;
    }
    if (!ctrl_.releaseWriteHalf()) return;
  }
}

// ---- Outcomes -------------------------------------------------------------------------------------

bool JobExec::isCompleted(int32_t status) {
  return status == JobCode::Finished || status == JobCode::Failed || status == JobCode::Canceled;
}

bool JobExec::isInProgress(int32_t status) { return status == JobCode::Processing || status == JobCode::Suspended; }

void JobExec::setJobAddedInfo(const JobPtr& job, int32_t code) {
  job->setAddedInformation(code);
  jg_->setAddedInformation(code, job->getJobID());
}

void JobExec::updateWriteStatus(const JobPtr& job, LibDriveIf::OpenStatus result) {
  switch (result) {
    case LibDriveIf::OpenAccessDenied: setJobAddedInfo(job, AddedCode::DestinationAccessDenied); break;
    case LibDriveIf::OpenWriteProtected:
      setJobAddedInfo(job, destinationIsCartridge() ? AddedCode::CartridgeWriteProtected : AddedCode::LocalWriteProtected);
      break;
    case LibDriveIf::OpenDiskFull:
      setJobAddedInfo(job, AddedCode::NoFreeSpace);
      // The group goes on with another cartridge.
      if (jg_->getCheckedCartridgeSpanning()) ctrl_.stop();
      break;
    default: break;
  }
}

void JobExec::lostCheck(const JobPtr& job, Side side, bool fileCountTest) {
  if (job->hasError()) return;
  const std::shared_ptr<JobDriveObject>& drive = side == SourceSide ? sourceDrive_ : destinationDrive_;
  int32_t code = AddedCode::None;
  if (drive) {
    JobDriveObject::MountInformation mount;
    const std::u16string name = drive->getDriveName();
    if (!drive->getMountInformation(mount) || !mount.mounted) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::lostCheck", u"%s not mounted", name.c_str());
      (side == SourceSide ? sourceLost_ : destinationLost_) = true;
      code = side == SourceSide ? AddedCode::SourceLost : AddedCode::DestinationLost;
    } else if (side == DestinationSide && fileCountTest) {
      uint32_t count = 0;
      if (!drive->getFileCount(count)) {
        DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::lostCheck", u"%s getFileCount error", name.c_str());
        destinationLost_ = true;
        code = AddedCode::DestinationLost;
      } else if (count >= mount.maxFiles) {
        DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::lostCheck", u"%s getFileCount=%hu", name.c_str(),
                  static_cast<uint16_t>(count));
        code = AddedCode::FileLimit;
      }
    }
  } else if (side == SourceSide && reader_) {
    reader_->close();
    bool reopened = false;
    if (!ftp_ || ftp_->isLoggedIn()) {
      reopened = reader_->open(LibDriveIf::OpenRead) == LibDriveIf::OpenSuccess;
      if (reopened) reader_->close();
    }
    if (reopened) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::lostCheck", u"lost check reopen succeeded %s", reader_->getPath().c_str());
      code = AddedCode::InternalError;
    } else {
      sourceLost_ = true;
      code = AddedCode::SourceLost;
    }
  } else if (side == DestinationSide && pWriter_) {
    pWriter_->closeHandle();
    bool present = false;
    if (destinationOpenedThisRun_) {
      // A file that was opened: is it still there?
      present = pWriter_->openWithControlOption(LibDriveIf::OpenWrite, std::nullopt) == LibDriveIf::OpenSuccess;
      pWriter_->closeHandle();
    } else {
      // The file was never created (an invalid name, a refused create): is its folder still there?
      DWORD attributes = 0;
      present = destinationInterface_->getFileAttributes(parentOf(pWriter_->getPath()), attributes) &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (present) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::lostCheck", u"lost check reopen succeeded %s", pWriter_->getPath().c_str());
      code = AddedCode::InternalError;
    } else {
      destinationLost_ = true;
      code = AddedCode::DestinationLost;
    }
  }
  if (code != AddedCode::None) setJobAddedInfo(job, code);
}

void JobExec::jobsFailedByLost(uint32_t index) {
  std::shared_ptr<JobList> list;
  jg_->getJobList(list, true);
  if (!list || list->empty()) return;
  const int32_t code = destinationLost_ ? AddedCode::DestinationLost
                       : sourceLost_    ? AddedCode::SourceLost
                                        : AddedCode::InternalError;
  JobList failed;
  for (int64_t i = std::min<int64_t>(index, static_cast<int64_t>(list->size()) - 1); i >= 0; --i) {
    const JobPtr& job = (*list)[static_cast<size_t>(i)];
    if (job->getStatus() != JobCode::Registered) continue;
    failJob(job);
    setJobAddedInfo(job, code);
    failed.push_back(job);
  }
  if (!failed.empty()) manager_->notifyJobsExecStatusChange(*this, jg_, failed);
}

void JobExec::failJob(const JobPtr& job) {
  job->setStatus(JobCode::Failed);
  jg_->addJobElapsedTime(*job, &JobGroupProgress::advanceToFull);
}

void JobExec::updateJobGroupCompletedStatus() {
  const auto counts = jg_->getStatusCounts();
  const int32_t n = static_cast<int32_t>(jg_->getJobNumber());
  const int32_t finished = counts[JobCode::Finished], failed = counts[JobCode::Failed],
                canceled = counts[JobCode::Canceled];
  int32_t status;
  if (counts[JobCode::Suspended] > 0) {
    status = GroupCode::Suspended;
  } else if (counts[JobCode::Registered] > 0 || counts[JobCode::Processing] > 0) {
    return;
  } else if (finished == n) {
    status = GroupCode::Finished;
  } else if (canceled == n) {
    status = GroupCode::Canceled;
  } else {
    if (finished + failed + canceled != n) {
      // A job without a status counts nowhere; the group still gets a completed status.
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JobExec::updateJobGroupCompletedStatus",
                u"inconsistent JobStatus :numCanceled=%d,numSuspended=%d,numFailed=%d,numFinished=%d,numRegistered=%d,"
                u"numProcessing=%d",
                canceled, 0, failed, finished, 0, 0);
    }
    status = finished > 0 ? GroupCode::PartiallyFinished : GroupCode::Failed;
  }
  jg_->setStatus(status);
  manager_->notifyJobGroupStatusChange(*this, jg_);
}
