// IRP_MJ_CLOSE: the last reference of a file object. The handle's Ccb goes and the counts the open
// raised come down; the last close of a volume that is no longer good dismounts it and deletes its
// Vcb. A close that may not wait for the volume (it arrived below another request, in the driver's own
// process, or while the volume purges a file's cache) is queued and done by the close worker on the
// driver's work item; the IRP itself always succeeds at once. On a volume that keeps its files' streams
// as snapshots (stream_snapshots.h) a stream's close saves its state on its main file and frees it.
//
// The queue, its count and the worker's flags change only under the global spin lock, and the worker
// stops (clearing its flag) under the same hold that finds the queue empty, so a close queued meanwhile
// always has a worker. Every queued close runs inside its own exception guard: a close that raises is
// logged and dropped, and the worker goes on with the next one.
#include "dispatch/dispatch.h"
#include "dispatch/stream_snapshots.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kCloseContextTag = jov::PoolTag("MqCX");
// Closes of one volume done under one hold of its resource before waiting threads get a turn.
constexpr ULONG kClosesPerHold = 20;

struct CloseContext {
  LIST_ENTRY Links;
  PVCB Vcb;
  PFCB Fcb;
  PCCB Ccb;
  TYPE_OF_OPEN TypeOfOpen;
};

// Queues the close of the decoded file object.
void QueueClose(PVCB Vcb, PFCB Fcb, PCCB Ccb, TYPE_OF_OPEN TypeOfOpen) {
  auto context = static_cast<CloseContext*>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED, sizeof(CloseContext),
                                                                       kCloseContextTag));
  context->Vcb = Vcb;
  context->Fcb = Fcb;
  context->Ccb = Ccb;
  context->TypeOfOpen = TypeOfOpen;
  YmfsQueueClose(&context->Links);
}

// The close of a file object: done now when it may be, else queued.
void CloseOrQueue(PVCB Vcb, PFCB Fcb, PCCB Ccb, TYPE_OF_OPEN TypeOfOpen, BOOLEAN Wait, PDEVICE_OBJECT* VolumeDevice) {
  if (YmfsCommonClose(nullptr, Vcb, Fcb, Ccb, TypeOfOpen, Wait, VolumeDevice) == STATUS_PENDING) {
    QueueClose(Vcb, Fcb, Ccb, TypeOfOpen);
  }
}

void Decode(PFILE_OBJECT FileObject, PVCB* Vcb, PFCB* Fcb, PCCB* Ccb, TYPE_OF_OPEN* Type) {
  *Type = YmfsDecodeFileObject(FileObject, Vcb, Fcb, Ccb);
  if (*Ccb && !FileObject->WriteAccess && !FileObject->DeleteAccess) (*Ccb)->CcbFlags |= CCB_FLAG_READ_ONLY_HANDLE;
}

// The work item's routine: the worker loop inside a critical region.
void CloseWorker(PDEVICE_OBJECT, PVOID) {
  KeEnterCriticalRegion();
  YmfsFspClose(nullptr);
  KeLeaveCriticalRegion();
}

// Releases a volume resource the worker holds across closes.
void LetGo(PVCB* Held) {
  if (*Held) ExReleaseResourceLite(&(*Held)->VcbResource);
  *Held = nullptr;
}

}  // namespace

NTSTATUS YmfsFsdClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (DeviceObject == YmfsData.DiskFileSystemDeviceObject) return YmfsCompleteOnFileSystemDevice(Irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  KeEnterCriticalRegion();
  const BOOLEAN topLevel = YmfsIsIrpTopLevel(Irp);
  const NTSTATUS status = jov::SehTry(
      [&] {
        PVCB vcb;
        PFCB fcb;
        PCCB ccb;
        TYPE_OF_OPEN type;
        Decode(stack->FileObject, &vcb, &fcb, &ccb, &type);
        // Below another request, or in the driver's own process, a close never waits for the volume.
        const BOOLEAN wait = topLevel && PsGetCurrentProcess() != YmfsData.OurProcess;
        PDEVICE_OBJECT volumeDevice = DeviceObject;
        CloseOrQueue(vcb, fcb, ccb, type, wait, &volumeDevice);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_DISK_INCREMENT);
        return STATUS_SUCCESS;
      },
      [](PEXCEPTION_POINTERS info) {
        return YmfsExceptionFilterRecord(nullptr, info->ExceptionRecord) ? EXCEPTION_EXECUTE_HANDLER
                                                                        : EXCEPTION_CONTINUE_SEARCH;
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', nullptr, u"Catch exception state");
        return YmfsProcessException(nullptr, Irp, code);
      });
  if (topLevel) IoSetTopLevelIrp(nullptr);
  KeLeaveCriticalRegion();
  return status;
}

