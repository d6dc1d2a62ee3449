// A machine as its users start it: the kernel host as a process of its own (jovhost start), the service
// registered to start with it, which starts a writer handler for each cartridge volume, and emulated
// units holding cartridges. The test program is a client process like any other: everything it asks of
// the drives crosses the host's socket. One machine may serve a whole suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/dos_path.h"
#include "base/host_wire.h"
#include "base/text.h"
#include "win32/synch.h"
#include "machine_setup.h"
#include "testsupport/build_paths.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"

namespace road_test {

namespace fs = std::filesystem;

// One unit of the machine (a VMT-K12U): its name, the cartridge it holds (none: empty) and the files on
// its volume.
struct UnitSetUp {
  std::string name;
  std::string cartridge;
  std::vector<std::pair<std::u16string, std::string>> files;
};

constexpr uint32_t kVmtK12U = 7;

class RunningMachine {
 public:
  // The serial number of the i-th unit.
  static std::string Serial(size_t i) { return "ZV0000" + std::to_string(40 + i); }

  explicit RunningMachine(const std::vector<UnitSetUp>& units) {
    PrepareDriveAndSettings(root());
    PrepareLogAndCacheSettings(root(), 3);
    fs::create_directories(root() / "c" / "cache" / "LocalCache");
    for (size_t i = 0; i < units.size(); ++i) {
      const UnitSetUp& unit = units[i];
      if (!unit.cartridge.empty()) MakeFilesCartridge(unit.cartridge, unit.files);
      jov::emu::UnitConfig config;
      config.name = unit.name;
      config.driveType = kVmtK12U;
      config.serial = Serial(i);
      config.cartridge = unit.cartridge;
      config.slot = unit.cartridge.empty() ? -1 : 0;
      jov::emu::WriteUnitConfig(config);
    }
    std::ofstream(root() / "session.conf") << "user=" << getuid() << "\n";
    const auto registered = Run("JOVService", {"-Service"});
    EXPECT_EQ(registered.status, 0) << registered.err;
    const auto started = Run("jovhost", {"start"});
    started_ = started.status == 0;
    EXPECT_TRUE(started_) << started.out << started.err;
  }
  ~RunningMachine() {
    if (started_) Run("jovhost", {"stop"});
    jov::SetDriveRoot(u'C', driveC_);
  }
  RunningMachine(const RunningMachine&) = delete;
  RunningMachine& operator=(const RunningMachine&) = delete;

  const fs::path& root() const { return machine_.root(); }
  bool started() const { return started_; }

  static jov::testing::ProgramRun Run(const std::string& program, const std::vector<std::string>& args) {
    return jov::testing::RunProgram(std::string(JOV_BIN_DIR) + "/" + program, args);
  }

  // The host's status text.
  static std::string Status() {
    const int fd = jov::wire::ConnectHost();
    if (fd < 0) return {};
    std::vector<uint8_t> reply;
    const NTSTATUS status = jov::wire::Call(fd, jov::wire::kStatus, {}, &reply);
    close(fd);
    return status == STATUS_SUCCESS ? jov::wire::Reader(reply).Text8() : std::string();
  }
  // The status line of a unit.
  static std::string UnitLine(const std::string& unit) {
    const std::string text = Status();
    const size_t at = text.find("unit " + unit + " ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  }
  // Waits (a minute at most) until the unit's line holds `part`.
  static bool WaitFor(const std::string& unit, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (UnitLine(unit).find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Waits until the service's writer handler serves the unit's volume, as it does after every mount.
  static bool WaitForSession(const std::string& unit) { return WaitFor(unit, "writer handler session open"); }
  // Waits (a minute at most) until the service listens for the Utility's launcher: its events, made
  // after its language memory, exist.
  static bool WaitForService() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    HANDLE event = nullptr;
    while (!(event = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\YqeCreateAndShowUtilityAnyEvent"))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CloseHandle(event);
    return true;
  }

  // The text of the log files in C:\logs whose names hold `part`.
  std::string Logs(const std::string& part) const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root() / "c" / "logs", ec)) {
      if (!entry.is_regular_file() || entry.path().filename().string().find(part) == std::string::npos) continue;
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

 private:
  const fs::path driveC_ = jov::DriveRoot(u'C');
  jov::testing::TempMachine machine_;
  bool started_ = false;
};

}  // namespace road_test
