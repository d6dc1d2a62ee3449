// The toy file system and the toy disk (see toy_fs.h).
#include "toy_fs.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "base/text.h"

namespace jov::kernel::testing {
namespace {

struct ToyNode {
  std::u16string name;
  bool directory;
};

const ToyNode kRoot{u"\\", true};
const ToyNode kVolumeOpen{u"", false};
const ToyNode kStream{u"$stream", false};

std::map<std::u16string, ToyNode>& Nodes() {
  static auto* nodes = [] {
    auto* n = new std::map<std::u16string, ToyNode>;
    for (const auto& [name, content] : ToyFileSystem::Files()) n->emplace(name, ToyNode{name, false});
    return n;
  }();
  return *nodes;
}

struct ToyVolume {
  ToyFileSystem* fs;
  PDEVICE_OBJECT self;
  PDEVICE_OBJECT realDevice;
  PDEVICE_OBJECT target;
  PVPB vpb;
  ULONG medium;
  std::atomic<bool> good{true};
  std::atomic<int> opens{0};
  PFILE_OBJECT stream = nullptr;
  bool dismounted = false;
  bool deletePending = false;
};

ToyVolume& VolumeOf(PDEVICE_OBJECT device) { return *static_cast<ToyVolume*>(device->DeviceExtension); }

std::mutex g_instancesMutex;
std::map<PDRIVER_OBJECT, ToyFileSystem*> g_instances;
FAST_IO_DISPATCH g_fastIo{};
FAST_IO_DISPATCH g_noFastIo{};

ToyFileSystem* Instance(PDRIVER_OBJECT driver) {
  std::lock_guard lock(g_instancesMutex);
  auto it = g_instances.find(driver);
  return it == g_instances.end() ? nullptr : it->second;
}

ToyFileSystem* InstanceOf(PDEVICE_OBJECT device) { return Instance(device->DriverObject); }

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS QueryChangeCount(PDEVICE_OBJECT target, ULONG* count, bool overrideVerify = true) {
  KEVENT event;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(kToyCheckVerify, target, nullptr, 0, count, sizeof(ULONG), FALSE, &event,
                                           &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  if (overrideVerify) IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  NTSTATUS status = IoCallDriver(target, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  return status;
}

void ClearVerify(PDEVICE_OBJECT realDevice) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  realDevice->Flags &= ~DO_VERIFY_VOLUME;
  IoReleaseVpbSpinLock(irql);
}

// Takes the volume off its VPB once nothing but `residual` references hold it; the volume device is
// deleted by the dispatch routine after it completed its request.
void CheckForDismount(ToyVolume& v, ULONG residual) {
  if (v.dismounted || v.opens > 0) return;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  bool go = v.vpb->ReferenceCount <= residual + (v.stream ? 1 : 0);
  if (go) v.vpb->Flags &= ~(VPB_MOUNTED | VPB_LOCKED);
  IoReleaseVpbSpinLock(irql);
  if (!go) return;
  v.dismounted = true;
  v.fs->stats().dismounts++;
  if (PFILE_OBJECT stream = v.stream) {
    v.stream = nullptr;
    ObDereferenceObject(stream);
  }
  IoAcquireVpbSpinLock(&irql);
  v.vpb->DeviceObject = nullptr;
  bool freeVpb = v.vpb->ReferenceCount == 0 && v.realDevice->Vpb != v.vpb;
  IoReleaseVpbSpinLock(irql);
  if (freeVpb) ExFreePool(v.vpb);
  v.deletePending = true;
}

// Deletes a volume device that was dismounted while it served a request, once that request is done.
void FinishDispatch(PDEVICE_OBJECT volumeDevice) {
  ToyVolume& v = VolumeOf(volumeDevice);
  if (!v.deletePending) return;
  ObDereferenceObject(v.target);
  v.~ToyVolume();
  IoDeleteDevice(volumeDevice);
}

NTSTATUS Mount(ToyFileSystem* fs, PIRP irp, PIO_STACK_LOCATION stack) {
  fs->stats().mountRequests++;
  if (fs->refuseMounts()) return STATUS_UNRECOGNIZED_VOLUME;
  if (int ms = fs->mountDelayMs()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  PVPB vpb = stack->Parameters.MountVolume.Vpb;
  PDEVICE_OBJECT target = stack->Parameters.MountVolume.DeviceObject;
  ULONG medium = 0;
  NTSTATUS status = QueryChangeCount(target, &medium);
  if (!NT_SUCCESS(status)) return STATUS_UNRECOGNIZED_VOLUME;
  PDEVICE_OBJECT volumeDevice = nullptr;
  status = IoCreateDevice(fs->driver(), sizeof(ToyVolume), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &volumeDevice);
  if (!NT_SUCCESS(status)) return status;
  auto* v = new (volumeDevice->DeviceExtension) ToyVolume{fs, volumeDevice, vpb->RealDevice, target, vpb, medium};
  ObReferenceObject(target);
  volumeDevice->StackSize = static_cast<CCHAR>(target->StackSize + 1);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  vpb->DeviceObject = volumeDevice;
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  IoReleaseVpbSpinLock(irql);
  v->stream = IoCreateStreamFileObject(nullptr, vpb->RealDevice);
  v->stream->FsContext = const_cast<ToyNode*>(&kStream);
  volumeDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  FsRtlNotifyVolumeEvent(v->stream, FSRTL_VOLUME_MOUNT);
  fs->stats().mounts++;
  return STATUS_SUCCESS;
}

NTSTATUS Verify(ToyVolume& v) {
  v.fs->stats().verifies++;
  ULONG medium = 0;
  NTSTATUS status = QueryChangeCount(v.target, &medium);
  ClearVerify(v.realDevice);
  if (NT_SUCCESS(status) && medium == v.medium && v.good) return STATUS_SUCCESS;
  v.good = false;
  return STATUS_WRONG_VOLUME;
}

// A request found the device marked: the I/O manager verifies it. STATUS_SUCCESS when the request
// may go on, STATUS_REPARSE when a create must go to the volume now on the device.
NTSTATUS PerformVerify(ToyVolume& v, PIRP irp, bool create, ULONG residual) {
  PETHREAD thread = irp->Tail.Overlay.Thread;
  PDEVICE_OBJECT device = IoGetDeviceToVerify(thread);
  IoSetDeviceToVerify(thread, nullptr);
  if (!device) device = v.realDevice;
  NTSTATUS status = IoVerifyVolume(device, FALSE);
  if (!v.good) CheckForDismount(v, residual);
  if (create && (status == STATUS_WRONG_VOLUME || !v.good)) {
    v.fs->stats().reparses++;
    return STATUS_REPARSE;
  }
  if (!NT_SUCCESS(status)) return status;
  return v.good ? STATUS_SUCCESS : STATUS_WRONG_VOLUME;
}

// STATUS_VERIFY_REQUIRED (with the device named for the verify) when the device is marked.
NTSTATUS CheckVolume(ToyVolume& v, PIRP irp) {
  if (!v.good) return STATUS_WRONG_VOLUME;
  if (v.realDevice->Flags & DO_VERIFY_VOLUME) {
    IoSetHardErrorOrVerifyDevice(irp, v.realDevice);
    return STATUS_VERIFY_REQUIRED;
  }
  return STATUS_SUCCESS;
}

const ToyNode* Lookup(PFILE_OBJECT fileObject) {
  std::u16string_view name = View(fileObject->FileName);
  PFILE_OBJECT related = fileObject->RelatedFileObject;
  if (related) {
    if (related->FsContext != &kRoot) return nullptr;
    if (name.empty()) return &kRoot;
    std::u16string full = u"\\" + std::u16string(name);
    auto it = Nodes().find(full.substr(1));
    return it == Nodes().end() ? nullptr : &it->second;
  }
  if (name.empty()) return &kVolumeOpen;
  if (name == u"\\") return &kRoot;
  auto it = Nodes().find(std::u16string(name.substr(1)));
  return it == Nodes().end() ? nullptr : &it->second;
}

std::string ContentOf(const ToyVolume& v, const ToyNode* node) {
  if (node->name == u"medium") return std::to_string(v.medium);
  return ToyFileSystem::Files().at(node->name);
}

FILE_NETWORK_OPEN_INFORMATION NetworkInformation(const ToyVolume& v, const ToyNode* node) {
  FILE_NETWORK_OPEN_INFORMATION info{};
  info.FileAttributes = node->directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (!node->directory && node != &kVolumeOpen) info.EndOfFile.QuadPart = ContentOf(v, node).size();
  return info;
}

PVOID DataBuffer(PIRP irp) {
  if (irp->MdlAddress) return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  if (irp->Flags & IRP_BUFFERED_IO) return irp->AssociatedIrp.SystemBuffer;
  return irp->UserBuffer;
}

NTSTATUS ReadNode(ToyVolume& v, PFILE_OBJECT fileObject, LONGLONG offset, ULONG length, PVOID buffer, ULONG_PTR* done) {
  auto* node = static_cast<const ToyNode*>(fileObject->FsContext);
  if (!node || node->directory || node == &kVolumeOpen || node == &kStream) return STATUS_INVALID_DEVICE_REQUEST;
  std::string content = ContentOf(v, node);
  if (offset >= static_cast<LONGLONG>(content.size())) return STATUS_END_OF_FILE;
  *done = std::min<ULONG_PTR>(length, content.size() - offset);
  std::memcpy(buffer, content.data() + offset, *done);
  if (fileObject->Flags & FO_SYNCHRONOUS_IO) fileObject->CurrentByteOffset.QuadPart = offset + *done;
  return STATUS_SUCCESS;
}

NTSTATUS VolumeRequest(ToyVolume& v, PIRP irp, PIO_STACK_LOCATION stack, ULONG_PTR* information) {
  ToyStats& stats = v.fs->stats();
  PFILE_OBJECT fileObject = stack->FileObject;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
      stats.creates++;
      // As a file system's full check does: asking the device lets it notice a medium change.
      ULONG count = 0;
      QueryChangeCount(v.target, &count, false);
      if (NTSTATUS status = CheckVolume(v, irp); !NT_SUCCESS(status)) return status;
      const ToyNode* node = Lookup(fileObject);
      if (!node) return STATUS_OBJECT_NAME_NOT_FOUND;
      fileObject->FsContext = const_cast<ToyNode*>(node);
      v.opens++;
      *information = FILE_OPENED;
      return STATUS_SUCCESS;
    }
    case IRP_MJ_CLEANUP:
      stats.cleanups++;
      fileObject->Flags |= FO_CLEANUP_COMPLETE;
      return STATUS_SUCCESS;
    case IRP_MJ_CLOSE:
      if (fileObject->FsContext == &kStream) return STATUS_SUCCESS;
      stats.closes++;
      {
        std::lock_guard lock(stats.mutex);
        stats.closesByMedium[v.medium]++;
      }
      if (--v.opens == 0 && !v.good) CheckForDismount(v, 0);
      return STATUS_SUCCESS;
    case IRP_MJ_READ: {
      stats.irpReads++;
      if (NTSTATUS status = CheckVolume(v, irp); !NT_SUCCESS(status)) return status;
      return ReadNode(v, fileObject, stack->Parameters.Read.ByteOffset.QuadPart, stack->Parameters.Read.Length,
                      DataBuffer(irp), information);
    }
    case IRP_MJ_QUERY_INFORMATION: {
      stats.queries++;
      if (NTSTATUS status = CheckVolume(v, irp); !NT_SUCCESS(status)) return status;
      auto* node = static_cast<const ToyNode*>(fileObject->FsContext);
      if (stack->Parameters.QueryFile.FileInformationClass == FileNetworkOpenInformation) {
        if (stack->Parameters.QueryFile.Length < sizeof(FILE_NETWORK_OPEN_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
        FILE_NETWORK_OPEN_INFORMATION info = NetworkInformation(v, node);
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &info, sizeof info);
        *information = sizeof info;
        return STATUS_SUCCESS;
      }
      if (stack->Parameters.QueryFile.FileInformationClass != FileStandardInformation) return STATUS_INVALID_INFO_CLASS;
      if (stack->Parameters.QueryFile.Length < sizeof(FILE_STANDARD_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      FILE_STANDARD_INFORMATION info{};
      info.Directory = node->directory;
      if (!node->directory && node != &kVolumeOpen) info.EndOfFile.QuadPart = ContentOf(v, node).size();
      std::memcpy(irp->AssociatedIrp.SystemBuffer, &info, sizeof info);
      *information = sizeof info;
      return STATUS_SUCCESS;
    }
    case IRP_MJ_DIRECTORY_CONTROL: {
      stats.directories++;
      if (fileObject->FsContext != &kRoot) return STATUS_INVALID_PARAMETER;
      if (fileObject->FsContext2 && !(stack->Flags & SL_RESTART_SCAN)) return STATUS_NO_MORE_FILES;
      auto* out = static_cast<UCHAR*>(DataBuffer(irp));
      ULONG used = 0;
      FILE_NAMES_INFORMATION* last = nullptr;
      for (const auto& [name, node] : Nodes()) {
        ULONG size = static_cast<ULONG>((offsetof(FILE_NAMES_INFORMATION, FileName) + name.size() * 2 + 7) & ~7u);
        if (used + size > stack->Parameters.QueryDirectory.Length) break;
        auto* entry = reinterpret_cast<FILE_NAMES_INFORMATION*>(out + used);
        entry->NextEntryOffset = 0;
        entry->FileIndex = 0;
        entry->FileNameLength = static_cast<ULONG>(name.size() * 2);
        std::memcpy(entry->FileName, name.data(), name.size() * 2);
        if (last) last->NextEntryOffset = static_cast<ULONG>(reinterpret_cast<UCHAR*>(entry) - reinterpret_cast<UCHAR*>(last));
        last = entry;
        used += size;
        if (stack->Flags & SL_RETURN_SINGLE_ENTRY) break;
      }
      fileObject->FsContext2 = reinterpret_cast<PVOID>(1);
      *information = used;
      return used ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
    }
    case IRP_MJ_QUERY_VOLUME_INFORMATION: {
      if (stack->Parameters.QueryVolume.FsInformationClass != FileFsDeviceInformation) return STATUS_INVALID_INFO_CLASS;
      FILE_FS_DEVICE_INFORMATION info{FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA};
      std::memcpy(irp->AssociatedIrp.SystemBuffer, &info, sizeof info);
      *information = sizeof info;
      return STATUS_SUCCESS;
    }
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      if (stack->MinorFunction == IRP_MN_VERIFY_VOLUME) return Verify(v);
      stats.fsctls++;
      return STATUS_SUCCESS;
    case IRP_MJ_DEVICE_CONTROL:
      stats.ioctls++;
      return STATUS_SUCCESS;
    case IRP_MJ_FLUSH_BUFFERS:
      stats.flushes++;
      return STATUS_SUCCESS;
    case IRP_MJ_LOCK_CONTROL:
      stats.locks++;
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ToyFileSystem* fs = InstanceOf(device);
  if (device == fs->controlDevice()) {
    if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && stack->MinorFunction == IRP_MN_MOUNT_VOLUME) {
      return Complete(irp, Mount(fs, irp, stack));
    }
    return Complete(irp, stack->MajorFunction == IRP_MJ_CREATE || stack->MajorFunction == IRP_MJ_CLOSE ||
                                 stack->MajorFunction == IRP_MJ_CLEANUP
                             ? STATUS_SUCCESS
                             : STATUS_INVALID_DEVICE_REQUEST);
  }
  ToyVolume& v = VolumeOf(device);
  const bool create = stack->MajorFunction == IRP_MJ_CREATE;
  ULONG_PTR information = 0;
  NTSTATUS status;
  for (;;) {
    information = 0;
    status = VolumeRequest(v, irp, stack, &information);
    if (status != STATUS_VERIFY_REQUIRED) break;
    // As a file system's exception handler does: verify, then go on, fail, or have the create
    // sent to the volume now on the device.
    status = PerformVerify(v, irp, create && !stack->FileObject->RelatedFileObject, create ? 1 : 0);
    if (status == STATUS_REPARSE) {
      information = IO_REMOUNT;
      v.fs->stats().reparsed = stack->FileObject;
    }
    if (status != STATUS_SUCCESS) break;
  }
  Complete(irp, status, information);
  FinishDispatch(device);
  return status;
}

BOOLEAN FastRead(PFILE_OBJECT fileObject, PLARGE_INTEGER offset, ULONG length, BOOLEAN, ULONG, PVOID buffer,
                 PIO_STATUS_BLOCK ioStatus, PDEVICE_OBJECT device) {
  ToyVolume& v = VolumeOf(device);
  if (!v.good || (v.realDevice->Flags & DO_VERIFY_VOLUME)) return FALSE;
  ULONG_PTR done = 0;
  ioStatus->Status = ReadNode(v, fileObject, offset->QuadPart, length, buffer, &done);
  ioStatus->Information = done;
  v.fs->stats().fastReads++;
  return TRUE;
}

BOOLEAN FastStandard(PFILE_OBJECT fileObject, BOOLEAN, FILE_STANDARD_INFORMATION* buffer, PIO_STATUS_BLOCK ioStatus,
                     PDEVICE_OBJECT device) {
  ToyVolume& v = VolumeOf(device);
  auto* node = static_cast<const ToyNode*>(fileObject->FsContext);
  if (!v.good || !node || node->directory || node == &kVolumeOpen) return FALSE;
  *buffer = FILE_STANDARD_INFORMATION{};
  buffer->EndOfFile.QuadPart = ContentOf(v, node).size();
  ioStatus->Status = STATUS_SUCCESS;
  ioStatus->Information = sizeof *buffer;
  return TRUE;
}

// A query open: the create's file object names the file; answered without an open.
BOOLEAN FastQueryOpen(PIRP irp, PVOID information, PDEVICE_OBJECT device) {
  ToyVolume& v = VolumeOf(device);
  if (!v.good) return FALSE;
  v.fs->stats().queryOpens++;
  const ToyNode* node = Lookup(IoGetCurrentIrpStackLocation(irp)->FileObject);
  irp->IoStatus.Status = node ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
  irp->IoStatus.Information = 0;
  if (node) *static_cast<FILE_NETWORK_OPEN_INFORMATION*>(information) = NetworkInformation(v, node);
  return TRUE;
}

ToyFileSystem* g_constructing = nullptr;

NTSTATUS ToyEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& entry : driver->MajorFunction) entry = Dispatch;
  g_fastIo.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
  g_fastIo.FastIoRead = FastRead;
  g_fastIo.FastIoQueryStandardInfo = FastStandard;
  g_fastIo.FastIoQueryOpen = FastQueryOpen;
  g_noFastIo.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
  driver->FastIoDispatch = &g_fastIo;
  {
    std::lock_guard lock(g_instancesMutex);
    g_instances[driver] = g_constructing;
  }
  return STATUS_SUCCESS;
}

}  // namespace

const std::map<std::u16string, std::string>& ToyFileSystem::Files() {
  static const auto* files = [] {
    auto* f = new std::map<std::u16string, std::string>;
    (*f)[u"a"] = "alpha";
    std::string big(8192, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    (*f)[u"big"] = big;
    (*f)[u"medium"] = "";
    return f;
  }();
  return *files;
}

ToyFileSystem::ToyFileSystem(const std::u16string& name) {
  std::u16string driverName = u"\\FileSystem\\" + name;
  UNICODE_STRING uname = MakeUnicodeString(driverName);
  g_constructing = this;
  if (!NT_SUCCESS(IoCreateDriver(&uname, ToyEntry))) std::abort();
  driver_ = FindDriver(driverName);
  if (!NT_SUCCESS(IoCreateDevice(driver_, sizeof(ToyFileSystem*), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE,
                                 &control_))) {
    std::abort();
  }
  *static_cast<ToyFileSystem**>(control_->DeviceExtension) = this;
  control_->Flags &= ~DO_DEVICE_INITIALIZING;
  IoRegisterFileSystem(control_);
}

ToyFileSystem::~ToyFileSystem() {
  std::vector<PDEVICE_OBJECT> volumes;
  for (PDEVICE_OBJECT d = driver_->DeviceObject; d; d = d->NextDevice) {
    if (d != control_) volumes.push_back(d);
  }
  for (PDEVICE_OBJECT d : volumes) {
    ToyVolume& v = VolumeOf(d);
    v.good = false;
    v.opens = 0;
    CheckForDismount(v, 0);
    FinishDispatch(d);
  }
  UnloadDriver(driver_);
  std::lock_guard lock(g_instancesMutex);
  g_instances.erase(driver_);
}

void ToyFileSystem::SetFastIo(bool on) { driver_->FastIoDispatch = on ? &g_fastIo : &g_noFastIo; }

// ---- The toy disk ----

namespace {

struct DiskExtension {
  std::atomic<ULONG> changeCount{0};
};

NTSTATUS DiskDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* ext = static_cast<DiskExtension*>(device->DeviceExtension);
  if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, STATUS_SUCCESS);
  if (stack->Parameters.DeviceIoControl.IoControlCode != kToyCheckVerify) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  if ((device->Flags & DO_VERIFY_VOLUME) && !(stack->Flags & SL_OVERRIDE_VERIFY_VOLUME)) {
    return Complete(irp, STATUS_VERIFY_REQUIRED);
  }
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
  ULONG count = ext->changeCount;
  std::memcpy(irp->AssociatedIrp.SystemBuffer, &count, sizeof count);
  return Complete(irp, STATUS_SUCCESS, sizeof count);
}

NTSTATUS DiskEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& entry : driver->MajorFunction) entry = DiskDispatch;
  return STATUS_SUCCESS;
}

