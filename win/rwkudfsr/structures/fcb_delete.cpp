// Deleting FCBs and DCBs, and the teardown of a volume's tree.
//
// A deleted node returns every piece to where it came from. Named streams keep their links consistent:
// deleting a main file deletes its closed streams and orphans the open ones (they are deleted on close),
// and deleting the last stream of a stream directory deletes the directory too. An orphaned stream
// directory has no main file left; nothing here follows its MainFcb without checking it.
//
// A child never outlives its parent: deleting a directory first deletes every node below it, leaves
// first and without recursion (the tree's depth comes from the medium). While a stream directory's FIDs
// are being walked, or while it is being deleted, losing its last stream neither marks nor deletes it:
// the walk, or the deletion, decides.
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"
#include "fs_cache/fs_cache.h"
#include "structures/name_tree.h"

void YmfsGhostLeavesList(PVCB Vcb, PFCB Fcb) {
  if (!Vcb || Vcb->LastRebuiltGhostFcb != Fcb) return;
  PLIST_ENTRY before = Fcb->GhostLinks.Blink;
  Vcb->LastRebuiltGhostFcb =
      before && before != &Vcb->GhostList && before != &Fcb->GhostLinks ? CONTAINING_RECORD(before, FCB, GhostLinks)
                                                                       : nullptr;
}

namespace {

constexpr ULONG kRootTag = jov::PoolTag("MqRF");
constexpr ULONG kStreamEntryTag = jov::PoolTag("Mq48");
constexpr ULONG kHashEntryTag = jov::PoolTag("Mq46");
constexpr ULONG kRecoveryRecordTag = jov::PoolTag("Mq66");
constexpr ULONG kCMListArea = 292;

bool IsRoot(PFCB fcb) { return fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB; }
bool IsStreamDirectory(PFCB fcb) { return YmfsIsDirectory(fcb) && YmfsIsStream(fcb); }
bool IsStreamFile(PFCB fcb) { return YmfsIsFile(fcb) && YmfsIsStream(fcb); }

void FreeNameBuffer(UNICODE_STRING& name) {
  if (name.Buffer) MyFreePool(name.Buffer);
  name = UNICODE_STRING{};
}

void Unlink(PLIST_ENTRY links) {
  if (links->Flink && links->Flink != links) RemoveEntryList(links);
  InitializeListHead(links);
}

// Steps shared by the deletion and the detach: ghost list, parent's child list, recovery record.
void LeaveVolume(PFCB fcb) {
  if (fcb->FcbState & FCB_STATE_GHOST) {
    YmfsGhostLeavesList(fcb->Vcb, fcb);
    Unlink(&fcb->GhostLinks);
  }
  if (!IsRoot(fcb) && !IsStreamDirectory(fcb)) {
    if (fcb->ParentDcb && fcb->ParentDcbLinks.Flink && fcb->ParentDcbLinks.Flink != &fcb->ParentDcbLinks) {
      ++fcb->ParentDcb->Specific.Dcb.ChildListChanges;
    }
    Unlink(&fcb->ParentDcbLinks);
  }
  if (YQE4666R_RECORD* record = fcb->YQE4666R) {
    if (record->CacheStatus == 1) {
      YmfsLog(1, 'E', fcb->Vcb, u"YQE4666 unexpected delete cache.");
      record->Buffer.Free();
      record->CacheStatus = 0;
    }
    record->~YQE4666R_RECORD();
    MyFreePoolWithTag(record, kRecoveryRecordTag);
    fcb->YQE4666R = nullptr;
  }
}

}  // namespace

