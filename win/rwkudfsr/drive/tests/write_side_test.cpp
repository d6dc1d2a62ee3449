// The write-side drive commands over the storage device and an emulated unit: write enabling and its
// renewal, reserve, verify, cache flush and defect list.
#include <gmock/gmock.h>

#include "base/time.h"
#include "testing/stand_ins.h"
#include "testing/drive_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class WriteSideTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    ResetStandIns();
  }
  // Rewritable media go into a second-generation unit, write-once ones into a third-generation one.
  void Make(uint8_t medium = 0xF2, int slot = 0) {
    MakeDrive(medium == 0xF2 ? 12 : 9, medium, slot);
    vcb_->TotalNumberOfDiscs = 11;
    vcb_->LastWrittenSlot = static_cast<ULONG>(slot);
  }
  size_t Count(uint8_t opcode) const {
    const auto codes = Opcodes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), opcode));
  }
  std::vector<std::string> LogMessages() { return Messages(StopLog()); }

  jov::ManualClock clock_{130000000000000000};
};

TEST_F(WriteSideTest, EnablingAnswersANewChallengeAndIsRenewedAfterThreeSeconds) {
  Make();
  // The Vcb holds no answer yet: the drive refuses the set command, a challenge follows.
  ASSERT_EQ(YmfsEnableWriteCmds(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_THAT(Opcodes(), ElementsAreArray<uint8_t>({0xC8, 0xC7, 0xC8}));
  const auto journal = Journal();
  const auto& set = journal.back();
  EXPECT_EQ(set.cdb[1], 2);
  EXPECT_EQ(set.cdb[2], 0);
  EXPECT_EQ(set.cdb[3], 6);
  EXPECT_EQ(std::vector<UCHAR>(set.cdb.begin() + 6, set.cdb.begin() + 10),
            std::vector<UCHAR>(vcb_->WriteEnableAnswer, vcb_->WriteEnableAnswer + 4));
  EXPECT_NE(vcb_->LastWriteEnableTime, 0u);

  struct Step {
    LONGLONG advance;  // 100 ns; negative moves the system time back
    size_t commands;
  } steps[] = {{2 * jov::kTicksPerSecond, 0}, {2 * jov::kTicksPerSecond, 1}, {-jov::kTicksPerSecond, 1}};
  for (const Step& s : steps) {
    drive_->ClearJournal();
    clock_.Advance(s.advance);
    ASSERT_EQ(YmfsEnableWriteCmds(&irpContext_, vcb_.get()), STATUS_SUCCESS);
    EXPECT_EQ(Opcodes().size(), s.commands) << s.advance;
  }
  EXPECT_EQ(YmfsEnableWriteCmds(&irpContext_, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(WriteSideTest, SetCommandModes) {
  Make();
  struct Case {
    BOOLEAN challenge;
    BOOLEAN enable;
    SHORT value;
    bool noRenewalSetting;
    std::vector<uint8_t> opcodes;
    UCHAR mode;
  } cases[] = {
      {TRUE, TRUE, 6, false, {0xC7, 0xC8}, 2},
      {FALSE, FALSE, 0, false, {0xC8}, 1},
      {FALSE, TRUE, -1, false, {0xC8}, 0},
      // The log setting's switch: no renewal at all, and a challenge enables with mode 0.
      {FALSE, TRUE, 6, true, {}, 0},
      {TRUE, TRUE, 6, true, {0xC7, 0xC8}, 0},
  };
  const ULONG level = YmfsData.LogLevel;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.opcodes));
    drive_->ClearJournal();
    YmfsData.LogLevel = c.noRenewalSetting ? (level | 0x40000000) : level;
    EXPECT_EQ(YmfsControlWriteProtection(&irpContext_, vcb_.get(), c.challenge, c.enable, c.value), STATUS_SUCCESS);
    EXPECT_EQ(Opcodes(), c.opcodes);
    if (!c.opcodes.empty()) {
      EXPECT_EQ(Journal().back().cdb[1], c.mode);
    }
  }
  YmfsData.LogLevel = level;
  vcb_->DriveType = 4;
  drive_->ClearJournal();
  EXPECT_EQ(YmfsControlWriteProtection(&irpContext_, vcb_.get(), TRUE, TRUE, 6), STATUS_SUCCESS);
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(WriteSideTest, ReserveGoesToTheLastWrittenDiscWithWritesEnabled) {
  Make(0xF2, 2);
  FormatWriteOnce();
  const uint8_t back[12] = {0xA6, 0, 0, 0, 0x03};
  drive_->Execute({back});
  drive_->ClearJournal();
  vcb_->SlotNumber = 0;
  ASSERT_EQ(RwkfsReserveWrite(&irpContext_, vcb_.get(), 0x1000, 0x40), STATUS_SUCCESS);
  const auto journal = Journal();
  const auto& reserve = journal.back();
  EXPECT_EQ(reserve.opcode(), 0xD2);
  EXPECT_EQ(reserve.slot, 2);
  EXPECT_EQ(reserve.timeoutSeconds, 360u);
  EXPECT_EQ(YmfsGetBe32(&reserve.cdb[4]), 0x1000u);
  EXPECT_EQ(YmfsGetBe32(&reserve.cdb[8]), 0x40u);
  EXPECT_EQ(journal.front().opcode(), 0xA6);

  // A reservation drops the copy of the track's information: after the one above the next question goes
  // to the drive, the one after it is answered from the copy that answer left; the next reservation
  // drops that copy again.
  vcb_->SlotNumber = 2;
  for (size_t asked : {1u, 0u}) {
    drive_->ClearJournal();
    IO_STATUS_BLOCK iosb{};
    ULONG nwa = 0;
    ASSERT_EQ(YmfsrReadTrackInfomation(&irpContext_, vcb_->TargetDeviceObject, 1, vcb_.get(), LAST_WRITTEN_SLOT, &nwa,
                                       nullptr, nullptr, nullptr, &iosb, TRUE, nullptr, FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(Count(0x52), asked);
  }
  EXPECT_TRUE(vcb_->IsStoredLwTrackInfo);
  RwkfsReserveWrite(&irpContext_, vcb_.get(), 0x1040, 0x20);  // whatever the drive answers
  EXPECT_FALSE(vcb_->IsStoredLwTrackInfo);

  // Write enabling refused: no reserve.
  drive_->ClearJournal();
  vcb_->LastWriteEnableTime = vcb_->LastWriteEnableTick = 0;
  FailCommand(0xC8, 5, 0x24, 0, -1);
  EXPECT_EQ(RwkfsReserveWrite(&irpContext_, vcb_.get(), 0x1000, 0x40), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Count(0xD2), 0u);
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains("E YmfsEnableWriteCmds err=C0000185"));
  EXPECT_THAT(messages, Contains("I SlotNumber(0) != LastWrittenSlot(2)"));
}

TEST_F(WriteSideTest, ReserveRangeMovesTheNextWritableAddressOfARewritableDisc) {
  struct Case {
    const char* name;
    ULONG nwa;
    ULONG offset;
    ULONG count;
    ULONG partitionStart;
    ULONG partitionLength;
    NTSTATUS status;
    ULONG nwaAfter;
  } cases[] = {
      {"33 sectors at the NWA", 0x100, 0x100, 33, 0, 0, STATUS_SUCCESS, 0x140},
      {"elsewhere", 0x100, 0x200, 32, 0, 0, STATUS_SUCCESS, 0x220},
      {"past the partition", 0x100, 0x200, 32, 0x100, 0x100, STATUS_UNSUCCESSFUL, 0x220},
  };
  Make(0xE4, 1);
  FormatRewritable();
  vcb_->IsREMedium = TRUE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->NWA = c.nwa;
    vcb_->PhysicalPartition.StartLsn = c.partitionStart;
    vcb_->PhysicalPartition.LenSects = c.partitionLength;
    RWKFS_BLOCK_RANGE range{1, c.offset, c.count};
    EXPECT_EQ(YmfsReserveWriteRange(&irpContext_, vcb_.get(), 1, &range), c.status);
    EXPECT_EQ(vcb_->NWA, c.nwaAfter);
    EXPECT_EQ(Journal().back().opcode(), 0xD2);
    EXPECT_EQ(Journal().back().timeoutSeconds, 60u);
  }
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains("W Reserv Write Range Blocks is not RUB Blks=33"));
  EXPECT_THAT(messages, Contains("W Reserv Write Range Offset is not equal Offset:[0x200] NWA:[0x00000100]"));
  EXPECT_THAT(messages, Contains("E NWA=0x220 over PhysicalPartition StartLsn=100 + LenSects=100"));
}

TEST_F(WriteSideTest, AFailedRangeCommandReportsTheMediaErrorLogOnlyInsideATransfer) {
  Make(0xF2, 0);
  FailCommand(0xD2, 3, 0x0C, 0, -1);
  RWKFS_BLOCK_RANGE range{0, 0x20, 32};
  EXPECT_EQ(YmfsReserveWriteRange(&irpContext_, vcb_.get(), 0, &range), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Count(0xC5), 0u);  // the drive's media I/O error log is not asked for
  ExAcquireResourceSharedLite(&vcb_->DriveIoResource, TRUE);
  EXPECT_EQ(YmfsReserveWriteRange(&irpContext_, vcb_.get(), 0, &range), STATUS_IO_DEVICE_ERROR);
  ExReleaseResourceLite(&vcb_->DriveIoResource);
  const auto journal = Journal();
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal.back().opcode(), 0xC5);  // after the failed range command
  EXPECT_EQ(journal[journal.size() - 2].opcode(), 0xD2);
  EXPECT_EQ(journal[journal.size() - 2].timeoutSeconds, 360u);
}

TEST_F(WriteSideTest, VerifyCarriesTheLowSixteenBitsOfTheCount) {
  Make(0xF2, 0);
  RWKFS_BLOCK_RANGE range{0, 0x12345, 0x10005};
  YmfsVerifyRange(&irpContext_, vcb_.get(), 0, &range);
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].opcode(), 0x2F);
  EXPECT_EQ(YmfsGetBe32(&journal[0].cdb[2]), 0x12345u);
  EXPECT_EQ(journal[0].cdb[7], 0x00);
  EXPECT_EQ(journal[0].cdb[8], 0x05);

  drive_->ClearJournal();
  RWKFS_BLOCK_RANGE anySlot{-1, 0, 32};
  EXPECT_EQ(YmfsVerifyRange(&irpContext_, vcb_.get(), 0, &anySlot), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(WriteSideTest, CacheFlushRetriesAndReportsTheFirstFailure) {
  Make(0xF2, 0);
  vcb_->WriteErrorStatus = STATUS_IO_DEVICE_ERROR;
  vcb_->IsStoredLwRdi0 = TRUE;
  ASSERT_EQ(YmfsSyncDriveCache(&irpContext_, vcb_.get(), 0), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->WriteErrorStatus, STATUS_SUCCESS);
  EXPECT_EQ(Count(0x35), 1u);
  EXPECT_EQ(Journal().back().timeoutSeconds, 360u);
  EXPECT_FALSE(vcb_->IsStoredLwRdi0);

  // The first attempt's disc change finds another medium type (STATUS_UNSUCCESSFUL); the retry
  // flushes, yet the first failure is what the caller hears.
  drive_->ClearJournal();
  vcb_->MountInfo.MediumType = 0xE7;
  EXPECT_EQ(YmfsSyncDriveCache(&irpContext_, vcb_.get(), 3), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Count(0x35), 1u);
  EXPECT_EQ(Journal().back().opcode(), 0x35);

  // A flush that always fails: one attempt, then 40 more.
  drive_->ClearJournal();
  FailCommand(0x35, 3, 0x0C, 0, -1);
  EXPECT_EQ(YmfsSyncDriveCache(&irpContext_, vcb_.get(), 3), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Count(0x35), 41u);
  drive_->ClearFaults();

  // Write enabling refused on a further attempt: it ends there.
  drive_->ClearJournal();
  vcb_->LastWriteEnableTime = vcb_->LastWriteEnableTick = 0;
  FailCommand(0xC8, 5, 0x24, 0, -1);
  EXPECT_EQ(YmfsSyncDriveCache(&irpContext_, vcb_.get(), 3), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Count(0x35), 0u);
  EXPECT_EQ(Count(0xC7), 2u);
}

TEST_F(WriteSideTest, DefectListFromTheDrive) {
  Make(0xE4, 1);
  FormatRewritable();
  drive_->AddDefects(1, {{0x00, 0x123456, 0}});
  std::vector<UCHAR> buffer(YMFS_DFL_PACKAGE_SIZE, 0xEE);
  ASSERT_EQ(YmfsReadDefectList(&irpContext_, vcb_.get(), 0, buffer.data(), YMFS_DFL_PACKAGE_SIZE, 1), STATUS_SUCCESS);
  const auto journal = Journal();
  const auto& command = journal.back();
  EXPECT_EQ(command.opcode(), 0xAD);
  EXPECT_EQ(command.cdb[2], 0x80);
  EXPECT_EQ(command.cdb[7], 0x12);
  EXPECT_EQ((command.cdb[8] << 8) | command.cdb[9], 32772);
  EXPECT_EQ(command.slot, 1);
  EXPECT_EQ(buffer[4], 'D');
  EXPECT_EQ(YmfsGetBe32(&buffer[20]), 1u);
  EXPECT_EQ(buffer[YMFS_DFL_PACKAGE_SIZE - 1], 0);  // cleared over its length

  // A package the disc does not have.
  EXPECT_EQ(YmfsReadDefectList(&irpContext_, vcb_.get(), 2, buffer.data(), YMFS_DFL_PACKAGE_SIZE, 0),
            STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Journal().back().cdb[5], 2);

  vcb_->DriveType = 4;
  drive_->ClearJournal();
  EXPECT_EQ(YmfsReadDefectList(&irpContext_, vcb_.get(), 0, buffer.data(), YMFS_DFL_PACKAGE_SIZE, 0), STATUS_SUCCESS);
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(WriteSideTest, DefectListFromTheManagementCache) {
  Make(0xE4, 1);
  vcb_->IsUseMediaInfo = TRUE;
  vcb_->IsStoredMiDfl = TRUE;
  vcb_->MiDflPackages[0] = {0x60000, YMFS_DFL_PACKAGE_SIZE};
  std::vector<UCHAR> buffer(YMFS_DFL_PACKAGE_SIZE);
  // No package recorded there, or none that can be: refused, the volume stays as it is.
  for (UCHAR package : {1, 16, 200}) {
    EXPECT_EQ(YmfsReadDefectList(&irpContext_, vcb_.get(), package, buffer.data(), YMFS_DFL_PACKAGE_SIZE, 0),
              STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
  // The cache file cannot be read: the volume goes raw.
  EXPECT_FALSE(NT_SUCCESS(YmfsReadDefectList(&irpContext_, vcb_.get(), 0, buffer.data(), 100, 0)));
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_RAW);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  // The raw marking asks the drive for its alarm code (and may allow the medium's removal); nothing else
  // reaches the drive.
  EXPECT_EQ(Count(0xC3), 1u);
  for (const uint8_t opcode : Opcodes()) EXPECT_TRUE(opcode == 0xC3 || opcode == 0x1E) << int{opcode};
}

}  // namespace
