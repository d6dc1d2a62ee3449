// Closing the volume metadata: the end of a writing period on a write-once and on a rewritable volume.
//
// The close links the volume descriptor sequence to the current metadata file, writes the LVID with
// the close integrity type at its fixed place (on a rewritable volume after the two free-space records,
// the metadata bitmap and the Unallocated Space Bitmap), brings the cartridge memory up to date with
// the volume's figures and the management cache with the final descriptors, and gives back the eject
// lock the open took. A write-once drive is then put into standby.
//
// Each descriptor is retried up to MaxWriteMetaRetry times under DriveCommandMutex. The cartridge
// memory and the cache are kept up to date on a best-effort basis: a failure write-protects the
// volume (cartridge memory) or drops the cache, and the close goes on. The eject lock is given back
// on every way out, so that a cartridge whose close failed can still be taken out.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "format/format.h"
#include "fs_cache/fs_cache.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "structures/extent_map.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kGateMask = 0xFFF7F7FF;
constexpr ULONG kRollbackGateMask = 0xFFF5F7FF;
constexpr ULONG kPrivilegedEnd = 0x00002000;
constexpr ULONG kLvidBufferTag = jov::PoolTag("Mq19");
constexpr ULONG kLvidUnit = 0x10000;
constexpr UCHAR kStandby = 0x30;
constexpr ULONG kCmLabelBytes = 160;
constexpr ULONG kCmSlotShift = 26;
constexpr ULONG kCmBlockMask = (1u << kCmSlotShift) - 1;
constexpr UCHAR kSectorMode = 1;
// Fixed places of the close.
constexpr ULONG kRvdsF2 = 384, kRvds = 288, kLvidF2 = 640, kLvid = 320;
constexpr ULONG kReVds = 256, kReLvid = 320;
// Management cache blocks.
constexpr ULONG64 kCacheVdsR = 0x30000, kCacheVdsRe1 = 0x10000, kCacheVdsRe2 = 0x20000;

const YmfsLvidLines kCloseLines{u"Write LVIDS error with status=%08X RetryCount=%d",
                                u"Write LVIDS failed with status=%08X  RetryCount=%d"};

class VolumeClose {
 public:
  VolumeClose(PIRP_CONTEXT IrpContext, PVCB Vcb, bool Rewritable, BOOLEAN CloseLvid, bool InTrack,
              BOOLEAN MakeCacheCoherent, BOOLEAN UpdateDefectMap, PUCHAR VdsLinked)
      : irpContext_(IrpContext), vcb_(Vcb), rewritable_(Rewritable), closeLvid_(CloseLvid), inTrack_(InTrack),
        coherent_(MakeCacheCoherent), updateDefectMap_(UpdateDefectMap), vdsLinked_(VdsLinked) {}

  void Run();

 private:
  ULONG Reasons() const { return vcb_->MountInfo.WriteProtectReasonFlags & kGateMask; }
  bool WriteProtected() const {
    return Reasons() != 0 && !(vcb_->RollbackMode && (vcb_->MountInfo.WriteProtectReasonFlags & kRollbackGateMask) == 0);
  }
  bool LvidOpen() const { return vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN; }
  void EarlyRelease();
  bool Gates();
  void LinkVds();
  void CloseLvid();
  void WriteBitmaps();
  bool CheckMedia();
  void RefreshCartridgeMemory();
  void WriteCache();
  void DropCache(PCWSTR Line, NTSTATUS Status);
  void FinalRelease();
  void ReleaseUsb() {
    if (rewritable_) vcb_->SpaceBitmaps[YMFS_SPACE_BITMAP_UNALLOCATED].Release();
  }

  PIRP_CONTEXT irpContext_;
  PVCB vcb_;
  bool rewritable_;
  BOOLEAN closeLvid_;
  bool inTrack_;
  BOOLEAN coherent_;
  BOOLEAN updateDefectMap_;
  PUCHAR vdsLinked_;
  bool wasDirty_ = false;
  bool wrote_ = false;
  bool lvidClosed_ = false;
  bool skipRest_ = false;
  bool fullFlushCleared_ = false;
  bool guardPath_ = false;
  KPooledBuffer lvidBuffer_;
};

