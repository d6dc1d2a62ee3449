// Served-file control blocks: FCBs shared by the opens of a file, one CCB per open, kept on the
// instance's CcbList so that a file object is known as served by membership alone.
#include "served_file.h"

namespace jov::jovmf {

namespace {

PDRULMF_CCB CcbOfLink(PLIST_ENTRY link) {
  return reinterpret_cast<PDRULMF_CCB>(reinterpret_cast<PUCHAR>(link) - offsetof(DRULMF_CCB, Link));
}

// Returns an FCB's memory: its resident part and resources, then the record.
void ReleaseFcbMemory(PDRULMF_FCB fcb) {
  if (fcb->NonPaged) DrulmfFreeNonPagedFcb(fcb->NonPaged);
  if (fcb->Header.Resource) DrulmfFreeResource(fcb->Header.Resource);
  if (fcb->Header.PagingIoResource) DrulmfFreeResource(fcb->Header.PagingIoResource);
  fcb->~DRULMF_FCB();
  DrulmfFreeFcbRecord(fcb);
}

}  // namespace

PDRULMF_FCB CreateFcb(PDRULMF_INSTANCE_CONTEXT c, std::u16string_view path, bool folder) {
  PVOID record = DrulmfAllocateFcbRecord();
  if (!record) return nullptr;
  auto* fcb = new (record) DRULMF_FCB{};
  FSRTL_ADVANCED_FCB_HEADER& header = fcb->Header;
  header.NodeTypeCode = static_cast<SHORT>(folder ? kNodeServedFolder : kNodeServedFile);
  header.NodeByteSize = static_cast<SHORT>(sizeof(DRULMF_FCB));
  if (!(fcb->NonPaged = DrulmfAllocateNonPagedFcb()) || !(header.Resource = DrulmfAllocateResource()) ||
      !(header.PagingIoResource = DrulmfAllocateResource())) {
    ReleaseFcbMemory(fcb);
    return nullptr;
  }
  // An advanced header whose stream takes no filter contexts (the filters' per-stream contexts are
  // refused on served files); its list of them stays empty.
  header.Flags = FSRTL_FLAG_ADVANCED_HEADER;
  header.Flags2 = 0;
  header.Version = FSRTL_FCB_HEADER_V5;
  header.IsFastIoPossible = FastIoIsQuestionable;
  header.FastMutex = &fcb->NonPaged->FastMutex;
  InitializeListHead(&header.FilterContexts);
  fcb->FullPathName.assign(path);
  fcb->FileName.assign(path);
  fcb->TypeOfFile = 1;
  if (folder) fcb->FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  Lock(&c->ArrayPairCcbMutex);
  Lock(&c->FcbMutex);
  fcb->FcbId = ++c->FcbIdCounter;
  Unlock(&c->FcbMutex);
  Unlock(&c->ArrayPairCcbMutex);
  InterlockedIncrement(&Globals.FcbCount);
  return fcb;
}

void RemoveShareAccess(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb, PFILE_OBJECT file) {
  if (fcb->NoShareAccess) return;
  Lock(&c->ShareAccessMutex);
  IoRemoveShareAccess(file, &fcb->ShareAccess);
  Unlock(&c->ShareAccessMutex);
}

void FreeFcb(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb) {
  Lock(&c->FcbFreeMutex);
  if (fcb->OpenCount != 0) {
    LOG(2, 'E', c, u"return (VOID) cancel drulmf Free Fcb %ws, Count %d", fcb->FullPathName.c_str(),
        static_cast<int>(fcb->OpenCount));
    Unlock(&c->FcbFreeMutex);
    return;
  }
  Lock(&c->FcbMutex);
  FsRtlTeardownPerStreamContexts(&fcb->Header);
  ReleaseFcbMemory(fcb);
  InterlockedDecrement(&Globals.FcbCount);
  Unlock(&c->FcbMutex);
  Unlock(&c->FcbFreeMutex);
}

PDRULMF_CCB CreateCcb(PFLT_INSTANCE instance, PDRULMF_FCB fcb) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"return NULL status = %08X", status);
    return nullptr;
  }
  PVOID record = DrulmfAllocateCcbRecord();
  if (!record) {
    LOG(1, 'E', c, u"return Ccb=%xX AllocateCcb Failed", 0);
    FltReleaseContext(c);
    return nullptr;
  }
  auto* ccb = new (record) DRULMF_CCB{};
  ccb->NodeTypeCode = kNodeServedCcb;
  ccb->NodeByteSize = sizeof(DRULMF_CCB);
  ccb->Fcb = fcb;
  ccb->WrittenEnd = fcb ? fcb->FileSize() : 0;
  Lock(&c->CcbListMutex);
  InsertTailList(&c->CcbList, &ccb->Link);
  Unlock(&c->CcbListMutex);
  InterlockedIncrement(&Globals.CcbCount);
  FltReleaseContext(c);
  return ccb;
}

