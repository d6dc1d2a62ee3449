// The driver's global record YmfsData: the fields of the support layer (log macro state, global
// buffers, scratch-file naming). The record grows with the control blocks that join it.
#pragma once

#include "kernel/kernel.h"

constexpr USHORT YMFS_NTC_DATA = 0x0500;

// YmfsDataFlags: shutdown has started (set once, never cleared); no volume mounts for writing after it.
constexpr UCHAR YMFS_DATA_FLAG_SHUTDOWN_STARTED = 0x02;

// One borrowed I/O buffer of the driver: free while SyncEvent is signalled.
struct YMFS_GLOBAL_BUFFER {
  KEVENT SyncEvent;
  PVOID Buffer;
  PMDL Mdl;
};

constexpr ULONG YMFS_GLOBAL_SMALL_BUFFERS = 8;
constexpr ULONG YMFS_GLOBAL_MIDDLE_SIZE = 0x600000;
constexpr ULONG YMFS_GLOBAL_SMALL_SIZE = 0x180000;

struct ErrorLog;

struct YMFS_DATA {
  USHORT NodeTypeCode;
  USHORT NodeByteSize;
  UNICODE_STRING DriverVersion;

  // The control blocks' part (ymfs_struc.h).
  ULONG ControlRequestFlags;  // the private control requests' flag word
  LIST_ENTRY VcbQueue;  // every VCB, through VcbLinks; guarded by GlobalResource
  ULONG VcbQueueCount;
  LONG VcbUniqueID;  // raised (interlocked) for every VCB initialised
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT DiskFileSystemDeviceObject;
  PDEVICE_OBJECT CdromFileSystemDeviceObject;  // never created
  ERESOURCE GlobalResource;
  ERESOURCE MountResource;
  PEPROCESS OurProcess;
  UCHAR YmfsDataFlags;  // YMFS_DATA_FLAG_*
  ULONG AsyncCloseCount;
  LIST_ENTRY AsyncCloseList;
  ULONG DelayedCloseCount;
  LIST_ENTRY DelayedCloseList;
  PIO_WORKITEM DelayedCloseWorkItem;
  KSPIN_LOCK DelayedCloseSpinLock;
  ULONG AccessPolicy;
  KEVENT VerifyEvent;
  CACHE_MANAGER_CALLBACKS CacheManagerCallbacks;
  CACHE_MANAGER_CALLBACKS CacheManagerNoOpCallbacks;

  // The log macro's state (error_log.h).
  KMUTEX LogMutex;
  ErrorLog* LogHandle;
  ULONG LogLevel;
  WCHAR LogLineBuffer[2048];
  WCHAR LogMessageBuffer[2048];
  WCHAR LogPrefixBuffer[512];
  USHORT LogRepeatKey;
  ULONG LogRepeatLine;
  ULONG LogRepeatCount;

  // The global buffers (kbuffer.h).
  KMUTEX GlobalBufferMutex;
  LONG GlobalBufferStatus;  // 0 not set up, 1 set up, -1 failed
  YMFS_GLOBAL_BUFFER GlobalBufferLarge;
  YMFS_GLOBAL_BUFFER GlobalBufferMiddle;
  YMFS_GLOBAL_BUFFER GlobalBufferSmall[YMFS_GLOBAL_SMALL_BUFFERS];
  LONG GlobalBufferExtraCounts;

  // The local scratch files (global_buffer_use_file.h).
  KMUTEX CacheFileNameMutex;
  WCHAR LocalCacheFolder[282];  // 564 bytes
  ULONG CacheFileNameCounter;

  // The volume-change event's handle, kept from its first signal until a dismount check closes it.
  HANDLE VolumeChangeEvent;
};

extern YMFS_DATA YmfsData;

// Zeroes the support fields of YmfsData and initialises their mutexes (driver start-up).
void YmfsInitializeSupportData(PCWSTR driverVersion);
