// Repairs of the volume structures outside the ordinary open and close of the volume metadata.
//
// RwkfsrRepairVDS_R_AND_RE rebuilds both VDS images in the Vcb when the mount found no usable
// sequence (a write-once disc here, through RwkfsrBuildVDSWO; a rewritable disc through its
// maintenance); the next close writes them. A rebuilt write-once volume points its metadata file past
// the partition until the metadata parse finds the real entries.
// RwkfsrRestoreLVIDS writes a new integrity sequence from the Vcb, retrying failed attempts.
// RwkfsrVDSUnLink records the metadata file entry location in the cartridge memory and writes the
// VDS with its metadata locations past the partition, so that a disc whose metadata is moving to a
// new track is not taken for complete; the Vcb keeps the real locations.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"
#include "structures/osta_unicode.h"
#include "structures/udf_crc.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kVdsTag = jov::PoolTag("MqVD");
constexpr ULONG kWorkTag = jov::PoolTag("MqAF");
constexpr ULONG kLvidsTag = jov::PoolTag("Mq30");
constexpr ULONG kRecordedDescriptor = 512;
constexpr char kCharsetInfo[] = "OSTA Compressed Unicode";

NTSTATUS Try(const std::function<void()>& body) {
  return jov::SehTry(
      [&] {
        body();
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
}

void MakeCharspec(UdfCharspec* charspec) {
  charspec->CharacterSetType = 0;
  std::memcpy(charspec->CharacterSetInfo, kCharsetInfo, sizeof(kCharsetInfo) - 1);
}

// The six descriptors of one VDS copy, at Image, with Tag Locations First .. First + 5.
struct VdsBuild {
  PIRP_CONTEXT irpContext;
  PVCB vcb;
  UdfTimestamp recordingTime;
  ULONG lastLba;
  ULONG mediaUniqueId;
};

void BuildPvd(const VdsBuild& b, PUCHAR Sector) {
  PVCB Vcb = b.vcb;
  auto* pvd = reinterpret_cast<UdfPrimaryVolumeDescriptor*>(Sector);
  YmfsMakeVolumeIdentifier(Vcb, pvd->VolumeIdentifier);
  pvd->VolumeSequenceNumber = static_cast<USHORT>(Vcb->SlotNumber + 1);
  pvd->InterchangeLevel = pvd->MaximumInterchangeLevel = 3;
  pvd->CharacterSetList = pvd->MaximumCharacterSetList = 1;
  if (Vcb->VolumeSetIdentifierCharsMade) {
    YmfsPutVolumeSetIdentifier(Vcb, pvd->VolumeSetIdentifier);
  } else {
    YmfsMakeVolumeSetIdentifier(Vcb, b.mediaUniqueId, pvd->VolumeSetIdentifier);
  }
  MakeCharspec(&pvd->DescriptorCharacterSet);
  MakeCharspec(&pvd->ExplanatoryCharacterSet);
  YmfsMakeEntityId(Vcb, pvd->ApplicationIdentifier, YMFS_ENTITY_PLAIN, UDF_TAG_PVD);
  pvd->RecordingDateAndTime = b.recordingTime;
  YmfsMakeEntityId(Vcb, pvd->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_PVD);
  pvd->Flags = 1;

  std::memcpy(Vcb->PvdRecordingTime, &b.recordingTime, sizeof(Vcb->PvdRecordingTime));
  if (!Vcb->VolumeSetIdentifierWideMade) {
    for (ULONG i = 0; i < 48; ++i) {
      Vcb->VolumeSetIdentifierWide[i] = static_cast<UCHAR>(Vcb->VolumeSetIdentifierChars[i]);
    }
    Vcb->VolumeSetIdentifierWide[48] = 0;
    Vcb->VolumeSetIdentifierWideMade = Vcb->VolumeSetIdentifierWide[0] != 0;
  }
  if (Vcb->VolumeSetIdentifierCharsMade) {
    std::memcpy(Vcb->MediaIdText, Vcb->VolumeSetIdentifierChars + 16, sizeof(Vcb->MediaIdText));
  }
  Vcb->MediaUniqueId = UDFHexToULong(Vcb->VolumeSetIdentifierChars, 8);
}

void BuildIuvd(const VdsBuild& b, PUCHAR Sector) {
  auto* iuvd = reinterpret_cast<UdfImplementationUseVolumeDescriptor*>(Sector);
  iuvd->VolumeDescriptorSequenceNumber = 1;
  YmfsMakeEntityId(b.vcb, iuvd->ImplementationIdentifier, YMFS_ENTITY_UDF, UDF_TAG_IUVD);
  MakeCharspec(&iuvd->LviCharset);
  YmfsMakeSerialLogicalVolumeIdentifier(b.vcb, iuvd->LogicalVolumeIdentifier, sizeof(iuvd->LogicalVolumeIdentifier));
  YmfsMakeEntityId(b.vcb, iuvd->ImplementationId, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_IUVD);
}

void BuildPd(const VdsBuild& b, PUCHAR Sector) {
  PVCB Vcb = b.vcb;
  auto* pd = reinterpret_cast<UdfPartitionDescriptor*>(Sector);
  pd->VolumeDescriptorSequenceNumber = 2;
  pd->PartitionFlags = 1;
  YmfsMakeEntityId(Vcb, pd->PartitionContents, YMFS_ENTITY_PLAIN, UDF_TAG_PD);
  pd->AccessType = Vcb->IsREMedium ? 4 : 0;  // a rewritable partition is overwritable
  pd->PartitionStartingLocation = YMFS_PARTITION_START;
  pd->PartitionLength = b.lastLba - YmfsEndReserveSectors(Vcb->MountInfo.MediumType) - (YMFS_PARTITION_START - 1);
  YmfsMakeEntityId(Vcb, pd->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_PD);
  Vcb->PhysicalPartition.StartLsn = YMFS_PARTITION_START;
  Vcb->PhysicalPartition.LenSects = pd->PartitionLength;
}

ULONG BuildLvd(const VdsBuild& b, PUCHAR Sector) {
  PVCB Vcb = b.vcb;
  auto* lvd = reinterpret_cast<UdfLogicalVolumeDescriptor*>(Sector);
  lvd->VolumeDescriptorSequenceNumber = 3;
  MakeCharspec(&lvd->DescriptorCharacterSet);
  YmfsMakeSerialLogicalVolumeIdentifier(Vcb, lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier));
  lvd->LogicalBlockSize = YMFS_SECTOR_SIZE;
  YmfsMakeEntityId(Vcb, lvd->DomainIdentifier, YMFS_ENTITY_DOMAIN, UDF_TAG_LVD);
  ULONG fsdBlock = 0;
  ULONG metadataLocation = YMFS_METADATA_FE_RSN;
  ULONG mirrorLocation = YMFS_METADATA_MIRROR_FE_RSN;
  if (Vcb->RollbackMode) {
    fsdBlock = YmfsGetRsnFromLsn(b.irpContext, Vcb, Vcb->RollbackPoint.FSDLsn);
    const ULONG feLsn = Vcb->RollbackPoint.MetadataFELsn;
    if (feLsn != 0) {
      metadataLocation = feLsn - YMFS_PARTITION_START;
      mirrorLocation = feLsn - (YMFS_PARTITION_START - 16);
    }
  }
  lvd->LogicalVolumeContentsUse.ExtentLength = 4096;
  lvd->LogicalVolumeContentsUse.LogicalBlockNumber = fsdBlock;
  YmfsMakeEntityId(Vcb, lvd->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVD);
  lvd->IntegritySequenceExtent = {YMFS_LVIDS_SIZE, YmfsLvidsLsn(Vcb->MountInfo.MediumType)};

  auto* map = reinterpret_cast<UdfMetadataPartitionMap*>(Sector + sizeof(UdfLogicalVolumeDescriptor));
  map->PartitionMapType = 2;
  map->PartitionMapLength = sizeof(UdfMetadataPartitionMap);
  YmfsMakeEntityId(Vcb, map->PartitionTypeIdentifier, YMFS_ENTITY_UDF, UDF_TAG_LVD);
  map->MetadataFileLocation = metadataLocation;
  map->MetadataMirrorFileLocation = mirrorLocation;
  map->MetadataBitmapFileLocation = 0xFFFFFFFF;
  map->AllocationUnitSize = 1;
  map->AlignmentUnitSize = 1;
  const ULONG crcLength = YmfsSetPartitionMaps(Sector, Vcb->SlotNumber);

  Vcb->FsdRsn = fsdBlock;
  Vcb->FsdSize = 4096;
  Vcb->PhysicalPartition.LvidsLsn = YmfsLvidsLsn(Vcb->MountInfo.MediumType);
  Vcb->PhysicalPartition.LvidsSize = YMFS_LVIDS_SIZE;
  Vcb->Metadata.FeRsn = Vcb->Metadata.MirrorFeRsn = Vcb->PhysicalPartition.LenSects + 1;
  return crcLength + sizeof(UdfDescriptorTag);
}

// Finishes the six descriptors of the copy at Image for Tag Locations First .. First + 5.
void FinishCopy(PVCB Vcb, PUCHAR Image, ULONG First, ULONG LvdRecorded) {
  const struct {
    USHORT tag;
    ULONG recorded;
  } order[] = {{UDF_TAG_PVD, kRecordedDescriptor}, {UDF_TAG_IUVD, kRecordedDescriptor},
               {UDF_TAG_PD, kRecordedDescriptor},  {UDF_TAG_LVD, LvdRecorded},
               {UDF_TAG_USD, sizeof(UdfUnallocatedSpaceDescriptor)}, {UDF_TAG_TD, kRecordedDescriptor}};
  for (ULONG i = 0; i < 6; ++i) {
    UdfFinishDescriptorTag(Image + i * YMFS_SECTOR_SIZE, order[i].recorded, order[i].tag, Vcb->TagSerialNumber,
                           First + i);
  }
}

}  // namespace