void VolumeClose::EarlyRelease() {
  PVCB Vcb = vcb_;
  if (inTrack_ || !(wasDirty_ || (Vcb->VcbState & VCB_STATE_FLAG_FULL_FLUSH))) return;
  const ULONG count = Vcb->InternalPreventEjectionCount;
  if ((LvidOpen() && count != 0) || (wasDirty_ && !LvidOpen() && count > 1)) {
    YmfsReleaseInternalEjectLock(irpContext_, Vcb);
    Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_FULL_FLUSH);
  }
}

// FALSE: the close ends here.
bool VolumeClose::Gates() {
  PVCB Vcb = vcb_;
  if (WriteProtected()) {
    EarlyRelease();
    return false;
  }
  if (!rewritable_ && Vcb->AutoErasePending) {
    YmfsLog(2, 'D', Vcb, u"AutoErase... End");
    return false;
  }
  if (rewritable_ && Vcb->BackTrackStatus) {
    YmfsLog(1, 'I', Vcb, u"BackTrack status is [0x%x] End", Vcb->BackTrackStatus);
    return false;
  }
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW && !(rewritable_ && Vcb->AutoErasePending)) {
    EarlyRelease();
    return false;
  }
  const ULONG status = Vcb->MountInfo.MountStatus;
  return status == 0 || status == RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE || status == RWKFS_MOUNT_STATUS_FILE_STRUCTURE;
}

void VolumeClose::LinkVds() {
  PVCB Vcb = vcb_;
  const ULONG lsn = rewritable_ ? kReVds : Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2 ? kRvdsF2 : kRvds;
  YmfsRepeatDescriptorWrite(irpContext_, Vcb, u"Write RVDS error with status=%08X RetryCount=%d",
                            u"Write RVDS failed with status=%08X  RetryCount=%d", &guardPath_, [&] {
                              return RwkfsrStatusOf([&] {
                                YmfsLockDriveCommands(Vcb);
                                jov::TerminationHandler unlock([&] { YmfsUnlockDriveCommands(Vcb); });
                                return YmfsUpdateVDS(irpContext_, Vcb, lsn, Vcb->PhysicalPartition.VdsSize, TRUE,
                                                     inTrack_);
                              });
                            });
  wrote_ = true;
  if (vdsLinked_) *vdsLinked_ = TRUE;
  if (Vcb->VdsUnlinked) YmfsLog(1, 'I', Vcb, u"Link VDS Metadata File Location=0x%08X", Vcb->Metadata.FeRsn);
  Vcb->VdsUnlinked = FALSE;
}

