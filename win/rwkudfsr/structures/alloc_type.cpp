// Allocation-descriptor type change before a write.
//
// For each run met in the written range: a sparse run (not allocated) gets a place at the next writable
// address rounded up to a RUB, for the whole rest of the run; the part of an allocated, unrecorded run
// inside the range becomes recorded (a cached write first zero-fills, through the cache, the parts of
// its first and last sector that it does not cover). The runs of the range are copied first, and put
// back when anything fails.
//
// Places handed out are remembered per volume: the write that follows a placement records only its own
// part of the run, so the next writable address stays inside the placed run, and a later placement at
// that address would give two runs one place. Every placement therefore starts behind the end of the
// places handed out before it.
#include "structures/alloc_type.h"

#include <algorithm>
#include <atomic>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kWriteProtectDamagedTrack = 0x00000100;

ULONG64 RoundUpToRub(ULONG64 sectors) {
  return static_cast<ULONG64>((sectors + YMFS_SECTORS_PER_RUB - 1) & ~ULONG64{YMFS_SECTORS_PER_RUB - 1});
}

// A place of count sectors at or behind the next writable address, behind every earlier place; FALSE
// (nothing taken) when the place would end beyond limit.
bool TakePlace(PVCB Vcb, ULONG nwa, ULONG count, ULONG64 limit, ULONG64* place) {
  std::atomic_ref<ULONG64> end(Vcb->PlacedRunsEnd);
  ULONG64 seen = end.load();
  do {
    *place = RoundUpToRub(std::max<ULONG64>(nwa, seen));
    if (*place + count > limit) return false;
  } while (!end.compare_exchange_weak(seen, *place + RoundUpToRub(count)));
  return true;
}

