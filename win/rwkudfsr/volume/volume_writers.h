// The writers of the volume structures: what the driver records in the descriptors where the UDF
// rules leave a choice (entity identifiers, positions, the six descriptors of a volume descriptor
// sequence, the integrity descriptor and the metadata file entries), the integrity sequence writer
// with the unique-ID update, the VDS writer and the metadata file entry builder, the repairs that
// rebuild a lost VDS or integrity sequence, the VDS unlink, and the volume size figures.
//
// One cartridge is one logical volume over the discs written so far: disc k is volume k + 1 of the
// set, partition reference k + 1 addresses its physical partition and reference 0 the metadata
// partition on the disc written last. Every descriptor is 2048 bytes per sector.
//
// Callers hold the Vcb exclusively; the drive steps take DriveCommandMutex themselves, except around
// YmfsUpdateVDS, whose callers hold it.
#pragma once

#include "structures/ecma167.h"
#include "structures/extent_map.h"
#include "support/kbuffer.h"
#include "volume/volume_descriptors.h"
#include "structures/ymfs_struc.h"

constexpr ULONG YMFS_PARTITION_START = 4096;
constexpr ULONG YMFS_METADATA_FE_RSN = 288;
constexpr ULONG YMFS_METADATA_MIRROR_FE_RSN = 304;
constexpr ULONG YMFS_LVIDS_SIZE = 0x10000;
constexpr ULONG YMFS_FS_CACHE_BLOCK_SIZE = 0x10000;
constexpr ULONG YMFS_RE_VDS_LSN = 256;  // first anchor, then the main VDS at 272
constexpr UCHAR YMFS_MEDIUM_F1 = 0xF1;
constexpr UCHAR YMFS_MEDIUM_F2 = 0xF2;
constexpr UCHAR YMFS_FILE_TYPE_METADATA = 250;
constexpr UCHAR YMFS_FILE_TYPE_METADATA_MIRROR = 251;

// The failure line of the drive steps.
constexpr PCWSTR YMFS_FUNCTION_ERROR = u"Function returns error.  Value is %08X";

inline ULONG YmfsRoundUp(ULONG Value, ULONG Unit) { return (Value + Unit - 1) / Unit * Unit; }

// Kinds of entity identifier.
constexpr ULONG YMFS_ENTITY_DOMAIN = 0;
constexpr ULONG YMFS_ENTITY_UDF = 1;
constexpr ULONG YMFS_ENTITY_IMPLEMENTATION = 2;
constexpr ULONG YMFS_ENTITY_PLAIN = 3;
constexpr ULONG YMFS_ENTITY_EXTENDED_ATTRIBUTE = 4;

// ---- Recorded structures (volume_structures.cpp) ----

// Clears the 32 bytes and writes the suffix of the kind and the identifier text of (kind, tag
// identifier); FALSE with the 32 bytes zero for a kind above 4.
BOOLEAN YmfsMakeEntityId(PVCB Vcb, PUCHAR Destination, ULONG Kind, USHORT TagIdentifier);

// Sectors kept free at the end of a write-once disc: 2560 (F2), 1152 (F1), 288 (other media).
ULONG YmfsEndReserveSectors(UCHAR MediumType);
// The sectors of the main VDS, the reserve VDS and the integrity sequence of a write-once disc.
ULONG YmfsMainVdsLsn(UCHAR MediumType);
ULONG YmfsReserveVdsLsn(UCHAR MediumType);
ULONG YmfsLvidsLsn(UCHAR MediumType);
// "now" as a recorded timestamp with the type and zone word of the volume's PVD recording time.
void YmfsNowTimestamp(PVCB Vcb, UdfTimestamp* Timestamp);

