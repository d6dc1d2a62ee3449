// Device interfaces, their change notifications and the devices' hardware keys (kernel/pnp.h).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "io_internal.h"
#include "kernel/pnp.h"
#include "kernel/zw.h"

namespace {

struct Interface {
  PDEVICE_OBJECT device;
  GUID cls;
  std::u16string link;
  bool enabled = false;
};

struct Registration {
  IO_NOTIFICATION_EVENT_CATEGORY category = EventCategoryDeviceInterfaceChange;
  GUID cls{};                         // an interface change's class
  PFILE_OBJECT fileObject = nullptr;  // a target device change's file object and its target (referenced)
  PDEVICE_OBJECT target = nullptr;
  PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback = nullptr;
  PVOID context = nullptr;
  std::vector<std::thread::id> runners;  // the threads in the callback now
  bool gone = false;
};

struct PnpState {
  std::mutex mutex;
  std::condition_variable idle;
  std::list<std::shared_ptr<Registration>> registrations;
  std::vector<Interface> interfaces;
  std::map<PDEVICE_OBJECT, std::u16string> instances;
};

PnpState& State() {
  static auto* state = new PnpState;
  return *state;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

std::u16string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return jov::Utf8ToUtf16(text);
}

// Runs a registration's callback unless it is unregistered (then success); no lock is held meanwhile.
NTSTATUS Call(const std::shared_ptr<Registration>& r, PVOID notification) {
  PnpState& state = State();
  {
    std::lock_guard lock(state.mutex);
    if (r->gone) return STATUS_SUCCESS;
    r->runners.push_back(std::this_thread::get_id());
  }
  const NTSTATUS status = r->callback(notification, r->context);
  std::lock_guard lock(state.mutex);
  r->runners.erase(std::find(r->runners.begin(), r->runners.end(), std::this_thread::get_id()));
  state.idle.notify_all();
  return status;
}

// Tells every registration of the class; none is called after its unregistration returned.
void Notify(const GUID& cls, const GUID& event, const std::u16string& link, const std::shared_ptr<Registration>& only) {
  PnpState& state = State();
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(state.mutex);
    if (only) {
      targets.push_back(only);
    } else {
      for (const auto& r : state.registrations) {
        if (r->category == EventCategoryDeviceInterfaceChange && SameGuid(r->cls, cls)) targets.push_back(r);
      }
    }
  }
  std::u16string copy = link;
  UNICODE_STRING name = jov::MakeUnicodeString(copy);
  for (const auto& r : targets) {
    DEVICE_INTERFACE_CHANGE_NOTIFICATION notification{1, sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION), event, cls,
                                                       &name};
    Call(r, &notification);
  }
}

// The target-device registrations of a device, oldest first.
std::vector<std::shared_ptr<Registration>> TargetRegistrations(PDEVICE_OBJECT device) {
  PnpState& state = State();
  std::lock_guard lock(state.mutex);
  std::vector<std::shared_ptr<Registration>> result;
  for (const auto& r : state.registrations) {
    if (r->category == EventCategoryTargetDeviceChange && r->target == device) result.push_back(r);
  }
  return result;
}

NTSTATUS TellTarget(const std::shared_ptr<Registration>& r, const GUID& event) {
  TARGET_DEVICE_REMOVAL_NOTIFICATION notification{1, sizeof(TARGET_DEVICE_REMOVAL_NOTIFICATION), event, r->fileObject};
  return Call(r, &notification);
}

NTSTATUS RegisterTargetDevice(const std::shared_ptr<Registration>& registration) {
  PDEVICE_OBJECT target = nullptr;
  NTSTATUS status = IoGetRelatedTargetDevice(registration->fileObject, &target);
  if (!NT_SUCCESS(status)) return status;
  registration->target = target;
  PnpState& state = State();
  std::lock_guard lock(state.mutex);
  state.registrations.push_back(registration);
  return STATUS_SUCCESS;
}

