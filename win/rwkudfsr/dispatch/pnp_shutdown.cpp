// Plug and play and shutdown. Before the device under a volume may go, the volume's metadata is
// written, the volume is locked for the driver and only then are its eject preventions let go; the
// request then travels down the storage stack and the volume is dismounted once the device agreed. At
// shutdown every good volume's metadata is written, its management-cache file closed and its device told
// to shut down; then the error log is closed.
#include <unordered_set>
#include <vector>

#include "control/fsctl.h"
#include "dispatch/dispatch.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "fs_cache/fs_cache.h"
#include "support/error_log.h"

namespace {

constexpr int kEjectReleaseAttempts = 10;

NTSTATUS PnpCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  if (Context) KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request to the device below and waits until it comes back.
NTSTATUS ForwardAndWait(PVCB Vcb, PIRP Irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, PnpCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(Vcb->TargetDeviceObject, Irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = Irp->IoStatus.Status;
  }
  return status;
}

// Passes the request down without waiting for it; the request context goes.
NTSTATUS PassDown(PIRP_CONTEXT IrpContext, PVCB Vcb, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  const NTSTATUS status = IoCallDriver(Vcb->TargetDeviceObject, Irp);
  YmfsCompleteRequest(IrpContext, nullptr, STATUS_SUCCESS);
  return status;
}

// Runs a step whose failure must not stop the removal or the shutdown; the failure is logged.
template <typename F>
void Tolerated(F&& step) {
  jov::SehTry(
      [&] {
        step();
        return STATUS_SUCCESS;
      },
      [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
      [](NTSTATUS code) {
        YmfsLog(1, 'E', nullptr, u"Catch exception state");
        return code;
      });
}

// The global resource, released only when it was had.
class GlobalHold {
 public:
  explicit GlobalHold(const char16_t* refusal) : held_(ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE)) {
    if (!held_) YmfsLog(1, 'I', nullptr, refusal);
  }
  ~GlobalHold() {
    if (held_) ExReleaseResourceLite(&YmfsData.GlobalResource);
  }
  GlobalHold(const GlobalHold&) = delete;
  GlobalHold& operator=(const GlobalHold&) = delete;

 private:
  bool held_;
};

// Writes the volume's metadata under the metadata resource, taken exclusively once the file-data writes
// in flight have let it go; a failure is left to the volume's marks.
NTSTATUS WriteMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  NTSTATUS status = STATUS_SUCCESS;
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  Tolerated([&] { status = RwkfsrFlushVolumeMetadata(IrpContext, Vcb, FALSE); });
  ExReleaseResourceLite(YmfsMetadataResource(Vcb));
  return status;
}

// Dismounts the volume when nothing references it any more; releases what the caller held.
NTSTATUS FinishRemoval(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS status, bool dismount) {
  const bool deleted = dismount && YmfsCheckForDismount(IrpContext, Vcb, TRUE);
  if (!deleted) ExReleaseResourceLite(&Vcb->VcbResource);
  return status;
}

// The shutdown of one good volume, its Vcb held by the caller.
void ShutdownVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, PKEVENT Event) {
  // Every file is held while the volume is written. The purge runs queued closes, which may free
  // files: afterwards exactly the held files still in the tree are given back.
  std::unordered_set<PFCB> held;
  for (PFCB fcb = YmfsGetNextFcbBottomUp(IrpContext, nullptr, Vcb->RootDcb); fcb;
       fcb = YmfsGetNextFcbBottomUp(IrpContext, fcb, Vcb->RootDcb)) {
    if (YmfsAcquireExclusiveFcb(IrpContext, fcb)) held.insert(fcb);
  }
  if (Vcb->VcbCondition == VcbGood) {
    Tolerated([&] {
      if (Vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, Vcb->RootDcb, TRUE);
    });
    WriteMetadata(IrpContext, Vcb);
  }
  if (Vcb->FsCacheFileHandle) RwkfsrFsManagementCacheClose(Vcb);
  if (Vcb->VcbCondition == VcbGood) {
    Tolerated([&] {
      IO_STATUS_BLOCK iosb{};
      PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_SHUTDOWN, Vcb->TargetDeviceObject, nullptr, 0, nullptr, Event, &iosb);
      if (irp && NT_SUCCESS(IoCallDriver(Vcb->TargetDeviceObject, irp))) {
        KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, nullptr);
        KeClearEvent(Event);
      }
    });
  }
  Vcb->VcbState |= VCB_STATE_FLAG_SHUTDOWN;
  std::vector<PFCB> release;
  for (PFCB fcb = YmfsGetNextFcbBottomUp(IrpContext, nullptr, Vcb->RootDcb); fcb;
       fcb = YmfsGetNextFcbBottomUp(IrpContext, fcb, Vcb->RootDcb)) {
    if (held.contains(fcb)) release.push_back(fcb);
  }
  for (PFCB fcb : release) ExReleaseResourceLite(fcb->Header.Resource);
}

}  // namespace

