// The FS-management cache at mount: the set-up that finds, checks or creates the medium's cache file
// before the volume structures are read, and the adjustment at the end of the mount that makes the
// cache's VUVI record equal to the cartridge again.
//
// After the set-up the cache is open and coherent (use it), open and empty (newly created: the mount
// fills it from the disc), or not open (the volume is mounted from the disc alone). The two flags are
// never both set.
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"

NTSTATUS RwkfsrFsManagementCache(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR UseCache, PUCHAR NewlyCreated) {
  auto set = [](PUCHAR flag, bool value) {
    if (flag) *flag = value ? 1 : 0;
  };
  KPooledBuffer folder;
  jov::TerminationHandler release([&] { folder.Free(); });
  return FsCacheCatchAll(
      [&] {
        if (!RwkfsrCacheFileReadSerialNumber(IrpContext, Vcb)) {
          YmfsLog(1, 'E', Vcb, u"RwkfsrSetMediumSerialNum is failed.");
          return STATUS_UNSUCCESSFUL;
        }
        folder.Allocate(KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_DIR_BYTES, jov::PoolTag("FMqM"));
        if (!folder.Buffer) {
          YmfsLog(1, 'E', Vcb, u"Buffer for fsmeta dir is no memory");
          return STATUS_INSUFFICIENT_RESOURCES;
        }
        auto* path = static_cast<PWSTR>(folder.Buffer);
        NTSTATUS status = RwkfsrCacheFileCheckUseWorkItem(Vcb, path, FSCACHE_DIR_BYTES);
        if (!NT_SUCCESS(status)) {
          set(UseCache, false);
          YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFilePreCheck is failed STS=0x%X", status);
          return status;
        }
        status = RwkfsrCacheFileOpenUseWorkItem(Vcb, FALSE, path, FSCACHE_DIR_BYTES);
        if (NT_SUCCESS(status)) {
          UCHAR recreated = 0;
          status = RwkfsrCacheFileCoherentCheck(IrpContext, Vcb, FSCACHE_DIR_BYTES, path, &recreated);
          set(UseCache, NT_SUCCESS(status));
          set(NewlyCreated, recreated != 0);
        } else if (status == STATUS_NO_SUCH_FILE || status == STATUS_OBJECT_NAME_NOT_FOUND) {
          status = RwkfsrCacheFileOpenUseWorkItem(Vcb, TRUE, path, FSCACHE_DIR_BYTES);
          set(UseCache, false);
          set(NewlyCreated, NT_SUCCESS(status));
        } else {
          set(UseCache, false);
          set(NewlyCreated, false);
        }
        return status;
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"RwkfsrFsManagementCache EXCEPTION %x", code);
        return code;
      });
}

NTSTATUS RwkfsrFsManagementCacheAdjustForMount(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR UseCache,
                                               UCHAR NewlyCreated) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrFsManagementCacheAdjustForMount Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->LvidInfo.Integrity == 0) {
    // The metadata close that follows writes the record.
    YmfsLog(1, 'I', Vcb, u"Leave FS cache incoherent because LVID opened.");
    return STATUS_SUCCESS;
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (NewlyCreated) {
    UCHAR image[YMFS_CM_IMAGE_SIZE] = {};
    status = RwkfsrReadAttributeForCM(IrpContext, Vcb, image, sizeof(image), TRUE, FALSE);
    if (!NT_SUCCESS(status)) {
      // Without the cartridge's value the new cache could never become coherent.
      YmfsLog(1, 'I', Vcb, u"FS Management Cache Close");
      RwkfsrFsManagementCacheClose(Vcb);
      RwkfsrFsManagementCacheDelete(IrpContext, Vcb);
      return status;
    }
    status = RwkfsrFsManagementCacheWriteVUVI(IrpContext, Vcb, image + YMFS_CM_ATTRIBUTE_1500_VALUE);
    if (NT_SUCCESS(status)) RwkfsrFsManagementCacheFlush(IrpContext, Vcb);
  }
  if (UseCache) {
    status = RwkfsrFsManagementCacheUpdateVUVI(IrpContext, Vcb);
    if (NT_SUCCESS(status)) RwkfsrFsManagementCacheFlush(IrpContext, Vcb);
  }
  return status;
}
