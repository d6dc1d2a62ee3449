// The writer's extents of a file: the writer lays a file's data at ranges it reserved and hands the
// extents to the driver (ADD), reads them back (GET), moves one run or one range after a failed write
// (REPLACE, REALLOCATE), and asks whether files and directories can still be created.
//
// The requests that change the allocation hold the file exclusively and the volume's I/O resource
// shared, and come only from the registered process of a volume in privileged mode. The caller's
// record is copied once and only the copy is checked and used. Every zone is checked before the
// allocation routine runs, so a refused list changes nothing (not even the file's unique ID).
// GET writes a defined entry for every run it counts: a run the list cannot express (a hole, or a run
// below the writer's base) is reported without a place on the cartridge, with its length, so the
// entries' lengths still add up to the file's allocation.
#include <vector>

#include "control/fsctl.h"
#include "control/writer_requests.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_alloc.h"
#include "structures/metadata_map.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kListHeadSize = sizeof(ULONG);
constexpr ULONG kEntrySize = sizeof(RWKFS_FILE_ALLOCATION_ENTRY);
constexpr ULONG kChangeInputSize = 16;
constexpr ULONG kMaxZone = 15;

bool ZoneAccepted(ULONG ZoneId) { return ZoneId <= kMaxZone || ZoneId == YMFS_NO_SLOT; }

// The file, held exclusively, and the volume's I/O resource, held shared, for an allocation change.
class AllocationChange {
 public:
  explicit AllocationChange(RwkfsControlRequest& r) : r_(r) {}
  ~AllocationChange() {
    if (ioHeld_) ExReleaseResourceLite(&r_.Vcb->DriveIoResource);
    if (fcbHeld_) ExReleaseResourceLite(r_.Fcb->Header.Resource);
  }
  AllocationChange(const AllocationChange&) = delete;
  AllocationChange& operator=(const AllocationChange&) = delete;

  // The checks every change shares, in their order; the copied input in Record. STATUS_SUCCESS, or
  // the refusal (completed).
  NTSTATUS Start(const WCHAR* Name, void* Record, ULONG Size) {
    if (r_.TypeOfOpen != UserFileOpen) return Refuse(STATUS_INVALID_PARAMETER);
    PVCB vcb = r_.Vcb;
    if (!vcb || !r_.Fcb) {
      YmfsLog(1, 'E', nullptr, u"%ws Vcb=NULL", Name);
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
      YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] %ws error: raw mode.", vcb->DosName, vcb->UniqueID, Name);
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    if (r_.InputLength < kChangeInputSize) return Refuse(STATUS_BUFFER_TOO_SMALL);
    fcbHeld_ = YmfsAcquireExclusiveFcb(r_.IrpContext, r_.Fcb);
    if (!fcbHeld_) {
      YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
      return r_.Complete(STATUS_UNSUCCESSFUL);
    }
    ioHeld_ = ExAcquireResourceSharedLite(&vcb->DriveIoResource, TRUE);
    YmfsVerifyFcb_Real(r_.IrpContext, r_.Fcb);
    if (!r_.Input) {
      YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    r_.CopyInput(Record, Size);
    if (!YmfsCallerIsPrivilegedWriter(vcb)) {
      WCHAR process[64] = {};
      RwkfsGetCallerProcessName(vcb, process);
      YmfsLog(1, 'E', vcb, u"<FS>error: not privileged process. Process=%ws PID=%llx", process,
              static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())));
      return r_.Complete(STATUS_ACCESS_DENIED);
    }
    return STATUS_SUCCESS;
  }

 private:
  NTSTATUS Refuse(NTSTATUS Status) {
    YmfsLog(1, 'E', r_.Vcb, u"Function returns error.  Value is %08X", Status);
    return r_.Complete(Status);
  }
  RwkfsControlRequest& r_;
  bool fcbHeld_ = false;
  bool ioHeld_ = false;
};

