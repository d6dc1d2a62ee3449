// The FS-management cache: one local file per cartridge medium that keeps copies of the medium's
// file-system management data, so that a later mount of the same medium reads them locally.
//
// The file lies in the folder of the registry value "FsCacheFilePath" and is named by the medium's
// serial number. Its regions (byte offsets):
//   0x000000  VUVI record: the 128-byte value of cartridge-memory attribute 1500h
//   0x008000  cache-version record (3, 'C')
//   0x010000  first anchor, 0x020000 second anchor, 0x030000 volume descriptor sequence
//   0x040000  logical volume integrity sequence (integrity descriptor, terminating descriptor)
//   0x050000  metadata file entries, 32 blocks (digest table FE)
//   0x060000  media-information records and the defect list
//   0x100000  the metadata partition, block n at 0x100000 + n * 2048 (digest table Extent)
//
// Layers, bottom up: the container (fs_cache_file.cpp: folder, limits, pruning, open, close, flush,
// truncate, delete), its reads, writes and block digests (fs_cache_io.cpp), the container's operations
// run on system work items while the caller waits (fs_cache_work.cpp), the checked operations the rest
// of the driver calls (fs_cache_access.cpp), the cache's own records (fs_cache_records.cpp), the
// coherence check with cartridge memory (fs_cache_coherence.cpp) and the set-up at mount
// (fs_cache_mount.cpp).
//
// The cache is trusted at mount only while its VUVI record equals attribute 1500h on the cartridge.
// Opening the volume for writing advances an update counter inside the attribute; only a metadata
// close copies the new value into the cache, so a crash in between makes the next mount purge it.
#pragma once

#include "drive/cartridge_memory.h"
#include "kernel/kernel.h"
#include "structures/ymfs_procs.h"

// ---- Layout ----

constexpr ULONG64 FSCACHE_VUVI_OFFSET = 0;
constexpr ULONG FSCACHE_VUVI_SIZE = 128;
constexpr ULONG FSCACHE_VUVI_CRC_LENGTH = 126;
constexpr ULONG64 FSCACHE_VERSION_OFFSET = 0x8000;
constexpr ULONG FSCACHE_VERSION_SIZE = 0x8000;
constexpr UCHAR FSCACHE_VERSION = 3;
constexpr UCHAR FSCACHE_VERSION_MARK = 0x43;  // 'C': written by a driver that knows the purge rule
constexpr ULONG64 FSCACHE_LVIS_OFFSET = 0x40000;
constexpr ULONG64 FSCACHE_FE_OFFSET = 0x50000;
constexpr ULONG FSCACHE_FE_BLOCKS = 32;
constexpr ULONG64 FSCACHE_MEDIA_INFO_OFFSET = 0x60000;
constexpr ULONG FSCACHE_MEDIA_INFO_SIZE = 0xA0000;
constexpr ULONG64 FSCACHE_EXTENT_OFFSET = 0x100000;
constexpr ULONG FSCACHE_BLOCK = 2048;
constexpr ULONG FSCACHE_PAGE = 4096;
constexpr ULONG FSCACHE_WINDOW = 0x10000;  // 32 blocks
constexpr ULONG FSCACHE_REGION = 0x10000;
constexpr ULONG FSCACHE_DIR_BYTES = 564;  // folder path buffers: 281 characters and the terminator
constexpr ULONG FSCACHE_NAME_MAX = 32;    // a cache file name: the medium serial number
constexpr ULONG FSCACHE_DIGEST_ENTRY = 3;
constexpr ULONG FSCACHE_RECORD_HEADER = 12;  // media-information record: 8-byte tag, u32 length
constexpr ULONG FSCACHE_RECORD_BUFFER = 0x8000;
constexpr ULONG FSCACHE_DFL_PACKAGE = 32772;
constexpr ULONG FSCACHE_CM_ATTRIBUTE_BUFFER = 140;
constexpr ULONG FSCACHE_CM_ATTRIBUTE_VALUE = 9;  // available length (4), id (2), format (1), length (2)

