// Acquisition of the volume and file resources, and the callbacks through which the cache manager takes
// the same resources.
//
// Every request takes the resources that guard what it reads or changes, from the outside in:
// GlobalResource, a volume's VcbResource, an FCB's main resource, its paging-I/O resource. Without the
// request's WAIT flag an acquisition that would block fails at once, and the dispatch routine posts the
// request to the FSP worker, where it runs again with WAIT.
//
// An FCB acquisition lets the file's asynchronous non-cached writes drain first: holding the main
// resource, it waits for OutstandingAsyncEvent, lets go and starts again. Only a non-cached write that no
// other thread is queued behind may run beside writes in flight.
//
// Once held, the request is checked against its file object: a request on a handle already cleaned up
// raises STATUS_FILE_CLOSED, and a termination handler lets the resource go on the way out, so the
// caller sees the exception and never a held resource.
//
// The lazy writer holds only the paging-I/O resource shared, read-ahead only the main resource shared;
// both mark the thread's top-level IRP as the cache manager's while they hold it.
#include "support/error_log.h"
#include "structures/ymfs_procs.h"

namespace {

enum class FcbMode { Exclusive, Shared, SharedWaitForExclusive };

BOOLEAN Waits(PIRP_CONTEXT IrpContext) { return (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT) != 0; }

// Whether the request may keep the main resource while asynchronous writes are in flight.
BOOLEAN MayRunBesideAsyncWrites(PIRP_CONTEXT IrpContext, PFCB Fcb, FcbMode mode) {
  if (Fcb->NonPaged->OutstandingAsyncWrites == 0) return TRUE;
  if (IrpContext->MajorFunction != IRP_MJ_WRITE) return FALSE;
  if (mode == FcbMode::SharedWaitForExclusive) return TRUE;
  PERESOURCE resource = Fcb->Header.Resource;
  return IrpContext->OriginatingIrp && (IrpContext->OriginatingIrp->Flags & IRP_NOCACHE) &&
         ExGetSharedWaiterCount(resource) == 0 && ExGetExclusiveWaiterCount(resource) == 0;
}

}  // namespace

// The shared bodies of the public routines below; their log lines carry their own names.

// Runs the legality check with the resource held; an exception lets the resource go before it travels on.
static void YmfsVerifyHoldingResource(PIRP_CONTEXT IrpContext, PERESOURCE resource, BOOLEAN logAbnormal) {
  jov::TerminationHandler release([&](bool abnormal) {
    if (!abnormal) return;
    if (logAbnormal) YmfsLog(2, 'D', IrpContext->Vcb, u"Detect AbnormalTermination");
    ExReleaseResourceLite(resource);
  });
  YmfsVerifyOperationIsLegal(IrpContext);
}

static BOOLEAN YmfsAcquireVcbResource(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN exclusive) {
  BOOLEAN acquired = exclusive ? ExAcquireResourceExclusiveLite(&Vcb->VcbResource, Waits(IrpContext))
                               : ExAcquireResourceSharedLite(&Vcb->VcbResource, Waits(IrpContext));
  if (!acquired) return FALSE;
  YmfsVerifyHoldingResource(IrpContext, &Vcb->VcbResource, FALSE);
  return TRUE;
}

static BOOLEAN YmfsAcquireFcbMainResource(PIRP_CONTEXT IrpContext, PFCB Fcb, FcbMode mode) {
  static constexpr const WCHAR* kRetry[] = {u"go to RetryFcbExclusive", u"go to RetryFcbShared",
                                            u"go to RetryFcbSharedWaitEx"};
  PERESOURCE resource = Fcb->Header.Resource;
  for (;;) {
    BOOLEAN acquired = FALSE;
    switch (mode) {
      case FcbMode::Exclusive:
        acquired = ExAcquireResourceExclusiveLite(resource, Waits(IrpContext));
        break;
      case FcbMode::Shared:
        acquired = ExAcquireResourceSharedLite(resource, Waits(IrpContext));
        break;
      case FcbMode::SharedWaitForExclusive:
        acquired = ExAcquireSharedWaitForExclusive(resource, FALSE);
        break;
    }
    if (!acquired) {
      YmfsLog(1, 'E', Fcb->Vcb, u"Function returns error. Value is %08X", 0);
      return FALSE;
    }
    if (MayRunBesideAsyncWrites(IrpContext, Fcb, mode)) break;
    KeWaitForSingleObject(Fcb->NonPaged->OutstandingAsyncEvent, Executive, KernelMode, FALSE, nullptr);
    ExReleaseResourceLite(resource);
    YmfsLog(4, 'D', Fcb->Vcb, kRetry[static_cast<int>(mode)]);
  }
  YmfsVerifyHoldingResource(IrpContext, resource, TRUE);
  return TRUE;
}

BOOLEAN YmfsAcquireExclusiveVcb(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (YmfsAcquireVcbResource(IrpContext, Vcb, TRUE)) return TRUE;
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", 0);
  return FALSE;
}

BOOLEAN YmfsAcquireSharedVcb(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(4, 'D', Vcb, u"Function Start");
  BOOLEAN acquired = YmfsAcquireVcbResource(IrpContext, Vcb, FALSE);
  YmfsLog(4, 'D', Vcb, u"Function End return value is %08X", acquired);
  return acquired;
}

BOOLEAN YmfsAcquireExclusiveFcb(PIRP_CONTEXT IrpContext, PFCB Fcb) { return YmfsAcquireFcbMainResource(IrpContext, Fcb, FcbMode::Exclusive); }

BOOLEAN YmfsAcquireSharedFcb(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  YmfsLog(4, 'D', Fcb->Vcb, u"Function Start");
  BOOLEAN acquired = YmfsAcquireFcbMainResource(IrpContext, Fcb, FcbMode::Shared);
  if (acquired) YmfsLog(4, 'D', Fcb->Vcb, u"Function End return value is %08X", acquired);
  return acquired;
}

