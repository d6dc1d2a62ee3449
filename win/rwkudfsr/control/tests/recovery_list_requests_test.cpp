// The recovery-required list through ZwFsControlFile on a mounted formatted cartridge: files registered,
// read back with their paths and cleared, the list's limit, and a cartridge memory that stops taking
// writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/cartridge_memory.h"
#include "testing/writer_request_fixture.h"

namespace {

constexpr UCHAR kWriteAttribute = 0x8D;
constexpr UCHAR kWriteAttributeOfTheDriveType = 0xDB;

class RecoveryListTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
  }
  ULONG64 NewFile(const std::u16string& path) {
    HANDLE file = nullptr;
    EXPECT_EQ(Create(path, &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    return file ? FcbOf(file)->UniqueID : 0;
  }
  NTSTATUS Register(ULONG64 id) { return Fsctl(volume_, RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE, &id, 8).status; }
  NTSTATUS Clear(ULONG64 id) { return Fsctl(volume_, RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE, &id, 8).status; }
  struct Entry {
    NTSTATUS status;
    ULONG_PTR information;
    ULONG count;
    ULONG padding;
    ULONG64 fileIndex;
    ULONG nameLength;
    std::u16string name;
  };
  Entry Get(ULONG index, ULONG outputLength = 20 + 512) {
    std::vector<UCHAR> out(std::max<ULONG>(outputLength, 20), 0xEE);
    const Reply reply =
        Fsctl(volume_, RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, &index, 4, out.data(), outputLength);
    Entry e{reply.status, reply.information, 0, 0, 0, 0, {}};
    std::memcpy(&e.count, out.data(), 4);
    std::memcpy(&e.padding, out.data() + 4, 4);
    std::memcpy(&e.fileIndex, out.data() + 8, 8);
    if (outputLength >= 20) {
      std::memcpy(&e.nameLength, out.data() + 16, 4);
      if (NT_SUCCESS(reply.status) && e.nameLength >= 2 && e.nameLength <= outputLength - 20) {
        e.name.assign(reinterpret_cast<const char16_t*>(out.data() + 20), e.nameLength / 2 - 1);
      }
    }
    return e;
  }
  size_t AttributeWrites() const { return Commands(kWriteAttribute) + Commands(kWriteAttributeOfTheDriveType); }
  // The list's count in the volume's cartridge-memory cache.
  UCHAR CachedCount() const { return vcb_->CMCache.Image[YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_RECOVERY_LIST_NUM]; }
  HANDLE volume_ = nullptr;
};

TEST_F(RecoveryListTest, RegisterReadAndClear) {
  const ULONG64 a = NewFile(u"\\a.bin"), b = NewFile(u"\\b.bin"), c = NewFile(u"\\c.bin");
  // An empty list: the caller's bad parameter (the utility reads it as no entries), both sizes of output.
  for (ULONG length : {16u, 20u + 512}) {
    const Entry none = Get(0, length);
    EXPECT_EQ(none.status, STATUS_INVALID_PARAMETER) << length;
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.fileIndex, 0u);
  }
  drive_->ClearJournal();
  for (ULONG64 id : {a, b, c}) ASSERT_EQ(Register(id), STATUS_SUCCESS);
  EXPECT_EQ(AttributeWrites(), 3u);
  EXPECT_EQ(CachedCount(), 3);
  const Entry first = Get(0);
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(first.fileIndex, a);
  EXPECT_EQ(first.name, u"\\a.bin");
  EXPECT_EQ(first.information, 20u + first.nameLength) << "the whole record";
  EXPECT_EQ(first.padding, 0u);
  // The size query of 16 bytes: the fixed part, the path's length in its padding word.
  const Entry size = Get(1, 16);
  ASSERT_EQ(size.status, STATUS_SUCCESS);
  EXPECT_EQ(size.fileIndex, b);
  EXPECT_EQ(size.information, 16u);
  EXPECT_EQ(size.padding, (6u + 1) * 2);
  // A registered file again: nothing changes.
  drive_->ClearJournal();
  EXPECT_EQ(Register(b), STATUS_SUCCESS);
  EXPECT_EQ(Get(0).count, 3u);
  // Clearing the first moves the others up, in order.
  ASSERT_EQ(Clear(a), STATUS_SUCCESS);
  EXPECT_EQ(CachedCount(), 2);
  EXPECT_EQ(Get(0).fileIndex, b);
  EXPECT_EQ(Get(1).fileIndex, c);
  EXPECT_EQ(Get(2).status, STATUS_INVALID_PARAMETER) << "an index equal to the count";
  EXPECT_EQ(Clear(a), STATUS_NOT_FOUND);
}

