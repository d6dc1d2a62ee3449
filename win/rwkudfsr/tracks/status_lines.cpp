// The status report lines (see status_lines.h). Each routine fills the error log's shared prefix and
// message buffers under the global log mutex and hands the joined line to the log's writer; texts too
// long for a buffer are cut and the line is still written.
#include "tracks/status_lines.h"

#include <algorithm>
#include <cstring>

#include "dispatch/dispatch.h"
#include "structures/fcb_lifecycle.h"
#include "structures/ymfs_procs.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kTag = jov::PoolTag("MqML");
constexpr ULONG kUtilLogBytes = 1024;     // 511 characters and the terminator
constexpr ULONG kStatusTextBytes = 400;   // 199 characters and the terminator

bool LogReady() { return YmfsData.LogHandle && KeGetCurrentIrql() == PASSIVE_LEVEL; }

// The global log mutex for the scope (recursive for its owner, so an inner trace line may take it too).
class LogHold {
 public:
  LogHold() { KeWaitForSingleObject(&YmfsData.LogMutex, Executive, KernelMode, FALSE, nullptr); }
  ~LogHold() { KeReleaseMutex(&YmfsData.LogMutex, FALSE); }
  LogHold(const LogHold&) = delete;
  LogHold& operator=(const LogHold&) = delete;
};

template <typename... A>
void Prefix(PCWSTR format, const A&... args) {
  RtlStringCbPrintfW(YmfsData.LogPrefixBuffer, sizeof(YmfsData.LogPrefixBuffer), format, args...);
}
template <typename... A>
void Message(PCWSTR format, const A&... args) {
  RtlStringCbPrintfW(YmfsData.LogMessageBuffer, sizeof(YmfsData.LogMessageBuffer), format, args...);
}

PCWSTR OrEmpty(PCWSTR text) { return text ? text : u""; }

// A line with the prefix "%wc: %ws" (drive letter, event text) and the message of the format.
template <typename... A>
void EventLine(PVCB Vcb, CHAR Level, PCWSTR EventText, PCWSTR format, const A&... args) {
  if (!Vcb || !LogReady()) return;
  LogHold hold;
  Prefix(u"%wc: %ws", Vcb->DosName, OrEmpty(EventText));
  Message(format, args...);
  LogWriteLine(Level);
}

// The identities of the unmount lines: drive model (20 characters), drive serial number (20), medium
// ID (40), from the volume's drive and medium records.
struct Identities {
  WCHAR model[20] = {};
  WCHAR serial[20] = {};
  WCHAR medium[40] = {};
};
Identities IdentitiesOf(PVCB Vcb) {
  Identities ids;
  YmfsUtilGetDriveAndMediumIds(Vcb, ids.model, ids.serial, ids.medium);
  return ids;
}

// The "<FA>" trace line of an unmount: through the repeat limiter and the trace prefix, level 'I',
// whatever the log level.
template <typename... A>
void UnmountTraceLine(PVCB Vcb, const char16_t* routine, ULONG line, PCWSTR format, const A&... args) {
  if (!jov::rwkudfsr::LogBegin(routine, line, jov::rwkudfsr::LogVolumeOf(Vcb))) return;
  Message(format, args...);
  jov::rwkudfsr::LogFinish('I');
}

}  // namespace

PCWSTR YmfsMountStatusText(ULONG MountStatus) {
  switch (MountStatus) {
    case 0x00000000: return u"The volume is mounted properly.";
    case 0x80000001:
    case 0x80000002: return u"Could not mount the volume because an internal error occurred.";
    case 0x80000010: return u"The media is not formatted.";
    case 0x80000020: return u"The media cannot be handled.";
    case 0x80000030: return u"The media cannot be read.";
    case 0x80000100: return u"The volume is not supported.";
    case 0x80000200: return u"The volume cannot be mounted.";
    case 0x80000300:
    case 0x80000400: return u"Some inconsistency happened in the volume.\nThe volume cannot be recovered.";
    case 0x80000500: return u"Some inconsistency happened in the volume.\nThe volume needs to be recovered.";
    case 0x80010000: return u"The recording format is not supported.";
    case 0x80020000:
      return u"The required file on the volume is corrupt. It is not supported for recovering the volume.";
    case 0x80030000: return u"The required file on the volume is corrupt. The volume cannot be recovered.";
    case 0x80040000: return u"The required files on the volume are inconsisted.The volume needs to be recovered.";
    default: return u"";
  }
}

