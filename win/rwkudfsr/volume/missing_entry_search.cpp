// The missing entry search of a rollback mount (operation mode 1).
//
// A file whose recording was interrupted can leave its Extended File Entry in the metadata partition
// while no directory names it. The metadata file parse rebuilds the metadata bitmap from every
// descriptor it met; the first sector still marked free is where the next entry would have been
// recorded. The entry search looks there and makes a file newer than the tree reachable as
// "MissingFile" in the root, with a salvage record of its descriptors; the identifier search then
// reads the disc from the end of the recorded data up to the File Set Descriptor for the directory
// whose identifier names the file, and completes the record with them.
//
// The metadata image, the disc and the entry's extent maps are untrusted: every sector copied into the
// record comes from inside the buffer that was read, and every identifier from inside its block and no
// longer than the record's 2048-byte slot.
#include <bit>
#include <cstring>

#include "fs_cache/fs_cache.h"
#include "mount/efe_cache.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "structures/udf_tag.h"
#include "support/error_log.h"
#include "support/global_buffer_use_file.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kBlockBytes = kSector * kBlockSectors;
constexpr ULONG kFidFixed = 38;
constexpr ULONG kEfeFixed = 216;
constexpr USHORT kTagFid = 257;
constexpr USHORT kTagEfe = 266;
constexpr UCHAR kTypeDirectory = 4;
constexpr UCHAR kTypeRealTimeFile = 0xF9;
constexpr WCHAR kMissingName[] = u"MissingFile";

// The parity stream of a main file: the last live child of its stream directory DCB, or, when the
// streams are kept as stream entries, the last live entry.
struct ParityStream {
  ULONG FeRsn = YMFS_NO_PLACE;
  ULONG FirstAedRsn = YMFS_NO_PLACE;
  PLARGE_MCB AllocMcb = nullptr;
  PLARGE_MCB ExtMcb = nullptr;
  explicit operator bool() const { return AllocMcb != nullptr; }
};

ParityStream FindParityStream(PFCB Fcb) {
  ParityStream found;
  if (PDCB streams = Fcb->StreamDcb) {
    PLIST_ENTRY head = &streams->Specific.Dcb.ChildList;
    for (PLIST_ENTRY l = head->Flink; l != head; l = l->Flink) {
      PFCB child = CONTAINING_RECORD(l, FCB, ParentDcbLinks);
      if (!(child->FcbState & FCB_STATE_PROXY_FILE))
        found = {child->FeRsn, child->FirstAedRsn, &child->AllocMcb, &child->ExtMcb};
    }
    return found;
  }
  PLIST_ENTRY head = &Fcb->StreamEntryList;
  if (!head->Flink) return found;
  for (PLIST_ENTRY l = head->Flink; l != head; l = l->Flink) {
    auto entry = CONTAINING_RECORD(l, STREAM_ENTRY, Links);
    if (!(entry->FcbState & FCB_STATE_PROXY_FILE))
      found = {entry->FeRsn, entry->FirstAedRsn, &entry->AllocMcb, &entry->ExtMcb};
  }
  return found;
}

// Sectors of allocation extent descriptors an entry has: last mapped sector + 1, 0 without any.
ULONG AedSectors(ULONG FirstAedRsn, PLARGE_MCB AllocMcb) {
  return FirstAedRsn == YMFS_NO_PLACE ? 0 : YmfsMcbGetMappedLength(AllocMcb, TRUE);
}

// The metadata file from sector First to its end, as read for the entry search.
struct MetadataTail {
  const UCHAR* Data;
  ULONG First;
  ULONG Length;

  // The Count sectors from metadata sector Rsn, or nothing when they do not all lie in what was read.
  const UCHAR* Sectors(ULONG Rsn, ULONG Count) const {
    if (Rsn < First) return nullptr;
    const ULONG64 offset = ULONG64{Rsn - First} * kSector;
    if (offset + ULONG64{Count} * kSector > Length) return nullptr;
    return Data + offset;
  }
};

