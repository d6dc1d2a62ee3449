// The dispatch of the user's file-system control requests (the entry and the mount and verify requests
// are in dispatch/fs_control.cpp).
//
// A user request is looked up by its exact 32-bit code in one table, so a known function number sent
// with another method or access is a code outside the table. The table also names what the caller
// must hold for a code (the handle's write access, the machine's owner, the volume lock); that rule
// is applied here, once, before the handler runs, and the handler keeps its own checks of the kind of
// open, the volume state and the buffers. A code outside the table is answered
// STATUS_INVALID_DEVICE_REQUEST.
//
// Method-neither buffers stay in the caller's memory. The helpers below copy an input once into the
// handler's own memory (after the probe for a user-mode caller) and probe an output before it is
// written, raising as a file system does when the buffer is not the caller's to give.
#include "control/fsctl.h"
#include "control/media_requests.h"
#include "control/private_controls.h"
#include "control/volume_protection.h"
#include "control/writer_requests.h"
#include "format/erase.h"

#include <algorithm>
#include <array>

#include "drive/drive_medium.h"
#include "drive/non_cached_io.h"
#include "support/error_log.h"

namespace {

// The table's adapters: the handler of a code takes (IrpContext, Irp), a flag chosen by the code, or
// the code itself.
template <NTSTATUS (*F)(PIRP_CONTEXT, PIRP)>
NTSTATUS Plain(PIRP_CONTEXT IrpContext, PIRP Irp, ULONG) {
  return F(IrpContext, Irp);
}
template <NTSTATUS (*F)(PIRP_CONTEXT, PIRP, BOOLEAN), BOOLEAN Flag>
NTSTATUS Flagged(PIRP_CONTEXT IrpContext, PIRP Irp, ULONG) {
  return F(IrpContext, Irp, Flag);
}
template <NTSTATUS (*F)(PIRP_CONTEXT, PIRP, ULONG)>
NTSTATUS WithCode(PIRP_CONTEXT IrpContext, PIRP Irp, ULONG Code) {
  return F(IrpContext, Irp, Code);
}

using Access = YmfsFsctlAccess;

// The 90 codes a volume answers, each with its handler's adapter.
constexpr std::array<YMFS_FSCTL_ENTRY, 90> kFsctlTable = {{
    {FSCTL_REQUEST_OPLOCK_LEVEL_1, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_REQUEST_OPLOCK_LEVEL_2, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_REQUEST_BATCH_OPLOCK, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_OPLOCK_BREAK_ACKNOWLEDGE, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_OPBATCH_ACK_CLOSE_PENDING, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_OPLOCK_BREAK_NOTIFY, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_LOCK_VOLUME, Access::Any, Plain<YmfsLockVolume>},
    {FSCTL_UNLOCK_VOLUME, Access::Any, Plain<YmfsUnlockVolume>},
    {FSCTL_DISMOUNT_VOLUME, Access::LockingHandle, Plain<YmfsDismountVolume>},
    {FSCTL_IS_VOLUME_MOUNTED, Access::Any, Plain<YmfsIsVolumeMounted>},
    {FSCTL_IS_PATHNAME_VALID, Access::Any, Plain<YmfsIsPathnameValid>},
    {FSCTL_OPLOCK_BREAK_ACK_NO_2, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_REQUEST_FILTER_OPLOCK, Access::Any, Plain<YmfsOplockRequest>},
    {FSCTL_ALLOW_EXTENDED_DASD_IO, Access::Any, Plain<YmfsAllowExtendedDasdIo>},
    // An erase of the cartridge may follow privileged mode: only a handle that may write the volume.
    {RWKFSCTL_ENTER_PRIVILEGED_MODE, Access::WriteData, Plain<YmfsCtrlEnterPrivilegedMode>},
    {RWKFSCTL_EXIT_PRIVILEGED_MODE, Access::WriteData, Plain<YmfsCtrlExitPrivilegedMode>},
    {RWKFSCTL_ENTER_EXCLUSIVE_ALLOCATION_MODE, Access::Any, Plain<YmfsCtrlEnterExclusiveAllocationMode>},
    {RWKFSCTL_EXIT_EXCLUSIVE_ALLOCATION_MODE, Access::Any, Plain<YmfsCtrlExitExclusiveAllocationMode>},
    {RWKFSCTL_PREVENT_MEDIA_REMOVAL, Access::Any, Plain<YmfsCtrlPreventMediaRemoval>},
    {RWKFSCTL_ALLOW_MEDIA_REMOVAL, Access::Any, Plain<YmfsCtrlAllowMediaRemoval>},
    {RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, Access::WriteData, Plain<YmfsCtrlRegisterPrivilegedProcess>},
    {RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION, Access::Any, Plain<YmfsCtrlNotifyFilterMountInformation>},
    {RWKFSCTL_RESERVE_FILE_CREATION, Access::Any, Plain<YmfsCtrlReserveFileCreation>},
    {RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE, Access::Any, Plain<RwkfsrEnterExclusiveIoMode>},
    {RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE, Access::Any, Plain<RwkfsrExitExclusiveIoMode>},
    {RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION, Access::OwnerToSuspend, Plain<YmfsCtrlNotifySystemPowerInformation>},
    {RWKFSCTL_MARK_VOLUME_DIRTY, Access::WriteData, Plain<YmfsCtrlMarkVolumeDirty>},
    {RWKFSCTL_GET_FILE_COUNT, Access::Any, Plain<RwkfsrGetFileCount>},
    {RWKFSCTL_GET_LAST_FILE_INDEX, Access::Any, Plain<RwkfsrGetLastFileIndex>},
    {RWKFSCTL_GET_VOLUME_FS_VERSION, Access::Any, Plain<YmfsCtrlGetVolumeFsVersion>},
    {RWKFSCTL_SET_VOLUME_FS_VERSION, Access::Any, Plain<YmfsCtrlSetVolumeFsVersion>},
    {RWKFSCTL_GET_DEVICE_INFORMATION, Access::Any, Plain<YmfsCtrlGetDeviceInformation>},
    {RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, Access::Any, Plain<YmfsCtrlGetVolumeMountInformation>},
    {RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, Access::Any, Plain<YmfsCtrlGetVolumeTrackInformation>},
    {RWKFSCTL_CREATE_NEW_TRACK, Access::Any, Flagged<RwkfsrCreateNewTrack, TRUE>},
    {RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION, Access::Any, Plain<RwkfsrGetVolumeTrackWriteResourceInformation>},
    {RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION, Access::Any, Plain<RwkfsrGetVolumeIdentityInformation>},
    {RWKFSCTL_COMMIT_NEW_TRACK, Access::WriteData, Flagged<RwkfsrCreateNewTrack, FALSE>},
    {RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, Access::Any, Plain<RwkfsCtrlGetVolumeBackTrackInfoRE>},
    {RWKFSCTL_GET_WRITE_POLICY_INFORMATION, Access::Any, Plain<RwkfsrGetWritePolicyInformation>},
    {RWKFSCTL_GET_DISC_USAGE_INFORMATION, Access::Any, Plain<RwkfsrGetDiscUsageInformation>},
    {RWKFSCTL_SET_VOLUME_LABEL, Access::WriteData, Plain<RwkfsrSetVolumeLabel>},
    {RWKFSCTL_SYNC_DRIVE_CACHE, Access::Any, Plain<YmfsCtrlSyncDriveCache>},
    {RWKFSCTL_VERIFY_RANGE, Access::Any, WithCode<YmfsCtrlCommonProcess>},
    {RWKFSCTL_RESERVE_WRITE_RANGE, Access::Any, WithCode<YmfsCtrlCommonProcess>},
    {RWKFSCTL_READ_ATTRIBUTE, Access::Any, Plain<RwkfsrReadAttribute>},
    {RWKFSCTL_WRITE_ATTRIBUTE, Access::WriteData, Plain<RwkfsrWriteAttribute>},
    {RWKFSCTL_DISABLE_MEDIA_WRITE, Access::WriteData, Flagged<RwkfsrDisableEnableMediaWrite, TRUE>},
    {RWKFSCTL_ENABLE_MEDIA_WRITE, Access::WriteData, Flagged<RwkfsrDisableEnableMediaWrite, FALSE>},
    {RWKFSCTL_SCAN_RANGE, Access::Any, Plain<RwkfsrScanRange>},
    {RWKFSCTL_ENUM_ATTRIBUTE, Access::Any, Plain<RwkfsrEnumAttribute>},
    {RWKFSCTL_GET_DEFECT_REPORT_COUNTER, Access::Any, Plain<YmfsCtrlGetDefectReportCounter>},
    {RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, Access::Any, Plain<RwkfsrGetRecoveryRequiredFileInformation>},
    {RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE, Access::WriteData, Plain<RwkfsrClearRecoveryRequiredFile>},
    {RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE, Access::WriteData, Plain<RwkfsrRegisterRecoveryRequiredFile>},
    {RWKFSCTL_GET_MEDIA_EVENT, Access::Any, Plain<RwkfsrGetMediaEvent>},
    {RWKFSCTL_FLUSH_VOLUME_BUFFERS, Access::Any, Plain<RwkfsrFlushVolumeBuffers>},
    {RWKFSCTL_REBUILD_FILE_ALLOCATION, Access::Any, Plain<RwkfsrRebuildFileAllocation>},
    {RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE, Access::Any, Plain<RwkfsrEnterExclusiveAccessMode>},
    {RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE, Access::Any, Plain<RwkfsrExitExclusiveAccessMode>},
    {RWKFSCTL_SET_WRITE_VERIFY_MODE, Access::Any, Plain<RwkfsrSetWriteVerifyMode>},
    {RWKFSCTL_RESET_WRITE_VERIFY_MODE, Access::Any, Plain<RwkfsrResetWriteVerifyMode>},
    // The drive's alarm: raised by the minifilter from kernel mode, or by a handle that may write.
    {RWKFSCTL_SET_ALARM, Access::WriteDataOrKernel, Plain<RwkfsrCtrlSetAlarm>},
    {RWKFSCTL_GET_SALVAGE_FILENAME, Access::Any, Plain<RwkfsrCtrlGetSalvageFileName>},
    {RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, Access::WriteData, Plain<RwkfsrCtrlSetCartridgeSVGStatus>},
    {RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE, Access::Any, Plain<RwkfsrEnterExclusiveMountMode>},
    {RWKFSCTL_EXIT_EXCLUSIVE_MOUNT_MODE, Access::Any, Plain<RwkfsrExitExclusiveMountMode>},
    {RWKFSCTL_DUMP_LOCAL_DATA, Access::MachineOwner, Plain<YmfsCtrlDumpLocalData>},
    {RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, Access::Any, Plain<YmfsCtrlGetVolumeSetIdentifier>},
    {RWKFSCTL_CUSTOMIZE_FILE_SETTING, Access::Any, Plain<YmfsCtrlCustomizeFileSetting>},
    {RWKFSCTL_QUERY_CUSTOM_FILE_SETTING, Access::Any, Plain<YmfsCtrlQueryCustomFileSetting>},
    {RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO, Access::Any, Plain<YmfsCtrlGetFileAlternateStreamInfo>},
    // Any handle of the file adds its hash: a program registers the digest of a file it has read back,
    // through its reading handle (a writing open of another program is served by the writer handler
    // and never reaches here). A hash is only added to a file without one; taking one away needs a
    // handle that may write.
    {RWKFSCTL_ADD_FILE_HASH_INFO, Access::Any, Plain<YmfsCtrlAddFileHashInfo>},
    {RWKFSCTL_REMOVE_FILE_HASH_INFO, Access::WriteData, Plain<YmfsCtrlRemoveFileHashInfo>},
    {RWKFSCTL_GET_FILE_ALLOCATION, Access::Any, Plain<YmfsCtrlGetFileAllocation>},
    {RWKFSCTL_DELETE_FILE_ALLOCATION, Access::Any, Plain<RwkfsrCtrlDeleteFileAllocation>},
    {RWKFSCTL_GET_FILE_UNIQUE_ID, Access::Any, Plain<RwkfsrCtrlGetFileUniqueID>},
    {RWKFSCTL_GET_FILE_UNIQUE_ID_WITH_FULL_PATH_NAME, Access::Any, Plain<RwkfsrCtrlGetFileUniqueIDWithFullPathName>},
    {RWKPORTCTL_SET_PATH_THROUGH, Access::WriteData, Plain<RwkportCtrlSetPathThrough>},
    {RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE, Access::Any, Plain<RwkfsrProtectVolumeFromChange>},
    {RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, Access::Any, Plain<RwkfsrUnProtectVolumeFromChange>},
    {RWKFSCTL_GET_FILE_NODE_LIST, Access::Any, Plain<RwkfsrGetFileNodeList>},
    {RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, Access::Any, Plain<RwkfsrGetDirectoryChildNodeList>},
    {RWKFSCTL_GET_HASH_LIST, Access::Any, Plain<RwkfsrGetHashList>},
    {RWKFSCTL_GET_PERFORMANCE, Access::Any, Plain<RwkfsrCtrlGetPerformance>},
    {RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, Access::Any, Plain<RwkfsrCtrlGetSalvageFileInfoList>},
    {RWKFSCTL_GET_CARTRIDGE_SVG_STATUS, Access::Any, Plain<RwkfsrCtrlGetCartridgeSVGStatus>},
    {RWKFSCTL_ADD_FILE_ALLOCATION, Access::Any, Plain<YmfsCtrlAddFileAllocation>},
    {RWKFSCTL_REPLACE_FILE_ALLOCATION, Access::Any, Plain<YmfsCtrlReplaceFileAllocation>},
    {RWKFSCTL_REALLOCATE_FILE_RANGE, Access::Any, Plain<YmfsCtrlReplaceFileRange>},
}};

// The standard codes (functions below the private range) log the group they belong to.
constexpr ULONG kFirstPrivateFunction = 0xD00;
bool IsStandard(ULONG code) { return ((code >> 2) & 0xFFF) < kFirstPrivateFunction; }

PCWSTR GroupLine(ULONG code) {
  switch (code) {
    case FSCTL_LOCK_VOLUME:
      return u"!!!!! (UserFsCtrl) LockVolume";
    case FSCTL_UNLOCK_VOLUME:
      return u"!!!!! (UserFsCtrl) UnlockVolume";
    case FSCTL_DISMOUNT_VOLUME:
      return u"!!!!! (UserFsCtrl) DismountVolume";
    case FSCTL_IS_VOLUME_MOUNTED:
      return u"!!!!! (UserFsCtrl) IsVolumeMounted";
    case FSCTL_IS_PATHNAME_VALID:
      return u"!!!!! (UserFsCtrl) IsPathnameValid";
    case FSCTL_ALLOW_EXTENDED_DASD_IO:
      return u"!!!!! (UserFsCtrl) YmfsAllowExtendedDasdIo";
    default:
      return u"!!!!! (UserFsCtrl)OplockRequest";
  }
}

// The status a failed probe or copy of a caller's buffer is raised with.
[[noreturn]] void RaiseBufferFault(PIRP_CONTEXT IrpContext, NTSTATUS code) {
  YmfsLog(1, 'E', IrpContext ? IrpContext->Vcb : nullptr, u"Catch exception state[0x%x]", code);
  YmfsRaiseStatus(IrpContext, FsRtlIsNtstatusExpected(code) ? code : STATUS_INVALID_USER_BUFFER);
}

// Runs a buffer access; for a user-mode requestor a raise inside becomes the buffer fault.
template <typename Body>
void GuardUserBuffer(PIRP_CONTEXT IrpContext, PIRP Irp, Body&& body) {
  if (Irp->RequestorMode != UserMode) {
    body();
    return;
  }
  jov::SehTry(
      [&] {
        body();
        return 0;
      },
      [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
      [&](NTSTATUS code) -> int { RaiseBufferFault(IrpContext, code); });
}

}  // namespace

const YMFS_FSCTL_ENTRY* YmfsFindFsctlEntry(ULONG Code) {
  auto it = std::find_if(kFsctlTable.begin(), kFsctlTable.end(), [&](const auto& e) { return e.Code == Code; });
  return it == kFsctlTable.end() ? nullptr : &*it;
}

BOOLEAN YmfsCallerIsMachineOwner(PIRP Irp) {
  return Irp->RequestorMode == KernelMode || jov::kernel::IsMachineOwnerProcess(PsGetCurrentProcess());
}

BOOLEAN YmfsFsctlAccessAllowed(PIRP Irp, const YMFS_FSCTL_ENTRY* Entry) {
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  switch (Entry->Access) {
    case Access::WriteData:
      return fileObject && fileObject->WriteAccess;
    case Access::WriteDataOrKernel:
      return Irp->RequestorMode == KernelMode || (fileObject && fileObject->WriteAccess);
    case Access::MachineOwner:
      return YmfsCallerIsMachineOwner(Irp);
    case Access::LockingHandle: {
      PVCB vcb = nullptr;
      PFCB fcb = nullptr;
      PCCB ccb = nullptr;
      if (!fileObject || YmfsDecodeFileObject(fileObject, &vcb, &fcb, &ccb) == UnopenedFileObject || !vcb) return TRUE;
      return !(vcb->VcbState & VCB_STATE_FLAG_LOCKED) || vcb->LockFileObject == fileObject;
    }
    default:
      return TRUE;
  }
}

NTSTATUS YmfsUserFsCtrl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  const ULONG code = IoGetCurrentIrpStackLocation(Irp)->Parameters.FileSystemControl.FsControlCode;
  if (Irp->RequestorMode == UserMode && METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER) {
    IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  }
  const YMFS_FSCTL_ENTRY* entry = YmfsFindFsctlEntry(code);
  if (!entry) {
    YmfsLog(2, 'D', IrpContext->Vcb, u"Invalid control code -> %08lx", code);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_DEVICE_REQUEST);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const bool standard = IsStandard(code);
  if (!standard) IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  if (!YmfsFsctlAccessAllowed(Irp, entry)) {
    YmfsLog(1, 'E', IrpContext->Vcb, u"Access to control code %08lx denied", code);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_ACCESS_DENIED);
    return STATUS_ACCESS_DENIED;
  }
  if (!entry->Handler) {
    YmfsLog(2, 'D', IrpContext->Vcb, u"Invalid control code -> %08lx", code);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_DEVICE_REQUEST);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (code == RWKFSCTL_SET_ALARM) DbgPrint("JOVUDFSR:%s[%d] RWKFSCTL_SET_ALARM\n", "YmfsUserFsCtrl", __LINE__);
  // The handler may complete and free the request: nothing of it is read afterwards.
  PVCB vcb = IrpContext->Vcb;
  const NTSTATUS status = entry->Handler(IrpContext, Irp, code);
  if (standard) {
    YmfsLog(2, 'D', vcb, GroupLine(code));
    YmfsLog(3, 'D', vcb, u"FSCTL_XXXXX End return value is %08X", status);
  } else {
    YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  }
  return status;
}

