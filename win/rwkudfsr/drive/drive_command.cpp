// The drive command transport.
//
// A SCSI command is a 96-byte pass-through block (SCSI_PASS_THROUGH_DIRECT, then the sense buffer)
// sent down as IOCTL_SCSI_PASS_THROUGH_DIRECT, with the block as both input and output buffer. Every
// device control request of the driver, pass-through included, is built, sent and waited for on a
// worker thread of the delayed work queue; the caller only waits for that work item. The SCSI status
// decides the result: a non-zero status is STATUS_IO_DEVICE_ERROR whatever the request returned, and a
// MEDIUM ERROR counts a defect report so that the next metadata flush rebuilds the defect map.
//
// DeviceControlCompletionRoutine watches the device control requests that user programs send through
// the volume: a load of a slot moves the Vcb's idea of the loaded disc. StorageQueryCompletionRoutine
// gives a device descriptor without a serial number the drive's; the query's property travels in its
// own context, so that two queries at once each patch their own answer.
#include <cstddef>
#include <string>

#include "drive/drive_command.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kContextTag = jov::PoolTag("MqCA");
constexpr ULONG kCallerNameTag = jov::PoolTag("MqGF");

struct DEV_IO_CTRL_CONTEXT {
  PIRP_CONTEXT IrpContext;
  ULONG IoControlCode;
  PDEVICE_OBJECT DeviceObject;
  PVOID InputBuffer;
  ULONG InputBufferLength;
  PVOID OutputBuffer;
  ULONG OutputBufferLength;
  BOOLEAN InternalDeviceIoControl;
  BOOLEAN OverrideVerify;
  PIO_STATUS_BLOCK IoStatus;
  BOOLEAN ForceDirectWrite;
  KEVENT Event;
  NTSTATUS Status;
};

// The opcodes that write medium or cartridge memory and go down as forced direct writes.
bool IsForcedDirectWrite(UCHAR opcode) { return opcode == 0x2A || opcode == 0x2E || opcode == 0x51 || opcode == 0x53; }

struct Sense {
  UCHAR Key;
  UCHAR Asc;
  UCHAR Ascq;
};
Sense SenseOf(const YMFS_SPTI_BLOCK& block) {
  return {static_cast<UCHAR>(block.SenseBuffer[2] & 0x0F), block.SenseBuffer[12], block.SenseBuffer[13]};
}

