#include "registry/store.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/temp_machine.h"

namespace jov::registry {
namespace {

std::vector<BYTE> Bytes(std::initializer_list<int> list) { return std::vector<BYTE>(list.begin(), list.end()); }

class RegistryStore : public ::testing::Test {
 protected:
  Key Create(std::u16string_view path) {
    Key key;
    EXPECT_EQ(CreateKey(path, &key), STATUS_SUCCESS);
    return key;
  }
  void Set(const Key& key, std::u16string_view name, ULONG type, const std::vector<BYTE>& data) {
    EXPECT_EQ(key.SetValue(name, type, data.data(), data.size()), STATUS_SUCCESS);
  }
  jov::testing::TempMachine machine_;
};

TEST_F(RegistryStore, PathFormsMeetAtOneKey) {
  Key settings = Create(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings");
  Set(settings, u"RecInhibit", REG_DWORD, Bytes({1, 0, 0, 0}));
  const std::u16string stored = u"\\Registry\\Machine\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";
  EXPECT_EQ(settings.Path(), stored);

  for (std::u16string_view path : {
           u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings",
           u"HKLM\\SOFTWARE\\WOW6432Node\\zarv corporation\\VELARION SOFTWARE\\settings",
           u"\\REGISTRY\\MACHINE\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings\\",
           u"hklm\\\\software\\Zarv Corporation\\Velarion Software\\Settings",
       }) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    Key key;
    Value v;
    ASSERT_EQ(OpenKey(path, &key), STATUS_SUCCESS);
    EXPECT_EQ(key.Path(), stored);
    ASSERT_EQ(key.QueryValue(u"recinhibit", &v), STATUS_SUCCESS);
    EXPECT_EQ(v.name, u"RecInhibit");
    EXPECT_EQ(v.data, Bytes({1, 0, 0, 0}));
  }

  // Creating through another spelling opens the same key.
  bool created = true;
  Key again;
  ASSERT_EQ(CreateKey(u"HKLM\\Software\\Wow6432Node\\ZARV CORPORATION\\Velarion Software\\SETTINGS", &again, &created),
            STATUS_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(again.Path(), stored);

  // The software key lists no Wow6432Node.
  Key software;
  std::vector<SubKey> subKeys;
  ASSERT_EQ(OpenKey(u"HKLM\\SOFTWARE", &software), STATUS_SUCCESS);
  ASSERT_EQ(software.ReadSubKeys(&subKeys), STATUS_SUCCESS);
  ASSERT_EQ(subKeys.size(), 1u);
  EXPECT_EQ(subKeys[0].name, u"Zarv Corporation");
}

TEST_F(RegistryStore, RootKeysAreSeparate) {
  Key machine = Create(u"HKLM\\Software\\X");
  Key user = Create(u"HKCU\\Software\\X");
  Key classes = Create(u"HKCR\\.txt");
  EXPECT_NE(machine.Path(), user.Path());
  EXPECT_EQ(user.Path().rfind(u"\\Registry\\User\\", 0), 0u);
  EXPECT_EQ(classes.Path(), u"\\Registry\\Machine\\SOFTWARE\\Classes\\.txt");
  Set(user, u"v", REG_SZ, Bytes({'u', 0, 0, 0}));

  Key key;
  Value v;
  ASSERT_EQ(OpenKey(u"HKEY_CURRENT_USER\\Software\\Wow6432Node\\X", &key), STATUS_SUCCESS);
  EXPECT_EQ(key.QueryValue(u"v", &v), STATUS_SUCCESS);
  EXPECT_EQ(machine.QueryValue(u"v", &v), STATUS_OBJECT_NAME_NOT_FOUND);
  // Built-in keys exist from the start.
  for (std::u16string_view path : {u"\\Registry", u"HKLM", u"HKLM\\SOFTWARE", u"HKLM\\SYSTEM", u"HKU"}) {
    EXPECT_EQ(OpenKey(path, &key), STATUS_SUCCESS);
  }
}

TEST_F(RegistryStore, BadPathsAndNames) {
  const std::u16string longest(kMaxKeyNameLength, u'k');
  struct Case {
    std::u16string path;
    NTSTATUS status;
  } cases[] = {
      {u"SOFTWARE\\X", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\Machine\\SOFTWARE", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"HKEY_NOWHERE\\X", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"HKLM\\SOFTWARE\\" + longest + u"k", STATUS_INVALID_PARAMETER},
      {u"HKLM\\SOFTWARE\\" + longest, STATUS_SUCCESS},
      {u"HKLM\\SOFTWARE\\odd/name%with\u00e9\\.dot", STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    Key key;
    ASSERT_EQ(CreateKey(c.path, &key), c.status);
    if (c.status == STATUS_SUCCESS) {
      ASSERT_EQ(OpenKey(c.path, &key), STATUS_SUCCESS);
      EXPECT_EQ(key.Path().substr(key.Path().rfind(u'\\')), c.path.substr(c.path.rfind(u'\\')));
    }
  }

  Key key = Create(u"HKLM\\SOFTWARE\\Names");
  const std::u16string longestValue(kMaxValueNameLength, u'v');
  DWORD d = 7;
  EXPECT_EQ(key.SetValue(longestValue + u"v", REG_DWORD, &d, sizeof d), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(key.SetValue(longestValue, REG_DWORD, &d, sizeof d), STATUS_SUCCESS);
  Value v;
  EXPECT_EQ(key.QueryValue(longestValue, &v), STATUS_SUCCESS);
  EXPECT_EQ(key.QueryValue(longestValue + u"v", &v), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryStore, MissingKeysAndValues) {
  Key key = Create(u"HKLM\\SOFTWARE\\Present");
  Key missing;
  Value v;
  EXPECT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Absent", &missing), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Absent\\Deeper", &missing), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(key.QueryValue(u"Nothing", &v), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(key.DeleteValue(u"Nothing"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(key.EnumerateValue(0, &v), STATUS_NO_MORE_ENTRIES);

  // A Key never opened touches no files.
  Key unopened;
  DWORD d = 1;
  EXPECT_EQ(unopened.QueryValue(u"v", &v), STATUS_INVALID_HANDLE);
  EXPECT_EQ(unopened.SetValue(u"v", REG_DWORD, &d, sizeof d), STATUS_INVALID_HANDLE);
  EXPECT_EQ(unopened.EnumerateSubKey(0, nullptr), STATUS_INVALID_HANDLE);
  EXPECT_EQ(unopened.DeleteTree(), STATUS_INVALID_HANDLE);
}

TEST_F(RegistryStore, ValuesKeepTypeAndBytes) {
  Key key = Create(u"HKLM\\SOFTWARE\\Types");
  struct Case {
    const char16_t* name;
    ULONG type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"dword", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
      {u"short dword", REG_DWORD, Bytes({1, 2})},
      {u"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {u"sz", REG_SZ, Bytes({'a', 0, 'b', 0, 0, 0})},
      {u"unterminated sz", REG_SZ, Bytes({'a', 0})},
      {u"expand", REG_EXPAND_SZ, Bytes({'%', 0, 'X', 0, '%', 0, 0, 0})},
      {u"multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
      {u"binary", REG_BINARY, Bytes({0, 0xFF, 0x80})},
      {u"empty", REG_BINARY, {}},
      {u"", REG_SZ, Bytes({'d', 0, 0, 0})},
      {u"odd type", 0x12345678, Bytes({9})},
  };
  for (const auto& c : cases) Set(key, c.name, c.type, c.data);
  for (const auto& c : cases) {
    Value v;
    ASSERT_EQ(key.QueryValue(c.name, &v), STATUS_SUCCESS);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.data, c.data);
  }
  // Setting again replaces type and bytes in place.
  Set(key, u"DWORD", REG_BINARY, Bytes({5}));
  Value v;
  ASSERT_EQ(key.EnumerateValue(0, &v), STATUS_SUCCESS);
  EXPECT_EQ(v.name, u"dword");
  EXPECT_EQ(v.type, REG_BINARY);
  EXPECT_EQ(v.data, Bytes({5}));
}

TEST_F(RegistryStore, EnumerationOrderAndInfo) {
  Key key = Create(u"HKLM\\SOFTWARE\\Order");
  for (auto name : {u"b", u"A", u"c", u"Longer"}) Create(key.Path() + u"\\" + name);
  for (auto name : {u"z", u"a", u"M"}) Set(key, name, REG_BINARY, Bytes({1, 2, 3}));
  Set(key, u"a", REG_BINARY, Bytes({1, 2, 3, 4, 5}));  // keeps its place

  std::vector<std::u16string> keys, values;
  SubKey sub;
  Value v;
  for (ULONG i = 0; key.EnumerateSubKey(i, &sub) == STATUS_SUCCESS; ++i) keys.push_back(sub.name);
  for (ULONG i = 0; key.EnumerateValue(i, &v) == STATUS_SUCCESS; ++i) values.push_back(v.name);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"A", u"b", u"c", u"Longer"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"M"}));
  EXPECT_EQ(key.EnumerateSubKey(4, &sub), STATUS_NO_MORE_ENTRIES);

  KeyInfo info;
  ASSERT_EQ(key.QueryInfo(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.name, u"Order");
  EXPECT_EQ(info.subKeys, 4u);
  EXPECT_EQ(info.maxSubKeyNameLength, 6u);
  EXPECT_EQ(info.values, 3u);
  EXPECT_EQ(info.maxValueNameLength, 1u);
  EXPECT_EQ(info.maxValueDataLength, 5u);
  EXPECT_GT(info.lastWriteTime, 0);
}

TEST_F(RegistryStore, DeleteKeys) {
  Key parent = Create(u"HKLM\\SOFTWARE\\Parent");
  Key child = Create(u"HKLM\\SOFTWARE\\Parent\\Child");
  Set(child, u"v", REG_DWORD, Bytes({1, 0, 0, 0}));
  EXPECT_EQ(parent.Delete(), STATUS_CANNOT_DELETE);
  EXPECT_EQ(parent.DeleteTree(), STATUS_SUCCESS);

  Key gone;
  Value v;
  EXPECT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Parent", &gone), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(child.QueryValue(u"v", &v), STATUS_KEY_DELETED);
  DWORD d = 1;
  EXPECT_EQ(child.SetValue(u"v", REG_DWORD, &d, sizeof d), STATUS_KEY_DELETED);
  EXPECT_EQ(child.Delete(), STATUS_KEY_DELETED);

  Key leaf = Create(u"HKLM\\SOFTWARE\\Leaf");
  EXPECT_EQ(leaf.Delete(), STATUS_SUCCESS);
  EXPECT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Leaf", &gone), STATUS_OBJECT_NAME_NOT_FOUND);

  for (std::u16string_view path : {u"\\Registry", u"HKLM", u"HKLM\\SOFTWARE", u"HKLM\\Software\\Wow6432Node",
                                   u"HKLM\\SYSTEM", u"HKU"}) {
    Key builtIn;
    ASSERT_EQ(OpenKey(path, &builtIn), STATUS_SUCCESS);
    EXPECT_EQ(builtIn.DeleteTree(), STATUS_ACCESS_DENIED);
  }
}

TEST_F(RegistryStore, CorruptValuesFileHarmsOnlyItsKey) {
  struct Damage {
    const char* what;
    void (*apply)(std::string* bytes);
  } damages[] = {
      {"garbage", [](std::string* b) { *b = "not a registry file at all"; }},
      {"empty", [](std::string* b) { b->clear(); }},
      {"truncated", [](std::string* b) { b->resize(b->size() - 5); }},
      {"one byte flipped", [](std::string* b) { (*b)[14] ^= 0x01; }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    Key hurt = Create(u"HKLM\\SOFTWARE\\Hurt");
    Key child = Create(u"HKLM\\SOFTWARE\\Hurt\\Child");
    Key other = Create(u"HKLM\\SOFTWARE\\Other");
    Set(hurt, u"v", REG_DWORD, Bytes({1, 0, 0, 0}));
    Set(child, u"v", REG_DWORD, Bytes({2, 0, 0, 0}));
    Set(other, u"v", REG_DWORD, Bytes({3, 0, 0, 0}));

    auto file = hurt.Directory() / ".values";
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    damage.apply(&bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    Value v;
    KeyInfo info;
    EXPECT_EQ(hurt.QueryValue(u"v", &v), STATUS_REGISTRY_CORRUPT);
    EXPECT_EQ(hurt.QueryInfo(&info), STATUS_REGISTRY_CORRUPT);
    DWORD d = 9;
    EXPECT_EQ(hurt.SetValue(u"w", REG_DWORD, &d, sizeof d), STATUS_REGISTRY_CORRUPT);
    ASSERT_EQ(child.QueryValue(u"v", &v), STATUS_SUCCESS);
    EXPECT_EQ(v.data, Bytes({2, 0, 0, 0}));
    ASSERT_EQ(other.QueryValue(u"v", &v), STATUS_SUCCESS);
    EXPECT_EQ(v.data, Bytes({3, 0, 0, 0}));

    // Deleting the damaged key repairs the store.
    EXPECT_EQ(hurt.DeleteTree(), STATUS_SUCCESS);
    hurt = Create(u"HKLM\\SOFTWARE\\Hurt");
    EXPECT_EQ(hurt.SetValue(u"w", REG_DWORD, &d, sizeof d), STATUS_SUCCESS);
    EXPECT_EQ(other.DeleteTree(), STATUS_SUCCESS);
    EXPECT_EQ(hurt.DeleteTree(), STATUS_SUCCESS);
  }
}

// Reads of a key's values that were read before (and are kept with their file) see every change: by
// another Key object, of the same size each time, and a file rewritten where it lies.
TEST_F(RegistryStore, ReadsSeeEveryChange) {
  Key writer = Create(u"HKLM\\SOFTWARE\\Changing");
  Key reader;
  ASSERT_EQ(OpenKey(u"HKLM\\SOFTWARE\\Changing", &reader), STATUS_SUCCESS);
  Value v;
  KeyInfo info;
  for (int i = 0; i < 50; ++i) {
    Set(writer, u"n", REG_DWORD, Bytes({i, 0, 0, 0}));
    ASSERT_EQ(reader.QueryValue(u"n", &v), STATUS_SUCCESS);
    EXPECT_EQ(v.data, Bytes({i, 0, 0, 0}));
    ASSERT_EQ(reader.EnumerateValue(0, &v), STATUS_SUCCESS);
    EXPECT_EQ(v.data, Bytes({i, 0, 0, 0}));
  }
  Set(writer, u"m", REG_SZ, Bytes({'a', 0}));
  ASSERT_EQ(reader.QueryInfo(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(writer.DeleteValue(u"n"), STATUS_SUCCESS);
  EXPECT_EQ(reader.QueryValue(u"n", &v), STATUS_OBJECT_NAME_NOT_FOUND);

  const auto file = reader.Directory() / ".values";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "damaged";
  EXPECT_EQ(reader.QueryValue(u"m", &v), STATUS_REGISTRY_CORRUPT);
  EXPECT_EQ(writer.DeleteTree(), STATUS_SUCCESS);
  EXPECT_EQ(reader.QueryValue(u"m", &v), STATUS_KEY_DELETED);
}

}  // namespace
}  // namespace jov::registry
