// The space-entry list of the metadata image, FCB clipping, and the release of a volume's working storage.
//
// While the metadata writer places the images of file entries, identifiers and allocation descriptors it
// records each placed run as a SPACE_ENTRY_EX: Vsn, the run's position in the metadata file, and Lsn, its
// disc sector. The list stays in ascending Vsn order without overlaps; a run that continues its
// neighbour in both VSN and LSN space is merged into it, except for runs that lie below the metadata
// sector count on the disc. A run that overlaps one already placed means the metadata image is
// inconsistent: it is refused as corruption, and the list is left as it was. The metadata writer
// serialises every use of the list.
//
// Clipping strips an FCB of its extent maps so that it no longer reaches the disc; freeing the volume's
// buffers releases its working storage when it is going away while handles are still open.
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/klist.h"
#include "structures/ymfs_procs.h"

namespace {

BOOLEAN Overlaps(const SPACE_ENTRY_EX* a, const SPACE_ENTRY_EX* b) {
  return a->Vsn + a->LenSects > b->Vsn && b->Vsn + b->LenSects > a->Vsn;
}

// Whether b continues a on the disc and in the metadata file, and a may be merged with its successor.
BOOLEAN Continues(const SPACE_ENTRY_EX* a, const SPACE_ENTRY_EX* b, ULONG64 metadataSectors) {
  return a->Lsn >= metadataSectors && a->Vsn + a->LenSects == b->Vsn && a->Lsn + a->LenSects == b->Lsn;
}

}  // namespace

BOOLEAN YmfsAddSpaceEntryExList(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead, const SPACE_ENTRY_EX* NewEntry) {
  const ULONG64 metadataSectors = (Vcb->Metadata.ExtSize + 2047) / 2048;
  KList list(ListHead, offsetof(SPACE_ENTRY_EX, ListEntry), TRUE);

  // From the tail, find the last run that starts before the new one.
  PSPACE_ENTRY_EX before = nullptr;
  LONG index = 0;
  for (auto entry = static_cast<PSPACE_ENTRY_EX>(list.GetTail()); entry;
       entry = static_cast<PSPACE_ENTRY_EX>(list.GetPrev(entry)), ++index) {
    if (Overlaps(NewEntry, entry)) {
      YmfsLog(1, 'E', Vcb,
              u"Detect overwrap against Entry[%d]:(Vsn=%x,Lsn=%x,LenSec=%d) == NewEntry:(Vsn=%x,Lsn=%x,LenSec=%d).", index,
              entry->Vsn, entry->Lsn, entry->LenSects, NewEntry->Vsn, NewEntry->Lsn, NewEntry->LenSects);
      YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
    }
    if (entry->Vsn < NewEntry->Vsn) {
      before = entry;
      break;
    }
  }

  PSPACE_ENTRY_EX current = before;
  if (before && Continues(before, NewEntry, metadataSectors)) {
    before->LenSects += NewEntry->LenSects;
  } else {
    // An exhausted list raises (or gives none); either way the request fails through YmfsRaiseStatus.
    current = static_cast<PSPACE_ENTRY_EX>(
        jov::SehTry([] { return YmfsAllocateFromPagedLookaside(&YmfsSpaceEntryLookasideList); },
                    [](EXCEPTION_POINTERS* info) {
                      return info->ExceptionRecord->ExceptionCode == STATUS_INSUFFICIENT_RESOURCES
                                 ? EXCEPTION_EXECUTE_HANDLER
                                 : EXCEPTION_CONTINUE_SEARCH;
                    },
                    [] { return static_cast<PVOID>(nullptr); }));
    if (!current) {
      YmfsLog(1, 'E', Vcb, u"Memory allocation error.");
      YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
    }
    RtlCopyMemory(current, NewEntry, sizeof(SPACE_ENTRY_EX));
    if (before) {
      list.InsertAfter(current, before);
    } else {
      list.AddHead(current);
    }
  }

  auto next = static_cast<PSPACE_ENTRY_EX>(list.GetNext(current));
  if (next && Continues(current, next, metadataSectors)) {
    current->LenSects += next->LenSects;
    list.Remove(next);
    YmfsFreeToPagedLookaside(&YmfsSpaceEntryLookasideList, next);
  }
  return TRUE;
}

