// The metadata space, the truncation of metadata maps and the rebuild of the metadata file's map after a
// partial metadata image has been written at a new address. All maps here are in sector mode.
#include "metadata_writer/metadata_space.h"

#include <cstring>

#include "structures/ecma167.h"
#include "structures/extent_map.h"
#include "support/error_log.h"

namespace {

constexpr UCHAR kSectorMode = 1;
constexpr ULONG kRoomUnit = 32;  // the written area is claimed in whole 64 KiB blocks
constexpr ULONG kWorkTag = jov::PoolTag("Mq28");

constexpr USHORT kTagTerminating = 8;
constexpr USHORT kTagFileSet = 256;
constexpr USHORT kTagFileIdentifier = 257;
constexpr USHORT kTagAllocationExtent = 258;
constexpr USHORT kTagExtendedFileEntry = 266;
constexpr UCHAR kFileTypeDirectory = 4;

// Empties Destination and copies Source into it.
NTSTATUS CopyMap(PLARGE_MCB Source, PLARGE_MCB Destination) {
  YmfsMcbTruncate(Destination, 0, kSectorMode);
  return YmfsMcbDuplicate(Source, kSectorMode, Destination);
}

// A descriptor tag at the start of a sector, taken only when its checksum holds (a sector in the middle
// of an identifier stream or a zero sector then reads as no tag).
struct SectorTag {
  bool present = false;
  USHORT id = 0;
  ULONG location = 0;
};

SectorTag ReadTag(const UCHAR* sector) {
  UCHAR sum = 0;
  for (int i = 0; i < 16; ++i) {
    if (i != 4) sum = static_cast<UCHAR>(sum + sector[i]);
  }
  UdfDescriptorTag tag;
  std::memcpy(&tag, sector, sizeof(tag));
  SectorTag result;
  result.present = sum == tag.Checksum && tag.TagIdentifier != 0;
  result.id = tag.TagIdentifier;
  result.location = tag.TagLocation;
  return result;
}

// One rebuild: the image, the map being changed and the original map to restore on failure.
class Rebuild {
 public:
  Rebuild(PVCB vcb, KGlobalBufferUseFile* image, ULONG newLsn, PLARGE_MCB map, PUCHAR sector)
      : vcb_(vcb), image_(image), start_(newLsn), map_(map), sector_(sector) {
    const ULONG64 sectors = (image->GetSize() + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE;
    imageSectors_ = static_cast<ULONG>(sectors);
    area_ = static_cast<ULONG>((sectors + kRoomUnit - 1) / kRoomUnit * kRoomUnit);
    YmfsMcbInitialize(&work_, PagedPool);
  }
  ~Rebuild() { YmfsMcbUninitialize(&work_); }

  NTSTATUS FileSetDescriptor();
  NTSTATUS FromList(PLIST_ENTRY list, BOOLEAN fullFlush);
  NTSTATUS FromScan();
  void SetEndOfMap() { endOfMap_ = YmfsMcbGetMappedLength(map_, kSectorMode); }

 private:
  NTSTATUS ReadSector(ULONG index, SectorTag* tag);
  // ListIndex: the range's entry of the image's extent list (its failures name it), or -1.
  NTSTATUS MapRange(ULONG rsn, ULONG count, ULONG imageSector, ULONG appendCount, LONG ListIndex = -1);
  NTSTATUS CheckFollowingTags(ULONG rsn, ULONG imageSector, ULONG count, bool stopAtEntry);

  PVCB vcb_;
  KGlobalBufferUseFile* image_;
  ULONG start_;
  PLARGE_MCB map_;
  PUCHAR sector_;
  LARGE_MCB work_;
  ULONG imageSectors_ = 0;
  ULONG area_ = 0;
  ULONG endOfMap_ = 0;  // RSNs below it were mapped before this rebuild
};

NTSTATUS Rebuild::ReadSector(ULONG index, SectorTag* tag) {
  const NTSTATUS status = image_->Read(YMFS_SECTOR_SIZE, sector_, LONGLONG{index} * YMFS_SECTOR_SIZE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb_, u"Read failed. Status=%08X, ImageSector=%08X", status, index);
    return status;
  }
  *tag = ReadTag(sector_);
  return STATUS_SUCCESS;
}

// Maps [rsn, rsn + count) to the image's sectors from imageSector on. A range inside the map replaces
// the mapping there. A range past the map's end must continue the map exactly (appended with
// appendCount sectors), or already be mapped to these very sectors by an earlier appended run: an RSN
// that does not follow the planned order is refused rather than mapped where it does not belong.
NTSTATUS Rebuild::MapRange(ULONG rsn, ULONG count, ULONG imageSector, ULONG appendCount, LONG ListIndex) {
  if (count == 0 || ULONG64{imageSector} + count > area_) {
    YmfsLog(1, 'E', vcb_, u"Range outside the image Rsn=%08X Count=%d ImageSector=%08X", rsn, count, imageSector);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  const ULONG lsn = start_ + imageSector;
  if (ULONG64{rsn} + count <= endOfMap_) {
    LONG roomLeft = 0;
    BOOLEAN append = FALSE;
    NTSTATUS status = YmfsFindAndReplaceMcb(rsn, count, map_, area_ - imageSector, lsn, &work_, &roomLeft, &append);
    if (NT_SUCCESS(status) && append) {
      YmfsLog(1, 'E', vcb_, u"Rsn=%08X Count=%d lies in a hole of the metadata map", rsn, count);
      status = STATUS_FILE_CORRUPT_ERROR;
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb_, u"Target Matadata image is not EFE ");
      return status;
    }
    return CopyMap(&work_, map_);
  }
  if (rsn < endOfMap_) {
    YmfsLog(1, 'E', vcb_, u"Rsn=%08X Count=%d crosses the end of the metadata map at %08X", rsn, count, endOfMap_);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  const ULONG mapped = YmfsMcbGetMappedLength(map_, kSectorMode);
  if (rsn < mapped) {
    ULONG mappedLsn = 0, mappedCount = 0;
    YmfsMcbLookupEntryWithSector(map_, rsn, kSectorMode, &mappedLsn, &mappedCount, nullptr, nullptr, nullptr);
    if (mappedLsn == lsn && mappedCount >= count) return STATUS_SUCCESS;
  }
  if (mapped == 0) {
    if (ListIndex >= 0) {
      YmfsLog(1, 'E', vcb_, u"Search Last Entry failed. Rsn=%08X, Lsn=%08X, &Index=%d ", rsn, lsn, ListIndex);
    } else {
      YmfsLog(1, 'E', vcb_, u"Search Last Entry failed. Rsn=%08X, Lsn=%08X ", rsn, lsn);
    }
    return STATUS_FILE_CORRUPT_ERROR;
  }
  if (rsn != mapped) {
    YmfsLog(1, 'E', vcb_, u"Rsn=%08X Count=%d does not continue the metadata map ending at %08X", rsn, count, mapped);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  if (!YmfsMcbAddEntryWithSector(map_, rsn, lsn, appendCount, YMD_AD_INTERPRET_ALLOC_REC, 0, kSectorMode)) {
    if (ListIndex >= 0) {
      ULONG baseVsn = 0, baseLsn = 0;
      YmfsMcbLookupLastEntryWithSector(map_, kSectorMode, &baseVsn, &baseLsn, nullptr, nullptr);
      YmfsLog(1, 'E', vcb_,
              u"YmfsMcbAddEntryWithSector failed Vsn:0x%x Lsn:0x%x Count:%d /Base Vsn:0x%x Lsn:0x%x Index:%d", rsn,
              lsn, appendCount, baseVsn, baseLsn, ListIndex);
    } else {
      YmfsLog(1, 'E', vcb_, u"YmfsMcbAddEntryWithSector failed Vsn:0x%x Lsn:0x%x Count:%d", rsn, lsn, appendCount);
    }
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS Rebuild::FileSetDescriptor() {
  SectorTag tag;
  NTSTATUS status = ReadSector(0, &tag);
  if (NT_SUCCESS(status) && !(tag.present && (tag.id == kTagFileSet || tag.id == kTagTerminating))) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) status = MapRange(0, 2, 0, 2);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', vcb_, u"Target Matadata image is not FSD/TD ");
  return status;
}

NTSTATUS Rebuild::FromList(PLIST_ENTRY list, BOOLEAN fullFlush) {
  ULONG index = 0;
  for (PLIST_ENTRY link = list->Flink; link != list; link = link->Flink, ++index) {
    auto entry = CONTAINING_RECORD(link, SPACE_ENTRY_EX, ListEntry);
    if (fullFlush && entry->Lsn == 0) {
      YmfsLog(1, 'I', vcb_, u"changed FSD already replaceed Metadata MCB");
      continue;
    }
    // The entry's image sector must lie inside the image that was written.
    if (ULONG64{entry->Vsn} + entry->LenSects > imageSectors_) {
      YmfsLog(1, 'E', vcb_, u"fail YmfsGetSpaceEntryExListByIndex(backup) Index=%d/%d", index, imageSectors_);
      return STATUS_FILE_CORRUPT_ERROR;
    }
    const NTSTATUS status =
        MapRange(entry->Lsn, entry->LenSects, entry->Vsn, entry->LenSects, static_cast<LONG>(index));
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Refuses a range whose sectors carry descriptors recorded for other places: an identifier or allocation
// extent descriptor opening a sector must name rsn + its offset, and (stopAtEntry) a file entry inside
// the range means the range was not laid down whole in the image.
NTSTATUS Rebuild::CheckFollowingTags(ULONG rsn, ULONG imageSector, ULONG count, bool stopAtEntry) {
  for (ULONG k = 1; k < count; ++k) {
    SectorTag tag;
    const NTSTATUS status = ReadSector(imageSector + k, &tag);
    if (!NT_SUCCESS(status)) return status;
    if (!tag.present) continue;
    const bool entry = tag.id == kTagExtendedFileEntry && stopAtEntry;
    const bool misplaced =
        (tag.id == kTagFileIdentifier || tag.id == kTagAllocationExtent) && tag.location != rsn + k;
    if (entry || misplaced) {
      YmfsLog(1, 'E', vcb_, u"Image sector %08X holds tag %d for Rsn=%08X inside the range Rsn=%08X Count=%d",
              imageSector + k, tag.id, tag.location, rsn, count);
      return STATUS_FILE_CORRUPT_ERROR;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS Rebuild::FromScan() {
  ULONG dirSector = 0xFFFFFFFF;  // image sector of the last directory entry with short descriptors
  ULONG dirLength = 0;           // its identifiers, in bytes rounded up to whole sectors
  for (ULONG s = 0; s < imageSectors_;) {
    SectorTag tag;
    NTSTATUS status = ReadSector(s, &tag);
    if (!NT_SUCCESS(status)) return status;
    const USHORT id = tag.present ? tag.id : 0;
    if (id == kTagExtendedFileEntry) {
      UdfExtendedFileEntry efe;
      std::memcpy(&efe, sector_, sizeof(efe));
      if (efe.FileType == kFileTypeDirectory && (efe.IcbFlags & 7) == 0) {
        dirSector = s;
        dirLength = static_cast<ULONG>((efe.InformationLength + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE *
                                       YMFS_SECTOR_SIZE);
      }
      // A new entry past the map's end claims the rest of the area in one run.
      status = MapRange(tag.location, 1, s, area_ - s);
      if (!NT_SUCCESS(status)) return status;
      ++s;
    } else if (id == kTagAllocationExtent) {
      ULONG end = s + 1;
      for (; end < imageSectors_; ++end) {
        SectorTag next;
        status = ReadSector(end, &next);
        if (!NT_SUCCESS(status)) return status;
        if (next.present && next.id == kTagExtendedFileEntry) break;
      }
      const ULONG count = end - s;
      status = CheckFollowingTags(tag.location, s, count, false);
      if (NT_SUCCESS(status)) status = MapRange(tag.location, count, s, count);
      if (!NT_SUCCESS(status)) return status;
      s = end;
    } else if (id == kTagFileIdentifier) {
      if (dirSector == 0xFFFFFFFF || s != dirSector + 1 || dirLength == 0) {
        YmfsLog(1, 'E', vcb_,
                u"Target Matadata image is wrong FID is not Exist Before EXFE. MetadataIndexInfo[0x%x/0x%x/0x%x]", s,
                dirSector, dirLength);
        ++s;
        continue;
      }
      const ULONG count = dirLength / YMFS_SECTOR_SIZE;
      if (ULONG64{s} + count > imageSectors_) {
        YmfsLog(1, 'E', vcb_, u"Identifiers of Rsn=%08X run past the image: %d sectors from %08X of %08X",
                tag.location, count, s, imageSectors_);
        return STATUS_FILE_CORRUPT_ERROR;
      }
      status = CheckFollowingTags(tag.location, s, count, true);
      if (NT_SUCCESS(status)) status = MapRange(tag.location, count, s, count);
      if (!NT_SUCCESS(status)) return status;
      dirSector = 0xFFFFFFFF;
      s += count;
    } else {
      YmfsLog(2, 'D', vcb_, u"Target Matadata image is not EFE or FID or AED [0x%x]", id);
      ++s;
    }
  }
  return STATUS_SUCCESS;
}

// The mapped sectors of a map, in bytes.
ULONG64 MappedBytes(PLARGE_MCB map) { return YmfsMappedSectors(map) * YMFS_SECTOR_SIZE; }

}  // namespace

NTSTATUS YmfsExpandMcbFromMetadataSpace(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG SectorCount, PLARGE_MCB Mcb) {
  if (!YmfsMcbAddEntryWithSector(Mcb, Vcb->MetadataSpaceRsn, Vcb->MetadataSpaceImageSector, SectorCount,
                                 YMD_AD_INTERPRET_ALLOC_REC, 0, kSectorMode)) {
    YmfsLog(1, 'I', Vcb, u"Function returns FALSE.");
    return STATUS_FILE_CORRUPT_ERROR;
  }
  Vcb->MetadataSpaceRsn += SectorCount;
  Vcb->MetadataSpaceImageSector += SectorCount;
  return STATUS_SUCCESS;
}

BOOLEAN YmfsTruncateMcbToMetadataSpace(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Vsn, PLARGE_MCB Mcb) {
  PVCB vcb = Fcb ? Fcb->Vcb : nullptr;
  YmfsLog(3, 'D', vcb, u"Function Start");
  if (YmfsMcbGetMappedLength(Mcb, kSectorMode) <= Vsn) {
    YmfsLog(3, 'D', vcb, u"Function End value is %08X", 1);
    return TRUE;
  }
  LARGE_MCB dropped;
  YmfsMcbInitialize(&dropped, PagedPool);
  BOOLEAN split = FALSE;
  try {
    split = YmfsMcbSplit(Mcb, Vsn, kSectorMode, &dropped);
  } catch (...) {
    YmfsLog(1, 'E', vcb, u"Detect AbnormalTermination.");
    YmfsMcbUninitialize(&dropped);
    throw;
  }
  YmfsMcbUninitialize(&dropped);
  if (!split) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  YmfsLog(3, 'D', vcb, u"Function End value is %08X", 1);
  return TRUE;
}

NTSTATUS YmfsFindAndReplaceMcb(ULONG Vsn, ULONG Count, PLARGE_MCB TargetMap, ULONG Room, ULONG NewLsn,
                               PLARGE_MCB OutMap, LONG* RoomLeft, BOOLEAN* Append) {
  YmfsLog(3, 'D', nullptr, u"Function Start");
  const ULONG runs = YmfsMcbNumberOfRuns(TargetMap);
  if (runs == 0) {
    YmfsLog(1, 'E', nullptr, u"Target Mcb is corrupted");
    return STATUS_UNSUCCESSFUL;
  }
  LARGE_MCB work;
  YmfsMcbInitialize(&work, PagedPool);
  struct Release {
    PLARGE_MCB map;
    ~Release() { YmfsMcbUninitialize(map); }
  } release{&work};

  const ULONG64 rangeEnd = ULONG64{Vsn} + Count;
  bool found = false;
  for (ULONG i = 0; i < runs; ++i) {
    ULONG runVsn = 0, runLsn = 0, runCount = 0, adType = 0;
    if (!YmfsMcbGetNextEntryWithSector(TargetMap, i, kSectorMode, &runVsn, &runLsn, &runCount, &adType, nullptr)) {
      YmfsLog(1, 'E', nullptr, u"Failed Get Metadata Mcb Index:%d Lsn:0x%x", i, runLsn);
      return STATUS_UNSUCCESSFUL;
    }
    if (runLsn == YMFS_HOLE_LSN) {
      YmfsLog(2, 'W', nullptr, u"Lsn=-1 Skip. Metadata Mcb Index:%d NumOfMcb:%d", i, runs);
      continue;
    }
    const ULONG64 runEnd = ULONG64{runVsn} + runCount;
    const bool holdsStart = Vsn >= runVsn && Vsn < runEnd;
    // A range that leaves the run holding its start, or reaches into a run from in front of it, would
    // map some of its sectors twice: it is refused.
    if ((holdsStart && rangeEnd > runEnd) || (Vsn < runVsn && rangeEnd > runVsn)) {
      YmfsLog(1, 'E', nullptr, u"Range Vsn:0x%x Count:%d crosses the run Vsn:0x%x Count:%d", Vsn, Count, runVsn,
              runCount);
      return STATUS_UNSUCCESSFUL;
    }
    if (!holdsStart) {
      if (!YmfsMcbAddEntryWithSector(&work, runVsn, runLsn, runCount, adType, 0, kSectorMode)) {
        YmfsLog(1, 'E', nullptr, u"YmfsMcbAddEntryWithSector failed Vsn:0x%x Lsn:0x%x Count:%d", runVsn, runLsn,
                runCount);
        return STATUS_UNSUCCESSFUL;
      }
      continue;
    }
    const ULONG head = Vsn - runVsn;
    const ULONG tail = static_cast<ULONG>(runEnd - rangeEnd);
    const bool whole = head == 0 && tail == 0;
    struct Piece {
      ULONG vsn, lsn, count;
    };
    const Piece pieces[] = {{Vsn, NewLsn, Count}, {runVsn, runLsn, head}, {Vsn + Count, runLsn + head + Count, tail}};
    for (const Piece& piece : pieces) {
      if (piece.count == 0) continue;
      if (!YmfsMcbAddEntryWithSector(&work, piece.vsn, piece.lsn, piece.count, adType, 0, kSectorMode)) {
        if (whole) {
          YmfsLog(1, 'E', nullptr, u"YmfsMcbAddEntryWithSector failed Vsn:0x%x Lsn:0x%x Count:%d", piece.vsn,
                  piece.lsn, piece.count);
        } else {
          YmfsLog(1, 'E', nullptr, u"Add New Mcb failed Rsn:0x%x Lsn:0x%x Count:%d", piece.vsn, piece.lsn,
                  piece.count);
        }
        return STATUS_UNSUCCESSFUL;
      }
    }
    *RoomLeft = static_cast<LONG>(Room) - static_cast<LONG>(Count);
    found = true;
  }
  const NTSTATUS status = CopyMap(&work, OutMap);
  if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
  *Append = found ? FALSE : TRUE;
  YmfsLog(3, 'D', nullptr, u"Function End");
  return STATUS_SUCCESS;
}

NTSTATUS YmfsRebuildMetadataMcb(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* MetadataExtImage,
                                ULONG NewLsn, PLARGE_MCB MetadataMcb, ULONG64* MetadataLength, BOOLEAN RebuildFlag) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  *MetadataLength = 0;
  KPooledBuffer sector;
  sector.Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_SECTOR_SIZE, kWorkTag);

  // The map as it was: whatever ends the rebuild early puts it back, so a failure changes nothing.
  LARGE_MCB backup;
  YmfsMcbInitialize(&backup, PagedPool);
  struct Guard {
    PLARGE_MCB map;
    PLARGE_MCB backup;
    KPooledBuffer* sector;
    bool done = false;
    ~Guard() {
      if (!done) CopyMap(backup, map);
      YmfsMcbUninitialize(backup);
      sector->Free();
    }
  } guard{MetadataMcb, &backup, &sector};
  NTSTATUS status = YmfsMcbDuplicate(MetadataMcb, kSectorMode, &backup);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsMcbDuplicate failed [0x%x]", status);
    guard.done = true;  // nothing was changed; the partial copy is dropped
    return status;
  }

  Rebuild rebuild(Vcb, MetadataExtImage, NewLsn, MetadataMcb, static_cast<PUCHAR>(sector.Buffer));
  rebuild.SetEndOfMap();
  const BOOLEAN fullFlush = (Vcb->VcbState & VCB_STATE_FLAG_FULL_FLUSH) != 0;
  if (fullFlush) status = rebuild.FileSetDescriptor();
  if (NT_SUCCESS(status)) {
    if (RebuildFlag) {
      if (!Vcb->MetaImgMcbValid) {
        YmfsLog(1, 'E', Vcb, u"Neither MetaImgMcb nor MetaImgMcbSects sanity");
        status = STATUS_FILE_CORRUPT_ERROR;
      } else {
        status = rebuild.FromList(&Vcb->MetaImageSpaceList, fullFlush);
      }
    } else {
      status = rebuild.FromScan();
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed Build Partial Metadata ");
    return status;
  }
  guard.done = true;
  *MetadataLength = MappedBytes(MetadataMcb);
  YmfsLog(3, 'D', Vcb, u"Function End");
  return STATUS_SUCCESS;
}

ULONG64 YmfsMappedSectors(PLARGE_MCB Map) {
  ULONG64 sectors = 0;
  ULONG vsn = 0, lsn = 0, count = 0;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(Map, i, kSectorMode, &vsn, &lsn, &count, nullptr, nullptr); ++i) {
    if (lsn != YMFS_HOLE_LSN) sectors += count;
  }
  return sectors;
}
