// What the driver records in the volume structures where the UDF rules leave a choice: the entity
// identifiers, the positions of the sequences on a write-once disc, the identifiers of the volume
// descriptor sequence, the partition maps and the integrity sequence. The writers and the repairs
// build from here so that every copy of a structure carries the same values.
#include <cstdio>
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"
#include "structures/metadata_map.h"
#include "structures/udf_crc.h"
#include "volume/volume_writers.h"

namespace {

struct EntityText {
  ULONG kind;
  USHORT tag;
  const char* text;
};

constexpr EntityText kEntityTexts[] = {
    {YMFS_ENTITY_DOMAIN, UDF_TAG_LVD, "*OSTA UDF Compliant"},
    {YMFS_ENTITY_DOMAIN, UDF_TAG_FSD, "*OSTA UDF Compliant"},
    {YMFS_ENTITY_UDF, UDF_TAG_IUVD, "*UDF LV Info"},
    {YMFS_ENTITY_UDF, UDF_TAG_LVD, "*UDF Metadata Partition"},
    {YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_PVD, "*Zarv JOVFS"},
    {YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_IUVD, "*Zarv JOVFS"},
    {YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_PD, "*Zarv JOVFS"},
    {YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVD, "*Zarv JOVFS"},
    {YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID, "*Zarv JOVFS"},
    {YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_FID, "*Zarv JOVFS"},
    {YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_EFE, "*Zarv JOVFS"},
    {YMFS_ENTITY_PLAIN, UDF_TAG_PVD, "*Zarv JOVFS"},
    {YMFS_ENTITY_PLAIN, UDF_TAG_PD, "+NSR03"},
    {YMFS_ENTITY_EXTENDED_ATTRIBUTE, UDF_TAG_EAHD, "*Zarv JOVFS Hash"},
    {YMFS_ENTITY_EXTENDED_ATTRIBUTE, UDF_TAG_EFE, "*Zarv JOVFS PrevLoc"},
};

constexpr UCHAR kOsClassWindowsNt = 6;
// Format version, repair version, volume state and three fixed bytes of the implementation suffix.
constexpr UCHAR kImplementationUse[6] = {0x0C, 0x02, 0x01, 0x10, 0x55, 0x3A};

// Medium types whose integrity descriptor carries the free-space table.
bool KeepsFreeSpaceTable(UCHAR mediumType) {
  switch (mediumType) {
    case 0xC3: case 0xE2: case 0xE4: case 0xE6: case 0x53: case 0x57:
      return true;
    default:
      return false;
  }
}

// The highest S whose partition maps fit the LVD's sector.
constexpr ULONG kMaxMapSlot =
    (YMFS_SECTOR_SIZE - sizeof(UdfLogicalVolumeDescriptor) - sizeof(UdfMetadataPartitionMap)) / 6 - 1;

void PutUlong(PUCHAR p, ULONG value) { std::memcpy(p, &value, sizeof(value)); }
void PutUshort(PUCHAR p, USHORT value) { std::memcpy(p, &value, sizeof(value)); }

}  // namespace

BOOLEAN YmfsMakeEntityId(PVCB Vcb, PUCHAR Destination, ULONG Kind, USHORT TagIdentifier) {
  std::memset(Destination, 0, 32);
  if (Kind > YMFS_ENTITY_EXTENDED_ATTRIBUTE) return FALSE;
  for (const EntityText& entry : kEntityTexts) {
    if (entry.kind != Kind || entry.tag != TagIdentifier) continue;
    const size_t length = std::strlen(entry.text);
    if (length < 24) std::memcpy(Destination + 1, entry.text, length);
    break;
  }
  const USHORT revision = Vcb->IsREMedium ? 0x0250 : 0x0260;
  switch (Kind) {
    case YMFS_ENTITY_DOMAIN:
      PutUshort(Destination + 24, revision);
      break;
    case YMFS_ENTITY_UDF:
      PutUshort(Destination + 24, revision);
      Destination[26] = kOsClassWindowsNt;
      break;
    case YMFS_ENTITY_IMPLEMENTATION:
      Destination[20] = RwkfsrIsVolumeType1(Vcb) ? 1 : 0;
      Destination[24] = kOsClassWindowsNt;
      std::memcpy(Destination + 26, kImplementationUse, sizeof(kImplementationUse));
      break;
    case YMFS_ENTITY_EXTENDED_ATTRIBUTE:
      Destination[24] = kOsClassWindowsNt;
      break;
    default:
      break;
  }
  return TRUE;
}

