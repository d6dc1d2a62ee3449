// The drive primitives of the medium format: each sends one kind of command to the disc of a slot and
// reports the outcome as a status and a log line. Only the cache flush (and the padding, built from the
// others) repeats a failed command; retrying whole steps is the callers' business.
//
// A command primitive checks its arguments, lifts the drive's write protection where it writes, then,
// under DriveCommandMutex, changes to the slot's disc (SlotCommand), forgets the copies of the medium
// information and sends its command. The copies of tracks 1 and 2 are kept per slot (LwTrackInfoSlot):
// an answer for one disc is never given for another.
#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "format/format_disc.h"
#include "kernel/seh.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr ULONG kPaddingTag = jov::PoolTag("MqAF");
constexpr ULONG kTrackInfoLength = 48;
constexpr ULONG kMaxVerifyBlocks = 0xFFFF;

bool IsCartridgeDrive(ULONG DriveType) { return DriveType >= 5 && DriveType <= 13; }

NTSTATUS CheckIosb(PVCB Vcb, PIO_STATUS_BLOCK IoStatus) {
  if (IoStatus) return STATUS_SUCCESS;
  YmfsLog(1, 'E', Vcb, u"Iosb is NULL.");
  return STATUS_INVALID_PARAMETER;
}

// The Vcb (its absence logged with NullVcbLine) and the IO status block.
NTSTATUS CheckVcbAndIosb(PVCB Vcb, PIO_STATUS_BLOCK IoStatus, PCWSTR NullVcbLine) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, NullVcbLine);
    return STATUS_INVALID_PARAMETER;
  }
  return CheckIosb(Vcb, IoStatus);
}

NTSTATUS LiftWriteProtection(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG DriveType) {
  const NTSTATUS status = YmfsControlWriteProtectionForMount(IrpContext, Device, 6, DriveType);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"write protection. error Status=%08X", status);
  return status;
}

// One command for the disc of Slot: the disc change, the copies forgotten (unless Keep), the command.
NTSTATUS SendOnSlot(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot, PCWSTR Caller,
                    const UCHAR* Cdb, UCHAR CdbLength, UCHAR Direction, PVOID Data, ULONG Length, ULONG Timeout,
                    PIO_STATUS_BLOCK IoStatus, bool KeepCopies = false) {
  SlotCommand command(IrpContext, Vcb, Slot, Caller);
  if (!command.Changed()) return command.ChangeStatus();
  if (!KeepCopies) RwkfsrClearCMCache(IrpContext, Vcb);
  return YmfsPerformScsiCmd(IrpContext, Device, Cdb, CdbLength, Direction, Data, Length, Timeout, IoStatus, nullptr);
}

void PutBe16(PUCHAR p, ULONG value) {
  p[0] = static_cast<UCHAR>(value >> 8);
  p[1] = static_cast<UCHAR>(value);
}

}  // namespace

