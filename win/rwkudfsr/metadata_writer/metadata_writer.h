// The volume metadata writer's entry points that other layers call: the integrity state of a volume
// opened for writing, the file-backed buffer I/O on work items and the recovery of file data from its
// recovery record. YmfsOpenVolumeMetadata is declared with the flush entry (drive/drive_medium.h),
// YmfsGetRsnFromLsn with the volume writers (volume/volume_writers.h) and RwkfsYqe4666RecoverData with
// the low-level I/O (drive/low_level_io.h).
#pragma once

#include "structures/ymfs_struc.h"
#include "support/global_buffer_use_file.h"

// ---- Integrity state (volume_open.cpp) ----

// Writes the LVID with the open (Open TRUE) or close integrity type under DriveCommandMutex, repeating
// a failed write up to MaxWriteMetaRetry times. Returns success; a failure is raised and marks the
// volume raw, except when the disc-change guard has taken the volume meanwhile.
NTSTATUS RwkfsSetLVIDsState(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Open);

// ---- File-backed buffer I/O on work items (buffer_file_io.cpp) ----

// One read or write (Write TRUE) of Length bytes at Offset of the file-backed buffer, done on a delayed
// worker thread while the caller waits. Returns the buffer's status, or STATUS_INSUFFICIENT_RESOURCES
// when the work item or its context cannot be had.
NTSTATUS RwkfsrPerformGlobalBufferUseFileUseRwWorkItem(PIRP_CONTEXT IrpContext, PVCB Vcb,
                                                       KGlobalBufferUseFile* Buffer, BOOLEAN Write, ULONG Offset,
                                                       ULONG Length, PVOID Data);
void RwkfsrKGlobalBufferUseFileWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
