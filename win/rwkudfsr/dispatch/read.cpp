// IRP_MJ_READ of user files and volume handles.
//
// A cached read goes through the cache manager, started on the file object's first read with the
// driver's callbacks; a non-cached read of a file goes to the non-cached I/O (aligned, non-aligned or
// embedded data), one at a time per volume: each takes the volume's I/O gate (held by the exclusive
// I/O mode while it is on), then the volume's drive I/O resource, until its I/O is issued. A
// non-cached read that may not wait goes to the disc asynchronously when it is whole sectors at a
// 64 KiB boundary within the valid data: its completion finishes the IRP and releases the file's
// resource; any other such read is posted. A read of another handle than the holder's breaks the
// file's exclusive oplock first. An MDL read lends the cache's pages to the caller (the cache
// manager's MDL interface) until it completes the MDL (IRP_MN_COMPLETE). Bytes past the valid data
// read as zeros, also the tail of a read that starts before the valid data length and ends after it.
// A volume handle reads whole sectors of the disc in the drive; a read while no disc is loaded fails.
// A read issued with too little stack left on its caller's thread is done by a worker with a fresh
// stack while the caller waits, the file held shared meanwhile.
#include <algorithm>

#include "control/private_controls.h"
#include "dispatch/cache_mdl.h"
#include "dispatch/dispatch.h"
#include "dispatch/file_information.h"
#include "drive/diagnostic_logs.h"
#include "drive/non_cached_io.h"
#include "support/error_log.h"
#include "tracks/status_lines.h"

namespace {

constexpr ULONG kSectorSize = 2048;
constexpr LONGLONG kAlignedBlock = 65536;
constexpr ULONG kAllocationEmbedded = 3;
const ULONG kIoContextTag = jov::PoolTag("MqIo");
const ULONG kStackOverflowEventTag = jov::PoolTag("MqEV");
// The stack a read needs below its entry: a cached read with the paging read and the disc I/O under
// it takes up to 16 KiB here (instrumented builds the most); a read with less than twice that left on
// its caller's stack goes to a fresh one.
constexpr ULONG_PTR kReadStackReserve = 32 * 1024;

// A failed read of file data is tried again this many times when the drive's error may pass: a medium
// error, a device error or a time-out (a real drive's read of a marginal sector often succeeds on a
// later try). Errors that say what is wrong with the request or the medium's presence are final.
constexpr ULONG kReadRetries = 4;

bool IsTransientReadError(NTSTATUS Status) {
  return Status == STATUS_DEVICE_DATA_ERROR || Status == STATUS_IO_DEVICE_ERROR || Status == STATUS_IO_TIMEOUT;
}

struct ReadRequest {
  PIRP_CONTEXT IrpContext;
  PIRP Irp;
  LONGLONG Start;
  ULONG ByteCount;
};

// A waiting non-cached read: the I/O context on the stack for the call's duration.
template <typename Body>
void WithStackIoContext(PIRP_CONTEXT IrpContext, PVCB Vcb, Body&& body) {
  IO_CONTEXT context{};
  context.Vcb = Vcb;
  KeInitializeEvent(&context.CompletionEvent, NotificationEvent, FALSE);
  IrpContext->IoContext = &context;
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_STACK_IO_CONTEXT;
  jov::TerminationHandler clear([&] {
    IrpContext->IoContext = nullptr;
    IrpContext->IrpContextFlags &= ~IRP_CONTEXT_FLAG_STACK_IO_CONTEXT;
  });
  body();
}

NTSTATUS ReadVolume(ReadRequest& r, PVCB Vcb, PCCB Ccb) {
  if (!(r.IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT)) return YmfsFsdPostRequest(r.IrpContext, r.Irp);
  PDEVICE_OBJECT real = Vcb->Vpb ? Vcb->Vpb->RealDevice : nullptr;
  if (!real || (real->Flags & DO_VERIFY_VOLUME)) {
    if (real) IoSetHardErrorOrVerifyDevice(r.Irp, real);
    YmfsRaiseStatus(r.IrpContext, STATUS_VERIFY_REQUIRED);
  }
  YmfsQuickVerifyVcb_Real(r.IrpContext, Vcb);
  // No disc in the drive: nothing can be read, and nothing is reported as read.
  if (Vcb->SlotNumber == 0xFFFFFFFF) {
    YmfsLog(1, 'I', Vcb, u"Blank fire a read request. SlotNumber=%d, TypeOfRead=%d, ByteCount=%08X, StartingByte=%I64X",
            -1, UserVolumeOpen, r.ByteCount, r.Start);
    return STATUS_NO_MEDIA_IN_DEVICE;
  }
  // The drive reads whole sectors only.
  if (r.Start % kSectorSize || r.ByteCount % kSectorSize) return STATUS_INVALID_PARAMETER;
  // A handle allowed extended access reads past the volume's size, up to what the drive gives.
  const LONGLONG size = Vcb->VolumeFileHeader.FileSize.QuadPart;
  const bool extended = Ccb && (Ccb->CcbFlags & CCB_FLAG_ALLOW_EXTENDED_DASD_IO);
  if (!extended && r.Start >= size) return STATUS_END_OF_FILE;
  if (!extended && r.ByteCount > size - r.Start) r.ByteCount = static_cast<ULONG>(size - r.Start);
  YmfsLockUserBuffer(r.IrpContext, r.Irp, IoWriteAccess, r.ByteCount);
  YmfsAcquireIoGate(Vcb, YMFS_IO_GATE_VOLUME_READ);
  jov::TerminationHandler releaseGate([&] { YmfsReleaseIoGate(Vcb); });
  ExAcquireResourceExclusiveLite(&Vcb->DriveIoResource, TRUE);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(&Vcb->DriveIoResource); });
  WithStackIoContext(r.IrpContext, Vcb, [&] {
    YmfsSingleAsync(r.IrpContext, Vcb, nullptr, r.Start, r.ByteCount, FALSE, Vcb->SlotNumber, r.Irp);
    YmfsWaitSync(r.IrpContext);
  });
  NTSTATUS status = r.Irp->IoStatus.Status;
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Exception occured IssueSlotNo=%d, CurrentSlotNumber=%d, Lbo=%I64X, Len=%d, status=%08X",
            Vcb->SlotNumber, Vcb->SlotNumber, r.Start, r.ByteCount, status);
    YmfsNormalizeAndRaiseStatus(r.IrpContext, status);
  }
  r.Irp->IoStatus.Information = r.ByteCount;
  return status;
}

