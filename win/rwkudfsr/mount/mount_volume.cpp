// YmfsMountVolume: turns the cartridge in a drive into a volume of this driver.
//
// The mount runs in three phases. Before any volume object exists it identifies the drive and the
// medium and takes the medium removal lock; a failure there returns at once. Then it builds the volume
// device, the VPB link and the VCB, and runs the drive, cartridge-memory and disc checks and the
// structure reading; every check either lets the mount go on, adds a write-protect reason, marks the
// volume raw or stops the mount (the outcome is decided). The finish always runs: it closes what the
// mount changed on the medium, re-checks the media change count, sets the write policy, reports, and
// either queues the VCB and announces the volume or removes every object it built.
//
// No step writes to a medium the mount does not know as its own, or to one that a cartridge switch,
// the cartridge memory's setting or RecInhibit protects: the automatic format needs a disc that read
// back as blank, the recognition-area rewrite and the cartridge-memory write-backs a volume that
// carries this system's format record.
#include "mount/mount_sequence.h"

#include <algorithm>
#include <cstring>

#include "drive/diagnostic_logs.h"
#include "drive/drive_command.h"
#include "fs_cache/fs_cache.h"
#include "storage/control_codes.h"
#include "structures/fcb_lifecycle.h"
#include "structures/metadata_map.h"
#include "structures/ymfs_procs.h"
#include "support/kbuffer.h"
#include "tracks/status_lines.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kResultTextBytes = 2048;
constexpr ULONG kResultTextLimit = 2046;
constexpr ULONG kDeviceCharacteristicsMask = 0x1D;

// What the mount knows while it runs.
struct Mount {
  PIRP_CONTEXT IrpContext;
  PDEVICE_OBJECT Target;
  PVPB Vpb;
  PVCB Vcb = nullptr;
  PDEVICE_OBJECT VolumeDevice = nullptr;
  WCHAR DriveLetter = u'?';
  ULONG DriveType = 0;
  ULONG ChangeCount = 0;
  UCHAR ForceRawMount = 0;
  UCHAR RawMountFlags = 0;
  UCHAR MediumType = 0;
  UCHAR Rewritable = 0;
  UCHAR Unrecordable = 0;
  ULONG ErrorWindow = 0;
  UCHAR SizeRecognized = 0;
  LONGLONG Length = 0;
  ULONG VolumeSectors = 0;
  UCHAR UseFsCache = 0;
  UCHAR FsCacheNewlyCreated = 0;
  bool MountNewVolume = false;
  bool MountSuccess = false;
  UCHAR NeedDiscChange = 0;
  bool VerifyWasSet = false;
  bool Formatted = false;
  bool BackTracked = false;
  bool NextTrackMounted = false;
  bool LocationRepaired = false;
  bool VdsRepaired = false;
  bool WriteProtectionSet = false;
  bool KnownOwnVolume = false;  // the cartridge memory's format record is this system's, CRC good
  bool CmRecordCrcBad = false;
  bool IntegrityOpen = false;
  ULONG DiscStatus = 0;
  ULONG Tracks = 0;
  UCHAR LastWrittenFound = 0;
  UCHAR SecondIndication = 0;
  bool MountResourceHeld = false;
  bool RestorePoint = false;  // the volume was mounted (or refused) at a rollback request's restore point
  PWSTR ResultText = nullptr;
  WCHAR* VolumeName = nullptr;
  UCHAR MetaFeTime[12] = {};
  ULONG MetaFeLsn = 0;
  ULONG MirrorFeLsn = 0;
};

void ResultText(Mount& m, PCWSTR Text) {
  if (m.ResultText) RtlStringCbPrintfW(m.ResultText, kResultTextLimit, u"%ws", Text);
}

// The raw marking of the mount: the change logged unless the volume is already so marked, the reasons
// ORed in, the report, the alarm code and the medium released while the volume is good, and the drive
// alarm unless the mount or the site suppresses it.
void MarkVolumeRaw(Mount& m, ULONG Status, ULONG Reasons, bool Alarm = true, ULONG LogNumber = 1) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  const bool already =
      info.MountStatus == Status && (info.WriteProtectReasonFlags & Reasons) && info.AccessMode == RWKFS_ACCESS_MODE_RAW;
  if (!already) {
    YmfsLog(1, 'I', vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
            info.WriteProtectReasonFlags, info.AccessMode, Status, Reasons, RWKFS_ACCESS_MODE_RAW, LogNumber);
  }
  info.MountStatus = Status;
  info.AccessMode = RWKFS_ACCESS_MODE_RAW;
  info.WriteProtectReasonFlags |= Reasons;
  YmfsUtilLogVolumeStatusIfChanged(vcb, '2', u"Changing the state of the volume finished. ");
  if (vcb->VcbCondition == VcbGood) {
    YmfsCheckDriveAlarmCodeForLog(m.IrpContext, vcb, m.Target, TRUE);
    YmfsPerformMediaRemoval(m.IrpContext, m.Target, vcb->DriveType, 0, FALSE, 0, TRUE);
  }
  if (Alarm && !vcb->SuppressAlarm) RwkfsrSetAlarm(m.IrpContext, vcb, 0);
}

// The mount information before a step whose failure puts it back.
struct Saved {
  RWKFS_MOUNT_INFORMATION Info;
  explicit Saved(PVCB Vcb) : Info(Vcb->MountInfo) {}
  void Restore(PVCB Vcb) const { Vcb->MountInfo = Info; }
};

void Fail(Mount& m, ULONG Status, ULONG Reasons) {
  m.Vcb->MountInfo.MountStatus = Status;
  m.Vcb->MountInfo.WriteProtectReasonFlags |= Reasons;
}

NTSTATUS Scsi(Mount& m, const UCHAR* Cdb, UCHAR DataIn, PVOID Data, ULONG Length, ULONG Timeout = 60) {
  return YmfsPerformScsiCmd(m.IrpContext, m.Target, Cdb, 12, DataIn, Data, Length, Timeout, nullptr, nullptr);
}

// MECHANISM STATUS: the slot in the drive (-1 when the mechanism holds none), the slot count and the
// cartridge write-protect switch.
NTSTATUS MechanismStatus(Mount& m, LONG* Slot, UCHAR* Slots, bool* SwitchSet) {
  UCHAR reply[12] = {};
  const UCHAR cdb[12] = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 12};
  const NTSTATUS status = Scsi(m, cdb, SCSI_IOCTL_DATA_IN, reply, sizeof(reply));
  if (!NT_SUCCESS(status)) {
    *Slots = 12;
    return status;
  }
  *Slot = (reply[1] >> 5) == 1 ? ((reply[1] & 7) << 5 | (reply[0] & 0x1F)) : -1;
  *Slots = reply[5];
  *SwitchSet = reply[9] & 1;
  return status;
}

void NoteSlot(Mount& m, LONG Slot) {
  m.Vcb->SlotNumber = static_cast<ULONG>(Slot);
  if (Slot >= 0) YmfsLog(2, 'D', m.Vcb, u"Current slot number:%d", Slot);
}

// The disc's unique ID (INQUIRY page C1h), kept when the last written disc is in the drive.
NTSTATUS ReadDiscUniqueId(Mount& m) {
  PVCB vcb = m.Vcb;
  if (vcb->DiscUniqueIdValid && vcb->LastWrittenSlot == vcb->SlotNumber) return STATUS_SUCCESS;
  UCHAR page[18] = {};
  const UCHAR cdb[12] = {0x12, 0x01, 0xC1, 0, sizeof(page)};
  const NTSTATUS status = Scsi(m, cdb, SCSI_IOCTL_DATA_IN, page, sizeof(page));
  if (NT_SUCCESS(status) && vcb->LastWrittenSlot == vcb->SlotNumber) {
    std::copy(std::begin(page), std::end(page), vcb->DiscUniqueId);
    vcb->DiscUniqueIdValid = 1;
  }
  return status;
}

PCWSTR ProcessName(PVCB Vcb, WCHAR (&Buffer)[32]) {
  ULONG length = sizeof(Buffer) - sizeof(WCHAR);
  RtlZeroMemory(Buffer, sizeof(Buffer));
  if (NT_SUCCESS(RwkfsrGetProcessImageName(Vcb, Buffer, &length, FALSE)) && Buffer[0]) return Buffer;
  return PsGetCurrentProcessId() == reinterpret_cast<HANDLE>(4) ? u"System process" : u"fail to get";
}

// ---- The checks with the VCB (steps 10 to 13) ----------------------------------------------------------

// Returns false when the mount stops.
bool DriveIdentity(Mount& m) {
  PVCB vcb = m.Vcb;
  NTSTATUS status = RwkfsrGetProductSNO(m.IrpContext, m.Target, vcb, vcb->DriveSerialNumber,
                                        sizeof(vcb->DriveSerialNumber), nullptr);
  if (!NT_SUCCESS(status)) {
    Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    ResultText(m, u"Mount fail.(reason:3.1 device command)");
    YmfsLog(1, 'E', vcb, u"Retrieve Product SNO with INQUIRY 80H err %08X", status);
    return false;
  }
  UCHAR inquiry[36] = {};
  const UCHAR cdb[12] = {0x12, 0, 0, 0, sizeof(inquiry)};
  status = Scsi(m, cdb, SCSI_IOCTL_DATA_IN, inquiry, sizeof(inquiry));
  if (!NT_SUCCESS(status)) {
    Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    YmfsLog(1, 'W', vcb, u"WriteProtect ON Status = %X", status);
    ResultText(m, u"Mount fail.(reason:3 device command)");
    return false;
  }
  std::copy_n(inquiry + 8, 8, vcb->DriveVendorId);
  std::copy_n(inquiry + 16, 16, vcb->DriveProductId);
  std::copy_n(inquiry + 32, 4, vcb->DriveRevision);
  std::copy_n(inquiry + 32, 4, vcb->ProductRevision);
  m.MountNewVolume = m.DriveType != 0;
  return true;
}

