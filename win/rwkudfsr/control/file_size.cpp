// The sizes of a file whose allocation a control request rebuilt or cut, set in its Fcb; they reach the
// disc with the file's entry at the next metadata flush.
//
// A size is refused when it is negative or runs past the allocation given with it, and a cached file's
// cache learns the new sizes, so the cache never reads or writes past what the file now holds. Of a
// file's named streams only the single one can be meant: with several the request cannot say which,
// and the sizes are left alone.
#include "control/writer_requests.h"

#include "dispatch/dispatch.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"

namespace {

// Passes the Fcb's sizes to its cache map, when the file is cached.
void TellCache(PIRP Irp, PFCB Fcb) {
  PSECTION_OBJECT_POINTERS section = &Fcb->NonPaged->SectionObjectPointers;
  if (!section->SharedCacheMap) return;
  CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
  PFILE_OBJECT requestObject = Irp ? IoGetCurrentIrpStackLocation(Irp)->FileObject : nullptr;
  if (requestObject && requestObject->SectionObjectPointer == section) {
    CcSetFileSizes(requestObject, &sizes);
    return;
  }
  // The request came through another handle (the volume's): the cache map is found through the file's
  // section pointers, which is all the cache manager reads of the file object here.
  FILE_OBJECT carrier{};
  carrier.SectionObjectPointer = section;
  CcSetFileSizes(&carrier, &sizes);
}

}  // namespace

NTSTATUS RwkfsrSetFileSize(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG NewFileSize,
                           ULONG64 NewAllocationSize) {
  if (!Fcb || !YmfsIsFile(Fcb)) {
    YmfsLog(1, 'E', Fcb ? Fcb->Vcb : nullptr, u"Function returns error.  Value is %08X", STATUS_INVALID_DEVICE_REQUEST);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (NewFileSize < 0 || NewAllocationSize > 0x7FFFFFFFFFFFFFFFull || ULONG64(NewFileSize) > NewAllocationSize) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Function returns error.  Value is %08X(SIZE=%I64d)", STATUS_INVALID_PARAMETER,
            NewFileSize);
    return STATUS_INVALID_PARAMETER;
  }
  Fcb->FcbState |= FCB_STATE_ALLOCATION_ADDED;
  if (NewFileSize < Fcb->Header.FileSize.QuadPart) {
    LARGE_INTEGER size;
    size.QuadPart = NewFileSize;
    if (!MmCanFileBeTruncated(&Fcb->NonPaged->SectionObjectPointers, &size)) {
      YmfsLog(1, 'I', Fcb->Vcb, u"try_return go to try_exit with %08X(SIZE=%I64d)", STATUS_USER_MAPPED_FILE,
              NewFileSize);
      return STATUS_USER_MAPPED_FILE;
    }
  }
  const LONGLONG oldFileSize = Fcb->Header.FileSize.QuadPart;
  const LONGLONG oldValidData = Fcb->Header.ValidDataLength.QuadPart;
  const ULONG64 oldValidToDisk = Fcb->ValidDataToDisk;
  bool changing = false;
  jov::TerminationHandler restore([&](bool abnormal) {
    if (!abnormal || !changing) return;
    YmfsLog(2, 'D', Fcb->Vcb, u"Detect AbnormalTermination And FileSizeTruncated");
    ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
    Fcb->Header.FileSize.QuadPart = oldFileSize;
    Fcb->Header.ValidDataLength.QuadPart = oldValidData;
    Fcb->ValidDataToDisk = oldValidToDisk;
    ExReleaseResourceLite(Fcb->Header.PagingIoResource);
  });
  changing = true;
  ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
  Fcb->Header.FileSize.QuadPart = NewFileSize;
  Fcb->Header.AllocationSize.QuadPart = static_cast<LONGLONG>(NewAllocationSize);
  if (Fcb->Header.ValidDataLength.QuadPart > NewFileSize) Fcb->Header.ValidDataLength.QuadPart = NewFileSize;
  if (Fcb->ValidDataToDisk > ULONG64(NewFileSize)) Fcb->ValidDataToDisk = NewFileSize;
  ExReleaseResourceLite(Fcb->Header.PagingIoResource);
  TellCache(Irp, Fcb);

  Fcb->FcbState |= FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
  if (YmfsIsStream(Fcb) && Fcb->MainFcb) Fcb->MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  YmfsNotifyReportChange(IrpContext, Fcb->Vcb, Fcb, FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);
  return STATUS_SUCCESS;
}

void RwkfsrMarkRebuiltDataValid(PIRP Irp, PFCB Fcb) {
  ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
  Fcb->Header.ValidDataLength = Fcb->Header.FileSize;
  Fcb->ValidDataToDisk = static_cast<ULONG64>(Fcb->Header.FileSize.QuadPart);
  ExReleaseResourceLite(Fcb->Header.PagingIoResource);
  TellCache(Irp, Fcb);
}

NTSTATUS RwkfsrSetFileSizeofStream(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, ULONG64 NewSize) {
  if (!Fcb || !YmfsIsFile(Fcb)) {
    YmfsLog(1, 'E', Fcb ? Fcb->Vcb : nullptr, u"Function returns error.  Value is %08X", STATUS_INVALID_DEVICE_REQUEST);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PLIST_ENTRY head = &Fcb->StreamEntryList;
  if (IsListEmpty(head)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"not having Stream Info");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (head->Flink->Flink != head) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Several streams: the stream to size is not known");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  auto* stream = CONTAINING_RECORD(head->Flink, STREAM_ENTRY, Links);
  stream->FcbState |= FCB_STATE_ALLOCATION_ADDED;
  ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
  stream->FileSize = NewSize;
  ExReleaseResourceLite(Fcb->Header.PagingIoResource);
  stream->FcbState |= FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
  Fcb->FcbState |= FCB_STATE_COLLATERAL_DIRTY;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
  Fcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
  return STATUS_SUCCESS;
}
