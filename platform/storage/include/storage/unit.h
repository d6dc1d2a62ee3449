// The drive units a storage device sits on: the emulated unit of emu/, or a real drive reached
// through Linux SG_IO. Both answer CDBs and 2048-byte-sector reads and writes (emu::ScsiUnit); the
// storage device also needs the unit's media change count, the size of the disc in the drive and
// what the adapter in front of the unit takes.
//
// The machine's units are the folders <root>/units/<name> with a unit.conf (emu/). Besides emu's
// lines, unit.conf may choose the backend:
//   backend=emulated        the emulated unit (the default when the line is absent)
//   backend=sg              a real drive, with
//   device=/dev/sgN         its SCSI generic device
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emu/drive.h"
#include "emu/scsi.h"
#include "storage/control_codes.h"

namespace jov::storage {

struct AdapterInfo {
  STORAGE_BUS_TYPE bus = BusTypeScsi;
  ULONG maxTransferBytes = 0;
};

class Unit : public emu::ScsiUnit {
 public:
  // Goes up with every insertion and removal of a medium.
  virtual uint32_t MediaChangeCount() = 0;
  // 2048-byte sectors of the disc in the drive; 0 without one.
  virtual uint64_t MediumSectors() = 0;
  virtual AdapterInfo Adapter() const = 0;
};

class EmulatedUnit final : public Unit {
 public:
  explicit EmulatedUnit(const emu::UnitConfig& config) : drive_(config) {}

  emu::ScsiResult Execute(const emu::ScsiRequest& request) override { return drive_.Execute(request); }
  emu::ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) override { return drive_.ReadBlocks(lba, data); }
  emu::ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) override {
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

class SgUnit final : public Unit {
 public:
  // Opens the SCSI generic device; throws std::system_error when it cannot be used.
  explicit SgUnit(const std::string& devicePath);
  ~SgUnit() override;
  SgUnit(const SgUnit&) = delete;
  SgUnit& operator=(const SgUnit&) = delete;

  emu::ScsiResult Execute(const emu::ScsiRequest& request) override;
  // READ(10)/WRITE(10), split at the adapter's maximum transfer.
  emu::ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) override;
  emu::ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) override;
  // Unit attentions "medium may have changed" seen so far.
  uint32_t MediaChangeCount() override { return changes_.load(); }
  // READ CAPACITY(10); 0 when the drive reports no medium or another block size.
  uint64_t MediumSectors() override;
  AdapterInfo Adapter() const override { return {BusTypeScsi, maxTransfer_}; }

 private:
  emu::ScsiResult Blocks(uint8_t opcode, uint32_t lba, std::span<uint8_t> data, emu::DataDirection direction);

  int fd_ = -1;
  ULONG maxTransfer_ = 0;
  std::atomic<uint32_t> changes_{0};
};

struct UnitSelection {
  enum class Backend { kEmulated, kSg };
  std::string name;
  Backend backend = Backend::kEmulated;
  std::string device;  // sg only
};

// Every unit configured in the machine root, in name order. Throws std::runtime_error for a
// unit.conf whose backend lines are wrong.
std::vector<UnitSelection> ConfiguredUnits();
// Opens the unit; throws what the backend throws when it cannot.
std::unique_ptr<Unit> OpenUnit(const UnitSelection& selection);

}  // namespace jov::storage
