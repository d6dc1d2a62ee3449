// Disc-state checks: small read-only predicates about the disc in the drive (or the last written disc).
//
// Is the start of the disc blank? Is a rewritable disc formatted? Is the loaded disc formatted, whatever
// its kind? Is the write-once volume finalized or finalizing (from the disc or from the FS-management
// cache)? May an all-erase or rollback start? None writes to the medium.
//
// A failed read is "not known", never "blank": the mount turns a blank rewritable disc into an automatic
// format. The all-erase check reads the integrity sequence with the mount's full reader, which writes
// into the Vcb; it runs on a snapshot of what that reader changes and puts the mounted volume back.
#include <cstring>

#include "mount/mount_checks.h"

namespace {

constexpr ULONG kBlock = 0x10000;
constexpr ULONG kTimeout = 60;

class PooledBlock {
 public:
  PooledBlock() { buffer_.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kBlock, jov::PoolTag("MqRB")); }
  ~PooledBlock() { buffer_.Free(); }
  PUCHAR get() const { return static_cast<PUCHAR>(buffer_.Buffer); }

 private:
  KPooledBuffer buffer_;
};

bool AllZero(const UCHAR* data, ULONG length) {
  for (ULONG i = 0; i < length; ++i)
    if (data[i]) return false;
  return true;
}

// READ(10) with FUA of 32 sectors at Lba.
NTSTATUS ReadBlock(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG Lba, PUCHAR Buffer) {
  UCHAR cdb[12] = {0x28, 0x08};
  YmfsPutBe32(cdb + 2, Lba);
  cdb[8] = 32;
  return YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, Buffer, kBlock, kTimeout,
                            nullptr, nullptr);
}

// What the mount's integrity-sequence reader changes in a Vcb, kept aside and put back.
struct LvidReaderState {
  RWKFS_MOUNT_INFORMATION MountInfo;
  ULONG LvidLsn;
  UCHAR LvidRecordingTime[12];
  ULONG64 FileUniqueID;
  ULONG Counts[5];
  USHORT UdfRevision;
  decltype(VCB::LvidInfo) LvidInfo;
  UCHAR ImplementationIdentifier[32];
  ULONG FreeSpaceTable[13];
  UCHAR IsolatedVolume;
  UCHAR InhibitAlarm;

  explicit LvidReaderState(PVCB Vcb)
      : MountInfo(Vcb->MountInfo),
        LvidLsn(Vcb->PhysicalPartition.LvidLsn),
        FileUniqueID(Vcb->FileUniqueID),
        Counts{Vcb->FileCounts, Vcb->DirCounts, Vcb->StreamFileCounts, Vcb->StreamDirCounts, Vcb->UncountedFileCounts},
        UdfRevision(Vcb->UdfRevision),
        LvidInfo(Vcb->LvidInfo),
        IsolatedVolume(Vcb->IsolatedVolume),
        InhibitAlarm(Vcb->InhibitAlarm) {
    std::memcpy(LvidRecordingTime, Vcb->LvidRecordingTime, sizeof(LvidRecordingTime));
    std::memcpy(ImplementationIdentifier, Vcb->ImplementationIdentifier, sizeof(ImplementationIdentifier));
    std::memcpy(FreeSpaceTable, Vcb->FreeSpaceTable, sizeof(FreeSpaceTable));
  }
  void Restore(PVCB Vcb) const {
    Vcb->MountInfo = MountInfo;
    Vcb->PhysicalPartition.LvidLsn = LvidLsn;
    Vcb->FileUniqueID = FileUniqueID;
    Vcb->FileCounts = Counts[0];
    Vcb->DirCounts = Counts[1];
    Vcb->StreamFileCounts = Counts[2];
    Vcb->StreamDirCounts = Counts[3];
    Vcb->UncountedFileCounts = Counts[4];
    Vcb->UdfRevision = UdfRevision;
    Vcb->LvidInfo = LvidInfo;
    Vcb->IsolatedVolume = IsolatedVolume;
    Vcb->InhibitAlarm = InhibitAlarm;
    std::memcpy(Vcb->LvidRecordingTime, LvidRecordingTime, sizeof(LvidRecordingTime));
    std::memcpy(Vcb->ImplementationIdentifier, ImplementationIdentifier, sizeof(ImplementationIdentifier));
    std::memcpy(Vcb->FreeSpaceTable, FreeSpaceTable, sizeof(FreeSpaceTable));
  }
};

