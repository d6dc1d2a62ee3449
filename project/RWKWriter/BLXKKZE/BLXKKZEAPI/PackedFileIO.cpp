#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "BLXKKZE/BLXKKZEAPI/PackedJournal.h"
#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "RWKWriter/DRULWriterLastError.h"

namespace BLXKKZE {
namespace {

using CorlithFileIO::BufferUserData;
using DRULWriterLastError::DRULLastErrorManager;

std::mutex containerLock;
std::shared_ptr<ProxyWriter> container;

constexpr uint64_t kStagingBytes = 0x4000000;
constexpr uint32_t kStagingBuffers = 3;

int64_t RubPadded(int64_t bytes) {
  const int64_t rub = static_cast<int64_t>(USBManager::getRubBytes());
  return (bytes + rub - 1) / rub * rub;
}

}  // namespace

ProxyWriter::ProxyWriter()
    : bufferCount_(std::max<uint32_t>(1, YmfsCtrlVolume::settings().bufferNum)),
      ring_(std::make_shared<WriterRingBuffer>(bufferCount_)),
      staging_(std::make_shared<WriterRingBuffer>(kStagingBuffers)) {}

ProxyWriter::~ProxyWriter() = default;

std::shared_ptr<ProxyWriter> ProxyWriter::current() {
  std::lock_guard guard(containerLock);
  return container;
}

std::shared_ptr<ProxyWriter> ProxyWriter::instance() {
  std::lock_guard guard(containerLock);
  if (!container) container.reset(new ProxyWriter());
  return container;
}

bool ProxyWriter::protocolFlushBuffer(bool force, uint8_t* policy, KZE_RESULT* result) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::protocolFlushBuffer";
  if (result) *result = KZE_RESULT_SUCCESS;
  auto proxy = current();
  if (!proxy) return false;
  if (*policy != kFlushPolicyAtLimit) {
    proxy->flushPolicy_ = *policy;
    if (!force) return false;
  } else {
    const auto settings = YmfsCtrlVolume::settings();
    const int64_t maxSize = int64_t{settings.pckdWrtEndSects} * USBManager::kBlockBytes;
    const uint32_t maxNumber = settings.pckdWrtMaxFNum;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"MAX_FLUSH_SIZE=%lld", maxSize);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"MAX_FLUSH_NUM=%d", maxNumber);
    if (proxy->writtenBytes_ > maxSize || proxy->files_.size() >= maxNumber || proxy->lastError_ != KZE_RESULT_SUCCESS) {
      proxy->flushPolicy_ = kFlushPolicyPartial;
    } else if (!force) {
      return false;
    }
  }
  *policy = proxy->flushPolicy_;
  const KZE_RESULT cleaned = proxy->cleanup();
  if (result) *result = cleaned;
  {
    std::lock_guard guard(containerLock);
    if (container == proxy) container.reset();
  }
  return true;
}

bool ProxyWriter::getIsMediaEvent() {
  auto proxy = current();
  if (!proxy || !proxy->volume_) return false;
  bool eject = false;
  if (proxy->volume_->getYmfsCtrlVolume().getMediaEvent(&eject) != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::getIsMediaEvent", u"getMediaEvent Error");
    return false;
  }
  return eject;
}

KZE_RESULT ProxyWriter::initializeProxy(const std::u16string& userDataRoot, std::shared_ptr<FileEngine>& engine,
                                        std::shared_ptr<OBase> volume) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::initializeProxy";
  volume_ = std::move(volume);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"initialize of low-level file i/o start...");
  engine_.swap(engine);
  if (!engine_) return KZE_RESULT_ERROR_FILE_OPEN;
  engine_->setRingBuffers(bufferCount_);
  if (!engine_->markVolumeDirty(kFlushPolicyPostpone)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : RWKFSCTL_MARK_VOLUME_DIRTY");
    lastError_ = KZE_RESULT_ERROR_MARK_VOLUME_DIRTY;
    return lastError_;
  }
  proxyPath_ = userDataRoot + u"\\$$";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxy file open...");
  auto file = std::make_shared<CorlithFileIO::YMFSFile>();
  if (!file->createFile(proxyPath_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                        FILE_FLAG_NO_BUFFERING, nullptr) ||
      !file->customizeFileSetting()) {
    if (DRULLastErrorManager::get() == ERROR_FILE_EXISTS) {
      DRULLastErrorManager::clear();
      DRULLastErrorManager::set(ERROR_ALREADY_EXISTS);
    }
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxy file open success.");
  proxyFile_ = file;
  const KZE_RESULT bound = engine_->bindFile(false, proxyFile_, nullptr);
  if (bound != KZE_RESULT_SUCCESS) return bound;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"initialize of low-level file i/o success");
  uint64_t size = static_cast<uint64_t>(calcCorlithBufferSizeBytes());
  const auto settings = YmfsCtrlVolume::settings();
  if (settings.newWrite) {
    size = std::max<uint64_t>(size, uint64_t{settings.reserveWriteBlocks} * USBManager::kBlockBytes);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"0x%llX 0x%llX", size,
            uint64_t{settings.reserveWriteBlocks} * USBManager::kBlockBytes);
  }
  ring_->setBufferSize(size);
  staging_->setBufferSize(kStagingBytes);
  return KZE_RESULT_SUCCESS;
}

