// Building control blocks from the volume's descriptors: reading and checking a file entry, filling an
// FCB or DCB from its Extended File Entry, building a directory's children from its File Identifier
// Descriptors, named streams, and the salvage of files from the local EFE cache records.
//
// Everything read here comes from the medium or from local cache files and is untrusted: every length
// and offset taken from a descriptor is checked against the buffer it was read into before it is used.
#pragma once

#include "support/driver_pool.h"

#include "drive/drive_medium.h"
#include "structures/ecma167.h"
#include "structures/fcb_lifecycle.h"
#include "structures/ymfs_procs.h"

constexpr ULONG YMFS_NO_PLACE = 0xFFFFFFFF;  // FeRsn / FirstAedRsn: none

// MountStatus of a named stream whose entry has no place.
constexpr ULONG RWKFS_MOUNT_STATUS_STREAM_WITHOUT_PLACE = 0x80000600;

constexpr UCHAR YMFS_MEDIUM_TYPE_F2 = 0xF2;

// Where the copy of the metadata partition starts in the management cache file.
constexpr ULONG64 YMFS_FS_CACHE_META_OFFSET = 0x100000;

// One element of an FCB's HashEaList: a hash recorded in the product's hash extended attribute.
struct FILE_HASH_ENTRY {
  LIST_ENTRY Links;
  USHORT HashType;
  USHORT HashLength;
  UCHAR Hash[1];  // HashLength bytes
};
using PFILE_HASH_ENTRY = FILE_HASH_ENTRY*;
constexpr ULONG FILE_HASH_ENTRY_HEADER = offsetof(FILE_HASH_ENTRY, Hash);

// One entry of the EFE cache file as the mount's salvage hands it over, with its length: the salvage
// never reads outside it.
struct YMFS_SALVAGE_RECORD {
  const UCHAR* Data;
  ULONG Length;
};
using PYMFS_SALVAGE_RECORD = const YMFS_SALVAGE_RECORD*;

// Byte offsets in a salvage record.
constexpr ULONG SVG_AED_BLOCK_COUNT = 20;
constexpr ULONG SVG_STREAM_AED_BLOCK_COUNT = 22;
constexpr ULONG SVG_FID = 2072;
constexpr ULONG SVG_ENTRY = 4120;
constexpr ULONG SVG_FILE_AEDS = 6168;

// ---- Reading and checking a file entry (fe_read.cpp) ----------------------------------------------------

// Reads the entry of an FCB or DCB that still needs initialising from the global buffer, the management
// cache or the disc (main copy, then mirror), grades what it finds and fills the node. TRUE: keep the
// node (the caller removes it when FCB_STATE_BAD is set); FALSE: the caller deletes it. Raises
// STATUS_DISK_CORRUPT_ERROR after marking the volume raw.
BOOLEAN YmfsInitializeFcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, KGlobalBufferUseFile* GlobalBuffer,
                          BOOLEAN FromFsCache);
// Reads Length bytes (whole sectors) of metadata from the disc in the drive: at MainLsn, and when that
// fails and the volume has a usable mirror, at the mirror's copy of metadata sector Rsn.
enum class YmfsMetadataRead { Read, NoMirror, MirrorFailed };
YmfsMetadataRead YmfsReadMetadataSectors(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MainLsn, ULONG Rsn, PVOID Buffer,
                                         ULONG Length);
// Records the recovery record of a file whose parity stream reaches into its last data extent. FALSE
// only when the record cannot be allocated (the volume is then made read-only).
BOOLEAN YmfsDetectParityOverlap(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb);

// ---- Filling a control block from its Extended File Entry (fe_fill.cpp) ---------------------------------

// Entry points at the entry after its 16-byte tag; the entry is Fcb->FeSize bytes long.
BOOLEAN YmfsInitializeFcbOrDcbByFe(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry,
                                   KGlobalBufferUseFile* GlobalBuffer, BOOLEAN FromFsCache);