void YmfsFreeFcbStorage(PIRP_CONTEXT IrpContext, PFCB fcb) {
  // Hash entries belong to the node, also when it is only detached.
  if (YmfsIsFile(fcb)) {
    while (!IsListEmpty(&fcb->HashEaList)) MyFreePoolWithTag(RemoveHeadList(&fcb->HashEaList), kHashEntryTag);
    // The byte-range locks and oplocks still held go with the file.
    FsRtlUninitializeFileLock(&fcb->Specific.Fcb.FileLock);
    FsRtlUninitializeOplock(&fcb->Specific.Fcb.Oplock);
  }
  // Contexts that filters attached to the stream go before the header does.
  FsRtlTeardownPerStreamContexts(&fcb->Header);
  if (YmfsIsDirectory(fcb)) YmfsFreeFcbEntryList(fcb);
  FsRtlUninitializeLargeMcb(&fcb->ExtMcb);
  FsRtlUninitializeLargeMcb(&fcb->AllocMcb);
  if (fcb->FcbState & FCB_STATE_NAMES_IN_TREE) YmfsRemoveNames(IrpContext, fcb);
  if (!IsRoot(fcb)) {
    FreeNameBuffer(fcb->FullFileName);
    FreeNameBuffer(fcb->ExactCaseLongName);
    FreeNameBuffer(fcb->UntranslatedName);
    FreeNameBuffer(fcb->LongName.Unicode);
    FreeNameBuffer(fcb->SymlinkTarget);
  }
  PERESOURCE main = fcb->Header.Resource;
  PERESOURCE paging = fcb->Header.PagingIoResource;
  for (PERESOURCE resource : {main, paging == main ? nullptr : paging}) {
    if (!resource) continue;
    ExDeleteResourceLite(resource);
    YmfsFreeToNPagedLookaside(&YmfsEResourceLookasideList, resource);
  }
  if (fcb->NonPaged->OutstandingAsyncEvent) ExFreePool(fcb->NonPaged->OutstandingAsyncEvent);
  YmfsFreeToNPagedLookaside(&YmfsFcbNonPagedLookasideList, fcb->NonPaged);
  // The root's record came from the pool; it goes back there.
  if (IsRoot(fcb)) {
    MyFreePoolWithTag(fcb, kRootTag);
  } else {
    YmfsFreeToPagedLookaside(&YmfsFcbLookasideList, fcb);
  }
}

