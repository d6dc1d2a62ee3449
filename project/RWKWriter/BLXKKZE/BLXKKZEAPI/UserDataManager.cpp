#include "BLXKKZE/BLXKKZEAPI/UserDataManager.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "BLXKKZE/BLXKKZEAPI/FileWriterBase.h"
#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/BLXKKZEAPI/PackedJournal.h"
#include "BLXKKZE/BLXKKZEAPI/TimerFlushBuffer.h"
#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/BinaryBuffer/AdjestBinaryBuffer.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"
#include "RWKWriter/DRULWriterLastError.h"

namespace BLXKKZE {
namespace {

using DRULWriterLastError::DRULLastErrorManager;

const char* Bool(bool value) { return value ? "true" : "false"; }

// Runs one directory or file operation in privileged mode on the volume of `root`; the volume is
// marked dirty first. `call` returns the Windows call's success; `failure` is the result then.
KZE_RESULT PrivilegedOperation(const std::u16string& root, bool reserveDirectory, KZE_RESULT failure,
                               const WCHAR* function, const std::function<bool()>& call,
                               const std::function<void(DWORD)>& logFailure) {
  // An open container holds the volume's privileged mode, which one handle at a time may hold: the
  // operation goes through the container's volume object then.
  auto proxy = ProxyWriter::current();
  std::shared_ptr<OBase> held = proxy ? proxy->volume() : nullptr;
  std::optional<YmfsCtrlVolume> own;
  YmfsCtrlVolume* volume = nullptr;
  if (held && held->getYmfsCtrlVolume().isPrivileged()) {
    volume = &held->getYmfsCtrlVolume();
  } else {
    volume = &own.emplace(root.substr(0, std::min<size_t>(2, root.size())));
    const KZE_RESULT result = volume->openVolumeHandleAndEnterPrivilegedMode();
    if (result != KZE_RESULT_SUCCESS) return result;
  }
  if (reserveDirectory && !volume->reserveFileCreartion(0, 1)) return KZE_RESULT_ERROR_RESERVE_FILE_CREATION;
  if (!CorlithFileIO::YMFSVolume(volume->getVolumeHandle()).markVolumeDirty(0)) {
    KZE_LOG(DRULLogger::LogInfo, function, u"ERROR : RWKFSCTL_MARK_VOLUME_DIRTY");
    return KZE_RESULT_ERROR_MARK_DIRTY_BEFORE_OPERATION;
  }
  if (!call()) {
    const DWORD error = GetLastError();
    DRULLastErrorManager::set(error);
    logFailure(error);
    return failure;
  }
  return KZE_RESULT_SUCCESS;
}

}  // namespace

KZE_RESULT CreateVolume(const std::u16string& root, const _Volume_Param& p) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::CreateVolume";
  KZE_LOG(DRULLogger::LogInfo, kFunction,
          u"maxWriteRetryR=%d verifyOnWrite=%hs discSpanThld=%d discSpanInhibit=%hs dfltFsFlshPlcy=%d "
          u"pckdWrtMaxFNum=%d pckdWrtEndSects=%d disableLocalCache=%hs ",
          p.maxWriteRetryR, Bool(p.verifyOnWrite), p.discSpanThld, Bool(p.discSpanInhibit), p.dfltFsFlshPlcy,
          p.pckdWrtMaxFNum, p.pckdWrtEndSects, Bool(p.disableLocalCache));
  YmfsCtrlVolume::setVolumeParameters(p.maxWriteRetryR, p.verifyOnWrite, p.discSpanThld, p.cacheFolderPath,
                                      p.discSpanInhibit, static_cast<uint8_t>(p.dfltFsFlshPlcy), p.pckdWrtMaxFNum,
                                      p.pckdWrtEndSects, p.disableLocalCache);
  YmfsCtrlVolume volume(root);
  if (!volume.openVolumeHandle()) return KZE_RESULT_ERROR_VOLUME_OPEN;
  const auto settings = YmfsCtrlVolume::settings();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]volume{getMediumType()=0x%02x, isGEN3Media()=%d}", settings.mediumType,
          YmfsCtrlVolume::isGEN3Media() ? 1 : 0);
  // The RUB follows this medium (a volume of the other generation may have set it before); it cannot
  // change while files of the old geometry are open.
  if (!USBManager::setupRubForMedium(settings.mediumType)) {
    KZE_LOG(DRULLogger::LogError, kFunction, u"the RUB of medium type 0x%02x cannot be set while files are open",
            settings.mediumType);
    return KZE_RESULT_ERROR_VOLUME_OPEN;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]CorlithFileIO::UserDataFileIOImpl::setupParityConstant()");
  ParityConstant::setupParityConstant(settings.writeClusterBlocks, settings.parityInClusterBlocks,
                                      USBManager::getBlockNumOfRub(), YmfsCtrlVolume::isGEN3Media());
  volume.closeVolumeHandle();
  // A file's write ring and its engine's work buffer have this size: set aside now, their pages come
  // in while the session waits for its first file.
  CorlithFileIO::AdjestBinaryBuffer::Prepare(static_cast<uint64_t>(calcCorlithBufferSizeBytes()),
                                             std::max<uint32_t>(1, settings.bufferNum) + 1);
  if (!ProxyWriter::current()) PackedJournal::recoverLeftovers(root);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT CreateUserDataDirectory(const std::u16string& root, const std::u16string& path,
                                   LPSECURITY_ATTRIBUTES security) {
  const std::u16string full = makeUserDataPath(root, path);
  return PrivilegedOperation(
      root, true, KZE_RESULT_ERROR_CREATE_DIRECTORY, u"BLXKKZE::CreateUserDataDirectory",
      [&] { return CreateDirectoryW(full.c_str(), security) != FALSE; },
      [&](DWORD error) {
        KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::CreateUserDataDirectory",
                u"::CreateDirectoryW(%ls,%p) error GetLastError()=0x%08X\n", full.c_str(), static_cast<void*>(security),
                error);
      });
}

