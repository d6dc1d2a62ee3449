// How large the disc of a slot is and whether it is formatted: READ CAPACITY and READ FORMAT CAPACITIES
// under DriveCommandMutex with the disc change before them; and the direct read that goes to the drive
// without a disc change or a lock (for the lower-device re-check, while the volume is not in use). The
// volume size the lower driver reports is with the recognition (recognition.cpp).
#include "mount/mount_checks.h"

namespace {

constexpr ULONG kTimeout = 60;

}  // namespace

NTSTATUS RwkfsrReadCapacity(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot, PULONG LastLba,
                            PULONG BytesPerBlock, PIO_STATUS_BLOCK IoStatus) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrReadCapacity Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (!IoStatus) {
    YmfsLog(1, 'E', Vcb, u"Iosb is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  if (!LastLba && !BytesPerBlock) {
    YmfsLog(1, 'I', Vcb, u"no request. LBA=NULL & Byte/Block=NULL.");
    return STATUS_SUCCESS;
  }
  UCHAR data[8] = {};
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"ReadCapacity");
    status = command.ChangeStatus();
    if (command.Changed()) {
      const UCHAR cdb[12] = {0x25};
      status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, data, sizeof(data),
                                  kTimeout, IoStatus, nullptr);
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail to read capacity, error Status=%x", status);
    return status;
  }
  if (LastLba) {
    *LastLba = YmfsGetBe32(data);
    YmfsLog(2, 'D', Vcb, u"LogicalBlockAddress=%08X", *LastLba);
  }
  if (BytesPerBlock) {
    *BytesPerBlock = YmfsGetBe32(data + 4);
    YmfsLog(2, 'D', Vcb, u"BytesPerBlock=%08X", *BytesPerBlock);
  }
  return status;
}

NTSTATUS RwkfsrReadFormatCapacity(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PUCHAR DescriptorType) {
  UCHAR data[12] = {};
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"ReadFormatCapacity");
    status = command.ChangeStatus();
    if (command.Changed()) {
      const UCHAR cdb[12] = {0x23, 0, 0, 0, 0, 0, 0, 0, sizeof(data)};
      status = RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_IN, data, sizeof(data), kTimeout);
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ReadFormatCapacities failed. err %08X", status);
    return status;
  }
  *DescriptorType = data[8] & 3;
  YmfsLog(2, 'D', Vcb, u"ReadFormatCapacities success. DescriptorType(%d)", *DescriptorType);
  return status;
}

NTSTATUS RwkfsrPerformDiskReadDirect(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Buffer, ULONG Lsn, USHORT SectorCount) {
  UCHAR capacity[8] = {};
  const UCHAR capacityCdb[12] = {0x25};
  RwkfsrSendCdb(IrpContext, Vcb, capacityCdb, SCSI_IOCTL_DATA_IN, capacity, sizeof(capacity), kTimeout);
  UCHAR readCdb[12] = {0x28};
  YmfsPutBe32(readCdb + 2, Lsn);
  readCdb[7] = static_cast<UCHAR>(SectorCount >> 8);
  readCdb[8] = static_cast<UCHAR>(SectorCount);
  return RwkfsrSendCdb(IrpContext, Vcb, readCdb, SCSI_IOCTL_DATA_IN, Buffer, static_cast<ULONG>(SectorCount) * 2048,
                       kTimeout);
}
