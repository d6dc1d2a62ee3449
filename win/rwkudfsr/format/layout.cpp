// The initial volume of a disc, built part by part in the caller's buffer: the recognition sequence,
// the anchors, the main and reserve volume descriptor sequences, the integrity sequence, the file set
// with its empty root directory and the metadata file entries.
//
// A write-once disc is laid down in ten parts at the places of its layout table (one table for 0xF2
// media, one for the others); a rewritable disc in six rows that carry the same descriptors at other
// places (a partition of access type 4, UDF 2.50 throughout, the main sequence at 272, the reserve
// sequence and the second anchor at the end of the disc). Everything a part holds is computed from the
// builder's inputs and the Vcb; the builder changes only the stored volume set identifier and, on a
// track change, the metadata file's mapping. A part that cannot be built whole is refused (FALSE), so
// that it never reaches the disc.
#include <cstdio>
#include <cstring>

#include "format/format.h"
#include "kernel/seh.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace {

constexpr char kCharsetInfo[] = "OSTA Compressed Unicode";
constexpr ULONG kSector = YMFS_SECTOR_SIZE;
constexpr ULONG kMinPartBytes = 0x10000;
constexpr ULONG kVdsCopyBytes = 0x8000;
constexpr ULONG kEntryAdBytes = 1752;
constexpr ULONG kAedAdBytes = kSector - sizeof(UdfAllocationExtentDescriptor);
constexpr ULONG kMirrorOffset = 0x8000;  // the mirror entry, 16 sectors after the main one
constexpr ULONG kRootFidBytes = 40;
constexpr ULONG kFreshUniqueId = 28;

// File Set Descriptor field offsets (512 bytes).
constexpr ULONG kFsdRecordingTime = 16, kFsdInterchange = 28, kFsdCharsetList = 32, kFsdLviCharset = 48,
                kFsdLvi = 112, kFsdFsCharset = 240, kFsdFsi = 304, kFsdRootIcb = 400, kFsdDomain = 416;

// Everything one part is built from.
struct Layout {
  PIRP_CONTEXT irpContext;
  PVCB vcb;
  bool rewritable;
  UdfTimestamp time;
  ULONG last;
  ULONG headLsn;
  ULONG entryLsn;
  ULONG nwa;
  bool hasImage;
  bool openIntegrity;
  bool useStamp;
  ULONG stamp;
  bool previousLocation;

  UCHAR medium() const { return static_cast<UCHAR>(vcb->MountInfo.MediumType); }
  ULONG slot() const { return vcb->SlotNumber; }
  // Sectors after the partition: 288 on rewritable and standard write-once media.
  ULONG tail() const { return rewritable ? 288 : YmfsEndReserveSectors(medium()); }
  ULONG partitionLength() const { return last - tail() - (YMFS_PARTITION_START - 1); }
  ULONG mainVds() const { return rewritable ? 272 : YmfsMainVdsLsn(medium()); }
  ULONG reserveVds() const { return rewritable ? last - 31 : YmfsReserveVdsLsn(medium()); }
  ULONG lvids() const { return rewritable ? 320 : YmfsLvidsLsn(medium()); }
  ULONG metadataFile() const { return entryLsn ? entryLsn - YMFS_PARTITION_START : YMFS_METADATA_FE_RSN; }
};

void MakeCharspec(UdfCharspec* charspec) {
  charspec->CharacterSetType = 0;
  std::memcpy(charspec->CharacterSetInfo, kCharsetInfo, sizeof(kCharsetInfo) - 1);
}

// A dstring of 8-bit characters in Field of FieldSize bytes.
void MakeDstring(PUCHAR Field, ULONG FieldSize, const char* Text) {
  std::memset(Field, 0, FieldSize);
  const size_t length = std::min<size_t>(std::strlen(Text), FieldSize - 2);
  Field[0] = 8;
  std::memcpy(Field + 1, Text, length);
  Field[FieldSize - 1] = static_cast<UCHAR>(length + 1);
}

ULONG DosDateTime(const TIME_FIELDS& t) {
  return static_cast<ULONG>(t.Year - 1980) << 25 | static_cast<ULONG>(t.Month) << 21 |
         static_cast<ULONG>(t.Day) << 16 | static_cast<ULONG>(t.Hour) << 11 | static_cast<ULONG>(t.Minute) << 5 |
         static_cast<ULONG>(t.Second / 2);
}

