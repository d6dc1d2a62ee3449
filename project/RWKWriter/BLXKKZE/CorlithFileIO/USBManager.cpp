#include "BLXKKZE/CorlithFileIO/USBManager.h"

#include <atomic>
#include <mutex>

#include "BLXKKZE/Common/WriterLog.h"

namespace CorlithFileIO {
namespace {

// r and the count of managers change together under this lock, so that a refused change and a
// manager being made cannot interleave.
std::mutex geometryLock;
std::atomic<uint32_t> rubBlocks{USBManager::kRubBlocks};
uint32_t managers = 0;

}  // namespace

USBManager::USBManager(TrackSource& source, uint32_t kind) : source_(source), kind_(kind) {
  std::lock_guard guard(geometryLock);
  ++managers;
}

USBManager::~USBManager() {
  std::lock_guard guard(geometryLock);
  --managers;
}

KZE_RESULT USBManager::init(const DiscMargins& margins) {
  margins_ = margins;
  return KZE_RESULT_SUCCESS;
}

void USBManager::setDiscMargins(uint64_t notLastDisc, uint64_t lastDisc) {
  margins_.notLastDisc = notLastDisc;
  margins_.lastDisc = lastDisc;
}

uint32_t USBManager::getBlockNumOfRub() { return rubBlocks.load(); }

uint64_t USBManager::getRubBytes() { return uint64_t{rubBlocks.load()} * kBlockBytes; }

bool USBManager::setupRubForMedium(uint8_t mediumType) {
  const uint32_t wanted = mediumType == kMediumTypeGen3 ? kRubBlocksGen3 : kRubBlocks;
  std::lock_guard guard(geometryLock);
  if (wanted != rubBlocks.load() && managers != 0) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::USBManager::setupRubForMedium",
            u"RUB change refused: %u blocks -> %u blocks while %u file(s) are open", rubBlocks.load(), wanted,
            managers);
    return false;
  }
  rubBlocks.store(wanted);
  return true;
}

uint32_t USBManager::liveManagers() {
  std::lock_guard guard(geometryLock);
  return managers;
}

}  // namespace CorlithFileIO