// Turns the interface at `index` on or off and tells the registrations (the lock is given up first).
NTSTATUS ChangeState(std::unique_lock<std::mutex>& lock, size_t index, bool enable) {
  PnpState& state = State();
  Interface& entry = state.interfaces[index];
  if (entry.enabled == enable) return STATUS_SUCCESS;
  std::u16string link = entry.link;
  const GUID cls = entry.cls;
  UNICODE_STRING linkName = jov::MakeUnicodeString(link);
  if (enable) {
    UNICODE_STRING deviceName = entry.device->DeviceName;
    NTSTATUS status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) return status;
  } else {
    IoDeleteSymbolicLink(&linkName);
  }
  entry.enabled = enable;
  lock.unlock();
  Notify(cls, enable ? GUID_DEVICE_INTERFACE_ARRIVAL : GUID_DEVICE_INTERFACE_REMOVAL, link, nullptr);
  lock.lock();
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory, ULONG EventCategoryFlags,
                                        PVOID EventCategoryData, PDRIVER_OBJECT, PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine,
                                        PVOID Context, PVOID* NotificationEntry) {
  *NotificationEntry = nullptr;
  if (EventCategory != EventCategoryDeviceInterfaceChange && EventCategory != EventCategoryTargetDeviceChange) {
    return STATUS_NOT_IMPLEMENTED;
  }
  if (!EventCategoryData || !CallbackRoutine) return STATUS_INVALID_PARAMETER;
  auto registration = std::make_shared<Registration>();
  registration->category = EventCategory;
  registration->callback = CallbackRoutine;
  registration->context = Context;
  if (EventCategory == EventCategoryTargetDeviceChange) {
    registration->fileObject = static_cast<PFILE_OBJECT>(EventCategoryData);
    NTSTATUS status = RegisterTargetDevice(registration);
    if (NT_SUCCESS(status)) *NotificationEntry = registration.get();
    return status;
  }
  registration->cls = *static_cast<const GUID*>(EventCategoryData);
  PnpState& state = State();
  std::vector<std::u16string> present;
  {
    std::lock_guard lock(state.mutex);
    state.registrations.push_back(registration);
    if (EventCategoryFlags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES) {
      for (const auto& entry : state.interfaces) {
        if (entry.enabled && SameGuid(entry.cls, registration->cls)) present.push_back(entry.link);
      }
    }
  }
  *NotificationEntry = registration.get();
  for (const auto& link : present) Notify(registration->cls, GUID_DEVICE_INTERFACE_ARRIVAL, link, registration);
  return STATUS_SUCCESS;
}

NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID NotificationEntry) {
  PnpState& state = State();
  std::unique_lock lock(state.mutex);
  for (auto it = state.registrations.begin(); it != state.registrations.end(); ++it) {
    if (it->get() != NotificationEntry) continue;
    std::shared_ptr<Registration> registration = *it;
    registration->gone = true;
    state.registrations.erase(it);
    // A callback that unregisters itself does not wait for itself.
    state.idle.wait(lock, [&] {
      return std::all_of(registration->runners.begin(), registration->runners.end(),
                         [](std::thread::id id) { return id == std::this_thread::get_id(); });
    });
    lock.unlock();
    if (registration->target) ObDereferenceObject(registration->target);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry) {
  return IoUnregisterPlugPlayNotificationEx(NotificationEntry);
}

NTSTATUS IoGetRelatedTargetDevice(PFILE_OBJECT FileObject, PDEVICE_OBJECT* DeviceObject) {
  *DeviceObject = nullptr;
  if (!FileObject) return STATUS_INVALID_PARAMETER;
  jov::kernel::KernelModeScope kernelCall;
  PDEVICE_OBJECT top = IoGetRelatedDeviceObject(FileObject);
  PIRP irp = jov::kernel::NewRequest(top, IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS, FileObject);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  QueryDeviceRelationsType(IoGetNextIrpStackLocation(irp)) = TargetDeviceRelation;
  IO_STATUS_BLOCK result{};
  NTSTATUS status = jov::kernel::SendRequest(top, irp, &result);
  auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(result.Information);
  if (!NT_SUCCESS(status)) return status;
  if (!relations) return STATUS_INVALID_DEVICE_REQUEST;
  for (ULONG i = 1; i < relations->Count; ++i) ObDereferenceObject(relations->Objects[i]);
  *DeviceObject = relations->Count ? relations->Objects[0] : nullptr;
  ExFreePool(relations);
  return *DeviceObject ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  if (!PhysicalDeviceObject || !InterfaceClassGuid || !SymbolicLinkName) return STATUS_INVALID_PARAMETER;
  if (!(PhysicalDeviceObject->Flags & DO_DEVICE_HAS_NAME)) return STATUS_INVALID_DEVICE_REQUEST;
  PnpState& state = State();
  std::lock_guard lock(state.mutex);
  auto instance = state.instances.find(PhysicalDeviceObject);
  if (instance == state.instances.end()) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string link = u"\\??\\" + instance->second;
  for (size_t i = 4; i < link.size(); ++i) {
    if (link[i] == u'\\') link[i] = u'#';
  }
  link += u'#';
  link += GuidText(*InterfaceClassGuid);
  if (ReferenceString && ReferenceString->Length) {
    link += u'\\';
    link += jov::View(*ReferenceString);
  }
  bool known = false;
  for (const auto& entry : state.interfaces) known = known || entry.link == link;
  if (!known) state.interfaces.push_back({PhysicalDeviceObject, *InterfaceClassGuid, link, false});
  const USHORT bytes = static_cast<USHORT>(link.size() * sizeof(WCHAR));
  auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), jov::PoolTag("PnpL")));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(buffer, link.data(), bytes);
  buffer[link.size()] = 0;
  SymbolicLinkName->Buffer = buffer;
  SymbolicLinkName->Length = bytes;
  SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  if (!SymbolicLinkName) return STATUS_INVALID_PARAMETER;
  const std::u16string link(jov::View(*SymbolicLinkName));
  PnpState& state = State();
  std::unique_lock lock(state.mutex);
  for (size_t i = 0; i < state.interfaces.size(); ++i) {
    if (jov::kernel::AsciiLowercase(state.interfaces[i].link) == jov::kernel::AsciiLowercase(link)) return ChangeState(lock, i, Enable != FALSE);
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey) {
  *DeviceRegKey = nullptr;
  if (DevInstKeyType != PLUGPLAY_REGKEY_DEVICE) return STATUS_INVALID_PARAMETER;
  std::u16string path;
  {
    PnpState& state = State();
    std::lock_guard lock(state.mutex);
    auto instance = state.instances.find(DeviceObject);
    if (instance == state.instances.end()) return STATUS_INVALID_DEVICE_REQUEST;
    path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + instance->second + u"\\Device Parameters";
  }
  UNICODE_STRING name = jov::MakeUnicodeString(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwCreateKey(DeviceRegKey, DesiredAccess, &attributes, 0, nullptr, 0, nullptr);
}

namespace jov::kernel {

void SetDeviceInstancePath(PDEVICE_OBJECT device, std::u16string_view instancePath) {
  PnpState& state = State();
  std::lock_guard lock(state.mutex);
  state.instances[device] = std::u16string(instancePath);
}

NTSTATUS QueryRemoveTargetRegistrations(PDEVICE_OBJECT device) {
  std::vector<std::shared_ptr<Registration>> agreed;
  for (const auto& r : TargetRegistrations(device)) {
    const NTSTATUS status = TellTarget(r, GUID_TARGET_DEVICE_QUERY_REMOVE);
    if (!NT_SUCCESS(status)) {
      for (const auto& told : agreed) TellTarget(told, GUID_TARGET_DEVICE_REMOVE_CANCELLED);
      return status;
    }
    agreed.push_back(r);
  }
  return STATUS_SUCCESS;
}

void NotifyTargetRegistrations(PDEVICE_OBJECT device, const GUID& event) {
  for (const auto& r : TargetRegistrations(device)) TellTarget(r, event);
}

void DisableDeviceInterfaces(PDEVICE_OBJECT device) {
  PnpState& state = State();
  std::unique_lock lock(state.mutex);
  // The list may change while the lock is given up: each pass looks for the next interface still on.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < state.interfaces.size(); ++i) {
      if (state.interfaces[i].device == device && state.interfaces[i].enabled) {
        ChangeState(lock, i, false);
        changed = true;
        break;
      }
    }
  }
}

void ForgetPnpDevice(PDEVICE_OBJECT device) {
  PnpState& state = State();
  std::unique_lock lock(state.mutex);
  for (size_t i = 0; i < state.interfaces.size();) {
    if (state.interfaces[i].device != device) {
      ++i;
      continue;
    }
    ChangeState(lock, i, false);
    state.interfaces.erase(state.interfaces.begin() + static_cast<std::ptrdiff_t>(i));
  }
  state.instances.erase(device);
}

}  // namespace jov::kernel
