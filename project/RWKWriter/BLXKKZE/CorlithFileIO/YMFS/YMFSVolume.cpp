#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"

#include "BLXKKZE/Common/Util/DeviceControl.h"
#include "BLXKKZE/Common/Util/Utf8.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeRecords.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "rwkfsctl.h"

namespace CorlithFileIO {
namespace {

using DRULWriterLastError::DRULLastErrorManager;
constexpr int kTrackInformationAttempts = 10;

}  // namespace

YMFSVolume::~YMFSVolume() {
  if (owner_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool YMFSVolume::send(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, bool retrying) {
  if (handle_ == INVALID_HANDLE_VALUE) {
    error_ = ERROR_INVALID_HANDLE;
    return false;
  }
  DWORD returned = 0;
  const bool ok = retrying ? Util::wrapperDeviceIoControl(handle_, code, in, inSize, out, outSize, &returned, nullptr)
                           : DeviceIoControl(handle_, code, in, inSize, out, outSize, &returned, nullptr) != FALSE;
  if (!ok) error_ = GetLastError();
  return ok;
}

KZE_RESULT YMFSVolume::openVolume(const std::u16string& root) {
  // The drive letter is the first byte of the root in UTF-8.
  const std::string root8 = Util::toUtf8(root);
  const std::u16string device =
      std::u16string(u"\\\\.\\") + (root8.empty() ? u"" : std::u16string(1, static_cast<char16_t>(root8[0]))) + u":";
  if (owner_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  owner_ = true;
  handle_ = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::YMFSVolume::openVolume",
            u"ERROR: CreateFile(%ls) error m_dwErrorCode = %08x\n", device.c_str(), error_);
    return KZE_RESULT_ERROR_ENGINE_VOLUME_OPEN;
  }
  return KZE_RESULT_SUCCESS;
}

void YMFSVolume::borrowVolume(HANDLE handle, const std::u16string& root) {
  if (owner_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = handle;
  owner_ = false;
  root_ = root;
}

bool YMFSVolume::syncDriveCache() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::syncDriveCache";
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_SYNC_DRIVE_CACHE m_hVolumeHandle=0x%08x", static_cast<void*>(handle_));
  if (!send(RWKFSCTL_SYNC_DRIVE_CACHE, nullptr, 0, nullptr, 0, true)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR: RWKFSCTL_SYNC_DRIVE_CACHE error m_dwErrorCode = 0x%08x\n", error_);
    DRULLastErrorManager::setWriteError();
    return false;
  }
  DRULLastErrorManager::resetWriteError();
  return true;
}

bool YMFSVolume::getDefectReportCounter(uint32_t* counter) {
  *counter = 0xFFFFFFFF;
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  if (!send(RWKFSCTL_GET_DEFECT_REPORT_COUNTER, nullptr, 0, counter, sizeof *counter, false)) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::YMFSVolume::getDefectReportCounter",
            u"ERROR: RWKFSCTL_GET_DEFECT_REPORT_COUNTER error m_dwErrorCode = %08x\n", error_);
    return false;
  }
  return true;
}

bool YMFSVolume::markVolumeDirty(uint8_t fsFlushPolicy) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::markVolumeDirty";
  if (!YmfsCtrlVolume::isRMedia()) return true;
  uint32_t policy = fsFlushPolicy;
  if (!send(RWKFSCTL_MARK_VOLUME_DIRTY, &policy, sizeof policy, nullptr, 0, true)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR: RWKFSCTL_MARK_VOLUME_DIRTY error m_dwErrorCode = %08x\n", error_);
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_MARK_VOLUME_DIRTY FsFlushPolicy=%u\n", policy);
  return true;
}

bool YMFSVolume::isLvidClose() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::isLvidClose";
  Ymfs::MountInformation raw{};
  if (!send(RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, &raw, sizeof raw, false)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION error GetLastError()=0x%08X", error_);
    return false;
  }
  const bool open = (raw.VolumeStatus & 0x10) != 0;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"VolumeStatus=0x%02X, LVID is %ls", raw.VolumeStatus, open ? u"Open" : u"Close");
  return !open;
}

bool YMFSVolume::enterExclusiveMode() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::enterExclusiveMode";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE");
  if (send(RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE, nullptr, 0, nullptr, 0, false)) return true;
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR: RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE error m_dwErrorCode = %08x\n", error_);
  return false;
}

bool YMFSVolume::exitExclusiveMode() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::exitExclusiveMode";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE");
  if (send(RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE, nullptr, 0, nullptr, 0, false)) return true;
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR: RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE error m_dwErrorCode = %08x\n", error_);
  return false;
}

