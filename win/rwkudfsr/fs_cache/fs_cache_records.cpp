// The FS-management cache's own records: the cache-version record, the VUVI record that ties the file
// to one state of the cartridge, the update counter inside cartridge-memory attribute 1500h, and the
// media-information records (the drive's answers to its media-information commands and the defect
// list), which a mount takes from the cache when the disc in the drive is not the last written one.
//
// Media-information area (0x60000, 0xA0000 bytes): records packed one after the other, each an 8-byte
// zero-padded ASCII tag, a little-endian u32 length and the value; the list ends at a tag that begins
// with a zero byte. A defect list ("RDS_12") is n packages of 32772 bytes as the drive returns them.
#include <cstring>
#include <vector>

#include "support/error_log.h"
#include "fs_cache/fs_cache.h"

namespace {

constexpr ULONG kWorkTag = jov::PoolTag("FMqM");
constexpr ULONG kDflTag = jov::PoolTag("MqDF");
constexpr ULONG kMaxPackages = YMFS_MAX_DFL_PACKAGES;
constexpr UCHAR kMediumTypeLargeRds8 = 0xE6;
constexpr CHAR kDflTagName[] = "RDS_12";

// One media-information value: its tag and length, where the writer takes it from and where the
// reader puts it.
struct MediaInfoField {
  const CHAR* tag;
  ULONG length;
  const UCHAR* lwStored;
  const UCHAR* lw;
  UCHAR* miStored;
  UCHAR* mi;
  ULONG* slot;  // set to LastWrittenSlot when loaded, or none
};

// The medium's values in the order a writer emits them; the defect list follows on rewritable media.
std::vector<MediaInfoField> MediaInfoFields(PVCB Vcb) {
  if (!Vcb->IsREMedium) {
    return {
        {"RDI_0", 36, &Vcb->IsStoredLwRdi0, Vcb->LwRdi0, &Vcb->IsStoredMiRdi0, Vcb->MiRdi0, nullptr},
        {"RDI_2", 16, &Vcb->IsStoredLwRdi2, Vcb->LwRdi2, &Vcb->IsStoredMiRdi2, Vcb->MiRdi2, nullptr},
        {"RTI_0", 48, &Vcb->IsStoredLwTrackInfo, Vcb->LwTrackInfo, &Vcb->IsStoredMiTrackInfo, Vcb->MiTrackInfo,
         &Vcb->MiTrackInfoSlot},
        {"RTI_1", 48, &Vcb->IsStoredLwTrackInfo1, Vcb->LwTrackInfo1, &Vcb->IsStoredMiTrackInfo1, Vcb->MiTrackInfo1,
         &Vcb->MiTrackInfoSlot},
        {"ORD", 16, &Vcb->IsStoredLwOrd, Vcb->LwOrd, &Vcb->IsStoredMiOrd, Vcb->MiOrd, nullptr},
    };
  }
  bool large = Vcb->MountInfo.MediumType == kMediumTypeLargeRds8;
  return {
      {"RDS_8", large ? 100u : 64u, &Vcb->IsStoredLwRds8, large ? Vcb->LwRds8Large : Vcb->LwRds8, &Vcb->IsStoredMiRds8,
       large ? Vcb->MiRds8Large : Vcb->MiRds8, &Vcb->MiRds8Slot},
      {"RDS_0", 4100, &Vcb->IsStoredLwRds0, Vcb->LwRds0, &Vcb->IsStoredMiRds0, Vcb->MiRds0, nullptr},
  };
}

ULONG DflEntryOffset(PVCB Vcb) { return Vcb->MountInfo.MediumType == kMediumTypeLargeRds8 ? 132 : 68; }

// Checks one defect-list package; package 0 also gives the package count, which becomes the limit.
NTSTATUS CheckPackage(PVCB Vcb, const UCHAR* package, ULONG index, ULONG* limit) {
  ULONG length = (static_cast<ULONG>(package[0]) << 8) | package[1];
  if (length % 8 != 2 || length < 2 || length > 0x8002) {
    YmfsLog(1, 'E', Vcb, u"DataStructureLen(%d) err with status %08X, MediaInfo:%x", length, STATUS_FILE_CORRUPT_ERROR,
            Vcb->IsUseMediaInfo);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  if (index != 0) return STATUS_SUCCESS;
  // The length counts the bytes after its own two: an empty list of package 0 ends at the entries.
  if (length + 2 < DflEntryOffset(Vcb)) {
    YmfsLog(1, 'E', Vcb, u"DataStructureLen(%d) < DflEntryOffset(%d), MediaInfo:%x", length, DflEntryOffset(Vcb),
            Vcb->IsUseMediaInfo);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  ULONG packages = package[3];
  // Package 0 is there, so a count of zero contradicts the list itself.
  if (packages == 0 || packages > *limit) {
    YmfsLog(1, 'E', Vcb, u"NumOfPackage(%d,%d) err with status %08X, MediaInfo:%x", packages, *limit,
            STATUS_FILE_CORRUPT_ERROR, Vcb->IsUseMediaInfo);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  *limit = packages;
  return STATUS_SUCCESS;
}

NTSTATUS WriteArea(PVCB Vcb, ULONG length, const void* data, ULONG offset) {
  NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, length, data, FSCACHE_MEDIA_INFO_OFFSET + offset);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite is failed STS=x%X", status);
  return status;
}

// A work buffer of the records; false, with the message logged, when there is no memory for it.
bool AllocateBuffer(PVCB Vcb, KPooledBuffer* buffer, ULONG poolType, ULONG size, ULONG tag, PCWSTR noMemory) {
  NTSTATUS status = FsCacheCatchAll(
      [&] {
        buffer->Allocate(poolType, size, tag);
        return STATUS_SUCCESS;
      },
      [](NTSTATUS code) { return code; });
  if (NT_SUCCESS(status) && buffer->Buffer) return true;
  YmfsLog(1, 'E', Vcb, noMemory);
  return false;
}

// The package buffer of the defect list (non-paged, "MqDF").
bool AllocatePackage(PVCB Vcb, KPooledBuffer* package) {
  return AllocateBuffer(Vcb, package, KPOOL_NONPAGED_CACHE_ALIGNED, FSCACHE_DFL_PACKAGE, kDflTag,
                        u"Buffer for DFL is no memory");
}

// Reads the defect list from the drive and appends it as one "RDS_12" record.
NTSTATUS WriteDefectList(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG* running) {
  KPooledBuffer packageBuffer;
  jov::TerminationHandler release([&] { packageBuffer.Free(); });
  if (!AllocatePackage(Vcb, &packageBuffer)) return STATUS_INSUFFICIENT_RESOURCES;
  auto* package = static_cast<UCHAR*>(packageBuffer.Buffer);
  ULONG limit = kMaxPackages;
  for (ULONG i = 0; i < limit; ++i) {
    NTSTATUS status = YmfsReadDefectList(IrpContext, Vcb, static_cast<UCHAR>(i), package,
                                         static_cast<USHORT>(FSCACHE_DFL_PACKAGE), 0);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to read DFL. Status is %08X", status);
      return status;
    }
    status = CheckPackage(Vcb, package, i, &limit);
    if (!NT_SUCCESS(status)) return status;
    if (i == 0) {
      CHAR tag[8] = {};
      std::memcpy(tag, kDflTagName, sizeof(kDflTagName));
      ULONG length = limit * FSCACHE_DFL_PACKAGE;
      UCHAR lengthBytes[4] = {static_cast<UCHAR>(length), static_cast<UCHAR>(length >> 8),
                              static_cast<UCHAR>(length >> 16), static_cast<UCHAR>(length >> 24)};
      if (!NT_SUCCESS(status = WriteArea(Vcb, sizeof(tag), tag, *running)) ||
          !NT_SUCCESS(status = WriteArea(Vcb, sizeof(lengthBytes), lengthBytes, *running + sizeof(tag)))) {
        return status;
      }
      *running += FSCACHE_RECORD_HEADER;
    }
    status = WriteArea(Vcb, FSCACHE_DFL_PACKAGE, package, *running);
    if (!NT_SUCCESS(status)) return status;
    *running += FSCACHE_DFL_PACKAGE;
  }
  return STATUS_SUCCESS;
}

// Checks the defect list of an "RDS_12" record at the area offset and notes where its packages lie.
NTSTATUS ReadDefectList(PVCB Vcb, ULONG64 running, ULONG recordLength) {
  KPooledBuffer packageBuffer;
  jov::TerminationHandler release([&] { packageBuffer.Free(); });
  if (!AllocatePackage(Vcb, &packageBuffer)) return STATUS_INSUFFICIENT_RESOURCES;
  auto* package = static_cast<UCHAR*>(packageBuffer.Buffer);
  ULONG limit = kMaxPackages;
  for (ULONG i = 0; i < limit; ++i) {
    ULONG64 offset = FSCACHE_MEDIA_INFO_OFFSET + running + static_cast<ULONG64>(i) * FSCACHE_DFL_PACKAGE;
    NTSTATUS status = RwkfsrFsManagementCacheRead(Vcb, FSCACHE_DFL_PACKAGE, package, offset);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to read DFL. Status is %08X", status);
      return status;
    }
    status = CheckPackage(Vcb, package, i, &limit);
    if (!NT_SUCCESS(status)) return status;
    if (i == 0 && limit * FSCACHE_DFL_PACKAGE != recordLength) {
      YmfsLog(1, 'E', Vcb, u"NumOfPackage or MediaInfo length err, MediaInfo:%x", Vcb->IsUseMediaInfo);
      return STATUS_FILE_CORRUPT_ERROR;
    }
    Vcb->MiDflPackages[i].Offset = static_cast<ULONG>(offset);
    Vcb->MiDflPackages[i].Length = FSCACHE_DFL_PACKAGE;
  }
  Vcb->IsStoredMiDfl = 1;
  return STATUS_SUCCESS;
}

// The tag as stored, up to its terminating zero, equals the name.
bool TagIs(const UCHAR* stored, const CHAR* name) { return std::memcmp(stored, name, std::strlen(name) + 1) == 0; }

}  // namespace