// The mount of the volume at the rollback request's restore point: the disc of the last written slot,
// its anchor and descriptor sequence, then the restore point's metadata. The volume is read-only; the
// cache, the structure reading and the completion work of a normal mount do not run.
void RestorePointMount(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  m.RestorePoint = true;
  info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
  YmfsLog(1, 'I', vcb, u"WriteProtect ON by UseRollbackPoint");
  UCHAR attribute[12] = {};
  NTSTATUS status = RwkfsrPerformReadAttribute(vcb, m.IrpContext, 0, 0x0D00, attribute, sizeof(attribute));
  if (!NT_SUCCESS(status)) {
    info.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    YmfsLog(1, 'E', vcb, u"ReadAttribute error to get MSLN. Then set RBSLN(%d) as MSLN.", vcb->RollbackPoint.SlotNumber);
    vcb->LastWrittenSlot = vcb->RollbackPoint.SlotNumber;
  } else {
    vcb->LastWrittenSlot = attribute[9];
  }
  bool failed = false;
  if (vcb->LastWrittenSlot != vcb->SlotNumber) {
    KeWaitForSingleObject(&vcb->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
    YmfsLog(2, 'D', vcb,
            u"--------------------------------------->>\nCall DiscChange(LAST_WRITTEN_SLOT). From:%02d, To:%02d\n"
            u"<<---------------------------------------",
            vcb->SlotNumber, vcb->LastWrittenSlot);
    PWSTR caller = YmfsAllocateCallerName(u"MountVolume");
    status = RwkfsrDiscChangeforVarious(m.IrpContext, vcb, LAST_WRITTEN_SLOT, caller);
    YmfsFreeCallerName(caller);
    KeReleaseMutex(&vcb->DriveCommandMutex, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"disc change error. error Status=%08X", status);
      failed = true;
    }
  }
  if (!failed) {
    ULONG lastLba = 0, bytesPerBlock = 0;
    IO_STATUS_BLOCK iosb{};
    status = RwkfsrReadCapacity(m.IrpContext, m.Target, vcb, SLOT_NO_CHANGE, &lastLba, &bytesPerBlock, &iosb);
      if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Fail to read capacity in rollback, error Status=%x", status);
      failed = true;
    } else {
      Saved saved(vcb);
      UCHAR vdsFailed = 0, avdpFailed = 0;
      status = RwkfsrParseAVDP_VDS(m.IrpContext, vcb, lastLba + 1, &vdsFailed, &avdpFailed, &m.NeedDiscChange);
          if (!NT_SUCCESS(status)) {
        MvdsCache(vcb).Free();
        RvdsCache(vcb).Free();
        saved.Restore(vcb);
        failed = true;
      }
      if (vdsFailed) {
        UCHAR repaired = 0, repairFailed = 0;
        UCHAR sense[18] = {};
        status = RwkfsrRepairVDS_R_AND_RE(m.IrpContext, m.Target, vcb, sense, &lastLba, &repaired, &repairFailed);
        failed = !NT_SUCCESS(status) || repairFailed;
      }
    }
  }
  if (!failed) {
    // The restore point's mount reads no integrity sequence: the descriptors the rollback writes carry
    // this driver's implementation identifier and revision, as a volume it formatted.
    YmfsMakeEntityId(vcb, vcb->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID);
    vcb->UdfRevision = vcb->IsREMedium ? 0x0250 : 0x0260;
    if (vcb->IsREMedium) {
      status = RwkfsrMakeDefectMap(m.IrpContext, vcb);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"Failed to make DFL with Status %08X", status);
        failed = true;
      }
    } else {
      ULONG discStatus = 0;
      IO_STATUS_BLOCK discIosb{};
      status = YmfsrReadDiscInfomation(m.IrpContext, m.Target, vcb, SLOT_NO_CHANGE, &discStatus, &m.Tracks, nullptr,
                                       nullptr, &discIosb, FALSE, nullptr, nullptr, TRUE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"Fail to read Disc Information with Status %08X", status);
        failed = true;
      }
    }
  }
  if (failed) {
    info.VolumeStatus = 0;
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    return;
  }
  status = MountFromRestorePoint(m.IrpContext, vcb, &m.MetaFeLsn, m.MetaFeTime);
  if (!NT_SUCCESS(status)) {
    info.VolumeStatus = 0;
    // A drive that does not hold the restore point's disc was marked raw there as a drive error.
    if (info.AccessMode != RWKFS_ACCESS_MODE_RAW) {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_METADATA_WRITE,
                    RWKFS_WRITE_PROTECT_BY_DRIVER | RWKFS_WRITE_PROTECT_RESTORE_POINT);
    }
    return;
  }
  info.WriteProtectReasonFlags &= ~RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
  const UCHAR state = vcb->RollbackOperationMode == 1 ? 5 : vcb->RollbackOperationMode == 2 ? 6 : 4;
  info.VolumeStatus = static_cast<UCHAR>(((info.VolumeStatus & 0xF0) & ~0x10) | 0x80 | state);
  m.MountSuccess = true;
}

bool CartridgeChecks(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  if (!NT_SUCCESS(YmfsParseRegistrySettings(m.IrpContext, vcb)) && (info.MountStatus & 0x80000001) &&
      (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_BY_DRIVER)) {
    return false;
  }
  if (!vcb->DscChngWtchTick) {
    vcb->DscChngWtchTick = static_cast<ULONG64*>(
        ExAllocatePoolWithTag(NonPagedPool, std::max<ULONG>(vcb->DscChngWtchSteps, 1) * 8, jov::PoolTag("MqCT")));
  }
  if (!vcb->DscChngWtchTick) {
    Fail(m, RWKFS_MOUNT_STATUS_INTERNAL, RWKFS_WRITE_PROTECT_BY_DRIVER);
    YmfsLog(1, 'W', vcb, u"Cannot allocate DscChngWtchTick. Do Read Only Mount.");
    return false;
  }
  RtlZeroMemory(vcb->DscChngWtchTick, vcb->DscChngWtchSteps * 8);
  // The mount's own disc changes are no user's: the watch counts none of them until the mount ends.
  vcb->DiscChangeWatchSuspended = TRUE;
  vcb->IsREMedium = m.Rewritable;
  info.MediumType = m.MediumType;
  if (m.MediumType == 0xF1 || m.MediumType == 0xF2) {
    vcb->VerifyOnWrite = 1;
    vcb->DefaultVolumeType = 0;
  }
  YmfsLog(2, 'D', vcb, u"VerifyOnWrite: %d", vcb->VerifyOnWrite);
  if (m.DriveType >= RWKFS_DRIVE_TYPE_FIRST_GEN3 && m.MediumType != 0xF1 && m.MediumType != 0xF2) {
    YmfsLog(1, 'I', vcb, u"Gen1 Cartridge is Unrecordable for Gen3 Drive.");
    m.Unrecordable = 1;
  }
  if (m.Unrecordable) {
    YmfsLog(1, 'I', vcb, u"This Media is Unrecordable. MediumType=0x%X", m.MediumType);
    vcb->VcbState |= VCB_STATE_UNRECORDABLE_MEDIA;
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED;
  }
  if (m.MediumType == 0xF2) {
    vcb->MaxVolumeInfoWriteSize = 0x80000;
    if (m.DriveType == RWKFS_DRIVE_TYPE_FIRST_GEN3) {
      ULONG query[3] = {1 /* StorageAdapterProperty */, 0};
      UCHAR adapter[32] = {};
      IO_STATUS_BLOCK iosb{};
      const NTSTATUS status = YmfsPerformDevIoCtrl(m.IrpContext, IOCTL_STORAGE_QUERY_PROPERTY, m.Target, query,
                                                   sizeof(query), adapter, sizeof(adapter), FALSE, TRUE, &iosb, FALSE);
      ULONG maximum = 0;
      std::memcpy(&maximum, adapter + 8, sizeof(maximum));
      if (!NT_SUCCESS(status) || maximum != 0x100000) {
        vcb->MaxVolumeInfoWriteSize = 0x10000;
        YmfsLog(1, 'I', vcb, u"Maximum write size of volume information = 64KiB");
      }
    }
  }
  vcb->ChangeCount = vcb->IsManualChangeMode ? 0 : m.ChangeCount;

  UCHAR readOnly = 0, firstIndication = 0, slotUnread = 0, cmSlot = 0xFF;
  USHORT mediumInfo = 0;
  NTSTATUS status = RwkfsrIsCorrespondMedia(m.IrpContext, m.Target, vcb, &readOnly, nullptr, &firstIndication,
                                            &mediumInfo, &slotUnread, &cmSlot);
  if (!NT_SUCCESS(status) && vcb->IsManualChangeMode) {
    YmfsLog(1, 'E', vcb,
            u"Though READ_ATTRIBUTE command( 0408h-0409h\u30011100h-1102h ) is wrong, continue to Mount Process. "
            u"MediaCheckStatus=0x%0X.",
            status);
    status = STATUS_SUCCESS;
  }
  m.SecondIndication = slotUnread;
  if (!NT_SUCCESS(status) && readOnly) {
    info.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    YmfsLog(1, 'W', vcb, u"Unsupported Media, but might be unformated media");
  } else if (!NT_SUCCESS(status)) {
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
    return false;
  } else {
    vcb->LastWrittenSlot = cmSlot;
  }
  if (vcb->IsManualChangeMode) {
    UCHAR type = 0, rewritable = 0, unrecordable = 0, failed = 0;
    ULONG window = 0;
    if (!NT_SUCCESS(RwkfsrCheckMediumTypeToModeSense(m.IrpContext, m.Target, vcb, &type, &rewritable, nullptr, FALSE,
                                                     &unrecordable, &window, &failed))) {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
      return false;
    }
    vcb->IsREMedium = rewritable;
    info.MediumType = type;
  }

  UCHAR rawMount = 0, foreign = 0, recordUnusable = 0, allOnes = 0;
  RWKFS_CM_BACK_INFO back{};
  status = RwkfsrIsCorrespondFormat(m.IrpContext, m.Target, vcb, &rawMount, &foreign, nullptr, &recordUnusable, &back,
                                    &allOnes);
  m.CmRecordCrcBad = recordUnusable != 0;
  m.KnownOwnVolume = NT_SUCCESS(status) && !recordUnusable;
  YmfsParseRegistrySettingsForRawMountFlags(m.IrpContext, vcb, m.DriveLetter, &m.RawMountFlags);
  if (m.RawMountFlags) {
    YmfsLog(1, 'I', vcb, u"raw mount flags enable(registry settings)");
    vcb->VcbState |= VCB_STATE_FLAG_RAW_REQUESTED;
    RwkfsrSetDeviceInfoForRawMountFlags(m.IrpContext, m.Target, vcb, nullptr);
    status = STATUS_IO_DEVICE_ERROR;
    rawMount = foreign = 1;
  }
  if (!NT_SUCCESS(status) && vcb->IsManualChangeMode && !m.RawMountFlags) {
    YmfsLog(1, 'E', vcb,
            u"Though READ_ATTRIBUTE command( 1500h ) is wrong, continue to Mount Process. MediaCheckStatus=0x%0X.",
            status);
    status = STATUS_SUCCESS;
  }
  if (!NT_SUCCESS(status) && rawMount && (info.WriteProtectReasonFlags == 0 || m.RawMountFlags)) {
    info.MediumType = m.MediumType;
    info.VolumeStatus = 0;
    if (!foreign) {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_NOT_SUPPORTED, RWKFS_WRITE_PROTECT_BY_DRIVER);
    } else {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_MOUNT, RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED, !m.RawMountFlags);
    }
    return false;
  }
  if (YmfsData.AccessPolicy == 0) {
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
    YmfsLog(1, 'W', vcb, u"Registry is set to ReadOnly. Do Read Only Mount");
  }
  YmfsParseRegistrySettingsForYmudfsr(m.IrpContext, vcb);
  YmfsParseRegistrySettingsForRollback(m.IrpContext, vcb);

  // A back-track left unfinished on a rewritable medium is resumed before anything is read.
  if (m.Rewritable && firstIndication == 0 && (mediumInfo >> 8) == 0 && back.Code != 0 && !recordUnusable) {
    if (info.WriteProtectReasonFlags != 0) {
      info.VolumeStatus = 0;
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_FILE_STRUCTURE, info.WriteProtectReasonFlags, false);
      return false;
    }
    const ULONG mode = back.Code == 1 && back.Value == 0 ? 5 : 4;
    const UCHAR request = vcb->UseRollbackPoint;
    if (mode == 4) vcb->UseRollbackPoint = 1;
    vcb->BackInfo.BackTrackVSN = back.Code;
    vcb->BackInfo.LsnPair = back.Value;
    status = RwkfsrBackTrackRoutineRE(m.IrpContext, vcb, m.Target, mode, allOnes, TRUE);
    vcb->UseRollbackPoint = request;
    if (!NT_SUCCESS(status)) return false;
    vcb->BackInfo = {};
    vcb->BackTrackInformation = {};
    m.BackTracked = true;
    vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
    m.DiscStatus = RwkfsrIsBlankVRSArea(m.IrpContext, m.Target) ? 0 : 1;
    m.Tracks = 1;
  }

  LONG slot = -1;
  UCHAR slots = 12;
  bool switchSet = false;
  status = MechanismStatus(m, &slot, &slots, &switchSet);
  vcb->TotalNumberOfDiscs = slots;
  if (!NT_SUCCESS(status)) {
    if (info.WriteProtectReasonFlags == 0) {
      Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
      ResultText(m, u"Mount fail.(reason:5 device command)");
      YmfsLog(1, 'E', vcb, u"Check cartridge write protection err %08X", status);
      return false;
    }
    YmfsLog(1, 'I', vcb, u"Check cartridge write protection %08X, But already Set ReadOnly", status);
  } else {
    NoteSlot(m, slot);
    if (switchSet) {
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH;
      YmfsLog(1, 'I', vcb, u"Slot:%d disc mechanism status write protected. CWP = %X", slot, 1);
    }
  }
  UCHAR protect = 0;
  if (NT_SUCCESS(RwkfsrGetWriteProtect(m.IrpContext, vcb, &protect)) && protect) {
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_SETTING;
    YmfsLog(1, 'I', vcb, u"WriteProtect On in CM");
  }
  if (vcb->UseRollbackPoint) {
    RestorePointMount(m);
    return false;
  }

  if (m.DriveLetter == u'?') {
    RwkfsrUtilLog(vcb, '2', u"Windows cannot assign a drive letter to the JOV Drive. Please see the ReleaseNotes for a "
                            u"solution.");
    WCHAR name[32];
    YmfsLog(1, 'E', vcb, u"<FS>Process=%ws ID=%llx refused mount because no drive letter", ProcessName(vcb, name),
            reinterpret_cast<ULONG64>(PsGetCurrentProcessId()));
    vcb->SuppressAlarm = 1;
    return false;
  }
  return true;
}

