// Driver and device objects. Drivers are created by name and their entry run (IoCreateDriver);
// devices belong to their driver's list, may carry a name (unique in the machine's kernel) and an
// extension, and devices of mass-storage types get the VPB that a file system mounts on.
#include <map>
#include <mutex>

#include "base/text.h"
#include "io_internal.h"
#include "kernel/ex.h"
#include "kernel/filter_frame.h"
#include "kernel/rtl.h"

namespace {

constexpr ULONG kDriverTag = jov::PoolTag("Drv ");
constexpr ULONG kDeviceTag = jov::PoolTag("Dev ");
constexpr ULONG kNameTag = jov::PoolTag("ObNm");

struct NameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    UNICODE_STRING ua = jov::MakeUnicodeString(const_cast<std::u16string&>(a));
    UNICODE_STRING ub = jov::MakeUnicodeString(const_cast<std::u16string&>(b));
    return RtlCompareUnicodeString(&ua, &ub, TRUE) < 0;
  }
};

// Named drivers and devices, compared without regard to case as object names are.
struct Names {
  std::mutex mutex;
  std::map<std::u16string, PDRIVER_OBJECT, NameLess> drivers;
  std::map<std::u16string, PDEVICE_OBJECT, NameLess> devices;
};

Names& Registry() {
  static Names names;
  return names;
}

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

void FreeName(UNICODE_STRING* name) {
  if (name->Buffer) ExFreePoolWithTag(name->Buffer, kNameTag);
  *name = UNICODE_STRING{};
}

void DeleteDriverObject(PVOID object) { FreeName(&static_cast<PDRIVER_OBJECT>(object)->DriverName); }

void DeleteDeviceObject(PVOID object) {
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  FreeName(&device->DeviceName);
  if (device->Vpb) ExFreePool(device->Vpb);  // the device's current VPB, whoever allocated it
}

OBJECT_TYPE g_driverType{"Driver", DeleteDriverObject};
OBJECT_TYPE g_deviceType{"Device", DeleteDeviceObject};

bool HasVpb(DEVICE_TYPE type) {
  return type == FILE_DEVICE_DISK || type == FILE_DEVICE_CD_ROM || type == FILE_DEVICE_TAPE ||
         type == FILE_DEVICE_VIRTUAL_DISK;
}

constexpr SIZE_T RoundUp16(SIZE_T n) { return (n + 15) & ~static_cast<SIZE_T>(15); }

}  // namespace

POBJECT_TYPE IoDriverObjectType = &g_driverType;
POBJECT_TYPE IoDeviceObjectType = &g_deviceType;

namespace jov::kernel {

bool CopyUnicodeString(PCUNICODE_STRING source, PUNICODE_STRING copy, ULONG tag) {
  *copy = UNICODE_STRING{};
  if (!source || source->Length == 0) return true;
  copy->Buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, source->Length + sizeof(WCHAR), tag));
  if (!copy->Buffer) return false;
  RtlCopyMemory(copy->Buffer, source->Buffer, source->Length);
  copy->Buffer[source->Length / sizeof(WCHAR)] = 0;
  copy->Length = source->Length;
  copy->MaximumLength = static_cast<USHORT>(source->Length + sizeof(WCHAR));
  return true;
}

PVPB AllocateVpb(PDEVICE_OBJECT device) {
  auto* vpb = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), kVpbTag));
  if (!vpb) return nullptr;
  RtlZeroMemory(vpb, sizeof(VPB));
  vpb->Type = IO_TYPE_VPB;
  vpb->Size = sizeof(VPB);
  vpb->RealDevice = device;
  return vpb;
}

PDEVICE_OBJECT ReferenceDeviceByPath(std::u16string_view name, std::u16string_view* rest) {
  Names& names = Registry();
  std::lock_guard lock(names.mutex);
  for (size_t end = name.size(); end > 0 && end != std::u16string_view::npos; end = name.rfind(u'\\', end - 1)) {
    auto it = names.devices.find(std::u16string(name.substr(0, end)));
    if (it != names.devices.end()) {
      ObReferenceObject(it->second);
      *rest = name.substr(end);
      return it->second;
    }
  }
  return nullptr;
}

PDRIVER_OBJECT FindDriver(std::u16string_view name) {
  Names& names = Registry();
  std::lock_guard lock(names.mutex);
  auto it = names.drivers.find(std::u16string(name));
  return it == names.drivers.end() ? nullptr : it->second;
}

void UnloadDriver(PDRIVER_OBJECT driver) {
  if (driver->DriverUnload) driver->DriverUnload(driver);
  while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
  {
    Names& names = Registry();
    std::lock_guard lock(names.mutex);
    names.drivers.erase(std::u16string(jov::View(driver->DriverName)));
  }
  ObDereferenceObject(driver);
}

}  // namespace jov::kernel