// A read that may not wait, of whole sectors at a 64 KiB boundary within the valid data: issued here
// and completed by the disc I/O, which then releases `resource` (held for this thread) and finishes
// the IRP. The request context is freed now.
NTSTATUS ReadFileAsync(ReadRequest& r, PFCB Fcb, PERESOURCE resource, PFILE_OBJECT FileObject) {
  PVCB vcb = Fcb->Vcb;
  auto* context = static_cast<PIO_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_CONTEXT), kIoContextTag));
  if (!context) YmfsRaiseStatus(r.IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  RtlZeroMemory(context, sizeof(IO_CONTEXT));
  context->Vcb = vcb;
  context->Async.Resource = resource;
  context->Async.ResourceOwnerThread = ExGetCurrentResourceThread();
  context->Async.RequestLength = r.ByteCount;
  context->Async.FileObject = FileObject;
  r.IrpContext->IoContext = context;
  IoMarkIrpPending(r.Irp);
  NTSTATUS status;
  {
    YmfsAcquireIoGate(vcb, YMFS_IO_GATE_FILE_READ);
    ExAcquireResourceExclusiveLite(&vcb->DriveIoResource, TRUE);
    jov::TerminationHandler release([&](bool abnormal) {
      ExReleaseResourceLite(&vcb->DriveIoResource);
      YmfsReleaseIoGate(vcb);
      // Not issued: the context is still the request's, the resource still this thread's.
      if (abnormal) {
        r.IrpContext->IoContext = nullptr;
        ExFreePoolWithTag(context, kIoContextTag);
      }
    });
    status = YmfsNonCachedIo(r.IrpContext, r.Irp, Fcb, r.Start, r.ByteCount);
  }
  // The I/O owns the IRP, the context and the resource now.
  r.IrpContext->IoContext = nullptr;
  YmfsCompleteRequest(r.IrpContext, nullptr, STATUS_SUCCESS);
  return status;
}

