// The control blocks of the driver.
//
// Everything the driver knows about its mounted cartridge volumes lives in five kinds of record: the
// global record YmfsData (ymfs_data.h), one VCB per mounted volume (the extension of the volume device
// object), one FCB per file or directory built from the disc (a directory's is called a DCB; one layout
// serves both, told apart by the node type code), one CCB per open handle and one IRP_CONTEXT per
// request being served. Every record opens with its node type code and byte size, which the dumps and
// the file-object decoding test before they trust a pointer.
//
//   YmfsData.VcbQueue -> VCB -> RootDcb -> ChildList (ordered by UniqueID) -> FCB/DCB -> ...
//   a main file -> StreamDcb (stream directory) -> its streams; streams point back through MainFcb
//   VCB.CcbList -> every live CCB; VCB.GhostList -> ghost FCBs
//
// Locking: GlobalResource guards VcbQueue; VcbResource guards a volume and its FCB tree; an FCB's main
// and paging-I/O resources guard the file; a directory's NameTreeMutex guards its name tree. Lists of
// children, ghosts and handles change only under the volume's or the parent's resource.
//
// Other parts of the driver keep their own per-volume and per-file data in these records; the fields
// below are the ones the control-block routines, their neighbours and the structure dumps name.
#pragma once

#include "metadata_writer/space_bitmap.h"
#include "support/global_buffer_use_file.h"
#include "support/kbuffer.h"
#include "kernel/kernel.h"
#include "support/ymfs_data.h"

// ---- Node type codes and sizes ------------------------------------------------------------------------

constexpr USHORT YMFS_NTC_VCB = 0x0501;
constexpr USHORT YMFS_NTC_FCB = 0x0502;
constexpr USHORT YMFS_NTC_DCB = 0x0503;  // a directory, also a stream directory
constexpr USHORT YMFS_NTC_ROOT_DCB = 0x0504;
constexpr USHORT YMFS_NTC_CCB = 0x0507;
constexpr USHORT YMFS_NTC_IRP_CONTEXT = 0x0508;

// NodeByteSize values as the dumps and peers know them.
constexpr USHORT YMFS_NODE_SIZE_DATA = 10864;
constexpr USHORT YMFS_NODE_SIZE_VCB = 13592;
constexpr USHORT YMFS_NODE_SIZE_FCB = 1088;
constexpr USHORT YMFS_NODE_SIZE_CCB = 144;
constexpr USHORT YMFS_NODE_SIZE_IRP_CONTEXT = 88;

struct VCB;
struct FCB;
struct CCB;
struct IRP_CONTEXT;
using PVCB = VCB*;
using PFCB = FCB*;
using PDCB = FCB*;
using PCCB = CCB*;
using PIRP_CONTEXT = IRP_CONTEXT*;

// The volume's write policy (RWKFSCTL_GET_WRITE_POLICY_INFORMATION returns it whole).
struct RWKFS_WRITE_POLICY_INFORMATION {
  ULONG ModeFlags;  // bit 0: verify on write; bit 1: parity on
  ULONG WriteClusterBlocks;
  ULONG ParityInClusterBlocks;
  ULONG DiscFullMarginBlocks;
  ULONG DiscFullMarginBlocksForLastDisc;
  ULONG OptimalReadWriteBlocks;
  ULONG ReserveWriteBlocks;
  ULONG ErrorReportingWindowBlocks;
};

// ---- Volume ---------------------------------------------------------------------------------------------

// VcbCondition.
constexpr ULONG VcbGood = 1;
constexpr ULONG VcbMediumChanged = 2;
constexpr ULONG VcbInvalid = 3;
constexpr ULONG VcbDeleted = 0xDEAD;

// VcbState bits.
constexpr ULONG VCB_STATE_FLAG_DISMOUNTED = 0x00000008;
constexpr ULONG VCB_STATE_FLAG_TEARDOWN_DELETE = 0x00000100;  // set before each FCB deletion of a teardown
constexpr ULONG VCB_STATE_FLAG_PRIVILEGED_MODE = 0x00001000;
constexpr ULONG VCB_STATE_FLAG_FS_CACHE_IN_USE = 0x00080000;
constexpr ULONG VCB_STATE_FLAG_LOCKED = 0x00000001;
constexpr ULONG VCB_STATE_FLAG_LVID_OPEN = 0x00000002;
constexpr ULONG VCB_STATE_FLAG_VOLUME_DIRTY = 0x00000004;
constexpr ULONG VCB_STATE_FLAG_METADATA_TO_WRITE = 0x04000000;  // the metadata writer's pending mark
// The same bit as the metadata writer reads it: the whole metadata is rewritten (a label change), and
// the image begins with the File Set Descriptor and its Terminating Descriptor.
constexpr ULONG VCB_STATE_FLAG_FULL_FLUSH = VCB_STATE_FLAG_METADATA_TO_WRITE;
constexpr ULONG VCB_STATE_EJECT_LOCK_RELEASED = 0x00040000;  // the verification allowed removal for good
constexpr ULONG VCB_STATE_UNRECORDABLE_MEDIA = 0x02000000;
constexpr ULONG VCB_STATE_FLAG_SHUTDOWN = 0x00000020;
constexpr ULONG VCB_STATE_FLAG_DIRECT_WRITE_COMMAND = 0x00100000;  // writes go as WRITE AND VERIFY commands

// Slot arguments of the drive commands: the last written disc, or the disc in the drive.
constexpr ULONG LAST_WRITTEN_SLOT = static_cast<ULONG>(-1);
constexpr ULONG SLOT_NO_CHANGE = 99;