void YmfsFreeSpaceEntryList(PIRP_CONTEXT IrpContext, PVCB Vcb, PLIST_ENTRY ListHead) {
  KList list(ListHead, offsetof(SPACE_ENTRY_EX, ListEntry), TRUE);
  while (PVOID entry = list.RemoveHead()) YmfsFreeToPagedLookaside(&YmfsSpaceEntryLookasideList, entry);
}

void YmfsClipFcb(PIRP_CONTEXT IrpContext, PFCB* Fcb, BOOLEAN IgnoreClipErrors) {
  PFCB fcb = *Fcb;
  auto truncate = [&](PLARGE_MCB mcb) {
    if (YmfsTruncateMcbToMetadataSpace(IrpContext, fcb, 0, mcb) || IgnoreClipErrors) return;
    YmfsLog(1, 'E', fcb->Vcb, u"Exception occured with status %08X", STATUS_FILE_CORRUPT_ERROR);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  };
  YmfsLog(3, 'D', fcb->Vcb, u"Function Start");
  if (YmfsIsFile(fcb)) {
    YmfsTruncateFileAllocation(IrpContext, fcb, 0);
  } else {
    truncate(&fcb->ExtMcb);
  }
  truncate(&fcb->AllocMcb);
  YmfsLog(3, 'D', fcb->Vcb, u"Function End return");
}

void YmfsFreeVcbBuffers(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  // No further cartridge-memory access for this volume.
  Vcb->ulRecoveryReqListNum = 0;
  RtlZeroMemory(Vcb->RecoveryReqList, sizeof(Vcb->RecoveryReqList));
  Vcb->CMConditionsError = 1;

  for (KSpaceBitmap& bitmap : Vcb->SpaceBitmaps) bitmap.Release();
  if (Vcb->MetaImageFile.GetSize() != 0) Vcb->MetaImageFile.Free();

  KPooledBuffer* pooled[] = {
      &Vcb->PhysicalPartition.VdsBuffers[0], &Vcb->PhysicalPartition.VdsBuffers[1], &Vcb->PhysicalPartition.VdsReadBlock,
      &Vcb->Metadata.BlockBuffers[0],
      &Vcb->Metadata.BlockBuffers[1],        &Vcb->StarvingTimeHistogram,           &Vcb->CompletionTimeHistogram,
      &Vcb->TransferSizeHistogram,           &Vcb->FsCacheWriteBuffer,              &Vcb->FsCacheLvidsBlock,
      &Vcb->FsCacheVdsBlock,                 &Vcb->FsCacheAnchorBlock1,             &Vcb->FsCacheAnchorBlock2,
  };
  for (KPooledBuffer* buffer : pooled) buffer->Free();
  for (KPooledBuffer& buffer : Vcb->StatusReportBuffers) buffer.Free();
  for (KPooledBuffer& buffer : Vcb->MetaWriterBuffers) buffer.Free();

  if (Vcb->FsCacheFileName.Buffer) {
    MyFreePoolWithTag(Vcb->FsCacheFileName.Buffer, jov::PoolTag("MqCB"));
    Vcb->FsCacheFileName = {};
  }

  FsRtlUninitializeLargeMcb(&Vcb->Metadata.MetadataMCB);
  FsRtlUninitializeLargeMcb(&Vcb->Metadata.MirrorMetadataMCB);
  if (Vcb->MetaImageBuffer.Buffer) Vcb->MetaImageBuffer.Free();
  if (Vcb->SalvageFileInfo.Buffer) Vcb->SalvageFileInfo.Free();
}
