// The user settings in the machine's registry, and the two registry helpers beneath them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Util.h"
#include "YQEUtilityLib.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace YqeUtilityLib {
namespace {

using utillib_test::LogTail;
using Setting = YQEUtility::UserSetting;

constexpr char kSettingsKey[] = "SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";

class UserSettings : public ::testing::Test {
 protected:
  // Creates the key and writes `value` as REG_DWORD.
  static void putDword(const char* name, DWORD value) {
    HKEY key = createKey();
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void putString(const char* name, const char* text) {
    HKEY key = createKey();
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static HKEY createKey() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // The value as stored, when it is a REG_DWORD.
  static std::optional<DWORD> storedDword(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD value = 0, size = sizeof value, type = 0;
    const LSTATUS read = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
  }

  jov::testing::TempMachine machine_;
};

TEST_F(UserSettings, MissingKeyFailsAndKeepsTheDefaults) {
  LogTail log;
  Setting setting{5, 5, 5, 5};
  EXPECT_EQ(YQEUtility::getUserSetting(setting), 0x0A000002u);
  EXPECT_TRUE(log.contains("RegOpenKeyExA error=2")) << log.text();
  EXPECT_TRUE(log.contains("getRegistory error")) << log.text();

  Setting defaults{5, 5, 5, 5};
  EXPECT_EQ(YQEUtility::getUserSettingDefault(defaults), 0u);
  EXPECT_EQ(defaults, (Setting{0, 1, 0, 1}));
}

TEST_F(UserSettings, ValuesOutOfRangeOrOfAnotherTypeKeepTheirDefaults) {
  struct Case {
    const char* name;
    std::function<void()> store;
    Setting expected;
    const char* logged;
  };
  const Case cases[] = {
      {"key without values", [] { RegCloseKey(createKey()); }, {0, 1, 0, 1}, "not found subKey="},
      {"every value in range",
       [] {
         putDword("RecInhibit", 1);
         putDword("VerifyOnWrite", 0);
         putDword("DefaultVolType", 1);
         putDword("DfltFsFlshPlcy", 0);
       },
       {1, 0, 1, 0}, nullptr},
      {"RecInhibit 2", [] { putDword("RecInhibit", 2); }, {0, 1, 0, 1}, nullptr},
      {"VerifyOnWrite 0x100", [] { putDword("VerifyOnWrite", 0x100); }, {0, 1, 0, 1}, nullptr},
      {"DfltFsFlshPlcy 7", [] { putDword("DfltFsFlshPlcy", 7); }, {0, 1, 0, 1}, nullptr},
      {"DefaultVolType 0x101: the low byte", [] { putDword("DefaultVolType", 0x101); }, {0, 1, 1, 1}, nullptr},
      {"RecInhibit as REG_SZ", [] { putString("RecInhibit", "1"); }, {0, 1, 0, 1},
       "RegQueryValueExA bad type(1) requestType=4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings");
    c.store();
    LogTail log;
    Setting setting{9, 9, 9, 9};
    EXPECT_EQ(YQEUtility::getUserSetting(setting), 0u);
    EXPECT_EQ(setting, c.expected);
    if (c.logged) EXPECT_TRUE(log.contains(c.logged)) << log.text();
  }
}

TEST_F(UserSettings, WritingCreatesTheKeyAndStoresSwitchesAsZeroOrOne) {
  EXPECT_EQ(YQEUtility::setUserSetting(Setting{5, 0, 0x81, 7}), 0u);
  EXPECT_EQ(storedDword("RecInhibit"), 1u);
  EXPECT_EQ(storedDword("VerifyOnWrite"), 0u);
  EXPECT_EQ(storedDword("DefaultVolType"), 0x81u);
  EXPECT_EQ(storedDword("DfltFsFlshPlcy"), 7u);  // stored as given, read back as 1

  Setting setting;
  EXPECT_EQ(YQEUtility::getUserSetting(setting), 0u);
  EXPECT_EQ(setting, (Setting{1, 0, 0x81, 1}));
}

TEST_F(UserSettings, RegistoryHelpersMarkEachValueAndWriteTheRestAfterAFailure) {
  // A value name over 16383 characters cannot be written; the entry after it still is.
  const std::string tooLong(16384, 'v');
  uint32_t first = 11, second = 22, third = 33;
  std::vector<RegistryValueEntry> writes = {{"First", REG_DWORD, &first, 4},
                                            {tooLong.c_str(), REG_DWORD, &second, 4},
                                            {"Third", REG_DWORD, &third, 4}};
  {
    LogTail log;
    EXPECT_FALSE(setRegistory(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", writes));
    EXPECT_TRUE(log.contains("RegSetValueExA error=87 subKey=SOFTWARE\\Test")) << log.text();
  }
  putString("Text", "abc");

  // Each view reaches the same key; found and notFound are set afresh on every read.
  for (uint8_t view : {0, 1, 2}) {
    SCOPED_TRACE(view);
    uint32_t a = 0, b = 0, c = 0;
    std::vector<RegistryValueEntry> reads = {{"First", REG_DWORD, &a, 4, false, true},
                                             {"Second", REG_DWORD, &b, 4, true, false},
                                             {"Third", REG_DWORD, &c, 4}};
    ASSERT_TRUE(getRegistory(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", reads, view));
    EXPECT_TRUE(reads[0].found && !reads[0].notFound);
    EXPECT_TRUE(!reads[1].found && reads[1].notFound);
    EXPECT_TRUE(reads[2].found);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(c, 33u);
  }

  // A too small buffer is an error: neither found nor missing, with the size the value needs.
  char small[2] = {};
  std::vector<RegistryValueEntry> text = {{"Text", REG_SZ, small, sizeof small}};
  ASSERT_TRUE(getRegistory(HKEY_LOCAL_MACHINE, kSettingsKey, text, 0));
  EXPECT_FALSE(text[0].found || text[0].notFound);
  EXPECT_EQ(text[0].size, 4u);

  // A key that cannot be created or opened: false, and the error logged.
  const std::string badKey = "SOFTWARE\\" + std::string(256, 'k');
  LogTail log;
  EXPECT_FALSE(setRegistory(HKEY_LOCAL_MACHINE, badKey.c_str(), writes));
  EXPECT_FALSE(getRegistory(HKEY_LOCAL_MACHINE, badKey.c_str(), writes, 0));
  EXPECT_TRUE(log.contains("RegCreateKeyExA error=87")) << log.text();
  EXPECT_TRUE(log.contains("RegOpenKeyExA error=87")) << log.text();
}

}  // namespace
}  // namespace YqeUtilityLib
