// File objects: when the last reference to one goes, its device receives the cleanup and the close
// request, as when the last handle of a file is closed.
#include "io_internal.h"

namespace {

void DeleteFileObject(PVOID object) {
  auto* fileObject = static_cast<PFILE_OBJECT>(object);
  if (!fileObject->DeviceObject) return;
  jov::kernel::SendFileObjectRequest(fileObject, IRP_MJ_CLEANUP);
  jov::kernel::SendFileObjectRequest(fileObject, IRP_MJ_CLOSE);
}

OBJECT_TYPE g_fileType{"File", DeleteFileObject};

}  // namespace

POBJECT_TYPE IoFileObjectType = &g_fileType;
