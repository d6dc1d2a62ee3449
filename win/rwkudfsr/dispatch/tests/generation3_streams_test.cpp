// Named streams on generation-3 write-once media (0xF2): the volume formatted by the driver, files and
// their parity streams created, written, flushed to the disc and found again after a remount.
#include <gmock/gmock.h>

#include "testing/generation3_volume_fixture.h"

namespace {

constexpr ULONG kRubBlocks = 32;
constexpr size_t kRubBytes = 65536;

class Generation3StreamsTest : public Generation3VolumeFixture {
 protected:
  void SetUp() override {
    Generation3VolumeFixture::SetUp();
    vcb_ = MountBlank();
    ASSERT_NE(vcb_, nullptr);
  }

  // A new file with Blocks of laid-out extent, Data written into it, the handle closed.
  void WriteNew(const std::u16string& path, const Bytes& data) {
    SCOPED_TRACE(jov::Utf16ToUtf8(path));
    HANDLE handle = nullptr;
    ASSERT_EQ(Create(path, &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS) << Info(vcb_);
    ASSERT_EQ(Lay(handle, static_cast<ULONG>((data.size() + kRubBytes - 1) / kRubBytes) * kRubBlocks),
              STATUS_SUCCESS);
    ASSERT_EQ(Write(handle, data, 0), STATUS_SUCCESS);
    Close(handle);
  }
  Bytes ReadBack(const std::u16string& path, size_t size) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(path, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS)
        << jov::Utf16ToUtf8(path);
    if (!handle) return {};
    Bytes data(size + 1);
    EXPECT_EQ(Read(handle, &data, 0), STATUS_SUCCESS);
    Close(handle);
    return data;
  }

  PVCB vcb_ = nullptr;
};

// The blank cartridge is formatted with the 0xF2 layout and mounted writable; a file written on it is
// found after a remount.
TEST_F(Generation3StreamsTest, FormattedVolumeMountsAndKeepsAFile) {
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  EXPECT_EQ(vcb_->MountInfo.MediumType, 0xF2);
  EXPECT_EQ(TagOf(DiscSector(384)), 1);  // main descriptor sequence: primary volume descriptor
  EXPECT_EQ(TagOf(DiscSector(512)), 1);  // reserve sequence
  EXPECT_EQ(TagOf(DiscSector(640)), 9);  // logical volume integrity descriptor
  const Bytes data = Pattern(2 * kRubBytes - 100, 5);
  WriteNew(u"\\a.bin", data);
  vcb_ = FlushAndRemount(vcb_);
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  EXPECT_EQ(ReadBack(u"\\a.bin", data.size()), data);
}

}  // namespace
