// The mount's readers of the volume structures of a write-once disc: the recognition area and its
// repair, the two anchors, the two copies of the volume descriptor sequence, the integrity sequence,
// the metadata file entries and the image of the metadata file; and the comparison that lets the
// metadata writer skip an unchanged descriptor.
//
// Everything these readers take from the disc or from the FS-management cache is untrusted: every
// length, count and position a descriptor carries is bounded before it is used.
#pragma once

#include "structures/ecma167.h"
#include "support/kbuffer.h"
#include "structures/ymfs_struc.h"

// Mount status values of the volume structure readers.
constexpr ULONG RWKFS_MOUNT_STATUS_NOT_FORMATTED = 0x80000010;
constexpr ULONG RWKFS_MOUNT_STATUS_CANNOT_READ = 0x80000030;
constexpr ULONG RWKFS_MOUNT_STATUS_NOT_SUPPORTED = 0x80000100;
constexpr ULONG RWKFS_MOUNT_STATUS_CANNOT_MOUNT = 0x80000200;
constexpr ULONG RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED = 0x00000200;

constexpr ULONG VCB_STATE_FLAG_METADATA_PARSED = 0x00000200;

// Positions of the FS-management cache blocks these readers fill.
constexpr ULONG64 YMFS_FS_CACHE_AVDP1 = 0x10000;
constexpr ULONG64 YMFS_FS_CACHE_AVDP2 = 0x20000;
constexpr ULONG64 YMFS_FS_CACHE_VDS = 0x30000;
constexpr ULONG64 YMFS_FS_CACHE_LVIS = 0x40000;
constexpr ULONG64 YMFS_FS_CACHE_METADATA_FE = 0x50000;
constexpr ULONG64 YMFS_FS_CACHE_METADATA_IMAGE = 0x100000;

// The two images of the volume descriptor sequence that the VDS writer writes back, 32 KiB each.
constexpr ULONG YMFS_VDS_IMAGE_SIZE = 0x8000;
inline KPooledBuffer& MvdsCache(PVCB Vcb) { return Vcb->PhysicalPartition.VdsBuffers[0]; }
inline KPooledBuffer& RvdsCache(PVCB Vcb) { return Vcb->PhysicalPartition.VdsBuffers[1]; }

// TRUE for the write-once media; any other medium is marked raw as not supported, without the alarm.
BOOLEAN YmfsCheckWriteOnceMedium(PIRP_CONTEXT IrpContext, PVCB Vcb);

// The raw marking of the volume structure readers with its variants: MountStatus, AccessMode raw and
// the reason bit; the change logged with LogValue as its last number; the volume status report; while
// the volume is good and AllowRemoval is set, the drive's alarm code logged and the medium's removal
// allowed; the drive alarm unless the mount inhibits it. Returns STATUS_UNRECOGNIZED_VOLUME.
NTSTATUS YmfsMarkVolumeRawFor(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MountStatus, ULONG ReasonBit = 0x80000,
                              ULONG LogValue = 1, BOOLEAN AllowRemoval = TRUE);

// ---- Recognition area (vrs.cpp) ----

// Reads sectors 0-31 of the disc in the drive into Buffer (64 KiB) and accepts only the recognition
// sequence this driver records. A read failure is not fatal here: MountStatus 0x80000030 and success.
NTSTATUS YmfsParseVRS(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer* Buffer, UCHAR PassThroughFlag);
// The 64 KiB the repair writes when the recognition area cannot be read.
void YmfsMakeVRSImage(PUCHAR Image);
// Reads the recognition area of the disc in Slot; when it cannot be read, writes the image above there,
// up to MaxWriteMetaRetry times. Without a Vcb an unreadable area is only reported.
NTSTATUS YmfsCheckAndRepairPhysicalPartitionOf64Byte(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb,
                                                     ULONG Slot, ULONG DriveType, BOOLEAN NoDiscChange);

// ---- Anchors (anchors.cpp) ----

// A bad anchor of a writable volume is rebuilt from the good one and written back only when MayRepair
// (the caller knows the volume as this system's); otherwise, or when every write fails, the volume is
// protected with reason 0x100.
NTSTATUS YmfsParseAVDP(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, ULONG VolumeSectors, UCHAR PassThroughFlag,
                       UCHAR FromFsCache, UCHAR ToFsCache, BOOLEAN MayRepair = TRUE);
// Makes Bad a copy of the anchor Good for its own position Lsn: identifier, version, serial number and
// both extents copied, CRC length 496, CRC and checksum recomputed; the rest of Bad is kept.
void YmfsRebuildAnchor(UdfAnchorVolumeDescriptorPointer* Bad, const UdfAnchorVolumeDescriptorPointer* Good, ULONG Lsn);

// ---- Volume descriptor sequence (vds_parse.cpp) ----

NTSTATUS YmfsParseVDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, ULONG RvdsLsn, ULONG VdsSize,
                      PUCHAR DiscChangeNeeded, UCHAR PassThroughFlag, UCHAR FromFsCache, UCHAR ToFsCache);
