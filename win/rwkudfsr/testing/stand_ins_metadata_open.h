// Stand-in for the service of the volume metadata open that is not built yet (named below). The header
// defines it: include it in exactly one source of a test program.
#pragma once

#include "structures/extent_map.h"
#include "structures/ymfs_procs.h"
#include "volume/volume_writers.h"

// YmfsGetRsnFromLsn: the sector's place in the physical partition; outside it raises a corrupt file.
ULONG YmfsGetRsnFromLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn) {
  const ULONG start = Vcb->PhysicalPartition.StartLsn;
  if (Lsn < start || Lsn - start >= Vcb->PhysicalPartition.LenSects) {
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  return Lsn - start;
}
