// Non-cached I/O of file ranges: every read or write of file data that bypasses the cache reaches the
// disc here. A range becomes I/O runs (one per piece of the file's extent map, each with the slot of
// its disc); one run goes down in the request's own IRP, several in associated IRPs of it. A read whose
// runs lie on different discs is a read stride: its runs go one at a time, each after the previous one
// completed, because each may need a disc change. Non-aligned reads and reads of data embedded in a
// file entry read whole sectors into a driver buffer and copy the wanted bytes out.
//
// Every IRP passes the gate of low_level_io.h. Failures are raised (YmfsRaiseStatus); when a request
// raises, none of its IRPs is left in flight and its IoContext is still the caller's.
#pragma once

#include "dispatch/file_corrupt_popup.h"
#include "drive/low_level_io.h"

// The per-processor statistics record: the public FILESYSTEM_STATISTICS and FAT_STATISTICS layouts,
// 128 bytes per processor in Vcb->Statistics.
struct FILESYSTEM_STATISTICS {
  USHORT FileSystemType;
  USHORT Version;
  ULONG SizeOfCompleteStructure;
  ULONG UserFileReads;
  ULONG UserFileReadBytes;
  ULONG UserDiskReads;
  ULONG UserFileWrites;
  ULONG UserFileWriteBytes;
  ULONG UserDiskWrites;
  ULONG MetaDataReads;
  ULONG MetaDataReadBytes;
  ULONG MetaDataDiskReads;
  ULONG MetaDataWrites;
  ULONG MetaDataWriteBytes;
  ULONG MetaDataDiskWrites;
};
struct FAT_STATISTICS {
  ULONG CreateHits;
  ULONG SuccessfulCreates;
  ULONG FailedCreates;
  ULONG NonCachedReads;
  ULONG NonCachedReadBytes;
  ULONG NonCachedWrites;
  ULONG NonCachedWriteBytes;
  ULONG NonCachedDiskReads;
  ULONG NonCachedDiskWrites;
};
struct YMFS_STATISTICS {
  FILESYSTEM_STATISTICS Common;
  FAT_STATISTICS Fat;
  UCHAR Reserved[128 - sizeof(FILESYSTEM_STATISTICS) - sizeof(FAT_STATISTICS)];
};
static_assert(sizeof(YMFS_STATISTICS) == 128);

// IrpContext flag of paging I/O on a user file (the statistics count it as user disk I/O).
constexpr ULONG IRP_CONTEXT_FLAG_USER_FILE_PAGING = 0x00000400;

// Buckets of the performance record's histograms.
constexpr ULONG YMFS_STARVING_HISTOGRAM_BUCKETS = 100;
constexpr ULONG YMFS_TX_SIZE_HISTOGRAM_BUCKETS = 32;

// Reads or writes ByteCount bytes of the file from StartingOffset through the IRP's buffer. A
// synchronous request (IRP_CONTEXT_FLAG_WAIT) returns the IRP's final status; an asynchronous one
// STATUS_PENDING, the completion routines completing the IRP.
NTSTATUS YmfsNonCachedIo(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG StartingOffset, ULONG ByteCount);
// One transfer in the request's own IRP. Fcb may be null (a read of the whole volume).
void YmfsSingleAsync(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, LONGLONG DiskOffset, ULONG ByteCount,
                     BOOLEAN NoStrideRead, ULONG IssueSlotNumber, PIRP Irp);
// One associated IRP per run; a read stride sends them one after another.
void YmfsMultipleAsync(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PIRP RequestIrp, ULONG RunCount, PIO_RUN IoRuns,
                       PULONG SlotNumbers, BOOLEAN IsReadStride);
// Waits for the IoContext's CompletionEvent and clears it.
void YmfsWaitSync(PIRP_CONTEXT IrpContext);
// Gives the IRP a locked MDL over its user buffer when it has none.
void YmfsLockUserBuffer(PIRP_CONTEXT IrpContext, PIRP Irp, LOCK_OPERATION Operation, ULONG BufferLength);
// The system address of the IRP's buffer.
PVOID YmfsMapUserBuffer(PIRP_CONTEXT IrpContext, PIRP Irp);

// Non-aligned read of a synchronous request: head and tail sectors through a bounce buffer, the
// aligned middle through YmfsNonCachedIo.
void YmfsNonCachedNonAlignedRead(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG StartingOffset, ULONG ByteCount);
// Read of data embedded in the file's entry.
void YmfsNonCachedInlineExtRead(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG StartingOffset, ULONG ByteCount);
// Reads ByteCount bytes at DiskOffset (a multiple of 2048) into Buffer (a system address) through the
// request's IRP and waits; the IRP's status tells the result, its MDL and user buffer are unchanged.
void YmfsSingleNonAlignedSync(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PVOID Buffer, LONGLONG DiskOffset,
                              ULONG ByteCount, PIRP Irp, ULONG IssueSlotNumber);

// ---- Shared by the non-cached routines ----------------------------------------------------------------------

// The runs of a file range: five in the object, pooled arrays from six on. A failed lookup, or runs that
// do not cover the range, pop up the corrupt-file error and raise STATUS_FILE_CORRUPT_ERROR.
class YmfsIoRunList {
 public:
  YmfsIoRunList(PIRP_CONTEXT IrpContext, PFCB Fcb, LONGLONG StartingOffset, ULONG ByteCount);
  ~YmfsIoRunList();
  YmfsIoRunList(const YmfsIoRunList&) = delete;
  YmfsIoRunList& operator=(const YmfsIoRunList&) = delete;
  void Free();

  ULONG Count = 0;
  PIO_RUN Runs;
  PULONG Slots;

 private:
  IO_RUN stackRuns_[YMFS_STACK_IO_RUNS]{};
  ULONG stackSlots_[YMFS_STACK_IO_RUNS]{};
};

// A run that was never recorded: reads give zeros and nothing goes to the drive.
inline bool YmfsIsUnrecordedRun(LONGLONG DiskOffset) { return DiskOffset < 0 || DiskOffset / 2048 >= (1LL << 30); }

// A write after a failed write raises the earlier failure until the drive cache is synchronised.
void YmfsNonCachedWriteGate(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Before a read leaves the disc in the drive, the last block read there is read again. Stride is the
// caller's stride flag for the log line, or -1 when it has none.
void YmfsReadStrideBeforeSlotChange(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, ULONG IssueSlotNumber, LONG Stride);
// A write goes only to recorded places on the last written disc; anything else is refused before it
// reaches the drive.
void YmfsCheckWriteRun(PIRP_CONTEXT IrpContext, PVCB Vcb, LONGLONG DiskOffset, ULONG Slot);
// The request kind for YmfsLowLevelReadWrite; a read covered by the file's recovery record fills
// Recovery (Buffer: the transfer's bytes in system space, mapped from Irp when null).
ULONG YmfsChooseTransferKind(PVCB Vcb, PFCB Fcb, PIRP Irp, PVOID Buffer, LONGLONG DiskOffset, ULONG ByteCount,
                             ULONG IssueSlotNumber, YMFS_RECOVERY_READ* Recovery);
// The drive's stack location of the IRP: major function, length, offset and flags.
void YmfsSetDriveStackLocation(PIRP_CONTEXT IrpContext, PVCB Vcb, PIRP Irp, LONGLONG DiskOffset, ULONG ByteCount,
                               bool AlwaysOverrideVerify);