void DeleteCcb(PFLT_INSTANCE instance, PDRULMF_CCB ccb) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    // Without the context the CCB cannot be unlinked safely: it stays until teardown.
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X, Ccb(%p) is not released.", status,
        static_cast<PVOID>(ccb));
    return;
  }
  Lock(&c->CcbListMutex);
  RemoveEntryList(&ccb->Link);
  Unlock(&c->CcbListMutex);
  DrulmfFreeCcbRecord(ccb);
  InterlockedDecrement(&Globals.CcbCount);
  FltReleaseContext(c);
}

void CcbStampedDeathMark(PFLT_INSTANCE instance) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"Error occurred with status=%08X", status);
    return;
  }
  Lock(&c->CcbListMutex);
  for (PLIST_ENTRY link = c->CcbList.Flink; link != &c->CcbList; link = link->Flink) CcbOfLink(link)->DeathMark = 1;
  Unlock(&c->CcbListMutex);
  FltReleaseContext(c);
}

void DetachReaders(PFLT_INSTANCE instance, PDRULMF_CCB writer) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return;
  Lock(&c->CcbListMutex);
  for (PLIST_ENTRY link = c->CcbList.Flink; link != &c->CcbList; link = link->Flink) {
    PDRULMF_CCB ccb = CcbOfLink(link);
    if (ccb->Attached && ccb->Fcb == writer->Fcb && ccb->HandlerFileHandle == writer->HandlerFileHandle) {
      ccb->HandleOpen = 0;
      ccb->HandlerFileHandle = 0;
    }
  }
  Unlock(&c->CcbListMutex);
  FltReleaseContext(c);
}

void LetGoOfServedFileObjects(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->CcbListMutex);
  for (PLIST_ENTRY link = c->CcbList.Flink; link != &c->CcbList; link = link->Flink) {
    PDRULMF_CCB ccb = CcbOfLink(link);
    if (PFILE_OBJECT file = ccb->FileObject) {
      file->FsContext = nullptr;
      file->FsContext2 = nullptr;
      file->SectionObjectPointer = nullptr;
      ccb->FileObject = nullptr;
    }
  }
  Unlock(&c->CcbListMutex);
}

void FreeServedFilesLeft(PDRULMF_INSTANCE_CONTEXT c) {
  LetGoOfServedFileObjects(c);
  ULONG freed = 0;
  Lock(&c->CcbListMutex);
  while (!IsListEmpty(&c->CcbList)) {
    PDRULMF_CCB ccb = CcbOfLink(RemoveHeadList(&c->CcbList));
    PDRULMF_FCB fcb = ccb->Fcb;
    DrulmfFreeCcbRecord(ccb);
    InterlockedDecrement(&Globals.CcbCount);
    if (fcb && InterlockedDecrement(&fcb->OpenCount) <= 0) {
      fcb->OpenCount = 0;
      FreeFcb(c, fcb);
    }
    ++freed;
  }
  Unlock(&c->CcbListMutex);
  if (freed) LOG(1, 'E', c, u"%u opens of served files were still open at teardown", freed);
  Lock(&c->OpenFileCountMutex);
  c->OpenFileCount = 0;
  Unlock(&c->OpenFileCountMutex);
  Lock(&c->Mutex);
  c->VirtualFileOpenCount = 0;
  Unlock(&c->Mutex);
  Lock(&c->VirtualLockMutex);
  if (c->VirtualLockVolumeCount > 0 && c->Vpb) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    if (c->Vpb->ReferenceCount > 0) c->Vpb->ReferenceCount--;
    IoReleaseVpbSpinLock(irql);
  }
  c->VirtualLockVolumeCount = 0;
  Unlock(&c->VirtualLockMutex);
}

bool IsMyCcb(PFLT_INSTANCE instance, PFILE_OBJECT file) {
  if (!file || !file->FsContext2) return false;
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return false;
  bool mine = false;
  Lock(&c->CcbListMutex);
  for (PLIST_ENTRY link = c->CcbList.Flink; link != &c->CcbList && !mine; link = link->Flink) {
    mine = CcbOfLink(link) == file->FsContext2;
  }
  Unlock(&c->CcbListMutex);
  FltReleaseContext(c);
  return mine;
}

}  // namespace jov::jovmf
