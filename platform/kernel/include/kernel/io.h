// I/O manager core: driver and device objects, IRPs with stack locations, completion, synchronous
// request builders, associated IRPs, MDLs as buffer descriptors, file objects and VPBs, I/O work items,
// and the identity of the calling process.
//
// An IRP is one allocation: the IRP followed by StackCount stack locations. The first driver called
// owns the highest location; IoCallDriver steps down one location, IoCompleteRequest walks back up and
// runs the completion routines in the order the drivers set them. Memory is the process's own, so an
// MDL only records a buffer's address and length; "locking" and "mapping" give that address back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/types.h"
#include "kernel/ex.h"
#include "kernel/ke.h"
#include "kernel/ob.h"
#include "kernel/ps.h"

using CSHORT = SHORT;
using CCHAR = CHAR;
using PHYSICAL_ADDRESS = LARGE_INTEGER;

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct VPB;
struct MDL;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PFILE_OBJECT = FILE_OBJECT*;
using PIRP = IRP*;
using PVPB = VPB*;
using PMDL = MDL*;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;
using PIO_APC_ROUTINE = void (*)(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);

// Object type codes in the Type field of I/O objects.
constexpr SHORT IO_TYPE_ADAPTER = 1;
constexpr SHORT IO_TYPE_CONTROLLER = 2;
constexpr SHORT IO_TYPE_DEVICE = 3;
constexpr SHORT IO_TYPE_DRIVER = 4;
constexpr SHORT IO_TYPE_FILE = 5;
constexpr SHORT IO_TYPE_IRP = 6;
constexpr SHORT IO_TYPE_VPB = 10;

// Major functions.
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CREATE_NAMED_PIPE = 0x01;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_QUERY_INFORMATION = 0x05;
constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
constexpr UCHAR IRP_MJ_QUERY_EA = 0x07;
constexpr UCHAR IRP_MJ_SET_EA = 0x08;
constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
constexpr UCHAR IRP_MJ_QUERY_VOLUME_INFORMATION = 0x0a;
constexpr UCHAR IRP_MJ_SET_VOLUME_INFORMATION = 0x0b;
constexpr UCHAR IRP_MJ_DIRECTORY_CONTROL = 0x0c;
constexpr UCHAR IRP_MJ_FILE_SYSTEM_CONTROL = 0x0d;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
constexpr UCHAR IRP_MJ_SCSI = IRP_MJ_INTERNAL_DEVICE_CONTROL;
constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
constexpr UCHAR IRP_MJ_LOCK_CONTROL = 0x11;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_CREATE_MAILSLOT = 0x13;
constexpr UCHAR IRP_MJ_QUERY_SECURITY = 0x14;
constexpr UCHAR IRP_MJ_SET_SECURITY = 0x15;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_DEVICE_CHANGE = 0x18;
constexpr UCHAR IRP_MJ_QUERY_QUOTA = 0x19;
constexpr UCHAR IRP_MJ_SET_QUOTA = 0x1a;
constexpr UCHAR IRP_MJ_PNP = 0x1b;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

// Minor functions.
constexpr UCHAR IRP_MN_QUERY_DIRECTORY = 0x01;
constexpr UCHAR IRP_MN_NOTIFY_CHANGE_DIRECTORY = 0x02;
constexpr UCHAR IRP_MN_USER_FS_REQUEST = 0x00;
constexpr UCHAR IRP_MN_MOUNT_VOLUME = 0x01;
constexpr UCHAR IRP_MN_VERIFY_VOLUME = 0x02;
constexpr UCHAR IRP_MN_LOAD_FILE_SYSTEM = 0x03;
constexpr UCHAR IRP_MN_KERNEL_CALL = 0x04;
constexpr UCHAR IRP_MN_LOCK = 0x01;
constexpr UCHAR IRP_MN_UNLOCK_SINGLE = 0x02;
constexpr UCHAR IRP_MN_UNLOCK_ALL = 0x03;
constexpr UCHAR IRP_MN_UNLOCK_ALL_BY_KEY = 0x04;
constexpr UCHAR IRP_MN_NORMAL = 0x00;
constexpr UCHAR IRP_MN_DPC = 0x01;
constexpr UCHAR IRP_MN_MDL = 0x02;
constexpr UCHAR IRP_MN_COMPLETE = 0x04;
constexpr UCHAR IRP_MN_COMPRESSED = 0x08;
constexpr UCHAR IRP_MN_COMPLETE_MDL = IRP_MN_COMPLETE | IRP_MN_MDL;
constexpr UCHAR IRP_MN_SCSI_CLASS = 0x01;
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

// IRP flags.
constexpr ULONG IRP_NOCACHE = 0x00000001;
constexpr ULONG IRP_PAGING_IO = 0x00000002;
constexpr ULONG IRP_MOUNT_COMPLETION = 0x00000002;
constexpr ULONG IRP_SYNCHRONOUS_API = 0x00000004;
constexpr ULONG IRP_ASSOCIATED_IRP = 0x00000008;
constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;
constexpr ULONG IRP_SYNCHRONOUS_PAGING_IO = 0x00000040;
constexpr ULONG IRP_CREATE_OPERATION = 0x00000080;
constexpr ULONG IRP_READ_OPERATION = 0x00000100;
constexpr ULONG IRP_WRITE_OPERATION = 0x00000200;
constexpr ULONG IRP_CLOSE_OPERATION = 0x00000400;
constexpr ULONG IRP_DEFER_IO_COMPLETION = 0x00000800;