ULONG YmfsEndReserveSectors(UCHAR MediumType) {
  if (MediumType == YMFS_MEDIUM_F2) return 2560;
  if (MediumType == YMFS_MEDIUM_F1) return 1152;
  return 288;
}
ULONG YmfsMainVdsLsn(UCHAR MediumType) { return MediumType == YMFS_MEDIUM_F2 ? 384 : 288; }
ULONG YmfsReserveVdsLsn(UCHAR MediumType) { return MediumType == YMFS_MEDIUM_F2 ? 512 : 304; }
ULONG YmfsLvidsLsn(UCHAR MediumType) { return MediumType == YMFS_MEDIUM_F2 ? 640 : 320; }

void YmfsNowTimestamp(PVCB Vcb, UdfTimestamp* Timestamp) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  USHORT typeAndZone;
  std::memcpy(&typeAndZone, Vcb->PvdRecordingTime, sizeof(typeAndZone));
  const LONGLONG time = now.QuadPart;
  YmfsNtTimeToUdfTimestamp(typeAndZone, &time, Timestamp);
}

ULONG YmfsLvidFileCount(PVCB Vcb) {
  return Vcb->FileCounts - Vcb->UncountedFileCounts - Vcb->StreamFileCounts - RwkfsCountGhostFiles(Vcb);
}

BOOLEAN YmfsLvidWrittenOpen(PVCB Vcb, const UCHAR* OpenRequest) {
  if (OpenRequest) return *OpenRequest != 0;
  return (Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY) != 0;
}

void YmfsBuildLvidSequence(PVCB Vcb, PUCHAR Buffer, const YMFS_LVID_VALUES& Values) {
  std::memset(Buffer, 0, 2 * YMFS_SECTOR_SIZE);
  // The tables and the implementation use must stay inside the descriptor's sector.
  constexpr ULONG kMaxPartitions = (YMFS_SECTOR_SIZE - sizeof(UdfLogicalVolumeIntegrityDescriptor) -
                                    sizeof(UdfLvidImplementationUse)) / 8;
  const ULONG partitions = Values.Partitions > kMaxPartitions ? kMaxPartitions : Values.Partitions;

  auto* lvid = reinterpret_cast<UdfLogicalVolumeIntegrityDescriptor*>(Buffer);
  YmfsNowTimestamp(Vcb, &lvid->RecordingDateAndTime);
  std::memcpy(Vcb->LvidRecordingTime, &lvid->RecordingDateAndTime, sizeof(Vcb->LvidRecordingTime));
  lvid->IntegrityType = Values.Open ? UDF_LVID_INTEGRITY_OPEN : UDF_LVID_INTEGRITY_CLOSE;
  lvid->UniqueId = Values.UniqueId;
  lvid->NumberOfPartitions = partitions;
  lvid->LengthOfImplementationUse = sizeof(UdfLvidImplementationUse);

  PUCHAR freeSpace = Buffer + sizeof(UdfLogicalVolumeIntegrityDescriptor);
  PUCHAR sizes = freeSpace + 4 * partitions;
  const bool keepsTable = KeepsFreeSpaceTable(Vcb->MountInfo.MediumType);
  constexpr ULONG kTableEntries = sizeof(Vcb->FreeSpaceTable) / sizeof(Vcb->FreeSpaceTable[0]);
  for (ULONG i = 0; i < partitions; ++i) {
    PutUlong(freeSpace + 4 * i, keepsTable && i < kTableEntries ? Vcb->FreeSpaceTable[i] : 0xFFFFFFFF);
    if (i == 0) {
      PutUlong(sizes, Values.MetadataSizeEntry);
      continue;
    }
    const ULONG length = Vcb->PhysicalPartition.LenSects;
    if (length % 32 != 0) YmfsLog(1, 'W', Vcb, u"LVID::ulSizeTbl[%d]=0x%08X", i, length);
    PutUlong(sizes + 4 * i, length);
  }

  UdfLvidImplementationUse use{};
  std::memcpy(use.ImplementationId, Values.ImplementationId, sizeof(use.ImplementationId));
  use.NumberOfFiles = YmfsLvidFileCount(Vcb);
  use.NumberOfDirectories = Vcb->DirCounts - Vcb->StreamDirCounts;
  use.MinimumUdfReadRevision = 0x0250;
  use.MinimumUdfWriteRevision = Values.MinimumWriteRevision;
  use.MaximumUdfWriteRevision = Values.MaximumWriteRevision;
  std::memcpy(sizes + 4 * partitions, &use, sizeof(use));

  const ULONG recorded = sizeof(UdfLogicalVolumeIntegrityDescriptor) + 8 * partitions + sizeof(use);
  UdfFinishDescriptorTag(Buffer, recorded, UDF_TAG_LVID, Vcb->TagSerialNumber, Values.Lsn);
  UdfFinishDescriptorTag(Buffer + YMFS_SECTOR_SIZE, 512, UDF_TAG_TD, Vcb->TagSerialNumber, Values.Lsn + 1);
}

