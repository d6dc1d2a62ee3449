// Writing the metadata image and the metadata file entries.
//
// The metadata partition is never overwritten in place. The image that the planning pass built (the
// sectors of the changed file entries, identifiers and allocation extents, or the whole partition in
// a full flush) goes as one area to the next writable address: chunks of up to 16,384 sectors, each
// reserved (media 0xF1/0xF2), written 32 sectors per request from one 64 KiB buffer, flushed from the
// drive cache and verified (unless the drive verifies while writing). DriveCommandMutex is held across
// all chunks so that no disc change comes between them. Any failed chunk makes the whole image go
// again from a new address; after MaxWriteMetaRetry more attempts the write fails.
//
// Then the metadata maps follow the area: a full flush makes both maps (main and mirror) the written
// area itself; a partial flush rebuilds the two maps it is handed so that each written RSN points at
// its new sector (the caller puts them into the volume once the metadata file entries are written).
//
// The image is always read from the image buffer: the planning pass writes every sector there and
// only mirrors it into the management cache, so the disc never depends on the cache.
//
// A failure is never reported as success. Everything raised inside ends as STATUS_FILE_CORRUPT_ERROR,
// except a lack of space, which stays STATUS_DISK_FULL so that the caller can tell it.
#include <algorithm>
#include <cstring>

#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "format/format.h"
#include "metadata_writer/metadata_space.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "structures/extent_map.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kRequestSectors = 32;
constexpr ULONG kRequestBytes = kRequestSectors * YMFS_SECTOR_SIZE;
constexpr ULONG kChunkSectors = 16384;
// DebugFlags bit that traces every image block read for the write.
constexpr ULONG kDebugTraceImageBlocks = 0x2;
constexpr ULONG kImageBufferTag = jov::PoolTag("Mq28");
constexpr ULONG kEntryBufferTag = jov::PoolTag("Mq40");
constexpr UCHAR kSectorMode = 1;
constexpr ULONG kDrivesSlot = 99;  // the disc now in the drive

ULONG64 RoundUp32(ULONG64 value) { return (value + kRequestSectors - 1) & ~ULONG64{kRequestSectors - 1}; }

bool ReservesWrites(PVCB Vcb) {
  return Vcb->MountInfo.MediumType == YMFS_MEDIUM_F1 || Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2;
}

// The end (exclusive) of the physical partition, or 0 when the volume does not know it.
ULONG64 PartitionEnd(PVCB Vcb) {
  const auto& p = Vcb->PhysicalPartition;
  return p.StartLsn && p.LenSects ? ULONG64{p.StartLsn} + p.LenSects : 0;
}

// An area that ends past the partition (an area may end exactly at its end).
bool EndsPastPartition(PVCB Vcb, ULONG64 End) {
  const ULONG64 end = PartitionEnd(Vcb);
  if (end == 0 || End <= end) return false;
  YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", static_cast<ULONG>(End),
          Vcb->PhysicalPartition.StartLsn, Vcb->PhysicalPartition.LenSects);
  return true;
}


void SyncCache(PIRP_CONTEXT IrpContext, PVCB Vcb) { YmfsSyncDriveCache(IrpContext, Vcb, Vcb->LastWrittenSlot); }

// Reserves the area on the media that need it; a refusal flushes the drive cache.
NTSTATUS Reserve(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG Sectors) {
  if (!ReservesWrites(Vcb)) return STATUS_SUCCESS;
  const NTSTATUS status = RwkfsReserveWrite(IrpContext, Vcb, Lsn, Sectors);
  if (NT_SUCCESS(status)) return status;
  YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x", Lsn, Sectors, status);
  SyncCache(IrpContext, Vcb);
  return status;
}

// A failure that ends the routine abnormally: the status it raises.
[[noreturn]] void EndAbnormally(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
}

