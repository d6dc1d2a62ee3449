// Reads of a file being written (disc, data held for a possible rewrite, the virtual gap), the
// file pointer, times and attributes, and the bookkeeping of the body file's size and allocation.
#include <algorithm>
#include <cstring>

#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"

namespace CorlithFileIO {
namespace {

constexpr const WCHAR* kRead = u"CorlithFileIO::UserDataFileIOImpl::read";
constexpr uint32_t kInhibitSpanning = 0x20000000;
constexpr uint32_t kRefrainFlush = 0x40000000;
constexpr uint32_t kForceFlush = 0x80000000;
constexpr uint32_t kVerifyOn = 0x00100000;
constexpr uint32_t kVerifyOff = 0x00200000;
constexpr uint32_t kControlBits = kInhibitSpanning | kRefrainFlush | kForceFlush;

int64_t RubBytes() { return int64_t{USBManager::getBlockNumOfRub()} * USBManager::kBlockBytes; }

using Controller = UserDataFileIOImpl::UserDataWriteController;

// The file offset where a held request's data begins: its RUB area when it was rebuilt, else the
// buffer's own start.
int64_t HeldStart(const Controller& c) { return c.m_areaBuilt ? c.m_areaStart : c.m_bodyWritePosition; }

}  // namespace

KZE_RESULT UserDataFileIOImpl::read(uint8_t* destination, uint32_t bytesToRead, uint32_t* bytesRead) {
  *bytesRead = 0;
  KZE_LOG(DRULLogger::LogDebug, kRead, u"start bytesToRead_=[%u] currentFilePointer=[%lld]", bytesToRead,
          static_cast<long long>(m_currentFilePointer));
  KZE_RESULT result = writeSynchronize();
  if (result != KZE_RESULT_SUCCESS) return result;
  if (YmfsCtrlVolume::settings().newWrite) {
    uint32_t fromDisc = bytesToRead;
    uint32_t fromBuffer = 0;
    ReadType type = TYPE_DISC_ONLY;
    static constexpr const WCHAR* kCheck = u"CorlithFileIO::UserDataFileIOImpl::checkReadType";
    KZE_LOG(DRULLogger::LogDebug, kCheck, u"start bytesToRead_=[%u]", bytesToRead);
    if (m_writeControllerEnd.empty()) {
      KZE_LOG(DRULLogger::LogDebug, kCheck,
              u"TYPE_DISC_ONLY m_writeControllerEnd.size=[0],bytesToRead_Disc=[%u],bytesToRead_WriteBuffer=[%u]", fromDisc,
              fromBuffer);
    } else {
      const int64_t held = HeldStart(static_cast<Controller&>(*m_writeControllerEnd.front()));
      KZE_LOG(DRULLogger::LogDebug, kCheck, u"m_currentFilePointer=[%lld], witerBuffer_start_pointer=[%lld]",
              static_cast<long long>(m_currentFilePointer), static_cast<long long>(held));
      const WCHAR* format = u"TYPE_DISC_ONLY bytesToRead_Disc=[%u],bytesToRead_WriteBuffer=[%u]";
      if (m_currentFilePointer + bytesToRead <= held) {
        type = TYPE_DISC_ONLY;
      } else if (m_currentFilePointer < held) {
        type = TYPE_DISC_AND_BUFFER;
        fromDisc = static_cast<uint32_t>(held - m_currentFilePointer);
        fromBuffer = bytesToRead - fromDisc;
        format = u"TYPE_DISC_AND_BUFFER bytesToRead_Disc=[%u],bytesToRead_WriteBuffer=[%u]";
      } else {
        type = TYPE_BUFFER_ONLY;
        fromDisc = 0;
        fromBuffer = bytesToRead;
        format = u"TYPE_BUFFER_ONLY bytesToRead_Disc=[%u],bytesToRead_WriteBuffer=[%u]";
      }
      KZE_LOG(DRULLogger::LogDebug, kCheck, format, fromDisc, fromBuffer);
    }
    KZE_LOG(DRULLogger::LogDebug, kRead, u"new write checkReadType() readType=[%d] bytesToRead_Disc=[%u] bytesToRead_WriteBuffer=[%u]",
            type, fromDisc, fromBuffer);
    if (type != TYPE_BUFFER_ONLY) {
      result = readFromDisc(destination, fromDisc, bytesRead);
      if (result != KZE_RESULT_SUCCESS) {
        KZE_LOG(DRULLogger::LogInfo, kRead, u"readFromDisc() error result=[0x%08x]", result);
        return result;
      }
    }
    if (type != TYPE_DISC_ONLY && *bytesRead == fromDisc) {
      uint32_t buffered = 0;
      readFromWriteBuffer(destination + *bytesRead, fromBuffer, &buffered);
      *bytesRead += buffered;
    }
  } else {
    KZE_LOG(DRULLogger::LogDebug, kRead, u"old write ");
    result = readFromDisc(destination, bytesToRead, bytesRead);
    if (result != KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogInfo, kRead, u"readFromDisc() error result=[0x%08x]", result);
      return result;
    }
  }
  if (*bytesRead < bytesToRead && m_currentFilePointer >= m_fileAllocatedSize && m_currentFilePointer < m_virtualFileSize) {
    const uint32_t zeros =
        static_cast<uint32_t>(std::min<int64_t>(bytesToRead - *bytesRead, m_virtualFileSize - m_currentFilePointer));
    std::memset(destination + *bytesRead, 0, zeros);
    *bytesRead += zeros;
    m_currentFilePointer += zeros;
  }
  KZE_LOG(DRULLogger::LogDebug, kRead, u"end bytesToRead_=[%u] bytesRead_=[%u]", bytesToRead, *bytesRead);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::readFromDisc(uint8_t* destination, uint32_t bytesToRead, uint32_t* bytesRead) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::readFromDisc";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"bytesToRead_=%u virtualFileSize=%lld currentFilePointer=%lld fileAllocatedSize=%lld",
          bytesToRead, static_cast<long long>(m_virtualFileSize), static_cast<long long>(m_currentFilePointer),
          static_cast<long long>(m_fileAllocatedSize));
  if (m_currentFilePointer >= m_virtualFileSize) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_currentFilePointer=%lld >= m_virtualFileSize=%lld",
            static_cast<long long>(m_currentFilePointer), static_cast<long long>(m_virtualFileSize));
    return KZE_RESULT_SUCCESS;
  }
  if (bytesToRead == 0) return KZE_RESULT_SUCCESS;
  const int64_t rub = RubBytes();
  const int64_t from = m_currentFilePointer / rub * rub;
  const int64_t to = ((m_currentFilePointer + bytesToRead) / rub + 1) * rub;
  if (!m_pFile->seek(from)) return KZE_RESULT_ERROR_SETFILEPOINTER;
  if (m_workBuffer->getCapacity() < static_cast<uint64_t>(rub)) m_workBuffer->resize(static_cast<uint64_t>(rub));
  const uint64_t piece = m_workBuffer->getCapacity() / static_cast<uint64_t>(rub) * static_cast<uint64_t>(rub);
  int64_t at = from;
  while (at < to && *bytesRead < bytesToRead) {
    const uint64_t want = std::min<uint64_t>(piece, static_cast<uint64_t>(to - at));
    uint64_t got = 0;
    if (!m_pFile->readFile(m_workBuffer->getData(), want, &got)) return KZE_RESULT_ERROR_READ;
    const int64_t pieceEnd = at + static_cast<int64_t>(got);
    if (pieceEnd > m_currentFilePointer) {
      const int64_t limit = std::min<int64_t>({pieceEnd, m_virtualFileSize, m_currentFilePointer + (bytesToRead - *bytesRead)});
      if (limit > m_currentFilePointer) {
        const size_t count = static_cast<size_t>(limit - m_currentFilePointer);
        std::memcpy(destination + *bytesRead, m_workBuffer->getData() + (m_currentFilePointer - at), count);
        *bytesRead += static_cast<uint32_t>(count);
        m_currentFilePointer += static_cast<int64_t>(count);
      }
    }
    if (got < want || m_currentFilePointer >= m_virtualFileSize) break;
    at = pieceEnd;
  }
  return KZE_RESULT_SUCCESS;
}

