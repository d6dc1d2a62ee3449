// File data rebuilt from its recovery record (YQE4666R).
//
// The first sectors of such a file's data area hold the start of its parity instead of data; the rest
// of that parity lies elsewhere on the disc. The parity is the exclusive-or of the data area's
// mebibyte units, so the first unit is the exclusive-or of the parity and every other unit. On the
// first recovery read of the file the whole data area is read once, in 1 MiB reads, unit 0 is rebuilt
// and the result kept in a file-backed cache; every later recovery read of the file is a read of that
// cache. Disc reads and cache accesses go to worker threads (the caller holds the drive-command mutex
// with the file's disc loaded).
//
// Only whole mebibytes are cached, at most 4095 of them; a request for bytes the cache does not hold
// is refused rather than served from the cache's unwritten tail. A record whose parity does not fit
// one mebibyte, or whose data area is shorter than one, cannot be rebuilt and is refused for good.
// The cache's file is named by the file-backed buffer in the local cache folder; nothing of the medium
// goes into its path.
#include <algorithm>
#include <cstring>

#include "drive/drive_medium.h"
#include "metadata_writer/metadata_writer.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kCacheTag = jov::PoolTag("Mq6C");
constexpr ULONG kUnitSectors = 512;
constexpr ULONG kUnitBytes = kUnitSectors * 2048;
constexpr ULONG kMaxUnits = 0xFFF;
constexpr LONGLONG kSector = 2048;

constexpr ULONG kCacheNotBuilt = 0;
constexpr ULONG kCacheBuilt = 1;
constexpr ULONG kCacheFailed = 2;

ULONG CachedUnits(const YQE4666R_RECORD& record) {
  return std::min(record.DataSpace.LenSects / kUnitSectors, kMaxUnits);
}

// Ends the cache for the life of the record.
void FailCache(YQE4666R_RECORD* record) {
  record->CacheStatus = kCacheFailed;
  record->Buffer.Free();
}

void XorUnit(PVOID Target, const void* Source) {
  auto* target = static_cast<ULONG64*>(Target);
  const auto* source = static_cast<const ULONG64*>(Source);
  for (ULONG i = 0; i < kUnitBytes / sizeof(ULONG64); ++i) target[i] ^= source[i];
}

// Reads every cached unit into the cache and lays the rebuilt unit 0 over the first.
NTSTATUS FillCache(PIRP_CONTEXT IrpContext, PVCB Vcb, YQE4666R_RECORD* record, ULONG units) {
  KGlobalBuffer unit, rebuilt;
  bool done = false;
  jov::TerminationHandler release([&] {
    unit.Free();
    rebuilt.Free();
    if (!done) FailCache(record);
  });
  NTSTATUS status = RwkfsrStatusOf([&] {
    unit.Allocate(KGLOBAL_SMALL, kUnitBytes, kCacheTag);
    rebuilt.Allocate(KGLOBAL_SMALL, kUnitBytes, kCacheTag);
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(status)) return status;
  for (ULONG i = 0; i < units; ++i) {
    const ULONG lsn = record->DataSpace.Lsn + i * kUnitSectors;
    status = RwkfsrPerformDiskReadUseWorkItem(IrpContext, Vcb, unit.Buffer, lsn, kUnitSectors, TRUE, 0, TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YQE4666R YmfsPerformDiskRead(Lsn=%d/Len=%x) error %X", lsn, kUnitSectors, status);
      return status;
    }
    status = RwkfsrPerformGlobalBufferUseFileUseRwWorkItem(IrpContext, Vcb, &record->Buffer, TRUE, i * kUnitBytes,
                                                           kUnitBytes, unit.Buffer);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YQE4666R DataSpaceCache.Write[%d](Lsn=%d) error %X", i, lsn, status);
      return status;
    }
    if (i > 0) {
      XorUnit(rebuilt.Buffer, unit.Buffer);
      continue;
    }
    std::memcpy(rebuilt.Buffer, unit.Buffer, kUnitBytes);
    const ULONG paritySectors = record->ParitySpace.LenSects;
    if (paritySectors == 0) continue;
    status = RwkfsrPerformDiskReadUseWorkItem(
        IrpContext, Vcb, static_cast<PUCHAR>(rebuilt.Buffer) + record->OverlappedSpace.LenSects * 2048,
        record->ParitySpace.Lsn, paritySectors, TRUE, 0, TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YQE4666R YmfsPerformDiskRead(Lsn=%d/Len=%d) error %X", record->ParitySpace.Lsn,
              paritySectors, status);
      return status;
    }
  }
  status = RwkfsrPerformGlobalBufferUseFileUseRwWorkItem(IrpContext, Vcb, &record->Buffer, TRUE, 0, kUnitBytes,
                                                         rebuilt.Buffer);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YQE4666R DataSpaceCache.Write(parity) error %X", status);
    return status;
  }
  record->CacheStatus = kCacheBuilt;
  done = true;
  return STATUS_SUCCESS;
}

