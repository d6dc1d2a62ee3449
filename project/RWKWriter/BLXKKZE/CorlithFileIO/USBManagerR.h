// Hands out block ranges for the files being written: a process-wide picture of the current track
// (disc) and the drive's write resources, a free margin kept at the end of each disc, the
// disc-span threshold, and a new track when the current one is used up. All of it under one
// process-wide track lock.
#pragma once

#include <cstdint>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"

namespace CorlithFileIO {

// The file engine's part when a track changes with written data not yet confirmed.
class TrackEngine {
 public:
  virtual ~TrackEngine() = default;
  virtual KZE_RESULT doSyncCache() = 0;
  virtual KZE_RESULT runWriteStraddlingErrorRecovery() = 0;
  virtual KZE_RESULT updateDiskFreeSpaceInfo() = 0;
  virtual void clearNormalRoute() = 0;
};

struct DiscMargins {
  uint64_t unit = 8608;
  uint64_t unitCount = 15;
  uint64_t notLastDisc = 0;
  uint64_t lastDisc = 0;
};
static_assert(sizeof(DiscMargins) == 32);

class USBManagerR {
 public:
  // Resets the disc-span threshold and marks the track picture for update.
  explicit USBManagerR(TrackSource& source, uint32_t kind = 1);
  virtual ~USBManagerR() = default;

  KZE_RESULT init(const DiscMargins& margins);
  void setDiscMarginBlocksFromDiscSpanThld(uint32_t threshold);
  // Places `blocks` blocks on the current track, or on a new one; `allocedBlock` is what the
  // request already holds (0: a new request, the picture is re-read first).
  KZE_RESULT reservFreeBlock(uint32_t blocks, RWKFS_BLOCK_RANGE* range, uint32_t allocedBlock, TrackEngine* engine);
  KZE_RESULT getCurruentFreeBlockBytes(uint64_t* bytes);
  // Marks the track picture for update and reads it again.
  KZE_RESULT reReadUSB();
  KZE_RESULT updateVolumeTrackInfomation() { return reReadUSB(); }
  // Told before each write; nothing to do.
  void notifyWrite() {}

  // The disc-full margins in blocks (not last disc, last disc) and the disc-span threshold; an
  // allocation may change them for its own duration.
  DiscMargins margins() const { return margins_; }
  void setDiscMargins(uint64_t notLastDisc, uint64_t lastDisc);
  static uint64_t discSpanThld();
  static void setDiscSpanThld(uint64_t threshold);

  static void markForUpdate();
  static RWKFS_TRACK_INFORMATION currentTrack();

  uint32_t defectCounter = 0;

 private:
  KZE_RESULT update();
  uint64_t margin() const;

  TrackSource& source_;
  DiscMargins margins_;
  uint32_t kind_;
};

// Exhausted: RemainingPowReallocationMapEntries <= 256, NumberOfRemainingPowUpdates <= 100 or
// OpcResourceCount <= 4.
bool isEmptyWriteResource(const TrackWriteResource& resource);

}  // namespace CorlithFileIO
