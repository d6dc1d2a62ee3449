#include <algorithm>
#include <cstring>
#include <vector>

#include "BLXKKZE/BLXKKZEAPI/FileWriterBase.h"
#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "RWKWriter/DRULWriterLastError.h"

namespace BLXKKZE {

using DRULWriterLastError::DRULLastErrorManager;

RealFileWriter::RealFileWriter(UserDataFileIO& owner, const WriterFiles& files, uint32_t bufferCount)
    : FileWriterBase(owner, files, std::make_shared<WriterRingBuffer>(bufferCount)), bufferCount_(bufferCount) {}

KZE_RESULT RealFileWriter::initialize(std::shared_ptr<FileEngine>& engine) {
  engine_.swap(engine);
  if (engine_) engine_->setRingBuffers(bufferCount_);
  ring_->setBufferSize(static_cast<uint64_t>(maxCorlithSizeBytes_));
  makeCurrentWriter();
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT RealFileWriter::recordedError() {
  if (!engine_) return KZE_RESULT_SUCCESS;
  const KZE_RESULT error = engine_->getLastError();
  if (error != KZE_RESULT_SUCCESS)
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::RealFileWriter::recordedError", u"already error exist. last error=%d", error);
  return error;
}

KZE_RESULT RealFileWriter::flushBuffer(const std::shared_ptr<CorlithFileIO::BufferUserData>& buffer) {
  if (!engine_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  ring_->releaseCurrentBuffer();
  const int64_t length = buffer->getDataSize();
  engine_->write(buffer);
  updateRealFileSize(length);
  KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::RealFileWriter::flushBuffer", u"m_realFileSize=%lld write_size=%lld",
          realFileSize_, length);
  return KZE_RESULT_SUCCESS;
}

void RealFileWriter::updateRealFileSize(int64_t bytes) {
  if (existingSize_ != 0 && realFileSize_ == existingSize_ && bytes >= reReadFragment_) bytes -= reReadFragment_;
  const int64_t before = realFileSize_;
  realFileSize_ += bytes;
  KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::RealFileWriter::updateRealFileSize",
          u"[####]BufferUserData::m_realFileSize[%llu -> %llu]", before, realFileSize_);
}

void RealFileWriter::setNotSyncBufferSize(int64_t notSynced) {
  Util::ScopedLock guard(syncedLock_);
  syncedSize_ = std::max<int64_t>(0, realFileSize_ - notSynced);
}

int64_t RealFileWriter::unsyncedBytes() {
  Util::ScopedLock guard(syncedLock_);
  return std::max<int64_t>(0, realFileSize_ + static_cast<int64_t>(ring_->getCurrentBufferSize()) - syncedSize_);
}

KZE_RESULT RealFileWriter::getFileSize(int64_t* size) {
  const KZE_RESULT error = recordedError();
  if (error != KZE_RESULT_SUCCESS) return error;
  *size = virtualFileSize();
  KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::RealFileWriter::getFileSize", u"size=%lld (real_size=%lld)", *size,
          realFileSize_);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT RealFileWriter::write(const uint8_t* data, uint32_t length, uint32_t* written) {
  *written = 0;
  if (!engine_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const KZE_RESULT error = recordedError();
  if (error != KZE_RESULT_SUCCESS) return error;
  return FileWriterBase::write(data, length, written);
}

KZE_RESULT RealFileWriter::flush(bool isWhenClose) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::RealFileWriter::flush";
  if (!engine_) return KZE_RESULT_SUCCESS;
  const KZE_RESULT error = recordedError();
  if (error != KZE_RESULT_SUCCESS) return error;
  auto buffer = currentBuffer(kFunction, u"riingBuffer empty");
  if (!buffer) return KZE_RESULT_ERROR_EMPTY_BUFFER;
  ring_->releaseCurrentBuffer();
  if (!buffer->isDirty()) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"this buffer is clean.");
    return KZE_RESULT_SUCCESS;
  }
  if (isWhenClose) {
    buffer->isWhenClose = true;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"isWhenClose");
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BufferUserData::m_isWhenClose=%hs", buffer->isWhenClose ? "true" : "false");
  const int64_t length = buffer->getDataSize();
  const KZE_RESULT result = engine_->flush(buffer);
  updateRealFileSize(length);
  return result;
}

