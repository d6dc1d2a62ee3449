// Flush, end of file, close with the volume-dirty marks, truncation after a failed close and the
// local read-cache copy of a new file's first bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BLXKKZE/Common/Util/FileUtil.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeFreeSpace.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"

namespace CorlithFileIO {
namespace {

constexpr uint8_t kPostpone = 0;
constexpr uint8_t kPartial = 1;
constexpr const WCHAR* kClose = u"CorlithFileIO::UserDataFileIOImpl::closeImpl";
constexpr const WCHAR* kEnd = u"CorlithFileIO::UserDataFileIOImpl::setEndOfFile";
constexpr const WCHAR* kZero = u"CorlithFileIO::UserDataFileIOImpl::zeroFilledSetEndOfFile";
constexpr const WCHAR* kCache = u"CorlithFileIO::UserDataFileIOImpl::writeFileCache";
constexpr char16_t kCacheTemporarySuffix[] = u".partial";

int64_t RubBytes() { return int64_t{USBManager::getBlockNumOfRub()} * USBManager::kBlockBytes; }

std::u16string Hex(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return std::u16string(text, text + std::strlen(text));
}

}  // namespace

KZE_RESULT UserDataFileIOImpl::flush(std::shared_ptr<BufferUserData> data) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::flush";
  const uint64_t size = data ? data->getDataSize() : 0;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"flush() data.size=%llu", static_cast<unsigned long long>(size));
  if (size != 0) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"write %llu", static_cast<unsigned long long>(size));
    write(data);
  }
  return synchronizeAndWait();
}

KZE_RESULT UserDataFileIOImpl::synchronizeAndWait() {
  const KZE_RESULT result = writeSynchronize();
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::flush", u"writeSynchronize");
  if (result != KZE_RESULT_SUCCESS) return result;
  if (!beforeDataCheck()) return storedOr(KZE_RESULT_ERROR_WRITE);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::checkMarkVolumeDirty() {
  if (m_volumeDirty) return KZE_RESULT_SUCCESS;
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::checkMarkVolumeDirty";
  if (!m_volume->markVolumeDirty(kPostpone)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : delayed RWKFSCTL_MARK_VOLUME_DIRTY");
    return KZE_RESULT_ERROR_MARK_VOLUME_DIRTY;
  }
  m_volumeDirty = true;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"delayed MARK_VOLUME_DIRTY success.");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::writeSyncMarkVolumeDirty(uint8_t fsFlushPolicy) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::writeSyncMarkVolumeDirty";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"writeSyncMarkVolumeDirty() fsFlushPolicy=0x%04X", fsFlushPolicy);
  const KZE_RESULT synced = writeSynchronize();
  if (synced != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : writeSynchronize()");
    return synced;
  }
  if (!m_volume->markVolumeDirty(fsFlushPolicy)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : RWKFSCTL_MARK_VOLUME_DIRTY");
    return KZE_RESULT_ERROR_MARK_VOLUME_DIRTY;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"writeSyncMarkVolumeDirty() result=0x%08X", 0);
  return KZE_RESULT_SUCCESS;
}

// ---- end of file ----