void YmfsMakeVolumeIdentifier(PVCB Vcb, PUCHAR Field) {
  char text[24];
  std::snprintf(text, sizeof(text), "%s%02u", "JOVFS VOL", static_cast<unsigned>(Vcb->SlotNumber + 1));
  std::memset(Field, 0, 32);
  Field[0] = 8;
  const size_t length = std::strlen(text);
  std::memcpy(Field + 1, text, length);
  Field[31] = static_cast<UCHAR>(length + 1);
}

void YmfsMakeVolumeSetIdentifier(PVCB Vcb, ULONG MediaUniqueId, PUCHAR Field) {
  char serial[33] = {};
  std::memcpy(serial, Vcb->MediumSerialNumber, sizeof(Vcb->MediumSerialNumber));
  char text[64];
  const unsigned long id = MediaUniqueId;
  if (Vcb->MediumSerialIsSubstitute) {
    std::snprintf(text, sizeof(text), "%08lX%-8.8s", id, "JOVFS");
  } else {
    std::snprintf(text, sizeof(text), "%08lX%-8.8s%-32s", id, "JOVFS", serial);
  }
  const size_t length = std::strlen(text);
  std::memset(Field, 0, 128);
  Field[0] = 8;
  std::memcpy(Field + 1, text, length);
  Field[127] = static_cast<UCHAR>(length + 1);
  std::memcpy(Vcb->VolumeSetIdentifierChars, Field + 1, sizeof(Vcb->VolumeSetIdentifierChars));
  Vcb->VolumeSetIdentifierCharsMade = TRUE;
}

void YmfsPutVolumeSetIdentifier(PVCB Vcb, PUCHAR Field) {
  const size_t length = strnlen(Vcb->VolumeSetIdentifierChars, sizeof(Vcb->VolumeSetIdentifierChars) - 1);
  std::memset(Field, 0, 128);
  Field[0] = 8;
  std::memcpy(Field + 1, Vcb->VolumeSetIdentifierChars, length);
  Field[127] = static_cast<UCHAR>(length + 1);
}

void YmfsMakeSerialLogicalVolumeIdentifier(PVCB Vcb, PUCHAR Field, ULONG FieldSize) {
  ULONG count = sizeof(Vcb->MediumSerialNumber);
  while (count > 0 && (Vcb->MediumSerialNumber[count - 1] == ' ' || Vcb->MediumSerialNumber[count - 1] == 0)) --count;
  std::memset(Field, 0, FieldSize);
  Field[0] = 8;
  std::memcpy(Field + 1, Vcb->MediumSerialNumber, count);
  Field[FieldSize - 1] = static_cast<UCHAR>(count + 1);
}

