#include "BLXKKZE/CorlithFileIO/WriterThread/WriterBase.h"

#include <algorithm>
#include <mutex>

#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeFreeSpace.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace CorlithFileIO {
namespace {

constexpr const WCHAR* kCheck = u"CorlithFileIO::WriterBase::WriteControllerBase::beforeDataCheckProcess";

std::mutex hooksLock;
std::function<bool(uint64_t)> containerHook;
std::function<void(uint64_t)> realWriterHook;

bool NewWrite() { return YmfsCtrlVolume::settings().newWrite; }

}  // namespace

// ---- WriteControllerBase ----

WriterBase::WriteControllerBase::WriteControllerBase(WriterBase& owner) : owner_(owner) {}

WriterBase::WriteControllerBase::~WriteControllerBase() = default;

void WriterBase::WriteControllerBase::resetForRewrite() {
  records_.clear();
  m_errorState = ERROR_NONE;
  m_reserveRange = {};
  m_bodyOldFilePointerBlock = 0;
  m_parityRange = {};
  m_parityOldFilePointerBlock = 0;
}

bool WriterBase::WriteControllerBase::checkDefect(bool* defect) {
  std::vector<RWKFS_BLOCK_RANGE> ranges;
  for (const auto& record : records_) ranges.push_back(record.range);
  return owner_.chkDefect(ranges, defect, m_errorState);
}

uint32_t WriterBase::WriteControllerBase::getMaxRetry() {
  return YmfsCtrlVolume::isRMedia() ? YmfsCtrlVolume::settings().maxWriteRetryR : 7;
}

bool WriterBase::WriteControllerBase::runWriteProc(int argument) {
  if (!NewWrite()) USBManagerR::markForUpdate();
  if (owner_.m_trackManager) owner_.m_trackManager->notifyWrite();
  return writeProcImpl(argument);
}

bool WriterBase::WriteControllerBase::beforeDataCheckProcess() {
  prepareCheck();
  bool result = false;
  uint32_t retries = 0;
  if (!owner_.m_retryOver) {
    bool defect = false;
    bool checked = checkDefect(&defect);
    while (checked && defect) {
      if (!canRewrite()) {
        owner_.setLastError(0x8200000D, u"" __FILE__, __LINE__);
        checked = false;
        break;
      }
      if (retries >= getMaxRetry()) {
        KZE_LOG(DRULLogger::LogInfo, kCheck, u"<FS>corlith write retry over(%d)\n", retries);
        owner_.m_retryOver = true;
        owner_.setLastError(KZE_RESULT_ERROR_RETRY_EXHAUSTED, u"" __FILE__, __LINE__);
        checked = false;
        break;
      }
      owner_.leaveExclusiveMode();
      ++retries;
      ++m_retryCount;
      m_isAlreadyWrite = true;
      if (!rollbackFilePointer()) {
        checked = false;
        break;
      }
      if (!owner_.reReadFreeSpace()) {
        checked = false;
        break;
      }
      records_.clear();
      m_errorState = ERROR_NONE;
      KZE_LOG(DRULLogger::LogInfo, kCheck, u"corlith write retry : %d\n", retries);
      if (!runWriteProc(0)) {
        checked = false;
        break;
      }
      defect = false;
      checked = checkDefect(&defect);
    }
    if (checked && !defect) {
      writeCompleteProccess();
      result = true;
    }
  }
  if (owner_.m_retryOver) owner_.setLastError(KZE_RESULT_ERROR_RETRY_EXHAUSTED, u"" __FILE__, __LINE__);
  if (retries > 0) {
    if (owner_.m_exclusive) {
      if (owner_.updateDiskFreeSpaceInfo() == KZE_RESULT_SUCCESS) {
        owner_.leaveExclusiveMode();
      } else {
        KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::WriterBase::exitExclusiveMode", u"updateDiskFreeSpaceInfo() error");
      }
    }
    KZE_LOG(DRULLogger::LogDebug, kCheck, u"state Defect");
  } else {
    owner_.leaveExclusiveMode();
    KZE_LOG(DRULLogger::LogDebug, kCheck, u"state not Defect");
  }
  return result;
}

