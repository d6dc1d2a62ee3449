// The image of the metadata file (or its mirror): every run of its extent map copied from the disc, in
// ascending disc order and whole 32-sector blocks, to the image at byte RSN x 2048 of a file-backed
// buffer, or of the FS-management cache from byte 0x100000. Two runs in one block read it once.
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "structures/extent_map.h"
#include "fs_cache/fs_cache.h"
#include "support/global_buffer_use_file.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kBlockSize = kBlockSectors * kSector;
constexpr ULONG kNoBlock = 0xFFFFFFFF;

struct SortEntry {
  ULONG index;
  ULONG lsn;
};

// Holds a pooled buffer for the length of a scope.
struct Scoped {
  KPooledBuffer buffer;
  ~Scoped() { buffer.Free(); }
};

}  // namespace

NTSTATUS YmfsMapMetadataFile(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* Image, ULONG64 MetadataSize,
                             BOOLEAN IsMirror, BOOLEAN ToFsCache, PULONG MetadataFeLsnLimit) {
  PLARGE_MCB mcb = IsMirror ? &Vcb->Metadata.MirrorMetadataMCB : &Vcb->Metadata.MetadataMCB;
  const ULONG runs = FsRtlNumberOfRunsInLargeMcb(mcb);
  if (runs == 0) {
    YmfsLog(1, 'E', Vcb, u"Fail Target Mcb is corrupted");
    return STATUS_DISK_CORRUPT_ERROR;
  }
  Scoped sortBuffer;
  sortBuffer.buffer.Allocate(KPOOL_PAGED, runs * sizeof(SortEntry), jov::PoolTag("MqST"));
  auto* sorted = static_cast<SortEntry*>(sortBuffer.buffer.Buffer);
  YmfsLog(2, 'D', Vcb, u"MCB Count=%d", runs);
  for (ULONG i = 0; i < runs; ++i) {
    ULONG vsn = 0, lsn = 0, count = 0;
    YmfsMcbGetNextEntryWithSector(mcb, i, TRUE, &vsn, &lsn, &count, nullptr, nullptr);
    sorted[i] = {i, lsn};
    YmfsLog(2, 'D', Vcb, u"BF_SORT:Count=%d, McbIndex=%d, LBN=0x%X", i, i, lsn);
  }
  for (ULONG i = 0; i < runs; ++i) {
    for (ULONG j = i + 1; j < runs; ++j) {
      if (sorted[j].lsn < sorted[i].lsn) std::swap(sorted[i], sorted[j]);
    }
  }

  Scoped readBuffer;
  readBuffer.buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kBlockSize, jov::PoolTag("Mq21"));
  auto* block = static_cast<PUCHAR>(readBuffer.buffer.Buffer);
  ULONG blockRead = kNoBlock;
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG n = 0; n < runs; ++n) {
    YmfsLog(2, 'D', Vcb, u"AF_SORT:Count=%d, McbIndex=%d, LBN=0x%X", n, sorted[n].index, sorted[n].lsn);
    ULONG rsn = 0, lsn = 0, count = 0;
    if (!YmfsMcbGetNextEntryWithSector(mcb, sorted[n].index, TRUE, &rsn, &lsn, &count, nullptr, nullptr) ||
        lsn == YMFS_HOLE_LSN) {
      YmfsLog(1, 'E', Vcb, u"Failed Get Metadata Mcb Index:%d Lsn:0x%x Rsn:0x%x Count:%d", sorted[n].index, lsn, rsn,
              count);
      return STATUS_UNSUCCESSFUL;
    }
    bool last = false;
    if (MetadataFeLsnLimit) {
      const ULONG limit = *MetadataFeLsnLimit;
      if (lsn > limit) {
        YmfsLog(1, 'I', Vcb, u"Metadata Mcb Index:%d Lsn:0x%x Rsn:0x%x Count:%d over MetadataFE Lsn:0x%x",
                sorted[n].index, lsn, rsn, count, limit);
        break;
      }
      if (static_cast<ULONG64>(lsn) + count > limit) {
        YmfsLog(1, 'I', Vcb, u"Metadata Mcb Index:%d Lsn:0x%x Rsn:0x%x Count:%d over MetadataFE Lsn:0x%x Count => %d",
                sorted[n].index, lsn, rsn, count, limit, limit - lsn);
        count = limit - lsn;
        last = true;
      }
    }
    const ULONG first = lsn & ~(kBlockSectors - 1);
    ULONG offset = lsn - first;
    const ULONG blocks = first == ((lsn + count) & ~(kBlockSectors - 1)) ? 1 : (count - 1 + offset) / kBlockSectors + 1;
    ULONG done = 0;
    for (ULONG k = 0; k < blocks; ++k) {
      const ULONG blockLsn = (lsn + done) & ~(kBlockSectors - 1);
      if (blockLsn != blockRead) {
        const NTSTATUS read =
            YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, block, blockLsn, kBlockSectors, TRUE, 0, FALSE);
        if (!NT_SUCCESS(read)) {
          YmfsLog(1, 'W', Vcb, u"YmfsPerformDiskRead failed. FillMemory:0xFF. ReadLsnFmDisc[0x%x] STS:0x%08x", blockLsn,
                  read);
          RtlFillMemory(block, kBlockSize, 0xFF);
        }
        blockRead = blockLsn;
      }
      const ULONG piece = k == blocks - 1 ? count - done : k == 0 ? kBlockSectors - offset : kBlockSectors;
      if (piece == 0 || offset + piece > kBlockSectors ||
          (static_cast<ULONG64>(done) + piece + rsn) * kSector > MetadataSize) {
        YmfsLog(1, 'E', Vcb,
                u"Write Param failed: MetadataSize[0x%I64x] ReadLsnFmDisc[0x%x] Rsn[0x%x] WriteSectorCount[%d] "
                u"WrittenMetaImgSectorCnt[%d] ReadOffset[0x%x]",
                MetadataSize, blockLsn, rsn, piece, done, offset * kSector);
        return STATUS_UNSUCCESSFUL;
      }
      const ULONG64 target = static_cast<ULONG64>(rsn + done) * kSector;
      if (ToFsCache) {
        status = RwkfsrFsManagementCacheWrite(Vcb, piece * kSector, block + offset * kSector,
                                              YMFS_FS_CACHE_METADATA_IMAGE + target);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(Metadata Ext)is failed STS=0x%X", status);
          return status;
        }
      } else {
        status = Image->Write(piece * kSector, block + offset * kSector, static_cast<LONGLONG>(target));
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"KGlobalBufferUseFile::Write for MetadataMapImage is failed STS:0x%08x", status);
          return status;
        }
      }
      done += piece;
      offset = 0;
    }
    if (last) break;
  }
  return status;
}