TEST_F(RecoveryListTest, FourteenFilesAtMost) {
  std::vector<ULONG64> ids;
  for (int i = 0; i < 15; ++i) ids.push_back(NewFile(u"\\f" + std::u16string(1, char16_t(u'a' + i))));
  for (int i = 0; i < 14; ++i) ASSERT_EQ(Register(ids[i]), STATUS_SUCCESS) << i;
  EXPECT_EQ(Register(ids[14]), STATUS_DISK_FULL);
  EXPECT_EQ(Get(13).fileIndex, ids[13]);
  EXPECT_EQ(Get(0).count, 14u);
  EXPECT_EQ(CachedCount(), 14);
}

// Each refusal or ignored request: its status, and the list as it was.
TEST_F(RecoveryListTest, RequestsThatChangeNothing) {
  const ULONG64 a = NewFile(u"\\a.bin");
  ASSERT_EQ(Register(a), STATUS_SUCCESS);
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\a.bin", &file, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  HANDLE reader = VolumeHandle(GENERIC_READ | SYNCHRONIZE);
  ULONG64 id = a;
  ULONG index = 0;
  UCHAR out[32];
  struct Case {
    const char* name;
    NTSTATUS got;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"unique ID 0", Register(0), STATUS_SUCCESS},
      {"a unique ID not handed out yet", Register(vcb_->FileUniqueID + 1), STATUS_SUCCESS},
      {"a file handle", Fsctl(file, RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE, &id, 8).status, STATUS_INVALID_PARAMETER},
      {"7 bytes", Fsctl(volume_, RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE, &id, 7).status, STATUS_BUFFER_TOO_SMALL},
      {"no input", Fsctl(volume_, RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE, nullptr, 8).status, STATUS_INVALID_PARAMETER},
      {"a handle that may not write", Fsctl(reader, RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE, &id, 8).status,
       STATUS_ACCESS_DENIED},
      {"output of 19", Fsctl(volume_, RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, &index, 4, out, 19).status,
       STATUS_BUFFER_TOO_SMALL},
      {"short index", Fsctl(volume_, RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, &index, 3, out, 32).status,
       STATUS_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.status);
  }
  EXPECT_EQ(Get(0).count, 1u);
  EXPECT_EQ(Get(0).fileIndex, a);
  EXPECT_EQ(CachedCount(), 1);
}

// A cartridge memory that refuses the write back: the volume is write-protected for it, and the list is
// unavailable for the rest of the mount.
TEST_F(RecoveryListTest, AFailedWriteBackMakesTheListUnavailable) {
  const ULONG64 a = NewFile(u"\\a.bin"), b = NewFile(u"\\b.bin");
  vcb_->MaxCMRWRetry = 1;
  FailCommand(kWriteAttribute, 0x04, 0x44, 0x00, 5);
  FailCommand(kWriteAttributeOfTheDriveType, 0x04, 0x44, 0x00, 5);
  EXPECT_FALSE(NT_SUCCESS(Register(a)));
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS);
  EXPECT_EQ(Register(b), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Clear(a), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Get(0).status, STATUS_UNSUCCESSFUL);
}

}  // namespace
