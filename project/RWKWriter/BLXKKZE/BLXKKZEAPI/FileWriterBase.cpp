#include "BLXKKZE/BLXKKZEAPI/FileWriterBase.h"

#include <mutex>

#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace BLXKKZE {
namespace {

std::mutex currentWriterLock;
std::weak_ptr<FileWriterBase> currentWriter;

}  // namespace

KZE_RESULT leavePrivilegedVolume(OBase& volume, const WCHAR* function) {
  auto& control = volume.getYmfsCtrlVolume();
  if (!control.isPrivileged()) return KZE_RESULT_SUCCESS;
  const uint32_t recorded = DRULWriterLastError::DRULLastErrorManager::get();
  KZE_RESULT reset = control.resetWriteVerifyMode();
  if (reset != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, function, u"ERROR : RWKFSCTL_RESET_WRITE_VERIFY_MODE");
    if (GetLastError() == ERROR_INVALID_FUNCTION) {
      reset = KZE_RESULT_SUCCESS;
      if (recorded == 0) DRULWriterLastError::DRULLastErrorManager::clear();
    }
  }
  const KZE_RESULT leave = control.exitPrivilegedMode();
  return reset != KZE_RESULT_SUCCESS ? reset : leave;
}

FileWriterBase::FileWriterBase(UserDataFileIO& owner, const WriterFiles& files, std::shared_ptr<WriterRingBuffer> ring)
    : ring_(std::move(ring)),
      body_(files.body),
      parity_(files.parity),
      volume_(files.volume),
      path_(files.path),
      parityPath_(files.parityPath),
      existingSize_(files.existingSize),
      userDataRoot_(files.userDataRoot),
      maxCorlithSizeBytes_(files.maxCorlithSizeBytes),
      owner_(owner) {}

FileWriterBase::~FileWriterBase() = default;

int64_t& FileWriterBase::virtualFilePointer() { return owner_.m_virtualFilePointer; }
int64_t& FileWriterBase::virtualFileSize() { return owner_.m_virtualFileSize; }

void FileWriterBase::makeCurrentWriter() {
  std::lock_guard guard(currentWriterLock);
  currentWriter = weak_from_this();
}

std::shared_ptr<RealFileWriter> FileWriterBase::currentRealFileWriter() {
  std::shared_ptr<FileWriterBase> writer;
  {
    std::lock_guard guard(currentWriterLock);
    writer = currentWriter.lock();
  }
  if (!writer || !writer->isRealFile()) return nullptr;
  return std::static_pointer_cast<RealFileWriter>(writer);
}

std::shared_ptr<CorlithFileIO::BufferUserData> FileWriterBase::currentBuffer(const WCHAR* function,
                                                                             const WCHAR* emptyText) {
  auto buffer = ring_ ? ring_->getCurrentBuffer() : nullptr;
  if (!buffer) KZE_LOG(DRULLogger::LogInfo, function, u"%ls", emptyText);
  return buffer;
}

KZE_RESULT FileWriterBase::getFileSize(int64_t* size) {
  *size = virtualFileSize();
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT FileWriterBase::getFileInformation(_DRUL_FILE_INFORMATION* information) {
  return UserDataFileIO::fileInformationOf(body_.get(), virtualFileSize(), information);
}

KZE_RESULT FileWriterBase::write(const uint8_t* data, uint32_t length, uint32_t* written) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::FileWriterBase::write";
  *written = 0;
  if (virtualFilePointer() != sequentialWritingPointer_) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"non-sequential write detect. virtualFilePointer=%lld writingPointer=%lld",
            virtualFilePointer(), sequentialWritingPointer_);
    return KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE;
  }
  if (!firstWriteDone_) {
    firstWriteDone_ = true;
    if (length > 0 && !parityPath_.empty()) {
      const KZE_RESULT fixed = fixParityAtFirstWrite();
      if (fixed != KZE_RESULT_SUCCESS) return fixed;
    }
  }
  uint32_t taken = 0;
  const KZE_RESULT result = writeBuffer(data, length, &taken);
  // Bytes taken are in a buffer (maybe already queued): the pointers move by them even on a
  // failure, so that a retry does not write them twice.
  virtualFilePointer() += taken;
  sequentialWritingPointer_ += taken;
  if (virtualFilePointer() > virtualFileSize()) virtualFileSize() = virtualFilePointer();
  *written = taken;
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"bytesWritten=%d, virtualFilePointer=%lld,sequentialWritingPointer=%lld, virtualFileSize=%lld", taken,
          virtualFilePointer(), sequentialWritingPointer_, virtualFileSize());
  return result;
}