class ImageWrite {
 public:
  ImageWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Trial, BOOLEAN isFlushAll, KGlobalBufferUseFile* Image,
             PLARGE_MCB Plan)
      : irpContext_(IrpContext), vcb_(Vcb), trial_(Trial), flushAll_(isFlushAll), image_(Image), plan_(Plan) {
    YmfsMcbInitialize(&written_, PagedPool);
  }
  ~ImageWrite() {
    YmfsMcbUninitialize(&written_);
    buffer_.Free();
  }

  bool AllocateBuffer() {
    buffer_.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kRequestBytes, kImageBufferTag);
    return buffer_.Buffer != nullptr;
  }

  // The attempt loop; on success nwa() is where the image went (or would go, in a trial).
  NTSTATUS Run() {
    total_ = YmfsMappedSectors(plan_);
    for (ULONG retry = 0;; ++retry) {
      const NTSTATUS status = Attempt(retry);
      if (status != STATUS_RETRY) return status;
      if (retry >= vcb_->MaxWriteMetaRetry) {
        if (vcb_->IsREMedium) {
          YmfsLog(1, 'E', vcb_, u"MaxRetryCount>=%d!! FlushPolicy=%d RetryCount=%d Vcb->NWA[0x%x]",
                  vcb_->MaxWriteMetaRetry, vcb_->FsFlushPolicy, retry, vcb_->NWA);
        } else {
          YmfsLog(1, 'E', vcb_, u"MaxRetryCount>=%d!! FlushPolicy=%d RetryCount=%d", vcb_->MaxWriteMetaRetry,
                  vcb_->FsFlushPolicy, retry);
        }
        YmfsRaiseStatus(irpContext_, STATUS_FILE_CORRUPT_ERROR);
      }
      if (vcb_->IsREMedium) YmfsLog(1, 'W', vcb_, u"Retry Write: Vcb->NWA[0x%x] RetryCount[%d]", vcb_->NWA, retry + 1);
    }
  }

  ULONG nwa() const { return nwa_; }
  ULONG64 total() const { return total_; }
  PLARGE_MCB written() { return &written_; }

 private:
  // A trial of a partial flush only places the image: it writes nothing.
  bool DryRun() const { return trial_ && !flushAll_; }

  // One attempt: STATUS_SUCCESS, STATUS_RETRY for a failed attempt, any other status to return.
  NTSTATUS Attempt(ULONG retry) {
    YmfsMcbUninitialize(&written_);
    YmfsMcbInitialize(&written_, PagedPool);
    ULONG64 remaining = 0;
    NTSTATUS status = NextWritableAddress(retry, &remaining);
    if (status != STATUS_SUCCESS) return status;
    if (remaining < total_) {
      YmfsLog(1, 'E', vcb_, u"STATUS_DISK_FULL RemainSectorSize=%08X, LlTotalSectorCount=%08llX NumOfMcb=%lu",
              static_cast<ULONG>(remaining), total_, YmfsMcbNumberOfRuns(plan_));
      vcb_->DiskFull = TRUE;
      YmfsRaiseStatus(irpContext_, STATUS_DISK_FULL);
    }
    if (DryRun()) return STATUS_SUCCESS;
    YmfsLockDriveCommands(vcb_);
    jov::TerminationHandler release([&] { YmfsUnlockDriveCommands(vcb_); });
    return WriteChunks(retry);
  }

  // The next writable address (32-sector aligned) and the sectors left behind it.
  NTSTATUS NextWritableAddress(ULONG retry, ULONG64* Remaining) {
    PVCB Vcb = vcb_;
    IO_STATUS_BLOCK iosb{};
    ULONG nwa = 0;
    if (!Vcb->IsREMedium) {
      ULONG free = 0;
      UCHAR damage = 0;
      const NTSTATUS status = YmfsReadLastWrittenTrack(irpContext_, Vcb, &nwa, &free, &damage);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"YmfsrReadTrackInfomation Exception occured with status %08X", status);
        YmfsRaiseStatus(irpContext_, status);
      }
      if (damage) {
        YmfsDamageFound(irpContext_, Vcb, u"Track info contain damage bit.", damage);
        return STATUS_UNSUCCESSFUL;
      }
      // The aligned address leaves the sectors of the alignment unused.
      const ULONG aligned = static_cast<ULONG>(RoundUp32(nwa));
      *Remaining = free > aligned - nwa ? free - (aligned - nwa) : 0;
      nwa_ = aligned;
      // The disc and power-calibration checks guard a write: a trial writes nothing, and the attempt
      // that writes right after it asks them itself.
      if (DryRun()) return STATUS_SUCCESS;
      ULONG discStatus = 0;
      NTSTATUS info = YmfsrReadDiscInfomation(irpContext_, Vcb->TargetDeviceObject, Vcb, LAST_WRITTEN_SLOT,
                                              &discStatus, nullptr, nullptr, nullptr, &iosb, FALSE, nullptr, nullptr,
                                              FALSE);
      if (!NT_SUCCESS(info)) {
        YmfsLog(1, 'E', Vcb, u"ReadDiscInfomation Fail Status %08X", info);
        YmfsRaiseStatus(irpContext_, info);
      }
      ULONG opc = 0;
      info = YmfsrGetOPCResourceData(irpContext_, Vcb->TargetDeviceObject, Vcb, LAST_WRITTEN_SLOT, &opc, FALSE);
      if (!NT_SUCCESS(info)) {
        YmfsLog(1, 'E', Vcb, u"PGetOPCResourceData Fail Status %08X", info);
        YmfsRaiseStatus(irpContext_, info);
      }
      return STATUS_SUCCESS;
    }
    if (Vcb->DefectMapUpdatePending) {
      YmfsLog(1, 'I', Vcb, u"Update DefectMap: Vcb->NWA[0x%x] RetryCount[%d]", Vcb->NWA, retry);
      const NTSTATUS status = RwkfsrMakeDefectMap(irpContext_, Vcb);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Failed to make DFL with Status %08X", status);
        return status;
      }
      Vcb->DefectMapUpdatePending = FALSE;
    }
    Vcb->NWA = static_cast<ULONG>(RoundUp32(Vcb->NWA));
    const ULONG before = Vcb->NWA;
    const ULONG ceil = static_cast<ULONG>(RoundUp32(total_));
    const NTSTATUS search = RwkfsrSearchDefectAndChangeNWA(irpContext_, Vcb, Vcb->NWA, ceil);
    if (search == STATUS_INVALID_PARAMETER) {
      YmfsLog(1, 'E', Vcb, u"Change NWA err %08X", search);
      return STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(search)) {
      YmfsLog(1, 'I', Vcb, u"Hit defect. Change NWA. From[0x%X] To[0x%X] (LlTotalSectorCount[0x%x] -> Ceil[0x%x])",
              before, Vcb->NWA, static_cast<ULONG>(total_), ceil);
    }
    const ULONG64 end = PartitionEnd(Vcb);
    if (end && Vcb->NWA >= end) {
      EndsPastPartition(Vcb, Vcb->NWA + ULONG64{1});
      EndAbnormally(irpContext_, Vcb);
    }
    nwa_ = Vcb->NWA;
    const ULONG64 partitionEnd = ULONG64{Vcb->PhysicalPartition.StartLsn} + Vcb->PhysicalPartition.LenSects;
    *Remaining = partitionEnd > nwa_ ? partitionEnd - nwa_ : 0;
    return STATUS_SUCCESS;
  }

  NTSTATUS WriteChunks(ULONG retry) {
    PVCB Vcb = vcb_;
    const ULONG64 sectors = RoundUp32(total_);
    const ULONG chunks = static_cast<ULONG>((sectors + kChunkSectors - 1) / kChunkSectors);
    ULONG offset = 0;
    for (ULONG k = 0; k < chunks; ++k) {
      const ULONG length = k + 1 < chunks ? kChunkSectors : static_cast<ULONG>(sectors - ULONG64{kChunkSectors} * k);
      const ULONG start = nwa_ + offset;
      if (Vcb->IsREMedium) {
        Vcb->NWA += length;
      } else {
        ULONG nwa = 0;
        UCHAR damage = 0;
        IO_STATUS_BLOCK iosb{};
        NTSTATUS status = RwkfsrAutoFormatReadTrackInfomation(irpContext_, Vcb->TargetDeviceObject, Vcb, kDrivesSlot,
                                                              1, &nwa, nullptr, nullptr, &damage, &iosb);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"Status=%x", status);
          return STATUS_RETRY;
        }
        if (RoundUp32(nwa) != start) {
          YmfsLog(1, 'E', Vcb, u"LocalNWA(%d) != NextWritableArea(%d)", start, nwa);
          return STATUS_RETRY;
        }
        Vcb->NWA = start + length;
      }
      if (EndsPastPartition(Vcb, ULONG64{start} + length)) EndAbnormally(irpContext_, Vcb);
      if (!NT_SUCCESS(Reserve(irpContext_, Vcb, start, length))) return STATUS_RETRY;
      bool failed = false;
      for (ULONG done = 0; done < length; done += kRequestSectors, offset += kRequestSectors) {
        ReadBlock(offset);
        const ULONG lsn = nwa_ + offset;
        const NTSTATUS status = YmfsPerformDiskVerifyWrite(irpContext_, Vcb, Vcb->LastWrittenSlot, buffer_.Buffer, lsn,
                                                           kRequestSectors, kRequestSectors, TRUE, FALSE);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'I', Vcb, u"Failed to DiskWrite with status %08X NextWritableArea=0x%x,CurRsn=%d, FlushPolicy=%d RetryCount=%d",
                  status, nwa_, offset, Vcb->FsFlushPolicy, retry);
          SyncCache(irpContext_, Vcb);
          failed = true;
          break;
        }
        if (!YmfsMcbAddEntryWithSector(&written_, offset, lsn, kRequestSectors, YMD_AD_INTERPRET_ALLOC_REC, 0,
                                       kSectorMode)) {
          YmfsLog(1, 'E', Vcb, u"Failed to AddEntry CurRsn=%d,Offset=%d,NextWritableArea=0x%x", offset, offset, nwa_);
          YmfsRaiseStatus(irpContext_, STATUS_UNSUCCESSFUL);
        }
      }
      if (!failed) {
        NTSTATUS status = YmfsSyncDriveCache(irpContext_, Vcb, Vcb->LastWrittenSlot);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'I', Vcb, u"Failed to SyncDriveCache with status %08X RetryCount=%d, NextWritableArea=0x%x CurRsn=0x%x",
                  status, retry, nwa_, offset);
          failed = true;
        } else if (!Vcb->VerifyOnWrite) {
          RWKFS_BLOCK_RANGE range{static_cast<LONG>(Vcb->LastWrittenSlot), start, length};
          status = YmfsVerifyRange(irpContext_, Vcb, Vcb->LastWrittenSlot, &range);
          if (!NT_SUCCESS(status)) {
            YmfsLog(1, 'I', Vcb, u"Failed to VerifyRange with status %08X BlockOffset=%d,Size=%d NextWritableArea=0x%x CurRsn=0x%x",
                    status, start, length, nwa_, offset);
            failed = true;
          }
        }
      }
      if (failed) {
        YmfsLog(1, 'I', Vcb, u"MaxRetryCount[%d] FlushPolicy=%d RetryCount=%d NextWritableArea=0x%x CurRsn=0x%x",
                Vcb->MaxWriteMetaRetry, Vcb->FsFlushPolicy, retry, nwa_, offset);
        return STATUS_RETRY;
      }
    }
    return STATUS_SUCCESS;
  }

  // 64 KiB of the image at sector Offset into the buffer (zeros past the image's end). A read failure
  // marks the volume raw and ends the write.
  void ReadBlock(ULONG Offset) {
    std::memset(buffer_.Buffer, 0, kRequestBytes);
    const ULONG64 at = ULONG64{Offset} * YMFS_SECTOR_SIZE;
    const ULONG64 size = image_->GetSize();
    if (at >= size) return;
    const ULONG length = static_cast<ULONG>(std::min<ULONG64>(kRequestBytes, size - at));
    const NTSTATUS status = image_->Read(length, buffer_.Buffer, static_cast<LONGLONG>(at));
    if (NT_SUCCESS(status)) {
      if (vcb_->DebugFlags & kDebugTraceImageBlocks) TraceBlock(nwa_ + Offset, at, length);
      return;
    }
    YmfsLog(1, 'E', vcb_, u"Read failed. Status=%08X, Lsn=%08X", status, nwa_ + Offset);
    RwkfsrMarkVolumeRawWith(vcb_, RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
    RwkfsrLogAlarmAndAllowRemoval(irpContext_, vcb_);
    EndAbnormally(irpContext_, vcb_);
  }

  // The block just read, and the heads of its first and seventeenth sectors (16 words each).
  void TraceBlock(ULONG Lsn, ULONG64 At, ULONG Length) {
    YmfsLog(1, 'I', vcb_, u"MetadataSubImage->Read[%08X] ImageIndex=%I64X CacheLen=%llu(%lusects)", Lsn, At,
            ULONG64{Length}, Length / YMFS_SECTOR_SIZE);
    for (ULONG sector : {0u, 16u}) {
      const auto* w = reinterpret_cast<const USHORT*>(static_cast<const UCHAR*>(buffer_.Buffer) +
                                                      sector * YMFS_SECTOR_SIZE);
      YmfsLog(1, 'I', vcb_,
              u"MID[LSN=%08X]%04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X",
              Lsn + sector, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13],
              w[14], w[15]);
    }
  }

  PIRP_CONTEXT irpContext_;
  PVCB vcb_;
  BOOLEAN trial_;
  BOOLEAN flushAll_;
  KGlobalBufferUseFile* image_;
  PLARGE_MCB plan_;
  LARGE_MCB written_;
  KPooledBuffer buffer_;
  ULONG64 total_ = 0;
  ULONG nwa_ = 0;
};

