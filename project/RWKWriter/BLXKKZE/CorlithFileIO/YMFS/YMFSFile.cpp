#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "BLXKKZE/Common/Util/DeviceControl.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "rwkfsctl.h"

namespace CorlithFileIO {
namespace {

using DRULWriterLastError::DRULLastErrorManager;
constexpr uint32_t kCustomPermissions = 0x7BDE;
constexpr DWORD kMaxCallBytes = 0x80000000;  // one read or write call moves at most 2 GiB

}  // namespace

Util::CriticalSection& writeLock() {
  static Util::CriticalSection lock;
  return lock;
}

YMFSFile::YMFSFile(int32_t kind) : inhibitSpanning(YmfsCtrlVolume::settings().discSpanInhibit), kind_(kind) {}

YMFSFile::~YMFSFile() { doCloseFile(); }

bool YMFSFile::fail(bool record) {
  error_ = GetLastError();
  if (record) DRULLastErrorManager::set(error_);
  return false;
}

bool YMFSFile::send(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
  if (handle_ == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A control request may change the file's allocation or size; its settings and added allocation
  // leave the size as it is.
  if (code != RWKFSCTL_CUSTOMIZE_FILE_SETTING && code != RWKFSCTL_ADD_FILE_ALLOCATION) size_ = -1;
  return Util::wrapperDeviceIoControl(handle_, code, in, inSize, out, outSize, returned, nullptr);
}

bool YMFSFile::createFile(const std::u16string& path, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flagsAndAttributes,
                          HANDLE templateFile) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::createFile";
  doCloseFile();
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"desiredAccess_=0x%08X, shareMode_=0x%08X, securityAttributes_=%p, creationDisposition_=0x%08X, "
          u"flagsAndAttributes_=0x%08X, templateFile_=%p)\n",
          desiredAccess, shareMode, static_cast<void*>(security), creationDisposition, flagsAndAttributes,
          static_cast<void*>(templateFile));
  const std::u16string full = path.find(u"\\\\?\\") != std::u16string::npos ? path : u"\\\\?\\" + path;
  {
    Util::ScopedLock guard(writeLock());
    handle_ = CreateFileW(full.c_str(), desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes,
                          templateFile);
  }
  if (handle_ == INVALID_HANDLE_VALUE) {
    fail();
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR  ::CreateFile(%ls) m_dwErrorCode==0x%08X\n", path.c_str(), error_);
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"::CreateFile(%ls) SUCCESS", full.c_str());
  path_ = full;
  const size_t slash = full.find_last_of(u'\\');
  name_ = slash == std::u16string::npos ? full : full.substr(slash + 1);
  {
    Util::ScopedLock guard(lock_);
    references_ = 1;
  }
  deleteOnClose_ = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  // An overlapped handle has no position of its own to keep.
  synchronous_ = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0;
  position_ = synchronous_ ? 0 : -1;
  // A create that makes the file or empties it leaves it empty: its size is not asked later.
  const bool emptied = creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
                       creationDisposition == TRUNCATE_EXISTING;
  size_ = emptied ? 0 : -1;
  return true;
}

bool YMFSFile::doCloseFile() {
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::doCloseFile";
  if (CloseHandle(handle_)) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u" ::CloseHandle(%ls) SUCCESS", name_.c_str());
  } else {
    fail(false);
    KZE_LOG(DRULLogger::LogInfo, kFunction, u" ::CloseHandle(%ls) ERROR m_dwErrorCode==0x%08X\n", name_.c_str(), error_);
  }
  handle_ = INVALID_HANDLE_VALUE;
  fileIndex_ = -1;
  position_ = -1;
  size_ = -1;
  return true;
}

void YMFSFile::addRef() {
  Util::ScopedLock guard(lock_);
  ++references_;
}

void YMFSFile::release() {
  Util::ScopedLock guard(lock_);
  if (references_ <= 0) return;
  if (--references_ == 0) doCloseFile();
}

int32_t YMFSFile::referenceCount() {
  Util::ScopedLock guard(lock_);
  return references_;
}

