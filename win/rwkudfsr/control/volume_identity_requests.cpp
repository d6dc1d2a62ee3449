// The writer's changes of the volume's identity: its label, written to the disc at once, and the
// file-system version recorded in the implementation identifier, which can only be lowered.
//
// The label is checked over the caller's whole input (a label is fewer than 128 bytes, in whole
// characters), and a volume that will not be written (raw, or write-protected) refuses it rather than
// report a label that never reaches the disc.
#include <algorithm>
#include <cstring>

#include "control/private_controls.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "support/kbuffer.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kMaxLabelBytes = 128;  // a label takes fewer bytes than this
constexpr ULONG kFsVersionByte = 26;   // in the implementation identifier
constexpr ULONG kLvidsUnit = 0x10000;

// The cartridge memory's copy of the next unique ID follows the volume's.
void SyncCMUniqueId(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR image[YMFS_CM_IMAGE_SIZE];
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, image, sizeof(image), FALSE, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"fail RwkfsrReadAttributeForCM with status %08X", status);
    return;
  }
  if (YmfsGetCMFileUniqueID(image) == static_cast<ULONG>(Vcb->FileUniqueID)) return;
  YmfsSetCMFileUniqueID(image, Vcb->FileUniqueID);
  Vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
  status = RwkfsrWriteAttributeForCM(IrpContext, Vcb, image, sizeof(image), FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', Vcb, u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
            status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  }
}

}  // namespace

NTSTATUS YmfsCtrlSetVolumeFsVersion(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  YmfsLog(3, 'D', r.Vcb, u"Function Start");
  if (NTSTATUS s = r.RequireVolumeOpen(u"Function returns error.  Value is %08X", u"Vcb is NULL"); !NT_SUCCESS(s)) {
    return s;
  }
  PVCB vcb = r.Vcb;
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] SetVolumeFsVersion error: raw mode.", vcb->DosName, vcb->UniqueID);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (r.InputLength < sizeof(RWKFS_VOLUME_FS_VERSION)) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_BUFFER_TOO_SMALL);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  RWKFS_VOLUME_FS_VERSION request{};
  r.CopyInput(&request, sizeof(request));
  if (!r.CallerIsPrivileged()) return r.Complete(STATUS_ACCESS_DENIED);
  const UCHAR current = vcb->ImplementationIdentifier[kFsVersionByte];
  NTSTATUS status = STATUS_SUCCESS;
  if (request.FsVersion > current) {
    status = STATUS_INVALID_PARAMETER;
  } else if (request.FsVersion < current) {
    vcb->ImplementationIdentifier[kFsVersionByte] = request.FsVersion;
    KPooledBuffer buffer;
    jov::TerminationHandler freeBuffer([&] { buffer.Free(); });
    const ULONG length = (vcb->PhysicalPartition.LvidsSize + kLvidsUnit - 1) & ~(kLvidsUnit - 1);
    const NTSTATUS lvids = RwkfsrStatusOf([&] {
      return YmfsUpdateLVIDS(IrpContext, vcb, vcb->PhysicalPartition.LvidsLsn, length, &buffer, nullptr, TRUE);
    });
    if (!NT_SUCCESS(lvids)) {
      YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] SetVolumeFsVersion error: Update LVIDS (%08X).", vcb->DosName,
              vcb->UniqueID, lvids);
    }
    SyncCMUniqueId(IrpContext, vcb);
  }
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return r.Complete(status);
}

NTSTATUS RwkfsrSetVolumeLabel(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = r.RequireVolumeOpen(u"err type of open is not UserVolumeOpen.", u"err Vcb is NULL.");
      !NT_SUCCESS(s)) {
    return s;
  }
  PVCB vcb = r.Vcb;
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  // The label, copied once: at most what a label can hold, so a longer input is seen as too long.
  WCHAR copy[kMaxLabelBytes / sizeof(WCHAR)] = {};
  r.CopyInput(copy, sizeof(copy));
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  NTSTATUS status = STATUS_SUCCESS;
  UNICODE_STRING label{};
  if (r.InputLength >= kMaxLabelBytes) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    label.Length = label.MaximumLength = static_cast<USHORT>(r.InputLength);
    label.Buffer = copy;
    status = YmfsIsVolumeNameAvailable(&label);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"wrong volume label.. 0x%08X", status);
    return r.Complete(status);
  }
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] SetVolumeLabel error: raw mode.", vcb->DosName, vcb->UniqueID);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!YmfsWritableForCaller(vcb)) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] SetVolumeLabel error: write protected (%08X).", vcb->DosName,
            vcb->UniqueID, vcb->MountInfo.WriteProtectReasonFlags);
    return r.Complete(STATUS_MEDIA_WRITE_PROTECTED);
  }
  YmfsStoreVolumeLabel(IrpContext, vcb, &label);
  vcb->VcbState |= VCB_STATE_FLAG_FULL_FLUSH;
  vcb->LabelChangePending = TRUE;
  if (r.Ccb) vcb->LabelOwnerCcb = r.Ccb;
  {
    // No file data is written while the metadata is: the metadata resource, then the drive's I/O.
    ExAcquireResourceExclusiveLite(YmfsMetadataResource(vcb), TRUE);
    ExAcquireResourceExclusiveLite(&vcb->DriveIoResource, TRUE);
    jov::TerminationHandler release([&](bool abnormal) {
      if (abnormal) YmfsLog(1, 'E', vcb, u"Detect Abnormal Termination %x", 0);
      ExReleaseResourceLite(&vcb->DriveIoResource);
      ExReleaseResourceLite(YmfsMetadataResource(vcb));
    });
    status = RwkfsrFlushVolumeMetadata(IrpContext, vcb, TRUE);
  }
  // A label the disc did not take is no success: the writers marked the volume.
  if (NT_SUCCESS(status) && vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] SetVolumeLabel error: flush (%08X).", vcb->DosName, vcb->UniqueID,
            status);
  }
  FsRtlNotifyVolumeEvent(IoGetCurrentIrpStackLocation(Irp)->FileObject, FSRTL_VOLUME_MOUNT);
  return r.Complete(status);
}
