// Registration: a transfer list the user confirmed becomes a job group with one job per file, per
// folder and per new folder, announced to the windows and handed to the job manager's thread.
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <map>

#include "DivarLog.h"
#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVHostPath.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "LibDriveImpl.h"
#include "ftpimpl.h"

namespace {

constexpr const char16_t* kSource = u"JobManager";
constexpr const char16_t* kFunction = u"JobManager::addJobGroup";
#define JM_LOG(level, function, ...) DIVAR_LOG(level, kSource, function, __VA_ARGS__)

std::u16string join(const std::u16string& a, const std::u16string& b) { return LibDriveImpl::joinPath(a, b); }

std::u16string wide(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

const char16_t* text(const std::u16string& value) { return value.c_str(); }

}  // namespace

JobManager::DeliveredList JobManager::DeliveredList::of(const TransferInfo& info) {
  return {info.srcRoot_, info.srcBaseDir_, info.files_.size(), info.folders_.size(), info.totalBytes_, info.bReRegist_};
}

bool JobManager::addJobGroup(const TransferInfo& info, TransferStatus& status, const std::u16string& extraFolder) {
  try {
    return addJobGroupImpl(info, status, extraFolder);
  } catch (const std::exception& e) {
    JM_LOG(DivarLog::kInfo, kFunction, u"std::exception throwed %hs", e.what());
  } catch (...) {
    JM_LOG(DivarLog::kInfo, kFunction, u"unknown exception throwed");
  }
  return false;
}

bool JobManager::addJobGroupImpl(const TransferInfo& info, TransferStatus& status, const std::u16string& extraFolder) {
  status.clear();
  // The budgets read below belong to the list the last build delivered; another list has none.
  {
    std::lock_guard lock(budgetsMutex_);
    if (!delivered_ || !(*delivered_ == DeliveredList::of(info))) {
      JM_LOG(DivarLog::kInfo, kFunction, u"transfer list is not the one of the last build.");
      status.status_ = TransferStatus::T_ERROR_INNER;
      return false;
    }
  }
  const Budgets budgets = getBudgets();

  std::u16string newDir = info.newFolderName_;
  if (!newDir.empty() && !extraFolder.empty()) newDir += u'\\';
  newDir += extraFolder;
  std::replace(newDir.begin(), newDir.end(), u'/', u'\\');
  if (!newDir.empty() && newDir.back() == u'\\') newDir.pop_back();

  if (info.bCheckedCartridgeSpanning_ && info.bJgAlreadyExistOnDrive_) {
    JM_LOG(DivarLog::kInfo, kFunction, u"cartridge spanning is not excuted. bCheckedCartridgeSpanning_=%d, bJgAlreadyExistOnDrive_=%d",
           1, 1);
    status.status_ = TransferStatus::T_ERROR_CARTRIDGE_SPANNING;
    return false;
  }
  // The folders to create: A, A\B, A\B\C of A\B\C.
  std::vector<std::u16string> prefixes;
  for (size_t at = newDir.find(u'\\'); at != std::u16string::npos; at = newDir.find(u'\\', at + 1)) {
    if (at > 0) prefixes.push_back(newDir.substr(0, at));
  }
  if (!newDir.empty()) prefixes.push_back(newDir);
  const uint64_t newFolderJobs = prefixes.size() - (!info.newFolderName_.empty() && !prefixes.empty() ? 1 : 0);
  if (!newDir.empty() && newFolderJobs > budgets.remainingJobs) {
    JM_LOG(DivarLog::kInfo, kFunction, u"T_JOB_NUMBER at newDir %ls", text(newDir));
    status.status_ = TransferStatus::T_JOB_NUMBER;
    status.maxJobCount_ = kMaxJobs;
    status.jobCount_ = kMaxJobs - budgets.remainingJobs;
    return false;
  }
  const std::shared_ptr<JOVDriveObject> sourceDrive = getJOV(info.srcRoot_);
  const std::shared_ptr<JOVDriveObject> destinationDrive = getJOV(info.destRoot_);
  std::vector<TransferFileEntry> files = info.files_;
  std::vector<TransferFolderEntry> folders = info.folders_;
  if (destinationDrive) {
    if (newDir.empty()) {
      for (uint32_t index : info.dollarFolderIndexes_) {
        if (index < folders.size()) folders[index].addedInfo_ = 14;
      }
      for (uint32_t index : info.dollarFileIndexes_) {
        if (index < files.size()) files[index].addedInfo_ = 13;
      }
    } else if (budgets.destinationIsCartridge && budgets.remainingFiles < prefixes.size()) {
      JM_LOG(DivarLog::kInfo, kFunction, u"T_ERROR_FILE_NUMBER at newDir %ls", text(newDir));
      status.status_ = TransferStatus::T_ERROR_FILE_NUMBER;
      return false;
    } else if (budgets.remainingDepth < prefixes.size()) {
      JM_LOG(DivarLog::kInfo, kFunction, u"T_ERROR_HIERARCHY at newDir %ls", text(newDir));
      status.status_ = TransferStatus::T_ERROR_HIERARCHY;
      return false;
    } else {
      const bool rootDestination = info.destDir_.empty() || info.destDir_ == u"\\";
      for (const std::u16string& prefix : prefixes) {
        const size_t cut = prefix.rfind(u'\\');
        const std::u16string name = cut == std::u16string::npos ? prefix : prefix.substr(cut + 1);
        std::vector<char16_t> chars;
        const int32_t result = checkFileName(name, rootDestination && cut == std::u16string::npos, chars, sourceDrive != nullptr);
        if (result == NameOK) continue;
        const QString qname = QString::fromStdU16String(name);
        switch (result) {
          case NameDot: status.dotNames_.append(qname); break;
          case NameDotDot: status.dotDotNames_.append(qname); break;
          case NameEndsWithDot: status.folderNamesEndingWithDot_.append(qname); break;
          case NameEndsWithSpace: status.folderNamesEndingWithSpace_.append(qname); break;
          case NameDollar: status.dollarNames_.append(qname); break;
          case NameDoubleDollar: status.doubleDollarNames_.append(qname); break;
          case NameIllegalChar: {
            IllegalCharEntry entry{qname, {}};
            for (char16_t c : chars) entry.chars.append(QChar(c));
            status.illegalChars_.append(entry);
            break;
          }
          case NameTooLong: status.tooLongNames_.append(qname); break;
          default: break;
        }
        static const char16_t* const logs[] = {u"", u"", u"folder %ls error '.'", u"folder %ls error '..'",
                                               u"folder %ls error last is '.'", u"folder %ls error last is SPACE",
                                               u"%ls error '$'", u"%ls error '$$'", u"folder %ls illegal charactor(0x%X) error",
                                               u"folder %ls length error"};
        JM_LOG(DivarLog::kInfo, kFunction, logs[result], text(name), static_cast<unsigned>(chars.empty() ? 0 : chars.front()));
        status.status_ = result == NameIllegalChar ? TransferStatus::T_ERROR_ILLEGAL_CHAR
                         : result == NameTooLong   ? TransferStatus::T_ERROR_FILENAME_LENGTH
                                                   : TransferStatus::T_ERROR_FILENAME;
        return false;
      }
    }
  }

  auto group = std::make_shared<JobGroup>(info.srcRoot_, info.destRoot_, info.srcBaseDir_, info.destDir_);
  if (!store_) {
    JM_LOG(DivarLog::kInfo, kFunction, u"job store is not open.");
    status.status_ = TransferStatus::T_ERROR_INNER;
    return false;
  }
  const std::optional<jg_id_type> id = store_->generateJobGroupId();
  if (!id) {
    status.status_ = TransferStatus::T_ERROR_INNER;
    return false;
  }
  group->setJobGroupID(*id);
  group->setRepresentSourcePath(info.srcBasePath_.size() > info.srcRoot_.size() ? info.srcBasePath_.substr(info.srcRoot_.size())
                                                                               : std::u16string());
  const std::u16string destinationDir = info.destDir_ == u"\\" ? std::u16string() : info.destDir_;
  group->setRepresentDestinationPath(join(join(destinationDir, info.representSubPath_), newDir));
  group->setCheckedCartridgeSpanning(info.bCheckedCartridgeSpanning_);
  group->setStatusVolumeCopy((info.bWholeDriveSource_ ? 1u : 0u) | (info.bReRegist_ ? 2u : 0u));
  const JOVExplorerUserSetting user = userSetting_();

  JobGroupProgress::Rate rate;
  JobGroupProgress::VerifyRate verify;
  std::optional<uint64_t> sourceCapacity, destinationCapacity;
  auto cartridgeOf = [&](JOVDriveObject& drive, const char16_t* side, JobGroup::CartridgeInfo& cartridge,
                         std::optional<uint64_t>& capacity) {
    cartridge.volumeLabel = drive.getVolumeLabel();
    uint64_t nominal = 0;
    if (!drive.getNominalCapacity(nominal)) {
      JM_LOG(DivarLog::kInfo, kFunction, u"%ls %ls getEstimatedCapacity error", side, text(drive.getDrivePath()));
      return false;
    }
    capacity = nominal;
    std::string serial;
    if (!drive.getMediaSerialNumber(serial)) {
      JM_LOG(DivarLog::kInfo, kFunction, u"%ls %ls getMediaSerialNumber error", side, text(drive.getDrivePath()));
      return false;
    }
    cartridge.mediaSerialNumber = wide(serial);
    cartridge.modelName = drive.modelName().toStdU16String();
    cartridge.serialNumber = wide(drive.getSerialNumber());
    return true;
  };
  if (sourceDrive) {
    JobGroup::CartridgeInfo cartridge;
    group->setSourceVolumeLabel(sourceDrive->getVolumeLabel());
    if (!destinationDrive) {
      const auto read = sourceDrive->getTransferRate(false);
      rate = {read.rate, read.column};
    }
    if (!cartridgeOf(*sourceDrive, u"source", cartridge, sourceCapacity)) {
      status.status_ = TransferStatus::T_ERROR_INNER;
      return false;
    }
    group->setSourceCartridgeInfo(cartridge);
  }
  if (destinationDrive) {
    JobGroup::CartridgeInfo cartridge;
    group->setDestinationVolumeLabel(destinationDrive->getVolumeLabel());
    const auto write = destinationDrive->getTransferRate(true);
    rate = {write.rate, write.column};
    if (user.EnableMD5) {
      const auto read = destinationDrive->getTransferRate(false);
      verify = {true, {read.rate, read.column}};
    }
    if (!cartridgeOf(*destinationDrive, u"destination", cartridge, destinationCapacity)) {
      status.status_ = TransferStatus::T_ERROR_INNER;
      return false;
    }
    std::string product;
    if (destinationDrive->getMediaProductName(product)) cartridge.mediaProductName = wide(product);
    group->setDestinationCartridgeInfo(cartridge);
    group->clearUsedCartridges();
    group->addUsedCartridge({QString::fromStdU16String(cartridge.mediaSerialNumber).toStdString(), product});
  }

  const uint64_t jobCount = prefixes.size() + folders.size() + files.size();
  if (jobCount == 0) {
    JM_LOG(DivarLog::kInfo, kFunction, u"adding a job group, but job size is zero.");
    status.status_ = TransferStatus::T_ERROR_INNER;
    return false;
  }
  group->setNextJobId(static_cast<int32_t>(jobCount));
  const bool noSpace = files.size() == 1 && files.front().addedInfo_ == AddedCode::NoFreeSpace;

  const std::u16string& prefix = info.representSubPath_;
  // The destination folder of an entry below the new folders.
  auto destinationOf = [&](const std::u16string& folder) {
    if (prefix.empty()) return join(newDir, folder);
    const std::u16string rest = folder.size() > prefix.size() ? folder.substr(prefix.size()) : std::u16string();
    return join(prefix, newDir + rest);
  };
  auto failed = [](const JobPtr& job, int32_t code) {
    job->setAddedInformation(code);
    job->setStatus(JobCode::Failed);
  };
  auto addFolder = [&](const JobPtr& job, int32_t code) {
    job->setStatus(JobCode::Registered);
    if (code != AddedCode::None) {
      failed(job, code);
    } else if (noSpace) {
      failed(job, AddedCode::NoFreeSpace);
    }
    group->addJob(job);
  };
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    auto job = std::make_shared<Job>(it->srcSubDir_, destinationOf(it->destSubDir_), it->name_, false);
    job->setStatus(JobCode::Registered);
    job->setFileSize(it->size_);
    if (it->addedInfo_ == AddedCode::None) {
      job->setCartridgeSize(it->sizeOnDest_);
    } else {
      failed(job, it->addedInfo_);
    }
    if (!it->linkTarget_.empty()) job->setSymLinkTarget(it->linkTarget_, it->bLinkToFolder_);
    job->setOverCapacity(it->bOverCapacity_);
    group->addJob(job);
  }
  // Folder entries below the destination prefix, last first; the ones forming it come last.
  auto folder = folders.rbegin();
  for (; folder != folders.rend(); ++folder) {
    if (!prefix.empty() && folder->destSubPath_.size() <= prefix.size()) break;
    addFolder(std::make_shared<Job>(folder->srcSubPath_, destinationOf(folder->destSubPath_), u"", true), folder->addedInfo_);
  }
  for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
    addFolder(std::make_shared<Job>(u"", join(prefix, *it), u"", true), AddedCode::None);
  }
  for (; folder != folders.rend(); ++folder) {
    addFolder(std::make_shared<Job>(folder->srcSubPath_, folder->destSubPath_, u"", true), folder->addedInfo_);
  }
  group->progress().setTotalBytes(info.totalBytes_);
  group->setEstimatedTime(rate, sourceCapacity, destinationCapacity, verify);
  if (pIJobManagerEvent_) pIJobManagerEvent_->jmev_jobGroupNotify(group);
  queueingJobGroup(group);
  return true;
}