// Reads the integrity sequence of the disc in the drive with the mount's reader and returns the volume
// status the reader leaves, then puts the mounted Vcb back as it was. The caller holds DriveCommandMutex.
// The reader adds the sequence's state to the mounted volume's status: a volume mounted at a rollback
// point (4 to 6) gives 5 or 7 with a writable sequence, which is what the rollback's check asks for.
NTSTATUS ReadVolumeStatus(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR VolumeStatus) {
  const LvidReaderState kept(Vcb);
  Vcb->InhibitAlarm = 1;  // a check of another disc raises no alarm for the mounted volume
  KPooledBuffer buffer;
  ULONG restoreCount = 0;
  NTSTATUS status = RwkfsrStatusOf([&] {
    return YmfsParseLVIDS(IrpContext, Vcb, Vcb->PhysicalPartition.LvidsLsn, Vcb->PhysicalPartition.LvidsSize, &buffer,
                          &restoreCount, 1, 0, 0);
  });
  buffer.Free();
  *VolumeStatus = Vcb->MountInfo.VolumeStatus;
  kept.Restore(Vcb);
  return status;
}

// The disc status of the disc in the drive (READ DISC INFORMATION); 0xFF when it cannot be read.
ULONG DiscStatusOf(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  ULONG discStatus = 0xFF;
  IO_STATUS_BLOCK ioStatus{};  // the reader refuses a request without one
  NTSTATUS status = YmfsrReadDiscInfomation(IrpContext, Vcb->TargetDeviceObject, Vcb, SLOT_NO_CHANGE, &discStatus,
                                            nullptr, nullptr, nullptr, &ioStatus, TRUE, nullptr, nullptr, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"ReadDiscInfomation %08X", status);
    discStatus = 0xFF;
  }
  return discStatus;
}

NTSTATUS ChangeDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  YmfsLog(2, 'D', Vcb, u"--------------------------------------->>");
  if (Slot == LAST_WRITTEN_SLOT) {
    YmfsLog(2, 'D', Vcb, u"Call DiscChange(LAST_WRITTEN_SLOT). From:%02d, To:%02d", Vcb->SlotNumber,
            Vcb->LastWrittenSlot);
  } else {
    YmfsLog(2, 'D', Vcb, u"Call DiscChange. From:%02d, To:%02d", Vcb->SlotNumber, Slot);
  }
  YmfsLog(2, 'D', Vcb, u"<<---------------------------------------");
  PWSTR name = YmfsAllocateCallerName(u"IsFinalizedForAllEraseAndRoll~");
  NTSTATUS status = RwkfsrDiscChangeforVarious(IrpContext, Vcb, Slot, name);
  YmfsFreeCallerName(name);
  return status;
}

class CommandMutex {
 public:
  explicit CommandMutex(PVCB Vcb) : vcb_(Vcb) { Acquire(); }
  ~CommandMutex() { Release(); }
  void Acquire() {
    if (!held_) KeWaitForSingleObject(&vcb_->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
    held_ = true;
  }
  void Release() {
    if (held_) KeReleaseMutex(&vcb_->DriveCommandMutex, FALSE);
    held_ = false;
  }

 private:
  PVCB vcb_;
  bool held_ = false;
};

}  // namespace

BOOLEAN RwkfsrIsBlankVRSArea(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PBOOLEAN Known) {
  if (Known) *Known = TRUE;
  PooledBlock data;
  UCHAR capacities[12] = {};
  const UCHAR formatCdb[12] = {0x23, 0, 0, 0, 0, 0, 0, 0, sizeof(capacities)};
  const bool unformatted =
      NT_SUCCESS(YmfsPerformScsiCmd(IrpContext, TargetDevice, formatCdb, sizeof(formatCdb), SCSI_IOCTL_DATA_IN,
                                    capacities, sizeof(capacities), kTimeout, nullptr, nullptr)) &&
      (capacities[8] & 3) == 1;
  NTSTATUS status = ReadBlock(IrpContext, TargetDevice, 0, data.get());
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', nullptr,
            u"YmfsPerformScsiCmd(SCSIOP_READ) error[%08X] SectorCount[0x%x] ReadLsn[0x%x] ReadSectors[0x%x]", status,
            32, 0, 32);
  }
  if (unformatted) return TRUE;
  if (!NT_SUCCESS(status)) {
    // Whatever the disc holds is unknown: not blank, so that nothing is formatted over it.
    if (Known) *Known = FALSE;
    return FALSE;
  }
  if (AllZero(data.get(), kBlock)) {
    YmfsLog(2, 'D', nullptr, u"VRS is Zero Data!!");
    return TRUE;
  }
  YmfsLog(2, 'D', nullptr, u"VRS is Zero Not Data.");
  return FALSE;
}

