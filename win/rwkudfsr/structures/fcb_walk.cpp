// Walks of a volume's FCB tree and the small operations on FCB state that run over it.
//
// The tree is made of each directory's ChildList and each child's ParentDcb. Three walks visit it:
// children before parents (to delete or rebuild names from the leaves up), parents before children (to
// dump, purge, mark conditions or count open handles), and directory by directory (to build per-level
// tables). The walks are step functions that keep no state between calls: the caller hands back the node
// it got, and holds the volume's resource for the whole walk, so the tree does not change under it; a
// caller that deletes nodes fetches the next node before it deletes the current one.
#include <algorithm>

#include "support/error_log.h"
#include "support/klist.h"
#include "structures/ymfs_procs.h"

namespace {

PFCB FirstChild(PFCB node) {
  if (!YmfsIsDirectory(node) || IsListEmpty(&node->Specific.Dcb.ChildList)) return nullptr;
  return CONTAINING_RECORD(node->Specific.Dcb.ChildList.Flink, FCB, ParentDcbLinks);
}

PFCB NextSibling(PFCB node) {
  PDCB parent = node->ParentDcb;
  if (!parent) return nullptr;
  PLIST_ENTRY next = node->ParentDcbLinks.Flink;
  if (next == &parent->Specific.Dcb.ChildList) return nullptr;
  return CONTAINING_RECORD(next, FCB, ParentDcbLinks);
}

UCHAR FastIoState(PFCB fcb) {
  if (fcb->FcbCondition != FcbGood || !FsRtlOplockIsFastIoPossible(&fcb->Specific.Fcb.Oplock)) {
    return FastIoIsNotPossible;
  }
  constexpr ULONG kReadableReasons = 0x00000800 | RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  if (fcb->Specific.Fcb.FileLock.FastIoIsQuestionable || fcb->NonPaged->OutstandingAsyncWrites != 0 ||
      (fcb->Vcb->MountInfo.WriteProtectReasonFlags & ~kReadableReasons) != 0) {
    return FastIoIsQuestionable;
  }
  return FastIoIsPossible;
}

}  // namespace

PFCB YmfsGetNextFcbBottomUp(PIRP_CONTEXT IrpContext, PFCB Fcb, PFCB TopFcb) {
  if (!TopFcb) {
    YmfsLog(3, 'D', nullptr, u"Function End return value is NULL");
    return nullptr;
  }
  PFCB node = TopFcb;
  if (Fcb) {
    if (Fcb == TopFcb) return nullptr;
    node = NextSibling(Fcb);
    // A parent comes after all its children.
    if (!node) return Fcb->ParentDcb;
  }
  while (PFCB child = FirstChild(node)) node = child;
  return node;
}

PFCB YmfsGetNextFcbTopDown(PIRP_CONTEXT IrpContext, PFCB Fcb, PFCB TopFcb) {
  if (!TopFcb || !Fcb) {
    YmfsLog(1, 'E', nullptr, u"Function returns error. Value is NULL");
    return nullptr;
  }
  if (PFCB child = FirstChild(Fcb)) return child;
  if (Fcb == TopFcb) return nullptr;
  for (PFCB node = Fcb;;) {
    if (PFCB sibling = NextSibling(node)) return sibling == TopFcb ? nullptr : sibling;
    node = node->ParentDcb;
    if (!node || node == TopFcb) return nullptr;
  }
}

PFCB YmfsGetNextFcbTopDownWithDcbList(PIRP_CONTEXT IrpContext, PFCB Fcb, YmfsDcbList* DcbList) {
  if (!Fcb || !DcbList) {
    YmfsLog(2, 'D', nullptr, u"Function End return value is NULL");
    return nullptr;
  }
  if (FirstChild(Fcb)) {
    if (DcbList->Count == DcbList->Capacity) {
      YmfsLog(1, 'E', Fcb->Vcb, u"Function End return value is NULL");
      return nullptr;
    }
    DcbList->Items[DcbList->Count++] = Fcb;
  }
  if (Fcb->Header.NodeTypeCode != YMFS_NTC_ROOT_DCB) {
    if (PFCB sibling = NextSibling(Fcb)) return sibling;
  }
  while (DcbList->Position < DcbList->Count) {
    if (PFCB child = FirstChild(DcbList->Items[DcbList->Position++])) return child;
  }
  return nullptr;
}