PCWSTR YmfsWriteOperationsText(ULONG WriteProtectReasonFlags) {
  // In this order: the first set bit gives the text (bits 18 and 19 before 13 and 14).
  static constexpr struct {
    ULONG mask;
    PCWSTR text;
  } kReasons[] = {
      {0x00000001, u"It is not possible to write because some error occurred in the drive."},
      {0x00000002, u"It is not possible to write because the drive is not supported for write."},
      {0x00000100, u"It is not possible to write because some defect occurred on the media."},
      {0x00000200, u"It is not possible to write because the media is not supported for write."},
      {0x00000400, u"It is not possible to write because the write-protect switch on this cartridge is setting."},
      {0x00000800, u"It is not possible to write because the media is worn-out."},
      {0x00040000, u"It is not possible to write because of making the drives rec-inhibit."},
      {0x00080000, u"Writing to the volume is restricted by the driver software."},
      {0x00002000,
       u"It is not possible to write because the write-protect setting in the cartridge memory is activated."},
      {0x00004000, u"It is not possible to write because the cartridge memory in the media is broken."},
  };
  for (const auto& reason : kReasons) {
    if (WriteProtectReasonFlags & reason.mask) return reason.text;
  }
  return u"";
}

PCWSTR YmfsMediaTypeWord(UCHAR MediumType) {
  switch (MediumType) {
    case 0x53: return u"YMRE 23GB";
    case 0x57: return u"YMRE 50GB";
    case 0xC3: return u"YMRE100GB";
    case 0xD2: return u"YMR 128GB";
    case 0xE1: return u"R 25GB";
    case 0xE2: return u"RE 25GB";
    case 0xE3: return u"R 50GB";
    case 0xE4: return u"RE 50GB";
    case 0xE6: return u"RE 100GB";
    case 0xE7: return u"R 128GB";
    case 0xF1: return u"KQR 300GB";
    case 0xF2: return u"KQ2R 500GB";
    default: return u"Unknown";
  }
}

void RwkfsrUtilLogText(PVCB Vcb, CHAR Level, std::u16string_view Text) {
  if (!Vcb) return;
  auto work = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kUtilLogBytes, kTag));
  if (!work) return;  // the line is dropped; the caller goes on
  jov::TerminationHandler free([&] { ExFreePoolWithTag(work, kTag); });
  RtlZeroMemory(work, kUtilLogBytes);
  if (!LogReady()) return;
  LogHold hold;
  Prefix(u"%wc: ", Vcb->DosName);
  const size_t count = std::min<size_t>(Text.size(), kUtilLogBytes / sizeof(WCHAR) - 1);
  std::copy_n(Text.data(), count, work);
  Message(u"%ws", work);
  LogWriteLine(Level);
}

void RwkfsrUtilLogFileError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText, PCWSTR FileName,
                            ULONG64 UniqueId) {
  EventLine(Vcb, Level, EventText, u"File: %ws UniqueID: %I64x Error: 0x%08X:%ws", OrEmpty(FileName), UniqueId, Code,
            OrEmpty(ErrorText));
}

void RwkfsrUtilLogFile(PVCB Vcb, CHAR Level, PCWSTR EventText, PCWSTR FileName, ULONG64 UniqueId) {
  EventLine(Vcb, Level, EventText, u"File: %ws UniqueID: %I64x", OrEmpty(FileName), UniqueId);
}

void RwkfsrUtilLogRenameError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText, PCWSTR OldName,
                              PCWSTR NewName, ULONG64 UniqueId) {
  EventLine(Vcb, Level, EventText, u"Old file: %ws -> New file: %ws UniqueID: %I64x Error: 0x%08X:%ws",
            OrEmpty(OldName), OrEmpty(NewName), UniqueId, Code, OrEmpty(ErrorText));
}

void RwkfsrUtilLogRename(PVCB Vcb, CHAR Level, PCWSTR EventText, PCWSTR OldName, PCWSTR NewName, ULONG64 UniqueId) {
  EventLine(Vcb, Level, EventText, u"Old file: %ws -> New file: %ws UniqueID: %I64x", OrEmpty(OldName),
            OrEmpty(NewName), UniqueId);
}

