// Non-cached I/O of file ranges: the run lists, the single and multiple transfers, the statistics and
// the performance record, and the writer's control requests (the user buffer's MDL: user_buffer.cpp).
//
// Every check that can refuse a transfer runs before the first IRP of a request goes down: the write
// gate, the places of a write's runs, the allocation of the associated IRPs and their MDLs, the zeros
// of unrecorded reads. What YmfsLowLevelReadWrite may still raise for a later run (a disc change or the
// write enabling failing) is settled before the raise leaves: the runs not sent are freed and the ones
// sent are waited for, so that a raise never leaves an IRP in flight over a buffer or an IoContext the
// caller is about to release. An asynchronous request whose sent runs are still in flight instead ends
// as the completion of those runs, with the failure in the master IRP.
#include "drive/non_cached_io.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "drive/drive_medium.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "kernel/seh.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kRunsTag = jov::PoolTag("MqIR");
constexpr ULONG kSlotsTag = jov::PoolTag("MqIS");
constexpr ULONG kIoContextTag = jov::PoolTag("MqIo");
constexpr ULONG kSectorSize = 2048;

PIO_CONTEXT ContextOf(PIRP_CONTEXT IrpContext) { return static_cast<PIO_CONTEXT>(IrpContext->IoContext); }
bool IsSynchronous(PIRP_CONTEXT IrpContext) { return (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT) != 0; }
bool IsRead(PIRP_CONTEXT IrpContext) { return IrpContext->MajorFunction == IRP_MJ_READ; }

[[noreturn]] void Raise(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS Status) {
  YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", Status);
  YmfsRaiseStatus(IrpContext, Status);
}

// The current processor's statistics record.
YMFS_STATISTICS* CurrentStatistics(PVCB Vcb) {
  if (!Vcb->Statistics) return nullptr;
  static const ULONG processors = std::max(1u, std::thread::hardware_concurrency());
  const int cpu = sched_getcpu();
  return static_cast<YMFS_STATISTICS*>(Vcb->Statistics) + (cpu < 0 ? 0 : static_cast<ULONG>(cpu) % processors);
}

// Counters may be touched by a thread that moved to another processor meanwhile: add with interlocked
// operations rather than trust the processor number to be exclusive.
void Add(ULONG& counter, ULONG value) {
  InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&counter), static_cast<LONG>(value));
}

void CountRequest(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, ULONG ByteCount) {
  YMFS_STATISTICS* stats = CurrentStatistics(Vcb);
  if (!stats || (Irp->Flags & IRP_PAGING_IO)) return;
  if (IsRead(IrpContext)) {
    Add(stats->Fat.NonCachedReads, 1);
    Add(stats->Fat.NonCachedReadBytes, ByteCount);
  } else {
    Add(stats->Fat.NonCachedWrites, 1);
    Add(stats->Fat.NonCachedWriteBytes, ByteCount);
  }
}

void CountDiskTransfer(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  YMFS_STATISTICS* stats = CurrentStatistics(Vcb);
  if (!stats) return;
  const bool read = IsRead(IrpContext);
  if (!(Irp->Flags & IRP_PAGING_IO)) {
    Add(read ? stats->Fat.NonCachedDiskReads : stats->Fat.NonCachedDiskWrites, 1);
  } else if (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_USER_FILE_PAGING) {
    Add(read ? stats->Common.UserDiskReads : stats->Common.UserDiskWrites, 1);
  } else {
    Add(read ? stats->Common.MetaDataDiskReads : stats->Common.MetaDataDiskWrites, 1);
  }
}

