// The writer's cut and rebuild of a file's extents: it cuts a file it writes back to a block offset, and
// hands the driver the places where it wrote the data of a ghost file (a file it created in privileged
// mode), which replace the file's extent map.
//
// The rebuild finds its file through a cursor over the ghost list: the writer rebuilds its files in
// the order it created them, and each request searches on from the file the previous one matched.
// Every entry of the request (its zone, its place against the disc's usable end, its alignment, the
// sums) is checked before the map is touched, and the new map is built aside: a refused request leaves
// the file's map and sizes as they were.
#include <cstring>
#include <vector>

#include "control/fsctl.h"
#include "control/writer_requests.h"
#include "metadata_writer/fid_images.h"
#include "structures/alloc_type.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"

namespace {

constexpr ULONG64 kRubBytes = ULONG64{YMFS_SECTORS_PER_RUB} * YMFS_SECTOR_SIZE;

// The Fcb resource held exclusively for the scope, once taken.
class FcbHold {
 public:
  FcbHold() = default;
  ~FcbHold() { Release(); }
  FcbHold(const FcbHold&) = delete;
  FcbHold& operator=(const FcbHold&) = delete;
  bool Take(PIRP_CONTEXT IrpContext, PFCB Fcb) {
    Release();
    if (!YmfsAcquireExclusiveFcb(IrpContext, Fcb)) return false;
    fcb_ = Fcb;
    return true;
  }
  void Release() {
    if (fcb_) ExReleaseResourceLite(fcb_->Header.Resource);
    fcb_ = nullptr;
  }

 private:
  PFCB fcb_ = nullptr;
};

bool ZoneAccepted(ULONG ZoneId) { return ZoneId < 16 || ZoneId == YMFS_NO_SLOT; }

// The first refusal of the entries, or STATUS_SUCCESS: every place must be a whole recording unit on
// the cartridge, end before the disc's reserved tail, and the runs must add up within 32-bit sectors.
NTSTATUS CheckEntries(PVCB Vcb, const RWKFS_FILE_ALLOCATION_ENTRY* Entries, ULONG Count, ULONG64* Sectors) {
  const LONG64 usableEnd = LONG64{YmfsWriterTrackSize(Vcb)} - YmfsMinUdf(Vcb);
  ULONG64 position = 0;
  for (ULONG i = 0; i < Count; ++i) {
    const RWKFS_FILE_ALLOCATION_ENTRY& e = Entries[i];
    const ULONG64 lsn = ULONG64{e.BlockOffset} + YMFS_WRITER_BLOCK_BASE;
    const ULONG64 end = lsn + e.NumberOfBlocks;
    if (LONG64(end) > usableEnd || !ZoneAccepted(e.ZoneId) || lsn > 0x3FFFFFFF) {
      YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_INVALID_PARAMETER);
      return STATUS_INVALID_PARAMETER;
    }
    // Every run but the last starts the next one: both its place and its length sit on unit bounds.
    if (lsn % YMFS_SECTORS_PER_RUB || position % YMFS_SECTORS_PER_RUB) {
      YmfsLog(1, 'E', Vcb, u"AlignError Vsn=%d, Lsn=%d, SectorCount=%d\n", static_cast<ULONG>(position),
              static_cast<ULONG>(lsn), e.NumberOfBlocks);
      return STATUS_FILE_INVALID;
    }
    position += e.NumberOfBlocks;
  }
  if (position > 0xFFFFFFFFull - YMFS_SECTORS_PER_RUB) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  *Sectors = position;
  return STATUS_SUCCESS;
}

