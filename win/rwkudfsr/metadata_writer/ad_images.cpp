// Allocation descriptors and AED images of a node's extent map.
#include "metadata_writer/ad_images.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "metadata_writer/ad_sizing.h"
#include "metadata_writer/image_place.h"
#include "structures/ecma167.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kBlockBytes = YMFS_SECTORS_PER_RUB * YMFS_SECTOR_SIZE;  // 64 KiB
constexpr ULONG kUnrecordedBits = 0x80000000;                           // type 2: neither allocated nor recorded
constexpr ULONG kContinuationLength = 0xC0000000 | YMFS_SECTOR_SIZE;

// The extent values of a node or of one of its streams.
struct Extents {
  PVCB Vcb;
  PLARGE_MCB Map;
  PLARGE_MCB AllocMap;
  bool Directory;
  ULONG64 Size;
  ULONG AedRsn;
  PCUNICODE_STRING Name;
};

Extents ExtentsOf(PFCB FcbOrDcb, PSTREAM_ENTRY StreamInfo) {
  if (StreamInfo) {
    return {FcbOrDcb->Vcb, &StreamInfo->ExtMcb, &StreamInfo->AllocMcb, false, StreamInfo->FileSize,
            StreamInfo->FirstAedRsn, &FcbOrDcb->ExactCaseLongName};
  }
  return {FcbOrDcb->Vcb,
          &FcbOrDcb->ExtMcb,
          &FcbOrDcb->AllocMcb,
          YmfsIsDirectory(FcbOrDcb) != FALSE,
          static_cast<ULONG64>(FcbOrDcb->Header.FileSize.QuadPart),
          FcbOrDcb->FirstAedRsn,
          &FcbOrDcb->ExactCaseLongName};
}

struct Run {
  ULONG Lsn;
  ULONG Sectors;
  ULONG AdType;
  ULONG Slot;
};

bool ReadRun(const Extents& node, ULONG index, Run* run) {
  return YmfsMcbGetNextEntryWithSector(node.Map, index, node.Directory ? 1 : 0, nullptr, &run->Lsn, &run->Sectors,
                                       &run->AdType, &run->Slot) != FALSE;
}

bool Unrecorded(ULONG adType) { return (adType & 0x80000000) != 0; }

void PutShort(PUCHAR at, ULONG length, ULONG position) {
  UdfShortAd ad{length, position};
  std::memcpy(at, &ad, sizeof(ad));
}

void PutLong(PUCHAR at, ULONG length, ULONG block, USHORT partition) {
  UdfLongAd ad{};
  ad.ExtentLength = length;
  ad.LogicalBlockNumber = block;
  ad.PartitionReferenceNumber = partition;
  std::memcpy(at, &ad, sizeof(ad));
}

// The length word of a piece of `bytes` bytes of a run of the given type: types 2 and 3 are written as
// unallocated extents.
ULONG LengthWord(ULONG bytes, ULONG adType) { return bytes | (Unrecorded(adType) ? kUnrecordedBits : adType); }

// Writes long descriptors for pieces [first, first + count) of a run; the last piece of the node's data
// is trimmed to the node's size (whole 64 KiB blocks hold the data). Returns the pieces written: one less
// when the trim would leave nothing of the piece (a map inconsistent with its size).
ULONG PutLongPieces(PIRP_CONTEXT IrpContext, const Extents& node, const Run& run, ULONG first, ULONG count,
                    bool endsData, PUCHAR out, PULONG AdCount) {
  ULONG written = 0;
  for (ULONG piece = first; piece < first + count; ++piece) {
    const ULONG64 done = ULONG64{piece} * YMFS_AD_PIECE_SECTORS;
    const ULONG sectors = static_cast<ULONG>(std::min<ULONG64>(run.Sectors - done, YMFS_AD_PIECE_SECTORS));
    ULONG bytes = sectors * YMFS_SECTOR_SIZE;
    if (endsData && done + sectors == run.Sectors) {
      const ULONG rest = static_cast<ULONG>(node.Size % kBlockBytes);
      if (rest) {
        const ULONG tail = kBlockBytes - rest;
        if (tail >= bytes) {
          YmfsLog(1, 'E', node.Vcb, u"Illegal File Size detected:ExtLen=%d, TrimmedLen=%d", bytes, tail);
          return written;
        }
        bytes -= tail;
      }
    }
    PUCHAR at = out + written * YMFS_LONG_AD_SIZE;
    if (Unrecorded(run.AdType)) {
      PutLong(at, LengthWord(bytes, run.AdType), 0, 0);
    } else {
      PutLong(at, LengthWord(bytes, run.AdType),
              YmfsGetRsnFromLsn(IrpContext, node.Vcb, run.Lsn + static_cast<ULONG>(done)),
              static_cast<USHORT>(run.Slot + 1));
    }
    ++written;
    ++*AdCount;
  }
  return written;
}

