// The Filter Manager, kernel side: minifilter registration, instances on volumes, the pre- and
// post-operation callbacks around every request on an attached volume, contexts, generic work items
// and the I/O calls a filter makes below its own instance.
//
// Instances: when a volume mounts (or when filtering starts, for the volumes mounted then) every
// filter that is filtering is offered the volume, highest altitude first. The instance's name and
// altitude come from the filter's service key ("...\Services\<name>\Instances": DefaultInstance,
// then "<instance>\Altitude"); without them the filter's name and altitude "0". Requests pass the
// instances from the highest altitude down, then the file system, then the post-operation callbacks
// from the lowest instance up.
#pragma once

#include "kernel/kernel.h"

struct FLT_FILTER;
struct FLT_INSTANCE;
struct FLT_VOLUME;
struct FLT_GENERIC_WORKITEM_;
using PFLT_FILTER = FLT_FILTER*;
using PFLT_INSTANCE = FLT_INSTANCE*;
using PFLT_VOLUME = FLT_VOLUME*;
using PFLT_CONTEXT = PVOID;
using PFLT_GENERIC_WORKITEM = FLT_GENERIC_WORKITEM_*;
using FLT_CONTEXT_TYPE = USHORT;
using PFLT_DEFERRED_IO_WORKITEM = PVOID;

// Pseudo major functions of operations that are not IRPs.
constexpr UCHAR IRP_MJ_ACQUIRE_FOR_SECTION_SYNCHRONIZATION = static_cast<UCHAR>(-1);
constexpr UCHAR IRP_MJ_RELEASE_FOR_SECTION_SYNCHRONIZATION = static_cast<UCHAR>(-2);
constexpr UCHAR IRP_MJ_ACQUIRE_FOR_MOD_WRITE = static_cast<UCHAR>(-3);
constexpr UCHAR IRP_MJ_RELEASE_FOR_MOD_WRITE = static_cast<UCHAR>(-4);
constexpr UCHAR IRP_MJ_ACQUIRE_FOR_CC_FLUSH = static_cast<UCHAR>(-5);
constexpr UCHAR IRP_MJ_RELEASE_FOR_CC_FLUSH = static_cast<UCHAR>(-6);
constexpr UCHAR IRP_MJ_QUERY_OPEN = static_cast<UCHAR>(-7);
constexpr UCHAR IRP_MJ_FAST_IO_CHECK_IF_POSSIBLE = static_cast<UCHAR>(-13);
constexpr UCHAR IRP_MJ_NETWORK_QUERY_OPEN = static_cast<UCHAR>(-14);
constexpr UCHAR IRP_MJ_MDL_READ = static_cast<UCHAR>(-15);
constexpr UCHAR IRP_MJ_MDL_READ_COMPLETE = static_cast<UCHAR>(-16);
constexpr UCHAR IRP_MJ_PREPARE_MDL_WRITE = static_cast<UCHAR>(-17);
constexpr UCHAR IRP_MJ_MDL_WRITE_COMPLETE = static_cast<UCHAR>(-18);
constexpr UCHAR IRP_MJ_VOLUME_MOUNT = static_cast<UCHAR>(-19);
constexpr UCHAR IRP_MJ_VOLUME_DISMOUNT = static_cast<UCHAR>(-20);
constexpr UCHAR IRP_MJ_OPERATION_END = 0x80;

// Callback data flags.
constexpr ULONG FLTFL_CALLBACK_DATA_IRP_OPERATION = 0x00000001;
constexpr ULONG FLTFL_CALLBACK_DATA_FAST_IO_OPERATION = 0x00000002;
constexpr ULONG FLTFL_CALLBACK_DATA_FS_FILTER_OPERATION = 0x00000004;
constexpr ULONG FLTFL_CALLBACK_DATA_SYSTEM_BUFFER = 0x00000008;
constexpr ULONG FLTFL_CALLBACK_DATA_GENERATED_IO = 0x00010000;
constexpr ULONG FLTFL_CALLBACK_DATA_REISSUED_IO = 0x00020000;
constexpr ULONG FLTFL_CALLBACK_DATA_DRAINING_IO = 0x00040000;
constexpr ULONG FLTFL_CALLBACK_DATA_POST_OPERATION = 0x00080000;
constexpr ULONG FLTFL_CALLBACK_DATA_DIRTY = 0x80000000;

constexpr ULONG FLTFL_POST_OPERATION_DRAINING = 0x00000001;

