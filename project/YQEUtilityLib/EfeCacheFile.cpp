// The EFE cache file: its folder from the driver's settings, its name checked to stay in that folder,
// and its records written before the header, so that a file cut short never carries a valid header.
#include "EfeCacheFile.h"

#include <zlib.h>

#include "Util.h"
#include "win32/process.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Salvage";
constexpr char16_t kDriverKey[] = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovudfsr";
// Where the installer puts the product's programs (a folder of the machine root on a machine).
constexpr char16_t kMachineInstallFolder[] = u"C:\\Program Files (x86)\\Zarv\\Velarion Software";

void putLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::u16string getEfeCachePath() {
  constexpr const char16_t* kFunction = u"Salvage::getCachePath";
  HKEY key = nullptr;
  LSTATUS r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_ALL_ACCESS, &key);
  if (r != ERROR_SUCCESS) {
    UTIL_LOG(kLogInfo, kFunction, u"RegOpenKeyExW error=%lu GetLastError=%u", static_cast<unsigned long>(r), GetLastError());
  } else {
    DWORD type = 0, size = 0;
    r = RegQueryValueExW(key, u"EFECacheFilePath", nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) {
      UTIL_LOG(kLogInfo, kFunction, u"RegQueryValueExW error=%lu GetLastError=%u subKey=%ls", static_cast<unsigned long>(r),
               GetLastError(), std::u16string(kDriverKey));
    } else if (type != REG_SZ) {
      UTIL_LOG(kLogInfo, kFunction, u"RegQueryValueExW subKey=%ls type=%d", std::u16string(kDriverKey), int(type));
    } else {
      std::u16string folder(size / 2, u'\0');
      if (RegQueryValueExW(key, u"EFECacheFilePath", nullptr, &type, reinterpret_cast<LPBYTE>(folder.data()), &size) ==
              ERROR_SUCCESS &&
          size >= 2) {
        RegCloseKey(key);
        folder.resize(size / 2 - 1);
        return folder;
      }
    }
    RegCloseKey(key);
  }
  std::u16string module(MAX_PATH, u'\0');
  const DWORD length = GetModuleFileNameW(nullptr, module.data(), MAX_PATH);
  if (length == 0) {
    UTIL_LOG(kLogInfo, kFunction, u"GetModuleFileNameW error GetLastError=%u", GetLastError());
    return {};
  }
  module.resize(length);
  return efeCacheFolderOfProgram(module);
}

std::u16string efeCacheFolderOfProgram(const std::u16string& programPath) {
  const size_t cut = programPath.find_last_of(u"\\/");
  std::u16string installPath = cut == std::u16string::npos ? std::u16string() : programPath.substr(0, cut);
  UTIL_LOG(kLogDebug, u"Salvage::getCachePath", u"GetModuleFileName installPath=%ls", installPath);
  // A program of a machine runs from its build's Linux folder, not from the folder the installer gives
  // the product: the product's folder is then the machine's own, which the driver's default names too.
  if (!programPath.empty() && programPath[0] == u'/') installPath = kMachineInstallFolder;
  return installPath + u"\\jovudfsr\\EFECacheFile";
}

std::u16string efeCacheFileName(const std::string& mediaUniqueId, uint32_t packedPosition) {
  // The serial comes from the cartridge memory: it must stay one name inside the folder.
  bool safe = !mediaUniqueId.empty() && mediaUniqueId != "." && mediaUniqueId.find("..") == std::string::npos;
  for (const char c : mediaUniqueId) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') safe = false;
  }
  if (!safe) {
    UTIL_LOG(kLogInfo, u"Salvage::makeEFECacheFile", u"mediaUniqueID unusable as a file name");
    UTIL_THROW(UTIL_RESULT_EFE_CACHE_FILE, u"Salvage::makeEFECacheFile");
  }
  char position[16];
  std::snprintf(position, sizeof position, "_#%08x", packedPosition);
  const std::string name = mediaUniqueId + position;
  return std::u16string(name.begin(), name.end());
}

std::u16string makeEfeCacheFile(const std::u16string& folder, const std::string& mediaUniqueId, uint32_t packedPosition,
                                bool final, const std::vector<std::span<const uint8_t>>& records) {
  constexpr const char16_t* kFunction = u"Salvage::makeEFECacheFile";
  const std::u16string path = folder + u"\\" + efeCacheFileName(mediaUniqueId, packedPosition);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    UTIL_LOG(kLogInfo, kFunction, u"EFECacheFile(%ls) open error %d", path, int(GetLastError()));
    UTIL_THROW(UTIL_RESULT_EFE_CACHE_FILE, kFunction);
  }
  auto write = [&](const uint8_t* data, size_t size) {
    DWORD written = 0;
    return size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
  };
  auto seek = [&](int64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
  };
  auto fail = [&](const char16_t* text) {
    UTIL_LOG(kLogInfo, kFunction, text, path);
    CloseHandle(file);
    DeleteFileW(path.c_str());
    UTIL_THROW(UTIL_RESULT_EFE_CACHE_FILE, kFunction);
  };
  if (!seek(24)) fail(u"EFECacheFile(%ls) fseek(24) error");
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 24;
  for (const auto& record : records) {
    if (!write(record.data(), record.size())) fail(u"EFECacheFile(%ls) fwrite error");
    crc = crc32(crc, record.data(), static_cast<uInt>(record.size()));
    size += record.size();
  }
  uint8_t header[24];
  const uint32_t words[6] = {1, static_cast<uint32_t>(records.size()), static_cast<uint32_t>(size), final ? 1u : 0u,
                             packedPosition, static_cast<uint32_t>(crc)};
  for (int i = 0; i < 6; ++i) putLe32(header + 4 * i, words[i]);
  if (!seek(0) || !write(header, sizeof header)) {
    fail(u"EFECacheFile(%ls) fwrite error");
  }
  UTIL_LOG(kLogDebug, kFunction, u"EFECacheFile(%ls) write complete", path);
  CloseHandle(file);
  return path;
}

}  // namespace YqeUtilityLib
