// The Logical Volume Integrity Sequence writer and the Vcb's view of the integrity descriptor.
//
// YmfsUpdateLVIDS writes the LVID (open while the volume metadata is open for writing, closed after
// it) and its Terminating Descriptor to the last written disc: reserve write on F2 media, write and
// verify, cache synchronisation, and a verify pass unless the drive verifies every write or the disc
// is rewritable. The image also goes to FsCacheLvidsBlock for the FS-management cache. Before the
// write the next unique ID is brought up to what the cartridge memory and the file counts require.
// YmfsUpdateLvidInfo reads an LVID's implementation use into LvidInfo and applies the mount's rules
// on foreign volumes and UDF revisions.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kLvidsTag = jov::PoolTag("Mq30");
constexpr UCHAR kVolumeStatusLvidOpen = 0x10;

// Marks the volume raw after an LVID it cannot accept, and raises the drive alarm.
void MarkRawForLvid(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, FALSE);
  if (!Vcb->InhibitAlarm) RwkfsrSetAlarm(IrpContext, Vcb, 0);
}

}  // namespace

ULONG64 YmfsrUpdateUniqueId(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  const NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
  if (NT_SUCCESS(status)) {
    const ULONG next = CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID);
    if (Vcb->FileUniqueID < next) Vcb->FileUniqueID = next;
  } else {
    YmfsLog(1, 'E', Vcb, u"Failed to ReadAttribute. Status=%08X", status);
  }
  if (Vcb->FileUniqueID < 0x1C) {
    YmfsLog(1, 'I', Vcb, u"Vcb->FileUniqueID %llx < 0x1C", Vcb->FileUniqueID);
    Vcb->FileUniqueID = 0x1C;
  }
  const ULONG fileDirNum = Vcb->FileCounts + Vcb->DirCounts - Vcb->UncountedFileCounts - Vcb->StreamFileCounts -
                           Vcb->StreamDirCounts;
  if (fileDirNum > 0x80000000) {
    YmfsLog(1, 'E', nullptr, u"Illegal FileDirNum = 0x%lX, FC = 0x%lX, SFC = 0x%lX, DC = 0x%lX, SDC = 0x%lX",
            fileDirNum, Vcb->FileCounts, Vcb->StreamFileCounts, Vcb->DirCounts, Vcb->StreamDirCounts);
  } else if (Vcb->FileUniqueID < fileDirNum) {
    YmfsLog(1, 'I', Vcb, u"Vcb->FileUniqueID %llx < FileDirNum %x", Vcb->FileUniqueID, fileDirNum);
    Vcb->FileUniqueID = fileDirNum;
  }
  return Vcb->FileUniqueID;
}