// ---- The structure source, the device number and the disc (steps 13.20 to 13.32) -------------------

bool ExclusiveModeCheck(Mount& m, ULONG DeviceNumber) {
  PVCB vcb = m.Vcb;
  ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
  WCHAR name[32];
  YmfsLog(1, 'I', vcb, u"<FS>Process=%ws ID=%llx ExclusiveMountMode check start", ProcessName(vcb, name),
          reinterpret_cast<ULONG64>(PsGetCurrentProcessId()));
  bool refused = false;
  for (PLIST_ENTRY link = YmfsData.VcbQueue.Flink; link != &YmfsData.VcbQueue; link = link->Flink) {
    PVCB other = CONTAINING_RECORD(link, VCB, VcbLinks);
    YmfsLog(2, 'D', vcb, u"ExistingVcb[%wc:%p] DeviceNumber=%lu", other->DosName, other, other->DeviceNumber);
    if (other->DeviceNumber != DeviceNumber) continue;
    YmfsLog(1, 'I', vcb, u"found [%wc:%p] DeviceNumber=%lu ExclusiveMountMode=%d", other->DosName, other,
            other->DeviceNumber, other->ExclusiveMountMode);
    if (other->ExclusiveMountMode) {
      YmfsLog(1, 'I', vcb, u"ExclusiveMountMode is already entered");
      vcb->SuppressAlarm = 1;
      refused = true;
      break;
    }
  }
  if (!refused) vcb->DeviceNumber = DeviceNumber;
  ExReleaseResourceLite(&YmfsData.GlobalResource);
  return !refused;
}

bool CacheAndDisc(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  NTSTATUS status = RwkfsrFsManagementCache(m.IrpContext, vcb, &m.UseFsCache, &m.FsCacheNewlyCreated);
  if (m.UseFsCache) {
    vcb->VcbState |= VCB_STATE_FLAG_FS_CACHE_IN_USE;
    YmfsLog(1, 'I', vcb, u"Mount use FS Cache data");
    m.DiscStatus = 1;
    m.Tracks = vcb->IsREMedium ? 1 : 2;
    if (!vcb->IsREMedium) {
      UCHAR finalized = 0, sequence = 0;
      status = RwkfsrIsLVIDFinalizedFromFSCache(m.IrpContext, vcb, m.VolumeSectors, &finalized, &sequence);
      if (!NT_SUCCESS(status)) {
        // The cache cannot be trusted: it goes, and the volume is raw rather than mounted from it.
        RwkfsrFsManagementCacheClose(vcb);
        RwkfsrFsManagementCacheDelete(m.IrpContext, vcb);
        m.UseFsCache = 0;
        vcb->VcbState &= ~VCB_STATE_FLAG_FS_CACHE_IN_USE;
        YmfsLog(1, 'I', vcb, u"Read LVID Info failed. Status=0x%08X", status);
        MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_BY_DRIVER, false);
        return false;
      }
      if (finalized) {
        YmfsLog(1, 'I', vcb, u"Finalized media.");
        m.DiscStatus = 2;
      }
    }
  } else if (m.FsCacheNewlyCreated) {
    YmfsLog(1, 'I', vcb, u"Mount use Disk data and FS Cache data are newly created.");
  } else {
    YmfsLog(1, 'I', vcb, u"Mount use Disk data. Not FS Cache Mode.");
    info.MountStatus = RWKFS_MOUNT_STATUS_NO_FS_CACHE;
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
    YmfsLog(1, 'E', vcb, u"<FS>FS Cache file path access failed. Status = %08X", status);
    vcb->SuppressAlarm = 1;
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_NO_FS_CACHE, RWKFS_WRITE_PROTECT_BY_DRIVER);
    return false;
  }

  struct {
    ULONG DeviceType, DeviceNumber, PartitionNumber;
  } number{};
  IO_STATUS_BLOCK iosb{};
  status = YmfsPerformDevIoCtrl(m.IrpContext, IOCTL_STORAGE_GET_DEVICE_NUMBER, m.Target, nullptr, 0, &number,
                                sizeof(number), FALSE, TRUE, &iosb, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"IOCTL_STORAGE_GET_DEVICE_NUMBER error %08X", status);
    return false;
  }
  YmfsLog(1, 'I', vcb, u"DeviceType=0x%X DeviceNumber=%lu PartitionNumber=%lu", number.DeviceType, number.DeviceNumber,
          number.PartitionNumber);
  if (!ExclusiveModeCheck(m, number.DeviceNumber)) return false;

  if (!m.UseFsCache && !m.BackTracked) {
    ULONG formatStatus = 0, tracks = 0;
    UCHAR slot = 0xFF, found = 1, cmSlot = 0xFF;  // the search clears found when it has no answer
    RwkfsrLastWrittenDiscSearch(m.IrpContext, m.Target, vcb, m.VolumeSectors, &formatStatus, &tracks, &slot, &found,
                                nullptr, &cmSlot);
    m.LastWrittenFound = found;
    if (!found) {
      if (info.WriteProtectReasonFlags == 0) {
        MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_READ, RWKFS_WRITE_PROTECT_BY_DRIVER);
        return false;
      }
      if ((info.MountStatus & RWKFS_MOUNT_STATUS_CANNOT_HANDLE) == RWKFS_MOUNT_STATUS_CANNOT_HANDLE &&
          (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED)) {
        MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED);
        return false;
      }
      // Nothing was read: the disc is not known to be blank, so it is never formatted.
      m.DiscStatus = 3;
    } else {
      m.DiscStatus = formatStatus;
      m.Tracks = tracks;
      if (m.SecondIndication == 1 && !(info.WriteProtectReasonFlags & (RWKFS_WRITE_PROTECT_DRIVE_ERROR |
                                                                       RWKFS_WRITE_PROTECT_RESTORE_POINT))) {
        RwkfsrJovDtaCtrlModePageUseModeSelectSet(m.IrpContext, vcb, m.Target, TRUE, slot, FALSE, 0, nullptr);
      }
      vcb->LastWrittenSlot = slot;
      if (cmSlot != slot && (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_BY_DRIVER)) {
        YmfsLog(1, 'I', vcb, u"Last Written Slot are different.CM[%d] Search[%d]", cmSlot, slot);
        YmfsLog(1, 'I', vcb, u"Not FS Cache Mode.");
        m.FsCacheNewlyCreated = 0;
      }
    }
  }
  LONG slot = -1;
  UCHAR slots = 12;
  bool switchSet = false;
  if (NT_SUCCESS(MechanismStatus(m, &slot, &slots, &switchSet)) && slot >= 0) {
    status = RwkfsrNonReplaceAreaSet(m.IrpContext, vcb, m.Target, SLOT_NO_CHANGE, nullptr);
    if (!NT_SUCCESS(status)) {
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
      YmfsLog(1, 'E', vcb, u"Failed to NonReplaceAreaSet. Do Read Only Mount. Status %08X", status);
    }
  }
  return true;
}

// What the disc's first track starts with: the anchor at sector 256 and the primary volume descriptor
// that opens the main volume descriptor sequence it names, with their tags; the descriptor's
// implementation identifier tells this system's format from another's.
enum class FormatStart { kNone, kOwn, kOther };
FormatStart ReadFormatStart(Mount& m, char* implementation = nullptr) {
  KPooledBuffer sector;
  sector.Allocate(KPOOL_NONPAGED, 2048, jov::PoolTag("MqOF"));
  if (!sector.Buffer) return FormatStart::kNone;
  jov::TerminationHandler release([&] { sector.Free(); });
  auto* bytes = static_cast<PUCHAR>(sector.Buffer);
  const auto read = [&](ULONG lsn, USHORT tag) {
    if (!NT_SUCCESS(YmfsPerformDiskRead(m.IrpContext, m.Vcb, SLOT_NO_CHANGE, bytes, lsn, 1, TRUE, 0, FALSE)) ||
        (bytes[0] | bytes[1] << 8) != tag) {
      return false;
    }
    UCHAR sum = 0;  // the tag checksum: bytes 0-3 and 5-15
    for (int i = 0; i < 16; ++i) sum = static_cast<UCHAR>(sum + (i == 4 ? 0 : bytes[i]));
    return sum == bytes[4];
  };
  if (!read(256, 2)) return FormatStart::kNone;
  ULONG mainSequence = 0;
  std::memcpy(&mainSequence, bytes + 20, sizeof mainSequence);
  if (!read(mainSequence, 1)) return FormatStart::kNone;
  constexpr size_t kIdentifierAt = 389, kIdentifierLength = 23;  // the implementation identifier's name
  if (implementation) {
    size_t n = 0;
    for (; n < kIdentifierLength && bytes[kIdentifierAt + n] >= 0x20 && bytes[kIdentifierAt + n] < 0x7F; ++n) {
      implementation[n] = static_cast<char>(bytes[kIdentifierAt + n]);
    }
    implementation[n] = 0;
  }
  return std::memcmp(bytes + kIdentifierAt, "*Zarv JOVFS", 11) == 0 ? FormatStart::kOwn : FormatStart::kOther;
}

