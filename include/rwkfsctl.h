// The private file-system control codes of the cartridge driver (RWKFSCTL_...), shared by the driver
// and the user-mode programs that send them. Every code has device type 9 (file system) and the
// "neither" transfer method: the input and output pointers reach the driver as the caller passed them.
// Bits 14-15 hold the access the handle needs (0 any, 1 read, 2 write), which the I/O manager checks
// before the driver sees the request.
#pragma once

#include <cstdint>

// ---- Standard codes answered by the driver ----------------------------------------------------------------

constexpr uint32_t FSCTL_REQUEST_OPLOCK_LEVEL_1 = 0x00090000;
constexpr uint32_t FSCTL_REQUEST_OPLOCK_LEVEL_2 = 0x00090004;
constexpr uint32_t FSCTL_REQUEST_BATCH_OPLOCK = 0x00090008;
constexpr uint32_t FSCTL_OPLOCK_BREAK_ACKNOWLEDGE = 0x0009000C;
constexpr uint32_t FSCTL_OPBATCH_ACK_CLOSE_PENDING = 0x00090010;
constexpr uint32_t FSCTL_OPLOCK_BREAK_NOTIFY = 0x00090014;
constexpr uint32_t FSCTL_LOCK_VOLUME = 0x00090018;
constexpr uint32_t FSCTL_UNLOCK_VOLUME = 0x0009001C;
constexpr uint32_t FSCTL_DISMOUNT_VOLUME = 0x00090020;
constexpr uint32_t FSCTL_IS_VOLUME_MOUNTED = 0x00090028;
constexpr uint32_t FSCTL_IS_PATHNAME_VALID = 0x0009002C;
constexpr uint32_t FSCTL_OPLOCK_BREAK_ACK_NO_2 = 0x00090050;
constexpr uint32_t FSCTL_INVALIDATE_VOLUMES = 0x00090054;  // on the driver's file-system device only
constexpr uint32_t FSCTL_REQUEST_FILTER_OPLOCK = 0x0009005C;
constexpr uint32_t FSCTL_ALLOW_EXTENDED_DASD_IO = 0x00090083;

// ---- Private codes ------------------------------------------------------------------------------------------

