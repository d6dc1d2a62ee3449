// An append by the writer to a file already on the cartridge: the writer's open of the file gives it a
// new unique ID with the first change of its allocation, once per open, so that the new entry is
// written anew beside the one on the disc, and the recovery-required list names the appended file by
// the ID the disc then carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/writer_request_fixture.h"

namespace {

class AppendUniqueIdTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
  }
  // An open of an existing file for writing; Lay hands it the writer's extents.
  HANDLE WriterOpen(const std::u16string& path) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(path, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    return handle;
  }
  // A file of 64 KiB on the disc, its metadata written.
  PFCB FileOnDisc(const std::u16string& path) {
    HANDLE file = nullptr;
    EXPECT_EQ(Create(path, &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    EXPECT_EQ(Lay(file, 32), STATUS_SUCCESS);
    EXPECT_EQ(Write(file, Pattern(65536, 3), 0), STATUS_SUCCESS);
    PFCB fcb = FcbOf(file);
    Close(file);
    EXPECT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
    return fcb;
  }
  NTSTATUS Register(ULONG64 id) { return Fsctl(volume_, RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE, &id, 8).status; }
  // The unique ID and path of entry 0 of the recovery-required list.
  std::pair<ULONG64, std::u16string> Listed() {
    std::vector<UCHAR> out(20 + 512);
    const ULONG index = 0;
    const Reply reply = Fsctl(volume_, RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, &index, 4, out.data(),
                              ULONG(out.size()));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    ULONG64 id = 0;
    ULONG nameLength = 0;
    std::memcpy(&id, out.data() + 8, 8);
    std::memcpy(&nameLength, out.data() + 16, 4);
    if (nameLength < 2 || nameLength > out.size() - 20) return {id, {}};
    return {id, std::u16string(reinterpret_cast<const char16_t*>(out.data() + 20), nameLength / 2 - 1)};
  }
  HANDLE volume_ = nullptr;
};

TEST_F(AppendUniqueIdTest, AWriterOpenRenewsTheIdOnceWithItsFirstAppend) {
  PFCB fcb = FileOnDisc(u"\\a.bin");
  const ULONG64 onDisc = fcb->UniqueID;
  const ULONG entryOnDisc = fcb->FeRsn;
  // A read-only open leaves the ID alone.
  HANDLE reader = nullptr;
  ASSERT_EQ(Create(u"\\a.bin", &reader, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  EXPECT_EQ(fcb->OverwriteIdPending, 0);
  Close(reader);

  HANDLE writer = WriterOpen(u"\\a.bin");
  ASSERT_EQ(FcbOf(writer), fcb);
  EXPECT_EQ(fcb->OverwriteIdPending, 1);
  ASSERT_EQ(Lay(writer, 32), STATUS_SUCCESS);
  const ULONG64 renewed = fcb->UniqueID;
  EXPECT_GT(renewed, onDisc);
  EXPECT_EQ(fcb->FcbState & 0x86000000u, 0x86000000u) << "a new ID, the entry and its extents to be written";
  EXPECT_EQ(fcb->FeRsn, 0xFFFFFFFFu) << "the entry is written anew";
  EXPECT_EQ(fcb->OverwriteIdPending, 0);
  EXPECT_EQ(vcb_->RootDcb->FcbState & 0x01020000u, 0x01020000u) << "the folder's identifier changes with it";
  // The same open's next append keeps the ID; the next writer open renews it again.
  ASSERT_EQ(Lay(writer, 32), STATUS_SUCCESS);
  EXPECT_EQ(fcb->UniqueID, renewed);
  Close(writer);
  HANDLE again = WriterOpen(u"\\a.bin");
  ASSERT_EQ(Lay(again, 32), STATUS_SUCCESS);
  EXPECT_GT(fcb->UniqueID, renewed);
  Close(again);
  // The flush writes the entry at a new place: the old one still describes the file as it was.
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  EXPECT_NE(fcb->FeRsn, 0xFFFFFFFFu);
  EXPECT_NE(fcb->FeRsn, entryOnDisc);
}

// An append the writer could not finish: it lists the file for recovery under the ID the driver gave
// the appended file, which is the ID the file has on the disc after the flush.
TEST_F(AppendUniqueIdTest, AnInterruptedAppendIsListedUnderTheIdItKeepsOnTheDisc) {
  PFCB fcb = FileOnDisc(u"\\a.bin");
  const ULONG64 onDisc = fcb->UniqueID;
  HANDLE writer = WriterOpen(u"\\a.bin");
  ASSERT_EQ(Lay(writer, 32), STATUS_SUCCESS);
  const ULONG64 appended = fcb->UniqueID;
  ASSERT_NE(appended, onDisc);
  ASSERT_EQ(Register(appended), STATUS_SUCCESS);
  EXPECT_EQ(Listed(), std::make_pair(appended, std::u16string(u"\\a.bin")));
  Close(writer);
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);

  vcb_ = Remount();
  ASSERT_NE(vcb_, nullptr);
  HANDLE reader = nullptr;
  ASSERT_EQ(Create(u"\\a.bin", &reader, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  EXPECT_EQ(FcbOf(reader)->UniqueID, appended);
  Bytes back(65536);
  ASSERT_EQ(Read(reader, &back, 0), STATUS_SUCCESS);
  EXPECT_EQ(back, Pattern(65536, 3));
}

}  // namespace
