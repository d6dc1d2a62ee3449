// The disc change, its watch and guard mode, the load log and the read-stride read, over the storage
// device and an emulated unit.
#include <gmock/gmock.h>

#include <functional>
#include <optional>

#include "base/time.h"
#include "testing/stand_ins.h"
#include "testing/drive_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class DiscChangeTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    ResetStandIns();
  }
  void MakeUnit(uint8_t medium = 0xF2, uint8_t volumeMedium = 0xF2) {
    MakeDrive(12, medium, 0);
    vcb_->MountInfo.MediumType = volumeMedium;
    vcb_->TotalNumberOfDiscs = 11;
    SetWatch(10, 6, 0);
  }
  void SetWatch(ULONG samples, ULONG steps, ULONG seconds) {
    ticks_.assign(steps, 0);
    vcb_->DscChngWtchTick = ticks_.data();
    vcb_->DscChngWtchSmpls = samples;
    vcb_->DscChngWtchSteps = steps;
    vcb_->DscChngWtchIvalSec = seconds;
  }
  // The disc change as its callers make it, under DriveCommandMutex.
  NTSTATUS Change(ULONG slot, std::u16string name = u"ReadTrackInfomation") {
    KeWaitForSingleObject(&vcb_->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = RwkfsrDiscChangeforVarious(&irpContext_, vcb_.get(), slot, name.data());
    KeReleaseMutex(&vcb_->DriveCommandMutex, FALSE);
    return status;
  }
  std::vector<std::string> LogMessages() { return Messages(StopLog()); }
  // The sector reads the unit received, as (first sector, sectors).
  std::vector<std::pair<ULONG, ULONG>> Reads() const {
    std::vector<std::pair<ULONG, ULONG>> reads;
    for (const auto& e : Journal()) {
      if (e.opcode() == 0xA8) reads.emplace_back(YmfsGetBe32(&e.cdb[2]), YmfsGetBe32(&e.cdb[6]));
    }
    return reads;
  }

  std::vector<ULONG64> ticks_;
};

TEST_F(DiscChangeTest, LoadsChecksAndLogsTheDisc) {
  MakeUnit();
  ASSERT_EQ(Change(3), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->SlotNumber, 3u);
  EXPECT_EQ(drive_->loadedSlot(), 3u);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
  // The non-replacement area reads the capacity; a blank write-once disc (last LBA 0) gets no page.
  EXPECT_THAT(Opcodes(), ElementsAreArray<uint8_t>({0xA6, 0xBD, 0x1A, 0x25, 0x12, 0x00}));
  const auto journal = Journal();
  EXPECT_EQ(journal[0].cdb[8], 3);
  EXPECT_EQ(journal[0].timeoutSeconds, 360u);
  EXPECT_EQ(journal[1].timeoutSeconds, 95u);
  EXPECT_EQ(journal[4].cdb[2], 0xC1);
  EXPECT_EQ(vcb_->DiscChangeNumTotal, 1u);

  // 14 two-digit identifier bytes, the caller and the process.
  EXPECT_THAT(LogMessages(), Contains(::testing::ContainsRegex(
                                 "^I <FS>Load Disc\\[3\\]\\(1\\) ([0-9a-f]{2} ){13}[0-9a-f]{2}, "
                                 "Function=ReadTrackInfomation, Process=.+ ID=[0-9a-f]+$")));
}

TEST_F(DiscChangeTest, ACommandForASlotWaitsForItsDiscChange) {
  MakeUnit();
  vcb_->LastWrittenSlot = 2;
  RestartLog(2);
  {
    SlotCommand command(&irpContext_, vcb_.get(), LAST_WRITTEN_SLOT, u"ReserveWriteRange");
    EXPECT_TRUE(command.Changed());
  }
  EXPECT_EQ(vcb_->SlotNumber, 2u);
  auto messages = LogMessages();
  EXPECT_THAT(messages, Contains("D Call DiscChange(LAST_WRITTEN_SLOT). From:00, To:02"));
  EXPECT_THAT(messages, Contains(HasSubstr(", Function=ReserveWriteRange, Process=")));

  StartLog(2);
  FailCommand(0xA6, 5, 0x21, 0x01);
  {
    SlotCommand command(&irpContext_, vcb_.get(), 5, u"VerifyRange");
    EXPECT_FALSE(command.Changed());
    EXPECT_EQ(command.ChangeStatus(), STATUS_IO_DEVICE_ERROR);
  }
  messages = LogMessages();
  EXPECT_THAT(messages, Contains("D --------------------------------------->>"));
  EXPECT_THAT(messages, Contains("D Call DiscChange. From:02, To:05"));
  EXPECT_THAT(messages, Contains("D <<---------------------------------------"));
  EXPECT_THAT(messages, Contains("E disc change error. error Status=C0000185"));
}

