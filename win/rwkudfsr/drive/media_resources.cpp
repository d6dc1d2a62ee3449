// Two decisions built on the disc, track and OPC readers: whether the last written disc can still be
// written (its status, the free blocks of track 1, the POW and OPC resources), and the track record
// the writer asks for through RWKFSCTL_GET_VOLUME_TRACK_INFORMATION.
//
// The check runs outside the mount (flush, close, the track writer), where a failing read ends it, and
// during the mount, where every failing read only makes the volume read-only and the check goes on.
#include "drive/drive_command.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kWornOutSectors = 0x3FFFF;
constexpr ULONG kWornOutMapEntries = 256;
constexpr ULONG kWornOutPowUpdates = 100;
constexpr ULONG kWornOutOpcCount = 8;
constexpr ULONG kLeadInSectors = 4096;  // the area before the data
constexpr ULONG kRewritableTracks = 12;
constexpr ULONG kNwaUnit = 32;

constexpr ULONG kMountStatusCannotRead = 0x80000030;
constexpr ULONG kWriteProtectMediaDefect = 0x100;
constexpr ULONG kWriteProtectWornOut = 0x800;
constexpr ULONG kWriteProtectFinalized = 0x1000;
constexpr ULONG kWriteProtectRestricted = 0x80000;

ULONG EndReserve(UCHAR mediumType) { return mediumType == 0xF2 ? 2560 : mediumType == 0xF1 ? 1152 : 288; }

void MarkReadOnly(PVCB Vcb, ULONG reason, UCHAR* readOnly) {
  Vcb->MountInfo.WriteProtectReasonFlags |= reason;
  Vcb->MountInfo.MountStatus = kMountStatusCannotRead;
  *readOnly = TRUE;
}

// The record's shortest failure form: the count alone.
NTSTATUS CountOnly(PRWKFS_TRACK_INFORMATION TrackInfo, PULONG ReturnedLength, NTSTATUS status) {
  TrackInfo->MaxCreatableTrackCount = 1;
  *ReturnedLength = sizeof(ULONG);
  return status;
}

}  // namespace

