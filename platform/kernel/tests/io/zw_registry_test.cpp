// Zw key calls on the machine's registry store.
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "registry/store.h"
#include "testsupport/temp_machine.h"

namespace {

class ZwRegistryTest : public ::testing::Test {
 protected:
  NTSTATUS Open(std::u16string path, HANDLE* key, bool create = false) {
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    ULONG disposition = 0;
    return create ? ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition)
                  : ZwOpenKey(key, KEY_READ, &attributes);
  }
  NTSTATUS Set(HANDLE key, std::u16string name, ULONG type, const void* data, ULONG size) {
    UNICODE_STRING valueName = jov::MakeUnicodeString(name);
    return ZwSetValueKey(key, &valueName, 0, type, const_cast<void*>(data), size);
  }
  NTSTATUS Query(HANDLE key, std::u16string name, KEY_VALUE_INFORMATION_CLASS infoClass, void* buffer, ULONG length,
                 ULONG* result) {
    UNICODE_STRING valueName = jov::MakeUnicodeString(name);
    return ZwQueryValueKey(key, &valueName, infoClass, buffer, length, result);
  }

  jov::testing::TempMachine machine_;
};

TEST_F(ZwRegistryTest, DriverPathReachesTheKeyProgramsWrite) {
  jov::registry::Key written;
  ASSERT_EQ(jov::registry::CreateKey(u"\\Registry\\Machine\\SOFTWARE\\Zarv Corporation\\Velarion Software\\jovudfsr",
                                     &written),
            STATUS_SUCCESS);
  DWORD level = 3;
  ASSERT_EQ(written.SetValue(u"LogLevel", REG_DWORD, &level, sizeof(level)), STATUS_SUCCESS);

  HANDLE key = nullptr;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovudfsr", &key),
            STATUS_SUCCESS);
  alignas(8) UCHAR buffer[64];
  ULONG result = 0;
  ASSERT_EQ(Query(key, u"loglevel", KeyValuePartialInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  EXPECT_EQ(info->Type, REG_DWORD);
  ASSERT_EQ(info->DataLength, 4u);
  EXPECT_EQ(*reinterpret_cast<DWORD*>(info->Data), 3u);
  EXPECT_EQ(Query(key, u"Missing", KeyValuePartialInformation, buffer, sizeof(buffer), &result),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(key);
  EXPECT_EQ(Open(u"\\Registry\\Machine\\Software\\NoSuchKey", &key), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ZwRegistryTest, QuerySizeRules) {
  HANDLE key = nullptr;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\Software\\Test", &key, true), STATUS_SUCCESS);
  std::u16string folder = u"C:\\logs";
  ULONG dataBytes = static_cast<ULONG>((folder.size() + 1) * 2);
  ASSERT_EQ(Set(key, u"LogFolder", REG_SZ, folder.c_str(), dataBytes), STATUS_SUCCESS);
  constexpr ULONG kNameBytes = 9 * 2;
  constexpr ULONG kPartialFixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  constexpr ULONG kFullFixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
  constexpr ULONG kBasicFixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
  const ULONG fullTotal = ((kFullFixed + kNameBytes + 7) & ~7u) + dataBytes;
  struct Case {
    KEY_VALUE_INFORMATION_CLASS infoClass;
    ULONG length;
    NTSTATUS status;
    ULONG result;
  };
  const Case cases[] = {
      {KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL, kPartialFixed + dataBytes},
      {KeyValuePartialInformation, kPartialFixed - 1, STATUS_BUFFER_TOO_SMALL, kPartialFixed + dataBytes},
      {KeyValuePartialInformation, kPartialFixed, STATUS_BUFFER_OVERFLOW, kPartialFixed + dataBytes},
      {KeyValuePartialInformation, kPartialFixed + dataBytes, STATUS_SUCCESS, kPartialFixed + dataBytes},
      {KeyValueFullInformation, kFullFixed - 1, STATUS_BUFFER_TOO_SMALL, fullTotal},
      {KeyValueFullInformation, fullTotal - 1, STATUS_BUFFER_OVERFLOW, fullTotal},
      {KeyValueFullInformation, fullTotal, STATUS_SUCCESS, fullTotal},
      {KeyValueBasicInformation, kBasicFixed, STATUS_BUFFER_OVERFLOW, kBasicFixed + kNameBytes},
      {KeyValueBasicInformation, kBasicFixed + kNameBytes, STATUS_SUCCESS, kBasicFixed + kNameBytes},
  };
  for (const Case& c : cases) {
    alignas(8) UCHAR buffer[256];
    memset(buffer, 0xCC, sizeof(buffer));
    ULONG result = 0;
    EXPECT_EQ(Query(key, u"LogFolder", c.infoClass, buffer, c.length, &result), c.status)
        << c.infoClass << " " << c.length;
    EXPECT_EQ(result, c.result) << c.infoClass << " " << c.length;
    if (c.status == STATUS_BUFFER_OVERFLOW && c.infoClass == KeyValuePartialInformation) {
      EXPECT_EQ(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer)->DataLength, dataBytes);
    }
    if (c.status == STATUS_SUCCESS && c.infoClass == KeyValueFullInformation) {
      auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
      EXPECT_EQ(std::u16string_view(full->Name, full->NameLength / 2), u"LogFolder");
      EXPECT_EQ(std::u16string_view(reinterpret_cast<WCHAR*>(buffer + full->DataOffset)), folder);
    }
  }
  ZwClose(key);
}

TEST_F(ZwRegistryTest, CreateRelativeEnumerateAndDelete) {
  HANDLE parent = nullptr, child = nullptr;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\Software\\Parent", &parent, true), STATUS_SUCCESS);
  std::u16string childName = u"Child";
  UNICODE_STRING name = jov::MakeUnicodeString(childName);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
  ULONG disposition = 0;
  ASSERT_EQ(ZwCreateKey(&child, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ZwClose(child);
  ASSERT_EQ(ZwCreateKey(&child, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  DWORD one = 1;
  ASSERT_EQ(Set(child, u"A", REG_DWORD, &one, 4), STATUS_SUCCESS);

  alignas(8) UCHAR buffer[128];
  ULONG result = 0;
  ASSERT_EQ(ZwEnumerateKey(parent, 0, KeyBasicInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
  auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
  EXPECT_EQ(std::u16string_view(basic->Name, basic->NameLength / 2), u"Child");
  EXPECT_EQ(ZwEnumerateKey(parent, 1, KeyBasicInformation, buffer, sizeof(buffer), &result), STATUS_NO_MORE_ENTRIES);
  ASSERT_EQ(ZwEnumerateValueKey(child, 0, KeyValueBasicInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
  EXPECT_EQ(ZwEnumerateValueKey(child, 1, KeyValueBasicInformation, buffer, sizeof(buffer), &result),
            STATUS_NO_MORE_ENTRIES);

  EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE) << "a key with subkeys stays";
  std::u16string valueName = u"A";
  UNICODE_STRING value = jov::MakeUnicodeString(valueName);
  EXPECT_EQ(ZwDeleteValueKey(child, &value), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(parent), STATUS_SUCCESS);
  ZwClose(child);
  ZwClose(parent);
  EXPECT_EQ(Open(u"\\Registry\\Machine\\Software\\Parent", &parent), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