NTSTATUS BuildCache(PIRP_CONTEXT IrpContext, PVCB Vcb, YQE4666R_RECORD* record) {
  const ULONG units = CachedUnits(*record);
  const ULONG64 paritySectors =
      static_cast<ULONG64>(record->OverlappedSpace.LenSects) + record->ParitySpace.LenSects;
  if (units == 0 || paritySectors > kUnitSectors) {
    YmfsLog(1, 'E', Vcb, u"YQE4666R record cannot be rebuilt (Data=%d, Overlapped=%d, Parity=%d)",
            record->DataSpace.LenSects, record->OverlappedSpace.LenSects, record->ParitySpace.LenSects);
    FailCache(record);
    return STATUS_UNSUCCESSFUL;
  }
  const NTSTATUS status =
      record->Buffer.Allocate(KFILEBUF_FILE, static_cast<ULONGLONG>(units) * kUnitBytes, kCacheTag, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YQE4666R Cannot allocate DataSpaceCache %X", status);
    return status;
  }
  return FillCache(IrpContext, Vcb, record, units);
}

NTSTATUS ReadCache(PIRP_CONTEXT IrpContext, PVCB Vcb, YQE4666R_RECORD* record, LONGLONG ByteOffset, ULONG Length,
                   PVOID Buffer) {
  const LONGLONG start = record->DataSpace.Lsn * kSector;
  const LONGLONG end = start + static_cast<LONGLONG>(CachedUnits(*record)) * kUnitBytes;
  if (ByteOffset < start || ByteOffset > end || Length > end - ByteOffset) {
    YmfsLog(1, 'E', Vcb, u"YQE4666R illegal range recovery is required.(%I64d, %lu) against (%I64d, %I64d)",
            ByteOffset, Length, start, end);
    return STATUS_UNSUCCESSFUL;
  }
  const NTSTATUS status = RwkfsrPerformGlobalBufferUseFileUseRwWorkItem(
      IrpContext, Vcb, &record->Buffer, FALSE, static_cast<ULONG>(ByteOffset - start), Length, Buffer);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YQE4666R recovery map error.(%I64d, %lu) against (%I64d+%lu, %I64d)", ByteOffset, Length,
            start, record->DataSpace.LenSects, end);
    FailCache(record);
  }
  return status;
}

}  // namespace

NTSTATUS RwkfsYqe4666RecoverData(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, LONGLONG ByteOffset, ULONG Length,
                                 PVOID Buffer) {
  YQE4666R_RECORD* record = Fcb ? Fcb->YQE4666R : nullptr;
  if (!record || KeReadStateMutex(&Vcb->DriveCommandMutex) != 0) {
    YmfsLog(1, 'E', Vcb, u"YQE4666R unexpected calling.");
    return STATUS_UNSUCCESSFUL;
  }
  if (record->CacheStatus == kCacheNotBuilt) {
    const NTSTATUS status = BuildCache(IrpContext, Vcb, record);
    if (!NT_SUCCESS(status)) return status;
  }
  switch (record->CacheStatus) {
    case kCacheBuilt:
      return ReadCache(IrpContext, Vcb, record, ByteOffset, Length, Buffer);
    case kCacheFailed:
      return STATUS_UNSUCCESSFUL;
    default:
      YmfsLog(1, 'E', Vcb, u"Unknown CacheStatus %X", record->CacheStatus);
      return STATUS_UNSUCCESSFUL;
  }
}
