// Reading and checking the entry of a file or directory.
//
// A node created from its FID knows only where its entry lies (FeRsn, a metadata sector) and how long
// it is (FeSize). YmfsInitializeFcb reads the entry from the file-backed copy of the metadata partition,
// from the management cache, or from the disc (the metadata file first, its mirror when that fails),
// and grades what it finds before the node is filled:
//   - a defect of the one file marks the file bad (the directory build drops it) or unsupported;
//   - a doubtful structure makes the volume read-only and goes on;
//   - a broken structure marks the volume raw and raises STATUS_DISK_CORRUPT_ERROR.
// Read failures never raise: they end as a bad file.
//
// Last, it looks for the known layout in which a file's parity stream overlaps the file's last data
// extent, and records it for the metadata writer's data recovery.
#include <new>
#include <optional>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "fs_cache/fs_cache.h"
#include "structures/metadata_map.h"
#include "structures/name_tree.h"
#include "structures/udf_tag.h"

namespace {

constexpr PCWSTR kStatusReport = u"Changing the state of the volume finished. ";

// The file is unusable and the volume read-only.
BOOLEAN BadFile(PVCB Vcb, PFCB Fcb) {
  YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
  Fcb->FcbState |= FCB_STATE_BAD;
  return TRUE;
}

[[noreturn]] void RawAndRaise(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, TRUE);
  YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
}

// The LSN of a metadata sector for a log line; a sector outside the map shows as 0xFFFFFFFF.
ULONG LsnForLog(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Rsn) {
  return jov::SehTry([&] { return YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Rsn, FALSE); },
                     [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                     [](NTSTATUS) { return YMFS_NO_PLACE; });
}

enum class EntryRead { Read, BadFile, MirrorFailed };

// Reads FeSize bytes of the entry into Buffer (whole sectors long).
EntryRead ReadEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PUCHAR Buffer, KGlobalBufferUseFile* GlobalBuffer,
                    BOOLEAN FromFsCache) {
  const ULONG64 position = ULONG64{Fcb->FeRsn} * YMFS_SECTOR_SIZE;
  if (GlobalBuffer) {
    if (!FromFsCache && position >= GlobalBuffer->GetSize()) {
      YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Parse FS error: illegal FE pos: [%08X]", Vcb->DosName,
              Vcb->UniqueID, Fcb->FeRsn);
      YmfsRaiseStatus(IrpContext, STATUS_INVALID_PARAMETER);
    }
    NTSTATUS status = FromFsCache ? RwkfsrFsManagementCacheRead(Vcb, Fcb->FeSize, Buffer, position + YMFS_FS_CACHE_META_OFFSET)
                                  : GlobalBuffer->Read(Fcb->FeSize, Buffer, static_cast<LONGLONG>(position));
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"KGlobalBufferUseFile::Read for FE is failed STS:0x%08x, FELsn=0x%08X", status,
              LsnForLog(IrpContext, Vcb, Fcb->FeRsn));
      return EntryRead::BadFile;
    }
    return EntryRead::Read;
  }
  const ULONG lsn = YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Fcb->FeRsn, FALSE);
  switch (YmfsReadMetadataSectors(IrpContext, Vcb, lsn, Fcb->FeRsn, Buffer, Fcb->FeSize)) {
    case YmfsMetadataRead::Read:
      return EntryRead::Read;
    case YmfsMetadataRead::NoMirror:
      return EntryRead::BadFile;
    case YmfsMetadataRead::MirrorFailed:
      break;
  }
  return EntryRead::MirrorFailed;
}