KZE_RESULT UserDataFileIOImpl::setEndOfFile(bool fromAllocation, int64_t baseSize) {
  KZE_LOG(DRULLogger::LogDebug, kEnd, u"m_currentFilePointer=%lld m_fileAllocatedSize=%lld",
          static_cast<long long>(m_currentFilePointer), static_cast<long long>(m_fileAllocatedSize));
  KZE_RESULT result = writeSynchronize();
  if (result != KZE_RESULT_SUCCESS) return result;
  const int64_t pointer = m_currentFilePointer;
  result = syncWriteData();
  m_currentFilePointer = pointer;
  if (result != KZE_RESULT_SUCCESS) return result;
  result = checkMarkVolumeDirty();
  if (result != KZE_RESULT_SUCCESS) return result;

  if (pointer >= m_fileAllocatedSize) {
    if (pointer == m_fileAllocatedSize) {
      m_virtualFileSize = pointer;
      return KZE_RESULT_SUCCESS;
    }
    const int64_t request = pointer - (fromAllocation ? m_fileAllocatedSize : baseSize);
    uint64_t freeBytes = 0;
    if (m_pFile->inhibitSpanning) {
      result = getCurruentDiscFreeBlockBytes(&freeBytes);
      if (result != KZE_RESULT_SUCCESS) return result;
      KZE_LOG(DRULLogger::LogDebug, kEnd, u"InhibitSpanningDiscWrite file, freeBytes=%lld", static_cast<long long>(freeBytes));
    } else {
      uint64_t capacity = 0;
      result = getDiskFreeSpaceOfVolume(m_rootPath, m_volume ? m_volume->handle() : INVALID_HANDLE_VALUE, &capacity,
                                        &freeBytes, fromAllocation);
      if (result != KZE_RESULT_SUCCESS) return result;
      KZE_LOG(DRULLogger::LogDebug, kEnd, u"normal file, freeBytes=%lld", static_cast<long long>(freeBytes));
    }
    if (request > 0 && static_cast<uint64_t>(request) > freeBytes) {
      KZE_LOG(DRULLogger::LogInfo, kEnd, u"Disc Full: requestSize=%lld, remainingSize=%lld", static_cast<long long>(request),
              static_cast<long long>(freeBytes));
      return KZE_RESULT_ERROR_VOLUME_FULL;
    }
    m_virtualFileSize = pointer;
    return KZE_RESULT_SUCCESS;
  }

  if (m_shortRange) {
    KZE_LOG(DRULLogger::LogInfo, kEnd, u"already short range SetEndOfFile");
    setLastError(KZE_RESULT_ERROR_NULL_RECORD, u"" __FILE__, __LINE__);
    return KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE;
  }
  m_shortRange = true;
  const ParityConstant::Geometry g = ParityConstant::current();
  const bool parity = m_pParityFile && g.enabled && g.dataBytes != 0;
  if (parity && pointer < m_virtualFileSize) {
    const int64_t keep = (pointer / RubBytes() * RubBytes()) / static_cast<int64_t>(g.dataBytes) *
                         static_cast<int64_t>(g.parityBytes);
    KZE_LOG(DRULLogger::LogDebug, kEnd,
            u"SetEndOfFile() at Real Recording Area(m_currentFilePointer=%lld, m_virtualFileSize(%lld), size_prity_now(%lld)",
            static_cast<long long>(pointer), static_cast<long long>(m_virtualFileSize), static_cast<long long>(keep));
    const int64_t streamSize = m_pParityFile->getFileSize();
    if (streamSize > 0 && streamSize != keep) {
      KZE_LOG(DRULLogger::LogDebug, kEnd, u"SetEndOfFile() truncate parity file.");
      if (m_pParityFile->seek(keep)) {
        USBManagerR::markForUpdate();
        m_pParityFile->setEndOfFile();
      }
      m_committedWriteSizeParity = std::min<int64_t>(m_committedWriteSizeParity, keep);
    }
    m_parity.clear();
  }
  result = zeroFilledSetEndOfFile();
  if (result != KZE_RESULT_SUCCESS) return result;
  m_committedWriteSize = m_virtualFileSize = m_currentFilePointer;
  // The kept bytes of the last, incomplete group go back into the calculator, so that the parity
  // written at close covers them.
  if (parity) return refeedParity(m_currentFilePointer);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::refeedParity(int64_t end) {
  const ParityConstant::Geometry g = ParityConstant::current();
  const int64_t groupStart = end / static_cast<int64_t>(g.dataBytes) * static_cast<int64_t>(g.dataBytes);
  if (end == groupStart) return KZE_RESULT_SUCCESS;
  if (!m_pFile->seek(groupStart)) return KZE_RESULT_ERROR_SETFILEPOINTER;
  // Whole RUBs are read (the file is unbuffered); only the bytes before the end are fed.
  const int64_t piece = 8 * RubBytes();
  std::vector<uint8_t> chunk(static_cast<size_t>(piece));
  for (int64_t at = groupStart; at < end;) {
    const int64_t take = std::min<int64_t>(end - at, piece);
    const uint64_t want = static_cast<uint64_t>((take + RubBytes() - 1) / RubBytes() * RubBytes());
    uint64_t read = 0;
    if (!m_pFile->readFile(chunk.data(), want, &read) || read < static_cast<uint64_t>(take)) return KZE_RESULT_ERROR_READ;
    uint32_t divided = 0;
    m_parity.addDataSymbol(chunk.data(), static_cast<uint32_t>(take), &divided);
    at += take;
  }
  return m_pFile->seek(end) ? KZE_RESULT_SUCCESS : KZE_RESULT_ERROR_SETFILEPOINTER;
}

KZE_RESULT UserDataFileIOImpl::zeroFilledSetEndOfFile() {
  const int64_t rub = RubBytes();
  const int64_t end = m_currentFilePointer;
  const int64_t endUp = (end + rub - 1) / rub * rub;
  KZE_LOG(DRULLogger::LogDebug, kZero, u"m_currentFilePointer=%lld m_fileAllocatedSize=%lld", static_cast<long long>(end),
          static_cast<long long>(m_fileAllocatedSize));
  ExtentList tail;
  if (m_fileAllocatedSize > endUp) {
    if (end != 0) getAllocatedArea(endUp, m_fileAllocatedSize - endUp, &tail);
    if (!m_pFile->seek(endUp)) return KZE_RESULT_ERROR_REWRITE;
    USBManagerR::markForUpdate();
    if (!m_pFile->setEndOfFile()) return KZE_RESULT_ERROR_SETENDOFFILE;
  }
  if (end % rub != 0 && m_fileAllocatedSize >= endUp && endUp >= rub) {
    const int64_t head = endUp - rub;
    if (!m_pFile->seek(head)) return KZE_RESULT_ERROR_REWRITE;
    std::vector<uint8_t> block(static_cast<size_t>(rub), 0);
    uint64_t read = 0;
    if (!m_pFile->readFile(block.data(), static_cast<uint64_t>(rub), &read)) return KZE_RESULT_ERROR_READ;
    std::fill(block.begin() + (end - head), block.end(), 0);
    if (YmfsCtrlVolume::isRMedia()) {
      ExtentList fresh;
      ExtentList none;
      auto one = std::make_shared<BufferUserData>();
      KZE_RESULT result = allocate_file(static_cast<uint64_t>(rub), {}, {}, &fresh, &none, ALLOCATE_COMPUTE_ONLY, true, 0);
      if (result == KZE_RESULT_SUCCESS) result = reallocate_file(head, fresh, *m_pFile);
      if (result != KZE_RESULT_SUCCESS) return result;
      for (const auto& extent : fresh) {
        if (!m_volume->reserveWriteRange(extent)) return KZE_RESULT_ERROR_WRITE;
      }
    }
    if (!m_pFile->seek(head)) return KZE_RESULT_ERROR_REWRITE;
    USBManagerR::markForUpdate();
    uint64_t size = static_cast<uint64_t>(rub);
    if (!m_pFile->writeFile(block.data(), &size) || size != static_cast<uint64_t>(rub)) return KZE_RESULT_ERROR_WRITE;
  }
  if (end != 0 && !tail.empty()) {
    for (const auto& extent : tail) {
      KZE_LOG(DRULLogger::LogDebug, kZero, u"addFileAllocation zoneId=%d,BlockOffset=0x%X,NumberOfBlocks=0x%x", extent.ZoneId,
              extent.BlockOffset, extent.NumberOfBlocks);
      if (!m_pFile->addFileAllocation(extent)) return KZE_RESULT_ERROR_ADD_FILE_ALLOCATION;
    }
  }
  KZE_RESULT result = updateFileAllocateInformation();
  if (result != KZE_RESULT_SUCCESS) return result;
  if (m_fileAllocatedSize % rub != 0) {
    ExtentList body;
    ExtentList parity;
    result = allocate_file(static_cast<uint64_t>(rub - m_fileAllocatedSize % rub), {}, {}, &body, &parity,
                           ALLOCATE_REGISTER, true, 0);
    if (result != KZE_RESULT_SUCCESS) return result;
    if (!m_pFile->seek(m_fileAllocatedSize)) return KZE_RESULT_ERROR_REWRITE;
    USBManagerR::markForUpdate();
    if (!m_pFile->setEndOfFile()) return KZE_RESULT_ERROR_SETENDOFFILE;
  }
  KZE_LOG(DRULLogger::LogDebug, kZero, u"getFileSize()=%lld, m_fileAllocatedSize=%lld",
          static_cast<long long>(m_pFile->getFileSize()), static_cast<long long>(m_fileAllocatedSize));
  m_pFile->seek(end);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::setEndOfFileReal() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::setEndOfFileReal";
  if (m_currentFilePointer > m_fileAllocatedSize) {
    ExtentList body;
    ExtentList parity;
    const KZE_RESULT result =
        allocate_file(static_cast<uint64_t>(m_currentFilePointer - m_fileAllocatedSize), {}, {}, &body, &parity,
                      YmfsCtrlVolume::isRMedia() ? ALLOCATE_PLACEHOLDER : ALLOCATE_REGISTER, true, 0);
    if (result != KZE_RESULT_SUCCESS) return result;
  }
  const int64_t oldSize = m_pFile->getFileSize();
  if (oldSize < 0) return KZE_RESULT_ERROR_GET_FILE_SIZE;
  USBManagerR::markForUpdate();
  if (!m_pFile->seek(m_currentFilePointer) || !m_pFile->setEndOfFile()) return KZE_RESULT_ERROR_SETENDOFFILE;
  const int64_t newSize = m_pFile->getFileSize();
  if (newSize < 0) return KZE_RESULT_ERROR_GET_FILE_SIZE;
  m_virtualFileSize = newSize;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"newSize=%lld, oldSize=%lld", static_cast<long long>(newSize),
          static_cast<long long>(oldSize));
  if (newSize >= oldSize) return KZE_RESULT_SUCCESS;
  // Only the close makes the end real, and the body closes right after.
  const KZE_RESULT result = filesizeSetup(false);
  if (result != KZE_RESULT_SUCCESS) return result;
  m_currentFilePointer = m_pFile->getFilePointer();
  return m_currentFilePointer < 0 ? KZE_RESULT_ERROR_NEGATIVE_FILE_POINTER : KZE_RESULT_SUCCESS;
}

