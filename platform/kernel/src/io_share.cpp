// Share access: whether a new open of a file may coexist with the opens it already has.
#include "kernel/zw.h"

namespace {

constexpr ACCESS_MASK kReadAccess = FILE_READ_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK kWriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA;

void RecordAccess(ACCESS_MASK access, ULONG share, PFILE_OBJECT fileObject) {
  fileObject->ReadAccess = (access & kReadAccess) != 0;
  fileObject->WriteAccess = (access & kWriteAccess) != 0;
  fileObject->DeleteAccess = (access & DELETE) != 0;
  fileObject->SharedRead = (share & FILE_SHARE_READ) != 0;
  fileObject->SharedWrite = (share & FILE_SHARE_WRITE) != 0;
  fileObject->SharedDelete = (share & FILE_SHARE_DELETE) != 0;
}

bool HasDataAccess(PFILE_OBJECT f) { return f->ReadAccess || f->WriteAccess || f->DeleteAccess; }

void Count(PFILE_OBJECT f, PSHARE_ACCESS s, LONG step) {
  s->OpenCount += step;
  s->Readers += f->ReadAccess ? step : 0;
  s->Writers += f->WriteAccess ? step : 0;
  s->Deleters += f->DeleteAccess ? step : 0;
  s->SharedRead += f->SharedRead ? step : 0;
  s->SharedWrite += f->SharedWrite ? step : 0;
  s->SharedDelete += f->SharedDelete ? step : 0;
}

}  // namespace

NTSTATUS IoCheckShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess, PFILE_OBJECT FileObject,
                            PSHARE_ACCESS ShareAccess, BOOLEAN Update) {
  RecordAccess(DesiredAccess, DesiredShareAccess, FileObject);
  if (!HasDataAccess(FileObject)) return STATUS_SUCCESS;
  const SHARE_ACCESS& s = *ShareAccess;
  if ((FileObject->ReadAccess && s.SharedRead < s.OpenCount) ||
      (FileObject->WriteAccess && s.SharedWrite < s.OpenCount) ||
      (FileObject->DeleteAccess && s.SharedDelete < s.OpenCount) || (s.Readers && !FileObject->SharedRead) ||
      (s.Writers && !FileObject->SharedWrite) || (s.Deleters && !FileObject->SharedDelete)) {
    return STATUS_SHARING_VIOLATION;
  }
  if (Update) Count(FileObject, ShareAccess, 1);
  return STATUS_SUCCESS;
}

void IoSetShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess, PFILE_OBJECT FileObject,
                      PSHARE_ACCESS ShareAccess) {
  RecordAccess(DesiredAccess, DesiredShareAccess, FileObject);
  *ShareAccess = SHARE_ACCESS{};
  if (HasDataAccess(FileObject)) Count(FileObject, ShareAccess, 1);
}

void IoUpdateShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess) {
  if (HasDataAccess(FileObject)) Count(FileObject, ShareAccess, 1);
}

void IoRemoveShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess) {
  if (HasDataAccess(FileObject)) Count(FileObject, ShareAccess, -1);
}
