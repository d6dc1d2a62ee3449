// Reads, writes and block digests of the FS-management cache file.
//
// Reads go through the buffered read handle, writes through the unbuffered read/write handle in whole
// 4096-byte pages. Writes of whole blocks to the metadata partition gather in a 64 KiB window (32
// blocks) that reaches the file at the next read, truncation, close, write that cannot join, or when
// full. Every whole 2048-byte block written to the FE or Extent region records a digest (0xFF and the
// block's first two bytes); a block read back that does not match its digest fails the read, since it
// is not what this mount wrote there. Reads and writes run in the calling thread; the callers keep the
// operations on one volume from overlapping.
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"
#include "support/top_level_guard.h"

namespace {

constexpr ULONG kWindowBlocks = FSCACHE_WINDOW / FSCACHE_BLOCK;

// The digest entries of a range: the table, the first entry, the number of whole blocks and the entries
// the table holds now; no table when the range has no digests. The Extent table covers the whole
// Extent region but is kept only as far as digests were recorded (every entry past it is unset): it
// starts small and grows with the writes, so that opening or purging a cache costs what it holds.
struct DigestRange {
  UCHAR* table = nullptr;
  ULONG first = 0;
  ULONG blocks = 0;
  ULONG kept = 0;
  bool extent = false;
};

constexpr ULONG kExtentDigestStep = 0x400;  // entries the Extent table starts with and grows by at least

DigestRange DigestRangeOf(PVCB Vcb, ULONG64 offset, ULONG64 length) {
  DigestRange range;
  ULONG entries = 0;
  ULONG64 start = 0;
  if (offset >= FSCACHE_FE_OFFSET && offset < FSCACHE_FE_OFFSET + FSCACHE_REGION) {
    range.table = static_cast<UCHAR*>(Vcb->MetaDigestFe.Buffer);
    entries = range.kept = FSCACHE_FE_BLOCKS;
    start = FSCACHE_FE_OFFSET;
  } else if (offset >= FSCACHE_EXTENT_OFFSET &&
             offset - FSCACHE_EXTENT_OFFSET + length <= static_cast<ULONG64>(RwkfsrCacheFileExtentBlocks(Vcb)) * FSCACHE_BLOCK) {
    range.table = static_cast<UCHAR*>(Vcb->MetaDigestExtent.Buffer);
    entries = RwkfsrCacheFileExtentBlocks(Vcb);
    range.kept = std::min(entries, Vcb->MetaDigestExtent.Length / FSCACHE_DIGEST_ENTRY);
    range.extent = true;
    start = FSCACHE_EXTENT_OFFSET;
  }
  if (!range.table) return DigestRange{};
  range.first = static_cast<ULONG>((offset - start) / FSCACHE_BLOCK);
  // A range that runs past the FE region keeps to the table's 32 entries.
  range.blocks = static_cast<ULONG>(std::min<ULONG64>(length / FSCACHE_BLOCK, entries - range.first));
  return range;
}

// The entries of the range that the table holds now.
ULONG KeptBlocks(const DigestRange& range) {
  return range.first >= range.kept ? 0 : std::min(range.blocks, range.kept - range.first);
}

// Makes the Extent table hold the range's entries: a larger table (at least twice the old one, at most
// the region's entries) with the recorded digests copied and the rest unset. Without memory the table
// stays as it was and the blocks past it get no digest.
void KeepExtentDigests(PVCB Vcb, DigestRange& range) {
  const ULONG needed = range.first + range.blocks;
  if (!range.extent || needed <= range.kept) return;
  const ULONG entries = RwkfsrCacheFileExtentBlocks(Vcb);
  ULONG grown = std::max(needed, std::max(range.kept * 2, kExtentDigestStep));
  grown = std::min(entries, (grown + kExtentDigestStep - 1) / kExtentDigestStep * kExtentDigestStep);
  KPooledBuffer table;
  table.Allocate(KPOOL_PAGED_CACHE_ALIGNED, grown * FSCACHE_DIGEST_ENTRY, jov::PoolTag("MqD2"));
  if (!table.Buffer) return;
  RtlCopyMemory(table.Buffer, Vcb->MetaDigestExtent.Buffer, range.kept * FSCACHE_DIGEST_ENTRY);
  Vcb->MetaDigestExtent = std::move(table);
  range.table = static_cast<UCHAR*>(Vcb->MetaDigestExtent.Buffer);
  range.kept = grown;
}

NTSTATUS ReadAt(PVCB Vcb, PVOID buffer, ULONG length, ULONG64 offset, PULONG done) {
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  TopLevelGuard topLevel;
  NTSTATUS status = ZwReadFile(Vcb->FsCacheReadHandle, nullptr, nullptr, nullptr, &ioStatus, buffer, length, &at, nullptr);
  *done = NT_SUCCESS(status) ? static_cast<ULONG>(ioStatus.Information) : 0;
  return status;
}

NTSTATUS WriteAt(PVCB Vcb, const void* buffer, ULONG length, ULONG64 offset) {
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  TopLevelGuard topLevel;
  NTSTATUS status = ZwWriteFile(Vcb->FsCacheFileHandle, nullptr, nullptr, nullptr, &ioStatus, const_cast<void*>(buffer),
                                length, &at, nullptr);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"ZwWriteFile %08X", status);
  return status;
}

