// The I/O manager's file-system half with the toy file system on toy disks: opens of device paths,
// the mount on first open, VPB references, cleanup and close, verify and remount, the checks made
// before a request is built, and the routines around them (links, DOS names, pop-ups, volume events).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "base/dos_path.h"
#include "kernel/filter_frame.h"
#include "kernel/kernel.h"
#include "testsupport/temp_machine.h"
#include "toy_fs.h"

namespace {

using jov::kernel::testing::kToyWriteFsctl;
using jov::kernel::testing::ToyDisk;
using jov::kernel::testing::ToyFileSystem;

struct Opened {
  NTSTATUS status;
  HANDLE handle;
};

Opened Open(std::u16string name, ACCESS_MASK access = GENERIC_READ, ULONG options = FILE_SYNCHRONOUS_IO_NONALERT,
            HANDLE root = nullptr) {
  UNICODE_STRING uname = jov::MakeUnicodeString(name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE handle = nullptr;
  NTSTATUS status = ZwCreateFile(&handle, access, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_OPEN, options,
                                 nullptr, 0);
  return {status, handle};
}

std::string ReadAll(HANDLE handle, NTSTATUS* status = nullptr) {
  char buffer[64] = {};
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  NTSTATUS s = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, &offset, nullptr);
  if (status) *status = s;
  return NT_SUCCESS(s) ? std::string(buffer, iosb.Information) : std::string();
}

PFILE_OBJECT FileObjectOf(HANDLE handle) {
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
  return static_cast<PFILE_OBJECT>(object);
}

ULONG References(PDEVICE_OBJECT device) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  ULONG count = device->Vpb->ReferenceCount;
  IoReleaseVpbSpinLock(irql);
  return count;
}

class FsMountTest : public ::testing::Test {
 protected:
  jov::testing::TempMachine machine;
  ToyFileSystem toy;
  ToyDisk disk{u"ToyDiskQ", u'Q'};
};

TEST_F(FsMountTest, TwoOpensAtOnceShareOneMountAndCleanupPrecedesTheDelayedClose) {
  toy.SetMountDelayMs(50);  // widens the race; the outcome does not depend on it
  Opened first{}, second{};
  std::thread a([&] { first = Open(u"\\??\\Q:\\a"); });
  std::thread b([&] { second = Open(u"\\??\\Q:\\a"); });
  a.join();
  b.join();
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  ASSERT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().mountRequests, 1);
  EXPECT_TRUE(disk.device()->Vpb->Flags & VPB_MOUNTED);
  EXPECT_EQ(References(disk.device()), 3u);  // the volume's stream file and the two opens
  EXPECT_EQ(ReadAll(first.handle), "alpha");

  // A reference kept past the handle (as the cache keeps one) delays the close, not the cleanup.
  PFILE_OBJECT kept = FileObjectOf(first.handle);
  EXPECT_EQ(ZwClose(first.handle), STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().cleanups, 1);
  EXPECT_EQ(toy.stats().closes, 0);
  EXPECT_EQ(References(disk.device()), 3u);
  ObDereferenceObject(kept);
  EXPECT_EQ(toy.stats().closes, 1);
  EXPECT_EQ(References(disk.device()), 2u);
  ZwClose(second.handle);
  EXPECT_EQ(References(disk.device()), 1u);
}