// MountInfo values of the raw and read-only markings.
constexpr ULONG RWKFS_ACCESS_MODE_RAW = 2;
constexpr ULONG RWKFS_MOUNT_STATUS_RAW = 0x80000001;
constexpr ULONG RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY = 0x80000100;
constexpr ULONG RWKFS_MOUNT_STATUS_DAMAGED_TRACK = 0x80000030;
constexpr ULONG RWKFS_MOUNT_STATUS_FILE_STRUCTURE = 0x80000500;
constexpr ULONG RWKFS_WRITE_PROTECT_FILE_STRUCTURE = 0x00080000;
constexpr ULONG RWKFS_WRITE_PROTECT_CM_CONDITIONS = 0x00004000;
constexpr ULONG RWKFS_WRITE_PROTECT_WORN_OUT = 0x00000800;
constexpr ULONG RWKFS_WRITE_PROTECT_ROLLBACK_OVERRIDABLE = 0x00020000;
constexpr ULONG RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE = 0x80040000;  // needs recovery, still writable
constexpr ULONG RWKFS_MOUNT_STATUS_METADATA_WRITE = 0x80000400;  // a metadata writer ended abnormally

// The mount information the private control requests report.
struct RWKFS_MOUNT_INFORMATION {
  ULONG MountStatus;
  ULONG WriteProtectReasonFlags;
  ULONG AccessMode;
  UCHAR MediumType;
  UCHAR VolumeStatus;  // low four bits 3: the metadata file has a usable mirror
  UCHAR VolumeTypeAndInformationVersion;
  UCHAR Reserved;
};

// The cartridge memory's attribute groups 0800h and 1500h as the driver keeps them.
constexpr ULONG YMFS_CM_IMAGE_SIZE = 472;
constexpr ULONG YMFS_CM_ATTRIBUTE_1500_VALUE = 297;  // the 128-byte value of attribute 1500h
constexpr ULONG YMFS_CM_FILE_UNIQUE_ID = YMFS_CM_ATTRIBUTE_1500_VALUE + 60;
constexpr ULONG YMFS_CM_CHANGED_1500 = 0x00010000;  // ulCMChgInfo bit

struct YMFS_CM_CACHE {
  ULONG ulCMChgInfo;
  UCHAR Image[YMFS_CM_IMAGE_SIZE];
};

// The volume's unique-ID counter in a drive-order cartridge-memory image (the cache, or a record read
// without swapping values): the low 32 bits of FileUniqueID, big-endian as the record stores it.
ULONG YmfsGetCMFileUniqueID(const UCHAR* image);
void YmfsSetCMFileUniqueID(UCHAR* image, ULONG64 fileUniqueId);

constexpr ULONG YMFS_MAX_RECOVERY_REQ_FILES = 14;
constexpr ULONG YMFS_MAX_DFL_PACKAGES = 16;


// The volume's free-space bitmaps: sectors of the metadata partition, sectors of the physical
// partition of a rewritable medium, and 32-sector blocks of the disc's defect map.
constexpr ULONG YMFS_SPACE_BITMAP_METADATA = 0;
constexpr ULONG YMFS_SPACE_BITMAP_UNALLOCATED = 1;
constexpr ULONG YMFS_SPACE_BITMAP_DEFECT = 2;

