// The file entries of the metadata file, its mirror and its bitmap: read through the two-slot block
// cache, checked, and turned into the extent map and size of the metadata file or its mirror. The
// volume's HMinFSFV flag is derived from the metadata file entry.
//
// Everything the entry carries is bounded before use: the extended attribute and allocation descriptor
// lengths by the sector, the continuation sectors and their descriptors by the 64 KiB block that was
// read, and the extended attribute fields by the extended attributes.
#include <algorithm>

#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "structures/extent_map.h"
#include "fs_cache/fs_cache.h"
#include "kernel/seh.h"
#include "structures/udf_tag.h"
#include "volume/volume_descriptors.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kBlockSize = kBlockSectors * kSector;
constexpr ULONG kMaxContinuations = 15;
constexpr ULONG kAedHeader = 24;
constexpr ULONG kFinalizedMedia = 0x1000;
constexpr ULONG kCmRecordSize = 472;
constexpr ULONG kCmFsfvByte = 421;
constexpr ULONG kDebugPrintMetadataMap = 0x8;

ULONG Get32(const UCHAR* d, ULONG at) {
  return static_cast<ULONG>(d[at]) | static_cast<ULONG>(d[at + 1]) << 8 | static_cast<ULONG>(d[at + 2]) << 16 |
         static_cast<ULONG>(d[at + 3]) << 24;
}

NTSTATUS Rejected(PVCB Vcb) {
  YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_UNRECOGNIZED_VOLUME);
  return STATUS_UNRECOGNIZED_VOLUME;
}

// The slot that holds Block, filling a free one when none does; null when both hold other blocks.
KPooledBuffer* SlotFor(PVCB Vcb, ULONG Block, bool* fresh) {
  for (ULONG i = 0; i < 2; ++i) {
    if (Vcb->Metadata.BlockBuffers[i].Buffer && Vcb->FeCacheBlock[i] == Block) {
      *fresh = false;
      return &Vcb->Metadata.BlockBuffers[i];
    }
  }
  for (ULONG i = 0; i < 2; ++i) {
    if (!Vcb->Metadata.BlockBuffers[i].Buffer) {
      Vcb->Metadata.BlockBuffers[i].Allocate(KPOOL_PAGED_CACHE_ALIGNED, kBlockSize, jov::PoolTag("MqFE"));
      Vcb->FeCacheBlock[i] = Block;
      *fresh = true;
      return &Vcb->Metadata.BlockBuffers[i];
    }
  }
  return nullptr;
}

}  // namespace

void YmfsReleaseMetadataEntryCache(PVCB Vcb) {
  for (ULONG i = 0; i < 2; ++i) {
    Vcb->Metadata.BlockBuffers[i].Free();
    Vcb->FeCacheBlock[i] = 0xFFFFFFFF;
  }
}

namespace {

// Adds the runs of the short allocation descriptors of the entry and of its continuation sectors.
NTSTATUS AddRuns(PVCB Vcb, const UCHAR* block, ULONG entrySector, ULONG adOffset, ULONG adLength, PLARGE_MCB Mcb,
                 ULONG64* extSize) {
  ULONG vsn = 0;
  ULONG sector = entrySector;
  ULONG continuations = 0;
  for (;;) {
    const UCHAR* ads = block + sector * kSector + adOffset;
    bool next = false;
    for (ULONG at = 0; at + sizeof(UdfShortAd) <= adLength && !next; at += sizeof(UdfShortAd)) {
      const ULONG length = Get32(ads, at) & UDF_EXTENT_LENGTH_MASK;
      const ULONG type = Get32(ads, at) >> UDF_EXTENT_TYPE_SHIFT;
      if (type == 2) continue;
      if (type == UDF_EXTENT_NEXT_AED) {
        next = true;
        continue;
      }
      const ULONG lsn = Vcb->PhysicalPartition.StartLsn + Get32(ads, at + 4);
      const ULONG count = (length + kSector - 1) / kSector;
      if (!YmfsMcbAddEntryWithSector(Mcb, vsn, lsn, count, YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE)) {
        YmfsLog(1, 'E', Vcb, u"YmfsMcbAddEntryWithSector failed. Vsn=%d Lsn=%d Cnt=%d", vsn, lsn, count);
        return STATUS_UNRECOGNIZED_VOLUME;
      }
      vsn += count;
      *extSize += length;
    }
    if (!next) return STATUS_SUCCESS;
    if (++continuations > kMaxContinuations) {
      YmfsLog(1, 'E', Vcb, u"YmfsMcbAddEntryWithSector failed. Ext AD more than 15");
      return STATUS_UNRECOGNIZED_VOLUME;
    }
    // The continuation lies in the next sector of the block that was read, and fits in it.
    ++sector;
    adOffset = kAedHeader;
    adLength = sector < kBlockSectors ? Get32(block + sector * kSector, 20) : 0;
    if (sector >= kBlockSectors || adLength > kSector - kAedHeader) return Rejected(Vcb);
  }
}

void PrintMetadataMap(PVCB Vcb, ULONG FeRsn) {
  DbgPrint("JOVUDFSR::%s(%d) Vcb->Metadata FE Rsn=%08X/Lsn=%08X\n", "YmfsParseMetadataFileEntry", __LINE__, FeRsn,
           FeRsn + Vcb->PhysicalPartition.StartLsn);
  ULONG vsn, lsn, count;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(&Vcb->Metadata.MetadataMCB, i, TRUE, &vsn, &lsn, &count, nullptr,
                                                   nullptr);
       ++i) {
    DbgPrint("MCB[%d] Vsn=%08X, Lsn=%08X, SecCnt=%d\n", i, vsn, lsn, count);
  }
}

