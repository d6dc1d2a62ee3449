// The back-track of a rewritable volume as the end of privileged mode runs it: on a delayed work item,
// while the exit request waits with the Vcb and the volume's I/O resource held. The worker therefore
// takes neither; it works with the exit request's IrpContext. Whatever the back-track does, raising
// included, the worker signals the waiter, so the exit request always completes; a back-track that
// did not succeed leaves the progress record at failed for the program that polls it.
#include "format/erase.h"

#include "control/private_controls.h"
#include "mount/mount_sequence.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

void RwkfsrBackTrackWorkerRoutineRE(PDEVICE_OBJECT, PVOID Context) {
  auto* work = static_cast<RWKFS_BACKTRACK_WORK*>(Context);
  PVCB vcb = work->Vcb;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  try {
    status = RwkfsrStatusOf([&] {
      return RwkfsrBackTrackRoutineRE(work->IrpContext, vcb, vcb->TargetDeviceObject, work->FsFlushPolicy, FALSE,
                                      FALSE);
    });
  } catch (...) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"BackTrack failed. Status=%08X", status);
    vcb->BackTrackInformation.Status = RWKFS_BACKTRACK_FAILED;
  } else if (vcb->BackTrackInformation.Status != RWKFS_BACKTRACK_FAILED) {
    vcb->BackTrackInformation.Status = RWKFS_BACKTRACK_SUCCEEDED;
  }
  KeSetEvent(&work->Done, IO_NO_INCREMENT, FALSE);
}

NTSTATUS RwkfsrRunBackTrackOnWorkItem(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Policy) {
  PIO_WORKITEM item = IoAllocateWorkItem(Vcb->TargetDeviceObject);
  if (!item) {
    YmfsLog(1, 'E', Vcb, u"Fail WorkItem Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* work = static_cast<RWKFS_BACKTRACK_WORK*>(
      MyAllocatePool(YMFS_POOL_NONPAGED, sizeof(RWKFS_BACKTRACK_WORK), jov::PoolTag("MqCA")));
  if (!work) {
    YmfsLog(1, 'E', Vcb, u"Fail Context Not Allocate");
    IoFreeWorkItem(item);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  work->IrpContext = IrpContext;
  work->WorkItem = item;
  work->Vcb = Vcb;
  work->FsFlushPolicy = Policy;
  KeInitializeEvent(&work->Done, NotificationEvent, FALSE);
  IoQueueWorkItem(item, RwkfsrBackTrackWorkerRoutineRE, DelayedWorkQueue, work);
  KeWaitForSingleObject(&work->Done, Executive, KernelMode, FALSE, nullptr);
  MyFreePool(work);
  IoFreeWorkItem(item);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsCtrlGetVolumeBackTrackInfoRE(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest request(IrpContext, Irp);
  if (request.TypeOfOpen != UserVolumeOpen) {
    YmfsLog(1, 'E', request.Vcb, u"err type of open is not UserVolumeOpen.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = request.Vcb;
  if (!vcb) {
    YmfsLog(1, 'E', vcb, u"err Vcb is NULL.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!YmfsIsRewritableMedium(vcb->MountInfo.MediumType)) {
    YmfsLog(1, 'E', vcb, u"Not RE Medium.  MediumType is %08X", vcb->MountInfo.MediumType);
    return request.Complete(STATUS_UNRECOGNIZED_VOLUME);
  }
  if (request.OutputLength < sizeof(RWKFS_BACKTRACK_INFORMATION)) {
    YmfsLog(1, 'E', vcb, u"err BufferLength is SMALL.");
    return request.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  request.ProbeOutput();
  const auto& progress = vcb->BackTrackInformation;
  RWKFS_BACKTRACK_INFORMATION info{progress.Status, progress.Progress, progress.Current, progress.Start, progress.End};
  YmfsLog(2, 'D', vcb, u"BackTrackInformation Status[0x%x] Progress[0x%x] Slot[0x%x:0x%x/0x%x]", info.Status,
          info.Progress, info.Current, info.Start, info.End);
  request.WriteOutput(0, &info, sizeof(info));
  return request.Complete(STATUS_SUCCESS, sizeof(info));
}
