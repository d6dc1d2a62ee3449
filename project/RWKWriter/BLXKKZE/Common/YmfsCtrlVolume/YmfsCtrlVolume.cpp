#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "BLXKKZE/Common/Util/DeviceControl.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeFreeSpace.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "rwkfsctl.h"
#include "win32/runtime.h"
#include "win32/volume_size.h"

namespace {

using DRULWriterLastError::DRULLastErrorManager;

std::mutex settingsLock;
YmfsCtrlVolume::Settings processSettings;
bool writePolicyRead = false;

constexpr EXECUTION_STATE kStayAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED;

template <typename F>
void UpdateSettings(F change) {
  std::lock_guard guard(settingsLock);
  change(processSettings);
}

template <typename T>
T Read(T YmfsCtrlVolume::Settings::*field) {
  std::lock_guard guard(settingsLock);
  return processSettings.*field;
}

template <typename T>
void Store(T YmfsCtrlVolume::Settings::*field, const T& value) {
  std::lock_guard guard(settingsLock);
  processSettings.*field = value;
}

}  // namespace

YmfsCtrlVolume::YmfsCtrlVolume(std::u16string volumePath) : path_(std::move(volumePath)) {}

YmfsCtrlVolume::~YmfsCtrlVolume() {
  if (privileged_) exitPrivilegedMode();
  closeVolumeHandle();
}

YmfsCtrlVolume::Settings YmfsCtrlVolume::settings() {
  std::lock_guard guard(settingsLock);
  return processSettings;
}

void YmfsCtrlVolume::setVolumeParameters(uint32_t maxWriteRetryR, bool verifyOnWrite, uint32_t discSpanThld,
                                         const std::u16string& cacheFolderPath, bool discSpanInhibit,
                                         uint8_t dfltFsFlshPlcy, uint32_t pckdWrtMaxFNum, uint32_t pckdWrtEndSects,
                                         bool disableLocalCache) {
  UpdateSettings([&](Settings& s) {
    s.maxWriteRetryR = maxWriteRetryR;
    s.verifyOnWrite = verifyOnWrite;
    s.discSpanThld = discSpanThld;
    s.cacheFolderPath = cacheFolderPath;
    s.discSpanInhibit = discSpanInhibit;
    s.dfltFsFlshPlcy = dfltFsFlshPlcy;
    s.pckdWrtMaxFNum = pckdWrtMaxFNum;
    s.pckdWrtEndSects = pckdWrtEndSects;
    s.disableLocalCache = disableLocalCache;
  });
}

void YmfsCtrlVolume::setNewAllocatedVolume(bool value) { Store(&Settings::newAllocatedVolume, value); }

bool YmfsCtrlVolume::isNewAllocatedVolume() { return Read(&Settings::newAllocatedVolume); }

bool YmfsCtrlVolume::isRMedia() { return Read(&Settings::rMedia); }

bool YmfsCtrlVolume::isGEN3Media() { return Read(&Settings::mediumType) == USBManager::kMediumTypeGen3; }

std::optional<bool> YmfsCtrlVolume::isRMedia(const std::u16string& root) {
  YmfsCtrlVolume volume(root);
  if (!volume.openVolumeHandle()) return std::nullopt;
  return isRMedia();
}

std::optional<int> YmfsCtrlVolume::getDiscLayerType(const std::u16string& root) {
  YmfsCtrlVolume volume(root);
  if (!volume.openVolumeHandle()) return std::nullopt;
  return volume.getDiscLayerType();
}