// The volume set identifier: with the stamp a new one from it; else the stored one; else a new one
// from the format time. A new one is stored in the Vcb.
void VolumeSetIdentifier(const Layout& l, const TIME_FIELDS& time, PUCHAR Field) {
  PVCB Vcb = l.vcb;
  if (!l.useStamp && Vcb->VolumeSetIdentifierCharsMade) {
    YmfsPutVolumeSetIdentifier(Vcb, Field);
    return;
  }
  YmfsMakeVolumeSetIdentifier(Vcb, l.useStamp ? l.stamp : DosDateTime(time), Field);
}

void Anchor(const Layout& l, PUCHAR Sector, ULONG Location) {
  auto* avdp = reinterpret_cast<UdfAnchorVolumeDescriptorPointer*>(Sector);
  avdp->MainVolumeDescriptorSequenceExtent = {kVdsCopyBytes, l.mainVds()};
  avdp->ReserveVolumeDescriptorSequenceExtent = {kVdsCopyBytes, l.reserveVds()};
  UdfFinishDescriptorTag(Sector, 512, UDF_TAG_AVDP, l.vcb->TagSerialNumber, Location);
}

// The six descriptors of one sequence copy in consecutive sectors, tag locations First .. First + 5.
void VdsCopy(const Layout& l, const TIME_FIELDS& time, PUCHAR Copy, ULONG First) {
  PVCB Vcb = l.vcb;
  auto* pvd = reinterpret_cast<UdfPrimaryVolumeDescriptor*>(Copy);
  YmfsMakeVolumeIdentifier(Vcb, pvd->VolumeIdentifier);
  pvd->VolumeSequenceNumber = static_cast<USHORT>(l.slot() + 1);
  pvd->InterchangeLevel = pvd->MaximumInterchangeLevel = 3;
  pvd->CharacterSetList = pvd->MaximumCharacterSetList = 1;
  VolumeSetIdentifier(l, time, pvd->VolumeSetIdentifier);
  MakeCharspec(&pvd->DescriptorCharacterSet);
  MakeCharspec(&pvd->ExplanatoryCharacterSet);
  YmfsMakeEntityId(Vcb, pvd->ApplicationIdentifier, YMFS_ENTITY_PLAIN, UDF_TAG_PVD);
  pvd->RecordingDateAndTime = l.time;
  YmfsMakeEntityId(Vcb, pvd->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_PVD);
  pvd->Flags = 1;
  UdfFinishDescriptorTag(Copy, 512, UDF_TAG_PVD, Vcb->TagSerialNumber, First);

  auto* iuvd = reinterpret_cast<UdfImplementationUseVolumeDescriptor*>(Copy + kSector);
  iuvd->VolumeDescriptorSequenceNumber = 1;
  YmfsMakeEntityId(Vcb, iuvd->ImplementationIdentifier, YMFS_ENTITY_UDF, UDF_TAG_IUVD);
  MakeCharspec(&iuvd->LviCharset);
  YmfsMakeSerialLogicalVolumeIdentifier(Vcb, iuvd->LogicalVolumeIdentifier, sizeof(iuvd->LogicalVolumeIdentifier));
  YmfsMakeEntityId(Vcb, iuvd->ImplementationId, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_IUVD);
  UdfFinishDescriptorTag(Copy + kSector, 512, UDF_TAG_IUVD, Vcb->TagSerialNumber, First + 1);

  auto* pd = reinterpret_cast<UdfPartitionDescriptor*>(Copy + 2 * kSector);
  pd->VolumeDescriptorSequenceNumber = 2;
  pd->PartitionFlags = 1;
  YmfsMakeEntityId(Vcb, pd->PartitionContents, YMFS_ENTITY_PLAIN, UDF_TAG_PD);
  pd->AccessType = l.rewritable ? 4 : 0;
  pd->PartitionStartingLocation = YMFS_PARTITION_START;
  pd->PartitionLength = l.partitionLength();
  YmfsMakeEntityId(Vcb, pd->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_PD);
  UdfFinishDescriptorTag(Copy + 2 * kSector, 512, UDF_TAG_PD, Vcb->TagSerialNumber, First + 2);

  PUCHAR lvdSector = Copy + 3 * kSector;
  auto* lvd = reinterpret_cast<UdfLogicalVolumeDescriptor*>(lvdSector);
  lvd->VolumeDescriptorSequenceNumber = 3;
  MakeCharspec(&lvd->DescriptorCharacterSet);
  YmfsMakeSerialLogicalVolumeIdentifier(Vcb, lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier));
  lvd->LogicalBlockSize = kSector;
  YmfsMakeEntityId(Vcb, lvd->DomainIdentifier, YMFS_ENTITY_DOMAIN, UDF_TAG_LVD);
  lvd->LogicalVolumeContentsUse.ExtentLength = 4096;
  YmfsMakeEntityId(Vcb, lvd->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVD);
  lvd->IntegritySequenceExtent = {YMFS_LVIDS_SIZE, l.lvids()};
  auto* map = reinterpret_cast<UdfMetadataPartitionMap*>(lvdSector + sizeof(UdfLogicalVolumeDescriptor));
  map->PartitionMapType = 2;
  map->PartitionMapLength = sizeof(UdfMetadataPartitionMap);
  YmfsMakeEntityId(Vcb, map->PartitionTypeIdentifier, YMFS_ENTITY_UDF, UDF_TAG_LVD);
  map->MetadataFileLocation = l.metadataFile();
  map->MetadataMirrorFileLocation = l.metadataFile() + 16;
  map->MetadataBitmapFileLocation = 0xFFFFFFFF;
  map->AllocationUnitSize = 1;
  map->AlignmentUnitSize = 1;
  const ULONG lvdCrc = YmfsSetPartitionMaps(lvdSector, l.slot());
  UdfFinishDescriptorTag(lvdSector, lvdCrc + sizeof(UdfDescriptorTag), UDF_TAG_LVD, Vcb->TagSerialNumber, First + 3);

  reinterpret_cast<UdfUnallocatedSpaceDescriptor*>(Copy + 4 * kSector)->VolumeDescriptorSequenceNumber = 4;
  UdfFinishDescriptorTag(Copy + 4 * kSector, sizeof(UdfUnallocatedSpaceDescriptor), UDF_TAG_USD,
                         Vcb->TagSerialNumber, First + 4);
  UdfFinishDescriptorTag(Copy + 5 * kSector, 512, UDF_TAG_TD, Vcb->TagSerialNumber, First + 5);
}