// Walks the sequence in Image (at most one image of YMFS_VDS_IMAGE_SIZE bytes; the descriptor at byte
// i x 2048 lies at MvdsLsn + i) and keeps what the later parses need in the Vcb. Rewritable: the
// tests of a rewritable volume's sequence. SkipSlotChecks: the sequence is not tied to the disc in the
// drive. STATUS_UNRECOGNIZED_VOLUME (the volume marked raw where the test says so) on a refusal.
NTSTATUS YmfsWalkVdsImage(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Image, ULONG Length, ULONG MvdsLsn,
                          PUCHAR DiscChangeNeeded, BOOLEAN SkipSlotChecks, BOOLEAN Rewritable);
// TRUE when every whole sector within Length bytes of Block passes the tag check.
BOOLEAN YmfsCheckVdsCRCAndChecksum(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Length, const void* Block);
// Rewrites tag locations, CRC lengths, CRCs and checksums of a sequence image for the position Lsn.
NTSTATUS YmfsFixVDSLocation(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VdsSize, ULONG Lsn, PVOID FixedVDSBuffer);

// ---- Descriptor comparison (descriptor_compare.cpp) ----

// TRUE when Image and Disc hold the same descriptor apart from checksum, CRC and time stamps.
BOOLEAN YmfsCompareDescriptor(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT TagIdentifier, const void* Image,
                              const void* Disc, ULONG CompareSize);

// ---- Integrity sequence (lvids.cpp) ----

NTSTATUS YmfsParseLVIDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn, ULONG Length, KPooledBuffer* Buffer,
                        PULONG LvidRestoreCount, UCHAR PassThroughFlag, UCHAR FromFsCache, UCHAR ToFsCache);

// ---- Metadata file entries (metadata_entry.cpp) and the metadata file image (metadata_image.cpp) ----

// Reads the entry of FileType (250 metadata file, 251 mirror, 252 bitmap) at FeRsn through the two-slot
// block cache and builds the extent map and size of the metadata file or its mirror.
NTSTATUS YmfsParseMetadataFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR FileType, ULONG FeRsn, ULONG CheckLength,
                                    PULONG FirstExtentRsn, PULONG64 ExtSize, UCHAR PassThroughFlag,
                                    PULONG MetadataFeLsn, PUCHAR ModificationTime, UCHAR FromFsCache, UCHAR ToFsCache,
                                    PUCHAR ImplementationId);
// Empties the two slots of that block cache and frees their buffers, so that the next parse reads afresh.
void YmfsReleaseMetadataEntryCache(PVCB Vcb);

class KGlobalBufferUseFile;
// Copies the runs of the metadata file's (or, IsMirror, the mirror's) extent map into the image, the
// sector of metadata number RSN at byte RSN x 2048 of Image, or of the FS-management cache from
// 0x100000 when ToFsCache. With MetadataFeLsnLimit, nothing from that LSN on is copied.
NTSTATUS YmfsMapMetadataFile(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* Image, ULONG64 MetadataSize,
                             BOOLEAN IsMirror, BOOLEAN ToFsCache, PULONG MetadataFeLsnLimit);

// ---- Metadata file parse (metadata_parse.cpp) ----

// Builds the metadata image (unless FromFsCache), reads the File Set Descriptor sequence, creates the
// root and the whole FCB tree and counts files and directories against the volume's limits; a second
// call after success does nothing. Every failure leaves the volume with raw access.
NTSTATUS YmfsParseMetadataFile(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN UseMain, PWSTR LabelBuffer,
                               BOOLEAN FromFsCache, BOOLEAN ToFsCache, PULONG MetadataFeLsnLimit);

// ---- Missing entry search of a rollback mount (missing_entry_search.cpp) ----

// The salvage record built in Vcb->SalvageFileInfo: an 8-byte header (record count 1, record size R),
// then the record in the layout of the EFE cache file's records.
constexpr ULONG RWKFS_SALVAGE_HEADER = 8;

// Looks at the first metadata sector the rebuilt bitmap (given at its Number of Bits) still marks
// free: an Extended File Entry of a file not older than MinUniqueId is made reachable as "MissingFile"
// in the root (*FoundFcb) and gets a salvage record with its own descriptors. The metadata file is
// read from the FS-management cache or from Image.
NTSTATUS RwkfsrSearchMissingEXFE(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN FromFsCache, KGlobalBufferUseFile* Image,
                                 const UCHAR* Bitmap, ULONG64 MinUniqueId, PFCB* FoundFcb);
// Looks on the disc, from the end of the recorded data to the File Set Descriptor, for the directory
// whose identifier names MissingFcb and completes the salvage record with them; a search that finds
// none frees the record. Returns the status of the last disc read.
NTSTATUS RwkfsrSearchMissingFID(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB MissingFcb, PFCB LastDataFcb);

// ---- Services of other parts of the driver that these readers call ----

// Reads the drive's write-protection state and writes it back with Setting (drive types 5 to 13).
NTSTATUS YmfsControlWriteProtectionForMount(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG Setting,
                                            ULONG DriveType);

// Writes and verifies SectorCount sectors at Lsn of the disc in Slot, WriteUnit sectors per command.
NTSTATUS YmfsPerformDiskVerifyWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PVOID Buffer, ULONG Lsn,
                                    ULONG SectorCount, ULONG WriteUnit, BOOLEAN ReturnErrors,
                                    BOOLEAN ForceDirectWrite);
