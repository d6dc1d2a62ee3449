// The whole machine as its own processes (jovhost, the service it starts, the writer handler the service
// starts, the FUSE mount) while a program copies many files through the mount, each written, fsynced and
// closed: the kernel host, or the service, is killed (kill -9) in the middle. After a restart of the
// machine every file whose fsync and close succeeded reads back with its MD5, and nothing is left under
// the mount point.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/host_wire.h"
#include "fuse_road_fixture.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

// Each file costs a metadata flush of the volume at its close: a copy of 120 keeps the test near a
// minute under the sanitizers and still runs the service's case 90 files past its kill.
constexpr int kFiles = 120;
constexpr int kKillAfter = kFiles / 4;

enum class Victim { KernelHost, Service };

class KillRoad : public FuseRoadFixture, public ::testing::WithParamInterface<Victim> {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    HostFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    // The service registered to start with the host; it starts the writer handlers as this user.
    const Run registered = Program(Bin("JOVService"), {"-Service"});
    ASSERT_EQ(registered.status, 0) << registered.out;
    std::ofstream(machine_.root() / "session.conf") << "user=" << getuid() << "\n";
    MakeLocal();
    mount_ = machine_.root() / "mnt" / "E";
  }
  void TearDown() override {
    if (jov::wire::ConnectHost() >= 0) Program(Bin("jovhost"), {"stop"});
    FuseRoadFixture::TearDown();
  }

  static std::string Status() { return Program(Bin("jovhost"), {"status"}).out; }
  // Waits (a minute at most) until `jovhost status` says `text`.
  static bool WaitForStatus(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Status().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  // The number that follows `key` in the status.
  static pid_t PidAfter(const std::string& status, const std::string& key) {
    const size_t at = status.find(key);
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(status.c_str() + at + key.size()));
  }
  void StartMachine() {
    const Run started = Program(Bin("jovhost"), {"start"});
    ASSERT_EQ(started.status, 0) << started.out;
  }
  static std::string Md5(const std::string& path) {
    const Run run = Program("/usr/bin/md5sum", {path});
    return run.status == 0 ? run.out.substr(0, 32) : run.out;
  }
};

TEST_P(KillRoad, EveryFileTheCopyConfirmedIsOnTheCartridgeAfterARestart) {
  StartMachine();
  ASSERT_TRUE(WaitForStatus("(read-write)")) << Status();
  for (int i = 0; i < kFiles; ++i) Local("many/f" + std::to_string(i) + ".bin", Bytes(300 + (i % 13) * 2'003, 500 + i));
  Child copy = Child::Spawn("/usr/bin/python3", {"-c", FsyncCopier(kFiles), (local_ / "many").string(), In("copy")});
  std::vector<std::string> confirmed;
  for (int i = 0; i < kKillAfter; ++i) {
    std::istringstream line(copy.Line());
    std::string word, name;
    line >> word >> name;
    ASSERT_EQ(word, "ok") << name;
    confirmed.push_back(name);
  }

  const std::string before = Status();
  const pid_t victim = PidAfter(before, GetParam() == Victim::KernelHost ? "kernel host pid " : "running, pid ");
  ASSERT_GT(victim, 0) << before;
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  int failed = 0;
  for (std::string text; !(text = copy.Line()).empty();) {
    std::istringstream line(text);
    std::string word, name;
    line >> word >> name;
    if (word == "ok") {
      confirmed.push_back(name);
    } else {
      ++failed;
    }
  }
  EXPECT_EQ(copy.Wait(), 0);
  EXPECT_EQ(failed + static_cast<int>(confirmed.size()), kFiles);
  if (GetParam() == Victim::Service) {
    // The copy went on through the writer handler, and the host started the service again.
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(WaitForStatus("started again 1 time")) << Status();
    EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  } else {
    // The host is gone with its mount: everything after the kill failed (its service and writer
    // handler end with it, and the next host takes over the mount point).
    EXPECT_GT(failed, 0);
  }

  // The machine starts again on the same root; the volume mounts from what the disc holds.
  StartMachine();
  ASSERT_TRUE(WaitForStatus("mounted at " + mount_.string() + " (read-")) << Status();
  for (const std::string& name : confirmed) {
    EXPECT_EQ(Md5(In("copy/" + name)), Md5((local_ / "many" / name).string())) << name;
  }
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  // Nothing was written into the folder under the mount.
  EXPECT_TRUE(std::filesystem::is_empty(mount_));
}

INSTANTIATE_TEST_SUITE_P(Victims, KillRoad, ::testing::Values(Victim::KernelHost, Victim::Service),
                         [](const auto& info) { return info.param == Victim::KernelHost ? "KernelHost" : "Service"; });

}  // namespace
