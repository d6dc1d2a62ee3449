// SptiCtrl on a handle of the machine's drive: answers decoded from the unit, and the firmware image's
// chunks.
#include <functional>

#include "drive_fixture.h"
#include "win32/file.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DriveCtrl;
using YqeUtilityLib::HoursMeterRecord;
using YqeUtilityLib::SptiCtrl;

class SptiCommands : public DriveMachine {
 protected:
  void SetUp() override {
    DriveMachine::SetUp();
    handle_ = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
    spti_.setHandle(handle_);
    spti_.setDrivePath(u"E:");
    spti_.setProductID("VMT-K12U");
    Drive().ClearJournal();
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    DriveMachine::TearDown();
  }
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  SptiCtrl spti_{INVALID_HANDLE_VALUE};
};

TEST_F(SptiCommands, SerialNumberPageWithoutItsPadding) {
  std::string serial;
  ASSERT_EQ(spti_.getSerialNoFromINQUIRY(&serial), 0);
  EXPECT_EQ(serial, "ZV000042") << "right-aligned by the unit, trimmed here";
  const auto inquiries = Commands(0x12);
  ASSERT_EQ(inquiries.size(), 1u);
  EXPECT_EQ(inquiries[0].cdb[1], 0x01);
  EXPECT_EQ(inquiries[0].cdb[2], 0x80);
  EXPECT_EQ(inquiries[0].cdb[4], 20);
  spti_.setProductID("VMT-K310U");
  ASSERT_EQ(spti_.getSerialNoFromINQUIRY(&serial), 0);
  EXPECT_EQ(Commands(0x12).back().cdb[4], 32) << "the third generation's allocation";
}

TEST_F(SptiCommands, HoursMeterOfTheFirstModelClassStopsAtItsFiftySixBytes) {
  HoursMeterRecord record;
  record.words.fill(0xFFFFFFFF);
  ASSERT_EQ(spti_.getHoursMeter(&record, 0), 0);
  EXPECT_EQ(Commands(0xC4).back().cdb[9], 56);
  EXPECT_NE(record.words[0] & 0xFFFF, 0u) << "the structure length";
  for (size_t w = 14; w < 31; ++w) EXPECT_EQ(record.words[w], 0u) << "word " << w;

  ASSERT_EQ(spti_.getHoursMeter(&record, 1), 0);
  EXPECT_EQ(Commands(0xC4).back().cdb[9], 120);
  const uint32_t structureLength = record.words[0] & 0xFFFF;
  const uint32_t expectedBlocks = structureLength >= 118 ? 4 : structureLength >= 106 ? 3 : structureLength >= 102 ? 2
                                  : structureLength >= 70 ? 1 : 0;
  EXPECT_EQ(record.words[27], expectedBlocks);
}

TEST_F(SptiCommands, FirmwareImageGoesInZeroPaddedChunks) {
  // The download's commands reach the unit in privileged mode only.
  DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.open(), 0u);
  ASSERT_EQ(drive.doPrivilegedModeProcess(), 0u);
  ASSERT_EQ(drive.doEnterPrivilegedMode(), 0u);
  std::vector<uint8_t> image(70000, 0xAB);
  ASSERT_EQ(drive.writeBufferSetPolling(), 0u);
  Drive().ClearJournal();
  EXPECT_EQ(drive.writeBufferWriteData(image.data(), static_cast<uint32_t>(image.size())), 0u);
  const auto writes = Commands(0x3B);
  ASSERT_EQ(writes.size(), 3u);
  const uint32_t offsets[] = {0, 32768, 65536};
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& e = writes[i];
    EXPECT_EQ(e.cdb[1], 0x02);
    EXPECT_EQ(e.cdb[2], 0x01);
    EXPECT_EQ(uint32_t(e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5]), offsets[i]);
    EXPECT_EQ(uint32_t(e.cdb[6] << 16 | e.cdb[7] << 8 | e.cdb[8]), 0x8000u);
    EXPECT_EQ(e.cdb[9], 0x80);
    EXPECT_EQ(e.dataLength, 32768u);
  }
  Drive().ClearJournal();
  EXPECT_EQ(drive.writeBufferWriteData(image.data(), 0), 0u);
  EXPECT_TRUE(Commands(0x3B).empty()) << "an empty image sends nothing";
}

TEST(SptiCommandBlocks, WriteBufferOffsetsAboveSixteenMegabytes) {
  uint8_t cdb[12];
  SptiCtrl::writeBufferDataCdb(0x1000000, cdb);
  EXPECT_EQ(cdb[1], 0x22) << "mode 2 with bits 7-5 001";
  EXPECT_EQ(cdb[3] | cdb[4] | cdb[5], 0);
  SptiCtrl::writeBufferDataCdb(0x5ABCDEF, cdb);
  EXPECT_EQ(cdb[1], 0xA2);
  EXPECT_EQ(cdb[3], 0xAB);
  EXPECT_EQ(cdb[4], 0xCD);
  EXPECT_EQ(cdb[5], 0xEF);
  SptiCtrl::writeBufferDataCdb(0xFF8000, cdb);
  EXPECT_EQ(cdb[1], 0x02);
}

}  // namespace
}  // namespace utillib_test
