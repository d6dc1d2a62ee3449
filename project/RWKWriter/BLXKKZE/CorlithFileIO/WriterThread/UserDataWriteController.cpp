// One write request: RUB alignment, allocation of body and parity in one contiguous run, the
// reservation and the writes, and the engine's write path that runs the requests.
#include <algorithm>
#include <cstring>
#include <exception>
#include <numeric>

#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"

namespace CorlithFileIO {
namespace {

constexpr const WCHAR* kWriteProc = u"CorlithFileIO::UserDataFileIOImpl::UserDataWriteController::writeProcImpl";
constexpr const WCHAR* kRubAdjust = u"CorlithFileIO::UserDataFileIOImpl::UserDataWriteController::rubAdjustAndAllocate";
constexpr const WCHAR* kAllocate = u"CorlithFileIO::UserDataFileIOImpl::allocate_file";
constexpr const WCHAR* kWriteAndCheck = u"CorlithFileIO::UserDataFileIOImpl::writeAndCheck";
constexpr KZE_RESULT kInternalError = 0xFFFFFFFD;

uint64_t BlocksOf(uint64_t bytes) { return bytes == 0 ? 0 : ((bytes - 1) >> 11) + 1; }
uint64_t RubBytes() { return uint64_t{USBManager::getBlockNumOfRub()} * USBManager::kBlockBytes; }
uint64_t RoundDown(uint64_t position) { return position / RubBytes() * RubBytes(); }
uint64_t RoundUp(uint64_t position) { return (position + RubBytes() - 1) / RubBytes() * RubBytes(); }
bool NewWrite() { return YmfsCtrlVolume::settings().newWrite; }

uint64_t ParityBytesOf(const std::vector<std::shared_ptr<BufferUserData>>& parity) {
  uint64_t bytes = 0;
  for (const auto& buffer : parity) bytes += buffer->getDataSize();
  return bytes;
}

// Changes the track manager's disc-full margins and disc-span threshold for one allocation and
// puts the volume's values back on every way out.
class MarginReseter {
 public:
  MarginReseter(USBManagerR& tracks, uint64_t extraBlocks, bool keepMargin) : tracks_(tracks), saved_(tracks.margins()) {
    if (extraBlocks > 0) tracks_.setDiscMargins(extraBlocks + saved_.notLastDisc, extraBlocks + saved_.lastDisc);
    if (!keepMargin) {
      tracks_.setDiscMargins(0, 0);
      KZE_LOG(DRULLogger::LogDebug, kAllocate, u"set disc margin block zero.");
      threshold_ = USBManagerR::discSpanThld();
      if (threshold_ != 0) {
        USBManagerR::setDiscSpanThld(0);
        KZE_LOG(DRULLogger::LogDebug, kAllocate, u"set tDiscSpanThld zero.");
      }
    }
  }
  ~MarginReseter() {
    tracks_.setDiscMargins(saved_.notLastDisc, saved_.lastDisc);
    KZE_LOG(DRULLogger::LogDebug, kAllocate, u"restore disc margin block.");
    if (threshold_ != 0) {
      USBManagerR::setDiscSpanThld(threshold_);
      KZE_LOG(DRULLogger::LogDebug, kAllocate, u"restore tDiscSpanThld.");
    }
  }
  MarginReseter(const MarginReseter&) = delete;
  MarginReseter& operator=(const MarginReseter&) = delete;

 private:
  USBManagerR& tracks_;
  DiscMargins saved_;
  uint64_t threshold_ = 0;
};

}  // namespace

// ---- the controller ----

UserDataFileIOImpl::UserDataWriteController::UserDataWriteController(
    UserDataFileIOImpl& parent, const std::vector<std::shared_ptr<BufferUserData>>& parity,
    const std::vector<uint32_t>& bodySizes, std::shared_ptr<BufferUserData> data)
    : WriteControllerBase(parent), vecBodySize(bodySizes), vecParity(parity), m_pParent(&parent) {
  m_BodyInfo.m_pData = std::move(data);
  if (!vecParity.empty()) {
    m_parityInfo = std::make_shared<WriteInfoParity>();
    m_parityInfo->buffers = vecParity;
    m_parityInfo->totalBytes = ParityBytesOf(vecParity);
  }
}

UserDataFileIOImpl::UserDataWriteController::~UserDataWriteController() { clearnup(); }

uint64_t UserDataFileIOImpl::UserDataWriteController::getWriteSize() {
  return m_BodyInfo.m_pData ? m_BodyInfo.m_pData->getDataSize() : 0;
}

bool UserDataFileIOImpl::UserDataWriteController::checkDefect(bool* defect) {
  std::vector<RWKFS_BLOCK_RANGE> ranges = m_bodyExtents;
  if (m_parityInfo) ranges.insert(ranges.end(), m_parityInfo->extents.begin(), m_parityInfo->extents.end());
  return owner_.chkDefect(ranges, defect, m_errorState);
}

uint32_t UserDataFileIOImpl::UserDataWriteController::getMaxRetry() {
  return YmfsCtrlVolume::isRMedia() ? YmfsCtrlVolume::settings().maxWriteRetryR : 3;
}

void UserDataFileIOImpl::UserDataWriteController::clearnup() {
  if (!m_BodyInfo.m_pData) return;
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::UserDataWriteController::clearnup",
          u"m_pUserData reset size=%llu", static_cast<unsigned long long>(m_BodyInfo.m_pData->getDataSize()));
  m_BodyInfo.m_pData->reset();
  m_BodyInfo.m_pData.reset();
}

