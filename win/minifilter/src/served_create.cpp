// The served-file create: a program's writing open of a named file on the served volume is opened
// at the writer handler and completed here with the filter's own FCB and CCB; a reading open of the
// file being written (the same whole name) shares the writer's handle.
#include <algorithm>

#include "port_protocol.h"
#include "served_callbacks.h"
#include "writer_turn.h"

namespace jov::jovmf {

namespace {

constexpr ULONG kSectorSize = 2048;

FLT_PREOP_CALLBACK_STATUS Complete(PFLT_CALLBACK_DATA data, NTSTATUS status, ULONG_PTR information = 0) {
  data->IoStatus.Status = status;
  data->IoStatus.Information = information;
  return FLT_PREOP_COMPLETE;
}

// The volume-relative path of the create, with a leading "\".
std::u16string GetFilePath(PFILE_OBJECT file) {
  auto text = [](const UNICODE_STRING& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.Buffer), s.Length / sizeof(WCHAR));
  };
  std::u16string name = text(file->FileName);
  PFILE_OBJECT related = file->RelatedFileObject;
  if (related && related->FileName.Length) {
    std::u16string base = text(related->FileName);
    if (base.empty() || base.back() != u'\\') base += u'\\';
    return base + name;
  }
  if (!name.empty() && name.front() != u'\\') name.insert(name.begin(), u'\\');
  return name;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
  }
  return true;
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

ULONG_PTR InformationOf(ULONG disposition) {
  switch (disposition) {
    case FILE_SUPERSEDE: return FILE_SUPERSEDED;
    case FILE_OPEN:
    case FILE_OPEN_IF: return FILE_OPENED;
    case FILE_CREATE: return FILE_CREATED;
    case FILE_OVERWRITE:
    case FILE_OVERWRITE_IF: return FILE_OVERWRITTEN;
    default:
      // The value the open completed with stays.
      LOG(1, 'E', nullptr, u"DrulmfPreCreate unknown CreateDisposition=0x%lX", disposition);
      return FILE_OPENED;
  }
}

void Attach(PFILE_OBJECT file, PDRULMF_FCB fcb, PDRULMF_CCB ccb) {
  file->FsContext = fcb;
  file->FsContext2 = ccb;
  file->SectionObjectPointer = &fcb->NonPaged->SectionObjectPointers;
  ccb->FileObject = file;
}

// The share state of a served file: the first open sets it, every later open is checked against it
// and recorded, cleanup takes an open out again.
void SetShareAccess(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb, ACCESS_MASK access, ULONG share, PFILE_OBJECT file) {
  if (fcb->NoShareAccess) return;
  Lock(&c->ShareAccessMutex);
  IoSetShareAccess(access, share, file, &fcb->ShareAccess);
  Unlock(&c->ShareAccessMutex);
}

NTSTATUS CheckShareAccess(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb, ACCESS_MASK access, ULONG share, PFILE_OBJECT file) {
  if (fcb->NoShareAccess) return STATUS_SUCCESS;
  Lock(&c->ShareAccessMutex);
  const NTSTATUS status = IoCheckShareAccess(access, share, file, &fcb->ShareAccess, TRUE);
  Unlock(&c->ShareAccessMutex);
  return status;
}

// A reading open of the file being written: shares the writer's handle, or is refused against the
// writer's sharing. Null `decided` when the name is not the one being written.
bool CurrentWriteDecision(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PDRULMF_INSTANCE_CONTEXT c,
                          const std::u16string& path, bool writing, ACCESS_MASK access, FLT_PREOP_CALLBACK_STATUS* result) {
  Lock(&c->CurrentWriteMutex);
  PFILE_OBJECT current = c->CurrentWriteFileObject;
  if (!current || !IsMyCcb(objects->Instance, current)) {
    Unlock(&c->CurrentWriteMutex);
    return false;
  }
  auto* writer = static_cast<PDRULMF_CCB>(current->FsContext2);
  PDRULMF_FCB fcb = writer->Fcb;
  if (!EqualNoCase(fcb->FullPathName, path) && !EqualNoCase(fcb->FileName, path)) {
    Unlock(&c->CurrentWriteMutex);
    return false;
  }
  auto& create = data->Iopb->Parameters.Create;
  PFILE_OBJECT file = data->Iopb->TargetFileObject;
  NTSTATUS shared = STATUS_SUCCESS;
  if (writing) {
    LOG(1, 'E', c, u"return FLT_PREOP_COMPLETE (Write Twice). Status=%08X FilePath[%ws]", STATUS_ACCESS_DENIED, path.c_str());
    *result = Complete(data, STATUS_ACCESS_DENIED);
  } else if (!NT_SUCCESS(shared = CheckShareAccess(c, fcb, access, create.ShareAccess, file))) {
    // The opens of the file so far and this one must allow each other's access.
    LOG(1, 'E', c, u"STATUS_SHARING_VIOLATION FilePath[%ws] DesiredAccess=%08X ShareAccess=%X", path.c_str(), access,
        static_cast<ULONG>(create.ShareAccess));
    *result = Complete(data, shared);
  } else if (PDRULMF_CCB ccb = CreateCcb(objects->Instance, fcb)) {
    ccb->CreateOptions = create.Options & 0x00FFFFFF;
    ccb->DesiredAccess = access;
    ccb->ShareAccess = create.ShareAccess;
    ccb->CreateFileAttributes = create.FileAttributes;
    ccb->HandleOpen = writer->HandleOpen;
    ccb->HandlerFileHandle = writer->HandlerFileHandle;
    ccb->Attached = 1;
    InterlockedIncrement(&fcb->OpenCount);
    InterlockedIncrement(&fcb->AttachedOpenCount);
    Attach(data->Iopb->TargetFileObject, fcb, ccb);
    LOG(2, 'I', c, u"return FLT_PREOP_COMPLETE (Read). FilePath[%ws]", path.c_str());
    *result = Complete(data, STATUS_SUCCESS, FILE_OPENED);
  } else {
    RemoveShareAccess(c, fcb, file);
    *result = Complete(data, STATUS_INSUFFICIENT_RESOURCES);
  }
  Unlock(&c->CurrentWriteMutex);
  return true;
}

