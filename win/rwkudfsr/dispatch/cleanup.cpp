// IRP_MJ_CLEANUP: the last user handle of a file object is closed. Share access, byte-range locks,
// the handle's counts, its oplocks, its eject prevention, the control option it switched on and its
// cache map end here, and a volume handle gives up the volume lock, its protection from change (the
// volume is then raw) and the exclusive modes it holds (the end of the exclusive access mode completes
// the cleanup with RWKFS_STATUS_EXCLUSIVE_ACCESS_ENDED). A file handle raises the alarm and writes the
// drive log line a failed read left for later, and a handle whose read failed lists its file in the
// cartridge memory's recovery-required list, so that the file recovery finds it. Control blocks stay
// until close. What a writer leaves behind (data to flush, sizes, truncation, deletion, the metadata
// to open and the cleaner to arm) is settled by the steps of cleanup_writer.cpp.
#include "control/fsctl.h"
#include "control/private_controls.h"
#include "control/volume_protection.h"
#include "dispatch/dispatch.h"
#include "dispatch/file_information.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "structures/file_alloc.h"
#include "support/error_log.h"
#include "support/klist.h"

namespace {

void UnlinkCcb(PVCB Vcb, PCCB Ccb) {
  if (!Ccb || Ccb->CcbLinks.Flink == &Ccb->CcbLinks) return;
  KList ccbs(&Vcb->CcbList, offsetof(CCB, CcbLinks), TRUE);
  ccbs.Lock();
  ccbs.Remove(Ccb);
  ccbs.Unlock();
  InitializeListHead(&Ccb->CcbLinks);
}

// The eject prevention the handle holds (a volume handle's counts among the programs' preventions).
void ReleaseEjectPrevention(PIRP_CONTEXT IrpContext, PVCB Vcb, PCCB Ccb, TYPE_OF_OPEN Type) {
  if (!Ccb || !(Ccb->CcbFlags & CCB_FLAG_EJECT_PREVENTED)) return;
  Ccb->CcbFlags &= ~CCB_FLAG_EJECT_PREVENTED;
  if (Type == UserVolumeOpen && Vcb->ExternalPreventEjectionCount) --Vcb->ExternalPreventEjectionCount;
  NTSTATUS status = YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", status);
}

// The control option (the writer's allocation) the handle switched on ends with it; TRUE when it did,
// the file's cached data then to be flushed and purged once the cache map is gone.
bool EndControlOption(PFCB Fcb, PCCB Ccb) {
  if (!(Ccb->CcbFlags & CCB_FLAG_WRITER_ALLOCATION)) return false;
  Ccb->CcbFlags &= ~CCB_FLAG_WRITER_ALLOCATION;
  Fcb->FcbState &= ~FCB_STATE_WRITER_ALLOCATION;
  return true;
}

// A handle whose read failed lists its file for recovery, once. Nothing here fails the cleanup: a
// cartridge memory that cannot be read or written write-protects the volume for it (a full list is
// only logged).
void ListFileForRecovery(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PCCB Ccb) {
  if (!(Ccb->CcbFlags & CCB_FLAG_READ_FAILED)) return;
  Ccb->CcbFlags &= ~CCB_FLAG_READ_FAILED;
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"fail RwkfsrReadAttributeForCM with status %08X", status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    Vcb->CMConditionsError = 1;
  }
  status = RwkfsrAddRecoveryReqFileForCMData(IrpContext, Vcb, record + CM_DATA_1500, sizeof(record) - CM_DATA_1500, Fcb);
  if (status == STATUS_INSUFFICIENT_RESOURCES) {
    if (Fcb->ExactCaseLongName.Length) {
      YmfsLog(1, 'I', Vcb, u"RecoveryReqList is full. [%wZ]", &Fcb->ExactCaseLongName);
    } else {
      YmfsLog(1, 'I', Vcb, u"RecoveryReqList is full.");
    }
    return;
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed RwkfsrAddRecoveryReqFileForCMData. Status=%08X", status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    return;
  }
  Vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
  status = RwkfsrWriteAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', Vcb, u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
            status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    Vcb->CMConditionsError = 1;
  }
}

}  // namespace

