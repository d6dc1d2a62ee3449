// File Identifier Descriptors of directories and stream directories.
#include "metadata_writer/fid_images.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "metadata_writer/image_place.h"
#include "structures/ecma167.h"
#include "structures/extent_map.h"
#include "structures/metadata_map.h"
#include "structures/osta_unicode.h"
#include "structures/udf_crc.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kNotRecorded = FCB_STATE_DELETE_ON_CLOSE | FCB_STATE_GHOST | FCB_STATE_PROXY_FILE;
constexpr UCHAR kParentOfDirectory = 0x0A;  // directory and parent
constexpr UCHAR kParentOfFile = 0x08;

template <typename Visit>
void ForEachChild(PDCB Dcb, Visit visit) {
  PLIST_ENTRY head = &Dcb->Specific.Dcb.ChildList;
  for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) visit(CONTAINING_RECORD(link, FCB, ParentDcbLinks));
}

template <typename Visit>
void ForEachStreamRecord(PFCB Fcb, Visit visit) {
  PLIST_ENTRY head = &Fcb->StreamEntryList;
  for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink)
    visit(CONTAINING_RECORD(link, STREAM_ENTRY, Links));
}

// The name a child is recorded under: the name as it stood on the disc when its display name was
// changed on reading, else its name.
PCUNICODE_STRING RecordedName(PFCB Fcb) {
  return Fcb->UntranslatedName.Buffer ? &Fcb->UntranslatedName : &Fcb->ExactCaseLongName;
}

// Padded FID length of a name; -1 when the name cannot be recorded.
LONG FidSizeOf(PCUNICODE_STRING Name) {
  ULONG id = 16;
  const LONG count = Name && Name->Buffer ? Name->Length / sizeof(WCHAR) : 0;
  const LONG size = count ? UDFGetCompressSize(count, &id, Name->Buffer) : 0;
  if (size < 0 || size > 255) return -1;
  return static_cast<LONG>((YMFS_FID_FIXED_SIZE + size + 3) & ~3u);
}

// The entry a directory's parent FID names: the owning file of a stream directory, the root itself,
// or the parent directory.
PFCB ParentTarget(PIRP_CONTEXT IrpContext, PDCB Dcb) {
  PFCB target = Dcb->ParentDcb;
  if (Dcb->FcbState & FCB_STATE_STREAM) {
    target = Dcb->MainFcb;
  } else if (Dcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) {
    target = Dcb;
  }
  if (!target) {
    YmfsLog(1, 'E', Dcb->Vcb, u"FcbOrDcb is NULL.");
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  return target;
}

bool IsStreamFile(PFCB Fcb) { return YmfsIsFile(Fcb) && (Fcb->FcbState & FCB_STATE_STREAM); }

// Writes one FID: header, name, zero padding, tag.
ULONG PutFid(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, ULONG TagLocation, UCHAR Characteristics, ULONG IcbRsn,
             ULONG64 UniqueId, PCUNICODE_STRING Name) {
  const LONG padded = FidSizeOf(Name);
  if (padded < 0) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_FILE_CORRUPT_ERROR);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  RtlZeroMemory(Buffer, static_cast<ULONG>(padded));
  UdfFileIdentifierDescriptor head{};
  head.FileVersionNumber = 1;
  head.FileCharacteristics = Characteristics;
  head.Icb.ExtentLength = YMFS_SECTOR_SIZE;
  head.Icb.LogicalBlockNumber = IcbRsn;
  head.Icb.UdfUniqueId = static_cast<ULONG>(UniqueId);
  const LONG count = Name && Name->Buffer ? Name->Length / sizeof(WCHAR) : 0;
  if (count) {
    ULONG id = 16;
    const LONG size = UDFGetCompressSize(count, &id, Name->Buffer);
    UDFCompressUnicode(count, id, Name->Buffer, Buffer + YMFS_FID_FIXED_SIZE);
    head.LengthOfFileIdentifier = static_cast<UCHAR>(size);
  }
  std::memcpy(Buffer, &head, YMFS_FID_FIXED_SIZE);
  UdfFinishDescriptorTag(Buffer, static_cast<ULONG>(padded), UDF_TAG_FID, Vcb->TagSerialNumber, TagLocation);
  return static_cast<ULONG>(padded);
}

