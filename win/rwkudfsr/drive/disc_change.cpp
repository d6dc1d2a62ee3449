// The disc change between the slots of a cartridge.
//
// A cartridge holds one disc per slot and the drive holds one of them. Before a command for a disc the
// caller takes DriveCommandMutex and changes the disc (SlotCommand does both): LOAD/UNLOAD MEDIUM,
// MECHANISM STATUS to check that the drive holds the disc asked for, MODE SENSE to check that the disc
// is still of the volume's medium type, the non-replacement area, the load log with the disc's unique
// identifier, and TEST UNIT READY. A failure makes the volume read-only (write-protect bit 0x1); a disc
// of another medium type makes it raw or read-only. The caller then does not send its command.
//
// The watch keeps a ring of DscChngWtchSteps tick counts, one sample every DscChngWtchSmpls changes;
// when DscChngWtchSmpls x DscChngWtchSteps changes fall into DscChngWtchIvalSec seconds, the volume
// enters guard mode (raw) at once or, while its metadata is open or a privileged writer works, at the
// end of that state (DiscChangeGuardDelayed).
#include <algorithm>
#include <cstring>

#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kCallerNameTag = jov::PoolTag("MqGF");
constexpr ULONG kStrideBufferTag = jov::PoolTag("MqBR");
constexpr ULONG kTimeoutLoad = 360;
constexpr ULONG kTimeoutMechanism = 95;
constexpr ULONG kTimeoutDefault = 60;
constexpr ULONG kUniqueIdLength = 14;

// Medium types the volume can continue on (read-only) when the disc differs from the mounted type.
bool IsKnownMediumType(UCHAR type) {
  static constexpr UCHAR kKnown[] = {0x53, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xE7, 0xF1, 0xF2};
  return std::find(std::begin(kKnown), std::end(kKnown), type) != std::end(kKnown);
}

// Every exception of the body becomes its status, logged.
template <typename Body>
NTSTATUS CatchAll(PVCB Vcb, Body&& body) {
  return FsCacheCatchAll(body, [&](NTSTATUS code) {
    YmfsLog(1, 'I', Vcb, u"Catch exception state %08X", code);
    return code;
  });
}

LONGLONG TickSeconds(ULONG64 ticks) {
  return static_cast<LONGLONG>(ticks * KeQueryTimeIncrement() / 10'000'000);
}

