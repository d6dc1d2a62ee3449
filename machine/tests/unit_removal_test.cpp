// A unit taken off the running machine: asked first (an open file keeps it, the registrations on its
// volume hear the query and its cancel), or gone by surprise (a reader's open file fails, the host goes
// on). The unit's letter, volume and filter instance go with it.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/host_wire.h"
#include "base/text.h"
#include "host_fixture.h"
#include "jovmf.h"
#include "kernel/pnp.h"
#include "support/ymfs_data.h"
#include "win32/file.h"

namespace {

// A driver's registration on a file of a volume, as a driver that holds the volume open keeps it: it
// closes its handle when asked whether the device may go and opens again when the removal is cancelled.
struct Holder {
  std::u16string path;
  HANDLE handle = nullptr;
  PVOID entry = nullptr;
  std::mutex mutex;
  std::vector<std::string> events;
  bool refuse = false;

  ~Holder() {
    if (entry) IoUnregisterPlugPlayNotificationEx(entry);
    Close();
  }
  NTSTATUS Open() {
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    return ZwCreateFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  }
  void Close() {
    if (handle) ZwClose(handle);
    handle = nullptr;
  }
  NTSTATUS Register() {
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, 0, IoFileObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return status;
    status = IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, object, nullptr, Changed, this, &entry);
    ObDereferenceObject(object);
    return status;
  }
  // Opens the path and registers on its file.
  NTSTATUS Watch(std::u16string_view what) {
    path = what;
    const NTSTATUS status = Open();
    return NT_SUCCESS(status) ? Register() : status;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }

  static NTSTATUS Changed(PVOID notification, PVOID context) {
    auto* self = static_cast<Holder*>(context);
    const auto* change = static_cast<TARGET_DEVICE_REMOVAL_NOTIFICATION*>(notification);
    auto is = [&](const GUID& event) { return std::memcmp(&change->Event, &event, sizeof(GUID)) == 0; };
    std::string event = is(GUID_TARGET_DEVICE_QUERY_REMOVE)       ? "query remove"
                        : is(GUID_TARGET_DEVICE_REMOVE_CANCELLED) ? "remove cancelled"
                        : is(GUID_TARGET_DEVICE_REMOVE_COMPLETE)  ? "remove complete"
                                                                  : "other";
    {
      std::lock_guard lock(self->mutex);
      self->events.push_back(event);
    }
    if (event == "query remove") {
      if (self->refuse) return STATUS_UNSUCCESSFUL;
      self->Close();
    } else if (event == "remove cancelled") {
      self->Open();
    } else if (event == "remove complete") {
      // The registration ends itself from within its callback.
      IoUnregisterPlugPlayNotificationEx(self->entry);
      self->entry = nullptr;
    }
    return STATUS_SUCCESS;
  }
};

class UnitRemovalTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    MakeUnit("unit1", "ZV000043", "g0");
    Boot();
  }

  // The unit's removal through the host's socket, as "jovhost" asks for it.
  static NTSTATUS RemoveThroughHost(const std::string& unit, bool surprise, std::string* error) {
    const int fd = jov::wire::ConnectHost();
    jov::wire::Writer request;
    request.Text(std::string_view(unit));
    request.U8(surprise ? 1 : 0);
    std::vector<uint8_t> reply;
    const NTSTATUS status = jov::wire::Call(fd, jov::wire::kRemoveUnit, request.bytes(), &reply);
    close(fd);
    jov::wire::Reader in(reply);
    *error = in.Text8();
    return status;
  }
  static HANDLE Open(const char16_t* path, DWORD flags = 0) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  }
  bool Listed(const std::string& unit) { return machineKernel_->StatusText().find("unit " + unit + " ") != std::string::npos; }
  static bool Mounted(PDEVICE_OBJECT device) {
    return device->Vpb && (device->Vpb->Flags & VPB_MOUNTED) && device->Vpb->DeviceObject;
  }
};