void UserDataFileIOImpl::readFromWriteBuffer(uint8_t* destination, uint32_t bytesToRead, uint32_t* bytesRead) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::readFromWriteBuffer";
  *bytesRead = 0;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"start bytesToRead_=[%u] bytesRead_=[%u]", bytesToRead, *bytesRead);
  int64_t copied = 0;
  for (const auto& held : m_writeControllerEnd) {
    if (*bytesRead >= bytesToRead) break;
    const auto& c = static_cast<Controller&>(*held);
    if (!c.m_BodyInfo.m_pData || c.m_parityOnly) continue;
    const int64_t start = HeldStart(c);
    // Bytes past the file's end (RUB padding) are not the file's.
    const int64_t end = std::min<int64_t>(start + c.m_BodyInfo.m_pData->getDataSize(), m_virtualFileSize);
    if (end <= m_currentFilePointer || start > m_currentFilePointer) continue;
    const int64_t count = std::min<int64_t>(bytesToRead - *bytesRead, end - m_currentFilePointer);
    std::memcpy(destination + *bytesRead, c.m_BodyInfo.m_pData->getData() + (m_currentFilePointer - start),
                static_cast<size_t>(count));
    *bytesRead += static_cast<uint32_t>(count);
    m_currentFilePointer += count;
    copied += count;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"end bytesToRead_=[%u] byteBuffReadSize=[%lld] bytesRead_=[%u]", bytesToRead,
          static_cast<long long>(copied), *bytesRead);
}

