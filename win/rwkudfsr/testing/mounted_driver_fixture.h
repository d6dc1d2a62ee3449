// A formatted cartridge mounted by the real driver: DriverEntry registered with the I/O manager (the
// mount test file system stands down), a tree of files and directories laid in the volume's metadata,
// and handles opened through ZwCreateFile, so that every request goes I/O manager -> driver entry ->
// emulated unit. It brings the mount's stand-ins: include it in exactly one source of a test program.
#pragma once

#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "testing/formatted_mount_fixture.h"

// One entry of the laid tree; parent is an index into the list, or -1 for the root.
struct LaidEntry {
  std::u16string name;
  int parent = -1;
  bool directory = false;
  uint64_t size = 0;
  uint32_t permissions = 0x7FFF;
  uint8_t characteristics = 0;
};

class MountedDriverFixture : public FormattedMountFixture {
 protected:
  static constexpr uint32_t kFirstEntryRsn = 6;
  static constexpr uint64_t kFirstUniqueId = 16;

  void SetUp() override {
    FormattedMountFixture::SetUp();
    // The driver's own entry takes over the global record the mount fixture set up.
    IoUnregisterFileSystem(control_);
    StopLog();
    YmfsDeleteLookasideLists();
    ExDeleteResourceLite(&YmfsData.MountResource);
    ExDeleteResourceLite(&YmfsData.GlobalResource);
    static int serial = 0;
    driverName_ = u"\\FileSystem\\jovudfsr" + jov::Utf8ToUtf16(std::to_string(serial++));
    UNICODE_STRING name = jov::MakeUnicodeString(driverName_);
    ASSERT_EQ(IoCreateDriver(&name, DriverEntry), STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(driverName_);
    StartLog(1);
  }
  void TearDown() override {
    for (HANDLE h : handles_) ZwClose(h);
    handles_.clear();
    ReleaseDrive();
    if (driver_) jov::kernel::UnloadDriver(driver_);
    // What the mount fixture's own end takes down again.
    YmfsInitializeLookasideLists();
    ExInitializeResourceLite(&YmfsData.GlobalResource);
    ExInitializeResourceLite(&YmfsData.MountResource);
    FormattedMountFixture::TearDown();
  }

  // Lays the tree into both copies of the metadata and mounts the cartridge writable.
  void MountTree(const std::vector<LaidEntry>& entries, formatted::Volume volume = {}) {
    entries_ = entries;
    edit_ = [this](std::map<uint32_t, Bytes>& sectors) { LayTree(sectors); };
    MakeFormattedDrive(volume, Record(volume));
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    ASSERT_NE(MountedVcb(), nullptr);
  }

  // Opens a path below E:\ ("" the root, "\\" prefixed otherwise); the handle is closed at the end.
  NTSTATUS OpenPath(const std::u16string& path, HANDLE* handle, ACCESS_MASK access = FILE_READ_ATTRIBUTES,
                    ULONG options = 0, ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) {
    std::u16string full = u"\\??\\E:" + (path.empty() ? std::u16string(u"\\") : path);
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    *handle = nullptr;
    const NTSTATUS status = ZwCreateFile(handle, access | SYNCHRONIZE, &attributes, &iosb, nullptr, 0, share, FILE_OPEN,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) handles_.push_back(*handle);
    return status;
  }
  // The same, failing the test when the open fails.
  HANDLE Handle(const std::u16string& path, ACCESS_MASK access = FILE_READ_ATTRIBUTES, ULONG options = 0) {
    HANDLE handle = nullptr;
    EXPECT_EQ(OpenPath(path, &handle, access, options), STATUS_SUCCESS) << jov::Utf16ToUtf8(path);
    return handle;
  }
  void CloseHandle(HANDLE handle) {
    std::erase(handles_, handle);
    ZwClose(handle);
  }
  // The volume itself (\??\E:).
  HANDLE VolumeHandle(ACCESS_MASK access = FILE_READ_ATTRIBUTES) {
    UNICODE_STRING name = jov::MakeUnicodeString(u"\\??\\E:");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    EXPECT_EQ(ZwCreateFile(&handle, access | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
              STATUS_SUCCESS);
    if (handle) handles_.push_back(handle);
    return handle;
  }

  // The control block behind a handle.
  static PFCB FcbOf(HANDLE handle) {
    PFILE_OBJECT fileObject = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&fileObject),
                                              nullptr))) {
      return nullptr;
    }
    PVCB vcb;
    PFCB fcb;
    PCCB ccb;
    YmfsDecodeFileObject(fileObject, &vcb, &fcb, &ccb);
    ObDereferenceObject(fileObject);
    return fcb;
  }

  // Runs the body with the driver's fast-I/O table away, so that the queries go as IRPs.
  template <typename Body>
  void WithoutFastIo(Body&& body) {
    PFAST_IO_DISPATCH saved = driver_->FastIoDispatch;
    driver_->FastIoDispatch = nullptr;
    body();
    driver_->FastIoDispatch = saved;
  }

  // The unique ID an entry of the laid tree gets.
  static uint64_t UniqueIdOf(size_t index) { return kFirstUniqueId + index; }

  PDRIVER_OBJECT driver_ = nullptr;

 private:
  // Each entry's file entry at kFirstEntryRsn + 2 * index, a directory's identifiers in the sector after.
  void LayTree(std::map<uint32_t, Bytes>& sectors) {
    using namespace formatted;
    std::map<uint32_t, Bytes> metadata;
    auto rsnOf = [](size_t index) { return kFirstEntryRsn + 2 * static_cast<uint32_t>(index); };
    auto fidsOf = [&](int parent) {
      const uint32_t at = parent < 0 ? kRootFidsRsn : rsnOf(parent) + 1;
      Bytes fids = ParentFid(parent < 0 ? kRootRsn : (entries_[parent].parent < 0 ? kRootRsn : rsnOf(entries_[parent].parent)), at);
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].parent != parent) continue;
        const uint8_t characteristics = entries_[i].characteristics | (entries_[i].directory ? kCharDirectory : 0);
        fids = Concat({fids, NamedFid(entries_[i].name, rsnOf(i), static_cast<uint32_t>(UniqueIdOf(i)), characteristics,
                                      at)});
      }
      return fids;
    };
    auto directoryEntry = [&](int self, uint32_t at, uint64_t uniqueId) {
      const Bytes fids = fidsOf(self);
      metadata[at + 1] = fids;
      Efe dir;
      dir.fileType = kTypeDirectory;
      dir.uniqueId = uniqueId;
      dir.informationLength = dir.objectSize = fids.size();
      dir.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), at + 1);
      metadata[at] = dir.Build(at);
    };
    directoryEntry(-1, kRootRsn, 0);
    uint32_t block = 0x100;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const LaidEntry& e = entries_[i];
      if (e.directory) {
        directoryEntry(static_cast<int>(i), rsnOf(i), UniqueIdOf(i));
        continue;
      }
      Efe file = DataFile(e.size, UniqueIdOf(i), block);
      file.permissions = e.permissions;
      // Data runs start on whole 32-sector units.
      block += 32 * static_cast<uint32_t>(e.size / (32 * kSector) + 1);
      metadata[rsnOf(i)] = file.Build(rsnOf(i));
    }
    for (uint32_t run : {kMainRun, kMirrorRun}) {
      Bytes& copy = sectors.at(kPartitionStart + run);
      for (const auto& [rsn, bytes] : metadata) {
        std::fill(copy.begin() + rsn * kSector, copy.begin() + (rsn + 1) * kSector, 0);
        std::copy(bytes.begin(), bytes.end(), copy.begin() + rsn * kSector);
      }
    }
  }

  std::vector<LaidEntry> entries_;
  std::vector<HANDLE> handles_;
  std::u16string driverName_;
};
