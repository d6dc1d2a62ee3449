// jovreg run as a process against a fresh machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/store.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"

extern char** environ;

namespace {

using jov::registry::Key;
using jov::registry::Value;

struct Result {
  int exitCode = -1;
  std::string out, err;
};

class Jovreg : public ::testing::Test {
 protected:
  // Runs jovreg with --root of this test's machine (or on JOV_ROOT alone when withRoot is false).
  Result Jov(std::vector<std::string> args, bool withRoot = true) {
    if (withRoot) args.insert(args.begin(), {"--root", machine_.root().string()});
    std::string path = jov::testing::SiblingBinary("jovreg").string();
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto outFile = output_.path() / "out", errFile = output_.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    Result run;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Read(outFile);
    run.err = Read(errFile);
    return run;
  }
  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Value Stored(std::u16string_view key, std::u16string_view name) {
    Key k;
    Value v;
    EXPECT_EQ(jov::registry::OpenKey(key, &k), STATUS_SUCCESS);
    EXPECT_EQ(k.QueryValue(name, &v), STATUS_SUCCESS);
    return v;
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir output_;
};

constexpr char kKey[] = "HKLM\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";
constexpr char16_t kWideKey[] = u"HKLM\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";

TEST_F(Jovreg, SetsAndShowsEveryType) {
  struct Case {
    std::vector<std::string> args;  // NAME TYPE VALUE...
    ULONG type;
    std::vector<BYTE> bytes;
    std::string shown;
  } cases[] = {
      {{"RecInhibit", "dword", "0x40000"}, REG_DWORD, {0, 0, 4, 0}, "RecInhibit    REG_DWORD    0x40000 (262144)"},
      {{"MaxFsMetaFlg", "REG_DWORD", "4294967295"}, REG_DWORD, {255, 255, 255, 255}, "0xFFFFFFFF (4294967295)"},
      {{"Q", "qword", "0x0102030405060708"}, REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}, "Q    REG_QWORD    0x102030405060708"},
      {{"IconFolder", "sz", "C:\\icons\\"}, REG_SZ, {'C', 0, ':', 0, '\\', 0, 'i', 0, 'c', 0, 'o', 0, 'n', 0, 's', 0, '\\', 0, 0, 0},
       "IconFolder    REG_SZ    C:\\icons\\"},
      {{"Path", "expand_sz", "%X%"}, REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}, "Path    REG_EXPAND_SZ    %X%"},
      {{"Icons", "multi_sz", "a", "\xC3\xA9"}, REG_MULTI_SZ, {'a', 0, 0, 0, 0xE9, 0, 0, 0, 0, 0},
       "Icons    REG_MULTI_SZ    a\\0\xC3\xA9"},
      {{"Empty", "multi_sz"}, REG_MULTI_SZ, {0, 0}, "Empty    REG_MULTI_SZ    "},
      {{"", "binary", "00ff7F"}, REG_BINARY, {0x00, 0xFF, 0x7F}, "(Default)    REG_BINARY    00FF7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"set", kKey};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result set = Jov(args, false);  // the machine comes from JOV_ROOT
    ASSERT_EQ(set.exitCode, 0) << set.err;
    Value v = Stored(kWideKey, std::u16string(c.args[0].begin(), c.args[0].end()));
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.data, c.bytes);
    Result show = Jov({"show", kKey});
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_NE(show.out.find(c.shown), std::string::npos) << show.out;
  }
  // The 32-bit view shows the same key.
  Result show = Jov({"show", "HKLM\\SOFTWARE\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings"});
  EXPECT_NE(show.out.find("RecInhibit"), std::string::npos);
}

