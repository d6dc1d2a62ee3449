// The erase of a mounted medium in place: a new file set, metadata file, descriptor sequences and
// integrity sequence (and, on a rewritable disc, anchors) written over the volume structures the disc
// already carries, so that its user data is no longer reachable. The volume set identifier of the
// erased volume is kept (its stamp comes from the cartridge memory).
//
// The disc is fixed when the erase starts (the last written one): every command of the erase names it,
// so a disc change by another request between two commands cannot send a part to another disc.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "format/erase.h"
#include "format/format_disc.h"
#include "kernel/seh.h"
#include "metadata_writer/writer_steps.h"
#include "mount/mount_checks.h"
#include "mount/mount_sequence.h"
#include "structures/fcb_lifecycle.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kWoFirstPart = 4;
constexpr ULONG kWoLastPart = 7;
constexpr ULONG kReRows = 5;
constexpr ULONG kLabelNameBytes = 190;

struct EraseParts {
  ULONG last;
  ULONG nwa0 = 0;  // metadata head (write-once part 4, rewritable row 0)
  ULONG nwa1 = 0;  // metadata file entries (write-once part 5, rewritable row 1)
  ULONG stamp = 0;
};

// The cartridge-memory values the parts are built from: the volume stamp and the last unique ID.
NTSTATUS ReadStamp(const YmfsFormatDisc& f, EraseParts& p, PULONG LastUniqueId) {
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  const NTSTATUS status = RwkfsrReadAttributeForCM(f.irpContext, f.vcb, record, sizeof(record), TRUE, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', f.vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", status);
    return status;
  }
  p.stamp = CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_MEDIA_UNIQUE_ID);
  *LastUniqueId = YmfsGetCMFileUniqueID(record);
  return STATUS_SUCCESS;
}

// Track 1's next writable address; a damage bit marks the volume raw (0x80000030, bit 0x100).
NTSTATUS ReadTrackNwa(const YmfsFormatDisc& f, PULONG Nwa) {
  UCHAR damage = 0;
  const NTSTATUS status = f.TrackOne(Nwa, nullptr, &damage);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', f.vcb, u"Failed to read track information. Status %08X", status);
    return status;
  }
  if (damage) {
    YmfsDamageFound(f.irpContext, f.vcb, u"Track info contain damage bit.", damage);
    return STATUS_UNSUCCESSFUL;
  }
  YmfsLog(2, 'D', f.vcb, u"Next writable area:%08X", *Nwa);
  return STATUS_SUCCESS;
}

// The buffer of one try of a part; FALSE (logged with the try) when the pool is short.
bool AllocatePart(PVCB Vcb, KPooledBuffer* Buffer, ULONG Bytes, ULONG Try) {
  if (YmfsTryAllocate(Buffer, Bytes, jov::PoolTag("MqAE"))) return true;
  YmfsLog(1, 'E', Vcb, u"Fail to allocate write buffer, RetryCount=%d, error Status=%x", Try + 1,
          STATUS_INSUFFICIENT_RESOURCES);
  return false;
}

// One try of write-once part Part at Lsn.
NTSTATUS TryWoPart(const YmfsFormatDisc& f, ULONG Part, ULONG Lsn, ULONG Sectors, const EraseParts& p,
                   const YMFS_FORMAT_TIME& time, ULONG Try, bool Verify) {
  PVCB Vcb = f.vcb;
  const ULONG bytes = Sectors * YMFS_SECTOR_SIZE;
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  if (!AllocatePart(Vcb, &buffer, bytes, Try)) return STATUS_INSUFFICIENT_RESOURCES;
  // A part the builder refuses never reaches the disc.
  if (!RwkfsrAutoFormatSetUpWriteBuffer(f.irpContext, Vcb, Part, buffer.Buffer, bytes, &time.fields, time.typeAndZone,
                                        FALSE, p.last, p.nwa0, p.nwa1, Lsn, FALSE, FALSE, TRUE, p.stamp, FALSE)) {
    YmfsLog(1, 'E', Vcb, u"Fail to build part %d, RetryCount=%d", Part, Try);
    return STATUS_UNSUCCESSFUL;
  }
  if (f.medium == 0xF2 || (f.medium == 0xF1 && Part <= 5)) {
    const NTSTATUS status = f.Reserve(Lsn, Sectors);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, RetryCount=%d, error Status=%x", Lsn, Sectors, Try,
              status);
      f.Sync();
      return status;
    }
  }
  const ULONG chunk = f.writeUnit() == 128 ? Sectors : 32;
  return f.WriteSyncVerify(buffer.Buffer, bytes, Lsn, Sectors, chunk, Verify ? Sectors : 0, Try, false);
}

