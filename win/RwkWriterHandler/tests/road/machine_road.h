// The whole machine as its own processes, started as a user starts it: jovhost, the service the host
// starts, the writer handler the service starts, the FUSE mount. What a road test asks of it: its
// status, its processes, its start and stop.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/host_wire.h"
#include "fuse_road_fixture.h"

namespace writer_testing {

class MachineRoad : public FuseRoadFixture {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    ASSERT_NO_FATAL_FAILURE(PrepareUserMachine());
    MakeLocal();
  }
  void TearDown() override {
    if (jov::wire::ConnectHost() >= 0) Program(Bin("jovhost"), {"stop"});
    FuseRoadFixture::TearDown();
  }

  static std::string Status() { return Program(Bin("jovhost"), {"status"}).out; }
  // Waits (`seconds` at most) until `jovhost status` says `text`.
  static bool WaitForStatus(const std::string& text, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
  static pid_t ServicePid() { return PidAfter(Status(), "running, pid "); }
  // The writer handler the service started (a child of the service), or 0.
  static pid_t WriterHandlerPid() {
    const pid_t service = ServicePid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
      if (pid <= 0) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const size_t name = text.find("(JOVWriterHandl"), end = text.rfind(')');
      if (name == std::string::npos || end == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) == 2 && parent == service && state != 'Z') {
        return pid;
      }
    }
    return 0;
  }
  void StartMachine() {
    const Run started = Program(Bin("jovhost"), {"start"});
    ASSERT_EQ(started.status, 0) << started.out;
  }
  // A first-generation unit (VMT-K12U) with a new cartridge "c" of `model`, formatted at its mount: the
  // machine starts, and the mount takes writes.
  void StartWithNewCartridge(const char* model) {
    jov::emu::UnitConfig unit = jov::emu::ReadUnitConfig("unit0");
    unit.driveType = 7;
    jov::emu::WriteUnitConfig(unit);
    ASSERT_EQ(Program(Bin("jovcart"), {"create", "c", model, "--capacity", "1090144"}).status, 0);
    ASSERT_EQ(Program(Bin("jovcart"), {"eject", "unit0"}).status, 0);
    ASSERT_EQ(Program(Bin("jovcart"), {"load", "c", "unit0"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_TRUE(WaitForStatus("(read-write)", 90)) << Status();
  }
  static std::string Md5(const std::string& path) {
    const Run run = Program("/usr/bin/md5sum", {path});
    return run.status == 0 ? run.out.substr(0, 32) : run.out;
  }
  // The kernel host's log as it stands.
  static std::string HostLog() {
    std::ifstream in(jov::RuntimeDir() / "kernel-host.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

}  // namespace writer_testing