NTSTATUS ReadFileNonCached(ReadRequest& r, PFCB Fcb) {
  PVCB vcb = Fcb->Vcb;
  const LONGLONG valid = Fcb->Header.ValidDataLength.QuadPart;
  const bool wait = r.IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT;
  PUCHAR user = nullptr;
  if (valid < r.Start + r.ByteCount) {
    user = static_cast<PUCHAR>(YmfsMapUserBuffer(r.IrpContext, r.Irp));
    if (r.Start >= valid) {
      RtlZeroMemory(user, r.ByteCount);
      r.Irp->IoStatus.Information = r.ByteCount;
      return STATUS_SUCCESS;
    }
    if (!wait) return YmfsFsdPostRequest(r.IrpContext, r.Irp);
  }
  const ULONG toRead = static_cast<ULONG>(std::min<LONGLONG>(r.ByteCount, valid - r.Start));
  const ULONG rounded = (toRead + kSectorSize - 1) / kSectorSize * kSectorSize;
  const ULONG given = IoGetCurrentIrpStackLocation(r.Irp)->Parameters.Read.Length;
  YmfsAcquireIoGate(vcb, YMFS_IO_GATE_FILE_READ);
  ExAcquireResourceExclusiveLite(&vcb->DriveIoResource, TRUE);
  {
    jov::TerminationHandler release([&] {
      ExReleaseResourceLite(&vcb->DriveIoResource);
      YmfsReleaseIoGate(vcb);
    });
    for (ULONG retry = 0;; ++retry) {
      WithStackIoContext(r.IrpContext, vcb, [&] {
        if ((Fcb->FileFlags & 0x7) == kAllocationEmbedded) {
          YmfsNonCachedInlineExtRead(r.IrpContext, r.Irp, Fcb, r.Start, toRead);
        } else if (r.Start % kAlignedBlock == 0 && rounded <= given) {
          YmfsNonCachedIo(r.IrpContext, r.Irp, Fcb, r.Start, rounded);
        } else {
          YmfsNonCachedNonAlignedRead(r.IrpContext, r.Irp, Fcb, r.Start, toRead);
        }
      });
      const NTSTATUS got = r.Irp->IoStatus.Status;
      if (NT_SUCCESS(got) && retry > 0) {
        // Recovered: the drive's log keeps the error, but the user gets no alarm for a read that worked.
        YmfsLog(1, 'I', vcb, u"Read recovered after %d retries. UniqueID=%I64X, Offset=%I64X, Length=%d", retry,
                Fcb->UniqueID, r.Start, toRead);
        vcb->PendingAlarmKind = 0;
        vcb->PendingAlarmSlot = 0xFFFFFFFF;
      }
      if (NT_SUCCESS(got) || !IsTransientReadError(got) || retry == kReadRetries) break;
      YmfsLog(1, 'W', vcb, u"Read retry[%d/%d]. UniqueID=%I64X, Offset=%I64X, Length=%d, Status=%08X", retry + 1,
              kReadRetries, Fcb->UniqueID, r.Start, toRead, got);
      r.Irp->IoStatus.Status = STATUS_SUCCESS;
      r.Irp->IoStatus.Information = 0;
    }
  }
  NTSTATUS status = r.Irp->IoStatus.Status;
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', vcb, u"Function returns. Value is %08X", status);
    YmfsNormalizeAndRaiseStatus(r.IrpContext, status);
  }
  // The part past the valid data is counted as read: it reads as zeros, whatever the disc read left.
  if (toRead < r.ByteCount) {
    if (!user) user = static_cast<PUCHAR>(YmfsMapUserBuffer(r.IrpContext, r.Irp));
    RtlZeroMemory(user + toRead, r.ByteCount - toRead);
  }
  r.Irp->IoStatus.Information = r.ByteCount;
  return status;
}