KZE_RESULT DeleteUserDataFile(const std::u16string& root, const std::u16string& path) {
  const std::u16string full = makeUserDataPath(root, path);
  return PrivilegedOperation(
      root, false, KZE_RESULT_ERROR_DELETE_FILE, u"BLXKKZE::DeleteUserDataFile",
      [&] { return DeleteFileW(full.c_str()) != FALSE; },
      [&](DWORD error) {
        KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::DeleteUserDataFile", u"::DeleteFileW(%ls) error GetLastError()=0x%08X\n",
                full.c_str(), error);
      });
}

KZE_RESULT MoveUserDataFile(const std::u16string& root, const std::u16string& existing, const std::u16string& moved) {
  const std::u16string from = makeUserDataPath(root, existing), to = makeUserDataPath(root, moved);
  return PrivilegedOperation(
      root, false, KZE_RESULT_ERROR_MOVE_FILE, u"BLXKKZE::MoveUserDataFile",
      [&] { return MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE; },
      [&](DWORD error) {
        KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::MoveUserDataFile", u"::MoveFileW(%ls,%ls) error GetLastError()=0x%08X\n",
                from.c_str(), to.c_str(), error);
      });
}

KZE_RESULT MoveUserDataFileEx(const std::u16string& root, const std::u16string& existing, const std::u16string& moved,
                              uint32_t flags) {
  const std::u16string from = makeUserDataPath(root, existing), to = makeUserDataPath(root, moved);
  return PrivilegedOperation(
      root, false, KZE_RESULT_ERROR_MOVE_FILE, u"BLXKKZE::MoveUserDataFileEx",
      [&] { return MoveFileExW(from.c_str(), to.c_str(), flags) != FALSE; },
      [&](DWORD error) {
        KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::MoveUserDataFileEx",
                u"::MoveFileExW(%ls,%ls,%u) error GetLastError()=0x%08X\n", from.c_str(), to.c_str(), flags, error);
      });
}

KZE_RESULT RemoveUserDataDirectory(const std::u16string& root, const std::u16string& path) {
  const std::u16string full = makeUserDataPath(root, path);
  return PrivilegedOperation(
      root, false, KZE_RESULT_ERROR_REMOVE_DIRECTORY, u"BLXKKZE::RemoveUserDataDirectory",
      [&] { return RemoveDirectoryW(full.c_str()) != FALSE; },
      [&](DWORD error) {
        KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::RemoveUserDataDirectory",
                u"::RemoveDirectoryW(%ls) error GetLastError()=0x%08X\n", full.c_str(), error);
      });
}

