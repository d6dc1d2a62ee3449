// Readers of disc, track and OPC information, each about a chosen slot.
//
// The writer asks the same questions of the last written disc again and again (next writable address,
// free blocks, remaining resources), so the answers about that disc are kept in the Vcb: the Mi copies
// loaded at mount from the management cache (used while IsUseMediaInfo is set) and the Lw copies taken
// from the first fresh answer while the disc is in the drive, dropped before every write. Copies are
// only used and stored for LAST_WRITTEN_SLOT.
//
// CMCacheMutex guards the copies. A drive read gives it up, takes DriveCommandMutex, changes the disc,
// sends the command and takes CMCacheMutex back, so the cache mutex is never held while a command runs.
#include "drive/drive_command.h"
#include "support/error_log.h"
#include "kernel/seh.h"

namespace {

constexpr ULONG kTimeOut = 60;
constexpr ULONG kDiscInfoLength = 36;
constexpr ULONG kPowInfoLength = 16;
constexpr ULONG kTrackInfoLength = 48;
constexpr ULONG kOpcInfoLength = 16;
constexpr ULONG kMountStatusCannotRead = 0x80000030;
constexpr ULONG kWriteProtectMediaDefect = 0x100;
constexpr ULONG kWriteProtectFinalized = 0x1000;

ULONG BigEndian32(const UCHAR* p) {
  return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}
// A field as it lies in memory, for the lines that show the drive's bytes unconverted.
ULONG LittleEndian32(const UCHAR* p) {
  return p[0] | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 | static_cast<ULONG>(p[3]) << 24;
}

void Lock(PKMUTEX mutex) { KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }
void Unlock(PKMUTEX mutex) { KeReleaseMutex(mutex, FALSE); }

// One copy of an answer in the Vcb and its valid flag.
struct Copy {
  PUCHAR stored;
  PUCHAR data;
};

// The drive read of a reader, entered and left with CMCacheMutex held.
NTSTATUS Fetch(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot, PCWSTR CallerName,
               const UCHAR* Cdb, PUCHAR Answer, ULONG Length, PIO_STATUS_BLOCK IoStatus) {
  Unlock(&Vcb->CMCacheMutex);
  Lock(&Vcb->DriveCommandMutex);
  PWSTR name = nullptr;
  jov::TerminationHandler release([&](bool) {
    YmfsFreeCallerName(name);
    Unlock(&Vcb->DriveCommandMutex);
    Lock(&Vcb->CMCacheMutex);
  });
  YmfsLogDiscChange(Vcb, Slot);
  name = YmfsAllocateCallerName(CallerName);
  NTSTATUS status = RwkfsrDiscChangeforVarious(IrpContext, Vcb, Slot, name);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"disc change error. error Status=%08X", status);
    return status;
  }
  return YmfsPerformScsiCmd(IrpContext, TargetDevice, Cdb, 12, SCSI_IOCTL_DATA_IN, Answer, Length, kTimeOut, IoStatus,
                            nullptr);
}

// The answer from the first usable copy, else from the drive; a fresh answer about the last written
// disc, taken while that disc is in the drive and no copy is valid, becomes the Lw copy. Entered and
// left with CMCacheMutex held. *stored tells whether the answer was stored.
NTSTATUS ServeAnswer(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot, PCWSTR CallerName,
                     const UCHAR* Cdb, PUCHAR Answer, ULONG Length, PIO_STATUS_BLOCK IoStatus, Copy mi, bool useMi,
                     Copy lw, bool useLw, bool* fromCopy, bool* stored) {
  *fromCopy = *stored = false;
  if (useMi) {
    RtlCopyMemory(Answer, mi.data, Length);
    *fromCopy = true;
    return STATUS_SUCCESS;
  }
  if (useLw) {
    RtlCopyMemory(Answer, lw.data, Length);
    *fromCopy = true;
    return STATUS_SUCCESS;
  }
  const NTSTATUS status = Fetch(IrpContext, TargetDevice, Vcb, Slot, CallerName, Cdb, Answer, Length, IoStatus);
  if (NT_SUCCESS(status) && !*mi.stored && !*lw.stored && Slot == LAST_WRITTEN_SLOT &&
      Vcb->SlotNumber == Vcb->LastWrittenSlot) {
    RtlCopyMemory(lw.data, Answer, Length);
    *lw.stored = TRUE;
    *stored = true;
  }
  return status;
}