KZE_RESULT UserDataFileIOImpl::seek(int64_t position) {
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::seek", u"filePointer=%lld", static_cast<long long>(position));
  const KZE_RESULT result = writeSynchronize();
  if (result == KZE_RESULT_SUCCESS) m_currentFilePointer = position;
  return result;
}

int64_t UserDataFileIOImpl::getFilePointer() {
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::getFilePointer", u"getFilePointer()");
  const KZE_RESULT result = writeSynchronize();
  return result != KZE_RESULT_SUCCESS ? static_cast<int64_t>(result) : m_currentFilePointer;
}

KZE_RESULT UserDataFileIOImpl::setFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::UserDataFileIOImpl::setFileTime", u"setFileTime()");
  const KZE_RESULT result = writeSynchronize();
  if (result != KZE_RESULT_SUCCESS) return result;
  FILE_BASIC_INFO times{};
  auto take = [](const FILETIME* time, LARGE_INTEGER* into) {
    if (time) into->QuadPart = static_cast<int64_t>((uint64_t{time->dwHighDateTime} << 32) | time->dwLowDateTime);
  };
  take(creation, &times.CreationTime);
  take(lastAccess, &times.LastAccessTime);
  take(lastWrite, &times.LastWriteTime);
  if (!SetFileInformationByHandle(m_pFile->handle(), FileBasicInfo, &times, sizeof times)) {
    return KZE_RESULT_ERROR_SET_FILE_TIME;
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT UserDataFileIOImpl::setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET* information) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::setFileInformation";
  if (!information) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"fileInformation is null");
    return KZE_RESULT_ERROR_NULL_RECORD;
  }
  KZE_RESULT result = checkMarkVolumeDirty();
  if (result != KZE_RESULT_SUCCESS) return result;
  // The times a change of times leaves out keep their values: they are read for such a change only
  // (a change of attributes or of the file's control options alone needs none).
  const uint32_t timeBits = DRUL_VALID_CREATION_TIME | DRUL_VALID_LAST_ACCESS_TIME | DRUL_VALID_LAST_WRITE_TIME;
  const uint32_t givenTimes = information->ValidFields & timeBits;
  FILE_BASIC_INFO times{};
  if (givenTimes != 0 && givenTimes != timeBits &&
      !GetFileInformationByHandleEx(m_pFile->handle(), FileBasicInfo, &times, sizeof times)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : ::GetFileInformationByHandle() GetLastError()=0x%08X\n", GetLastError());
    return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
  }
  if (information->ValidFields & DRUL_VALID_FILE_ATTRIBUTES) {
    const uint32_t attributes = information->FileAttributes;
    if ((attributes & kControlBits) == 0) {
      if (!SetFileAttributesW(m_pFile->path().c_str(), attributes)) {
        KZE_LOG(DRULLogger::LogInfo, kFunction, u"SetFileAttributes() error GetLastError()=0x%08X", GetLastError());
        return KZE_RESULT_ERROR_SET_FILE_ATTRIBUTES;
      }
    } else if (m_fileControlSet) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"already set to RWKFSCTL_SET_FILE_CONTROL_OPTION in this HANDLE.");
    } else {
      m_fileControlSet = true;
      result = writeSynchronize();
      if (result != KZE_RESULT_SUCCESS) return result;
      if (attributes & kInhibitSpanning) {
        KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFS_FILE_INHIBIT_SPANNING_DISC_WRITE ON");
        m_pFile->inhibitSpanning = true;
      }
      if (attributes & kRefrainFlush) {
        KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFS_FILE_REFRAIN_FS_FLUSH_AT_CLOSE ON");
        m_pFile->refrainFlushAtClose = true;
      }
      if (attributes & kForceFlush) {
        KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWK_FILE_ATTRIBUTE_FORCE_FS_FLUSH_AT_CLOSE ON");
        m_pFile->forceFlushAtClose = true;
      }
    }
    if (m_OBase) {
      if (attributes & kVerifyOn) {
        m_OBase->setWriteVerifyMode(OBase::VERIFY_ON);
      } else if (attributes & kVerifyOff) {
        m_OBase->setWriteVerifyMode(OBase::VERIFY_OFF);
      }
    }
  }
  if (givenTimes == 0) return KZE_RESULT_SUCCESS;
  FILE_BASIC_INFO set{};
  set.CreationTime = times.CreationTime;
  set.LastAccessTime = times.LastAccessTime;
  set.LastWriteTime = times.LastWriteTime;
  if (information->ValidFields & DRUL_VALID_CREATION_TIME) set.CreationTime.QuadPart = information->CreationTime;
  if (information->ValidFields & DRUL_VALID_LAST_ACCESS_TIME) set.LastAccessTime.QuadPart = information->LastAccessTime;
  if (information->ValidFields & DRUL_VALID_LAST_WRITE_TIME) set.LastWriteTime.QuadPart = information->LastWriteTime;
  if (!SetFileInformationByHandle(m_pFile->handle(), FileBasicInfo, &set, sizeof set)) return KZE_RESULT_ERROR_SET_FILE_TIME;
  return KZE_RESULT_SUCCESS;
}

