#include "local_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/dos_path.h"
#include "base/text.h"
#include "logger/logger.h"
#include "registry/winreg.h"
#include "win32/file.h"
#include "win32/process.h"
#include "win32/synch.h"

namespace jov::writerhandler {
namespace {

#define CACHE_LOG(level, function, ...) DRULLogger::writeLog(0, (level), 0, u"RWKWriterHandler", (function), __LINE__, __VA_ARGS__)

constexpr const char* kMarker = "referenced";
constexpr uint64_t kAllFiles = ~uint64_t{0};

// The cross-process cache mutex for one use, waited for a bounded time.
class CacheMutex {
 public:
  CacheMutex() {
    handle_ = CreateMutexW(nullptr, FALSE, u"Global\\RWKWriterHandler_CacheProc");
    if (!handle_) {
      CACHE_LOG(DRULLogger::LogDebug, u"YQEMutex::Initialize", u"Initialize Failed(Create Error)");
      return;
    }
    const DWORD waited = WaitForSingleObject(handle_, LocalCache::kMutexWaitMs);
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    CACHE_LOG(DRULLogger::LogDebug, u"YQEMutex::Initialize", owned_ ? u"Initialize SUCCESS" : u"Initialize Failed(WaitForSingleObject Error)");
  }
  ~CacheMutex() {
    if (!handle_) return;
    const bool released = owned_ && ReleaseMutex(handle_);
    const bool closed = CloseHandle(handle_);
    CACHE_LOG(DRULLogger::LogDebug, u"YQEMutex::~YQEMutex", u"Mutex Released(%ls) Closed(%ls)", released ? u"TRUE" : u"FALSE",
              closed ? u"TRUE" : u"FALSE");
  }
  CacheMutex(const CacheMutex&) = delete;
  CacheMutex& operator=(const CacheMutex&) = delete;
  bool owned() const { return owned_; }