// The file object's cache map, started on its first cached read, and told of sizes that changed
// without it; under the file's resource.
void PrepareCache(ReadRequest& r, PFCB Fcb, PFILE_OBJECT FileObject) {
  if (!FileObject->PrivateCacheMap) {
    if (Fcb->Header.FileSize.QuadPart > Fcb->Header.AllocationSize.QuadPart) {
      YmfsPopUpFileCorrupt(r.IrpContext, Fcb);
      YmfsRaiseStatus(r.IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
    CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
    CcInitializeCacheMap(FileObject, &sizes, FALSE, &YmfsData.CacheManagerCallbacks, Fcb);
  }
  if (Fcb->NonPaged->SectionObjectPointers.SharedCacheMap && Fcb->FileSizesChanged == 1) {
    CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
    CcSetFileSizes(FileObject, &sizes);
    Fcb->FileSizesChanged = 0;
  }
}

// The cache manager is called without the file's resource: its page reads take the paging one.
NTSTATUS ReadFileCached(ReadRequest& r, PFCB Fcb, PFILE_OBJECT FileObject) {
  LARGE_INTEGER start;
  start.QuadPart = r.Start;
  // An MDL read lends the cache's pages to the caller, who gives them back with IRP_MN_COMPLETE_MDL.
  if (r.IrpContext->MinorFunction & IRP_MN_MDL) {
    CcMdlRead(FileObject, &start, r.ByteCount, &r.Irp->MdlAddress, &r.Irp->IoStatus);
    return r.Irp->IoStatus.Status;
  }
  PVOID buffer = YmfsMapUserBuffer(r.IrpContext, r.Irp);
  if (!CcCopyRead(FileObject, &start, r.ByteCount, TRUE, buffer, &r.Irp->IoStatus)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"CcCopyRead err");
    return YmfsFsdPostRequest(r.IrpContext, r.Irp);
  }
  return r.Irp->IoStatus.Status;
}

// Whether a non-cached read that may not wait can go to the disc as it is: whole sectors at a 64 KiB
// boundary, within the valid data, of data not embedded in the file's entry. Any other is posted.
bool ReadsAsynchronously(const ReadRequest& r, PFCB Fcb) {
  const LONGLONG valid = Fcb->Header.ValidDataLength.QuadPart;
  const LONGLONG size = Fcb->Header.FileSize.QuadPart;
  const ULONG count = static_cast<ULONG>(std::min<LONGLONG>(r.ByteCount, std::max<LONGLONG>(size - r.Start, 0)));
  return r.Start % kAlignedBlock == 0 && count != 0 && count % kSectorSize == 0 && r.Start + count <= valid &&
         (Fcb->FileFlags & 0x7) != kAllocationEmbedded;
}

NTSTATUS ReadFile(ReadRequest& r, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject) {
  const bool paging = r.Irp->Flags & IRP_PAGING_IO;
  const bool nonCached = (r.Irp->Flags & IRP_NOCACHE) != 0;
  const bool wait = r.IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT;
  if (nonCached && !wait && (!ReadsAsynchronously(r, Fcb) ||
                             (!paging && Fcb->NonPaged->SectionObjectPointers.DataSectionObject))) {
    return YmfsFsdPostRequest(r.IrpContext, r.Irp);
  }
  if (!paging && nonCached && Fcb->NonPaged->SectionObjectPointers.DataSectionObject) {
    // Dirty cached data of the range first reach the disc.
    IO_STATUS_BLOCK flushed{};
    LARGE_INTEGER offset;
    offset.QuadPart = r.Start;
    CcFlushCache(&Fcb->NonPaged->SectionObjectPointers, &offset, r.ByteCount, &flushed);
    if (!NT_SUCCESS(flushed.Status)) return flushed.Status;
  }
  PERESOURCE resource = paging ? Fcb->Header.PagingIoResource : Fcb->Header.Resource;
  const bool acquired = !paging && nonCached && !wait ? YmfsAcquireSharedFcbWaitForEx(r.IrpContext, Fcb)
                                                     : ExAcquireResourceSharedLite(resource, wait);
  if (!acquired) return YmfsFsdPostRequest(r.IrpContext, r.Irp);
  bool held = true;
  jov::TerminationHandler release([&] {
    if (held) ExReleaseResourceLite(resource);
  });
  // A read of another handle breaks an exclusive oplock; while the break is answered the request stays
  // with the oplock package (STATUS_PENDING), which hands it to the work queue afterwards.
  const NTSTATUS oplock =
      FsRtlCheckOplock(&Fcb->Specific.Fcb.Oplock, r.Irp, r.IrpContext, YmfsOplockComplete, YmfsPrePostIrp);
  if (oplock != STATUS_SUCCESS) return oplock;
  YmfsSetFastIoState(Fcb);
  YmfsVerifyFcb_Real(r.IrpContext, Fcb);
  if (!paging && !FsRtlCheckLockForReadAccess(&Fcb->Specific.Fcb.FileLock, r.Irp)) return STATUS_FILE_LOCK_CONFLICT;
  const LONGLONG fileSize = Fcb->Header.FileSize.QuadPart;
  if (r.Start >= fileSize) return STATUS_END_OF_FILE;
  if (r.ByteCount > fileSize - r.Start) r.ByteCount = static_cast<ULONG>(fileSize - r.Start);
  NTSTATUS status;
  if (nonCached && !wait) {
    // Checked again under the resource: the sizes may have moved.
    if (!ReadsAsynchronously(r, Fcb)) return YmfsFsdPostRequest(r.IrpContext, r.Irp);
    status = ReadFileAsync(r, Fcb, resource, FileObject);
    held = false;  // released by the I/O's completion
  } else if (nonCached) {
    status = ReadFileNonCached(r, Fcb);
  } else {
    PrepareCache(r, Fcb, FileObject);
    ExReleaseResourceLite(resource);
    held = false;
    status = ReadFileCached(r, Fcb, FileObject);
  }
  (void)Ccb;
  return status;
}

}  // namespace