NTSTATUS RwkfsrFsManagementCacheAddVerInfo(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  KPooledBuffer record;
  jov::TerminationHandler release([&] { record.Free(); });
  if (!AllocateBuffer(Vcb, &record, KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_VERSION_SIZE, kWorkTag,
                      u"Buffer for cache meta is no memory")) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* bytes = static_cast<UCHAR*>(record.Buffer);
  RtlZeroMemory(bytes, FSCACHE_VERSION_SIZE);
  bytes[0] = FSCACHE_VERSION;
  bytes[1] = FSCACHE_VERSION_MARK;
  NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, FSCACHE_VERSION_SIZE, bytes, FSCACHE_VERSION_OFFSET);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(Cache version)is failed STS=0x%X", status);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrFsManagementCacheWriteVUVI(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Value) {
  NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, FSCACHE_VUVI_SIZE, Value, FSCACHE_VUVI_OFFSET);
  if (status != STATUS_SUCCESS) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(VUVI) is failed STS=0x%X", status);
    RwkfsrFsManagementCacheClose(Vcb);
    RwkfsrFsManagementCacheDelete(IrpContext, Vcb);
  }
  return status;
}

NTSTATUS RwkfsrFsManagementCacheUpdateVUVI(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR vuvi[FSCACHE_VUVI_SIZE];
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  RtlCopyMemory(vuvi, Vcb->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE, sizeof(vuvi));
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
  return RwkfsrFsManagementCacheWriteVUVI(IrpContext, Vcb, vuvi);
}

