// The coherence check of an existing FS-management cache file at mount: does the file still describe
// the medium in the drive? It compares the VUVI record with attribute 1500h in cartridge memory, tests
// the cache's own records and its copy of the integrity sequence, and applies the purge rule for caches
// written before the cache-version mark. A cache that fails a test is closed, deleted and created
// again empty, and the mount fills it from the disc.
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"
#include "structures/udf_crc.h"

namespace {

constexpr ULONG kVuviCompared = 67;  // bytes 0 to 66: content, unique ID and update counter
constexpr ULONG kPurgeByte = 38;
constexpr ULONG kPurgeSubByte = 39;
constexpr UCHAR kMediumTypeLarge = 0xF2;
constexpr USHORT kTagLvid = 9;
constexpr USHORT kTagTerminating = 8;
constexpr ULONG kIntegrityClose = 1;
constexpr ULONG kPassThroughBytes = 0x80;

USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
ULONG Le32(const UCHAR* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<ULONG>(p[3]) << 24); }

// Closes and deletes the failed cache, then creates it again empty; failed is the failed test's status.
void Purge(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS failed, ULONG FolderPathSize, PCWSTR FolderPath,
           PUCHAR Recreated) {
  YmfsLog(1, 'I', Vcb, u"FS Management Cache Close");
  RwkfsrFsManagementCacheClose(Vcb);
  if (!NT_SUCCESS(RwkfsrFsManagementCacheDelete(IrpContext, Vcb))) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheDelete failed  0x%x", failed);
    return;
  }
  if (!NT_SUCCESS(RwkfsrCacheFileOpenUseWorkItem(Vcb, TRUE, FolderPath, FolderPathSize))) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileOpenUseWorkItem failed  0x%x", failed);
    return;
  }
  if (Recreated) *Recreated = 1;
}

}  // namespace

NTSTATUS RwkfsrCacheFileCoherentCheck(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FolderPathSize, PCWSTR FolderPath,
                                      PUCHAR Recreated) {
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, u"FsManagement Handle is null");
    return STATUS_UNSUCCESSFUL;
  }
  KPooledBuffer buffer;
  jov::TerminationHandler release([&] { buffer.Free(); });
  return FsCacheCatchAll(
      [&] {
        buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_REGION, jov::PoolTag("FMqM"));
        auto* region = static_cast<UCHAR*>(buffer.Buffer);
        NTSTATUS status;
        if (!NT_SUCCESS(status = RwkfsrFsManagementCacheRead(Vcb, FSCACHE_REGION, region, FSCACHE_VUVI_OFFSET))) {
          YmfsLog(1, 'E', Vcb, u"VUVI read failed STS=0x%X", status);
        } else if (!NT_SUCCESS(status = RwkfsrCacheFileVUVICrcCheck(region, FSCACHE_VUVI_CRC_LENGTH))) {
          YmfsLog(1, 'E', Vcb, u"VUVI CRC check err.");
        } else if (!NT_SUCCESS(status = RwkfsrCacheFileVersionCheck(region + FSCACHE_VERSION_OFFSET))) {
          YmfsLog(1, 'E', Vcb, u"Cache version check err.");
        } else if (!NT_SUCCESS(status = RwkfsrCacheFileVUVIDataCheck(IrpContext, Vcb, region))) {
          YmfsLog(1, 'I', Vcb, u"VUVI data not equal");
        } else if (!NT_SUCCESS(status = RwkfsrCacheFileYQE14880PurgeCheck(IrpContext, Vcb, region))) {
          YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileYQE14880PurgeCheck error STS=0x%X", status);
        } else if (!NT_SUCCESS(status = RwkfsrFsManagementCacheRead(Vcb, FSCACHE_REGION, region, FSCACHE_LVIS_OFFSET))) {
          YmfsLog(1, 'E', Vcb, u"LVID read failed STS=0x%X", status);
        } else if (!NT_SUCCESS(status = RwkfsrCacheFileLVISCheck(Vcb, region))) {
          YmfsLog(1, 'E', Vcb, u"LVIS error STS=0x%X", status);
        }
        if (!NT_SUCCESS(status)) Purge(IrpContext, Vcb, status, FolderPathSize, FolderPath, Recreated);
        return status;
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileCoherentCheck EXCEPTION %x", code);
        return code;
      });
}

