// How a mounted cartridge volume ended up: the mount's identity line and first status report, the
// finalizing state, and the storage stack's view of the medium's writability.
#include "mount/mount_sequence.h"

#include <algorithm>

#include "drive/drive_command.h"
#include "tracks/status_lines.h"

namespace {

// Bytes of an identity field as text: leading blanks skipped, ended at the first NUL (and, with
// StopAtBlank, at the first blank).
void IdentityText(const UCHAR* Bytes, size_t Length, bool StopAtBlank, PWSTR Out, size_t OutUnits) {
  size_t i = 0;
  while (i < Length && Bytes[i] == ' ') ++i;
  size_t n = 0;
  for (; i < Length && n + 1 < OutUnits; ++i) {
    if (Bytes[i] == 0 || (StopAtBlank && Bytes[i] == ' ')) break;
    Out[n++] = Bytes[i];
  }
  Out[n] = 0;
}

struct Stamp {
  int Year, Month, Day, Hour, Minute, Second;
};
Stamp StampOf(const UCHAR* Timestamp) {
  return {Timestamp[2] | Timestamp[3] << 8, Timestamp[4], Timestamp[5], Timestamp[6], Timestamp[7], Timestamp[8]};
}

}  // namespace

void YmfsOutputMountProcessResult(PIRP_CONTEXT, PVCB Vcb, UCHAR Success, PCWSTR Text) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.");
    return;
  }
  WCHAR model[18] = {}, serial[18] = {}, revision[6] = {}, mediaId[33] = {};
  IdentityText(Vcb->DriveProductId, sizeof(Vcb->DriveProductId), true, model, 18);
  IdentityText(Vcb->DriveSerialNumber, sizeof(Vcb->DriveSerialNumber), false, serial, 18);
  IdentityText(Vcb->DriveRevision, sizeof(Vcb->DriveRevision), false, revision, 6);
  std::copy_n(Vcb->VolumeSetIdentifierWide + 16, 32, mediaId);
  for (int i = 31; i >= 1 && (mediaId[i] == u' ' || mediaId[i] == 0); --i) mediaId[i] = 0;
  const Stamp fmt = StampOf(Vcb->PvdRecordingTime);
  const Stamp rec = StampOf(Vcb->LvidRecordingTime);
  if (Success) {
    YmfsLog(1, 'I', Vcb,
            u"<FA>%wc: %ws {Model:%ws, DriveSNo:%ws, Rev:%ws, MediaID:%ws, TagSNO:%04X, Fmt:%04d/%02d/%02d "
            u"%02d:%02d:%02d, LastRec%04d/%02d/%02d %02d:%02d:%02d}",
            Vcb->DosName, Text, model, serial, revision, mediaId, Vcb->TagSerialNumber, fmt.Year, fmt.Month, fmt.Day,
            fmt.Hour, fmt.Minute, fmt.Second, rec.Year, rec.Month, rec.Day, rec.Hour, rec.Minute, rec.Second);
  } else {
    YmfsLog(1, 'E', Vcb,
            u"<FS>[%wc:%08X] %ws {Model:%ws, DriveSNo:%ws, Rev:%ws, MediaID:%ws, TagSNO:%04X, Fmt:%04d/%02d/%02d "
            u"%02d:%02d:%02d, LastRec%04d/%02d/%02d %02d:%02d:%02d}",
            Vcb->DosName, Vcb->UniqueID, Text, model, serial, revision, mediaId, Vcb->TagSerialNumber, fmt.Year,
            fmt.Month, fmt.Day, fmt.Hour, fmt.Minute, fmt.Second, rec.Year, rec.Month, rec.Day, rec.Hour, rec.Minute,
            rec.Second);
  }
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  PCWSTR report;
  CHAR level = '1';
  if (info.MountStatus == RWKFS_MOUNT_STATUS_NOT_FORMATTED) {
    report = u"Mounting the volume finished. The media is uninitialized. ";
  } else if (info.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    report = u"Mounting the volume failed. It is impossible to access the media. ";
    level = (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) ? '1' : '3';
  } else if (info.WriteProtectReasonFlags != 0 && info.MountStatus != 0) {
    report = u"Mounting the volume failed. The media is read only. ";
    level = '3';
  } else if (info.WriteProtectReasonFlags != 0) {
    report = u"Mounting the volume finished. The media is read only. ";
  } else {
    report = u"Mounting the volume finished. ";
  }
  YmfsUtilLogVolumeStatus(Vcb, level, report);
  Vcb->VolumeStatusReportEnabled = 1;
  Vcb->LastReportedMountInfo = info;
}

// The finalizing state: readable, never written. Adds the driver's restriction to the reasons already
// set rather than replacing them, so that a cartridge switch, a cartridge-memory setting or RecInhibit
// keeps the volume protected from the privileged process too; a raw volume stays raw.
void RwkfsrVolumeStatusFinalizing(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  info.VolumeStatus = 0x82;
  const ULONG flags = info.WriteProtectReasonFlags | RWKFS_WRITE_PROTECT_BY_DRIVER;
  const ULONG mode = info.AccessMode == RWKFS_ACCESS_MODE_RAW ? RWKFS_ACCESS_MODE_RAW : RWKFS_ACCESS_MODE_FINALIZING;
  YmfsLog(1, 'I', Vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
          info.WriteProtectReasonFlags, info.AccessMode, 0, flags, mode, 1);
  info.MountStatus = 0;
  info.AccessMode = mode;
  info.WriteProtectReasonFlags = flags;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
  if (Vcb->VcbCondition == VcbGood) {
    YmfsCheckDriveAlarmCodeForLog(IrpContext, Vcb, Vcb->TargetDeviceObject, TRUE);
    YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, FALSE, 0, TRUE);
  }
}

BOOLEAN YmfsIsMediaWriteProtected(PIRP_CONTEXT, PDEVICE_OBJECT TargetDevice, BOOLEAN OverrideVerify) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_DISK_IS_WRITABLE, TargetDevice, nullptr, 0, nullptr, 0, FALSE, &event,
                                           &ioStatus);
  if (!irp) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  if (OverrideVerify) IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  NTSTATUS status = IoCallDriver(TargetDevice, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  return status == STATUS_MEDIA_WRITE_PROTECTED;
}