// One of the two READ DISC INFORMATION data types: with NoLock straight from the drive into Raw (when
// given), otherwise through the copies.
NTSTATUS ReadDiscInfoType(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot,
                          PIO_STATUS_BLOCK IoStatus, BOOLEAN NoLock, BOOLEAN Force, UCHAR DataType, PUCHAR Answer,
                          ULONG Length, Copy mi, Copy lw, PUCHAR Raw) {
  const UCHAR cdb[12] = {0x51, DataType, 0, 0, 0, 0, 0, 0x00, static_cast<UCHAR>(Length)};
  const bool lastWritten = Slot == LAST_WRITTEN_SLOT && !Force;
  const bool useMi = Vcb && Vcb->IsUseMediaInfo && *mi.stored && lastWritten;
  NTSTATUS status;
  if (NoLock) {
    if (useMi) {
      RtlCopyMemory(Answer, mi.data, Length);
      status = STATUS_SUCCESS;
    } else {
      status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, Answer, Length,
                                  kTimeOut, IoStatus, nullptr);
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YmfsPerformScsiCmd failed");
      return status;
    }
    if (Raw) RtlCopyMemory(Raw, Answer, Length);
    return status;
  }
  Lock(&Vcb->CMCacheMutex);
  jov::TerminationHandler release([&](bool) { Unlock(&Vcb->CMCacheMutex); });
  bool fromCopy, stored;
  status = ServeAnswer(IrpContext, TargetDevice, Vcb, Slot, u"ReadDiscInfomation", cdb, Answer, Length, IoStatus, mi,
                    useMi, lw, *lw.stored && lastWritten, &fromCopy, &stored);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"YmfsPerformScsiCmd failed");
  return status;
}

}  // namespace

