// The hash of a file through ZwFsControlFile on a mounted formatted cartridge: an MD5 digest added to
// a new file's hash list and its entry made to grow, removed again, and the refusals that change
// nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "structures/file_entry.h"
#include "testing/writer_request_fixture.h"

namespace {

class FileHashTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    file_ = WriterFile(u"\\h.bin");
    ASSERT_NE(file_, nullptr);
    fcb_ = FcbOf(file_);
  }
  // HashType, HashLength, four reserved bytes, the hash, and the closing zero the Divar sends.
  static std::vector<UCHAR> Record(USHORT type, USHORT length, size_t hashBytes) {
    std::vector<UCHAR> record(8 + hashBytes + 1, 0);
    std::memcpy(record.data(), &type, 2);
    std::memcpy(record.data() + 2, &length, 2);
    for (size_t i = 0; i < hashBytes; ++i) record[8 + i] = static_cast<UCHAR>(0x10 + i);
    return record;
  }
  NTSTATUS Add(HANDLE handle, std::vector<UCHAR> record, ULONG length = 0) {
    return Fsctl(handle, RWKFSCTL_ADD_FILE_HASH_INFO, record.data(), length ? length : ULONG(record.size())).status;
  }
  NTSTATUS Remove(USHORT index) { return Fsctl(file_, RWKFSCTL_REMOVE_FILE_HASH_INFO, &index, 2).status; }
  size_t Hashes() const {
    size_t n = 0;
    for (PLIST_ENTRY l = fcb_->HashEaList.Flink; l != &fcb_->HashEaList; l = l->Flink) ++n;
    return n;
  }

  HANDLE file_ = nullptr;
  PFCB fcb_ = nullptr;
};

TEST_F(FileHashTest, AnMd5DigestIsKeptUntilRemoved) {
  const USHORT ads = fcb_->AdsOffset;
  ASSERT_EQ(Add(file_, Record(3, 16, 16)), STATUS_SUCCESS);
  ASSERT_EQ(Hashes(), 1u);
  auto entry = CONTAINING_RECORD(fcb_->HashEaList.Flink, FILE_HASH_ENTRY, Links);
  EXPECT_EQ(entry->HashType, 3);
  EXPECT_EQ(entry->HashLength, 16);
  EXPECT_EQ(entry->Hash[0], 0x10);
  EXPECT_EQ(entry->Hash[15], 0x1F);
  EXPECT_EQ(fcb_->AdsOffset, ads + 72 + 24) << "the attribute and its header descriptor";
  EXPECT_EQ(fcb_->FeRsn, 0xFFFFFFFFu) << "the entry goes to a new place";
  EXPECT_EQ(fcb_->FcbState & 0x26000000u, 0x26000000u);

  EXPECT_EQ(Add(file_, Record(3, 16, 16)), STATUS_INVALID_PARAMETER) << "one hash per file";
  EXPECT_EQ(Remove(1), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Remove(0), STATUS_SUCCESS);
  EXPECT_EQ(Hashes(), 0u);
  EXPECT_EQ(fcb_->AdsOffset, ads);
  EXPECT_EQ(Remove(0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Add(file_, Record(3, 1736, 1736), 1744), STATUS_SUCCESS) << "the largest hash the entry holds";
}

// Each refusal: its status, the hash list and the entry as they were.
TEST_F(FileHashTest, RefusalsChangeNothing) {
  HANDLE volume = VolumeHandle();
  const USHORT ads = fcb_->AdsOffset;
  struct Case {
    const char* name;
    std::vector<UCHAR> record;
    ULONG length;
    HANDLE handle;
    NTSTATUS status;
    UCHAR fileType = 5;
    ULONG writeProtect = 0;
  };
  const std::vector<Case> cases = {
      {"8 bytes", Record(3, 16, 16), 8, file_, STATUS_BUFFER_TOO_SMALL},
      {"length past the input", Record(3, 17, 16), 24, file_, STATUS_INVALID_PARAMETER},
      {"too long for the entry", Record(3, 1737, 1737), 1745, file_, STATUS_UNSUCCESSFUL},
      {"volume handle", Record(3, 16, 16), 0, volume, STATUS_INVALID_PARAMETER},
      {"not a data file", Record(3, 16, 16), 0, file_, STATUS_INVALID_PARAMETER, 4},
      {"write-protected", Record(3, 16, 16), 0, file_, STATUS_UNSUCCESSFUL, 5, 0x400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fcb_->FileTypes = c.fileType;
    vcb_->MountInfo.WriteProtectReasonFlags = c.writeProtect;
    EXPECT_EQ(Add(c.handle, c.record, c.length), c.status);
    EXPECT_EQ(Hashes(), 0u);
    EXPECT_EQ(fcb_->AdsOffset, ads);
  }
  fcb_->FileTypes = 5;
  vcb_->MountInfo.WriteProtectReasonFlags = 0;
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_ADD_FILE_HASH_INFO, nullptr, 25).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_REMOVE_FILE_HASH_INFO, nullptr, 2).status, STATUS_INVALID_PARAMETER);
  USHORT index = 0;
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_REMOVE_FILE_HASH_INFO, &index, 1).status, STATUS_BUFFER_TOO_SMALL);
}

// A reading handle adds the hash of a file that has none (a program registers what it read back), but
// neither replaces nor removes one.
TEST_F(FileHashTest, AReadingHandleAddsButDoesNotRemove) {
  HANDLE readOnly = nullptr;
  ASSERT_EQ(Create(u"\\h.bin", &readOnly, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  ASSERT_EQ(Add(readOnly, Record(3, 16, 16)), STATUS_SUCCESS);
  EXPECT_EQ(Hashes(), 1u);
  EXPECT_EQ(Add(readOnly, Record(3, 16, 16)), STATUS_INVALID_PARAMETER) << "one hash per file";
  USHORT index = 0;
  EXPECT_EQ(Fsctl(readOnly, RWKFSCTL_REMOVE_FILE_HASH_INFO, &index, 2).status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(Hashes(), 1u);
}

}  // namespace