struct VCB {
  FSRTL_ADVANCED_FCB_HEADER VolumeFileHeader;
  ULONG VcbState;
  ULONG VcbCondition;
  LIST_ENTRY VcbLinks;  // in YmfsData.VcbQueue
  PDEVICE_OBJECT TargetDeviceObject;
  PVPB Vpb;
  PVPB StockedVpb;
  ULONG UniqueID;  // hour, minute, second of the initialisation, low byte of the volume counter
  RWKFS_MOUNT_INFORMATION MountInfo;
  ULONG DriveType;
  PDCB RootDcb;
  ULONG64 CollateralDirtyCount;
  ULONG ChangeCount;
  ULONG DirectAccessOpenCount;
  ULONG DirectAccessUncleanCount;
  ULONG DirectAccessWriteUncleanCount;
  ULONG OpenFileCount;
  ULONG ReadOnlyCount;
  ULONG WriteUncleanCount;
  ULONG PrivilegeFileUncleanCount;
  KMUTEX VcbMutex1;  // initialised with the volume, used by other subsystems
  WCHAR DosName;
  ULONG DFLUpdateCount;
  HANDLE PrivilegedProcessID;
  LONGLONG PrivilegedProcessCreateTime;  // with the id, names the one process (ids are reused)
  HANDLE PrivilegedThreadID;
  ULONG PreventEjectionCount;
  ULONG ExternalPreventEjectionCount;
  ULONG InternalPreventEjectionCount;
  ULONG DefectReportCounter;
  KPooledBuffer StatusReportBuffers[4];  // 264 bytes each, "MqML"
  USHORT TagSerialNumber;
  UCHAR MediumSerialNumber[32];
  UCHAR RecordingDateAndTime[12];
  ULONG64 FileUniqueID;  // next file unique ID
  ULONG FileCounts;
  ULONG DirCounts;
  ULONG ReservedFileCounts;
  ULONG ReservedDirCounts;
  ULONG StreamFileCounts;
  ULONG StreamDirCounts;
  struct {
    ULONG StartLsn;
    ULONG LenSects;
    ULONG MvdsLsn;
    ULONG RvdsLsn;
    ULONG VdsSize;
    ULONG PvdLsn;
    ULONG IuvdLsn;
    ULONG PdLsn;
    ULONG LvdLsn;
    ULONG LvidsLsn;
    ULONG LvidsSize;
    ULONG LvidLsn;
    ULONG UsdLsn;
    KPooledBuffer VdsBuffers[2];  // 32 KiB each, "MqVD": the volume descriptor sequences
    KPooledBuffer VdsReadBlock;   // the sequence reader's read of both copies, kept for the next read
  } PhysicalPartition;
  struct {
    UCHAR Integrity;
    ULONG IsolationMark;
    ULONG Finalizer;
    UCHAR RepairVersionSupported;
    UCHAR Writable;
    UCHAR FormatVersionMsb;
  } LvidInfo;
  KMUTEX VcbMutex2;  // initialised with the volume, used by other subsystems
  UCHAR ImplementationIdentifier[32];
  struct {
    ULONG FeRsn;
    LARGE_MCB MetadataMCB;
    ULONG64 ExtSize;
    ULONG MirrorFeRsn;
    LARGE_MCB MirrorMetadataMCB;
    ULONG64 MirrorExtSize;
    KPooledBuffer BlockBuffers[2];  // filled by the mount and the metadata reads
    ULONG BitmapFeRsn;
    ULONG AedCount;  // allocation extent descriptors of the last metadata file entry built
    // The metadata partition's first sector (RSN) and the metadata bitmap file of a rewritable volume:
    // its data's RSN, and the sizes the close computes from the metadata map (bits = sectors of the
    // metadata partition, bytes = (bits + 7) / 8, size = bytes + the 24-byte descriptor head).
    ULONG StartRsn;
    ULONG BitmapRsn;
    ULONG BitmapBits;
    ULONG BitmapBytes;
    ULONG BitmapSize;
  } Metadata;
  LIST_ENTRY MetaImageSpaceList;  // SPACE_ENTRY_EX records
  // The metadata space of the image being planned: the next RSN handed out and the image sector it is
  // written to. MetaImageSpaceList lists the image's extents (Lsn = RSN, Vsn = image sector) while
  // MetaImgMcbValid is set.
  ULONG MetadataSpaceRsn;
  ULONG MetadataSpaceImageSector;
  UCHAR MetaImgMcbValid;
  ERESOURCE VcbThirdResource;
  KSpaceBitmap SpaceBitmaps[3];  // indexed by YMFS_SPACE_BITMAP_*
  ULONG FsdRsn;
  ULONG FsdVirtualRsn;  // the FSD's key in the write plan of a partial flush that rewrites it
  ULONG FsdSize;
  ERESOURCE VcbResource;
  ERESOURCE VcbSecondResource;
  KMUTEX VcbMutex3;  // initialised with the volume, used by other subsystems
  PFILE_OBJECT VirtualVolumeFile;
  SECTION_OBJECT_POINTERS SectionObjectPointers;
  PDEVICE_OBJECT CurrentDevice;
  LIST_ENTRY DirNotifyList;
  PNOTIFY_SYNC NotifySync;
  PKTHREAD VerifyThread;
  KDPC CleanerDpc;
  KTIMER CleanerTimer;
  ULONG ClnVolIvalSec;
  UCHAR IsManualChangeMode;
  ULONG DebugFlags;  // bit 3: print every new FCB
  PVOID Statistics;  // one 128-byte record per processor, "MqVS"
  KPooledBuffer StarvingTimeHistogram;    // "MqTT"
  KPooledBuffer CompletionTimeHistogram;  // "MqTT"
  KPooledBuffer TransferSizeHistogram;    // "MqTT"
  KMUTEX HistogramMutex;
  TUNNEL TunnelCache;
  FAST_MUTEX HeaderFastMutex;
  ULONG TrackSize;
  CHAR LastAsTimeFlVol[9];
  ULONG MaxWriteMetaRetry;
  UCHAR NotFsCacheMode;
  ULONG SlotNumber;
  ULONG LastWrittenSlot;
  KMUTEX DiscAccessMutex;
  ULONG ulRecoveryReqListNum;
  PFCB RecoveryReqList[YMFS_MAX_RECOVERY_REQ_FILES];
  UCHAR CMConditionsError;
  ULONG NWA;
  // Drive information recorded for the management cache.
  UCHAR IsStoredLwRdi0;
  UCHAR LwRdi0[36];
  UCHAR IsStoredLwRdi2;
  UCHAR LwRdi2[16];
  UCHAR IsStoredLwTrackInfo;
  UCHAR LwTrackInfo[48];
  UCHAR IsStoredLwTrackInfo1;
  UCHAR LwTrackInfo1[48];
  UCHAR IsStoredLwRds8;
  UCHAR LwRds8[64];
  UCHAR LwRds8Large[100];
  UCHAR IsStoredLwRds0;
  UCHAR LwRds0[4100];
  UCHAR IsStoredLwOrd;
  UCHAR LwOrd[16];
  KMUTEX CMCacheMutex;
  // Media information loaded from the management cache.
  UCHAR IsUseMediaInfo;
  UCHAR IsStoredMiRdi0;
  UCHAR IsStoredMiRdi2;
  UCHAR IsStoredMiTrackInfo;
  UCHAR IsStoredMiTrackInfo1;
  UCHAR IsStoredMiRds8;
  UCHAR IsStoredMiRds0;
  UCHAR IsStoredMiDfl;
  UCHAR IsStoredMiOrd;
  ULONG MiTrackInfoSlot;
  ULONG MiRds8Slot;
  UCHAR MiRdi0[36];
  UCHAR MiRdi2[16];
  UCHAR MiTrackInfo[48];
  UCHAR MiTrackInfo1[48];
  UCHAR MiRds8[64];
  UCHAR MiRds8Large[100];
  UCHAR MiRds0[4100];
  struct {
    ULONG Offset;
    ULONG Length;
  } MiDflPackages[YMFS_MAX_DFL_PACKAGES];
  UCHAR MiOrd[16];
  ULONG MaxFileNumForADMedia;
  // The management cache file.
  HANDLE FsCacheFileHandle;
  HANDLE FsCacheReadHandle;
  UNICODE_STRING FsCacheFileName;  // "MqCB"
  ULONG FsCacheWriteBitmap;
  ULONG64 FsCacheWriteOffset;
  KPooledBuffer FsCacheWriteBuffer;  // 64 KiB, "MqTM"
  KPooledBuffer MetaDigestFe;
  KPooledBuffer MetaDigestExtent;
  KPooledBuffer MetaWriterBuffers[4];  // the metadata writer's working buffers
  YMFS_CM_CACHE CMCache;
  ULONG MaxCMRWRetry;
  PCCB CcbProtectVolume;
  UCHAR DefaultVolumeType;
  LIST_ENTRY CcbList;    // CCB.CcbLinks
  LIST_ENTRY GhostList;  // FCB.GhostLinks
  // The ghost file the writer's last allocation rebuild matched: the next rebuild searches from there.
  // An FCB that leaves the ghost list hands the cursor to the one before it.
  PFCB LastRebuiltGhostFcb;
  // Files counted in FileCounts whose FcbState has FCB_STATE_PROXY_FILE: the integrity descriptor,
  // the file limit and the file counts the volume reports leave them out.
  ULONG UncountedFileCounts;
  UCHAR DiskFull;
  UCHAR AutoFormatInProgress;  // the next disc of the cartridge is being formatted
  KGlobalBufferUseFile MetaImageFile;   // the metadata image kept in a scratch file
  KGlobalBuffer MetaImageBuffer;        // the metadata image in memory
  // End of the disc places handed to runs not yet written, so that no two runs get the same place
  // before either is written (updated atomically; see alloc_type.cpp).
  ULONG64 PlacedRunsEnd;
  // Drive and medium I/O: the disc in the drive and the commands sent to it. The media-information
  // copies above are guarded by CMCacheMutex; LwRds8/LwRds8Large/LwRds0 are the disc layout copies.
  KMUTEX DriveCommandMutex;
  ERESOURCE DriveIoResource;
  UCHAR TotalNumberOfDiscs;
  UCHAR IsREMedium;
  UCHAR InhibitAlarm;
  UCHAR DefectMapUpdatePending;
  ULONG LwDiscLayoutSlot;
  // The disc-change watch.
  ULONG DscChngWtchSmpls;
  ULONG DscChngWtchSteps;
  ULONG DscChngWtchIvalSec;
  ULONG DiscChangeNumTotal;
  ULONG64* DscChngWtchTick;  // DscChngWtchSteps tick counts, "MqCT"
  UCHAR DiscChangeGuardDelayed;
  UCHAR DiscChangeWatchSuspended;
  // Write enabling of the drive.
  KMUTEX WriteEnableMutex;
  ULONG64 LastWriteEnableTime;
  ULONG64 LastWriteEnableTick;
  UCHAR WriteEnableAnswer[4];
  KMUTEX WriteErrorMutex;
  NTSTATUS WriteErrorStatus;
  // Metadata flush, label change and the deferred volume clean.
  ULONG FsFlushPolicy;
  UCHAR LabelChangePending;
  UCHAR LabelChangeEjectLock;
  PCCB LabelOwnerCcb;  // the volume handle that changed the label, until its cleanup
  UCHAR ForcedCleanRequest;
  UCHAR DirtyWatchArmed;
  ULONG CleanerRunCount;
  // Drive command transport, data transfers and the media-information readers.
  UCHAR DriveSerialNumber[16];
  KMUTEX EjectPreventionMutex;   // taken only under DriveIoResource
  UCHAR InternalEjectPrevented;  // the first write of the volume prevented medium removal
  ULONG PendingIoErrorKind;      // 0: none
  ULONG PendingIoErrorSlot;      // -1: none
  ULONG PendingAlarmKind;
  ULONG PendingAlarmSlot;
  // The performance measurement of reads (performance-counter values); the histograms are
  // StarvingTimeHistogram, CompletionTimeHistogram and TransferSizeHistogram under HistogramMutex.
  struct {
    UCHAR Enabled;
    LONGLONG FirstIssueTime;
    LONGLONG LastIssueTime;
    LONGLONG LastCompletionTime;
    ULONG64 TotalBytes;
    ULONG TotalIssues;
    LONG OutstandingCount;
  } PerformanceCheck;
  // The last piece sent to the drive by a non-cached transfer, read or write; -1: none.
  LONGLONG LastReadOffset;
  ULONG LastReadLength;
  ULONG LwTrackInfoSlot;  // LastWrittenSlot when LwTrackInfo/LwTrackInfo1 were stored
  ULONG TrackCount;       // tracks on the last written disc
  ULONG Track1Size;
  // Cartridge memory: the local-file mode and the values its records are built from; the drive's
  // diagnostic logs.
  UCHAR IsCMFileAccessModeCM;
  HANDLE CMFileHandle;
  UCHAR VolTypeInfo;  // bit 4: volume type 1; bit 7: the type is DefaultVolumeType
  ULONG MediaUniqueId;
  TIME_FIELDS FormatTime;
  UNICODE_STRING VolumeLabel;
  WCHAR VolumeSetIdentifierWide[49];  // characters 16-47: the medium identifier
  ULONG64 LastAlarmCheckTick;
  UCHAR LastAlarmCode[4];
  ULONG DefectReportCounterLogged;
  UCHAR MediaIoErrorLog[264];  // the drive's medium-error log: as last read, then the newest read
  // The volume descriptors as the mount's readers accepted them.
  ULONG PvdSeqNumber;
  ULONG PdSeqNumber;
  ULONG LvdSeqNumber;
  ULONG UsdSeqNumber;
  UCHAR PvdRecordingTime[12];
  CHAR VolumeSetIdentifierChars[49];
  UCHAR VolumeSetIdentifierCharsMade;
  UCHAR VolumeSetIdentifierWideMade;
  CHAR MediaIdText[32];
  UCHAR LvidRecordingTime[12];
  USHORT UdfRevision;
  ULONG FreeSpaceTable[13];
  UCHAR IsolatedVolume;
  UCHAR RollbackMode;
  UCHAR VerifyOnWrite;
  UCHAR SavedVerifyOnWrite;  // VerifyOnWrite before the last change a handle made
  UCHAR AlarmSet;            // the drive's alarm was raised for this volume
  UCHAR ProductRevision[4];  // the drive's INQUIRY product revision
  ULONG MediaIDLength;       // of MediumSerialNumber: 32 from the cartridge memory, 9 when made up
  // The volume status report: the mount information as last reported, and whether the mount has
  // made its first report.
  RWKFS_MOUNT_INFORMATION LastReportedMountInfo;
  UCHAR VolumeStatusReportEnabled;
  UCHAR VolumeSizeRecognized;  // the lower driver has refreshed the medium's size
  UCHAR BackTrackStatus;       // non-zero while a rewritable volume is rolled back
  ULONG FeCacheBlock[2];  // the metadata-relative block that Metadata.BlockBuffers[i] holds
  ULONG PrevMetadataFeLsn;
  ULONG RollbackOperationMode;
  // The volume structure writers. PhysicalPartition.VdsBuffers[0] and [1] are the main and reserve
  // VDS images; Metadata.BlockBuffers[0] is the first 64 KiB slot of the file-entry cache.
  UCHAR MediumSerialIsSubstitute;
  ULONG MaxVolumeInfoWriteSize;  // 0x10000 or 0x80000
  UCHAR MainteChangePending;
  struct {
    ULONG SlotNumber;
    ULONG MetadataFELsn;
    ULONG FSDLsn;
  } RollbackPoint;
  // After a rollback mount: the salvage record of a file found again (operation mode 1) or the EFE
  // cache file (operation mode 2), handed out by the salvage control requests.
  KGlobalBuffer SalvageFileInfo;
  UCHAR VdsUnlinked;
  ULONG UsbLocation;
  // A rewritable volume as its sequence describes it: the unallocated space bitmap's length in bytes
  // (UsbLocation is its partition-relative place), the partition's end (its length + 4096), and the
  // metadata partition map asking for duplicated metadata.
  ULONG UsbLength;
  ULONG PartitionEnd;
  UCHAR MetadataDuplicate;
  UCHAR RawVolumeName[32];  // the file set descriptor's logical volume identifier as recorded
  UCHAR HMinFSFV;
  // The structures last written, kept for the FS-management cache (64 KiB each).
  KPooledBuffer FsCacheLvidsBlock;
  KPooledBuffer FsCacheVdsBlock;
  KPooledBuffer FsCacheAnchorBlock1;
  KPooledBuffer FsCacheAnchorBlock2;
  RWKFS_WRITE_POLICY_INFORMATION WritePolicy;
  // The mount's settings and the identity a raw mount still reports.
  ULONG MaxFsMetaFlg;  // extents of the metadata file before its allocation counts as fragmented
  UCHAR DriveVendorId[8];
  UCHAR DriveProductId[16];
  UCHAR DriveRevision[4];
  UCHAR CmVolumeLabel[64];
  struct {
    USHORT Year;
    UCHAR Month, Day, Hour, Minute, Second;
  } MediaFormatTime;
  struct {
    USHORT Year;
    UCHAR Month, Day, Hour, Minute;
  } LastRecordedTime;
  // The mount: the storage device number (0xFFFFFFFF: none), the exclusive mount mode a cartridge
  // program entered, no drive alarm on raw markings, the mount still running, and whether it ended
  // with the volume's file system (a raw marking afterwards leaves this set).
  ULONG DeviceNumber;
  UCHAR ExclusiveMountMode;
  UCHAR SuppressAlarm;
  UCHAR MountInProgress;
  UCHAR FileSystemMounted;
  // The rollback request read at mount, and the medium it names (UTF-16, NUL-terminated).
  UCHAR UseRollbackPoint;
  WCHAR RollbackMediaId[33];
  // The request's key stays until the restore-point mount has confirmed the cartridge it names (set when
  // the cartridge memory could not tell at the parse).
  UCHAR RollbackKeyPending;
  // The metadata mirror's entry is the one in use; the file-system version (major, minor) of the volume.
  UCHAR MirrorFeInUse;
  UCHAR FsVersion[2];
  // The disc's unique ID (INQUIRY page C1h) of the last written disc, as read at mount.
  UCHAR DiscUniqueId[18];
  UCHAR DiscUniqueIdValid;
  // The volume opens: their share record and the file object that holds the volume lock.
  SHARE_ACCESS ShareAccess;
  PFILE_OBJECT LockFileObject;
  // The volume handle whose snapshot freeze made the volume read-only; the freeze ends with its release
  // request or with that handle. Null when no freeze holds, or when the volume was write-protected by
  // the driver before it (that protection stays).
  PFILE_OBJECT FreezeFileObject;
  // The medium format: an erase is writing the volume anew (the metadata file entries then describe
  // the fresh extent, not the mapping), and the type-and-zone word of the cartridge's format time.
  UCHAR EraseRunning;
  USHORT FormatTypeAndZone;
  // The volume cleaner: a dirty period is being timed since DirtyPeriodStart (a tick count), its
  // interval has elapsed, the local time ("%02d:%02d:%02d") the current period began (the previous one is
  // LastAsTimeFlVol), and the ticks counted towards the periodic medium check.
  UCHAR CleanerArmed;
  UCHAR CleanDue;
  UCHAR EjectPressPending;  // a press of the eject button read when a dirty period began, for the next run
  ULONG64 DirtyPeriodStart;
  CHAR CurrentAsTimeFlVol[9];
  ULONG CleanerTicks;
  // The exclusive modes a cartridge program holds through a volume handle: the exclusive access mode
  // (its handle and process); the volume's I/O gate (a synchronization event, signalled while free)
  // with its holder, who holds it (ExclusiveIoKind 0 none) and the handle of the exclusive I/O mode;
  // the handle and process that set ExclusiveMountMode.
  PCCB ExclusiveAccessCcb;
  HANDLE ExclusiveAccessProcessId;
  KEVENT ExclusiveIoGate;
  PCCB ExclusiveIoCcb;
  HANDLE ExclusiveIoProcessId;
  HANDLE ExclusiveIoThreadId;
  ULONG ExclusiveIoKind;
  PCCB ExclusiveMountCcb;
  HANDLE ExclusiveMountProcessId;
  // An automatic format (the erase) or a new-track operation (a track move) is running on the volume: an
  // emergency flush before a suspend leaves the volume alone.
  UCHAR TrackOperationRunning;
  // An erase of the medium was asked for at the end of the privileged mode: the write-once close
  // leaves the volume as it is, the rewritable close runs even in raw access.
  UCHAR AutoErasePending;
  // Privileged mode: the back-track asked for (target slot + 1; metadata FE LSN high, FSD LSN low),
  // its progress as the control request reports it (read without the Vcb), and the cartridge's
  // salvage status that the format copies into the metadata.
  struct {
    USHORT BackTrackVSN;
    ULONG64 LsnPair;
  } BackInfo;
  struct {
    UCHAR Status;  // 0 none, 1 requested, 2 succeeded, 3 failed
    UCHAR Progress;
    USHORT Current, Start, End;
  } BackTrackInformation;
  UCHAR CartridgeSvgStatus;
  // The writer's cycle of reserve, write and cache synchronisation, measured while DebugFlags has
  // VCB_DEBUG_WRITE_STATISTICS (performance-counter values; see control/write_statistics.h).
  struct {
    UCHAR Started;
    ULONG Count;
    ULONG Blocks;
    LONGLONG FirstStart;
    LONGLONG Frequency;
    LONGLONG ReserveStart, ReserveEnd;
    LONGLONG SyncStart, SyncEnd;
    LONGLONG IntervalSum, ReserveSum, WriteSum, SyncSum;
  } WriteStatistics;
};

