// The driver's private control requests on the real road: a formatted cartridge mounted behind E:,
// handles opened through the driver's create, and requests sent with ZwFsControlFile, which the I/O
// manager checks against the handle's access and hands to the volume device as
// IRP_MJ_FILE_SYSTEM_CONTROL / IRP_MN_USER_FS_REQUEST with the caller's own ("neither") buffers. The
// file system's control entry of this fixture hands user requests to the driver's control entry
// (the code table and the request frame); mount and verify go to the mount.
//
// Requests from a user-mode program run inside a CallerProcess scope with Program()'s identity. Include this header
// in exactly one source of a test program: it brings the mount's stand-ins.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "control/private_controls.h"
#include "testing/formatted_mount_fixture.h"

class PrivateControlFixture : public FormattedMountFixture {
 protected:
  // Mount and verify go to the mount; user requests to the driver's control entry and its code table.
  static NTSTATUS ControlEntry(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction != IRP_MN_USER_FS_REQUEST) return MountTestEntry::Dispatch(device, irp);
    return YmfsFsdFileSystemControl(device, irp);
  }

  void SetUp() override {
    FormattedMountFixture::SetUp();
    // What the driver's entry sets up for its create, cleanup, close and read.
    YmfsData.DiskFileSystemDeviceObject = control_;
    YmfsDiskFileSystemDeviceObject = control_;
    InitializeListHead(&YmfsData.AsyncCloseList);
    InitializeListHead(&YmfsData.DelayedCloseList);
    YmfsData.DelayedCloseWorkItem = IoAllocateWorkItem(control_);
    KeInitializeSpinLock(&YmfsData.DelayedCloseSpinLock);
    YmfsData.CacheManagerCallbacks.AcquireForLazyWrite = YmfsAcquireFcbForLazyWrite;
    YmfsData.CacheManagerCallbacks.ReleaseFromLazyWrite = YmfsReleaseFcbFromLazyWrite;
    YmfsData.CacheManagerCallbacks.AcquireForReadAhead = YmfsAcquireFcbForReadAhead;
    YmfsData.CacheManagerCallbacks.ReleaseFromReadAhead = YmfsReleaseFcbFromReadAhead;
    YmfsData.OurProcess = PsGetCurrentProcess();
    KeInitializeEvent(&YmfsData.VerifyEvent, NotificationEvent, FALSE);
    YmfsCommonDispatch[IRP_MJ_CREATE] = YmfsCommonCreate;
    YmfsCommonDispatch[IRP_MJ_READ] = YmfsCommonRead;
    YmfsCommonDispatch[IRP_MJ_CLEANUP] = YmfsCommonCleanup;
    YmfsPostedClose = YmfsPostedCloseRequest;
    fs_->MajorFunction[IRP_MJ_CREATE] = YmfsFsdCreate;
    fs_->MajorFunction[IRP_MJ_CLOSE] = YmfsFsdClose;
    fs_->MajorFunction[IRP_MJ_READ] = YmfsFsdRead;
    fs_->MajorFunction[IRP_MJ_CLEANUP] = YmfsFsdCleanup;
    fs_->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = ControlEntry;
  }
  void TearDown() override {
    if (handle_) ZwClose(handle_);
    handle_ = nullptr;
    for (HANDLE handle : handles_) ZwClose(handle);
    handles_.clear();
    YmfsFspClose(nullptr);
    ReleaseDrive();
    if (YmfsData.DelayedCloseWorkItem) IoFreeWorkItem(YmfsData.DelayedCloseWorkItem);
    YmfsData.DelayedCloseWorkItem = nullptr;
    YmfsData.DiskFileSystemDeviceObject = nullptr;
    YmfsDiskFileSystemDeviceObject = nullptr;
    FormattedMountFixture::TearDown();
  }

  // A formatted write-once cartridge mounted behind E: (through the volume's first open).
  void Mount(formatted::Volume volume = {}, uint8_t medium = 0xF1, uint32_t driveType = 12) {
    MakeFormattedDrive(volume, Record(volume), medium, driveType);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    ASSERT_NE(MountedVcb(), nullptr);
  }

  // A handle on the volume, or on a path below E:\ ("\\d\\f"), opened through the driver.
  HANDLE OpenHandle(const std::u16string& path = u"", ACCESS_MASK access = FILE_READ_DATA | SYNCHRONIZE,
                    NTSTATUS expected = STATUS_SUCCESS) {
    std::u16string full = u"\\??\\E:" + path;
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ZwCreateFile(&handle, access, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                     FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    EXPECT_EQ(status, expected) << jov::Utf16ToUtf8(path);
    if (NT_SUCCESS(status)) handles_.push_back(handle);
    return NT_SUCCESS(status) ? handle : nullptr;
  }
  void CloseHandle(HANDLE handle) {
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
    ZwClose(handle);
  }

  // The handle's CCB, as the driver's create made it.
  static PCCB CcbOf(HANDLE handle) {
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&file), nullptr),
              STATUS_SUCCESS);
    if (!file) return nullptr;
    PCCB ccb = static_cast<PCCB>(file->FsContext2);
    ObDereferenceObject(file);
    return ccb;
  }

  struct Reply {
    NTSTATUS status;
    ULONG_PTR information;
  };
  // The request on the handle, with the caller's buffers as given.
  Reply Send(HANDLE handle, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = ZwFsControlFile(handle, nullptr, nullptr, nullptr, &iosb, code, const_cast<void*>(input),
                                            inputLength, output, outputLength);
    return {status, iosb.Information};
  }
  Reply Send(HANDLE handle, ULONG code, std::vector<UCHAR>& output) {
    return Send(handle, code, nullptr, 0, output.data(), static_cast<ULONG>(output.size()));
  }

  // The identity of a user-mode program of the machine.
  static jov::kernel::ProcessIdentity Program(ULONG pid = 4321,
                                              const std::u16string& image = u"C:\\JOV\\JOVDivar.exe") {
    jov::kernel::ProcessIdentity identity;
    identity.ProcessId = pid;
    identity.ImagePath = image;
    identity.MachineOwner = true;
    return identity;
  }

  // A node made below a directory of the mounted volume as the tree building makes it: a good FCB or
  // DCB with its names in the parent's name tree, counted in the volume's counters.
  PFCB AddNode(PDCB parent, const std::u16string& name, ULONG uniqueId, bool directory, ULONG64 size = 0) {
    PVCB vcb = MountedVcb();
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    context.Vcb = vcb;
    const auto fid = jov::rwkudfsr::testing::udf::NamedFid(name, 0x40 + uniqueId, uniqueId, directory ? 0x02 : 0);
    PFCB fcb = directory ? YmfsCreateDcb(&context, vcb, parent, static_cast<ULONG>(fid.size()), fid.data() + 16, FALSE,
                                         nullptr)
                         : YmfsCreateFcb(&context, vcb, parent, static_cast<ULONG>(fid.size()), fid.data() + 16);
    EXPECT_NE(fcb, nullptr) << jov::Utf16ToUtf8(name);
    if (!fcb) return nullptr;
    fcb->FcbCondition = FcbGood;
    if (directory) {
      ++vcb->DirCounts;
    } else {
      ++vcb->FileCounts;
      fcb->Header.FileSize.QuadPart = fcb->Header.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    }
    return fcb;
  }

  std::vector<HANDLE> handles_;
};