TEST_F(UnitRemovalTest, AnIdleUnitGoesWithItsLetterVolumeAndFilterInstance) {
  PDEVICE_OBJECT device = machineKernel_->units()[1].device;
  Holder holder;
  ASSERT_EQ(holder.Watch(u"\\??\\F:\\"), STATUS_SUCCESS);
  ASSERT_TRUE(Mounted(device));
  const LONG instances = jov::jovmf::Globals.InstanceCount;
  const ULONG volumes = YmfsData.VcbQueueCount;

  std::string error;
  ASSERT_EQ(RemoveThroughHost("unit1", false, &error), STATUS_SUCCESS) << error;
  EXPECT_EQ(holder.Events(), (std::vector<std::string>{"query remove", "remove complete"}));
  EXPECT_FALSE(Listed("unit1")) << machineKernel_->StatusText();
  EXPECT_EQ(machineKernel_->LetterMask() & (1u << ('F' - 'A')), 0u);
  EXPECT_EQ(Open(u"F:\\"), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Mounted(device));
  EXPECT_EQ(YmfsData.VcbQueueCount, volumes - 1);
  EXPECT_EQ(jov::jovmf::Globals.InstanceCount, instances - 1);

  // The other unit serves on; a second removal of the same unit finds none.
  HANDLE root = Open(u"E:\\");
  EXPECT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(root);
  EXPECT_EQ(RemoveThroughHost("unit1", false, &error), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(error, "no unit 'unit1' on this machine");
}

// An open file refuses the query: the registrations hear it cancelled, the volume stays mounted and
// open to new opens; once the file is closed the unit goes.
TEST_F(UnitRemovalTest, AnOpenFileRefusesTheRemovalWhichIsCancelled) {
  PDEVICE_OBJECT device = machineKernel_->units()[1].device;
  Holder holder;
  ASSERT_EQ(holder.Watch(u"\\??\\F:\\"), STATUS_SUCCESS);
  HANDLE file = Open(u"F:\\hello.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();

  std::string error;
  EXPECT_EQ(RemoveThroughHost("unit1", false, &error), STATUS_ACCESS_DENIED);
  EXPECT_EQ(error, "unit 'unit1' is in use: a file on its volume is open");
  EXPECT_EQ(holder.Events(), (std::vector<std::string>{"query remove", "remove cancelled"}));
  EXPECT_TRUE(Listed("unit1"));
  ASSERT_TRUE(Mounted(device));
  EXPECT_FALSE(device->Vpb->Flags & (VPB_LOCKED | VPB_REMOVE_PENDING));
  HANDLE again = Open(u"F:\\second.bin");
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(again);
  char text[32] = {};
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(file, text, sizeof text, &done, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(text, done), "hello, cartridge\n");

  // A registration that refuses keeps the unit too, before the volume is asked.
  holder.refuse = true;
  EXPECT_EQ(machineKernel_->RemoveUnit("unit1", false), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Listed("unit1"));
  holder.refuse = false;

  CloseHandle(file);
  EXPECT_EQ(machineKernel_->RemoveUnit("unit1", false), STATUS_SUCCESS);
  EXPECT_FALSE(Listed("unit1"));
  EXPECT_FALSE(Mounted(device));
}

// A unit that vanishes while a reader holds a file open: the reader's requests fail, its handle still
// closes, the filter lets go of the volume, and the host serves its other unit and stops cleanly.
TEST_F(UnitRemovalTest, ASurpriseRemovalFailsTheReaderAndTheHostGoesOn) {
  HANDLE file = Open(u"F:\\second.bin", FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  const LONG instances = jov::jovmf::Globals.InstanceCount;

  std::string error;
  ASSERT_EQ(RemoveThroughHost("unit1", true, &error), STATUS_SUCCESS) << error;
  std::vector<char> data(2048);
  DWORD done = 0;
  EXPECT_FALSE(ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(Listed("unit1"));
  EXPECT_EQ(jov::jovmf::Globals.InstanceCount, instances - 1);
  EXPECT_EQ(Open(u"F:\\hello.txt"), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));

  HANDLE root = Open(u"E:\\");
  EXPECT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(root);
  EXPECT_TRUE(Listed("unit0"));
}

// A unit taken off comes back as it booted: its letter, a fresh device, its volume and its filter
// instance; a unit on the machine or not configured is refused.
TEST_F(UnitRemovalTest, ARemovedUnitIsAddedAgain) {
  HANDLE mounting = Open(u"F:\\");
  ASSERT_NE(mounting, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(mounting);
  const LONG instances = jov::jovmf::Globals.InstanceCount;
  ASSERT_EQ(machineKernel_->RemoveUnit("unit1", true), STATUS_SUCCESS);
  EXPECT_EQ(jov::jovmf::Globals.InstanceCount, instances - 1);
  std::string error;
  ASSERT_EQ(machineKernel_->AddUnit("unit1", &error), STATUS_SUCCESS) << error;
  EXPECT_NE(machineKernel_->StatusText().find("unit unit1 device \\Device\\CdRom2 letter F:"), std::string::npos)
      << machineKernel_->StatusText();
  HANDLE file = Open(u"F:\\hello.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  char text[32] = {};
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(file, text, sizeof text, &done, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(text, done), "hello, cartridge\n");
  CloseHandle(file);
  EXPECT_EQ(jov::jovmf::Globals.InstanceCount, instances);

  struct Refusal {
    const char* unit;
    NTSTATUS status;
    const char* error;
  };
  for (const Refusal& refusal : {Refusal{"unit1", STATUS_OBJECT_NAME_COLLISION, "unit 'unit1' is on the machine already"},
                                 Refusal{"unit7", STATUS_NO_SUCH_DEVICE, "no unit 'unit7' is configured on this machine"}}) {
    EXPECT_EQ(machineKernel_->AddUnit(refusal.unit, &error), refusal.status) << refusal.unit;
    EXPECT_EQ(error, refusal.error);
  }
}

}  // namespace