NTSTATUS RwkfsrFsManagementCacheUpdateCoherent(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrFsManagementCacheUpdateCoherent Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  // The image is the cartridge-memory cache's: it changes and is written under its mutex.
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  jov::TerminationHandler release([&] { KeReleaseMutex(&Vcb->CMCacheMutex, FALSE); });
  UCHAR* value = Vcb->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE;
  // The update counter, bytes 64 (least significant) to 66, runs from 0 to 0xFFFFFF and wraps.
  for (ULONG i = 64; i < 67; ++i) {
    if (value[i] != 0xFF) {
      ++value[i];
      break;
    }
    value[i] = 0;
  }
  if (!Vcb->NotFsCacheMode) {
    YmfsSetCMFileUniqueID(Vcb->CMCache.Image, Vcb->FileUniqueID);
  }
  YmfsLog(3, 'D', Vcb, u"Update CM 1500H Coherent:[%d][%d][%d]", value[64], value[65], value[66]);
  Vcb->CMCache.ulCMChgInfo |= YMFS_CM_CHANGED_1500;
  NTSTATUS status = RwkfsrWriteAttributeForCM(IrpContext, Vcb, Vcb->CMCache.Image, YMFS_CM_IMAGE_SIZE, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb,
            u"Failed RwkfsrWriteAttributeForCM Status %08X Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS", status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  }
  return status;
}

