// The drive services of the raw marking, answering success and recording nothing, for programs that
// link the raw marking but do not take the shared driver stand-ins (driver_stand_ins.h). The header
// defines them: include it in exactly one source of a program.
#pragma once

#include "structures/ymfs_procs.h"

void YmfsUtilLogVolumeStatusIfChanged(PVCB, CHAR, PCWSTR) {}
NTSTATUS YmfsCheckDriveAlarmCodeForLog(PIRP_CONTEXT, PVCB, PDEVICE_OBJECT, BOOLEAN) { return STATUS_SUCCESS; }
NTSTATUS YmfsPerformMediaRemoval(PIRP_CONTEXT, PDEVICE_OBJECT, ULONG, ULONG, BOOLEAN, ULONG, BOOLEAN) {
  return STATUS_SUCCESS;
}
NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT, PVCB, ULONG) { return STATUS_SUCCESS; }
