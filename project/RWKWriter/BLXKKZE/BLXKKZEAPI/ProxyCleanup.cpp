// Closing the packed container: its last buffer is written and confirmed, the volume marked with
// the container's flush policy, and every packed file (body and parity stream) given exactly the
// container extents that hold its data; then the container file is deleted. Every failure is
// returned to the close that asked for it; a file that cannot be rebuilt is emptied, never left
// with a placeholder that reads as zeros, and the files after it are still rebuilt.
#include <algorithm>
#include <cstring>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/BLXKKZEAPI/PackedJournal.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "RWKWriter/DRULWriterLastError.h"

namespace BLXKKZE {
namespace {

// The bytes before a rebuild request's entries.
constexpr size_t kRebuildHeaderBytes = 28;

using CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY;

uint32_t RubBlocksFor(int64_t bytes) {
  const int64_t blocks = (bytes + USBManager::kBlockBytes - 1) / USBManager::kBlockBytes;
  const int64_t rub = USBManager::getBlockNumOfRub();
  return static_cast<uint32_t>((blocks + rub - 1) / rub * rub);
}

// The first failure of a step's parts, logged with the step's success or error text.
KZE_RESULT Outcome(std::initializer_list<KZE_RESULT> results, const WCHAR* function, const WCHAR* success,
                   const WCHAR* error) {
  KZE_RESULT first = KZE_RESULT_SUCCESS;
  for (KZE_RESULT r : results)
    if (first == KZE_RESULT_SUCCESS) first = r;
  if (first == KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogDebug, function, u"%ls", success);
  } else {
    KZE_LOG(DRULLogger::LogInfo, function, error, first);
  }
  return first;
}

}  // namespace

bool ProxyWriter::AllocationPicker::seekArea(int64_t offset) {
  current_ = 0;
  offset_ = 0;
  int64_t skip = (offset + USBManager::kBlockBytes - 1) / USBManager::kBlockBytes;
  while (skip > 0) {
    if (current_ >= areas_.size()) {
      KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::AllocationPicker::seekArea", u"used up the proxy allocation.");
      return false;
    }
    const int64_t step = std::min<int64_t>(skip, areas_[current_].NumberOfBlocks - offset_);
    offset_ += static_cast<uint32_t>(step);
    skip -= step;
    if (offset_ >= areas_[current_].NumberOfBlocks) {
      ++current_;
      offset_ = 0;
    }
  }
  return true;
}

bool ProxyWriter::AllocationPicker::pickAreaForSize(int64_t bytes, std::vector<RWKFS_FILE_ALLOCATION_ENTRY>* picked) {
  uint32_t blocks = bytes > 0 ? RubBlocksFor(bytes) : 0;
  while (blocks > 0) {
    if (current_ >= areas_.size()) {
      KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::AllocationPicker::pickAreaForSize",
              u"used up the proxy allocation.");
      return false;
    }
    const auto& area = areas_[current_];
    const uint32_t take = std::min(blocks, area.NumberOfBlocks - offset_);
    picked->push_back({area.ZoneId, area.BlockOffset + offset_, take});
    offset_ += take;
    blocks -= take;
    if (offset_ >= area.NumberOfBlocks) {
      ++current_;
      offset_ = 0;
    }
  }
  return true;
}

KZE_RESULT ProxyWriter::cleanup() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::cleanup";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxy cleanup start...");
  const KZE_RESULT flushed = flushProxyFile();
  KZE_RESULT marked = KZE_RESULT_SUCCESS;
  if (engine_) {
    marked = engine_->writeSyncMarkVolumeDirty(flushPolicy_);
    if (marked != KZE_RESULT_SUCCESS) KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : RWKFSCTL_MARK_VOLUME_DIRTY");
  }
  // The engine holds "$$" open without read sharing: it lets go of it before the container is read
  // back for its allocation.
  engine_.reset();
  const KZE_RESULT divided = divideProxyFile();
  // The files rebuilt or emptied leave the journal; the others wait for the next set-up.
  if (volume_) PackedJournal::keepOnly(volume_->getTarvoRootPath(), unsettled_);
  const KZE_RESULT left = volume_ ? leavePrivilegedVolume(*volume_, kFunction) : KZE_RESULT_SUCCESS;
  volume_.reset();
  return Outcome({flushed, marked, divided, left}, kFunction, u"proxy cleanup success.", u"proxy cleanup error: 0x%08X");
}

KZE_RESULT ProxyWriter::flushProxyFile() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::flushProxyFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"flush of proxy start...");
  if (!engine_) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxy file is already close.");
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT flushed = KZE_RESULT_SUCCESS;
  if (lastError_ == KZE_RESULT_SUCCESS) {
    auto buffer = ring_->peekCurrentBuffer();
    if (!buffer) KZE_LOG(DRULLogger::LogDebug, kFunction, u"ring buffer is empty.");
    ring_->releaseCurrentBuffer();
    if (buffer && buffer->getDataSize() > 0) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u" proxy buffer flush. size=%llu", uint64_t{buffer->getDataSize()});
      flushed = engine_->flush(buffer);
    } else {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u" proxy buffer is empty.");
      flushed = engine_->synchronizeAndWait();
    }
  }
  const KZE_RESULT truncated = engine_->truncateOnWriteError();
  finalSize_ = engine_->getWrittenSize();
  return Outcome({lastError_, flushed, truncated}, kFunction, u"flush of proxy success.",
                 u"flush of proxy error: 0x%08X");
}