// Stack location Control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// Stack location Flags, by request.
constexpr UCHAR SL_FORCE_ACCESS_CHECK = 0x01;  // create
constexpr UCHAR SL_OPEN_PAGING_FILE = 0x02;
constexpr UCHAR SL_OPEN_TARGET_DIRECTORY = 0x04;
constexpr UCHAR SL_CASE_SENSITIVE = 0x80;
constexpr UCHAR SL_KEY_SPECIFIED = 0x01;  // read and write
constexpr UCHAR SL_OVERRIDE_VERIFY_VOLUME = 0x02;
constexpr UCHAR SL_WRITE_THROUGH = 0x04;
constexpr UCHAR SL_FT_SEQUENTIAL_WRITE = 0x08;
constexpr UCHAR SL_FORCE_DIRECT_WRITE = 0x10;
constexpr UCHAR SL_FAIL_IMMEDIATELY = 0x01;  // lock control
constexpr UCHAR SL_EXCLUSIVE_LOCK = 0x02;
constexpr UCHAR SL_RESTART_SCAN = 0x01;  // directory control
constexpr UCHAR SL_RETURN_SINGLE_ENTRY = 0x02;
constexpr UCHAR SL_INDEX_SPECIFIED = 0x04;
constexpr UCHAR SL_WATCH_TREE = 0x01;
constexpr UCHAR SL_ALLOW_RAW_MOUNT = 0x01;  // verify volume

// Priority boosts given to IoCompleteRequest (accepted, no effect here); IO_NO_INCREMENT and
// IO_DISK_INCREMENT come with the events.
constexpr KPRIORITY IO_CD_ROM_INCREMENT = 1;

// Device types and characteristics.
using DEVICE_TYPE = ULONG;
constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM = 0x00000002;
constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM_FILE_SYSTEM = 0x00000003;
constexpr DEVICE_TYPE FILE_DEVICE_CONTROLLER = 0x00000004;
constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x00000007;
constexpr DEVICE_TYPE FILE_DEVICE_DISK_FILE_SYSTEM = 0x00000008;
constexpr DEVICE_TYPE FILE_DEVICE_FILE_SYSTEM = 0x00000009;
constexpr DEVICE_TYPE FILE_DEVICE_NETWORK_FILE_SYSTEM = 0x00000014;
constexpr DEVICE_TYPE FILE_DEVICE_NULL = 0x00000015;
constexpr DEVICE_TYPE FILE_DEVICE_TAPE = 0x0000001f;
constexpr DEVICE_TYPE FILE_DEVICE_VIRTUAL_DISK = 0x00000024;
constexpr DEVICE_TYPE FILE_DEVICE_MASS_STORAGE = 0x0000002d;
constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr ULONG FILE_REMOVABLE_MEDIA = 0x00000001;
constexpr ULONG FILE_READ_ONLY_DEVICE = 0x00000002;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

// Device object flags.
constexpr ULONG DO_VERIFY_VOLUME = 0x00000002;
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_EXCLUSIVE = 0x00000008;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_MAP_IO_BUFFER = 0x00000020;
constexpr ULONG DO_DEVICE_HAS_NAME = 0x00000040;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_SYSTEM_BOOT_PARTITION = 0x00000100;
constexpr ULONG DO_LONG_TERM_REQUESTS = 0x00000200;
constexpr ULONG DO_NEVER_LAST_DEVICE = 0x00000400;

// Control codes: CTL_CODE and its transfer methods and access bits.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG FILE_SPECIAL_ACCESS = 0;
constexpr ULONG FILE_READ_ACCESS = 1;
constexpr ULONG FILE_WRITE_ACCESS = 2;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr ULONG METHOD_FROM_CTL_CODE(ULONG code) { return code & 3; }
constexpr ULONG DEVICE_TYPE_FROM_CTL_CODE(ULONG code) { return (code & 0xffff0000) >> 16; }

// The volume parameter block that ties a mounted file-system volume to its real device.
constexpr USHORT VPB_MOUNTED = 0x0001;
constexpr USHORT VPB_LOCKED = 0x0002;
constexpr USHORT VPB_PERSISTENT = 0x0004;
constexpr USHORT VPB_REMOVE_PENDING = 0x0008;
constexpr USHORT VPB_RAW_MOUNT = 0x0010;
constexpr ULONG MAXIMUM_VOLUME_LABEL_LENGTH = 32 * sizeof(WCHAR);

struct VPB {
  SHORT Type;
  SHORT Size;
  USHORT Flags;
  USHORT VolumeLabelLength;  // bytes
  PDEVICE_OBJECT DeviceObject;
  PDEVICE_OBJECT RealDevice;
  ULONG SerialNumber;
  ULONG ReferenceCount;
  WCHAR VolumeLabel[MAXIMUM_VOLUME_LABEL_LENGTH / sizeof(WCHAR)];
};

