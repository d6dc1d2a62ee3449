// Stand-in for the mount sequence's service that the recognition-area repair calls and that is not
// built yet: YmfsControlWriteProtectionForMount, here the drive's write enabling for setting 6. The
// header defines it: include it in exactly one source of a test program (with drive_fixture.h).
#pragma once

#include "testing/drive_fixture.h"

NTSTATUS YmfsControlWriteProtectionForMount(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG Setting,
                                            ULONG) {
  return Setting == 6 ? SendWriteEnable(IrpContext, TargetDevice) : STATUS_INVALID_PARAMETER;
}
