// The volume cleaner: each Vcb's one-second timer. While a writable volume is dirty and no file is open
// for writing, it waits until the volume has been dirty for ClnVolIvalSec seconds (or the user pressed
// the drive's eject button) and then has the metadata writer flush and close the volume in a system work
// item. An eject request with no handle holding the medium also ejects the cartridge.
//
// The button is honoured only when nothing but the driver's own locks (the open metadata's, a label change
// not yet written) keeps the medium, since the clean gives those back; the eject goes to the unit only
// once the medium is unlocked. A press while a program holds the medium (a handle open for writing, a
// removal prevention) is turned down: logged, and told to the unit by locking the medium again, so that
// the press ends there and the next one is judged afresh.
//
// The timer and DPC only queue the work item; all work runs at passive level with its own IrpContext.
// The Vcb carried by the DPC is trusted only after it is found in the driver's list of volumes under the
// global resource. A dismount that may delete the Vcb needs that resource exclusively, so the work item
// takes it exclusively for the medium checks that may dismount. A work item that cannot be allocated is
// tried again at the next tick, so a dirty volume is never left without its cleaner.
#include <cstdio>

#include "dispatch/dispatch.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "drive/low_level_io.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kMediumCheckTicks = 5;
const ULONG kWorkTag = jov::PoolTag("MqVC");

struct CLEAN_WORK_ITEM {
  WORK_QUEUE_ITEM Item;
  PVCB Vcb;
};

bool Dirty(PVCB Vcb) { return Vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN); }
bool WriterOpen(PVCB Vcb) { return Vcb->WriteUncleanCount != Vcb->DirectAccessWriteUncleanCount; }

void ArmTimer(PVCB Vcb) {
  KeCancelTimer(&Vcb->CleanerTimer);
  KeRemoveQueueDpc(&Vcb->CleanerDpc);
  LARGE_INTEGER due;
  due.QuadPart = -10000000;
  KeSetTimer(&Vcb->CleanerTimer, due, &Vcb->CleanerDpc);
}

void StartDirtyPeriod(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  Vcb->DirtyPeriodStart = ticks.QuadPart;
  Vcb->CleanDue = FALSE;
  Vcb->CleanerArmed = TRUE;
  RtlCopyMemory(Vcb->LastAsTimeFlVol, Vcb->CurrentAsTimeFlVol, sizeof(Vcb->LastAsTimeFlVol));
  LARGE_INTEGER now, local;
  KeQuerySystemTime(&now);
  ExSystemTimeToLocalTime(&now, &local);
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&local, &fields);
  std::snprintf(Vcb->CurrentAsTimeFlVol, sizeof(Vcb->CurrentAsTimeFlVol), "%02u:%02u:%02u",
                static_cast<unsigned>(fields.Hour) % 100, static_cast<unsigned>(fields.Minute) % 100,
                static_cast<unsigned>(fields.Second) % 100);
  // The unit reports a press once: one read here is kept for the cleaner's next run.
  BOOLEAN pressed = FALSE;
  YmfsGetMediaEventStatus(IrpContext, Vcb, Vcb->TargetDeviceObject, TRUE, &pressed, nullptr);
  if (pressed) Vcb->EjectPressPending = TRUE;
  YmfsLog(1, 'I', Vcb, u"RWKUDFSR[%08X]::LaunchVolumeCleaner(DpcVolumeFlush)!!\n", Vcb->UniqueID);
}

// Whether the eject button was pressed: a press kept from the start of the dirty period, or one the
// drive reports now (read once: the unit forgets it then).
bool EjectRequested(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN PassDirty, bool* Failed) {
  if (Vcb->EjectPressPending) {
    Vcb->EjectPressPending = FALSE;
    return true;
  }
  BOOLEAN requested = FALSE;
  const NTSTATUS status =
      YmfsGetMediaEventStatus(IrpContext, Vcb, Vcb->TargetDeviceObject, PassDirty, &requested, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(2, 'D', Vcb, u"__leave. exit try{}Block");
    *Failed = true;
    return false;
  }
  return requested;
}

