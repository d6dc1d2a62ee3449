// The small routines of the frame that every part of the driver calls: completion, the raise of a
// normalised status, the top-level claim and the exception filter. They name no request routine, so
// that linking them brings nothing else of the dispatch along.
#include "dispatch/dispatch.h"
#include "support/error_log.h"

BOOLEAN YmfsIsIrpTopLevel(PIRP Irp) {
  if (IoGetTopLevelIrp()) return FALSE;
  IoSetTopLevelIrp(Irp);
  return TRUE;
}

BOOLEAN YmfsExceptionFilterRecord(PIRP_CONTEXT IrpContext, PEXCEPTION_RECORD Record) {
  NTSTATUS code = Record->ExceptionCode;
  if (code == STATUS_IN_PAGE_ERROR && Record->NumberParameters >= 3) {
    code = static_cast<NTSTATUS>(Record->ExceptionInformation[2]);
  }
  return YmfsExceptionFilter(IrpContext, code);
}

BOOLEAN YmfsExceptionFilter(PIRP_CONTEXT IrpContext, NTSTATUS Status) {
  if (!IrpContext) {
    if (!FsRtlIsNtstatusExpected(Status)) {
      YmfsLog(1, 'E', nullptr, u"YmfsExceptionFilter::FsRtlIsNtstatusExpected Line=%d", __LINE__);
    }
    return TRUE;
  }
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  if (Status != STATUS_CANT_WAIT && Status != STATUS_VERIFY_REQUIRED) {
    IrpContext->IrpContextFlags &= ~IRP_CONTEXT_FLAG_WRITE_THROUGH;
  }
  if (IrpContext->ExceptionStatus == 0) {
    if (FsRtlIsNtstatusExpected(Status)) {
      IrpContext->ExceptionStatus = Status;
    } else {
      YmfsLog(2, 'D', nullptr, u"YmfsExceptionFilter::FsRtlIsNtstatusExpected FALSE Line=%d", __LINE__);
    }
  }
  return TRUE;
}

void YmfsCompleteRequest(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status) {
  if (IrpContext) YmfsDeleteIrpContext(IrpContext);
  if (!Irp) return;
  if (NT_ERROR(Status) && (Irp->Flags & IRP_INPUT_OPERATION)) Irp->IoStatus.Information = 0;
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_DISK_INCREMENT);
}

void YmfsNormalizeAndRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status) {
  if (IrpContext) IrpContext->ExceptionStatus = Status;
  ExRaiseStatus(FsRtlNormalizeNtstatus(Status, STATUS_UNEXPECTED_IO_ERROR));
}