// Fills the block, sends it and folds the SCSI status into the result. fsPrefix selects the failure
// line of YmfsPerformScsiCmd (with "<FS>" and the unrecovered-read line) over the caller-block form.
NTSTATUS SendBlock(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, const UCHAR* Cdb, UCHAR CdbLength,
                   UCHAR DataIn, PVOID DataBuffer, ULONG DataTransferLength, ULONG TimeOutValue,
                   YMFS_SPTI_BLOCK* Block, PIO_STATUS_BLOCK IoStatus, PUCHAR ScsiStatus, bool fsPrefix) {
  PVCB vcb = IrpContext ? IrpContext->Vcb : nullptr;
  if (CdbLength > sizeof(Block->Spt.Cdb) || Cdb == nullptr) {
    YmfsLog(1, 'E', vcb, u"Invalid CDB length %d", CdbLength);
    if (ScsiStatus) *ScsiStatus = 0;
    return STATUS_INVALID_PARAMETER;
  }
  RtlZeroMemory(Block, sizeof(*Block));
  Block->Spt.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  Block->Spt.SenseInfoLength = YMFS_SPTI_SENSE_LENGTH;
  Block->Spt.SenseInfoOffset = YMFS_SPTI_SENSE_OFFSET;
  Block->Spt.CdbLength = CdbLength;
  Block->Spt.DataIn = DataIn;
  Block->Spt.DataTransferLength = DataTransferLength;
  Block->Spt.TimeOutValue = TimeOutValue;
  Block->Spt.DataBuffer = DataBuffer;
  RtlCopyMemory(Block->Spt.Cdb, Cdb, CdbLength);

  const UCHAR opcode = Cdb[0];
  const BOOLEAN forceDirectWrite = CdbLength > 0 && IsForcedDirectWrite(opcode);
  if (forceDirectWrite) {
    YmfsLog(2, 'D', vcb, u"SPT->Cdb[0] is %02X WriteAttrib Set SL_FORCE_DIRECT_WRITE Flag On.", opcode);
  }
  const NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, IOCTL_SCSI_PASS_THROUGH_DIRECT, TargetDevice, Block,
                                               sizeof(*Block), Block, sizeof(*Block), FALSE, TRUE, IoStatus,
                                               forceDirectWrite);
  const UCHAR scsiStatus = Block->Spt.ScsiStatus;
  if (ScsiStatus) *ScsiStatus = scsiStatus;
  if (scsiStatus == 0) return status;

  const Sense sense = SenseOf(*Block);
  const WCHAR letter = vcb && vcb->DosName ? vcb->DosName : u'?';
  const ULONG uniqueId = vcb ? vcb->UniqueID : 0;
  if (fsPrefix) {
    YmfsLog(1, 'I', vcb, u"<FS>[%wc:UniqueID %08X] CMD fail (CMD:%02X,STS=%02X,SK=%02X,ASC=%02X,ASCQ=%02X)", letter,
            uniqueId, opcode, scsiStatus, sense.Key, sense.Asc, sense.Ascq);
    if (opcode == 0xD2 && sense.Key == 3 && sense.Asc == 0x11 && sense.Ascq == 0) {
      YmfsLog(1, 'I', vcb, u"<FS>Medium Error,Unrecoverd read error.");
    }
  } else {
    YmfsLog(1, 'I', vcb, u"[%wc:UniqueID %08X] CMD fail (CMD:%02X,STS=%02X,SK=%02X,ASC=%02X,ASCQ=%02X)", letter,
            uniqueId, opcode, scsiStatus, sense.Key, sense.Asc, sense.Ascq);
  }
  if (vcb && sense.Key == 3) {
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&vcb->DefectReportCounter));
    vcb->DefectMapUpdatePending = TRUE;
  }
  return STATUS_IO_DEVICE_ERROR;
}

}  // namespace

NTSTATUS YmfsPerformScsiCmd(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, const UCHAR* Cdb, UCHAR CdbLength,
                            UCHAR DataIn, PVOID DataBuffer, ULONG DataTransferLength, ULONG TimeOutValue,
                            PIO_STATUS_BLOCK IoStatus, PUCHAR ScsiStatus) {
  YMFS_SPTI_BLOCK block;
  return SendBlock(IrpContext, TargetDevice, Cdb, CdbLength, DataIn, DataBuffer, DataTransferLength, TimeOutValue,
                   &block, IoStatus, ScsiStatus, true);
}

NTSTATUS RwkfsPerformScsiCmdWithSptiBlock(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, const UCHAR* Cdb,
                                          UCHAR CdbLength, UCHAR DataIn, PVOID DataBuffer, ULONG DataTransferLength,
                                          ULONG TimeOutValue, YMFS_SPTI_BLOCK* Block, PIO_STATUS_BLOCK IoStatus,
                                          PUCHAR ScsiStatus) {
  return SendBlock(IrpContext, TargetDevice, Cdb, CdbLength, DataIn, DataBuffer, DataTransferLength, TimeOutValue,
                   Block, IoStatus, ScsiStatus, false);
}

