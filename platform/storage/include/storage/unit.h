// The drive units a storage device sits on, as the device sees them: a unit backend answers CDBs
// and 2048-byte-sector reads and writes of the disc in the drive, and tells the media change count,
// the size of that disc and what the adapter in front of the unit takes. Backends: a real drive
// reached through Linux SG_IO (here), and the emulated units of emu/ (storage/emulated_unit.h,
// target jov_storage_emu), which this library does not know.
//
// The machine's units are the folders <root>/units/<name> with a unit.conf. Besides the emulator's
// lines, unit.conf may choose the backend:
//   backend=emulated        the emulated unit (the default when the line is absent)
//   backend=sg              a real drive, with
//   device=/dev/sgN         its SCSI generic device
// A backend other than sg serves units once a program has registered it (RegisterUnitBackend).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/scsi.h"
#include "storage/control_codes.h"

namespace jov::storage {

struct AdapterInfo {
  STORAGE_BUS_TYPE bus = BusTypeScsi;
  ULONG maxTransferBytes = 0;
};

class Unit {
 public:
  virtual ~Unit() = default;
  virtual scsi::ScsiResult Execute(const scsi::ScsiRequest& request) = 0;
  // The disc in the drive as a block device: whole 2048-byte sectors at lba.
  virtual scsi::ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) = 0;
  virtual scsi::ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) = 0;
  // Goes up with every insertion and removal of a medium.
  virtual uint32_t MediaChangeCount() = 0;
  // 2048-byte sectors of the disc in the drive; 0 without one.
  virtual uint64_t MediumSectors() = 0;
  virtual AdapterInfo Adapter() const = 0;
};

class SgUnit final : public Unit {
 public:
  // Opens the SCSI generic device; throws std::system_error when it cannot be used.
  explicit SgUnit(const std::string& devicePath);
  ~SgUnit() override;
  SgUnit(const SgUnit&) = delete;
  SgUnit& operator=(const SgUnit&) = delete;

  scsi::ScsiResult Execute(const scsi::ScsiRequest& request) override;
  // READ(10)/WRITE(10), split at the adapter's maximum transfer.
  scsi::ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) override;
  scsi::ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) override;
  // Unit attentions "medium may have changed" seen so far.
  uint32_t MediaChangeCount() override { return changes_.load(); }
  // READ CAPACITY(10); 0 when the drive reports no medium or another block size.
  uint64_t MediumSectors() override;
  AdapterInfo Adapter() const override { return {BusTypeScsi, maxTransfer_}; }

 private:
  scsi::ScsiResult Blocks(uint8_t opcode, uint32_t lba, std::span<uint8_t> data, scsi::DataDirection direction);

  int fd_ = -1;
  ULONG maxTransfer_ = 0;
  std::atomic<uint32_t> changes_{0};
};

struct UnitSelection {
  std::string name;
  std::string backend = "emulated";
  std::string device;  // sg only
};

// Opens the unit a selection names; throws when it cannot.
using UnitOpener = std::function<std::unique_ptr<Unit>(const UnitSelection&)>;
// Makes units with "backend=<backend>" open with `opener` (a later registration of the same backend
// replaces the earlier one). The sg backend is always there.
void RegisterUnitBackend(const std::string& backend, UnitOpener opener);

// Every unit configured in the machine root, in name order. Throws std::runtime_error for a
// unit.conf whose backend lines are wrong or name a backend that is not registered.
std::vector<UnitSelection> ConfiguredUnits();
// Opens the unit with its backend; throws what the backend throws when it cannot.
std::unique_ptr<Unit> OpenUnit(const UnitSelection& selection);

}  // namespace jov::storage