namespace {

void FreeStreamEntries(PFCB fcb) {
  while (!IsListEmpty(&fcb->StreamEntryList)) {
    auto entry = CONTAINING_RECORD(RemoveHeadList(&fcb->StreamEntryList), STREAM_ENTRY, Links);
    FreeNameBuffer(entry->Name);
    FsRtlUninitializeLargeMcb(&entry->ExtMcb);
    FsRtlUninitializeLargeMcb(&entry->AllocMcb);
    MyFreePoolWithTag(entry, kStreamEntryTag);
  }
}

// An open stream loses its allocation while its holders may read it, the lazy writer may write its
// pages and the cache may read ahead: the clip takes its resources as every size change does, the main
// resource and then the paging resource, both exclusively. Its sizes go to zero with the allocation, so
// that later reads end at once and later paging writes have nothing left to write.
void ClipOpenStream(PIRP_CONTEXT IrpContext, PFCB stream) {
  PERESOURCE main = stream->Header.Resource;
  PERESOURCE paging = stream->Header.PagingIoResource;
  ExAcquireResourceExclusiveLite(main, TRUE);
  ExAcquireResourceExclusiveLite(paging, TRUE);
  jov::TerminationHandler release([&](bool) {
    ExReleaseResourceLite(paging);
    ExReleaseResourceLite(main);
  });
  stream->Header.FileSize.QuadPart = 0;
  stream->Header.ValidDataLength.QuadPart = 0;
  stream->ValidDataToDisk = 0;
  YmfsClipFcb(IrpContext, &stream, TRUE);
}

// A main file's streams: closed ones are deleted, open ones lose their allocation and are deleted on
// close; both they and the stream directory lose the main file.
void DeleteStreams(PIRP_CONTEXT IrpContext, PFCB fcb) {
  if (PDCB streamDir = fcb->StreamDcb) {
    // Deleting the last stream deletes the directory and empties StreamDcb; the walk stops there.
    PLIST_ENTRY head = &streamDir->Specific.Dcb.ChildList;
    for (PLIST_ENTRY link = head->Flink; fcb->StreamDcb && link != head;) {
      PFCB stream = CONTAINING_RECORD(link, FCB, ParentDcbLinks);
      link = link->Flink;
      if (!YmfsIsFile(stream) || (stream->FcbState & FCB_STATE_CLIPPED)) continue;
      if (stream->OpenCount == 0) {
        fcb->Vcb->VcbState |= VCB_STATE_FLAG_TEARDOWN_DELETE;
        YmfsDeleteFcb(IrpContext, &stream, TRUE, FALSE);
      } else {
        ClipOpenStream(IrpContext, stream);
        stream->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
        stream->MainFcb = nullptr;
      }
    }
    // A directory that stays (an open stream) no longer has a main file; one left without streams (the
    // last was bad) goes with its main file rather than being lost.
    if (fcb->StreamDcb) {
      streamDir->MainFcb = nullptr;
      if (IsListEmpty(head) && streamDir->OpenCount == 0) YmfsDeleteFcb(IrpContext, &streamDir, TRUE, FALSE);
    }
  }
  FreeStreamEntries(fcb);
  fcb->FcbState &= ~FCB_STATE_HAS_STREAMS;
  fcb->StreamDcb = nullptr;
}

void ClearRecoveryEntry(PIRP_CONTEXT IrpContext, PFCB fcb) {
  PVCB vcb = fcb->Vcb;
  UCHAR image[YMFS_CM_IMAGE_SIZE];
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, vcb, image, sizeof(image), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", status);
    vcb->CMConditionsError = 1;
  }
  status = RwkfsrClearRecoveryReqFileForCMData(IrpContext, vcb, image + kCMListArea, sizeof(image) - kCMListArea,
                                               fcb->UniqueID);
  if (status == STATUS_NOT_FOUND) {
    YmfsLog(1, 'I', vcb, u"This UniqueID already deleted from RecoveryReqList: 0x%I64X", fcb->UniqueID);
  } else if (NT_SUCCESS(status)) {
    vcb->CMCache.ulCMChgInfo |= YMFS_CM_CHANGED_1500;
    // The changed list is in this host-order copy, not yet in the cache: write the copy.
    status = RwkfsrWriteAttributeForCM(IrpContext, vcb, image, sizeof(image), TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb,
              u"Failed RwkfsrWriteAttributeForCM Status %08X Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS", status);
      vcb->CMConditionsError = 1;
    }
  } else {
    YmfsLog(1, 'E', vcb, u"Failed RwkfsrClearRecoveryReqFileForCMData[0x%I64x] Status %08X", fcb->UniqueID, status);
  }
}

// Deletes every node below the directory, leaves first.
void DeleteSubtree(PIRP_CONTEXT IrpContext, PDCB dcb, BOOLEAN IgnoreClipErrors) {
  dcb->FcbState |= FCB_STATE_DELETING;
  PFCB node = dcb;
  for (;;) {
    if (YmfsIsDirectory(node) && !IsListEmpty(&node->Specific.Dcb.ChildList)) {
      node = CONTAINING_RECORD(node->Specific.Dcb.ChildList.Flink, FCB, ParentDcbLinks);
      continue;
    }
    if (node == dcb) return;
    PDCB parent = node->ParentDcb;
    YmfsDeleteFcb(IrpContext, &node, IgnoreClipErrors, FALSE);
    node = parent;
  }
}

}  // namespace

