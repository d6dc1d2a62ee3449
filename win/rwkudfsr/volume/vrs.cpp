// The recognition area (sectors 0-31): the first check of a mount. Sectors 0-15 must be empty and
// sectors 16-18 must hold exactly the beginning, NSR03 and terminating descriptors this driver records,
// with nothing else in those sectors; sectors 19-31 are not looked at. Here too: the medium check and
// the raw marking that every reader of the volume structures shares.
#include <cstring>

#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kAreaSectors = 32;
constexpr ULONG kAreaSize = kAreaSectors * kSector;
constexpr ULONG kSystemAreaEnd = 0x8000;  // sectors 0-15
constexpr ULONG kDescriptorsEnd = 0x9800;  // sectors 16-18
constexpr ULONG kHeaderSize = 7;
constexpr NTSTATUS kWrongDescriptor = static_cast<NTSTATUS>(0xC000014F);

// The three descriptor headers: structure type 0, standard identifier, structure version 1.
constexpr UCHAR kHeaders[3][kHeaderSize] = {
    {0, 'B', 'E', 'A', '0', '1', 1},
    {0, 'N', 'S', 'R', '0', '3', 1},
    {0, 'T', 'E', 'A', '0', '1', 1},
};

// Index of the first non-zero byte in [begin, end), or end.
ULONG FirstNonZero(const UCHAR* area, ULONG begin, ULONG end) {
  while (begin < end && area[begin] == 0) ++begin;
  return begin;
}

}  // namespace

BOOLEAN YmfsCheckWriteOnceMedium(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  switch (Vcb->MountInfo.MediumType) {
    case 0xE1:
    case 0xE3:
    case 0xE7:
    case 0xF1:
    case 0xF2:
      return TRUE;
    default:
      YmfsLog(1, 'E', Vcb, u"Not WO Medium.  MediumType is %08X", Vcb->MountInfo.MediumType);
      YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED, FALSE);
      return FALSE;
  }
}

NTSTATUS YmfsMarkVolumeRawFor(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MountStatus, ULONG ReasonBit, ULONG LogValue,
                              BOOLEAN AllowRemoval) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  const ULONG flags = info.WriteProtectReasonFlags | ReasonBit;
  if (info.MountStatus != MountStatus || info.WriteProtectReasonFlags != flags ||
      info.AccessMode != RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'I', Vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
            info.WriteProtectReasonFlags, info.AccessMode, MountStatus, flags, RWKFS_ACCESS_MODE_RAW, LogValue);
  }
  info.MountStatus = MountStatus;
  info.WriteProtectReasonFlags = flags;
  info.AccessMode = RWKFS_ACCESS_MODE_RAW;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
  if (AllowRemoval && Vcb->VcbCondition == VcbGood) {
    YmfsCheckDriveAlarmCodeForLog(IrpContext, Vcb, Vcb->TargetDeviceObject, TRUE);
    YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, FALSE, 0, TRUE);
  }
  if (!Vcb->InhibitAlarm) RwkfsrSetAlarm(IrpContext, Vcb, 0);
  return STATUS_UNRECOGNIZED_VOLUME;
}

void YmfsMakeVRSImage(PUCHAR Image) {
  RtlZeroMemory(Image, kAreaSize);
  for (ULONG i = 0; i < 3; ++i) RtlCopyMemory(Image + kSystemAreaEnd + i * kSector, kHeaders[i], kHeaderSize);
}

NTSTATUS YmfsParseVRS(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer* Buffer, UCHAR PassThroughFlag) {
  Buffer->Allocate(KPOOL_PAGED_CACHE_ALIGNED, kAreaSize, jov::PoolTag("Mq20"));
  const auto* area = static_cast<const UCHAR*>(Buffer->Buffer);
  NTSTATUS status =
      YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, Buffer->Buffer, 0, kAreaSectors, TRUE, PassThroughFlag, FALSE);
  if (!NT_SUCCESS(status)) {
    // The anchors decide what an unreadable recognition area means.
    Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    YmfsLog(1, 'E', Vcb, u"cannot read VRS. Value is %08X", status);
    return STATUS_SUCCESS;
  }
  const ULONG nonZero = FirstNonZero(area, 0, kSystemAreaEnd);
  if (nonZero < kSystemAreaEnd) {
    YmfsLog(1, 'E', Vcb, u"LSN 0-15 is not zero. ChkAddr = 0x%08X", nonZero);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_MOUNT);
  }
  if (Vcb->IsREMedium && FirstNonZero(area, kSystemAreaEnd, kDescriptorsEnd) == kDescriptorsEnd) {
    YmfsLog(1, 'E', Vcb, u"VRS is all zero.");
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_FORMATTED);
  }
  for (ULONG i = 0; i < 3; ++i) {
    const ULONG at = kSystemAreaEnd + i * kSector;
    if (std::memcmp(area + at, kHeaders[i], kHeaderSize) != 0 ||
        FirstNonZero(area, at + kHeaderSize, at + kSector) != at + kSector) {
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", kWrongDescriptor);
      return STATUS_UNRECOGNIZED_VOLUME;
    }
  }
  return STATUS_SUCCESS;
}
