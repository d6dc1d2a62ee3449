// Allocation descriptors and Allocation Extent Descriptor (AED) images of a node's extent map.
//
// A directory's FID stream is described by short descriptors (RSN of the metadata partition); a file's
// or named stream's data by long descriptors (partition reference slot + 1, 0 for the metadata
// partition). The descriptors go first into the file entry's descriptor area; what does not fit goes
// into a chain of AEDs, one sector each, at AedRsn, AedRsn + 1, ... in the metadata write plan.
//
// When a StreamInfo record is given, the node is the file that owns the stream and every extent value
// (maps, size, descriptor offset, first AED) comes from the record.
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

// Writes descriptors of ExtMcb from run *McbIndex on into Buffer (BufferSize bytes) and returns the
// bytes written; *McbIndex is left at the first run not written and *AdCount counts the descriptors.
// A run keeps its pieces together, with room for a continuation descriptor when runs follow; the only
// exception is a file or stream with a single run, which is split: as many pieces as leave one slot for
// the continuation stay here, *NeedAed is set and the rest goes to the first AED.
ULONG YmfsMakeAdsFromExtMcb(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PUCHAR Buffer, ULONG BufferSize,
                            PULONG McbIndex, PULONG AdCount, PBOOLEAN NeedAed, PSTREAM_ENTRY StreamInfo);

// The pieces of a split single run that the file entry did not take (*AdCount of them were written
// there), into Buffer; returns the bytes written, 0 when nothing is left or the room is too small.
ULONG YmfsMakeAdsForAedFromExtMcb(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PUCHAR Buffer, ULONG BufferSize,
                                  ULONG McbIndex, PULONG AdCount, PSTREAM_ENTRY StreamInfo);

// One AED sector image at OwnRsn in Buffer (BufferSize bytes, zeroed). Runs left over after it are
// chained on to NextRsn; NextRsn 0 names the last AED of the chain, and runs left over then make the
// image fail (0 is returned). Returns 24 + the bytes of descriptors. A run that an empty AED cannot hold
// raises STATUS_DISK_FULL, as the AED sizing does.
ULONG YmfsMakeAedImage(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PUCHAR Buffer, ULONG BufferSize, PULONG McbIndex,
                       PULONG AdCount, ULONG OwnRsn, ULONG NextRsn, BOOLEAN ContinueSplitRun,
                       PSTREAM_ENTRY StreamInfo);

// Builds every AED the node's AllocMcb plans and writes it into MetadataExtImage at the image sector
// McbWritingDataLocation gives its RSN; a volume with a management cache gets a copy at (RSN + 512) *
// 2048 (a failed copy gives the cache up, never the image). Outside a full flush each AED is also listed
// in the volume's image extents.
NTSTATUS YmfsMakeAdsExtImagesFromFcb(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PFCB FcbOrDcb,
                                     PLARGE_MCB McbWritingDataLocation, KGlobalBufferUseFile* MetadataExtImage,
                                     PULONG McbIndex, PULONG AdCount, BOOLEAN ContinueSplitRun,
                                     PSTREAM_ENTRY StreamInfo);
