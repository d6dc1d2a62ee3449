// Confirmation of written requests by a drive-cache synchronisation, and the rewrite of the
// requests the drive reports it did not record.
#include <algorithm>

#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"

namespace CorlithFileIO {
namespace {

constexpr const WCHAR* kSync = u"CorlithFileIO::UserDataFileIOImpl::syncWriteData";
constexpr const WCHAR* kRun = u"CorlithFileIO::UserDataFileIOImpl::runWriteErrorRecovery";
constexpr const WCHAR* kCommon = u"CorlithFileIO::UserDataFileIOImpl::commonWriteErrorRecovery";
constexpr const WCHAR* kSetRecovery = u"CorlithFileIO::UserDataFileIOImpl::setRecoveryDataOnWaitQue";
constexpr const WCHAR* kDelete = u"CorlithFileIO::UserDataFileIOImpl::deleteFileAllocation";
constexpr KZE_RESULT kInternalError = 0xFFFFFFFD;

using Controller = UserDataFileIOImpl::UserDataWriteController;

Controller& AsController(const std::shared_ptr<WriterBase::WriteControllerBase>& c) {
  return static_cast<Controller&>(*c);
}

}  // namespace

KZE_RESULT UserDataFileIOImpl::doSyncCache() {
  if (!m_volume->syncDriveCache()) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::UserDataFileIOImpl::doSyncCache", u"syncDriveCache() error");
    return KZE_RESULT_ERROR_RESERVE_OR_SYNC;
  }
  m_allocatedBlock = 0;
  while (!m_writeControllerEnd.empty()) {
    auto oldest = m_writeControllerEnd.front();
    m_writeControllerEnd.pop_front();
    finishController(oldest);
  }
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::doSyncCache", u"m_writeControllerEnd all pop");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::syncWriteData() {
  if (!YmfsCtrlVolume::settings().newWrite || m_writeControllerEnd.empty()) return KZE_RESULT_SUCCESS;
  KZE_LOG(DRULLogger::LogDebug, kSync, u"syncWriteData start");
  for (;;) {
    KZE_LOG(DRULLogger::LogDebug, kSync, u"SyncCache start m_writeControllerWait size=%llu m_writeControllerEnd size=%llu",
            static_cast<unsigned long long>(m_writeControllerWait.size()),
            static_cast<unsigned long long>(m_writeControllerEnd.size()));
    if (doSyncCache() == KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogDebug, kSync, u"syncWriteData end");
      return KZE_RESULT_SUCCESS;
    }
    KZE_RESULT result = runWriteErrorRecovery();
    if (result != KZE_RESULT_SUCCESS) {
      m_writeControllerWait.clear();
      m_writeControllerEnd.clear();
      KZE_LOG(DRULLogger::LogInfo, kSync, u"runWriteErrorRecovery() error");
      return result;
    }
    if (!m_writeControllerWait.empty()) {
      result = writeAndCheck(nullptr);
      if (result != KZE_RESULT_SUCCESS) {
        KZE_LOG(DRULLogger::LogInfo, kSync, u"writeAndCheck() error");
        return result;
      }
    }
    if (m_writeControllerEnd.empty()) return KZE_RESULT_SUCCESS;
  }
}

