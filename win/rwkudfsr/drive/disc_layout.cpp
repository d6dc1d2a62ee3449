// The medium information of the last written disc and its disc layout.
//
// RwkfsrGetMediaInfo refreshes from the drive what the driver keeps about the last written disc: on a
// write-once medium the disc, POW, track and OPC information (the readers of drive_command.h, forced
// to ask the drive), on a rewritable medium the disc layout.
//
// The layout readers take the disc definition structure (DDS) and the disc information (DI) of the
// last written disc from the copies loaded from the management cache (Mi), from the driver's own
// copies (Lw: LwRds8, LwRds8Large on the three-layer medium 0xE6, LwRds0) or from the drive, and compute
// where each recording layer's user data lies in physical (PSN) and logical (LSN) sector numbers; the
// defect map turns the drive's defect PSNs into LSNs with them. CMCacheMutex guards the copies and is
// let go while a command runs.
#include <cstring>

#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kDflBufferTag = jov::PoolTag("MqDF");
constexpr UCHAR kFormatDds = 0x08;
constexpr UCHAR kFormatDi = 0x00;
constexpr ULONG kDefaultS = 0x20000;
constexpr ULONG kDefaultU = 0x17B44A;
constexpr ULONG kDefaultL = 0x26B180;

bool HasDiscLayout(PVCB Vcb) { return Vcb->DriveType >= 5 && Vcb->DriveType <= 13; }

// One structure of the last written disc, as the layout readers take it.
struct StructureSource {
  UCHAR format;
  ULONG size;
  const UCHAR* miCopy;
  UCHAR isStoredMi;
  UCHAR* lwCopy;
  UCHAR* isStoredLw;
};

NTSTATUS ReadStructure(PIRP_CONTEXT IrpContext, PVCB Vcb, const StructureSource& source, PUCHAR buffer,
                       bool slotsMatch, BOOLEAN Force, PCWSTR callerName, ULONG Slot) {
  RtlZeroMemory(buffer, source.size);
  NTSTATUS status = STATUS_SUCCESS;
  // The copies are the last written disc's: another disc is asked of the drive and its answer kept nowhere.
  const bool otherDisc = YmfsIsOtherDisc(Vcb, Slot);
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  if (!otherDisc && Vcb->IsUseMediaInfo && source.isStoredMi && slotsMatch && !Force) {
    std::memcpy(buffer, source.miCopy, source.size);
  } else if (!otherDisc && *source.isStoredLw && Vcb->SlotNumber == Vcb->LastWrittenSlot && slotsMatch && !Force) {
    std::memcpy(buffer, source.lwCopy, source.size);
  } else {
    KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
    {
      SlotCommand command(IrpContext, Vcb, otherDisc ? Slot : LAST_WRITTEN_SLOT, callerName);
      status = command.ChangeStatus();
      if (command.Changed()) {
        const UCHAR cdb[12] = {0xAD, 0x01, 0, 0, 0, 0, 0, source.format, static_cast<UCHAR>(source.size >> 8),
                               static_cast<UCHAR>(source.size)};
        status = RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_IN, buffer, source.size, 60);
      }
    }
    KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
  } else if (!otherDisc && (!slotsMatch || (!source.isStoredMi && !*source.isStoredLw &&
                                            Vcb->SlotNumber == Vcb->LastWrittenSlot))) {
    std::memcpy(source.lwCopy, buffer, source.size);
    *source.isStoredLw = TRUE;
    Vcb->LwDiscLayoutSlot = Vcb->LastWrittenSlot;
  }
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
  return status;
}

bool LayoutSlotsMatch(PVCB Vcb) {
  return Vcb->LwDiscLayoutSlot == Vcb->LastWrittenSlot || Vcb->MiRds8Slot == Vcb->LastWrittenSlot;
}

}  // namespace

