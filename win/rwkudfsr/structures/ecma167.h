// On-disc structures of ECMA-167 as the driver reads and writes them. Every field is little-endian
// and every structure is packed to its recorded size, so a structure can be copied to and from the
// sector bytes as it stands.
#pragma once

#include <bit>

#include "base/types.h"

static_assert(std::endian::native == std::endian::little, "on-disc structures are little-endian");

#pragma pack(push, 1)

// The 16-byte tag that opens every descriptor.
struct UdfDescriptorTag {
  // Descriptor kind: 2 anchor, 8 terminating, 257 file identifier, 266 extended file entry, ...
  USHORT TagIdentifier;
  USHORT DescriptorVersion;  // 3 on everything the driver writes
  UCHAR Checksum;            // byte sum of tag bytes 0..3 and 5..15
  UCHAR Reserved;
  USHORT TagSerialNumber;
  USHORT DescriptorCRC;  // CRC-CCITT of the CRCLength bytes after the tag
  USHORT CRCLength;
  ULONG TagLocation;  // logical sector or block at which the descriptor is recorded
};

// A recording date and time (12 bytes). TypeAndTimezone: type in bits 12-15 (1 = local time), the
// offset from UTC in minutes in bits 0-11 as a 12-bit two's-complement number.
struct UdfTimestamp {
  USHORT TypeAndTimezone;
  SHORT Year;
  UCHAR Month;
  UCHAR Day;
  UCHAR Hour;
  UCHAR Minute;
  UCHAR Second;
  UCHAR Centiseconds;
  UCHAR HundredsOfMicroseconds;
  UCHAR Microseconds;
};

// Extent types in the top two bits of an allocation descriptor's length word.
constexpr ULONG UDF_EXTENT_LENGTH_MASK = 0x3FFFFFFF;
constexpr ULONG UDF_EXTENT_TYPE_SHIFT = 30;
constexpr ULONG UDF_EXTENT_NEXT_AED = 3;  // the extent holds the next allocation extent descriptor

// A short allocation descriptor (8 bytes): a place in the partition of the entry.
struct UdfShortAd {
  ULONG ExtentLength;  // extent type in bits 30-31
  ULONG ExtentPosition;
};

// A long allocation descriptor (16 bytes): a place in a named partition, with 6 bytes of
// implementation use (flags, then the UDF unique ID).
struct UdfLongAd {
  ULONG ExtentLength;  // extent type in bits 30-31
  ULONG LogicalBlockNumber;
  USHORT PartitionReferenceNumber;
  USHORT ImplementationUseFlags;
  ULONG UdfUniqueId;
};

// The fixed part of an Extended File Entry (216 bytes); extended attributes and then allocation
// descriptors follow it.
struct UdfExtendedFileEntry {
  UdfDescriptorTag Tag;
  ULONG PriorRecordedNumberOfDirectEntries;
  USHORT StrategyType;
  UCHAR StrategyParameter[2];
  USHORT MaximumNumberOfEntries;
  UCHAR IcbReserved;
  UCHAR FileType;
  UCHAR ParentIcbLocation[6];
  USHORT IcbFlags;  // allocation-descriptor type in bits 0-2
  ULONG Uid;
  ULONG Gid;
  ULONG Permissions;
  USHORT FileLinkCount;
  UCHAR RecordFormat;
  UCHAR RecordDisplayAttributes;
  ULONG RecordLength;
  ULONG64 InformationLength;
  ULONG64 ObjectSize;
  ULONG64 LogicalBlocksRecorded;
  UdfTimestamp AccessTime;
  UdfTimestamp ModificationTime;
  UdfTimestamp CreationTime;
  UdfTimestamp AttributeTime;
  ULONG Checkpoint;
  ULONG Reserved;
  UdfLongAd ExtendedAttributeIcb;
  UdfLongAd StreamDirectoryIcb;
  UCHAR ImplementationIdentifier[32];
  ULONG64 UniqueId;
  ULONG LengthOfExtendedAttributes;
  ULONG LengthOfAllocationDescriptors;
};

