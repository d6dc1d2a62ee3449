// The medium work that ends privileged mode: the erase of a whole medium with its finishing step, and
// the back-track of a rewritable volume run on a system work item for the exit request that waits.
#pragma once

#include "format/format.h"

// Erases the medium and writes the new empty volume (write-once or rewritable, by the volume's kind).
NTSTATUS RwkfsrAutoEraseCommon(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG DriveType,
                               PIO_STATUS_BLOCK IoStatus);
// Finishes a successful erase: drive standby, clean volume state, write resources, cartridge-memory
// counts. Drive failures are raised.
void RwkfsrPostAllErase(PIRP_CONTEXT IrpContext, PVCB Vcb);

// The steps of the back-track of a rewritable volume (backtrack.cpp; the back-track itself,
// RwkfsrBackTrackRoutineRE, is declared with the mount's services in mount/mount_sequence.h).
// Overwrites the recognition area, the first anchor with the main sequence and the reserve sequence with
// the second anchor of the disc in the drive with zeros; at most MaxWriteMetaRetry + 1 passes.
NTSTATUS RwkfsrBackTrackEraseDiscRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject);
// Points the disc of Slot, in the drive, at the metadata file entry MetadEFELsn and the file set
// descriptor FSDLsn: both are checked first; the sequences, the integrity sequence and the cartridge
// memory's metadata position are rewritten. A rewrite that fails on every try fails the rollback.
NTSTATUS RwkfsrBackTrackRollbackDiscRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject, ULONG Slot,
                                       ULONG MetadEFELsn, ULONG FSDLsn);
// Writes LastWrittenSlot as the cartridge memory's last written slot (attribute 0D00h).
NTSTATUS RwkfsrUpdateSlotNumber(PIRP_CONTEXT IrpContext, PVCB Vcb);

// The record the exit request hands to the back-track's work item; the requester owns and frees it
// once Done is signalled.
struct RWKFS_BACKTRACK_WORK {
  PIRP_CONTEXT IrpContext;
  PIO_WORKITEM WorkItem;
  PVCB Vcb;
  ULONG FsFlushPolicy;
  KEVENT Done;
};
// The work item's routine: runs the back-track and signals Done whatever happens; a back-track that
// fails or raises leaves the progress record at failed.
void RwkfsrBackTrackWorkerRoutineRE(PDEVICE_OBJECT DeviceObject, PVOID Context);
// Queues the back-track of Policy on a delayed work item and waits for it; STATUS_INSUFFICIENT_RESOURCES
// when the work item or its record cannot be had.
NTSTATUS RwkfsrRunBackTrackOnWorkItem(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Policy);
// RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION: the progress record, read without the Vcb.
NTSTATUS RwkfsCtrlGetVolumeBackTrackInfoRE(PIRP_CONTEXT IrpContext, PIRP Irp);
