// The writer handler's local cache folder: where it is (the jovsvc key's LocalCacheFilePath, else the
// program folder's "LocalCache"), and its move. The move copies nothing: it checks the new place,
// creates a fresh cache folder there, names it in the registry and then empties the old cache.
#include <filesystem>
#include <mutex>
#include <vector>

#include "CachePath.h"
#include "DriveCtrl.h"
#include "FileOperationCallbackImpl.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "usbview/UsbView.h"
#include "win32/process.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLib";
constexpr char16_t kJovsvcKey[] = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc";
constexpr char16_t kCachePathValue[] = u"LocalCacheFilePath";
constexpr char16_t kDefaultCacheName[] = u"LocalCache";

std::mutex g_freeSpaceMutex;
FreeSpaceQuery g_freeSpaceQuery;

char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool sameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool endsWithNoCase(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() && sameNoCase(text.substr(text.size() - tail.size()), tail);
}

std::u16string joinPath(const std::u16string& folder, std::u16string_view name) {
  return (!folder.empty() && folder.back() == u'\\' ? folder : folder + u"\\") + std::u16string(name);
}

std::u16string lastElement(const std::u16string& path) { return path.substr(path.find_last_of(u'\\') + 1); }

// The program folder followed by "\LocalCache"; false (logged) when the program's path is unknown.
bool defaultCacheFolder(const char16_t* function, std::u16string& folder) {
  std::u16string module(MAX_PATH, u'\0');
  const DWORD length = GetModuleFileNameW(nullptr, module.data(), MAX_PATH);
  // The program's path is a host path: its folder is named in the drive form of the drive holding it.
  const std::u16string installPath =
      length == 0 || length >= MAX_PATH
          ? std::u16string()
          : jov::HostToDosPath(std::filesystem::path(jov::Utf16ToUtf8(module.substr(0, length))).parent_path());
  if (installPath.empty()) {
    UTIL_LOG(kLogInfo, function, u"GetModuleFileNameW error GetLastError=%u", GetLastError());
    return false;
  }
  UTIL_LOG(kLogDebug, function, u"GetModuleFileName installPath=%ls", installPath);
  folder = joinPath(installPath, kDefaultCacheName);
  return true;
}

// Removes a folder with everything in it. Links inside are removed themselves, never followed.
void removeTree(const char16_t* function, const std::u16string& path) {
  std::filesystem::path host;
  try {
    uintmax_t removed = 0;
    if (jov::DosPathToHost(path, &host) == jov::DosPathResult::Ok) removed = std::filesystem::remove_all(host);
    UTIL_LOG(kLogDebug, function, removed ? u"Delete Directory(%ls) SUCCESS" : u"Delete Directory(%ls) FAILED", path);
  } catch (const std::filesystem::filesystem_error& e) {
    UTIL_LOG(kLogDebug, function, u"Delete Directory(%ls) FAILED exception %hs", path, std::string(e.what()));
  } catch (...) {
    UTIL_LOG(kLogDebug, function, u"Delete Directory(%ls) FAILED exception", path);
  }
}

