// The anchors and descriptor sequences of a rewritable disc, which lie at fixed places: anchor 1 at 256
// with the main sequence in sectors 272-287 of its 32-sector block, and the last block of the disc
// (L - 31 to L) with the reserve sequence in its first 16 sectors and anchor 2 in its last.
//
// A usable anchor is chosen (anchor 1 first), both sequence images are made copies of its sequence for
// their own places, and a missing or disagreeing anchor is written back, its block completed from the
// aligned image (never the zeros of a failed read). A disc is blank only when both anchor places read
// as zeros. Every length a descriptor gives is bounded by the images, and addresses are summed in 64
// bits: a next writable address outside the partition makes the volume read-only.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "drive/drive_medium.h"
#include "format/format.h"
#include "format/re_structures.h"
#include "fs_cache/fs_cache.h"
#include "kernel/seh.h"
#include "mount/mount_sequence.h"
#include "structures/osta_unicode.h"
#include "structures/udf_crc.h"
#include "structures/udf_tag.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kBlockSize = kBlockSectors * kSector;
constexpr ULONG kAnchor1Lsn = 256;
constexpr ULONG kMvdsLsn = 272;
constexpr ULONG kSequenceSectors = YMFS_VDS_IMAGE_SIZE / kSector;  // 16
constexpr ULONG kMaxSequenceBytes = 0x10000;
constexpr ULONG kNameBytes = 190;
constexpr ULONG kFsdVolumeIdentifier = 112;  // the logical volume identifier in a file set descriptor
constexpr LONG kDstringBytes = 128;
constexpr LONG kLabelCharacters = 63;

// One anchor block as read: where it lies, where its anchor and its sequence lie in it, and the
// judgement of its anchor.
struct AnchorBlock {
  KPooledBuffer buffer;
  int number;
  ULONG blockLsn;
  ULONG anchorSector;    // in the block
  ULONG sequenceSector;  // in the block
  ULONG64 cacheOffset;
  bool readFailed = false;
  bool blank = false;
  bool usable = false;

  ~AnchorBlock() { buffer.Free(); }
  PUCHAR Sector(ULONG i) const { return static_cast<PUCHAR>(buffer.Buffer) + i * kSector; }
  UdfAnchorVolumeDescriptorPointer* Anchor() const {
    return reinterpret_cast<UdfAnchorVolumeDescriptorPointer*>(Sector(anchorSector));
  }
  ULONG AnchorLsn() const { return blockLsn + anchorSector; }
};

bool AllZero(const UCHAR* data, ULONG length) {
  return std::all_of(data, data + length, [](UCHAR b) { return b == 0; });
}

// Marks the volume raw without the drive alarm (the wrong medium, an image that cannot be placed).
NTSTATUS MarkRawQuietly(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MountStatus) {
  RwkfsrMarkVolumeRawWith(Vcb, MountStatus, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
  return STATUS_UNRECOGNIZED_VOLUME;
}

NTSTATUS CheckMedium(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (YmfsIsRewritableMedium(static_cast<UCHAR>(Vcb->MountInfo.MediumType))) return STATUS_SUCCESS;
  YmfsLog(1, 'E', Vcb, u"Not RE Medium.  MediumType is %08X", Vcb->MountInfo.MediumType);
  return MarkRawQuietly(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
}

// Reads a block from the disc or the management cache and judges its anchor.
void ReadBlock(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, UCHAR FromFsCache, AnchorBlock& block) {
  RtlZeroMemory(block.buffer.Buffer, kBlockSize);
  const NTSTATUS status =
      FromFsCache ? RwkfsrFsManagementCacheRead(Vcb, kBlockSize, block.buffer.Buffer, block.cacheOffset)
                  : YmfsPerformDiskRead(IrpContext, Vcb, Slot, block.buffer.Buffer, block.blockLsn, kBlockSectors, TRUE,
                                        0, FALSE);
  const bool first = block.number == 1;
  if (!NT_SUCCESS(status)) {
    block.readFailed = true;
    if (first) {
      YmfsLog(1, 'E', Vcb, u"Read AVDP1 and MVDS failed.");
    } else {
      YmfsLog(1, 'E', Vcb, u"Read AVDP2 and MVDS failed. LSN=0x%X", block.blockLsn);
    }
    return;
  }
  const auto* anchor = block.Anchor();
  block.usable = anchor->Tag.TagIdentifier == UDF_TAG_AVDP && YmfsCheckDescriptorCRCAndChecksum(IrpContext, anchor, kSector);
  if (block.usable) return;
  // Zeros read from the medium are a blank place; from the cache they are only a bad anchor.
  block.blank = !FromFsCache && AllZero(block.Sector(block.anchorSector), kSector);
  if (block.blank) {
    YmfsLog(1, 'E', Vcb, first ? u"AVDP1 is all zero." : u"AVDP2 is all zero.");
  } else if (first) {
    YmfsLog(1, 'E', Vcb, u"AVDP1 is Illegal.");
  } else {
    YmfsLog(1, 'E', Vcb, u"AVDP2 is Illegal. LSN=0x%X", block.blockLsn);
  }
}

NTSTATUS StoreBlock(PVCB Vcb, const AnchorBlock& block, PCWSTR Failure) {
  const NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, kBlockSize, block.buffer.Buffer, block.cacheOffset);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, Failure, status);
  return status;
}

