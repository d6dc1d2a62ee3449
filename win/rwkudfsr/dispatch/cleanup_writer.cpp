// What a writer's handle leaves to its cleanup: the sizes of a file's last handle, the truncation of
// allocation it does not use, the deletion of a delete-pending file or empty directory from the
// in-memory tree, and, once the FCB is released, the volume metadata opened for writing and the volume
// cleaner armed so that the changes reach the disc when the volume falls idle.
//
// A deletion that cannot reach the disc is not pretended: on a volume that may not be written a
// delete-pending file or directory is no longer delete-pending at its last cleanup and keeps its names
// and its place in the counts, so that what the volume shows is what the disc will show after a remount.
// The valid data length is never raised over sectors that were not written.
#include "dispatch/dispatch.h"
#include "drive/drive_medium.h"
#include "structures/file_alloc.h"
#include "structures/name_tree.h"
#include "support/error_log.h"

namespace {

// An expected exception of a step is logged and swallowed; cleanup goes on.
template <typename Body>
void Swallow(PIRP_CONTEXT IrpContext, PVCB Vcb, Body&& body) {
  jov::SehTry(
      [&] {
        body();
        return 0;
      },
      [](PEXCEPTION_POINTERS info) {
        return FsRtlIsNtstatusExpected(info->ExceptionRecord->ExceptionCode) ? EXCEPTION_EXECUTE_HANDLER
                                                                              : EXCEPTION_CONTINUE_SEARCH;
      },
      [&] {
        YmfsLog(2, 'D', Vcb, u"Catch exception state");
        IrpContext->ExceptionStatus = 0;
        return 0;
      });
}

// The delete-pending mark taken back, and the counts its marking lowered given back.
void CancelDeletion(PVCB Vcb, PFCB Fcb) {
  if (!(Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE)) return;
  Fcb->FcbState &= ~FCB_STATE_DELETE_ON_CLOSE;
  if (YmfsIsDirectory(Fcb)) {
    ++Vcb->DirCounts;
  } else {
    ++Vcb->FileCounts;
    if (YmfsIsStream(Fcb)) ++Vcb->StreamFileCounts;
    if (Fcb->FcbState & FCB_STATE_PROXY_FILE) ++Vcb->UncountedFileCounts;
  }
  YmfsLog(1, 'I', Vcb, u"Delete pending cancelled: the volume is write-protected. %wZ", &Fcb->ExactCaseLongName);
}

// Takes the node out of its parent: its space back, its place in the child list, the parent dirty.
void RemoveFromTree(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb) {
  PFCB parent = YmfsIsStream(Fcb) && Fcb->MainFcb ? Fcb->MainFcb : Fcb->ParentDcb;
  if (parent) YmfsAcquireExclusiveFcb(IrpContext, parent);
  jov::TerminationHandler release([&] {
    if (parent) ExReleaseResourceLite(parent->Header.Resource);
  });
  PFCB node = Fcb;
  YmfsClipFcb(IrpContext, &node, FALSE);
  if (Fcb->ParentDcbLinks.Flink != &Fcb->ParentDcbLinks) {
    RemoveEntryList(&Fcb->ParentDcbLinks);
    InitializeListHead(&Fcb->ParentDcbLinks);
  }
  if (YmfsIsStream(Fcb) && Fcb->MainFcb) {
    Fcb->MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  } else if (Fcb->ParentDcb) {
    Fcb->ParentDcb->FcbState |= FCB_STATE_DIR_ENTRIES_DIRTY;
  }
}

}  // namespace

