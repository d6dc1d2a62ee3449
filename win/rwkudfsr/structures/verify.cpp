// Verification of volumes and files.
//
// A cartridge can be taken out, exchanged or damaged while its volume is mounted. Before a request is
// served, the quick check looks at the state kept in the VCB, the full check asks the drive whether the
// medium changed and marks the real device for verification when it did, and the file check looks at
// the state of one FCB. A request that finds the device marked fails with STATUS_VERIFY_REQUIRED; the
// dispatch layer then calls YmfsPerformVerify, which lets the I/O manager verify the volume, dismounts a
// volume that did not survive, and sends the request through again or turns a create into a remount.
//
// DO_VERIFY_VOLUME and the VPB are changed only under the VPB spin lock. Every refusal is raised.
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"
#include "fs_cache/fs_cache.h"

namespace {

// The write-protect reasons that still let the volume be read and changed by the writer's paths.
constexpr ULONG kTolerableWriteProtect = RWKFS_WRITE_PROTECT_FILE_STRUCTURE | 0x00000800;
constexpr ULONG RWKFS_MOUNT_STATUS_UNRECOGNIZED = 0x80000010;

PDEVICE_OBJECT RealDeviceOf(PVCB Vcb) { return Vcb->Vpb ? Vcb->Vpb->RealDevice : nullptr; }

// Whether the device still carries the volume's VPB.
bool MountedOnItsDevice(PVCB Vcb) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  const bool mounted = Vcb->Vpb && Vcb->Vpb->RealDevice && Vcb->Vpb->RealDevice->Vpb == Vcb->Vpb;
  IoReleaseVpbSpinLock(irql);
  return mounted;
}

void SetVerifyFlag(PDEVICE_OBJECT device) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  device->Flags |= DO_VERIFY_VOLUME;
  IoReleaseVpbSpinLock(irql);
}

void NameDeviceForPopUp(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT device) {
  if (IrpContext && IrpContext->OriginatingIrp && device) IoSetHardErrorOrVerifyDevice(IrpContext->OriginatingIrp, device);
}

// Requests that change the volume.
bool ChangesVolume(PIRP_CONTEXT IrpContext) {
  switch (IrpContext->MajorFunction) {
    case IRP_MJ_WRITE:
    case IRP_MJ_SET_INFORMATION:
    case IRP_MJ_SET_EA:
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_SET_VOLUME_INFORMATION:
      return true;
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      return IrpContext->MinorFunction == IRP_MN_USER_FS_REQUEST && IrpContext->OriginatingIrp &&
             IoGetCurrentIrpStackLocation(IrpContext->OriginatingIrp)->Parameters.FileSystemControl.FsControlCode ==
                 YMFS_FSCTL_MARK_VOLUME_DIRTY;
    default:
      return false;
  }
}

[[noreturn]] void RaiseVerifyRequired(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  NameDeviceForPopUp(IrpContext, RealDeviceOf(Vcb));
  WCHAR processName[32];
  RwkfsGetCallerProcessName(Vcb, processName);
  processName[31] = 0;
  YmfsLog(1, 'E', Vcb, u"<FS>FSDriver retrun STATUS_VERIFY_REQUIRED. Process=%ws PID=%llx", processName,
          reinterpret_cast<ULONG64>(PsGetCurrentProcessId()));
  YmfsRaiseStatus(IrpContext, STATUS_VERIFY_REQUIRED);
}

// The drive's answer to IOCTL_DISK_CHECK_VERIFY means another medium (or none) may be in the drive.
bool MediumMayHaveChanged(NTSTATUS status) {
  switch (status) {
    case STATUS_VERIFY_REQUIRED:
    case STATUS_DEVICE_DATA_ERROR:
    case STATUS_UNRECOGNIZED_MEDIA:
    case STATUS_DISK_CORRUPT_ERROR:
    case STATUS_DATA_ERROR:
    case STATUS_CRC_ERROR:
    case STATUS_DISK_RECALIBRATE_FAILED:
    case STATUS_IO_DEVICE_ERROR:
      return true;
    default:
      return false;
  }
}

NTSTATUS CheckVerify(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG* changeCount) {
  return YmfsPerformDevIoCtrl(IrpContext, YMFS_IOCTL_DISK_CHECK_VERIFY, Vcb->TargetDeviceObject, nullptr, 0,
                              changeCount, sizeof(*changeCount), FALSE, TRUE, nullptr, FALSE);
}

