// The automatic format of a write-once disc: a blank or half-formatted disc becomes an empty volume of
// the write-once layout (ten parts), in at most two attempts with a repair between them.
//
// The disc is fixed once, at the start: every command of the format names that slot, so a disc change
// made by another request between two commands cannot send a later part to another disc. Each attempt
// counts its own completed steps, and the repair after it is judged by those steps alone: the end area
// is rewritten only when the attempt got past the track reservation (only parts 8 and 9 missing);
// otherwise track 1 is padded to the metadata start and the next attempt writes every part again.
// A part whose buffer the layout builder refuses is a failed try; it never reaches the disc.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "format/format.h"
#include "format/format_disc.h"
#include "kernel/seh.h"
#include "support/error_log.h"
#include "support/global_buffer_use_file.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kMinFreeSectors = 0x40000;
constexpr ULONG kZeroUnitBytes = 0x10000;

struct Attempt {
  BOOLEAN skip;
  ULONG steps = 0;
  KGlobalBufferUseFile* image;
  BOOLEAN openIntegrity;
  BOOLEAN previousLocation;
  PULONG headOut;
};

// A zero-filled write unit written repeatedly over [Lsn, Lsn + Sectors) until a write and its flush
// both succeed, at most MaxWriteMetaRetry times; 0xF2 reserves the range first.
NTSTATUS PadRange(const YmfsFormatDisc& f, ULONG Lsn, ULONG Sectors, PCWSTR ReserveFailure, PCWSTR WriteFailure,
                  PCWSTR SyncFailure) {
  KPooledBuffer zeros;
  jov::TerminationHandler release([&](bool) { zeros.Free(); });
  const ULONG unit = f.writeUnit();
  if (!YmfsTryAllocate(&zeros, unit * YMFS_SECTOR_SIZE, jov::PoolTag("MqAF"))) {
    YmfsLog(1, 'E', f.vcb, u"Failed to allocate memory. Status=%08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(zeros.Buffer, 0, unit * YMFS_SECTOR_SIZE);
  // A range that is not whole write units goes as single sectors.
  const ULONG chunk = Sectors % unit == 0 ? unit : 1;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG retry = 0; retry < f.vcb->MaxWriteMetaRetry; ++retry) {
    if (f.medium == 0xF2) {
      status = f.Reserve(Lsn, Sectors);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', f.vcb, ReserveFailure, Lsn, Sectors, status, retry);
        f.Sync();
        continue;
      }
    }
    status = f.Write(zeros.Buffer, unit * YMFS_SECTOR_SIZE, Lsn, Sectors, chunk, TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', f.vcb, WriteFailure, Lsn, status, retry);
    }
    const NTSTATUS synced = f.Sync();
    if (!NT_SUCCESS(synced)) YmfsLog(1, 'E', f.vcb, SyncFailure, synced, retry);
    if (NT_SUCCESS(status) && NT_SUCCESS(synced)) return STATUS_SUCCESS;
    if (NT_SUCCESS(status)) status = synced;
  }
  return status;
}

NTSTATUS WriteSecondAnchor(const YmfsFormatDisc& f, const YMFS_FORMAT_TIME& time, ULONG last);

// The disc's last LSN. The drive's answer must leave room for the layout (track 1 up to the metadata
// parts, then the end area): a smaller one, as a short READ CAPACITY leaves it, is refused before any
// place is computed from it.
NTSTATUS ReadLastLsn(const YmfsFormatDisc& f, PULONG Last) {
  ULONG blockBytes = 0;
  NTSTATUS status = RwkfsrReadCapacity(f.irpContext, f.device, f.vcb, f.slot, Last, &blockBytes, f.iosb);
  if (NT_SUCCESS(status) && *Last < YMFS_FIRST_NWA + 64 + YmfsEndAreaSectors(f.medium)) status = STATUS_DISK_FULL;
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', f.vcb, u"Failed to read capacity. Status=%08X", status);
  return status;
}

