// File allocation requests: the writer's extents added to, replacing or reallocating a file's
// allocation (the file's ExtMcb in block mode), the new unique ID of a file opened for writing, and the
// access check of an open. The truncation of a file's allocation (YmfsTruncateFileAllocation, declared
// in ymfs_procs.h) is in file_truncate.cpp.
#pragma once

#include "structures/extent_map.h"

// Handle and file may take their allocation from the writer; the volume's allocation belongs to the
// privileged process alone.
constexpr ULONG CCB_FLAG_WRITER_ALLOCATION = 0x00004000;
constexpr ULONG FCB_STATE_WRITER_ALLOCATION = 0x00800000;
constexpr ULONG VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE = 0x00200000;

// FcbState bits the allocation changes set for the metadata writer.
constexpr ULONG FCB_STATE_ALLOCATION_ADDED = 0x00000002;
constexpr ULONG FCB_STATE_NEW_UNIQUE_ID = 0x80000000;

// FcbState bits the metadata writer reads: the file's entry and its extents are to be written again.
constexpr ULONG FCB_STATE_ENTRY_CHANGED = FCB_STATE_DELETE_PENDING_A;    // 0x02000000
constexpr ULONG FCB_STATE_EXTENTS_CHANGED = FCB_STATE_DELETE_PENDING_B;  // 0x04000000

// LSN of a writer's extent: BlockOffset + this.
constexpr ULONG YMFS_WRITER_BLOCK_BASE = 0x1000;

// The writer's records, as the private control requests pass them.
#pragma pack(push, 1)
struct RWKFS_FILE_ALLOCATION_ENTRY {
  ULONG ZoneId;  // slot, or YMFS_NO_SLOT: no place on this cartridge
  ULONG BlockOffset;
  ULONG NumberOfBlocks;
};
struct RWKFS_FILE_ALLOCATION_LIST {
  ULONG TotalSpaceCount;
  RWKFS_FILE_ALLOCATION_ENTRY Entries[1];  // TotalSpaceCount of them
};
struct RWKFS_FILE_ALLOCATION_REPLACEMENT {
  ULONG RunIndex;
  RWKFS_FILE_ALLOCATION_ENTRY Entry;
};
struct RWKFS_FILE_RANGE_REALLOCATION {
  ULONG BlockOffsetInFile;
  RWKFS_FILE_ALLOCATION_ENTRY Entry;
};
#pragma pack(pop)
static_assert(sizeof(RWKFS_FILE_ALLOCATION_ENTRY) == 12 && sizeof(RWKFS_FILE_ALLOCATION_REPLACEMENT) == 16 &&
              sizeof(RWKFS_FILE_RANGE_REALLOCATION) == 16);

// TRUE when the desired access asks only for rights the file's kind and attributes allow.
BOOLEAN YmfsCheckFileAccess(PIRP_CONTEXT IrpContext, ULONG FileAttributes, const ACCESS_MASK* DesiredAccess);
// Gives a file opened for writing a new unique ID (and its streams the same one) the first time its
// allocation changes; *Renewed := TRUE when it did.
NTSTATUS RwkfsrUpdateUniqueIdForOverwrite(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, BOOLEAN* Renewed);

// The three writer requests raise their failures (STATUS_ACCESS_DENIED, STATUS_INVALID_PARAMETER,
// STATUS_FILE_INVALID, ...) and leave the map as it was.
void YmfsAddFileAllocationManual(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject,
                                 const RWKFS_FILE_ALLOCATION_LIST* Request);
void YmfsReplaceFileAllocation(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject,
                               const RWKFS_FILE_ALLOCATION_REPLACEMENT* Request);
void YmfsReplaceFileRange(PIRP_CONTEXT IrpContext, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject,
                          const RWKFS_FILE_RANGE_REALLOCATION* Request);
// YmfsTruncateFileAllocation is declared with the control blocks' routines (ymfs_procs.h).

// The file's allocation is the mapped length of its map.
inline void YmfsSetAllocationFromMap(PFCB Fcb) {
  Fcb->Header.AllocationSize.QuadPart = LONGLONG{YmfsMcbGetMappedLength(&Fcb->ExtMcb, 0)} * YMFS_SECTOR_SIZE;
}
// A map whose length changed: the entry and the extents are written again, and a stream's main file's
// entry too.
inline void YmfsMarkAllocationLengthChanged(PFCB Fcb) {
  Fcb->FcbState |= FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
  if (YmfsIsStream(Fcb) && Fcb->MainFcb) Fcb->MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
}

