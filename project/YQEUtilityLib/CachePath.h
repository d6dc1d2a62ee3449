// The writer handler's local cache folder: its registry value, its move, and the folder helper.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace YqeUtilityLib {

// The name of a cache folder the move creates.
inline constexpr char16_t kCacheFolderName[] = u"$$$_FIRST_FILE_CACHE_$$$";
// Below this many free bytes the user is asked whether to go on (320 GiB).
inline constexpr uint64_t kCacheFreeSpaceThreshold = 0x5000000000ull;

// Creates the folder and every missing parent: 0 created, 1 already there (or a drive root: three
// characters or fewer), 2 not creatable.
uint32_t creatDir(const std::u16string& path);

// The total free bytes of the volume of a folder ("\\?\C:\dir"); false with the last error set. Tests
// replace the query to show volumes of chosen sizes (the cache move and the system check ask it); an
// empty function restores the volume's own answer.
using FreeSpaceQuery = std::function<bool(const std::u16string& folder, uint64_t& freeBytes)>;
void setFreeSpaceQuery(FreeSpaceQuery query);
bool volumeFreeBytes(const std::u16string& folder, uint64_t& freeBytes);

// The lexical normal form of a path: backslashes, "." and ".." resolved, no empty or trailing
// element (a drive root keeps its backslash).
std::u16string normalizeCachePath(const std::u16string& path);

}  // namespace YqeUtilityLib