std::shared_ptr<Util::CalcParity> ProxyWriter::parityCalculator() {
  const auto geometry = ParityConstant::current();
  if (!geometry.enabled) return nullptr;
  if (parity_) {
    parity_->clear();
  } else {
    parity_ = std::make_shared<Util::CalcParity>(geometry.totalSymbols, geometry.dataSymbols, geometry.symbolBytes);
  }
  return parity_;
}

KZE_RESULT ProxyWriter::start(const std::u16string& bodyPath, const std::u16string& parityPath, int64_t bodyIndex,
                              int64_t parityIndex) {
  auto file = std::make_shared<GhostFileInformation>();
  file->bodyPath = bodyPath;
  file->parityPath = parityPath;
  file->bodyFileIndex = bodyIndex;
  file->parityFileIndex = parityIndex;
  {
    Util::ScopedLock guard(lock_);
    file->writeStartOffsetBytesInProxy = writtenBytes_;
  }
  files_.push_back(file);
  current_ = file;
  if (volume_) PackedJournal::add(volume_->getTarvoRootPath(), bodyPath, parityPath);
  KZE_LOG(DRULLogger::LogDebug, u"BLXKKZE::ProxyWriter::start", u"proxy start!");
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT ProxyWriter::engineError() {
  const KZE_RESULT error = engine_ ? engine_->getLastError() : KZE_RESULT_ERROR_NO_CREATEFILE;
  if (error != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::engineError", u"already error exist. last error=%d", error);
    lastError_ = error;
  }
  return error;
}

KZE_RESULT ProxyWriter::writeOne(const std::shared_ptr<BufferUserData>& buffer) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::writeOne";
  const uint32_t used = buffer->getDataSize();
  const uint32_t padded = static_cast<uint32_t>(RubPadded(used));
  if (padded > used) {
    // Padding may pass the threshold of a first buffer: it is the capacity that must hold it.
    buffer->resetThreshold();
    uint32_t added = 0;
    buffer->addZero(padded - used, &added);
    if (added != padded - used) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error addDataZero");
      return KZE_RESULT_ERROR_EMPTY_BUFFER;
    }
  }
  uint32_t done = 0;
  while (done < padded) {
    auto target = ring_->getCurrentBuffer();
    if (!target) {
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ring buffer is empty.");
      return KZE_RESULT_ERROR_EMPTY_BUFFER;
    }
    uint32_t copied = 0;
    target->append(buffer->getData() + done, padded - done, &copied);
    done += copied;
    {
      Util::ScopedLock guard(lock_);
      writtenBytes_ += copied;
    }
    if (target->isFull()) {
      ring_->releaseCurrentBuffer();
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"Proxy BufferFull size=%llu", uint64_t{target->getDataSize()});
      engine_->write(target);
    } else if (copied == 0) {
      return KZE_RESULT_ERROR_EMPTY_BUFFER;
    }
  }
  buffer->reset();
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT ProxyWriter::appendUnit(const std::shared_ptr<BufferUserData>& body,
                                   const std::shared_ptr<BufferUserData>& parity, SizeUnit* unit) {
  if (!current_) {
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::write", u"ghost file in not start !!");
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  KZE_RESULT result = engineError();
  if (result != KZE_RESULT_SUCCESS) return result;
  *unit = {body ? body->getDataSize() : 0, parity ? parity->getDataSize() : 0};
  if (body) result = writeOne(body);
  if (result == KZE_RESULT_SUCCESS && parity) result = writeOne(parity);
  if (result != KZE_RESULT_SUCCESS) lastError_ = result;
  return result;
}

KZE_RESULT ProxyWriter::write(const std::shared_ptr<BufferUserData>& body, const std::shared_ptr<BufferUserData>& parity) {
  SizeUnit unit{};
  const KZE_RESULT result = appendUnit(body, parity, &unit);
  if (result != KZE_RESULT_SUCCESS) return result;
  current_->m_bodyFileTotalBytes += unit.body;
  current_->m_parityFileTotalBytes += unit.parity;
  current_->sizeUnits.push_back(unit);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT ProxyWriter::writeParity(const std::shared_ptr<BufferUserData>& parity) {
  SizeUnit unit{};
  const KZE_RESULT result = appendUnit(nullptr, parity, &unit);
  if (result != KZE_RESULT_SUCCESS) return result;
  current_->m_parityFileTotalBytes += unit.parity;
  // A unit that carries parity already keeps it: the remainder becomes a parity-only unit.
  if (!current_->sizeUnits.empty() && current_->sizeUnits.back().parity == 0) {
    current_->sizeUnits.back().parity = unit.parity;
  } else {
    current_->sizeUnits.push_back(unit);
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT ProxyWriter::stop() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::stop";
  if (!current_) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ghost file in not start !!");
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  const KZE_RESULT errorAtStart = lastError_;
  current_.reset();
  auto buffer = ring_->getCurrentBuffer();
  if (!buffer) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ring buffer is empty.");
    lastError_ = KZE_RESULT_ERROR_EMPTY_BUFFER;
    return lastError_;
  }
  const int64_t used = buffer->getDataSize();
  const int64_t aligned = RubPadded(used);
  const int64_t rub = static_cast<int64_t>(USBManager::getRubBytes());
  if (aligned > static_cast<int64_t>(buffer->getCapacity())) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"buffer size is not rub alignment ?? %lld", aligned);
  } else if (used < aligned) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"alignment a proxy buffer. size=%lld", used);
    uint32_t added = 0;
    buffer->addZero(static_cast<uint32_t>(aligned - used), &added);
    if (added != aligned - used) KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error addDataZero");
    {
      Util::ScopedLock guard(lock_);
      writtenBytes_ += added;
    }
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"alignment a proxy buffer(size=%lld), next ghost file start offset is %lld",
            used, writtenBytes_);
    if (buffer->getFreeSize() < rub) {
      ring_->releaseCurrentBuffer();
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"buffer full, in closing process. write a buffer now...");
      engine_->write(buffer);
      return KZE_RESULT_SUCCESS;
    }
  }
  return errorAtStart;
}

