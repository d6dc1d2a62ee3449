// The machine's units show their drives' device interfaces: a registration that includes existing
// interfaces sees each unit's disk interface in its bus's form, and the unit's hardware key opens.
#include <mutex>

#include "base/text.h"
#include "host_fixture.h"
#include "jovmf.h"
#include "kernel/pnp.h"
#include "kernel/zw.h"
#include "registry/constants.h"
#include "registry/store.h"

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

// A value of the drive's hardware key ("" when it is missing).
std::u16string HardwareValue(const std::u16string& instancePath, const char16_t* name) {
  jov::registry::Key key;
  const std::u16string path =
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + instancePath + u"\\Device Parameters";
  if (jov::registry::OpenKey(path, &key) != STATUS_SUCCESS) return u"";
  jov::registry::Value value;
  if (key.QueryValue(name, &value) != STATUS_SUCCESS) return u"";
  return std::u16string(reinterpret_cast<const char16_t*>(value.data.data()), value.data.size() / 2);
}

// With an icon folder in the settings, each of the product's drives gets its label and its two icons
// in its hardware key (what Explorer shows), the drives there at the filter's start and those that
// arrive later; a label already there stays. Without the folder no drive is followed.
TEST_F(DeviceInterfacesTest, ProductDrivesGetTheirLabelAndIconsFromTheIconFolder) {
  const std::u16string scsi = u"SCSI\\Optical&Ven_ZARV&Prod_VMT-K310F\\0";
  Boot();
  EXPECT_EQ(jov::jovmf::Globals.DriveArrivalEntry[0], nullptr);
  EXPECT_EQ(HardwareValue(scsi, u"Icons"), u"");
  Halt();

  const std::u16string folder = u"C:\\icons\\";
  jov::registry::Key settings;
  ASSERT_EQ(jov::registry::CreateKey(
                u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings",
                &settings),
            STATUS_SUCCESS);
  ASSERT_EQ(settings.SetValue(u"IconFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * 2), STATUS_SUCCESS);
  jov::registry::Key hardware;
  ASSERT_EQ(jov::registry::CreateKey(
                u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + scsi + u"\\Device Parameters", &hardware),
            STATUS_SUCCESS);
  const std::u16string label = u"MY DRIVE";
  ASSERT_EQ(hardware.SetValue(u"Label", REG_SZ, label.c_str(), (label.size() + 1) * 2), STATUS_SUCCESS);
  Boot();
  EXPECT_EQ(HardwareValue(scsi, u"Label"), label + u'\0');
  EXPECT_EQ(HardwareValue(scsi, u"Icons"), folder + u"VMT-K12F_disc.ico" + u'\0');
  EXPECT_EQ(HardwareValue(scsi, u"NoMediaIcons"), folder + u"VMT-K12F.ico" + u'\0');

  MakeUnit("unit1", "ZV000077", "g0", 7);  // a VMT-K12U on USB, added while the machine runs
  std::string error;
  ASSERT_EQ(machineKernel_->AddUnit("unit1", &error), STATUS_SUCCESS) << error;
  const std::u16string usb = u"USB\\Vid_3A5C&Pid_0112\\ZV000077";
  EXPECT_EQ(HardwareValue(usb, u"Label"), std::u16string(u"VMT-K12U") + u'\0');
  EXPECT_EQ(HardwareValue(usb, u"Icons"), folder + u"VMT-K12U_disc.ico" + u'\0');
  EXPECT_EQ(HardwareValue(usb, u"NoMediaIcons"), folder + u"VMT-K12U.ico" + u'\0');
}

}  // namespace
