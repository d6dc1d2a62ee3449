// Metadata reallocation and update of files, directories and named streams.
#include "metadata_writer/realloc.h"

#include <algorithm>
#include <vector>

#include "metadata_writer/ad_images.h"
#include "metadata_writer/ad_sizing.h"
#include "metadata_writer/fe_image.h"
#include "metadata_writer/fid_images.h"
#include "metadata_writer/fid_partial.h"
#include "metadata_writer/metadata_space.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kNone = 0xFFFFFFFF;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kBlockBytes = kBlockSectors * YMFS_SECTOR_SIZE;
constexpr ULONG kShortAd = 8;

template <typename Visit>
void ForEachChild(PDCB Dcb, Visit visit) {
  PLIST_ENTRY head = &Dcb->Specific.Dcb.ChildList;
  for (PLIST_ENTRY link = head->Flink, next; link != head; link = next) {
    next = link->Flink;
    visit(CONTAINING_RECORD(link, FCB, ParentDcbLinks));
  }
}
template <typename Visit>
NTSTATUS ForEachRecord(PFCB Fcb, Visit visit) {
  PLIST_ENTRY head = &Fcb->StreamEntryList;
  for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
    const NTSTATUS status = visit(CONTAINING_RECORD(link, STREAM_ENTRY, Links));
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

ULONG StateOf(PFCB Fcb, USHORT Mode, PSTREAM_ENTRY StreamInfo) {
  if (Mode == YMFS_REALLOC_STREAM_DIRECTORY) return Fcb->StreamDirState;
  if (Mode == YMFS_REALLOC_STREAM) return StreamInfo->FcbState;
  return Fcb->FcbState;
}
PULONG StateWord(PFCB Fcb, USHORT Mode, PSTREAM_ENTRY StreamInfo) {
  if (Mode == YMFS_REALLOC_STREAM_DIRECTORY) return &Fcb->StreamDirState;
  if (Mode == YMFS_REALLOC_STREAM) return &StreamInfo->FcbState;
  return &Fcb->FcbState;
}

// Hands out Count plan RSNs; *First receives the first.
NTSTATUS Expand(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Count, PLARGE_MCB Plan, PULONG First) {
  *First = Vcb->MetadataSpaceRsn;
  const NTSTATUS status = YmfsExpandMcbFromMetadataSpace(IrpContext, Vcb, Count, Plan);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Function is failed Status = %d", status);
  return status;
}

// A copy of Source into Target, emptied first: sector n of the copy is sector n of the source.
void CopyMap(PIRP_CONTEXT IrpContext, PLARGE_MCB Target, PLARGE_MCB Source) {
  FsRtlTruncateLargeMcb(Target, 0);
  YmfsMcbQueueEntry(IrpContext, Target, Source, FALSE);
}

// One planned piece of a directory's FID stream.
struct Piece {
  ULONG Vsn;
  ULONG Position;  // RSN * 128, or kNone: to be placed
  ULONG Sectors;
};

// Extent planning: the pieces of the FID stream, the unchanged 64 KiB blocks keeping their place. FALSE
// sends the directory to full replanning.
bool PlanPieces(PDCB Dcb, ULONG Total, bool ParentChanged, bool Subdirs, std::vector<Piece>* Out) {
  PVCB vcb = Dcb->Vcb;
  struct Block {
    ULONG Vsn, Position, Sectors, Run;
    bool Changed;
  };
  std::vector<Block> blocks;
  const ULONG runs = YmfsMcbNumberOfRuns(&Dcb->ExtMcb);
  if (runs == 0) return false;
  ULONG mapped = 0;
  for (ULONG i = 0; i < runs; ++i) {
    ULONG vsn = 0, lsn = 0, count = 0;
    if (!YmfsMcbGetNextEntryWithSector(&Dcb->ExtMcb, i, TRUE, &vsn, &lsn, &count, nullptr, nullptr) ||
        lsn == YMFS_HOLE_LSN) {
      YmfsLog(1, 'E', vcb, u"YmfsMcbGetNextEntryWithByte failed for %lu", i);
      return false;
    }
    if (i + 1 < runs && count % kBlockSectors) {
      YmfsLog(1, 'W', vcb, u"Mcb[%lu] sector size(%lu) not RUB alignment", i, count);
      return false;
    }
    for (ULONG at = 0; at < count; at += kBlockSectors)
      blocks.push_back({vsn + at, lsn + at * 128, std::min(kBlockSectors, count - at), i, false});
    mapped += count;
  }
  const ULONG needed = (Total + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE;
  // A stream that shrank, or grew without saying so, cannot keep its old blocks.
  if (needed < mapped) {
    YmfsLog(1, 'W', vcb, u"Total sector(%lu) less than Mcb's (%lu)", needed, mapped);
    return false;
  }
  const ULONG extra = needed - mapped;
  if (extra && !(Dcb->FcbState & YMFS_FCB_FIDS_GREW)) return false;

  auto mark = [&](ULONG byte) {
    if (byte / kBlockBytes < blocks.size()) blocks[byte / kBlockBytes].Changed = true;
  };
  if (ParentChanged) mark(0);
  // New children append their FIDs behind the length planned last time: every block holding those
  // bytes is written again, also when they fit into the slack of the sectors the stream already had
  // (no extra sectors; nothing else would carry the new FIDs to the disc).
  if (Dcb->OuterFidOffset < Total) {
    for (ULONG byte = Dcb->OuterFidOffset / kBlockBytes * kBlockBytes; byte < Total; byte += kBlockBytes) mark(byte);
  }
  // A changed FID may have changed its length and so moved every FID behind it, unless the stream kept
  // its planned length and it is the only one changed.
  ULONG changedFids = 0;
  ForEachChild(Dcb, [&](PFCB child) {
    if (YmfsFidIsRecorded(child) && (child->FcbState & YMFS_FCB_FID_CHANGED)) ++changedFids;
  });
  const bool mayShift = changedFids > 1 || Total != Dcb->OuterFidOffset;
  ULONG offset = YMFS_PARENT_FID_SIZE;
  ForEachChild(Dcb, [&](PFCB child) {
    if (!YmfsFidIsRecorded(child)) return;
    const bool fidChanged = (child->FcbState & YMFS_FCB_FID_CHANGED) != 0;
    if (fidChanged || (Subdirs && YmfsIsDirectory(child))) {
      mark(offset);
      mark(offset + child->FidSize - 1);
      if (fidChanged && mayShift) {
        for (ULONG b = offset / kBlockBytes; b < blocks.size(); ++b) blocks[b].Changed = true;
      }
    }
    if (offset % kBlockBytes >= kBlockBytes - 16 && offset / kBlockBytes < blocks.size() &&
        blocks[offset / kBlockBytes].Changed)
      mark(offset + kBlockBytes);
    offset += child->FidSize;
  });
  if (extra == 0 && (offset + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE < mapped) {
    YmfsLog(2, 'W', vcb, u"FID end not last Mcb (%lu:%lu) / (%lu:%lu)", offset, Total, mapped, runs);
  }
  // A growing stream appends behind its last block, which takes the new FIDs' first bytes.
  if (extra) blocks.back().Changed = true;

  for (const Block& b : blocks) {
    if (!Out->empty()) {
      Piece& last = Out->back();
      const bool sameKept = !b.Changed && last.Position != kNone && last.Position + last.Sectors * 128 == b.Position;
      if (sameKept || (b.Changed && last.Position == kNone)) {
        last.Sectors += b.Sectors;
        continue;
      }
    }
    Out->push_back({b.Vsn, b.Changed ? kNone : b.Position, b.Sectors});
  }
  if (extra) {
    Piece& last = Out->back();
    if (last.Position == kNone) {
      last.Sectors += extra;
    } else if (last.Sectors % kBlockSectors) {
      // The kept run's partial tail block moves with the new sectors, so that every run but the last
      // stays whole blocks.
      const ULONG tail = last.Sectors % kBlockSectors;
      last.Sectors -= tail;
      const ULONG vsn = last.Vsn + last.Sectors;
      if (last.Sectors == 0) Out->pop_back();
      Out->push_back({vsn, kNone, tail + extra});
    } else {
      Out->push_back({last.Vsn + last.Sectors, kNone, extra});
    }
  }
  if (Out->size() == 1 || Dcb->AdsOffset + kShortAd * Out->size() > Dcb->FeSize) return false;
  return true;
}

NTSTATUS FullReplan(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB Plan, ULONG Skip, BOOLEAN isFlushAll, ULONG Total) {
  PVCB vcb = Dcb->Vcb;
  YmfsFreeFcbEntryList(Dcb);
  FsRtlTruncateLargeMcb(&Dcb->ExtMcb, 0);
  if (Dcb->AdsOffset + Total <= Dcb->FeSize) {
    Dcb->FileFlags = static_cast<USHORT>((Dcb->FileFlags & ~7u) | 3);
    Dcb->FidRsn = kNone;
    Dcb->FidImageVsn = 0;
    Dcb->OuterFidOffset = 0;
    return STATUS_SUCCESS;
  }
  Dcb->FileFlags = static_cast<USHORT>(Dcb->FileFlags & ~7u);
  const ULONG sectors = (Total + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE;
  const ULONG rsn = vcb->MetadataSpaceRsn - (isFlushAll ? 0 : Skip);
  if (!YmfsMcbAddEntryWithSector(&Dcb->ExtMcb, 0, rsn * 128, sectors, 0, 0, TRUE)) {
    YmfsLog(1, 'E', vcb, u"Function is failed ");
    return STATUS_FILE_CORRUPT_ERROR;
  }
  ULONG key = 0;
  const NTSTATUS status = Expand(IrpContext, vcb, sectors, Plan, &key);
  if (!NT_SUCCESS(status)) return status;
  Dcb->FidImageVsn = key;
  Dcb->FidRsn = rsn;
  Dcb->OuterFidOffset = Total;
  return STATUS_SUCCESS;
}

NTSTATUS PlaceRecords(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB Plan, ULONG Skip, ULONG Total,
                      const std::vector<Piece>& Pieces) {
  PVCB vcb = Dcb->Vcb;
  YmfsFreeFcbEntryList(Dcb);
  FsRtlTruncateLargeMcb(&Dcb->ExtMcb, 0);
  Dcb->FileFlags = static_cast<USHORT>(Dcb->FileFlags & ~7u);
  ULONG vsn = 0;
  for (const Piece& p : Pieces) {
    PFID_EXTENT_ENTRY entry = YmfsAppendFcbEntry(Dcb);
    if (!entry) return STATUS_INSUFFICIENT_RESOURCES;
    entry->Vsn = vsn;
    entry->SectorCount = p.Sectors;
    entry->Position = p.Position;
    if (p.Position == kNone) {
      entry->Position = (vcb->MetadataSpaceRsn - Skip) * 128;
      const NTSTATUS status = Expand(IrpContext, vcb, p.Sectors, Plan, &entry->ImageVsn);
      if (!NT_SUCCESS(status)) return status;
    }
    if (!YmfsMcbAddEntryWithSector(&Dcb->ExtMcb, vsn, entry->Position, p.Sectors, 0, 0, TRUE)) {
      YmfsLog(1, 'E', vcb, u"FID Mcb Add failed ");
      return STATUS_FILE_CORRUPT_ERROR;
    }
    vsn += p.Sectors;
  }
  Dcb->FidRsn = CONTAINING_RECORD(Dcb->FcbEntryList.Flink, FID_EXTENT_ENTRY, Links)->Position >> 7;
  Dcb->OuterFidOffset = Total;
  return STATUS_SUCCESS;
}

}  // namespace

PFCB YmfsStreamFcbOfRecord(PFCB Fcb, PSTREAM_ENTRY StreamInfo) {
  PDCB dir = Fcb->StreamDcb;
  if (!dir) return nullptr;
  PFCB found = nullptr;
  ForEachChild(dir, [&](PFCB child) {
    if (!found && YmfsIsFile(child) && RtlEqualUnicodeString(&child->ExactCaseLongName, &StreamInfo->Name, FALSE))
      found = child;
  });
  return found;
}

NTSTATUS YmfsReallocateFEFromMetadata(PIRP_CONTEXT IrpContext, PFCB Fcb, PLARGE_MCB McbWritingDataLocation,
                                      PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN isBitmapUse) {
  return YmfsReallocateFEofStreamFromMetadata(IrpContext, Fcb, McbWritingDataLocation, SkipFeCount, isFlushAll,
                                              isBitmapUse, YMFS_REALLOC_NODE, nullptr);
}

NTSTATUS YmfsReallocateFEofStreamFromMetadata(PIRP_CONTEXT IrpContext, PFCB Fcb, PLARGE_MCB McbWritingDataLocation,
                                              PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN isBitmapUse,
                                              USHORT Mode, PSTREAM_ENTRY StreamInfo) {
  ULONG key = 0;
  const NTSTATUS status = Expand(IrpContext, Fcb->Vcb, 1, McbWritingDataLocation, &key);
  if (!NT_SUCCESS(status) || isBitmapUse) return status;
  PULONG rsn = &Fcb->FeRsn;
  PULONG size = &Fcb->FeSize;
  PULONG imageVsn = &Fcb->FeImageVsn;
  ULONG ignoredSize = 0;
  if (Mode == YMFS_REALLOC_STREAM_DIRECTORY) {
    rsn = &Fcb->StreamDirIcbLbn;
    size = &Fcb->StreamDirIcbLength;
    imageVsn = &Fcb->StreamDirFeImageVsn;
  } else if (Mode == YMFS_REALLOC_STREAM) {
    rsn = &StreamInfo->FeRsn;
    size = &ignoredSize;
    imageVsn = &StreamInfo->FeImageVsn;
  }
  *imageVsn = key;
  if (isFlushAll) {
    *rsn = key;
    *size = YMFS_SECTOR_SIZE;
  } else if (*rsn == kNone) {
    *rsn = key - *SkipFeCount;
    *size = YMFS_SECTOR_SIZE;
  } else {
    ++*SkipFeCount;
  }
  return STATUS_SUCCESS;
}

namespace {
NTSTATUS PlaceAeds(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Count, PLARGE_MCB AllocMcb, PULONG AedRsn, PLARGE_MCB Plan,
                   PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN isBitmapUse) {
  if (Count == 0) return STATUS_SUCCESS;
  // The allocation map names each AED's plan key; its RSN is AedRsn + its ordinal.
  FsRtlTruncateLargeMcb(AllocMcb, 0);
  if (!YmfsMcbAddEntryWithSector(AllocMcb, 0, Vcb->MetadataSpaceRsn, Count, 0, 0, TRUE)) {
    YmfsLog(1, 'E', Vcb, u"Function is failed ");
    return STATUS_FILE_CORRUPT_ERROR;
  }
  ULONG key = 0;
  const NTSTATUS status = Expand(IrpContext, Vcb, Count, Plan, &key);
  if (!NT_SUCCESS(status)) return status;
  if (!isBitmapUse) *AedRsn = key - (isFlushAll ? 0 : *SkipFeCount);
  return STATUS_SUCCESS;
}
}  // namespace

NTSTATUS YmfsReallocateAEDFromMetadata(PIRP_CONTEXT IrpContext, PFCB Fcb, PLARGE_MCB McbWritingDataLocation,
                                       PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN isBitmapUse) {
  if (!Fcb || !McbWritingDataLocation) {
    YmfsLog(1, 'E', Fcb ? Fcb->Vcb : nullptr, u"Function is failed. FcbOrDcb=%p, McbOldData=%p, McbWrintingLocation=%p ",
            Fcb, nullptr, McbWritingDataLocation);
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  YmfsCalculateADSectorSize(IrpContext, Fcb, &count);
  return PlaceAeds(IrpContext, Fcb->Vcb, count, &Fcb->AllocMcb, &Fcb->FirstAedRsn, McbWritingDataLocation,
                   SkipFeCount, isFlushAll, isBitmapUse);
}

NTSTATUS YmfsReallocateAEDofStreamFromMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, PSTREAM_ENTRY StreamInfo,
                                               PLARGE_MCB McbWritingDataLocation, PULONG SkipFeCount,
                                               BOOLEAN isFlushAll, BOOLEAN isBitmapUse) {
  if (!StreamInfo || !McbWritingDataLocation) {
    YmfsLog(1, 'E', Vcb, u"Function is failed. pStreamInfo=%p, McbOldData=%p, McbWrintingLocation=%p ", StreamInfo,
            nullptr, McbWritingDataLocation);
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  YmfsCalculateADSectorSizeofStream(IrpContext, StreamInfo, &count);
  return PlaceAeds(IrpContext, Vcb, count, &StreamInfo->AllocMcb, &StreamInfo->FirstAedRsn, McbWritingDataLocation,
                   SkipFeCount, isFlushAll, isBitmapUse);
}

NTSTATUS YmfsReallocateFIDFromMetadata(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB McbWritingDataLocation,
                                       PULONG SkipFeCount, BOOLEAN isFlushAll) {
  if (!Dcb || !McbWritingDataLocation) {
    YmfsLog(1, 'E', Dcb ? Dcb->Vcb : nullptr, u"Function is failed. Dcb=%p, McbOldData=%p, McbWrintingLocation=%p ",
            Dcb, nullptr, McbWritingDataLocation);
    return STATUS_INVALID_PARAMETER;
  }
  ULONG total = 0;
  USHORT links = 0;
  YmfsCalculateFIDLengthAndDirCount(IrpContext, Dcb, &total, &links);
  Dcb->Specific.Dcb.DirCounts = links;
  Dcb->Header.FileSize.QuadPart = total;
  Dcb->Header.ValidDataLength.QuadPart = total;
  const ULONG state = Dcb->FcbState;
  const bool parentChanged = Dcb->ParentDcb && Dcb->ParentDcb != Dcb && (Dcb->ParentDcb->FcbState & YMFS_FCB_NEW_PLACE);
  const bool subdirs = (state & YMFS_FCB_SUBDIRS_MOVED) && links >= 2;
  const bool fits = Dcb->AdsOffset + total <= Dcb->FeSize;
  bool full = isFlushAll || (state & YMFS_FCB_FIDS_REPLAN) ||
              !((state & YMFS_FCB_FIDS_GREW) || parentChanged || subdirs) || fits || Dcb->FidRsn == kNone;
  std::vector<Piece> pieces;
  if (!full && !PlanPieces(Dcb, total, parentChanged, subdirs, &pieces)) full = true;
  if (full) return FullReplan(IrpContext, Dcb, McbWritingDataLocation, *SkipFeCount, isFlushAll, total);
  return PlaceRecords(IrpContext, Dcb, McbWritingDataLocation, *SkipFeCount, total, pieces);
}

namespace {

// The stream records of a file whose stream directory is open take their extents from their own
// stream control block, and give the places planned for them back to it. They take its state and size
// too: a stream changed since its record was last brought up to date (written again after a flush, or
// rebuilt from its record and written) is placed by what it is now, not by the record's old state.
void RecordFromStream(PIRP_CONTEXT IrpContext, PFCB Stream, PSTREAM_ENTRY Record) {
  Record->FcbState = Stream->FcbState;
  Record->FileSize = static_cast<ULONG64>(Stream->Header.FileSize.QuadPart);
  Record->FeRsn = Stream->FeRsn;
  Record->FirstAedRsn = Stream->FirstAedRsn;
  Record->AdsOffset = Stream->AdsOffset;
  CopyMap(IrpContext, &Record->ExtMcb, &Stream->ExtMcb);
  CopyMap(IrpContext, &Record->AllocMcb, &Stream->AllocMcb);
}

}  // namespace

NTSTATUS YmfsReallocFileOrDirectoryMetadata(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PLARGE_MCB McbWritingDataLocation,
                                            PLARGE_MCB MetadataNewMainMcb, PLARGE_MCB MetadataNewMirrorMcb,
                                            PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN MoveExisting,
                                            BOOLEAN isBitmapUse, USHORT Mode, PSTREAM_ENTRY StreamInfo) {
  if (!IrpContext || !FcbOrDcb || !McbWritingDataLocation || !MetadataNewMainMcb || !MetadataNewMirrorMcb ||
      !SkipFeCount || (Mode == YMFS_REALLOC_STREAM && !StreamInfo)) {
    YmfsLog(1, 'E', FcbOrDcb ? FcbOrDcb->Vcb : nullptr,
            u"IrpContext = %p, FcbOrDcb = %p, McbWritingDataLocation =  %p, MetadataNewMainMcb =  %p, "
            u"MetadataNewMainMcb = %p, MetadataNewMirrorMcb =  %p, SkipFeCount =  %p",
            IrpContext, FcbOrDcb, McbWritingDataLocation, MetadataNewMainMcb, MetadataNewMainMcb, MetadataNewMirrorMcb,
            SkipFeCount);
    return STATUS_INVALID_PARAMETER;
  }
  PVCB vcb = FcbOrDcb->Vcb;
  const ULONG state = StateOf(FcbOrDcb, Mode, StreamInfo);
  if (state & YMFS_FCB_NOT_WRITTEN) return STATUS_SUCCESS;
  const ULONG location = Mode == YMFS_REALLOC_STREAM_DIRECTORY ? FcbOrDcb->StreamDirIcbLbn
                         : Mode == YMFS_REALLOC_STREAM          ? StreamInfo->FeRsn
                                                                : FcbOrDcb->FeRsn;
  const bool dirty = (state & YMFS_FCB_METADATA_DIRTY) != 0;
  const bool place = isFlushAll || (MoveExisting ? location != kNone && dirty : location == kNone && dirty);
  NTSTATUS status = STATUS_SUCCESS;
  if (place) {
    status = Mode == YMFS_REALLOC_NODE
                 ? YmfsReallocateFEFromMetadata(IrpContext, FcbOrDcb, McbWritingDataLocation, SkipFeCount, isFlushAll,
                                                isBitmapUse)
                 : YmfsReallocateFEofStreamFromMetadata(IrpContext, FcbOrDcb, McbWritingDataLocation, SkipFeCount,
                                                        isFlushAll, isBitmapUse, Mode, StreamInfo);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"ReallocateFE is failed %08X", status);
      return status;
    }
    if (Mode == YMFS_REALLOC_NODE && YmfsIsDirectory(FcbOrDcb)) {
      status = YmfsReallocateFIDFromMetadata(IrpContext, FcbOrDcb, McbWritingDataLocation, SkipFeCount, isFlushAll);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"ReallocateFIDs is failed");
        return status;
      }
    }
    if (Mode == YMFS_REALLOC_NODE) {
      status = YmfsReallocateAEDFromMetadata(IrpContext, FcbOrDcb, McbWritingDataLocation, SkipFeCount, isFlushAll,
                                             isBitmapUse);
    } else if (Mode == YMFS_REALLOC_STREAM) {
      status = YmfsReallocateAEDofStreamFromMetadata(IrpContext, vcb, StreamInfo, McbWritingDataLocation, SkipFeCount,
                                                     isFlushAll, isBitmapUse);
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"ReallocateAds err %08X", status);
      return status;
    }
  }
  if (Mode != YMFS_REALLOC_NODE || !(FcbOrDcb->FcbState & FCB_STATE_HAS_STREAMS)) return STATUS_SUCCESS;

  auto again = [&](PFCB fcb, USHORT mode, PSTREAM_ENTRY record) {
    return YmfsReallocFileOrDirectoryMetadata(IrpContext, fcb, McbWritingDataLocation, MetadataNewMainMcb,
                                              MetadataNewMirrorMcb, SkipFeCount, isFlushAll, MoveExisting, isBitmapUse,
                                              mode, record);
  };
  PDCB streamDir = FcbOrDcb->StreamDcb;
  if (IsListEmpty(&FcbOrDcb->StreamEntryList)) {
    if (streamDir) {
      status = again(streamDir, YMFS_REALLOC_NODE, nullptr);
      ForEachChild(streamDir, [&](PFCB stream) {
        if (NT_SUCCESS(status)) status = again(stream, YMFS_REALLOC_NODE, nullptr);
      });
      if (NT_SUCCESS(status)) {
        ULONG count = 0;
        ULONG64 total = 0;
        RwkfsCalcStreamFileCountAndSize(IrpContext, FcbOrDcb, streamDir, &count, &total);
        FcbOrDcb->StreamDirIcbLbn = streamDir->FeRsn;
        FcbOrDcb->StreamDirIcbLength = streamDir->FeSize;
        FcbOrDcb->NamedStreamsSize = total;
      }
    }
  } else {
    if (streamDir) {
      FcbOrDcb->StreamDirIcbLbn = streamDir->FeRsn;
      FcbOrDcb->StreamDirState = streamDir->FcbState;
    }
    status = again(FcbOrDcb, YMFS_REALLOC_STREAM_DIRECTORY, nullptr);
    if (streamDir) streamDir->FeRsn = FcbOrDcb->StreamDirIcbLbn;
    ULONG64 total = 0;
    if (NT_SUCCESS(status)) {
      status = ForEachRecord(FcbOrDcb, [&](PSTREAM_ENTRY record) {
        PFCB stream = YmfsStreamFcbOfRecord(FcbOrDcb, record);
        if (stream) RecordFromStream(IrpContext, stream, record);
        const NTSTATUS s = again(FcbOrDcb, YMFS_REALLOC_STREAM, record);
        if (stream) {
          stream->FeRsn = record->FeRsn;
          stream->FirstAedRsn = record->FirstAedRsn;
        }
        total += record->FileSize;
        return s;
      });
    }
    FcbOrDcb->NamedStreamsSize = total;
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', vcb, u"Reallocate Stream Directory err %08X", status);
  return status;
}