bool YMFSFile::customizeFileSetting() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::customizeFileSetting";
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  RWKFS_CUSTOM_FILE_SETTING setting{kind_ == 0 ? 1u : 0u, 1, kCustomPermissions};
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"RWKFSCTL_CUSTOMIZE_FILE_SETTING [%ls] FileAttributes=0x%08X, ControlOptions=0x%08X, Permissions=0x%08X",
          name_.c_str(), setting.FileAttributes, setting.ControlOptions, setting.Permissions);
  DWORD returned = 0;
  if (!send(RWKFSCTL_CUSTOMIZE_FILE_SETTING, &setting, sizeof setting, nullptr, 0, &returned)) {
    fail();
    KZE_LOG(DRULLogger::LogInfo, kFunction,
            u"ERROR : RWKFSCTL_CUSTOMIZE_FILE_SETTING [%ls] m_dwErrorCode==0x%08X FileAttributes=0x%08X, "
            u"ControlOptions=0x%08X, Permissions=0x%08X",
            name_.c_str(), error_, setting.FileAttributes, setting.ControlOptions, setting.Permissions);
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"RWKFSCTL_CUSTOMIZE_FILE_SETTING [%ls] SUCCESS. FileAttributes=0x%08X, ControlOptions=0x%08X, "
          u"Permissions=0x%08X",
          name_.c_str(), setting.FileAttributes, setting.ControlOptions, setting.Permissions);
  return true;
}

bool YMFSFile::addFileAllocation(const RWKFS_FILE_ALLOCATION_ENTRY& entry) {
  return addFileAllocationAll({entry});
}

bool YMFSFile::addFileAllocationAll(const std::vector<RWKFS_FILE_ALLOCATION_ENTRY>& entries) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::addFileAllocation";
  if (entries.empty() || entries.size() > kMaxAllocationEntries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return fail();
  }
  const uint32_t count = static_cast<uint32_t>(entries.size());
  std::vector<uint8_t> list(4 + sizeof(RWKFS_FILE_ALLOCATION_ENTRY) * count);
  std::memcpy(list.data(), &count, 4);
  std::memcpy(list.data() + 4, entries.data(), sizeof(RWKFS_FILE_ALLOCATION_ENTRY) * count);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"RWKFSCTL_ADD_FILE_ALLOCATION [%ls] TotalSpaceCount=%u", name_.c_str(), count);
  for (const auto& e : entries) {
    KZE_LOG(DRULLogger::LogDebug, kFunction, u"ZoneId=0x%X, BlockOffset=0x%X, NumberOfBlocks=0x%X", e.ZoneId,
            e.BlockOffset, e.NumberOfBlocks);
  }
  DWORD returned = 0;
  if (!send(RWKFSCTL_ADD_FILE_ALLOCATION, list.data(), static_cast<DWORD>(list.size()), nullptr, 0, &returned)) {
    fail();
    KZE_LOG(DRULLogger::LogError, kFunction,
            u"ERROR : RWKFSCTL_ADD_FILE_ALLOCATION [%ls] m_dwErrorCode==0x%08X TotalSpaceCount=%u ZoneId=0x%X, "
            u"BlockOffset=0x%X, NumberOfBlocks=0x%X\n",
            name_.c_str(), error_, count, entries[0].ZoneId, entries[0].BlockOffset, entries[0].NumberOfBlocks);
    return false;
  }
  YmfsCtrlVolume::setNewAllocatedVolume(true);
  return true;
}

bool YMFSFile::deleteFileAllocation(uint32_t offsetBlock) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::deleteFileAllocation";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"start RWKFSCTL_DELETE_FILE_ALLOCATION offsetBlock=[0x%08x]", offsetBlock);
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"RWKFSCTL_DELETE_FILE_ALLOCATION lpInBuffer=%p nInbufferSize=%u",
          static_cast<void*>(&offsetBlock), 4u);
  DWORD returned = 0;
  if (!send(RWKFSCTL_DELETE_FILE_ALLOCATION, &offsetBlock, sizeof offsetBlock, nullptr, 0, &returned)) {
    fail(false);
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : RWKFSCTL_DELETE_FILE_ALLOCATION [%ls] m_dwErrorCode=[0x%08x]\n",
            name_.c_str(), error_);
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"end");
  return true;
}

