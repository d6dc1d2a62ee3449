// Records of a finalize that the library writes itself: the free-space margin a disc needs before it
// can be finalized, and the integrity descriptor of a disc moving towards finalized.
#pragma once

#include <cstdint>

namespace YqeUtilityLib {

class LVIDDescriptor;

class FormatData {
 public:
  // Whether remainingBlocks sectors of 2048 bytes hold the margin of the medium type (3 GiB for 0xF1,
  // 0xE5 and 0xF2, 512 MiB for the others).
  static bool isEnoughToFinalize(uint32_t remainingBlocks, uint8_t mediumType);
};

// Rewrites the LVID in its buffer: integrity type, finalize state with this system's implementation
// identifier bytes, the recording time (now, local time with its offset), then the tag. Nothing is
// written to the disc.
void updateLVID(LVIDDescriptor& lvid, uint32_t integrityType, uint8_t finalizeState);

}  // namespace YqeUtilityLib
