// The file-system control entry. Mount and verify requests of the I/O manager go to the mount; the user
// requests (the standard volume codes and the private codes of the cartridge programs) go to their
// dispatch by control code (control/fsctl_dispatch.cpp). An invalidate-volumes request on the driver's
// own file-system device is answered without a request context.
#include "control/fsctl.h"
#include "dispatch/dispatch.h"
#include "support/error_log.h"

ULONG YmfsOsMajorVersion = 0;
ULONG YmfsOsMinorVersion = 0;

namespace {

NTSTATUS InvalidateVolumesInFrame(PIRP Irp) {
  KeEnterCriticalRegion();
  const BOOLEAN topLevel = YmfsIsIrpTopLevel(Irp);
  NTSTATUS status = jov::SehTry([&] { return YmfsInvalidateVolumes(Irp); },
                                [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
                                [&](NTSTATUS code) { return YmfsProcessException(nullptr, Irp, code); });
  if (topLevel) IoSetTopLevelIrp(nullptr);
  KeLeaveCriticalRegion();
  return status;
}

}  // namespace

NTSTATUS YmfsFsdFileSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  YmfsLog(3, 'D', nullptr, u"Function Start");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const BOOLEAN wait = stack->FileObject ? IoIsOperationSynchronous(Irp) : TRUE;
  NTSTATUS status;
  if (!YmfsVolumeExtensionOf(DeviceObject) && stack->MinorFunction == IRP_MN_USER_FS_REQUEST &&
      stack->Parameters.FileSystemControl.FsControlCode == FSCTL_INVALIDATE_VOLUMES) {
    status = InvalidateVolumesInFrame(Irp);
  } else {
    status = YmfsRunRequest(Irp, wait,
                            [&](PIRP_CONTEXT irpContext) { return YmfsCommonFileSystemControl(irpContext, Irp); });
  }
  YmfsLog(3, 'D', nullptr, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS YmfsCommonFileSystemControl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (stack->MinorFunction) {
    case IRP_MN_USER_FS_REQUEST:
      return YmfsUserFsCtrl(IrpContext, Irp);
    case IRP_MN_MOUNT_VOLUME: {
      NTSTATUS status =
          YmfsMountVolume(IrpContext, stack->Parameters.MountVolume.DeviceObject, stack->Parameters.MountVolume.Vpb);
      if (NT_SUCCESS(status)) {
        RTL_OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof(version);
        if (NT_SUCCESS(RtlGetVersion(&version))) {
          YmfsOsMajorVersion = version.dwMajorVersion;
          YmfsOsMinorVersion = version.dwMinorVersion;
        } else {
          YmfsOsMajorVersion = 6;
          YmfsOsMinorVersion = 1;
          YmfsLog(1, 'W', nullptr, u"RtlGetVersion failed.");
        }
      }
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
