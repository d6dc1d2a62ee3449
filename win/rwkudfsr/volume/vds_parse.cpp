// The two copies of a write-once disc's volume descriptor sequence: which copy is good, the restore of
// a bad copy in memory, and the walk over the descriptors of the good copy, which accepts exactly the
// sequence this driver records (PVD, IUVD, PD, LVD, USD, TD) and stores what the later parses need.
// The walk also serves the rewritable reader, whose partition is overwritable, carries a space bitmap
// and records UDF 2.50.
//
// Each copy is at most 16 sectors (32 KiB, the size of the images the VDS writer writes back): a
// longer extent is examined over its first 16 sectors only, so nothing reaches past a copy.
#include <algorithm>
#include <cstring>

#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"
#include "structures/osta_unicode.h"
#include "structures/udf_crc.h"
#include "structures/udf_tag.h"
#include "volume/volume_descriptors.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kWorkingSize = 2 * YMFS_VDS_IMAGE_SIZE;
constexpr ULONG kF2ReadSectors = 256;
constexpr ULONG kF2ReserveOffset = 0x40000;
constexpr NTSTATUS kWrongDescriptor = static_cast<NTSTATUS>(0xC000014F);
constexpr char kImplementation[] = "*Zarv JOVFS";
constexpr ULONG kImplementationLength = sizeof(kImplementation) - 1;
constexpr ULONG kImplementationCompare = 24;
constexpr ULONG kVolumeTypeByte = 20;
constexpr ULONG kMaxMaps = 13;
constexpr ULONG kPartitionStart = 4096;  // the partition end lies this far past its length

USHORT Get16(const UCHAR* d, ULONG at) { return static_cast<USHORT>(d[at] | d[at + 1] << 8); }
ULONG Get32(const UCHAR* d, ULONG at) { return static_cast<ULONG>(Get16(d, at)) | static_cast<ULONG>(Get16(d, at + 2)) << 16; }

const UdfDescriptorTag& TagOf(const UCHAR* sector) { return *reinterpret_cast<const UdfDescriptorTag*>(sector); }

// The accepted implementation identifier of the PVD, volume type 1 (form A) or 0 (form B).
void ImplementationForm(UCHAR (&form)[kImplementationCompare], UCHAR volumeType) {
  RtlZeroMemory(form, sizeof(form));
  RtlCopyMemory(form + 1, kImplementation, kImplementationLength);
  form[kVolumeTypeByte] = volumeType;
}

ULONG LeadingEqual(const UCHAR* a, const UCHAR* b, ULONG count) {
  ULONG n = 0;
  while (n < count && a[n] == b[n]) ++n;
  return n;
}

// The state of one walk over a copy.
class VdsWalk {
 public:
  // SkipSlotChecks: the sequence is not tied to the disc in the drive.
  VdsWalk(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, PUCHAR DiscChangeNeeded, UCHAR SkipSlotChecks,
          bool Rewritable = false)
      : irpContext_(IrpContext), vcb_(Vcb), mvdsLsn_(MvdsLsn), discChangeNeeded_(DiscChangeNeeded),
        fromFsCache_(SkipSlotChecks), rewritable_(Rewritable) {}

  NTSTATUS Run(const UCHAR* copy, ULONG length);

