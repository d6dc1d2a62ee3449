#include "shell_calls.h"

#include "win32/shell.h"

namespace jov::dialogs {

bool NaturalLess(const std::u16string& a, const std::u16string& b) { return StrCmpLogicalW(a.c_str(), b.c_str()) < 0; }

std::u16string DisplayName(const std::u16string& path) {
  SHFILEINFOW info{};
  if (SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME)) return info.szDisplayName;
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

std::u16string Environment(const std::u16string& name) {
  WCHAR value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name.c_str(), value, MAX_PATH);
  return n && n < MAX_PATH ? std::u16string(value, n) : u"";
}

}  // namespace jov::dialogs
