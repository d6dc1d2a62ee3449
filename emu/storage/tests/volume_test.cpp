// A file system's volume on an emulated unit's storage device, through the kernel runtime's I/O
// manager: the toy file system mounts on the first open of the drive letter, a cartridge exchange
// makes it verify and remount, and the unit's own disc changes between slots are no medium change.
#include <memory>

#include "fixture.h"
#include "toy_fs.h"

namespace jov::storage::testing {
namespace {

using kernel::testing::ToyFileSystem;

class VolumeTest : public StorageTest {
 protected:
  void SetUp() override {
    Make();
    toy = std::make_unique<ToyFileSystem>(u"ToyOnStorage");
    UNICODE_STRING ulink = MakeUnicodeString(link);
    UNICODE_STRING utarget = MakeUnicodeString(target);
    ASSERT_EQ(IoCreateSymbolicLink(&ulink, &utarget), STATUS_SUCCESS);
  }
  void TearDown() override {
    toy.reset();
    UNICODE_STRING ulink = MakeUnicodeString(link);
    IoDeleteSymbolicLink(&ulink);
    StorageTest::TearDown();
  }

  // Opens a file of drive E: and reads it whole; "" when the open or the read fails.
  std::string ReadFile(std::u16string name, NTSTATUS* status = nullptr) {
    std::u16string path = u"\\??\\E:\\" + name;
    UNICODE_STRING uname = MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    NTSTATUS s = ZwCreateFile(&handle, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                              FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    char buffer[64] = {};
    if (NT_SUCCESS(s)) {
      s = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, nullptr, nullptr);
      ZwClose(handle);
    }
    if (status) *status = s;
    return NT_SUCCESS(s) ? std::string(buffer, iosb.Information) : std::string();
  }

  std::u16string link = u"\\DosDevices\\E:";
  std::u16string target = u"\\Device\\CdRom0";
  std::unique_ptr<ToyFileSystem> toy;
};

TEST_F(VolumeTest, TheDriveLetterMountsAndACartridgeExchangeRemounts) {
  EXPECT_EQ(ReadFile(u"a"), "alpha");
  const std::string first = ReadFile(u"medium");
  EXPECT_EQ(first, std::to_string(drive->mediaChangeCount()));
  EXPECT_EQ(toy->stats().mounts, 1);
  UNICODE_STRING dosName{};
  ASSERT_EQ(IoVolumeDeviceToDosName(device, &dosName), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(View(dosName)), u"E:");
  ExFreePool(dosName.Buffer);

  ASSERT_TRUE(drive->EjectCartridge(true));
  drive->InsertCartridge("c1");
  const std::string second = ReadFile(u"medium");
  EXPECT_EQ(second, std::to_string(drive->mediaChangeCount()));
  EXPECT_NE(second, first);
  EXPECT_EQ(toy->stats().verifies, 1);
  EXPECT_EQ(toy->stats().mounts, 2);
  EXPECT_FALSE(device->Flags & DO_VERIFY_VOLUME);

  // A damaged file's pop-up, as a file system raises it, waits in the queue for the kernel host.
  kernel::TakeHardErrors();
  std::u16string path = u"E:\\a";
  UNICODE_STRING upath = MakeUnicodeString(path);
  EXPECT_TRUE(IoRaiseInformationalHardError(STATUS_FILE_CORRUPT_ERROR, &upath, PsGetCurrentThread()));
  auto popUps = kernel::TakeHardErrors();
  ASSERT_EQ(popUps.size(), 1u);
  EXPECT_EQ(popUps[0].text, path);
}

TEST_F(VolumeTest, TheUnitsOwnDiscChangeBetweenSlotsAsksForNoVerify) {
  EXPECT_EQ(ReadFile(u"a"), "alpha");
  const uint32_t changes = drive->mediaChangeCount();
  // The driver's own LOAD/UNLOAD of another slot, sent to the device as it sends it.
  ASSERT_EQ(Command({0xA6, 0, 0, 0, 0x03, 0, 0, 0, 1, 0, 0, 0}), "GOOD");
  ASSERT_EQ(drive->loadedSlot(), 1u);
  EXPECT_EQ(drive->mediaChangeCount(), changes);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(ReadFile(u"medium", &status), std::to_string(changes));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_FALSE(device->Flags & DO_VERIFY_VOLUME);
  EXPECT_EQ(toy->stats().verifies, 0);
  EXPECT_EQ(toy->stats().mounts, 1);
}

TEST_F(VolumeTest, WithoutACartridgeNoVolumeIsMounted) {
  ASSERT_TRUE(drive->EjectCartridge(true));
  NTSTATUS status = STATUS_SUCCESS;
  ReadFile(u"a", &status);
  EXPECT_EQ(status, STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(toy->stats().mountRequests, 1);
  EXPECT_FALSE(device->Vpb->Flags & VPB_MOUNTED);
  EXPECT_EQ(device->Vpb->DeviceObject, nullptr);
}

}  // namespace
}  // namespace jov::storage::testing