// The end area of a disc whose attempt stopped after the track reservation: zeros, then the second
// anchor, verified.
NTSTATUS RepairEndArea(const YmfsFormatDisc& f, const YMFS_FORMAT_TIME& time) {
  ULONG last = 0;
  NTSTATUS status = ReadLastLsn(f, &last);
  if (!NT_SUCCESS(status)) return status;
  const ULONG endArea = YmfsEndAreaSectors(f.medium);
  status = PadRange(f, last - endArea + 1, endArea - f.writeUnit(),
                    u"Failed to ReserveWrite LSN=0x%X Size=%d, error Status=%x, retry=%u",
                    u"Failed to zero padding. StartSector=0x%08X, Status=%08X, retry=%u",
                    u"Fail to padding zero syncronize. Status=%08X, retry=%u");
  if (!NT_SUCCESS(status)) return status;
  return WriteSecondAnchor(f, time, last);
}

// Zeros from track 2's next writable address up to the second anchor's block, then that block: the
// end area of a disc whose format stopped after the track reservation.
NTSTATUS CompleteEndArea(const YmfsFormatDisc& f, const YMFS_FORMAT_TIME& time, ULONG Last, ULONG Nwa) {
  const ULONG anchorLsn = Last + 1 - (f.medium == 0xF2 ? 128 : 32);
  YmfsLog(1, 'I', f.vcb, u"End area not complete. Track#2 NWA=0x%X, Last LSN=0x%X", Nwa, Last);
  if (Nwa < anchorLsn) {
    const NTSTATUS status =
        RwkfsrAutoFormatLOWInitTrack(f.irpContext, f.device, f.vcb, f.driveType, 2, anchorLsn, f.iosb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', f.vcb, u"Failed to Padding, Track#2 LSN N-0x80 to N. Status=%08X", status);
      return status;
    }
  }
  return WriteSecondAnchor(f, time, Last);
}

// The block that ends with the second anchor, written at the end of the disc and verified.
NTSTATUS WriteSecondAnchor(const YmfsFormatDisc& f, const YMFS_FORMAT_TIME& time, ULONG last) {
  PVCB Vcb = f.vcb;
  NTSTATUS status;
  const ULONG sectors = f.medium == 0xF2 ? 128 : 32;
  const ULONG bytes = sectors * YMFS_SECTOR_SIZE;
  KPooledBuffer anchor;
  jov::TerminationHandler release([&](bool) { anchor.Free(); });
  if (!YmfsTryAllocate(&anchor, bytes, jov::PoolTag("MqAF"))) {
    YmfsLog(1, 'E', Vcb, u"Failed to allocate memory. Status=%08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!RwkfsrAutoFormatSetUpWriteBuffer(f.irpContext, Vcb, 9, anchor.Buffer, bytes, &time.fields, time.typeAndZone,
                                        FALSE, last, 0, 0, 0, FALSE, FALSE, FALSE, 0, FALSE)) {
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG lsn = last - sectors + 1;
  status = STATUS_UNSUCCESSFUL;
  bool written = false;
  for (ULONG retry = 0; retry < Vcb->MaxWriteMetaRetry && !written; ++retry) {
    if (f.medium == 0xF2) {
      status = f.Reserve(lsn, sectors);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x, retry=%u", lsn, sectors, status,
                retry);
        f.Sync();
        continue;
      }
    }
    status = f.Write(anchor.Buffer, bytes, lsn, sectors, f.writeUnit(), FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to write AVDP2. Status=%08X, retry=%u", status, retry);
      f.Sync();
      continue;
    }
    status = f.Sync();
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to AVDP2 syncronize. Status=%08X, retry=%u", status, retry);
      continue;
    }
    written = true;
  }
  if (!written) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  status = f.Verify(lsn, f.writeUnit());
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Fail to AVDP2 verify. Status=%08X", status);
  return status;
}