// The volume's maps become the written area (a full flush).
void ReplaceVolumeMaps(PIRP_CONTEXT IrpContext, PVCB Vcb, PLARGE_MCB Written) {
  for (PLARGE_MCB map : {&Vcb->Metadata.MetadataMCB, &Vcb->Metadata.MirrorMetadataMCB}) {
    YmfsMcbUninitialize(map);
    YmfsMcbInitialize(map, PagedPool);
    const NTSTATUS status = YmfsMcbDuplicate(Written, kSectorMode, map);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YmfsMcbDuplicate failed. result[0x%x]", status);
      YmfsRaiseStatus(IrpContext, STATUS_UNSUCCESSFUL);
    }
  }
}

// MainMap and MirrorMap rebuilt for the image written at Nwa (a partial flush).
void RebuildMaps(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* Image, ULONG Nwa, PLARGE_MCB MainMap,
                 PLARGE_MCB MirrorMap, BOOLEAN RebuildFlag, ULONG64* ExtSize) {
  struct {
    PLARGE_MCB map;
    PCWSTR failure;
  } const maps[] = {{MainMap, u"error Partial Metadata Main Extent"},
                    {MirrorMap, u"error Partial Metadata Mirror Extent"}};
  for (const auto& m : maps) {
    bool returned = false;
    NTSTATUS status = RwkfsrStatusOf([&] {
      const NTSTATUS rebuilt = YmfsRebuildMetadataMcb(IrpContext, Vcb, Image, Nwa, m.map, ExtSize, RebuildFlag);
      returned = true;
      return rebuilt;
    });
    if (!returned) {
      YmfsLog(1, 'E', Vcb, u"Exception Occured with AddLargeMcbEntry...");
      YmfsRaiseStatus(IrpContext, STATUS_UNSUCCESSFUL);
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, m.failure);
      YmfsRaiseStatus(IrpContext, status);
    }
  }
}

}  // namespace

