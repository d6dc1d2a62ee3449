// Child order, unique IDs and delete-pending marking.
//
// A directory keeps its children in ascending UniqueID order; children with equal IDs keep the order of
// insertion, the later one first. The list operations take no lock: the caller holds the volume's or the
// parent's resource.
//
// New files and directories get their unique IDs from the volume's counter FileUniqueID, which never
// falls below the cartridge memory's record of it, the number of ordinary files and directories on the
// volume, or 28 (the IDs below 28 are never handed out).
//
// A file that becomes delete-pending gets FCB_STATE_DELETE_PENDING (0x06000001) together with everything
// that goes with it: its parent learns that a child is going, its main file and stream directory get the
// dependants' bits, its named streams go with it, and the volume's file and directory counts fall by one
// for every file of that kind at that moment. Delete-pending is one-way; the FCB is deleted later and the
// metadata writer removes the file from the disc.
#include "drive/cartridge_memory.h"
#include "support/error_log.h"
#include "support/klist.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG64 kFirstUniqueID = 28;

KList ChildList(PDCB dcb) { return KList(&dcb->Specific.Dcb.ChildList, offsetof(FCB, ParentDcbLinks), TRUE); }

// A stream file (or stream entry) with state word `state` becomes delete-pending.
void MarkStreamFile(PVCB vcb, ULONG& state) {
  state |= FCB_STATE_DELETE_PENDING;
  --vcb->FileCounts;
  --vcb->StreamFileCounts;
  if (state & FCB_STATE_PROXY_FILE) --vcb->UncountedFileCounts;
}

// A stream directory with state word `state` (its own, or StreamDirState of a main file without a
// stream DCB) becomes delete-pending, unless it is already.
void MarkStreamDir(PVCB vcb, ULONG& state, PFCB mainFcb) {
  if (state & FCB_STATE_DELETE_ON_CLOSE) return;
  state |= FCB_STATE_DELETE_PENDING;
  --vcb->DirCounts;
  --vcb->StreamDirCounts;
  if (mainFcb) mainFcb->FcbState |= FCB_STATE_DEPENDANT_DELETED;
}

BOOLEAN IsStreamDirectory(PDCB dcb) { return dcb && YmfsIsDirectory(dcb) && YmfsIsStream(dcb); }

}  // namespace

