// Opening the volume metadata for writing, and the integrity state of the disc.
//
// Before anything on a mounted volume changes, YmfsOpenVolumeMetadata locks the cartridge in the
// drive and marks the volume dirty; asked to, it also rewrites the integrity descriptor (LVID) with
// the open type, so that the disc shows the volume open until the close rewrites it closed. After the
// LVID the cartridge memory gets the volume's unique-ID counter. RwkfsSetLVIDsState switches the
// integrity type for the track code.
//
// Both write the LVID in the same loop: one YmfsUpdateLVIDS under DriveCommandMutex per attempt, a
// failed attempt repeated at once up to MaxWriteMetaRetry times. A writer that ends by an exception
// marks the volume raw on its way out (YmfsMarkVolumeRaw with the metadata-write status), unless the
// exception was raised because the disc-change guard had taken the volume: the guard has made the
// volume raw with its own status already.
//
// The cartridge-memory counter is what keeps unique IDs from being handed out twice after a power
// cut. When it cannot be read or written, the volume goes back to clean at once and writing is
// refused (write-protect reason CM conditions), so no ID is handed out that the cartridge does not
// hold.
#include "metadata_writer/metadata_writer.h"

#include "metadata_writer/writer_steps.h"

#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "fs_cache/fs_cache.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kOpenBufferTag = jov::PoolTag("Mq09");
constexpr ULONG kOpenBufferUnit = 0x10000;
// Write-protect reasons that do not stop the open: worn out, restricted by the driver itself.
constexpr ULONG kReasonsOpenIgnores = RWKFS_WRITE_PROTECT_WORN_OUT | RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
// The module name the critical-failure line carries.
constexpr PCWSTR kModuleName = u"dirsup";

bool CrashSwitchSet() { return (YmfsData.LogLevel & YMFS_CRASH_ON_CRITICAL_ERROR) != 0; }

constexpr YmfsLvidLines kOpenLines{u"Exception occured with status %08X", u"Exception occured with status %08X"};
constexpr YmfsLvidLines kSetStateLines{u"Write LVIDS error with status=%08X RetryCount=%d",
                                       u"Write LVIDS failed with status=%08X  RetryCount=%d"};

// Whether the write-protect reasons let the volume be opened.
bool OpenAllowed(PVCB Vcb) {
  const ULONG reasons = Vcb->MountInfo.WriteProtectReasonFlags & ~kReasonsOpenIgnores;
  if (reasons == 0) return true;
  if (Vcb->BackTrackStatus) {
    YmfsLog(1, 'I', Vcb, u"BackTrack status is [0x%x] continue", Vcb->BackTrackStatus);
    return true;
  }
  return Vcb->RollbackMode && (reasons & ~RWKFS_WRITE_PROTECT_ROLLBACK_OVERRIDABLE) == 0;
}

// Takes one more eject lock. A lock that failed keeps no count: the toggle's count is given back
// without a command, so that no later release lets the medium go while the volume is dirty.
NTSTATUS TakeEjectLock(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  const ULONG before = Vcb->PreventEjectionCount;
  const NTSTATUS status = YmfsToggleMediaEjectDisable(IrpContext, Vcb, TRUE, FALSE);
  if (NT_SUCCESS(status)) {
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&Vcb->InternalPreventEjectionCount));
  } else if (Vcb->PreventEjectionCount > before) {
    InterlockedDecrement(reinterpret_cast<volatile LONG*>(&Vcb->PreventEjectionCount));
  }
  return status;
}

// Stores the low 32 bits of FileUniqueID as the cartridge memory's unique-ID counter.
void StoreUniqueId(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"fail RwkfsrReadAttributeForCM with status %08X", status);
    YmfsGiveUpWriting(IrpContext, Vcb);
    return;
  }
  UCHAR* counter = record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID;
  const ULONG uniqueId = static_cast<ULONG>(Vcb->FileUniqueID);
  if (CMGetUlong(counter) == uniqueId) return;
  CMPutUlong(counter, uniqueId);
  Vcb->CMCache.ulCMChgInfo |= YMFS_CM_CHANGED_1500;
  status = RwkfsrWriteAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE);
  if (NT_SUCCESS(status)) return;
  YmfsLog(1, 'W', Vcb, u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
          status);
  YmfsGiveUpWriting(IrpContext, Vcb);
}