NTSTATUS IoCreateDriver(PUNICODE_STRING DriverName, PDRIVER_INITIALIZE InitializationFunction) {
  if (!DriverName || DriverName->Length == 0) return STATUS_INVALID_PARAMETER;
  auto* driver = static_cast<PDRIVER_OBJECT>(jov::kernel::ObAllocateObject(IoDriverObjectType, sizeof(DRIVER_OBJECT), kDriverTag));
  if (!driver) return STATUS_INSUFFICIENT_RESOURCES;
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverInit = InitializationFunction;
  for (auto& dispatch : driver->MajorFunction) dispatch = InvalidDeviceRequest;
  if (!jov::kernel::CopyUnicodeString(DriverName, &driver->DriverName, kNameTag)) {
    ObDereferenceObject(driver);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::u16string name(jov::View(driver->DriverName));
  {
    Names& names = Registry();
    std::lock_guard lock(names.mutex);
    if (!names.drivers.emplace(name, driver).second) {
      ObDereferenceObject(driver);
      return STATUS_OBJECT_NAME_COLLISION;
    }
  }
  std::u16string servicePath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
  servicePath += name.substr(name.rfind(u'\\') + 1);
  UNICODE_STRING registryPath = jov::MakeUnicodeString(servicePath);
  NTSTATUS status = InitializationFunction(driver, &registryPath);
  if (!NT_SUCCESS(status)) {
    driver->DriverUnload = nullptr;  // an entry that fails is not unloaded
    jov::kernel::UnloadDriver(driver);
  }
  return status;
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  *DeviceObject = nullptr;
  SIZE_T bodySize = RoundUp16(sizeof(DEVICE_OBJECT)) + DeviceExtensionSize;
  auto* device = static_cast<PDEVICE_OBJECT>(jov::kernel::ObAllocateObject(IoDeviceObjectType, bodySize, kDeviceTag));
  if (!device) return STATUS_INSUFFICIENT_RESOURCES;
  device->Type = IO_TYPE_DEVICE;
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
  device->DriverObject = DriverObject;
  device->DeviceType = DeviceType;
  device->Characteristics = DeviceCharacteristics;
  device->StackSize = 1;
  device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
  device->SectorSize = DeviceType == FILE_DEVICE_CD_ROM || DeviceType == FILE_DEVICE_CD_ROM_FILE_SYSTEM ? 2048 : 512;
  if (DeviceExtensionSize) device->DeviceExtension = reinterpret_cast<char*>(device) + RoundUp16(sizeof(DEVICE_OBJECT));
  if (HasVpb(DeviceType)) {
    device->Vpb = jov::kernel::AllocateVpb(device);
    if (!device->Vpb) {
      ObDereferenceObject(device);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (DeviceName && DeviceName->Length) {
    if (!jov::kernel::CopyUnicodeString(DeviceName, &device->DeviceName, kNameTag)) {
      ObDereferenceObject(device);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    Names& names = Registry();
    std::lock_guard lock(names.mutex);
    if (!names.devices.emplace(std::u16string(jov::View(device->DeviceName)), device).second) {
      ObDereferenceObject(device);
      return STATUS_OBJECT_NAME_COLLISION;
    }
    device->Flags |= DO_DEVICE_HAS_NAME;
  }
  {
    Names& names = Registry();
    std::lock_guard lock(names.mutex);
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
  }
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  if (auto* frame = jov::kernel::GetVolumeFilterFrame()) {
    frame->VolumeDeviceDeleted(DeviceObject);
  }
  jov::kernel::ForgetDevice(DeviceObject);
  {
    Names& names = Registry();
    std::lock_guard lock(names.mutex);
    if (DeviceObject->Flags & DO_DEVICE_HAS_NAME) names.devices.erase(std::u16string(jov::View(DeviceObject->DeviceName)));
    for (PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject; *link; link = &(*link)->NextDevice) {
      if (*link == DeviceObject) {
        *link = DeviceObject->NextDevice;
        break;
      }
    }
  }
  ObDereferenceObject(DeviceObject);
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
  while (DeviceObject->AttachedDevice) DeviceObject = DeviceObject->AttachedDevice;
  return DeviceObject;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) {
  PDEVICE_OBJECT device = FileObject->Vpb && FileObject->Vpb->DeviceObject ? FileObject->Vpb->DeviceObject
                                                                          : FileObject->DeviceObject;
  return device ? IoGetAttachedDevice(device) : nullptr;
}

namespace jov::kernel {

std::vector<PVPB> ReferenceMountedVolumes() {
  std::vector<PVPB> result;
  Names& names = Registry();
  std::lock_guard lock(names.mutex);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  for (const auto& [name, device] : names.devices) {
    PVPB vpb = device->Vpb;
    if (vpb && (vpb->Flags & VPB_MOUNTED) && vpb->DeviceObject) {
      ++vpb->ReferenceCount;
      result.push_back(vpb);
    }
  }
  IoReleaseVpbSpinLock(irql);
  return result;
}

void ReleaseMountedVolume(PVPB vpb) { ReleaseVpbReference(vpb); }

}  // namespace jov::kernel
