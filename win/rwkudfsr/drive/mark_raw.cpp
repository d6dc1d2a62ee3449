// Marking a volume raw: the mount information changed, the change logged and reported, and on a good
// volume the drive's alarm code logged and the medium's removal allowed. Kept apart from the disc
// change so that the routines that only mark a volume need nothing of the change.
#include "drive/drive_medium.h"
#include "support/error_log.h"

void RwkfsrMarkVolumeRawWith(PVCB Vcb, ULONG MountStatus, ULONG ProtectBits) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (info.MountStatus != MountStatus || (info.WriteProtectReasonFlags & ProtectBits) != ProtectBits ||
      info.AccessMode != RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'I', Vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
            info.WriteProtectReasonFlags, info.AccessMode, MountStatus, ProtectBits, RWKFS_ACCESS_MODE_RAW, 1);
  }
  info.MountStatus = MountStatus;
  info.AccessMode = RWKFS_ACCESS_MODE_RAW;
  info.WriteProtectReasonFlags |= ProtectBits;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
}

void RwkfsrLogAlarmAndAllowRemoval(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (Vcb->VcbCondition != VcbGood) return;
  YmfsCheckDriveAlarmCodeForLog(IrpContext, Vcb, Vcb->TargetDeviceObject, TRUE);
  YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, FALSE, 0, TRUE);
}