// The performance record of a read being issued.
void RecordIssue(PIO_CONTEXT Context, PVCB Vcb, ULONG ByteCount) {
  auto& perf = Vcb->PerformanceCheck;
  KeWaitForSingleObject(&Vcb->HistogramMutex, Executive, KernelMode, FALSE, nullptr);
  const LONG outstandingBefore = InterlockedIncrement(&perf.OutstandingCount) - 1;
  LARGE_INTEGER frequency;
  const LONGLONG now = KeQueryPerformanceCounter(&frequency).QuadPart;
  if (perf.LastIssueTime > 0) {
    LONGLONG starving = 0;
    if (outstandingBefore == 0 && frequency.QuadPart > 0) {
      starving = (now - perf.LastCompletionTime) * 1000 / frequency.QuadPart;
    }
    if (auto histogram = static_cast<PULONG>(Vcb->StarvingTimeHistogram.Buffer)) {
      const LONGLONG last = YMFS_STARVING_HISTOGRAM_BUCKETS - 1;
      ++histogram[starving < 0 ? 0 : starving > last ? last : starving];
    }
  }
  perf.LastIssueTime = now;
  if (perf.FirstIssueTime == 0) perf.FirstIssueTime = now;
  ++perf.TotalIssues;
  perf.TotalBytes += ByteCount;
  if (auto histogram = static_cast<PULONG>(Vcb->TransferSizeHistogram.Buffer); histogram && ByteCount) {
    ULONG bit = 31;
    while (!(ByteCount >> bit)) --bit;
    ++histogram[bit];
  }
  KeReleaseMutex(&Vcb->HistogramMutex, FALSE);
  Context->Vcb = Vcb;
  Context->IssueTime = KeQueryPerformanceCounter(nullptr).QuadPart;
}

// The IRP's buffer in system space, or null when it cannot be mapped (nothing raised).
PVOID TryMapIrpBuffer(PIRP Irp) {
  if (!Irp->MdlAddress) return Irp->UserBuffer;
  return MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority);
}

// Frees an associated IRP that never went down, with its MDL.
void FreeUnsentIrp(PIRP Irp) {
  if (Irp->MdlAddress) IoFreeMdl(Irp->MdlAddress);
  Irp->MdlAddress = nullptr;
  IoFreeIrp(Irp);
}

// Builds the associated IRP of a run: the file system's own location, the completion routine and the
// drive's location.
PIRP BuildRunIrp(PIRP_CONTEXT IrpContext, PVCB Vcb, PIRP RequestIrp, IO_RUN& Run, PIO_CONTEXT Context,
                 PIO_COMPLETION_ROUTINE Routine) {
  Run.RunIrp = nullptr;
  PIRP irp = IoMakeAssociatedIrp(RequestIrp, static_cast<CCHAR>(Vcb->TargetDeviceObject->StackSize + 1));
  if (!irp) Raise(IrpContext, Vcb, STATUS_INSUFFICIENT_RESOURCES);
  Run.RunIrp = irp;
  PVOID address = static_cast<PUCHAR>(MmGetMdlVirtualAddress(RequestIrp->MdlAddress)) + Run.Offset;
  PMDL mdl = IoAllocateMdl(address, Run.ByteCount, FALSE, FALSE, irp);
  if (!mdl) Raise(IrpContext, Vcb, STATUS_INSUFFICIENT_RESOURCES);
  IoBuildPartialMdl(RequestIrp->MdlAddress, mdl, address, Run.ByteCount);
  irp->UserBuffer = address;

  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
  own->MajorFunction = IrpContext->MajorFunction;
  own->Parameters.Read.Length = Run.ByteCount;
  own->Parameters.Read.ByteOffset.QuadPart = Run.Vbo;
  IoSetCompletionRoutine(irp, Routine, Context, TRUE, TRUE, TRUE);
  YmfsSetDriveStackLocation(IrpContext, Vcb, irp, Run.Lbo, Run.ByteCount, false);
  return irp;
}

PIO_COMPLETION_ROUTINE MultiRoutine(PIRP_CONTEXT IrpContext, BOOLEAN IsReadStride) {
  if (IsSynchronous(IrpContext)) {
    return IsReadStride ? YmfsMultiSyncReadStrideCompletionRoutine : YmfsMultiSyncCompletionRoutine;
  }
  return IsReadStride ? YmfsMultiAsyncReadStrideCompletionRoutine : YmfsMultiAsyncCompletionRoutine;
}