void UserDataFileIOImpl::UserDataWriteController::prepareRewrite() {
  m_bodyExtents.clear();
  if (m_parityInfo) m_parityInfo->extents.clear();
  resetForRewrite();
}

std::vector<uint32_t> UserDataFileIOImpl::UserDataWriteController::areaBodySizes() const {
  std::vector<uint32_t> sizes = vecBodySize;
  if (!sizes.empty()) sizes.front() += m_leadBytes;
  return sizes;
}

void UserDataFileIOImpl::UserDataWriteController::replaceBuffer(std::shared_ptr<BufferUserData> buffer) {
  m_BodyInfo.m_pData->reset();
  buffer->setInUse(true);
  m_BodyInfo.m_pData = std::move(buffer);
}

bool UserDataFileIOImpl::UserDataWriteController::writeProcImpl(int) {
  UserDataFileIOImpl& p = *m_pParent;
  const bool window = NewWrite();
  m_bodyExtents.clear();
  if (m_parityInfo) m_parityInfo->extents.clear();
  KZE_LOG(DRULLogger::LogDebug, kWriteProc, u"m_isAlreadyWrite=%d", m_isAlreadyWrite);
  if (m_isAlreadyWrite) {
    ExtentList body;
    ExtentList parity;
    KZE_RESULT result = p.allocate_file(m_BodyInfo.m_pData->getDataSize(), vecParity, areaBodySizes(), &body, &parity,
                                        ALLOCATE_COMPUTE_ONLY, true, 0);
    if (result == KZE_RESULT_SUCCESS) result = p.reallocate_file(m_bodyWritePosition, body, *p.m_pFile);
    if (result == KZE_RESULT_SUCCESS && m_parityInfo) {
      result = p.reallocate_file(m_parityInfo->startPosition, parity, *p.m_pParityFile);
    }
    // The allocation list follows the moved range (an end-of-file change registers from it).
    if (result == KZE_RESULT_SUCCESS) result = p.updateFileAllocateInformation();
    if (result != KZE_RESULT_SUCCESS) {
      p.setLastError(result, u"" __FILE__, __LINE__);
      return false;
    }
    m_bodyExtents = body;
    if (m_parityInfo) m_parityInfo->extents = parity;
  } else if (m_parityOnly) {
    // Parity only (what the calculator still held at close): allocated without the disc-full margins.
    ExtentList none;
    const KZE_RESULT result = p.allocate_file(0, vecParity, {}, &none, &m_parityInfo->extents, ALLOCATE_REGISTER, false, 0);
    if (result != KZE_RESULT_SUCCESS) {
      if (result != KZE_RESULT_ERROR_RESERVE_OR_SYNC) p.setLastError(result, u"" __FILE__, __LINE__);
      return false;
    }
  } else {
    if (p.m_pFile->inhibitSpanning) {
      KZE_LOG(DRULLogger::LogInfo, kWriteProc,
              u"this file has InhibitSpanningDiscWrite attribute. check of current disc free space...");
      uint64_t freeBytes = 0;
      const KZE_RESULT result = p.getCurruentDiscFreeBlockBytes(&freeBytes);
      if (result != KZE_RESULT_SUCCESS) return false;
      const uint64_t size = m_BodyInfo.m_pData->getDataSize();
      if (freeBytes == 0) {
        KZE_LOG(DRULLogger::LogInfo, kWriteProc, u"current disc free space is ZERO");
        p.setLastError(KZE_RESULT_ERROR_NO_SPACE_ON_DISC, u"" __FILE__, __LINE__);
        return false;
      }
      if (freeBytes < size) {
        if (m_parityInfo) {
          KZE_LOG(DRULLogger::LogInfo, kWriteProc, u"parity writing. current disc not enough space(write_size=%lld, remain_size=%lld)",
                  static_cast<long long>(size), static_cast<long long>(freeBytes));
          p.setLastError(KZE_RESULT_ERROR_NO_SPACE_ON_DISC, u"" __FILE__, __LINE__);
          return false;
        }
        KZE_LOG(DRULLogger::LogInfo, kWriteProc, u"current disc free space(%lld) is less than write_size(%lld)",
                static_cast<long long>(freeBytes), static_cast<long long>(size));
        m_BodyInfo.m_pData->setUsedSize(static_cast<uint32_t>(freeBytes));
        vecBodySize.assign(1, static_cast<uint32_t>(freeBytes));
        p.setLastError(KZE_RESULT_ERROR_NO_SPACE_ON_DISC, u"" __FILE__, __LINE__);
      }
    }
    if (!m_areaBuilt) {
      m_bodyAdvance = int64_t{m_BodyInfo.m_pData->getDataSize()} - m_BodyInfo.m_pData->headCount;
      if (window) {
        m_BodyInfo.m_saveDataSize = m_BodyInfo.m_pData->getDataSize();
        m_BodyInfo.m_savePreReadSize = m_BodyInfo.m_pData->headCount;
      }
    }
    const KZE_RESULT result = rubAdjustAndAllocate();
    if (result != KZE_RESULT_SUCCESS) {
      if (result != KZE_RESULT_ERROR_RESERVE_OR_SYNC) p.setLastError(result, u"" __FILE__, __LINE__);
      return false;
    }
  }

  const int64_t position = m_parityOnly ? p.m_fileAllocatedSize
                           : m_areaBuilt ? m_areaStart
                                         : static_cast<int64_t>(RoundDown(p.m_currentFilePointer));
  if (!m_parityOnly && !p.m_pFile->seek(position)) {
    p.setLastError(KZE_RESULT_ERROR_SETFILEPOINTER, u"" __FILE__, __LINE__);
    return false;
  }
  m_bodyWritePosition = position;
  m_savedFilePointer = p.m_currentFilePointer;
  if (window) m_bodyOldFilePointerBlock = static_cast<uint32_t>(position / USBManager::kBlockBytes);

  if (p.m_OBase && !p.m_OBase->updateWriteVerifyMode()) {
    KZE_LOG(DRULLogger::LogInfo, kWriteProc, u"Error updateWriteVerifyMode()");
    p.setLastError(KZE_RESULT_ERROR_WRITE, u"" __FILE__, __LINE__);
    return false;
  }
  if (!p.m_volume->enterExclusiveMode()) {
    p.setLastError(KZE_RESULT_ERROR_WRITE_AT_POINTER, u"" __FILE__, __LINE__);
    return false;
  }
  p.m_exclusive = true;

  {
    Util::ScopedLock guard(writeLock());
    const ExtentList& leading = m_bodyExtents.empty() && m_parityInfo ? m_parityInfo->extents : m_bodyExtents;
    if (p.m_reserve && !leading.empty()) {
      RWKFS_BLOCK_RANGE range{leading.front().ZoneId, leading.front().BlockOffset, 0};
      for (const auto& e : m_bodyExtents) range.NumberOfBlocks += e.NumberOfBlocks;
      if (m_parityInfo) {
        for (const auto& e : m_parityInfo->extents) range.NumberOfBlocks += e.NumberOfBlocks;
      }
      if (window && m_parityInfo && !m_parityInfo->extents.empty()) {
        const int64_t parityPosition = m_isAlreadyWrite ? m_parityInfo->startPosition : p.m_pParityFile->getFilePointer();
        m_parityOldFilePointerBlock = static_cast<uint32_t>(BlocksOf(static_cast<uint64_t>(std::max<int64_t>(parityPosition, 0))));
        m_parityRange = m_parityInfo->extents.front();
        m_parityRange.NumberOfBlocks = 0;
        for (const auto& e : m_parityInfo->extents) m_parityRange.NumberOfBlocks += e.NumberOfBlocks;
      }
      KZE_LOG(DRULLogger::LogDebug, kWriteProc, u"m_bodyOldFilePointerBlock=[%d], m_parityOldFilePointerBlock=[%d]",
              m_bodyOldFilePointerBlock, m_parityOldFilePointerBlock);
      if (m_isAlreadyWrite) {
        KZE_LOG(DRULLogger::LogDebug, kWriteProc,
                u"RWKFSCTL_RESERVE_WRITE_RANGE (for retry) zoneId=%u, blockOffset=0x%08X numberOfBlocks=0x%08X",
                range.ZoneId, range.BlockOffset, range.NumberOfBlocks);
      }
      KZE_LOG(DRULLogger::LogDebug, kWriteProc,
              u"RWKFSCTL_RESERVE_WRITE_RANGE zoneId=[%u], blockOffset=[0x%08X(LBN)] (0x%08X(LSN)) numberOfBlocks=0x%08X",
              range.ZoneId, range.BlockOffset, range.BlockOffset + 4096, range.NumberOfBlocks);
      const bool reserved = p.m_volume->reserveWriteRange(range);
      if (!reserved) m_errorState = ERROR_RESERVE;
      if (window) {
        m_reserveRange = range;
        if (!reserved) {
          KZE_LOG(DRULLogger::LogInfo, kWriteProc, u"ERROR: u2ReserveWriteRange() m_currentFilePointer=[%lld]",
                  static_cast<long long>(p.m_currentFilePointer));
          p.m_normalRoute = false;
          return false;
        }
        p.RSVEnd();
      }
    } else if (window) {
      m_reserveRange = leading.empty() ? RWKFS_BLOCK_RANGE{} : leading.front();
    }

    // Body piece 0, then each parity buffer followed by the next body piece: one contiguous run.
    const uint8_t* data = m_BodyInfo.m_pData->getData();
    const uint64_t dataBytes = m_BodyInfo.m_pData->getDataSize();
    uint64_t offset = 0;
    auto writeBody = [&](size_t i) {
      uint64_t size = std::min<uint64_t>(uint64_t{m_bodyExtents[i].NumberOfBlocks} * USBManager::kBlockBytes,
                                         dataBytes - std::min(offset, dataBytes));
      const uint64_t wanted = size;
      if (!writeFile(p.m_pFile, data + offset, &size, m_bodyExtents[i])) {
        KZE_LOG(DRULLogger::LogInfo, kWriteProc, u"ERROR: writeFile() m_currentFilePointer=[%lld], size[%lld]",
                static_cast<long long>(p.m_currentFilePointer), static_cast<long long>(wanted));
        return false;
      }
      offset += wanted;
      return true;
    };
    if (!m_bodyExtents.empty() && !writeBody(0)) return false;
    if (m_parityInfo) {
      if (m_isAlreadyWrite && !p.m_pParityFile->seek(m_parityInfo->startPosition)) {
        p.setLastError(KZE_RESULT_ERROR_SETFILEPOINTER, u"" __FILE__, __LINE__);
        return false;
      }
      m_parityInfo->startPosition = p.m_pParityFile->getFilePointer();
      for (size_t i = 0; i < m_parityInfo->buffers.size(); ++i) {
        uint64_t size = m_parityInfo->buffers[i]->getDataSize();
        const RWKFS_BLOCK_RANGE extent = i < m_parityInfo->extents.size() ? m_parityInfo->extents[i] : RWKFS_BLOCK_RANGE{};
        if (!writeFile(p.m_pParityFile, m_parityInfo->buffers[i]->getData(), &size, extent)) return false;
        if (i + 1 < m_bodyExtents.size() && !writeBody(i + 1)) return false;
      }
    }
  }

  if (window) {
    if (m_errorState != ERROR_NONE) {
      KZE_LOG(DRULLogger::LogInfo, kWriteProc, u"ERROR: writeFile() m_currentFilePointer=[%lld] size=[%lld]",
              static_cast<long long>(p.m_currentFilePointer), static_cast<long long>(getWriteSize()));
      p.m_normalRoute = false;
      return false;
    }
    m_endPosition = m_bodyWritePosition + static_cast<int64_t>(m_BodyInfo.m_pData->getDataSize());
  } else {
    p.m_nextCommittedSize = m_bodyWritePosition + static_cast<int64_t>(m_BodyInfo.m_pData->getDataSize());
  }
  p.m_currentFilePointer += m_bodyAdvance;
  p.m_virtualFileSize = std::max(p.m_virtualFileSize, p.m_currentFilePointer);
  return true;
}