uint32_t YmfsCtrlVolume::getBufferNum() { return Read(&Settings::bufferNum); }
std::u16string YmfsCtrlVolume::getCacheFolderPath() { return Read(&Settings::cacheFolderPath); }
uint8_t YmfsCtrlVolume::getDfltFsFlshPlcy() { return Read(&Settings::dfltFsFlshPlcy); }
bool YmfsCtrlVolume::getDisableLocalCache() { return Read(&Settings::disableLocalCache); }
uint32_t YmfsCtrlVolume::getDiscFullMarginBlocks() { return Read(&Settings::discFullMarginBlocks); }
uint32_t YmfsCtrlVolume::getDiscFullMarginBlocksForLastDisc() {
  return Read(&Settings::discFullMarginBlocksForLastDisc);
}
uint32_t YmfsCtrlVolume::getDiscSpanThld() { return Read(&Settings::discSpanThld); }
bool YmfsCtrlVolume::getGenerateParity() { return Read(&Settings::generateParity); }
uint32_t YmfsCtrlVolume::getMaxWriteRetryR() { return Read(&Settings::maxWriteRetryR); }
uint8_t YmfsCtrlVolume::getMediumType() { return Read(&Settings::mediumType); }
bool YmfsCtrlVolume::getNewWrite() { return Read(&Settings::newWrite); }
uint32_t YmfsCtrlVolume::getOptimalReadWriteBlocks() { return Read(&Settings::optimalReadWriteBlocks); }
uint32_t YmfsCtrlVolume::getParityInClusterBlocks() { return Read(&Settings::parityInClusterBlocks); }
uint32_t YmfsCtrlVolume::getPckdWrtEndSects() { return Read(&Settings::pckdWrtEndSects); }
uint32_t YmfsCtrlVolume::getPckdWrtMaxFNum() { return Read(&Settings::pckdWrtMaxFNum); }
uint32_t YmfsCtrlVolume::getRSVNum() { return Read(&Settings::rsvNum); }
uint32_t YmfsCtrlVolume::getReserveWriteBlocks() { return Read(&Settings::reserveWriteBlocks); }
bool YmfsCtrlVolume::getVerifyOnWrite() { return Read(&Settings::verifyOnWrite); }
uint32_t YmfsCtrlVolume::getWriteClusterBlocks() { return Read(&Settings::writeClusterBlocks); }
bool YmfsCtrlVolume::isDiscSpanInhibit() { return Read(&Settings::discSpanInhibit); }
bool YmfsCtrlVolume::isSerializedNRTFilesModified() { return Read(&Settings::serializedNRTFilesModified); }
void YmfsCtrlVolume::setCacheFolderPath(const std::u16string& path) { Store(&Settings::cacheFolderPath, path); }
void YmfsCtrlVolume::setDfltFsFlshPlcy(uint8_t policy) { Store(&Settings::dfltFsFlshPlcy, policy); }
void YmfsCtrlVolume::setDisableLocalCache(bool value) { Store(&Settings::disableLocalCache, value); }
void YmfsCtrlVolume::setDiscSpanInhibit(bool value) { Store(&Settings::discSpanInhibit, value); }
void YmfsCtrlVolume::setDiscSpanThld(uint32_t threshold) { Store(&Settings::discSpanThld, threshold); }
void YmfsCtrlVolume::setGenerateParity(bool value) { Store(&Settings::generateParity, value); }
void YmfsCtrlVolume::setMaxWriteRetryR(uint32_t retries) { Store(&Settings::maxWriteRetryR, retries); }
void YmfsCtrlVolume::setPckdWrtEndSects(uint32_t sectors) { Store(&Settings::pckdWrtEndSects, sectors); }
void YmfsCtrlVolume::setPckdWrtMaxFNum(uint32_t files) { Store(&Settings::pckdWrtMaxFNum, files); }
void YmfsCtrlVolume::setSerializedNRTFilesModified(bool value) { Store(&Settings::serializedNRTFilesModified, value); }
void YmfsCtrlVolume::setVerifyOnWrite(bool value) { Store(&Settings::verifyOnWrite, value); }

void YmfsCtrlVolume::forgetWritePolicy() {
  std::lock_guard guard(settingsLock);
  writePolicyRead = false;
}

bool YmfsCtrlVolume::control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, bool retrying) {
  openedInfo_.reset();
  DWORD returned = 0;
  if (retrying) return Util::wrapperDeviceIoControl(handle_, code, in, inSize, out, outSize, &returned, nullptr);
  return DeviceIoControl(handle_, code, in, inSize, out, outSize, &returned, nullptr) != FALSE;
}

