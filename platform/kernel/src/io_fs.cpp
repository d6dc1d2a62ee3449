// File systems and volumes: registration, the VPB lock and references, the mount of a volume on its
// device, verification and remount, the per-thread device to verify, and stream file objects.
//
// Mounts and verifies of one real device are serialised by the device's mount lock, so that two
// opens racing for an unmounted device send one mount request and both use its volume. No other lock
// of the I/O manager is held while a file system runs: the list of file systems is copied (with
// references) before they are asked, and the VPB lock is only held to read or change VPB fields.
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "io_internal.h"
#include "kernel/pnp.h"
#include "kernel/filter_frame.h"
#include "kernel/seh.h"

namespace jov::kernel {
namespace {

// Stop code of a VPB reference count that would go below zero.
constexpr ULONG kVpbReferenceUnderflow = 0x000000A5;

KSPIN_LOCK g_vpbLock = 0;

struct FileSystemList {
  std::mutex mutex;
  std::vector<PDEVICE_OBJECT> disk;   // newest first
  std::vector<PDEVICE_OBJECT> cdrom;  // newest first
};

FileSystemList& FileSystems() {
  static auto* list = new FileSystemList;
  return *list;
}

std::vector<PDEVICE_OBJECT>* ListFor(FileSystemList& list, DEVICE_TYPE fileSystemType) {
  if (fileSystemType == FILE_DEVICE_DISK_FILE_SYSTEM) return &list.disk;
  if (fileSystemType == FILE_DEVICE_CD_ROM_FILE_SYSTEM) return &list.cdrom;
  return nullptr;
}

// The file systems that may mount a volume of the device, referenced, in the order they are asked.
std::vector<PDEVICE_OBJECT> CandidatesFor(PDEVICE_OBJECT device) {
  FileSystemList& list = FileSystems();
  std::lock_guard lock(list.mutex);
  const std::vector<PDEVICE_OBJECT>* candidates =
      device->DeviceType == FILE_DEVICE_CD_ROM ? &list.cdrom
      : device->DeviceType == FILE_DEVICE_DISK || device->DeviceType == FILE_DEVICE_VIRTUAL_DISK ? &list.disk
                                                                                                 : nullptr;
  if (!candidates) return {};
  for (PDEVICE_OBJECT fs : *candidates) ObReferenceObject(fs);
  return *candidates;
}

struct MountLocks {
  std::mutex mutex;
  std::unordered_map<PDEVICE_OBJECT, std::shared_ptr<std::recursive_mutex>> locks;
};

MountLocks& Locks() {
  static auto* locks = new MountLocks;
  return *locks;
}

// The lock that serialises the mounts and verifies of a real device (recursive: a file system's
// mount may verify or open on the device it mounts).
std::shared_ptr<std::recursive_mutex> MountLockOf(PDEVICE_OBJECT device) {
  MountLocks& locks = Locks();
  std::lock_guard lock(locks.mutex);
  std::shared_ptr<std::recursive_mutex>& slot = locks.locks[device];
  if (!slot) slot = std::make_shared<std::recursive_mutex>();
  return slot;
}

class VpbLock {
 public:
  VpbLock() { IoAcquireVpbSpinLock(&irql_); }
  ~VpbLock() { IoReleaseVpbSpinLock(irql_); }
  VpbLock(const VpbLock&) = delete;
  VpbLock& operator=(const VpbLock&) = delete;