// Eject preventions held by handles and programs: all but the driver's own locks, which the clean gives
// back.
LONG ProgramPreventions(PVCB Vcb) {
  const LONG own = static_cast<LONG>(Vcb->InternalPreventEjectionCount) + (Vcb->LabelChangeEjectLock ? 1 : 0);
  return static_cast<LONG>(Vcb->PreventEjectionCount) - own;
}

// A press the volume cannot follow: logged, and the medium locked again, which ends the press at the unit.
void RefuseEject(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(1, 'I', Vcb, u"Eject request refused: the medium is held (PEC=%d, by programs %d)",
          Vcb->PreventEjectionCount, ProgramPreventions(Vcb));
  const NTSTATUS status =
      YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, TRUE, 0, FALSE);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'W', Vcb, u"Prevent Media Removal: Status=0x%08X", status);
}

// A press read before the clean counts when only the driver's own locks keep the medium.
bool EjectCounts(PIRP_CONTEXT IrpContext, PVCB Vcb, bool Requested) {
  if (!Requested) return false;
  if (ProgramPreventions(Vcb) <= 0) return true;
  RefuseEject(IrpContext, Vcb);
  return false;
}

// Flush (when dirty) and close the volume metadata under the metadata resource.
void Clean(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });
  const NTSTATUS status = RwkfsrFlushVolumeMetadata(IrpContext, Vcb, FALSE);
  Vcb->CleanerArmed = FALSE;
  Vcb->CleanDue = FALSE;
  Vcb->CleanerTicks = 0;
  if (!NT_SUCCESS(status)) YmfsRaiseStatus(IrpContext, status);
}

// Closes the management cache and ejects; TRUE when the cartridge left (the Vcb may then be gone). A
// medium still locked is not sent an eject the unit would refuse: the press is turned down.
bool Eject(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (static_cast<LONG>(Vcb->PreventEjectionCount) > 0) {
    RefuseEject(IrpContext, Vcb);
    return false;
  }
  if (!RwkfsrEjectMedium(IrpContext, Vcb)) return false;
  if (Vcb->IsManualChangeMode) {
    YmfsCheckForDismount(IrpContext, Vcb, FALSE);
  } else {
    YmfsVerifyVcb(IrpContext, Vcb, "YmfsDeferredCleanVolume");
  }
  return true;
}

// Every fifth tick the medium is checked; TRUE when the check may have dismounted the volume.
bool MediumCheck(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (++Vcb->CleanerTicks < kMediumCheckTicks) return false;
  Vcb->CleanerTicks = 0;
  if (Vcb->IsManualChangeMode) {
    ULONG answer = 0;
    const NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, YMFS_IOCTL_DISK_CHECK_VERIFY, Vcb->TargetDeviceObject,
                                                 nullptr, 0, &answer, sizeof(answer), FALSE, TRUE, nullptr, FALSE);
    if (NT_SUCCESS(status)) return false;
    YmfsLog(1, 'I', Vcb, u"IOCTL_DISK_CHECK_VERIFY%08X", status);
    return YmfsCheckForDismount(IrpContext, Vcb, FALSE);
  }
  YmfsVerifyVcb(IrpContext, Vcb, "YmfsDeferredCleanVolume");
  return false;
}

bool Cleanable(PVCB Vcb) {
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  return Vcb->VcbCondition == VcbGood && info.AccessMode != RWKFS_ACCESS_MODE_RAW &&
         (info.MountStatus == 0 || info.MountStatus == RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE) &&
         !(Vcb->VcbState & VCB_STATE_FLAG_SHUTDOWN) && Dirty(Vcb) && !WriterOpen(Vcb) &&
         !YmfsWriteProtectedForCleanup(Vcb) && !(Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE);
}

