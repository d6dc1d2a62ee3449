// The Extended File Entry image of a node.
#include "metadata_writer/fe_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "metadata_writer/ad_images.h"
#include "metadata_writer/ad_sizing.h"
#include "metadata_writer/fid_images.h"
#include "metadata_writer/image_place.h"
#include "metadata_writer/realloc.h"
#include "structures/ecma167.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "structures/osta_unicode.h"
#include "structures/udf_crc.h"
#include "support/error_log.h"
#include "support/kbuffer.h"

namespace {

constexpr ULONG kFixed = YMFS_EFE_FIXED_SIZE;  // 216
constexpr ULONG kEaHeader = 24;
constexpr ULONG kHashEaHead = 56;
constexpr UCHAR kTypeFile = 5;
constexpr UCHAR kTypeSymlink = 12;
constexpr UCHAR kTypeStreamDirectory = 13;
constexpr USHORT kFlagArchive = 0x0020;
constexpr USHORT kFlagStream = 0x2000;
constexpr USHORT kAllocInEntry = 3;
constexpr ULONG kContinuationLength = 0xC0000800;
constexpr char kHashIdentifier[] = "*Zarv JOVFS Hash";

template <typename T>
void Put(PUCHAR at, T value) {
  std::memcpy(at, &value, sizeof(value));
}

// What the table of kinds gives an entry.
struct EntryValues {
  ULONG TagLocation;
  ULONG PlanKey;
  ULONG State;
  USHORT Flags;
  UCHAR FileType;
  ULONG Permissions;
  USHORT LinkCount;
  ULONG64 InformationLength;
  PLARGE_MCB Map;
  bool Directory;  // short descriptors, extents counted in sectors
  ULONG AdsOffset;
  ULONG Room;
};

ULONG HashAttributeLength(const FILE_HASH_ENTRY* entry) { return (ULONG{entry->HashLength} + 59) & ~3u; }

std::vector<const FILE_HASH_ENTRY*> HashEntries(PFCB Fcb) {
  std::vector<const FILE_HASH_ENTRY*> entries;
  if (!Fcb->HashEaList.Flink) return entries;
  for (PLIST_ENTRY l = Fcb->HashEaList.Flink; l != &Fcb->HashEaList; l = l->Flink)
    entries.push_back(CONTAINING_RECORD(l, FILE_HASH_ENTRY, Links));
  return entries;
}

// The extended attribute area of the file hashes at Entry + 216; returns L_EA.
ULONG PutHashAttributes(PVCB Vcb, PUCHAR Entry, ULONG TagLocation, const std::vector<const FILE_HASH_ENTRY*>& hashes) {
  PUCHAR header = Entry + kFixed;
  Put<ULONG>(header + 16, kEaHeader);  // implementation attributes follow the header
  Put<ULONG>(header + 20, 0xFFFFFFFF);
  UdfFinishDescriptorTag(header, kEaHeader, UDF_TAG_EAHD, Vcb->TagSerialNumber, TagLocation);
  ULONG at = kFixed + kEaHeader;
  for (const FILE_HASH_ENTRY* hash : hashes) {
    PUCHAR ea = Entry + at;
    const ULONG length = HashAttributeLength(hash);
    Put<ULONG>(ea, 2048);
    ea[4] = 1;
    Put<ULONG>(ea + 8, length);
    Put<ULONG>(ea + 12, ULONG{hash->HashLength} + 8);
    std::memcpy(ea + 17, kHashIdentifier, sizeof(kHashIdentifier) - 1);
    ea[40] = 6;
    USHORT sum = 0;
    for (ULONG i = 0; i < 48; ++i) sum = static_cast<USHORT>(sum + ea[i]);
    Put<USHORT>(ea + 48, sum);
    Put<USHORT>(ea + 50, hash->HashType);
    Put<USHORT>(ea + 52, hash->HashLength);
    std::memcpy(ea + kHashEaHead, hash->Hash, hash->HashLength);
    at += length;
  }
  return at - kFixed;
}

struct Component {
  UCHAR Type;
  const WCHAR* Name;
  LONG Count;
};

std::vector<Component> SplitTarget(PCUNICODE_STRING Target) {
  std::vector<Component> components;
  const LONG count = Target->Buffer ? Target->Length / sizeof(WCHAR) : 0;
  const WCHAR* s = Target->Buffer;
  for (LONG at = 0; at < count;) {
    LONG end = at;
    while (end < count && s[end] != u'\\') ++end;
    const LONG n = end - at;
    if (n == 0) {
      // A leading separator names the root; a run of separators counts as one.
      if (at == 0) components.push_back({2, nullptr, 0});
    } else if (n == 2 && s[at] == u'.' && s[at + 1] == u'.') {
      components.push_back({3, nullptr, 0});
    } else if (n == 1 && s[at] == u'.') {
      components.push_back({4, nullptr, 0});
    } else {
      components.push_back({5, s + at, n});
    }
    at = end + 1;
  }
  return components;
}

void LogPlanMiss(PVCB Vcb, PLARGE_MCB Location, ULONG Key, ULONG Found, ULONG64 UniqueId, const std::u16string& name,
                 BOOLEAN ret) {
  YmfsLog(1, 'E', Vcb, u"Function is failed. Vsn=%08X, Lsn=%08X, UniqueID=%I64X, Name=%s, ret=%d", Key, Found, UniqueId,
          name.c_str(), ret);
  auto dump = [&](PLARGE_MCB map) {
    ULONG vsn = 0, lsn = 0, count = 0;
    for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(map, i, TRUE, &vsn, &lsn, &count, nullptr, nullptr); ++i)
      YmfsLog(1, 'E', Vcb, u"MCB[%d] Vsn=%08X, Lsn=%08X, SecCnt=%d", i, vsn, lsn, count);
  };
  YmfsLog(1, 'E', Vcb, u"McbWritingDataLocation");
  dump(Location);
  YmfsLog(1, 'E', Vcb, u"Vcb->Metadata.MetadataMCB");
  dump(&Vcb->Metadata.MetadataMCB);
}

