// The system power notification: the service relays the system's power broadcasts to every cartridge
// volume. A suspend query gets a vote (refused while a writer is active on the volume) and changes
// nothing; a suspend or standby first writes the cached file data and the volume's metadata and then
// takes a volume that was being written, or whose metadata was open, out of service (raw, dismounted,
// cartridge ejected); a resume re-bases the log clock. Only the machine's owner may suspend a volume.
//
// The handler holds the Vcb exclusively for the whole event; the emergency flush takes the metadata
// resource inside it.
#include "control/fsctl.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

// The end state of a volume taken out of service by a suspend: raw for a drive error, dismounted, the
// cartridge out of the drive.
void TakeOutOfService(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
  RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
  Vcb->VcbState |= VCB_STATE_FLAG_DISMOUNTED;
  IO_STATUS_BLOCK iosb{};
  YmfsPerformDevIoCtrl(IrpContext, IOCTL_STORAGE_EJECT_MEDIA, Vcb->TargetDeviceObject, nullptr, 0, nullptr, 0, FALSE,
                       FALSE, &iosb, FALSE);
}

}  // namespace

NTSTATUS YmfsCtrlNotifySystemPowerInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb = YmfsVolumeOfRequest(Irp);
  if (!vcb) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_INVALID_PARAMETER);
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) return YmfsFsctlComplete(IrpContext, Irp, STATUS_SUCCESS);
  if (stack->Parameters.FileSystemControl.InputBufferLength < sizeof(RWKFS_SYSTEM_POWER_INFORMATION) ||
      stack->Parameters.FileSystemControl.OutputBufferLength < sizeof(ULONG)) {
    return YmfsFsctlRefuse(IrpContext, Irp, vcb, STATUS_BUFFER_TOO_SMALL);
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb.  Value is %08X", STATUS_UNSUCCESSFUL);
    return YmfsFsctlComplete(IrpContext, Irp, STATUS_UNSUCCESSFUL);
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    PVOID output = YmfsProbeOutput(IrpContext, Irp);
    RWKFS_SYSTEM_POWER_INFORMATION power{};
    if (!YmfsCopyInput(IrpContext, Irp, &power, sizeof(power))) {
      YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
      status = STATUS_INVALID_PARAMETER;
    } else if (!output) {
      YmfsLog(1, 'E', vcb, u"OutputBuffer is NULL");
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else if ((power.PowerEvent == RWKFS_PBT_APMSUSPEND || power.PowerEvent == RWKFS_PBT_APMSTANDBY) &&
               !YmfsCallerIsMachineOwner(Irp)) {
      // Taking a volume out of service (and its cartridge out of the drive) is the machine's own call.
      YmfsLog(1, 'E', vcb, u"Power event %d refused: the caller is not the machine's owner.", power.PowerEvent);
      status = STATUS_ACCESS_DENIED;
    } else {
      ULONG vote = 0;
      YmfsCopyOutput(IrpContext, Irp, output, &vote, sizeof(vote));
      Irp->IoStatus.Information = sizeof(vote);
      switch (power.PowerEvent) {
        case RWKFS_PBT_APMQUERYSUSPEND: {
          YmfsLog(1, 'I', vcb, u"Power Event is PBT_APMQUERYSUSPEND");
          BOOLEAN refuse = FALSE;
          YmfsFlushAndCleanVolumeEmergency(IrpContext, vcb, &refuse);
          if (refuse) {
            vote = static_cast<ULONG>(STATUS_DEVICE_NOT_READY);
            YmfsCopyOutput(IrpContext, Irp, output, &vote, sizeof(vote));
          }
          break;
        }
        case RWKFS_PBT_APMSUSPEND:
        case RWKFS_PBT_APMSTANDBY:
          YmfsLog(1, 'I', vcb, u"Power Event is PBT_APMSUSPEND or PBT_APMSTANDBY [%d]", power.PowerEvent);
          YmfsFlushAndCleanVolumeEmergency(IrpContext, vcb, nullptr);
          break;
        case RWKFS_PBT_APMRESUMEAUTOMATIC:
          YmfsLog(1, 'I', vcb, u"Power Event is PBT_APMRESUMEAUTOMATIC");
          LogResyncClock(YmfsData.LogHandle, power.ResumeSequence);
          break;
        default:
          break;
      }
    }
  }
  if (!NT_SUCCESS(status)) Irp->IoStatus.Information = 0;
  return YmfsFsctlEnd(IrpContext, Irp, vcb, status);
}

void YmfsFlushAndCleanVolumeEmergency(PIRP_CONTEXT IrpContext, PVCB Vcb, PBOOLEAN RefuseSuspend) {
  if (RefuseSuspend) *RefuseSuspend = FALSE;
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (Vcb->VcbCondition != VcbGood || (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) || info.MountStatus != 0 ||
      info.AccessMode != 0 || (info.WriteProtectReasonFlags & ~RWKFS_WRITE_PROTECT_METADATA_ALLOWED)) {
    YmfsLog(3, 'D', Vcb, u"Function End");
    return;
  }
  const bool active = (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) || Vcb->WriteUncleanCount > 0;
  // A query only votes: the cached data stays as it is, since the suspend may never come.
  if (RefuseSuspend) {
    *RefuseSuspend = active;
    return;
  }
  if (Vcb->TrackOperationRunning) {
    YmfsLog(1, 'I', Vcb, u"Not Write");
    return;
  }
  // The files' cached data reaches the medium before the caches are dropped.
  if (Vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, Vcb->RootDcb, TRUE);

  // The metadata resource, taken exclusively, waits for the file-data writes in flight (they hold it
  // shared) and keeps new ones out of the close.
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  const bool open = Vcb->InternalEjectPrevented ||
                    (Vcb->VcbState & (VCB_STATE_FLAG_LVID_OPEN | VCB_STATE_FLAG_VOLUME_DIRTY));
  const bool takeOut = active || open;
  jov::TerminationHandler finish([&] {
    if (takeOut) TakeOutOfService(IrpContext, Vcb);
    ExReleaseResourceLite(YmfsMetadataResource(Vcb));
    YmfsLog(3, 'D', Vcb, u"Function End");
  });
  // Open metadata is closed before the volume is taken out, writer or not. A failed close is raised
  // (the volume still goes out of service on the way): the request answers the failure.
  if (open) {
    const bool dirty = Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY;
    const NTSTATUS status = RwkfsrFlushVolumeMetadata(IrpContext, Vcb, TRUE);
    YmfsLog(2, 'D', Vcb, u"[%wc:UniqueID %08X] Suspend event: attempt to %ws close for on writing volume (%d,%d).",
            Vcb->DosName, Vcb->UniqueID, dirty ? u"full" : u"slight", active, 1);
    if (!NT_SUCCESS(status)) YmfsRaiseStatus(IrpContext, status);
  }
}