// Short descriptors of a whole directory run; the last piece of the last run ends at the size.
ULONG PutShortPieces(const Extents& node, const Run& run, ULONG pieces, bool endsData, PUCHAR out, PULONG AdCount) {
  const ULONG base = run.Lsn >> 7;  // a directory's map holds RSN * 128
  for (ULONG piece = 0; piece < pieces; ++piece) {
    const ULONG done = piece * YMFS_AD_PIECE_SECTORS;
    const ULONG sectors = std::min(run.Sectors - done, YMFS_AD_PIECE_SECTORS);
    ULONG bytes = sectors * YMFS_SECTOR_SIZE;
    if (endsData && piece + 1 == pieces && node.Size % YMFS_SECTOR_SIZE) {
      bytes -= YMFS_SECTOR_SIZE - static_cast<ULONG>(node.Size % YMFS_SECTOR_SIZE);
    }
    PutShort(out + piece * YMFS_SHORT_AD_SIZE, LengthWord(bytes, run.AdType),
             Unrecorded(run.AdType) ? 0 : base + done);
    ++*AdCount;
  }
  return pieces * YMFS_SHORT_AD_SIZE;
}

void LogNoRoom(const Extents& node, ULONG BufferSize, ULONG written, ULONG pieces) {
  if (node.Name && node.Name->Length) {
    std::u16string name(node.Name->Buffer, node.Name->Length / sizeof(WCHAR));
    YmfsLog(4, 'D', node.Vcb, u"BufferSize : %d TotalAdSize : %d NumOfAd : %d [%s]", BufferSize, written, pieces,
            name.c_str());
  } else {
    YmfsLog(4, 'D', node.Vcb, u"BufferSize : %d TotalAdSize : %d NumOfAd : %d ", BufferSize, written, pieces);
  }
}

// Pieces of the split single run not yet written (h) and the first of them; none when the file entry
// took none or all.
struct Remainder {
  bool Readable;
  Run run;
  ULONG First;
  ULONG Count;
};

Remainder RemainderOf(const Extents& node, ULONG McbIndex, ULONG AdCount) {
  Remainder r{};
  r.Readable = ReadRun(node, McbIndex ? McbIndex - 1 : 0, &r.run) && r.run.Lsn != YMFS_HOLE_LSN;
  if (!r.Readable) return r;
  const ULONG pieces = YmfsAdPieces(r.run.Sectors);
  if (AdCount != 0 && AdCount < pieces) {
    r.First = AdCount;
    r.Count = pieces - AdCount;
  }
  return r;
}

}  // namespace