constexpr uint32_t RWKFSCTL_ENTER_PRIVILEGED_MODE = 0x00093403;
constexpr uint32_t RWKFSCTL_EXIT_PRIVILEGED_MODE = 0x00093407;
constexpr uint32_t RWKFSCTL_ENTER_EXCLUSIVE_ALLOCATION_MODE = 0x0009340B;
constexpr uint32_t RWKFSCTL_EXIT_EXCLUSIVE_ALLOCATION_MODE = 0x0009340F;
constexpr uint32_t RWKFSCTL_PREVENT_MEDIA_REMOVAL = 0x00093413;
constexpr uint32_t RWKFSCTL_ALLOW_MEDIA_REMOVAL = 0x00093417;
constexpr uint32_t RWKFSCTL_REGISTER_PRIVILEGED_PROCESS = 0x0009341F;
constexpr uint32_t RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION = 0x00093423;
constexpr uint32_t RWKFSCTL_RESERVE_FILE_CREATION = 0x00093427;
constexpr uint32_t RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE = 0x0009342B;
constexpr uint32_t RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE = 0x0009342F;
constexpr uint32_t RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION = 0x00093433;
constexpr uint32_t RWKFSCTL_MARK_VOLUME_DIRTY = 0x00093437;
constexpr uint32_t RWKFSCTL_GET_FILE_COUNT = 0x0009343B;
constexpr uint32_t RWKFSCTL_GET_LAST_FILE_INDEX = 0x0009343F;
constexpr uint32_t RWKFSCTL_GET_VOLUME_FS_VERSION = 0x00093447;
constexpr uint32_t RWKFSCTL_SET_VOLUME_FS_VERSION = 0x0009344B;
constexpr uint32_t RWKFSCTL_GET_DEVICE_INFORMATION = 0x0009344F;
constexpr uint32_t RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION = 0x00093453;
constexpr uint32_t RWKFSCTL_GET_VOLUME_TRACK_INFORMATION = 0x0009345B;
constexpr uint32_t RWKFSCTL_CREATE_NEW_TRACK = 0x0009345F;
constexpr uint32_t RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION = 0x00093463;
constexpr uint32_t RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION = 0x00093467;
constexpr uint32_t RWKFSCTL_COMMIT_NEW_TRACK = 0x0009346B;
constexpr uint32_t RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION = 0x0009346F;
constexpr uint32_t RWKFSCTL_GET_WRITE_POLICY_INFORMATION = 0x00093473;
constexpr uint32_t RWKFSCTL_GET_DISC_USAGE_INFORMATION = 0x00093477;
constexpr uint32_t RWKFSCTL_SET_VOLUME_LABEL = 0x00093493;
constexpr uint32_t RWKFSCTL_SYNC_DRIVE_CACHE = 0x000934C3;
constexpr uint32_t RWKFSCTL_VERIFY_RANGE = 0x000934CB;
constexpr uint32_t RWKFSCTL_RESERVE_WRITE_RANGE = 0x000934CF;
constexpr uint32_t RWKFSCTL_READ_ATTRIBUTE = 0x000934D3;
constexpr uint32_t RWKFSCTL_WRITE_ATTRIBUTE = 0x000934D7;
constexpr uint32_t RWKFSCTL_DISABLE_MEDIA_WRITE = 0x000934DB;
constexpr uint32_t RWKFSCTL_ENABLE_MEDIA_WRITE = 0x000934DF;
constexpr uint32_t RWKFSCTL_SCAN_RANGE = 0x000934E3;
constexpr uint32_t RWKFSCTL_ENUM_ATTRIBUTE = 0x000934E7;
constexpr uint32_t RWKFSCTL_GET_DEFECT_REPORT_COUNTER = 0x00093503;
constexpr uint32_t RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION = 0x00093507;
constexpr uint32_t RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE = 0x0009350B;
constexpr uint32_t RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE = 0x0009350F;
constexpr uint32_t RWKFSCTL_GET_MEDIA_EVENT = 0x00093513;
constexpr uint32_t RWKFSCTL_FLUSH_VOLUME_BUFFERS = 0x00093517;
constexpr uint32_t RWKFSCTL_REBUILD_FILE_ALLOCATION = 0x0009351B;
constexpr uint32_t RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE = 0x00093543;
constexpr uint32_t RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE = 0x00093547;
constexpr uint32_t RWKFSCTL_SET_WRITE_VERIFY_MODE = 0x0009354B;
constexpr uint32_t RWKFSCTL_RESET_WRITE_VERIFY_MODE = 0x0009354F;
constexpr uint32_t RWKFSCTL_SET_ALARM = 0x00093553;
constexpr uint32_t RWKFSCTL_GET_SALVAGE_FILENAME = 0x0009355B;
constexpr uint32_t RWKFSCTL_SET_CARTRIDGE_SVG_STATUS = 0x00093563;
constexpr uint32_t RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE = 0x00093567;
constexpr uint32_t RWKFSCTL_EXIT_EXCLUSIVE_MOUNT_MODE = 0x0009356B;
constexpr uint32_t RWKFSCTL_DUMP_LOCAL_DATA = 0x000935C3;
constexpr uint32_t RWKFSCTL_GET_VOLUME_SET_IDENTIFIER = 0x000935C7;
constexpr uint32_t RWKFSCTL_CUSTOMIZE_FILE_SETTING = 0x00093603;
constexpr uint32_t RWKFSCTL_QUERY_CUSTOM_FILE_SETTING = 0x00093607;
constexpr uint32_t RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO = 0x0009360B;
constexpr uint32_t RWKFSCTL_ADD_FILE_HASH_INFO = 0x00093613;
constexpr uint32_t RWKFSCTL_REMOVE_FILE_HASH_INFO = 0x00093617;
constexpr uint32_t RWKFSCTL_GET_FILE_ALLOCATION = 0x00093643;
constexpr uint32_t RWKFSCTL_DELETE_FILE_ALLOCATION = 0x00093653;
constexpr uint32_t RWKFSCTL_GET_FILE_UNIQUE_ID = 0x000936C3;
constexpr uint32_t RWKFSCTL_GET_FILE_UNIQUE_ID_WITH_FULL_PATH_NAME = 0x000936C7;
constexpr uint32_t RWKPORTCTL_SET_PATH_THROUGH = 0x0009378B;  // the minifilter's family, passed on to the driver
constexpr uint32_t RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE = 0x00097483;
constexpr uint32_t RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE = 0x00097487;
constexpr uint32_t RWKFSCTL_GET_FILE_NODE_LIST = 0x0009748B;
constexpr uint32_t RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST = 0x0009748F;
constexpr uint32_t RWKFSCTL_GET_HASH_LIST = 0x00097497;
constexpr uint32_t RWKFSCTL_GET_PERFORMANCE = 0x0009751F;
constexpr uint32_t RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST = 0x00097557;
constexpr uint32_t RWKFSCTL_GET_CARTRIDGE_SVG_STATUS = 0x0009755F;
constexpr uint32_t RWKFSCTL_ADD_FILE_ALLOCATION = 0x0009B647;
constexpr uint32_t RWKFSCTL_REPLACE_FILE_ALLOCATION = 0x0009B64B;
constexpr uint32_t RWKFSCTL_REALLOCATE_FILE_RANGE = 0x0009B64F;