void VolumeClose::CloseLvid() {
  PVCB Vcb = vcb_;
  const ULONG length = (Vcb->PhysicalPartition.LvidsSize + kLvidUnit - 1) & ~(kLvidUnit - 1);
  Vcb->PhysicalPartition.LvidsLsn = rewritable_ ? kReLvid : Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2 ? kLvidF2 : kLvid;
  YmfsWriteLvidWithRetries(irpContext_, Vcb, FALSE, length, &lvidBuffer_, kCloseLines, &guardPath_, [&] {
    lvidBuffer_.Free();
    lvidBuffer_.Allocate(KPOOL_PAGED_CACHE_ALIGNED, length, kLvidBufferTag);
  });
  wrote_ = true;
  lvidClosed_ = true;
  Vcb->VcbState &= ~VCB_STATE_FLAG_LVID_OPEN;
  if (rewritable_) return;
  // The LVID is closed on the disc whatever the drive's power state: a refused standby is only logged.
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = YmfsrStartStopUnit(irpContext_, Vcb, kStandby, &iosb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to START STOP UNIT (STANDBY) (%08X).", status);
}

void VolumeClose::WriteBitmaps() {
  PVCB Vcb = vcb_;
  auto step = [&](NTSTATUS status, PCWSTR line) {
    if (NT_SUCCESS(status)) return;
    YmfsLog(1, 'E', Vcb, line, status);
    YmfsRaiseStatus(irpContext_, status);
  };
  step(RwkfsrInitUSB(irpContext_, Vcb), u"Failed to init UsbSpacePool with status %08X");
  ULONG lastVsn = 0, lastLsn = 0;
  if (!YmfsMcbLookupLastEntryWithSector(&Vcb->Metadata.MetadataMCB, kSectorMode, &lastVsn, &lastLsn, nullptr,
                                        nullptr) ||
      lastLsn == YMFS_HOLE_LSN) {
    YmfsLog(1, 'E', Vcb, u"MetadataMCB has no value or Invalid parameter. Rtn=%d,Vbn=%I64d,Lbn=%I64d", 0,
            static_cast<LONGLONG>(lastVsn), static_cast<LONGLONG>(static_cast<LONG>(lastLsn)));
    YmfsRaiseStatus(irpContext_, STATUS_FILE_CORRUPT_ERROR);
  }
  Vcb->Metadata.BitmapBits = lastVsn + 1;
  Vcb->Metadata.BitmapBytes = (lastVsn + 8) / 8;
  Vcb->Metadata.BitmapSize = Vcb->Metadata.BitmapBytes + 24;
  step(RwkfsrCreateMetadataBitmap(irpContext_, Vcb), u"Failed to Create Metadata Bmp with status %08X");
  step(RwkfsrUpdateMetadataBitmap(irpContext_, Vcb), u"Failed to Update Metadata Bmp with status %08X");
  step(YmfsFlushMetadataBitmapFileEntry(irpContext_, Vcb), u"Failed to Update Metadata Bmp FE with status %08X");
  step(RwkfsrCreateUSB(irpContext_, Vcb), u"Failed to Create USB with status %08X");
  step(RwkfsrUpdateUSB(irpContext_, Vcb), u"Failed to Update Metadata USB with status %08X");
}

// FALSE: the rest of the bookkeeping is skipped (the volume was found damaged).
bool VolumeClose::CheckMedia() {
  // The damage indication is not looked at on rewritable media.
  return YmfsCheckMediaForWriting(irpContext_, vcb_, inTrack_, !rewritable_, [&] {
    if (lvidClosed_) ReleaseUsb();
  });
}

// The cartridge memory's volume figures. A record that cannot be read is not written back: a zeroed
// record would wipe the recovery list, the SVG status and the unique-ID counter.
void VolumeClose::RefreshCartridgeMemory() {
  PVCB Vcb = vcb_;
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  NTSTATUS status = RwkfsrReadAttributeForCM(irpContext_, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', Vcb, u"Failed to ReadAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
            status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    return;
  }
  ULONG& mask = Vcb->CMCache.ulCMChgInfo;
  UCHAR label[kCmLabelBytes] = {};
  if (Vcb->VolumeLabel.Buffer) {
    std::memcpy(label, Vcb->VolumeLabel.Buffer, std::min<ULONG>(Vcb->VolumeLabel.Length, kCmLabelBytes));
  }
  if (std::memcmp(record + CM_DATA_0803_VALUE, label, kCmLabelBytes) != 0) {
    std::memcpy(record + CM_DATA_0803_VALUE, label, kCmLabelBytes);
    mask |= CM_CHANGE_0803;
  }
  ULONG files = 0, dirs = 0;
  YmfsGetLvidFileDirCounts(Vcb, &files, &dirs);
  auto put32 = [&](ULONG offset, ULONG value, ULONG bit) { CMUpdateUlong(Vcb, record + offset, value, bit); };
  auto put64 = [&](ULONG offset, ULONG64 value, ULONG bit) { CMUpdateUlong64(Vcb, record + offset, value, bit); };
  put32(CM_DATA_1503_VALUE, files, CM_CHANGE_1503);
  put32(CM_DATA_1504_VALUE, dirs, CM_CHANGE_1504);
  UCHAR damage = 0;
  ULONG64 volumeBytes = 0, freeBytes = 0;
  status = RwkfsrGetVolumeSizeInByteForCM(irpContext_, Vcb, &damage, &volumeBytes, &freeBytes);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrGetVolumeSizeInByteForCM error STS:%08X", status);
    YmfsRaiseStatus(irpContext_, status);
  }
  if (damage && !rewritable_) {
    YmfsDamageFound(irpContext_, Vcb, u"Track info contain damage bit[0x%x] in RwkfsrGetVolumeSizeInByteForCM.",
                    damage);
    skipRest_ = true;
    return;
  }
  put64(CM_DATA_1501_VALUE, volumeBytes, CM_CHANGE_1501);
  put64(CM_DATA_1502_VALUE, freeBytes, CM_CHANGE_1502);
  const ULONG pointer = ((Vcb->PhysicalPartition.StartLsn + Vcb->Metadata.FeRsn) / 32 & kCmBlockMask) |
                        Vcb->LastWrittenSlot << kCmSlotShift;
  put32(YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_METADATA_FE_LOCATION, pointer, CM_CHANGE_1500);
  put32(YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID, static_cast<ULONG>(Vcb->FileUniqueID), CM_CHANGE_1500);
  status = RwkfsrWriteAttributeForCM(irpContext_, Vcb, record, sizeof(record), TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', Vcb, u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
            status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  }
}

