// The three exclusive modes a cartridge program enters through a volume handle, and the volume's I/O
// gate.
//
//   exclusive access  entered while no file or directory but the root is open; a proof of ownership
//                     that other requests (the file node list) test. Held by one handle.
//   exclusive I/O     the holder keeps the I/O gate: every non-cached read of the volume and the
//                     write-verify requests wait at the gate until the holder exits or its handle is
//                     cleaned up. Entering needs a handle with write access (or a kernel-mode caller),
//                     since it stalls every other reader of the volume.
//   exclusive mount   no other volume is mounted on the drive while it is on. Only the handle or the
//                     process that entered it (or a kernel-mode caller) ends it.
//
// None of the modes refuses another. Each ends with the cleanup of the handle that holds it.
// Lock order: the Vcb resource, then the global resource. The gate is an event, not an owned lock:
// it is taken on one request and given back on another (or by the cleanup).
#include "control/private_controls.h"
#include "support/error_log.h"

namespace {

NTSTATUS RequireVolume(RwkfsControlRequest& r) {
  return r.RequireVolumeOpen(u"Not VolumeOpen type=%x", u"Vcb is NULL");
}

void ClearIoHolder(PVCB Vcb) {
  Vcb->ExclusiveIoCcb = nullptr;
  Vcb->ExclusiveIoProcessId = nullptr;
  Vcb->ExclusiveIoThreadId = nullptr;
  Vcb->ExclusiveIoKind = 0;
}

}  // namespace

void YmfsAcquireIoGate(PVCB Vcb, ULONG Kind) {
  KeWaitForSingleObject(&Vcb->ExclusiveIoGate, Executive, KernelMode, FALSE, nullptr);
  Vcb->ExclusiveIoProcessId = PsGetCurrentProcessId();
  Vcb->ExclusiveIoThreadId = PsGetCurrentThreadId();
  Vcb->ExclusiveIoKind = Kind;
}

void YmfsReleaseIoGate(PVCB Vcb) {
  ClearIoHolder(Vcb);
  KeSetEvent(&Vcb->ExclusiveIoGate, IO_NO_INCREMENT, FALSE);
}

NTSTATUS RwkfsrEnterExclusiveAccessMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  YmfsLog(2, 'D', r.Vcb, u"Function Start");
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (!YmfsIsHandleCountZero(IrpContext, vcb, FALSE, FALSE, TRUE, FALSE)) {
    YmfsLog(1, 'E', vcb, u"OpenFileCount %d", vcb->OpenFileCount);
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  if (!vcb->ExclusiveAccessCcb && r.Ccb) {
    vcb->ExclusiveAccessCcb = r.Ccb;
    vcb->ExclusiveAccessProcessId = PsGetCurrentProcessId();
  } else if (!r.Ccb || vcb->ExclusiveAccessCcb != r.Ccb) {
    YmfsLog(1, 'E', vcb, u"alerady ExclusiveAccessMode or Ccb NULL");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS RwkfsrExitExclusiveAccessMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (r.Ccb && vcb->ExclusiveAccessCcb == r.Ccb) {
    vcb->ExclusiveAccessCcb = nullptr;
    vcb->ExclusiveAccessProcessId = nullptr;
  }
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS RwkfsrEnterExclusiveIoMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  if (r.FromUserMode() && !(r.Ccb && (r.Ccb->CcbFlags & CCB_FLAG_WRITE_ACCESS))) {
    YmfsLog(1, 'E', vcb, u"ExclusiveIo Mode needs a handle with write access.");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  if (vcb->ExclusiveIoCcb || !r.Ccb) {
    YmfsLog(1, 'E', vcb, u"Double ExclusiveIo Mode");
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  // A read or a write-verify request in progress gives the gate back when it is done.
  YmfsAcquireIoGate(vcb, YMFS_IO_GATE_EXCLUSIVE_IO_MODE);
  vcb->ExclusiveIoCcb = r.Ccb;
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS RwkfsrExitExclusiveIoMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  if (!r.Ccb || vcb->ExclusiveIoCcb != r.Ccb) {
    YmfsLog(1, 'E', vcb, u"cannot exit ExclusiveIoMode because of illegal handle.");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  YmfsReleaseIoGate(vcb);
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS RwkfsrEnterExclusiveMountMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  RwkfsVolumeLock lock(r, true);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (vcb->DeviceNumber == 0xFFFFFFFF) {
    YmfsLog(1, 'I', vcb, u"Vcb->DeviceNumber == 0xFFFFFFFF");
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  for (PLIST_ENTRY link = YmfsData.VcbQueue.Flink; link != &YmfsData.VcbQueue; link = link->Flink) {
    PVCB other = CONTAINING_RECORD(link, VCB, VcbLinks);
    YmfsLog(2, 'D', vcb, u"ExistingVcb[%wc:%p] DeviceNumber=%lu", other->DosName, other, other->DeviceNumber);
    if (other == vcb || other->DeviceNumber != vcb->DeviceNumber) continue;
    YmfsLog(1, 'I', vcb, u"another process already mounted found [%wc:%p] DeviceNumber=%lu ExclusiveMountMode=%d",
            other->DosName, other, other->DeviceNumber, other->ExclusiveMountMode);
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  vcb->ExclusiveMountMode = TRUE;
  vcb->ExclusiveMountCcb = r.Ccb;
  vcb->ExclusiveMountProcessId = PsGetCurrentProcessId();
  YmfsLog(1, 'I', vcb, u"set ExclusiveMountMode TRUE");
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS RwkfsrExitExclusiveMountMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  RwkfsVolumeLock lock(r, true);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (!vcb->ExclusiveMountMode) return r.Complete(STATUS_SUCCESS);
  const bool holder = (r.Ccb && r.Ccb == vcb->ExclusiveMountCcb) ||
                      vcb->ExclusiveMountProcessId == PsGetCurrentProcessId() || !r.FromUserMode();
  if (!holder) {
    YmfsLog(1, 'E', vcb, u"ExclusiveMountMode is held by another process.");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  vcb->ExclusiveMountMode = FALSE;
  vcb->ExclusiveMountCcb = nullptr;
  vcb->ExclusiveMountProcessId = nullptr;
  YmfsLog(1, 'I', vcb, u"set ExclusiveMountMode FALSE");
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS YmfsReleaseExclusiveModesOfHandle(PVCB Vcb, PCCB Ccb) {
  if (!Ccb) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  if (Vcb->ExclusiveIoCcb == Ccb) {
    YmfsLog(1, 'W', Vcb, u"Exit ExclusiveIoMode in cleanup.[%p]", Vcb->ExclusiveIoProcessId);
    YmfsReleaseIoGate(Vcb);
  }
  if (Vcb->ExclusiveAccessCcb == Ccb) {
    YmfsLog(2, 'D', Vcb, u"PROTECT_VOLUME_FROM_CHANGE");
    Vcb->ExclusiveAccessCcb = nullptr;
    Vcb->ExclusiveAccessProcessId = nullptr;
    status = RWKFS_STATUS_EXCLUSIVE_ACCESS_ENDED;
  }
  if (Vcb->ExclusiveMountMode && Vcb->ExclusiveMountCcb == Ccb) {
    ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
    Vcb->ExclusiveMountMode = FALSE;
    Vcb->ExclusiveMountCcb = nullptr;
    Vcb->ExclusiveMountProcessId = nullptr;
    ExReleaseResourceLite(&YmfsData.GlobalResource);
    YmfsLog(1, 'I', Vcb, u"set ExclusiveMountMode FALSE");
  }
  return status;
}