// Settles a multi-run request after run `failed` raised inside the gate: the runs from `failed` on
// never went down. TRUE when the raise may go on to the caller (nothing in flight, the IoContext the
// caller's); FALSE when sent runs of an asynchronous request are still in flight and will complete
// the request with the failure.
bool SettleAfterFailedSend(PIRP_CONTEXT IrpContext, PIRP RequestIrp, PIO_CONTEXT Context, PIO_RUN Runs, ULONG RunCount,
                           ULONG failed, PIRP failedIrp, NTSTATUS failure) {
  const LONG unsent = static_cast<LONG>(RunCount - failed);
  if (failedIrp) FreeUnsentIrp(failedIrp);
  for (ULONG i = failed + 1; i < RunCount; ++i) {
    if (Runs[i].RunIrp) FreeUnsentIrp(Runs[i].RunIrp);
    Runs[i].RunIrp = nullptr;
  }
  if (IsSynchronous(IrpContext)) {
    if (InterlockedExchangeAdd(&Context->PendingIrpCount, -unsent) != unsent) {
      KeWaitForSingleObject(&Context->CompletionEvent, Executive, KernelMode, FALSE, nullptr);
      KeClearEvent(&Context->CompletionEvent);
    }
    return true;
  }
  // The master's status first: the completion that finishes the request must see the failure.
  RequestIrp->IoStatus.Status = failure;
  RequestIrp->IoStatus.Information = 0;
  if (InterlockedExchangeAdd(&Context->PendingIrpCount, -unsent) == unsent) return true;
  // Sent runs are in flight; the last of them frees the IoContext. The master completes when they have.
  if (InterlockedExchangeAdd(&RequestIrp->AssociatedIrp.IrpCount, -unsent) == unsent) {
    IoCompleteRequest(RequestIrp, IO_NO_INCREMENT);
  }
  return false;
}

}  // namespace

// ---- Shared pieces ----------------------------------------------------------------------------------------

YmfsIoRunList::YmfsIoRunList(PIRP_CONTEXT IrpContext, PFCB Fcb, LONGLONG StartingOffset, ULONG ByteCount)
    : Runs(stackRuns_), Slots(stackSlots_) {
  ULONG stored = 0, lastIndex = 0, needed = 0;
  ULONG64 covered = 0;
  bool found = YmfsLookupIoRuns(IrpContext, Fcb, StartingOffset, ByteCount, Runs, &stored, &covered, &lastIndex,
                                &needed, Slots);
  if (found && needed > YMFS_STACK_IO_RUNS) {
    Runs = static_cast<PIO_RUN>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, sizeof(IO_RUN) * needed, kRunsTag));
    RtlZeroMemory(Runs, sizeof(IO_RUN) * needed);
    Slots = static_cast<PULONG>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, sizeof(ULONG) * needed, kSlotsTag));
    RtlZeroMemory(Slots, sizeof(ULONG) * needed);
    RtlCopyMemory(Runs, stackRuns_, sizeof(stackRuns_));
    RtlCopyMemory(Slots, stackSlots_, sizeof(stackSlots_));
    ULONG64 extra = 0;
    found = YmfsLookupExtraIoRuns(IrpContext, Fcb, lastIndex + 1, ByteCount - covered, static_cast<ULONG>(covered),
                                  Runs + YMFS_STACK_IO_RUNS, &extra, needed - YMFS_STACK_IO_RUNS,
                                  Slots + YMFS_STACK_IO_RUNS);
    covered += extra;
    // The extra lookup may store fewer runs than counted when the map changed in between.
    stored = YMFS_STACK_IO_RUNS;
    while (stored < needed && Runs[stored].ByteCount) ++stored;
  }
  Count = stored;
  // Runs that leave part of the range uncovered would report bytes that were never read.
  if (!found || Count == 0 || covered != ByteCount) {
    Free();
    YmfsPopUpFileCorrupt(IrpContext, Fcb);
    Raise(IrpContext, Fcb->Vcb, STATUS_FILE_CORRUPT_ERROR);
  }
}

YmfsIoRunList::~YmfsIoRunList() { Free(); }

void YmfsIoRunList::Free() {
  if (Runs != stackRuns_) MyFreePoolWithTag(Runs, kRunsTag);
  if (Slots != stackSlots_) MyFreePoolWithTag(Slots, kSlotsTag);
  Runs = stackRuns_;
  Slots = stackSlots_;
}