// The integrity descriptor and its terminating descriptor.
void IntegritySequence(const Layout& l, PUCHAR Buffer) {
  PVCB Vcb = l.vcb;
  const ULONG partitions = std::min<ULONG>(l.slot() + 2, (kSector - sizeof(UdfLogicalVolumeIntegrityDescriptor) -
                                                           sizeof(UdfLvidImplementationUse)) / 8);
  auto* lvid = reinterpret_cast<UdfLogicalVolumeIntegrityDescriptor*>(Buffer);
  lvid->RecordingDateAndTime = l.time;
  lvid->IntegrityType = l.openIntegrity ? UDF_LVID_INTEGRITY_OPEN : UDF_LVID_INTEGRITY_CLOSE;
  lvid->UniqueId = l.useStamp ? Vcb->FileUniqueID
                              : (l.hasImage ? YmfsrUpdateUniqueId(l.irpContext, Vcb) : kFreshUniqueId);
  lvid->NumberOfPartitions = partitions;
  lvid->LengthOfImplementationUse = sizeof(UdfLvidImplementationUse);
  PUCHAR freeSpace = Buffer + sizeof(UdfLogicalVolumeIntegrityDescriptor);
  PUCHAR sizes = freeSpace + 4 * partitions;
  for (ULONG i = 0; i < partitions; ++i) {
    const ULONG none = 0xFFFFFFFF;
    std::memcpy(freeSpace + 4 * i, &none, 4);
    ULONG size = l.partitionLength();
    if (i == 0) size = l.hasImage ? static_cast<ULONG>(Vcb->Metadata.ExtSize / kSector) : 32;
    if (size % 32 != 0) YmfsLog(1, 'W', Vcb, u"LVID::ulSizeTbl[%d]=0x%08X", i, size);
    std::memcpy(sizes + 4 * i, &size, 4);
  }
  UdfLvidImplementationUse use{};
  YmfsMakeEntityId(Vcb, use.ImplementationId, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID);
  if (l.hasImage) {
    use.NumberOfFiles =
        Vcb->FileCounts - Vcb->UncountedFileCounts - Vcb->StreamFileCounts - RwkfsCountGhostFiles(Vcb);
    use.NumberOfDirectories = Vcb->DirCounts - Vcb->StreamDirCounts;
  } else {
    use.NumberOfDirectories = 1;
  }
  use.MinimumUdfReadRevision = 0x0250;
  use.MinimumUdfWriteRevision = use.MaximumUdfWriteRevision = l.rewritable ? 0x0250 : 0x0260;
  std::memcpy(sizes + 4 * partitions, &use, sizeof(use));
  const ULONG recorded = sizeof(UdfLogicalVolumeIntegrityDescriptor) + 8 * partitions + sizeof(use);
  UdfFinishDescriptorTag(Buffer, recorded, UDF_TAG_LVID, Vcb->TagSerialNumber, l.lvids());
  UdfFinishDescriptorTag(Buffer + kSector, 512, UDF_TAG_TD, Vcb->TagSerialNumber, l.lvids() + 1);
}

