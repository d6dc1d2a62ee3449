// Volume lock, unlock and dismount, and the is-mounted question.
//
// The Utility locks a volume before maintenance and dismounts and unlocks it afterwards; the Divar
// locks it before an eject. A lock is granted only while no file or directory of the volume is open,
// and it writes and closes the volume's metadata on the medium; should that close fail, the lock is
// given back and the lock fails, so no handle holds a lock on a volume left open. A dismount is
// accepted only on a locked volume and only from the handle that locked it (the dispatch's rule); it
// closes the metadata first (holding the Vcb and the medium I/O resource across the close), then takes
// the driver's global resource, the Vcb and every file bottom-up, flushes and purges the volume, swaps
// in a fresh VPB so that the next access mounts afresh, and lets the cartridge go. Every change and
// refusal is reported with FsRtlNotifyVolumeEvent.
#include <vector>

#include "control/fsctl.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "tracks/status_lines.h"

namespace {

// Whether a dismount must close the metadata first: a good, writable, dirty or open volume.
bool MetadataCloseDue(PVCB Vcb) {
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  return Vcb->VcbCondition == VcbGood && info.AccessMode != RWKFS_ACCESS_MODE_RAW &&
         (info.MountStatus == 0 || info.MountStatus == RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE) &&
         (Vcb->VcbState & (VCB_STATE_FLAG_LVID_OPEN | VCB_STATE_FLAG_VOLUME_DIRTY)) &&
         !(info.WriteProtectReasonFlags & ~RWKFS_WRITE_PROTECT_METADATA_ALLOWED);
}

// Writes and closes the metadata; the caller holds the Vcb. The metadata resource, taken exclusively,
// waits for the file-data writes in flight; the medium I/O resource is held across. The status of the
// close (the writer has marked the volume raw when it failed).
NTSTATUS CloseMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });
  return RwkfsrFlushVolumeMetadata(IrpContext, Vcb, TRUE);
}

}  // namespace

NTSTATUS YmfsLockVolume(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PVCB vcb = YmfsVolumeOfRequest(Irp);
  if (!vcb) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_INVALID_PARAMETER);
  FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_LOCK);
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    const NTSTATUS posted = YmfsFsdPostRequest(IrpContext, Irp);
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", posted);
    FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_LOCK_FAILED);
    return posted;
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  {
    jov::TerminationHandler finish([&](bool abnormal) {
      ExReleaseResourceLite(&vcb->VcbResource);
      if (abnormal || !NT_SUCCESS(status)) {
        YmfsLog(1, 'I', vcb, u"Detect Termination Or Unsuccess Status %08X", status);
        FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_LOCK_FAILED);
      }
    });
    if (vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) {
      status = STATUS_VOLUME_DISMOUNTED;
    } else {
      status = YmfsLockVolumeInternal(IrpContext, vcb, fileObject);
      if (NT_SUCCESS(status)) {
        // A failed close gives the lock back and fails the lock: the requester is not told that the
        // volume was closed.
        bool closed = false;
        jov::TerminationHandler unlock([&] {
          if (!closed) YmfsUnlockVolumeInternal(IrpContext, vcb, fileObject);
        });
        status = CloseMetadata(IrpContext, vcb);
        closed = NT_SUCCESS(status);
      }
    }
  }
  return YmfsFsctlEnd(IrpContext, Irp, vcb, status);
}

NTSTATUS YmfsUnlockVolume(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PVCB vcb = YmfsVolumeOfRequest(Irp);
  if (!vcb) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_INVALID_PARAMETER);
  const NTSTATUS status = YmfsUnlockVolumeInternal(IrpContext, vcb, fileObject);
  if (NT_SUCCESS(status)) FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_UNLOCK);
  return YmfsFsctlEnd(IrpContext, Irp, vcb, status);
}