PVCB YmfsVolumeOfRequest(PIRP Irp, PCCB* Ccb) {
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  if (YmfsDecodeFileObject(IoGetCurrentIrpStackLocation(Irp)->FileObject, &vcb, &fcb, &ccb) != UserVolumeOpen) {
    return nullptr;
  }
  if (Ccb) *Ccb = ccb;
  return vcb;
}

NTSTATUS YmfsFsctlComplete(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status) {
  YmfsCompleteRequest(IrpContext, Irp, Status);
  return Status;
}

NTSTATUS YmfsFsctlEnd(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, NTSTATUS Status) {
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", Status);
  return YmfsFsctlComplete(IrpContext, Irp, Status);
}

NTSTATUS YmfsFsctlRefuse(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, NTSTATUS Status) {
  YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", Status);
  return YmfsFsctlComplete(IrpContext, Irp, Status);
}

// ---- Method-neither buffers --------------------------------------------------------------------------------

BOOLEAN YmfsCopyInput(PIRP_CONTEXT IrpContext, PIRP Irp, PVOID Copy, ULONG Length) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const PVOID input = stack->Parameters.FileSystemControl.Type3InputBuffer;
  if (!input) return FALSE;
  const ULONG length = std::min(Length, stack->Parameters.FileSystemControl.InputBufferLength);
  GuardUserBuffer(IrpContext, Irp, [&] {
    if (Irp->RequestorMode == UserMode) ProbeForRead(input, stack->Parameters.FileSystemControl.InputBufferLength, 1);
    RtlCopyMemory(Copy, input, length);
  });
  return TRUE;
}

