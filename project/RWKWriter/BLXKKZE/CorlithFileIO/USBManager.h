// The base of the track managers, one per open user-data file, and the recording-unit geometry
// of the volume being written: r blocks of 2048 bytes per RUB, 32, or 128 on third-generation
// media (medium type 0xF2). r is set at each volume creation; alignment, parity and the container
// all read this one value, and it cannot change while a file is open (a manager exists).
#pragma once

#include <cstdint>
#include <optional>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"

namespace CorlithFileIO {

// Free margins kept at the end of a disc, in blocks: the unit and its count are kept as given.
struct DiscMargins {
  uint64_t unit = 8608;
  uint64_t unitCount = 15;
  uint64_t notLastDisc = 0;
  uint64_t lastDisc = 0;
};
static_assert(sizeof(DiscMargins) == 32);

class USBManager {
 public:
  static constexpr uint32_t kBlockBytes = 2048;
  static constexpr uint32_t kRubBlocks = 32;
  static constexpr uint32_t kRubBlocksGen3 = 128;
  static constexpr uint8_t kMediumTypeGen3 = 0xF2;

  USBManager(TrackSource& source, uint32_t kind);
  virtual ~USBManager();
  USBManager(const USBManager&) = delete;
  USBManager& operator=(const USBManager&) = delete;

  virtual KZE_RESULT init(const DiscMargins& margins);
  virtual KZE_RESULT reReadUSB() { return KZE_RESULT_SUCCESS; }
  // Told before each write; nothing to do.
  virtual void notifyWrite() {}
  virtual void setDiscMarginBlocksFromDiscSpanThld(uint32_t /*threshold*/) {}

  DiscMargins margins() const { return margins_; }
  // An allocation may change the disc-full margins for its own duration.
  void setDiscMargins(uint64_t notLastDisc, uint64_t lastDisc);
  uint32_t kind() const { return kind_; }

  static uint32_t getBlockSizeBytes() { return kBlockBytes; }
  static uint32_t getBlockNumOfRub();
  static uint64_t getRubBytes();
  // Sets r from the medium type of the volume being created. Refused (false, r unchanged) when r
  // would change while a manager exists: the open files' alignment and parity depend on it.
  static bool setupRubForMedium(uint8_t mediumType);
  // Managers alive in the process (open user-data files).
  static uint32_t liveManagers();

  // The driver's defect report counter as last read; empty until the first read before a write.
  std::optional<uint32_t> defectCounter;

 protected:
  uint32_t state_ = 1;
  Util::CriticalSection lock_;
  TrackSource& source_;
  DiscMargins margins_{0, 0, 0, 0};
  uint32_t kind_;
};

}  // namespace CorlithFileIO

// The geometry is read throughout the writer by this name.
using USBManager = CorlithFileIO::USBManager;
