// The volume metadata flush and the volume-change event.
//
// A flush brings everything that changed on an open volume to the disc, in this order: the metadata
// image rebuilt from the control-block tree, that image written at the next writable address (the
// file metadata flush), the two metadata file entries written in one 64 KiB block behind it, the
// cartridge memory's pointer to the new entry, and finally the named event that tells the user-mode
// programs that the volume changed. The metadata file entries are what makes the new image the
// volume's: until they are written the disc still describes the previous state, so a flush cut short
// at any point leaves a consistent volume.
//
// Policies: 1 (partial) writes only the changed sectors, unless the metadata file's allocation
// descriptors would no longer fit its entry, found before and by a trial run, which turns the flush
// into a full one; 2 (full, the track code) writes the whole metadata partition. Any other policy
// writes nothing.
//
// A failure is never reported as success: every step that cannot be done raises, and the termination
// handler marks the volume raw (unless the disc-change guard took it, or an inner step already marked
// it with a more precise status, or only the cartridge memory failed, which write-protects the volume
// instead).
#include <mutex>

#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "format/format.h"
#include "metadata_writer/ad_sizing.h"
#include "metadata_writer/metadata_writer.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "structures/extent_map.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr UCHAR kSectorMode = 1;
constexpr ULONG kUnit = 32;
constexpr ULONG kMirrorOffset = 16;
constexpr ULONG kEntryClearLength = 0x8000;
constexpr ULONG kFullFlushMinimum = 0x10064;  // sectors a full image needs at least
constexpr ULONG kAdSize = 8;
constexpr ULONG kCmBlockShift = 5;
constexpr ULONG kCmSlotShift = 26;
constexpr ULONG kCmBlockMask = (1u << kCmSlotShift) - 1;
constexpr PCWSTR kModuleName = u"dirsup";

// Write-protect reasons that do not stop the flush and the closes: worn out, restricted by the driver.
constexpr ULONG kGateMask = 0xFFF7F7FF;
constexpr ULONG kRollbackGateMask = 0xFFF5F7FF;

ULONG RoundUp32(ULONG value) { return (value + kUnit - 1) & ~(kUnit - 1); }

bool CrashSwitchSet() { return (YmfsData.LogLevel & YMFS_CRASH_ON_CRITICAL_ERROR) != 0; }

// Guards YmfsData.VolumeChangeEvent.
std::mutex eventLock;

class VolumeFlush {
 public:
  VolumeFlush(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* Image, BOOLEAN InTrack, BOOLEAN BitmapUse)
      : irpContext_(IrpContext), vcb_(Vcb), image_(Image ? Image : &ownImage_), callerImage_(Image != nullptr),
        inTrack_(InTrack), bitmapUse_(BitmapUse) {}

  void Run();

 private:
  void CheckMedia();
  bool ChoosePolicy();
  void WriteFileMetadata();
  bool TrialFits(PLARGE_MCB Plan, BOOLEAN RebuildFlag);
  void WriteMetadataFileEntries();
  ULONG NextAddress(ULONG* Retry, bool* Again);
  void UpdateCartridgeMemory();
  [[noreturn]] void RaiseGuard(NTSTATUS Status) {
    YmfsLog(1, 'E', vcb_, u"Change disk system guard mode.");
    guardPath_ = true;
    YmfsRaiseStatus(irpContext_, Status);
  }
  NTSTATUS Copy(PLARGE_MCB From, PLARGE_MCB To) {
    YmfsMcbUninitialize(To);
    YmfsMcbInitialize(To, PagedPool);
    return YmfsMcbDuplicate(From, kSectorMode, To);
  }
  void DropCopies() {
    if (!copies_) return;
    YmfsMcbUninitialize(&mainCopy_);
    YmfsMcbUninitialize(&mirrorCopy_);
    copies_ = false;
  }
  // The image of the last pass is spent: its range list no longer describes anything.
  void ForgetImageRanges() {
    YmfsFreeSpaceEntryList(irpContext_, vcb_, &vcb_->MetaImageSpaceList);
    vcb_->MetaImgMcbValid = FALSE;
  }

  PIRP_CONTEXT irpContext_;
  PVCB vcb_;
  KGlobalBufferUseFile ownImage_;
  KGlobalBufferUseFile* image_;
  bool callerImage_;
  BOOLEAN inTrack_;
  BOOLEAN bitmapUse_;
  bool flushAll_ = false;
  bool shortOfSpace_ = false;
  bool copies_ = false;
  LARGE_MCB mainCopy_{};
  LARGE_MCB mirrorCopy_{};
  bool guardPath_ = false;
  bool writeProtected_ = false;
  bool nothingToWrite_ = false;
};

