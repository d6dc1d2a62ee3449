// Stand-ins for the services of the request dispatch and file operations that are not built yet
// (named below). They record their calls in StandInCalls and answer as DispatchStandIns sets. The
// header defines them: include it in exactly one source of a test program.
#pragma once

#include "mount/mount_checks.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "structures/name_tree.h"
#include "support/driver_pool.h"
#include "support/global_buffer_use_file.h"
#include "testing/stand_in_calls.h"

struct DispatchStandIns {
  // The file-system control entry's answer to a volume verification, and what it does to the volume first.
  static inline NTSTATUS verifyVolumeStatus = STATUS_SUCCESS;
  static inline void (*onVerifyVolume)(PDEVICE_OBJECT) = nullptr;

  static void Reset() {
    StandInCalls::calls.clear();
    verifyVolumeStatus = STATUS_SUCCESS;
    onVerifyVolume = nullptr;
  }
};

// The file-system control entry (IRP_MN_VERIFY_VOLUME, which IoVerifyVolume sends to the mounted
// volume): records "verify volume[ raw allowed]" and answers as the test sets.
inline NTSTATUS StandInVerifyVolumeRequest(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  if (stack->MinorFunction == IRP_MN_VERIFY_VOLUME) {
    StandInCalls::Add((stack->Flags & SL_ALLOW_RAW_MOUNT) ? "verify volume raw allowed" : "verify volume");
    PDEVICE_OBJECT real = stack->Parameters.VerifyVolume.Vpb->RealDevice;
    if (DispatchStandIns::onVerifyVolume) DispatchStandIns::onVerifyVolume(real);
    status = DispatchStandIns::verifyVolumeStatus;
  }
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}
