// The back-track of a rewritable volume: every disc written after the target slot is erased, newest
// first, and then the target disc is either rolled back to the rollback point (its descriptor
// sequences and integrity sequence rewritten to name the rollback point's metadata) or, for the
// return to the initial state, erased as well. The request lives in the cartridge memory from the
// moment it is made until a successful end clears it, and the last written slot there is lowered after
// every erased disc, so that a back-track cut short is resumed by the next mount from where it stopped.
//
// Every failure ends the back-track at once: no later disc is erased and no "final step done" record is
// written after a failed step. The progress record (BackTrackInformation) is written field by field
// without a lock; RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION reads it meanwhile.
//
// Locking: the disc changes, the descriptor writes and each erase command take DriveCommandMutex for
// themselves only; nothing else is taken, since the exit of privileged mode waits for this work while it
// holds the Vcb and its I/O resource.
#include <algorithm>

#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "format/erase.h"
#include "format/re_structures.h"
#include "metadata_writer/writer_steps.h"
#include "rwkfsctl.h"
#include "structures/udf_crc.h"
#include "mount/mount_sequence.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kEraseTag = jov::PoolTag("MqRB");
constexpr ULONG kLvidsTag = jov::PoolTag("Mq44");
constexpr ULONG kBlockBytes = 0x10000;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kSectorBytes = 2048;
constexpr ULONG kWriteTimeout = 60;
constexpr ULONG kBackTrackRawBits = 0x000A0000;
constexpr ULONG kVolumeStatusBackTrack = 0x04;
constexpr ULONG kMainSequenceLsn = 0x110;
constexpr ULONG kSlotAttribute = 0x0D00;
constexpr ULONG64 kFinalStepDone = ~0ULL;

// The three areas one erase pass overwrites: the recognition area, the first anchor with the main
// sequence, and the reserve sequence with the second anchor at the end of the disc.
ULONG EraseAreaLsn(ULONG Area, ULONG LastLsn) {
  switch (Area) {
    case 0: return 0;
    case 1: return 0x100;
    default: return LastLsn - (kBlockSectors - 1);
  }
}

// The guard of the disc-level routines: STATUS_SUCCESS for a rewritable medium.
NTSTATUS Guard(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR NoVcbLine) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, NoVcbLine);
    return STATUS_INVALID_PARAMETER;
  }
  return RwkfsrCheckRewritableMedium(IrpContext, Vcb);
}

NTSTATUS ReadLastLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject, PULONG LastLsn) {
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = RwkfsrReadCapacity(IrpContext, DeviceObject, Vcb, SLOT_NO_CHANGE, LastLsn, nullptr, &iosb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Fail Get LastLSN. Status[0x%x]", status);
  return status;
}

// One write of zeros over an area of the disc in the drive and the cache synchronisation after it.
NTSTATUS ZeroArea(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject, PVOID Zeros, ULONG Lsn) {
  UCHAR cdb[10] = {0x2A};
  CMPutBe32(cdb + 2, Lsn);
  cdb[8] = static_cast<UCHAR>(kBlockSectors);
  NTSTATUS status = STATUS_SUCCESS;
  {
    YmfsLockDriveCommands(Vcb);
    jov::TerminationHandler unlock([&] { YmfsUnlockDriveCommands(Vcb); });
    status = YmfsPerformScsiCmd(IrpContext, DeviceObject, cdb, sizeof(cdb), SCSI_IOCTL_DATA_OUT, Zeros, kBlockBytes,
                                kWriteTimeout, nullptr, nullptr);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail EraseDisc WRITE10 LSN[0x%x] Status[0x%x]", Lsn, status);
    return status;
  }
  status = YmfsSyncDriveCache(IrpContext, Vcb, SLOT_NO_CHANGE);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Fail YmfsSyncDriveCache STS=%08X", status);
  return status;
}

// Retries Write (one try of a whole sequence) while the retry count is below MaxWriteMetaRetry, logging
// each failed try; the status of the last try.
template <typename Write>
NTSTATUS WithRetries(PVCB Vcb, PCWSTR What, ULONG VdsSize, ULONG Slot, ULONG M, ULONG F, Write&& write) {
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG retry = 0;; ++retry) {
    status = RwkfsrStatusOf([&] {
      YmfsLockDriveCommands(Vcb);
      jov::TerminationHandler unlock([&] { YmfsUnlockDriveCommands(Vcb); });
      return write();
    });
    if (NT_SUCCESS(status)) return status;
    if (retry >= Vcb->MaxWriteMetaRetry) break;
    YmfsLog(1, 'W', Vcb,
            u"Fail %ws(Retry) RetryCount[0x%x]. Status[0x%x] VdsSize[0x%x] BackTrackIssue(SlotNum[0x%x] "
            u"MetadEFELsn[0x%X] FSDLsn[0x%X])",
            What, retry, status, VdsSize, Slot, M, F);
  }
  YmfsLog(1, 'E', Vcb,
          u"Fail %ws RetryCount[0x%x]. Status[0x%x] VdsSize[0x%x] BackTrackIssue(SlotNum[0x%x] MetadEFELsn[0x%X] "
          u"FSDLsn[0x%X])",
          What, Vcb->MaxWriteMetaRetry, status, VdsSize, Slot, M, F);
  return status;
}

