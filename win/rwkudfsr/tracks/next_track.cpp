// The move of a volume's writing to the disc of the next slot, while writing (RwkfsrWriteNextTrack)
// and at mount (RwkfsrMountNextTrack).
//
// Both routines load the next slot's disc, check that the drive holds it, that it is of the volume's
// medium type and blank, format it with a complete metadata image of the volume, read its volume
// descriptor sequences into the Vcb and point the metadata maps at its metadata area. The write-time
// move first writes the volume's metadata out and closes it on the current disc; a failure there stops
// the move and leaves the volume marked, so that no disc is formatted from an incomplete image. The
// mount-time move loads the previous disc back when it fails after the load and puts the Vcb's
// descriptor caches and metadata maps back with it.
#include "tracks/track_move.h"

#include "dispatch/dispatch.h"

NTSTATUS RwkfsrWriteNextTrack(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  NTSTATUS status = YmfsCheckMovePreconditions(IrpContext, Vcb, 'D', false);
  if (!NT_SUCCESS(status)) return status;
  YmfsLog(3, 'D', Vcb, u"Function Start");
  YmfsTrackMove move(IrpContext, Vcb, u"WriteNextTrack");
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;

  move.StopUsingMediaInfo();
  status = move.InvalidateCacheRecord();
  if (!NT_SUCCESS(status)) return status;

  const ULONG savedPolicy = Vcb->FsFlushPolicy;
  const ULONG savedState = Vcb->VcbState;
  // Only the bits this routine sets for itself go back on exit; the integrity and dirty state follow
  // what the closes and the format left on the disc.
  ULONG setHere = VCB_STATE_FLAG_FULL_FLUSH & ~savedState;
  bool openedHere = false;
  bool guardTookOver = false;
  jov::TerminationHandler exit([&] {
    Vcb->FsFlushPolicy = savedPolicy;
    Vcb->VcbState = (Vcb->VcbState & ~setHere) | (savedState & setHere);
    move.DecideAccess(guardTookOver);
  });

  if (Vcb->LabelChangePending & 1) {
    YmfsEnableWriteCmds(IrpContext, Vcb);
    Vcb->VcbState |= VCB_STATE_FLAG_FULL_FLUSH;
  }
  if (!(Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY)) setHere |= VCB_STATE_FLAG_VOLUME_DIRTY;
  Vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  if (!(Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN)) {
    YmfsOpenVolumeMetadata(IrpContext, Vcb, TRUE);
    openedHere = true;
    // The close on the new disc gives back what the open took.
    setHere &= ~VCB_STATE_FLAG_VOLUME_DIRTY;
  }

  // The metadata written out and its complete image built. A failure here stops the move: the next
  // disc would otherwise be formatted (for good, on write-once media) with an incomplete image.
  status = move.FlushWithImage(u"Just make Metadata Full Flush image.");
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Exception Occured. Flush Volume Metadata. Status=0x%X ", status);
    move.Mark(RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, RWKFS_ACCESS_MODE_RAW);
    return status;
  }

  move.ClearAccessMode();
  status = RwkfsrStatusOf([&] {
    move.CloseCurrent(false);
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(status)) {
    // The move stops here; the management cache may hold the state the failed close left behind, so
    // that none of it survives.
    YmfsLog(1, 'E', Vcb, u"Exception Occured. Close Volume Metadata. Status=0x%X ", status);
    move.Mark(RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, RWKFS_ACCESS_MODE_RAW);
    YmfsLog(1, 'I', Vcb, u"FS Management Cache Close");
    RwkfsrFsManagementCacheClose(Vcb);
    RwkfsrFsManagementCacheDelete(IrpContext, Vcb);
    return status;
  }
  move.ClearAccessMode();

  status = move.LoadNextSlot(true, &guardTookOver);
  if (!NT_SUCCESS(status)) return status;

  status = YmfsPrepareNewDisc(move, Vcb, false);
  if (!NT_SUCCESS(status)) return status;
  status = move.ReadDescriptorCaches(info.AccessMode);
  if (!NT_SUCCESS(status)) return status;
  status = move.PointMetadataMaps();
  if (!NT_SUCCESS(status)) return status;
  if (Vcb->IsREMedium) {
    move.RecordLastWrittenSlot();
    status = move.MakeDefectMap();
    if (!NT_SUCCESS(status)) return status;
  }
  RwkfsrUpdateMetadataFileEntryForFsCache(IrpContext, Vcb);
  if (openedHere) {
    RwkfsrStatusOf([&] {
      move.CloseCurrent(true);
      return STATUS_SUCCESS;
    });
    if (!(Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && Vcb->DiscChangeGuardDelayed) {
      YmfsLog(1, 'I', Vcb, u"disk system guard mode");
      RwkfsrSystemGurdDiscChange(IrpContext, Vcb);
    }
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrMountNextTrack(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN SkipOpen) {
  NTSTATUS status = YmfsCheckMovePreconditions(IrpContext, Vcb, 'E', true);
  if (!NT_SUCCESS(status)) return status;
  YmfsLog(3, 'D', Vcb, u"Function Start");

  // The move changes the volume under every open: without the Vcb resource it does not start.
  if (!YmfsAcquireExclusiveVcb(IrpContext, Vcb)) {
    YmfsLog(1, 'E', Vcb, u"Failed to acquire Vcb for disc change.");
    return STATUS_CANT_WAIT;
  }
  YmfsTrackMove move(IrpContext, Vcb, u"MountNextTrack");
  jov::TerminationHandler releaseVcb([&] { ExReleaseResourceLite(&Vcb->VcbResource); });
  move.StopUsingMediaInfo();
  // The metadata resource waits for the file-data writes in flight and keeps new ones out of the move.
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  jov::TerminationHandler releaseFlush([&] { ExReleaseResourceLite(YmfsMetadataResource(Vcb)); });

  status = STATUS_UNSUCCESSFUL;
  jov::TerminationHandler exit([&] {
    move.DecideAccess(false);
    if (!NT_SUCCESS(status) && move.SlotMoved()) {
      const ULONG old = move.OldSlot();
      YmfsLog(1, 'I', Vcb, u"revert slot to %02d", old);
      YmfsLockDriveCommands(Vcb);
      jov::TerminationHandler unlock([&] { YmfsUnlockDriveCommands(Vcb); });
      const UCHAR load[12] = {0xA6, 0, 0, 0, 0x03, 0, 0, 0, static_cast<UCHAR>(old)};
      const NTSTATUS revert =
          RwkfsrSendCdb(IrpContext, Vcb, load, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, kTrackMoveTimeoutLoad);
      if (NT_SUCCESS(revert)) {
        // The old disc is back, and with it the Vcb's picture of it; the failure of the move stays the
        // routine's answer.
        Vcb->SlotNumber = old;
        Vcb->LastWrittenSlot = old;
        move.RestoreOldDisc();
      } else {
        YmfsLog(1, 'E', Vcb, u"revert slot to Slot:%d disc load failed. Status = %08X", old, revert);
        status = revert;
      }
    }
    move.ReleaseSaved();
    YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  });

  status = move.InvalidateCacheRecord();
  if (!NT_SUCCESS(status)) return status;
  if (!SkipOpen) YmfsOpenVolumeMetadata(IrpContext, Vcb, TRUE);
  Vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;

  status = RwkfsrStatusOf([&] {
    move.CloseCurrent(false);
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(status)) {
    // The old disc keeps an open integrity sequence: the next disc is not formatted over it.
    YmfsLog(1, 'E', Vcb, u"Exception Occured. Close Volume Metadata. Status=0x%X ", status);
    move.Mark(RWKFS_MOUNT_STATUS_RAW, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
    return status;
  }
  move.ClearAccessMode();

  status = move.BuildFullImage();
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsUpdateMetadataExtBufferSub Err:%x", status);
    Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_RAW;
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
    status = STATUS_UNSUCCESSFUL;
    return status;
  }
  YmfsLog(2, 'D', Vcb, u"YmfsUpdateMetadataExtBufferSub Success.");

  move.SaveOldDisc();
  bool guard = false;
  status = move.LoadNextSlot(false, &guard);
  if (!NT_SUCCESS(status)) return status;
  status = YmfsPrepareNewDisc(move, Vcb, true);
  if (!NT_SUCCESS(status)) return status;
  status = move.ReadDescriptorCaches(RWKFS_ACCESS_MODE_RAW);
  if (!NT_SUCCESS(status)) return status;
  if (Vcb->IsREMedium) {
    move.RecordLastWrittenSlot();
    status = move.MakeDefectMap();
    if (!NT_SUCCESS(status)) return status;
  }
  status = move.PointMetadataMaps();
  if (!NT_SUCCESS(status)) return status;
  const ULONG64 rounded = (Vcb->Metadata.ExtSize + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE * YMFS_SECTOR_SIZE;
  Vcb->Metadata.ExtSize = rounded;
  Vcb->Metadata.MirrorExtSize = rounded;
  RwkfsrUpdateMetadataFileEntryForFsCache(IrpContext, Vcb);
  if (Vcb->IsREMedium) {
    status = move.MakeDefectMap();
    if (!NT_SUCCESS(status)) return status;
  }
  RwkfsrStatusOf([&] {
    move.CloseCurrent(true, true);
    return STATUS_SUCCESS;
  });
  status = STATUS_SUCCESS;
  return status;
}
