// JOVDriveObject: the mount record with its background refresh and caches, capacity, usage, counts and
// policy, the model with its generation and transfer rates, the serial numbers, the medium's product
// name and the volume label.
#include <QThread>

#include <algorithm>
#include <cstring>
#include <utility>

#include "DivarLog.h"
#include "JOVDriveObject.h"
#include "LibDriveGuard.h"
#include "LibDriveImpl.h"
#include "YQEUtilityLib.h"

namespace {

constexpr const char16_t* kSource = u"JovDriveObject";

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Runs a read on a handle of its own, closed in every case; exceptions are logged under `function`
// and give false.
template <typename Body>
bool withOwnHandle(LibDriveIf& drive, const std::u16string& root, bool readOnly, bool noAccess,
                   const char16_t* function, Body&& body) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  const bool result = LibDriveGuard::guardedIn(kSource, function, false, [&] {
    return drive.openVolume(root, readOnly, &handle, noAccess) && body(handle);
  });
  if (handle != INVALID_HANDLE_VALUE) drive.closeVolume(&handle);
  return result;
}

}  // namespace

#define DRIVE_LOG(function, ...) DIVAR_LOG(DivarLog::kInfo, kSource, function, __VA_ARGS__)

JOVDriveObject::MountInformation JOVDriveObject::mountInformationOf(const LibDriveIf::RWKFS_MOUNT_INFORMATION& r) {
  MountInformation record;
  record.mounted = r.MountStatus == 0;
  record.fileSystemAccess = r.AccessMode == 0;
  record.writable = r.WriteProtectReasonFlags == 0;
  record.mediaType = JOVDriveModels::mediaTypeOf(r.MediumType);
  record.maxFileCount = JOVDriveModels::maxFileCountOf(r);
  record.formattable = JOVDriveModels::isFormattable(r);
  record.restoreCapacityRequired = JOVDriveModels::isRestoreCapacityRequired(r);
  record.finalizable = JOVDriveModels::isFinalizable(r);
  return record;
}

// ---- Mount record ----------------------------------------------------------------------------------

void Thread_getMountInformation::run() {
  if (!owner) return;
  constexpr const char16_t* kFunction = u"Thread_getMountInformation::run";
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"[####]makeMountInformationCache begin");
  bool changed = false;
  for (;;) {
    const JOVDriveObject::MountInformation record = owner->getMountInformation_impl();
    std::lock_guard lock(owner->mountMutex);
    // Asked again (or cleared) while reading: what was read may be older than the request.
    if (std::exchange(owner->refreshAgain, false)) continue;
    changed = owner->storeMountRecord(record);
    owner->cachedMediaType = record.mediaType;
    owner->mediaTypeCached = true;
    // A record without a media type leaves the refresh pending: no further one starts until the cache
    // is cleared or refreshed.
    if (record.mediaType != 0) owner->mountCacheState = 2;
    owner->refreshRunning = false;
    break;
  }
  // The owner waits for this thread before it goes.
  if (changed) owner->reportMountRecordChange();
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"[####]makeMountInformationCache end");
}

JOVDriveObject::MountInformation JOVDriveObject::getMountInformation_impl() {
  MountInformation record;
  withOwnHandle(*libDrive, driveRoot, true, false, u"JOVDriveObject::getMountInformation_impl", [&](HANDLE& handle) {
    LibDriveIf::RWKFS_MOUNT_INFORMATION information{};
    if (!libDrive->getMountInformation(&handle, information)) return false;
    record = mountInformationOf(information);
    {
      std::lock_guard lock(mountMutex);
      cachedMediaType = record.mediaType;
      mediaTypeCached = true;
    }
    allocationUnit = blockSize * (record.mediaType == 8 ? 128 : 32);
    return true;
  });
  return record;
}

JOVDriveObject::MountInformation JOVDriveObject::getMountInformation() {
  std::lock_guard lock(mountMutex);
  if (mountCacheState != 1) {
    mountCacheState = 1;
    if (refreshRunning) {
      refreshAgain = true;
    } else {
      // The refresh before has stored its result and takes no lock any more; its thread may still be
      // leaving run().
      mountInfoThread.wait();
      refreshRunning = true;
      mountInfoThread.owner = this;
      mountInfoThread.start(QThread::InheritPriority);
    }
  }
  return mountRecord;
}

void JOVDriveObject::waitMountInformation() { mountInfoThread.wait(); }

// Read with no lock held, so that the windows' cached answers never wait for the kernel host.
JOVDriveObject::MountInformation JOVDriveObject::refreshMountInformation() {
  const MountInformation record = getMountInformation_impl();
  bool changed = false;
  {
    std::lock_guard lock(mountMutex);
    changed = storeMountRecord(record);
    mountCacheState = 2;
  }
  if (changed) reportMountRecordChange();
  return record;
}

bool JOVDriveObject::storeMountRecord(const MountInformation& record) {
  return std::exchange(mountRecord, record) != record;
}

void JOVDriveObject::reportMountRecordChange() {
  if (auto owner = engine.lock()) owner->mountInformationChanged(driveRoot);
}