// ---- Re-registration ----------------------------------------------------------------------------------

bool JobManager::isEnableToReRegistJobGroup(const JobGroupPtr& group, bool onlyFailed, TransferInfo& info) {
  constexpr const char16_t* kCheck = u"JobManager::isEnableToReRegistJobGroup";
  info.clear();
  if (!group) return false;
  info.destRoot_ = group->getDestinationVolume();
  info.destDir_ = group->getDestinationPath();
  std::u16string prefix = group->getRepresentDestinationPath();
  prefix.erase(0, std::min(prefix.size(), info.destDir_.size()));
  if (!prefix.empty() && prefix.front() == u'\\') prefix.erase(0, 1);
  info.representSubPath_ = prefix;
  info.srcRoot_ = group->getSourceVolume();
  info.srcBaseDir_ = group->getSourcePath();
  info.srcBasePath_ = info.srcRoot_ + group->getRepresentSourcePath();
  FtpProxyPtr ftp;
  if (info.srcRoot_.rfind(u"ftp://", 0) == 0) {
    // The site as the host list has it now: it must be registered and logged in.
    ftp = ftpManager_ ? ftpManager_->findProxyByPath(QString::fromStdU16String(info.srcRoot_)) : nullptr;
    const std::u16string host = FtpManager::hostOfPath(QString::fromStdU16String(info.srcRoot_)).toStdU16String();
    if (ftp) ftp->clearFileInfoCache();
    if (!ftp || !ftp->isLoggedIn()) {
      JM_LOG(DivarLog::kInfo, kCheck, u"FTP %ls not connected", text(host));
      return false;
    }
  }
  const std::shared_ptr<JOVDriveObject> drive = ftp ? nullptr : getJOV(info.srcRoot_);
  auto depthOf = [](const std::u16string& path) {
    return static_cast<uint32_t>(std::count(path.begin(), path.end(), u'\\')) + 1;
  };
  auto addFolder = [&](const std::u16string& destination, const std::u16string& source) {
    info.folders_.push_back({destination, source, AddedCode::None});
    info.maxDepth_ = std::max(info.maxDepth_, depthOf(destination));
  };
  std::map<std::u16string, std::shared_ptr<JOVInfo>> listings;  // by folder; empty when it cannot be listed
  auto entryNamed = [](const std::shared_ptr<JOVInfo>& listing,
                       const std::u16string& name) -> std::shared_ptr<JOVPathInfo> {
    if (!listing) return nullptr;
    for (const auto* entries : {&listing->files, &listing->folders}) {
      for (const auto& entry : *entries) {
        if (entry->path.getPath() == name) return entry;
      }
    }
    return nullptr;
  };
  std::shared_ptr<JobList> jobs;
  group->getJobList(jobs, true);
  if (!jobs) return false;
  for (auto it = jobs->rbegin(); it != jobs->rend(); ++it) {
    const JobPtr& job = *it;
    const int32_t status = job->getStatus();
    if (onlyFailed && (job->isFolderJob() || (status != JobCode::Failed && status != JobCode::Canceled))) continue;
    if (job->isFolderJob()) {
      addFolder(job->getDestinationPath(), job->getSourcePath());
      continue;
    }
    const bool link = !job->getSymLinkTarget().empty();
    const std::u16string folder = join(info.srcBaseDir_, job->getSourcePath());
    const std::u16string source = join(folder.empty() ? u"\\" : folder, job->getSourceFileName());
    uint64_t size = 0;
    if (ftp) {
      FtpFileInfo entry;
      const QString serverPath = ftp->toServerPath(QString::fromStdU16String(info.srcRoot_ + source));
      if (!ftp->getFileInfo(serverPath, entry)) {
        JM_LOG(DivarLog::kInfo, kCheck, u"%ls %ls not exist", text(info.srcRoot_), text(source));
        return false;
      }
      size = static_cast<uint64_t>(std::max<int64_t>(entry.size(), 0));
    } else if (drive) {
      // Each folder is listed afresh once for the walk: the cartridge may have changed since the run.
      auto listed = listings.find(folder);
      if (listed == listings.end()) {
        std::shared_ptr<JOVInfo> listing;
        if (!drive->getFiles(folder.empty() ? u"\\" : folder, listing, false, true)) listing.reset();
        listed = listings.emplace(folder, std::move(listing)).first;
      }
      const std::shared_ptr<JOVPathInfo> entry = entryNamed(listed->second, job->getSourceFileName());
      if (!entry) {
        JM_LOG(DivarLog::kInfo, kCheck, u"%ls %ls not exist", text(info.srcRoot_), text(source));
        return false;
      }
      if (entry->attribute) size = entry->attribute->size;
    } else {
      const QFileInfo local(JOVUtil::toHostPath(QString::fromStdU16String(info.srcRoot_ + source)));
      if ((!local.exists() && !local.isSymLink()) || (local.isDir() && !local.isSymLink())) {
        JM_LOG(DivarLog::kInfo, kCheck, u"%ls not exist", text(info.srcRoot_ + source));
        return false;
      }
      size = local.isSymLink() ? 0 : static_cast<uint64_t>(local.size());
    }
    TransferFileEntry entry;
    entry.destSubDir_ = job->getDestinationPath();
    entry.name_ = job->getDestinationFileName();
    entry.srcSubDir_ = job->getSourcePath();
    if (link) {
      entry.linkTarget_ = job->getSymLinkTarget();
      entry.bLinkToFolder_ = job->isDirTarget();
    }
    entry.size_ = link ? 0 : size;
    info.files_.push_back(entry);
    info.maxDepth_ = std::max(info.maxDepth_, entry.destSubDir_.empty() ? 1u : depthOf(entry.destSubDir_) + 1);
    if (!onlyFailed || entry.destSubDir_.empty()) continue;
    // The folders above a failed file are made again (they may have failed with it).
    for (size_t end = entry.destSubDir_.find(u'\\');; end = entry.destSubDir_.find(u'\\', end + 1)) {
      const std::u16string above = entry.destSubDir_.substr(0, end);
      const bool known = std::any_of(info.folders_.begin(), info.folders_.end(),
                                     [&](const TransferFolderEntry& f) { return f.destSubPath_ == above; });
      if (!above.empty() && !known) addFolder(above, u"");
      if (end == std::u16string::npos) break;
    }
  }
  info.bWholeDriveSource_ = group->isVolumeCopy();
  return true;
}
