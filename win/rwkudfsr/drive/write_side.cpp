// The write-side drive commands.
//
// The writers send these around their writes: the reserve of a range before it is written, the flush
// of the drive's write cache, the verify of a written range, the defect list of the last written disc,
// and the drive's write enabling. The drive accepts write commands only after a write-enable set
// command that carries the answer to its last challenge; the driver renews the enabling before
// write-side commands, at most once every 3 seconds (WriteEnableMutex, LastWriteEnableTime/Tick).
//
// Every command but the enabling is addressed to a slot (SlotCommand). The range and cache commands
// report the drive's media I/O error log after a failure inside a transfer or the metadata flush.
#include <algorithm>

#include "emu/write_enable.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

constexpr ULONG64 kRenewInterval = 30'000'000;  // 3 s in 100 ns
constexpr ULONG kLogNoRenewal = 0x40000000;
constexpr ULONG kSyncFirstAttempts = 10;
constexpr ULONG kSyncFurtherAttempts = 40;
constexpr ULONG kGeometryAttempts = 10;

bool HasWriteEnabling(PVCB Vcb) { return Vcb->DriveType >= 5 && Vcb->DriveType <= 13; }

bool IsLargeWriteOnce(PVCB Vcb) { return Vcb->MountInfo.MediumType == 0xF1 || Vcb->MountInfo.MediumType == 0xF2; }

// The write enabling before a command; a failure is logged and ends the command.
NTSTATUS EnableForCommand(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  const NTSTATUS status = YmfsEnableWriteCmds(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds err=%08X", status);
  return status;
}

NTSTATUS SendReserve(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG first, ULONG count, ULONG timeout) {
  // A reservation changes the track as a write does: no copy of its information survives it.
  RwkfsrClearCMCache(IrpContext, Vcb);
  UCHAR cdb[12] = {0xD2};
  YmfsPutBe32(cdb + 4, first);
  YmfsPutBe32(cdb + 8, count);
  return RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, timeout);
}

NTSTATUS CheckVerify(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  ULONG changeCount = 0;
  return YmfsPerformDevIoCtrl(IrpContext, YMFS_IOCTL_DISK_CHECK_VERIFY, Vcb->TargetDeviceObject, nullptr, 0,
                              &changeCount, sizeof(changeCount), FALSE, TRUE, nullptr, FALSE);
}

// One SYNCHRONIZE CACHE for the slot; *enableFailed tells a refused write enabling.
NTSTATUS SyncAttempt(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, bool* enableFailed) {
  *enableFailed = false;
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"SyncDriveCache");
    status = command.ChangeStatus();
    if (command.Changed()) {
      status = RwkfsrStatusOf([&] {
        NTSTATUS result = EnableForCommand(IrpContext, Vcb);
        if (!NT_SUCCESS(result)) {
          *enableFailed = true;
          return result;
        }
        RwkfsrClearCMCache(IrpContext, Vcb);
        const UCHAR cdb[12] = {0x35};
        return RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, IsLargeWriteOnce(Vcb) ? 360 : 60);
      });
    }
  }
  if (!NT_SUCCESS(status)) RwkfsrLogMediaIoErrorIfInTransfer(IrpContext, Vcb, Slot);
  return status;
}

}  // namespace