// Writes a rebuilt block back, up to MaxWriteMetaRetry + 1 attempts; TRUE when one succeeded.
bool WriteBack(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, const AnchorBlock& block) {
  const bool first = block.number == 1;
  for (ULONG attempt = 0; attempt <= Vcb->MaxWriteMetaRetry; ++attempt) {
    const NTSTATUS written = YmfsPerformDiskVerifyWrite(IrpContext, Vcb, Slot, block.buffer.Buffer, block.blockLsn,
                                                        kBlockSectors, kBlockSectors, TRUE, FALSE);
    if (!NT_SUCCESS(written)) {
      YmfsLog(1, 'E', Vcb,
              first ? u"Failed to write restore AVDP1, Status  %08X" : u"Failed to write restore AVDP2, Status  %08X",
              written);
    }
    const NTSTATUS synced = YmfsSyncDriveCache(IrpContext, Vcb, Slot);
    if (!NT_SUCCESS(synced)) {
      YmfsLog(1, 'E', Vcb,
              first ? u"Failed to syncronize cache restore AVDP1, Status  %08X"
                    : u"Failed to syncronize cache restore AVDP2, Status  %08X",
              synced);
    }
    if (NT_SUCCESS(written) && NT_SUCCESS(synced)) {
      YmfsLog(1, 'I', Vcb, first ? u"success restore AVDP1 Status  %08X" : u"success restore AVDP2 Status  %08X",
              written);
      return true;
    }
  }
  return false;
}

bool SameExtents(const UdfAnchorVolumeDescriptorPointer* a, const UdfAnchorVolumeDescriptorPointer* b) {
  return std::memcmp(&a->MainVolumeDescriptorSequenceExtent, &b->MainVolumeDescriptorSequenceExtent,
                     2 * sizeof(UdfExtentAd)) == 0;
}

// Makes Image a copy of Source placed at Lsn.
bool PlaceImage(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer& Image, const UCHAR* Source, ULONG Lsn) {
  RtlCopyMemory(Image.Buffer, Source, YMFS_VDS_IMAGE_SIZE);
  return NT_SUCCESS(YmfsFixVDSLocation(IrpContext, Vcb, YMFS_VDS_IMAGE_SIZE, Lsn, Image.Buffer));
}

