// IRP_MJ_WRITE of user files, and the fast write.
//
// A write never allocates: the writer process laid the file's extents out beforehand, and a write may
// move FileSize forward only inside the file's AllocationSize. The data go where the extent map points
// (the non-cached I/O finds slot and sector of each run); the file entry and allocation descriptors are
// only marked dirty, for the metadata writer. A cached write goes through the cache manager, whose lazy
// writer (or a flush) sends the pages back here as paging writes; a non-cached write goes to the disc at
// once, in whole sectors. A non-cached write that may not wait goes to the disc asynchronously when it
// is whole sectors inside the valid data of a file without a cached section: it holds the file shared
// and counts itself in the file's outstanding asynchronous writes until its disc I/O completes, which
// finishes the IRP (the write is on the disc when it is reported complete, as for a waiting one). A
// paging write that may not wait goes the same way, holding the paging resource, when its pages lie in
// sectors already recorded; its completion raises ValidDataToDisk, and a failed one has the volume
// marked raw, as a failed waiting paging write does. Any other write that may not wait is posted. A
// write breaks the file's oplocks first; an MDL write lends the cache's pages to the caller until
// IRP_MN_COMPLETE.
//
// Every non-paging write obeys the volume's write permission at the time of the write, so that a handle
// opened before the volume was protected, frozen or finalized writes no more. The valid data never jump
// over sectors that were not written: a write that starts past the valid data length writes zeros into
// the gap first. The tail of a non-cached write's last sector is zero-filled, never taken from beyond
// the caller's data.
#include <algorithm>

#include "dispatch/cache_mdl.h"
#include "dispatch/dispatch.h"
#include "dispatch/file_information.h"
#include "drive/non_cached_io.h"
#include "structures/alloc_type.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kSectorSize = 2048;
constexpr ULONG kZeroChunk = 65536;
const ULONG kBounceTag = jov::PoolTag("MqWB");
const ULONG kIoContextTag = jov::PoolTag("MqIo");
const ULONG kAsyncEventTag = jov::PoolTag("MqEV");
const ULONG kEndTag = jov::PoolTag("MqPF");

struct WriteRequest {
  PIRP_CONTEXT IrpContext;
  PIRP Irp;
  PFILE_OBJECT FileObject;
  LONGLONG Start;
  ULONG ByteCount;
  bool Paging;
  bool NonCached;
  bool Issued = false;  // the transfer went to the disc without waiting: its completion finishes the IRP
};

LONGLONG RoundUp(LONGLONG value) { return (value + kSectorSize - 1) / kSectorSize * kSectorSize; }

void SetCacheSizes(PFILE_OBJECT FileObject, PFCB Fcb) {
  if (!CcIsFileCached(FileObject)) return;
  CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
  CcSetFileSizes(FileObject, &sizes);
}

// The file entry is to be written again (and its main file's, for a stream).
void MarkEntryDirty(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  if (!(Fcb->FcbState & FCB_STATE_ENTRY_CHANGED)) {
    Fcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
    YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
  }
  if (YmfsIsStream(Fcb) && Fcb->MainFcb) Fcb->MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
}

// The allocation descriptors of the range become recorded; a failure leaves the volume raw.
void ChangeAdType(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PVCB Vcb, LONGLONG Start, ULONG Length,
                  UCHAR Kind, PCWSTR Line) {
  LARGE_INTEGER offset;
  offset.QuadPart = Start;
  const NTSTATUS status = YmfsCheckADtypeAndChange(FileObject, &offset, Length, Kind);
  if (NT_SUCCESS(status)) return;
  YmfsLog(1, 'E', Vcb, Line, status);
  YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
  YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
}

// One waiting non-cached transfer through the request's IRP.
NTSTATUS TransferNonCached(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG Start, ULONG Length) {
  IO_CONTEXT context{};
  context.Vcb = Fcb->Vcb;
  KeInitializeEvent(&context.CompletionEvent, NotificationEvent, FALSE);
  IrpContext->IoContext = &context;
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_STACK_IO_CONTEXT;
  jov::TerminationHandler clear([&] {
    IrpContext->IoContext = nullptr;
    IrpContext->IrpContextFlags &= ~IRP_CONTEXT_FLAG_STACK_IO_CONTEXT;
  });
  YmfsNonCachedIo(IrpContext, Irp, Fcb, Start, Length);
  return Irp->IoStatus.Status;
}

