// The two requests that reach the driver from the minifilter's side: the filter's mount notification
// (the writer handler's verdict when a volume's port session starts, and the teardown of that port),
// and the Utility's path-through, after which the volume's management cache file is gone.
//
// A mount has two phases for the notification: before the first one, whose verdict decides how the
// volume may be written, and after it, when only the port teardown is expected and any notification
// takes the volume out of writing. A port teardown leaves a good volume behind: it is marked so that
// the next request on the device mounts it afresh from the disc, for a new writer handler, with or
// without the cartridge taken out and put back. Both handlers decide under the Vcb held exclusively.
#include "control/fsctl.h"
#include "drive/drive_medium.h"
#include "fs_cache/fs_cache.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kFilterWriteProtectBits = RWKFS_WRITE_PROTECT_RECORD_INHIBIT | RWKFS_WRITE_PROTECT_FILE_STRUCTURE;

// The mount information a first verdict gives (the write-protect bits are added).
struct Verdict {
  ULONG filterStatus;
  ULONG mountStatus;
  ULONG accessMode;
  ULONG protectBits;
  bool alarmAndRemoval;
  NTSTATUS status;
};
constexpr Verdict kVerdicts[] = {
    {RWKFS_FILTER_VERDICT_INTERNAL_ERROR, 0x80000001, 1, 0x80000, false, STATUS_SUCCESS},
    {RWKFS_FILTER_VERDICT_FORMAT_NOT_SUPPORTED, 0x80010000, 1, 0x80000, false, STATUS_SUCCESS},
    {RWKFS_FILTER_VERDICT_RAW, 0x80000002, RWKFS_ACCESS_MODE_RAW, 0x80001, true, STATUS_SUCCESS},
};
constexpr Verdict kUnknownVerdict = {0, 0x80030000, RWKFS_ACCESS_MODE_RAW, 0x80000, true, STATUS_INVALID_PARAMETER};

// A raw volume lets its medium go. The cleaner no longer looks at the eject button of a raw volume, so
// a press the unit held back while the medium was locked (a writer's changes still open when the
// writer handler was lost) is carried out here; a later press ejects at once.
void AllowRemoval(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
  RwkfsrEjectHeldBackRequest(IrpContext, Vcb);
}

void ApplyVerdict(PIRP_CONTEXT IrpContext, PVCB Vcb, const Verdict& verdict) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  const ULONG newFlags = info.WriteProtectReasonFlags | verdict.protectBits;
  const bool changed = info.MountStatus != verdict.mountStatus || info.WriteProtectReasonFlags != newFlags ||
                       info.AccessMode != verdict.accessMode;
  YmfsLog(1, 'I', Vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
          info.WriteProtectReasonFlags, info.AccessMode, verdict.mountStatus, newFlags, verdict.accessMode,
          changed ? 1 : 0);
  info.MountStatus = verdict.mountStatus;
  info.AccessMode = verdict.accessMode;
  info.WriteProtectReasonFlags = newFlags;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
  if (verdict.alarmAndRemoval) AllowRemoval(IrpContext, Vcb);
}

// After the first notification: the volume can no longer be written through the filter.
void TakeOutOfWriting(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  AllowRemoval(IrpContext, Vcb);
}

// A volume whose writer handler went is good on the disc but not in memory (a writer may have died
// in the middle of a file): the next request on the device verifies it, and the verify sends it to a
// fresh mount from the disc, which a new writer handler can serve without the cartridge being
// taken out.
void MountAfreshOnNextRequest(PVCB Vcb) {
  if (!Vcb->Vpb || !Vcb->Vpb->RealDevice) return;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  Vcb->Vpb->RealDevice->Flags |= DO_VERIFY_VOLUME;
  IoReleaseVpbSpinLock(irql);
  YmfsLog(1, 'I', Vcb, u"[%wc:UniqueID %08X] the writer handler went: the volume mounts afresh on the next request",
          Vcb->DosName, Vcb->UniqueID);
}

}  // namespace