NTSTATUS YmfsFlushFileMetadataSub(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Trial, BOOLEAN isFlushAll,
                                  KGlobalBufferUseFile* MetadataExtImage, PLARGE_MCB McbWritingDataLocation,
                                  PLARGE_MCB MainMap, PLARGE_MCB MirrorMap, PBOOLEAN WriteEntries,
                                  BOOLEAN /*InTrackOperation*/, BOOLEAN RebuildFlag) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsFlushFileMetadataSub Vcb=NULL");
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }
  if (WriteEntries) *WriteEntries = TRUE;
  ULONG64 extSize = Vcb->Metadata.ExtSize;
  ImageWrite write(IrpContext, Vcb, Trial, isFlushAll, MetadataExtImage, McbWritingDataLocation);
  if (!write.AllocateBuffer()) {
    YmfsLog(1, 'E', Vcb, u"WriteBuffer.Allocate error");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  bool returned = false;
  const NTSTATUS status = RwkfsrStatusOf([&] {
    const NTSTATUS written = write.Run();
    if (NT_SUCCESS(written)) {
      if (isFlushAll) {
        ReplaceVolumeMaps(IrpContext, Vcb, write.written());
        extSize = RoundUp32(write.total()) * YMFS_SECTOR_SIZE;
      } else {
        RebuildMaps(IrpContext, Vcb, MetadataExtImage, write.nwa(), MainMap, MirrorMap, RebuildFlag, &extSize);
      }
      if (!Trial) Vcb->Metadata.ExtSize = Vcb->Metadata.MirrorExtSize = extSize;
    }
    returned = true;
    return written;
  });
  // Refusals before anything was written come back as they are; whatever was raised ends the write.
  if (returned) return status;
  YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", status);
  YmfsRaiseStatus(IrpContext, status == STATUS_DISK_FULL ? STATUS_DISK_FULL : STATUS_FILE_CORRUPT_ERROR);
}