void FillTimes(const Layout& l, UdfExtendedFileEntry* efe) {
  efe->AccessTime = efe->ModificationTime = efe->CreationTime = efe->AttributeTime = l.time;
}

// Blocks 0-2 of the metadata partition: File Set Descriptor, Terminating Descriptor, root directory.
void FileSet(const Layout& l, PUCHAR Buffer) {
  PVCB Vcb = l.vcb;
  PUCHAR fsd = Buffer;
  std::memcpy(fsd + kFsdRecordingTime, &l.time, sizeof(l.time));
  const USHORT level = 3;
  std::memcpy(fsd + kFsdInterchange, &level, 2);
  std::memcpy(fsd + kFsdInterchange + 2, &level, 2);
  const ULONG one = 1;
  std::memcpy(fsd + kFsdCharsetList, &one, 4);
  std::memcpy(fsd + kFsdCharsetList + 4, &one, 4);
  MakeCharspec(reinterpret_cast<UdfCharspec*>(fsd + kFsdLviCharset));
  YmfsMakeSerialLogicalVolumeIdentifier(Vcb, fsd + kFsdLvi, 128);
  MakeCharspec(reinterpret_cast<UdfCharspec*>(fsd + kFsdFsCharset));
  MakeDstring(fsd + kFsdFsi, 32, "JOVFS");
  const UdfLongAd root{kSector, 2, 0, 0, 0};
  std::memcpy(fsd + kFsdRootIcb, &root, sizeof(root));
  YmfsMakeEntityId(Vcb, fsd + kFsdDomain, YMFS_ENTITY_DOMAIN, UDF_TAG_FSD);
  UdfFinishDescriptorTag(fsd, 512, UDF_TAG_FSD, Vcb->TagSerialNumber, 0);

  UdfFinishDescriptorTag(Buffer + kSector, 512, UDF_TAG_TD, Vcb->TagSerialNumber, 1);

  PUCHAR rootSector = Buffer + 2 * kSector;
  auto* efe = reinterpret_cast<UdfExtendedFileEntry*>(rootSector);
  efe->StrategyType = 4;
  efe->MaximumNumberOfEntries = 1;
  efe->FileType = 4;
  efe->IcbFlags = 3;
  efe->Uid = efe->Gid = 0xFFFFFFFF;
  efe->Permissions = 0x7FFF;
  efe->FileLinkCount = 1;
  efe->InformationLength = efe->ObjectSize = kRootFidBytes;
  FillTimes(l, efe);
  efe->Checkpoint = 1;
  YmfsMakeEntityId(Vcb, efe->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_EFE);
  efe->LengthOfAllocationDescriptors = kRootFidBytes;
  PUCHAR fidBytes = rootSector + sizeof(UdfExtendedFileEntry);
  auto* fid = reinterpret_cast<UdfFileIdentifierDescriptor*>(fidBytes);
  fid->FileVersionNumber = 1;
  fid->FileCharacteristics = 0x0A;
  fid->Icb = root;
  UdfFinishDescriptorTag(fidBytes, kRootFidBytes, UDF_TAG_FID, Vcb->TagSerialNumber, 2);
  UdfFinishDescriptorTag(rootSector, sizeof(UdfExtendedFileEntry) + kRootFidBytes, UDF_TAG_EFE,
                         Vcb->TagSerialNumber, 2);
}