NTSTATUS YmfsPostedCloseRequest(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT* VolumeDevice) {
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  TYPE_OF_OPEN type;
  Decode(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb, &type);
  CloseOrQueue(vcb, fcb, ccb, type, TRUE, VolumeDevice);
  YmfsCompleteRequest(IrpContext, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS YmfsCommonClose(PIRP_CONTEXT, PVCB Vcb, PFCB Fcb, PCCB Ccb, TYPE_OF_OPEN TypeOfOpen, BOOLEAN Wait,
                         PDEVICE_OBJECT* VolumeDevice) {
  if (!Vcb) {
    YmfsLog(2, 'D', nullptr, u"Vcb is NULL.");
    return STATUS_SUCCESS;
  }
  if (TypeOfOpen == UnopenedFileObject) {
    YmfsLog(2, 'D', Vcb, u"UnopenedFileObject");
    return STATUS_SUCCESS;
  }
  IRP_CONTEXT local{};
  local.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  local.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
  local.MajorFunction = IRP_MJ_CLOSE;
  local.Vcb = Vcb;
  if (Wait) local.IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  PIRP_CONTEXT irpContext = &local;

  if (!ExAcquireResourceExclusiveLite(&Vcb->VcbResource, Wait)) return STATUS_PENDING;
  // A file's cache is being purged by the thread that holds the volume: the cache manager's closes wait.
  if (Vcb->VcbState & VCB_STATE_FLAG_PURGING_NONCACHED) {
    ExReleaseResourceLite(&Vcb->VcbResource);
    return STATUS_PENDING;
  }
  // The outermost close holds one extra reference, so that the volume cannot go in the middle of it.
  const bool outer = !(Vcb->VcbState & VCB_STATE_FLAG_CLOSE_IN_PROGRESS);
  if (outer) {
    Vcb->VcbState |= VCB_STATE_FLAG_CLOSE_IN_PROGRESS;
    ++Vcb->OpenFileCount;
  }
  jov::TerminationHandler finish([&] {
    if (!outer) {
      ExReleaseResourceLite(&Vcb->VcbResource);
      return;
    }
    Vcb->VcbState &= ~VCB_STATE_FLAG_CLOSE_IN_PROGRESS;
    if (Vcb->OpenFileCount != 1) {
      --Vcb->OpenFileCount;
      ExReleaseResourceLite(&Vcb->VcbResource);
      return;
    }
    // The last reference: the global resource comes before the volume's, which is taken again.
    PVPB vpb = Vcb->Vpb;
    ExReleaseResourceLite(&Vcb->VcbResource);
    const bool global = ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
    if (!global) YmfsLog(1, 'E', Vcb, u"YmfsCommonClose YmfsAcquireExclusiveGlobal is FALSE");
    ExAcquireResourceExclusiveLite(&Vcb->VcbResource, TRUE);
    --Vcb->OpenFileCount;
    bool dismounted = false;
    if (Vcb->VcbCondition != VcbGood) dismounted = YmfsCheckForDismount(irpContext, Vcb, FALSE);
    if (dismounted) {
      if (vpb && vpb->RealDevice && vpb->RealDevice->Vpb != vpb && !(vpb->Flags & VPB_PERSISTENT)) ExFreePool(vpb);
      if (VolumeDevice) *VolumeDevice = nullptr;
    } else if (ExIsResourceAcquiredExclusiveLite(&Vcb->VcbResource)) {
      ExReleaseResourceLite(&Vcb->VcbResource);
    } else {
      YmfsLog(1, 'E', Vcb, u"ResourceFlag TRUE but there is not acquired resource. resource=%p", &Vcb->VcbResource);
    }
    if (global) ExReleaseResourceLite(&YmfsData.GlobalResource);
  });

  switch (TypeOfOpen) {
    case UserFileOpen:
    case UserDirectoryOpen:
      if (Fcb->OpenCount) --Fcb->OpenCount;
      if (Vcb->OpenFileCount) --Vcb->OpenFileCount;
      if (Ccb && (Ccb->CcbFlags & CCB_FLAG_READ_ONLY_HANDLE) && Vcb->ReadOnlyCount) --Vcb->ReadOnlyCount;
      if (Ccb) YmfsDeleteCcb_Real(irpContext, Ccb);
      if (Fcb->OpenCount == 0 && (Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE)) YmfsDeleteFcb(irpContext, &Fcb, FALSE, FALSE);
      // A volume that keeps its streams as snapshots keeps them on the main file, not as control blocks.
      if (Fcb && YmfsIsStream(Fcb) && YmfsStreamsKeptAsSnapshots(Vcb)) YmfsCloseKeptStream(irpContext, Vcb, Fcb);
      break;
    case UserVolumeOpen:
      if (Vcb->DirectAccessOpenCount) --Vcb->DirectAccessOpenCount;
      if (Vcb->OpenFileCount) --Vcb->OpenFileCount;
      if (Ccb && (Ccb->CcbFlags & CCB_FLAG_READ_ONLY_HANDLE) && Vcb->ReadOnlyCount) --Vcb->ReadOnlyCount;
      if (Ccb) YmfsDeleteCcb_Real(irpContext, Ccb);
      break;
    default:
      break;
  }
  return STATUS_SUCCESS;
}

void YmfsQueueClose(PLIST_ENTRY Context) {
  bool start = false;
  KIRQL irql;
  KeAcquireSpinLock(&YmfsData.DelayedCloseSpinLock, &irql);
  InsertTailList(&YmfsData.AsyncCloseList, Context);
  ++YmfsData.AsyncCloseCount;
  if (!(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE)) {
    YmfsData.YmfsDataFlags |= YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE;
    start = true;
  }
  KeReleaseSpinLock(&YmfsData.DelayedCloseSpinLock, irql);
  if (start) YmfsQueueCloseWorker();
}

PLIST_ENTRY YmfsRemoveClose(PVCB Vcb, PVCB Hint) {
  KIRQL irql;
  KeAcquireSpinLock(&YmfsData.DelayedCloseSpinLock, &irql);
  PVCB only = Vcb;
  if (!Vcb && Hint) {
    // A long queue: the worker stays with the volume it holds until the queue is short again.
    if (YmfsData.AsyncCloseCount > 2 * MaxDelayedCloseCount) {
      YmfsData.YmfsDataFlags |= YMFS_DATA_FLAG_REDUCE_ASYNC_CLOSE;
    } else if (YmfsData.AsyncCloseCount < MaxDelayedCloseCount) {
      YmfsData.YmfsDataFlags &= ~YMFS_DATA_FLAG_REDUCE_ASYNC_CLOSE;
    }
    if (YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_REDUCE_ASYNC_CLOSE) only = Hint;
  }
  PLIST_ENTRY found = nullptr;
  if (only) {
    for (PLIST_ENTRY entry = YmfsData.AsyncCloseList.Flink; entry != &YmfsData.AsyncCloseList; entry = entry->Flink) {
      if (CONTAINING_RECORD(entry, CloseContext, Links)->Vcb == only) {
        RemoveEntryList(entry);
        --YmfsData.AsyncCloseCount;
        found = entry;
        break;
      }
    }
  }
  if (!found && !Vcb) {
    if (IsListEmpty(&YmfsData.AsyncCloseList)) {
      // The worker ends here, under the lock the queueing takes.
      YmfsData.YmfsDataFlags &= ~YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE;
    } else {
      found = RemoveHeadList(&YmfsData.AsyncCloseList);
      --YmfsData.AsyncCloseCount;
    }
  }
  KeReleaseSpinLock(&YmfsData.DelayedCloseSpinLock, irql);
  return found;
}

void YmfsFspClose(PVCB Vcb) {
  if (!Vcb) IoSetTopLevelIrp(FSRTL_FSP_TOP_LEVEL_IRP);
  PVCB held = nullptr;
  ULONG closesUnderHold = 0;
  CloseContext* again = nullptr;
  while (PLIST_ENTRY entry = YmfsRemoveClose(Vcb, held)) {
    auto context = CONTAINING_RECORD(entry, CloseContext, Links);
    PVCB vcb = context->Vcb;
    if (!Vcb && !(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED)) {
      if (vcb != held) {
        LetGo(&held);
        ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
        held = vcb;
        closesUnderHold = 0;
      } else if (++closesUnderHold % kClosesPerHold == 0 &&
                 (ExGetExclusiveWaiterCount(&vcb->VcbResource) || ExGetSharedWaiterCount(&vcb->VcbResource))) {
        ExReleaseResourceLite(&vcb->VcbResource);
        ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
      }
      // The close that may dismount the volume must find its resource free of the worker's hold.
      if (vcb->OpenFileCount < 2) LetGo(&held);
    }
    const NTSTATUS status = jov::SehTry(
        [&] { return YmfsCommonClose(nullptr, vcb, context->Fcb, context->Ccb, context->TypeOfOpen, TRUE, nullptr); },
        [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
        [&](NTSTATUS code) {
          YmfsLog(1, 'E', vcb, u"Catch exception state. Status=%08X", code);
          return code;
        });
    if (status == STATUS_PENDING) {
      // The volume still purges a file's cache: the close waits for the worker's next run.
      again = context;
      break;
    }
    ExFreePool(context);
  }
  LetGo(&held);
  if (again) {
    KIRQL irql;
    KeAcquireSpinLock(&YmfsData.DelayedCloseSpinLock, &irql);
    InsertTailList(&YmfsData.AsyncCloseList, &again->Links);
    ++YmfsData.AsyncCloseCount;
    // The worker that stops here keeps its flag for the run it queues.
    const bool start = !Vcb || !(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE);
    YmfsData.YmfsDataFlags |= YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE;
    KeReleaseSpinLock(&YmfsData.DelayedCloseSpinLock, irql);
    if (start) YmfsQueueCloseWorker();
  }
  if (!Vcb) IoSetTopLevelIrp(nullptr);
}

void YmfsQueueCloseWorker() {
  IoQueueWorkItem(YmfsData.DelayedCloseWorkItem, CloseWorker, CriticalWorkQueue, nullptr);
}
