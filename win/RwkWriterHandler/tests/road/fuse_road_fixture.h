// The road through the volume's FUSE mount: the bridge mounts the volume into the machine's tree, and
// ordinary programs run by a shell work on it and on a folder of local files beside it.
#pragma once

#include <chrono>
#include <fstream>
#include <thread>

#include "host/fuse_bridge.h"
#include "road_fixture.h"

namespace writer_testing {

inline std::string Bytes(size_t size, uint32_t seed) {
  const auto bytes = Pattern(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

class FuseRoadFixture : public RoadFixture {
 protected:
  void TearDown() override {
    bridge_.reset();
    RoadFixture::TearDown();
  }
  // A machine as users start it, with no machine in this process: the road's settings, the service
  // registered to start with the host (it starts the writer handlers as this user) and unit0's mount
  // at mnt/E. The test starts it with `jovhost start`.
  void PrepareUserMachine() {
    HostFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    const Run registered = Program(Bin("JOVService"), {"-Service"});
    ASSERT_EQ(registered.status, 0) << registered.out;
    std::ofstream(machine_.root() / "session.conf") << "user=" << getuid() << "\n";
    mount_ = machine_.root() / "mnt" / "E";
  }
  // The folder of local files, in the machine root.
  void MakeLocal() {
    local_ = machine_.root() / "local";
    std::filesystem::create_directories(local_);
  }
  // The volume mounted into the tree: for writing while the writer handler serves it.
  void Mount() {
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    mount_ = bridge_->MountPoint("unit0");
    ASSERT_FALSE(mount_.empty());
  }
  // The writer handler closes the volume and ends; the machine starts again on the same root and the
  // volume mounts for reading.
  void Restart() {
    bridge_.reset();
    UnloadFilter();
    EXPECT_EQ(WaitHandler(), 0);
    Halt();
    Boot();
    Mount();
  }
  // Waits (a minute at most) until the spool has handed every file to the writer.
  bool SpoolEmptied() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (machineKernel_->StatusText().find("in the spool") != std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  Run Shell(const std::string& line) { return Program("/bin/sh", {"-c", line + " 2>&1"}); }
  std::string Local(const std::string& name, const std::string& bytes) {
    const auto path = local_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string In(const std::string& name) const { return (mount_ / name).string(); }

  std::unique_ptr<jov::host::FuseBridge> bridge_;
  std::filesystem::path mount_;
  std::filesystem::path local_;
};

}  // namespace writer_testing