// A disc that holds data but a volume another system formatted (its own anchor and primary volume
// descriptor, another implementation) is recognised before any command that assumes this system's
// layout: it is raw, as a volume of a foreign implementation, and nothing is written on it.
bool ForeignVolume(Mount& m) {
  if (m.UseFsCache || (m.DiscStatus != 1 && m.DiscStatus != 2)) return false;
  char implementation[24] = {};
  if (ReadFormatStart(m, implementation) != FormatStart::kOther) return false;
  m.Vcb->MountInfo.VolumeStatus = 0;
  YmfsLog(1, 'W', m.Vcb, u"The disc holds a volume another system formatted (implementation \"%hs\"). Raw mount.",
          implementation);
  ResultText(m, u"Raw mount.(reason: volume of another system)");
  MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_MOUNT, RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED);
  return true;
}

// A write-once disc with two tracks whose second track is still open: its format stopped after the
// track reservation, before the end area with the second anchor was on the disc (a power loss drops
// what was not synchronised). Such a disc is formatted on (the format completes the end area), never
// mounted as it is; a disc of two tracks that another tool wrote is left as it is.
bool EndAreaOpen(Mount& m) {
  PVCB vcb = m.Vcb;
  if (vcb->IsREMedium || m.Tracks != 2 || m.DiscStatus != 1) return false;
  ULONG nwa = 0xFFFFFFFF, last = 0, blockBytes = 0;
  UCHAR damage = 0;
  IO_STATUS_BLOCK iosb{};
  if (!NT_SUCCESS(RwkfsrAutoFormatReadTrackInfomation(m.IrpContext, m.Target, vcb, SLOT_NO_CHANGE, 2, &nwa, nullptr,
                                                      nullptr, &damage, &iosb)) ||
      nwa == 0xFFFFFFFF ||
      !NT_SUCCESS(RwkfsrReadCapacity(m.IrpContext, m.Target, vcb, SLOT_NO_CHANGE, &last, &blockBytes, &iosb))) {
    return false;
  }
  if (nwa > last) return false;
  if (ReadFormatStart(m) != FormatStart::kOwn) {
    YmfsLog(1, 'I', vcb, u"Two tracks not written by this system's format: not formatted on.");
    return false;
  }
  YmfsLog(1, 'I', vcb, u"End area of the format not written. Track#2 NWA=0x%X, Last LSN=0x%X", nwa, last);
  return true;
}

// The automatic format of a blank medium; false when the mount stops.
bool BlankMedium(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  const bool blank =
      !m.UseFsCache && ((m.DiscStatus == 0 && !(!vcb->IsREMedium && m.Tracks == 2)) || EndAreaOpen(m));
  if (blank) {
    NTSTATUS status = ReadDiscUniqueId(m);
    if (!NT_SUCCESS(status)) {
      Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
      YmfsLog(1, 'W', vcb, u"WriteProtect ON Status = %X", status);
      ResultText(m, u"Mount fail.(reason:4 device command)");
      return false;
    }
    if (vcb->LastWrittenSlot != 0 && vcb->LastWrittenSlot != 0xFF) {
      vcb->SlotNumber = 0;
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_INTERNAL, RWKFS_WRITE_PROTECT_BY_DRIVER);
      return false;
    }
    vcb->SlotNumber = 0;
    LONG slot = -1;
    UCHAR slots = 12;
    bool switchSet = false;
    status = MechanismStatus(m, &slot, &slots, &switchSet);
    if (!NT_SUCCESS(status)) {
      Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
      YmfsLog(1, 'W', vcb, u"WriteProtect ON status = %X", status);
      ResultText(m, u"Mount fail.(reason:5 device command)");
      return false;
    }
    if (switchSet) info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH;
    if (info.WriteProtectReasonFlags != 0) {
      info.MediumType = m.MediumType;
      info.VolumeStatus = 0;
      YmfsLog(1, 'I', vcb, u"WRITE_PROTECT=%08X at blank media", info.WriteProtectReasonFlags);
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_NOT_FORMATTED, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
      return false;
    }
    vcb->Metadata.ExtSize = 0x10000;
    // An unknown type becomes the configured one; the information version in the other bits stays.
    if (vcb->VolTypeInfo & 0x80) {
      vcb->VolTypeInfo = static_cast<UCHAR>((vcb->VolTypeInfo & ~0x90) | (vcb->DefaultVolumeType ? 0x10 : 0));
    }
    // damaged: the medium was accepted (its serial number read); damageBit: track 1 is damaged.
    UCHAR damaged = 0, damageBit = 0;
    IO_STATUS_BLOCK iosb{};
    status = vcb->IsREMedium ? RwkfsrAutoFormatRE(m.IrpContext, vcb, m.Target, m.DriveType, &iosb, &damaged, TRUE,
                                                  nullptr, nullptr, FALSE)
                             : RwkfsrAutoFormat(m.IrpContext, vcb, m.Target, m.DriveType, &iosb, &damaged, &damageBit,
                                                TRUE, nullptr, nullptr, FALSE, FALSE);
    if (!NT_SUCCESS(status)) {
      m.DiscStatus = 3;
      YmfsLog(1, 'I', vcb, u"Auto format failed. Status=%08X", status);
      if (!damaged) {
        info.MediumType = m.MediumType;
        MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_CM_CONDITIONS);
        return false;
      }
      if (!vcb->IsREMedium && damageBit) {
        YmfsLog(1, 'E', vcb, u"Auto format failed for ReadTrackInfo(DamageBit set).");
        MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_READ, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
        return false;
      }
      return true;
    }
    m.Formatted = true;
    vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
    if (vcb->IsREMedium) {
      m.Tracks = 1;
      m.DiscStatus = 1;
    } else {
      ULONG discStatus = 0, tracks = 0;
      IO_STATUS_BLOCK discIosb{};
      status = YmfsrReadDiscInfomation(m.IrpContext, m.Target, vcb, SLOT_NO_CHANGE, &discStatus, &tracks, nullptr,
                                       nullptr, &discIosb, FALSE, nullptr, nullptr, TRUE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'W', vcb,
                u"Failed to read disc information(Mount process) with Status %08X. Do Read Only Mount.", status);
        info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
        info.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
        m.DiscStatus = 3;
      } else {
        m.DiscStatus = discStatus;
        m.Tracks = tracks;
      }
      if (m.DiscStatus != 1) return true;
    }
  }
  if (!m.UseFsCache && (m.Formatted || vcb->IsREMedium)) {
    UCHAR recognized = 0;
    const NTSTATUS status = RwkfsrRecognizeGetVolumeSize(m.IrpContext, vcb, m.Target, SLOT_NO_CHANGE, m.DriveType,
                                                         TRUE, &recognized, &m.Length, &m.VolumeSectors);
    if (!NT_SUCCESS(status)) {
      // The size of the disc is unknown: kept raw like the other failed device commands of this stage.
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
      return false;
    }
  }
  return true;
}

bool DiscChecks(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  if (ForeignVolume(m)) return false;
  LONG slot = -1;
  UCHAR slots = 12;
  bool switchSet = false;
  NTSTATUS status = MechanismStatus(m, &slot, &slots, &switchSet);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', vcb, u"Fail to get Current slot number. Status:0x%08X", status);
  } else {
    NoteSlot(m, slot);
  }
  vcb->TotalNumberOfDiscs = slots;
  status = YmfsControlWriteProtection(m.IrpContext, vcb, TRUE, TRUE, static_cast<SHORT>(0xFFFF));
  if (!NT_SUCCESS(status)) {
    Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    ResultText(m, u"Mount fail.(reason:4.1 device command)");
    YmfsLog(1, 'E', vcb, u"WriteProtection Control err %08X", status);
    return false;
  }
  m.WriteProtectionSet = true;

  UCHAR sense[18] = {};
  bool fromCache = false;
  if (m.UseFsCache && vcb->LastWrittenSlot != vcb->SlotNumber) {
    if (!NT_SUCCESS(RwkfsrFsManagementCacheReadMediaInfo(m.IrpContext, vcb))) {
      RwkfsrFsManagementCacheClose(vcb);
      RwkfsrFsManagementCacheDelete(m.IrpContext, vcb);
      YmfsLog(1, 'E', vcb, u"Read Media Info from FS Cache File is failed.");
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_BY_DRIVER, false);
      return false;
    }
    fromCache = true;
  }
  if (fromCache) {
    vcb->IsUseMediaInfo = 1;
  } else if (!NT_SUCCESS(status = RwkfsrGetMediaInfo(m.IrpContext, vcb, sense))) {
    YmfsLog(1, 'E', vcb, u"Read Media Info with SCSI command is failed.");
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    return false;
  }

  vcb->TrackCount = m.Tracks;
  info.VolumeStatus &= 0xF0;
  if (m.DiscStatus == 3) {
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED);
    return false;
  }
  if (m.DiscStatus == 0) {
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_NOT_FORMATTED, RWKFS_WRITE_PROTECT_BY_DRIVER);
    return false;
  }
  if (!vcb->IsREMedium && m.DiscStatus == 2) {
    YmfsLog(1, 'I', vcb, u"Disc is Finalized, do Read Only Mount.");
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FINALIZED_MEDIA;
  } else if (!vcb->IsREMedium && m.Tracks != 2) {
    YmfsLog(1, 'I', vcb, u"Illiegal Number of Tracks(%d). do Read Only Mount.", m.Tracks);
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
  }
  if (m.LastWrittenFound || (m.UseFsCache && static_cast<LONG>(vcb->SlotNumber) >= 0)) {
    status = ReadDiscUniqueId(m);
    if (!NT_SUCCESS(status)) {
      Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
      ResultText(m, u"Mount fail.(reason:4 device command)");
      YmfsLog(1, 'E', vcb, u"Retrieve Media Unique ID with INQUIRY C1H err %08X", status);
      return false;
    }
  }
  if (!m.UseFsCache) {
    UCHAR type = 0;
    status = RwkfsrReadFormatCapacity(m.IrpContext, vcb, SLOT_NO_CHANGE, &type);
    if (!NT_SUCCESS(status)) {
      ResultText(m, u"Raw mount.(reason:7 device command)");
      YmfsLog(1, 'E', vcb, u"Checking ReadFormatCapacitiesData DescriptorCode err %08X", status);
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_READ, RWKFS_WRITE_PROTECT_BY_DRIVER, false);
      return false;
    }
    if (type == 1) {
      Fail(m, RWKFS_MOUNT_STATUS_NOT_FORMATTED, RWKFS_WRITE_PROTECT_BY_DRIVER);
      ResultText(m, u"Raw mount.(reason:8 blank media.)");
      YmfsLog(1, 'I', vcb, u"ReadFormatCapacitiesData DescriptorCode Blank Media.");
      return false;
    }
    if (type != 2) {
      Fail(m, RWKFS_MOUNT_STATUS_CANNOT_READ, RWKFS_WRITE_PROTECT_BY_DRIVER);
      ResultText(m, u"Raw mount.(reason:8 unknown media.)");
      YmfsLog(1, 'E', vcb, u"ReadFormatCapacitiesData DescriptorCode Unknown");
      return false;
    }
  }
  RwkfsrFixTargetDeviceObject(m.IrpContext, vcb);
  if (m.VolumeSectors < RWKFS_SL_MIN_SECTORS) {
    Fail(m, RWKFS_MOUNT_STATUS_NOT_SUPPORTED, RWKFS_WRITE_PROTECT_BY_DRIVER);
    ResultText(m, u"Mount fail.(reason:6.1 volume size)");
    YmfsLog(1, 'I', vcb, u"VolumeSizeSects size is less than SL min size %08X. Do Read Only Mount.", m.VolumeSectors);
    return false;
  }
  return true;
}