// The delayed reports a failed transfer left in the Vcb, made outside the volume's resources by the
// read entry and under the Vcb by the cleanup of a file handle. A kind that names no error type stays
// as it is.
void YmfsReportDelayedErrorLog(PVCB Vcb, PFCB Fcb) {
  if (Vcb->PendingIoErrorKind == 0) return;
  const ULONG type = RwkfsrGetDriverDetectErrorType(Vcb, Vcb->PendingIoErrorKind);
  if (type == RWKFS_DRIVER_ERROR_TYPE_INVALID) return;
  RwkfsrOutputDriverDetectedErrorLog(nullptr, Vcb, RWKFS_DRIVER_LOG_READ_WRITE, type, nullptr,
                                     Fcb ? &Fcb->CreationTime : nullptr, Fcb ? &Fcb->LastWriteTime : nullptr);
  Vcb->PendingIoErrorKind = 0;
  Vcb->PendingIoErrorSlot = 0xFFFFFFFF;
}

BOOLEAN YmfsRaiseDelayedAlarm(PVCB Vcb) {
  if (Vcb->PendingAlarmKind == 0) return FALSE;
  const ULONG type = RwkfsrGetDriverDetectErrorType(Vcb, Vcb->PendingAlarmKind);
  if (type != RWKFS_DRIVER_ERROR_TYPE_INVALID) {
    if (!NT_SUCCESS(RwkfsrSetAlarm(nullptr, Vcb, type))) YmfsLog(1, 'E', Vcb, u"Set Alarm Failed");
    Vcb->PendingAlarmKind = 0;
    Vcb->PendingAlarmSlot = 0xFFFFFFFF;
  }
  return TRUE;
}