constexpr WCHAR FSCACHE_DRIVER_KEY[] =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovudfsr";

// Runs body under a handler that catches every raised status and hands it to onException, whose
// result becomes the result.
template <typename Body, typename OnException>
NTSTATUS FsCacheCatchAll(Body&& body, OnException&& onException) {
  return jov::SehTry(body, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, onException);
}

// Blocks of the Extent region a medium type allows: 2 GiB, 4 GiB less 1 MiB (0xF1), 8 GiB less 2 MiB (0xF2).
ULONG RwkfsrCacheFileExtentBlocks(PVCB Vcb);
// True when the name (UTF-16, Length bytes) is one the cache itself makes: 1 to 32 printable ASCII
// characters, no path or wildcard character, no period (cache files have no extension), no leading blank.
BOOLEAN RwkfsrCacheFileIsCacheName(PCUNICODE_STRING Name);

// ---- The container (fs_cache_file.cpp) ----

NTSTATUS RwkfsrCacheFileGetCacheDir(PVCB Vcb, PWSTR Output, ULONG OutputSize);
NTSTATUS RwkfsrCacheFilePreCheck(PVCB Vcb, ULONG OutputSize, PWSTR Output);
NTSTATUS RwkfsrCacheFileAjustCache(PVCB Vcb, HANDLE Folder, ULONG64 SizeLimit, LONG CountLimit, BOOLEAN Remove,
                                   PCUNICODE_STRING FolderPath);