NTSTATUS YmfsFsdCleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (DeviceObject == YmfsData.DiskFileSystemDeviceObject) return YmfsCompleteOnFileSystemDevice(Irp);
  return YmfsRunRequest(Irp, TRUE, [&](PIRP_CONTEXT irpContext) { return YmfsCommonCleanup(irpContext, Irp); });
}

NTSTATUS YmfsCommonCleanup(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PFILE_OBJECT fileObject = stack->FileObject;
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(fileObject, &vcb, &fcb, &ccb);
  if (type == UnopenedFileObject) {
    YmfsCompleteRequest(IrpContext, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  if (fileObject->Flags & FO_CLEANUP_COMPLETE) {
    // A second cleanup only flushes a modified file.
    if (type == UserFileOpen && (fileObject->Flags & FO_FILE_MODIFIED)) {
      const NTSTATUS status = YmfsFlushFile(IrpContext, fcb, 1);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"Exception occured with status %08X", status);
        YmfsRaiseStatus(IrpContext, status);
      }
    }
    YmfsCompleteRequest(IrpContext, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  // A volume lock the handle still held is given back whole (the VPB's lock too, which every open of
  // the drive checks) and reported once the Vcb is released.
  bool unlocked = false;
  jov::TerminationHandler reportUnlock([&] {
    if (unlocked) FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_UNLOCK);
  });
  YmfsAcquireExclusiveVcb(IrpContext, vcb);
  jov::TerminationHandler releaseVcb([&] { ExReleaseResourceLite(&vcb->VcbResource); });
  // What a failed read of the file left for later: the alarm, then the drive log line.
  if (type == UserFileOpen) {
    YmfsRaiseDelayedAlarm(vcb);
    YmfsReportDelayedErrorLog(vcb, fcb);
  }
  bool fcbHeld = false;
  if (fcb) {
    YmfsAcquireExclusiveFcb(IrpContext, fcb);
    fcbHeld = true;
  }
  jov::TerminationHandler releaseFcb([&] {
    if (fcbHeld) ExReleaseResourceLite(fcb->Header.Resource);
  });
  // The eject prevention goes with the handle, also when the cleanup is left by an exception.
  jov::TerminationHandler endEjectPrevention([&] { ReleaseEjectPrevention(IrpContext, vcb, ccb, type); });
  if (fcb && ccb && (ccb->CcbFlags & CCB_FLAG_DELETE_ON_CLOSE)) {
    MarkDeletePendingSubtree(IrpContext, fcb);
    // The handle's change-notify requests on a folder being deleted end as for a deleted folder.
    if (type == UserDirectoryOpen) {
      FsRtlNotifyFullChangeDirectory(vcb->NotifySync, &vcb->DirNotifyList, ccb, nullptr, FALSE, FALSE, 0, nullptr,
                                     nullptr, nullptr);
    }
  }
  if (type == UserDirectoryOpen) FsRtlNotifyCleanup(vcb->NotifySync, &vcb->DirNotifyList, ccb);
  NTSTATUS status = STATUS_SUCCESS;
  if (fcb) {
    // A volume that can no longer be verified still lets its handles go.
    jov::SehTry(
        [&] {
          YmfsVerifyFcb_Real(IrpContext, fcb);
          return 0;
        },
        [](PEXCEPTION_POINTERS info) {
          return FsRtlIsNtstatusExpected(info->ExceptionRecord->ExceptionCode) ? EXCEPTION_EXECUTE_HANDLER
                                                                                : EXCEPTION_CONTINUE_SEARCH;
        },
        [&] {
          YmfsLog(2, 'D', vcb, u"Catch exception state");
          IrpContext->ExceptionStatus = 0;
          return 0;
        });
    fcb->WriteErrorCount = 0;
  }
  LARGE_INTEGER truncateSize{};
  bool truncated = false;
  bool forceCacheMiss = false;
  switch (type) {
    case UserFileOpen:
      ListFileForRecovery(IrpContext, vcb, fcb, ccb);
      forceCacheMiss = EndControlOption(fcb, ccb);
      FsRtlFastUnlockAll(&fcb->Specific.Fcb.FileLock, fileObject, PsGetCurrentProcess(), nullptr);
      if (vcb->VcbCondition == VcbGood && (fileObject->Flags & FO_FILE_MODIFIED)) {
        // A handle that set (or fixed) the last write time keeps it.
        if (!(ccb->CcbFlags & fileinfo::kCcbFixedLastWrite)) {
          KeQuerySystemTime(&fcb->LastWriteTime);
          fcb->LastAccessTime = fcb->LastWriteTime;
        }
        if (fileObject->FileName.Length && fcb->FcbCondition == FcbGood) {
          YmfsNotifyReportChange(IrpContext, vcb, fcb, FILE_NOTIFY_CHANGE_LAST_ACCESS, FILE_ACTION_MODIFIED);
        }
      }
      YmfsCleanupFileSizesAndDeletion(IrpContext, vcb, fcb, fileObject, &truncateSize, &truncated);
      --fcb->UncleanCount;
      if (ccb->CcbFlags & CCB_FLAG_WRITE_ACCESS) {
        --vcb->WriteUncleanCount;
        if (fcb->WriteUncleanCount) --fcb->WriteUncleanCount;
        fcb->OpenedForWrite = fcb->WriteUncleanCount != 0;
      }
      if (!(fileObject->Flags & FO_CACHE_SUPPORTED) && fcb->NonCachedUncleanCount) --fcb->NonCachedUncleanCount;
      UnlinkCcb(vcb, ccb);
      if ((fileObject->Flags & FO_CACHE_SUPPORTED) && fcb->NonCachedUncleanCount != 0 &&
          fcb->NonCachedUncleanCount == fcb->UncleanCount && fcb->NonPaged->SectionObjectPointers.DataSectionObject) {
        IO_STATUS_BLOCK iosb{};
        CcFlushCache(&fcb->NonPaged->SectionObjectPointers, nullptr, 0, &iosb);
        // The paging writes the flush started are over before the purge.
        ExAcquireResourceExclusiveLite(fcb->Header.PagingIoResource, TRUE);
        ExReleaseResourceLite(fcb->Header.PagingIoResource);
        CcPurgeCacheSection(&fcb->NonPaged->SectionObjectPointers, nullptr, 0, FALSE);
      }
      MmForceSectionClosed(&fcb->NonPaged->SectionObjectPointers, TRUE);
      if (fcb->FcbCondition == FcbBad) {
        LARGE_INTEGER zero{};
        CcUninitializeCacheMap(fileObject, &zero, nullptr);
      } else if (truncated) {
        CcUninitializeCacheMap(fileObject, &truncateSize, nullptr);
      } else {
        CcUninitializeCacheMap(fileObject, nullptr, nullptr);
      }
      if (forceCacheMiss) YmfsForceCacheMiss(IrpContext, fcb, TRUE);
      IoRemoveShareAccess(fileObject, &fcb->ShareAccess);
      // The handle's oplocks end with it (a break it had to answer is over).
      FsRtlCheckOplock(&fcb->Specific.Fcb.Oplock, Irp, IrpContext, nullptr, nullptr);
      YmfsSetFastIoState(fcb);
      break;
    case UserDirectoryOpen:
      YmfsCleanupDirectoryDeletion(IrpContext, vcb, fcb);
      --fcb->UncleanCount;
      if (ccb->CcbFlags & CCB_FLAG_WRITE_ACCESS) {
        --vcb->WriteUncleanCount;
        if (fcb->WriteUncleanCount) --fcb->WriteUncleanCount;
      }
      UnlinkCcb(vcb, ccb);
      IoRemoveShareAccess(fileObject, &fcb->ShareAccess);
      break;
    case UserVolumeOpen:
      // A volume written directly: the drive's cache is flushed and the volume verified before use.
      if ((ccb->CcbFlags & CCB_FLAG_WRITE_ACCESS) && (fileObject->Flags & FO_FILE_MODIFIED)) {
        YmfsHijackIrpAndFlushDevice(IrpContext, Irp, vcb->TargetDeviceObject);
        if (vcb->Vpb && vcb->Vpb->RealDevice) {
          KIRQL irql;
          IoAcquireVpbSpinLock(&irql);
          vcb->Vpb->RealDevice->Flags |= DO_VERIFY_VOLUME;
          IoReleaseVpbSpinLock(irql);
          YmfsLog(1, 'I', vcb, u"Set DO_VERIFY_VOLUME");
        }
      }
      if ((vcb->VcbState & VCB_STATE_FLAG_LOCKED) && vcb->LockFileObject == fileObject) {
        unlocked = NT_SUCCESS(YmfsUnlockVolumeInternal(IrpContext, vcb, fileObject));
        vcb->VcbState &= ~VCB_STATE_FLAG_LOCKED;
        vcb->LockFileObject = nullptr;
      }
      if (vcb->FreezeFileObject == fileObject) YmfsEndFreeze(vcb);
      --vcb->DirectAccessUncleanCount;
      if (ccb->CcbFlags & CCB_FLAG_WRITE_ACCESS) {
        --vcb->WriteUncleanCount;
        --vcb->DirectAccessWriteUncleanCount;
      }
      CcUninitializeCacheMap(fileObject, nullptr, nullptr);
      // A protection from change the handle never ended: the tree it read may have changed since, so
      // the volume is taken for raw until it is mounted again.
      if (RwkfsrEndVolumeProtection(vcb, ccb)) YmfsMarkVolumeRaw(IrpContext, vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
      // The exclusive modes the handle holds end with it.
      status = YmfsReleaseExclusiveModesOfHandle(vcb, ccb);
      // Privileged mode entered through the handle and never left ends with it: a full flush and close.
      if (ccb->CcbFlags & CCB_FLAG_PRIVILEGED_HANDLE) {
        const NTSTATUS ended = RwkfsrStatusOf([&] {
          YmfsEndPrivilegedModeOfHandle(IrpContext, vcb, ccb);
          return STATUS_SUCCESS;
        });
        if (!NT_SUCCESS(ended)) YmfsLog(1, 'E', vcb, u"End of privileged mode failed with status %08X", ended);
      }
      UnlinkCcb(vcb, ccb);
      IoRemoveShareAccess(fileObject, &vcb->ShareAccess);
      break;
    default:
      break;
  }
  fileObject->Flags |= FO_CLEANUP_COMPLETE;
  // A modified file's data reach the disc; a failure still lets the metadata open and the cleaner arm,
  // and is the cleanup's status afterwards.
  NTSTATUS flushed = STATUS_SUCCESS;
  if (type == UserFileOpen && (fileObject->Flags & FO_FILE_MODIFIED) && !YmfsWriteProtectedForCleanup(vcb)) {
    flushed = YmfsFlushFile(IrpContext, fcb, 1);
    if (!NT_SUCCESS(flushed)) YmfsLog(1, 'E', vcb, u"Exception occured with status %08X", flushed);
  }
  const ULONG fcbState = fcb ? fcb->FcbState : 0;
  if (fcbHeld) {
    ExReleaseResourceLite(fcb->Header.Resource);
    fcbHeld = false;
  }
  YmfsCleanupOpenMetadataAndArmCleaner(IrpContext, vcb, fcbState, ccb,
                                       ccb && (ccb->CcbFlags & CCB_FLAG_WRITE_ACCESS));
  ReleaseEjectPrevention(IrpContext, vcb, ccb, type);
  if (!NT_SUCCESS(flushed)) YmfsRaiseStatus(IrpContext, flushed);
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}