// ---- bookkeeping ----

KZE_RESULT UserDataFileIOImpl::filesizeSetup(bool withAllocation) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::filesizeSetup";
  m_allocatedAreas.clear();
  const int64_t size = m_pFile->getFileSize();
  m_fileAllocatedSize = m_virtualFileSize = m_committedWriteSize = size;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_committedWriteSize=%lld", static_cast<long long>(size));
  // A parity stream closed for the final resize at close keeps its confirmed size.
  if (!m_pParityFile) m_committedWriteSizeParity = 0;
  if (m_pParityFile && m_pParityFile->handle() != INVALID_HANDLE_VALUE) {
    m_committedWriteSizeParity = m_pParityFile->getFileSize();
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_committedWriteSizeParity=%lld", static_cast<long long>(m_committedWriteSizeParity));
    if (m_committedWriteSizeParity < 0) return KZE_RESULT_ERROR_GET_FILE_SIZE;
  }
  if (size < 0) return KZE_RESULT_ERROR_GET_FILE_SIZE;
  if (size == 0 || !withAllocation) return KZE_RESULT_SUCCESS;
  return updateFileAllocateInformation();
}

KZE_RESULT UserDataFileIOImpl::updateFileAllocateInformation() {
  m_allocatedAreas.clear();
  if (!m_pFile->getFileAllocationAll(&m_allocatedAreas)) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::UserDataFileIOImpl::updateFileAllocateInformation",
            u"ERROR : getFileAllocationAll() error\n");
    return KZE_RESULT_ERROR_GET_FILE_ALLOCATION;
  }
  int64_t bytes = 0;
  for (const auto& extent : m_allocatedAreas) bytes += int64_t{extent.NumberOfBlocks} * USBManager::kBlockBytes;
  m_fileAllocatedSize = bytes;
  return KZE_RESULT_SUCCESS;
}

