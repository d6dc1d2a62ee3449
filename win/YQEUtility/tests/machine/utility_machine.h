// The drive manager on a machine booted in the test process: emulated drive units on the machine's
// letters, a drive manager of the test's own with its refresh thread, and a DriveInfoListener that
// records every table it is given.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriveManager.h"
#include "emu/drive.h"
#include "host_fixture.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "test_log.h"
#include "testsupport/build_paths.h"
#include "win32_test_support.h"

namespace utility_test {

// Records the drive tables the manager hands out.
class RecordingListener : public DriveInfoListener {
 public:
  void notifyDriveInfo(const DriveInfoMap& driveInfos) override {
    std::lock_guard lock(m_mutex);
    m_tables.push_back(driveInfos);
    m_changed.notify_all();
  }
  size_t count() {
    std::lock_guard lock(m_mutex);
    return m_tables.size();
  }
  DriveInfoMap last() {
    std::lock_guard lock(m_mutex);
    return m_tables.empty() ? DriveInfoMap{} : m_tables.back();
  }
  // True once at least `count` tables came (within a minute).
  bool waitFor(size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_tables.size() >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<DriveInfoMap> m_tables;
};

// Polls until `done` holds (within a minute).
inline bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The operation-log lines of a log text, each as its level digit, a blank and its message
// ("1 E: Formatting the media started. Utility: 42").
inline std::vector<std::string> OperationLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 4 || line[0] != '[' || line[1] < '1' || line[1] > '7' || line[2] != ']') continue;
    const size_t time = line.find("] ", 4);
    if (time == std::string::npos) continue;
    lines.push_back(line.substr(1, 1) + " " + line.substr(time + 2));
  }
  return lines;
}

// "Utility: <this process's id>".
inline std::string UtilityText() { return "Utility: " + std::to_string(getpid()); }

// The Divar's side of the named drive lock: a process of its own that holds the drive's lock
// ("Global\JOVDriveLockMutex_<letter>") until the child is ended.
inline void StartLockHolder(jov::win32::testing::Child* holder, char letter) {
  jov::win32::testing::Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"Global\\UtilityTestLockHeld"));
  std::u16string line = u"\"" + jov::Utf8ToUtf16(std::string(JOV_SHARED_INCLUDE_PEER)) + u"\" lock " +
                        std::u16string(1, char16_t(letter)) + u" Global\\UtilityTestLockHeld";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  holder->started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                   &holder->pi) != FALSE;
  ASSERT_TRUE(holder->started);
  const HANDLE readyOrEnded[] = {ready, holder->pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, readyOrEnded, FALSE, 60000), WAIT_OBJECT_0);
}

struct UnitSpec {
  std::string name;
  uint32_t driveType;
  std::string serial;
  std::string cartridge;   // empty: none
  uint32_t maxTransfer = 0;  // 0: the model's
  std::string alarm;         // the unit's own alarm, "<category>:<code>:<level>"
};

// Replaces the machine's units by these (named in letter order from E:).
inline void WriteUnits(const std::vector<UnitSpec>& units) {
  std::filesystem::remove_all(jov::emu::UnitsDir());
  for (const UnitSpec& spec : units) {
    jov::emu::UnitConfig unit;
    unit.name = spec.name;
    unit.driveType = spec.driveType;
    unit.serial = spec.serial;
    unit.cartridge = spec.cartridge;
    unit.slot = spec.cartridge.empty() ? -1 : 0;
    unit.maxTransferBytes = spec.maxTransfer;
    unit.alarm = spec.alarm;
    jov::emu::WriteUnitConfig(unit);
  }
}

// On the host's machine, or on a machine fixture built on it (the writer handler's road machine).
template <class Machine>
class UtilityMachineOn : public Machine {
 protected:
  // Drive types of the emulated units.
  static constexpr uint32_t kYqeT2 = 5;  // a unit of another product
  static constexpr uint32_t kVmtK11U = 6;
  static constexpr uint32_t kVmtK12U = 7;
  static constexpr uint32_t kVmtK310F = 12;
  static constexpr uint32_t kVltK410F = 13;

  void TearDown() override {
    m_manager.reset();
    Machine::TearDown();
  }

  // Replaces the fixture's units (named in letter order from E:) and boots the machine.
  void BootUnits(const std::vector<UnitSpec>& units) {
    WriteUnits(units);
    this->Boot();
  }

  // The emulated drive of the booted machine's unit `index`.
  jov::emu::EmulatedDrive& Drive(size_t index = 0) {
    return dynamic_cast<jov::storage::EmulatedUnit&>(jov::storage::UnitOf(this->machineKernel_->units().at(index).device))
        .drive();
  }

  // The manager of the test, its listener registered, after its first all-drives scan.
  DriveManager& ScannedManager() {
    m_manager = std::make_unique<DriveManager>();
    m_manager->setListener(&m_listener);
    m_manager->postAllUpdate(true);
    EXPECT_TRUE(m_listener.waitFor(1));
    return *m_manager;
  }

  // Waits until the refresh thread has handled everything posted before (a request for a letter
  // without drive, which it answers with a line of its own).
  void SettleRefresh() {
    static int round = 100;
    const int mark = ++round;
    utillib_test::LogTail log;
    m_manager->postDriveUpdate(u'Z', unsigned(mark));
    const std::string line = "OnUpdate [wParam=90 lParam=" + std::to_string(mark) + "]";
    EXPECT_TRUE(eventually([&] { return log.contains(line); }));
  }

  RecordingListener m_listener;
  std::unique_ptr<DriveManager> m_manager;
};
using UtilityMachine = UtilityMachineOn<HostFixture>;

}  // namespace utility_test
