// The driver on the real road: the real DriverEntry loaded by the kernel's driver table
// (ZwLoadDriver), a cartridge of the tree (testing/tree_cartridge.h) in an emulated unit that carries
// the letter E:, mounted by the first open of E:\ through the I/O manager. Tests open, read, list and
// close through the Zw calls. It brings the mount's stand-ins: include it in exactly one source.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "support/kbuffer.h"
#include "testing/drive_fixture.h"
#include "testing/driver_fixture.h"
#include "testing/edited_cartridge.h"
#include "testing/stand_ins_mount.h"
#include "testing/tree_cartridge.h"

class DispatchRoadFixture : public DriverFixture {
 protected:
  static constexpr char16_t kService[] = u"jovudfsr";

  void SetUp() override {
    DriverFixture::SetUp();
    DispatchStandIns::Reset();
    // The FS-management cache and the local cache folders on C:, and the log the mount opens.
    for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"FsCacheFilePath", u"C:\\fscache"},
                                      {u"LocalCacheFilePath", u"C:\\cache\\LocalCacheFile"}}) {
      SetString(name, value);
    }
    SetDword(u"LmtFsCchTtlBlks", 100000);
    SetDword(u"LmtFsCchFileNum", 100);
    ConfigureLog(4, 2);
    std::filesystem::create_directories(Drive() / "fscache");
    std::filesystem::create_directories(Drive() / "cache" / "LocalCacheFile");
    LoadDriver();
  }

  // The tree with note.txt an ordinary empty file: the volume mounts writable.
  void MakeWritableTreeDrive() {
    MakeTreeDrive([](const formatted::Volume& volume, std::map<uint32_t, formatted::Bytes>& sectors) {
      tree::PutMeta(sectors, volume, tree::kNoteRsn, tree::DataEntry(0, 22, {}).Build(tree::kNoteRsn));
    });
  }
  void TearDown() override {
    CloseAll();
    // The log the mount opened writes on the driver's control device: it ends before the driver.
    CloseLog();
    UnloadDriver();
    if (linked_) {
      UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
      IoDeleteSymbolicLink(&link);
    }
    if (target_) jov::storage::DeleteStorageDevice(target_);
    DriverFixture::TearDown();
  }

  void LoadDriver() {
    jov::kernel::RegisterDriverEntry(kService, DriverEntry, jov::kernel::DriverKind::FileSystem);
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovudfsr");
    ASSERT_EQ(ZwLoadDriver(&service), STATUS_SUCCESS);
    loaded_ = true;
  }
  // Takes the mounted volume away (nothing of it open), then unloads the driver and frees what the
  // mount set up for the driver's lifetime.
  void UnloadDriver() {
    if (!loaded_) return;
    CloseLog();
    RemoveVolume();
    jov::kernel::UnloadDriver(jov::kernel::FindDriver(u"\\FileSystem\\jovudfsr"));
    jov::kernel::UnregisterDriverEntry(kService);
    loaded_ = false;
  }

  // The tree's cartridge (two discs, the volume on the second) in a new unit with the letter E:; the
  // test may change the sectors first (edit). The embedded file makes the volume read-only.
  void MakeTreeDrive(const std::function<void(const formatted::Volume&, std::map<uint32_t, formatted::Bytes>&)>& edit =
                         nullptr) {
    formatted::Volume volume;
    volume.slot = 1;
    volume.discs = 2;
    std::map<uint32_t, formatted::Bytes> disc0Only;
    auto sectors = tree::Sectors(volume, &disc0Only);
    if (edit) edit(volume, sectors);
    const std::string name = "t" + std::to_string(made_);
    MakeEditedCartridge(name, 0xF1,
                        [&](jov::emu::Cartridge& cartridge) { tree::LayTree(cartridge, volume, sectors, disc0Only); });
    MakeUnitForCartridge(made_++, name, 12, static_cast<int>(volume.slot), &drive_, &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
  }

  // Opens a path of E: (the first open mounts); the handle is closed at the end of the test unless
  // closed before.
  NTSTATUS Open(const std::u16string& path, HANDLE* handle, ACCESS_MASK access = FILE_READ_DATA | SYNCHRONIZE,
                ULONG options = FILE_SYNCHRONOUS_IO_NONALERT, ULONG disposition = FILE_OPEN,
                ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE, ULONG_PTR* information = nullptr,
                ULONG fileAttributes = 0) {
    std::u16string full = u"\\??\\E:" + path;
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    *handle = nullptr;
    NTSTATUS status =
        ZwCreateFile(handle, access, &attributes, &iosb, nullptr, fileAttributes, share, disposition, options, nullptr, 0);
    if (information) *information = iosb.Information;
    if (NT_SUCCESS(status)) handles_.push_back(*handle);
    return status;
  }
  HANDLE OpenOrFail(const std::u16string& path, ULONG options = FILE_SYNCHRONOUS_IO_NONALERT) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(path, &handle, FILE_READ_DATA | FILE_LIST_DIRECTORY | SYNCHRONIZE, options), STATUS_SUCCESS)
        << jov::Utf16ToUtf8(path);
    return handle;
  }
  void Close(HANDLE handle) {
    std::erase(handles_, handle);
    ZwClose(handle);
  }
  void CloseAll() {
    for (HANDLE handle : handles_) ZwClose(handle);
    handles_.clear();
  }

  // Reads at the offset; *read the bytes the request gave.
  NTSTATUS Read(HANDLE handle, LONGLONG offset, ULONG length, formatted::Bytes* out) {
    out->assign(length, 0xEE);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, out->data(), length, &at, nullptr);
    out->resize(NT_SUCCESS(status) ? iosb.Information : 0);
    return status;
  }

  // One query of the directory handle: the names it returned (class 37), and its status.
  NTSTATUS List(HANDLE handle, ULONG bufferLength, std::vector<std::u16string>* names, const std::u16string* pattern = nullptr,
                bool restart = false, bool single = false) {
    std::vector<uint8_t> buffer(bufferLength);
    IO_STATUS_BLOCK iosb{};
    UNICODE_STRING expression{};
    std::u16string text;
    if (pattern) {
      text = *pattern;
      expression = jov::MakeUnicodeString(text);
    }
    NTSTATUS status = ZwQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), bufferLength,
                                           FileIdBothDirectoryInformation, single, pattern ? &expression : nullptr,
                                           restart);
    if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return status;
    // Class 37: the next entry's offset at 0, the name's length at 60, the name at 104.
    for (ULONG at = 0;;) {
      ULONG next, nameLength;
      std::memcpy(&next, buffer.data() + at, sizeof(next));
      std::memcpy(&nameLength, buffer.data() + at + 60, sizeof(nameLength));
      std::u16string name(nameLength / sizeof(char16_t), u'\0');
      std::memcpy(name.data(), buffer.data() + at + 104, nameLength);
      names->push_back(name);
      if (!next) break;
      at += next;
    }
    return status;
  }

  // The file object behind an open handle (the handle keeps it).
  static PFILE_OBJECT FileObjectOf(HANDLE handle) {
    PFILE_OBJECT fileObject = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(&fileObject),
                                        nullptr),
              STATUS_SUCCESS);
    if (fileObject) ObDereferenceObject(fileObject);
    return fileObject;
  }

  PVCB MountedVcb() const {
    PVPB vpb = target_ ? target_->Vpb : nullptr;
    if (!vpb || !vpb->DeviceObject) return nullptr;
    return &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(vpb->DeviceObject->DeviceExtension)->Vcb;
  }

  // Removes the mounted volume of the unit, as a dismount would, once nothing of it is open.
  void RemoveVolume() {
    PVPB vpb = target_ ? target_->Vpb : nullptr;
    if (!vpb || !vpb->DeviceObject) return;
    PDEVICE_OBJECT volumeDevice = vpb->DeviceObject;
    PVCB vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(volumeDevice->DeviceExtension)->Vcb;
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    if (vcb->StockedVpb) ExFreePool(vcb->StockedVpb);
    vcb->StockedVpb = nullptr;
    ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
    YmfsDeleteVcb(&context, vcb);
    ExReleaseResourceLite(&YmfsData.GlobalResource);
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    vpb->DeviceObject = nullptr;
    vpb->Flags &= ~VPB_MOUNTED;
    IoReleaseVpbSpinLock(irql);
    IoDeleteDevice(volumeDevice);
  }

  std::vector<jov::emu::JournalEntry> Journal() const {
    const jov::emu::Journal journal = drive_->journal();
    return {journal.entries().begin(), journal.entries().end()};
  }

  PDEVICE_OBJECT target_ = nullptr;
  jov::emu::EmulatedDrive* drive_ = nullptr;
  int made_ = 0;
  bool linked_ = false;
  bool loaded_ = false;
  std::vector<HANDLE> handles_;
};
