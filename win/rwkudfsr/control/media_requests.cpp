// The media write switch and the volume buffer flush.
//
// The switch changes the write-protect reason under the Vcb resource, so that no flush or open for
// writing sees a half-made change. The flush reports what happened to the metadata: a volume that
// stayed dirty or was marked raw by the writers is a failed flush, never a success.
#include "control/media_requests.h"

#include "control/volume_protection.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "mount/mount_checks.h"
#include "structures/fcb_lifecycle.h"
#include "support/error_log.h"

namespace {

constexpr USHORT kAttributeMediaWrite = 0x0D03;

// The volume of a volume handle, or the refusal (logged with Line for the open type).
PVCB VolumeOf(PIRP Irp, PCWSTR WrongOpen, PCWSTR NoVcb, PCCB* Ccb) {
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, Ccb);
  if (type != UserVolumeOpen) {
    YmfsLog(1, 'E', vcb, WrongOpen, type);
    return nullptr;
  }
  if (!vcb) YmfsLog(1, 'E', vcb, NoVcb);
  return vcb;
}

NTSTATUS Complete(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Information = 0;
  YmfsCompleteRequest(IrpContext, Irp, Status);
  return Status;
}

// The 12-byte WRITE ATTRIBUTE parameter list of attribute 0D03h.
void MediaWriteList(UCHAR Value, UCHAR* List) {
  const UCHAR list[12] = {0, 0, 0, 8, kAttributeMediaWrite >> 8, kAttributeMediaWrite & 0xFF, 0, 0, 1, Value, 0, 0};
  RtlCopyMemory(List, list, sizeof(list));
}

}  // namespace

NTSTATUS RwkfsrDisableEnableMediaWrite(PIRP_CONTEXT IrpContext, PIRP Irp, UCHAR Disable) {
  PCCB ccb = nullptr;
  PVCB vcb = VolumeOf(Irp, u"err type of open is not UserVolumeOpen.", u"err Vcb is NULL.", &ccb);
  if (!vcb) return Complete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  UCHAR current = 0;
  NTSTATUS status = RwkfsrGetWriteProtect(IrpContext, vcb, &current);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Slot[%d] Read Attribute(ID:0x%X) failed. [%08X]", vcb->SlotNumber, kAttributeMediaWrite,
            status);
    return Complete(IrpContext, Irp, status);
  }
  if (current == Disable) return Complete(IrpContext, Irp, status);
  UCHAR list[12];
  MediaWriteList(Disable, list);
  status = RwkfsrPerformWriteAttribute(vcb, IrpContext, list, sizeof(list));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Slot[%d] Write Attribute(ID:0x%X) IssueDisabledMediaWrite[0x%x] failed. [%08X]",
            vcb->SlotNumber, kAttributeMediaWrite, Disable, status);
    return Complete(IrpContext, Irp, status);
  }
  ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
  if (Disable) {
    vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_WRITE_DISABLED;
    YmfsLog(1, 'I', vcb, u"Set WriteProtect On in CM");
  } else {
    vcb->MountInfo.WriteProtectReasonFlags &= ~RWKFS_WRITE_PROTECT_MEDIA_WRITE_DISABLED;
    YmfsLog(1, 'I', vcb, u"Set WriteProtect Off in CM");
  }
  ExReleaseResourceLite(&vcb->VcbResource);
  return Complete(IrpContext, Irp, status);
}

NTSTATUS RwkfsrFlushVolumeBuffers(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PCCB ccb = nullptr;
  PVCB vcb = VolumeOf(Irp, u"TypeOfOpen[0x%x] error.", u"Vcb is NULL", &ccb);
  if (!vcb) return Complete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  if (PCWSTR refusal = RwkfsrVolumeStateRefusal(vcb, ccb)) {
    YmfsLog(1, 'E', vcb, refusal, vcb->CcbProtectVolume, ccb);
    return Complete(IrpContext, Irp, STATUS_ACCESS_DENIED);
  }
  RwkfsrFlushVolumeMetadata(IrpContext, vcb, TRUE);
  // The flush entry only logs what failed: the volume tells.
  NTSTATUS status = STATUS_SUCCESS;
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    status = STATUS_FILE_CORRUPT_ERROR;
  } else if (vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY) {
    status = STATUS_UNSUCCESSFUL;
  }
  YmfsLog(2, 'D', vcb, u"RwkfsrFlushVolumeBuffers [0x%x]", status);
  return Complete(IrpContext, Irp, status);
}
