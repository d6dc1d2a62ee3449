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
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/io.h"
#include "storage/unit.h"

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
  // The mounted volume's label as the volume answers it (" label \"...\""); empty when not known.
  virtual std::string LabelText(const HostUnit& unit) = 0;
  // Where and how the unit's volume is served. `mounted`: the driver has a volume mounted on the
  // unit's medium; `session`: a writer handler serves it (asked once for the whole line, so that the
  // line never contradicts itself).
  virtual std::string MountText(const HostUnit& unit, bool mounted, bool session) = 0;
  // Whether the driver's volume on the unit's medium was refused (a raw mount): it is no mounted volume.
  virtual bool Refused(const HostUnit& unit) = 0;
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

  // The file system's shutdown: it writes and closes the metadata of every mounted volume and takes no
  // new mount; its devices stay. Before the programs that write the volumes end (Shutdown does it
  // too, for what is still mounted then).
  void FlushVolumes();
  // Unloads the driver and closes the units (what they hold is synchronised to the machine root). Every
  // handle on the machine's devices must be closed first.
  void Shutdown();

  // The units on the machine now.
  std::vector<HostUnit> units() const;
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
  // goes once the driver has finished its volume; STATUS_ACCESS_DENIED as soon as the driver turns the
  // press down (a program keeps the cartridge); STATUS_DEVICE_BUSY when nothing happened within a minute
  // (the request stays with the unit); *why says which. `force` takes the cartridge out at once, as
  // pulling it would.
  NTSTATUS LoadCartridge(const std::string& unit, const std::string& cartridge, std::string* error);
  NTSTATUS EjectCartridge(const std::string& unit, bool force = false, std::string* why = nullptr);
  // Takes a unit off the machine while it runs. Orderly (the operator asks): the removal is queried
  // first, and an open file on its volume or a refusing registration keeps the unit and its volume
  // (the refusal's status is returned). By surprise (the unit vanished): files still open on its volume
  // stay open and their requests fail. Either way the unit's letter and links go and it leaves the
  // status; its device object stays, serving nothing, until the machine shuts down.
  // STATUS_NO_SUCH_DEVICE for an unknown unit.
  NTSTATUS RemoveUnit(const std::string& unit, bool surprise);
  // Puts a unit configured under the machine root on the running machine, with its configured letter
  // or the next free one, as at the boot. STATUS_NO_SUCH_DEVICE when no such unit is configured,
  // STATUS_OBJECT_NAME_COLLISION when it is on the machine already or its letter is taken; *error says
  // why it failed.
  NTSTATUS AddUnit(const std::string& unit, std::string* error);
  // Whether a unit has a medium in (a real unit: always; a unit removed: never).
  bool HasMedium(const HostUnit& unit) const;
  bool EjectRefused(const HostUnit& unit) const;  // the unit's last press was turned down
  // Whether a writer handler has a session open on the unit's volume (the minifilter's instance knows).
  bool WriterSession(const HostUnit& unit) const;
  // How often a unit's medium has changed (a real unit, a unit removed: 0).
  uint32_t MediaChanges(const HostUnit& unit) const;
  // The observer of cartridge changes (null: none); it must outlive its registration.
  void SetObserver(MediumObserver* observer) { observer_ = observer; }

 private:
  // Creates the unit's device, its interfaces and links, and lists it; throws when the unit cannot be
  // opened or its device made.
  void Attach(const storage::UnitSelection& selection, char16_t letter);
  // The unit of that name on the machine now; the caller holds unitsMutex_.
  const HostUnit* FindUnit(const std::string& name) const;

  // Guards units_; a unit's drive is used under it (a removal closes the unit under it). A removed
  // unit's device object stays until the shutdown.
  mutable std::mutex unitsMutex_;
  std::vector<HostUnit> units_;
  std::mutex changing_;  // one addition or removal at a time
  ULONG nextNumber_ = 0;  // device numbers are never used twice while the machine runs
  struct GoneUnit {
    PDEVICE_OBJECT device;
    bool surprised;  // its removal request is still to be sent
  };
  std::vector<GoneUnit> gone_;  // devices of removed units, deleted at shutdown
  PDRIVER_OBJECT driver_ = nullptr;
  PDRIVER_OBJECT filter_ = nullptr;
  bool down_ = false;
  MediumObserver* observer_ = nullptr;
};

}  // namespace jov::host
