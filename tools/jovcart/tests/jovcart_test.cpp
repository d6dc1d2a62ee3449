// jovcart run as a program against a fresh machine root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "emu/drive.h"
#include "emu/write_enable.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"

namespace {

struct Outcome {
  int status;
  std::string out;
};

Outcome Jovcart(std::vector<std::string> args) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    std::string binary = jov::testing::SiblingBinary("jovcart").string();
    std::vector<char*> argv{binary.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

using jov::emu::DataDirection;
using jov::emu::ScsiRequest;

TEST(Jovcart, CartridgeLifeCycle) {
  jov::testing::TempMachine machine;
  ASSERT_EQ(Jovcart({"create", "c1", "KWC300R", "SER-1"}).status, 0);
  EXPECT_EQ(Jovcart({"create", "c1", "E1"}).status, 1);  // exists
  EXPECT_EQ(Jovcart({"create", "c2", "E9"}).status, 1);  // no such medium
  EXPECT_EQ(Jovcart({"create", "../c3", "E1"}).status, 1);
  ASSERT_EQ(Jovcart({"unit", "u1", "VMT-K12F", "ZV777777"}).status, 0);
  ASSERT_EQ(Jovcart({"load", "c1", "u1"}).status, 0);
  Outcome list = Jovcart({"list"});
  EXPECT_NE(list.out.find("cartridge c1 medium E1 serial SER-1\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("unit u1 type 8 serial ZV777777 cartridge c1 slot 0\n"), std::string::npos) << list.out;
  ASSERT_EQ(Jovcart({"fault", "u1", "sense", "op=25", "key=3", "asc=31", "ascq=00"}).status, 0);
  EXPECT_EQ(Jovcart({"fault", "u1", "sense", "op=25"}).status, 1);
  EXPECT_EQ(Jovcart({"fault", "u1", "list"}).out, "sense op=25 key=3 asc=31 ascq=00 times=1\n");

  {  // The unit, opened here, has the cartridge and the fault.
    jov::emu::EmulatedDrive drive(jov::emu::ReadUnitConfig("u1"));
    auto send = [&](std::vector<uint8_t> cdb, DataDirection dir, std::vector<uint8_t>& data) {
      cdb.resize(12, 0);
      return drive.Execute(ScsiRequest{cdb, dir, data, 180});
    };
    std::vector<uint8_t> none, cap(8), ch(8);
    send({0x03}, DataDirection::kNone, none);
    auto r = send({0x25}, DataDirection::kIn, cap);
    EXPECT_EQ(r.SenseKeyOf(), 3);
    EXPECT_EQ(r.Asc(), 0x31);
    ASSERT_TRUE(send({0xC7}, DataDirection::kIn, ch).Good());
    auto a = jov::emu::WriteEnableAnswer(&ch[4]);
    ASSERT_TRUE(send({0xC8, 2, 0, 6, 0, 0, a[0], a[1], a[2], a[3]}, DataDirection::kNone, none).Good());
    std::vector<uint8_t> list = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(send({0x04, 0x11}, DataDirection::kOut, list).Good());
    std::vector<uint8_t> data(32 * 2048, 0x5C);
    ASSERT_FALSE(send({0x2A, 0, 0, 0, 0x01, 0x00, 0, 0, 32}, DataDirection::kOut, data).Good());
    ASSERT_TRUE(send({0x2A, 0, 0, 0, 0, 0, 0, 0, 32}, DataDirection::kOut, data).Good());
  }
  EXPECT_EQ(Jovcart({"export", "c1", "12", "x.img"}).status, 1);
  auto image = machine.root() / "disc0.img";
  ASSERT_EQ(Jovcart({"export", "c1", "0", image.string()}).status, 0);
  struct stat st {};
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(12'219'392) * 2048);
  EXPECT_LT(st.st_blocks * 512, 16 << 20);  // sparse
  std::ifstream in(image, std::ios::binary);
  std::vector<char> sector(2048);
  in.read(sector.data(), 2048);
  EXPECT_EQ(sector[0], 0x5C);

  ASSERT_EQ(Jovcart({"unit", "u1", "11"}).status, 0);  // another model, the same cartridge
  EXPECT_NE(Jovcart({"list"}).out.find("unit u1 type 11 serial ZV777777 cartridge c1 slot 0\n"), std::string::npos);
  EXPECT_EQ(Jovcart({"unit", "u1", "VMT-K999"}).status, 1);
  ASSERT_EQ(Jovcart({"protect", "c1", "on"}).status, 0);
  ASSERT_EQ(Jovcart({"eject", "u1"}).status, 0);
  list = Jovcart({"list"});
  EXPECT_NE(list.out.find("cartridge c1 medium E1 serial SER-1 write-protected\n"), std::string::npos);
  EXPECT_NE(list.out.find("unit u1 type 11 serial ZV777777 cartridge - slot -1\n"), std::string::npos);
  EXPECT_EQ(Jovcart({"fault", "u1", "clear"}).status, 0);
  EXPECT_EQ(Jovcart({"fault", "u1", "list"}).out, "");
  EXPECT_EQ(Jovcart({"bogus"}).status, 2);
}

// A mistyped machine is not made by a command that needs an existing one; create and unit make a new
// one and say so.
TEST(Jovcart, OnlyCreateAndUnitMakeAMachine) {
  jov::testing::TempDir dir;
  const auto missing = dir.path() / "mistyped";
  const std::string jovcart = jov::testing::SiblingBinary("jovcart").string();
  setenv("JOV_ROOT", missing.c_str(), 1);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"},
                                               std::vector<std::string>{"load", "c1", "u1"},
                                               std::vector<std::string>{"fault", "u1", "list"}}) {
    const auto run = jov::testing::RunProgram(jovcart, args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err.rfind("jovcart: no machine at " + missing.string() + ": no such folder", 0), 0u) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  const auto made = jov::testing::RunProgram(jovcart, {"unit", "u1", "VMT-K12F"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "jovcart: a new machine at " + missing.string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(missing / "units" / "u1" / "unit.conf"));
  const auto file = dir.path() / "file";
  std::ofstream(file) << "x";
  setenv("JOV_ROOT", file.c_str(), 1);
  const auto refused = jov::testing::RunProgram(jovcart, {"create", "c1", "E1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is not a folder"), std::string::npos) << refused.err;
}

// Help is answered before anything else, and changes nothing; every refusal names what is wrong.
TEST(Jovcart, HelpAndErrors) {
  jov::testing::TempDir dir;
  const std::string jovcart = jov::testing::SiblingBinary("jovcart").string();
  const auto missing = dir.path() / "none";
  setenv("JOV_ROOT", missing.c_str(), 1);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"},
                                               std::vector<std::string>{"create", "--help"},
                                               std::vector<std::string>{"create", "c1", "KWC300R", "-h"},
                                               std::vector<std::string>{"unit", "u1", "VMT-K12U", "--help"}}) {
    const auto run = jov::testing::RunProgram(jovcart, args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.out.rfind("usage: jovcart <command> ...\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("at least 1090144 (the smallest disc"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "help makes no machine";
  const auto bare = jov::testing::RunProgram(jovcart, {});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.err.rfind("usage: jovcart", 0), 0u);

  jov::testing::TempMachine machine;
  ASSERT_EQ(Jovcart({"create", "c1", "KWC300R", "--capacity", "1090144"}).status, 0);
  ASSERT_EQ(Jovcart({"unit", "u1", "VMT-K12U"}).status, 0);
  ASSERT_EQ(Jovcart({"load", "c1", "u1"}).status, 0);
  // The unit open here holds its cartridge, as a running machine's unit does.
  jov::emu::EmulatedDrive drive(jov::emu::ReadUnitConfig("u1"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"protect", "c1", "on"}, 1, "jovcart: cartridge c1 is loaded in unit u1 (jovcart eject u1 takes it out)\n"},
      {{"export", "c1", "0", (machine.root() / "x.img").string()}, 1,
       "jovcart: cartridge c1 is loaded in unit u1 (jovcart eject u1 takes it out)\n"},
      {{"protect", "c9", "on"}, 1, "jovcart: no cartridge c9\n"},
      {{"eject", "unit1"}, 1, "jovcart: no unit unit1\n"},
      {{"load", "c1", "unit1"}, 1, "jovcart: no unit unit1\n"},
      {{"fault", "unit1", "list"}, 1, "jovcart: no unit unit1\n"},
  };
  for (const auto& c : cases) {
    const auto run = jov::testing::RunProgram(jovcart, c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(jov::testing::RunProgram(jovcart, {"export", "c1", "first", "x.img"}).status, 2);
}

// A capacity the file system cannot mount (and so format) is refused with the smallest it takes, which
// the usage names; the smallest is made.
TEST(Jovcart, ACapacityTheFileSystemCannotMountIsRefused) {
  jov::testing::TempMachine machine;
  const std::string jovcart = jov::testing::SiblingBinary("jovcart").string();
  const std::string smallest = "(the smallest disc the file system mounts and formats)";
  for (const char* sectors : {"600000", "1090112", "1090145"}) {
    const auto run = jov::testing::RunProgram(jovcart, {"create", "c1", "KWC3300R", "--capacity", sectors});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "jovcart: --capacity " + std::string(sectors) +
                           ": a disc holds whole 32-sector clusters, at least 1090144 sectors " + smallest + "\n");
  }
  const auto large = jov::testing::RunProgram(jovcart, {"create", "c1", "KWC300R", "--capacity", "12219424"});
  EXPECT_EQ(large.err, "jovcart: a R 25GB disc holds at most 12219392 sectors\n");
  EXPECT_FALSE(std::filesystem::exists(jov::emu::CartridgePath("c1")));
  EXPECT_NE(jov::testing::RunProgram(jovcart, {"bogus"}).err.find("at least 1090144 " + smallest), std::string::npos);
  EXPECT_EQ(Jovcart({"create", "c1", "KWC300R", "--capacity", "1090144"}).status, 0);
}

// The fault command lists the kinds it takes, names an unknown key as such, and fails when it cannot
// write the unit's fault file.
TEST(Jovcart, FaultsAreExplainedAndRefusalsSaid) {
  jov::testing::TempMachine machine;
  const std::string jovcart = jov::testing::SiblingBinary("jovcart").string();
  ASSERT_EQ(Jovcart({"unit", "u1", "VMT-K12F"}).status, 0);
  const auto usage = jov::testing::RunProgram(jovcart, {"fault", "u1"});
  EXPECT_EQ(usage.status, 2);
  for (const char* kind : {"sense op=", "read-error lba=", "power-loss after=", "damaged-track", "device-busy"}) {
    EXPECT_NE(usage.err.find(kind), std::string::npos) << kind << "\n" << usage.err;
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"fault", "u1", "read-error", "lbx=5"}, "unknown key 'lbx' in 'lbx=5' (keys: op key asc ascq"},
      {{"fault", "u1", "read-error", "lba=five"}, "bad number in 'lba=five'"},
      {{"fault", "u1", "reed-error", "lba=5"}, "unknown fault kind 'reed-error' (kinds: sense read-error"},
  };
  for (const auto& c : cases) {
    const auto run = jov::testing::RunProgram(jovcart, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Faults:\n  sense"), std::string::npos) << run.err;
  }
  EXPECT_EQ(Jovcart({"fault", "u1", "list"}).out, "");

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run jovcart as another user";
  // A user who may read the machine but not write the unit's folder.
  for (const auto& folder : {machine.root(), machine.root() / "units", machine.root() / "units" / "u1"}) {
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"fault", "u1", "read-error", "lba=5"}, std::vector<std::string>{"fault", "u1", "clear"}}) {
    const auto run = jov::testing::RunProgram(jovcart, args, jov::testing::kOutsider);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("jovcart: cannot write " + (machine.root() / "units" / "u1" / "faults.conf").string() +
                           ": Permission denied"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(Jovcart({"fault", "u1", "list"}).out, "");
}

}  // namespace
