#include <algorithm>
#include <cstring>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"

namespace BLXKKZE {
namespace {

using CorlithFileIO::BufferUserData;

std::shared_ptr<BufferUserData> ParityCopy(const uint8_t* data, uint32_t length) {
  const uint64_t rub = USBManager::getRubBytes();
  auto buffer = std::make_shared<BufferUserData>();
  buffer->resize((length + rub - 1) / rub * rub);
  uint32_t copied = 0;
  buffer->append(data, length, &copied);
  return buffer;
}

}  // namespace

GhostFileWriter::GhostFileWriter(UserDataFileIO& owner, const WriterFiles& files)
    : FileWriterBase(owner, files, nullptr) {}

GhostFileWriter::~GhostFileWriter() {
  // The staging ring belongs to the container: leave it empty for the next file.
  if (ring_) {
    if (auto buffer = ring_->peekCurrentBuffer()) buffer->reset();
    ring_->releaseCurrentBuffer();
  }
}

KZE_RESULT GhostFileWriter::initialize(std::shared_ptr<FileEngine>& engine) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::initialize";
  proxy_ = ProxyWriter::instance();
  if (!proxy_->initialized()) {
    // A file opened while an earlier container was open has no engine of its own: it gets one.
    if (!engine) {
      engine = createFileEngine(userDataRoot_, 0, volume_, false);
      if (engine && engine->setup(static_cast<uint64_t>(maxCorlithSizeBytes_)) != KZE_RESULT_SUCCESS) engine.reset();
    }
    const KZE_RESULT result = proxy_->initializeProxy(userDataRoot_, engine, volume_);
    if (result != KZE_RESULT_SUCCESS) {
      // A container that never opened is not left behind for the next file.
      uint8_t policy = kFlushPolicyPartial;
      ProxyWriter::protocolFlushBuffer(true, &policy);
      proxy_.reset();
      return result;
    }
  }
  ring_ = proxy_->stagingRing();
  parityCalculator_ = proxy_->parityCalculator();
  bodyFileIndex_ = body_ ? body_->getFileIndex() : -1;
  if (bodyFileIndex_ < 0) return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
  if (parity_ && body_->parity) {
    parityFileIndex_ = parity_->getFileIndex();
    if (parityFileIndex_ < 0) return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
  } else {
    parity_.reset();
  }
  const KZE_RESULT result =
      proxy_->start(path_, parity_ ? parity_->path() : std::u16string(), bodyFileIndex_, parityFileIndex_);
  if (result != KZE_RESULT_SUCCESS) return result;
  makeCurrentWriter();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"ghost file initialie success.");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::write(const uint8_t* data, uint32_t length, uint32_t* written) {
  *written = 0;
  if (!proxy_) return KZE_RESULT_ERROR_FILE_OPEN;
  if (shortenedIntoContainer_ && length > 0) {
    // Its units in the container no longer match its record: later data would land on wrong blocks.
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::GhostFileWriter::write",
            u"write after shortening into the container refused. virtualFilePointer=%lld", virtualFilePointer());
    return KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE;
  }
  return FileWriterBase::write(data, length, written);
}

KZE_RESULT GhostFileWriter::flushBuffer(const std::shared_ptr<BufferUserData>& buffer) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::flushBuffer";
  if (!proxy_) return KZE_RESULT_ERROR_FILE_OPEN;
  const uint32_t length = buffer->getDataSize();
  std::shared_ptr<BufferUserData> parityBuffer;
  if (parity_ && parityCalculator_) {
    KZE_LOG(DRULLogger::LogDebug, kFunction,
            u"[####]m_parity_calculator->addDataSymbol(data->getData()=0x%08x, data->getDataSize()=%d)",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer->getData())), length);
    uint32_t divided = 0;
    const bool complete = parityCalculator_->addDataSymbol(buffer->getData(), length, &divided);
    std::vector<uint8_t> parity;
    const auto take = [&] {
      const uint8_t* bytes = nullptr;
      uint32_t size = 0;
      parityCalculator_->getParity(&bytes, &size);
      if (size > 0) {
        KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity data exist! : paritySymbolSize=0x%llX", uint64_t{size});
        parity.insert(parity.end(), bytes, bytes + size);
      }
    };
    if (complete) take();
    if (buffer->isWhenClose) {
      take();
      parityCalculator_->clear();
    }
    if (!parity.empty()) {
      parityBuffer = ParityCopy(parity.data(), static_cast<uint32_t>(parity.size()));
      m_parityFileTotalBytes += static_cast<int64_t>(parity.size());
    }
  } else if (buffer->isWhenClose && parityCalculator_) {
    parityCalculator_->clear();
  }
  m_bodyFileTotalBytes += length;
  buffer->isWhenClose = false;
  return proxy_->write(buffer, parityBuffer);
}

