// Programs started as a session's user, the program a command line names, and other processes seen
// through OpenProcess.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/dos_path.h"
#include "win32_test_support.h"
#include "win32/token.h"

namespace {

using jov::win32::testing::Handle;

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'C', "/");
    folder_ = machine_.root() / "Program Files" / "Zarv";
    std::filesystem::create_directories(folder_);
  }
  void Conf(uid_t user) { std::ofstream(machine_.root() / "session.conf") << "id=4\nuser=" << user << "\nactive=yes\n"; }
  // An executable script in the program folder that prints its arguments, one a line.
  std::filesystem::path Script(const std::string& name) {
    const auto path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done\nid -u\n";
    std::filesystem::permissions(path, std::filesystem::perms::all);
    return path;
  }
  static std::u16string Dos(const std::filesystem::path& path) {
    std::u16string dos = u"C:" + jov::Utf8ToUtf16(path.string());
    std::replace(dos.begin(), dos.end(), u'/', u'\\');
    return dos;
  }
  // Runs the command line as the token's user; its output.
  static std::string Run(HANDLE token, std::u16string line, BOOL* started) {
    HANDLE read = nullptr, write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    PROCESS_INFORMATION pi{};
    *started = CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(write);
    std::string out;
    if (*started) {
      out = jov::win32::testing::ReadAll(read);
      EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    CloseHandle(read);
    return out;
  }

  jov::testing::TempMachine machine_;
  std::filesystem::path folder_;
};

TEST_F(TokenTest, CommandLineNamesTheProgramAsThePlatformDoes) {
  Script("tool");
  std::filesystem::create_directories(folder_ / "sub dir");
  Script("sub dir/run.exe");
  std::string program;
  std::vector<std::string> argv;
  const std::u16string base = Dos(folder_);
  // Quoted: exactly the quoted file, ".exe" found as the project's file without it.
  ASSERT_TRUE(jov::win32::ResolveCommandLine(u"\"" + base + u"\\tool.exe\" a \"b c\"", &program, &argv));
  EXPECT_EQ(program, (folder_ / "tool").string());
  EXPECT_EQ(argv, (std::vector<std::string>{program, "a", "b c"}));
  ASSERT_TRUE(jov::win32::ResolveCommandLine(u"\"" + base + u"\\sub dir\\run.exe\"", &program, &argv));
  EXPECT_EQ(program, (folder_ / "sub dir" / "run.exe").string());
  // Unquoted with blanks: the shortest run of words that names a file wins.
  ASSERT_TRUE(jov::win32::ResolveCommandLine(base + u"\\sub dir\\run x", &program, &argv));
  EXPECT_EQ(program, (folder_ / "sub dir" / "run.exe").string()) << "no extension: .exe is added";
  Script("../../Program");
  ASSERT_TRUE(jov::win32::ResolveCommandLine(Dos(machine_.root()) + u"\\Program Files\\Zarv\\tool.exe x", &program, &argv));
  EXPECT_EQ(program, (machine_.root() / "Program").string());
  EXPECT_EQ(argv.back(), "x");
  // A name without a folder: the PATH folders (after the program's own and the current folder).
  ASSERT_TRUE(jov::win32::ResolveCommandLine(u"sh.exe -c true", &program, &argv));
  EXPECT_EQ(std::filesystem::path(program).filename(), "sh");
  EXPECT_FALSE(jov::win32::ResolveCommandLine(u"\"" + base + u"\\missing.exe\"", &program, &argv));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(jov::win32::ResolveCommandLine(u"nowhere_at_all x", &program, &argv));
}

