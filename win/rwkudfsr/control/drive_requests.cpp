// The writer's requests that steer the drive itself: the drive's verify-on-write setting held through a
// handle, the drive's alarm, and the defect status of a block.
//
// The verify-on-write change belongs to the handle that made it (its Ccb is marked) and is undone by
// that handle's reset or by the end of the privileged mode. Both requests take the volume's I/O gate
// without waiting: while a program holds the exclusive I/O mode the drive's settings are not touched,
// and the request is refused at once rather than stalled.
#include "control/private_controls.h"
#include "control/writer_requests.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "tracks/drive_io.h"
#include "volume/volume_writers.h"

namespace {

// The medium types whose drive always verifies its own writes.
bool AlwaysVerifies(UCHAR MediumType) { return MediumType == 0xF1 || MediumType == 0xF2; }

// The I/O gate taken at once for Kind, or FALSE when it is held.
bool TryAcquireIoGate(PVCB Vcb, ULONG Kind) {
  LARGE_INTEGER now{};
  if (KeWaitForSingleObject(&Vcb->ExclusiveIoGate, Executive, KernelMode, FALSE, &now) != STATUS_SUCCESS) {
    return false;
  }
  Vcb->ExclusiveIoProcessId = PsGetCurrentProcessId();
  Vcb->ExclusiveIoThreadId = PsGetCurrentThreadId();
  Vcb->ExclusiveIoKind = Kind;
  return true;
}

// The verify-on-write change (or its undoing) with the gate held for Kind; the request's status.
NTSTATUS ChangeVerifyOnWrite(RwkfsControlRequest& r, ULONG Kind, UCHAR Mode, UCHAR Restore) {
  if (!TryAcquireIoGate(r.Vcb, Kind)) {
    YmfsLog(1, 'E', r.Vcb, u"Enter ExclusiveIo mode[STATUS_ACCESS_DENIED]");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  jov::TerminationHandler release([&] { YmfsReleaseIoGate(r.Vcb); });
  return r.Complete(RwkfsrSetAutomaticallyVerify(r.IrpContext, r.Vcb, r.Ccb, Mode, Restore));
}

NTSTATUS RequireVolume(RwkfsControlRequest& r) {
  return r.RequireVolumeOpen(u"err type of open is not UserVolumeOpen.", u"err Vcb is NULL.");
}

}  // namespace

NTSTATUS RwkfsrSetWriteVerifyMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  if (!r.CallerIsPrivileged()) {
    YmfsLog(1, 'E', vcb, u"Not PRIVILEGED_MODE [STATUS_ACCESS_DENIED]");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  if (AlwaysVerifies(vcb->MountInfo.MediumType)) {
    YmfsLog(1, 'I', vcb, u"RwkfsrSetWriteVerifyMode [STATUS_SUCCESS]");
    return r.Complete(STATUS_SUCCESS);
  }
  if (r.Ccb && (r.Ccb->CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET)) {
    YmfsLog(1, 'E', vcb, u"already set VerifyOnWrite[STATUS_ACCESS_DENIED]");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  ULONG value = 0;
  if (NTSTATUS s = r.TakeInput(&value, sizeof(value), sizeof(value)); s != STATUS_SUCCESS) return s;
  return ChangeVerifyOnWrite(r, YMFS_IO_GATE_SET_WRITE_VERIFY, value == 1, FALSE);
}

NTSTATUS RwkfsrResetWriteVerifyMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (!r.CallerIsPrivileged()) {
    YmfsLog(1, 'E', r.Vcb, u"Not PRIVILEGED_MODE [STATUS_ACCESS_DENIED]");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  if (!r.Ccb || !(r.Ccb->CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET)) return r.Complete(STATUS_SUCCESS);
  return ChangeVerifyOnWrite(r, YMFS_IO_GATE_RESET_WRITE_VERIFY, 0, TRUE);
}

NTSTATUS RwkfsrCtrlSetAlarm(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = r.RequireVolumeOpen(u"Function returns error.  Value is %08X", u"Vcb is NULL"); !NT_SUCCESS(s)) {
    return s;
  }
  ULONG code = 0;
  if (NTSTATUS s = r.TakeInput(&code, sizeof(code), sizeof(code)); s != STATUS_SUCCESS) return s;
  const NTSTATUS status = RwkfsrSetAlarm(IrpContext, r.Vcb, code);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', r.Vcb, u"Set Alarm Failed. Status:0x%08X", status);
  return r.Complete(status);
}

NTSTATUS RwkfsrCtrlGetPerformance(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = r.RequireVolumeOpen(u"Function returns error.  Value is %08X", u"Vcb is NULL"); !NT_SUCCESS(s)) {
    return s;
  }
  PVCB vcb = r.Vcb;
  ULONG headAddr = 0;
  if (NTSTATUS s = r.TakeInput(&headAddr, sizeof(headAddr), sizeof(headAddr), u"pHeadAddr is NULL");
      s != STATUS_SUCCESS) {
    return s;
  }
  if (r.OutputLength < sizeof(ULONG)) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_BUFFER_TOO_SMALL);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();
  // A block past the 32-bit sector space would name another block once added to the partition's start.
  const ULONG64 sector64 = ULONG64{vcb->PhysicalPartition.StartLsn} + headAddr;
  if (sector64 >= 0xFFFFFFFFull) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  ULONG sector = static_cast<ULONG>(sector64);
  ULONG result = 0;
  const NTSTATUS status = RwkfsrGetPerformance(IrpContext, vcb, &sector, &result);
  if (NT_SUCCESS(status) && result != 0xFFFFFFFF) {
    const ULONG block = YmfsGetRsnFromLsn(IrpContext, vcb, result);
    r.WriteOutput(0, &block, sizeof(block));
  }
  return r.Complete(status);
}
