// Placing a built metadata sector image: the metadata extent image that the metadata write reads, the
// management cache that mirrors it, and the volume's list of image extents.
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

// Writes Length bytes (whole sectors) at ImageSector of MetadataExtImage; a failed write is logged with
// WriteError (one %08x for the status) and returned. The bytes are then mirrored to the management cache
// at (Rsn + 512) * 2048 when the volume has one: a failed mirror is logged with CacheError, gives the
// cache up and does not fail the placement. Outside a full flush the extent (image sector, RSN) is
// listed in the volume's image extents; an overlapping extent raises.
NTSTATUS YmfsPlaceMetadataImage(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN isFlushAll,
                                KGlobalBufferUseFile* MetadataExtImage, const UCHAR* Data, ULONG Length,
                                ULONG ImageSector, ULONG Rsn, PCWSTR WriteError, PCWSTR CacheError);