NTSTATUS YmfsPnpQueryRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  YmfsLog(1, 'I', Vcb, u"IRP_MN_QUERY_REMOVE_DEVICE Start");
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsPnpQueryRemove Vcb=NULL");
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) {
    YmfsLog(1, 'I', Vcb, u"Not Eject, because now on privileged mode.");
    YmfsCompleteRequest(IrpContext, Irp, STATUS_ACCESS_DENIED);
    return STATUS_ACCESS_DENIED;
  }
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  WriteMetadata(IrpContext, Vcb);
  // The lock comes first: a refused lock keeps the medium's eject preventions of the open files.
  NTSTATUS status = YmfsLockVolumeInternal(IrpContext, Vcb, nullptr);
  if (!NT_SUCCESS(status)) {
    ExReleaseResourceLite(&Vcb->VcbResource);
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  }
  if (Vcb->PreventEjectionCount > 0) {
    YmfsLog(2, 'D', Vcb, u"Vcb->PreventEjectionCount %08X", Vcb->PreventEjectionCount);
    for (int i = 0; i < kEjectReleaseAttempts && Vcb->PreventEjectionCount > 0; ++i) {
      YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
    }
  }
  ExReleaseResourceLite(&Vcb->VcbResource);
  GlobalHold global(u"YmfsPnpQueryRemove YmfsAcquireExclusiveGlobal is FALSE");
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  status = ForwardAndWait(Vcb, Irp);
  // A refusal below leaves the volume locked until the cancel that follows.
  if (NT_SUCCESS(status)) Irp->IoStatus.Status = STATUS_SUCCESS;
  status = FinishRemoval(IrpContext, Vcb, status, NT_SUCCESS(status));
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

NTSTATUS YmfsPnpRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  YmfsLog(1, 'I', Vcb, u"IRP_MN_REMOVE_DEVICE Start");
  GlobalHold global(u"YmfsPnpRemove YmfsAcquireExclusiveGlobal is FALSE");
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  YmfsUnlockVolumeInternal(IrpContext, Vcb, nullptr);
  const NTSTATUS status = FinishRemoval(IrpContext, Vcb, ForwardAndWait(Vcb, Irp), true);
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

NTSTATUS YmfsPnpSurpriseRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  YmfsLog(1, 'I', Vcb, u"IRP_MN_SURPRISE_REMOVAL Start");
  if (Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'I', Vcb, u"FS Cache Close on YmfsPnpSurpriseRemove");
    RwkfsrFsManagementCacheClose(Vcb);
  }
  GlobalHold global(u"YmfsPnpSurpriseRemove YmfsAcquireExclusiveGlobal is FALSE");
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  const NTSTATUS status = FinishRemoval(IrpContext, Vcb, ForwardAndWait(Vcb, Irp), true);
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

NTSTATUS YmfsPnpCancelRemove(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  YmfsUnlockVolumeInternal(IrpContext, Vcb, nullptr);
  ExReleaseResourceLite(&Vcb->VcbResource);
  return PassDown(IrpContext, Vcb, Irp);
}

NTSTATUS YmfsCommonPnp(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  VOLUME_DEVICE_OBJECT_EXTENSION* extension = YmfsVolumeExtensionOf(stack->DeviceObject);
  if (!extension || extension->Vcb.VolumeFileHeader.NodeTypeCode != YMFS_NTC_VCB) {
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  PVCB vcb = &extension->Vcb;
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_REMOVE_DEVICE:
      return YmfsPnpQueryRemove(IrpContext, Irp, vcb);
    case IRP_MN_REMOVE_DEVICE:
      return YmfsPnpRemove(IrpContext, Irp, vcb);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      return YmfsPnpCancelRemove(IrpContext, Irp, vcb);
    case IRP_MN_SURPRISE_REMOVAL:
      return YmfsPnpSurpriseRemove(IrpContext, Irp, vcb);
    default:
      return PassDown(IrpContext, vcb, Irp);
  }
}

NTSTATUS YmfsFsdPnp(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const BOOLEAN wait = stack->FileObject ? IoIsOperationSynchronous(Irp) : TRUE;
  return YmfsRunRequest(Irp, wait, [&](PIRP_CONTEXT irpContext) { return YmfsCommonPnp(irpContext, Irp); });
}

NTSTATUS YmfsCommonShutdown(PIRP_CONTEXT IrpContext, PIRP Irp) {
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WRITE_THROUGH | IRP_CONTEXT_FLAG_WAIT;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  YmfsData.YmfsDataFlags |= YMFS_DATA_FLAG_SHUTDOWN_STARTED;
  {
    GlobalHold global(u"YmfsCommonShutdown YmfsAcquireExclusiveGlobal is FALSE");
    for (PLIST_ENTRY link = YmfsData.VcbQueue.Flink; link != &YmfsData.VcbQueue; link = link->Flink) {
      PVCB vcb = CONTAINING_RECORD(link, VCB, VcbLinks);
      if ((vcb->VcbState & VCB_STATE_FLAG_SHUTDOWN) || vcb->VcbCondition != VcbGood) continue;
      YmfsAcquireExclusiveVcb(IrpContext, vcb);
      jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
      ShutdownVolume(IrpContext, vcb, &event);
    }
    YmfsLog(1, 'I', nullptr, u"Enter shutdown process..");
    // Nothing is logged once the log is closed.
    KeWaitForSingleObject(&YmfsData.LogMutex, Executive, KernelMode, FALSE, nullptr);
    if (YmfsData.LogHandle) {
      LogClose(YmfsData.LogHandle);
      YmfsData.LogHandle = nullptr;
    }
    KeReleaseMutex(&YmfsData.LogMutex, FALSE);
  }
  YmfsCompleteRequest(IrpContext, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS YmfsFsdShutdown(PDEVICE_OBJECT, PIRP Irp) {
  YmfsRunRequest(Irp, TRUE, [&](PIRP_CONTEXT irpContext) { return YmfsCommonShutdown(irpContext, Irp); });
  return STATUS_SUCCESS;
}
