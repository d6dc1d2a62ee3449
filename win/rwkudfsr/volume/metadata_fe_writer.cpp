// The metadata file entry and the metadata mirror file entry, rebuilt whole in the first slot of the
// file-entry cache (Metadata.BlockBuffers[0], 64 KiB) for the caller to write: an Extended File Entry
// with the "*Zarv JOVFS PrevLoc" extended attribute (its previous location) and short allocation
// descriptors made from the metadata extent map; descriptors that do not fit the entry continue in
// Allocation Extent Descriptors in the sectors after it. Also the marking of recorded blocks in a
// space bitmap image.
#include <cstring>

#include "support/error_log.h"
#include "structures/udf_crc.h"
#include "volume/volume_writers.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kFeCacheSlotSize = 0x10000;
constexpr ULONG kMaxPieceSectors = 0x7FFE0;  // the longest extent a short AD describes, in sectors
constexpr ULONG kEntryAdBytes = 1752;
constexpr ULONG kAedAdBytes = YMFS_SECTOR_SIZE - sizeof(UdfAllocationExtentDescriptor);
constexpr ULONG kContinuationLength = (UDF_EXTENT_NEXT_AED << UDF_EXTENT_TYPE_SHIFT) | YMFS_SECTOR_SIZE;

struct Run {
  ULONG lsn;
  ULONG sectors;
};

// The run at Index when it is one the ADs describe (recorded and allocated, not a hole).
bool DescribedRun(PLARGE_MCB Mcb, ULONG Index, Run* run, bool* exists) {
  ULONG vsn = 0, lsn = 0, count = 0, adType = 0, slot = 0;
  *exists = YmfsMcbGetNextEntryWithSector(Mcb, Index, TRUE, &vsn, &lsn, &count, &adType, &slot) != FALSE;
  if (!*exists || lsn == YMFS_HOLE_LSN || adType != 0 || count == 0) return false;
  *run = {lsn, count};
  return true;
}

// Whether a run the ADs describe follows at or after Index.
bool DescribedRunFrom(PLARGE_MCB Mcb, ULONG Index) {
  for (;; ++Index) {
    Run run;
    bool exists;
    if (DescribedRun(Mcb, Index, &run, &exists)) return true;
    if (!exists) return false;
  }
}

void Put(PULONG target, ULONG value) {
  if (target) *target = value;
}

// The first block the metadata extent map names, for the log.
ULONG FirstExtentBlock(PVCB Vcb, PLARGE_MCB Mcb) {
  for (ULONG index = 0;; ++index) {
    Run run;
    bool exists;
    if (DescribedRun(Mcb, index, &run, &exists)) return run.lsn - Vcb->PhysicalPartition.StartLsn;
    if (!exists) return 0;
  }
}

}  // namespace

// The EAHD and the implementation-use attribute that records the entry's previous location.
void YmfsBuildPrevLocAttribute(PVCB Vcb, PUCHAR Ea, ULONG Block, ULONG PreviousLocation) {
  auto* header = reinterpret_cast<UdfExtendedAttributeHeader*>(Ea);
  header->ImplementationAttributesLocation = sizeof(UdfExtendedAttributeHeader);
  header->ApplicationAttributesLocation = 0xFFFFFFFF;
  UdfFinishDescriptorTag(Ea, sizeof(UdfExtendedAttributeHeader), UDF_TAG_EAHD, Vcb->TagSerialNumber, Block);

  PUCHAR attribute = Ea + sizeof(UdfExtendedAttributeHeader);
  auto* use = reinterpret_cast<UdfImplementationUseEa*>(attribute);
  use->AttributeType = 2048;
  use->AttributeSubtype = 1;
  use->AttributeLength = YMFS_PREVLOC_EA_LENGTH - sizeof(UdfExtendedAttributeHeader);
  use->ImplementationUseLength = 8;
  YmfsMakeEntityId(Vcb, use->ImplementationIdentifier, YMFS_ENTITY_EXTENDED_ATTRIBUTE, UDF_TAG_EFE);
  USHORT checksum = 0;
  for (ULONG i = 0; i < sizeof(UdfImplementationUseEa); ++i) checksum = static_cast<USHORT>(checksum + attribute[i]);
  PUCHAR value = attribute + sizeof(UdfImplementationUseEa);
  std::memcpy(value, &checksum, sizeof(checksum));
  value[2] = Vcb->HMinFSFV;
  std::memcpy(value + 4, &PreviousLocation, sizeof(PreviousLocation));
}

