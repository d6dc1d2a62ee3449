// Privileged mode: one registered process changes the volume in bulk through the handle with which it
// entered, declares how the volume is to be finished (the flush policy), and on leaving has the driver
// carry that out before the exit request completes: flush and close the metadata, erase the medium
// and write a fresh volume, roll a rewritable volume back on a work item, or eject the medium.
//
// The process is named by its id and its start time, so a later process that reuses the id is not
// the registered one. A MARK_VOLUME_DIRTY request is checked in full before it changes anything (the
// FS-management cache, dropped for policies 2 to 5, excepted): a refused request leaves the pending
// policy as it was. Once a back-track is recorded (in the cartridge memory too) no other policy is
// taken until exit carries it out, so that the recorded request and the exit's work stay the same.
// Exit is refused through any handle but the entering one before anything is touched.
#include "control/fsctl.h"
#include "control/private_controls.h"
#include "control/write_statistics.h"

#include "dispatch/dispatch.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "format/erase.h"
#include "fs_cache/fs_cache.h"
#include "metadata_writer/volume_flush.h"
#include "mount/mount_checks.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_alloc.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "tracks/drive_io.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kBackTrackRawBits = 0x000A0000;
constexpr ULONG kDamageMountStatus = 0x80000030;
constexpr ULONG kDamageProtectBit = 0x00000100;
constexpr ULONG kFormatViolationMountStatus = 0x80000100;
constexpr ULONG kFormatViolationProtectBit = 0x00080000;
constexpr ULONG kIoctlStorageEjectMedia = 0x2D4808;
constexpr ULONG kCacheIdentificationSize = 65536;  // the identification record opening the cache file

ULONG64 CallerPid() { return reinterpret_cast<ULONG64>(PsGetCurrentProcessId()); }

// One request line with the caller's process name.
void RequestLine(PVCB Vcb, CHAR Level, PCWSTR Format, NTSTATUS Status) {
  WCHAR process[32] = {};
  if (Vcb) RwkfsGetCallerProcessName(Vcb, process);
  if (Level == 'E') {
    YmfsLog(1, 'E', Vcb, Format, process, CallerPid(), Status);
  } else {
    YmfsLog(1, 'I', Vcb, Format, process, CallerPid(), Status);
  }
}

constexpr PCWSTR kEnterLine = u"<FS>ENTER_PRIVILEGED_MODE by Process=%ws PID=%llx (Status=%08X)";
constexpr PCWSTR kExitLine = u"<FS>EXIT_PRIVILEGED_MODE by Process=%ws PID=%llx (Status=%08X)";

// The volume check of register and enter. A raise for a user-mode caller is logged (OnRaise) and
// raised again as an expected status.
template <typename OnRaise>
void CheckVolume(RwkfsControlRequest& Request, OnRaise&& onRaise) {
  jov::SehTry(
      [&] {
        RwkfsrCheckVolumeForRequest(Request.IrpContext, Request.Irp, Request.Vcb, TRUE);
        return 0;
      },
      [&](PEXCEPTION_POINTERS) {
        return Request.FromUserMode() ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
      },
      [&](NTSTATUS code) -> int {
        onRaise(code);
        YmfsRaiseStatus(Request.IrpContext, FsRtlIsNtstatusExpected(code) ? code : STATUS_INVALID_USER_BUFFER);
      });
}

// The cached media information is given up: disc and track information come from the drive again.
void StopUsingMediaInfo(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb->IsUseMediaInfo) return;
  Vcb->IsUseMediaInfo = 0;
  RwkfsrFsManagementCacheClearInfo(IrpContext, Vcb);
  YmfsLog(1, 'I', Vcb, u"MediaInfo: Use -> NotUse");
}

void MarkRawAndAlarm(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MountStatus, ULONG ProtectBits) {
  RwkfsrMarkVolumeRawWith(Vcb, MountStatus, ProtectBits);
  RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
  if (!Vcb->DiskFull) RwkfsrSetAlarm(IrpContext, Vcb, 0);
}

