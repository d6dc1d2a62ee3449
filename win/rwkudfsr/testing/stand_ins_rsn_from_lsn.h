// Stand-in for YmfsGetRsnFromLsn (the metadata writer's LSN -> partition sector), not built yet: the
// sector's offset in the physical partition; an LSN outside it raises STATUS_FILE_CORRUPT_ERROR. The
// header defines it: include it in exactly one source of a program.
#pragma once

#include "volume/volume_writers.h"

ULONG YmfsGetRsnFromLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn) {
  const ULONG start = Vcb->PhysicalPartition.StartLsn;
  if (Lsn < start || Lsn - start >= Vcb->PhysicalPartition.LenSects)
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  return Lsn - start;
}
