// The emulated cartridge drive unit.
//
// One unit has a model (drive type 5 to 13), a serial number and firmware revision, and holds at
// most one cartridge, of which one disc at a time is in the drive. It answers SCSI commands as
// the real unit does behind SCSI pass-through: standard and multimedia commands, the changer,
// the cartridge memory, and the vendor commands (write enabling, range reserve, clock, OPC
// resources, alarm, logs, drive control, firmware download).
//
// State lives in the machine root: <root>/units/<name>/unit.conf holds the unit's identity, the
// cartridge it holds and the disc in the drive; cartridges live in <root>/cartridges/<name>. What
// the drive has not synchronised is dropped by a power loss. A unit never sleeps for real: every
// command has a duration in seconds that is compared with the request's time-out, unless a
// delay fault asks for a real pause.
//
// Thread-safe: one command at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/machine.h"
#include "emu/cartridge.h"
#include "emu/faults.h"
#include "emu/models.h"
#include "emu/scsi.h"

namespace jov::emu {

struct UnitConfig {
  std::string name;            // folder under <root>/units
  uint32_t driveType = 11;
  std::string serial;          // up to 16 characters; hosts use the last 8
  std::string revision;        // empty: the model's
  std::string cartridge;       // name in the cartridge store; empty: none
  int slot = -1;               // disc in the drive
  // Identity override: what INQUIRY (and so the storage device descriptor) reports instead of the
  // model's. The unit still behaves as its drive type. Empty or -1: the model's.
  std::string vendor;          // up to 8 characters
  std::string product;         // up to 16 characters
  int deviceType = -1;         // peripheral device type (7: optical memory device)
  // Error reporting window in blocks (mode page 01h bytes 9-11) the unit comes back with after a
  // reset; 0: writes report their failures at once.
  uint32_t errorReportingWindow = 0;
  // The largest transfer the unit's port takes ("maxtransfer", bytes); 0: the model's.
  uint32_t maxTransferBytes = 0;
  // An alarm of the unit's own, held from power-on until drive control clears it: "<category>:<code>:
  // <error level>" (hexadecimal, hexadecimal, decimal; "alarm"); empty: none.
  std::string alarm;
  // Where a USB unit hangs in the host's USB tree, for hosts that walk it: "usbversion" the USB
  // version of its port ("3.20"; empty: not placed), "usbdepth" 1 on a root port and one more per hub,
  // "usbcontroller" the host controller's PCI vendor (hexadecimal), "usbspeed" the link in Mbit/s.
  std::string usbVersion;
  int usbDepth = 1;
  uint32_t usbControllerVendor = 0;
  uint32_t usbSpeed = 0;
};

using jov::UnitsDir;  // <root>/units
// Every configured unit, by name.
std::vector<UnitConfig> ListUnits();
UnitConfig ReadUnitConfig(const std::string& name);
void WriteUnitConfig(const UnitConfig& config);

class EmulatedDrive : public ScsiUnit {
 public:
  // Opens the configured unit (creating its folder and configuration when the config is new)
  // and the cartridge it holds.
  explicit EmulatedDrive(const UnitConfig& config);
  ~EmulatedDrive() override;
  EmulatedDrive(const EmulatedDrive&) = delete;
  EmulatedDrive& operator=(const EmulatedDrive&) = delete;

  ScsiResult Execute(const ScsiRequest& request) override;
  ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) override;
  ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) override;

  const DriveModel& model() const;
  // The largest transfer of the unit's port: its configuration's, else its model's.
  uint32_t maxTransferBytes() const;
  std::string name() const;

  // The operator's side: put a cartridge in (from the store, by name) or take it out. Both raise
  // a unit attention and count as a media change. Insert throws when the cartridge cannot be used.
  void InsertCartridge(const std::string& cartridge);
  // False when the host prevents removal and force is not set: the press is then reported to the
  // host as an eject request, which the host carries out or turns down.
  bool EjectCartridge(bool force = false);
  // The last press was turned down: the host read it and locked the medium again.
  bool ejectRefused() const;
  std::optional<std::string> cartridge() const;
  std::optional<uint32_t> loadedSlot() const;
  uint32_t mediaChangeCount() const;
  uint64_t discSectors() const;  // sectors of the disc in the drive; 0 without one

  // Power: a power loss drops unsynchronised writes; the unit answers nothing until PowerOn().
  void PowerLoss();
  void PowerOn();
  bool poweredOn() const;

  // Faults and journal.
  void AddFault(const Fault& fault);
  void ClearFaults();
  Journal journal() const;
  void ClearJournal();

  // Adds entries to the defect list of a disc (test and tool support).
  struct Defect {
    uint8_t type;     // 00h, 10h, 40h, 80h: defects; 20h: spare
    uint32_t lba;     // the drive reports it as a physical sector number
    uint32_t length;  // in 32-sector units (type 40h)
  };
  void AddDefects(uint32_t slot, const std::vector<Defect>& defects);
  // Writes one disc of the cartridge in the unit as a plain image file (Cartridge::ExportDisc),
  // after synchronising the disc in the drive.
  void ExportDisc(uint32_t slot, const std::filesystem::path& file);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace jov::emu