// ---- Reading the volume (steps E to L) ------------------------------------------------------------------

void DropCache(Mount& m) {
  if (!m.UseFsCache) return;
  RwkfsrFsManagementCacheClose(m.Vcb);
  RwkfsrFsManagementCacheDelete(m.IrpContext, m.Vcb);
}

// Only the mirror's file entry of the metadata file was read: the volume is read through the mirror
// (the metadata file's own map is the mirror's), and nothing is written on it, since the metadata
// writers would write the lost main copy over the mirror's sectors.
void MountFromMirror(Mount& m) {
  PVCB vcb = m.Vcb;
  YmfsLog(1, 'W', vcb, u"Metadata File FE is unreadable. Mount from Metadata Mirror File. Read Only Mount.");
  PLARGE_MCB main = &vcb->Metadata.MetadataMCB;
  FsRtlTruncateLargeMcb(main, 0);
  LONGLONG vbn = 0, lbn = 0, count = 0;
  for (ULONG run = 0; FsRtlGetNextLargeMcbEntry(&vcb->Metadata.MirrorMetadataMCB, run, &vbn, &lbn, &count); ++run) {
    if (lbn != -1) FsRtlAddLargeMcbEntry(main, vbn, lbn, count);
  }
  vcb->Metadata.ExtSize = vcb->Metadata.MirrorExtSize;
  vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
}

// Writes a fresh recognition sequence at LBA 0; FALSE when every attempt failed.
bool RewriteVrs(Mount& m) {
  PVCB vcb = m.Vcb;
  KPooledBuffer image;
  image.Allocate(KPOOL_NONPAGED, 0x10000, jov::PoolTag("MqRB"));
  if (!image.Buffer) return false;
  RtlZeroMemory(image.Buffer, 0x10000);
  auto* bytes = static_cast<PUCHAR>(image.Buffer);
  const char* ids[] = {"BEA01", "NSR03", "TEA01"};
  for (int i = 0; i < 3; ++i) {
    PUCHAR d = bytes + 32768 + i * 2048;
    std::memcpy(d + 1, ids[i], 5);
    d[6] = 1;
  }
  NTSTATUS status = YmfsControlWriteProtection(m.IrpContext, vcb, FALSE, TRUE, 6);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"YmfsControlWriteProtectionForMount failed STS:0x%x", status);
    return false;
  }
  const bool large = m.MediumType == 0xF1 || m.MediumType == 0xF2;
  for (ULONG retry = 0; retry < std::max<ULONG>(vcb->MaxWriteMetaRetry, 1); ++retry) {
    const UCHAR sync[12] = {0x35};
    if (m.MediumType == 0xF2) {
      status = RwkfsReserveWrite(m.IrpContext, vcb, 0, 32);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x, retry=%u", 0, 32, status, retry);
        Scsi(m, sync, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, large ? 360 : 60);
        continue;
      }
    }
    RwkfsrClearCMCache(m.IrpContext, vcb);
    const UCHAR write[12] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 32};
    status = YmfsPerformScsiCmd(m.IrpContext, m.Target, write, 10, SCSI_IOCTL_DATA_OUT, bytes, 0x10000, 60, nullptr,
                                nullptr);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to write(10) with status %08X, retry=%u", status, retry);
      continue;
    }
    status = Scsi(m, sync, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, large ? 360 : 60);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to sync drive cache with status %08X, retry=%u", status, retry);
      continue;
    }
    return true;
  }
  return false;
}