// The volume device's extension: the posting bookkeeping of the dispatch, then the VCB.
struct VOLUME_DEVICE_OBJECT_EXTENSION {
  ULONG PostedRequestCount;
  ULONG OverflowQueueCount;
  LIST_ENTRY OverflowQueue;
  KSPIN_LOCK OverflowQueueSpinLock;
  VCB Vcb;
};

// ---- Files and directories -----------------------------------------------------------------------------

// FcbCondition.
constexpr ULONG FcbNeedsToBeInitialized = 0;
constexpr ULONG FcbGood = 1;
constexpr ULONG FcbBad = 2;
constexpr ULONG FcbNeedsToBeVerified = 3;

// FcbState bits.
constexpr ULONG FCB_STATE_DELETE_ON_CLOSE = 0x00000001;
constexpr ULONG FCB_STATE_CLIPPED = 0x00000010;
constexpr ULONG FCB_STATE_NAMES_IN_TREE = 0x00000100;
constexpr ULONG FCB_STATE_GHOST = 0x00000200;
// The proxy file "$$" of the root, the privileged writer's packed container: left out of the volume's
// counts, never recorded on the disc, and seen, queried and deleted only by the privileged process.
constexpr ULONG FCB_STATE_PROXY_FILE = 0x00000400;
constexpr ULONG FCB_STATE_SHORT_BASE_LOWER = 0x00001000;
constexpr ULONG FCB_STATE_SHORT_EXT_LOWER = 0x00002000;
constexpr ULONG FCB_STATE_UNSUPPORTED = 0x00004000;
constexpr ULONG FCB_STATE_BAD = 0x00008000;
constexpr ULONG FCB_STATE_CHILD_DELETE_CLEAR = 0x00010000;  // cleared on the parent of a deleted child
constexpr ULONG FCB_STATE_CHILD_DELETE_SET = 0x00020000;    // set on the parent of a deleted child
constexpr ULONG FCB_STATE_HAS_STREAMS = 0x00100000;
constexpr ULONG FCB_STATE_STREAM = 0x00200000;
constexpr ULONG FCB_STATE_BUILDING = 0x00400000;  // the directory's FIDs are being walked
constexpr ULONG FCB_STATE_DELETING = 0x10000000;  // the directory is being deleted with its children
constexpr ULONG FCB_STATE_CHILD_DELETE_PENDING = 0x01000000;
constexpr ULONG FCB_STATE_DELETE_PENDING_A = 0x02000000;
constexpr ULONG FCB_STATE_DELETE_PENDING_B = 0x04000000;
constexpr ULONG FCB_STATE_COLLATERAL_DIRTY = 0x08000000;
constexpr ULONG FCB_STATE_INHERITED = 0x40000000;
// A file that becomes delete-pending, and what its main file and stream directory get.
constexpr ULONG FCB_STATE_DELETE_PENDING = FCB_STATE_DELETE_ON_CLOSE | FCB_STATE_DELETE_PENDING_A | FCB_STATE_DELETE_PENDING_B;
constexpr ULONG FCB_STATE_DEPENDANT_DELETED = FCB_STATE_DELETE_PENDING_A | FCB_STATE_DELETE_PENDING_B;