KZE_RESULT UserDataFileIOImpl::runWriteErrorRecovery() {
  KZE_LOG(DRULLogger::LogDebug, kRun, u"start");
  KZE_RESULT result = commonWriteErrorRecovery();
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kRun, u"runWriteErrorRecovery commonWriteErrorRecovery() error");
    return result;
  }
  result = m_trackManager->updateVolumeTrackInfomation();
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kRun, u"runWriteErrorRecovery updateVolumeTrackInfomation() error");
    return result;
  }
  result = updateDiskFreeSpaceInfo();
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kRun, u"runWriteErrorRecovery updateDiskFreeSpaceInfo() error");
    return result;
  }
  KZE_LOG(DRULLogger::LogDebug, kRun, u"end");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::commonWriteErrorRecovery() {
  KZE_LOG(DRULLogger::LogDebug, kCommon, u"start");
  KZE_RESULT result = setRecoveryDataOnWaitQue();
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kCommon, u"commonWriteErrorRecovery setRecoveryDataOnWaitQue() error result=[0x%08x]",
            result);
    return result;
  }
  // Every unconfirmed request was recorded: nothing to rewrite.
  if (m_writeControllerWait.empty()) return KZE_RESULT_SUCCESS;
  auto& failed = AsController(m_writeControllerWait.front());
  ++failed.m_retryCount;
  result = doSyncCache();
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kCommon, u"commonWriteErrorRecovery doSyncCache() error result=[0x%08x]", result);
  }
  const uint32_t limit = failed.getMaxRetry();
  KZE_LOG(DRULLogger::LogInfo, kCommon, u"new write retry : [%u / %u]", failed.m_retryCount, limit);
  if (failed.m_retryCount > limit) {
    KZE_LOG(DRULLogger::LogInfo, kCommon, u"<FS>commonWriteErrorRecovery retry max over error");
    return KZE_RESULT_ERROR_RETRY_EXHAUSTED;
  }
  leaveExclusiveMode();
  if (!deleteFileAllocation()) {
    KZE_LOG(DRULLogger::LogInfo, kCommon, u"commonWriteErrorRecovery deleteFileAllocation() error");
    return KZE_RESULT_ERROR_DELETE_FILE_ALLOCATION;
  }
  for (auto& controller : m_writeControllerWait) AsController(controller).prepareRewrite();
  KZE_LOG(DRULLogger::LogDebug, kCommon, u"end");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::setRecoveryDataOnWaitQue() {
  KZE_LOG(DRULLogger::LogDebug, kSetRecovery, u"start");
  if (m_writeControllerEnd.empty()) {
    KZE_LOG(DRULLogger::LogInfo, kSetRecovery, u"m_writeControllerEnd empty error");
    return kInternalError;
  }
  const uint32_t first = m_writeControllerEnd.front()->m_reserveRange.BlockOffset;
  const auto& newest = m_writeControllerEnd.back()->m_reserveRange;
  const uint64_t last = uint64_t{newest.BlockOffset} + newest.NumberOfBlocks;
  uint32_t recorded = 0;
  const bool answered = m_volume->getPerformance(first, &recorded);
  KZE_LOG(DRULLogger::LogInfo, kSetRecovery, u"RWKFSCTL_GET_PERFORMANCE bret=[%d] in=[0x%08X] out=[0x%08X]", answered,
          first, recorded);
  if (!answered) {
    KZE_LOG(DRULLogger::LogInfo, kSetRecovery, u"getPerformance() error");
    return KZE_RESULT_ERROR_GET_PERFORMANCE;
  }
  const bool outside = recorded < first || recorded > last;
  int position = 0;
  while (!m_writeControllerEnd.empty()) {
    const auto& range = m_writeControllerEnd.front()->m_reserveRange;
    if (outside || uint64_t{range.BlockOffset} + range.NumberOfBlocks > recorded) break;
    auto done = m_writeControllerEnd.front();
    m_writeControllerEnd.pop_front();
    finishController(done);
    KZE_LOG(DRULLogger::LogDebug, kSetRecovery, u"m_writeControllerEnd pop que_pos=[%d]", position++);
  }
  if (m_writeControllerEnd.empty()) {
    KZE_LOG(DRULLogger::LogDebug, kSetRecovery, u"end");
    return KZE_RESULT_SUCCESS;
  }
  auto failed = m_writeControllerEnd.front();
  m_writeControllerEnd.pop_front();
  auto prepare = [&](Controller& controller, bool isFailed) {
    if (!controller.rollbackFilePointer()) return false;
    if (isFailed && !reReadFreeSpace()) return false;
    controller.m_bodyExtents.clear();
    if (controller.m_parityInfo) controller.m_parityInfo->extents.clear();
    controller.m_errorState = ERROR_NONE;
    controller.clearWriteRecords();
    if (controller.m_parityInfo &&
        !m_pParityFile->seek(int64_t{controller.m_parityOldFilePointerBlock} * USBManager::kBlockBytes)) {
      setLastError(KZE_RESULT_ERROR_SETFILEPOINTER, u"" __FILE__, __LINE__);
      return false;
    }
    return true;
  };
  while (!m_writeControllerEnd.empty()) {
    auto later = m_writeControllerEnd.back();
    m_writeControllerEnd.pop_back();
    if (!prepare(AsController(later), false)) {
      KZE_LOG(DRULLogger::LogInfo, kSetRecovery, u"writeAndCheck rewrite() error");
      return KZE_RESULT_ERROR_REWRITE;
    }
    m_writeControllerWait.push_front(later);
  }
  if (!prepare(AsController(failed), true)) {
    KZE_LOG(DRULLogger::LogInfo, kSetRecovery, u"writeAndCheck rewrite() error");
    return KZE_RESULT_ERROR_REWRITE;
  }
  m_writeControllerWait.push_front(failed);
  // The file's allocation ends where the failed request began: size and extent list alike.
  cutAllocatedAreas(int64_t{failed->m_bodyOldFilePointerBlock} * USBManager::kBlockBytes);
  KZE_LOG(DRULLogger::LogInfo, kSetRecovery, u"m_writeControllerEnd Discovery write error data que_pos=[%d]", position);
  KZE_LOG(DRULLogger::LogDebug, kSetRecovery, u"end");
  return KZE_RESULT_SUCCESS;
}

