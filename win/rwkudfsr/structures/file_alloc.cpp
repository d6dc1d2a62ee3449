// File allocation requests.
//
// The writer places a file's data itself and hands the driver its extents: an add appends them behind
// the file's allocation, a replace gives one run a new place of the same length, a reallocation gives a
// sector range a new place. The new runs are built in a separate map and joined to the file's map in
// one step, so that a refused extent leaves the file's map as it was. Writer-given places enter as
// allocated and not recorded; an extent with zone YMFS_NO_SLOT is the file's, but not on this cartridge.
//
// Every field of an extent is checked in 64-bit arithmetic before it is packed into a run's word: a
// slot above 15, a place beyond the track's usable end, or a length that wraps a sector number is
// refused with STATUS_INVALID_PARAMETER.
#include "structures/file_alloc.h"

#include "structures/alloc_type.h"
#include "support/error_log.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kDirectoryAttribute = 0x10;
constexpr ULONG kReadOnlyAttribute = 0x01;
constexpr ACCESS_MASK kDirectoryRefused = 0xFEE0FE00;
constexpr ACCESS_MASK kFileRefused = 0xFEE0FE40;
constexpr ACCESS_MASK kReadOnlyRefused = 0xFEE0FE46;
constexpr ULONG kParentChangedFlags = 0x01020000;
constexpr ULONG kMaxSlot = 15;

ULONG64 WriterLsn(const RWKFS_FILE_ALLOCATION_ENTRY& e) { return ULONG64{e.BlockOffset} + YMFS_WRITER_BLOCK_BASE; }

// TRUE when [lsn, lsn + count) ends within the track's usable part.
bool FitsTrack(PVCB Vcb, ULONG64 lsn, ULONG64 count) {
  return lsn + count + YmfsMinUdf(Vcb) <= YmfsWriterTrackSize(Vcb);
}

[[noreturn]] void Fail(PIRP_CONTEXT IrpContext, NTSTATUS Status) {
  YmfsLog(1, 'E', IrpContext ? IrpContext->Vcb : nullptr, u"Exception occured with status %08X", Status);
  YmfsRaiseStatus(IrpContext, Status);
}

// Only a handle and file in writer allocation, of the privileged process while the volume's allocation
// is exclusive, may change the allocation.
void CheckWriterGate(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb) {
  PVCB vcb = Fcb->Vcb;
  if (!(Ccb->CcbFlags & CCB_FLAG_WRITER_ALLOCATION) || !(Fcb->FcbState & FCB_STATE_WRITER_ALLOCATION) ||
      ((vcb->VcbState & VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE) &&
       !YmfsIsPrivilegedProcess(vcb))) {
    Fail(IrpContext, STATUS_ACCESS_DENIED);
  }
}

// Checks a replacement's request: the gate, and a zone that is none or the slot written last. Returns
// the AD type of the new place.
ULONG CheckReplacement(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb, ULONG ZoneId) {
  CheckWriterGate(IrpContext, Fcb, Ccb);
  PVCB vcb = Fcb->Vcb;
  YmfsLog(3, 'D', vcb, u"check ZoneId[%d] Vcb->LastWrittenSlot[0x%x]", ZoneId, vcb->LastWrittenSlot);
  if (ZoneId == YMFS_NO_SLOT) return YMD_AD_INTERPRET_NO_ZONE;
  if (ZoneId != vcb->LastWrittenSlot || ZoneId > kMaxSlot) {
    YmfsLog(1, 'E', vcb, u"ZoneId[%d] invalid", ZoneId);
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }
  return YMD_AD_INTERPRET_ALLOC_NOREC;
}

void RenewUniqueId(PIRP_CONTEXT IrpContext, PFCB Fcb, BOOLEAN* Renewed) {
  const NTSTATUS status = RwkfsrUpdateUniqueIdForOverwrite(IrpContext, Fcb->Vcb, Fcb, Renewed);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Update File Unique ID failed. return[0x%X]", status);
    YmfsRaiseStatus(IrpContext, STATUS_DRIVER_INTERNAL_ERROR);
  }
}