KZE_RESULT GhostFileWriter::flush(bool isWhenClose) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::flush";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"ghost file flush start...");
  if (!proxy_) return KZE_RESULT_ERROR_FILE_OPEN;
  auto buffer = currentBuffer(kFunction, u"riingBuffer empty");
  if (!buffer) return KZE_RESULT_ERROR_EMPTY_BUFFER;
  ring_->releaseCurrentBuffer();
  if (buffer->isDirty() && buffer->getDataSize() > 0) {
    if (isWhenClose) buffer->isWhenClose = true;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"BufferUserData::m_isWhenClose=%hs", isWhenClose ? "true" : "false");
    return flushBuffer(buffer);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"this buffer is clean.");
  if (parity_ && parityCalculator_ && isWhenClose) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    parityCalculator_->getParity(&bytes, &size);
    KZE_RESULT result = KZE_RESULT_SUCCESS;
    if (size > 0) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity data exist! : paritySymbolSize=0x%llX", uint64_t{size});
      m_parityFileTotalBytes += size;
      result = proxy_->writeParity(ParityCopy(bytes, size));
    }
    parityCalculator_->clear();
    return result;
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::dummyAllocationSetup(std::shared_ptr<CorlithFileIO::YMFSFile>& file, int64_t total) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::dummyAllocationSetup";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"dummy allocation and SetEndOf start...");
  const int64_t blocks = (total + USBManager::kBlockBytes - 1) / USBManager::kBlockBytes;
  const int64_t rub = USBManager::getBlockNumOfRub();
  const uint32_t n = static_cast<uint32_t>((blocks + rub - 1) / rub * rub);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]addFileAllocation(m_zoneId=%d, m_numBlocks=%d, size=%d", -1,
          static_cast<int>(n), static_cast<int>(total));
  if (n > 0 && !file->addFileAllocation({0xFFFFFFFF, 0, n})) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"CorlithFileIOErrors::KZE_RESULT_ERROR_ADD_FILE_ALLOCATION");
    return KZE_RESULT_ERROR_ADD_FILE_ALLOCATION;
  }
  // Each end is set in one request: the handle is not moved there first (it is closed after).
  if (!file->setEndOfFileAt(int64_t{n} * USBManager::kBlockBytes)) return KZE_RESULT_ERROR_SETENDOFFILE;
  const std::u16string path = file->path();
  // The attributes through the open handle: one request to the driver, where a query by path opens
  // and closes the file again.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file->handle(), FileBasicInfo, &basic, sizeof basic)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"GetFileAttributesW() error GetLastError()=0x%08X", GetLastError());
    return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
  }
  const DWORD attributes = basic.FileAttributes;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"SetFileAttributes(DRUL_FILE_ATTRIBUTE_NORMAL) error GetLastError()=0x%08X",
            GetLastError());
    return KZE_RESULT_ERROR_SET_FILE_ATTRIBUTES;
  }
  file->doCloseFile();
  auto reopened = std::make_shared<CorlithFileIO::YMFSFile>();
  if (!reopened->createFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction,
            u"file->createFile() error GetLastError()=0x%08X, return(CorlithFileIOErrors::KZE_RESULT_ERROR_OPEN_ERROR=0x%08x)",
            reopened->lastError(), KZE_RESULT_ERROR_OPEN_ERROR);
    return KZE_RESULT_ERROR_OPEN_ERROR;
  }
  file = reopened;
  if (!file->setEndOfFileAt(total)) return KZE_RESULT_ERROR_SETENDOFFILE;
  if (readOnly && !SetFileAttributesW(path.c_str(), attributes)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"SetFileAttributes() error GetLastError()=0x%08X", GetLastError());
    return KZE_RESULT_ERROR_SET_FILE_ATTRIBUTES;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"dummy allocation and SetEndOf success.");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::close(bool) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::close";
  if (!proxy_ || !body_) return KZE_RESULT_ERROR_FILE_OPEN;
  bool placeholderFailed = false;
  auto record = proxy_->currentFile();
  // A refused placeholder is remembered (the rebuild then gives the size); another failure ends the close.
  const auto placeholder = [&](std::shared_ptr<CorlithFileIO::YMFSFile>& file, int64_t total, uint32_t bit,
                               const WCHAR* text) {
    const KZE_RESULT result = dummyAllocationSetup(file, total);
    KZE_LOG(DRULLogger::LogDebug, kFunction, text, static_cast<int>(total), result);
    if (result != KZE_RESULT_ERROR_ADD_FILE_ALLOCATION) return result;
    placeholderFailed = true;
    if (record) {
      record->m_addFileAllocError = true;
      record->m_addFileAllocErrorIsBody |= bit;
    }
    return KZE_RESULT_SUCCESS;
  };
  KZE_RESULT result = placeholder(body_, m_bodyFileTotalBytes, 1,
                                  u"[####]dummyAllocationSetup(m_pFile, m_bodyFileTotalBytes=%d): result=0x%08x");
  if (result != KZE_RESULT_SUCCESS) return result;
  if (body_->handle() != INVALID_HANDLE_VALUE) {
    // The times of the file stay as they are from now on.
    FILE_BASIC_INFO keep{};
    keep.CreationTime.QuadPart = keep.LastAccessTime.QuadPart = keep.LastWriteTime.QuadPart = -1;
    SetFileInformationByHandle(body_->handle(), FileBasicInfo, &keep, sizeof keep);
  }
  body_.reset();
  if (parity_) {
    result = placeholder(parity_, m_parityFileTotalBytes, 2,
                         u"[####]dummyAllocationSetup(m_pParityFile, m_parityFileTotalBytes=%d): result=0x%08x");
    if (result != KZE_RESULT_SUCCESS) return result;
    parity_.reset();
  }
  closedSize_ = m_bodyFileTotalBytes;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"ghost file stop! to proxy stop...");
  const KZE_RESULT stopped = proxy_->stop();
  return placeholderFailed ? KZE_RESULT_ERROR_ADD_FILE_ALLOCATION : stopped;
}