void VolumeClose::DropCache(PCWSTR Line, NTSTATUS Status) {
  YmfsLog(1, 'E', vcb_, Line, Status);
  RwkfsrFsManagementCacheClose(vcb_);
  RwkfsrFsManagementCacheDelete(irpContext_, vcb_);
}

void VolumeClose::WriteCache() {
  PVCB Vcb = vcb_;
  auto write = [&](KPooledBuffer* block, ULONG64 offset, PCWSTR line, bool free) {
    if (!Vcb->FsCacheFileHandle || !block->Buffer) return;
    const NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, kLvidUnit, block->Buffer, offset);
    if (!NT_SUCCESS(status)) DropCache(line, status);
    if (free) block->Free();
  };
  NTSTATUS status = RwkfsrFsManagementCacheAddVerInfo(irpContext_, Vcb);
  if (!NT_SUCCESS(status)) DropCache(u"FSCache VersionInfo write err[STS0x%08x]", status);
  if (rewritable_) {
    write(&Vcb->FsCacheAnchorBlock1, kCacheVdsRe1, u"FSCache VDS write err[STS0x%08x]", true);
    write(&Vcb->FsCacheAnchorBlock2, kCacheVdsRe2, u"FSCache VDS write err[STS0x%08x]", true);
  } else {
    write(&Vcb->FsCacheVdsBlock, kCacheVdsR, u"FSCache VDS write err[STS0x%08x]", true);
  }
  write(&Vcb->FsCacheLvidsBlock, FSCACHE_LVIS_OFFSET, u"FSCache LVID write err[STS0x%08x]", true);
  write(&Vcb->Metadata.BlockBuffers[0], FSCACHE_FE_OFFSET, u"FSCache Metadata EFE write err[STS0x%08x]", false);
  if (!Vcb->FsCacheFileHandle) return;
  // The cache alone suffers when the drive cannot describe the medium: it is dropped, the volume
  // stays writable.
  status = RwkfsrGetMediaInfo(irpContext_, Vcb, nullptr);
  if (!NT_SUCCESS(status)) {
    DropCache(u"Read Media Info with SCIS command is failed.", status);
    return;
  }
  status = RwkfsrFsManagementCacheUpdateMediaInfo(irpContext_, Vcb);
  if (!NT_SUCCESS(status)) {
    DropCache(u"FSCache MediaInfo write err[STS0x%08x]", status);
    return;
  }
  if (coherent_) {
    if (Vcb->LvidInfo.Integrity == 1) {
      RwkfsrFsManagementCacheUpdateVUVI(irpContext_, Vcb);
    } else {
      YmfsLog(1, 'W', Vcb, u"Leave FS cache incoherent because LVID opened(%08x).", Vcb->LvidInfo.Integrity);
    }
  }
  RwkfsrFsManagementCacheFlush(irpContext_, Vcb);
}

void VolumeClose::FinalRelease() {
  PVCB Vcb = vcb_;
  if (inTrack_ || !(wasDirty_ || lvidClosed_)) return;
  if (lvidClosed_ && !Vcb->LabelChangeEjectLock) {
    // Closed on the disc, the volume needs none of the driver's own locks (a label change gives its
    // own back itself): a lock a close inside a track request kept (a disc change's) and the one the
    // next first write took would otherwise leave one behind when no partial close came between, and
    // the cartridge could not be ejected.
    while (static_cast<LONG>(Vcb->InternalPreventEjectionCount) > 0) YmfsReleaseInternalEjectLock(irpContext_, Vcb);
    Vcb->InternalEjectPrevented = FALSE;
    return;
  }
  const ULONG count = Vcb->InternalPreventEjectionCount;
  const bool release = (lvidClosed_ && count != 0) || (Reasons() != 0 && count != 0) ||
                       (wasDirty_ && !lvidClosed_ && count > 1) || (fullFlushCleared_ && !LvidOpen() && count != 0);
  if (release) YmfsReleaseInternalEjectLock(irpContext_, Vcb);
}

