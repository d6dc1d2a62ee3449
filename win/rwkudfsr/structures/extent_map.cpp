// Extent maps on the large MCB: packing of the logical block word, and the operations that copy,
// merge, split and re-place maps. See extent_map.h for the two modes.
#include "structures/extent_map.h"

#include <algorithm>

#include "kernel/mcb_copy.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kRubShift = 5;
constexpr ULONG kSlotShift = 26;
constexpr ULONG kRubMask = 0x03FFFFFF;
constexpr ULONG kSectorLsnMask = 0x3FFFFFFF;
constexpr LONGLONG kPlatformHole = -1;
constexpr LONGLONG kZeroMarkerOffset = -1;

// A run as the caller sees it, decoded from the platform's VBN, LBN and count.
struct Decoded {
  ULONG lsn;
  ULONG adType;
  ULONG slot;
};

Decoded Decode(LONGLONG lbn, UCHAR metaFile, ULONG offsetInRub = 0) {
  const ULONG word = static_cast<ULONG>(lbn);
  Decoded d{};
  d.adType = word & YMD_AD_TYPE_MASK;
  if (metaFile) {
    d.lsn = lbn == kPlatformHole ? YMFS_HOLE_LSN : (word & kSectorLsnMask);
  } else {
    d.lsn = lbn == kPlatformHole ? YMFS_HOLE_LSN : ((word & kRubMask) << kRubShift) + offsetInRub;
    d.slot = (word >> kSlotShift) & 0xF;
  }
  return d;
}