void YmfsNonCachedWriteGate(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (IsRead(IrpContext)) return;
  KeWaitForSingleObject(&Vcb->WriteErrorMutex, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS earlier = Vcb->WriteErrorStatus;
  KeReleaseMutex(&Vcb->WriteErrorMutex, FALSE);
  if (earlier < 0) Raise(IrpContext, Vcb, earlier);
}

void YmfsReadStrideBeforeSlotChange(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, ULONG IssueSlotNumber, LONG Stride) {
  if (!IsRead(IrpContext) || IssueSlotNumber == SLOT_NO_CHANGE || IssueSlotNumber == Vcb->SlotNumber ||
      Vcb->LastReadOffset == -1) {
    return;
  }
  if (IssueSlotNumber == LAST_WRITTEN_SLOT && Vcb->SlotNumber == Vcb->LastWrittenSlot) return;
  const LONGLONG offset = Vcb->LastReadOffset;
  const ULONG length = Vcb->LastReadLength;
  RwkfsrBlankReadforReadStride(IrpContext, Irp, Vcb, offset, length);
  const ULONG sectors = static_cast<ULONG>((static_cast<ULONG64>(length) + 2047) / 2048);
  ULONG lsn = (static_cast<ULONG>(offset / 2048) & ~0x1Fu) + (sectors & ~0x1Fu);
  if (sectors % 32 == 0) lsn -= 32;
  if (!(lsn & 0xC0000000)) return;
  if (Stride < 0) {
    YmfsLog(1, 'I', Vcb, u"CurrentSlotNumber:%d, IssueSlotNumber:%d, ReadLsn:0x%lX", Vcb->SlotNumber, IssueSlotNumber,
            lsn);
  } else {
    YmfsLog(1, 'I', Vcb, u"bIsReadStride:%d, CurrentSlotNumber:%d, IssueSlotNumber:%d, ReadLsn:0x%lX", Stride,
            Vcb->SlotNumber, IssueSlotNumber, lsn);
  }
}

void YmfsCheckWriteRun(PIRP_CONTEXT IrpContext, PVCB Vcb, LONGLONG DiskOffset, ULONG Slot) {
  if (IsRead(IrpContext)) return;
  if (YmfsIsUnrecordedRun(DiskOffset)) {
    YmfsLog(1, 'E', Vcb, u"Write to an unrecorded place refused. Offset=%I64x", DiskOffset);
    Raise(IrpContext, Vcb, STATUS_FILE_CORRUPT_ERROR);
  }
  if (Slot != LAST_WRITTEN_SLOT && Slot != SLOT_NO_CHANGE && Slot != Vcb->LastWrittenSlot) {
    YmfsLog(1, 'E', Vcb, u"Write off the last written disc refused. Slot=%d LastWrittenSlot=%d", Slot,
            Vcb->LastWrittenSlot);
    Raise(IrpContext, Vcb, STATUS_MEDIA_WRITE_PROTECTED);
  }
}

ULONG YmfsChooseTransferKind(PVCB Vcb, PFCB Fcb, PIRP Irp, PVOID Buffer, LONGLONG DiskOffset, ULONG ByteCount,
                             ULONG IssueSlotNumber, YMFS_RECOVERY_READ* Recovery) {
  if (YmfsIsUnrecordedRun(DiskOffset)) return YMFS_LLRW_COMPLETE_SUCCESS;
  const YQE4666R_RECORD* record = Fcb ? Fcb->YQE4666R : nullptr;
  const bool read = IoGetNextIrpStackLocation(Irp)->MajorFunction == IRP_MJ_READ;
  if (!read || !record || record->SlotNo != IssueSlotNumber) return YMFS_LLRW_NORMAL;
  const ULONG64 first = static_cast<ULONG64>(DiskOffset) / kSectorSize;
  const ULONG64 end = first + (ByteCount + kSectorSize - 1) / kSectorSize;
  const ULONG64 spaceFirst = record->DataSpace.Lsn;
  const ULONG64 spaceEnd = spaceFirst + record->DataSpace.LenSects;
  if (end <= spaceFirst || first >= spaceEnd) return YMFS_LLRW_NORMAL;
  PVOID buffer = Buffer ? Buffer : TryMapIrpBuffer(Irp);
  if (!buffer) {
    YmfsLog(1, 'E', Vcb, u"YQE4666R order miss fire because fail to map user buffer.");
    return YMFS_LLRW_COMPLETE_ERROR;
  }
  *Recovery = {Fcb, DiskOffset, ByteCount, buffer};
  return YMFS_LLRW_RECOVERY_READ;
}

void YmfsSetDriveStackLocation(PIRP_CONTEXT IrpContext, PVCB Vcb, PIRP Irp, LONGLONG DiskOffset, ULONG ByteCount,
                               bool AlwaysOverrideVerify) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->MajorFunction = IrpContext->MajorFunction;
  next->Parameters.Read.Length = ByteCount;
  next->Parameters.Read.ByteOffset.QuadPart = DiskOffset;
  next->Flags = 0;
  if (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WRITE_THROUGH) next->Flags |= SL_WRITE_THROUGH;
  if (AlwaysOverrideVerify || KeGetCurrentThread() == Vcb->VerifyThread) next->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
}