// What distinguishes an integrity sequence written at open or close from the one the restore writes.
struct YMFS_LVID_VALUES {
  ULONG Lsn;
  BOOLEAN Open;
  ULONG64 UniqueId;
  ULONG Partitions;  // N: at least 1; the free-space and size tables hold N entries
  ULONG MetadataSizeEntry;
  const UCHAR* ImplementationId;  // 32 bytes
  USHORT MinimumWriteRevision;
  USHORT MaximumWriteRevision;
};
// Builds the LVID at Buffer and the Terminating Descriptor after it (two sectors, cleared first);
// the recording time goes to LvidRecordingTime.
void YmfsBuildLvidSequence(PVCB Vcb, PUCHAR Buffer, const YMFS_LVID_VALUES& Values);
// Number of files of the LVID's implementation use.
ULONG YmfsLvidFileCount(PVCB Vcb);
// Whether an integrity write with this OpenRequest records the LVID open.
BOOLEAN YmfsLvidWrittenOpen(PVCB Vcb, const UCHAR* OpenRequest);

// The buffer size of an integrity sequence write: 256 KiB on F2 media, else Length brought up to a
// multiple of 64 KiB (at least one); *WriteUnit: 128 sectors on F2 when the volume information is
// written 512 KiB at a time, else 32.
ULONG YmfsLvidsBufferSize(PVCB Vcb, ULONG Length, PULONG WriteUnit);
// Renews the medium's maintenance change count when it is due with this integrity write.
void YmfsRenewMainteChangeCount(PIRP_CONTEXT IrpContext, PVCB Vcb);

// The drive steps of a volume information write on the last written disc. The reserve of F2 media:
// a failure is logged and the drive's cache synchronised. The verified write, then the cache
// synchronisation: a failed write is logged with WriteFailure (its status the one argument) and the
// cache synchronised; a failed synchronisation is logged with SyncFailure.
NTSTATUS YmfsReserveVolumeInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG Sectors);
NTSTATUS YmfsWriteVolumeInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Buffer, ULONG Lsn, ULONG Sectors,
                             ULONG WriteUnit, PCWSTR WriteFailure, PCWSTR SyncFailure);

// Renews a 64 KiB image kept for the FS-management cache with Length bytes of Source (at most the
// image's size). An image that cannot be allocated gives the FS-management cache up.
void YmfsKeepFsCacheImage(PVCB Vcb, KPooledBuffer* Image, const void* Source, ULONG Length);

// The compressed identifiers of the VDS. Each writes the dstring (compression ID, characters, the
// length byte last) into Field of FieldSize bytes.
// The volume label as a logical volume identifier (dstring of FieldSize bytes): compression ID 8 when
// every character is below U+0080, else 16; all zero for an empty label.
void YmfsPutLabel(PVCB Vcb, PUCHAR Field, ULONG FieldSize);
void YmfsMakeVolumeIdentifier(PVCB Vcb, PUCHAR Field);                // "JOVFS VOLnn"
// The Vcb keeps the volume set identifier's characters without the compression ID, as the mount reads them.
void YmfsMakeVolumeSetIdentifier(PVCB Vcb, ULONG MediaUniqueId, PUCHAR Field);  // also kept in the Vcb
void YmfsPutVolumeSetIdentifier(PVCB Vcb, PUCHAR Field);  // the one kept in the Vcb (128 bytes)
void YmfsMakeSerialLogicalVolumeIdentifier(PVCB Vcb, PUCHAR Field, ULONG FieldSize);
// The partition maps of the LVD for S = Slot: Map Table Length, the number of maps, the metadata
// map's volume sequence number and the type 1 maps. Returns the LVD's CRC length.
ULONG YmfsSetPartitionMaps(PUCHAR Lvd, ULONG Slot);

// ---- Integrity sequence and unique ID (lvid_writer.cpp) ----

NTSTATUS YmfsUpdateLVIDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG Length, KPooledBuffer* Buffer,
                         PUCHAR OpenRequest, UCHAR UpdateInfo);
NTSTATUS YmfsUpdateLvidInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Lvid, UCHAR JustWritten, UCHAR ApplyMountRules);
ULONG64 YmfsrUpdateUniqueId(PIRP_CONTEXT IrpContext, PVCB Vcb);
ULONG RwkfsCountGhostFiles(PVCB Vcb);

