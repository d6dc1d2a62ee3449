// The storage driver and its devices: creation and removal, the dispatch table, sector reads and
// writes, flushes, and how the unit's answers and media changes reach the requests.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "base/text.h"
#include "device_internal.h"
#include "kernel/pnp.h"

namespace jov::storage {

using detail::Extension;
using detail::ExtensionOf;
using detail::Reply;

namespace detail {

NTSTATUS StatusOf(const scsi::ScsiResult& result) {
  if (result.transportError) return result.transportError == ETIMEDOUT ? STATUS_IO_TIMEOUT : STATUS_IO_DEVICE_ERROR;
  if (result.status == scsi::kStatusGood) return STATUS_SUCCESS;
  if (result.status != scsi::kStatusCheckCondition) return STATUS_IO_DEVICE_ERROR;
  switch (result.SenseKeyOf()) {
    case scsi::kNotReady:
      return result.Asc() == 0x3A ? STATUS_NO_MEDIA_IN_DEVICE : STATUS_DEVICE_NOT_READY;
    case scsi::kMediumError:
      return STATUS_DEVICE_DATA_ERROR;
    case scsi::kIllegalRequest:
      return result.Asc() == 0x21 && result.Ascq() == 0 ? STATUS_NONEXISTENT_SECTOR : STATUS_INVALID_DEVICE_REQUEST;
    case scsi::kDataProtect:
      return STATUS_MEDIA_WRITE_PROTECTED;
    default:
      return STATUS_IO_DEVICE_ERROR;
  }
}

void NoteMediumChanges(PDEVICE_OBJECT device) {
  Extension& ext = ExtensionOf(device);
  const uint32_t count = ext.unit->MediaChangeCount();
  if (ext.seenChanges.exchange(count) == count) return;
  // Only insertions and removals count: the unit's own disc changes within a cartridge do not move
  // the count, so they never ask the file system to verify its volume.
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  if (device->Vpb && (device->Vpb->Flags & VPB_MOUNTED)) {
    std::atomic_ref<ULONG>(device->Flags).fetch_or(DO_VERIFY_VOLUME);
  }
  IoReleaseVpbSpinLock(irql);
}

bool VerifyRequired(PDEVICE_OBJECT device, PIO_STACK_LOCATION stack) {
  return (std::atomic_ref<ULONG>(device->Flags).load() & DO_VERIFY_VOLUME) &&
         !(stack->Flags & SL_OVERRIDE_VERIFY_VOLUME);
}

}  // namespace detail

namespace {

constexpr char16_t kDriverName[] = u"\\Driver\\jovstor";

NTSTATUS Complete(PIRP irp, Reply reply) {
  irp->IoStatus.Status = reply.status;
  irp->IoStatus.Information = reply.information;
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
  return reply.status;
}

NTSTATUS Open(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, {STATUS_SUCCESS}); }

bool Removed(PDEVICE_OBJECT device) { return ExtensionOf(device).removed.load(); }

NTSTATUS Create(PDEVICE_OBJECT device, PIRP irp) {
  return Complete(irp, {Removed(device) ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS});
}

// Whole sectors of the disc in the drive at a byte offset that is a multiple of the sector size.
Reply ReadWriteRequest(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const bool write = stack->MajorFunction == IRP_MJ_WRITE;
  const ULONG length = stack->Parameters.Read.Length;
  const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
  detail::NoteMediumChanges(device);
  if (detail::VerifyRequired(device, stack)) return {STATUS_VERIFY_REQUIRED};
  if (offset < 0 || offset % scsi::kSectorSize || length % scsi::kSectorSize) return {STATUS_INVALID_PARAMETER};
  const uint64_t first = uint64_t(offset) / scsi::kSectorSize;
  if (first + length / scsi::kSectorSize > uint64_t{UINT32_MAX} + 1) return {STATUS_INVALID_PARAMETER};
  if (length == 0) return {STATUS_SUCCESS};
  PMDL mdl = irp->MdlAddress;
  if (mdl && MmGetMdlByteCount(mdl) < length) return {STATUS_INVALID_USER_BUFFER};
  auto* buffer = static_cast<uint8_t*>(mdl ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : irp->UserBuffer);
  if (!buffer) return {STATUS_INVALID_USER_BUFFER};

  Unit& unit = *ExtensionOf(device).unit;
  const auto lba = static_cast<uint32_t>(first);
  std::span<uint8_t> data(buffer, length);
  scsi::ScsiResult result = detail::Retrying(device, [&] {
    return detail::Traced(write ? 0xAA : 0xA8, [&] { return write ? unit.WriteBlocks(lba, data) : unit.ReadBlocks(lba, data); });
  });
  NTSTATUS status = detail::StatusOf(result);
  return {status, NT_SUCCESS(status) ? length : 0};
}

// Serves a request with the unit, unless the device was removed or its unit went away.
template <typename Serve>
NTSTATUS WithUnit(PDEVICE_OBJECT device, PIRP irp, Serve serve) {
  Reply reply{STATUS_NO_SUCH_DEVICE};
  {
    std::shared_lock lock(ExtensionOf(device).unitLock);
    if (!Removed(device)) reply = serve();
  }
  return Complete(irp, reply);
}

// A transfer that meets a changed medium names this device as the one to verify, for the thread of the
// request (the file system above verifies its volume and tries again).
NTSTATUS ReadWrite(PDEVICE_OBJECT device, PIRP irp) {
  return WithUnit(device, irp, [&] {
    const Reply reply = ReadWriteRequest(device, irp);
    if (reply.status == STATUS_VERIFY_REQUIRED) IoSetHardErrorOrVerifyDevice(irp, device);
    return reply;
  });
}

NTSTATUS Flush(PDEVICE_OBJECT device, PIRP irp) {
  return WithUnit(device, irp, [&] {
    Unit& unit = *ExtensionOf(device).unit;
    const uint8_t cdb[10] = {0x35};
    scsi::ScsiResult result =
        detail::Retrying(device, [&] {
          return detail::Traced(cdb[0], [&] { return unit.Execute({cdb, scsi::DataDirection::kNone, {}, 60}); });
        });
    return Reply{detail::StatusOf(result)};
  });
}

NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
  return WithUnit(device, irp, [&] { return detail::DeviceControl(device, irp); });
}

