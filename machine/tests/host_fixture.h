// A whole machine for the host tests: a temporary machine root whose drive C: is its folder c/, the
// driver's settings in the registry store, and unit0 holding a cartridge with a volume this system
// formatted (slot 0 in the drive). The machine boots in this process (Boot) with its server on a
// thread, or runs as a jovhost process (the program tests start it themselves).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/build_paths.h"
#include "host/machine.h"
#include "host/server.h"
#include "machine_setup.h"
#include "testsupport/temp_machine.h"

extern char** environ;

// Whether the machine loads the minifilter above the driver. The writer library's tests run the writer
// in the test program, as the writer handler runs it, and turn it off: nothing serves a session there.
#ifndef JOV_HOST_FIXTURE_FILTER
#define JOV_HOST_FIXTURE_FILTER true
#endif

// Why FUSE cannot be used here; empty when it can.
inline std::string FuseUnavailable() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "/dev/fuse cannot be opened: " + std::string(std::strerror(errno));
  close(fd);
  if (geteuid() != 0 && access("/usr/bin/fusermount3", X_OK) != 0) return "no fusermount3 to mount as a user";
  return {};
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareDriveAndSettings(machine_.root());
    MakeFilesCartridge("f0");
    MakeFilesCartridge("g0", {{u"hello.txt", "hello, cartridge\n"}, {u"second.bin", std::string(5000, 'z')}});
    MakeUnit("unit0", "ZV000042", "f0");
  }
  void TearDown() override {
    Halt();
    // Drive C: as the test found it: later tests of the same program may list it.
    jov::SetDriveRoot(u'C', driveC_);
  }

  // The machine in this process, its server serving on a thread.
  void Boot() {
    machineKernel_ = std::make_unique<jov::host::Machine>(JOV_HOST_FIXTURE_FILTER);
    server_ = std::make_unique<jov::host::Server>(*machineKernel_);
    serving_ = std::thread([this] { server_->Run(); });
  }
  void Halt() {
    if (!server_) return;
    server_->RequestStop();
    serving_.join();
    server_.reset();
    machineKernel_.reset();
  }

  struct Run {
    int status;
    std::string out;
  };
  // Runs a program to its end with the machine's environment; its exit status and standard output.
  static Run Program(const std::string& path, const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
  static std::string Bin(const std::string& name) { return std::string(JOV_BIN_DIR) + "/" + name; }
  static std::string Helper() { return jov::testing::SiblingBinary("host_client").string(); }

  const std::filesystem::path driveC_ = jov::DriveRoot(u'C');
  jov::testing::TempMachine machine_;
  std::unique_ptr<jov::host::Machine> machineKernel_;
  std::unique_ptr<jov::host::Server> server_;
  std::thread serving_;
};