// ---- close ----

KZE_RESULT UserDataFileIOImpl::writeLeftoverParity() {
  if (!m_pParityFile) return KZE_RESULT_SUCCESS;
  const ParityConstant::Geometry g = ParityConstant::current();
  const uint8_t* held = nullptr;
  uint32_t size = 0;
  m_parity.getParity(&held, &size);
  std::vector<uint8_t> bytes(held, held + size);
  // Bytes of the file never written (an extension at close) are zeros: their parity is zero, and
  // the stream still gets the size a reader expects for the final body.
  if (g.enabled) {
    const int64_t stream = std::max<int64_t>(m_pParityFile->getFileSize(), 0);
    const uint64_t expected = ParityConstant::expectedStreamSize(g, static_cast<uint64_t>(std::max<int64_t>(m_virtualFileSize, 0)));
    if (expected > static_cast<uint64_t>(stream) + bytes.size()) bytes.resize(expected - static_cast<uint64_t>(stream), 0);
  }
  if (bytes.empty()) return KZE_RESULT_SUCCESS;
  KZE_LOG(DRULLogger::LogInfo, kClose, u"leftover parity data exist. size=0x%llX", static_cast<unsigned long long>(bytes.size()));
  if (bytes.size() > 0xFFFFFFFFull) return KZE_RESULT_ERROR_WRITE;
  // Written as a request of its own: allocated, reserved, checked and, after a late drive error,
  // rewritten like any other.
  auto parity = std::make_shared<BufferUserData>(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // A file whose only write is this parity has no counter read before a write yet: the check after
  // this write compares with the one read now.
  uint32_t counter = 0;
  if (m_trackManager && !m_trackManager->defectCounter && m_volume->getDefectReportCounter(&counter)) {
    m_trackManager->defectCounter = counter;
  }
  auto controller = std::make_shared<UserDataWriteController>(*this, std::vector<std::shared_ptr<BufferUserData>>{parity},
                                                              std::vector<uint32_t>{}, std::make_shared<BufferUserData>());
  controller->m_parityOnly = true;
  const KZE_RESULT result = writeAndCheck(controller);
  leaveExclusiveMode();
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kClose, u"ERROR : parity writeFile");
    return result;
  }
  m_parity.clear();
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::closeImpl() {
  KZE_LOG(DRULLogger::LogDebug, kClose, u"closeImpl()");
  KZE_RESULT result = writeSynchronize();
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kClose, u"already error exist 0x%08X", result);
    removeCacheFile();
    return result;
  }
  result = writeLeftoverParity();
  if (result == KZE_RESULT_SUCCESS) {
    result = syncWriteData();
    if (result != KZE_RESULT_SUCCESS) KZE_LOG(DRULLogger::LogInfo, kClose, u"ERROR : syncWriteData() result=[0x%08x]", result);
  }
  if (result != KZE_RESULT_SUCCESS) {
    setLastError(result, u"" __FILE__, __LINE__);
    removeCacheFile();
    return result;
  }

  KZE_RESULT resized = KZE_RESULT_SUCCESS;
  const int64_t bodySize = m_pFile->getFileSize();
  if (bodySize != m_virtualFileSize) {
    // The body's own handle, open for reading and writing since the create, cuts it: no second open.
    // Its cleanup then stamps the last write time, or keeps the one the caller set through it, as the
    // cleanup of any modified file does, so that the times after the cut are those of the close.
    if (m_pParityFile) m_pParityFile->doCloseFile();
    m_currentFilePointer = m_virtualFileSize;
    resized = setEndOfFileReal();
    m_pFile->doCloseFile();
  }
  if (resized == KZE_RESULT_SUCCESS) finishCacheFile();
  if (!m_userFile) {
    if (resized != KZE_RESULT_SUCCESS) removeCacheFile();
    return resized;
  }
  return markVolumeDirtyAtClose(resized);
}