NTSTATUS YmfsControlWriteProtection(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Challenge, BOOLEAN Enable, SHORT Value) {
  if (!Vcb || !HasWriteEnabling(Vcb)) return STATUS_SUCCESS;
  if (YmfsData.LogLevel & kLogNoRenewal) {
    if (!Challenge && Enable && Value >= 0) return STATUS_SUCCESS;
    Value = -1;
  }
  NTSTATUS status;
  if (Challenge) {
    UCHAR challenge[8] = {};
    const UCHAR cdb[12] = {0xC7};
    status = RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_IN, challenge, sizeof(challenge), 60);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
      return status;
    }
    Vcb->LastWriteEnableTime = 0;
    Vcb->LastWriteEnableTick = 0;
    const auto answer = jov::emu::WriteEnableAnswer(challenge + 4);
    std::copy(answer.begin(), answer.end(), Vcb->WriteEnableAnswer);
  }
  const UCHAR mode = !Enable ? 1 : (Value >= 0 ? 2 : 0);
  UCHAR cdb[12] = {0xC8, mode};
  if (mode == 2) {
    cdb[2] = static_cast<UCHAR>(static_cast<USHORT>(Value) >> 8);
    cdb[3] = static_cast<UCHAR>(Value);
  }
  std::copy(std::begin(Vcb->WriteEnableAnswer), std::end(Vcb->WriteEnableAnswer), cdb + 6);
  status = RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"PerformScsiCmd fail %08X", status);
    return status;
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS YmfsEnableWriteCmds(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsEnableWriteCmds Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  KeWaitForSingleObject(&Vcb->WriteEnableMutex, Executive, KernelMode, FALSE, nullptr);
  jov::TerminationHandler release([&] { KeReleaseMutex(&Vcb->WriteEnableMutex, FALSE); });
  LARGE_INTEGER time, tick;
  KeQuerySystemTime(&time);
  KeQueryTickCount(&tick);
  const auto now = static_cast<ULONG64>(time.QuadPart);
  const auto ticks = static_cast<ULONG64>(tick.QuadPart);
  const bool due = now < Vcb->LastWriteEnableTime || now > Vcb->LastWriteEnableTime + kRenewInterval ||
                   ticks > Vcb->LastWriteEnableTick + kRenewInterval / KeQueryTimeIncrement();
  if (!due) return STATUS_SUCCESS;
  NTSTATUS status = YmfsControlWriteProtection(IrpContext, Vcb, FALSE, TRUE, 6);
  if (!NT_SUCCESS(status)) status = YmfsControlWriteProtection(IrpContext, Vcb, TRUE, TRUE, 6);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
    return status;
  }
  KeQuerySystemTime(&time);
  KeQueryTickCount(&tick);
  Vcb->LastWriteEnableTime = static_cast<ULONG64>(time.QuadPart);
  Vcb->LastWriteEnableTick = static_cast<ULONG64>(tick.QuadPart);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsReserveWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FirstSector, ULONG SectorCount) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsReserveWrite Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->SlotNumber != Vcb->LastWrittenSlot) {
    YmfsLog(1, 'I', Vcb, u"SlotNumber(%d) != LastWrittenSlot(%d)", Vcb->SlotNumber, Vcb->LastWrittenSlot);
  }
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, LAST_WRITTEN_SLOT, u"RwkfsReserveWrite");
    status = command.ChangeStatus();
    if (command.Changed()) {
      status = RwkfsrStatusOf([&] {
        const NTSTATUS enabled = EnableForCommand(IrpContext, Vcb);
        return NT_SUCCESS(enabled) ? SendReserve(IrpContext, Vcb, FirstSector, SectorCount, 360) : enabled;
      });
    }
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
  return status;
}

NTSTATUS YmfsReserveWriteRange(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PRWKFS_BLOCK_RANGE Range) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsReserveWriteRange Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (Range->ZoneId != static_cast<LONG>(Vcb->LastWrittenSlot)) {
    YmfsLog(1, 'I', Vcb, u"ZoneId(%d) != LastWrittenSlot(%d)", Range->ZoneId, Vcb->LastWrittenSlot);
  }
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"ReserveWriteRange");
    status = command.ChangeStatus();
    if (command.Changed()) {
      const NTSTATUS enabled = EnableForCommand(IrpContext, Vcb);
      if (!NT_SUCCESS(enabled)) return enabled;
      status = SendReserve(IrpContext, Vcb, Range->BlockOffset, Range->NumberOfBlocks, IsLargeWriteOnce(Vcb) ? 360 : 60);
    }
  }
  if (!NT_SUCCESS(status)) {
    RwkfsrLogMediaIoErrorIfInTransfer(IrpContext, Vcb, Slot);
    return status;
  }
  if (!Vcb->IsREMedium) return status;

  ULONG blocks = Range->NumberOfBlocks;
  if (blocks % 32) {
    YmfsLog(1, 'W', Vcb, u"Reserv Write Range Blocks is not RUB Blks=%d", blocks);
    blocks = (blocks + 31) & ~31u;
  }
  if (Range->BlockOffset == Vcb->NWA) {
    Vcb->NWA += blocks;
  } else {
    YmfsLog(1, 'W', Vcb, u"Reserv Write Range Offset is not equal Offset:[0x%X] NWA:[0x%08X]", Range->BlockOffset,
            Vcb->NWA);
    Vcb->NWA = Range->BlockOffset + blocks;
  }
  const ULONG start = Vcb->PhysicalPartition.StartLsn;
  const ULONG length = Vcb->PhysicalPartition.LenSects;
  if (start && length && start + length <= Vcb->NWA) {
    YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA, start, length);
    return STATUS_UNSUCCESSFUL;
  }
  return status;
}