namespace {

// After the request: the read/write error line of the drive's log (with the file's times), the drive
// alarm, and for a file the status line of the failed read.
void ReportDelayedErrors(PVCB Vcb, PFCB Fcb) {
  YmfsReportDelayedErrorLog(Vcb, Fcb);
  if (!YmfsRaiseDelayedAlarm(Vcb) || !Fcb || Fcb->FullFileName.Length == 0) return;
  WCHAR name[256] = {};
  const size_t length = std::min<size_t>(Fcb->FullFileName.Length / sizeof(WCHAR), 255);
  std::copy_n(Fcb->FullFileName.Buffer, length, name);
  RwkfsrUtilLogFile(Vcb, '3', u"Reading the file failed. ", name, Fcb->UniqueID);
  YmfsLog(1, 'I', Vcb, u"<FA>%wc: %ws File: %ws UniqueID: %I64x ", Vcb->DosName, u"Reading the file failed. ", name,
          Fcb->UniqueID);
}

// A read that ended with a warning or an error, but not at the end of the file, marks its handle: the
// handle's cleanup lists the file for recovery. A request handed on to wait or to the volume's
// verification has not ended.
void MarkReadFailed(PCCB Ccb, NTSTATUS Status) {
  if (Ccb && (static_cast<ULONG>(Status) & 0x80000000u) && Status != STATUS_END_OF_FILE && Status != STATUS_CANT_WAIT &&
      Status != STATUS_VERIFY_REQUIRED) {
    Ccb->CcbFlags |= CCB_FLAG_READ_FAILED;
  }
}

}  // namespace

NTSTATUS YmfsFsdRead(PDEVICE_OBJECT, PIRP Irp) {
  const BOOLEAN wait = IoIsOperationSynchronous(Irp);
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(fileObject, &vcb, &fcb, &ccb);
  const NTSTATUS status = YmfsRunRequest(Irp, wait, [&](PIRP_CONTEXT irpContext) {
    if (irpContext->MinorFunction & IRP_MN_COMPLETE) return YmfsCompleteMdl(irpContext, Irp);
    // Too deep in the caller's chain for the read and the disc I/O below it: a thread with a fresh
    // stack does the read.
    if (IoGetRemainingStackSize() < kReadStackReserve) {
      return YmfsPostStackOverflowRead(irpContext, Irp, fileObject ? fileObject->FsContext : nullptr);
    }
    return YmfsCommonRead(irpContext, Irp);
  });
  if (vcb) ReportDelayedErrors(vcb, type == UserFileOpen ? fcb : nullptr);
  return status;
}

namespace {

NTSTATUS CommonRead(PIRP_CONTEXT IrpContext, PIRP Irp, TYPE_OF_OPEN type, PVCB vcb, PFCB fcb, PCCB ccb) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ReadRequest r{IrpContext, Irp, stack->Parameters.Read.ByteOffset.QuadPart, stack->Parameters.Read.Length};
  if (r.ByteCount == 0) {
    Irp->IoStatus.Information = 0;
    YmfsCompleteRequest(IrpContext, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  // While the disc-change guard waits for privileged mode to end, only the volume handle reads.
  if (type != UserVolumeOpen && vcb && vcb->DiscChangeGuardDelayed && (vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE)) {
    YmfsLog(2, 'D', vcb, u"Change disk system guard mode, Can't allow read.");
    YmfsCompleteRequest(IrpContext, Irp, STATUS_FILE_INVALID);
    return STATUS_FILE_INVALID;
  }
  if ((Irp->Flags & IRP_PAGING_IO) && type == UserFileOpen) {
    if (auto* statistics = static_cast<YMFS_STATISTICS*>(vcb->Statistics)) {
      ++statistics->Common.UserFileReads;
      statistics->Common.UserFileReadBytes += r.ByteCount;
    }
    IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_USER_FILE_PAGING;
  }
  NTSTATUS status;
  switch (type) {
    case UserVolumeOpen:
      status = ReadVolume(r, vcb, ccb);
      break;
    case UserFileOpen:
      status = ReadFile(r, fcb, ccb, stack->FileObject);
      // A read that ends without an exception, whatever its status, clears the file's write errors.
      fcb->WriteErrorCount = 0;
      break;
    case UserDirectoryOpen:
      status = STATUS_INVALID_PARAMETER;
      break;
    default:
      // Not a file object of this file system: refused, the volume stays as it is.
      YmfsLog(1, 'E', vcb, u"YmfsCommonRead::TypeOfRead Illegal");
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  if (status == STATUS_PENDING) return status;
  MarkReadFailed(ccb, status);
  if (NT_SUCCESS(status) && !(Irp->Flags & IRP_PAGING_IO)) {
    if (stack->FileObject->Flags & FO_SYNCHRONOUS_IO) {
      stack->FileObject->CurrentByteOffset.QuadPart = r.Start + static_cast<LONGLONG>(Irp->IoStatus.Information);
    }
    stack->FileObject->Flags |= FO_FILE_FAST_IO_READ;
  }
  if (!NT_SUCCESS(status)) Irp->IoStatus.Information = 0;
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

}  // namespace

NTSTATUS YmfsCommonRead(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb);
  // A read that ends in an exception marks its handle as one that ends normally does.
  return jov::SehTry([&] { return CommonRead(IrpContext, Irp, type, vcb, fcb, ccb); },
                     [&](PEXCEPTION_POINTERS info) {
                       MarkReadFailed(ccb, info->ExceptionRecord->ExceptionCode);
                       return EXCEPTION_CONTINUE_SEARCH;
                     },
                     [] { return STATUS_SUCCESS; });
}

NTSTATUS YmfsPostStackOverflowRead(PIRP_CONTEXT IrpContext, PIRP Irp, PVOID FsContext) {
  auto* event = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kStackOverflowEventTag));
  if (!event) YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  jov::TerminationHandler freeEvent([&] { ExFreePoolWithTag(event, kStackOverflowEventTag); });
  KeInitializeEvent(event, NotificationEvent, FALSE);
  // The file stays as it is (no truncation, no teardown) until the worker is done with the read.
  auto* header = static_cast<PFSRTL_COMMON_FCB_HEADER>(FsContext);
  PERESOURCE resource = nullptr;
  if (header) {
    resource = (Irp->Flags & IRP_PAGING_IO) && header->PagingIoResource ? header->PagingIoResource : header->Resource;
  }
  if (resource) ExAcquireResourceSharedLite(resource, TRUE);
  jov::TerminationHandler release([&] {
    if (resource) ExReleaseResourceLite(resource);
  });
  YmfsPrePostIrp(IrpContext, Irp);
  if (IrpContext->Vcb && IrpContext->Vcb->VerifyThread == KeGetCurrentThread()) {
    IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_VERIFY_READ;
  }
  FsRtlPostStackOverflow(IrpContext, event, YmfsStackOverflowRead);
  KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
  return STATUS_PENDING;
}

