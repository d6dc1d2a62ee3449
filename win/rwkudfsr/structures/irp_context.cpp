// The IRP_CONTEXT of a request and the CCB of an open handle. A CCB carries CCB_FLAG_DELETED from its
// deletion until its memory is reused.
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"
#include "support/klist.h"
#include "structures/name_tree.h"

namespace {

KList CcbList(PVCB Vcb) { return KList(&Vcb->CcbList, offsetof(CCB, CcbLinks), TRUE); }

}  // namespace

PIRP_CONTEXT YmfsCreateIrpContext(PIRP Irp, BOOLEAN Wait) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT device = stack->DeviceObject;
  const bool controlDevice = device && (device == YmfsData.DiskFileSystemDeviceObject ||
                                        device == YmfsData.CdromFileSystemDeviceObject);
  if (controlDevice && stack->FileObject && stack->MajorFunction != IRP_MJ_CREATE &&
      stack->MajorFunction != IRP_MJ_CLEANUP && stack->MajorFunction != IRP_MJ_CLOSE) {
    YmfsLog(1, 'E', nullptr, u"Exception occured with status %08X", STATUS_INVALID_DEVICE_REQUEST);
    ExRaiseStatus(STATUS_INVALID_DEVICE_REQUEST);
  }

  auto context = static_cast<PIRP_CONTEXT>(YmfsAllocateFromNPagedLookaside(&YmfsIrpContextLookasideList));
  RtlZeroMemory(context, sizeof(IRP_CONTEXT));
  context->NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context->NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
  context->OriginatingIrp = Irp;
  context->MajorFunction = stack->MajorFunction;
  context->MinorFunction = stack->MinorFunction;
  if (PFILE_OBJECT file = stack->FileObject) {
    context->RealDevice = file->DeviceObject;
    // A volume device's extension holds the Vcb after the dispatch's posting bookkeeping.
    if (device && !controlDevice) {
      context->Vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(device->DeviceExtension)->Vcb;
    }
    if (file->Flags & FO_WRITE_THROUGH) context->IrpContextFlags |= IRP_CONTEXT_FLAG_WRITE_THROUGH;
  } else if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL &&
             (stack->MinorFunction == IRP_MN_MOUNT_VOLUME || stack->MinorFunction == IRP_MN_VERIFY_VOLUME) &&
             stack->Parameters.MountVolume.Vpb) {
    // Only mount and verify carry a VPB; a user request's parameters are its buffer lengths.
    context->RealDevice = stack->Parameters.MountVolume.Vpb->RealDevice;
  }
  if (Wait) context->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  // A nested request: the entry of this IRP did not become the thread's top-level request.
  if (IoGetTopLevelIrp() != Irp) context->IrpContextFlags |= IRP_CONTEXT_FLAG_RECURSIVE_CALL;
  YmfsLog(4, 'D', nullptr, u"Function End return value is %p", context);
  return context;
}

void YmfsDeleteIrpContext(PIRP_CONTEXT IrpContext) {
  if (IrpContext->IoContext && !(IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_STACK_IO_CONTEXT)) {
    ExFreePool(IrpContext->IoContext);
  }
  YmfsFreeToNPagedLookaside(&YmfsIrpContextLookasideList, IrpContext);
}

PCCB YmfsCreateCcb(PIRP_CONTEXT IrpContext, BOOLEAN InsertInVcbList) {
  auto ccb = static_cast<PCCB>(YmfsAllocateFromPagedLookaside(&YmfsCcbLookasideList));
  RtlZeroMemory(ccb, sizeof(CCB));
  ccb->NodeTypeCode = YMFS_NTC_CCB;
  ccb->NodeByteSize = YMFS_NODE_SIZE_CCB;
  InitializeListHead(&ccb->CcbLinks);
  ccb->ProcessId = PsGetCurrentProcessId();
  YmfsSetCcbProcessName(IrpContext, ccb);
  ccb->ThreadId = PsGetCurrentThreadId();
  if (InsertInVcbList) {
    KList ccbs = CcbList(IrpContext->Vcb);
    ccbs.Lock();
    ccbs.AddTail(ccb);
    ccbs.Unlock();
  }
  YmfsLog(4, 'D', IrpContext->Vcb, u"Function End return value is %p", ccb);
  return ccb;
}

void YmfsDeleteCcb_Real(PIRP_CONTEXT IrpContext, PCCB Ccb) {
  if (Ccb->CcbFlags & CCB_FLAG_DELETED) {
    YmfsLog(1, 'E', nullptr, u"YmfsDeleteCcb_Real::FlagOn FALSE");
    YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
  if (Ccb->CcbFlags & CCB_FLAG_QUERY_TEMPLATE_ALLOCATED) {
    if (Ccb->UnicodeQueryTemplate.Buffer) ExFreePool(Ccb->UnicodeQueryTemplate.Buffer);
    Ccb->UnicodeQueryTemplate = UNICODE_STRING{};
    Ccb->CcbFlags &= ~CCB_FLAG_QUERY_TEMPLATE_ALLOCATED;
  }
  if (Ccb->ResumeName.Buffer) ExFreePool(Ccb->ResumeName.Buffer);
  Ccb->ResumeName = UNICODE_STRING{};
  Ccb->CcbFlags |= CCB_FLAG_DELETED;
  Ccb->ProcessId = nullptr;
  RtlZeroMemory(Ccb->ProcessName, sizeof(Ccb->ProcessName));
  // A CCB detached by a volume deletion is self-linked and leaves no list.
  if (Ccb->CcbLinks.Flink != &Ccb->CcbLinks) {
    KList ccbs = CcbList(IrpContext->Vcb);
    ccbs.Lock();
    ccbs.Remove(Ccb);
    ccbs.Unlock();
  }
  InitializeListHead(&Ccb->CcbLinks);
  YmfsFreeToPagedLookaside(&YmfsCcbLookasideList, Ccb);
}