// The blank-disc steps: disc information, FORMAT UNIT, initialisation count, serial number and the
// disc's state after the format. STATUS_ALREADY_COMMITTED: the disc holds a complete volume.
NTSTATUS PrepareDisc(const YmfsFormatDisc& f, Attempt& a, PUCHAR MediumAccepted, const YMFS_FORMAT_TIME& time,
                     bool* FormatFailed) {
  PVCB Vcb = f.vcb;
  ULONG discStatus = 0, lastTrack = 0;
  NTSTATUS status = YmfsrReadDiscInfomation(f.irpContext, f.device, Vcb, f.slot, &discStatus, &lastTrack, nullptr,
                                            nullptr, f.iosb, FALSE, nullptr, nullptr, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read disc information. Status=%08X", status);
    return status;
  }
  if (discStatus != 0 && lastTrack == 2) {
    // Two tracks: parts 0 to 7 are on the disc. The end area may still be open when the format
    // stopped after the track reservation (a power loss drops what was not synchronised); it is
    // completed before the volume counts as formatted.
    ULONG nwa = 0xFFFFFFFF;
    UCHAR damage = 0;
    status = RwkfsrAutoFormatReadTrackInfomation(f.irpContext, f.device, Vcb, f.slot, 2, &nwa, nullptr, nullptr,
                                                 &damage, f.iosb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to read track information. Status=%08X", status);
      return status;
    }
    ULONG last = 0;
    if (nwa != 0xFFFFFFFF) {
      status = ReadLastLsn(f, &last);
      if (!NT_SUCCESS(status)) return status;
    }
    if (nwa == 0xFFFFFFFF || nwa > last) {
      YmfsLog(2, 'D', Vcb, u"Already formatted. Status=%08X", status);
      return STATUS_ALREADY_COMMITTED;
    }
    status = CompleteEndArea(f, time, last, nwa);
    return NT_SUCCESS(status) ? STATUS_ALREADY_COMMITTED : status;
  }
  ++a.steps;
  if (discStatus == 0) {
    const NTSTATUS formatted =
        RwkfsrAutoFormatFormatUnit(f.irpContext, f.device, Vcb, f.slot, f.driveType, nullptr, nullptr, f.iosb);
    if (!NT_SUCCESS(formatted)) {
      YmfsLog(1, 'I', Vcb, u"Failed to format unit. Status %08X", formatted);
      *FormatFailed = true;
    }
  }
  ++a.steps;
  if (Vcb->TagSerialNumber == 0xFFFF) {
    USHORT count = 1;
    const NTSTATUS read = RwkfsrGetInitializationCount(f.irpContext, nullptr, Vcb, &count);
    if (!NT_SUCCESS(read)) YmfsLog(1, 'I', Vcb, u"Read attribute(0007h) failed, ReadAttrStatus=0x%08X", read);
    Vcb->TagSerialNumber = count;
  }
  const TIME_FIELDS& t = time.fields;
  *MediumAccepted = RwkfsrSetMediumSerialNum(f.irpContext, Vcb, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                                             nullptr)
                        ? 1
                        : 0;
  if (!*MediumAccepted) {
    YmfsLog(1, 'E', Vcb, u"Failed to get medium serial number.");
    return STATUS_UNSUCCESSFUL;
  }
  status = YmfsrReadDiscInfomation(f.irpContext, f.device, Vcb, f.slot, &discStatus, &lastTrack, nullptr, nullptr,
                                   f.iosb, FALSE, nullptr, nullptr, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read disc information. Status %08X", status);
    return status;
  }
  if (discStatus != 1 || lastTrack != 1) {
    YmfsLog(1, 'E', Vcb, u"Failed to format. MediaStatus:0x%X, TrackNum:%d. Status=%08X", discStatus, lastTrack,
            status);
    return STATUS_UNRECOGNIZED_MEDIA;
  }
  YmfsLog(2, 'D', Vcb, u"Success to format. MediaStatus:0x%X, TrackNum:%d", discStatus, lastTrack);
  ++a.steps;
  return STATUS_SUCCESS;
}

struct PartPlaces {
  ULONG last;
  ULONG nwa;
  ULONG head = 0;   // metadata-head LSN (part 4)
  ULONG entry = 0;  // metadata-entry LSN (part 5)
};

