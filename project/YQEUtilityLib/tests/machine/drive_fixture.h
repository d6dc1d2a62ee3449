// The machine for drive control: the kernel host's machine booted in the test process with unit0 as
// E:, an emulated drive unit holding a cartridge whose volume this system formatted, and helpers that
// read the unit's command journal and inject its faults.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DriveCtrl.h"
#include "YQEUtilityLib.h"
#include "emu/drive.h"
#include "host_fixture.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"

namespace utillib_test {

// The percentages an operation reports, in order, and the sum of their contexts.
class ProgressMarks : public YqeUtilityLib::ProcessCallback {
 public:
  void notifyProgress(uint32_t percent, uint32_t context) override {
    std::lock_guard lock(mutex_);
    marks_.push_back(percent);
    contexts_ += context;
  }
  std::vector<uint32_t> marks() {
    std::lock_guard lock(mutex_);
    return marks_;
  }
  uint32_t contexts() {
    std::lock_guard lock(mutex_);
    return contexts_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> marks_;
  uint32_t contexts_ = 0;
};

class DriveMachine : public HostFixture {
 protected:
  static constexpr uint32_t kVmtK12U = 7;
  static constexpr uint32_t kVmtK210F = 10;
  static constexpr uint32_t kVmtK310F = 12;

  void SetUp() override {
    HostFixture::SetUp();
    if (bootInSetUp_) BootUnit(kVmtK12U);
  }

  // unit0 as `driveType` holding `cartridge`, reporting `product` in place of its model's identification
  // when given.
  void BootUnit(uint32_t driveType, const std::string& product = {}, const std::string& cartridge = "f0") {
    jov::emu::UnitConfig unit;
    unit.name = "unit0";
    unit.driveType = driveType;
    unit.serial = "ZV000042";
    unit.cartridge = cartridge;
    unit.slot = 0;
    unit.product = product;
    jov::emu::WriteUnitConfig(unit);
    Boot();
  }

  jov::emu::EmulatedDrive& Drive() {
    auto* unit = dynamic_cast<jov::storage::EmulatedUnit*>(&jov::storage::UnitOf(machineKernel_->units().at(0).device));
    return unit->drive();
  }
  // Commands of `opcode` the unit received through pass-through (not the block path) since the last clear.
  std::vector<jov::emu::JournalEntry> Commands(uint8_t opcode) {
    std::vector<jov::emu::JournalEntry> found;
    const jov::emu::Journal journal = Drive().journal();
    for (const auto& e : journal.entries()) {
      if (e.opcode() == opcode && !e.blockPath) found.push_back(e);
    }
    return found;
  }
  void AddFault(jov::emu::FaultKind kind, int opcode, int32_t times, uint32_t length = 0) {
    jov::emu::Fault fault;
    fault.kind = kind;
    fault.opcode = opcode;
    fault.times = times;
    fault.length = length;
    if (kind == jov::emu::FaultKind::kUnitAttention) fault.sense = {0x06, 0x29, 0x00};
    Drive().AddFault(fault);
  }

  bool bootInSetUp_ = true;
};

// The result code of a step that throws the library's exception.
template <typename F>
uint32_t ThrownCode(F&& step) {
  try {
    step();
  } catch (const YqeUtilityLib::YQEUtilityLibException& e) {
    return e.result;
  }
  return 0;
}

}  // namespace utillib_test