bool YmfsCtrlVolume::openVolumeHandle() {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::openVolumeHandle";
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  frequency_ = frequency.QuadPart;
  closeVolumeHandle();
  if (path_.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    DRULLastErrorManager::set();
    return false;
  }
  const std::u16string device = std::u16string(u"\\\\.\\") + path_[0] + u":";
  handle_ = CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"::CreateFile error GetLastError()=0x%08X", error);
    DRULLastErrorManager::set(error);
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"CreateFile path=%ls m_volumeHandle=%p", device.c_str(),
          static_cast<void*>(handle_));
  readWritePolicyOnce();
  Ymfs::MountInfo info;
  if (getVolumeMountInformation(&info) == KZE_RESULT_SUCCESS) {
    UpdateSettings([&](Settings& s) { s.rMedia = info.isRMedia; });
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"Media type = %ls", info.isRMedia ? u"R Media" : u"RE Media");
    openedInfo_ = info;
  }
  return true;
}

bool YmfsCtrlVolume::readWritePolicyOnce() {
  {
    std::lock_guard guard(settingsLock);
    if (writePolicyRead) return true;
  }
  Ymfs::WritePolicyInformation policy{};
  if (getWritePolicyInformation(&policy) != KZE_RESULT_SUCCESS || !applyWritePolicy(policy)) return false;
  std::lock_guard guard(settingsLock);
  writePolicyRead = true;
  return true;
}

bool YmfsCtrlVolume::applyWritePolicy(const Ymfs::WritePolicyInformation& policy) {
  const Ymfs::WriteSettings digest = Ymfs::DigestWritePolicy(policy);
  if (!digest.valid) {
    KZE_LOG(DRULLogger::LogInfo, u"YmfsCtrlVolume::setWritePolictInformation",
            u"ERROR write policy refused: OptimalReadWriteBlocks=%u ReserveWriteBlocks=%u ErrorReportingWindowBlocks=%u",
            policy.OptimalReadWriteBlocks, policy.ReserveWriteBlocks, policy.ErrorReportingWindowBlocks);
    return false;
  }
  UpdateSettings([&](Settings& s) {
    s.writeClusterBlocks = policy.WriteClusterBlocks;
    s.parityInClusterBlocks = policy.ParityInClusterBlocks;
    s.discFullMarginBlocks = policy.DiscFullMarginBlocks;
    s.discFullMarginBlocksForLastDisc = policy.DiscFullMarginBlocksForLastDisc;
    s.optimalReadWriteBlocks = policy.OptimalReadWriteBlocks;
    s.reserveWriteBlocks = policy.ReserveWriteBlocks;
    s.errorReportingWindowBlocks = policy.ErrorReportingWindowBlocks;
    s.newWrite = digest.newWrite;
    s.rsvNum = digest.rsvNum;
    s.bufferNum = digest.bufferNum;
  });
  return true;
}