void JOVDriveObject::clearMountInformationCache() {
  std::lock_guard lock(mountMutex);
  mountCacheState = 0;
  mountRecord = MountInformation{};
  refreshAgain = refreshRunning;
  mediaTypeCached = false;
  cachedMediaType = 0;
  labelCached = false;
  ++labelGeneration;
  volumeLabel.clear();
}

bool JOVDriveObject::isWritable() { return getMountInformation().writable; }

bool JOVDriveObject::isFormattable() {
  if (exclusive || lockedByUtility) return false;
  return getMountInformation().formattable;
}

bool JOVDriveObject::isFinalizable() {
  if (exclusive || lockedByUtility) return false;
  return getMountInformation().finalizable;
}

bool JOVDriveObject::isRestoreCapacityRequired() { return getMountInformation().restoreCapacityRequired; }

int32_t JOVDriveObject::getMediaType() {
  {
    std::lock_guard lock(mountMutex);
    if (mediaTypeCached) return cachedMediaType;
  }
  getMountInformation();
  std::lock_guard lock(mountMutex);
  return mediaTypeCached ? cachedMediaType : 0;
}

bool JOVDriveObject::getNominalCapacity(uint64_t& capacity) {
  capacity = JOVDriveModels::nominalCapacityOf(getMountInformation().mediaType);
  return capacity != 0;
}

// ---- Capacity, usage, counts -----------------------------------------------------------------------

bool JOVDriveObject::getCapacityBytes(uint64_t& capacity, uint64_t& remaining, bool fresh, bool skipMountCheck) {
  std::lock_guard lock(driveMutex);
  if (lockedByUtility) {
    DRIVE_LOG(u"JOVDriveObject::getCapacityBytes", u"%s locked by Utility getCapacityBytes failed", driveRoot.c_str());
    return false;
  }
  if (!fresh && exclusive) {
    // A job holds the volume: the figures from before it began.
    if (!capacityCached) return false;
    capacity = cachedCapacity;
    remaining = cachedRemaining;
    return true;
  }
  if (!skipMountCheck && !getMountInformation().mounted) return false;
  LibDriveImpl::VolumeCapacity volume;
  if (!LibDriveImpl::getVolumeCapacity(driveRoot + u"\\", volume)) return false;
  cachedCapacity = capacity = volume.CapacityBytes_;
  cachedRemaining = remaining = volume.ReminingBytes_;
  capacityCached = true;
  return true;
}

bool JOVDriveObject::getDiscUsageInformation(LibDriveIf::RWKFS_DISC_USAGE_INFORMATION& usage) {
  std::lock_guard lock(driveMutex);
  if (!openVolume()) return false;
  const bool read = libDrive->getDiscUsageInformation(&volumeHandle, usage);
  closeVolume();
  return read;
}

bool JOVDriveObject::getFileCount(uint32_t& count) {
  return withOwnHandle(*libDrive, driveRoot, true, false, u"JOVDriveObject::getFileCount", [&](HANDLE& handle) {
    LibDriveIf::RWKFS_FILE_COUNT record{};
    if (!libDrive->getFileCount(&handle, record)) return false;
    count = record.NumberOfFiles + record.NumberOfDirectories;
    return true;
  });
}

bool JOVDriveObject::getPolicy(LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION& policy) {
  return withOwnHandle(*libDrive, driveRoot, true, false, u"JOVDriveObject::getPolicy", [&](HANDLE& handle) {
    return libDrive->getWritePolicyInformation(&handle, policy);
  });
}

void JOVDriveObject::updateMediaCache() {
  MediaCache cache;
  cache.capacityValid = getCapacityBytes(cache.capacity, cache.remaining, true, false);
  cache.volumeLabel = getVolumeLabel();
  cache.mediaType = getMediaType();
  LibDriveIf::RWKFS_DISC_USAGE_INFORMATION usage{};
  {
    std::lock_guard lock(driveMutex);
    if (openVolume()) {
      cache.discUsageValid = libDrive->getDiscUsageInformation(&volumeHandle, usage);
      closeVolume();
    }
  }
  cache.lastWrittenDisc = static_cast<uint8_t>(usage.LastWrittenDiscIndex + 1);
  cache.currentDisc = static_cast<uint8_t>(usage.CurrentDiscIndex + 1);
  cache.totalDiscs = usage.TotalNumberOfDiscs;
  std::lock_guard lock(mediaCacheMutex);
  mediaCache = cache;
}

std::optional<JOVDriveObject::MediaCache> JOVDriveObject::getMediaCache() {
  std::lock_guard lock(mediaCacheMutex);
  return mediaCache;
}

// ---- Model and identity ----------------------------------------------------------------------------

bool JOVDriveObject::getModelName(std::string& name) {
  return withOwnHandle(*libDrive, driveRoot, true, true, u"JOVDriveObject::getModelName", [&](HANDLE& handle) {
    std::string product;
    if (!libDrive->queryInquiry(&handle, product)) return false;
    name = trimmed(product);
    return true;
  });
}

