// Volume queries, the I/O calls a filter makes below its instance, aligned pool and generic work items.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/text.h"
#include "flt_internal.h"

using namespace jov::fltmgr;

namespace {

constexpr ULONG kWorkItemTag = jov::PoolTag("FltW");

// Sends a built IRP for the file object's volume below the instance and waits for it.
NTSTATUS SendBelow(PFLT_INSTANCE instance, PFILE_OBJECT fileObject, PIRP irp, KEVENT* event, IO_STATUS_BLOCK* ioStatus) {
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->FileObject = fileObject;
  irp->Tail.Overlay.OriginalFileObject = fileObject;
  StartNextRequestBelow(instance ? instance->altitude : -1);
  NTSTATUS status = IoCallDriver(IoGetRelatedDeviceObject(fileObject), irp);
  StartNextRequestBelow(-1);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus->Status;
  }
  return status;
}

NTSTATUS ControlBelow(PFLT_INSTANCE instance, PFILE_OBJECT fileObject, bool fileSystemControl, ULONG code, PVOID input,
                      ULONG inputLength, PVOID output, ULONG outputLength, PULONG returned) {
  if (returned) *returned = 0;
  if (!fileObject) return STATUS_INVALID_PARAMETER;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, IoGetRelatedDeviceObject(fileObject), input, inputLength, output,
                                           outputLength, FALSE, &event, &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  if (fileSystemControl) {
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    stack->MinorFunction = IRP_MN_USER_FS_REQUEST;
  }
  NTSTATUS status = SendBelow(instance, fileObject, irp, &event, &ioStatus);
  if (returned && !NT_ERROR(status)) *returned = static_cast<ULONG>(ioStatus.Information);
  return status;
}

// Copies a name into the properties' trailing space when it fits whole; false when it does not.
bool PlaceName(PUNICODE_STRING target, std::u16string_view name, UCHAR*& next, UCHAR* end) {
  const size_t bytes = name.size() * sizeof(WCHAR);
  *target = UNICODE_STRING{};
  if (name.empty()) return true;
  if (static_cast<size_t>(end - next) < bytes) return false;
  std::memcpy(next, name.data(), bytes);
  target->Buffer = reinterpret_cast<PWCH>(next);
  target->Length = target->MaximumLength = static_cast<USHORT>(bytes);
  next += bytes;
  return true;
}

}  // namespace

struct FLT_GENERIC_WORKITEM_ {
  WORK_QUEUE_ITEM item;
  PFLT_GENERIC_WORKITEM_ROUTINE routine;
  PVOID fltObject;
  PVOID context;
  InstancePtr instance;  // held until the routine returned
};