NTSTATUS RwkfsrCacheFileOpen(PVCB Vcb, BOOLEAN Create, PCWSTR FolderPath);
NTSTATUS RwkfsrCacheFileClose(PVCB Vcb);
NTSTATUS RwkfsrCacheFileFlush(PVCB Vcb);
NTSTATUS RwkfsrCacheFileTruncate(PVCB Vcb, ULONG NewEnd);
NTSTATUS RwkfsrCacheFileDelete(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Reads the medium serial number into the volume again, with the current local time for a substitute.
BOOLEAN RwkfsrCacheFileReadSerialNumber(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Reads, writes and block digests (fs_cache_io.cpp) ----

NTSTATUS RwkfsrCacheFileRead(PVCB Vcb, ULONG Length, PVOID Destination, ULONG64 Offset);
NTSTATUS RwkfsrCacheFileWrite(PVCB Vcb, ULONG Length, const void* Source, ULONG64 Offset, BOOLEAN Flush);
NTSTATUS RwkfsrCacheFileWriteSub(PVCB Vcb, ULONG Length, const void* Source, ULONG64 Offset);
// Appends tag, length and value at 0x60000 + *RunningOffset; the offset advances only past a record
// that was written.
NTSTATUS RwkfsrCacheFileWriteMediaInfo(PVCB Vcb, const CHAR* Tag, ULONG Length, const void* Value,
                                       PULONG RunningOffset);
NTSTATUS RwkfsrCacheFileMetaDigestAllocate(PVCB Vcb);
void RwkfsrCacheFileMetaDigestSet(PVCB Vcb, ULONG Length, const void* Data, ULONG64 Offset);
BOOLEAN RwkfsrCacheFileMetaDigestCheck(PVCB Vcb, ULONG Length, const void* Data, ULONG64 Offset);
void RwkfsrCacheFileMetaDigestTruncate(PVCB Vcb, ULONG NewEnd);
void RwkfsrCacheFileMetaDigestClear(PVCB Vcb);
void RwkfsrCacheFileMetaDigestFree(PVCB Vcb);

// ---- The container's operations on system work items (fs_cache_work.cpp) ----

NTSTATUS RwkfsrCacheFileCheckUseWorkItem(PVCB Vcb, PWSTR Output, ULONG OutputSize);
NTSTATUS RwkfsrCacheFileOpenUseWorkItem(PVCB Vcb, BOOLEAN Create, PCWSTR FolderPath, ULONG FolderPathSize);
NTSTATUS RwkfsrCacheFileCloseUseWorkItem(PVCB Vcb);
NTSTATUS RwkfsrCacheFileDeleteUseWorkItem(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrCacheFileFlushUseWorkItem(PVCB Vcb);
NTSTATUS RwkfsrCacheFileTruncateUseWorkItem(PVCB Vcb, ULONG64 NewEnd);
void RwkfsrCacheCheckWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void RwkfsrCacheOpenUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void RwkfsrCacheCloseUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void RwkfsrCacheDeleteUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void RwkfsrCacheFlushUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
void RwkfsrCacheTruncateUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);

// ---- Checked operations for the rest of the driver (fs_cache_access.cpp) ----

NTSTATUS RwkfsrFsManagementCacheRead(PVCB Vcb, ULONG Length, PVOID Destination, ULONG64 Offset);
NTSTATUS RwkfsrFsManagementCacheWrite(PVCB Vcb, ULONG Length, const void* Source, ULONG64 Offset);
NTSTATUS RwkfsrFsManagementCacheFlush(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrFsManagementCacheTruncate(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG NewEnd);
NTSTATUS RwkfsrFsManagementCacheGetSize(PIRP_CONTEXT IrpContext, PVCB Vcb, LONGLONG* Size);
NTSTATUS RwkfsrFsManagementCacheClose(PVCB Vcb);
NTSTATUS RwkfsrFsManagementCacheDelete(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Records (fs_cache_records.cpp) ----

NTSTATUS RwkfsrFsManagementCacheAddVerInfo(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrFsManagementCacheUpdateVUVI(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Writes a 128-byte VUVI record; a failed write gives the cache up (close and delete).
NTSTATUS RwkfsrFsManagementCacheWriteVUVI(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Value);
NTSTATUS RwkfsrFsManagementCacheUpdateCoherent(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrFsManagementCacheUpdateMediaInfo(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrFsManagementCacheReadMediaInfo(PIRP_CONTEXT IrpContext, PVCB Vcb);
void RwkfsrFsManagementCacheClearInfo(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Coherence check at mount (fs_cache_coherence.cpp) ----

NTSTATUS RwkfsrCacheFileCoherentCheck(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FolderPathSize, PCWSTR FolderPath,
                                      PUCHAR Recreated);
NTSTATUS RwkfsrCacheFileVUVICrcCheck(const UCHAR* Record, ULONG CrcLength);
NTSTATUS RwkfsrCacheFileVersionCheck(const UCHAR* Record);
NTSTATUS RwkfsrCacheFileVUVIDataCheck(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Record);
NTSTATUS RwkfsrCacheFileYQE14880PurgeCheck(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* FirstRegion);
NTSTATUS RwkfsrCacheFileLVISCheck(PVCB Vcb, const UCHAR* Region);

// ---- Set-up at mount (fs_cache_mount.cpp) ----

NTSTATUS RwkfsrFsManagementCache(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR UseCache, PUCHAR NewlyCreated);
NTSTATUS RwkfsrFsManagementCacheAdjustForMount(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR UseCache,
                                               UCHAR NewlyCreated);

// ---- Services of other parts of the driver that the cache calls ----

// Reads a registry value of an open key into the buffer; *Length is the data size, 0 on failure.
NTSTATUS YmfsRegRead(HANDLE Key, PCWSTR KeyName, PCWSTR ValueName, ULONG BufferSize, PVOID Buffer, PULONG Length);
// Fills the volume's MediumSerialNumber from cartridge-memory attribute 0401h (or a substitute built
// from the local time given); TRUE when a serial number was stored.
BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT Year, USHORT Month, USHORT Day, USHORT Hour,
                                 USHORT Minute, USHORT Second, PVOID Output);
// One 32772-byte package of the medium's defect list, of the last written disc or of the disc of Slot
// (a disc other than the last written one is always asked of the drive).
NTSTATUS YmfsReadDefectList(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR PackageIndex, PVOID Buffer, USHORT Length,
                            ULONG Flag, ULONG Slot = LAST_WRITTEN_SLOT);