QString JOVDriveObject::modelName() const { return QString::fromStdString(modelName_); }

bool JOVDriveObject::isSupportedModel() const { return JOVDriveModels::findModel(modelName_).has_value(); }

bool JOVDriveObject::isFibreChannelDrive() const {
  const auto model = JOVDriveModels::findModel(modelName_);
  return model && model->fibreChannel;
}

int32_t JOVDriveObject::getJOVGeneration() const {
  if (const auto model = JOVDriveModels::findModel(modelName_)) return model->generation;
  DRIVE_LOG(u"JOVDriveObject::getJOVGeneration", u"unknown modelName %hs", modelName_.c_str());
  return 0;
}

JOVDriveObject::TransferRate JOVDriveObject::getTransferRate(bool forWrite) {
  constexpr const char16_t* kFunction = u"JOVDriveObject::getTransferRate";
  const auto model = JOVDriveModels::findModel(modelName_);
  if (!model) {
    DRIVE_LOG(kFunction, u"unknown modelName %hs", modelName_.c_str());
    return {};
  }
  LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION policy{};
  if (!getPolicy(policy)) {
    DRIVE_LOG(kFunction, u"checkVerifty error");
    return {};
  }
  const int32_t mediaType = getMountInformation().mediaType;
  if (mediaType < 1 || mediaType > 8) {
    DRIVE_LOG(kFunction, u"unknown MediaType");
    return {};
  }
  return JOVDriveModels::transferRateOf(model->rateClass, mediaType, forWrite, policy.Words[0] & 1);
}

std::string JOVDriveObject::getSerialNumber() {
  std::lock_guard lock(driveMutex);
  std::string serial;
  withOwnHandle(*libDrive, driveRoot, false, false, u"JOVDriveObject::getSerialNumber", [&](HANDLE& handle) {
    std::string text;
    if (!libDrive->getSerialNumber(&handle, text, JOVDriveModels::usesLongSerial(modelName_))) return false;
    serial = trimmed(text);
    return true;
  });
  return serial;
}

bool JOVDriveObject::getMediaSerialNumber(std::string& serial) {
  std::lock_guard lock(driveMutex);
  if (!openVolume()) return false;
  LibDriveIf::RWKFS_VOLUME_IDENTITY_INFORMATION identity{};
  const bool read = libDrive->getVolumeIdentityInformation(&volumeHandle, identity);
  if (read) serial = trimmed(std::string(reinterpret_cast<const char*>(identity.Bytes), 32));
  closeVolume();
  return read;
}

bool JOVDriveObject::getMediaProductName(std::string& name) {
  std::lock_guard lock(driveMutex);
  YqeUtilityLib::YQEUtility utility(driveRoot, nullptr);
  YqeUtilityLib::YQEUtility::InformationRequest request;
  request.mediaDetails = true;
  YqeUtilityLib::YQEUtility::DriveInformation information;
  if (utility.getInformation(request, information, std::nullopt) != 0 || !information.mediumModel) return false;
  name = *information.mediumModel;
  return true;
}

// ---- Volume label ----------------------------------------------------------------------------------

std::u16string JOVDriveObject::getVolumeLabel() {
  if (!mediaIn) return {};
  uint64_t generation = 0;
  {
    std::lock_guard lock(mountMutex);
    if (exclusive || lockedByUtility || labelCached) return volumeLabel;
    generation = labelGeneration;
  }
  // Read with no lock held: a slow or stopped host keeps only this caller waiting. A label dropped
  // meanwhile (a new medium, a new label) is not replaced by this older answer.
  std::u16string label;
  const bool read = libDrive->getVolumeLabel(driveRoot, label);
  if (!read) label.clear();
  std::lock_guard lock(mountMutex);
  if (generation != labelGeneration) return label;
  volumeLabel = label;
  labelCached = true;
  labelUnread = !read;
  return volumeLabel;
}

std::u16string JOVDriveObject::getCachedVolumeLabel() {
  if (!mediaIn) return {};
  std::lock_guard lock(mountMutex);
  if (exclusive || lockedByUtility || labelCached) return volumeLabel;
  if (!labelReadRunning) {
    // The read before has ended its work; its thread may still be leaving run().
    labelThread.wait();
    labelReadRunning = true;
    labelThread.owner = this;
    labelThread.start(QThread::InheritPriority);
  }
  return {};
}

void Thread_getVolumeLabel::run() {
  if (!owner) return;
  // A label dropped during the read (a new medium, a new label) is read again.
  for (bool again = true; again;) {
    owner->getVolumeLabel();
    std::lock_guard lock(owner->mountMutex);
    again = owner->mediaIn && !owner->labelCached && !owner->exclusive && !owner->lockedByUtility;
    owner->labelReadRunning = again;
  }
  if (auto engine = owner->engine.lock()) engine->volumeLabelRead(owner->driveRoot);
}

bool JOVDriveObject::setVolumeLabel(const std::u16string& label) {
  const bool set = libDrive->setVolumeLabel(driveRoot + u"\\", label);
  clearMountInformationCache();
  return set;
}