KZE_RESULT UserDataFileIOImpl::markVolumeDirtyAtClose(KZE_RESULT result) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::markVolumeDirtyAtClose";
  int64_t size = m_virtualFileSize;
  if (m_pFile->handle() != INVALID_HANDLE_VALUE) size = m_pFile->getFileSize();
  uint8_t policy = YmfsCtrlVolume::settings().dfltFsFlshPlcy;
  if (size == 0 && !m_pFile->changedByOpen) {
    policy = kPostpone;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"MarkVolumeDirty at Close. file size is ZERO(fsFlushPolicy=POSTPONE)");
  } else if (m_pFile->appendStatus == YMFSFile::FILE_APPEND_INITIAL) {
    policy = kPostpone;
    KZE_LOG(DRULLogger::LogDebug, kFunction,
            u"MarkVolumeDirty at Close. this is appending write file. but did not write(fsFlushPolicy=POSTPONE)");
  } else if (m_pFile->forceFlushAtClose) {
    policy = kPartial;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"MarkVolumeDirty at Close. FORCE_FS_FLUSH_AT_CLOSE ON. (fsFlushPolicy=PARTIAL)");
  } else if (m_pFile->refrainFlushAtClose) {
    policy = kPostpone;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"MarkVolumeDirty at Close. REFRAIN_FS_FLUSH_AT_CLOSE ON. (fsFlushPolicy=POSTPONE)");
  } else {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"MarkVolumeDirty at Close. use from registry setting. fsFlushPolicy=%d", policy);
  }
  if (!m_volume->markVolumeDirty(policy)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : delayed RWKFSCTL_MARK_VOLUME_DIRTY");
    return KZE_RESULT_ERROR_MARK_VOLUME_DIRTY;
  }
  m_closeMarkSize = size;
  m_closeMarkPartial = policy == kPartial;
  return result;
}

