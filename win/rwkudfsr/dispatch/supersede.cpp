// Supersede and overwrite: an existing user file is emptied for a create with FILE_SUPERSEDE,
// FILE_OVERWRITE or FILE_OVERWRITE_IF. Everything that can refuse the request is decided before the file
// is touched: a request for allocation (a file's allocation comes only from the writer) leaves the data
// as they were. The emptied entry, its sizes and attributes reach the disc with the next metadata flush.
#include "dispatch/dispatch.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kPermissionsWriteMask = 0x6B5A;
constexpr ULONG kStreamPermissions = 0x7FFF;

IO_STATUS_BLOCK Result(NTSTATUS status, ULONG_PTR information = 0) {
  IO_STATUS_BLOCK io{};
  io.Status = status;
  io.Information = information;
  return io;
}

void MarkDirty(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  Fcb->FcbState |= FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
  if (YmfsIsStream(Fcb) && Fcb->MainFcb) Fcb->MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
}

}  // namespace

IO_STATUS_BLOCK YmfsSupersedeOrOverwriteFile(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PFCB Fcb,
                                             LONGLONG AllocationSize, ULONG FileAttributes, ULONG CreateDisposition) {
  PVCB vcb = Fcb->Vcb;
  LARGE_INTEGER zero{};
  if (!MmCanFileBeTruncated(&Fcb->NonPaged->SectionObjectPointers, &zero)) {
    YmfsLog(1, 'I', vcb, u"try_return go to try_exit with %08X(OP=%p, SIZE=%I64d)", STATUS_USER_MAPPED_FILE,
            &Fcb->NonPaged->SectionObjectPointers, 0LL);
    MarkDirty(IrpContext, Fcb);
    return Result(STATUS_USER_MAPPED_FILE);
  }
  if (AllocationSize > 0) {
    YmfsLog(1, 'E', vcb, u"[STATUS_ACCESS_DENIED]");
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_ACCESS_DENIED);
    return Result(STATUS_ACCESS_DENIED);
  }
  PCCB ccb = YmfsCreateCcb(IrpContext, TRUE);
  bool succeeded = false;
  jov::TerminationHandler finish([&](bool abnormal) {
    if (abnormal || !succeeded) {
      YmfsLog(2, 'D', vcb, u"Detect AbnormalTermination");
      YmfsSetFileObject(FileObject, UnopenedFileObject, nullptr, nullptr);
      YmfsDeleteCcb_Real(IrpContext, ccb);
    } else {
      MarkDirty(IrpContext, Fcb);
    }
    vcb->VcbState &= ~VCB_STATE_FLAG_PURGING_NONCACHED;
  });
  YmfsSetFileObject(FileObject, UserFileOpen, Fcb, ccb);
  FileObject->SectionObjectPointer = &Fcb->NonPaged->SectionObjectPointers;
  vcb->VcbState |= VCB_STATE_FLAG_PURGING_NONCACHED;
  CcPurgeCacheSection(&Fcb->NonPaged->SectionObjectPointers, nullptr, 0, FALSE);
  ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
  Fcb->Header.FileSize.QuadPart = 0;
  Fcb->Header.ValidDataLength.QuadPart = 0;
  Fcb->ValidDataToDisk = 0;
  Fcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  if (YmfsIsStream(Fcb) && Fcb->MainFcb) Fcb->MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  ExReleaseResourceLite(Fcb->Header.PagingIoResource);
  YmfsTruncateFileAllocation(IrpContext, Fcb, 0);
  CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
  CcSetFileSizes(FileObject, &sizes);
  KeQuerySystemTime(&Fcb->LastWriteTime);
  Fcb->LastAccessTime = Fcb->LastWriteTime;
  Fcb->FileAttributes = (FileAttributes & 0x37) | Fcb->FileAttributes | FILE_ATTRIBUTE_ARCHIVE;
  Fcb->FileFlags |= 0x20;
  if (Fcb->FileAttributes & FILE_ATTRIBUTE_HIDDEN) {
    Fcb->FileCharacteristics |= 0x1;
  } else {
    Fcb->FileCharacteristics &= ~0x1;
  }
  if (Fcb->FileAttributes & FILE_ATTRIBUTE_SYSTEM) {
    Fcb->FileFlags |= 0x400;
  } else {
    Fcb->FileFlags &= ~0x400;
  }
  if (YmfsIsStream(Fcb)) {
    Fcb->Permissions = kStreamPermissions;
  } else if (Fcb->FileAttributes & FILE_ATTRIBUTE_READONLY) {
    Fcb->Permissions &= ~kPermissionsWriteMask;
  } else {
    Fcb->Permissions |= kPermissionsWriteMask;
  }
  YmfsNotifyReportChange(IrpContext, vcb, Fcb,
                         FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE,
                         FILE_ACTION_MODIFIED);
  succeeded = true;
  return Result(STATUS_SUCCESS, CreateDisposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN);
}
