// Drive models and medium types the emulated units know.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jov::emu {

enum class Bus : uint8_t { kNone, kUsb, kFibreChannel };

struct DriveModel {
  uint32_t driveType;          // 5 to 13
  std::string_view vendor;     // INQUIRY bytes 8-15, space padded
  std::string_view product;    // INQUIRY bytes 16-31, space padded
  std::string_view revision;   // default INQUIRY bytes 32-35
  Bus bus;
  uint8_t generation;          // 1 to 3
  uint32_t maxTransferBytes;   // largest transfer the unit's port takes
  bool twelveByteAttributes;   // READ/WRITE ATTRIBUTE as DAh/DBh, drive control DCh, log size DDh
  uint8_t vpd80Length;         // serial-number page allocation the hosts use (20 or 32)
  uint16_t hoursMeterLength;   // C4h answer length (56 for class 0, else 120)
  std::string_view usbId;      // USB vendor and product id as 8 hex digits; empty off USB
};

// Every model, by drive type; nullptr for an unknown type or product id.
const DriveModel* FindDriveModel(uint32_t driveType);
const DriveModel* FindDriveModel(std::string_view product);

struct MediumInfo {
  uint8_t code;                  // MODE SENSE medium type
  bool writeOnce;
  uint8_t discs;                 // slots of the cartridge
  uint32_t sectorsPerDisc;       // 2048-byte sectors of one disc
  uint8_t generation;
  uint8_t cartridgeType;         // attribute 1100h
  std::string_view model;        // attribute 1104h
  std::string_view statusWord;   // short capacity text
};

const MediumInfo* FindMedium(uint8_t code);
// "E1", "e1", "0xE1" or a cartridge model name ("KWC300R"); nullptr when unknown.
const MediumInfo* ParseMedium(std::string_view text);

}  // namespace jov::emu