KZE_RESULT UserDataFileIOImpl::truncateOnWriteError() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::truncateOnWriteError";
  const KZE_RESULT result = closeImpl();
  if (result == KZE_RESULT_SUCCESS) return result;
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"truncate to %lld byte", static_cast<long long>(m_committedWriteSize));
  truncateFile(m_committedWriteSize, *m_pFile);
  if (m_pParityFile) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"parity file truncate to %lld byte",
            static_cast<long long>(m_committedWriteSizeParity));
    truncateFile(m_committedWriteSizeParity, *m_pParityFile);
  }
  removeCacheFile();
  return result;
}

KZE_RESULT UserDataFileIOImpl::truncateFile(int64_t size, YMFSFile& file) {
  if (file.handle() == INVALID_HANDLE_VALUE &&
      !file.createFile(file.path(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
    return KZE_RESULT_ERROR_OPEN_ERROR;
  }
  const int64_t now = file.getFileSize();
  if (size < now) {
    if (file.seek(size)) file.setEndOfFile();
  } else {
    KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::truncateFile",
            u"truncate file is no action. file size is less equal truncate_size.(%lld <= %lld)", static_cast<long long>(now),
            static_cast<long long>(size));
  }
  return KZE_RESULT_SUCCESS;
}

// ---- local read-cache copy ----

std::u16string UserDataFileIOImpl::cacheFilePath() const {
  std::u16string folder = YmfsCtrlVolume::settings().cacheFolderPath;
  if (folder.empty()) return {};
  if (folder.back() != u'\\') folder += u'\\';
  return folder + Hex(m_fileUniqueID);
}

KZE_RESULT UserDataFileIOImpl::writeFileCache(BufferUserData& data) {
  const std::u16string path = cacheFilePath();
  // Without a cache folder there is no copy.
  if (path.empty()) return KZE_RESULT_SUCCESS;
  // Written under a temporary name; it takes the reader's name only when the file closed with its
  // data confirmed on the disc.
  const std::u16string temporary = path + kCacheTemporarySuffix;
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    KZE_LOG(DRULLogger::LogInfo, kCache, u"cache file[%ls] createFile() error:", temporary.c_str());
    return KZE_RESULT_ERROR_OPEN_ERROR;
  }
  const DWORD size = static_cast<DWORD>(std::min<uint64_t>(m_cacheSizeLimit, data.getDataSize()));
  DWORD written = 0;
  const bool ok = WriteFile(file, data.getData(), size, &written, nullptr) && written == size;
  CloseHandle(file);
  if (!ok) {
    KZE_LOG(DRULLogger::LogInfo, kCache, u"cache file[%ls] writeFile() error:", temporary.c_str());
    Util::deleteFile(temporary);
    return KZE_RESULT_ERROR_WRITE;
  }
  m_cacheBytes = size;
  m_cachePending = true;
  KZE_LOG(DRULLogger::LogDebug, kCache, u"writing the cache file. size=%lld, path=[%ls]. SUCCESS", static_cast<long long>(size),
          temporary.c_str());
  return KZE_RESULT_SUCCESS;
}

void UserDataFileIOImpl::finishCacheFile() {
  if (!m_cachePending) return;
  const std::u16string path = cacheFilePath();
  const std::u16string temporary = path + kCacheTemporarySuffix;
  m_cachePending = false;
  // The copy holds no byte the file does not: cut to a shortened file, none for an empty one.
  const int64_t size = std::max<int64_t>(m_virtualFileSize, 0);
  if (size == 0) {
    Util::deleteFile(temporary);
    return;
  }
  if (static_cast<uint64_t>(size) < m_cacheBytes) {
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER at{};
    at.QuadPart = size;
    const bool cut = file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!cut) {
      Util::deleteFile(temporary);
      return;
    }
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) Util::deleteFile(temporary);
}

void UserDataFileIOImpl::removeCacheFile() {
  if (!m_cachePending) return;
  m_cachePending = false;
  Util::deleteFile(cacheFilePath() + kCacheTemporarySuffix);
}

}  // namespace CorlithFileIO
