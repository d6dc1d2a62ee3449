// The Volume Descriptor Sequence writer.
//
// The two VDS images in the Vcb (main and reserve, 32 KiB each) are the truth between writes: every
// patch lands in them first (volume label, metadata and FSD locations, soft write-protect, the
// rollback's partition maps, the rewritable disc's bitmap extents) and they are then written to the
// last written disc. A rewritable disc gets both anchors with them, the end of the disc first; a
// write-once disc gets one reserved, verified write of both copies. The images written also go to
// the FS-management cache.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "structures/osta_unicode.h"
#include "structures/udf_crc.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kVdsTag = jov::PoolTag("MqVD");
constexpr ULONG kAnchorTag = jov::PoolTag("MqAF");
constexpr ULONG kBlock = 0x10000;  // one write block of 32 sectors
constexpr ULONG kF2ReserveOffset = 0x40000;
constexpr ULONG kRecordedDescriptor = 512;  // PVD, IUVD, PD: CRC length 496

void PutLabel(PVCB Vcb, PUCHAR Field, ULONG FieldSize) { YmfsPutLabel(Vcb, Field, FieldSize); }

}  // namespace

void YmfsPutLabel(PVCB Vcb, PUCHAR Field, ULONG FieldSize) {
  std::memset(Field, 0, FieldSize);
  LONG count = Vcb->VolumeLabel.Length / sizeof(WCHAR);
  if (count == 0 || !Vcb->VolumeLabel.Buffer) return;
  ULONG compressionId = 8;
  for (LONG i = 0; i < count; ++i) {
    if (Vcb->VolumeLabel.Buffer[i] >= 0x80) compressionId = 16;
  }
  const LONG room = static_cast<LONG>((FieldSize - 2) / (compressionId / 8));
  if (count > room) count = room;
  const LONG length = UDFCompressUnicode(count, compressionId, Vcb->VolumeLabel.Buffer, Field);
  Field[FieldSize - 1] = static_cast<UCHAR>(length);
}

namespace {

// Renews the CRC and checksum of a patched descriptor recorded in RecordedLength bytes.
void Refinish(PUCHAR Descriptor, ULONG RecordedLength) {
  const auto* tag = reinterpret_cast<const UdfDescriptorTag*>(Descriptor);
  UdfFinishDescriptorTag(Descriptor, RecordedLength, tag->TagIdentifier, tag->TagSerialNumber, tag->TagLocation);
}

struct Patch {
  PIRP_CONTEXT irpContext;
  PVCB vcb;
  ULONG lastLba;
  UCHAR updateSpaceInfo;
  ULONG writeProtectRequest;
  bool cartridgeRead;
  ULONG mediaUniqueId;
};

void PatchLvd(const Patch& p, PUCHAR Descriptor) {
  PVCB Vcb = p.vcb;
  auto* lvd = reinterpret_cast<UdfLogicalVolumeDescriptor*>(Descriptor);
  auto* map = reinterpret_cast<UdfMetadataPartitionMap*>(Descriptor + sizeof(UdfLogicalVolumeDescriptor));
  map->Flags = p.updateSpaceInfo ? 0 : 1;
  map->MetadataFileLocation = Vcb->Metadata.FeRsn;
  map->MetadataMirrorFileLocation = Vcb->Metadata.MirrorFeRsn;
  lvd->LogicalVolumeContentsUse.LogicalBlockNumber = Vcb->FsdRsn;
  PutLabel(Vcb, lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier));
  if (p.updateSpaceInfo && Vcb->IsREMedium) map->MetadataBitmapFileLocation = Vcb->Metadata.BitmapFeRsn;
  if (map->MetadataFileLocation % 32 != 0) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_DISK_CORRUPT_ERROR);
    YmfsRaiseStatus(p.irpContext, STATUS_DISK_CORRUPT_ERROR);
  }
  UCHAR& domainFlags = lvd->DomainIdentifier[26];
  if (p.writeProtectRequest == 1) domainFlags |= UDF_DOMAIN_FLAG_SOFT_WRITE_PROTECT;
  if (p.writeProtectRequest == 2) domainFlags &= static_cast<UCHAR>(~UDF_DOMAIN_FLAG_SOFT_WRITE_PROTECT);
  const ULONG slot = Vcb->SlotNumber;
  ULONG crcLength = 494 + 6 * slot;
  if (Vcb->RollbackMode) {
    crcLength = YmfsSetPartitionMaps(Descriptor, slot);
    PUCHAR maps = Descriptor + sizeof(UdfLogicalVolumeDescriptor) + sizeof(UdfMetadataPartitionMap);
    for (ULONG i = slot + 1; i < Vcb->TotalNumberOfDiscs && maps + 6 * (i + 1) <= Descriptor + YMFS_SECTOR_SIZE; ++i) {
      std::memset(maps + 6 * i, 0, 6);
    }
  }
  if (crcLength > YMFS_SECTOR_SIZE - sizeof(UdfDescriptorTag)) crcLength = YMFS_SECTOR_SIZE - sizeof(UdfDescriptorTag);
  Refinish(Descriptor, crcLength + sizeof(UdfDescriptorTag));
}