// ---- The work of exit ----

void Flush(PIRP_CONTEXT IrpContext, PVCB Vcb) { YmfsFlushVolumeMetadataSub(IrpContext, Vcb, nullptr, FALSE, FALSE); }

// Full closes pass CloseLvid; the lighter close of PARTIAL leaves the integrity descriptor open (and,
// on a rewritable medium, the defect map as it is).
void Close(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN CloseLvid, BOOLEAN UpdateDefectMap) {
  if (Vcb->IsREMedium) {
    YmfsCloseVolumeMetadataSubRE(IrpContext, Vcb, CloseLvid, 0, UpdateDefectMap, TRUE);
  } else {
    YmfsCloseVolumeMetadataSub(IrpContext, Vcb, CloseLvid, 0, TRUE, nullptr);
  }
}

void Guard(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (Vcb->DiscChangeGuardDelayed) RwkfsrSystemGurdDiscChange(IrpContext, Vcb);
}

// Flush, full close and the pending disc-change guard, while the policy reads PARTIAL; then Policy.
void FlushCloseGuard(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Policy) {
  Vcb->FsFlushPolicy = RWKFS_FLUSH_POLICY_PARTIAL;
  Flush(IrpContext, Vcb);
  Close(IrpContext, Vcb, TRUE, TRUE);
  Guard(IrpContext, Vcb);
  Vcb->FsFlushPolicy = Policy;
}

NTSTATUS Postpone(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(2, 'D', Vcb, u"Vcb->FsFlushPolicy. is POSTPONE");
  UCHAR damage = 0, readOnly = 0, wornOut = 0;
  const NTSTATUS status = YmfsrCheckMediaResources(IrpContext, Vcb, FALSE, &damage, &readOnly, &wornOut);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to check media resources with Status %08X", status);
    return status;
  }
  if (damage) {
    YmfsLog(1, 'E', Vcb, u"Track info contain damage bit[0x%x] in YmfsrCheckMediaResources.", damage);
    Vcb->MountInfo.VolumeStatus = 0;
    MarkRawAndAlarm(IrpContext, Vcb, kDamageMountStatus, kDamageProtectBit);
    return STATUS_UNSUCCESSFUL;
  }
  if (wornOut) {
    YmfsLog(1, 'I', Vcb, u"Media Resource Check and WORN OUT Disc");
    return STATUS_SUCCESS;
  }
  if (Vcb->DiscChangeGuardDelayed) FlushCloseGuard(IrpContext, Vcb, RWKFS_FLUSH_POLICY_POSTPONE);
  YmfsOpenAndNotifyEvent(u"\\BaseNamedObjects\\RwkVolumeChangeNotifyEvent");
  return STATUS_SUCCESS;
}

NTSTATUS Initialize(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  Vcb->EraseRunning = 1;
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status;
  {
    // The erase writes a fresh volume: an emergency flush meanwhile leaves the volume alone.
    Vcb->TrackOperationRunning = TRUE;
    jov::TerminationHandler done([&] { Vcb->TrackOperationRunning = FALSE; });
    status = RwkfsrAutoEraseCommon(IrpContext, Vcb, Vcb->TargetDeviceObject, Vcb->DriveType, &iosb);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"All Erase failed. Status=%08X", status);
    // The disc may hold part of the new structures beside the old tree: nothing more is written or
    // trusted until the cartridge is mounted again.
    MarkRawAndAlarm(IrpContext, Vcb, kFormatViolationMountStatus, kFormatViolationProtectBit);
    return status;
  }
  RwkfsrPostAllErase(IrpContext, Vcb);
  if (Vcb->IsREMedium && Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) Close(IrpContext, Vcb, TRUE, FALSE);
  return STATUS_SUCCESS;
}