enum FLT_PREOP_CALLBACK_STATUS {
  FLT_PREOP_SUCCESS_WITH_CALLBACK = 0,
  FLT_PREOP_SUCCESS_NO_CALLBACK = 1,
  FLT_PREOP_PENDING = 2,
  FLT_PREOP_DISALLOW_FASTIO = 3,
  FLT_PREOP_COMPLETE = 4,
  FLT_PREOP_SYNCHRONIZE = 5,
};
enum FLT_POSTOP_CALLBACK_STATUS { FLT_POSTOP_FINISHED_PROCESSING = 0, FLT_POSTOP_MORE_PROCESSING_REQUIRED = 1 };

// Parameters of an operation, by major function; buffers as the request carries them (the caller's
// buffer for method-neither and volume-device requests, the system buffer or the MDL otherwise).
union FLT_PARAMETERS {
  struct {
    PIO_SECURITY_CONTEXT SecurityContext;
    ULONG Options;  // disposition in the high byte
    USHORT FileAttributes;
    USHORT ShareAccess;
    ULONG EaLength;
    PVOID EaBuffer;
    LARGE_INTEGER AllocationSize;
  } Create;
  struct {
    ULONG Length;
    ULONG Key;
    LARGE_INTEGER ByteOffset;
    PVOID ReadBuffer;
    PMDL MdlAddress;
  } Read;
  struct {
    ULONG Length;
    ULONG Key;
    LARGE_INTEGER ByteOffset;
    PVOID WriteBuffer;
    PMDL MdlAddress;
  } Write;
  struct {
    ULONG Length;
    FILE_INFORMATION_CLASS FileInformationClass;
    PVOID InfoBuffer;
  } QueryFileInformation;
  struct {
    ULONG Length;
    FILE_INFORMATION_CLASS FileInformationClass;
    PFILE_OBJECT ParentOfTarget;
    union {
      struct {
        BOOLEAN ReplaceIfExists;
        BOOLEAN AdvanceOnly;
      };
      ULONG ClusterCount;
      HANDLE DeleteHandle;
    };
    PVOID InfoBuffer;
  } SetFileInformation;
  struct {
    ULONG Length;
    FS_INFORMATION_CLASS FsInformationClass;
    PVOID VolumeBuffer;
  } QueryVolumeInformation;
  struct {
    ULONG Length;
    FS_INFORMATION_CLASS FsInformationClass;
    PVOID VolumeBuffer;
  } SetVolumeInformation;
  union {
    struct {
      ULONG Length;
      PUNICODE_STRING FileName;
      FILE_INFORMATION_CLASS FileInformationClass;
      ULONG FileIndex;
      PVOID DirectoryBuffer;
      PMDL MdlAddress;
    } QueryDirectory;
  } DirectoryControl;
  union {
    struct {
      PVPB Vpb;
      PDEVICE_OBJECT DeviceObject;
    } VerifyVolume;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG FsControlCode;
    } Common;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG FsControlCode;
      PVOID InputBuffer;
      PVOID OutputBuffer;
      PMDL OutputMdlAddress;
    } Neither;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG FsControlCode;
      PVOID SystemBuffer;
    } Buffered;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG FsControlCode;
      PVOID InputSystemBuffer;
      PVOID OutputBuffer;
      PMDL OutputMdlAddress;
    } Direct;
  } FileSystemControl;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
    } Common;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID InputBuffer;
      PVOID OutputBuffer;
      PMDL OutputMdlAddress;
    } Neither;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID SystemBuffer;
    } Buffered;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID InputSystemBuffer;
      PVOID OutputBuffer;
      PMDL OutputMdlAddress;
    } Direct;
  } DeviceIoControl;
  struct {
    PLARGE_INTEGER Length;
    ULONG Key;
    LARGE_INTEGER ByteOffset;
    PEPROCESS ProcessId;
    BOOLEAN FailImmediately;
    BOOLEAN ExclusiveLock;
  } LockControl;
  // IRP_MJ_NETWORK_QUERY_OPEN (fast I/O only): the create IRP of the query, never completed, and the
  // record to fill. Its file object lives only for the call.
  struct {
    PIRP Irp;
    PFILE_NETWORK_OPEN_INFORMATION NetworkInformation;
  } NetworkQueryOpen;
  struct {
    PVOID Argument1;
    PVOID Argument2;
    PVOID Argument3;
    PVOID Argument4;
    PVOID Argument5;
    LARGE_INTEGER Argument6;
  } Others;
};

