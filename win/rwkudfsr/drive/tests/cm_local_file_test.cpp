// The CM local file: the record kept in "LocalCacheFile_CM" of the local-cache folder on drive C:,
// directly through its work-item operations and through the cache in CM-file mode.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "drive/cartridge_memory.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/drive_fixture.h"

namespace {

namespace fs = std::filesystem;

class CMLocalFileTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    MakeDrive(12, 0xF2);
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache");
    fs::create_directories(Drive() / "cache");
    vcb_->IsCMFileAccessModeCM = 1;
    vcb_->MaxCMRWRetry = 3;
  }
  void TearDown() override {
    YmfsData.LocalCacheFolder[0] = 0;
    DriveFixture::TearDown();
  }
  fs::path File() const { return Drive() / "cache" / "LocalCacheFile_CM"; }
  std::vector<char> Content() const {
    std::ifstream in(File(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(CMLocalFileTest, ANewFileReadsAsZerosWithEndOfFile) {
  ASSERT_EQ(CMFileOpenUseWorkItem(vcb_.get()), STATUS_SUCCESS);
  std::vector<UCHAR> record(YMFS_CM_IMAGE_SIZE, 0xAA);
  EXPECT_EQ(CMReadUseWorkItem(vcb_.get(), YMFS_CM_IMAGE_SIZE, record.data(), 0), STATUS_END_OF_FILE);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](UCHAR b) { return b == 0; }));
  // A second open keeps the first handle.
  HANDLE first = vcb_->CMFileHandle;
  EXPECT_EQ(CMFileOpenUseWorkItem(vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->CMFileHandle, first);
  EXPECT_EQ(CMFileCloseUseWorkItem(vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->CMFileHandle, nullptr);
  EXPECT_EQ(CMReadUseWorkItem(vcb_.get(), YMFS_CM_IMAGE_SIZE, record.data(), 0), STATUS_UNSUCCESSFUL);
  const auto lines = Messages(StopLog());
  EXPECT_TRUE(Has(lines, "E CMFileHandle opened"));
  EXPECT_TRUE(Has(lines, "E FileHandle err"));
}

// An unaligned write reads the page it changes, so bytes beyond the record stay as they were.
TEST_F(CMLocalFileTest, WritesChangeOnlyTheirBytesOfWholePages) {
  ASSERT_EQ(CMFileOpenUseWorkItem(vcb_.get()), STATUS_SUCCESS);
  std::vector<UCHAR> page(4096, 0x11);
  ASSERT_EQ(CMWriteUseWorkItem(vcb_.get(), 4096, page.data(), 0), STATUS_SUCCESS);
  std::vector<UCHAR> part(100, 0x22);
  ASSERT_EQ(CMWriteUseWorkItem(vcb_.get(), 100, part.data(), 4050), STATUS_SUCCESS);
  ASSERT_EQ(CMFileCloseUseWorkItem(vcb_.get()), STATUS_SUCCESS);
  const std::vector<char> content = Content();
  ASSERT_EQ(content.size(), 8192u);
  EXPECT_EQ(content[4049], 0x11);
  EXPECT_EQ(content[4050], 0x22);
  EXPECT_EQ(content[4149], 0x22);
  EXPECT_EQ(content[4150], 0);
}

// In CM-file mode the cache reads and writes the whole record in the file and sends nothing to the
// drive; the file is closed after each access.
TEST_F(CMLocalFileTest, TheCacheUsesTheFileInsteadOfTheDrive) {
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  EXPECT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, TRUE), STATUS_END_OF_FILE);

  RtlZeroMemory(record, sizeof(record));
  ASSERT_EQ(RwkfsrInitializeCMScsiParamForCMData(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, FALSE, nullptr,
                                                 0x40),
            STATUS_SUCCESS);
  vcb_->CMCache.ulCMChgInfo = CM_CHANGE_1500;  // the file takes the whole record whatever changed
  ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->CMCache.ulCMChgInfo, 0u);
  EXPECT_EQ(vcb_->CMFileHandle, nullptr);
  EXPECT_TRUE(Journal().empty());
  EXPECT_TRUE(
      std::all_of(vcb_->CMCache.Image, vcb_->CMCache.Image + YMFS_CM_IMAGE_SIZE, [](UCHAR b) { return b == 0; }));

  const std::vector<char> content = Content();
  ASSERT_EQ(content.size(), 4096u);
  const auto* bytes = reinterpret_cast<const UCHAR*>(content.data());
  EXPECT_EQ(CMGetBe32(bytes), CM_DATA_LENGTH);
  EXPECT_EQ(std::string(content.data() + 9, 8), "ZARV    ");
  EXPECT_EQ(CMGetBe32(bytes + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID), 28u);
  EXPECT_TRUE(std::all_of(content.begin() + YMFS_CM_IMAGE_SIZE, content.end(), [](char b) { return b == 0; }));

  UCHAR back[YMFS_CM_IMAGE_SIZE];
  ASSERT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), back, sizeof(back), FALSE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(0, std::memcmp(back + 4, record + 4, CM_DATA_1500 - 4));
  EXPECT_EQ(CMGetUlong(back + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID), 28u);
  EXPECT_TRUE(Journal().empty());
}

}  // namespace