// The entries' runs, back to back from sector 0, in Map (initialised, empty).
NTSTATUS BuildMap(PVCB Vcb, const RWKFS_FILE_ALLOCATION_ENTRY* Entries, ULONG Count, PLARGE_MCB Map) {
  ULONG position = 0;
  for (ULONG i = 0; i < Count; ++i) {
    const RWKFS_FILE_ALLOCATION_ENTRY& e = Entries[i];
    if (!e.NumberOfBlocks) continue;
    const ULONG lsn = e.BlockOffset + YMFS_WRITER_BLOCK_BASE;
    if (!YmfsMcbAddEntryWithSector(Map, position, lsn, e.NumberOfBlocks, YMD_AD_INTERPRET_ALLOC_REC, e.ZoneId, 0)) {
      YmfsLog(1, 'E', Vcb, u"YmfsMcbAddEntryWithSector(YMD_AD_INTERPRET_ALLOC_REC) failed (%08X,%08X,%d,%d)", position,
              lsn, e.NumberOfBlocks, e.ZoneId);
      return STATUS_FILE_CORRUPT_ERROR;
    }
    position += e.NumberOfBlocks;
  }
  return STATUS_SUCCESS;
}

// Map replaced by Source's runs.
NTSTATUS ReplaceMap(PLARGE_MCB Map, PLARGE_MCB Source) {
  YmfsMcbTruncate(Map, 0, 0);
  return YmfsMcbDuplicate(Source, 0, Map);
}

// What the rebuild works on: a ghost file's own map, or its named stream's record (and the stream's
// control block when it is open).
struct Target {
  PFCB Fcb = nullptr;
  PSTREAM_ENTRY Stream = nullptr;
  PFCB StreamFcb = nullptr;
  bool IsStream() const { return Stream != nullptr; }
  PLARGE_MCB Map() const { return Stream ? &Stream->ExtMcb : &Fcb->ExtMcb; }
  LONGLONG Size() const { return Stream ? static_cast<LONGLONG>(Stream->FileSize) : Fcb->Header.FileSize.QuadPart; }
};

