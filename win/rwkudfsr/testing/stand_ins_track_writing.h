// Stand-in for the track-writing service the mount's size checks call and that is not built yet:
// YmfsRecognizeVolSizeToLower, here the geometry request to the lower device. The header defines it:
// include it in exactly one source of a test program.
#pragma once

#include "mount/mount_checks.h"

NTSTATUS YmfsRecognizeVolSizeToLower(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice) {
  DISK_GEOMETRY geometry{};
  IO_STATUS_BLOCK ioStatus{};
  return YmfsPerformDevIoCtrl(IrpContext, IOCTL_DISK_GET_DRIVE_GEOMETRY, TargetDevice, nullptr, 0, &geometry,
                              sizeof(geometry), FALSE, TRUE, &ioStatus, FALSE);
}
