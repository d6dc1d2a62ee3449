// jovmf: the minifilter that attaches to cartridge volumes of jovudfsr (and, with a special port name,
// to the same drives under the Windows UDF drivers). One server port per attached volume serves the
// writer handler; named events tell the service that a port is ready or that a volume mounted raw.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"
#include "jovmf_recognition.h"

#include "fltmgr/fltkernel.h"
#include "kernel/kernel.h"
#include "support/error_log.h"

namespace jov::jovmf {

constexpr ULONG kTagContext = PoolTag("JmIv");
constexpr ULONG kTagString = PoolTag("JmSt");
constexpr ULONG kTagPairs = PoolTag("JmtP");
constexpr ULONG kTagRegistry = PoolTag("Jmat");
constexpr ULONG kArrayPairCcbBytes = 2048;
constexpr LONGLONG kDefaultPortTimeoutSeconds = 900;
// The longest a refused writing open waits for some other writing open's close ("WriterTurnSec").
constexpr ULONG kDefaultWriterTurnSeconds = 10;

// Registry keys by path type.
constexpr UCHAR kPathService = 1;
constexpr UCHAR kPathSettings = 2;
constexpr UCHAR kPathJovmf = 3;

struct DRULMF_INSTANCE_CONTEXT {
  UNICODE_STRING PortName;
  OBJECT_ATTRIBUTES PortAttributes;
  USHORT SessionMode;
  WCHAR DriveLetter;
  PFLT_INSTANCE Instance;
  PFLT_VOLUME Volume;
  UNICODE_STRING VolumeName;
  UNICODE_STRING ProductId;
  PFLT_PORT ServerPort;
  PFLT_PORT ClientPort;
  UCHAR ClientPortClosed;
  HANDLE ClientProcessId;  // the connected client: process id and start time
  LONGLONG ClientProcessCreateTime;
  ULONG SessionEnableFlag;
  ULONG SessionHandle;
  LONG OpenFileCount;
  LONG VirtualFileOpenCount;
  LIST_ENTRY CcbList;
  LIST_ENTRY DirNotifyList;
  PNOTIFY_SYNC NotifySync;  // of DirNotifyList
  KMUTEX Mutex;
  ULONG BlockMode;
  struct {
    DEVICE_TYPE DeviceType;
    ULONG DeviceCharacteristics;
    ULONG DeviceObjectFlags;
    ULONG AlignmentRequirement;
    USHORT SectorSize;
    USHORT Flags;
  } VolumeProperties;
  ULONGLONG FcbIdCounter;
  PUCHAR ArrayPairCcb;
  UCHAR CloseSessionFlag;
  UCHAR TeardownFlag;
  PFILE_OBJECT LockVolumeFileObject;
  KMUTEX TeardownMutex, OpenFileCountMutex, CleanupCloseMutex, ShareAccessMutex, ArrayPairCcbMutex,
      ServerPortMutex, ClientPortMutex, SendMutex, ReadCacheMutex, LockVolumeMutex, BootVolumeMutex, FcbFreeMutex,
      FcbMutex, CcbListMutex, VirtualLockMutex, CurrentWriteMutex, WriteQueueMutex;
  PVPB Vpb;
  KEVENT VolumeHandleEvent;
  KEVENT OpenFilesDrainedEvent;
  KEVENT SessionStartEvent;
  KEVENT SessionEndEvent;
  KEVENT CloseSessionIdleEvent;  // signaled while no session close is sending
  HANDLE BootVolumeHandle;
  PFILE_OBJECT BootVolumeObject;  // referenced while held
  UCHAR BootVolumeLetGo;          // closed for a removal query; opened again if it is cancelled
  UCHAR TeardownTriggered, TeardownWaitDone;
  LONG PortTeardownNoticed;  // the file system was told of the port's teardown (once per instance)
  ULONG HandleCount;
  UCHAR SupersededFlag;
  UCHAR FlagNoMedia, FlagLockVolume, PassThroughMode;
  UCHAR HasDriveLetter;
  LONG InFlightCreateCount;
  LONGLONG PortTimeout;
  LONGLONG WriterTurnTimeout;  // relative (negative), as PortTimeout
  PDEVICE_OBJECT LogDevice;
  UCHAR SpecialUdfsPort;
  UCHAR InfoChangeSignalled;
  UCHAR MediumType;
  UCHAR VolumeSetIdentifier[100];
  ULONG VolumeSetIdentifierLength;
  ULONG SessionState;
  UCHAR SessionStartAttempted;
  UCHAR FlagMediaError;
  ULONGLONG PrivilegedPids[3];
  UCHAR ExclusiveAccessFlag;
  ULONGLONG ExclusiveAccessPid;  // with the start time of that process
  LONGLONG ExclusiveAccessCreateTime;
  PFILE_OBJECT LockRequesterFileObject;
  LONGLONG SetupTime;          // system time of the set-up
  ULONGLONG ServicePid;        // the service, recorded by its recognition open
  LONGLONG ServiceCreateTime;
  UCHAR ServicePidKnown;
  // The first svchost of the machine's owner to open before the session, and the owner's scanner
  // service: neither is held at the gate; the scanner's volume queries through a served file are refused.
  ULONGLONG SvchostPid;
  LONGLONG SvchostCreateTime;
  UCHAR SvchostPidKnown;
  ULONGLONG SophosPid;
  LONGLONG SophosCreateTime;
  UCHAR SophosPidKnown;
  ULONGLONG VolumeMediaCapacity;  // bytes, as the writer handler answered
  ULONGLONG VolumeFreeSpace;
  UCHAR VolumeLabelSet;
  UNICODE_STRING VolumeLabel;
  LONG VirtualLockVolumeCount;
  // The port protocol: the read cache is used only when the medium has a set identifier (a product
  // id names a model, not a medium); the ordered writes of served files wait in WriteQueue.
  UCHAR ReadCacheAllowed;
  LIST_ENTRY WriteQueue;
  PVOID GapWaiter;
  // The write-queue entries (tag "JqFt"); LookasideReady while the list exists.
  NPAGED_LOOKASIDE_LIST WriteEntryLookaside;
  UCHAR LookasideReady;
  // The file object of the served file last opened for writing (referenced), under CurrentWriteMutex.
  PFILE_OBJECT CurrentWriteFileObject;
  // Served writing opens holding a file at the writer handler, those asking for one, and how many
  // were closed, under CurrentWriteMutex; the event is set at each change (writer_turn.h).
  LONG WriterOpens;
  LONG WriterAsking;
  ULONG WriterCloses;
  KEVENT WriterCloseEvent;
};
using PDRULMF_INSTANCE_CONTEXT = DRULMF_INSTANCE_CONTEXT*;

// The driver's global state; all zero at load.
struct DrulmfGlobals {
  PFLT_FILTER FilterHandle;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT LogDevice;
  LONG InstanceCount;
  LONG FcbCount, CcbCount;
  KMUTEX InstanceSetupMutex;
  KMUTEX ClientPortTableMutex;
  KMUTEX LogMutex;
  WCHAR PortNameRollingChar;
  ULONG UdfsMountCount;
  PKEVENT SharedPortEvent;
  UCHAR LockControlEnabled;
  LONG GlobalOpenCount;
  ErrorLog* LogHandle;
  ULONG LogLevel;
  UCHAR IconFolderSet;
  PVOID DriveArrivalEntry[2];  // device-interface arrivals of the USB and disk classes
  HANDLE EventHandles[8];  // the named events, held open so they persist for their waiters
  std::u16string_view EventNames[8];
  // Control-block memory of served files (control_memory.cpp).
  NPAGED_LOOKASIDE_LIST CcbLookaside;
  PAGED_LOOKASIDE_LIST FcbLookaside;
  NPAGED_LOOKASIDE_LIST NonPagedFcbLookaside;
  NPAGED_LOOKASIDE_LIST ResourceLookaside;
  UCHAR LookasidesReady;
};
extern DrulmfGlobals Globals;

// Log: one line "[E:context][routine](line):text" (the drive letter, or "_" before the context has
// one) when the log is open and its level is at least `threshold`.
void MfLog(ULONG threshold, CHAR level, PDRULMF_INSTANCE_CONTEXT context, const char* routine, int line,
           const std::u16string& text);
template <typename... A>
std::u16string Fmt(PCWSTR format, const A&... args) {
  WCHAR buffer[2048];
  RtlStringCbPrintfW(buffer, sizeof(buffer), format, args...);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}
NTSTATUS MfOpenLog();
void MfCloseLog();

// Whether a line of that threshold is written (the text is not even formatted otherwise).
inline bool LogWanted(ULONG threshold) { return Globals.LogHandle && (Globals.LogLevel & 0xFF) >= threshold; }

// A line of the calling routine, with its source line. Its arguments are evaluated only when the line
// is written.
#define LOG(threshold, level, context, ...)                                                            \
  do {                                                                                                 \
    if (::jov::jovmf::LogWanted(threshold)) {                                                          \
      ::jov::jovmf::MfLog(threshold, level, context, __func__, __LINE__, ::jov::jovmf::Fmt(__VA_ARGS__)); \
    }                                                                                                  \
  } while (0)

// A short line "E: text" of the volume (its drive letter): the text is cut at 127 characters.
void UtilLogLine(PDRULMF_INSTANCE_CONTEXT context, CHAR level, PCWSTR text);
PWCHAR UtilLogBuffer();
void UtilLogBufferFree(PWCHAR buffer);
constexpr SIZE_T kUtilLogBufferBytes = 256;
template <typename... A>
void RwkmfrUtilLog(PDRULMF_INSTANCE_CONTEXT context, CHAR level, PCWSTR format, const A&... args) {
  PWCHAR buffer = UtilLogBuffer();
  if (!buffer) return;
  RtlStringCbPrintfW(buffer, kUtilLogBufferBytes, format, args...);
  UtilLogLine(context, level, buffer);
  UtilLogBufferFree(buffer);
}

// Pool memory. The system's newer pool routines are looked up once, first thing at the entry; without
// them the classic allocation serves. MyAllocatePool takes the newer routine's flags (256 paged, 64
// non-paged), MyAllocatePoolEx a classic pool type (0 non-paged, 1 paged, 16 added: raise on failure).
void DrulmfResolvePoolRoutines();
PVOID MyAllocatePool(ULONG64 poolFlags, SIZE_T size, ULONG tag);
PVOID MyAllocatePoolEx(POOL_TYPE poolType, SIZE_T size, ULONG tag);
void MyFreePoolWithTag(PVOID memory, ULONG tag);

// Comparisons. DrulmfCountEqualBytes: equal leading bytes over min(length, room). DrulmfCompareNoCase:
// the byte count of the case-insensitive equal prefix of two UTF-16 texts, ending at a zero unit.
// DrulmfStringEquals / DrulmfBufferEquals: the first `bytes` bytes are equal (exactly or ignoring
// case); the string must be that long (exactLength: exactly that long).
SIZE_T DrulmfCountEqualBytes(const void* a, const void* b, SIZE_T length, SIZE_T room);
SIZE_T DrulmfCompareNoCase(PCWSTR a, PCWSTR b, SIZE_T bytes);
bool DrulmfStringEquals(PCUNICODE_STRING string, PCWSTR constant, SIZE_T bytes, UCHAR exactLength, UCHAR ignoreCase);
bool DrulmfBufferEquals(const void* a, SIZE_T lengthA, const void* b, SIZE_T lengthB, SIZE_T bytes, UCHAR ignoreCase);

inline void Lock(KMUTEX* mutex) { KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }
inline void Unlock(KMUTEX* mutex) { KeReleaseMutex(mutex, FALSE); }

// The instance's context, referenced, or null with the lookup status.
inline PDRULMF_INSTANCE_CONTEXT ContextOf(PFLT_INSTANCE instance, NTSTATUS* status) {
  PFLT_CONTEXT context = nullptr;
  *status = FltGetInstanceContext(instance, &context);
  return NT_SUCCESS(*status) ? static_cast<PDRULMF_INSTANCE_CONTEXT>(context) : nullptr;
}

// How the instance handles requests: 0 before the session, 1 served or pass-through, 2 the session
// was closed.
inline int HandlingState(PDRULMF_INSTANCE_CONTEXT c) {
  if (c->PassThroughMode) return 1;
  if (c->CloseSessionFlag) return 2;
  return c->SessionMode ? 1 : 0;
}

// Lets go of the volume handle kept since the set-up (under BootVolumeMutex), and of the filter's
// referenced volume file object (under LockVolumeMutex).
void CloseBootVolume(PDRULMF_INSTANCE_CONTEXT context);
// Opens the volume by its name below the instance: read access, all sharing, share check skipped;
// the handle and its referenced file object.
NTSTATUS OpenVolumeHandle(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT context, PHANDLE handle, PFILE_OBJECT* file);
void DropLockVolumeFileObject(PDRULMF_INSTANCE_CONTEXT context);

// Counted strings of pool memory (tag "JmSt").
NTSTATUS DrulmfAllocateUnicodeString(PUNICODE_STRING string);
void DrulmfFreeUnicodeString(PUNICODE_STRING string);

// Settings.
NTSTATUS GetRegistryValue(UCHAR pathType, PCWSTR valueName, PULONG value);

// Named events: opened (or made), set and held until unload.
void SignalNamedEvent(std::u16string_view name, PKEVENT* keep = nullptr);
void CloseNamedEvents();

// Attach rules and set-up.
NTSTATUS DrulmfInstanceSetup(PCFLT_RELATED_OBJECTS objects, ULONG flags, DEVICE_TYPE deviceType,
                             FLT_FILESYSTEM_TYPE fsType);
// Whitelisted product id prefix of a storage descriptor answer (6, 8 or 9 characters), or empty.
std::string MatchProductId(const UCHAR* descriptor, ULONG length);
// Accepted file-system driver: 3 for jovudfsr, 0 for the Windows UDF drivers, -1 otherwise.
int DriverKindOf(PCUNICODE_STRING driverName);
bool FileSystemNameAccepted(std::u16string_view name);
NTSTATUS GeneratePortName(PCUNICODE_STRING volumeName, PUNICODE_STRING portName);

// The instance's list of write-queue entries: made at the set-up, deleted by a failed set-up's
// clean-up or at teardown complete.
void DrulmfCreateWriteEntryLookaside(PDRULMF_INSTANCE_CONTEXT context);
void DrulmfDeleteWriteEntryLookaside(PDRULMF_INSTANCE_CONTEXT context);

// The volume's context while a writer handler is connected to the port of its device ("\Device\CdRom0"),
// referenced; null otherwise.
PDRULMF_INSTANCE_CONTEXT ConnectedInstanceContext(std::u16string_view deviceName);

// Teardown.
NTSTATUS DrulmfQueryTeardown(PCFLT_RELATED_OBJECTS objects, ULONG flags);
void DrulmfInstanceTeardownStart(PCFLT_RELATED_OBJECTS objects, ULONG reason);
void DrulmfInstanceTeardownComplete(PCFLT_RELATED_OBJECTS objects, ULONG reason);
void DrulmfCloseCommunicationPort(PFLT_INSTANCE instance);
void TurnOffDrulSvc(PFLT_INSTANCE instance, bool writerLost = false);
void DrulmfNotifyRawMountEvent(PDRULMF_INSTANCE_CONTEXT context);

// Deferred work on the Filter Manager's generic work items; a request that finds no work item, or
// cannot be queued, is dropped.
void QueueInstanceWork(PFLT_INSTANCE instance, PFLT_GENERIC_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue);
void KickCloseSession(PFLT_INSTANCE instance);
void KickOpenVolumeHandle(PFLT_INSTANCE instance);
void KickCloseVolumeHandle(PFLT_INSTANCE instance);
void KickTeardownTrigger(PFLT_INSTANCE instance);
void MakeTeardownTrigger(PFLT_INSTANCE instance);

// Volume lock, plug and play, medium checks.
void MiniLockVolume(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT context, PFILE_OBJECT requester);
BOOLEAN MiniUnlockVolume(PDRULMF_INSTANCE_CONTEXT context, PFILE_OBJECT requester);
NTSTATUS DrulmfLockVolume(PFLT_INSTANCE instance);
void DrulmfUnlockVolume(PFLT_INSTANCE instance);
FLT_PREOP_CALLBACK_STATUS DrulmfPrePnp(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion);
FLT_POSTOP_CALLBACK_STATUS DrulmfPostPnp(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID completion,
                                         ULONG flags);
NTSTATUS DrulmfCheckMediaExistance(PFLT_INSTANCE instance);
NTSTATUS DrulmfCheckMediaExistanceEx(PFLT_INSTANCE instance);

// Creates.
FLT_PREOP_CALLBACK_STATUS DrulmfPreCreate(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion);
bool CallerIsWriterHandler(PDRULMF_INSTANCE_CONTEXT context);

// The calling process's image path into the caller's string (STATUS_BUFFER_OVERFLOW with the bytes
// needed in its Length when it does not fit).
NTSTATUS GetProcessImageName(PUNICODE_STRING name);
// The calling process's image path (empty when it cannot be read), for comparisons.
std::u16string CurrentImagePath();
// The calling process's name for log lines: its image path (wholePath) or the path's last component,
// into the caller's buffer of *size bytes; *size becomes the bytes copied. A process without a name
// is "System process" (the system process) or "fail to get".
NTSTATUS RwkfsrGetProcessName(PDRULMF_INSTANCE_CONTEXT context, PUCHAR buffer, PULONG size, UCHAR wholePath);
// The same as a text (up to 260 characters).
std::u16string ProcessNameForLog(PDRULMF_INSTANCE_CONTEXT context, bool wholePath);
// How much longer (100-ns units, 0 when over) requests before the session may wait for its start:
// "SessionWaitSeconds" of the filter's settings after the set-up, 60 s by default.
LONGLONG SessionHoldRemaining(PDRULMF_INSTANCE_CONTEXT context);
bool CallerPassesExclusiveAccess(PDRULMF_INSTANCE_CONTEXT context);
// The caller is the scanner service recorded before the session.
bool CallerIsRecordedScannerService(PDRULMF_INSTANCE_CONTEXT context);
// Ends the volume's exclusive access, whoever held it.
void EndExclusiveAccess(PDRULMF_INSTANCE_CONTEXT context);

// Volume-information requests.
FLT_PREOP_CALLBACK_STATUS DrulmfPreQueryVolumeInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                          PVOID* completion);
FLT_POSTOP_CALLBACK_STATUS DrulmfPostQueryVolumeInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                            PVOID completion, ULONG flags);
FLT_PREOP_CALLBACK_STATUS RwkmfPreSetVolumeInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                       PVOID* completion);
FLT_POSTOP_CALLBACK_STATUS DrulmfPostVolumeDismount(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                    PVOID completion, ULONG flags);
NTSTATUS ChangeFileSystemNameFsAttributeInformation(PVOID buffer, ULONG length, ULONG_PTR* information);