// The same from a driver buffer: the IRP's buffer is replaced for the transfer and given back after.
NTSTATUS TransferFromBuffer(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG Start, PVOID Buffer, ULONG Length) {
  PMDL mdl = IoAllocateMdl(Buffer, Length, FALSE, FALSE, nullptr);
  if (!mdl) YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  MmBuildMdlForNonPagedPool(mdl);
  PMDL savedMdl = Irp->MdlAddress;
  PVOID savedBuffer = Irp->UserBuffer;
  Irp->MdlAddress = mdl;
  Irp->UserBuffer = Buffer;
  jov::TerminationHandler restore([&] {
    Irp->MdlAddress = savedMdl;
    Irp->UserBuffer = savedBuffer;
    IoFreeMdl(mdl);
  });
  return TransferNonCached(IrpContext, Irp, Fcb, Start, Length);
}

class PoolBuffer {
 public:
  PoolBuffer(PIRP_CONTEXT IrpContext, ULONG Length) {
    data_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, Length, kBounceTag));
    if (!data_) YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
    RtlZeroMemory(data_, Length);
  }
  ~PoolBuffer() { ExFreePoolWithTag(data_, kBounceTag); }
  PoolBuffer(const PoolBuffer&) = delete;
  PoolBuffer& operator=(const PoolBuffer&) = delete;
  PUCHAR get() const { return data_; }

 private:
  PUCHAR data_;
};

// Zeros over [From, To) of the file, so that no sector below the new valid data length is left unwritten.
void ZeroGap(WriteRequest& r, PFCB Fcb, LONGLONG From, LONGLONG To) {
  if (From >= To) return;
  PoolBuffer zeros(r.IrpContext, kZeroChunk);
  for (LONGLONG at = From; at < To;) {
    const ULONG length = static_cast<ULONG>(std::min<LONGLONG>(kZeroChunk, To - at));
    if (r.NonCached) {
      const NTSTATUS status = TransferFromBuffer(r.IrpContext, r.Irp, Fcb, at, zeros.get(), length);
      if (!NT_SUCCESS(status)) YmfsNormalizeAndRaiseStatus(r.IrpContext, status);
    } else {
      LARGE_INTEGER offset;
      offset.QuadPart = at;
      CcCopyWrite(r.FileObject, &offset, length, TRUE, zeros.get());
    }
    at += length;
  }
}