NTSTATUS RwkfsrFsManagementCacheUpdateMediaInfo(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  {
    KPooledBuffer area;
    jov::TerminationHandler release([&] { area.Free(); });
    if (!AllocateBuffer(Vcb, &area, KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_MEDIA_INFO_SIZE, kWorkTag,
                        u"Buffer for MediaInfo is no memory")) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(area.Buffer, FSCACHE_MEDIA_INFO_SIZE);
    NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, FSCACHE_MEDIA_INFO_SIZE, area.Buffer, FSCACHE_MEDIA_INFO_OFFSET);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(MediaInfo)is failed STS=0x%X", status);
      return status;
    }
  }
  ULONG running = 0;
  for (const MediaInfoField& field : MediaInfoFields(Vcb)) {
    if (!*field.lwStored) continue;
    NTSTATUS status = RwkfsrCacheFileWriteMediaInfo(Vcb, field.tag, field.length, field.lw, &running);
    if (!NT_SUCCESS(status)) return status;
  }
  if (Vcb->IsREMedium) return WriteDefectList(IrpContext, Vcb, &running);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrFsManagementCacheReadMediaInfo(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  std::vector<MediaInfoField> fields = MediaInfoFields(Vcb);
  NTSTATUS status = STATUS_SUCCESS;
  // 64-bit, so that no record length can wrap the walk back into the area.
  ULONG64 running = 0;
  while (running < FSCACHE_MEDIA_INFO_SIZE) {
    UCHAR header[FSCACHE_RECORD_HEADER];
    status = RwkfsrFsManagementCacheRead(Vcb, sizeof(header), header, FSCACHE_MEDIA_INFO_OFFSET + running);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to get Media Info Tag&Value from fs cache. Status=%08X", status);
      return status;
    }
    running += FSCACHE_RECORD_HEADER;
    if (header[0] == 0) break;
    ULONG length = header[8] | (header[9] << 8) | (header[10] << 16) | (static_cast<ULONG>(header[11]) << 24);
    if (Vcb->IsREMedium && TagIs(header, kDflTagName)) {
      status = ReadDefectList(Vcb, running, length);
      if (!NT_SUCCESS(status)) return status;
    }
    for (const MediaInfoField& field : fields) {
      if (!TagIs(header, field.tag)) continue;
      if (length != field.length) {
        YmfsLog(1, 'E', Vcb, u"Length of Media Info Value is unexpected value.");
        return STATUS_FILE_CORRUPT_ERROR;
      }
      status = RwkfsrFsManagementCacheRead(Vcb, length, field.mi, FSCACHE_MEDIA_INFO_OFFSET + running);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Failed to get Media Information Value from fs cache. Status=%08X", status);
        return status;
      }
      *field.miStored = 1;
      if (field.slot) *field.slot = Vcb->LastWrittenSlot;
    }
    running += length;
  }
  Vcb->IsUseMediaInfo = 1;
  YmfsLog(1, 'I', Vcb, u"MediaInfo: NotUse -> Use");
  return status;
}

void RwkfsrFsManagementCacheClearInfo(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb) return;
  Vcb->IsStoredMiRdi0 = Vcb->IsStoredMiRdi2 = Vcb->IsStoredMiTrackInfo = Vcb->IsStoredMiTrackInfo1 = 0;
  Vcb->IsStoredMiRds8 = Vcb->IsStoredMiRds0 = Vcb->IsStoredMiDfl = Vcb->IsStoredMiOrd = 0;
  RtlZeroMemory(Vcb->MiRdi0, sizeof(Vcb->MiRdi0));
  RtlZeroMemory(Vcb->MiRdi2, sizeof(Vcb->MiRdi2));
  RtlZeroMemory(Vcb->MiTrackInfo, sizeof(Vcb->MiTrackInfo));
  RtlZeroMemory(Vcb->MiTrackInfo1, sizeof(Vcb->MiTrackInfo1));
  RtlZeroMemory(Vcb->MiRds8, sizeof(Vcb->MiRds8));
  RtlZeroMemory(Vcb->MiRds8Large, sizeof(Vcb->MiRds8Large));
  RtlZeroMemory(Vcb->MiRds0, sizeof(Vcb->MiRds0));
  RtlZeroMemory(Vcb->MiDflPackages, sizeof(Vcb->MiDflPackages));
  Vcb->MiOrd[0] = 0;
}
