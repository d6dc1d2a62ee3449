// Transfer lists: the user's sources expanded on a worker thread into every file and folder below
// them, with the checks of the destination, of the queue and of the budgets of jobs, files and folder
// depth, the walks of local folders and of cartridge folders, the naming rule and the capacity check.
#include <QString>

#include <algorithm>
#include <unordered_map>

#include "DivarLog.h"
#include "ftpimpl.h"
#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JobExec.h"
#include "JobManager.h"
#include "LibDriveImpl.h"
#include "win32/file.h"
#include "win32/shell.h"

namespace {

constexpr DWORD kReadOnlyVolume = 0x80000;
constexpr const char16_t* kSource = u"JobManager";
constexpr const char16_t* kBuild = u"JobManager::getTransferInfoComImpl";
#define JM_LOG(level, function, ...) DIVAR_LOG(level, kSource, function, __VA_ARGS__)

// One backslash between two non-empty parts.
std::u16string join(const std::u16string& a, const std::u16string& b) { return LibDriveImpl::joinPath(a, b); }

std::u16string normalised(std::u16string path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

// "ftp://host" for an FTP path, else the first two characters ("C:").
std::u16string rootOf(const std::u16string& path) {
  std::u16string slashed = path;
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  if (slashed.rfind(u"ftp://", 0) == 0) {
    const size_t end = slashed.find(u'/', 6);
    return slashed.substr(0, end);
  }
  return path.substr(0, 2);
}

std::u16string withoutTrailingBackslash(std::u16string path) {
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  return path;
}

std::pair<std::u16string, std::u16string> splitLast(const std::u16string& path) {
  const size_t cut = path.rfind(u'\\');
  if (cut == std::u16string::npos) return {u"", path};
  return {path.substr(0, cut), path.substr(cut + 1)};
}

const char16_t* text(const std::u16string& value) { return value.c_str(); }

bool isIllegalChar(char16_t c) {
  if (c >= 0x01 && c <= 0x1F) return true;
  switch (c) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|': case 0x7F:
      return true;
    default:
      return false;
  }
}

const std::u16string kSkippedFolders[] = {u".Trashes", u".TemporaryItems", u".Spotlight-V100", u".fseventsd",
                                          u"System Volume Information"};

// One child of a local folder as its parent's listing gives it.
struct FindData {
  uint32_t attributes = 0;
  uint64_t size = 0;
  std::u16string name;
};

// One file of a cartridge source, recorded under its unique identifier.
struct CartridgeFile {
  std::u16string folder;
  std::u16string name;
  std::u16string sourceFolder;
  std::shared_ptr<JOVFileInfo> node;
};

}  // namespace

// The state of one build, shared by its walks.
struct JobManager::Walk {
  JobManager::Budgets& budgets;
  TransferInfo& info;
  bool counted = false;
  bool isFolder = false;
  std::vector<TransferFileEntry> plainFiles;
  std::map<uint64_t, CartridgeFile> cartridgeFiles;
  LibDriveImpl local;

  // Spends the job budget, and for a cartridge destination the file budget; the lines name the walk.
  void charge(const std::u16string& path, const char16_t* walker) {
    if (budgets.remainingJobs == 0) {
      JM_LOG(DivarLog::kInfo, walker, u"T_JOB_NUMBER at %ls", text(path));
      throw TransferStatus::T_JOB_NUMBER;
    }
    --budgets.remainingJobs;
    if (!budgets.destinationIsCartridge) return;
    if (budgets.remainingFiles == 0) {
      JM_LOG(DivarLog::kInfo, walker, u"T_ERROR_FILE_NUMBER at %ls", text(path));
      throw TransferStatus::T_ERROR_FILE_NUMBER;
    }
    --budgets.remainingFiles;
  }
  // The depth this level passes on; only a cartridge destination has a limit.
  uint32_t takeLevel(uint32_t depth, const std::u16string& path, const char16_t* walker) const {
    if (!budgets.destinationIsCartridge) return depth;
    if (depth == 0) {
      JM_LOG(DivarLog::kInfo, walker, u"T_ERROR_HIERARCHY at %ls", text(path));
      throw TransferStatus::T_ERROR_HIERARCHY;
    }
    return depth - 1;
  }
  void count(bool folder) {
    if (counted) return;
    counted = true;
    isFolder = folder;
  }
};

struct JobManager::BuildArguments {
  std::shared_ptr<std::vector<std::u16string>> sources;
  std::u16string baseFolder;
  std::u16string destination;
  TransferInfo info;
};

// ---- Requests ----------------------------------------------------------------------------------------

void JobManager::getTransferInfo(const std::shared_ptr<std::vector<std::u16string>>& sources,
                                 const std::u16string& destination, TransferInfo& info) {
  info.clear();
  startGetTransferInfo(sources, {}, destination, info);
}

void JobManager::getTransferInfo_search(const std::shared_ptr<std::vector<std::u16string>>& sources,
                                        const std::u16string& baseFolder, const std::u16string& destination,
                                        TransferInfo& info) {
  info.clear();
  startGetTransferInfo(sources, baseFolder, destination, info);
}

void JobManager::getTransferInfoToReRegist(const std::u16string& destination, TransferInfo& info) {
  startGetTransferInfo(std::make_shared<std::vector<std::u16string>>(), {}, destination, info);
}

void JobManager::cancelGetTransferInfo() {
  std::lock_guard lock(transferMutex_);
  transferCancelRequested_ = true;
}

bool JobManager::isTransferInfoCanceled() {
  std::lock_guard lock(transferMutex_);
  return transferCancelRequested_;
}

void JobManager::setTransferCancelled() {
  std::lock_guard lock(transferMutex_);
  transferCancelled_ = true;
}

void JobManager::cancelCheck(Walk&) {
  if (!isTransferInfoCanceled()) return;
  setTransferCancelled();
  throw TransferStatus::T_UNCHECKED;
}