[[noreturn]] void Corrupt(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR Message) {
  YmfsLog(1, 'E', Vcb, Message);
  YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
}

}  // namespace

LONG YmfsMakePathComponents(PIRP_CONTEXT IrpContext, PVCB Vcb, PCUNICODE_STRING Target, PUCHAR Buffer, ULONG Room) {
  const std::vector<Component> components = SplitTarget(Target);
  ULONG needed = 0;
  for (const Component& c : components) {
    needed += sizeof(UdfPathComponent);
    if (c.Type != 5) continue;
    ULONG id = 16;
    const LONG size = c.Count >= 256 ? -1 : UDFGetCompressSize(c.Count, &id, c.Name);
    if (size < 0 || size > 254) {
      YmfsLog(1, 'E', Vcb, u"Length of ComponentIdentifier is illegal: %d", size);
      return -1;
    }
    needed += static_cast<ULONG>(size);
  }
  if (Room < needed) {
    YmfsLog(1, 'E', Vcb, u"FE cannot included PathComponent. ComponentLength:%d, RemainSizeInExtent:%d", needed, Room);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  ULONG at = 0;
  for (const Component& c : components) {
    Buffer[at] = c.Type;
    Buffer[at + 1] = 0;
    Put<USHORT>(Buffer + at + 2, 0);
    at += sizeof(UdfPathComponent);
    if (c.Type == 5) {
      ULONG id = 16;
      const LONG size = UDFGetCompressSize(c.Count, &id, c.Name);
      UDFCompressUnicode(c.Count, id, c.Name, Buffer + at);
      Buffer[at - sizeof(UdfPathComponent) + 1] = static_cast<UCHAR>(size);
      at += static_cast<ULONG>(size);
    }
  }
  return static_cast<LONG>(at);
}

BOOLEAN YmfsMakeFeFromFcbSub(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PFCB FcbOrDcb,
                             PLARGE_MCB McbWritingDataLocation, KGlobalBufferUseFile* MetadataExtImage,
                             PULONG McbIndex, PULONG AdCount, PBOOLEAN NeedAed, USHORT Kind,
                             PSTREAM_ENTRY StreamInfo) {
  if (!IrpContext || !FcbOrDcb || !McbWritingDataLocation || !MetadataExtImage ||
      (Kind == YMFS_FE_KIND_STREAM && !StreamInfo)) {
    YmfsLog(1, 'E', nullptr, u"InvalidParameters IrpContext=%p,FcbOrDcb=%p, McbWritingDataLocation=%p", IrpContext,
            FcbOrDcb, McbWritingDataLocation);
    YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = FcbOrDcb->Vcb;
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsMakeFeFromFcbSub Vcb=NULL");
    return FALSE;
  }
  const bool nodeIsFile = YmfsIsFile(FcbOrDcb);
  EntryValues v{};
  std::u16string name(FcbOrDcb->ExactCaseLongName.Buffer ? FcbOrDcb->ExactCaseLongName.Buffer : u"",
                      FcbOrDcb->ExactCaseLongName.Length / sizeof(WCHAR));
  if (Kind == YMFS_FE_KIND_STREAM_DIRECTORY) {
    ULONG fids = 0;
    USHORT links = 0;
    const NTSTATUS sized = jov::SehTry(
        [&] {
          YmfsCalculateFIDLengthAndDirCountofStream(IrpContext, FcbOrDcb, &fids, &links);
          return STATUS_SUCCESS;
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
    if (!NT_SUCCESS(sized)) {
      YmfsLog(1, 'E', vcb, u"FidSize Calc Failed for Stream Dir.");
      return FALSE;
    }
    v = {FcbOrDcb->StreamDirIcbLbn, FcbOrDcb->StreamDirFeImageVsn, FcbOrDcb->StreamDirState, kAllocInEntry,
         kTypeStreamDirectory, 0x7FFF, 0, fids, nullptr, false, kFixed, YMFS_INLINE_FID_ROOM};
    name = u"$StreamDir";
  } else if (Kind == YMFS_FE_KIND_STREAM) {
    v = {StreamInfo->FeRsn, StreamInfo->FeImageVsn, StreamInfo->FcbState, kFlagArchive, kTypeFile, 0x7FFF, 1,
         StreamInfo->FileSize, &StreamInfo->ExtMcb, false, StreamInfo->AdsOffset,
         YMFS_SECTOR_SIZE > StreamInfo->AdsOffset ? YMFS_SECTOR_SIZE - StreamInfo->AdsOffset : 0};
    name.assign(StreamInfo->Name.Buffer ? StreamInfo->Name.Buffer : u"", StreamInfo->Name.Length / sizeof(WCHAR));
  } else {
    USHORT links = 1;
    if (nodeIsFile) {
      links = (FcbOrDcb->FcbState & FCB_STATE_HAS_STREAMS) ? 2 : 1;
    } else {
      links = (FcbOrDcb->FcbState & FCB_STATE_STREAM) ? 0 : FcbOrDcb->Specific.Dcb.DirCounts;
    }
    v = {FcbOrDcb->FeRsn, FcbOrDcb->FeImageVsn, FcbOrDcb->FcbState, FcbOrDcb->FileFlags, FcbOrDcb->FileTypes,
         FcbOrDcb->Permissions, links, static_cast<ULONG64>(FcbOrDcb->Header.FileSize.QuadPart), &FcbOrDcb->ExtMcb,
         YmfsIsDirectory(FcbOrDcb) != FALSE, FcbOrDcb->AdsOffset,
         FcbOrDcb->FeSize > FcbOrDcb->AdsOffset ? FcbOrDcb->FeSize - FcbOrDcb->AdsOffset : 0};
  }

  ULONG imageSector = 0;
  const BOOLEAN found =
      YmfsMcbLookupEntryWithSector(McbWritingDataLocation, v.PlanKey, TRUE, &imageSector, nullptr, nullptr, nullptr,
                                   nullptr);
  if (!found || imageSector == YMFS_HOLE_LSN) {
    LogPlanMiss(vcb, McbWritingDataLocation, v.PlanKey, imageSector, FcbOrDcb->UniqueID, name, found);
    return FALSE;
  }

  KPooledBuffer buffer;
  buffer.Allocate(KPOOL_PAGED, YMFS_SECTOR_SIZE, jov::PoolTag("Mq28"));
  jov::TerminationHandler release([&] { buffer.Free(); });
  auto entry = static_cast<PUCHAR>(buffer.Buffer);
  RtlZeroMemory(entry, YMFS_SECTOR_SIZE);

  // The fixed part.
  Put<USHORT>(entry + 20, 4);  // strategy type
  Put<USHORT>(entry + 24, 1);  // maximum number of entries
  entry[27] = v.FileType;
  Put<ULONG>(entry + 36, 0xFFFFFFFF);
  Put<ULONG>(entry + 40, 0xFFFFFFFF);
  Put<ULONG>(entry + 44, v.Permissions);
  Put<USHORT>(entry + 48, v.LinkCount);
  USHORT typeAndZone;
  std::memcpy(&typeAndZone, vcb->RecordingDateAndTime, sizeof(typeAndZone));
  const LARGE_INTEGER* times[] = {&FcbOrDcb->LastAccessTime, &FcbOrDcb->LastWriteTime, &FcbOrDcb->CreationTime,
                                  &FcbOrDcb->LastAttributeTime};
  for (ULONG i = 0; i < 4; ++i) {
    UdfTimestamp stamp;
    YmfsNtTimeToUdfTimestamp(typeAndZone, &times[i]->QuadPart, &stamp);
    std::memcpy(entry + 80 + 12 * i, &stamp, sizeof(stamp));
  }
  Put<ULONG>(entry + 128, 1);  // checkpoint
  // A stream directory that is delete-pending (its last stream deleted) is not written: the file's
  // entry names none.
  const ULONG streamDirState = FcbOrDcb->StreamDcb ? FcbOrDcb->StreamDcb->FcbState : FcbOrDcb->StreamDirState;
  const bool mainWithStreams = Kind == YMFS_FE_KIND_NODE && (FcbOrDcb->FcbState & FCB_STATE_HAS_STREAMS) &&
                               !(streamDirState & YMFS_FCB_NOT_WRITTEN);
  if (mainWithStreams) {
    UdfLongAd icb{};
    icb.ExtentLength = FcbOrDcb->StreamDirIcbLength;
    icb.LogicalBlockNumber = FcbOrDcb->StreamDirIcbLbn;
    Put(entry + 152, icb);
  }
  std::memcpy(entry + 168, vcb->ImplementationIdentifier, sizeof(vcb->ImplementationIdentifier));
  Put<ULONG64>(entry + 200, FcbOrDcb->UniqueID);

  // File hashes.
  ULONG eaLength = 0;
  if (Kind == YMFS_FE_KIND_NODE && (v.FileType == kTypeFile || v.FileType == YMFS_FILE_TYPE_NO_EXECUTE)) {
    const std::vector<const FILE_HASH_ENTRY*> hashes = HashEntries(FcbOrDcb);
    ULONG total = kEaHeader;
    for (const FILE_HASH_ENTRY* hash : hashes) total += HashAttributeLength(hash);
    if (!hashes.empty()) {
      if (total > YMFS_SECTOR_SIZE - kFixed) Corrupt(IrpContext, vcb, u"Extended attributes do not fit the entry");
      eaLength = PutHashAttributes(vcb, entry, v.TagLocation, hashes);
    }
  }
  // The descriptors follow the attributes; the room never reaches past them or past the sector.
  const ULONG adsAt = kFixed + eaLength;
  const ULONG end = v.AdsOffset + v.Room;
  const ULONG start = std::max(v.AdsOffset, adsAt);
  const ULONG room = std::min(end > start ? end - start : 0, YMFS_SECTOR_SIZE - adsAt);
  PUCHAR area = entry + adsAt;

  USHORT flags = v.Flags;
  ULONG adLength = 0;
  ULONG64 recorded = 0;
  ULONG64 information = v.InformationLength;
  if ((flags & 0x7) == kAllocInEntry) {
    if (v.FileType == kTypeSymlink && Kind == YMFS_FE_KIND_NODE) {
      const LONG written = YmfsMakePathComponents(IrpContext, vcb, &FcbOrDcb->SymlinkTarget, area, room);
      if (written < 0) return FALSE;
      adLength = static_cast<ULONG>(written);
      information = adLength;  // the entry's length is that of its components
    } else if (Kind == YMFS_FE_KIND_STREAM_DIRECTORY) {
      adLength = YmfsMakeInlineFidsofStreamFromDcbSub(IrpContext, FcbOrDcb, area);
      information = adLength;
    } else if (Kind == YMFS_FE_KIND_NODE && YmfsIsDirectory(FcbOrDcb)) {
      adLength = YmfsMakeInlineFidsFromDcbSub(IrpContext, FcbOrDcb, area);
      information = adLength;
    } else {
      // Data kept in the entry: never longer than the entry holds.
      if (information > room) Corrupt(IrpContext, vcb, u"Data in the entry longer than the entry's room");
      adLength = static_cast<ULONG>(information);
    }
  } else {
    if (Kind == YMFS_FE_KIND_STREAM_DIRECTORY) Corrupt(IrpContext, vcb, u"ERROR Case Stream Dir!!!!!!");
    const ULONG64 sectors = (information + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE;
    const NTSTATUS counted = YmfsMcbNumberOfRecordedSectors(v.Map, v.Directory ? 1 : 0, sectors, &recorded);
    if (!NT_SUCCESS(counted)) {
      YmfsLog(1, 'E', vcb, u"Count RecordedSectors failed...");
      YmfsRaiseStatus(IrpContext, counted);
    }
    *McbIndex = 0;
    *AdCount = 0;
    adLength = YmfsMakeAdsFromExtMcb(IrpContext, FcbOrDcb, area, room, McbIndex, AdCount, NeedAed,
                                     Kind == YMFS_FE_KIND_STREAM ? StreamInfo : nullptr);
    const ULONG runs = YmfsMcbNumberOfRuns(v.Map);
    if (adLength == 0 && information > 0 && *McbIndex >= runs && !(NeedAed && *NeedAed))
      Corrupt(IrpContext, vcb, u"Exception Occured.");
    if (*McbIndex < runs || (NeedAed && *NeedAed)) {
      PLARGE_MCB aeds = Kind == YMFS_FE_KIND_STREAM ? &StreamInfo->AllocMcb : &FcbOrDcb->AllocMcb;
      const ULONG aedRsn = Kind == YMFS_FE_KIND_STREAM ? StreamInfo->FirstAedRsn : FcbOrDcb->FirstAedRsn;
      ULONG lsn = 0;
      if (YmfsMcbNumberOfRuns(aeds) == 0) Corrupt(IrpContext, vcb, u"Exception Occured for not AllocMcb");
      if (!YmfsMcbGetNextEntryWithSector(aeds, 0, TRUE, nullptr, &lsn, nullptr, nullptr, nullptr))
        Corrupt(IrpContext, vcb, u"Exception Occured for not GetNextEntry");
      if (lsn == YMFS_HOLE_LSN && !YmfsMcbGetNextEntryWithSector(aeds, 1, TRUE, nullptr, &lsn, nullptr, nullptr, nullptr))
        Corrupt(IrpContext, vcb, u"Exception Occured for bad Lsn");
      const ULONG size = v.Directory ? YMFS_SHORT_AD_SIZE : YMFS_LONG_AD_SIZE;
      if (adLength + size > room) Corrupt(IrpContext, vcb, u"No room for the continuation descriptor");
      if (v.Directory) {
        UdfShortAd ad{kContinuationLength, aedRsn};
        Put(area + adLength, ad);
      } else {
        UdfLongAd ad{};
        ad.ExtentLength = kContinuationLength;
        ad.LogicalBlockNumber = aedRsn;
        Put(area + adLength, ad);
      }
      adLength += size;
    }
    const bool fileDescriptors = Kind != YMFS_FE_KIND_NODE || nodeIsFile;
    flags = static_cast<USHORT>((flags & ~0x7) | (fileDescriptors ? 1 : 0));
  }
  if (Kind == YMFS_FE_KIND_STREAM || (Kind == YMFS_FE_KIND_NODE && nodeIsFile && (FcbOrDcb->FcbState & FCB_STATE_STREAM)))
    flags |= kFlagStream;
  Put<USHORT>(entry + 34, flags);
  Put<ULONG64>(entry + 56, information);
  Put<ULONG64>(entry + 64, information + (mainWithStreams ? FcbOrDcb->NamedStreamsSize : 0));
  Put<ULONG64>(entry + 72, recorded);
  Put<ULONG>(entry + 208, eaLength);
  Put<ULONG>(entry + 212, adLength);
  UdfFinishDescriptorTag(entry, kFixed + eaLength + adLength, UDF_TAG_EFE, vcb->TagSerialNumber, v.TagLocation);

  const NTSTATUS status =
      YmfsPlaceMetadataImage(IrpContext, vcb, isFlushAll, MetadataExtImage, entry, YMFS_SECTOR_SIZE, imageSector,
                             v.TagLocation, u"Metadata Extent write err[STS0x%08x]",
                             u"Metadata EFE FS cache write err[STS0x%08x]");
  if (!NT_SUCCESS(status)) YmfsRaiseStatus(IrpContext, status);
  if (vcb->DebugFlags & 0x2) {
    YmfsLog(1, 'I', vcb, u"MetadataExtImage->Write[%I64X] NodeType=%X, FcbState = %08X, RSN[%08X]=%02X",
            ULONG64{imageSector} * YMFS_SECTOR_SIZE, FcbOrDcb->Header.NodeTypeCode, v.State, v.TagLocation, entry[0]);
  }
  return TRUE;
}