void YmfsDeleteFcb(PIRP_CONTEXT IrpContext, PFCB* Fcb, BOOLEAN IgnoreClipErrors, BOOLEAN ClearRecovery) {
  PFCB fcb = *Fcb;
  if (!fcb) {
    YmfsLog(1, 'W', nullptr, u"[dbg] FCB NULL !!!!!!!!!!!!");
    return;
  }
  PVCB vcb = fcb->Vcb;
  const bool wasBad = (fcb->FcbState & FCB_STATE_BAD) != 0;
  if (fcb->OpenCount != 0) {
    YmfsLog(1, 'E', vcb, u"YmfsDeleteFcb::Fcb->OpenCount Illegal");
    if (vcb) YmfsMarkVolumeRaw(IrpContext, vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
    YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
  if (YmfsIsDirectory(fcb) && !IsListEmpty(&fcb->Specific.Dcb.ChildList))
    DeleteSubtree(IrpContext, fcb, IgnoreClipErrors);
  LeaveVolume(fcb);
  if (fcb->FcbState & FCB_STATE_HAS_STREAMS) DeleteStreams(IrpContext, fcb);
  // Snapshots of streams deleted earlier (the flag went with the last of them) go with the file too.
  FreeStreamEntries(fcb);
  if (ClearRecovery && fcb->InRecoveryReqList == 1) ClearRecoveryEntry(IrpContext, fcb);

  PDCB streamDir = IsStreamFile(fcb) ? fcb->ParentDcb : nullptr;
  PFCB streamMain = streamDir ? streamDir->MainFcb : nullptr;

  fcb->OverwriteIdPending = 0;
  YmfsClipFcb(IrpContext, &fcb, IgnoreClipErrors);
  YmfsFreeFcbStorage(IrpContext, fcb);
  *Fcb = nullptr;

  if (streamDir && IsListEmpty(&streamDir->Specific.Dcb.ChildList) &&
      !(streamDir->FcbState & (FCB_STATE_BUILDING | FCB_STATE_DELETING))) {
    if (wasBad) {
      streamDir->FcbState |= FCB_STATE_BAD;
    } else {
      streamDir->MainFcb = nullptr;
      // An orphaned stream directory (its main file deleted first) has no main file to update.
      if (streamMain && streamMain->StreamDcb == streamDir) {
        streamMain->StreamDcb = nullptr;
        streamMain->FcbState &= ~FCB_STATE_HAS_STREAMS;
      }
      YmfsDeleteFcb(IrpContext, &streamDir, FALSE, FALSE);
    }
  }
}

void YmfsDetachStreamFcb(PIRP_CONTEXT IrpContext, PFCB* Fcb) {
  PFCB fcb = *Fcb;
  if (!fcb) {
    YmfsLog(1, 'W', nullptr, u"[dbg] FCB NULL !!!!!!!!!!!!");
    return;
  }
  LeaveVolume(fcb);
  fcb->OverwriteIdPending = 0;
  if (YmfsIsDirectory(fcb)) {
    YmfsClipFcb(IrpContext, &fcb, TRUE);
    // The main file keeps its streams in StreamEntryList, but not a pointer to freed memory.
    if (fcb->MainFcb && fcb->MainFcb->StreamDcb == fcb) fcb->MainFcb->StreamDcb = nullptr;
    fcb->MainFcb = nullptr;
  }
  YmfsFreeFcbStorage(IrpContext, fcb);
  *Fcb = nullptr;
}

BOOLEAN YmfsTearDownFcbTree(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  PFCB node = Vcb->RootDcb;
  while (node) {
    if (node->OpenCount != 0 || node->UncleanCount != 0) {
      YmfsLog(1, 'E', Vcb, u"Function returns error. Value is %08X", 0);
      return FALSE;
    }
    if (YmfsIsDirectory(node) && !IsListEmpty(&node->Specific.Dcb.ChildList)) {
      node = CONTAINING_RECORD(node->Specific.Dcb.ChildList.Flink, FCB, ParentDcbLinks);
      continue;
    }
    PDCB parent = node->ParentDcb;
    Vcb->VcbState |= VCB_STATE_FLAG_TEARDOWN_DELETE;
    YmfsDeleteFcb(IrpContext, &node, TRUE, FALSE);
    node = parent;
  }
  return TRUE;
}