// The write-protection gate shared with the closes.
bool GateOpen(PVCB Vcb) {
  const ULONG reasons = Vcb->MountInfo.WriteProtectReasonFlags & kGateMask;
  if (reasons == 0) return true;
  return Vcb->RollbackMode && (Vcb->MountInfo.WriteProtectReasonFlags & kRollbackGateMask) == 0;
}

void VolumeFlush::CheckMedia() {
  if (!YmfsCheckMediaForWriting(irpContext_, vcb_, inTrack_, true, nullptr)) {
    YmfsRaiseStatus(irpContext_, STATUS_FILE_CORRUPT_ERROR);
  }
}

// FALSE: the policy writes nothing.
bool VolumeFlush::ChoosePolicy() {
  PVCB Vcb = vcb_;
  if (Vcb->FsFlushPolicy == 2) {
    ULONG64 remaining = 0;
    if (!Vcb->IsREMedium) {
      ULONG free = 0;
      UCHAR damage = 0;
      const NTSTATUS status = YmfsReadLastWrittenTrack(irpContext_, Vcb, nullptr, &free, &damage);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"YmfsrReadTrackInfomation Exception occured with status %08X", status);
        YmfsRaiseStatus(irpContext_, status);
      }
      if (damage) {
        YmfsDamageFound(irpContext_, Vcb, u"Track info contain damage bit.", damage);
        YmfsRaiseStatus(irpContext_, STATUS_FILE_CORRUPT_ERROR);
      }
      remaining = free;
    } else {
      const ULONG64 end = ULONG64{Vcb->PhysicalPartition.StartLsn} + Vcb->PhysicalPartition.LenSects;
      remaining = end > Vcb->NWA ? end - Vcb->NWA : 0;
    }
    if (remaining < kFullFlushMinimum) {
      YmfsLog(1, 'I', Vcb, u"Insufficient buffer for metadata extent.");
      shortOfSpace_ = true;
    }
    flushAll_ = true;
    return true;
  }
  if (Vcb->FsFlushPolicy == 1) {
    BOOLEAN over = FALSE;
    if (!YmfsIsADSectorSizeOverExFE(irpContext_, Vcb, &Vcb->Metadata.MetadataMCB, kAdSize, 1, &over, FALSE)) {
      Vcb->DiskFull = TRUE;
      YmfsLog(1, 'E', Vcb, u"Failed to check Metadata Extent Size for Flush AD.");
      YmfsRaiseStatus(irpContext_, STATUS_INVALID_PARAMETER);
    }
    YmfsLog(2, 'D', Vcb, u"FsFlushPolicy is PARTIAL. isFlushAll is [0x%x] detected by pre-checking", over);
    flushAll_ = over;
    return true;
  }
  YmfsLog(1, 'I', Vcb, u"Vcb->FsFlushPolicy is %X", Vcb->FsFlushPolicy);
  return false;
}

// The trial of a partial flush on copies of the three maps: whether the rebuilt metadata map's
// descriptors still fit the metadata file entry.
bool VolumeFlush::TrialFits(PLARGE_MCB Plan, BOOLEAN RebuildFlag) {
  LARGE_MCB plan{}, main{}, mirror{};
  YmfsMcbInitialize(&plan, PagedPool);
  YmfsMcbInitialize(&main, PagedPool);
  YmfsMcbInitialize(&mirror, PagedPool);
  jov::TerminationHandler free([&] {
    YmfsMcbUninitialize(&plan);
    YmfsMcbUninitialize(&main);
    YmfsMcbUninitialize(&mirror);
  });
  NTSTATUS status = Copy(Plan, &plan);
  if (NT_SUCCESS(status)) status = Copy(&mainCopy_, &main);
  if (NT_SUCCESS(status)) status = Copy(&mirrorCopy_, &mirror);
  if (NT_SUCCESS(status)) {
    status = RwkfsrStatusOf([&] {
      return YmfsFlushFileMetadataSub(irpContext_, vcb_, TRUE, FALSE, image_, &plan, &main, &mirror, nullptr, inTrack_,
                                      RebuildFlag);
    });
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb_, u"Exception occured with status %08X", status);
    YmfsRaiseStatus(irpContext_, status);
  }
  BOOLEAN over = FALSE;
  if (!YmfsIsADSectorSizeOverExFE(irpContext_, vcb_, &main, kAdSize, 0, &over, FALSE)) {
    YmfsLog(1, 'E', vcb_, u"Failed to check Metadata Extent Size for Flush AD.");
    YmfsRaiseStatus(irpContext_, STATUS_INVALID_PARAMETER);
  }
  return !over;
}