// Compares the digests of bytes read at an offset; logs and fails on a difference.
NTSTATUS CheckRead(PVCB Vcb, ULONG length, const void* data, ULONG64 offset) {
  if (RwkfsrCacheFileMetaDigestCheck(Vcb, length, data, offset)) return STATUS_SUCCESS;
  YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileMetaDigestCheck err, Offset=0x%I64X, Length=0x%X", offset, length);
  return STATUS_UNSUCCESSFUL;
}

// Reads one block or page at its aligned offset into the zeroed unit and checks its digests. The end of
// the file leaves zeros and comes back as STATUS_END_OF_FILE.
NTSTATUS ReadUnit(PVCB Vcb, UCHAR* unit, ULONG size, ULONG64 at) {
  RtlZeroMemory(unit, size);
  ULONG done = 0;
  NTSTATUS status = ReadAt(Vcb, unit, size, at, &done);
  if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) {
    YmfsLog(1, 'E', Vcb, u"ZwReadFile %08X", status);
    return status;
  }
  NTSTATUS checked = CheckRead(Vcb, done, unit, at);
  return NT_SUCCESS(checked) ? status : checked;
}

NTSTATUS CatchLoop(PVCB Vcb, PCWSTR routine, const std::function<NTSTATUS()>& loop) {
  return FsCacheCatchAll(loop, [&](NTSTATUS code) {
    YmfsLog(1, 'E', Vcb, u"%ws EXCEPTION %x", routine, code);
    return code;
  });
}

// Writes the window's dirty blocks: one write when they are one run from block 0, else block by block.
// A failure leaves the window as it was.
NTSTATUS WriteOutWindow(PVCB Vcb) {
  ULONG bitmap = Vcb->FsCacheWriteBitmap;
  auto* window = static_cast<const UCHAR*>(Vcb->FsCacheWriteBuffer.Buffer);
  NTSTATUS status = STATUS_SUCCESS;
  if ((static_cast<ULONG64>(bitmap) & (static_cast<ULONG64>(bitmap) + 1)) == 0) {
    ULONG blocks = 0;
    while (blocks < kWindowBlocks && (bitmap & (1u << blocks))) ++blocks;
    status = RwkfsrCacheFileWriteSub(Vcb, blocks * FSCACHE_BLOCK, window, Vcb->FsCacheWriteOffset);
  } else {
    for (ULONG n = 0; n < kWindowBlocks && NT_SUCCESS(status); ++n) {
      if (!(bitmap & (1u << n))) continue;
      status = RwkfsrCacheFileWriteSub(Vcb, FSCACHE_BLOCK, window + n * FSCACHE_BLOCK,
                                       Vcb->FsCacheWriteOffset + static_cast<ULONG64>(n) * FSCACHE_BLOCK);
    }
  }
  if (!NT_SUCCESS(status)) return status;
  Vcb->FsCacheWriteBitmap = 0;
  Vcb->FsCacheWriteOffset = 0;
  RtlZeroMemory(Vcb->FsCacheWriteBuffer.Buffer, FSCACHE_WINDOW);
  return status;
}

}  // namespace

