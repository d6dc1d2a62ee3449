// How many Allocation Extent Descriptor sectors a node needs, and whether the metadata file's own
// descriptors still fit its file entry.
//
// One allocation descriptor covers at most 524,256 sectors (1 GiB less 64 KiB); a longer run is written
// as several pieces. A run's pieces stay together in one descriptor area (file entry or AED), with room
// left for the continuation descriptor when more runs follow.
#pragma once

#include "structures/ymfs_procs.h"

constexpr ULONG YMFS_AD_PIECE_SECTORS = 524256;
constexpr ULONG YMFS_SHORT_AD_SIZE = 8;
constexpr ULONG YMFS_LONG_AD_SIZE = 16;
constexpr ULONG YMFS_AED_HEADER_SIZE = 24;
constexpr ULONG YMFS_AED_AD_ROOM = 2048 - YMFS_AED_HEADER_SIZE;  // 2024 bytes of descriptors per AED
// The descriptor area of the metadata file's Extended File Entry.
constexpr ULONG YMFS_METADATA_FE_AD_ROOM = 1752;

// The pieces a run of Sectors sectors is written as.
ULONG YmfsAdPieces(ULONG64 Sectors);

// AED sectors the node's ExtMcb needs beyond its file entry's descriptor area (FeSize - AdsOffset).
// A run whose pieces do not fit even an empty AED raises STATUS_DISK_FULL; a corrupt map (run 0 a hole
// and no run 1) raises STATUS_FILE_CORRUPT_ERROR. Always TRUE otherwise.
BOOLEAN YmfsCalculateADSectorSize(PIRP_CONTEXT IrpContext, PFCB FcbOrDcb, PULONG AedCount);
// The same for a named stream kept as a stream record (long descriptors, a 2048-byte entry).
BOOLEAN YmfsCalculateADSectorSizeofStream(PIRP_CONTEXT IrpContext, PSTREAM_ENTRY StreamInfo, PULONG AedCount);

// Whether the metadata file's map Mcb (sectors) is over the limits of its file entry, the medium's
// largest extent, the fragment limit MaxFsMetaFlg and (0xF1/0xF2 media) the growth of one partial flush.
// Always TRUE; the answer is in IsOver.
BOOLEAN YmfsIsADSectorSizeOverExFE(PIRP_CONTEXT IrpContext, PVCB Vcb, PLARGE_MCB Mcb, ULONG AdSize, ULONG ExtraAds,
                                   PBOOLEAN IsOver, BOOLEAN NoGrowthCheck);