bool ReadStructures(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  const bool writeOnce = !vcb->IsREMedium;
  NTSTATUS status;
  if (!m.UseFsCache) {
    Saved saved(vcb);
    const UCHAR suppress = vcb->SuppressAlarm;
    if (writeOnce) vcb->SuppressAlarm = 1;
    // The reader allocates the area it reads into; it is freed here whatever the outcome.
    KPooledBuffer area;
    jov::TerminationHandler releaseArea([&](bool) { area.Free(); });
    vcb->InhibitAlarm = writeOnce;
    status = YmfsParseVRS(m.IrpContext, vcb, &area, 0);
    vcb->InhibitAlarm = 0;
    vcb->SuppressAlarm = suppress;
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, writeOnce ? 'W' : 'E', vcb, u"Failed to parse VRS %08X", status);
      if (!writeOnce) {
        if (info.MountStatus == 0) MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_MOUNT, RWKFS_WRITE_PROTECT_BY_DRIVER, false);
        return false;
      }
      if (info.MountStatus == RWKFS_MOUNT_STATUS_NOT_FORMATTED) {
        MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_NOT_FORMATTED, RWKFS_WRITE_PROTECT_BY_DRIVER);
        return false;
      }
      YmfsLog(1, 'W', vcb, u"Failed to parse VRS and make VRS image Status=%08X", status);
      saved.Restore(vcb);
      // Rewritten only on a volume this system recorded, and never when anything protects it.
      if ((info.WriteProtectReasonFlags & ~(RWKFS_WRITE_PROTECT_BY_DRIVER | RWKFS_WRITE_PROTECT_WORN_OUT)) == 0 &&
          m.KnownOwnVolume) {
        if (!RewriteVrs(m)) {
          YmfsLog(1, 'W', vcb, u"The recognition sequence could not be written. Do Read Only Mount.");
          info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
        }
      } else {
        info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
      }
    }
  }
  if (m.FsCacheNewlyCreated) {
    status = RwkfsrFsManagementCacheAddVerInfo(m.IrpContext, vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to add VerInfo %08X", status);
      if (info.MountStatus == 0) MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_CM_CONDITIONS, false);
      return false;
    }
    status = RwkfsrFsManagementCacheUpdateMediaInfo(m.IrpContext, vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to Update MediaInfo %08X", status);
      if (info.MountStatus == 0) MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_BY_DRIVER);
      return false;
    }
  }
  status = vcb->IsREMedium ? RwkfsrParseAVDPRE(m.IrpContext, vcb, SLOT_NO_CHANGE, m.VolumeSectors, 0, m.UseFsCache,
                                               m.FsCacheNewlyCreated)
                           : YmfsParseAVDP(m.IrpContext, vcb, SLOT_NO_CHANGE, m.VolumeSectors, 0, m.UseFsCache,
                                           m.FsCacheNewlyCreated, m.KnownOwnVolume);
  if (!NT_SUCCESS(status)) {
    DropCache(m);
    YmfsLog(1, 'E', vcb, u"Failed to parse AVDP %08X", status);
    if (m.UseFsCache) {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT, false);
    } else if (info.MountStatus == 0) {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_MOUNT, RWKFS_WRITE_PROTECT_BY_DRIVER, false);
    }
    return false;
  }

  {
    Saved saved(vcb);
    const auto& partition = vcb->PhysicalPartition;
    status = vcb->IsREMedium
                 ? RwkfsrParseVDSRE(m.IrpContext, vcb, partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize,
                                    &m.NeedDiscChange, 0, m.UseFsCache, m.FsCacheNewlyCreated)
                 : YmfsParseVDS(m.IrpContext, vcb, partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize,
                                &m.NeedDiscChange, 0, m.UseFsCache, m.FsCacheNewlyCreated);
    if (!NT_SUCCESS(status)) {
      DropCache(m);
      UCHAR finalizing = 0;
      if (writeOnce && (m.DiscStatus == 2 ||
                        (NT_SUCCESS(RwkfsrIsFinalizedOrFinalizingDisc(m.IrpContext, vcb, m.VolumeSectors, &finalizing)) &&
                         finalizing))) {
        RwkfsrVolumeStatusFinalizing(m.IrpContext, vcb);
        return false;
      }
      if (m.UseFsCache) {
        MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT, false);
        return false;
      }
      if (saved.Info.MountStatus == 0) MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_READ, RWKFS_WRITE_PROTECT_BY_DRIVER, false);
      // Only a volume this system recorded, with nothing protecting the medium, is repaired.
      if (!writeOnce || !m.KnownOwnVolume || (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIUM_LOCKS)) {
        return false;
      }
      ULONG lastLba = 0, bytesPerBlock = 0;
      IO_STATUS_BLOCK iosb{};
    status = RwkfsrReadCapacity(m.IrpContext, m.Target, vcb, SLOT_NO_CHANGE, &lastLba, &bytesPerBlock, &iosb);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"Fail to read capacity in rollback, error Status=%x", status);
        return false;
      }
      MvdsCache(vcb).Free();
      RvdsCache(vcb).Free();
      const RWKFS_MOUNT_INFORMATION kept = info;
      saved.Restore(vcb);
      YmfsLog(1, 'E', vcb, u"Failed to parse VDS. Start Repairing VDS.");
      UCHAR repaired = 0, failed = 0;
      UCHAR sense[18] = {};
      status = RwkfsrRepairVDS_R_AND_RE(m.IrpContext, m.Target, vcb, sense, &lastLba, &repaired, &failed);
      if (!NT_SUCCESS(status) || failed) {
        info = kept;
        return false;
      }
      m.VdsRepaired = true;
    }
  }

  KPooledBuffer lvis;
  ULONG restoreCount = 0;
  status = YmfsParseLVIDS(m.IrpContext, vcb, vcb->PhysicalPartition.LvidsLsn, vcb->PhysicalPartition.LvidsSize, &lvis,
                          &restoreCount, 0, m.UseFsCache, m.FsCacheNewlyCreated);
  lvis.Free();  // only the restore count is used here
  if (!NT_SUCCESS(status)) {
    DropCache(m);
    const UCHAR low = info.VolumeStatus & 0xF;
    if (low == 2 || low == 3) {
      if (writeOnce) {
        YmfsLog(1, 'E', vcb, u"Failed to parse LVIDS. Volume finalizied");
        RwkfsrVolumeStatusFinalizing(m.IrpContext, vcb);
      }
      return false;
    }
    if (info.MountStatus != 0 && !m.UseFsCache) return false;
    if (m.UseFsCache) {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
    } else {
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_FILE_STRUCTURE, RWKFS_WRITE_PROTECT_BY_DRIVER);
    }
    return false;
  }
  const UCHAR low = info.VolumeStatus & 0xF;
  if (writeOnce && low == 3 && restoreCount == 0 &&
      !(info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FINALIZED_MEDIA)) {
    // The integrity says finalized but the disc was not closed: read-only, keeping every other reason.
    YmfsLog(1, 'I', vcb, u"CLOSE_TRACK_SESSION failed -> LVID FINALIZED, but !RWKFS_WRITE_PROTECT_FINALIZED_MEDIA");
    info.MountStatus = 0;
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
    info.VolumeStatus = 0x83;
    m.FsCacheNewlyCreated = 0;
    YmfsLog(1, 'I', vcb, u"Do not update FS Cache.");
    DropCache(m);
  } else if (low == 1 && (info.VolumeStatus & 0x10)) {
    m.IntegrityOpen = true;
  } else if (low == 2) {
    YmfsLog(1, 'I', vcb, u"Volume Status is finalizing. do Read Only Mount. ");
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
  }

  bool mainParsed = false;
  auto parseEntries = [&]() {
    ULONG first = 0;
    ULONG64 size = 0;
    NTSTATUS main = YmfsParseMetadataFileEntry(m.IrpContext, vcb, 250, vcb->Metadata.FeRsn, 2048, &first,
                                               &vcb->Metadata.ExtSize, 0, &m.MetaFeLsn, m.MetaFeTime, m.UseFsCache,
                                               m.FsCacheNewlyCreated, nullptr);
    UCHAR mirrorTime[12] = {};
    NTSTATUS mirror = YmfsParseMetadataFileEntry(m.IrpContext, vcb, 251, vcb->Metadata.MirrorFeRsn, 2048, &first,
                                                 &size, 0, &m.MirrorFeLsn, NT_SUCCESS(main) ? mirrorTime : m.MetaFeTime,
                                                 m.UseFsCache, m.FsCacheNewlyCreated, nullptr);
    if (NT_SUCCESS(mirror)) {
      vcb->Metadata.MirrorExtSize = size;
      vcb->VcbState |= VCB_STATE_FLAG_MIRROR_FE_VALID;
    }
    mainParsed = NT_SUCCESS(main);
    return NT_SUCCESS(main) || NT_SUCCESS(mirror);
  };
  if (!parseEntries()) {
    YmfsLog(1, 'I', vcb, u"Repair MetaData FE Location by reading from CM.");
    UCHAR cm[YMFS_CM_IMAGE_SIZE] = {};
    if (!NT_SUCCESS(RwkfsrReadAttributeForCM(m.IrpContext, vcb, cm, sizeof(cm), TRUE, FALSE))) {
      YmfsLog(1, 'E', vcb, u"Fail to ReadAttribute.");
    } else {
      const ULONG word = static_cast<ULONG>(cm[353]) << 24 | static_cast<ULONG>(cm[354]) << 16 |
                         static_cast<ULONG>(cm[355]) << 8 | cm[356];
      const ULONG slot = (word >> 26) & 0xF;
      if (slot == vcb->LastWrittenSlot) {
        vcb->Metadata.FeRsn = YmfsGetRsnFromLsn(m.IrpContext, vcb, (word & 0x3FFFFFF) * 32);
        vcb->Metadata.MirrorFeRsn = vcb->Metadata.FeRsn + 16;
        YmfsReleaseMetadataEntryCache(vcb);
        if (parseEntries()) m.LocationRepaired = true;
      } else {
        YmfsLog(1, 'I', vcb, u"%08X ulSlotNumber(%d) != LastWrittenSlot(%d).", word, slot, vcb->LastWrittenSlot);
      }
    }
    if (!m.LocationRepaired) {
      DropCache(m);
      if ((info.VolumeStatus & 0xF) == 2 || (info.VolumeStatus & 0xF) == 3) {
        YmfsLog(1, 'E', vcb, u"Failed to parse Metadata File FE and Metadata Mirror File FE. Volume finalizing");
        RwkfsrVolumeStatusFinalizing(m.IrpContext, vcb);
        return false;
      }
      YmfsLog(1, 'E', vcb, u"Failed to parse Metadata File FE and Metadata Mirror File FE. Raw mount.");
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_METADATA_WRITE,
                    m.UseFsCache ? RWKFS_WRITE_PROTECT_MEDIA_DEFECT : RWKFS_WRITE_PROTECT_BY_DRIVER);
      return false;
    }
  }

  m.VolumeName = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, 190, jov::PoolTag("MqVB")));
  if (!m.VolumeName) {
    YmfsLog(1, 'E', vcb, u"fail Allocate buffer for VolumeName %08X", STATUS_INSUFFICIENT_RESOURCES);
    info.MountStatus = RWKFS_MOUNT_STATUS_INTERNAL;
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
    return false;
  }
  RtlZeroMemory(m.VolumeName, 190);
  if (!mainParsed) MountFromMirror(m);
  status = YmfsParseMetadataFile(m.IrpContext, vcb, mainParsed, m.VolumeName, m.UseFsCache, m.FsCacheNewlyCreated,
                                 nullptr);
  if (!NT_SUCCESS(status)) {
    DropCache(m);
    if (info.MountStatus != 0 && info.AccessMode == RWKFS_ACCESS_MODE_RAW) return false;
    if ((info.VolumeStatus & 0xF) == 2 || (info.VolumeStatus & 0xF) == 3) {
      YmfsLog(1, 'E', vcb, u"Failed to parse Metadata File Volume finalizing");
      RwkfsrVolumeStatusFinalizing(m.IrpContext, vcb);
      return false;
    }
    if (info.MountStatus != 0) return false;
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_BY_DRIVER, false);
    return false;
  }
  return true;
}

// ---- Completion work and finish ---------------------------------------------------------------------------

void CompletionWork(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
  NTSTATUS status;
  if (m.DiscStatus == 1 && !vcb->UseRollbackPoint) {
    UCHAR damage = 0, readOnly = 0, wornOut = 0;
    status = YmfsrCheckMediaResources(m.IrpContext, vcb, TRUE, &damage, &readOnly, &wornOut);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to check media resources Status[0x%x]", status);
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_CANNOT_READ, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
      return;
    }
  }
  status = YmfsControlWriteProtection(m.IrpContext, vcb, FALSE, TRUE, 6);
  if (!NT_SUCCESS(status)) {
    Fail(m, RWKFS_MOUNT_STATUS_DEVICE_COMMAND, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    ResultText(m, u"Mount fail.(reason:4.1 device command)");
    YmfsLog(1, 'E', vcb, u"WriteProtection Control err %08X", status);
    return;
  }
  m.WriteProtectionSet = true;
  if ((info.WriteProtectReasonFlags & ~(RWKFS_WRITE_PROTECT_BY_DRIVER | RWKFS_WRITE_PROTECT_WORN_OUT)) == 0 &&
      YmfsIsMediaWriteProtected(m.IrpContext, m.Target, TRUE)) {
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
    YmfsLog(1, 'W', vcb, u"Device Condition is not recordable Do Read Only Mount");
  }
  // The cartridge memory is written only when nothing protects the medium.
  if (!(info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIUM_LOCKS)) {
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    const bool readFailed = !NT_SUCCESS(RwkfsrReadAttributeForCM(m.IrpContext, vcb, record, sizeof(record), TRUE, TRUE));
    if (!NT_SUCCESS(RwkfsrInitializeCMScsiParamForCMData(m.IrpContext, vcb, record, sizeof(record),
                                                        readFailed || m.CmRecordCrcBad, FALSE, nullptr, m.MetaFeLsn))) {
      return;
    }
    status = RwkfsrWriteAttributeForCM(m.IrpContext, vcb, record, sizeof(record), TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'W', vcb,
              u"Failed to WriteAttribute(Initialized Data). Status=%08X. Set WriteProtect "
              u"RWKFS_WRITE_PROTECT_CM_CONDITIONS",
              status);
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    }
  }
  status = RwkfsrFsManagementCacheAdjustForMount(m.IrpContext, vcb, m.UseFsCache, m.FsCacheNewlyCreated);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', vcb, u"Failed to RwkfsrFsManagementCacheAdjustForMount. Status=%08X.", status);
    MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
    return;
  }
  if (vcb->IsREMedium) {
    status = RwkfsrMakeDefectMap(m.IrpContext, vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to make DFL with Status %08X", status);
      MarkVolumeRaw(m, RWKFS_MOUNT_STATUS_INTERNAL, RWKFS_WRITE_PROTECT_BY_DRIVER);
      return;
    }
    if (m.UseFsCache) vcb->IsStoredMiDfl = 1;
  }
  if (vcb->LastWrittenSlot == vcb->SlotNumber) YmfsCheckDiscDflForLog(m.IrpContext, vcb);
  YmfsLog(1, 'I', vcb, u"bIsNeedDiscChange=%d MountNewVolume=%d WriteProtectReasonFlags=0x%08X", m.NeedDiscChange,
          m.MountNewVolume, info.WriteProtectReasonFlags);
  if (m.NeedDiscChange && m.MountNewVolume && info.WriteProtectReasonFlags == 0) {
    status = RwkfsrMountNextTrack(m.IrpContext, vcb, m.IntegrityOpen);
    if (NT_SUCCESS(status)) {
      m.NextTrackMounted = true;
      m.MountSuccess = true;
    } else {
      // Kept readable: a volume whose next track is not mounted must not be written.
      YmfsLog(1, 'E', vcb, u"Failed Mount Disc Change. Status[0x%08X]", status);
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
    }
  } else {
    m.MountSuccess = true;
  }
}

