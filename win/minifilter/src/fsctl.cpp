// File-system control requests on cartridge volumes: the filter's own codes (port name, session
// start, path-through, file control option, diagnostics) and the driver's codes it follows
// (privileged processes, exclusive access, verify).
#include <algorithm>
#include <cstring>

#include "jovmf.h"
#include "jovmfctl.h"
#include "port_protocol.h"
#include "served_callbacks.h"
#include "writer_turn.h"
#include "rwkfsctl.h"
#include "structures/ymfs_procs.h"
#include "structures/ymfs_struc.h"

namespace jov::jovmf {
namespace {

FLT_PREOP_CALLBACK_STATUS Complete(PFLT_CALLBACK_DATA data, NTSTATUS status, ULONG_PTR information = 0) {
  data->IoStatus.Status = status;
  data->IoStatus.Information = information;
  return FLT_PREOP_COMPLETE;
}

bool CallerIsPortClient(PDRULMF_INSTANCE_CONTEXT c) { return CallerIsWriterHandler(c); }

PVOID OutputBufferOf(PFLT_CALLBACK_DATA data) {
  auto& p = data->Iopb->Parameters.FileSystemControl.Neither;
  if (p.OutputMdlAddress) return MmGetSystemAddressForMdlSafe(p.OutputMdlAddress, 0);
  return p.OutputBuffer;
}

FLT_PREOP_CALLBACK_STATUS QueryPortName(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                        PDRULMF_INSTANCE_CONTEXT c) {
  LOG(2, 'I', c, u"QueryPortName form DrulSvc");
  if (!c->HasDriveLetter) {
    UNICODE_STRING dos{};
    PDEVICE_OBJECT disk = nullptr;
    NTSTATUS status = FltGetDiskDeviceObject(objects->Volume, &disk);
    if (NT_SUCCESS(status)) {
      status = IoVolumeDeviceToDosName(disk, &dos);
      ObDereferenceObject(disk);
    }
    if (!NT_SUCCESS(status) || dos.Length == 0) {
      LOG(1, 'E', c, u"QueryPortName refused: the volume has no drive letter (status=%08X)", status);
      return Complete(data, STATUS_INVALID_DEVICE_REQUEST);
    }
    c->DriveLetter = dos.Buffer[0];
    c->HasDriveLetter = 1;
    ExFreePool(dos.Buffer);
  }
  if (c->CloseSessionFlag && !c->FlagMediaError) {
    LOG(1, 'E', c, u"QueryPortName refused: the session is closed");
    return Complete(data, STATUS_INVALID_DEVICE_REQUEST);
  }
  const ULONG length = data->Iopb->Parameters.FileSystemControl.Neither.OutputBufferLength;
  const ULONG needed = c->PortName.Length + sizeof(WCHAR);
  if (length < needed) return Complete(data, STATUS_BUFFER_TOO_SMALL);
  PVOID output = OutputBufferOf(data);
  if (!output) return Complete(data, STATUS_INVALID_PARAMETER);
  NTSTATUS status = SehTry(
      [&] {
        if (data->RequestorMode == UserMode && !data->Iopb->Parameters.FileSystemControl.Neither.OutputMdlAddress) {
          ProbeForWrite(output, length, 1);
        }
        std::memset(output, 0, length);
        std::memcpy(output, c->PortName.Buffer, c->PortName.Length);
        return STATUS_SUCCESS;
      },
      [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  if (!NT_SUCCESS(status)) return Complete(data, status);
  if (c->SpecialUdfsPort) {
    LOG(2, 'I', c, u"UDFSMount Mode");
    if (CallerIsPortClient(c)) {
      KeSetEvent(&c->SessionStartEvent, 0, FALSE);
      c->PassThroughMode = 1;
      c->SessionMode = 1;
      c->BlockMode = 3;
      LOG(2, 'I', c, u"Dismount UDFS!!! KickCloseSession");
      KickCloseSession(objects->Instance);
    }
  }
  return Complete(data, STATUS_SUCCESS, c->PortName.Length);
}

// Completes a session start: the volume is served (or left in pass-through on failure) and the
// creates held for the start are released.
FLT_PREOP_CALLBACK_STATUS StartSessionEnd(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                          PDRULMF_INSTANCE_CONTEXT c, NTSTATUS status) {
  c->BlockMode = 3;
  // The volume handle of the set-up is no longer needed: the volume may be locked from now on.
  CloseBootVolume(c);
  c->SessionState = 16;
  c->SessionMode = 1;
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"DrulPortSession Fail");
    LOG(1, 'E', c, u"!!!!! Error Happened !!! Drulmf in PassThroughMode !!!!!");
    c->PassThroughMode = 1;
    KeSetEvent(&c->SessionStartEvent, 0, FALSE);
    KickCloseSession(objects->Instance);
  } else {
    LOG(2, 'I', c, u"DrulPortSession Success");
    c->SessionEnableFlag = 1;
    // One virtual lock cycle: opens the filter's referenced volume file object and keeps it.
    if (NT_SUCCESS(DrulmfLockVolume(objects->Instance))) DrulmfUnlockVolume(objects->Instance);
    KeSetEvent(&c->SessionStartEvent, 0, FALSE);
  }
  return Complete(data, status);
}

FLT_PREOP_CALLBACK_STATUS StartSession(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                       PDRULMF_INSTANCE_CONTEXT c) {
  // Only the writer handler connected to this volume's port starts its session.
  if (!CallerIsPortClient(c)) {
    LOG(1, 'E', c, u"START_SESSION refused: the caller is not the port's client");
    return Complete(data, STATUS_ACCESS_DENIED);
  }
  // A running session is not started again (nor closed by the attempt).
  if (c->SessionState == 16) {
    LOG(1, 'E', c, u"START_SESSION refused: a session runs");
    return Complete(data, STATUS_INVALID_DEVICE_REQUEST);
  }
  c->SessionStartAttempted = 1;
  if (c->CloseSessionFlag && !c->FlagMediaError) {
    LOG(1, 'E', c, u"START_SESSION refused: the session is closing");
    return Complete(data, STATUS_INVALID_DEVICE_REQUEST);
  }
  c->CloseSessionFlag = 0;
  c->TeardownTriggered = 0;
  // A volume not mounted from the file system's management cache may not match what the read cache
  // holds: every cache file of the session goes once it runs.
  bool deleteAll = false;
  PFILE_OBJECT file = data->Iopb->TargetFileObject;
  if (file && file->FsContext && file->FsContext2) {
    PVCB vcb = nullptr;
    PFCB fcb = nullptr;
    PCCB ccb = nullptr;
    YmfsDecodeFileObject(file, &vcb, &fcb, &ccb);
    if (!vcb) {
      LOG(1, 'E', c, u"cannot find Vcb from FileObject.");
      return FLT_PREOP_SUCCESS_NO_CALLBACK;
    }
    deleteAll = !(vcb->VcbState & VCB_STATE_FLAG_FS_CACHE_IN_USE);
  }
  LOG(2, 'I', c, u"DrulPortSession Start");
  ULONG mountStatus = 0, writeProtect = 0;
  NTSTATUS status = CreateSession(objects->Instance, &mountStatus, &writeProtect);
  Lock(&c->BootVolumeMutex);
  if (c->BootVolumeObject) {
    LOG(2, 'I', c, u"MountStatus = %x", mountStatus);
    LOG(2, 'I', c, u"WriteProtectReasonFlags = %x", writeProtect);
    ULONG input[2] = {0, 0};
    ULONG returned = 0;
    if (!NT_SUCCESS(FltFsControlFile(objects->Instance, c->BootVolumeObject, RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION,
                                     input, sizeof(input), nullptr, 0, &returned))) {
      LOG(2, 'E', c, u"Failed to RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION");
    }
    RWKFS_MOUNT_INFORMATION mount{};
    if (NT_SUCCESS(FltFsControlFile(objects->Instance, c->BootVolumeObject, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION,
                                    nullptr, 0, &mount, sizeof(mount), &returned)) &&
        mount.AccessMode != 0) {
      c->PassThroughMode = 1;
      status = STATUS_UNSUCCESSFUL;
    }
  }
  Unlock(&c->BootVolumeMutex);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"Failed CreateSession : Error Media : RawMountMode or SamMountMode");
    c->PassThroughMode = 1;
    LOG(1, 'E', c, u"go to StartSessionEnd status=%08X", status);
    return StartSessionEnd(data, objects, c, status);
  }
  if (deleteAll) {
    const NTSTATUS deleted = RwkportProtocol_DeleteCache(objects->Instance, drulport::kAllCacheFiles);
    LOG(2, 'I', c, u"Delete All File Cache Status=%08X", deleted);
  }
  LOG(2, 'I', c, u"Success CreateSession");
  c->PassThroughMode = 0;
  return StartSessionEnd(data, objects, c, status);
}

