// Metadata mapping and the builders of new entries.
//
// File entries, directory streams and allocation extent descriptors lie in the metadata partition,
// recorded as the metadata file (and its mirror) in the physical partition. The driver addresses them by
// metadata sector number (RSN) and reads them at a logical sector of the disc (LSN); the two metadata
// maps of the VCB, built at mount, convert between the two. Beside them: NT time <-> recorded timestamp,
// the Extended File Entry of a new file, the placeholder File Identifier Descriptor of a name, the
// write-protection test and the limit on the number of files and directories.
#pragma once

#include "structures/ecma167.h"
#include "structures/ymfs_struc.h"

// The LSN of a metadata sector (0xFFFFFFFF inside a hole). An RSN past the end of the map raises
// STATUS_FILE_CORRUPT_ERROR.
ULONG YmfsGetLsnFromMetadataRsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Rsn, BOOLEAN Mirror);
// The metadata sector recorded at an LSN, through the first run (in index order) that holds it; none
// raises STATUS_FILE_CORRUPT_ERROR.
ULONG YmfsGetMetadataRsnFromLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, BOOLEAN Mirror);

// Type 1 (local time) timestamps carry the zone offset; every other type is taken as UTC.
void YmfsNtTimeToUdfTimestamp(USHORT TypeAndTimezone, const LONGLONG* NtTime, UdfTimestamp* Timestamp);
// FALSE (output untouched) for a timestamp that names no valid date and time.
BOOLEAN YmfsUdfTimestampToNtTime(const UdfTimestamp* Timestamp, LONGLONG* NtTime);

// The fixed part of an Extended File Entry, in bytes; the builder fills and clears exactly this much.
constexpr ULONG YMFS_EFE_FIXED_SIZE = 216;
constexpr UCHAR YMFS_FILE_TYPE_NO_EXECUTE = 249;  // gets permissions without the execute bits
void YmfsInitializeNewEfe(PVCB Vcb, PUCHAR Entry, UCHAR FileType, ULONG64 UniqueId);

// The fixed part of a File Identifier Descriptor; the compressed name follows it.
constexpr ULONG YMFS_FID_FIXED_SIZE = 38;
// Largest placeholder the builder writes: the fixed part, a 255-byte name, rounded up to 4 bytes.
constexpr ULONG YMFS_DUMMY_FID_MAX_SIZE = 296;
// Builds the placeholder FID of a name into Fid (YMFS_DUMMY_FID_MAX_SIZE bytes); returns its size, a
// multiple of 4, or 0 for a name that cannot be recorded.
ULONG YmfsMakeDummyFid(PUCHAR Fid, BOOLEAN Directory, PCUNICODE_STRING Name, BOOLEAN EightBitOnly, ULONG IcbLocation,
                       ULONG UniqueId, BOOLEAN LongNameAllowance);

// The write-protect reasons that stop every change to the volume.
constexpr ULONG YMFS_WRITE_PROTECT_MASK = 0x00084101;
BOOLEAN YmfsIsVolumeWriteProtected(PVCB Vcb);
// TRUE when the volume may hold NewFiles and NewDirectories more entries.
BOOLEAN YmfsCheckFileNum(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG NewFiles, ULONG NewDirectories);
