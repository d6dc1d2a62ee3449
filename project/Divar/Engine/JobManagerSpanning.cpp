// Cartridge spanning: a group that filled its cartridge waits, suspended, at the head of the spanning
// queue until the user puts another cartridge in; that cartridge is checked (not one the group used,
// mounted, writable, room for the job that stopped, empty) and the group continues on it: its
// destination folders made again, the stopped job set back, its progress restored and the label
// "old > new" stored.
#include <QString>

#include <algorithm>

#include "DivarLog.h"
#include "JOVDriveObject.h"
#include "JobExec.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "LibDriveImpl.h"

namespace {

constexpr const char16_t* kSource = u"JobManager";
#define JM_LOG(level, function, ...) DIVAR_LOG(level, kSource, function, __VA_ARGS__)

std::u16string wide(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

std::string narrow(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// The added information of a folder that could not be made on the new cartridge.
int32_t addedOfMakeDir(LibDriveIf::MakeDirStatus status) {
  switch (status) {
    case LibDriveIf::MakeDirAlreadyExists:
      return AddedCode::FolderExists;
    case LibDriveIf::MakeDirAccessDenied:
      return AddedCode::DestinationAccessDenied;
    case LibDriveIf::MakeDirWriteProtected:
      return AddedCode::CartridgeWriteProtected;
    case LibDriveIf::MakeDirDiskFull:
      return AddedCode::NoFreeSpace;
    default:
      return AddedCode::InternalError;
  }
}

}  // namespace

void JobManager::doRestartJGCartridgeSpanning(jg_id_type id) {
  constexpr const char16_t* kFunction = u"JobManager::doRestartJGCartridgeSpanning";
  const JobGroupPtr group = getJobGroupByID(id);
  if (!group) {
    JM_LOG(DivarLog::kInfo, kFunction, u"getJobGroupByID(jgid_=%d) returns 0", static_cast<int>(id));
    post(new ThreadMessage(MsgSpanningDequeue));
    return;
  }
  const std::u16string root = group->getDestinationVolume();
  const CartridgeSpanningStatus::STATUS result = checkCartridgeSpanning(root, id);
  if (result != CartridgeSpanningStatus::Usable) {
    JM_LOG(DivarLog::kInfo, kFunction, u"checkCartridgeSpanning(jg->getDestVolume()=%ls, msg->jgid=%d) result=%d",
           root.c_str(), static_cast<int>(id), static_cast<int>(result));
    events().jmev_beginCartridgeSpanning_checkResult(id, result);
    return;
  }
  post(new ThreadMessage(MsgSpanningDequeue));
  if (group->getStatus() == GroupCode::Suspended) {
    continueCartridgeSpanning(group, group->getSpanningJob(), group->getSpanningExec());
    return;
  }
  JM_LOG(DivarLog::kInfo, kFunction, u"Cencel request. but JobGroupID=%u is not suspended. JobGroupStatus=%d", id,
         group->getStatus());
  cancelJobGroupByError(group);
}

CartridgeSpanningStatus::STATUS JobManager::checkCartridgeSpanning(const std::u16string& root, jg_id_type id) {
  constexpr const char16_t* kFunction = u"JobManager::checkCartridgeSpanning";
  std::lock_guard lock(managerMutex_);
  const std::shared_ptr<JOVDriveObject> drive = getJOV(root);
  if (!drive) return CartridgeSpanningStatus::Usable;
  if (isAlreadyUsed(id)) {
    JM_LOG(DivarLog::kInfo, kFunction, u"cartridge alread used. drive_root=%ls, ", root.c_str());
    return CartridgeSpanningStatus::AlreadyUsed;
  }
  // The cartridge was just swapped: nothing cached of the previous one may answer.
  drive->clearMountInformationCache();
  const JOVDriveObject::MountInformation mount = drive->refreshMountInformation();
  if (!mount.mounted) {
    JM_LOG(DivarLog::kInfo, kFunction, u"%ls not mounted", root.c_str());
    return CartridgeSpanningStatus::NotMounted;
  }
  if (!mount.writable) {
    JM_LOG(DivarLog::kInfo, kFunction, u"%ls read only", root.c_str());
    return CartridgeSpanningStatus::ReadOnly;
  }
  uint64_t capacity = 0, remaining = 0;
  if (!drive->getCapacityBytes(capacity, remaining, true, false)) {
    JM_LOG(DivarLog::kInfo, kFunction, u"getCapacityBytes error.");
    return CartridgeSpanningStatus::NotMounted;
  }
  const JobGroupPtr group = getJobGroupByID(id);
  if (const JobPtr job = group ? group->getSpanningJob() : nullptr) {
    const uint64_t size = job->getCartridgeSize();
    if (size > remaining) {
      JM_LOG(DivarLog::kInfo, kFunction, u"%ls nospace. jovSize(%llu) remain(%llu)", root.c_str(),
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(remaining));
      return CartridgeSpanningStatus::NoSpace;
    }
  }
  uint32_t count = 0;
  if (!drive->getFileCount(count)) {
    JM_LOG(DivarLog::kInfo, kFunction, u"getFileCount error.");
    return CartridgeSpanningStatus::NotMounted;
  }
  if (count >= 2) {
    JM_LOG(DivarLog::kInfo, kFunction, u"%ls exist file or folder. fileNum(%lu)", root.c_str(), static_cast<unsigned long>(count));
    return CartridgeSpanningStatus::NotEmpty;
  }
  return CartridgeSpanningStatus::Usable;
}

bool JobManager::isAlreadyUsed(jg_id_type id) {
  const JobGroupPtr group = getJobGroupByID(id);
  if (!group) return false;
  const std::shared_ptr<JOVDriveObject> drive = getJOV(group->getDestinationVolume());
  std::string serial, product;
  if (!drive || !drive->getMediaSerialNumber(serial) || !drive->getMediaProductName(product)) return false;
  JM_LOG(DivarLog::kInfo, u"JobManager::isAlreadyUsed", u"mediaSerialNo=[%hs], productName=[%hs]", serial.c_str(),
         product.c_str());
  return group->isUsedCartridge(serial, product);
}

bool JobManager::refreshCartridgeData_Destination(const JobGroupPtr& group) {
  const std::shared_ptr<JOVDriveObject> drive = getJOV(group->getDestinationVolume());
  if (!drive) {
    JM_LOG(DivarLog::kInfo, u"JobManager::refreshCartridgeData_Destination", u"pCallback_->getJOV(jg->getDestVolume() returns 0");
    return false;
  }
  drive->clearLabelCache();
  JobGroup::CartridgeInfo cartridge;
  cartridge.volumeLabel = drive->getVolumeLabel();
  cartridge.serialNumber = wide(drive->getSerialNumber());
  cartridge.modelName = drive->modelName().toStdU16String();
  std::string serial, product;
  if (drive->getMediaSerialNumber(serial)) cartridge.mediaSerialNumber = wide(serial);
  if (drive->getMediaProductName(product)) cartridge.mediaProductName = wide(product);
  group->setDestinationCartridgeInfo(cartridge);
  return true;
}

void JobManager::continueCartridgeSpanning(const JobGroupPtr& group, const JobPtr& job, const std::shared_ptr<JobExec>& exec) {
  constexpr const char16_t* kFunction = u"JobManager::continueCartridgeSpanning";
  if (!exec || !job) {
    JM_LOG(DivarLog::kInfo, kFunction, u"JobGroupID=%u has no spanning job", group->getJobGroupID());
    cancelJobGroupByError(group);
    return;
  }
  if (!refreshCartridgeData_Destination(group)) {
    cancelJobGroupByError(group);
    return;
  }
  // The destination folder and the folders above it, made from the shallowest. The execution left
  // its exclusive access when it stopped, so a handle of our own may make them.
  const std::u16string root = group->getDestinationVolume();
  std::u16string folder = LibDriveImpl::joinPath(root, group->getDestinationPath());
  if (folder.size() < 2 || folder.compare(folder.size() - 2, 2, u":\\") != 0) {
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    std::vector<std::u16string> folders;
    for (std::u16string path = folder; path.size() > root.size() && path != root;) {
      folders.push_back(path);
      const size_t slash = path.rfind(u'\\');
      if (slash == std::u16string::npos) break;
      path.resize(slash);
    }
    LibDriveImpl direct;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      DWORD error = 0;
      const LibDriveIf::MakeDirStatus made = direct.makeDir(*it, error);
      if (made == LibDriveIf::MakeDirSuccess) continue;
      JM_LOG(DivarLog::kInfo, kFunction, u"makeDir(%ls) result=%d error=%lu", it->c_str(), static_cast<int>(made),
             static_cast<unsigned long>(error));
      group->clearNoSpaceAddedInformation();
      group->setAddedInformation(addedOfMakeDir(made), job->getJobID());
      cancelJobGroupByError(group);
      return;
    }
  }
  group->setSpanningRestartIndex(job->getJobID());

  // The folder jobs after the last file job run again: their folders are made on the new cartridge.
  std::shared_ptr<JobList> list;
  group->getJobList(list, true);
  if (list) {
    for (auto it = list->rbegin(); it != list->rend() && (*it)->isFolderJob(); ++it) (*it)->setStatus(JobCode::Registered);
  }
  if (job->getStatus() == JobCode::Failed && job->getAddedInformation() == AddedCode::NoFreeSpace) {
    job->setStatus(JobCode::Registered);
    group->reserveAgain(job->getCartridgeSize());
    group->clearNoSpaceAddedInformation();
    job->setAddedInformation(AddedCode::None);
    job->progress().reset();
  }
  if (group->isSpanningResumeSaved()) {
    const auto [bytes, milliseconds] = group->getSpanningResumePoint();
    std::lock_guard groupLock(group->mutex());
    group->progress().set(bytes, milliseconds);
  }
  const std::optional<JobGroup::CartridgeInfo> cartridge = group->getDestinationCartridgeInfo();
  group->addUsedCartridge({narrow(cartridge->mediaSerialNumber), narrow(cartridge->mediaProductName)});
  group->setDestinationVolumeLabel(group->getDestinationVolumeLabel() + u" > " + cartridge->volumeLabel);
  if (store_) store_->updateJobGroup(group, JobGroupDataBase::GroupDestinationVolumeLabel);
  group->setSpanningJob({});
  group->setSpanningExec({});

  events().jmev_beginCartridgeSpanning_restarting();
  {
    std::lock_guard lock(managerMutex_);
    updateTotalProgress(group->getJobGroupID());
    resetRemainingTime();
    executions_[exec.get()] = exec;
  }
  JM_LOG(DivarLog::kInfo, kFunction, u"JobGroupID=%u continues on %ls", group->getJobGroupID(), cartridge->volumeLabel.c_str());
  exec->execute();
}
