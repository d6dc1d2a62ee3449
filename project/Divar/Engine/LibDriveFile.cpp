// LibDriveImpl: the file, folder and link operations. Every path goes to the system in its long form.
#include <QDir>

#include <cstring>

#include "DivarLog.h"
#include "JOVUtil.h"
#include "LibDriveGuard.h"
#include "LibDriveImpl.h"
#include "LibDriveRecords.h"
#include "jovmfctl.h"

using namespace LibDriveGuard;

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A path with a drive ("C:...") or a leading separator.
bool isAbsolute(const std::u16string& path) {
  return (path.size() >= 2 && path[1] == u':') || (!path.empty() && isSeparator(path[0]));
}

}  // namespace

// ---- Paths ----------------------------------------------------------------------------------------

std::u16string LibDriveImpl::toExtendedLengthPath(const std::u16string& path) {
  // Already in long form ("\\?\"): prefixing it again would name nothing.
  if (path.rfind(u"\\\\?\\", 0) == 0) return path;
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') return u"\\\\?\\UNC\\" + path.substr(2);
  return u"\\\\?\\" + path;
}

std::u16string LibDriveImpl::joinPath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  const bool folderEnds = folder.back() == u'\\', nameBegins = name.front() == u'\\';
  if (folderEnds && nameBegins) return folder + name.substr(1);
  if (folderEnds || nameBegins) return folder + name;
  return folder + u"\\" + name;
}

std::u16string LibDriveImpl::cleanLinkTarget(std::u16string raw) {
  if (raw.size() > 1 && isSeparator(raw.back()) && !isSeparator(raw[raw.size() - 2])) raw.pop_back();
  if (raw.rfind(u"\\??\\UNC\\", 0) == 0) return u"\\\\" + raw.substr(8);
  if (raw.rfind(u"\\??\\", 0) == 0) return raw.substr(4);
  return raw;
}

std::u16string LibDriveImpl::resolveLinkTarget(const std::u16string& folder, const std::u16string& raw) {
  if (isAbsolute(raw)) return raw;
  QString joined = QDir::cleanPath(QString::fromStdU16String(joinPath(folder, raw)).replace(u'\\', u'/'));
  return joined.replace(u'/', u'\\').toStdU16String();
}

uint32_t LibDriveImpl::controlOptionWord(const FileControlOption& option) {
  uint32_t word = option.forceFlushAtClose ? 8 : 16;
  if (option.writeVerifyMode == 1) word += 0x10000;
  if (option.writeVerifyMode == 2) word += 0x20000;
  if (option.inhibitSpanning) word += 2;
  return word;
}

// ---- Files ----------------------------------------------------------------------------------------

LibDriveIf::OpenStatus LibDriveImpl::openFile(const std::u16string& path, OpenType type,
                                              std::optional<FileControlOption> option, HANDLE* file) {
  return guarded(u"LibDriveImpl::openFile", OpenOtherError, [&]() -> OpenStatus {
    constexpr const char16_t* kFunction = u"LibDriveImpl::openFile";
    *file = INVALID_HANDLE_VALUE;
    const std::u16string extended = toExtendedLengthPath(path);
    auto failed = [&]() -> OpenStatus {
      const DWORD error = GetLastError();
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"CreateFileW(%ls) error GetLastError=%u", extended.c_str(), error);
      const bool writing = type != OpenRead && type != OpenReadUnbuffered;
      switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
          return type == CreateNew || type == CreateAlways ? OpenOtherError : OpenNotFound;
        case ERROR_ACCESS_DENIED:
          if (writing) JOVUtil::checkEnableLUA();
          return OpenAccessDenied;
        case ERROR_WRITE_PROTECT: return writing ? OpenWriteProtected : OpenOtherError;
        case ERROR_DISK_FULL: return writing ? OpenDiskFull : OpenOtherError;
        case ERROR_INVALID_NAME: return writing ? OpenInvalidName : OpenOtherError;
        default: return OpenOtherError;
      }
    };
    if (type == CreateAlways) {
      *file = CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (*file == INVALID_HANDLE_VALUE) return failed();
      if (!SetEndOfFile(*file)) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"SetEndOfFile(%ls) error GetLastError=%u", extended.c_str(),
                  GetLastError());
      }
      return OpenSuccess;
    }
    const bool exists = GetFileAttributesW(extended.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
      if (type == OpenWrite || type == OpenRead || type == OpenReadUnbuffered) return OpenNotFound;
      if (type != CreateNew) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"internal error bad type=%u", static_cast<uint32_t>(type));
        return OpenOtherError;
      }
      *file = CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      if (*file == INVALID_HANDLE_VALUE) {
        // The file appeared meanwhile.
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) return OpenAlreadyExists;
        return failed();
      }
    } else if (type == CreateNew) {
      return OpenAlreadyExists;
    } else if (type == OpenWrite) {
      *file = CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (*file == INVALID_HANDLE_VALUE) return failed();
    } else if (type == OpenRead || type == OpenReadUnbuffered) {
      *file = CreateFileW(extended.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, type == OpenReadUnbuffered ? FILE_FLAG_NO_BUFFERING : 0, nullptr);
      if (*file == INVALID_HANDLE_VALUE) return failed();
      return OpenSuccess;
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"internal error bad type=%u", static_cast<uint32_t>(type));
      return OpenOtherError;
    }
    if (option) {
      uint32_t word = controlOptionWord(*option);
      DWORD returned = 0;
      if (!DeviceIoControl(*file, RWKFSCTL_SET_FILE_CONTROL_OPTION, &word, sizeof word, nullptr, 0, &returned, nullptr)) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction,
                  u"DeviceIoControl(RWKFSCTL_SET_FILE_CONTROL_OPTION) error GetLastError=%u", GetLastError());
      }
    }
    return OpenSuccess;
  });
}