void VolumeFlush::WriteFileMetadata() {
  PVCB Vcb = vcb_;
  if (shortOfSpace_) {
    // Too little room for a whole image: only the head of the File Set Descriptor is rewritten, and
    // the flush fails, since the changes it was asked to write are not on the disc.
    YmfsLockDriveCommands(Vcb);
    NTSTATUS status;
    {
      jov::TerminationHandler unlock([&] { YmfsUnlockDriveCommands(Vcb); });
      status = RwkfsrStatusOf([&] { return YmfsUpdateHeadFSD(irpContext_, Vcb); });
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to Write FSD Block with status %08X", status);
      YmfsRaiseStatus(irpContext_, status);
    }
    Vcb->DiskFull = TRUE;
    YmfsRaiseStatus(irpContext_, STATUS_DISK_FULL);
  }
  for (;;) {
    LARGE_MCB plan{};
    YmfsMcbInitialize(&plan, PagedPool);
    jov::TerminationHandler freePlan([&] { YmfsMcbUninitialize(&plan); });
    BOOLEAN rebuildFlag = FALSE;
    NTSTATUS status = RwkfsrStatusOf([&] {
      return YmfsUpdateMetadataExtBufferSub(irpContext_, Vcb, flushAll_, &plan, copies_ ? &mainCopy_ : nullptr,
                                            copies_ ? &mirrorCopy_ : nullptr, image_, &rebuildFlag, bitmapUse_,
                                            inTrack_);
    });
    if (status == STATUS_NONE_MAPPED) {
      nothingToWrite_ = true;
      return;
    }
    if (!NT_SUCCESS(status)) {
      if (CrashSwitchSet()) {
        YmfsLog(1, 'E', Vcb, u"YmfsFlushVolumeMetadata::YMFS_CRASH_ON_CRITICAL_ERROR Line=%d", __LINE__);
      }
      YmfsLog(2, 'D', Vcb, u"[%wc:%08X] %ws [%d]: %08X", Vcb->DosName, Vcb->UniqueID, kModuleName, __LINE__,
              STATUS_DISK_CORRUPT_ERROR);
      YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_DISK_CORRUPT_ERROR);
      YmfsRaiseStatus(irpContext_, STATUS_DISK_CORRUPT_ERROR);
    }
    if (!flushAll_) {
      if (!TrialFits(&plan, rebuildFlag)) {
        YmfsLog(1, 'I', Vcb, u"FsFlushPolicy is PARTIAL. isFlushAll is [0x%x] because AD over", 1);
        DropCopies();
        if (!callerImage_) ownImage_.Free();
        ForgetImageRanges();
        flushAll_ = true;
        continue;
      }
      YmfsLog(1, 'I', Vcb, u"FsFlushPolicy is PARTIAL. isFlushAll is [0x%x]", 0);
    }
    status = RwkfsrStatusOf([&] {
      return YmfsFlushFileMetadataSub(irpContext_, Vcb, FALSE, flushAll_, image_, &plan,
                                      copies_ ? &mainCopy_ : nullptr, copies_ ? &mirrorCopy_ : nullptr, nullptr,
                                      inTrack_, rebuildFlag);
    });
    ForgetImageRanges();
    if (!NT_SUCCESS(status)) {
      // The metadata file entries are not written over an image that is not on the disc.
      YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", status);
      YmfsRaiseStatus(irpContext_, status);
    }
    return;
  }
}

