// The installer's logging action loaded as the installer loads it, run against a session whose log
// is a file of the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/build_paths.h"
#include "registry/winreg.h"
#include "testsupport/temp_machine.h"
#include "win32/msi.h"

namespace {

using Entry = UINT (*)(MSIHANDLE);

class JovLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(std::string(JOV_LOG_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    entry_ = reinterpret_cast<Entry>(dlsym(library_, "jov_log"));
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }
  // Runs the action in a new session and returns the session's log.
  std::string Run(UINT* result) {
    const auto log = machine_.root() / "install.log";
    std::filesystem::remove(log);
    const MSIHANDLE session = jov::win32::OpenInstallerSession(log);
    *result = entry_(session);
    MsiCloseHandle(session);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void SetValue(DWORD type, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"RetDifxCmd", 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  jov::testing::TempMachine machine_;
  void* library_ = nullptr;
  Entry entry_ = nullptr;
};

TEST_F(JovLogTest, NoKeyLogsZero) {
  UINT result = 1;
  EXPECT_EQ(Run(&result), "Log: JOV_TEST : returned value of difxcmd = 0x0\n");
  EXPECT_EQ(result, 0u);
}

TEST_F(JovLogTest, StoredValueIsLoggedInUpperCaseHex) {
  struct Case {
    DWORD type;
    std::vector<BYTE> data;
    const char* line;
  } cases[] = {
      {REG_DWORD, {0xFF, 0, 0, 0}, "Log: JOV_TEST : returned value of difxcmd = 0xFF\n"},
      {REG_DWORD, {0, 0, 0, 0}, "Log: JOV_TEST : returned value of difxcmd = 0x0\n"},
      {REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}, "Log: JOV_TEST : returned value of difxcmd = 0xDEADBEEF\n"},
      // The type is not checked: four bytes of any value are the number.
      {REG_BINARY, {0x0A, 0x01, 0, 0}, "Log: JOV_TEST : returned value of difxcmd = 0x10A\n"},
      // A value that does not fit four bytes is not read.
      {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, "Log: JOV_TEST : returned value of difxcmd = 0x0\n"},
  };
  for (const Case& c : cases) {
    SetValue(c.type, c.data);
    UINT result = 1;
    EXPECT_EQ(Run(&result), c.line);
    EXPECT_EQ(result, 0u);
  }
}

TEST_F(JovLogTest, NoSessionStillSucceeds) {
  SetValue(REG_DWORD, {0xFF, 0, 0, 0});
  EXPECT_EQ(entry_(0), 0u);
  EXPECT_EQ(entry_(12345), 0u);
}

TEST(MsiRecordTest, TemplateFieldsAndHandles) {
  jov::testing::TempDir dir;
  const MSIHANDLE session = jov::win32::OpenInstallerSession(dir.path() / "x.log");
  const MSIHANDLE record = MsiCreateRecord(2);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(MsiRecordSetStringA(record, 0, "[2] and [1] [3] [x]"), ERROR_SUCCESS);
  EXPECT_EQ(MsiRecordSetStringA(record, 1, "one"), ERROR_SUCCESS);
  EXPECT_EQ(MsiRecordSetStringA(record, 2, "two"), ERROR_SUCCESS);
  EXPECT_EQ(MsiRecordSetStringA(record, 3, "three"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiRecordSetStringA(session, 1, "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiProcessMessage(record, INSTALLMESSAGE_INFO, session), -1);
  EXPECT_EQ(MsiProcessMessage(session, INSTALLMESSAGE_INFO, record), 1);
  EXPECT_EQ(MsiCloseHandle(record), ERROR_SUCCESS);
  EXPECT_EQ(MsiCloseHandle(record), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiCloseHandle(session), ERROR_SUCCESS);
  std::ifstream in(dir.path() / "x.log");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "two and one [3] [x]");
}

}  // namespace