LibDriveIf::WriteStatus LibDriveImpl::writeFile(HANDLE* file, uint32_t count, const void* buffer) {
  return guarded(u"LibDriveImpl::writeFile", WriteError, [&] {
    DWORD written = 0;
    if (WriteFile(*file, buffer, count, &written, nullptr) && written == count) return WriteSuccess;
    const DWORD error = GetLastError();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::writeFile", u"WriteFile error GetLastError=%u", error);
    return error == ERROR_DISK_FULL ? WriteDiskFull : WriteError;
  });
}

bool LibDriveImpl::readFile(HANDLE* file, uint32_t count, uint32_t& read, void* buffer) {
  return guarded(u"LibDriveImpl::readFile", false, [&] {
    read = 0;
    DWORD done = 0;
    if (!ReadFile(*file, buffer, count, &done, nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::readFile", u"ReadFile error GetLastError=%u", GetLastError());
      return false;
    }
    read = done;
    return true;
  });
}

bool LibDriveImpl::seekFile(HANDLE* file, uint64_t position) {
  return guarded(u"LibDriveImpl::seekFile", false, [&] {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<int64_t>(position);
    if (SetFilePointerEx(*file, distance, nullptr, FILE_BEGIN)) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::seekFile", u"SetFilePointerEx pos=0x%llx error GetLastError=%u",
              static_cast<unsigned long long>(position), GetLastError());
    return false;
  });
}

bool LibDriveImpl::closeFile(HANDLE* file) { return CloseHandle(*file) != FALSE; }

bool LibDriveImpl::getFileSize(HANDLE* file, uint64_t& size) {
  return guarded(u"LibDriveImpl::getFileSize", false, [&] {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(*file, &value)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getFileSize", u"GetFileSizeEx error GetLastError=%u",
                GetLastError());
      return false;
    }
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
  });
}

bool LibDriveImpl::getFileTime(HANDLE* file, FileTimes& times) {
  return guarded(u"LibDriveImpl::getFileTime", false, [&] {
    if (GetFileTime(*file, &times.creation, &times.lastAccess, &times.lastWrite)) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getFileTime", u"GetFileTime error GetLastError=%u", GetLastError());
    return false;
  });
}

bool LibDriveImpl::setFileTime(HANDLE* file, const FileTimes& times) {
  return guarded(u"LibDriveImpl::setFileTime", false, [&] {
    constexpr const char16_t* kFunction = u"LibDriveImpl::setFileTime";
    if (!SetFileTime(*file, nullptr, &times.lastAccess, &times.lastWrite)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"SetFileTime error GetLastError=%u", GetLastError());
      return false;
    }
    // From here on the handle's writes and its close change none of the times just set.
    const FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    if (!SetFileTime(*file, &keep, &keep, &keep)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"SetFileTime error GetLastError=%u", GetLastError());
      return false;
    }
    return true;
  });
}

bool LibDriveImpl::getFileAttributes(const std::u16string& path, DWORD& attributes) {
  return guarded(u"LibDriveImpl::getFileAttributes", false, [&] {
    const std::u16string extended = toExtendedLengthPath(path);
    attributes = GetFileAttributesW(extended.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getFileAttributes", u"GetFileAttributesW(%ls) error GetLastError=%u",
              extended.c_str(), GetLastError());
    return false;
  });
}

