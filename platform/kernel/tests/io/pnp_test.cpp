// Device interfaces and their notifications: existing interfaces at registration when asked,
// arrivals and removals of the class only, nothing after unregistration, the interfaces of a deleted
// device gone; the device's hardware key.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "registry/constants.h"
#include "testsupport/temp_machine.h"

namespace {

struct Seen {
  std::mutex mutex;
  std::vector<std::string> events;  // "+link" or "-link"
};

NTSTATUS Record(PVOID notification, PVOID context) {
  auto* change = static_cast<DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notification);
  auto* seen = static_cast<Seen*>(context);
  const bool arrival = std::memcmp(&change->Event, &GUID_DEVICE_INTERFACE_ARRIVAL, sizeof(GUID)) == 0;
  std::lock_guard lock(seen->mutex);
  seen->events.push_back((arrival ? "+" : "-") + jov::Utf16ToUtf8(jov::View(*change->SymbolicLinkName)));
  return STATUS_SUCCESS;
}

NTSTATUS NoDispatch(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

class PnpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    driverName_ = u"\\Driver\\PnpTest" + jov::Utf8ToUtf16(std::to_string(serial++));
    UNICODE_STRING name = jov::MakeUnicodeString(driverName_);
    ASSERT_EQ(IoCreateDriver(&name, NoDispatch), STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(driverName_);
  }
  void TearDown() override { jov::kernel::UnloadDriver(driver_); }

  PDEVICE_OBJECT Device(const std::u16string& name, const std::u16string& instance) {
    std::u16string copy = name;
    UNICODE_STRING deviceName = jov::MakeUnicodeString(copy);
    PDEVICE_OBJECT device = nullptr;
    EXPECT_EQ(IoCreateDevice(driver_, 0, &deviceName, FILE_DEVICE_DISK, 0, FALSE, &device), STATUS_SUCCESS);
    jov::kernel::SetDeviceInstancePath(device, instance);
    return device;
  }
  std::u16string Publish(PDEVICE_OBJECT device, const GUID& cls) {
    UNICODE_STRING link{};
    EXPECT_EQ(IoRegisterDeviceInterface(device, &cls, nullptr, &link), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    std::u16string text(jov::View(link));
    RtlFreeUnicodeString(&link);
    return text;
  }

  std::u16string driverName_;
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(PnpTest, InterfacesArriveAndLeave) {
  PDEVICE_OBJECT usb = Device(u"\\Device\\PnpCdRom0", u"USB\\Vid_3A5C&Pid_0112\\ZV000042");
  const std::u16string present = Publish(usb, GUID_DEVINTERFACE_DISK);
  EXPECT_EQ(present, u"\\??\\USB#Vid_3A5C&Pid_0112#ZV000042#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");

  Seen withExisting, newOnly;
  PVOID first = nullptr, second = nullptr;
  GUID disk = GUID_DEVINTERFACE_DISK;
  ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange,
                                           PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES, &disk, driver_, Record,
                                           &withExisting, &first),
            STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0, &disk, driver_, Record, &newOnly,
                                           &second),
            STATUS_SUCCESS);
  EXPECT_EQ(withExisting.events, std::vector<std::string>{"+" + jov::Utf16ToUtf8(present)});
  EXPECT_TRUE(newOnly.events.empty());

  // Another class is not told; a new disk arrives for both; the first leaves after unregistration.
  PDEVICE_OBJECT scsi = Device(u"\\Device\\PnpCdRom1", u"SCSI\\Optical&Ven_ZARV&Prod_VMT-K12F\\1");
  Publish(scsi, GUID_DEVINTERFACE_USB_DEVICE);
  const std::u16string second_disk = Publish(scsi, GUID_DEVINTERFACE_DISK);
  EXPECT_EQ(newOnly.events, std::vector<std::string>{"+" + jov::Utf16ToUtf8(second_disk)});
  EXPECT_EQ(IoUnregisterPlugPlayNotification(second), STATUS_SUCCESS);
  EXPECT_EQ(IoUnregisterPlugPlayNotification(second), STATUS_INVALID_PARAMETER);
  IoDeleteDevice(scsi);  // its interfaces go off
  EXPECT_EQ(withExisting.events.back(), "-" + jov::Utf16ToUtf8(second_disk));
  EXPECT_EQ(newOnly.events.size(), 1u) << "nothing after unregistration";

  UNICODE_STRING unknown = jov::MakeUnicodeString(u"\\??\\nothing");
  EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(IoUnregisterPlugPlayNotification(first), STATUS_SUCCESS);
  PVOID none = nullptr;
  EXPECT_EQ(IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, &disk, driver_, Record, &newOnly, &none),
            STATUS_NOT_IMPLEMENTED);
}

TEST_F(PnpTest, TheHardwareKeyIsTheDevicesOwn) {
  jov::testing::TempMachine machine;
  PDEVICE_OBJECT device = Device(u"\\Device\\PnpCdRom2", u"USB\\Vid_3A5C&Pid_0310\\ZV000077");
  HANDLE key = nullptr;
  ASSERT_EQ(IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  UNICODE_STRING label = jov::MakeUnicodeString(u"Label");
  const char16_t value[] = u"VMT-K310U";
  ASSERT_EQ(ZwSetValueKey(key, &label, 0, REG_SZ, const_cast<char16_t*>(value), sizeof(value)), STATUS_SUCCESS);
  ZwClose(key);
  ASSERT_EQ(IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key), STATUS_SUCCESS);
  alignas(8) UCHAR buffer[128];
  ULONG returned = 0;
  EXPECT_EQ(ZwQueryValueKey(key, &label, KeyValuePartialInformation, buffer, sizeof buffer, &returned), STATUS_SUCCESS);
  ZwClose(key);
  EXPECT_EQ(IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key), STATUS_INVALID_PARAMETER);
  PDEVICE_OBJECT anonymous = nullptr;
  ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &anonymous), STATUS_SUCCESS);
  EXPECT_EQ(IoOpenDeviceRegistryKey(anonymous, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key), STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace
