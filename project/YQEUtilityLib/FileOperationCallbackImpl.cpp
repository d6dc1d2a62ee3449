// File operations with the file calls of this process.
#include "FileOperationCallbackImpl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Util.h"
#include "jovmfctl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"FileOperationCallbackImpl";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kReadOnlyVolume = 0x00080000;  // FILE_READ_ONLY_VOLUME
constexpr uint32_t kControlOptionMark = 16;
constexpr uint32_t kWritePiece = 4u << 20;

using Callback = YQEUtility::FileOperationCallback;

bool startsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

// The long path, or empty with the refusal logged and ERROR_INVALID_NAME set.
std::u16string longPathOf(const char16_t* function, const std::u16string& path) {
  std::u16string longPath = FileOperationCallbackImpl::toLongPath(path);
  if (longPath.empty()) {
    UTIL_LOG(kLogInfo, function, u"relative path refused: %ls", path);
    SetLastError(ERROR_INVALID_NAME);
  }
  return longPath;
}

// A path operation: the call on the long path, its failure logged as `call(path) error`.
bool pathCall(const char16_t* function, const char16_t* call, const std::u16string& path,
              const std::function<BOOL(LPCWSTR)>& body) {
  const std::u16string longPath = longPathOf(function, path);
  if (longPath.empty()) return false;
  if (body(longPath.c_str())) return true;
  UTIL_LOG(kLogInfo, function, u"%ls(%ls) error GetLastError=%u", call, longPath, GetLastError());
  return false;
}

// Opens an existing file shared for everything: kSuccess, kNotFound for a missing file or folder, else
// kError.
uint32_t openExisting(const char16_t* function, const std::u16string& longPath, DWORD access, DWORD flags,
                      HANDLE& handle) {
  HANDLE opened = CreateFileW(longPath.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    UTIL_LOG(kLogInfo, function, u"CreateFile(%ls) error GetLastError=%u", longPath, error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Callback::kNotFound : Callback::kError;
  }
  handle = opened;
  return Callback::kSuccess;
}

}  // namespace

std::u16string FileOperationCallbackImpl::toLongPath(const std::u16string& path) {
  if (startsWith(path, u"\\\\?\\")) return path;
  if (startsWith(path, u"\\\\")) return u"\\\\?\\UNC\\" + path.substr(2);
  const bool driveAbsolute = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
                             ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
  if (!driveAbsolute) return {};
  return u"\\\\?\\" + path;
}

uint32_t FileOperationCallbackImpl::open(const std::u16string& path, uint32_t openType, HANDLE& handle) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::FileOperationCallbackImpl::open";
  handle = INVALID_HANDLE_VALUE;
  if (openType > kReadReparse) {
    UTIL_LOG(kLogInfo, kFunction, u"internal error bad type=%u", openType);
    return kError;
  }
  const std::u16string longPath = longPathOf(kFunction, path);
  if (longPath.empty()) return kInvalidName;
  const bool creates = openType == kCreate || openType == kCreateControlled;
  const bool exists = GetFileAttributesW(longPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (exists == creates) return creates ? kAlreadyExists : kNotFound;

  if (creates) {
    HANDLE created = CreateFileW(longPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      UTIL_LOG(kLogInfo, kFunction, u"CreateFile(%ls) error GetLastError=%u", longPath, error);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return kAlreadyExists;
      return error == ERROR_INVALID_NAME ? kInvalidName : kError;
    }
    if (openType == kCreateControlled) {
      uint32_t option = kControlOptionMark;
      DWORD returned = 0;
      if (!DeviceIoControl(created, RWKFSCTL_SET_FILE_CONTROL_OPTION, &option, sizeof option, nullptr, 0, &returned,
                           nullptr)) {
        UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl(RWKFSCTL_SET_FILE_CONTROL_OPTION) error GetLastError=%u",
                 GetLastError());
      }
    }
    handle = created;
    return kSuccess;
  }

  DWORD flags = 0;
  if (openType == kReadUnbuffered) flags = FILE_FLAG_NO_BUFFERING;
  if (openType == kReadReparse) flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_POSIX_SEMANTICS;
  return openExisting(kFunction, longPath, GENERIC_READ, flags, handle);
}

bool FileOperationCallbackImpl::seek(HANDLE handle, uint64_t position) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<int64_t>(position);
  if (SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN)) return true;
  UTIL_LOG(kLogInfo, u"YqeUtilityLib::FileOperationCallbackImpl::seek", u"SetFilePointerEx pos=0x%llx error GetLastError=%u",
           position, GetLastError());
  return false;
}

bool FileOperationCallbackImpl::write(HANDLE handle, uint32_t size, const void* buffer) {
  // A large buffer goes in pieces, one WriteFile each, so that no single request carries all of it
  // (the duplication writes 32 MiB at a time).
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  do {
    const DWORD piece = std::min(size - done, kWritePiece);
    DWORD written = 0;
    if (!WriteFile(handle, bytes + done, piece, &written, nullptr) || written != piece) {
      UTIL_LOG(kLogInfo, u"YqeUtilityLib::FileOperationCallbackImpl::write",
               u"WriteFile error GetLastError=%u or written(%u) != size(%u)", GetLastError(), done + written, size);
      return false;
    }
    done += piece;
  } while (done < size);
  return true;
}

bool FileOperationCallbackImpl::read(HANDLE handle, uint32_t size, uint32_t& bytesRead, void* buffer) {
  bytesRead = 0;
  DWORD count = 0;
  if (!ReadFile(handle, buffer, size, &count, nullptr)) {
    UTIL_LOG(kLogInfo, u"YqeUtilityLib::FileOperationCallbackImpl::read", u"ReadFile error GetLastError=%u",
             GetLastError());
    return false;
  }
  bytesRead = count;
  return true;
}

bool FileOperationCallbackImpl::setEOF(HANDLE handle, uint64_t position) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::FileOperationCallbackImpl::setEOF";
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<int64_t>(position);
  if (!SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN)) {
    UTIL_LOG(kLogInfo, kFunction, u"SetFilePointerEx pos=0x%llx error GetLastError=%u", position, GetLastError());
    return false;
  }
  if (SetEndOfFile(handle)) return true;
  UTIL_LOG(kLogInfo, kFunction, u"SetEndOfFile pos=0x%llx error GetLastError=%u", position, GetLastError());
  return false;
}

void FileOperationCallbackImpl::close(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

bool FileOperationCallbackImpl::getFileSize(HANDLE handle, uint64_t& size) {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(handle, &value)) {
    UTIL_LOG(kLogInfo, u"YqeUtilityLib::FileOperationCallbackImpl::getFileSize", u"GetFileSizeEx error GetLastError=%u",
             GetLastError());
    return false;
  }
  size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool FileOperationCallbackImpl::getFileTime(HANDLE handle, FileTimes& times) {
  if (GetFileTime(handle, &times.creation, &times.lastAccess, &times.lastWrite)) return true;
  UTIL_LOG(kLogInfo, u"YqeUtilityLib::FileOperationCallbackImpl::getFileTime", u"GetFileTime error GetLastError=%u",
           GetLastError());
  return false;
}

bool FileOperationCallbackImpl::setFileTime(HANDLE handle, const FileTimes& times) {
  if (SetFileTime(handle, &times.creation, &times.lastAccess, &times.lastWrite)) return true;
  UTIL_LOG(kLogInfo, u"YqeUtilityLib::FileOperationCallbackImpl::setFileTime", u"SetFileTime error GetLastError=%u",
           GetLastError());
  return false;
}

bool FileOperationCallbackImpl::deleteFile(const std::u16string& path) {
  return pathCall(u"YqeUtilityLib::FileOperationCallbackImpl::deleteFile", u"DeleteFileW", path,
                  [](LPCWSTR longPath) { return DeleteFileW(longPath); });
}

bool FileOperationCallbackImpl::getFileAttribute(const std::u16string& path, uint32_t& attributes) {
  attributes = INVALID_FILE_ATTRIBUTES;
  return pathCall(u"YqeUtilityLib::FileOperationCallbackImpl::getFileAttribute", u"GetFileAttributesW", path,
                  [&](LPCWSTR longPath) {
                    attributes = GetFileAttributesW(longPath);
                    return attributes != INVALID_FILE_ATTRIBUTES;
                  });
}

bool FileOperationCallbackImpl::setFileAttribute(const std::u16string& path, uint32_t attributes) {
  return pathCall(u"YqeUtilityLib::FileOperationCallbackImpl::setFileAttribute", u"SetFileAttributesW", path,
                  [&](LPCWSTR longPath) { return SetFileAttributesW(longPath, attributes); });
}

uint32_t FileOperationCallbackImpl::createDirectory(const std::u16string& path) {
  if (pathCall(u"YqeUtilityLib::FileOperationCallbackImpl::createDirectory", u"CreateDirectoryW", path,
               [](LPCWSTR longPath) { return CreateDirectoryW(longPath, nullptr); })) {
    return kSuccess;
  }
  return GetLastError() == ERROR_ALREADY_EXISTS ? kAlreadyExists : kError;
}

bool FileOperationCallbackImpl::deleteDirectory(const std::u16string& path) {
  return pathCall(u"YqeUtilityLib::FileOperationCallbackImpl::deleteDirectory", u"RemoveDirectoryW", path,
                  [](LPCWSTR longPath) { return RemoveDirectoryW(longPath); });
}

bool FileOperationCallbackImpl::getDiskFreeSpace(const std::u16string& rootPath, DiskSpace& space) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::FileOperationCallbackImpl::getDiskFreeSpace";
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceW(rootPath.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    UTIL_LOG(kLogInfo, kFunction, u"GetDiskFreeSpaceW(%ls) error GetLastError=%u", rootPath, GetLastError());
    return false;
  }
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(rootPath.c_str(), &available, &total, &totalFree)) {
    UTIL_LOG(kLogInfo, kFunction, u"GetDiskFreeSpaceExW(%ls) error GetLastError=%u", rootPath, GetLastError());
    return false;
  }
  space.totalBytes = total.QuadPart;
  space.freeBytesAvailable = available.QuadPart;
  space.bytesPerCluster = uint64_t(sectorsPerCluster) * bytesPerSector;
  UTIL_LOG(kLogDebug, kFunction,
           u"mediaCapacity=0x%llX freeSpaceSize=0x%llX bytesClusters=0x%llX(dwSectorsPerCluster=0x%08X dwBytesPerSector=0x%08X)",
           space.totalBytes, space.freeBytesAvailable, space.bytesPerCluster, sectorsPerCluster, bytesPerSector);
  return true;
}

bool FileOperationCallbackImpl::getVolumeAttribute(const std::u16string& rootPath, bool& readOnly) {
  DWORD flags = 0;
  if (!GetVolumeInformationW(rootPath.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    UTIL_LOG(kLogInfo, u"YqeUtilityLib::FileOperationCallbackImpl::getVolumeAttribute",
             u"GetVolumeInformationW(%s) error GetLastError=%u", rootPath, GetLastError());
    return false;
  }
  readOnly = (flags & kReadOnlyVolume) != 0;
  return true;
}

uint32_t FileOperationCallbackImpl::createSymLink(const std::u16string& linkPath, const std::u16string& targetPath,
                                                  uint8_t flags) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::FileOperationCallbackImpl::createSymLink";
  const std::u16string longPath = longPathOf(kFunction, linkPath);
  if (longPath.empty()) return kInvalidName;
  if (CreateSymbolicLinkW(longPath.c_str(), targetPath.c_str(), flags)) return kSuccess;
  const DWORD error = GetLastError();
  UTIL_LOG(kLogInfo, kFunction, u"CreateSymbolicLinkW(%ls, %ls, %u) error GetLastError=%u", longPath, targetPath,
           flags, error);
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return kAlreadyExists;
  return error == ERROR_INVALID_NAME ? kInvalidName : kError;
}

uint32_t FileOperationCallbackImpl::openSymLink(const std::u16string& path, HANDLE& handle) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::FileOperationCallbackImpl::openSymLink";
  handle = INVALID_HANDLE_VALUE;
  const std::u16string longPath = longPathOf(kFunction, path);
  if (longPath.empty()) return kInvalidName;
  return openExisting(kFunction, longPath, GENERIC_READ | GENERIC_WRITE, 0, handle);
}

bool FileOperationCallbackImpl::getSymLinkTarget(HANDLE handle, std::u16string& target) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::FileOperationCallbackImpl::getSymLinkTarget";
  std::vector<uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                       &returned, nullptr)) {
    UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl for FSCTL_GET_REPARSE_POINT error GetLastError=%u", GetLastError());
    return false;
  }
  const auto* reparse = reinterpret_cast<const REPARSE_DATA_BUFFER*>(buffer.data());
  const size_t pathStart = offsetof(REPARSE_DATA_BUFFER, SymbolicLinkReparseBuffer.PathBuffer);
  if (returned < pathStart) {
    UTIL_LOG(kLogInfo, kFunction, u"FSCTL_GET_REPARSE_POINT short answer(%u)", returned);
    return false;
  }
  if (reparse->ReparseTag != IO_REPARSE_TAG_SYMLINK) {
    UTIL_LOG(kLogInfo, kFunction, u"FSCTL_GET_REPARSE_POINT unknown ReparseTag(%d)", reparse->ReparseTag);
    return false;
  }
  // The substitute name is taken only from inside the bytes the call returned.
  const size_t offset = reparse->SymbolicLinkReparseBuffer.SubstituteNameOffset;
  const size_t length = reparse->SymbolicLinkReparseBuffer.SubstituteNameLength;
  if (pathStart + offset + length > returned || length % sizeof(char16_t) != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"FSCTL_GET_REPARSE_POINT bad substitute name(offset=%u length=%u returned=%u)",
             offset, length, returned);
    return false;
  }
  std::u16string name(length / sizeof(char16_t), u'\0');
  std::memcpy(name.data(), buffer.data() + pathStart + offset, length);
  if (startsWith(name, u"\\??\\UNC\\")) {
    target = u"\\\\" + name.substr(8);
  } else if (startsWith(name, u"\\??\\")) {
    target = name.substr(4);
  } else {
    target = name;
  }
  return true;
}

}  // namespace YqeUtilityLib