KZE_RESULT ProxyWriter::divideProxyFile() {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::divideProxyFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"divideProxyFile start ...");
  if (!proxyFile_) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxy file is already close.");
    for (const auto& file : files_) unsettle(*file);
    return KZE_RESULT_ERROR_FILE_OPEN;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxyPath=%ls", proxyPath_.c_str());
  proxyFile_.reset();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxyFile close() (1st) done.");
  CorlithFileIO::YMFSFile reader;
  if (reader.createFile(proxyPath_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr)) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"createFile([%ls]) succeeded.", proxyPath_.c_str());
  } else {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"createFile([%ls]) failed. GetLastError()=0x%08X", proxyPath_.c_str(),
            reader.lastError());
  }
  std::vector<RWKFS_FILE_ALLOCATION_ENTRY> areas;
  if (!reader.getFileAllocationAll(&areas)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : getFileAllocationAll() error\n");
    // The container stays with its data; its files cannot be given their extents, and a file that
    // reads as zeros at its full size is worse than an empty one.
    for (const auto& file : files_) {
      reBuildZeroFile(*file, true);
      if (!emptyFile(*file)) unsettle(*file);
    }
    return KZE_RESULT_ERROR_GET_FILE_ALLOCATION;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"getFileAllocationAll(proxyAreas) result: proxyAreas.size()==%d",
          static_cast<int>(areas.size()));
  for (const auto& area : areas)
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"m_zoneId=%u, startBlock=0x%X, numBlocks=%u", area.ZoneId,
            area.BlockOffset, area.NumberOfBlocks);
  reader.doCloseFile();
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"proxyFile close() (2nd) done.");
  if (DeleteFileW(proxyPath_.c_str())) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"::DeleteFileW(%ls) success.", proxyPath_.c_str());
  } else {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"::DeleteFileW(%ls) error GetLastError()=0x%08X", proxyPath_.c_str(),
            GetLastError());
  }
  AllocationPicker picker(areas);
  KZE_RESULT first = KZE_RESULT_SUCCESS;
  for (const auto& file : files_) {
    // Each file seeks its own start: a failure before it does not move its extents.
    const KZE_RESULT result = reBuildGhostFile(picker, *file);
    if (result == KZE_RESULT_SUCCESS || result == KZE_RESULT_ERROR_REBUILD_FILE_NOT_FOUND) continue;
    if (first == KZE_RESULT_SUCCESS) first = result;
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"rebuild of %ls failed 0x%08X", file->bodyPath.c_str(), result);
    if (!emptyFile(*file)) unsettle(*file);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"divideProxyFile success.");
  return first;
}

KZE_RESULT ProxyWriter::reBuildSizeUnit(AllocationPicker& picker, int64_t bytes, std::vector<uint8_t>* request) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::reBuildSizeUnit";
  std::vector<RWKFS_FILE_ALLOCATION_ENTRY> picked;
  if (!picker.pickAreaForSize(bytes, &picked)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"rebuild area does not exist. is inconsistent.");
    return KZE_RESULT_ERROR_EMPTY_BUFFER;
  }
  for (const auto& entry : picked) {
    const size_t at = request->size();
    request->resize(at + sizeof entry);
    std::memcpy(request->data() + at, &entry, sizeof entry);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"entryCount=%d",
            static_cast<int>((at - kRebuildHeaderBytes) / sizeof entry));
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"BlockOffset=%u", entry.BlockOffset);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"NumberOfBlocks=%u", entry.NumberOfBlocks);
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"ZoneId=%u", entry.ZoneId);
  }
  return KZE_RESULT_SUCCESS;
}

namespace {

// The rebuild request: file index, stream, reserved, file size, entry count, then the entries.
std::vector<uint8_t> RebuildHeader(int64_t fileIndex, uint32_t stream, int64_t fileSize) {
  std::vector<uint8_t> request(kRebuildHeaderBytes, 0);
  std::memcpy(request.data(), &fileIndex, 8);
  std::memcpy(request.data() + 8, &stream, 4);
  std::memcpy(request.data() + 16, &fileSize, 8);
  return request;
}

void SetEntryCount(std::vector<uint8_t>* request) {
  const uint32_t count =
      static_cast<uint32_t>((request->size() - kRebuildHeaderBytes) / sizeof(RWKFS_FILE_ALLOCATION_ENTRY));
  std::memcpy(request->data() + 24, &count, 4);
}

}  // namespace

