// The shell, session, environment and version calls over the desktop's databases of a temporary
// machine: natural order, variables and their defaults, file types and associated programs, sessions
// and the version resource.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/dos_path.h"
#include "base/text.h"
#include "testsupport/temp_machine.h"
#include "win32/sessions.h"
#include "win32/shell.h"
#include "win32_test_support.h"

namespace {

// Sets an environment variable for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ShellTest, StrCmpLogicalOrdersDigitRunsAsNumbers) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  };
  const Case cases[] = {{u"file2", u"file10", -1}, {u"File10", u"file2", 1}, {u"abc", u"ABC", 0},
                        {u"a", u"ab", -1},         {u"x007", u"x7", 0},      {u"20", u"3", 1},
                        {u"", u"", 0},             {u"b1", u"a2", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(StrCmpLogicalW(c.a, c.b), c.expected) << jov::Utf16ToUtf8(c.a) << " " << jov::Utf16ToUtf8(c.b);
  }
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'C', machine_.root());
    data_ = machine_.root() / "share";
    std::filesystem::create_directories(data_ / "mime" / "text");
    std::filesystem::create_directories(data_ / "applications");
    std::filesystem::create_directories(machine_.root() / "config");
    std::ofstream(data_ / "mime" / "globs2") << "# globs\n50:text/x-divar-test:*.dvt\n";
    std::ofstream(data_ / "mime" / "text" / "x-divar-test.xml")
        << "<?xml version=\"1.0\"?>\n<mime-type type=\"text/x-divar-test\">\n"
           "  <comment xml:lang=\"de\">Testdokument</comment>\n  <comment>Divar test document</comment>\n"
           "</mime-type>\n";
    std::ofstream(data_ / "applications" / "divar-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << (machine_.root() / "viewer").string() << " %f\n";
    std::ofstream(machine_.root() / "viewer") << "#!/bin/sh\n";
    std::filesystem::permissions(machine_.root() / "viewer", std::filesystem::perms::owner_all);
    std::ofstream(machine_.root() / "config" / "mimeapps.list")
        << "[Default Applications]\ntext/x-divar-test=divar-viewer.desktop\n";
    std::ofstream(machine_.root() / "document.dvt") << "x";
    std::ofstream(machine_.root() / "other.qqq") << "x";
  }
  void TearDown() override { jov::SetDriveRoot(u'C', {}); }

  jov::testing::TempMachine machine_;
  std::filesystem::path data_;
  ScopedVariable dataHome_{"XDG_DATA_HOME", machine_.root().string() + "/share"};
  ScopedVariable dataDirs_{"XDG_DATA_DIRS", machine_.root().string() + "/none"};
  ScopedVariable configHome_{"XDG_CONFIG_HOME", machine_.root().string() + "/config"};
  ScopedVariable configDirs_{"XDG_CONFIG_DIRS", machine_.root().string() + "/none"};
};

