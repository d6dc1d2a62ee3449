// The partial rewrite of a directory's FIDs.
#include "metadata_writer/fid_partial.h"

#include <algorithm>
#include <vector>

#include "metadata_writer/fid_images.h"
#include "metadata_writer/image_place.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kChunkSize = 0x20000;  // 128 KiB collected at a time
constexpr ULONG kChunkFlush = 0x10000;  // written out once more than 64 KiB are collected
constexpr ULONG kImageGranule = 0x10000;

// The directory checks both routines start with; STATUS_UNSUCCESSFUL with the reason logged.
NTSTATUS CheckTarget(PDCB Dcb) {
  PVCB vcb = Dcb ? Dcb->Vcb : nullptr;
  if (!Dcb) {
    YmfsLog(1, 'E', vcb, u"Target Dcb is NULL");
  } else if (!YmfsIsDirectory(Dcb)) {
    YmfsLog(1, 'E', vcb, u"Target Dcb is not Directory");
  } else if (Dcb->FcbState & FCB_STATE_STREAM) {
    YmfsLog(1, 'E', vcb, u"Stream Directory is not target");
  } else {
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// The runs of a directory's FID stream, taken one after the other as the FIDs reach into them.
class FidRuns {
 public:
  FidRuns(PIRP_CONTEXT IrpContext, PDCB Dcb) : irpContext_(IrpContext), dcb_(Dcb) {}
  // The RSN of the sector holding stream byte Offset; further runs are taken while End lies beyond
  // the runs taken so far, so that a FID stays whole across a run's end.
  ULONG TagFor(ULONG Offset, ULONG End) {
    while (Offset >= taken_) Take();
    auto run = std::find_if(runs_.rbegin(), runs_.rend(), [&](const Run& r) { return r.Start <= Offset; });
    const ULONG tag = run->Rsn + (Offset - run->Start) / YMFS_SECTOR_SIZE;
    while (End > taken_) Take();
    return tag;
  }

 private:
  struct Run {
    ULONG Start;  // stream byte offset of the run
    ULONG Rsn;
  };
  void Take() {
    PVCB vcb = dcb_->Vcb;
    if (runs_.size() >= YmfsMcbNumberOfRuns(&dcb_->ExtMcb)) {
      YmfsLog(1, 'E', vcb, u"Mcb Count failed");
      YmfsRaiseStatus(irpContext_, STATUS_FILE_CORRUPT_ERROR);
    }
    const ULONG index = static_cast<ULONG>(runs_.size());
    LONGLONG offset = 0, address = 0, bytes = 0;
    if (!YmfsMcbGetNextEntryWithByte(&dcb_->ExtMcb, index, TRUE, &offset, &address, &bytes, nullptr, nullptr) ||
        address < 0 || bytes <= 0) {
      YmfsLog(1, 'E', vcb, u"YmfsMcbGetNextEntryWithByte failed for LastIndex (Index=%d)", index);
      YmfsRaiseStatus(irpContext_, STATUS_FILE_CORRUPT_ERROR);
    }
    // A directory's map holds RSN * 128 in its sector words.
    runs_.push_back(Run{taken_, static_cast<ULONG>(address / YMFS_SECTOR_SIZE) >> 7});
    taken_ += static_cast<ULONG>(bytes);
  }
  PIRP_CONTEXT irpContext_;
  PDCB dcb_;
  ULONG taken_ = 0;
  std::vector<Run> runs_;
};

}  // namespace

NTSTATUS RwkfsMakeFidImage(PIRP_CONTEXT IrpContext, PDCB Dcb, KGlobalBufferUseFile* FidImage, PLONG ImageLength,
                           ULONG From) {
  *ImageLength = 0;
  NTSTATUS status = CheckTarget(Dcb);
  if (!NT_SUCCESS(status)) return status;
  PVCB vcb = Dcb->Vcb;
  PFCB parent = Dcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB ? Dcb : Dcb->ParentDcb;
  if (!parent) {
    YmfsLog(1, 'E', vcb, u"Parent Directory is NULL");
    return STATUS_UNSUCCESSFUL;
  }
  if (!FidImage || FidImage->GetSize() == 0) {
    YmfsLog(1, 'E', vcb, u"Fid Image is size zero. Status = 0x%x ", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  KPooledBuffer chunk;
  chunk.Allocate(KPOOL_PAGED, kChunkSize, jov::PoolTag("Mq28"));
  if (!chunk.Buffer) {
    YmfsLog(1, 'E', vcb, u"Fid buffer is NULL");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler release([&] { chunk.Free(); });
  auto data = static_cast<PUCHAR>(chunk.Buffer);
  RtlZeroMemory(data, kChunkSize);

  return jov::SehTry(
      [&] {
        FidRuns runs(IrpContext, Dcb);
        ULONG stream = 0;     // bytes of the FID stream built (or passed over) so far
        ULONG written = 0;    // bytes of it already in the image
        bool building = From == 0;
        auto put = [&](PFCB fcb, BOOLEAN isParent) {
          const ULONG size = isParent ? YMFS_PARENT_FID_SIZE : fcb->FidSize;
          if (!building) {
            // A FID that ends before From is only counted; the chunk starts at the sector holding the
            // first FID built.
            if (stream + size <= From) {
              stream += size;
              return;
            }
            building = true;
            written = stream & ~(YMFS_SECTOR_SIZE - 1);
          }
          const ULONG tag = runs.TagFor(stream, stream + (size ? size : 1));
          const ULONG built = YmfsMakeFidFromFcb(IrpContext, fcb, tag, isParent, data + (stream - written));
          stream += built;
          if (stream - written > kChunkFlush) {
            // Whole sectors go out; the partial sector stays at the chunk's start.
            const ULONG out = (stream - written) & ~(YMFS_SECTOR_SIZE - 1);
            const NTSTATUS w = FidImage->Write(out, data, written);
            if (!NT_SUCCESS(w)) {
              YmfsLog(1, 'E', vcb, u"Fid Image write failed. Status = 0x%x ", w);
              YmfsRaiseStatus(IrpContext, w);
            }
            const ULONG left = stream - written - out;
            RtlMoveMemory(data, data + out, left);
            RtlZeroMemory(data + left, kChunkSize - left);
            written += out;
          }
        };
        put(parent, TRUE);
        PLIST_ENTRY head = &Dcb->Specific.Dcb.ChildList;
        for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
          PFCB child = CONTAINING_RECORD(link, FCB, ParentDcbLinks);
          // The same entries as the sizing and the other FID writers record.
          if (YmfsFidIsRecorded(child)) put(child, FALSE);
        }
        const ULONG rest = (stream - written + YMFS_SECTOR_SIZE - 1) & ~(YMFS_SECTOR_SIZE - 1);
        if (rest) {
          const NTSTATUS w = FidImage->Write(rest, data, written);
          if (!NT_SUCCESS(w)) {
            YmfsLog(1, 'E', vcb, u"Fid Image write failed. Status = 0x%x ", w);
            YmfsRaiseStatus(IrpContext, w);
          }
        }
        *ImageLength = static_cast<LONG>(stream);
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', vcb, u"Catch exception state %08X", code);
        *ImageLength = 0;
        return code;
      });
}

void YmfsMakeOutlinePartialFidsFromDcbSubSub(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB McbWritingDataLocation,
                                             KGlobalBufferUseFile* MetadataExtImage, KGlobalBufferUseFile* FidImage,
                                             ULONG ImageOffset, ULONG SectorCount, ULONG Position, ULONG ImageVsn,
                                             PLONG BytesRewritten) {
  PVCB vcb = Dcb->Vcb;
  const ULONG bytes = SectorCount * YMFS_SECTOR_SIZE;
  KPooledBuffer buffer;
  buffer.Allocate(KPOOL_PAGED, std::max(bytes, YMFS_SECTOR_SIZE), jov::PoolTag("Mq28"));
  jov::TerminationHandler release([&] { buffer.Free(); });
  if (!buffer.Buffer || SectorCount == 0) {
    YmfsLog(1, 'E', vcb, u"Fid buffer is NULL");
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  auto data = static_cast<PUCHAR>(buffer.Buffer);
  NTSTATUS status = FidImage->Read(bytes, data, ImageOffset);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"[%x]Faild read FID image size=%lu Offst=%lu FIDsize=%llu", status, bytes, ImageOffset,
            static_cast<ULONG64>(Dcb->Header.FileSize.QuadPart));
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  ULONG imageSector = 0, mapped = 0;
  if (!YmfsMcbLookupEntryWithSector(McbWritingDataLocation, ImageVsn, TRUE, &imageSector, &mapped, nullptr, nullptr,
                                    nullptr) ||
      imageSector == YMFS_HOLE_LSN || mapped < SectorCount) {
    YmfsLog(1, 'E', vcb, u"YmfsMcbLookupEntryWithSector failed. Vsn=%08X, Lsn=%08X ", ImageVsn, imageSector);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  // The image, its cache mirror at (RSN + 512) * 2048 and the volume's image extents, in one place.
  status = YmfsPlaceMetadataImage(IrpContext, vcb, FALSE, MetadataExtImage, data, bytes, imageSector, Position >> 7,
                                  u"Remain Extent Write err %08X", u"FS cache FID write err[STS0x%08x]");
  if (!NT_SUCCESS(status)) YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  *BytesRewritten += static_cast<LONG>(bytes);
}

NTSTATUS YmfsMakeOutlinePartialFidsFromDcbSub(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB McbWritingDataLocation,
                                              KGlobalBufferUseFile* MetadataExtImage, PLONG BytesRewritten) {
  *BytesRewritten = 0;
  NTSTATUS status = CheckTarget(Dcb);
  if (!NT_SUCCESS(status)) return status;
  PVCB vcb = Dcb->Vcb;
  KGlobalBufferUseFile fidImage;
  LONG rewritten = 0;
  jov::TerminationHandler finish([&](bool abnormal) {
    fidImage.Free();
    if (abnormal) {
      YmfsLog(1, 'E', vcb, u"Exception occured.");
      rewritten = 0;
    }
    *BytesRewritten = rewritten;
    YmfsFreeFcbEntryList(Dcb);
  });
  const ULONG64 fileSize = static_cast<ULONG64>(Dcb->Header.FileSize.QuadPart);
  const ULONG64 imageSize = std::max<ULONG64>((fileSize + kImageGranule - 1) & ~ULONG64{kImageGranule - 1},
                                              kImageGranule);
  status = fidImage.Allocate(KFILEBUF_FILE, imageSize, jov::PoolTag("MqME"), FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Fid Image allocate err. Status = 0x%x ", status);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  // Only the FIDs from the first extent to rewrite on are built: the extents before it keep their place.
  ULONG from = 0;
  for (PLIST_ENTRY link = Dcb->FcbEntryList.Flink; link != &Dcb->FcbEntryList; link = link->Flink) {
    PFID_EXTENT_ENTRY entry = CONTAINING_RECORD(link, FID_EXTENT_ENTRY, Links);
    if (entry->ImageVsn != 0) break;
    from += entry->SectorCount * YMFS_SECTOR_SIZE;
  }
  LONG length = 0;
  status = RwkfsMakeFidImage(IrpContext, Dcb, &fidImage, &length, from);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Fid make image failed. Status = 0x%x ", status);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  if (static_cast<ULONG>(length) != static_cast<ULONG>(fileSize)) {
    YmfsLog(1, 'E', vcb, u"Fid make image size. Status = 0x%x ", STATUS_FILE_CORRUPT_ERROR);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  ULONG offset = 0;
  PLIST_ENTRY head = &Dcb->FcbEntryList;
  for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
    PFID_EXTENT_ENTRY entry = CONTAINING_RECORD(link, FID_EXTENT_ENTRY, Links);
    if (entry->ImageVsn != 0) {
      YmfsMakeOutlinePartialFidsFromDcbSubSub(IrpContext, Dcb, McbWritingDataLocation, MetadataExtImage, &fidImage,
                                              offset, entry->SectorCount, entry->Position, entry->ImageVsn, &rewritten);
    }
    offset += entry->SectorCount * YMFS_SECTOR_SIZE;
  }
  return STATUS_SUCCESS;
}
