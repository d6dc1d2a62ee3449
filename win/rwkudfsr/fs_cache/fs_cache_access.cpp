// The checked operations through which the rest of the driver reaches a volume's FS-management cache:
// each tests that the cache is open, calls the container, and logs a failure under its own name.
// Reads and writes run in the calling thread; the others go through work items (fs_cache_work.cpp).
// A caller that gives the cache up closes it, then deletes it.
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"

namespace {

constexpr WCHAR kNotOpen[] = u"FS Manegement Cache Handle is NULL.";

}  // namespace

// "Function Start" now and "Function End" when the operation returns, both under the operation's name.
#define FSCACHE_FUNCTION_TRACE(vcb)            \
  YmfsLog(3, 'D', vcb, u"Function Start");     \
  jov::TerminationHandler functionEnd([&] { YmfsLog(3, 'D', vcb, u"Function End"); })

NTSTATUS RwkfsrFsManagementCacheRead(PVCB Vcb, ULONG Length, PVOID Destination, ULONG64 Offset) {
  FSCACHE_FUNCTION_TRACE(Vcb);
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, kNotOpen);
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = RwkfsrCacheFileRead(Vcb, Length, Destination, Offset);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileRead is failed STS=0X%X", status);
  return status;
}

NTSTATUS RwkfsrFsManagementCacheWrite(PVCB Vcb, ULONG Length, const void* Source, ULONG64 Offset) {
  FSCACHE_FUNCTION_TRACE(Vcb);
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, kNotOpen);
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = RwkfsrCacheFileWrite(Vcb, Length, Source, Offset, FALSE);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileWrite is failed STS=0X%X", status);
  return status;
}

NTSTATUS RwkfsrFsManagementCacheFlush(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  FSCACHE_FUNCTION_TRACE(Vcb);
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, kNotOpen);
    return STATUS_SUCCESS;
  }
  NTSTATUS status = RwkfsrCacheFileFlushUseWorkItem(Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileFlushUseWorkItem is failed STS=0X%X", status);
  return status;
}

NTSTATUS RwkfsrFsManagementCacheTruncate(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG NewEnd) {
  FSCACHE_FUNCTION_TRACE(Vcb);
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, kNotOpen);
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = RwkfsrCacheFileTruncateUseWorkItem(Vcb, NewEnd);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileTruncateUseWorkItem is failed STS=0X%X", status);
  return status;
}

NTSTATUS RwkfsrFsManagementCacheGetSize(PIRP_CONTEXT IrpContext, PVCB Vcb, LONGLONG* Size) {
  FSCACHE_FUNCTION_TRACE(Vcb);
  if (!Vcb->FsCacheFileHandle) return STATUS_SUCCESS;
  FILE_STANDARD_INFORMATION information{};
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status = ZwQueryInformationFile(Vcb->FsCacheFileHandle, &ioStatus, &information, sizeof(information),
                                           FileStandardInformation);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwQueryInformationFile failed err=%X08", status);
    return status;
  }
  *Size = information.EndOfFile.QuadPart;
  YmfsLog(3, 'D', Vcb, u"FS Cache Size=%llx", *Size);
  return status;
}

NTSTATUS RwkfsrFsManagementCacheClose(PVCB Vcb) {
  FSCACHE_FUNCTION_TRACE(Vcb);
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(2, 'D', Vcb, kNotOpen);
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = RwkfsrCacheFileCloseUseWorkItem(Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileCloseUseWorkItem is failed STS=0X%X", status);
  return status;
}

NTSTATUS RwkfsrFsManagementCacheDelete(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  FSCACHE_FUNCTION_TRACE(Vcb);
  NTSTATUS status = RwkfsrCacheFileDeleteUseWorkItem(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'I', Vcb, u"RwkfsrCacheFileDeleteUseWorkItem is failed STS=0X%X", status);
  return status;
}