// The next writable address after a good sequence: past the space bitmap, both metadata entries and
// the metadata bitmap's entry, rounded up to a block. Summed in 64 bits; outside the partition the
// volume is read-only.
void ComputeNwa(PVCB Vcb) {
  const ULONG64 s = Vcb->PhysicalPartition.StartLsn;
  const ULONG64 a = static_cast<ULONG64>(Vcb->UsbLocation) + Vcb->UsbLength / kSector + s;
  const ULONG64 b = static_cast<ULONG64>(Vcb->Metadata.FeRsn) + 16 + s;
  const ULONG64 c = static_cast<ULONG64>(Vcb->Metadata.MirrorFeRsn) + 16 + s;
  const ULONG64 d = Vcb->Metadata.BitmapFeRsn == 0xFFFFFFFF ? s : static_cast<ULONG64>(Vcb->Metadata.BitmapFeRsn) + 1 + s;
  const ULONG64 nwa = (std::max({a, b, c, d}) + kBlockSectors - 1) / kBlockSectors * kBlockSectors;
  const ULONG64 end = s + Vcb->PhysicalPartition.LenSects;
  Vcb->NWA = nwa > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(nwa);
  if (s && Vcb->PhysicalPartition.LenSects && nwa >= end) {
    YmfsLog(1, 'W', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X (UnlinkedVDS)", Vcb->NWA,
            Vcb->PhysicalPartition.StartLsn, Vcb->PhysicalPartition.LenSects);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  }
}