// Takes the virtual volume lock for the first served open and checks that the drive still holds the
// medium; false with the status set when the open may not go on.
bool CheckPreventMode(PCFLT_RELATED_OBJECTS objects, PDRULMF_INSTANCE_CONTEXT c, PFILE_OBJECT file, NTSTATUS* status) {
  if (c->CloseSessionFlag || (file->Vpb && c->Vpb && file->Vpb != c->Vpb)) {
    *status = STATUS_VOLUME_DISMOUNTED;
    return false;
  }
  Lock(&c->OpenFileCountMutex);
  bool locked = false;
  *status = STATUS_SUCCESS;
  if (c->OpenFileCount == 0) {
    if (!NT_SUCCESS(DrulmfLockVolume(objects->Instance))) {
      *status = STATUS_ACCESS_DENIED;
    } else {
      locked = true;
    }
  }
  if (NT_SUCCESS(*status) && c->FlagNoMedia) *status = STATUS_VOLUME_DISMOUNTED;
  // The drive still holds the medium the volume was mounted from.
  if (NT_SUCCESS(*status)) {
    const NTSTATUS medium = DrulmfCheckMediaExistance(objects->Instance);
    if (!NT_SUCCESS(medium)) {
      LOG(1, 'E', c, u"medium check before the served open: %08X", medium);
      *status = medium;
    }
  }
  if (NT_SUCCESS(*status)) {
    ++c->OpenFileCount;
  } else if (locked) {
    DrulmfUnlockVolume(objects->Instance);
  }
  Unlock(&c->OpenFileCountMutex);
  return NT_SUCCESS(*status);
}

void FreeRefused(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb, PDRULMF_CCB ccb) {
  if (ccb) DeleteCcb(instance, ccb);
  if (fcb) FreeFcb(c, fcb);
}

}  // namespace