void StartCaching(WriteRequest& r, PFCB Fcb) {
  if (r.FileObject->PrivateCacheMap) return;
  if (Fcb->Header.FileSize.QuadPart > Fcb->Header.AllocationSize.QuadPart) {
    YmfsPopUpFileCorrupt(r.IrpContext, Fcb);
    YmfsLog(1, 'E', Fcb->Vcb, u"Exception occured with status %08X", STATUS_FILE_CORRUPT_ERROR);
    YmfsRaiseStatus(r.IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
  CcInitializeCacheMap(r.FileObject, &sizes, FALSE, &YmfsData.CacheManagerCallbacks, Fcb);
  CcSetReadAheadGranularity(r.FileObject, 65536);
}

// The non-cached transfer of the request's data: whole sectors, a partial last sector zero-filled.
NTSTATUS WriteData(WriteRequest& r, PFCB Fcb, ULONG Rounded) {
  const ULONG given = IoGetCurrentIrpStackLocation(r.Irp)->Parameters.Write.Length;
  if (Rounded <= given) return TransferNonCached(r.IrpContext, r.Irp, Fcb, r.Start, Rounded);
  PoolBuffer bounce(r.IrpContext, Rounded);
  RtlCopyMemory(bounce.get(), YmfsMapUserBuffer(r.IrpContext, r.Irp), r.ByteCount);
  return TransferFromBuffer(r.IrpContext, r.Irp, Fcb, r.Start, bounce.get(), Rounded);
}

bool RecursiveWriteThrough(const WriteRequest& r, PFCB Fcb) {
  if (!(r.Irp->Flags & IRP_SYNCHRONOUS_PAGING_IO) || !(r.IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_NOT_TOP_LEVEL)) {
    return false;
  }
  PIRP top = IoGetTopLevelIrp();
  if (reinterpret_cast<ULONG_PTR>(top) <= 0xFFFF || top->Type != IO_TYPE_IRP) return false;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(top);
  return stack->MajorFunction == IRP_MJ_WRITE && stack->FileObject && stack->FileObject->FsContext == Fcb;
}

// Whether a non-cached write that may not wait can go to the disc without waiting: whole sectors at a
// given offset, inside the valid data (nothing to zero, no size to grow), of a file without a cached
// section. Any other is posted.
bool WritesAsynchronously(const WriteRequest& r, PFCB Fcb) {
  return r.NonCached && !r.Paging && r.Start >= 0 && r.Start % kSectorSize == 0 && r.ByteCount % kSectorSize == 0 &&
         r.Start + r.ByteCount <= Fcb->Header.ValidDataLength.QuadPart &&
         !Fcb->NonPaged->SectionObjectPointers.DataSectionObject;
}

// The file's count of asynchronous writes in flight; the first one clears the event its drain waits on.
// The completion of the disc I/O counts it down again. `Spare` becomes the file's event when it has
// none yet (it is made only once), else it is freed.
void CountAsyncWrite(PFCB_NONPAGED NonPaged, PKEVENT Spare) {
  KIRQL irql;
  KeAcquireSpinLock(&YmfsData.DelayedCloseSpinLock, &irql);
  if (!NonPaged->OutstandingAsyncEvent) {
    NonPaged->OutstandingAsyncEvent = Spare;
    Spare = nullptr;
  }
  if (NonPaged->OutstandingAsyncWrites++ == 0) KeClearEvent(NonPaged->OutstandingAsyncEvent);
  KeReleaseSpinLock(&YmfsData.DelayedCloseSpinLock, irql);
  if (Spare) ExFreePoolWithTag(Spare, kAsyncEventTag);
}

// The end of a paging write that may not wait, where the drive's completion cannot finish it: a good
// transfer over sectors not recorded yet has them recorded in the extent map, a failed one (or a failed
// change) has the volume marked raw; both send nothing the completion could wait for, but may take
// what a completion may not. It runs with the paging resource still held for the writer and the IRP
// not yet completed, so that the file's handle, the file and its map stay: no truncation (which takes
// the paging resource exclusively) and no close (the IRP holds the file object) comes in between. The
// IRP then completes with the status of the whole.
struct PagingWriteEnd {
  YMFS_DEFERRED_WRITE_END End;  // first: the work item's context is the record
  PVCB Vcb;
  PFILE_OBJECT FileObject;
  LONGLONG Start;
  ULONG Length;
};

void EndPagingWrite(PVOID Context) {
  auto* end = static_cast<PagingWriteEnd*>(Context);
  NTSTATUS status = end->End.TransferStatus;
  if (NT_SUCCESS(status)) {
    LARGE_INTEGER offset;
    offset.QuadPart = end->Start;
    const NTSTATUS changed = YmfsCheckADtypeAndChange(end->FileObject, &offset, end->Length, YMFS_WRITE_NON_CACHED);
    if (!NT_SUCCESS(changed)) {
      YmfsLog(1, 'E', end->Vcb, u"CommonWrite::Failed to Change ADtype for NonCachedIo PagingIo with status=%08X",
              changed);
      status = STATUS_FILE_CORRUPT_ERROR;
    }
  }
  if (!NT_SUCCESS(status)) {
    IRP_CONTEXT irpContext{};
    YmfsMarkVolumeRaw(&irpContext, end->Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    YmfsLog(1, 'E', end->Vcb, u"Exception occur on Paging I/O Process. do Raw Mount.");
  }
  YmfsEndDeferredWrite(&end->End, status);
  ExFreePoolWithTag(end, kEndTag);
}

// Sends Length bytes of the request to the disc without waiting. The disc I/O's completion lowers the
// file's outstanding-write count, releases `resource` (held shared for this thread) and finishes the
// IRP; for a paging write it also raises ValidDataToDisk, and leaves the rest to the write's end (above)
// when the transfer failed or `recordAfter` asks for the sectors to be recorded. STATUS_PENDING once
// issued; a raise before that leaves the count, the resource and the IRP to the caller.
NTSTATUS IssueAsync(WriteRequest& r, PVCB Vcb, PFCB Fcb, PERESOURCE resource, ULONG Length, bool recordAfter = false) {
  PIRP_CONTEXT irpContext = r.IrpContext;
  auto* context = static_cast<PIO_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_CONTEXT), kIoContextTag));
  PKEVENT spare = nullptr;
  if (!Fcb->NonPaged->OutstandingAsyncEvent) {
    spare = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kAsyncEventTag));
    if (spare) KeInitializeEvent(spare, NotificationEvent, TRUE);
  }
  PagingWriteEnd* end = nullptr;
  if (r.Paging) end = static_cast<PagingWriteEnd*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PagingWriteEnd), kEndTag));
  if (!context || (!spare && !Fcb->NonPaged->OutstandingAsyncEvent) || (r.Paging && !end)) {
    if (context) ExFreePoolWithTag(context, kIoContextTag);
    if (spare) ExFreePoolWithTag(spare, kAsyncEventTag);
    if (end) ExFreePoolWithTag(end, kEndTag);
    YmfsRaiseStatus(irpContext, STATUS_INSUFFICIENT_RESOURCES);
  }
  RtlZeroMemory(context, sizeof(IO_CONTEXT));
  context->Vcb = Vcb;
  context->Async.Resource = resource;
  context->Async.ResourceOwnerThread = ExGetCurrentResourceThread();
  context->Async.RequestLength = r.ByteCount;
  context->Async.FileObject = r.FileObject;
  context->Async.FcbNonPagedPart = Fcb->NonPaged;
  context->Async.WriteErrorCount = &Fcb->WriteErrorCount;
  if (end) {
    *end = PagingWriteEnd{{}, Vcb, r.FileObject, r.Start, r.ByteCount};
    end->End.Irp = r.Irp;
    ExInitializeWorkItem(&end->End.Item, EndPagingWrite, end);
    context->Async.ValidDataToDisk = &Fcb->ValidDataToDisk;
    context->Async.WrittenEnd = static_cast<ULONG64>(r.Start) + Length;
    context->Async.DeferredEnd = &end->End;
    context->Async.EndAfterSuccess = recordAfter;
  }
  CountAsyncWrite(Fcb->NonPaged, spare);
  // Fast I/O is questionable while the write is in flight.
  YmfsSetFastIoState(Fcb);
  irpContext->IoContext = context;
  IoMarkIrpPending(r.Irp);
  NTSTATUS status;
  {
    jov::TerminationHandler notIssued([&](bool abnormal) {
      // Not issued: the context, the count and the resource are still this request's.
      irpContext->IoContext = nullptr;
      if (!abnormal) return;
      ExFreePoolWithTag(context, kIoContextTag);
      if (end) ExFreePoolWithTag(end, kEndTag);
      YmfsUncountAsyncWrite(Fcb->NonPaged);
    });
    status = YmfsNonCachedIo(irpContext, r.Irp, Fcb, r.Start, Length);
  }
  // The I/O owns the IRP, the context, the count and the resource now.
  r.Issued = true;
  return status;
}