ULONG YmfsMakeAdsFromExtMcb(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PUCHAR Buffer, ULONG BufferSize,
                            PULONG McbIndex, PULONG AdCount, PBOOLEAN NeedAed, PSTREAM_ENTRY StreamInfo) {
  const Extents node = ExtentsOf(FcbOrDcb, StreamInfo);
  const ULONG runs = YmfsMcbNumberOfRuns(node.Map);
  const ULONG size = node.Directory ? YMFS_SHORT_AD_SIZE : YMFS_LONG_AD_SIZE;
  ULONG written = 0;
  while (*McbIndex < runs) {
    Run run{};
    if (!ReadRun(node, *McbIndex, &run)) break;
    const bool last = *McbIndex + 1 == runs;
    const ULONG pieces = YmfsAdPieces(run.Sectors);
    if (run.Lsn == YMFS_HOLE_LSN) {
      // A leading hole is where a map begins past VSN 0; a hole inside the data keeps its length as an
      // unallocated extent, so that the runs after it stay at their offsets.
      if (*McbIndex == 0) {
        YmfsLog(1, 'E', node.Vcb, u"Lsn=-1! This is Invalid Element skip the process....");
        ++*McbIndex;
        continue;
      }
      run.AdType = YMD_AD_INTERPRET_NOALLOC_NOREC;
    }
    if (node.Directory) {
      const ULONG64 needed = written + ULONG64{pieces} * size + (last ? 0 : size);
      if (needed > BufferSize) {
        if (last) {
          YmfsLog(1, 'E', node.Vcb, u"BufferSize:%d < TotalAdSize:%d + NumOfAD:%d * sizeof(SHORT_AD)", BufferSize,
                  written, pieces);
        } else {
          YmfsLog(1, 'E', node.Vcb, u"BufferSize:%d < TotalAdSize:%d + NumOfAD:%d+1 * sizeof(SHORT_AD)", BufferSize,
                  written, pieces);
        }
        return written;
      }
      written += PutShortPieces(node, run, pieces, last, Buffer + written, AdCount);
      ++*McbIndex;
      continue;
    }
    const ULONG64 needed = written + ULONG64{pieces} * size;
    ULONG toWrite = pieces;
    if (!last && needed + size > BufferSize) {
      LogNoRoom(node, BufferSize, written, pieces);
      return written;
    }
    if (last && needed > BufferSize) {
      if (*McbIndex != 0) {
        YmfsLog(1, 'E', node.Vcb, u"Buffer Size:%lu Total Size:%llu", BufferSize, needed);
        return written;
      }
      // A single run: the pieces that leave one slot for the continuation stay here. Room for fewer
      // than two descriptors keeps nothing here; the whole run then goes to the first AED.
      // Only the file entry splits (its caller continues the run in the first AED).
      const ULONG slots = (BufferSize - written) / size;
      if (slots < 2 || !NeedAed) return written;
      toWrite = slots - 1;
      *NeedAed = TRUE;
      YmfsLog(1, 'I', node.Vcb, u"Buffer Over. necessary Aed... BufferSize:%lu TotalSize:%llu", BufferSize,
              ULONG64{written} + ULONG64{slots + 1} * size);
    }
    const ULONG done =
        PutLongPieces(IrpContext, node, run, 0, toWrite, last && toWrite == pieces, Buffer + written, AdCount);
    written += done * size;
    if (done < toWrite) return written;
    ++*McbIndex;
  }
  return written;
}

ULONG YmfsMakeAdsForAedFromExtMcb(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PUCHAR Buffer, ULONG BufferSize,
                                  ULONG McbIndex, PULONG AdCount, PSTREAM_ENTRY StreamInfo) {
  const Extents node = ExtentsOf(FcbOrDcb, StreamInfo);
  const Remainder rest = RemainderOf(node, McbIndex, *AdCount);
  if (!rest.Readable) {
    YmfsLog(1, 'E', node.Vcb, u"Lsn=-1! This is Invalid Element skip the process....");
    return 0;
  }
  if (BufferSize < ULONG64{rest.Count} * YMFS_LONG_AD_SIZE) {
    YmfsLog(1, 'E', node.Vcb, u"Insufficent Buffer Size:%d ", BufferSize);
    return 0;
  }
  YmfsLog(3, 'I', node.Vcb, u"RemainIndex:%d ThisAdIdx :%d ", rest.Count, 0);
  if (node.Directory || rest.Count == 0) return 0;
  const ULONG done = PutLongPieces(IrpContext, node, rest.run, rest.First, rest.Count, true, Buffer, AdCount);
  if (node.Size % kBlockBytes) {
    YmfsLog(3, 'I', node.Vcb, u"Adjusting final AD :%d [%lld]",
            reinterpret_cast<const UdfLongAd*>(Buffer + (done ? done - 1 : 0) * YMFS_LONG_AD_SIZE)->ExtentLength,
            node.Size);
  }
  return done * YMFS_LONG_AD_SIZE;
}