template <typename T>
void Put(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

void YmfsMcbInitialize(PLARGE_MCB Mcb, POOL_TYPE PoolType) { FsRtlInitializeLargeMcb(Mcb, PoolType); }

void YmfsMcbUninitialize(PLARGE_MCB Mcb) { FsRtlUninitializeLargeMcb(Mcb); }

ULONG YmfsMcbNumberOfRuns(PLARGE_MCB Mcb) { return FsRtlNumberOfRunsInLargeMcb(Mcb); }

BOOLEAN YmfsMcbAddEntryWithSector(PLARGE_MCB Mcb, ULONG Vsn, ULONG Lsn, ULONG SectorCount, ULONG AdType, ULONG Slot,
                                  UCHAR MetaFile) {
  if (!MetaFile && (Vsn % YMFS_SECTORS_PER_RUB || Lsn % YMFS_SECTORS_PER_RUB)) {
    YmfsLog(1, 'E', nullptr, u"AlignError Vsn=%d, Lsn=%d, SectorCount=%d\n", Vsn, Lsn, SectorCount);
    ExRaiseStatus(STATUS_FILE_INVALID);
  }
  // Units of the map, computed in 64 bits so that no count wraps.
  const ULONG64 units = MetaFile ? SectorCount : (ULONG64{SectorCount} + YMFS_SECTORS_PER_RUB - 1) >> kRubShift;
  if (units == 0) return TRUE;
  const ULONG64 vbn = MetaFile ? Vsn : Vsn >> kRubShift;
  const ULONG64 place = MetaFile ? Lsn : Lsn >> kRubShift;
  const ULONG64 placeLimit = MetaFile ? kSectorLsnMask + 1ULL : kRubMask + 1ULL;
  const ULONG64 vbnLimit = MetaFile ? 1ULL << 32 : 1ULL << (32 - kRubShift);
  const ULONG slotBits = Slot == YMFS_NO_SLOT ? 0xF : Slot;
  // A value that does not fit its field is refused rather than packed into its neighbours' bits.
  if ((AdType & ~YMD_AD_TYPE_MASK) || (!MetaFile && slotBits > 0xF) || place + units > placeLimit ||
      vbn + units > vbnLimit) {
    YmfsLog(1, 'E', nullptr, u"Run out of range Vsn=%u, Lsn=%u, SectorCount=%u, ADType=0x%X, SlotNo=%u", Vsn, Lsn,
            SectorCount, AdType, Slot);
    return FALSE;
  }
  const ULONG word = static_cast<ULONG>(place) | AdType | (MetaFile ? 0 : slotBits << kSlotShift);
  return FsRtlAddLargeMcbEntry(Mcb, vbn, word, units);
}

void YmfsMcbRemoveEntryWithSector(PLARGE_MCB Mcb, ULONG Vsn, ULONG SectorCount, UCHAR MetaFile) {
  if (MetaFile) {
    FsRtlRemoveLargeMcbEntry(Mcb, Vsn, SectorCount);
    return;
  }
  ULONG lastVsn = 0;
  if (!YmfsMcbLookupLastEntryWithSector(Mcb, MetaFile, &lastVsn, nullptr, nullptr, nullptr)) {
    YmfsLog(1, 'E', nullptr, u"YmfsMcbLookupLastEntryWithSector error\n");
    ExRaiseStatus(STATUS_FILE_INVALID);
  }
  const ULONG64 end = ULONG64{Vsn} + SectorCount;
  if (end < lastVsn && (Vsn % YMFS_SECTORS_PER_RUB || SectorCount % YMFS_SECTORS_PER_RUB)) {
    YmfsLog(1, 'E', nullptr, u"AlignError Vsn=%d, SectorCount=%d\n", Vsn, SectorCount);
    ExRaiseStatus(STATUS_FILE_INVALID);
  }
  FsRtlRemoveLargeMcbEntry(Mcb, Vsn >> kRubShift, (ULONG64{SectorCount} + YMFS_SECTORS_PER_RUB - 1) >> kRubShift);
}

void YmfsMcbTruncate(PLARGE_MCB Mcb, ULONG Vsn, UCHAR MetaFile) {
  FsRtlTruncateLargeMcb(Mcb, MetaFile ? Vsn : Vsn >> kRubShift);
}

BOOLEAN YmfsMcbLookupEntryWithSector(PLARGE_MCB Mcb, ULONG Vsn, UCHAR MetaFile, PULONG Lsn, PULONG SectorCount,
                                     PULONG Index, PULONG AdType, PULONG Slot) {
  const ULONG offset = MetaFile ? 0 : Vsn % YMFS_SECTORS_PER_RUB;
  LONGLONG lbn = 0;
  LONGLONG count = 0;
  ULONG index = 0;
  if (!FsRtlLookupLargeMcbEntry(Mcb, MetaFile ? Vsn : Vsn >> kRubShift, &lbn, &count, nullptr, nullptr, &index)) {
    YmfsLog(1, 'I', nullptr, u"FsRtlLookupLargeMcbEntry fail :Vsn : %x", Vsn);
    return FALSE;
  }
  const Decoded d = Decode(lbn, MetaFile, offset);
  Put(Lsn, d.lsn);
  Put(SectorCount, MetaFile ? static_cast<ULONG>(count) : static_cast<ULONG>(count << kRubShift) - offset);
  Put(Index, index);
  Put(AdType, d.adType);
  Put(Slot, d.slot);
  return TRUE;
}

BOOLEAN YmfsMcbLookupEntryWithByte(PLARGE_MCB Mcb, LONGLONG ByteOffset, UCHAR MetaFile, LONGLONG* ByteAddress,
                                   LONGLONG* ByteCount, PULONG Index, PULONG AdType, PULONG Slot) {
  const ULONG inSector = static_cast<ULONG>(ByteOffset % YMFS_SECTOR_SIZE);
  ULONG lsn = 0;
  ULONG count = 0;
  if (ByteOffset < 0 || ByteOffset / YMFS_SECTOR_SIZE > 0xFFFFFFFF ||
      !YmfsMcbLookupEntryWithSector(Mcb, static_cast<ULONG>(ByteOffset / YMFS_SECTOR_SIZE), MetaFile, &lsn, &count,
                                    Index, AdType, Slot)) {
    YmfsLog(1, 'I', nullptr, u"Function returns. Value is %08X", 0);
    return FALSE;
  }
  Put(ByteAddress, lsn == YMFS_HOLE_LSN ? kZeroMarkerOffset : LONGLONG{lsn} * YMFS_SECTOR_SIZE + inSector);
  Put(ByteCount, LONGLONG{count} * YMFS_SECTOR_SIZE - inSector);
  return TRUE;
}

BOOLEAN YmfsMcbGetNextEntryWithSector(PLARGE_MCB Mcb, ULONG Index, UCHAR MetaFile, PULONG Vsn, PULONG Lsn,
                                      PULONG SectorCount, PULONG AdType, PULONG Slot) {
  LONGLONG vbn = 0;
  LONGLONG lbn = 0;
  LONGLONG count = 0;
  if (!FsRtlGetNextLargeMcbEntry(Mcb, Index, &vbn, &lbn, &count)) {
    YmfsLog(4, 'D', nullptr, u"FsRtlGetNextLargeMcbEntry is failed [Index:%d]", Index);
    return FALSE;
  }
  const Decoded d = Decode(lbn, MetaFile);
  const ULONG shift = MetaFile ? 0 : kRubShift;
  Put(Vsn, static_cast<ULONG>(vbn << shift));
  Put(Lsn, d.lsn);
  Put(SectorCount, static_cast<ULONG>(count << shift));
  Put(AdType, d.adType);
  Put(Slot, d.slot);
  return TRUE;
}

BOOLEAN YmfsMcbGetNextEntryWithByte(PLARGE_MCB Mcb, ULONG Index, UCHAR MetaFile, LONGLONG* ByteOffset,
                                    LONGLONG* ByteAddress, LONGLONG* ByteCount, PULONG AdType, PULONG Slot) {
  ULONG vsn = 0;
  ULONG lsn = 0;
  ULONG count = 0;
  if (!YmfsMcbGetNextEntryWithSector(Mcb, Index, MetaFile, &vsn, &lsn, &count, AdType, Slot)) {
    YmfsLog(3, 'D', nullptr, u"Function End return value is %08X", 0);
    return FALSE;
  }
  Put(ByteOffset, vsn >= 0x80000000 ? kZeroMarkerOffset : LONGLONG{vsn} * YMFS_SECTOR_SIZE);
  Put(ByteAddress, lsn == YMFS_HOLE_LSN ? kZeroMarkerOffset : LONGLONG{lsn} * YMFS_SECTOR_SIZE);
  Put(ByteCount, LONGLONG{count} * YMFS_SECTOR_SIZE);
  return TRUE;
}

BOOLEAN YmfsMcbLookupLastEntryWithSector(PLARGE_MCB Mcb, UCHAR MetaFile, PULONG LastVsn, PULONG LastLsn,
                                         PULONG Index, PULONG Slot) {
  LONGLONG vbn = 0;
  LONGLONG lbn = 0;
  ULONG index = 0;
  if (!FsRtlLookupLastLargeMcbEntryAndIndex(Mcb, &vbn, &lbn, &index)) {
    if (MetaFile) YmfsLog(4, 'D', nullptr, u"FsRtlLookupLastLargeMcbEntryAndIndex is failed");
    return FALSE;
  }
  const ULONG last = MetaFile ? 0 : YMFS_SECTORS_PER_RUB - 1;
  const Decoded d = Decode(lbn, MetaFile, last);
  Put(LastVsn, static_cast<ULONG>(MetaFile ? vbn : (vbn << kRubShift) + last));
  Put(LastLsn, d.lsn);
  Put(Index, index);
  Put(Slot, d.slot);
  return TRUE;
}

ULONG YmfsMcbGetMappedLength(PLARGE_MCB Mcb, UCHAR MetaFile) {
  ULONG lastVsn = 0;
  return YmfsMcbLookupLastEntryWithSector(Mcb, MetaFile, &lastVsn, nullptr, nullptr, nullptr) ? lastVsn + 1 : 0;
}

NTSTATUS YmfsMcbNumberOfRecordedSectors(PLARGE_MCB Mcb, UCHAR MetaFile, ULONG64 MaxSectors, ULONG64* Recorded) {
  if (!Mcb || !Recorded) {
    YmfsLog(1, 'E', nullptr, u"NumberOfRecordedSectors::INVALID_PARAMETER Mcb=%p , Blocks=%p", Mcb, Recorded);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG runs = YmfsMcbNumberOfRuns(Mcb);
  ULONG64 before = 0;  // sectors of every run before the current one
  *Recorded = 0;
  for (ULONG i = 0; i < runs; ++i) {
    ULONG lsn = 0;
    ULONG count = 0;
    ULONG adType = 0;
    YmfsMcbGetNextEntryWithSector(Mcb, i, MetaFile, nullptr, &lsn, &count, &adType, nullptr);
    if (lsn != YMFS_HOLE_LSN && adType == YMD_AD_INTERPRET_ALLOC_REC) {
      if (i < runs - 1) {
        *Recorded += count;
      } else if (before + count < MaxSectors) {
        YmfsLog(1, 'E', nullptr, u"[%d/%d] MetaFile = %d, TotalBlocks = %I64d, Count = %d, MaxBlocks = %I64d", i, runs,
                MetaFile, before, count, MaxSectors);
        return STATUS_FILE_CORRUPT_ERROR;
      } else if (before > MaxSectors) {
        // The last run lies wholly beyond the file's data: it adds nothing.
        YmfsLog(1, 'W', nullptr, u"[%d/%d] MetaFile = %d, TotalBlocks = %I64d, Count = %d, MaxBlocks = %I64d", i, runs,
                MetaFile, before, count, MaxSectors);
      } else {
        *Recorded += MaxSectors - before;
      }
    }
    before += count;
  }
  return STATUS_SUCCESS;
}

NTSTATUS YmfsMcbDuplicate(PLARGE_MCB Source, UCHAR MetaFile, PLARGE_MCB Destination) {
  YmfsLog(4, 'D', nullptr, u"Function Start");
  if (!Source || !Destination) {
    YmfsLog(1, 'E', nullptr, u"INVALID_PARAMETER Source is %p Duplicate is %p", Source, Destination);
    return STATUS_INVALID_PARAMETER;
  }
  // Into an empty map the runs go in one step: the metadata file's map of a volume grows by a few runs
  // at every flush, and each flush copies it several times.
  if (jov::kernel::CopyLargeMcb(Source, Destination)) return STATUS_SUCCESS;
  ULONG vsn = 0, lsn = 0, count = 0, adType = 0, slot = 0;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(Source, i, MetaFile, &vsn, &lsn, &count, &adType, &slot); ++i) {
    if (lsn == YMFS_HOLE_LSN) continue;
    if (!YmfsMcbAddEntryWithSector(Destination, vsn, lsn, count, adType, slot, MetaFile)) {
      YmfsLog(1, 'E', nullptr, u"Failed to Add Duplicate Mcb.");
      return STATUS_FILE_CORRUPT_ERROR;
    }
  }
  YmfsLog(4, 'D', nullptr, u"Function End");
  return STATUS_SUCCESS;
}

NTSTATUS YmfsMcbDuplicateSpecifiedRange(PLARGE_MCB Source, UCHAR MetaFile, PLARGE_MCB Destination, ULONG Vsn,
                                        ULONG SectorCount) {
  if (!Source || !Destination) {
    YmfsLog(1, 'E', nullptr, u"INVALID_PARAMETER Source is %p Duplicate is %p", Source, Destination);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG64 end = ULONG64{Vsn} + SectorCount;
  for (ULONG64 cur = Vsn; cur < end;) {
    ULONG lsn = 0, count = 0, adType = 0, slot = 0;
    // A hole has no place to copy: in sector mode its LSN would enter the copy as a mapping.
    if (!YmfsMcbLookupEntryWithSector(Source, static_cast<ULONG>(cur), MetaFile, &lsn, &count, nullptr, &adType,
                                      &slot) ||
        (MetaFile && lsn == YMFS_HOLE_LSN)) {
      YmfsLog(1, 'E', nullptr, u"Entry was not found.");
      return STATUS_FILE_CORRUPT_ERROR;
    }
    const ULONG n = static_cast<ULONG>(std::min<ULONG64>(count, end - cur));
    if (!YmfsMcbAddEntryWithSector(Destination, static_cast<ULONG>(cur), lsn, n, adType, slot, MetaFile)) {
      YmfsLog(1, 'E', nullptr, u"Failed to add Entry into Duplicated Mcb.");
      return STATUS_FILE_CORRUPT_ERROR;
    }
    cur += count;
  }
  return STATUS_SUCCESS;
}

BOOLEAN YmfsMcbMerge(PLARGE_MCB Destination, PLARGE_MCB Source, UCHAR MetaFile) {
  ULONG lastVsn = 0;
  const BOOLEAN hadRuns = YmfsMcbLookupLastEntryWithSector(Destination, MetaFile, &lastVsn, nullptr, nullptr, nullptr);
  jov::TerminationHandler guard([&](bool abnormal) {
    if (abnormal && hadRuns) {
      YmfsLog(2, 'D', nullptr, u"Detect AbnormalTermination");
      FsRtlTruncateLargeMcb(Destination, MetaFile ? ULONG64{lastVsn} + 1 : (ULONG64{lastVsn} + 1) >> kRubShift);
    }
  });
  ULONG next = hadRuns ? lastVsn + 1 : 0;
  ULONG lsn = 0, count = 0, adType = 0, slot = 0;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(Source, i, MetaFile, nullptr, &lsn, &count, &adType, &slot); ++i) {
    if (lsn == YMFS_HOLE_LSN) continue;
    if (!YmfsMcbAddEntryWithSector(Destination, next, lsn, count, adType, slot, MetaFile)) {
      YmfsLog(2, 'D', nullptr, u"Function returns. Value is %08X", 0);
      return FALSE;
    }
    next += count;
  }
  return TRUE;
}

BOOLEAN YmfsMcbQueueEntry(PIRP_CONTEXT IrpContext, PLARGE_MCB Destination, PLARGE_MCB Source, UCHAR TruncateSource) {
  if (FsRtlNumberOfRunsInLargeMcb(Source) == 0) return TRUE;
  LONGLONG lastVbn = 0;
  LONGLONG lastLbn = 0;
  LONGLONG next = 0;  // an empty destination takes the first run at VBN 0
  if (FsRtlLookupLastLargeMcbEntry(Destination, &lastVbn, &lastLbn)) {
    if (lastVbn < 0) {
      YmfsLog(1, 'E', nullptr, u"DestMCB includes Invalid LastEntry... Vbn=%I64d,Lbn=%I64d", lastVbn, lastLbn);
      return FALSE;
    }
    next = lastVbn + 1;
  }
  BOOLEAN result = TRUE;
  LONGLONG vbn = 0, lbn = 0, count = 0;
  for (ULONG i = 0; FsRtlGetNextLargeMcbEntry(Source, i, &vbn, &lbn, &count); ++i) {
    if (lbn == kPlatformHole) {
      YmfsLog(2, 'D', nullptr, u"Lbn=-1! Skip this element... Vbn=%I64d,Lbn=%I64d,SectorCount=%I64d,Index=%d", vbn, lbn,
              count, i);
      continue;
    }
    if (vbn < 0 || lbn < kPlatformHole || count < 0) {
      YmfsLog(1, 'E', nullptr, u"SrcMCB includes Invalid Entry... Vbn=%I64d,Lbn=%I64d,Count=%I64d", vbn, lbn, count);
      result = FALSE;
      break;
    }
    if (count == 0) continue;
    if (!FsRtlAddLargeMcbEntry(Destination, next, lbn, count)) {
      YmfsLog(1, 'E', nullptr, u"Failed to Add McbEntry Vbn=%I64d,Lbn=%I64d,Count=%I64d", next, lbn, count);
      result = FALSE;
      break;
    }
    next += count;
  }
  if (TruncateSource) FsRtlTruncateLargeMcb(Source, 0);
  return result;
}

BOOLEAN YmfsMcbSplit(PLARGE_MCB Mcb, ULONG Vsn, UCHAR MetaFile, PLARGE_MCB Second) {
  ULONG lastVsn = 0;
  if (!YmfsMcbLookupLastEntryWithSector(Mcb, MetaFile, &lastVsn, nullptr, nullptr, nullptr) ||
      ULONG64{Vsn} >= ULONG64{lastVsn} + 1) {
    return TRUE;
  }
  ULONG lsn = 0, count = 0, index = 0, adType = 0, slot = 0;
  if (!YmfsMcbLookupEntryWithSector(Mcb, Vsn, MetaFile, &lsn, &count, &index, &adType, &slot)) {
    YmfsLog(1, 'I', nullptr, u"Function returns. Value is %08X", 0);
    return FALSE;
  }
  ULONG newVsn = 0;
  for (;;) {
    if (lsn != YMFS_HOLE_LSN) {
      if (!YmfsMcbAddEntryWithSector(Second, newVsn, lsn, count, adType, slot, MetaFile)) {
        YmfsLog(1, 'I', nullptr, u"Function returns. Value is %08X", 0);
        return FALSE;
      }
      newVsn += count;
    }
    if (!YmfsMcbGetNextEntryWithSector(Mcb, ++index, MetaFile, nullptr, &lsn, &count, &adType, &slot)) break;
  }
  YmfsMcbTruncate(Mcb, Vsn, MetaFile);
  return TRUE;
}

NTSTATUS YmfsMcbSwapHeadBlock(PLARGE_MCB Mcb, ULONG NewLsn, UCHAR MetaFile) {
  YmfsLog(4, 'D', nullptr, u"Function Start");
  if (!Mcb) {
    YmfsLog(1, 'E', nullptr, u"INVALID_PARAMETER Source is %p", Mcb);
    return STATUS_INVALID_PARAMETER;
  }
  ULONG lsn = YMFS_HOLE_LSN, count = 0, adType = 0, slot = 0;
  YmfsMcbLookupEntryWithSector(Mcb, 0, MetaFile, &lsn, &count, nullptr, &adType, &slot);
  if (lsn == YMFS_HOLE_LSN || count == 0) return STATUS_FILE_CORRUPT_ERROR;
  const ULONG n = std::min(count, YMFS_SECTORS_PER_RUB);
  YmfsMcbRemoveEntryWithSector(Mcb, 0, n, MetaFile);
  if (!YmfsMcbAddEntryWithSector(Mcb, 0, NewLsn, n, YMD_AD_INTERPRET_ALLOC_REC, 0, MetaFile)) {
    // The new place was refused: the head goes back where it was, and the caller learns of it.
    YmfsMcbAddEntryWithSector(Mcb, 0, lsn, n, adType, slot, MetaFile);
    YmfsLog(1, 'E', nullptr, u"Failed to swap the head block to Lsn=%u", NewLsn);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  YmfsLog(4, 'D', nullptr, u"Function End");
  return STATUS_SUCCESS;
}
