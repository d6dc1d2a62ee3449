// The end of a file object's cache map, waited for. Apart from the cleanup dispatch because the
// deletion of a volume's stream file ends its cache map too. And the end of an MDL read or write,
// which gives the cache's pages back.
#include "dispatch/cache_mdl.h"
#include "support/error_log.h"

void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT, PFILE_OBJECT FileObject) {
  CACHE_UNINITIALIZE_EVENT done{};
  KeInitializeEvent(&done.Event, SynchronizationEvent, FALSE);
  LARGE_INTEGER zero{};
  CcUninitializeCacheMap(FileObject, &zero, &done);
  KeWaitForSingleObject(&done.Event, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS YmfsCompleteMdl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (IrpContext->MajorFunction) {
    case IRP_MJ_READ:
      CcMdlReadComplete(stack->FileObject, Irp->MdlAddress);
      break;
    case IRP_MJ_WRITE:
      CcMdlWriteComplete(stack->FileObject, &stack->Parameters.Write.ByteOffset, Irp->MdlAddress);
      break;
    default:
      // Not an MDL transfer of this driver: refused, and completed so that its caller is not left waiting.
      YmfsLog(1, 'E', IrpContext->Vcb, u"YmfsCompleteMdl::IrpContext->MajorFunction is Illegal");
      YmfsCompleteRequest(IrpContext, Irp, STATUS_DISK_CORRUPT_ERROR);
      return STATUS_DISK_CORRUPT_ERROR;
  }
  Irp->MdlAddress = nullptr;
  YmfsCompleteRequest(IrpContext, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}