NTSTATUS YmfsGetDiscLayout(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer* Buffer, PULONG L0StartPsn, PULONG Unused,
                           PULONG L1StartLsn, PULONG L1StartPsn, BOOLEAN Force, ULONG Slot) {
  if (!HasDiscLayout(Vcb)) return STATUS_SUCCESS;
  auto buffer = static_cast<PUCHAR>(Buffer->Buffer);
  const bool slotsMatch = LayoutSlotsMatch(Vcb);
  NTSTATUS status = ReadStructure(
      IrpContext, Vcb, {kFormatDds, YMFS_DDS_SIZE, Vcb->MiRds8, Vcb->IsStoredMiRds8, Vcb->LwRds8, &Vcb->IsStoredLwRds8},
      buffer, slotsMatch, Force, u"GetDiscLayout", Slot);
  if (!NT_SUCCESS(status)) return status;
  const ULONG l0 = YmfsGetBe32(buffer + 0x24);
  const ULONG q = YmfsGetBe32(buffer + 0x2C);
  const ULONG p = YmfsGetBe32(buffer + 0x30);

  status = ReadStructure(
      IrpContext, Vcb, {kFormatDi, YMFS_DI_SIZE, Vcb->MiRds0, Vcb->IsStoredMiRds0, Vcb->LwRds0, &Vcb->IsStoredLwRds0},
      buffer, slotsMatch, Force, u"GetDiscLayout", Slot);
  if (!NT_SUCCESS(status)) return status;
  ULONG s = kDefaultS, u = kDefaultU, l = kDefaultL;
  if (buffer[4] == 'D' && buffer[5] == 'I' && buffer[0x74] == 'D' && buffer[0x75] == 'I' && buffer[9] == 0 &&
      buffer[0x79] == 1) {
    s = YmfsGetBe32(buffer + 0x1C);
    u = YmfsGetBe32(buffer + 0x20);
    l = YmfsGetBe32(buffer + 0x8C);
  }
  const bool singleLayer = Vcb->MountInfo.MediumType == 0xE1 || Vcb->MountInfo.MediumType == 0xE2;
  *L0StartPsn = l0;
  *L1StartLsn = singleLayer ? 0xFFFFFFFF : (u - 4 * (q + p) - s) * 8 + 16;
  *L1StartPsn = singleLayer ? 0xFFFFFFFF : (4 * p + l) * 8;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsGetDiscLayoutTLRE(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer* Buffer, PULONG L0StartPsn,
                               PULONG Unused, PULONG L1StartLsn, PULONG L1StartPsn, PULONG L1EndPsn,
                               PULONG L2StartLsn, PULONG L2StartPsn, BOOLEAN Force, ULONG Slot) {
  if (!HasDiscLayout(Vcb)) return STATUS_SUCCESS;
  auto buffer = static_cast<PUCHAR>(Buffer->Buffer);
  const NTSTATUS status = ReadStructure(IrpContext, Vcb,
                                        {kFormatDds, YMFS_TL_DDS_SIZE, Vcb->MiRds8Large, Vcb->IsStoredMiRds8,
                                         Vcb->LwRds8Large, &Vcb->IsStoredLwRds8},
                                        buffer, LayoutSlotsMatch(Vcb), Force, u"GetDiscLayoutTLRE", Slot);
  if (!NT_SUCCESS(status)) return status;
  const ULONG q = YmfsGetBe32(buffer + 0x2C);
  const ULONG p = YmfsGetBe32(buffer + 0x30);
  *L0StartPsn = YmfsGetBe32(buffer + 0x24);
  *L1StartLsn = 0xF89C00 - 32 * q - 32 * p;
  *L1StartPsn = 0x2F76400 + 32 * p;
  *L1EndPsn = 0x3EFFFFF - 32 * q;
  *L2StartLsn = *L1StartLsn - 32 * q - *L1StartPsn + 0x3F00000;
  *L2StartPsn = 0x4100000 + 32 * q;
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrGetMediaInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Sense) {
  PDEVICE_OBJECT target = Vcb->TargetDeviceObject;
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status;
  if (!Vcb->IsREMedium) {
    ULONG discStatus = 0, lastTrack = 0, powEntries = 0, powUpdates = 0;
    status = YmfsrReadDiscInfomation(IrpContext, target, Vcb, LAST_WRITTEN_SLOT, &discStatus, &lastTrack, &powEntries,
                                     &powUpdates, &ioStatus, FALSE, nullptr, nullptr, TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to ReadDiscInformation. Status=%08X", status);
      return status;
    }
    for (ULONG track = 1; track <= 2; ++track) {
      status = YmfsrReadTrackInfomation(IrpContext, target, track, Vcb, LAST_WRITTEN_SLOT, nullptr, nullptr, nullptr,
                                        nullptr, &ioStatus, TRUE, nullptr, TRUE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Failed to ReadTrackInformation. Status=%08X", status);
        return status;
      }
    }
    ULONG opcCount = 0;
    status = YmfsrGetOPCResourceData(IrpContext, target, Vcb, LAST_WRITTEN_SLOT, &opcCount, TRUE);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to OPC Resource Data. Status=%08X", status);
    return status;
  }

  KPooledBuffer buffer;
  jov::TerminationHandler release([&] { buffer.Free(); });
  const NTSTATUS allocated = RwkfsrStatusOf([&] {
    buffer.Allocate(KPOOL_NONPAGED, YMFS_DFL_PACKAGE_SIZE, kDflBufferTag);
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(allocated)) {
    YmfsLog(1, 'E', Vcb, u"Allocate buffer of DFL for scsi error.");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG l0 = 0, unused = 0, l1Lsn = 0, l1Psn = 0, l1End = 0, l2Lsn = 0, l2Psn = 0;
  status = Vcb->MountInfo.MediumType == 0xE6
               ? YmfsGetDiscLayoutTLRE(IrpContext, Vcb, &buffer, &l0, &unused, &l1Lsn, &l1Psn, &l1End, &l2Lsn, &l2Psn,
                                       TRUE)
               : YmfsGetDiscLayout(IrpContext, Vcb, &buffer, &l0, &unused, &l1Lsn, &l1Psn, TRUE);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to ReadDiscStructure. Status=%08X", status);
  return status;
}

NTSTATUS RwkfsrMainteChangeUpdateCount(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrMainteChangeUpdateCount Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"MainteChangeUpdateCount", u"disc change error. Status=%08X");
    status = command.ChangeStatus();
    if (command.Changed()) {
      status = RwkfsrStatusOf([&] {
        const NTSTATUS enabled = YmfsEnableWriteCmds(IrpContext, Vcb);
        if (!NT_SUCCESS(enabled)) YmfsLog(1, 'I', Vcb, u"YmfsEnableWriteCmds %08X", enabled);
        RwkfsrClearCMCache(IrpContext, Vcb);
        const UCHAR cdb[12] = {0xC6, 0x12};
        return RwkfsrSendCdb(IrpContext, Vcb, cdb, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60);
      });
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsPerformScsiCmd(SCSIOP_MAINTE_CHANGE_UPDATE_COUNT) error. Status[0x%08X]", status);
  }
  return status;
}
