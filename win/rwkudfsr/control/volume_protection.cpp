// Volume change protection.
//
// Everything from the checks to the update runs under the Vcb resource held exclusively, so that no
// file is opened for writing between the count check and the mark, and no two handles protect the
// volume at once. A refused request changes nothing; a flush that fails leaves the volume unprotected
// and its status is the request's.
#include "control/volume_protection.h"

#include "drive/drive_medium.h"
#include "structures/fcb_lifecycle.h"
#include "support/error_log.h"

PCWSTR RwkfsrVolumeStateRefusal(PVCB Vcb, PCCB Ccb) {
  if (Vcb->VcbCondition != VcbGood) return u"Function End return";
  if (Vcb->WriteUncleanCount > Vcb->DirectAccessWriteUncleanCount) return u"WriteUncleanCount > 1";
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) return u"RWKFS_ACCESS_MODE_RAW";
  if (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) return u"VCB_STATE_FLAG_PRIVILEGED_MODE";
  if (Vcb->CcbProtectVolume && Ccb && Vcb->CcbProtectVolume != Ccb) return u"CcbProtectVolume(%p) != Ccb(%p) ";
  return nullptr;
}

namespace {

// The first reason that refuses the protection, or nullptr.
PCWSTR Refusal(PVCB Vcb, PCCB Ccb) {
  if (PCWSTR refusal = RwkfsrVolumeStateRefusal(Vcb, Ccb)) return refusal;
  if (Ccb && (Ccb->CcbFlags & CCB_FLAG_WRITE_ACCESS)) return u"CCB_FLAG_WRITE_ACCESS";
  return nullptr;
}

}  // namespace

NTSTATUS RwkfsrProtectVolumeFromChange(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  const TYPE_OF_OPEN type =
      YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb);
  if (type != UserVolumeOpen) {
    YmfsLog(1, 'E', vcb, u"TypeOfOpen[0x%x] error.", type);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (!vcb) {
    YmfsLog(1, 'E', vcb, u"Vcb is NULL");
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb. %08X", STATUS_UNSUCCESSFUL);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  const NTSTATUS status = RwkfsrStatusOf([&] {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    if (PCWSTR refusal = Refusal(vcb, ccb)) {
      YmfsLog(1, 'E', vcb, refusal, vcb->CcbProtectVolume, ccb);
      return STATUS_ACCESS_DENIED;
    }
    const ULONG policy = vcb->FsFlushPolicy;
    vcb->FsFlushPolicy = 1;
    {
      jov::TerminationHandler restore([&] { vcb->FsFlushPolicy = policy; });
      YmfsFlushVolumeMetadataSub(IrpContext, vcb, nullptr, FALSE, FALSE);
    }
    if (vcb->CcbProtectVolume) {
      YmfsLog(1, 'I', vcb, u"IsProtectVolumeFromChange");
      return STATUS_SUCCESS;
    }
    vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_VOLUME_FROM_CHANGE;
    vcb->CcbProtectVolume = ccb;
    return STATUS_SUCCESS;
  });
  YmfsLog(1, 'I', vcb, u"RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE [0x%x]", status);
  YmfsCompleteRequest(IrpContext, Irp, status);
  YmfsLog(2, 'D', vcb, u"RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE %08X", status);
  return status;
}

BOOLEAN RwkfsrEndVolumeProtection(PVCB Vcb, PCCB Ccb) {
  if (!Vcb || !Ccb || Vcb->CcbProtectVolume != Ccb) return FALSE;
  Vcb->MountInfo.WriteProtectReasonFlags &= ~RWKFS_WRITE_PROTECT_VOLUME_FROM_CHANGE;
  Vcb->CcbProtectVolume = nullptr;
  YmfsLog(1, 'I', Vcb, u"PROTECT_VOLUME_FROM_CHANGE");
  return TRUE;
}

NTSTATUS RwkfsrUnProtectVolumeFromChange(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  const TYPE_OF_OPEN type =
      YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb);
  if (type != UserVolumeOpen || !vcb) {
    YmfsLog(1, 'E', vcb, u"TypeOfOpen[0x%x] error.", type);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  // Any exception ends here, as the request's status, with the Vcb resource given back.
  const NTSTATUS status = RwkfsrStatusOf([&] {
    if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
      YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb. %08X", STATUS_UNSUCCESSFUL);
      return STATUS_UNSUCCESSFUL;
    }
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    if (vcb->VcbCondition != VcbGood) {
      YmfsLog(1, 'E', vcb, u"Function End return");
      return STATUS_ACCESS_DENIED;
    }
    if (vcb->CcbProtectVolume) {
      if (RwkfsrEndVolumeProtection(vcb, ccb)) return STATUS_SUCCESS;
      YmfsLog(1, 'E', vcb, u"CcbProtectVolume(%p) != Ccb(%p) ", vcb->CcbProtectVolume, ccb);
      return STATUS_ACCESS_DENIED;
    }
    // Write-protected for a reason of the volume's own (other than wear or the driver's restriction):
    // there is nothing to end, and the caller's intent holds.
    constexpr ULONG kIgnoredReasons = RWKFS_WRITE_PROTECT_WORN_OUT | RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    if (vcb->MountInfo.WriteProtectReasonFlags & ~kIgnoredReasons) return STATUS_SUCCESS;
    YmfsLog(1, 'E', vcb, u"Not call ProtectVolume");
    return STATUS_INVALID_DEVICE_REQUEST;
  });
  YmfsLog(1, 'E', vcb, u"RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE [0x%x]", status);
  YmfsCompleteRequest(IrpContext, Irp, status);
  YmfsLog(2, 'D', vcb, u"RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE %08X", status);
  return status;
}
