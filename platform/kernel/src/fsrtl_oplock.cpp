// Oplocks are never granted, so nothing ever waits for a break.
#include "kernel/fsrtl.h"

BOOLEAN FsRtlOplockIsFastIoPossible(POPLOCK Oplock) { return TRUE; }

void FsRtlInitializeOplock(POPLOCK Oplock) { *Oplock = nullptr; }

void FsRtlUninitializeOplock(POPLOCK Oplock) { *Oplock = nullptr; }

NTSTATUS FsRtlCheckOplock(POPLOCK Oplock, PIRP Irp, PVOID Context, POPLOCK_WAIT_COMPLETE_ROUTINE CompletionRoutine,
                          POPLOCK_FS_PREPOST_IRP PostIrpRoutine) {
  return STATUS_SUCCESS;
}

NTSTATUS FsRtlOplockFsctrl(POPLOCK Oplock, PIRP Irp, ULONG OpenCount) {
  Irp->IoStatus.Status = STATUS_OPLOCK_NOT_GRANTED;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_OPLOCK_NOT_GRANTED;
}

BOOLEAN FsRtlCurrentBatchOplock(POPLOCK Oplock) { return FALSE; }
