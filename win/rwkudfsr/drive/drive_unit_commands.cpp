// Small unit commands: the drive's identity (INQUIRY, its serial-number page, vendor mode page 22h), its
// clock, the eject lock with its per-volume count, stopping the unit and the eject-request event. None
// of them moves the drive to another disc, so none takes DriveCommandMutex. Every answer field copied
// out is bounded by the answer's buffer and by the caller's size.
#include <algorithm>

#include "drive/drive_command.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kTimeOut = 60;
constexpr ULONG kSerialTag = jov::PoolTag("MqFT");
constexpr ULONG kSerialBytes = 16;

void CopyField(PUCHAR out, ULONG outSize, const UCHAR* field, ULONG fieldSize) {
  if (out) RtlCopyMemory(out, field, std::min(outSize, fieldSize));
}

USHORT BigEndian16(const UCHAR* p) { return static_cast<USHORT>(p[0] << 8 | p[1]); }

bool IsGeneration3(ULONG driveType) { return driveType >= 11 && driveType <= 13; }

// 2003-01-01 00:00:00 as a system time.
LONGLONG ClockBase() {
  TIME_FIELDS base{};
  base.Year = 2003;
  base.Month = 1;
  base.Day = 1;
  LARGE_INTEGER time;
  RtlTimeFieldsToTime(&base, &time);
  return time.QuadPart;
}

}  // namespace

NTSTATUS RwkfsrGetStdData(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR VendorId,
                          ULONG VendorIdSize, PUCHAR ProductId, ULONG ProductIdSize, PUCHAR Revision,
                          ULONG RevisionSize, PIO_STATUS_BLOCK IoStatus) {
  UCHAR cdb[12] = {0x12, 0, 0, 0, 36};
  UCHAR answer[36] = {};
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, answer,
                                             sizeof(answer), kTimeOut, IoStatus, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Retrieve Standard Data with INQUIRY err %08X", status);
    return status;
  }
  CopyField(VendorId, VendorIdSize, answer + 8, 8);
  CopyField(ProductId, ProductIdSize, answer + 16, 16);
  CopyField(Revision, RevisionSize, answer + 32, 4);
  return status;
}

NTSTATUS RwkfsrGetProductSNO(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR SerialNumber,
                             ULONG Size, PIO_STATUS_BLOCK IoStatus) {
  const UCHAR length = Vcb && IsGeneration3(Vcb->DriveType) ? 32 : 20;
  auto answer = static_cast<PUCHAR>(ExAllocatePool2(POOL_FLAG_PAGED, length, kSerialTag));
  if (!answer) {
    YmfsLog(1, 'E', Vcb, u"YmfsRtlAllocatePoolWithTag is Null");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UCHAR cdb[12] = {0x12, 0x01, 0x80, 0, length};
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, answer,
                                             length, kTimeOut, IoStatus, nullptr);
  if (NT_SUCCESS(status)) {
    CopyField(SerialNumber, Size, answer + 4, kSerialBytes);
  } else {
    YmfsLog(1, 'E', Vcb, u"Retrieve ProductSerialNo with INQUIRY 80H err %08X", status);
  }
  ExFreePoolWithTag(answer, kSerialTag);
  return status;
}

NTSTATUS RwkfsrGetReadWriteBlockSizeModePage(PIRP_CONTEXT IrpContext, PVCB Vcb, PUSHORT Value1, PUSHORT Value2,
                                             PUSHORT ReadWriteBlockSize) {
  UCHAR cdb[12] = {0x5A, 0x00, 0x22, 0, 0, 0, 0, 0x00, 0x14};
  UCHAR answer[20] = {0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x22, 0x0A};
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb),
                                             SCSI_IOCTL_DATA_IN, answer, sizeof(answer), kTimeOut, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"MODE_SENSE(0x22) status %08X", status);
    return status;
  }
  const UCHAR* page = answer + 8;
  if (Value1) *Value1 = BigEndian16(page + 4);
  if (Value2) *Value2 = BigEndian16(page + 6);
  if (ReadWriteBlockSize) *ReadWriteBlockSize = BigEndian16(page + 8);
  return status;
}

NTSTATUS YmfsSetCurrentTime(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice) {
  const LONGLONG base = ClockBase();
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  if (now.QuadPart < base) {
    YmfsLog(1, 'I', nullptr, u"Current Time (in seconds) is incorrect. HIGH PART %08X and LOW PART %08X..",
            now.u.HighPart, now.u.LowPart);
    return STATUS_UNSUCCESSFUL;
  }
  LARGE_INTEGER seconds;
  seconds.QuadPart = (now.QuadPart - base) / 10000000;
  if (seconds.u.HighPart != 0) {
    YmfsLog(1, 'E', nullptr, u"Current Time (in seconds) is over valid time. HIGH PART %08X and LOW PART %08X..",
            seconds.u.HighPart, seconds.u.LowPart);
    return STATUS_UNSUCCESSFUL;
  }
  const NTSTATUS status = YmfsSetTime(IrpContext, TargetDevice, seconds.u.LowPart);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', nullptr, u"Failed to set Current Time with Status %08X", status);
  return status;
}