void LogNamed(PVCB Vcb, PCUNICODE_STRING Name, PCWSTR WithName, PCWSTR WithoutName, ULONG A, ULONG B = 0,
              ULONG C = 0) {
  if (Name && Name->Length) {
    std::u16string name(Name->Buffer, Name->Length / sizeof(WCHAR));
    YmfsLog(1, 'E', Vcb, WithName, name.c_str(), A, B, C);
  } else {
    YmfsLog(1, 'E', Vcb, WithoutName, A, B, C);
  }
}

[[noreturn]] void Corrupt(PIRP_CONTEXT IrpContext) { YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR); }

// A 2048-byte scratch buffer for one FID at a time.
struct Scratch {
  explicit Scratch(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Size = YMFS_SECTOR_SIZE) {
    buffer.Allocate(KPOOL_PAGED, Size, jov::PoolTag("MqFI"));
    if (!buffer.Buffer) {
      YmfsLog(1, 'E', Vcb, u"can not allocate an FID buffer");
      YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
    }
    RtlZeroMemory(buffer.Buffer, Size);
  }
  ~Scratch() { buffer.Free(); }
  PUCHAR get() const { return static_cast<PUCHAR>(buffer.Buffer); }
  KPooledBuffer buffer;
};

}  // namespace

BOOLEAN YmfsFidIsRecorded(PFCB Child) {
  if (Child->FcbState & kNotRecorded) return FALSE;
  return !(YmfsIsDirectory(Child) && (Child->FcbState & FCB_STATE_STREAM));
}

ULONG YmfsMakeFidFromFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG TagLocation, BOOLEAN Parent, PUCHAR Buffer) {
  if (Parent) {
    return PutFid(IrpContext, Fcb->Vcb, Buffer, TagLocation, YmfsIsDirectory(Fcb) ? kParentOfDirectory : kParentOfFile,
                  Fcb->FeRsn, Fcb->UniqueID, nullptr);
  }
  return PutFid(IrpContext, Fcb->Vcb, Buffer, TagLocation, Fcb->FileCharacteristics, Fcb->FeRsn, Fcb->UniqueID,
                RecordedName(Fcb));
}

ULONG YmfsMakeFidofStreamFromFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG TagLocation, PUCHAR Buffer,
                                 PSTREAM_ENTRY StreamInfo) {
  return PutFid(IrpContext, Fcb->Vcb, Buffer, TagLocation, 0, StreamInfo->FeRsn, Fcb->UniqueID, &StreamInfo->Name);
}

BOOLEAN YmfsCalculateFIDLengthAndDirCount(PIRP_CONTEXT IrpContext, PDCB Dcb, PULONG TotalLength, PUSHORT LinkCount) {
  if (!Dcb) {
    YmfsLog(1, 'E', nullptr, u"FcbOrDcb is NULL.");
    Corrupt(IrpContext);
  }
  ULONG total = YMFS_PARENT_FID_SIZE;
  USHORT links = 1;
  ForEachChild(Dcb, [&](PFCB child) {
    if (!YmfsFidIsRecorded(child)) return;
    const LONG size = FidSizeOf(RecordedName(child));
    if (size < 0) {
      YmfsLog(1, 'E', Dcb->Vcb, u"Exception occured with status %08X", STATUS_FILE_CORRUPT_ERROR);
      Corrupt(IrpContext);
    }
    child->FidSize = static_cast<ULONG>(size);
    total += child->FidSize;
    if (YmfsIsDirectory(child) && links != 0xFFFF) ++links;
  });
  *TotalLength = (total + 3) & ~3u;
  *LinkCount = links;
  return TRUE;
}