void JobManager::waitTransferInfoThread() {
  std::lock_guard lock(transferThreadMutex_);
  if (transferThread_ && transferThread_->joinable()) transferThread_->join();
  transferThread_.reset();
}

JobManager::Budgets JobManager::getBudgets() {
  std::lock_guard lock(budgetsMutex_);
  return budgets_;
}

void JobManager::keepBudgets(const Budgets& budgets) {
  std::lock_guard lock(budgetsMutex_);
  budgets_ = budgets;
}

void JobManager::startGetTransferInfo(const std::shared_ptr<std::vector<std::u16string>>& sources,
                                      const std::u16string& baseFolder, const std::u16string& destination,
                                      const TransferInfo& info) {
  std::lock_guard threadLock(transferThreadMutex_);
  // Builds share the budgets, the relative base and the drives' listing caches: the running one is
  // cancelled (no end event) and waited for before the next begins.
  if (transferThread_) {
    cancelGetTransferInfo();
    if (transferThread_->joinable()) transferThread_->join();
    transferThread_.reset();
  }
  {
    std::lock_guard lock(transferMutex_);
    transferCancelRequested_ = transferCancelled_ = false;
  }
  auto arguments = std::make_shared<BuildArguments>();
  arguments->sources = sources ? sources : std::make_shared<std::vector<std::u16string>>();
  arguments->baseFolder = baseFolder;
  arguments->destination = destination;
  arguments->info = info;
  transferThread_ = std::make_unique<std::thread>(&JobManager::getTransferInfoThread, this, arguments);
}

void JobManager::getTransferInfoThread(std::shared_ptr<BuildArguments> arguments) {
  TransferStatus status;
  try {
    getTransferInfoComImpl(*arguments->sources, arguments->baseFolder, arguments->destination, arguments->info, status);
  } catch (const std::exception& e) {
    JM_LOG(DivarLog::kInfo, kBuild, u"std::exception throwed %hs", e.what());
    status.status_ = TransferStatus::T_ERROR_INNER;
  }
  arguments->sources.reset();
  bool cancelled = false;
  {
    std::lock_guard lock(transferMutex_);
    cancelled = transferCancelled_;
  }
  if (cancelled) return;
  {
    std::lock_guard lock(budgetsMutex_);
    delivered_ = DeliveredList::of(arguments->info);
  }
  if (pIJobManagerEvent_) pIJobManagerEvent_->jmev_getTransferInfoEnd(arguments->info, status);
}

// ---- Helpers -------------------------------------------------------------------------------------------

uint32_t JobManager::countPathDepth(const std::u16string& path) {
  return static_cast<uint32_t>(std::count(path.begin(), path.end(), u'\\')) + 1;
}

uint64_t JobManager::sizeOnDestination(uint64_t size, uint64_t allocationUnit, uint64_t blockSize,
                                       const LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION& policy) {
  if (size == 0) return 0;
  const uint64_t unit = allocationUnit ? allocationUnit : 1;
  const uint64_t rounded = (size + unit - 1) / unit * unit;
  if ((policy.Words[0] & 0x2) == 0) return rounded;
  const uint64_t clusterBlocks = policy.Words[1], parityBlocks = policy.Words[2];
  if (clusterBlocks <= parityBlocks) return rounded;  // a policy without data blocks adds nothing it can describe
  const uint64_t data = blockSize * (clusterBlocks - parityBlocks), parity = blockSize * parityBlocks;
  const uint64_t clusters = rounded / data, rest = rounded - clusters * data;
  return rounded + clusters * parity + (rest != 0 ? std::min(rest, parity) : 0);
}

int32_t JobManager::checkFileName(const std::u16string& name, bool underRoot, std::vector<char16_t>& chars,
                                  bool sourceIsCartridge) {
  if (sourceIsCartridge) {
    if (!underRoot || name.empty() || name[0] != u'$') return NameOK;
    if (name == u"$") return NameDollar;
    if (name == u"$$") return NameDoubleDollar;
    return NameOK;
  }
  chars.clear();
  uint32_t seen = 0;
  for (char16_t c : name) {
    if (++seen > kMaxNameLength) return NameTooLong;
    if (isIllegalChar(c)) {
      chars.push_back(c);
      return NameIllegalChar;
    }
  }
  if (name.empty()) return NameOK;
  if (name == u".") return NameDot;
  if (name == u"..") return NameDotDot;
  if (underRoot && name == u"$") return NameDollar;
  if (underRoot && name == u"$$") return NameDoubleDollar;
  if (name.back() == u' ') return NameEndsWithSpace;
  if (name.back() == u'.') return NameEndsWithDot;
  return NameOK;
}

// ---- The walks ------------------------------------------------------------------------------------------

namespace {

// The children of a local folder, through the long-path search pattern; none when it cannot be listed.
std::vector<FindData> listLocalFolder(const std::u16string& path, bool sortByNumerical) {
  std::u16string pattern = LibDriveImpl::toExtendedLengthPath(path);
  if (pattern.back() != u'\\') pattern += u'\\';
  pattern += u'*';
  std::vector<FindData> children;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return children;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    children.push_back({data.dwFileAttributes, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, name});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(children.begin(), children.end(), [sortByNumerical](const FindData& a, const FindData& b) {
    if (sortByNumerical) return StrCmpLogicalW(a.name.c_str(), b.name.c_str()) < 0;
    return QString::compare(QString::fromStdU16String(a.name), QString::fromStdU16String(b.name), Qt::CaseInsensitive) < 0;
  });
  return children;
}

}  // namespace

// The local walk of one source: the folders in pre-order, each folder's children sorted by name. It
// keeps its own stack, so a deep tree costs memory, not the thread's stack.
struct LocalWalker {
  JobManager::Walk& walk;
  const std::u16string& walkBase;
  const std::u16string& relativeBase;
  bool sortByNumerical;
  std::function<void()> cancelCheck;

  // A child carries its folder and its own name: a name read from a Linux folder may hold a backslash,
  // which the naming check must see rather than take for a separator.
  struct Item {
    std::u16string folder;
    std::u16string name;
    std::optional<FindData> data;
    uint32_t depth;
  };