// One try of a part: build, reserve, write, flush and verify. Steps: 3 for a part done, less 1 after a
// failed flush and 2 after a failed verify (the counter's rule).
NTSTATUS TryPart(const YmfsFormatDisc& f, const Attempt& a, ULONG Part, ULONG Lsn, ULONG Sectors, const PartPlaces& p,
                 const YMFS_FORMAT_TIME& time, ULONG Try, LONG* Steps) {
  PVCB Vcb = f.vcb;
  const bool zeroPart = Part == 1 || Part == 3 || Part == 8;
  const ULONG bytes = zeroPart ? kZeroUnitBytes : Sectors * YMFS_SECTOR_SIZE;
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  if (!YmfsTryAllocate(&buffer, bytes, jov::PoolTag("MqAF"))) {
    YmfsLog(1, 'E', Vcb, u"Fail to allocate write buffer, RetryCount=%d, error Status=%x", Try,
            STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!RwkfsrAutoFormatSetUpWriteBuffer(f.irpContext, Vcb, Part, buffer.Buffer, bytes, &time.fields,
                                        time.typeAndZone, zeroPart, p.last, p.head, p.entry, p.nwa,
                                        a.image != nullptr, a.openIntegrity, FALSE, 0, a.previousLocation)) {
    YmfsLog(1, 'E', Vcb, u"Fail to build part %d, RetryCount=%d", Part, Try);
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status;
  if (f.medium == 0xF2 || (f.medium == 0xF1 && (Part == 4 || Part == 5))) {
    status = f.Reserve(Lsn, Sectors);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, RetryCount=%d, error Status=%x", Lsn, Sectors, Try,
              status);
      f.Sync();
      return status;
    }
  }
  const ULONG chunk = zeroPart ? kZeroUnitBytes / YMFS_SECTOR_SIZE : (f.writeUnit() == 128 ? Sectors : 32);
  status = f.Write(buffer.Buffer, bytes, Lsn, Sectors, chunk, zeroPart ? TRUE : FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail to WRITE10 LSN=0x%X size=%d, RetryCount=%d, error Status=%x", Lsn, Sectors, Try,
            status);
    f.Sync();
    return status;
  }
  *Steps = 3;
  status = f.Sync();
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail to SYNCHRONIZE_CACHE, RetryCount=%d, error Status=%08X", Try, status);
    *Steps = 2;
    return status;
  }
  if (!Vcb->VerifyOnWrite) {
    status = f.Verify(Lsn, Sectors);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to VERIFY LSN=0x%X size=%d, RetryCount=%d, error Status=%08X", Lsn, Sectors, Try,
              status);
      *Steps = 1;
      return status;
    }
  }
  YmfsLog(2, 'D', Vcb, u"Write/Sync/Verify success. Status=%08X", status);
  return status;
}

NTSTATUS ReadNwa(const YmfsFormatDisc& f, PULONG Nwa, PCWSTR Failure) {
  UCHAR damage = 0;
  const NTSTATUS status = f.TrackOne(Nwa, nullptr, &damage);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', f.vcb, Failure, status);
    return status;
  }
  if (damage) {
    YmfsLog(1, 'E', f.vcb, u"Track info contain damage bit.");
    return STATUS_UNSUCCESSFUL;
  }
  return status;
}

// The track reservation after part 7 and, on layered media, the padding of track 2.
NTSTATUS CloseTrackOne(const YmfsFormatDisc& f, ULONG Last) {
  const ULONG endArea = YmfsEndAreaSectors(f.medium);
  NTSTATUS status =
      RwkfsrAutoFormatReserveTrack(f.irpContext, f.device, f.vcb, f.slot, f.driveType, Last - endArea + 1, f.iosb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', f.vcb, u"Failed to reserve track. Status %08X", status);
    return status;
  }
  if (f.layered()) {
    // Track 2 is padded up to the second anchor's block, which the format writes last.
    const ULONG anchorSectors = YmfsWoLayout(f.medium)[9].Sectors;
    status = RwkfsrAutoFormatLOWInitTrack(f.irpContext, f.device, f.vcb, f.driveType, 2, Last + 1 - anchorSectors,
                                          f.iosb);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', f.vcb, u"Failed to Padding, Track#2 LSN N-0x80 to N. Status=%08X", status);
  }
  return status;
}