// HMinFSFV from the metadata file entry of the main file or the mirror. The extended attributes begin at
// eaStart (216 in an extended file entry, 176 in a file entry); ial is the implementation-use
// attribute's offset within them.
void SetHMinFSFV(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* entry, ULONG eaStart, ULONG eaLength, ULONG ial) {
  if (Vcb->RollbackMode) {
    Vcb->HMinFSFV = 1;
    if (Vcb->RollbackOperationMode == 1) {
      Vcb->PrevMetadataFeLsn = Get32(entry, eaStart + ial + 52) + Vcb->PhysicalPartition.StartLsn;
    }
    return;
  }
  const UCHAR b198 = entry[198];
  const UCHAR own = (b198 > 0x40 || (b198 == 0x40 && (entry[199] >> 4) >= 4)) ? 1 : 0;
  if (Vcb->MountInfo.WriteProtectReasonFlags & kFinalizedMedia) {
    UCHAR record[kCmRecordSize] = {};
    const NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, kCmRecordSize, FALSE, FALSE);
    if (NT_SUCCESS(status)) {
      Vcb->HMinFSFV = record[kCmFsfvByte];
    } else {
      YmfsLog(1, 'W', Vcb,
              u"Failed to ReadAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS", status);
      Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
      Vcb->HMinFSFV = own;
    }
    YmfsLog(1, 'I', Vcb, u"HMinFSFV=%d, MFE FSFV=%d", Vcb->HMinFSFV, own);
  } else if (eaLength != 0) {
    Vcb->HMinFSFV = entry[eaStart + ial + 50];
    YmfsLog(1, 'I', Vcb, u"HMinFSFV=%d, MFE FSFV=%d", Vcb->HMinFSFV, own);
  } else {
    Vcb->HMinFSFV = own;
    YmfsLog(1, 'I', Vcb, u"HMinFSFV=%d", Vcb->HMinFSFV);
  }
}

}  // namespace