void SetWritePolicy(Mount& m) {
  PVCB vcb = m.Vcb;
  RWKFS_WRITE_POLICY_INFORMATION& policy = vcb->WritePolicy;
  USHORT v1 = 0, v2 = 0, blockSize = 0;
  const NTSTATUS status = RwkfsrGetReadWriteBlockSizeModePage(m.IrpContext, vcb, &v1, &v2, &blockSize);
  // The page's first value is the drive's reserve size, in units of 32 blocks.
  ULONG reserve = v1;
  if (!NT_SUCCESS(status) || blockSize == 0) {
    YmfsLog(1, 'I', vcb, u"GetReadWriteBlockSizeModePage %08x, ReadWriteBlockSize %d", status, blockSize);
    blockSize = 1;
    reserve = 528;
  }
  ULONG setting = 0;
  const ULONG candidate = NT_SUCCESS(RwkfsrGetRegistrySettings(u"FsctlResrvWrtSize", &setting)) && setting != 0
                              ? setting
                              : reserve * 32;
  const UCHAR type = vcb->MountInfo.MediumType;
  policy = {};
  policy.OptimalReadWriteBlocks = blockSize * 32u;
  policy.ReserveWriteBlocks = candidate;
  if (type == 0xF1 || type == 0xF2) {
    policy.DiscFullMarginBlocks = 0x180000;
    policy.DiscFullMarginBlocksForLastDisc = type == 0xF1 ? 0x300000 : 0x400000;
    policy.ParityInClusterBlocks = 512;
    ULONG optimal = 0;
    if (type == 0xF2 && NT_SUCCESS(RwkfsrGetRegistrySettings(u"OptRdWtBlks", &optimal)) && optimal != 0) {
      policy.OptimalReadWriteBlocks = optimal;
    }
    policy.WriteClusterBlocks = 66048;
    policy.ErrorReportingWindowBlocks = m.ErrorWindow;
    if (m.ErrorWindow != 0 && candidate >= m.ErrorWindow) policy.ReserveWriteBlocks = m.ErrorWindow / 2;
    policy.ModeFlags |= 2;
  } else {
    policy.DiscFullMarginBlocks = policy.DiscFullMarginBlocksForLastDisc = 0x80000;
    const UCHAR info = vcb->VolTypeInfo;
    const bool type1 = (info & 0x10) && !(info & 0x80);
    if (type1 || ((info & 0x80) && vcb->DefaultVolumeType != 0)) {
      policy.WriteClusterBlocks = std::max<ULONG>(candidate & ~0x3000u, 0x4000);
    } else {
      policy.ParityInClusterBlocks = 512;
      policy.WriteClusterBlocks = 66048;
      policy.ModeFlags |= 2;
    }
  }
  if (vcb->VerifyOnWrite) policy.ModeFlags |= 1;
}

bool ResultTextTerminated(const Mount& m) {
  if (!m.ResultText) return false;
  for (ULONG i = 0; i < kResultTextLimit / sizeof(WCHAR); ++i)
    if (m.ResultText[i] == 0) return true;
  return false;
}

void Finish(Mount& m) {
  PVCB vcb = m.Vcb;
  if (vcb && m.MountNewVolume && (m.Formatted || m.BackTracked || m.NextTrackMounted)) {
    if (vcb->IsREMedium) {
      YmfsCloseVolumeMetadataSubRE(m.IrpContext, vcb, TRUE, 0, !m.NextTrackMounted, TRUE);
    } else {
      YmfsCloseVolumeMetadataSub(m.IrpContext, vcb, TRUE, 0, !m.NextTrackMounted, nullptr);
    }
  }
  if (m.MountNewVolume) {
    IO_STATUS_BLOCK iosb{};
    YmfsPerformDevIoCtrl(m.IrpContext, IOCTL_DISK_INTERNAL_CLEAR_VERIFY, m.Target, nullptr, 0, nullptr, 0, TRUE, TRUE,
                         &iosb, FALSE);
    ULONG count = 0;
    if (!NT_SUCCESS(YmfsPerformDevIoCtrl(m.IrpContext, IOCTL_DISK_CHECK_VERIFY, m.Target, nullptr, 0, &count,
                                         sizeof(count), FALSE, TRUE, &iosb, FALSE))) {
      m.MountSuccess = false;
      m.MountNewVolume = false;
    }
  }
  if (vcb && m.WriteProtectionSet) {
    YmfsControlWriteProtection(m.IrpContext, vcb, FALSE, TRUE, 0);
    vcb->LastWriteEnableTime = vcb->LastWriteEnableTick = 0;
  }
  if (m.MountNewVolume) {
    RWKFS_MOUNT_INFORMATION& info = vcb->MountInfo;
    YmfsLog(1, 'I', vcb, u"%ws", vcb->IsREMedium ? u"RE Mode" : u"R Mode");
    if (vcb->VolTypeInfo & 0x10) {
      YmfsLog(1, 'I', vcb, u"VolumeType 1 %02x", vcb->VolTypeInfo);
    } else if (vcb->VolTypeInfo & 0x80) {
      YmfsLog(1, 'E', vcb, u"VolumeType UNKNOWN %02x", vcb->VolTypeInfo);
    } else {
      YmfsLog(1, 'I', vcb, u"VolumeType 0 %02x", vcb->VolTypeInfo);
    }
    // The mount information reports the volume type the mount found.
    info.VolumeTypeAndInformationVersion = vcb->VolTypeInfo;
    if (m.MountSuccess) {
      vcb->FileSystemMounted = 1;
      SetWritePolicy(m);
    } else if (info.AccessMode != RWKFS_ACCESS_MODE_FINALIZING) {
      if (m.ForceRawMount || m.RawMountFlags) {
        if (info.WriteProtectReasonFlags == 0 || info.AccessMode != RWKFS_ACCESS_MODE_RAW) {
          YmfsLog(1, 'I', vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
                  info.WriteProtectReasonFlags, info.AccessMode, info.MountStatus, info.WriteProtectReasonFlags,
                  RWKFS_ACCESS_MODE_RAW, 0);
        }
        info.AccessMode = RWKFS_ACCESS_MODE_RAW;
        YmfsUtilLogVolumeStatusIfChanged(vcb, '2', u"Changing the state of the volume finished. ");
      } else if (!m.NeedDiscChange) {
        MarkVolumeRaw(m, info.MountStatus, info.WriteProtectReasonFlags, true, 0);
      } else {
        // The next track was not mounted: readable, never written.
        info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
      }
    }
    const ULONG feLsn = m.MetaFeLsn ? m.MetaFeLsn : m.MirrorFeLsn;
    const UCHAR* t = m.MetaFeTime;
    const int year = t[2] | t[3] << 8;
    if (m.MountSuccess) {
      YmfsOutputMountProcessResult(m.IrpContext, vcb, TRUE, u"Mount success.");
    } else {
      YmfsOutputMountProcessResult(m.IrpContext, vcb, FALSE, ResultTextTerminated(m) ? m.ResultText : u"Raw Mount.    ");
    }
    YmfsLog(1, 'I', vcb,
            u"<FS>Media&Volume: MediumType = %02X, SlotNo = %d, LWSlotNo = %d, NWA = %08X, MntStatus = %08X, "
            u"WPRsnFlags = %08X, VolStatus = %02X, VolTypeInfo = %02X",
            info.MediumType, vcb->SlotNumber, vcb->LastWrittenSlot, vcb->NWA, info.MountStatus,
            info.WriteProtectReasonFlags, info.VolumeStatus, vcb->VolTypeInfo);
    YmfsLog(1, 'I', vcb,
            m.MountSuccess ? u"UDF: MetaFE LSN = %08X, FSD LSN = %08X, %04d/%02d/%02d %02d:%02d:%02d"
                           : u"UDF: MetaFE LSN = %08X, FSD RSN = %08X, %04d/%02d/%02d %02d:%02d:%02d",
            feLsn, m.MountSuccess ? YmfsGetLsnFromMetadataRsn(m.IrpContext, vcb, vcb->FsdRsn, FALSE) : vcb->FsdRsn,
            year, t[4], t[5], t[6], t[7], t[8]);
    m.IrpContext->ExceptionStatus = 0;
    ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
    if (!m.MountSuccess && vcb->DeviceNumber != 0xFFFFFFFF) {
      YmfsLog(1, 'I', vcb, u"mount not success reset Vcb->DeviceNumber");
      vcb->DeviceNumber = 0xFFFFFFFF;
    }
    InsertTailList(&YmfsData.VcbQueue, &vcb->VcbLinks);
    ++YmfsData.VcbQueueCount;
    ExReleaseResourceLite(&YmfsData.GlobalResource);
    if (vcb->VirtualVolumeFile) FsRtlNotifyVolumeEvent(vcb->VirtualVolumeFile, FSRTL_VOLUME_MOUNT);
    vcb->MountInProgress = 0;
    // The cleaner is armed only for a volume that stays: a removed VCB must leave no timer behind. A
    // restore-point volume is never written, so it has nothing to clean.
    if (!m.RestorePoint) YmfsLaunchVolumeCleaner(m.IrpContext, vcb, 2);
  } else if (m.VolumeDevice) {
    YmfsOutputMountProcessResult(m.IrpContext, vcb, FALSE, ResultTextTerminated(m) ? m.ResultText : u"Mount fail.   ");
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    m.Vpb->DeviceObject = nullptr;
    IoReleaseVpbSpinLock(irql);
    if (vcb) {
      m.IrpContext->Vcb = nullptr;
      if (vcb->StockedVpb) ExFreePool(vcb->StockedVpb);
      vcb->StockedVpb = nullptr;
      YmfsDeleteVcb(m.IrpContext, vcb);
    }
    IoDeleteDevice(m.VolumeDevice);
    m.VolumeDevice = nullptr;
    m.Vcb = nullptr;
    if (m.VerifyWasSet) {
      IoAcquireVpbSpinLock(&irql);
      m.Vpb->RealDevice->Flags |= DO_VERIFY_VOLUME;
      IoReleaseVpbSpinLock(irql);
      YmfsLog(1, 'I', nullptr, u"Set DO_VERIFY_VOLUME");
    }
  }
  if (m.VolumeName) ExFreePool(m.VolumeName);
  m.VolumeName = nullptr;
  // The repaired location of the metadata entries is written back only where nothing protects the medium.
  if (m.MountNewVolume && m.LocationRepaired && vcb->VolumeStatusReportEnabled &&
      !(vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIUM_LOCKS)) {
    bool drop = false;
    if (vcb->IsREMedium) {
      vcb->NWA = (vcb->PhysicalPartition.StartLsn + vcb->Metadata.MirrorFeRsn + 16 + 31) & ~31u;
      const auto& p = vcb->PhysicalPartition;
      if (p.StartLsn && p.LenSects && vcb->NWA >= p.StartLsn + p.LenSects) {
        YmfsLog(1, 'E', vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", vcb->NWA, p.StartLsn,
                p.LenSects);
        drop = true;
      }
    }
    if (!drop) {
      vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
      if (vcb->IsREMedium) {
        YmfsCloseVolumeMetadataSubRE(m.IrpContext, vcb, TRUE, 0, FALSE, TRUE);
      } else {
        UCHAR closed = 1;
        YmfsCloseVolumeMetadataSub(m.IrpContext, vcb, TRUE, 0, TRUE, &closed);
        if (m.VdsRepaired && closed == 0) {
          YmfsLog(1, 'I', vcb, u"Cache Delete");
          RwkfsrFsManagementCacheClose(vcb);
          RwkfsrFsManagementCacheDelete(m.IrpContext, vcb);
        }
      }
    }
  }
}

}  // namespace

