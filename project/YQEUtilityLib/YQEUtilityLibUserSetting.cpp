// The user settings: four REG_DWORD values of the registry's Settings key. A value missing, of another
// type or out of range keeps its default when read; writing stores them as the caller gives them, the
// two switches as 0 or 1.
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
constexpr char kSettingsKey[] = "SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";

// The four values over the caller's variables, in the key's order.
std::vector<RegistryValueEntry> settingEntries(uint32_t (&values)[4]) {
  static constexpr const char* kNames[] = {"RecInhibit", "VerifyOnWrite", "DefaultVolType", "DfltFsFlshPlcy"};
  std::vector<RegistryValueEntry> entries;
  for (int i = 0; i < 4; ++i) entries.push_back({kNames[i], REG_DWORD, &values[i], sizeof values[i]});
  return entries;
}

}  // namespace

uint32_t YQEUtilityImpl::getUserSetting(YQEUtility::UserSetting& setting) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::getUserSetting";
  getUserSettingDefault(setting);
  uint32_t values[4] = {};
  std::vector<RegistryValueEntry> entries = settingEntries(values);
  if (!getRegistory(HKEY_LOCAL_MACHINE, kSettingsKey, entries, 0)) {
    UTIL_LOG(kLogInfo, kFunction, u"getRegistory error");
    UTIL_THROW(UTIL_RESULT_FAMILY_SETTINGS | 0x2, kFunction);
  }
  if (entries[0].found && values[0] <= 1) setting.recInhibit = static_cast<uint8_t>(values[0]);
  if (entries[1].found && values[1] <= 1) setting.verifyOnWrite = static_cast<uint8_t>(values[1]);
  if (entries[2].found) setting.defaultVolType = static_cast<uint8_t>(values[2]);
  if (entries[3].found) setting.dfltFsFlshPlcy = values[3];
  if (setting.dfltFsFlshPlcy > 1) setting.dfltFsFlshPlcy = 1;
  return 0;
}

uint32_t YQEUtilityImpl::setUserSetting(const YQEUtility::UserSetting& setting) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::setUserSetting";
  uint32_t values[4] = {setting.recInhibit != 0 ? 1u : 0u, setting.verifyOnWrite != 0 ? 1u : 0u,
                        setting.defaultVolType, setting.dfltFsFlshPlcy};
  std::vector<RegistryValueEntry> entries = settingEntries(values);
  if (!setRegistory(HKEY_LOCAL_MACHINE, kSettingsKey, entries)) {
    UTIL_LOG(kLogInfo, kFunction, u"setRegistory error");
    UTIL_THROW(UTIL_RESULT_FAMILY_SETTINGS | 0x1, kFunction);
  }
  return 0;
}

uint32_t YQEUtilityImpl::getUserSettingDefault(YQEUtility::UserSetting& setting) {
  setting = YQEUtility::UserSetting{};
  return 0;
}

}  // namespace YqeUtilityLib
