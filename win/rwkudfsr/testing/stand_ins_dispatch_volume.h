// Stand-ins for the dispatch layer's volume routines that are not built yet (named below): the volume
// lock, the invalidation and the structure dumps. They record their calls in StandInCalls. The header
// defines them: include it in exactly one source of a test program.
#pragma once

#include <string>

#include "control/fsctl.h"
#include "testing/stand_in_calls.h"

// YmfsLockVolumeInternal: refused while a file or directory is open, or while the volume has other
// opens than the requester's; else the caches are purged, the queued closes run and the VPB is locked.
NTSTATUS YmfsLockVolumeInternal(PIRP_CONTEXT IrpContext, PVCB Vcb, PFILE_OBJECT FileObject) {
  StandInCalls::Add("lock internal");
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  if (!YmfsIsHandleCountZero(IrpContext, Vcb, FALSE, FALSE, FALSE, TRUE)) return STATUS_ACCESS_DENIED;
  if (Vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, Vcb->RootDcb, TRUE);
  YmfsFspClose(Vcb);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  const bool refused = Vcb->OpenFileCount != (FileObject ? 1u : 0u) || (Vcb->Vpb->Flags & VPB_LOCKED);
  if (!refused) Vcb->Vpb->Flags |= VPB_LOCKED;
  IoReleaseVpbSpinLock(irql);
  if (refused) return STATUS_ACCESS_DENIED;
  Vcb->VcbState |= VCB_STATE_FLAG_LOCKED;
  Vcb->LockFileObject = FileObject;
  return STATUS_SUCCESS;
}
// YmfsUnlockVolumeInternal: only the locking file object unlocks.
NTSTATUS YmfsUnlockVolumeInternal(PIRP_CONTEXT, PVCB Vcb, PFILE_OBJECT FileObject) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  const bool mine = (Vcb->Vpb->Flags & VPB_LOCKED) && Vcb->LockFileObject == FileObject;
  if (mine) Vcb->Vpb->Flags &= ~VPB_LOCKED;
  IoReleaseVpbSpinLock(irql);
  if (!mine) return STATUS_NOT_LOCKED;
  Vcb->VcbState &= ~VCB_STATE_FLAG_LOCKED;
  Vcb->LockFileObject = nullptr;
  return STATUS_SUCCESS;
}
// YmfsInvalidateVolumes: records "invalidate volumes" and completes the request.
NTSTATUS YmfsInvalidateVolumes(PIRP Irp) {
  StandInCalls::Add("invalidate volumes");
  YmfsCompleteRequest(nullptr, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}
// YmfsDump, YmfsDumpPerformance: record "dump <node type> <level>" and "dump performance <level>".
void YmfsDump(PIRP_CONTEXT, PVOID Record, ULONG Level) {
  StandInCalls::Add("dump " + std::to_string(*static_cast<const USHORT*>(Record)) + " " + std::to_string(Level));
}
void YmfsDumpPerformance(PIRP_CONTEXT, PVCB, ULONG Level) { StandInCalls::Add("dump performance " + std::to_string(Level)); }