struct FLT_IO_PARAMETER_BLOCK {
  ULONG IrpFlags;
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR OperationFlags;  // the stack location's SL_ flags
  UCHAR Reserved;
  PFILE_OBJECT TargetFileObject;
  PFLT_INSTANCE TargetInstance;
  FLT_PARAMETERS Parameters;
};
using PFLT_IO_PARAMETER_BLOCK = FLT_IO_PARAMETER_BLOCK*;

struct FLT_CALLBACK_DATA {
  ULONG Flags;
  PETHREAD Thread;
  PFLT_IO_PARAMETER_BLOCK Iopb;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
};
using PFLT_CALLBACK_DATA = FLT_CALLBACK_DATA*;

struct FLT_RELATED_OBJECTS {
  USHORT Size;
  USHORT TransactionContext;
  PFLT_FILTER Filter;
  PFLT_VOLUME Volume;
  PFLT_INSTANCE Instance;
  PFILE_OBJECT FileObject;
  PVOID Transaction;
};
using PFLT_RELATED_OBJECTS = FLT_RELATED_OBJECTS*;
using PCFLT_RELATED_OBJECTS = const FLT_RELATED_OBJECTS*;

using PFLT_PRE_OPERATION_CALLBACK = FLT_PREOP_CALLBACK_STATUS (*)(PFLT_CALLBACK_DATA Data,
                                                                 PCFLT_RELATED_OBJECTS FltObjects,
                                                                 PVOID* CompletionContext);
// Ends a pre-operation callback's FLT_PREOP_PENDING: the request goes on as if the callback had
// returned CallbackStatus (SUCCESS_WITH_CALLBACK, SUCCESS_NO_CALLBACK or COMPLETE with the data's
// IoStatus), with Context for its post-callback, on the calling thread. A fast-I/O call cannot be
// pended (it fails with STATUS_NOT_SUPPORTED).
void FltCompletePendedPreOperation(PFLT_CALLBACK_DATA CallbackData, FLT_PREOP_CALLBACK_STATUS CallbackStatus,
                                   PVOID Context);
using PFLT_POST_OPERATION_CALLBACK = FLT_POSTOP_CALLBACK_STATUS (*)(PFLT_CALLBACK_DATA Data,
                                                                   PCFLT_RELATED_OBJECTS FltObjects,
                                                                   PVOID CompletionContext, ULONG Flags);

struct FLT_OPERATION_REGISTRATION {
  UCHAR MajorFunction;  // IRP_MJ_OPERATION_END ends the table
  ULONG Flags;
  PFLT_PRE_OPERATION_CALLBACK PreOperation;
  PFLT_POST_OPERATION_CALLBACK PostOperation;
  PVOID Reserved1;
};

// Contexts.
constexpr FLT_CONTEXT_TYPE FLT_VOLUME_CONTEXT = 0x0001;
constexpr FLT_CONTEXT_TYPE FLT_INSTANCE_CONTEXT = 0x0002;
constexpr FLT_CONTEXT_TYPE FLT_FILE_CONTEXT = 0x0004;
constexpr FLT_CONTEXT_TYPE FLT_STREAM_CONTEXT = 0x0008;
constexpr FLT_CONTEXT_TYPE FLT_STREAMHANDLE_CONTEXT = 0x0010;
constexpr FLT_CONTEXT_TYPE FLT_TRANSACTION_CONTEXT = 0x0020;
constexpr FLT_CONTEXT_TYPE FLT_CONTEXT_END = 0xFFFF;
constexpr SIZE_T FLT_VARIABLE_SIZED_CONTEXTS = static_cast<SIZE_T>(-1);

using PFLT_CONTEXT_CLEANUP_CALLBACK = void (*)(PFLT_CONTEXT Context, FLT_CONTEXT_TYPE ContextType);
using PFLT_CONTEXT_ALLOCATE_CALLBACK = PVOID (*)(POOL_TYPE PoolType, SIZE_T Size, FLT_CONTEXT_TYPE ContextType);
using PFLT_CONTEXT_FREE_CALLBACK = void (*)(PVOID Pool, FLT_CONTEXT_TYPE ContextType);

