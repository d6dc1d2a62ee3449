// The partial rewrite of a directory's FIDs: only the FID extents that changed are written again.
//
// A directory planned extent by extent keeps a list of FID extent records (FcbEntryList): runs of its FID
// stream that keep their place on the disc (ImageVsn 0) and runs given a new place in the metadata write
// plan (ImageVsn = the plan key). The directory's whole FID stream is first rebuilt in a file-backed
// image, laid out exactly as across its extents; the changed extents are then copied from it into the
// metadata image.
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

// One run of a directory's FID stream as planned: Vsn (first sector of the stream), Position (RSN * 128),
// SectorCount, ImageVsn (plan key; 0 = keeps its place, not rewritten). 32 bytes, pool tag "MqFL".
struct FID_EXTENT_ENTRY {
  LIST_ENTRY Links;  // in the directory's FcbEntryList
  ULONG Vsn;
  ULONG Position;
  ULONG SectorCount;
  ULONG ImageVsn;
};
using PFID_EXTENT_ENTRY = FID_EXTENT_ENTRY*;
constexpr ULONG YMFS_FID_EXTENT_UNPLACED = 0xFFFFFFFF;  // Position of a run still to be placed

// A new zeroed record appended to the directory's list; null when the pool refuses it.
PFID_EXTENT_ENTRY YmfsAppendFcbEntry(PDCB Dcb);
// YmfsFreeFcbEntryList (declared with the control-block life cycle) empties the list.

// The directory's FID stream into FidImage (already allocated): the parent entry and every recorded
// child, each tagged with the RSN of the sector holding its first byte across the runs of ExtMcb.
// FIDs that end at or before byte From of the stream are not built (the image holds zeros up to the
// sector of the first FID built); *ImageLength counts them all. Failures are returned, never raised.
NTSTATUS RwkfsMakeFidImage(PIRP_CONTEXT IrpContext, PDCB Dcb, KGlobalBufferUseFile* FidImage, PLONG ImageLength,
                           ULONG From = 0);

// Writes the marked extents of the directory's FcbEntryList into MetadataExtImage (mirrored to the
// management cache, listed in the volume's image extents). *BytesRewritten receives the bytes written
// (0 on any failure). The list is emptied on every way out. A bad directory returns
// STATUS_UNSUCCESSFUL; every other failure raises STATUS_FILE_CORRUPT_ERROR.
NTSTATUS YmfsMakeOutlinePartialFidsFromDcbSub(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB McbWritingDataLocation,
                                              KGlobalBufferUseFile* MetadataExtImage, PLONG BytesRewritten);
// One marked extent: SectorCount sectors of FidImage at ImageOffset, written at the image sector that
// McbWritingDataLocation gives ImageVsn; Position / 128 is its RSN.
void YmfsMakeOutlinePartialFidsFromDcbSubSub(PIRP_CONTEXT IrpContext, PDCB Dcb, PLARGE_MCB McbWritingDataLocation,
                                             KGlobalBufferUseFile* MetadataExtImage, KGlobalBufferUseFile* FidImage,
                                             ULONG ImageOffset, ULONG SectorCount, ULONG Position, ULONG ImageVsn,
                                             PLONG BytesRewritten);