ULONG YmfsGetSubtreeDepth(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb) {
  if (!Dcb) return 0;
  ULONG deepest = 0;
  for (PFCB node = YmfsGetNextFcbBottomUp(IrpContext, nullptr, Dcb); node;
       node = YmfsGetNextFcbBottomUp(IrpContext, node, Dcb)) {
    ULONG steps = 0;
    for (PFCB up = node; up && up != Dcb; up = up->ParentDcb) ++steps;
    deepest = std::max(deepest, steps);
  }
  return deepest + 1;
}

ULONG YmfsCountListEntries(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead) {
  KList list(ListHead, 0, TRUE);
  list.Lock();
  ULONG count = list.GetCount();
  list.Unlock();
  return count;
}

PLIST_ENTRY YmfsGetNextListEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  KList list(ListHead, 0, TRUE);
  list.Lock();
  auto next = static_cast<PLIST_ENTRY>(list.GetNext(Entry));
  list.Unlock();
  return next;
}

BOOLEAN YmfsIsHandleCountZero(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN FilesOnly, BOOLEAN Unused,
                              BOOLEAN StopAtFirst, BOOLEAN IncludeRoot) {
  BOOLEAN result = TRUE;
  PDCB root = Vcb->RootDcb;
  for (PFCB node = root; node; node = YmfsGetNextFcbTopDown(IrpContext, node, root)) {
    if (node->UncleanCount == 0) continue;
    BOOLEAN counts = FilesOnly ? YmfsIsFile(node) : (IncludeRoot || node != root);
    if (!counts) continue;
    result = FALSE;
    if (StopAtFirst) break;
  }
  YmfsLog(4, 'D', Vcb, u"Function End return value is %08X", result);
  return result;
}

void YmfsMarkCollateralFcbDirty_Real(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  ++Fcb->Vcb->CollateralDirtyCount;
  for (PFCB ancestor = YmfsIsStream(Fcb) ? Fcb->MainFcb : Fcb->ParentDcb; ancestor; ancestor = ancestor->ParentDcb) {
    if (!YmfsAcquireExclusiveFcb(IrpContext, ancestor)) {
      if (ancestor->ExactCaseLongName.Buffer) {
        YmfsLog(1, 'E', Fcb->Vcb, u"MarkCollateralFcbDirty::Failed to Acquire Resource. Target is %wZ  FCB=%p",
                &ancestor->ExactCaseLongName, ancestor);
      } else {
        YmfsLog(1, 'E', Fcb->Vcb, u"MarkCollateralFcbDirty::Failed to Acquire Resource. FCB=%p", Fcb);
      }
      continue;
    }
    // The ancestors of a marked directory are marked already.
    BOOLEAN alreadyMarked = (ancestor->FcbState & FCB_STATE_COLLATERAL_DIRTY) != 0;
    ancestor->FcbState |= FCB_STATE_COLLATERAL_DIRTY;
    ExReleaseResourceLite(ancestor->Header.Resource);
    if (alreadyMarked) break;
  }
}

void YmfsSetFcbStateFlags(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Flags) {
  BOOLEAN acquired = YmfsAcquireExclusiveFcb(IrpContext, Fcb);
  Fcb->FcbState |= Flags;
  if (acquired) ExReleaseResourceLite(Fcb->Header.Resource);
}

void YmfsMarkFcbCondition(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Condition, BOOLEAN Recursive) {
  Fcb->FcbCondition = Condition;
  if (YmfsIsFile(Fcb)) Fcb->Header.IsFastIoPossible = FastIoState(Fcb);
  if ((Condition != FcbBad && Condition != FcbNeedsToBeVerified) || !Recursive || !YmfsIsDirectory(Fcb)) return;
  for (PFCB node = YmfsGetNextFcbTopDown(IrpContext, Fcb, Fcb); node; node = YmfsGetNextFcbTopDown(IrpContext, node, Fcb)) {
    node->FcbCondition = Condition;
    node->Header.IsFastIoPossible = FastIoIsNotPossible;
  }
}