PFILE_OBJECT FileObjectOf(PIRP Irp) { return IoGetCurrentIrpStackLocation(Irp)->FileObject; }

// The entry GET reports for run Index of the map; FALSE when the run cannot be read.
bool ReportedEntry(PFCB Fcb, ULONG Index, RWKFS_FILE_ALLOCATION_ENTRY* Entry) {
  ULONG vsn = 0, lsn = 0, count = 0, adType = 0, slot = 0;
  if (!YmfsMcbGetNextEntryWithSector(&Fcb->ExtMcb, Index, 0, &vsn, &lsn, &count, &adType, &slot)) return false;
  if (lsn == YMFS_HOLE_LSN || adType == YMD_AD_INTERPRET_NO_ZONE || lsn < YMFS_WRITER_BLOCK_BASE) {
    if (lsn != YMFS_HOLE_LSN && adType != YMD_AD_INTERPRET_NO_ZONE) {
      YmfsLog(1, 'E', Fcb->Vcb, u"Mcb Lsn error LSN:[0x%x]", lsn);
    }
    *Entry = {YMFS_NO_SLOT, 0, count};
  } else {
    *Entry = {slot, lsn - YMFS_WRITER_BLOCK_BASE, count};
  }
  return true;
}

// A run or a range of the file moved to the place of the 16-byte record.
template <typename Record, void (*Move)(PIRP_CONTEXT, PFCB, PCCB, PFILE_OBJECT, const Record*)>
NTSTATUS MoveExtents(PIRP_CONTEXT IrpContext, PIRP Irp, const WCHAR* Name) {
  RwkfsControlRequest r(IrpContext, Irp);
  AllocationChange change(r);
  Record record{};
  if (NTSTATUS s = change.Start(Name, &record, sizeof(record)); s != STATUS_SUCCESS) return s;
  Move(IrpContext, r.Fcb, r.Ccb, FileObjectOf(Irp), &record);
  return r.Complete(STATUS_SUCCESS);
}

}  // namespace

NTSTATUS YmfsCtrlAddFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  AllocationChange change(r);
  // The head and as many entries as the input holds, copied once.
  std::vector<UCHAR> copy(r.InputLength >= kChangeInputSize ? r.InputLength : kChangeInputSize);
  if (NTSTATUS s = change.Start(u"AddFileAllocation", copy.data(), static_cast<ULONG>(copy.size()));
      s != STATUS_SUCCESS) {
    return s;
  }
  auto* list = reinterpret_cast<RWKFS_FILE_ALLOCATION_LIST*>(copy.data());
  const ULONG count = list->TotalSpaceCount;
  if (count == 0 || ULONG64{count} * kEntrySize > r.InputLength - kListHeadSize) {
    YmfsLog(1, 'E', r.Vcb, u"error: TotalSpaceCount=%d/InputBufferLength=%d", count, r.InputLength);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  for (ULONG i = 0; i < count; ++i) {
    if (!ZoneAccepted(list->Entries[i].ZoneId)) {
      YmfsLog(1, 'E', r.Vcb, u"ZoneId[%d] invalid", list->Entries[i].ZoneId);
      return r.Complete(STATUS_INVALID_PARAMETER);
    }
  }
  jov::TerminationHandler abnormal([&](bool failed) {
    if (failed) {
      YmfsLog(1, 'E', r.Vcb, u"AbnormalTermination: TSC=%d, ZID=%d, BOST=%X, NOB=%d", count, list->Entries[0].ZoneId,
              list->Entries[0].BlockOffset, list->Entries[0].NumberOfBlocks);
    }
  });
  YmfsAddFileAllocationManual(IrpContext, r.Fcb, r.Ccb, FileObjectOf(Irp), list);
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS YmfsCtrlReplaceFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  return MoveExtents<RWKFS_FILE_ALLOCATION_REPLACEMENT, YmfsReplaceFileAllocation>(IrpContext, Irp,
                                                                                  u"ReplaceFileAllocation");
}