BOOLEAN YmfsCalculateFIDLengthAndDirCountofStream(PIRP_CONTEXT IrpContext, PFCB Fcb, PULONG TotalLength,
                                                  PUSHORT LinkCount) {
  if (!Fcb) {
    YmfsLog(1, 'E', nullptr, u"FcbOrDcb is NULL.");
    Corrupt(IrpContext);
  }
  ULONG total = YMFS_PARENT_FID_SIZE;
  ForEachStreamRecord(Fcb, [&](PSTREAM_ENTRY stream) {
    const LONG size = FidSizeOf(&stream->Name);
    if (size < 0) {
      YmfsLog(1, 'E', Fcb->Vcb, u"Exception occured with status %08X", STATUS_FILE_CORRUPT_ERROR);
      Corrupt(IrpContext);
    }
    total += static_cast<ULONG>(size);
  });
  *TotalLength = (total + 3) & ~3u;
  *LinkCount = 1;
  return TRUE;
}

ULONG YmfsMakeInlineFidsFromDcbSub(PIRP_CONTEXT IrpContext, PDCB Dcb, PUCHAR Destination) {
  PVCB vcb = Dcb->Vcb;
  Scratch scratch(IrpContext, vcb);
  if ((Dcb->FileFlags & 0x7) != 3) {
    YmfsLog(1, 'E', vcb, u"Not AD_INLINE");
    Corrupt(IrpContext);
  }
  const ULONG space = Dcb->FeSize > Dcb->AdsOffset ? Dcb->FeSize - Dcb->AdsOffset : 0;
  if (space < YMFS_PARENT_FID_SIZE) {
    YmfsLog(1, 'E', vcb, u"Space of FID Extent is not enough");
    Corrupt(IrpContext);
  }
  ULONG total = YmfsMakeFidFromFcb(IrpContext, ParentTarget(IrpContext, Dcb), Dcb->FeRsn, TRUE, Destination);
  ULONG position = 0;
  ForEachChild(Dcb, [&](PFCB child) {
    if (!YmfsFidIsRecorded(child)) return;
    if (IsStreamFile(child)) child->StreamIndex = position++;
    const ULONG size = YmfsMakeFidFromFcb(IrpContext, child, Dcb->FeRsn + total / YMFS_SECTOR_SIZE, FALSE,
                                          scratch.get());
    if (size > space - total) {
      YmfsLog(1, 'E', vcb, u"Space of FID Extent is not enough");
      YmfsLog(1, 'E', vcb, u"MakeFidFromFcb err");
      Corrupt(IrpContext);
    }
    std::memcpy(Destination + total, scratch.get(), size);
    RtlZeroMemory(scratch.get(), size);
    total += size;
  });
  return total;
}

ULONG YmfsMakeInlineFidsofStreamFromDcbSub(PIRP_CONTEXT IrpContext, PFCB Fcb, PUCHAR Destination) {
  PVCB vcb = Fcb->Vcb;
  Scratch scratch(IrpContext, vcb);
  const ULONG location = Fcb->StreamDirIcbLbn;
  ULONG total = YmfsMakeFidFromFcb(IrpContext, Fcb, location, TRUE, Destination);
  if (Fcb->StreamDirState & kNotRecorded) return total;
  ULONG index = 0;
  ForEachStreamRecord(Fcb, [&](PSTREAM_ENTRY stream) {
    stream->StreamIndex = index++;
    const ULONG size = YmfsMakeFidofStreamFromFcb(IrpContext, Fcb, location, scratch.get(), stream);
    if (size > YMFS_INLINE_FID_ROOM - total) {
      YmfsLog(1, 'E', vcb, u"Function return failse with status %08X, FIDRsn=%08X", STATUS_FILE_CORRUPT_ERROR,
              location);
      Corrupt(IrpContext);
    }
    std::memcpy(Destination + total, scratch.get(), size);
    RtlZeroMemory(scratch.get(), size);
    total += size;
  });
  return total;
}