// ---- The non-cached I/O -------------------------------------------------------------------------------------

NTSTATUS YmfsNonCachedIo(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG StartingOffset, ULONG ByteCount) {
  PVCB vcb = Fcb->Vcb;
  const bool read = IsRead(IrpContext);
  CountRequest(IrpContext, Irp, vcb, ByteCount);
  YmfsLockUserBuffer(IrpContext, Irp, read ? IoWriteAccess : IoReadAccess, ByteCount);

  YmfsIoRunList runs(IrpContext, Fcb, StartingOffset, ByteCount);
  if (runs.Count == 1) {
    CountDiskTransfer(IrpContext, Irp, vcb);
    YmfsSingleAsync(IrpContext, vcb, Fcb, runs.Runs[0].Lbo, runs.Runs[0].ByteCount, FALSE, runs.Slots[0], Irp);
    if (!IsSynchronous(IrpContext)) return STATUS_PENDING;
    YmfsWaitSync(IrpContext);
    return Irp->IoStatus.Status;
  }

  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = ByteCount;
  BOOLEAN stride = FALSE;
  if (read) {
    for (ULONG i = 1; i < runs.Count; ++i) {
      if (runs.Slots[i] != runs.Slots[0]) {
        YmfsLog(3, 'D', vcb, u"MultiAsyncs have Read Stride. SlotInfo[%d -> %d]. Cnt[%d / %d].", runs.Slots[0],
                runs.Slots[i], i, runs.Count);
        stride = TRUE;
        break;
      }
    }
  }
  const bool synchronous = IsSynchronous(IrpContext);
  YmfsMultipleAsync(IrpContext, vcb, Fcb, Irp, runs.Count, runs.Runs, runs.Slots, stride);
  if (!synchronous) return STATUS_PENDING;
  YmfsWaitSync(IrpContext);
  return Irp->IoStatus.Status;
}

void YmfsSingleAsync(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, LONGLONG DiskOffset, ULONG ByteCount,
                     BOOLEAN NoStrideRead, ULONG IssueSlotNumber, PIRP Irp) {
  YmfsNonCachedWriteGate(IrpContext, Vcb);
  YmfsCheckWriteRun(IrpContext, Vcb, DiskOffset, IssueSlotNumber);
  if (!NoStrideRead) YmfsReadStrideBeforeSlotChange(IrpContext, Irp, Vcb, IssueSlotNumber, -1);

  PIO_CONTEXT context = ContextOf(IrpContext);
  context->Vcb = Vcb;
  IoSetCompletionRoutine(Irp,
                         IsSynchronous(IrpContext) ? YmfsSingleSyncCompletionRoutine : YmfsSingleAsyncCompletionRoutine,
                         context, TRUE, TRUE, TRUE);
  YmfsSetDriveStackLocation(IrpContext, Vcb, Irp, DiskOffset, ByteCount, true);

  const bool read = IsRead(IrpContext);
  if (read && Vcb->PerformanceCheck.Enabled) RecordIssue(context, Vcb, ByteCount);
  if (read && YmfsIsUnrecordedRun(DiskOffset)) RtlZeroMemory(YmfsMapUserBuffer(IrpContext, Irp), ByteCount);
  Vcb->LastReadOffset = DiskOffset;
  Vcb->LastReadLength = ByteCount;

  YMFS_RECOVERY_READ recovery{};
  const ULONG kind =
      YmfsChooseTransferKind(Vcb, Fcb, Irp, nullptr, DiskOffset, ByteCount, IssueSlotNumber, &recovery);
  YmfsLowLevelReadWrite(IrpContext, Vcb->TargetDeviceObject, Irp, Vcb, nullptr, kind,
                        read ? IssueSlotNumber : LAST_WRITTEN_SLOT, &recovery);
}