// The fixed part of a File Identifier Descriptor (38 bytes); implementation use and then the
// compressed file identifier follow it, the whole rounded up to a multiple of 4 bytes.
struct UdfFileIdentifierDescriptor {
  UdfDescriptorTag Tag;
  USHORT FileVersionNumber;
  UCHAR FileCharacteristics;
  UCHAR LengthOfFileIdentifier;
  UdfLongAd Icb;
  USHORT LengthOfImplementationUse;
};

// The header of an Allocation Extent Descriptor (24 bytes); its descriptors follow it.
struct UdfAllocationExtentDescriptor {
  UdfDescriptorTag Tag;
  ULONG PreviousAllocationExtentLocation;
  ULONG LengthOfAllocationDescriptors;
};

// The extended attribute header descriptor (24 bytes) that opens an extended attribute area.
struct UdfExtendedAttributeHeader {
  UdfDescriptorTag Tag;
  ULONG ImplementationAttributesLocation;
  ULONG ApplicationAttributesLocation;
};

// The head of an implementation-use extended attribute (48 bytes); its implementation use follows.
struct UdfImplementationUseEa {
  ULONG AttributeType;  // 2048
  UCHAR AttributeSubtype;
  UCHAR Reserved[3];
  ULONG AttributeLength;
  ULONG ImplementationUseLength;
  UCHAR ImplementationIdentifier[32];
};

// A path component of a symbolic link (4 bytes); L_CI bytes of compressed identifier follow it.
struct UdfPathComponent {
  UCHAR ComponentType;
  UCHAR LengthOfComponentIdentifier;
  USHORT ComponentFileVersionNumber;
};

// --- Volume structures ---------------------------------------------------------------------------

// A character set specification (64 bytes): type 0 and "OSTA Compressed Unicode" on every volume.
struct UdfCharspec {
  UCHAR CharacterSetType;
  UCHAR CharacterSetInfo[63];
};

// An extent of whole sectors (8 bytes): length in bytes, then the first logical sector.
struct UdfExtentAd {
  ULONG Length;
  ULONG Location;
};

// Anchor Volume Descriptor Pointer (tag 2, 512 bytes).
struct UdfAnchorVolumeDescriptorPointer {
  UdfDescriptorTag Tag;
  UdfExtentAd MainVolumeDescriptorSequenceExtent;
  UdfExtentAd ReserveVolumeDescriptorSequenceExtent;
  UCHAR Reserved[480];
};

// Primary Volume Descriptor (tag 1, 512 bytes).
struct UdfPrimaryVolumeDescriptor {
  UdfDescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  ULONG PrimaryVolumeDescriptorNumber;
  UCHAR VolumeIdentifier[32];  // dstring
  USHORT VolumeSequenceNumber;
  USHORT MaximumVolumeSequenceNumber;
  USHORT InterchangeLevel;
  USHORT MaximumInterchangeLevel;
  ULONG CharacterSetList;
  ULONG MaximumCharacterSetList;
  UCHAR VolumeSetIdentifier[128];  // dstring
  UdfCharspec DescriptorCharacterSet;
  UdfCharspec ExplanatoryCharacterSet;
  UdfExtentAd VolumeAbstract;
  UdfExtentAd VolumeCopyrightNotice;
  UCHAR ApplicationIdentifier[32];
  UdfTimestamp RecordingDateAndTime;
  UCHAR ImplementationIdentifier[32];
  UCHAR ImplementationUse[64];
  ULONG PredecessorVolumeDescriptorSequenceLocation;
  USHORT Flags;
  UCHAR Reserved[22];
};