bool WriterBase::WriteControllerBase::writeFile(const std::shared_ptr<YMFSFile>& file, const uint8_t* buffer,
                                                uint64_t* size, const RWKFS_BLOCK_RANGE& range) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::WriterBase::WriteControllerBase::writeFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"write size=%lld", static_cast<long long>(*size));
  if (m_errorState != ERROR_NONE) {
    KZE_LOG(DRULLogger::LogDebug, kFunction,
            u"re-write condition is already true. ignore this writing, and perform the re-writing process to continue.");
    return true;
  }
  WriteRecord record{file, range, file->getFilePointer()};
  const bool written = writeFileBody(*file, buffer, size);
  records_.push_back(record);
  if (!written) {
    if (!YmfsCtrlVolume::isRMedia()) {
      owner_.setLastError(KZE_RESULT_ERROR_WRITE, u"" __FILE__, __LINE__);
      return false;
    }
    m_errorState = ERROR_WRITE_FAILED;
    return true;
  }
  if (*size == 0) m_errorState = ERROR_NOTHING_WRITTEN;
  return true;
}

bool WriterBase::WriteControllerBase::writeFileBody(YMFSFile& file, const uint8_t* buffer, uint64_t* size) {
  const uint64_t piece = uint64_t{std::max<uint32_t>(YmfsCtrlVolume::settings().optimalReadWriteBlocks, 1)} *
                         USBManager::kBlockBytes;
  const uint64_t wanted = *size;
  uint64_t done = 0;
  while (done < wanted) {
    uint64_t chunk = std::min(piece, wanted - done);
    if (!file.writeFile(buffer + done, &chunk)) {
      *size = done;
      return false;
    }
    if (chunk == 0) {
      *size = 0;
      return true;
    }
    done += chunk;
  }
  *size = done;
  return true;
}

bool WriterBase::WriteControllerBase::addFileAllocation(YMFSFile& file, const RWKFS_BLOCK_RANGE& extent) {
  if (file.addFileAllocation(extent)) return true;
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::WriterBase::WriteControllerBase::addFileAllocation",
          u"ERROR : KZE_RESULT_ERROR_ADD_FILE_ALLOCATION ErrorCode=%08x\n", file.lastError());
  owner_.setLastError(KZE_RESULT_ERROR_ADD_FILE_ALLOCATION, u"" __FILE__, __LINE__);
  return false;
}

bool WriterBase::WriteControllerBase::rollbackFilePointer() {
  for (const auto& record : records_) {
    const bool ok = YmfsCtrlVolume::isRMedia() ? record.file->seek(record.position)
                                               : record.file->rollbackFilePointer(record.position);
    if (!ok) {
      owner_.setLastError(KZE_RESULT_ERROR_REWRITE, u"" __FILE__, __LINE__);
      return false;
    }
  }
  return true;
}

// ---- WriterBase ----

WriterBase::WriterBase() : m_volume(std::make_shared<YMFSVolume>()) {}

WriterBase::~WriterBase() {
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::WriterBase::~WriterBase", u"WriterBase::~WriterBase\n");
  m_writeControllerWait.clear();
  m_writeControllerEnd.clear();
  m_currentController.reset();
}

void WriterBase::setPackedContainerHook(std::function<bool(uint64_t)> hook) {
  std::lock_guard guard(hooksLock);
  containerHook = std::move(hook);
}

void WriterBase::setRealFileWriterHook(std::function<void(uint64_t)> hook) {
  std::lock_guard guard(hooksLock);
  realWriterHook = std::move(hook);
}

KZE_RESULT WriterBase::getBlockFromBytes(uint64_t bytes, RWKFS_BLOCK_RANGE* range, uint32_t allocedBlock,
                                         TrackEngine* engine) {
  const uint64_t blocks = bytes / USBManager::kBlockBytes + (bytes % USBManager::kBlockBytes ? 1 : 0);
  const KZE_RESULT result =
      m_trackManager ? m_trackManager->reservFreeBlock(static_cast<uint32_t>(blocks), range, allocedBlock, engine)
                     : KZE_RESULT_ERROR_TRACK_INFORMATION;
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::WriterBase::getBlockFromBytes",
            u"ERROR : WriterBase::getBlockFromBytes %08X\n", result);
    if (result != KZE_RESULT_ERROR_RESERVE_OR_SYNC) setLastError(result, u"" __FILE__, __LINE__);
  }
  return result;
}

void WriterBase::setLastError(KZE_RESULT code, const char16_t* sourceFile, int line) {
  if (errorListener_) errorListener_->onWriterError(code, sourceFile, line);
}

