// Stand-ins for the services that the real disc change and drive commands call and that other parts
// of the driver provide, for programs that run them over the real drive road. They answer success
// and do nothing. The header defines them: include it in exactly one source of a program.
#pragma once

#include "drive/cartridge_memory.h"

void YmfsUtilLogVolumeStatusIfChanged(PVCB, CHAR, PCWSTR) {}
NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT, PVCB, ULONG) { return STATUS_SUCCESS; }
void RwkfsGetCallerProcessName(PVCB, PWSTR Buffer) { RtlZeroMemory(Buffer, 64); }
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB) {}
NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT, PVCB, ULONG, PVOID, ULONG, ULONG, BOOLEAN, UCHAR, BOOLEAN) {
  return STATUS_UNSUCCESSFUL;
}
