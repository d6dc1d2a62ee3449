// The volume requests that report where a cartridge volume stands: its file and directory counts,
// the last unique ID handed out, the drive's eject button, the disc usage of the cartridge, the
// volume's identity, the write resources left on the last written disc and the write policy.
//
// The counts, the last index, the media event and the track resources read the Vcb without its
// resource (a snapshot); disc usage, identity and write policy hold it exclusively while they read.
// Differences of counters never wrap: a count that would fall below zero reports zero.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "control/private_controls.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "structures/osta_unicode.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kSectorSize = 2048;

ULONG Minus(ULONG a, ULONG b) { return a > b ? a - b : 0; }

NTSTATUS RequireVolume(RwkfsControlRequest& r) {
  return r.RequireVolumeOpen(u"err type of open is not UserVolumeOpen.", u"err Vcb is NULL.");
}

NTSTATUS RequireOutput(RwkfsControlRequest& r, ULONG minimum) {
  if (r.OutputLength < minimum) {
    YmfsLog(1, 'E', r.Vcb, u"err BufferLength is SMALL.");
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();
  return STATUS_SUCCESS;
}

bool Dismounted(PVCB Vcb) { return Vcb->VcbCondition != VcbGood || (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED); }

// The head of this system's volume set identifier: eight hexadecimal digits.
bool ParseSetNumber(const CHAR* chars, ULONG* number) {
  if (!std::all_of(chars, chars + 8, [](CHAR c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return false;
  }
  *number = UDFHexToULong(chars, 8);
  return true;
}

}  // namespace

NTSTATUS RwkfsrGetFileCount(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (NTSTATUS s = RequireOutput(r, sizeof(RWKFS_FILE_COUNT)); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  RWKFS_FILE_COUNT count{};
  count.NumberOfFiles = Minus(Minus(vcb->FileCounts, vcb->UncountedFileCounts), vcb->StreamFileCounts);
  count.NumberOfDirectories = Minus(vcb->DirCounts, vcb->StreamDirCounts);
  return r.Complete(STATUS_SUCCESS, r.WriteOutput(0, &count, sizeof(count)));
}

NTSTATUS RwkfsrGetLastFileIndex(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (NTSTATUS s = RequireOutput(r, sizeof(ULONG64)); !NT_SUCCESS(s)) return s;
  const ULONG64 next = r.Vcb->FileUniqueID;
  const ULONG64 last = next ? next - 1 : 0;
  return r.Complete(STATUS_SUCCESS, r.WriteOutput(0, &last, sizeof(last)));
}

NTSTATUS RwkfsrGetMediaEvent(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (NTSTATUS s = RequireOutput(r, sizeof(RWKFS_MEDIA_EVENT)); !NT_SUCCESS(s)) return s;
  BOOLEAN eject = FALSE;
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = YmfsGetMediaEventStatus(IrpContext, r.Vcb, r.Vcb->TargetDeviceObject, TRUE, &eject, &iosb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', r.Vcb, u"YmfsGetEjectButtonEvent failed.");
    eject = FALSE;
  }
  const UCHAR requested = eject ? 1 : 0;
  r.WriteOutput(0, &requested, sizeof(requested));
  // A failed query still answers "no eject" with its status.
  return r.Complete(status, sizeof(RWKFS_MEDIA_EVENT));
}

NTSTATUS RwkfsrGetDiscUsageInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  YmfsLog(2, 'D', r.Vcb, u"RwkfsrGetDiscUsageInformation call");
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (Dismounted(vcb)) {
    YmfsLog(1, 'E', vcb, u"Already dismounted Vcb(Condition=%d, State=%d).", vcb->VcbCondition, vcb->VcbState);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"err AccessMode is RAW.");
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  if (NTSTATUS s = RequireOutput(r, sizeof(RWKFS_DISC_USAGE_INFORMATION)); !NT_SUCCESS(s)) return s;
  RWKFS_DISC_USAGE_INFORMATION usage{};
  r.WriteOutput(0, &usage, sizeof(usage));

  UCHAR damage = 0;
  ULONG64 discBlocks = 0, freeBlocks = 0;
  NTSTATUS status = YmfsGetVolumeSizeInfo(IrpContext, vcb, &damage, nullptr, nullptr, &discBlocks, &freeBlocks);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"YmfsGetVolumeSizeInfo error STS:%08X", status);
    return r.Complete(status);
  }
  if (damage) {
    YmfsLog(1, 'E', vcb, u"YmfsGetVolumeSizeInfoValue error, Track info contain damage bit.");
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  usage.TotalSize = discBlocks * kSectorSize;
  usage.RemainingSize = freeBlocks * kSectorSize;
  usage.TotalNumberOfDiscs = vcb->TotalNumberOfDiscs;
  usage.CurrentDiscIndex = static_cast<UCHAR>(vcb->SlotNumber);
  usage.LastWrittenDiscIndex = static_cast<UCHAR>(vcb->LastWrittenSlot);

  UCHAR checkDamage = 0, readOnly = 0, wornOut = 0;
  status = YmfsrCheckMediaResources(IrpContext, vcb, FALSE, &checkDamage, &readOnly, &wornOut);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Failed to check media resources with Status %08X", status);
    YmfsRaiseStatus(IrpContext, status);
  }
  // A cartridge that reports no discs has no next disc either.
  const bool lastDisc = vcb->TotalNumberOfDiscs == 0 || vcb->LastWrittenSlot + 1 >= vcb->TotalNumberOfDiscs;
  if (vcb->MountInfo.WriteProtectReasonFlags != 0) {
    usage.Condition = 2;
  } else if (lastDisc) {
    usage.Condition = 0;
  } else if (freeBlocks < vcb->WritePolicy.DiscFullMarginBlocks || wornOut) {
    usage.Condition = 1;
  }
  const ULONG written = r.WriteOutput(0, &usage, sizeof(usage));
  YmfsLog(2, 'D', vcb, u"RwkfsrGetDiscUsageInformation end");
  return r.Complete(status, written);
}

NTSTATUS RwkfsrGetVolumeIdentityInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  YmfsLog(2, 'D', r.Vcb, u"RwkfsrGetVolumeIdentityInformation call");
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  if (NTSTATUS s = RequireOutput(r, sizeof(RWKFS_VOLUME_IDENTITY_INFORMATION)); !NT_SUCCESS(s)) return s;
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  RWKFS_VOLUME_IDENTITY_INFORMATION identity{};
  r.WriteOutput(0, identity.MediumSerialNumber, sizeof(identity.MediumSerialNumber));
  if (Dismounted(vcb)) {
    YmfsLog(1, 'E', vcb, u"Already dismounted Vcb(Condition=%d, State=%d).", vcb->VcbCondition, vcb->VcbState);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  // This system's identifier: eight hexadecimal digits (the volume-set number), an eight-character
  // product tag and the 32-character medium serial number.
  ULONG setNumber = 0;
  const CHAR* chars = vcb->VolumeSetIdentifierChars;
  const bool ours = vcb->VolumeSetIdentifierCharsMade && ParseSetNumber(chars, &setNumber);
  if (ours && chars[16] != 0) {
    std::memcpy(identity.MediumSerialNumber, chars + 16, sizeof(identity.MediumSerialNumber));
  } else {
    std::memset(identity.MediumSerialNumber, '0', sizeof(identity.MediumSerialNumber));
  }
  identity.TagSerialNumber = vcb->TagSerialNumber;
  NTSTATUS status = STATUS_SUCCESS;
  if (vcb->VcbState & VCB_STATE_CM_1500_CACHED) {
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    status = RwkfsrReadAttributeForCM(IrpContext, vcb, record, sizeof(record), TRUE, TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"RwkfsrReadAttributeForCM failed. [%08X]", status);
      return r.Complete(status);
    }
    identity.VolumeSetNumber = CMGetUlong(record + 349);
    identity.MetadataFileEntryAddress = CMGetUlong(record + 353);
  } else {
    identity.VolumeSetNumber = setNumber;
    const ULONG sector = vcb->Metadata.FeRsn + vcb->PhysicalPartition.StartLsn;
    identity.MetadataFileEntryAddress = (sector / 32 & 0x03FFFFFF) | (vcb->LastWrittenSlot << 26);
  }
  const ULONG written = r.WriteOutput(0, &identity, sizeof(identity));
  YmfsLog(2, 'D', vcb, u"RwkfsrGetVolumeIdentityInformation end");
  return r.Complete(status, written);
}

NTSTATUS RwkfsrGetVolumeTrackWriteResourceInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (NTSTATUS s = RequireOutput(r, sizeof(RWKFS_TRACK_WRITE_RESOURCE_INFORMATION)); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  RWKFS_TRACK_WRITE_RESOURCE_INFORMATION info{};
  info.TrackId = vcb->LastWrittenSlot;
  NTSTATUS status = STATUS_SUCCESS;
  if (vcb->IsREMedium) {
    // Sectors left behind the next writable address; none once it has passed the partition's end.
    const ULONG end = vcb->PhysicalPartition.StartLsn + vcb->PhysicalPartition.LenSects;
    info.OpcResourceCount = 128;
    info.RemainingPowReallocationMapEntries = Minus(end, vcb->NWA);
    info.NumberOfRemainingPowUpdates = info.RemainingPowReallocationMapEntries / 32;
  } else {
    ULONG mapEntries = 0, updates = 0, opc = 0;
    IO_STATUS_BLOCK iosb{};
    status = YmfsrReadDiscInfomation(IrpContext, vcb->TargetDeviceObject, vcb, LAST_WRITTEN_SLOT, nullptr, nullptr,
                                     &mapEntries, &updates, &iosb, FALSE, nullptr, nullptr, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to read disc information with Status %08X", status);
      return r.Complete(status);
    }
    status = YmfsrGetOPCResourceData(IrpContext, vcb->TargetDeviceObject, vcb, LAST_WRITTEN_SLOT, &opc, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to read OPC Resource with Status %08X. WORN OUT Disc", status);
      return r.Complete(status);
    }
    info.OpcResourceCount = opc;
    info.RemainingPowReallocationMapEntries = mapEntries;
    info.NumberOfRemainingPowUpdates = updates;
  }
  return r.Complete(status, r.WriteOutput(0, &info, sizeof(info)));
}

NTSTATUS RwkfsrGetWritePolicyInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  YmfsLog(2, 'D', r.Vcb, u"Function Start");
  if (r.TypeOfOpen != UserVolumeOpen) {
    YmfsLog(1, 'E', r.Vcb, u"!UserVolumeOpen");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!r.Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrGetWritePolicyInformation Vcb=NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (Dismounted(vcb) || vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"RwkfsrGetWritePolicyInformation  RWKFS_ACCESS_MODE_RAW");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (r.OutputLength < sizeof(RWKFS_WRITE_POLICY_INFORMATION)) {
    YmfsLog(1, 'E', vcb, u"STATUS_BUFFER_TOO_SMALL");
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();
  const RWKFS_WRITE_POLICY_INFORMATION policy = vcb->WritePolicy;
  return r.Complete(STATUS_SUCCESS, r.WriteOutput(0, &policy, sizeof(policy)));
}
