// Stand-ins for the dispatch layer's services not built yet (the routines named below), for programs
// that run the tracks and metadata-writer routines over the real drive road. They act as the dispatch
// layer would, minus its bookkeeping. The header defines them: include it in exactly one source.
#pragma once

#include "structures/fcb_lifecycle.h"

// RwkfsGetCallerProcessName: no process name.
void RwkfsGetCallerProcessName(PVCB, PWSTR Buffer) { RtlZeroMemory(Buffer, 64); }
// RwkfsrClearCMCache: forgets the copies of the last written disc's media information.
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB Vcb) {
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  Vcb->IsStoredLwRdi0 = Vcb->IsStoredLwRdi2 = Vcb->IsStoredLwTrackInfo = Vcb->IsStoredLwTrackInfo1 = 0;
  Vcb->IsStoredLwRds8 = Vcb->IsStoredLwRds0 = Vcb->IsStoredLwOrd = 0;
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}
// YmfsNormalizeAndRaiseStatus: raises the status, an unexpected one as STATUS_UNEXPECTED_IO_ERROR.
void YmfsNormalizeAndRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status) {
  YmfsRaiseStatus(IrpContext, FsRtlNormalizeNtstatus(Status, STATUS_UNEXPECTED_IO_ERROR));
}
// YmfsDecodeFileObject and YmfsGetFullPathNameInFcb: no file objects on these roads.
TYPE_OF_OPEN YmfsDecodeFileObject(PFILE_OBJECT, PVCB*, PFCB*, PCCB*) { return UnopenedFileObject; }
void YmfsGetFullPathNameInFcb(PFCB, PUNICODE_STRING Name) { Name->Length = 0; }