KZE_RESULT RealFileWriter::close(bool deleteOnClose) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::RealFileWriter::close";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"isDeleteOnClose=%d", deleteOnClose ? 1 : 0);
  KZE_RESULT result = KZE_RESULT_SUCCESS;
  if (engine_) {
    const bool haveBuffer = ring_->peekCurrentBuffer() != nullptr;
    KZE_RESULT error = recordedError();
    KZE_RESULT step = KZE_RESULT_SUCCESS;
    if (error == KZE_RESULT_SUCCESS) {
      if (haveBuffer) {
        KZE_LOG(DRULLogger::LogDebug, kFunction, u"flush");
        step = flush(true);
      } else {
        KZE_LOG(DRULLogger::LogDebug, kFunction, u"checkDefect");
        step = engine_->synchronizeAndWait();
      }
    }
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"close");
    const KZE_RESULT truncated = engine_->truncateOnWriteError();
    result = error != KZE_RESULT_SUCCESS ? error : step != KZE_RESULT_SUCCESS ? step : truncated;
    closedSize_ = engine_->getWrittenSize();
    fileSystemFlushed_ = result == KZE_RESULT_SUCCESS && engine_->flushedPartial();
  }
  const std::u16string bodyPath = body_ ? body_->path() : path_;
  body_.reset();
  parity_.reset();
  if (deleteOnClose && result == KZE_RESULT_SUCCESS) {
    // The engine holds the body too: let it go before the delete.
    engine_.reset();
    if (DeleteFileW(bodyPath.c_str())) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"delete on close is success. (%ls)", bodyPath.c_str());
    } else {
      const DWORD error = GetLastError();
      DRULLastErrorManager::set(error);
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"::DeleteFileW(%ls) error GetLastError()=0x%08X", bodyPath.c_str(), error);
      result = KZE_RESULT_ERROR_DELETE_AT_CLOSE;
    }
  }
  engine_.reset();
  KZE_RESULT left = KZE_RESULT_SUCCESS;
  if (volume_) {
    left = leavePrivilegedVolume(*volume_, kFunction);
    volume_.reset();
  }
  return result != KZE_RESULT_SUCCESS ? result : left;
}