 private:
  KIRQL irql_;
};

// Sends a mount or verify request and waits for it.
NTSTATUS SendVolumeRequest(PDEVICE_OBJECT target, UCHAR minorFunction, PVPB vpb, PDEVICE_OBJECT device,
                           UCHAR flags) {
  PIRP irp = NewRequest(target, IRP_MJ_FILE_SYSTEM_CONTROL, minorFunction, nullptr);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->Flags = IRP_MOUNT_COMPLETION | IRP_SYNCHRONOUS_PAGING_IO;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->Flags = flags;
  stack->Parameters.MountVolume.Vpb = vpb;
  stack->Parameters.MountVolume.DeviceObject = device;
  return SendRequest(target, irp, nullptr);
}

// VPBs mounted and not yet reported to the filter frame, with the thread that mounted each (under the VPB
// lock). An open on another thread waits for the report, so no request reaches a new volume past its filters.
std::unordered_map<PVPB, std::thread::id>& FilterSetUps() {
  static auto* setUps = new std::unordered_map<PVPB, std::thread::id>;
  return *setUps;
}

bool FiltersSettingUpElsewhere(PVPB vpb) {
  auto it = FilterSetUps().find(vpb);
  return it != FilterSetUps().end() && it->second != std::this_thread::get_id();
}

// Asks each file system in turn to mount the device's current VPB; the caller holds the mount lock.
// A volume mounted here is reported to the filter frame before the mount lock goes.
NTSTATUS MountLocked(PDEVICE_OBJECT device) {
  {
    VpbLock lock;
    if (!device->Vpb) return STATUS_UNRECOGNIZED_VOLUME;
    if (device->Vpb->Flags & VPB_MOUNTED) return STATUS_SUCCESS;
  }
  std::vector<PDEVICE_OBJECT> candidates = CandidatesFor(device);
  VolumeFilterFrame* frame = GetVolumeFilterFrame();
  NTSTATUS failure = STATUS_UNRECOGNIZED_VOLUME;
  bool mounted = false;
  for (PDEVICE_OBJECT fs : candidates) {
    if (mounted) break;
    PVPB vpb;
    {
      VpbLock lock;
      vpb = device->Vpb;
    }
    NTSTATUS status = SendVolumeRequest(IoGetAttachedDevice(fs), IRP_MN_MOUNT_VOLUME, vpb, IoGetAttachedDevice(device), 0);
    VpbLock lock;
    if (NT_SUCCESS(status) && vpb->DeviceObject) {
      vpb->Flags |= VPB_MOUNTED;
      if (frame) FilterSetUps()[vpb] = std::this_thread::get_id();
      mounted = true;
    } else {
      // A file system that does not take the volume leaves nothing behind in the VPB.
      vpb->DeviceObject = nullptr;
      if (!NT_SUCCESS(status) && status != STATUS_UNRECOGNIZED_VOLUME && failure == STATUS_UNRECOGNIZED_VOLUME) {
        failure = status;
      }
    }
  }
  for (PDEVICE_OBJECT fs : candidates) ObDereferenceObject(fs);
  if (!mounted) return failure;
  if (frame) {
    PVPB vpb;
    {
      VpbLock lock;
      vpb = device->Vpb;
      ++vpb->ReferenceCount;  // keeps the VPB while the filters set up
    }
    frame->VolumeMounted(vpb);
    {
      VpbLock lock;
      FilterSetUps().erase(vpb);
    }
    ReleaseVpbReference(vpb);
  }
  return STATUS_SUCCESS;
}

}  // namespace

void WaitForMountsOf(PDEVICE_OBJECT device) {
  std::shared_ptr<std::recursive_mutex> mountLock = MountLockOf(device);
  std::lock_guard lock(*mountLock);
}

NTSTATUS ReferenceMountedVpb(PDEVICE_OBJECT device, bool mayMount, PVPB* result) {
  *result = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool settingUp = false;
    {
      VpbLock lock;
      PVPB vpb = device->Vpb;
      if (vpb->Flags & VPB_REMOVE_PENDING) return STATUS_NO_SUCH_DEVICE;
      if (vpb->Flags & VPB_MOUNTED) {
        settingUp = FiltersSettingUpElsewhere(vpb);
        if (!settingUp) {
          if (vpb->Flags & VPB_LOCKED) return STATUS_ACCESS_DENIED;
          ++vpb->ReferenceCount;
          *result = vpb;
          return STATUS_SUCCESS;
        }
      }
    }
    if (!mayMount && !settingUp) return STATUS_SUCCESS;
    std::shared_ptr<std::recursive_mutex> mountLock = MountLockOf(device);
    std::lock_guard lock(*mountLock);
    if (settingUp) continue;  // the mount that held the lock has reported the volume by now
    NTSTATUS status = MountLocked(device);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_UNRECOGNIZED_VOLUME;
}

void ReleaseVpbReference(PVPB vpb) {
  bool free = false;
  {
    VpbLock lock;
    if (vpb->ReferenceCount == 0) {
      KeBugCheckEx(kVpbReferenceUnderflow, reinterpret_cast<ULONG_PTR>(vpb), 0, 0, 0);
    }
    free = --vpb->ReferenceCount == 0 && !(vpb->Flags & (VPB_MOUNTED | VPB_PERSISTENT)) && !vpb->DeviceObject &&
           vpb->RealDevice->Vpb != vpb;
  }
  if (free) ExFreePool(vpb);
}

std::vector<PDEVICE_OBJECT> ReferencedFileSystems() {
  FileSystemList& list = FileSystems();
  std::lock_guard lock(list.mutex);
  std::vector<PDEVICE_OBJECT> all(list.disk);
  all.insert(all.end(), list.cdrom.begin(), list.cdrom.end());
  for (PDEVICE_OBJECT fs : all) ObReferenceObject(fs);
  return all;
}

void ForgetDevice(PDEVICE_OBJECT device) {
  ForgetShutdownDevice(device);
  ForgetRemovalOf(device);
  ForgetPnpDevice(device);
  if (device->DeviceType == FILE_DEVICE_DISK_FILE_SYSTEM || device->DeviceType == FILE_DEVICE_CD_ROM_FILE_SYSTEM) {
    IoUnregisterFileSystem(device);
  }
  MountLocks& locks = Locks();
  std::lock_guard lock(locks.mutex);
  locks.locks.erase(device);
}

}  // namespace jov::kernel

using jov::kernel::FileSystemList;

void IoRegisterFileSystem(PDEVICE_OBJECT DeviceObject) {
  FileSystemList& list = jov::kernel::FileSystems();
  std::lock_guard lock(list.mutex);
  std::vector<PDEVICE_OBJECT>* entries = jov::kernel::ListFor(list, DeviceObject->DeviceType);
  if (!entries || std::find(entries->begin(), entries->end(), DeviceObject) != entries->end()) return;
  ObReferenceObject(DeviceObject);
  entries->insert(entries->begin(), DeviceObject);
}