// The eject lock of a clean volume could not be taken: the open fails and the volume is marked raw.
[[noreturn]] void CriticalFailure(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS Status, ULONG Line) {
  if (CrashSwitchSet()) YmfsLog(1, 'E', Vcb, u"YmfsOpenVolumeMetadata::YMFS_CRASH_ON_CRITICAL_ERROR Line=%d", Line);
  YmfsLog(2, 'D', Vcb, u"[%wc:%08X] %ws [%d]: %08X", Vcb->DosName, Vcb->UniqueID,
          KeGetCurrentIrql() == PASSIVE_LEVEL ? kModuleName : u"", Line, Status);
  YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", Status);
  YmfsRaiseStatus(IrpContext, Status);
}

}  // namespace

void YmfsOpenVolumeMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN OpenLvid) {
  YmfsLog(4, 'D', Vcb, u"Function Start");
  if (Vcb->VcbCondition != VcbGood || (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED)) return;
  const bool lvidOpen = Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN;
  const bool wasDirty = Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY;
  if (wasDirty && lvidOpen) {
    YmfsLog(2, 'D', Vcb, u"VCB_STATE_FLAG_VOLUME_DIRTY && VCB_STATE_FLAG_LVID_OPEN");
    return;
  }
  if (OpenLvid && lvidOpen) YmfsLog(1, 'W', Vcb, u"OpenLVID VCB_STATE_FLAG_LVID_OPEN");
  if (!OpenAllowed(Vcb)) return;
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (info.AccessMode == RWKFS_ACCESS_MODE_RAW) return;
  if (info.MountStatus != 0 && info.MountStatus != RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE) return;

  if (Vcb->IsUseMediaInfo) {
    Vcb->IsUseMediaInfo = FALSE;
    RwkfsrFsManagementCacheClearInfo(IrpContext, Vcb);
    YmfsLog(1, 'I', Vcb, u"MediaInfo: Use -> NotUse");
  }

  KPooledBuffer buffer;
  bool guardPath = false;
  jov::TerminationHandler unwind([&](bool abnormal) {
    buffer.Free();
    if (!abnormal) return;
    YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination");
    YmfsMarkRawAfterAbnormalEnd(IrpContext, Vcb, guardPath);
    if (CrashSwitchSet()) YmfsLog(1, 'E', Vcb, u"YmfsOpenVolumeMetadata::YMFS_CRASH_ON_CRITICAL_ERROR");
  });

  const bool labelChange = Vcb->LabelChangePending;
  if (!Vcb->InternalEjectPrevented && !wasDirty) {
    if (!lvidOpen || labelChange) {
      const NTSTATUS status = TakeEjectLock(IrpContext, Vcb);
      if (!NT_SUCCESS(status)) CriticalFailure(IrpContext, Vcb, status, __LINE__);
    }
    Vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  } else {
    if (labelChange) {
      // The label change's own lock, given back by the label change when it has written the volume.
      const NTSTATUS status = TakeEjectLock(IrpContext, Vcb);
      if (NT_SUCCESS(status)) {
        Vcb->LabelChangeEjectLock = TRUE;
      } else {
        YmfsLog(1, 'E', Vcb, u"YmfsToggleMediaEjectDisable err %08X", status);
      }
    }
    // The lock the first data write took serves the open: the volume is dirty all the same, or the
    // flush, which only writes a dirty volume, would leave the new data out of the metadata.
    Vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  }

  if (OpenLvid && !lvidOpen) {
    const NTSTATUS coherent = RwkfsrFsManagementCacheUpdateCoherent(IrpContext, Vcb);
    if (!NT_SUCCESS(coherent)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheUpdateCoherent failed status %08X", coherent);
      RwkfsrFsManagementCacheClose(Vcb);
      RwkfsrFsManagementCacheDelete(IrpContext, Vcb);
    }
    const ULONG length = (Vcb->PhysicalPartition.LvidsSize + kOpenBufferUnit - 1) & ~(kOpenBufferUnit - 1);
    YmfsWriteLvidWithRetries(IrpContext, Vcb, TRUE, length, &buffer, kOpenLines, &guardPath, [&] {
      buffer.Free();
      buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, length, kOpenBufferTag);
    });
    Vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
    StoreUniqueId(IrpContext, Vcb);
  }
  YmfsLog(4, 'D', Vcb, u"Function End");
}

NTSTATUS RwkfsSetLVIDsState(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Open) {
  if (Vcb->VcbCondition != VcbGood) return STATUS_SUCCESS;
  KPooledBuffer buffer;
  bool guardPath = false;
  jov::TerminationHandler unwind([&](bool abnormal) {
    buffer.Free();
    if (abnormal) YmfsMarkRawAfterAbnormalEnd(IrpContext, Vcb, guardPath);
  });
  return YmfsWriteLvidWithRetries(IrpContext, Vcb, Open, Vcb->PhysicalPartition.LvidsSize, &buffer, kSetStateLines,
                              &guardPath, [] {});
}