struct DEVICE_OBJECT {
  SHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;
  PIRP CurrentIrp;
  ULONG Flags;
  ULONG Characteristics;
  PVPB Vpb;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  USHORT SectorSize;
  UNICODE_STRING DeviceName;  // empty for an unnamed device
  PVOID FilterVolume;         // set by the filter layer while instances are attached (kernel/filter_frame.h)
};

// Fast I/O: a file system's table of direct calls that the I/O manager tries before it builds an IRP
// (read, write, basic, standard and network-open queries, byte-range locks, device control). An entry
// that is empty or answers FALSE sends the request down the IRP path instead.
struct EPROCESS;
using PEPROCESS = EPROCESS*;
struct FILE_BASIC_INFORMATION;
struct FILE_STANDARD_INFORMATION;
struct FILE_NETWORK_OPEN_INFORMATION;
using PFAST_IO_CHECK_IF_POSSIBLE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                               BOOLEAN Wait, ULONG LockKey, BOOLEAN CheckForReadOperation,
                                               PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_READ = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                  ULONG LockKey, PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_WRITE = PFAST_IO_READ;
using PFAST_IO_QUERY_BASIC_INFO = BOOLEAN (*)(PFILE_OBJECT FileObject, BOOLEAN Wait, FILE_BASIC_INFORMATION* Buffer,
                                              PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_QUERY_STANDARD_INFO = BOOLEAN (*)(PFILE_OBJECT FileObject, BOOLEAN Wait,
                                                 FILE_STANDARD_INFORMATION* Buffer, PIO_STATUS_BLOCK IoStatus,
                                                 PDEVICE_OBJECT DeviceObject);
using PFAST_IO_LOCK = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                                  PEPROCESS ProcessId, ULONG Key, BOOLEAN FailImmediately, BOOLEAN ExclusiveLock,
                                  PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_UNLOCK_SINGLE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                                           PEPROCESS ProcessId, ULONG Key, PIO_STATUS_BLOCK IoStatus,
                                           PDEVICE_OBJECT DeviceObject);
using PFAST_IO_UNLOCK_ALL = BOOLEAN (*)(PFILE_OBJECT FileObject, PEPROCESS ProcessId, PIO_STATUS_BLOCK IoStatus,
                                        PDEVICE_OBJECT DeviceObject);
