// Forcing a file, or a directory with everything below it, out of the cache.
#include <vector>

#include "dispatch/dispatch.h"
#include "support/error_log.h"
#include "support/klist.h"

void YmfsForceCacheMiss(PIRP_CONTEXT IrpContext, PFCB Fcb, BOOLEAN FlushType) {
  if (!(IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Exception occured with status %08X", STATUS_CANT_WAIT);
    YmfsRaiseStatus(IrpContext, STATUS_CANT_WAIT);
  }
  // The children taken here are released from this list, not by walking the child list again.
  std::vector<PFCB> children;
  BOOLEAN acquired = FALSE;
  jov::TerminationHandler release([&] {
    for (PFCB child : children) ExReleaseResourceLite(child->Header.Resource);
    if (acquired) ExReleaseResourceLite(Fcb->Header.Resource);
  });
  if (YmfsIsDirectory(Fcb)) {
    KList list(&Fcb->Specific.Dcb.ChildList, offsetof(FCB, ParentDcbLinks), TRUE);
    for (auto child = static_cast<PFCB>(list.GetHead()); child; child = static_cast<PFCB>(list.GetNext(child))) {
      if (!YmfsIsFile(child)) continue;
      children.reserve(children.size() + 1);
      YmfsAcquireExclusiveFcb(IrpContext, child);
      children.push_back(child);
    }
  }
  acquired = YmfsAcquireExclusiveFcb(IrpContext, Fcb);
  Fcb->FcbState |= FCB_STATE_CACHE_MISS_FORCED;
  PSECTION_OBJECT_POINTERS section = &Fcb->NonPaged->SectionObjectPointers;
  if (FlushType && section->DataSectionObject) {
    IO_STATUS_BLOCK iosb{};
    CcFlushCache(section, nullptr, 0, &iosb);
  }
  if (section->ImageSectionObject) MmFlushImageSection(section, MmFlushForWrite);
  if (section->DataSectionObject) CcPurgeCacheSection(section, nullptr, 0, FALSE);
  Fcb->FcbState &= ~FCB_STATE_CACHE_MISS_FORCED;
}

void YmfsPurgeReferencedFileObjects(PIRP_CONTEXT IrpContext, PFCB Fcb, BOOLEAN FlushType) {
  if (!Fcb) {
    YmfsLog(2, 'D', nullptr, u"Function returns error.");
    return;
  }
  YmfsFspClose(Fcb->Vcb);
  PFCB next = Fcb;
  while (next) {
    PFCB current = next;
    next = YmfsGetNextFcbTopDown(IrpContext, current, Fcb);
    YmfsForceCacheMiss(IrpContext, current, FlushType);
  }
}