// The allocation descriptors of a metadata file entry from the file's mapping: those that fit in the
// entry, the rest in Allocation Extent Descriptors in the sectors after it, never past Limit sectors
// from the entry. FALSE when they do not fit there.
bool AdsFromMapping(const Layout& l, PUCHAR Entry, ULONG Block, ULONG AdOffset, PLARGE_MCB Mcb, ULONG Limit,
                    PULONG EntryAdBytes) {
  PVCB Vcb = l.vcb;
  ULONG nextRun = 0, adBytes = 0, sectors = 0;
  UCHAR overflow = 0;
  const NTSTATUS status = jov::SehTry(
      [&] {
        YmfsMakeShortAdsFromMcb(l.irpContext, Vcb, 0, kEntryAdBytes, Mcb,
                                reinterpret_cast<UdfShortAd*>(Entry + AdOffset), Block + 1, &nextRun, &adBytes,
                                &sectors, &overflow);
        *EntryAdBytes = adBytes;
        for (ULONG aed = 1; overflow; ++aed) {
          if (aed >= Limit) return STATUS_BUFFER_OVERFLOW;
          PUCHAR sector = Entry + aed * kSector;
          const ULONG startRun = nextRun;
          YmfsMakeShortAdsFromMcb(l.irpContext, Vcb, startRun, kAedAdBytes, Mcb,
                                  reinterpret_cast<UdfShortAd*>(sector + sizeof(UdfAllocationExtentDescriptor)),
                                  Block + aed + 1, &nextRun, &adBytes, &sectors, &overflow);
          if (overflow && nextRun == startRun) return STATUS_BUFFER_OVERFLOW;
          reinterpret_cast<UdfAllocationExtentDescriptor*>(sector)->LengthOfAllocationDescriptors = adBytes;
          UdfFinishDescriptorTag(sector, sizeof(UdfAllocationExtentDescriptor) + adBytes, UDF_TAG_AED,
                                 Vcb->TagSerialNumber, Block + aed);
        }
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Metadata allocation descriptors do not fit the part. Block=%d Status=%08X", Block, status);
    return false;
  }
  return true;
}

// One metadata file entry at Entry (tag location Block), its descriptors either the one extent of the
// metadata partition head or, with Mcb, the file's mapping. Limit: sectors the entry may use.
bool MetadataEntry(const Layout& l, PUCHAR Entry, ULONG Block, UCHAR FileType, PLARGE_MCB Mcb, ULONG Limit) {
  PVCB Vcb = l.vcb;
  auto* efe = reinterpret_cast<UdfExtendedFileEntry*>(Entry);
  efe->StrategyType = 4;
  efe->MaximumNumberOfEntries = 1;
  efe->FileType = FileType;
  efe->Uid = efe->Gid = 0xFFFFFFFF;
  efe->Permissions = 0x7FFF;
  efe->InformationLength = efe->ObjectSize = Vcb->Metadata.ExtSize;
  efe->LogicalBlocksRecorded = (Vcb->Metadata.ExtSize + kSector - 1) / kSector;
  FillTimes(l, efe);
  efe->Checkpoint = 1;
  YmfsMakeEntityId(Vcb, efe->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_EFE);
  if (l.previousLocation && Vcb->MountInfo.AccessMode != RWKFS_ACCESS_MODE_RAW) {
    efe->LengthOfExtendedAttributes = YMFS_PREVLOC_EA_LENGTH;
    YmfsBuildPrevLocAttribute(Vcb, Entry + sizeof(UdfExtendedFileEntry), Block, 0);
  }
  const ULONG adOffset = sizeof(UdfExtendedFileEntry) + efe->LengthOfExtendedAttributes;
  bool built = true;
  if (Mcb) {
    ULONG adBytes = 0;
    built = AdsFromMapping(l, Entry, Block, adOffset, Mcb, Limit, &adBytes);
    efe->LengthOfAllocationDescriptors = adBytes;
  } else {
    const UdfShortAd ad{static_cast<ULONG>(Vcb->Metadata.ExtSize), l.headLsn - YMFS_PARTITION_START};
    std::memcpy(Entry + adOffset, &ad, sizeof(ad));
    efe->LengthOfAllocationDescriptors = sizeof(ad);
  }
  UdfFinishDescriptorTag(Entry, sizeof(UdfExtendedFileEntry) + efe->LengthOfExtendedAttributes +
                                    efe->LengthOfAllocationDescriptors,
                         UDF_TAG_EFE, Vcb->TagSerialNumber, Block);
  return built;
}

bool HasMapping(PVCB Vcb) {
  return Vcb->Metadata.MetadataMCB.Impl != nullptr && YmfsMcbNumberOfRuns(&Vcb->Metadata.MetadataMCB) != 0;
}

// The metadata file entry and its mirror. On a write-once track change the mapping is first replaced
// by the one extent at the metadata partition head, and the descriptors come from it.
bool MetadataEntries(const Layout& l, PUCHAR Buffer) {
  PVCB Vcb = l.vcb;
  const ULONG block = l.nwa - YMFS_PARTITION_START;
  const bool fromMapping = !l.rewritable && !Vcb->EraseRunning && HasMapping(Vcb);
  if (!fromMapping) {
    return MetadataEntry(l, Buffer, block, YMFS_FILE_TYPE_METADATA, nullptr, 16) &&
           MetadataEntry(l, Buffer + kMirrorOffset, block + 16, YMFS_FILE_TYPE_METADATA_MIRROR, nullptr, 16);
  }
  const ULONG sectors = static_cast<ULONG>((Vcb->Metadata.ExtSize + kSector - 1) / kSector);
  const ULONG lsn = l.headLsn - YMFS_PARTITION_START + Vcb->PhysicalPartition.StartLsn;
  bool replaced = true;
  struct {
    PLARGE_MCB mcb;
    PCWSTR failure;
  } const maps[] = {
      {&Vcb->Metadata.MetadataMCB, u"YmfsMcbAddEntryWithSector MetadataMCB failed. Vsn=%d Lsn=%d Cnt=%d"},
      {&Vcb->Metadata.MirrorMetadataMCB, u"YmfsMcbAddEntryWithSector MetadataMirrorMCB failed. Vsn=%d Lsn=%d Cnt=%d"},
  };
  for (const auto& m : maps) {
    if (!m.mcb->Impl) YmfsMcbInitialize(m.mcb, PagedPool);
    YmfsMcbTruncate(m.mcb, 0, TRUE);
    if (!YmfsMcbAddEntryWithSector(m.mcb, 0, lsn, sectors, 0, 0, TRUE)) {
      YmfsLog(1, 'E', Vcb, m.failure, 0, lsn, sectors);
      replaced = false;
    }
  }
  const bool main = MetadataEntry(l, Buffer, block, YMFS_FILE_TYPE_METADATA, maps[0].mcb, 16);
  const bool mirror =
      MetadataEntry(l, Buffer + kMirrorOffset, block + 16, YMFS_FILE_TYPE_METADATA_MIRROR, maps[1].mcb, 16);
  return replaced && main && mirror;
}

bool CheckBuffer(PVCB Vcb, PVOID Buffer, ULONG Length, ULONG Needed, PCWSTR Line) {
  if (Length >= Needed) return true;
  YmfsLog(1, 'E', Vcb, Line, Buffer, Length);
  return false;
}

UdfTimestamp Timestamp(const TIME_FIELDS* Time, USHORT TypeAndZone) {
  UdfTimestamp t{};
  t.TypeAndTimezone = TypeAndZone;
  t.Year = Time->Year;
  t.Month = static_cast<UCHAR>(Time->Month);
  t.Day = static_cast<UCHAR>(Time->Day);
  t.Hour = static_cast<UCHAR>(Time->Hour);
  t.Minute = static_cast<UCHAR>(Time->Minute);
  t.Second = static_cast<UCHAR>(Time->Second);
  return t;
}

}  // namespace

