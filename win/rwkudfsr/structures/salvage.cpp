// Salvaged control blocks: files rebuilt at mount from the local EFE cache file.
//
// A file created on a cartridge whose metadata was not written before the medium went away is found
// again in the medium's EFE cache file. Each record of that file carries the file's FID, its Extended
// File Entry and allocation extent descriptor blocks and, for a file with a stream, the stream
// directory's entry (its FIDs inside it), the stream's entry and the stream's descriptor blocks. The
// three routines here are the twins of the initialisation, the fill and the directory build; they take
// every descriptor from the record, check much less, never touch the disc and never mark the volume.
//
// The record is a local file and as untrusted as the medium: every block the salvage takes must lie
// inside the record and carry an intact tag of the kind it is taken for, and a stream directory names
// only as many streams as the record holds entries for (one). A record that does not hold what its
// descriptors name is refused and the file stays unsalvaged.
#include "support/error_log.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "structures/udf_tag.h"

namespace {

constexpr PCWSTR kStatusReport = u"Changing the state of the volume finished. ";

// The readable bytes of the entry block at Entry (its tag), at most one block; 0 when the block's fixed
// part does not lie inside the record.
ULONG ReadableInRecord(PYMFS_SALVAGE_RECORD Record, const UCHAR* Entry) {
  if (!Record || !Record->Data || Record->Length < SVG_FILE_AEDS || Entry < Record->Data) return 0;
  const ULONG64 offset = static_cast<ULONG64>(Entry - Record->Data);
  if (offset >= Record->Length || Record->Length - offset < sizeof(UdfExtendedFileEntry)) return 0;
  return static_cast<ULONG>(std::min<ULONG64>(Record->Length - offset, YMFS_SECTOR_SIZE));
}

}  // namespace

const UCHAR* YmfsSalvageBlock(PIRP_CONTEXT IrpContext, PVCB Vcb, PYMFS_SALVAGE_RECORD Record, ULONG64 Offset,
                              USHORT TagIdentifier) {
  if (!Record || !Record->Data || Offset > Record->Length || Record->Length - Offset < YMFS_SECTOR_SIZE) {
    YmfsLog(1, 'E', Vcb, u"Salvage record holds no block at %I64d.", Offset);
    return nullptr;
  }
  const UCHAR* block = Record->Data + Offset;
  const USHORT tag = reinterpret_cast<const UdfDescriptorTag*>(block)->TagIdentifier;
  if (tag != TagIdentifier || !YmfsCheckDescriptorCRCAndChecksum(IrpContext, block, YMFS_SECTOR_SIZE)) {
    YmfsLog(1, 'E', Vcb, u"Salvage record block at %I64d is not a valid descriptor (tag %d, expected %d).", Offset,
            tag, TagIdentifier);
    return nullptr;
  }
  return block;
}

BOOLEAN YmfsInitializeFcbOrDcbForSVG(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry,
                                     PYMFS_SALVAGE_RECORD Record) {
  const ULONG readable = ReadableInRecord(Record, Entry);
  if (!readable) {
    YmfsLog(1, 'E', Vcb, u"Salvage record holds no entry block.");
    return FALSE;
  }
  if (!YmfsSalvageBlock(IrpContext, Vcb, Record, static_cast<ULONG64>(Entry - Record->Data), UDF_TAG_EFE))
    return FALSE;
  return YmfsFillFromEntry(IrpContext, Vcb, Fcb, Entry + sizeof(UdfDescriptorTag), readable,
                           YmfsFillSource{nullptr, FALSE, Record});
}

BOOLEAN YmfsInitializeFcbForSVG(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry,
                                PYMFS_SALVAGE_RECORD Record) {
  if (Fcb->FcbCondition != FcbNeedsToBeInitialized) return TRUE;
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"Vcb is NULL.");
    return FALSE;
  }
  if (!YmfsInitializeFcbOrDcbForSVG(IrpContext, Vcb, Fcb, Entry, Record)) {
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  Fcb->InRecoveryReqList = 0;
  return YmfsDetectParityOverlap(IrpContext, Vcb, Fcb);
}