NTSTATUS YmfsParseMetadataFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR FileType, ULONG FeRsn, ULONG CheckLength,
                                    PULONG FirstExtentRsn, PULONG64 ExtSize, UCHAR PassThroughFlag,
                                    PULONG MetadataFeLsn, PUCHAR ModificationTime, UCHAR FromFsCache, UCHAR ToFsCache,
                                    PUCHAR ImplementationId) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsParseMetadataFileEntry Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  const auto& partition = Vcb->PhysicalPartition;
  if (partition.StartLsn && partition.LenSects && FeRsn >= partition.LenSects) {
    YmfsLog(1, 'W', Vcb, u"FeRsn Location error FeRsn=0x%X", FeRsn);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const ULONG block = FeRsn & ~(kBlockSectors - 1);
  bool fresh = false;
  KPooledBuffer* slot = SlotFor(Vcb, block, &fresh);
  if (!slot) {
    YmfsLog(1, 'E', Vcb, u"YmfsParseMetadataFileEntry::FeCache is NULL");
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
  auto* bytes = static_cast<PUCHAR>(slot->Buffer);
  if (fresh) {
    const ULONG lsn = block + partition.StartLsn;
    if (MetadataFeLsn) *MetadataFeLsn = lsn;
    const NTSTATUS status = FromFsCache ? RwkfsrFsManagementCacheRead(Vcb, kBlockSize, bytes, YMFS_FS_CACHE_METADATA_FE)
                                        : YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, bytes, lsn, kBlockSectors,
                                                              TRUE, PassThroughFlag, FALSE);
    if (!NT_SUCCESS(status)) {
      if (MetadataFeLsn) {
        YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X, MeataFELsn=%08X", status, *MetadataFeLsn);
      } else {
        YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
      }
      return status;
    }
  }
  if (ToFsCache) {
    const NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, kBlockSize, bytes, YMFS_FS_CACHE_METADATA_FE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(Metadata EFE)is failed STS=0x%X", status);
      return status;
    }
  }

  const ULONG entrySector = FeRsn % kBlockSectors;
  const UCHAR* entry = bytes + entrySector * kSector;
  const USHORT tag = reinterpret_cast<const UdfDescriptorTag*>(entry)->TagIdentifier;
  if (tag != UDF_TAG_FE && tag != UDF_TAG_EFE) {
    YmfsLog(1, 'E', Vcb, u"Illegal tag %X. FeRsn=%X,  Value is %08X", tag, FeRsn, STATUS_UNRECOGNIZED_VOLUME);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  // The check stays within the block that was read.
  const ULONG checkLength = std::min(CheckLength, kBlockSize - entrySector * kSector);
  if (!YmfsCheckVdsCRCAndChecksum(IrpContext, Vcb, checkLength, entry)) {
    YmfsLog(1, 'I', Vcb,
            tag == UDF_TAG_FE ? u"Metadata File Entry CRC or Check Sum. Value is %08X"
                              : u"Metadata Extent File Entry CRC or Check Sum. Value is %08X",
            STATUS_UNRECOGNIZED_VOLUME);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const bool extended = tag == UDF_TAG_EFE;
  const USHORT strategy = static_cast<USHORT>(entry[20] | entry[21] << 8);
  if (entry[27] != FileType || strategy != 4 || (entry[34] & 7) != 0) return Rejected(Vcb);
  const ULONG fixed = extended ? 216 : 176;
  const ULONG eaLength = Get32(entry, extended ? 208 : 168);
  const ULONG adLength = Get32(entry, extended ? 212 : 172);
  if (static_cast<ULONG64>(eaLength) + adLength > kSector - fixed) {
    YmfsLog(1, 'E', Vcb, u"ADs over sector size. %d, %d", adLength, eaLength);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  // An entry without a descriptor names no extent.
  if (adLength < sizeof(UdfShortAd)) return Rejected(Vcb);
  const ULONG adOffset = fixed + eaLength;
  *FirstExtentRsn = Get32(entry, adOffset + 4);
  const bool metadataFile = FileType == 250 || FileType == 251;
  // The implementation-use attribute that the metadata file entries carry lies within the attributes.
  // Its offset is the attribute header's implementation-use location, 16 bytes into the attributes.
  const ULONG ial = metadataFile && eaLength >= 24 ? Get32(entry, fixed + 16) : 0;
  if (metadataFile && eaLength && (ial > eaLength || eaLength - ial < 56)) return Rejected(Vcb);
  if (FileType == 252) {
    *ExtSize = Get32(entry, adOffset) & UDF_EXTENT_LENGTH_MASK;
  } else {
    *ExtSize = 0;
    PLARGE_MCB mcb = FileType == 250 ? &Vcb->Metadata.MetadataMCB : &Vcb->Metadata.MirrorMetadataMCB;
    const NTSTATUS status = jov::SehTry([&] { return AddRuns(Vcb, bytes, entrySector, adOffset, adLength, mcb, ExtSize); },
                                        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                                        [&](NTSTATUS) {
                                          YmfsLog(1, 'E', Vcb, u"Exception Occured in Analyze ShortAD with Metadata FE");
                                          return STATUS_UNRECOGNIZED_VOLUME;
                                        });
    if (!NT_SUCCESS(status)) return status;
  }
  if (ImplementationId) RtlCopyMemory(ImplementationId, entry + 168, 32);
  if (metadataFile) SetHMinFSFV(IrpContext, Vcb, entry, fixed, eaLength, ial);
  if (ModificationTime) RtlCopyMemory(ModificationTime, entry + 92, 12);
  if ((Vcb->DebugFlags & kDebugPrintMetadataMap) && FileType == 250) PrintMetadataMap(Vcb, FeRsn);
  return STATUS_SUCCESS;
}
