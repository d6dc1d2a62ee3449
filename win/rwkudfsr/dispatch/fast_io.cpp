// Byte-range locks and the fast-I/O entries.
//
// The locks of a user file live in the system's file-lock package in its Fcb; this module feeds it from
// IRP_MJ_LOCK_CONTROL and from the fast lock calls, and after every change recomputes the file's
// fast-I/O state (not possible on a file that is not good, questionable while locks, asynchronous
// writes or a write-protect reason other than worn out or by the driver stand in the way). The fast
// pre-check of cached reads and writes asks the same package. Three queries (basic, standard, network
// open) are answered without an IRP; they keep their own rules, which differ from the IRP queries' in
// which directories show the directory attribute and in the change time of the network-open record.
// Any fast routine may decline, and the system then sends an ordinary IRP.
#include <cstring>

#include "dispatch/file_information.h"
#include "support/error_log.h"

namespace {

// Critical region and the Fcb shared, waiting as allowed; declines when the Fcb cannot be had.
class SharedFcb {
 public:
  SharedFcb(PFCB Fcb, BOOLEAN Wait) : fcb_(Fcb) {
    KeEnterCriticalRegion();
    held_ = ExAcquireResourceSharedLite(Fcb->Header.Resource, Wait);
  }
  ~SharedFcb() {
    if (held_) ExReleaseResourceLite(fcb_->Header.Resource);
    KeLeaveCriticalRegion();
  }
  SharedFcb(const SharedFcb&) = delete;
  SharedFcb& operator=(const SharedFcb&) = delete;
  bool held() const { return held_; }

 private:
  PFCB fcb_;
  bool held_ = false;
};

// The user file a fast lock call names, or null (with STATUS_INVALID_PARAMETER in the status block).
PFCB LockTarget(PFILE_OBJECT FileObject, PIO_STATUS_BLOCK IoStatus) {
  IoStatus->Information = 0;
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  if (YmfsDecodeFileObject(FileObject, &vcb, &fcb, &ccb) != UserFileOpen) {
    IoStatus->Status = STATUS_INVALID_PARAMETER;
    return nullptr;
  }
  return fcb;
}

// The node a fast query may answer for: a user file or directory in good condition that the caller
// may see; the Fcb is held by Guard.
template <typename Fill>
BOOLEAN FastQuery(PFILE_OBJECT FileObject, BOOLEAN Wait, PIO_STATUS_BLOCK IoStatus, ULONG Size, Fill&& fill) {
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(FileObject, &vcb, &fcb, &ccb);
  if (type != UserFileOpen && type != UserDirectoryOpen) return FALSE;
  SharedFcb guard(fcb, Wait);
  if (!guard.held()) return FALSE;
  if (fcb->FcbCondition != FcbGood) {
    YmfsLog(2, 'D', vcb, u"try_return go to try_exit.");
    return FALSE;
  }
  if ((fcb->FcbState & FCB_STATE_PROXY_FILE) && YmfsIsFile(fcb) && !fileinfo::PrivilegedCaller(vcb)) {
    YmfsLog(1, 'I', vcb, u"$proxy File is need to enter PrivilegedAccess");
    return FALSE;
  }
  fill(fcb);
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Size;
  return TRUE;
}

}  // namespace

void YmfsSetFastIoState(PFCB Fcb) { YmfsMarkFcbCondition(nullptr, Fcb, Fcb->FcbCondition, FALSE); }

NTSTATUS YmfsFsdLockControl(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonLockControl(irpContext, Irp); });
}

NTSTATUS YmfsCommonLockControl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  if (YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb) != UserFileOpen) {
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (!YmfsAcquireSharedFcb(IrpContext, fcb)) return YmfsFsdPostRequest(IrpContext, Irp);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(fcb->Header.Resource); });
  NTSTATUS status = FsRtlCheckOplock(&fcb->Specific.Fcb.Oplock, Irp, IrpContext, YmfsOplockComplete, nullptr);
  if (status != STATUS_SUCCESS) {
    // The oplock package owns the request now.
    YmfsLog(2, 'D', vcb, u"try_return go to try_exit.");
    return status;
  }
  status = FsRtlProcessFileLock(&fcb->Specific.Fcb.FileLock, Irp, nullptr);
  YmfsSetFastIoState(fcb);
  YmfsCompleteRequest(IrpContext, nullptr, status);
  return status;
}

BOOLEAN YmfsFastLock(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length, PEPROCESS ProcessId,
                     ULONG Key, BOOLEAN FailImmediately, BOOLEAN ExclusiveLock, PIO_STATUS_BLOCK IoStatus,
                     PDEVICE_OBJECT) {
  PFCB fcb = LockTarget(FileObject, IoStatus);
  if (!fcb) return TRUE;
  KeEnterCriticalRegion();
  jov::TerminationHandler leave([] { KeLeaveCriticalRegion(); });
  if (!FsRtlOplockIsFastIoPossible(&fcb->Specific.Fcb.Oplock)) return FALSE;
  const BOOLEAN handled = FsRtlFastLock(&fcb->Specific.Fcb.FileLock, FileObject, FileOffset, Length, ProcessId, Key,
                                        FailImmediately, ExclusiveLock, IoStatus, nullptr, FALSE);
  if (handled) YmfsSetFastIoState(fcb);
  return handled;
}

