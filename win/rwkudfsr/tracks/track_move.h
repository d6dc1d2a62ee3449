// The steps of a move of a volume's writing to the disc of the next slot that the write-time move, the
// mount-time move and the writer's track requests share. Each step that fails leaves its reason in the
// mount information and returns the status the move ends with.
#pragma once

#include <cstring>
#include <vector>

#include "drive/drive_command.h"
#include "drive/diagnostic_logs.h"
#include "drive/drive_medium.h"
#include "drive/low_level_io.h"
#include "format/erase.h"
#include "format/format.h"
#include "fs_cache/fs_cache.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "mount/mount_checks.h"
#include "mount/mount_sequence.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "support/error_log.h"
#include "tracks/drive_io.h"
#include "volume/volume_writers.h"



inline constexpr ULONG kTrackMoveTimeoutLoad = 360;
inline constexpr ULONG kTrackMoveTimeoutMechanism = 95;
inline constexpr ULONG kTrackMoveTimeoutDefault = 60;
inline constexpr ULONG kTrackMoveBlankTries = 5;
inline constexpr ULONG kTrackMoveDefaultMetadataStart = 0x1100;
inline constexpr ULONG kTrackMoveCacheBlock = 0x10000;

inline bool YmfsIsKnownMediumType(UCHAR type) {
  static constexpr UCHAR kKnown[] = {0x53, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xE7, 0xF1, 0xF2};
  for (UCHAR known : kKnown) {
    if (known == type) return true;
  }
  return false;
}

// The steps both moves share, on one Vcb. Each step that fails leaves its reason in the mount
// information and returns the status the move ends with.
class YmfsTrackMove {
 public:
  // The volume counts as in a track operation for as long as the move lives: an emergency flush leaves
  // it alone meanwhile.
  YmfsTrackMove(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR Caller)
      : irpContext_(IrpContext), vcb_(Vcb), caller_(Caller), outerOperation_(Vcb->TrackOperationRunning) {
    vcb_->TrackOperationRunning = TRUE;
  }
  ~YmfsTrackMove() {
    vcb_->TrackOperationRunning = outerOperation_;
    image_.Free();
    if (imagePlanInitialised_) YmfsMcbUninitialize(&imagePlan_);
  }

  KGlobalBufferUseFile* Image() { return &image_; }
  bool SlotMoved() const { return slotMoved_; }

  // Marks the volume with mount status S, reason bit R and access mode A, logging and reporting the
  // change; on a good volume the drive's alarm code is logged and the cartridge may be ejected.
  void Mark(ULONG S, ULONG R, ULONG A = 0) {
    RWKFS_MOUNT_INFORMATION& info = vcb_->MountInfo;
    if (info.MountStatus != S || (info.WriteProtectReasonFlags & R) != R || info.AccessMode != A) {
      YmfsLog(1, 'I', vcb_, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
              info.WriteProtectReasonFlags, info.AccessMode, S, R, A, 1);
    }
    info.MountStatus = S;
    info.AccessMode = A;
    info.WriteProtectReasonFlags |= R;
    YmfsUtilLogVolumeStatusIfChanged(vcb_, '2', u"Changing the state of the volume finished. ");
    RwkfsrLogAlarmAndAllowRemoval(irpContext_, vcb_);
  }

  void StopUsingMediaInfo() {
    if (!vcb_->IsUseMediaInfo) return;
    vcb_->IsUseMediaInfo = FALSE;
    RwkfsrFsManagementCacheClearInfo(irpContext_, vcb_);
    YmfsLog(1, 'I', vcb_, u"MediaInfo: Use -> NotUse");
  }