const YMFS_LAYOUT_ROW YmfsWoLayoutStandard[YMFS_WO_PARTS] = {
    {0, 32},      {32, 224}, {256, 32}, {288, 4064}, {YMFS_LAYOUT_COMPUTED, 32},
    {YMFS_LAYOUT_COMPUTED, 32}, {288, 32}, {320, 32}, {YMFS_LAYOUT_COMPUTED, 256}, {YMFS_LAYOUT_COMPUTED, 32}};
const YMFS_LAYOUT_ROW YmfsWoLayoutF2[YMFS_WO_PARTS] = {
    {0, 128},     {0, 0},       {256, 128}, {0, 0}, {YMFS_LAYOUT_COMPUTED, 32},
    {YMFS_LAYOUT_COMPUTED, 32}, {384, 256}, {640, 128}, {0, 0}, {YMFS_LAYOUT_COMPUTED, 128}};
const YMFS_LAYOUT_ROW YmfsReLayout[YMFS_RE_ROWS] = {{YMFS_LAYOUT_COMPUTED, 32}, {YMFS_LAYOUT_COMPUTED, 32},
                                                    {320, 32},                  {YMFS_LAYOUT_COMPUTED, 32},
                                                    {256, 32},                  {0, 32}};

const YMFS_LAYOUT_ROW* YmfsWoLayout(UCHAR MediumType) {
  return MediumType == YMFS_MEDIUM_F2 ? YmfsWoLayoutF2 : YmfsWoLayoutStandard;
}

