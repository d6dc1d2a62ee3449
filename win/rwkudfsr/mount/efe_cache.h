// The EFE cache file of a rollback point: a local file that the maintenance utility's salvage writes,
// holding for each file the UDF descriptors that describe it, from which a rollback mount rebuilds the
// files its metadata no longer reaches.
//
// File layout (little-endian): a 24-byte header (record count at 4, byte size S at 8, NoNameCheck at
// 12, the rollback point's metadata file entry location at 16, CRC-32 of bytes 24 to S - 1 at 20), then
// the records back to back. A record: a 24-byte header (status byte at 15, FileAedCount at 20,
// ParityAedCount at 22), the parent directory's entry, the file's identifier, the file's entry, its
// allocation extent descriptors, and for a file with a stream directory the stream directory's entry,
// the parity stream's entry and its allocation extent descriptors, each in a 2048-byte block. The
// salvage record of a rollback mount in operation mode 1 has the same layout.
//
// The file lies on the local disk and is as untrusted as a medium: its size, its counts and every
// descriptor length are held against the bytes really read before they are used.
#pragma once

#include <cstring>

#include "structures/ymfs_struc.h"

constexpr ULONG RWKFS_EFE_HEADER_SIZE = 24;
constexpr ULONG RWKFS_EFE_FILE_INFO_NUM = 4;
constexpr ULONG RWKFS_EFE_FILE_SIZE = 8;
constexpr ULONG RWKFS_EFE_NO_NAME_CHECK = 12;
constexpr ULONG RWKFS_EFE_MFE_LOCATION = 16;
constexpr ULONG RWKFS_EFE_CRC = 20;

// Record offsets.
constexpr ULONG RWKFS_SVG_LOCATION = 0;
constexpr ULONG RWKFS_SVG_PARENT_LSN = 4;
constexpr ULONG RWKFS_SVG_FID_LSN = 8;
constexpr ULONG RWKFS_SVG_FID_OFFSET = 12;
constexpr ULONG RWKFS_SVG_HAS_STREAM = 14;
constexpr ULONG RWKFS_SVG_STATUS = 15;
constexpr ULONG RWKFS_SVG_FILE_LSN = 16;
constexpr ULONG RWKFS_SVG_FILE_AEDS = 20;
constexpr ULONG RWKFS_SVG_PARITY_AEDS = 22;
constexpr ULONG RWKFS_SVG_PARENT = 24;
constexpr ULONG RWKFS_SVG_FID = 2072;
constexpr ULONG RWKFS_SVG_ENTRY = 4120;
constexpr ULONG RWKFS_SVG_AEDS = 6168;
constexpr UCHAR RWKFS_SVG_STATUS_UNUSED = 0x80;  // the record did not lead to a new FCB

// Little-endian fields at any byte of a record or a descriptor.
template <class T>
T EfeCacheGet(const UCHAR* Bytes) {
  T value;
  std::memcpy(&value, Bytes, sizeof(value));
  return value;
}
template <class T>
void EfeCacheSet(UCHAR* Bytes, T Value) {
  std::memcpy(Bytes, &Value, sizeof(Value));
}

// The byte size of a record with its counts: without a stream directory 6168 + 2048 x FileAedCount,
// with one 10264 + 2048 x (FileAedCount + ParityAedCount).
inline ULONG64 RwkfsrSalvageRecordSize(ULONG FileAeds, ULONG ParityAeds, bool HasStream) {
  return HasStream ? 10264 + 2048ull * (FileAeds + ParityAeds) : 6168 + 2048ull * FileAeds;
}

// The byte size of the record at Record when its blocks lie within Available bytes, else 0. Its
// stream directory is told by the stream directory ICB length of the file's entry.
inline ULONG64 RwkfsrSalvageRecordLength(const UCHAR* Record, ULONG64 Available) {
  if (Available < RWKFS_SVG_AEDS) return 0;
  const ULONG fileAeds = EfeCacheGet<USHORT>(Record + RWKFS_SVG_FILE_AEDS);
  const ULONG parityAeds = EfeCacheGet<USHORT>(Record + RWKFS_SVG_PARITY_AEDS);
  if (Available < RwkfsrSalvageRecordSize(fileAeds, 0, false)) return 0;
  const bool stream = EfeCacheGet<ULONG>(Record + RWKFS_SVG_ENTRY + 152) != 0;
  const ULONG64 size = RwkfsrSalvageRecordSize(fileAeds, parityAeds, stream);
  return size <= Available ? size : 0;
}

// The rollback point's metadata file entry location: slot in bits 26-31, the entry's LSN / 32 below.
inline ULONG RwkfsrRollbackPointLocation(PVCB Vcb) {
  return (Vcb->RollbackPoint.SlotNumber << 26) | (Vcb->RollbackPoint.MetadataFELsn >> 5);
}

// The path of the EFE cache folder (IsFilePath FALSE; the folder is created when missing) or of the
// volume's EFE cache file, from the registry value "EFECacheFilePath" or the default folder.
NTSTATUS RwkfsrGetRegistoryEFECache(PVCB Vcb, PWSTR PathBuffer, ULONG PathBufferSize, BOOLEAN IsFilePath);

// Checks one record of Length bytes (Length covers at least the record's own blocks as its counts give
// them); TRUE when sound, with the parent's and the file's unique IDs, the stream flag and the name
// (Name->Buffer supplied by the caller, at least 256 characters). A name that cannot be translated
// sets the record's status byte to 1 and is no failure.
BOOLEAN RwkfsrCheckEFECacheFile(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Record, ULONG Length, PUCHAR HasStream,
                                PULONG64 ParentUniqueId, PULONG64 UniqueId, PUNICODE_STRING Name);

// Creates, under the right parent, an FCB for every file of the EFE cache file (Length bytes, its
// header already checked) that the tree lacks. Nothing it meets fails the mount.
NTSTATUS RwkfsrParseEFECacheFile(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR File, ULONG Length, UCHAR NoNameCheck);