// Copies the allocation extent descriptor sectors of an entry into the record at Destination, each run
// at its place in the entry's chain. FALSE when a run lies outside the sectors read.
bool CopyAedRuns(PVCB Vcb, const MetadataTail& Tail, PLARGE_MCB AllocMcb, ULONG Sectors, PUCHAR Destination) {
  ULONG vsn = 0, rsn = 0, count = 0, adType = 0, slot = 0;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(AllocMcb, i, TRUE, &vsn, &rsn, &count, &adType, &slot); ++i) {
    if (rsn == YMFS_HOLE_LSN) continue;
    const UCHAR* source = Tail.Sectors(rsn, count);
    if (!source || ULONG64{vsn} + count > Sectors) {
      YmfsLog(1, 'E', Vcb, u"Missing file AED run lies outside the metadata read (RSN=0x%X, %d sectors).", rsn, count);
      return false;
    }
    std::memcpy(Destination + ULONG64{vsn} * kSector, source, ULONG64{count} * kSector);
  }
  return true;
}

// One directory entry sector copied while its identifiers are walked.
struct DirectoryCandidate {
  UCHAR Entry[kSector];
  ULONG Lsn = 0;
  ULONG64 InformationLength = 0;
  ULONG64 Walked = 0;
};

struct FoundIdentifier {
  ULONG DirectoryLsn;
  ULONG FidLsn;
  USHORT FidOffset;
  const UCHAR* DirectoryEntry;
  const UCHAR* Fid;
  ULONG FidLength;
  bool Embedded;  // the identifier lies inside its directory's entry
};

// The recorded length of the identifier at Fid (38 + L_IU + L_FI up to a multiple of 4); its fixed part
// must be readable.
ULONG IdentifierLength(const UCHAR* Fid) { return (kFidFixed + EfeCacheGet<USHORT>(Fid + 36) + Fid[19] + 3) & ~3u; }

bool NamesFile(const UCHAR* Fid, PFCB MissingFcb) {
  return ULONG64{EfeCacheGet<ULONG>(Fid + 32)} == MissingFcb->UniqueID;
}

// The identifier search over the blocks of the disc. A directory whose identifiers follow its entry is
// walked into the next block when they reach the block's last sector.
class IdentifierSearch {
 public:
  IdentifierSearch(PIRP_CONTEXT IrpContext, PFCB MissingFcb) : irpContext_(IrpContext), missing_(MissingFcb) {}

  enum class Outcome { Continue, Found, End };

  // Examines one block read at BlockLsn.
  Outcome Examine(const UCHAR* Block, ULONG BlockLsn) {
    block_ = Block;
    blockLsn_ = BlockLsn;
    ULONG sector = 0;
    if (walkPending_) {
      walkPending_ = false;
      const Outcome outcome = Walk(0, &sector);
      if (outcome != Outcome::Continue || walkPending_) return outcome;
    }
    while (sector < kBlockSectors) {
      const UCHAR* bytes = Block + sector * kSector;
      const ULONG adType = EfeCacheGet<USHORT>(bytes + 34) & 7;
      if (EfeCacheGet<USHORT>(bytes) != kTagEfe || bytes[27] != kTypeDirectory ||
          (adType != 0 && adType != 1 && adType != 3)) {
        ++sector;
        continue;
      }
      if (adType == 3) return WalkEmbedded(bytes, BlockLsn + sector);
      std::memcpy(directory_.Entry, bytes, kSector);
      directory_.Lsn = BlockLsn + sector;
      directory_.InformationLength = EfeCacheGet<ULONG64>(bytes + 56);
      directory_.Walked = 0;
      if (sector + 1 == kBlockSectors) {
        walkPending_ = true;
        return Outcome::Continue;
      }
      const Outcome outcome = Walk((sector + 1) * kSector, &sector);
      if (outcome != Outcome::Continue || walkPending_) return outcome;
    }
    return Outcome::Continue;
  }

