// The sizes a rebuild or cut of a file's allocation sets, on a file of a mounted formatted cartridge:
// the table of sizes, the cache's sizes following a cached file, and the named stream's size.
#include <gtest/gtest.h>

#include "testing/writer_request_fixture.h"

namespace {

class FileSizeTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    file_ = WriterFile(u"\\s.bin");
    ASSERT_NE(file_, nullptr);
    fcb_ = FcbOf(file_);
    context_.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    context_.Vcb = vcb_;
  }
  void Sizes(LONGLONG file, LONGLONG allocation, LONGLONG validData, ULONG64 toDisk) {
    fcb_->Header.FileSize.QuadPart = file;
    fcb_->Header.AllocationSize.QuadPart = allocation;
    fcb_->Header.ValidDataLength.QuadPart = validData;
    fcb_->ValidDataToDisk = toDisk;
  }

  IRP_CONTEXT context_{};
  HANDLE file_ = nullptr;
  PFCB fcb_ = nullptr;
};

TEST_F(FileSizeTest, SizesAsATable) {
  struct Case {
    const char* name;
    LONGLONG size;
    ULONG64 allocation;
    NTSTATUS status;
    LONGLONG fileSize, validData;
    ULONG64 toDisk;
  };
  // Before each case: FileSize 1000, AllocationSize 65536, ValidDataLength 1000, ValidDataToDisk 800.
  const Case cases[] = {
      {"grow", 2000, 65536, STATUS_SUCCESS, 2000, 1000, 800},
      {"shrink", 500, 65536, STATUS_SUCCESS, 500, 500, 500},
      {"same", 1000, 65536, STATUS_SUCCESS, 1000, 1000, 800},
      {"negative", -1, 65536, STATUS_INVALID_PARAMETER, 1000, 1000, 800},
      {"above the allocation", 65537, 65536, STATUS_INVALID_PARAMETER, 1000, 1000, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sizes(1000, 65536, 1000, 800);
    fcb_->FcbState &= ~(FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED);
    EXPECT_EQ(RwkfsrSetFileSize(&context_, nullptr, fcb_, c.size, c.allocation), c.status);
    EXPECT_EQ(fcb_->Header.FileSize.QuadPart, c.fileSize);
    EXPECT_EQ(fcb_->Header.ValidDataLength.QuadPart, c.validData);
    EXPECT_EQ(fcb_->ValidDataToDisk, c.toDisk);
    EXPECT_EQ((fcb_->FcbState & FCB_STATE_EXTENTS_CHANGED) != 0, NT_SUCCESS(c.status));
  }
  EXPECT_EQ(RwkfsrSetFileSize(&context_, nullptr, vcb_->RootDcb, 0, 0), STATUS_INVALID_DEVICE_REQUEST);
}

// A cached file's cache learns the smaller size: the pages past it are dropped, never written.
TEST_F(FileSizeTest, TheCacheFollowsACachedFile) {
  Sizes(65536, 65536, 65536, 0);
  PFILE_OBJECT object = FileObjectOf(file_);
  CC_FILE_SIZES sizes{fcb_->Header.AllocationSize, fcb_->Header.FileSize, fcb_->Header.ValidDataLength};
  CcInitializeCacheMap(object, &sizes, FALSE, &YmfsData.CacheManagerCallbacks, fcb_);
  const ULONGLONG dirtyBefore = jov::kernel::CcDirtyBytes();
  Bytes data = Pattern(65536, 9);
  LARGE_INTEGER at{};
  ASSERT_TRUE(CcCopyWrite(object, &at, 65536, TRUE, data.data()));
  ASSERT_EQ(jov::kernel::CcDirtyBytes(), dirtyBefore + 65536);

  EXPECT_EQ(RwkfsrSetFileSize(&context_, nullptr, fcb_, 4096, 65536), STATUS_SUCCESS);
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), dirtyBefore + 4096);
  LARGE_INTEGER zero{};
  CcUninitializeCacheMap(object, &zero, nullptr);
}

TEST_F(FileSizeTest, OnlyASingleNamedStreamIsSized) {
  fcb_->FcbState &= ~FCB_STATE_ENTRY_CHANGED;
  EXPECT_EQ(RwkfsrSetFileSizeofStream(&context_, nullptr, fcb_, 10), STATUS_INVALID_DEVICE_REQUEST);
  STREAM_ENTRY first{}, second{};
  InsertTailList(&fcb_->StreamEntryList, &first.Links);
  EXPECT_EQ(RwkfsrSetFileSizeofStream(&context_, nullptr, fcb_, 4321), STATUS_SUCCESS);
  EXPECT_EQ(first.FileSize, 4321u);
  EXPECT_TRUE(first.FcbState & FCB_STATE_EXTENTS_CHANGED);
  EXPECT_TRUE(fcb_->FcbState & FCB_STATE_ENTRY_CHANGED);

  InsertTailList(&fcb_->StreamEntryList, &second.Links);
  EXPECT_EQ(RwkfsrSetFileSizeofStream(&context_, nullptr, fcb_, 99), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(first.FileSize, 4321u);
  EXPECT_EQ(second.FileSize, 0u);
  RemoveEntryList(&second.Links);
  RemoveEntryList(&first.Links);
}

}  // namespace