NTSTATUS YmfsDismountVolume(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PVCB vcb = YmfsVolumeOfRequest(Irp);
  if (!vcb) return YmfsFsctlComplete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  if (!(vcb->VcbState & VCB_STATE_FLAG_LOCKED)) {
    YmfsUtilLogError(vcb, '3', STATUS_ACCESS_DENIED, u"Access is denied...", u"Unmounting the volume failed. ");
    return YmfsFsctlComplete(IrpContext, Irp, STATUS_ACCESS_DENIED);
  }
  if (vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) {
    YmfsUtilLogError(vcb, '3', STATUS_VOLUME_DISMOUNTED, u"Volume already dismounted.", u"Unmounting the volume failed. ");
    return YmfsFsctlComplete(IrpContext, Irp, STATUS_VOLUME_DISMOUNTED);
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    const NTSTATUS posted = YmfsFsdPostRequest(IrpContext, Irp);
    YmfsLog(1, 'E', vcb, u"AcquireExclusiveVcb fail. FsdPostRequest return %08X", posted);
    return posted;
  }
  FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_DISMOUNT);
  {
    // The metadata is closed with the Vcb held, before the teardown takes the locks in their order.
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    if (MetadataCloseDue(vcb)) {
      // Could the requester open the volume for reading and writing, sharing both? Checked on copies,
      // so that neither the share record nor the handle changes.
      SHARE_ACCESS share = vcb->ShareAccess;
      FILE_OBJECT probe{};
      if (!NT_SUCCESS(IoCheckShareAccess(FILE_READ_DATA | FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &probe,
                                         &share, FALSE))) {
        YmfsLog(1, 'I', vcb, u"ShareAccess SharedRead=0x%08lX SharedWrite=0x%08lX, DesiredAccess = 0x%08lX",
                vcb->ShareAccess.SharedRead, vcb->ShareAccess.SharedWrite, 3);
        FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_DISMOUNT_FAILED);
        return YmfsFsctlComplete(IrpContext, Irp, STATUS_ACCESS_DENIED);
      }
      // A failed close has left the volume raw; its teardown goes on, so that the cartridge can go.
      const NTSTATUS closed = CloseMetadata(IrpContext, vcb);
      if (!NT_SUCCESS(closed)) YmfsLog(1, 'E', vcb, u"Close of the volume metadata failed. Status=%08X", closed);
    }
  }

  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
  YmfsAcquireExclusiveVcb(IrpContext, vcb);
  std::vector<PFCB> held;
  bool deleted = false;
  {
    jov::TerminationHandler finish([&](bool abnormal) {
      for (PFCB fcb : held) ExReleaseResourceLite(fcb->Header.Resource);
      if (!deleted) ExReleaseResourceLite(&vcb->VcbResource);
      ExReleaseResourceLite(&YmfsData.GlobalResource);
      if (abnormal || (!NT_SUCCESS(status) && status != STATUS_WRONG_VOLUME)) {
        YmfsLog(2, 'D', nullptr, u"Detect AbnormalTermination Or Error Status %08X", status);
        FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_DISMOUNT_FAILED);
      }
    });
    for (PFCB fcb = YmfsGetNextFcbBottomUp(IrpContext, nullptr, vcb->RootDcb); fcb;
         fcb = YmfsGetNextFcbBottomUp(IrpContext, fcb, vcb->RootDcb)) {
      YmfsAcquireExclusiveFcb(IrpContext, fcb);
      held.push_back(fcb);
    }
    if (vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) {
      status = STATUS_VOLUME_DISMOUNTED;
      YmfsUtilLogError(vcb, '3', status, u"Volume already dismounted.", u"Unmounting the volume failed. ");
    } else {
      YmfsFlushAndCleanVolume(IrpContext, Irp, vcb, 2);
      // The files are given back before the tree is clipped: the clip may delete the nodes.
      for (PFCB fcb : held) ExReleaseResourceLite(fcb->Header.Resource);
      held.clear();
      PDEVICE_OBJECT target = vcb->TargetDeviceObject;
      const ULONG driveType = vcb->DriveType;
      vcb->VcbState |= VCB_STATE_FLAG_DISMOUNTED;
      deleted = YmfsCheckForDismount(IrpContext, vcb, TRUE);
      YmfsPerformMediaRemoval(IrpContext, target, driveType, 0, FALSE, 0, FALSE);
      status = STATUS_SUCCESS;
    }
  }
  return YmfsFsctlEnd(IrpContext, Irp, nullptr, status);
}

NTSTATUS YmfsIsVolumeMounted(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb);
  if (!vcb) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_WRONG_VOLUME);
  YmfsVerifyVcb(IrpContext, vcb, "YmfsIsVolumeMounted");
  return YmfsFsctlEnd(IrpContext, Irp, vcb, STATUS_SUCCESS);
}

NTSTATUS YmfsFlushAndCleanVolume(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, ULONG FlushType) {
  if (FlushType != 0) YmfsHijackIrpAndFlushDevice(IrpContext, Irp, Vcb->TargetDeviceObject);
  if (Vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, Vcb->RootDcb, FALSE);
  if (Vcb->VirtualVolumeFile) {
    LARGE_INTEGER zero{};
    CcUninitializeCacheMap(Vcb->VirtualVolumeFile, &zero, nullptr);
  }
  return FlushType != 0 ? YmfsFlushVolume(IrpContext, Vcb, FlushType) : STATUS_SUCCESS;
}