KZE_RESULT YMFSVolume::getVolumeTrackInfomation(RWKFS_TRACK_INFORMATION* track) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::getVolumeTrackInfomation";
  for (int attempt = 0; attempt < kTrackInformationAttempts; ++attempt) {
    RWKFS_TRACK_INFORMATION answer{};
    if (send(RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, nullptr, 0, &answer, sizeof answer, false)) {
      *track = answer;
      KZE_LOG(DRULLogger::LogDebug, kFunction,
              u"RWKFSCTL_GET_VOLUME_TRACK_INFORMATION trackId=%u, nextWritableBlockOffset=0x%08X numberOfBlocks=0x%08X "
              u"maxCreatableTrackCount=%08X",
              answer.TrackId, answer.NextWritableBlockOffset, answer.NumberOfBlocks, answer.MaxCreatableTrackCount);
      return KZE_RESULT_SUCCESS;
    }
    KZE_LOG(DRULLogger::LogInfo, kFunction,
            u"ERROR: RWKFSCTL_GET_VOLUME_TRACK_INFORMATION error m_dwErrorCode = %08x buffer=%p size=%u", error_,
            static_cast<void*>(&answer), static_cast<unsigned>(sizeof answer));
  }
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"retry over");
  return KZE_RESULT_ERROR_TRACK_INFORMATION;
}

KZE_RESULT YMFSVolume::getVolumeTrackWriteResourceInformation(TrackWriteResource* r) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::getVolumeTrackWriteResourceInformation";
  *r = {};
  if (!send(RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION, nullptr, 0, r, sizeof *r, false)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction,
            u"ERROR: RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION error m_dwErrorCode = %08x\n", error_);
    return KZE_RESULT_ERROR_TRACK_WRITE_RESOURCE;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION TrackId=%u, OpcResourceCount=0x%08X "
          u"RemainingPowReallocationMapEntries=0x%08X NumberOfRemainingPowUpdates=%08X",
          r->TrackId, r->OpcResourceCount, r->RemainingPowReallocationMapEntries, r->NumberOfRemainingPowUpdates);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT YMFSVolume::createNewTrack() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::createNewTrack";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_CREATE_NEW_TRAC");
  if (!send(RWKFSCTL_CREATE_NEW_TRACK, nullptr, 0, nullptr, 0, true)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR: RWKFSCTL_CREATE_NEW_TRAC error m_dwErrorCode = %08x\n", error_);
    return KZE_RESULT_ERROR_CREATE_NEW_TRACK;
  }
  DWORD returned = 0;
  DeviceIoControl(handle_, FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, nullptr, 0, &returned, nullptr);
  return KZE_RESULT_SUCCESS;
}

bool YMFSVolume::reserveWriteRange(const RWKFS_BLOCK_RANGE& range) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::reserveWriteRange";
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"RWKFSCTL_RESERVE_WRITE_RANGE m_hVolumeHandle=0x%08X zoneId=%u, blockOffset=0x%08X numberOfBlocks=0x%08X \n",
          static_cast<void*>(handle_), range.ZoneId, range.BlockOffset, range.NumberOfBlocks);
  RWKFS_BLOCK_RANGE in = range;
  if (!send(RWKFSCTL_RESERVE_WRITE_RANGE, &in, sizeof in, nullptr, 0, true)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction,
            u"ERROR: RWKFSCTL_RESERVE_WRITE_RANGE m_dwErrorCode=[0x%08X], m_hVolumeHandle=[0x%08X], zoneId=[%u], "
            u"blockOffset=[0x%08X] numberOfBlocks=[0x%08X] \n",
            error_, static_cast<void*>(handle_), range.ZoneId, range.BlockOffset, range.NumberOfBlocks);
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_RESERVE_WRITE_RANGE end");
  return true;
}

bool YMFSVolume::verifyRange(const RWKFS_BLOCK_RANGE& range) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::verifyRange";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_VERIFY_RANGE zoneId=%u, blockOffset=0x%08X numberOfBlocks=0x%08X \n",
          range.ZoneId, range.BlockOffset, range.NumberOfBlocks);
  RWKFS_BLOCK_RANGE in = range;
  if (send(RWKFSCTL_VERIFY_RANGE, &in, sizeof in, nullptr, 0, true)) return true;
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR: RWKFSCTL_VERIFY_RANGE error m_dwErrorCode = %08x\n", error_);
  return false;
}

bool YMFSVolume::getPerformance(uint32_t input, uint32_t* output) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSVolume::getPerformance";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"start RWKFSCTL_GET_PERFORMANCE m_hVolumeHandle=[0x%08x]",
          static_cast<void*>(handle_));
  *output = 0;
  if (!owner_ && !root_.empty()) {
    // The request needs read access, which the borrowed handle lacks: it goes through an open of the
    // volume of its own (the answer does not depend on the handle; asked only in a recovery).
    YMFSVolume own;
    const bool answered = own.openVolume(root_) == KZE_RESULT_SUCCESS && own.getPerformance(input, output);
    if (!answered) error_ = own.lastError();
    return answered;
  }
  if (!send(RWKFSCTL_GET_PERFORMANCE, &input, sizeof input, output, sizeof *output, false)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR RWKFSCTL_GET_PERFORMANCE input=0x%X m_dwErrorCode==0x%08X\n", input,
            error_);
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_GET_PERFORMANCE input=0x%X output=0x%X", input, *output);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"end");
  return true;
}

}  // namespace CorlithFileIO
