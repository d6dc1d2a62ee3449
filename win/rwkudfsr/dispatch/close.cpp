// IRP_MJ_CLOSE: the last reference of a file object. The handle's Ccb goes and the counts the open
// raised come down; a volume that lost its medium and has nothing open any more is dismounted and its
// Vcb deleted. Closes run at once in the caller's thread: the driver keeps no close queue, so no
// queued close can be stranded by a failing worker.
#include "dispatch/dispatch.h"
#include "support/error_log.h"

namespace {

bool ReadOnlyOpen(PFILE_OBJECT fileObject) { return !fileObject->WriteAccess && !fileObject->DeleteAccess; }

}  // namespace

NTSTATUS YmfsFsdClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (DeviceObject == YmfsData.DiskFileSystemDeviceObject) {
    Irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(Irp, IO_DISK_INCREMENT);
    return STATUS_SUCCESS;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  return YmfsRunRequest(Irp, TRUE, [&](PIRP_CONTEXT irpContext) {
    PVCB vcb;
    PFCB fcb;
    PCCB ccb;
    const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb);
    PDEVICE_OBJECT volumeDevice = DeviceObject;
    NTSTATUS status = YmfsCommonClose(irpContext, vcb, fcb, ccb, type, TRUE, &volumeDevice);
    YmfsCompleteRequest(irpContext, Irp, status);
    return status;
  });
}

NTSTATUS YmfsPostedCloseRequest(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT* VolumeDevice) {
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb);
  NTSTATUS status = YmfsCommonClose(IrpContext, vcb, fcb, ccb, type, TRUE, VolumeDevice);
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

NTSTATUS YmfsCommonClose(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PCCB Ccb, TYPE_OF_OPEN TypeOfOpen, BOOLEAN,
                         PDEVICE_OBJECT* VolumeDevice) {
  if (TypeOfOpen == UnopenedFileObject || !Vcb) return STATUS_SUCCESS;
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(IrpContext->OriginatingIrp)->FileObject;
  const bool readOnly = fileObject && ReadOnlyOpen(fileObject);
  // The global resource first: the close may delete the volume.
  ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
  jov::TerminationHandler releaseGlobal([&] { ExReleaseResourceLite(&YmfsData.GlobalResource); });
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  bool vcbHeld = true;
  jov::TerminationHandler releaseVcb([&] {
    if (vcbHeld) ExReleaseResourceLite(&Vcb->VcbResource);
  });
  switch (TypeOfOpen) {
    case UserFileOpen:
    case UserDirectoryOpen:
      if (Fcb->OpenCount) --Fcb->OpenCount;
      break;
    case UserVolumeOpen:
      if (Vcb->DirectAccessOpenCount) --Vcb->DirectAccessOpenCount;
      break;
    default:
      break;
  }
  if (Vcb->OpenFileCount) --Vcb->OpenFileCount;
  if (readOnly && Vcb->ReadOnlyCount) --Vcb->ReadOnlyCount;
  if (Ccb) YmfsDeleteCcb_Real(IrpContext, Ccb);
  if (fileObject) YmfsSetFileObject(fileObject, UnopenedFileObject, nullptr, nullptr);
  // The last close of a volume that is no longer good takes the volume away.
  if (Vcb->VcbCondition != VcbGood && Vcb->OpenFileCount == 0 && Vcb->DirectAccessOpenCount == 0) {
    if (YmfsCheckForDismount(IrpContext, Vcb, FALSE)) {
      vcbHeld = false;
      if (VolumeDevice) *VolumeDevice = nullptr;
    }
  }
  return STATUS_SUCCESS;
}

// Closes are never queued: nothing waits to be closed.
void YmfsFspClose(PVCB) {}