NTSTATUS RwkfsrCacheFileVUVICrcCheck(const UCHAR* Record, ULONG CrcLength) {
  USHORT crc = UdfTagCrc(Record, static_cast<LONG>(CrcLength));
  if (crc == ((Record[CrcLength] << 8) | Record[CrcLength + 1])) {
    YmfsLog(3, 'D', nullptr, u"CRC chek success.");
    return STATUS_SUCCESS;
  }
  YmfsLog(1, 'E', nullptr, u"CRC chek err.");
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS RwkfsrCacheFileVersionCheck(const UCHAR* Record) {
  if (Record[0] == FSCACHE_VERSION) {
    YmfsLog(3, 'D', nullptr, u"Cache version chek success.");
    return STATUS_SUCCESS;
  }
  YmfsLog(3, 'D', nullptr, u"Cache version chek err.");
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS RwkfsrCacheFileVUVIDataCheck(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Record) {
  UCHAR attribute[FSCACHE_CM_ATTRIBUTE_BUFFER] = {};
  UCHAR passThrough[kPassThroughBytes] = {};
  NTSTATUS status = RwkfsrPerformReadAttributeWithSptiBlock(Vcb, IrpContext, CM_SERVICE_ATTRIBUTE_VALUES,
                                                            CM_ATTRIBUTE_VOLUME_RECORD, attribute, sizeof(attribute),
                                                            passThrough);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"RwkfsPerformScsiCmdWithSptiBlock failed STS=0x%x", status);
    return status;
  }
  const UCHAR* value = attribute + FSCACHE_CM_ATTRIBUTE_VALUE;
  for (ULONG i = 0; i < kVuviCompared; ++i) {
    if (Record[i] != value[i]) {
      YmfsLog(1, 'I', Vcb, u"VUVI data is differ, VUVI:[%u] differ=%llu", Record[i], static_cast<ULONG64>(i));
      return STATUS_UNSUCCESSFUL;
    }
  }
  YmfsLog(3, 'D', Vcb, u"VUVI data is success.");
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrCacheFileYQE14880PurgeCheck(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* FirstRegion) {
  if (FirstRegion[FSCACHE_VERSION_OFFSET + 1] == FSCACHE_VERSION_MARK) return STATUS_SUCCESS;
  LONGLONG size = 0;
  NTSTATUS status = RwkfsrFsManagementCacheGetSize(IrpContext, Vcb, &size);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to Get FS Cache Size =0x%X", status);
    return status;
  }
  if (Vcb->MountInfo.MediumType == kMediumTypeLarge && FirstRegion[kPurgeByte] == 'P' &&
      FirstRegion[kPurgeSubByte] < 0x10 && size > 0xFFFFFFFFLL) {
    YmfsLog(1, 'I', Vcb, u"Purge pattern detection!!");
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrCacheFileLVISCheck(PVCB Vcb, const UCHAR* Region) {
  if (Le16(Region) != kTagLvid) {
    YmfsLog(1, 'E', Vcb, u"LVID tag error(%04X).", Le16(Region));
    return STATUS_UNSUCCESSFUL;
  }
  if (Le32(Region + 28) != kIntegrityClose) {
    YmfsLog(1, 'E', Vcb, u"Integrity = %08X.", Le32(Region + 28));
    return STATUS_UNSUCCESSFUL;
  }
  if (Le16(Region + FSCACHE_BLOCK) != kTagTerminating) {
    YmfsLog(1, 'E', Vcb, u"TD tag error(%04X).", Le16(Region + FSCACHE_BLOCK));
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}
