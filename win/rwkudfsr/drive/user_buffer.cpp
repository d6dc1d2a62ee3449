// The user buffer of a request: its locked MDL and its system address. Kept apart from the non-cached
// I/O so that the request frame, which locks the buffer of a posted request, needs nothing of the drive.
#include "drive/non_cached_io.h"

#include "kernel/seh.h"
#include "support/error_log.h"
#include "structures/ymfs_procs.h"

void YmfsLockUserBuffer(PIRP_CONTEXT IrpContext, PIRP Irp, LOCK_OPERATION Operation, ULONG BufferLength) {
  if (Irp->MdlAddress) return;
  PMDL mdl = IoAllocateMdl(Irp->UserBuffer, BufferLength, FALSE, FALSE, Irp);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (mdl) {
    try {
      MmProbeAndLockPages(mdl, Irp->RequestorMode, Operation);
      return;
    } catch (const jov::NtException& e) {
      YmfsLog(1, 'E', IrpContext->Vcb, u"Catch exception state");
      IoFreeMdl(mdl);
      Irp->MdlAddress = nullptr;
      status = FsRtlIsNtstatusExpected(e.Code()) ? e.Code() : STATUS_INVALID_USER_BUFFER;
    }
  }
  YmfsLog(1, 'E', IrpContext->Vcb, u"Exception occured with status %08X", status);
  YmfsRaiseStatus(IrpContext, status);
}

PVOID YmfsMapUserBuffer(PIRP_CONTEXT IrpContext, PIRP Irp) {
  if (!Irp->MdlAddress) return Irp->UserBuffer;
  PVOID address = MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority);
  if (!address) {
    YmfsLog(1, 'E', IrpContext->Vcb, u"Exception occured with status %08X", STATUS_INSUFFICIENT_RESOURCES);
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function End return value is %p", address);
  return address;
}