// Patches the descriptors of one image; stops at the first sector that is no descriptor of a VDS.
void PatchImage(const Patch& p, PUCHAR Image, ULONG ImageSize) {
  PVCB Vcb = p.vcb;
  for (ULONG offset = 0; offset + YMFS_SECTOR_SIZE <= ImageSize; offset += YMFS_SECTOR_SIZE) {
    const PUCHAR descriptor = Image + offset;
    const USHORT tagId = reinterpret_cast<const UdfDescriptorTag*>(descriptor)->TagIdentifier;
    YmfsLog(4, 'D', Vcb, u"DescContainer->tag.usId:0x%02X", tagId);
    switch (tagId) {
      case UDF_TAG_PVD: {
        if (!Vcb->RollbackMode) break;
        auto* pvd = reinterpret_cast<UdfPrimaryVolumeDescriptor*>(descriptor);
        YmfsMakeVolumeIdentifier(Vcb, pvd->VolumeIdentifier);
        pvd->VolumeSequenceNumber = static_cast<USHORT>(Vcb->SlotNumber + 1);
        if (p.cartridgeRead && p.mediaUniqueId != 0) {
          YmfsMakeVolumeSetIdentifier(Vcb, p.mediaUniqueId, pvd->VolumeSetIdentifier);
        }
        Refinish(descriptor, kRecordedDescriptor);
        break;
      }
      case UDF_TAG_IUVD: {
        auto* iuvd = reinterpret_cast<UdfImplementationUseVolumeDescriptor*>(descriptor);
        PutLabel(Vcb, iuvd->LogicalVolumeIdentifier, sizeof(iuvd->LogicalVolumeIdentifier));
        Refinish(descriptor, kRecordedDescriptor);
        break;
      }
      case UDF_TAG_PD: {
        if (!p.updateSpaceInfo || !Vcb->IsREMedium) break;
        auto* pd = reinterpret_cast<UdfPartitionDescriptor*>(descriptor);
        const ULONG end = p.lastLba - YmfsEndReserveSectors(Vcb->MountInfo.MediumType);
        pd->PartitionHeader.UnallocatedSpaceBitmap.ExtentPosition = Vcb->UsbLocation;
        pd->PartitionHeader.UnallocatedSpaceBitmap.ExtentLength =
            Vcb->UsbLocation ? ((end - 4088) / 8 + 2047) & ~2047u : 0;
        Refinish(descriptor, kRecordedDescriptor);
        break;
      }
      case UDF_TAG_LVD:
        PatchLvd(p, descriptor);
        break;
      case UDF_TAG_USD:
      case UDF_TAG_TD:
        break;
      default:
        return;
    }
  }
}

void MakeAnchor(PVCB Vcb, PUCHAR Sector, ULONG Location, ULONG LastLba) {
  auto* anchor = reinterpret_cast<UdfAnchorVolumeDescriptorPointer*>(Sector);
  anchor->MainVolumeDescriptorSequenceExtent = {YMFS_VDS_IMAGE_SIZE, YMFS_RE_VDS_LSN + 16};
  anchor->ReserveVolumeDescriptorSequenceExtent = {YMFS_VDS_IMAGE_SIZE, LastLba - 31};
  UdfFinishDescriptorTag(Sector, sizeof(*anchor), UDF_TAG_AVDP, Vcb->TagSerialNumber, Location);
}

