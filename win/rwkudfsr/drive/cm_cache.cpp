// The cartridge-memory cache of a volume.
//
// Each mounted volume keeps its cartridge's CMData record in Vcb->CMCache (drive byte order) with a
// change mask. Every read goes through RwkfsrReadAttributeForCM and is served from the cache unless the
// caller asks for a fresh read from the drive (the mount, the raw-mount device information, the VDS
// repair); every write goes through RwkfsrWriteAttributeForCM, which sends only the attributes whose
// change bits are set, always with a fresh 0804h time stamp, and merges what it wrote into the cache.
// A drive read drops pending change bits, a successful write clears them, a failed write keeps them
// so that the next write sends those attributes again. In CM-file mode both routines use the CM local
// file instead (cm_local_file.cpp) and leave the cache alone.
//
// The cache has no lock of its own: callers hold the Vcb resource, exclusively when they write.
#include <algorithm>
#include <cstring>

#include "drive/cartridge_memory.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kRecordTag = jov::PoolTag("MqFT");
constexpr ULONG kParameterListTag = jov::PoolTag("MqCM");
constexpr ULONG kGroup0800Bytes = 292;
constexpr ULONG kGroup1500Bytes = 184;
constexpr ULONG kSectorBytes = 2048;
constexpr ULONG kFirstNextUniqueId = 28;

// Runs attempt up to MaxCMRWRetry times (at least once) until it succeeds, logging each failure as
// "<what> failed(Try Retry...)" and the last one as "<what> failed(Retry Over Error)".
template <typename Attempt>
NTSTATUS WithRetries(PVCB Vcb, PCWSTR what, Attempt&& attempt) {
  const ULONG tries = std::max<ULONG>(Vcb->MaxCMRWRetry, 1);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG n = 1; n <= tries; ++n) {
    status = attempt();
    if (NT_SUCCESS(status)) break;
    if (n < tries) {
      YmfsLog(1, 'I', Vcb, u"Slot[%d] %s failed(Try Retry...). Status[%08X]. ulRetryCnt[%d/%d]", Vcb->SlotNumber, what,
              status, n, tries);
    } else {
      YmfsLog(1, 'E', Vcb, u"Slot[%d] %s failed(Retry Over Error). Status[%08X]. ulRetryCnt[%d/%d]", Vcb->SlotNumber,
              what, status, n, tries);
    }
  }
  return status;
}

NTSTATUS ReadGroup(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT firstId, PCWSTR what, UCHAR* buffer, ULONG length) {
  return WithRetries(Vcb, what, [&] {
    RtlZeroMemory(buffer, length);
    return RwkfsrPerformReadAttribute(Vcb, IrpContext, CM_SERVICE_ATTRIBUTE_VALUES, firstId, buffer, length);
  });
}

// Places the attributes of a READ ATTRIBUTE answer into a drive-order record by their identifiers.
// The answer is the drive's: only attributes of the record's layout with the layout's length are
// taken, and nothing is read beyond the available data or the buffer.
void PlaceAttributes(UCHAR* record, const UCHAR* answer, ULONG size) {
  const ULONG end = static_cast<ULONG>(std::min<ULONG64>(size, 4ull + CMGetBe32(answer)));
  for (ULONG at = 4; at + CM_ATTRIBUTE_HEADER <= end;) {
    const USHORT id = CMGetBe16(answer + at);
    const ULONG bytes = CM_ATTRIBUTE_HEADER + CMGetBe16(answer + at + 3);
    if (bytes > end - at) break;
    for (const CM_ATTRIBUTE_LAYOUT& a : CMDataLayout) {
      if (a.Id == id && a.Bytes() == bytes) std::memcpy(record + a.Offset, answer + at, bytes);
    }
    at += bytes;
  }
}

// Both attribute groups from the drive, assembled into a drive-order record; an attribute the
// cartridge does not hold stays zero behind its header.
NTSTATUS ReadRecordFromDrive(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR* record) {
  UCHAR group0800[kGroup0800Bytes];
  UCHAR group1500[kGroup1500Bytes];
  NTSTATUS status = ReadGroup(IrpContext, Vcb, CM_ATTRIBUTE_APPLICATION_VENDOR, u"Read Attribute(0800H base)",
                              group0800, sizeof(group0800));
  if (!NT_SUCCESS(status)) return status;
  status = ReadGroup(IrpContext, Vcb, CM_ATTRIBUTE_VOLUME_RECORD, u"Read Attribute(1500H base)", group1500,
                     sizeof(group1500));
  if (!NT_SUCCESS(status)) return status;
  RwkfsrSetCMDataHeaders(record);
  RwkfsrSwapCMData(record, FALSE);
  PlaceAttributes(record, group0800, sizeof(group0800));
  PlaceAttributes(record, group1500, sizeof(group1500));
  return status;
}