// Implementation Use Volume Descriptor (tag 4, 512 bytes) carrying the logical volume information.
struct UdfImplementationUseVolumeDescriptor {
  UdfDescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  UCHAR ImplementationIdentifier[32];  // "*UDF LV Info"
  UdfCharspec LviCharset;
  UCHAR LogicalVolumeIdentifier[128];  // dstring
  UCHAR LvInfo1[36];
  UCHAR LvInfo2[36];
  UCHAR LvInfo3[36];
  UCHAR ImplementationId[32];
  UCHAR ImplementationUse[128];
};

// Partition Header Descriptor (128 bytes): the Partition Contents Use of a "+NSR03" partition.
struct UdfPartitionHeaderDescriptor {
  UdfShortAd UnallocatedSpaceTable;
  UdfShortAd UnallocatedSpaceBitmap;
  UdfShortAd PartitionIntegrityTable;
  UdfShortAd FreedSpaceTable;
  UdfShortAd FreedSpaceBitmap;
  UCHAR Reserved[88];
};

// Partition Descriptor (tag 5, 512 bytes).
struct UdfPartitionDescriptor {
  UdfDescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  USHORT PartitionFlags;
  USHORT PartitionNumber;
  UCHAR PartitionContents[32];
  UdfPartitionHeaderDescriptor PartitionHeader;
  ULONG AccessType;
  ULONG PartitionStartingLocation;
  ULONG PartitionLength;
  UCHAR ImplementationIdentifier[32];
  UCHAR ImplementationUse[128];
  UCHAR Reserved[156];
};

// Logical Volume Descriptor (tag 6): 440 fixed bytes, then Map Table Length bytes of partition maps.
struct UdfLogicalVolumeDescriptor {
  UdfDescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  UdfCharspec DescriptorCharacterSet;
  UCHAR LogicalVolumeIdentifier[128];  // dstring
  ULONG LogicalBlockSize;
  UCHAR DomainIdentifier[32];      // domain flags at byte 26 of it
  UdfLongAd LogicalVolumeContentsUse;  // where the File Set Descriptor is
  ULONG MapTableLength;
  ULONG NumberOfPartitionMaps;
  UCHAR ImplementationIdentifier[32];
  UCHAR ImplementationUse[128];
  UdfExtentAd IntegritySequenceExtent;
};

// Domain flag bits (byte 26 of the domain identifier).
constexpr UCHAR UDF_DOMAIN_FLAG_HARD_WRITE_PROTECT = 0x01;
constexpr UCHAR UDF_DOMAIN_FLAG_SOFT_WRITE_PROTECT = 0x02;

// Type 1 partition map (6 bytes): a physical partition of one volume of the set.
struct UdfPartitionMapType1 {
  UCHAR PartitionMapType;  // 1
  UCHAR PartitionMapLength;  // 6
  USHORT VolumeSequenceNumber;
  USHORT PartitionNumber;
};

// Metadata partition map (type 2, 64 bytes).
struct UdfMetadataPartitionMap {
  UCHAR PartitionMapType;    // 2
  UCHAR PartitionMapLength;  // 64
  UCHAR Reserved1[2];
  UCHAR PartitionTypeIdentifier[32];  // "*UDF Metadata Partition"
  USHORT VolumeSequenceNumber;
  USHORT PartitionNumber;
  ULONG MetadataFileLocation;
  ULONG MetadataMirrorFileLocation;
  ULONG MetadataBitmapFileLocation;  // 0xFFFFFFFF: none
  ULONG AllocationUnitSize;
  USHORT AlignmentUnitSize;
  UCHAR Flags;  // bit 0: the metadata is duplicated in the mirror
  UCHAR Reserved2[5];
};

// Unallocated Space Descriptor (tag 7): 24 fixed bytes, then extent_ads.
struct UdfUnallocatedSpaceDescriptor {
  UdfDescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  ULONG NumberOfAllocationDescriptors;
};

