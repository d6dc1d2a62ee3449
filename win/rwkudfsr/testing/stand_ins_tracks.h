// Stand-ins for the services of the track writing that are not built yet (named below). They record
// their calls in StandInCalls and answer as TracksStandIns sets. The header defines them: include it
// in exactly one source of a test program.
#pragma once

#include <functional>

#include "metadata_writer/volume_flush.h"
#include "testing/stand_in_calls.h"

struct TracksStandIns {
  // RwkfsrWriteNextTrack: its status.
  static inline NTSTATUS nextTrackStatus = STATUS_SUCCESS;

  static void Reset() {
    StandInCalls::calls.clear();
    nextTrackStatus = STATUS_SUCCESS;
  }
};

// RwkfsrWriteNextTrack (writing moves on to the next disc): records "next track".
NTSTATUS RwkfsrWriteNextTrack(PIRP_CONTEXT, PVCB) {
  StandInCalls::Add("next track");
  return TracksStandIns::nextTrackStatus;
}
