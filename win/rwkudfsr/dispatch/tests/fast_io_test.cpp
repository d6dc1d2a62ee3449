// Byte-range locks through IRPs and the fast path on a mounted formatted cartridge, the fast-I/O state
// they leave, and the fast pre-check of cached reads and writes.
#include <gmock/gmock.h>

#include "dispatch/file_information.h"
#include "testing/mounted_driver_fixture.h"

namespace {

class FastIoTest : public MountedDriverFixture {
 protected:
  void SetUp() override {
    MountedDriverFixture::SetUp();
    MountTree({{u"a.txt", -1, false, 8192}, {u"dir", -1, true}});
  }

  static NTSTATUS Lock(HANDLE handle, LONGLONG offset, LONGLONG length, ULONG key, bool exclusive = true) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at, size;
    at.QuadPart = offset;
    size.QuadPart = length;
    return ZwLockFile(handle, nullptr, nullptr, nullptr, &iosb, &at, &size, key, TRUE, exclusive);
  }
  static NTSTATUS Unlock(HANDLE handle, LONGLONG offset, LONGLONG length, ULONG key) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at, size;
    at.QuadPart = offset;
    size.QuadPart = length;
    return ZwUnlockFile(handle, &iosb, &at, &size, key);
  }
  static NTSTATUS Read(HANDLE handle, LONGLONG offset, ULONG key) {
    IO_STATUS_BLOCK iosb{};
    char buffer[16];
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof(buffer), &at, &key);
  }
  static PFILE_OBJECT FileObjectOf(HANDLE handle) {
    PFILE_OBJECT fileObject = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&fileObject), nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(fileObject);  // the handle keeps it
    return fileObject;
  }
  static BOOLEAN MayAccess(HANDLE handle, LONGLONG offset, ULONG key, bool read) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    IO_STATUS_BLOCK iosb{};
    return YmfsFastIoCheckIfPossible(FileObjectOf(handle), &at, 16, TRUE, key, read, &iosb, nullptr);
  }
};

// The same cases through the fast path and as IRPs.
TEST_F(FastIoTest, LocksConflictAndTheFastIoStateFollows) {
  for (bool irp : {false, true}) {
    SCOPED_TRACE(irp ? "IRP" : "fast");
    HANDLE owner = Handle(u"\\a.txt", FILE_READ_DATA | FILE_WRITE_DATA);
    HANDLE other = Handle(u"\\a.txt", FILE_READ_DATA | FILE_WRITE_DATA);
    PFCB fcb = FcbOf(owner);
    auto run = [&](auto&& body) {
      if (irp) {
        WithoutFastIo(body);
      } else {
        body();
      }
    };
    run([&] { EXPECT_EQ(Lock(owner, 0, 100, 5), STATUS_SUCCESS); });
    EXPECT_EQ(fcb->Header.IsFastIoPossible, FastIoIsQuestionable);
    run([&] { EXPECT_EQ(Lock(other, 50, 10, 5), STATUS_LOCK_NOT_GRANTED); });
    EXPECT_FALSE(MayAccess(other, 10, 5, true));
    EXPECT_FALSE(MayAccess(other, 10, 5, false));
    EXPECT_TRUE(MayAccess(owner, 10, 5, false)) << "the owner's own key writes";
    EXPECT_FALSE(MayAccess(owner, 10, 6, false)) << "another key of the owner";
    EXPECT_TRUE(MayAccess(other, 200, 5, true)) << "outside the range";
    EXPECT_EQ(Read(other, 10, 0), STATUS_FILE_LOCK_CONFLICT);
    run([&] { EXPECT_EQ(Unlock(owner, 0, 100, 6), STATUS_RANGE_NOT_LOCKED); });
    run([&] { EXPECT_EQ(Unlock(owner, 0, 100, 5), STATUS_SUCCESS); });
    EXPECT_EQ(fcb->Header.IsFastIoPossible, FastIoIsPossible) << "possible again after the last unlock";
    EXPECT_TRUE(MayAccess(other, 10, 0, true));
    CloseHandle(owner);
    CloseHandle(other);
  }
}

TEST_F(FastIoTest, CleanupReleasesTheHandlesLocks) {
  HANDLE owner = Handle(u"\\a.txt", FILE_READ_DATA);
  HANDLE other = Handle(u"\\a.txt", FILE_READ_DATA);
  ASSERT_EQ(Lock(owner, 0, 4096, 0, false), STATUS_SUCCESS);
  ASSERT_EQ(Lock(owner, 4096, 4096, 7), STATUS_SUCCESS);
  EXPECT_FALSE(MayAccess(other, 5000, 0, true));
  CloseHandle(owner);
  EXPECT_TRUE(MayAccess(other, 5000, 0, true));
  EXPECT_TRUE(MayAccess(other, 10, 0, false));
}

TEST_F(FastIoTest, UnlockAllByKeyLeavesTheOtherKeys) {
  HANDLE owner = Handle(u"\\a.txt", FILE_READ_DATA);
  HANDLE other = Handle(u"\\a.txt", FILE_READ_DATA);
  ASSERT_EQ(Lock(owner, 0, 10, 1), STATUS_SUCCESS);
  ASSERT_EQ(Lock(owner, 100, 10, 2), STATUS_SUCCESS);
  IO_STATUS_BLOCK iosb{};
  ASSERT_TRUE(YmfsFastUnlockAllByKey(FileObjectOf(owner), PsGetCurrentProcess(), 1, &iosb, nullptr));
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_TRUE(MayAccess(other, 0, 0, true));
  EXPECT_FALSE(MayAccess(other, 100, 0, true));
  ASSERT_TRUE(YmfsFastUnlockAll(FileObjectOf(owner), PsGetCurrentProcess(), &iosb, nullptr));
  EXPECT_TRUE(MayAccess(other, 100, 0, true));
  EXPECT_EQ(FcbOf(owner)->Header.IsFastIoPossible, FastIoIsPossible);
}

TEST_F(FastIoTest, DirectoriesTakeNoLocks) {
  HANDLE dir = Handle(u"\\dir", FILE_READ_DATA);
  EXPECT_EQ(Lock(dir, 0, 10, 0), STATUS_INVALID_PARAMETER);
  WithoutFastIo([&] { EXPECT_EQ(Lock(dir, 0, 10, 0), STATUS_INVALID_PARAMETER); });
  EXPECT_FALSE(MayAccess(dir, 0, 0, true));
}

// A write check asks the locks on a volume protected only by the driver or as worn out; any other
// protection declines it.
TEST_F(FastIoTest, WriteCheckFollowsTheWriteProtection) {
  HANDLE file = Handle(u"\\a.txt", FILE_READ_DATA);
  PVCB vcb = MountedVcb();
  for (const auto& [reasons, possible] : {std::pair<ULONG, bool>{0, true}, {0x80000, true}, {0x800, true},
                                          {0x80800, true}, {0x4000, false}, {0x84000, false}}) {
    vcb->MountInfo.WriteProtectReasonFlags = reasons;
    EXPECT_EQ(MayAccess(file, 0, 0, false) != FALSE, possible) << std::hex << reasons;
    EXPECT_TRUE(MayAccess(file, 0, 0, true));
  }
  vcb->MountInfo.WriteProtectReasonFlags = 0;
}

}  // namespace
