// The file-system control entry. Mount and verify requests of the I/O manager go to the mount; the
// private control requests of the cartridge programs are not served here yet and are refused.
#include "dispatch/dispatch.h"
#include "support/error_log.h"

NTSTATUS YmfsFsdFileSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  (void)DeviceObject;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const BOOLEAN wait = stack->FileObject ? IoIsOperationSynchronous(Irp) : TRUE;
  return YmfsRunRequest(Irp, wait, [&](PIRP_CONTEXT irpContext) { return YmfsCommonFileSystemControl(irpContext, Irp); });
}

NTSTATUS YmfsCommonFileSystemControl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (stack->MinorFunction) {
    case IRP_MN_MOUNT_VOLUME: {
      NTSTATUS status =
          YmfsMountVolume(IrpContext, stack->Parameters.MountVolume.DeviceObject, stack->Parameters.MountVolume.Vpb);
      YmfsCompleteRequest(IrpContext, Irp, status);
      return status;
    }
    case IRP_MN_VERIFY_VOLUME: {
      // The verification completes the IRP itself.
      NTSTATUS status = YmfsVerifyVolume(IrpContext, Irp);
      YmfsCompleteRequest(IrpContext, nullptr, status);
      return status;
    }
    default:
      YmfsLog(2, 'D', IrpContext->Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_DEVICE_REQUEST);
      YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_DEVICE_REQUEST);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}
