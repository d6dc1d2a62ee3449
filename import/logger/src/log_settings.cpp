// Log settings and the product version from the registry. Every failure leaves the default in place.
#include "logger/log_file_manager.h"
#include "registry/winreg.h"

namespace DRULLogger {
namespace {

constexpr char16_t kProgramFiles[] = u"C:\\Program Files";
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kProductName[] = u"Zarv Velarion Software";

// A 4-byte value.
bool queryDword(HKEY key, const WCHAR* name, uint32_t* value) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      size != sizeof(data)) {
    return false;
  }
  *value = data;
  return true;
}

// A string value of at most `maxBytes` bytes, without its terminating NULs.
bool queryString(HKEY key, const WCHAR* name, DWORD maxBytes, std::u16string* text) {
  std::u16string buffer(maxBytes / sizeof(WCHAR), u'\0');
  DWORD size = maxBytes;
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  buffer.resize(size / sizeof(WCHAR));
  while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
  *text = std::move(buffer);
  return true;
}

// Closes a key when it goes out of scope.
struct KeyHolder {
  HKEY key = nullptr;
  ~KeyHolder() {
    if (key) RegCloseKey(key);
  }
};

}  // namespace

void readLogSettings(std::u16string_view key, std::u16string_view defaultFolder, LogSettings* settings) {
  KeyHolder holder;
  const std::u16string keyName(key);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &holder.key) != ERROR_SUCCESS) return;
  queryDword(holder.key, u"LogLevel", &settings->levelWord);
  std::u16string folder;
  if (queryString(holder.key, u"LogFolder", 2 * 32768, &folder)) {
    settings->folder = folder;
  } else {
    // Joined without a separator: ".\log\" after the folder name resolves to its "log" subfolder.
    settings->folder = std::u16string(kProgramFiles) + std::u16string(defaultFolder);
  }
  if (!settings->folder.ends_with(u'\\')) settings->folder.push_back(u'\\');
  uint32_t number = 0;
  if (queryDword(holder.key, u"MaxLogFileNum", &number)) settings->MaxLogFileNum = number != 0 ? number : 32;
  if (queryDword(holder.key, u"MaxLogFileSize", &number)) {
    settings->MaxLogFileSize = number != 0 ? number : 10485760;
  }
}

bool readProductVersion(std::u16string_view valueName, std::u16string* text) {
  KeyHolder uninstall;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &uninstall.key) != ERROR_SUCCESS) return false;
  const std::u16string value(valueName);
  for (DWORD index = 0;; ++index) {
    WCHAR name[261];
    DWORD length = 261;
    const LSTATUS status = RegEnumKeyExW(uninstall.key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // a longer name is not the product's entry
    if (status != ERROR_SUCCESS) return false;
    KeyHolder product;
    std::u16string displayName;
    if (RegOpenKeyExW(uninstall.key, name, 0, KEY_READ, &product.key) == ERROR_SUCCESS &&
        queryString(product.key, u"DisplayName", 520, &displayName) && displayName == kProductName &&
        queryString(product.key, value.c_str(), 128, text)) {
      return true;
    }
  }
}

}  // namespace DRULLogger
