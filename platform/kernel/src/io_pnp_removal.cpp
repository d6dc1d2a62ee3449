// The removal of a device (kernel/pnp.h): the queries, the removal requests and their notifications.
//
// A removal request goes where the device's users are: to the volume mounted on the device when there
// is one (through its filters to its file system, which passes the request down to the device), else
// to the top of the device's own stack. The volume met by the query (or by the surprise removal) is
// remembered, so the request that follows reaches the same volume even when its file system already
// swapped the device's VPB; a volume deleted meanwhile is forgotten (ForgetRemovalOf).
//
// The plug-and-play manager works on a system thread of its own: drivers and registrations see the
// system process in kernel mode, whoever asked for the removal.
//
// While a removal is pending the device's VPB carries VPB_REMOVE_PENDING, so that no open slips in
// between the query and the removal; a cancel takes the mark away again.
#include <functional>
#include <map>
#include <mutex>

#include "io_internal.h"
#include "kernel/filter_frame.h"
#include "kernel/pnp.h"
#include "kernel/ps.h"

namespace jov::kernel {
namespace {

// Runs the work on a new system thread and waits for it (on the calling thread when none can start).
void OnSystemThread(const std::function<void()>& work) {
  HANDLE thread = nullptr;
  auto start = [](PVOID context) { (*static_cast<const std::function<void()>*>(context))(); };
  if (!NT_SUCCESS(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, start,
                                       const_cast<std::function<void()>*>(&work)))) {
    work();
    return;
  }
  KeWaitForSingleObject(jov::PsThreadFromHandle(thread), Executive, KernelMode, FALSE, nullptr);
  jov::PsCloseThreadHandle(thread);
}

struct Removal {
  PDEVICE_OBJECT volume = nullptr;  // met by the query or the surprise removal (referenced)
  bool surprised = false;           // its users were told already
};

struct Removals {
  std::mutex mutex;
  std::map<PDEVICE_OBJECT, Removal> devices;
};

Removals& TheRemovals() {
  static auto* removals = new Removals;
  return *removals;
}

void MarkRemovePending(PDEVICE_OBJECT device, bool pending) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  if (device->Vpb) {
    if (pending) {
      device->Vpb->Flags |= VPB_REMOVE_PENDING;
    } else {
      device->Vpb->Flags &= ~VPB_REMOVE_PENDING;
    }
  }
  IoReleaseVpbSpinLock(irql);
}

// Remembers the volume mounted on the device now (none: nothing), referenced.
void RememberVolume(PDEVICE_OBJECT device, bool surprised) {
  PDEVICE_OBJECT volume = nullptr;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  if (device->Vpb && (device->Vpb->Flags & VPB_MOUNTED) && device->Vpb->DeviceObject) {
    volume = device->Vpb->DeviceObject;
    ObReferenceObject(volume);
  }
  IoReleaseVpbSpinLock(irql);
  Removals& removals = TheRemovals();
  std::lock_guard lock(removals.mutex);
  Removal& removal = removals.devices[device];
  if (removal.volume) ObDereferenceObject(removal.volume);
  removal.volume = volume;
  removal.surprised = surprised;
}

bool Surprised(PDEVICE_OBJECT device) {
  Removals& removals = TheRemovals();
  std::lock_guard lock(removals.mutex);
  auto it = removals.devices.find(device);
  return it != removals.devices.end() && it->second.surprised;
}

// The remembered volume, referenced for the caller (nullptr: none, or deleted since).
PDEVICE_OBJECT ReferenceRememberedVolume(PDEVICE_OBJECT device) {
  Removals& removals = TheRemovals();
  std::lock_guard lock(removals.mutex);
  auto it = removals.devices.find(device);
  if (it == removals.devices.end() || !it->second.volume) return nullptr;
  ObReferenceObject(it->second.volume);
  return it->second.volume;
}