NTSTATUS YmfsCtrlReplaceFileRange(PIRP_CONTEXT IrpContext, PIRP Irp) {
  return MoveExtents<RWKFS_FILE_RANGE_REALLOCATION, YmfsReplaceFileRange>(IrpContext, Irp,
                                                                         u"YmfsCtrlReplaceFileRange");
}

NTSTATUS YmfsCtrlGetFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserFileOpen) {
    YmfsLog(1, 'E', r.Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  if (!vcb || !r.Fcb) {
    YmfsLog(1, 'E', vcb, u"Vcb or FcbOrDcb is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (r.OutputLength < kListHeadSize) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_BUFFER_TOO_SMALL);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!Irp->UserBuffer && !Irp->MdlAddress) {
    YmfsLog(1, 'E', vcb, u"OutputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] GetFileAllocation error: raw mode.", vcb->DosName, vcb->UniqueID);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!YmfsAcquireSharedFcb(IrpContext, r.Fcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  jov::TerminationHandler release([&] { ExReleaseResourceLite(r.Fcb->Header.Resource); });
  YmfsVerifyFcb_Real(IrpContext, r.Fcb);
  r.ProbeOutput();
  const ULONG runs = YmfsMcbNumberOfRuns(&r.Fcb->ExtMcb);
  r.WriteOutput(0, &runs, sizeof(runs));
  const ULONG room = (r.OutputLength - kListHeadSize) / kEntrySize;
  const ULONG filled = runs < room ? runs : room;
  for (ULONG i = 0; i < filled; ++i) {
    RWKFS_FILE_ALLOCATION_ENTRY entry{};
    if (!ReportedEntry(r.Fcb, i, &entry)) {
      YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] GetFileAllocation error: file corrupted.", vcb->DosName,
              vcb->UniqueID);
      return r.Complete(STATUS_FILE_CORRUPT_ERROR);
    }
    r.WriteOutput(kListHeadSize + i * kEntrySize, &entry, kEntrySize);
  }
  return r.Complete(STATUS_SUCCESS, kListHeadSize + filled * kEntrySize);
}

NTSTATUS YmfsCtrlReserveFileCreation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserVolumeOpen) {
    YmfsLog(1, 'E', r.Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsCtrlReserveFileCreation Vcb=NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] ReserveFileCreation error: raw mode.", vcb->DosName, vcb->UniqueID);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  struct {
    ULONG NumberOfFiles;
    ULONG NumberOfDirectories;
  } request{};
  if (r.InputLength < sizeof(request)) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_BUFFER_TOO_SMALL);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  r.CopyInput(&request, sizeof(request));
  if (!YmfsCallerIsPrivilegedWriter(vcb)) {
    YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] ReserveFileCreation error: not privileged.", vcb->DosName,
            vcb->UniqueID);
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  if (YmfsCheckFileNum(IrpContext, vcb, request.NumberOfFiles, request.NumberOfDirectories)) {
    return r.Complete(STATUS_SUCCESS);
  }
  const ULONG files = vcb->FileCounts - vcb->StreamFileCounts, directories = vcb->DirCounts - vcb->StreamDirCounts;
  // A limit the settings give is named with the refusal.
  const UCHAR medium = vcb->MountInfo.MediumType;
  if (vcb->MaxFileNumForADMedia && (medium == 0xF1 || medium == 0xF2)) {
    YmfsLog(1, 'I', vcb,
            u"[%wc:UniqueID %08X] ReserveFileCreation error: File Num. Requested (%d,%d)/Current(%d,%d), Setting Num:%d",
            vcb->DosName, vcb->UniqueID, request.NumberOfFiles, request.NumberOfDirectories, files, directories,
            vcb->MaxFileNumForADMedia);
  }
  YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] ReserveFileCreation error: File Num. Requested (%d,%d)/Current(%d ,%d)",
          vcb->DosName, vcb->UniqueID, request.NumberOfFiles, request.NumberOfDirectories, files, directories);
  return r.Complete(STATUS_ACCESS_DENIED);
}