// ---- Digest tables ----

NTSTATUS RwkfsrCacheFileMetaDigestAllocate(PVCB Vcb) {
  Vcb->MetaDigestFe.Allocate(KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_FE_BLOCKS * FSCACHE_DIGEST_ENTRY, jov::PoolTag("MqD1"));
  Vcb->MetaDigestExtent.Allocate(KPOOL_PAGED_CACHE_ALIGNED,
                                 std::min(kExtentDigestStep, RwkfsrCacheFileExtentBlocks(Vcb)) * FSCACHE_DIGEST_ENTRY,
                                 jov::PoolTag("MqD2"));
  return STATUS_SUCCESS;
}

void RwkfsrCacheFileMetaDigestSet(PVCB Vcb, ULONG Length, const void* Data, ULONG64 Offset) {
  DigestRange range = DigestRangeOf(Vcb, Offset, Length);
  KeepExtentDigests(Vcb, range);
  auto* bytes = static_cast<const UCHAR*>(Data);
  const ULONG blocks = KeptBlocks(range);
  for (ULONG n = 0; n < blocks; ++n) {
    UCHAR* entry = range.table + (range.first + n) * FSCACHE_DIGEST_ENTRY;
    entry[0] = 0xFF;
    entry[1] = bytes[n * FSCACHE_BLOCK];
    entry[2] = bytes[n * FSCACHE_BLOCK + 1];
  }
}

BOOLEAN RwkfsrCacheFileMetaDigestCheck(PVCB Vcb, ULONG Length, const void* Data, ULONG64 Offset) {
  DigestRange range = DigestRangeOf(Vcb, Offset, Length);
  auto* bytes = static_cast<const UCHAR*>(Data);
  const ULONG blocks = KeptBlocks(range);  // the entries past the table are unset
  for (ULONG n = 0; n < blocks; ++n) {
    const UCHAR* entry = range.table + (range.first + n) * FSCACHE_DIGEST_ENTRY;
    const UCHAR* block = bytes + n * FSCACHE_BLOCK;
    if (entry[0] == 0xFF && (entry[1] != block[0] || entry[2] != block[1])) {
      YmfsLog(1, 'E', Vcb, u"Compare Failed. Offset[0x%I64X]:Digest=0x%X 0x%X, Read=0x%X 0x%X",
              Offset + static_cast<ULONG64>(n) * FSCACHE_BLOCK, entry[1], entry[2], block[0], block[1]);
      return FALSE;
    }
  }
  return TRUE;
}

void RwkfsrCacheFileMetaDigestTruncate(PVCB Vcb, ULONG NewEnd) {
  // The range from the new end's block to the end of its table; past the Extent coverage nothing.
  DigestRange range = DigestRangeOf(Vcb, NewEnd, 0);
  if (!range.table || range.first >= range.kept) return;
  RtlZeroMemory(range.table + range.first * FSCACHE_DIGEST_ENTRY, (range.kept - range.first) * FSCACHE_DIGEST_ENTRY);
}

void RwkfsrCacheFileMetaDigestClear(PVCB Vcb) {
  for (KPooledBuffer* table : {&Vcb->MetaDigestFe, &Vcb->MetaDigestExtent}) {
    if (table->Buffer) RtlZeroMemory(table->Buffer, table->Length);
  }
}