// The rollback point must name a metadata file entry and a file set descriptor inside the partition
// of the disc in the drive: nothing is rewritten to point at anything else.
NTSTATUS CheckRollbackPoint(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG M, ULONG F) {
  const auto& partition = Vcb->PhysicalPartition;
  const ULONG64 end = static_cast<ULONG64>(partition.StartLsn) + partition.LenSects;
  auto inside = [&](ULONG Lsn) { return Lsn >= partition.StartLsn && Lsn < end; };
  if (!inside(M) || !inside(F) || (M - partition.StartLsn) % kBlockSectors != 0) {
    YmfsLog(1, 'E', Vcb, u"Invalid location of Metadata Lsn(%08X) or FSD Lsn(%08X).", M, F);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  KPooledBuffer sector;
  jov::TerminationHandler release([&](bool) { sector.Free(); });
  if (!YmfsTryAllocate(&sector, kSectorBytes, jov::PoolTag("MqAF"))) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, sector.Buffer, M, 1, TRUE, 0, TRUE);
  if (!NT_SUCCESS(status)) return status;
  const auto* entry = static_cast<const UCHAR*>(sector.Buffer);
  const auto& tag = *reinterpret_cast<const UdfDescriptorTag*>(entry);
  // An extended file entry of the metadata file: file type 250 at byte 27 of its ICB tag.
  if (tag.TagIdentifier != UDF_TAG_EFE || entry[27] != 250 ||
      UdfCheckDescriptorTag(entry, kSectorBytes) != UdfTagState::Intact) {
    YmfsLog(1, 'E', Vcb, u"No metadata file entry at Lsn(%08X).", M);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  return STATUS_SUCCESS;
}

class BackTrack {
 public:
  BackTrack(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject, ULONG Policy)
      : irpContext_(IrpContext), vcb_(Vcb), device_(DeviceObject), policy_(Policy),
        name_(Policy == RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL ? u"BACKTRACK_TO_INITIAL" : u"BACKTRACK") {}

  NTSTATUS Run(BOOLEAN SkipFinalStep, BOOLEAN ClearRecord) {
    jov::TerminationHandler end([&](bool abnormal) {
      if (abnormal) succeeded_ = false;
      End();
    });
    result_ = RwkfsrCheckRewritableMedium(irpContext_, vcb_);
    if (!NT_SUCCESS(result_)) return result_;
    if (!Validate()) return result_;
    if (!Positions()) return result_;
    if (!SkipFinalStep && !FinalStep()) return result_;
    if (ClearRecord) {
      YmfsLog(1, 'I', vcb_, u"backtrack info erase");
      if (!WriteRecord({0, 0}, FALSE)) return result_;
    }
    succeeded_ = true;
    return result_;
  }

 private:
  // Mark-failed: the volume raw and its alarm, with Status as the back-track's result.
  void Fail(NTSTATUS Status) {
    result_ = NT_SUCCESS(Status) ? STATUS_UNSUCCESSFUL : Status;
    vcb_->MountInfo.VolumeStatus |= kVolumeStatusBackTrack;
    RwkfsrMarkVolumeRawWith(vcb_, 0, kBackTrackRawBits);
    RwkfsrLogAlarmAndAllowRemoval(irpContext_, vcb_);
    if (!vcb_->DiskFull) RwkfsrSetAlarm(irpContext_, vcb_, 0);
  }
  // The failure line common to the steps: its own text, then the request.
  template <typename... Args>
  void FailLine(PCWSTR Format, Args... args) {
    YmfsLog(1, 'E', vcb_, Format, args..., isAllErase_, target_, m_, f_);
  }
  template <typename... Args>
  void Progress(PCWSTR Format, Args... args) {
    YmfsLog(1, 'I', vcb_, Format, name_, args..., target_, m_, f_);
  }
  void Advance() {
    done_ += 50;
    vcb_->BackTrackInformation.Progress = static_cast<UCHAR>(std::min<ULONG>(100, done_ * 100 / total_));
  }

  bool Validate() {
    const USHORT vsn = vcb_->BackInfo.BackTrackVSN;
    isAllErase_ = policy_ == RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL;
    target_ = vsn ? vsn - 1u : 0;
    m_ = static_cast<ULONG>(vcb_->BackInfo.LsnPair >> 32);
    f_ = static_cast<ULONG>(vcb_->BackInfo.LsnPair);
    if (vsn == 0) {
      YmfsLog(1, 'E', vcb_, u"Fail BackTrackVSN is Zero!!");
    } else if (policy_ != RWKFS_FLUSH_POLICY_BACKTRACK && !isAllErase_) {
      YmfsLog(1, 'E', vcb_, u"Fail FlushPolicy[0x%x] is Wrong!!", policy_);
    } else if (!isAllErase_ && (m_ == 0 || f_ == 0)) {
      FailLine(u"Fail BACKTRACK and BackTrackIssue(IsAllErase[0x%x] SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])");
    } else if (isAllErase_ && (m_ != 0 || f_ != 0)) {
      FailLine(u"Fail BACKTRACK_TO_INITIAL and BackTrackIssue(IsAllErase[0x%x] SlotNum[0x%x] MetadEFELsn[0x%X] "
               u"FSDLsn[0x%X])");
    } else {
      return ReadLastWritten();
    }
    Fail(STATUS_INVALID_PARAMETER);
    return false;
  }

  bool ReadLastWritten() {
    UCHAR attribute[12] = {};
    const NTSTATUS status =
        RwkfsrPerformReadAttribute(vcb_, irpContext_, CM_SERVICE_ATTRIBUTE_VALUES, kSlotAttribute, attribute,
                                   sizeof(attribute));
    if (!NT_SUCCESS(status)) {
      FailLine(u"Fail Get MSLN_WD. BackTrackIssue(IsAllErase[0x%x] SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])");
      Fail(status);
      return false;
    }
    lastWritten_ = attribute[9];
    if (lastWritten_ < target_) {
      YmfsLog(1, 'E', vcb_,
              u"Fail SlotNum wrong MSLN_WD[0x%x]. BackTrackIssue(IsAllErase[0x%x] SlotNum[0x%x] MetadEFELsn[0x%X] "
              u"FSDLsn[0x%X])",
              lastWritten_, isAllErase_, target_, m_, f_);
      Fail(STATUS_INVALID_PARAMETER);
      return false;
    }
    return true;
  }

  // Steps down from the last written disc to the target, erasing every disc above it.
  bool Positions() {
    auto& info = vcb_->BackTrackInformation;
    vcb_->LastWrittenSlot = lastWritten_;
    info.Current = info.Start = static_cast<USHORT>(lastWritten_);
    total_ = (lastWritten_ - target_ + 1) * 100;
    done_ = 0;
    YmfsLog(1, 'I', vcb_,
            u"==== BackTrack[%ws] Start. SlotNumber[%d] LastWrittenSlot[%d]. BackTrackIssue(SlotNum[0x%x] "
            u"MetadEFELsn[0x%X] FSDLsn[0x%X])",
            name_, vcb_->SlotNumber, lastWritten_, target_, m_, f_);
    for (LONG c = static_cast<LONG>(lastWritten_); c >= static_cast<LONG>(target_); --c) {
      const ULONG slot = static_cast<ULONG>(c);
      if (slot != vcb_->SlotNumber) {
        Progress(u"==== BackTrack[%ws] DiscChange[%d]=>[%d]... BackTrackIssue(SlotNum[0x%x] MetadEFELsn[0x%X] "
                 u"FSDLsn[0x%X])",
                 vcb_->SlotNumber, slot);
        WCHAR requester[] = u"BackTrackRoutineRE";
        NTSTATUS status;
        {
          YmfsLockDriveCommands(vcb_);
          jov::TerminationHandler unlock([&] { YmfsUnlockDriveCommands(vcb_); });
          status = RwkfsrDiscChangeforVarious(irpContext_, vcb_, slot, requester);
        }
        if (!NT_SUCCESS(status) || vcb_->SlotNumber != slot) {
          FailLine(u"Fail disc change Status[0x%x] CurSlot[0x%x]/[0x%x]. BackTrackIssue(IsAllErase[0x%x] "
                   u"SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
                   status, vcb_->SlotNumber, slot);
          Fail(status);
          return false;
        }
      }
      IO_STATUS_BLOCK iosb{};
      NTSTATUS status = RwkfsrNonReplaceAreaSet(irpContext_, vcb_, device_, SLOT_NO_CHANGE, &iosb);
      if (!NT_SUCCESS(status)) {
        FailLine(u"Fail Non Replace Area Set Status[0x%x] CurSlot[0x%x]/[0x%x]. BackTrackIssue(IsAllErase[0x%x] "
                 u"SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
                 status, vcb_->SlotNumber, slot);
        Fail(status);
        return false;
      }
      vcb_->BackTrackInformation.Current = static_cast<USHORT>(slot);
      Advance();
      if (slot == target_) break;
      Progress(u"==== BackTrack[%ws] Erase Disc[%d]... BackTrackIssue(SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
               slot);
      status = RwkfsrBackTrackEraseDiscRE(irpContext_, vcb_, device_);
      if (!NT_SUCCESS(status)) {
        FailLine(u"Fail RwkfsrBackTrackEraseDiscRE Status[0x%x] CurSlot[0x%x]/[0x%x]. BackTrackIssue(IsAllErase[0x%x] "
                 u"SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
                 status, vcb_->SlotNumber, slot);
        Fail(status);
        return false;
      }
      Advance();
      vcb_->LastWrittenSlot = slot - 1;
      if (!vcb_->IsManualChangeMode) RwkfsrUpdateSlotNumber(irpContext_, vcb_);
    }
    return true;
  }

  bool FinalStep() {
    YmfsLog(1, 'I', vcb_, u"backtrack last flush");
    NTSTATUS status;
    if (isAllErase_) {
      Progress(u"==== BackTrack[%ws] Erase Disc(LAST)[%d]... BackTrackIssue(SlotNum[0x%x] MetadEFELsn[0x%X] "
               u"FSDLsn[0x%X])",
               target_);
      status = RwkfsrBackTrackEraseDiscRE(irpContext_, vcb_, device_);
      if (!NT_SUCCESS(status)) {
        FailLine(u"Fail RwkfsrBackTrackEraseDiscRE(LAST) Status[0x%x] CurSlot[0x%x]/[0x%x]. "
                 u"BackTrackIssue(IsAllErase[0x%x] SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
                 status, vcb_->SlotNumber, target_);
        Fail(status);
        return false;
      }
    } else {
      Progress(u"==== BackTrack[%ws] Rollback Disc(LAST)[%d]... BackTrackIssue(SlotNum[0x%x] MetadEFELsn[0x%X] "
               u"FSDLsn[0x%X])",
               target_);
      status = RwkfsrBackTrackRollbackDiscRE(irpContext_, vcb_, device_, target_, m_, f_);
      if (!NT_SUCCESS(status)) {
        FailLine(u"Fail RwkfsrBackTrackRollbackDiscRE Status[0x%x] CurSlot[0x%x]/[0x%x]. "
                 u"BackTrackIssue(IsAllErase[0x%x] SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
                 status, vcb_->SlotNumber, target_);
        Fail(status);
        return false;
      }
      status = RwkfsrMainteChangeUpdateCount(irpContext_, vcb_, vcb_->LastWrittenSlot);
      if (!NT_SUCCESS(status)) YmfsLog(1, 'I', vcb_, u"MainteChangeUpdateCount %08X", status);
    }
    Advance();
    return WriteRecord({vcb_->BackInfo.BackTrackVSN, kFinalStepDone}, isAllErase_);
  }

  // The back-track record in the cartridge memory; a failure leaves the volume protected from writes
  // through the cartridge memory's state.
  bool WriteRecord(const CM_BACK_INFO& Record, BOOLEAN ResetFormat) {
    const NTSTATUS status = RwkfsrUpdateBackTrackInfoForCM(irpContext_, vcb_, &Record, ResetFormat, FALSE);
    if (NT_SUCCESS(status)) return true;
    FailLine(u"Fail RwkfsrUpdateBackTrackInfoForCM Status[0x%x] CurSlot[0x%x]/[0x%x]. BackTrackIssue(IsAllErase[0x%x] "
             u"SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
             status, vcb_->SlotNumber, target_);
    vcb_->MountInfo.VolumeStatus |= kVolumeStatusBackTrack;
    vcb_->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    result_ = status;
    return false;
  }

  void End() {
    auto& info = vcb_->BackTrackInformation;
    if (!succeeded_ && NT_SUCCESS(result_)) result_ = STATUS_UNSUCCESSFUL;
    YmfsLog(1, 'I', vcb_,
            u"==== BackTrack[%ws] End bResult[0x%x]. Per[0x%x].SlotNumber[%d] LastWrittenSlot[%d]. "
            u"BackTrackIssue(SlotNum[0x%x] MetadEFELsn[0x%X] FSDLsn[0x%X])",
            name_, succeeded_ ? 1 : 0, info.Progress, vcb_->SlotNumber, vcb_->LastWrittenSlot, target_, m_, f_);
    info.Status = succeeded_ ? RWKFS_BACKTRACK_SUCCEEDED : RWKFS_BACKTRACK_FAILED;
    YmfsLog(1, 'I', vcb_, u"==== BackTrack[%ws] BackTrackInformation Status[0x%x] Progress[0x%x] Slot[0x%x:0x%x/0x%x]",
            name_, info.Status, info.Progress, info.Current, info.Start, info.End);
  }

  PIRP_CONTEXT irpContext_;
  PVCB vcb_;
  PDEVICE_OBJECT device_;
  ULONG policy_;
  PCWSTR name_;
  BOOLEAN isAllErase_ = FALSE;
  ULONG target_ = 0, m_ = 0, f_ = 0;
  ULONG lastWritten_ = 0;
  ULONG total_ = 100, done_ = 0;
  bool succeeded_ = false;
  NTSTATUS result_ = STATUS_SUCCESS;
};

}  // namespace

NTSTATUS RwkfsrBackTrackRoutineRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject, ULONG Policy,
                                  BOOLEAN SkipFinalStep, BOOLEAN ClearRecord) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrBackTrackRoutineRE Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  return BackTrack(IrpContext, Vcb, DeviceObject, Policy).Run(SkipFinalStep, ClearRecord);
}

NTSTATUS RwkfsrBackTrackEraseDiscRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject) {
  NTSTATUS status = Guard(IrpContext, Vcb, u"RwkfsrBackTrackEraseDiscRE Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  ULONG last = 0;
  status = ReadLastLsn(IrpContext, Vcb, DeviceObject, &last);
  if (!NT_SUCCESS(status)) return status;
  if (last < 0x100 + kBlockSectors) {
    YmfsLog(1, 'E', Vcb, u"Fail Get LastLSN. Status[0x%x]", STATUS_DISK_CORRUPT_ERROR);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  KPooledBuffer zeros;
  jov::TerminationHandler release([&](bool) { zeros.Free(); });
  if (!YmfsTryAllocate(&zeros, kBlockBytes, kEraseTag)) return STATUS_INSUFFICIENT_RESOURCES;
  status = YmfsEnableWriteCmds(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds failed STS:0x%x", status);
    return status;
  }
  for (ULONG retry = 0;; ++retry) {
    ULONG area = 0;
    for (; area < 3; ++area) {
      status = ZeroArea(IrpContext, Vcb, DeviceObject, zeros.Buffer, EraseAreaLsn(area, last));
      if (!NT_SUCCESS(status)) break;
    }
    if (NT_SUCCESS(status)) return status;
    if (retry >= Vcb->MaxWriteMetaRetry) {
      YmfsLog(1, 'E', Vcb, u"Write Zero Area error with status=%08X RetryCount=%d Zero Area=%d", status, retry, area);
      return status;
    }
    YmfsLog(1, 'W', Vcb, u"Write Zero Area failed with status=%08X  RetryCount=%d Zero Area=%d", status, retry + 1,
            area);
  }
}

NTSTATUS RwkfsrBackTrackRollbackDiscRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject, ULONG Slot,
                                       ULONG MetadEFELsn, ULONG FSDLsn) {
  NTSTATUS status = Guard(IrpContext, Vcb, u"RwkfsrBackTrackRollbackDiscRE Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  auto& partition = Vcb->PhysicalPartition;
  // The sequences of the disc in the drive, read here when the Vcb holds none, are released again after
  // the rewrite.
  const bool parsedHere = !MvdsCache(Vcb).Buffer && !RvdsCache(Vcb).Buffer;
  jov::TerminationHandler releaseSequences([&](bool) {
    if (!parsedHere) return;
    MvdsCache(Vcb).Free();
    RvdsCache(Vcb).Free();
  });
  if (parsedHere) {
    ULONG last = 0;
    status = ReadLastLsn(IrpContext, Vcb, DeviceObject, &last);
    if (!NT_SUCCESS(status)) return status;
    status = RwkfsrParseAVDPRE(IrpContext, Vcb, SLOT_NO_CHANGE, last + 1, 0, 0, 0);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to parse AVDP %08X", status);
      return status;
    }
    partition.VdsSize = YMFS_VDS_IMAGE_SIZE;
    partition.MvdsLsn = kMainSequenceLsn;
    partition.RvdsLsn = last - (kBlockSectors - 1);
    status = RwkfsrParseVDSRE(IrpContext, Vcb, partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize, nullptr, 0, 0,
                              0);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'I', Vcb, u"Failed to parse VDS %08X", status);
      return status;
    }
  }
  // The integrity sequence of the target disc itself gives the values its rewrite keeps (revisions,
  // implementation, finalizer): a Vcb mounted at a rollback point has not read them.
  {
    KPooledBuffer lvids;
    jov::TerminationHandler releaseLvids([&](bool) { lvids.Free(); });
    ULONG restored = 0;
    status = YmfsParseLVIDS(IrpContext, Vcb, partition.LvidsLsn, partition.LvidsSize, &lvids, &restored, 0, 0, 0);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'I', Vcb, u"Failed to parse LVID %08X", status);
      return status;
    }
  }
  status = CheckRollbackPoint(IrpContext, Vcb, MetadEFELsn, FSDLsn);
  if (!NT_SUCCESS(status)) return status;

  bool serialUnset = true;
  for (UCHAR b : Vcb->MediumSerialNumber) serialUnset = serialUnset && b == 0;
  if (serialUnset) {
    LARGE_INTEGER systemTime, localTime;
    KeQuerySystemTime(&systemTime);
    ExSystemTimeToLocalTime(&systemTime, &localTime);
    TIME_FIELDS t{};
    RtlTimeToTimeFields(&localTime, &t);
    RwkfsrSetMediumSerialNum(IrpContext, Vcb, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, nullptr);
  }

  // The volume now is the rollback point's; the space bitmaps of the later state are forgotten so that
  // the next close writes them anew.
  Vcb->FsdRsn = 0;
  Vcb->Metadata.FeRsn = YmfsGetRsnFromLsn(IrpContext, Vcb, MetadEFELsn);
  Vcb->Metadata.MirrorFeRsn = Vcb->Metadata.FeRsn + 16;
  // The rollback point's metadata partition begins with its FSD: the metadata bitmap the next close
  // builds counts its sectors from there.
  Vcb->Metadata.StartRsn = YmfsGetRsnFromLsn(IrpContext, Vcb, FSDLsn);
  Vcb->SlotNumber = Vcb->LastWrittenSlot = Slot;
  Vcb->Metadata.BitmapFeRsn = 0xFFFFFFFF;
  Vcb->Metadata.BitmapSize = 0;
  Vcb->UsbLocation = 0;
  Vcb->UsbLength = 0;

  status = RwkfsrReadFsdForVolumeName(IrpContext, Vcb, FSDLsn);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb,
            u"Fail RwkfsrReadFsdForVolumeName. Status[0x%x] VdsSize[0x%x] BackTrackIssue(SlotNum[0x%x] "
            u"MetadEFELsn[0x%X] FSDLsn[0x%X])",
            status, partition.VdsSize, Slot, MetadEFELsn, FSDLsn);
    return status;
  }

  status = WithRetries(Vcb, u"UpdateVDS", partition.VdsSize, Slot, MetadEFELsn, FSDLsn, [&] {
    return YmfsUpdateVDS(IrpContext, Vcb, YMFS_RE_VDS_LSN, YMFS_VDS_IMAGE_SIZE, TRUE, 0);
  });
  if (!NT_SUCCESS(status)) return status;
  const ULONG lvidsBytes = (partition.LvidsSize + kBlockBytes - 1) & ~(kBlockBytes - 1);
  KPooledBuffer lvids;
  jov::TerminationHandler releaseLvids([&](bool) { lvids.Free(); });
  status = WithRetries(Vcb, u"UpdateLVIDS", partition.VdsSize, Slot, MetadEFELsn, FSDLsn, [&] {
    lvids.Free();
    lvids.Allocate(KPOOL_PAGED_CACHE_ALIGNED, lvidsBytes, kLvidsTag);
    UCHAR open = FALSE;
    return YmfsUpdateLVIDS(IrpContext, Vcb, partition.LvidsLsn, lvidsBytes, &lvids, &open, TRUE);
  });
  if (!NT_SUCCESS(status)) return status;

  if (Vcb->Metadata.FeRsn == 0) return status;
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"fail RwkfsrReadAttributeForCM with status %08X", status);
    return status;
  }
  UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  const ULONG position = ((partition.StartLsn + Vcb->Metadata.FeRsn) / kBlockSectors & 0x03FFFFFF) |
                         (Vcb->SlotNumber << 26);
  CMUpdateUlong(Vcb, value + CM_1500_METADATA_FE_LOCATION, position, CM_CHANGE_1500);
  CMUpdateUlong(Vcb, value + CM_1500_NEXT_UNIQUE_ID, static_cast<ULONG>(Vcb->FileUniqueID), CM_CHANGE_1500);
  const NTSTATUS written = RwkfsrWriteAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE);
  if (!NT_SUCCESS(written)) {
    YmfsLog(1, 'W', Vcb, u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
            written);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  }
  return written;
}

NTSTATUS RwkfsrUpdateSlotNumber(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  NTSTATUS status = Guard(IrpContext, Vcb, u"RwkfsrUpdateSlotNumber Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  UCHAR list[12] = {0, 0, 0, 8, 0x0D, 0x00, 0, 0, 1, static_cast<UCHAR>(Vcb->LastWrittenSlot), 0, 0};
  status = RwkfsrPerformWriteAttribute(Vcb, IrpContext, list, sizeof(list));
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"WRITE_ATTRIBUTE err : %08x (Don't care, if use no CM drive)", status);
  return status;
}
