// The volume lock and its release, the invalidation of the volumes of a withdrawn device, and the ghost
// list (files whose control options the writer set; the file count of the volume leaves them out).
//
// A lock is granted to one handle (or to the driver itself, with no file object) only when no user
// handle is open, the caches are purged, the queued closes have run and the VPB holds no references
// but the volume's own two and the locking handle's. A refusal names the newest openers in the log.
#include "control/fsctl.h"
#include "dispatch/dispatch.h"
#include "metadata_writer/fid_images.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kVpbTag = jov::PoolTag("MqVP");
constexpr ULONG kListedOpeners = 3;

// Logs the processes of the newest Ccbs of the volume (at most three): the locking process as such,
// every other one as blocking.
void LogOpeners(PVCB Vcb, PFILE_OBJECT FileObject) {
  const ULONG total = YmfsCountListEntries(nullptr, Vcb, &Vcb->CcbList);
  ULONG position = 0;
  for (PLIST_ENTRY link = Vcb->CcbList.Blink; link != &Vcb->CcbList && position < kListedOpeners;
       link = link->Blink) {
    PCCB ccb = CONTAINING_RECORD(link, CCB, CcbLinks);
    ++position;
    const bool locking = FileObject && ccb->ProcessId == PsGetCurrentProcessId();
    const auto processId = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(ccb->ProcessId));
    const auto threadId = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(ccb->ThreadId));
    if (locking) {
      YmfsLog(1, 'I', Vcb, u"<FS>Locking Process: Name=%s, ProcessID=%lld, ThreadID=%lld (%d/%ld)", ccb->ProcessName,
              processId, threadId, position, total);
    } else {
      YmfsLog(1, 'I', Vcb, u"<FS>Blocking Process: Name=%s, ProcessID=%lld, ThreadID=%lld (%d/%ld)", ccb->ProcessName,
              processId, threadId, position, total);
    }
  }
}

// The VPB checks of the lock, under the VPB spin lock; sets VPB_LOCKED when they pass.
NTSTATUS LockVpb(PVCB Vcb, PFILE_OBJECT FileObject) {
  NTSTATUS status = STATUS_ACCESS_DENIED;
  bool listOpeners = false;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  PVPB vpb = Vcb->Vpb;
  const ULONG expected = FileObject ? 3 : 2;
  if (Vcb->OpenFileCount != (FileObject ? 1u : 0u)) {
    YmfsLog(1, 'I', Vcb, u"<FS>LockFail VcbOpenFileCount=%d, FileObject =%p, %08X", Vcb->OpenFileCount, FileObject,
            status);
    listOpeners = true;
  } else if (vpb->Flags & VPB_LOCKED) {
    YmfsLog(1, 'I', Vcb, u"LockFail VPB_LOCKED %08X %08X", vpb->Flags, status);
  } else if (vpb->ReferenceCount <= expected) {
    vpb->Flags |= VPB_LOCKED;
    status = STATUS_SUCCESS;
  } else if (static_cast<LONG>(vpb->ReferenceCount) < 0) {
    // A count that has run below zero is taken as the expected one.
    YmfsLog(1, 'I', Vcb, u"VPB reference count (%d < %d)", expected, vpb->ReferenceCount);
    vpb->ReferenceCount = expected;
    vpb->Flags |= VPB_LOCKED;
    status = STATUS_SUCCESS;
  } else {
    YmfsLog(1, 'I', Vcb, u"LockFail VPB reference count (%d < %d) %08X", expected, vpb->ReferenceCount, status);
  }
  IoReleaseVpbSpinLock(irql);
  if (listOpeners) LogOpeners(Vcb, FileObject);
  return status;
}