BOOLEAN YmfsAcquireSharedFcbWaitForEx(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  YmfsLog(4, 'D', Fcb->Vcb, u"Function Start");
  BOOLEAN acquired = YmfsAcquireFcbMainResource(IrpContext, Fcb, FcbMode::SharedWaitForExclusive);
  if (acquired) YmfsLog(4, 'D', Fcb->Vcb, u"Function End return value is %08X", acquired);
  return acquired;
}

void YmfsVerifyOperationIsLegal(PIRP_CONTEXT IrpContext) {
  PIRP irp = IrpContext->OriginatingIrp;
  if (!irp) return;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (!stack || !stack->FileObject) return;
  if (!(stack->FileObject->Flags & FO_CLEANUP_COMPLETE) || (irp->Flags & IRP_PAGING_IO)) return;
  switch (stack->MajorFunction) {
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_QUERY_INFORMATION:
    case IRP_MJ_SET_INFORMATION:
      return;
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      if (stack->MinorFunction & IRP_MN_COMPLETE) return;
      break;
    default:
      break;
  }
  YmfsLog(3, 'D', IrpContext->Vcb, u"Exception occured with status %08X", STATUS_FILE_CLOSED);
  YmfsRaiseStatus(IrpContext, STATUS_FILE_CLOSED);
}

BOOLEAN YmfsAcquireFcbForLazyWrite(PVOID Context, BOOLEAN Wait) {
  PFCB Fcb = static_cast<PFCB>(Context);
  YmfsLog(3, 'D', Fcb->Vcb, u"Function Start");
  if (!ExAcquireResourceSharedLite(Fcb->Header.PagingIoResource, Wait)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Function returns error. Value is %08X", 0);
    return FALSE;
  }
  Fcb->Specific.Fcb.LazyWriteThread = KeGetCurrentThread();
  IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
  YmfsLog(3, 'D', Fcb->Vcb, u"Function End return value is %08X", 1);
  return TRUE;
}

void YmfsReleaseFcbFromLazyWrite(PVOID Context) {
  PFCB Fcb = static_cast<PFCB>(Context);
  YmfsLog(3, 'D', Fcb->Vcb, u"Function Start");
  Fcb->Specific.Fcb.LazyWriteThread = nullptr;
  ExReleaseResourceLite(Fcb->Header.PagingIoResource);
  IoSetTopLevelIrp(nullptr);
  YmfsLog(3, 'D', Fcb->Vcb, u"Function End return");
}

BOOLEAN YmfsAcquireFcbForReadAhead(PVOID Context, BOOLEAN Wait) {
  PFCB Fcb = static_cast<PFCB>(Context);
  YmfsLog(3, 'D', Fcb->Vcb, u"Function Start");
  if (!Fcb->Vcb) {
    YmfsLog(1, 'I', nullptr, u"Vcb is NULL");
    return FALSE;
  }
  if (!ExAcquireResourceSharedLite(Fcb->Header.Resource, Wait)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Function returns error. Value is %08X", 0);
    return FALSE;
  }
  IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
  YmfsLog(3, 'D', Fcb->Vcb, u"Function End return value is %08X", 1);
  return TRUE;
}

void YmfsReleaseFcbFromReadAhead(PVOID Context) {
  PFCB Fcb = static_cast<PFCB>(Context);
  YmfsLog(4, 'D', Fcb->Vcb, u"Function Start");
  IoSetTopLevelIrp(nullptr);
  ExReleaseResourceLite(Fcb->Header.Resource);
  YmfsLog(4, 'D', Fcb->Vcb, u"Function End return");
}

BOOLEAN YmfsVolumeStreamAcquire(PVOID Context, BOOLEAN Wait) {
  IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
  return TRUE;
}

void YmfsVolumeStreamRelease(PVOID Context) { IoSetTopLevelIrp(nullptr); }

NTSTATUS YmfsAcquireForCcFlush(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject) {
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  YmfsLog(3, 'D', nullptr, u"Function Start");
  YmfsDecodeFileObject(FileObject, &vcb, &fcb, &ccb);
  if (!vcb) {
    YmfsLog(1, 'I', nullptr, u"Vcb is NULL");
    return STATUS_UNSUCCESSFUL;
  }
  if (!IoGetTopLevelIrp()) IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
  auto header = static_cast<PFSRTL_COMMON_FCB_HEADER>(FileObject->FsContext);
  if (header->Resource) {
    // A thread that already holds the file (a flush issued while serving it) takes it again shared.
    if (ExIsResourceAcquiredSharedLite(header->Resource)) {
      ExAcquireResourceSharedLite(header->Resource, TRUE);
    } else {
      ExAcquireResourceExclusiveLite(header->Resource, TRUE);
    }
  }
  if (header->PagingIoResource) ExAcquireResourceSharedLite(header->PagingIoResource, TRUE);
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", 0);
  return STATUS_SUCCESS;
}

NTSTATUS YmfsReleaseForCcFlush(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject) {
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  YmfsLog(3, 'D', nullptr, u"Function Start");
  if (IoGetTopLevelIrp() == FSRTL_CACHE_TOP_LEVEL_IRP) IoSetTopLevelIrp(nullptr);
  YmfsDecodeFileObject(FileObject, &vcb, &fcb, &ccb);
  auto header = static_cast<PFSRTL_COMMON_FCB_HEADER>(FileObject->FsContext);
  if (header->Resource) ExReleaseResourceLite(header->Resource);
  if (header->PagingIoResource) ExReleaseResourceLite(header->PagingIoResource);
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", 0);
  return STATUS_SUCCESS;
}