TEST_F(DiscChangeTest, TheDiscInTheDriveNeedsNoCommand) {
  MakeUnit();
  struct Case {
    ULONG slot;
    ULONG lastWritten;
  } cases[] = {{0, 5}, {LAST_WRITTEN_SLOT, 0}, {SLOT_NO_CHANGE, 4}};
  for (const Case& c : cases) {
    vcb_->LastWrittenSlot = c.lastWritten;
    EXPECT_EQ(Change(c.slot), STATUS_SUCCESS) << c.slot;
    EXPECT_EQ(vcb_->SlotNumber, 0u);
  }
  EXPECT_EQ(RwkfsrDiscChangeforVarious(&irpContext_, nullptr, 3, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(Opcodes().empty());
  EXPECT_EQ(vcb_->DiscChangeNumTotal, 0u);
}

TEST_F(DiscChangeTest, AFailedStepMakesTheVolumeReadOnlyAndStopsTheChange) {
  struct Case {
    const char* name;
    int opcode;
    NTSTATUS status;
    ULONG slotAfter;
    size_t commands;
  } cases[] = {
      {"load", 0xA6, STATUS_IO_DEVICE_ERROR, 0, 1},
      {"mechanism status", 0xBD, STATUS_IO_DEVICE_ERROR, 0, 2},
      {"mode sense", 0x1A, STATUS_IO_DEVICE_ERROR, 3, 3},
      {"test unit ready", 0x00, STATUS_IO_DEVICE_ERROR, 3, 6},
  };
  MakeUnit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->SlotNumber = 0;
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = 0xF2;
    const uint8_t back[12] = {0xA6, 0, 0, 0, 0x03};
    drive_->Execute({back});
    drive_->ClearJournal();
    FailCommand(c.opcode, 5, 0x24, 0);
    EXPECT_EQ(Change(3), c.status);
    EXPECT_EQ(vcb_->SlotNumber, c.slotAfter);
    EXPECT_EQ(Opcodes().size(), c.commands);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_DRIVE_ERROR);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
    drive_->ClearFaults();
  }
}

TEST_F(DiscChangeTest, ADiscOfAnotherMediumType) {
  struct Case {
    uint8_t disc;
    uint8_t volume;
    bool raw;
  } cases[] = {{0xF2, 0xE7, false}, {0xE5, 0xF2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc);
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    MakeUnit(c.disc, c.volume);
    ResetStandIns();
    RestartLog(1);
    vcb_->LastAlarmCheckTick = 0;
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = c.volume;
    EXPECT_EQ(Change(2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(vcb_->SlotNumber, 2u);
    EXPECT_EQ(vcb_->MountInfo.MediumType, c.disc);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_CANNOT_HANDLE);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, c.raw ? RWKFS_ACCESS_MODE_RAW : 0u);
    // The raw marking asks the drive for its alarm code; no alarm is raised.
    EXPECT_EQ(Sent(0xC3) != 0, c.raw);
    EXPECT_EQ(Alarms(LogMessages()), 0u);
    // The unit heard no TEST UNIT READY: the change stopped at the medium check.
    EXPECT_THAT(Opcodes(), Not(Contains(0x00)));
  }
}

TEST_F(DiscChangeTest, TheCartridgeSwitchMakesTheVolumeReadOnlyButTheChangeGoesOn) {
  MakeUnit();
  ASSERT_TRUE(drive_->EjectCartridge(true));
  jov::emu::Cartridge(jov::emu::CartridgePath("c0")).SetWriteProtect(true);
  drive_->InsertCartridge("c0");
  const uint8_t testUnitReady[12] = {};
  drive_->Execute({testUnitReady});  // takes the insertion's attention
  vcb_->SlotNumber = drive_->loadedSlot().value_or(0);
  EXPECT_EQ(Change(1), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH);
  EXPECT_THAT(LogMessages(), Contains(HasSubstr("I Slot:1 disc mechanism status write protected. CWP = ")));
}