// The non-paged part of an FCB.
struct FCB_NONPAGED {
  SECTION_OBJECT_POINTERS SectionObjectPointers;
  ULONG OutstandingAsyncWrites;  // asynchronous non-cached writes in flight
  PKEVENT OutstandingAsyncEvent;  // signalled when they fall to zero
  FAST_MUTEX HeaderFastMutex;
  KMUTEX NameTreeMutex;  // directories only
};
using PFCB_NONPAGED = FCB_NONPAGED*;

// A name of an FCB in its parent's splay tree.
struct NAME_LINK {
  PFCB Fcb;
  UNICODE_STRING Unicode;  // upper case
  ULONG64 Key1;
  ULONG64 Key2;
  UCHAR IsShortName;
  RTL_SPLAY_LINKS Links;
};
using PNAME_LINK = NAME_LINK*;

// What is kept of a named stream whose FCB is not kept.
struct STREAM_ENTRY {
  LIST_ENTRY Links;  // in the main file's StreamEntryList
  ULONG StreamIndex;
  UNICODE_STRING Name;
  ULONG FcbState;
  ULONG FeRsn;
  ULONG64 FileSize;
  LARGE_MCB ExtMcb;
  LARGE_MCB AllocMcb;
  USHORT AdsOffset;
  ULONG FirstAedRsn;
  ULONG FeImageVsn;  // the metadata writer's plan key of the stream's new entry
};
using PSTREAM_ENTRY = STREAM_ENTRY*;