NTSTATUS YmfsSetTime(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG Seconds) {
  UCHAR cdb[10] = {0xCF, 0, 0, 0, 0, 0, 0, 0x00, 0x0C};
  UCHAR parameters[12] = {static_cast<UCHAR>(Seconds >> 24), static_cast<UCHAR>(Seconds >> 16),
                          static_cast<UCHAR>(Seconds >> 8), static_cast<UCHAR>(Seconds)};
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_OUT,
                                             parameters, sizeof(parameters), kTimeOut, nullptr, nullptr);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', nullptr, u"YmfsPerformScsiCmd failed.");
  return status;
}

NTSTATUS YmfsPerformMediaRemoval(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG DriveType, ULONG Unused1,
                                 BOOLEAN Prevent, ULONG Unused2, BOOLEAN Log) {
  UCHAR cdb[12] = {0x1E, 0, 0, 0, static_cast<UCHAR>(Prevent ? 1 : 0)};
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (int attempt = 0; attempt < 10; ++attempt) {
    status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0,
                                kTimeOut, nullptr, nullptr);
    if (Log) {
      if (Prevent) {
        YmfsLog(1, 'I', nullptr, u"[%d] Prevent Media Removal: Status=0x%08X", attempt, status);
      } else {
        YmfsLog(1, 'I', nullptr, u"[%d] Allow Media Removal: Status=0x%08X", attempt, status);
      }
    }
    if (Prevent || NT_SUCCESS(status)) return status;
    // A pending unit attention fails the allow; the check-verify takes it away.
    ULONG changeCount = 0;
    YmfsPerformDevIoCtrl(IrpContext, IOCTL_DISK_CHECK_VERIFY, TargetDevice, nullptr, 0, &changeCount,
                         sizeof(changeCount), FALSE, TRUE, nullptr, FALSE);
  }
  return status;
}

NTSTATUS YmfsToggleMediaEjectDisable(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Enable, BOOLEAN Eject) {
  if (Vcb->VcbState & VCB_STATE_EJECT_LOCK_RELEASED) return STATUS_SUCCESS;
  auto count = reinterpret_cast<volatile LONG*>(&Vcb->PreventEjectionCount);
  NTSTATUS status = STATUS_SUCCESS;
  if (Enable) {
    if (InterlockedIncrement(count) == 1) {
      status = YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, TRUE, 0, FALSE);
    }
    return status;
  }
  if (InterlockedDecrement(count) == 0) {
    status = YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, FALSE, 0, FALSE);
  }
  if (Eject) {
    status = YmfsPerformDevIoCtrl(IrpContext, IOCTL_STORAGE_EJECT_MEDIA, Vcb->TargetDeviceObject, nullptr, 0, nullptr,
                                  0, FALSE, TRUE, nullptr, FALSE);
  }
  return status;
}

NTSTATUS YmfsrStartStopUnit(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR PowerByte, PIO_STATUS_BLOCK IoStatus) {
  if (!IrpContext || !Vcb) {
    YmfsLog(1, 'E', Vcb, u"Invalid Parmeter IrpContext %p, Vcb %p.", IrpContext, Vcb);
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR cdb[12] = {0x1B, 0, 0, 0, PowerByte};
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb),
                                             SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, kTimeOut, IoStatus, nullptr);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"YmfsPerformScsiCmd failed.");
  return status;
}

NTSTATUS YmfsGetMediaEventStatus(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, BOOLEAN ControlFlag,
                                 PBOOLEAN EjectRequested, PIO_STATUS_BLOCK IoStatus) {
  if (Vcb->DriveType < 5 || Vcb->DriveType > 13) {
    if (EjectRequested) *EjectRequested = FALSE;
    if (IoStatus) *IoStatus = {};
    return STATUS_SUCCESS;
  }
  UCHAR cdb[12] = {0x4A, 0x00, 0, 0, 0x10, 0, 0, 0x00, 0x08, static_cast<UCHAR>(ControlFlag ? 0x40 : 0)};
  UCHAR answer[8] = {};
  IO_STATUS_BLOCK localStatus;
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, answer,
                                             sizeof(answer), kTimeOut, IoStatus ? IoStatus : &localStatus, nullptr);
  if (NT_SUCCESS(status) && EjectRequested) *EjectRequested = (answer[4] & 0x0F) == 1;
  return status;
}