  void run(const std::u16string& relativePath, uint32_t depth);
  void visit(const Item& item, std::vector<Item>& pending);
};

void LocalWalker::run(const std::u16string& relativePath, uint32_t depth) {
  const auto [folder, name] = splitLast(relativePath);
  std::vector<Item> pending{{folder, name, std::nullopt, depth}};
  while (!pending.empty()) {
    Item item = std::move(pending.back());
    pending.pop_back();
    visit(item, pending);
  }
}

void LocalWalker::visit(const Item& item, std::vector<Item>& pending) {
  cancelCheck();
  const std::u16string relativePath = join(item.folder, item.name);
  const std::u16string full = join(walkBase, relativePath);
  const std::u16string& folder = item.folder;
  const std::u16string& name = item.name;
  bool isFolder = false, isLink = false, linkToFolder = false, error = false;
  uint64_t size = 0;
  std::u16string target;
  DWORD attributes = 0;
  if (item.data) {
    attributes = item.data->attributes;
  } else if (!walk.local.getFileAttributes(full, attributes)) {
    error = true;
  }
  if (!error) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      isLink = true;
      linkToFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      error = !LibDriveImpl::readlink(full, target);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      isFolder = true;
    } else if (item.data) {
      size = item.data->size;
    } else {
      HANDLE file = INVALID_HANDLE_VALUE;
      if (walk.local.openFile(full, LibDriveIf::OpenRead, std::nullopt, &file) == LibDriveIf::OpenSuccess) {
        error = !walk.local.getFileSize(&file, size);
        walk.local.closeFile(&file);
      } else {
        error = true;
      }
    }
  }
  if (error) {
    isFolder = isLink = false;
    size = 0;
  }
  // Exclusions, compared case-sensitively.
  if (isFolder && std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders)) return;
  if (!isFolder && !isLink && (name == u".DS_Store" || name.rfind(u"._", 0) == 0)) return;

  uint32_t depth = item.depth;
  if (!relativePath.empty()) depth = walk.takeLevel(depth, full, u"JobManager::makeSrcTransferInfo");
  if (isFolder) {
    walk.count(true);
    if (!relativePath.empty()) {
      walk.info.folders_.push_back({relativePath, join(relativeBase, relativePath), JobAddedInfo::kNone});
      walk.charge(full, u"JobManager::makeSrcTransferInfo");
    }
    std::vector<FindData> children = listLocalFolder(full, sortByNumerical);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      pending.push_back({relativePath, it->name, std::move(*it), depth});
    }
    return;
  }
  walk.count(false);
  TransferFileEntry entry;
  entry.destSubDir_ = folder;
  entry.name_ = name;
  entry.srcSubDir_ = join(relativeBase, folder);
  entry.size_ = size;
  if (isLink) {
    entry.linkTarget_ = target;
    entry.bLinkToFolder_ = linkToFolder;
    entry.size_ = 0;
    walk.info.files_.push_back(entry);
  } else {
    walk.plainFiles.push_back(entry);
  }
  walk.charge(full, u"JobManager::makeSrcTransferInfo");
}

// ---- The build ------------------------------------------------------------------------------------------