// A non-cached write that may not wait, of whole sectors inside the valid data: issued here and
// completed by the disc I/O. STATUS_PENDING once issued.
NTSTATUS WriteFileAsync(WriteRequest& r, PVCB Vcb, PFCB Fcb) {
  PIRP_CONTEXT irpContext = r.IrpContext;
  if (!WritesAsynchronously(r, Fcb) || !YmfsAcquireSharedFcbWaitForEx(irpContext, Fcb)) {
    return YmfsFsdPostRequest(irpContext, r.Irp);
  }
  PERESOURCE resource = Fcb->Header.Resource;
  bool held = true;
  jov::TerminationHandler release([&] {
    if (held) ExReleaseResourceLite(resource);
  });
  const NTSTATUS oplock =
      FsRtlCheckOplock(&Fcb->Specific.Fcb.Oplock, r.Irp, irpContext, YmfsOplockComplete, YmfsPrePostIrp);
  if (oplock != STATUS_SUCCESS) return oplock;
  YmfsVerifyFcb_Real(irpContext, Fcb);
  if (!FsRtlCheckLockForWriteAccess(&Fcb->Specific.Fcb.FileLock, r.Irp)) return STATUS_FILE_LOCK_CONFLICT;
  // Checked again under the resource: the sizes or the cache may have moved.
  if (!WritesAsynchronously(r, Fcb)) {
    ExReleaseResourceLite(resource);
    held = false;
    return YmfsFsdPostRequest(irpContext, r.Irp);
  }
  if (!YmfsWriteKeepsRubRule(Fcb, r.Start, r.ByteCount)) {
    YmfsLog(1, 'E', Vcb, u"Write outside the RUB rule refused. Offset=%I64d Length=%u", r.Start, r.ByteCount);
    return STATUS_INVALID_PARAMETER;
  }
  {
    ExAcquireResourceSharedLite(YmfsMetadataResource(Vcb), TRUE);
    jov::TerminationHandler releaseMetadata([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });
    MarkEntryDirty(irpContext, Fcb);
    ChangeAdType(irpContext, r.FileObject, Vcb, r.Start, r.ByteCount, YMFS_WRITE_NON_CACHED,
                 u"CommonWrite::Failed to Change ADtype for NonCachedIo with status=%08X");
  }
  const NTSTATUS status = IssueAsync(r, Vcb, Fcb, resource, r.ByteCount);
  held = false;
  return status;
}