struct YQE4666R_RECORD;  // the file's recovery record, kept by the metadata writer

struct FCB {
  FSRTL_ADVANCED_FCB_HEADER Header;
  PFCB_NONPAGED NonPaged;
  ULONG64 UniqueID;
  ULONG FcbState;
  ULONG FcbCondition;
  LIST_ENTRY ParentDcbLinks;  // in ParentDcb->ChildList; self-linked for the root and stream directories
  PDCB ParentDcb;
  PVCB Vcb;
  ULONG UncleanCount;
  ULONG OpenCount;
  ULONG NonCachedUncleanCount;
  ULONG FidSize;
  ULONG FeRsn;  // 0xFFFFFFFF: none
  ULONG FeSize;
  USHORT AdsOffset;
  UCHAR FileTypes;
  UCHAR FileCharacteristics;
  USHORT FileFlags;
  ULONG Permissions;
  ULONG FileAttributes;
  UCHAR ImplementationIdentifier[32];
  ULONG64 ValidDataToDisk;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER LastAttributeTime;
  LARGE_MCB AllocMcb;  // places of the allocation extents
  LARGE_MCB ExtMcb;    // data runs
  union {
    struct {
      FILE_LOCK FileLock;
      OPLOCK Oplock;
      PKTHREAD LazyWriteThread;
    } Fcb;
    struct {
      LIST_ENTRY ChildList;  // children in ascending UniqueID order
      ULONG ChildListChanges;  // raised whenever a child joins or leaves ChildList
      USHORT DirCounts;
      PRTL_SPLAY_LINKS NameTreeRoot;
    } Dcb;
  } Specific;
  NAME_LINK ShortName;
  WCHAR ShortNameBuffer[16];
  UNICODE_STRING FullFileName;
  ULONG PathLengthInUtf8;
  UNICODE_STRING ExactCaseLongName;
  UNICODE_STRING UntranslatedName;
  NAME_LINK LongName;
  ULONG FirstAedRsn;
  ULONG AedReserved;  // 0xFFFFFFFF at creation
  LIST_ENTRY FcbEntryList;  // directories: the metadata writer's entries
  LIST_ENTRY GhostLinks;    // in Vcb->GhostList
  UCHAR CreationFlag;
  PDCB StreamDcb;  // main file: its stream directory, once built
  PFCB MainFcb;    // stream or stream directory: the main file
  LIST_ENTRY StreamEntryList;  // main file: STREAM_ENTRY records
  ULONG StreamDirIcbLbn;
  ULONG StreamDirIcbLength;
  ULONG StreamDirState;  // the stream directory's FcbState while no stream DCB exists
  ULONG64 NamedStreamsSize;
  ULONG StreamIndex;
  UCHAR OverwriteIdPending;
  UCHAR InRecoveryReqList;
  LIST_ENTRY HashEaList;
  UNICODE_STRING SymlinkTarget;
  YQE4666R_RECORD* YQE4666R;
  // The opens: the share record of the handles and the count of handles open for writing.
  SHARE_ACCESS ShareAccess;
  ULONG WriteUncleanCount;
  UCHAR OpenedForWrite;
  // A directory's FID stream outside its file entry: the metadata-partition sector of its first extent
  // (valid once OuterFidKnown is set), its length and where the writer appends the next FIDs.
  UCHAR OuterFidKnown;
  ULONG OuterFidRsn;
  ULONG64 OuterFidsLength;
  ULONG64 OuterFidOffset;
  // The metadata writer's plan of a directory's FIDs kept outside its entry: the RSN of the FID extent
  // (0xFFFFFFFF: the FIDs are inline), the key under which the write plan maps that extent to its image
  // sectors, and the total FID length last planned.
  ULONG FidRsn;
  ULONG FidImageVsn;
  // The plan keys under which the write plan maps the new entry of the node and of its stream
  // directory (kept as stream records) to their image sectors.
  ULONG FeImageVsn;
  ULONG StreamDirFeImageVsn;
  // Writes of the file that failed with STATUS_IO_DEVICE_ERROR since the last success; while not 0 every
  // write of the file fails with STATUS_FILE_INVALID (a read, a cleanup or a successful write resets it).
  UCHAR WriteErrorCount;
  // 1: the sizes in the header changed where the cache map was not told (no file object of the stream at
  // hand); the next cached read tells it.
  UCHAR FileSizesChanged;
};

