// The two anchors of a write-once disc: at sector 256 and at the last sector of the volume. The first
// good anchor gives the extents of the two volume descriptor sequences; on a writable mount a bad
// anchor is rebuilt from the good one and written back.
#include <cstddef>
#include <cstring>

#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"
#include "structures/udf_crc.h"
#include "structures/udf_tag.h"
#include "volume/volume_descriptors.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kBlockSize = kBlockSectors * kSector;
constexpr ULONG kFirstAnchorLsn = 256;
constexpr USHORT kAnchorCrcLength = 496;

// One anchor as read: its block, where the block lies and where the anchor lies in it.
struct AnchorBlock {
  KPooledBuffer buffer;
  ULONG blockLsn = 0;
  ULONG anchorLsn = 0;
  ULONG offset = 0;  // byte offset of the anchor in the block
  ULONG64 cachePosition = 0;
  int number = 1;
  bool readFailed = false;
  bool good = false;

  ~AnchorBlock() { buffer.Free(); }
  UdfAnchorVolumeDescriptorPointer* Anchor() {
    return reinterpret_cast<UdfAnchorVolumeDescriptorPointer*>(static_cast<PUCHAR>(buffer.Buffer) + offset);
  }
};

bool Accepted(IRP_CONTEXT* IrpContext, UdfAnchorVolumeDescriptorPointer* anchor) {
  return anchor->Tag.TagIdentifier == UDF_TAG_AVDP && YmfsCheckDescriptorCRCAndChecksum(IrpContext, anchor, kSector);
}

// Reads one anchor's block from the disc or the cache and judges the anchor; stores a good block
// into the cache when asked. Returns the cache write status.
NTSTATUS ReadAnchor(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, UCHAR PassThroughFlag, UCHAR FromFsCache,
                    UCHAR ToFsCache, AnchorBlock& block, ULONG sectors, ULONG tag) {
  block.buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kBlockSize, tag);
  NTSTATUS status = FromFsCache
                        ? RwkfsrFsManagementCacheRead(Vcb, kBlockSize, block.buffer.Buffer, block.cachePosition)
                        : YmfsPerformDiskRead(IrpContext, Vcb, Slot, block.buffer.Buffer, block.blockLsn, sectors, TRUE,
                                              PassThroughFlag, FALSE);
  // The messages of the second anchor name its block, as the recovery tools expect.
  const ULONG shown = block.number == 1 ? block.anchorLsn : block.blockLsn;
  if (!NT_SUCCESS(status)) {
    block.readFailed = true;
    YmfsLog(1, 'E', Vcb, block.number == 1 ? u"Read AVDP1 failed. LSN=0x%X" : u"Read AVDP2 failed. LSN=0x%X", shown);
    return STATUS_SUCCESS;
  }
  block.good = Accepted(IrpContext, block.Anchor());
  if (!block.good) {
    YmfsLog(1, 'E', Vcb, block.number == 1 ? u"AVDP1 is Illegal. LSN=0x%X" : u"AVDP2 is Illegal. LSN=0x%X", shown);
    return STATUS_SUCCESS;
  }
  if (!ToFsCache) return STATUS_SUCCESS;
  status = RwkfsrFsManagementCacheWrite(Vcb, kBlockSize, block.buffer.Buffer, block.cachePosition);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb,
            block.number == 1 ? u"RwkfsrFsManagementCacheWrite(AVDP1) is failed STS=0x%X"
                              : u"RwkfsrFsManagementCacheWrite(AVDP2)is failed STS=0x%X",
            status);
  }
  return status;
}

bool SameExtents(const UdfAnchorVolumeDescriptorPointer* a, const UdfAnchorVolumeDescriptorPointer* b) {
  return std::memcmp(&a->MainVolumeDescriptorSequenceExtent, &b->MainVolumeDescriptorSequenceExtent,
                     2 * sizeof(UdfExtentAd)) == 0;
}