// Writes length zero bytes at offset through the cache.
NTSTATUS ZeroFill(PFILE_OBJECT FileObject, LONGLONG offset, ULONG length, bool head) {
  PVOID zeros = MyAllocatePool(YMFS_POOL_NONPAGED, length, jov::PoolTag("PqAD"));
  if (!zeros) {
    YmfsLog(1, 'E', nullptr,
            head ? u"CheckADTypeAndChangeForWrite::Failed to Alloc ZeroBuffer ForSt... ErrorReturn"
                 : u"CheckADTypeAndChangeForWrite::Failed to Alloc ZeroBuffer ForEnd... ErrorReturn");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(zeros, length);
  LARGE_INTEGER at;
  at.QuadPart = offset;
  const BOOLEAN copied = CcCopyWrite(FileObject, &at, length, TRUE, zeros);
  MyFreePoolWithTag(zeros, jov::PoolTag("PqAD"));
  if (!copied) {
    YmfsLog(1, 'E', nullptr,
            head ? u"CheckADTypeAndChangeForWrite::Failed to CcCopyWrite For FillZero to St ErrorReturn"
                 : u"CheckADTypeAndChangeForWrite::Failed to CcCopyWrite For FillZero to End ErrorReturn");
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// Gives the sparse run at cur (count sectors from cur) a place; the new LSN goes to *lsn.
NTSTATUS PlaceRun(PFCB Fcb, ULONG cur, ULONG count, ULONG slot, PULONG lsn) {
  PVCB vcb = Fcb->Vcb;
  ULONG nwa = vcb->NWA;
  ULONG trackSize = 0;
  const bool trackRead = !vcb->IsREMedium;
  if (trackRead) {
    IRP_CONTEXT context{};
    ULONG freeBlocks = 0;
    UCHAR damage = 0;
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = YmfsrReadTrackInfomation(&context, vcb->TargetDeviceObject, 1, vcb, LAST_WRITTEN_SLOT, &nwa,
                                                     &freeBlocks, &trackSize, &damage, &iosb, FALSE, nullptr, FALSE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"YmfsrReadTrackInfomation Exception occured with status %08X", status);
      return status;
    }
    if (damage) {
      YmfsLog(1, 'E', vcb, u"Track info contain damage bit.");
      vcb->MountInfo.WriteProtectReasonFlags |= kWriteProtectDamagedTrack;
      YmfsMarkVolumeRaw(&context, vcb, RWKFS_MOUNT_STATUS_DAMAGED_TRACK, TRUE);
      return STATUS_UNSUCCESSFUL;
    }
  }
  // A rewritable medium reports no track: its partition bounds the place, as it bounds the writer's.
  const ULONG bound = trackRead ? trackSize : YmfsWriterTrackSize(vcb);
  const ULONG64 limit = std::max<LONGLONG>(LONGLONG{bound} - YmfsMinUdf(vcb), 0);
  ULONG64 place = 0;
  if (!TakePlace(vcb, nwa, count, limit, &place)) {
    YmfsLog(1, 'E', vcb, u"Exception occured with status %08X", STATUS_DISK_FULL);
    return STATUS_DISK_FULL;
  }
  YmfsMcbRemoveEntryWithSector(&Fcb->ExtMcb, cur, count, 0);
  if (place > 0xFFFFFFFF ||
      !YmfsMcbAddEntryWithSector(&Fcb->ExtMcb, cur, static_cast<ULONG>(place), count, YMD_AD_INTERPRET_ALLOC_NOREC,
                                 slot, 0)) {
    YmfsLog(1, 'E', vcb, u"try_exit with status %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  *lsn = static_cast<ULONG>(place);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS YmfsCheckADtypeAndChange(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, UCHAR TypeOfWrite) {
  if (!FileObject || !FileOffset) {
    YmfsLog(1, 'E', nullptr, u"CheckADtypeAndChange::Detect Invalid Parameter FileObject is %p FileOffset is %p",
            FileObject, FileOffset);
    return STATUS_INVALID_PARAMETER;
  }
  // Beyond 2^43 bytes no sector number of the map is left, and the aligned end would overflow.
  constexpr LONGLONG kMaxFileOffset = LONGLONG{YMFS_SECTOR_SIZE} << 32;
  if (FileOffset->QuadPart < 0 || FileOffset->QuadPart > kMaxFileOffset) {
    YmfsLog(1, 'E', nullptr, u"CheckADtypeAndChange::Detect Invalid Parameter FileOffset->QuadPart is %I64d",
            FileOffset->QuadPart);
    return STATUS_INVALID_PARAMETER;
  }
  if (TypeOfWrite != YMFS_WRITE_CACHED && TypeOfWrite != YMFS_WRITE_NON_CACHED) {
    YmfsLog(1, 'E', nullptr, u"CheckADtypeAndChange::TypeOfWrite is Invalid Value is %d", TypeOfWrite);
    return STATUS_INVALID_PARAMETER;
  }
  const LONGLONG alignedOffset = FileOffset->QuadPart & ~LONGLONG{YMFS_SECTOR_SIZE - 1};
  const LONGLONG alignedEnd = (FileOffset->QuadPart + Length + YMFS_SECTOR_SIZE - 1) & ~LONGLONG{YMFS_SECTOR_SIZE - 1};
  const NTSTATUS status = YmfsCheckADtypeAndChangeForWrite(FileObject, FileOffset->QuadPart, Length, alignedOffset,
                                                           alignedEnd - alignedOffset, TypeOfWrite);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"CheckADtypeAndChange::ADTypeChangeForCache failed with status %08X", status);
  }
  return status;
}

NTSTATUS YmfsCheckADtypeAndChangeForWrite(PFILE_OBJECT FileObject, LONGLONG FileOffset, ULONG Length,
                                          LONGLONG AlignedOffset, LONGLONG AlignedLength, UCHAR TypeOfWrite) {
  // The range in sectors must fit the map's 32-bit VSNs.
  if (!FileObject || FileOffset < 0 || AlignedOffset < 0 || AlignedLength < 0 ||
      (AlignedOffset + AlignedLength) / YMFS_SECTOR_SIZE > 0xFFFFFFFF) {
    YmfsLog(1, 'E', nullptr,
            u"CheckADTypeAndChangeForWrite::INVALID_PARAMETER FileObject is %p Offset is %I64d  AlignedOffset is %I64d  "
            u"AlignedLength is %I64d",
            FileObject, FileOffset, AlignedOffset, AlignedLength);
    return STATUS_INVALID_PARAMETER;
  }
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  if (YmfsDecodeFileObject(FileObject, &vcb, &fcb, &ccb) != UserFileOpen) {
    YmfsLog(2, 'D', nullptr, u"CheckADTypeAndChangeForWrite::Target is not file. quit function.");
    return STATUS_SUCCESS;
  }
  if (!fcb) {
    YmfsLog(1, 'E', nullptr, u"CheckADTypeAndChangeForWrite::INVALID_PARAMETER Fcb is NULL");
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG startVsn = static_cast<ULONG>(AlignedOffset / YMFS_SECTOR_SIZE);
  const ULONG sectorCount = static_cast<ULONG>(AlignedLength / YMFS_SECTOR_SIZE);
  const ULONG end = startVsn + sectorCount;
  PLARGE_MCB map = &fcb->ExtMcb;

  LARGE_MCB backup{};
  YmfsMcbInitialize(&backup, PagedPool);
  bool backedUp = false;
  NTSTATUS status = STATUS_SUCCESS;
  jov::TerminationHandler termination([&](bool abnormal) {
    if (backedUp && (abnormal || !NT_SUCCESS(status))) {
      YmfsLog(1, 'E', vcb, u"Function Failed with status=%08X, Rollback Mcb", status);
      // The backup holds whole RUBs, so the range goes back in whole RUBs.
      YmfsMcbRemoveEntryWithSector(map, startVsn, static_cast<ULONG>(RoundUpToRub(end) - startVsn), 0);
      YmfsMcbDuplicate(&backup, 0, map);
    }
    YmfsMcbUninitialize(&backup);
  });
  status = YmfsMcbDuplicateSpecifiedRange(map, 0, &backup, startVsn, sectorCount);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"YmfsCheckADtypeAndChangeForWrite::YmfsMcbDuplicate");
    return status;
  }
  backedUp = true;
  const ULONG mappedLength = YmfsMcbGetMappedLength(map, 0);

  for (ULONG cur = startVsn; cur < end;) {
    ULONG lsn = 0, count = 0, adType = 0, slot = 0;
    if (!YmfsMcbLookupEntryWithSector(map, cur, 0, &lsn, &count, nullptr, &adType, &slot)) {
      YmfsLog(1, 'E', vcb, u"Entry was not found.");
      return status = STATUS_FILE_CORRUPT_ERROR;
    }
    if (adType == YMD_AD_INTERPRET_NOALLOC_NOREC) {
      status = PlaceRun(fcb, cur, count, slot, &lsn);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"ErrorReturn");
        return status;
      }
      adType = YMD_AD_INTERPRET_ALLOC_NOREC;
    }
    if (adType == YMD_AD_INTERPRET_ALLOC_NOREC) {
      const ULONG last = std::min(cur + count, end) - 1;
      const ULONG n = last - cur + 1;
      // The recorded part leaves the rest of its RUB unrecorded only at the end of the map.
      if (n % YMFS_SECTORS_PER_RUB && ULONG64{cur} + n < ULONG64{mappedLength} - 1) {
        YmfsLog(1, 'E', vcb, u"AlignError Vsn=%d, SectorCount=%d\n", cur, n);
        return status = STATUS_FILE_INVALID;
      }
      if (TypeOfWrite == YMFS_WRITE_CACHED) {
        if (cur == startVsn && FileOffset != AlignedOffset) {
          status = ZeroFill(FileObject, AlignedOffset, static_cast<ULONG>(FileOffset - AlignedOffset), true);
          if (!NT_SUCCESS(status)) return status;
        }
        const LONGLONG writeEnd = FileOffset + Length;
        if (last == end - 1 && writeEnd != AlignedOffset + AlignedLength) {
          status = ZeroFill(FileObject, writeEnd, static_cast<ULONG>(AlignedOffset + AlignedLength - writeEnd), false);
          if (!NT_SUCCESS(status)) return status;
        }
      }
      YmfsMcbRemoveEntryWithSector(map, cur, n, 0);
      if (!YmfsMcbAddEntryWithSector(map, cur, lsn, n, YMD_AD_INTERPRET_ALLOC_REC, slot, 0)) {
        YmfsLog(1, 'E', vcb,
                u"CheckADTypeAndChangeForWrite::Failed to Add Changed Area(YMD_AD_INTERPRET_ALLOC_REC) with status=%08X",
                0);
        return status = STATUS_FILE_CORRUPT_ERROR;
      }
    }
    cur += count;
  }
  return status;
}

