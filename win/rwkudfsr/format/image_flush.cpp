// The metadata extent image of a volume copied onto a freshly formatted disc: the whole extent from a
// start LSN, 64 KiB blocks in groups of up to 512, the part the image does not cover written as zeros;
// every group is synchronised (and verified when asked).
//
// The image comes from the volume's management cache only while that cache is open and coherent with
// the cartridge memory (its VUVI record equals attribute 1500h); otherwise from the file-backed buffer
// handed in. The first failure ends the copy and is returned: a good later group never hides it.
#include <cstring>

#include "drive/low_level_io.h"
#include "format/format.h"
#include "fs_cache/fs_cache.h"
#include "mount/mount_sequence.h"
#include "kernel/seh.h"
#include "support/error_log.h"
#include "support/global_buffer_use_file.h"

namespace {

constexpr ULONG kBlockBytes = 0x10000;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kGroupBlocks = 512;
constexpr ULONG64 kCacheExtentOffset = 0x100000;

// The management cache as the image's source: open, and its VUVI record the cartridge's 1500h value.
bool CacheIsCoherent(PVCB Vcb) {
  if (!Vcb->FsCacheFileHandle || Vcb->NotFsCacheMode) return false;
  UCHAR vuvi[FSCACHE_VUVI_SIZE];
  if (!NT_SUCCESS(RwkfsrFsManagementCacheRead(Vcb, sizeof(vuvi), vuvi, FSCACHE_VUVI_OFFSET))) return false;
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  const bool same = std::memcmp(vuvi, Vcb->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE, sizeof(vuvi)) == 0;
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
  return same;
}

struct Flush {
  PIRP_CONTEXT irpContext;
  PDEVICE_OBJECT device;
  PVCB vcb;
  ULONG slot;
  ULONG startLsn;
  KGlobalBufferUseFile* image;
  bool fromCache;
  ULONG64 imageSize;
  ULONG blocks;
  ULONG groups;
  PUCHAR work;
};

// Block b of the image into the work buffer (zeros past the image).
NTSTATUS ReadBlock(const Flush& f, ULONG b) {
  std::memset(f.work, 0, kBlockBytes);
  const ULONG64 offset = static_cast<ULONG64>(b) * kBlockBytes;
  if (offset >= f.imageSize) return STATUS_SUCCESS;
  const ULONG length = static_cast<ULONG>(std::min<ULONG64>(kBlockBytes, f.imageSize - offset));
  if (f.fromCache) {
    const NTSTATUS status = RwkfsrFsManagementCacheRead(f.vcb, length, f.work, kCacheExtentOffset + offset);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', f.vcb, u"RwkfsrFsManagementCacheRead failed. Offset:0x%I64X, err:0x%08X", offset, status);
      RwkfsrMarkVolumeRawWith(f.vcb, RWKFS_MOUNT_STATUS_INTERNAL, RWKFS_WRITE_PROTECT_BY_DRIVER);
      RwkfsrLogAlarmAndAllowRemoval(f.irpContext, f.vcb);
    }
    return status;
  }
  const NTSTATUS status = f.image->Read(length, f.work, static_cast<LONGLONG>(offset));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', f.vcb, u"Metadata Extent Image read failed. Offset:0x%I64X, err:0x%08X", offset, status);
  }
  return status;
}

// One block's write on the slot's disc; a rewritable disc's NWA moves first and must stay inside the
// partition.
NTSTATUS WriteBlock(const Flush& f, ULONG Lsn) {
  PVCB Vcb = f.vcb;
  SlotCommand command(f.irpContext, Vcb, f.slot, u"MetadataExtentImageFlush");
  if (!command.Changed()) return command.ChangeStatus();
  return jov::SehTry(
      [&] {
        NTSTATUS status = YmfsEnableWriteCmds(f.irpContext, Vcb);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds err=%08X", status);
          return status;
        }
        RwkfsrClearCMCache(f.irpContext, Vcb);
        if (Vcb->IsREMedium) {
          Vcb->NWA += kBlockSectors;
          const ULONG64 end = static_cast<ULONG64>(Vcb->PhysicalPartition.StartLsn) + Vcb->PhysicalPartition.LenSects;
          if (Vcb->PhysicalPartition.StartLsn && Vcb->PhysicalPartition.LenSects && Vcb->NWA >= end) {
            YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA,
                    Vcb->PhysicalPartition.StartLsn, Vcb->PhysicalPartition.LenSects);
            return STATUS_UNSUCCESSFUL;
          }
        }
        const UCHAR cdb[12] = {0x2A, 0, static_cast<UCHAR>(Lsn >> 24), static_cast<UCHAR>(Lsn >> 16),
                               static_cast<UCHAR>(Lsn >> 8), static_cast<UCHAR>(Lsn), 0, 0, kBlockSectors};
        IO_STATUS_BLOCK iosb{};
        return YmfsPerformScsiCmd(f.irpContext, f.device, cdb, sizeof(cdb), SCSI_IOCTL_DATA_OUT, f.work, kBlockBytes,
                                  60, &iosb, nullptr);
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
}