// An open on another thread while a fresh mount is still being reported to the filter frame waits for the
// report: no create reaches the new volume past the filters being attached to it.
TEST_F(FsMountTest, AnOpenDuringTheFilterSetUpOfAFreshMountWaitsForIt) {
  struct Frame : jov::kernel::VolumeFilterFrame {
    ToyFileSystem* toy = nullptr;
    std::promise<void> entered;
    std::atomic<int> createsDuringSetUp{-1};
    NTSTATUS CallVolume(PDEVICE_OBJECT, PIRP) override { return STATUS_NOT_SUPPORTED; }
    BOOLEAN FastIo(PDEVICE_OBJECT, jov::kernel::FastIoRequest&, const std::function<BOOLEAN()>&) override {
      return FALSE;
    }
    void VolumeMounted(PVPB) override {
      entered.set_value();
      // Gives an open that passes the set-up the time to reach the file system.
      for (int i = 0; i < 50 && toy->stats().creates == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      createsDuringSetUp = toy->stats().creates.load();
    }
    void VolumeDeviceDeleted(PDEVICE_OBJECT) override {}
  } frame;
  frame.toy = &toy;
  jov::kernel::SetVolumeFilterFrame(&frame);
  Opened first{}, second{};
  std::thread a([&] { first = Open(u"\\??\\Q:\\a"); });
  frame.entered.get_future().wait();
  std::thread b([&] { second = Open(u"\\??\\Q:\\a"); });
  a.join();
  b.join();
  jov::kernel::SetVolumeFilterFrame(nullptr);
  EXPECT_EQ(frame.createsDuringSetUp, 0);
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  ASSERT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().mountRequests, 1);
  ZwClose(first.handle);
  ZwClose(second.handle);
}

