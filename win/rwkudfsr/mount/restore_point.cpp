// The rollback request and the mount of a volume as it was at a restore point.
//
// The Utility leaves a one-shot request under the RollbackPoint key: a cartridge (its medium serial
// number), a disc, the metadata file entry and the file set descriptor of an earlier state. The request
// belongs to the cartridge it names: a mount of any other cartridge leaves it in place. When the
// cartridge memory tells the loaded cartridge's serial number the parse decides at once (and deletes the
// key for the named cartridge); when it cannot, the key stays until the restore-point mount has compared
// the serial number the volume itself records. The restore-point mount always makes that comparison.
#include <algorithm>
#include <cstring>

#include "drive/drive_command.h"
#include "fs_cache/fs_cache.h"
#include "mount/mount_sequence.h"
#include "structures/metadata_map.h"
#include "support/driver_pool.h"
#include "tracks/drive_io.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kMediaIdBytes = 66;       // the value as read: up to 33 UTF-16 units
constexpr ULONG kMediaIdUnits = 32;       // a terminator within the first 64 bytes
constexpr ULONG kMaxRollbackSlot = 11;
constexpr ULONG kMaxOperationMode = 2;
constexpr ULONG kPartitionStart = 4096;
constexpr ULONG kSerialOffset = 16;       // of the medium serial number in the volume set identifier
constexpr ULONG kCmSerialBytes = 32;
constexpr ULONG kCmSerialOffset = 9;      // after the parameter data length and the attribute header
constexpr ULONG kLabelBytes = 126;
const ULONG kNameTag = jov::PoolTag("MqVB");

NTSTATUS OpenRollbackKey(PHANDLE Key) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, RWKFS_ROLLBACK_KEY);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwOpenKey(Key, KEY_READ | DELETE, &attributes);
}

void DeleteRollbackKey(HANDLE Key) {
  const NTSTATUS status = ZwDeleteKey(Key);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', nullptr, u"ZwDeleteKey(RollbackPoint) err %08X", status);
}

// The number of UTF-16 units of the medium ID before its terminator; 0 when it has none within 32.
ULONG MediaIdUnits(const WCHAR* Id) {
  for (ULONG i = 0; i < kMediaIdUnits; ++i)
    if (Id[i] == 0) return i;
  return 0;
}

// Whether the recorded serial number (Length bytes, padded with spaces or NULs) is exactly the ID.
bool SerialIs(const UCHAR* Serial, ULONG Length, const WCHAR* Id, ULONG Units) {
  if (Units == 0 || Units > Length) return false;
  for (ULONG i = 0; i < Units; ++i)
    if (static_cast<WCHAR>(Serial[i]) != Id[i]) return false;
  for (ULONG i = Units; i < Length; ++i)
    if (Serial[i] != ' ' && Serial[i] != 0) return false;
  return true;
}

enum class Cartridge { Named, Other, Unknown };

// The loaded cartridge against the request, by the serial number of its cartridge memory.
Cartridge LoadedCartridge(PIRP_CONTEXT IrpContext, PVCB Vcb, const WCHAR* Id) {
  if ((Vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS) || Vcb->IsManualChangeMode) {
    return Cartridge::Unknown;
  }
  UCHAR attribute[kCmSerialOffset + kCmSerialBytes + 3] = {};
  const NTSTATUS status = RwkfsrPerformReadAttribute(Vcb, IrpContext, 0, 0x0401, attribute, sizeof(attribute));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Read attribute(0401h) failed, ReadAttrStatus=0x%08X", status);
    return Cartridge::Unknown;
  }
  return SerialIs(attribute + kCmSerialOffset, kCmSerialBytes, Id, MediaIdUnits(Id)) ? Cartridge::Named
                                                                                       : Cartridge::Other;
}

// A 4-byte value; false when it is missing or empty (logged with its name).
bool ReadNumber(HANDLE Key, PCWSTR Name, PCWSTR ErrorLine, PULONG Value, NTSTATUS* Status) {
  ULONG length = 0;
  *Status = YmfsRegRead(Key, RWKFS_ROLLBACK_KEY, Name, sizeof(*Value), Value, &length);
  if (!NT_SUCCESS(*Status) || length == 0) {
    YmfsLog(1, 'E', nullptr, ErrorLine, *Status);
    return false;
  }
  return true;
}

