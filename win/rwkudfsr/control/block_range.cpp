// The writer's block ranges: it reserves a range before it writes there, has the written range
// verified, and the Utility's media check scans the ranges of a file.
//
// The range record is the caller's: it is copied once, and every check and command works on that copy.
// A range is given in blocks counted from the writer's base; the disc address is BlockOffset + 4096,
// computed in 64 bits so that a range that would wrap past the disc's addresses is refused before any
// command. The reserve answers in place with the disc address it used or, when the range cannot be
// taken on a rewritable disc, with the next writable address the writer should use instead. The scan
// reads the range from the disc of its zone and fails with the read error where the disc cannot be
// read, so that the media check never takes an unreadable range for a good one.
#include "control/write_statistics.h"
#include "control/writer_requests.h"

#include <algorithm>

#include "control/fsctl.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"
#include "support/kbuffer.h"

namespace {

constexpr ULONG kRangeRecordSize = sizeof(RWKFS_BLOCK_RANGE);
// VERIFY (10) counts blocks in 16 bits; a longer range is verified in parts.
constexpr ULONG kVerifyChunk = 0x8000;
// The scan reads 1 MiB at a time.
constexpr ULONG kScanChunk = 512;
constexpr ULONG kScanTag = jov::PoolTag("YscR");

static_assert(sizeof(RWKFS_BLOCK_RANGE) == 12);

struct ScanRangeResult {
  UCHAR ValidFlags;
  UCHAR Reserved[3];
  ULONG FirstValue;
  ULONG SecondValue;
  USHORT ThirdValue;
  USHORT FourthValue;
};
static_assert(sizeof(ScanRangeResult) == 16);

// The disc address of the range's first block, or 0 when the range does not fit the 32-bit addresses.
ULONG64 DiscAddress(const RWKFS_BLOCK_RANGE& Range) { return ULONG64{Range.BlockOffset} + YMFS_WRITER_BLOCK_BASE; }
bool RangeFits(const RWKFS_BLOCK_RANGE& Range) { return DiscAddress(Range) + Range.NumberOfBlocks <= 0x100000000ull; }

// Reads the written range back on the drive, unless the drive verifies every write itself.
NTSTATUS VerifyWrittenRange(PIRP_CONTEXT IrpContext, PVCB Vcb, const RWKFS_BLOCK_RANGE& Range) {
  if (!RangeFits(Range)) {
    YmfsLog(1, 'E', Vcb, u"BlockOffset is overflow");
    return STATUS_INVALID_PARAMETER;
  }
  if (Range.ZoneId == -1) {
    YmfsLog(1, 'E', Vcb, u"err ZoneId %d", Range.ZoneId);
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->VerifyOnWrite) return STATUS_SUCCESS;
  ULONG64 lsn = DiscAddress(Range);
  ULONG left = Range.NumberOfBlocks;
  while (left) {
    RWKFS_BLOCK_RANGE part{Range.ZoneId, static_cast<ULONG>(lsn), left < kVerifyChunk ? left : kVerifyChunk};
    const NTSTATUS status = YmfsVerifyRange(IrpContext, Vcb, static_cast<ULONG>(Range.ZoneId), &part);
    if (!NT_SUCCESS(status)) return status;
    lsn += part.NumberOfBlocks;
    left -= part.NumberOfBlocks;
  }
  return STATUS_SUCCESS;
}

// Reserves the range on the drive; *Range is the answer written back to the caller.
NTSTATUS ReserveRange(PIRP_CONTEXT IrpContext, PVCB Vcb, RWKFS_BLOCK_RANGE* Range) {
  if (!RangeFits(*Range)) {
    YmfsLog(1, 'E', Vcb, u"BlockOffset is overflow");
    return STATUS_INVALID_PARAMETER;
  }
  const auto lsn = static_cast<ULONG>(DiscAddress(*Range));
  if (Vcb->IsREMedium) {
    // Recorded data lies below the next writable address: a range there would have the next metadata
    // write land on it. The writer gets the address to use instead.
    const ULONG64 partitionEnd = ULONG64{Vcb->PhysicalPartition.StartLsn} + Vcb->PhysicalPartition.LenSects;
    const bool pastPartition = Vcb->PhysicalPartition.LenSects && ULONG64{lsn} + Range->NumberOfBlocks > partitionEnd;
    if (lsn < Vcb->NWA || pastPartition) {
      YmfsLog(1, 'E', Vcb, u"Reserve range refused. LSN[0x%X] NumberOfBlocks[0x%X] NWA[0x%X]", lsn,
              Range->NumberOfBlocks, Vcb->NWA);
      Range->BlockOffset = Vcb->NWA;
      return STATUS_INVALID_PARAMETER;
    }
    const ULONG before = Vcb->NWA;
    const NTSTATUS search = RwkfsrSearchDefectAndChangeNWA(IrpContext, Vcb, lsn, Range->NumberOfBlocks);
    if (!NT_SUCCESS(search)) {
      YmfsLog(1, 'I', Vcb, u"Hit defect. Change NWA From[0x%X] To[0x%X]. (BlockOffset[0x%X] NumberOfBlocks[0x%X])",
              before, Vcb->NWA, Range->BlockOffset, Range->NumberOfBlocks);
      Range->BlockOffset = Vcb->NWA;
      return search;
    }
  }
  Range->BlockOffset = lsn;
  YmfsWriteStatisticsReserveStart(Vcb, Range->NumberOfBlocks);
  const NTSTATUS status = YmfsReserveWriteRange(IrpContext, Vcb, static_cast<ULONG>(Range->ZoneId), Range);
  YmfsWriteStatisticsReserveEnd(Vcb);
  return status;
}

// Reads every block of the range from the disc of its zone; the first read error is the answer.
NTSTATUS ReadWholeRange(PIRP_CONTEXT IrpContext, PVCB Vcb, const RWKFS_BLOCK_RANGE& Range) {
  if (!RangeFits(Range)) {
    YmfsLog(1, 'E', Vcb, u"BlockOffset is overflow");
    return STATUS_INVALID_PARAMETER;
  }
  if (static_cast<ULONG>(Range.ZoneId) >= Vcb->TotalNumberOfDiscs) {
    YmfsLog(1, 'E', Vcb, u"err ZoneId %d", Range.ZoneId);
    return STATUS_INVALID_PARAMETER;
  }
  KPooledBuffer buffer;
  jov::TerminationHandler freeBuffer([&] { buffer.Free(); });
  buffer.Allocate(KPOOL_PAGED, std::min(Range.NumberOfBlocks, kScanChunk) * YMFS_SECTOR_SIZE, kScanTag);
  if (Range.NumberOfBlocks && !buffer.Buffer) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG64 lsn = DiscAddress(Range);
  for (ULONG left = Range.NumberOfBlocks; left;) {
    const ULONG count = std::min(left, kScanChunk);
    const NTSTATUS status = YmfsPerformDiskRead(IrpContext, Vcb, static_cast<ULONG>(Range.ZoneId), buffer.Buffer,
                                                static_cast<ULONG>(lsn), count, TRUE, 0, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] ScanRange read error: Slot %d LSN 0x%X Count 0x%X (%08X).",
              Vcb->DosName, Vcb->UniqueID, Range.ZoneId, static_cast<ULONG>(lsn), count, status);
      return status;
    }
    lsn += count;
    left -= count;
  }
  return STATUS_SUCCESS;
}

}  // namespace