PDRIVER_OBJECT DiskDriver() {
  static PDRIVER_OBJECT driver = [] {
    std::u16string name = u"\\Driver\\ToyDisk";
    UNICODE_STRING uname = MakeUnicodeString(name);
    IoCreateDriver(&uname, DiskEntry);
    return FindDriver(name);
  }();
  return driver;
}

}  // namespace

ToyDisk::ToyDisk(const std::u16string& name, char16_t letter) {
  std::u16string deviceName = u"\\Device\\" + name;
  UNICODE_STRING uname = MakeUnicodeString(deviceName);
  if (!NT_SUCCESS(IoCreateDevice(DiskDriver(), sizeof(DiskExtension), &uname, FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA,
                                 FALSE, &device_))) {
    std::abort();
  }
  new (device_->DeviceExtension) DiskExtension;
  device_->Flags = (device_->Flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
  if (letter) {
    link_ = u"\\??\\" + std::u16string(1, letter) + u":";
    UNICODE_STRING ulink = MakeUnicodeString(link_);
    IoCreateSymbolicLink(&ulink, &uname);
  }
}

ToyDisk::~ToyDisk() {
  if (!link_.empty()) {
    UNICODE_STRING ulink = MakeUnicodeString(link_);
    IoDeleteSymbolicLink(&ulink);
  }
  IoDeleteDevice(device_);
}

ULONG ToyDisk::changeCount() const { return static_cast<DiskExtension*>(device_->DeviceExtension)->changeCount; }

void ToyDisk::Exchange() {
  static_cast<DiskExtension*>(device_->DeviceExtension)->changeCount++;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  if (device_->Vpb->Flags & VPB_MOUNTED) device_->Flags |= DO_VERIFY_VOLUME;
  IoReleaseVpbSpinLock(irql);
}

}  // namespace jov::kernel::testing