using PFAST_IO_UNLOCK_ALL_BY_KEY = BOOLEAN (*)(PFILE_OBJECT FileObject, PVOID ProcessId, ULONG Key,
                                               PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_DEVICE_CONTROL = BOOLEAN (*)(PFILE_OBJECT FileObject, BOOLEAN Wait, PVOID InputBuffer,
                                            ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                            ULONG IoControlCode, PIO_STATUS_BLOCK IoStatus,
                                            PDEVICE_OBJECT DeviceObject);
using PFAST_IO_ACQUIRE_FILE = void (*)(PFILE_OBJECT FileObject);
using PFAST_IO_RELEASE_FILE = void (*)(PFILE_OBJECT FileObject);
using PFAST_IO_DETACH_DEVICE = void (*)(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
using PFAST_IO_QUERY_NETWORK_OPEN_INFO = BOOLEAN (*)(PFILE_OBJECT FileObject, BOOLEAN Wait,
                                                     FILE_NETWORK_OPEN_INFORMATION* Buffer, PIO_STATUS_BLOCK IoStatus,
                                                     PDEVICE_OBJECT DeviceObject);
using PFAST_IO_ACQUIRE_FOR_MOD_WRITE = NTSTATUS (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER EndingOffset,
                                                    PERESOURCE* ResourceToRelease, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_MDL_READ = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, ULONG LockKey,
                                      PMDL* MdlChain, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_MDL_READ_COMPLETE = BOOLEAN (*)(PFILE_OBJECT FileObject, PMDL MdlChain, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_PREPARE_MDL_WRITE = PFAST_IO_MDL_READ;
using PFAST_IO_MDL_WRITE_COMPLETE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PMDL MdlChain,
                                                PDEVICE_OBJECT DeviceObject);
using PFAST_IO_READ_COMPRESSED = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                             ULONG LockKey, PVOID Buffer, PMDL* MdlChain, PIO_STATUS_BLOCK IoStatus,
                                             PVOID CompressedDataInfo, ULONG CompressedDataInfoLength,
                                             PDEVICE_OBJECT DeviceObject);
using PFAST_IO_WRITE_COMPRESSED = PFAST_IO_READ_COMPRESSED;
using PFAST_IO_MDL_READ_COMPLETE_COMPRESSED = PFAST_IO_MDL_READ_COMPLETE;
using PFAST_IO_MDL_WRITE_COMPLETE_COMPRESSED = PFAST_IO_MDL_WRITE_COMPLETE;
using PFAST_IO_QUERY_OPEN = BOOLEAN (*)(PIRP Irp, PVOID NetworkInformation, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_RELEASE_FOR_MOD_WRITE = NTSTATUS (*)(PFILE_OBJECT FileObject, PERESOURCE ResourceToRelease,
                                                    PDEVICE_OBJECT DeviceObject);
using PFAST_IO_ACQUIRE_FOR_CCFLUSH = NTSTATUS (*)(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_RELEASE_FOR_CCFLUSH = PFAST_IO_ACQUIRE_FOR_CCFLUSH;

struct FAST_IO_DISPATCH {
  ULONG SizeOfFastIoDispatch;
  PFAST_IO_CHECK_IF_POSSIBLE FastIoCheckIfPossible;
  PFAST_IO_READ FastIoRead;
  PFAST_IO_WRITE FastIoWrite;
  PFAST_IO_QUERY_BASIC_INFO FastIoQueryBasicInfo;
  PFAST_IO_QUERY_STANDARD_INFO FastIoQueryStandardInfo;
  PFAST_IO_LOCK FastIoLock;
  PFAST_IO_UNLOCK_SINGLE FastIoUnlockSingle;
  PFAST_IO_UNLOCK_ALL FastIoUnlockAll;
  PFAST_IO_UNLOCK_ALL_BY_KEY FastIoUnlockAllByKey;
  PFAST_IO_DEVICE_CONTROL FastIoDeviceControl;
  PFAST_IO_ACQUIRE_FILE AcquireFileForNtCreateSection;
  PFAST_IO_RELEASE_FILE ReleaseFileForNtCreateSection;
  PFAST_IO_DETACH_DEVICE FastIoDetachDevice;
  PFAST_IO_QUERY_NETWORK_OPEN_INFO FastIoQueryNetworkOpenInfo;
  PFAST_IO_ACQUIRE_FOR_MOD_WRITE AcquireForModWrite;
  PFAST_IO_MDL_READ MdlRead;
  PFAST_IO_MDL_READ_COMPLETE MdlReadComplete;
  PFAST_IO_PREPARE_MDL_WRITE PrepareMdlWrite;
  PFAST_IO_MDL_WRITE_COMPLETE MdlWriteComplete;
  PFAST_IO_READ_COMPRESSED FastIoReadCompressed;
  PFAST_IO_WRITE_COMPRESSED FastIoWriteCompressed;
  PFAST_IO_MDL_READ_COMPLETE_COMPRESSED MdlReadCompleteCompressed;
  PFAST_IO_MDL_WRITE_COMPLETE_COMPRESSED MdlWriteCompleteCompressed;
  PFAST_IO_QUERY_OPEN FastIoQueryOpen;
  PFAST_IO_RELEASE_FOR_MOD_WRITE ReleaseForModWrite;
  PFAST_IO_ACQUIRE_FOR_CCFLUSH AcquireForCcFlush;
  PFAST_IO_RELEASE_FOR_CCFLUSH ReleaseForCcFlush;
};
using PFAST_IO_DISPATCH = FAST_IO_DISPATCH*;

using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT DriverObject);
using PDRIVER_STARTIO = void (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);

struct DRIVER_OBJECT {
  SHORT Type;
  SHORT Size;
  PDEVICE_OBJECT DeviceObject;  // list of the driver's devices through NextDevice
  ULONG Flags;
  UNICODE_STRING DriverName;
  PFAST_IO_DISPATCH FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// File objects.
constexpr ULONG FO_FILE_OPEN = 0x00000001;
constexpr ULONG FO_SYNCHRONOUS_IO = 0x00000002;
constexpr ULONG FO_ALERTABLE_IO = 0x00000004;
constexpr ULONG FO_NO_INTERMEDIATE_BUFFERING = 0x00000008;
constexpr ULONG FO_WRITE_THROUGH = 0x00000010;
constexpr ULONG FO_SEQUENTIAL_ONLY = 0x00000020;
constexpr ULONG FO_CACHE_SUPPORTED = 0x00000040;
constexpr ULONG FO_NAMED_PIPE = 0x00000080;
constexpr ULONG FO_STREAM_FILE = 0x00000100;
constexpr ULONG FO_MAILSLOT = 0x00000200;
constexpr ULONG FO_GENERATE_AUDIT_ON_CLOSE = 0x00000400;
constexpr ULONG FO_DIRECT_DEVICE_OPEN = 0x00000800;
constexpr ULONG FO_FILE_MODIFIED = 0x00001000;
constexpr ULONG FO_FILE_SIZE_CHANGED = 0x00002000;
constexpr ULONG FO_CLEANUP_COMPLETE = 0x00004000;
constexpr ULONG FO_TEMPORARY_FILE = 0x00008000;
constexpr ULONG FO_DELETE_ON_CLOSE = 0x00010000;
constexpr ULONG FO_OPENED_CASE_SENSITIVE = 0x00020000;
constexpr ULONG FO_HANDLE_CREATED = 0x00040000;
constexpr ULONG FO_FILE_FAST_IO_READ = 0x00080000;
constexpr ULONG FO_RANDOM_ACCESS = 0x00100000;
constexpr ULONG FO_FILE_OPEN_CANCELLED = 0x00200000;
constexpr ULONG FO_VOLUME_OPEN = 0x00400000;

struct SECTION_OBJECT_POINTERS {
  PVOID DataSectionObject;
  PVOID SharedCacheMap;
  PVOID ImageSectionObject;
};
using PSECTION_OBJECT_POINTERS = SECTION_OBJECT_POINTERS*;

struct FILE_OBJECT {
  SHORT Type;
  SHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVPB Vpb;
  PVOID FsContext;
  PVOID FsContext2;
  PSECTION_OBJECT_POINTERS SectionObjectPointer;
  PVOID PrivateCacheMap;
  NTSTATUS FinalStatus;
  FILE_OBJECT* RelatedFileObject;
  BOOLEAN LockOperation;
  BOOLEAN DeletePending;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  BOOLEAN SharedRead;
  BOOLEAN SharedWrite;
  BOOLEAN SharedDelete;
  ULONG Flags;
  UNICODE_STRING FileName;
  LARGE_INTEGER CurrentByteOffset;
  KEVENT Event;
};

// Memory descriptor lists. Here an MDL describes ByteCount bytes at StartVa + ByteOffset of the
// process's memory; MappedSystemVa is that address once the MDL is locked or mapped.
constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
constexpr CSHORT MDL_ALLOCATED_FIXED_SIZE = 0x0008;
constexpr CSHORT MDL_PARTIAL = 0x0010;
constexpr CSHORT MDL_PARTIAL_HAS_BEEN_MAPPED = 0x0020;
constexpr CSHORT MDL_IO_PAGE_READ = 0x0040;
constexpr CSHORT MDL_WRITE_OPERATION = 0x0080;
constexpr CSHORT MDL_ALLOCATED_MUST_SUCCEED = 0x4000;
constexpr ULONG PAGE_SIZE = 4096;

struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID Process;
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned
  ULONG ByteCount;
  ULONG ByteOffset;
};

enum LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
constexpr ULONG MdlMappingNoExecute = 0x40000000;

inline PVOID MmGetMdlVirtualAddress(PMDL mdl) {
  return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp);
void IoFreeMdl(PMDL Mdl);
// Describes part of a source MDL's buffer (VirtualAddress within it, Length bytes) in TargetMdl.
void IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length);
// Raises STATUS_ACCESS_VIOLATION for an MDL without memory behind it.
void MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
void MmUnlockPages(PMDL Mdl);
void MmBuildMdlForNonPagedPool(PMDL Mdl);
PVOID MmMapLockedPagesSpecifyCache(PMDL Mdl, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE CacheType,
                                   PVOID RequestedAddress, ULONG BugCheckOnFailure, ULONG Priority);
void MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
// Page-aligned memory of TotalBytes (rounded up to whole pages) in an MDL; nullptr when none.
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                           PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes);
// Frees the pages of MmAllocatePagesForMdl; the MDL itself is freed with ExFreePool.
void MmFreePagesFromMdl(PMDL Mdl);

// Stack locations and IRPs.
enum FILE_INFORMATION_CLASS : ULONG {
  FileDirectoryInformation = 1,
  FileFullDirectoryInformation = 2,
  FileBothDirectoryInformation = 3,
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FileInternalInformation = 6,
  FileEaInformation = 7,
  FileAccessInformation = 8,
  FileNameInformation = 9,
  FileRenameInformation = 10,
  FileLinkInformation = 11,
  FileNamesInformation = 12,
  FileDispositionInformation = 13,
  FilePositionInformation = 14,
  FileFullEaInformation = 15,
  FileModeInformation = 16,
  FileAlignmentInformation = 17,
  FileAllInformation = 18,
  FileAllocationInformation = 19,
  FileEndOfFileInformation = 20,
  FileAlternateNameInformation = 21,
  FileStreamInformation = 22,
  FileNetworkOpenInformation = 34,
  FileAttributeTagInformation = 35,
  FileIdBothDirectoryInformation = 37,
  FileIdFullDirectoryInformation = 38,
  FileValidDataLengthInformation = 39,
  FileShortNameInformation = 40,
  FileMaximumInformation = 80,
};
using PFILE_INFORMATION_CLASS = FILE_INFORMATION_CLASS*;

enum FS_INFORMATION_CLASS : ULONG {
  FileFsVolumeInformation = 1,
  FileFsLabelInformation = 2,
  FileFsSizeInformation = 3,
  FileFsDeviceInformation = 4,
  FileFsAttributeInformation = 5,
  FileFsControlInformation = 6,
  FileFsFullSizeInformation = 7,
  FileFsObjectIdInformation = 8,
  FileFsMaximumInformation = 9,
};
using PFS_INFORMATION_CLASS = FS_INFORMATION_CLASS*;
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

struct IO_SECURITY_CONTEXT {
  PVOID SecurityQos;
  PVOID AccessState;
  ACCESS_MASK DesiredAccess;
  ULONG FullCreateOptions;
};
using PIO_SECURITY_CONTEXT = IO_SECURITY_CONTEXT*;

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      PIO_SECURITY_CONTEXT SecurityContext;
      ULONG Options;  // disposition in the high byte, create options below
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG Length;
      PUNICODE_STRING FileName;
      FILE_INFORMATION_CLASS FileInformationClass;
      ULONG FileIndex;
    } QueryDirectory;
    struct {
      ULONG Length;
      ULONG CompletionFilter;
    } NotifyDirectory;
    struct {
      ULONG Length;
      FILE_INFORMATION_CLASS FileInformationClass;
    } QueryFile;
    struct {
      ULONG Length;
      FILE_INFORMATION_CLASS FileInformationClass;
      PFILE_OBJECT FileObject;
      union {
        struct {
          BOOLEAN ReplaceIfExists;
          BOOLEAN AdvanceOnly;
        };
        ULONG ClusterCount;
        HANDLE DeleteHandle;
      };
    } SetFile;
    struct {
      ULONG Length;
      FS_INFORMATION_CLASS FsInformationClass;
    } QueryVolume;
    struct {
      ULONG Length;
      FS_INFORMATION_CLASS FsInformationClass;
    } SetVolume;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG FsControlCode;
      PVOID Type3InputBuffer;
    } FileSystemControl;
    struct {
      PLARGE_INTEGER Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } LockControl;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVPB Vpb;
      PDEVICE_OBJECT DeviceObject;
    } MountVolume;
    struct {
      PVPB Vpb;
      PDEVICE_OBJECT DeviceObject;
    } VerifyVolume;
    struct {
      PVOID Srb;
    } Scsi;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
  SHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    LONG IrpCount;  // of a master IRP: its associated IRPs not yet completed
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  BOOLEAN Cancel;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PVOID UserBuffer;
  struct {
    LARGE_INTEGER AllocationSize;  // of a create: the size the caller asks to reserve
  } Overlay;
  struct {
    struct {
      PVOID DriverContext[4];
      PETHREAD Thread;
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoSetNextIrpStackLocation(PIRP irp) {
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
}
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
// Copies the current location to the next one, without the completion routine.
void IoCopyCurrentIrpStackLocationToNext(PIRP Irp);
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                   BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline USHORT IoSizeOfIrp(CCHAR stackSize) {
  return static_cast<USHORT>(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize);
void IoFreeIrp(PIRP Irp);
// An IRP for one piece of a master IRP; the master completes when the last of its associated IRPs
// completes (the caller sets the master's AssociatedIrp.IrpCount).
PIRP IoMakeAssociatedIrp(PIRP Irp, CCHAR StackSize);
// Steps to the next stack location, records the device there and calls its driver's dispatch routine.
NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IofCallDriver IoCallDriver
// Runs the completion routines from the current location upward; a routine returning
// STATUS_MORE_PROCESSING_REQUIRED stops the walk and keeps the IRP for its owner. An associated IRP is
// then freed and counts down its master; an IRP built by IoBuildDeviceIoControlRequest or
// IoBuildSynchronousFsdRequest copies its status to the caller's block, signals the caller's event and
// is freed.
void IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IofCompleteRequest IoCompleteRequest

// A device control request for DeviceObject (IRP_MJ_DEVICE_CONTROL, or IRP_MJ_INTERNAL_DEVICE_CONTROL
// with IRP_MN_SCSI_CLASS), laid out by the code's transfer method.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock);
// A read, write, flush or shutdown request for DeviceObject.
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);

// Driver and device objects.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
void IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// The device at the top of the stack the device belongs to (the one requests are sent to).
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject);
// The device that requests on the file object go to.
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject);
// Creates a driver object named DriverName ("\Driver\x" or "\FileSystem\x") and runs its entry.
NTSTATUS IoCreateDriver(PUNICODE_STRING DriverName, PDRIVER_INITIALIZE InitializationFunction);

