#include "BLXKKZE/CorlithFileIO/USBManager.h"

#include <atomic>

namespace USBManager {
namespace {

std::atomic<uint32_t> rubBlocks{kRubBlocks};

}  // namespace

uint32_t getBlockNumOfRub() { return rubBlocks.load(); }

uint64_t getRubBytes() { return uint64_t{rubBlocks.load()} * kBlockBytes; }

void setupRubForMedium(uint8_t mediumType) {
  rubBlocks.store(mediumType == kMediumTypeGen3 ? kRubBlocksGen3 : kRubBlocks);
}

}  // namespace USBManager