NTSTATUS DiscChangeBody(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PWSTR CallerName) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  const bool lastWritten = Slot == LAST_WRITTEN_SLOT;
  if (lastWritten) Slot = Vcb->LastWrittenSlot;
  if (Slot == Vcb->SlotNumber) {
    YmfsLog(2, 'D', Vcb, u"Slot:%d No change disc. IssueSlot[%d]", Vcb->SlotNumber, Slot);
    return STATUS_SUCCESS;
  }

  YmfsLog(2, 'D', Vcb, u"Run SCSIOP_LOAD_UNLOAD_MEDIUM. To:%02d", Slot);
  const UCHAR load[12] = {0xA6, 0, 0, 0, 0x03, 0, 0, 0, static_cast<UCHAR>(Slot)};
  NTSTATUS status = RwkfsrSendCdb(IrpContext, Vcb, load, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, kTimeoutLoad);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Slot:%d disc load failed. Status = %08X", Slot, status);
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    return status;
  }

  const NTSTATUS watchStatus = RwkfsrCheckDiscChangeNum(IrpContext, Vcb, Slot);
  if (!NT_SUCCESS(watchStatus)) YmfsLog(1, 'I', Vcb, u"CheckDiscChangeNum %08X", watchStatus);

  UCHAR mechanism[12] = {};
  const UCHAR mechanismCdb[12] = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, sizeof(mechanism)};
  status = RwkfsrSendCdb(IrpContext, Vcb, mechanismCdb, SCSI_IOCTL_DATA_IN, mechanism, sizeof(mechanism), kTimeoutMechanism);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"MECHANISM STATUS failed. Status = %08X", status);
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    return status;
  }
  const ULONG reported = ((mechanism[1] & 0x07u) << 5) | (mechanism[0] & 0x1Fu);
  if ((mechanism[0] & 0xE0) || reported != Slot) {
    YmfsLog(1, 'I', Vcb, u"Slot:%d disc mechanism status invalid. CurrentSlot = %X, SlotNum = %X", Slot, mechanism[0],
            reported);
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    return STATUS_UNSUCCESSFUL;
  }
  Vcb->SlotNumber = reported;
  if (lastWritten) Vcb->LastWrittenSlot = reported;

  if (Slot == Vcb->LastWrittenSlot && Vcb->IsUseMediaInfo) {
    Vcb->IsUseMediaInfo = FALSE;
    RwkfsrFsManagementCacheClearInfo(IrpContext, Vcb);
    YmfsLog(1, 'I', Vcb, u"MediaInfo: Use -> NotUse");
    status = RwkfsrGetMediaInfo(IrpContext, Vcb, nullptr);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Read Media Info with SCIS command is failed.");
      RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_INTERNAL_ERROR, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
      RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
      if (!Vcb->InhibitAlarm) RwkfsrSetAlarm(IrpContext, Vcb, 0);
      return status;
    }
  }

  if (mechanism[9] & 0x01) {
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH;
    YmfsLog(1, 'I', Vcb, u"Slot:%d disc mechanism status write protected. CWP = %X", Vcb->SlotNumber, mechanism[9]);
  }

  UCHAR modeSense[16] = {};
  const UCHAR modeSenseCdb[12] = {0x1A, 0, 0x01, 0, sizeof(modeSense)};
  status = RwkfsrSendCdb(IrpContext, Vcb, modeSenseCdb, SCSI_IOCTL_DATA_IN, modeSense, sizeof(modeSense), kTimeoutDefault);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Slot:%d mode sense failed. Status = %08X", Vcb->SlotNumber, status);
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    return status;
  }
  const UCHAR discType = modeSense[1];
  if (discType != info.MediumType) {
    YmfsLog(1, 'I', Vcb, u"Slot:%d media type invalid. (Vcb:DEVICE = %X:%X)", Vcb->SlotNumber, info.MediumType,
            discType);
    info.MediumType = discType;
    if (IsKnownMediumType(discType)) {
      info.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_HANDLE;
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
    } else {
      RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
      RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
    }
    return STATUS_UNSUCCESSFUL;
  }

  IO_STATUS_BLOCK ioStatus{};
  status = RwkfsrNonReplaceAreaSet(IrpContext, Vcb, Vcb->TargetDeviceObject, SLOT_NO_CHANGE, &ioStatus);
  if (!NT_SUCCESS(status)) {
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    YmfsLog(1, 'I', Vcb, u"Failed to NonReplaceAreaSet. Do Read Only Mount. Status %08X", status);
  }

  RwkfsrOutputLogDiscUniqueID(IrpContext, Vcb->TargetDeviceObject, Vcb, nullptr, Slot, CallerName);

  const UCHAR testUnitReady[12] = {};
  status = RwkfsrSendCdb(IrpContext, Vcb, testUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, kTimeoutDefault);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Slot:%d TEST_UNIT_READY failed. Status = %08X", Vcb->SlotNumber, status);
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    return status;
  }
  return NT_SUCCESS(watchStatus) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CheckDiscChangeNumBody(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (Vcb->DiscChangeWatchSuspended || info.AccessMode == RWKFS_ACCESS_MODE_RAW ||
      (Vcb->VcbState & VCB_STATE_FLAG_LOCKED) || (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FROM_CHANGE)) {
    return STATUS_SUCCESS;
  }
  if (static_cast<LONG>(Slot) > static_cast<LONG>(Vcb->TotalNumberOfDiscs) - 1) {
    YmfsLog(1, 'I', Vcb, u"ChangeSlotNumber %d", Slot);
    return STATUS_SUCCESS;
  }
  const ULONG samples = Vcb->DscChngWtchSmpls;
  const ULONG steps = Vcb->DscChngWtchSteps;
  ULONG64* tick = Vcb->DscChngWtchTick;
  // A watch whose ring was never set up counts nothing.
  if (!tick || samples == 0 || steps == 0) return STATUS_SUCCESS;

  const ULONG n = ++Vcb->DiscChangeNumTotal;
  LARGE_INTEGER nowCount;
  KeQueryTickCount(&nowCount);
  const ULONG64 now = static_cast<ULONG64>(nowCount.QuadPart);
  if (n == 1) {
    tick[0] = now;
    if (samples == 1 && steps >= 2) tick[1] = now;
    return STATUS_SUCCESS;
  }
  if (n % samples != 0) return STATUS_SUCCESS;
  const ULONG q = n / samples;
  if (q < steps) {
    tick[q] = now;
    return STATUS_SUCCESS;
  }
  ULONG k = (n - steps * samples) / samples;
  if (k >= steps) k %= steps;
  const ULONG64 elapsed = static_cast<ULONG64>(TickSeconds(now - tick[k]));
  if (elapsed >= Vcb->DscChngWtchIvalSec) {
    tick[k] = now;
    return STATUS_SUCCESS;
  }

  if (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) {
    Vcb->DiscChangeGuardDelayed = TRUE;
    YmfsLog(1, 'E', Vcb, u"Change disk system delay guard mode.");
  } else if (Vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN)) {
    YmfsLog(1, 'E', Vcb, u"Change disk system emergency delay mode(dirty mode).");
    Vcb->DiscChangeGuardDelayed = TRUE;
    Vcb->ForcedCleanRequest = TRUE;
    Vcb->DirtyWatchArmed = FALSE;
  } else {
    YmfsLog(1, 'E', Vcb, u"Change disk system emergency guard mode.");
    RwkfsrSystemGurdDiscChange(IrpContext, Vcb);
  }
  YmfsLog(1, 'E', Vcb, u"DiscChangeNumTotal %d", n);
  YmfsLog(1, 'E', Vcb, u"ChngWtchTick(sec) %lld", TickSeconds(tick[k]));
  YmfsLog(1, 'E', Vcb, u"CurrentTick(sec)  %lld", TickSeconds(now));
  YmfsLog(1, 'E', Vcb, u"WtchSmpls * WtchSteps = %d", samples * steps);
  YmfsLog(1, 'E', Vcb, u"DscChngWtchIvalSec %d", Vcb->DscChngWtchIvalSec);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RwkfsrSendCdb(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR (&Cdb)[12], UCHAR DataIn, PVOID Data,
                       ULONG Length, ULONG TimeOutValue) {
  return YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, Cdb, sizeof(Cdb), DataIn, Data, Length, TimeOutValue,
                            nullptr, nullptr);
}