bool UserDataFileIOImpl::UserDataWriteController::rollbackFilePointer() {
  UserDataFileIOImpl& p = *m_pParent;
  if (NewWrite()) {
    p.m_currentFilePointer = m_savedFilePointer;
  } else {
    p.m_currentFilePointer -= m_bodyAdvance;
  }
  userBufferSizeRollbackProc();
  return true;
}

void UserDataFileIOImpl::UserDataWriteController::userBufferSizeRollbackProc() {
  if (!NewWrite() || !m_BodyInfo.m_pData) return;
  static constexpr const WCHAR* kFunction =
      u"CorlithFileIO::UserDataFileIOImpl::UserDataWriteController::userBufferSizeRollbackProc";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]m_BodyInfo.m_saveDataSize=%lu", m_BodyInfo.m_saveDataSize);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]m_BodyInfo.m_savePreReadSize=%lu", m_BodyInfo.m_savePreReadSize);
  // A buffer rebuilt over its whole RUB area already holds what a rewrite writes.
  if (m_areaBuilt) return;
  if (m_BodyInfo.m_saveDataSize != 0) m_BodyInfo.m_pData->setUsedSize(m_BodyInfo.m_saveDataSize);
  if (m_BodyInfo.m_savePreReadSize != 0) m_BodyInfo.m_pData->headCount = m_BodyInfo.m_savePreReadSize;
}

