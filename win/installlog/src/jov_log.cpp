// jov_log: the installer's custom action that copies the driver installation's result code, left in
// the registry by the installation's driver step, into the installation log. It never fails the
// installation.
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "registry/winreg.h"
#include "win32/msi.h"

namespace {

constexpr const WCHAR* kSettingsKey = u"SOFTWARE\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings";
constexpr size_t kMaxText = 260;

// The result code of the driver step; 0 when the key or the value cannot be read.
DWORD DriverStepResult() {
  DWORD number = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD size = sizeof(number);
  if (RegQueryValueExW(key, u"RetDifxCmd", nullptr, nullptr, reinterpret_cast<LPBYTE>(&number), &size) !=
      ERROR_SUCCESS) {
    number = 0;
  }
  RegCloseKey(key);
  return number;
}

// The wide text as narrow text of at most kMaxText bytes (the text is ASCII).
std::string Narrow(const std::u16string& wide) {
  std::string narrow;
  for (char16_t c : wide) {
    if (narrow.size() + 1 >= kMaxText) break;
    narrow += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return narrow;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) UINT jov_log(MSIHANDLE install) {
  std::u16string text = jov::Format(u"JOV_TEST : returned value of difxcmd = 0x%X", DriverStepResult());
  if (text.size() >= kMaxText) text.resize(kMaxText - 1);
  const std::string narrow = Narrow(text);
  const MSIHANDLE record = MsiCreateRecord(1);
  if (record) {
    MsiRecordSetStringA(record, 0, "Log: [1]");
    MsiRecordSetStringA(record, 1, narrow.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
  }
  return ERROR_SUCCESS;
}
