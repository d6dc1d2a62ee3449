// Control codes and records of the storage stack: SCSI pass-through (both layouts), the disk and
// storage requests, and the records they carry. Self-contained (base types only), so that user-mode
// code that sends these requests can use it as well as the drivers that serve them.
//
// Pass-through records come in two layouts: the 64-bit one (56-byte header, 8-byte data pointer or
// offset) and the one of 32-bit callers (44 bytes, 4-byte pointer or offset). IoIs32bitProcess of a
// request tells which one a caller sent.
#pragma once

#include <cstddef>

#include "base/types.h"

// SCSI pass-through.
constexpr ULONG IOCTL_SCSI_PASS_THROUGH = 0x0004D004;
constexpr ULONG IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x0004D014;

// Disk requests.
constexpr ULONG IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
constexpr ULONG IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
constexpr ULONG IOCTL_DISK_IS_WRITABLE = 0x00070024;
constexpr ULONG IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;
constexpr ULONG IOCTL_DISK_UPDATE_DRIVE_SIZE = 0x0007C0C8;
constexpr ULONG IOCTL_DISK_INTERNAL_CLEAR_VERIFY = 0x00070404;
constexpr ULONG IOCTL_DISK_CHECK_VERIFY = 0x00074800;
constexpr ULONG IOCTL_DISK_MEDIA_REMOVAL = 0x00074804;
constexpr ULONG IOCTL_DISK_EJECT_MEDIA = 0x00074808;
constexpr ULONG IOCTL_DISK_COPY_DATA = 0x0007C064;

// Storage requests.
constexpr ULONG IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
constexpr ULONG IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804;
constexpr ULONG IOCTL_STORAGE_EJECT_MEDIA = 0x002D4808;
constexpr ULONG IOCTL_STORAGE_EJECTION_CONTROL = 0x002D0940;
constexpr ULONG IOCTL_STORAGE_GET_MEDIA_TYPES_EX = 0x002D0C04;
constexpr ULONG IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
constexpr ULONG IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;

// Data direction of a pass-through request (DataIn).
constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// Pass-through with the data inside the request's buffer, at DataBufferOffset.
struct SCSI_PASS_THROUGH {
  USHORT Length;  // sizeof the record: 56
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;  // seconds
  ULONG_PTR DataBufferOffset;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};

// Pass-through with the data in the caller's memory at DataBuffer.
struct SCSI_PASS_THROUGH_DIRECT {
  USHORT Length;  // 56
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  PVOID DataBuffer;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};

// The same records as a 32-bit caller lays them out (44 bytes; the data pointer is 32 bits).
struct SCSI_PASS_THROUGH32 {
  USHORT Length;  // 44
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG DataBufferOffset;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};

struct SCSI_PASS_THROUGH_DIRECT32 {
  USHORT Length;  // 44
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG DataBuffer;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};

static_assert(sizeof(SCSI_PASS_THROUGH) == 56 && sizeof(SCSI_PASS_THROUGH_DIRECT) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24 &&
              offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32 &&
              offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36);
static_assert(sizeof(SCSI_PASS_THROUGH32) == 44 && sizeof(SCSI_PASS_THROUGH_DIRECT32) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT32, DataBuffer) == 20 &&
              offsetof(SCSI_PASS_THROUGH_DIRECT32, SenseInfoOffset) == 24 &&
              offsetof(SCSI_PASS_THROUGH_DIRECT32, Cdb) == 28);

// Media types of the disk geometry.
enum MEDIA_TYPE : ULONG { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  ULONG TracksPerCylinder;
  ULONG SectorsPerTrack;
  ULONG BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct GET_LENGTH_INFORMATION {
  LARGE_INTEGER Length;
};
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);

struct PARTITION_INFORMATION {
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  ULONG HiddenSectors;
  ULONG PartitionNumber;
  UCHAR PartitionType;
  BOOLEAN BootIndicator;
  BOOLEAN RecognizedPartition;
  BOOLEAN RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);
constexpr UCHAR PARTITION_IFS = 0x07;

// IOCTL_STORAGE_MEDIA_REMOVAL, IOCTL_DISK_MEDIA_REMOVAL and IOCTL_STORAGE_EJECTION_CONTROL.
struct PREVENT_MEDIA_REMOVAL {
  BOOLEAN PreventMediaRemoval;
};

struct STORAGE_DEVICE_NUMBER {
  ULONG DeviceType;
  ULONG DeviceNumber;
  ULONG PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

// IOCTL_STORAGE_GET_MEDIA_TYPES_EX: one entry per medium the device takes.
constexpr ULONG MEDIA_ERASEABLE = 0x00000001;
constexpr ULONG MEDIA_WRITE_ONCE = 0x00000002;
constexpr ULONG MEDIA_READ_ONLY = 0x00000004;
constexpr ULONG MEDIA_READ_WRITE = 0x00000008;
constexpr ULONG MEDIA_WRITE_PROTECTED = 0x00000100;
constexpr ULONG MEDIA_CURRENTLY_MOUNTED = 0x80000000;

struct DEVICE_MEDIA_INFO {
  union {
    struct {
      LARGE_INTEGER Cylinders;
      ULONG MediaType;
      ULONG TracksPerCylinder;
      ULONG SectorsPerTrack;
      ULONG BytesPerSector;
      ULONG NumberMediaSides;
      ULONG MediaCharacteristics;
    } RemovableDiskInfo;
  } DeviceSpecific;
};

struct GET_MEDIA_TYPES {
  ULONG DeviceType;
  ULONG MediaInfoCount;
  DEVICE_MEDIA_INFO MediaInfo[1];
};
static_assert(sizeof(GET_MEDIA_TYPES) == 40);

// IOCTL_STORAGE_QUERY_PROPERTY.
enum STORAGE_PROPERTY_ID : ULONG { StorageDeviceProperty = 0, StorageAdapterProperty = 1 };
enum STORAGE_QUERY_TYPE : ULONG { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  UCHAR AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

enum STORAGE_BUS_TYPE : ULONG { BusTypeUnknown = 0, BusTypeScsi = 1, BusTypeFibre = 6, BusTypeUsb = 7 };

// Every descriptor starts with its version (the record's size) and its full size.
struct STORAGE_DESCRIPTOR_HEADER {
  ULONG Version;
  ULONG Size;
};

// Followed by the NUL-terminated strings the offsets name (0: none).
struct STORAGE_DEVICE_DESCRIPTOR {
  ULONG Version;
  ULONG Size;
  UCHAR DeviceType;  // SCSI peripheral device type (7: optical memory)
  UCHAR DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  ULONG VendorIdOffset;
  ULONG ProductIdOffset;
  ULONG ProductRevisionOffset;
  ULONG SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  ULONG RawPropertiesLength;
  UCHAR RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);

struct STORAGE_ADAPTER_DESCRIPTOR {
  ULONG Version;
  ULONG Size;
  ULONG MaximumTransferLength;
  ULONG MaximumPhysicalPages;
  ULONG AlignmentMask;
  BOOLEAN AdapterUsesPio;
  BOOLEAN AdapterScansDown;
  BOOLEAN CommandQueueing;
  BOOLEAN AcceleratedTransfer;
  UCHAR BusType;
  USHORT BusMajorVersion;
  USHORT BusMinorVersion;
  UCHAR SrbType;
  UCHAR AddressType;
};
static_assert(sizeof(STORAGE_ADAPTER_DESCRIPTOR) == 32 && offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusType) == 24);