NTSTATUS Scsi(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Cdb, UCHAR Direction, PVOID Data, ULONG Length,
              ULONG Timeout) {
  return YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, Cdb, 12, Direction, Data, Length, Timeout, nullptr,
                            nullptr);
}

NTSTATUS MechanismStatus(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG* Slot, UCHAR* State, UCHAR Header[2]) {
  UCHAR reply[12] = {};
  const UCHAR cdb[12] = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 12};
  const NTSTATUS status = Scsi(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_IN, reply, sizeof(reply), 95);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"MECHANISM STATUS error. Status=0x%08X", status);
    return status;
  }
  *Slot = (reply[1] & 7u) * 32 + (reply[0] & 0x1Fu);
  *State = reply[1] >> 5;
  Header[0] = reply[0];
  Header[1] = reply[1];
  return status;
}

// The drive holds no disc, or another one than asked for: the volume is raw as a drive error.
void MarkDriveError(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  info.VolumeStatus = 0;
  const bool already = info.MountStatus == RWKFS_MOUNT_STATUS_DEVICE_COMMAND &&
                       (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_DRIVE_ERROR) &&
                       info.AccessMode == RWKFS_ACCESS_MODE_RAW;
  if (!already) {
    YmfsLog(1, 'I', Vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
            info.WriteProtectReasonFlags, info.AccessMode, RWKFS_MOUNT_STATUS_DEVICE_COMMAND,
            RWKFS_WRITE_PROTECT_DRIVE_ERROR, RWKFS_ACCESS_MODE_RAW, 1);
  }
  info.MountStatus = RWKFS_MOUNT_STATUS_DEVICE_COMMAND;
  info.AccessMode = RWKFS_ACCESS_MODE_RAW;
  info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
  if (Vcb->VcbCondition == VcbGood) {
    YmfsCheckDriveAlarmCodeForLog(IrpContext, Vcb, Vcb->TargetDeviceObject, TRUE);
    YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, FALSE, 0, TRUE);
  }
}

