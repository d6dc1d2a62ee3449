// A rollback mount's salvage list and the cartridge's SVG status through ZwFsControlFile on a mounted
// formatted cartridge. The list is an EFE cache file's image as the mount keeps it: listed and withdrawn
// records, a record whose file has no control block, and records whose counts lie about their size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/cartridge_memory.h"
#include "mount/efe_cache.h"
#include "testing/writer_request_fixture.h"

namespace {

constexpr ULONG kRecord = RWKFS_SVG_AEDS;  // a record without allocation extents or streams

struct RecordSpec {
  ULONG64 uniqueId;
  UCHAR status;
  USHORT fileAeds = 0;
};

class SalvageRequestsTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
  }
  void TearDown() override {
    if (vcb_ && vcb_->SalvageFileInfo.Buffer) vcb_->SalvageFileInfo.Free();
    WriterRequestFixture::TearDown();
  }
  // The volume's salvage list: an EFE cache file image with the records.
  void Salvage(const std::vector<RecordSpec>& records) {
    std::vector<UCHAR> list(RWKFS_EFE_HEADER_SIZE);
    EfeCacheSet<ULONG>(list.data(), 1);
    EfeCacheSet<ULONG>(list.data() + RWKFS_EFE_FILE_INFO_NUM, static_cast<ULONG>(records.size()));
    for (const RecordSpec& r : records) {
      std::vector<UCHAR> record(kRecord, 0);
      record[RWKFS_SVG_STATUS] = r.status;
      EfeCacheSet<USHORT>(record.data() + RWKFS_SVG_FILE_AEDS, r.fileAeds);
      EfeCacheSet<ULONG64>(record.data() + RWKFS_SVG_ENTRY + 200, r.uniqueId);
      list.insert(list.end(), record.begin(), record.end());
    }
    EfeCacheSet<ULONG>(list.data() + RWKFS_EFE_FILE_SIZE, static_cast<ULONG>(list.size()));
    if (vcb_->SalvageFileInfo.Buffer) vcb_->SalvageFileInfo.Free();
    vcb_->SalvageFileInfo.Allocate(KGLOBAL_PAGES, static_cast<ULONG>(list.size()), jov::PoolTag("MqEC"));
    std::memcpy(vcb_->SalvageFileInfo.Buffer, list.data(), list.size());
    vcb_->RollbackMode = 1;
    vcb_->RollbackOperationMode = 2;
  }
  const UCHAR* ListRecord(ULONG index) const {
    return static_cast<const UCHAR*>(vcb_->SalvageFileInfo.Buffer) + RWKFS_EFE_HEADER_SIZE + index * kRecord;
  }
  struct Name {
    NTSTATUS status;
    ULONG count;
    ULONG64 uniqueId;
    ULONG nameLength;
    std::u16string path;
    ULONG_PTR information;  // the bytes the request says it wrote
  };
  Name FileName(ULONG listNo, ULONG outputLength = 256) {
    std::vector<UCHAR> out(std::max<ULONG>(outputLength, 24), 0);
    const auto reply = Fsctl(volume_, RWKFSCTL_GET_SALVAGE_FILENAME, &listNo, 4, out.data(), outputLength);
    Name n{reply.status, 0, 0, 0, {}, reply.information};
    std::memcpy(&n.count, out.data(), 4);
    std::memcpy(&n.uniqueId, out.data() + 8, 8);
    std::memcpy(&n.nameLength, out.data() + 16, 4);
    if (n.nameLength > 1 && 20 + (n.nameLength & ~1u) <= outputLength) {
      n.path.assign(reinterpret_cast<const char16_t*>(out.data() + 20), (n.nameLength - 1) / 2);
    }
    return n;
  }
  HANDLE volume_ = nullptr;
};

TEST_F(SalvageRequestsTest, NoRollbackMountListsNothing) {
  ULONG head[2] = {0xEE, 0xEE};
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, head, 8).status, STATUS_SUCCESS);
  EXPECT_EQ(head[0], 0u);
  EXPECT_EQ(head[1], 0u);
  const Name n = FileName(0);
  EXPECT_EQ(n.status, STATUS_SUCCESS);
  EXPECT_EQ(n.count, 0u);
  EXPECT_EQ(n.uniqueId, ~0ull);
  EXPECT_EQ(n.nameLength, 0u);
}