NTSTATUS FormatAndWrite(const YmfsFormatDisc& f, Attempt& a, PUCHAR MediumAccepted, PUCHAR Damaged) {
  PVCB Vcb = f.vcb;
  *MediumAccepted = 1;
  const YMFS_FORMAT_TIME time = YmfsTakeFormatTime(Vcb);
  bool formatFailed = false;
  NTSTATUS status = STATUS_SUCCESS;
  if (!a.skip) {
    status = PrepareDisc(f, a, MediumAccepted, time, &formatFailed);
    if (status == STATUS_ALREADY_COMMITTED) return STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) return status;
  }
  if (f.layered()) {
    status = RwkfsrAutoFormatLOWInitTrack(f.irpContext, f.device, Vcb, f.driveType, 1, YMFS_FIRST_NWA, f.iosb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to Padding, Track#1 LSN 0x0 to 0x1100. Status=%08X", status);
      return status;
    }
  }
  PartPlaces p{};
  status = ReadLastLsn(f, &p.last);
  if (!NT_SUCCESS(status)) return status;
  YmfsLog(2, 'D', Vcb, u"Last LSN=%08X", p.last);
  ++a.steps;
  const NTSTATUS nonReplace = RwkfsrNonReplaceAreaSet(f.irpContext, Vcb, f.device, f.slot, f.iosb);
  if (!NT_SUCCESS(nonReplace)) {
    Vcb->MountInfo.WriteProtectReasonFlags |= 0x80000;
    YmfsLog(1, 'E', Vcb, u"Failed to RwkfsrNonReplaceAreaSet. Do Read Only Mount. Status %08X", nonReplace);
  }
  ULONG remaining = 0;
  status = f.TrackOne(&p.nwa, &remaining, Damaged);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read track information. Status=%08X", status);
    return status;
  }
  if (*Damaged) {
    YmfsLog(1, 'E', Vcb, u"Track info contain damage bit.");
    return STATUS_UNSUCCESSFUL;
  }
  if (remaining < kMinFreeSectors) {
    YmfsLog(1, 'E', Vcb, u"No free block. NWA:0x%X, Free Block:%d. Status=%08X", p.nwa, remaining, STATUS_DISK_FULL);
    return STATUS_DISK_FULL;
  }
  ++a.steps;

  const YMFS_LAYOUT_ROW* table = YmfsWoLayout(f.medium);
  const ULONG endArea = YmfsEndAreaSectors(f.medium);
  for (ULONG part = 0; part < YMFS_WO_PARTS; ++part) {
    const bool zeroPart = part == 1 || part == 3 || part == 8;
    if (zeroPart && (f.layered() || (part != 8 && formatFailed && p.nwa > YMFS_FIRST_NWA))) {
      a.steps += 3;
      continue;
    }
    ULONG lsn = table[part].Lsn;
    ULONG sectors = table[part].Sectors;
    if (part == 4 || part == 5) {
      status = ReadNwa(f, &p.nwa, u"Failed to read track information. Status %08X");
      if (!NT_SUCCESS(status)) return status;
      lsn = p.nwa;
      (part == 4 ? p.head : p.entry) = lsn;
      ++a.steps;
    } else if (part == 8) {
      lsn = p.last - endArea + 1;
      sectors = endArea - 32;
    } else if (part == 9) {
      lsn = p.last - sectors + 1;
    }
    bool done = false;
    for (ULONG tryNo = 0; tryNo <= Vcb->MaxWriteMetaRetry && !done; ++tryNo) {
      if (part == 4 && a.image) {
        status = RwkfsrMetadataExtentImageFlush(f.irpContext, f.device, Vcb, f.slot, lsn, a.image, f.driveType,
                                                Vcb->VerifyOnWrite ? FALSE : TRUE);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"Fail to flush Metadata Extent, LSN=0x%X, error Status=%08X", lsn, status);
          continue;
        }
        YmfsLog(2, 'D', Vcb, u"Write/Sync/Verify success. Status=%08X", status);
        a.steps += 3;
        done = true;
        continue;
      }
      LONG steps = 0;
      status = TryPart(f, a, part, lsn, sectors, p, time, tryNo, &steps);
      if (NT_SUCCESS(status)) {
        a.steps += steps;
        done = true;
      }
    }
    if (!done) {
      YmfsLog(1, 'E', Vcb, u"Failed to write squence, error Status=%08X", status);
      return status;
    }
    if (part == 7) {
      if (!NT_SUCCESS(YmfsRecordNewVolume(f, p.entry))) {
        Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
      }
      status = CloseTrackOne(f, p.last);
      if (!NT_SUCCESS(status)) return status;
      ++a.steps;
    }
  }
  if (a.image && p.entry) {
    Vcb->Metadata.FeRsn = p.entry - YMFS_PARTITION_START;
    Vcb->Metadata.MirrorFeRsn = p.entry - (YMFS_PARTITION_START - 16);
    if (a.headOut) *a.headOut = p.head;
  }
  return status;
}

}  // namespace