KZE_RESULT RealFileWriter::read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::RealFileWriter::read";
  *bytesRead = 0;
  if (!engine_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const KZE_RESULT error = recordedError();
  if (error != KZE_RESULT_SUCCESS) return error;
  const int64_t p = virtualFilePointer(), s = virtualFileSize(), r = realFileSize_;
  if (p >= s) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"virtualFilePointer=%lld >= virtualFileSize=%lld", p, s);
    return KZE_RESULT_SUCCESS;
  }
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length, s - p));
  uint32_t count = 0;
  if (p < r) {
    const int64_t saved = engine_->getFilePointer();
    KZE_RESULT result = engine_->seek(p);
    if (result == KZE_RESULT_SUCCESS) result = engine_->read(buffer, static_cast<uint32_t>(std::min<int64_t>(n, r - p)), &count);
    const KZE_RESULT back = engine_->seek(saved);
    if (result == KZE_RESULT_SUCCESS) result = back;
    if (result != KZE_RESULT_SUCCESS) return result;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"read of real file. bytesRead_=%u", count);
  }
  if (p + n > r) {
    auto current = ring_->peekCurrentBuffer();
    if (current && current->getDataSize() > 0) {
      const int64_t dest = r > p ? r - p : 0;
      int64_t from = p > r ? p - r : 0;
      if (existingSize_ != 0 && r == existingSize_) from += reReadFragment_;
      from = std::min<int64_t>(from, current->getDataSize());
      const int64_t copy = std::min<int64_t>(n - dest, current->getDataSize() - from);
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"copy of tempbuffer. dest_offset=%lld, copy_size=%lld, buffer_read_offset=%lld, ",
              dest, copy, from);
      if (copy > 0) {
        std::memcpy(buffer + dest, current->getData() + from, static_cast<size_t>(copy));
        if (dest + copy > count) {
          count = static_cast<uint32_t>(dest + copy);
          KZE_LOG(DRULLogger::LogDebug, kFunction, u"bytesRead_ update. %u", count);
        }
      }
    }
  }
  virtualFilePointer() += count;
  *bytesRead = count;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"bytesRead_=%u, virtualFilePointer=%lld", count, virtualFilePointer());
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT RealFileWriter::cutCurrentBuffer(int64_t pointer, const WCHAR* function) {
  auto buffer = ring_->getCurrentBuffer();
  if (!buffer) {
    KZE_LOG(DRULLogger::LogInfo, function, u"tempbuffer empty");
    return KZE_RESULT_ERROR_EMPTY_BUFFER;
  }
  const int64_t rub = static_cast<int64_t>(USBManager::getRubBytes());
  const int64_t cut = existingSize_ != 0 && realFileSize_ == existingSize_ ? pointer - existingSize_ / rub * rub
                                                                            : pointer - realFileSize_;
  if (cut >= 0 && cut < buffer->getDataSize()) {
    KZE_LOG(DRULLogger::LogDebug, function, u"truncate temporary buffer. %llu to %lld", uint64_t{buffer->getDataSize()}, cut);
    buffer->setUsedSize(static_cast<uint32_t>(cut));
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT RealFileWriter::setEndOfFile() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::RealFileWriter::setEndOfFile";
  if (!engine_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const KZE_RESULT error = recordedError();
  if (error != KZE_RESULT_SUCCESS) return error;
  const int64_t e = existingSize_, p = virtualFilePointer(), r = realFileSize_;
  if (e != 0 && !firstWriteDone_) {
    if (p != e) {
      KZE_LOG(DRULLogger::LogInfo, kFunction,
              u"non-sequential write detect. this file has extents in time of CreateFile. file size=%lld, cur pointer=%lld",
              e, p);
      engine_->setLastError(KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE);
      return KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE;
    }
    return KZE_RESULT_SUCCESS;
  }
  const auto fail = [&](KZE_RESULT result) {
    engine_->setLastError(result);
    return result;
  };
  if (p < r) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"virtualFilePointer(%lld) is less than real_size(%lld). discard temporary buffer.", p, r);
    auto buffer = ring_->getCurrentBuffer();
    if (!buffer) return KZE_RESULT_ERROR_EMPTY_BUFFER;
    buffer->reset();
    KZE_RESULT result = engine_->seek(p);
    if (result != KZE_RESULT_SUCCESS) return fail(result);
    result = engine_->setEndOfFile(0, true);
    if (result != KZE_RESULT_SUCCESS) return fail(result);
    realFileSize_ = p;
    virtualFileSize() = p;
    return KZE_RESULT_SUCCESS;
  }
  if (p == r) {
    // Bytes still buffered past the new end would be written later beyond it: drop them.
    const KZE_RESULT cut = cutCurrentBuffer(p, kFunction);
    if (cut != KZE_RESULT_SUCCESS) return cut;
    virtualFileSize() = p;
    return KZE_RESULT_SUCCESS;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"virtualFilePointer(%lld) is greater than real_size(%lld).", p, r);
  const int64_t saved = engine_->getFilePointer();
  KZE_RESULT result = engine_->seek(p);
  if (result != KZE_RESULT_SUCCESS) return fail(result);
  {
    const bool newWrite = YmfsCtrlVolume::settings().newWrite;
    int64_t synced;
    {
      Util::ScopedLock guard(syncedLock_);
      synced = syncedSize_;
    }
    result = newWrite ? engine_->setEndOfFile(synced, false) : engine_->setEndOfFile(0, true);
  }
  if (result != KZE_RESULT_SUCCESS) return fail(result);
  result = engine_->seek(saved);
  if (result != KZE_RESULT_SUCCESS) return fail(result);
  const KZE_RESULT cut = cutCurrentBuffer(p, kFunction);
  if (cut != KZE_RESULT_SUCCESS) return cut;
  virtualFileSize() = p;
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT RealFileWriter::readOfIncompletenessPartRUB(int64_t size) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::RealFileWriter::readOfIncompletenessPartRUB";
  const int64_t rub = static_cast<int64_t>(USBManager::getRubBytes());
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]USBManager::getRubBytes()=%llu", rub);
  const int64_t aligned = size / rub * rub;
  const int64_t fragment = size - aligned;
  auto buffer = ring_->getCurrentBuffer();
  if (!buffer) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"read buffer empty.");
    return KZE_RESULT_ERROR_EMPTY_BUFFER;
  }
  if (!engine_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  const bool continuesParity = !parityPath_.empty() && body_ && body_->parity;
  if (continuesParity) {
    KZE_LOG(DRULLogger::LogDebug, kFunction,
            u"setupAsInitialIncompleteBuffer body_filesize=%llu, rub_alignment_bytes=%llu, rub_fragment_bytes=%llu", size,
            aligned, fragment);
    buffer->setupAsInitialIncompleteBuffer(static_cast<uint64_t>(size), ParityConstant::current().dataBytes);
  }
  if (fragment == 0) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"body_filesize(%lld) is RUB alignment.", size);
  } else {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"seek to RUB alignment(%lld).", aligned);
    KZE_RESULT result = engine_->seek(aligned);
    if (result != KZE_RESULT_SUCCESS) return result;
    std::vector<uint8_t> rubBytes(static_cast<size_t>(rub));
    uint32_t count = 0;
    result = engine_->read(rubBytes.data(), static_cast<uint32_t>(fragment), &count);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"read of RUB fragment... (read position=%lld, bytesRead_=%lld)", aligned,
            int64_t{count});
    if (result != KZE_RESULT_SUCCESS) return result;
    if (count > 0) {
      uint32_t copied = 0;
      buffer->append(rubBytes.data(), count, &copied);
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"read success. bytesCopy=%u", copied);
      buffer->headCount = copied;
      buffer->markClean();
      reReadFragment_ = copied;
      if (continuesParity) engine_->setupLastIncompleteRUBParity(static_cast<uint64_t>(size), rubBytes.data());
    }
  }
  virtualFilePointer() = 0;
  virtualFileSize() = size;
  realFileSize_ = size;
  sequentialWritingPointer_ = size;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"seek to end-of-file(%lld).", size);
  const KZE_RESULT result = engine_->seek(size);
  if (result == KZE_RESULT_SUCCESS) KZE_LOG(DRULLogger::LogDebug, kFunction, u"seek to end-of-file success.");
  return result;
}

KZE_RESULT RealFileWriter::getCacheBlocks(uint64_t* blocks) { return ring_->getCacheBlocks(blocks); }

KZE_RESULT RealFileWriter::setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) {
  if (!engine_ || !body_) {
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::RealFileWriter::setFileInformation", u"KZE_RESULT_ERROR_NO_CREATEFILE");
    return KZE_RESULT_ERROR_NO_CREATEFILE;
  }
  return engine_->setFileInformation(information);
}

KZE_RESULT RealFileWriter::setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite) {
  if (!engine_) return KZE_RESULT_ERROR_NO_CREATEFILE;
  return engine_->setFileTime(creation, lastAccess, lastWrite);
}

}  // namespace BLXKKZE