KZE_RESULT FileWriterBase::writeBuffer(const uint8_t* data, uint32_t length, uint32_t* written) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::FileWriterBase::writeBuffer";
  *written = 0;
  while (*written < length) {
    auto buffer = currentBuffer(kFunction, u"riingBuffer empty");
    if (!buffer) return KZE_RESULT_ERROR_EMPTY_BUFFER;
    uint32_t copied = 0;
    buffer->append(data + *written, length - *written, &copied);
    *written += copied;
    if (buffer->isFull()) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"BufferFull size=%llu", uint64_t{buffer->getDataSize()});
      const KZE_RESULT result = flushBuffer(buffer);
      if (result != KZE_RESULT_SUCCESS) return result;
    } else if (copied == 0) {
      // A buffer of no capacity: nothing will ever fit.
      return KZE_RESULT_ERROR_EMPTY_BUFFER;
    }
  }
  return KZE_RESULT_SUCCESS;
}

// The stored parity of a reopened file ends in an incomplete group that the writer computes
// again from the file's data: cut the stream back to its last complete group. A stream that
// cannot be cut is emptied, so that no stale parity stays beside a file that grows without it.
KZE_RESULT FileWriterBase::fixParityAtFirstWrite() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::FileWriterBase::fixParityAtFirstWrite";
  if (!parity_ || !body_ || !body_->parity) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"truncate of parity file at first write.");
    return UserDataFileIO::truncateParityFileIfExist(parityPath_, existingSize_);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"deleteFileAllocation of parity file at first write.");
  const auto geometry = ParityConstant::current();
  const int64_t streamSize = parity_->getFileSize();
  if (streamSize < 0) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : m_pParityFile->getFileSize() [%ls] ErrorCode==0x%08X\n",
            parity_->name().c_str(), parity_->lastError());
    body_->parity = false;
    owner_.dropParityStream(u"parity size unreadable");
    return KZE_RESULT_ERROR_GET_FILE_SIZE;
  }
  const int64_t dsb = static_cast<int64_t>(geometry.dataBytes);
  const int64_t psb = static_cast<int64_t>(geometry.parityBytes);
  if (dsb == 0 || psb == 0 || (existingSize_ != 0 && existingSize_ % dsb == 0)) return KZE_RESULT_SUCCESS;
  const int64_t kept = existingSize_ * geometry.paritySymbols / geometry.dataSymbols / psb * psb;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity_filesize=%lld, parity_calc_size(floor-ed)=%lld", streamSize, kept);
  if (streamSize <= kept) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity DELETE_FILE_ALLOCATION: no action.");
    return KZE_RESULT_SUCCESS;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity_calc_blocks=%lld", kept / USBManager::kBlockBytes);
  if (parity_->deleteFileAllocation(static_cast<uint32_t>(kept / USBManager::kBlockBytes))) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity DELETE_FILE_ALLOCATION done.");
    return KZE_RESULT_SUCCESS;
  }
  // The same cut through the ordinary end-of-file call.
  const int64_t pointer = parity_->getFilePointer();
  if (parity_->seek(kept) && parity_->setEndOfFile() && parity_->seek(pointer < kept ? pointer : kept)) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"parity TRUNCATE. %lld to %lld", streamSize, kept);
    return KZE_RESULT_SUCCESS;
  }
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"parity file DELETE_FILE_ALLOCATION error.");
  body_->parity = false;
  owner_.dropParityStream(u"parity stream cannot be cut at the first write");
  return KZE_RESULT_ERROR_DELETE_FILE_ALLOCATION;
}

}  // namespace BLXKKZE
