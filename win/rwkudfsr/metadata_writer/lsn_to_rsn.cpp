// The sector of the metadata partition that a disc sector is: its distance from the partition start.
// The end of the partition is computed in 64 bits, so that a partition reaching the top of the 32-bit
// sector range does not wrap and let sectors past its end through.
#include "structures/ymfs_procs.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

ULONG YmfsGetRsnFromLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn) {
  const ULONG start = Vcb->PhysicalPartition.StartLsn;
  const ULONG64 end = static_cast<ULONG64>(start) + Vcb->PhysicalPartition.LenSects;
  if (Lsn >= start && Lsn < end) return Lsn - start;
  YmfsLog(1, 'E', nullptr, u"Lsn=%d is out of range (%d-%d)", Lsn, start, static_cast<ULONG>(end));
  YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
}