void YmfsCleanupFileSizesAndDeletion(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PFILE_OBJECT FileObject,
                                     PLARGE_INTEGER TruncateSize, bool* Truncated) {
  if (Vcb->VcbCondition != VcbGood || Fcb->UncleanCount != 1 || Fcb->FcbCondition == FcbBad) return;
  // The data the recovery rebuilt for the file's handles goes with the last of them.
  if (YQE4666R_RECORD* record = Fcb->YQE4666R; record && record->CacheStatus == 1) {
    record->Buffer.Free();
    record->CacheStatus = 0;
  }
  const bool writeProtected = YmfsWriteProtectedForCleanup(Vcb);
  if ((Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) && writeProtected) CancelDeletion(Vcb, Fcb);
  if (Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) {
    ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
    Fcb->Header.FileSize.QuadPart = 0;
    Fcb->Header.ValidDataLength.QuadPart = 0;
    Fcb->ValidDataToDisk = 0;
    ExReleaseResourceLite(Fcb->Header.PagingIoResource);
    Fcb->FcbState |= FCB_STATE_TRUNCATE_AT_CLEANUP;
  }
  if (Fcb->FcbState & FCB_STATE_TRUNCATE_AT_CLEANUP) {
    Swallow(IrpContext, Vcb, [&] {
      YmfsTruncateFileAllocation(IrpContext, Fcb, Fcb->Header.FileSize.QuadPart);
      TruncateSize->QuadPart = Fcb->Header.FileSize.QuadPart;
      *Truncated = true;
    });
    Fcb->FcbState &= ~FCB_STATE_TRUNCATE_AT_CLEANUP;
  }
  if ((Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) && Fcb->Header.AllocationSize.QuadPart == 0) {
    Swallow(IrpContext, Vcb, [&] {
      YmfsTunnelFcbOrDcb(Fcb, FileObject ? static_cast<PCCB>(FileObject->FsContext2) : nullptr);
      RemoveFromTree(IrpContext, Vcb, Fcb);
      YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
      YmfsNotifyReportChange(IrpContext, Vcb, Fcb, FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_REMOVED);
    });
    // The name can be used again at once.
    if (Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) YmfsRemoveNames(IrpContext, Fcb);
  }
}

void YmfsCleanupDirectoryDeletion(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb) {
  if (Dcb->UncleanCount != 1 || !(Dcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) || Dcb->FcbCondition == FcbBad ||
      Dcb == Vcb->RootDcb) {
    return;
  }
  if (YmfsWriteProtectedForCleanup(Vcb) || !IsListEmpty(&Dcb->Specific.Dcb.ChildList)) {
    CancelDeletion(Vcb, Dcb);
    return;
  }
  ExAcquireResourceExclusiveLite(Dcb->Header.PagingIoResource, TRUE);
  Dcb->Header.FileSize.QuadPart = 0;
  ExReleaseResourceLite(Dcb->Header.PagingIoResource);
  if (Vcb->VcbCondition == VcbGood) {
    Swallow(IrpContext, Vcb, [&] {
      YmfsTunnelFcbOrDcb(Dcb, nullptr);
      RemoveFromTree(IrpContext, Vcb, Dcb);
      YmfsMarkCollateralFcbDirty_Real(IrpContext, Dcb);
      YmfsNotifyReportChange(IrpContext, Vcb, Dcb, FILE_NOTIFY_CHANGE_DIR_NAME, FILE_ACTION_REMOVED);
    });
  }
  YmfsRemoveNames(IrpContext, Dcb);
}

void YmfsCleanupOpenMetadataAndArmCleaner(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FcbState, PCCB Ccb,
                                          bool HadWriteAccess) {
  // The volume handle that changed the label has it written as it goes, when no file is open for
  // writing (the label is written with their metadata otherwise): the label's eject lock is given back
  // at once, and an eject right after a relabel does not wait for the cleaner.
  const bool labelOwner = Ccb && Vcb->LabelOwnerCcb == Ccb;
  if (labelOwner) Vcb->LabelOwnerCcb = nullptr;
  if (Vcb->VcbCondition != VcbGood || Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) return;
  if (labelOwner && Vcb->LabelChangePending && Vcb->DirectAccessWriteUncleanCount == Vcb->WriteUncleanCount) {
    Swallow(IrpContext, Vcb, [&] {
      ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
      jov::TerminationHandler release([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });
      const NTSTATUS status = RwkfsrFlushVolumeMetadata(IrpContext, Vcb, TRUE);
      if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Label write at cleanup err %08X", status);
    });
  }
  const bool privileged = Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE;
  const bool dirty = (FcbState & FCB_STATE_METADATA_DIRTY) != 0;
  if (dirty && !privileged) {
    Swallow(IrpContext, Vcb, [&] {
      ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
      jov::TerminationHandler release([&](bool abnormal) {
        if (abnormal) YmfsLog(1, 'E', Vcb, u"OpenVolumeMetadata err");
        ExReleaseResourceLite(YmfsMetadataResource(Vcb));
      });
      YmfsOpenVolumeMetadata(IrpContext, Vcb, !(Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN));
    });
    if (!Vcb->CleanerArmed || HadWriteAccess) {
      Swallow(IrpContext, Vcb, [&] {
        jov::TerminationHandler log([&](bool abnormal) {
          if (abnormal) YmfsLog(1, 'E', Vcb, u"LaunchVolumeCleane err");
        });
        YmfsLaunchVolumeCleaner(IrpContext, Vcb, 1);
      });
    }
  }
}
