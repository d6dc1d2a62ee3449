// IRP_MJ_DEVICE_CONTROL through a handle on a mounted volume: the storage property query is recorded
// for the completion routine and passed to the drive, a data copy between disks is refused, and
// other requests go to the drive unchanged.
//
// The requests that need vetting before they may reach the drive of a mounted volume (SCSI
// pass-through, media ejection and removal, the snapshot freeze) are refused with
// STATUS_INVALID_DEVICE_REQUEST until their checks are built: none of them reaches the drive unchecked.
#include <cstddef>

#include "dispatch/dispatch.h"
#include "drive/drive_command.h"
#include "structures/fcb_lifecycle.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kVolsnapFlushAndHoldWrites = 0x0053C000;
constexpr ULONG kPropertyNone = 9;  // the last query was not a standard one

bool NeedsVetting(ULONG code) {
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH:
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_DISK_EJECT_MEDIA:
    case IOCTL_STORAGE_EJECTION_CONTROL:
    case IOCTL_STORAGE_MEDIA_REMOVAL:
    case IOCTL_STORAGE_EJECT_MEDIA:
    case kVolsnapFlushAndHoldWrites:
      return true;
    default:
      return false;
  }
}

// The request goes to the drive with the completion routine that watches it; the IrpContext ends here
// and the drive's driver completes the request.
NTSTATUS PassDown(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, DeviceControlCompletionRoutine, Vcb, TRUE, TRUE, TRUE);
  const NTSTATUS status = IoCallDriver(Vcb->TargetDeviceObject, Irp);
  YmfsCompleteRequest(IrpContext, nullptr, STATUS_SUCCESS);
  return status;
}

NTSTATUS Refuse(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS status) {
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

}  // namespace

NTSTATUS YmfsFsdDeviceControl(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonDeviceControl(irpContext, Irp); });
}

NTSTATUS YmfsCommonDeviceControl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  if (YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb) != UserVolumeOpen) {
    return Refuse(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"Vcb is NULL.");
    return Refuse(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_DISK_COPY_DATA) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_ACCESS_DENIED);
    return Refuse(IrpContext, Irp, STATUS_ACCESS_DENIED);
  }
  if (NeedsVetting(code)) return Refuse(IrpContext, Irp, STATUS_INVALID_DEVICE_REQUEST);
  if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
    vcb->LastStandardPropertyId = kPropertyNone;
    const auto* query = static_cast<const STORAGE_PROPERTY_QUERY*>(Irp->AssociatedIrp.SystemBuffer);
    if (query && stack->Parameters.DeviceIoControl.InputBufferLength >= offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) &&
        query->QueryType == PropertyStandardQuery) {
      vcb->LastStandardPropertyId = query->PropertyId;
    }
  }
  return PassDown(IrpContext, Irp, vcb);
}
