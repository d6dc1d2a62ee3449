// The rollback mount's anchor and descriptor-sequence parses on the disc in the drive: the full parses
// of the mount (write-once) or of the rewritable medium, run without the FS-management cache.
#include "mount/mount_checks.h"

NTSTATUS RwkfsrParseAVDP_VDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PUCHAR VdsFailed,
                             PUCHAR AvdpFailed, PUCHAR DiscChangeNeeded) {
  const bool rewritable = Vcb->IsREMedium != 0;
  NTSTATUS status = rewritable ? RwkfsrParseAVDPRE(IrpContext, Vcb, SLOT_NO_CHANGE, VolumeSectors, 1, 0, 0)
                               : YmfsParseAVDP(IrpContext, Vcb, SLOT_NO_CHANGE, VolumeSectors, 1, 0, 0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to parse AVDP in rollback %08X", status);
    *AvdpFailed = 1;
    return status;
  }
  const auto& partition = Vcb->PhysicalPartition;
  status = rewritable ? RwkfsrParseVDSRE(IrpContext, Vcb, partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize,
                                         DiscChangeNeeded, 1, 0, 0)
                      : YmfsParseVDS(IrpContext, Vcb, partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize,
                                     DiscChangeNeeded, 1, 0, 0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to parse VDS in rollback %08X. Start Repairing.", status);
    *VdsFailed = 1;
  }
  return status;
}
