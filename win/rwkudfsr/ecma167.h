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

#pragma pack(pop)

static_assert(sizeof(UdfDescriptorTag) == 16);
static_assert(sizeof(UdfTimestamp) == 12);
static_assert(sizeof(UdfShortAd) == 8 && sizeof(UdfLongAd) == 16);
static_assert(sizeof(UdfExtendedFileEntry) == 216);
static_assert(sizeof(UdfFileIdentifierDescriptor) == 38);
static_assert(sizeof(UdfAllocationExtentDescriptor) == 24 && sizeof(UdfExtendedAttributeHeader) == 24);
static_assert(sizeof(UdfImplementationUseEa) == 48 && sizeof(UdfPathComponent) == 4);