// Share access of a file: the counts of the opens that read, write or delete and of those that let
// others do so. Only opens with data access (read, execute, write, append, delete) take part.
struct SHARE_ACCESS {
  ULONG OpenCount;
  ULONG Readers;
  ULONG Writers;
  ULONG Deleters;
  ULONG SharedRead;
  ULONG SharedWrite;
  ULONG SharedDelete;
};
using PSHARE_ACCESS = SHARE_ACCESS*;
// STATUS_SHARING_VIOLATION when the open conflicts with the file's other opens; otherwise records the
// open's access in the file object and, with Update, in ShareAccess.
NTSTATUS IoCheckShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess, PFILE_OBJECT FileObject,
                            PSHARE_ACCESS ShareAccess, BOOLEAN Update);
void IoSetShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess, PFILE_OBJECT FileObject,
                      PSHARE_ACCESS ShareAccess);
void IoUpdateShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess);
void IoRemoveShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess);

// The thread's top-level IRP: the request the thread is serving, or one of the markers below (the
// cache manager's, FSRTL_CACHE_TOP_LEVEL_IRP, comes with the FsRtl types).
inline PIRP const FSRTL_FSP_TOP_LEVEL_IRP = reinterpret_cast<PIRP>(1);
inline PIRP const FSRTL_MOD_WRITE_TOP_LEVEL_IRP = reinterpret_cast<PIRP>(3);
inline PIRP const FSRTL_FAST_IO_TOP_LEVEL_IRP = reinterpret_cast<PIRP>(4);
constexpr ULONG_PTR FSRTL_MAX_TOP_LEVEL_IRP_FLAG = 0xFFFF;
PIRP IoGetTopLevelIrp();
void IoSetTopLevelIrp(PIRP Irp);