BOOLEAN YmfsInitializeDcbForSVG(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, const UCHAR* Entry,
                                BOOLEAN BuildChildren, PFCB MainFcb, PYMFS_SALVAGE_RECORD Record) {
  if (Dcb->FcbCondition != FcbNeedsToBeInitialized) return TRUE;
  if (!YmfsInitializeFcbForSVG(IrpContext, Vcb, Dcb, Entry, Record)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  if (!YmfsDirectoryToBeWalked(IrpContext, Vcb, Dcb, "YmfsInitializeDcbForSVG", __LINE__)) return TRUE;

  // The FIDs lie inside the entry block, behind the extended attributes.
  const ULONG readable = ReadableInRecord(Record, Entry);
  const ULONG64 size = static_cast<ULONG64>(Dcb->Header.FileSize.QuadPart);
  if (Dcb->AdsOffset > readable || size > readable - Dcb->AdsOffset) {
    YmfsLog(1, 'E', Vcb, u"FIDs run past the salvage record (%I64d bytes at %d).", size, Dcb->AdsOffset);
    return FALSE;
  }
  const UCHAR* data = Entry + Dcb->AdsOffset;
  const UCHAR* streamEntry = Entry + YMFS_SECTOR_SIZE;  // the record's one stream entry follows
  ULONG streamCounter = 0;
  ULONG files = 0;
  ULONG droppedBad = 0;
  // Losing the last stream during the walk does not mark the directory bad; the end of the walk does.
  Dcb->FcbState |= FCB_STATE_BUILDING;
  jov::TerminationHandler finish([&] { Dcb->FcbState &= ~FCB_STATE_BUILDING; });
  for (ULONG64 offset = 0; offset + sizeof(UdfFileIdentifierDescriptor) < size;) {
    const UCHAR* fid = data + offset;
    const auto head = reinterpret_cast<const UdfFileIdentifierDescriptor*>(fid);
    const ULONG fidSize =
        (sizeof(UdfFileIdentifierDescriptor) + head->LengthOfImplementationUse + head->LengthOfFileIdentifier + 3) & ~3u;
    if (offset + fidSize > size) {
      YmfsLog(1, 'E', Vcb, u"FIDs run past the salvage record (%I64d bytes at %d).", size, Dcb->AdsOffset);
      return FALSE;
    }
    offset += fidSize;
    if (head->FileCharacteristics & (0x02 | 0x04 | 0x08)) continue;  // directories, deleted, parent

    PFCB child = YmfsCreateFileChild(IrpContext, Vcb, Dcb, fidSize, fid, MainFcb, &streamCounter);
    if (child && BuildChildren) {
      // The record holds the entry of one stream only; a second stream has nothing to be built from.
      bool held = files++ == 0 && ReadableInRecord(Record, streamEntry);
      if (!held) YmfsLog(1, 'E', Vcb, u"Salvage record holds no entry for stream %d.", files - 1);
      held = held && YmfsSalvageBlock(IrpContext, Vcb, Record, static_cast<ULONG64>(streamEntry - Record->Data),
                                      UDF_TAG_EFE);
      if (!held || !YmfsInitializeFcbForSVG(IrpContext, Vcb, child, streamEntry, Record)) {
        YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
        YmfsLog(3, 'D', Vcb, u"Fail to itnitialize this FCB/DCB.(FCB is file case)");
        return FALSE;
      }
    }
    if (child && (child->FcbState & FCB_STATE_BAD)) {
      YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
      YmfsLog(3, 'D', Vcb, u"FCB/DCB is removed from Parent DCB.");
      ++droppedBad;
    }
  }
  if (droppedBad && IsListEmpty(&Dcb->Specific.Dcb.ChildList)) Dcb->FcbState |= FCB_STATE_BAD;
  return TRUE;
}
