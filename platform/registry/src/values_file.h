// The file that holds a key's values: a magic, the values in order, and a CRC-32 of all of it, so a
// damaged or truncated file is recognised rather than read as other data.
//
//   "JOVREGV1"  count:u32  { type:u32 nameChars:u32 dataBytes:u32 name:UTF-16LE data }*  crc32:u32
//
// Integers are little-endian.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry/store.h"

namespace jov::registry::detail {

std::string SerializeValues(const std::vector<Value>& values);
// False when the bytes are not a whole, intact values file.
bool ParseValues(std::string_view bytes, std::vector<Value>* values);

}  // namespace jov::registry::detail