// Whether the file object's requests complete before returning.
BOOLEAN IoIsOperationSynchronous(PIRP Irp);

// The calling thread's stack: its lowest and highest addresses, and the bytes left below the caller's
// frame (the stack grows down). Answered from the thread's real stack.
void IoGetStackLimits(ULONG_PTR* LowLimit, ULONG_PTR* HighLimit);
ULONG_PTR IoGetRemainingStackSize();

// I/O work items: a work item that holds a reference on its device object while it is queued.
struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT DeviceObject, PVOID Context);
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context);
void IoFreeWorkItem(PIO_WORKITEM IoWorkItem);

// Named kernel events in the machine's object namespace ("\BaseNamedObjects\Name" is the event user
// mode opens as "Global\Name"). Opens the event as it is, or creates it signalled, as the platform
// does; the handle keeps it (ZwClose). KeSetEvent, KeResetEvent and waits act on the shared event.
PKEVENT IoCreateNotificationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle);
PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle);

// Identity of the calling process: the client a request came from (see jov::kernel::CallerProcess),
// else the system process (id 4, no image path).
PEPROCESS IoGetCurrentProcess();
inline PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }
PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
HANDLE PsGetProcessId(PEPROCESS Process);
// When the process started (100 ns units; any fixed origin): with the id it names one process, as ids
// are reused once a process ends.
LONGLONG PsGetProcessCreateTimeQuadPart(PEPROCESS Process);
HANDLE PsGetCurrentThreadId();
// The mode the calling thread's request came from: UserMode while the thread serves a client and no
// driver runs, KernelMode otherwise (system threads, work items, a driver's dispatch and its own calls).
KPROCESSOR_MODE ExGetPreviousMode();
// TRUE when the process that sent the request is a 32-bit process.
BOOLEAN IoIs32bitProcess(PIRP Irp);