NTSTATUS FlushCloseAndEject(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  FlushCloseGuard(IrpContext, Vcb, RWKFS_FLUSH_POLICY_FLUSH_CLOSE_AND_EJECT);
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, kIoctlStorageEjectMedia, Vcb->TargetDeviceObject, nullptr, 0,
                                               nullptr, 0, FALSE, TRUE, &iosb, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"IOCTL_STORAGE_EJECT_MEDIA %08X", status);
    return status;
  }
  YmfsVerifyVcb(IrpContext, Vcb, "YmfsCtrlExitPrivilegedMode");
  YmfsLog(1, 'I', Vcb, u"Eject Media...");
  return STATUS_SUCCESS;
}

// Carries out the pending policy; the status it sets for the request, or Status when it sets none.
NTSTATUS CarryOut(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS Status) {
  switch (Vcb->FsFlushPolicy) {
    case RWKFS_FLUSH_POLICY_POSTPONE:
      return Postpone(IrpContext, Vcb);
    case RWKFS_FLUSH_POLICY_PARTIAL:
      Flush(IrpContext, Vcb);
      if (!Vcb->DiscChangeGuardDelayed) {
        Close(IrpContext, Vcb, FALSE, FALSE);
      } else {
        Close(IrpContext, Vcb, TRUE, TRUE);
        Guard(IrpContext, Vcb);
      }
      return Status;
    case RWKFS_FLUSH_POLICY_FULL:
      Flush(IrpContext, Vcb);
      Close(IrpContext, Vcb, TRUE, TRUE);
      Guard(IrpContext, Vcb);
      return Status;
    case RWKFS_FLUSH_POLICY_INITIALIZE:
      return Initialize(IrpContext, Vcb);
    case RWKFS_FLUSH_POLICY_BACKTRACK:
    case RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL:
      if (!Vcb->IsREMedium) return Status;
      {
        const NTSTATUS queued = RwkfsrRunBackTrackOnWorkItem(IrpContext, Vcb, Vcb->FsFlushPolicy);
        return NT_SUCCESS(queued) ? Status : queued;
      }
    case RWKFS_FLUSH_POLICY_FLUSH_AND_CLOSE:
      FlushCloseGuard(IrpContext, Vcb, RWKFS_FLUSH_POLICY_FLUSH_AND_CLOSE);
      return Status;
    case RWKFS_FLUSH_POLICY_FLUSH_CLOSE_AND_EJECT:
      return FlushCloseAndEject(IrpContext, Vcb);
    default:
      return Status;
  }
}

// Privileged mode ends: the state of the Vcb and of the entering handle.
void LeavePrivilegedMode(PVCB Vcb, PCCB Ccb) {
  Vcb->VcbState &= ~(VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE | VCB_STATE_FLAG_PRIVILEGED_MODE);
  Ccb->CcbFlags &= ~CCB_FLAG_PRIVILEGED_HANDLE;
  Vcb->ReservedFileCounts = 0;
  Vcb->ReservedDirCounts = 0;
}

// The policy's work under the volume's I/O resource; the policy is 0 again afterwards, whatever
// happened. Restarts the cleaner and ends a label change's eject lock as exit does.
NTSTATUS FinishVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS Status) {
  ULONG after = 0;
  {
    ExAcquireResourceExclusiveLite(&Vcb->DriveIoResource, TRUE);
    jov::TerminationHandler release([&] {
      ExReleaseResourceLite(&Vcb->DriveIoResource);
      Vcb->FsFlushPolicy = RWKFS_FLUSH_POLICY_POSTPONE;
    });
    Status = CarryOut(IrpContext, Vcb, Status);
    after = Vcb->FsFlushPolicy;
  }
  if (after == RWKFS_FLUSH_POLICY_POSTPONE || after == RWKFS_FLUSH_POLICY_PARTIAL) {
    YmfsLaunchVolumeCleaner(IrpContext, Vcb, 1);
  }
  if (Vcb->LabelChangePending && Vcb->LabelChangeEjectLock) {
    YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
    Vcb->LabelChangeEjectLock = 0;
  }
  Vcb->LabelChangePending = 0;
  return Status;
}