void RwkfsrUtilLogVolumeLabelError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText,
                                   PCWSTR NewLabel) {
  EventLine(Vcb, Level, EventText, u"-> %ws Error: 0x%08X:%ws", OrEmpty(NewLabel), Code, OrEmpty(ErrorText));
}

void RwkfsrUtilLogVolumeLabel(PVCB Vcb, CHAR Level, PCWSTR EventText, PCWSTR NewLabel) {
  EventLine(Vcb, Level, EventText, u"-> %ws", OrEmpty(NewLabel));
}

void YmfsUtilLogError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText) {
  if (!Vcb || !LogReady()) return;
  const Identities ids = IdentitiesOf(Vcb);
  LogHold hold;
  Prefix(u"%wc: %ws", Vcb->DosName, OrEmpty(EventText));
  Message(u" Error: 0x%08X:%ws", Code, OrEmpty(ErrorText));
  LogWriteLine(Level);
  UnmountTraceLine(Vcb, u"YmfsUtilLogError", __LINE__,
                   u"<FA>%wc: Unmount failed. Error:0x%08X {Model:%ws, DriveSNo:%ws, MediaID:%ws}", Vcb->DosName, Code,
                   ids.model, ids.serial, ids.medium);
}

void YmfsUtilLogUnMountSuccessReal(PVCB Vcb, ULONG Level, PCWSTR EventText) {
  if (!Vcb || !LogReady()) return;
  const Identities ids = IdentitiesOf(Vcb);
  LogHold hold;
  Prefix(u"%wc: %ws", Vcb->DosName, OrEmpty(EventText));
  YmfsData.LogMessageBuffer[0] = 0;
  LogWriteLine(static_cast<CHAR>(Level));
  UnmountTraceLine(Vcb, u"YmfsUtilLogUnMountSuccessReal", __LINE__,
                   u"<FA>%wc: Unmount successful. {Model:%ws, DriveSNo:%ws, MediaID:%ws}", Vcb->DosName, ids.model,
                   ids.serial, ids.medium);
}

void YmfsUtilLogVolumeStatus(PVCB Vcb, CHAR Level, PCWSTR EventText) {
  if (!Vcb || !LogReady()) return;
  // The two texts are chosen into their own buffers before the log mutex is taken; without pool the
  // report is dropped.
  auto mountText = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, kStatusTextBytes, kTag));
  auto writeText = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, kStatusTextBytes, kTag));
  jov::TerminationHandler free([&] {
    if (mountText) ExFreePoolWithTag(mountText, kTag);
    if (writeText) ExFreePoolWithTag(writeText, kTag);
  });
  if (!mountText || !writeText) return;
  const RWKFS_MOUNT_INFORMATION info = Vcb->MountInfo;
  RtlStringCbPrintfW(mountText, kStatusTextBytes, u"%ws", YmfsMountStatusText(info.MountStatus));
  RtlStringCbPrintfW(writeText, kStatusTextBytes, u"%ws", YmfsWriteOperationsText(info.WriteProtectReasonFlags));
  WCHAR mediaType[12];
  RtlStringCbPrintfW(mediaType, sizeof(mediaType), u"%ws", YmfsMediaTypeWord(info.MediumType));
  EventLine(Vcb, Level, EventText, u" Media Type: %ws Mount Status: %ws Write Operations: %ws", mediaType, mountText,
            writeText);
}

void YmfsUtilLogVolumeStatusIfChanged(PVCB Vcb, CHAR Level, PCWSTR LeadText) {
  if (!Vcb || !Vcb->VolumeStatusReportEnabled) return;
  const RWKFS_MOUNT_INFORMATION& now = Vcb->MountInfo;
  RWKFS_MOUNT_INFORMATION& last = Vcb->LastReportedMountInfo;
  // The medium type alone is not a change of state.
  if (now.MountStatus == last.MountStatus && now.WriteProtectReasonFlags == last.WriteProtectReasonFlags &&
      now.AccessMode == last.AccessMode) {
    return;
  }
  last = now;
  YmfsUtilLogVolumeStatus(Vcb, Level, LeadText);
}
