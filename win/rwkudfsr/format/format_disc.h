// The disc a format works on, fixed when the format starts, and the drive steps of the format on it:
// every command names that slot, so a disc change between two commands cannot send a later part to
// another disc. Shared by the write-once and the rewritable formats.
#pragma once

#include "format/format.h"

struct YmfsFormatDisc {
  PIRP_CONTEXT irpContext;
  PVCB vcb;
  PDEVICE_OBJECT device;
  ULONG driveType;
  PIO_STATUS_BLOCK iosb;
  ULONG slot;  // the disc being formatted
  UCHAR medium;

  bool layered() const { return medium == 0xF1 || medium == 0xF2; }
  // Sectors per WRITE(10): a whole part on 0xF2 drives that take 512 KiB, else 32.
  ULONG writeUnit() const { return medium == 0xF2 && vcb->MaxVolumeInfoWriteSize == 0x80000 ? 128 : 32; }
  NTSTATUS Reserve(ULONG Lsn, ULONG Sectors) const {
    RWKFS_BLOCK_RANGE range{static_cast<LONG>(slot), Lsn, Sectors};
    return YmfsReserveWriteRange(irpContext, vcb, slot, &range);
  }
  NTSTATUS Sync() const { return RwkfsrAutoFormatSyncDriveCache(irpContext, device, vcb, slot, driveType, iosb); }
  NTSTATUS Write(const void* Buffer, ULONG Length, ULONG Lsn, ULONG Sectors, ULONG Chunk, BOOLEAN Same) const {
    return RwkfsrAutoFormatWrite(irpContext, device, vcb, slot, driveType, Buffer, Length, Lsn, Sectors, Chunk, Same,
                                 iosb);
  }
  NTSTATUS Verify(ULONG Lsn, ULONG Sectors) const {
    const RWKFS_BLOCK_RANGE range{static_cast<LONG>(slot), Lsn, Sectors};
    return RwkfsrAutoFormatVerifyRange(irpContext, device, vcb, driveType, &range, iosb);
  }
  // One write of a part: WRITE(10) in Chunk-sector commands, SYNCHRONIZE CACHE and, when VerifySectors
  // is not 0, VERIFY of that many sectors from Lsn; each failure is logged with the try number (a failed
  // write is followed by a cache flush all the same). SyncNamesRange: the flush's failure line names the
  // range.
  NTSTATUS WriteSyncVerify(const void* Buffer, ULONG Length, ULONG Lsn, ULONG Sectors, ULONG Chunk,
                           ULONG VerifySectors, ULONG Try, bool SyncNamesRange) const;
  NTSTATUS TrackOne(PULONG Nwa, PULONG Remaining, PUCHAR Damage) const {
    *Nwa = 0xFFFFFFFF;
    return RwkfsrAutoFormatReadTrackInfomation(irpContext, device, vcb, slot, 1, Nwa, Remaining, nullptr, Damage,
                                               iosb);
  }
};

// The disc in the drive as the format's disc.
inline YmfsFormatDisc YmfsFormatDiscInDrive(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device,
                                            ULONG DriveType, PIO_STATUS_BLOCK IoStatus) {
  return {IrpContext, Vcb, Device, DriveType, IoStatus, Vcb->SlotNumber,
          static_cast<UCHAR>(Vcb->MountInfo.MediumType)};
}

// Records the new volume in the cartridge memory (after its integrity sequence is written).
NTSTATUS YmfsRecordNewVolume(const YmfsFormatDisc& Disc, ULONG EntryLsn);
