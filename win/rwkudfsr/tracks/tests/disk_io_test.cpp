// Sector reads and verified writes on a chosen disc and the volume-size refresh, over the storage
// device and an emulated unit with a cartridge of several discs; the unit's journal shows the disc
// changes and transfers.
#include <gmock/gmock.h>

#include "drive/drive_medium.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"
#include "tracks/drive_io.h"
#include "volume/volume_descriptors.h"

namespace {

using ::testing::ElementsAre;

// The storage device sends its transfers as READ(12) and WRITE(12); the direct path its own commands.
// Faults name every write by WRITE (10).
constexpr uint8_t kLoad = 0xA6, kRead12 = 0xA8, kWrite12 = 0xAA, kWriteAndVerify10 = 0x2E, kWriteFault = 0x2A;

class DiskIoTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    MakeDrive(12, 0xF2, 0);
    vcb_->TotalNumberOfDiscs = 11;
    vcb_->LastWrittenSlot = 0;
    for (int slot : {2, 0}) {
      {
        SlotCommand load(&irpContext_, vcb_.get(), static_cast<ULONG>(slot), u"Test");
        ASSERT_TRUE(load.Changed());
      }
      FormatWriteOnce();
    }
    vcb_->VolumeSizeRecognized = TRUE;
    drive_->ClearJournal();
  }
  // The transfers and loads of the journal: "load 2", "write 100 32" (LBA, blocks), "read 0 1".
  std::vector<std::string> Transfers() const {
    std::vector<std::string> out;
    for (const auto& e : Journal()) {
      const auto& c = e.cdb;
      const uint32_t lba = uint32_t{c[2]} << 24 | uint32_t{c[3]} << 16 | uint32_t{c[4]} << 8 | c[5];
      const uint32_t blocks = e.opcode() == kWriteAndVerify10
                                  ? uint32_t{c[7]} << 8 | c[8]
                                  : uint32_t{c[6]} << 24 | uint32_t{c[7]} << 16 | uint32_t{c[8]} << 8 | c[9];
      const std::string range = std::to_string(lba) + " " + std::to_string(blocks);
      if (e.opcode() == kLoad) out.push_back("load " + std::to_string(c[8]));
      if (e.opcode() == kRead12) out.push_back("read " + range);
      if (e.opcode() == kWrite12) out.push_back("write " + range);
      if (e.opcode() == kWriteAndVerify10) out.push_back("write-verify " + range);
    }
    return out;
  }
  std::vector<UCHAR> Pattern(ULONG sectors, UCHAR seed) {
    std::vector<UCHAR> bytes(sectors * 2048);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UCHAR>(seed + i / 2048 + i * 7);
    return bytes;
  }
  UCHAR sector_[2048];
};

TEST_F(DiskIoTest, WritesAndReadsOnTheDiscOfEachSlotWithOneChangePerRequest) {
  auto two = Pattern(40, 2), zero = Pattern(40, 9);
  ASSERT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 2, two.data(), 0, 40, 32, FALSE, FALSE),
            STATUS_SUCCESS);
  ASSERT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, zero.data(), 0, 40, 32, FALSE, FALSE),
            STATUS_SUCCESS);
  std::vector<UCHAR> back(40 * 2048);
  ASSERT_EQ(YmfsPerformDiskRead(&irpContext_, vcb_.get(), 2, back.data(), 0, 40, FALSE, 0, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(back, two);
  ASSERT_EQ(YmfsPerformDiskRead(&irpContext_, vcb_.get(), LAST_WRITTEN_SLOT, back.data(), 0, 40, FALSE, 0, FALSE),
            STATUS_SUCCESS);
  EXPECT_EQ(back, zero);
  ASSERT_EQ(YmfsPerformDiskRead(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, back.data(), 8, 1, FALSE, 0, FALSE),
            STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 2048, zero.begin() + 8 * 2048));
  EXPECT_THAT(Transfers(), ElementsAre("load 2", "write 0 32", "write 32 8", "load 0", "write 0 32", "write 32 8",
                                       "load 2", "read 0 40", "load 0", "read 0 40", "read 8 1"));
}

