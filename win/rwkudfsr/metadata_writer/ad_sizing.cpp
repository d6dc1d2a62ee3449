// AED sizing of nodes and streams and the fit test of the metadata file's descriptors.
#include "metadata_writer/ad_sizing.h"

#include "structures/extent_map.h"
#include "support/error_log.h"

namespace {

constexpr UCHAR kMediumF1 = 0xF1;
constexpr UCHAR kMediumF2 = 0xF2;
constexpr UCHAR kVolumeTypeLarge = 0x10;
constexpr ULONG64 kMaxPartialGrowth = 0x3FFF0000;

// The first run to read: run 0, or run 1 when run 0 is a hole. A hole at run 0 with no run 1 is a
// corrupt map.
ULONG FirstRun(PIRP_CONTEXT IrpContext, PVCB Vcb, PLARGE_MCB Map, UCHAR MetaFile) {
  ULONG lsn = 0;
  if (!YmfsMcbGetNextEntryWithSector(Map, 0, MetaFile, nullptr, &lsn, nullptr, nullptr, nullptr) ||
      lsn != YMFS_HOLE_LSN) {
    return 0;
  }
  if (!YmfsMcbGetNextEntryWithSector(Map, 1, MetaFile, nullptr, &lsn, nullptr, nullptr, nullptr)) {
    YmfsLog(1, 'E', Vcb, u"YmfsMcbGetNextEntryWithSector failed Index:%d", 1);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  return 1;
}

// AEDs needed for the runs of Map beyond Room bytes of the file entry. A run keeps all its pieces in
// one area, plus the continuation descriptor when runs follow; a run that cannot fit an empty AED would
// never be placed, so it ends the sizing with STATUS_DISK_FULL.
ULONG CountAeds(PIRP_CONTEXT IrpContext, PVCB Vcb, PLARGE_MCB Map, UCHAR MetaFile, ULONG AdSize, LONG Room) {
  const ULONG runs = YmfsMcbNumberOfRuns(Map);
  ULONG64 room = Room > 0 ? static_cast<ULONG64>(Room) : 0;
  ULONG count = 0;
  for (ULONG i = runs ? FirstRun(IrpContext, Vcb, Map, MetaFile) : 0; i < runs;) {
    ULONG sectors = 0;
    if (!YmfsMcbGetNextEntryWithSector(Map, i, MetaFile, nullptr, nullptr, &sectors, nullptr, nullptr)) {
      YmfsLog(1, 'E', Vcb, u"Exception Occured.");
      YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
    const ULONG64 pieces = YmfsAdPieces(sectors);
    const ULONG64 needed = (pieces + (i + 1 < runs ? 1 : 0)) * AdSize;
    if (needed > YMFS_AED_AD_ROOM) {
      YmfsLog(1, 'E', Vcb, u"Run %d of %d sectors needs %I64u bytes of descriptors, more than one AED holds", i,
              sectors, needed);
      YmfsRaiseStatus(IrpContext, STATUS_DISK_FULL);
    }
    if (needed <= room) {
      room -= pieces * AdSize;
      ++i;
    } else {
      ++count;
      room = YMFS_AED_AD_ROOM;
    }
  }
  return count;
}

}  // namespace

ULONG YmfsAdPieces(ULONG64 Sectors) {
  return static_cast<ULONG>((Sectors + YMFS_AD_PIECE_SECTORS - 1) / YMFS_AD_PIECE_SECTORS);
}

BOOLEAN YmfsCalculateADSectorSize(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PULONG AedCount) {
  const bool directory = YmfsIsDirectory(FcbOrDcb);
  *AedCount = CountAeds(IrpContext, FcbOrDcb->Vcb, &FcbOrDcb->ExtMcb, directory ? 1 : 0,
                        directory ? YMFS_SHORT_AD_SIZE : YMFS_LONG_AD_SIZE,
                        static_cast<LONG>(FcbOrDcb->FeSize) - FcbOrDcb->AdsOffset);
  return TRUE;
}

BOOLEAN YmfsCalculateADSectorSizeofStream(PIRP_CONTEXT IrpContext, PSTREAM_ENTRY StreamInfo, PULONG AedCount) {
  *AedCount = CountAeds(IrpContext, nullptr, &StreamInfo->ExtMcb, 0, YMFS_LONG_AD_SIZE,
                        static_cast<LONG>(YMFS_SECTOR_SIZE) - StreamInfo->AdsOffset);
  return TRUE;
}

BOOLEAN YmfsIsADSectorSizeOverExFE(PIRP_CONTEXT IrpContext, PVCB Vcb, PLARGE_MCB Mcb, ULONG AdSize, ULONG ExtraAds,
                                   PBOOLEAN IsOver, BOOLEAN NoGrowthCheck) {
  const UCHAR medium = Vcb->MountInfo.MediumType;
  const bool bigMedium = medium == kMediumF1 || medium == kMediumF2;
  const ULONG64 maxExtent = medium == kMediumF2 ? 0x1FFF00000ULL : medium == kMediumF1 ? 0xFFF00000ULL : 0x80000000ULL;
  const ULONG runs = YmfsMcbNumberOfRuns(Mcb);
  *IsOver = FALSE;
  ULONG64 sectors = 0;
  if (Vcb->VolTypeInfo & kVolumeTypeLarge) {
    ULONG lsn = 0, count = 0;
    for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(Mcb, i, 1, nullptr, &lsn, &count, nullptr, nullptr); ++i) {
      if (lsn != YMFS_HOLE_LSN) sectors += count;
    }
    if (runs > Vcb->MaxFsMetaFlg) {
      *IsOver = TRUE;
      YmfsLog(1, 'I', Vcb, u"Over Max Meta Flagment MaxFlg:%d McbNum:%d", Vcb->MaxFsMetaFlg, runs);
    } else if (maxExtent < sectors * YMFS_SECTOR_SIZE) {
      *IsOver = TRUE;
      YmfsLog(1, 'I', Vcb, u"Over Meta Extent Size:%I64u, ExtSize:%I64u", maxExtent, sectors * YMFS_SECTOR_SIZE);
    }
    return TRUE;
  }

  ULONG64 pieces = 0;
  for (ULONG i = runs ? FirstRun(IrpContext, Vcb, Mcb, 1) : 0; i < runs; ++i) {
    ULONG lsn = 0, count = 0;
    if (!YmfsMcbGetNextEntryWithSector(Mcb, i, 1, nullptr, &lsn, &count, nullptr, nullptr)) break;
    if (lsn != YMFS_HOLE_LSN) sectors += count;
    pieces += YmfsAdPieces(count);
    if (!bigMedium && AdSize * (pieces + ExtraAds) > YMFS_METADATA_FE_AD_ROOM) {
      *IsOver = TRUE;
      YmfsLog(1, 'I', Vcb, u"Over Remain AD Area Remain:%d All AD Size:%d", YMFS_METADATA_FE_AD_ROOM,
              static_cast<ULONG>(AdSize * (pieces + ExtraAds)));
      break;
    }
  }
  const ULONG64 bytes = sectors * YMFS_SECTOR_SIZE;
  if (bigMedium) {
    if (ExtraAds == 0 && !NoGrowthCheck && bytes > Vcb->Metadata.ExtSize + kMaxPartialGrowth) {
      *IsOver = TRUE;
      YmfsLog(1, 'I', Vcb, u"Partial Flush Meta Extent Size Over :0x%I64X", bytes - Vcb->Metadata.ExtSize);
    }
    if (runs > Vcb->MaxFsMetaFlg) {
      *IsOver = TRUE;
      YmfsLog(1, 'I', Vcb, u"Over Max Meta Flagment MaxFlg:%d McbNum:%d", Vcb->MaxFsMetaFlg, runs);
    }
  }
  if (maxExtent < bytes) {
    *IsOver = TRUE;
    YmfsLog(1, 'I', Vcb, u"Meta Extent exceeded max size. ExtSize:0x%I64X", bytes);
  }
  return TRUE;
}
