// The logical volume integrity sequence of the mounted disc: exactly one LVID in its first sector,
// then a terminating descriptor. From the LVID come the recording time, the next unique ID, the
// implementation identifier of new descriptors, the free space table and the decision whether the
// volume mounts writable, read-only or raw.
#include <algorithm>
#include <cstring>

#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"
#include "structures/udf_tag.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr char kImplementation[] = "*Zarv JOVFS";
constexpr UCHAR kFormatVersion = 0x0C;
constexpr UCHAR kRepairVersion = 0x02;
constexpr ULONG kMaxPartitions = 13;

// A volume this product did not write: raw without the alarm-code log and media removal.
void MarkForeignVolume(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  Vcb->MountInfo.VolumeStatus = 0;
  YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, 0, FALSE);
}

bool CopiesFreeSpaceTable(UCHAR MediumType) {
  switch (MediumType) {
    case 0xE2:
    case 0xE4:
    case 0xE6:
    case 0xC3:
    case 0x53:
    case 0x57:
      return true;
    default:
      return false;
  }
}

}  // namespace

NTSTATUS YmfsParseLVIDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG Length, KPooledBuffer* Buffer,
                        PULONG LvidRestoreCount, UCHAR PassThroughFlag, UCHAR FromFsCache, UCHAR ToFsCache) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsParseLVIDS Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  Buffer->Allocate(KPOOL_PAGED_CACHE_ALIGNED, Length, jov::PoolTag("Mq29"));
  *LvidRestoreCount = 0;
  auto* bytes = static_cast<PUCHAR>(Buffer->Buffer);
  const NTSTATUS readStatus =
      FromFsCache ? RwkfsrFsManagementCacheRead(Vcb, Length, bytes, YMFS_FS_CACHE_LVIS)
                  : YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, bytes, Lsn, Length / kSector, TRUE,
                                        PassThroughFlag, FALSE);
  if (!NT_SUCCESS(readStatus)) {
    YmfsLog(1, 'I', Vcb, u"LVIS can not be read.  Value is %08X", readStatus);
    Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
    Vcb->MountInfo.AccessMode = 0;
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  }
  if (ToFsCache) {
    const NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, Length, bytes, YMFS_FS_CACHE_LVIS);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(LVIS)is failed STS=0x%X", status);
      return status;
    }
  }

  const UCHAR* lvidSector = nullptr;
  USHORT ender = 0;
  bool ended = false;
  for (ULONG i = 0; (i + 1) * kSector <= Length && !ended; ++i) {
    const UCHAR* sector = bytes + i * kSector;
    const USHORT identifier = reinterpret_cast<const UdfDescriptorTag*>(sector)->TagIdentifier;
    if (i == 0) {
      if (identifier != UDF_TAG_LVID) {
        YmfsLog(1, 'E', Vcb, u"LVID is not the first LB. Do Raw Mount");
        return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
      }
      lvidSector = sector;
      Vcb->PhysicalPartition.LvidLsn = Lsn;
    } else if (identifier == 0 || identifier == UDF_TAG_TD) {
      ender = identifier;
      ended = true;
    } else if (identifier == UDF_TAG_LVID) {
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_UNRECOGNIZED_VOLUME);
      return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    } else {
      YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_UNRECOGNIZED_VOLUME);
      return STATUS_UNRECOGNIZED_VOLUME;
    }
  }
  if (!lvidSector) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_UNRECOGNIZED_VOLUME);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (ender != UDF_TAG_TD) {
    YmfsLog(1, 'E', Vcb, u"TD was not end of LVIS. Do Raw Mount");
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, lvidSector, kSector)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error. Do Raw Mount. LVID restore:%d. Value is %08X", *LvidRestoreCount,
            readStatus);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }

  const auto* lvid = reinterpret_cast<const UdfLogicalVolumeIntegrityDescriptor*>(lvidSector);
  RtlCopyMemory(Vcb->LvidRecordingTime, &lvid->RecordingDateAndTime, sizeof(Vcb->LvidRecordingTime));
  Vcb->FileUniqueID = std::max<ULONG64>(Vcb->FileUniqueID, lvid->UniqueId);
  Vcb->FileCounts = Vcb->DirCounts = Vcb->StreamFileCounts = Vcb->StreamDirCounts = Vcb->UncountedFileCounts = 0;
  Vcb->UdfRevision = Vcb->IsREMedium ? 0x0250 : 0x0260;
  Vcb->MountInfo.VolumeStatus |= 0x80;

  const ULONG partitions = lvid->NumberOfPartitions;
  if (partitions < 2 || partitions > kMaxPartitions) {
    YmfsLog(1, 'E', Vcb, u"NumPartitions err. Num=%d", partitions);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_MOUNT);
  }
  if (!NT_SUCCESS(YmfsUpdateLvidInfo(IrpContext, Vcb, const_cast<PUCHAR>(lvidSector), 0, 1))) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_UNRECOGNIZED_VOLUME);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (lvid->Tag.TagSerialNumber != Vcb->TagSerialNumber) {
    YmfsLog(1, 'E', Vcb, u"LVID tag serial number %08X", lvid->Tag.TagSerialNumber);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  if (lvid->IntegrityType == UDF_LVID_INTEGRITY_OPEN) {
    YmfsLog(1, 'I', Vcb, u"LVID is Opened.");
  } else if (lvid->IntegrityType != UDF_LVID_INTEGRITY_CLOSE) {
    YmfsLog(1, 'E', Vcb, u"Invalid Integrity Type %d", lvid->IntegrityType);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  // The implementation use follows the free space and size tables.
  const auto* freeSpace = reinterpret_cast<const ULONG*>(lvidSector + sizeof(UdfLogicalVolumeIntegrityDescriptor));
  const UCHAR* identifier = lvidSector + sizeof(UdfLogicalVolumeIntegrityDescriptor) + 8 * partitions;
  if (std::memcmp(identifier + 1, kImplementation, sizeof(kImplementation) - 1) != 0) {
    YmfsLog(1, 'W', Vcb, u"LVID ImplementationID is invalid. do Read Only");
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  const UCHAR keptFormat = Vcb->ImplementationIdentifier[26];
  const UCHAR keptRepair = Vcb->ImplementationIdentifier[27];
  RtlCopyMemory(Vcb->ImplementationIdentifier, identifier, 24);
  const UCHAR suffix[8] = {6, 0, kFormatVersion, kRepairVersion, 0x01, 0x10, 0x55, 0x3A};
  RtlCopyMemory(Vcb->ImplementationIdentifier + 24, suffix, sizeof(suffix));
  if (Vcb->RollbackMode) {
    Vcb->ImplementationIdentifier[26] = keptFormat;
    Vcb->ImplementationIdentifier[27] = keptRepair;
  }
  if (CopiesFreeSpaceTable(Vcb->MountInfo.MediumType)) {
    RtlCopyMemory(Vcb->FreeSpaceTable, freeSpace, partitions * sizeof(ULONG));
  }
  const UCHAR volumeState = identifier[28];
  Vcb->MountInfo.VolumeStatus |= static_cast<UCHAR>(0x80 | (Vcb->LvidInfo.Integrity == 0 ? 0x10 : 0) | (volumeState & 3));
  Vcb->IsolatedVolume = volumeState == 3;

  if (Vcb->LvidInfo.Finalizer != 1 && Vcb->LvidInfo.Finalizer != 2) {
    MarkForeignVolume(IrpContext, Vcb);
    YmfsLog(1, 'E', Vcb, u"Illegal Finalizer(%d). return with status %08X", Vcb->LvidInfo.Finalizer,
            STATUS_UNRECOGNIZED_VOLUME);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const UCHAR format = identifier[26];
  const UCHAR repair = identifier[27];
  YmfsLog(1, 'I', Vcb, u"Driver: FormatVer:0x%02X, RepairVer:0x%02X/LVID: FormatVer:0x%02X, RepairVer:0x%02X",
          kFormatVersion, kRepairVersion, format, repair);
  if (Vcb->LvidInfo.FormatVersionMsb) {
    MarkForeignVolume(IrpContext, Vcb);
    YmfsLog(1, 'E', Vcb, u"JOV FS Format Version MSB = 1. return with status %08X", STATUS_UNRECOGNIZED_VOLUME);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (!Vcb->RollbackMode) {
    if (format > kFormatVersion) {
      YmfsLog(1, 'W', Vcb, u"[%wc:UniqueID %08X] Read Only mount: This volume is future version [%d/%d].", Vcb->DosName,
              Vcb->UniqueID, format, kFormatVersion);
      if (Vcb->LvidInfo.Integrity == 0) YmfsLog(1, 'W', Vcb, u"LVID Opened and not writable. do Read Only");
      YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    } else if (Vcb->LvidInfo.Integrity == 0 && !Vcb->LvidInfo.RepairVersionSupported) {
      YmfsLog(1, 'W', Vcb,
              u"[%wc:UniqueID %08X] Read Only mount: The repair version of this volume is future version [%d/%d].",
              Vcb->DosName, Vcb->UniqueID, repair, kRepairVersion);
      YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    }
  }
  if (!Vcb->LvidInfo.Writable) {
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    YmfsLog(1, 'W', Vcb, u"Not writable. do Read Only");
  }
  return STATUS_SUCCESS;
}