// Plug-and-play requests are agreed to; after a removal the device serves no more requests. The
// target device of a handle on the unit is the unit itself.
NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) ExtensionOf(device).removed = true;
  if (stack->MinorFunction != IRP_MN_QUERY_DEVICE_RELATIONS || QueryDeviceRelationsType(stack) != TargetDeviceRelation) {
    return Open(device, irp);
  }
  auto* relations = static_cast<DEVICE_RELATIONS*>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), jov::PoolTag("PnRl")));
  if (!relations) return Complete(irp, {STATUS_INSUFFICIENT_RESOURCES});
  relations->Count = 1;
  relations->Objects[0] = device;
  ObReferenceObject(device);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = Create;
  driver->MajorFunction[IRP_MJ_CLOSE] = Open;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Open;
  driver->MajorFunction[IRP_MJ_READ] = ReadWrite;
  driver->MajorFunction[IRP_MJ_WRITE] = ReadWrite;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = Flush;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  // At shutdown the drive writes its cache; plug-and-play requests (removal queries, removal) are agreed to.
  driver->MajorFunction[IRP_MJ_SHUTDOWN] = Flush;
  driver->MajorFunction[IRP_MJ_PNP] = Pnp;
  return STATUS_SUCCESS;
}

// The driver lives while it has devices: created with the first, unloaded with the last.
std::mutex g_driverMutex;

PDRIVER_OBJECT StorageDriver() {
  if (PDRIVER_OBJECT driver = kernel::FindDriver(kDriverName)) return driver;
  std::u16string name = kDriverName;
  UNICODE_STRING driverName = MakeUnicodeString(name);
  if (!NT_SUCCESS(IoCreateDriver(&driverName, DriverEntry))) return nullptr;
  return kernel::FindDriver(kDriverName);
}

}  // namespace

NTSTATUS CreateStorageDevice(std::unique_ptr<Unit> unit, ULONG number, PDEVICE_OBJECT* device) {
  *device = nullptr;
  std::lock_guard lock(g_driverMutex);
  PDRIVER_OBJECT driver = StorageDriver();
  if (!driver) return STATUS_INSUFFICIENT_RESOURCES;
  std::u16string name = u"\\Device\\CdRom" + Utf8ToUtf16(std::to_string(number));
  UNICODE_STRING deviceName = MakeUnicodeString(name);
  PDEVICE_OBJECT created = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &deviceName, FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA,
                                   FALSE, &created);
  if (!NT_SUCCESS(status)) {
    if (!driver->DeviceObject) kernel::UnloadDriver(driver);
    return status;
  }
  auto* ext = new (created->DeviceExtension) Extension;
  ext->number = number;
  ext->seenChanges = unit->MediaChangeCount();
  ext->unit = std::move(unit);
  created->SectorSize = scsi::kSectorSize;
  created->Flags = (created->Flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
  *device = created;
  return STATUS_SUCCESS;
}

void DeleteStorageDevice(PDEVICE_OBJECT device) {
  std::lock_guard lock(g_driverMutex);
  PDRIVER_OBJECT driver = device->DriverObject;
  ExtensionOf(device).~Extension();
  IoDeleteDevice(device);
  if (!driver->DeviceObject) kernel::UnloadDriver(driver);
}

Unit& UnitOf(PDEVICE_OBJECT device) { return *ExtensionOf(device).unit; }

void DisconnectStorageDevice(PDEVICE_OBJECT device) {
  Extension& ext = ExtensionOf(device);
  ext.removed = true;
  // The requests using the unit are done once the lock is had; none starts after.
  std::unique_lock lock(ext.unitLock);
  ext.unit.reset();
}

MachineStorage CreateMachineStorageDevices() {
  MachineStorage machine;
  std::vector<UnitSelection> units;
  try {
    units = ConfiguredUnits();
  } catch (const std::exception& e) {
    machine.errors.push_back(e.what());
    return machine;
  }
  for (size_t number = 0; number < units.size(); ++number) {
    std::unique_ptr<Unit> unit;
    try {
      unit = OpenUnit(units[number]);
    } catch (const std::exception& e) {
      machine.errors.push_back("unit " + units[number].name + ": " + e.what());
      continue;
    }
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = CreateStorageDevice(std::move(unit), static_cast<ULONG>(number), &device);
    if (NT_SUCCESS(status)) {
      machine.devices.push_back(device);
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "%08X", static_cast<ULONG>(status));
      machine.errors.push_back("unit " + units[number].name + ": device not created, status " + text);
    }
  }
  return machine;
}

void RemoveMachineStorageDevices() {
  while (PDRIVER_OBJECT driver = kernel::FindDriver(kDriverName)) DeleteStorageDevice(driver->DeviceObject);
}

}  // namespace jov::storage