void UserDataFileIOImpl::UserDataWriteController::writeCompleteProccess() {
  UserDataFileIOImpl& p = *m_pParent;
  static constexpr const WCHAR* kFunction =
      u"CorlithFileIO::UserDataFileIOImpl::UserDataWriteController::writeCompleteProccess";
  if (!m_parityOnly) p.m_committedWriteSize = NewWrite() ? m_endPosition : p.m_nextCommittedSize;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"committedWriteSize=%lld", static_cast<long long>(p.m_committedWriteSize));
  if (m_parityInfo) {
    p.m_committedWriteSizeParity = m_parityInfo->startPosition + static_cast<int64_t>(m_parityInfo->totalBytes);
  }
  if (p.m_pFile && p.m_pFile->appendStatus == YMFSFile::FILE_APPEND_INITIAL) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"update append status, from FILE_APPEND_INITIAL to FILE_APPEND_WROTE");
    p.m_pFile->appendStatus = YMFSFile::FILE_APPEND_WROTE;
  }
}

KZE_RESULT UserDataFileIOImpl::UserDataWriteController::rubAdjustAndAllocate() {
  UserDataFileIOImpl& p = *m_pParent;
  const uint64_t dataSize = m_BodyInfo.m_pData->getDataSize();
  const uint64_t pointer = static_cast<uint64_t>(std::max<int64_t>(p.m_currentFilePointer, 0));
  uint64_t start = 0;
  uint64_t end = 0;
  bool startAligned = true;
  bool endAligned = true;
  if (m_areaBuilt) {
    start = static_cast<uint64_t>(m_areaStart);
    end = start + dataSize;
  } else {
    // The buffer's first byte lies `headCount` bytes before the pointer (bytes re-read from the disc).
    const uint32_t head = m_BodyInfo.m_pData->headCount;
    if (head > pointer) return kInternalError;
    const uint64_t bufferStart = pointer - head;
    start = RoundDown(bufferStart);
    startAligned = start == bufferStart;
    const uint64_t rawEnd = bufferStart + dataSize;
    end = RoundUp(rawEnd);
    endAligned = end == rawEnd;
    m_leadBytes = static_cast<uint32_t>(bufferStart - start);
  }
  const uint64_t area = end - start;
  KZE_LOG(DRULLogger::LogDebug, kRubAdjust, u"[####]write_start_point=%llu, m_pParent->m_currentFilePointer=%llu",
          static_cast<unsigned long long>(start), static_cast<unsigned long long>(pointer));
  KZE_LOG(DRULLogger::LogDebug, kRubAdjust, u"[####]m_BodyInfo.m_pData->getDataSize()=%llu",
          static_cast<unsigned long long>(dataSize));
  KZE_LOG(DRULLogger::LogDebug, kRubAdjust,
          u"[####]currentFilePointer=%lld, dataSize=%llu, write_start_point=%lld, write_end_point=%lld, write_area_size=%llu",
          static_cast<long long>(pointer), static_cast<unsigned long long>(dataSize), static_cast<long long>(start),
          static_cast<long long>(end), static_cast<unsigned long long>(area));
  const bool initialAppend = p.m_pFile->appendStatus == YMFSFile::FILE_APPEND_INITIAL;
  KZE_LOG(DRULLogger::LogDebug, kRubAdjust,
          u"[####]YmfsCtrlVolume::isRMedia()=%d, [write_start_point=%llu, nowFileSize=%lld], "
          u"[m_pParent->m_pFile->getAppendStatus()=%d, YMFSFile::FILE_APPEND_INITIAL=%d]",
          YmfsCtrlVolume::isRMedia() ? 1 : 0, static_cast<unsigned long long>(start),
          static_cast<long long>(p.m_fileAllocatedSize), static_cast<int>(p.m_pFile->appendStatus),
          static_cast<int>(YMFSFile::FILE_APPEND_INITIAL));
  const uint64_t allocated = static_cast<uint64_t>(p.m_fileAllocatedSize);
  if (YmfsCtrlVolume::isRMedia() && start != allocated && !initialAppend) {
    KZE_LOG(DRULLogger::LogInfo, kRubAdjust,
            u"Not sequential write (R Media-UserData) write_start_poin=%lld,fileAllocatedSize=%lld ",
            static_cast<long long>(start), static_cast<long long>(allocated));
    return KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE;
  }
  if (initialAppend && start != allocated) {
    if (start > allocated) {
      KZE_LOG(DRULLogger::LogInfo, kRubAdjust,
              u"write start position is over the end-of-file. (append write) write_start_poin=%lld,fileAllocatedSize=%lld ",
              static_cast<long long>(start), static_cast<long long>(allocated));
      return KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE;
    }
    if (p.m_allocatedAreas_onBeforeAppend.empty()) p.m_allocatedAreas_onBeforeAppend = p.m_allocatedAreas;
    p.m_filePointer_on1stReallocate = static_cast<int64_t>(start);
    const uint64_t newWriteSize = end > allocated ? end - allocated : 0;
    KZE_LOG(DRULLogger::LogDebug, kRubAdjust, u"new_write_size(append write) = %llu",
            static_cast<unsigned long long>(newWriteSize));
    KZE_RESULT result = KZE_RESULT_SUCCESS;
    if (newWriteSize != 0) {
      KZE_LOG(DRULLogger::LogDebug, kRubAdjust, u"dummy allocation(append write). dummy_size=%llu",
              static_cast<unsigned long long>(newWriteSize));
      ExtentList body;
      ExtentList parity;
      result = p.allocate_file(newWriteSize, {}, {}, &body, &parity, ALLOCATE_PLACEHOLDER, true, 0);
      if (result != KZE_RESULT_SUCCESS) return result;
    }
    // The parity that follows the write is kept free behind it: its size in blocks raises the margins.
    ExtentList none;
    result = p.allocate_file(area, {}, {}, &m_bodyExtents, &none, ALLOCATE_COMPUTE_ONLY, true,
                             static_cast<int64_t>(BlocksOf(ParityBytesOf(vecParity))));
    if (result != KZE_RESULT_SUCCESS) return result;
    KZE_LOG(DRULLogger::LogDebug, kRubAdjust, u"REALLOCATE_FILE_RANGE(append write). start_point=%lld, size=%llu",
            static_cast<long long>(start), static_cast<unsigned long long>(area));
    result = p.reallocate_file(static_cast<int64_t>(start), m_bodyExtents, *p.m_pFile);
    if (result != KZE_RESULT_SUCCESS) return result;
    result = p.updateFileAllocateInformation();
    if (result != KZE_RESULT_SUCCESS) return result;
    if (area != dataSize || m_leadBytes != 0) {
      const KZE_RESULT placed = readFileExistingArea(area, start, startAligned, end, endAligned);
      if (placed != KZE_RESULT_SUCCESS) return placed;
    }
    if (m_parityInfo) {
      ExtentList body;
      result = p.allocate_file(0, vecParity, {}, &body, &m_parityInfo->extents, ALLOCATE_REGISTER, false, 0);
    }
    return result;
  }
  KZE_LOG(DRULLogger::LogDebug, kRubAdjust, u"file allocated size(append write) = %lld", static_cast<long long>(allocated));
  const bool groupUnderWay = m_parityInfo && !NewWrite() &&
                             (ParityConstant::current().dataBytes == 0 ||
                              static_cast<uint64_t>(p.m_currentFilePointer) % ParityConstant::current().dataBytes != 0);
  ExtentList parityExtents;
  const KZE_RESULT result = p.allocate_file(end > allocated ? end - allocated : 0, vecParity, areaBodySizes(),
                                            &m_bodyExtents, &parityExtents, ALLOCATE_REGISTER, !groupUnderWay, 0);
  if (m_parityInfo) m_parityInfo->extents = parityExtents;
  if (result != KZE_RESULT_SUCCESS) return result;
  if (!startAligned || !endAligned) return readFileExistingArea(area, start, startAligned, end, endAligned);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::UserDataWriteController::readFileExistingArea(uint64_t newSize, uint64_t start,
                                                                              bool startAligned, uint64_t end,
                                                                              bool endAligned) {
  static constexpr const WCHAR* kFunction =
      u"CorlithFileIO::UserDataFileIOImpl::UserDataWriteController::readFileExistingArea";
  UserDataFileIOImpl& p = *m_pParent;
  const uint64_t dataSize = m_BodyInfo.m_pData->getDataSize();
  // The data lies at its own file position inside the area; data that would not fit is refused
  // rather than written to the wrong place.
  if (uint64_t{m_leadBytes} + dataSize > newSize || newSize > 0xFFFFFFFFull) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : buffer does not fit its area. lead=%u dataSize=%llu area=%llu",
            m_leadBytes, static_cast<unsigned long long>(dataSize), static_cast<unsigned long long>(newSize));
    return kInternalError;
  }
  try {
    auto buffer = std::make_shared<BufferUserData>();
    buffer->resize(newSize);
    buffer->setUsedSize(static_cast<uint32_t>(newSize));
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"buffer new size = %llu", static_cast<unsigned long long>(newSize));
    std::memset(buffer->getData(), 0, newSize);
    const int64_t fileSize = p.m_pFile->getFileSize();
    const uint64_t rub = RubBytes();
    auto readRub = [&](uint64_t position, uint8_t* into) -> KZE_RESULT {
      if (!p.m_pFile->seek(static_cast<int64_t>(position))) return KZE_RESULT_ERROR_SETFILEPOINTER;
      uint64_t read = 0;
      if (!p.m_pFile->readFile(into, rub, &read)) return KZE_RESULT_ERROR_READ;
      return KZE_RESULT_SUCCESS;
    };
    if (!startAligned && fileSize > 0 && start < static_cast<uint64_t>(fileSize)) {
      const KZE_RESULT result = readRub(start, buffer->getData());
      if (result != KZE_RESULT_SUCCESS) return result;
    }
    if (!endAligned && newSize >= rub) {
      const uint64_t tail = end - rub;
      if (!((!startAligned && tail == start) || fileSize <= 0 || tail >= static_cast<uint64_t>(fileSize))) {
        const KZE_RESULT result = readRub(tail, buffer->getData() + newSize - rub);
        if (result != KZE_RESULT_SUCCESS) return result;
      }
    }
    std::memcpy(buffer->getData() + m_leadBytes, m_BodyInfo.m_pData->getData(), dataSize);
    buffer->headCount = m_BodyInfo.m_pData->headCount;
    replaceBuffer(std::move(buffer));
    m_areaBuilt = true;
    m_areaStart = static_cast<int64_t>(start);
    return KZE_RESULT_SUCCESS;
  } catch (const std::exception& e) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"exception what=%hs", e.what());
  } catch (...) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"exception");
  }
  return kInternalError;
}