NTSTATUS YmfsPerformDevIoCtrl(PIRP_CONTEXT IrpContext, ULONG IoControlCode, PDEVICE_OBJECT Device, PVOID InputBuffer,
                              ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                              BOOLEAN InternalDeviceIoControl, BOOLEAN OverrideVerify, PIO_STATUS_BLOCK Iosb,
                              BOOLEAN ForceDirectWrite) {
  PIO_WORKITEM workItem = IoAllocateWorkItem(Device);
  if (!workItem) {
    YmfsLog(1, 'E', nullptr, u"WorkItem Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto context = static_cast<DEV_IO_CTRL_CONTEXT*>(
      ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(DEV_IO_CTRL_CONTEXT), kContextTag));
  if (!context) {
    IoFreeWorkItem(workItem);
    YmfsLog(1, 'E', nullptr, u"Context Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  context->IrpContext = IrpContext;
  context->IoControlCode = IoControlCode;
  context->DeviceObject = Device;
  context->InputBuffer = InputBuffer;
  context->InputBufferLength = InputBufferLength;
  context->OutputBuffer = OutputBuffer;
  context->OutputBufferLength = OutputBufferLength;
  context->InternalDeviceIoControl = InternalDeviceIoControl;
  context->OverrideVerify = OverrideVerify;
  context->IoStatus = Iosb;
  context->ForceDirectWrite = ForceDirectWrite;
  KeInitializeEvent(&context->Event, NotificationEvent, FALSE);
  context->Status = STATUS_SUCCESS;

  IoQueueWorkItem(workItem, RwkfsrPerformDevIoCtrlWorkerRoutine, DelayedWorkQueue, context);
  KeWaitForSingleObject(&context->Event, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = context->Status;
  ExFreePoolWithTag(context, kContextTag);
  IoFreeWorkItem(workItem);
  return status;
}

void RwkfsrPerformDevIoCtrlWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  auto context = static_cast<DEV_IO_CTRL_CONTEXT*>(Context);
  if (!context) {
    YmfsLog(1, 'E', nullptr, u"Context : NULL");
    return;
  }
  context->Status = RwkfsrPerformDevIoCtrlUseWorkItem(
      context->IrpContext, context->IoControlCode, context->DeviceObject, context->InputBuffer,
      context->InputBufferLength, context->OutputBuffer, context->OutputBufferLength, context->InternalDeviceIoControl,
      context->OverrideVerify, context->IoStatus, context->ForceDirectWrite);
  KeSetEvent(&context->Event, IO_NO_INCREMENT, FALSE);
}

NTSTATUS RwkfsrPerformDevIoCtrlUseWorkItem(PIRP_CONTEXT IrpContext, ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                           PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                           ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                           BOOLEAN OverrideVerify, PIO_STATUS_BLOCK IoStatus, BOOLEAN ForceDirectWrite) {
  IO_STATUS_BLOCK localStatus;
  PIO_STATUS_BLOCK iosb = IoStatus ? IoStatus : &localStatus;
  iosb->Status = STATUS_SUCCESS;
  iosb->Information = 0;

  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(IoControlCode, DeviceObject, InputBuffer, InputBufferLength, OutputBuffer,
                                           OutputBufferLength, InternalDeviceIoControl, &event, iosb);
  if (!irp) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  if (OverrideVerify) next->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  if (ForceDirectWrite) {
    YmfsLog(2, 'D', nullptr, u"Force Pass Through... Set SL_FORCE_DIRECT_WRITE Flag On.");
    next->Flags |= SL_FORCE_DIRECT_WRITE;
  }
  if (InternalDeviceIoControl) next->MinorFunction = IRP_MN_SCSI_CLASS;

  NTSTATUS status = IoCallDriver(DeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb->Status;
  }
  return status;
}

namespace {

// A device descriptor without a serial number gets the drive's, when the whole of it still fits in the
// caller's buffer (the descriptor's Size comes from below).
void AddDriveSerialNumber(PIRP Irp, PVCB Vcb) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  auto buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  if (!buffer || !NT_SUCCESS(Irp->IoStatus.Status)) return;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto descriptor = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(buffer);
  constexpr ULONG kSerialBytes = sizeof(Vcb->DriveSerialNumber) + 1;
  if (outputLength >= sizeof(STORAGE_DEVICE_DESCRIPTOR) && descriptor->SerialNumberOffset == 0 &&
      descriptor->Size <= outputLength && outputLength - descriptor->Size >= kSerialBytes) {
    const ULONG offset = descriptor->Size;
    descriptor->SerialNumberOffset = offset;
    RtlCopyMemory(buffer + offset, Vcb->DriveSerialNumber, sizeof(Vcb->DriveSerialNumber));
    buffer[offset + sizeof(Vcb->DriveSerialNumber)] = 0;
    descriptor->Size = offset + kSerialBytes;
    Irp->IoStatus.Information = descriptor->Size;
  }
}

constexpr ULONG kStorageQueryTag = jov::PoolTag("MqSQ");

}  // namespace

NTSTATUS DeviceControlCompletionRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto vcb = static_cast<PVCB>(Context);
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"Vcb is NULL");
    return STATUS_SUCCESS;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  auto buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);

  // Only a load moves the loaded slot: an unload leaves the drive without the slot's disc.
  if ((code == IOCTL_SCSI_PASS_THROUGH || code == IOCTL_SCSI_PASS_THROUGH_DIRECT) && Irp->IoStatus.Status == STATUS_SUCCESS &&
      buffer) {
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const bool is32 = IoIs32bitProcess(Irp);
    const ULONG headerLength = is32 ? sizeof(SCSI_PASS_THROUGH32) : sizeof(SCSI_PASS_THROUGH);
    const ULONG cdbOffset = is32 ? offsetof(SCSI_PASS_THROUGH32, Cdb) : offsetof(SCSI_PASS_THROUGH, Cdb);
    if (inputLength >= headerLength && buffer[cdbOffset] == 0xA6 && YmfsIsLoadCdb(buffer + cdbOffset)) {
      vcb->SlotNumber = buffer[cdbOffset + 8];
      if (is32) {
        YmfsLog(1, 'I', vcb, u"Changed SlotNumber[0x%x] for SCSI_PASS_THROUGH(64bit)", vcb->SlotNumber);
      } else {
        YmfsLog(1, 'I', vcb, u"Changed SlotNumber[0x%x] for SCSI_PASS_THROUGH", vcb->SlotNumber);
      }
    }
  }

  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  return STATUS_SUCCESS;
}

