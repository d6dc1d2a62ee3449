// I/O run lists of a file range, from the file's ExtMcb in block mode. The first routine fills the
// caller's five stack entries and counts the runs the range needs; the second fills larger arrays with
// the rest, continuing at the run after the last one stored.
#include "structures/io_runs.h"

#include <algorithm>

#include "support/error_log.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr LONGLONG kHoleAddress = -1;

// One run of the range as the map gives it.
struct MapRun {
  LONGLONG vbo;
  LONGLONG lbo;
  LONGLONG bytes;  // from vbo to the end of the run
  ULONG adType;
  ULONG slot;
};

bool IsRead(PIRP_CONTEXT IrpContext) { return IrpContext->MajorFunction == IRP_MJ_READ; }

// FALSE for a run the request cannot use: a hole (the runs after it would land at the hole's place in
// the buffer), or a run that is not on this cartridge when the request writes.
BOOLEAN UsableRun(PIRP_CONTEXT IrpContext, PFCB Fcb, const MapRun& run) {
  if (run.lbo == kHoleAddress) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Hole inside the range at Vbo=%I64d", run.vbo);
    return FALSE;
  }
  if (!IsRead(IrpContext) && run.adType == YMD_AD_INTERPRET_NO_ZONE) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  return TRUE;
}

// Stores the run's part of the range; a read of unrecorded data gets the zero marker.
ULONG StoreRun(PIRP_CONTEXT IrpContext, const MapRun& run, ULONG bufferOffset, LONGLONG remaining, IO_RUN& out,
               ULONG& slot) {
  const ULONG count = static_cast<ULONG>(std::min(remaining, run.bytes));
  out = {run.lbo, run.vbo, bufferOffset, count, nullptr};
  if (IsRead(IrpContext) && run.adType != YMD_AD_INTERPRET_ALLOC_REC) out.Lbo += YMFS_ZERO_RUN_MARKER;
  slot = run.slot;
  return count;
}

BOOLEAN RunAt(PFCB Fcb, ULONG index, MapRun& run) {
  return YmfsMcbGetNextEntryWithByte(&Fcb->ExtMcb, index, 0, &run.vbo, &run.lbo, &run.bytes, &run.adType, &run.slot);
}

}  // namespace

BOOLEAN YmfsLookupIoRuns(PIRP_CONTEXT IrpContext, PFCB Fcb, LONGLONG StartingVbo, LONGLONG ByteCount, PIO_RUN IoRuns,
                         PULONG RunCount, ULONG64* ThisByteCount, PULONG LastMcbIndex, PULONG RunsNeeded,
                         PULONG Slots) {
  MapRun run{StartingVbo};
  ULONG index = 0;
  if (!YmfsMcbLookupEntryWithByte(&Fcb->ExtMcb, StartingVbo, 0, &run.lbo, &run.bytes, &index, &run.adType,
                                  &run.slot)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  *RunCount = 0;
  *ThisByteCount = 0;
  *LastMcbIndex = 0;
  *RunsNeeded = 0;
  ULONG bufferOffset = 0;
  LONGLONG remaining = ByteCount;
  for (;;) {
    if (!UsableRun(IrpContext, Fcb, run)) return FALSE;
    if (*RunCount < YMFS_STACK_IO_RUNS) {
      *ThisByteCount += StoreRun(IrpContext, run, bufferOffset, remaining, IoRuns[*RunCount], Slots[*RunCount]);
      *LastMcbIndex = index;
      ++*RunCount;
    }
    ++*RunsNeeded;
    bufferOffset += static_cast<ULONG>(run.bytes);
    remaining -= run.bytes;
    if (remaining <= 0 || !RunAt(Fcb, ++index, run)) return TRUE;
  }
}

BOOLEAN YmfsLookupExtraIoRuns(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG FirstMcbIndex, LONGLONG RemainingBytes,
                              ULONG BufferOffset, PIO_RUN IoRuns, ULONG64* ThisByteCount, ULONG Capacity,
                              PULONG Slots) {
  *ThisByteCount = 0;
  ULONG stored = 0;
  MapRun run{};
  for (ULONG index = FirstMcbIndex; RemainingBytes > 0 && RunAt(Fcb, index, run); ++index) {
    if (!UsableRun(IrpContext, Fcb, run)) return FALSE;
    if (stored == Capacity) {
      // The map gained runs since the first routine counted them.
      if (Fcb->FullFileName.Buffer) {
        YmfsLog(1, 'E', Fcb->Vcb,
                u"Failed to Check ADtype in Read/Write Process. Name=%wZ ProxyVbo=%I64d\u3000IoRunIndex=%d McbIndex=%d",
                &Fcb->FullFileName, run.vbo, stored, index);
      } else {
        YmfsLog(1, 'E', Fcb->Vcb,
                u"Failed to Check ADtype in Read/Write Process. ProxyVbo=%I64d\u3000IoRunIndex=%d McbIndex=%d", run.vbo,
                stored, index);
      }
      if (IrpContext->MajorFunction == IRP_MJ_WRITE) {
        YmfsMarkVolumeRaw(IrpContext, Fcb->Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
      }
      YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
    *ThisByteCount += StoreRun(IrpContext, run, BufferOffset, RemainingBytes, IoRuns[stored], Slots[stored]);
    BufferOffset += static_cast<ULONG>(run.bytes);
    RemainingBytes -= run.bytes;
    ++stored;
  }
  return TRUE;
}