FLT_PREOP_CALLBACK_STATUS SetPathThrough(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                         PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->Mutex);
  if (c->VirtualFileOpenCount < 0) c->VirtualFileOpenCount = 0;
  const bool open = c->VirtualFileOpenCount > 0;
  Unlock(&c->Mutex);
  if (open) {
    LOG(1, 'E', c, u"cannot Set PassThroughMode [virtualFileOpenCount is not Zero]");
    return Complete(data, STATUS_ACCESS_DENIED);
  }
  // The driver decides first whether the caller may (it asks for write access); the filter follows
  // in the post-operation once the driver accepted.
  return FLT_PREOP_SUCCESS_WITH_CALLBACK;
}

FLT_PREOP_CALLBACK_STATUS FileControlOption(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects) {
  PFILE_OBJECT file = data->Iopb->TargetFileObject;
  if (file && (file->Flags & FO_CLEANUP_COMPLETE)) return Complete(data, STATUS_FILE_CLOSED);
  // Served files are the only targets of this option: a file the driver serves has none.
  if (!IsServedFileObject(data, objects)) return Complete(data, STATUS_UNSUCCESSFUL);
  const NTSTATUS status = RwkmfSetFileControlOption(data, objects);
  LOG(2, 'I', nullptr, u"RWKFSCTL_SET_FILE_CONTROL_OPTION End Status=%08X , Information=%d", status, 0);
  return Complete(data, status);
}