ULONG YmfsMakeAedImage(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PUCHAR Buffer, ULONG BufferSize, PULONG McbIndex,
                       PULONG AdCount, ULONG OwnRsn, ULONG NextRsn, BOOLEAN ContinueSplitRun,
                       PSTREAM_ENTRY StreamInfo) {
  const Extents node = ExtentsOf(FcbOrDcb, StreamInfo);
  if (BufferSize < YMFS_AED_HEADER_SIZE + YMFS_LONG_AD_SIZE) return 0;
  const ULONG room = std::min(BufferSize, YMFS_SECTOR_SIZE) - YMFS_AED_HEADER_SIZE;
  const ULONG size = node.Directory ? YMFS_SHORT_AD_SIZE : YMFS_LONG_AD_SIZE;
  PUCHAR descriptors = Buffer + YMFS_AED_HEADER_SIZE;
  const ULONG indexBefore = *McbIndex;
  ULONG written = 0;
  if (ContinueSplitRun) {
    const Remainder rest = RemainderOf(node, *McbIndex, *AdCount);
    written = YmfsMakeAdsForAedFromExtMcb(IrpContext, FcbOrDcb, descriptors, room, *McbIndex, AdCount, StreamInfo);
    if (rest.Readable && rest.Count && !written) {
      YmfsLog(1, 'E', node.Vcb, u"The rest of a run of %d sectors does not fit one AED", rest.run.Sectors);
      YmfsRaiseStatus(IrpContext, STATUS_DISK_FULL);
    }
  } else {
    written = YmfsMakeAdsFromExtMcb(IrpContext, FcbOrDcb, descriptors, room, McbIndex, AdCount, nullptr, StreamInfo);
    if (*McbIndex == indexBefore && *McbIndex < YmfsMcbNumberOfRuns(node.Map)) {
      YmfsLog(1, 'E', node.Vcb, u"Run %d does not fit one AED", *McbIndex);
      YmfsRaiseStatus(IrpContext, STATUS_DISK_FULL);
    }
  }
  if (*McbIndex < YmfsMcbNumberOfRuns(node.Map)) {
    // Runs left over need a next AED; the last one of the chain cannot name one.
    if (NextRsn == 0) {
      YmfsLog(1, 'E', node.Vcb, u"Runs from %d left over after the last AED at %d", *McbIndex, OwnRsn);
      return 0;
    }
    if (node.Directory) {
      PutShort(descriptors + written, kContinuationLength, NextRsn);
    } else {
      PutLong(descriptors + written, kContinuationLength, NextRsn, 0);
    }
    written += size;
  }
  UdfAllocationExtentDescriptor head{};
  head.PreviousAllocationExtentLocation = 0;
  head.LengthOfAllocationDescriptors = written;
  std::memcpy(Buffer, &head, sizeof(head));
  UdfFinishDescriptorTag(Buffer, YMFS_AED_HEADER_SIZE + written, UDF_TAG_AED, node.Vcb->TagSerialNumber, OwnRsn);
  return YMFS_AED_HEADER_SIZE + written;
}

