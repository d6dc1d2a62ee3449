// Creates on cartridge volumes: who the caller is (the writer handler is the port's client, the
// service and other recorded classes by their image among the machine owner's processes), the
// recognition file, the wait for the session start, and the refusals by state.
#include <algorithm>
#include <cstring>

#include "jovmf.h"
#include "port_session.h"
#include "served_callbacks.h"

namespace jov::jovmf {
namespace {

// Creates before the session wait for its start only this long after the set-up.
constexpr LONGLONG kHoldWindow = 60LL * 10'000'000;

bool EndsWithNoCase(std::u16string_view path, std::u16string_view name) {
  if (path.size() < name.size()) return false;
  path = path.substr(path.size() - name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (RtlUpcaseUnicodeChar(path[i]) != RtlUpcaseUnicodeChar(name[i])) return false;
  }
  return true;
}

// The image's file name is exactly `name` (not merely ending in it).
bool ImageFileIs(std::u16string_view path, std::u16string_view name) {
  size_t slash = path.rfind(u'\\');
  return path.substr(slash == std::u16string_view::npos ? 0 : slash + 1) == name;
}

struct ProcessKey {
  ULONGLONG pid;
  LONGLONG created;
};

ProcessKey CurrentProcessKey() {
  PEPROCESS process = PsGetCurrentProcess();
  return {reinterpret_cast<ULONGLONG>(PsGetProcessId(process)), PsGetProcessCreateTimeQuadPart(process)};
}

// Records the service's process when the machine's owner runs the service's image.
void RecordRecognitionOpener(PDRULMF_INSTANCE_CONTEXT c, const std::u16string& image) {
  if (!jov::kernel::IsMachineOwnerProcess(PsGetCurrentProcess())) return;
  const ProcessKey key = CurrentProcessKey();
  Lock(&c->Mutex);
  if (ImageFileIs(image, u"JOVService.exe") && !c->ServicePidKnown) {
    c->ServicePid = key.pid;
    c->ServiceCreateTime = key.created;
    c->ServicePidKnown = 1;
    LOG(2, 'I', c, u"UniqueFileName2");
  } else if (ImageFileIs(image, u"JOVWriterHandler.exe")) {
    LOG(2, 'I', c, u"UniqueFileName1");
  }
  Unlock(&c->Mutex);
}

bool IsRecorded(UCHAR known, ULONGLONG pid, LONGLONG created) {
  const ProcessKey key = CurrentProcessKey();
  return known && pid == key.pid && created == key.created;
}

bool IsRecordedService(PDRULMF_INSTANCE_CONTEXT c) {
  return IsRecorded(c->ServicePidKnown, c->ServicePid, c->ServiceCreateTime);
}

// Before the session, the machine owner's processes of the classes that are never held are recorded
// by their image: the service, the first svchost and the scanner service. True when the caller is one
// of them, recorded now or before.
bool RecordNeverHeld(PDRULMF_INSTANCE_CONTEXT c, const std::u16string& image) {
  Lock(&c->Mutex);
  bool recorded = IsRecordedService(c) || IsRecorded(c->SvchostPidKnown, c->SvchostPid, c->SvchostCreateTime) ||
                  IsRecorded(c->SophosPidKnown, c->SophosPid, c->SophosCreateTime);
  if (!recorded && jov::kernel::IsMachineOwnerProcess(PsGetCurrentProcess())) {
    const ProcessKey key = CurrentProcessKey();
    auto record = [&](ULONGLONG* pid, LONGLONG* created, UCHAR* known) {
      *pid = key.pid;
      *created = key.created;
      *known = 1;
      recorded = true;
    };
    if (!c->ServicePidKnown && ImageFileIs(image, u"JOVService.exe")) {
      record(&c->ServicePid, &c->ServiceCreateTime, &c->ServicePidKnown);
    } else if (!c->SvchostPidKnown && ImageFileIs(image, u"svchost.exe")) {
      record(&c->SvchostPid, &c->SvchostCreateTime, &c->SvchostPidKnown);
    } else if (!c->SophosPidKnown && ImageFileIs(image, u"SavService.exe")) {
      LOG(1, 'I', c, u"detect SOPHOS AntiVirus.");
      record(&c->SophosPid, &c->SophosCreateTime, &c->SophosPidKnown);
    }
  }
  Unlock(&c->Mutex);
  return recorded;
}

// A medium that went or changed ends the wait for the session: the create fails with that status,
// the instance passes through from now on, and its session is closed.
bool MediumGoneAtTheGate(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c, PFLT_CALLBACK_DATA data) {
  const NTSTATUS medium = DrulmfCheckMediaExistanceEx(instance);
  if (medium != STATUS_WRONG_VOLUME && medium != STATUS_NO_MEDIA_IN_DEVICE) return false;
  data->IoStatus.Status = medium;
  data->IoStatus.Information = 0;
  c->FlagMediaError = 1;
  c->SessionStartAttempted = 1;
  c->PassThroughMode = 1;
  CloseBootVolume(c);
  LOG(1, 'E', c, u"[Error Occured : CheckMediaStateInCreateBoot]");
  KickCloseSession(instance);
  return true;
}

bool BeginsWithRecognitionName(PFILE_OBJECT file) {
  return file && DrulmfStringEquals(&file->FileName, kRecognitionName.data(), kRecognitionName.size() * sizeof(WCHAR),
                                    FALSE, FALSE);
}

// The volume's reserved names, as whole paths in any letter case (names below them are not).
bool IsReservedName(PFILE_OBJECT file) {
  if (file->RelatedFileObject) return false;
  for (std::u16string_view reserved : {u"\\$", u"\\$$", u"\\System Volume Information"}) {
    if (DrulmfStringEquals(&file->FileName, reserved.data(), reserved.size() * sizeof(WCHAR), TRUE, TRUE)) return true;
  }
  return false;
}

bool AsksToWrite(PFLT_CALLBACK_DATA data) {
  constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | GENERIC_WRITE | GENERIC_ALL;
  auto& create = data->Iopb->Parameters.Create;
  const ACCESS_MASK access = create.SecurityContext ? create.SecurityContext->DesiredAccess : 0;
  const ULONG disposition = create.Options >> 24;
  return (access & kWriting) != 0 || (disposition != FILE_OPEN && disposition != FILE_OPEN_IF);
}

// The volume's root folder "\\" opened by its name.
bool IsRoot(PFILE_OBJECT file) {
  return !file->RelatedFileObject && file->FileName.Length == sizeof(WCHAR) && file->FileName.Buffer[0] == u'\\';
}

// The root and directory opens are never files to serve: they go on to the file system.
bool IsRootOrDirectory(PFLT_CALLBACK_DATA data) {
  PFILE_OBJECT file = data->Iopb->TargetFileObject;
  return IsRoot(file) || (data->Iopb->Parameters.Create.Options & FILE_DIRECTORY_FILE) != 0;
}

// Virus scanners read every file they see, which on a cartridge means fetching discs: their opens of
// anything but the root (volume opens included) are refused, in any letter case of their image.
bool RefusedScanner(PDRULMF_INSTANCE_CONTEXT c, PFILE_OBJECT file, std::u16string_view image) {
  static constexpr struct {
    std::u16string_view image;
    const char16_t* log;
  } kScanners[] = {{u"Mcshield.exe", u"McAfee ACCESS_DENIED"},
                   {u"ccsvchst.exe", u"Norton ACCESS_DENIED"},
                   {u"NTRtScan.exe", u"virusbuster ACCESS_DENIED"},
                   {u"MsMpEng.exe", u"MS Security Essentials ACCESS_DENIED"},
                   {u"avp.exe", u"Kaspersky ACCESS_DENIED"},
                   {u"xagt.exe", u"Fire Eye ACCESS_DENIED"}};
  for (const auto& scanner : kScanners) {
    if (!EndsWithNoCase(image, scanner.image)) continue;
    if (file && file->FileName.Length > 0) {
      const std::u16string path(reinterpret_cast<const char16_t*>(file->FileName.Buffer),
                                file->FileName.Length / sizeof(WCHAR));
      LOG(1, 'E', c, u"%ws FilePath = %ws", scanner.log, path.c_str());
    } else {
      LOG(1, 'E', c, u"%ws", scanner.log);
    }
    return true;
  }
  return false;
}

// A named open that reached this instance although its volume is no longer the device's (a cartridge
// change mounted another one), or after the medium went, or of a paging file: its refusal, else success.
// The I/O manager sends an open after a change to the volume mounted now, so only an open that was
// already on its way to this instance when the change came through meets the first two.
NTSTATUS NamedOpenRefusal(PFLT_CALLBACK_DATA data, PDRULMF_INSTANCE_CONTEXT c) {
  PFILE_OBJECT file = data->Iopb->TargetFileObject;
  if (file->DeviceObject && c->Vpb && file->DeviceObject->Vpb != c->Vpb) return STATUS_VOLUME_DISMOUNTED;
  if (c->FlagNoMedia) return STATUS_NO_MEDIA_IN_DEVICE;
  if (data->Iopb->OperationFlags & SL_OPEN_PAGING_FILE) {
    LOG(1, 'E', c, u"PagingIo is not allowed.return FLT_PREOP_COMPLETE Status=%08X , Information=%d",
        STATUS_ACCESS_DENIED, 0);
    return STATUS_ACCESS_DENIED;
  }
  return STATUS_SUCCESS;
}

FLT_PREOP_CALLBACK_STATUS Complete(PFLT_CALLBACK_DATA data, NTSTATUS status, ULONG_PTR information = 0) {
  data->IoStatus.Status = status;
  data->IoStatus.Information = information;
  return FLT_PREOP_COMPLETE;
}

// Lowers the in-flight count of this create; the teardown trigger waits until both counts are zero.
void CreateDone(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->Mutex);
  if (c->InFlightCreateCount > 0) --c->InFlightCreateCount;
  if (c->InFlightCreateCount == 0 && c->OpenFileCount == 0) KeSetEvent(&c->OpenFilesDrainedEvent, 0, FALSE);
  Unlock(&c->Mutex);
}

// Before the session: a named create of another process waits for the session start, but only
// within the first minute after the set-up; later a reading open goes on to the file system and a
// writing one is refused, so that a volume without a writer handler never hangs.
// The medium is checked before the wait and again after it, so that a cartridge changed while the
// create waited is not opened as the one it waited for.
FLT_PREOP_CALLBACK_STATUS BeforeSession(PFLT_INSTANCE instance, PFLT_CALLBACK_DATA data, PDRULMF_INSTANCE_CONTEXT c) {
  const LONGLONG left = SessionHoldRemaining(c);
  if (left > 0) {
    if (MediumGoneAtTheGate(instance, c, data)) return FLT_PREOP_COMPLETE;
    LOG(2, 'I', c, u"IRP_MJ_CREATE block process");
    LARGE_INTEGER timeout;
    timeout.QuadPart = -left;
    KeWaitForSingleObject(&c->SessionStartEvent, Executive, KernelMode, FALSE, &timeout);
    LOG(2, 'I', c, u"IRP_MJ_CREATE continue process");
    if (MediumGoneAtTheGate(instance, c, data)) return FLT_PREOP_COMPLETE;
  }
  if (c->SessionState == 16 || c->PassThroughMode) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  if (AsksToWrite(data)) return Complete(data, STATUS_INVALID_PARAMETER);
  return FLT_PREOP_SUCCESS_NO_CALLBACK;
}

}  // namespace

