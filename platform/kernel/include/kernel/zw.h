// Zw calls: kernel handles on host files and on the machine's registry.
//
// Files: "\DosDevices\C:\...", "\??\C:\..." and "\GLOBAL??\C:\..." name Linux files through the
// machine's drive mapping (base/dos_path.h), unless the drive letter is a symbolic link to a device:
// then, as for "\Device\Name\...", the open goes to the device and the file system mounted on it, and
// the calls on the handle become requests (IRPs) to the volume, fast-I/O entries tried first. Host-file
// handles follow the Windows rules the system relies on: create dispositions and results, share modes
// checked between all opens of a file in this process, unbuffered handles that take only sector-aligned
// offsets and lengths, append-only handles that write at the end, delete-on-close and delete
// dispositions carried out when the last handle goes, renames, directory queries with wildcards and
// volume queries (the volume reports itself as "NTFS").
// I/O on host files is synchronous: the event, APC and key arguments are accepted and not used. A
// read or write of a device file through a handle opened without FILE_SYNCHRONOUS_IO_* that is given
// an event or an APC routine may return STATUS_PENDING: when the request ends, its status block is
// written, the event (cleared when the call starts) is set and the APC routine is called on the thread
// that ends the request. Without either the call waits for the request's end.
//
// Registry: "\Registry\Machine\..." keys on the machine's registry store (platform/registry); the
// "Wow6432Node" level under Software reaches the same keys that user-mode programs write.
#pragma once

#include "base/access.h"
#include "base/status.h"
#include "base/time.h"
#include "base/types.h"
#include "kernel/io.h"
#include "kernel/ob.h"
#include "registry/constants.h"

// ---- File access rights, attributes, sharing, dispositions, options ----

// Access rights, attributes and share modes: base/access.h.

constexpr ULONG FILE_SUPERSEDE = 0x00000000;
constexpr ULONG FILE_OPEN = 0x00000001;
constexpr ULONG FILE_CREATE = 0x00000002;
constexpr ULONG FILE_OPEN_IF = 0x00000003;
constexpr ULONG FILE_OVERWRITE = 0x00000004;
constexpr ULONG FILE_OVERWRITE_IF = 0x00000005;
constexpr ULONG FILE_MAXIMUM_DISPOSITION = 0x00000005;

// Results of a create in IO_STATUS_BLOCK.Information.
constexpr ULONG FILE_SUPERSEDED = 0x00000000;
constexpr ULONG FILE_OPENED = 0x00000001;
constexpr ULONG FILE_CREATED = 0x00000002;
constexpr ULONG FILE_OVERWRITTEN = 0x00000003;
constexpr ULONG FILE_EXISTS = 0x00000004;
constexpr ULONG FILE_DOES_NOT_EXIST = 0x00000005;

constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
constexpr ULONG FILE_NO_INTERMEDIATE_BUFFERING = 0x00000008;
constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
constexpr ULONG FILE_CREATE_TREE_CONNECTION = 0x00000080;
constexpr ULONG FILE_COMPLETE_IF_OPLOCKED = 0x00000100;
constexpr ULONG FILE_NO_EA_KNOWLEDGE = 0x00000200;
constexpr ULONG FILE_RANDOM_ACCESS = 0x00000800;
constexpr ULONG FILE_DELETE_ON_CLOSE = 0x00001000;
constexpr ULONG FILE_OPEN_BY_FILE_ID = 0x00002000;
constexpr ULONG FILE_OPEN_FOR_BACKUP_INTENT = 0x00004000;
constexpr ULONG FILE_NO_COMPRESSION = 0x00008000;
constexpr ULONG FILE_OPEN_REPARSE_POINT = 0x00200000;

// Byte offsets with a meaning of their own for ZwWriteFile and ZwReadFile.
constexpr ULONG FILE_WRITE_TO_END_OF_FILE = 0xffffffff;
constexpr ULONG FILE_USE_FILE_POINTER_POSITION = 0xfffffffe;

// Sector size of the host volume: the unit of unbuffered I/O.
constexpr ULONG HOST_SECTOR_SIZE = 512;

// ---- File information records ----

struct FILE_BASIC_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
};
struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
struct FILE_INTERNAL_INFORMATION {
  LARGE_INTEGER IndexNumber;
};
struct FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
};
struct FILE_END_OF_FILE_INFORMATION {
  LARGE_INTEGER EndOfFile;
};
struct FILE_ALLOCATION_INFORMATION {
  LARGE_INTEGER AllocationSize;
};
struct FILE_DISPOSITION_INFORMATION {
  BOOLEAN DeleteFile;
};
struct FILE_RENAME_INFORMATION {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;  // bytes
  WCHAR FileName[1];
};
struct FILE_NAME_INFORMATION {
  ULONG FileNameLength;
  WCHAR FileName[1];
};
struct FILE_NETWORK_OPEN_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG FileAttributes;
};
using PFILE_BASIC_INFORMATION = FILE_BASIC_INFORMATION*;
using PFILE_STANDARD_INFORMATION = FILE_STANDARD_INFORMATION*;
using PFILE_RENAME_INFORMATION = FILE_RENAME_INFORMATION*;
using PFILE_NETWORK_OPEN_INFORMATION = FILE_NETWORK_OPEN_INFORMATION*;

// Directory entries: each record starts at an 8-byte boundary; NextEntryOffset is 0 in the last one.
struct FILE_DIRECTORY_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
struct FILE_FULL_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  ULONG EaSize;
  WCHAR FileName[1];
};
struct FILE_BOTH_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  ULONG EaSize;
  CCHAR ShortNameLength;
  WCHAR ShortName[12];
  WCHAR FileName[1];
};
struct FILE_NAMES_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
using PFILE_DIRECTORY_INFORMATION = FILE_DIRECTORY_INFORMATION*;
using PFILE_BOTH_DIR_INFORMATION = FILE_BOTH_DIR_INFORMATION*;
using PFILE_NAMES_INFORMATION = FILE_NAMES_INFORMATION*;

