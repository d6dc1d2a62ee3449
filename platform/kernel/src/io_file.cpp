// File objects: the cleanup request goes to the file's device when its last handle closes (its failure
// is the failure of that handle's close), the close request when its last reference goes, so a reference kept past the handle (the cache's, say) delays
// the close. A file object on a volume holds a reference on the volume's VPB, released just before
// the close so that the file system's close sees the volume's count without it.
#include "io_internal.h"
#include "kernel/filter_frame.h"
#include "kernel/io_cancel.h"

namespace {

// The cleanup's status: a file system (or a filter) that could not finish the file says so here.
NTSTATUS CloseLastHandle(PVOID object) {
  auto* fileObject = static_cast<PFILE_OBJECT>(object);
  if (!fileObject->DeviceObject) return STATUS_SUCCESS;
  // Requests still waiting on the handle (byte-range locks, change notifications, oplocks) end now.
  jov::kernel::CancelFileObjectRequests(fileObject);
  if (fileObject->DeviceObject == jov::kernel::HostFileSystemDevice()) {
    return jov::kernel::SendFileObjectRequest(fileObject, IRP_MJ_CLEANUP);
  }
  return jov::kernel::CleanUpDeviceFile(fileObject);
}

// The close request for a file object that reached its device, and the names it held.
void CloseOnDevice(PFILE_OBJECT fileObject) {
  PVPB vpb = fileObject->Vpb;
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(fileObject);
  if (vpb) {
    // The close still goes to the volume the file was opened on, even when the device has another
    // volume by now.
    ObReferenceObject(device);
    jov::kernel::ReleaseVpbReference(vpb);
    fileObject->Vpb = nullptr;
  }
  jov::kernel::SendFileObjectRequest(fileObject, IRP_MJ_CLOSE, device);
  if (vpb) ObDereferenceObject(device);
  if (fileObject->FileName.Buffer) ExFreePool(fileObject->FileName.Buffer);
  fileObject->FileName = UNICODE_STRING{};
  if (fileObject->RelatedFileObject) ObDereferenceObject(fileObject->RelatedFileObject);
  fileObject->RelatedFileObject = nullptr;
}

void DeleteFileObject(PVOID object) {
  auto* fileObject = static_cast<PFILE_OBJECT>(object);
  if (fileObject->DeviceObject) CloseOnDevice(fileObject);  // else never opened: nothing on the device to close
  // The filters forget every file object that goes, opened or not (a create the file system answered
  // with a reparse passed them all the same), so that a later file object at its address is a new one
  // to them.
  if (jov::kernel::VolumeFilterFrame* frame = jov::kernel::GetVolumeFilterFrame()) frame->FileObjectDeleted(fileObject);
}

OBJECT_TYPE g_fileType{"File", DeleteFileObject, CloseLastHandle};

}  // namespace

POBJECT_TYPE IoFileObjectType = &g_fileType;