NTSTATUS Failed(PVCB Vcb, NTSTATUS status) {
  YmfsLog(1, 'E', Vcb, YMFS_FUNCTION_ERROR, status);
  return status;
}

// A verified write and the cache synchronisation, logged as the VDS writer reports them.
NTSTATUS WriteAndSync(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Buffer, ULONG Lsn, ULONG Sectors, ULONG WriteUnit,
                      PCWSTR WriteFailure) {
  const NTSTATUS status =
      YmfsWriteVolumeInfo(IrpContext, Vcb, Buffer, Lsn, Sectors, WriteUnit, WriteFailure, YMFS_FUNCTION_ERROR);
  if (NT_SUCCESS(status)) YmfsLog(4, 'D', Vcb, u"SCSI cmd SyncDriveCache success.");
  return status;
}

NTSTATUS ReadLastLba(PIRP_CONTEXT IrpContext, PVCB Vcb, PULONG LastLba) {
  IO_STATUS_BLOCK ioStatus{};
  return RwkfsrReadCapacity(IrpContext, Vcb->TargetDeviceObject, Vcb, SLOT_NO_CHANGE, LastLba, nullptr, &ioStatus);
}

}  // namespace

NTSTATUS YmfsUpdateVDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG ImageSize, UCHAR UpdateSpaceInfo,
                       ULONG WriteProtectRequest) {
  KPooledBuffer& main = MvdsCache(Vcb);
  KPooledBuffer& reserve = RvdsCache(Vcb);
  if (!main.Buffer || !reserve.Buffer || main.Length < YMFS_VDS_IMAGE_SIZE || reserve.Length < YMFS_VDS_IMAGE_SIZE) {
    return Failed(Vcb, STATUS_INVALID_PARAMETER);
  }
  const bool f2 = Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2;
  const bool rewritable = Vcb->IsREMedium != 0;
  KPooledBuffer buffer1, buffer2, anchors;
  jov::TerminationHandler release([&](bool) {
    buffer1.Free();
    buffer2.Free();
    anchors.Free();
  });
  buffer1.Allocate(KPOOL_PAGED_CACHE_ALIGNED, f2 ? 2 * kF2ReserveOffset : kBlock, kVdsTag);
  buffer2.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kBlock, kVdsTag);
  if (rewritable) anchors.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kBlock, kAnchorTag);

  Patch patch{IrpContext, Vcb, 0, UpdateSpaceInfo, WriteProtectRequest, false, 0};
  if (Vcb->RollbackMode) {
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    const NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
    if (NT_SUCCESS(status)) {
      patch.cartridgeRead = true;
      patch.mediaUniqueId = CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_MEDIA_UNIQUE_ID);
    } else {
      YmfsLog(1, 'W', Vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", status);
    }
  }
  if (rewritable && !NT_SUCCESS(ReadLastLba(IrpContext, Vcb, &patch.lastLba))) patch.lastLba = 0;

  if (Vcb->SlotNumber != Vcb->LastWrittenSlot) {
    YmfsLog(4, 'D', Vcb, u"--------------------------------------->>");
    YmfsLog(4, 'D', Vcb, u"Call DiscChange(LAST_WRITTEN_SLOT). From:%02d, To:%02d", Vcb->SlotNumber,
            Vcb->LastWrittenSlot);
    YmfsLog(4, 'D', Vcb, u"<<---------------------------------------");
  }
  WCHAR requester[] = u"YmfsUpdateVDS";
  const NTSTATUS changed = RwkfsrDiscChangeforVarious(IrpContext, Vcb, LAST_WRITTEN_SLOT, requester);
  if (!NT_SUCCESS(changed)) YmfsLog(1, 'E', Vcb, u"disc change error. error Status=%08X", changed);

  // The images are 32 KiB; a larger size from the disc cannot widen the walk.
  const ULONG walked = ImageSize < YMFS_VDS_IMAGE_SIZE ? ImageSize : YMFS_VDS_IMAGE_SIZE;
  const auto mainImage = static_cast<PUCHAR>(main.Buffer);
  const auto reserveImage = static_cast<PUCHAR>(reserve.Buffer);
  PatchImage(patch, mainImage, walked);
  PatchImage(patch, reserveImage, walked);

  const auto b1 = static_cast<PUCHAR>(buffer1.Buffer);
  const auto b2 = static_cast<PUCHAR>(buffer2.Buffer);
  ULONG lastLba = 0;
  if (rewritable) {
    if (!NT_SUCCESS(ReadLastLba(IrpContext, Vcb, &lastLba))) {
      YmfsLog(1, 'E', Vcb, u"Failed getting last LSN.");
      return STATUS_UNSUCCESSFUL;
    }
    const auto a = static_cast<PUCHAR>(anchors.Buffer);
    MakeAnchor(Vcb, a, YMFS_RE_VDS_LSN, lastLba);
    MakeAnchor(Vcb, a + YMFS_SECTOR_SIZE, lastLba, lastLba);
    std::memcpy(b1, a, YMFS_SECTOR_SIZE);
    std::memcpy(b1 + YMFS_VDS_IMAGE_SIZE, mainImage, YMFS_VDS_IMAGE_SIZE);
    std::memcpy(b2, reserveImage, YMFS_VDS_IMAGE_SIZE);
    std::memcpy(b2 + kBlock - YMFS_SECTOR_SIZE, a + YMFS_SECTOR_SIZE, YMFS_SECTOR_SIZE);
  } else {
    std::memcpy(b1, mainImage, YMFS_VDS_IMAGE_SIZE);
    std::memcpy(b1 + (f2 ? kF2ReserveOffset : YMFS_VDS_IMAGE_SIZE), reserveImage, YMFS_VDS_IMAGE_SIZE);
    if (f2) {
      std::memcpy(b2, mainImage, YMFS_VDS_IMAGE_SIZE);
      std::memcpy(b2 + YMFS_VDS_IMAGE_SIZE, reserveImage, YMFS_VDS_IMAGE_SIZE);
    }
  }

  const ULONG first = Lsn & ~31u;
  YmfsLog(4, 'D', Vcb, u"Write Sector Num:0x%08X", first);
  NTSTATUS status;
  if (rewritable) {
    YmfsKeepFsCacheImage(Vcb, &Vcb->FsCacheAnchorBlock2, b2, kBlock);
    status = WriteAndSync(IrpContext, Vcb, b2, lastLba - 31, 32, 32, YMFS_FUNCTION_ERROR);
    if (!NT_SUCCESS(status)) return status;
    YmfsKeepFsCacheImage(Vcb, &Vcb->FsCacheAnchorBlock1, b1, kBlock);
    status = WriteAndSync(IrpContext, Vcb, b1, Lsn, 32, 32, YMFS_FUNCTION_ERROR);
    if (!NT_SUCCESS(status)) return status;
  } else {
    YmfsKeepFsCacheImage(Vcb, &Vcb->FsCacheVdsBlock, f2 ? b2 : b1, kBlock);
    if (f2) {
      status = YmfsReserveVolumeInfo(IrpContext, Vcb, first, 256);
      if (!NT_SUCCESS(status)) return status;
    }
    const ULONG writeUnit = f2 && Vcb->MaxVolumeInfoWriteSize == 0x80000 ? 256 : 32;
    status = WriteAndSync(IrpContext, Vcb, b1, first, f2 ? 256 : 32, writeUnit,
                          u"YmfsPerformDiskVerifyWrite error. Status[%08X]");
    if (!NT_SUCCESS(status)) return status;
    if (!Vcb->VerifyOnWrite) {
      RWKFS_BLOCK_RANGE range{static_cast<LONG>(Vcb->LastWrittenSlot), first,
                              ((Vcb->PhysicalPartition.VdsSize + 0xFFFF) / YMFS_SECTOR_SIZE) & ~31u};
      status = YmfsVerifyRange(IrpContext, Vcb, LAST_WRITTEN_SLOT, &range);
      if (!NT_SUCCESS(status)) return Failed(Vcb, status);
      YmfsLog(4, 'D', Vcb, u"SCSI cmd VerifyRange success.");
    }
  }
  YmfsLog(4, 'D', Vcb, u"SCSI cmd WriteVerify success.");
  return STATUS_SUCCESS;
}