BOOLEAN YmfsWriteBackInput(PIRP_CONTEXT IrpContext, PIRP Irp, const void* Source, ULONG Length) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const PVOID input = stack->Parameters.FileSystemControl.Type3InputBuffer;
  if (!input) return FALSE;
  const ULONG length = std::min(Length, stack->Parameters.FileSystemControl.InputBufferLength);
  GuardUserBuffer(IrpContext, Irp, [&] {
    if (Irp->RequestorMode == UserMode) ProbeForWrite(input, length, 1);
    RtlCopyMemory(input, Source, length);
  });
  return TRUE;
}

PVOID YmfsProbeOutput(PIRP_CONTEXT IrpContext, PIRP Irp) {
  const ULONG length = IoGetCurrentIrpStackLocation(Irp)->Parameters.FileSystemControl.OutputBufferLength;
  PVOID output = Irp->MdlAddress ? YmfsMapUserBuffer(IrpContext, Irp) : Irp->UserBuffer;
  if (!output) return nullptr;
  if (!Irp->MdlAddress) GuardUserBuffer(IrpContext, Irp, [&] {
      if (Irp->RequestorMode == UserMode) ProbeForWrite(output, length, 1);
    });
  return output;
}

void YmfsCopyOutput(PIRP_CONTEXT IrpContext, PIRP Irp, PVOID Output, const void* Source, ULONG Length) {
  GuardUserBuffer(IrpContext, Irp, [&] { RtlCopyMemory(Output, Source, Length); });
}

// ---- The 12-byte input check -----------------------------------------------------------------------------

NTSTATUS YmfsInputParameterCheck(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB* Vcb, PVOID* InputBuffer) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  *Vcb = nullptr;
  *InputBuffer = nullptr;
  if (YmfsDecodeFileObject(stack->FileObject, Vcb, &fcb, &ccb) != UserVolumeOpen) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  PVCB vcb = *Vcb;
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] The volume is mounted raw. Value is %08X", vcb->DosName, vcb->UniqueID,
            STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG length = stack->Parameters.FileSystemControl.InputBufferLength;
  if (length < 12) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_BUFFER_TOO_SMALL);
    return STATUS_BUFFER_TOO_SMALL;
  }
  PVOID input = stack->Parameters.FileSystemControl.Type3InputBuffer;
  ExAcquireResourceSharedLite(&vcb->DriveIoResource, TRUE);
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->DriveIoResource); });
    GuardUserBuffer(IrpContext, Irp, [&] {
      if (Irp->RequestorMode == UserMode) ProbeForRead(input, length, 1);
    });
  }
  *InputBuffer = input;
  return STATUS_SUCCESS;
}