void YmfsCtrlVolume::closeVolumeHandle() {
  openedInfo_.reset();
  verifyModeSet_ = false;
  if (handle_ == INVALID_HANDLE_VALUE) return;
  KZE_LOG(DRULLogger::LogDebug, u"YmfsCtrlVolume::closeVolumeHandle", u"CloseHandle m_volumeHandle=%p",
          static_cast<void*>(handle_));
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

KZE_RESULT YmfsCtrlVolume::openVolumeHandleAndEnterPrivilegedMode() {
  if (!openVolumeHandle()) return KZE_RESULT_ERROR_VOLUME_OPEN;
  return enterPrivilegedMode(true);
}

KZE_RESULT YmfsCtrlVolume::enterPrivilegedMode(bool checkVolume) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::enterPrivilegedMode";
  if (checkVolume) {
    // The answer the open just read serves when nothing was asked on the handle since.
    Ymfs::MountInfo info;
    if (openedInfo_) {
      info = *openedInfo_;
    } else {
      const KZE_RESULT result = getVolumeMountInformation(&info);
      if (result != KZE_RESULT_SUCCESS) return result;
    }
    if (info.writeProtected) return KZE_RESULT_ERROR_WRITE_PROTECTED;
    if (info.volumeStatus != 1) return KZE_RESULT_ERROR_VOLUME_REQUEST;
    UpdateSettings([&](Settings& s) {
      s.rMedia = info.isRMedia;
      s.generateParity = info.volumeType == 0;
    });
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"Media type = %ls", info.isRMedia ? u"R Media" : u"RE Media");
  }
  // The driver keeps a registration for the volume until another process registers: a process that
  // registered before (the core API does when it opens the volume, every entry here did) enters at
  // once, and only an entry refused registers and tries again.
  SetThreadExecutionState(kStayAwake);
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"%ls", u"RWKFSCTL_ENTER_PRIVILEGED_MODE");
  const WCHAR* failed = nullptr;
  if (!control(RWKFSCTL_ENTER_PRIVILEGED_MODE, nullptr, 0, nullptr, 0, false)) {
    if (!control(RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, nullptr, 0, nullptr, 0, false)) {
      failed = u"RWKFSCTL_REGISTER_PRIVILEGED_PROCESS";
    } else if (!control(RWKFSCTL_ENTER_PRIVILEGED_MODE, nullptr, 0, nullptr, 0, false)) {
      failed = u"RWKFSCTL_ENTER_PRIVILEGED_MODE";
    }
  }
  if (!failed) {
    privileged_ = true;
    return KZE_RESULT_SUCCESS;
  }
  const DWORD error = GetLastError();
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"%ls error : GetLastError()=0x%X", failed, error);
  DRULLastErrorManager::set(error);
  SetThreadExecutionState(ES_CONTINUOUS);
  return KZE_RESULT_ERROR_ENTER_PRIVILEGED;
}

KZE_RESULT YmfsCtrlVolume::exitPrivilegedMode() {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::exitPrivilegedMode";
  privileged_ = false;
  LARGE_INTEGER start{}, end{};
  QueryPerformanceCounter(&start);
  const bool ok = control(RWKFSCTL_EXIT_PRIVILEGED_MODE, nullptr, 0, nullptr, 0, false);
  QueryPerformanceCounter(&end);
  const DWORD error = GetLastError();
  SetThreadExecutionState(ES_CONTINUOUS);
  if (!ok) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"RWKFSCTL_EXIT_PRIVILEGED_MODE error : GetLastError()=0x%X", error);
    DRULLastErrorManager::set(error);
    return KZE_RESULT_ERROR_EXIT_PRIVILEGED;
  }
  const auto micros = static_cast<long long>(static_cast<double>(end.QuadPart - start.QuadPart) * 1000000.0 /
                                             static_cast<double>(frequency_ ? frequency_ : 1));
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"RWKFSCTL_EXIT_PRIVILEGED_MODE success. elapsed time(micro sec)=%lld",
          micros);
  return KZE_RESULT_SUCCESS;
}

YmfsCtrlVolume::FILESYSTEMNAME_STATUS YmfsCtrlVolume::fileSystemNameCheck() const {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::fileSystemNameCheck";
  // A volume the open just found usable in its mount information (nothing asked on the handle since)
  // is mounted by this file system, not raw, and so carries the name "JOVUDF": not asked again.
  if (openedInfo_ && openedInfo_->volumeStatus == 1) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"filesystem name is [%ls] (mount information)", u"JOVUDF");
    return FILESYSTEM_JOVUDF;
  }
  WCHAR name[16] = {};
  const std::u16string root = path_ + u"\\";
  // An open volume handle answers without another open of the root; the root's path serves when
  // there is none or it cannot answer.
  const bool byHandle = handle_ != INVALID_HANDLE_VALUE &&
                        GetVolumeInformationByHandleW(handle_, nullptr, 0, nullptr, nullptr, nullptr, name, 16);
  if (!byHandle && !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, 16)) {
    const DWORD error = GetLastError();
    DRULLastErrorManager::set(error);
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"::GetVolumeInformationW() error : GetLastError()=0x%X", error);
    return FILESYSTEM_UNREADABLE;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"filesystem name is [%ls]", name);
  if (fileSystemNameStatus(name) == FILESYSTEM_JOVUDF) return FILESYSTEM_JOVUDF;
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"invalid filesystem name : %ls", name);
  return FILESYSTEM_OTHER;
}