struct FLT_CONTEXT_REGISTRATION {
  FLT_CONTEXT_TYPE ContextType;
  USHORT Flags;
  PFLT_CONTEXT_CLEANUP_CALLBACK ContextCleanupCallback;
  SIZE_T Size;
  ULONG PoolTag;
  PFLT_CONTEXT_ALLOCATE_CALLBACK ContextAllocateCallback;
  PFLT_CONTEXT_FREE_CALLBACK ContextFreeCallback;
  PVOID Reserved1;
};

enum FLT_SET_CONTEXT_OPERATION { FLT_SET_CONTEXT_REPLACE_IF_EXISTS = 0, FLT_SET_CONTEXT_KEEP_IF_EXISTS = 1 };

// Instance set-up and teardown.
constexpr ULONG FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT = 0x00000001;
constexpr ULONG FLTFL_INSTANCE_SETUP_MANUAL_ATTACHMENT = 0x00000002;
constexpr ULONG FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME = 0x00000004;
constexpr ULONG FLTFL_INSTANCE_TEARDOWN_MANUAL = 0x00000001;
constexpr ULONG FLTFL_INSTANCE_TEARDOWN_FILTER_UNLOAD = 0x00000002;
constexpr ULONG FLTFL_INSTANCE_TEARDOWN_MANDATORY_FILTER_UNLOAD = 0x00000004;
constexpr ULONG FLTFL_INSTANCE_TEARDOWN_VOLUME_DISMOUNT = 0x00000008;
constexpr ULONG FLTFL_INSTANCE_TEARDOWN_INTERNAL_ERROR = 0x00000010;
constexpr ULONG FLTFL_FILTER_UNLOAD_MANDATORY = 0x00000001;

enum FLT_FILESYSTEM_TYPE : ULONG {
  FLT_FSTYPE_UNKNOWN = 0,
  FLT_FSTYPE_RAW = 1,
  FLT_FSTYPE_NTFS = 2,
  FLT_FSTYPE_FAT = 3,
  FLT_FSTYPE_CDFS = 4,
  FLT_FSTYPE_UDFS = 5,
  FLT_FSTYPE_LANMAN = 6,
  FLT_FSTYPE_WEBDAV = 7,
  FLT_FSTYPE_RDPDR = 8,
  FLT_FSTYPE_NFS = 9,
  FLT_FSTYPE_MS_NETWARE = 10,
  FLT_FSTYPE_NETWARE = 11,
  FLT_FSTYPE_BSUDF = 12,
  FLT_FSTYPE_MUP = 13,
  FLT_FSTYPE_RSFX = 14,
  FLT_FSTYPE_ROXIO_UDF1 = 15,
  FLT_FSTYPE_ROXIO_UDF2 = 16,
  FLT_FSTYPE_ROXIO_UDF3 = 17,
};

using PFLT_FILTER_UNLOAD_CALLBACK = NTSTATUS (*)(ULONG Flags);
using PFLT_INSTANCE_SETUP_CALLBACK = NTSTATUS (*)(PCFLT_RELATED_OBJECTS FltObjects, ULONG Flags,
                                                 DEVICE_TYPE VolumeDeviceType,
                                                 FLT_FILESYSTEM_TYPE VolumeFilesystemType);
using PFLT_INSTANCE_QUERY_TEARDOWN_CALLBACK = NTSTATUS (*)(PCFLT_RELATED_OBJECTS FltObjects, ULONG Flags);
using PFLT_INSTANCE_TEARDOWN_CALLBACK = void (*)(PCFLT_RELATED_OBJECTS FltObjects, ULONG Reason);
// Name-provider callbacks: kept with the registration, never called by this Filter Manager (it
// answers no name queries).
using PFLT_GENERATE_FILE_NAME = NTSTATUS (*)(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject,
                                            PFLT_CALLBACK_DATA CallbackData, ULONG NameOptions,
                                            PBOOLEAN CacheFileNameInformation, PVOID FileName);
using PFLT_NORMALIZE_NAME_COMPONENT = NTSTATUS (*)(PFLT_INSTANCE Instance, PCUNICODE_STRING ParentDirectory,
                                                  USHORT VolumeNameLength, PCUNICODE_STRING Component,
                                                  PVOID ExpandComponentName, ULONG ExpandComponentNameLength,
                                                  ULONG Flags, PVOID* NormalizationContext);
using PFLT_NORMALIZE_CONTEXT_CLEANUP = void (*)(PVOID* NormalizationContext);