  // A block that could not be read: nothing carries over into the next one.
  void Skip() { walkPending_ = false; }

  const FoundIdentifier& Found() const { return found_; }

 private:
  // The identifiers embedded in a directory's entry: the file is named there, or the whole search ends.
  Outcome WalkEmbedded(const UCHAR* Entry, ULONG Lsn) {
    const ULONG64 information = EfeCacheGet<ULONG64>(Entry + 56);
    ULONG64 at = ULONG64{kEfeFixed} + EfeCacheGet<ULONG>(Entry + 208);
    for (ULONG64 walked = 0; walked < information && at + kFidFixed <= kSector;) {
      const UCHAR* fid = Entry + at;
      const ULONG length = IdentifierLength(fid);
      if (at + length > kSector || EfeCacheGet<USHORT>(fid) != kTagFid) break;
      if (NamesFile(fid, missing_)) {
        found_ = {Lsn, Lsn, static_cast<USHORT>(at), Entry, fid, length, true};
        return Outcome::Found;
      }
      at += length;
      walked += length;
    }
    return Outcome::End;
  }

  // Walks the identifiers that follow the last copied entry from byte Start of the block. *Next is the
  // sector the examination goes on with; walkPending_ says the walk goes on in the next block.
  Outcome Walk(ULONG Start, PULONG Next) {
    ULONG at = Start;
    const ULONG sectorEnd = (Start / kSector + 1) * kSector;
    while (at < sectorEnd && EfeCacheGet<USHORT>(block_ + at) != kTagFid &&
           EfeCacheGet<USHORT>(block_ + at) != kTagEfe) {
      at += 4;
      directory_.Walked += 4;
    }
    if (at >= sectorEnd) {
      *Next = sectorEnd / kSector;
      return Outcome::Continue;
    }
    for (;;) {
      if (at >= kBlockBytes || EfeCacheGet<USHORT>(block_ + at) != kTagFid) {
        // The sector where the walk stopped is examined again only from its start (an entry may begin there).
        *Next = at % kSector == 0 ? at / kSector : at / kSector + 1;
        return Outcome::Continue;
      }
      if (at / kSector == kBlockSectors - 1 || kBlockBytes - at < kFidFixed ||
          IdentifierLength(block_ + at) > kBlockBytes - at) {
        walkPending_ = true;
        return Outcome::Continue;
      }
      const UCHAR* fid = block_ + at;
      const ULONG length = IdentifierLength(fid);
      if (length > kSector) {
        // Longer than any identifier this driver reads: the directory's identifiers end here.
        *Next = at / kSector + 1;
        return Outcome::Continue;
      }
      if (NamesFile(fid, missing_) && YmfsCheckDescriptorCRCAndChecksum(irpContext_, fid, length)) {
        found_ = {
            directory_.Lsn, blockLsn_ + at / kSector, static_cast<USHORT>(at % kSector), directory_.Entry, fid, length,
            false};
        return Outcome::Found;
      }
      at += length;
      directory_.Walked += length;
      if (directory_.Walked + kFidFixed > directory_.InformationLength) {
        *Next = at % kSector == 0 ? at / kSector : at / kSector + 1;
        return Outcome::Continue;
      }
    }
  }

  PIRP_CONTEXT irpContext_;
  PFCB missing_;
  const UCHAR* block_ = nullptr;
  ULONG blockLsn_ = 0;
  bool walkPending_ = false;
  DirectoryCandidate directory_;
  FoundIdentifier found_{};
};