void YmfsMultipleAsync(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PIRP RequestIrp, ULONG RunCount, PIO_RUN IoRuns,
                       PULONG SlotNumbers, BOOLEAN IsReadStride) {
  YmfsNonCachedWriteGate(IrpContext, Vcb);
  for (ULONG i = 0; i < RunCount; ++i) YmfsCheckWriteRun(IrpContext, Vcb, IoRuns[i].Lbo, SlotNumbers[i]);
  PIO_CONTEXT context = ContextOf(IrpContext);
  context->RequestIrp = RequestIrp;
  context->Vcb = Vcb;
  const bool read = IsRead(IrpContext);
  const bool synchronous = IsSynchronous(IrpContext);
  if (read) {
    if (IsReadStride) KeInitializeEvent(&context->StrideEvent, NotificationEvent, FALSE);
    YmfsReadStrideBeforeSlotChange(IrpContext, RequestIrp, Vcb, SlotNumbers[0], IsReadStride);
  }

  // Every IRP is built, and every unrecorded read's zeros written, before the first one goes down.
  for (ULONG i = 0; i < RunCount; ++i) IoRuns[i].RunIrp = nullptr;
  bool sending = false;
  jov::TerminationHandler unbuilt([&](bool abnormal) {
    if (!abnormal || sending) return;
    YmfsLog(3, 'D', Vcb, u"Detect AbnormalTermination");
    for (ULONG i = 0; i < RunCount; ++i) {
      if (IoRuns[i].RunIrp) FreeUnsentIrp(IoRuns[i].RunIrp);
      IoRuns[i].RunIrp = nullptr;
    }
  });
  PIO_COMPLETION_ROUTINE routine = MultiRoutine(IrpContext, IsReadStride);
  for (ULONG i = 0; i < RunCount; ++i) {
    PIRP irp = BuildRunIrp(IrpContext, Vcb, RequestIrp, IoRuns[i], context, routine);
    if (read && YmfsIsUnrecordedRun(IoRuns[i].Lbo)) {
      PVOID zeros = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
      if (!zeros) Raise(IrpContext, Vcb, STATUS_INSUFFICIENT_RESOURCES);
      RtlZeroMemory(zeros, IoRuns[i].ByteCount);
    }
  }
  context->PendingIrpCount = static_cast<LONG>(RunCount);
  // A waiting request completes its master itself; so does an asynchronous one's deferred end, when it
  // is queued (the completion gives the count back otherwise).
  YMFS_DEFERRED_WRITE_END* end = synchronous ? nullptr : context->Async.DeferredEnd;
  if (end) end->Multi = TRUE;
  RequestIrp->AssociatedIrp.IrpCount = static_cast<LONG>(RunCount + (synchronous || end ? 1 : 0));

  sending = true;
  for (ULONG i = 0; i < RunCount; ++i) {
    IO_RUN& run = IoRuns[i];
    const ULONG issueSlot = IsReadStride ? SlotNumbers[i] : SlotNumbers[0];
    PIRP irp = run.RunIrp;
    YMFS_RECOVERY_READ recovery{};
    const ULONG kind = YmfsChooseTransferKind(Vcb, Fcb, irp, nullptr, run.Lbo, run.ByteCount, issueSlot, &recovery);
    Vcb->LastReadOffset = run.Lbo;
    Vcb->LastReadLength = run.ByteCount;
    try {
      YmfsLowLevelReadWrite(IrpContext, Vcb->TargetDeviceObject, irp, Vcb, &run, kind,
                            read ? issueSlot : LAST_WRITTEN_SLOT, &recovery);
    } catch (const jov::NtException& e) {
      YmfsLog(3, 'D', Vcb, u"Detect AbnormalTermination");
      run.RunIrp = nullptr;
      if (!SettleAfterFailedSend(IrpContext, RequestIrp, context, IoRuns, RunCount, i, irp, e.Code())) return;
      throw;
    }
    if (IsReadStride) {
      KeWaitForSingleObject(&context->StrideEvent, Executive, KernelMode, FALSE, nullptr);
      KeClearEvent(&context->StrideEvent);
    }
  }
  // The stride's completions leave the asynchronous IoContext to its issuer; the last one is done with it.
  if (IsReadStride && !synchronous) ExFreePoolWithTag(context, kIoContextTag);
}

// ---- Waiting and the user buffer --------------------------------------------------------------------------

void YmfsWaitSync(PIRP_CONTEXT IrpContext) {
  PIO_CONTEXT context = ContextOf(IrpContext);
  KeWaitForSingleObject(&context->CompletionEvent, Executive, KernelMode, FALSE, nullptr);
  KeClearEvent(&context->CompletionEvent);
}