// Where a fill takes what lies outside the entry: the stream directory and the allocation extent
// descriptors come from the global buffer, the management cache or the disc, or, when salvaging, from
// the salvage record.
struct YmfsFillSource {
  KGlobalBufferUseFile* GlobalBuffer;
  BOOLEAN FromFsCache;
  PYMFS_SALVAGE_RECORD Salvage;
};
// The fill shared by YmfsInitializeFcbOrDcbByFe and the salvage; Readable bytes of the entry (tag
// included) can be read.
BOOLEAN YmfsFillFromEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry, ULONG Readable,
                          const YmfsFillSource& Source);
// Turns one area of allocation descriptors into runs of the FCB's ExtMcb. TRUE when the area ends with
// the place of the next allocation extent descriptor (*NextAedLsn, *NextAedLength); FALSE when the area
// is exhausted, a zero-length descriptor ends it or a run is refused.
BOOLEAN YmfsParseAllocationDescriptors(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Descriptors,
                                       ULONG Length, ULONG64* DataLength, ULONG64* AedLength, PULONG NextAedLsn,
                                       ULONG64* NextAedLength);

// ---- Building directory contents (dir_build.cpp) --------------------------------------------------------

// Initialises a directory from its entry and creates a node for every live FID; with BuildChildren the
// children are initialised at once (subdirectories recursively). MainFcb is given for a stream directory.
BOOLEAN YmfsInitializeDcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, KGlobalBufferUseFile* GlobalBuffer,
                          BOOLEAN BuildChildren, PFCB MainFcb, BOOLEAN FromFsCache);

// After a directory's own entry is read: false when its FIDs are not to be walked (it is unsupported or
// bad); prints the directory to the debugger when the volume asks for it.
bool YmfsDirectoryToBeWalked(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, PCSTR Routine, ULONG Line);
// Creates the FCB of a file FID (Fid points at its tag) below Dcb; a stream of a stream directory gets
// its main file, the next stream index and the stream flag.
PFCB YmfsCreateFileChild(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, ULONG FidSize, const UCHAR* Fid, PFCB MainFcb,
                         PULONG StreamCounter);

// ---- Named streams (streams.cpp) ---------------------------------------------------------------------------