inline BOOLEAN YmfsIsDirectory(const FCB* fcb) {
  return fcb->Header.NodeTypeCode == YMFS_NTC_DCB || fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB;
}
inline BOOLEAN YmfsIsFile(const FCB* fcb) { return fcb->Header.NodeTypeCode == YMFS_NTC_FCB; }
inline BOOLEAN YmfsIsStream(const FCB* fcb) { return (fcb->FcbState & FCB_STATE_STREAM) != 0; }

// ---- Handles -------------------------------------------------------------------------------------------

constexpr ULONG CCB_FLAG_QUERY_TEMPLATE_ALLOCATED = 0x00000008;
constexpr ULONG CCB_FLAG_PRIVILEGED_HANDLE = 0x00008000;  // privileged mode was entered through this handle
constexpr ULONG CCB_FLAG_WRITE_ACCESS = 0x00080000;
constexpr ULONG CCB_FLAG_DELETED = 0x00100000;

struct CCB {
  SHORT NodeTypeCode;
  SHORT NodeByteSize;
  ULONG CcbFlags;
  UNICODE_STRING UnicodeQueryTemplate;
  LIST_ENTRY CcbLinks;  // in Vcb->CcbList
  HANDLE ProcessId;
  WCHAR ProcessName[32];
  HANDLE ThreadId;
  // Directory listing: the position of the next entry ("." 0, ".." 1, the children from 2), and the
  // unique ID of the last child returned, after which a later query resumes (the children are kept in
  // ascending unique-ID order, so removals and insertions do not move the place).
  ULONG CurrentFileIndex;
  UCHAR QueryHasWildcards;
  UCHAR ResumeValid;
  ULONG64 ResumeUniqueId;
  // The last child returned and its position, good while the directory's ChildListChanges is the
  // value kept: a later query goes on from it without walking the list from its head.
  PFCB ResumeNode;
  ULONG ResumeIndex;
  ULONG ResumeChanges;
  // The exact name of the last child returned (pool, freed with the CCB): the names of one file share
  // its unique ID, so that after a change the listing goes on after that name within their run.
  UNICODE_STRING ResumeName;
};