// Gives the device a fresh VPB in place of the mounted one, so that the next access mounts afresh.
void ReplaceVpb(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  PVPB old = Device->Vpb;
  if (!(old->Flags & VPB_MOUNTED)) {
    IoReleaseVpbSpinLock(irql);
    return;
  }
  auto fresh = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), kVpbTag));
  if (!fresh) {
    IoReleaseVpbSpinLock(irql);
    YmfsLog(1, 'E', nullptr, u"YmfsInvalidateVolumes::NewVpb is NULL");
    YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
  RtlZeroMemory(fresh, sizeof(VPB));
  fresh->Type = IO_TYPE_VPB;
  fresh->Size = sizeof(VPB);
  fresh->RealDevice = Device;
  fresh->Flags = old->Flags & VPB_REMOVE_PENDING;
  Device->Vpb = fresh;
  IoReleaseVpbSpinLock(irql);
}

// Marks one volume of the withdrawn device bad and dismounts it when nothing references it; true when
// the Vcb is gone. The caller holds the global resource; Next is the queue link read before the call.
bool InvalidateVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, PLIST_ENTRY Next) {
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  bool deleted = false;
  jov::TerminationHandler release([&] {
    if (!deleted) ExReleaseResourceLite(&Vcb->VcbResource);
  });
  if (Device->Vpb == Vcb->Vpb) ReplaceVpb(IrpContext, Device);
  Vcb->VcbCondition = VcbInvalid;
  ++Vcb->OpenFileCount;
  {
    jov::TerminationHandler drop([&] { --Vcb->OpenFileCount; });
    if (Vcb->RootDcb && Vcb->RootDcb->Vcb == Vcb) {
      YmfsMarkFcbCondition(IrpContext, Vcb->RootDcb, FcbBad, TRUE);
      YmfsPurgeReferencedFileObjects(IrpContext, Vcb->RootDcb, FALSE);
    }
  }
  if (Next->Blink == &Vcb->VcbLinks) {
    PVPB vpb = Vcb->Vpb;
    deleted = YmfsCheckForDismount(IrpContext, Vcb, FALSE);
    if (deleted && vpb && Device->Vpb != vpb) ExFreePool(vpb);
  }
  return deleted;
}

}  // namespace

