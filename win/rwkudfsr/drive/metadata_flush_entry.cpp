// The entry through which the request paths bring the volume metadata to the disc.
//
// Flush of the volume, the flush-buffers control code, the label change, dismount, lock, query-remove,
// shutdown and the device-control path all come here. A pending label change opens the metadata,
// writes and closes it and gives back the label change's eject lock; otherwise a dirty volume is
// flushed and closed and a volume with only its integrity descriptor open is closed. Afterwards a
// disc-change guard that waited for the metadata to close is entered, also when the writer raised.
// The writer marks the volume raw itself on failure; its status is returned.
#include <functional>

#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

void Flush(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  Vcb->FsFlushPolicy = 1;
  jov::TerminationHandler reset([&] { Vcb->FsFlushPolicy = 0; });
  YmfsFlushVolumeMetadataSub(IrpContext, Vcb, 0, 0, FALSE);
}

void Close(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (Vcb->IsREMedium) {
    YmfsCloseVolumeMetadataSubRE(IrpContext, Vcb, TRUE, 0, FALSE, TRUE);
  } else {
    YmfsCloseVolumeMetadataSub(IrpContext, Vcb, TRUE, 0, TRUE, nullptr);
  }
}

void WriteLabelChange(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  YmfsEnableWriteCmds(IrpContext, Vcb);
  const bool lvidOpen = Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN;
  YmfsOpenVolumeMetadata(IrpContext, Vcb, !lvidOpen);
  if (!lvidOpen) Vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
  Vcb->VcbState |= VCB_STATE_FLAG_METADATA_TO_WRITE | VCB_STATE_FLAG_VOLUME_DIRTY;
  Flush(IrpContext, Vcb);
  Close(IrpContext, Vcb);
  Vcb->LabelChangePending = FALSE;
  if (static_cast<LONG>(Vcb->PreventEjectionCount) > 0 && Vcb->LabelChangeEjectLock) {
    YmfsLog(2, 'D', Vcb, u"Vcb->PreventEjectionCount %08X", Vcb->PreventEjectionCount);
    YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
  }
  // The close may have given the lock back already.
  Vcb->LabelChangeEjectLock = FALSE;
}

NTSTATUS CatchAll(const std::function<void()>& body) {
  return RwkfsrStatusOf([&] {
    body();
    return STATUS_SUCCESS;
  });
}

}  // namespace

NTSTATUS RwkfsrFlushVolumeMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Acquire) {
  bool vcbAcquired = false;
  const NTSTATUS status = CatchAll([&] {
    if (Acquire) vcbAcquired = YmfsAcquireExclusiveVcb(IrpContext, Vcb);
    const bool wasDirty = Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY;
    const bool lvidOpen = Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN;
    if (Acquire) ExAcquireResourceExclusiveLite(&Vcb->DriveIoResource, TRUE);
    const NTSTATUS writeStatus = CatchAll([&] {
      if (Vcb->LabelChangePending) {
        WriteLabelChange(IrpContext, Vcb);
      } else if (wasDirty) {
        Flush(IrpContext, Vcb);
        Close(IrpContext, Vcb);
      } else if (lvidOpen) {
        Close(IrpContext, Vcb);
      }
    });
    if ((wasDirty || lvidOpen) && Vcb->DiscChangeGuardDelayed) RwkfsrSystemGurdDiscChange(IrpContext, Vcb);
    if (Acquire) ExReleaseResourceLite(&Vcb->DriveIoResource);
    if (!NT_SUCCESS(writeStatus)) ExRaiseStatus(writeStatus);
    Vcb->ForcedCleanRequest = FALSE;
    Vcb->CleanerRunCount = 0;
  });
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"EXCEPTION %x", status);
  if (vcbAcquired) ExReleaseResourceLite(&Vcb->VcbResource);
  return status;
}