PYMFS_STORAGE_QUERY_CONTEXT YmfsAllocateStorageQueryContext(PVCB Vcb, ULONG PropertyId) {
  auto context = static_cast<PYMFS_STORAGE_QUERY_CONTEXT>(
      ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(YMFS_STORAGE_QUERY_CONTEXT), kStorageQueryTag));
  if (context) {
    context->Vcb = Vcb;
    context->PropertyId = PropertyId;
  }
  return context;
}

NTSTATUS StorageQueryCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  auto context = static_cast<PYMFS_STORAGE_QUERY_CONTEXT>(Context);
  PVCB vcb = context ? context->Vcb : nullptr;
  const ULONG property = context ? context->PropertyId : StorageAdapterProperty;
  if (context) ExFreePoolWithTag(context, kStorageQueryTag);
  if (vcb && property == StorageDeviceProperty) AddDriveSerialNumber(Irp, vcb);
  return DeviceControlCompletionRoutine(DeviceObject, Irp, vcb);
}

bool YmfsIsLoadCdb(const UCHAR* Cdb) { return (Cdb[4] & 0x03) == 0x03; }

void YmfsLogDiscChange(PVCB Vcb, ULONG Slot) {
  if (Slot == LAST_WRITTEN_SLOT) {
    if (Vcb->SlotNumber == Vcb->LastWrittenSlot) return;
    YmfsLog(2, 'D', Vcb, u"--------------------------------------->>");
    YmfsLog(2, 'D', Vcb, u"Call DiscChange(LAST_WRITTEN_SLOT). From:%02d, To:%02d", Vcb->SlotNumber,
            Vcb->LastWrittenSlot);
    YmfsLog(2, 'D', Vcb, u"<<---------------------------------------");
  } else if (Slot != SLOT_NO_CHANGE && Slot != Vcb->SlotNumber) {
    YmfsLog(2, 'D', Vcb, u"--------------------------------------->>");
    YmfsLog(2, 'D', Vcb, u"Call DiscChange. From:%02d, To:%02d", Vcb->SlotNumber, Slot);
    YmfsLog(2, 'D', Vcb, u"<<---------------------------------------");
  }
}

PWSTR YmfsAllocateCallerName(PCWSTR Name) {
  const SIZE_T bytes = (std::char_traits<char16_t>::length(Name) + 1) * sizeof(WCHAR);
  auto buffer = static_cast<PWSTR>(ExAllocatePool2(POOL_FLAG_PAGED, bytes, kCallerNameTag));
  if (buffer) RtlCopyMemory(buffer, Name, bytes);
  return buffer;
}

void YmfsFreeCallerName(PWSTR Name) {
  if (Name) ExFreePoolWithTag(Name, kCallerNameTag);
}