KZE_RESULT SetUserDataFileAttributes(const std::u16string& root, const std::u16string& path, uint32_t attributes) {
  const std::u16string full = makeUserDataPath(root, path);
  return PrivilegedOperation(
      root, false, KZE_RESULT_ERROR_SET_USER_ATTRIBUTES, u"BLXKKZE::SetUserDataFileAttributes",
      [&] { return SetFileAttributesW(full.c_str(), attributes) != FALSE; },
      [&](DWORD error) {
        KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::SetUserDataFileAttributes",
                u"::SetFileAttributesW(%ls,%u) error GetLastError()=0x%08X\n", full.c_str(), attributes, error);
      });
}

KZE_RESULT FlushVolumeBuffers(const std::u16string&) {
  KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::FlushVolumeBuffers", u"joinThreadAndCleanUp call");
  const char* text = "";
  const KZE_RESULT result = TimerFlushBuffer::instance().joinThreadAndCleanUp(&text);
  KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::TimerFlushBuffer::joinThreadAndCleanUp", u"%hs", text);
  return result;
}

KZE_RESULT GetVolumeSizeInformation(const std::u16string& root, JOV_GetVolumeSizeInformation* information) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::UserDataFileIO::getVolumeSizeInformation";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"start getVolumeSizeInformation");
  auto proxy = ProxyWriter::current();
  auto real = FileWriterBase::currentRealFileWriter();
  uint64_t capacity = 0, freeSpace = 0;
  KZE_RESULT result;
  if (proxy) {
    result = proxy->getDiskFreeSpaceProxyWriter(root, &capacity, &freeSpace);
    if (result == KZE_RESULT_SUCCESS)
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"getDiskFreeSpaceProxyWriter mediaCapacity=%llu freeSpace=%llu", capacity,
              freeSpace);
  } else if (YmfsCtrlVolume::settings().newWrite && real) {
    result = YmfsCtrlVolume::getDiskFreeSpace(root, &capacity, &freeSpace, false);
    if (result != KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error getDiskFreeSpace");
    } else {
      const uint64_t pending = static_cast<uint64_t>(real->unsyncedBytes());
      freeSpace = pending > freeSpace ? 0 : freeSpace - pending;
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"getDiskFreeSpaceRealFileWriter mediaCapacity=%llu freeSpace=%llu",
              capacity, freeSpace);
    }
  } else {
    result = YmfsCtrlVolume::getDiskFreeSpace(root, &capacity, &freeSpace, true);
    if (result == KZE_RESULT_SUCCESS)
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"getDiskFreeSpace mediaCapacity=%llu freeSpace=%llu", capacity, freeSpace);
  }
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error getVolumeSizeInformation");
    return result;
  }
  uint64_t blocks = 0, realBlocks = 0;
  if (proxy) result = proxy->getCacheBlocks(&blocks);
  if (result == KZE_RESULT_SUCCESS && real) result = real->getCacheBlocks(&realBlocks);
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error getVolumeSizeInformation result=[0x%08x]", result);
    return result;
  }
  const uint64_t buffered = (blocks + realBlocks) * USBManager::kBlockBytes;
  information->MediaCapacity = capacity;
  information->FreeSpace = buffered > freeSpace ? 0 : freeSpace - buffered;
  information->Reserved = 0;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"end getVolumeSizeInformation, total_size=%lld, remaining_size=%lld",
          information->MediaCapacity, information->FreeSpace);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GetWritePolicyInformation(const std::u16string& root, JOV_GetWritePolicyInformation* information) {
  YmfsCtrlVolume volume(root.substr(0, std::min<size_t>(2, root.size())));
  Ymfs::WritePolicyInformation policy{};
  if (volume.openVolumeHandle() && volume.getWritePolicyInformation(&policy) == KZE_RESULT_SUCCESS) {
    information->ModeFlags = policy.ModeFlags;
    information->WriteClusterBlocks = policy.WriteClusterBlocks;
    information->ParityInClusterBlocks = policy.ParityInClusterBlocks;
    information->DiscFullMarginBlocks = policy.DiscFullMarginBlocks;
  } else {
    // The policy of the process, as the writer works with it.
    const auto settings = YmfsCtrlVolume::settings();
    *information = {0, settings.writeClusterBlocks, settings.parityInClusterBlocks, settings.discFullMarginBlocks};
  }
  return KZE_RESULT_SUCCESS;
}

}  // namespace BLXKKZE
