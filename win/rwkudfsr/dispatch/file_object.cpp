// What a file object stands for, binding a file object to its control blocks, forcing files out of
// the cache and reporting changes to the volume's change-notification list.
#include <vector>

#include "dispatch/dispatch.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/klist.h"

TYPE_OF_OPEN YmfsDecodeFileObject(PFILE_OBJECT FileObject, PVCB* Vcb, PFCB* Fcb, PCCB* Ccb) {
  if (!FileObject) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", 1);
    return UnopenedFileObject;
  }
  *Vcb = nullptr;
  *Fcb = nullptr;
  *Ccb = nullptr;
  if (!FileObject->FsContext) return UnopenedFileObject;
  switch (*static_cast<const USHORT*>(FileObject->FsContext)) {
    case YMFS_NTC_VCB:
      *Vcb = static_cast<PVCB>(FileObject->FsContext);
      *Ccb = static_cast<PCCB>(FileObject->FsContext2);
      return UserVolumeOpen;
    case YMFS_NTC_FCB:
      *Fcb = static_cast<PFCB>(FileObject->FsContext);
      *Vcb = (*Fcb)->Vcb;
      *Ccb = static_cast<PCCB>(FileObject->FsContext2);
      return UserFileOpen;
    case YMFS_NTC_DCB:
    case YMFS_NTC_ROOT_DCB:
      *Fcb = static_cast<PFCB>(FileObject->FsContext);
      *Vcb = (*Fcb)->Vcb;
      *Ccb = static_cast<PCCB>(FileObject->FsContext2);
      return UserDirectoryOpen;
    default:
      YmfsLog(2, 'D', nullptr, u"Unknown FileObject (%p,%p)", FileObject, FileObject->FsContext);
      return UnopenedFileObject;
  }
}

void YmfsSetFileObject(PFILE_OBJECT FileObject, TYPE_OF_OPEN, PVOID FcbOrVcb, PCCB Ccb) {
  if (FcbOrVcb && FileObject) {
    if (*static_cast<const USHORT*>(FcbOrVcb) == YMFS_NTC_VCB) {
      FileObject->Vpb = static_cast<PVCB>(FcbOrVcb)->Vpb;
    } else {
      auto fcb = static_cast<PFCB>(FcbOrVcb);
      FileObject->Vpb = fcb->Vcb->Vpb;
      if (fcb->FcbState & FCB_STATE_TEMPORARY) FileObject->Flags |= FO_TEMPORARY_FILE;
    }
  }
  if (FileObject) {
    FileObject->FsContext = FcbOrVcb;
    FileObject->FsContext2 = Ccb;
  }
}

void YmfsForceCacheMiss(PIRP_CONTEXT IrpContext, PFCB Fcb, BOOLEAN FlushType) {
  if (!(IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Exception occured with status %08X", STATUS_CANT_WAIT);
    YmfsRaiseStatus(IrpContext, STATUS_CANT_WAIT);
  }
  PVCB vcb = Fcb->Vcb;
  // The children taken here are released from this list, not by walking the child list again.
  std::vector<PFCB> children;
  BOOLEAN acquired = FALSE;
  jov::TerminationHandler release([&] {
    for (PFCB child : children) ExReleaseResourceLite(child->Header.Resource);
    if (acquired) ExReleaseResourceLite(Fcb->Header.Resource);
  });
  if (YmfsIsDirectory(Fcb)) {
    KList list(&Fcb->Specific.Dcb.ChildList, offsetof(FCB, ParentDcbLinks), FALSE);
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
  (void)vcb;
}

// Closes are never queued (close.cpp): nothing waits to be closed.
void YmfsFspClose(PVCB) {}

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

void YmfsNotifyReportChange(PIRP_CONTEXT, PVCB Vcb, PFCB Fcb, ULONG Filter, ULONG Action) {
  UNICODE_STRING full{};
  if (!NT_SUCCESS(YmfsGetFullPathNameInFcb(Fcb, &full)) || !full.Buffer) {
    if (full.Buffer) MyFreePoolWithTag(full.Buffer, jov::PoolTag("MqFB"));
    return;
  }
  jov::TerminationHandler free([&] { MyFreePoolWithTag(full.Buffer, jov::PoolTag("MqFB")); });
  if (Fcb->ExactCaseLongName.Length < full.Length) {
    FsRtlNotifyFullReportChange(Vcb->NotifySync, &Vcb->DirNotifyList, &full,
                                static_cast<USHORT>(full.Length - Fcb->ExactCaseLongName.Length), nullptr, nullptr,
                                Filter, Action, nullptr);
  } else if (full.Length == sizeof(WCHAR) && full.Buffer[0] == u'\\') {
    FsRtlNotifyFullReportChange(Vcb->NotifySync, &Vcb->DirNotifyList, &full, 2, nullptr, nullptr, Filter, Action,
                                nullptr);
  }
}