NTSTATUS RwkfsrDiscChangeforVarious(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PWSTR CallerName) {
  if (!Vcb) {
    YmfsLog(1, 'I', nullptr, u"Vcb is NULL. return STATUS_SUCCESS");
    return STATUS_SUCCESS;
  }
  if (Slot == SLOT_NO_CHANGE) return STATUS_SUCCESS;
  return CatchAll(Vcb, [&] { return DiscChangeBody(IrpContext, Vcb, Slot, CallerName); });
}

NTSTATUS RwkfsrCheckDiscChangeNum(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  if (!Vcb) return STATUS_SUCCESS;
  return CatchAll(Vcb, [&] { return CheckDiscChangeNumBody(IrpContext, Vcb, Slot); });
}

void RwkfsrSystemGurdDiscChange(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(1, 'E', Vcb, u"Change disk system guard mode, Do raw mount.");
  RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_DISC_CHANGE_GUARD, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
  RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
}

NTSTATUS RwkfsrGetDiscUniqueID(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR Buffer,
                               ULONG Length, PVOID Sense) {
  RtlZeroMemory(Buffer, Length);
  UCHAR page[18] = {};
  const UCHAR inquiry[12] = {0x12, 0x01, 0xC1, 0, sizeof(page)};
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, inquiry, sizeof(inquiry), SCSI_IOCTL_DATA_IN,
                                             page, sizeof(page), kTimeoutDefault, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Retrieve Media Unique ID with INQUIRY C1H err %08X", status);
    return status;
  }
  std::memcpy(Buffer, page + 4, std::min(Length, kUniqueIdLength));
  return status;
}

NTSTATUS RwkfsrOutputLogDiscUniqueID(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PVOID Sense,
                                     ULONG Slot, PCWSTR CallerName) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrOutputLogDiscUniqueID Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR id[kUniqueIdLength];
  const NTSTATUS status = RwkfsrGetDiscUniqueID(IrpContext, TargetDevice, Vcb, id, sizeof(id), Sense);
  if (!NT_SUCCESS(status)) return status;
  WCHAR text[60] = {};
  RtlStringCbPrintfW(text, sizeof(text), u"%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x",
                     id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12],
                     id[13]);
  if (Slot == LAST_WRITTEN_SLOT || Slot > static_cast<ULONG>(Vcb->TotalNumberOfDiscs) - 1) {
    YmfsLog(1, 'I', Vcb, u"DiskUniqueID:%ws", text);
    return status;
  }
  WCHAR process[32];
  RwkfsGetCallerProcessName(Vcb, process);
  const ULONG64 processId = reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId());
  if (CallerName) {
    YmfsLog(1, 'I', Vcb, u"<FS>Load Disc[%d](%d) %ws, Function=%ws, Process=%ws ID=%llx", Slot,
            Vcb->DiscChangeNumTotal, text, CallerName, process, processId);
  } else {
    YmfsLog(1, 'I', Vcb, u"<FS>Load Disc[%d](%d) %ws, Function=, Process=%ws ID=%llx", Slot, Vcb->DiscChangeNumTotal,
            text, process, processId);
  }
  return status;
}