void IoUnregisterFileSystem(PDEVICE_OBJECT DeviceObject) {
  FileSystemList& list = jov::kernel::FileSystems();
  {
    std::lock_guard lock(list.mutex);
    std::vector<PDEVICE_OBJECT>* entries = jov::kernel::ListFor(list, DeviceObject->DeviceType);
    auto it = entries ? std::find(entries->begin(), entries->end(), DeviceObject) : std::vector<PDEVICE_OBJECT>::iterator{};
    if (!entries || it == entries->end()) return;
    entries->erase(it);
  }
  ObDereferenceObject(DeviceObject);
}

void IoAcquireVpbSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&jov::kernel::g_vpbLock, Irql); }
void IoReleaseVpbSpinLock(KIRQL Irql) { KeReleaseSpinLock(&jov::kernel::g_vpbLock, Irql); }

void IoSetHardErrorOrVerifyDevice(PIRP Irp, PDEVICE_OBJECT DeviceObject) {
  PETHREAD thread = Irp && Irp->Tail.Overlay.Thread ? Irp->Tail.Overlay.Thread : PsGetCurrentThread();
  thread->DeviceToVerify = DeviceObject;
}

PDEVICE_OBJECT IoGetDeviceToVerify(PETHREAD Thread) { return Thread ? Thread->DeviceToVerify : nullptr; }

void IoSetDeviceToVerify(PETHREAD Thread, PDEVICE_OBJECT DeviceObject) {
  if (Thread) Thread->DeviceToVerify = DeviceObject;
}

NTSTATUS IoVerifyVolume(PDEVICE_OBJECT DeviceObject, BOOLEAN AllowRawMount) {
  if (!DeviceObject || !DeviceObject->Vpb) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<std::recursive_mutex> mountLock = jov::kernel::MountLockOf(DeviceObject);
  std::lock_guard lock(*mountLock);

  PVPB vpb;
  PDEVICE_OBJECT volume = nullptr;
  {
    jov::kernel::VpbLock vpbLock;
    vpb = DeviceObject->Vpb;
    if ((vpb->Flags & VPB_MOUNTED) && vpb->DeviceObject) {
      volume = vpb->DeviceObject;
      ++vpb->ReferenceCount;  // the volume and its VPB stay while their file system verifies
      ObReferenceObject(volume);
    }
  }
  if (!volume) {
    // Nothing is mounted to verify: whatever volume the caller knew is not on the device.
    jov::kernel::MountLocked(DeviceObject);
    return STATUS_WRONG_VOLUME;
  }
  NTSTATUS status = jov::kernel::SendVolumeRequest(IoGetAttachedDevice(volume), IRP_MN_VERIFY_VOLUME, vpb, volume,
                                                   AllowRawMount ? SL_ALLOW_RAW_MOUNT : 0);
  jov::kernel::ReleaseVpbReference(vpb);
  ObDereferenceObject(volume);
  if (status != STATUS_WRONG_VOLUME) return status;

  // Another medium: the old VPB stays with the old volume, the device gets a fresh one to mount on.
  PVPB fresh = jov::kernel::AllocateVpb(DeviceObject);
  {
    jov::kernel::VpbLock vpbLock;
    if (fresh && DeviceObject->Vpb == vpb && (vpb->Flags & VPB_MOUNTED)) {
      fresh->Flags = vpb->Flags & VPB_REMOVE_PENDING;
      DeviceObject->Vpb = fresh;
      fresh = nullptr;
    }
  }
  if (fresh) ExFreePool(fresh);
  jov::kernel::MountLocked(DeviceObject);
  return status;
}

namespace {

PFILE_OBJECT CreateStreamFileObject(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject) {
  PDEVICE_OBJECT device = DeviceObject ? DeviceObject : FileObject ? FileObject->DeviceObject : nullptr;
  if (!device) return nullptr;
  auto* stream = static_cast<PFILE_OBJECT>(
      jov::kernel::ObAllocateObject(IoFileObjectType, sizeof(FILE_OBJECT), jov::kernel::kFileObjectTag));
  if (!stream) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  stream->Type = IO_TYPE_FILE;
  stream->Size = sizeof(FILE_OBJECT);
  KeInitializeEvent(&stream->Event, SynchronizationEvent, FALSE);
  stream->Flags = FO_STREAM_FILE | FO_CLEANUP_COMPLETE;
  stream->DeviceObject = device;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  stream->Vpb = DeviceObject || !FileObject ? device->Vpb : FileObject->Vpb;
  if (stream->Vpb) ++stream->Vpb->ReferenceCount;
  IoReleaseVpbSpinLock(irql);
  return stream;
}

}  // namespace

PFILE_OBJECT IoCreateStreamFileObject(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject) {
  return CreateStreamFileObject(FileObject, DeviceObject);
}

PFILE_OBJECT IoCreateStreamFileObjectLite(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject) {
  return CreateStreamFileObject(FileObject, DeviceObject);
}
