// A directory's stream of file identifiers, read into a pooled buffer: embedded in the directory's
// file entry or in extents of the metadata partition, from the main metadata file (its mirror when the
// main copy cannot be read and the volume has one), or from the local copies of the metadata partition
// (the mount's metadata image, the FS-management cache file).
//
// Everything here comes from the medium and is checked before use: the stream length must fit in the
// buffer (the file entry's room for an embedded stream, the allocation for an extent stream), the
// image must hold every byte read from it, and a run recorded as a hole is refused, because passing
// over it would put every later identifier at the wrong place.
#include "dispatch/dispatch.h"
#include "drive/drive_medium.h"
#include "fs_cache/fs_cache.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kEmbeddedTag = jov::PoolTag("Mq35");
constexpr ULONG kExtentTag = jov::PoolTag("Mq36");
constexpr ULONG64 kFsCacheMetadataOffset = 0x100000;
constexpr ULONG kAllocationEmbedded = 3;

bool MirrorReadable(PVCB Vcb) { return (Vcb->MountInfo.VolumeStatus & 0xF) == 3; }

// Reads sectors at the metadata-partition sector Rsn from the main metadata file, else the mirror, on
// the disc written last, where the metadata lives.
bool ReadFromDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Rsn, ULONG Sectors, PVOID Buffer, bool Extent) {
  const ULONG lsn = YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Rsn, FALSE);
  NTSTATUS status = YmfsPerformDiskRead(IrpContext, Vcb, LAST_WRITTEN_SLOT, Buffer, lsn, Sectors, TRUE, 0, FALSE);
  if (NT_SUCCESS(status)) return true;
  YmfsLog(1, 'W', Vcb, u"MainMeta ReadError.  Lsn=%d,Sects=%d,Status=%08X", lsn, Sectors, status);
  if (!MirrorReadable(Vcb)) {
    YmfsLog(1, 'W', Vcb, u"There is no MirrorMeta.  Value is %08X", status);
    return false;
  }
  const ULONG mirror = YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Rsn, TRUE);
  status = YmfsPerformDiskRead(IrpContext, Vcb, LAST_WRITTEN_SLOT, Buffer, mirror, Sectors, TRUE, 0, FALSE);
  if (NT_SUCCESS(status)) return true;
  YmfsLog(1, 'W', Vcb,
          Extent ? u"MirrorMeta Read FID Error. Lsn=%d,Sects=%d,Status=%08X" : u"MirrorMeta ReadError. Lsn=%d,Sects=%d,Status=%08X",
          mirror, Sectors, status);
  return false;
}

// Reads Length bytes at metadata-partition byte Offset from the local copies; the image must hold them.
NTSTATUS ReadLocal(PVCB Vcb, KGlobalBufferUseFile* Image, BOOLEAN FromFsCache, ULONG64 Offset, ULONG Length,
                   PVOID Buffer, bool* TooShort) {
  *TooShort = false;
  if (FromFsCache) return RwkfsrFsManagementCacheRead(Vcb, Length, Buffer, Offset + kFsCacheMetadataOffset);
  if (Image->GetSize() < Offset + Length) {
    *TooShort = true;
    return STATUS_END_OF_FILE;
  }
  return Image->Read(Length, Buffer, static_cast<LONGLONG>(Offset));
}

BOOLEAN ReadEmbedded(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data,
                     ULONG64 FileSize, KGlobalBufferUseFile* Image, BOOLEAN FromFsCache) {
  // The stream must lie in the file entry after its descriptors' offset (no wrap when the offset is
  // past the entry).
  if (Dcb->AdsOffset > Dcb->FeSize || Dcb->FeSize - Dcb->AdsOffset < FileSize) {
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", STATUS_FILE_CORRUPT_ERROR);
    return FALSE;
  }
  const ULONG sectors = (Dcb->FeSize + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE;
  // The disc read fills whole sectors.
  Buffer->Allocate(KPOOL_PAGED, Image ? Dcb->FeSize : sectors * YMFS_SECTOR_SIZE, kEmbeddedTag);
  if (!Buffer->Buffer) YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  if (Image) {
    bool tooShort = false;
    NTSTATUS status = ReadLocal(Vcb, Image, FromFsCache, ULONG64{Dcb->FeRsn} * YMFS_SECTOR_SIZE, Dcb->FeSize,
                                Buffer->Buffer, &tooShort);
    if (tooShort) {
      YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", STATUS_FILE_CORRUPT_ERROR);
      return FALSE;
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Read failed. Status=%08X FElsn=%08X", status,
              YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Dcb->FeRsn, FALSE));
      return FALSE;
    }
  } else if (!ReadFromDisc(IrpContext, Vcb, Dcb->FeRsn, sectors, Buffer->Buffer, false)) {
    return FALSE;
  }
  *Data = static_cast<PUCHAR>(Buffer->Buffer) + Dcb->AdsOffset;
  return TRUE;
}

