#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeRecords.h"

#include <algorithm>
#include <iterator>

namespace Ymfs {
namespace {

constexpr uint8_t kMediumTypes[] = {0x53, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xF1, 0xF2};

}  // namespace

MountInfo DigestMountInformation(const MountInformation& raw) {
  MountInfo info;
  info.writeProtected = raw.WriteProtectReasonFlags != 0;
  info.isRMedia = true;
  info.volumeType = raw.VolumeTypeAndInformationVersion >> 4;
  const bool knownMedium = std::find(std::begin(kMediumTypes), std::end(kMediumTypes), raw.MediumType) !=
                           std::end(kMediumTypes);
  if (raw.MountStatus == 0 && raw.WriteProtectReasonFlags == 0 && raw.AccessMode == 0 && knownMedium &&
      (raw.VolumeStatus & 0x0F) == 1 && (raw.VolumeStatus & 0x80) != 0) {
    info.volumeStatus = 1;
    info.mediumType = raw.MediumType;
  }
  return info;
}

uint32_t BufferBlocks(uint32_t reserveWriteBlocks, uint32_t parityInClusterBlocks) {
  constexpr uint32_t kUnit = 0x4000;
  if (reserveWriteBlocks <= parityInClusterBlocks) return kUnit;
  return std::max((reserveWriteBlocks - parityInClusterBlocks) / kUnit * kUnit, kUnit);
}

WriteSettings DigestWritePolicy(const WritePolicyInformation& policy) {
  WriteSettings settings;
  if (policy.OptimalReadWriteBlocks == 0) return settings;
  settings.newWrite = policy.ErrorReportingWindowBlocks != 0;
  if (settings.newWrite) {
    if (policy.ReserveWriteBlocks == 0) return settings;
    const uint64_t rsv = (uint64_t{policy.ErrorReportingWindowBlocks} + policy.ReserveWriteBlocks - 1) /
                         policy.ReserveWriteBlocks;
    const uint64_t bufferBlocks = BufferBlocks(policy.ReserveWriteBlocks, policy.ParityInClusterBlocks);
    const uint64_t buffers = (policy.ErrorReportingWindowBlocks + bufferBlocks - 1) / bufferBlocks + 2;
    if (std::max(rsv + 2, buffers) > kMaxBuffers) return settings;
    settings.rsvNum = static_cast<uint32_t>(rsv);
    settings.bufferNum = static_cast<uint32_t>(std::max(rsv + 2, buffers));
  } else {
    settings.bufferNum = 4;
  }
  settings.valid = true;
  return settings;
}

}  // namespace Ymfs
