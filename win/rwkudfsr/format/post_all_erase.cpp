// The finishing of a successful erase: the drive to standby, the volume clean, the disc's write
// resources checked (the next track written when the disc needs one), and the cartridge memory brought
// in line with the new empty volume. A drive failure is raised; when one leaves the routine, the
// internal eject lock is given back and a volume that nothing protects yet is marked raw.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "format/erase.h"
#include "kernel/seh.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr UCHAR kStandby = 0x30;
constexpr ULONG kAllowedReasons = 0x80000 | 0x800;
constexpr ULONG kCmBlockMask = 0x03FFFFFF;
constexpr ULONG kCmSlotShift = 26;

bool Preconditions(PVCB Vcb) {
  PCWSTR refusal = nullptr;
  if (Vcb->VcbCondition != VcbGood) {
    refusal = u"Function Insanity End";
  } else if (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) {
    refusal = u"Function Dismounted End";
  } else if (!(Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY)) {
    refusal = u"Function Not opened End";
  } else if (Vcb->MountInfo.WriteProtectReasonFlags & ~kAllowedReasons) {
    refusal = u"Function Write protected End";
  }
  if (refusal) YmfsLog(1, 'E', Vcb, refusal);
  return refusal == nullptr;
}

void CmConditionsFailed(PVCB Vcb, PCWSTR Line, NTSTATUS Status) {
  YmfsLog(1, 'W', Vcb, Line, Status);
  Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
}

// The record of an empty volume: no file, the root, the sizes and where the new metadata lies. Once the
// record is written or cannot be read, the data written before the erase are behind the volume, as after
// a close: the next data write is the first of the clean volume and takes its own eject lock.
void UpdateCartridgeMemory(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE, TRUE);
  if (!NT_SUCCESS(status)) {
    CmConditionsFailed(Vcb,
                       u"Failed to ReadAttribute(AllErase). Status=%08X. Set WriteProtect "
                       u"RWKFS_WRITE_PROTECT_CM_CONDITIONS",
                       status);
    Vcb->InternalEjectPrevented = FALSE;
    return;
  }
  auto put32 = [&](ULONG offset, ULONG value, ULONG bit) { CMUpdateUlong(Vcb, record + offset, value, bit); };
  auto put64 = [&](ULONG offset, ULONG64 value, ULONG bit) { CMUpdateUlong64(Vcb, record + offset, value, bit); };
  put32(CM_DATA_1503_VALUE, 0, CM_CHANGE_1503);
  put32(CM_DATA_1504_VALUE, 1, CM_CHANGE_1504);
  UCHAR damage = 0;
  ULONG64 volumeBytes = 0, freeBytes = 0;
  status = RwkfsrGetVolumeSizeInByteForCM(IrpContext, Vcb, &damage, &volumeBytes, &freeBytes);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrGetVolumeSizeInByteForCM error STS:%08X", status);
    RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
    RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
    if (!Vcb->DiskFull) RwkfsrSetAlarm(IrpContext, Vcb, 0);
  } else if (damage) {
    YmfsDamageFound(IrpContext, Vcb, u"Track info contain damage bit[0x%x] in RwkfsrGetVolumeSizeInByteForCM.", damage);
    return;
  } else {
    put64(CM_DATA_1501_VALUE, volumeBytes, CM_CHANGE_1501);
    put64(CM_DATA_1502_VALUE, freeBytes, CM_CHANGE_1502);
  }
  const ULONG64 feLsn = static_cast<ULONG64>(Vcb->Metadata.FeRsn) + Vcb->PhysicalPartition.StartLsn;
  const ULONG location = (static_cast<ULONG>(feLsn >> 5) & kCmBlockMask) | Vcb->LastWrittenSlot << kCmSlotShift;
  put32(YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_METADATA_FE_LOCATION, location, CM_CHANGE_1500);
  put32(YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID, static_cast<ULONG>(Vcb->FileUniqueID), CM_CHANGE_1500);
  status = RwkfsrWriteAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE);
  if (!NT_SUCCESS(status)) {
    CmConditionsFailed(Vcb,
                       u"Failed to WriteAttribute(Initialized Data). Status=%08X. Set WriteProtect "
                       u"RWKFS_WRITE_PROTECT_CM_CONDITIONS",
                       status);
  }
  Vcb->InternalEjectPrevented = FALSE;
}

void Finish(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = YmfsrStartStopUnit(IrpContext, Vcb, kStandby, &iosb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to START STOP UNIT (STANDBY) (%08X).", status);
    YmfsRaiseStatus(IrpContext, status);
  }
  Vcb->VcbState &= ~VCB_STATE_FLAG_VOLUME_DIRTY;
  UCHAR damage = 0, lastDiscWornOut = 0, wornOut = 0;
  status = YmfsrCheckMediaResources(IrpContext, Vcb, FALSE, &damage, &lastDiscWornOut, &wornOut);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to check media resources with Status %08X", status);
    YmfsRaiseStatus(IrpContext, status);
  }
  if (damage) {
    YmfsDamageFound(IrpContext, Vcb, u"Track info contain damage bit[0x%x] in YmfsrCheckMediaResources.", damage);
    return;
  }
  // A worn-out last disc ends the writing; a worn-out earlier disc is followed by the next one.
  if (lastDiscWornOut) {
    YmfsLog(1, 'I', Vcb, u"Media Resource Check and WORN OUT Disc");
  } else if (wornOut) {
    YmfsLog(1, 'I', Vcb, u"Media Resource Check. Call Next Track");
    status = RwkfsrWriteNextTrack(IrpContext, Vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrWriteNextTrack fail. Status[0x%x]", status);
      YmfsRaiseStatus(IrpContext, status);
    }
  }
  UpdateCartridgeMemory(IrpContext, Vcb);
}

}  // namespace

void RwkfsrPostAllErase(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  if (!Preconditions(Vcb)) return;
  jov::TerminationHandler abnormal([&](bool Abnormal) {
    if (!Abnormal) return;
    YmfsLog(1, 'E', Vcb, u"Detect PostAllErase AbnormalTermination");
    if (static_cast<LONG>(Vcb->InternalPreventEjectionCount) > 0) {
      YmfsReleaseInternalEjectLock(IrpContext, Vcb);
      Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_METADATA_TO_WRITE);
    }
    // A volume already protected for another reason keeps its mount status.
    if (Vcb->MountInfo.WriteProtectReasonFlags == 0) {
      RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
      RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
    }
  });
  Finish(IrpContext, Vcb);
  YmfsLog(3, 'D', Vcb, u"Function End");
}
