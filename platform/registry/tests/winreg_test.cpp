#include "registry/winreg.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "registry/store.h"
#include "testsupport/temp_machine.h"

namespace {

std::vector<BYTE> Wide(std::u16string_view s, bool withNul = true) {
  const BYTE* p = reinterpret_cast<const BYTE*>(s.data());
  std::vector<BYTE> bytes(p, p + s.size() * 2);
  if (withNul) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class WinReg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }
  void Set(LPCWSTR name, DWORD type, const std::vector<BYTE>& data) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  }

  jov::testing::TempMachine machine_;
  HKEY key_ = nullptr;
};

TEST_F(WinReg, CreateOpenAndViews) {
  HKEY sub = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(key_, u"Settings", 0, nullptr, 0, KEY_WRITE, nullptr, &sub, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(sub, u"VerifyOnWrite", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(sub), ERROR_INVALID_HANDLE);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0, nullptr,
                            0, KEY_WRITE, nullptr, &sub, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(sub);

  // Every view and spelling reaches the value.
  struct Case {
    HKEY root;
    const char16_t* path;
    REGSAM sam;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", KEY_READ},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", KEY_READ | KEY_WOW64_32KEY},
      {HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings",
       KEY_READ | KEY_WOW64_64KEY},
      {key_, u"settings", KEY_READ},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RegOpenKeyExW(c.root, c.path, 0, c.sam, &sub), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(RegQueryValueExW(sub, u"VerifyOnWrite", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 1u);
    RegCloseKey(sub);
  }

  sub = reinterpret_cast<HKEY>(0x77);
  EXPECT_EQ(RegOpenKeyExW(key_, u"Absent", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(sub, nullptr, 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
  std::u16string tooLong(256, u'k');
  EXPECT_EQ(RegCreateKeyExW(key_, tooLong.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  std::u16string tooLongValue(16384, u'v');
  EXPECT_EQ(RegSetValueExW(key_, tooLongValue.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_INVALID_PARAMETER);
}

TEST_F(WinReg, QueryValueSizeRules) {
  std::vector<BYTE> text = Wide(u"C:\\log\\");  // 16 bytes
  Set(u"LogFolder", REG_SZ, text);
  struct Case {
    bool withBuffer;
    DWORD size;
    LSTATUS result;
    DWORD sizeOut;
    bool copied;
  } cases[] = {
      {false, 0, ERROR_SUCCESS, 16, false},   // size only
      {false, 3, ERROR_SUCCESS, 16, false},   // size only, whatever came in
      {true, 16, ERROR_SUCCESS, 16, true},    // exact
      {true, 100, ERROR_SUCCESS, 16, true},   // larger
      {true, 15, ERROR_MORE_DATA, 16, false}, // one short
      {true, 0, ERROR_MORE_DATA, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<BYTE> buffer(100, 0xEE);
    DWORD size = c.size, type = 0;
    EXPECT_EQ(RegQueryValueExW(key_, u"logfolder", nullptr, &type, c.withBuffer ? buffer.data() : nullptr, &size),
              c.result);
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_EQ(type, REG_SZ);
    if (c.copied) {
      EXPECT_TRUE(std::equal(text.begin(), text.end(), buffer.begin()));
    } else {
      EXPECT_EQ(buffer[0], 0xEE);
    }
  }
  BYTE byte;
  EXPECT_EQ(RegQueryValueExW(key_, u"LogFolder", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key_, u"Absent", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key_, u"LogFolder", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(WinReg, GetValueRestrictions) {
  setenv("JOV_REG_TEST_DIR", "/srv/x", 1);
  Set(u"dword", REG_DWORD, {1, 0, 0, 0});
  Set(u"bin4", REG_BINARY, {2, 0, 0, 0});
  Set(u"bin3", REG_BINARY, {3, 0, 0});
  Set(u"short dword", REG_DWORD, {4, 0});
  Set(u"qword", REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0});
  Set(u"bare sz", REG_SZ, Wide(u"ab", false));
  Set(u"expand", REG_EXPAND_SZ, Wide(u"%JOV_REG_TEST_DIR%\\%NOT_SET_ANYWHERE%"));
  Set(u"multi", REG_MULTI_SZ, Wide(std::u16string_view(u"a\0b", 3), false));
  Set(u"empty sz", REG_SZ, {});
  Set(u"empty expand", REG_EXPAND_SZ, {});
  Set(u"empty multi", REG_MULTI_SZ, {});
  struct Case {
    const char16_t* name;
    DWORD flags;
    LSTATUS result;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"dword", RRF_RT_REG_DWORD, ERROR_SUCCESS, REG_DWORD, {1, 0, 0, 0}},
      {u"dword", RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, {1, 0, 0, 0}},
      {u"dword", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"bin4", RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY, {2, 0, 0, 0}},
      {u"bin4", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"bin3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, {}},
      {u"bin3", RRF_RT_ANY, ERROR_SUCCESS, REG_BINARY, {3, 0, 0}},
      {u"short dword", RRF_RT_ANY, ERROR_DATATYPE_MISMATCH, 0, {}},
      {u"qword", RRF_RT_QWORD, ERROR_SUCCESS, REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0}},
      {u"qword", RRF_RT_DWORD, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"bare sz", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Wide(u"ab")},
      {u"expand", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Wide(u"/srv/x\\%NOT_SET_ANYWHERE%")},
      {u"expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ,
       Wide(u"%JOV_REG_TEST_DIR%\\%NOT_SET_ANYWHERE%")},
      {u"expand", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0, {}},
      {u"multi", RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, REG_MULTI_SZ, Wide(std::u16string_view(u"a\0b\0", 4))},
      {u"absent", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0, {}},
      // Strings stored without a byte still come back terminated.
      {u"empty sz", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, {0, 0}},
      {u"empty expand", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, {0, 0}},
      {u"empty multi", RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, REG_MULTI_SZ, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    BYTE buffer[128];
    DWORD size = sizeof buffer, type = 0;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software", c.name, c.flags,
                           &type, buffer, &size),
              c.result);
    if (c.result != ERROR_SUCCESS) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), c.data);
  }
  DWORD value = 0xFFFFFFFF, size = 2;
  EXPECT_EQ(RegGetValueW(key_, nullptr, u"dword", RRF_RT_DWORD | RRF_ZEROONFAILURE, nullptr, &value, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  size = 4;
  EXPECT_EQ(RegGetValueW(key_, nullptr, u"bin3", RRF_RT_DWORD | RRF_ZEROONFAILURE, nullptr, &value, &size),
            ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(value, 0u);
  unsetenv("JOV_REG_TEST_DIR");
}

TEST_F(WinReg, EnumerateAndInfo) {
  HKEY sub;
  for (auto name : {u"jovsvc", u"Settings", u"RollbackPoint"}) {
    ASSERT_EQ(RegCreateKeyExW(key_, name, 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  Set(u"Second", REG_BINARY, {1, 2, 3});
  Set(u"First", REG_SZ, Wide(u"abc"));

  WCHAR name[32];
  DWORD cch = 32;
  FILETIME written{};
  ASSERT_EQ(RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"jovsvc");
  EXPECT_EQ(cch, 6u);
  EXPECT_NE(written.dwHighDateTime, 0u);
  cch = 13;  // "RollbackPoint" needs 14 with its NUL
  EXPECT_EQ(RegEnumKeyExW(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 14;
  ASSERT_EQ(RegEnumKeyExW(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"RollbackPoint");
  cch = 32;
  EXPECT_EQ(RegEnumKeyExW(key_, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  BYTE data[16];
  DWORD type = 0, size = sizeof data;
  cch = 32;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Second");
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 3u);
  cch = 32;
  size = 4;  // "abc" is 8 bytes
  EXPECT_EQ(RegEnumValueW(key_, 1, name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  cch = 32;
  EXPECT_EQ(RegEnumValueW(key_, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxValueName,
                             &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSubKey, 13u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 6u);
  EXPECT_EQ(maxValue, 8u);
}

TEST_F(WinReg, DeleteValuesAndKeys) {
  HKEY rollback, child;
  ASSERT_EQ(RegCreateKeyExW(key_, u"RollbackPoint", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &rollback, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExW(rollback, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_SUCCESS);
  DWORD slot = 3;
  ASSERT_EQ(RegSetValueExW(rollback, u"SlotNumber", 0, REG_DWORD, reinterpret_cast<BYTE*>(&slot), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(rollback, u"SlotNumber"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(rollback, u"SlotNumber"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteKeyW(key_, u"RollbackPoint"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyExW(key_, u"RollbackPoint\\Child", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(child, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&slot), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(key_, u"RollbackPoint"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, u"RollbackPoint"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(child);
  RegCloseKey(rollback);

  // A tree under the key, and the key's own values; with no subkey named, the key itself stays.
  HKEY deep;
  ASSERT_EQ(RegCreateKeyExW(key_, u"a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, nullptr), ERROR_SUCCESS);
  RegCloseKey(deep);
  Set(u"v", REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(RegDeleteTreeW(key_, nullptr), ERROR_SUCCESS);
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);
}

TEST_F(WinReg, NarrowCallsConvertStrings) {
  HKEY settings;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", 0, nullptr,
                            0, KEY_WRITE, nullptr, &settings, nullptr),
            ERROR_SUCCESS);
  const char folder[] = "C:\\Exports\\d\xC3\xA9j\xC3\xA0\\";  // UTF-8, with its NUL
  ASSERT_EQ(RegSetValueExA(settings, "LogExportDestination", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                           sizeof folder),
            ERROR_SUCCESS);
  DWORD dword = 0x12345678;
  ASSERT_EQ(RegSetValueExA(settings, "MaxLogFileNum", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4),
            ERROR_SUCCESS);
  RegCloseKey(settings);

  HKEY read;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Zarv Corporation\\Velarion Software\\utility",
                          0, KEY_READ | KEY_WOW64_32KEY, &read),
            ERROR_SUCCESS);
  WCHAR wide[64];
  DWORD size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(read, u"LogExportDestination", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"C:\\Exports\\d\u00e9j\u00e0\\");
  EXPECT_EQ(size, 17u * 2);  // 16 characters and the NUL

  char narrow[64];
  DWORD type = 0;
  size = 3;
  EXPECT_EQ(RegQueryValueExA(read, "LogExportDestination", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof folder);
  ASSERT_EQ(RegQueryValueExA(read, "LogExportDestination", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(narrow, folder);
  DWORD back = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExA(read, "MaxLogFileNum", nullptr, &type, reinterpret_cast<BYTE*>(&back), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(back, dword);
  RegCloseKey(read);
}

TEST_F(WinReg, CorruptKeyReportsRegistryCorrupt) {
  Set(u"v", REG_DWORD, {1, 0, 0, 0});
  jov::registry::Key key;
  ASSERT_EQ(jov::registry::OpenKey(u"HKLM\\SOFTWARE\\Zarv Corporation\\Velarion Software", &key), STATUS_SUCCESS);
  FILE* f = fopen((key.Directory() / ".values").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fputs("XX", f);
  fclose(f);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key_, u"v", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
}

}  // namespace
