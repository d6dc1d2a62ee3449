// Control requests on a mounted cartridge through the driver's real entries: the formatted write-once
// cartridge of FormattedMountFixture behind E:, with the driver's request entries (create, read,
// directory control, file-system control, cleanup, close) installed on the test file system, so that
// an open of E: mounts through the control entry and every FSCTL travels ZwFsControlFile -> I/O
// manager -> IRP_MJ_FILE_SYSTEM_CONTROL -> the dispatch. A request can come from kernel mode or from a
// user-mode process of the machine's owner or of another user. Volume events are recorded. It brings
// the stand-ins of the mount: include it in exactly one source.
#pragma once

#include <mutex>
#include <vector>

#include "control/fsctl.h"
#include "testing/formatted_mount_fixture.h"

class ControlFixture : public FormattedMountFixture {
 protected:
  enum class Caller { Kernel, Owner, OtherUser };

  void SetUp() override {
    FormattedMountFixture::SetUp();
    YmfsInstallRequestEntries(fs_);
    YmfsData.DiskFileSystemDeviceObject = control_;
    InitializeListHead(&YmfsData.AsyncCloseList);
    InitializeListHead(&YmfsData.DelayedCloseList);
    KeInitializeSpinLock(&YmfsData.DelayedCloseSpinLock);
    YmfsData.DelayedCloseWorkItem = IoAllocateWorkItem(control_);
    events_ = jov::kernel::RegisterVolumeEventObserver(
        [](PFILE_OBJECT, ULONG code, PVOID context) {
          auto* self = static_cast<ControlFixture*>(context);
          std::lock_guard lock(self->eventMutex_);
          self->eventLog_.push_back(code);
        },
        this);
    MakeFormattedDrive(volume_, Record(volume_));
  }
  void TearDown() override {
    for (HANDLE h : handles_) ZwClose(h);
    handles_.clear();
    YmfsFspClose(nullptr);
    jov::kernel::UnregisterVolumeEventObserver(events_);
    FormattedMountFixture::TearDown();
    IoFreeWorkItem(YmfsData.DelayedCloseWorkItem);
    YmfsData.DelayedCloseWorkItem = nullptr;
    YmfsData.DiskFileSystemDeviceObject = nullptr;
  }

  // Opens the volume (path "\??\E:") or a path on it; the handle is closed at the end of the test.
  NTSTATUS OpenPath(HANDLE* handle, std::u16string path, ACCESS_MASK access,
                    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = ZwCreateFile(handle, access | SYNCHRONIZE, &attributes, &iosb, nullptr, 0, share, FILE_OPEN,
                                   FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) handles_.push_back(*handle);
    return status;
  }
  HANDLE Volume(ACCESS_MASK access = FILE_READ_DATA) {
    HANDLE h = nullptr;
    EXPECT_EQ(OpenPath(&h, u"\\??\\E:", access), STATUS_SUCCESS);
    return h;
  }
  HANDLE Root() {
    HANDLE h = nullptr;
    EXPECT_EQ(OpenPath(&h, u"\\??\\E:\\", FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
    return h;
  }
  void Close(HANDLE h) {
    std::erase(handles_, h);
    ZwClose(h);
    YmfsFspClose(nullptr);
  }

  // One control request; Information goes to *information when given.
  NTSTATUS Fsctl(HANDLE h, ULONG code, const void* input = nullptr, ULONG inputLength = 0, void* output = nullptr,
                 ULONG outputLength = 0, ULONG_PTR* information = nullptr) {
    IO_STATUS_BLOCK iosb{};
    iosb.Information = 0xDEAD;
    NTSTATUS status = ZwFsControlFile(h, nullptr, nullptr, nullptr, &iosb, code, const_cast<void*>(input), inputLength,
                                      output, outputLength);
    if (information) *information = iosb.Information;
    return status;
  }
  // The same from a caller of the kind.
  NTSTATUS FsctlAs(Caller caller, HANDLE h, ULONG code, const void* input = nullptr, ULONG inputLength = 0,
                   void* output = nullptr, ULONG outputLength = 0, ULONG_PTR* information = nullptr) {
    if (caller == Caller::Kernel) return Fsctl(h, code, input, inputLength, output, outputLength, information);
    jov::kernel::ProcessIdentity identity;
    identity.ProcessId = 4242;
    identity.ImagePath = u"C:\\Program Files\\Zarv\\JOVUtility.exe";
    identity.MachineOwner = caller == Caller::Owner;
    jov::kernel::CallerProcess scope(identity);
    return Fsctl(h, code, input, inputLength, output, outputLength, information);
  }

  std::vector<ULONG> Events() {
    std::lock_guard lock(eventMutex_);
    return eventLog_;
  }

  formatted::Volume volume_;
  std::vector<HANDLE> handles_;
  PVOID events_ = nullptr;
  std::mutex eventMutex_;
  std::vector<ULONG> eventLog_;
};
