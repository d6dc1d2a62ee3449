// The free-space pictures of a rewritable volume, rebuilt from the control-block tree before the close
// writes them: the metadata bitmap (one bit per sector of the metadata partition) and the Unallocated
// Space Bitmap (one bit per sector of the disc's physical partition).
//
// A sector is in use when a recorded node uses it: its file entry, its identifier extents, its
// allocation extents and, for file data, the sectors of its runs on the written disc (the unused tail
// of a file's last 32-sector block stays free). Named streams count like files, whether the file's
// stream directory is open or only its stream records are kept. The metadata file's own sectors are
// taken from the Unallocated Space Bitmap last.
//
// A range already taken or outside a bitmap is left as it is (the bitmap logs it); only a file whose
// last run is shorter than its unused tail is an error.
#include <cstring>

#include "drive/drive_medium.h"
#include "format/format.h"
#include "metadata_writer/volume_flush.h"
#include "structures/extent_map.h"
#include "support/error_log.h"
#include "support/klist.h"

namespace {

constexpr ULONG kNone = 0xFFFFFFFF;
constexpr ULONG kNotRecorded = FCB_STATE_DELETE_ON_CLOSE | FCB_STATE_GHOST | FCB_STATE_PROXY_FILE;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kFidPositionUnit = 128;
constexpr ULONG kTempTag = jov::PoolTag("Mq15");
constexpr ULONG kListTag = jov::PoolTag("MqUD");
constexpr UCHAR kSectorMode = 1;
constexpr UCHAR kBlockMode = 0;

KSpaceBitmap& MetadataSpacePool(PVCB Vcb) { return Vcb->SpaceBitmaps[YMFS_SPACE_BITMAP_METADATA]; }
KSpaceBitmap& UnallocatedSpaceBitmap(PVCB Vcb) { return Vcb->SpaceBitmaps[YMFS_SPACE_BITMAP_UNALLOCATED]; }

void Take(KSpaceBitmap& Bitmap, ULONG Lsn, ULONG Sectors) {
  if (Sectors) Bitmap.PopSpace({Lsn, Sectors}, FALSE);
}

// The sectors of the allocation extents.
ULONG AllocationSectors(PLARGE_MCB AllocMcb) {
  ULONG total = 0, vsn, lsn, count;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(AllocMcb, i, kSectorMode, &vsn, &lsn, &count, nullptr, nullptr);
       ++i) {
    total += count;
  }
  return total;
}