constexpr USHORT FLT_REGISTRATION_VERSION = 0x0203;

struct FLT_REGISTRATION {
  USHORT Size;
  USHORT Version;
  ULONG Flags;
  const FLT_CONTEXT_REGISTRATION* ContextRegistration;
  const FLT_OPERATION_REGISTRATION* OperationRegistration;
  PFLT_FILTER_UNLOAD_CALLBACK FilterUnloadCallback;
  PFLT_INSTANCE_SETUP_CALLBACK InstanceSetupCallback;
  PFLT_INSTANCE_QUERY_TEARDOWN_CALLBACK InstanceQueryTeardownCallback;
  PFLT_INSTANCE_TEARDOWN_CALLBACK InstanceTeardownStartCallback;
  PFLT_INSTANCE_TEARDOWN_CALLBACK InstanceTeardownCompleteCallback;
  PFLT_GENERATE_FILE_NAME GenerateFileNameCallback;
  PFLT_NORMALIZE_NAME_COMPONENT NormalizeNameComponentCallback;
  PFLT_NORMALIZE_CONTEXT_CLEANUP NormalizeContextCleanupCallback;
  PVOID TransactionNotificationCallback;
  PVOID NormalizeNameComponentExCallback;
  PVOID SectionNotificationCallback;
};

// Registration. A filter is registered on its driver object; its instances attach only once it
// filters. Unregistering tears every instance down (waiting for their callbacks and work items).
NTSTATUS FltRegisterFilter(PDRIVER_OBJECT Driver, const FLT_REGISTRATION* Registration, PFLT_FILTER* RetFilter);
NTSTATUS FltStartFiltering(PFLT_FILTER Filter);
void FltUnregisterFilter(PFLT_FILTER Filter);

// Contexts: referenced blocks of the filter's registered sizes. Allocate gives one reference; a set
// attaches it to its object (the object holds a reference); get adds a reference; delete detaches it
// (dropping the object's reference); the block is freed when the last reference goes.
NTSTATUS FltAllocateContext(PFLT_FILTER Filter, FLT_CONTEXT_TYPE ContextType, SIZE_T ContextSize,
                            POOL_TYPE PoolType, PFLT_CONTEXT* ReturnedContext);
NTSTATUS FltSetInstanceContext(PFLT_INSTANCE Instance, FLT_SET_CONTEXT_OPERATION Operation, PFLT_CONTEXT NewContext,
                               PFLT_CONTEXT* OldContext);
NTSTATUS FltGetInstanceContext(PFLT_INSTANCE Instance, PFLT_CONTEXT* Context);
NTSTATUS FltDeleteInstanceContext(PFLT_INSTANCE Instance, PFLT_CONTEXT* OldContext);
void FltReferenceContext(PFLT_CONTEXT Context);
void FltReleaseContext(PFLT_CONTEXT Context);
void FltDeleteContext(PFLT_CONTEXT Context);

// Volumes and instances.
struct FLT_VOLUME_PROPERTIES {
  DEVICE_TYPE DeviceType;
  ULONG DeviceCharacteristics;
  ULONG DeviceObjectFlags;
  ULONG AlignmentRequirement;
  USHORT SectorSize;
  USHORT Flags;
  UNICODE_STRING FileSystemDriverName;
  UNICODE_STRING FileSystemDeviceName;
  UNICODE_STRING RealDeviceName;
  // The name buffers follow in the caller's buffer.
};
using PFLT_VOLUME_PROPERTIES = FLT_VOLUME_PROPERTIES*;

// The device name of the volume's real device ("\Device\Name"). A short buffer gives
// STATUS_BUFFER_TOO_SMALL with the needed byte count in BufferSizeNeeded.
NTSTATUS FltGetVolumeName(PFLT_VOLUME Volume, PUNICODE_STRING VolumeName, PULONG BufferSizeNeeded);
// The fixed part, then each name whole or absent (length 0): STATUS_BUFFER_OVERFLOW when a name did
// not fit, STATUS_BUFFER_TOO_SMALL when not even the fixed part fits; *LengthReturned is the size
// the whole answer needs.
NTSTATUS FltGetVolumeProperties(PFLT_VOLUME Volume, PFLT_VOLUME_PROPERTIES VolumeProperties, ULONG VolumePropertiesLength,
                                PULONG LengthReturned);
