// Who may use a machine: the owner of the machine root and its group, through the host's socket and
// through the FUSE mount; any other user is refused at both. The machine root here belongs to root and
// to a group of its own, as an archive team's machine would, and was made before its folders took the
// root's group (the host mends that as it starts).
#include <sys/stat.h>

#include "base/host_wire.h"
#include "base/machine.h"
#include "host/fuse_bridge.h"
#include "host_fixture.h"
#include "testsupport/program.h"

namespace {

constexpr gid_t kTeam = 4242;  // the machine's group; the test plays its member as nobody

class MachineGroupTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play other users";
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    MakeUnit("unit1", "ZV000043", "g0");
    // An older machine: the root's group is the team's, its folders are not.
    ASSERT_EQ(chown(machine_.root().c_str(), 0, kTeam), 0);
    ASSERT_EQ(chmod(machine_.root().c_str(), 0770), 0);
    Boot();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    tree_ = bridge_->MountPoint("unit1");
    ASSERT_FALSE(tree_.empty());
  }
  void TearDown() override {
    bridge_.reset();
    HostFixture::TearDown();
  }

  std::unique_ptr<jov::host::FuseBridge> bridge_;
  std::filesystem::path tree_;
};

TEST_F(MachineGroupTest, TheGroupGetsInAndOthersDoNot) {
  // The runtime folder and its sockets take the root's group, and what is made there later does too.
  for (const auto& path : {jov::RuntimeDir(), jov::wire::HostSocketPath(), jov::wire::FilterPortSocketPath()}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_gid, kTeam) << path;
    EXPECT_EQ(st.st_mode & 0070, 0060u | (S_ISDIR(st.st_mode) ? 0010u : 0u)) << path;
  }
  struct stat run {};
  ASSERT_EQ(stat(jov::RuntimeDir().c_str(), &run), 0);
  EXPECT_TRUE(run.st_mode & S_ISGID);

  struct Case {
    const char* who;
    gid_t group;
    bool admitted;
  } cases[] = {{"member", kTeam, true}, {"outsider", jov::testing::kOutsider, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const auto status = jov::testing::RunProgram(Bin("jovhost"), {"status"}, jov::testing::kOutsider, c.group);
    EXPECT_EQ(status.status, c.admitted ? 0 : 1) << status.err;
    if (c.admitted) EXPECT_NE(status.out.find("unit unit1 "), std::string::npos) << status.out;
    const auto listed = jov::testing::RunProgram(Helper(), {"list", "F:\\*"}, jov::testing::kOutsider, c.group);
    EXPECT_EQ(listed.status, c.admitted ? 0 : 1) << listed.out << listed.err;
    if (c.admitted) EXPECT_NE(listed.out.find("hello.txt"), std::string::npos) << listed.out;
    const auto read = jov::testing::RunProgram("/bin/cat", {(tree_ / "hello.txt").string()}, jov::testing::kOutsider,
                                               c.group);
    EXPECT_EQ(read.status, c.admitted ? 0 : 1) << read.err;
    EXPECT_EQ(read.out, c.admitted ? "hello, cartridge\n" : "");
    if (!c.admitted) EXPECT_NE(read.err.find("Permission denied"), std::string::npos) << read.err;
  }
}

}  // namespace