BOOLEAN RwkfsrIsFormatDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, BOOLEAN DefaultResult,
                           NTSTATUS* Status) {
  if (Status) *Status = STATUS_SUCCESS;
  UCHAR descriptorType = 0;
  NTSTATUS status = RwkfsrReadFormatCapacity(IrpContext, Vcb, SLOT_NO_CHANGE, &descriptorType);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', Vcb, u"ReadFormatCapacity Error Status[0x%x]", status);
    if (Status) *Status = status;
    return DefaultResult;
  }
  if (descriptorType == 1) {
    YmfsLog(2, 'D', Vcb, u"unformat media.");
    return FALSE;
  }
  PooledBlock data;
  ULONG places[3] = {0, 256, RwkfsLastBlockLsn(VolumeSectors)};
  const ULONG tries = VolumeSectors >= 32 ? 3 : 2;  // a disc below one block has no last block of its own
  // Every place is read: a volume whose recognition area or one anchor block is zero is damaged, not
  // blank, and must not be formatted over.
  bool read = false;
  for (ULONG i = 0; i < tries; ++i) {
    status = ReadBlock(IrpContext, Vcb->TargetDeviceObject, places[i], data.get());
    if (!NT_SUCCESS(status)) continue;
    read = true;
    if (!AllZero(data.get(), kBlock)) {
      YmfsLog(1, 'I', Vcb, u"Detect formatted disc. Lsn=0x%x, Sectors=%d", places[i], 32);
      return TRUE;
    }
  }
  if (read) {
    YmfsLog(2, 'D', Vcb, u"unformat media. Status=0x%08X", status);
    return FALSE;
  }
  Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  YmfsLog(1, 'W', Vcb, u"RE Format Check Error. Do Read Only Mount");
  return DefaultResult;
}

BOOLEAN RwkfsrIsFormatedDiscForR_And_RE(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb,
                                        ULONG VolumeSectors, PUCHAR IsChecked, PULONG FormatStatus,
                                        PULONG NumberOfTracks, PIO_STATUS_BLOCK IoStatus) {
  auto noAnswer = [&] {
    *IsChecked = 0;
    *FormatStatus = 0xFF;
    *NumberOfTracks = 0;
    return FALSE;
  };
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrIsFormatedDiscForR_And_RE Vcb=NULL");
    return noAnswer();
  }
  *IsChecked = 1;
  UCHAR mediumType = 0, rewritable = 0;
  NTSTATUS status = RwkfsrCheckMediumTypeToModeSense(IrpContext, TargetDevice, Vcb, &mediumType, &rewritable, IoStatus,
                                                     TRUE, nullptr, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Not Support MediumType[0x%x] loaded. Status[0x%x]", mediumType, status);
    Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_HANDLE;
    // Added to the reasons already found, which stay.
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED;
    return noAnswer();
  }
  Vcb->MountInfo.MediumType = mediumType;
  Vcb->IsREMedium = rewritable;
  if (rewritable) {
    *NumberOfTracks = 1;
    NTSTATUS formatStatus = STATUS_SUCCESS;
    const BOOLEAN formatted = RwkfsrIsFormatDisc(IrpContext, Vcb, VolumeSectors, TRUE, &formatStatus);
    if (!NT_SUCCESS(formatStatus)) {
      YmfsLog(1, 'E', Vcb, u"Read Format Capacity fail in Format Disc Check. Status[0x%08X]", formatStatus);
      return noAnswer();
    }
    if (formatted) {
      *FormatStatus = 1;
      return TRUE;
    }
    YmfsLog(2, 'D', Vcb, u"unformat media.");
    *FormatStatus = 0;
    return FALSE;
  }
  UCHAR descriptorType = 0;
  status = RwkfsrReadFormatCapacity(IrpContext, Vcb, SLOT_NO_CHANGE, &descriptorType);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Read Format Capacity failed. DescriptorCode[0x%x] Status[0x%08X]", descriptorType, status);
    return noAnswer();
  }
  if (descriptorType != 2) {
    YmfsLog(1, 'I', Vcb, u"unformat media. DescriptorCode[0x%x]", descriptorType);
    *FormatStatus = 0;
    *NumberOfTracks = 0;
    return FALSE;
  }
  ULONG discStatus = 0, lastTrack = 0;
  IO_STATUS_BLOCK localStatus{};  // the caller's block is optional; the reader needs one
  status = YmfsrReadDiscInfomation(IrpContext, TargetDevice, Vcb, SLOT_NO_CHANGE, &discStatus, &lastTrack, nullptr,
                                   nullptr, IoStatus ? IoStatus : &localStatus, FALSE, nullptr, nullptr, TRUE);
  if (!NT_SUCCESS(status)) {
    *FormatStatus = 1;
    YmfsLog(1, 'W', Vcb, u"Failed to read disc information with Status %08X. Do Read Only Mount.", status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_CANNOT_READ;
    return FALSE;
  }
  *FormatStatus = discStatus;
  *NumberOfTracks = lastTrack;
  if (lastTrack == 2) return TRUE;
  if (discStatus != 0) {
    // Something another tool wrote (an open track of data, an image): not this system's layout, but not
    // blank either, so it is never taken as unformatted and formatted over.
    YmfsLog(1, 'I', Vcb, u"Not blank, not formatted by this system. NumOfTrack:%d, DiscStatus=%d", lastTrack,
            discStatus);
    return FALSE;
  }
  YmfsLog(1, 'I', Vcb, u"unformat media. NumOfTrack:%d, Status=0x%08X", lastTrack, status);
  *FormatStatus = 0;
  return FALSE;
}