// ---- allocation ----

KZE_RESULT UserDataFileIOImpl::getBlockFromBytes(uint64_t bytes, RWKFS_BLOCK_RANGE* range, uint32_t allocedBlock,
                                                 TrackEngine* engine) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::getBlockFromBytes";
  if (m_pFile && m_pFile->inhibitSpanning) {
    uint64_t freeBytes = 0;
    const KZE_RESULT result = m_trackManager->getCurruentFreeBlockBytes(&freeBytes);
    if (result != KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"getCurruentFreeBlockBytes error 0x%08X", result);
      setLastError(result, u"" __FILE__, __LINE__);
      return result;
    }
    if (freeBytes == 0) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"InhibitSpanningDiscWrite. current disc free space is ZERO");
      return KZE_RESULT_ERROR_NO_SPACE_ON_DISC;
    }
  }
  return WriterBase::getBlockFromBytes(bytes, range, allocedBlock, engine);
}

KZE_RESULT UserDataFileIOImpl::allocate_file(uint64_t bodyBytes, const std::vector<std::shared_ptr<BufferUserData>>& parity,
                                             const std::vector<uint32_t>& bodySizes, ExtentList* bodyExtents,
                                             ExtentList* parityExtents, AllocateKind kind, bool keepMargin,
                                             int64_t extraMargin) {
  const uint64_t bodyBlocks = BlocksOf(bodyBytes);
  std::vector<uint64_t> parityBlocks;
  uint64_t blocks = bodyBlocks;
  for (const auto& buffer : parity) {
    parityBlocks.push_back(BlocksOf(buffer->getDataSize()));
    blocks += parityBlocks.back();
  }
  KZE_LOG(DRULLogger::LogDebug, kAllocate, u"fileAllocatedSize=%lld m_currentFilePointer=%lld allocatesize=%lld",
          static_cast<long long>(m_fileAllocatedSize), static_cast<long long>(m_currentFilePointer),
          static_cast<long long>(blocks * USBManager::kBlockBytes));
  bodyExtents->clear();
  parityExtents->clear();
  if (blocks == 0) return KZE_RESULT_SUCCESS;
  if (blocks > 0xFFFFFFFFull) return KZE_RESULT_ERROR_VOLUME_FULL;
  MarginReseter margins(*m_trackManager, extraMargin > 0 ? static_cast<uint64_t>(extraMargin) : 0, keepMargin);
  RWKFS_BLOCK_RANGE run{};
  if (kind == ALLOCATE_PLACEHOLDER) {
    run = {0xFFFFFFFF, 0, static_cast<uint32_t>(blocks)};
  } else {
    if (!keepMargin) {
      uint64_t freeBytes = 0;
      const KZE_RESULT result = getCurruentDiscFreeBlockBytes(&freeBytes);
      if (result != KZE_RESULT_SUCCESS) return result;
      if (blocks * USBManager::kBlockBytes > freeBytes) {
        KZE_LOG(DRULLogger::LogInfo, kAllocate, u"There is not enough free space. freeBytes=%lld allocatesize=%lld",
                static_cast<long long>(freeBytes), static_cast<long long>(blocks * USBManager::kBlockBytes));
        return KZE_RESULT_ERROR_NO_SPACE_ON_DISC;
      }
    }
    const KZE_RESULT result = getBlockFromBytes(blocks * USBManager::kBlockBytes, &run, m_allocatedBlock, this);
    if (result != KZE_RESULT_SUCCESS) return result;
  }
  // Body piece, its group's parity, the next body piece ... in file order inside the run.
  uint32_t cursor = run.BlockOffset;
  auto take = [&](ExtentList* list, uint64_t count) {
    if (count == 0) return;
    list->push_back({run.ZoneId, cursor, static_cast<uint32_t>(count)});
    cursor += static_cast<uint32_t>(count);
  };
  if (bodySizes.empty()) {
    take(bodyExtents, bodyBlocks);
    for (uint64_t count : parityBlocks) take(parityExtents, count);
  } else {
    uint64_t bodyLeft = bodyBlocks;
    for (size_t i = 0; i < bodySizes.size(); ++i) {
      const uint64_t count = i + 1 < bodySizes.size() ? std::min(BlocksOf(bodySizes[i]), bodyLeft) : bodyLeft;
      take(bodyExtents, count);
      bodyLeft -= count;
      if (i < parityBlocks.size()) take(parityExtents, parityBlocks[i]);
    }
    for (size_t i = bodySizes.size(); i < parityBlocks.size(); ++i) take(parityExtents, parityBlocks[i]);
  }
  if (kind != ALLOCATE_COMPUTE_ONLY) {
    for (const auto& extent : *bodyExtents) {
      if (!m_pFile->addFileAllocation(extent)) return KZE_RESULT_ERROR_ADD_FILE_ALLOCATION;
    }
    for (const auto& extent : *parityExtents) {
      if (!m_pParityFile || !m_pParityFile->addFileAllocation(extent)) return KZE_RESULT_ERROR_ADD_FILE_ALLOCATION;
    }
    for (const auto& extent : *bodyExtents) {
      m_allocatedAreas.push_back(extent);
      m_fileAllocatedSize += int64_t{extent.NumberOfBlocks} * USBManager::kBlockBytes;
    }
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::reallocate_file(int64_t position, const ExtentList& extents, YMFSFile& file) {
  uint64_t block = static_cast<uint64_t>(position) / USBManager::kBlockBytes;
  for (const auto& extent : extents) {
    if (!file.reallocateFileRange(static_cast<uint32_t>(block), extent)) {
      KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::UserDataFileIOImpl::reallocate_file",
              u"ERROR : reallocateFileRange() error\n");
      return KZE_RESULT_ERROR_REALLOCATE_FILE_RANGE;
    }
    block += extent.NumberOfBlocks;
  }
  return KZE_RESULT_SUCCESS;
}

// ---- the write path ----

void UserDataFileIOImpl::RSVEnd() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::WriterBase::RSVEnd";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_writeControllerEnd size=%llu",
          static_cast<unsigned long long>(m_writeControllerEnd.size()));
  // The oldest unconfirmed request is safe once the drive has recorded a whole error-reporting
  // window of blocks behind it: counted in blocks, whatever the size of the requests.
  const uint64_t window = YmfsCtrlVolume::settings().errorReportingWindowBlocks;
  while (!m_writeControllerEnd.empty()) {
    uint64_t behind = 0;
    for (size_t i = 1; i < m_writeControllerEnd.size(); ++i) behind += m_writeControllerEnd[i]->m_reserveRange.NumberOfBlocks;
    if (behind < window) break;
    auto oldest = m_writeControllerEnd.front();
    m_writeControllerEnd.pop_front();
    finishController(oldest);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_writeControllerEnd pop");
  }
}

