// Whole mounts on the real road: a test-only file system registered with the I/O manager, whose
// entry hands IRP_MN_MOUNT_VOLUME and IRP_MN_VERIFY_VOLUME to the driver's mount and verify, over a
// storage device on an emulated unit that carries the drive letter E:. Opening E:\ mounts through the
// I/O manager; the test then reads the mounted volume's VCB, the unit's journal and the driver log.
#pragma once

#include <string>
#include <vector>

#include "mount/mount_sequence.h"
#include "structures/fcb_lifecycle.h"
#include "support/kbuffer.h"
#include "testing/drive_fixture.h"

// The entry of the test file system: mount and verify go to the driver, every other request on a
// mounted volume succeeds (only the open that mounts is sent by these tests).
struct MountTestEntry {
  static inline PDEVICE_OBJECT control = nullptr;
  static inline NTSTATUS lastMountStatus = STATUS_PENDING;

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && stack->MinorFunction == IRP_MN_MOUNT_VOLUME) {
      IRP_CONTEXT context{};
      context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
      context.OriginatingIrp = irp;
      context.MajorFunction = stack->MajorFunction;
      context.MinorFunction = stack->MinorFunction;
      context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
      status = YmfsMountVolume(&context, stack->Parameters.MountVolume.DeviceObject, stack->Parameters.MountVolume.Vpb);
      lastMountStatus = status;
    } else if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && stack->MinorFunction == IRP_MN_VERIFY_VOLUME) {
      IRP_CONTEXT context{};
      context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
      context.OriginatingIrp = irp;
      context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
      return YmfsVerifyVolume(&context, irp);
    } else if (device == control && stack->MajorFunction != IRP_MJ_CREATE && stack->MajorFunction != IRP_MJ_CLOSE &&
               stack->MajorFunction != IRP_MJ_CLEANUP) {
      status = STATUS_INVALID_DEVICE_REQUEST;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
};

