// Places in the metadata write plan for the metadata of files, directories and named streams, and the
// update that writes their images there.
//
// Reallocation gives a changed entry's File Entry, its AEDs and (directories) its FID extents plan keys
// in the write plan and updates the control block's locations. The update then builds the entry's
// images at those keys. A file's named streams follow the file, through its open stream directory or
// through its stream records. Outside a full flush, a dirty entry that keeps its place on the disc
// still takes a plan key; SkipFeCount counts those, so that a new entry's RSN is its plan key less it.
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

// Kinds of entry (the mode argument), as the File Entry builder names them.
constexpr USHORT YMFS_REALLOC_NODE = 0;
constexpr USHORT YMFS_REALLOC_STREAM_DIRECTORY = 0x503;
constexpr USHORT YMFS_REALLOC_STREAM = 0x502;

// FcbState bits of the metadata writer.
constexpr ULONG YMFS_FCB_NOT_WRITTEN = 0x00000601;     // delete-on-close, ghost, reserved: never placed
constexpr ULONG YMFS_FCB_METADATA_DIRTY = 0x07400000;  // the entry's metadata must be rebuilt
constexpr ULONG YMFS_FCB_NEW_PLACE = 0x00400000;       // placed anew; children's parent entries change
constexpr ULONG YMFS_FCB_FIDS_GREW = 0x00010000;
constexpr ULONG YMFS_FCB_FIDS_REPLAN = 0x00020000;
constexpr ULONG YMFS_FCB_SUBDIRS_MOVED = 0x00080000;
constexpr ULONG YMFS_FCB_FID_CHANGED = 0x20000000;
constexpr ULONG YMFS_FCB_PENDING = 0x08000000;
constexpr ULONG YMFS_FCB_CLEARED_BY_UPDATE = 0x0F070000;

NTSTATUS YmfsReallocFileOrDirectoryMetadata(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PLARGE_MCB McbWritingDataLocation,
                                            PLARGE_MCB MetadataNewMainMcb, PLARGE_MCB MetadataNewMirrorMcb,
                                            PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN MoveExisting,
                                            BOOLEAN isBitmapUse, USHORT Mode, PSTREAM_ENTRY StreamInfo);
NTSTATUS YmfsReallocateFEFromMetadata(PIRP_CONTEXT IrpContext, PFCB Fcb, PLARGE_MCB McbWritingDataLocation,
                                      PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN isBitmapUse);
NTSTATUS YmfsReallocateFEofStreamFromMetadata(PIRP_CONTEXT IrpContext, PFCB Fcb, PLARGE_MCB McbWritingDataLocation,
                                              PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN isBitmapUse,
                                              USHORT Mode, PSTREAM_ENTRY StreamInfo);
NTSTATUS YmfsReallocateAEDFromMetadata(PIRP_CONTEXT IrpContext, PFCB Fcb, PLARGE_MCB McbWritingDataLocation,
                                       PULONG SkipFeCount, BOOLEAN isFlushAll, BOOLEAN isBitmapUse);
NTSTATUS YmfsReallocateAEDofStreamFromMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, PSTREAM_ENTRY StreamInfo,
                                               PLARGE_MCB McbWritingDataLocation, PULONG SkipFeCount,
                                               BOOLEAN isFlushAll, BOOLEAN isBitmapUse);
// The FIDs of a directory: inline in its entry, one new extent, or (outside a full flush, when only some
// 64 KiB blocks of its FID stream changed) its old extents with the changed blocks given new places,
// listed in its FcbEntryList.
NTSTATUS YmfsReallocateFIDFromMetadata(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB McbWritingDataLocation,
                                       PULONG SkipFeCount, BOOLEAN isFlushAll);

// Writes the images of one entry at its plan keys. *PartialFidsDone (optional) is set when a partial FID
// rewrite ran. FID failures raise; the others are returned.
NTSTATUS YmfsUpdateFileOrDirectoryMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB FcbOrDcb,
                                           KGlobalBufferUseFile* MetadataExtImage, PLARGE_MCB McbWritingDataLocation,
                                           BOOLEAN isFlushAll, PBOOLEAN PartialFidsDone, BOOLEAN KeepPending,
                                           USHORT Mode, PSTREAM_ENTRY StreamInfo);

// The stream control block of the file's open stream directory that a stream record describes (the
// same name), or null.
PFCB YmfsStreamFcbOfRecord(PFCB Fcb, PSTREAM_ENTRY StreamInfo);