NTSTATUS InsertListOrderByUniqueId(PDCB ParentDcb, PFCB Fcb) {
  if (!ParentDcb || !Fcb) {
    YmfsLog(1, 'E', nullptr, u"Function End return value is %08x", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  ++ParentDcb->Specific.Dcb.ChildListChanges;
  KList children = ChildList(ParentDcb);
  // A child that goes first (no ID below its own) is put there at once: a directory whose entries
  // come in falling order, or share one ID (names of one file), is not walked once per child.
  if (auto head = static_cast<PFCB>(children.GetHead()); !head || head->UniqueID >= Fcb->UniqueID) {
    children.AddHead(Fcb);
    return STATUS_SUCCESS;
  }
  for (auto entry = static_cast<PFCB>(children.GetTail()); entry; entry = static_cast<PFCB>(children.GetPrev(entry))) {
    if (entry->UniqueID < Fcb->UniqueID) {
      children.InsertAfter(Fcb, entry);
      return STATUS_SUCCESS;
    }
  }
  children.AddHead(Fcb);
  return STATUS_SUCCESS;
}

NTSTATUS ReInsertListOrderByUniqueId(PDCB ParentDcb, PFCB Fcb) {
  if (!ParentDcb || !Fcb) {
    YmfsLog(1, 'E', nullptr, u"Function End return value is %08x", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  PLIST_ENTRY links = &Fcb->ParentDcbLinks;
  if (links->Flink && links->Flink != links) RemoveEntryList(links);
  InitializeListHead(links);
  return InsertListOrderByUniqueId(ParentDcb, Fcb);
}

ULONG64 YmfsGetNextFileUniqueID(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  ULONG64 ordinary = static_cast<ULONG64>(Vcb->FileCounts) + Vcb->DirCounts - Vcb->StreamFileCounts -
                     Vcb->StreamDirCounts - Vcb->UncountedFileCounts;
  UCHAR image[YMFS_CM_IMAGE_SIZE];
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, image, sizeof(image), FALSE, FALSE);
  if (NT_SUCCESS(status)) {
    ULONG recorded = YmfsGetCMFileUniqueID(image);
    if (Vcb->FileUniqueID < recorded) Vcb->FileUniqueID = recorded;
  } else {
    YmfsLog(1, 'E', Vcb, u"Failed to ReadAttribute. Status=%08X", status);
  }
  ULONG64 candidate = Vcb->FileUniqueID;
  Vcb->FileUniqueID = candidate + 1;
  if (candidate < kFirstUniqueID) {
    candidate = kFirstUniqueID;
    Vcb->FileUniqueID = kFirstUniqueID + 1;
  }
  if (ordinary > 0x80000000) {
    YmfsLog(1, 'E', Vcb, u"Illegal FileDirNum = 0x%I64X, FC = 0x%X, SFC = 0x%X, DC = 0x%X, SDC = 0x%X", ordinary,
            Vcb->FileCounts, Vcb->StreamFileCounts, Vcb->DirCounts, Vcb->StreamDirCounts);
    return candidate;
  }
  if (candidate < ordinary) {
    candidate = ordinary + 1;
    Vcb->FileUniqueID = ordinary + 2;
  }
  return candidate;
}

void MarkDeletePendingSubtree(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  if (Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) return;
  PVCB vcb = IrpContext->Vcb;
  Fcb->FcbState |= FCB_STATE_DELETE_PENDING;

  if (PDCB parent = Fcb->ParentDcb) {
    // The caller holds only the file.
    BOOLEAN acquired = YmfsAcquireExclusiveFcb(IrpContext, parent);
    parent->FcbState |= FCB_STATE_CHILD_DELETE_PENDING;
    parent->FcbState &= ~FCB_STATE_CHILD_DELETE_CLEAR;
    parent->FcbState |= FCB_STATE_CHILD_DELETE_SET;
    if (acquired) ExReleaseResourceLite(parent->Header.Resource);
  }

  if (YmfsIsStream(Fcb)) {
    if (Fcb->MainFcb) Fcb->MainFcb->FcbState |= FCB_STATE_DELETE_PENDING_A;
    if (YmfsIsFile(Fcb)) {
      // The stream directory counts the stream and follows it when it was the last one.
      YmfsMarkStreamFcbDeletePending(IrpContext, Fcb->ParentDcb, Fcb);
      return;
    }
  }

  if (Fcb->FcbState & FCB_STATE_HAS_STREAMS) {
    if (Fcb->StreamDcb) {
      YmfsMarkStreamDirDeletePending(IrpContext, Fcb->StreamDcb);
    } else {
      YmfsMarkStreamEntriesDeletePending(IrpContext, Fcb);
    }
  }

  if (YmfsIsFile(Fcb)) {
    --vcb->FileCounts;
    if (Fcb->FcbState & FCB_STATE_PROXY_FILE) --vcb->UncountedFileCounts;
  } else {
    --vcb->DirCounts;
    if (YmfsIsStream(Fcb)) --vcb->StreamDirCounts;
  }
}

void YmfsMarkStreamDirDeletePending(PIRP_CONTEXT IrpContext, PDCB StreamDcb) {
  if (!IsStreamDirectory(StreamDcb)) return;
  PVCB vcb = IrpContext->Vcb;
  KList children = ChildList(StreamDcb);
  for (auto stream = static_cast<PFCB>(children.GetHead()); stream; stream = static_cast<PFCB>(children.GetNext(stream))) {
    if (!(stream->FcbState & FCB_STATE_DELETE_ON_CLOSE)) MarkStreamFile(vcb, stream->FcbState);
  }
  MarkStreamDir(vcb, StreamDcb->FcbState, StreamDcb->MainFcb);
}

void YmfsMarkStreamEntriesDeletePending(PIRP_CONTEXT IrpContext, PFCB MainFcb) {
  PVCB vcb = IrpContext->Vcb;
  KList entries(&MainFcb->StreamEntryList, offsetof(STREAM_ENTRY, Links), TRUE);
  for (auto entry = static_cast<PSTREAM_ENTRY>(entries.GetHead()); entry;
       entry = static_cast<PSTREAM_ENTRY>(entries.GetNext(entry))) {
    if (!(entry->FcbState & FCB_STATE_DELETE_ON_CLOSE)) MarkStreamFile(vcb, entry->FcbState);
  }
  MarkStreamDir(vcb, MainFcb->StreamDirState, MainFcb);
}

void YmfsMarkStreamFcbDeletePending(PIRP_CONTEXT IrpContext, PDCB StreamDcb, PFCB StreamFcb) {
  if (!IsStreamDirectory(StreamDcb)) return;
  PVCB vcb = IrpContext->Vcb;
  KList children = ChildList(StreamDcb);
  ULONG count = 0;
  for (auto stream = static_cast<PFCB>(children.GetHead()); stream; stream = static_cast<PFCB>(children.GetNext(stream))) {
    ++count;
    if (stream != StreamFcb) continue;
    MarkStreamFile(vcb, stream->FcbState);
    if (stream->MainFcb) stream->MainFcb->FcbState |= FCB_STATE_DEPENDANT_DELETED;
    StreamDcb->FcbState |= FCB_STATE_DEPENDANT_DELETED;
  }
  if (count == 1 && children.GetHead() == StreamFcb) MarkStreamDir(vcb, StreamDcb->FcbState, StreamDcb->MainFcb);
}