// Empties the old cache: a cache folder goes as a whole; the default folder loses its subfolders (its
// plain files stay). Any other folder the registry named is left alone: it may be a drive root or a
// user's folder, whose subfolders are not the cache's.
void removeOldCache(const char16_t* function, const std::u16string& oldCache) {
  if (sameNoCase(lastElement(oldCache), kCacheFolderName)) {
    removeTree(function, oldCache);
    return;
  }
  std::u16string defaultFolder;
  if (!defaultCacheFolder(function, defaultFolder) || !sameNoCase(normalizeCachePath(defaultFolder), oldCache)) {
    UTIL_LOG(kLogInfo, function, u"%ls is not a cache folder: nothing removed", oldCache);
    return;
  }
  std::vector<std::u16string> folders;
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW(joinPath(oldCache, u"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name = entry.cFileName;
    UTIL_LOG(kLogDebug, function, u"FindFirstFileW filename(%ls) attr(%x)", name, entry.dwFileAttributes);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != u"." && name != u"..")
      folders.push_back(joinPath(oldCache, name));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  UTIL_LOG(kLogDebug, function, u"FindFirst-Next finished");
  for (const auto& folder : folders) removeTree(function, folder);
}

// Checks each folder on the way from the drive root: 0 when the rest does not exist yet or all are
// plain folders, else the refusal (logged).
uint32_t checkPathWalk(const char16_t* function, const std::u16string& folder, const std::u16string& newFolder) {
  std::u16string prefix = folder.substr(0, 2) + u"\\";
  size_t start = 3;
  while (start < folder.size()) {
    size_t end = folder.find(u'\\', start);
    if (end == std::u16string::npos) end = folder.size();
    prefix += folder.substr(start, end - start) + u"\\";
    start = end + 1;
    UTIL_LOG(kLogDebug, function, u"chkPath=%ls", prefix);
    const DWORD attributes = GetFileAttributesW((u"\\\\?\\" + prefix).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
      UTIL_LOG(kLogInfo, function, u"GetFileAttributesW(%ls) error GetLastError=%u", prefix, error);
      return UTIL_RESULT_CACHE_PATH_UNUSABLE;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      UTIL_LOG(kLogInfo, function, u"%ls is SymbolicLink path=%ls Attr=0x%08X", prefix, newFolder, attributes);
      return UTIL_RESULT_CACHE_PATH_UNUSABLE;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      UTIL_LOG(kLogInfo, function, u"%ls is not directory path=%ls Attr=0x%08X", prefix, newFolder, attributes);
      return UTIL_RESULT_CACHE_PATH_UNUSABLE;
    }
    if (endsWithNoCase(std::u16string_view(prefix).substr(0, prefix.size() - 1), u".lnk")) {
      UTIL_LOG(kLogInfo, function, u"%ls is shortcut path=%ls", prefix, newFolder);
      return UTIL_RESULT_CACHE_PATH_UNUSABLE;
    }
  }
  return 0;
}

// The drive must be a local fixed NTFS disk that is not a USB device.
uint32_t checkDrive(const char16_t* function, const std::u16string& folder, const std::u16string& newFolder) {
  const std::u16string root = folder.substr(0, 2) + u"\\";
  const UINT type = GetDriveTypeW(root.c_str());
  if (type != DRIVE_FIXED) {
    UTIL_LOG(kLogInfo, function, u"%ls %ls type=%u", root, newFolder, type);
    return UTIL_RESULT_CACHE_PATH_UNUSABLE;
  }
  char16_t fileSystem[16] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16)) {
    UTIL_LOG(kLogInfo, function, u"GetVolumeInformationW(%ls) %ls error GetLastError=%u", root, newFolder, GetLastError());
    return UTIL_RESULT_CACHE_PATH_VOLUME;
  }
  if (!sameNoCase(fileSystem, u"NTFS")) {
    UTIL_LOG(kLogInfo, function, u"%ls %ls error FileSystemName=%ls", root, newFolder, std::u16string(fileSystem));
    return UTIL_RESULT_CACHE_PATH_VOLUME;
  }
  const std::u16string drivePath = folder.substr(0, 2);
  DriveCtrl drive(drivePath, false);
  if (drive.open() != 0) {
    UTIL_LOG(kLogInfo, function, u"%ls open error", drivePath);
    return UTIL_RESULT_CACHE_PATH_VOLUME;
  }
  std::string productId;
  bool usb = false;
  if (drive.getProductID(&productId) != 0) {
    UTIL_LOG(kLogInfo, function, u"%ls getProductID error", drivePath);
  } else {
    UTIL_LOG(kLogInfo, function, u"ID=[%hs]", productId);
    const std::u16string target = jov::Utf8ToUtf16(productId);
    UsbWalkCallbacks probe{usbLogTreeLine, [&](const UsbDeviceReport& device) {
                             if (device.product != target) return;
                             usb = true;
                             UTIL_LOG(kLogInfo, u"YqeUtilityLib::usbfunc2", u"%ls:bcdUSB=0x%x depth=%d, superSpeedPlus=%d",
                                      device.product, unsigned(device.bcdUSB), device.depth, int(device.superSpeedPlus));
                           }};
    walkUsbControllers(probe);
  }
  drive.close();
  if (usb) {
    UTIL_LOG(kLogInfo, function, u"%ls is USB", drivePath);
    return UTIL_RESULT_CACHE_PATH_UNUSABLE;
  }
  return 0;
}

