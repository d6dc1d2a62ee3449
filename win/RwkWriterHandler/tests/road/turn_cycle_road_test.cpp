// A file the mount keeps open at the writer handler on a program's behalf never holds up the program's
// next file. A program closes file A on another thread than the one that opened it: the bridge cannot
// take that close for the opener's, so A stays open at the writer handler until its release, which the
// test holds back (as a kernel that sends it late does). The program's next file B is made at once
// (in the spool), where a create waiting for the writer handler's turn would wait for A's release,
// which nothing brings while the create waits.
#include <chrono>

#include "fuse_road_fixture.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

class TurnCycleRoad : public FuseRoadFixture {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    HostFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    MakeLocal();
  }
  void TearDown() override {
    if (bridge_) bridge_->HoldReleases(false);
    FuseRoadFixture::TearDown();
  }
};

TEST_F(TurnCycleRoad, AFileKeptForItsReleaseDoesNotHoldUpTheNextCreate) {
  StartHandler();
  Mount();
  bridge_->HoldReleases(true);
  Child program = Child::Spawn(
      "/usr/bin/python3",
      {"-c",
       "import os, sys, threading, time\n"
       "opened = []\n"
       "t = threading.Thread(target=lambda: opened.append(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o644)))\n"
       "t.start()\n"
       "t.join()\n"
       "os.write(opened[0], b'a' * 5000)\n"
       "os.close(opened[0])\n"
       "start = time.monotonic()\n"
       "with open(sys.argv[2], 'wb') as b:\n"
       "    b.write(b'b' * 7000)\n"
       "print('b %.1f' % (time.monotonic() - start), flush=True)\n",
       In("a.bin"), In("b.bin")});
  const std::string line = program.Line();
  ASSERT_EQ(line.rfind("b ", 0), 0u) << line;
  EXPECT_LT(std::stod(line.substr(2)), 10.0) << "B waited for A";
  EXPECT_NE(machineKernel_->StatusText().find("1 file (7000 bytes) in the spool waits for the writer"), std::string::npos)
      << machineKernel_->StatusText();
  bridge_->HoldReleases(false);
  EXPECT_EQ(program.Wait(), 0);
  // A's release closes it at the writer handler; B follows from the spool.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (machineKernel_->StatusText().find("in the spool") != std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Restart();
  const Run run = Shell("head -c 5000 /dev/zero | tr '\\0' a | cmp - " + In("a.bin") +
                        " && head -c 7000 /dev/zero | tr '\\0' b | cmp - " + In("b.bin"));
  EXPECT_EQ(run.status, 0) << run.out;
}

}  // namespace
