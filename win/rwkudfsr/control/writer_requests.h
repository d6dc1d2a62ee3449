// The requests with which the writer places data on the cartridge itself: the block ranges it reserves,
// verifies and scans, and the extents it hands to a file.
//
//   block_range.cpp      reserve and verify of a write range, the scan of a range
//   file_allocation.cpp  add, get, replace and reallocate a file's extents; the check of a file creation
//   file_allocation_rebuild.cpp  the cut of a file back to a block offset, the rebuild of a ghost file's
//                        extents
//   file_size.cpp        the sizes of a file whose allocation was rebuilt or cut
//   file_hash.cpp        the hash of a file's contents
//   custom_file_settings.cpp  a file's ICB type, permissions and writer allocation; its named streams
//   volume_settings.cpp  the drive's write cache flush, the writing of a cartridge-memory attribute
//   media_removal.cpp    the exclusive allocation mode, the prevention of medium removal
#pragma once

#include "control/private_controls.h"

// RWKFSCTL_VERIFY_RANGE and RWKFSCTL_RESERVE_WRITE_RANGE (the 12-byte range record on a volume handle).
NTSTATUS YmfsCtrlCommonProcess(PIRP_CONTEXT IrpContext, PIRP Irp, ULONG FsControlCode);
NTSTATUS RwkfsrScanRange(PIRP_CONTEXT IrpContext, PIRP Irp);

NTSTATUS YmfsCtrlAddFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlGetFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlReplaceFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlReplaceFileRange(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlReserveFileCreation(PIRP_CONTEXT IrpContext, PIRP Irp);

// A file's ICB type, permissions and writer allocation; its named streams (custom_file_settings.cpp).
NTSTATUS YmfsCtrlCustomizeFileSetting(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlQueryCustomFileSetting(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlGetFileAlternateStreamInfo(PIRP_CONTEXT IrpContext, PIRP Irp);

// The drive's write cache flushed for the writer; one cartridge-memory attribute written
// (volume_settings.cpp).
NTSTATUS YmfsCtrlSyncDriveCache(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrWriteAttribute(PIRP_CONTEXT IrpContext, PIRP Irp);

// The exclusive allocation mode and the prevention of medium removal (media_removal.cpp).
NTSTATUS YmfsCtrlEnterExclusiveAllocationMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlExitExclusiveAllocationMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlPreventMediaRemoval(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlAllowMediaRemoval(PIRP_CONTEXT IrpContext, PIRP Irp);

// The hash of a file's contents (file_hash.cpp).
NTSTATUS YmfsCtrlAddFileHashInfo(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlRemoveFileHashInfo(PIRP_CONTEXT IrpContext, PIRP Irp);

// The caller is the registered process of a volume in privileged mode.
BOOLEAN YmfsCallerIsPrivilegedWriter(PVCB Vcb);

// The writer's cut of a file it writes back to a block offset, and its rebuild of a ghost file's extents
// (file_allocation_rebuild.cpp).
NTSTATUS RwkfsrCtrlDeleteFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrRebuildFileAllocation(PIRP_CONTEXT IrpContext, PIRP Irp);

// The head of RWKFSCTL_REBUILD_FILE_ALLOCATION's input; TotalSpaceCount entries of
// RWKFS_FILE_ALLOCATION_ENTRY follow it, in file order.
#pragma pack(push, 1)
struct RWKFS_REBUILDING_SPACE_ENTRIES_HEAD {
  ULONG64 FileIndex;    // unique ID of the ghost file
  ULONG StreamIndex;    // 0: the file's data; 1: its named stream
  ULONG Reserved;
  LONGLONG FileSize;    // negative: the size is kept
  ULONG TotalSpaceCount;
};
#pragma pack(pop)
static_assert(sizeof(RWKFS_REBUILDING_SPACE_ENTRIES_HEAD) == 28);

// The sizes of a file whose allocation a request rebuilt or cut (the caller holds the Vcb and the Fcb
// exclusively): STATUS_INVALID_DEVICE_REQUEST for anything but a file, STATUS_INVALID_PARAMETER for a
// negative size or one past the allocation, STATUS_USER_MAPPED_FILE for a shrink of a mapped file.
NTSTATUS RwkfsrSetFileSize(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG NewFileSize,
                           ULONG64 NewAllocationSize);
// The size of the file's named stream; refused when the file has no named stream or several.
NTSTATUS RwkfsrSetFileSizeofStream(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, ULONG64 NewSize);
// Raises the valid data length of a file (or an open stream) whose runs were rebuilt from recorded
// data to its whole size, and passes the sizes to its cache map.
void RwkfsrMarkRebuiltDataValid(PIRP Irp, PFCB Fcb);