namespace {

enum class Source { kDisc, kDiscForMount, kCache };

// Anchor -> VDS -> integrity sequence, stopping at the first failing step.
NTSTATUS FinalizedChain(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, Source source, PUCHAR IsFinalized,
                        PUCHAR IsFinalizing, PUCHAR MaxVolumeSequenceNumber) {
  static constexpr PCWSTR kNames[3][3] = {
      {u"Failed RwkfsrReadAVDPForLWDS. Status[%08X]", u"Failed RwkfsrReadVDSForLWDS. Status[%08X]",
       u"Failed RwkfsrReadLVIDSForLWDS. Status[%08X]"},
      {u"Failed RwkfsrReadAVDPForLWDSWO. Status[%08X]", u"Failed RwkfsrReadVDSForLWDSWO. Status[%08X]",
       u"Failed RwkfsrReadLVIDSForLWDSWO. Status[%08X]"},
      {u"Failed RwkfsrReadAVDPFromFSCache. Status[%08X]", u"Failed RwkfsrReadVDSFromFSCache. Status[%08X]",
       u"Failed RwkfsrReadLVIDSFromFSCache. Status[%08X]"}};
  const auto& names = kNames[static_cast<int>(source)];
  const bool cache = source == Source::kCache;
  ULONG mvds = 0, rvds = 0, vdsSize = 0, lvidsLsn = 0, lvidsSize = 0;
  USHORT serial = 0;
  NTSTATUS status = cache ? RwkfsrReadAVDPFromFSCache(IrpContext, Vcb, VolumeSectors, &mvds, &rvds, &vdsSize, &serial)
                          : RwkfsrReadAVDPForLWDSWO(IrpContext, Vcb, VolumeSectors, &mvds, &rvds, &vdsSize, &serial);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, names[0], status);
    return status;
  }
  status = cache ? RwkfsrReadVDSFromFSCache(IrpContext, Vcb, mvds, rvds, vdsSize, &lvidsLsn, &lvidsSize,
                                            MaxVolumeSequenceNumber)
                 : RwkfsrReadVDSForLWDSWO(IrpContext, Vcb, mvds, rvds, vdsSize, &lvidsLsn, &lvidsSize,
                                          MaxVolumeSequenceNumber);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, names[1], status);
    return status;
  }
  status = cache ? RwkfsrReadLVIDSFromFSCache(IrpContext, Vcb, lvidsLsn, lvidsSize, serial, IsFinalized, IsFinalizing)
                 : RwkfsrReadLVIDSForLWDSWO(IrpContext, Vcb, lvidsLsn, lvidsSize, serial, IsFinalized, IsFinalizing);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, names[2], status);
  return status;
}

}  // namespace

NTSTATUS RwkfsrIsLVIDFinalizedForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PUCHAR IsFinalized,
                                        PUCHAR MaxVolumeSequenceNumber) {
  return FinalizedChain(IrpContext, Vcb, VolumeSectors, Source::kDisc, IsFinalized, nullptr, MaxVolumeSequenceNumber);
}

NTSTATUS RwkfsrIsLVIDFinalizedFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PUCHAR IsFinalized,
                                          PUCHAR MaxVolumeSequenceNumber) {
  return FinalizedChain(IrpContext, Vcb, VolumeSectors, Source::kCache, IsFinalized, nullptr, MaxVolumeSequenceNumber);
}

NTSTATUS RwkfsrIsFinalizedOrFinalizingDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors,
                                           PUCHAR IsFinalizedOrFinalizing) {
  UCHAR finalized = 0, finalizing = 0, maxVsn = 0;
  NTSTATUS status =
      FinalizedChain(IrpContext, Vcb, VolumeSectors, Source::kDiscForMount, &finalized, &finalizing, &maxVsn);
  if (NT_SUCCESS(status) && IsFinalizedOrFinalizing && (finalized || finalizing)) *IsFinalizedOrFinalizing = 1;
  return status;
}

NTSTATUS RwkfsrIsFinalizedForAllEraseAndRollBack(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrIsFinalizedForAllEraseAndRollBack Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  auto writable = [&](UCHAR status) {
    const UCHAR s = status & 0x0F;
    return Vcb->RollbackMode ? (s == 5 || s == 7) : s == 1;
  };
  auto notWriting = [&](UCHAR status) {
    YmfsLog(1, 'E', Vcb, u"Fail OperationalStatus is not writting. Vcb->MountInfo.VolumeStatus[%d]", status);
    return STATUS_UNSUCCESSFUL;
  };
  // A finalized disc, or one whose state cannot be read, allows neither.
  auto finalizedOrUnknown = [&] {
    if (Vcb->IsREMedium) return false;
    const ULONG discStatus = DiscStatusOf(IrpContext, Vcb);
    if (discStatus != 2 && discStatus != 0xFF) return false;
    YmfsLog(1, 'E', Vcb, u"Fail Disc is Finalized or Unknown LocalMediaStatus[0x%x] SlotNumber[%d]", discStatus,
            Vcb->SlotNumber);
    return true;
  };
  auto backToLastWritten = [&] {
    if (Vcb->SlotNumber == Vcb->LastWrittenSlot) return STATUS_SUCCESS;
    NTSTATUS status = ChangeDisc(IrpContext, Vcb, LAST_WRITTEN_SLOT);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail load last written disc err[%08X] SlotNumber[%d] LastWrittenSlot[%d]", status,
              Vcb->SlotNumber, Vcb->LastWrittenSlot);
    }
    return status;
  };

  CommandMutex mutex(Vcb);
  NTSTATUS status = backToLastWritten();
  if (!NT_SUCCESS(status)) return status;
  if (finalizedOrUnknown()) return STATUS_UNSUCCESSFUL;
  UCHAR volumeStatus = 0;
  status = ReadVolumeStatus(IrpContext, Vcb, &volumeStatus);
  mutex.Release();
  if (NT_SUCCESS(status)) return writable(volumeStatus) ? STATUS_SUCCESS : notWriting(volumeStatus);

  // The last written disc's sequence is unreadable: on the cartridge's first disc there is no other
  // sequence to ask and the check passes; on a later disc slot 0's sequence decides.
  if (Vcb->SlotNumber == 0) return STATUS_SUCCESS;
  mutex.Acquire();
  status = ChangeDisc(IrpContext, Vcb, 0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail load disc err[%08X] TargetSlotNumber[%d]", status, 0);
    return status;
  }
  if (finalizedOrUnknown()) return STATUS_UNSUCCESSFUL;
  status = ReadVolumeStatus(IrpContext, Vcb, &volumeStatus);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail YmfsParseLVIDS err[0x%x] SlotNumber[%d]", status, Vcb->SlotNumber);
    return status;
  }
  if ((volumeStatus & 0x0F) != 1) return notWriting(volumeStatus);
  return backToLastWritten();
}