NTSTATUS YmfsBuildVdsCopies(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, const TIME_FIELDS* LocalTime,
                            USHORT TypeAndZone, ULONG LastLba, ULONG MediaUniqueId, ULONG MainLsn, ULONG ReserveLsn) {
  std::memset(Buffer, 0, 2 * YMFS_VDS_IMAGE_SIZE);
  VdsBuild b{IrpContext, Vcb, {}, LastLba, MediaUniqueId};
  b.recordingTime.TypeAndTimezone = TypeAndZone;
  b.recordingTime.Year = LocalTime->Year;
  b.recordingTime.Month = static_cast<UCHAR>(LocalTime->Month);
  b.recordingTime.Day = static_cast<UCHAR>(LocalTime->Day);
  b.recordingTime.Hour = static_cast<UCHAR>(LocalTime->Hour);
  b.recordingTime.Minute = static_cast<UCHAR>(LocalTime->Minute);
  b.recordingTime.Second = static_cast<UCHAR>(LocalTime->Second);

  BuildPvd(b, Buffer);
  BuildIuvd(b, Buffer + YMFS_SECTOR_SIZE);
  BuildPd(b, Buffer + 2 * YMFS_SECTOR_SIZE);
  const ULONG lvdRecorded = BuildLvd(b, Buffer + 3 * YMFS_SECTOR_SIZE);
  reinterpret_cast<UdfUnallocatedSpaceDescriptor*>(Buffer + 4 * YMFS_SECTOR_SIZE)->VolumeDescriptorSequenceNumber = 4;

  std::memcpy(Buffer + YMFS_VDS_IMAGE_SIZE, Buffer, 6 * YMFS_SECTOR_SIZE);
  FinishCopy(Vcb, Buffer, MainLsn, lvdRecorded);
  FinishCopy(Vcb, Buffer + YMFS_VDS_IMAGE_SIZE, ReserveLsn, lvdRecorded);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrBuildVDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, ULONG BufferSize,
                          const TIME_FIELDS* LocalTime, USHORT TypeAndZone, ULONG LastLba, ULONG MediaUniqueId) {
  std::memset(Buffer, 0, BufferSize);
  const UCHAR medium = Vcb->MountInfo.MediumType;
  YmfsBuildVdsCopies(IrpContext, Vcb, Buffer, LocalTime, TypeAndZone, LastLba, MediaUniqueId, YmfsMainVdsLsn(medium),
                     YmfsReserveVdsLsn(medium));
  std::memcpy(MvdsCache(Vcb).Buffer, Buffer, YMFS_VDS_IMAGE_SIZE);
  std::memcpy(RvdsCache(Vcb).Buffer, Buffer + YMFS_VDS_IMAGE_SIZE, YMFS_VDS_IMAGE_SIZE);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrRepairVDS_R_AND_RE(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PVOID SenseBuffer,
                                  PULONG LastLba, PUCHAR Repaired, PUCHAR Failed) {
  KPooledBuffer& main = MvdsCache(Vcb);
  KPooledBuffer& reserve = RvdsCache(Vcb);
  const NTSTATUS allocated = Try([&] {
    main.Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_VDS_IMAGE_SIZE, kVdsTag);
    reserve.Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_VDS_IMAGE_SIZE, kVdsTag);
  });
  if (!NT_SUCCESS(allocated)) {
    YmfsLog(1, 'E', Vcb, u"Fail to allocate cache");
    *Failed = 1;
    return STATUS_INVALID_PARAMETER;
  }
  KPooledBuffer work;
  jov::TerminationHandler release([&](bool) { work.Free(); });
  work.Allocate(KPOOL_PAGED_CACHE_ALIGNED, 2 * YMFS_VDS_IMAGE_SIZE, kWorkTag);

  LARGE_INTEGER systemTime, localTime;
  KeQuerySystemTime(&systemTime);
  ExSystemTimeToLocalTime(&systemTime, &localTime);
  const LONGLONG zoneMinutes = (localTime.QuadPart - systemTime.QuadPart) / 600000000LL;
  const USHORT typeAndZone = static_cast<USHORT>(0x1000 | (zoneMinutes & 0xFFF));
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&localTime, &fields);

  if (!RwkfsrSetMediumSerialNum(IrpContext, Vcb, fields.Year, fields.Month, fields.Day, fields.Hour, fields.Minute,
                                fields.Second, SenseBuffer)) {
    YmfsLog(1, 'I', Vcb, u"Failed to Get MediumSerialNum");
    Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_DAMAGED_TRACK;
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  }

  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', Vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", status);
    *Failed = 1;
    return status;
  }
  const ULONG mediaUniqueId = CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_MEDIA_UNIQUE_ID);
  const ULONG last = *LastLba;
  const auto buffer = static_cast<PUCHAR>(work.Buffer);
  if (Vcb->IsREMedium) {
    const ULONG end = last - YmfsEndReserveSectors(Vcb->MountInfo.MediumType);
    Vcb->PhysicalPartition.LenSects = end - (YMFS_PARTITION_START - 1);
    Vcb->Track1Size = end + 1;
    if (Vcb->PhysicalPartition.LenSects % 32 != 0) {
      YmfsLog(1, 'W', Vcb, u"Physical Paritition Size=0x%08X", Vcb->PhysicalPartition.LenSects);
    }
    status = RwkfsrRepairVDSRE(IrpContext, Vcb, buffer, work.Length, &fields, typeAndZone, last, mediaUniqueId);
  } else {
    status = RwkfsrBuildVDSWO(IrpContext, Vcb, buffer, work.Length, &fields, typeAndZone, last, mediaUniqueId);
  }
  if (NT_SUCCESS(status)) {
    *Repaired = 1;
  } else {
    YmfsLog(1, 'E', Vcb, u"Failed to repair VDS %08X", status);
    *Failed = 1;
  }
  return status;
}