NTSTATUS RwkfsrBlankReadforReadStride(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, LONGLONG Lbo, ULONG ByteCount) {
  YmfsLog(3, 'D', Vcb, u"Function Start. Lbo[%08llx] ByteCount[%08lx]", Lbo, ByteCount);
  if (ByteCount == 0 || Lbo < 0) {
    YmfsLog(1, 'I', Vcb, u"skip. Lbo[%08llx] ByteCount[%08lx]", Lbo, ByteCount);
    return STATUS_INVALID_PARAMETER;
  }
  constexpr ULONG kBlockSectors = 32;
  const ULONG sectors = static_cast<ULONG>((static_cast<ULONG64>(ByteCount) + 2047) / 2048);
  ULONG lsn = (static_cast<ULONG>(Lbo / 2048) & ~(kBlockSectors - 1)) + kBlockSectors * ((sectors - 1) / kBlockSectors);
  if (lsn & 0xC0000000) {
    WCHAR process[32];
    RwkfsGetCallerProcessName(Vcb, process);
    YmfsLog(1, 'I', Vcb, u"<FS>Read to the unrecorded area=0x%lX Process=%ws PID=%llx", lsn, process,
            static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())));
    lsn = 4096;
  }
  KPooledBuffer buffer;
  jov::TerminationHandler release([&] { buffer.Free(); });
  buffer.Allocate(KPOOL_NONPAGED, kBlockSectors * 2048, kStrideBufferTag);
  const NTSTATUS status =
      RwkfsrPerformDiskReadUseWorkItem(IrpContext, Vcb, buffer.Buffer, lsn, kBlockSectors, TRUE, 0, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsPerformDiskRead is failed. Status:%08X ReadLsn[0x%x] ReadSectorCount[0x%x]", status, lsn,
            kBlockSectors);
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

// ---- The convention of a command for a slot ----

SlotCommand::SlotCommand(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PCWSTR CallerName, PCWSTR FailureFormat)
    : vcb_(Vcb) {
  KeWaitForSingleObject(&Vcb->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
  const bool lastWritten = Slot == LAST_WRITTEN_SLOT && Vcb->SlotNumber != Vcb->LastWrittenSlot;
  if (lastWritten || (Slot != LAST_WRITTEN_SLOT && Slot != SLOT_NO_CHANGE && Slot != Vcb->SlotNumber)) {
    YmfsLog(2, 'D', Vcb, u"--------------------------------------->>");
    if (lastWritten) {
      YmfsLog(2, 'D', Vcb, u"Call DiscChange(LAST_WRITTEN_SLOT). From:%02d, To:%02d", Vcb->SlotNumber,
              Vcb->LastWrittenSlot);
    } else {
      YmfsLog(2, 'D', Vcb, u"Call DiscChange. From:%02d, To:%02d", Vcb->SlotNumber, Slot);
    }
    YmfsLog(2, 'D', Vcb, u"<<---------------------------------------");
  }
  const SIZE_T nameBytes = CallerName ? (std::char_traits<WCHAR>::length(CallerName) + 1) * sizeof(WCHAR) : 0;
  auto name = static_cast<PWSTR>(nameBytes ? ExAllocatePoolWithTag(PagedPool, nameBytes, kCallerNameTag) : nullptr);
  if (name) std::memcpy(name, CallerName, nameBytes);
  changeStatus_ = RwkfsrDiscChangeforVarious(IrpContext, Vcb, Slot, name);
  if (name) ExFreePoolWithTag(name, kCallerNameTag);
  if (!Changed()) YmfsLog(1, 'E', Vcb, FailureFormat, changeStatus_);
}

SlotCommand::~SlotCommand() { KeReleaseMutex(&vcb_->DriveCommandMutex, FALSE); }

void RwkfsrLogMediaIoErrorIfInTransfer(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  if (ExIsResourceAcquiredLite(&Vcb->DriveIoResource) || ExIsResourceAcquiredExclusiveLite(&Vcb->DriveIoResource)) {
    YmfsCheckMediaIoErrorLog(IrpContext, Vcb, Slot, FALSE);
  }
}
