// Plug-and-play notifications, device interfaces and the device's hardware key.
//
// A device publishes an interface of a class with IoRegisterDeviceInterface (a symbolic link
// "\??\<instance path with # for \>#{class}" to the device's name) and turns it on and off with
// IoSetDeviceInterfaceState; each change is told to the callbacks registered for the class, the
// interfaces already on at the registration too when the caller asks for them. Callbacks run in the
// thread that made the change (or registered), with no lock of this module held. A device's instance
// path ("USB\Vid_3A5C&Pid_0112\ZV000042") names its hardware key,
// "\Registry\Machine\System\CurrentControlSet\Enum\<instance path>\Device Parameters", which
// IoOpenDeviceRegistryKey opens (creating it when needed).
#pragma once

#include <string_view>

#include "kernel/io.h"

// Event identifiers of the notifications.
inline constexpr GUID GUID_DEVICE_INTERFACE_ARRIVAL = {0xCB3A4004, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_DEVICE_INTERFACE_REMOVAL = {0xCB3A4005, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
// Events of a target device (the device under a file object), told to the registrations on it.
inline constexpr GUID GUID_TARGET_DEVICE_QUERY_REMOVE = {0xCB3A4006, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_TARGET_DEVICE_REMOVE_CANCELLED = {0xCB3A4007, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_TARGET_DEVICE_REMOVE_COMPLETE = {0xCB3A4008, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
// Interface classes of the product's drives.
inline constexpr GUID GUID_DEVINTERFACE_DISK = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

enum IO_NOTIFICATION_EVENT_CATEGORY : ULONG {
  EventCategoryReserved = 0,
  EventCategoryHardwareProfileChange = 1,
  EventCategoryDeviceInterfaceChange = 2,
  EventCategoryTargetDeviceChange = 3,
};
constexpr ULONG PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES = 0x00000001;

struct DEVICE_INTERFACE_CHANGE_NOTIFICATION {
  USHORT Version;
  USHORT Size;
  GUID Event;
  GUID InterfaceClassGuid;
  PUNICODE_STRING SymbolicLinkName;
};
static_assert(sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION) == 48);

// What a target-device registration is told: the event and the file object it registered with. A
// callback that returns a failure for GUID_TARGET_DEVICE_QUERY_REMOVE refuses the removal; one that
// agrees closes what it holds open on the device (it may open again on GUID_TARGET_DEVICE_REMOVE_CANCELLED).
struct TARGET_DEVICE_REMOVAL_NOTIFICATION {
  USHORT Version;
  USHORT Size;
  GUID Event;
  PFILE_OBJECT FileObject;
};

using PDRIVER_NOTIFICATION_CALLBACK_ROUTINE = NTSTATUS (*)(PVOID NotificationStructure, PVOID Context);

// Interface change notifications of the class that EventCategoryData points to (a GUID), or
// (EventCategoryTargetDeviceChange) the removal events of the target device of the file object that
// EventCategoryData is: the device that answers IRP_MN_QUERY_DEVICE_RELATIONS (TargetDeviceRelation)
// sent for the file object, whose failure is returned. Other categories are refused with
// STATUS_NOT_IMPLEMENTED. A callback may unregister its own registration.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory, ULONG EventCategoryFlags,
                                        PVOID EventCategoryData, PDRIVER_OBJECT DriverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine, PVOID Context,
                                        PVOID* NotificationEntry);
// After it returns the callback is not called again (a call running in another thread is waited for).
NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID NotificationEntry);
NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry);

// Publishes an interface of the device (off until IoSetDeviceInterfaceState); *SymbolicLinkName gets a
// pool copy of the link, which the caller frees with RtlFreeUnicodeString. The device needs an
// instance path and a name. The same class and reference string again gives the same link.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
// Turns the interface on (arrival) or off (removal); STATUS_OBJECT_NAME_NOT_FOUND for an unknown link.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

// IRP_MJ_PNP IRP_MN_QUERY_DEVICE_RELATIONS: the relation type is the first field of the stack
// location's parameters; the answer (IoStatus.Information) is a pool block the sender frees, each
// device object in it referenced for the sender.
constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
enum DEVICE_RELATION_TYPE : ULONG {
  BusRelations = 0,
  EjectionRelations = 1,
  PowerRelations = 2,
  RemovalRelations = 3,
  TargetDeviceRelation = 4,
};
struct DEVICE_RELATIONS {
  ULONG Count;
  PDEVICE_OBJECT Objects[1];
};
inline DEVICE_RELATION_TYPE& QueryDeviceRelationsType(PIO_STACK_LOCATION Stack) {
  return *reinterpret_cast<DEVICE_RELATION_TYPE*>(&Stack->Parameters);
}

constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
// The device's hardware key (PLUGPLAY_REGKEY_DEVICE); STATUS_INVALID_DEVICE_REQUEST for a device
// without an instance path, STATUS_INVALID_PARAMETER for any other key type.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey);

// The device that answers IRP_MN_QUERY_DEVICE_RELATIONS (TargetDeviceRelation) for the file object,
// referenced for the caller.
NTSTATUS IoGetRelatedTargetDevice(PFILE_OBJECT FileObject, PDEVICE_OBJECT* DeviceObject);

namespace jov::kernel {
// The plug-and-play manager's removal of a device, in the device's own stack or, while a volume is
// mounted on it, through the volume's file system (which passes the request down to the device).
//
// QueryRemoveDevice asks the target-device registrations of the device (GUID_TARGET_DEVICE_QUERY_REMOVE)
// and then the stack (IRP_MN_QUERY_REMOVE_DEVICE). The first refusal ends the query: the stack gets
// IRP_MN_CANCEL_REMOVE_DEVICE, the registrations that agreed GUID_TARGET_DEVICE_REMOVE_CANCELLED, opens
// work again, and the refusal's status is returned. Between an agreed query and RemoveDevice new opens
// of the device fail with STATUS_NO_SUCH_DEVICE.
NTSTATUS QueryRemoveDevice(PDEVICE_OBJECT device);
// After an agreed query: IRP_MN_REMOVE_DEVICE to the stack, the volume's filters told, then
// GUID_TARGET_DEVICE_REMOVE_COMPLETE to the registrations and the device's interfaces turned off. The
// owner deletes the device afterwards.
void RemoveDevice(PDEVICE_OBJECT device);
// A device that went without asking: opens fail from now on, IRP_MN_SURPRISE_REMOVAL goes to the stack,
// the volume's filters are told, the registrations get GUID_TARGET_DEVICE_REMOVE_COMPLETE and the
// interfaces go off. Files still open on the volume stay open; their requests fail at the device. The
// owner sends RemoveDevice once it lets the device go.
void SurpriseRemoveDevice(PDEVICE_OBJECT device);

// Names the device's instance (the bus's form, e.g. "USB\Vid_3A5C&Pid_0112\ZV000042"); deleting the
// device turns its interfaces off and forgets them.
void SetDeviceInstancePath(PDEVICE_OBJECT device, std::u16string_view instancePath);
// Drops what the module keeps for a deleted device (its interfaces go off first).
void ForgetPnpDevice(PDEVICE_OBJECT device);
}  // namespace jov::kernel