NTSTATUS RwkfsrRestoreLVIDS(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR OpenRequest) {
  const bool f2 = Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2;
  ULONG writeUnit;
  const ULONG bufferSize = YmfsLvidsBufferSize(Vcb, Vcb->PhysicalPartition.LvidsSize, &writeUnit);
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  if (!NT_SUCCESS(Try([&] { buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, bufferSize, kLvidsTag); }))) {
    YmfsLog(1, 'E', Vcb, u"Function returns error. Value is %08X", STATUS_MEMORY_NOT_ALLOCATED);
    return STATUS_MEMORY_NOT_ALLOCATED;
  }
  const auto image = static_cast<PUCHAR>(buffer.Buffer);
  const ULONG lsn = Vcb->PhysicalPartition.LvidsLsn;

  UCHAR implementationId[32];
  YmfsMakeEntityId(Vcb, implementationId, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID);
  YMFS_LVID_VALUES values{};
  values.Lsn = lsn;
  values.Open = YmfsLvidWrittenOpen(Vcb, OpenRequest);
  values.UniqueId = 0x1C;
  values.Partitions = Vcb->SlotNumber + 2;
  values.MetadataSizeEntry = 32;
  values.ImplementationId = implementationId;
  values.MinimumWriteRevision = 0x0260;
  values.MaximumWriteRevision = Vcb->IsREMedium ? 0x0250 : 0x0260;
  YmfsBuildLvidSequence(Vcb, image, values);

  YmfsRenewMainteChangeCount(IrpContext, Vcb);

  const ULONG sectors = bufferSize / YMFS_SECTOR_SIZE;
  // At least one attempt, so that a retry count of 0 cannot report an unwritten sequence as written.
  const ULONG attempts = Vcb->MaxWriteMetaRetry ? Vcb->MaxWriteMetaRetry : 1;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG attempt = 0; attempt < attempts; ++attempt) {
    if (f2) {
      status = YmfsReserveVolumeInfo(IrpContext, Vcb, lsn, sectors);
      if (!NT_SUCCESS(status)) continue;
    }
    status = YmfsWriteVolumeInfo(IrpContext, Vcb, image, lsn, sectors, writeUnit,
                                 u"LVID write failed. Function returns error.  Value is %08X",
                                 u"Syncronize cache failed. Function returns error.  Value is %08X");
    if (!NT_SUCCESS(status)) continue;
    if (Vcb->VerifyOnWrite || Vcb->IsREMedium) break;
    RWKFS_BLOCK_RANGE range{static_cast<LONG>(Vcb->LastWrittenSlot), lsn,
                            YmfsRoundUp(Vcb->PhysicalPartition.LvidsSize / YMFS_SECTOR_SIZE, 32)};
    status = YmfsVerifyRange(IrpContext, Vcb, LAST_WRITTEN_SLOT, &range);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Verify failed. Function returns error.  Value is %08X", status);
      continue;
    }
    YmfsLog(4, 'D', Vcb, u"For DEBUG::success restore LVID!! Status  %08X", status);
    break;
  }
  return status;
}