// ---- MARK_VOLUME_DIRTY ----

// The refusal of Policy as the request's status, or STATUS_SUCCESS; nothing is changed.
NTSTATUS RefusePolicy(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR Policy) {
  if (Policy > RWKFS_FLUSH_POLICY_FLUSH_CLOSE_AND_EJECT) {
    YmfsLog(1, 'E', Vcb, u"err FsFlushPolicy is Invalid Parameter.");
    return STATUS_INVALID_PARAMETER;
  }
  const bool backTrack = Policy == RWKFS_FLUSH_POLICY_BACKTRACK || Policy == RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL;
  if (backTrack && !Vcb->IsREMedium) {
    YmfsLog(1, 'E', Vcb, u"Fail Invalid Parameter (is not MediaRewritable[0x%x]). FsFlushPolicy[0x%x] ",
            Vcb->IsREMedium, Policy);
    return STATUS_INVALID_PARAMETER;
  }
  if (Policy == RWKFS_FLUSH_POLICY_BACKTRACK && !Vcb->UseRollbackPoint) {
    YmfsLog(1, 'E', Vcb, u"Fail Invalid Parameter. FsFlushPolicy[0x%x] ", Policy);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG pending = Vcb->FsFlushPolicy;
  if ((pending == RWKFS_FLUSH_POLICY_BACKTRACK || pending == RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL) &&
      Policy != pending) {
    YmfsLog(1, 'E', Vcb, u"Fail Invalid Parameter. BackTrack[0x%x] pending. FsFlushPolicy[0x%x] ", pending, Policy);
    return STATUS_INVALID_PARAMETER;
  }
  const bool eraseOrRollback =
      Policy == RWKFS_FLUSH_POLICY_INITIALIZE || (Policy == RWKFS_FLUSH_POLICY_FULL && Vcb->UseRollbackPoint);
  if (eraseOrRollback && !Vcb->IsREMedium) {
    const NTSTATUS status = RwkfsrIsFinalizedForAllEraseAndRollBack(IrpContext, Vcb, Vcb->TargetDeviceObject);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail RwkfsrIsFinalizedForAllEraseAndRollBack. status[%08X] FsFlushPolicy[0x%x]", status,
              Policy);
      return status;
    }
  }
  return STATUS_SUCCESS;
}

void OpenMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsOpenVolumeMetadata(IrpContext, Vcb, (Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN) == 0);
}

// Policies 0 to 3, 6 and 7: the highest asked for since the last exit is kept. The metadata is opened
// first: an open that fails raises with nothing recorded, so that the exit does not carry out (erase)
// what the failed request asked for on a volume the failure has just made raw.
NTSTATUS MarkFlush(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR Policy) {
  OpenMetadata(IrpContext, Vcb);
  if (Vcb->FsFlushPolicy < Policy) Vcb->FsFlushPolicy = Policy;
  if (Policy == RWKFS_FLUSH_POLICY_INITIALIZE || (Policy == RWKFS_FLUSH_POLICY_FULL && Vcb->UseRollbackPoint)) {
    Vcb->CartridgeSvgStatus = 1;
  }
  if (Policy != RWKFS_FLUSH_POLICY_POSTPONE) Vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN;
  if (Policy == RWKFS_FLUSH_POLICY_PARTIAL && !Vcb->VdsUnlinked) {
    const NTSTATUS status = RwkfsrVDSUnLink(IrpContext, Vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"VDS Unlink Error Status = %08X\n", status);
      return status;
    }
  }
  return STATUS_SUCCESS;
}

