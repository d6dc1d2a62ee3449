// The drive models the library and the Utility recognise, by the drive's product identification
// (blanks trimmed). Every test compares the whole identification, case-sensitive: a longer or shorter
// one never matches.
#pragma once

#include <string>

namespace YqeUtilityLib {

// The Fibre Channel drive units and the library unit.
bool isFibreChannelModel(const std::string& productId);
// The USB drive units and the Fibre Channel ones.
bool isSupportedDriveModel(const std::string& productId);
bool isK12SeriesModel(const std::string& productId);
// The third-generation drive units (USB and Fibre Channel) and the library unit.
bool isGeneration3Model(const std::string& productId);

}  // namespace YqeUtilityLib