NTSTATUS Remount(PIRP_CONTEXT IrpContext, PIRP Irp) {
  const NTSTATUS status = YmfsRemountCreate(IrpContext, Irp);
  YmfsLog(1, 'I', nullptr, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS CompleteForGoneVolume(PIRP_CONTEXT IrpContext, PIRP Irp, PIO_STACK_LOCATION stack, PDEVICE_OBJECT Device,
                               PCWSTR logText) {
  if (YmfsIsVolumeCreate(stack)) return Remount(IrpContext, Irp);
  IoSetHardErrorOrVerifyDevice(Irp, Device);
  YmfsCompleteRequest(IrpContext, Irp, STATUS_WRONG_VOLUME);
  YmfsLog(1, 'E', nullptr, logText, STATUS_WRONG_VOLUME);
  return STATUS_WRONG_VOLUME;
}

// The node a verification looks at next: a stream directory's main file (none once the main file is
// gone), else the parent.
PFCB NodeAbove(PFCB fcb) { return YmfsIsDirectory(fcb) && YmfsIsStream(fcb) ? fcb->MainFcb : fcb->ParentDcb; }

bool IsGone(PVCB Vcb) { return Vcb->VcbCondition == VcbDeleted || !Vcb->Vpb; }

// Steps of a verification on a marked device: TRUE when the request was completed here (*result).
bool VerifyMarkedDevice(PIRP_CONTEXT IrpContext, PIRP Irp, PIO_STACK_LOCATION stack, PDEVICE_OBJECT Device,
                        PVCB Vcb, bool* vcbDeleted, NTSTATUS* result) {
  const BOOLEAN allowRawMount = stack->MajorFunction == IRP_MJ_CREATE && stack->FileObject &&
                                stack->FileObject->FileName.Length == 0 && !stack->FileObject->RelatedFileObject;
  if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && stack->MinorFunction == IRP_MN_USER_FS_REQUEST) {
    YmfsLog(2, 'D', Vcb,
            u"verfysup(%d) YmfsPerformVerify USER_FS_REQUEST:Irp=%p FsControlCode=%08X DriverObject=%p NextDevice=%p "
            u"CurrentIrp=%p Flags=%08X",
            __LINE__, Irp, stack->Parameters.FileSystemControl.FsControlCode, Device->DriverObject, Device->NextDevice,
            Device->CurrentIrp, Device->Flags);
  } else {
    YmfsLog(2, 'D', Vcb,
            u"verfysup(%d) YmfsPerformVerify:Irp=%p MajorFunction=%X MinorFunction=%X DriverObject=%p NextDevice=%p "
            u"CurrentIrp=%p Flags=%08X",
            __LINE__, Irp, stack->MajorFunction, stack->MinorFunction, Device->DriverObject, Device->NextDevice,
            Device->CurrentIrp, Device->Flags);
  }
  YmfsLog(2, 'D', Vcb,
          u"verfysup(%d) YmfsPerformVerify:Characteristics=%08X DeviceExtension=%p DeviceType=%08X StackSize=%08X "
          u"AlignmentRequirement=%08X AllowRawMount=%d",
          __LINE__, Device->Characteristics, Device->DeviceExtension, Device->DeviceType, Device->StackSize,
          Device->AlignmentRequirement, allowRawMount);

  ULONG changeCount = 0;
  NTSTATUS status = CheckVerify(IrpContext, Vcb, &changeCount);
  if (NT_SUCCESS(status) || status == STATUS_NO_MEDIA_IN_DEVICE) {
    YmfsLog(1, 'I', Vcb, u"Call IoVerifyVolume(AllowRawMount=%d)", allowRawMount);
    status = IoVerifyVolume(Device, allowRawMount);
  } else if (status == STATUS_NO_SUCH_DEVICE) {
    YmfsLog(1, 'E', Vcb, u"Call IoSetHardErrorOrVerifyDevice");
    IoSetHardErrorOrVerifyDevice(Irp, Device);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_NO_SUCH_DEVICE);
    *result = STATUS_NO_SUCH_DEVICE;
    return true;
  } else if (status != STATUS_INSUFFICIENT_RESOURCES && status != STATUS_UNSUCCESSFUL) {
    YmfsLog(1, 'I', Vcb, u"Status set STATUS_WRONG_VOLUME, Status=%08X", status);
    status = STATUS_WRONG_VOLUME;
  }

  if (IsGone(Vcb)) {
    *result = CompleteForGoneVolume(IrpContext, Irp, stack, Device, u"Call IoSetHardErrorOrVerifyDevice. Returns Error=%08X");
    return true;
  }
  ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
  ExAcquireResourceExclusiveLite(&Vcb->VcbResource, TRUE);
  if (IsGone(Vcb)) {
    // A kept VCB still owns its resource, and one without a VPB is still held here: both are released.
    ExReleaseResourceLite(&Vcb->VcbResource);
    ExReleaseResourceLite(&YmfsData.GlobalResource);
    *result = CompleteForGoneVolume(IrpContext, Irp, stack, Device, u"Call IoSetHardErrorOrVerifyDevice. Status=%08X");
    return true;
  }
  if (status == STATUS_WRONG_VOLUME && Vcb->VcbCondition == VcbGood) status = STATUS_SUCCESS;
  if (NT_SUCCESS(status)) {
    PVPB vpb = Vcb->Vpb;
    if (!vpb->RealDevice) {
      YmfsLog(1, 'E', Vcb, u"Vcb->Vpb->RealDevice is NULL");
      status = STATUS_WRONG_VOLUME;
    } else if (vpb->RealDevice->Vpb != vpb) {
      YmfsLog(1, 'E', Vcb, u"Vcb->Vpb and Vcb->Vpb->RealDevice->Vpb are different");
      status = STATUS_WRONG_VOLUME;
    } else if (vpb->DeviceObject != stack->DeviceObject) {
      YmfsLog(1, 'E', Vcb, u"DeviceObject is different from Vcb");
      status = STATUS_WRONG_VOLUME;
    }
  }
  if (Vcb->VcbCondition != VcbGood && Vcb->OpenFileCount == 0) {
    *vcbDeleted = YmfsCheckForDismount(IrpContext, Vcb, TRUE);
  }
  if (!*vcbDeleted) ExReleaseResourceLite(&Vcb->VcbResource);
  ExReleaseResourceLite(&YmfsData.GlobalResource);

  if (YmfsIsVolumeCreate(stack) && (NT_SUCCESS(status) || status == STATUS_WRONG_VOLUME)) {
    *result = Remount(IrpContext, Irp);
    return true;
  }
  if (!NT_SUCCESS(status)) {
    switch (status) {
      case STATUS_MEDIA_WRITE_PROTECTED:
      case STATUS_DEVICE_NOT_READY:
      case STATUS_IO_TIMEOUT:
      case STATUS_WRONG_VOLUME:
      case STATUS_NO_MEDIA_IN_DEVICE:
      case STATUS_UNRECOGNIZED_MEDIA:
      case STATUS_VERIFY_REQUIRED:
        YmfsLog(1, 'I', nullptr, u"Call IoSetHardErrorOrVerifyDevice.");
        IoSetHardErrorOrVerifyDevice(Irp, Device);
        break;
      default:
        break;
    }
    YmfsLog(1, 'E', nullptr, u"Exception occured with status %08X", status);
    YmfsNormalizeAndRaiseStatus(IrpContext, status);
  }
  return false;
}

}  // namespace

