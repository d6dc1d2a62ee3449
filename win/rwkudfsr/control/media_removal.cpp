// Per-volume guards a handle switches: the exclusive allocation mode, in which only the privileged
// writer may hand file allocations to the driver, and the prevention of medium removal a program holds
// through its handle (one per handle, given back by the allowance or the handle's cleanup).
//
// A prevention is counted only when the drive was locked: when the lock fails, the hold is given back
// and the request fails, so a program never believes the cartridge is held while it can be taken out.
#include "control/private_controls.h"
#include "control/fsctl.h"
#include "control/writer_requests.h"
#include "drive/drive_command.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kPrivilegedHandle = 0x00008000;  // the handle through which privileged mode was entered

// The Vcb held exclusively for the scope.
class ExclusiveVcb {
 public:
  ExclusiveVcb(PIRP_CONTEXT IrpContext, PVCB Vcb) : vcb_(Vcb), held_(YmfsAcquireExclusiveVcb(IrpContext, Vcb)) {}
  ~ExclusiveVcb() {
    if (held_) ExReleaseResourceLite(&vcb_->VcbResource);
  }
  ExclusiveVcb(const ExclusiveVcb&) = delete;
  ExclusiveVcb& operator=(const ExclusiveVcb&) = delete;
  bool Held() const { return held_; }

 private:
  PVCB vcb_;
  bool held_;
};

// Runs Body(request) on a volume handle's request with the Vcb held exclusively (after the verify check
// when asked); Body's status completes the request.
template <typename Body>
NTSTATUS OnVolumeHandle(PIRP_CONTEXT IrpContext, PIRP Irp, bool VerifyFirst, Body&& body) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserVolumeOpen || !r.Vcb || !r.Ccb) {
    YmfsLog(1, 'E', r.Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  ExclusiveVcb lock(IrpContext, r.Vcb);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (VerifyFirst) RwkfsrCheckVolumeForRequest(IrpContext, Irp, r.Vcb);
  const NTSTATUS status = body(r);
  YmfsLog(3, 'D', r.Vcb, u"Function End return value is %08X", status);
  return r.Complete(status);
}

NTSTATUS ExclusiveAllocation(PIRP_CONTEXT IrpContext, PIRP Irp, bool Enter) {
  return OnVolumeHandle(IrpContext, Irp, true, [&](RwkfsControlRequest& r) -> NTSTATUS {
    PVCB vcb = r.Vcb;
    if (!(r.Ccb->CcbFlags & kPrivilegedHandle) || !YmfsCallerIsPrivilegedWriter(vcb)) return STATUS_ACCESS_DENIED;
    if (Enter) {
      vcb->VcbState |= VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE;
    } else {
      vcb->VcbState &= ~VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE;
    }
    return STATUS_SUCCESS;
  });
}

}  // namespace

NTSTATUS YmfsCtrlEnterExclusiveAllocationMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  return ExclusiveAllocation(IrpContext, Irp, true);
}

NTSTATUS YmfsCtrlExitExclusiveAllocationMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  return ExclusiveAllocation(IrpContext, Irp, false);
}

NTSTATUS YmfsCtrlPreventMediaRemoval(PIRP_CONTEXT IrpContext, PIRP Irp) {
  return OnVolumeHandle(IrpContext, Irp, true, [&](RwkfsControlRequest& r) -> NTSTATUS {
    PVCB vcb = r.Vcb;
    if (r.Ccb->CcbFlags & CCB_FLAG_EJECT_PREVENTED) return STATUS_SUCCESS;
    const NTSTATUS status = YmfsToggleMediaEjectDisable(IrpContext, vcb, TRUE, FALSE);
    if (NT_SUCCESS(status)) {
      r.Ccb->CcbFlags |= CCB_FLAG_EJECT_PREVENTED;
      ++vcb->ExternalPreventEjectionCount;
    } else {
      // The drive was not locked: the hold is given back (unlocking only if it was the last one).
      YmfsLog(1, 'E', vcb, u"PreventMediaRemoval: the drive lock failed (%08X)", status);
      YmfsToggleMediaEjectDisable(IrpContext, vcb, FALSE, FALSE);
    }
    return status;
  });
}

NTSTATUS YmfsCtrlAllowMediaRemoval(PIRP_CONTEXT IrpContext, PIRP Irp) {
  return OnVolumeHandle(IrpContext, Irp, false, [&](RwkfsControlRequest& r) -> NTSTATUS {
    if (r.Ccb->CcbFlags & CCB_FLAG_EJECT_PREVENTED) {
      YmfsToggleMediaEjectDisable(IrpContext, r.Vcb, FALSE, FALSE);
      r.Ccb->CcbFlags &= ~CCB_FLAG_EJECT_PREVENTED;
      --r.Vcb->ExternalPreventEjectionCount;
    }
    return STATUS_SUCCESS;
  });
}