// Names the new cache folder in the jovsvc key (never created here).
uint32_t writeCachePath(const char16_t* function, const std::u16string& cachePath) {
  HKEY key = nullptr;
  LSTATUS r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJovsvcKey, 0, KEY_ALL_ACCESS, &key);
  if (r != ERROR_SUCCESS) {
    UTIL_LOG(kLogInfo, function, u"RegOpenKeyExW error=%lu GetLastError=%u", static_cast<unsigned long>(r), GetLastError());
    return UTIL_RESULT_CACHE_PATH_EXISTS;
  }
  r = RegSetValueExW(key, kCachePathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(cachePath.c_str()),
                     static_cast<DWORD>((cachePath.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    UTIL_LOG(kLogInfo, function, u"RegSetValueExW error=%lu valueName=%ls GetLastError=%u", static_cast<unsigned long>(r),
             std::u16string(kCachePathValue), GetLastError());
    return UTIL_RESULT_CACHE_PATH_EXISTS;
  }
  return 0;
}

}  // namespace

void setFreeSpaceQuery(FreeSpaceQuery query) {
  std::lock_guard lock(g_freeSpaceMutex);
  g_freeSpaceQuery = std::move(query);
}

bool volumeFreeBytes(const std::u16string& folder, uint64_t& freeBytes) {
  {
    std::lock_guard lock(g_freeSpaceMutex);
    if (g_freeSpaceQuery) return g_freeSpaceQuery(folder, freeBytes);
  }
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &totalFree)) return false;
  freeBytes = totalFree.QuadPart;
  return true;
}

std::u16string normalizeCachePath(const std::u16string& path) {
  std::u16string text = path;
  for (auto& c : text) {
    if (c == u'/') c = u'\\';
  }
  std::u16string head;
  size_t start = 0;
  if (text.size() >= 2 && text[1] == u':') {
    head = text.substr(0, 2);
    start = 2;
  }
  const bool rooted = start < text.size() && text[start] == u'\\';
  std::vector<std::u16string> elements;
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string element = text.substr(start, end - start);
    if (element == u"..") {
      if (!elements.empty() && elements.back() != u"..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
    } else if (!element.empty() && element != u".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::u16string normal = head + (rooted ? u"\\" : u"");
  for (size_t i = 0; i < elements.size(); ++i) normal += (i ? u"\\" : u"") + elements[i];
  return normal;
}

uint32_t creatDir(const std::u16string& path) {
  if (path.size() <= 3) return 1;
  const size_t parentEnd = path.find_last_of(u'\\');
  if (parentEnd != std::u16string::npos && creatDir(path.substr(0, parentEnd)) == 2) return 2;
  if (CreateDirectoryW((u"\\\\?\\" + path).c_str(), nullptr)) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return 1;
  UTIL_LOG(kLogInfo, u"creatDir", u"CreateDirectoryW(%ls) error GetLastError=%u", path, error);
  return 2;
}

uint32_t YQEUtilityImpl::getCurrentCachePath(std::u16string& path) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::getCurrentCachePath";
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJovsvcKey, 0, KEY_ALL_ACCESS, &key);
  if (opened != ERROR_SUCCESS) {
    UTIL_LOG(kLogInfo, kFunction, u"RegOpenKeyExW error=%lu GetLastError=%u", static_cast<unsigned long>(opened),
             GetLastError());
  } else {
    DWORD type = 0, size = 0;
    const LSTATUS queried = RegQueryValueExW(key, kCachePathValue, nullptr, &type, nullptr, &size);
    if (queried != ERROR_SUCCESS) {
      UTIL_LOG(kLogInfo, kFunction, u"RegQueryValueExW error=%lu GetLastError=%u subKey=%ls",
               static_cast<unsigned long>(queried), GetLastError(), std::u16string(kJovsvcKey));
    } else if (type != REG_SZ) {
      UTIL_LOG(kLogInfo, kFunction, u"RegQueryValueExW subKey=%ls type=%d", std::u16string(kJovsvcKey), int(type));
    } else {
      std::u16string value(size / sizeof(char16_t) + 1, u'\0');
      DWORD read = static_cast<DWORD>(value.size() * sizeof(char16_t));
      if (RegQueryValueExW(key, kCachePathValue, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &read) ==
              ERROR_SUCCESS &&
          type == REG_SZ) {
        RegCloseKey(key);
        value.resize(std::min<size_t>(read / sizeof(char16_t), value.size()));
        path = value.substr(0, value.find(u'\0'));
        return 0;
      }
    }
    RegCloseKey(key);
  }
  return defaultCacheFolder(kFunction, path) ? 0 : UTIL_RESULT_CACHE_PATH_NO_PROGRAM;
}

