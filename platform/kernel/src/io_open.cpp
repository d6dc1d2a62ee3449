// Opens on devices: the path below the device is checked, the volume mounted when the device's VPB
// is not, the file object built (FileName = the path below the device, the related file object, the
// VPB, FO_ flags from the create options) and IRP_MJ_CREATE sent to the volume device, or to the
// device itself for an open of the device that reads no data while nothing is mounted, or for an open
// of a removable device as a whole while it holds no medium (where a raw volume would take it). A create that
// the file system completes with STATUS_REPARSE and IO_REMOUNT (the medium changed under it) is sent
// again to the volume now on the device.
// A query open (ZwQueryFullAttributesFile) builds the same create and offers it to the volume's fast
// query open instead of sending it.
#include <algorithm>

#include "base/text.h"
#include "io_internal.h"
#include "kernel/filter_frame.h"
#include "kernel/zw.h"

namespace jov::kernel {
namespace {

// Remounts one open may go through before it gives up.
constexpr int kMaxRemounts = 16;

// Rights that read or change no data: an open asking only for these reaches an unmounted device itself.
constexpr ACCESS_MASK kNonDataAccess =
    SYNCHRONIZE | FILE_READ_ATTRIBUTES | READ_CONTROL | ACCESS_SYSTEM_SECURITY | WRITE_OWNER | WRITE_DAC;

// Rights that change a volume or device opened as a whole.
constexpr ACCESS_MASK kWholeDeviceWriteAccess =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;

// The access rule of disk and CD-ROM devices: a volume or device opened as a whole may be read by any
// program of the machine, but opened for writing only by the kernel and the machine's owner (the
// administrator of this machine).
bool WholeDeviceAccessAllowed(const DeviceOpen& open, PDEVICE_OBJECT device, std::u16string_view rest,
                              PFILE_OBJECT related) {
  if (!rest.empty() || related || ExGetPreviousMode() != UserMode) return true;
  if (device->DeviceType != FILE_DEVICE_DISK && device->DeviceType != FILE_DEVICE_CD_ROM) return true;
  return !(open.access & kWholeDeviceWriteAccess) || IsMachineOwnerProcess(PsGetCurrentProcess());
}

// A path below a device, or relative to an open file: components separated by single backslashes,
// none of them empty, "." or ".."; a device path starts with a backslash and may end with one.
bool ValidPath(std::u16string_view path, bool relative) {
  if (path.empty()) return true;
  if (relative == (path.front() == u'\\')) return false;
  std::u16string_view body = relative ? path : path.substr(1);
  if (!relative && body.empty()) return true;  // the root
  if (body.back() == u'\\') body.remove_suffix(1);
  if (body.empty()) return false;
  for (size_t start = 0; start <= body.size();) {
    size_t end = std::min(body.find(u'\\', start), body.size());
    std::u16string_view component = body.substr(start, end - start);
    if (component.empty() || component == u"." || component == u".." ||
        component.find(u'\0') != std::u16string_view::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

ULONG FileObjectFlags(const DeviceOpen& open) {
  ULONG flags = 0;
  if (open.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) flags |= FO_SYNCHRONOUS_IO;
  if (open.options & FILE_SYNCHRONOUS_IO_ALERT) flags |= FO_ALERTABLE_IO;
  if (open.options & FILE_NO_INTERMEDIATE_BUFFERING) flags |= FO_NO_INTERMEDIATE_BUFFERING;
  if (open.options & FILE_WRITE_THROUGH) flags |= FO_WRITE_THROUGH;
  if (open.options & FILE_SEQUENTIAL_ONLY) flags |= FO_SEQUENTIAL_ONLY;
  if (open.options & FILE_RANDOM_ACCESS) flags |= FO_RANDOM_ACCESS;
  if (open.fileAttributes & FILE_ATTRIBUTE_TEMPORARY) flags |= FO_TEMPORARY_FILE;
  if (!(open.attributes & OBJ_CASE_INSENSITIVE)) flags |= FO_OPENED_CASE_SENSITIVE;
  return flags;
}

// A file object that never reached its file system: its references go without a close request.
void DiscardFileObject(PFILE_OBJECT fileObject) {
  if (fileObject->Vpb) ReleaseVpbReference(fileObject->Vpb);
  if (fileObject->FileName.Buffer) ExFreePool(fileObject->FileName.Buffer);
  if (fileObject->RelatedFileObject) ObDereferenceObject(fileObject->RelatedFileObject);
  fileObject->Vpb = nullptr;
  fileObject->DeviceObject = nullptr;
  fileObject->RelatedFileObject = nullptr;
  fileObject->FileName = UNICODE_STRING{};
  ObDereferenceObject(fileObject);
}

// A create about to go to a volume: the file object (FileName = the path below the device, the related
// file object, the VPB, FO_ flags from the create options) and the IRP_MJ_CREATE for its device, its
// next location filled. The security context lives with it.
struct CreateRequest {
  PFILE_OBJECT fileObject = nullptr;
  PIRP irp = nullptr;
  IO_SECURITY_CONTEXT security{};
};

// Builds the create (the VPB reference then belongs to its file object); false when the pool refuses.
bool BuildCreate(const DeviceOpen& open, PDEVICE_OBJECT device, PVPB vpb, std::u16string_view rest,
                 PFILE_OBJECT related, UCHAR stackFlags, CreateRequest* create) {
  auto* fileObject = static_cast<PFILE_OBJECT>(ObAllocateObject(IoFileObjectType, sizeof(FILE_OBJECT), kFileObjectTag));
  if (!fileObject) {
    if (vpb) ReleaseVpbReference(vpb);
    return false;
  }
  fileObject->Type = IO_TYPE_FILE;
  fileObject->Size = sizeof(FILE_OBJECT);
  KeInitializeEvent(&fileObject->Event, SynchronizationEvent, FALSE);
  fileObject->DeviceObject = device;
  fileObject->Vpb = vpb;
  fileObject->Flags = FileObjectFlags(open);
  if (vpb && rest.empty() && !related) fileObject->Flags |= FO_VOLUME_OPEN;
  if (!vpb) fileObject->Flags |= FO_DIRECT_DEVICE_OPEN;
  if (related) {
    ObReferenceObject(related);
    fileObject->RelatedFileObject = related;
  }
  std::u16string name(rest);
  UNICODE_STRING source = MakeUnicodeString(name);
  if (!CopyUnicodeString(&source, &fileObject->FileName, kFileNameTag)) {
    DiscardFileObject(fileObject);
    return false;
  }

  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  PIRP irp = NewRequest(target, IRP_MJ_CREATE, 0, fileObject);
  if (!irp) {
    DiscardFileObject(fileObject);
    return false;
  }
  create->security = IO_SECURITY_CONTEXT{nullptr, nullptr, open.access, open.options};
  irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
  irp->AssociatedIrp.SystemBuffer = open.eaBuffer;
  if (open.allocationSize) irp->Overlay.AllocationSize = *open.allocationSize;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  if (!(open.attributes & OBJ_CASE_INSENSITIVE)) stack->Flags |= SL_CASE_SENSITIVE;
  stack->Flags |= stackFlags;
  stack->Parameters.Create.SecurityContext = &create->security;
  stack->Parameters.Create.Options = (open.disposition << 24) | (open.options & 0x00FFFFFF);
  stack->Parameters.Create.FileAttributes = static_cast<USHORT>(open.fileAttributes);
  stack->Parameters.Create.ShareAccess = static_cast<USHORT>(open.shareAccess);
  stack->Parameters.Create.EaLength = open.eaLength;
  create->fileObject = fileObject;
  create->irp = irp;
  return true;
}

// Builds the file object and sends the create; *fileObject is the opened file on success.
NTSTATUS SendCreate(const DeviceOpen& open, PDEVICE_OBJECT device, PVPB vpb, std::u16string_view rest,
                    PFILE_OBJECT related, PFILE_OBJECT* opened, PIO_STATUS_BLOCK ioStatus, UCHAR stackFlags = 0) {
  CreateRequest create;
  if (!BuildCreate(open, device, vpb, rest, related, stackFlags, &create)) return STATUS_INSUFFICIENT_RESOURCES;
  PFILE_OBJECT fileObject = create.fileObject;
  NTSTATUS status = SendRequest(IoGetRelatedDeviceObject(fileObject), create.irp, ioStatus);
  if (!NT_SUCCESS(status) || status == STATUS_REPARSE) {
    DiscardFileObject(fileObject);
    return status;
  }
  *opened = fileObject;
  return status;
}

}  // namespace

NTSTATUS OpenDeviceFile(const DeviceOpen& open, PDEVICE_OBJECT device, std::u16string_view rest, PFILE_OBJECT related,
                        PHANDLE handle, PIO_STATUS_BLOCK ioStatus) {
  *handle = nullptr;
  ioStatus->Information = 0;
  if (!ValidPath(rest, related != nullptr)) return ioStatus->Status = STATUS_OBJECT_NAME_INVALID;
  // A relative open goes to the device of the file it is relative to, and to the volume on it now.
  if (related) device = related->DeviceObject;
  if (!device) return ioStatus->Status = STATUS_INVALID_HANDLE;
  if (!WholeDeviceAccessAllowed(open, device, rest, related)) return ioStatus->Status = STATUS_ACCESS_DENIED;
  bool deviceOnly = rest.empty() && !related && !(open.access & ~kNonDataAccess);
  // A removable device opened as a whole with no medium in it: its holder can still ask it for its
  // state and send it commands (a firmware download, the unit's log), as through a raw volume.
  const bool wholeRemovable = rest.empty() && !related && (device->Characteristics & FILE_REMOVABLE_MEDIA);

  for (int attempt = 0; attempt < kMaxRemounts; ++attempt) {
    PVPB vpb = nullptr;
    if (device->Vpb && !(related && !related->Vpb)) {
      NTSTATUS status = ReferenceMountedVpb(device, !deviceOnly, &vpb);
      const bool noMedium = status == STATUS_NO_MEDIA_IN_DEVICE || status == STATUS_DEVICE_NOT_READY;
      if (!NT_SUCCESS(status) && !(wholeRemovable && noMedium)) return ioStatus->Status = status;
    }
    PFILE_OBJECT fileObject = nullptr;
    NTSTATUS status = SendCreate(open, device, vpb, rest, related, &fileObject, ioStatus);
    if (status == STATUS_REPARSE && ioStatus->Information == IO_REMOUNT) {
      // The verification that found the medium changed may still be swapping the device's VPB.
      WaitForMountsOf(device);
      continue;
    }
    if (status == STATUS_REPARSE) {
      // Reparse points are not followed here; a create must not look like a success without a handle.
      ioStatus->Information = 0;
      return ioStatus->Status = STATUS_NOT_SUPPORTED;
    }
    if (!NT_SUCCESS(status)) return status;
    fileObject->Flags |= FO_HANDLE_CREATED;
    ObInsertHandle(fileObject, open.access, handle);
    ObDereferenceObject(fileObject);  // the handle holds it
    return status;
  }
  ioStatus->Information = 0;
  return ioStatus->Status = STATUS_UNSUCCESSFUL;
}

BOOLEAN QueryOpenDeviceFile(const DeviceOpen& open, PDEVICE_OBJECT device, std::u16string_view rest,
                            FILE_NETWORK_OPEN_INFORMATION* information, PIO_STATUS_BLOCK ioStatus) {
  if (rest.empty() || !ValidPath(rest, false) || !device->Vpb) return FALSE;
  PVPB vpb = nullptr;
  if (!NT_SUCCESS(ReferenceMountedVpb(device, true, &vpb)) || !vpb) return FALSE;
  CreateRequest create;
  if (!BuildCreate(open, device, vpb, rest, nullptr, 0, &create)) return FALSE;
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(create.fileObject);
  // The file system sees the create as its own request, which it answers without completing it.
  IoSetNextIrpStackLocation(create.irp);
  FastIoRequest request{};
  request.stack.MajorFunction = kFastIoQueryOpenMajor;
  request.stack.FileObject = create.fileObject;
  request.stack.Parameters.Others.Argument1 = create.irp;
  request.stack.Parameters.Others.Argument2 = information;
  request.buffer = information;
  request.ioStatus = &create.irp->IoStatus;
  PFAST_IO_DISPATCH fast = target->DriverObject ? target->DriverObject->FastIoDispatch : nullptr;
  const BOOLEAN answered = CallFastIo(target, request, [&]() -> BOOLEAN {
    return fast && fast->FastIoQueryOpen ? fast->FastIoQueryOpen(create.irp, information, target) : FALSE;
  });
  if (answered) *ioStatus = create.irp->IoStatus;
  DiscardRequest(create.irp);
  DiscardFileObject(create.fileObject);
  return answered;
}

NTSTATUS OpenRenameTarget(PFILE_OBJECT file, std::u16string_view path, PFILE_OBJECT* target, PFILE_OBJECT root) {
  *target = nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  PDEVICE_OBJECT device = nullptr;
  std::u16string rest;
  if (root) {
    device = root->DeviceObject;
    ObReferenceObject(device);
    rest = path;
  } else if (!LookUpDevicePath(path, &status, &device, &rest)) {
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  if (!NT_SUCCESS(status)) return status;
  if (device != file->DeviceObject || (root && root->Vpb != file->Vpb)) {
    ObDereferenceObject(device);
    return STATUS_NOT_SAME_DEVICE;
  }
  if (!ValidPath(rest, root != nullptr) || rest.size() < (root ? 1u : 2u) || rest.back() == u'\\') {
    ObDereferenceObject(device);
    return STATUS_OBJECT_NAME_INVALID;
  }
  PVPB vpb = nullptr;
  status = ReferenceMountedVpb(device, false, &vpb);
  if (NT_SUCCESS(status)) {
    const DeviceOpen open{FILE_WRITE_DATA | SYNCHRONIZE, OBJ_CASE_INSENSITIVE, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0, nullptr};
    IO_STATUS_BLOCK ioStatus{};
    status = SendCreate(open, device, vpb, rest, root, target, &ioStatus, SL_OPEN_TARGET_DIRECTORY);
    if (status == STATUS_REPARSE) status = STATUS_NOT_SUPPORTED;
  }
  ObDereferenceObject(device);
  return status;
}

void CloseRenameTarget(PFILE_OBJECT target) {
  SendFileObjectRequest(target, IRP_MJ_CLEANUP);
  ObDereferenceObject(target);
}

}  // namespace jov::kernel