// A mount-information request before any session start waits for the start to end, at most 300 s
// and never past the hold window of the set-up: a volume without a writer handler answers from the
// file system once the window is over.
FLT_PREOP_CALLBACK_STATUS MountInformationBeforeSession(PFLT_CALLBACK_DATA data, PDRULMF_INSTANCE_CONTEXT c) {
  constexpr LONGLONG kMountInformationWait = 300LL * 10'000'000;
  if (c->SessionStartAttempted) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  const LONGLONG window = SessionHoldRemaining(c);
  if (window <= 0) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  LARGE_INTEGER timeout;
  timeout.QuadPart = -std::min(window, kMountInformationWait);
  const NTSTATUS waited = KeWaitForSingleObject(&c->SessionStartEvent, Executive, KernelMode, FALSE, &timeout);
  if (waited == STATUS_TIMEOUT && window > kMountInformationWait) {
    LOG(1, 'E', c, u"<FS>RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION error (Status=%08X) Process=%ws PID=%I64x FAV=%d",
        STATUS_NO_SUCH_FILE, ProcessNameForLog(c, true).c_str(), reinterpret_cast<ULONGLONG>(PsGetCurrentProcessId()), 0);
    return Complete(data, STATUS_NO_SUCH_FILE);
  }
  return FLT_PREOP_SUCCESS_WITH_CALLBACK;
}