LONGLONG SessionHoldRemaining(PDRULMF_INSTANCE_CONTEXT c) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // A machine whose drives no service manages may shorten the wait ("SessionWaitSeconds").
  ULONG seconds = 0;
  const LONGLONG window = NT_SUCCESS(GetRegistryValue(kPathJovmf, u"SessionWaitSeconds", &seconds))
                              ? static_cast<LONGLONG>(seconds) * 10'000'000
                              : kHoldWindow;
  return std::max<LONGLONG>(c->SetupTime + window - now.QuadPart, 0);
}

bool CallerIsWriterHandler(PDRULMF_INSTANCE_CONTEXT c) {
  const ProcessKey key = CurrentProcessKey();
  Lock(&c->Mutex);
  const bool client = c->ClientPort && reinterpret_cast<ULONGLONG>(c->ClientProcessId) == key.pid &&
                      c->ClientProcessCreateTime == key.created;
  Unlock(&c->Mutex);
  return client;
}

// Exclusive access belongs to the medium it was taken on: once the drive reports that its medium went
// (or changed since the volume was last used), it ends. True when it ended here.
static bool ExclusiveAccessEndedWithTheMedium(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c) {
  const NTSTATUS medium = DrulmfCheckMediaExistanceEx(instance);
  if (medium != STATUS_VERIFY_REQUIRED && medium != STATUS_NO_MEDIA_IN_DEVICE && medium != STATUS_WRONG_VOLUME) {
    return false;
  }
  LOG(2, 'I', c, u"the exclusive access of PID=%llx ended with the medium (%08X)", c->ExclusiveAccessPid, medium);
  EndExclusiveAccess(c);
  return true;
}