FLT_PREOP_CALLBACK_STATUS DrulmfPreCreateServed(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                PDRULMF_INSTANCE_CONTEXT c) {
  PFILE_OBJECT file = data->Iopb->TargetFileObject;
  auto& create = data->Iopb->Parameters.Create;
  if (create.Options & FILE_DIRECTORY_FILE) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  if (data->Iopb->OperationFlags & SL_OPEN_TARGET_DIRECTORY) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  std::u16string path = GetFilePath(file);
  if (path.size() < 2) return FLT_PREOP_SUCCESS_NO_CALLBACK;  // the root and volume opens
  if (c->TeardownFlag || c->FlagNoMedia) return Complete(data, STATUS_INVALID_PARAMETER);
  const ACCESS_MASK access = create.SecurityContext ? create.SecurityContext->DesiredAccess : 0;
  const bool writing = (access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
  if (!ContainsNoCase(path, u":*")) {
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    if (FsRtlDoesNameContainWildCards(&name)) return Complete(data, STATUS_OBJECT_NAME_INVALID);
  }
  if (create.Options & FILE_OPEN_BY_FILE_ID) return Complete(data, STATUS_NOT_IMPLEMENTED);

  FLT_PREOP_CALLBACK_STATUS result = FLT_PREOP_SUCCESS_NO_CALLBACK;
  if (CurrentWriteDecision(data, objects, c, path, writing, access, &result)) return result;
  if (!writing) {
    LOG(3, 'D', c, u"No Make Fcb and Ccb.");
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }

  PFLT_INSTANCE instance = objects->Instance;
  const ULONG disposition = create.Options >> 24;
  PDRULMF_FCB fcb = CreateFcb(c, path, false);
  PDRULMF_CCB ccb = fcb ? CreateCcb(instance, fcb) : nullptr;
  if (!ccb) {
    FreeRefused(instance, c, fcb, ccb);
    return Complete(data, STATUS_INSUFFICIENT_RESOURCES);
  }
  ccb->CreateOptions = create.Options & 0x00FFFFFF;
  ccb->DesiredAccess = access;
  ccb->ShareAccess = create.ShareAccess;
  ccb->CreateFileAttributes = create.FileAttributes;
  // A writer handler that keeps one file open refuses this open while another is open: the open
  // waits for a close and asks again, within its bounds (writer_turn.h).
  const bool wait = !(create.Options & FILE_COMPLETE_IF_OPLOCKED);
  const auto process = reinterpret_cast<ULONGLONG>(PsGetCurrentProcessId());
  ccb->WriterProcess = process;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart - c->PortTimeout;  // PortTimeout is relative (negative)
  NTSTATUS status;
  for (;;) {
    const ULONG closes = BeginWriterAsk(c);
    status = DrulCreateFile(path, instance, static_cast<LONG>(static_cast<signed char>(disposition)), ccb);
    EndWriterAsk(c, NT_SUCCESS(status) ? ccb : nullptr);
    if (status != STATUS_ACCESS_DENIED) break;
    KeQuerySystemTime(&now);
    const LONGLONG until = std::min(deadline, now.QuadPart - c->WriterTurnTimeout);
    const WriterTurn turn = WaitForWriterTurn(c, closes, process, wait, until);
    if (turn == WriterTurn::kAskAgain) {
      LOG(2, 'I', c, u"a writing open was closed: asked again FilePath = %ws", path.c_str());
      continue;
    }
    if (turn == WriterTurn::kOwn) {
      LOG(1, 'E', c, u"refused at once: the process holds the file being written itself, and the writer handler "
                     u"takes one file at a time. FilePath = %ws", path.c_str());
      status = STATUS_SHARING_VIOLATION;
    } else if (turn == WriterTurn::kBusy) {
      LOG(2, 'I', c, u"another program's file is being written; the open does not wait. FilePath = %ws", path.c_str());
      status = STATUS_CANT_WAIT;
    } else if (turn == WriterTurn::kTimeUp) {
      LOG(1, 'E', c, u"refused: another program's file is being written, and no writing open was closed within "
                     u"%d s. FilePath = %ws", static_cast<int>(-c->WriterTurnTimeout / 10'000'000), path.c_str());
      status = STATUS_SHARING_VIOLATION;
    }
    break;
  }
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"return FLT_PREOP_COMPLETE Status=%08X , Information=%d , FilePath = %ws", status, 0, path.c_str());
    FreeRefused(instance, c, fcb, ccb);
    return Complete(data, status);
  }
  DrulmfNotifyReportChange(c, fcb, FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  // The size the open finds is where its ordered writes start.
  FILE_BASIC_INFORMATION basic{};
  ULONG remaining = sizeof(basic);
  ULONGLONG index = 0, size = 0;
  status = DrulportProtocol_GetFileInformationWithHandle(instance, ccb->HandlerFileHandle, &basic, &remaining, &index, &size);
  if (NT_SUCCESS(status)) {
    fcb->SetSizes(static_cast<LONGLONG>(size), static_cast<LONGLONG>((size + kSectorSize - 1) / kSectorSize * kSectorSize));
    fcb->CreationTime = basic.CreationTime.QuadPart;
    fcb->LastAccessTime = basic.LastAccessTime.QuadPart;
    fcb->LastWriteTime = basic.LastWriteTime.QuadPart;
    fcb->FileAttributes = basic.FileAttributes;
    fcb->FileIndex = index;
    fcb->FileIndexKnown = 1;
    ccb->WrittenEnd = fcb->FileSize();
  } else {
    LOG(1, 'E', c, u"DrulportProtocol_GetFileInformationWithHandle failed Status=%08X FilePath = %ws", status, path.c_str());
  }
  if (!CheckPreventMode(objects, c, file, &status)) {
    LOG(1, 'E', c, u"return FLT_PREOP_COMPLETE Status=%08X , Information=%d", status, FILE_DOES_NOT_EXIST);
    SendCloseFileCommand(instance, ccb->HandlerFileHandle);
    UncountWriterOpen(c, ccb);
    FreeRefused(instance, c, fcb, ccb);
    return Complete(data, status, FILE_DOES_NOT_EXIST);
  }
  fcb->CreatedHere = 1;
  fcb->TypeOfFile = 10;
  SetShareAccess(c, fcb, access, create.ShareAccess, file);
  ccb->RaisedOpenFileCount = 1;
  ccb->RaisedVirtualCount = 1;
  InterlockedIncrement(&fcb->OpenCount);
  Attach(file, fcb, ccb);
  Lock(&c->Mutex);
  ++c->VirtualFileOpenCount;
  Unlock(&c->Mutex);
  InterlockedIncrement(&Globals.GlobalOpenCount);
  Lock(&c->CurrentWriteMutex);
  ObReferenceObject(file);
  if (c->CurrentWriteFileObject) ObDereferenceObject(c->CurrentWriteFileObject);
  c->CurrentWriteFileObject = file;
  Unlock(&c->CurrentWriteMutex);
  return Complete(data, STATUS_SUCCESS, InformationOf(disposition));
}

}  // namespace jov::jovmf