// ---- VDS writer and metadata file entries (vds_writer.cpp, metadata_fe_writer.cpp) ----

NTSTATUS YmfsUpdateVDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG ImageSize, UCHAR UpdateSpaceInfo,
                       ULONG WriteProtectRequest);
NTSTATUS YmfsUpdateMetadataFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Block, ULONG PreviousLocation,
                                     ULONG ClearLength, UCHAR FileType, ULONG ExtentBlock, ULONG64 ExtentLength);
NTSTATUS YmfsMakeShortAdsFromMcb(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG StartRun, ULONG MaxAdBytes, PLARGE_MCB Mcb,
                                 UdfShortAd* Ads, ULONG NextBlock, PULONG NextRun, PULONG AdBytes, PULONG Sectors,
                                 PUCHAR Overflow);
// The extended attribute area of a metadata file entry (YMFS_PREVLOC_EA_LENGTH bytes at Ea): the
// header with tag location Block and the "*Zarv JOVFS PrevLoc" attribute holding PreviousLocation.
constexpr ULONG YMFS_PREVLOC_EA_LENGTH = 80;
void YmfsBuildPrevLocAttribute(PVCB Vcb, PUCHAR Ea, ULONG Block, ULONG PreviousLocation);
void RwkfsrUpdateMetadataFileEntryForFsCache(PIRP_CONTEXT IrpContext, PVCB Vcb);
void YmfsMarkSpaceBitmapUsed(PUCHAR Bitmap, ULONG FirstBlock, ULONG64 Length);

// ---- Repairs and unlink (vds_repair.cpp) ----

NTSTATUS RwkfsrRepairVDS_R_AND_RE(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PVOID SenseBuffer,
                                  PULONG LastLba, PUCHAR Repaired, PUCHAR Failed);
NTSTATUS RwkfsrBuildVDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, ULONG BufferSize,
                          const TIME_FIELDS* LocalTime, USHORT TypeAndZone, ULONG LastLba, ULONG MediaUniqueId);
NTSTATUS RwkfsrRestoreLVIDS(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR OpenRequest);
NTSTATUS RwkfsrVDSUnLink(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Volume size (volume_size.cpp) ----

NTSTATUS YmfsGetVolumeSizeInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Damage, PULONG64 VolumeSize,
                               PULONG64 FreeSize, PULONG64 CurrentDiscSize, PULONG64 CurrentDiscFreeSize);

// ---- Services of other parts of the driver that these writers call ----

// Lsn - PhysicalPartition.StartLsn inside the partition; outside it raises STATUS_FILE_CORRUPT_ERROR.
ULONG YmfsGetRsnFromLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn);
// READ CAPACITY of the disc in Slot.
NTSTATUS RwkfsrReadCapacity(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot, PULONG LastLba,
                            PULONG BytesPerBlock, PIO_STATUS_BLOCK IoStatus);
// Rebuilds both anchor blocks of a rewritable disc in Buffer (at least 64 KiB; it holds the main block
// at the end) and leaves both sequences in the Vcb's images; writes nothing. STATUS_UNRECOGNIZED_VOLUME
// for a medium that is not rewritable; a rollback point outside the partition is refused with the
// images unchanged.
NTSTATUS RwkfsrRepairVDSRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, ULONG BufferLength,
                           const TIME_FIELDS* LocalTime, USHORT TypeAndZone, ULONG LastLba, ULONG VolumeSetNumber);
// The six descriptors of both sequence copies of the volume, the main copy (tag locations from MainLsn)
// in Buffer's first 32 KiB and the reserve copy (from ReserveLsn) in its second.
NTSTATUS YmfsBuildVdsCopies(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Buffer, const TIME_FIELDS* LocalTime,
                            USHORT TypeAndZone, ULONG LastLba, ULONG MediaUniqueId, ULONG MainLsn, ULONG ReserveLsn);