NTSTATUS WriteFile(WriteRequest& r, PVCB Vcb, PFCB Fcb) {
  PIRP_CONTEXT irpContext = r.IrpContext;
  const bool wait = irpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT;
  if (!wait && !r.Paging) return r.NonCached ? WriteFileAsync(r, Vcb, Fcb) : YmfsFsdPostRequest(irpContext, r.Irp);
  const bool writeToEof = r.Start == -1;

  // Cached data of the range reach the disc and leave the cache before a non-cached write of it.
  if (!r.Paging && r.NonCached && Fcb->NonPaged->SectionObjectPointers.DataSectionObject) {
    YmfsAcquireExclusiveFcb(irpContext, Fcb);
    jov::TerminationHandler release([&] { ExReleaseResourceLite(Fcb->Header.Resource); });
    LARGE_INTEGER offset;
    offset.QuadPart = writeToEof ? Fcb->Header.FileSize.QuadPart : r.Start;
    IO_STATUS_BLOCK flushed{};
    CcFlushCache(&Fcb->NonPaged->SectionObjectPointers, &offset, r.ByteCount, &flushed);
    if (!NT_SUCCESS(flushed.Status)) return flushed.Status;
    ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
    ExReleaseResourceLite(Fcb->Header.PagingIoResource);
    CcPurgeCacheSection(&Fcb->NonPaged->SectionObjectPointers, &offset, r.ByteCount, FALSE);
  }

  // Paging writes hold the paging resource (waiting for it, also when the request may not wait); every
  // other write the file exclusively (it may extend).
  PERESOURCE resource = r.Paging ? Fcb->Header.PagingIoResource : Fcb->Header.Resource;
  if (r.Paging) {
    ExAcquireResourceSharedLite(resource, TRUE);
  } else {
    YmfsAcquireExclusiveFcb(irpContext, Fcb);
  }
  const LONGLONG oldFileSize = Fcb->Header.FileSize.QuadPart;
  const LONGLONG oldValid = Fcb->Header.ValidDataLength.QuadPart;
  bool extendingFile = false, extendingValid = false;
  bool succeeded = false, held = true;
  jov::TerminationHandler finish([&](bool abnormal) {
    if (abnormal || !succeeded) {
      if (abnormal) YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination");
      if (extendingFile || extendingValid) {
        ExAcquireResourceSharedLite(YmfsMetadataResource(Vcb), TRUE);
        Fcb->Header.FileSize.QuadPart = oldFileSize;
        Fcb->Header.ValidDataLength.QuadPart = oldValid;
        MarkEntryDirty(irpContext, Fcb);
        ExReleaseResourceLite(YmfsMetadataResource(Vcb));
        SetCacheSizes(r.FileObject, Fcb);
      }
      if (abnormal && r.Paging) {
        YmfsMarkVolumeRaw(irpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
        YmfsLog(1, 'E', Vcb, u"Exception occur on Paging I/O Process. do Raw Mount.");
      }
    }
    if (held) ExReleaseResourceLite(resource);
  });

  // A write breaks the file's level II oplocks and another handle's exclusive oplock; while the break
  // is answered the request stays with the oplock package (STATUS_PENDING).
  const NTSTATUS oplock =
      FsRtlCheckOplock(&Fcb->Specific.Fcb.Oplock, r.Irp, irpContext, YmfsOplockComplete, YmfsPrePostIrp);
  if (oplock != STATUS_SUCCESS) {
    succeeded = true;  // nothing changed yet
    return oplock;
  }
  YmfsSetFastIoState(Fcb);
  YmfsVerifyFcb_Real(irpContext, Fcb);
  const bool calledByLazyWriter = Fcb->Specific.Fcb.LazyWriteThread == KeGetCurrentThread();
  // The lazy writer does not write pages of a mapped file past the valid data's last page: the
  // mapping's writer extends the valid data itself.
  if (calledByLazyWriter && (Fcb->Header.Flags & FSRTL_FLAG_USER_MAPPED_FILE)) {
    const LONGLONG end = r.Start + r.ByteCount;
    const LONGLONG valid = Fcb->Header.ValidDataLength.QuadPart;
    if (end > valid && r.Start < Fcb->Header.FileSize.QuadPart && end > (valid + 4095) / 4096 * 4096) {
      return STATUS_FILE_LOCK_CONFLICT;
    }
  }
  // A synchronous paging write issued while this file's own write is the top-level request (a flush
  // from inside that write) goes through to the disc.
  if (RecursiveWriteThrough(r, Fcb)) irpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WRITE_THROUGH;
  if (r.Paging) {
    if (r.Start >= Fcb->Header.FileSize.QuadPart) {
      r.Irp->IoStatus.Information = 0;
      succeeded = true;
      return STATUS_SUCCESS;
    }
    r.ByteCount = static_cast<ULONG>(std::min<LONGLONG>(r.ByteCount, Fcb->Header.FileSize.QuadPart - r.Start));
  }
  if (writeToEof) r.Start = Fcb->Header.FileSize.QuadPart;
  if (!r.Paging) {
    if (!FsRtlCheckLockForWriteAccess(&Fcb->Specific.Fcb.FileLock, r.Irp)) return STATUS_FILE_LOCK_CONFLICT;
  }
  const LONGLONG end = r.Start + r.ByteCount;
  const ULONG rounded = static_cast<ULONG>(RoundUp(r.ByteCount));
  // A misaligned non-cached write is refused before anything changes.
  if (r.NonCached && !r.Paging &&
      (r.Start % kSectorSize || (rounded != r.ByteCount && end < Fcb->Header.ValidDataLength.QuadPart))) {
    return STATUS_NOT_IMPLEMENTED;
  }
  // A write that would record part of a RUB in the middle of the laid extent cannot be placed on the
  // disc: it is refused here, before the file or the cache changes, and the volume stays writable.
  if (!r.Paging && !YmfsWriteKeepsRubRule(Fcb, r.Start, r.ByteCount)) {
    YmfsLog(1, 'E', Vcb, u"Write outside the RUB rule refused. Offset=%I64d Length=%u", r.Start, r.ByteCount);
    return STATUS_INVALID_PARAMETER;
  }

  // A paging write that may not wait goes to the disc from this thread and ends in its completion
  // when its sectors are recorded in the extent map already (as the cached writes of its pages left
  // them): nothing is left to do after the transfer but to raise ValidDataToDisk. One over sectors that
  // are placed but not recorded yet goes the same way when recording them keeps the placement rule; its
  // end records them before the IRP completes. Any other (sectors without a place, or a last sector to
  // be zero-filled in a copy) is posted and written waiting.
  if (r.Paging && !wait) {
    const ULONG given = IoGetCurrentIrpStackLocation(r.Irp)->Parameters.Write.Length;
    const bool recorded = YmfsRangeRecorded(Fcb, r.Start, rounded);
    if (rounded > given ||
        (!recorded && (!YmfsRangePlaced(Fcb, r.Start, rounded) || !YmfsWriteKeepsRubRule(Fcb, r.Start, rounded)))) {
      ExReleaseResourceLite(resource);
      held = false;
      succeeded = true;
      return YmfsFsdPostRequest(irpContext, r.Irp);
    }
    // A raise before the transfer is issued marks the volume raw, as for a waiting paging write.
    const NTSTATUS status = IssueAsync(r, Vcb, Fcb, resource, rounded, !recorded);
    held = false;
    succeeded = true;
    return status;
  }

  {
    ExAcquireResourceSharedLite(YmfsMetadataResource(Vcb), TRUE);
    jov::TerminationHandler release([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });
    if (!r.Paging && end > Fcb->Header.FileSize.QuadPart) {
      if (Fcb->Header.AllocationSize.QuadPart < end) {
        YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_ACCESS_DENIED);
        return STATUS_ACCESS_DENIED;
      }
      extendingFile = true;
      Fcb->Header.FileSize.QuadPart = end;
      SetCacheSizes(r.FileObject, Fcb);
    }
    if (!r.Paging) {
      MarkEntryDirty(irpContext, Fcb);
      if (r.NonCached) {
        ChangeAdType(irpContext, r.FileObject, Vcb, r.Start, r.ByteCount, YMFS_WRITE_NON_CACHED,
                     u"CommonWrite::Failed to Change ADtype for NonCachedIo with status=%08X");
      }
    }
  }
  extendingValid = !calledByLazyWriter && !r.Paging && end > Fcb->Header.ValidDataLength.QuadPart;
  // Pages whose sectors the cached writes recorded already (the usual case) leave the map untouched.
  const bool recordAfter = r.Paging && r.NonCached && !YmfsRangeRecorded(Fcb, r.Start, rounded);

  NTSTATUS status = STATUS_SUCCESS;
  jov::SehTry(
      [&] {
        if (extendingValid) {
          const LONGLONG valid = Fcb->Header.ValidDataLength.QuadPart;
          ZeroGap(r, Fcb, r.NonCached ? RoundUp(valid) : valid, r.Start);
        }
        if (r.NonCached) {
          status = WriteData(r, Fcb, rounded);
          if (!NT_SUCCESS(status)) {
            YmfsLog(2, 'D', Vcb, u"Exception occured with status %08X", status);
            YmfsNormalizeAndRaiseStatus(irpContext, status);
          }
          YmfsAdvanceValidDataToDisk(&Fcb->ValidDataToDisk, r.Start + rounded);
          r.Irp->IoStatus.Information = r.ByteCount;
          // A paging write records the sectors it wrote that were not recorded yet (a non-paging write
          // recorded its range before the transfer).
          if (recordAfter) {
            ChangeAdType(irpContext, r.FileObject, Vcb, r.Start, r.ByteCount, YMFS_WRITE_NON_CACHED,
                         u"CommonWrite::Failed to Change ADtype for NonCachedIo PagingIo with status=%08X");
          }
        } else {
          StartCaching(r, Fcb);
          LARGE_INTEGER offset;
          offset.QuadPart = r.Start;
          if (irpContext->MinorFunction & IRP_MN_MDL) {
            // The caller fills the cache's pages itself and gives them back with IRP_MN_COMPLETE_MDL.
            CcPrepareMdlWrite(r.FileObject, &offset, r.ByteCount, &r.Irp->MdlAddress, &r.Irp->IoStatus);
            if (NT_SUCCESS(r.Irp->IoStatus.Status)) {
              ChangeAdType(irpContext, r.FileObject, Vcb, r.Start, r.ByteCount, YMFS_WRITE_CACHED,
                           u"CommonWrite::Failed to Change ADtype for CachedIo_MDL with status=%08X");
            }
            status = r.Irp->IoStatus.Status;
          } else {
            CcCopyWrite(r.FileObject, &offset, r.ByteCount, TRUE, YmfsMapUserBuffer(irpContext, r.Irp));
            ChangeAdType(irpContext, r.FileObject, Vcb, r.Start, r.ByteCount, YMFS_WRITE_CACHED,
                         u"CommonWrite::Failed to Change ADtype for CachedIo_NOTMDL with status=%08X");
            r.Irp->IoStatus.Information = r.ByteCount;
          }
        }
        return 0;
      },
      [&](PEXCEPTION_POINTERS info) {
        // Writes after a device error fail until the file is read or cleaned up.
        if (info->ExceptionRecord->ExceptionCode == STATUS_IO_DEVICE_ERROR) {
          YmfsLog(2, 'D', Vcb, u"STATUS_IO_DEVICE_ERROR");
          ++Fcb->WriteErrorCount;
        } else {
          Fcb->WriteErrorCount = 0;
        }
        return EXCEPTION_CONTINUE_SEARCH;
      },
      [] { return 0; });

  const ULONG_PTR written = r.Irp->IoStatus.Information;
  if (!r.Paging) {
    r.FileObject->Flags |= FO_FILE_MODIFIED;
    // A non-cached or write-through write has put the new size on the disc: watchers learn it now;
    // a cached one leaves it to the cleanup.
    if (extendingFile) {
      if (r.NonCached || (irpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WRITE_THROUGH)) {
        YmfsNotifyReportChange(irpContext, Vcb, Fcb, FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);
      } else {
        r.FileObject->Flags |= FO_FILE_SIZE_CHANGED;
      }
    }
    if (extendingValid) {
      Fcb->Header.ValidDataLength.QuadPart = std::min<LONGLONG>(Fcb->Header.FileSize.QuadPart, r.Start + written);
      if (r.NonCached) SetCacheSizes(r.FileObject, Fcb);
    }
    if (r.FileObject->Flags & FO_SYNCHRONOUS_IO) r.FileObject->CurrentByteOffset.QuadPart = r.Start + written;
  }
  Fcb->WriteErrorCount = 0;
  succeeded = true;
  return status;
}

}  // namespace

