// Stand-ins for the neighbours of the mount that are not built yet (named below), beside the
// per-neighbour headers of the dispatch, the drive, the metadata writer and the format, which it
// includes. Include in exactly one source of a test program. Each call is counted so that tests can tell
// what the mount asked for.
#pragma once

#include "mount/mount_sequence.h"
#include "support/global_buffer_use_file.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/stand_ins_format.h"

struct MountStandIns {
  static inline int backTracks = 0;
};

// Stands in for the back-track of a rewritable volume (medium format issue).
NTSTATUS RwkfsrBackTrackRoutineRE(PIRP_CONTEXT, PVCB, ULONG, BOOLEAN) {
  ++MountStandIns::backTracks;
  return STATUS_UNSUCCESSFUL;
}