TEST_F(FsMountTest, EveryFormOfADevicePathReachesTheVolumeWithTheRestAsFileName) {
  for (std::u16string name : {u"\\Device\\ToyDiskQ\\a", u"\\DosDevices\\Q:\\a", u"\\GLOBAL??\\q:\\a", u"\\??\\Q:\\a"}) {
    Opened opened = Open(name);
    ASSERT_EQ(opened.status, STATUS_SUCCESS) << jov::Utf16ToUtf8(name);
    PFILE_OBJECT fileObject = FileObjectOf(opened.handle);
    EXPECT_EQ(std::u16string(jov::View(fileObject->FileName)), u"\\a");
    EXPECT_EQ(fileObject->Vpb, disk.device()->Vpb);
    EXPECT_EQ(fileObject->DeviceObject, disk.device());
    EXPECT_TRUE(fileObject->Flags & FO_SYNCHRONOUS_IO);
    EXPECT_FALSE(fileObject->Flags & FO_VOLUME_OPEN);
    ObDereferenceObject(fileObject);
    ZwClose(opened.handle);
  }
  EXPECT_EQ(toy.stats().creates, 4);
  EXPECT_EQ(Open(u"\\??\\Q:\\nothing").status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Open(u"\\Device\\NoSuchDevice\\a").status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(FsMountTest, PathsWithDotsOrEmptyComponentsNeverReachTheFileSystem) {
  for (std::u16string name : {u"\\??\\Q:\\..\\a", u"\\??\\Q:\\x\\..\\a", u"\\??\\Q:\\.\\a", u"\\??\\Q:\\\\a",
                              u"\\??\\Q:\\a\\\\", u"\\Device\\ToyDiskQ\\\\"}) {
    EXPECT_EQ(Open(name).status, STATUS_OBJECT_NAME_INVALID) << jov::Utf16ToUtf8(name);
  }
  EXPECT_EQ(toy.stats().creates, 0);
  EXPECT_EQ(toy.stats().mountRequests, 0);
}

TEST_F(FsMountTest, ALetterThatIsADeviceLinkNeverReachesTheHostTree) {
  jov::testing::TempDir hostQ;
  std::ofstream(hostQ.path() / "a") << "host";
  jov::SetDriveRoot(u'Q', hostQ.path());
  Opened opened = Open(u"Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(opened.handle), "alpha");
  ZwClose(opened.handle);
  opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(opened.handle), "alpha");
  ZwClose(opened.handle);

  std::u16string link = u"\\DosDevices\\Q:";
  UNICODE_STRING ulink = jov::MakeUnicodeString(link);
  ASSERT_EQ(IoDeleteSymbolicLink(&ulink), STATUS_SUCCESS);
  opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(opened.handle), "host");
  ZwClose(opened.handle);
  jov::SetDriveRoot(u'Q', {});
  std::u16string target = u"\\Device\\ToyDiskQ";
  UNICODE_STRING utarget = jov::MakeUnicodeString(target);
  EXPECT_EQ(IoCreateSymbolicLink(&ulink, &utarget), STATUS_SUCCESS);
  EXPECT_EQ(IoCreateSymbolicLink(&ulink, &utarget), STATUS_OBJECT_NAME_COLLISION);
}

TEST_F(FsMountTest, VolumeDirectAndRelativeOpens) {
  // Opening the unmounted device for its attributes alone goes to the device and mounts nothing.
  Opened direct = Open(u"\\??\\Q:", FILE_READ_ATTRIBUTES, 0);
  ASSERT_EQ(direct.status, STATUS_SUCCESS);
  PFILE_OBJECT fileObject = FileObjectOf(direct.handle);
  EXPECT_TRUE(fileObject->Flags & FO_DIRECT_DEVICE_OPEN);
  EXPECT_EQ(fileObject->Vpb, nullptr);
  EXPECT_EQ(toy.stats().mountRequests, 0);
  ObDereferenceObject(fileObject);
  ZwClose(direct.handle);

  Opened volume = Open(u"\\??\\Q:");
  ASSERT_EQ(volume.status, STATUS_SUCCESS);
  fileObject = FileObjectOf(volume.handle);
  EXPECT_TRUE(fileObject->Flags & FO_VOLUME_OPEN);
  EXPECT_EQ(fileObject->FileName.Length, 0);
  ObDereferenceObject(fileObject);

  Opened root = Open(u"\\??\\Q:\\", GENERIC_READ, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
  ASSERT_EQ(root.status, STATUS_SUCCESS);
  Opened relative = Open(u"a", GENERIC_READ, FILE_SYNCHRONOUS_IO_NONALERT, root.handle);
  ASSERT_EQ(relative.status, STATUS_SUCCESS);
  fileObject = FileObjectOf(relative.handle);
  EXPECT_EQ(fileObject->RelatedFileObject, FileObjectOf(root.handle));
  ObDereferenceObject(fileObject->RelatedFileObject);
  ObDereferenceObject(fileObject);
  EXPECT_EQ(ReadAll(relative.handle), "alpha");
  EXPECT_EQ(Open(u"..\\a", GENERIC_READ, 0, root.handle).status, STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Open(u"\\a", GENERIC_READ, 0, root.handle).status, STATUS_OBJECT_NAME_INVALID);

  // A directory query on the root is a request to the volume.
  alignas(8) UCHAR names[512];
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(ZwQueryDirectoryFile(root.handle, nullptr, nullptr, nullptr, &iosb, names, sizeof names,
                                 FileNamesInformation, FALSE, nullptr, TRUE),
            STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().directories, 1);
  for (HANDLE h : {relative.handle, root.handle, volume.handle}) ZwClose(h);
  EXPECT_EQ(References(disk.device()), 1u);
}

TEST_F(FsMountTest, NoFileSystemTakesTheVolume) {
  toy.SetRefuseMounts(true);
  EXPECT_EQ(Open(u"\\??\\Q:\\a").status, STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(toy.stats().mountRequests, 1);
  EXPECT_FALSE(disk.device()->Vpb->Flags & VPB_MOUNTED);
  EXPECT_EQ(disk.device()->Vpb->DeviceObject, nullptr);
  EXPECT_EQ(References(disk.device()), 0u);
}

TEST_F(FsMountTest, EachFileSystemIsAskedInTurnAndAnUnloadedOneNoMore) {
  auto refusing = std::make_unique<ToyFileSystem>(u"ToyRefusing");
  refusing->SetRefuseMounts(true);
  Opened opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(refusing->stats().mountRequests, 1);  // the latest registered is asked first
  EXPECT_EQ(toy.stats().mounts, 1);
  ZwClose(opened.handle);

  auto taking = std::make_unique<ToyFileSystem>(u"ToyTaking");
  taking.reset();  // unloading its driver unregisters its control device
  ToyDisk other(u"ToyDiskR", u'R');
  opened = Open(u"\\??\\R:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().mounts, 2);
  ZwClose(opened.handle);
}

TEST_F(FsMountTest, ACartridgeExchangeVerifiesRemountsAndSendsTheCreateToTheNewVolume) {
  Opened old = Open(u"\\??\\Q:\\medium");
  ASSERT_EQ(old.status, STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(old.handle), "0");
  PVPB oldVpb = disk.device()->Vpb;

  disk.Exchange();
  Opened fresh = Open(u"\\??\\Q:\\medium");
  ASSERT_EQ(fresh.status, STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(fresh.handle), "1");
  EXPECT_EQ(toy.stats().verifies, 1);
  EXPECT_EQ(toy.stats().reparses, 1);
  EXPECT_EQ(toy.stats().mounts, 2);
  EXPECT_NE(disk.device()->Vpb, oldVpb);
  EXPECT_FALSE(disk.device()->Flags & DO_VERIFY_VOLUME);
  EXPECT_EQ(IoGetDeviceToVerify(PsGetCurrentThread()), nullptr);

  // The old volume answers its handle's requests with STATUS_WRONG_VOLUME and gets its close.
  NTSTATUS status = STATUS_SUCCESS;
  ReadAll(old.handle, &status);
  EXPECT_EQ(status, STATUS_WRONG_VOLUME);
  ZwClose(old.handle);
  EXPECT_EQ(toy.stats().ClosesOn(0), 1);
  EXPECT_EQ(toy.stats().dismounts, 1);
  ZwClose(fresh.handle);
  EXPECT_EQ(toy.stats().ClosesOn(1), 1);
}

TEST_F(FsMountTest, AVolumeWithoutHandlesLeavesAtTheExchange) {
  Opened opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  ZwClose(opened.handle);
  disk.Exchange();
  opened = Open(u"\\??\\Q:\\medium");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(opened.handle), "1");
  EXPECT_EQ(toy.stats().dismounts, 1);
  EXPECT_EQ(References(disk.device()), 2u);
  ZwClose(opened.handle);
}

TEST_F(FsMountTest, AfterAStockVpbSwapTheDeviceMountsAfresh) {
  Opened opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  ZwClose(opened.handle);
  // As a file system's dismount does: the device gets a spare VPB, the old one stays with the volume.
  auto* spare = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), jov::PoolTag("TsVP")));
  RtlZeroMemory(spare, sizeof(VPB));
  spare->Type = IO_TYPE_VPB;
  spare->Size = sizeof(VPB);
  spare->RealDevice = disk.device();
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  disk.device()->Vpb = spare;
  IoReleaseVpbSpinLock(irql);

  opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().mounts, 2);
  PFILE_OBJECT fileObject = FileObjectOf(opened.handle);
  EXPECT_EQ(fileObject->Vpb, spare);
  ObDereferenceObject(fileObject);
  ZwClose(opened.handle);
}