NTSTATUS YmfsCtrlNotifyFilterMountInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  if (Irp->RequestorMode == UserMode) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_ACCESS_DENIED);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb = YmfsVolumeOfRequest(Irp);
  if (!vcb) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_INVALID_PARAMETER);
  if (stack->Parameters.FileSystemControl.InputBufferLength < sizeof(RWKFS_FILTER_MOUNT_INFORMATION)) {
    return YmfsFsctlRefuse(IrpContext, Irp, vcb, STATUS_BUFFER_TOO_SMALL);
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb. Value is %08X", STATUS_UNSUCCESSFUL);
    return YmfsFsctlComplete(IrpContext, Irp, STATUS_UNSUCCESSFUL);
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    RWKFS_FILTER_MOUNT_INFORMATION notice{};
    RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
    // The volume's state is decided under the Vcb, where no other request changes it.
    const bool finalized = info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FINALIZED_MEDIA;
    if (!finalized && (info.MountStatus != 0 || info.AccessMode != 0)) {
      YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] NotifyFilterMountStatus error: insanity volume.", vcb->DosName,
              vcb->UniqueID);
      status = STATUS_INVALID_PARAMETER;
    } else if (!YmfsCopyInput(IrpContext, Irp, &notice, sizeof(notice))) {
      YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
      status = STATUS_INVALID_PARAMETER;
    } else if (!(vcb->VcbState & VCB_STATE_FLAG_FILTER_MOUNT_NOTIFIED)) {
      vcb->VcbState |= VCB_STATE_FLAG_FILTER_MOUNT_NOTIFIED;
      if (info.MountStatus != 0 || info.AccessMode != 0) {
        YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] NotifyFilterMount information error: Invalid Mount status.",
                vcb->DosName, vcb->UniqueID);
        status = STATUS_ACCESS_DENIED;
      } else {
        if (notice.MountStatus != 0) {
          const Verdict* verdict = &kUnknownVerdict;
          for (const Verdict& v : kVerdicts) {
            if (v.filterStatus == notice.MountStatus) verdict = &v;
          }
          ApplyVerdict(IrpContext, vcb, *verdict);
          status = verdict->status;
        }
        info.WriteProtectReasonFlags |= notice.WriteProtectReasonFlags & kFilterWriteProtectBits;
        YmfsUtilLogVolumeStatusIfChanged(vcb, 'I', u"Changing the state of the volume finished. ");
        if (notice.MountStatus == 0) {
          YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] NotifyFilterMountStatus (MS = %08X, WPRF=%08X):%08X", vcb->DosName,
                  vcb->UniqueID, notice.MountStatus, notice.WriteProtectReasonFlags, status);
        } else {
          YmfsLog(1, 'W', vcb, u"[%wc:UniqueID %08X] NotifyFilterMountStatus (MS = %08X, WPRF =%08X):%08X",
                  vcb->DosName, vcb->UniqueID, notice.MountStatus, notice.WriteProtectReasonFlags, status);
        }
      }
    } else if (notice.MountStatus == RWKFS_FILTER_VERDICT_PORT_TEARDOWN) {
      YmfsLog(1, 'I', vcb, u"[%wc:UniqueID %08X] NotifyFilterMountStatus after mount (MS = %08X, WPRF=%08X):%08X",
              vcb->DosName, vcb->UniqueID, notice.MountStatus, notice.WriteProtectReasonFlags, status);
      if (info.AccessMode != RWKFS_ACCESS_MODE_RAW) {
        TakeOutOfWriting(IrpContext, vcb);
        vcb->VcbState |= VCB_STATE_FLAG_WRITER_LOST;
        MountAfreshOnNextRequest(vcb);
      }
    } else {
      status = STATUS_INVALID_PARAMETER;
      YmfsLog(2, 'D', vcb,
              u"[%wc:UniqueID %08X] NotifyFilterMountStatus after mount: invalid parameter(MS = %08X, WPRF=%08X):%08X",
              vcb->DosName, vcb->UniqueID, notice.MountStatus, notice.WriteProtectReasonFlags, status);
      TakeOutOfWriting(IrpContext, vcb);
    }
  }
  return YmfsFsctlEnd(IrpContext, Irp, vcb, status);
}

NTSTATUS RwkportCtrlSetPathThrough(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PVCB vcb = YmfsVolumeOfRequest(Irp);
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"err type of open is not UserVolumeOpen.");
    return YmfsFsctlComplete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb. %08X", STATUS_UNSUCCESSFUL);
    return YmfsFsctlComplete(IrpContext, Irp, STATUS_UNSUCCESSFUL);
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
      YmfsLog(2, 'D', vcb, u"err AccessMode is RAW.");
      status = STATUS_INVALID_PARAMETER;
    } else {
      status = RwkfsrDropFsManagementCache(IrpContext, vcb, jov::PoolTag("MqVI"));
    }
  }
  return YmfsFsctlEnd(IrpContext, Irp, vcb, status);
}