ULONG YmfsSetPartitionMaps(PUCHAR Lvd, ULONG Slot) {
  if (Slot > kMaxMapSlot) Slot = kMaxMapSlot;  // the maps stay inside the descriptor's sector
  auto* lvd = reinterpret_cast<UdfLogicalVolumeDescriptor*>(Lvd);
  lvd->MapTableLength = 6 * Slot + 70;
  lvd->NumberOfPartitionMaps = Slot + 2;
  auto* metadataMap = reinterpret_cast<UdfMetadataPartitionMap*>(Lvd + sizeof(UdfLogicalVolumeDescriptor));
  metadataMap->VolumeSequenceNumber = static_cast<USHORT>(Slot + 1);
  PUCHAR maps = Lvd + sizeof(UdfLogicalVolumeDescriptor) + sizeof(UdfMetadataPartitionMap);
  for (ULONG i = 0; i <= Slot; ++i) {
    const UdfPartitionMapType1 map{1, 6, static_cast<USHORT>(i + 1), 0};
    std::memcpy(maps + 6 * i, &map, sizeof(map));
  }
  return 494 + 6 * Slot;
}

ULONG YmfsLvidsBufferSize(PVCB Vcb, ULONG Length, PULONG WriteUnit) {
  *WriteUnit = 32;
  if (Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2) {
    if (Vcb->MaxVolumeInfoWriteSize == 0x80000) *WriteUnit = 128;
    return 0x40000;
  }
  // A length of 0 would leave no room for the sequence.
  return YmfsRoundUp(Length ? Length : 1, YMFS_LVIDS_SIZE);
}

void YmfsRenewMainteChangeCount(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb->MainteChangePending) return;
  Vcb->MainteChangePending = 0;
  const NTSTATUS status = RwkfsrMainteChangeUpdateCount(IrpContext, Vcb, LAST_WRITTEN_SLOT);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'I', Vcb, u"MainteChangeUpdateCount %08X", status);
}

NTSTATUS YmfsReserveVolumeInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG Sectors) {
  const NTSTATUS status = RwkfsReserveWrite(IrpContext, Vcb, Lsn, Sectors);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x", Lsn, Sectors, status);
    YmfsSyncDriveCache(IrpContext, Vcb, LAST_WRITTEN_SLOT);
  }
  return status;
}

NTSTATUS YmfsWriteVolumeInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Buffer, ULONG Lsn, ULONG Sectors,
                             ULONG WriteUnit, PCWSTR WriteFailure, PCWSTR SyncFailure) {
  NTSTATUS status =
      YmfsPerformDiskVerifyWrite(IrpContext, Vcb, LAST_WRITTEN_SLOT, Buffer, Lsn, Sectors, WriteUnit, TRUE, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, WriteFailure, status);
    YmfsSyncDriveCache(IrpContext, Vcb, LAST_WRITTEN_SLOT);
    return status;
  }
  status = YmfsSyncDriveCache(IrpContext, Vcb, LAST_WRITTEN_SLOT);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, SyncFailure, status);
  return status;
}

void YmfsKeepFsCacheImage(PVCB Vcb, KPooledBuffer* Image, const void* Source, ULONG Length) {
  const NTSTATUS status = jov::SehTry(
      [&] {
        Image->Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_FS_CACHE_BLOCK_SIZE, jov::PoolTag("MqVD"));
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"FS Management Cache Close");
    RwkfsrFsManagementCacheClose(Vcb);
    RwkfsrFsManagementCacheDelete(nullptr, Vcb);
    return;
  }
  std::memcpy(Image->Buffer, Source, Length < YMFS_FS_CACHE_BLOCK_SIZE ? Length : YMFS_FS_CACHE_BLOCK_SIZE);
}