void EndExclusiveAccess(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->Mutex);
  c->ExclusiveAccessFlag = 0;
  c->ExclusiveAccessPid = 0;
  c->ExclusiveAccessCreateTime = 0;
  Unlock(&c->Mutex);
}

bool CallerIsRecordedScannerService(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->Mutex);
  const bool scanner = IsRecorded(c->SophosPidKnown, c->SophosPid, c->SophosCreateTime);
  Unlock(&c->Mutex);
  return scanner;
}

bool CallerPassesExclusiveAccess(PDRULMF_INSTANCE_CONTEXT c) {
  const ProcessKey key = CurrentProcessKey();
  Lock(&c->Mutex);
  bool pass = !c->ExclusiveAccessFlag || (c->ExclusiveAccessPid == key.pid && c->ExclusiveAccessCreateTime == key.created);
  for (ULONGLONG pid : c->PrivilegedPids) pass = pass || (pid != 0 && pid == key.pid);
  Unlock(&c->Mutex);
  return pass;
}

FLT_PREOP_CALLBACK_STATUS DrulmfPreCreate(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion) {
  *completion = nullptr;
  PFLT_CONTEXT raw = nullptr;
  NTSTATUS status = FltGetInstanceContext(objects->Instance, &raw);
  if (!NT_SUCCESS(status)) return Complete(data, STATUS_UNSUCCESSFUL);
  auto* c = static_cast<PDRULMF_INSTANCE_CONTEXT>(raw);
  Lock(&c->Mutex);
  ++c->InFlightCreateCount;
  Unlock(&c->Mutex);
  PFILE_OBJECT file = data->Iopb->TargetFileObject;
  const bool named = file && file->FileName.Length > 0;
  const bool root = named && IsRoot(file);
  const bool userMode = data->RequestorMode == UserMode;
  const std::u16string image = CurrentImagePath();
  FLT_PREOP_CALLBACK_STATUS result = FLT_PREOP_SUCCESS_NO_CALLBACK;

  if (BeginsWithRecognitionName(file)) {
    // Always refused; before the session it tells the filter who opened it.
    if (c->SessionState < 16 && userMode) RecordRecognitionOpener(c, image);
    result = Complete(data, STATUS_ACCESS_DENIED);
  } else if (CallerIsWriterHandler(c)) {
    LOG(3, 'D', c, u"RWKPORT_PROCESS");
  } else if (named && IsReservedName(file)) {
    LOG(1, 'E', c, u"\\$ or \\$$ or \\System Volume Information STATUS_OBJECT_NAME_INVALID");
    result = Complete(data, STATUS_OBJECT_NAME_INVALID);
  } else if (named && !root && !CallerPassesExclusiveAccess(c) &&
             !ExclusiveAccessEndedWithTheMedium(objects->Instance, c)) {
    LOG(1, 'E', c, u"ExclusiveAccess");
    result = Complete(data, STATUS_ACCESS_DENIED);
  } else if (named && !root && c->FlagLockVolume) {
    // A volume lock was asked for: no named open (directories included) until it ends.
    result = Complete(data, STATUS_ACCESS_DENIED);
  } else if (named && !root && (status = NamedOpenRefusal(data, c)) != STATUS_SUCCESS) {
    result = Complete(data, status);
  } else if (!root && RefusedScanner(c, file, image)) {
    result = Complete(data, STATUS_ACCESS_DENIED);
  } else if (named && userMode) {
    if (EndsWithNoCase(image, u"WUDFHost.exe")) {
      LOG(1, 'E', c, u"refused by image %ws", image.c_str());
      result = Complete(data, STATUS_ACCESS_DENIED);
    } else {
      if (c->SessionState < 16 && !c->PassThroughMode && !RecordNeverHeld(c, image) && !IsRootOrDirectory(data)) {
        result = BeforeSession(objects->Instance, data, c);
      }
      // Once the session runs, a program's writing open of a file is served through the writer handler.
      if (result == FLT_PREOP_SUCCESS_NO_CALLBACK && c->SessionEnableFlag && c->SessionState == 16 &&
          !c->PassThroughMode) {
        result = DrulmfPreCreateServed(data, objects, c);
      }
    }
  }
  CreateDone(c);
  FltReleaseContext(c);
  return result;
}

}  // namespace jov::jovmf
