// Steps shared by the volume metadata writers.
#include "metadata_writer/writer_steps.h"

#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kMountStatusCannotRead = 0x80000030;
constexpr ULONG kWriteProtectMediaDefect = 0x100;

// One LVID write under the drive-command mutex; a raise comes back as its status.
NTSTATUS WriteLvidOnce(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Open, ULONG Length, KPooledBuffer* Buffer) {
  return RwkfsrStatusOf([&] {
    YmfsLockDriveCommands(Vcb);
    jov::TerminationHandler release([&] { YmfsUnlockDriveCommands(Vcb); });
    UCHAR open = Open;
    return YmfsUpdateLVIDS(IrpContext, Vcb, Vcb->PhysicalPartition.LvidsLsn, Length, Buffer, &open, TRUE);
  });
}

}  // namespace

bool YmfsGuardHoldsVolume(PVCB Vcb) { return Vcb->MountInfo.MountStatus == RWKFS_MOUNT_STATUS_DISC_CHANGE_GUARD; }

void YmfsMarkRawAfterAbnormalEnd(PIRP_CONTEXT IrpContext, PVCB Vcb, bool GuardPath) {
  if (GuardPath || YmfsGuardHoldsVolume(Vcb)) return;
  YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_METADATA_WRITE, TRUE);
}

void YmfsMarkVolumeUnreadable(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (info.MountStatus == kMountStatusCannotRead && (info.WriteProtectReasonFlags & kWriteProtectMediaDefect) &&
      info.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    return;
  }
  RwkfsrMarkVolumeRawWith(Vcb, kMountStatusCannotRead, kWriteProtectMediaDefect);
  RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
  if (!Vcb->DiskFull) RwkfsrSetAlarm(IrpContext, Vcb, 0);
}

void YmfsDamageFound(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR Line, ULONG Damage) {
  YmfsLog(1, 'E', Vcb, Line, Damage);
  Vcb->MountInfo.VolumeStatus = 0;
  YmfsMarkVolumeUnreadable(IrpContext, Vcb);
}

NTSTATUS YmfsReadLastWrittenTrack(PIRP_CONTEXT IrpContext, PVCB Vcb, PULONG Nwa, PULONG Free, PUCHAR Damage) {
  IO_STATUS_BLOCK iosb{};
  // The drive's last answer serves: every write and reservation drops that copy, so a copy still kept
  // describes the track as it is (the media check just before a flush's first write takes one). The
  // copies loaded at mount from the management cache are not dropped by writes: while they are in
  // use the drive is asked.
  return YmfsrReadTrackInfomation(IrpContext, Vcb->TargetDeviceObject, 1, Vcb, LAST_WRITTEN_SLOT, Nwa, Free, nullptr,
                                  Damage, &iosb, FALSE, nullptr, Vcb->IsUseMediaInfo ? TRUE : FALSE);
}

void YmfsReleaseInternalEjectLock(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(1, 'I', Vcb, u"YmfsReleaseInternalPreventEjection %08X", Vcb->InternalPreventEjectionCount);
  YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
  InterlockedDecrement(reinterpret_cast<volatile LONG*>(&Vcb->InternalPreventEjectionCount));
}

void YmfsGiveUpWriting(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  if (static_cast<LONG>(Vcb->InternalPreventEjectionCount) <= 0) return;
  YmfsReleaseInternalEjectLock(IrpContext, Vcb);
  Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_METADATA_TO_WRITE);
}

void YmfsLockDriveCommands(PVCB Vcb) {
  KeWaitForSingleObject(&Vcb->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
}

void YmfsUnlockDriveCommands(PVCB Vcb) { KeReleaseMutex(&Vcb->DriveCommandMutex, FALSE); }

void YmfsRepeatDescriptorWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR LastLine, PCWSTR RetryLine,
                               bool* GuardPath, const std::function<NTSTATUS()>& Attempt) {
  for (ULONG retry = 0;; ++retry) {
    const NTSTATUS status = Attempt();
    if (NT_SUCCESS(status)) return;
    if (retry >= Vcb->MaxWriteMetaRetry) {
      YmfsLog(1, 'E', Vcb, LastLine, status, retry);
      YmfsRaiseStatus(IrpContext, status);
    }
    // The guard's own status: a volume that needs recovery (0x80040000) is still written and retried.
    if (YmfsGuardHoldsVolume(Vcb)) {
      YmfsLog(1, 'E', Vcb, u"Change disk system guard mode.");
      *GuardPath = true;
      YmfsRaiseStatus(IrpContext, status);
    }
    YmfsLog(1, 'W', Vcb, RetryLine, status, retry + 1);
  }
}

NTSTATUS YmfsWriteLvidWithRetries(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Open, ULONG Length,
                                  KPooledBuffer* Buffer, const YmfsLvidLines& Lines, bool* GuardPath,
                                  const std::function<void()>& Prepare) {
  YmfsRepeatDescriptorWrite(IrpContext, Vcb, Lines.last, Lines.retry, GuardPath, [&] {
    NTSTATUS status = RwkfsrStatusOf([&] {
      Prepare();
      return STATUS_SUCCESS;
    });
    if (NT_SUCCESS(status)) status = WriteLvidOnce(IrpContext, Vcb, Open, Length, Buffer);
    return status;
  });
  return STATUS_SUCCESS;
}