NTSTATUS YmfsFlushMetadataFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(4, 'D', Vcb, u"Function Start");
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsFlushMetadataFileEntry Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  const KPooledBuffer& entries = Vcb->Metadata.BlockBuffers[0];
  if (!entries.Buffer || entries.Length < kRequestBytes) return STATUS_INVALID_PARAMETER;
  const ULONG lsn = Vcb->PhysicalPartition.StartLsn + Vcb->Metadata.FeRsn;
  KPooledBuffer buffer;
  buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kRequestBytes, kEntryBufferTag);
  if (!buffer.Buffer) {
    YmfsLog(1, 'E', Vcb, u"Allocate err");
    YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  }
  // A full flush may find the same entries at the write address already (written by an earlier flush):
  // then nothing is written. The main and the mirror entry are compared apart from their time stamps,
  // checksums and CRCs, which change at every build without changing what the entries say.
  if (Vcb->FsFlushPolicy == 2) {
    const NTSTATUS status =
        YmfsPerformDiskRead(IrpContext, Vcb, LAST_WRITTEN_SLOT, buffer.Buffer, lsn, kRequestSectors, TRUE, 0, TRUE);
    constexpr ULONG kHalf = kRequestBytes / 2;
    const auto* disc = static_cast<const UCHAR*>(buffer.Buffer);
    const auto* image = static_cast<const UCHAR*>(entries.Buffer);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'I', Vcb, u"YmfsPerformDiskRead is failed Status:0x%x", status);
    } else if (YmfsCompareDescriptor(IrpContext, Vcb, UDF_TAG_EFE, image, disc, kHalf) &&
               YmfsCompareDescriptor(IrpContext, Vcb, UDF_TAG_EFE, image + kHalf, disc + kHalf, kHalf)) {
      YmfsLog(1, 'I', Vcb, u"Not Write skip for Metadata Fe");
      return STATUS_SUCCESS;
    }
  }
  std::memcpy(buffer.Buffer, entries.Buffer, kRequestBytes);
  Vcb->NWA = lsn + kRequestSectors;
  if (EndsPastPartition(Vcb, ULONG64{lsn} + kRequestSectors)) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = Reserve(IrpContext, Vcb, lsn, kRequestSectors);
  if (!NT_SUCCESS(status)) return status;
  status = YmfsPerformDiskVerifyWrite(IrpContext, Vcb, Vcb->LastWrittenSlot, buffer.Buffer, lsn,
                                               kRequestSectors, kRequestSectors, TRUE, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"YmfsPerformDiskVerifyWrite Fail. WriteLsn[0x%x] status[%08X]", lsn, status);
    SyncCache(IrpContext, Vcb);
    return status;
  }
  status = YmfsSyncDriveCache(IrpContext, Vcb, Vcb->LastWrittenSlot);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"YmfsSyncDriveCache Fail. WriteLsn[0x%x] status[%08X]", lsn, status);
    return status;
  }
  if (!Vcb->VerifyOnWrite) {
    RWKFS_BLOCK_RANGE range{static_cast<LONG>(Vcb->LastWrittenSlot), lsn, kRequestSectors};
    status = YmfsVerifyRange(IrpContext, Vcb, Vcb->LastWrittenSlot, &range);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'I', Vcb, u"YmfsVerifyRange Fail. WriteLsn[0x%x] status[%08X]", lsn, status);
      return status;
    }
  }
  YmfsLog(4, 'D', Vcb, u"Function End");
  return STATUS_SUCCESS;
}