void RwkfsrCacheFileMetaDigestFree(PVCB Vcb) {
  Vcb->MetaDigestFe.Free();
  Vcb->MetaDigestExtent.Free();
}

// ---- Reads and writes ----

NTSTATUS RwkfsrCacheFileRead(PVCB Vcb, ULONG Length, PVOID Destination, ULONG64 Offset) {
  if (!Vcb->FsCacheReadHandle) {
    YmfsLog(1, 'E', Vcb, u"FileHandle err");
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = RwkfsrCacheFileWrite(Vcb, 0, nullptr, 0, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileWrite FLUSH error %08X", status);
    return status;
  }
  YmfsLog(2, 'D', Vcb, u"FS Cache Read. Offset:0x%llx Length:0x%x", Offset, Length);
  auto* out = static_cast<UCHAR*>(Destination);
  if (Offset % FSCACHE_BLOCK == 0 && Length % FSCACHE_BLOCK == 0) {
    ULONG done = 0;
    status = ReadAt(Vcb, out, Length, Offset, &done);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"ZwReadFile %08X", status);
      return status;
    }
    // Bytes past the end of the file read as zeros, never as the caller's old bytes.
    RtlZeroMemory(out + done, Length - done);
    NTSTATUS checked = CheckRead(Vcb, done, out, Offset);
    return NT_SUCCESS(checked) ? status : checked;
  }

  KPooledBuffer bounce;
  jov::TerminationHandler freeBounce([&] { bounce.Free(); });
  bounce.Allocate(KPOOL_NONPAGED, FSCACHE_BLOCK, jov::PoolTag("Mq43"));
  auto* block = static_cast<UCHAR*>(bounce.Buffer);
  return CatchLoop(Vcb, u"RwkfsrCacheFileRead", [&] {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG64 end = Offset + Length;
    for (ULONG64 at = Offset / FSCACHE_BLOCK * FSCACHE_BLOCK; at < end; at += FSCACHE_BLOCK) {
      status = ReadUnit(Vcb, block, FSCACHE_BLOCK, at);
      if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) return status;
      ULONG64 from = std::max(Offset, at);
      ULONG64 to = std::min(end, at + FSCACHE_BLOCK);
      RtlCopyMemory(out + (from - Offset), block + (from - at), static_cast<SIZE_T>(to - from));
    }
    return status;
  });
}

NTSTATUS RwkfsrCacheFileWriteSub(PVCB Vcb, ULONG Length, const void* Source, ULONG64 Offset) {
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, u"FileHandle err");
    return STATUS_UNSUCCESSFUL;
  }
  YmfsLog(2, 'D', Vcb, u"FS Cache Write. Offset:0x%I64x Length:0x%x", Offset, Length);
  auto* bytes = static_cast<const UCHAR*>(Source);
  if (Offset % FSCACHE_PAGE == 0 && Length % FSCACHE_PAGE == 0) {
    NTSTATUS status = WriteAt(Vcb, bytes, Length, Offset);
    if (NT_SUCCESS(status)) RwkfsrCacheFileMetaDigestSet(Vcb, Length, bytes, Offset);
    return status;
  }

  KPooledBuffer pageBuffer;
  jov::TerminationHandler freePage([&] { pageBuffer.Free(); });
  pageBuffer.Allocate(KPOOL_NONPAGED, FSCACHE_PAGE, jov::PoolTag("Mq42"));
  auto* page = static_cast<UCHAR*>(pageBuffer.Buffer);
  return CatchLoop(Vcb, u"RwkfsrCacheFileWrite", [&] {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG64 end = Offset + Length;
    for (ULONG64 at = Offset / FSCACHE_PAGE * FSCACHE_PAGE; at < end; at += FSCACHE_PAGE) {
      ULONG64 from = std::max(Offset, at);
      ULONG64 to = std::min(end, at + FSCACHE_PAGE);
      if (from != at || to != at + FSCACHE_PAGE) {
        status = ReadUnit(Vcb, page, FSCACHE_PAGE, at);
        if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) return status;
      }
      RtlCopyMemory(page + (from - at), bytes + (from - Offset), static_cast<SIZE_T>(to - from));
      status = WriteAt(Vcb, page, FSCACHE_PAGE, at);
      if (!NT_SUCCESS(status)) return status;
      RwkfsrCacheFileMetaDigestSet(Vcb, FSCACHE_PAGE, page, at);
    }
    return status;
  });
}