BOOLEAN YmfsCallerIsPrivilegedWriter(PVCB Vcb) {
  return Vcb && (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && YmfsIsPrivilegedProcess(Vcb);
}

NTSTATUS YmfsCtrlCommonProcess(PIRP_CONTEXT IrpContext, PIRP Irp, ULONG FsControlCode) {
  PVCB vcb = nullptr;
  PVOID input = nullptr;
  NTSTATUS status = YmfsInputParameterCheck(IrpContext, Irp, &vcb, &input);
  RWKFS_BLOCK_RANGE range{};
  if (!NT_SUCCESS(status) || !YmfsCallerIsPrivilegedWriter(vcb)) {
    YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] VerifyRange error: not privileged.", vcb ? vcb->DosName : u'?',
            vcb ? vcb->UniqueID : 0);
    status = STATUS_ACCESS_DENIED;
  } else if (FsControlCode != RWKFSCTL_VERIFY_RANGE && FsControlCode != RWKFSCTL_RESERVE_WRITE_RANGE) {
    status = STATUS_INVALID_DEVICE_REQUEST;
  } else if (!YmfsCopyInput(IrpContext, Irp, &range, kRangeRecordSize)) {
    // Without a record there is nothing to reserve or verify.
    YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
    status = STATUS_INVALID_PARAMETER;
  } else if (FsControlCode == RWKFSCTL_VERIFY_RANGE) {
    status = VerifyWrittenRange(IrpContext, vcb, range);
  } else {
    const ULONG sentOffset = range.BlockOffset;
    status = ReserveRange(IrpContext, vcb, &range);
    if (range.BlockOffset != sentOffset) YmfsWriteBackInput(IrpContext, Irp, &range, kRangeRecordSize);
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', vcb, u"Function error. FsControlCode : %08X err %08X", FsControlCode, status);
  return YmfsFsctlComplete(IrpContext, Irp, status);
}

NTSTATUS RwkfsrScanRange(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserVolumeOpen || !r.Vcb) {
    YmfsLog(1, 'E', r.Vcb, u"err type of open is not UserVolumeOpen.");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] ScanRange error: raw mode.", vcb->DosName, vcb->UniqueID);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (r.InputLength < kRangeRecordSize) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_BUFFER_TOO_SMALL);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  RWKFS_BLOCK_RANGE range{};
  r.CopyInput(&range, kRangeRecordSize);
  if (r.OutputLength < sizeof(ScanRangeResult)) {
    YmfsLog(1, 'E', vcb, u"err BufferLength is SMALL.");
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (range.ZoneId == -1) {
    YmfsLog(1, 'E', vcb, u"err ZoneId %d", range.ZoneId);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  r.ProbeOutput();
  const NTSTATUS read = ReadWholeRange(IrpContext, vcb, range);
  if (!NT_SUCCESS(read)) return r.Complete(read);
  // Every value is reported valid and zero; the three reserved bytes stay as the caller left them.
  const UCHAR flags = 0xF0;
  const UCHAR zeros[12] = {};
  r.WriteOutput(0, &flags, 1);
  r.WriteOutput(4, zeros, sizeof(zeros));
  return r.Complete(STATUS_SUCCESS, sizeof(ScanRangeResult));
}