// Runs the CM-file operation between the file's open and its close.
template <typename Operation>
NTSTATUS WithCMFile(PVCB Vcb, Operation&& operation) {
  CMAllocate(Vcb, YMFS_CM_IMAGE_SIZE);  // a failed open shows as the operation's failure
  NTSTATUS status = operation();
  if (Vcb->CMFileHandle) CMFileCloseUseWorkItem(Vcb);
  return status;
}

// The MS-DOS date and time of a format: the volume's new unique value.
ULONG DosDateTime(const TIME_FIELDS& t) {
  return static_cast<ULONG>(t.Year - 1980) << 25 | static_cast<ULONG>(t.Month) << 21 | static_cast<ULONG>(t.Day) << 16 |
         static_cast<ULONG>(t.Hour) << 11 | static_cast<ULONG>(t.Minute) << 5 | static_cast<ULONG>(t.Second / 2);
}

void PutHost64(UCHAR* field, ULONG64 value) { std::memcpy(field, &value, sizeof(value)); }

}  // namespace

NTSTATUS RwkfsrReadAttributeForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, ULONG Length, BOOLEAN ReadFromDrive,
                                  BOOLEAN SwapValues) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrReadAttributeForCM Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (Length > YMFS_CM_IMAGE_SIZE) return STATUS_INVALID_PARAMETER;
  auto* record = static_cast<UCHAR*>(MyAllocatePool(YMFS_POOL_NONPAGED, YMFS_CM_IMAGE_SIZE, kRecordTag));
  if (!record) {
    YmfsLog(1, 'E', Vcb, u"Buffer Allocation Failed[Size=%08llX]", static_cast<ULONG64>(YMFS_CM_IMAGE_SIZE));
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler freeRecord([&] { MyFreePoolWithTag(record, kRecordTag); });
  RtlZeroMemory(record, YMFS_CM_IMAGE_SIZE);

  NTSTATUS status = STATUS_SUCCESS;
  if (Vcb->IsCMFileAccessModeCM) {
    status = WithCMFile(Vcb, [&] { return CMReadUseWorkItem(Vcb, Length, record, 0); });
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Slot[%d] CM Read File err [%08X]", Vcb->SlotNumber, status);
  } else if (ReadFromDrive) {
    status = ReadRecordFromDrive(IrpContext, Vcb, record);
    if (!NT_SUCCESS(status)) return status;
    Vcb->CMCache.ulCMChgInfo |= CM_CHANGE_ALL;
    RwkfsrMergeCMAttributes(Vcb, record);
    Vcb->CMCache.ulCMChgInfo &= ~CM_CHANGE_ALL;
  } else {
    std::memcpy(record, Vcb->CMCache.Image, YMFS_CM_IMAGE_SIZE);
    UCHAR& volumeType = Vcb->CMCache.Image[YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_VOLUME_TYPE];
    if (RwkfsrIsVolumeType1(Vcb) && volumeType == 0) volumeType = 1;
  }
  if (NT_SUCCESS(status)) {
    RwkfsrSwapCMData(record, SwapValues);
    std::memcpy(Buffer, record, Length);
  }
  return status;
}

NTSTATUS RwkfsrWriteAttributeForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Record, ULONG Length, BOOLEAN SwapValues) {
  ULONG& mask = Vcb->CMCache.ulCMChgInfo;
  if (!(mask & CM_CHANGE_ALL)) return STATUS_SUCCESS;
  if (Length > YMFS_CM_IMAGE_SIZE) return STATUS_INVALID_PARAMETER;

  // 0804h: the time of this write, in the caller's record as well.
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  TIME_FIELDS t;
  RtlTimeToTimeFields(&now, &t);
  CHAR stamp[13];
  NTSTATUS status =
      RtlStringCbPrintfA(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Slot[%d] DataAndTimeLastWritten Date failed. Status = %08X", Vcb->SlotNumber, status);
    return status;
  }
  const CM_ATTRIBUTE_LAYOUT& a0804 = CMDataLayout[4];
  if (a0804.Offset + a0804.Bytes() <= Length) {
    std::memcpy(Record + a0804.Offset, &a0804.Id, sizeof(a0804.Id));
    Record[a0804.Offset + 2] = a0804.Format;
    std::memcpy(Record + a0804.Offset + 3, &a0804.ValueLength, sizeof(a0804.ValueLength));
    std::memcpy(Record + a0804.Offset + CM_ATTRIBUTE_HEADER, stamp, a0804.ValueLength);
  }
  mask |= CM_CHANGE_0804;

  UCHAR local[YMFS_CM_IMAGE_SIZE] = {};
  std::memcpy(local, Record, Length);
  std::memcpy(local + a0804.Offset + CM_ATTRIBUTE_HEADER, stamp, a0804.ValueLength);
  RwkfsrSetCMDataHeaders(local);
  RwkfsrSwapCMData(local, SwapValues);
  if (mask & CM_CHANGE_1500) {
    UCHAR* value = local + YMFS_CM_ATTRIBUTE_1500_VALUE;
    if (value[CM_1500_VOLUME_TYPE] == 0 && RwkfsrIsVolumeType1(Vcb)) value[CM_1500_VOLUME_TYPE] = 1;
    const USHORT crc = RwkfsrCalcCMRecordCrc(local + CM_DATA_1500);
    std::memcpy(value + CM_1500_CRC, &crc, sizeof(crc));
  }

  if (Vcb->IsCMFileAccessModeCM) {
    status = WithCMFile(Vcb, [&] { return CMWriteUseWorkItem(Vcb, Length, local, 0); });
    if (NT_SUCCESS(status)) {
      mask &= ~CM_CHANGE_ALL;
    } else {
      YmfsLog(1, 'E', Vcb, u"Slot[%d] CM Write File err %08X", Vcb->SlotNumber, status);
    }
    return status;
  }

  // The parameter list: its length, then the changed attributes in the record's order.
  ULONG bytes = 0;
  for (const CM_ATTRIBUTE_LAYOUT& a : CMDataLayout) {
    if (mask & a.ChangeBit) bytes += a.Bytes();
  }
  const ULONG size = (bytes + 7) & ~3u;
  auto* list = static_cast<UCHAR*>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, size, kParameterListTag));
  jov::TerminationHandler freeList([&] { MyFreePoolWithTag(list, kParameterListTag); });
  RtlZeroMemory(list, size);
  CMPutBe32(list, size - 4);
  ULONG position = 4;
  for (const CM_ATTRIBUTE_LAYOUT& a : CMDataLayout) {
    if (!(mask & a.ChangeBit)) continue;
    std::memcpy(list + position, local + a.Offset, a.Bytes());
    position += a.Bytes();
  }
  status =
      WithRetries(Vcb, u"Write Attribute", [&] { return RwkfsrPerformWriteAttribute(Vcb, IrpContext, list, size); });
  if (NT_SUCCESS(status)) {
    RwkfsrMergeCMAttributes(Vcb, local);
    mask &= ~CM_CHANGE_ALL;
  }
  return status;
}

void RwkfsrMergeCMAttributes(PVCB Vcb, const UCHAR* Record) {
  for (const CM_ATTRIBUTE_LAYOUT& a : CMDataLayout) {
    if (!(Vcb->CMCache.ulCMChgInfo & a.ChangeBit)) continue;
    std::memcpy(Vcb->CMCache.Image + a.Offset, Record + a.Offset, a.Bytes());
    if (a.ChangeBit == CM_CHANGE_1500) Vcb->VcbState |= VCB_STATE_CM_1500_CACHED;
  }
}

