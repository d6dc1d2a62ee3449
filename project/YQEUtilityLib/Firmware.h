// The drive unit's firmware update: the image sent with WRITE BUFFER, then polled until the drive has
// written it.
#pragma once

#include <cstdint>

#include "base/types.h"

namespace YqeUtilityLib {

constexpr uint32_t UTIL_RESULT_FIRMWARE_PHASE = 0x09000001;    // an unexpected polling phase
constexpr uint32_t UTIL_RESULT_FIRMWARE_STALLED = 0x09000002;  // no change in the polls for too long

// The pause between two polls and how many polls in a row may bring no change (phase and counts
// alike) before the update is given up: 1800 polls of a second, half an hour. Tests shorten both.
struct FirmwarePolling {
  DWORD pauseMs = 1000;
  uint32_t unchangedPollLimit = 1800;
};
FirmwarePolling& firmwarePolling();

}  // namespace YqeUtilityLib