void VolumeClose::Run() {
  PVCB Vcb = vcb_;
  if (vdsLinked_) *vdsLinked_ = FALSE;
  if (Vcb->VcbCondition != VcbGood || (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED)) return;
  wasDirty_ = Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY;
  if (!wasDirty_ && !LvidOpen()) {
    YmfsLog(1, 'W', Vcb, u"!VCB_STATE_FLAG_VOLUME_DIRTY !VCB_STATE_FLAG_LVID_OPEN");
    return;
  }
  if (closeLvid_ && !LvidOpen()) YmfsLog(1, 'W', Vcb, u"CloseLVID !VCB_STATE_FLAG_LVID_OPEN");
  if (!Gates()) return;

  jov::TerminationHandler end([&](bool abnormal) {
    lvidBuffer_.Free();
    ReleaseUsb();
    if (abnormal) {
      YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination");
      Vcb->FsCacheVdsBlock.Free();
      Vcb->FsCacheLvidsBlock.Free();
      Vcb->FsCacheAnchorBlock1.Free();
      Vcb->FsCacheAnchorBlock2.Free();
      // A volume that already carries a write-protect reason keeps it, and is not made raw.
      if (Vcb->MountInfo.WriteProtectReasonFlags == 0 && Vcb->MountInfo.AccessMode != RWKFS_ACCESS_MODE_RAW) {
        YmfsMarkRawAfterAbnormalEnd(irpContext_, Vcb, guardPath_);
      }
    }
    FinalRelease();
  });

  const bool lvidToClose = closeLvid_ && LvidOpen();
  // A rewritable disc whose LVID closes links its sequence again after the free-space records; the
  // first link still goes before them, so that a bitmap write that fails leaves the sequence naming
  // the metadata just flushed.
  const bool linkFirst = rewritable_ ? (wasDirty_ || lvidToClose) && Vcb->FsFlushPolicy != 1
                                     : (wasDirty_ && Vcb->FsFlushPolicy != 1) || lvidToClose;
  if (linkFirst) LinkVds();
  if (Vcb->VcbState & VCB_STATE_FLAG_FULL_FLUSH) {
    Vcb->VcbState &= ~VCB_STATE_FLAG_FULL_FLUSH;
    fullFlushCleared_ = true;
  }
  if (lvidToClose) {
    if (rewritable_) {
      WriteBitmaps();
      LinkVds();
    }
    CloseLvid();
  }
  if (wasDirty_) {
    Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | kPrivilegedEnd);
    if (lvidClosed_) Vcb->InternalEjectPrevented = FALSE;
  }
  if (wrote_ && CheckMedia()) {
    if (rewritable_ && updateDefectMap_) {
      const NTSTATUS status = RwkfsrMakeDefectMap(irpContext_, Vcb);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Failed to make DFL with Status %08X", status);
        YmfsRaiseStatus(irpContext_, status);
      }
    }
    if (wasDirty_) RefreshCartridgeMemory();
    if (!skipRest_ && closeLvid_ && Vcb->FsCacheFileHandle) WriteCache();
  }
  if (!rewritable_ && !(Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && Vcb->DiscChangeGuardDelayed) {
    RwkfsrSystemGurdDiscChange(irpContext_, Vcb);
  }
}

}  // namespace

void YmfsCloseVolumeMetadataSub(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN CloseLvid, ULONG InTrackOperation,
                                BOOLEAN MakeCacheCoherent, PVOID VdsLinked) {
  YmfsLog(2, 'D', Vcb, u"Function Start");
  if (VdsLinked) *static_cast<PUCHAR>(VdsLinked) = FALSE;
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsCloseVolumeMetadataSub Vcb=NULL");
    return;
  }
  VolumeClose(IrpContext, Vcb, false, CloseLvid, InTrackOperation != 0, MakeCacheCoherent, FALSE,
              static_cast<PUCHAR>(VdsLinked))
      .Run();
  YmfsLog(2, 'D', Vcb, u"Function End");
}

void YmfsCloseVolumeMetadataSubRE(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN CloseLvid, ULONG InTrackOperation,
                                  BOOLEAN UpdateDefectMap, BOOLEAN MakeCacheCoherent) {
  YmfsLog(2, 'D', Vcb, u"Function Start");
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsCloseVolumeMetadataSubRE Vcb=NULL");
    return;
  }
  if (!NT_SUCCESS(RwkfsrCheckRewritableMedium(IrpContext, Vcb))) return;
  VolumeClose(IrpContext, Vcb, true, CloseLvid, InTrackOperation != 0, MakeCacheCoherent, UpdateDefectMap, nullptr)
      .Run();
  YmfsLog(2, 'D', Vcb, u"Function End");
}