bool YMFSFile::getFileAllocationAll(std::vector<RWKFS_FILE_ALLOCATION_ENTRY>* list) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::getFileAllocationAll";
  auto failed = [&] {
    fail();
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : [%ls] RWKFSCTL_GET_FILE_ALLOCATION m_dwErrorCode==0x%08X\n",
            name_.c_str(), error_);
    return false;
  };
  if (handle_ == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed();
  }
  // The driver answers the count and as many entries as the buffer holds: a file of a few extents
  // (every small file) is answered by the first request, a longer list by a second one of its size.
  std::vector<uint8_t> all(4 + sizeof(RWKFS_FILE_ALLOCATION_ENTRY) * kFirstAllocationEntries);
  DWORD returned = 0;
  uint32_t count = 0;
  for (;;) {
    returned = 0;
    if (!DeviceIoControl(handle_, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0, all.data(), static_cast<DWORD>(all.size()),
                         &returned, nullptr)) {
      return failed();
    }
    std::memcpy(&count, all.data(), 4);
    if (count == 0) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"OK : [%ls] TotalSpaceCount == 0", name_.c_str());
      return true;
    }
    if (count > kMaxAllocationEntries) {
      SetLastError(ERROR_INVALID_DATA);
      return failed();
    }
    // The count comes from the driver: sized in 64 bits.
    const uint64_t bytes = 4 + uint64_t{sizeof(RWKFS_FILE_ALLOCATION_ENTRY)} * count;
    if (bytes <= all.size()) break;
    all.resize(bytes);
  }
  // Only entries the driver answered are read.
  const uint64_t present = returned >= 4 ? (returned - 4) / sizeof(RWKFS_FILE_ALLOCATION_ENTRY) : 0;
  const uint64_t take = std::min<uint64_t>(count, present);
  for (uint64_t i = 0; i < take; ++i) {
    RWKFS_FILE_ALLOCATION_ENTRY entry;
    std::memcpy(&entry, all.data() + 4 + i * sizeof entry, sizeof entry);
    list->push_back(entry);
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u" RWKFSCTL_GET_FILE_ALLOCATION [%ls] success. TotalSpaceCount=%u",
          name_.c_str(), static_cast<uint32_t>(take));
  return true;
}

bool YMFSFile::reallocateFileRange(uint32_t blockOffsetInFile, const RWKFS_FILE_ALLOCATION_ENTRY& entry) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::reallocateFileRange";
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"reallocateFileRange() [%ls] blockOffsetInFile=%u, ZoneId=0x%X, BlockOffset=0x%X, NumberOfBlocks=0x%X",
          name_.c_str(), blockOffsetInFile, entry.ZoneId, entry.BlockOffset, entry.NumberOfBlocks);
  uint32_t in[4] = {blockOffsetInFile, entry.ZoneId, entry.BlockOffset, entry.NumberOfBlocks};
  DWORD returned = 0;
  if (!send(RWKFSCTL_REALLOCATE_FILE_RANGE, in, sizeof in, nullptr, 0, &returned)) {
    fail();
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR RWKFSCTL_REALLOCATE_FILE_RANGE [%ls] m_dwErrorCode==0x%08X\n",
            name_.c_str(), error_);
    return false;
  }
  return true;
}

bool YMFSFile::writeFile(const uint8_t* buffer, uint64_t* size) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::writeFile";
  const uint64_t wanted = *size;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"::WriteFile [%ls] sizeBytes=%lld\n", name_.c_str(),
          static_cast<long long>(wanted));
  uint64_t done = 0;
  *size = 0;
  // A write that goes past the end moves the end to where it stops: with the size and the position
  // known before, the size after is known too.
  const int64_t before = size_.exchange(-1);
  while (done < wanted) {
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(wanted - done, kMaxCallBytes));
    DWORD written = 0;
    if (!WriteFile(handle_, buffer + done, chunk, &written, nullptr)) {
      position_ = -1;
      error_ = GetLastError();
      DRULLastErrorManager::setWriteError();
      if (error_ == ERROR_CRC) {
        KZE_LOG(DRULLogger::LogInfo, kFunction, u"WARNING : [%ls] ::WriteFile CRC error m_dwErrorCode==0x%08X\n",
                name_.c_str(), error_);
        return true;
      }
      DRULLastErrorManager::set(error_);
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : [%ls] ::WriteFile m_dwErrorCode==0x%08X\n", name_.c_str(), error_);
      return false;
    }
    done += written;
    moved(written);
    if (written == 0) break;
  }
  const int64_t at = position_.load();
  size_ = before >= 0 && at >= 0 ? std::max(before, at) : -1;
  DRULLastErrorManager::resetWriteError();
  if (done == 0 && wanted != 0) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ulWrittenBytes is zero.(sizeBytes is %lld) [%ls] ::WriteFile CRC error?",
            static_cast<long long>(wanted), name_.c_str());
  }
  *size = done;
  return true;
}

bool YMFSFile::readFile(uint8_t* buffer, uint64_t size, uint64_t* bytesRead) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::readFile";
  *bytesRead = 0;
  while (*bytesRead < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size - *bytesRead, kMaxCallBytes));
    DWORD read = 0;
    if (!ReadFile(handle_, buffer + *bytesRead, chunk, &read, nullptr)) {
      position_ = -1;
      fail();
      KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : ReadFile(%ls) m_dwErrorCode=%08x\n", name_.c_str(), error_);
      return false;
    }
    *bytesRead += read;
    moved(read);
    if (read < chunk) break;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"::ReadFile(%ls) SUCCESS bytesToRead=%I64d, bytesRead=%I64d", name_.c_str(),
          static_cast<long long>(size), static_cast<long long>(*bytesRead));
  return true;
}