void ForgetRemoval(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT volume = nullptr;
  {
    Removals& removals = TheRemovals();
    std::lock_guard lock(removals.mutex);
    auto it = removals.devices.find(device);
    if (it == removals.devices.end()) return;
    volume = it->second.volume;
    removals.devices.erase(it);
  }
  if (volume) ObDereferenceObject(volume);
}

// Sends a plug-and-play request of the minor function to the device's remembered volume, else to the
// device's stack, and waits for it. After a removal the volume's filters let it go.
NTSTATUS SendRemovalRequest(PDEVICE_OBJECT device, UCHAR minor) {
  KernelModeScope kernelCall;
  PDEVICE_OBJECT volume = ReferenceRememberedVolume(device);
  PDEVICE_OBJECT target = IoGetAttachedDevice(volume ? volume : device);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (PIRP irp = NewRequest(target, IRP_MJ_PNP, minor, nullptr)) {
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STATUS_BLOCK result{};
    status = SendRequest(target, irp, &result);
  }
  if (volume) {
    if (minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL) {
      // Also when its file system deleted the volume meanwhile (the reference keeps the device's
      // address): the filters may still be letting go of it on another thread, and the removal
      // returns once they did.
      if (VolumeFilterFrame* frame = GetVolumeFilterFrame()) frame->VolumeRemoved(volume);
    }
    ObDereferenceObject(volume);
  }
  return status;
}

NTSTATUS QueryRemove(PDEVICE_OBJECT device) {
  NTSTATUS status = QueryRemoveTargetRegistrations(device);
  if (!NT_SUCCESS(status)) return status;
  MarkRemovePending(device, true);
  RememberVolume(device, false);
  status = SendRemovalRequest(device, IRP_MN_QUERY_REMOVE_DEVICE);
  if (NT_SUCCESS(status)) return STATUS_SUCCESS;
  // Opens work again for the cancel: a driver that let go of the volume for the query opens it again.
  MarkRemovePending(device, false);
  SendRemovalRequest(device, IRP_MN_CANCEL_REMOVE_DEVICE);
  ForgetRemoval(device);
  NotifyTargetRegistrations(device, GUID_TARGET_DEVICE_REMOVE_CANCELLED);
  return status;
}

void Remove(PDEVICE_OBJECT device) {
  const bool told = Surprised(device);
  MarkRemovePending(device, true);
  SendRemovalRequest(device, IRP_MN_REMOVE_DEVICE);
  // The file system may have swapped in a fresh VPB; it stays closed to opens as well.
  MarkRemovePending(device, true);
  ForgetRemoval(device);
  if (told) return;
  NotifyTargetRegistrations(device, GUID_TARGET_DEVICE_REMOVE_COMPLETE);
  DisableDeviceInterfaces(device);
}

void SurpriseRemove(PDEVICE_OBJECT device) {
  MarkRemovePending(device, true);
  RememberVolume(device, true);
  SendRemovalRequest(device, IRP_MN_SURPRISE_REMOVAL);
  MarkRemovePending(device, true);
  NotifyTargetRegistrations(device, GUID_TARGET_DEVICE_REMOVE_COMPLETE);
  DisableDeviceInterfaces(device);
}

}  // namespace

void ForgetRemovalOf(PDEVICE_OBJECT deleted) {
  ForgetRemoval(deleted);
  Removals& removals = TheRemovals();
  std::lock_guard lock(removals.mutex);
  for (auto& [device, removal] : removals.devices) {
    if (removal.volume != deleted) continue;
    removal.volume = nullptr;
    ObDereferenceObject(deleted);
  }
}

NTSTATUS QueryRemoveDevice(PDEVICE_OBJECT device) {
  if (!device) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  OnSystemThread([&] { status = QueryRemove(device); });
  return status;
}

void RemoveDevice(PDEVICE_OBJECT device) {
  if (device) OnSystemThread([&] { Remove(device); });
}

void SurpriseRemoveDevice(PDEVICE_OBJECT device) {
  if (device) OnSystemThread([&] { SurpriseRemove(device); });
}

}  // namespace jov::kernel