NTSTATUS RwkfsrCacheFileWrite(PVCB Vcb, ULONG Length, const void* Source, ULONG64 Offset, BOOLEAN Flush) {
  bool joins = Vcb->FsCacheWriteBuffer.Buffer && Offset > FSCACHE_EXTENT_OFFSET && Offset % FSCACHE_BLOCK == 0 && Length >= 1 && Length <= 0xFFFF &&
               Length % FSCACHE_BLOCK == 0;
  if (Vcb->FsCacheWriteBitmap != 0 &&
      (Flush || !joins || Vcb->FsCacheWriteBitmap == 0xFFFFFFFF || Offset < Vcb->FsCacheWriteOffset ||
       Vcb->FsCacheWriteOffset + FSCACHE_WINDOW < Offset + Length)) {
    NTSTATUS status = WriteOutWindow(Vcb);
    if (!NT_SUCCESS(status)) return status;
  }
  if (Length == 0) return STATUS_SUCCESS;
  if (!joins) return RwkfsrCacheFileWriteSub(Vcb, Length, Source, Offset);
  if (Vcb->FsCacheWriteBitmap == 0) Vcb->FsCacheWriteOffset = Offset;
  ULONG at = static_cast<ULONG>(Offset - Vcb->FsCacheWriteOffset);
  RtlCopyMemory(static_cast<UCHAR*>(Vcb->FsCacheWriteBuffer.Buffer) + at, Source, Length);
  for (ULONG n = at / FSCACHE_BLOCK; n < (at + Length) / FSCACHE_BLOCK; ++n) Vcb->FsCacheWriteBitmap |= 1u << n;
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrCacheFileWriteMediaInfo(PVCB Vcb, const CHAR* Tag, ULONG Length, const void* Value,
                                       PULONG RunningOffset) {
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  KPooledBuffer record;
  jov::TerminationHandler release([&] {
    KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
    record.Free();
  });
  if (Length > FSCACHE_RECORD_BUFFER - FSCACHE_RECORD_HEADER) {
    YmfsLog(1, 'E', Vcb, u"Media Info value too long (%u)", Length);
    return STATUS_INVALID_PARAMETER;
  }
  record.Allocate(KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_RECORD_BUFFER, jov::PoolTag("FMqM"));
  auto* bytes = static_cast<UCHAR*>(record.Buffer);
  RtlCopyMemory(bytes, Tag, strnlen(Tag, 8));  // zero-padded to 8 bytes
  bytes[8] = static_cast<UCHAR>(Length);
  bytes[9] = static_cast<UCHAR>(Length >> 8);
  bytes[10] = static_cast<UCHAR>(Length >> 16);
  bytes[11] = static_cast<UCHAR>(Length >> 24);
  RtlCopyMemory(bytes + FSCACHE_RECORD_HEADER, Value, Length);
  NTSTATUS status = RwkfsrFsManagementCacheWrite(Vcb, FSCACHE_RECORD_HEADER + Length, bytes,
                                                 FSCACHE_MEDIA_INFO_OFFSET + *RunningOffset);
  if (!NT_SUCCESS(status)) {
    // The offset stays: the next record takes the place of the one that was not written.
    YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCacheWrite is failed STS=x%X", status);
    return status;
  }
  *RunningOffset += FSCACHE_RECORD_HEADER + Length;
  return status;
}