TEST_F(Jovreg, BadInputIsRefusedAndChangesNothing) {
  ASSERT_EQ(Jov({"set", kKey, "Kept", "dword", "7"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"set", kKey, "Kept", "dword", "4294967296"}, "not a 32-bit number"},
      {{"set", kKey, "Kept", "dword", "-1"}, "not a 32-bit number"},
      {{"set", kKey, "Kept", "dword", "0x"}, "not a 32-bit number"},
      {{"set", kKey, "Kept", "qword", "18446744073709551616"}, "not a 64-bit number"},
      {{"set", kKey, "Kept", "binary", "0"}, "even number"},
      {{"set", kKey, "Kept", "binary", "zz"}, "not hexadecimal"},
      {{"set", kKey, "Kept", "float", "1"}, "unknown type"},
      {{"set", kKey, "Kept", "sz"}, "exactly one VALUE"},
      {{"set", kKey, "Kept", "multi_sz", "a", ""}, "cannot be empty"},
      {{"set", kKey, "Kept"}, "usage"},
      {{"set", "SOFTWARE\\Relative", "v", "dword", "1"}, "not a registry key path"},
      {{"set", std::string(kKey) + "\\" + std::string(256, 'k'), "v", "dword", "1"}, "name too long"},
      {{"set", kKey, std::string(16384, 'v'), "dword", "1"}, "name too long"},
      {{"delete", kKey, "Absent"}, "no such value"},
      {{"delete", "HKLM\\SOFTWARE\\Absent"}, "no such key"},
      {{"delete", "HKLM\\SOFTWARE"}, "built-in key"},
      {{"show", "HKLM\\SOFTWARE\\Absent"}, "no such key"},
      {{"frobnicate"}, "usage"},
      {{}, "usage"},
      {{"--root", "/nonexistent/machine", "show"}, "no such machine root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Result run = Jov(c.args, c.args.empty() || c.args[0] != "--root");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  Value v = Stored(kWideKey, u"Kept");
  EXPECT_EQ(v.data, std::vector<BYTE>({7, 0, 0, 0}));
  Key key;
  std::vector<Value> values;
  std::vector<jov::registry::SubKey> subKeys;
  ASSERT_EQ(jov::registry::OpenKey(kWideKey, &key), STATUS_SUCCESS);
  ASSERT_EQ(key.ReadValues(&values), STATUS_SUCCESS);
  ASSERT_EQ(key.ReadSubKeys(&subKeys), STATUS_SUCCESS);
  EXPECT_EQ(values.size(), 1u);
  EXPECT_TRUE(subKeys.empty());
  EXPECT_EQ(jov::registry::OpenKey(u"HKLM\\SOFTWARE\\Relative", &key), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Help is answered on standard output with any command, before the machine is looked at, and changes nothing.
TEST_F(Jovreg, HelpWithAnyCommandChangesNothing) {
  ASSERT_EQ(Jov({"set", kKey, "Kept", "dword", "7"}).exitCode, 0);
  const std::vector<std::string> asks[] = {
      {"--help"}, {"-h"}, {"help"}, {"show", "--help"}, {"set", kKey, "Kept", "dword", "8", "--help"},
      {"delete", kKey, "-h"}, {"delete", kKey, "Kept", "--help"}, {"frobnicate", "--help"},
  };
  for (const auto& args : asks) {
    SCOPED_TRACE(args[0] + " " + args.back());
    Result run = Jov(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("usage: jovreg [--root DIR] show [KEY]\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("which must exist"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(Stored(kWideKey, u"Kept").data, std::vector<BYTE>({7, 0, 0, 0}));
  // Asked on a machine root that does not exist, it answers without a word about the machine.
  Result run = Jov({"--root", "/nonexistent/machine", "show", "--help"}, false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(Jovreg, DeletesValuesAndKeys) {
  ASSERT_EQ(Jov({"set", kKey, "A", "dword", "1"}).exitCode, 0);
  ASSERT_EQ(Jov({"set", kKey, "B", "dword", "2"}).exitCode, 0);
  ASSERT_EQ(Jov({"set", std::string(kKey) + "\\Sub", "C", "dword", "3"}).exitCode, 0);
  EXPECT_EQ(Jov({"delete", kKey, "a"}).exitCode, 0);
  Result show = Jov({"show", kKey});
  EXPECT_EQ(show.out.find("    A    "), std::string::npos);
  EXPECT_NE(show.out.find("    B    "), std::string::npos);
  EXPECT_NE(show.out.find("Settings\\Sub\n    C    REG_DWORD"), std::string::npos) << show.out;

  EXPECT_EQ(Jov({"delete", kKey}).exitCode, 0);
  Key key;
  EXPECT_EQ(jov::registry::OpenKey(kWideKey, &key), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(jov::registry::OpenKey(u"HKLM\\SOFTWARE\\Zarv Corporation\\Velarion Software", &key), STATUS_SUCCESS);
}

TEST_F(Jovreg, CorruptKeyIsReportedAndTheRestShown) {
  ASSERT_EQ(Jov({"set", "HKLM\\SOFTWARE\\Hurt", "v", "dword", "1"}).exitCode, 0);
  ASSERT_EQ(Jov({"set", "HKLM\\SOFTWARE\\Hurt\\Child", "c", "dword", "2"}).exitCode, 0);
  ASSERT_EQ(Jov({"set", "HKLM\\SOFTWARE\\Whole", "w", "dword", "3"}).exitCode, 0);
  Key hurt;
  ASSERT_EQ(jov::registry::OpenKey(u"HKLM\\SOFTWARE\\Hurt", &hurt), STATUS_SUCCESS);
  std::ofstream(hurt.Directory() / ".values", std::ios::trunc) << "garbage";

  Result show = Jov({"show", "HKLM\\SOFTWARE"});
  EXPECT_EQ(show.exitCode, 1);
  EXPECT_NE(show.err.find("\\Registry\\Machine\\SOFTWARE\\Hurt are corrupt"), std::string::npos) << show.err;
  EXPECT_NE(show.out.find("    c    REG_DWORD"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("    w    REG_DWORD"), std::string::npos) << show.out;
  EXPECT_NE(Jov({"set", "HKLM\\SOFTWARE\\Hurt", "v", "dword", "1"}).exitCode, 0);

  EXPECT_EQ(Jov({"delete", "HKLM\\SOFTWARE\\Hurt"}).exitCode, 0);
  EXPECT_EQ(Jov({"show"}).exitCode, 0);
}

// A machine root that does not exist, is a file or is closed to the user is refused with the reason,
// and nothing is made; a user outside the machine's group is told permission is denied.
TEST_F(Jovreg, AMachineThatCannotBeUsedIsRefused) {
  const std::string jovreg = jov::testing::SiblingBinary("jovreg").string();
  const auto missing = output_.path() / "mistyped";
  const auto file = output_.path() / "file";
  std::ofstream(file) << "x";
  struct Case {
    std::filesystem::path root;
    std::string message;
  } cases[] = {{missing, "no machine at " + missing.string() + ": no such folder"},
               {file, "the machine root " + file.string() + " is not a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    setenv("JOV_ROOT", c.root.c_str(), 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show"}, std::vector<std::string>{"set", kKey, "v", "dword", "1"}}) {
      const auto run = jov::testing::RunProgram(jovreg, args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.rfind("jovreg: " + c.message, 0), 0u) << run.err;
    }
  }
  setenv("JOV_ROOT", machine_.root().c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(missing));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run jovreg as another user";
  ASSERT_EQ(Jov({"set", kKey, "v", "dword", "1"}).exitCode, 0);
  const auto outsider = [&](std::vector<std::string> args) {
    return jov::testing::RunProgram(jovreg, args, jov::testing::kOutsider);
  };
  auto run = outsider({"show", kKey});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("permission denied: the machine root"), std::string::npos) << run.err;
  // The root open to others, the registry not: the store's refusal is said as such, not as a built-in key.
  ASSERT_EQ(chmod(machine_.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(jov::registry::StoreDirectory().c_str(), 0770), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"show", kKey},
                                               std::vector<std::string>{"set", kKey, "v", "dword", "2"},
                                               std::vector<std::string>{"delete", kKey}}) {
    SCOPED_TRACE(args[0]);
    run = outsider(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("permission denied: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("built-in"), std::string::npos) << run.err;
  }
  EXPECT_EQ(Stored(kWideKey, u"v").data, std::vector<BYTE>({1, 0, 0, 0}));
}

}  // namespace
