// A file the mount keeps open at the writer handler on a program's behalf never holds up the program's
// next file. A program closes file A on another thread than the one that opened it: the bridge cannot
// take that close for the opener's, so A stays open at the writer handler until its release, which the
// test holds back (as a kernel that sends it late does). The program's next file B is made at once
// (in the spool), where a create waiting for the writer handler's turn would wait for A's release,
// which nothing brings while the create waits. A rename or removal of a file its program has closed
// does not wait for its release either.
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

// git's lock files: a program makes one, closes it without writing, and removes it (a lock it had no
// use for) or renames it over the file it locks, while the kernel has not yet released the lock file
// (its release waits behind the rename or removal, which holds the name; a copy of the descriptor
// keeps it open here). Both are answered at once: the bridge closes the writer handler's file itself.
TEST_F(TurnCycleRoad, ALockFileClosedUnwrittenIsRemovedOrRenamedBeforeItsRelease) {
  StartHandler();
  Mount();
  ASSERT_EQ(Shell("echo old > " + In("config")).status, 0);
  Child program = Child::Spawn(
      "/usr/bin/python3",
      {"-c",
       "import os, sys, time\n"
       "lock, config = sys.argv[1], sys.argv[2]\n"
       "def unwritten():\n"
       "    fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)\n"
       "    copy = os.dup(fd)\n"
       "    os.close(fd)\n"
       "    return copy\n"
       "try:\n"
       "    start = time.monotonic()\n"
       "    first = unwritten()\n"
       "    os.unlink(lock)\n"
       "    second = unwritten()\n"
       "    os.rename(lock, config)\n"
       "    print('done %.1f' % (time.monotonic() - start), flush=True)\n"
       "    os.close(first)\n"
       "    os.close(second)\n"
       "except OSError as e:\n"
       "    print(e, flush=True)\n",
       In("config.lock"), In("config")});
  const std::string line = program.Line();
  ASSERT_EQ(line.rfind("done ", 0), 0u) << line;
  EXPECT_LT(std::stod(line.substr(5)), 2.0) << "a rename or removal waited for a release";
  EXPECT_EQ(program.Wait(), 0);
  Restart();
  const Run run = Shell("ls -A " + In("") + " && stat -c %s " + In("config"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "config\n0\n");
}

}  // namespace
