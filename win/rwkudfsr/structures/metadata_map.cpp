// Metadata mapping and new entries: pure computations on the VCB and caller buffers; the callers hold
// whatever resources they need.
#include "structures/metadata_map.h"

#include <cstring>

#include "support/error_log.h"
#include "structures/osta_unicode.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr LONGLONG kHundredNsPerMinute = 600000000;

PLARGE_MCB MetadataMap(PVCB Vcb, BOOLEAN Mirror) {
  return Mirror ? &Vcb->Metadata.MirrorMetadataMCB : &Vcb->Metadata.MetadataMCB;
}

// The zone offset in minutes of a local-time timestamp, 0 for every other type.
LONGLONG ZoneOffsetMinutes(USHORT typeAndTimezone) {
  if ((typeAndTimezone >> 12) != 1) return 0;
  LONG offset = typeAndTimezone & 0x0FFF;
  return offset >= 0x800 ? offset - 0x1000 : offset;
}

void Put16(PUCHAR p, USHORT v) { std::memcpy(p, &v, sizeof(v)); }
void Put32(PUCHAR p, ULONG v) { std::memcpy(p, &v, sizeof(v)); }
void Put64(PUCHAR p, ULONG64 v) { std::memcpy(p, &v, sizeof(v)); }

}  // namespace

ULONG YmfsGetLsnFromMetadataRsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Rsn, BOOLEAN Mirror) {
  LONGLONG lbn = -1;
  if (!FsRtlLookupLargeMcbEntry(MetadataMap(Vcb, Mirror), Rsn, &lbn, nullptr, nullptr, nullptr, nullptr)) {
    YmfsLog(1, 'I', Vcb, u"Failed to Lookup Entry... Rsn=%d", Rsn);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  return lbn == -1 ? 0xFFFFFFFF : static_cast<ULONG>(lbn);
}

ULONG YmfsGetMetadataRsnFromLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, BOOLEAN Mirror) {
  LONGLONG vbn, lbn, count;
  for (ULONG index = 0; FsRtlGetNextLargeMcbEntry(MetadataMap(Vcb, Mirror), index, &vbn, &lbn, &count); ++index) {
    if (lbn != -1 && Lsn >= lbn && Lsn < lbn + count) return static_cast<ULONG>(vbn + (Lsn - lbn));
  }
  YmfsLog(2, 'D', Vcb, u"Failed to Lookup Entry... Lsn=%d", Lsn);
  YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
}

void YmfsNtTimeToUdfTimestamp(USHORT TypeAndTimezone, const LONGLONG* NtTime, UdfTimestamp* Timestamp) {
  LARGE_INTEGER time;
  time.QuadPart = *NtTime + ZoneOffsetMinutes(TypeAndTimezone) * kHundredNsPerMinute;
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&time, &fields);
  Timestamp->TypeAndTimezone = TypeAndTimezone;
  Timestamp->Year = fields.Year;
  Timestamp->Month = static_cast<UCHAR>(fields.Month);
  Timestamp->Day = static_cast<UCHAR>(fields.Day);
  Timestamp->Hour = static_cast<UCHAR>(fields.Hour);
  Timestamp->Minute = static_cast<UCHAR>(fields.Minute);
  Timestamp->Second = static_cast<UCHAR>(fields.Second);
  Timestamp->Centiseconds = static_cast<UCHAR>(fields.Milliseconds / 10);
  Timestamp->HundredsOfMicroseconds = 0;
  Timestamp->Microseconds = 0;
}

BOOLEAN YmfsUdfTimestampToNtTime(const UdfTimestamp* Timestamp, LONGLONG* NtTime) {
  TIME_FIELDS fields{};
  fields.Year = Timestamp->Year;
  fields.Month = Timestamp->Month;
  fields.Day = Timestamp->Day;
  fields.Hour = Timestamp->Hour;
  fields.Minute = Timestamp->Minute;
  fields.Second = Timestamp->Second;
  fields.Milliseconds = static_cast<CSHORT>(Timestamp->Centiseconds * 10);
  LARGE_INTEGER time;
  if (!RtlTimeFieldsToTime(&fields, &time)) return FALSE;
  *NtTime = time.QuadPart - ZoneOffsetMinutes(Timestamp->TypeAndTimezone) * kHundredNsPerMinute;
  return TRUE;
}