void JobManager::getTransferInfoComImpl(const std::vector<std::u16string>& givenSources, const std::u16string& givenBase,
                                        const std::u16string& givenDestination, TransferInfo& info,
                                        TransferStatus& status) {
  std::vector<std::u16string> sources;
  for (const auto& source : givenSources) sources.push_back(normalised(source));
  const std::u16string baseFolder = normalised(givenBase);
  relativeBase_.clear();
  const JOVExplorerUserSetting user = userSetting_();
  info.bCheckedCartridgeSpanning_ = user.CallConfirmationDialog && user.CartridgeSpanning;
  info.bReRegist_ = sources.empty();

  // Source parts.
  if (!sources.empty()) {
    const std::u16string first = baseFolder.empty() ? sources.front() : baseFolder;
    info.srcRoot_ = rootOf(first);
    std::u16string base = baseFolder.empty() ? splitLast(withoutTrailingBackslash(first)).first : first;
    base = base.size() >= info.srcRoot_.size() ? base.substr(info.srcRoot_.size()) : std::u16string();
    if (base.empty() || base.front() != u'\\') base = u'\\' + base;
    info.srcBaseDir_ = base;
    info.srcBasePath_ = info.srcRoot_ + info.srcBaseDir_;
  }
  // Destination parts.
  std::u16string destination;
  if (!sources.empty() || !givenDestination.empty()) {
    destination = normalised(givenDestination);
    info.destRoot_ = rootOf(destination);
    info.destDir_ = destination.substr(std::min(destination.size(), info.destRoot_.size()));
    if (info.destDir_.empty()) info.destDir_ = u"\\";
  } else {
    destination = info.destRoot_ + info.destDir_;
  }
  if (isTransferInfoCanceled()) return setTransferCancelled();

  Budgets budgets;
  std::unique_lock managerLock(managerMutex_);
  const std::shared_ptr<JOVDriveObject> destinationDrive = getJOV(info.destRoot_);
  JOVDriveObject::MountInformation mount;
  if (destinationDrive) {
    // A fresh record: the cached one may not have been read yet, or be older than the medium.
    mount = destinationDrive->refreshMountInformation();
    if (!mount.mounted) {
      JM_LOG(DivarLog::kInfo, kBuild, u"%ls not mounted", text(info.destRoot_));
      status.status_ = TransferStatus::T_CORRUPTED;
      return;
    }
    if (!mount.writable) {
      JM_LOG(DivarLog::kInfo, kBuild, u"%ls Read-Only", text(info.destRoot_));
      status.status_ = TransferStatus::T_ACCESS_DENIED;
      return;
    }
  } else {
    const std::u16string root = info.destRoot_ + u"\\";
    HANDLE volume = CreateFileW(root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD flags = 0;
    if (volume != INVALID_HANDLE_VALUE &&
        GetVolumeInformationByHandleW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
      if (flags & kReadOnlyVolume) {
        CloseHandle(volume);
        JM_LOG(DivarLog::kInfo, kBuild, u"%ls Read-Only FileSystemFlags=0x%X", text(info.destRoot_), flags);
        status.status_ = TransferStatus::T_ACCESS_DENIED;
        return;
      }
    } else {
      JM_LOG(DivarLog::kInfo, kBuild, u"GetVolumeInformationByHandleW(%ls) error GetLastError=%u", text(root), GetLastError());
    }
    if (volume != INVALID_HANDLE_VALUE) CloseHandle(volume);
    info.bCheckedCartridgeSpanning_ = false;
  }
  if (waitingQueue_.size() >= kMaxWaitingJobGroups) {
    JM_LOG(DivarLog::kInfo, kBuild, u"curren JobGroupNumber=%u", static_cast<uint32_t>(waitingQueue_.size()));
    status.maxJobGroupCount_ = kMaxWaitingJobGroups;
    status.status_ = TransferStatus::T_JOB_GROUP_NUMBER;
    return;
  }

  // The queue: jobs not yet completed, files and bytes still to come on the same destination.
  uint32_t nowFiles = 0;
  uint64_t jobs = 0, waitFiles = 0, waitingBytes = 0;
  bool conflict = false, driveUsed = false;
  {
    std::unique_ptr<JOVDriveObject::ScopedLock> jobLock;
    if (destinationDrive) {
      destinationDrive->createScopedLock(jobLock);
      jobLock->lock();
      if (!destinationDrive->getFileCount(nowFiles)) nowFiles = 0;
    }
    auto sameDrive = [&](const JobGroupPtr& group) {
      if (group->getSourceVolume() == info.srcRoot_) {
        driveUsed = true;
        conflict |= group->getCheckedCartridgeSpanning();
      }
      if (destinationDrive && group->getSourceVolume() == info.destRoot_) {
        driveUsed = true;
        conflict |= info.bCheckedCartridgeSpanning_;
      }
    };
    auto remainingOf = [&](uint64_t total, uint64_t processed) { return total > processed ? total - processed : 0; };
    for (const JobGroupPtr& group : waitingQueue_) {
      if (isTransferInfoCanceled()) return setTransferCancelled();
      const int32_t registered = group->getStatusCount(JobCode::Registered);
      jobs += registered;
      if (group->getDestinationVolume() == info.destRoot_) {
        driveUsed = true;
        conflict |= group->getCheckedCartridgeSpanning();
        waitFiles += registered;
        std::lock_guard groupLock(group->mutex());
        const JobGroupProgress progress = group->getProgress();
        waitingBytes += remainingOf(destinationDrive ? group->getTotalCartridgeSize() : progress.getTotalBytes(),
                                    progress.getProcessedBytes());
      }
      sameDrive(group);
    }
    for (const auto& [key, exec] : executions_) {
      if (isTransferInfoCanceled()) return setTransferCancelled();
      const JobGroupPtr& group = exec->group();
      jobs += group->getStatusCount(JobCode::Registered) + group->getStatusCount(JobCode::Processing) +
              group->getStatusCount(JobCode::Suspended);
      if (group->getDestinationVolume() == info.destRoot_) {
        driveUsed = true;
        conflict |= group->getCheckedCartridgeSpanning();
        std::shared_ptr<JobList> list;
        group->getJobList(list, true);
        for (const JobPtr& job : list ? *list : JobList{}) {
          const int32_t state = job->getStatus();
          if (state != JobCode::Registered && state != JobCode::Processing && state != JobCode::Suspended) continue;
          if (state == JobCode::Registered) ++waitFiles;
          waitingBytes += remainingOf(destinationDrive ? job->getCartridgeSize() : job->progress().getTotalBytes(),
                                      job->progress().getProcessedBytes());
        }
      }
      sameDrive(group);
    }
  }
  info.bJgAlreadyExistOnDrive_ = driveUsed;
  if (jobs >= kMaxJobs) {
    status.jobCount_ = static_cast<uint32_t>(std::min<uint64_t>(jobs, UINT32_MAX));
    status.maxJobCount_ = kMaxJobs;
    status.status_ = TransferStatus::T_JOB_NUMBER;
    return;
  }
  if (conflict) {
    status.status_ = TransferStatus::T_ERROR_CARTRIDGE_SPANNING;
    return;
  }
  budgets.remainingJobs = kMaxJobs - static_cast<uint32_t>(jobs);

  std::u16string capacityRoot = info.destRoot_;
  if (capacityRoot.size() == 2 && capacityRoot[1] == u':') capacityRoot += u'\\';
  LibDriveImpl::VolumeCapacity capacity;
  if (!LibDriveImpl::getVolumeCapacity(capacityRoot, capacity)) {
    JM_LOG(DivarLog::kInfo, kBuild, u"destination(%ls) get Volume Capacity error", text(capacityRoot));
    status.status_ = TransferStatus::T_ERROR_INNER;
    return;
  }
  info.destDriveCapacityBytes_ = capacity.CapacityBytes_;
  info.destDriveRemainingBytes_ = capacity.ReminingBytes_;
  managerLock.unlock();
  if (isTransferInfoCanceled()) return setTransferCancelled();
  info.waitingBytes_ = waitingBytes;

  const std::shared_ptr<FtpProxy> ftpSource =
      ftpManager_ ? ftpManager_->findProxyByPath(QString::fromStdU16String(info.srcRoot_)) : nullptr;
  if (ftpSource) ftpSource->clearFileInfoCache();
  const std::shared_ptr<JOVDriveObject> sourceDrive = info.srcRoot_.empty() || ftpSource ? nullptr : getJOV(info.srcRoot_);
  if (info.srcRoot_.rfind(u"ftp://", 0) == 0 && !ftpSource) {
    // A site that is not registered (any more).
    JM_LOG(DivarLog::kInfo, kBuild, u"source(%ls) makeSrcTransferInfoFTP error", text(info.srcRoot_));
    status.status_ = TransferStatus::T_ERROR_INNER;
    return;
  }
  const std::u16string ftpHost = ftpSource ? ftpSource->getHostInfo().hostName.toStdU16String() : std::u16string();
  if (ftpSource && !ftpSource->isLoggedIn()) {
    JM_LOG(DivarLog::kInfo, kBuild, u"%ls is not connected", text(ftpHost));
    status.status_ = TransferStatus::T_ERROR_INNER;
    return;
  }
  if (destinationDrive) {
    budgets.destinationIsCartridge = true;
    // More files waiting than the medium takes leaves no room, not a wrapped-around budget.
    const uint64_t taken = static_cast<uint64_t>(nowFiles) + waitFiles;
    budgets.remainingFiles = taken >= mount.maxFileCount ? 0 : static_cast<uint32_t>(mount.maxFileCount - taken);
    JM_LOG(DivarLog::kInfo, kBuild, u"leftFileNum_=%u waitFiles=%u nowFiles=%u", budgets.remainingFiles,
           static_cast<uint32_t>(waitFiles), nowFiles);
    const std::u16string folder = withoutTrailingBackslash(info.destDir_);
    const uint32_t depth = folder.empty() ? 1 : countPathDepth(folder);
    budgets.remainingDepth = depth >= kMaxDepth ? 0 : kMaxDepth - depth;
  }
  if (sources.size() == 1 && withoutTrailingBackslash(sources.front()) == info.srcRoot_ && sourceDrive) {
    info.bWholeDriveSource_ = true;
    std::string serial;
    if (!sourceDrive->getMediaSerialNumber(serial)) {
      JM_LOG(DivarLog::kInfo, kBuild, u"%ls getMediaSerialNumber error", text(sourceDrive->getDrivePath()));
      status.status_ = TransferStatus::T_ERROR_INNER;
      return keepBudgets(budgets);
    }
    info.newFolderName_ = QString::fromStdString(serial).toStdU16String();
  }

  Walk walk{budgets, info};
  const auto finish = [&] { keepBudgets(budgets); };
  int folderSources = 0, fileSources = 0;
  bool cartridgeCacheCleared = false;
  try {
    for (const std::u16string& source : sources) {
      cancelCheck(walk);
      const std::u16string item = withoutTrailingBackslash(source);
      std::u16string walkBase = withoutTrailingBackslash(info.srcBasePath_);
      std::u16string relative = item.size() > walkBase.size() ? item.substr(walkBase.size() + 1) : std::u16string();
      if (!baseFolder.empty()) {
        const auto [itemFolder, itemName] = splitLast(item);
        relativeBase_ = itemFolder.size() > walkBase.size() ? itemFolder.substr(walkBase.size() + 1) : std::u16string();
        walkBase = itemFolder;
        relative = itemName;
      }
      walk.counted = walk.isFolder = false;
      if (ftpSource) {
        if (!makeSrcTransferInfoFTP(*ftpSource, walk, budgets.remainingDepth, walkBase, relative, nullptr)) {
          JM_LOG(DivarLog::kInfo, kBuild, u"source(%ls) makeSrcTransferInfoFTP error", text(ftpHost));
          status.status_ = TransferStatus::T_ERROR_INNER;
          return finish();
        }
      } else if (sourceDrive) {
        if (!cartridgeCacheCleared) sourceDrive->clearChildListCache();
        cartridgeCacheCleared = true;
        const std::u16string cartridgeBase = walkBase.substr(std::min(walkBase.size(), info.srcRoot_.size()));
        if (!makeChildren(walk, budgets.remainingDepth, sourceDrive, cartridgeBase, relative)) {
          JM_LOG(DivarLog::kInfo, kBuild, u"source(%ls) makeChildren error", text(sourceDrive->getDrivePath()));
          status.status_ = TransferStatus::T_ERROR_INNER;
          return finish();
        }
      } else {
        LocalWalker walker{walk, walkBase, relativeBase_, sortByNumerical_, [&] { cancelCheck(walk); }};
        walker.run(relative, budgets.remainingDepth);
      }
      if (info.bWholeDriveSource_) {
        if (budgets.remainingJobs == 0) {
          JM_LOG(DivarLog::kInfo, kBuild, u"T_JOB_NUMBER at %ls", text(info.newFolderName_));
          throw TransferStatus::T_JOB_NUMBER;
        }
        --budgets.remainingJobs;
      }
      if (walk.counted) ++(walk.isFolder ? folderSources : fileSources);
    }
  } catch (TransferStatus::STATUS thrown) {
    switch (thrown) {
      case TransferStatus::T_ERROR_FILE_NUMBER:
        status.fileCountOnMedium_ = nowFiles;
        status.maxFileCount_ = mount.maxFileCount;
        status.status_ = thrown;
        return finish();
      case TransferStatus::T_JOB_NUMBER:
        status.jobCount_ = static_cast<uint32_t>(jobs);
        status.maxJobCount_ = kMaxJobs;
        status.status_ = thrown;
        return finish();
      case TransferStatus::T_ERROR_HIERARCHY:
        status.status_ = thrown;
        return finish();
      default:
        return finish();  // cancelled: the cancelled flag is set
    }
  }

  if (baseFolder.empty() && folderSources == 1 && fileSources == 0 && sources.size() == 1 && !info.folders_.empty() &&
      withoutTrailingBackslash(sources.front()) != info.srcRoot_) {
    info.srcBasePath_ = join(info.srcBasePath_, info.folders_.front().destSubPath_);
  }
  for (auto& [id, file] : walk.cartridgeFiles) {
    TransferFileEntry entry;
    entry.destSubDir_ = file.folder;
    entry.name_ = file.name;
    entry.srcSubDir_ = file.sourceFolder;
    entry.size_ = file.node->size;
    if (file.node->symLink) {
      entry.linkTarget_ = file.node->rawTarget;
      entry.bLinkToFolder_ = file.node->targetIsFolder;
      entry.size_ = 0;
      info.files_.push_back(entry);
    } else {
      walk.plainFiles.push_back(entry);
    }
  }
  info.files_.insert(info.files_.end(), walk.plainFiles.begin(), walk.plainFiles.end());

  if (sources.empty()) {
    const uint64_t entries = info.files_.size() + info.folders_.size();
    if (budgets.remainingJobs < entries) {
      status.jobCount_ = static_cast<uint32_t>(jobs);
      status.maxJobCount_ = kMaxJobs;
      status.status_ = TransferStatus::T_JOB_NUMBER;
      return finish();
    }
    budgets.remainingJobs -= static_cast<uint32_t>(entries);
    if (budgets.destinationIsCartridge) {
      if (budgets.remainingFiles < entries) {
        status.fileCountOnMedium_ = nowFiles;
        status.maxFileCount_ = mount.maxFileCount;
        status.status_ = TransferStatus::T_ERROR_FILE_NUMBER;
        return finish();
      }
      budgets.remainingFiles -= static_cast<uint32_t>(entries);
      if (budgets.remainingDepth < info.maxDepth_) {
        status.status_ = TransferStatus::T_ERROR_HIERARCHY;
        return finish();
      }
      budgets.remainingDepth -= info.maxDepth_;
    }
  }
  finish();

  try {
    checkTransferList(info, status, destinationDrive, sourceDrive);
  } catch (TransferStatus::STATUS) {
    return;  // cancelled
  }
  // The registration dialogs add "etc." to the source shown when more than one source was marked (a
  // marked folder with its contents is one source); a re-registration counts its entries.
  info.bMultipleItems_ = sources.empty() ? info.files_.size() + info.folders_.size() > 1 : sources.size() > 1;
  if (status.status_ == TransferStatus::T_UNCHECKED) status.status_ = TransferStatus::T_OK;
}

// ---- The cartridge walk -------------------------------------------------------------------------------------

namespace {
std::u16string onCartridge(const std::u16string& path) {
  if (path.empty()) return u"\\";
  return path.front() == u'\\' ? path : u"\\" + path;
}
}  // namespace

bool JobManager::makeChildren(Walk& walk, uint32_t depth, const std::shared_ptr<JOVDriveObject>& drive,
                              const std::u16string& walkBase, const std::u16string& relativePath) {
  const std::u16string path = join(walkBase, relativePath);
  std::shared_ptr<JOVFileInfo> node;
  const int found = path.empty() || path == u"\\" ? 1 : drive->findFile(onCartridge(path), node, false);
  if (found == 1) {
    walk.count(true);
    makeChildrenSub(walk, depth, drive, walkBase, u"", relativePath);
    return true;
  }
  if (found == 2 && node) {
    walk.count(false);
    const auto [folder, name] = splitLast(relativePath);
    walk.cartridgeFiles[node->uniqueId] = {folder, name, join(relativeBase_, folder), node};
    walk.charge(relativePath, u"JobManager::makeChildren");
    return true;
  }
  JM_LOG(DivarLog::kDebug, u"JobManager::makeChildren", u"(%ls) not found", text(relativePath));
  return false;
}

void JobManager::makeChildrenSub(Walk& walk, uint32_t depth, const std::shared_ptr<JOVDriveObject>& drive,
                                 const std::u16string& walkBase, const std::u16string& parent, const std::u16string& name) {
  cancelCheck(walk);
  const std::u16string relative = join(parent, name);
  const std::u16string path = join(walkBase, relative);
  if (!withoutTrailingBackslash(path).empty()) {
    depth = walk.takeLevel(depth, name, u"JobManager::makeChildrenSub");
    walk.info.folders_.push_back({relative, join(relativeBase_, relative), JobAddedInfo::kNone});
    walk.charge(name, u"JobManager::makeChildrenSub");
  }
  std::shared_ptr<JOVDirInfo> listing;
  if (!drive->findPath(onCartridge(path), listing, false) || !listing) return;
  if (walk.budgets.destinationIsCartridge && depth == 0 && (!listing->folders.empty() || !listing->files.empty())) {
    JM_LOG(DivarLog::kInfo, u"JobManager::makeChildrenSub", u"T_ERROR_HIERARCHY at %ls's child", text(name));
    throw TransferStatus::T_ERROR_HIERARCHY;
  }
  for (const auto& folder : listing->folders) makeChildrenSub(walk, depth, drive, walkBase, relative, folder->name);
  for (const auto& file : listing->files) {
    cancelCheck(walk);
    walk.cartridgeFiles[file->uniqueId] = {relative, file->name, join(relativeBase_, relative), file};
    walk.charge(join(name, file->name), u"JobManager::makeChildrenSub");
  }
}

// ---- The checks of the finished list ------------------------------------------------------------------------

void JobManager::checkTransferList(TransferInfo& info, TransferStatus& status,
                                   const std::shared_ptr<JOVDriveObject>& destination,
                                   const std::shared_ptr<JOVDriveObject>& source) {
  const uint32_t total = static_cast<uint32_t>(info.folders_.size() + info.files_.size());
  auto progress = [&](uint32_t done) {
    if (pIJobManagerEvent_) pIJobManagerEvent_->jmev_getTransferInfoProgress(done, total);
  };
  auto cancelled = [&] {
    if (!isTransferInfoCanceled()) return;
    setTransferCancelled();
    throw TransferStatus::T_UNCHECKED;
  };
  const uint64_t available =
      info.destDriveRemainingBytes_ > info.waitingBytes_ ? info.destDriveRemainingBytes_ - info.waitingBytes_ : 0;
  bool overCapacity = false;
  // The entries' source folders are measured from the walk's base, the source's parent folder: the
  // base path may already end in the one selected folder they begin with.
  const std::u16string walkBase = info.srcRoot_ + info.srcBaseDir_;
  auto fullPath = [&](const std::u16string& folder, const std::u16string& name) {
    return QString::fromStdU16String(join(join(walkBase, folder), name));
  };
  // Sizes a file on the drive; true when it no longer fits.
  LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION policy{};
  auto size = [&](TransferFileEntry& file, const JOVDriveObject& drive) {
    file.sizeOnDest_ = sizeOnDestination(file.size_, drive.getAllocationUnit(), drive.getBlockSize(), policy);
    info.totalBytesOnDest_ += file.sizeOnDest_;
    info.totalBytes_ += file.size_;
    if (info.totalBytesOnDest_ <= available) return false;
    file.bOverCapacity_ = true;
    const QString path = fullPath(file.srcSubDir_, file.name_);
    status.overCapacityNames_.append(path);
    if (!overCapacity) JM_LOG(DivarLog::kInfo, kBuild, u"%ls over capacity", path.toStdU16String().c_str());
    overCapacity = true;
    return true;
  };
  auto oneFileRule = [&] {
    if (overCapacity && info.files_.size() == 1 && info.files_.front().addedInfo_ == JobAddedInfo::kNone) {
      info.files_.front().addedInfo_ = AddedCode::NoFreeSpace;
    }
  };

  progress(0);
  if (!destination && !source) return;
  if (!destination) {
    // Local destination, cartridge source: sized with the source drive's values.
    if (!source->getPolicy(policy)) {
      JM_LOG(DivarLog::kInfo, kBuild, u"source(%ls) getPolicy error", text(source->getDrivePath()));
      status.status_ = TransferStatus::T_ERROR_INNER;
      return;
    }
    uint32_t done = static_cast<uint32_t>(info.folders_.size());
    progress(done);
    for (TransferFileEntry& file : info.files_) {
      cancelled();
      if (size(file, *source)) status.status_ = TransferStatus::T_NO_SPACE;
      progress(++done);
    }
    return oneFileRule();
  }

  if (!destination->getPolicy(policy)) {
    JM_LOG(DivarLog::kInfo, kBuild, u"destination(%ls) getPolicy error", text(destination->getDrivePath()));
    status.status_ = TransferStatus::T_ERROR_INNER;
    return;
  }
  const bool rootLevel = info.destDir_.empty() || info.destDir_ == u"\\";
  const bool sourceIsCartridge = source != nullptr;
  int32_t errorLevel = 0;
  std::unordered_map<std::u16string, size_t> folderIndex;
  // Records a naming error; false when the name is allowed.
  auto nameError = [&](int32_t result, bool folder, const QString& path, const std::vector<char16_t>& chars,
                       int32_t& addedInfo, uint32_t index) {
    if (result == NameOK) return false;
    const char16_t* kind = folder ? u"folder" : u"file";
    const std::u16string where = path.toStdU16String();
    const int32_t nameCode = folder ? 14 : 13;
    switch (result) {
      case NameDot:
        status.dotNames_.append(path);
        addedInfo = nameCode;
        JM_LOG(DivarLog::kInfo, kBuild, u"%ls %ls error '.'", kind, text(where));
        break;
      case NameDotDot:
        status.dotDotNames_.append(path);
        addedInfo = nameCode;
        JM_LOG(DivarLog::kInfo, kBuild, u"%ls %ls error '..'", kind, text(where));
        break;
      case NameEndsWithDot:
        (folder ? status.folderNamesEndingWithDot_ : status.fileNamesEndingWithDot_).append(path);
        addedInfo = nameCode;
        JM_LOG(DivarLog::kInfo, kBuild, u"%ls %ls error last is '.'", kind, text(where));
        break;
      case NameEndsWithSpace:
        (folder ? status.folderNamesEndingWithSpace_ : status.fileNamesEndingWithSpace_).append(path);
        addedInfo = nameCode;
        JM_LOG(DivarLog::kInfo, kBuild, u"%ls %ls error last is SPACE", kind, text(where));
        break;
      case NameDollar:
      case NameDoubleDollar:
        (result == NameDollar ? status.dollarNames_ : status.doubleDollarNames_).append(path);
        (folder ? info.dollarFolderIndexes_ : info.dollarFileIndexes_).push_back(index);
        JM_LOG(DivarLog::kInfo, kBuild, result == NameDollar ? u"%ls %ls error '$'" : u"%ls %ls error '$$'", kind, text(where));
        break;
      case NameIllegalChar: {
        IllegalCharEntry entry{path, {}};
        for (char16_t c : chars) entry.chars.append(QChar(c));
        status.illegalChars_.append(entry);
        addedInfo = folder ? 12 : 11;
        JM_LOG(DivarLog::kInfo, kBuild, u"%ls %ls illegal charactor(0x%X) error", kind, text(where),
               static_cast<unsigned>(chars.empty() ? 0 : chars.front() & 0xFF));
        break;
      }
      case NameTooLong:
        status.tooLongNames_.append(path);
        addedInfo = folder ? 10 : 9;
        JM_LOG(DivarLog::kInfo, kBuild, u"%ls %ls length error", kind, text(where));
        break;
      default:
        break;
    }
    errorLevel = std::max(errorLevel, result);
    return true;
  };

  uint32_t done = 0;
  for (uint32_t i = 0; i < info.folders_.size(); ++i) {
    cancelled();
    TransferFolderEntry& folder = info.folders_[i];
    const auto [parent, name] = splitLast(folder.destSubPath_);
    auto inherited = parent.empty() ? folderIndex.end() : folderIndex.find(parent);
    if (inherited != folderIndex.end() && info.folders_[inherited->second].addedInfo_ != JobAddedInfo::kNone) {
      folder.addedInfo_ = info.folders_[inherited->second].addedInfo_;
    } else {
      std::vector<char16_t> chars;
      const int32_t result = checkFileName(name, rootLevel && parent.empty(), chars, sourceIsCartridge);
      nameError(result, true, fullPath(folder.srcSubPath_, u""), chars, folder.addedInfo_, i);
    }
    folderIndex[folder.destSubPath_] = i;
    progress(++done);
  }
  for (uint32_t i = 0; i < info.files_.size(); ++i) {
    cancelled();
    TransferFileEntry& file = info.files_[i];
    auto inherited = file.destSubDir_.empty() ? folderIndex.end() : folderIndex.find(file.destSubDir_);
    if (inherited != folderIndex.end() && info.folders_[inherited->second].addedInfo_ != JobAddedInfo::kNone) {
      file.addedInfo_ = info.folders_[inherited->second].addedInfo_;
    } else {
      std::vector<char16_t> chars;
      const int32_t result = checkFileName(file.name_, rootLevel && file.destSubDir_.empty(), chars, sourceIsCartridge);
      if (!nameError(result, false, fullPath(file.srcSubDir_, file.name_), chars, file.addedInfo_, i) &&
          size(file, *destination)) {
        errorLevel = 1;
      }
    }
    progress(++done);
  }
  if (errorLevel == 1) status.status_ = TransferStatus::T_NO_SPACE;
  if (errorLevel >= 2 && errorLevel <= 7) status.status_ = TransferStatus::T_ERROR_FILENAME;
  if (errorLevel == NameIllegalChar) status.status_ = TransferStatus::T_ERROR_ILLEGAL_CHAR;
  if (errorLevel == NameTooLong) status.status_ = TransferStatus::T_ERROR_FILENAME_LENGTH;
  oneFileRule();
}

// ---- The FTP walk ----------------------------------------------------------------------------------------

// One item of an FTP source and everything below it, folders in pre-order and each folder's entries
// sorted by name. Every request to the site is tried three times. The names come from the server: one
// that could lead out of the destination folder ("." or "..", or one holding a separator) is skipped.
bool JobManager::makeSrcTransferInfoFTP(FtpProxy& proxy, Walk& walk, uint32_t depth, const std::u16string& walkBase,
                                        const std::u16string& relativePath, const FtpFileInfo* item) {
  constexpr const char16_t* kFunction = u"JobManager::makeSrcTransferInfoFTP";
  constexpr int kTries = 3;
  cancelCheck(walk);
  const std::u16string full = join(walkBase, relativePath);
  const QString host = proxy.getHostInfo().hostName;
  const std::u16string host16 = host.toStdU16String();
  const QString serverPath = proxy.toServerPath(QString::fromStdU16String(full).replace(u'\\', u'/'));
  const std::u16string server16 = serverPath.toStdU16String();
  // Tries `request` up to three times with a pause between; false after the third failure.
  const auto tried = [&](const std::function<bool(int)>& request) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (request(attempt)) return true;
      if (attempt + 1 < kTries) std::this_thread::sleep_for(ftpRetryPause_);
    }
    return false;
  };

  FtpFileInfo own;
  bool isFolder = false;
  if (item) {
    isFolder = item->isDir();
  } else {
    if (!tried([&](int attempt) {
          if (proxy.isDirExist(serverPath, isFolder)) return true;
          JM_LOG(DivarLog::kInfo, kFunction, u"%ls IsFolderExist failed [%d]", text(host16), attempt);
          return false;
        })) {
      return false;
    }
    if (!isFolder && !tried([&](int attempt) {
          if (proxy.getFileInfo(serverPath, own)) return true;
          JM_LOG(DivarLog::kInfo, kFunction, u"%ls list %ls failed[%d]", text(host16), text(server16), attempt);
          return false;
        })) {
      return false;
    }
    item = &own;
  }
  if (!relativePath.empty()) depth = walk.takeLevel(depth, full, kFunction);

  if (!isFolder) {
    walk.count(false);
    const auto [folder, name] = splitLast(relativePath);
    TransferFileEntry entry;
    entry.destSubDir_ = folder;
    entry.name_ = name;
    entry.srcSubDir_ = join(relativeBase_, folder);
    entry.size_ = static_cast<uint64_t>(std::max<int64_t>(item->size(), 0));
    entry.addedInfo_ = JobAddedInfo::kNone;
    walk.info.files_.push_back(entry);
    walk.charge(full, kFunction);
    return true;
  }

  walk.count(true);
  if (!relativePath.empty()) {
    walk.info.folders_.push_back({relativePath, join(relativeBase_, relativePath), JobAddedInfo::kNone});
    walk.charge(full, kFunction);
  }
  FtpFileInfoList entries;
  if (!tried([&](int attempt) {
        entries.clear();
        FtpListHandle handle;
        if (!proxy.openList(serverPath, handle)) {
          JM_LOG(DivarLog::kInfo, kFunction, u"%ls opendir %ls failed [%d]", text(host16), text(server16), attempt);
          return false;
        }
        try {
          cancelCheck(walk);
          for (FtpFileInfo entry; proxy.nextFileInfo(handle, entry); entry = FtpFileInfo()) {
            cancelCheck(walk);
            entries.append(std::move(entry));
          }
        } catch (...) {
          // A cancel ends the build, but never leaves the listing open.
          proxy.closeList(handle);
          throw;
        }
        if (!proxy.closeList(handle)) {
          JM_LOG(DivarLog::kInfo, kFunction, u"%ls closedir %ls failed [%d]", text(host16), text(server16), attempt);
          return false;
        }
        return true;
      })) {
    return false;
  }
  std::sort(entries.begin(), entries.end(), [this](const FtpFileInfo& a, const FtpFileInfo& b) {
    if (sortByNumerical_) return StrCmpLogicalW(a.getName().toStdU16String().c_str(), b.getName().toStdU16String().c_str()) < 0;
    return QString::compare(a.getName(), b.getName(), Qt::CaseInsensitive) < 0;
  });
  for (const FtpFileInfo& entry : entries) {
    const QString& name = entry.getName();
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\')) {
      JM_LOG(DivarLog::kInfo, kFunction, u"%ls refused entry \"%ls\" in %ls", text(host16), text(name.toStdU16String()),
             text(server16));
      continue;
    }
    if (!makeSrcTransferInfoFTP(proxy, walk, depth, walkBase, join(relativePath, name.toStdU16String()), &entry)) {
      return false;
    }
  }
  return true;
}
