#include "service_paths.h"

#include "base/dos_path.h"
#include "base/text.h"
#include "registry/winreg.h"

namespace YQEServiceGlobal {

std::filesystem::path FolderOfImagePath(std::u16string_view imagePath) {
  std::u16string text(imagePath);
  while (!text.empty() && text.back() == 0) text.pop_back();
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') text = text.substr(1, text.size() - 2);
  if (text.empty()) return {};
  std::filesystem::path path;
  if (jov::DosPathToHost(text, &path) != jov::DosPathResult::Ok) {
    if (text.find(u'\\') != std::u16string::npos) return {};
    path = jov::Utf16ToUtf8(text);
  }
  if (!path.is_absolute()) return {};
  return path.parent_path();
}

std::filesystem::path OwnExecutable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path ServiceFolder(bool* fromImagePath) {
  if (fromImagePath) *fromImagePath = false;
  HKEY key = nullptr;
  const std::u16string keyName = std::u16string(kServiceKey) + kServiceName;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    WCHAR value[131] = {};
    DWORD size = 260;
    const LSTATUS status = RegQueryValueExW(key, u"ImagePath", nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
      auto folder = FolderOfImagePath(std::u16string_view(value, size / sizeof(WCHAR)));
      if (!folder.empty()) {
        if (fromImagePath) *fromImagePath = true;
        return folder;
      }
    }
  }
  return OwnExecutable().parent_path();
}

}  // namespace YQEServiceGlobal