// One run of the cleaner on a Vcb found in the volume list, under the global resource (exclusive) and
// the Vcb resource. TRUE when the cleaner is to tick again.
bool RunOnce(PIRP_CONTEXT IrpContext, PVCB Vcb, bool* Gone) {
  if (Cleanable(Vcb)) {
    bool failed = false;
    bool eject = !Vcb->CleanDue && EjectCounts(IrpContext, Vcb, EjectRequested(IrpContext, Vcb, Dirty(Vcb), &failed));
    if (failed) return true;
    if (eject || Vcb->CleanDue) {
      const NTSTATUS status = jov::SehTry(
          [&] {
            Clean(IrpContext, Vcb);
            return STATUS_SUCCESS;
          },
          [](PEXCEPTION_POINTERS info) {
            return FsRtlIsNtstatusExpected(info->ExceptionRecord->ExceptionCode) ? EXCEPTION_EXECUTE_HANDLER
                                                                                  : EXCEPTION_CONTINUE_SEARCH;
          },
          [](NTSTATUS code) { return code; });
      if (!NT_SUCCESS(status)) {
        if (status != STATUS_VERIFY_REQUIRED) {
          YmfsLog(1, 'E', Vcb, u"ExceptionCode=%08X", status);
          Vcb->MountInfo.WriteProtectReasonFlags |= 0x00000001;
          YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
        }
        return false;
      }
    }
    if (!eject) {
      eject = EjectCounts(IrpContext, Vcb, EjectRequested(IrpContext, Vcb, FALSE, &failed));
      if (failed) return true;
    }
    if (eject) {
      if (Eject(IrpContext, Vcb)) {
        *Gone = true;
        return false;
      }
      return true;
    }
    *Gone = MediumCheck(IrpContext, Vcb);
    return !*Gone;
  }
  *Gone = MediumCheck(IrpContext, Vcb);
  if (*Gone) return false;
  if (Vcb->VcbCondition != VcbGood) {
    YmfsLog(1, 'I', Vcb, u"Vcb->VcbCondition != VcbGood");
    return false;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_SHUTDOWN) {
    YmfsLog(1, 'I', Vcb, u"VCB_STATE_FLAG_SHUTDOWN");
    return false;
  }
  // A clean volume: a press is carried out, or turned down while the medium is held (never sent to a
  // locked unit). A press the unit took while a mount kept the medium locked waits for the host even
  // after the lock went, so it is read for an unlocked volume too.
  if (!Dirty(Vcb)) {
    bool failed = false;
    if (EjectRequested(IrpContext, Vcb, FALSE, &failed) && Eject(IrpContext, Vcb)) {
      *Gone = true;
      return false;
    }
  }
  YmfsLog(2, 'D', Vcb, u"!VCB_STATE_FLAG_VOLUME_DIRTY");
  return true;
}

bool VcbListed(PVCB Vcb) {
  for (PLIST_ENTRY link = YmfsData.VcbQueue.Flink; link && link != &YmfsData.VcbQueue; link = link->Flink) {
    if (CONTAINING_RECORD(link, VCB, VcbLinks) == Vcb) return true;
  }
  return false;
}

}  // namespace

void YmfsLaunchVolumeCleaner(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Mode) {
  ExAcquireResourceExclusiveLite(&Vcb->VcbResource, TRUE);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(&Vcb->VcbResource); });
  if (Vcb->VcbCondition != VcbGood) {
    YmfsLog(3, 'D', Vcb, u"Function End return");
    return;
  }
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(2, 'D', Vcb, u"RWKFS_ACCESS_MODE_RAW");
    return;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) {
    YmfsLog(2, 'D', Vcb, u"VCB_STATE_FLAG_PRIVILEGED_MODE");
    return;
  }
  if (Mode == 1 && !Dirty(Vcb)) {
    YmfsLog(2, 'D', Vcb, u"VCB_STATE_FLAG_VOLUME_DIRTY");
    return;
  }
  const ULONG reasons = Vcb->MountInfo.WriteProtectReasonFlags;
  if ((reasons & ~0x00080800u) && !(reasons & 0x00100000u)) {
    YmfsLog(2, 'D', Vcb, u"YmfsIsVolumeWriteProtectedForcibly");
    return;
  }
  if (Mode == 1) StartDirtyPeriod(IrpContext, Vcb);
  if (Mode == 0 && !WriterOpen(Vcb) && Vcb->CleanerArmed && Dirty(Vcb)) {
    LARGE_INTEGER now;
    KeQueryTickCount(&now);
    const ULONG64 elapsed = (static_cast<ULONG64>(now.QuadPart) - Vcb->DirtyPeriodStart) * KeQueryTimeIncrement();
    if (elapsed / 10000000 >= Vcb->ClnVolIvalSec) Vcb->CleanDue = TRUE;
  }
  ArmTimer(Vcb);
}