// Policies 4 and 5 on a rewritable medium: the metadata is opened, then the back-track is recorded in
// the cartridge memory and in the Vcb, and the volume goes raw until it has run. An open that fails
// raises before anything is recorded: neither this exit nor the next mount rolls the volume back.
NTSTATUS MarkBackTrack(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR Policy, UCHAR VolumeType) {
  OpenMetadata(IrpContext, Vcb);
  CM_BACK_INFO request{1, 0};
  const UCHAR volumeTypeInfo = Vcb->VolTypeInfo;
  if (Policy == RWKFS_FLUSH_POLICY_BACKTRACK) {
    request.Code = static_cast<USHORT>(Vcb->RollbackPoint.SlotNumber + 1);
    request.Value = static_cast<ULONG64>(Vcb->RollbackPoint.MetadataFELsn) << 32 | Vcb->RollbackPoint.FSDLsn;
    YmfsLog(1, 'I', Vcb, u"[BACKTRACK] call. BackInfo: SlotNum[0x%x] MetaFELsn[0x%x] FSDLsn[0x%x]", request.Code,
            Vcb->RollbackPoint.MetadataFELsn, Vcb->RollbackPoint.FSDLsn);
  } else {
    YmfsLog(1, 'I', Vcb, u"[BACKTRACK_TO_INITIAL] call.");
    if (VolumeType == 1) {
      Vcb->VolTypeInfo = static_cast<UCHAR>((Vcb->VolTypeInfo | 0x10) & ~0x80);
      YmfsLog(1, 'I', Vcb, u"VolumeType = 1");
    } else {
      Vcb->VolTypeInfo = static_cast<UCHAR>(Vcb->VolTypeInfo & ~0x90);
      YmfsLog(1, 'I', Vcb, u"VolumeType = 0");
    }
  }
  const NTSTATUS status = RwkfsrUpdateBackTrackInfoForCM(IrpContext, Vcb, &request, FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    Vcb->VolTypeInfo = volumeTypeInfo;
    YmfsLog(1, 'E', Vcb, u"Fail RwkfsrUpdateBackTrackInfoForCM. status[%08X] FsFlushPolicy[0x%x] BackInfo[0x%X,0x%I64X]",
            status, Policy, request.Code, request.Value);
    return status;
  }
  Vcb->FsFlushPolicy = Policy;
  Vcb->BackInfo.BackTrackVSN = request.Code;
  Vcb->BackInfo.LsnPair = request.Value;
  Vcb->BackTrackInformation = {RWKFS_BACKTRACK_REQUESTED, 0, 0xFFFF, 0xFFFF, static_cast<USHORT>(request.Code - 1)};
  Vcb->MountInfo.VolumeStatus |= 0x4;
  RwkfsrMarkVolumeRawWith(Vcb, 0, kBackTrackRawBits);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RwkfsrDropFsManagementCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Tag) {
  NTSTATUS status = STATUS_SUCCESS;
  if (Vcb->FsCacheFileHandle) {
    // The volume identification record at the start of the cache file is blanked first, so that
    // no later mount trusts the file should its deletion fail.
    PVOID blank = MyAllocatePool(YMFS_POOL_PAGED, kCacheIdentificationSize, Tag);
    if (!blank) {
      YmfsLog(1, 'E', Vcb, u"Buffer for VUVI is no memory");
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(blank, kCacheIdentificationSize);
    const NTSTATUS written = RwkfsrFsManagementCacheWrite(Vcb, kCacheIdentificationSize, blank, 0);
    MyFreePool(blank);
    if (!NT_SUCCESS(written)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite(VUVI)is failed STS=0x%X", written);
      status = written;
    }
  }
  YmfsLog(1, 'I', Vcb, u"FS Management Cache Close. MetaFileHandle=%p", Vcb->FsCacheFileHandle);
  RwkfsrFsManagementCacheClose(Vcb);
  RwkfsrFsManagementCacheDelete(IrpContext, Vcb);
  return status;
}

NTSTATUS YmfsCtrlRegisterPrivilegedProcess(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest request(IrpContext, Irp);
  PVCB vcb = request.Vcb;
  if (request.TypeOfOpen != UserVolumeOpen || !vcb) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  RwkfsVolumeLock lock(request);
  if (!lock.Held()) return request.CannotAcquireVcb();
  CheckVolume(request, [&](NTSTATUS) { YmfsLog(1, 'E', vcb, u"Catch exception state"); });
  if (vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) {
    YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] RegisterPrivilegedProcess error: someone in privileged.", vcb->DosName,
            vcb->UniqueID);
    return request.Complete(STATUS_ACCESS_DENIED);
  }
  YmfsSetPrivilegedProcess(vcb, PsGetCurrentProcess());
  vcb->PrivilegedThreadID = PsGetCurrentThreadId();
  return request.Complete(STATUS_SUCCESS);
}

