// The machine's units show their drives' device interfaces: a registration that includes existing
// interfaces sees each unit's disk interface in its bus's form, and the unit's hardware key opens.
#include <mutex>

#include "base/text.h"
#include "host_fixture.h"
#include "kernel/pnp.h"
#include "registry/constants.h"

namespace {

class DeviceInterfacesTest : public HostFixture {};

NTSTATUS Collect(PVOID notification, PVOID context) {
  auto* change = static_cast<DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notification);
  static_cast<std::vector<std::string>*>(context)->push_back(jov::Utf16ToUtf8(jov::View(*change->SymbolicLinkName)));
  return STATUS_SUCCESS;
}

TEST_F(DeviceInterfacesTest, EachUnitShowsItsDiskInterface) {
  jov::emu::UnitConfig usb;
  usb.name = "unit1";
  usb.driveType = 7;  // VMT-K12U
  usb.serial = "ZV000099";
  jov::emu::WriteUnitConfig(usb);
  Boot();
  std::vector<std::string> disks, usbDevices;
  PVOID diskEntry = nullptr, usbEntry = nullptr;
  GUID disk = GUID_DEVINTERFACE_DISK, usbClass = GUID_DEVINTERFACE_USB_DEVICE;
  ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange,
                                           PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES, &disk, nullptr,
                                           Collect, &disks, &diskEntry),
            STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange,
                                           PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES, &usbClass, nullptr,
                                           Collect, &usbDevices, &usbEntry),
            STATUS_SUCCESS);
  EXPECT_EQ(disks, (std::vector<std::string>{
                       "\\??\\SCSI#Optical&Ven_ZARV&Prod_VMT-K310F#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                       "\\??\\USB#Vid_3A5C&Pid_0112#ZV000099#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}));
  EXPECT_EQ(usbDevices, (std::vector<std::string>{
                            "\\??\\USB#Vid_3A5C&Pid_0112#ZV000099#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}));
  HANDLE key = nullptr;
  ASSERT_EQ(IoOpenDeviceRegistryKey(machineKernel_->units()[0].device, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key),
            STATUS_SUCCESS);
  ZwClose(key);

  // The target device of the unit's device is the device itself.
  PDEVICE_OBJECT device = machineKernel_->units()[0].device;
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_PNP;
  stack->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
  QueryDeviceRelationsType(stack) = TargetDeviceRelation;
  IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE,
                         TRUE, TRUE);
  IoCallDriver(device, irp);
  ASSERT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(irp->IoStatus.Information);
  IoFreeIrp(irp);
  ASSERT_NE(relations, nullptr);
  EXPECT_EQ(relations->Count, 1u);
  EXPECT_EQ(relations->Objects[0], device);
  ObDereferenceObject(relations->Objects[0]);
  ExFreePool(relations);

  // The machine's stop takes the interfaces away.
  disks.clear();
  Halt();
  EXPECT_EQ(disks.size(), 2u);
  IoUnregisterPlugPlayNotification(diskEntry);
  IoUnregisterPlugPlayNotification(usbEntry);
}

}  // namespace