NTSTATUS YmfsLockVolumeInternal(PIRP_CONTEXT IrpContext, PVCB Vcb, PFILE_OBJECT FileObject) {
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  if (!YmfsIsHandleCountZero(IrpContext, Vcb, FALSE, TRUE, TRUE, TRUE)) {
    YmfsLog(1, 'I', Vcb, u"<FS>LockFail IsHandleCount not zero.");
    LogOpeners(Vcb, FileObject);
    return STATUS_ACCESS_DENIED;
  }
  if (Vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, Vcb->RootDcb, TRUE);
  ExReleaseResourceLite(&Vcb->VcbResource);
  const NTSTATUS waited = CcWaitForCurrentLazyWriterActivity();
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  if (!NT_SUCCESS(waited)) {
    YmfsLog(1, 'I', Vcb, u"LockFail CcWaitForCurrentLazyWriterActivity %08X", waited);
    return waited;
  }
  YmfsFspClose(Vcb);
  const NTSTATUS status = LockVpb(Vcb, FileObject);
  if (!NT_SUCCESS(status)) return status;
  Vcb->VcbState |= VCB_STATE_FLAG_LOCKED;
  Vcb->LockFileObject = FileObject;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsUnlockVolumeInternal(PIRP_CONTEXT, PVCB Vcb, PFILE_OBJECT FileObject) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  const bool mine = (Vcb->Vpb->Flags & VPB_LOCKED) && Vcb->LockFileObject == FileObject;
  if (mine) Vcb->Vpb->Flags &= ~VPB_LOCKED;
  IoReleaseVpbSpinLock(irql);
  if (!mine) return STATUS_NOT_LOCKED;
  Vcb->VcbState &= ~VCB_STATE_FLAG_LOCKED;
  Vcb->LockFileObject = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsInvalidateVolumes(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  auto refuse = [&](NTSTATUS status) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", status);
    YmfsCompleteRequest(nullptr, Irp, status);
    return status;
  };
  if (!SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_TCB_PRIVILEGE), Irp->RequestorMode)) {
    return refuse(STATUS_PRIVILEGE_NOT_HELD);
  }
  if (stack->Parameters.FileSystemControl.InputBufferLength != sizeof(ULONG64) || !Irp->AssociatedIrp.SystemBuffer) {
    return refuse(STATUS_INVALID_PARAMETER);
  }
  HANDLE handle{};
  RtlCopyMemory(&handle, Irp->AssociatedIrp.SystemBuffer, sizeof(handle));
  PVOID object = nullptr;
  const NTSTATUS referenced =
      ObReferenceObjectByHandle(handle, 0, IoFileObjectType, Irp->RequestorMode, &object, nullptr);
  if (!NT_SUCCESS(referenced)) return refuse(referenced);
  PDEVICE_OBJECT device = static_cast<PFILE_OBJECT>(object)->DeviceObject;
  ObDereferenceObject(object);

  IRP_CONTEXT irpContext{};
  irpContext.MajorFunction = stack->MajorFunction;
  irpContext.MinorFunction = stack->MinorFunction;
  irpContext.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;

  const bool global = ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
  if (!global) YmfsLog(1, 'I', nullptr, u"YmfsInvalidateVolumes YmfsAcquireExclusiveGlobal is FALSE");
  {
    jov::TerminationHandler release([&](bool abnormal) {
      if (global) ExReleaseResourceLite(&YmfsData.GlobalResource);
      if (abnormal) YmfsLog(2, 'D', nullptr, u"Exception Occured %08X", irpContext.ExceptionStatus);
    });
    for (PLIST_ENTRY link = YmfsData.VcbQueue.Flink; link != &YmfsData.VcbQueue;) {
      PVCB vcb = CONTAINING_RECORD(link, VCB, VcbLinks);
      PLIST_ENTRY next = link->Flink;
      if (vcb->Vpb && vcb->Vpb->RealDevice == device) InvalidateVolume(&irpContext, vcb, device, next);
      link = next;
    }
  }
  YmfsCompleteRequest(nullptr, Irp, referenced);
  return referenced;
}

void RwkfsAddToGhostList(PVCB Vcb, PFCB Fcb) {
  if (Fcb->FcbState & FCB_STATE_PROXY_FILE) return;
  if (Fcb->FcbState & FCB_STATE_GHOST) {
    YmfsGhostLeavesList(Vcb, Fcb);
    RemoveEntryList(&Fcb->GhostLinks);
  } else {
    Fcb->FcbState |= FCB_STATE_GHOST;
  }
  InsertTailList(&Vcb->GhostList, &Fcb->GhostLinks);
}

void ClearFlagGhostList(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  Vcb->LastRebuiltGhostFcb = nullptr;
  while (Vcb->GhostList.Flink && !IsListEmpty(&Vcb->GhostList)) {
    PFCB fcb = CONTAINING_RECORD(RemoveHeadList(&Vcb->GhostList), FCB, GhostLinks);
    InitializeListHead(&fcb->GhostLinks);
    const BOOLEAN acquired = YmfsAcquireExclusiveFcb(IrpContext, fcb);
    if (!acquired) YmfsLog(1, 'E', Vcb, u"YmfsAcquireExclusiveFcb returns error");
    fcb->FcbState &= ~FCB_STATE_GHOST;
    if (PFCB stream = YmfsGetFirstChild(fcb); stream && YmfsIsStream(stream)) stream->FcbState &= ~FCB_STATE_GHOST;
    // A stream closed meanwhile lives on as its record: the flush places it only once it is no ghost.
    for (PLIST_ENTRY link = fcb->StreamEntryList.Flink; link && link != &fcb->StreamEntryList; link = link->Flink) {
      CONTAINING_RECORD(link, STREAM_ENTRY, Links)->FcbState &= ~FCB_STATE_GHOST;
    }
    if (acquired) ExReleaseResourceLite(fcb->Header.Resource);
  }
}