TEST_F(TokenTest, StartsProgramsAsTheSessionUser) {
  HANDLE token = nullptr;
  EXPECT_FALSE(WTSQueryUserToken(4, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN) << "no session";
  Conf(getuid());
  ASSERT_TRUE(WTSQueryUserToken(4, &token));
  Handle user(token);
  HANDLE primary = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(user, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary));
  Handle copy(primary);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(copy, TokenElevation, &elevation, sizeof elevation, &size));
  EXPECT_EQ(elevation.TokenIsElevated, geteuid() == 0 ? 1u : 0u);
  TOKEN_LINKED_TOKEN linked{};
  EXPECT_FALSE(GetTokenInformation(copy, TokenLinkedToken, &linked, sizeof linked, &size));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_LOGON_SESSION);

  // The session's environment names its user, and its home: the account's, or the one session.conf sets.
  const auto variablesOf = [](HANDLE of) {
    void* environment = nullptr;
    std::map<std::u16string, std::u16string> variables;
    if (!CreateEnvironmentBlock(&environment, of, FALSE)) return variables;
    for (auto* p = static_cast<const char16_t*>(environment); *p; p += std::char_traits<char16_t>::length(p) + 1) {
      const std::u16string v(p);
      EXPECT_TRUE(variables.emplace(v.substr(0, v.find(u'=')), v.substr(v.find(u'=') + 1)).second) << "once";
    }
    DestroyEnvironmentBlock(environment);
    return variables;
  };
  const auto environmentOf = [&](HANDLE of) {
    auto variables = variablesOf(of);
    return std::make_pair(variables[u"LOGNAME"], variables[u"HOME"]);
  };
  const auto [name, home] = environmentOf(copy);
  EXPECT_FALSE(name.empty());
  EXPECT_FALSE(home.empty());
  // The session's programs run on this machine, named by its root also when this process's own
  // environment lacks it (a service started on the default root).
  const std::u16string root = jov::Utf8ToUtf16(machine_.root().string());
  EXPECT_EQ(variablesOf(copy)[u"JOV_ROOT"], root);
  unsetenv("JOV_ROOT");
  EXPECT_EQ(variablesOf(copy)[u"JOV_ROOT"], root);
  setenv("JOV_ROOT", machine_.root().c_str(), 1);
  std::ofstream(machine_.root() / "session.conf", std::ios::app) << "home=/tmp/elsewhere\n";
  ASSERT_TRUE(WTSQueryUserToken(4, &token));
  Handle elsewhere(token);
  EXPECT_EQ(environmentOf(elsewhere).second, u"/tmp/elsewhere");

  Script("echo args");
  BOOL started = FALSE;
  EXPECT_EQ(Run(copy, u"\"" + Dos(folder_) + u"\\echo args.exe\" \"a b\" c", &started),
            "a b\nc\n" + std::to_string(getuid()) + "\n");
  EXPECT_TRUE(started);
  Script("echo");
  EXPECT_EQ(Run(copy, Dos(folder_) + u"\\echo args.exe", &started), "args.exe\n" + std::to_string(getuid()) + "\n")
      << "unquoted, the first file a run of words names wins";

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  chmod(machine_.root().c_str(), 0755);
  Conf(65534);
  ASSERT_TRUE(WTSQueryUserToken(4, &token));
  Handle other(token);
  EXPECT_EQ(Run(other, u"\"" + Dos(folder_) + u"\\echo args.exe\"", &started), "65534\n");
}

TEST_F(TokenTest, OtherProcessesByTheirIds) {
  jov::win32::testing::Child sleeper;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::u16string line = u"sleep 30";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &sleeper.pi));
  sleeper.started = true;
  std::vector<DWORD> ids(4096);
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &needed));
  ids.resize(needed / sizeof(DWORD));
  EXPECT_NE(std::find(ids.begin(), ids.end(), sleeper.pi.dwProcessId), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), DWORD(getpid())), ids.end());
  {
    // A clone that shares this program's memory (as the leak checker's tracer does at exit) is part of
    // this program: no one may end it as a process of its own.
    std::vector<char> stack(64 * 1024);
    const pid_t part = clone(
        [](void*) -> int {
          for (;;) syscall(SYS_pause);
        },
        stack.data() + stack.size(), CLONE_VM | SIGCHLD, nullptr);
    ASSERT_GT(part, 0);
    std::vector<DWORD> seen(4096);
    ASSERT_TRUE(EnumProcesses(seen.data(), DWORD(seen.size() * sizeof(DWORD)), &needed));
    seen.resize(needed / sizeof(DWORD));
    EXPECT_EQ(std::find(seen.begin(), seen.end(), DWORD(part)), seen.end());
    kill(part, SIGKILL);
    waitpid(part, nullptr, 0);
  }

  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, sleeper.pi.dwProcessId));
  ASSERT_TRUE(process.h);
  HMODULE module = nullptr;
  ASSERT_TRUE(EnumProcessModules(process, &module, sizeof module, &needed));
  WCHAR name[260];
  ASSERT_GT(GetModuleFileNameExW(process, module, name, 260), 0u);
  EXPECT_EQ(std::filesystem::path(jov::Utf16ToUtf8(name)).filename(), "sleep");
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ASSERT_TRUE(TerminateProcess(process, 0));
  EXPECT_EQ(WaitForSingleObject(sleeper.pi.hProcess, 10000), WAIT_OBJECT_0);
  // The handle names that process, never a later one with its id.
  EXPECT_FALSE(TerminateProcess(process, 0));
  EXPECT_EQ(GetModuleFileNameExW(process, module, name, 260), 0u);
  EXPECT_FALSE(OpenProcess(PROCESS_TERMINATE, FALSE, sleeper.pi.dwProcessId));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