void YmfsStackOverflowRead(PVOID Context, PKEVENT Event) {
  auto* irpContext = static_cast<PIRP_CONTEXT>(Context);
  PIRP irp = irpContext->OriginatingIrp;
  PVCB vcb = irpContext->Vcb;
  irpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  // A read of the volume's verify borrows the verify mark for this thread while it runs.
  const bool verifyRead = vcb && (irpContext->IrpContextFlags & IRP_CONTEXT_FLAG_VERIFY_READ);
  PKTHREAD savedVerifyThread = verifyRead ? vcb->VerifyThread : nullptr;
  if (verifyRead) vcb->VerifyThread = KeGetCurrentThread();
  KeEnterCriticalRegion();
  IoSetTopLevelIrp((irpContext->IrpContextFlags & IRP_CONTEXT_FLAG_NOT_TOP_LEVEL) ? FSRTL_FSP_TOP_LEVEL_IRP : irp);
  jov::SehTry([&] { return YmfsCommonRead(irpContext, irp); },
              [&](PEXCEPTION_POINTERS info) {
                return YmfsExceptionFilterRecord(irpContext, info->ExceptionRecord) ? EXCEPTION_EXECUTE_HANDLER
                                                                                   : EXCEPTION_CONTINUE_SEARCH;
              },
              [&](NTSTATUS code) {
                YmfsLog(2, 'D', vcb, u"Catch exception state");
                // A file deleted meanwhile reads as ended.
                if (code == STATUS_FILE_DELETED) {
                  code = STATUS_END_OF_FILE;
                  irpContext->ExceptionStatus = code;
                  irp->IoStatus.Information = 0;
                }
                return YmfsProcessException(irpContext, irp, code);
              });
  IoSetTopLevelIrp(nullptr);
  KeLeaveCriticalRegion();
  if (verifyRead) vcb->VerifyThread = savedVerifyThread;
  KeSetEvent(Event, 0, FALSE);
}