// The checks of the entry's type and flags against the node. Returns nothing when the entry is to be
// filled, else the routine's result (the node's and the volume's markings made).
std::optional<BOOLEAN> CheckEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UdfExtendedFileEntry* efe) {
  const UCHAR type = efe->FileType;
  const USHORT flags = efe->IcbFlags;
  const ULONG adType = flags & 0x7;
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;

  // File types: those that break the volume, devices (the file is bad) and the other special files
  // (the volume becomes read-only).
  const bool brokenType = type <= 3 || (type >= 14 && type <= 248) || type >= 250;
  const bool device = type == 6 || type == 7;
  if (brokenType || device || (type >= 8 && type <= 11)) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal file type: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, type, Fcb->FeRsn);
    if (brokenType) RawAndRaise(IrpContext, Vcb);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
    if (device) {
      Fcb->FcbState |= FCB_STATE_BAD;
      return TRUE;
    }
  }

  // ICB flags and strategy.
  if ((flags & 0x3) == 2) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag Flags: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, flags, Fcb->FeRsn);
    RawAndRaise(IrpContext, Vcb);
  }
  if (flags & 0x0100) {
    YmfsLog(1, 'W', Vcb, u"[%wc:UniqueID %08X] Check FE error: contiguous AD: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, type, Fcb->FeRsn);
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
  }
  if (efe->StrategyType != 4) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: unknown StrategyType: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, efe->StrategyType, Fcb->FeRsn);
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, TRUE);
    return FALSE;
  }
  if (flags & 0x03D8) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag Flags: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, flags, Fcb->FeRsn);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
  }
  if (flags & 0x1800) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag Flags: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, flags, Fcb->FeRsn);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
    Fcb->FcbState |= FCB_STATE_BAD;
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
    return TRUE;
  }
  if (flags & 0xC000) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag Flags: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, flags, Fcb->FeRsn);
    RawAndRaise(IrpContext, Vcb);
  }

  // The node against the file type.
  if (YmfsIsFile(Fcb)) {
    const bool data = type == 5 || type == YMFS_FILE_TYPE_NO_EXECUTE;
    if (data && adType == 3) {
      YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal AdType: %04X [%08X]", Vcb->DosName,
              Vcb->UniqueID, flags, Fcb->FeRsn);
      YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
      Fcb->FcbCondition = FcbGood;
      YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
      return TRUE;
    }
    if (type == 12) {
      if (adType == 3) return std::nullopt;
      YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag Flags: %04X [%08X]", Vcb->DosName,
              Vcb->UniqueID, flags, Fcb->FeRsn);
      YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
      return TRUE;
    }
    if (data) {
      if (YmfsIsStream(Fcb) && !(flags & 0x2000)) {
        YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag Flags Stream bit: %04X [%08X]",
                Vcb->DosName, Vcb->UniqueID, flags, Fcb->FeRsn);
        return BadFile(Vcb, Fcb);
      }
      return std::nullopt;
    }
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: unknown FileType: %02X [%08X]", Vcb->DosName,
            Vcb->UniqueID, type, Fcb->FeRsn);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
    Fcb->FcbState |= FCB_STATE_UNSUPPORTED;
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
    return TRUE;
  }
  if (YmfsIsDirectory(Fcb)) {
    if (type == (YmfsIsStream(Fcb) ? 13 : 4)) return std::nullopt;
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: unknown FileType: %02X [%08X]", Vcb->DosName,
            Vcb->UniqueID, type, Fcb->FeRsn);
    BadFile(Vcb, Fcb);
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
    return TRUE;
  }
  if (adType == 3) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag Flags: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, flags, Fcb->FeRsn);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
  } else {
    YmfsLog(1, 'E', Vcb, u"NodeType(FcbOrDcb) is Illegal");
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
  }
  YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
}

}  // namespace

