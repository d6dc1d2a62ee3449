// Stand-ins for the services of the mount sequence that are not built yet (named below). The header
// defines them: include it in exactly one source of a test program.
#pragma once

#include "testing/drive_fixture.h"
#include "volume/volume_descriptors.h"

// YmfsControlWriteProtectionForMount: for setting 6, the drive's write enabling, as the unit needs.
NTSTATUS YmfsControlWriteProtectionForMount(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG Setting,
                                            ULONG) {
  return Setting == 6 ? SendWriteEnable(IrpContext, TargetDevice) : STATUS_INVALID_PARAMETER;
}
