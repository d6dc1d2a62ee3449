// The metadata space and the rebuild of the metadata file's extent map.
//
// Metadata sectors are never overwritten in place: a changed file entry, identifier area or allocation
// extent gets a metadata sector number (RSN) from the metadata space, the not yet used RSNs at the end of
// the metadata file, handed out in increasing order together with the next sector of the metadata image.
// After the image has been written as one area at a new disc address, the metadata file's map (sector
// mode) is rebuilt so that every RSN held in the image maps to its new sector.
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

// The mapped sectors of a sector-mode map (holes left out): the size of a write plan's image.
ULONG64 YmfsMappedSectors(PLARGE_MCB Map);

// Adds the run (MetadataSpaceRsn -> MetadataSpaceImageSector, SectorCount sectors) to Mcb and advances
// both; STATUS_FILE_CORRUPT_ERROR with the space unchanged when the map refuses the run.
NTSTATUS YmfsExpandMcbFromMetadataSpace(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG SectorCount, PLARGE_MCB Mcb);

// YmfsTruncateMcbToMetadataSpace (declared with the control-block routines): drops every run of a
// sector-mode map from Vsn on; the dropped RSNs are not given back.

// Copies TargetMap into OutMap (holes left out) with the sectors [Vsn, Vsn + Count) mapped to NewLsn
// onwards, keeping the run's AD type. When a run held the range, RoomLeft = Room - Count and Append is
// FALSE; when none did, OutMap is a plain copy and Append is TRUE. A range that runs past the end of the
// run holding its start, or that starts in front of a run and reaches into it, is refused with
// STATUS_UNSUCCESSFUL and OutMap is left as it was; so is an empty TargetMap.
NTSTATUS YmfsFindAndReplaceMcb(ULONG Vsn, ULONG Count, PLARGE_MCB TargetMap, ULONG Room, ULONG NewLsn,
                               PLARGE_MCB OutMap, LONG* RoomLeft, BOOLEAN* Append);

// Rebuilds the metadata map MetadataMcb for an image written as one area from NewLsn on: each range of
// the image (from MetaImageSpaceList when RebuildFlag is set, else found by scanning the image's
// descriptor tags) is mapped to NewLsn + its image sector. A range below the map's end replaces the
// mapping there; a range past the end must continue the map exactly. *MetadataLength receives the mapped
// bytes of the result. On any failure the map is left exactly as it was and *MetadataLength is 0.
NTSTATUS YmfsRebuildMetadataMcb(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* MetadataExtImage,
                                ULONG NewLsn, PLARGE_MCB MetadataMcb, ULONG64* MetadataLength, BOOLEAN RebuildFlag);