enum PROCESSINFOCLASS : ULONG {
  ProcessBasicInformation = 0,
  ProcessImageFileName = 27,
};
// ProcessImageFileName of the current process (NtCurrentProcess()): a UNICODE_STRING followed by the
// image's path in kernel form ("\Device\HarddiskVolume1\..." for files on drive C:). A short buffer gives
// STATUS_INFO_LENGTH_MISMATCH and the needed size in ReturnLength.
NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength);

// Checks that a user buffer lies in user space and is aligned; raises STATUS_DATATYPE_MISALIGNMENT or
// STATUS_ACCESS_VIOLATION. A zero length checks nothing.
void ProbeForRead(const volatile void* Address, SIZE_T Length, ULONG Alignment);
void ProbeForWrite(volatile void* Address, SIZE_T Length, ULONG Alignment);

// ---- File systems, volumes and device paths ----------------------------------------------------------
//
// A disk file system registers its control device; the first open of a path on a disk device whose
// VPB is not mounted sends IRP_MN_MOUNT_VOLUME to each registered file system in turn (the latest
// registered first) until one takes the volume, and then the open goes to the volume device the file
// system put in the VPB. Mounts and verifies of one device run one at a time; the I/O manager holds
// none of its own locks while a file system runs.

// Information of a create completed with STATUS_REPARSE: IO_REMOUNT asks for the create to be sent
// again, to the volume now on the device.
constexpr ULONG_PTR IO_REPARSE = 0;
constexpr ULONG_PTR IO_REMOUNT = 1;

// Adds a file system's control device (FILE_DEVICE_DISK_FILE_SYSTEM or FILE_DEVICE_CD_ROM_FILE_SYSTEM)
// to the file systems asked to mount volumes of disk (CD-ROM) devices, and takes a reference on it.
// Deleting the device, or unloading its driver, unregisters it.
void IoRegisterFileSystem(PDEVICE_OBJECT DeviceObject);
void IoUnregisterFileSystem(PDEVICE_OBJECT DeviceObject);

// The device gets IRP_MJ_SHUTDOWN when the system shuts down (jov::kernel::ShutdownSystem); deleting
// the device unregisters it.
NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT DeviceObject);
void IoUnregisterShutdownNotification(PDEVICE_OBJECT DeviceObject);
namespace jov::kernel {
// Sends IRP_MJ_SHUTDOWN, synchronously, to every device registered for shutdown notification (newest
// first) and then to every registered file system's control device.
void ShutdownSystem();
}  // namespace jov::kernel

// The lock over every VPB's fields and over each device's Vpb pointer and DO_VERIFY_VOLUME flag.
void IoAcquireVpbSpinLock(PKIRQL Irql);
void IoReleaseVpbSpinLock(KIRQL Irql);