// ---- Requests ------------------------------------------------------------------------------------------

constexpr ULONG IRP_CONTEXT_FLAG_WAIT = 0x00000002;
constexpr ULONG IRP_CONTEXT_FLAG_WRITE_THROUGH = 0x00000004;
constexpr ULONG IRP_CONTEXT_FLAG_RECURSIVE_CALL = 0x00000010;
constexpr ULONG IRP_CONTEXT_FLAG_STACK_IO_CONTEXT = 0x00000100;
constexpr ULONG IRP_CONTEXT_FLAG_IN_FSP = 0x00000200;

struct IRP_CONTEXT {
  SHORT NodeTypeCode;
  SHORT NodeByteSize;
  WORK_QUEUE_ITEM WorkQueueItem;
  PIRP OriginatingIrp;
  PDEVICE_OBJECT RealDevice;
  PVCB Vcb;
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  ULONG IrpContextFlags;
  NTSTATUS ExceptionStatus;
  PVOID IoContext;
};

// ---- Space entries -------------------------------------------------------------------------------------

// One run of the metadata image: Vsn..Vsn+LenSects-1 of the metadata file lie at Lsn.. on the disc.
struct SPACE_ENTRY_EX {
  LIST_ENTRY ListEntry;
  ULONG Lsn;
  ULONG LenSects;
  ULONG Vsn;
  ULONG Reserved;  // the metadata writer's
};
using PSPACE_ENTRY_EX = SPACE_ENTRY_EX*;

// ---- Level-by-level walk queue ----------------------------------------------------------------------------

// Directories met by YmfsGetNextFcbTopDownWithDcbList; the caller owns Items and starts with Count and
// Position zero.
struct YmfsDcbList {
  ULONG Count;
  ULONG Position;
  ULONG Capacity;
  PDCB* Items;
};