KZE_RESULT GhostFileWriter::read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::read";
  *bytesRead = 0;
  const int64_t p = virtualFilePointer(), s = virtualFileSize();
  if (p >= s) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"virtualFilePointer=%lld >= virtualFileSize=%lld", p, s);
    return KZE_RESULT_SUCCESS;
  }
  if (!proxy_) return KZE_RESULT_ERROR_FILE_OPEN;
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length, s - p));
  // Bytes in the container first, then the bytes staged.
  uint32_t count = 0;
  if (p < m_bodyFileTotalBytes) {
    const uint32_t inContainer = static_cast<uint32_t>(std::min<int64_t>(n, m_bodyFileTotalBytes - p));
    const KZE_RESULT result = proxy_->readBody(p, buffer, inContainer, &count);
    if (result != KZE_RESULT_SUCCESS || count != inContainer) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"packed data not readable at %lld: 0x%08X", p, result);
      return result != KZE_RESULT_SUCCESS ? result : KZE_RESULT_ERROR_READ;
    }
  }
  if (count < n) {
    auto staged = ring_ ? ring_->peekCurrentBuffer() : nullptr;
    const int64_t from = p + count - m_bodyFileTotalBytes;
    const int64_t available = staged ? staged->getDataSize() - from : 0;
    const uint32_t rest = n - count;
    if (available >= rest) {
      std::memcpy(buffer + count, staged->getData() + from, rest);
      count += rest;
    } else {
      // The file was extended past its data by set-end-of-file: the gap reads as zeros.
      const int64_t have = std::max<int64_t>(0, available);
      if (have > 0) std::memcpy(buffer + count, staged->getData() + from, static_cast<size_t>(have));
      std::memset(buffer + count + have, 0, static_cast<size_t>(rest - have));
      count = n;
    }
  }
  virtualFilePointer() += count;
  *bytesRead = count;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"bytesReadBuff_=%u, virtualFilePointer=%lld", count, virtualFilePointer());
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::upperFileSize(int64_t bytes) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::upperFileSize";
  while (bytes > 0) {
    auto buffer = currentBuffer(kFunction, u"riingBuffer empty");
    if (!buffer) return KZE_RESULT_ERROR_EMPTY_BUFFER;
    uint32_t added = 0;
    buffer->addZero(static_cast<uint32_t>(std::min<int64_t>(bytes, buffer->getFreeSize())), &added);
    if (added == 0 && !buffer->isFull()) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error addDataZero");
      return KZE_RESULT_ERROR_EMPTY_BUFFER;
    }
    bytes -= added;
    if (buffer->isFull()) {
      const KZE_RESULT result = flushBuffer(buffer);
      if (result != KZE_RESULT_SUCCESS) return result;
    }
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::setEndOfFile() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::setEndOfFile";
  if (!proxy_) return KZE_RESULT_ERROR_FILE_OPEN;
  const int64_t p = virtualFilePointer(), s = virtualFileSize();
  if (p == s) return KZE_RESULT_SUCCESS;
  if (p > s) {
    KZE_RESULT result = proxy_->checkVolumeCapacity(p - s);
    if (result != KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error checkVolumeCapacity");
      return result;
    }
    // The zeros are the file's data from here on: the writer's pointer follows them.
    result = upperFileSize(p - s);
    if (result != KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error increaseFileSize");
      return result;
    }
    if (sequentialWritingPointer_ == s) sequentialWritingPointer_ = p;
    virtualFileSize() = p;
    return KZE_RESULT_SUCCESS;
  }
  int64_t deletedBody = 0, deletedParity = 0, remainder = 0;
  const bool intoContainer = p < m_bodyFileTotalBytes;
  const KZE_RESULT result = proxy_->setEndOfFile(p, &deletedBody, &deletedParity, &remainder);
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error setEndOfFile");
    return result;
  }
  auto buffer = currentBuffer(kFunction, u"tempbuffer empty");
  if (!buffer) return KZE_RESULT_ERROR_EMPTY_BUFFER;
  if (remainder < buffer->getDataSize()) buffer->setUsedSize(static_cast<uint32_t>(remainder));
  m_bodyFileTotalBytes -= deletedBody;
  m_parityFileTotalBytes -= deletedParity;
  if (intoContainer) {
    shortenedIntoContainer_ = true;
    proxy_->markParityDropped();
  } else if (sequentialWritingPointer_ > p) {
    // Cut inside the staged bytes only: writing may go on at the new end.
    sequentialWritingPointer_ = p;
  }
  virtualFileSize() = p;
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::GhostFileWriter::setFileInformation";
  if (information.ValidFields & DRUL_VALID_FILE_ATTRIBUTES) {
    const uint32_t flags = information.FileAttributes;
    if (flags & (RWKFS_FILE_REFRAIN_FS_FLUSH_AT_CLOSE | RWK_FILE_ATTRIBUTE_FORCE_FS_FLUSH_AT_CLOSE)) {
      uint8_t policy = (flags & RWKFS_FILE_REFRAIN_FS_FLUSH_AT_CLOSE) ? kFlushPolicyPostpone : kFlushPolicyPartial;
      ProxyWriter::protocolFlushBuffer(false, &policy);
    }
    if (volume_) {
      if (flags & DRUL_CONTROL_VERIFY_ON_WRITE_ON) {
        volume_->setWriteVerifyMode(OBase::VERIFY_ON);
      } else if (flags & DRUL_CONTROL_VERIFY_ON_WRITE_OFF) {
        volume_->setWriteVerifyMode(OBase::VERIFY_OFF);
      }
    }
  }
  if (information.ValidFields & (DRUL_VALID_CREATION_TIME | DRUL_VALID_LAST_ACCESS_TIME | DRUL_VALID_LAST_WRITE_TIME)) {
    if (!body_) return KZE_RESULT_ERROR_NO_CREATEFILE;
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandleEx(body_->handle(), FileBasicInfo, &times, sizeof times))
      return KZE_RESULT_ERROR_GET_FILE_INFORMATION;
    if (information.ValidFields & DRUL_VALID_CREATION_TIME) times.CreationTime.QuadPart = information.CreationTime;
    if (information.ValidFields & DRUL_VALID_LAST_ACCESS_TIME) times.LastAccessTime.QuadPart = information.LastAccessTime;
    if (information.ValidFields & DRUL_VALID_LAST_WRITE_TIME) times.LastWriteTime.QuadPart = information.LastWriteTime;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"creationTime=%lld, lastAccessTime=%lld, lastWriteTime=%lld",
            information.CreationTime, information.LastAccessTime, information.LastWriteTime);
    if (!SetFileInformationByHandle(body_->handle(), FileBasicInfo, &times, sizeof times))
      return KZE_RESULT_ERROR_SET_FILE_TIME;
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::setFileTime(int64_t, int64_t, int64_t) {
  KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::GhostFileWriter::setFileTime", u"ghost file setFileTime(). has not been implemented.");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT GhostFileWriter::getCacheBlocks(uint64_t* blocks) {
  return ring_ ? ring_->getCacheBlocks(blocks) : KZE_RESULT_SUCCESS;
}

}  // namespace BLXKKZE