// The 32-sector aligned address for the metadata file entries. *Again: the attempt failed and is to be
// repeated (the counter was advanced).
ULONG VolumeFlush::NextAddress(ULONG* Retry, bool* Again) {
  PVCB Vcb = vcb_;
  *Again = false;
  ULONG64 remaining = 0;
  ULONG address = 0;
  if (!Vcb->IsREMedium) {
    ULONG nwa = 0, free = 0;
    UCHAR damage = 0;
    const NTSTATUS status = YmfsReadLastWrittenTrack(irpContext_, Vcb, &nwa, &free, &damage);
    if (!NT_SUCCESS(status)) {
      if (*Retry < Vcb->MaxWriteMetaRetry) {
        if (YmfsGuardHoldsVolume(Vcb)) RaiseGuard(status);
        ++*Retry;
        YmfsLog(1, 'W', Vcb, u"YmfsrReadTrackInfomation Exception occured with status %08X", status);
        *Again = true;
        return 0;
      }
      YmfsLog(1, 'E', Vcb, u"YmfsrReadTrackInfomation Exception occured with status %08X", status);
      YmfsRaiseStatus(irpContext_, status);
    }
    if (damage) {
      YmfsDamageFound(irpContext_, Vcb, u"Track info contain damage bit[0x%x] in YmfsrCheckMediaResources.", damage);
      YmfsRaiseStatus(irpContext_, STATUS_FILE_CORRUPT_ERROR);
    }
    address = RoundUp32(nwa);
    remaining = free > address - nwa ? free - (address - nwa) : 0;
  } else {
    if (Vcb->DefectMapUpdatePending) {
      YmfsLog(1, 'I', Vcb, u"Update DefectMap: Vcb->NWA[0x%x] RetryCount[%d]", Vcb->NWA, *Retry);
      const NTSTATUS status = RwkfsrMakeDefectMap(irpContext_, Vcb);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Failed to make DFL with Status %08X", status);
        YmfsRaiseStatus(irpContext_, status);
      }
      Vcb->DefectMapUpdatePending = FALSE;
    }
    Vcb->NWA = RoundUp32(Vcb->NWA);
    const auto& p = Vcb->PhysicalPartition;
    const ULONG64 end = ULONG64{p.StartLsn} + p.LenSects;
    if (p.StartLsn && p.LenSects && Vcb->NWA >= end) {
      YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA, p.StartLsn,
              p.LenSects);
      Vcb->DiskFull = TRUE;
      YmfsRaiseStatus(irpContext_, STATUS_DISK_FULL);
    }
    const ULONG before = Vcb->NWA;
    const NTSTATUS search = RwkfsrSearchDefectAndChangeNWA(irpContext_, Vcb, Vcb->NWA, kUnit);
    if (search == STATUS_INVALID_PARAMETER) {
      YmfsLog(1, 'E', Vcb, u"Change NWA err %08X", search);
      YmfsRaiseStatus(irpContext_, search);
    }
    if (!NT_SUCCESS(search)) {
      YmfsLog(1, 'I', Vcb, u"Hit defect. Change NWA. From[0x%X] To[0x%X] (BLOCK_SECTOR_SIZE)", before, Vcb->NWA);
    }
    address = RoundUp32(Vcb->NWA);
    remaining = end > address ? end - address : 0;
  }
  if (remaining < kUnit) {
    Vcb->DiskFull = TRUE;
    YmfsLog(1, 'E', Vcb, u"YmfsrReadTrackInfomation Exception occured with status %08X", STATUS_DISK_FULL);
    YmfsRaiseStatus(irpContext_, STATUS_DISK_FULL);
  }
  return address;
}