NTSTATUS YmfsFsdWrite(PDEVICE_OBJECT, PIRP Irp) {
  const BOOLEAN wait = IoIsOperationSynchronous(Irp);
  // A write of the modified-page writer is top-level for the driver; the marker is put back afterwards.
  const bool modifiedPageWriter = IoGetTopLevelIrp() == FSRTL_MOD_WRITE_TOP_LEVEL_IRP;
  if (modifiedPageWriter) IoSetTopLevelIrp(nullptr);
  const NTSTATUS status = YmfsRunRequest(Irp, wait, [&](PIRP_CONTEXT irpContext) {
    if (irpContext->MinorFunction & IRP_MN_COMPLETE) return YmfsCompleteMdl(irpContext, Irp);
    return YmfsCommonWrite(irpContext, Irp);
  });
  if (modifiedPageWriter) IoSetTopLevelIrp(FSRTL_MOD_WRITE_TOP_LEVEL_IRP);
  return status;
}

NTSTATUS YmfsCommonWrite(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  WriteRequest r{IrpContext,
                 Irp,
                 stack->FileObject,
                 stack->Parameters.Write.ByteOffset.QuadPart,
                 stack->Parameters.Write.Length,
                 (Irp->Flags & IRP_PAGING_IO) != 0,
                 (Irp->Flags & IRP_NOCACHE) != 0};
  auto complete = [&](NTSTATUS status) {
    if (!NT_SUCCESS(status)) Irp->IoStatus.Information = 0;
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  };
  if (r.ByteCount == 0) {
    Irp->IoStatus.Information = 0;
    return complete(STATUS_SUCCESS);
  }
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb);
  if (!r.NonCached && !r.Paging) {
    const bool retrying = IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_DEFERRED_WRITE;
    const bool wait = (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT) &&
                      !(IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_IN_FSP);
    if (!CcCanIWrite(stack->FileObject, r.ByteCount, wait, retrying)) {
      YmfsPrePostIrp(IrpContext, Irp);
      IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_DEFERRED_WRITE;
      CcDeferWrite(
          stack->FileObject,
          [](PVOID context, PVOID irp) { YmfsAddToWorkQueue(static_cast<PIRP_CONTEXT>(context), static_cast<PIRP>(irp)); },
          IrpContext, Irp, r.ByteCount, retrying);
      return STATUS_PENDING;
    }
  }
  if (fcb && type == UserFileOpen && fcb->WriteErrorCount) {
    YmfsLog(1, 'E', vcb, u"STATUS_FILE_INVALID");
    return complete(STATUS_FILE_INVALID);
  }
  NTSTATUS status;
  if (type == UnopenedFileObject || !vcb) {
    YmfsLog(1, 'E', vcb, u"YmfsCommonWrite::TypeOfWrite Illegal");
    status = STATUS_INVALID_PARAMETER;
  } else if (vcb->VcbState & VCB_STATE_FLAG_SHUTDOWN) {
    status = STATUS_TOO_LATE;
  } else if (type == UserDirectoryOpen) {
    status = STATUS_INVALID_PARAMETER;
  } else if (type == UserVolumeOpen) {
    status = STATUS_ACCESS_DENIED;
  } else if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    status = STATUS_FILE_INVALID;
  } else if (!r.Paging && !YmfsWritableForCaller(vcb)) {
    // The permission of the moment, not that of the open.
    status = STATUS_MEDIA_WRITE_PROTECTED;
  } else {
    if (r.Paging) {
      auto* statistics = static_cast<YMFS_STATISTICS*>(vcb->Statistics);
      if (statistics) {
        ++statistics->Common.UserFileWrites;
        statistics->Common.UserFileWriteBytes += r.ByteCount;
      }
      IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_USER_FILE_PAGING;
    }
    status = WriteFile(r, vcb, fcb);
    // An issued transfer finishes the IRP; the request context is done with.
    if (r.Issued) YmfsCompleteRequest(IrpContext, nullptr, STATUS_SUCCESS);
    if (status == STATUS_PENDING) return status;
    return complete(status);
  }
  YmfsLog(1, 'E', vcb, u"Function returns error. Value is %08X", status);
  return complete(status);
}