NTSTATUS EraseWriteOnce(const YmfsFormatDisc& f, EraseParts& p, const YMFS_FORMAT_TIME& time) {
  PVCB Vcb = f.vcb;
  const YMFS_LAYOUT_ROW* table = YmfsWoLayout(f.medium);
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG part = kWoFirstPart; part <= kWoLastPart; ++part) {
    const bool verify = !Vcb->VerifyOnWrite;
    const bool onNwa = part == 4 || part == 5;
    ULONG nwa = 0;
    if (onNwa) {
      status = ReadTrackNwa(f, &nwa);
      if (!NT_SUCCESS(status)) return status;
    }
    ULONG lastUniqueId = 0;
    status = ReadStamp(f, p, &lastUniqueId);
    if (!NT_SUCCESS(status)) return status;
    Vcb->FileUniqueID = static_cast<ULONG64>(lastUniqueId) + 1;
    const ULONG sectors = table[part].Sectors;
    bool done = false;
    for (ULONG tryNo = 0; tryNo <= Vcb->MaxWriteMetaRetry && !done; ++tryNo) {
      if (onNwa && tryNo > 0) {
        status = ReadTrackNwa(f, &nwa);
        if (!NT_SUCCESS(status)) return status;
      }
      if (part == 4) p.nwa0 = nwa;
      if (part == 5) p.nwa1 = nwa;
      const ULONG lsn = onNwa ? nwa : table[part].Lsn;
      status = TryWoPart(f, part, lsn, sectors, p, time, tryNo, verify);
      done = NT_SUCCESS(status);
    }
    if (!done) {
      YmfsLog(1, 'E', Vcb, u"Failed to write squence, error Status=%08X", status);
      return status;
    }
  }
  Vcb->Metadata.FeRsn = YmfsGetRsnFromLsn(f.irpContext, Vcb, p.nwa1);
  Vcb->Metadata.MirrorFeRsn = Vcb->Metadata.FeRsn + 16;
  Vcb->FsdSize = 4096;
  return status;
}

bool PastPartition(PVCB Vcb) {
  const auto& partition = Vcb->PhysicalPartition;
  if (!partition.StartLsn || !partition.LenSects) return false;
  if (static_cast<ULONG64>(Vcb->NWA) < static_cast<ULONG64>(partition.StartLsn) + partition.LenSects) return false;
  YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA, partition.StartLsn,
          partition.LenSects);
  return true;
}

// One try of rewritable row Row; STATUS_DISK_FULL when the NWA ran past the partition (the erase ends).
NTSTATUS TryReRow(const YmfsFormatDisc& f, ULONG Row, EraseParts& p, const YMFS_FORMAT_TIME& time, ULONG Try,
                  bool Verify) {
  PVCB Vcb = f.vcb;
  const ULONG sectors = YmfsReLayout[Row].Sectors;
  if (Row < 2) {
    // The defect map's rebuild raises its failures: they end the erase.
    if (Vcb->DefectMapUpdatePending) {
      YmfsLog(1, 'I', Vcb, u"Update DefectMap: Vcb->NWA[0x%x] WriteRetry[%d]", Vcb->NWA, Try);
      RwkfsrMakeDefectMap(f.irpContext, Vcb);
      Vcb->DefectMapUpdatePending = 0;
    }
    const ULONG before = Vcb->NWA;
    if (!NT_SUCCESS(RwkfsrSearchDefectAndChangeNWA(f.irpContext, Vcb, Vcb->NWA, 32))) {
      YmfsLog(1, 'I', Vcb, u"Hit defect. Change NWA. From[0x%X] To[0x%X] (WriteSectorLen[0x%x])", before, Vcb->NWA,
              32);
    }
    (Row == 0 ? p.nwa0 : p.nwa1) = Vcb->NWA;
  }
  ULONG lsn = YmfsReLayout[Row].Lsn;
  if (lsn == YMFS_LAYOUT_COMPUTED) lsn = Row < 2 ? Vcb->NWA : p.last - 31;
  const ULONG bytes = sectors * YMFS_SECTOR_SIZE;
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  if (!AllocatePart(Vcb, &buffer, bytes, Try)) return STATUS_INSUFFICIENT_RESOURCES;
  // An exception while the row is built or written ends the erase with a failure status.
  bool raised = false;
  NTSTATUS status = jov::SehTry(
      [&] {
        if (!RwkfsrAutoFormatSetUpWriteBufferRE(f.irpContext, Vcb, Row, buffer.Buffer, bytes, &time.fields,
                                                time.typeAndZone, p.last, p.nwa0, p.nwa1, Vcb->NWA, FALSE, FALSE, TRUE,
                                                p.stamp, FALSE)) {
          YmfsLog(1, 'E', Vcb, u"Fail to build row %d, RetryCount=%d", Row, Try);
          return STATUS_UNSUCCESSFUL;
        }
        if (Row < 2) {
          Vcb->NWA += sectors;
          if (PastPartition(Vcb)) return STATUS_DISK_FULL;
        }
        return f.WriteSyncVerify(buffer.Buffer, bytes, lsn, sectors, 32, Verify ? YmfsRoundUp(sectors, 32) : 0, Try,
                                 true);
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
      [&](NTSTATUS code) {
        raised = true;
        return code;
      });
  if (raised) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrAutoFormatWrite %08X", status);
    buffer.Free();
    YmfsRaiseStatus(f.irpContext, NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status);
  }
  return status;
}