// Volume information records.
struct FILE_FS_VOLUME_INFORMATION {
  LARGE_INTEGER VolumeCreationTime;
  ULONG VolumeSerialNumber;
  ULONG VolumeLabelLength;
  BOOLEAN SupportsObjects;
  WCHAR VolumeLabel[1];
};
struct FILE_FS_SIZE_INFORMATION {
  LARGE_INTEGER TotalAllocationUnits;
  LARGE_INTEGER AvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};
struct FILE_FS_FULL_SIZE_INFORMATION {
  LARGE_INTEGER TotalAllocationUnits;
  LARGE_INTEGER CallerAvailableAllocationUnits;
  LARGE_INTEGER ActualAvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};
struct FILE_FS_DEVICE_INFORMATION {
  DEVICE_TYPE DeviceType;
  ULONG Characteristics;
};
struct FILE_FS_ATTRIBUTE_INFORMATION {
  ULONG FileSystemAttributes;
  LONG MaximumComponentNameLength;
  ULONG FileSystemNameLength;  // bytes
  WCHAR FileSystemName[1];
};
using PFILE_FS_ATTRIBUTE_INFORMATION = FILE_FS_ATTRIBUTE_INFORMATION*;
constexpr ULONG FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr ULONG FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr ULONG FILE_UNICODE_ON_DISK = 0x00000004;
constexpr ULONG FILE_PERSISTENT_ACLS = 0x00000008;
constexpr ULONG FILE_FILE_COMPRESSION = 0x00000010;
constexpr ULONG FILE_READ_ONLY_VOLUME = 0x00080000;

// ---- File system controls on host files ----

constexpr ULONG FSCTL_SET_COMPRESSION = 0x9C040;
constexpr USHORT COMPRESSION_FORMAT_NONE = 0x0000;
constexpr USHORT COMPRESSION_FORMAT_DEFAULT = 0x0001;
constexpr USHORT COMPRESSION_FORMAT_LZNT1 = 0x0002;

// ---- Drivers ----

// Loads the driver of a service key ("\Registry\Machine\System\CurrentControlSet\Services\name") from
// the machine's table of driver entries (jov::kernel::RegisterDriverEntry) and runs its entry:
// STATUS_IMAGE_ALREADY_LOADED when it is loaded, STATUS_OBJECT_NAME_NOT_FOUND when no entry has that
// name, STATUS_PRIVILEGE_NOT_HELD for a user-mode caller without the load privilege.
NTSTATUS ZwLoadDriver(PUNICODE_STRING DriverServiceName);

// ---- Zw file calls ----

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);
NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions);
// ByteOffset null: the file position (synchronous handles). Reading at or past the end gives
// STATUS_END_OF_FILE; a short read is a success with the bytes read in Information.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                    PULONG Key);
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key);
NTSTATUS ZwFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock);
// A buffer shorter than the class's fixed record gives STATUS_INFO_LENGTH_MISMATCH; a name that does
// not fit gives STATUS_BUFFER_OVERFLOW with as much as fits.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                              ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
// Entries of a directory handle in upper-case name order, "." and ".." included, filtered by the
// pattern of the first call (or of a restart): '*' and '?' and the DOS wildcards '<', '>' and '"',
// matched without regard to case. STATUS_NO_SUCH_FILE when the first call finds nothing,
// STATUS_NO_MORE_FILES at the end.
NTSTATUS ZwQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan);
NTSTATUS ZwQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass);
NTSTATUS ZwFsControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                         PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                         ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
NTSTATUS ZwDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes);
// The calls below serve handles on file-system volumes and devices (host files answer
// STATUS_INVALID_DEVICE_REQUEST).
NTSTATUS ZwDeviceIoControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                               PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode, PVOID InputBuffer,
                               ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
NTSTATUS ZwSetVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                    ULONG Length, FS_INFORMATION_CLASS FsInformationClass);
NTSTATUS ZwLockFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length, ULONG Key,
                    BOOLEAN FailImmediately, BOOLEAN ExclusiveLock);
NTSTATUS ZwUnlockFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER ByteOffset,
                      PLARGE_INTEGER Length, ULONG Key);

// ---- Registry ----

// Value types, key access rights and creation dispositions: registry/constants.h.

enum KEY_VALUE_INFORMATION_CLASS : ULONG {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};
enum KEY_INFORMATION_CLASS : ULONG {
  KeyBasicInformation = 0,
  KeyNodeInformation = 1,
  KeyFullInformation = 2,
};

struct KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;
  WCHAR Name[1];
};
struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
};
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
struct KEY_BASIC_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;
  WCHAR Name[1];
};
using PKEY_VALUE_BASIC_INFORMATION = KEY_VALUE_BASIC_INFORMATION*;
using PKEY_VALUE_FULL_INFORMATION = KEY_VALUE_FULL_INFORMATION*;
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
using PKEY_BASIC_INFORMATION = KEY_BASIC_INFORMATION*;

// Keys are named "\Registry\Machine\..." (or "\Registry\User\..."), or relative to RootDirectory.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
// Size rules: a buffer shorter than the record's fixed part gives STATUS_BUFFER_TOO_SMALL, one that
// holds the fixed part but not the whole record gives STATUS_BUFFER_OVERFLOW with the fixed part filled;
// ResultLength is the whole record's size in both cases. A missing value is STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
// Deletes the key of the handle (it must have no subkeys); the handle stays to be closed.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle);
// The Index-th subkey or value; STATUS_NO_MORE_ENTRIES past the last.
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