void ProxyWriter::markParityDropped() {
  if (current_ && !current_->parityPath.empty() && !current_->parityDropped) {
    current_->parityDropped = true;
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::markParityDropped",
            u"parity stream of %ls is emptied at the rebuild: the file was shortened into the container",
            current_->bodyPath.c_str());
  }
}

KZE_RESULT ProxyWriter::setEndOfFile(int64_t size, int64_t* deletedBody, int64_t* deletedParity, int64_t* remainder) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::setEndOfFile";
  *deletedBody = *deletedParity = 0;
  if (!current_) return KZE_RESULT_ERROR_FILE_OPEN;
  auto& file = *current_;
  if (size < file.m_bodyFileTotalBytes) {
    int64_t accumulated = 0;
    for (auto& unit : file.sizeUnits) {
      if (accumulated >= size) {
        *deletedBody += unit.body;
        *deletedParity += unit.parity;
        unit = {0, 0};
      } else if (accumulated + unit.body > size) {
        const int64_t keep = size - accumulated;
        *deletedBody += unit.body - keep;
        accumulated += unit.body;
        unit.body = static_cast<uint32_t>(keep);
        continue;
      }
      accumulated += unit.body;
    }
    while (!file.sizeUnits.empty() && file.sizeUnits.back().body == 0 && file.sizeUnits.back().parity == 0)
      file.sizeUnits.pop_back();
    file.m_bodyFileTotalBytes -= *deletedBody;
    file.m_parityFileTotalBytes -= *deletedParity;
    *remainder = 0;
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"Success Delete Body Size=%lld, Delete Parity Size=%lld", *deletedBody,
            *deletedParity);
  } else {
    *remainder = size - file.m_bodyFileTotalBytes;
  }
  if (*remainder < 0 || file.m_bodyFileTotalBytes < 0 || file.m_parityFileTotalBytes < 0) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"Error KZE_RESULT_ERROR_PARAMETERS");
    return KZE_RESULT_ERROR_PARAMETERS;
  }
  return KZE_RESULT_SUCCESS;
}