TEST_F(DiskIoTest, AFailedRequestLeavesTheEarlierOnesWrittenAndNamesTheWholeCall) {
  auto bytes = Pattern(100, 5);
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kSense;
  fault.opcode = kWriteFault;
  fault.skip = 2;
  fault.sense = {3, 0x0C, 0};
  drive_->AddFault(fault);
  RestartLog(1);
  EXPECT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, bytes.data(), 0, 100, 32, TRUE, FALSE),
            STATUS_DEVICE_DATA_ERROR);
  EXPECT_THAT(Transfers(), ElementsAre("write 0 32", "write 32 32", "write 64 32"));
  EXPECT_EQ(vcb_->DefectReportCounter, 1u);
  EXPECT_TRUE(vcb_->DefectMapUpdatePending);
  EXPECT_THAT(Messages(StopLog()),
              ::testing::Contains("E [E:UniqueID 0A0B0C01] DiskVerifyWrite error C000009C (00000000, 100)"));
  std::vector<UCHAR> back(64 * 2048);
  ASSERT_EQ(YmfsPerformDiskRead(&irpContext_, vcb_.get(), 0, back.data(), 0, 64, FALSE, 0, FALSE), STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));

  // Without the no-raise flag the failure is raised.
  drive_->AddFault(fault);
  EXPECT_THROW(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, bytes.data(), 64, 100, 32, FALSE, FALSE),
               jov::NtException);
  EXPECT_EQ(irpContext_.ExceptionStatus, STATUS_DEVICE_DATA_ERROR);
}

TEST_F(DiskIoTest, AWholeCountAboveTheRequestLimitIsSentInFullRequests) {
  constexpr ULONG kSectors = 0x10000 + 40;
  std::vector<UCHAR> bytes(size_t{kSectors} * 2048);
  for (size_t s = 0; s < kSectors; ++s) bytes[s * 2048] = static_cast<UCHAR>(s * 13 + 1);
  ASSERT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, bytes.data(), 0, kSectors, kSectors, FALSE,
                                       FALSE),
            STATUS_SUCCESS);
  EXPECT_THAT(Transfers(), ElementsAre("write 0 65535", "write 65535 41"));
  std::vector<UCHAR> back(bytes.size());
  ASSERT_EQ(YmfsPerformDiskRead(&irpContext_, vcb_.get(), 0, back.data(), 0, kSectors, FALSE, 0, FALSE),
            STATUS_SUCCESS);
  EXPECT_TRUE(back == bytes);
}

TEST_F(DiskIoTest, ZeroCountsAndAMissingDevice) {
  EXPECT_EQ(YmfsPerformDiskRead(&irpContext_, vcb_.get(), 0, sector_, 0, 0, FALSE, 0, FALSE), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, sector_, 0, 0, 32, FALSE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, sector_, 0, 1, 0, TRUE, FALSE),
            STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(YmfsRecognizeVolSizeToLower(&irpContext_, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(DiskIoTest, TheVolumeSizeIsRecognisedUntilItSucceedsOnce) {
  vcb_->VolumeSizeRecognized = FALSE;
  auto bytes = Pattern(1, 1);
  ASSERT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, bytes.data(), 0, 1, 32, FALSE, FALSE),
            STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->VolumeSizeRecognized);
  EXPECT_EQ(YmfsRecognizeVolSizeToLower(&irpContext_, target_), STATUS_SUCCESS);
}

TEST_F(DiskIoTest, TheDirectCommandPathRaisesItsFailuresToo) {
  vcb_->VcbState |= VCB_STATE_FLAG_DIRECT_WRITE_COMMAND;
  auto bytes = Pattern(40, 3);
  ASSERT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, bytes.data(), 0, 40, 32, FALSE, FALSE),
            STATUS_SUCCESS);
  EXPECT_THAT(Transfers(), ElementsAre("write-verify 0 32", "write-verify 32 8"));
  FailCommand(kWriteFault, 3, 0x0C, 0);
  EXPECT_THROW(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, bytes.data(), 40, 40, 32, FALSE, FALSE),
               jov::NtException);
  FailCommand(kWriteFault, 3, 0x0C, 0);
  EXPECT_EQ(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, bytes.data(), 40, 40, 32, TRUE, FALSE),
            STATUS_IO_DEVICE_ERROR);
}

}  // namespace
