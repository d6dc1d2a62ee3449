// The driver's volume records as the writer reads them, and what the writer makes of them.
#pragma once

#include <cstdint>

namespace Ymfs {

// Answer of the mount-information request (16 bytes).
struct MountInformation {
  uint32_t MountStatus;
  uint32_t WriteProtectReasonFlags;
  uint32_t AccessMode;
  uint8_t MediumType;
  uint8_t VolumeStatus;
  uint8_t VolumeTypeAndInformationVersion;
  uint8_t Reserved;
};
static_assert(sizeof(MountInformation) == 16);

// Answer of the write-policy request (32 bytes).
struct WritePolicyInformation {
  uint32_t ModeFlags;
  uint32_t WriteClusterBlocks;
  uint32_t ParityInClusterBlocks;
  uint32_t DiscFullMarginBlocks;
  uint32_t DiscFullMarginBlocksForLastDisc;
  uint32_t OptimalReadWriteBlocks;
  uint32_t ReserveWriteBlocks;
  uint32_t ErrorReportingWindowBlocks;
};
static_assert(sizeof(WritePolicyInformation) == 32);

struct MountInfo {
  bool writeProtected = false;
  bool isRMedia = false;
  uint8_t volumeStatus = 0;  // 1: usable
  uint8_t volumeType = 0;    // 0: parity is generated
  uint8_t mediumType = 0;
};

// Mounted normally, normal access, a known medium type and a usable volume status (low four bits
// 1, top bit set).
MountInfo DigestMountInformation(const MountInformation& raw);

// The blocks of file data one write buffer holds: what a reserve of ReserveWriteBlocks leaves beside
// its parity, in whole units of 0x4000 blocks, at least one unit.
uint32_t BufferBlocks(uint32_t reserveWriteBlocks, uint32_t parityInClusterBlocks);

// The write settings derived from a policy. In the new write mode (a non-zero error-reporting
// window) written data stays in reserves of ReserveWriteBlocks until confirmed: rsvNum reserves
// cover the window. A request is confirmed only once a whole window of later requests lies behind
// it, and a full request holds no more than a buffer of file data and its parity (less than a
// reserve), so bufferNum = the window in buffers, rounded up, + 2 buffers circulate: the requests a
// window holds, the one being confirmed and the one being filled, so the ring never waits for a
// confirmation that only its next buffer could bring. 0 and 4 without a window. A policy the writer
// cannot work with (no reserve size for a window, no write unit, more buffers than kMaxBuffers) is
// refused.
struct WriteSettings {
  bool valid = false;
  bool newWrite = false;
  uint32_t rsvNum = 0;
  uint32_t bufferNum = 0;
};
constexpr uint32_t kMaxBuffers = 64;
WriteSettings DigestWritePolicy(const WritePolicyInformation& policy);

}  // namespace Ymfs