ULONG YmfsEndAreaSectors(UCHAR MediumType) {
  if (MediumType == YMFS_MEDIUM_F2) return 512;
  if (MediumType == YMFS_MEDIUM_F1) return 128;
  return 288;
}

BOOLEAN RwkfsrAutoFormatSetUpWriteBuffer(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Part, PVOID Buffer, ULONG Length,
                                         const TIME_FIELDS* Time, USHORT TypeAndZone, BOOLEAN ZeroFill, ULONG Last,
                                         ULONG MetadataHeadLsn, ULONG MetadataEntryLsn, ULONG Nwa, BOOLEAN HasImage,
                                         BOOLEAN OpenIntegrity, BOOLEAN UseStamp, ULONG Stamp,
                                         BOOLEAN WithPreviousLocation) {
  if (!Buffer || Length == 0) {
    YmfsLog(1, 'E', Vcb, u"Invalid parameter. Buffer=%p, Lenght=0x%X", Buffer, Length);
    return FALSE;
  }
  std::memset(Buffer, 0, ZeroFill ? std::min<ULONG>(Length, kMinPartBytes) : Length);
  const Layout l{IrpContext, Vcb, false, Timestamp(Time, TypeAndZone), Last, MetadataHeadLsn, MetadataEntryLsn,
                 Nwa, HasImage != 0, OpenIntegrity != 0, UseStamp != 0, Stamp, WithPreviousLocation != 0};
  const auto b = static_cast<PUCHAR>(Buffer);
  const bool f2 = l.medium() == YMFS_MEDIUM_F2;
  switch (Part) {
    case 0:
      if (!CheckBuffer(Vcb, Buffer, Length, kMinPartBytes, u"Invalid VRS buffer length. Buffer=%p, Lenght=0x%X")) break;
      YmfsMakeVRSImage(b);
      return TRUE;
    case 2:
      if (!CheckBuffer(Vcb, Buffer, Length, kMinPartBytes, u"Invalid AVDP1 buffer length. Buffer=%p, Lenght=0x%X")) {
        break;
      }
      Anchor(l, b, 256);
      return TRUE;
    case 4:
      if (!CheckBuffer(Vcb, Buffer, Length, kMinPartBytes,
                       u"Invalid Metadata Extent buffer length. Buffer=%p, Lenght=0x%X")) {
        break;
      }
      FileSet(l, b);
      return TRUE;
    case 5:
      if (!CheckBuffer(Vcb, Buffer, Length, kMinPartBytes,
                       u"Invalid Metadata FE/Metadata mirror FE buffer length. Buffer=%p, Lenght=0x%X")) {
        break;
      }
      return MetadataEntries(l, b) ? TRUE : FALSE;
    case 6: {
      // The reserve copy of 0xF2 media lies 0x40000 bytes in: the part must reach past it.
      const ULONG reserveOffset = f2 ? 0x40000 : kVdsCopyBytes;
      if (!CheckBuffer(Vcb, Buffer, Length, std::max(kMinPartBytes, reserveOffset + 6 * kSector),
                       u"Invalid MVDS/RVDS buffer length. Buffer=%p, Lenght=0x%X")) {
        break;
      }
      VdsCopy(l, *Time, b, l.mainVds());
      VdsCopy(l, *Time, b + reserveOffset, l.reserveVds());
      return TRUE;
    }
    case 7:
      if (!CheckBuffer(Vcb, Buffer, Length, kMinPartBytes, u"Invalid LVID buffer length. Buffer=%p, Lenght=0x%X")) {
        break;
      }
      IntegritySequence(l, b);
      return TRUE;
    case 9:
      if (!CheckBuffer(Vcb, Buffer, Length, kMinPartBytes, u"Invalid AVDP2 buffer length. Buffer=%p, Lenght=0x%X")) {
        break;
      }
      Anchor(l, b + Length / kSector * kSector - kSector, Last);
      return TRUE;
    default:
      return TRUE;  // the zero parts
  }
  std::memset(Buffer, 0, ZeroFill ? std::min<ULONG>(Length, kMinPartBytes) : Length);
  return FALSE;
}