NTSTATUS RwkfsrInitializeCMScsiParamForCMData(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Record, ULONG Length,
                                              BOOLEAN Initialize, BOOLEAN ResetImpl, YmfsDcbList* DcbWalkContext,
                                              ULONG MetadataFeLsn) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrInitializeCMScsiParamForCMData Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  ULONG& mask = Vcb->CMCache.ulCMChgInfo;
  if (Initialize) {
    RtlZeroMemory(Record + 17, YMFS_CM_IMAGE_SIZE - 17);
  } else if (ResetImpl) {
    RtlZeroMemory(Record + CM_DATA_1500, CMDataLayout[7].Bytes());
  }
  RwkfsrSetCMDataHeaders(Record);
  auto value = [&](ULONG index) { return Record + CMDataLayout[index].Offset + CM_ATTRIBUTE_HEADER; };
  std::memcpy(value(0), "ZARV    ", 8);
  std::memcpy(value(1), "Velarion Software               ", 32);
  std::memcpy(value(2), "1.0.0   ", 8);
  std::memcpy(value(4), "YYYYMMDDHHMM", 12);  // the write stamps the real time
  mask |= CM_CHANGE_0800 | CM_CHANGE_0801 | CM_CHANGE_0802 | CM_CHANGE_0804;
  if (!Initialize) {
    const ULONG labelBytes = std::min<ULONG>(Vcb->VolumeLabel.Length, CMDataLayout[3].ValueLength);
    if (labelBytes && Vcb->VolumeLabel.Buffer) std::memcpy(value(3), Vcb->VolumeLabel.Buffer, labelBytes);
    *value(5) = 0x80;  // UCS-2 for the label
    mask |= CM_CHANGE_0803 | CM_CHANGE_0805;
  } else {
    mask |= CM_CHANGE_0806;
  }

  UCHAR* v1500 = value(7);
  RwkfsrSetCM1500Identification(v1500, FALSE);
  RtlZeroMemory(v1500 + CM_1500_BACK_INFO_CODE, 2 + 8);
  if (Initialize || ResetImpl) {
    ULONG uniqueValue, feLocation, nextUniqueId;
    if (Initialize) {
      uniqueValue = DosDateTime(Vcb->FormatTime);
      feLocation = Vcb->LastWrittenSlot << 26 | MetadataFeLsn >> 5;
      nextUniqueId = kFirstNextUniqueId;
    } else {
      uniqueValue = Vcb->MediaUniqueId;
      feLocation = (Vcb->Metadata.FeRsn + Vcb->PhysicalPartition.StartLsn) >> 5 | Vcb->LastWrittenSlot << 26;
      nextUniqueId = static_cast<ULONG>(Vcb->FileUniqueID);
    }
    CMPutUlong(v1500 + CM_1500_MEDIA_UNIQUE_ID, uniqueValue);
    CMPutUlong(v1500 + CM_1500_METADATA_FE_LOCATION, feLocation);
    CMPutUlong(v1500 + CM_1500_NEXT_UNIQUE_ID, nextUniqueId);
    if (RwkfsrIsVolumeType1(Vcb)) v1500[CM_1500_VOLUME_TYPE] = 1;
  } else {
    if (v1500[CM_1500_RECOVERY_LIST_NUM] != 0 && DcbWalkContext) {
      NTSTATUS status = RwkfsrResolveRecoveryReqList(IrpContext, Vcb, v1500, DcbWalkContext);
      if (!NT_SUCCESS(status)) return status;
    }
    ULONG count = 0;
    while (count < YMFS_MAX_RECOVERY_REQ_FILES && CMGetUlong(v1500 + CM_1500_RECOVERY_LIST + 4 * count) != 0) ++count;
    v1500[CM_1500_RECOVERY_LIST_NUM] = static_cast<UCHAR>(count);
    Vcb->ulRecoveryReqListNum = count;
    Vcb->CMConditionsError = 0;  // the list can be trusted again
  }
  mask |= CM_CHANGE_1500;
  if (Initialize) return STATUS_SUCCESS;

  UCHAR damage = 0;
  ULONG64 volumeBytes = 0, freeBytes = 0;
  NTSTATUS status = RwkfsrGetVolumeSizeInByteForCM(IrpContext, Vcb, &damage, &volumeBytes, &freeBytes);
  if (!NT_SUCCESS(status) || (!Vcb->IsREMedium && damage)) {
    Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_DAMAGED_TRACK;
    Vcb->MountInfo.WriteProtectReasonFlags |= 0x100;  // media defect
    YmfsLog(1, 'E', Vcb, u"RwkfsrGetVolumeSizeInByteForCM error STS:%08X or ReadTrackInfo contain DAMAGE BIT[0x%x]",
            status, damage);
    status = STATUS_SUCCESS;
  }
  PutHost64(Record + CM_DATA_1501_VALUE, volumeBytes);
  PutHost64(Record + CM_DATA_1502_VALUE, freeBytes);
  ULONG files = 0, dirs = 0;
  YmfsGetLvidFileDirCounts(Vcb, &files, &dirs);
  CMPutUlong(Record + CM_DATA_1503_VALUE, files);
  CMPutUlong(Record + CM_DATA_1504_VALUE, dirs);
  mask |= CM_CHANGE_1501 | CM_CHANGE_1502 | CM_CHANGE_1503 | CM_CHANGE_1504;
  return status;
}

NTSTATUS RwkfsrGetVolumeSizeInByteForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Damage, PULONG64 VolumeBytes,
                                        PULONG64 FreeBytes) {
  UCHAR damage = 0;
  ULONG64 volumeSectors = 0, freeSectors = 0;
  NTSTATUS status = YmfsGetVolumeSizeInfo(IrpContext, Vcb, &damage, &volumeSectors, &freeSectors, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsGetVolumeSizeInfoValue error STS:%08X", status);
    return status;
  }
  if (damage) {
    YmfsLog(1, 'E', Vcb, u"YmfsGetVolumeSizeInfoValue Track info contain damage bit.");
    *Damage = damage;
    return STATUS_SUCCESS;
  }
  *VolumeBytes = volumeSectors * kSectorBytes;
  *FreeBytes = freeSectors * kSectorBytes;
  return status;
}

void YmfsGetLvidFileDirCounts(PVCB Vcb, PULONG Files, PULONG Dirs) {
  if (Files) *Files = Vcb->FileCounts - Vcb->UncountedFileCounts - Vcb->StreamFileCounts - RwkfsCountGhostFiles(Vcb);
  if (Dirs) *Dirs = Vcb->DirCounts - Vcb->StreamDirCounts;
}