// ---- Records (little-endian, fixed offsets; UTF-16 names are not terminated) ----

#pragma pack(push, 1)

struct RWKFS_FILE_COUNT {
  uint32_t NumberOfFiles;
  uint32_t NumberOfDirectories;
};

struct RWKFS_MEDIA_EVENT {
  uint8_t EjectRequested;
  uint8_t Reserved[3];
};

struct RWKFS_DISC_USAGE_INFORMATION {
  uint8_t TotalNumberOfDiscs;
  uint8_t CurrentDiscIndex;
  uint8_t Condition;  // 0 keep writing, 1 move to the next disc, 2 write-protected
  uint8_t LastWrittenDiscIndex;
  uint8_t Reserved[4];
  uint64_t TotalSize;
  uint64_t RemainingSize;
};

struct RWKFS_VOLUME_IDENTITY_INFORMATION {
  char MediumSerialNumber[32];
  uint32_t TagSerialNumber;
  uint32_t VolumeSetNumber;
  uint32_t MetadataFileEntryAddress;  // bits 0-25 sector / 32, bits 26-31 the slot
};

struct RWKFS_TRACK_WRITE_RESOURCE_INFORMATION {
  uint32_t TrackId;
  uint32_t OpcResourceCount;
  uint32_t RemainingPowReallocationMapEntries;
  uint32_t NumberOfRemainingPowUpdates;
};

// READ ATTRIBUTE: the head before the value bytes.
struct RWKFS_ATTRIBUTE_BUFFER_HEAD {
  uint16_t AttributeID;
  uint8_t AttributeFormat;
  uint8_t Reserved;
  uint32_t LengthOfValue;
};

// The head of the node lists; entries follow back to back.
struct RWKFS_FILE_NODE_LIST {
  uint32_t TotalNumOfFileNode;
  uint32_t NumOfFileNodeReturnedCount;
};

struct RWKFS_FILE_NODE_INFO {
  uint64_t UniqueID;
  uint64_t ParentUniqueID;
  uint64_t FileSize;
  uint32_t FileAttributes;
  char16_t FileName[130];
};

struct RWKFS_DIRECTORY_CHILD_NODE_INFO {
  uint64_t UniqueID;
  uint64_t ParentUniqueID;
  uint64_t FileSize;
  uint32_t FileAttributes;
  uint16_t ZoneIdMask;
  uint16_t Reserved;
  uint64_t CreationTime;
  uint64_t LastWriteTime;
  char16_t FileName[128];
};

// RWKFSCTL_GET_HASH_LIST: the request's head (the start path follows), the list's head and the head
// of each entry (the hash follows; the entry is padded to a multiple of 4 bytes).
struct RWKFS_HASH_LIST_REQUEST_HEAD {
  uint8_t ListType;  // 0 one file, 1 a directory and its children, 2 a directory's whole subtree
  uint8_t Reserved;
};

struct RWKFS_HASH_LIST {
  uint32_t TotalNumOfHashInfo;
  uint32_t TotalHashListLength;
  uint32_t NumOfHashReturned;
};

struct RWKFS_HASH_LIST_ENTRY_HEAD {
  uint64_t UniqueID;
  uint16_t HashType;
  uint16_t HashLength;
  uint8_t Reserved[4];
};

// Output of RWKFSCTL_GET_DEVICE_INFORMATION.
struct RWKFS_DEVICE_INFORMATION {
  char VendorId[8];
  char ProductId[16];
  char ProductRevision[4];
  char ProductSerialNo[16];
  uint8_t MediaUniqueId[32];  // the cartridge's medium serial number; zero when it could not be read
};
static_assert(sizeof(RWKFS_DEVICE_INFORMATION) == 76);

// Output of RWKFSCTL_GET_VOLUME_FS_VERSION (the version byte twice), input of the set request.
struct RWKFS_VOLUME_FS_VERSION {
  uint8_t FsVersion;
  uint8_t FsVersionAgain;
  uint8_t Reserved[2];
};
static_assert(sizeof(RWKFS_VOLUME_FS_VERSION) == 4);

// Output of RWKFSCTL_GET_VOLUME_SET_IDENTIFIER: Length is always 96.
struct RWKFS_VOLUME_SET_IDENTIFIER {
  uint32_t Length;
  char16_t VolumeSetIdentifier[48];
};
static_assert(sizeof(RWKFS_VOLUME_SET_IDENTIFIER) == 100);