BOOLEAN YmfsFastIoWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                        PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject) {
  if (!IoStatus) {
    YmfsLog(1, 'E', nullptr, u"FastIoWrite:Invalid Parameter IoStatus=%p", IoStatus);
    return FALSE;
  }
  if (!FileObject || !FileOffset || !Buffer || !DeviceObject) {
    YmfsLog(1, 'E', nullptr, u"FastIoWrite:Invalid Parameter FileObject=%p FileOffset=%p Buffer=%p DeviceObject=%p",
            FileObject, FileOffset, Buffer, DeviceObject);
    IoStatus->Status = STATUS_INVALID_PARAMETER;
    return FALSE;
  }
  if (FileOffset->QuadPart < 0) {
    YmfsLog(1, 'E', nullptr, u"FastIoWrite:Invalid Parameter FileOffset->QuadPart is %I64d", FileOffset->QuadPart);
    IoStatus->Status = STATUS_INVALID_PARAMETER;
    return FALSE;
  }
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(FileObject, &vcb, &fcb, &ccb);
  if (fcb && fcb->WriteErrorCount) {
    YmfsLog(2, 'D', vcb, u"STATUS_FILE_INVALID");
    IoStatus->Status = STATUS_FILE_INVALID;
    return FALSE;
  }
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsVerifyVcb Vcb=NULL");
    IoStatus->Status = STATUS_INVALID_PARAMETER;
    return FALSE;
  }
  // The IRP path decides everything the fast path cannot: other kinds of open, a volume that may not be
  // written now, and any write past the valid data (it zeroes the gap and marks the entry dirty).
  if (type != UserFileOpen || !YmfsWritableForCaller(vcb) || vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW ||
      FileOffset->QuadPart + Length > fcb->Header.ValidDataLength.QuadPart) {
    return FALSE;
  }
  if (!FsRtlCopyWrite(FileObject, FileOffset, Length, Wait, LockKey, Buffer, IoStatus, DeviceObject)) return FALSE;
  if (!NT_SUCCESS(IoStatus->Status)) return TRUE;
  fcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  if (YmfsIsStream(fcb) && fcb->MainFcb) fcb->MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  if (!NT_SUCCESS(YmfsCheckADtypeAndChange(FileObject, FileOffset, Length, YMFS_WRITE_CACHED))) {
    YmfsLog(1, 'E', vcb, u"FastIoWrite::Failed to ChangeADtype");
    IRP_CONTEXT context{};
    YmfsMarkVolumeRaw(&context, vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    IoStatus->Status = STATUS_UNSUCCESSFUL;
    return FALSE;
  }
  return TRUE;
}