BOOLEAN RwkfsrAutoFormatSetUpWriteBufferRE(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Row, PVOID Buffer,
                                           ULONG BufferBytes, const TIME_FIELDS* TimeFields, USHORT TypeAndTimezone,
                                           ULONG LastLsn, ULONG NwaOfRow0, ULONG NwaOfRow1, ULONG CurrentNwa,
                                           BOOLEAN HasMetadataImage, BOOLEAN OpenIntegrity, BOOLEAN IsErase,
                                           ULONG VolumeStamp, BOOLEAN WithPreviousLocation) {
  if (!NT_SUCCESS(RwkfsrCheckRewritableMedium(IrpContext, Vcb))) return FALSE;
  if (!Buffer || BufferBytes == 0) {
    YmfsLog(1, 'E', Vcb, u"Invalid parameter. Buffer=%p, Lenght=0x%X", Buffer, BufferBytes);
    return FALSE;
  }
  std::memset(Buffer, 0, BufferBytes);
  if (Row >= YMFS_RE_ROWS) return TRUE;
  static constexpr PCWSTR kShort[YMFS_RE_ROWS] = {
      u"Invalid Metadata Extent buffer length. Buffer=%p, Lenght=0x%X",
      u"Invalid Metadata FE/Metadata mirror FE buffer length. Buffer=%p, Lenght=0x%X",
      u"Invalid LVID buffer length. Buffer=%p, Lenght=0x%X",
      u"Invalid AVDP2 buffer length. Buffer=%p, Lenght=0x%X",
      u"Invalid MVDS/RVDS buffer length. Buffer=%p, Lenght=0x%X",
      u"Invalid VRS buffer length. Buffer=%p, Lenght=0x%X"};
  if (!CheckBuffer(Vcb, Buffer, BufferBytes, kMinPartBytes, kShort[Row])) return FALSE;
  const Layout l{IrpContext, Vcb, true, Timestamp(TimeFields, TypeAndTimezone), LastLsn, NwaOfRow0, NwaOfRow1,
                 CurrentNwa, HasMetadataImage != 0, OpenIntegrity != 0, IsErase != 0, VolumeStamp,
                 WithPreviousLocation != 0};
  const auto b = static_cast<PUCHAR>(Buffer);
  switch (Row) {
    case 0:
      FileSet(l, b);
      break;
    case 1:
      if (!MetadataEntries(l, b)) {
        std::memset(Buffer, 0, BufferBytes);
        return FALSE;
      }
      break;
    case 2:
      IntegritySequence(l, b);
      break;
    case 3:
      VdsCopy(l, *TimeFields, b, l.reserveVds());
      Anchor(l, b + 31 * kSector, LastLsn);
      break;
    case 4:
      Anchor(l, b, YMFS_RE_VDS_LSN);
      VdsCopy(l, *TimeFields, b + 16 * kSector, l.mainVds());
      break;
    default:
      YmfsMakeVRSImage(b);
      break;
  }
  return TRUE;
}