ULONG YmfsMakeOutlineFidsFromDcbSub(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PDCB Dcb,
                                    PLARGE_MCB McbWritingDataLocation, KGlobalBufferUseFile* MetadataExtImage) {
  PVCB vcb = Dcb->Vcb;
  if ((Dcb->FileFlags & 0x7) == 3) {
    YmfsLog(1, 'E', vcb, u"Not AD_OutLine");
    Corrupt(IrpContext);
  }
  ULONG lsn = 0, sectors = 0, imageSector = 0;
  if (!YmfsMcbLookupEntryWithSector(&Dcb->ExtMcb, 0, TRUE, &lsn, &sectors, nullptr, nullptr, nullptr) ||
      lsn == YMFS_HOLE_LSN) {
    YmfsLog(1, 'E', vcb, u"Function return failse ret=%d, FIDRsn=%08X", 0, Dcb->FidRsn);
    Corrupt(IrpContext);
  }
  if (!YmfsMcbLookupEntryWithSector(McbWritingDataLocation, Dcb->FidImageVsn, TRUE, &imageSector, nullptr, nullptr,
                                    nullptr, nullptr) ||
      imageSector == YMFS_HOLE_LSN) {
    YmfsLog(1, 'E', vcb, u"Function return failse ret=%d, ImageIndexSector=%08X", 0, Dcb->FidImageVsn);
    Corrupt(IrpContext);
  }
  const ULONG extent = sectors * YMFS_SECTOR_SIZE;
  Scratch scratch(IrpContext, vcb);
  KPooledBuffer fids;
  fids.Allocate(KPOOL_PAGED, std::max(extent, YMFS_SECTOR_SIZE), jov::PoolTag("MqFI"));
  jov::TerminationHandler release([&] { fids.Free(); });
  if (!fids.Buffer) {
    YmfsLog(1, 'E', vcb, u"can not allocate an FID buffer for MetaExtFile");
    YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  }
  auto data = static_cast<PUCHAR>(fids.Buffer);
  RtlZeroMemory(data, std::max(extent, YMFS_SECTOR_SIZE));
  if (extent < YMFS_PARENT_FID_SIZE) {
    YmfsLog(1, 'E', vcb, u"Remain Extent size is None. RemainSizeInExtent[%d]", extent);
    Corrupt(IrpContext);
  }
  ULONG total = YmfsMakeFidFromFcb(IrpContext, ParentTarget(IrpContext, Dcb), Dcb->FidRsn, TRUE, data);
  ULONG position = 0;
  ForEachChild(Dcb, [&](PFCB child) {
    if (!YmfsFidIsRecorded(child)) return;
    if (IsStreamFile(child)) child->StreamIndex = position++;
    PCUNICODE_STRING name = &child->ExactCaseLongName;
    const ULONG left = extent - total;
    if (left == 0) {
      LogNamed(vcb, name, u"Remain Extent size is None. Name[%s] RemainSizeInExtent[%d]",
               u"Remain Extent size is None. RemainSizeInExtent[%d]", left);
      Corrupt(IrpContext);
    }
    const ULONG size = YmfsMakeFidFromFcb(IrpContext, child, Dcb->FidRsn + total / YMFS_SECTOR_SIZE, FALSE,
                                          scratch.get());
    if (size > left) {
      LogNamed(vcb, name,
               u"Remain Extent size err. Name[%s] TotalFidsSize[0x%x] RemainSizeInExtent[0x%x] FidSize[0x%x]",
               u"Remain Extent size err. TotalFidsSize[0x%x] RemainSizeInExtent[0x%x] FidSize[0x%x]", total, left, size);
      Corrupt(IrpContext);
    }
    std::memcpy(data + total, scratch.get(), size);
    RtlZeroMemory(scratch.get(), size);
    total += size;
  });

  const ULONG length = (total + YMFS_SECTOR_SIZE - 1) & ~(YMFS_SECTOR_SIZE - 1);
  const NTSTATUS status = YmfsPlaceMetadataImage(IrpContext, vcb, isFlushAll, MetadataExtImage, data, length, imageSector,
                                                 Dcb->FidRsn, u"Remain Extent Write err %08X",
                                                 u"Metadata EFE FS cache write err[STS0x%08x]");
  if (!NT_SUCCESS(status)) YmfsRaiseStatus(IrpContext, status);
  return total;
}