KZE_RESULT YmfsCtrlVolume::getVolumeMountInformation(Ymfs::MountInformation* raw) {
  *raw = {};
  if (!control(RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, raw, sizeof *raw, false)) {
    const DWORD error = GetLastError();
    DRULLastErrorManager::set(error);
    KZE_LOG(DRULLogger::LogInfo, u"YmfsCtrlVolume::getVolumeMountInformation",
            u"RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION error GetLastError()=0x%08X", error);
    return KZE_RESULT_ERROR_MOUNT_INFORMATION;
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT YmfsCtrlVolume::getVolumeMountInformation(Ymfs::MountInfo* info) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::getVolumeMountInformation";
  Ymfs::MountInformation raw;
  const KZE_RESULT result = getVolumeMountInformation(&raw);
  if (result != KZE_RESULT_SUCCESS) return result;
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION MountStatus=0x%08X WriteProtectReasonFlags=0x%08X "
          u"AccessMode=0x%08X MediumType=0x%02X VolumeStatus=0x%02X VolumeTypeAndInformationVersion=0x%02X ",
          raw.MountStatus, raw.WriteProtectReasonFlags, raw.AccessMode, raw.MediumType, raw.VolumeStatus,
          raw.VolumeTypeAndInformationVersion);
  *info = Ymfs::DigestMountInformation(raw);
  if (info->volumeStatus == 1) {
    UpdateSettings([&](Settings& s) { s.mediumType = info->mediumType; });
  } else {
    KZE_LOG(DRULLogger::LogInfo, kFunction,
            u"invalid volume !! MountStatus=0x%08X WriteProtectReasonFlags=0x%08X AccessMode=0x%08X "
            u"MediumType=0x%02X VolumeStatus=0x%02X ",
            raw.MountStatus, raw.WriteProtectReasonFlags, raw.AccessMode, raw.MediumType, raw.VolumeStatus);
  }
  return KZE_RESULT_SUCCESS;
}

namespace {

KZE_RESULT RequestFailed(const WCHAR* function, const WCHAR* request, KZE_RESULT result) {
  const DWORD error = GetLastError();
  DRULLastErrorManager::set(error);
  KZE_LOG(DRULLogger::LogInfo, function, u"%ls error GetLastError()=0x%08X", request, error);
  return result;
}

}  // namespace

