// Housekeeping around the mount: the drive's automatic loading (switched off, so that discs load only
// on the driver's command), the cartridge memory's write protection, and the lower storage stack
// brought up to date after the drive moved to another disc.
#include "mount/mount_checks.h"

namespace {

constexpr ULONG kTimeout = 60;

}  // namespace

NTSTATUS RwkfsrGetAutoLoadingMode(PIRP_CONTEXT IrpContext, PVCB Vcb, PIO_STATUS_BLOCK IoStatus,
                                  PUCHAR AutoLoadingMode) {
  *AutoLoadingMode = 1;
  UCHAR data[20] = {};
  const UCHAR cdb[12] = {0x5A, 0, 0x0A, 0, 0, 0, 0, 0, sizeof(data)};
  NTSTATUS status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, data,
                                       sizeof(data), kTimeout, IoStatus, nullptr);
  if (NT_SUCCESS(status)) {
    if (data[13] != 0) *AutoLoadingMode = 0;
  } else {
    YmfsLog(1, 'E', Vcb, u"Failed to mode sense. Status %08X", status);
  }
  return status;
}

NTSTATUS RwkfsrCtrlModeSelectSet(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT, PIO_STATUS_BLOCK IoStatus) {
  NTSTATUS status = RwkfsrOpenDriveForWrites(IrpContext, Vcb, FALSE);
  if (!NT_SUCCESS(status)) return status;
  UCHAR list[20] = {0x00, 0x0C};
  list[8] = 0x0A;
  list[9] = 0x0A;
  list[13] = 0x01;  // AUTOLOAD MODE 001b
  const UCHAR cdb[12] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, sizeof(list)};
  status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb), SCSI_IOCTL_DATA_OUT, list,
                              sizeof(list), kTimeout, IoStatus, nullptr);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to mode select. Status %08X", status);
  return status;
}

NTSTATUS RwkfsrGetWriteProtect(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR IsWriteProtect) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"err Vcb is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  if (!IsWriteProtect) {
    YmfsLog(1, 'E', Vcb, u"err pIsWriteProtect is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR data[12] = {};
  NTSTATUS status =
      RwkfsrPerformReadAttribute(Vcb, IrpContext, CM_SERVICE_ATTRIBUTE_VALUES, 0x0D03, data, sizeof(data));
  if (NT_SUCCESS(status)) {
    *IsWriteProtect = data[9];
  } else {
    YmfsLog(1, 'E', Vcb, u"Slot[%d] Read Attribute(ID:0x%X) failed. [%08X]", Vcb->SlotNumber, 0xD03, status);
  }
  return status;
}

NTSTATUS RwkfsrFixTargetDeviceObject(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  struct Step {
    ULONG code;
    ULONG outputBytes;
    PCWSTR failure;
  };
  static constexpr Step kSteps[] = {
      {IOCTL_STORAGE_CHECK_VERIFY, 4, u"IOCTL_STORAGE_CHECK_VERIFY fail. Status:0x%08X"},
      {IOCTL_DISK_UPDATE_DRIVE_SIZE, 24, u"IOCTL_DISK_UPDATE_DRIVE_SIZE fail. Status:0x%08X"},
      {IOCTL_DISK_GET_DRIVE_GEOMETRY, 24, u"IOCTL_DISK_GET_DRIVE_GEOMETRY fail. Status:0x%08X"},
  };
  for (const Step& step : kSteps) {
    UCHAR output[24] = {};
    IO_STATUS_BLOCK ioStatus{};
    NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, step.code, Vcb->TargetDeviceObject, nullptr, 0, output,
                                           step.outputBytes, FALSE, TRUE, &ioStatus, FALSE);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'I', Vcb, step.failure, status);
  }
  NTSTATUS status = RwkfsrPerformFlushBuffers(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'I', Vcb, u"RwkfsrPerformFlushBuffers fail. Status:0x%08X", status);
  KPooledBuffer buffer;
  jov::TerminationHandler release([&] { buffer.Free(); });
  buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, 0x10000, jov::PoolTag("Mq45"));
  status = RwkfsrPerformDiskReadDirect(IrpContext, Vcb, buffer.Buffer, 0, 32);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'I', Vcb, u"READ LSN=0 fail. Status:0x%08X", status);
  return status;
}