// Up to MaxWriteMetaRetry attempts to write the rebuilt block; TRUE when one succeeded or none was
// made.
bool WriteRebuiltBlock(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, AnchorBlock& block) {
  const bool first = block.number == 1;
  RWKFS_BLOCK_RANGE range{static_cast<LONG>(Vcb->LastWrittenSlot), block.blockLsn, kBlockSectors};
  for (ULONG attempt = 0; attempt < Vcb->MaxWriteMetaRetry; ++attempt) {
    NTSTATUS status;
    if (Vcb->MountInfo.MediumType == 0xF2) {
      status = YmfsReserveWriteRange(IrpContext, Vcb, Slot, &range);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x", block.blockLsn, kBlockSectors,
                status);
        YmfsSyncDriveCache(IrpContext, Vcb, Slot);
        continue;
      }
    }
    const NTSTATUS written = YmfsPerformDiskVerifyWrite(IrpContext, Vcb, Slot, block.buffer.Buffer, block.blockLsn,
                                                        kBlockSectors, kBlockSectors, TRUE, FALSE);
    if (!NT_SUCCESS(written)) {
      YmfsLog(1, 'E', Vcb,
              first ? u"Failed to write restore AVDP1, Status  %08X" : u"Failed to write restore AVDP2, Status  %08X",
              written);
    }
    status = YmfsSyncDriveCache(IrpContext, Vcb, Slot);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb,
              first ? u"Failed to syncronize cache restore AVDP1, Status  %08X"
                    : u"Failed to syncronize cache restore AVDP2, Status  %08X",
              status);
      continue;
    }
    if (!NT_SUCCESS(written)) continue;
    if (!Vcb->VerifyOnWrite && !Vcb->IsREMedium) {
      status = YmfsVerifyRange(IrpContext, Vcb, Slot, &range);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb,
                first ? u"Failed to verify restore AVDP1, Status  %08X" : u"Failed to verify restore AVDP2, Status  %08X",
                status);
        continue;
      }
    }
    YmfsLog(1, 'I', Vcb, first ? u"success restore AVDP1" : u"success restore AVDP2");
    return true;
  }
  return Vcb->MaxWriteMetaRetry == 0;
}

}  // namespace