// The first occurrence of "$StreamDir" (any case) in Length bytes of characters: TRUE and its byte offset.
BOOLEAN YmfsFindStreamDirName(const WCHAR* Characters, ULONG Length, PLONG Offset);
// The first occurrence of ":*": TRUE and its byte offset.
BOOLEAN YmfsFindStreamSeparator(const WCHAR* Characters, ULONG Length, PLONG Offset);
// For the privileged process, cuts a leading "\$\" of the create's file name to a single backslash.
NTSTATUS YmfsCheckDummiesAndExchangeName(PIO_STACK_LOCATION IrpSp, PVCB Vcb);
// The access masks of a create that the stream creation consults: what is still to be granted and what
// has been granted already (the create path keeps them in its access state).
struct YMFS_CREATE_ACCESS {
  ACCESS_MASK RemainingDesiredAccess;
  ACCESS_MASK PreviouslyGrantedAccess;
};
using PYMFS_CREATE_ACCESS = YMFS_CREATE_ACCESS*;
// ACCESS_SYSTEM_SECURITY is granted only to a caller that holds the security privilege; it then moves
// from the remaining to the granted access. FALSE refuses the request.
BOOLEAN YmfsSystemSecurityAllowed(PVCB Vcb, PYMFS_CREATE_ACCESS Access);
// Before a creation or open is refused for write protection: a protection with a hard reason (drive
// error, medium defect, cartridge memory, the driver) raises the hard error and flags the real device
// for verification.
void YmfsWriteProtectHardError(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Creates the stream directory of MainFcb under the name "$StreamDir".
IO_STATUS_BLOCK YmfsCreateNamedStreamDir(PIO_STACK_LOCATION IrpSp, PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject,
                                         PVCB Vcb, PUNICODE_STRING Name, PYMFS_CREATE_ACCESS Access, PFCB MainFcb);
// Creates a stream of MainFcb that was not found. A volume that refuses the creation raises
// STATUS_ACCESS_DENIED.
IO_STATUS_BLOCK YmfsCreateNamedStreamFile(PIO_STACK_LOCATION IrpSp, PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject,
                                          PFCB MainFcb, PVCB Vcb, PUNICODE_STRING StreamName,
                                          BOOLEAN OpenTargetDirectory, ULONG CreateDisposition,
                                          BOOLEAN CreateDirectory, BOOLEAN DirectoryOrTrailingBackslash,
                                          PYMFS_CREATE_ACCESS Access, USHORT ShareAccess, LONGLONG AllocationSize,
                                          ULONG FileAttributes, BOOLEAN IsPagingFile, BOOLEAN NoIntermediateBuffering,
                                          BOOLEAN DeleteOnClose, BOOLEAN TemporaryFile);
NTSTATUS YmfsSearchStream(PIRP_CONTEXT IrpContext, PUNICODE_STRING StreamName, BOOLEAN RelativeOpen, PDCB StreamDcb,
                          PBOOLEAN TrailingBackslash, PBOOLEAN FoundByShortName, PDCB* Parent, PFCB* Node);
// Fills a StreamEntry from a stream FCB; FALSE when either is missing.
BOOLEAN YmfsInitializeFcbSnapshot(PSTREAM_ENTRY Entry, PFCB StreamFcb);

// ---- Salvaged control blocks (salvage.cpp) ------------------------------------------------------------------

// Entry points at an entry block of the record (at its tag): the file's entry at SVG_ENTRY, the stream
// directory's entry (its FIDs inside it) for YmfsInitializeDcbForSVG. FALSE when the record does not hold
// what the entry names.

BOOLEAN YmfsInitializeFcbOrDcbForSVG(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry,
                                     PYMFS_SALVAGE_RECORD Record);
BOOLEAN YmfsInitializeFcbForSVG(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry,
                                PYMFS_SALVAGE_RECORD Record);
BOOLEAN YmfsInitializeDcbForSVG(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, const UCHAR* Entry,
                                BOOLEAN BuildChildren, PFCB MainFcb, PYMFS_SALVAGE_RECORD Record);
// The 2048-byte block at byte Offset of the record when it lies inside the record and carries an
// intact tag of the given identifier; otherwise logs why and returns nothing.
const UCHAR* YmfsSalvageBlock(PIRP_CONTEXT IrpContext, PVCB Vcb, PYMFS_SALVAGE_RECORD Record, ULONG64 Offset,
                              USHORT TagIdentifier);

// ---- Services of other parts of the driver -------------------------------------------------------------------

// The FID stream of a directory, read through its extent map into Buffer; *Size in: the directory's size.
BOOLEAN YmfsPerformDirectoryRead(PIRP_CONTEXT IrpContext, PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data,
                                 ULONG64* Size, KGlobalBufferUseFile* GlobalBuffer, BOOLEAN FromFsCache);
// Create a directory (with StreamDirectory: the stream directory of MainFcb) or a file (in a stream
// directory: a named stream of MainFcb) with its new entry and FID and its control block.
IO_STATUS_BLOCK YmfsCreateNewDirectory(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PVCB Vcb, PDCB Parent,
                                       PUNICODE_STRING Name, PYMFS_CREATE_ACCESS Access, ULONG Zero1,
                                       ULONG FileAttributes, ULONG Zero2, ULONG Zero3, BOOLEAN StreamDirectory,
                                       PFCB MainFcb, PVOID Extra);
IO_STATUS_BLOCK YmfsCreateNewFile(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PVCB Vcb, PDCB Parent,
                                  PUNICODE_STRING Name, PYMFS_CREATE_ACCESS Access, USHORT ShareAccess,
                                  LONGLONG AllocationSize, ULONG FileAttributes, BOOLEAN IsPagingFile,
                                  BOOLEAN NoIntermediateBuffering, BOOLEAN DeleteOnClose, BOOLEAN TemporaryFile,
                                  PFCB MainFcb);