TEST_F(DesktopTest, EnvironmentDefaultsOfTheMachine) {
  WCHAR value[MAX_PATH] = {};
  unsetenv("LOCALAPPDATA");
  ASSERT_GT(GetEnvironmentVariableW(u"LOCALAPPDATA", value, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(value), u"C:\\share") << "the user's data folder on drive C:";
  ASSERT_GT(GetEnvironmentVariableW(u"ProgramData", value, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(value), u"C:\\ProgramData");
  ASSERT_EQ(GetEnvironmentVariableW(u"SystemDrive", value, MAX_PATH), 2u);
  EXPECT_EQ(std::u16string(value), u"C:");
  EXPECT_GT(GetEnvironmentVariableW(u"USERNAME", value, MAX_PATH), 0u);
  {
    ScopedVariable set("LOCALAPPDATA", "C:\\elsewhere");
    EXPECT_EQ(GetEnvironmentVariableW(u"LOCALAPPDATA", value, 3), 13u) << "the size needed";
    EXPECT_EQ(GetEnvironmentVariableW(u"LOCALAPPDATA", value, MAX_PATH), 12u);
    EXPECT_EQ(std::u16string(value), u"C:\\elsewhere");
  }
  EXPECT_EQ(GetEnvironmentVariableW(u"JOV_NO_SUCH_VARIABLE", value, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(DesktopTest, FileTypesAndTheirPrograms) {
  WCHAR program[MAX_PATH] = {};
  EXPECT_GT(reinterpret_cast<intptr_t>(FindExecutableW(u"C:\\document.dvt", nullptr, program)), 32);
  EXPECT_EQ(std::u16string(program), u"C:\\viewer");
  EXPECT_EQ(reinterpret_cast<intptr_t>(FindExecutableW(u"document.dvt", u"C:\\", program)) > 32, true);
  EXPECT_EQ(reinterpret_cast<intptr_t>(FindExecutableW(u"C:\\other.qqq", nullptr, program)), SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<intptr_t>(FindExecutableW(u"C:\\missing.dvt", nullptr, program)), SE_ERR_FNF);

  SHFILEINFOW info{};
  ASSERT_NE(SHGetFileInfoW(u"any.dvt", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES), 0u);
  EXPECT_EQ(std::u16string(info.szTypeName), u"Divar test document");
  ASSERT_NE(SHGetFileInfoW(u"any.xyz", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES), 0u);
  EXPECT_EQ(std::u16string(info.szTypeName), u"XYZ File");
  ASSERT_NE(SHGetFileInfoW(u"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES), 0u);
  EXPECT_EQ(std::u16string(info.szTypeName), u"File folder");
  EXPECT_EQ(SHGetFileInfoW(u"C:\\missing.dvt", 0, &info, sizeof info, SHGFI_TYPENAME), 0u) << "must exist";
}

// The "Open with" chooser's programs: the type's default first, then the other installed programs by
// entry name; field codes filled, quotes grouping words; hidden entries and missing programs left out.
TEST_F(DesktopTest, OpenWithProgramsOfAFile) {
  const std::string viewer = (machine_.root() / "viewer").string();
  std::ofstream(data_ / "applications" / "a-editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Editor\nExec=" << viewer << " --title \"My Editor\" 100%% %U %i\n";
  std::ofstream(data_ / "applications" / "b-plain.desktop")
      << "[Desktop Entry]\nType=Application\nName=Plain\nExec=" << viewer << "\n";
  std::ofstream(data_ / "applications" / "c-hidden.desktop")
      << "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\nExec=" << viewer << " %f\n";
  std::ofstream(data_ / "applications" / "d-missing.desktop")
      << "[Desktop Entry]\nType=Application\nName=Missing\nExec=/nonexistent/program %f\n";
  const std::string file = (machine_.root() / "document.dvt").string();
  const auto programs = jov::win32::OpenWithPrograms(u"C:\\document.dvt");
  ASSERT_EQ(programs.size(), 3u);
  EXPECT_EQ(programs[0].name, u"Viewer");
  EXPECT_TRUE(programs[0].handlesType);
  EXPECT_EQ(programs[0].command, (std::vector<std::string>{viewer, file}));
  EXPECT_EQ(programs[1].name, u"Editor");
  EXPECT_FALSE(programs[1].handlesType);
  EXPECT_EQ(programs[1].command, (std::vector<std::string>{viewer, "--title", "My Editor", "100%", file}));
  EXPECT_EQ(programs[2].name, u"Plain");
  EXPECT_EQ(programs[2].command, (std::vector<std::string>{viewer, file})) << "the file added at the end";
  EXPECT_TRUE(jov::win32::OpenWithPrograms(u"C:\\missing.dvt").empty());
}

TEST_F(DesktopTest, SessionsAndVersion) {
  std::ofstream(machine_.root() / "session.conf") << "id=3\nuser=" << getuid() << "\nactive=yes\n";
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
  if (!std::filesystem::exists("/run/systemd/seats/seat0")) {
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(sessions[0].SessionId, 3u);
    EXPECT_EQ(sessions[0].State, WTSActive);
  }
  WTSFreeMemory(sessions);
  // The remote-session metric follows the own session's seat.
  if (!std::filesystem::exists("/run/systemd/seats/seat0")) {
    EXPECT_FALSE(jov::win32::IsRemoteSession());
    std::ofstream(machine_.root() / "session.conf") << "id=3\nuser=" << getuid() << "\nactive=yes\nremote=yes\n";
    EXPECT_TRUE(jov::win32::IsRemoteSession());
    std::ofstream(machine_.root() / "session.conf") << "id=3\nuser=" << getuid() + 1 << "\nremote=yes\n";
    EXPECT_FALSE(jov::win32::IsRemoteSession()) << "another user's session is not this process's";
  }

  const std::u16string self = jov::Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").string());
  const DWORD size = GetFileVersionInfoSizeW(self.c_str(), nullptr);
  ASSERT_GE(size, sizeof(VS_FIXEDFILEINFO));
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\missing.exe", nullptr), 0u);
}

}  // namespace