NTSTATUS Group(const Flush& f, ULONG g, ULONG DriveType, BOOLEAN Verify) {
  PVCB Vcb = f.vcb;
  const ULONG first = g * kGroupBlocks;
  const ULONG n = std::min(kGroupBlocks, f.blocks - first);
  const ULONG groupLsn = f.startLsn + first * kBlockSectors;
  IO_STATUS_BLOCK iosb{};
  const UCHAR medium = static_cast<UCHAR>(Vcb->MountInfo.MediumType);
  if (medium == 0xF1 || medium == 0xF2) {
    ULONG nwa = 0;
    NTSTATUS status = RwkfsrAutoFormatReadTrackInfomation(f.irpContext, f.device, Vcb, f.slot, 1, &nwa, nullptr,
                                                          nullptr, nullptr, &iosb);
    if (!NT_SUCCESS(status) || nwa != groupLsn) {
      YmfsLog(1, 'E', Vcb, u"Status=%x || LocalNWA(%d) != WriteDivLsnOffset(%d)", status, nwa, groupLsn);
      return nwa != groupLsn ? STATUS_UNSUCCESSFUL : status;
    }
    RWKFS_BLOCK_RANGE range{static_cast<LONG>(f.slot), groupLsn, n * kBlockSectors};
    status = YmfsReserveWriteRange(f.irpContext, Vcb, f.slot, &range);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x", groupLsn, n * kBlockSectors,
              status);
      RwkfsrAutoFormatSyncDriveCache(f.irpContext, f.device, Vcb, f.slot, DriveType, &iosb);
      return status;
    }
  }
  for (ULONG b = first; b < first + n; ++b) {
    NTSTATUS status = ReadBlock(f, b);
    if (!NT_SUCCESS(status)) return status;
    const ULONG lsn = f.startLsn + b * kBlockSectors;
    status = WriteBlock(f, lsn);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb,
              u"Metadata Extent Image Write(LSN:0x%08X) failed. Status[0x%X] LsnOffset[0x%X] WriteMaxBlock[0x%X]. "
              u"([%d/%d] [0x%X,0x%X])",
              lsn, status, f.startLsn, f.blocks, g, f.groups, groupLsn, n);
      RwkfsrAutoFormatSyncDriveCache(f.irpContext, f.device, Vcb, f.slot, DriveType, &iosb);
      return status;
    }
  }
  NTSTATUS status = RwkfsrAutoFormatSyncDriveCache(f.irpContext, f.device, Vcb, f.slot, DriveType, &iosb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb,
            u"Metadata Extent Image Sync failed. Status[0x%X] LsnOffset[0x%X] WriteMaxBlock[0x%X]. ([%d/%d] [0x%X,0x%X])",
            status, f.startLsn, f.blocks, g, f.groups, groupLsn, n);
    return status;
  }
  if (!Verify) return status;
  const RWKFS_BLOCK_RANGE range{static_cast<LONG>(f.slot), groupLsn, n * kBlockSectors};
  status = RwkfsrAutoFormatVerifyRange(f.irpContext, f.device, Vcb, DriveType, &range, &iosb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb,
            u"Metadata Extent Image Verify failed. Status[0x%X] LsnOffset[0x%X] WriteMaxBlock[0x%X]. ([%d/%d] "
            u"[0x%X,0x%X])",
            status, f.startLsn, f.blocks, g, f.groups, groupLsn, n);
  }
  return status;
}

}  // namespace

NTSTATUS RwkfsrMetadataExtentImageFlush(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot,
                                        ULONG StartLsn, KGlobalBufferUseFile* Image, ULONG DriveType,
                                        BOOLEAN Verify) {
  // The slot is fixed once: every command of the copy goes to that one disc.
  Flush f{IrpContext, TargetDevice, Vcb, YmfsResolveSlot(Vcb, Slot), StartLsn, Image, CacheIsCoherent(Vcb)};
  if (f.fromCache) {
    LONGLONG size = 0;
    if (NT_SUCCESS(RwkfsrFsManagementCacheGetSize(IrpContext, Vcb, &size)) &&
        static_cast<ULONG64>(size) > kCacheExtentOffset) {
      f.imageSize = static_cast<ULONG64>(size) - kCacheExtentOffset;
    }
  } else if (Image) {
    f.imageSize = Image->GetSize();
  }
  if (f.imageSize == 0) {
    YmfsLog(1, 'E', Vcb, u"Metadata Extent Image Size is Zero.");
    return STATUS_UNSUCCESSFUL;
  }
  YmfsLog(3, 'D', Vcb, u"MetadataExtImage size = %I64d", f.imageSize);
  const ULONG64 blocks = (Vcb->Metadata.ExtSize + kBlockBytes - 1) / kBlockBytes;
  if (blocks > 0xFFFFFFFF / kBlockSectors) {
    YmfsLog(1, 'E', Vcb, u"MetadataExtImage blocks = %I64d", blocks);
    return STATUS_INVALID_PARAMETER;
  }
  f.blocks = static_cast<ULONG>(blocks);
  f.groups = (f.blocks + kGroupBlocks - 1) / kGroupBlocks;
  YmfsLog(3, 'D', Vcb, u"MetadataExtImage blocks = %d", f.blocks);
  KPooledBuffer work;
  jov::TerminationHandler release([&](bool) { work.Free(); });
  if (!YmfsTryAllocate(&work, kBlockBytes, jov::PoolTag("MqAF"))) {
    YmfsLog(1, 'E', Vcb, u"PooledBuffer.Allocate(BLOCK_SIZE) fail.");
    return STATUS_NO_MEMORY;
  }
  f.work = static_cast<PUCHAR>(work.Buffer);
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG g = 0; g < f.groups && NT_SUCCESS(status); ++g) status = Group(f, g, DriveType, Verify);
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}
