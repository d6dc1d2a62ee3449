// File Identifier Descriptors (FIDs) of directories and stream directories: the FID of one entry, the
// sizes of a directory's FIDs, the FIDs inline in a directory's file entry or in its one FID extent of
// the metadata image, and the stream files of a file as the stream queries see them.
//
// A FID is 38 bytes, the compressed name, zero padding to a multiple of 4; its tag's location is the
// RSN holding its first byte. A directory's FIDs open with the parent entry (40 bytes).
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

constexpr ULONG YMFS_PARENT_FID_SIZE = 40;
constexpr ULONG YMFS_MAX_FID_SIZE = 296;  // the fixed part and a 255-byte name, padded
// Room for FIDs in a 2048-byte Extended File Entry without extended attributes.
constexpr ULONG YMFS_INLINE_FID_ROOM = 2048 - 216;

// Whether a child gets a FID in its directory: not when it is deleted on close (open handles or not),
// a ghost, reserved, or a stream directory. Every FID writer and the sizing use this one rule, so that
// the planned size and the written FIDs agree.
BOOLEAN YmfsFidIsRecorded(PFCB Child);

// The FID of a child (Parent FALSE) or the parent entry of a directory (Parent TRUE, Fcb = the entry it
// names) into Buffer (at least YMFS_MAX_FID_SIZE bytes; the padded length is written whole). Returns the
// padded length; a name longer than 255 compressed bytes raises STATUS_FILE_CORRUPT_ERROR.
ULONG YmfsMakeFidFromFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG TagLocation, BOOLEAN Parent, PUCHAR Buffer);
// The FID of one stream record of the file Fcb.
ULONG YmfsMakeFidofStreamFromFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG TagLocation, PUCHAR Buffer,
                                 PSTREAM_ENTRY StreamInfo);

// Total FID length of a directory (each recorded child's FidSize set on the way) and its link count
// (1 and one per subdirectory, at most 65535). Always TRUE.
BOOLEAN YmfsCalculateFIDLengthAndDirCount(PIRP_CONTEXT IrpContext, PDCB Dcb, PULONG TotalLength, PUSHORT LinkCount);
// The same for the stream directory of a file kept as stream records.
BOOLEAN YmfsCalculateFIDLengthAndDirCountofStream(PIRP_CONTEXT IrpContext, PFCB Fcb, PULONG TotalLength,
                                                  PUSHORT LinkCount);

// The FIDs of an inline directory into its entry's descriptor area (FeSize - AdsOffset bytes at
// Destination); returns their length. FIDs that do not fit raise STATUS_FILE_CORRUPT_ERROR.
ULONG YmfsMakeInlineFidsFromDcbSub(PIRP_CONTEXT IrpContext, PDCB Dcb, PUCHAR Destination);
// The FIDs of a file's stream directory kept as stream records, into the stream directory's entry.
ULONG YmfsMakeInlineFidsofStreamFromDcbSub(PIRP_CONTEXT IrpContext, PFCB Fcb, PUCHAR Destination);
// The FIDs of a directory kept in one FID extent at FidRsn, written into MetadataExtImage at the image
// sector McbWritingDataLocation gives FidImageVsn (and mirrored to the management cache); outside a full
// flush the extent is listed in the volume's image extents. Returns the FIDs' length.
ULONG YmfsMakeOutlineFidsFromDcbSub(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PDCB Dcb,
                                    PLARGE_MCB McbWritingDataLocation, KGlobalBufferUseFile* MetadataExtImage);

// The recorded stream files of stream directory Dcb that belong to Fcb, and their total size.
void RwkfsCalcStreamFileCountAndSize(PIRP_CONTEXT IrpContext, PFCB Fcb, PDCB Dcb, PULONG Count, PULONG64 TotalSize);
// The number of streams of a file and the name of the one at Index (its length in bytes in NameLength,
// at most 256 bytes of it copied to Name when given).
NTSTATUS RwkfsCalcStreamFileInfo(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG Index, PULONG Count, PULONG NameLength,
                                 PWCHAR Name);
// The first control block of the file's open stream directory, or null.
PFCB YmfsGetFirstChild(PFCB Fcb);