// The parent's marks after a new unique ID, and the collateral ones.
void MarkParents(PIRP_CONTEXT IrpContext, PFCB Fcb, BOOLEAN Renewed) {
  if (Renewed && Fcb->ParentDcb) YmfsSetFcbStateFlags(IrpContext, Fcb->ParentDcb, kParentChangedFlags);
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
}

// The end of a replacement: the new unique ID and the marks of a changed map.
void FinishReplacement(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  BOOLEAN renewed = FALSE;
  RenewUniqueId(IrpContext, Fcb, &renewed);
  Fcb->FcbState |= FCB_STATE_EXTENTS_CHANGED;
  MarkParents(IrpContext, Fcb, renewed);
}

// Enters a part of a reallocated map; a refused part fails the request.
void AddPartOrRaise(PIRP_CONTEXT IrpContext, PLARGE_MCB Map, ULONG64 Vsn, ULONG64 Lsn, ULONG64 Count, ULONG AdType,
                    ULONG Slot, bool replacement) {
  if (Vsn <= 0xFFFFFFFF && Lsn <= 0xFFFFFFFF && Count <= 0xFFFFFFFF &&
      YmfsMcbAddEntryWithSector(Map, static_cast<ULONG>(Vsn), static_cast<ULONG>(Lsn), static_cast<ULONG>(Count),
                                AdType, Slot, 0)) {
    return;
  }
  if (replacement) {
    YmfsLog(1, 'E', IrpContext->Vcb, u"YmfsMcbAddEntryWithSector Error. Vsn 0x%08X Lsn 0x%08X LenSects %d",
            static_cast<ULONG>(Vsn), static_cast<ULONG>(Lsn), static_cast<ULONG>(Count));
  } else {
    YmfsLog(1, 'E', IrpContext->Vcb, u"YmfsMcbAddEntryWithSector Error status %08X", STATUS_UNSUCCESSFUL);
  }
  YmfsRaiseStatus(IrpContext, STATUS_UNSUCCESSFUL);
}

void TellCacheManager(PFCB Fcb, PFILE_OBJECT FileObject) {
  CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
  CcSetFileSizes(FileObject, &sizes);
}

}  // namespace

BOOLEAN YmfsCheckFileAccess(PIRP_CONTEXT IrpContext, ULONG FileAttributes, const ACCESS_MASK* DesiredAccess) {
  ACCESS_MASK refused = (FileAttributes & kDirectoryAttribute) ? kDirectoryRefused : kFileRefused;
  if (FileAttributes & kReadOnlyAttribute) refused |= kReadOnlyRefused;
  if (*DesiredAccess & refused) {
    YmfsLog(3, 'D', nullptr, u"try_return go to try_exit.");
    return FALSE;
  }
  return TRUE;
}

NTSTATUS RwkfsrUpdateUniqueIdForOverwrite(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, BOOLEAN* Renewed) {
  if (!Fcb->OverwriteIdPending || YmfsIsStream(Fcb)) return STATUS_SUCCESS;
  Fcb->UniqueID = YmfsGetNextFileUniqueID(IrpContext, Vcb);
  *Renewed = TRUE;
  YmfsLog(1, 'I', Vcb, u"GetNextFileUniqueID(%llx)", Fcb->UniqueID);
  if (Fcb->ParentDcb) {
    const NTSTATUS status = ReInsertListOrderByUniqueId(Fcb->ParentDcb, Fcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Update File Unique ID failed. return[0x%X]", status);
      return status;
    }
  }
  constexpr ULONG kEntryRewritten = FCB_STATE_NEW_UNIQUE_ID | FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
  Fcb->FeRsn = 0xFFFFFFFF;
  Fcb->FcbState |= kEntryRewritten;
  if (Fcb->FcbState & FCB_STATE_HAS_STREAMS) {
    if (PDCB streamDir = Fcb->StreamDcb) {
      streamDir->UniqueID = Fcb->UniqueID;
      streamDir->FeRsn = 0xFFFFFFFF;
      streamDir->FcbState |= FCB_STATE_CHILD_DELETE_PENDING | FCB_STATE_ENTRY_CHANGED;
      PLIST_ENTRY head = &streamDir->Specific.Dcb.ChildList;
      for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
        PFCB stream = CONTAINING_RECORD(link, FCB, ParentDcbLinks);
        stream->UniqueID = Fcb->UniqueID;
        stream->FeRsn = 0xFFFFFFFF;
        stream->FcbState |= kEntryRewritten;
      }
    }
    if (!IsListEmpty(&Fcb->StreamEntryList)) {
      Fcb->StreamDirIcbLbn = 0xFFFFFFFF;
      Fcb->StreamDirState |= FCB_STATE_CHILD_DELETE_PENDING | FCB_STATE_ENTRY_CHANGED;
    }
  }
  Fcb->OverwriteIdPending = 0;
  return STATUS_SUCCESS;
}