void VolumeFlush::WriteMetadataFileEntries() {
  PVCB Vcb = vcb_;
  const ULONG previousMain = Vcb->Metadata.FeRsn;
  const ULONG previousMirror = Vcb->Metadata.MirrorFeRsn;
  // Until the block is on the disc the entries stay where they were.
  bool written = false;
  jov::TerminationHandler restore([&] {
    if (written) return;
    Vcb->Metadata.FeRsn = previousMain;
    Vcb->Metadata.MirrorFeRsn = previousMirror;
  });
  bool firstPass = true;
  for (ULONG retry = 0;;) {
    bool again = false;
    const ULONG address = NextAddress(&retry, &again);
    if (again) continue;
    if (firstPass && copies_) {
      for (auto [from, to] : {std::pair{&mainCopy_, &Vcb->Metadata.MetadataMCB},
                              std::pair{&mirrorCopy_, &Vcb->Metadata.MirrorMetadataMCB}}) {
        const NTSTATUS status = Copy(from, to);
        if (!NT_SUCCESS(status)) YmfsRaiseStatus(irpContext_, status);
      }
    }
    firstPass = false;
    Vcb->Metadata.FeRsn = YmfsGetRsnFromLsn(irpContext_, Vcb, address);
    Vcb->Metadata.MirrorFeRsn = YmfsGetRsnFromLsn(irpContext_, Vcb, address + kMirrorOffset);
    struct {
      ULONG block, previous;
      UCHAR type;
      ULONG64 size;
      PCWSTR failure;
    } const entries[] = {
        {Vcb->Metadata.FeRsn, previousMain, YMFS_FILE_TYPE_METADATA, Vcb->Metadata.ExtSize,
         u"Update MetadataMainFE failed with status=%08X"},
        {Vcb->Metadata.MirrorFeRsn, previousMirror, YMFS_FILE_TYPE_METADATA_MIRROR, Vcb->Metadata.MirrorExtSize,
         u"Update MetadataMirrorFE failed with status=%08X"},
    };
    for (const auto& e : entries) {
      const NTSTATUS status = RwkfsrStatusOf([&] {
        return YmfsUpdateMetadataFileEntry(irpContext_, Vcb, e.block, e.previous, kEntryClearLength, e.type, 0, e.size);
      });
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, e.failure, status);
        YmfsRaiseStatus(irpContext_, status);
      }
    }
    const NTSTATUS status = RwkfsrStatusOf([&] { return YmfsFlushMetadataFileEntry(irpContext_, Vcb); });
    if (NT_SUCCESS(status)) break;
    if (retry >= Vcb->MaxWriteMetaRetry) {
      if (Vcb->IsREMedium) {
        YmfsLog(1, 'E', Vcb, u"Flush MetadataMain/Mirror FE failed with status=%08X Vcb->NWA[0x%x]", status, Vcb->NWA);
      } else {
        YmfsLog(1, 'E', Vcb, u"Flush MetadataMain/Mirror FE failed with status=%08X", status);
      }
      YmfsRaiseStatus(irpContext_, status);
    }
    if (YmfsGuardHoldsVolume(Vcb)) RaiseGuard(status);
    ++retry;
    if (Vcb->IsREMedium) {
      YmfsLog(1, 'W', Vcb, u"Retry Write: Vcb->NWA[0x%x] RetryCount[%d]", Vcb->NWA, retry);
    } else {
      YmfsLog(1, 'W', Vcb, u"Flush MetadataMain/Mirror FE failed with status=%08X", status);
    }
  }
  written = true;
}

// The cartridge memory's pointer to the metadata file entry and its unique-ID counter. When the
// cartridge memory cannot take them, the volume is write-protected and the flush fails: a mount would
// otherwise find the previous entry through the stale pointer.
void VolumeFlush::UpdateCartridgeMemory() {
  PVCB Vcb = vcb_;
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  NTSTATUS status = RwkfsrReadAttributeForCM(irpContext_, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"fail RwkfsrReadAttributeForCM with status %08X", status);
  } else {
    UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
    const ULONG pointer = ((Vcb->PhysicalPartition.StartLsn + Vcb->Metadata.FeRsn) >> kCmBlockShift & kCmBlockMask) |
                          Vcb->LastWrittenSlot << kCmSlotShift;
    const ULONG uniqueId = static_cast<ULONG>(Vcb->FileUniqueID);
    bool changed = false;
    if (CMGetUlong(value + CM_1500_METADATA_FE_LOCATION) != pointer) {
      CMPutUlong(value + CM_1500_METADATA_FE_LOCATION, pointer);
      changed = true;
    }
    if (CMGetUlong(value + CM_1500_NEXT_UNIQUE_ID) != uniqueId) {
      CMPutUlong(value + CM_1500_NEXT_UNIQUE_ID, uniqueId);
      changed = true;
    }
    if (changed) Vcb->CMCache.ulCMChgInfo |= YMFS_CM_CHANGED_1500;
    status = RwkfsrWriteAttributeForCM(irpContext_, Vcb, record, sizeof(record), TRUE);
    if (NT_SUCCESS(status)) return;
    YmfsLog(1, 'W', Vcb, u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
            status);
  }
  YmfsGiveUpWriting(irpContext_, Vcb);
  writeProtected_ = true;
  YmfsRaiseStatus(irpContext_, status);
}