TEST_F(FsMountTest, ALockedVolumeRefusesOpens) {
  Opened opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  disk.device()->Vpb->Flags |= VPB_LOCKED;
  EXPECT_EQ(Open(u"\\??\\Q:\\a").status, STATUS_ACCESS_DENIED);
  disk.device()->Vpb->Flags &= ~VPB_LOCKED;
  ZwClose(opened.handle);
}

TEST_F(FsMountTest, ControlCodesNeedTheAccessTheyAskForBeforeAnyRequestIsBuilt) {
  Opened reader = Open(u"\\??\\Q:");
  Opened writer = Open(u"\\??\\Q:", GENERIC_READ | GENERIC_WRITE);
  ASSERT_EQ(reader.status, STATUS_SUCCESS);
  ASSERT_EQ(writer.status, STATUS_SUCCESS);
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(ZwFsControlFile(reader.handle, nullptr, nullptr, nullptr, &iosb, kToyWriteFsctl, nullptr, 0, nullptr, 0),
            STATUS_ACCESS_DENIED);
  EXPECT_EQ(toy.stats().fsctls, 0);
  EXPECT_EQ(ZwFsControlFile(writer.handle, nullptr, nullptr, nullptr, &iosb, kToyWriteFsctl, nullptr, 0, nullptr, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().fsctls, 1);

  const ULONG readIoctl = CTL_CODE(FILE_DEVICE_DISK, 0x900, METHOD_BUFFERED, FILE_READ_ACCESS);
  Opened attributesOnly = Open(u"\\??\\Q:", FILE_READ_ATTRIBUTES, 0);
  ASSERT_EQ(attributesOnly.status, STATUS_SUCCESS);
  EXPECT_EQ(ZwDeviceIoControlFile(attributesOnly.handle, nullptr, nullptr, nullptr, &iosb, readIoctl, nullptr, 0,
                                  nullptr, 0),
            STATUS_ACCESS_DENIED);
  EXPECT_EQ(ZwDeviceIoControlFile(reader.handle, nullptr, nullptr, nullptr, &iosb, readIoctl, nullptr, 0, nullptr, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().ioctls, 1);
  char buffer[8];
  LARGE_INTEGER offset{};
  EXPECT_EQ(ZwReadFile(attributesOnly.handle, nullptr, nullptr, nullptr, &iosb, buffer, 8, &offset, nullptr),
            STATUS_ACCESS_DENIED);
  for (HANDLE h : {reader.handle, writer.handle, attributesOnly.handle}) ZwClose(h);
}

TEST_F(FsMountTest, FastIoIsTriedBeforeTheIrp) {
  Opened synchronous = Open(u"\\??\\Q:\\big");
  ASSERT_EQ(synchronous.status, STATUS_SUCCESS);
  char buffer[4096];
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwReadFile(synchronous.handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, sizeof buffer);
  EXPECT_EQ(toy.stats().fastReads, 1);
  EXPECT_EQ(toy.stats().irpReads, 0);
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(ZwQueryInformationFile(synchronous.handle, &iosb, &standard, sizeof standard, FileStandardInformation),
            STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 8192);
  EXPECT_EQ(toy.stats().queries, 0);

  toy.SetFastIo(false);
  // The file position moved with the first read: the second read is the file's second half.
  ASSERT_EQ(ZwReadFile(synchronous.handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(buffer[0], 'a' + 4096 % 26);
  EXPECT_EQ(toy.stats().irpReads, 1);
  ASSERT_EQ(ZwQueryInformationFile(synchronous.handle, &iosb, &standard, sizeof standard, FileStandardInformation),
            STATUS_SUCCESS);
  EXPECT_EQ(toy.stats().queries, 1);
  ZwClose(synchronous.handle);

  toy.SetFastIo(true);
  Opened asynchronous = Open(u"\\??\\Q:\\big", GENERIC_READ, 0);
  ASSERT_EQ(asynchronous.status, STATUS_SUCCESS);
  EXPECT_EQ(ZwReadFile(asynchronous.handle, nullptr, nullptr, nullptr, &iosb, buffer, 16, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  LARGE_INTEGER offset{.QuadPart = 26};
  ASSERT_EQ(ZwReadFile(asynchronous.handle, nullptr, nullptr, nullptr, &iosb, buffer, 16, &offset, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_EQ(toy.stats().irpReads, 2);  // no fast I/O for a handle without synchronous I/O
  ZwClose(asynchronous.handle);
}

TEST_F(FsMountTest, StreamFileObjectsCountInTheVpbAndACountingErrorStopsTheSystem) {
  PFILE_OBJECT stream = IoCreateStreamFileObject(nullptr, disk.device());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Vpb, disk.device()->Vpb);
  EXPECT_TRUE(stream->Flags & FO_STREAM_FILE);
  EXPECT_EQ(References(disk.device()), 1u);
  ObDereferenceObject(stream);
  EXPECT_EQ(References(disk.device()), 0u);

  EXPECT_DEATH(
      {
        PFILE_OBJECT broken = IoCreateStreamFileObject(nullptr, disk.device());
        disk.device()->Vpb->ReferenceCount = 0;
        ObDereferenceObject(broken);
      },
      "STOP: 0x000000A5");
}

TEST_F(FsMountTest, DosNamesOfDevices) {
  UNICODE_STRING dosName{};
  ASSERT_EQ(IoVolumeDeviceToDosName(disk.device(), &dosName), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(jov::View(dosName)), u"Q:");
  ExFreePool(dosName.Buffer);
  ToyDisk unnamed(u"ToyDiskNoLetter");
  EXPECT_EQ(IoVolumeDeviceToDosName(unnamed.device(), &dosName), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(dosName.Buffer, nullptr);
}

TEST_F(FsMountTest, PopUpsWaitInTheQueueWithTheirThread) {
  jov::kernel::TakeHardErrors();
  std::u16string path = u"Q:\\damaged.dat";
  UNICODE_STRING upath = jov::MakeUnicodeString(path);
  EXPECT_TRUE(IoRaiseInformationalHardError(STATUS_FILE_CORRUPT_ERROR, &upath, PsGetCurrentThread()));
  EXPECT_TRUE(IoRaiseInformationalHardError(STATUS_FILE_CORRUPT_ERROR, &upath, nullptr));
  std::vector<jov::kernel::HardError> errors = jov::kernel::TakeHardErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].status, STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(errors[0].text, path);
  EXPECT_EQ(errors[0].thread, PsGetCurrentThread());
  EXPECT_EQ(errors[1].thread, nullptr);
  EXPECT_TRUE(jov::kernel::TakeHardErrors().empty());

  int accepted = 0;
  while (IoRaiseInformationalHardError(STATUS_FILE_CORRUPT_ERROR, &upath, nullptr) && accepted < 1000) ++accepted;
  EXPECT_EQ(accepted, 64);
  jov::kernel::TakeHardErrors();
}

TEST_F(FsMountTest, VolumeEventsReachTheObservers) {
  struct Seen {
    ULONG code = 0;
    PVPB vpb = nullptr;
    int calls = 0;
  } seen;
  auto observer = [](PFILE_OBJECT fileObject, ULONG code, PVOID context) {
    auto* s = static_cast<Seen*>(context);
    s->code = code;
    s->vpb = fileObject->Vpb;
    s->calls++;
  };
  PVOID cookie = jov::kernel::RegisterVolumeEventObserver(observer, &seen);
  Opened opened = Open(u"\\??\\Q:\\a");
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, FSRTL_VOLUME_MOUNT);
  EXPECT_EQ(seen.vpb, disk.device()->Vpb);
  jov::kernel::UnregisterVolumeEventObserver(cookie);
  PFILE_OBJECT fileObject = FileObjectOf(opened.handle);
  FsRtlNotifyVolumeEvent(fileObject, FSRTL_VOLUME_LOCK);
  EXPECT_EQ(seen.calls, 1);
  ObDereferenceObject(fileObject);
  ZwClose(opened.handle);
}

TEST(DeviceToVerify, IsKeptPerThread) {
  PDEVICE_OBJECT marker = reinterpret_cast<PDEVICE_OBJECT>(0x1000);
  IoSetHardErrorOrVerifyDevice(nullptr, marker);
  EXPECT_EQ(IoGetDeviceToVerify(PsGetCurrentThread()), marker);
  PDEVICE_OBJECT elsewhere = marker;
  std::thread([&] { elsewhere = IoGetDeviceToVerify(PsGetCurrentThread()); }).join();
  EXPECT_EQ(elsewhere, nullptr);
  IoSetDeviceToVerify(PsGetCurrentThread(), nullptr);
  EXPECT_EQ(IoGetDeviceToVerify(PsGetCurrentThread()), nullptr);
}

}  // namespace