KZE_RESULT YmfsCtrlVolume::getWritePolicyInformation(Ymfs::WritePolicyInformation* p) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::getWritePolicyInformation";
  if (!control(RWKFSCTL_GET_WRITE_POLICY_INFORMATION, nullptr, 0, p, sizeof *p, false)) {
    return RequestFailed(kFunction, u"RWKFSCTL_GET_WRITE_POLICY_INFORMATION", KZE_RESULT_ERROR_VOLUME_REQUEST);
  }
  KZE_LOG(DRULLogger::LogInfo, kFunction,
          u"RWKFSCTL_GET_WRITE_POLICY_INFORMATION ModeFlags=%u WriteClusterBlocks=%u ParityInClusterBlocks=%u "
          u"DiscFullMarginBlocks=%u DiscFullMarginBlocksForLastDisc=%u OptimalReadWriteBlocks=%u "
          u"ReserveWriteBlocks=%u ErrorReportingWindowBlocks=%u ",
          p->ModeFlags, p->WriteClusterBlocks, p->ParityInClusterBlocks, p->DiscFullMarginBlocks,
          p->DiscFullMarginBlocksForLastDisc, p->OptimalReadWriteBlocks, p->ReserveWriteBlocks,
          p->ErrorReportingWindowBlocks);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT YmfsCtrlVolume::getLastFileIndex(int64_t* fileIndex) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::getLastFileIndex";
  *fileIndex = 0;
  if (!control(RWKFSCTL_GET_LAST_FILE_INDEX, nullptr, 0, fileIndex, sizeof *fileIndex, false)) {
    return RequestFailed(kFunction, u"RWKFSCTL_GET_LAST_FILE_INDEX", KZE_RESULT_ERROR_VOLUME_REQUEST);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_GET_LAST_FILE_INDEX fileIndex=%lld",
          static_cast<long long>(*fileIndex));
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT YmfsCtrlVolume::getMediaEvent(bool* eject) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::getMediaEvent";
  uint32_t event = 0;
  *eject = false;
  if (!control(RWKFSCTL_GET_MEDIA_EVENT, nullptr, 0, &event, sizeof event, false)) {
    return RequestFailed(kFunction, u"RWKFSCTL_GET_MEDIA_EVENT", KZE_RESULT_ERROR_VOLUME_REQUEST);
  }
  *eject = (event & 0xFF) == 1;
  KZE_LOG(DRULLogger::LogDebug, kFunction, *eject ? u"bEject=true" : u"bEject=false");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT YmfsCtrlVolume::setWriteVerifyMode(uint32_t mode) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::setWriteVerifyMode";
  verifyModeSet_ = true;
  if (!control(RWKFSCTL_SET_WRITE_VERIFY_MODE, &mode, sizeof mode, nullptr, 0, false)) {
    return RequestFailed(kFunction, u"RWKFSCTL_SET_WRITE_VERIFY_MODE", KZE_RESULT_ERROR_VOLUME_REQUEST);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_SET_WRITE_VERIFY_MODE verifymode=%d", static_cast<int>(mode));
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT YmfsCtrlVolume::resetWriteVerifyMode() {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::resetWriteVerifyMode";
  if (!verifyModeSet_) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_RESET_WRITE_VERIFY_MODE not needed: no mode set on the handle");
    return KZE_RESULT_SUCCESS;
  }
  if (!control(RWKFSCTL_RESET_WRITE_VERIFY_MODE, nullptr, 0, nullptr, 0, false)) {
    return RequestFailed(kFunction, u"RWKFSCTL_RESET_WRITE_VERIFY_MODE", KZE_RESULT_ERROR_VOLUME_REQUEST);
  }
  verifyModeSet_ = false;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_RESET_WRITE_VERIFY_MODE Success");
  return KZE_RESULT_SUCCESS;
}

bool YmfsCtrlVolume::reserveFileCreartion(int32_t files, int32_t directories) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::reserveFileCreartion";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_RESERVE_FILE_CREATION NumberOfFiles=%d, NumberOfDirectories=%d\n",
          files, directories);
  int32_t input[2] = {files, directories};
  if (!control(RWKFSCTL_RESERVE_FILE_CREATION, input, sizeof input, nullptr, 0, true)) {
    RequestFailed(kFunction, u"RWKFSCTL_RESERVE_FILE_CREATION", KZE_RESULT_ERROR_RESERVE_FILE_CREATION);
    return false;
  }
  return true;
}

KZE_RESULT YmfsCtrlVolume::rebuildFileAllocation(const void* buffer, uint32_t size) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::rebuildFileAllocation";
  constexpr uint32_t kHead = 28;
  if (size >= kHead) {
    uint64_t fileIndex = 0;
    uint32_t streamIndex = 0, count = 0;
    int64_t fileSize = 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::memcpy(&fileIndex, bytes, 8);
    std::memcpy(&streamIndex, bytes + 8, 4);
    std::memcpy(&fileSize, bytes + 16, 8);
    std::memcpy(&count, bytes + 24, 4);
    KZE_LOG(DRULLogger::LogDebug, kFunction,
            u"[####]RWKFSCTL_REBUILD_FILE_ALLOCATION FileIndex=%llu StreamIndex=%lu FileSize=%lld TotalSpaceCount=%lu",
            static_cast<unsigned long long>(fileIndex), streamIndex, static_cast<long long>(fileSize), count);
    for (uint32_t i = 0; i < count && kHead + 12ull * (i + 1) <= size; ++i) {
      uint32_t entry[3];
      std::memcpy(entry, bytes + kHead + 12 * i, 12);
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"%lu: ZoneId=0x%X BlockOffset=0x%X NumberOfBlocks=0x%X", i, entry[0],
              entry[1], entry[2]);
    }
  }
  if (!control(RWKFSCTL_REBUILD_FILE_ALLOCATION, const_cast<void*>(buffer), size, nullptr, 0, true)) {
    const DWORD error = GetLastError();
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"RWKFSCTL_REBUILD_FILE_ALLOCATION error GetLastError()=0x%08X", error);
    return error == ERROR_FILE_NOT_FOUND ? KZE_RESULT_ERROR_REBUILD_FILE_NOT_FOUND : KZE_RESULT_ERROR_VOLUME_REQUEST;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_REBUILD_FILE_ALLOCATION success");
  return KZE_RESULT_SUCCESS;
}

