// The cartridge's eject by the driver: the eject button acted on by the volume cleaner, and an eject
// request the unit held back while the volume kept the medium locked, carried out once a volume taken
// out of writing lets the medium go.
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "fs_cache/fs_cache.h"
#include "support/error_log.h"

bool RwkfsrEjectMedium(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsLog(1, 'I', Vcb, u"FS Management Cache Close");
  RwkfsrFsManagementCacheClose(Vcb);
  const NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, IOCTL_STORAGE_EJECT_MEDIA, Vcb->TargetDeviceObject, nullptr,
                                               0, nullptr, 0, FALSE, TRUE, nullptr, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"IOCTL_STORAGE_EJECT_MEDIA %08X", status);
    return false;
  }
  YmfsLog(1, 'I', Vcb, u"IOCTL_STORAGE_EJECT_MEDIA");
  return true;
}

bool RwkfsrEjectHeldBackRequest(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (Vcb->VcbCondition != VcbGood) return false;
  // The unit reports a press of its button once; nothing asks again for a raw volume.
  BOOLEAN requested = FALSE;
  const NTSTATUS status = YmfsGetMediaEventStatus(IrpContext, Vcb, Vcb->TargetDeviceObject, FALSE, &requested, nullptr);
  if (!NT_SUCCESS(status) || !requested) return false;
  YmfsLog(1, 'I', Vcb, u"Eject request held back while the medium was locked");
  return RwkfsrEjectMedium(IrpContext, Vcb);
}