NTSTATUS YmfsMountVolume(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVPB Vpb) {
  Mount m{IrpContext, TargetDevice, Vpb};
  // The log opens at the first mount; once the shutdown has closed it, it stays closed.
  if (!YmfsData.LogHandle && YmfsData.DiskFileSystemDeviceObject &&
      !(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED)) {
    LogOpen(LOG_KIND_JOVUDFSR, YmfsData.DiskFileSystemDeviceObject, TRUE, &YmfsData.LogHandle, &YmfsData.LogLevel);
  }
  const NTSTATUS buffers = YmfsInitializeGlobalBuffers();
  if (!Vpb->RealDevice) {
    YmfsLog(1, 'E', nullptr, u"!Vpb RealDevice");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if ((Vpb->RealDevice->Characteristics & kDeviceCharacteristicsMask) != FILE_REMOVABLE_MEDIA) {
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  NTSTATUS status = RwkfsrCheckVIdAndPId(IrpContext, TargetDevice, Vpb, nullptr, &m.DriveType);
  if (!NT_SUCCESS(status)) return status;
  IO_STATUS_BLOCK iosb{};
  status = YmfsPerformDevIoCtrl(IrpContext, IOCTL_DISK_CHECK_VERIFY, TargetDevice, nullptr, 0, &m.ChangeCount,
                                sizeof(m.ChangeCount), FALSE, TRUE, &iosb, FALSE);
  if (!NT_SUCCESS(status)) return status;
  RwkfsrGcExistingVCB(IrpContext);
  UNICODE_STRING dosName{};
  if (NT_SUCCESS(IoVolumeDeviceToDosName(TargetDevice, &dosName))) {
    if (dosName.Length > sizeof(WCHAR)) {
      const WCHAR c = dosName.Buffer[0] >= u'a' && dosName.Buffer[0] <= u'z' ? dosName.Buffer[0] - 32 : dosName.Buffer[0];
      m.DriveLetter = c >= u'A' && c <= u'Z' ? c : u'?';
    }
    ExFreePool(dosName.Buffer);
  }
  // The largest transfer of each of the maker's USB drives, which the USB storage driver takes from its
  // settings.
  for (const RWKFS_DRIVE_MODEL& model : RwkfsDriveModels) {
    if (model.UsbId) RwkfsrSetMaximumTransferLength(IrpContext, nullptr, model.UsbId, 8, model.MaximumTransferLength);
  }
  if (!NT_SUCCESS(status = YmfsParseRegistrySettingsForRawMount(IrpContext, nullptr, m.DriveLetter, &m.ForceRawMount))) {
    YmfsLog(1, 'W', nullptr, u"Failed to get ForceRawMount registry value Status %08X", status);
    m.ForceRawMount = 0;
  }
  // After shutdown nothing more is written: a volume that mounts now is raw.
  if (YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED) {
    YmfsLog(1, 'I', nullptr, u"We have already been called IRP_MJ_SHUTDOWN.");
    m.ForceRawMount = 1;
  }
  bool prevented = false;
  jov::TerminationHandler outermost([&] {
    if (m.ResultText) ExFreePool(m.ResultText);
    if (prevented && !m.ForceRawMount && !m.RawMountFlags) {
      YmfsPerformMediaRemoval(IrpContext, TargetDevice, m.DriveType, 0, FALSE, 0, FALSE);
    }
  });
  if (!m.ForceRawMount) {
    YmfsSetCurrentTime(IrpContext, TargetDevice);
    status = YmfsPerformMediaRemoval(IrpContext, TargetDevice, m.DriveType, 0, TRUE, 0, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', nullptr, u"PerformMediaRemoval err %08X", status);
      return status;
    }
    prevented = true;
    UCHAR failed = 0;
    status = RwkfsrCheckMediumTypeToModeSense(IrpContext, TargetDevice, nullptr, &m.MediumType, &m.Rewritable, nullptr,
                                              FALSE, &m.Unrecordable, &m.ErrorWindow, &failed);
    if (!NT_SUCCESS(status) && failed) {
      YmfsLog(1, 'I', nullptr, u"Mount fail. MODE_SENSE failed.");
      return STATUS_UNRECOGNIZED_VOLUME;
    }
    UCHAR noMedia = 0;
    RwkfsrCheckLengthMedia(IrpContext, TargetDevice, nullptr, &m.SizeRecognized, &m.Length, &m.VolumeSectors,
                           m.DriveType, &noMedia);
    if (noMedia) {
      const UCHAR tur[12] = {};
      status = YmfsPerformScsiCmd(IrpContext, TargetDevice, tur, 12, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60,
                                  nullptr, nullptr);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'I', nullptr, u"Mount fail. TEST_UNIT_READY failed. Status = %08X", status);
        return STATUS_UNRECOGNIZED_VOLUME;
      }
      YmfsLog(2, 'D', nullptr, u"Mount continue TEST_UNIT_READY SUCCESS");
    }
  }

  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  m.ResultText = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kResultTextBytes, jov::PoolTag("MqEB")));
  if (!m.ResultText) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(m.ResultText, kResultTextBytes);

  try {
    jov::TerminationHandler finish([&] {
      if (m.MountResourceHeld) ExReleaseResourceLite(&YmfsData.MountResource);
      m.MountResourceHeld = false;
      Finish(m);
      if (m.Vcb) m.Vcb->DiscChangeWatchSuspended = FALSE;
    });
    [&] {
      status = IoCreateDevice(YmfsData.DriverObject, sizeof(VOLUME_DEVICE_OBJECT_EXTENSION), nullptr,
                              FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &m.VolumeDevice);
      if (!NT_SUCCESS(status)) {
        m.VolumeDevice = nullptr;
        ResultText(m, u"Mount fail.(reason:1 shortage of resource)");
        YmfsLog(1, 'E', nullptr, u"Create device object err %08X", status);
        return;
      }
      auto* extension = static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(m.VolumeDevice->DeviceExtension);
      if (TargetDevice->AlignmentRequirement > m.VolumeDevice->AlignmentRequirement) {
        m.VolumeDevice->AlignmentRequirement = TargetDevice->AlignmentRequirement;
      }
      extension->PostedRequestCount = extension->OverflowQueueCount = 0;
      InitializeListHead(&extension->OverflowQueue);
      KeInitializeSpinLock(&extension->OverflowQueueSpinLock);
      m.VolumeDevice->Flags &= ~DO_DEVICE_INITIALIZING;
      KIRQL irql;
      IoAcquireVpbSpinLock(&irql);
      Vpb->DeviceObject = m.VolumeDevice;
      if (Vpb->RealDevice->Flags & DO_VERIFY_VOLUME) {
        Vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
        m.VerifyWasSet = true;
      }
      IoReleaseVpbSpinLock(irql);

      PVCB vcb = &extension->Vcb;
      YmfsInitializeVcb(IrpContext, vcb, TargetDevice, Vpb, m.Length < 1 ? 0xFFFFFFFF : m.Length);
      m.Vcb = vcb;
      vcb->DriveType = m.DriveType;
      vcb->VolumeSizeRecognized = m.SizeRecognized;
      vcb->DeviceNumber = 0xFFFFFFFF;
      vcb->SlotNumber = vcb->LastWrittenSlot = 0xFFFFFFFF;
      vcb->TotalNumberOfDiscs = 12;  // until MECHANISM STATUS tells the cartridge's count
      vcb->MountInProgress = 1;
      // What a verify compares, stored before any stop: a volume kept raw by an early stop is then
      // found again on its unchanged medium, not mounted afresh over and over.
      vcb->MountInfo.MediumType = m.MediumType;
      vcb->ChangeCount = m.ChangeCount;
      YmfsCreateVolumeStream(vcb);
      vcb->StockedVpb = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), jov::PoolTag("MqVP")));
      if (!vcb->StockedVpb) {
        ResultText(m, u"Mount fail.(reason:2 shortage of resource)");
        YmfsLog(1, 'E', vcb, u"NextVpb Allocate err");
        return;
      }
      RtlZeroMemory(vcb->StockedVpb, sizeof(VPB));
      vcb->StockedVpb->Type = 10;
      vcb->StockedVpb->Size = sizeof(VPB);
      IoAcquireVpbSpinLock(&irql);
      vcb->StockedVpb->Flags = Vpb->Flags & VPB_REMOVE_PENDING;
      IoReleaseVpbSpinLock(irql);
      m.VolumeDevice->StackSize = static_cast<CCHAR>(TargetDevice->StackSize + 1);
      m.VolumeDevice->SectorSize = 2048;
      vcb->DosName = m.DriveLetter;

      if (!DriveIdentity(m)) return;
      YmfsCheckDriveAlarmCodeForLog(IrpContext, vcb, TargetDevice, TRUE);
      if (!m.ForceRawMount) {
        UCHAR autoLoading = 0;
        if (NT_SUCCESS(RwkfsrGetAutoLoadingMode(IrpContext, vcb, nullptr, &autoLoading)) && autoLoading == 1 &&
            !NT_SUCCESS(RwkfsrCtrlModeSelectSet(IrpContext, vcb, TargetDevice, nullptr))) {
          YmfsLog(1, 'I', vcb, u"Mode Select (Auto Loading OFF) Error.");
        }
      } else {
        YmfsLog(1, 'W', vcb, u"Force raw mount (registry settings).");
        vcb->VcbState |= VCB_STATE_FLAG_RAW_REQUESTED;
        vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED;
        vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_MOUNT;
        return;
      }
      YmfsLog(1, 'I', vcb, u"Start mounting.");
      if (!NT_SUCCESS(buffers)) {
        Fail(m, RWKFS_MOUNT_STATUS_INTERNAL, RWKFS_WRITE_PROTECT_BY_DRIVER);
        YmfsLog(1, 'W', vcb, u"Cannot InitilaizeGlobalBuffer %08X. Do Read Only Mount.", buffers);
        ResultText(m, u"Mount fail.(reason:0 fail to init global buffer.)");
        return;
      }
      if (!CartridgeChecks(m)) return;
      ExAcquireResourceExclusiveLite(&YmfsData.MountResource, TRUE);
      m.MountResourceHeld = true;
      if (!CacheAndDisc(m) || !BlankMedium(m) || !DiscChecks(m) || !ReadStructures(m)) return;
      ExReleaseResourceLite(&YmfsData.MountResource);
      m.MountResourceHeld = false;
      if (m.VolumeName) RwkfsrCopyVolumeLabel(m.Vcb, m.VolumeName);
      CompletionWork(m);
    }();
  } catch (const jov::NtException& e) {
    YmfsLog(1, 'E', m.Vcb, u"Mount ended by exception %08X", e.Code());
  }
  const NTSTATUS result = m.MountNewVolume ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME;
  IrpContext->ExceptionStatus = m.MountNewVolume ? 0 : STATUS_UNRECOGNIZED_VOLUME;
  return result;
}
