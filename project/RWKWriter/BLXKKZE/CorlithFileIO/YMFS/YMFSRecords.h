// The records the file engine exchanges with the driver.
#pragma once

#include <cstdint>

namespace CorlithFileIO {

struct RWKFS_BLOCK_RANGE {
  uint32_t ZoneId;
  uint32_t BlockOffset;
  uint32_t NumberOfBlocks;
};
static_assert(sizeof(RWKFS_BLOCK_RANGE) == 12);
using RWKFS_FILE_ALLOCATION_ENTRY = RWKFS_BLOCK_RANGE;

struct RWKFS_CUSTOM_FILE_SETTING {
  uint32_t FileAttributes;
  uint32_t ControlOptions;
  uint32_t Permissions;
};

struct RWKFS_TRACK_INFORMATION {
  uint32_t MaxCreatableTrackCount;
  uint32_t TrackId;
  uint32_t NextWritableBlockOffset;
  uint32_t NumberOfBlocks;
};

struct TrackWriteResource {
  uint32_t TrackId;
  uint32_t OpcResourceCount;
  uint32_t RemainingPowReallocationMapEntries;
  uint32_t NumberOfRemainingPowUpdates;
};

}  // namespace CorlithFileIO