NTSTATUS ParseAnchors(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, ULONG VolumeSectors, UCHAR FromFsCache,
                      UCHAR ToFsCache) {
  NTSTATUS status = CheckMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  if (VolumeSectors < kAnchor1Lsn + 2 * kBlockSectors) {
    YmfsLog(1, 'E', Vcb, u"AVDP Read error with Status  %08X", STATUS_UNRECOGNIZED_VOLUME);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  const ULONG last = VolumeSectors - 1;
  AnchorBlock first{{}, 1, kAnchor1Lsn, 0, kMvdsLsn - kAnchor1Lsn, YMFS_FS_CACHE_AVDP1};
  // The last block of the disc: a disc whose size is not whole blocks still gives 32 sectors ending at L.
  AnchorBlock second{{}, 2, last - (kBlockSectors - 1), kBlockSectors - 1, 0, YMFS_FS_CACHE_AVDP2};
  if (!YmfsTryAllocate(&first.buffer, kBlockSize, jov::PoolTag("Mq21"))) {
    YmfsLog(1, 'E', Vcb, u"TempBuffer1 Allocate err");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ReadBlock(IrpContext, Vcb, Slot, FromFsCache, first);
  auto& partition = Vcb->PhysicalPartition;
  MvdsCache(Vcb).Free();
  RvdsCache(Vcb).Free();
  RtlZeroMemory(&partition, offsetof(std::remove_reference_t<decltype(partition)>, VdsBuffers));
  MvdsCache(Vcb).Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
  RvdsCache(Vcb).Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
  RtlCopyMemory(MvdsCache(Vcb).Buffer, first.Sector(first.sequenceSector), YMFS_VDS_IMAGE_SIZE);
  if (ToFsCache && first.usable) {
    status = StoreBlock(Vcb, first, u"RwkfsrFsManagementCacheWrite(AVDP1)is failed STS=0x%X");
    if (!NT_SUCCESS(status)) return status;
  }
  if (!YmfsTryAllocate(&second.buffer, kBlockSize, jov::PoolTag("Mq23"))) {
    YmfsLog(1, 'E', Vcb, u"TempBuffer2 Allocate err");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ReadBlock(IrpContext, Vcb, Slot, FromFsCache, second);
  RtlCopyMemory(RvdsCache(Vcb).Buffer, second.Sector(second.sequenceSector), YMFS_VDS_IMAGE_SIZE);
  if (ToFsCache && second.usable) {
    status = StoreBlock(Vcb, second, u"RwkfsrFsManagementCacheWrite(AVDP2)is failed STS=0x%X");
    if (!NT_SUCCESS(status)) return status;
  }
  // Blank only when neither place holds an anchor: a zeroed anchor beside a good one is repaired.
  if (first.blank && second.blank) {
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_NOT_FORMATTED);
  }
  const AnchorBlock* chosen = nullptr;
  if (first.usable) {
    chosen = &first;
    if (!PlaceImage(IrpContext, Vcb, RvdsCache(Vcb), first.Sector(first.sequenceSector), last - (kBlockSectors - 1))) {
      YmfsLog(1, 'E', Vcb, u"Can not Fix RVDS.");
    }
    YmfsLog(2, 'D', Vcb, u"Read from AVDP1");
  } else if (second.usable) {
    chosen = &second;
    if (!PlaceImage(IrpContext, Vcb, MvdsCache(Vcb), second.Sector(second.sequenceSector), kMvdsLsn)) {
      YmfsLog(1, 'E', Vcb, u"Can not Fix MVDS.");
    }
    YmfsLog(2, 'D', Vcb, u"Read from AVDP2");
  } else {
    YmfsLog(1, 'I', Vcb, u"AVDP1 and AVPD2 read failed.");
    if (first.readFailed && second.readFailed) {
      YmfsLog(1, 'E', Vcb, u"AVDP Read error with Status  %08X", STATUS_UNRECOGNIZED_VOLUME);
      return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
    }
    YmfsLog(1, 'E', Vcb, u"AVDP Checksum, CRC, TagID error with Status  %08X", STATUS_UNRECOGNIZED_VOLUME);
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_MOUNT);
  }
  const auto* anchor = chosen->Anchor();
  partition.MvdsLsn = anchor->MainVolumeDescriptorSequenceExtent.Location;
  partition.RvdsLsn = anchor->ReserveVolumeDescriptorSequenceExtent.Location;
  partition.VdsSize = anchor->MainVolumeDescriptorSequenceExtent.Length;
  Vcb->TagSerialNumber = anchor->Tag.TagSerialNumber;

  AnchorBlock* bad = nullptr;
  if (!first.usable) {
    bad = &first;
    YmfsLog(2, 'D', Vcb, u"AVDP1 restore enable.");
  } else if (!second.usable) {
    bad = &second;
    YmfsLog(2, 'D', Vcb, u"AVDP2 restore enable.");
  } else if (!SameExtents(first.Anchor(), second.Anchor())) {
    bad = &second;
    YmfsLog(1, 'I', Vcb, u"AVDP2 restore enable.");
  }
  if (!bad || Vcb->MountInfo.WriteProtectReasonFlags != 0) return STATUS_SUCCESS;
  if (bad->number == 1) {
    YmfsLog(1, 'I', Vcb, u"AVDP1 restore.");
  } else {
    YmfsLog(1, 'I', Vcb, u"AVDP2 restore (0x%08X).", Vcb->MountInfo.WriteProtectReasonFlags);
  }
  YmfsRebuildAnchor(bad->Anchor(), anchor, bad->AnchorLsn());
  // The sequence sectors of the written block come from the image placed for them.
  const KPooledBuffer& image = bad->number == 1 ? MvdsCache(Vcb) : RvdsCache(Vcb);
  RtlCopyMemory(bad->Sector(bad->sequenceSector), image.Buffer, kSequenceSectors * kSector);
  if (!WriteBack(IrpContext, Vcb, Slot, *bad)) {
    YmfsLog(1, 'I', Vcb, u"Fail to reconstruct AVDP. Make READ ONLY.");
    return STATUS_SUCCESS;
  }
  if (!ToFsCache) return STATUS_SUCCESS;
  status = RwkfsrFsManagementCacheWrite(Vcb, kBlockSize, bad->buffer.Buffer, bad->cacheOffset);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(AVDP=0x%X)is failed STS=0x%X",
            static_cast<ULONG>(bad->cacheOffset), status);
  }
  return status;
}

}  // namespace