class MountFixture : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    static int serial = 0;
    fsName_ = u"\\FileSystem\\MountTest" + jov::Utf8ToUtf16(std::to_string(serial++));
    UNICODE_STRING name = jov::MakeUnicodeString(fsName_);
    ASSERT_EQ(IoCreateDriver(&name,
                             [](PDRIVER_OBJECT driver, PUNICODE_STRING) {
                               for (auto& entry : driver->MajorFunction) entry = MountTestEntry::Dispatch;
                               return STATUS_SUCCESS;
                             }),
              STATUS_SUCCESS);
    fs_ = jov::kernel::FindDriver(fsName_);
    ASSERT_EQ(IoCreateDevice(fs_, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &control_), STATUS_SUCCESS);
    MountTestEntry::control = control_;
    YmfsData.DriverObject = fs_;
    InitializeListHead(&YmfsData.VcbQueue);
    YmfsData.VcbQueueCount = 0;
    // A verify that finds the wrong volume runs its queued closes before it purges.
    InitializeListHead(&YmfsData.AsyncCloseList);
    InitializeListHead(&YmfsData.DelayedCloseList);
    KeInitializeSpinLock(&YmfsData.DelayedCloseSpinLock);
    ExInitializeResourceLite(&YmfsData.GlobalResource);
    ExInitializeResourceLite(&YmfsData.MountResource);
    YmfsData.AccessPolicy = 1;
    YmfsInitializeLookasideLists();
    IoRegisterFileSystem(control_);
    // The driver's key: the FS-management cache and the local cache folders on C:.
    jov::registry::Key driverKey;
    ASSERT_EQ(jov::registry::CreateKey(RWKFS_DRIVER_KEY, &driverKey), STATUS_SUCCESS);
    for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"FsCacheFilePath", u"C:\\fscache"},
                                      {u"LocalCacheFilePath", u"C:\\cache\\LocalCacheFile"}}) {
      ASSERT_EQ(driverKey.SetValue(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(WCHAR)), STATUS_SUCCESS);
    }
    for (const auto& [name, value] : {std::pair<std::u16string, DWORD>{u"LmtFsCchTtlBlks", 100000},
                                      {u"LmtFsCchFileNum", 100}}) {
      ASSERT_EQ(driverKey.SetValue(name, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
    }
    std::filesystem::create_directories(Drive() / "fscache");
    std::filesystem::create_directories(Drive() / "cache" / "LocalCacheFile");
  }
  void TearDown() override {
    ReleaseDrive();
    IoUnregisterFileSystem(control_);
    jov::kernel::UnloadDriver(fs_);
    YmfsDeleteLookasideLists();
    // The global buffers live as long as the driver: this test's driver ends here.
    if (YmfsData.GlobalBufferStatus == 1) {
      YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferLarge);
      YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferMiddle);
      for (auto& buffer : YmfsData.GlobalBufferSmall) YmfsFreeGlobalBuffer(&buffer);
      YmfsData.GlobalBufferStatus = 0;
    }
    ExDeleteResourceLite(&YmfsData.MountResource);
    ExDeleteResourceLite(&YmfsData.GlobalResource);
    DriveFixture::TearDown();
  }

  // A unit of the drive type over a new cartridge of the medium, slot 0 in the drive, letter E:.
  void MakeCartridgeDrive(uint32_t driveType, uint8_t medium, bool switchSet = false, bool letter = true) {
    const std::string cartridge = "m" + std::to_string(made_);
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(cartridge), *jov::emu::FindMedium(medium), "SN-" + cartridge);
    if (switchSet) jov::emu::Cartridge(jov::emu::CartridgePath(cartridge)).SetWriteProtect(true);
    MakeUnitForCartridge(made_++, cartridge, driveType, 0, &drive_, &target_);
    if (letter) {
      UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
      UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
      ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
      linked_ = true;
    }
  }

  // Closes the open handle, removes the mounted volume and takes the letter E: away.
  void ReleaseDrive() {
    if (handle_) ZwClose(handle_);
    handle_ = nullptr;
    RemoveVolume();
    if (linked_) {
      UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
      IoDeleteSymbolicLink(&link);
      linked_ = false;
    }
  }

  // Removes the mounted volume as a dismount does (the dismount itself is not built yet).
  void RemoveVolume() {
    PVPB vpb = target_ ? target_->Vpb : nullptr;
    if (vpb && vpb->DeviceObject) RemoveVolume(vpb->DeviceObject, vpb);
  }
  // The same for a volume that a verify left behind on its own VPB (the device has a fresh one).
  void RemoveVolume(PDEVICE_OBJECT volumeDevice, PVPB vpb) {
    PVCB vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(volumeDevice->DeviceExtension)->Vcb;
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    if (vcb->StockedVpb) ExFreePool(vcb->StockedVpb);
    vcb->StockedVpb = nullptr;
    YmfsDeleteVcb(&context, vcb);
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    vpb->DeviceObject = nullptr;
    vpb->Flags &= ~VPB_MOUNTED;
    const bool freeVpb = vpb->ReferenceCount == 0 && target_->Vpb != vpb;
    IoReleaseVpbSpinLock(irql);
    IoDeleteDevice(volumeDevice);
    if (freeVpb) ExFreePool(vpb);
  }

  // Opens the path, which mounts the volume on first open; the open's status.
  NTSTATUS Open(std::u16string path = u"\\??\\E:\\") {
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    return ZwCreateFile(&handle_, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  }

  // The mounted volume of the drive, or null.
  PVCB MountedVcb() const {
    PVPB vpb = target_ ? target_->Vpb : nullptr;
    if (!vpb || !vpb->DeviceObject) return nullptr;
    return &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(vpb->DeviceObject->DeviceExtension)->Vcb;
  }

  // Whether the unit received a command that records on the medium or the cartridge memory.
  bool MediumWritten() const {
    for (const auto& entry : Journal()) {
      switch (entry.opcode()) {
        case 0x2A: case 0xAA: case 0x2E: case 0x04: case 0x53: case 0x5B: case 0x8D:
          return true;
        default:
          break;
      }
    }
    return false;
  }

  std::u16string fsName_;
  PDRIVER_OBJECT fs_ = nullptr;
  PDEVICE_OBJECT control_ = nullptr;
  HANDLE handle_ = nullptr;
  bool linked_ = false;
};