bool YMFSFile::seek(int64_t position) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::seek";
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  // A synchronous handle already there stays there: the volume is not asked to move it.
  if (synchronous_ && position >= 0 && position_.load() == position) return true;
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"[%ls] ::SetFilePointerEx(handle=%p, lDistanceToMove=%d, DistanceToMoveHigh=%d, FILE_BEGIN )\n",
          name_.c_str(), static_cast<void*>(handle_), static_cast<int>(position & 0xFFFFFFFF),
          static_cast<int>(position >> 32));
  LARGE_INTEGER distance{};
  distance.QuadPart = position;
  if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) {
    position_ = -1;
    fail();
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : [%ls] ::SetFilePointerEx() error m_dwErrorCode==0x%08X\n",
            name_.c_str(), error_);
    return false;
  }
  if (synchronous_) position_ = position;
  return true;
}

void YMFSFile::moved(DWORD bytes) {
  int64_t known = position_.load();
  while (known >= 0 && !position_.compare_exchange_weak(known, known + bytes)) {
  }
}

int64_t YMFSFile::getFilePointer() {
  const int64_t known = position_.load();
  if (known >= 0) return known;
  LARGE_INTEGER zero{}, now{};
  if (!SetFilePointerEx(handle_, zero, &now, FILE_CURRENT)) {
    fail();
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::YMFSFile::getFilePointer",
            u"ERROR : [%ls] ::SetFilePointerEx() error m_dwErrorCode==0x%08X\n", name_.c_str(), error_);
    return -1;
  }
  if (synchronous_) position_ = now.QuadPart;
  return now.QuadPart;
}

bool YMFSFile::setEndOfFile() {
  // The end goes where the handle is: at a position kept here it is set directly (one request instead
  // of asking the volume for the position first), and the file then has exactly that size.
  return setEndOfFileAt(position_.load());
}

bool YMFSFile::setEndOfFileAt(int64_t at) {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::setEndOfFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"::SetEndOfFile() [%ls]", name_.c_str());
  size_ = -1;
  bool set;
  if (at >= 0) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = at;
    set = SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
  } else {
    set = SetEndOfFile(handle_);
  }
  if (set) {
    size_ = at;
    return true;
  }
  fail();
  KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : [%ls] ::SetEndOfFile() error m_dwErrorCode==0x%08X\n",
          name_.c_str(), error_);
  return false;
}

bool YMFSFile::rollbackFilePointer(int64_t position) {
  if (!seek(position)) return false;
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::YMFSFile::rollbackFilePointer", u"[%ls] ::SetEndOfFile(handle=%p)\n",
          name_.c_str(), static_cast<void*>(handle_));
  return setEndOfFile();
}

int64_t YMFSFile::getFileSize() {
  static constexpr const WCHAR* kFunction = u"CorlithFileIO::YMFSFile::getFileSize";
  if (const int64_t known = size_.load(); known >= 0) return known;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) {
    fail();
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"ERROR : ::GetFileSizeEx() [%ls] m_dwErrorCode==0x%08X\n", name_.c_str(),
            error_);
    return -1;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"FileSize=%I64d\n", static_cast<long long>(size.QuadPart));
  return size.QuadPart;
}

int64_t YMFSFile::getFileIndex() {
  if (fileIndex_ >= 0) return fileIndex_;
  // The driver answers the open file's unique ID, which is its index, in one request; the whole file
  // information (four requests) is asked only when it refuses.
  const DWORD saved = GetLastError();
  uint8_t record[9] = {};
  DWORD returned = 0;
  if (DeviceIoControl(handle_, RWKFSCTL_GET_FILE_UNIQUE_ID, nullptr, 0, record, sizeof record, &returned, nullptr) &&
      returned >= sizeof(uint64_t)) {
    uint64_t id = 0;
    std::memcpy(&id, record, sizeof id);
    fileIndex_ = static_cast<int64_t>(id);
    return fileIndex_;
  }
  SetLastError(saved);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle_, &information)) {
    fail();
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::YMFSFile::getFileIndex",
            u"ERROR : ::GetFileInformationByHandle() GetLastError()=0x%08X\n", error_);
    return -1;
  }
  fileIndex_ = static_cast<int64_t>((uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow);
  return fileIndex_;
}

}  // namespace CorlithFileIO