BOOLEAN YmfsFastUnlockSingle(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                             PEPROCESS ProcessId, ULONG Key, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  PFCB fcb = LockTarget(FileObject, IoStatus);
  if (!fcb) return TRUE;
  KeEnterCriticalRegion();
  jov::TerminationHandler leave([] { KeLeaveCriticalRegion(); });
  if (!FsRtlOplockIsFastIoPossible(&fcb->Specific.Fcb.Oplock)) return FALSE;
  IoStatus->Status = FsRtlFastUnlockSingle(&fcb->Specific.Fcb.FileLock, FileObject, FileOffset, Length, ProcessId, Key,
                                           nullptr, FALSE);
  YmfsSetFastIoState(fcb);
  return TRUE;
}

BOOLEAN YmfsFastUnlockAll(PFILE_OBJECT FileObject, PEPROCESS ProcessId, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  PFCB fcb = LockTarget(FileObject, IoStatus);
  if (!fcb) return TRUE;
  SharedFcb guard(fcb, TRUE);
  if (!FsRtlOplockIsFastIoPossible(&fcb->Specific.Fcb.Oplock)) return FALSE;
  IoStatus->Status = FsRtlFastUnlockAll(&fcb->Specific.Fcb.FileLock, FileObject, ProcessId, nullptr);
  YmfsSetFastIoState(fcb);
  return TRUE;
}

BOOLEAN YmfsFastUnlockAllByKey(PFILE_OBJECT FileObject, PVOID ProcessId, ULONG Key, PIO_STATUS_BLOCK IoStatus,
                               PDEVICE_OBJECT) {
  PFCB fcb = LockTarget(FileObject, IoStatus);
  if (!fcb) return TRUE;
  SharedFcb guard(fcb, TRUE);
  if (!FsRtlOplockIsFastIoPossible(&fcb->Specific.Fcb.Oplock)) return FALSE;
  IoStatus->Status = FsRtlFastUnlockAllByKey(&fcb->Specific.Fcb.FileLock, FileObject, static_cast<PEPROCESS>(ProcessId),
                                             Key, nullptr);
  YmfsSetFastIoState(fcb);
  return TRUE;
}

BOOLEAN YmfsFastIoCheckIfPossible(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN,
                                  ULONG LockKey, BOOLEAN CheckForReadOperation, PIO_STATUS_BLOCK, PDEVICE_OBJECT) {
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  if (YmfsDecodeFileObject(FileObject, &vcb, &fcb, &ccb) != UserFileOpen) return FALSE;
  LARGE_INTEGER length;
  length.QuadPart = Length;
  if (CheckForReadOperation) {
    return FsRtlFastCheckLockForRead(&fcb->Specific.Fcb.FileLock, FileOffset, &length, LockKey, FileObject,
                                     PsGetCurrentProcess());
  }
  if (vcb->MountInfo.WriteProtectReasonFlags & ~fileinfo::kFastIoTolerated) return FALSE;
  return FsRtlFastCheckLockForWrite(&fcb->Specific.Fcb.FileLock, FileOffset, &length, LockKey, FileObject,
                                    PsGetCurrentProcess());
}

BOOLEAN YmfsFastQueryBasicInfo(PFILE_OBJECT FileObject, BOOLEAN Wait, FILE_BASIC_INFORMATION* Buffer,
                               PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  return FastQuery(FileObject, Wait, IoStatus, sizeof(FILE_BASIC_INFORMATION), [&](PFCB fcb) {
    FILE_BASIC_INFORMATION info{};
    if (fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) {
      info.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      info.CreationTime = fcb->CreationTime;
      info.LastAccessTime = fcb->LastAccessTime;
      info.LastWriteTime = fcb->LastWriteTime;
      info.FileAttributes = fileinfo::ReportedAttributes(fcb, fcb->FileAttributes);
    }
    std::memcpy(Buffer, &info, sizeof(info));
  });
}

BOOLEAN YmfsFastQueryStdInfo(PFILE_OBJECT FileObject, BOOLEAN Wait, FILE_STANDARD_INFORMATION* Buffer,
                             PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  return FastQuery(FileObject, Wait, IoStatus, sizeof(FILE_STANDARD_INFORMATION), [&](PFCB fcb) {
    FILE_STANDARD_INFORMATION info{};
    info.NumberOfLinks = 1;
    info.DeletePending = (fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) ? TRUE : FALSE;
    if (YmfsIsFile(fcb)) {
      info.AllocationSize = fcb->Header.AllocationSize;
      info.EndOfFile = fcb->Header.FileSize;
    } else {
      info.Directory = TRUE;
    }
    std::memcpy(Buffer, &info, sizeof(info));
  });
}

BOOLEAN YmfsFastQueryNetworkOpenInfo(PFILE_OBJECT FileObject, BOOLEAN Wait, FILE_NETWORK_OPEN_INFORMATION* Buffer,
                                     PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT) {
  return FastQuery(FileObject, Wait, IoStatus, sizeof(FILE_NETWORK_OPEN_INFORMATION), [&](PFCB fcb) {
    FILE_NETWORK_OPEN_INFORMATION info{};
    info.ChangeTime = fileinfo::RootNetworkTime();
    if (fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) {
      info.CreationTime = info.LastAccessTime = info.LastWriteTime = info.ChangeTime;
    } else {
      info.CreationTime = fcb->CreationTime;
      info.LastAccessTime = fcb->LastAccessTime;
      info.LastWriteTime = fcb->LastWriteTime;
    }
    if (YmfsIsFile(fcb)) {
      info.AllocationSize = fcb->Header.AllocationSize;
      info.EndOfFile = fcb->Header.FileSize;
    }
    info.FileAttributes = fileinfo::ReportedAttributes(fcb, fcb->FileAttributes);
    std::memcpy(Buffer, &info, sizeof(info));
  });
}