NTSTATUS YmfsCtrlEnterPrivilegedMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest request(IrpContext, Irp);
  PVCB vcb = request.Vcb;
  if (request.TypeOfOpen != UserVolumeOpen || !vcb) {
    RequestLine(vcb, 'E', kEnterLine, STATUS_INVALID_PARAMETER);
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  StopUsingMediaInfo(IrpContext, vcb);
  NTSTATUS status = STATUS_SUCCESS;
  {
    RwkfsVolumeLock lock(request);
    if (!lock.Held()) return request.CannotAcquireVcb();
    CheckVolume(request, [&](NTSTATUS code) { RequestLine(vcb, 'E', kEnterLine, code); });
    if (vcb->PrivilegeFileUncleanCount > 0) {
      YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] EnterPrivilegedMode error: /TARVO files are opened.", vcb->DosName,
              vcb->UniqueID);
      status = STATUS_ACCESS_DENIED;
    } else if (vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) {
      YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] EnterPrivilegedMode error: someone already entered.", vcb->DosName,
              vcb->UniqueID);
      status = STATUS_ACCESS_DENIED;
    } else if (!YmfsIsPrivilegedProcess(vcb)) {
      YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] EnterPrivilegedMode error: not registed process.", vcb->DosName,
              vcb->UniqueID);
      status = STATUS_ACCESS_DENIED;
    } else {
      vcb->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
      request.Ccb->CcbFlags |= CCB_FLAG_PRIVILEGED_HANDLE;
      // The volume cleaner does not run while privileged mode is on.
      KeCancelTimer(&vcb->CleanerTimer);
      KeRemoveQueueDpc(&vcb->CleanerDpc);
    }
  }
  request.Complete(status);
  RequestLine(vcb, 'I', kEnterLine, status);
  return status;
}

