// Limits of the cartridge driver that the user-mode tools check against.
#pragma once

#include <cstdint>

// The smallest disc the driver mounts (and so formats), in 2048-byte sectors: a single-layer disc. A
// smaller disc's volume is refused as not supported.
constexpr uint32_t RWKFS_SL_MIN_SECTORS = 1090144;