// The volume written by a rewritable erase, read back into the Vcb: anchors, sequences, metadata
// file entries and the new (empty) tree with its label.
NTSTATUS ReadBackRewritable(const YmfsFormatDisc& f, const EraseParts& p) {
  PVCB Vcb = f.vcb;
  MvdsCache(Vcb).Free();
  RvdsCache(Vcb).Free();
  NTSTATUS status = RwkfsrParseAVDPRE(f.irpContext, Vcb, f.slot, p.last + 1, 0, 0, 0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to parse AVDP %08X", status);
    return status;
  }
  auto* name = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, kLabelNameBytes, jov::PoolTag("MqVB")));
  if (!name) YmfsRaiseStatus(f.irpContext, STATUS_INSUFFICIENT_RESOURCES);
  jov::TerminationHandler freeName([&](bool) { MyFreePoolWithTag(name, jov::PoolTag("MqVB")); });
  RtlZeroMemory(name, kLabelNameBytes);
  auto& partition = Vcb->PhysicalPartition;
  partition.VdsSize = YMFS_VDS_IMAGE_SIZE;
  partition.MvdsLsn = 272;
  partition.RvdsLsn = p.last - 31;
  status = RwkfsrParseVDSRE(f.irpContext, Vcb, partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize, nullptr, 0, 0,
                            0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Failed to parse VDS %08X", status);
    return status;
  }
  Vcb->Metadata.FeRsn = p.nwa1 - YMFS_PARTITION_START;
  Vcb->Metadata.MirrorFeRsn = p.nwa1 - (YMFS_PARTITION_START - 16);
  Vcb->FsdSize = 4096;
  if (Vcb->RootDcb) YmfsTearDownFcbTree(f.irpContext, Vcb);
  Vcb->RootDcb = nullptr;
  Vcb->FileCounts = Vcb->DirCounts = Vcb->StreamFileCounts = Vcb->StreamDirCounts = Vcb->UncountedFileCounts = 0;
  Vcb->ReservedFileCounts = Vcb->ReservedDirCounts = 0;
  YmfsReleaseMetadataEntryCache(Vcb);
  FsRtlUninitializeLargeMcb(&Vcb->Metadata.MetadataMCB);
  FsRtlUninitializeLargeMcb(&Vcb->Metadata.MirrorMetadataMCB);
  FsRtlInitializeLargeMcb(&Vcb->Metadata.MetadataMCB, NonPagedPool);
  FsRtlInitializeLargeMcb(&Vcb->Metadata.MirrorMetadataMCB, NonPagedPool);
  ULONG first = 0;
  bool mirror = false;
  status = YmfsParseMetadataFileEntry(f.irpContext, Vcb, 250, Vcb->Metadata.FeRsn, 2048, &first, &Vcb->Metadata.ExtSize,
                                      0, nullptr, nullptr, FALSE, FALSE, nullptr);
  if (!NT_SUCCESS(status)) {
    status = YmfsParseMetadataFileEntry(f.irpContext, Vcb, 251, Vcb->Metadata.MirrorFeRsn, 2048, &first,
                                        &Vcb->Metadata.MirrorExtSize, 0, nullptr, nullptr, FALSE, FALSE, nullptr);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to parse Metadata FE with Status(%08X)", status);
      return status;
    }
    Vcb->VcbState |= VCB_STATE_FLAG_MIRROR_FE_VALID;
    Vcb->MirrorFeInUse = 1;
    mirror = true;
  }
  Vcb->VcbState &= ~VCB_STATE_FLAG_METADATA_PARSED;
  status = YmfsParseMetadataFile(f.irpContext, Vcb, mirror ? FALSE : TRUE, name, FALSE, FALSE, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to parse Metadata Extent with Status(%08X)", status);
    return status;
  }
  RwkfsrCopyVolumeLabel(Vcb, name);
  return status;
}