bool YmfsCtrlVolume::sendFsVersion(uint8_t version) {
  uint8_t input[4] = {version, 0, 0, 0};
  if (control(RWKFSCTL_SET_VOLUME_FS_VERSION, input, sizeof input, nullptr, 0, true)) return true;
  KZE_LOG(DRULLogger::LogInfo, u"YmfsCtrlVolume::setVolumeFsVersion",
          u"RWKFSCTL_SET_VOLUME_FS_VERSION error GetLastError()=0x%08X", GetLastError());
  return false;
}

bool YmfsCtrlVolume::setVolumeFsVersion10() {
  if (!path_.empty()) {
    const std::u16string folder = std::u16string(1, path_[0]) + u":\\TARVO\\USERDATA";
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  }
  return sendFsVersion(0);
}

bool YmfsCtrlVolume::setVolumeFsVersion15() {
  return sendFsVersion(6);
}

std::optional<int> YmfsCtrlVolume::getDiscLayerType() const {
  if (isRMedia()) return 3;
  return std::nullopt;
}

namespace {

uint64_t cachedCapacity = 0;
uint64_t cachedFree = 0;

}  // namespace

KZE_RESULT YmfsCtrlVolume::getDiskFreeSpace(const std::u16string& root, uint64_t* capacity, uint64_t* freeSpace,
                                            bool refresh) {
  return getDiskFreeSpaceOfVolume(root, INVALID_HANDLE_VALUE, capacity, freeSpace, refresh);
}

KZE_RESULT getDiskFreeSpaceOfVolume(const std::u16string& root, HANDLE volume, uint64_t* capacity,
                                    uint64_t* freeSpace, bool refresh) {
  static constexpr const WCHAR* kFunction = u"YmfsCtrlVolume::getDiskFreeSpace";
  std::lock_guard guard(settingsLock);
  if (refresh) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"Call GetDiskFreeSpaceExW");
    ULARGE_INTEGER available{}, total{}, totalFree{};
    const std::u16string directory = root + u"\\";
    const bool byHandle = volume != INVALID_HANDLE_VALUE && volume != nullptr &&
                          GetDiskFreeSpaceExByHandle(volume, &available, &total, &totalFree);
    if (!byHandle && !GetDiskFreeSpaceExW(directory.c_str(), &available, &total, &totalFree)) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"GetDiskFreeSpaceExW error GetLastError=%u", GetLastError());
      return KZE_RESULT_ERROR_VOLUME_REQUEST;
    }
    cachedCapacity = total.QuadPart;
    cachedFree = available.QuadPart;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_mediaCapacity=0x%llX m_freeSpace=0x%llX",
            static_cast<unsigned long long>(cachedCapacity), static_cast<unsigned long long>(cachedFree));
  }
  *capacity = cachedCapacity;
  *freeSpace = cachedFree;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"getDiskFreeSpace SUCCESS mediaCapacity=%llu freeSpace=%llu",
          static_cast<unsigned long long>(cachedCapacity), static_cast<unsigned long long>(cachedFree));
  return KZE_RESULT_SUCCESS;
}

void YmfsCtrlVolume::initDiskFreeSpace() {
  std::lock_guard guard(settingsLock);
  cachedCapacity = 0;
  cachedFree = 0;
}