// The metadata lives on the disc written last: a read of a file on an earlier disc of the cartridge may
// have left another disc in the drive.
YmfsMetadataRead YmfsReadMetadataSectors(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MainLsn, ULONG Rsn, PVOID Buffer,
                                         ULONG Length) {
  const ULONG sectors = static_cast<ULONG>((ULONG64{Length} + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE);
  NTSTATUS status = YmfsPerformDiskRead(IrpContext, Vcb, LAST_WRITTEN_SLOT, Buffer, MainLsn, sectors, 1, 0, 0);
  if (NT_SUCCESS(status)) return YmfsMetadataRead::Read;
  YmfsLog(1, 'W', Vcb, u"MainMeta ReadError.  Lsn=%d,Sects=%d,Status=%08X", MainLsn, sectors, status);
  if ((Vcb->MountInfo.VolumeStatus & 0xF) != 3) {
    YmfsLog(1, 'E', Vcb, u"There is no MirrorMeta.  Value is %08X", Vcb->MountInfo.VolumeStatus);
    return YmfsMetadataRead::NoMirror;
  }
  const ULONG mirrorLsn = YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Rsn, TRUE);
  status = YmfsPerformDiskRead(IrpContext, Vcb, LAST_WRITTEN_SLOT, Buffer, mirrorLsn, sectors, 1, 0, 0);
  if (NT_SUCCESS(status)) return YmfsMetadataRead::Read;
  YmfsLog(1, 'E', Vcb, u"MirrorMeta ReadError. Lsn=%d,Sects=%d,Status=%08X", mirrorLsn, sectors, status);
  return YmfsMetadataRead::MirrorFailed;
}

BOOLEAN YmfsInitializeFcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, KGlobalBufferUseFile* GlobalBuffer,
                          BOOLEAN FromFsCache) {
  if (Fcb->FcbCondition != FcbNeedsToBeInitialized) return TRUE;
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"Vcb is NULL.");
    return FALSE;
  }
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  if (YmfsIsFile(Fcb) && YmfsIsStream(Fcb) && Fcb->FeRsn == YMFS_NO_PLACE &&
      info.MediumType == YMFS_MEDIUM_TYPE_F2) {
    UNICODE_STRING none{};
    YmfsLog(1, 'E', Vcb, u"%wZ StreamFile Rsn=-1", Fcb->MainFcb ? &Fcb->MainFcb->LongName.Unicode : &none);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_STREAM_WITHOUT_PLACE);
    Fcb->FcbState |= FCB_STATE_BAD;
    return TRUE;
  }
  // An entry is at least its fixed part and at most one block: a FID that records another length
  // names no entry the driver can read.
  if (Fcb->FeSize < sizeof(UdfExtendedFileEntry) || Fcb->FeSize > YMFS_SECTOR_SIZE) {
    YmfsLog(1, 'W', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal FE size: %08X [%08X]", Vcb->DosName,
            Vcb->UniqueID, Fcb->FeSize, Fcb->FeRsn);
    return BadFile(Vcb, Fcb);
  }

  KPooledBuffer entry;
  jov::TerminationHandler release([&] { entry.Free(); });
  entry.Allocate(KPOOL_PAGED_CACHE_ALIGNED, YMFS_SECTOR_SIZE, jov::PoolTag("Mq04"));
  const auto buffer = static_cast<PUCHAR>(entry.Buffer);
  switch (ReadEntry(IrpContext, Vcb, Fcb, buffer, GlobalBuffer, FromFsCache)) {
    case EntryRead::Read:
      break;
    case EntryRead::BadFile:
      return BadFile(Vcb, Fcb);
    case EntryRead::MirrorFailed:
      Fcb->FcbState |= FCB_STATE_BAD;
      return TRUE;
  }

  const auto efe = reinterpret_cast<const UdfExtendedFileEntry*>(buffer);
  if (efe->Tag.TagIdentifier != 266) {
    YmfsLog(1, 'W', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal tag: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, efe->Tag.TagIdentifier, Fcb->FeRsn);
    return BadFile(Vcb, Fcb);
  }
  if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, buffer, Fcb->FeSize)) {
    YmfsLog(1, 'W', Vcb, u"[%wc:UniqueID %08X] Check FE error: illegal CRC or Checksum: %04X [%08X]", Vcb->DosName,
            Vcb->UniqueID, efe->Tag.TagIdentifier, Fcb->FeRsn);
    return BadFile(Vcb, Fcb);
  }
  if (std::optional<BOOLEAN> verdict = CheckEntry(IrpContext, Vcb, Fcb, efe)) return *verdict;

  if (!YmfsInitializeFcbOrDcbByFe(IrpContext, Vcb, Fcb, buffer + sizeof(UdfDescriptorTag), GlobalBuffer,
                                  FromFsCache)) {
    info.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  Fcb->InRecoveryReqList = 0;
  if (info.MediumType == YMFS_MEDIUM_TYPE_F2) return TRUE;
  return YmfsDetectParityOverlap(IrpContext, Vcb, Fcb);
}