BOOLEAN YmfsWriteKeepsRubRule(PFCB Fcb, LONGLONG FileOffset, ULONG Length) {
  if (!Fcb || FileOffset < 0 || Length == 0) return TRUE;
  const ULONG64 start = static_cast<ULONG64>(FileOffset) / YMFS_SECTOR_SIZE;
  const ULONG64 end = (static_cast<ULONG64>(FileOffset) + Length + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE;
  if (end > 0xFFFFFFFF) return TRUE;  // refused by the change itself
  PLARGE_MCB map = &Fcb->ExtMcb;
  const ULONG mappedLength = YmfsMcbGetMappedLength(map, 0);
  bool first = true;
  for (ULONG cur = static_cast<ULONG>(start); cur < end;) {
    ULONG lsn = 0, count = 0, adType = 0, slot = 0;
    // What is not mapped is not this rule's to judge: the change reports it.
    if (!YmfsMcbLookupEntryWithSector(map, cur, 0, &lsn, &count, nullptr, &adType, &slot) || count == 0) return TRUE;
    if (first && cur % YMFS_SECTORS_PER_RUB) return FALSE;
    first = false;
    if (adType == YMD_AD_INTERPRET_NOALLOC_NOREC || adType == YMD_AD_INTERPRET_ALLOC_NOREC) {
      const ULONG n = static_cast<ULONG>(std::min<ULONG64>(ULONG64{cur} + count, end) - cur);
      if (n % YMFS_SECTORS_PER_RUB && ULONG64{cur} + n < ULONG64{mappedLength} - 1) return FALSE;
    }
    cur += count;
  }
  return TRUE;
}

namespace {

// Whether every sector of [FileOffset, FileOffset + Length) is mapped with an allocation-descriptor type
// `accepted` takes.
template <typename Accepted>
bool EverySector(PFCB Fcb, LONGLONG FileOffset, ULONG Length, Accepted accepted) {
  if (!Fcb || FileOffset < 0) return false;
  const ULONG64 start = static_cast<ULONG64>(FileOffset) / YMFS_SECTOR_SIZE;
  const ULONG64 end = (static_cast<ULONG64>(FileOffset) + Length + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE;
  if (end > 0xFFFFFFFF) return false;
  for (ULONG64 cur = start; cur < end;) {
    ULONG lsn = 0, count = 0, adType = 0, slot = 0;
    if (!YmfsMcbLookupEntryWithSector(&Fcb->ExtMcb, static_cast<ULONG>(cur), 0, &lsn, &count, nullptr, &adType, &slot) ||
        count == 0 || !accepted(adType)) {
      return false;
    }
    cur += count;
  }
  return true;
}

}  // namespace

BOOLEAN YmfsRangeRecorded(PFCB Fcb, LONGLONG FileOffset, ULONG Length) {
  return EverySector(Fcb, FileOffset, Length, [](ULONG adType) { return adType == YMD_AD_INTERPRET_ALLOC_REC; });
}

BOOLEAN YmfsRangePlaced(PFCB Fcb, LONGLONG FileOffset, ULONG Length) {
  return EverySector(Fcb, FileOffset, Length, [](ULONG adType) {
    return adType == YMD_AD_INTERPRET_ALLOC_REC || adType == YMD_AD_INTERPRET_ALLOC_NOREC;
  });
}