// Logical Volume Integrity Descriptor (tag 9): 80 fixed bytes, then the free space table and the
// size table (Number of Partitions 32-bit entries each) and the implementation use.
struct UdfLogicalVolumeIntegrityDescriptor {
  UdfDescriptorTag Tag;
  UdfTimestamp RecordingDateAndTime;
  ULONG IntegrityType;  // 0 open, 1 close
  UdfExtentAd NextIntegrityExtent;
  ULONG64 UniqueId;  // Logical Volume Header Descriptor: the next unique ID
  UCHAR LogicalVolumeContentsUseRest[24];
  ULONG NumberOfPartitions;
  ULONG LengthOfImplementationUse;
};

constexpr ULONG UDF_LVID_INTEGRITY_OPEN = 0;
constexpr ULONG UDF_LVID_INTEGRITY_CLOSE = 1;

// The implementation use of a Logical Volume Integrity Descriptor (46 bytes as the driver writes it).
struct UdfLvidImplementationUse {
  UCHAR ImplementationId[32];
  ULONG NumberOfFiles;
  ULONG NumberOfDirectories;
  USHORT MinimumUdfReadRevision;
  USHORT MinimumUdfWriteRevision;
  USHORT MaximumUdfWriteRevision;
};

// The head of a Space Bitmap Descriptor (tag 264, 24 bytes); the bitmap bytes follow it, a clear
// bit marking a recorded block.
struct UdfSpaceBitmapDescriptor {
  UdfDescriptorTag Tag;
  ULONG NumberOfBits;
  ULONG NumberOfBytes;
};

// Descriptor tag identifiers.
constexpr USHORT UDF_TAG_PVD = 1;
constexpr USHORT UDF_TAG_AVDP = 2;
constexpr USHORT UDF_TAG_VDP = 3;
constexpr USHORT UDF_TAG_IUVD = 4;
constexpr USHORT UDF_TAG_PD = 5;
constexpr USHORT UDF_TAG_LVD = 6;
constexpr USHORT UDF_TAG_USD = 7;
constexpr USHORT UDF_TAG_TD = 8;
constexpr USHORT UDF_TAG_LVID = 9;
constexpr USHORT UDF_TAG_FSD = 256;
constexpr USHORT UDF_TAG_FID = 257;
constexpr USHORT UDF_TAG_AED = 258;
constexpr USHORT UDF_TAG_FE = 261;
constexpr USHORT UDF_TAG_EAHD = 262;
constexpr USHORT UDF_TAG_SBD = 264;
constexpr USHORT UDF_TAG_EFE = 266;

#pragma pack(pop)

static_assert(sizeof(UdfDescriptorTag) == 16);
static_assert(sizeof(UdfTimestamp) == 12);
static_assert(sizeof(UdfShortAd) == 8 && sizeof(UdfLongAd) == 16);
static_assert(sizeof(UdfExtendedFileEntry) == 216);
static_assert(sizeof(UdfFileIdentifierDescriptor) == 38);
static_assert(sizeof(UdfAllocationExtentDescriptor) == 24 && sizeof(UdfExtendedAttributeHeader) == 24);
static_assert(sizeof(UdfImplementationUseEa) == 48 && sizeof(UdfPathComponent) == 4);
static_assert(sizeof(UdfCharspec) == 64 && sizeof(UdfExtentAd) == 8);
static_assert(sizeof(UdfAnchorVolumeDescriptorPointer) == 512 && sizeof(UdfPrimaryVolumeDescriptor) == 512);
static_assert(sizeof(UdfImplementationUseVolumeDescriptor) == 512 && sizeof(UdfPartitionDescriptor) == 512);
static_assert(sizeof(UdfPartitionHeaderDescriptor) == 128 && sizeof(UdfLogicalVolumeDescriptor) == 440);
static_assert(sizeof(UdfPartitionMapType1) == 6 && sizeof(UdfMetadataPartitionMap) == 64);
static_assert(sizeof(UdfUnallocatedSpaceDescriptor) == 24 && sizeof(UdfLogicalVolumeIntegrityDescriptor) == 80);
static_assert(sizeof(UdfLvidImplementationUse) == 46 && sizeof(UdfSpaceBitmapDescriptor) == 24);