 private:
  // Each returns STATUS_SUCCESS to go on, or the refusal.
  NTSTATUS Pvd(const UCHAR* d, ULONG lsn);
  NTSTATUS Pd(const UCHAR* d, ULONG lsn);
  NTSTATUS Lvd(const UCHAR* d, ULONG lsn);
  // A rewritable sequence closed for writing: the next disc is asked for while one is left, else the
  // volume is read-only.
  void SoftWriteProtectRewritable(UCHAR domainFlags) {
    if (vcb_->LastWrittenSlot + 1 < vcb_->TotalNumberOfDiscs) {
      if (!discChangeNeeded_) return;
      *discChangeNeeded_ = 1;
      YmfsLog(1, 'I', vcb_, u"Set Disc changing Slot[0x%x] SoftWriteProtect[0x%x]", vcb_->LastWrittenSlot, domainFlags);
      return;
    }
    YmfsLog(1, 'W', vcb_, u"Detect Software Write Protect on Max Slot[0x%x] SoftWriteProtect[0x%x]",
            vcb_->LastWrittenSlot, domainFlags);
    vcb_->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  }
  NTSTATUS TagCheck(const UCHAR* d, PCWSTR message) {
    if (YmfsCheckDescriptorCRCAndChecksum(irpContext_, d, kSector)) return STATUS_SUCCESS;
    YmfsLog(1, 'E', vcb_, message);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  // The duplicate rule: TRUE when the descriptor is to be examined.
  bool Examine(ULONG keptLsn, ULONG keptSeq, const UCHAR* d, PCWSTR message) {
    if (keptLsn == 0) return true;
    YmfsLog(1, 'I', vcb_, message, TagOf(d).TagIdentifier);
    return Get32(d, 16) > keptSeq;
  }

  PIRP_CONTEXT irpContext_;
  PVCB vcb_;
  ULONG mvdsLsn_;
  PUCHAR discChangeNeeded_;
  UCHAR fromFsCache_;
  bool rewritable_;
  USHORT pvdVsn_ = 0;
  ULONG maps_ = 0;
};

NTSTATUS VdsWalk::Run(const UCHAR* copy, ULONG length) {
  auto& partition = vcb_->PhysicalPartition;
  bool ranToEnd = true;
  USHORT lastIdentifier = 0;
  for (ULONG i = 0; (i + 1) * kSector <= length; ++i) {
    const UCHAR* d = copy + i * kSector;
    const ULONG lsn = mvdsLsn_ + i;
    const UdfDescriptorTag& tag = TagOf(d);
    lastIdentifier = tag.TagIdentifier;
    if (tag.TagSerialNumber != vcb_->TagSerialNumber) {
      YmfsLog(1, 'E', vcb_, u"VDS tag serial number %08X, tag id %08X", tag.TagSerialNumber, tag.TagIdentifier);
      return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_CANNOT_READ);
    }
    NTSTATUS status = STATUS_SUCCESS;
    switch (tag.TagIdentifier) {
      case 0:
        ranToEnd = false;
        break;
      case UDF_TAG_PVD:
        if (Examine(partition.PvdLsn, vcb_->PvdSeqNumber, d, u"Duplicated PVD(%d) is found.")) status = Pvd(d, lsn);
        break;
      case UDF_TAG_IUVD:
        status = TagCheck(d, u"IUVD:CRC or Check Sum error.");
        if (NT_SUCCESS(status)) partition.IuvdLsn = lsn;
        break;
      case UDF_TAG_PD:
        if (Examine(partition.PdLsn, vcb_->PdSeqNumber, d, u"Duplicated PD(%d) is found.")) status = Pd(d, lsn);
        break;
      case UDF_TAG_LVD:
        if (Examine(partition.LvdLsn, vcb_->LvdSeqNumber, d, u"Duplicated LVD(%d) is found.")) status = Lvd(d, lsn);
        break;
      case UDF_TAG_USD:
        if (!Examine(partition.UsdLsn, vcb_->UsdSeqNumber, d, u"Duplicated USD(%d) is found.")) break;
        status = TagCheck(d, u"USD:CRC or Check Sum error.");
        if (NT_SUCCESS(status)) {
          partition.UsdLsn = lsn;
          vcb_->UsdSeqNumber = Get32(d, 16);
        }
        break;
      case UDF_TAG_TD:
        status = TagCheck(d, u"TD:CRC or Check Sum error.");
        ranToEnd = false;
        break;
      default:
        break;
    }
    if (!NT_SUCCESS(status)) return status;
    if (!ranToEnd) break;
  }
  if (ranToEnd && lastIdentifier == UDF_TAG_VDP) {
    YmfsLog(1, 'E', vcb_, u"VDS terminate with VDP. (unsuperted)");
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (!partition.PvdLsn || !partition.IuvdLsn || !partition.PdLsn || !partition.LvdLsn || !partition.UsdLsn ||
      !partition.StartLsn || !partition.LvidsLsn || !partition.LenSects || !partition.LvidsSize || !vcb_->FsdSize) {
    YmfsLog(1, 'E', vcb_, u"Not exist PVD/IUVD/PD/LVD/USD");
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  if (maps_ != static_cast<ULONG>(pvdVsn_) + 1) {
    YmfsLog(1, 'E', vcb_, u"LVD Number of Partition Maps(%lu) is not equal to PVD Vsn(%lu) + 1", maps_,
            static_cast<ULONG>(pvdVsn_));
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  return STATUS_SUCCESS;
}

NTSTATUS VdsWalk::Pvd(const UCHAR* d, ULONG lsn) {
  const auto* pvd = reinterpret_cast<const UdfPrimaryVolumeDescriptor*>(d);
  NTSTATUS status = TagCheck(d, u"PVD:CRC or Check Sum error.");
  if (!NT_SUCCESS(status)) return status;
  if (pvd->InterchangeLevel != 3) {
    if (rewritable_) {
      YmfsLog(1, 'E', vcb_, u"Interchange Level error.  Value is %08X", pvd->InterchangeLevel);
    } else {
      YmfsLog(1, 'E', vcb_, u"Function returns error.  Value is %08X", kWrongDescriptor);
    }
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  UCHAR formA[kImplementationCompare], formB[kImplementationCompare];
  ImplementationForm(formA, 1);
  ImplementationForm(formB, 0);
  const ULONG matchA = LeadingEqual(pvd->ImplementationIdentifier, formA, kImplementationCompare);
  const ULONG matchB = LeadingEqual(pvd->ImplementationIdentifier, formB, kImplementationCompare);
  if (matchA != kImplementationCompare && matchB != kImplementationCompare) {
    const ULONG match = std::max(matchA, matchB);
    vcb_->MountInfo.VolumeStatus = 0;
    if (match < kVolumeTypeByte) {
      YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_CANNOT_MOUNT, RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED);
    } else {
      YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    }
    YmfsLog(1, 'E', vcb_, u"ImplementationID is not matched. MatchSize[0x%llx] / CompareSize[0x%llx]",
            static_cast<ULONG64>(match), static_cast<ULONG64>(kImplementationCompare));
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  vcb_->VolTypeInfo &= static_cast<UCHAR>(~0x80);
  if (matchA == kImplementationCompare) {
    vcb_->VolTypeInfo |= 0x10;
  } else {
    vcb_->VolTypeInfo &= static_cast<UCHAR>(~0x10);
  }
  pvdVsn_ = pvd->VolumeSequenceNumber;
  if (!fromFsCache_ && pvd->VolumeSequenceNumber != vcb_->SlotNumber + 1) {
    YmfsLog(1, 'E', vcb_, u"Set Raw Mount. VolumeSequenceNumber is different. usVSN[%d] SlotNumber[%d]",
            pvd->VolumeSequenceNumber, vcb_->SlotNumber);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (!(pvd->Flags & 1)) {
    YmfsLog(1, 'E', vcb_, u"Set Raw Mount. Flags Volume Set Identification is different. Flags[%d]", pvd->Flags);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  vcb_->PhysicalPartition.PvdLsn = lsn;
  vcb_->PvdSeqNumber = pvd->VolumeDescriptorSequenceNumber;
  RtlCopyMemory(vcb_->PvdRecordingTime, &pvd->RecordingDateAndTime, sizeof(vcb_->PvdRecordingTime));
  // The identifier's characters after the compression ID.
  const auto* chars = reinterpret_cast<const CHAR*>(pvd->VolumeSetIdentifier + 1);
  if (!vcb_->VolumeSetIdentifierCharsMade) {
    RtlCopyMemory(vcb_->VolumeSetIdentifierChars, chars, sizeof(vcb_->VolumeSetIdentifierChars));
    vcb_->VolumeSetIdentifierCharsMade = vcb_->VolumeSetIdentifierChars[0] != 0;
  }
  if (!vcb_->VolumeSetIdentifierWideMade) {
    RtlZeroMemory(vcb_->VolumeSetIdentifierWide, sizeof(vcb_->VolumeSetIdentifierWide));
    for (ULONG i = 0; i < 48; ++i) {
      vcb_->VolumeSetIdentifierWide[i] = static_cast<UCHAR>(vcb_->VolumeSetIdentifierChars[i]);
    }
    vcb_->VolumeSetIdentifierWideMade = vcb_->VolumeSetIdentifierWide[0] != 0;
  }
  if (vcb_->VolumeSetIdentifierCharsMade) {
    RtlCopyMemory(vcb_->MediaIdText, vcb_->VolumeSetIdentifierChars + 16, sizeof(vcb_->MediaIdText));
  }
  vcb_->MediaUniqueId = UDFHexToULong(chars, 8);
  return STATUS_SUCCESS;
}

NTSTATUS VdsWalk::Pd(const UCHAR* d, ULONG lsn) {
  const auto* pd = reinterpret_cast<const UdfPartitionDescriptor*>(d);
  NTSTATUS status = TagCheck(d, u"PD:CRC or Check Sum error.");
  if (!NT_SUCCESS(status)) return status;
  if (pd->AccessType != (rewritable_ ? 4u : 0u)) {
    YmfsLog(1, 'E', vcb_, u"Unsupported Access Type(%d)", pd->AccessType);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (pd->PartitionFlags != 1) {
    YmfsLog(1, 'E', vcb_, pd->PartitionFlags == 0 ? u"Unsupported Partition Flags(%d)" : u"Unknown Partition Flags(%d)",
            pd->PartitionFlags);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (pd->PartitionNumber != 0) {
    YmfsLog(1, 'W', vcb_, u"Invalid Partition Number(%d)", pd->PartitionNumber);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (std::memcmp(pd->ImplementationIdentifier + 1, kImplementation, kImplementationLength) != 0) {
    YmfsLog(1, 'E', vcb_, u"Implementation ID error");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const UdfPartitionHeaderDescriptor& header = pd->PartitionHeader;
  if (header.UnallocatedSpaceTable.ExtentLength != 0) {
    YmfsLog(1, 'E', vcb_, u"UST Extent Length(%d) is not equal 0.", header.UnallocatedSpaceTable.ExtentLength);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  // A rewritable partition keeps its unallocated space in a bitmap.
  const bool usbRefused = !rewritable_ && header.UnallocatedSpaceBitmap.ExtentLength;
  if (usbRefused || (!rewritable_ && header.PartitionIntegrityTable.ExtentLength) ||
      header.FreedSpaceTable.ExtentLength || header.FreedSpaceBitmap.ExtentLength) {
    YmfsLog(1, 'E', vcb_, u"Function returns error.  Value is %08X", kWrongDescriptor);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  auto& partition = vcb_->PhysicalPartition;
  partition.PdLsn = lsn;
  vcb_->PdSeqNumber = pd->VolumeDescriptorSequenceNumber;
  partition.StartLsn = pd->PartitionStartingLocation;
  partition.LenSects = pd->PartitionLength;
  if (rewritable_) {
    vcb_->UsbLocation = header.UnallocatedSpaceBitmap.ExtentPosition;
    vcb_->UsbLength = header.UnallocatedSpaceBitmap.ExtentLength;
    vcb_->PartitionEnd = pd->PartitionLength + kPartitionStart;
  }
  if (partition.LenSects % 32) YmfsLog(1, 'W', vcb_, u"Physical Paritition Size=0x%08X", partition.LenSects);
  return STATUS_SUCCESS;
}

NTSTATUS VdsWalk::Lvd(const UCHAR* d, ULONG lsn) {
  const auto* lvd = reinterpret_cast<const UdfLogicalVolumeDescriptor*>(d);
  NTSTATUS status = TagCheck(d, u"LVD:CRC or Check Sum error.");
  if (!NT_SUCCESS(status)) return status;
  const UCHAR domainFlags = lvd->DomainIdentifier[26];
  if (domainFlags & UDF_DOMAIN_FLAG_HARD_WRITE_PROTECT) {
    YmfsLog(1, 'W', vcb_, u"Hardware Write Protect. Do Read Only Mount");
    YmfsMarkVolumeReadOnly(vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (domainFlags & UDF_DOMAIN_FLAG_SOFT_WRITE_PROTECT) {
    if (rewritable_) {
      SoftWriteProtectRewritable(domainFlags);
    } else if (vcb_->LastWrittenSlot + 1 < vcb_->TotalNumberOfDiscs) {
      if (discChangeNeeded_) {
        *discChangeNeeded_ = 1;
        YmfsLog(1, 'I', vcb_, u"Set Disc changing LastWrittenSlot[0x%x] Slot[0x%x] SoftWriteProtect[0x%x]",
                vcb_->LastWrittenSlot, vcb_->SlotNumber, domainFlags);
      }
    } else {
      YmfsLog(1, 'W', vcb_, u"Software Write Protect. Do Read Only Mount LastWrittenSlot[0x%x]", vcb_->LastWrittenSlot);
      YmfsMarkVolumeReadOnly(vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    }
  }
  if (lvd->LogicalBlockSize != kSector) {
    YmfsLog(1, 'E', vcb_, u"Invalid Logical Block Size(%d)", lvd->LogicalBlockSize);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (Get16(lvd->DomainIdentifier, 24) != (rewritable_ ? 0x0250 : 0x0260)) {
    YmfsLog(1, 'E', vcb_, u"Function returns error.  Value is %08X", kWrongDescriptor);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const ULONG integrityLength = lvd->IntegritySequenceExtent.Length;
  if (integrityLength == 0 || integrityLength > 65536) {
    YmfsLog(1, 'E', vcb_,
            integrityLength == 0 ? u"Integrity Sequence Extent Size = 0, Size=%d "
                                 : u"Integrity Sequence Extent Size > 65536! Size=%d ",
            integrityLength);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  const ULONG maps = lvd->NumberOfPartitionMaps;
  if (maps < 2 || maps > kMaxMaps) {
    YmfsLog(1, 'E', vcb_, u"Number of Partition Map[%d] err.", maps);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (!fromFsCache_ && maps != vcb_->SlotNumber + 2) {
    YmfsLog(1, 'E', vcb_, u"Set Raw Mount. NumberofPartitionMaps is different. ulNumPartitionMaps[%d] SlotNumber[%d]",
            maps, vcb_->SlotNumber);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  const UCHAR* mapTable = d + sizeof(UdfLogicalVolumeDescriptor);
  const auto* metadataMap = reinterpret_cast<const UdfMetadataPartitionMap*>(mapTable);
  for (ULONG k = 1; k < maps; ++k) {
    const auto* map =
        reinterpret_cast<const UdfPartitionMapType1*>(mapTable + sizeof(UdfMetadataPartitionMap) + 6 * (k - 1));
    if (map->PartitionMapType != 1 || map->PartitionMapLength != 6 || map->VolumeSequenceNumber != k) {
      YmfsLog(1, 'E', vcb_, u"Physical PM error.");
      return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    }
  }
  if (metadataMap->PartitionMapType != 2 || metadataMap->PartitionMapLength != 64 ||
      metadataMap->VolumeSequenceNumber != pvdVsn_) {
    YmfsLog(1, 'E', vcb_, u"Metadata PM error.");
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  auto& partition = vcb_->PhysicalPartition;
  partition.LvdLsn = lsn;
  partition.LvidsLsn = lvd->IntegritySequenceExtent.Location;
  partition.LvidsSize = integrityLength;
  vcb_->LvdSeqNumber = lvd->VolumeDescriptorSequenceNumber;
  const UdfLongAd& fsd = lvd->LogicalVolumeContentsUse;
  if (fsd.PartitionReferenceNumber != 0) {
    YmfsLog(1, 'E', vcb_, rewritable_ ? u"PRN error.  Value is %08X" : u"Function returns error.  Value is %08X",
            kWrongDescriptor);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  vcb_->FsdRsn = fsd.LogicalBlockNumber;
  vcb_->FsdSize = fsd.ExtentLength;
  if (vcb_->FsdSize < kSector || vcb_->FsdSize > 65536) {
    YmfsLog(1, 'E', vcb_, rewritable_ ? u"FsdSize error.  Value is %08X" : u"Function returns error.  Value is %08X",
            kWrongDescriptor);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  vcb_->Metadata.FeRsn = metadataMap->MetadataFileLocation;
  vcb_->Metadata.MirrorFeRsn = metadataMap->MetadataMirrorFileLocation;
  if (rewritable_) {
    vcb_->Metadata.BitmapFeRsn = metadataMap->MetadataBitmapFileLocation;
    vcb_->MetadataDuplicate = 0;
  }
  if (vcb_->Metadata.FeRsn % 32) {
    vcb_->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    YmfsLog(1, 'W', vcb_, u"FE not aligned to Block Do Read Only Mount");
  }
  if (metadataMap->Flags == 1) {
    if (rewritable_) vcb_->MetadataDuplicate = 1;
    YmfsLog(1, 'E', vcb_, u"Unsupported Metadata Partition Map Flags.  Value is %08X", kWrongDescriptor);
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  const ULONG feRsn = vcb_->Metadata.FeRsn;
  if (rewritable_ && (partition.LenSects < feRsn || partition.LenSects < vcb_->Metadata.MirrorFeRsn)) {
    if (static_cast<ULONG64>(feRsn) != static_cast<ULONG64>(partition.StartLsn) + partition.LenSects) {
      YmfsLog(1, 'E', vcb_, u"Metadata info get error.");
      return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_CANNOT_MOUNT);
    }
    YmfsLog(1, 'I', vcb_, u"Detect VDS Unlink[LastLSN - 120 + 1]. FeRsn=0x%X", feRsn);
  } else if (feRsn > partition.LenSects || vcb_->Metadata.MirrorFeRsn > partition.LenSects) {
    const UCHAR medium = vcb_->MountInfo.MediumType;
    const ULONG margin = medium == 0xF2 ? 2560 : medium == 0xF1 ? 1152 : 288;
    const ULONG64 limit = static_cast<ULONG64>(partition.LenSects) + 4095 + margin;
    if (static_cast<ULONG64>(feRsn) == static_cast<ULONG64>(partition.StartLsn) + partition.LenSects) {
      YmfsLog(1, 'I', vcb_, u"Detect VDS Unlink[LastLSN - 120 + 1]. FeRsn=0x%X", feRsn);
    } else if (feRsn >= limit) {
      YmfsLog(1, 'E', vcb_, u"Function returns error.  Value is %08X", kWrongDescriptor);
      return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_CANNOT_MOUNT);
    } else {
      YmfsLog(1, 'I', vcb_, u"Detect VDS Unlink LastLSN=0x%X >  FeRsn=0x%X", static_cast<ULONG>(limit), feRsn);
    }
  }
  const auto* typeText = reinterpret_cast<const char*>(metadataMap->PartitionTypeIdentifier + 1);
  if (std::memcmp(typeText, "*UDF Virtual Partition", 22) == 0) {
    YmfsLog(1, 'E', vcb_, u"Virtual Partition Map into Partition Map");
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  if (std::memcmp(typeText, "*UDF Sparable Partition", 23) == 0) {
    YmfsLog(1, 'E', vcb_, u"Sparable Partition Map into Partition Map");
    return YmfsMarkVolumeRawFor(irpContext_, vcb_, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  }
  maps_ = maps;
  return STATUS_SUCCESS;
}

// Makes Image an image of Copy for its position at Lsn.
BOOLEAN RestoreImage(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer& Image, const UCHAR* Copy, ULONG VdsSize,
                     ULONG Lsn) {
  RtlCopyMemory(Image.Buffer, Copy, YMFS_VDS_IMAGE_SIZE);
  return NT_SUCCESS(YmfsFixVDSLocation(IrpContext, Vcb, VdsSize, Lsn, Image.Buffer));
}

}  // namespace

NTSTATUS YmfsWalkVdsImage(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Image, ULONG Length, ULONG MvdsLsn,
                          PUCHAR DiscChangeNeeded, BOOLEAN SkipSlotChecks, BOOLEAN Rewritable) {
  VdsWalk walk(IrpContext, Vcb, MvdsLsn, DiscChangeNeeded, SkipSlotChecks, Rewritable != 0);
  return walk.Run(Image, std::min(Length, YMFS_VDS_IMAGE_SIZE));
}

BOOLEAN YmfsCheckVdsCRCAndChecksum(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Length, const void* Block) {
  const auto* bytes = static_cast<const UCHAR*>(Block);
  for (ULONG i = 0; (i + 1) * kSector <= Length; ++i) {
    const UCHAR* sector = bytes + i * kSector;
    if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, sector, kSector)) {
      YmfsLog(1, 'E', Vcb, u"CRC & Check Sum error in VDS TagId:%d", TagOf(sector).TagIdentifier);
      return FALSE;
    }
  }
  return TRUE;
}

NTSTATUS YmfsFixVDSLocation(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VdsSize, ULONG Lsn, PVOID FixedVDSBuffer) {
  if (!IrpContext || !Vcb || !FixedVDSBuffer || VdsSize == 0) {
    YmfsLog(1, 'E', Vcb, u"Invalid Parameter, IrpContext = %p, Vcb = %p, VdsSize = %ld, FixedVDSBuffer = %p",
            IrpContext, Vcb, VdsSize, FixedVDSBuffer);
    return STATUS_INVALID_PARAMETER;
  }
  auto* bytes = static_cast<PUCHAR>(FixedVDSBuffer);
  for (ULONG i = 0; (i + 1) * kSector <= VdsSize; ++i) {
    PUCHAR sector = bytes + i * kSector;
    auto& tag = *reinterpret_cast<UdfDescriptorTag*>(sector);
    tag.TagLocation = Lsn + i;
    USHORT crcLength = 0;
    switch (tag.TagIdentifier) {
      case UDF_TAG_PVD:
      case UDF_TAG_IUVD:
      case UDF_TAG_PD:
      case UDF_TAG_TD:
        crcLength = 496;
        break;
      case UDF_TAG_LVD:
        crcLength = static_cast<USHORT>(std::min<ULONG>(Vcb->SlotNumber, kMaxMaps) * 6 + 494);
        break;
      case UDF_TAG_USD:
        crcLength = 8;
        break;
      default:
        continue;
    }
    tag.CRCLength = crcLength;
    tag.DescriptorCRC = UdfTagCrc(sector + sizeof(UdfDescriptorTag), crcLength);
    tag.Checksum = 0;
    tag.Checksum = TagChecksum(&tag, sizeof(tag));
    if (tag.TagIdentifier == UDF_TAG_TD) break;
  }
  return STATUS_SUCCESS;
}

NTSTATUS YmfsParseVDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, ULONG RvdsLsn, ULONG VdsSize,
                      PUCHAR DiscChangeNeeded, UCHAR PassThroughFlag, UCHAR FromFsCache, UCHAR ToFsCache) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsParseVDS Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (!YmfsCheckWriteOnceMedium(IrpContext, Vcb)) return STATUS_UNRECOGNIZED_VOLUME;
  if (DiscChangeNeeded) *DiscChangeNeeded = 0;
  // Only what fits in one image is examined.
  const ULONG examined = std::min(VdsSize, YMFS_VDS_IMAGE_SIZE);
  // Both copies are read in one block, which the volume keeps for its next read (a mount reads the
  // sequences of every disc it looks at). An F2 disc is read from its main copy over its reserve copy
  // in one transfer; the reserve copy then joins the main one.
  const bool f2Read = !FromFsCache && Vcb->MountInfo.MediumType == 0xF2;
  KPooledBuffer& readBlock = Vcb->PhysicalPartition.VdsReadBlock;
  readBlock.Allocate(KPOOL_PAGED_CACHE_ALIGNED, f2Read ? kF2ReadSectors * kSector : kWorkingSize, jov::PoolTag("MqVD"));
  MvdsCache(Vcb).Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
  RvdsCache(Vcb).Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
  auto* block = static_cast<PUCHAR>(readBlock.Buffer);
  const UCHAR* mainCopy = block;
  const UCHAR* reserveCopy = block + YMFS_VDS_IMAGE_SIZE;

  NTSTATUS status;
  if (FromFsCache) {
    status = RwkfsrFsManagementCacheRead(Vcb, kWorkingSize, block, YMFS_FS_CACHE_VDS);
  } else if (f2Read) {
    status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, block, MvdsLsn, kF2ReadSectors, TRUE,
                                 PassThroughFlag, FALSE);
    if (NT_SUCCESS(status)) RtlMoveMemory(block + YMFS_VDS_IMAGE_SIZE, block + kF2ReserveOffset, YMFS_VDS_IMAGE_SIZE);
  } else {
    status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, block, MvdsLsn, kWorkingSize / kSector, TRUE,
                                 PassThroughFlag, FALSE);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read VDS with status %08X", status);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  if (ToFsCache) {
    status = RwkfsrFsManagementCacheWrite(Vcb, kWorkingSize, block, YMFS_FS_CACHE_VDS);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(VDS)is failed STS=0x%X", status);
      return status;
    }
  }
  const bool mainGood = YmfsCheckVdsCRCAndChecksum(IrpContext, Vcb, examined, mainCopy);
  if (!mainGood) YmfsLog(1, 'I', Vcb, u"MVDS Read or CRC or Check Sum");
  const bool reserveGood = YmfsCheckVdsCRCAndChecksum(IrpContext, Vcb, examined, reserveCopy);
  if (!mainGood && !reserveGood) {
    YmfsLog(1, 'E', Vcb, u"RVDS Read or CRC or Check Sum error.");
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  if (!mainGood) {
    YmfsLog(1, 'I', Vcb, u"Restore MVDS.");
    RtlCopyMemory(RvdsCache(Vcb).Buffer, reserveCopy, YMFS_VDS_IMAGE_SIZE);
    if (!RestoreImage(IrpContext, Vcb, MvdsCache(Vcb), reserveCopy, examined, MvdsLsn)) {
      YmfsLog(1, 'E', Vcb, u"Can not Fix MVDS.");
      return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
    }
  } else if (!reserveGood) {
    YmfsLog(1, 'I', Vcb, u"Restore RVDS.");
    RtlCopyMemory(MvdsCache(Vcb).Buffer, mainCopy, YMFS_VDS_IMAGE_SIZE);
    if (!RestoreImage(IrpContext, Vcb, RvdsCache(Vcb), mainCopy, examined, RvdsLsn)) {
      YmfsLog(1, 'E', Vcb, u"Can not Fix RVDS.");
      return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
    }
  } else {
    RtlCopyMemory(MvdsCache(Vcb).Buffer, mainCopy, YMFS_VDS_IMAGE_SIZE);
    RtlCopyMemory(RvdsCache(Vcb).Buffer, reserveCopy, YMFS_VDS_IMAGE_SIZE);
  }
  VdsWalk walk(IrpContext, Vcb, MvdsLsn, DiscChangeNeeded, FromFsCache);
  status = walk.Run(mainGood ? mainCopy : reserveCopy, examined);
  if (NT_SUCCESS(status)) YmfsLog(2, 'D', Vcb, u"Function End return value is %08X", STATUS_SUCCESS);
  return status;
}