BOOLEAN YmfsDetectParityOverlap(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb) {
  constexpr ULONG kDataRun = 0x3E00;
  if (!YmfsIsFile(Fcb) || !(Fcb->FcbState & FCB_STATE_HAS_STREAMS) || !Fcb->StreamDcb || Fcb->YQE4666R) return TRUE;
  static const WCHAR kParityName[] = u"*ECC_PARITY_V100_N=2064_K=2048";
  UNICODE_STRING name{static_cast<USHORT>(sizeof(kParityName) - sizeof(WCHAR)), sizeof(kParityName),
                      const_cast<PWSTR>(kParityName)};
  PDCB streams = Fcb->StreamDcb;
  PFCB parity = YmfsFindFcb(IrpContext, streams, &streams->Specific.Dcb.NameTreeRoot, &name, nullptr);
  if (!parity) return TRUE;

  struct Run {
    ULONG vsn, lsn, count, adType, slot;
  };
  auto runAt = [](PLARGE_MCB mcb, ULONG index, Run* run) {
    return YmfsMcbGetNextEntryWithSector(mcb, index, 0, &run->vsn, &run->lsn, &run->count, &run->adType, &run->slot);
  };
  const ULONG n = YmfsMcbNumberOfRuns(&parity->ExtMcb);
  const ULONG m = YmfsMcbNumberOfRuns(&Fcb->ExtMcb);
  Run parityRun{}, lastParity{}, data{};
  if (n < 2 || m < n) return TRUE;
  if (!runAt(&parity->ExtMcb, n - 2, &parityRun) || !runAt(&parity->ExtMcb, n - 1, &lastParity) ||
      !runAt(&Fcb->ExtMcb, m - 1, &data))
    return TRUE;
  const ULONG s = parityRun.slot;
  const ULONG64 P = parityRun.lsn, p = parityRun.count, D = data.lsn;
  if (parityRun.lsn == YMFS_HOLE_LSN || parityRun.adType != YMD_AD_INTERPRET_ALLOC_REC || p < 513 || p > 768) return TRUE;
  if (data.lsn == YMFS_HOLE_LSN || data.adType != YMD_AD_INTERPRET_ALLOC_REC || data.slot != s || data.count != kDataRun)
    return TRUE;
  if (!(P <= D && D < P + p && P + p < D + kDataRun)) return TRUE;
  const ULONG64 o = P + p - D;
  if (lastParity.lsn == YMFS_HOLE_LSN || lastParity.slot != s || lastParity.lsn != D + o + kDataRun ||
      o + lastParity.count != 512)
    return TRUE;

  void* memory = MyAllocatePool(YMFS_POOL_PAGED, sizeof(YQE4666R_RECORD), jov::PoolTag("Mq66"));
  if (!memory) {
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', kStatusReport);
    YmfsLog(1, 'W', Vcb, u"Function returns error. Caused by memory shortage.");
    return FALSE;
  }
  RtlZeroMemory(memory, sizeof(YQE4666R_RECORD));
  auto record = new (memory) YQE4666R_RECORD{};
  record->SlotNo = s;
  record->OverlappedSpace = {data.lsn, static_cast<ULONG>(o)};
  record->DataSpace = {data.lsn, kDataRun};
  record->ParitySpace = {lastParity.lsn, lastParity.count};
  Fcb->YQE4666R = record;
  YmfsLog(1, 'W', Vcb,
          u"DETECT YQE-4666 FieName=%wZ(SlotNo=%d)/Data[%d](%d,%d)/OverLapped(%d,%d)/Parity[%d](%d,%d)",
          &Fcb->LongName.Unicode, s, m - 1, data.lsn, kDataRun, data.lsn, static_cast<ULONG>(o), n - 1,
          lastParity.lsn, lastParity.count);
  return TRUE;
}
