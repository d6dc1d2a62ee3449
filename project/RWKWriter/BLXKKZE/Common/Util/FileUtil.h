// Small file helpers of the writer library.
#pragma once

#include <cstdint>
#include <string>

namespace Util {

// Deletes the file; logs the outcome and leaves the last-error record alone.
bool deleteFile(const std::u16string& path);
// The attributes of the path can be read.
bool fileExists(const std::u16string& path);
// False for an empty path or when the attributes cannot be read.
bool getFileSizeAndKind(const std::u16string& path, uint64_t* size, bool* isDirectory);

}  // namespace Util