 private:
  HANDLE handle_ = nullptr;
  bool owned_ = false;
};

std::string FileName(uint64_t fileId) {
  char name[24];
  std::snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(fileId));
  return name;
}

// A marker not locked by anyone, proved by taking its lock; never through a link.
bool MarkerFree(const std::filesystem::path& folder) {
  const int fd = open((folder / kMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

}  // namespace

CacheSettings ReadCacheSettings() {
  CacheSettings settings;
  settings.disabled = false;
  HKEY key = nullptr;
  std::u16string root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", 0,
                    KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    DWORD value = 0, type = 0, size = sizeof value;
    const LSTATUS read = RegQueryValueExW(key, u"DisableLocalCache", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (read == ERROR_SUCCESS && type == REG_DWORD) {
      settings.disabled = value != 0;
      CACHE_LOG(DRULLogger::LogDebug, u"GetCachePathFromRegistry", u"DisableLocalCache is %d %hs", static_cast<int>(value),
                value ? "true" : "false");
    } else {
      CACHE_LOG(DRULLogger::LogInfo, u"GetCachePathFromRegistry", u"DisableLocalCache read reg failed status=%d Type-%d",
                static_cast<int>(read), static_cast<int>(type));
    }
    char16_t path[260] = {};
    size = sizeof path - sizeof(char16_t);
    if (RegQueryValueExW(key, u"LocalCacheFilePath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      root = path;
    RegCloseKey(key);
  }
  if (root.empty()) {
    char16_t program[260] = {};
    if (GetModuleFileNameW(nullptr, program, 260) != 0) {
      std::u16string p = program;
      CACHE_LOG(DRULLogger::LogDebug, u"GetCachePathFromRegistry", u"GetModuleFileName installPath=%ls", p);
      root = p.substr(0, p.find_last_of(u"\\/") + 1) + u"LocalCache";
    }
  }
  std::filesystem::path host;
  if (!root.empty() && DosPathToHost(root, &host) == DosPathResult::Ok && host.is_absolute()) {
    settings.root = host;
  } else if (!root.empty() && root[0] == u'/') {
    settings.root = jov::Utf16ToUtf8(root);
  }
  if (settings.root.empty()) {
    CACHE_LOG(DRULLogger::LogInfo, u"GetCachePathFromRegistry", u"no absolute cache root: the local cache is off");
    settings.disabled = true;
  }
  return settings;
}

std::string EncodeVolumeId(const std::u16string& volumeId) {
  std::string name;
  for (char16_t c : volumeId) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_') {
      name += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "~%04x", static_cast<unsigned>(c));
      name += escaped;
    }
  }
  return name;
}

int LocalCache::OpenFolder() {
  // Every component below the root is made here, 0700, and none may be a link.
  const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

bool LocalCache::Start(const CacheSettings& settings, const std::u16string& volumeId, int drives) {
  Stop();
  settings_ = settings;
  volumeId_ = volumeId;
  const std::string name = EncodeVolumeId(volumeId);
  if (settings.disabled || settings.root.empty() || !settings.root.is_absolute() || name.empty()) return false;
  path_ = settings.root / name;
  if (!MakeFolder()) return false;
  Collect(settings.root, static_cast<size_t>(std::max(drives, 1)) + 1);
  return true;
}

bool LocalCache::MakeFolder() {
  CacheMutex mutex;
  if (!mutex.owned()) {
    CACHE_LOG(DRULLogger::LogInfo, u"StartCache", u"StartCache failed with CreateMutex: the session runs without the local cache");
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(settings_.root, error);
  if (mkdir(path_.c_str(), 0700) != 0) {
    if (errno != EEXIST) {
      CACHE_LOG(DRULLogger::LogInfo, u"StartCache", u"StartCache failed with create_directories error %d", errno);
      return false;
    }
    CACHE_LOG(DRULLogger::LogDebug, u"StartCache", u"g_CacheDirPath already exist");
  }
  const int fd = OpenFolder();
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    CACHE_LOG(DRULLogger::LogInfo, u"StartCache", u"StartCache: the session folder is not a folder of this user");
    if (fd >= 0) close(fd);
    return false;
  }
  fchmod(fd, 0700);
  const int marker = openat(fd, kMarker, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (marker < 0 || flock(marker, LOCK_SH | LOCK_NB) != 0) {
    CACHE_LOG(DRULLogger::LogInfo, u"StartCache", u"StartCache failed with CreateFile(referenced)");
    if (marker >= 0) close(marker);
    close(fd);
    return false;
  }
  if (marker_ >= 0) close(marker_);
  if (folder_ >= 0) close(folder_);
  folder_ = fd;
  marker_ = marker;
  CACHE_LOG(DRULLogger::LogDebug, u"StartCache", u"StartCache CreateCacheDirectory executed OK");
  return true;
}

void LocalCache::Stop() {
  if (marker_ >= 0 || folder_ >= 0) {
    // Without the mutex the marker is let go all the same: no other session's folder is touched.
    CacheMutex mutex;
    if (!mutex.owned()) CACHE_LOG(DRULLogger::LogInfo, u"CDRULCloseSession", u"CreateRWKMutex Failed. Cannot GarbageCache!");
    if (marker_ >= 0) close(marker_);
    if (folder_ >= 0) close(folder_);
    CACHE_LOG(DRULLogger::LogDebug, u"CDRULCloseSession", u"CloseHandle Finished");
  }
  marker_ = folder_ = -1;
}

std::optional<std::vector<uint8_t>> LocalCache::Read(uint64_t fileId, uint64_t offset, uint32_t length, bool* failed) {
  *failed = false;
  CACHE_LOG(DRULLogger::LogDebug, u"CYQEReadCache::ExecuteUserModeCommand", u"ReadCache file name =%hs",
            (path_ / FileName(fileId)).c_str());
  const int fd = openat(folder_, FileName(fileId).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *failed = true;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(length);
  const ssize_t n = pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  close(fd);
  if (n < 0) {
    *failed = true;
    return std::nullopt;
  }
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

bool LocalCache::Write(uint64_t fileId, uint64_t offset, const uint8_t* data, uint32_t length, bool* folderLost) {
  *folderLost = false;
  if (!on()) return false;
  const std::string name = FileName(fileId);
  CACHE_LOG(DRULLogger::LogDebug, u"CYQEWriteCache::ExecuteUserModeCommand", u"WriteCache file name =%hs", (path_ / name).c_str());
  int fd = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT) {
    // The session folder was removed under the session: made again with its marker, then written.
    CACHE_LOG(DRULLogger::LogInfo, u"CYQEWriteCache::ExecuteUserModeCommand", u"WriteCache: the session folder is gone, made again");
    if (!MakeFolder()) {
      *folderLost = true;
      return false;
    }
    fd = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return false;
  const ssize_t n = length ? pwrite(fd, data, length, static_cast<off_t>(offset)) : 0;
  close(fd);
  if (n != static_cast<ssize_t>(length)) {
    // A partly written cache file is never served.
    unlinkat(folder_, name.c_str(), 0);
    return false;
  }
  return true;
}

bool LocalCache::Delete(uint64_t fileId, bool* missing) {
  constexpr const char16_t* kFunction = u"CYQEDeleteCache::ExecuteUserModeCommand";
  if (missing) *missing = false;
  if (fileId != kAllFiles) {
    CACHE_LOG(DRULLogger::LogDebug, kFunction, u"DeleteCache file name =%hs", (path_ / FileName(fileId)).c_str());
    if (unlinkat(folder_, FileName(fileId).c_str(), 0) == 0) return true;
    if (missing) *missing = errno == ENOENT;
    return errno == ENOENT;
  }
  CACHE_LOG(DRULLogger::LogDebug, kFunction, u"Delete Directory Start[%hs]", path_.c_str());
  std::error_code error;
  if (!std::filesystem::is_directory(path_, error)) {
    CACHE_LOG(DRULLogger::LogInfo, kFunction, u"DELETE_CACHE Delete All Chaches: Directory [%hs] not exist", path_.c_str());
    return true;
  }
  CACHE_LOG(DRULLogger::LogDebug, kFunction, u"Delete Directory [%hs] exist", path_.c_str());
  bool all = true;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    if (entry.is_directory(error) || entry.path().filename() == kMarker) continue;
    CACHE_LOG(DRULLogger::LogDebug, kFunction, u"Delete filename=%hs", entry.path().filename().c_str());
    if (unlinkat(folder_, entry.path().filename().c_str(), 0) != 0 && errno != ENOENT) {
      CACHE_LOG(DRULLogger::LogInfo, kFunction, u"DELETE_CACHE Delete All Chaches: Delete [%hs] error %u", entry.path().c_str(),
                static_cast<unsigned>(errno));
      all = false;
    }
  }
  CACHE_LOG(DRULLogger::LogDebug, kFunction, u"DELETE_CACHE Delete All Chaches %hs [%hs]", all ? "OK" : "failed", path_.c_str());
  return all;
}

int LocalCache::Collect(const std::filesystem::path& root, size_t keep) {
  struct Folder {
    std::filesystem::path path;
    std::filesystem::file_time_type time;
  };
  std::vector<Folder> folders;
  std::error_code error;
  CACHE_LOG(DRULLogger::LogDebug, u"GetCacheDirList", u"GetCacheDirList called");
  CACHE_LOG(DRULLogger::LogDebug, u"GetCacheDirList", u"cacheDirPath =%hs", (root / "*").c_str());
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    // A link is never a cache folder: it is neither counted nor followed.
    if (entry.is_symlink(error) || !entry.is_directory(error)) continue;
    CACHE_LOG(DRULLogger::LogDebug, u"GetCacheDirList", u"FindFirstFileW filename(%hs) attr(%x)", entry.path().filename().c_str(),
              static_cast<unsigned>(FILE_ATTRIBUTE_DIRECTORY));
    folders.push_back({entry.path(), entry.last_write_time(error)});
  }
  CACHE_LOG(DRULLogger::LogDebug, u"GetCacheDirList", u"FindFirst-Next finished");
  std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.time < b.time; });
  CACHE_LOG(DRULLogger::LogDebug, u"GetCacheDirList", u"sort finished");
  for (const auto& folder : folders) {
    struct stat st{};
    struct tm utc{};
    if (lstat(folder.path.c_str(), &st) != 0 || !gmtime_r(&st.st_mtim.tv_sec, &utc)) continue;
    CACHE_LOG(DRULLogger::LogDebug, u"GetCacheDirList", u"[%hs] (%02d/%02d/%02d %02d:%02d:%03d)", folder.path.filename().c_str(),
              utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
              static_cast<int>(st.st_mtim.tv_nsec / 1000000));
  }
  CACHE_LOG(DRULLogger::LogDebug, u"GarbageCache", u"GetCacheDirCount = %d", static_cast<int>(folders.size()));
  const int excessCount = static_cast<int>(folders.size()) - static_cast<int>(keep);
  CACHE_LOG(DRULLogger::LogDebug, u"GarbageCache", u"Must delete dir count = %d", excessCount);
  if (excessCount <= 0) return 0;
  size_t excess = static_cast<size_t>(excessCount);
  int removed = 0;
  CACHE_LOG(DRULLogger::LogDebug, u"GarbageCache", u"Delete Cache Directory Start");
  for (const auto& folder : folders) {
    if (excess == 0) break;
    if (!MarkerFree(folder.path)) {
      CACHE_LOG(DRULLogger::LogDebug, u"GarbageCache", u"Cannot CreateFile [%hs]", folder.path.c_str());
      continue;
    }
    CACHE_LOG(DRULLogger::LogDebug, u"GarbageCache", u"Delete Directory Start[%hs]", folder.path.c_str());
    if (std::filesystem::remove_all(folder.path, error) > 0) {
      CACHE_LOG(DRULLogger::LogDebug, u"GarbageCache", u"Delete Directory SUCCESS");
      ++removed;
      --excess;
    } else {
      CACHE_LOG(DRULLogger::LogDebug, u"GarbageCache", u"... Delete Directory FAILED");
    }
  }
  return removed;
}

bool IsTargetDrive(const std::u16string& root) {
  static const char* const kModels[] = {"VMT-K11U",  "VMT-K12U",  "VMT-K12F",  "VMT-K210U",
                                        "VMT-K210F", "VMT-K310U", "VMT-K310F", "VLT-K410F"};
  std::u16string device = u"\\\\.\\" + root;
  if (!device.empty() && device.back() == u'\\') device.pop_back();
  CACHE_LOG(DRULLogger::LogDebug, u"IsTargetDrive", u"strDriveWk %ls", device);
  HANDLE drive = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) {
    CACHE_LOG(DRULLogger::LogDebug, u"IsTargetDrive", u"CreateFile(%ls) error GetLastError=%u", device, GetLastError());
    return false;
  }
  uint32_t query[3] = {0, 0, 0};  // StorageDeviceProperty, PropertyStandardQuery
  alignas(8) uint8_t descriptor[131] = {};
  DWORD returned = 0;
  const BOOL asked = DeviceIoControl(drive, 0x2D1400, query, sizeof query, descriptor, sizeof descriptor, &returned, nullptr);
  const DWORD error = GetLastError();
  CACHE_LOG(DRULLogger::LogDebug, u"IsTargetDrive", u"DeviceIoControl IOCTL_STORAGE_QUERY_PROPERTY result=%ls",
            asked ? u"true" : u"false");
  CloseHandle(drive);
  if (!asked) {
    CACHE_LOG(DRULLogger::LogDebug, u"IsTargetDrive", u"DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) error GetLastError=%u", error);
    return false;
  }
  uint32_t offset = 0;  // STORAGE_DEVICE_DESCRIPTOR.ProductIdOffset
  if (returned >= 20) std::memcpy(&offset, descriptor + 16, sizeof offset);
  std::string product;
  const size_t end = std::min<size_t>(returned, sizeof descriptor);
  if (offset != 0 && offset < end) {
    product.assign(reinterpret_cast<const char*>(descriptor + offset), strnlen(reinterpret_cast<const char*>(descriptor + offset), end - offset));
  } else {
    CACHE_LOG(DRULLogger::LogDebug, u"IsTargetDrive", u"ProductIdOffset=%u", offset);
  }
  const size_t first = product.find_first_not_of(' ');
  product = first == std::string::npos ? std::string() : product.substr(first, product.find_last_not_of(' ') - first + 1);
  CACHE_LOG(DRULLogger::LogDebug, u"IsTargetDrive", u"strProductID = <%hs>", product.c_str());
  const bool target = std::find(std::begin(kModels), std::end(kModels), product) != std::end(kModels);
  CACHE_LOG(DRULLogger::LogDebug, u"IsTargetDrive", target ? u"ProductID is Target (%hs)" : u"ProductID is NOT Target (%hs)",
            product.c_str());
  return target;
}

int CountCartridgeDrives(char16_t ownLetter) {
  int count = 1;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    const char16_t letter = static_cast<char16_t>(u'A' + i);
    if (!(drives & (1u << i))) continue;
    const std::u16string root = {letter, u':', u'\\'};
    if (letter == (ownLetter & ~0x20)) {
      CACHE_LOG(DRULLogger::LogDebug, u"GetTargetDriveCount", u"find Myself(%c)", letter);
      continue;
    }
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM) {
      CACHE_LOG(DRULLogger::LogDebug, u"GetTargetDriveCount", u"find [drive=%ls] drvType=%d", root, static_cast<int>(type));
      continue;
    }
    CACHE_LOG(DRULLogger::LogDebug, u"GetTargetDriveCount", u"find [%ls] DRIVE_REMOVABLE", root);
    if (IsTargetDrive(root)) ++count;
  }
  CACHE_LOG(DRULLogger::LogDebug, u"GetTargetDriveCount", u"GetTargetDriveCount = %d", count);
  return count;
}

}  // namespace jov::writerhandler
