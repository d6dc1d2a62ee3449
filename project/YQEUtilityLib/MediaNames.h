// The names under which a cartridge is shown: its medium model and its cartridge name with the product
// text, built from cartridge-memory values or, when the cartridge memory does not hold them, from the
// tables of the known cartridges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

constexpr size_t kCartridgeNameSize = 33;      // 32 characters and the terminating zero
constexpr size_t kCartridgeProductSize = 65;   // 64 characters and the terminating zero

// Writes the cartridge name ("KWC<generation>-<WO|RE|CL|??>-<GB>") in bytes 0-32 and the product text
// ("Velarion <generation> <type name> <GB>GB") in bytes 33-97, both zero-terminated; the capacity in GB
// is rounded half up to two significant digits.
void makeCartridgeName(char (&names)[kCartridgeNameSize + kCartridgeProductSize], uint8_t generation,
                       uint8_t mediumTypeAttribute, uint64_t capacity);

// The medium model of a known cartridge: manufacturer (its 8 recorded bytes), policy, number of discs
// and medium type.
std::optional<std::string> tableMediumModel(const std::string& manufacturer, uint8_t policy, uint8_t discs,
                                            uint8_t mediumType);
// The cartridge name and product text of a known cartridge, else "UnknownMedia" and "Unknown Media".
std::pair<std::string, std::string> tableCartridgeName(uint8_t policy, uint8_t discs, uint8_t mediumType);

// The alarm shown for a volume that did not mount: a drive that reports no alarm (category and code 0)
// gets the code of its mount state where that state has one; any other alarm stays as the drive gave it.
void deriveAlarmCode(std::optional<YQEUtility::DriveAlarmCode>& alarm, uint32_t mountStatus);

}  // namespace YqeUtilityLib