// Input of RWKFSCTL_DUMP_LOCAL_DATA.
constexpr uint16_t RWKFS_DUMP_ROOT_GLOBAL = 0;
constexpr uint16_t RWKFS_DUMP_ROOT_VOLUME = 1;
constexpr uint16_t RWKFS_DUMP_ROOT_PERFORMANCE = 2;
struct RWKFS_DUMP_REQUEST {
  uint16_t Root;
  uint16_t Level;
};
static_assert(sizeof(RWKFS_DUMP_REQUEST) == 4);

// Input of RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION; the output is one uint32_t, the suspend vote (0, or
// STATUS_DEVICE_NOT_READY to refuse the suspend).
constexpr uint32_t RWKFS_PBT_APMQUERYSUSPEND = 0;
constexpr uint32_t RWKFS_PBT_APMSUSPEND = 4;
constexpr uint32_t RWKFS_PBT_APMSTANDBY = 5;
constexpr uint32_t RWKFS_PBT_APMRESUMEAUTOMATIC = 18;
struct RWKFS_SYSTEM_POWER_INFORMATION {
  uint32_t PowerEvent;
  uint32_t ResumeSequence;  // a new value for every resume request
  uint8_t Reserved[8];
};
static_assert(sizeof(RWKFS_SYSTEM_POWER_INFORMATION) == 16);

// Input of RWKFSCTL_NOTIFY_FILTER_MOUNT_INFORMATION (sent by the minifilter from kernel mode).
constexpr uint32_t RWKFS_FILTER_VERDICT_INTERNAL_ERROR = 0xC0010000;
constexpr uint32_t RWKFS_FILTER_VERDICT_FORMAT_NOT_SUPPORTED = 0xC0020000;
constexpr uint32_t RWKFS_FILTER_VERDICT_RAW = 0xC0040000;
constexpr uint32_t RWKFS_FILTER_VERDICT_PORT_TEARDOWN = 0xC0050000;
struct RWKFS_FILTER_MOUNT_INFORMATION {
  uint32_t MountStatus;              // the filter's verdict
  uint32_t WriteProtectReasonFlags;  // only 0x40000 and 0x80000 are taken over
};
static_assert(sizeof(RWKFS_FILTER_MOUNT_INFORMATION) == 8);

// Input of RWKFSCTL_MARK_VOLUME_DIRTY: how the volume is finished when privileged mode ends.
constexpr uint8_t RWKFS_FLUSH_POLICY_POSTPONE = 0;
constexpr uint8_t RWKFS_FLUSH_POLICY_PARTIAL = 1;
constexpr uint8_t RWKFS_FLUSH_POLICY_FULL = 2;
constexpr uint8_t RWKFS_FLUSH_POLICY_INITIALIZE = 3;
constexpr uint8_t RWKFS_FLUSH_POLICY_BACKTRACK = 4;
constexpr uint8_t RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL = 5;
constexpr uint8_t RWKFS_FLUSH_POLICY_FLUSH_AND_CLOSE = 6;
constexpr uint8_t RWKFS_FLUSH_POLICY_FLUSH_CLOSE_AND_EJECT = 7;
struct RWKFS_MARK_VOLUME_DIRTY_INFO {
  uint8_t FsFlushPolicy;
  uint8_t VolumeType;  // with BACKTRACK_TO_INITIAL: 1 or 0
  uint8_t Reserved[2];
};
static_assert(sizeof(RWKFS_MARK_VOLUME_DIRTY_INFO) == 4);

// Output of RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION: the progress of a rewritable volume's back-track.
constexpr uint8_t RWKFS_BACKTRACK_NONE = 0;
constexpr uint8_t RWKFS_BACKTRACK_REQUESTED = 1;
constexpr uint8_t RWKFS_BACKTRACK_SUCCEEDED = 2;
constexpr uint8_t RWKFS_BACKTRACK_FAILED = 3;
struct RWKFS_BACKTRACK_INFORMATION {
  uint8_t Status;
  uint8_t Progress;  // percent
  uint16_t Current;  // slot being worked on; 0xFFFF before the start
  uint16_t Start;    // last written slot at the start; 0xFFFF before the start
  uint16_t End;      // target slot
};
static_assert(sizeof(RWKFS_BACKTRACK_INFORMATION) == 8);

#pragma pack(pop)

static_assert(sizeof(RWKFS_DISC_USAGE_INFORMATION) == 24 && sizeof(RWKFS_VOLUME_IDENTITY_INFORMATION) == 44);
static_assert(sizeof(RWKFS_FILE_NODE_INFO) == 288 && sizeof(RWKFS_DIRECTORY_CHILD_NODE_INFO) == 304);
static_assert(sizeof(RWKFS_HASH_LIST) == 12 && sizeof(RWKFS_HASH_LIST_ENTRY_HEAD) == 16);