// File-system control requests.
FLT_PREOP_CALLBACK_STATUS DrulmfPreFileSystemControl(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                     PVOID* completion);
FLT_POSTOP_CALLBACK_STATUS DrulmfPostFileSystemControl(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                       PVOID completion, ULONG flags);

// Port names, connections and the client-port table.
int RegistClientPort(PFLT_PORT clientPort, PFLT_INSTANCE instance);
PFLT_PORT UnregistClientPort(PFLT_INSTANCE instance, bool byClient);
void CheckClientPortByDrive(PCUNICODE_STRING volumeName);
void ResetPortTables();
// Whether a writer handler is connected to the port of the volume on that device ("\Device\CdRom0")
// and has its session running; false while the filter is not loaded.
bool WriterSessionOpen(std::u16string_view deviceName);
NTSTATUS DrulmfPortConnect(PFLT_PORT clientPort, PVOID serverCookie, PVOID connectionContext, ULONG size,
                           PVOID* connectionCookie);
void DrulmfPortDisconnect(PVOID connectionCookie);

// Drive icons: the icon folder of the settings, the model of an arriving drive interface, and the
// values written into its hardware key when missing.
struct DriveIcons {
  std::u16string label, loadedIcon, noMediaIcon;
};
bool DrulmfLoadIconFolder();
bool DrulmfMatchDriveModel(std::u16string_view symbolicLink, DriveIcons* icons);
bool DrulmfSetRegistryValueIfMissing(HANDLE key, PCWSTR valueName, const std::u16string& text, ULONG type);
bool DrulmfSetDriveIcons(HANDLE hardwareKey, const DriveIcons& icons);
// The device that answers the target-device relation query for the file object, referenced; or null.
PDEVICE_OBJECT DrulmfQueryTargetDevice(PFILE_OBJECT file);
// An arriving interface of one of the product's drives gets its label and icons (always success).
NTSTATUS DrulmfDriveArrivalCallback(PVOID notification, PVOID context);
// Follows the drive arrivals (interfaces already present included) from the entry to the unload.
void DrulmfRegisterDriveArrivals();
void DrulmfUnregisterDriveArrivals();

// Service keys of the UDF drivers loaded at entry, in order.
extern const PCWSTR kUdfServices[6];

}  // namespace jov::jovmf

NTSTATUS DrulmfDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
NTSTATUS DrulmfUnload(ULONG flags);