void YmfsAddFileAllocationManual(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject,
                                 const RWKFS_FILE_ALLOCATION_LIST* Request) {
  CheckWriterGate(IrpContext, Fcb, Ccb);
  PVCB vcb = Fcb->Vcb;
  LARGE_MCB added{};
  YmfsMcbInitialize(&added, NonPagedPool);
  bool merging = false;
  ULONG oldLength = 0;
  bool sizeChanged = false;
  LARGE_INTEGER oldAllocation = Fcb->Header.AllocationSize;
  bool cacheTold = false;
  jov::TerminationHandler termination([&](bool abnormal) {
    if (abnormal) {
      YmfsLog(2, 'D', vcb, u"Detect AbnormalTermination");
      if (merging) YmfsMcbTruncate(&Fcb->ExtMcb, oldLength, 0);
      if (sizeChanged) Fcb->Header.AllocationSize = oldAllocation;
      if (cacheTold) TellCacheManager(Fcb, FileObject);
    }
    YmfsMcbUninitialize(&added);
  });

  BOOLEAN renewed = FALSE;
  ULONG64 vsn = 0;
  for (ULONG i = 0; i < Request->TotalSpaceCount; ++i) {
    const RWKFS_FILE_ALLOCATION_ENTRY& e = Request->Entries[i];
    YmfsLog(3, 'D', vcb, u"check ZoneId[%d] Vcb->LastWrittenSlot[0x%x]", e.ZoneId, vcb->LastWrittenSlot);
    const bool noZone = e.ZoneId == YMFS_NO_SLOT;
    RenewUniqueId(IrpContext, Fcb, &renewed);
    const ULONG64 lsn = WriterLsn(e);
    if ((!noZone && (e.ZoneId > kMaxSlot || !FitsTrack(vcb, lsn, e.NumberOfBlocks))) || lsn > 0xFFFFFFFF) {
      Fail(IrpContext, STATUS_INVALID_PARAMETER);
    }
    if (e.NumberOfBlocks >= 0x80000000) {
      YmfsLog(1, 'E', vcb, u"Exception occured with status %08X, size over NumberOfBlocks=0x%X",
              STATUS_INVALID_PARAMETER, e.NumberOfBlocks);
      YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
    }
    if (vsn + e.NumberOfBlocks > 0x100000000ULL ||
        !YmfsMcbAddEntryWithSector(&added, static_cast<ULONG>(vsn), static_cast<ULONG>(lsn), e.NumberOfBlocks,
                                   noZone ? YMD_AD_INTERPRET_NO_ZONE : YMD_AD_INTERPRET_ALLOC_NOREC, e.ZoneId, 0)) {
      Fail(IrpContext, STATUS_INVALID_PARAMETER);
    }
    vsn += e.NumberOfBlocks;
  }

  oldLength = YmfsMcbGetMappedLength(&Fcb->ExtMcb, 0);
  // A merge refused half-way has appended part of the runs: they go again with the rest.
  merging = true;
  if (!YmfsMcbMerge(&Fcb->ExtMcb, &added, 0)) Fail(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  sizeChanged = true;
  YmfsSetAllocationFromMap(Fcb);
  if (FileObject && FileObject->SectionObjectPointer && FileObject->SectionObjectPointer->SharedCacheMap) {
    cacheTold = true;
    TellCacheManager(Fcb, FileObject);
  }
  Fcb->FcbState |= FCB_STATE_ALLOCATION_ADDED;
  YmfsMarkAllocationLengthChanged(Fcb);
  MarkParents(IrpContext, Fcb, renewed);
}

void YmfsReplaceFileAllocation(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject,
                               const RWKFS_FILE_ALLOCATION_REPLACEMENT* Request) {
  const RWKFS_FILE_ALLOCATION_ENTRY& e = Request->Entry;
  const ULONG adType = CheckReplacement(IrpContext, Fcb, Ccb, e.ZoneId);
  PVCB vcb = Fcb->Vcb;
  ULONG vsn = 0, lsn = 0, count = 0, oldType = 0, oldSlot = 0;
  // A hole is a run too (GET lists it as one without a place): a replacement gives it its first place.
  if (!YmfsMcbGetNextEntryWithSector(&Fcb->ExtMcb, Request->RunIndex, 0, &vsn, &lsn, &count, &oldType, &oldSlot)) {
    YmfsLog(1, 'E', vcb, u"YmfsMcbGetNextEntryWithSector failed status %08X", STATUS_INVALID_PARAMETER);
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }
  if (e.NumberOfBlocks != count) {
    YmfsLog(1, 'E', vcb, u"Deallocated SpaceEntry error (LenSects=%08X, NumberOfBlocks=%08X) status %08X", count,
            e.NumberOfBlocks, STATUS_INVALID_PARAMETER);
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }
  const ULONG64 newLsn = WriterLsn(e);
  // The new place is bound by the track as an added extent is: past the usable end lie the sectors the
  // file system keeps for itself.
  if (adType != YMD_AD_INTERPRET_NO_ZONE && !FitsTrack(vcb, newLsn, count)) Fail(IrpContext, STATUS_INVALID_PARAMETER);
  // A new place the map refuses or raises on (a misaligned one) leaves the run at its old place, and a
  // hole a hole.
  bool placed = false;
  jov::TerminationHandler restore([&] {
    if (!placed && lsn != YMFS_HOLE_LSN) YmfsMcbAddEntryWithSector(&Fcb->ExtMcb, vsn, lsn, count, oldType, oldSlot, 0);
  });
  YmfsMcbRemoveEntryWithSector(&Fcb->ExtMcb, vsn, count, 0);
  if (newLsn > 0xFFFFFFFF ||
      !YmfsMcbAddEntryWithSector(&Fcb->ExtMcb, vsn, static_cast<ULONG>(newLsn), count, adType, e.ZoneId, 0)) {
    Fail(IrpContext, STATUS_UNSUCCESSFUL);
  }
  placed = true;
  FinishReplacement(IrpContext, Fcb);
}

void YmfsReplaceFileRange(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject,
                          const RWKFS_FILE_RANGE_REALLOCATION* Request) {
  const RWKFS_FILE_ALLOCATION_ENTRY& e = Request->Entry;
  const ULONG adType = CheckReplacement(IrpContext, Fcb, Ccb, e.ZoneId);
  PVCB vcb = Fcb->Vcb;
  const ULONG64 v = Request->BlockOffsetInFile;
  const ULONG64 n = e.NumberOfBlocks;
  const ULONG64 newLsn = WriterLsn(e);

  const LARGE_MCB saved = Fcb->ExtMcb;
  LARGE_MCB rebuilt{};
  YmfsMcbInitialize(&rebuilt, PagedPool);
  bool swapped = false;
  jov::TerminationHandler termination([&](bool abnormal) {
    if (!swapped) {
      if (abnormal) YmfsLog(2, 'D', vcb, u"Detect AbnormalTermination");
      YmfsMcbUninitialize(&rebuilt);
      Fcb->ExtMcb = saved;
    }
    YmfsSetAllocationFromMap(Fcb);
  });

  if (YmfsMcbNumberOfRuns(&Fcb->ExtMcb) == 0) {
    YmfsLog(1, 'E', vcb, u"Number of Mcb is error.");
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }
  if (!FitsTrack(vcb, newLsn, n)) {
    YmfsLog(1, 'E', vcb, u"Exception occured with status %08X LSN=%d,LenSec=%d,TrackSize=%d,MinUDF=%d",
            STATUS_INVALID_PARAMETER, newLsn, n, YmfsWriterTrackSize(vcb), YmfsMinUdf(vcb));
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }
  // The range must start inside a run: otherwise no replacement would be entered while the range's
  // parts of other runs were still dropped.
  ULONG startLsn = YMFS_HOLE_LSN;
  if (v > 0xFFFFFFFF ||
      !YmfsMcbLookupEntryWithSector(&Fcb->ExtMcb, static_cast<ULONG>(v), 0, &startLsn, nullptr, nullptr, nullptr,
                                    nullptr) ||
      startLsn == YMFS_HOLE_LSN) {
    YmfsLog(1, 'E', vcb, u"Range start Vsn=%I64u is not mapped", v);
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }

  ULONG f = 0, l = 0, h = 0, t = 0, s = 0;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(&Fcb->ExtMcb, i, 0, &f, &l, &h, &t, &s); ++i) {
    if (l == YMFS_HOLE_LSN) continue;
    const ULONG64 runEnd = ULONG64{f} + h;
    if (runEnd <= v || f >= v + n) {
      if (!YmfsMcbAddEntryWithSector(&rebuilt, f, l, h, t, s, 0)) {
        YmfsLog(1, 'E', vcb, u"YmfsMcbGetNextEntryWithSector failed");
        YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
      }
      continue;
    }
    const bool logParts = e.ZoneId != s;
    if (logParts) {
      YmfsLog(1, 'I', vcb, u"MCB[%u] Vsn=%u Lsn=%u Count=%u ADType=0x%X SlotNo=%u", i, f, l, h, t, s);
    }
    if (f < v) {
      const bool sparseAtNewPlace = v + n <= runEnd &&
                                    (t == YMD_AD_INTERPRET_NOALLOC_NOREC || t == YMD_AD_INTERPRET_NO_ZONE) &&
                                    l == newLsn;
      AddPartOrRaise(IrpContext, &rebuilt, f, sparseAtNewPlace ? 0 : l, v - f, t, s, false);
      if (logParts) YmfsLog(1, 'I', vcb, u"AddMcb Vsn=%u Lsn=%u Count=%u ADType=0x%X SlotNo=%u", f, l, v - f, t, s);
    }
    if (f <= v && v < runEnd) {
      AddPartOrRaise(IrpContext, &rebuilt, v, newLsn, n, adType, e.ZoneId, true);
      if (logParts) {
        YmfsLog(1, 'I', vcb, u"AddMcb for Realloc Vsn=%u Lsn=%u Count=%u ADType=0x%X SlotNo=%u", v, newLsn, n, adType,
                e.ZoneId);
      }
    }
    if (v + n < runEnd) {
      AddPartOrRaise(IrpContext, &rebuilt, v + n, l + (v + n - f), runEnd - (v + n), t, s, false);
      if (logParts) {
        YmfsLog(1, 'I', vcb, u"AddMcb Vsn=%u Lsn=%u Count=%u ADType=0x%X SlotNo=%u", v + n, l + (v + n - f),
                runEnd - (v + n), t, s);
      }
    }
  }
  YmfsMcbUninitialize(&Fcb->ExtMcb);
  Fcb->ExtMcb = rebuilt;
  swapped = true;
  FinishReplacement(IrpContext, Fcb);
}