TEST_F(DiscChangeTest, LoadingTheLastWrittenDiscRefreshesItsInformation) {
  MakeUnit(0xE4, 0xE4);
  vcb_->IsREMedium = TRUE;
  vcb_->LastWrittenSlot = 2;
  vcb_->IsUseMediaInfo = TRUE;
  vcb_->IsStoredMiRds8 = TRUE;
  ASSERT_EQ(Change(LAST_WRITTEN_SLOT), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->SlotNumber, 2u);
  EXPECT_FALSE(vcb_->IsUseMediaInfo);
  EXPECT_FALSE(vcb_->IsStoredMiRds8);
  // The disc layout of a rewritable disc, asked of the drive and kept as the driver's own copy; the
  // non-replacement area of a volume that may be written opens the drive for writes and sends page 20h.
  EXPECT_THAT(Opcodes(),
              ElementsAreArray<uint8_t>({0xA6, 0xBD, 0xAD, 0xAD, 0x1A, 0x25, 0xC7, 0xC8, 0xC8, 0x55, 0x12, 0x00}));
  EXPECT_TRUE(vcb_->IsStoredLwRds8);
  EXPECT_TRUE(vcb_->IsStoredLwRds0);
  EXPECT_EQ(vcb_->LwDiscLayoutSlot, 2u);
  EXPECT_THAT(LogMessages(), Contains("I MediaInfo: Use -> NotUse"));
}

TEST_F(DiscChangeTest, AFailedInformationReadOnTheLastWrittenDiscMakesTheVolumeRaw) {
  for (const bool inhibit : {false, true}) {
    SCOPED_TRACE(inhibit);
    if (!drive_) MakeUnit();
    vcb_->SlotNumber = 0;
    const uint8_t back[12] = {0xA6, 0, 0, 0, 0x03};
    drive_->Execute({back});
    drive_->ClearJournal();
    ResetStandIns();
    RestartLog(1);
    vcb_->LastAlarmCheckTick = 0;
    vcb_->AlarmSet = FALSE;
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = 0xF2;
    vcb_->LastWrittenSlot = 2;
    vcb_->IsUseMediaInfo = TRUE;
    vcb_->InhibitAlarm = inhibit;
    FailCommand(0x51, 3, 0x11, 0);
    EXPECT_EQ(Change(LAST_WRITTEN_SLOT), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_DRIVE_ERROR, 1u);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_NE(Sent(0xC3), 0u);
    EXPECT_EQ(Alarms(LogMessages()), inhibit ? 0u : 1u);
    drive_->ClearFaults();
  }
}

// ---- The watch ----

class DiscChangeWatchTest : public DiscChangeTest {
 protected:
  void SetUp() override {
    DiscChangeTest::SetUp();
    MakeUnit();
  }
  // `changes` disc changes, `spacing` seconds apart, the first at the clock's start.
  void ChangeDiscs(ULONG changes, LONGLONG spacing) {
    for (ULONG i = 0; i < changes; ++i) {
      if (i) clock_.Advance(spacing * jov::kTicksPerSecond);
      ASSERT_EQ(RwkfsrCheckDiscChangeNum(&irpContext_, vcb_.get(), i % 11), STATUS_SUCCESS);
    }
  }
  ULONG64 TickAt(LONGLONG seconds) const {
    return static_cast<ULONG64>((start_ + seconds * jov::kTicksPerSecond) / KeQueryTimeIncrement());
  }

  jov::ManualClock clock_{130000000000000000};
  LONGLONG start_ = jov::Clock::Monotonic();
};

TEST_F(DiscChangeWatchTest, SamplesEveryTenthChangeIntoTheRing) {
  SetWatch(10, 6, 600);
  ChangeDiscs(50, 10);
  // Changes 1, 10, 20, 30, 40 and 50.
  EXPECT_THAT(ticks_, ElementsAreArray({TickAt(0), TickAt(90), TickAt(190), TickAt(290), TickAt(390), TickAt(490)}));
  EXPECT_EQ(vcb_->DiscChangeNumTotal, 50u);

  SetWatch(1, 6, 600);
  vcb_->DiscChangeNumTotal = 0;
  ChangeDiscs(1, 0);
  EXPECT_EQ(ticks_[0], ticks_[1]);
}