NTSTATUS EraseRewritable(const YmfsFormatDisc& f, EraseParts& p, const YMFS_FORMAT_TIME& time) {
  PVCB Vcb = f.vcb;
  Vcb->NWA = YmfsRoundUp(Vcb->NWA, 32);
  if (PastPartition(Vcb)) return STATUS_UNSUCCESSFUL;
  if (Vcb->NWA == 0) {
    YmfsLog(1, 'E', Vcb, u"NWA is invalid value Zero. (probably RwkfsrParseVDSRE failed.)");
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG row = 0; row < kReRows; ++row) {
    const bool verify = row < 2 && !Vcb->VerifyOnWrite;
    ULONG lastUniqueId = 0;
    status = ReadStamp(f, p, &lastUniqueId);
    if (!NT_SUCCESS(status)) return status;
    if (Vcb->FileUniqueID < lastUniqueId) Vcb->FileUniqueID = static_cast<ULONG64>(lastUniqueId) + 1;
    for (ULONG tryNo = 0; tryNo <= Vcb->MaxWriteMetaRetry; ++tryNo) {
      status = TryReRow(f, row, p, time, tryNo, verify);
      if (status == STATUS_DISK_FULL) return STATUS_UNSUCCESSFUL;
      if (NT_SUCCESS(status)) break;
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to write squence, error Status=%08X", status);
      return status;
    }
  }
  return ReadBackRewritable(f, p);
}

}  // namespace

NTSTATUS RwkfsrAutoEraseCommon(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG DriveType,
                               PIO_STATUS_BLOCK IoStatus) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrAutoEraseCommon Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  YmfsLog(3, 'D', Vcb, u"Function Start");
  const YMFS_FORMAT_TIME time = YmfsTakeFormatTime(Vcb);
  // The erase works on the last written disc, named by every command.
  const YmfsFormatDisc f{IrpContext, Vcb, TargetDevice, DriveType, IoStatus, Vcb->LastWrittenSlot,
                         static_cast<UCHAR>(Vcb->MountInfo.MediumType)};
  EraseParts p{};
  ULONG blockBytes = 0;
  NTSTATUS status = RwkfsrReadCapacity(IrpContext, TargetDevice, Vcb, f.slot, &p.last, &blockBytes, IoStatus);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read track information. Status %08X", status);
    return status;
  }
  YmfsLog(2, 'D', Vcb, u"Last LSN=%08X", p.last);
  if (Vcb->TagSerialNumber == 0xFFFF) {
    USHORT count = 1;
    const NTSTATUS read = RwkfsrGetInitializationCount(IrpContext, nullptr, Vcb, &count);
    if (!NT_SUCCESS(read)) YmfsLog(1, 'I', Vcb, u"Read attribute(0007h) failed, ReadAttrStatus=0x%08X", read);
    Vcb->TagSerialNumber = count;
  }
  const TIME_FIELDS& t = time.fields;
  if (!RwkfsrSetMediumSerialNum(IrpContext, Vcb, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, nullptr)) {
    YmfsLog(1, 'E', Vcb, u"Failed to get MediumSerialNum.");
    return STATUS_UNSUCCESSFUL;
  }
  Vcb->Metadata.ExtSize = 0x10000;
  if (Vcb->IsREMedium) {
    status = RwkfsrCheckRewritableMedium(IrpContext, Vcb);
    if (NT_SUCCESS(status)) status = EraseRewritable(f, p, time);
  } else {
    status = RwkfsrCheckWriteOnceMedium(IrpContext, Vcb);
    if (NT_SUCCESS(status)) status = EraseWriteOnce(f, p, time);
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}