void RwkfsCalcStreamFileCountAndSize(PIRP_CONTEXT IrpContext, PFCB Fcb, PDCB Dcb, PULONG Count, PULONG64 TotalSize) {
  *Count = 0;
  *TotalSize = 0;
  PVCB vcb = Dcb ? Dcb->Vcb : Fcb ? Fcb->Vcb : nullptr;
  std::u16string name;
  if (Dcb && Dcb->ExactCaseLongName.Length)
    name.assign(Dcb->ExactCaseLongName.Buffer, Dcb->ExactCaseLongName.Length / sizeof(WCHAR));
  if (!Dcb || !YmfsIsDirectory(Dcb) || !(Dcb->FcbState & FCB_STATE_STREAM)) {
    if (name.empty()) {
      YmfsLog(3, 'D', vcb, u"Dir (0x%x): is not StreamDirectory.", Dcb ? Dcb->FcbState : 0);
    } else {
      YmfsLog(3, 'D', vcb, u"Dir[%s](0x%x): is not StreamDirectory.", name.c_str(), Dcb->FcbState);
    }
    return;
  }
  ForEachChild(Dcb, [&](PFCB child) {
    if (!(child->FcbState & FCB_STATE_STREAM) || (child->FcbState & kNotRecorded) || child->MainFcb != Fcb) return;
    ++*Count;
    *TotalSize += static_cast<ULONG64>(child->Header.FileSize.QuadPart);
  });
  if (name.empty()) {
    YmfsLog(3, 'D', vcb, u"Dir(0x%X): StreamFileCount[0x%x] TotalStreamSize[0x%I64x]", Dcb->FcbState, *Count,
            *TotalSize);
  } else {
    YmfsLog(3, 'D', vcb, u"Dir[%s](0x%X): StreamFileCount[0x%x] TotalStreamSize[0x%I64x]", name.c_str(), Dcb->FcbState,
            *Count, *TotalSize);
  }
}

NTSTATUS RwkfsCalcStreamFileInfo(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Index, PULONG Count, PULONG NameLength,
                                 PWCHAR Name) {
  constexpr ULONG kNameBytes = 256;
  *Count = 0;
  *NameLength = 0;
  if (!(Fcb->FcbState & FCB_STATE_HAS_STREAMS)) return STATUS_SUCCESS;
  PCUNICODE_STRING found = nullptr;
  auto consider = [&](ULONG position, PCUNICODE_STRING name) {
    if (position == Index) found = name;
    ++*Count;
  };
  if (IsListEmpty(&Fcb->StreamEntryList)) {
    PDCB dir = Fcb->StreamDcb;
    if (dir && YmfsIsDirectory(dir) && (dir->FcbState & FCB_STATE_STREAM)) {
      ForEachChild(dir, [&](PFCB child) {
        // A stream deleted on close still counts while a handle is open on it.
        const bool deleted = (child->FcbState & FCB_STATE_DELETE_ON_CLOSE) && child->UncleanCount == 0;
        if (!IsStreamFile(child) || deleted || (child->FcbState & (FCB_STATE_GHOST | FCB_STATE_PROXY_FILE)) ||
            child->MainFcb != Fcb)
          return;
        consider(child->StreamIndex, &child->ExactCaseLongName);
      });
    }
  } else {
    ForEachStreamRecord(Fcb, [&](PSTREAM_ENTRY stream) { consider(stream->StreamIndex, &stream->Name); });
  }
  std::u16string dirName(Fcb->ExactCaseLongName.Buffer ? Fcb->ExactCaseLongName.Buffer : u"",
                         Fcb->ExactCaseLongName.Length / sizeof(WCHAR));
  if (found) {
    *NameLength = found->Length;
    if (Name) std::memcpy(Name, found->Buffer, std::min<ULONG>(found->Length, kNameBytes));
    std::u16string streamName(found->Buffer, found->Length / sizeof(WCHAR));
    YmfsLog(3, 'D', Fcb->Vcb, u"Dir[%s](0x%X): StreamFileCount[%d] Index[%d] Name[%s]", dirName.c_str(), Fcb->FcbState,
            *Count, Index, streamName.c_str());
  } else {
    YmfsLog(3, 'D', Fcb->Vcb, u"Dir(0x%X): StreamFileCount[%d] Index[%d]", Fcb->FcbState, *Count, Index);
  }
  return STATUS_SUCCESS;
}

PFCB YmfsGetFirstChild(PFCB Fcb) {
  PDCB dir = Fcb->StreamDcb;
  if (!dir || IsListEmpty(&dir->Specific.Dcb.ChildList)) return nullptr;
  return CONTAINING_RECORD(dir->Specific.Dcb.ChildList.Flink, FCB, ParentDcbLinks);
}
