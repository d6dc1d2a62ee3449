// Stand-ins for the dispatch layer's request services not built yet, for programs that link the file
// verification (structures/verify.cpp) without running a request through it: YmfsCompleteRequest,
// YmfsNormalizeAndRaiseStatus, YmfsFsdPostRequest, YmfsExceptionFilter, YmfsProcessException,
// YmfsIsIrpTopLevel, YmfsSetFileObject, YmfsSyncUninitializeCacheMap, YmfsVolumeCleanerDpc and
// YmfsCloseNotifyEvent. The header defines them: include it in exactly one source of a program.
#pragma once

#include "structures/fcb_lifecycle.h"

void YmfsCompleteRequest(PIRP_CONTEXT, PIRP Irp, NTSTATUS Status) {
  if (Irp) Irp->IoStatus.Status = Status;
}
void YmfsNormalizeAndRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status) { YmfsRaiseStatus(IrpContext, Status); }
NTSTATUS YmfsFsdPostRequest(PIRP_CONTEXT, PIRP) { return STATUS_PENDING; }
BOOLEAN YmfsExceptionFilter(PIRP_CONTEXT, NTSTATUS) { return TRUE; }
NTSTATUS YmfsProcessException(PIRP_CONTEXT, PIRP Irp, NTSTATUS ExceptionCode) {
  YmfsCompleteRequest(nullptr, Irp, ExceptionCode);
  return ExceptionCode;
}
BOOLEAN YmfsIsIrpTopLevel(PIRP) { return TRUE; }
void YmfsSetFileObject(PFILE_OBJECT, TYPE_OF_OPEN, PVOID, PCCB) {}
void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT, PFILE_OBJECT) {}
void YmfsVolumeCleanerDpc(PKDPC, PVOID, PVOID, PVOID) {}
void YmfsCloseNotifyEvent(PCWSTR) {}
