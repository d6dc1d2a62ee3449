// Device interfaces and their notifications: existing interfaces at registration when asked,
// arrivals and removals of the class only, nothing after unregistration, the interfaces of a deleted
// device gone; the device's hardware key. The removal of a device: its target-device registrations
// and its stack asked, a refusal cancelled, removal and surprise removal told.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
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
  EXPECT_EQ(IoRegisterPlugPlayNotification(EventCategoryHardwareProfileChange, 0, &disk, driver_, Record, &newOnly, &none),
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

// A device's stack for the removal tests: it records the plug-and-play requests it gets and refuses a
// query when told to; its target device is itself.
struct Stack {
  std::mutex mutex;
  std::vector<std::string> requests;
  bool refuseQuery = false;
};
Stack* g_stack = nullptr;

NTSTATUS Agree(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS StackPnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_DEVICE_RELATIONS: {
      auto* relations = static_cast<DEVICE_RELATIONS*>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), 'tseT'));
      relations->Count = 1;
      relations->Objects[0] = device;
      ObReferenceObject(device);
      irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
      break;
    }
    default: {
      static const std::map<UCHAR, std::string> kNames = {{IRP_MN_QUERY_REMOVE_DEVICE, "query"},
                                                          {IRP_MN_REMOVE_DEVICE, "remove"},
                                                          {IRP_MN_CANCEL_REMOVE_DEVICE, "cancel"},
                                                          {IRP_MN_SURPRISE_REMOVAL, "surprise"}};
      std::lock_guard lock(g_stack->mutex);
      g_stack->requests.push_back(kNames.at(stack->MinorFunction) +
                                  (PsGetCurrentProcessId() == reinterpret_cast<HANDLE>(4) ? "" : " (not system)"));
      if (stack->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE && g_stack->refuseQuery) status = STATUS_DEVICE_BUSY;
    }
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// A registration on a handle of the device; it refuses a query when told to.
struct Watcher {
  std::mutex mutex;
  std::vector<std::string> events;
  bool refuse = false;

  static NTSTATUS Changed(PVOID notification, PVOID context) {
    auto* self = static_cast<Watcher*>(context);
    const auto* change = static_cast<TARGET_DEVICE_REMOVAL_NOTIFICATION*>(notification);
    auto is = [&](const GUID& event) { return std::memcmp(&change->Event, &event, sizeof(GUID)) == 0; };
    std::lock_guard lock(self->mutex);
    self->events.push_back(is(GUID_TARGET_DEVICE_QUERY_REMOVE)       ? "query"
                           : is(GUID_TARGET_DEVICE_REMOVE_CANCELLED) ? "cancelled"
                           : is(GUID_TARGET_DEVICE_REMOVE_COMPLETE)  ? "complete"
                                                                     : "other");
    return self->refuse && is(GUID_TARGET_DEVICE_QUERY_REMOVE) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  }
};

class RemovalTest : public PnpTest {
 protected:
  void SetUp() override {
    PnpTest::SetUp();
    g_stack = &stack_;
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) driver_->MajorFunction[major] = Agree;
    driver_->MajorFunction[IRP_MJ_PNP] = StackPnp;
    static int serial = 0;
    name_ = u"\\Device\\PnpRemoval" + jov::Utf8ToUtf16(std::to_string(serial++));
    device_ = Device(name_, u"USB\\Vid_3A5C&Pid_0112\\ZV0000" + jov::Utf8ToUtf16(std::to_string(serial)));
    link_ = Publish(device_, GUID_DEVINTERFACE_DISK);
    ASSERT_EQ(Open(&handle_), STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle_, 0, IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, object, driver_, Watcher::Changed,
                                             &watcher_, &entry_),
              STATUS_SUCCESS);
    ObDereferenceObject(object);
    GUID disk = GUID_DEVINTERFACE_DISK;
    ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0, &disk, driver_, Record,
                                             &interfaces_, &interfacesEntry_),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    IoUnregisterPlugPlayNotification(interfacesEntry_);
    IoUnregisterPlugPlayNotification(entry_);
    ZwClose(handle_);
    PnpTest::TearDown();
    g_stack = nullptr;
  }
  NTSTATUS Open(HANDLE* handle) {
    UNICODE_STRING name = jov::MakeUnicodeString(name_);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    return ZwCreateFile(handle, FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, 0, FILE_SHARE_READ, FILE_OPEN, 0,
                        nullptr, 0);
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(stack_.mutex);
    return stack_.requests;
  }

  Stack stack_;
  Watcher watcher_;
  Seen interfaces_;
  std::u16string name_, link_;
  PDEVICE_OBJECT device_ = nullptr;
  HANDLE handle_ = nullptr;
  PVOID entry_ = nullptr, interfacesEntry_ = nullptr;
};

// A query refused by a registration never reaches the stack; one the stack refuses is cancelled there
// and for the registrations. The device serves opens again either way.
TEST_F(RemovalTest, ARefusedQueryIsCancelled) {
  watcher_.refuse = true;
  EXPECT_EQ(jov::kernel::QueryRemoveDevice(device_), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Requests().empty());
  watcher_.refuse = false;
  stack_.refuseQuery = true;
  EXPECT_EQ(jov::kernel::QueryRemoveDevice(device_), STATUS_DEVICE_BUSY);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"query", "cancel"}));
  EXPECT_EQ(watcher_.events, (std::vector<std::string>{"query", "query", "cancelled"}));
  HANDLE again = nullptr;
  ASSERT_EQ(Open(&again), STATUS_SUCCESS);
  ZwClose(again);
  EXPECT_TRUE(interfaces_.events.empty());
}

// An agreed query closes the device to opens; the removal is told to the stack, the registrations and
// the interface's watchers.
TEST_F(RemovalTest, AnAgreedQueryIsFollowedByTheRemoval) {
  ASSERT_EQ(jov::kernel::QueryRemoveDevice(device_), STATUS_SUCCESS);
  HANDLE again = nullptr;
  EXPECT_EQ(Open(&again), STATUS_NO_SUCH_DEVICE);
  jov::kernel::RemoveDevice(device_);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"query", "remove"}));
  EXPECT_EQ(watcher_.events, (std::vector<std::string>{"query", "complete"}));
  EXPECT_EQ(interfaces_.events, std::vector<std::string>{"-" + jov::Utf16ToUtf8(link_)});
}

// A surprise removal asks nobody; the removal that follows is told to the stack only.
TEST_F(RemovalTest, ASurpriseRemovalAsksNobody) {
  jov::kernel::SurpriseRemoveDevice(device_);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"surprise"}));
  EXPECT_EQ(watcher_.events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(interfaces_.events.size(), 1u);
  HANDLE again = nullptr;
  EXPECT_EQ(Open(&again), STATUS_NO_SUCH_DEVICE);
  jov::kernel::RemoveDevice(device_);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"surprise", "remove"}));
  EXPECT_EQ(watcher_.events.size(), 1u);
  EXPECT_EQ(interfaces_.events.size(), 1u);
}

}  // namespace