bool UserDataFileIOImpl::deleteFileAllocation() {
  KZE_LOG(DRULLogger::LogDebug, kDelete, u"start");
  if (m_writeControllerWait.empty()) return true;
  const auto& front = m_writeControllerWait.front();
  KZE_LOG(DRULLogger::LogDebug, kDelete, u"deleteFileAllocation() body start_block=[0x%08x]", front->m_bodyOldFilePointerBlock);
  if (!m_pFile->deleteFileAllocation(front->m_bodyOldFilePointerBlock)) {
    KZE_LOG(DRULLogger::LogInfo, kDelete, u"deleteFileAllocation() error body start_block=[0x%08x]",
            front->m_bodyOldFilePointerBlock);
    return false;
  }
  // The parity stream is freed from the earliest request moved back that carries parity, which
  // need not be the failed one.
  for (const auto& controller : m_writeControllerWait) {
    auto& c = AsController(controller);
    if (!c.m_parityInfo || c.m_parityRange.NumberOfBlocks == 0 || !m_pParityFile) continue;
    KZE_LOG(DRULLogger::LogDebug, kDelete, u"deleteFileAllocation() parity start_block=[0x%08x]", c.m_parityOldFilePointerBlock);
    if (!m_pParityFile->deleteFileAllocation(c.m_parityOldFilePointerBlock)) {
      KZE_LOG(DRULLogger::LogInfo, kDelete, u"deleteFileAllocation() error parity start_block=[0x%08x]",
              c.m_parityOldFilePointerBlock);
      return false;
    }
    if (!m_pParityFile->seek(int64_t{c.m_parityOldFilePointerBlock} * USBManager::kBlockBytes)) return false;
    break;
  }
  KZE_LOG(DRULLogger::LogDebug, kDelete, u"end");
  return true;
}

void UserDataFileIOImpl::cutAllocatedAreas(int64_t bytes) {
  ExtentList kept;
  int64_t offset = 0;
  for (const auto& extent : m_allocatedAreas) {
    if (offset >= bytes) break;
    const int64_t extentBytes = int64_t{extent.NumberOfBlocks} * USBManager::kBlockBytes;
    Extent piece = extent;
    if (offset + extentBytes > bytes) piece.NumberOfBlocks = static_cast<uint32_t>((bytes - offset) / USBManager::kBlockBytes);
    if (piece.NumberOfBlocks != 0) kept.push_back(piece);
    offset += extentBytes;
  }
  m_allocatedAreas = std::move(kept);
  m_fileAllocatedSize = std::min(m_fileAllocatedSize, bytes);
}

}  // namespace CorlithFileIO