KZE_RESULT ProxyWriter::reBuildGhostFile(AllocationPicker& picker, const GhostFileInformation& file) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::reBuildGhostFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"start rebuild of %ls.", file.bodyPath.c_str());
  if (file.writeStartOffsetBytesInProxy + file.m_bodyFileTotalBytes + file.m_parityFileTotalBytes > finalSize_) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"size of proxy file is missing.");
    if (reBuildZeroFile(file, true) != KZE_RESULT_SUCCESS) KZE_LOG(DRULLogger::LogInfo, kFunction, u"error reBuildZeroFile");
    return KZE_RESULT_ERROR_EMPTY_BUFFER;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"writeStartOffsetBytesInProxy=%lld", file.writeStartOffsetBytesInProxy);
  const bool withParity = !file.parityPath.empty() && !file.parityDropped;
  const auto place = [&](std::vector<uint8_t>* body, std::vector<uint8_t>* parity) {
    if (!picker.seekArea(file.writeStartOffsetBytesInProxy)) return KZE_RESULT_ERROR_EMPTY_BUFFER;
    for (const auto& unit : file.sizeUnits) {
      KZE_RESULT result = reBuildSizeUnit(picker, unit.body, body);
      if (result == KZE_RESULT_SUCCESS) {
        // A dropped stream's units still take their place in the container.
        std::vector<uint8_t> skipped(kRebuildHeaderBytes);
        result = reBuildSizeUnit(picker, unit.parity, parity ? parity : &skipped);
      }
      if (result != KZE_RESULT_SUCCESS) return result;
    }
    return KZE_RESULT_SUCCESS;
  };
  const bool bodySize = file.m_addFileAllocError && (file.m_addFileAllocErrorIsBody & 1);
  const bool paritySize = file.m_addFileAllocError && (file.m_addFileAllocErrorIsBody & 2);
  auto body = RebuildHeader(file.bodyFileIndex, 0, bodySize ? file.m_bodyFileTotalBytes : -1);
  auto parity = RebuildHeader(file.parityFileIndex, 1, paritySize ? file.m_parityFileTotalBytes : -1);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]ghostFile->m_addFileAllocError=%d", file.m_addFileAllocError ? 1 : 0);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]ghostFile->m_addFileAllocErrorIsBody=%d", file.m_addFileAllocErrorIsBody);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]ghostFile->m_bodyFileTotalBytes=%d",
          static_cast<int>(file.m_bodyFileTotalBytes));
  if (withParity)
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"[####]ghostFile->m_parityFileTotalBytes=%d",
            static_cast<int>(file.m_parityFileTotalBytes));
  KZE_RESULT result = place(&body, withParity ? &parity : nullptr);
  if (result != KZE_RESULT_SUCCESS) return result;
  SetEntryCount(&body);
  SetEntryCount(&parity);
  auto& control = volume_->getYmfsCtrlVolume();
  result = control.rebuildFileAllocation(body.data(), static_cast<uint32_t>(body.size()));
  if (result == KZE_RESULT_SUCCESS && withParity)
    result = control.rebuildFileAllocation(parity.data(), static_cast<uint32_t>(parity.size()));
  if (result == KZE_RESULT_SUCCESS && file.parityDropped) result = reBuildZeroFile(file, false);
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"rebuild area does not exist. is inconsistent.");
    return result;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"success. rebuild of %ls.", file.bodyPath.c_str());
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT ProxyWriter::reBuildZeroFile(const GhostFileInformation& file, bool bodyToo) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::reBuildZeroFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"start rebuild of %ls.", file.bodyPath.c_str());
  auto& control = volume_->getYmfsCtrlVolume();
  const auto send = [&](int64_t index, uint32_t stream) {
    auto request = RebuildHeader(index, stream, 0);
    request.resize(40, 0);
    return control.rebuildFileAllocation(request.data(), static_cast<uint32_t>(request.size()));
  };
  KZE_RESULT result = bodyToo ? send(file.bodyFileIndex, 0) : KZE_RESULT_SUCCESS;
  if (result == KZE_RESULT_SUCCESS && !file.parityPath.empty()) result = send(file.parityFileIndex, 1);
  if (result != KZE_RESULT_SUCCESS) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"rebuild area does not exist. is inconsistent.");
    return result;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"success. rebuild of %ls.", file.bodyPath.c_str());
  return KZE_RESULT_SUCCESS;
}

bool ProxyWriter::truncateFile(const std::u16string& path) {
  static constexpr const WCHAR* kFunction = u"BLXKKZE::ProxyWriter::truncateFile";
  CorlithFileIO::YMFSFile file;
  if (!file.createFile(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"createFile Error");
    return file.lastError() == ERROR_FILE_NOT_FOUND;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"setEndOfFile Call");
  return file.seek(0) && file.setEndOfFile();
}

void ProxyWriter::unsettle(const GhostFileInformation& file) {
  unsettled_.push_back(file.bodyPath);
  unsettled_.push_back(file.parityPath);
}

bool ProxyWriter::emptyFile(const GhostFileInformation& file) {
  const bool body = truncateFile(file.bodyPath);
  const bool parity = file.parityPath.empty() || truncateFile(file.parityPath);
  KZE_LOG(DRULLogger::LogInfo, u"BLXKKZE::ProxyWriter::emptyFile", u"%ls %hs", file.bodyPath.c_str(),
          body && parity ? "emptied" : "could not be emptied");
  return body && parity;
}

}  // namespace BLXKKZE