void UserDataFileIOImpl::getAllocatedArea(int64_t start, int64_t size, ExtentList* list) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::getAllocatedArea";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"start_pointer=%lld, size=%lld, fileAllocatedSize=%lld", static_cast<long long>(start),
          static_cast<long long>(size), static_cast<long long>(m_fileAllocatedSize));
  const int64_t end = start + size;
  int64_t offset = 0;
  for (const auto& extent : m_allocatedAreas) {
    const int64_t extentEnd = offset + int64_t{extent.NumberOfBlocks} * USBManager::kBlockBytes;
    if (extentEnd > start && offset < end) {
      const int64_t from = std::max(start, offset);
      const int64_t to = std::min(end, extentEnd);
      const uint32_t firstBlock = static_cast<uint32_t>((from - offset) / USBManager::kBlockBytes);
      const uint32_t lastBlock = static_cast<uint32_t>((to - offset + USBManager::kBlockBytes - 1) / USBManager::kBlockBytes);
      Extent piece{extent.ZoneId, extent.ZoneId == 0xFFFFFFFF ? extent.BlockOffset : extent.BlockOffset + firstBlock,
                   lastBlock - firstBlock};
      list->push_back(piece);
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"zone=%d, startBlock=0x%X, numBlocks=0x%X", piece.ZoneId, piece.BlockOffset,
              piece.NumberOfBlocks);
    }
    offset = extentEnd;
    if (offset >= end) break;
  }
}

void UserDataFileIOImpl::showInfo_allocatedAreaInfo(const char* label) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::UserDataFileIOImpl::showInfo_allocatedAreaInfo";
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR :%hs: m_filePointer_on1stReallocate=[0x%llx]", label,
          static_cast<unsigned long long>(m_filePointer_on1stReallocate));
  int64_t offset = 0;
  for (size_t i = 0; i < m_allocatedAreas_onBeforeAppend.size(); ++i) {
    const auto& extent = m_allocatedAreas_onBeforeAppend[i];
    const int64_t extentBytes = int64_t{extent.NumberOfBlocks} * USBManager::kBlockBytes;
    if (m_filePointer_on1stReallocate < offset + extentBytes) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR :%hs: m_allocatedAreas_onBeforeAppend[%d](startBlock=0x%08x, numBlocks=0x%08x)",
              label, static_cast<int>(i), extent.BlockOffset, extent.NumberOfBlocks);
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR :%hs: offsetFromBlockHead_byBlock=0x%llx", label,
              static_cast<unsigned long long>((m_filePointer_on1stReallocate - offset + USBManager::kBlockBytes - 1) /
                                              USBManager::kBlockBytes));
      return;
    }
    offset += extentBytes;
  }
}

KZE_RESULT UserDataFileIOImpl::getCurruentDiscFreeBlockBytes(uint64_t* bytes) {
  const KZE_RESULT result = m_trackManager->getCurruentFreeBlockBytes(bytes);
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::UserDataFileIOImpl::getCurruentDiscFreeBlockBytes",
            u"getCurruentFreeBlockBytes error 0x%08X", result);
    setLastError(result, u"" __FILE__, __LINE__);
  }
  return result;
}

}  // namespace CorlithFileIO
