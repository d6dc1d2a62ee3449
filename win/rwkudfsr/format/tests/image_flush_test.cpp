// The metadata extent image copied onto a formatted rewritable disc of an emulated unit: block by block
// from the start LSN, zeros past the image, every group synchronised and verified; the first failing
// group ends the copy with its failure, and nothing after it is written.
#include <gmock/gmock.h>

#include <vector>

#include "support/global_buffer_use_file.h"
#include "testing/format_fixture.h"

namespace {

constexpr ULONG kStart = 4352;
constexpr ULONG kBlockSectors = 32;
constexpr ULONG kBlockBytes = 0x10000;

class ImageFlushTest : public AutoFormatTest {
 protected:
  void SetUp() override {
    AutoFormatTest::SetUp();
    Blank(8, 0xE2);
    FormatRewritable();
    vcb_->NWA = kStart;
    vcb_->PhysicalPartition.StartLsn = 4096;
    vcb_->PhysicalPartition.LenSects = LastLsn() - 4383;
  }
  void TearDown() override {
    image_.Memory.Free();
    AutoFormatTest::TearDown();
  }
  // An image of Bytes bytes, each byte its offset's low byte plus one.
  void MakeImage(ULONG Bytes) {
    image_.Memory.Allocate(KGLOBAL_PAGES, Bytes, jov::PoolTag("MqT9"));
    auto* p = static_cast<UCHAR*>(image_.Memory.Buffer);
    for (ULONG i = 0; i < Bytes; ++i) p[i] = static_cast<UCHAR>(i + 1);
  }
  NTSTATUS Flush(BOOLEAN Verify) {
    return RwkfsrMetadataExtentImageFlush(&irpContext_, target_, vcb_.get(), 0, kStart, &image_, vcb_->DriveType,
                                          Verify);
  }
  // The first LBAs of the unit's WRITE(10) commands.
  std::vector<ULONG> WrittenAt() const {
    std::vector<ULONG> at;
    for (const auto& [lsn, count] : Writes()) at.push_back(lsn);
    return at;
  }
  KGlobalBufferUseFile image_;
};

// An image of two blocks and a bit in an extent of four: four blocks written in order, the image's
// bytes then zeros; the NWA moved past them; the group verified.
TEST_F(ImageFlushTest, TheExtentIsCopiedWithZerosPastTheImage) {
  const ULONG imageBytes = 2 * kBlockBytes + 100;
  MakeImage(imageBytes);
  vcb_->Metadata.ExtSize = 4 * kBlockBytes;
  ASSERT_EQ(Flush(TRUE), STATUS_SUCCESS);
  EXPECT_EQ(WrittenAt(), (std::vector<ULONG>{kStart, kStart + 32, kStart + 64, kStart + 96}));
  EXPECT_EQ(Sent(0x2F), 1u);
  EXPECT_EQ(vcb_->NWA, kStart + 4 * kBlockSectors);
  std::vector<uint8_t> disc(4 * kBlockBytes);
  ASSERT_TRUE(drive_->ReadBlocks(kStart, disc).Good());
  const auto* image = static_cast<const UCHAR*>(image_.Memory.Buffer);
  EXPECT_TRUE(std::equal(image, image + imageBytes, disc.begin()));
  EXPECT_TRUE(std::all_of(disc.begin() + imageBytes, disc.end(), [](uint8_t b) { return b == 0; }));
}

// A failure in the first of two groups (513 blocks: 512 and 1) is the copy's result, however the later
// group would have done: the second group is never written.
TEST_F(ImageFlushTest, TheFirstFailingGroupEndsTheCopy) {
  MakeImage(kBlockBytes);
  vcb_->Metadata.ExtSize = 513ull * kBlockBytes;
  const ULONG secondGroup = kStart + 512 * kBlockSectors;
  struct Case {
    const char* what;
    std::function<void()> fault;
    BOOLEAN verify;
    ULONG blocksWritten;
  } const cases[] = {
      {"a block's write", [this] { Inject("write-error lba=" + std::to_string(kStart + 64) + " count=1 times=-1"); },
       FALSE, 3},
      {"the group's flush", [this] { FailCommand(0x35, 3, 0x0C, 0, 1); }, FALSE, 512},
      {"the group's verify", [this] { FailCommand(0x2F, 3, 0x11, 0, 1); }, TRUE, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive_->ClearFaults();
    drive_->ClearJournal();
    vcb_->NWA = kStart;
    c.fault();
    EXPECT_FALSE(NT_SUCCESS(Flush(c.verify)));
    const auto at = WrittenAt();
    EXPECT_EQ(at.size(), c.blocksWritten);
    EXPECT_THAT(at, ::testing::Not(::testing::Contains(secondGroup)));
  }
}

}  // namespace
