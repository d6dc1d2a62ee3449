// The drive models the library and the Utility recognise, by the drive's product identification
// (blanks trimmed). Every test compares the whole identification, case-sensitive: a longer or shorter
// one never matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace YqeUtilityLib {

// The Fibre Channel drive units and the library unit.
bool isFibreChannelModel(const std::string& productId);
// The USB drive units and the Fibre Channel ones.
bool isSupportedDriveModel(const std::string& productId);
bool isK12SeriesModel(const std::string& productId);
// The third-generation drive units (USB and Fibre Channel) and the library unit.
bool isGeneration3Model(const std::string& productId);

// A drive's firmware revision (its INQUIRY product revision text) as the number the drive firmware
// table and the driver compare: leading spaces skipped, then the decimal digits in order, any other
// character left out ("1652" is 1652, " 795" is 795, "1.06" is 106). None when the text holds no
// digit or its digits exceed 32 bits.
std::optional<uint32_t> firmwareRevisionNumber(const std::string& revision);

}  // namespace YqeUtilityLib
