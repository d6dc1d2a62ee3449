// The library unit (VLT-K410F): several drive units behind one picker that moves cartridges
// between the shelf (the machine's cartridge store) and the drives. Each drive is an ordinary
// configured unit named "<library>-<n>", so the storage stack sees it as any other unit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emu/drive.h"

namespace jov::emu {

class LibraryUnit {
 public:
  // Opens (configuring when new) the library's drives.
  LibraryUnit(const std::string& name, size_t drives);

  size_t driveCount() const { return drives_.size(); }
  EmulatedDrive& drive(size_t index) { return *drives_.at(index); }

  // Puts a cartridge from the shelf into a drive, returning the one the drive held to the shelf.
  // Throws when the drive's cartridge is locked in by the host or the cartridge is in use.
  void Move(const std::string& cartridge, size_t drive);
  // Returns the drive's cartridge to the shelf; false when the host prevents removal.
  bool Return(size_t drive);
  // Cartridges of the store that none of the library's drives holds.
  std::vector<std::string> Shelf() const;

 private:
  std::vector<std::unique_ptr<EmulatedDrive>> drives_;
};

}  // namespace jov::emu
