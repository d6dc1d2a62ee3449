// The machine's kernel: the kernel runtime of this process with the minifilter loaded through the
// machine's table of driver entries (its entry loads the cartridge file-system driver; the Filter
// Manager attaches its instance to each cartridge volume as it mounts), one storage device per drive
// unit configured under the machine root, and a drive letter for each.
//
// A unit's letter comes from "letter=F" in its unit.conf; units without one take the next free letter
// from E: (letters of local drives are never taken). Each unit's device is "\Device\CdRom<n>", reached
// as "\??\<letter>:" and as "\??\CdRom<n>". Volumes mount on their first open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/io.h"

namespace jov::host {

struct HostUnit {
  std::string name;
  ULONG number = 0;
  char16_t letter = 0;
  PDEVICE_OBJECT device = nullptr;
};

// Told of the operator's cartridge changes; adds to a unit's status line.
class MediumObserver {
 public:
  virtual ~MediumObserver() = default;
  virtual void MediumChanged() = 0;
  virtual std::string MountText(const HostUnit& unit) = 0;
};

class Machine {
 public:
  // Boots the machine of MachineRoot(); throws std::runtime_error (one line) when it cannot: the driver
  // does not load, or no device can be made for a configured unit. Without the filter the file-system
  // driver is loaded alone (a writer in the same process then writes straight to the driver).
  explicit Machine(bool withFilter = true);
  // Shutdown().
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Unloads the driver and closes the units (what they hold is synchronised to the machine root). Every
  // handle on the machine's devices must be closed first.
  void Shutdown();

  const std::vector<HostUnit>& units() const { return units_; }
  // Bit n set for the letter 'A' + n of a unit.
  uint32_t LetterMask() const;
  // Whether an object path belongs to the machine's devices: "\??\E:", "\??\E:\...", "\??\CdRom0"
  // (which becomes the device's own name, "\Device\CdRom0").
  bool OwnsPath(std::u16string* path) const;
  // Units, cartridges, letters and mounted volumes, one line per unit.
  std::string StatusText() const;
  // The operator's side of an emulated unit: a cartridge put in or taken out (a medium change, seen by
  // the file system on its next request). STATUS_NO_SUCH_DEVICE for an unknown or real unit; *error
  // says why a load failed. An eject presses the unit's button: a cartridge the file system holds
  // goes once the driver has finished its volume; STATUS_DEVICE_BUSY when that takes over a minute
  // (the request stays with the unit). `force` takes the cartridge out at once, as pulling it would.
  NTSTATUS LoadCartridge(const std::string& unit, const std::string& cartridge, std::string* error);
  NTSTATUS EjectCartridge(const std::string& unit, bool force = false);
  // Whether a unit has a medium in (a real unit: always).
  bool HasMedium(const HostUnit& unit) const;
  // Whether a writer handler has a session open on the unit's volume (the minifilter's instance knows).
  bool WriterSession(const HostUnit& unit) const;
  // How often a unit's medium has changed (a real unit: 0).
  uint32_t MediaChanges(const HostUnit& unit) const;
  // The observer of cartridge changes (null: none); it must outlive its registration.
  void SetObserver(MediumObserver* observer) { observer_ = observer; }

 private:
  const HostUnit* FindUnit(const std::string& name) const;

  std::vector<HostUnit> units_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDRIVER_OBJECT filter_ = nullptr;
  bool down_ = false;
  MediumObserver* observer_ = nullptr;
};

}  // namespace jov::host