  // Zeroes the cached volume record at the head of the FS-management cache file.
  NTSTATUS InvalidateCacheRecord() {
    if (!vcb_->FsCacheFileHandle) {
      YmfsLog(1, 'I', vcb_, u"FS Management Cache Closed");
      return STATUS_SUCCESS;
    }
    KPooledBuffer zeros;
    zeros.Allocate(KPOOL_PAGED, kTrackMoveCacheBlock, jov::PoolTag("FMqM"));
    jov::TerminationHandler free([&] { zeros.Free(); });
    std::memset(zeros.Buffer, 0, kTrackMoveCacheBlock);
    const NTSTATUS status = RwkfsrFsManagementCacheWrite(vcb_, kTrackMoveCacheBlock, zeros.Buffer, 0);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb_, u"RwkfsrFsManagementCacheWrite(VUVI)is failed STS=0x%X", status);
      Mark(RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, RWKFS_ACCESS_MODE_RAW);
    }
    return status;
  }

  // The complete metadata image of the volume, built into Image().
  NTSTATUS BuildFullImage() {
    if (!imagePlanInitialised_) {
      YmfsMcbInitialize(&imagePlan_, PagedPool);
      imagePlanInitialised_ = true;
    }
    BOOLEAN rebuild = FALSE;
    return RwkfsrStatusOf([&] {
      return YmfsUpdateMetadataExtBufferSub(irpContext_, vcb_, TRUE, &imagePlan_, nullptr, nullptr, &image_, &rebuild,
                                            FALSE, FALSE);
    });
  }

  // Flushes the volume metadata, then either builds the complete image (a disc without resources:
  // WornOutLine is logged) or flushes again into the image, which the format of the next disc takes.
  // Failures are returned, whether raised or answered. Both flushes record where they place each
  // entry: a flush that took plan sectors without recording them would write entries it has no place
  // for, and fail.
  NTSTATUS FlushWithImage(PCWSTR WornOutLine) {
    return RwkfsrStatusOf([&] {
      vcb_->FsFlushPolicy = 1;
      YmfsFlushVolumeMetadataSub(irpContext_, vcb_, nullptr, TRUE, FALSE);
      vcb_->VcbState &= ~VCB_STATE_FLAG_FULL_FLUSH;
      vcb_->LabelChangePending &= ~1;
      UCHAR damage = 0, readOnly = 0, wornOut = 0;
      const NTSTATUS check = YmfsrCheckMediaResources(irpContext_, vcb_, FALSE, &damage, &readOnly, &wornOut);
      if (!NT_SUCCESS(check) || wornOut || readOnly) {
        YmfsLog(1, 'I', vcb_, WornOutLine);
        const NTSTATUS built = BuildFullImage();
        if (!NT_SUCCESS(built)) YmfsLog(1, 'E', vcb_, u"YmfsUpdateMetadataExtBufferSub Err:%08X", built);
        return built;
      }
      vcb_->FsFlushPolicy = 2;
      YmfsFlushVolumeMetadataSub(irpContext_, vcb_, &image_, TRUE, FALSE);
      return STATUS_SUCCESS;
    });
  }

  // UpdateDefectMap: the close on the new disc rebuilds the defect map after its writes (rewritable).
  void CloseCurrent(bool onNewDisc, bool UpdateDefectMap = false) {
    if (vcb_->IsREMedium) {
      if (onNewDisc) {
        YmfsCloseVolumeMetadataSubRE(irpContext_, vcb_, TRUE, FALSE, UpdateDefectMap ? TRUE : FALSE, TRUE);
      } else {
        YmfsCloseVolumeMetadataSubRE(irpContext_, vcb_, TRUE, TRUE, FALSE, FALSE);
      }
    } else {
      YmfsCloseVolumeMetadataSub(irpContext_, vcb_, TRUE, onNewDisc ? FALSE : TRUE, onNewDisc ? TRUE : FALSE, nullptr);
    }
  }

  void ClearAccessMode() {
    RWKFS_MOUNT_INFORMATION& info = vcb_->MountInfo;
    if (info.AccessMode == 0) return;
    info.MountStatus = 0;
    info.AccessMode = 0;
    info.WriteProtectReasonFlags = 0;
  }

  // Loads the next slot's disc and checks the drive's mechanism status. DriveCommandMutex is held from
  // the load to the update of the slots, so that no other command finds the new disc under the old
  // slot number. CountChange: the disc change is counted (write-time move); *GuardTookOver: the
  // disc-change guard switched the volume to raw mount.
  NTSTATUS LoadNextSlot(bool CountChange, bool* GuardTookOver) {
    *GuardTookOver = false;
    RWKFS_MOUNT_INFORMATION& info = vcb_->MountInfo;
    if (vcb_->SlotNumber != YMFS_NO_SLOT) YmfsCheckDiscDflForLog(irpContext_, vcb_);
    const ULONG next = vcb_->LastWrittenSlot + 1;
    YmfsLockDriveCommands(vcb_);
    jov::TerminationHandler unlock([&] { YmfsUnlockDriveCommands(vcb_); });
    YmfsLog(1, 'I', vcb_, u"Run SCSIOP_LOAD_UNLOAD_MEDIUM. To:%02d", next);
    const UCHAR load[12] = {0xA6, 0, 0, 0, 0x03, 0, 0, 0, static_cast<UCHAR>(next)};
    NTSTATUS status = RwkfsrSendCdb(irpContext_, vcb_, load, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, kTrackMoveTimeoutLoad);
    if (!NT_SUCCESS(status)) {
      info.MountStatus = RWKFS_MOUNT_STATUS_INTERNAL_ERROR;
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
      YmfsLog(1, 'E', vcb_, u"Slot:%d disc load failed. Status = %08X", next, status);
      return status;
    }
    // The drive holds a disc the Vcb does not name yet: until the mechanism status says which, the
    // disc in the drive is unknown.
    vcb_->SlotNumber = YMFS_NO_SLOT;
    if (CountChange) {
      RwkfsrCheckDiscChangeNum(irpContext_, vcb_, next);
      if (!(vcb_->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && vcb_->DiscChangeGuardDelayed) {
        YmfsLog(1, 'I', vcb_, u"disk system guard mode");
        RwkfsrSystemGurdDiscChange(irpContext_, vcb_);
        *GuardTookOver = true;
        return STATUS_UNSUCCESSFUL;
      }
    }
    UCHAR mechanism[12] = {};
    const UCHAR mechanismCdb[12] = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, sizeof(mechanism)};
    status = RwkfsrSendCdb(irpContext_, vcb_, mechanismCdb, SCSI_IOCTL_DATA_IN, mechanism, sizeof(mechanism),
                           kTrackMoveTimeoutMechanism);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb_, u"Slot:%d disc mechanism status failed. Status = %08X", next, status);
      info.MountStatus = RWKFS_MOUNT_STATUS_INTERNAL_ERROR;
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
      return status;
    }
    const ULONG current = ((mechanism[1] & 0x07u) << 5) | (mechanism[0] & 0x1Fu);
    if ((mechanism[0] & 0xE0) || current != next) {
      info.MountStatus = RWKFS_MOUNT_STATUS_INTERNAL_ERROR;
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_DRIVE_ERROR;
      YmfsLog(1, 'E', vcb_, u"Slot:%d disc mechanism status invalid. CurrentSlot = %X, SlotNum = %X", next,
              mechanism[0], current);
      return STATUS_UNSUCCESSFUL;
    }
    oldSlot_ = vcb_->LastWrittenSlot;
    vcb_->SlotNumber = next;
    vcb_->LastWrittenSlot = next;
    slotMoved_ = true;
    StopUsingMediaInfo();
    RwkfsrClearCMCache(irpContext_, vcb_);
    if (mechanism[9] & 0x01) {
      info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH;
      YmfsLog(1, 'E', vcb_, u"Slot:%d disc mechanism status write protected. CWP = %X", vcb_->SlotNumber, mechanism[9]);
    }
    return STATUS_SUCCESS;
  }

  // MODE SENSE: the new disc's medium type, *Type.
  NTSTATUS SenseMediumType(UCHAR* Type) {
    UCHAR mode[16] = {};
    const UCHAR cdb[12] = {0x1A, 0, 0x01, 0, sizeof(mode)};
    const NTSTATUS status = RwkfsrSendCdb(irpContext_, vcb_, cdb, SCSI_IOCTL_DATA_IN, mode, sizeof(mode), kTrackMoveTimeoutDefault);
    if (!NT_SUCCESS(status)) {
      Mark(RWKFS_MOUNT_STATUS_INTERNAL_ERROR, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
      YmfsLog(1, 'E', vcb_, u"Slot:%d mode sense failed. Status = %08X", vcb_->SlotNumber, status);
      return status;
    }
    *Type = mode[1];
    RwkfsrOutputLogDiscUniqueID(irpContext_, vcb_->TargetDeviceObject, vcb_, nullptr, vcb_->SlotNumber, caller_);
    return STATUS_SUCCESS;
  }

  void EnableWrites() {
    const NTSTATUS status = YmfsEnableWriteCmds(irpContext_, vcb_);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', vcb_, u"YmfsEnableWriteCmds err=%08X", status);
  }

  // Up to five tries to find the disc in the drive blank. *Blank: it was found blank (the write-once
  // check through the disc information tells the format so).
  NTSTATUS CheckBlank(BOOLEAN* Blank) {
    *Blank = FALSE;
    RWKFS_MOUNT_INFORMATION& info = vcb_->MountInfo;
    for (ULONG attempt = 1; attempt <= kTrackMoveBlankTries; ++attempt) {
      YmfsLog(1, 'E', vcb_, u"Try:%d send SCSI command!!", attempt);
      const bool last = attempt == kTrackMoveBlankTries;
      UCHAR type = 0;
      const NTSTATUS status = RwkfsrReadFormatCapacity(irpContext_, vcb_, SLOT_NO_CHANGE, &type);
      if (!NT_SUCCESS(status) || (type != 1 && type != 2)) {
        if (!last) {
          YmfsLog(1, 'W', vcb_,
                  u"Retry[%d/%d]: Failed RwkfsrReadFormatCapacity or Wrong DescriptorCode[0x%x] AutoFormatStatus[0x%x]",
                  attempt, kTrackMoveBlankTries, type, status);
          continue;
        }
        YmfsLog(1, 'E', vcb_,
                u"Part.1 Format Error: Failed RwkfsrReadFormatCapacity or Wrong DescriptorCode[0x%x] "
                u"AutoFormatStatus[0x%x]",
                type, status);
        info.VolumeStatus = 0;
        Mark(RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
        return STATUS_UNRECOGNIZED_VOLUME;
      }
      if (type == 1) {
        YmfsLog(1, 'I', vcb_, u"Part.1 unformat media.");
        return STATUS_SUCCESS;
      }
      if (!vcb_->IsREMedium) {
        ULONG tracks = 0;
        IO_STATUS_BLOCK ioStatus{};
        const NTSTATUS info2 = YmfsrReadDiscInfomation(irpContext_, vcb_->TargetDeviceObject, vcb_, SLOT_NO_CHANGE,
                                                       nullptr, &tracks, nullptr, nullptr, &ioStatus, TRUE, nullptr,
                                                       nullptr, TRUE);
        if (NT_SUCCESS(info2) && tracks != 2) {
          YmfsLog(1, 'I', vcb_, u"Part.2 unformat media (WO).");
          *Blank = TRUE;
          return STATUS_SUCCESS;
        }
        if (!last) {
          YmfsLog(1, 'W', vcb_,
                  u"Retry[%d/%d]: Failed YmfsrReadDiscInfomation or Wrong LocalNumOfTracks[0x%x] AutoFormatStatus[0x%x]",
                  attempt, kTrackMoveBlankTries, tracks, info2);
        } else {
          YmfsLog(1, 'E', vcb_,
                  u"Part.2 Formatted Error: Failed YmfsrReadDiscInfomation or Wrong LocalNumOfTracks[0x%x] "
                  u"AutoFormatStatus[0x%x]",
                  tracks, info2);
        }
      } else {
        YmfsRecognizeVolSizeToLower(irpContext_, vcb_->TargetDeviceObject);
        LONGLONG length = 0;
        ULONG sectors = 0;
        RwkfsrLowerVolumeLength(irpContext_, vcb_->TargetDeviceObject, vcb_->DriveType, &length, &sectors);
        NTSTATUS formatStatus = STATUS_SUCCESS;
        if (!RwkfsrIsFormatDisc(irpContext_, vcb_, sectors, TRUE, &formatStatus)) {
          YmfsLog(1, 'I', vcb_, u"Part.2 unformat media (RE).");
          return STATUS_SUCCESS;
        }
        if (!last) {
          YmfsLog(1, 'W', vcb_, u"Retry[%d/%d]: Is Formatted Media. VolumeSizeSects[0x%x] AutoFormatStatus[0x%x]",
                  attempt, kTrackMoveBlankTries, sectors, formatStatus);
        } else {
          YmfsLog(1, 'E', vcb_, u"Part.2 Formatted Error: Is Formatted Media. VolumeSizeSects[0x%x] AutoFormatStatus[0x%x]",
                  sectors, formatStatus);
        }
      }
    }
    // A formatted disc in the next slot is never written.
    info.VolumeStatus = 0;
    Mark(RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
    return STATUS_UNRECOGNIZED_VOLUME;
  }

  // Formats the blank disc with the image; on failure marks the volume by the format's answer.
  // MountWording: the mount-time move's lines.
  NTSTATUS Format(BOOLEAN Blank, bool MountWording) {
    UCHAR serialRead = 0, damageBit = 0;
    IO_STATUS_BLOCK ioStatus{};
    vcb_->AutoFormatInProgress = TRUE;
    YmfsLog(2, 'D', vcb_, u"AutoFormat call");
    NTSTATUS status;
    {
      jov::TerminationHandler done([&] { vcb_->AutoFormatInProgress = FALSE; });
      status = vcb_->IsREMedium
                   ? RwkfsrAutoFormatRE(irpContext_, vcb_, vcb_->TargetDeviceObject, vcb_->DriveType, &ioStatus,
                                        &serialRead, TRUE, &image_, &metadataStart_, FALSE)
                   : RwkfsrAutoFormat(irpContext_, vcb_, vcb_->TargetDeviceObject, vcb_->DriveType, &ioStatus,
                                      &serialRead, &damageBit, TRUE, &image_, &metadataStart_, Blank, FALSE);
    }
    YmfsLog(2, 'D', vcb_, u"AutoFormat end");
    if (NT_SUCCESS(status)) {
      vcb_->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
      return STATUS_SUCCESS;
    }
    if (MountWording) YmfsLog(1, 'E', vcb_, u"Auto format failed. Status[0x%08X]", status);
    if (!serialRead) {
      if (!MountWording) YmfsLog(1, 'E', vcb_, u"Auto format failed for Media Serial Number err");
      Mark(RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_CM_CONDITIONS);
    } else if (vcb_->IsREMedium || !damageBit) {
      if (!MountWording) YmfsLog(1, 'E', vcb_, u"Auto format failed Status[0x%08X]", status);
      Mark(RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
    } else {
      YmfsLog(1, 'E', vcb_, u"Auto format failed for ReadTrackInfo(DamageBit set).");
      vcb_->MountInfo.VolumeStatus = 0;
      Mark(RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
    }
    return STATUS_UNRECOGNIZED_VOLUME;
  }

  // The main and reserve volume descriptor sequences of the disc in the drive into the Vcb's caches.
  NTSTATUS ReadDescriptorCaches(ULONG MissingAccessMode) {
    RwkfsrFixTargetDeviceObject(irpContext_, vcb_);
    KPooledBuffer& main = vcb_->PhysicalPartition.VdsBuffers[0];
    KPooledBuffer& reserve = vcb_->PhysicalPartition.VdsBuffers[1];
    if (!main.Buffer || !reserve.Buffer) {
      YmfsLog(1, 'E', vcb_, u"PhysicalPartition.MvdsCache or RvdsCache is NULL");
      Mark(RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, MissingAccessMode);
      return STATUS_UNRECOGNIZED_VOLUME;
    }
    constexpr ULONG kVds = 16 * YMFS_SECTOR_SIZE;
    auto failed = [&](NTSTATUS status, ULONG S, ULONG R) {
      YmfsLog(1, 'E', vcb_, u"Failed to read VDS with status %08X", status);
      Mark(S, R);
      return STATUS_UNRECOGNIZED_VOLUME;
    };
    if (vcb_->IsREMedium) {
      NTSTATUS status = YmfsPerformDiskRead(irpContext_, vcb_, SLOT_NO_CHANGE, main.Buffer, 272, 16, TRUE, 0, TRUE);
      if (!NT_SUCCESS(status)) return failed(status, RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
      ULONG lastLba = 0, blockBytes = 0;
      IO_STATUS_BLOCK ioStatus{};
      status = RwkfsrReadCapacity(irpContext_, vcb_->TargetDeviceObject, vcb_, SLOT_NO_CHANGE, &lastLba, &blockBytes,
                                  &ioStatus);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb_, u"Failed getting last LSN. with status %08X", status);
        Mark(RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
        return STATUS_UNRECOGNIZED_VOLUME;
      }
      status = YmfsPerformDiskRead(irpContext_, vcb_, SLOT_NO_CHANGE, reserve.Buffer, lastLba - 31, 16, TRUE, 0, TRUE);
      if (!NT_SUCCESS(status)) return failed(status, RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
      return STATUS_SUCCESS;
    }
    const bool wide = vcb_->MountInfo.MediumType == 0xF2;
    const ULONG sectors = wide ? 256 : 32;
    KPooledBuffer work;
    work.Allocate(KPOOL_PAGED, sectors * YMFS_SECTOR_SIZE, jov::PoolTag(wide ? "Mq47" : "MqVD"));
    jov::TerminationHandler free([&] { work.Free(); });
    const NTSTATUS status =
        YmfsPerformDiskRead(irpContext_, vcb_, SLOT_NO_CHANGE, work.Buffer, wide ? 384 : 288, sectors, TRUE, 0, TRUE);
    if (!NT_SUCCESS(status)) {
      return wide ? failed(status, RWKFS_MOUNT_STATUS_INTERNAL_ERROR, RWKFS_WRITE_PROTECT_DRIVE_ERROR)
                  : failed(status, RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
    }
    const auto* bytes = static_cast<const UCHAR*>(work.Buffer);
    std::memcpy(main.Buffer, bytes, kVds);
    std::memcpy(reserve.Buffer, bytes + (wide ? 256 * 1024 : kVds), kVds);
    return STATUS_SUCCESS;
  }

  // Both metadata maps get one run at the new metadata area. NameEachMap: a failure names the map
  // (the track requests' line); otherwise both failures read as the main map's.
  NTSTATUS PointMetadataMaps(bool NameEachMap = false) {
    const ULONG sectors = static_cast<ULONG>((vcb_->Metadata.ExtSize + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE);
    const struct {
      PLARGE_MCB map;
      PCWSTR failure;
    } maps[] = {{&vcb_->Metadata.MetadataMCB, u"Failed to add Metadata Main mcb "},
                {&vcb_->Metadata.MirrorMetadataMCB,
                 NameEachMap ? u"Failed to add Metadata Mirror mcb " : u"Failed to add Metadata Main mcb "}};
    for (const auto& [map, failure] : maps) {
      YmfsMcbTruncate(map, 0, TRUE);
      if (!YmfsMcbAddEntryWithSector(map, 0, metadataStart_, sectors, 0, 0, TRUE)) {
        YmfsLog(1, 'E', vcb_, failure);
        Mark(RWKFS_MOUNT_STATUS_INTERNAL_ERROR, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
        return STATUS_UNSUCCESSFUL;
      }
    }
    return STATUS_SUCCESS;
  }

  // The disc now in the drive becomes the cartridge memory's last written one (rewritable media); a
  // drive without a writable cartridge memory is only logged.
  void RecordLastWrittenSlot() { RwkfsrUpdateSlotNumber(irpContext_, vcb_); }

  NTSTATUS MakeDefectMap() {
    const NTSTATUS status = RwkfsrStatusOf([&] { return RwkfsrMakeDefectMap(irpContext_, vcb_); });
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb_, u"Failed to make DFL with Status %08X", status);
      Mark(RWKFS_MOUNT_STATUS_INTERNAL_ERROR, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    }
    return status;
  }

  // The end decision on raw access: a failure before the move leaves the volume raw, with the alarm;
  // a failure after it leaves the volume mounted on the new disc, not writable.
  void DecideAccess(bool GuardTookOver) {
    RWKFS_MOUNT_INFORMATION& info = vcb_->MountInfo;
    if (info.WriteProtectReasonFlags == 0 || (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH) ||
        GuardTookOver) {
      return;
    }
    if (slotMoved_ && info.AccessMode == RWKFS_ACCESS_MODE_RAW) {
      YmfsLog(1, 'I', vcb_, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
              info.WriteProtectReasonFlags, info.AccessMode, info.MountStatus, info.WriteProtectReasonFlags, 0, 0);
      info.AccessMode = 0;
      YmfsUtilLogVolumeStatusIfChanged(vcb_, '2', u"Changing the state of the volume finished. ");
    } else if (!slotMoved_ && info.AccessMode != RWKFS_ACCESS_MODE_RAW) {
      YmfsLog(1, 'I', vcb_, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
              info.WriteProtectReasonFlags, info.AccessMode, info.MountStatus, info.WriteProtectReasonFlags,
              RWKFS_ACCESS_MODE_RAW, 0);
      info.AccessMode = RWKFS_ACCESS_MODE_RAW;
      YmfsUtilLogVolumeStatusIfChanged(vcb_, '2', u"Changing the state of the volume finished. ");
      if (!vcb_->DiskFull) RwkfsrSetAlarm(irpContext_, vcb_, 0);
    }
  }

  // The Vcb's picture of the old disc, kept to put back when the mount-time move reverts.
  void SaveOldDisc() {
    for (int i = 0; i < 2; ++i) {
      const KPooledBuffer& vds = vcb_->PhysicalPartition.VdsBuffers[i];
      if (vds.Buffer) savedVds_[i].assign(static_cast<const UCHAR*>(vds.Buffer), static_cast<const UCHAR*>(vds.Buffer) + vds.Length);
    }
    YmfsMcbInitialize(&savedMain_, PagedPool);
    YmfsMcbInitialize(&savedMirror_, PagedPool);
    savedMaps_ = true;
    YmfsMcbDuplicate(&vcb_->Metadata.MetadataMCB, TRUE, &savedMain_);
    YmfsMcbDuplicate(&vcb_->Metadata.MirrorMetadataMCB, TRUE, &savedMirror_);
    savedExtSize_ = vcb_->Metadata.ExtSize;
    savedMirrorExtSize_ = vcb_->Metadata.MirrorExtSize;
  }

  void RestoreOldDisc() {
    for (int i = 0; i < 2; ++i) {
      KPooledBuffer& vds = vcb_->PhysicalPartition.VdsBuffers[i];
      if (vds.Buffer && savedVds_[i].size() == vds.Length) std::memcpy(vds.Buffer, savedVds_[i].data(), vds.Length);
    }
    if (savedMaps_) {
      YmfsMcbTruncate(&vcb_->Metadata.MetadataMCB, 0, TRUE);
      YmfsMcbTruncate(&vcb_->Metadata.MirrorMetadataMCB, 0, TRUE);
      YmfsMcbDuplicate(&savedMain_, TRUE, &vcb_->Metadata.MetadataMCB);
      YmfsMcbDuplicate(&savedMirror_, TRUE, &vcb_->Metadata.MirrorMetadataMCB);
    }
    vcb_->Metadata.ExtSize = savedExtSize_;
    vcb_->Metadata.MirrorExtSize = savedMirrorExtSize_;
  }

  void ReleaseSaved() {
    if (!savedMaps_) return;
    YmfsMcbUninitialize(&savedMain_);
    YmfsMcbUninitialize(&savedMirror_);
    savedMaps_ = false;
  }

  ULONG OldSlot() const { return oldSlot_; }

 private:
  PIRP_CONTEXT irpContext_;
  PVCB vcb_;
  PCWSTR caller_;
  UCHAR outerOperation_;  // TrackOperationRunning as the move found it
  KGlobalBufferUseFile image_;
  LARGE_MCB imagePlan_{};
  bool imagePlanInitialised_ = false;
  bool slotMoved_ = false;
  ULONG oldSlot_ = 0;
  ULONG metadataStart_ = kTrackMoveDefaultMetadataStart;
  std::vector<UCHAR> savedVds_[2];
  LARGE_MCB savedMain_{};
  LARGE_MCB savedMirror_{};
  bool savedMaps_ = false;
  ULONG64 savedExtSize_ = 0;
  ULONG64 savedMirrorExtSize_ = 0;
};

// The preconditions both moves share; STATUS_SUCCESS when the move may start.
inline NTSTATUS YmfsCheckMovePreconditions(PIRP_CONTEXT IrpContext, PVCB Vcb, CHAR RawLevel, bool MarkWornOut) {
  if (!IrpContext) {
    YmfsLog(3, 'D', Vcb, u"IrpContext:NULL");
    return STATUS_UNSUCCESSFUL;
  }
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"err Vcb is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(RawLevel == 'D' ? 3 : 1, RawLevel, Vcb, u"err AccessMode is RAW.");
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->TotalNumberOfDiscs == 0 || Vcb->LastWrittenSlot >= static_cast<ULONG>(Vcb->TotalNumberOfDiscs) - 1) {
    if (MarkWornOut) Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_WORN_OUT;
    YmfsLog(1, 'E', Vcb, u"Vcb->LastWrittenSlot[%d] is Over Max Slot.", Vcb->LastWrittenSlot);
    return STATUS_DISK_FULL;
  }
  return STATUS_SUCCESS;
}

// The steps after the load that both moves share, up to the descriptor caches.
// Mount: the mount-time move's lines and answers.
inline NTSTATUS YmfsPrepareNewDisc(YmfsTrackMove& move, PVCB Vcb, bool Mount) {
  UCHAR type = 0;
  NTSTATUS status = move.SenseMediumType(&type);
  if (!NT_SUCCESS(status)) return status;
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (type != info.MediumType) {
    if (Mount) {
      YmfsLog(1, 'W', Vcb, u"MediumType not match %X != %X. Do Read Only Mount.", info.MediumType, type);
    } else {
      YmfsLog(1, 'E', Vcb, u"Slot:%d media type invalid. (Vcb:DEVICE = %X:%X)", Vcb->SlotNumber, info.MediumType, type);
    }
    info.MediumType = type;
    move.Mark(RWKFS_MOUNT_STATUS_CANNOT_HANDLE, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
    return !Mount || YmfsIsKnownMediumType(type) ? STATUS_UNSUCCESSFUL : STATUS_UNRECOGNIZED_VOLUME;
  }
  move.EnableWrites();
  BOOLEAN blank = FALSE;
  status = move.CheckBlank(&blank);
  if (!NT_SUCCESS(status)) return status;
  return move.Format(blank, Mount);
}