// The data runs of a file or stream on the written disc. The last run's unused tail (the rest of the
// file's last 32-sector block) stays free.
NTSTATUS TakeData(PVCB Vcb, PLARGE_MCB ExtMcb, ULONG64 FileSize) {
  const ULONG runs = YmfsMcbNumberOfRuns(ExtMcb);
  const ULONG tail = static_cast<ULONG>((FileSize + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE % kBlockSectors);
  for (ULONG i = 0; i < runs; ++i) {
    ULONG vsn, lsn, count, type, slot;
    if (!YmfsMcbGetNextEntryWithSector(ExtMcb, i, kBlockMode, &vsn, &lsn, &count, &type, &slot)) break;
    if (lsn == kNone || type == YMD_AD_INTERPRET_NOALLOC_NOREC || type == YMD_AD_INTERPRET_NO_ZONE) continue;
    if (slot != Vcb->LastWrittenSlot) continue;
    if (i + 1 == runs && tail != 0) {
      const ULONG unused = kBlockSectors - tail;
      if (count <= unused) {
        YmfsLog(1, 'E', Vcb, u"Illegal File Allocation detected ESC=%d, TS=%d.", count, unused);
        return STATUS_UNRECOGNIZED_VOLUME;
      }
      count -= unused;
    }
    Take(UnallocatedSpaceBitmap(Vcb), lsn, count);
  }
  return STATUS_SUCCESS;
}

// A named stream kept only as a stream record.
NTSTATUS TakeStreamRecord(PVCB Vcb, PSTREAM_ENTRY Stream, ULONG Base) {
  if (Stream->FcbState & kNotRecorded) return STATUS_SUCCESS;
  if (Stream->FeRsn != kNone) Take(MetadataSpacePool(Vcb), Base + Stream->FeRsn, 1);
  if (Stream->FirstAedRsn != kNone) {
    Take(MetadataSpacePool(Vcb), Base + Stream->FirstAedRsn, AllocationSectors(&Stream->AllocMcb));
  }
  return TakeData(Vcb, &Stream->ExtMcb, Stream->FileSize);
}

// The named streams of a file: through its open stream directory, or through its stream records.
NTSTATUS TakeStreams(PVCB Vcb, PFCB Fcb, ULONG Base) {
  NTSTATUS status = STATUS_SUCCESS;
  if (PDCB dir = Fcb->StreamDcb) {
    status = RwkfsrSetFileAllocationToBitmap(Vcb, dir, Base);
    KList children(&dir->Specific.Dcb.ChildList, offsetof(FCB, ParentDcbLinks), TRUE);
    for (PVOID child = children.GetHead(); NT_SUCCESS(status) && child; child = children.GetNext(child)) {
      status = RwkfsrSetFileAllocationToBitmap(Vcb, static_cast<PFCB>(child), Base);
    }
  } else {
    if (Fcb->StreamDirIcbLbn != kNone && Fcb->StreamDirIcbLbn != 0) {
      Take(MetadataSpacePool(Vcb), Base + Fcb->StreamDirIcbLbn, 1);
    }
    KList records(&Fcb->StreamEntryList, offsetof(STREAM_ENTRY, Links), TRUE);
    for (PVOID record = records.GetHead(); NT_SUCCESS(status) && record; record = records.GetNext(record)) {
      status = TakeStreamRecord(Vcb, static_cast<PSTREAM_ENTRY>(record), Base);
    }
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Map Stream Directory to Bitmap err %08X", status);
  return status;
}

}  // namespace

NTSTATUS RwkfsrSetFileAllocationToBitmap(PVCB Vcb, PFCB Fcb, ULONG Base) {
  if (!Vcb || !Fcb) {
    YmfsLog(1, 'E', Vcb, u"Vcb(%p) or Fcb(%p) is invalid.", Vcb, Fcb);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (Fcb->FcbState & kNotRecorded) return STATUS_SUCCESS;
  KSpaceBitmap& metadata = MetadataSpacePool(Vcb);
  if (Fcb->FeRsn != kNone) Take(metadata, Base + Fcb->FeRsn, 1);
  if (YmfsIsDirectory(Fcb) && Fcb->FidRsn != kNone && !(Fcb->FcbState & FCB_STATE_STREAM)) {
    ULONG vsn, position, count;
    for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(&Fcb->ExtMcb, i, kSectorMode, &vsn, &position, &count, nullptr,
                                                    nullptr);
         ++i) {
      if (position != kNone) Take(metadata, Base + position / kFidPositionUnit, count);
    }
  }
  if (Fcb->FirstAedRsn != kNone) Take(metadata, Base + Fcb->FirstAedRsn, AllocationSectors(&Fcb->AllocMcb));
  if (YmfsIsFile(Fcb)) {
    const NTSTATUS status = TakeData(Vcb, &Fcb->ExtMcb, static_cast<ULONG64>(Fcb->Header.FileSize.QuadPart));
    if (!NT_SUCCESS(status)) return status;
  }
  if (Fcb->FcbState & FCB_STATE_HAS_STREAMS) return TakeStreams(Vcb, Fcb, Base);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrCreateMetadataBitmap(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  NTSTATUS status = RwkfsrCheckRewritableMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  const ULONG bits = Vcb->Metadata.BitmapBits;
  const ULONG roundedBits = (bits + 31) & ~31u;
  KPooledBuffer temp;
  temp.Allocate(KPOOL_PAGED, roundedBits / 8 ? roundedBits / 8 : 4, kTempTag);
  if (!temp.Buffer) {
    YmfsLog(1, 'E', Vcb, u"allocate buffer of Bitmap error for temp.");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler freeTemp([&] { temp.Free(); });
  std::memset(temp.Buffer, 0xFF, roundedBits / 8);
  RTL_BITMAP onDisc;
  RtlInitializeBitMap(&onDisc, static_cast<PULONG>(temp.Buffer), roundedBits);
  KSpaceBitmap& pool = MetadataSpacePool(Vcb);
  pool.Release();
  const ULONG base = Vcb->PhysicalPartition.StartLsn + Vcb->Metadata.StartRsn;
  if (!pool.Initialize(base, &onDisc)) {
    YmfsLog(1, 'E', Vcb, u"Failed initialize MetadataSpacePool");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  Take(pool, base + Vcb->FsdRsn, 2);
  YmfsDcbList dirs{0, 0, Vcb->DirCounts + 1, nullptr};
  dirs.Items = static_cast<PDCB*>(ExAllocatePoolWithTag(NonPagedPool, dirs.Capacity * sizeof(PDCB), kListTag));
  if (!dirs.Items) {
    YmfsLog(1, 'E', Vcb, u"UnfinishDcbList alloc error.");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler freeList([&] { ExFreePool(dirs.Items); });
  status = STATUS_SUCCESS;
  for (PFCB node = Vcb->RootDcb; node; node = YmfsGetNextFcbTopDownWithDcbList(IrpContext, node, &dirs)) {
    if (!NT_SUCCESS(RwkfsrSetFileAllocationToBitmap(Vcb, node, base))) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
  }
  if (NT_SUCCESS(status)) Vcb->FreeSpaceTable[0] = pool.GetFreeCount(FALSE) - (roundedBits - bits);
  YmfsLog(3, 'D', Vcb, u"Function End %08X", status);
  return status;
}

NTSTATUS RwkfsrCreateUSB(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  const NTSTATUS status = RwkfsrCheckRewritableMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  KSpaceBitmap& usb = UnallocatedSpaceBitmap(Vcb);
  const ULONG start = Vcb->PhysicalPartition.StartLsn;
  auto take = [&](ULONG lsn, ULONG sectors, PCWSTR refused) {
    if (!usb.PopSpace({lsn, sectors}, FALSE)) YmfsLog(1, 'I', Vcb, refused, lsn, sectors);
  };
  const ULONG entrySectors = Vcb->Metadata.AedCount + 1;
  take(start + Vcb->Metadata.FeRsn, entrySectors, u"Failed PopSpace1 Lsn=%d LenSects=%d");
  ULONG vsn, lsn, count;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(&Vcb->Metadata.MetadataMCB, i, kSectorMode, &vsn, &lsn, &count,
                                                  nullptr, nullptr);
       ++i) {
    if (lsn == kNone) {
      YmfsLog(1, 'E', Vcb, u"Lsn=-1! Skip this element... Vbn=%I64d,Count=%I64d,Index=%d", LONGLONG{vsn},
              LONGLONG{count}, i);
      continue;
    }
    take(lsn, count, u"Failed PopSpace2 Lsn=%d LenSects=%d");
  }
  take(start + Vcb->Metadata.MirrorFeRsn, entrySectors, u"Failed PopSpace3 Lsn=%d LenSects=%d");
  take(start + Vcb->Metadata.BitmapFeRsn, 1, u"Failed PopSpace4 Lsn=%d LenSects=%d");
  take(start + Vcb->Metadata.BitmapRsn, (Vcb->Metadata.BitmapSize + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE,
       u"Failed PopSpace5 Lsn=%d LenSects=%d");
  YmfsLog(3, 'D', Vcb, u"Function End");
  return STATUS_SUCCESS;
}