BOOLEAN ReadExtents(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data,
                    ULONG64 FileSize, KGlobalBufferUseFile* Image, BOOLEAN FromFsCache) {
  const ULONG64 allocation = static_cast<ULONG64>(Dcb->Header.AllocationSize.QuadPart);
  if (YmfsMcbNumberOfRuns(&Dcb->ExtMcb) == 0 || allocation >= 0x100000000ull) {
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", STATUS_FILE_CORRUPT_ERROR);
    return FALSE;
  }
  // The stream is read into a buffer of the allocation: a larger stream cannot be in it.
  const ULONG size = static_cast<ULONG>((allocation + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE * YMFS_SECTOR_SIZE);
  if (FileSize > size) {
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", STATUS_FILE_CORRUPT_ERROR);
    return FALSE;
  }
  Buffer->Allocate(KPOOL_PAGED, size, kExtentTag);
  if (!Buffer->Buffer) {
    YmfsLog(1, 'W', Vcb, u"Function returns error unsufficent resource. ");
    YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  }
  *Data = static_cast<PUCHAR>(Buffer->Buffer);
  ULONG64 position = 0;
  ULONG vsn, word, sectors, adType, slot;
  for (ULONG index = 0; YmfsMcbGetNextEntryWithSector(&Dcb->ExtMcb, index, TRUE, &vsn, &word, &sectors, &adType, &slot);
       ++index) {
    if (word == YMFS_HOLE_LSN) {
      YmfsLog(1, 'W', Vcb, u"Hole in the FID extents of the directory (run %u)", index);
      return FALSE;
    }
    const ULONG rsn = word >> 7;
    const ULONG64 bytes = ULONG64{sectors} * YMFS_SECTOR_SIZE;
    if (Vcb->DebugFlags & 0x8) {
      DbgPrint("JOVUDFSR::%s(%d) External FIDs RSN=%X/LSN=%X-%d\n", "YmfsPerformDirectoryRead", __LINE__, rsn,
               YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, rsn, FALSE), sectors);
    }
    if (position + bytes > size) {
      YmfsLog(1, 'W', Vcb, u"Read size over flow");
      return FALSE;
    }
    PUCHAR target = *Data + position;
    if (Image) {
      bool tooShort = false;
      NTSTATUS status = ReadLocal(Vcb, Image, FromFsCache, ULONG64{rsn} * YMFS_SECTOR_SIZE, static_cast<ULONG>(bytes),
                                  target, &tooShort);
      if (tooShort) {
        YmfsLog(1, 'W', Vcb, u"Metadata Extent size over");
        return FALSE;
      }
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Read failed. Status=%08X, Lsn=%08X", status,
                YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, rsn, FALSE));
        return FALSE;
      }
    } else if (!ReadFromDisc(IrpContext, Vcb, rsn, sectors, target, true)) {
      return FALSE;
    }
    position += bytes;
    if (!Dcb->OuterFidKnown) {
      Dcb->OuterFidKnown = TRUE;
      Dcb->OuterFidRsn = rsn;
      Dcb->OuterFidsLength = Dcb->OuterFidOffset = FileSize;
    }
  }
  return TRUE;
}

}  // namespace

BOOLEAN YmfsPerformDirectoryRead(PIRP_CONTEXT IrpContext, PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data,
                                 ULONG64* Size, KGlobalBufferUseFile* Image, BOOLEAN FromFsCache) {
  const ULONG64 fileSize = static_cast<ULONG64>(Dcb->Header.FileSize.QuadPart);
  if (fileSize >= 0x100000000ull) {
    YmfsLog(1, 'E', Dcb->Vcb, u"Function returns error.  Value is %08X", STATUS_FILE_CORRUPT_ERROR);
    return FALSE;
  }
  PVCB vcb = Dcb->Vcb;
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"Dcb->Vcb is NULL return FALSE");
    return FALSE;
  }
  *Size = fileSize;
  BOOLEAN done = FALSE;
  jov::TerminationHandler cleanup([&] {
    if (!done) Buffer->Free();
  });
  if ((Dcb->FileFlags & 0x7) == kAllocationEmbedded) {
    done = ReadEmbedded(IrpContext, vcb, Dcb, Buffer, Data, fileSize, Image, FromFsCache);
  } else {
    done = ReadExtents(IrpContext, vcb, Dcb, Buffer, Data, fileSize, Image, FromFsCache);
  }
  return done;
}