BOOLEAN YmfsTryAllocate(KPooledBuffer* Buffer, ULONG Size, ULONG Tag) {
  const NTSTATUS status = jov::SehTry(
      [&] {
        Buffer->Allocate(KPOOL_PAGED, Size, Tag);
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  return NT_SUCCESS(status) && Buffer->Buffer != nullptr;
}

ULONG YmfsResolveSlot(PVCB Vcb, ULONG Slot) {
  if (Slot == LAST_WRITTEN_SLOT) return Vcb->LastWrittenSlot;
  if (Slot == SLOT_NO_CHANGE) return Vcb->SlotNumber;
  return Slot;
}

NTSTATUS RwkfsrAutoFormatFormatUnit(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                    ULONG DriveType, const UCHAR* NumberOfBlocks, const UCHAR* TypeParameter,
                                    PIO_STATUS_BLOCK IoStatus) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  NTSTATUS status = CheckVcbAndIosb(Vcb, IoStatus, u"RwkfsrAutoFormatFormatUnit Vcb=NULL");
  if (NT_SUCCESS(status)) status = LiftWriteProtection(IrpContext, Device, Vcb, DriveType);
  if (NT_SUCCESS(status)) {
    UCHAR list[12] = {};
    list[1] = Vcb->IsREMedium ? 0xA0 : 0;
    list[3] = 8;
    if (NumberOfBlocks) std::memcpy(list + 4, NumberOfBlocks, 4);
    if (TypeParameter) std::memcpy(list + 9, TypeParameter, 3);
    const UCHAR cdb[12] = {0x04, static_cast<UCHAR>(Vcb->IsREMedium ? 0x17 : 0x11)};
    status = SendOnSlot(IrpContext, Device, Vcb, Slot, u"AutoFormatFormatUnit", cdb, sizeof(cdb),
                        SCSI_IOCTL_DATA_OUT, list, sizeof(list), 180, IoStatus);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Fail to format unit, error Status=%x", status);
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrAutoFormatReadTrackInfomation(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                             ULONG TrackNumber, PULONG Nwa, PULONG RemainSectors,
                                             PULONG TrackSectors, PUCHAR Damage, PIO_STATUS_BLOCK IoStatus) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  NTSTATUS status = CheckVcbAndIosb(Vcb, IoStatus, u"RwkfsrAutoFormatReadTrackInfomation Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  if (!Nwa && !RemainSectors && !TrackSectors) {
    YmfsLog(1, 'I', Vcb, u"no request. NWA=NULL & RemainSectorSize=NULL & TrackSectorSize=NULL.");
    return STATUS_SUCCESS;
  }
  UCHAR answer[kTrackInfoLength] = {};
  const bool kept = TrackNumber == 1 || TrackNumber == 2;
  PUCHAR copy = TrackNumber == 2 ? Vcb->LwTrackInfo1 : Vcb->LwTrackInfo;
  PUCHAR stored = TrackNumber == 2 ? &Vcb->IsStoredLwTrackInfo1 : &Vcb->IsStoredLwTrackInfo;
  const ULONG target = YmfsResolveSlot(Vcb, Slot);

  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  bool fromCopy = kept && *stored && Vcb->LwTrackInfoSlot == target;
  if (fromCopy) std::memcpy(answer, copy, sizeof(answer));
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);

  if (!fromCopy) {
    const UCHAR cdb[12] = {0x52, 0x01, static_cast<UCHAR>(TrackNumber >> 24), static_cast<UCHAR>(TrackNumber >> 16),
                           static_cast<UCHAR>(TrackNumber >> 8), static_cast<UCHAR>(TrackNumber), 0, 0,
                           static_cast<UCHAR>(kTrackInfoLength)};
    status = SendOnSlot(IrpContext, Device, Vcb, Slot, u"AutoFormatReadTrackInfomation", cdb, sizeof(cdb),
                        SCSI_IOCTL_DATA_IN, answer, sizeof(answer), 60, IoStatus);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YmfsPerformScsiCmd failed.");
      return status;
    }
    KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
    if (kept && Vcb->SlotNumber == Vcb->LastWrittenSlot && Vcb->SlotNumber == target) {
      // The copies of both tracks belong to one disc: a copy for another disc goes first.
      if (Vcb->LwTrackInfoSlot != target) Vcb->IsStoredLwTrackInfo = Vcb->IsStoredLwTrackInfo1 = 0;
      if (!*stored) {
        std::memcpy(copy, answer, sizeof(answer));
        *stored = 1;
        Vcb->LwTrackInfoSlot = target;
      }
    }
    KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
  }

  const UCHAR damage = TrackNumber == 1 && (answer[5] & 0x20) ? 1 : 0;
  if (damage) {
    YmfsLog(1, 'I', Vcb, u"Track info damage flag is invalid. value contain Damage flag is %08X.", answer[5]);
  }
  if (Nwa && (answer[7] & 0x01)) *Nwa = YmfsGetBe32(answer + 12);
  if (RemainSectors) {
    const ULONG free = YmfsGetBe32(answer + 16);
    const UCHAR medium = Vcb->MountInfo.MediumType;
    const ULONG reserve = medium == 0xF2 ? 3072 : medium == 0xF1 ? 1536 : 0;
    *RemainSectors = free > reserve ? free - reserve : 0;
  }
  if (TrackSectors) *TrackSectors = YmfsGetBe32(answer + 24);
  if (Damage) *Damage = damage;
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrAutoFormatReserveTrack(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                      ULONG DriveType, ULONG ReservationLba, PIO_STATUS_BLOCK IoStatus) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  NTSTATUS status = CheckIosb(Vcb, IoStatus);
  if (NT_SUCCESS(status)) status = LiftWriteProtection(IrpContext, Device, Vcb, DriveType);
  if (NT_SUCCESS(status)) {
    YmfsLog(3, 'D', Vcb, u"ReservationLBA %08X", ReservationLba);
    UCHAR cdb[12] = {0x53, 0x01};
    YmfsPutBe32(cdb + 2, ReservationLba);
    status = SendOnSlot(IrpContext, Device, Vcb, Slot, u"AutoFormatReserveTrack", cdb, sizeof(cdb),
                        SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60, IoStatus);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Fail to reserve track, error Status=%x", status);
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrAutoFormatWrite(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot, ULONG DriveType,
                               const void* Buffer, ULONG BufferLength, ULONG StartLsn, ULONG TotalSectors,
                               ULONG ChunkSectors, BOOLEAN SameBuffer, PIO_STATUS_BLOCK IoStatus) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  NTSTATUS status = CheckVcbAndIosb(Vcb, IoStatus, u"RwkfsrAutoFormatWrite Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  // The chunks must cover the range exactly and the buffer must hold what the commands send.
  const ULONG64 needed = static_cast<ULONG64>(SameBuffer ? ChunkSectors : TotalSectors) * YMFS_SECTOR_SIZE;
  const ULONG64 end = static_cast<ULONG64>(StartLsn) + TotalSectors;
  if (!Buffer || ChunkSectors == 0 || ChunkSectors > 0xFFFF || TotalSectors % ChunkSectors != 0 ||
      BufferLength < needed || end > 0x100000000ull) {
    YmfsLog(1, 'E', Vcb, u"Invalid parameter. Buffer=%p, Lenght=0x%X, Total=%d, Chunk=%d", Buffer, BufferLength,
            TotalSectors, ChunkSectors);
    return STATUS_INVALID_PARAMETER;
  }
  status = LiftWriteProtection(IrpContext, Device, Vcb, DriveType);
  if (!NT_SUCCESS(status)) return status;
  YmfsLog(3, 'D', Vcb, u"StartLsnOffset   %08X", StartLsn);
  YmfsLog(3, 'D', Vcb, u"TotalSectorCount %08X", TotalSectors);
  YmfsLog(3, 'D', Vcb, u"BaseBuffer       %p", Buffer);
  YmfsLog(3, 'D', Vcb, u"BaseBufferLen    %08X", BufferLength);
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  for (ULONG done = 0; done < TotalSectors && NT_SUCCESS(status); done += ChunkSectors) {
    UCHAR cdb[12] = {0x2A};
    YmfsPutBe32(cdb + 2, StartLsn + done);
    PutBe16(cdb + 7, ChunkSectors);
    const UCHAR* chunk = SameBuffer ? bytes : bytes + static_cast<size_t>(done) * YMFS_SECTOR_SIZE;
    status = SendOnSlot(IrpContext, Device, Vcb, Slot, u"AutoFormatWrite", cdb, sizeof(cdb), SCSI_IOCTL_DATA_OUT,
                        const_cast<UCHAR*>(chunk), ChunkSectors * YMFS_SECTOR_SIZE, 60, IoStatus);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail to WRITE10 LSN=0x%X size=%d, error Status=%x", StartLsn, TotalSectors, status);
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrAutoFormatSyncDriveCache(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                        ULONG DriveType, PIO_STATUS_BLOCK IoStatus) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  NTSTATUS status = CheckIosb(Vcb, IoStatus);
  if (!NT_SUCCESS(status)) return status;
  const UCHAR medium = Vcb->MountInfo.MediumType;
  const ULONG timeout = medium == 0xF1 || medium == 0xF2 ? 360 : 60;
  const UCHAR cdb[12] = {0x35};
  const UCHAR cdbLength = IsCartridgeDrive(DriveType) ? 12 : 10;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"AutoFormatSyncDriveCache");
    status = command.ChangeStatus();
    if (command.Changed()) {
      RwkfsrClearCMCache(IrpContext, Vcb);
      NTSTATUS lastFailure = STATUS_SUCCESS;
      for (ULONG retry = 0;; ++retry) {
        status = YmfsEnableWriteCmds(IrpContext, Vcb);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds err=%08X", status);
          break;
        }
        status = YmfsPerformScsiCmd(IrpContext, Device, cdb, cdbLength, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0,
                                    timeout, IoStatus, nullptr);
        if (NT_SUCCESS(status)) {
          // A flush that needed retries still counts as failed for the caller.
          if (!NT_SUCCESS(lastFailure)) status = lastFailure;
          break;
        }
        if (retry >= Vcb->MaxWriteMetaRetry) {
          YmfsLog(1, 'E', Vcb, u"SYNCHRONIZE CACHE returns error.  Value is %08X", status);
          break;
        }
        lastFailure = status;
        YmfsLog(1, 'W', Vcb, u"SYNCHRONIZE CACHE returns error.  Value is %08X, retryCount[%d]", status, retry + 1);
      }
    }
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrAutoFormatVerifyRange(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG DriveType,
                                     const RWKFS_BLOCK_RANGE* Range, PIO_STATUS_BLOCK IoStatus) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  NTSTATUS status = CheckIosb(Vcb, IoStatus);
  if (!NT_SUCCESS(status)) return status;
  if (!Range || Range->ZoneId == -1) {
    YmfsLog(1, 'E', Vcb, u"ZoneId invalid. Value is %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (!IsCartridgeDrive(DriveType)) return STATUS_SUCCESS;
  // VERIFY(10) carries a 16-bit count: a longer range goes in pieces, so that no block is left out.
  const ULONG64 end = static_cast<ULONG64>(Range->BlockOffset) + Range->NumberOfBlocks;
  for (ULONG64 lba = Range->BlockOffset; lba < end && NT_SUCCESS(status);) {
    const ULONG count = static_cast<ULONG>(std::min<ULONG64>(end - lba, kMaxVerifyBlocks));
    UCHAR cdb[12] = {0x2F};
    YmfsPutBe32(cdb + 2, static_cast<ULONG>(lba));
    PutBe16(cdb + 7, count);
    status = SendOnSlot(IrpContext, Device, Vcb, static_cast<ULONG>(Range->ZoneId), u"AutoFormatVerifyRange", cdb,
                        sizeof(cdb), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60, IoStatus, true);
    lba += count;
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"SCSIOP_VERIFY cmd failed. Status=%08X", status);
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrAutoFormatLOWInitTrack(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG DriveType,
                                      ULONG TrackNumber, ULONG NwaLimit, PIO_STATUS_BLOCK IoStatus) {
  const ULONG unit = Vcb->MountInfo.MediumType == 0xF2 && Vcb->MaxVolumeInfoWriteSize == 0x80000 ? 128 : 32;
  KPooledBuffer padding;
  jov::TerminationHandler release([&](bool) { padding.Free(); });
  if (!YmfsTryAllocate(&padding, unit * YMFS_SECTOR_SIZE, kPaddingTag)) {
    YmfsLog(1, 'E', Vcb, u"Failed to Allocate  Padding Buffer.");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The padding goes to the disc the caller found in the drive, named, so that a change between two
  // passes cannot move it to another disc.
  const ULONG slot = Vcb->SlotNumber;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  bool padded = false;
  for (ULONG retry = 0; retry < std::max<ULONG>(Vcb->MaxWriteMetaRetry, 1); ++retry) {
    ULONG nwa = 0xFFFFFFFF;
    UCHAR damage = 0;
    status = RwkfsrAutoFormatReadTrackInfomation(IrpContext, Device, Vcb, slot, TrackNumber, &nwa, nullptr, nullptr,
                                                 &damage, IoStatus);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to Read Track Infomation, error Status=%x", status);
      return status;
    }
    if (damage) {
      YmfsLog(1, 'E', Vcb, u"Track info contain damage bit.");
      return STATUS_UNSUCCESSFUL;
    }
    if (nwa == 0xFFFFFFFF) {
      YmfsLog(1, 'I', Vcb, u"NWA field is negative.");
      return status;
    }
    if (nwa >= NwaLimit) {
      if (!padded) YmfsLog(1, 'I', Vcb, u"NWA is Out of Range. NWA=0x%08X, NWALimit=0x%08X", nwa, NwaLimit);
      return status;
    }
    const ULONG count = NwaLimit - nwa;
    status = RwkfsReserveWrite(IrpContext, Vcb, nwa, count);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to ReserveWrite LSN=0x%X Size=%d, RetryCount=%d, error Status=%x", nwa, count,
              retry, status);
      RwkfsrAutoFormatSyncDriveCache(IrpContext, Device, Vcb, slot, DriveType, IoStatus);
      continue;
    }
    // The last command may be shorter than the unit: the write primitive needs whole chunks.
    const ULONG whole = count / unit * unit;
    NTSTATUS written = whole ? RwkfsrAutoFormatWrite(IrpContext, Device, Vcb, slot, DriveType, padding.Buffer,
                                                     unit * YMFS_SECTOR_SIZE, nwa, whole, unit, TRUE, IoStatus)
                             : STATUS_SUCCESS;
    if (NT_SUCCESS(written) && count > whole) {
      written = RwkfsrAutoFormatWrite(IrpContext, Device, Vcb, slot, DriveType, padding.Buffer,
                                      unit * YMFS_SECTOR_SIZE, nwa + whole, count - whole, count - whole, TRUE,
                                      IoStatus);
    }
    if (!NT_SUCCESS(written)) {
      YmfsLog(1, 'E', Vcb, u"Failed to zero padding. StartSector=0x%08X, RetryCount=%d, Status=%08X", nwa, retry,
              written);
    }
    status = RwkfsrAutoFormatSyncDriveCache(IrpContext, Device, Vcb, slot, DriveType, IoStatus);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to padding zero syncronize. RetryCount=%d, Status=%08X", retry, status);
    }
    if (!NT_SUCCESS(written)) status = written;
    if (NT_SUCCESS(status)) padded = true;
  }
  return status;
}

NTSTATUS YmfsFormatDisc::WriteSyncVerify(const void* Buffer, ULONG Length, ULONG Lsn, ULONG Sectors, ULONG Chunk,
                                         ULONG VerifySectors, ULONG Try, bool SyncNamesRange) const {
  NTSTATUS status = Write(Buffer, Length, Lsn, Sectors, Chunk, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Fail to WRITE10 LSN=0x%X size=%d, RetryCount=%d, error Status=%x", Lsn, Sectors, Try,
            status);
    Sync();
    return status;
  }
  status = Sync();
  if (!NT_SUCCESS(status)) {
    if (SyncNamesRange) {
      YmfsLog(1, 'E', vcb, u"Fail to SYNCHRONIZE_CACHE LSN=0x%X size=%d, RetryCount=%d, error Status=%08X", Lsn,
              Sectors, Try, status);
    } else {
      YmfsLog(1, 'E', vcb, u"Fail to SYNCHRONIZE_CACHE, RetryCount=%d, error Status=%08X", Try, status);
    }
    return status;
  }
  if (VerifySectors) {
    status = Verify(Lsn, VerifySectors);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Fail to VERIFY LSN=0x%X size=%d, RetryCount=%d, error Status=%08X", Lsn, VerifySectors,
              Try, status);
      return status;
    }
  }
  YmfsLog(2, 'D', vcb, u"Write/Sync/Verify success. Status=%08X", status);
  return status;
}
