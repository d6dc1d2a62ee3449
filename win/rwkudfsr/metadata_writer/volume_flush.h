// Bringing the volume metadata to the disc: the write of the metadata image and of the metadata file
// entries, the volume flush with the volume-change event, the closes of write-once and rewritable
// volumes, and the two free-space pictures of a rewritable volume built from the control-block tree.
// YmfsFlushVolumeMetadataSub and the two closes are declared with the flush entry
// (drive/drive_medium.h), YmfsCloseNotifyEvent with the control-block routines
// (structures/fcb_lifecycle.h).
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

// The named event that tells the user-mode programs that a volume's metadata changed.
inline constexpr PCWSTR YMFS_VOLUME_CHANGE_EVENT = u"\\BaseNamedObjects\\RwkVolumeChangeNotifyEvent";

// ---- File metadata flush (file_metadata_flush.cpp) ----

// Writes the metadata image (the runs of McbWritingDataLocation) at the next writable address in
// chunks of up to 32 MiB, each written, flushed from the drive cache and verified; a failed chunk
// makes the whole image go again at a new address, up to MaxWriteMetaRetry more times. Then, with
// isFlushAll, the volume's metadata maps become the written area; otherwise MainMap and MirrorMap are
// rebuilt for it. A Trial without isFlushAll writes nothing and only rebuilds the two maps.
// Returns STATUS_SUCCESS only when everything asked for was done; a failure to write is raised
// (STATUS_DISK_FULL when the space is short, else STATUS_FILE_CORRUPT_ERROR), a few early refusals
// are returned.
NTSTATUS YmfsFlushFileMetadataSub(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Trial, BOOLEAN isFlushAll,
                                  KGlobalBufferUseFile* MetadataExtImage, PLARGE_MCB McbWritingDataLocation,
                                  PLARGE_MCB MainMap, PLARGE_MCB MirrorMap, PBOOLEAN WriteEntries,
                                  BOOLEAN InTrackOperation, BOOLEAN RebuildFlag);
// Writes the 64 KiB block of the two metadata file entries at StartLsn + Metadata.FeRsn (reserved on
// media 0xF1/0xF2, written, cache flushed, verified). A full flush skips a block that the disc already
// holds at that address. No retry; the status is returned.
NTSTATUS YmfsFlushMetadataFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Volume-change event (volume_flush.cpp) ----

// Opens (creating it if needed) the named notification event and sets it. The handle is kept until
// YmfsCloseNotifyEvent.
void YmfsOpenAndNotifyEvent(PCWSTR EventName);

// ---- Free-space pictures of a rewritable volume (space_pictures.cpp) ----

// The metadata bitmap (MetadataSpacePool): every metadata sector that the File Set Descriptor or a
// recorded node uses; FreeSpaceTable[0] becomes its free count.
NTSTATUS RwkfsrCreateMetadataBitmap(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Marks what one node (and its named streams) uses: metadata sectors in MetadataSpacePool (from
// MetadataBase), data sectors on the written disc in UnallocatedSpaceBitmap.
NTSTATUS RwkfsrSetFileAllocationToBitmap(PVCB Vcb, PFCB Fcb, ULONG MetadataBase);
// Takes the metadata file's own sectors (its entries, its extents, the metadata bitmap file) from
// UnallocatedSpaceBitmap.
NTSTATUS RwkfsrCreateUSB(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Services of neighbours that these writers call ----

// The metadata image rebuilt from the control-block tree into McbWritingDataLocation and
// MetadataExtImage (STATUS_NONE_MAPPED: nothing to write), and the head of the File Set Descriptor.
NTSTATUS YmfsUpdateMetadataExtBufferSub(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN isFlushAll,
                                        PLARGE_MCB McbWritingDataLocation, PLARGE_MCB MetadataNewMainMcb,
                                        PLARGE_MCB MetadataNewMirrorMcb, KGlobalBufferUseFile* MetadataExtImage,
                                        PBOOLEAN RebuildFlag, BOOLEAN isBitmapUse, BOOLEAN KeepPending);
// The File Set Descriptor and its Terminating Descriptor, built at the FSD's place in the write plan of
// the image (FsdVirtualRsn when VCB_STATE_FLAG_FULL_FLUSH is set, else FsdRsn) and mirrored to the
// management cache; a failed image write fails the call whatever the cache does.
NTSTATUS YmfsUpdateFSDwithMcb(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PVCB Vcb, PLARGE_MCB McbWritingDataLocation,
                              KGlobalBufferUseFile* MetadataExtImage);
// Rewrites the metadata file's first block (RSN 0) at the next writable address with its File Set
// Descriptor naming the current root directory, and remaps that block; the caller holds the volume's
// drive commands.
NTSTATUS YmfsUpdateHeadFSD(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Moves writing on to the next disc of the cartridge.
NTSTATUS RwkfsrWriteNextTrack(PIRP_CONTEXT IrpContext, PVCB Vcb);
// The rewritable space bitmaps on the disc: the Unallocated Space Bitmap reset to all free, the
// metadata bitmap and its file entry written, the Unallocated Space Bitmap written.
NTSTATUS RwkfsrInitUSB(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrUpdateMetadataBitmap(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS YmfsFlushMetadataBitmapFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrUpdateUSB(PIRP_CONTEXT IrpContext, PVCB Vcb);