// The device a verification or pop-up concerns, kept per thread: the IRP's thread (the current one
// when the IRP has none) for IoSetHardErrorOrVerifyDevice, the given thread for the other two.
void IoSetHardErrorOrVerifyDevice(PIRP Irp, PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetDeviceToVerify(PETHREAD Thread);
void IoSetDeviceToVerify(PETHREAD Thread, PDEVICE_OBJECT DeviceObject);

// Sends IRP_MN_VERIFY_VOLUME to the file system mounted on the device (SL_ALLOW_RAW_MOUNT when asked)
// and returns its answer. When the answer is STATUS_WRONG_VOLUME the device gets a fresh VPB (the old
// one stays with the old volume, whose file system frees it at dismount) and a new mount is tried
// at once. A device with no mounted volume is mounted, and the answer is STATUS_WRONG_VOLUME (the
// volume the caller knew is not there). Serialised with the mounts of the device.
NTSTATUS IoVerifyVolume(PDEVICE_OBJECT DeviceObject, BOOLEAN AllowRawMount);

// A file object for a file system's own stream on the volume of FileObject (or on DeviceObject when
// given): no handle and no cleanup request (FO_STREAM_FILE, FO_CLEANUP_COMPLETE); it counts in the
// VPB's ReferenceCount until its last reference goes, which sends IRP_MJ_CLOSE.
PFILE_OBJECT IoCreateStreamFileObject(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);
PFILE_OBJECT IoCreateStreamFileObjectLite(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);

// Symbolic links in the object namespace: "\DosDevices\E:", "\GLOBAL??\E:" and "\??\E:" name the same
// link. A drive letter that is a link opens the device it names and never the host tree.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);
// "E:" for the device a drive-letter link names (or the top of that device's stack), in a pool string
// that the caller frees with ExFreePool; STATUS_OBJECT_NAME_NOT_FOUND when no letter names it.
NTSTATUS IoVolumeDeviceToDosName(PVOID VolumeDeviceObject, PUNICODE_STRING DosName);

// Queues a pop-up: the status, its text (a path, say) and the thread it is for (none for the system).
// FALSE when too many pop-ups wait already.
BOOLEAN IoRaiseInformationalHardError(NTSTATUS ErrorStatus, PUNICODE_STRING String, PETHREAD Thread);

namespace jov::kernel {

// The system process: the kernel host's own threads, work items, the lazy writer.
constexpr ULONG kSystemProcessId = 4;
// A client whose Linux pid is one the system owns (0 or 4, possible in a pid namespace) is reported
// with this bit added, so no client is ever taken for the system process.
constexpr ULONG kAliasedClientIdBase = 0x40000000;

// The process a request comes from. A client of the kernel host is always a user-mode caller: there is
// no way to make a client kernel mode or the system process.
struct ProcessIdentity {
  ULONG ProcessId = 0;
  std::u16string ImagePath;  // Windows form, e.g. u"C:\\Program Files\\x\\app.exe"
  bool Is32Bit = false;
  bool MachineOwner = false;  // runs as the Linux user who owns the machine
  LONGLONG CreateTime = 0;    // when the process started (100 ns units since the system's boot)
};
// The Windows form of a Linux executable: its path on drive C: (or from the root of C: when it lies
// outside C:'s folder), ending in ".exe" (added unless there) so that "JOVService" reports
// "...\\JOVService.exe". Privilege never rests on this name: it is the executable's file name.
std::u16string WindowsImagePath(const std::filesystem::path& executable);
// The identity of a Linux process taken from the system (its executable), never from what the
// process says; STATUS_INVALID_PARAMETER when the process is gone.
NTSTATUS LinuxProcessIdentity(ULONG pid, bool machineOwner, ProcessIdentity* identity);
// Whether a process runs as the machine's owner (the system process does).
bool IsMachineOwnerProcess(PEPROCESS process);

// A client process that several threads serve at once (one per connection of the process): one
// process object for all of them, so what a driver keys on the process (byte-range locks, the
// requestor of a cleanup) is the same whichever thread serves a request.
class ClientProcess {
 public:
  explicit ClientProcess(const ProcessIdentity& identity);
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

 private:
  friend class CallerProcess;
  EPROCESS* process_;
};

// Makes a client the current process of the calling thread, in user mode, for as long as it lives.
class CallerProcess {
 public:
  explicit CallerProcess(const ProcessIdentity& identity);
  // The shared process object, which must outlive this scope.
  explicit CallerProcess(ClientProcess& process);
  ~CallerProcess();
  CallerProcess(const CallerProcess&) = delete;
  CallerProcess& operator=(const CallerProcess&) = delete;

 private:
  EPROCESS* process_;
  bool owned_ = true;
  EPROCESS* previous_;
  KPROCESSOR_MODE previousMode_;
};

// Kernel mode for the calling thread while it lives (a driver's dispatch, a fast-I/O entry).
class KernelModeScope {
 public:
  KernelModeScope();
  ~KernelModeScope();
  KernelModeScope(const KernelModeScope&) = delete;
  KernelModeScope& operator=(const KernelModeScope&) = delete;

 private:
  KPROCESSOR_MODE saved_;
};

// A pop-up raised with IoRaiseInformationalHardError.
struct HardError {
  NTSTATUS status;
  std::u16string text;
  PETHREAD thread;
};
// Takes the pop-ups waiting, oldest first.
std::vector<HardError> TakeHardErrors();

// Runs a driver's unload routine, deletes its remaining devices and frees the driver object.
void UnloadDriver(PDRIVER_OBJECT driver);
// The driver object created by IoCreateDriver under that name, or nullptr.
PDRIVER_OBJECT FindDriver(std::u16string_view name);

// The machine's table of driver entries that ZwLoadDriver loads, by service key name (any letter
// case). A file system's driver object is "\FileSystem\name", any other's "\Driver\name".
enum class DriverKind { Driver, FileSystem };
void RegisterDriverEntry(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, DriverKind kind);
void UnregisterDriverEntry(std::u16string_view serviceName);
// Adds a driver library's entry to the table when the library's static objects are constructed:
//   static jov::kernel::DriverEntryRegistrar registrar(u"name", DriverEntry, DriverKind::FileSystem);
// (the object file holding it must be linked in: name a symbol of it, or link the library whole).
class DriverEntryRegistrar {
 public:
  DriverEntryRegistrar(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, DriverKind kind);
};

}  // namespace jov::kernel
