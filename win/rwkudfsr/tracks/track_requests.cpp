// The writer's requests that move a mounted volume on to the next disc of its cartridge: CREATE (the
// privileged writer's, the volume stays open for writing on the new disc) and COMMIT (on a volume
// handle opened for writing; the eject lock is held throughout and the new disc's metadata is closed
// at the end).
//
// The caller is checked before anything of the volume changes. The end restores only what the request
// set for itself: the flush policy and the full-flush mark; the integrity and dirty state stay what
// the closes and the format left on the discs.
#include "control/private_controls.h"
#include "metadata_writer/metadata_writer.h"
#include "tracks/track_move.h"

NTSTATUS RwkfsrCreateNewTrack(PIRP_CONTEXT IrpContext, PIRP Irp, BOOLEAN Create) {
  RwkfsControlRequest request(IrpContext, Irp);
  PVCB Vcb = request.Vcb;
  YmfsLog(3, 'D', Vcb, u"Function Start");
  // COMMIT writes on the volume: a volume handle opened for writing (the code's access rule). CREATE
  // comes from the privileged writer on any of its handles.
  const bool openAllowed = Create ? (request.TypeOfOpen == UserFileOpen || request.TypeOfOpen == UserVolumeOpen)
                                  : request.TypeOfOpen == UserVolumeOpen;
  if (!openAllowed) {
    YmfsLog(1, 'E', Vcb, u"err type of open is not UserFileOpen.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"err Vcb is NULL.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (Create ? !request.CallerIsPrivileged()
             : (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && !request.CallerIsPrivileged()) {
    YmfsLog(1, 'E', Vcb, Create ? u"RWKFSCTL_CREATE_NEW_TRACK [STATUS_ACCESS_DENIED]"
                                : u"RWKFSCTL_COMMIT_NEW_TRACK [STATUS_ACCESS_DENIED]");
    return request.Complete(STATUS_ACCESS_DENIED);
  }
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', Vcb, u"err AccessMode is RAW.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (Vcb->TotalNumberOfDiscs == 0 || Vcb->LastWrittenSlot >= static_cast<ULONG>(Vcb->TotalNumberOfDiscs) - 1) {
    YmfsLog(1, 'E', Vcb, u"Vcb->LastWrittenSlot[%d] is Over Max Slot.", Vcb->LastWrittenSlot);
    return request.Complete(STATUS_DISK_FULL);
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, Vcb)) {
    YmfsLog(1, 'E', Vcb, u"Cannot acquire Vcb. %08X", STATUS_UNSUCCESSFUL);
    return request.Complete(STATUS_UNSUCCESSFUL);
  }
  jov::TerminationHandler releaseVcb([&] { ExReleaseResourceLite(&Vcb->VcbResource); });

  YmfsTrackMove move(IrpContext, Vcb, u"CreateNewTrack");
  move.StopUsingMediaInfo();
  bool ejectLocked = false;
  if (!Create) {
    const NTSTATUS locked = YmfsToggleMediaEjectDisable(IrpContext, Vcb, TRUE, FALSE);
    if (!NT_SUCCESS(locked)) {
      YmfsLog(1, 'E', Vcb, u"Cannot prevent media removal. Status=%08X", locked);
      return request.Complete(locked);
    }
    ejectLocked = true;
  }
  jov::TerminationHandler unlockEject([&] {
    if (ejectLocked) YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
  });
  // The metadata resource waits for the file-data writes in flight and keeps new ones out of the move.
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  jov::TerminationHandler releaseFlush([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });
  YmfsLog(1, 'I', Vcb, Create ? u"Start processing of CREATE_NEW_TRACK" : u"Start processing of COMMIT_NEW_DISC");

  const ULONG savedPolicy = Vcb->FsFlushPolicy;
  const ULONG savedFullFlush = Vcb->VcbState & VCB_STATE_FLAG_FULL_FLUSH;
  const UCHAR vdsUnlinked = Vcb->VdsUnlinked;
  NTSTATUS status = STATUS_SUCCESS;
  jov::TerminationHandler end([&] {
    Vcb->FsFlushPolicy = savedPolicy;
    Vcb->VcbState = (Vcb->VcbState & ~VCB_STATE_FLAG_FULL_FLUSH) | savedFullFlush;
    RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
    if (info.AccessMode != RWKFS_ACCESS_MODE_RAW && info.WriteProtectReasonFlags &&
        !(info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH)) {
      move.Mark(info.MountStatus, info.WriteProtectReasonFlags, RWKFS_ACCESS_MODE_RAW);
      if (!Vcb->DiskFull) RwkfsrSetAlarm(IrpContext, Vcb, 0);
    }
    if (!NT_SUCCESS(status) && Create && info.WriteProtectReasonFlags &&
        static_cast<LONG>(Vcb->InternalPreventEjectionCount) > 0) {
      YmfsReleaseInternalEjectLock(IrpContext, Vcb);
      Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_FULL_FLUSH);
    }
  });

  status = move.InvalidateCacheRecord();
  if (!NT_SUCCESS(status)) return request.Complete(status);

  if (Create) {
    const ULONG open = VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN;
    if (!Vcb->IsREMedium && Vcb->FsFlushPolicy == 0 && (Vcb->VcbState & open) != open) {
      YmfsLog(1, 'I', Vcb, u"Set VOLUME_DIRTY/LVID_OPEN flag. Vcb->FsFlushPolicy[0x%x] Vcb->VcbState[0x%x]",
              Vcb->FsFlushPolicy, Vcb->VcbState);
      Vcb->VcbState |= open;
    }
  } else {
    if (!(Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN)) {
      status = RwkfsrStatusOf([&] { return RwkfsSetLVIDsState(IrpContext, Vcb, TRUE); });
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"LVID Open failure Status = %08X", status);
        return request.Complete(status);
      }
    }
    Vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN;
  }

  // The old disc's metadata written out and closed; a failure stops the request before the next disc
  // is loaded, so that no disc is formatted from an incomplete image.
  status = move.FlushWithImage(u"Did not Metadata Full Flush. ");
  if (NT_SUCCESS(status)) {
    move.ClearAccessMode();
    status = RwkfsrStatusOf([&] {
      move.CloseCurrent(false);
      return STATUS_SUCCESS;
    });
    move.ClearAccessMode();
  }
  if (!NT_SUCCESS(status)) {
    move.Mark(RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, RWKFS_ACCESS_MODE_RAW);
    if (!Vcb->DiskFull) RwkfsrSetAlarm(IrpContext, Vcb, 0);
    return request.Complete(status);
  }

  bool guard = false;
  status = move.LoadNextSlot(true, &guard);
  if (!NT_SUCCESS(status)) return request.Complete(status);
  status = YmfsPrepareNewDisc(move, Vcb, false);
  // A new disc of another medium type: a type the driver knows refuses the move, any other is not a
  // medium the writer can use at all.
  if (status == STATUS_UNRECOGNIZED_VOLUME ||
      (status == STATUS_UNSUCCESSFUL && !YmfsIsKnownMediumType(Vcb->MountInfo.MediumType))) {
    status = STATUS_UNRECOGNIZED_MEDIA;
  }
  if (!NT_SUCCESS(status)) return request.Complete(status);
  status = move.ReadDescriptorCaches(0);
  if (status == STATUS_UNRECOGNIZED_VOLUME) status = STATUS_UNRECOGNIZED_MEDIA;
  if (NT_SUCCESS(status) && Create && vdsUnlinked) {
    status = RwkfsrStatusOf([&] { return RwkfsrVDSUnLink(IrpContext, Vcb); });
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"VDS Unlink Error Status = %08X\n", status);
      move.Mark(RWKFS_MOUNT_STATUS_METADATA_WRITE, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, RWKFS_ACCESS_MODE_RAW);
    }
  }
  if (Vcb->IsREMedium) {
    move.RecordLastWrittenSlot();
    const NTSTATUS dfl = move.MakeDefectMap();
    if (!NT_SUCCESS(dfl)) return request.Complete(dfl);
  }
  const NTSTATUS maps = move.PointMetadataMaps(true);
  if (!NT_SUCCESS(maps)) {
    status = maps;
    return request.Complete(status);
  }
  const ULONG64 rounded = (Vcb->Metadata.ExtSize + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE * YMFS_SECTOR_SIZE;
  Vcb->Metadata.ExtSize = rounded;
  Vcb->Metadata.MirrorExtSize = rounded;
  RwkfsrUpdateMetadataFileEntryForFsCache(IrpContext, Vcb);
  if (Vcb->IsREMedium) {
    const NTSTATUS dfl = move.MakeDefectMap();
    if (!NT_SUCCESS(dfl)) {
      status = dfl;
      return request.Complete(status);
    }
  }
  if (!Create) {
    Vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
    move.CloseCurrent(true, true);
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return request.Complete(status);
}