// After a resume the log's clock is set again from the power notice (event 18, its sequence number).
void ResyncLogClockOnResume(PFLT_CALLBACK_DATA data) {
  constexpr ULONG kResumeAutomatic = 18;
  auto& p = data->Iopb->Parameters.FileSystemControl.Neither;
  if (p.InputBufferLength < 8 || !p.InputBuffer) return;
  ULONG notice[2] = {};
  const NTSTATUS status = SehTry(
      [&] {
        if (data->RequestorMode == UserMode) ProbeForRead(p.InputBuffer, sizeof(notice), 1);
        std::memcpy(notice, p.InputBuffer, sizeof(notice));
        return STATUS_SUCCESS;
      },
      [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  if (!NT_SUCCESS(status) || notice[0] != kResumeAutomatic) return;
  Lock(&Globals.LogMutex);
  if (Globals.LogHandle) LogResyncClock(Globals.LogHandle, notice[1]);
  Unlock(&Globals.LogMutex);
  LOG(2, 'I', nullptr, u"return FLT_PREOP_SUCCESS_WITH_CALLBACK Status=%08X , Information=%d PowerEvent=%d", STATUS_SUCCESS,
      0, static_cast<int>(notice[0]));
}

void RecordPrivileged(PDRULMF_INSTANCE_CONTEXT c, ULONGLONG pid) {
  Lock(&c->Mutex);
  ULONGLONG* slots = c->PrivilegedPids;
  if (slots[0] == 0) {
    slots[0] = pid;
  } else if (slots[0] != pid && slots[1] != pid && slots[2] != pid) {
    if (slots[1] == 0) {
      slots[1] = pid;
    } else {
      slots[2] = pid;
    }
  }
  Unlock(&c->Mutex);
}

// The file system's codes that the filter follows or lets by (each handled below); on a served file
// they are refused like every request the filter does not answer itself.
constexpr ULONG kFollowedCodes[] = {
    RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION,
    RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, RWKFSCTL_FLUSH_VOLUME_BUFFERS, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE,
    RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE, RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE,
    RWKFSCTL_CREATE_NEW_TRACK, RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION,
    RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION, RWKFSCTL_COMMIT_NEW_TRACK, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION,
    RWKFSCTL_GET_WRITE_POLICY_INFORMATION, RWKFSCTL_GET_DISC_USAGE_INFORMATION, RWKFSCTL_READ_ATTRIBUTE,
    RWKFSCTL_WRITE_ATTRIBUTE, RWKFSCTL_DISABLE_MEDIA_WRITE, RWKFSCTL_ENABLE_MEDIA_WRITE,
    RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE,
    RWKFSCTL_GET_SALVAGE_FILENAME, RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, RWKFSCTL_DUMP_LOCAL_DATA,
    RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, RWKFSCTL_ADD_FILE_HASH_INFO, RWKFSCTL_REMOVE_FILE_HASH_INFO,
    RWKFSCTL_DELETE_FILE_ALLOCATION, RWKFSCTL_GET_PERFORMANCE, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST,
    RWKFSCTL_GET_CARTRIDGE_SVG_STATUS, DRULPORTCTL_SET_PATH_THROUGH};

// What a served file answers to a volume's own request, before anything of the volume changes; false
// for the codes handled below.
bool ServedFileAnswer(ULONG code, NTSTATUS* status) {
  switch (code) {
    case FSCTL_LOCK_VOLUME: *status = STATUS_ACCESS_DENIED; return true;
    case FSCTL_UNLOCK_VOLUME:
    case FSCTL_DISMOUNT_VOLUME: *status = STATUS_INVALID_PARAMETER; return true;
    case FSCTL_IS_VOLUME_MOUNTED: *status = STATUS_SUCCESS; return true;
    case DRULPORTCTL_PORT_NAME:
    case DRULPORTCTL_START_SESSION:
    case DRULSTABCTL_START_TASK:
    case DRULMFCTL_EMULATION_WRITE_ERROR:
    case DRULMF_DUMP_LOCAL_DATA:
    case RWKFSCTL_SET_FILE_CONTROL_OPTION: return false;
    default:
      if (std::find(std::begin(kFollowedCodes), std::end(kFollowedCodes), code) != std::end(kFollowedCodes)) return false;
      *status = STATUS_NOT_IMPLEMENTED;
      return true;
  }
}

}  // namespace

FLT_PREOP_CALLBACK_STATUS DrulmfPreFileSystemControl(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                     PVOID* completion) {
  *completion = nullptr;
  const UCHAR minor = data->Iopb->MinorFunction;
  const bool served = IsServedFileObject(data, objects);
  if (minor == IRP_MN_MOUNT_VOLUME || minor == IRP_MN_VERIFY_VOLUME || minor == IRP_MN_KERNEL_CALL) {
    if (!served) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
    return (data->Flags & FLTFL_CALLBACK_DATA_FAST_IO_OPERATION) ? FLT_PREOP_DISALLOW_FASTIO
                                                                   : Complete(data, STATUS_SUCCESS);
  }
  if (minor != IRP_MN_USER_FS_REQUEST && minor != IRP_MN_LOAD_FILE_SYSTEM) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  const ULONG code = data->Iopb->Parameters.FileSystemControl.Common.FsControlCode;
  if (NTSTATUS answer = STATUS_SUCCESS; served && ServedFileAnswer(code, &answer)) {
    LOG(2, 'I', nullptr, u"control code %08X on a served file: %08X", code, answer);
    return Complete(data, answer);
  }
  PFLT_CONTEXT raw = nullptr;
  NTSTATUS status = FltGetInstanceContext(objects->Instance, &raw);
  auto* c = NT_SUCCESS(status) ? static_cast<PDRULMF_INSTANCE_CONTEXT>(raw) : nullptr;
  FLT_PREOP_CALLBACK_STATUS result = FLT_PREOP_SUCCESS_WITH_CALLBACK;
  switch (code) {
    case DRULPORTCTL_PORT_NAME:
      result = c ? QueryPortName(data, objects, c) : Complete(data, STATUS_INVALID_PARAMETER);
      break;
    case DRULPORTCTL_START_SESSION:
    case DRULSTABCTL_START_TASK:
      if (c) {
        result = StartSession(data, objects, c);
      } else {
        LOG(1, 'E', nullptr, u"START_SESSION without the volume's context: status %08X", status);
      }
      break;
    case DRULPORTCTL_SET_PATH_THROUGH:
      if (c) result = SetPathThrough(data, objects, c);
      break;
    case FSCTL_LOCK_VOLUME:
      if (!c) {
        result = Complete(data, STATUS_ACCESS_DENIED);
        break;
      }
      Lock(&c->Mutex);
      if (c->VirtualFileOpenCount < 0) c->VirtualFileOpenCount = 0;
      Unlock(&c->Mutex);
      MiniLockVolume(objects->Instance, c, data->Iopb->TargetFileObject);
      if (c->OpenFileCount != 0) DrulmfUnlockVolume(objects->Instance);
      break;
    case RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION:
      ResyncLogClockOnResume(data);
      break;
    case DRULMFCTL_EMULATION_WRITE_ERROR:
      result = Complete(data, STATUS_SUCCESS);
      break;
    case DRULMF_DUMP_LOCAL_DATA:
      if (c) {
        LOG(1, 'I', c, u"[LogLevel]: %d", static_cast<int>(Globals.LogLevel & 0xFF));
        LOG(1, 'I', c, u"[FltSendMessageTimeOutValue]: %d (sec)", static_cast<int>(-c->PortTimeout / 10'000'000));
        LOG(1, 'I', c, u"[FlagLockVolume]: 0x%08lx", static_cast<ULONG>(c->FlagLockVolume));
        LOG(1, 'I', c, u"[FlagNoMedia]: 0x%08lx", static_cast<ULONG>(c->FlagNoMedia));
        LOG(1, 'I', c, u"[OpenFileCount]: 0x%08lx", static_cast<ULONG>(c->OpenFileCount));
        LOG(1, 'I', c, u"[OpenOnlyFileCount]: 0x%08lx", static_cast<ULONG>(c->VirtualFileOpenCount));
      }
      result = Complete(data, STATUS_SUCCESS);
      break;
    case RWKFSCTL_FLUSH_VOLUME_BUFFERS: {
      // The writer handler's buffers first; the file system then flushes its own. A flush the
      // running session's writer handler could not confirm fails here: the caller must not take it
      // for data on the disc.
      const NTSTATUS flushed = RwkportProtocol_FlushVolumeBuffers(objects->Instance);
      if (c && c->SessionEnableFlag && !NT_SUCCESS(flushed)) {
        result = Complete(data, flushed);
      } else if (c && c->SessionEnableFlag && !CallerIsWriterHandler(c) && WriterFileOpen(c)) {
        // A served file was opened for writing after the writer handler's flush (the spool's hand-over
        // of its next file, another program's file): the file system refuses a volume flush while the
        // writer holds a file open for writing. The caller hears what the writer handler answers while
        // it writes a file, the sharing violation, and may ask again once the file is closed.
        LOG(2, 'I', c, u"a served file is being written: the volume flush waits for its close");
        result = Complete(data, STATUS_SHARING_VIOLATION);
      }
      break;
    }
    case RWKFSCTL_SET_FILE_CONTROL_OPTION:
      result = FileControlOption(data, objects);
      break;
    case RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION:
      if (c) result = MountInformationBeforeSession(data, c);
      break;
    case RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE:
      if (!c) {
        result = Complete(data, status);
        break;
      }
      Lock(&c->Mutex);
      if (c->ExclusiveAccessFlag && c->ExclusiveAccessPid == reinterpret_cast<ULONGLONG>(PsGetCurrentProcessId()) &&
          c->ExclusiveAccessCreateTime == PsGetProcessCreateTimeQuadPart(PsGetCurrentProcess())) {
        c->ExclusiveAccessFlag = 0;
        c->ExclusiveAccessPid = 0;
        Unlock(&c->Mutex);
        LOG(2, 'I', c, u"EXIT_EXCLUSIVE_ACCESS_MODE by PID=%llx (Status=%08X)",
            reinterpret_cast<ULONGLONG>(PsGetCurrentProcessId()), STATUS_SUCCESS);
      } else {
        Unlock(&c->Mutex);
        LOG(1, 'E', c, u"<FS>EXIT_EXCLUSIVE_ACCESS_MODE by Process=%ws PID=%llx (Status=%08X)",
            ProcessNameForLog(c, false).c_str(), reinterpret_cast<ULONGLONG>(PsGetCurrentProcessId()),
            STATUS_UNSUCCESSFUL);
        result = Complete(data, STATUS_UNSUCCESSFUL);
      }
      break;
    default:
      break;
  }
  if (c) FltReleaseContext(c);
  return result;
}

FLT_POSTOP_CALLBACK_STATUS DrulmfPostFileSystemControl(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID,
                                                       ULONG flags) {
  if (flags & FLTFL_POST_OPERATION_DRAINING) return FLT_POSTOP_FINISHED_PROCESSING;
  PFLT_CONTEXT raw = nullptr;
  if (!NT_SUCCESS(FltGetInstanceContext(objects->Instance, &raw))) return FLT_POSTOP_FINISHED_PROCESSING;
  auto* c = static_cast<PDRULMF_INSTANCE_CONTEXT>(raw);
  const NTSTATUS status = data->IoStatus.Status;
  if (data->Iopb->MinorFunction == IRP_MN_VERIFY_VOLUME) {
    if (status == STATUS_WRONG_VOLUME) {
      c->FlagNoMedia = 1;
      LOG(1, 'I', c, u"[STATUS_WRONG_VOLUME] KickCloseSession");
      KickCloseSession(objects->Instance);
    }
  } else if (data->Iopb->MinorFunction == IRP_MN_USER_FS_REQUEST && !NT_SUCCESS(status)) {
    if (data->Iopb->Parameters.FileSystemControl.Common.FsControlCode == FSCTL_LOCK_VOLUME) {
      MiniUnlockVolume(c, data->Iopb->TargetFileObject);
      if (c->OpenFileCount != 0) DrulmfLockVolume(objects->Instance);
    }
  } else if (data->Iopb->MinorFunction == IRP_MN_USER_FS_REQUEST && NT_SUCCESS(status)) {
    PEPROCESS process = PsGetCurrentProcess();
    switch (data->Iopb->Parameters.FileSystemControl.Common.FsControlCode) {
      case RWKFSCTL_REGISTER_PRIVILEGED_PROCESS:
        // Recorded once the driver accepted the caller.
        RecordPrivileged(c, reinterpret_cast<ULONGLONG>(PsGetProcessId(process)));
        break;
      case RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE:
        Lock(&c->Mutex);
        c->ExclusiveAccessFlag = 1;
        c->ExclusiveAccessPid = reinterpret_cast<ULONGLONG>(PsGetProcessId(process));
        c->ExclusiveAccessCreateTime = PsGetProcessCreateTimeQuadPart(process);
        Unlock(&c->Mutex);
        LOG(2, 'I', c, u"ENTER_EXCLUSIVE_ACCESS_MODE by PID=%llx (Status=%08X)", c->ExclusiveAccessPid, status);
        break;
      case FSCTL_UNLOCK_VOLUME:
        MiniUnlockVolume(c, data->Iopb->TargetFileObject);
        break;
      case DRULPORTCTL_SET_PATH_THROUGH:
        LOG(1, 'I', c, u"Drulmf in PassThroughMode");
        c->PassThroughMode = 1;
        c->SessionMode = 1;
        c->BlockMode = 3;
        KickCloseSession(objects->Instance);
        break;
      default:
        break;
    }
  }
  FltReleaseContext(c);
  return FLT_POSTOP_FINISHED_PROCESSING;
}

}  // namespace jov::jovmf