// Withdrawn records are neither counted nor returned; the entries come back to back.
TEST_F(SalvageRequestsTest, TheListedRecords) {
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\found.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  const ULONG64 found = FcbOf(file)->UniqueID;
  Salvage({{found, 0}, {77, RWKFS_SVG_STATUS_UNUSED}, {99, 0x01}});
  ULONG head[2] = {};
  // Each answer tells the bytes it wrote (a caller through the kernel host gets only those).
  const auto counted = Fsctl(volume_, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, head, 8);
  ASSERT_EQ(counted.status, STATUS_SUCCESS);
  EXPECT_EQ(counted.information, 8u);
  EXPECT_EQ(head[0], 2u);
  EXPECT_EQ(head[1], 2 * kRecord);
  std::vector<UCHAR> all(8 + 2 * kRecord);
  const auto listed = Fsctl(volume_, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, all.data(), ULONG(all.size()));
  ASSERT_EQ(listed.status, STATUS_SUCCESS);
  EXPECT_EQ(listed.information, all.size());
  EXPECT_EQ(std::memcmp(all.data() + 8, ListRecord(0), kRecord), 0);
  EXPECT_EQ(std::memcmp(all.data() + 8 + kRecord, ListRecord(2), kRecord), 0);

  const Name first = FileName(0);
  EXPECT_EQ(first.count, 2u);
  EXPECT_EQ(first.uniqueId, found);
  EXPECT_EQ(first.path, u"\\found.bin");
  EXPECT_EQ(first.nameLength, 20u + 1);
  EXPECT_EQ(first.information, 20u + 20u);
  const Name noControlBlock = FileName(1);
  EXPECT_EQ(noControlBlock.uniqueId, 99u);
  EXPECT_EQ(noControlBlock.nameLength, 0u);
  const Name beyond = FileName(2);
  EXPECT_EQ(beyond.status, STATUS_SUCCESS);
  EXPECT_EQ(beyond.uniqueId, ~0ull);
  EXPECT_EQ(FileName(0, 19).status, STATUS_BUFFER_TOO_SMALL);
  // A path that does not fit the output is not copied; its length is still told.
  const Name cut = FileName(0, 24);
  EXPECT_EQ(cut.nameLength, 21u);
  EXPECT_TRUE(cut.path.empty());
  EXPECT_EQ(cut.information, 20u);
}

// The mount's own search found one file: its record alone, behind the count and the length.
TEST_F(SalvageRequestsTest, TheRecordOfTheMountsSearch) {
  std::vector<UCHAR> list(8 + kRecord, 0);
  EfeCacheSet<ULONG>(list.data(), 1);
  EfeCacheSet<ULONG>(list.data() + 4, kRecord);
  EfeCacheSet<ULONG64>(list.data() + 8 + RWKFS_SVG_ENTRY + 200, 42);
  list[8 + RWKFS_SVG_STATUS] = 0x01;
  vcb_->SalvageFileInfo.Allocate(KGLOBAL_PAGES, static_cast<ULONG>(list.size()), jov::PoolTag("MqEC"));
  std::memcpy(vcb_->SalvageFileInfo.Buffer, list.data(), list.size());
  vcb_->RollbackMode = 1;
  vcb_->RollbackOperationMode = 1;
  std::vector<UCHAR> all(8 + kRecord);
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, all.data(), ULONG(all.size())).status,
            STATUS_SUCCESS);
  EXPECT_EQ(all, list);
  const Name n = FileName(0);
  EXPECT_EQ(n.count, 1u);
  EXPECT_EQ(n.uniqueId, 42u);
  // A length past the buffer is no record.
  EfeCacheSet<ULONG>(static_cast<UCHAR*>(vcb_->SalvageFileInfo.Buffer) + 4, kRecord + 1);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, all.data(), 8).status,
            STATUS_FILE_CORRUPT_ERROR);
}

// A record whose counts run past the list: the list is refused as corrupt and nothing is returned.
TEST_F(SalvageRequestsTest, LyingCountsAreRefused) {
  Salvage({{5, 0}, {6, 0, 3}});
  std::vector<UCHAR> all(8 + 4 * kRecord, 0xEE);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, all.data(), ULONG(all.size())).status,
            STATUS_FILE_CORRUPT_ERROR);
  ULONG head[2];
  std::memcpy(head, all.data(), 8);
  EXPECT_EQ(head[0], 0u);
  EXPECT_EQ(head[1], 0u);
  EXPECT_EQ(all[8], 0xEE) << "no record copied";
  EXPECT_EQ(FileName(0).status, STATUS_FILE_CORRUPT_ERROR);
}

TEST_F(SalvageRequestsTest, TheSvgStatus) {
  ULONG value = 1, got = 0xEE;
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, &value, 4).status, STATUS_SUCCESS);
  const auto reply = Fsctl(volume_, RWKFSCTL_GET_CARTRIDGE_SVG_STATUS, nullptr, 0, &got, 4);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 4u);
  EXPECT_EQ(got, 1u);
  value = 2;
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, &value, 4).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(vcb_->CartridgeSvgStatus, 1);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, &value, 3).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_GET_CARTRIDGE_SVG_STATUS, nullptr, 0, &got, 3).status, STATUS_BUFFER_TOO_SMALL);
  // Not finalized: only the volume's value (the metadata carries it). Finalized: the cartridge memory too.
  drive_->ClearJournal();
  value = 0;
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, &value, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(Commands(0x8D) + Commands(0xDB), 0u);
  vcb_->MountInfo.WriteProtectReasonFlags |= 0x1000;
  value = 1;
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, &value, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(Commands(0x8D) + Commands(0xDB), 1u) << "WRITE ATTRIBUTE, as the drive type sends it";
  EXPECT_EQ(vcb_->CMCache.Image[YMFS_CM_ATTRIBUTE_1500_VALUE + 124], 1);
}

}  // namespace
