// The drive's vendor mode pages: 20h, the non-replacement area (medium kind, verify-on-write and the
// block range it applies to, sent again after every disc change), and 21h, the slot of the last
// written disc.
//
// MODE SELECT needs neither the write enabling nor a cleared write protection, so the drive is opened
// for writes only for a volume that may be written.
#include "mount/mount_checks.h"

namespace {

constexpr ULONG kTimeout = 60;
constexpr ULONG kRewritableFirstLba = 4096;
constexpr ULONG kRewritableSpareBlocks = 288;

NTSTATUS ModeSelect(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR List, UCHAR Length, PIO_STATUS_BLOCK IoStatus) {
  const UCHAR cdb[12] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, Length};
  NTSTATUS status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb), SCSI_IOCTL_DATA_OUT, List,
                                       Length, kTimeout, IoStatus, nullptr);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to mode select. Status %08X", status);
  return status;
}

}  // namespace

BOOLEAN RwkfsrVolumeMayBeWritten(PVCB Vcb) {
  return Vcb->MountInfo.AccessMode != RWKFS_ACCESS_MODE_RAW && Vcb->MountInfo.WriteProtectReasonFlags == 0;
}

NTSTATUS RwkfsrOpenDriveForWrites(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Renew) {
  if (!RwkfsrVolumeMayBeWritten(Vcb)) return STATUS_SUCCESS;
  YmfsControlWriteProtection(IrpContext, Vcb, TRUE, TRUE, 0);
  if (Renew) {
    Vcb->LastWriteEnableTime = 0;
    Vcb->LastWriteEnableTick = 0;
  }
  NTSTATUS status = YmfsEnableWriteCmds(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds. error Status=%08X", status);
  return status;
}

NTSTATUS RwkfsrNonReplaceAreaSet(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG Slot,
                                 PIO_STATUS_BLOCK IoStatus) {
  IO_STATUS_BLOCK local{};
  ULONG lastLba = 0;
  NTSTATUS status =
      RwkfsrReadCapacity(IrpContext, TargetDevice, Vcb, Slot, &lastLba, nullptr, IoStatus ? IoStatus : &local);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read capacity. Status %08X", status);
    return status;
  }
  YmfsLog(2, 'D', Vcb, u"[DRIVEVERIFY] VerifyOnWrite[0x%x] MediaRewritable[0x%x] LastLSN[0x%x]", Vcb->VerifyOnWrite,
          Vcb->IsREMedium, lastLba);
  if (lastLba == 0) {
    YmfsLog(2, 'D', Vcb, u"RwkfsrReadCapacity LogicalBlockAddress[0x%x] is Zero (BD-R unformatting media)", lastLba);
    return STATUS_SUCCESS;
  }
  // A rewritable disc keeps its spare area out of the range; one too small to hold it has no range.
  if (Vcb->IsREMedium && lastLba < kRewritableFirstLba + kRewritableSpareBlocks) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrReadCapacity LogicalBlockAddress[0x%x] is below the spare area.", lastLba);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  status = RwkfsrOpenDriveForWrites(IrpContext, Vcb, TRUE);
  if (!NT_SUCCESS(status)) return status;
  UCHAR list[28] = {0x00, 0x14};
  list[8] = 0x20;
  list[9] = 0x12;
  list[10] = Vcb->IsREMedium ? 1 : 0;
  list[11] = Vcb->VerifyOnWrite ? 1 : 0;
  YmfsPutBe32(list + 12, Vcb->IsREMedium ? kRewritableFirstLba : 0);
  YmfsPutBe32(list + 16, Vcb->IsREMedium ? lastLba - kRewritableSpareBlocks : lastLba);
  return ModeSelect(IrpContext, Vcb, list, sizeof(list), IoStatus);
}

NTSTATUS RwkfsrJovDtaCtrlModePageUseModeSelectSet(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT, BOOLEAN SetSlot,
                                                  UCHAR ucSetMSNData, BOOLEAN SetSecondValue, UCHAR SecondValue,
                                                  PIO_STATUS_BLOCK IoStatus) {
  if (SetSlot && ucSetMSNData >= Vcb->TotalNumberOfDiscs) {
    YmfsLog(1, 'E', Vcb, u"Invalid Param error. ucSetMSNData[0x%x]", ucSetMSNData);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = RwkfsrOpenDriveForWrites(IrpContext, Vcb, TRUE);
  if (!NT_SUCCESS(status)) return status;
  UCHAR list[20] = {0x00, 0x0C};
  list[8] = 0x21;
  list[9] = 0x0A;
  list[10] = static_cast<UCHAR>((SetSlot ? 2 : 0) | (SetSecondValue ? 1 : 0));
  list[11] = SetSecondValue ? SecondValue : 0;
  list[12] = SetSlot ? ucSetMSNData : 0xFF;
  return ModeSelect(IrpContext, Vcb, list, sizeof(list), IoStatus);
}
