// Sector reads and verified writes on a chosen disc, and the refresh of the medium size (see
// drive_io.h). Each request is one disc-change step and one transfer under DriveCommandMutex.
#include <algorithm>
#include <optional>

#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "tracks/drive_io.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kDirectWriteTimeout = 60;
constexpr UCHAR kWriteAndVerify10 = 0x2E;
constexpr UCHAR kWrite10 = 0x2A;
constexpr ULONG kDriveTypeDirectWrite = 3;

// Sends a built request and waits for it.
NTSTATUS SendAndWait(PVCB Vcb, PIRP Irp, PKEVENT Event, PIO_STATUS_BLOCK IoStatus) {
  NTSTATUS status = IoCallDriver(Vcb->TargetDeviceObject, Irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, nullptr);
    status = IoStatus->Status;
  }
  return status;
}

// A request that cannot be built: returned or raised as STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS NotBuilt(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN ReturnErrors) {
  if (ReturnErrors) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_INSUFFICIENT_RESOURCES);
  YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
}

[[noreturn]] void RaiseNormalized(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS Status) {
  YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", Status);
  YmfsNormalizeAndRaiseStatus(IrpContext, Status);
}

// A read or write request of Sectors at Lsn, passing a volume marked for verification.
PIRP BuildTransfer(PVCB Vcb, UCHAR Major, PVOID Buffer, ULONG Lsn, ULONG Sectors, BOOLEAN ForceDirect, PKEVENT Event,
                   PIO_STATUS_BLOCK IoStatus) {
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(Lsn) * kSector;
  PIRP irp = IoBuildSynchronousFsdRequest(Major, Vcb->TargetDeviceObject, Buffer, Sectors * kSector, &offset, Event,
                                          IoStatus);
  if (irp) IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME | (ForceDirect ? SL_FORCE_DIRECT_WRITE : 0);
  return irp;
}

// A failed write request: counted for the defect map, the drive's media error log copied while the
// thread is inside a transfer, and the line naming the whole call.
void NoteWriteFailure(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, NTSTATUS Status, ULONG Lsn, ULONG SectorCount) {
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&Vcb->DefectReportCounter));
  Vcb->DefectMapUpdatePending = TRUE;
  RwkfsrLogMediaIoErrorIfInTransfer(IrpContext, Vcb, Slot);
  YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] DiskVerifyWrite error %08X (%08X, %d)", Vcb->DosName, Vcb->UniqueID, Status,
          Lsn, SectorCount);
}

// The direct-command path: WRITE AND VERIFY (10) (WRITE (10) with the control byte 0x40 for drive
// type 3) per chunk. A failure is raised unless ReturnErrors, as on the normal path.
NTSTATUS DirectWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PUCHAR Buffer, ULONG Lsn, ULONG SectorCount,
                     ULONG MaxSectors, BOOLEAN ReturnErrors) {
  UCHAR cdb[12] = {};
  cdb[0] = Vcb->DriveType == kDriveTypeDirectWrite ? kWrite10 : kWriteAndVerify10;
  if (Vcb->DriveType == kDriveTypeDirectWrite) cdb[9] = 0x40;
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG done = 0; done < SectorCount;) {
    const ULONG chunk = std::min({MaxSectors, SectorCount - done, YMFS_MAX_SECTORS_PER_REQUEST});
    YmfsPutBe32(cdb + 2, Lsn + done);
    cdb[7] = static_cast<UCHAR>(chunk >> 8);
    cdb[8] = static_cast<UCHAR>(chunk);
    {
      SlotCommand change(IrpContext, Vcb, Slot, u"PerformDiskVerifyWrite");
      status = change.ChangeStatus();
      if (change.Changed()) {
        const NTSTATUS enabled = YmfsEnableWriteCmds(IrpContext, Vcb);
        if (!NT_SUCCESS(enabled)) YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds err=%08X", enabled);
        RwkfsrClearCMCache(IrpContext, Vcb);
        status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb), SCSI_IOCTL_DATA_OUT,
                                    Buffer + ULONG64{done} * kSector, chunk * kSector, kDirectWriteTimeout, nullptr,
                                    nullptr);
      }
    }
    if (!NT_SUCCESS(status)) {
      RwkfsrLogMediaIoErrorIfInTransfer(IrpContext, Vcb, Slot);
      if (!ReturnErrors) RaiseNormalized(IrpContext, Vcb, status);
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
      return status;
    }
    done += chunk;
  }
  return status;
}

}  // namespace

NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PVOID Buffer, ULONG Lsn,
                             ULONG SectorCount, BOOLEAN ReturnErrors, UCHAR, BOOLEAN NoDiscChange) {
  if (SectorCount == 0) {
    YmfsLog(1, 'E', Vcb, u"Invalid parameter SectorCount=%d!!", SectorCount);
    return STATUS_INVALID_PARAMETER;
  }
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status;
  {
    // The request is built once the disc is in place, so that a failed change leaves no request unsent.
    std::optional<SlotCommand> change;
    if (!NoDiscChange) change.emplace(IrpContext, Vcb, Slot, u"PerformDiskRead");
    status = change ? change->ChangeStatus() : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) {
      PIRP irp = BuildTransfer(Vcb, IRP_MJ_READ, Buffer, Lsn, SectorCount, FALSE, &event, &ioStatus);
      if (!irp) {
        change.reset();
        return NotBuilt(IrpContext, Vcb, ReturnErrors);
      }
      status = SendAndWait(Vcb, irp, &event, &ioStatus);
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] DiskRead error %08X (%08X, %d)", Vcb->DosName, Vcb->UniqueID, status,
            Lsn, SectorCount);
    RwkfsrLogMediaIoErrorIfInTransfer(IrpContext, Vcb, Slot);
    if (!ReturnErrors) RaiseNormalized(IrpContext, Vcb, status);
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS YmfsPerformDiskVerifyWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PVOID Buffer, ULONG Lsn,
                                    ULONG SectorCount, ULONG WriteUnit, BOOLEAN ReturnErrors,
                                    BOOLEAN ForceDirectWrite) {
  if (WriteUnit == 0) {
    // A maximum of 0 sectors per request would never finish.
    YmfsLog(1, 'E', Vcb, u"Invalid parameter MaxSectors=%d!!", WriteUnit);
    return STATUS_INVALID_PARAMETER;
  }
  const auto bytes = static_cast<PUCHAR>(Buffer);
  if (Vcb->VcbState & VCB_STATE_FLAG_DIRECT_WRITE_COMMAND) {
    return DirectWrite(IrpContext, Vcb, Slot, bytes, Lsn, SectorCount, WriteUnit, ReturnErrors);
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (!Vcb->VolumeSizeRecognized) {
    status = YmfsRecognizeVolSizeToLower(IrpContext, Vcb->TargetDeviceObject);
    if (NT_SUCCESS(status)) {
      Vcb->VolumeSizeRecognized = TRUE;
    } else {
      YmfsLog(1, 'W', Vcb, u"Failed to recognize volume size to lower with status=%08X", status);
    }
  }
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  // Each request carries at most 65,535 sectors, and the next one starts where it ended.
  for (ULONG done = 0; done < SectorCount;) {
    const ULONG chunk = std::min({WriteUnit, SectorCount - done, YMFS_MAX_SECTORS_PER_REQUEST});
    bool enableFailed = false;
    bool notBuilt = false;
    {
      SlotCommand change(IrpContext, Vcb, Slot, u"PerformDiskVerifyWrite");
      status = change.ChangeStatus();
      if (change.Changed()) {
        status = YmfsEnableWriteCmds(IrpContext, Vcb);
        enableFailed = !NT_SUCCESS(status);
      }
      if (NT_SUCCESS(status)) {
        RwkfsrClearCMCache(IrpContext, Vcb);
        PIRP irp = BuildTransfer(Vcb, IRP_MJ_WRITE, bytes + ULONG64{done} * kSector, Lsn + done, chunk,
                                 ForceDirectWrite, &event, &ioStatus);
        if (!irp) {
          // The mutex goes with `change` before the failure is reported.
          notBuilt = true;
        } else {
          status = SendAndWait(Vcb, irp, &event, &ioStatus);
        }
      }
    }
    if (notBuilt) return NotBuilt(IrpContext, Vcb, ReturnErrors);
    if (enableFailed) {
      if (!ReturnErrors) {
        YmfsLog(1, 'E', Vcb, u"EnableWriteCmds Exception %08X", status);
        YmfsNormalizeAndRaiseStatus(IrpContext, status);
      }
      YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds err=%08X", status);
    }
    if (!NT_SUCCESS(status)) {
      NoteWriteFailure(IrpContext, Vcb, Slot, status, Lsn, SectorCount);
      if (!ReturnErrors) RaiseNormalized(IrpContext, Vcb, status);
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
      return status;
    }
    KeClearEvent(&event);
    done += chunk;
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS YmfsRecognizeVolSizeToLower(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice) {
  if (!TargetDevice) {
    YmfsLog(1, 'E', nullptr, u"TargetDeviceObject==NULL!!");
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR geometry[24] = {};
  NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, YMFS_IOCTL_DISK_GET_DRIVE_GEOMETRY, TargetDevice, nullptr, 0,
                                         geometry, sizeof(geometry), FALSE, TRUE, nullptr, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', nullptr, u"Failed to GET_DRIVE_GEOMETRY with status=%08X", status);
    return status;
  }
  LONGLONG length = 0;
  status = YmfsPerformDevIoCtrl(IrpContext, IOCTL_DISK_GET_LENGTH_INFO, TargetDevice, nullptr, 0, &length,
                                sizeof(length), FALSE, TRUE, nullptr, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', nullptr, u"Failed to GET_LENGTH_INFO with status=%08X", status);
    return status;
  }
  return STATUS_SUCCESS;
}