NTSTATUS YmfsCtrlMarkVolumeDirty(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest request(IrpContext, Irp);
  PVCB vcb = request.Vcb;
  if (request.TypeOfOpen != UserVolumeOpen || !vcb) {
    YmfsLog(1, 'E', vcb, u"err type of open is not UserVolumeOpen.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (request.InputLength < sizeof(RWKFS_MARK_VOLUME_DIRTY_INFO)) {
    YmfsLog(1, 'E', vcb, u"err InputBufferLength is SMALL.");
    return request.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    RwkfsVolumeLock lock(request);
    if (!lock.Held()) return request.CannotAcquireVcb();
    const BOOLEAN rewritableType = YmfsIsRewritableMedium(vcb->MountInfo.MediumType);
    if (vcb->IsREMedium && !rewritableType) YmfsLog(1, 'E', vcb, u"err MediumType is not Rewritable Media.");
    if (!vcb->IsREMedium && !YmfsIsWriteOnceMedium(vcb->MountInfo.MediumType)) {
      YmfsLog(1, 'E', vcb, u"err MediumType is not Write Once Media.");
    }
    StopUsingMediaInfo(IrpContext, vcb);
    if (!request.Input) {
      YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
      return request.Complete(STATUS_INVALID_PARAMETER);
    }
    RWKFS_MARK_VOLUME_DIRTY_INFO info;
    request.CopyInput(&info, sizeof(info));
    const UCHAR policy = info.FsFlushPolicy;
    if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW && policy != RWKFS_FLUSH_POLICY_INITIALIZE &&
        policy != RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL) {
      YmfsLog(2, 'D', vcb, u"err AccessMode is RAW.");
      return request.Complete(STATUS_INVALID_PARAMETER);
    }
    if (!request.CallerIsPrivileged()) {
      YmfsLog(1, 'I', vcb, u"IsPrivilegedProcess");
      return request.Complete(STATUS_ACCESS_DENIED);
    }
    if (policy >= RWKFS_FLUSH_POLICY_FULL && policy <= RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL) {
      status = RwkfsrDropFsManagementCache(IrpContext, vcb, jov::PoolTag("MqMF"));
      if (status == STATUS_INSUFFICIENT_RESOURCES) return request.Complete(status);
    }
    const NTSTATUS refusal = RefusePolicy(IrpContext, vcb, policy);
    if (!NT_SUCCESS(refusal)) return request.Complete(refusal);
    const NTSTATUS marked = policy == RWKFS_FLUSH_POLICY_BACKTRACK || policy == RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL
                                ? MarkBackTrack(IrpContext, vcb, policy, info.VolumeType)
                                : MarkFlush(IrpContext, vcb, policy);
    if (!NT_SUCCESS(marked)) status = marked;
  }
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return request.Complete(status);
}

NTSTATUS YmfsCtrlExitPrivilegedMode(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest request(IrpContext, Irp);
  PVCB vcb = request.Vcb;
  if (request.TypeOfOpen != UserVolumeOpen || !vcb) {
    RequestLine(vcb, 'E', kExitLine, STATUS_INVALID_PARAMETER);
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    RwkfsVolumeLock lock(request);
    if (!lock.Held()) return request.CannotAcquireVcb();
    PCCB ccb = request.Ccb;
    if (!ccb || !(ccb->CcbFlags & CCB_FLAG_PRIVILEGED_HANDLE)) {
      status = STATUS_ACCESS_DENIED;
    } else {
      YmfsWriteStatisticsReport(vcb);
      if (ccb->CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET) {
        const NTSTATUS restored = RwkfsrSetAutomaticallyVerify(IrpContext, vcb, ccb, 0, TRUE);
        if (!NT_SUCCESS(restored)) {
          YmfsLog(1, 'E', vcb, u"Failed to Verify on Write Setting Status %08X", restored);
          status = restored;
        }
      }
      ClearFlagGhostList(IrpContext, vcb);
      LeavePrivilegedMode(vcb, ccb);
      status = FinishVolume(IrpContext, vcb, status);
    }
  }
  request.Complete(status);
  RequestLine(vcb, 'I', kExitLine, status);
  return status;
}

BOOLEAN YmfsEndPrivilegedModeOfHandle(PIRP_CONTEXT IrpContext, PVCB Vcb, PCCB Ccb) {
  if (!Vcb || !Ccb || !(Ccb->CcbFlags & CCB_FLAG_PRIVILEGED_HANDLE)) return FALSE;
  YmfsLog(1, 'I', Vcb, u"Privileged handle closed without exit. FsFlushPolicy[0x%x]", Vcb->FsFlushPolicy);
  ClearFlagGhostList(IrpContext, Vcb);
  LeavePrivilegedMode(Vcb, Ccb);
  // A recorded back-track stays in the cartridge memory for the next mount (its volume is raw); of any
  // other pending work only the full flush and close is done.
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    Vcb->FsFlushPolicy = RWKFS_FLUSH_POLICY_POSTPONE;
    return TRUE;
  }
  Vcb->FsFlushPolicy = RWKFS_FLUSH_POLICY_FULL;
  FinishVolume(IrpContext, Vcb, STATUS_SUCCESS);
  return TRUE;
}
