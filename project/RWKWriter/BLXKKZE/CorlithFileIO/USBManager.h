// The recording-unit geometry of the volume being written: r blocks of 2048 bytes per RUB, 32, or
// 128 on third-generation media (medium type 0xF2). Set once per volume creation; alignment,
// parity and the container all read this one value.
#pragma once

#include <cstdint>

namespace USBManager {

constexpr uint32_t kBlockBytes = 2048;
constexpr uint32_t kRubBlocks = 32;
constexpr uint32_t kRubBlocksGen3 = 128;
constexpr uint8_t kMediumTypeGen3 = 0xF2;

uint32_t getBlockNumOfRub();
uint64_t getRubBytes();
// Sets r from the volume's medium type.
void setupRubForMedium(uint8_t mediumType);

}  // namespace USBManager
