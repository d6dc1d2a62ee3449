// Three small services of the drive I/O layer: the disk read run on a system worker thread while the
// caller waits, the flush of the drive's device stack, and the defect status query (GET PERFORMANCE).
#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kContextTag = jov::PoolTag("MqCA");
constexpr ULONG kPerformanceTag = jov::PoolTag("MqFT");
constexpr ULONG kPerformanceSize = 2056;

struct DISK_READ_CONTEXT {
  PIRP_CONTEXT IrpContext;
  PVCB Vcb;
  PVOID Buffer;
  ULONG Lsn;
  ULONG SectorCount;
  UCHAR Option1;
  UCHAR Option2;
  UCHAR Option3;
  KEVENT Event;
  NTSTATUS Status;
};

}  // namespace

NTSTATUS RwkfsrPerformDiskReadUseWorkItem(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Buffer, ULONG Lsn,
                                          ULONG SectorCount, UCHAR Option1, UCHAR Option2, UCHAR Option3) {
  PIO_WORKITEM workItem = IoAllocateWorkItem(Vcb->TargetDeviceObject);
  if (!workItem) {
    YmfsLog(1, 'E', Vcb, u"WorkItem Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto context =
      static_cast<DISK_READ_CONTEXT*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(DISK_READ_CONTEXT), kContextTag));
  if (!context) {
    IoFreeWorkItem(workItem);
    YmfsLog(1, 'E', Vcb, u"Context Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  context->IrpContext = IrpContext;
  context->Vcb = Vcb;
  context->Buffer = Buffer;
  context->Lsn = Lsn;
  context->SectorCount = SectorCount;
  context->Option1 = Option1;
  context->Option2 = Option2;
  context->Option3 = Option3;
  KeInitializeEvent(&context->Event, NotificationEvent, FALSE);
  IoQueueWorkItem(workItem, RwkfsrPerformDiskReadWorkerRoutine, DelayedWorkQueue, context);
  KeWaitForSingleObject(&context->Event, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = context->Status;
  ExFreePoolWithTag(context, kContextTag);
  IoFreeWorkItem(workItem);
  return status;
}

void RwkfsrPerformDiskReadWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  auto context = static_cast<DISK_READ_CONTEXT*>(Context);
  if (!context) {
    YmfsLog(1, 'E', nullptr, u"Context : NULL");
    return;
  }
  // A read that raises hands its status to the waiting caller; the worker thread must not end in it.
  context->Status = RwkfsrStatusOf([&] {
    return YmfsPerformDiskRead(context->IrpContext, context->Vcb, SLOT_NO_CHANGE, context->Buffer, context->Lsn,
                               context->SectorCount, context->Option1, context->Option2, context->Option3);
  });
  KeSetEvent(&context->Event, IO_NO_INCREMENT, FALSE);
}

NTSTATUS RwkfsrPerformFlushBuffers(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp =
      IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, Vcb->TargetDeviceObject, nullptr, 0, nullptr, &event, &ioStatus);
  if (!irp) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  NTSTATUS status = IoCallDriver(Vcb->TargetDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"IRP_MJ_FLUSH_BUFFERS error %08X", status);
  return status;
}

NTSTATUS RwkfsrGetPerformance(PIRP_CONTEXT IrpContext, PVCB Vcb, PULONG StartLba, PULONG Result) {
  auto data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kPerformanceSize, kPerformanceTag));
  if (!data) {
    YmfsLog(1, 'E', Vcb, u"Buffer Allocation Failed[Size=%08X]", kPerformanceSize);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(data, kPerformanceSize);
  const ULONG lba = *StartLba;
  UCHAR cdb[12] = {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x02};
  YmfsPutBe32(cdb + 2, lba);
  NTSTATUS status = RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_IN, data, kPerformanceSize, 60);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"GET_PERFORMANCE(0xAC) status %08X", status);
  } else {
    const ULONG length = YmfsGetBe32(data);
    const ULONG firstBitOffset = data[17] & 0x07;
    if (length == 4) {
      *Result = 0xFFFFFFFF;
    } else if (firstBitOffset == 0 && data[18] == 0x01) {
      *Result = YmfsGetBe32(data + 8);
    } else {
      YmfsLog(1, 'I', Vcb, u"Defect Data Mismatch, PerfDataLen=%d, FirstBitOffset=%d, DS[0]=0x%X", length,
              firstBitOffset, data[18]);
      status = STATUS_UNSUCCESSFUL;
    }
  }
  ExFreePoolWithTag(data, kPerformanceTag);
  return status;
}