// The cartridge memory of the new volume: a new record on slot 0; on another slot the metadata
// location and the last unique ID of the record read back. A record that cannot be read or built is
// not written (its status returned); a failed write marks the volume read-only.
NTSTATUS YmfsRecordNewVolume(const YmfsFormatDisc& f, ULONG EntryLsn) {
  PVCB Vcb = f.vcb;
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  const ULONG location = f.slot << 26 | EntryLsn >> 5;
  UCHAR* v1500 = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  NTSTATUS status;
  if (f.slot == 0) {
    status = RwkfsrInitializeCMScsiParamForCMData(f.irpContext, Vcb, record, sizeof(record), TRUE, FALSE, nullptr,
                                                  EntryLsn);
    if (NT_SUCCESS(status)) CMPutUlong(v1500 + CM_1500_METADATA_FE_LOCATION, location);
  } else {
    status = RwkfsrReadAttributeForCM(f.irpContext, Vcb, record, sizeof(record), TRUE, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"fail RwkfsrReadAttributeForCM with status %08X", status);
      return status;
    }
    {
      if (CMGetUlong(v1500 + CM_1500_METADATA_FE_LOCATION) != location) {
        CMPutUlong(v1500 + CM_1500_METADATA_FE_LOCATION, location);
        Vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
      }
      if (YmfsGetCMFileUniqueID(record) != static_cast<ULONG>(Vcb->FileUniqueID)) {
        YmfsSetCMFileUniqueID(record, Vcb->FileUniqueID);
        Vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
      }
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"fail RwkfsrInitializeCMScsiParamForCMData with status %08X", status);
    return status;
  }
  status = RwkfsrWriteAttributeForCM(f.irpContext, Vcb, record, sizeof(record), FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', Vcb,
            u"Failed to WriteAttribute(Initialized Data). Status=%08X. Set WriteProtect "
            u"RWKFS_WRITE_PROTECT_CM_CONDITIONS",
            status);
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  }
  return STATUS_SUCCESS;
}

YMFS_FORMAT_TIME YmfsTakeFormatTime(PVCB Vcb) {
  LARGE_INTEGER systemTime, localTime;
  KeQuerySystemTime(&systemTime);
  ExSystemTimeToLocalTime(&systemTime, &localTime);
  const LONGLONG zoneMinutes = (localTime.QuadPart - systemTime.QuadPart) / 600000000LL;
  YMFS_FORMAT_TIME time{};
  time.typeAndZone = static_cast<USHORT>(0x1000 | (zoneMinutes & 0xFFF));
  RtlTimeToTimeFields(&localTime, &time.fields);
  if (Vcb->SlotNumber == 0) {
    Vcb->FormatTime = time.fields;
    Vcb->FormatTypeAndZone = time.typeAndZone;
  }
  return time;
}

NTSTATUS RwkfsrAutoFormatAndMountVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                                        BOOLEAN Skip, PULONG CompletedSteps, PIO_STATUS_BLOCK IoStatus,
                                        KGlobalBufferUseFile* Image, PUCHAR MediumAccepted, PUCHAR Damaged,
                                        BOOLEAN OpenIntegrity, PULONG MetadataHeadLsn, BOOLEAN PreviousLocation) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrAutoFormatAndMountVolume Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = RwkfsrCheckWriteOnceMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  const YmfsFormatDisc f = YmfsFormatDiscInDrive(IrpContext, Vcb, Device, DriveType, IoStatus);
  Attempt a{Skip, 0, Image, OpenIntegrity, PreviousLocation, MetadataHeadLsn};
  status = FormatAndWrite(f, a, MediumAccepted, Damaged);
  *CompletedSteps = a.steps;
  return status;
}

NTSTATUS RwkfsrAutoFormat(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                          PIO_STATUS_BLOCK IoStatus, PUCHAR MediumAccepted, PUCHAR Damaged, BOOLEAN OpenIntegrity,
                          KGlobalBufferUseFile* Image, PULONG MetadataHeadLsn, BOOLEAN Skip,
                          BOOLEAN PreviousLocation) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  *MediumAccepted = 0;
  *Damaged = 0;
  NTSTATUS status = RwkfsrCheckWriteOnceMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  // The disc of the format, fixed for both attempts and the repairs.
  const YmfsFormatDisc f = YmfsFormatDiscInDrive(IrpContext, Vcb, Device, DriveType, IoStatus);
  BOOLEAN skip = Skip;
  for (ULONG attempt = 0; attempt < 2; ++attempt) {
    Attempt a{skip, 0, Image, OpenIntegrity, PreviousLocation, MetadataHeadLsn};
    status = FormatAndWrite(f, a, MediumAccepted, Damaged);
    const ULONG steps = a.steps;
    if (NT_SUCCESS(status)) {
      YmfsLog(1, 'I', Vcb, u"auto format success. RetryCount=%d", attempt);
      break;
    }
    YmfsLog(1, 'I', Vcb, u"auto format failed. CompletedStep=%d, RetryCount=%d, Status=%08X", steps, attempt, status);
    if (*Damaged) break;
    // The steps of this attempt alone say what is missing.
    if (steps > 31) {
      // Only the end area is missing: a repaired end area completes the volume; a failed repair ends
      // the format (a next attempt would take the disc with two tracks for formatted).
      const YMFS_FORMAT_TIME time = YmfsTakeFormatTime(Vcb);
      const NTSTATUS repaired = RepairEndArea(f, time);
      if (!NT_SUCCESS(repaired)) status = repaired;
      else status = STATUS_SUCCESS;
      break;
    }
    if (!*MediumAccepted || attempt == 1) break;
    ULONG nwa = 0;
    UCHAR damage = 0;
    NTSTATUS read = f.TrackOne(&nwa, nullptr, &damage);
    if (!NT_SUCCESS(read)) {
      YmfsLog(1, 'E', Vcb, u"Failed to read track information. Status=%08X", read);
      break;
    }
    if (damage) {
      YmfsLog(1, 'E', Vcb, u"Track info contain damage bit.");
      break;
    }
    if (nwa != 0xFFFFFFFF && nwa < YMFS_FIRST_NWA) {
      read = PadRange(f, nwa, YMFS_FIRST_NWA - nwa, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x, retry=%u",
                      u"Failed to zero padding. StartSector=0x%08X, Status=%08X, retry=%u",
                      u"Fail to padding zero syncronize. Status=%08X, retry=%u");
      if (!NT_SUCCESS(read)) break;
      skip = TRUE;
    }
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}