bool LibDriveImpl::setFileAttributes(const std::u16string& path, DWORD attributes) {
  return guarded(u"LibDriveImpl::setFileAttributes", false, [&] {
    const std::u16string extended = toExtendedLengthPath(path);
    if (SetFileAttributesW(extended.c_str(), attributes)) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::setFileAttributes", u"SetFileAttributesW(%ls) error GetLastError=%u",
              extended.c_str(), GetLastError());
    return false;
  });
}

namespace {

// The long form of a path with "\" separators only.
std::u16string backslashedExtended(const std::u16string& path) {
  std::u16string extended = LibDriveImpl::toExtendedLengthPath(path);
  for (char16_t& c : extended) {
    if (c == u'/') c = u'\\';
  }
  return extended;
}

bool readAttributes(const std::u16string& extended, DWORD* attributes, const char16_t* function) {
  *attributes = GetFileAttributesW(extended.c_str());
  if (*attributes != INVALID_FILE_ATTRIBUTES) return true;
  DIVAR_LOG(DivarLog::kInfo, kSource, function, u"GetFileAttributesW(%ls) error GetLastError=%u", extended.c_str(),
            GetLastError());
  return false;
}

}  // namespace

bool LibDriveImpl::getReadonlyAttr(const std::u16string& path, bool& readOnly) {
  return guarded(u"LibDriveImpl::getReadonlyAttr", false, [&] {
    readOnly = false;
    DWORD attributes = 0;
    if (!readAttributes(backslashedExtended(path), &attributes, u"LibDriveImpl::getReadonlyAttr")) return false;
    readOnly = attributes & FILE_ATTRIBUTE_READONLY;
    return true;
  });
}

bool LibDriveImpl::setReadonlyAttr(const std::u16string& path, bool readOnly) {
  return guarded(u"LibDriveImpl::setReadonlyAttr", false, [&] {
    constexpr const char16_t* kFunction = u"LibDriveImpl::setReadonlyAttr";
    const std::u16string extended = backslashedExtended(path);
    DWORD attributes = 0;
    if (!readAttributes(extended, &attributes, kFunction)) return false;
    attributes = readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
    if (SetFileAttributesW(extended.c_str(), attributes)) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"SetFileAttributesW(%ls) error GetLastError=%u", extended.c_str(),
              GetLastError());
    return false;
  });
}

// ---- Creating, moving and deleting ----------------------------------------------------------------

bool LibDriveImpl::deleteFileImpl(const std::u16string& path, DWORD& error) {
  return guarded(u"LibDriveImpl::deleteFileImpl", false, [&] {
    const std::u16string extended = toExtendedLengthPath(path);
    if (DeleteFileW(extended.c_str())) return true;
    error = GetLastError();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::deleteFileImpl", u"DeleteFileW(%ls) error GetLastError=%u",
              extended.c_str(), error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  });
}

bool LibDriveImpl::deleteDirImpl(const std::u16string& path, DWORD& error) {
  return guarded(u"LibDriveImpl::deleteDirImpl", false, [&] {
    const std::u16string extended = toExtendedLengthPath(path);
    if (RemoveDirectoryW(extended.c_str())) return true;
    error = GetLastError();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::deleteDirImpl", u"RemoveDirectoryW(%ls) error GetLastError=%u",
              extended.c_str(), error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  });
}

LibDriveIf::MakeDirStatus LibDriveImpl::makeDirImpl(const std::u16string& path, DWORD& error) {
  return guarded(u"LibDriveImpl::makeDirImpl", MakeDirOtherError, [&] {
    const std::u16string extended = toExtendedLengthPath(path);
    if (CreateDirectoryW(extended.c_str(), nullptr)) return MakeDirSuccess;
    error = GetLastError();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::makeDirImpl", u"CreateDirectoryW(%ls) error GetLastError=%u",
              extended.c_str(), error);
    switch (error) {
      case ERROR_ALREADY_EXISTS: return MakeDirAlreadyExists;
      case ERROR_ACCESS_DENIED: return MakeDirAccessDenied;
      case ERROR_WRITE_PROTECT: return MakeDirWriteProtected;
      case ERROR_DISK_FULL: return MakeDirDiskFull;
      default: return MakeDirOtherError;
    }
  });
}

bool LibDriveImpl::deleteFile(const std::u16string& path, DWORD& error) { return deleteFileImpl(path, error); }

bool LibDriveImpl::deleteDir(const std::u16string& path, DWORD& error) { return deleteDirImpl(path, error); }

