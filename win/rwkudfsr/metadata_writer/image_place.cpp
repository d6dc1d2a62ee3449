// Placing a built metadata sector image.
#include "metadata_writer/image_place.h"

#include "fs_cache/fs_cache.h"
#include "structures/extent_map.h"
#include "support/error_log.h"

namespace {
// The management cache keeps the metadata partition from its 513th sector on.
constexpr ULONG64 kFsCacheMetaSectors = 512;
}  // namespace

NTSTATUS YmfsPlaceMetadataImage(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN isFlushAll,
                                KGlobalBufferUseFile* MetadataExtImage, const UCHAR* Data, ULONG Length,
                                ULONG ImageSector, ULONG Rsn, PCWSTR WriteError, PCWSTR CacheError) {
  // The image is always written where the metadata write reads it, so that no sector depends on the
  // cache; the cache only mirrors it.
  const NTSTATUS status = MetadataExtImage->Write(Length, Data, LONGLONG{ImageSector} * YMFS_SECTOR_SIZE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, WriteError, status);
    return status;
  }
  if (Vcb->FsCacheFileHandle) {
    const NTSTATUS cache =
        RwkfsrFsManagementCacheWrite(Vcb, Length, Data, (ULONG64{Rsn} + kFsCacheMetaSectors) * YMFS_SECTOR_SIZE);
    if (!NT_SUCCESS(cache)) {
      YmfsLog(1, 'E', Vcb, CacheError, cache);
      RwkfsrFsManagementCacheClose(Vcb);
      RwkfsrFsManagementCacheDelete(IrpContext, Vcb);
    }
  }
  if (!isFlushAll) {
    SPACE_ENTRY_EX entry{};
    entry.Vsn = ImageSector;
    entry.Lsn = Rsn;
    entry.LenSects = Length / YMFS_SECTOR_SIZE;
    YmfsAddSpaceEntryExList(IrpContext, Vcb, &Vcb->MetaImageSpaceList, &entry);
  }
  return STATUS_SUCCESS;
}
