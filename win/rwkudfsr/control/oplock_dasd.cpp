// The remaining standard control codes: oplock requests, handed to the file's oplock through the
// system's oplock package (which keeps a granted request pending until the oplock breaks, and completes
// every other itself); extended DASD
// access, which lets one volume handle read past the volume's size; and the path-name check, which
// every name passes.
#include "control/fsctl.h"
#include "support/error_log.h"

namespace {

bool IsRequestCode(ULONG code) {
  return code == FSCTL_REQUEST_OPLOCK_LEVEL_1 || code == FSCTL_REQUEST_OPLOCK_LEVEL_2 ||
         code == FSCTL_REQUEST_BATCH_OPLOCK || code == FSCTL_REQUEST_FILTER_OPLOCK;
}

}  // namespace

NTSTATUS YmfsOplockRequest(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb);
  if (type != UserFileOpen) {
    if (fcb && fcb->FullFileName.Length) {
      YmfsLog(1, 'E', vcb, u"Oplock for directory(%x):%wZ is not supported.", type, &fcb->FullFileName);
    } else {
      YmfsLog(1, 'E', vcb, u"Oplock for directory(%x) is not supported.", type);
    }
    return YmfsFsctlComplete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  const ULONG code = stack->Parameters.FileSystemControl.FsControlCode;
  const bool request = IsRequestCode(code);
  bool vcbHeld = false, fcbHeld = false;
  NTSTATUS status;
  {
    jov::TerminationHandler release([&] {
      if (fcbHeld) ExReleaseResourceLite(fcb->Header.Resource);
      if (vcbHeld) ExReleaseResourceLite(&vcb->VcbResource);
    });
    ULONG count = 0;
    if (request) {
      vcbHeld = YmfsAcquireSharedVcb(IrpContext, vcb);
      fcbHeld = YmfsAcquireExclusiveFcb(IrpContext, fcb);
      count = code == FSCTL_REQUEST_OPLOCK_LEVEL_2 ? (FsRtlAreThereCurrentFileLocks(&fcb->Specific.Fcb.FileLock) ? 1 : 0)
                                                   : fcb->UncleanCount;
    } else {
      fcbHeld = YmfsAcquireSharedFcb(IrpContext, fcb);
    }
    // From here the IRP belongs to the oplock package.
    status = FsRtlOplockFsctrl(&fcb->Specific.Fcb.Oplock, Irp, count);
    UCHAR possible = FastIoIsPossible;
    if (fcb->FcbCondition != FcbGood || !FsRtlOplockIsFastIoPossible(&fcb->Specific.Fcb.Oplock)) {
      possible = FastIoIsNotPossible;
    } else if (FsRtlAreThereCurrentFileLocks(&fcb->Specific.Fcb.FileLock) || fcb->NonPaged->OutstandingAsyncWrites ||
               (vcb->MountInfo.WriteProtectReasonFlags & ~RWKFS_WRITE_PROTECT_METADATA_ALLOWED)) {
      possible = FastIoIsQuestionable;
    }
    fcb->Header.IsFastIoPossible = possible;
  }
  YmfsCompleteRequest(IrpContext, nullptr, STATUS_SUCCESS);
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS YmfsAllowExtendedDasdIo(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PCCB ccb = nullptr;
  PVCB vcb = YmfsVolumeOfRequest(Irp, &ccb);
  if (!vcb || !ccb) return YmfsFsctlRefuse(IrpContext, Irp, vcb, STATUS_INVALID_PARAMETER);
  ccb->CcbFlags |= CCB_FLAG_ALLOW_EXTENDED_DASD_IO;
  return YmfsFsctlEnd(IrpContext, Irp, vcb, STATUS_SUCCESS);
}

NTSTATUS YmfsIsPathnameValid(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  return YmfsFsctlEnd(IrpContext, Irp, IrpContext->Vcb, STATUS_SUCCESS);
}