void VolumeFlush::Run() {
  PVCB Vcb = vcb_;
  jov::TerminationHandler end([&](bool abnormal) {
    DropCopies();
    if (!callerImage_) {
      ownImage_.Free();
    } else {
      YmfsLog(2, 'D', Vcb, u"Caller need to free MetadataExtImage.");
    }
    if (!abnormal) return;
    YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination");
    // A volume that already carries a write-protect reason keeps it, and is not made raw.
    if (!writeProtected_ && Vcb->MountInfo.WriteProtectReasonFlags == 0 &&
        Vcb->MountInfo.AccessMode != RWKFS_ACCESS_MODE_RAW) {
      YmfsMarkRawAfterAbnormalEnd(irpContext_, Vcb, guardPath_);
    }
  });
  CheckMedia();
  if (!ChoosePolicy()) return;
  if (!flushAll_) {
    YmfsMcbInitialize(&mainCopy_, PagedPool);
    YmfsMcbInitialize(&mirrorCopy_, PagedPool);
    copies_ = true;
    NTSTATUS status = YmfsMcbDuplicate(&Vcb->Metadata.MetadataMCB, kSectorMode, &mainCopy_);
    if (NT_SUCCESS(status)) status = YmfsMcbDuplicate(&Vcb->Metadata.MirrorMetadataMCB, kSectorMode, &mirrorCopy_);
    if (!NT_SUCCESS(status)) YmfsRaiseStatus(irpContext_, status);
  }
  WriteFileMetadata();
  if (nothingToWrite_) return;
  WriteMetadataFileEntries();
  if (Vcb->FsFlushPolicy == 1) UpdateCartridgeMemory();
  YmfsOpenAndNotifyEvent(YMFS_VOLUME_CHANGE_EVENT);
}

}  // namespace

void YmfsFlushVolumeMetadataSub(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* MetadataExtImage,
                                BOOLEAN InTrackOperation, BOOLEAN isBitmapUse) {
  YmfsLog(2, 'D', Vcb, u"Function Start");
  const RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  const bool open = Vcb->VcbCondition == VcbGood && !(Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) &&
                    (Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  if (!open || !GateOpen(Vcb)) {
    YmfsLog(2, 'D', Vcb, u"Function End");
    return;
  }
  if (Vcb->BackTrackStatus) {
    YmfsLog(1, 'I', Vcb, u"BackTrack status is [0x%x] End", Vcb->BackTrackStatus);
    return;
  }
  if (info.AccessMode == RWKFS_ACCESS_MODE_RAW) return;
  if (info.MountStatus != 0 && info.MountStatus != RWKFS_MOUNT_STATUS_FILE_STRUCTURE &&
      info.MountStatus != RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE) {
    return;
  }
  VolumeFlush(IrpContext, Vcb, MetadataExtImage, InTrackOperation, isBitmapUse).Run();
  YmfsLog(2, 'D', Vcb, u"Function End");
}

void YmfsOpenAndNotifyEvent(PCWSTR EventName) {
  if (!EventName) {
    YmfsLog(1, 'E', nullptr, u"EventName is NULL....");
    return;
  }
  UNICODE_STRING name = jov::MakeUnicodeString(EventName);
  std::lock_guard<std::mutex> hold(eventLock);
  // The event kept from the first notice is the named one for as long as the handle holds it: it is
  // set through that handle, without looking the name up again.
  PVOID event = nullptr;
  if (!YmfsData.VolumeChangeEvent ||
      !NT_SUCCESS(ObReferenceObjectByHandle(YmfsData.VolumeChangeEvent, EVENT_MODIFY_STATE, ExEventObjectType,
                                            KernelMode, &event, nullptr))) {
    HANDLE handle = nullptr;
    PKEVENT opened = IoCreateNotificationEvent(&name, &handle);
    if (!opened) {
      YmfsLog(1, 'I', nullptr, u"NotifyEvent is NULL Name is %wZ", &name);
      return;
    }
    if (YmfsData.VolumeChangeEvent) ZwClose(YmfsData.VolumeChangeEvent);
    YmfsData.VolumeChangeEvent = handle;  // one handle is kept
    event = opened;
    ObReferenceObject(event);
  }
  YmfsLog(2, 'D', nullptr, u"NotifyEvent signaled to T1Utility Name is %wZ", &name);
  KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
  ObDereferenceObject(event);
}

void YmfsCloseNotifyEvent(PCWSTR EventName) {
  if (!EventName) {
    YmfsLog(1, 'E', nullptr, u"EventName is NULL....");
    return;
  }
  std::lock_guard<std::mutex> hold(eventLock);
  if (!YmfsData.VolumeChangeEvent) return;
  ZwClose(YmfsData.VolumeChangeEvent);
  YmfsData.VolumeChangeEvent = nullptr;
}