// The volume must have room for `size` bytes more than the container holds already.
KZE_RESULT ProxyWriter::checkVolumeCapacity(int64_t size) {
  uint64_t capacity = 0, freeSpace = 0;
  const std::u16string root = volume_ ? volume_->getTarvoRootPath() : std::u16string();
  const KZE_RESULT result = getDiskFreeSpaceProxyWriter(root, &capacity, &freeSpace);
  if (result != KZE_RESULT_SUCCESS) return result;
  if (size > 0 && static_cast<uint64_t>(size) > freeSpace) {
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::checkVolumeCapacity", u"Error checkVolumeCapacity");
    return KZE_RESULT_ERROR_VOLUME_FULL;
  }
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT ProxyWriter::getCacheBlocks(uint64_t* blocks) { return ring_->getCacheBlocks(blocks); }

int64_t ProxyWriter::getProxyFileSizeBytes() {
  Util::ScopedLock guard(lock_);
  const int64_t buffered = static_cast<int64_t>(ring_->getCurrentBufferSize());
  return std::max<int64_t>(0, std::max<int64_t>(0, writtenBytes_ - buffered) - syncedSize_);
}

void ProxyWriter::setNotSyncBufferSize(int64_t notSynced) {
  Util::ScopedLock guard(lock_);
  syncedSize_ = std::max<int64_t>(0, writtenBytes_ - notSynced);
}

KZE_RESULT ProxyWriter::getDiskFreeSpaceProxyWriter(const std::u16string& path, uint64_t* capacity,
                                                    uint64_t* freeSpace) {
  const KZE_RESULT result = YmfsCtrlVolume::getDiskFreeSpace(path, capacity, freeSpace, true);
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::getDiskFreeSpaceProxyWriter", u"Error getDiskFreeSpace");
    return result;
  }
  const uint64_t pending = static_cast<uint64_t>(getProxyFileSizeBytes());
  *freeSpace = *freeSpace > pending ? *freeSpace - pending : 0;
  return KZE_RESULT_SUCCESS;
}

// The body bytes of the current packed file sit unit by unit in the container: in the blocks
// handed to the engine, or still in the container's current buffer.
KZE_RESULT ProxyWriter::readBody(int64_t offset, uint8_t* buffer, uint32_t length, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!current_ || !engine_) return KZE_RESULT_ERROR_FILE_OPEN;
  auto pending = ring_->peekCurrentBuffer();
  const int64_t pendingBytes = pending ? pending->getDataSize() : 0;
  int64_t handed;
  {
    Util::ScopedLock guard(lock_);
    handed = writtenBytes_ - pendingBytes;
  }
  int64_t fileOffset = 0, containerOffset = current_->writeStartOffsetBytesInProxy;
  for (const auto& unit : current_->sizeUnits) {
    while (*bytesRead < length && offset + *bytesRead >= fileOffset && offset + *bytesRead < fileOffset + unit.body) {
      const int64_t inUnit = offset + *bytesRead - fileOffset;
      const int64_t at = containerOffset + inUnit;
      uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length - *bytesRead, unit.body - inUnit));
      if (at < handed) {
        n = static_cast<uint32_t>(std::min<int64_t>(n, handed - at));
        const int64_t saved = engine_->getFilePointer();
        uint32_t got = 0;
        KZE_RESULT result = engine_->seek(at);
        if (result == KZE_RESULT_SUCCESS) result = engine_->read(buffer + *bytesRead, n, &got);
        engine_->seek(saved);
        if (result != KZE_RESULT_SUCCESS) return result;
        if (got != n) return KZE_RESULT_ERROR_READ;
      } else {
        const int64_t inBuffer = at - handed;
        if (!pending || inBuffer + n > pendingBytes) return KZE_RESULT_ERROR_READ;
        std::memcpy(buffer + *bytesRead, pending->getData() + inBuffer, n);
      }
      *bytesRead += n;
    }
    fileOffset += unit.body;
    containerOffset += RubPadded(unit.body) + RubPadded(unit.parity);
  }
  return KZE_RESULT_SUCCESS;
}

}  // namespace BLXKKZE