NTSTATUS YmfsUpdateFileOrDirectoryMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB FcbOrDcb,
                                           KGlobalBufferUseFile* MetadataExtImage, PLARGE_MCB McbWritingDataLocation,
                                           BOOLEAN isFlushAll, PBOOLEAN PartialFidsDone, BOOLEAN KeepPending,
                                           USHORT Mode, PSTREAM_ENTRY StreamInfo) {
  if (!IrpContext || !Vcb || !FcbOrDcb || !MetadataExtImage || !McbWritingDataLocation ||
      (Mode == YMFS_REALLOC_STREAM && !StreamInfo)) {
    YmfsLog(1, 'E', Vcb,
            u"IrpContext = %p, Vcb = %p, FcbOrDcb = %p, MetadataExtImage = %p, McbWritingDataLocation =  %p",
            IrpContext, Vcb, FcbOrDcb, MetadataExtImage, McbWritingDataLocation);
    return STATUS_INVALID_PARAMETER;
  }
  PULONG state = StateWord(FcbOrDcb, Mode, StreamInfo);
  if (*state & YMFS_FCB_NOT_WRITTEN) {
    YmfsLog(3, 'D', Vcb, u"Do nothing by FcbState = %08X", *state);
    return STATUS_SUCCESS;
  }
  if (!KeepPending) *state &= ~YMFS_FCB_PENDING;
  if (isFlushAll || (*state & YMFS_FCB_METADATA_DIRTY)) {
    ULONG index = 0, adCount = 0;
    BOOLEAN needAed = FALSE;
    if (!YmfsMakeFeFromFcbSub(IrpContext, isFlushAll, FcbOrDcb, McbWritingDataLocation, MetadataExtImage, &index,
                              &adCount, &needAed, Mode, Mode == YMFS_REALLOC_STREAM ? StreamInfo : nullptr)) {
      YmfsLog(1, 'E', Vcb, u"MakeFeFromFcbWithMcb err");
      return STATUS_FILE_CORRUPT_ERROR;
    }
    if (Mode != YMFS_REALLOC_STREAM_DIRECTORY) {
      PLARGE_MCB map = Mode == YMFS_REALLOC_STREAM ? &StreamInfo->ExtMcb : &FcbOrDcb->ExtMcb;
      const bool inline_ = (FcbOrDcb->FileFlags & 7) == 3 && Mode == YMFS_REALLOC_NODE;
      if (!inline_ && (index < YmfsMcbNumberOfRuns(map) || needAed)) {
        const NTSTATUS status =
            YmfsMakeAdsExtImagesFromFcb(IrpContext, isFlushAll, FcbOrDcb, McbWritingDataLocation, MetadataExtImage,
                                        &index, &adCount, needAed, Mode == YMFS_REALLOC_STREAM ? StreamInfo : nullptr);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"MakeAdsExtImagesFromFcbWithMcb err %08X.", status);
          return status;
        }
      }
    }
    if (Mode == YMFS_REALLOC_NODE && YmfsIsDirectory(FcbOrDcb) && (FcbOrDcb->FileFlags & 7) != 3) {
      if (!isFlushAll && !IsListEmpty(&FcbOrDcb->FcbEntryList)) {
        LONG rewritten = 0;
        const NTSTATUS status = YmfsMakeOutlinePartialFidsFromDcbSub(IrpContext, FcbOrDcb, McbWritingDataLocation,
                                                                     MetadataExtImage, &rewritten);
        if (!NT_SUCCESS(status) || rewritten == 0) {
          YmfsLog(1, 'E', Vcb, u"MakeFidsFromDcbWithMcb err");
          YmfsRaiseStatus(IrpContext, NT_SUCCESS(status) ? STATUS_FILE_CORRUPT_ERROR : status);
        }
        if (PartialFidsDone) *PartialFidsDone = TRUE;
      } else {
        const NTSTATUS status = jov::SehTry(
            [&] {
              YmfsMakeOutlineFidsFromDcbSub(IrpContext, isFlushAll, FcbOrDcb, McbWritingDataLocation, MetadataExtImage);
              return STATUS_SUCCESS;
            },
            [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"MakeFidsFromDcbWithMcb err");
          YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
        }
      }
    }
    const bool keep = KeepPending && !(Mode == YMFS_REALLOC_NODE && YmfsIsFile(FcbOrDcb)) && !(*state & FCB_STATE_STREAM);
    if (!keep) *state &= ~YMFS_FCB_CLEARED_BY_UPDATE;
    if (!isFlushAll) *state &= ~YMFS_FCB_NEW_PLACE;
  }
  if (Mode != YMFS_REALLOC_NODE || !(FcbOrDcb->FcbState & FCB_STATE_HAS_STREAMS)) return STATUS_SUCCESS;

  auto again = [&](PFCB fcb, USHORT mode, PSTREAM_ENTRY record) {
    return YmfsUpdateFileOrDirectoryMetadata(IrpContext, Vcb, fcb, MetadataExtImage, McbWritingDataLocation,
                                             isFlushAll, PartialFidsDone, KeepPending, mode, record);
  };
  PDCB streamDir = FcbOrDcb->StreamDcb;
  NTSTATUS status = STATUS_SUCCESS;
  if (IsListEmpty(&FcbOrDcb->StreamEntryList)) {
    if (!streamDir) return STATUS_SUCCESS;
    status = again(streamDir, YMFS_REALLOC_NODE, nullptr);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Update Stream Directory err %08X", status);
      return status;
    }
    ForEachChild(streamDir, [&](PFCB stream) {
      if (NT_SUCCESS(status)) status = again(stream, YMFS_REALLOC_NODE, nullptr);
    });
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Update Stream File err %08X", status);
    return status;
  }
  if (streamDir) FcbOrDcb->StreamDirState = streamDir->FcbState;
  status = again(FcbOrDcb, YMFS_REALLOC_STREAM_DIRECTORY, nullptr);
  if (streamDir) streamDir->FcbState = FcbOrDcb->StreamDirState;
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Update Stream Directory err %08X", status);
    return status;
  }
  status = ForEachRecord(FcbOrDcb, [&](PSTREAM_ENTRY record) {
    PFCB stream = YmfsStreamFcbOfRecord(FcbOrDcb, record);
    if (stream) {
      record->FcbState = stream->FcbState;
      record->FileSize = static_cast<ULONG64>(stream->Header.FileSize.QuadPart);
    }
    const NTSTATUS s = again(FcbOrDcb, YMFS_REALLOC_STREAM, record);
    if (stream) stream->FcbState = record->FcbState;
    return s;
  });
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Update Stream File err %08X", status);
  return status;
}
