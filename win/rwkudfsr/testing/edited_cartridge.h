// Test support: a new cartridge in the emulator's store, edited (its discs, its cartridge memory)
// before any unit opens it, and a unit that holds it and may report another model's identity.
#pragma once

#include <functional>
#include <string>

#include "testing/drive_fixture.h"

// Creates cartridge `name` of the medium and lets `edit` change it; the memory is saved afterwards.
inline void MakeEditedCartridge(const std::string& name, uint8_t medium,
                                const std::function<void(jov::emu::Cartridge&)>& edit) {
  const auto path = jov::emu::CartridgePath(name);
  jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(medium), "SN-" + name);
  if (!edit) return;
  jov::emu::Cartridge cartridge(path);
  edit(cartridge);
  cartridge.SaveMemory();
}

// A storage device (in *Target) over a new unit `unitName` of the drive type holding the cartridge with
// slot 0 in the drive; a non-empty `product` replaces the model's product identification.
inline void OpenUnitWithIdentity(const std::string& unitName, const std::string& cartridge, uint32_t driveType,
                                 const std::string& product, jov::emu::EmulatedDrive** Drive, PDEVICE_OBJECT* Target) {
  jov::emu::UnitConfig config;
  config.name = unitName;
  config.driveType = driveType;
  config.cartridge = cartridge;
  config.slot = 0;
  config.product = product;
  jov::emu::WriteUnitConfig(config);
  OpenEmulatedUnit(jov::emu::ReadUnitConfig(config.name), Drive, Target);
}