// The medium serial number that the volume set identifier records, against the request.
NTSTATUS CheckMedium(PVCB Vcb) {
  const ULONG units = MediaIdUnits(Vcb->RollbackMediaId);
  if (units == 0) {
    YmfsLog(1, 'E', Vcb, u"Can't read MediumSerialNumber from Registry. Status=0x%08X", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG recorded = sizeof(Vcb->VolumeSetIdentifierChars) - kSerialOffset;
  const auto* serial = reinterpret_cast<const UCHAR*>(Vcb->VolumeSetIdentifierChars) + kSerialOffset;
  WCHAR pvd[sizeof(Vcb->VolumeSetIdentifierChars) + 1] = {};
  for (ULONG i = 0; i < recorded; ++i) pvd[i] = serial[i];
  YmfsLog(2, 'D', Vcb, u"REG Medium Serial Number[%ws]", Vcb->RollbackMediaId);
  YmfsLog(2, 'D', Vcb, u"PVD Medium Serial Number[%ws]", pvd);
  YmfsLog(2, 'D', Vcb, u"Medium Serial Number Lenght[%llu]", static_cast<ULONG64>(units));
  if (!SerialIs(serial, recorded, Vcb->RollbackMediaId, units)) {
    YmfsLog(1, 'E', Vcb, u"Not equal MediumSerialNumber. Status=0x%08X", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// The key of a request taken without the cartridge memory's word goes once the volume confirmed it.
void ConsumePendingRequest(PVCB Vcb) {
  if (!Vcb->RollbackKeyPending) return;
  Vcb->RollbackKeyPending = 0;
  HANDLE key = nullptr;
  if (!NT_SUCCESS(OpenRollbackKey(&key))) return;
  DeleteRollbackKey(key);
  ZwClose(key);
}

}  // namespace

void RwkfsrCopyVolumeLabel(PVCB Vcb, PCWSTR Name) {
  ULONG units = 0;
  while (units < 95 && Name[units]) ++units;
  const USHORT bytes = static_cast<USHORT>(std::min<ULONG>(units * sizeof(WCHAR), kLabelBytes));
  if (bytes == 0) {
    YmfsLog(1, 'E', Vcb, u"VolumeLabelUNI Length 0");
    return;
  }
  if (Vcb->VolumeLabel.Buffer) ExFreePool(Vcb->VolumeLabel.Buffer);
  Vcb->VolumeLabel.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, 128, jov::PoolTag("MqVL")));
  if (!Vcb->VolumeLabel.Buffer) return;
  RtlCopyMemory(Vcb->VolumeLabel.Buffer, Name, bytes);
  Vcb->VolumeLabel.Length = bytes;
  Vcb->VolumeLabel.MaximumLength = 128;
}

NTSTATUS YmfsParseRegistrySettingsForRollback(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  HANDLE key = nullptr;
  NTSTATUS status = OpenRollbackKey(&key);
  if (!NT_SUCCESS(status)) {
    YmfsLog(2, 'D', Vcb, u"ZwOpenKey err %08X", status);
    return status;
  }
  bool keep = false;
  jov::TerminationHandler close([&] {
    if (!keep) DeleteRollbackKey(key);
    ZwClose(key);
  });

  WCHAR id[kMediaIdBytes / sizeof(WCHAR)] = {};
  ULONG length = 0;
  status = YmfsRegRead(key, RWKFS_ROLLBACK_KEY, u"MediaUniqueID", sizeof(id), id, &length);
  bool idSet = false;
  if (NT_SUCCESS(status) && length != 0) {
    YmfsLog(2, 'D', Vcb, u"MediaUniqueID[%ws]", id);
    const ULONG units = MediaIdUnits(id);
    if (units == 0) {
      YmfsLog(1, 'E', Vcb, u"Non setting MediaUniqueID");
      RtlZeroMemory(id, sizeof(id));
    } else {
      idSet = true;
      YmfsLog(2, 'D', Vcb, u"Setting MediaUniqueID, length=%llu", static_cast<ULONG64>(units * sizeof(WCHAR)));
    }
  } else {
    YmfsLog(1, 'E', Vcb, u"RegRead(MediaUniqueID) err %08X", status);
  }

  ULONG slot = 0, feLsn = 0, fsdLsn = 0, mode = 0;
  if (!ReadNumber(key, u"SlotNumber", u"RegRead(SlotNumber) err %08X", &slot, &status)) return status;
  bool valid = slot <= kMaxRollbackSlot;
  if (!ReadNumber(key, u"MetadataFELsn", u"RegRead(MetadataFELsn) err %08X", &feLsn, &status)) return status;
  valid = valid && feLsn != 0;
  if (!ReadNumber(key, u"FSDLsn", u"RegRead(FSDLsn) err %08X", &fsdLsn, &status)) return status;
  valid = valid && fsdLsn != 0;
  if (!ReadNumber(key, u"OperationMode", u"RegRead(OperationMode) err %08X", &mode, &status)) return status;
  valid = valid && mode <= kMaxOperationMode;
  if (!valid) return status;
  // A request that names no cartridge could never be checked: it is dropped without touching the mount.
  if (!idSet) {
    YmfsLog(1, 'E', Vcb, u"Rollback request without a medium ID is ignored");
    return status;
  }
  const Cartridge loaded = LoadedCartridge(IrpContext, Vcb, id);
  if (loaded == Cartridge::Other) {
    YmfsLog(1, 'I', Vcb, u"Rollback request for medium [%ws] kept for its cartridge", id);
    keep = true;
    return status;
  }
  keep = loaded == Cartridge::Unknown;
  Vcb->RollbackKeyPending = keep;
  Vcb->UseRollbackPoint = Vcb->RollbackMode = 1;
  Vcb->RollbackPoint.SlotNumber = slot;
  Vcb->RollbackPoint.MetadataFELsn = feLsn;
  Vcb->RollbackPoint.FSDLsn = fsdLsn;
  Vcb->RollbackOperationMode = mode;
  static_assert(sizeof(Vcb->RollbackMediaId) == sizeof(id));
  RtlCopyMemory(Vcb->RollbackMediaId, id, sizeof(id));
  YmfsLog(1, 'I', Vcb,
          u"Detect trial of rollback mount(SlotNo=%d, MetaFeLSN=0x%08X, FsdLsn=0x%08X, OperationMode=%d)", slot,
          feLsn, fsdLsn, mode);
  return status;
}

NTSTATUS MountFromRestorePoint(PIRP_CONTEXT IrpContext, PVCB Vcb, PULONG Out32, PUCHAR Out12) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  const ULONG wanted = Vcb->RollbackPoint.SlotNumber;
  ULONG slot = 0;
  UCHAR state = 0, header[2] = {};
  NTSTATUS status = MechanismStatus(IrpContext, Vcb, &slot, &state, header);
  if (!NT_SUCCESS(status)) return status;
  if (slot != wanted) {
    YmfsLog(2, 'D', Vcb, u"Unload Slot(%d) and Load Slot(%d)", slot, wanted);
    const UCHAR load[12] = {0xA6, 0, 0, 0, 3, 0, 0, 0, static_cast<UCHAR>(wanted & 0x1F)};
    YmfsLog(1, 'I', Vcb, u"Run SCSIOP_LOAD_UNLOAD_MEDIUM. To:%02d", wanted);
    status = Scsi(IrpContext, Vcb, load, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 360);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Load Slot(%d) failed. Status=0x%08X", wanted, status);
      return status;
    }
    status = MechanismStatus(IrpContext, Vcb, &slot, &state, header);
    if (!NT_SUCCESS(status)) return status;
  }
  if (state != 1 || slot != wanted) {
    // Not the disc the restore point lies on: the request fails (the volume is raw as a drive error).
    MarkDriveError(IrpContext, Vcb);
    YmfsLog(1, 'E', Vcb, u"Drive error. Mechanism State=0x%0X. CurrentSlot=0x%0X", header[1], header[0]);
    return STATUS_DEVICE_NOT_READY;
  }
  if (Vcb->SlotNumber != slot) {
    Vcb->SlotNumber = slot;
    YmfsLog(1, 'I', Vcb, u"Restore point Current slot number:%d", slot);
  }
  if (Vcb->SlotNumber == Vcb->LastWrittenSlot && Vcb->IsUseMediaInfo) {
    Vcb->IsUseMediaInfo = 0;
    RwkfsrFsManagementCacheClearInfo(IrpContext, Vcb);
    YmfsLog(1, 'I', Vcb, u"MediaInfo: Use -> NotUse");
  }
  status = RwkfsrNonReplaceAreaSet(IrpContext, Vcb, Vcb->TargetDeviceObject, SLOT_NO_CHANGE, nullptr);
  if (!NT_SUCCESS(status)) {
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
    YmfsLog(1, 'E', Vcb, u"Failed to NonReplaceAreaSet. Do Read Only Mount. Status %08X", status);
  }
  UCHAR sense[18] = {};
  RwkfsrOutputLogDiscUniqueID(IrpContext, Vcb->TargetDeviceObject, Vcb, sense, Vcb->SlotNumber,
                              u"MountFromRestorePoint");
  if (!Vcb->IsREMedium) {
    ULONG discStatus = 0, tracks = 0;
    IO_STATUS_BLOCK discIosb{};
    status = YmfsrReadDiscInfomation(IrpContext, Vcb->TargetDeviceObject, Vcb, SLOT_NO_CHANGE, &discStatus, &tracks,
                                     nullptr, nullptr, &discIosb, FALSE, nullptr, nullptr, TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'W', Vcb, u"Failed to read disc information(Mount process) with Status %08X. Do Read Only Mount.",
              status);
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_DEFECT;
      info.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
    } else if (discStatus == 2) {
      YmfsLog(1, 'I', Vcb, u"Disc is Finalized, do Read Only Mount.");
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FINALIZED_MEDIA;
    }
  }
  // The cartridge is always checked, also in manual change mode or with its cartridge memory unusable.
  status = CheckMedium(Vcb);
  if (!NT_SUCCESS(status)) return status;
  ConsumePendingRequest(Vcb);

  const bool cmUsable = !(info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS);
  if (cmUsable) {
    LARGE_INTEGER systemTime, localTime;
    KeQuerySystemTime(&systemTime);
    ExSystemTimeToLocalTime(&systemTime, &localTime);
    TIME_FIELDS t{};
    RtlTimeToTimeFields(&localTime, &t);
    if (Vcb->TagSerialNumber == 0xFFFF) {
      USHORT count = 1;
      const NTSTATUS read = RwkfsrGetInitializationCount(IrpContext, nullptr, Vcb, &count);
      if (!NT_SUCCESS(read)) {
        YmfsLog(1, 'I', Vcb, u"Read attribute(0007h) failed, ReadAttrStatus=0x%08X", read);
        count = 1;
      }
      Vcb->TagSerialNumber = count;
    }
    if (!RwkfsrSetMediumSerialNum(IrpContext, Vcb, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, nullptr)) {
      YmfsLog(1, 'E', Vcb, u"Failed to get MediumSerialNum.");
      return STATUS_UNSUCCESSFUL;
    }
  }
  info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER | RWKFS_WRITE_PROTECT_RESTORE_POINT;
  Vcb->PhysicalPartition.StartLsn = kPartitionStart;
  const ULONG feLsn = Vcb->RollbackPoint.MetadataFELsn;
  const ULONG fsdLsn = Vcb->RollbackPoint.FSDLsn;
  if (feLsn < kPartitionStart || fsdLsn < kPartitionStart) {
    YmfsLog(1, 'E', Vcb, u"Invalid location of Metadata Lsn(%08X) or FSD Lsn(%08X).", feLsn, fsdLsn);
    return STATUS_INVALID_PARAMETER;
  }
  Vcb->FsdSize = 4096;
  YmfsReleaseMetadataEntryCache(Vcb);
  FsRtlUninitializeLargeMcb(&Vcb->Metadata.MetadataMCB);
  FsRtlUninitializeLargeMcb(&Vcb->Metadata.MirrorMetadataMCB);
  FsRtlInitializeLargeMcb(&Vcb->Metadata.MetadataMCB, NonPagedPool);
  FsRtlInitializeLargeMcb(&Vcb->Metadata.MirrorMetadataMCB, NonPagedPool);

  Vcb->Metadata.FeRsn = feLsn - kPartitionStart;
  Vcb->Metadata.MirrorFeRsn = Vcb->Metadata.FeRsn + 16;
  ULONG first = 0, usedLsn = 0;
  UCHAR time[12] = {}, implementation[32] = {};
  status = YmfsParseMetadataFileEntry(IrpContext, Vcb, 250, Vcb->Metadata.FeRsn, 2048, &first, &Vcb->Metadata.ExtSize,
                                      0, &usedLsn, time, FALSE, FALSE, implementation);
  bool mirror = false;
  if (!NT_SUCCESS(status)) {
    status = YmfsParseMetadataFileEntry(IrpContext, Vcb, 251, Vcb->Metadata.MirrorFeRsn, 2048, &first,
                                        &Vcb->Metadata.MirrorExtSize, 0, &usedLsn, time, FALSE, FALSE, implementation);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to parse Metadata FE with Status(%08X)", status);
      return status;
    }
    Vcb->VcbState |= VCB_STATE_FLAG_MIRROR_FE_VALID;
    Vcb->MirrorFeInUse = 1;
    mirror = true;
  }
  const UCHAR major = implementation[26], minor = implementation[27];
  if (major > 12 || (minor > 2 && Vcb->LvidInfo.Integrity == 0)) info.MountStatus = RWKFS_MOUNT_STATUS_NOT_SUPPORTED;
  Vcb->FsVersion[0] = major;
  Vcb->FsVersion[1] = minor;
  if (Out32) *Out32 = usedLsn;
  if (Out12) RtlCopyMemory(Out12, time, sizeof(time));

  Vcb->FsdRsn = YmfsGetMetadataRsnFromLsn(IrpContext, Vcb, fsdLsn, mirror);
  if (Vcb->FsdRsn == 0xFFFFFFFF) {
    YmfsLog(1, 'E', Vcb, u"Failed to get FSD Rsn from Metadata FE.");
    return STATUS_UNSUCCESSFUL;
  }
  if (!mirror) {
    ULONG64 size = 0;
    status = YmfsParseMetadataFileEntry(IrpContext, Vcb, 250, YmfsGetRsnFromLsn(IrpContext, Vcb, feLsn), 2048, &first,
                                        &size, 0, nullptr, nullptr, FALSE, FALSE, nullptr);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to parse Metadata FileEntry with Status(%08X)", status);
      return status;
    }
  }
  auto* name = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, 190, kNameTag));
  if (!name) {
    YmfsLog(1, 'E', Vcb, u"YmfsRtlAllocatePoolWithTag fail for VolumeName. STATUS_INSUFFICIENT_RESOURCES");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler freeName([&] { MyFreePoolWithTag(name, kNameTag); });
  RtlZeroMemory(name, 190);
  status = YmfsParseMetadataFile(IrpContext, Vcb, !mirror, name, FALSE, FALSE, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to parse Metadata Extent with Status(%08X)", status);
    return status;
  }
  RwkfsrCopyVolumeLabel(Vcb, name);
  if (cmUsable) {
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    const NTSTATUS read = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE, FALSE);
    if (!NT_SUCCESS(read)) {
      YmfsLog(1, 'E', Vcb, u"Failed to ReadAttribute. Status=%08X", read);
      status = STATUS_UNSUCCESSFUL;
    }
  }
  return status;
}