NTSTATUS YmfsMakeShortAdsFromMcb(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG StartRun, ULONG MaxAdBytes, PLARGE_MCB Mcb,
                                 UdfShortAd* Ads, ULONG NextBlock, PULONG NextRun, PULONG AdBytes, PULONG Sectors,
                                 PUCHAR Overflow) {
  const ULONG slots = MaxAdBytes / sizeof(UdfShortAd);
  ULONG written = 0;
  ULONG sectors = 0;
  bool overflow = false;
  ULONG index = StartRun;
  for (;; ++index) {
    Run run;
    bool exists;
    if (!DescribedRun(Mcb, index, &run, &exists)) {
      if (!exists) break;
      continue;
    }
    const ULONG pieces = (run.sectors + kMaxPieceSectors - 1) / kMaxPieceSectors;
    // Runs after this one need the last slot for the continuation.
    const ULONG room = DescribedRunFrom(Mcb, index + 1) ? slots - 1 - written : slots - written;
    if (slots == 0 || pieces > room) {
      if (written < slots) {
        Ads[written++] = {kContinuationLength, NextBlock};
        overflow = true;
      }
      break;
    }
    for (ULONG done = 0; done < run.sectors; done += kMaxPieceSectors) {
      const ULONG count = run.sectors - done < kMaxPieceSectors ? run.sectors - done : kMaxPieceSectors;
      Ads[written++] = {count * YMFS_SECTOR_SIZE, YmfsGetRsnFromLsn(IrpContext, Vcb, run.lsn + done)};
      sectors += count;
    }
  }
  Put(NextRun, index);
  Put(AdBytes, written * sizeof(UdfShortAd));
  Put(Sectors, sectors);
  if (Overflow) *Overflow = overflow ? 1 : 0;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsUpdateMetadataFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Block, ULONG PreviousLocation,
                                     ULONG ClearLength, UCHAR FileType, ULONG ExtentBlock, ULONG64 ExtentLength) {
  KPooledBuffer& cache = Vcb->Metadata.BlockBuffers[0];
  if (!cache.Buffer || cache.Length < kFeCacheSlotSize || FileType < YMFS_FILE_TYPE_METADATA || FileType > 252) {
    YmfsLog(1, 'E', Vcb, u"YmfsParseMetadataFileEntry::FeCache is NULL");
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
  const ULONG firstSector = Block % 32;
  const PUCHAR entry = static_cast<PUCHAR>(cache.Buffer) + firstSector * YMFS_SECTOR_SIZE;
  const ULONG slotLeft = kFeCacheSlotSize - firstSector * YMFS_SECTOR_SIZE;
  std::memset(entry, 0, ClearLength < slotLeft ? ClearLength : slotLeft);
  std::memset(entry, 0, YMFS_SECTOR_SIZE);

  auto* efe = reinterpret_cast<UdfExtendedFileEntry*>(entry);
  efe->StrategyType = 4;
  efe->MaximumNumberOfEntries = 1;
  efe->FileType = FileType;
  efe->Uid = 0xFFFFFFFF;
  efe->Gid = 0xFFFFFFFF;
  efe->Permissions = 0x7FFF;
  YmfsNowTimestamp(Vcb, &efe->AccessTime);
  efe->ModificationTime = efe->CreationTime = efe->AttributeTime = efe->AccessTime;
  efe->Checkpoint = 1;
  std::memcpy(efe->ImplementationIdentifier, Vcb->ImplementationIdentifier, sizeof(efe->ImplementationIdentifier));
  if (!Vcb->RollbackMode) {
    efe->LengthOfExtendedAttributes = YMFS_PREVLOC_EA_LENGTH;
    YmfsBuildPrevLocAttribute(Vcb, entry + sizeof(UdfExtendedFileEntry), Block, PreviousLocation);
  }

  PLARGE_MCB mcb = FileType == YMFS_FILE_TYPE_METADATA_MIRROR ? &Vcb->Metadata.MirrorMetadataMCB
                                                              : &Vcb->Metadata.MetadataMCB;
  Vcb->Metadata.AedCount = 0;
  ULONG nextRun = 0, adBytes = 0, sectors = 0;
  UCHAR overflow = 0;
  YmfsMakeShortAdsFromMcb(IrpContext, Vcb, 0, kEntryAdBytes, mcb,
                          reinterpret_cast<UdfShortAd*>(entry + sizeof(UdfExtendedFileEntry) +
                                                        efe->LengthOfExtendedAttributes),
                          Block + 1, &nextRun, &adBytes, &sectors, &overflow);
  efe->LengthOfAllocationDescriptors = adBytes;
  ULONG64 described = sectors;
  for (ULONG aed = 1; overflow; ++aed) {
    // Each extent descriptor must make progress and stay inside the cache slot.
    if (firstSector + aed >= kFeCacheSlotSize / YMFS_SECTOR_SIZE) {
      YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
    }
    const PUCHAR sector = entry + aed * YMFS_SECTOR_SIZE;
    std::memset(sector, 0, YMFS_SECTOR_SIZE);
    const ULONG startRun = nextRun;
    YmfsMakeShortAdsFromMcb(IrpContext, Vcb, startRun, kAedAdBytes, mcb,
                            reinterpret_cast<UdfShortAd*>(sector + sizeof(UdfAllocationExtentDescriptor)),
                            Block + aed + 1, &nextRun, &adBytes, &sectors, &overflow);
    if (overflow && nextRun == startRun) YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
    Vcb->Metadata.AedCount = aed;
    reinterpret_cast<UdfAllocationExtentDescriptor*>(sector)->LengthOfAllocationDescriptors = adBytes;
    UdfFinishDescriptorTag(sector, sizeof(UdfAllocationExtentDescriptor) + adBytes, UDF_TAG_AED,
                           Vcb->TagSerialNumber, Block + aed);
    described += sectors;
  }

  efe->InformationLength = efe->ObjectSize = described * YMFS_SECTOR_SIZE;
  efe->LogicalBlocksRecorded = described;
  UdfFinishDescriptorTag(entry, sizeof(UdfExtendedFileEntry) + efe->LengthOfExtendedAttributes +
                                    efe->LengthOfAllocationDescriptors,
                         UDF_TAG_EFE, Vcb->TagSerialNumber, Block);
  const ULONG start = Vcb->PhysicalPartition.StartLsn;
  YmfsLog(1, 'I', Vcb, u"MetaData.FELsn:%08X, MetaData.EXTLsn:%08x, InfoLen=%I64u,\tMetaExtSize=%u, ExtSize=%I64u",
          Block + start, ExtentBlock + start, efe->InformationLength, static_cast<ULONG>(described), ExtentLength);
  return STATUS_SUCCESS;
}

void RwkfsrUpdateMetadataFileEntryForFsCache(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  struct Entry {
    ULONG block;
    UCHAR fileType;
    PLARGE_MCB mcb;
    ULONG64 extSize;
    PCWSTR failure;
  };
  const Entry entries[] = {
      {Vcb->Metadata.FeRsn, YMFS_FILE_TYPE_METADATA, &Vcb->Metadata.MetadataMCB, Vcb->Metadata.ExtSize,
       u"Update MetadataMainFE failed with status=%08X"},
      {Vcb->Metadata.MirrorFeRsn, YMFS_FILE_TYPE_METADATA_MIRROR, &Vcb->Metadata.MirrorMetadataMCB,
       Vcb->Metadata.MirrorExtSize, u"Update MetadataMirrorFE failed with status=%08X"},
  };
  for (const Entry& e : entries) {
    const NTSTATUS status = jov::SehTry(
        [&] {
          return YmfsUpdateMetadataFileEntry(IrpContext, Vcb, e.block, e.block, 0x8000, e.fileType,
                                             FirstExtentBlock(Vcb, e.mcb), e.extSize);
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, e.failure, status);
      YmfsRaiseStatus(IrpContext, status);
    }
  }
}

void YmfsMarkSpaceBitmapUsed(PUCHAR Bitmap, ULONG FirstBlock, ULONG64 Length) {
  ULONG numberOfBits;
  std::memcpy(&numberOfBits, Bitmap, sizeof(numberOfBits));
  const ULONG count = static_cast<ULONG>(Length / YMFS_SECTOR_SIZE);
  PUCHAR bits = Bitmap + 8;
  // Blocks come from entries read off the disc: the bitmap's own size bounds them.
  for (ULONG64 block = FirstBlock; block < static_cast<ULONG64>(FirstBlock) + count && block < numberOfBits; ++block) {
    bits[block / 8] &= static_cast<UCHAR>(~(1u << (block % 8)));
  }
}