KZE_RESULT UserDataFileIOImpl::storedOr(KZE_RESULT fallback) {
  KZE_RESULT result = getLastError();
  if (result == KZE_RESULT_SUCCESS) {
    setLastError(fallback, u"" __FILE__, __LINE__);
    result = getLastError();
  }
  return result;
}

KZE_RESULT UserDataFileIOImpl::writeImpl(UserDataThreadMsgWrite& message) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::writeImpl";
  auto data = message.data;
  const uint64_t dataSize = data->getDataSize();
  if (dataSize != 0) {
    const KZE_RESULT result = checkMarkVolumeDirty();
    if (result != KZE_RESULT_SUCCESS) return result;
  }
  const bool isWhenClose = data->isWhenClose;
  data->isWhenClose = false;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"dataSize=%llu isWhenClose=%hs", static_cast<unsigned long long>(dataSize),
          isWhenClose ? "true" : "false");
  if (!m_cacheWritten && dataSize != 0) {
    m_cacheWritten = true;
    writeFileCache(*data);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]pMsg->waitParity(vecBodySize, vecParity)");
  std::vector<uint32_t> bodySizes;
  std::vector<std::shared_ptr<BufferUserData>> parity;
  if (!message.waitParity(&bodySizes, &parity)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"waitParity error");
    return kInternalError;
  }
  auto controller = std::make_shared<UserDataWriteController>(*this, parity, bodySizes, data);
  uint32_t counter = 0;
  const bool counted = m_volume->getDefectReportCounter(&counter);
  if (counted) m_trackManager->defectCounter = counter;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]updateDefectReportCounter() resut=%d", counted ? 0 : 1);
  if (!counted) {
    setLastError(KZE_RESULT_ERROR_DEFECT_COUNTER, u"" __FILE__, __LINE__);
    return KZE_RESULT_ERROR_DEFECT_COUNTER;
  }
  const KZE_RESULT result = writeAndCheck(controller);
  if (m_exclusive) {
    if (updateDiskFreeSpaceInfo() == KZE_RESULT_SUCCESS) {
      leaveExclusiveMode();
    } else {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"updateDiskFreeSpaceInfo() error");
    }
  }
  if (result == KZE_RESULT_SUCCESS && isWhenClose) m_parity.clear();
  return result;
}

