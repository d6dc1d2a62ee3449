// jovfile run as a program on local folders of a fresh machine: what it lists and prints, and the words
// and exit status of each refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"

namespace {

class Jovfile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(machine_.root() / "l" / "dir");
    std::ofstream(machine_.root() / "l" / "dir" / "a.txt") << "hello\n";
    jov::SetDriveRoot(u'L', machine_.root() / "l");
  }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }
  static jov::testing::ProgramRun Run(const std::vector<std::string>& args, std::optional<uid_t> as = std::nullopt) {
    return jov::testing::RunProgram(jov::testing::SiblingBinary("jovfile"), args, as);
  }

  jov::testing::TempMachine machine_;
};

TEST_F(Jovfile, ListsAndPrintsAndSaysWhyItCannot) {
  auto run = Run({"ls", "L:\\dir\\*"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("-            6 a.txt\n"), std::string::npos) << run.out;
  run = Run({"cat", "L:\\dir\\a.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "hello\n");
  run = Run({"ls", "L:\\dir\\*.none"});  // a wildcard in a folder that exists: nothing matches
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "L:\\dir\\*.none: no entries\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ls", "L:\\nosuch\\*"}, "jovfile: L:\\nosuch\\: No such folder (Win32 error 3)\n"},
      {{"ls", "L:\\dir\\a.txt\\*"}, "jovfile: L:\\dir\\a.txt\\*: Not a folder (Win32 error 267)\n"},
      {{"ls", "L:\\dir\\missing"}, "jovfile: L:\\dir\\missing: No such file or directory (Win32 error 2)\n"},
      {{"cat", "L:\\dir\\missing"}, "jovfile: L:\\dir\\missing: No such file or directory (Win32 error 2)\n"},
      {{"cat", "L:\\dir"}, "jovfile: L:\\dir: Is a folder (jovfile ls 'L:\\dir\\*' lists it)\n"},
  };
  for (const auto& c : cases) {
    run = Run(c.args);
    EXPECT_EQ(run.status, 1) << c.args[1];
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(Run({"cat"}).status, 2);
}

// Help is answered on standard output with any command, even where no machine is, and reads nothing.
TEST_F(Jovfile, HelpWithAnyCommandReadsNothing) {
  const auto missing = machine_.root() / "mistyped";
  setenv("JOV_ROOT", missing.c_str(), 1);
  const std::vector<std::string> asks[] = {{"--help"}, {"-h"}, {"help"}, {"ls", "--help"}, {"cat", "L:\\dir\\a.txt", "-h"},
                                           {"vol", "E:\\", "--help"}, {"drives", "--help"}};
  for (const auto& args : asks) {
    const auto run = Run(args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.out.rfind("usage: jovfile <command> ...\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "") << args[0];
  }
  setenv("JOV_ROOT", machine_.root().c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(missing));
  const auto wrong = Run({"frobnicate"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err.rfind("usage: jovfile <command> ...\n", 0), 0u) << wrong.err;
}

TEST_F(Jovfile, AMachineThatCannotBeUsedAndAFileClosedToTheUserAreSaid) {
  const auto missing = machine_.root() / "mistyped";
  setenv("JOV_ROOT", missing.c_str(), 1);
  auto run = Run({"ls", "L:\\dir\\*"});
  setenv("JOV_ROOT", machine_.root().c_str(), 1);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("jovfile: no machine at " + missing.string() + ": no such folder", 0), 0u) << run.err;
  EXPECT_FALSE(std::filesystem::exists(missing));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run jovfile as another user";
  run = Run({"cat", "L:\\dir\\a.txt"}, jov::testing::kOutsider);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("permission denied: the machine root"), std::string::npos) << run.err;
  for (const auto& folder : {machine_.root(), machine_.root() / "l", machine_.root() / "l" / "dir"}) {
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod((machine_.root() / "l" / "dir" / "a.txt").c_str(), 0600), 0);
  run = Run({"cat", "L:\\dir\\a.txt"}, jov::testing::kOutsider);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "jovfile: L:\\dir\\a.txt: Permission denied (Win32 error 5)\n");
}

}  // namespace
