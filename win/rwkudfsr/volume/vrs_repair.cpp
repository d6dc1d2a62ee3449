// The repair of the recognition area: when its 64 KiB cannot be read, the medium recognition has the
// sequence this driver records written there again, under the drive-command mutex from the disc change
// to the last attempt so that no other command moves the drive to another disc in between.
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"
#include "kernel/seh.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kAreaSectors = 32;
constexpr ULONG kAreaSize = kAreaSectors * kSector;
constexpr ULONG kWriteTimeout = 60;
constexpr ULONG kLongSyncTimeout = 360;

// A command of the repair; a raise while it is sent counts as its failure.
template <typename Send>
NTSTATUS Guarded(Send send) {
  return jov::SehTry(send, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                     [](NTSTATUS code) { return code; });
}

NTSTATUS SyncCache(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Target, ULONG Timeout) {
  const UCHAR cdb[10] = {0x35};
  return Guarded([&] {
    return YmfsPerformScsiCmd(IrpContext, Target, cdb, sizeof(cdb), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, Timeout,
                              nullptr, nullptr);
  });
}

// Reads the 64 KiB at byte 0 of the target with a synchronous read request.
NTSTATUS ReadArea(PDEVICE_OBJECT Target, PVOID Buffer, bool* built) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER offset{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, Target, Buffer, kAreaSize, &offset, &event, &ioStatus);
  *built = irp != nullptr;
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  return Guarded([&] {
    NTSTATUS status = IoCallDriver(Target, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      status = ioStatus.Status;
    }
    return status;
  });
}

}  // namespace

NTSTATUS YmfsCheckAndRepairPhysicalPartitionOf64Byte(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb,
                                                     ULONG Slot, ULONG DriveType, BOOLEAN NoDiscChange) {
  struct Area {
    KPooledBuffer buffer;
    ~Area() { buffer.Free(); }
  } area;
  area.buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kAreaSize, jov::PoolTag("MqRB"));
  NTSTATUS status;
  bool built = false;
  if (NoDiscChange) {
    status = ReadArea(TargetDevice, area.buffer.Buffer, &built);
  } else {
    SlotCommand command(IrpContext, Vcb, Slot, u"CheckAndRepairPhysicalPart~");
    status = command.Changed() ? ReadArea(TargetDevice, area.buffer.Buffer, &built) : command.ChangeStatus();
    built = built || !command.Changed();
  }
  if (!built) {
    YmfsLog(1, 'E', Vcb, u"failed for IoBuildSynchronousFsdRequestInsufficent Resources");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) return status;
  // Without a volume there is no retry count or medium type to write with: the area stays as it is.
  if (!Vcb) return status;

  auto* image = static_cast<PUCHAR>(area.buffer.Buffer);
  YmfsMakeVRSImage(image);
  YmfsLog(1, 'I', Vcb, u"Read failed and make VRS image Status=0x%X", status);
  status = YmfsControlWriteProtectionForMount(IrpContext, TargetDevice, 6, DriveType);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsControlWriteProtectionForMount failed STS:0x%x", status);
    return status;
  }
  auto attempts = [&] {
    const UCHAR medium = Vcb->MountInfo.MediumType;
    const ULONG syncTimeout = medium == 0xF2 || medium == 0xF1 ? kLongSyncTimeout : kWriteTimeout;
    for (ULONG attempt = 0; attempt < Vcb->MaxWriteMetaRetry; ++attempt) {
      if (medium == 0xF2) {
        if (NoDiscChange) continue;
        status = RwkfsReserveWrite(IrpContext, Vcb, 0, kAreaSectors);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x, retry=%u", 0, kAreaSectors,
                  status, attempt);
          SyncCache(IrpContext, TargetDevice, kLongSyncTimeout);
          continue;
        }
      }
      const UCHAR write[12] = {0x2A, 0, 0, 0, 0, 0, 0, 0, kAreaSectors};
      const NTSTATUS written = Guarded([&] {
        return YmfsPerformScsiCmd(IrpContext, TargetDevice, write, sizeof(write), SCSI_IOCTL_DATA_OUT, image, kAreaSize,
                                  kWriteTimeout, nullptr, nullptr);
      });
      if (!NT_SUCCESS(written)) YmfsLog(1, 'E', Vcb, u"WRITE10 LSN=0 error Status=%x, retry=%u", written, attempt);
      status = SyncCache(IrpContext, TargetDevice, syncTimeout);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Failed to sync drive cache with status %08X, retry=%u", status, attempt);
      } else if (NT_SUCCESS(written)) {
        return;
      } else {
        status = written;
      }
    }
  };
  if (NoDiscChange) {
    attempts();
    return status;
  }
  SlotCommand command(IrpContext, Vcb, Slot, u"CheckAndRepairPhysicalPart~");
  if (!command.Changed()) return command.ChangeStatus();
  RwkfsrClearCMCache(IrpContext, Vcb);
  attempts();
  return status;
}