bool YmfsIsVolumeCreate(PIO_STACK_LOCATION stack) {
  return stack->MajorFunction == IRP_MJ_CREATE && stack->FileObject && !stack->FileObject->RelatedFileObject;
}

NTSTATUS YmfsRemountCreate(PIRP_CONTEXT IrpContext, PIRP Irp) {
  Irp->IoStatus.Information = IO_REMOUNT;
  YmfsCompleteRequest(IrpContext, Irp, STATUS_REPARSE);
  return STATUS_REPARSE;
}

void YmfsQuickVerifyVcb_Real(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsQuickVerifyVcb_Real Vcb=NULL");
    return;
  }
  switch (Vcb->VcbCondition) {
    case VcbGood:
      if ((Vcb->MountInfo.WriteProtectReasonFlags & ~kTolerableWriteProtect) != 0 && ChangesVolume(IrpContext)) {
        PDEVICE_OBJECT real = RealDeviceOf(Vcb);
        NameDeviceForPopUp(IrpContext, real);
        if (real) SetVerifyFlag(real);
        YmfsLog(1, 'E', Vcb, u"Call IoSetHardErrorOrVerifyDevice and RaiseStatus %08X", STATUS_MEDIA_WRITE_PROTECTED);
        YmfsRaiseStatus(IrpContext, STATUS_MEDIA_WRITE_PROTECTED);
      }
      return;
    case VcbMediumChanged:
      NameDeviceForPopUp(IrpContext, RealDeviceOf(Vcb));
      YmfsLog(2, 'D', Vcb, u"Exception occured with status %08X", STATUS_WRONG_VOLUME);
      YmfsRaiseStatus(IrpContext, STATUS_WRONG_VOLUME);
    case VcbInvalid: {
      const NTSTATUS status =
          (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) ? STATUS_VOLUME_DISMOUNTED : STATUS_FILE_INVALID;
      YmfsLog(2, 'D', Vcb, u"Exception occured with status %08X", status);
      YmfsRaiseStatus(IrpContext, status);
    }
    default:
      YmfsLog(1, 'E', Vcb, u"YmfsQuickVerifyVcb_Real::Vcb->VcbCondition Invalid");
      YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
      YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
}