// The ghost file of the request, searched forward from the cursor (the file the last rebuild
// replaced); its resource is held by Hold.
NTSTATUS FindGhost(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG64 FileIndex, ULONG StreamIndex, FcbHold& Hold,
                   PFCB* Found) {
  const bool f2 = Vcb->MountInfo.MediumType == 0xF2;
  PLIST_ENTRY head = &Vcb->GhostList;
  PLIST_ENTRY entry = head->Flink;
  if (PFCB cursor = Vcb->LastRebuiltGhostFcb) {
    entry = f2 && StreamIndex == 1 ? &cursor->GhostLinks : cursor->GhostLinks.Flink;
  }
  for (; entry && entry != head; entry = entry->Flink) {
    PFCB fcb = CONTAINING_RECORD(entry, FCB, GhostLinks);
    if (!Hold.Take(IrpContext, fcb)) {
      YmfsLog(1, 'E', Vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
      return STATUS_UNSUCCESSFUL;
    }
    // The file itself, its stream's control block, or (0xF2) the file whose stream record is meant.
    const bool stream = YmfsIsStream(fcb);
    if (fcb->UniqueID == FileIndex && ((StreamIndex == 0 && !stream) || (StreamIndex == 1 && (stream || f2)))) {
      *Found = fcb;
      return STATUS_SUCCESS;
    }
    Hold.Release();
  }
  YmfsLog(1, 'E', Vcb, u"Ghost FCB[%I64x] has been erased.\n", FileIndex);
  return STATUS_NO_SUCH_FILE;
}

// The sizes of the rebuilt target; FileSize negative keeps the size.
NTSTATUS SetSizes(PIRP_CONTEXT IrpContext, PIRP Irp, const Target& T, LONGLONG FileSize, ULONG64 Sectors) {
  PVCB vcb = T.Fcb->Vcb;
  const LONGLONG oldSize = T.Size();
  NTSTATUS status;
  if (!T.IsStream()) {
    status = RwkfsrSetFileSize(IrpContext, Irp, T.Fcb, FileSize, Sectors * YMFS_SECTOR_SIZE);
  } else {
    if (T.StreamFcb) T.Stream->FcbState = T.StreamFcb->FcbState;
    status = RwkfsrSetFileSizeofStream(IrpContext, Irp, T.Fcb, static_cast<ULONG64>(FileSize));
    if (NT_SUCCESS(status) && T.StreamFcb) {
      PFCB stream = T.StreamFcb;
      stream->FcbState = T.Stream->FcbState;
      ExAcquireResourceExclusiveLite(stream->Header.PagingIoResource, TRUE);
      stream->Header.AllocationSize.QuadPart = static_cast<LONGLONG>(Sectors * YMFS_SECTOR_SIZE);
      stream->Header.FileSize.QuadPart = FileSize;
      stream->Header.ValidDataLength.QuadPart = FileSize;
      stream->ValidDataToDisk = static_cast<ULONG64>(FileSize);
      // Set outside the stream's own handle: its cache map is told them again at its next cached read.
      stream->FileSizesChanged = 1;
      ExReleaseResourceLite(stream->Header.PagingIoResource);
    }
  }
  if (NT_SUCCESS(status)) {
    YmfsLog(1, 'I', vcb, u"Change FileSize. %I64d->%I64d: Status=0x%X", oldSize, FileSize, status);
  } else {
    YmfsLog(1, 'E', vcb, u"Change FileSize failed.. %I64d->%I64d: Status=0x%X", oldSize, FileSize, status);
  }
  return status;
}

// The rebuilt extents are written with the file's entry at the next flush.
void MarkChanged(PIRP_CONTEXT IrpContext, const Target& T) {
  if (T.IsStream()) {
    T.Stream->FcbState |= FCB_STATE_ALLOCATION_ADDED | FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
    T.Fcb->FcbState |= FCB_STATE_COLLATERAL_DIRTY | FCB_STATE_ENTRY_CHANGED;
  } else {
    T.Fcb->FcbState |= FCB_STATE_ALLOCATION_ADDED | FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
  }
  YmfsMarkCollateralFcbDirty_Real(IrpContext, T.Fcb);
}

// A size change that would be refused once the map is replaced is refused before.
NTSTATUS SizeRefusal(const Target& T, LONGLONG FileSize) {
  if (FileSize < 0) return STATUS_SUCCESS;
  if (T.IsStream()) {
    PLIST_ENTRY head = &T.Fcb->StreamEntryList;
    return head->Flink->Flink == head ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
  }
  if (FileSize < T.Fcb->Header.FileSize.QuadPart) {
    LARGE_INTEGER size;
    size.QuadPart = FileSize;
    if (!MmCanFileBeTruncated(&T.Fcb->NonPaged->SectionObjectPointers, &size)) return STATUS_USER_MAPPED_FILE;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RwkfsrCtrlDeleteFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserFileOpen && r.TypeOfOpen != UserDirectoryOpen) {
    YmfsLog(1, 'E', r.Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  if (!vcb || !r.Fcb) {
    YmfsLog(1, 'E', vcb, u"FcbOrDcb is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] DeleteFileAllocation error: raw mode.", vcb->DosName, vcb->UniqueID);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  WCHAR process[32] = {};
  RwkfsGetCallerProcessName(vcb, process);
  const ULONG64 pid = reinterpret_cast<ULONG64>(PsGetCurrentProcessId());
  if (!r.CallerIsPrivileged()) {
    YmfsLog(1, 'E', vcb, u"<FS>error: not privileged process. Process=%ws PID=%llx", process, pid);
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  if (r.InputLength < sizeof(ULONG)) {
    YmfsLog(1, 'E', vcb, u"InputBufferLength[0x%x] error", r.InputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  YmfsLog(1, 'I', vcb, u"<FS>InputBuffer=%p, Length=%d, Process=%ws PID=%llx", r.Input, r.InputLength, process, pid);
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"pDelOffset is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  ULONG blockOffset = 0;
  r.CopyInput(&blockOffset, sizeof(blockOffset));
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  FcbHold fcbHold;
  if (!r.Ccb || !fcbHold.Take(IrpContext, r.Fcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  PFCB fcb = r.Fcb;
  YmfsVerifyFcb_Real(IrpContext, fcb);
  const LONGLONG newSize = LONGLONG{blockOffset} * YMFS_SECTOR_SIZE;
  const LONGLONG ceiling = static_cast<LONGLONG>((ULONG64(newSize) + kRubBytes - 1) & ~(kRubBytes - 1));
  if (ceiling >= fcb->Header.AllocationSize.QuadPart) {
    YmfsLog(1, 'E', vcb, u"invalid block offset, ceil byte offset =0x%I64X, AllocationSize=0x%I64X", ceiling,
            fcb->Header.AllocationSize.QuadPart);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  const LONGLONG oldSize = fcb->Header.FileSize.QuadPart;
  const LONGLONG oldAllocation = fcb->Header.AllocationSize.QuadPart;
  const NTSTATUS status = RwkfsrSetFileSize(IrpContext, Irp, fcb, newSize, static_cast<ULONG64>(newSize));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Change FileSize failed.. %I64d->%I64d: Status=0x%X", oldSize, newSize, status);
    return r.Complete(status);
  }
  // The map is cut from the allocation it still describes.
  fcb->Header.AllocationSize.QuadPart = oldAllocation;
  YmfsTruncateFileAllocation(IrpContext, fcb, newSize);
  fcb->Header.AllocationSize.QuadPart = newSize;
  fcb->WriteErrorCount = 0;
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", STATUS_SUCCESS);
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS RwkfsrRebuildFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = r.RequireVolumeOpen(u"err type of open is not UserVolumeOpen.", u"err Vcb is NULL.");
      !NT_SUCCESS(s)) {
    return s;
  }
  PVCB vcb = r.Vcb;
  if (!r.CallerIsPrivileged()) {
    YmfsLog(1, 'E', vcb, u"Not PRIVILEGED_MODE [STATUS_ACCESS_DENIED]");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  RWKFS_REBUILDING_SPACE_ENTRIES_HEAD head{};
  if (NTSTATUS s = r.TakeInput(&head, sizeof(head), 24); s != STATUS_SUCCESS) return s;
  const ULONG count = head.TotalSpaceCount;
  const ULONG64 needed = sizeof(head) + ULONG64{count} * sizeof(RWKFS_FILE_ALLOCATION_ENTRY);
  if (r.InputLength < needed) {
    YmfsLog(1, 'E', vcb, u"InputBufferLength[0x%x] error TSC=%d", r.InputLength, count);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  // The whole record, copied once: the checks and the rebuild read this copy.
  std::vector<UCHAR> copy(static_cast<size_t>(needed));
  r.CopyInput(copy.data(), static_cast<ULONG>(needed));
  std::memcpy(&head, copy.data(), sizeof(head));
  const auto* entries = reinterpret_cast<const RWKFS_FILE_ALLOCATION_ENTRY*>(copy.data() + sizeof(head));

  RwkfsVolumeLock lock(r);
  if (!lock.Held()) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb.  Value is %08X", STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  FcbHold hold;
  Target target;
  if (NTSTATUS s = FindGhost(IrpContext, vcb, head.FileIndex, head.StreamIndex, hold, &target.Fcb); !NT_SUCCESS(s)) {
    return r.Complete(s);
  }
  if (!YmfsIsFile(target.Fcb)) {
    // A directory's extents hold its tree: the writer's data never replaces them.
    YmfsLog(1, 'E', vcb, u"Change FileSize failed.. %I64d->%I64d: Status=0x%X", target.Size(), head.FileSize,
            STATUS_INVALID_DEVICE_REQUEST);
    return r.Complete(STATUS_INVALID_DEVICE_REQUEST);
  }
  if (head.StreamIndex == 1 && !YmfsIsStream(target.Fcb)) {
    if (IsListEmpty(&target.Fcb->StreamEntryList)) {
      YmfsLog(1, 'I', vcb, u"Ghost FCB[%I64X] has been erased.\n", head.FileIndex);
      return r.Complete(STATUS_NO_SUCH_FILE);
    }
    target.Stream = CONTAINING_RECORD(target.Fcb->StreamEntryList.Flink, STREAM_ENTRY, Links);
    target.StreamFcb = YmfsGetFirstChild(target.Fcb);
  }
  ULONG64 sectors = 0;
  if (NTSTATUS s = CheckEntries(vcb, entries, count, &sectors); !NT_SUCCESS(s)) return r.Complete(s);
  const LONGLONG size = head.FileSize < 0 ? target.Size() : head.FileSize;
  if (sectors * YMFS_SECTOR_SIZE < static_cast<ULONG64>(size)) {
    YmfsLog(1, 'E', vcb, u"FileSize(%I64d,%I64d) over AllocSize(%I64d)", head.FileSize, target.Size(),
            static_cast<LONGLONG>(sectors * YMFS_SECTOR_SIZE));
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (NTSTATUS s = SizeRefusal(target, head.FileSize); !NT_SUCCESS(s)) {
    YmfsLog(1, 'E', vcb, u"Change FileSize failed.. %I64d->%I64d: Status=0x%X", target.Size(), head.FileSize, s);
    return r.Complete(s);
  }

  // The new map, built aside and cut to the 64 KiB units the size needs.
  LARGE_MCB rebuilt{};
  YmfsMcbInitialize(&rebuilt, PagedPool);
  jov::TerminationHandler freeRebuilt([&] { YmfsMcbUninitialize(&rebuilt); });
  if (NTSTATUS s = BuildMap(vcb, entries, count, &rebuilt); !NT_SUCCESS(s)) return r.Complete(s);
  const ULONG64 keep = (static_cast<ULONG64>(size) + kRubBytes - 1) / kRubBytes;
  if (keep < sectors / YMFS_SECTORS_PER_RUB) {
    YmfsMcbTruncate(&rebuilt, static_cast<ULONG>(keep * YMFS_SECTORS_PER_RUB), 0);
    sectors = keep * YMFS_SECTORS_PER_RUB;
  }
  if (NTSTATUS s = ReplaceMap(target.Map(), &rebuilt); !NT_SUCCESS(s)) return r.Complete(s);
  if (target.StreamFcb) {
    YmfsMcbUninitialize(&target.StreamFcb->ExtMcb);
    YmfsMcbInitialize(&target.StreamFcb->ExtMcb, PagedPool);
    if (NTSTATUS s = YmfsMcbDuplicate(&rebuilt, 0, &target.StreamFcb->ExtMcb); !NT_SUCCESS(s)) return r.Complete(s);
  }
  if (!target.IsStream()) {
    target.Fcb->Header.AllocationSize.QuadPart = static_cast<LONGLONG>(sectors * YMFS_SECTOR_SIZE);
  }
  MarkChanged(IrpContext, target);
  // The cursor moves once the map is replaced: a refused request can be sent again.
  vcb->LastRebuiltGhostFcb = target.Fcb;
  const NTSTATUS status =
      head.FileSize < 0 ? STATUS_SUCCESS : SetSizes(IrpContext, Irp, target, head.FileSize, sectors);
  // The rebuilt runs hold what the writer recorded: the whole size reads back, not zeros past an
  // older valid length.
  if (NT_SUCCESS(status)) {
    if (!target.IsStream()) RwkfsrMarkRebuiltDataValid(Irp, target.Fcb);
    else if (target.StreamFcb) RwkfsrMarkRebuiltDataValid(Irp, target.StreamFcb);
  }
  return r.Complete(status);
}