namespace {
// Cleaner work queued and not yet finished: the driver's unload waits for it, since the work item
// takes the driver's global resource.
LONG volatile gCleanWorkPending = 0;
}  // namespace

void YmfsWaitForCleanWork() {
  LARGE_INTEGER pause;
  pause.QuadPart = -10000;  // 1 ms
  while (__atomic_load_n(&gCleanWorkPending, __ATOMIC_SEQ_CST) != 0) {
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
}

void YmfsVolumeCleanerDpc(PKDPC, PVOID DeferredContext, PVOID, PVOID) {
  auto vcb = static_cast<PVCB>(DeferredContext);
  auto work = static_cast<CLEAN_WORK_ITEM*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CLEAN_WORK_ITEM), kWorkTag));
  if (!work) {
    // Tried again at the next tick: a dirty volume keeps its cleaner.
    LARGE_INTEGER due;
    due.QuadPart = -10000000;
    KeSetTimer(&vcb->CleanerTimer, due, &vcb->CleanerDpc);
    return;
  }
  work->Vcb = vcb;
  InterlockedIncrement(&gCleanWorkPending);
  ExInitializeWorkItem(&work->Item, YmfsDeferredCleanVolume, work);
  ExQueueWorkItem(&work->Item, CriticalWorkQueue);
}

void YmfsDeferredCleanVolume(PVOID Context) {
  auto work = static_cast<CLEAN_WORK_ITEM*>(Context);
  PVCB vcb = work->Vcb;
  ExFreePoolWithTag(work, kWorkTag);
  IoSetTopLevelIrp(FSRTL_FSP_TOP_LEVEL_IRP);
  IRP_CONTEXT irpContext{};
  irpContext.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  irpContext.NodeByteSize = sizeof(IRP_CONTEXT);
  irpContext.Vcb = vcb;
  irpContext.MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  irpContext.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  // Exclusive: a medium check or an eject may dismount and delete the Vcb.
  ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
  bool found = false, gone = false, again = false;
  const NTSTATUS status = jov::SehTry(
      [&] {
        found = VcbListed(vcb);
        if (!found) return STATUS_SUCCESS;
        ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
        jov::TerminationHandler release([&] {
          if (!gone) ExReleaseResourceLite(&vcb->VcbResource);
        });
        again = RunOnce(&irpContext, vcb, &gone);
        if (gone && VcbListed(vcb)) gone = false;
        return STATUS_SUCCESS;
      },
      [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
      [&](NTSTATUS code) {
        WCHAR process[32] = {};
        RwkfsGetCallerProcessName(found ? vcb : nullptr, process);
        YmfsLog(1, 'I', found ? vcb : nullptr, u"<FS>isTarget=%d ExceptionCode=%08X [%wc] Process=%ws PID=%llx",
                found, code, found && vcb->DosName ? vcb->DosName : u'?', process,
                reinterpret_cast<ULONG64>(PsGetCurrentProcessId()));
        if (found && code == STATUS_VERIFY_REQUIRED && !vcb->DosName &&
            PsGetCurrentProcessId() == reinterpret_cast<HANDLE>(4)) {
          const NTSTATUS verified = IoVerifyVolume(vcb->CurrentDevice, FALSE);
          YmfsLog(1, 'I', vcb, u"IoVerifyVolume Status=%08X", verified);
        }
        return code;
      });
  (void)status;
  if (found && !gone && again) YmfsLaunchVolumeCleaner(&irpContext, vcb, 0);
  ExReleaseResourceLite(&YmfsData.GlobalResource);
  IoSetTopLevelIrp(nullptr);
  InterlockedDecrement(&gCleanWorkPending);
}
