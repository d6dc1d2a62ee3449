// The cartridge memory: the attribute store of one cartridge, read and written with READ ATTRIBUTE
// and WRITE ATTRIBUTE parameter data (SPC-4 medium auxiliary memory encoding).
//
// Attributes the drive writes when it makes the cartridge are read-only for hosts; the host
// attributes exist only once written. Every identifier has a format and a length rule; a write that
// breaks one is refused whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "emu/scsi.h"

namespace jov::emu {

struct MediumInfo;

enum AttributeFormat : uint8_t { kBinary = 0, kAscii = 1, kText = 2, kReadOnly = 0x80 };

struct Attribute {
  uint16_t id = 0;
  uint8_t format = 0;  // format code, with kReadOnly for drive attributes
  std::vector<uint8_t> value;
};

class CartridgeMemory {
 public:
  // The attributes of a new cartridge.
  static CartridgeMemory Blank(const MediumInfo& medium, std::string_view serial,
                               std::string_view manufacturer);
  // Loaded from and saved to a file holding the attributes in parameter-data encoding.
  static CartridgeMemory Load(const std::filesystem::path& file);
  void Save(const std::filesystem::path& file) const;

  // READ ATTRIBUTE answer (service action 0 values, 1 list) into data, cut at its size.
  // Returns the bytes placed, or the sense of a refusal.
  struct ReadResult {
    std::optional<Sense> error;
    uint32_t length = 0;
  };
  ReadResult Read(uint8_t serviceAction, uint16_t firstId, std::span<uint8_t> data) const;
  // WRITE ATTRIBUTE with a parameter list; all or nothing.
  std::optional<Sense> Write(std::span<const uint8_t> list);

  const Attribute* Find(uint16_t id) const;
  // Drive-side updates (no host rules apply).
  void Set(uint16_t id, uint8_t format, std::span<const uint8_t> value);
  void SetByte(uint16_t id, uint8_t value);
  // Drops the attribute: it reads as never written (a cartridge memory that cannot tell it).
  void Erase(uint16_t id) { attributes_.erase(id); }

 private:
  std::map<uint16_t, Attribute> attributes_;
};

}  // namespace jov::emu