void YmfsVerifyVcb(PIRP_CONTEXT IrpContext, PVCB Vcb, const char* Caller) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsVerifyVcb Vcb=NULL, func=%hs", Caller);
    return;
  }
  YmfsCheckDriveAlarmCodeForLog(IrpContext, Vcb, Vcb->TargetDeviceObject, FALSE);
  PDEVICE_OBJECT real = RealDeviceOf(Vcb);
  // A volume whose VPB the device no longer carries (it was mounted afresh, or another cartridge is
  // in) does not judge the medium: the change it would see is the next volume's, and a mark would send
  // that volume, perhaps in the middle of its mount, to a verification it does not need.
  if (real && !(real->Flags & DO_VERIFY_VOLUME) && MountedOnItsDevice(Vcb)) {
    ULONG changeCount = 0;
    const NTSTATUS status = CheckVerify(IrpContext, Vcb, &changeCount);
    if (Vcb->IsManualChangeMode) {
      changeCount = 0;
      Vcb->ChangeCount = 0;
    }
    bool changed;
    if (Vcb->VcbCondition == VcbGood && (status == STATUS_DEVICE_NOT_READY || status == STATUS_NO_MEDIA_IN_DEVICE)) {
      changed = true;
    } else if (MediumMayHaveChanged(status)) {
      changed = true;
    } else if (NT_SUCCESS(status)) {
      changed = changeCount != Vcb->ChangeCount;
    } else {
      YmfsLog(1, 'I', Vcb, u"Exception occured with status %08X, Func=%hs", status, Caller);
      YmfsNormalizeAndRaiseStatus(IrpContext, status);
    }
    if (changed) {
      SetVerifyFlag(real);
      YmfsLog(1, 'I', Vcb,
              u"SetFlag(DO_VERIFY_VOLUME). Status=0x%08X, Vcb->ChangeCount=%u, ChangeCount=%u, Func=%hs", status,
              Vcb->ChangeCount, changeCount, Caller);
      if (Vcb->FsCacheFileHandle) {
        YmfsLog(1, 'I', Vcb, u"FS Cache Close on Verify. Func=%hs", Caller);
        RwkfsrFsManagementCacheClose(Vcb);
      }
    }
  }
  if (real && !(real->Flags & DO_VERIFY_VOLUME)) {
    YmfsQuickVerifyVcb_Real(IrpContext, Vcb);
    YmfsLog(3, 'D', Vcb, u"Function End return");
    return;
  }
  RaiseVerifyRequired(IrpContext, Vcb);
}

