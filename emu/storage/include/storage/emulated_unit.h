// The emulated backend of the storage device (target jov_storage_emu): a storage unit over an
// emulated drive unit of emu/. It only passes requests on; what the unit answers is the emulator's.
#pragma once

#include "emu/drive.h"
#include "storage/unit.h"

namespace jov::storage {

class EmulatedUnit final : public Unit {
 public:
  explicit EmulatedUnit(const emu::UnitConfig& config) : drive_(config) {}

  scsi::ScsiResult Execute(const scsi::ScsiRequest& request) override { return drive_.Execute(request); }
  scsi::ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) override { return drive_.ReadBlocks(lba, data); }
  scsi::ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) override {
    return drive_.WriteBlocks(lba, data);
  }
  uint32_t MediaChangeCount() override { return drive_.mediaChangeCount(); }
  uint64_t MediumSectors() override { return drive_.discSectors(); }
  AdapterInfo Adapter() const override;

  // The operator's side of the unit (cartridge insertion and removal, faults, journal).
  emu::EmulatedDrive& drive() { return drive_; }

 private:
  emu::EmulatedDrive drive_;
};

// Registers the backend "emulated" (unit.conf's default): the machine's units then open as
// emulated units. Programs that boot a machine with emulated drives call it first.
void RegisterEmulatedUnits();

}  // namespace jov::storage