void YmfsInitializeNewEfe(PVCB Vcb, PUCHAR Entry, UCHAR FileType, ULONG64 UniqueId) {
  std::memset(Entry, 0, YMFS_EFE_FIXED_SIZE);
  Put16(Entry + 0, 266);  // tag identifier
  Put16(Entry + 2, 3);    // descriptor version
  Put16(Entry + 20, 4);   // ICB strategy type
  Put16(Entry + 24, 1);   // maximum number of entries
  Entry[27] = FileType;
  Put32(Entry + 36, 0xFFFFFFFF);  // UID
  Put32(Entry + 40, 0xFFFFFFFF);  // GID
  Put32(Entry + 44, FileType == YMFS_FILE_TYPE_NO_EXECUTE ? 0x7BDE : 0x7FFF);
  Put16(Entry + 48, 1);  // file link count

  USHORT typeAndTimezone;
  std::memcpy(&typeAndTimezone, Vcb->RecordingDateAndTime, sizeof(typeAndTimezone));
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  UdfTimestamp stamp;
  YmfsNtTimeToUdfTimestamp(typeAndTimezone, &now.QuadPart, &stamp);
  for (ULONG offset : {80u, 92u, 104u, 116u}) std::memcpy(Entry + offset, &stamp, sizeof(stamp));

  Put32(Entry + 128, 1);  // checkpoint
  std::memcpy(Entry + 168, Vcb->ImplementationIdentifier, sizeof(Vcb->ImplementationIdentifier));
  Put64(Entry + 200, UniqueId);
}

ULONG YmfsMakeDummyFid(PUCHAR Fid, BOOLEAN Directory, PCUNICODE_STRING Name, BOOLEAN EightBitOnly, ULONG IcbLocation,
                       ULONG UniqueId, BOOLEAN LongNameAllowance) {
  std::memset(Fid, 0, YMFS_FID_FIXED_SIZE);
  Put16(Fid + 0, 257);  // tag identifier
  Put16(Fid + 2, 3);    // descriptor version
  Put16(Fid + 16, 1);   // file version number
  Fid[18] = Directory ? 0x02 : 0;
  Put32(Fid + 20, 2048);  // ICB extent length
  Put32(Fid + 24, IcbLocation);
  Put32(Fid + 32, UniqueId);

  const LONG count = Name->Length / sizeof(WCHAR);
  ULONG compressionId = 16;
  const LONG size = UDFGetCompressSize(count, &compressionId, Name->Buffer);
  // L_FI is one byte: a longer name cannot be recorded, whatever allowance the caller gives; the size
  // is known before anything is written, so the buffer is never overrun.
  if ((EightBitOnly && compressionId == 16) || size < 0 || size > 255) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", 0);
    return 0;
  }
  if (UDFCompressUnicode(count, compressionId, Name->Buffer, Fid + YMFS_FID_FIXED_SIZE) != size) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", 0);
    return 0;
  }
  Fid[19] = static_cast<UCHAR>(size);
  const ULONG total = (static_cast<ULONG>(size) + YMFS_FID_FIXED_SIZE + 3) & ~3u;
  std::memset(Fid + YMFS_FID_FIXED_SIZE + size, 0, total - YMFS_FID_FIXED_SIZE - size);
  return total;
}

BOOLEAN YmfsIsVolumeWriteProtected(PVCB Vcb) {
  return (Vcb->MountInfo.WriteProtectReasonFlags & YMFS_WRITE_PROTECT_MASK) != 0;
}

BOOLEAN YmfsCheckFileNum(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG NewFiles, ULONG NewDirectories) {
  // In 64 bits: a request for close to 2^32 entries must not wrap to a small count.
  const ULONG current = Vcb->FileCounts + Vcb->DirCounts + Vcb->ReservedFileCounts + Vcb->ReservedDirCounts -
                        Vcb->StreamFileCounts - Vcb->StreamDirCounts - Vcb->UncountedFileCounts;
  const ULONG64 count = ULONG64{current} + NewFiles + NewDirectories;
  const UCHAR medium = Vcb->MountInfo.MediumType;
  const bool adMedium = medium == 0xF2 || medium == 0xF1;
  ULONG limit;
  if (Vcb->MaxFileNumForADMedia != 0 && adMedium) {
    limit = Vcb->MaxFileNumForADMedia;
  } else {
    const UCHAR info = Vcb->MountInfo.VolumeTypeAndInformationVersion;
    const bool type1 = (info & 0x80) ? Vcb->DefaultVolumeType != 0 : (info & 0x10) != 0;
    limit = medium == 0xF2 ? 800000 : medium == 0xF1 ? 480000 : type1 ? 240000 : 60000;
  }
  return count <= limit;
}