uint32_t YQEUtilityImpl::doChangeCachePath(const std::u16string& newFolder, YQEUtility::ChangeCacheCallback* callback) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doChangeCachePath";
  if (!callback) return UTIL_RESULT_CACHE_PATH_NO_CALLBACK;
  std::u16string folder = normalizeCachePath(newFolder);
  const std::u16string cachePath = joinPath(folder, kCacheFolderName);

  std::u16string current, oldCache;
  if (getCurrentCachePath(current) == 0) {
    oldCache = normalizeCachePath(current);
    if (sameNoCase(oldCache, cachePath)) {
      UTIL_LOG(kLogInfo, kFunction, u"same path new %ls old %ls", cachePath, current);
      return 0;
    }
  }

  const bool driveForm = folder.size() >= 2 && lowerAscii(folder[0]) >= u'a' && lowerAscii(folder[0]) <= u'z' &&
                         folder[1] == u':' && (folder.size() == 2 || folder[2] == u'\\');
  if (!driveForm) {
    UTIL_LOG(kLogInfo, kFunction, u"%ls not drive", newFolder);
    return UTIL_RESULT_CACHE_PATH_UNUSABLE;
  }
  if (folder.size() == 2) folder += u"\\";
  // The old cache is emptied once the registry names the new one: a new cache inside it would go too.
  const std::u16string oldPrefix = oldCache + u"\\";
  if (!lastElement(oldCache).empty() && cachePath.size() > oldPrefix.size() &&
      sameNoCase(std::u16string_view(cachePath).substr(0, oldPrefix.size()), oldPrefix)) {
    UTIL_LOG(kLogInfo, kFunction, u"%ls is inside the current cache %ls", newFolder, oldCache);
    return UTIL_RESULT_CACHE_PATH_UNUSABLE;
  }
  if (uint32_t refused = checkPathWalk(kFunction, folder, newFolder)) return refused;
  if (uint32_t refused = checkDrive(kFunction, folder, newFolder)) return refused;

  switch (creatDir(cachePath)) {
    case 2:
      UTIL_LOG(kLogInfo, kFunction, u"%ls create directory failed", cachePath);
      return UTIL_RESULT_CACHE_PATH_CREATE;
    case 1:
      UTIL_LOG(kLogInfo, kFunction, u"%ls create directory failed already exist", cachePath);
      return UTIL_RESULT_CACHE_PATH_EXISTS;
    default:
      break;
  }

  const std::u16string longFolder = u"\\\\?\\" + folder;
  uint64_t freeBytes = 0;
  if (!volumeFreeBytes(longFolder, freeBytes)) {
    UTIL_LOG(kLogInfo, kFunction, u"GetDiskFreeSpaceExW(%ls) error GetLastError=%u", longFolder, GetLastError());
    return UTIL_RESULT_CACHE_PATH_UNUSABLE;
  }
  if (freeBytes < kCacheFreeSpaceThreshold) {
    // Tenths of GiB, truncated.
    char text[32];
    std::snprintf(text, sizeof text, "%.1fGB", double(uint64_t(double(freeBytes) / double(1ull << 30) * 10)) / 10);
    const std::u16string freeText = jov::Utf8ToUtf16(text);
    UTIL_LOG(kLogInfo, kFunction, u"free space %ls %llu", freeText, static_cast<unsigned long long>(freeBytes));
    if (!callback->notifySapce(freeText)) {
      FileOperationCallbackImpl().deleteDirectory(cachePath);
      UTIL_LOG(kLogInfo, kFunction, u"canceled");
      return UTIL_RESULT_CACHE_PATH_DECLINED;
    }
  }

  if (uint32_t failed = writeCachePath(kFunction, cachePath)) return failed;
  if (!oldCache.empty()) removeOldCache(kFunction, oldCache);
  return 0;
}

}  // namespace YqeUtilityLib