NTSTATUS YmfsMakeAdsExtImagesFromFcb(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PFCB FcbOrDcb,
                                     PLARGE_MCB McbWritingDataLocation, KGlobalBufferUseFile* MetadataExtImage,
                                     PULONG McbIndex, PULONG AdCount, BOOLEAN ContinueSplitRun,
                                     PSTREAM_ENTRY StreamInfo) {
  if (!IrpContext || !FcbOrDcb || !McbWritingDataLocation || !MetadataExtImage) {
    YmfsLog(1, 'E', nullptr, u"InvalidParameters IrpContext=%p,FcbOrDcb=%p, McbWritingDataLocation=%p", IrpContext,
            FcbOrDcb, McbWritingDataLocation);
    return STATUS_INVALID_PARAMETER;
  }
  const Extents node = ExtentsOf(FcbOrDcb, StreamInfo);
  PVCB vcb = node.Vcb;
  const ULONG aeds = YmfsMcbGetMappedLength(node.AllocMap, TRUE);
  if (aeds == 0) {
    YmfsLog(1, 'E', vcb, u"Function is failed. McbIndex=%08X, NumOfRunsExtMCB=%08X", *McbIndex,
            YmfsMcbNumberOfRuns(node.Map));
    return STATUS_FILE_CORRUPT_ERROR;
  }
  // AED n lies at RSN AedRsn + n, which the chain's tags and continuations name; the allocation map gives
  // its plan key, the key of AED 0 plus n (outside a full flush the keys run ahead of the RSNs by the
  // entries that kept their place).
  ULONG firstKey = 0;
  auto planned = [&](ULONG n, PULONG rsn, PULONG key) {
    const bool ok = YmfsMcbLookupEntryWithSector(node.AllocMap, n, TRUE, key, nullptr, nullptr, nullptr, nullptr) &&
                    *key != YMFS_HOLE_LSN && (n == 0 || *key == firstKey + n);
    if (!ok) YmfsLog(1, 'E', vcb, u"Function is failed.Rtn=%d, Lbn=%08X ", 0, n);
    if (n == 0) firstKey = *key;
    *rsn = node.AedRsn + n;
    return ok;
  };
  NTSTATUS status = STATUS_SUCCESS;
  KPooledBuffer image;
  image.Allocate(KPOOL_PAGED, YMFS_SECTOR_SIZE, jov::PoolTag("Mq28"));
  jov::TerminationHandler release([&] { image.Free(); });
  auto data = static_cast<PUCHAR>(image.Buffer);
  for (ULONG n = 0; n < aeds; ++n) {
    ULONG ownRsn = 0, nextRsn = 0, imageSector = 0, ownKey = 0, nextKey = 0;
    if (!planned(n, &ownRsn, &ownKey) || (n + 1 < aeds && !planned(n + 1, &nextRsn, &nextKey)))
      return STATUS_FILE_CORRUPT_ERROR;
    if (!YmfsMcbLookupEntryWithSector(McbWritingDataLocation, ownKey, TRUE, &imageSector, nullptr, nullptr, nullptr,
                                      nullptr) ||
        imageSector == YMFS_HOLE_LSN) {
      YmfsLog(1, 'E', vcb, u"Function is failed.Rtn=%d, Lbn=%08X ", 0, ownRsn);
      return STATUS_FILE_CORRUPT_ERROR;
    }
    RtlZeroMemory(data, YMFS_SECTOR_SIZE);
    const ULONG used = YmfsMakeAedImage(IrpContext, FcbOrDcb, data, YMFS_SECTOR_SIZE, McbIndex, AdCount, ownRsn,
                                        nextRsn, n == 0 && ContinueSplitRun, StreamInfo);
    if (used == 0 || used > YMFS_SECTOR_SIZE) {
      YmfsLog(1, 'E', vcb, u"Function is failed. AddSize=%08X ", used);
      return STATUS_FILE_CORRUPT_ERROR;
    }
    // One AED is one sector.
    status = YmfsPlaceMetadataImage(IrpContext, vcb, isFlushAll, MetadataExtImage, data, YMFS_SECTOR_SIZE, imageSector,
                                    ownRsn, u"Metadata AED write err[STS0x%08x]",
                                    u"Metadata AED FS cache write err[STS0x%08x]");
    if (!NT_SUCCESS(status)) return status;
  }
  return status;
}