NTSTATUS YmfsVerifyRange(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PRWKFS_BLOCK_RANGE Range) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsVerifyRange Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (Range->ZoneId == -1) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"VerifyRange");
    status = command.ChangeStatus();
    if (command.Changed()) {
      UCHAR cdb[12] = {0x2F};
      YmfsPutBe32(cdb + 2, Range->BlockOffset);
      cdb[7] = static_cast<UCHAR>(Range->NumberOfBlocks >> 8);
      cdb[8] = static_cast<UCHAR>(Range->NumberOfBlocks);
      status = RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60);
    }
  }
  if (!NT_SUCCESS(status)) RwkfsrLogMediaIoErrorIfInTransfer(IrpContext, Vcb, Slot);
  return status;
}

NTSTATUS YmfsSyncDriveCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsSyncDriveCache Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  KeWaitForSingleObject(&Vcb->WriteErrorMutex, Executive, KernelMode, FALSE, nullptr);
  if (!NT_SUCCESS(Vcb->WriteErrorStatus)) Vcb->WriteErrorStatus = STATUS_SUCCESS;
  KeReleaseMutex(&Vcb->WriteErrorMutex, FALSE);

  NTSTATUS firstError = STATUS_SUCCESS;
  auto remember = [&](NTSTATUS status) {
    if (!NT_SUCCESS(status) && NT_SUCCESS(firstError)) firstError = status;
  };
  bool enableFailed = false;
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG attempt = 0; attempt < kSyncFirstAttempts; ++attempt) {
    status = SyncAttempt(IrpContext, Vcb, Slot, &enableFailed);
    remember(status);
    if (status != STATUS_UNSUCCESSFUL) break;
    CheckVerify(IrpContext, Vcb);
  }
  if (!NT_SUCCESS(status)) {
    ULONG attempt = 0;
    for (; attempt < kSyncFurtherAttempts; ++attempt) {
      status = SyncAttempt(IrpContext, Vcb, Slot, &enableFailed);
      if (enableFailed) return status;
      remember(status);
      if (NT_SUCCESS(status)) break;
      CheckVerify(IrpContext, Vcb);
    }
    if (attempt == kSyncFurtherAttempts) YmfsLog(1, 'E', Vcb, u"Failed to sync drive cache with status %08X", status);
  }
  if (NT_SUCCESS(status)) {
    for (ULONG attempt = 0; attempt < kGeometryAttempts; ++attempt) {
      UCHAR geometry[24] = {};
      status = YmfsPerformDevIoCtrl(IrpContext, YMFS_IOCTL_DISK_GET_DRIVE_GEOMETRY, Vcb->TargetDeviceObject, nullptr,
                                    0, geometry, sizeof(geometry), FALSE, TRUE, nullptr, FALSE);
      if (NT_SUCCESS(status)) break;
    }
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to get geometory with status %08X", status);
  }
  if (!NT_SUCCESS(firstError)) status = firstError;
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS YmfsReadDefectList(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR PackageIndex, PVOID Buffer, USHORT Length,
                            ULONG Flag, ULONG Slot) {
  if (!Vcb) return STATUS_INVALID_PARAMETER;
  if (!HasWriteEnabling(Vcb)) return STATUS_SUCCESS;
  RtlZeroMemory(Buffer, Length);
  NTSTATUS status;
  if (Vcb->IsUseMediaInfo && Vcb->IsStoredMiDfl && !YmfsIsOtherDisc(Vcb, Slot)) {
    // The cache records at most 16 packages; a read stays inside the recorded package and the buffer.
    if (PackageIndex >= YMFS_MAX_DFL_PACKAGES || Vcb->MiDflPackages[PackageIndex].Length == 0) {
      return STATUS_INVALID_PARAMETER;
    }
    const auto& package = Vcb->MiDflPackages[PackageIndex];
    status = RwkfsrFsManagementCacheRead(Vcb, std::min<ULONG>(package.Length, Length), Buffer, package.Offset);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Function returns error. Value is %08X", status);
      RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
      RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
    }
    return status;
  }
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"ReadDefectList");
    status = command.ChangeStatus();
    if (command.Changed()) {
      const UCHAR cdb[12] = {0xAD, 0x01, static_cast<UCHAR>(Flag ? 0x80 : 0), 0, 0, PackageIndex, 0, 0x12,
                             static_cast<UCHAR>(Length >> 8), static_cast<UCHAR>(Length)};
      status = RwkfsrStatusOf([&] { return RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_IN, Buffer, Length, 60); });
    }
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
  return status;
}