NTSTATUS FltGetVolumeName(PFLT_VOLUME Volume, PUNICODE_STRING VolumeName, PULONG BufferSizeNeeded) {
  if (!Volume) return STATUS_INVALID_PARAMETER;
  std::u16string_view name = jov::View(Volume->realDevice->DeviceName);
  const ULONG bytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  if (BufferSizeNeeded) *BufferSizeNeeded = bytes;
  if (!VolumeName) return STATUS_BUFFER_TOO_SMALL;
  if (VolumeName->MaximumLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(VolumeName->Buffer, name.data(), bytes);
  VolumeName->Length = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

NTSTATUS FltGetVolumeProperties(PFLT_VOLUME Volume, PFLT_VOLUME_PROPERTIES VolumeProperties,
                                ULONG VolumePropertiesLength, PULONG LengthReturned) {
  if (!Volume || !LengthReturned) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT volumeDevice = Volume->volumeDevice;
  PDEVICE_OBJECT real = Volume->realDevice;
  std::u16string_view driver = jov::View(volumeDevice->DriverObject->DriverName);
  std::u16string_view fsDevice = jov::View(volumeDevice->DeviceName);
  std::u16string_view realName = jov::View(real->DeviceName);
  *LengthReturned =
      static_cast<ULONG>(sizeof(FLT_VOLUME_PROPERTIES) + (driver.size() + fsDevice.size() + realName.size()) * sizeof(WCHAR));
  if (!VolumeProperties || VolumePropertiesLength < sizeof(FLT_VOLUME_PROPERTIES)) return STATUS_BUFFER_TOO_SMALL;
  VolumeProperties->DeviceType = volumeDevice->DeviceType;
  VolumeProperties->DeviceCharacteristics = real->Characteristics;
  VolumeProperties->DeviceObjectFlags = volumeDevice->Flags;
  VolumeProperties->AlignmentRequirement = volumeDevice->AlignmentRequirement;
  VolumeProperties->SectorSize = volumeDevice->SectorSize ? volumeDevice->SectorSize : real->SectorSize;
  VolumeProperties->Flags = 0;
  auto* next = reinterpret_cast<UCHAR*>(VolumeProperties + 1);
  auto* end = reinterpret_cast<UCHAR*>(VolumeProperties) + VolumePropertiesLength;
  bool whole = PlaceName(&VolumeProperties->FileSystemDriverName, driver, next, end);
  whole = PlaceName(&VolumeProperties->FileSystemDeviceName, fsDevice, next, end) && whole;
  whole = PlaceName(&VolumeProperties->RealDeviceName, realName, next, end) && whole;
  return whole ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS FltGetDiskDeviceObject(PFLT_VOLUME Volume, PDEVICE_OBJECT* DiskDeviceObject) {
  if (!Volume || !DiskDeviceObject) return STATUS_INVALID_PARAMETER;
  ObReferenceObject(Volume->realDevice);
  *DiskDeviceObject = Volume->realDevice;
  return STATUS_SUCCESS;
}

NTSTATUS FltGetVolumeFromInstance(PFLT_INSTANCE Instance, PFLT_VOLUME* RetVolume) {
  if (!Instance || !RetVolume) return STATUS_INVALID_PARAMETER;
  *RetVolume = Instance->volume.get();
  return STATUS_SUCCESS;
}

NTSTATUS FltGetFilterFromInstance(PFLT_INSTANCE Instance, PFLT_FILTER* RetFilter) {
  if (!Instance || !RetFilter) return STATUS_INVALID_PARAMETER;
  *RetFilter = Instance->filter;
  return STATUS_SUCCESS;
}

namespace {
PFLT_INSTANCE AsInstance(PVOID object) {
  auto* instance = static_cast<PFLT_INSTANCE>(object);
  return instance && instance->kind == jov::fltmgr::Kind::Instance ? instance : nullptr;
}
}  // namespace

NTSTATUS FltObjectReference(PVOID FltObject) {
  if (!FltObject) return STATUS_INVALID_PARAMETER;
  PFLT_INSTANCE instance = AsInstance(FltObject);
  return !instance || instance->Enter() ? STATUS_SUCCESS : STATUS_FLT_DELETING_OBJECT;
}

void FltObjectDereference(PVOID FltObject) {
  if (PFLT_INSTANCE instance = AsInstance(FltObject)) instance->Leave();
}

PVOID FltAllocatePoolAlignedWithTag(PFLT_INSTANCE Instance, POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  if (!Instance) return nullptr;
  PDEVICE_OBJECT device = Instance->volume->volumeDevice;
  SIZE_T alignment = std::max<SIZE_T>({static_cast<SIZE_T>(device->AlignmentRequirement) + 1,
                                       static_cast<SIZE_T>(device->SectorSize), alignof(std::max_align_t)});
  while (alignment & (alignment - 1)) alignment &= alignment - 1;  // a power of two
  auto* raw = static_cast<UCHAR*>(ExAllocatePoolWithTag(PoolType, NumberOfBytes + alignment + sizeof(PVOID), Tag));
  if (!raw) return nullptr;
  auto start = reinterpret_cast<ULONG_PTR>(raw + sizeof(PVOID));
  auto* aligned = reinterpret_cast<UCHAR*>((start + alignment - 1) & ~(alignment - 1));
  reinterpret_cast<PVOID*>(aligned)[-1] = raw;
  return aligned;
}

void FltFreePoolAlignedWithTag(PFLT_INSTANCE, PVOID Buffer, ULONG Tag) {
  if (Buffer) ExFreePoolWithTag(static_cast<PVOID*>(Buffer)[-1], Tag);
}

NTSTATUS FltCreateFileEx(PFLT_FILTER Filter, PFLT_INSTANCE Instance, PHANDLE FileHandle, PFILE_OBJECT* FileObject,
                         ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                         PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                         ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength, ULONG Flags) {
  if (FileObject) *FileObject = nullptr;
  if (!Filter || !FileHandle || !ObjectAttributes) return STATUS_INVALID_PARAMETER;
  // The I/O manager makes no share check of its own, so IO_IGNORE_SHARE_ACCESS_CHECK needs nothing here.
  ObjectAttributes->Attributes |= OBJ_KERNEL_HANDLE;
  StartNextRequestBelow(Instance ? Instance->altitude : -1);
  NTSTATUS status = ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize,
                                 FileAttributes, ShareAccess, CreateDisposition, CreateOptions, EaBuffer, EaLength);
  StartNextRequestBelow(-1);
  if (NT_SUCCESS(status) && FileObject) {
    PVOID object = nullptr;
    NTSTATUS referenced = ObReferenceObjectByHandle(*FileHandle, 0, IoFileObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(referenced)) {
      ZwClose(*FileHandle);
      *FileHandle = nullptr;
      return referenced;
    }
    *FileObject = static_cast<PFILE_OBJECT>(object);
  }
  return status;
}

NTSTATUS FltCreateFile(PFLT_FILTER Filter, PFLT_INSTANCE Instance, PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                       POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                       PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess, ULONG CreateDisposition,
                       ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength, ULONG Flags) {
  return FltCreateFileEx(Filter, Instance, FileHandle, nullptr, DesiredAccess, ObjectAttributes, IoStatusBlock,
                         AllocationSize, FileAttributes, ShareAccess, CreateDisposition, CreateOptions, EaBuffer,
                         EaLength, Flags);
}

NTSTATUS FltClose(HANDLE FileHandle) { return ZwClose(FileHandle); }

namespace {

// An asynchronous read: run on a work item of the initiating instance, which stays attached until
// the callback ran; the callback gets the read as a callback data record with its status.
struct AsyncRead {
  FLT_CALLBACK_DATA data{};
  FLT_IO_PARAMETER_BLOCK iopb{};
  ULONG flags = 0;
  PFLT_COMPLETED_ASYNC_IO_CALLBACK callback = nullptr;
  PVOID context = nullptr;
};

void RunAsyncRead(PFLT_GENERIC_WORKITEM item, PVOID instance, PVOID context) {
  auto* read = static_cast<AsyncRead*>(context);
  auto& parameters = read->iopb.Parameters.Read;
  ULONG bytes = 0;
  const NTSTATUS status = FltReadFile(static_cast<PFLT_INSTANCE>(instance), read->iopb.TargetFileObject,
                                      &parameters.ByteOffset, parameters.Length, parameters.ReadBuffer, read->flags,
                                      &bytes, nullptr, nullptr);
  read->data.IoStatus = IO_STATUS_BLOCK{{status}, bytes};
  read->callback(&read->data, read->context);
  ObDereferenceObject(read->iopb.TargetFileObject);
  FltFreeGenericWorkItem(item);
  delete read;
}

NTSTATUS StartAsyncRead(PFLT_INSTANCE instance, PFILE_OBJECT fileObject, PLARGE_INTEGER byteOffset, ULONG length,
                        PVOID buffer, ULONG flags, PFLT_COMPLETED_ASYNC_IO_CALLBACK callback, PVOID context) {
  if (!instance) return STATUS_INVALID_PARAMETER;
  PFLT_GENERIC_WORKITEM item = FltAllocateGenericWorkItem();
  if (!item) return STATUS_INSUFFICIENT_RESOURCES;
  auto* read = new AsyncRead;
  read->iopb.MajorFunction = IRP_MJ_READ;
  read->iopb.TargetFileObject = fileObject;
  read->iopb.TargetInstance = instance;
  read->iopb.Parameters.Read.Length = length;
  read->iopb.Parameters.Read.ByteOffset = byteOffset ? *byteOffset : fileObject->CurrentByteOffset;
  read->iopb.Parameters.Read.ReadBuffer = buffer;
  read->data.Iopb = &read->iopb;
  read->data.Flags = FLTFL_CALLBACK_DATA_IRP_OPERATION | FLTFL_CALLBACK_DATA_GENERATED_IO;
  read->data.RequestorMode = KernelMode;
  read->flags = flags;
  read->callback = callback;
  read->context = context;
  ObReferenceObject(fileObject);
  const NTSTATUS queued = FltQueueGenericWorkItem(item, instance, RunAsyncRead, DelayedWorkQueue, read);
  if (!NT_SUCCESS(queued)) {
    ObDereferenceObject(fileObject);
    FltFreeGenericWorkItem(item);
    delete read;
    return queued;
  }
  return STATUS_PENDING;
}

}  // namespace

NTSTATUS FltReadFile(PFLT_INSTANCE InitiatingInstance, PFILE_OBJECT FileObject, PLARGE_INTEGER ByteOffset,
                     ULONG Length, PVOID Buffer, ULONG Flags, PULONG BytesRead,
                     PFLT_COMPLETED_ASYNC_IO_CALLBACK CallbackRoutine, PVOID CallbackContext) {
  if (BytesRead) *BytesRead = 0;
  if (!FileObject) return STATUS_INVALID_PARAMETER;
  if (CallbackRoutine) {
    return StartAsyncRead(InitiatingInstance, FileObject, ByteOffset, Length, Buffer, Flags, CallbackRoutine,
                          CallbackContext);
  }
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER offset = ByteOffset ? *ByteOffset : FileObject->CurrentByteOffset;
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, IoGetRelatedDeviceObject(FileObject), Buffer, Length, &offset,
                                          &event, &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  if (Flags & FLTFL_IO_OPERATION_NON_CACHED) irp->Flags |= IRP_NOCACHE;
  if (Flags & FLTFL_IO_OPERATION_PAGING) irp->Flags |= IRP_PAGING_IO | IRP_NOCACHE;
  if (Flags & FLTFL_IO_OPERATION_SYNCHRONOUS_PAGING) irp->Flags |= IRP_SYNCHRONOUS_PAGING_IO;
  const LARGE_INTEGER before = FileObject->CurrentByteOffset;
  NTSTATUS status = SendBelow(InitiatingInstance, FileObject, irp, &event, &ioStatus);
  if (BytesRead && !NT_ERROR(status)) *BytesRead = static_cast<ULONG>(ioStatus.Information);
  if (Flags & FLTFL_IO_OPERATION_DO_NOT_UPDATE_BYTE_OFFSET) FileObject->CurrentByteOffset = before;
  return status;
}

NTSTATUS FltDeviceIoControlFile(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, ULONG IoControlCode,
                                PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                ULONG OutputBufferLength, PULONG LengthReturned) {
  return ControlBelow(Instance, FileObject, false, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                      OutputBufferLength, LengthReturned);
}

NTSTATUS FltFsControlFile(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, ULONG FsControlCode, PVOID InputBuffer,
                          ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                          PULONG LengthReturned) {
  return ControlBelow(Instance, FileObject, true, FsControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                      OutputBufferLength, LengthReturned);
}

NTSTATUS FltQueryVolumeInformationFile(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, PVOID FsInformation,
                                       ULONG Length, FS_INFORMATION_CLASS FsInformationClass, PULONG LengthReturned) {
  if (LengthReturned) *LengthReturned = 0;
  if (!FileObject || !FsInformation) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(FileObject);
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  irp->RequestorMode = KernelMode;
  irp->UserEvent = &event;
  irp->UserIosb = &ioStatus;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  irp->AssociatedIrp.SystemBuffer = FsInformation;  // a kernel caller's buffer serves as the system buffer
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_QUERY_VOLUME_INFORMATION;
  stack->Parameters.QueryVolume.Length = Length;
  stack->Parameters.QueryVolume.FsInformationClass = FsInformationClass;
  NTSTATUS status = SendBelow(Instance, FileObject, irp, &event, &ioStatus);
  IoFreeIrp(irp);
  if (LengthReturned && !NT_ERROR(status)) *LengthReturned = static_cast<ULONG>(ioStatus.Information);
  return status;
}

PFLT_GENERIC_WORKITEM FltAllocateGenericWorkItem() {
  void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(FLT_GENERIC_WORKITEM_), kWorkItemTag);
  return block ? new (block) FLT_GENERIC_WORKITEM_{} : nullptr;
}

void FltFreeGenericWorkItem(PFLT_GENERIC_WORKITEM FltWorkItem) {
  if (!FltWorkItem) return;
  FltWorkItem->~FLT_GENERIC_WORKITEM_();
  ExFreePoolWithTag(FltWorkItem, kWorkItemTag);
}

namespace {

void RunWorkItem(PVOID parameter) {
  // A volume the item's I/O lets go of is torn down once the item no longer holds its instance.
  TeardownDeferral deferral;
  auto* item = static_cast<PFLT_GENERIC_WORKITEM>(parameter);
  InstancePtr instance = std::move(item->instance);
  PFLT_FILTER filter = instance ? nullptr : static_cast<PFLT_FILTER>(item->fltObject);
  // The routine may free the item: nothing of it is read afterwards.
  item->routine(item, item->fltObject, item->context);
  if (instance) {
    instance->Leave();
  } else {
    std::lock_guard lock(filter->mutex);
    if (--filter->pendingItems == 0) filter->idle.notify_all();
  }
}

}  // namespace

NTSTATUS FltQueueGenericWorkItem(PFLT_GENERIC_WORKITEM FltWorkItem, PVOID FltObject,
                                 PFLT_GENERIC_WORKITEM_ROUTINE WorkItemRoutine, WORK_QUEUE_TYPE QueueType,
                                 PVOID Context) {
  if (!FltWorkItem || !FltObject || !WorkItemRoutine) return STATUS_INVALID_PARAMETER;
  const Kind kind = *static_cast<const Kind*>(FltObject);
  if (kind == Kind::Instance) {
    auto* instance = static_cast<PFLT_INSTANCE>(FltObject);
    if (!instance->Enter()) return STATUS_FLT_DELETING_OBJECT;
    // The instance stays alive through its shared owner until the item ran.
    FltWorkItem->instance = instance->self.lock();
  } else if (kind == Kind::Filter) {
    auto* filter = static_cast<PFLT_FILTER>(FltObject);
    std::lock_guard lock(filter->mutex);
    ++filter->pendingItems;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  FltWorkItem->routine = WorkItemRoutine;
  FltWorkItem->fltObject = FltObject;
  FltWorkItem->context = Context;
  ExInitializeWorkItem(&FltWorkItem->item, RunWorkItem, FltWorkItem);
  ExQueueWorkItem(&FltWorkItem->item, QueueType);
  return STATUS_SUCCESS;
}
