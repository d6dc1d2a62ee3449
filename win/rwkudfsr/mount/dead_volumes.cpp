// Volumes of earlier mounts whose medium is gone: each mount first dismounts those that nothing uses
// any more, walking the driver's volume queue under the global resource.
#include "mount/mount_checks.h"

void RwkfsrGcExistingVCB(PIRP_CONTEXT IrpContext) {
  const bool wait = (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT) != 0;
  // Without the global resource the queue may change under the walk: nothing is collected then.
  if (!ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, wait)) {
    YmfsLog(1, 'I', nullptr, u"AcquireExclusiveGlobal is FALSE");
    return;
  }
  jov::TerminationHandler release([] { ExReleaseResourceLite(&YmfsData.GlobalResource); });
  PLIST_ENTRY link = YmfsData.VcbQueue.Flink;
  while (link != &YmfsData.VcbQueue) {
    PLIST_ENTRY next = link->Flink;
    PVCB vcb = CONTAINING_RECORD(link, VCB, VcbLinks);
    // A volume whose resource cannot be had is in use: it is left for a later mount.
    if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
      link = next;
      continue;
    }
    bool dismounted = false;
    if (vcb->VcbCondition != VcbGood) {
      if (vcb->RootDcb && vcb->RootDcb->Vcb == vcb) YmfsPurgeReferencedFileObjects(IrpContext, vcb->RootDcb, FALSE);
      if (next->Blink == link) dismounted = YmfsCheckForDismount(IrpContext, vcb, FALSE);
    }
    if (!dismounted) ExReleaseResourceLite(&vcb->VcbResource);
    link = next;
  }
}
