// The user settings read from the registry's Settings key: four REG_DWORD values; a missing value or
// one of another type keeps its default.
#include "YQEUtilityLib.h"
#include "registry/winreg.h"

namespace YqeUtilityLib {

uint32_t YQEUtility::getUserSetting(UserSetting& setting) {
  setting = UserSetting{};
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return UTIL_RESULT_FAMILY_SETTINGS | 0x2;
  }
  auto read = [key](const char* name) -> std::optional<uint32_t> {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
      return std::nullopt;
    }
    return value;
  };
  if (auto value = read("RecInhibit"); value && *value <= 1) setting.recInhibit = static_cast<uint8_t>(*value);
  if (auto value = read("VerifyOnWrite"); value && *value <= 1) setting.verifyOnWrite = static_cast<uint8_t>(*value);
  if (auto value = read("DefaultVolType")) setting.defaultVolType = static_cast<uint8_t>(*value);
  if (auto value = read("DfltFsFlshPlcy")) setting.dfltFsFlshPlcy = *value;
  if (setting.dfltFsFlshPlcy > 1) setting.dfltFsFlshPlcy = 1;
  RegCloseKey(key);
  return 0;
}

}  // namespace YqeUtilityLib