NTSTATUS YmfsParseAVDP(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, ULONG VolumeSectors, UCHAR PassThroughFlag,
                       UCHAR FromFsCache, UCHAR ToFsCache, BOOLEAN MayRepair) {
  if (!YmfsCheckWriteOnceMedium(IrpContext, Vcb)) return STATUS_UNRECOGNIZED_VOLUME;
  AnchorBlock first;
  first.blockLsn = first.anchorLsn = kFirstAnchorLsn;
  first.cachePosition = YMFS_FS_CACHE_AVDP1;
  NTSTATUS status = ReadAnchor(IrpContext, Vcb, Slot, PassThroughFlag, FromFsCache, ToFsCache, first, kBlockSectors,
                               jov::PoolTag("Mq21"));
  if (!NT_SUCCESS(status)) return status;

  AnchorBlock second;
  second.number = 2;
  second.anchorLsn = VolumeSectors - 1;
  second.blockLsn = second.anchorLsn & ~(kBlockSectors - 1);
  second.offset = (second.anchorLsn - second.blockLsn) * kSector;
  second.cachePosition = YMFS_FS_CACHE_AVDP2;
  status = ReadAnchor(IrpContext, Vcb, Slot, PassThroughFlag, FromFsCache, ToFsCache, second,
                      VolumeSectors - second.blockLsn, jov::PoolTag("Mq23"));
  if (!NT_SUCCESS(status)) return status;

  AnchorBlock* chosen = nullptr;
  if (first.good) {
    YmfsLog(2, 'D', Vcb, u"Read from AVDP1");
    chosen = &first;
  } else if (second.good) {
    YmfsLog(2, 'D', Vcb, u"Read from AVDP2");
    chosen = &second;
  } else {
    YmfsLog(1, 'I', Vcb, u"AVDP1 and AVPD2 read failed.");
    ULONG mountStatus = RWKFS_MOUNT_STATUS_CANNOT_MOUNT;
    if (first.readFailed && second.readFailed) {
      YmfsLog(1, 'E', Vcb, u"AVDP Read error with Status  %08X", STATUS_UNRECOGNIZED_VOLUME);
      mountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
    } else {
      YmfsLog(1, 'E', Vcb, u"AVDP Checksum, CRC, TagID error with Status  %08X", STATUS_UNRECOGNIZED_VOLUME);
    }
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, mountStatus);
  }

  const UdfAnchorVolumeDescriptorPointer* anchor = chosen->Anchor();
  // Every position of the partition record is cleared; the sequence images stay with their buffers.
  RtlZeroMemory(&Vcb->PhysicalPartition, offsetof(decltype(Vcb->PhysicalPartition), VdsBuffers));
  Vcb->PhysicalPartition.MvdsLsn = anchor->MainVolumeDescriptorSequenceExtent.Location;
  Vcb->PhysicalPartition.RvdsLsn = anchor->ReserveVolumeDescriptorSequenceExtent.Location;
  Vcb->PhysicalPartition.VdsSize = anchor->MainVolumeDescriptorSequenceExtent.Length;
  Vcb->TagSerialNumber = anchor->Tag.TagSerialNumber;

  if (first.good && second.good && !SameExtents(first.Anchor(), second.Anchor())) {
    second.good = false;
    YmfsLog(1, 'I', Vcb, u"AVDP2 restore enable.");
  }
  if (Vcb->MountInfo.WriteProtectReasonFlags != 0 || (first.good && second.good)) return STATUS_SUCCESS;

  AnchorBlock& bad = first.good ? second : first;
  // A disc another system recorded is never written to: it is only read.
  if (!MayRepair) {
    YmfsLog(1, 'W', Vcb, u"AVDP%d is not restored on a volume of unknown origin. Make READ ONLY.", bad.number);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
    return STATUS_SUCCESS;
  }
  YmfsLog(1, 'I', Vcb, bad.number == 1 ? u"AVDP1 restore." : u"AVDP2 restore.");
  YmfsRebuildAnchor(bad.Anchor(), chosen->Anchor(), bad.anchorLsn);
  if (!WriteRebuiltBlock(IrpContext, Vcb, Slot, bad)) {
    YmfsLog(1, 'I', Vcb, u"Fail to reconstruct AVDP. Make READ ONLY.");
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
    return STATUS_SUCCESS;
  }
  if (!ToFsCache) return STATUS_SUCCESS;
  status = RwkfsrFsManagementCacheWrite(Vcb, kBlockSize, bad.buffer.Buffer, bad.cachePosition);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(AVDP=0x%X)is failed STS=0x%X",
            static_cast<ULONG>(bad.cachePosition), status);
  }
  return status;
}

void YmfsRebuildAnchor(UdfAnchorVolumeDescriptorPointer* bad, const UdfAnchorVolumeDescriptorPointer* good, ULONG lsn) {
  bad->MainVolumeDescriptorSequenceExtent = good->MainVolumeDescriptorSequenceExtent;
  bad->ReserveVolumeDescriptorSequenceExtent = good->ReserveVolumeDescriptorSequenceExtent;
  bad->Tag.TagIdentifier = good->Tag.TagIdentifier;
  bad->Tag.DescriptorVersion = good->Tag.DescriptorVersion;
  bad->Tag.TagSerialNumber = good->Tag.TagSerialNumber;
  bad->Tag.TagLocation = lsn;
  bad->Tag.CRCLength = kAnchorCrcLength;
  bad->Tag.DescriptorCRC = UdfTagCrc(reinterpret_cast<PUCHAR>(bad) + sizeof(UdfDescriptorTag), kAnchorCrcLength);
  bad->Tag.Checksum = 0;
  bad->Tag.Checksum = TagChecksum(&bad->Tag, sizeof(UdfDescriptorTag));
}
