// The system's shutdown: every device that asked for a shutdown notification gets IRP_MJ_SHUTDOWN
// (the newest registration first), then every registered file system's control device, so that each
// file system writes what its volumes hold before the machine stops. The requests are synchronous.
#include <algorithm>
#include <mutex>
#include <vector>

#include "io_internal.h"
#include "kernel/ke.h"

namespace {

struct ShutdownList {
  std::mutex mutex;
  std::vector<PDEVICE_OBJECT> devices;  // newest first, each referenced
};

ShutdownList& Notified() {
  static auto* list = new ShutdownList;
  return *list;
}

void SendShutdown(PDEVICE_OBJECT device) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_SHUTDOWN, device, nullptr, 0, nullptr, &event, &iosb);
  if (!irp) return;
  if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
  ShutdownList& list = Notified();
  std::lock_guard lock(list.mutex);
  if (std::find(list.devices.begin(), list.devices.end(), DeviceObject) != list.devices.end()) return STATUS_SUCCESS;
  ObReferenceObject(DeviceObject);
  list.devices.insert(list.devices.begin(), DeviceObject);
  return STATUS_SUCCESS;
}

void IoUnregisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
  ShutdownList& list = Notified();
  {
    std::lock_guard lock(list.mutex);
    auto it = std::find(list.devices.begin(), list.devices.end(), DeviceObject);
    if (it == list.devices.end()) return;
    list.devices.erase(it);
  }
  ObDereferenceObject(DeviceObject);
}

namespace jov::kernel {

void ForgetShutdownDevice(PDEVICE_OBJECT device) { IoUnregisterShutdownNotification(device); }

void ShutdownSystem() {
  std::vector<PDEVICE_OBJECT> devices;
  {
    ShutdownList& list = Notified();
    std::lock_guard lock(list.mutex);
    devices = list.devices;
    for (PDEVICE_OBJECT device : devices) ObReferenceObject(device);
  }
  const std::vector<PDEVICE_OBJECT> fileSystems = ReferencedFileSystems();
  devices.insert(devices.end(), fileSystems.begin(), fileSystems.end());
  for (PDEVICE_OBJECT device : devices) {
    SendShutdown(device);
    ObDereferenceObject(device);
  }
}

}  // namespace jov::kernel