uint64_t WriterBase::getQueueBytes(const ControllerQueue& queue) {
  uint64_t bytes = 0;
  for (const auto& controller : queue) bytes += controller->getWriteSize();
  return bytes;
}

bool WriterBase::beforeDataCheck() {
  if (!m_currentController) return true;
  auto controller = std::move(m_currentController);
  m_currentController.reset();
  return controller->beforeDataCheckProcess();
}

bool WriterBase::chkDefect(const std::vector<RWKFS_BLOCK_RANGE>& ranges, bool* defect, uint32_t errorState) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::WriterBase::chkDefect";
  *defect = errorState != ERROR_NONE;
  if (!m_volume->syncDriveCache()) {
    *defect = true;
  } else if (!*defect && isVerifyOnWrite() && YmfsCtrlVolume::isRMedia()) {
    for (const auto& range : ranges) {
      if (!m_volume->verifyRange(range)) {
        *defect = true;
        break;
      }
    }
  }
  uint32_t counter = 0;
  if (m_volume->handle() == INVALID_HANDLE_VALUE || !m_volume->getDefectReportCounter(&counter)) {
    if (m_volume->handle() != INVALID_HANDLE_VALUE) {
      KZE_LOG(DRULLogger::LogInfo, kFunction,
              u"ERROR: RWKFSCTL_GET_DEFECT_REPORT_COUNTER error m_dwErrorCode = %08x\n", m_volume->lastError());
    }
    setLastError(KZE_RESULT_ERROR_DEFECT_COUNTER, u"" __FILE__, __LINE__);
    return false;
  }
  const uint32_t previous = m_trackManager ? m_trackManager->defectCounter.value_or(counter) : counter;
  if (m_trackManager) m_trackManager->defectCounter = counter;
  if (*defect) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"INFO : CRCErrorHappen. (defect counter=%d)\n", counter);
  } else if (counter != previous) {
    if (YmfsCtrlVolume::isRMedia()) *defect = true;
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"INFO : defect counter up %d\n", counter);
  }
  return true;
}

bool WriterBase::reReadFreeSpace() {
  const KZE_RESULT result = m_trackManager ? m_trackManager->reReadUSB() : KZE_RESULT_ERROR_TRACK_INFORMATION;
  if (result == KZE_RESULT_SUCCESS) return true;
  KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::WriterBase::reReadFreeSpace", u"ERROR : reReadUSB() error\n");
  setLastError(result, u"" __FILE__, __LINE__);
  return false;
}

KZE_RESULT WriterBase::updateDiskFreeSpaceInfo() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::WriterBase::updateDiskFreeSpaceInfo";
  const bool window = NewWrite();
  const uint64_t notSync = window ? getQueueBytes(m_writeControllerEnd) + getQueueBytes(m_writeControllerWait)
                                  : m_notSyncBytes;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"notSyncBufferSize=%llu", static_cast<unsigned long long>(notSync));
  std::function<bool(uint64_t)> container;
  std::function<void(uint64_t)> realWriter;
  {
    std::lock_guard guard(hooksLock);
    container = containerHook;
    realWriter = realWriterHook;
  }
  if (!(container && container(notSync))) {
    if (!window) return KZE_RESULT_SUCCESS;
    if (realWriter) realWriter(notSync);
  }
  uint64_t capacity = 0;
  uint64_t freeSpace = 0;
  const KZE_RESULT result = getDiskFreeSpaceOfVolume(m_rootPath, m_volume ? m_volume->handle() : INVALID_HANDLE_VALUE,
                                                     &capacity, &freeSpace, true);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"getDiskFreeSpace() result=[0x%08x] mediaCapacity=[%llu] freeSpace=[%llu]",
          result, static_cast<unsigned long long>(capacity), static_cast<unsigned long long>(freeSpace));
  return result;
}

void WriterBase::resetEndQueue() {
  for (auto& controller : m_writeControllerEnd) controller->resetForRewrite();
}

void WriterBase::finishController(std::shared_ptr<WriteControllerBase>& controller) {
  controller->writeCompleteProccess();
  controller.reset();
}

void WriterBase::leaveExclusiveMode() {
  if (!m_exclusive) return;
  if (!m_volume->exitExclusiveMode()) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::WriterBase::exitExclusiveMode",
            u"ERROR: RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE error m_dwErrorCode = %08x\n", m_volume->lastError());
  }
  m_exclusive = false;
}

}  // namespace CorlithFileIO