TEST_F(DiscChangeWatchTest, TooManyChangesInTheWindowEnterGuardMode) {
  struct Case {
    const char* name;
    ULONG seconds;
    LONGLONG spacing;
    ULONG changes;
    ULONG state;
    bool raw;
    bool delayed;
    bool cleanRequest;
  } cases[] = {
      {"60 changes in 590 s", 600, 10, 60, 0, true, false, false},
      {"60 changes in 649 s", 600, 11, 70, 0, false, false, false},
      {"no window", 0, 0, 200, 0, false, false, false},
      {"privileged writer", 600, 1, 60, VCB_STATE_FLAG_PRIVILEGED_MODE, false, true, false},
      {"dirty volume", 600, 1, 60, VCB_STATE_FLAG_VOLUME_DIRTY, false, true, true},
  };
  std::vector<std::string> messages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWatch(10, 6, c.seconds);
    vcb_->DiscChangeNumTotal = 0;
    vcb_->DiscChangeGuardDelayed = FALSE;
    vcb_->ForcedCleanRequest = FALSE;
    vcb_->DirtyWatchArmed = TRUE;
    vcb_->MountInfo = {};
    vcb_->VcbState = c.state;
    ChangeDiscs(c.changes, c.spacing);
    EXPECT_EQ(vcb_->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW, c.raw);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.raw ? RWKFS_MOUNT_STATUS_DISC_CHANGE_GUARD : 0u);
    EXPECT_EQ(vcb_->DiscChangeGuardDelayed, c.delayed);
    EXPECT_EQ(vcb_->ForcedCleanRequest, c.cleanRequest);
    EXPECT_EQ(vcb_->DirtyWatchArmed, !c.cleanRequest);
    const auto lines = LogMessages();
    messages.insert(messages.end(), lines.begin(), lines.end());
    StartLog(1);
  }
  EXPECT_THAT(messages, Contains("E Change disk system emergency guard mode."));
  EXPECT_THAT(messages, Contains("E Change disk system guard mode, Do raw mount."));
  EXPECT_THAT(messages, Contains("E WtchSmpls * WtchSteps = 60"));
  EXPECT_THAT(messages, Contains("E Change disk system delay guard mode."));
  EXPECT_THAT(messages, Contains("E Change disk system emergency delay mode(dirty mode)."));
}

TEST_F(DiscChangeWatchTest, CountsNothingWhileTheVolumeMayNotBeGuarded) {
  struct Case {
    const char* name;
    std::function<void(VCB&)> set;
  } cases[] = {
      {"suspended", [](VCB& v) { v.DiscChangeWatchSuspended = TRUE; }},
      {"raw", [](VCB& v) { v.MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW; }},
      {"locked", [](VCB& v) { v.VcbState = VCB_STATE_FLAG_LOCKED; }},
      {"protected from change", [](VCB& v) { v.MountInfo.WriteProtectReasonFlags = RWKFS_WRITE_PROTECT_FROM_CHANGE; }},
      {"no ring", [](VCB& v) { v.DscChngWtchTick = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWatch(1, 2, 600);
    vcb_->DiscChangeWatchSuspended = FALSE;
    vcb_->MountInfo = {};
    vcb_->VcbState = 0;
    c.set(*vcb_);
    ChangeDiscs(5, 0);
    EXPECT_EQ(vcb_->DiscChangeNumTotal, 0u);
  }
  SetWatch(1, 2, 600);
  vcb_->TotalNumberOfDiscs = 11;
  EXPECT_EQ(RwkfsrCheckDiscChangeNum(&irpContext_, vcb_.get(), 11), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->DiscChangeNumTotal, 0u);
}

// ---- The read-stride read ----

TEST_F(DiscChangeTest, TheStrideReadReadsTheLastBlockOfThePreviousRead) {
  MakeUnit();
  struct Case {
    LONGLONG lbo;
    ULONG byteCount;
    NTSTATUS status;  // STATUS_PENDING: the read's own status
    std::optional<ULONG> read;  // the first sector of the block read
  } cases[] = {
      {0, 2048, STATUS_PENDING, 0},
      {40 * 2048, 33 * 2048, STATUS_PENDING, 64},
      {40 * 2048 + 5, 1, STATUS_PENDING, 32},
      {0x40000000LL * 2048, 2048, STATUS_PENDING, 4096},
      {0, 0, STATUS_INVALID_PARAMETER, std::nullopt},
      {-2048, 2048, STATUS_INVALID_PARAMETER, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lbo);
    drive_->ClearJournal();
    const NTSTATUS status = RwkfsrBlankReadforReadStride(&irpContext_, nullptr, vcb_.get(), c.lbo, c.byteCount);
    if (c.read) {
      // One block of 32 sectors, read on the disc in the drive.
      EXPECT_EQ(Reads(), (std::vector<std::pair<ULONG, ULONG>>{{*c.read, 32}}));
      // Never-recorded sectors of a write-once disc: the drive's blank check comes back as the status.
      EXPECT_FALSE(NT_SUCCESS(status));
    } else {
      EXPECT_EQ(status, c.status);
      EXPECT_TRUE(Opcodes().empty());
    }
  }
  const auto messages = LogMessages();
  EXPECT_THAT(messages, Contains(HasSubstr("I <FS>Read to the unrecorded area=0x40000000 Process=")));
  EXPECT_THAT(messages, Contains(HasSubstr("ReadLsn[0x1000] ReadSectorCount[0x20]")));
}

}  // namespace