// The disk (real) device under the volume, referenced.
NTSTATUS FltGetDiskDeviceObject(PFLT_VOLUME Volume, PDEVICE_OBJECT* DiskDeviceObject);
NTSTATUS FltGetVolumeFromInstance(PFLT_INSTANCE Instance, PFLT_VOLUME* RetVolume);
NTSTATUS FltGetFilterFromInstance(PFLT_INSTANCE Instance, PFLT_FILTER* RetFilter);
// A rundown reference on an instance: while it is held the instance's teardown waits for it; refused
// (STATUS_FLT_DELETING_OBJECT) once the teardown began. Filters and volumes live as long as their
// attachment and need no counting here.
NTSTATUS FltObjectReference(PVOID FltObject);
void FltObjectDereference(PVOID FltObject);
// Pool memory aligned to the volume's alignment requirement (at least the sector size).
PVOID FltAllocatePoolAlignedWithTag(PFLT_INSTANCE Instance, POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
void FltFreePoolAlignedWithTag(PFLT_INSTANCE Instance, PVOID Buffer, ULONG Tag);

// I/O below an instance: the request passes only the instances below Instance (all of them when
// Instance is null), then the file system. A file opened with FltCreateFile(Ex) keeps that start
// for every later request on it, whoever makes it.
constexpr ULONG IO_IGNORE_SHARE_ACCESS_CHECK = 0x0800;
constexpr ULONG IO_NO_PARAMETER_CHECKING = 0x0100;
NTSTATUS FltCreateFile(PFLT_FILTER Filter, PFLT_INSTANCE Instance, PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                       POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                       PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess, ULONG CreateDisposition,
                       ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength, ULONG Flags);
NTSTATUS FltCreateFileEx(PFLT_FILTER Filter, PFLT_INSTANCE Instance, PHANDLE FileHandle, PFILE_OBJECT* FileObject,
                         ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                         PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                         ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength, ULONG Flags);
NTSTATUS FltClose(HANDLE FileHandle);

constexpr ULONG FLTFL_IO_OPERATION_NON_CACHED = 0x00000001;
constexpr ULONG FLTFL_IO_OPERATION_PAGING = 0x00000002;
constexpr ULONG FLTFL_IO_OPERATION_DO_NOT_UPDATE_BYTE_OFFSET = 0x00000004;
constexpr ULONG FLTFL_IO_OPERATION_SYNCHRONOUS_PAGING = 0x00000008;
using PFLT_COMPLETED_ASYNC_IO_CALLBACK = void (*)(PFLT_CALLBACK_DATA CallbackData, PVOID Context);

// Reads below the initiating instance. With a callback the read is asynchronous: the call returns
// STATUS_PENDING (or the reason the read could not start: no initiating instance, no memory), the
// read runs on a work item of the instance, and the callback gets the read's callback data with its
// IoStatus; the buffer must live until then. BytesRead is for synchronous reads.
NTSTATUS FltReadFile(PFLT_INSTANCE InitiatingInstance, PFILE_OBJECT FileObject, PLARGE_INTEGER ByteOffset,
                     ULONG Length, PVOID Buffer, ULONG Flags, PULONG BytesRead,
                     PFLT_COMPLETED_ASYNC_IO_CALLBACK CallbackRoutine, PVOID CallbackContext);
NTSTATUS FltDeviceIoControlFile(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, ULONG IoControlCode,
                                PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                ULONG OutputBufferLength, PULONG LengthReturned);
NTSTATUS FltFsControlFile(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, ULONG FsControlCode, PVOID InputBuffer,
                          ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                          PULONG LengthReturned);
NTSTATUS FltQueryVolumeInformationFile(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, PVOID FsInformation,
                                       ULONG Length, FS_INFORMATION_CLASS FsInformationClass, PULONG LengthReturned);

// Generic work items: run at passive level on the queue's worker threads (which grow when every
// worker blocks), as the system process. An instance with queued items is not torn down before
// they ran.
using PFLT_GENERIC_WORKITEM_ROUTINE = void (*)(PFLT_GENERIC_WORKITEM FltWorkItem, PVOID FltObject, PVOID Context);
PFLT_GENERIC_WORKITEM FltAllocateGenericWorkItem();
void FltFreeGenericWorkItem(PFLT_GENERIC_WORKITEM FltWorkItem);
NTSTATUS FltQueueGenericWorkItem(PFLT_GENERIC_WORKITEM FltWorkItem, PVOID FltObject,
                                 PFLT_GENERIC_WORKITEM_ROUTINE WorkItemRoutine, WORK_QUEUE_TYPE QueueType,
                                 PVOID Context);

// ---- Communication ports ----------------------------------------------------------------------------
//
// A filter's server port has a name in the machine's namespace (compared without case) and admits at
// most MaxConnections clients. A client connects from user mode (through the kernel host, which says
// who the client is); the port's descriptor decides who may connect: the default one admits kernel
// callers and the machine's owner, nobody else. An admitted client meets the connect notification
// (its failure status refuses the client); a full port refuses without it. The disconnect
// notification follows once per connection, when the client closes its handle or its process ends,
// never while that connection's connect notification runs, and not after the filter closed the
// client port itself.
//
// FltSendMessage copies the message and waits until the client took it and, with a reply buffer,
// until it replied. The time-out is none (null), 0, a negative relative interval in 100 ns units or
// a positive absolute system time. STATUS_TIMEOUT withdraws a message not yet taken; a reply that
// comes after it finds no waiter and writes nothing. STATUS_PORT_DISCONNECTED as soon as the client
// is gone or the port closed, also during the wait. *ReplyLength gives the bytes copied, never more
// than offered (a longer reply is cut).
struct FLT_PORT;
using PFLT_PORT = FLT_PORT*;
using PSECURITY_DESCRIPTOR = PVOID;
constexpr ACCESS_MASK FLT_PORT_CONNECT = 0x0001;
constexpr ACCESS_MASK FLT_PORT_ALL_ACCESS = FLT_PORT_CONNECT | STANDARD_RIGHTS_ALL;
// The largest connection context a client may pass.
constexpr ULONG FLT_PORT_CONTEXT_MAX = 0xFFE8;

using PFLT_CONNECT_NOTIFY = NTSTATUS (*)(PFLT_PORT ClientPort, PVOID ServerPortCookie, PVOID ConnectionContext,
                                        ULONG SizeOfContext, PVOID* ConnectionPortCookie);
using PFLT_DISCONNECT_NOTIFY = void (*)(PVOID ConnectionCookie);
using PFLT_MESSAGE_NOTIFY = NTSTATUS (*)(PVOID PortCookie, PVOID InputBuffer, ULONG InputBufferLength,
                                        PVOID OutputBuffer, ULONG OutputBufferLength,
                                        PULONG ReturnOutputBufferLength);

NTSTATUS FltBuildDefaultSecurityDescriptor(PSECURITY_DESCRIPTOR* SecurityDescriptor, ACCESS_MASK DesiredAccess);
void FltFreeSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor);
// ObjectAttributes names the port; its descriptor (null: the default one) says who may connect.
NTSTATUS FltCreateCommunicationPort(PFLT_FILTER Filter, PFLT_PORT* ServerPort, POBJECT_ATTRIBUTES ObjectAttributes,
                                    PVOID ServerPortCookie, PFLT_CONNECT_NOTIFY ConnectNotifyCallback,
                                    PFLT_DISCONNECT_NOTIFY DisconnectNotifyCallback,
                                    PFLT_MESSAGE_NOTIFY MessageNotifyCallback, LONG MaxConnections);
// Closes the server port: no new client connects; connected clients stay until closed.
void FltCloseCommunicationPort(PFLT_PORT ServerPort);
// Ends a connection from the filter's side and clears *ClientPort; the client's pending and later
// receives fail, waiting senders get STATUS_PORT_DISCONNECTED.
void FltCloseClientPort(PFLT_FILTER Filter, PFLT_PORT* ClientPort);
NTSTATUS FltSendMessage(PFLT_FILTER Filter, PFLT_PORT* ClientPort, PVOID SenderBuffer, ULONG SenderBufferLength,
                        PVOID ReplyBuffer, PULONG ReplyLength, PLARGE_INTEGER Timeout);

namespace jov::fltmgr {
// The machine's management of filters (what an administrator's unload and detach do). An unload
// asks the filter's unload callback: a non-mandatory unload it refuses is refused with its status
// and changes nothing; a mandatory one goes ahead. A detach asks the instance's query-teardown
// callback (no callback: refused) and tears the instance down when it agrees.
NTSTATUS UnloadFilter(PFLT_FILTER filter, bool mandatory);
NTSTATUS DetachVolume(PFLT_FILTER filter, PDEVICE_OBJECT volumeDevice);
}  // namespace jov::fltmgr