LibDriveIf::MakeDirStatus LibDriveImpl::makeDir(const std::u16string& path, DWORD& error) {
  return makeDirImpl(path, error);
}

bool LibDriveImpl::moveFile(const std::u16string& oldPath, const std::u16string& newPath, DWORD& error) {
  return guarded(u"LibDriveImpl::moveFile", false, [&] {
    const std::u16string from = toExtendedLengthPath(oldPath), to = toExtendedLengthPath(newPath);
    if (MoveFileW(from.c_str(), to.c_str())) return true;
    error = GetLastError();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::moveFile", u"::MoveFileW(%ls,%ls) error GetLastError=%u",
              from.c_str(), to.c_str(), error);
    return false;
  });
}

// ---- Links ----------------------------------------------------------------------------------------

bool LibDriveImpl::readlink(const std::u16string& path, std::u16string& rawTarget) {
  return guarded(u"LibDriveImpl::readlink", false, [&] {
    constexpr const char16_t* kFunction = u"LibDriveImpl::readlink";
    const std::u16string extended = toExtendedLengthPath(path);
    HANDLE link = CreateFileW(extended.c_str(), FILE_READ_EA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (link == INVALID_HANDLE_VALUE) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"CreateFileW(%ls) for FSCTL_GET_REPARSE_POINT error GetLastError=%u",
                extended.c_str(), GetLastError());
      return false;
    }
    std::vector<uint8_t> reply(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
    DWORD returned = 0;
    const BOOL got = DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, reply.data(),
                                     static_cast<DWORD>(reply.size()), &returned, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(link);
    if (!got) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"DeviceIoControl(%ls) for FSCTL_GET_REPARSE_POINT error GetLastError=%u",
                extended.c_str(), error);
      return false;
    }
    uint32_t tag = 0;
    std::u16string substitute;
    if (!LibDriveRecords::symbolicLinkSubstitute(reply.data(), returned, &tag, &substitute)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"FSCTL_GET_REPARSE_POINT(%ls) unknown ReparseTag(%d)",
                extended.c_str(), tag);
      return false;
    }
    rawTarget = substitute;
    return true;
  });
}

void LibDriveImpl::getSymLinkTargetImpl(const std::u16string& folder, const std::u16string& name,
                                        std::u16string& rawTarget, std::u16string& resolvedTarget) {
  guarded(u"LibDriveImpl::getSymLinkTargetImpl", 0, [&] {
    std::u16string raw;
    if (!readlink(joinPath(folder, name), raw)) return 0;
    rawTarget = cleanLinkTarget(raw);
    resolvedTarget = resolveLinkTarget(folder, rawTarget);
    return 0;
  });
}

void LibDriveImpl::getSymLinkTarget(const std::u16string& folder, std::u16string& rawTarget,
                                    std::u16string& resolvedTarget, const uint8_t* entry) {
  guarded(u"LibDriveImpl::getSymLinkTarget", 0, [&] {
    getSymLinkTargetImpl(folder, LibDriveRecords::childNodeName(entry), rawTarget, resolvedTarget);
    return 0;
  });
}

LibDriveIf::SymLinkStatus LibDriveImpl::createSymLinkImpl(const std::u16string& linkPath,
                                                          const std::u16string& targetPath, uint32_t flags) {
  return guarded(u"LibDriveImpl::createSymLinkImpl", SymLinkOtherError, [&] {
    const std::u16string extended = toExtendedLengthPath(linkPath);
    const DWORD linkFlags = flags & 0xFF;
    if (CreateSymbolicLinkW(extended.c_str(), targetPath.c_str(), linkFlags)) return SymLinkSuccess;
    const DWORD error = GetLastError();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::createSymLinkImpl",
              u"CreateSymbolicLinkW(%ls, %ls, %u) error GetLastError=%u", extended.c_str(), targetPath.c_str(), linkFlags,
              error);
    return symLinkStatusOf(error);
  });
}

LibDriveIf::SymLinkStatus LibDriveImpl::symLinkStatusOf(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS: return SymLinkAlreadyExists;
    case ERROR_ACCESS_DENIED: return SymLinkAccessDenied;
    case ERROR_WRITE_PROTECT: return SymLinkWriteProtected;
    case ERROR_DISK_FULL: return SymLinkDiskFull;
    case ERROR_INVALID_NAME: return SymLinkInvalidName;
    default: return SymLinkOtherError;
  }
}

LibDriveIf::SymLinkStatus LibDriveImpl::createSymLink(const std::u16string& linkPath, const std::u16string& targetPath,
                                                      uint32_t flags) {
  return createSymLinkImpl(linkPath, targetPath, flags);
}