KZE_RESULT UserDataFileIOImpl::writeAndCheck(std::shared_ptr<UserDataWriteController> controller) {
  if (!NewWrite()) {
    if (!controller) return KZE_RESULT_SUCCESS;
    m_notSyncBytes = controller->getWriteSize();
    KZE_LOG(DRULLogger::LogDebug, kWriteAndCheck, u"Old Write notSyncBufferSize=%llu",
            static_cast<unsigned long long>(m_notSyncBytes));
    USBManagerR::markForUpdate();
    const bool written = controller->writeProcImpl(1);
    if (written && controller->beforeDataCheckProcess()) return KZE_RESULT_SUCCESS;
    const KZE_RESULT result = storedOr(KZE_RESULT_ERROR_WRITE);
    if (written && m_pFile->appendStatus == YMFSFile::FILE_APPEND_INITIAL) {
      KZE_LOG(DRULLogger::LogInfo, kWriteAndCheck,
              u"ERROR :beforeDataCheck(YMFSFile::FILE_APPEND_INITIAL): m_lastErrorCode=[0x%08x]", result);
      showInfo_allocatedAreaInfo("beforeDataCheck");
    }
    return result;
  }

  KZE_LOG(DRULLogger::LogDebug, kWriteAndCheck, u"[####] pWriteCtrl=%p", static_cast<void*>(controller.get()));
  if (controller) m_writeControllerWait.push_back(controller);
  bool reWrite = true;
  while (reWrite && !m_writeControllerWait.empty()) {
    auto current = std::static_pointer_cast<UserDataWriteController>(m_writeControllerWait.front());
    KZE_LOG(DRULLogger::LogDebug, kWriteAndCheck, u"m_writeControllerWait(1) size=%llu m_writeControllerEnd(1) size=%llu",
            static_cast<unsigned long long>(m_writeControllerWait.size()),
            static_cast<unsigned long long>(m_writeControllerEnd.size()));
    KZE_LOG(DRULLogger::LogDebug, kWriteAndCheck, u"bReWrite=%d", reWrite);
    m_normalRoute = true;
    const bool written = current->writeProcImpl(1);
    if (!written && m_normalRoute) {
      m_writeControllerWait.clear();
      m_writeControllerEnd.clear();
      KZE_LOG(DRULLogger::LogInfo, kWriteAndCheck, u"writeAndCheck writeProc() error");
      return storedOr(KZE_RESULT_ERROR_WRITE);
    }
    if (!written) KZE_LOG(DRULLogger::LogInfo, kWriteAndCheck, u"writeProc() error Write Recovery Route");
    if (m_normalRoute) {
      m_writeControllerWait.pop_front();
      m_writeControllerEnd.push_back(current);
      const bool appendInitial = m_pFile->appendStatus == YMFSFile::FILE_APPEND_INITIAL &&
                                 current->m_reserveRange.NumberOfBlocks < YmfsCtrlVolume::settings().reserveWriteBlocks;
      // Every buffer of the front's ring now waits for a confirmation that only a later request would
      // bring, and no later request can be filled: the drive's cache confirms them all instead.
      const bool ringHeld = m_ringBuffers != 0 && m_writeControllerEnd.size() >= m_ringBuffers;
      if (appendInitial || ringHeld) {
        const int64_t keep = m_currentFilePointer;
        const KZE_RESULT result = syncWriteData();
        if (result != KZE_RESULT_SUCCESS) {
          KZE_LOG(DRULLogger::LogInfo, kWriteAndCheck, appendInitial
                      ? u"ERROR :syncWriteData(YMFSFile::FILE_APPEND_INITIAL): result=[0x%08x]"
                      : u"ERROR :syncWriteData(every buffer unconfirmed): result=[0x%08x]",
                  result);
          showInfo_allocatedAreaInfo("syncWriteData");
          return result;
        }
        KZE_LOG(DRULLogger::LogDebug, kWriteAndCheck, u"[####] m_currentFilePointer(current=%llu), restore_CurrentFilePointer=%llu",
                static_cast<unsigned long long>(m_currentFilePointer), static_cast<unsigned long long>(keep));
        m_currentFilePointer = keep;
      }
    } else if (current->m_errorState != ERROR_NONE) {
      current->userBufferSizeRollbackProc();
      if (!m_writeControllerWait.empty() && m_writeControllerWait.front() == current) m_writeControllerWait.pop_front();
      m_writeControllerEnd.push_back(current);
      const KZE_RESULT result = runWriteErrorRecovery();
      if (result != KZE_RESULT_SUCCESS) {
        m_writeControllerWait.clear();
        m_writeControllerEnd.clear();
        KZE_LOG(DRULLogger::LogInfo, kWriteAndCheck, u"runWriteErrorRecovery() error");
        return result;
      }
    }
    if (m_exclusive) {
      KZE_LOG(DRULLogger::LogDebug, kWriteAndCheck, u"RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE");
      leaveExclusiveMode();
    }
    reWrite = !m_writeControllerWait.empty();
    KZE_LOG(DRULLogger::LogDebug, kWriteAndCheck, u"m_writeControllerWait(2) size=%llu m_writeControllerEnd(2) size=%llu",
            static_cast<unsigned long long>(m_writeControllerWait.size()),
            static_cast<unsigned long long>(m_writeControllerEnd.size()));
  }
  return KZE_RESULT_SUCCESS;
}

}  // namespace CorlithFileIO
