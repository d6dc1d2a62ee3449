#include "emu/library.h"

#include <algorithm>
#include <stdexcept>

namespace jov::emu {

LibraryUnit::LibraryUnit(const std::string& name, size_t drives) {
  const DriveModel* model = FindDriveModel("VLT-K410F");
  for (size_t i = 0; i < drives; ++i) {
    UnitConfig config;
    config.name = name + "-" + std::to_string(i);
    if (std::filesystem::exists(UnitsDir() / config.name / "unit.conf")) {
      config = ReadUnitConfig(config.name);
    } else {
      config.driveType = model->driveType;
    }
    drives_.push_back(std::make_unique<EmulatedDrive>(config));
  }
}

void LibraryUnit::Move(const std::string& cartridge, size_t drive) {
  EmulatedDrive& d = *drives_.at(drive);
  if (d.cartridge() == cartridge) return;
  const auto previous = d.cartridge();
  if (!d.EjectCartridge()) throw std::runtime_error("the host prevents removal from " + d.name());
  try {
    d.InsertCartridge(cartridge);
  } catch (...) {
    if (previous) d.InsertCartridge(*previous);  // the picker puts the old one back
    throw;
  }
}

bool LibraryUnit::Return(size_t drive) { return drives_.at(drive)->EjectCartridge(); }

std::vector<std::string> LibraryUnit::Shelf() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(CartridgeStore(), ec)) {
    std::string name = e.path().filename().string();
    bool held = std::ranges::any_of(drives_, [&](const auto& d) { return d->cartridge() == name; });
    if (!held && std::filesystem::exists(e.path() / "cartridge.conf")) names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace jov::emu