// The end of a file's last data run (its stream's, when that ends later) and the slot it lies on.
bool LastDataEnd(PFCB Fcb, PULONG End, PULONG Slot) {
  bool known = false;
  auto take = [&](PLARGE_MCB Mcb, UCHAR MetaFile) {
    const ULONG runs = YmfsMcbNumberOfRuns(Mcb);
    ULONG vsn = 0, lsn = 0, count = 0, adType = 0, slot = 0;
    for (ULONG i = runs; i-- > 0;) {
      if (!YmfsMcbGetNextEntryWithSector(Mcb, i, MetaFile, &vsn, &lsn, &count, &adType, &slot)) continue;
      if (lsn == YMFS_HOLE_LSN) continue;
      if (!known || lsn + count > *End) {
        *End = lsn + count;
        *Slot = slot;
        known = true;
      }
      return;
    }
  };
  take(&Fcb->ExtMcb, YmfsIsDirectory(Fcb));
  if (Fcb->FcbState & FCB_STATE_HAS_STREAMS) {
    if (const ParityStream stream = FindParityStream(Fcb)) take(stream.ExtMcb, FALSE);
  }
  return known;
}

}  // namespace

NTSTATUS RwkfsrSearchMissingEXFE(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN FromFsCache, KGlobalBufferUseFile* Image,
                                 const UCHAR* Bitmap, ULONG64 MinUniqueId, PFCB* FoundFcb) {
  // The first sector no known descriptor uses. With every sector in use there is nothing to look at.
  const ULONG bitmapBytes = EfeCacheGet<ULONG>(Bitmap + 4);
  const UCHAR* bits = Bitmap + 8;
  ULONG64 first = 0;
  bool free = false;
  for (ULONG i = 0; i < bitmapBytes && !free; ++i) {
    if (bits[i]) {
      first = ULONG64{i} * 8 + static_cast<ULONG>(std::countr_zero(static_cast<unsigned>(bits[i])));
      free = true;
    }
  }
  const ULONG64 size = Vcb->Metadata.ExtSize;
  if (!free || first * kSector >= size) return STATUS_SUCCESS;
  if (size - first * kSector > MAXULONG - kSector) {
    YmfsLog(1, 'E', Vcb, u"missing file read failed.");
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  const ULONG length = static_cast<ULONG>(size - first * kSector);
  KPooledBuffer read;
  KPooledBuffer fidBuffer;
  PFCB fcb = nullptr;
  bool initialized = false;
  jov::TerminationHandler cleanup([&] {
    read.Free();
    fidBuffer.Free();
    if (fcb && !initialized) YmfsDeleteFcb(IrpContext, &fcb, TRUE, FALSE);
  });
  read.Allocate(KPOOL_PAGED_CACHE_ALIGNED, (length + kSector - 1) & ~(kSector - 1), jov::PoolTag("Mq28"));
  auto data = static_cast<PUCHAR>(read.Buffer);
  const NTSTATUS status =
      FromFsCache ? RwkfsrFsManagementCacheRead(Vcb, length, data, YMFS_FS_CACHE_METADATA_IMAGE + first * kSector)
                  : Image->Read(length, data, static_cast<LONGLONG>(first * kSector));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"missing file read failed.");
    return status;
  }
  const MetadataTail tail{data, static_cast<ULONG>(first), length};
  const ULONG64 uniqueId = EfeCacheGet<ULONG64>(data + 200);
  if (EfeCacheGet<USHORT>(data) != kTagEfe || data[27] != kTypeRealTimeFile || uniqueId < MinUniqueId) {
    YmfsLog(1, 'I', Vcb, u"missing file nothing");
    return STATUS_SUCCESS;
  }

  fidBuffer.Allocate(KPOOL_PAGED, kSector, jov::PoolTag("Mq02"));
  auto fid = static_cast<PUCHAR>(fidBuffer.Buffer);
  UNICODE_STRING name{static_cast<USHORT>(sizeof(kMissingName) - sizeof(WCHAR)), sizeof(kMissingName),
                      const_cast<PWSTR>(kMissingName)};
  const ULONG fidSize =
      YmfsMakeDummyFid(fid, FALSE, &name, FALSE, static_cast<ULONG>(first), static_cast<ULONG>(uniqueId), FALSE);
  if (!fidSize) {
    YmfsLog(1, 'E', Vcb, u"YmfsMakeDummyFid Failed.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  fcb = YmfsCreateFcb(IrpContext, Vcb, Vcb->RootDcb, fidSize, fid + sizeof(UdfDescriptorTag));
  if (!fcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsCreateFcb Failed.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (!YmfsInitializeFcbOrDcbByFe(IrpContext, Vcb, fcb, data + sizeof(UdfDescriptorTag), Image, FromFsCache)) {
    YmfsLog(1, 'E', Vcb, u"YmfsInitializeFcbOrDcbByFe Failed.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  initialized = true;
  *FoundFcb = fcb;

  const bool hasStream = (fcb->FcbState & FCB_STATE_HAS_STREAMS) != 0;
  const ULONG fileAeds = AedSectors(fcb->FirstAedRsn, &fcb->AllocMcb);
  const ParityStream parity = hasStream ? FindParityStream(fcb) : ParityStream{};
  const ULONG parityAeds = parity ? AedSectors(parity.FirstAedRsn, parity.AllocMcb) : 0;
  // The record keeps both counts in 16 bits.
  if (fileAeds > MAXUSHORT || parityAeds > MAXUSHORT) {
    YmfsLog(1, 'E', Vcb, u"Missing file has too many AEDs (%d, %d).", fileAeds, parityAeds);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  const ULONG recordSize = static_cast<ULONG>(RwkfsrSalvageRecordSize(fileAeds, parityAeds, hasStream));
  KGlobalBuffer& salvage = Vcb->SalvageFileInfo;
  if (salvage.Buffer) salvage.Free();
  salvage.Allocate(KGLOBAL_PAGES, RWKFS_SALVAGE_HEADER + recordSize, jov::PoolTag("MqEC"));
  auto header = static_cast<PUCHAR>(salvage.Buffer);
  RtlZeroMemory(header, RWKFS_SALVAGE_HEADER + recordSize);
  EfeCacheSet<ULONG>(header, 1);
  EfeCacheSet<ULONG>(header + 4, recordSize);
  PUCHAR record = header + RWKFS_SALVAGE_HEADER;
  EfeCacheSet<ULONG>(record + RWKFS_SVG_LOCATION, RwkfsrRollbackPointLocation(Vcb));
  record[RWKFS_SVG_HAS_STREAM] = hasStream ? 1 : 0;
  EfeCacheSet<ULONG>(record + RWKFS_SVG_FILE_LSN, YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, fcb->FeRsn, FALSE));
  EfeCacheSet<USHORT>(record + RWKFS_SVG_FILE_AEDS, static_cast<USHORT>(fileAeds));
  EfeCacheSet<USHORT>(record + RWKFS_SVG_PARITY_AEDS, static_cast<USHORT>(parityAeds));
  std::memcpy(record + RWKFS_SVG_ENTRY, data, kSector);

  // A record that cannot hold what the entry names is not kept: the file stays reachable as it is.
  auto incomplete = [&](NTSTATUS result) {
    salvage.Free();
    return result;
  };
  if (!CopyAedRuns(Vcb, tail, &fcb->AllocMcb, fileAeds, record + RWKFS_SVG_AEDS))
    return incomplete(STATUS_FILE_CORRUPT_ERROR);
  if (hasStream) {
    if (!parity) {
      YmfsLog(1, 'E', Vcb, u"MissingParityFile is NULL");
      return STATUS_INTERNAL_ERROR;
    }
    PUCHAR streamBlocks = record + RWKFS_SVG_AEDS + ULONG64{kSector} * fileAeds;
    const UCHAR* streamDirectory = tail.Sectors(fcb->StreamDirIcbLbn, 1);
    const UCHAR* parityEntry = tail.Sectors(parity.FeRsn, 1);
    if (!streamDirectory || !parityEntry) {
      YmfsLog(1, 'E', Vcb, u"Missing file stream entries lie outside the metadata read.");
      return incomplete(STATUS_FILE_CORRUPT_ERROR);
    }
    std::memcpy(streamBlocks, streamDirectory, kSector);
    std::memcpy(streamBlocks + kSector, parityEntry, kSector);
    if (!CopyAedRuns(Vcb, tail, parity.AllocMcb, parityAeds, streamBlocks + 2 * kSector))
      return incomplete(STATUS_FILE_CORRUPT_ERROR);
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrSearchMissingFID(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB MissingFcb, PFCB LastDataFcb) {
  // Where the recorded data ends. Without any recorded run the search starts behind the previous
  // metadata file entry, on the last written disc.
  PFCB data = MissingFcb->Header.FileSize.QuadPart != 0 ? MissingFcb : LastDataFcb;
  ULONG end = 0;
  ULONG slot = Vcb->LastWrittenSlot;
  if (!data || !LastDataEnd(data, &end, &slot)) {
    end = 0;
    slot = Vcb->LastWrittenSlot;
  }
  const ULONG start = std::max<ULONG>(end, Vcb->PrevMetadataFeLsn + 32);
  const ULONG firstBlock = start & ~(kBlockSectors - 1);
  const ULONG fsdLsn = YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Vcb->FsdRsn, FALSE);
  ULONG blocks = 0;
  if (fsdLsn / kBlockSectors == start / kBlockSectors) {
    blocks = 1;
  } else if (fsdLsn / kBlockSectors > start / kBlockSectors) {
    blocks = (fsdLsn - 1 - firstBlock) / kBlockSectors + 1;
  }

  KPooledBuffer blockBuffer;
  KPooledBuffer entryBuffer;
  jov::TerminationHandler cleanup([&] {
    blockBuffer.Free();
    entryBuffer.Free();
  });
  blockBuffer.Allocate(KPOOL_PAGED, kBlockBytes, jov::PoolTag("MqRB"));
  entryBuffer.Allocate(KPOOL_PAGED, kSector, jov::PoolTag("MqRB"));
  auto block = static_cast<PUCHAR>(blockBuffer.Buffer);

  IdentifierSearch search(IrpContext, MissingFcb);
  NTSTATUS status = STATUS_SUCCESS;
  IdentifierSearch::Outcome outcome = IdentifierSearch::Outcome::Continue;
  for (ULONG k = 0; k < blocks && outcome == IdentifierSearch::Outcome::Continue; ++k) {
    const ULONG blockLsn = firstBlock + k * kBlockSectors;
    status = YmfsPerformDiskRead(IrpContext, Vcb, slot, block, blockLsn, kBlockSectors, TRUE, 0, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'W', Vcb, u"YmfsPerformDiskRead failed. FillMemory:0xFF. ReadLsnFmDisc[0x%x] STS:0x%08x", blockLsn,
              status);
      search.Skip();
      continue;
    }
    outcome = search.Examine(block, blockLsn);
  }

  KGlobalBuffer& salvage = Vcb->SalvageFileInfo;
  if (outcome != IdentifierSearch::Outcome::Found) {
    if (salvage.Buffer) salvage.Free();
    return status;
  }
  const FoundIdentifier& found = search.Found();
  if (salvage.Buffer) {
    PUCHAR record = static_cast<PUCHAR>(salvage.Buffer) + RWKFS_SALVAGE_HEADER;
    EfeCacheSet<ULONG>(record + RWKFS_SVG_PARENT_LSN, found.DirectoryLsn);
    EfeCacheSet<ULONG>(record + RWKFS_SVG_FID_LSN, found.FidLsn);
    EfeCacheSet<USHORT>(record + RWKFS_SVG_FID_OFFSET, found.FidOffset);
    std::memcpy(record + RWKFS_SVG_PARENT, found.DirectoryEntry, kSector);
    std::memcpy(record + RWKFS_SVG_FID, found.Fid, found.FidLength);
  }
  // An identifier in a directory of its own sectors names the file under its real name: the
  // placeholder goes. One embedded in its directory's entry keeps it.
  if (!found.Embedded) {
    PFCB fcb = MissingFcb;
    YmfsDeleteFcb(IrpContext, &fcb, TRUE, FALSE);
  }
  return status;
}
