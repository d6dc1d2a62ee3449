// Tree clipping and the dismount check: the end of a volume's life.
//
// The dismount check decides whether a volume that is no longer usable can go now. When nothing holds
// it, the VCB is torn down and the volume device deleted; when handles are still open, the FCB tree is
// reduced to what is open, every remaining node is clipped so nothing of the volume reaches the disc any
// more, and the working storage is released; a later check (at the last close) deletes the volume.
// With Force, the real device first gets the spare VPB kept since the mount, so that a new medium can be
// mounted while the old VPB stays with this volume.
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"

namespace {

PFCB FirstUnclippedSubdirectory(PDCB dcb) {
  PLIST_ENTRY head = &dcb->Specific.Dcb.ChildList;
  for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
    PFCB child = CONTAINING_RECORD(link, FCB, ParentDcbLinks);
    if (YmfsIsDirectory(child) && !(child->FcbState & FCB_STATE_CLIPPED)) return child;
  }
  return nullptr;
}

// Deletes a node nobody uses; clips and marks one that stays.
void DeleteOrClip(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB fcb, bool keep) {
  if (keep) {
    YmfsClipFcb(IrpContext, &fcb, TRUE);
    fcb->FcbState |= FCB_STATE_CLIPPED;
  } else {
    Vcb->VcbState |= VCB_STATE_FLAG_TEARDOWN_DELETE;
    YmfsDeleteFcb(IrpContext, &fcb, TRUE, FALSE);
  }
}

}  // namespace

void YmfsClipFcbTree(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  PDCB root = Vcb->RootDcb;
  for (PFCB node = YmfsGetNextFcbBottomUp(IrpContext, nullptr, root); node;
       node = YmfsGetNextFcbBottomUp(IrpContext, node, root)) {
    node->FcbState &= ~FCB_STATE_CLIPPED;
  }
  PDCB dcb = root;
  while (dcb) {
    if (PFCB subdirectory = FirstUnclippedSubdirectory(dcb)) {
      dcb = subdirectory;
      YmfsLog(3, 'D', Vcb, u"go to NEXT_LOOP");
      continue;
    }
    PLIST_ENTRY head = &dcb->Specific.Dcb.ChildList;
    for (PLIST_ENTRY link = head->Flink; link != head;) {
      PFCB child = CONTAINING_RECORD(link, FCB, ParentDcbLinks);
      link = link->Flink;
      if (YmfsIsFile(child) && !(child->FcbState & FCB_STATE_CLIPPED)) {
        DeleteOrClip(IrpContext, Vcb, child, child->OpenCount != 0);
      }
    }
    PDCB parent = dcb->ParentDcb;
    DeleteOrClip(IrpContext, Vcb, dcb, dcb == root || !IsListEmpty(head) || dcb->OpenCount > 0);
    dcb = parent;
  }
}

BOOLEAN YmfsCheckForDismount(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Force) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsCheckForDismount Vcb=NULL");
    return FALSE;
  }
  YmfsLog(3, 'D', Vcb, u"Function Start");
  const ULONG residual =
      IrpContext && IrpContext->MajorFunction == IRP_MJ_CREATE && IrpContext->RealDevice == Vcb->CurrentDevice ? 2 : 1;
  PVPB vpb = Vcb->Vpb;

  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  PVPB spare = Vcb->StockedVpb;
  const bool swap = Force && spare && vpb->RealDevice && vpb->RealDevice->Vpb == vpb;
  if (swap) {
    YmfsLog(1, 'I', Vcb, u"[%08X] CheckForDismount: swap VPB Old(%p)->New(%p)\n", Vcb->UniqueID, vpb, spare);
    RtlZeroMemory(spare, sizeof(VPB));
    spare->Type = IO_TYPE_VPB;
    spare->Size = sizeof(VPB);
    spare->Flags = vpb->Flags & VPB_REMOVE_PENDING;
    spare->RealDevice = vpb->RealDevice;
    spare->RealDevice->Vpb = spare;
  }
  IoReleaseVpbSpinLock(irql);
  if (swap) {
    Vcb->StockedVpb = nullptr;
    Vcb->VcbCondition = VcbInvalid;
  }
  if (Vcb->StockedVpb) {
    ExFreePool(Vcb->StockedVpb);
    Vcb->StockedVpb = nullptr;
  }
  YmfsCloseNotifyEvent(u"\\BaseNamedObjects\\RwkVolumeChangeNotifyEvent");

  IoAcquireVpbSpinLock(&irql);
  const ULONG references = vpb->ReferenceCount;
  if (references > residual || Vcb->OpenFileCount != 0) {
    IoReleaseVpbSpinLock(irql);
    YmfsClipFcbTree(IrpContext, Vcb);
    YmfsFreeVcbBuffers(IrpContext, Vcb);
    YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", FALSE);
    return FALSE;
  }
  YmfsLog(1, 'I', Vcb, u"CheckForDismount: destroy device [%d, %d]\n", references, residual);
  if (references < residual) {
    YmfsLog(2, 'D', Vcb, u"CheckForDismount: residual reference (%08X,%08X)", references, residual);
  }
  IoReleaseVpbSpinLock(irql);
  IoAcquireVpbSpinLock(&irql);
  vpb->Flags &= ~(VPB_MOUNTED | VPB_LOCKED);
  IoReleaseVpbSpinLock(irql);
  YmfsLog(1, 'I', Vcb, u"[%wc:UniqueID %08X] Dismount Volume SUCCESSFUL", Vcb->DosName, Vcb->UniqueID);
  YmfsUtilLogUnMountSuccessReal(Vcb, 49, u"Unmounting the volume finished. ");

  // The VCB is the volume device's extension: it goes with the device.
  PDEVICE_OBJECT volumeDevice = vpb->DeviceObject;
  YmfsDeleteVcb(IrpContext, Vcb);
  if (Vcb->VcbCondition == VcbDeleted) {
    // The deletion kept the VCB (direct-access opens, nodes in use): its device must stay with it.
    YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", FALSE);
    return FALSE;
  }
  IoAcquireVpbSpinLock(&irql);
  vpb->DeviceObject = nullptr;
  IoReleaseVpbSpinLock(irql);
  if (volumeDevice) IoDeleteDevice(volumeDevice);
  YmfsLog(3, 'D', nullptr, u"Function End return value is %08X", TRUE);
  return TRUE;
}