NTSTATUS RwkfsrVDSUnLink(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (Vcb->VcbCondition != VcbGood) {
    YmfsLog(1, 'E', Vcb, u"Unlink VDS error because VCB not good.");
    return STATUS_ACCESS_DENIED;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) {
    YmfsLog(1, 'E', Vcb, u"Unlink VDS error because already dismounted.");
    return STATUS_ACCESS_DENIED;
  }
  if (!(Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN)) {
    YmfsLog(1, 'E', Vcb, u"Unlink VDS error because LVID not opened yet.");
    return STATUS_ACCESS_DENIED;
  }
  if (info.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', Vcb, u"Unlink VDS error because RAW mount.");
    return STATUS_ACCESS_DENIED;
  }
  if (info.WriteProtectReasonFlags != 0) {
    YmfsLog(1, 'E', Vcb, u"Unlink VDS error because ReadOnly(%08X).", info.WriteProtectReasonFlags);
    return STATUS_ACCESS_DENIED;
  }

  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"fail RwkfsrReadAttributeForCM with status %08X", status);
    return status;
  }
  const ULONG location =
      ((Vcb->PhysicalPartition.StartLsn + Vcb->Metadata.FeRsn) / 32) | (Vcb->LastWrittenSlot << 26);
  PUCHAR recorded = record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_METADATA_FE_LOCATION;
  if (CMGetUlong(recorded) != location) {
    CMPutUlong(recorded, location);
    Vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
  }
  if (Vcb->CMCache.ulCMChgInfo & CM_CHANGE_1500) {
    status = RwkfsrWriteAttributeForCM(IrpContext, Vcb, record, sizeof(record), static_cast<BOOLEAN>(TRUE));
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'W', Vcb, u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
              status);
      Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
      return status;
    }
  }

  const ULONG saved[4] = {Vcb->UsbLocation, Vcb->Metadata.FeRsn, Vcb->Metadata.MirrorFeRsn, Vcb->Metadata.BitmapFeRsn};
  const ULONG past = Vcb->PhysicalPartition.LenSects;
  Vcb->UsbLocation = Vcb->IsREMedium ? past : 0;
  Vcb->Metadata.FeRsn = past;
  Vcb->Metadata.MirrorFeRsn = past;
  Vcb->Metadata.BitmapFeRsn = Vcb->IsREMedium ? past : 0xFFFFFFFF;
  jov::TerminationHandler restore([&](bool) {
    Vcb->UsbLocation = saved[0];
    Vcb->Metadata.FeRsn = saved[1];
    Vcb->Metadata.MirrorFeRsn = saved[2];
    Vcb->Metadata.BitmapFeRsn = saved[3];
  });

  const ULONG lsn = Vcb->IsREMedium ? YMFS_RE_VDS_LSN : YmfsMainVdsLsn(Vcb->MountInfo.MediumType);
  for (ULONG retry = 0;;) {
    KeWaitForSingleObject(&Vcb->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
    {
      jov::TerminationHandler releaseMutex([&](bool) { KeReleaseMutex(&Vcb->DriveCommandMutex, FALSE); });
      status = YmfsUpdateVDS(IrpContext, Vcb, lsn, Vcb->PhysicalPartition.VdsSize, 1, 0);
    }
    if (NT_SUCCESS(status)) {
      Vcb->VdsUnlinked = 1;
      YmfsLog(1, 'I', Vcb, u"Unlink VDS");
      break;
    }
    if (retry >= Vcb->MaxWriteMetaRetry) {
      YmfsLog(1, 'E', Vcb, u"Write VDS error with status=%08X RetryCount=%d", status, retry);
      break;
    }
    if (Vcb->MountInfo.MountStatus & 0x80000003) {
      YmfsLog(1, 'E', Vcb, u"Change disk system guard mode.");
      break;
    }
    ++retry;
    YmfsLog(1, 'W', Vcb, u"Write VDS failed with status=%08X  RetryCount=%d", status, retry);
  }
  return status;
}
