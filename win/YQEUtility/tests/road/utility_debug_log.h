// The Utility's log with its debug lines in C:\logs of the running machine, set in its registry before
// the program starts (the road tests and the start-up benchmark read the lines it writes there).
#pragma once

#include <string>

#include "registry/winreg.h"

inline void SetUtilityDebugLog() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const DWORD level = 3;
  const std::u16string folder = u"C:\\logs";
  RegSetValueExW(key, u"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
  RegSetValueExW(key, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 DWORD((folder.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}