NTSTATUS YmfsrReadDiscInfomation(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot,
                                 PULONG DiscStatus, PULONG LastTrackNumber, PULONG PowMapEntries,
                                 PULONG PowRemainingUpdates, PIO_STATUS_BLOCK IoStatus, BOOLEAN NoLock,
                                 PUCHAR DiscInfo, PUCHAR PowInfo, BOOLEAN Force) {
  if (!IoStatus) {
    YmfsLog(1, 'E', Vcb, u"Iosb is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  if (!Vcb && !NoLock) {
    YmfsLog(1, 'E', Vcb, u"YmfsrReadDiscInfomation Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (DiscStatus || LastTrackNumber) {
    UCHAR answer[kDiscInfoLength] = {};
    status = ReadDiscInfoType(IrpContext, TargetDevice, Vcb, Slot, IoStatus, NoLock, Force, 0x00, answer,
                              sizeof(answer), {Vcb ? &Vcb->IsStoredMiRdi0 : nullptr, Vcb ? Vcb->MiRdi0 : nullptr},
                              {Vcb ? &Vcb->IsStoredLwRdi0 : nullptr, Vcb ? Vcb->LwRdi0 : nullptr}, DiscInfo);
    if (!NT_SUCCESS(status)) return status;
    if (DiscStatus) *DiscStatus = answer[2] & 0x03;
    if (LastTrackNumber) *LastTrackNumber = answer[11] * 256u + answer[6];
  }
  if (PowMapEntries || PowRemainingUpdates) {
    UCHAR answer[kPowInfoLength] = {};
    status = ReadDiscInfoType(IrpContext, TargetDevice, Vcb, Slot, IoStatus, NoLock, Force, 0x02, answer,
                              sizeof(answer), {Vcb ? &Vcb->IsStoredMiRdi2 : nullptr, Vcb ? Vcb->MiRdi2 : nullptr},
                              {Vcb ? &Vcb->IsStoredLwRdi2 : nullptr, Vcb ? Vcb->LwRdi2 : nullptr}, PowInfo);
    if (!NT_SUCCESS(status)) return status;
    if (PowMapEntries) *PowMapEntries = BigEndian32(answer + 8);
    if (PowRemainingUpdates) *PowRemainingUpdates = BigEndian32(answer + 12);
  }
  return status;
}

NTSTATUS YmfsrReadTrackInfomation(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG TrackNumber, PVCB Vcb,
                                  ULONG Slot, PULONG Nwa, PULONG FreeBlocks, PULONG TrackSize, PUCHAR Damage,
                                  PIO_STATUS_BLOCK IoStatus, BOOLEAN NoCheck, PULONG TrackStart, BOOLEAN Force) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsrReadTrackInfomation Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (!IoStatus) {
    YmfsLog(1, 'E', Vcb, u"Iosb is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  const UCHAR cdb[12] = {0x52,
                         0x01,
                         static_cast<UCHAR>(TrackNumber >> 24),
                         static_cast<UCHAR>(TrackNumber >> 16),
                         static_cast<UCHAR>(TrackNumber >> 8),
                         static_cast<UCHAR>(TrackNumber),
                         0,
                         0x00,
                         kTrackInfoLength};
  UCHAR answer[kTrackInfoLength] = {};
  UCHAR damage = 0;

  Lock(&Vcb->CMCacheMutex);
  jov::TerminationHandler release([&](bool) { Unlock(&Vcb->CMCacheMutex); });
  // Tracks 1 and 2 of the last written disc have copies.
  const bool kept = (TrackNumber == 1 || TrackNumber == 2);
  const bool second = TrackNumber == 2;
  Copy mi{second ? &Vcb->IsStoredMiTrackInfo1 : &Vcb->IsStoredMiTrackInfo, second ? Vcb->MiTrackInfo1 : Vcb->MiTrackInfo};
  Copy lw{second ? &Vcb->IsStoredLwTrackInfo1 : &Vcb->IsStoredLwTrackInfo, second ? Vcb->LwTrackInfo1 : Vcb->LwTrackInfo};
  UCHAR noCopy = 1;  // an untracked track never stores
  if (!kept) mi.stored = lw.stored = &noCopy;
  const bool lastWritten = kept && Slot == LAST_WRITTEN_SLOT && !Force;
  const bool useMi = lastWritten && Vcb->IsUseMediaInfo && *mi.stored && Vcb->MiTrackInfoSlot == Vcb->LastWrittenSlot;
  const bool useLw = lastWritten && *lw.stored && Vcb->LwTrackInfoSlot == Vcb->LastWrittenSlot;
  bool fromCopy, stored;
  const NTSTATUS status = ServeAnswer(IrpContext, TargetDevice, Vcb, Slot, u"ReadTrackInfomation", cdb, answer,
                                 sizeof(answer), IoStatus, mi, useMi, lw, useLw, &fromCopy, &stored);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsPerformScsiCmd failed.");
    return status;
  }
  if (stored) Vcb->LwTrackInfoSlot = Vcb->LastWrittenSlot;

  const bool nwaValid = (answer[7] & 0x01) != 0;
  if (!NoCheck && !(Vcb->MountInfo.WriteProtectReasonFlags & kWriteProtectFinalized) && TrackNumber == 1) {
    if ((Vcb->MountInfo.VolumeStatus & 0x0F) != 3 && !nwaValid) {
      YmfsLog(1, 'I', Vcb, u"Request Track[%d] info flag[NWA_V] is invalid. Read Only.", 1);
      YmfsLog(1, 'I', Vcb, u"DataLength=%d, LogicalTrackNumberL=%d, SessionNumberL=%d, TrackMode=0x%X, DataMode=0x%X, LRA_NWA=0x%X",
              answer[0] | answer[1] << 8, answer[2], answer[3], answer[5], answer[6], answer[7]);
      if (fromCopy) {
        YmfsLog(1, 'I', Vcb, u"from local cache read data, IsStoredLwTrackInfo=%d, IsStoredMiTrackInfo=%d, IsUseMediaInfo=%d",
                Vcb->IsStoredLwTrackInfo, Vcb->IsStoredMiTrackInfo, Vcb->IsUseMediaInfo);
      }
      Vcb->MountInfo.MountStatus = kMountStatusCannotRead;
      Vcb->MountInfo.WriteProtectReasonFlags |= kWriteProtectMediaDefect;
      YmfsUtilLogVolumeStatusIfChanged(Vcb, 50, u"Changing the state of the volume finished. ");
    }
    if (answer[5] & 0x20) {
      damage = 1;
      YmfsLog(1, 'I', Vcb, u"Track info damage flag is invalid. value contain Damage flag is %08X.", answer[5]);
    }
  }

  if (Nwa && nwaValid) {
    YmfsLog(2, 'D', Vcb, u"[Before Reverse]NextWritableAddress is %08X", LittleEndian32(answer + 12));
    *Nwa = BigEndian32(answer + 12);
    YmfsLog(2, 'D', Vcb, u"[After Reverse]NextWritableArea is %08lX", *Nwa);
  }
  if (FreeBlocks) {
    ULONG free = BigEndian32(answer + 16);
    const ULONG reserve = Vcb->MountInfo.MediumType == 0xF2 ? 3072 : Vcb->MountInfo.MediumType == 0xF1 ? 1536 : 0;
    *FreeBlocks = free > reserve ? free - reserve : 0;
  }
  const ULONG size = BigEndian32(answer + 24);
  if (TrackSize) {
    YmfsLog(2, 'D', Vcb, u"[Before Reverse]LogicalTrackSize is %08X", LittleEndian32(answer + 24));
    *TrackSize = size;
    YmfsLog(2, 'D', Vcb, u"[After Reverse]TrackSectorSize is %08lX", size);
    if (TrackNumber == 1) Vcb->Track1Size = size;
    // The limit of the places a writer may give (the file allocation requests): the disc's data
    // track, never the closed anchor track read after it.
    if (TrackNumber == 1 || TrackNumber == 0xFFFFFFFF) Vcb->TrackSize = size;
  }
  if (TrackStart) *TrackStart = BigEndian32(answer + 8);
  if (Damage) *Damage = damage;
  return status;
}

NTSTATUS YmfsrGetOPCResourceData(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot,
                                 PULONG OpcCount, BOOLEAN Force) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsrGetOPCResourceData Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (!OpcCount) {
    YmfsLog(1, 'E', Vcb, u"OPCCount is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  const UCHAR cdb[12] = {0xD5};
  UCHAR answer[kOpcInfoLength] = {};
  {
    Lock(&Vcb->CMCacheMutex);
    jov::TerminationHandler release([&](bool) { Unlock(&Vcb->CMCacheMutex); });
    if (Vcb->VcbState & VCB_STATE_UNRECORDABLE_MEDIA) {
      answer[0] = answer[1] = 0xFF;
    } else {
      const bool lastWritten = Slot == LAST_WRITTEN_SLOT && !Force;
      bool fromCopy, stored;
      const NTSTATUS status = ServeAnswer(IrpContext, TargetDevice, Vcb, Slot, u"GetOPCResourceData", cdb, answer,
                                     sizeof(answer), nullptr, {&Vcb->IsStoredMiOrd, Vcb->MiOrd},
                                     lastWritten && Vcb->IsUseMediaInfo && Vcb->IsStoredMiOrd,
                                     {&Vcb->IsStoredLwOrd, Vcb->LwOrd}, lastWritten && Vcb->IsStoredLwOrd, &fromCopy,
                                     &stored);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"YmfsPerformScsiCmd failed.");
        return status;
      }
    }
  }
  *OpcCount = answer[0] * 256u + answer[1];
  return STATUS_SUCCESS;
}