NTSTATUS RwkfsrParseAVDPRE(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, ULONG VolumeSectors, UCHAR PassThroughFlag,
                           UCHAR FromFsCache, UCHAR ToFsCache) {
  const NTSTATUS status = ParseAnchors(IrpContext, Vcb, Slot, VolumeSectors, FromFsCache, ToFsCache);
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrParseVDSRE(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, ULONG RvdsLsn, ULONG VdsSize,
                          PUCHAR DiscChangeNeeded, UCHAR PassThroughFlag, UCHAR FromFsCache, UCHAR ToFsCache) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrParseVDSRE Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = CheckMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  if (DiscChangeNeeded) *DiscChangeNeeded = 0;
  if (VdsSize > kMaxSequenceBytes) {
    YmfsLog(1, 'E', Vcb, u"VdsSize > BLOCK_SIZE %X", VdsSize);
    return STATUS_UNSUCCESSFUL;
  }
  KPooledBuffer& main = MvdsCache(Vcb);
  KPooledBuffer& reserve = RvdsCache(Vcb);
  if (!main.Buffer || !reserve.Buffer) {
    YmfsLog(1, 'E', Vcb, u"MVDS and RVDS CRC or Check Sum error.");
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  // Each image holds one sequence of 16 sectors: nothing past it is looked at.
  const ULONG examined = std::min(VdsSize, YMFS_VDS_IMAGE_SIZE);
  const bool mainGood = YmfsCheckVdsCRCAndChecksum(IrpContext, Vcb, examined, main.Buffer);
  if (!mainGood) YmfsLog(1, 'I', Vcb, u"MVDS CRC or Check Sum.");
  const bool reserveGood = YmfsCheckVdsCRCAndChecksum(IrpContext, Vcb, examined, reserve.Buffer);
  if (!reserveGood) YmfsLog(1, 'I', Vcb, u"RVDS CRC or Check Sum.");
  if (!mainGood && !reserveGood) {
    YmfsLog(1, 'E', Vcb, u"MVDS and RVDS CRC or Check Sum error.");
    return YmfsMarkVolumeRawFor(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
  }
  const UCHAR* walked = static_cast<const UCHAR*>(main.Buffer);
  if (!mainGood) {
    YmfsLog(1, 'I', Vcb, u"Restore MVDS.");
    if (!PlaceImage(IrpContext, Vcb, main, static_cast<const UCHAR*>(reserve.Buffer), MvdsLsn)) {
      YmfsLog(1, 'E', Vcb, u"Can not Fix MVDS.");
      return MarkRawQuietly(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
    }
    walked = static_cast<const UCHAR*>(reserve.Buffer);
  } else if (!reserveGood) {
    YmfsLog(1, 'I', Vcb, u"Restore RVDS.");
    if (!PlaceImage(IrpContext, Vcb, reserve, static_cast<const UCHAR*>(main.Buffer), RvdsLsn)) {
      YmfsLog(1, 'E', Vcb, u"Can not Fix RVDS.");
      return MarkRawQuietly(IrpContext, Vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
    }
  }
  status = YmfsWalkVdsImage(IrpContext, Vcb, walked, examined, MvdsLsn, DiscChangeNeeded, PassThroughFlag, TRUE);
  if (!NT_SUCCESS(status)) return status;
  ComputeNwa(Vcb);
  YmfsLog(3, 'D', Vcb, u"Function End");
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrReadFsdForVolumeName(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FsdLsn) {
  KPooledBuffer block;
  jov::TerminationHandler release([&](bool) { block.Free(); });
  if (!YmfsTryAllocate(&block, kBlockSize, jov::PoolTag("Mq41"))) {
    YmfsLog(1, 'E', Vcb, u"Failed to allocate FSD buffer.  Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* name = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, kNameBytes, jov::PoolTag("MqVB")));
  if (!name) {
    YmfsLog(1, 'E', Vcb, u"Failed to allocate FSD(VolumeName) buffer.  Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler freeName([&](bool) { MyFreePoolWithTag(name, jov::PoolTag("MqVB")); });
  RtlZeroMemory(name, kNameBytes);
  NTSTATUS status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, block.Buffer, FsdLsn, kBlockSectors, TRUE, 0,
                                        FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read FSD.  Value is %08X", status);
    return status;
  }
  const auto* fsd = static_cast<const UCHAR*>(block.Buffer);
  const auto& tag = *reinterpret_cast<const UdfDescriptorTag*>(fsd);
  if (tag.TagIdentifier != UDF_TAG_FSD) {
    YmfsLog(1, 'E', Vcb, u"Not YMD_FSD_TAGID [0x%x].  Value is %08X", tag.TagIdentifier, STATUS_DISK_CORRUPT_ERROR);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, fsd, kSector)) {
    YmfsLog(1, 'E', Vcb, u"Checksum error.  Value is %08X", STATUS_DISK_CORRUPT_ERROR);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  // The logical volume identifier: a 128-byte d-string whose last byte is its recorded length.
  const UCHAR* identifier = fsd + kFsdVolumeIdentifier;
  RtlCopyMemory(Vcb->RawVolumeName, identifier + 1, sizeof(Vcb->RawVolumeName));
  const LONG length = std::min<LONG>(identifier[kDstringBytes - 1], kDstringBytes - 1);
  UDFUncompressUnicode(length, identifier, kLabelCharacters, name);
  RwkfsrCopyVolumeLabel(Vcb, name);
  return status;
}

NTSTATUS RwkfsrRepairVDSRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, ULONG BufferLength,
                           const TIME_FIELDS* LocalTime, USHORT TypeAndZone, ULONG LastLba, ULONG VolumeSetNumber) {
  NTSTATUS status = CheckMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  if (!Buffer || BufferLength < kBlockSize || !MvdsCache(Vcb).Buffer || !RvdsCache(Vcb).Buffer ||
      LastLba < YMFS_PARTITION_START + 288 + kBlockSectors) {
    YmfsLog(1, 'E', Vcb, u"Invalid parameter. Buffer=%p, Lenght=0x%X", Buffer, BufferLength);
    return STATUS_INVALID_PARAMETER;
  }
  // The rollback point names the file set and the metadata entry the sequences will point at: both must
  // lie in the partition, or nothing is rebuilt.
  const ULONG64 partitionEnd = static_cast<ULONG64>(LastLba) - 288 + 1;
  auto inPartition = [&](ULONG Lsn) { return Lsn >= YMFS_PARTITION_START && Lsn < partitionEnd; };
  if (Vcb->RollbackMode) {
    const ULONG fsd = Vcb->RollbackPoint.FSDLsn, entry = Vcb->RollbackPoint.MetadataFELsn;
    if (!inPartition(fsd) || (entry != 0 && !inPartition(entry))) {
      YmfsLog(1, 'E', Vcb, u"Invalid location of Metadata Lsn(%08X) or FSD Lsn(%08X).", entry, fsd);
      return STATUS_FILE_CORRUPT_ERROR;
    }
  }
  const ULONG reserveLsn = LastLba - (kBlockSectors - 1);
  status = YmfsBuildVdsCopies(IrpContext, Vcb, Buffer, LocalTime, TypeAndZone, LastLba, VolumeSetNumber, kMvdsLsn,
                              reserveLsn);
  if (!NT_SUCCESS(status)) return status;
  auto& partition = Vcb->PhysicalPartition;
  partition.VdsSize = YMFS_VDS_IMAGE_SIZE;
  partition.MvdsLsn = kMvdsLsn;
  partition.RvdsLsn = reserveLsn;
  RtlCopyMemory(MvdsCache(Vcb).Buffer, Buffer, YMFS_VDS_IMAGE_SIZE);
  RtlCopyMemory(RvdsCache(Vcb).Buffer, Buffer + YMFS_VDS_IMAGE_SIZE, YMFS_VDS_IMAGE_SIZE);
  // The main block as the disc holds it: anchor 1, then the main sequence in its second half.
  RtlZeroMemory(Buffer, BufferLength);
  auto* anchor = reinterpret_cast<UdfAnchorVolumeDescriptorPointer*>(Buffer);
  anchor->MainVolumeDescriptorSequenceExtent = {YMFS_VDS_IMAGE_SIZE, kMvdsLsn};
  anchor->ReserveVolumeDescriptorSequenceExtent = {YMFS_VDS_IMAGE_SIZE, reserveLsn};
  UdfFinishDescriptorTag(Buffer, 512, UDF_TAG_AVDP, Vcb->TagSerialNumber, kAnchor1Lsn);
  RtlCopyMemory(Buffer + (kMvdsLsn - kAnchor1Lsn) * kSector, MvdsCache(Vcb).Buffer, YMFS_VDS_IMAGE_SIZE);
  return STATUS_SUCCESS;
}