void YmfsVerifyFcb_Real(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  if (!Fcb) {
    YmfsLog(2, 'D', nullptr, u"Function End. Fcb=%p", Fcb);
    return;
  }
  PVCB vcb = Fcb->Vcb;
  if (vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) {
    YmfsLog(1, 'E', vcb, u"Exception occured with status %08X", STATUS_VOLUME_DISMOUNTED);
    YmfsRaiseStatus(IrpContext, STATUS_VOLUME_DISMOUNTED);
  }
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    const NTSTATUS status = vcb->MountInfo.MountStatus == RWKFS_MOUNT_STATUS_UNRECOGNIZED ? STATUS_UNRECOGNIZED_VOLUME
                                                                                           : STATUS_FILE_CORRUPT_ERROR;
    YmfsLog(1, 'E', vcb, u"Exception occured with status %08X", status);
    YmfsRaiseStatus(IrpContext, status);
  }
  // An orphaned stream directory has no main file: nothing above it can be deleted.
  PFCB above = NodeAbove(Fcb);
  auto deleted = [](PFCB node) { return (node->FcbState & FCB_STATE_DELETE_ON_CLOSE) && node->UncleanCount == 0; };
  if (deleted(Fcb) || (Fcb != vcb->RootDcb && above && deleted(above))) {
    YmfsLog(1, 'W', vcb, u"Fcb has been deleted.");
    return;
  }
  if (KeGetCurrentThread() != vcb->VerifyThread) {
    PDEVICE_OBJECT real = RealDeviceOf(vcb);
    if (!real || (real->Flags & DO_VERIFY_VOLUME)) RaiseVerifyRequired(IrpContext, vcb);
    YmfsQuickVerifyVcb_Real(IrpContext, vcb);
  }
  switch (Fcb->FcbCondition) {
    case FcbGood:
      return;
    case FcbNeedsToBeInitialized:
      YmfsLog(1, 'E', vcb, u"Detect FcbNeedsToBeInitialized Status=%08X", STATUS_FILE_INVALID);
      YmfsRaiseStatus(IrpContext, STATUS_FILE_INVALID);
    case FcbBad:
      YmfsLog(1, 'E', vcb, u"Detect FcbBad Status=%08X", STATUS_FILE_INVALID);
      YmfsRaiseStatus(IrpContext, STATUS_FILE_INVALID);
    case FcbNeedsToBeVerified:
      YmfsLog(1, 'I', vcb, u"Detect FcbNeedsToBeVerified [%I64d](%d):%wZ", Fcb->UniqueID, Fcb->FcbCondition,
              &Fcb->ExactCaseLongName);
      for (PFCB node = Fcb; node && node->FcbCondition == FcbNeedsToBeVerified;) {
        YmfsMarkFcbCondition(IrpContext, node, FcbGood, FALSE);
        if (node->FcbCondition != FcbGood || node == vcb->RootDcb) break;
        node = NodeAbove(node);
      }
      if (Fcb->FcbCondition == FcbGood) return;
      YmfsLog(1, 'E', vcb, u"Exception occured with status %08X", STATUS_FILE_INVALID);
      YmfsRaiseStatus(IrpContext, STATUS_FILE_INVALID);
    default:
      YmfsLog(1, 'E', vcb, u"YmfsVerifyFcb_Real::Fcb->FcbCondition Invalid");
      YmfsMarkVolumeRaw(IrpContext, vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
      YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
}

NTSTATUS YmfsPerformVerify(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT Device) {
  YmfsLog(3, 'D', nullptr, u"Function Start");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL &&
      (stack->MinorFunction == IRP_MN_MOUNT_VOLUME || stack->MinorFunction == IRP_MN_VERIFY_VOLUME)) {
    status = YmfsFsdPostRequest(IrpContext, Irp);
    YmfsLog(3, 'D', nullptr, u"Function End return value is %08X", status);
    return status;
  }
  try {
    PVCB vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(stack->DeviceObject->DeviceExtension)->Vcb;
    bool vcbDeleted = false;
    if ((Device->Flags & DO_VERIFY_VOLUME) &&
        VerifyMarkedDevice(IrpContext, Irp, stack, Device, vcb, &vcbDeleted, &status)) {
      return status;
    }
    if (YmfsIsWriterFsControlRequest(IrpContext, stack, vcbDeleted ? nullptr : vcb)) {
      YmfsLog(1, 'I', nullptr, u"Function End return value is %08X", STATUS_RETRY);
      YmfsCompleteRequest(IrpContext, Irp, STATUS_RETRY);
      status = STATUS_RETRY;
    } else {
      status = YmfsFsdPostRequest(IrpContext, Irp);
    }
  } catch (const jov::NtException& e) {
    if (!YmfsExceptionFilter(IrpContext, e.Code())) throw;
    YmfsLog(1, 'E', nullptr, u"Catch exception state");
    status = YmfsProcessException(IrpContext, Irp, e.Code());
  }
  YmfsLog(3, 'D', nullptr, u"Function End return value is %08X", status);
  return status;
}
