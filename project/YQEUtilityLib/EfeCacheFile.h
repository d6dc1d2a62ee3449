// The EFE cache file of a volume check: the salvage file records a merge mount gives back to the volume,
// in a folder the file-system driver reads, named after the medium and the salvage point.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace YqeUtilityLib {

constexpr uint32_t UTIL_RESULT_EFE_CACHE_FILE = 0x0F000008;

// The folder: the driver's "EFECacheFilePath" setting, else efeCacheFolderOfProgram of this program.
std::u16string getEfeCachePath();
// "jovudfsr\EFECacheFile" in the folder of the program (its path in either form); for a program of a
// machine (a Linux path) in the product's folder of the machine, which the driver's default names.
std::u16string efeCacheFolderOfProgram(const std::u16string& programPath);

// "<serial>_#<packed position, 8 lowercase hex digits>". A serial that could name a file outside the
// folder (path separators, a drive colon, "..", control characters) or an empty one throws 0x0F000008.
std::u16string efeCacheFileName(const std::string& mediaUniqueId, uint32_t packedPosition);

// Writes the file into `folder`: the records back to back after a 24-byte header (1, record count, file
// size, the final flag, the packed position, CRC-32 of the records) that is written last. Returns the
// file's path; any failure throws 0x0F000008.
std::u16string makeEfeCacheFile(const std::u16string& folder, const std::string& mediaUniqueId, uint32_t packedPosition,
                                bool final, const std::vector<std::span<const uint8_t>>& records);

}  // namespace YqeUtilityLib