NTSTATUS YmfsrCheckMediaResources(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN MountProcess, PUCHAR Damage,
                                  PUCHAR ReadOnly, PUCHAR WornOut) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsrCheckMediaResources Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  PDEVICE_OBJECT target = Vcb->TargetDeviceObject;
  const bool writeOnce = !Vcb->IsREMedium;
  UCHAR readOnly = FALSE;
  UCHAR wornOut = FALSE;
  IO_STATUS_BLOCK iosb;

  // A failed disc-information read, handled alike for the status and the POW resources.
  auto discInfoFailed = [&](NTSTATUS status) {
    if (!MountProcess) {
      YmfsLog(1, 'E', Vcb, u"Failed to read disc information with Status %08X", status);
      return true;
    }
    YmfsLog(1, 'I', Vcb, u"Failed to read disc information(Mount process) with Status %08X. Do ReadOnly.", status);
    MarkReadOnly(Vcb, kWriteProtectMediaDefect, &readOnly);
    return false;
  };

  if (writeOnce) {
    ULONG discStatus = 0;
    ULONG lastTrack = 0;
    const NTSTATUS status = YmfsrReadDiscInfomation(IrpContext, target, Vcb, LAST_WRITTEN_SLOT, &discStatus,
                                                    &lastTrack, nullptr, nullptr, &iosb, FALSE, nullptr, nullptr, FALSE);
    if (!NT_SUCCESS(status)) {
      if (discInfoFailed(status)) return status;
    } else if (discStatus == 2) {
      YmfsLog(1, 'I', Vcb, u"Finalized Media. Do Read Only Mount.");
      Vcb->MountInfo.WriteProtectReasonFlags |= kWriteProtectFinalized;
    }
  }

  ULONG remaining = 0;
  if (writeOnce) {
    UCHAR damage = 0;
    NTSTATUS status = YmfsrReadTrackInfomation(IrpContext, target, 1, Vcb, LAST_WRITTEN_SLOT, nullptr, &remaining,
                                               nullptr, &damage, &iosb, FALSE, nullptr, FALSE);
    if (!NT_SUCCESS(status) || damage) {
      if (damage) *Damage = 1;
      if (!MountProcess) {
        YmfsLog(1, 'E', Vcb, u"Failed to read track information with Status %08X", status);
        return status;
      }
      YmfsLog(1, 'I', Vcb, u"Failed to read track information(Mount process) with Status %08X. IsDmgbit[0x%x]. Do ReadOnly.",
              status, damage);
      MarkReadOnly(Vcb, kWriteProtectMediaDefect, &readOnly);
      *Damage = 1;
    }
  } else {
    // The partition's end lies beyond the next writable address; otherwise nothing remains.
    const ULONG end = Vcb->PhysicalPartition.StartLsn + Vcb->PhysicalPartition.LenSects;
    remaining = end > Vcb->NWA ? end - Vcb->NWA : 0;
  }
  if (remaining <= kWornOutSectors) {
    YmfsLog(1, 'I', Vcb, u"RemainSectorSize is %08x. WORN OUT Disc or Finalized Media", remaining);
    wornOut = TRUE;
  }

  if (writeOnce) {
    ULONG mapEntries = 0;
    ULONG updates = 0;
    NTSTATUS status = YmfsrReadDiscInfomation(IrpContext, target, Vcb, LAST_WRITTEN_SLOT, nullptr, nullptr, &mapEntries,
                                              &updates, &iosb, FALSE, nullptr, nullptr, FALSE);
    if (!NT_SUCCESS(status) && discInfoFailed(status)) return status;
    if (mapEntries <= kWornOutMapEntries || updates <= kWornOutPowUpdates) {
      YmfsLog(1, 'I', Vcb, u"Map Entry is %d and POWRemainUpdates is %d. WORN OUT Disc or Finalized Media", mapEntries,
              updates);
      wornOut = TRUE;
    }

    ULONG opcCount = 0;
    status = YmfsrGetOPCResourceData(IrpContext, target, Vcb, LAST_WRITTEN_SLOT, &opcCount, FALSE);
    if (!NT_SUCCESS(status)) {
      if (!MountProcess) {
        YmfsLog(1, 'E', Vcb, u"Failed to read OPC Resource with Status %08X", status);
        return status;
      }
      YmfsLog(1, 'I', Vcb, u"Failed to read OPC Resource with Status %08X. WORN OUT Disc", status);
      MarkReadOnly(Vcb, kWriteProtectRestricted, &readOnly);
    } else if (opcCount <= kWornOutOpcCount) {
      YmfsLog(1, 'I', Vcb, u"OPCCount is %d. WORN OUT Disc", opcCount);
      wornOut = TRUE;
    }
  }

  // Only the last disc of the cartridge makes the volume worn out; on an earlier one the caller moves on.
  if (wornOut && Vcb->LastWrittenSlot >= static_cast<ULONG>(Vcb->TotalNumberOfDiscs) - 1) {
    if (!(Vcb->MountInfo.WriteProtectReasonFlags & kWriteProtectFinalized)) {
      Vcb->MountInfo.WriteProtectReasonFlags |= kWriteProtectWornOut;
      YmfsUtilLogVolumeStatusIfChanged(Vcb, 50, u"Changing the state of the volume finished. ");
    }
    readOnly = TRUE;
  }
  if (ReadOnly) *ReadOnly = readOnly;
  if (WornOut) *WornOut = wornOut;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsrGetTrackInfomation(PIRP_CONTEXT IrpContext, PVCB Vcb, PRWKFS_TRACK_INFORMATION TrackInfo, ULONG Length,
                                 PULONG ReturnedLength) {
  *ReturnedLength = 0;
  if (!TrackInfo) {
    YmfsLog(2, 'D', Vcb, u"TrackInfoBuffer is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  if (Length < sizeof(ULONG)) {
    YmfsLog(1, 'E', Vcb, u"TrackInfoSize < size of unsigned int32");
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (Length < sizeof(RWKFS_TRACK_INFORMATION)) {
    YmfsLog(1, 'I', Vcb, u"TrackInfoSize < size of RWKFS_TRACK_INFORMATION");
    return CountOnly(TrackInfo, ReturnedLength, STATUS_BUFFER_TOO_SMALL);
  }
  const bool rewritable = Vcb->IsREMedium;
  if (rewritable && Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW && Vcb->NWA == 0) {
    YmfsLog(1, 'I', Vcb,
            u"NWA is Zero and ACCESS_MODE_RAW at RE Mode(probably RwkfsrParseVDSRE failed.). Set TrackId[0x%x] and ret SUCCESS.",
            Vcb->LastWrittenSlot);
    *TrackInfo = {0, Vcb->LastWrittenSlot, 0, 0};
    return STATUS_SUCCESS;
  }

  const ULONG reserve = EndReserve(Vcb->MountInfo.MediumType);
  NTSTATUS status = STATUS_SUCCESS;
  ULONG total = 0;
  ULONG track1Size = 0;
  ULONG address = 0;
  ULONG trackStart = 0;
  bool trackIdSet = false;
  if (Vcb->TrackCount != 0) {
    IO_STATUS_BLOCK iosb;
    if (rewritable) {
      const ULONG rounded = (Vcb->NWA + kNwaUnit - 1) / kNwaUnit * kNwaUnit;
      Vcb->NWA = rounded;
      const NTSTATUS moved = RwkfsrSearchDefectAndChangeNWA(IrpContext, Vcb, Vcb->NWA, kNwaUnit);
      if (moved == STATUS_UNRECOGNIZED_VOLUME) {
        YmfsLog(1, 'E', Vcb, u"Change NWA err %08X", moved);
        return CountOnly(TrackInfo, ReturnedLength, STATUS_UNSUCCESSFUL);
      }
      if (!NT_SUCCESS(moved)) {
        YmfsLog(1, 'I', Vcb, u"Hit defect. Change NWA. From[0x%X] To[0x%X] (BLOCK_SECTOR_SIZE)", rounded, Vcb->NWA);
      }
      const ULONG start = Vcb->PhysicalPartition.StartLsn;
      const ULONG length = Vcb->PhysicalPartition.LenSects;
      if (start != 0 && length != 0 && Vcb->NWA >= start + length) {
        YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA, start, length);
        return STATUS_UNSUCCESSFUL;
      }
      address = Vcb->NWA;
      total = length + kLeadInSectors + reserve;
      track1Size = total;
      TrackInfo->MaxCreatableTrackCount = kRewritableTracks;
      TrackInfo->TrackId = Vcb->LastWrittenSlot;
      trackIdSet = true;
    } else {
      status = YmfsrReadTrackInfomation(IrpContext, Vcb->TargetDeviceObject, 1, Vcb, LAST_WRITTEN_SLOT, &address,
                                        nullptr, &track1Size, nullptr, &iosb, TRUE, &trackStart, FALSE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Faild To Read Track with %08X", status);
        return CountOnly(TrackInfo, ReturnedLength, status);
      }
      total = track1Size;
    }
    for (ULONG track = 2; track <= Vcb->TrackCount; ++track) {
      if (!rewritable) {
        ULONG size = 0;
        status = YmfsrReadTrackInfomation(IrpContext, Vcb->TargetDeviceObject, track, Vcb, LAST_WRITTEN_SLOT, nullptr,
                                          nullptr, &size, nullptr, &iosb, TRUE, nullptr, FALSE);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"Faild To Read Track with %08X", status);
          return CountOnly(TrackInfo, ReturnedLength, status);
        }
        total += size;
      }
      TrackInfo->MaxCreatableTrackCount = Vcb->TotalNumberOfDiscs;
      TrackInfo->TrackId = Vcb->LastWrittenSlot;
      trackIdSet = true;
      YmfsLog(2, 'D', Vcb, u"LastTrackInfo.TrackId:[%d] Status[0x%x]", TrackInfo->TrackId, status);
      YmfsLog(4, 'D', Vcb, u"LastTrackInfo.TrackId:%d", TrackInfo->TrackId);
    }
  }

  const ULONG blocks = total - reserve - kLeadInSectors;
  if (Vcb->MountInfo.WriteProtectReasonFlags & kWriteProtectFinalized) {
    TrackInfo->NextWritableBlockOffset = 0;
  } else if (address < kLeadInSectors) {
    YmfsLog(1, 'E', Vcb, u"NWA is invalid value [%d]", address);
    return CountOnly(TrackInfo, ReturnedLength, STATUS_UNSUCCESSFUL);
  } else {
    TrackInfo->NextWritableBlockOffset = address > blocks ? blocks : address - kLeadInSectors;
  }

  if (static_cast<ULONG64>(trackStart) + track1Size >= kLeadInSectors && total - reserve >= trackStart && total - reserve >= blocks) {
    TrackInfo->NumberOfBlocks = blocks;
    if (!trackIdSet) TrackInfo->TrackId = 0;
    *ReturnedLength = sizeof(RWKFS_TRACK_INFORMATION);
    return status;
  }
  YmfsLog(1, 'E', Vcb, u"UDF parition size is invalid value LogicalTrackStartAddr:0x%x Track1 size:%d", trackStart,
          track1Size);
  return CountOnly(TrackInfo, ReturnedLength, STATUS_UNSUCCESSFUL);
}
