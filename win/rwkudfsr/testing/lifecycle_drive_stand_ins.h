// Stand-ins of the drive road for the lifecycle programs that do not run the real one: the cartridge
// memory's record reads as zeros, the list change and the write record their calls, the device control
// requests answer the media change count; all answer as the test sets. The header defines them:
// include it in exactly one source of a program.
#pragma once

#include "testing/lifecycle_stand_ins.h"

NTSTATUS RwkfsrReadAttributeForCM(PIRP_CONTEXT, PVCB, PUCHAR Image, ULONG Length, BOOLEAN, BOOLEAN) {
  RtlZeroMemory(Image, Length);
  return STATUS_SUCCESS;
}
NTSTATUS RwkfsrClearRecoveryReqFileForCMData(PIRP_CONTEXT, PVCB, PUCHAR, ULONG, ULONG64 UniqueId) {
  S::Call("clear recovery " + std::to_string(UniqueId));
  return S::clearRecoveryStatus;
}
NTSTATUS RwkfsrWriteAttributeForCM(PIRP_CONTEXT, PVCB, PUCHAR, ULONG, BOOLEAN) {
  S::Call("write attributes");
  return S::writeAttributeStatus;
}
NTSTATUS YmfsPerformDevIoCtrl(PIRP_CONTEXT, ULONG IoControlCode, PDEVICE_OBJECT, PVOID, ULONG, PVOID OutputBuffer,
                              ULONG OutputBufferLength, BOOLEAN, BOOLEAN OverrideVerify, PIO_STATUS_BLOCK, BOOLEAN) {
  S::Call(IoControlCode == YMFS_IOCTL_DISK_CHECK_VERIFY && OverrideVerify ? "check verify" : "other ioctl");
  if (NT_SUCCESS(S::checkVerifyStatus) && OutputBufferLength >= sizeof(ULONG)) {
    *static_cast<PULONG>(OutputBuffer) = S::mediaChangeCount;
  }
  return S::checkVerifyStatus;
}
