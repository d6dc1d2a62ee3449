#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "base/dos_path.h"
#include "win32/processes.h"
#include "win32_test_support.h"

namespace {

using jov::win32::testing::Child;
using jov::win32::testing::Handle;
using jov::win32::testing::ReadAll;

TEST(CommandLine, SplitsByThePlatformRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  };
  const Case cases[] = {
      {u"", {}},
      {u"prog", {u"prog"}},
      {u"  prog  a\tb  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" -a", {u"C:\\Program Files\\x.exe", u"-a"}},
      {u"C:\\dir\\x.exe a\\\\b \\\"c", {u"C:\\dir\\x.exe", u"a\\\\b", u"\"c"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\\"b c\" d", {u"p", u"a\\b c", u"d"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      {u"p LangID=1041 CreateUtilityWithLocalSystemUser", {u"p", u"LangID=1041", u"CreateUtilityWithLocalSystemUser"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jov::win32::SplitCommandLine(c.line), c.args) << jov::Utf16ToUtf8(c.line);
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // Runs the helper and returns its standard output.
  std::string Run(const std::u16string& arguments, DWORD* exitCode, void* environment = nullptr,
                  const WCHAR* folder = nullptr) {
    HANDLE read = nullptr, write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    Handle r(read);
    Child child;
    const bool started = jov::win32::testing::Start(&child, "win32_helper", arguments, write, environment, folder);
    CloseHandle(write);
    if (!started) return "(not started)";
    const std::string out = ReadAll(r);
    *exitCode = child.Wait();
    return out;
  }

  jov::testing::TempMachine machine;
};

TEST_F(ProcessTest, ArgumentsReachTheProgramWithoutAShell) {
  DWORD code = 1;
  EXPECT_EQ(Run(u"args \"a b\" $HOME 'q' \"x\\\"y\" ;", &code), "a b\n$HOME\n'q'\nx\"y\n;\n");
  EXPECT_EQ(code, 0u);
}

TEST_F(ProcessTest, ExitCodeAndStillActive) {
  DWORD code = 0;
  Run(u"exit 3", &code);
  EXPECT_EQ(code, 3u);

  Child child;
  ASSERT_TRUE(jov::win32::testing::Start(&child, "win32_helper", u"hold-mutex Global\\M Global\\NoSuchEvent"));
  // The helper ends by itself (it cannot open the event) with its own code.
  EXPECT_EQ(child.Wait(), 102u);
  EXPECT_FALSE(TerminateProcess(child.pi.hProcess, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessTest, EnvironmentBlockAndWorkingFolder) {
  const char16_t block[] = u"GREETING=hello there\0OTHER=1\0";
  DWORD code = 1;
  EXPECT_EQ(Run(u"env GREETING", &code, const_cast<char16_t*>(block)), "hello there\n");
  // The child stays on its parent's machine even with its own environment.
  EXPECT_EQ(Run(u"env JOV_ROOT", &code, const_cast<char16_t*>(block)), machine.root().string() + "\n");
  const std::u16string folder = jov::Utf8ToUtf16(machine.root().string());
  EXPECT_EQ(Run(u"cwd", &code, nullptr, folder.c_str()), machine.root().string() + "\n");
}

TEST_F(ProcessTest, MissingProgramFails) {
  std::u16string line = u"/nonexistent/program arg";
  STARTUPINFOW si{};
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ProcessTest, IdentitiesAndModuleName) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
  WCHAR name[4096];
  const DWORD n = GetModuleFileNameW(nullptr, name, 4096);
  EXPECT_EQ(std::filesystem::path(jov::Utf16ToUtf8(std::u16string(name, n))).filename(), "win32_tests");
  WCHAR small[4];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], 0);
}

// The processes EnumProcesses lists: this one and those started on its machine; one of another machine
// root, or of none (the default root), is not listed. A relative root is taken from the working folder.
TEST_F(ProcessTest, OnlyTheProcessesOfThisMachineAreListed) {
  jov::testing::TempDir other;
  const std::string here = machine.root().string();
  struct Case {
    std::string root;  // JOV_ROOT of the child; empty: none
    std::filesystem::path folder;
    std::filesystem::path machine;
    bool listed;
  };
  const Case cases[] = {
      {here, "/", machine.root(), true},
      {here + "/", "/", machine.root(), true},
      {machine.root().filename().string(), machine.root().parent_path(), machine.root(), true},
      {other.path().string(), "/", other.path(), false},
      {"", "/", jov::DefaultMachineRoot(), false},
  };
  auto plain = [](std::filesystem::path p) {
    p = p.lexically_normal();
    return p.has_filename() ? p : p.parent_path();
  };
  for (const Case& c : cases) {
    // Started directly, so that the child has exactly this environment.
    std::string variable = c.root.empty() ? "PATH=/usr/bin" : "JOV_ROOT=" + c.root;
    char* env[] = {variable.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, c.folder.c_str());
    std::string sleep = "/bin/sleep", seconds = "30";
    char* argv[] = {sleep.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, env), 0);
    posix_spawn_file_actions_destroy(&actions);
    SCOPED_TRACE(c.root);
    // The new program's environment is in place a moment after the spawn returns.
    for (int i = 0; i < 10000 && !jov::win32::ProcessMachineRoot(pid); ++i) sched_yield();
    EXPECT_EQ(plain(jov::win32::ProcessMachineRoot(pid).value_or("?")), plain(c.machine));
    std::vector<DWORD> ids(4096);
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &needed));
    ids.resize(needed / sizeof(DWORD));
    EXPECT_EQ(std::find(ids.begin(), ids.end(), DWORD(pid)) != ids.end(), c.listed);
    EXPECT_NE(std::find(ids.begin(), ids.end(), DWORD(getpid())), ids.end());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

namespace {

// "explorer.exe" starts the desktop's opener with the drive paths as Linux paths.
TEST_F(ProcessTest, TheShellOpenerIsTheDesktopsWithLinuxPaths) {
  jov::testing::TempDir drive;
  jov::SetDriveRoot(u'Q', drive.path());
  setenv("JOV_DESKTOP_OPENER", jov::testing::SiblingBinary("win32_helper").c_str(), 1);
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  Handle r(read);
  std::u16string line = u"C:\\Windows\\EXPLORER.EXE args \"Q:\\docs\\a b.pdf\" /select,Q:\\docs\\x \\\\?\\Q:\\y other";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  Child child;
  child.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &child.pi) != FALSE;
  CloseHandle(write);
  ASSERT_TRUE(child.started);
  const std::string root = drive.path().string();
  EXPECT_EQ(ReadAll(r), root + "/docs/a b.pdf\n" + root + "/docs\n" + root + "/y\nother\n");
  EXPECT_EQ(child.Wait(), 0u);

  // Started unwaited; an opener that cannot be started is reported.
  EXPECT_TRUE(jov::win32::StartDetached(u"explorer.exe args"));
  setenv("JOV_DESKTOP_OPENER", (drive.path() / "missing").c_str(), 1);
  EXPECT_FALSE(jov::win32::StartDetached(u"explorer.exe \"Q:\\docs\""));
  unsetenv("JOV_DESKTOP_OPENER");
  jov::SetDriveRoot(u'Q', {});
}

}  // namespace