NTSTATUS YmfsUpdateLvidInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Lvid, UCHAR JustWritten, UCHAR ApplyMountRules) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsUpdateLvidInfo Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  const auto* lvid = static_cast<const UdfLogicalVolumeIntegrityDescriptor*>(Lvid);
  UdfLvidImplementationUse use;
  std::memcpy(&use,
              static_cast<const UCHAR*>(Lvid) + sizeof(UdfLogicalVolumeIntegrityDescriptor) +
                  8 * static_cast<size_t>(lvid->NumberOfPartitions),
              sizeof(use));
  const UCHAR* id = use.ImplementationId;
  const UCHAR osClass = id[24];
  const UCHAR osIdentifier = id[25];
  const bool closed = lvid->IntegrityType == UDF_LVID_INTEGRITY_CLOSE;

  if (std::memcmp(id + 1, "*Zarv JOVFS", 12) == 0) {
    const bool knownOs = (osClass == 6 && osIdentifier == 0) || (osClass == 3 && osIdentifier == 1) ||
                         (osClass == 4 && osIdentifier == 5);
    if (!knownOs && !closed) {
      YmfsLog(1, 'E', Vcb, u"Illegal OS class or OsId.do Raw Mount. (OSClass = %d), (OSId = %d)", osClass,
              osIdentifier);
      MarkRawForLvid(IrpContext, Vcb);
      return STATUS_UNRECOGNIZED_VOLUME;
    }
    const bool repairSupported = id[27] <= 2;
    Vcb->LvidInfo.Finalizer = repairSupported ? 2 : 1;
    Vcb->LvidInfo.RepairVersionSupported = repairSupported ? 1 : 0;
  } else {
    Vcb->LvidInfo.Finalizer = 0;
    if (ApplyMountRules) {
      Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
      YmfsLog(1, 'W', Vcb, u"fsctrl(%d)::Check Finalizer Do Read Only Mount",
              IrpContext ? IrpContext->MinorFunction : 0);
    }
  }

  if (JustWritten) {
    Vcb->LvidInfo.Integrity = closed ? 1 : 0;
    return STATUS_SUCCESS;
  }

  if (use.MinimumUdfReadRevision > 0x0250) {
    YmfsLog(1, 'E', Vcb, u"Min Read Version is higher than 0x0260.  Value is 0x%04X. do Raw Mount",
            use.MinimumUdfReadRevision);
    MarkRawForLvid(IrpContext, Vcb);
    return STATUS_UNRECOGNIZED_VOLUME;
  }

  Vcb->LvidInfo.Writable = 1;
  if (ApplyMountRules) {
    const bool rewritable = Vcb->IsREMedium != 0;
    const USHORT limit = rewritable ? 0x0250 : 0x0260;
    const struct {
      bool restricts;
      USHORT revision;
      PCWSTR line;
    } checks[] = {
        {use.MinimumUdfWriteRevision > limit, use.MinimumUdfWriteRevision,
         rewritable ? u"Min Write Version is higher than 0x0250.  Value is 0x%04X. do Read Only Mount"
                    : u"Min Write Version is higher than 0x0260.  Value is 0x%04X. do Read Only Mount"},
        {use.MaximumUdfWriteRevision < limit, use.MaximumUdfWriteRevision,
         rewritable ? u"Max Write Version is lower than 0x0250.  Value is 0x%04X. do Read Only Mount"
                    : u"Max Write Version is lower than 0x0260.  Value is 0x%04X. do Read Only Mount"},
    };
    for (const auto& check : checks) {
      if (!check.restricts) continue;
      YmfsLog(1, 'W', Vcb, check.line, check.revision);
      Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
      Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY;
      Vcb->LvidInfo.Writable = 0;
    }
  }
  Vcb->LvidInfo.FormatVersionMsb = (id[26] & 0x80) ? 1 : 0;
  Vcb->LvidInfo.IsolationMark = (!closed && id[28] == 3) ? 2 : 0;
  Vcb->LvidInfo.Integrity = closed ? 1 : 0;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsUpdateLVIDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG Length, KPooledBuffer* Buffer,
                         PUCHAR OpenRequest, UCHAR UpdateInfo) {
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  bool recordRead = false;
  if (Vcb->RollbackMode) {
    const NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
    if (NT_SUCCESS(status)) {
      recordRead = true;
    } else {
      YmfsLog(1, 'W', Vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", status);
    }
  }

  const bool f2 = Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2;
  ULONG writeUnit;
  const ULONG bufferSize = YmfsLvidsBufferSize(Vcb, Length, &writeUnit);
  Buffer->Allocate(KPOOL_PAGED_CACHE_ALIGNED, bufferSize, kLvidsTag);
  const auto image = static_cast<PUCHAR>(Buffer->Buffer);

  const ULONG cartridgeUniqueId =
      recordRead ? CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID) : 0;
  if (Vcb->RollbackMode && recordRead && cartridgeUniqueId != 0) {
    if (Vcb->FileUniqueID < cartridgeUniqueId) Vcb->FileUniqueID = static_cast<ULONG64>(cartridgeUniqueId) + 1;
  } else {
    YmfsrUpdateUniqueId(IrpContext, Vcb);
  }

  const BOOLEAN open = YmfsLvidWrittenOpen(Vcb, OpenRequest);
  YMFS_LVID_VALUES values{};
  values.Lsn = Lsn;
  values.Open = open;
  values.UniqueId = Vcb->FileUniqueID;
  values.Partitions = Vcb->LastWrittenSlot + 2;
  values.MetadataSizeEntry = static_cast<ULONG>(static_cast<LONG64>(Vcb->Metadata.ExtSize) >> 11);
  values.ImplementationId = Vcb->ImplementationIdentifier;
  values.MinimumWriteRevision = Vcb->IsREMedium ? 0x0250 : 0x0260;
  values.MaximumWriteRevision = Vcb->UdfRevision;
  YmfsBuildLvidSequence(Vcb, image, values);

  ULONG sectors = bufferSize / YMFS_SECTOR_SIZE;
  if (Vcb->IsREMedium && sectors > 32) sectors = 32;

  YmfsRenewMainteChangeCount(IrpContext, Vcb);

  YmfsKeepFsCacheImage(Vcb, &Vcb->FsCacheLvidsBlock, image,
                       f2 ? YmfsRoundUp(Length, YMFS_FS_CACHE_BLOCK_SIZE) : sectors * YMFS_SECTOR_SIZE);

  NTSTATUS status;
  if (f2) {
    status = YmfsReserveVolumeInfo(IrpContext, Vcb, Lsn, 128);
    if (!NT_SUCCESS(status)) return status;
  }
  status =
      YmfsWriteVolumeInfo(IrpContext, Vcb, image, Lsn, sectors, writeUnit, YMFS_FUNCTION_ERROR, YMFS_FUNCTION_ERROR);
  if (!NT_SUCCESS(status)) return status;
  if (!Vcb->VerifyOnWrite && !Vcb->IsREMedium) {
    RWKFS_BLOCK_RANGE range{static_cast<LONG>(Vcb->LastWrittenSlot), Vcb->PhysicalPartition.LvidsLsn,
                            YmfsRoundUp(Length / YMFS_SECTOR_SIZE, 32)};
    status = YmfsVerifyRange(IrpContext, Vcb, LAST_WRITTEN_SLOT, &range);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, YMFS_FUNCTION_ERROR, status);
      return status;
    }
  }

  if (open) {
    Vcb->MountInfo.VolumeStatus |= kVolumeStatusLvidOpen;
  } else {
    Vcb->MountInfo.VolumeStatus &= static_cast<UCHAR>(~kVolumeStatusLvidOpen);
  }
  if (UpdateInfo) status = YmfsUpdateLvidInfo(IrpContext, Vcb, image, 1, 0);
  return status;
}
