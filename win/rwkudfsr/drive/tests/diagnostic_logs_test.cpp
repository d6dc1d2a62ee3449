// The drive and medium diagnostic logs over the real road: the alarm code the unit reports, the
// defect-list summary of its discs, its log of medium errors, and the driver's own error reports.
#include "drive/diagnostic_logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/time.h"
#include "drive/cartridge_memory.h"
#include "testing/stand_ins_dispatch.h"
#include "drive/drive_command.h"
#include "testing/drive_fixture.h"

namespace {

constexpr int64_t kSecond = 10'000'000;

class DiagnosticLogsTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
  }
  // The unit's drive control (kind 1 sets an alarm with the code, 2 clears it), as the operator's tools send it.
  void Alarm(uint8_t kind, uint8_t code = 0) {
    const uint8_t cdb[12] = {0xDC, 0x01, kind, code, 'Z', 'V', '0', '0', '0', '0', '4', '2'};
    ASSERT_TRUE(drive_->Execute({cdb}).Good());
  }
  std::vector<std::string> Lines() { return Messages(StopLog()); }
  void MediumIdentifier(const std::u16string& id) {
    std::fill(std::begin(vcb_->VolumeSetIdentifierWide), std::end(vcb_->VolumeSetIdentifierWide), u' ');
    std::copy(id.begin(), id.end(), vcb_->VolumeSetIdentifierWide + 16);
  }
  // A command that fails with a medium error at the LBA, as the transport counts it.
  void MediumError(uint32_t lba) {
    jov::emu::Fault fault;
    fault.opcode = 0x00;
    fault.sense = {3, 0x11, 0x00, true, lba};
    drive_->AddFault(fault);
    const UCHAR ready[6] = {};
    EXPECT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, ready, 6, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60, nullptr,
                                 nullptr),
              STATUS_IO_DEVICE_ERROR);
  }
};

std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& l) { return l.find(part) != std::string::npos; });
  return found;
}

// The query goes to the unit at most once a minute unless forced; a code is logged when it changes.
TEST_F(DiagnosticLogsTest, AlarmCodeIsQueriedOncePerMinuteAndLoggedWhenItChanges) {
  MakeDrive(12, 0xF2);
  // The clock first: a log opened before it would stamp its first line from the real time's base,
  // which can be another day's file.
  jov::ManualClock clock(jov::FromUnixTime(1797240600));
  // Only the lines checked: the detailed lines of six commands could fill the log's queue on a busy
  // machine before its writer runs, and the queue drops what comes after.
  RestartLog(1);
  clock.Advance(61 * kSecond);
  ASSERT_EQ(YmfsCheckDriveAlarmCodeForLog(&irpContext_, vcb_.get(), target_, FALSE), STATUS_SUCCESS);
  Alarm(1, 0x45);
  clock.Advance(30 * kSecond);
  ASSERT_EQ(YmfsCheckDriveAlarmCodeForLog(&irpContext_, vcb_.get(), target_, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xC3), 1u);
  ASSERT_EQ(YmfsCheckDriveAlarmCodeForLog(&irpContext_, vcb_.get(), target_, TRUE), STATUS_SUCCESS);
  ASSERT_EQ(YmfsCheckDriveAlarmCodeForLog(&irpContext_, vcb_.get(), target_, TRUE), STATUS_SUCCESS);
  Alarm(2);
  ASSERT_EQ(YmfsCheckDriveAlarmCodeForLog(&irpContext_, vcb_.get(), target_, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xC3), 4u);
  FailCommand(0xC3, 4, 0x44, 0);
  EXPECT_EQ(YmfsCheckDriveAlarmCodeForLog(&irpContext_, vcb_.get(), target_, TRUE), STATUS_IO_DEVICE_ERROR);

  const auto lines = Lines();
  // The unit's clock was never set: the alarm carries the drive clock's epoch.
  EXPECT_EQ(With(lines, "Alarm"),
            (std::vector<std::string>{"W Detect Drive Alarm:21-045, ErrorLevel=1, TimeOccurred=2003/01/01 00:00:00",
                                      "I Drive Alarm has been cleared."}));
  EXPECT_EQ(With(lines, "YmfsPerformScsiCmd failed"),
            (std::vector<std::string>{"E YmfsPerformScsiCmd failed C0000185."}));
}

struct DflCase {
  const char* name;
  uint32_t driveType;
  uint8_t medium;
  std::string line;
  size_t reads;
};

class DiscDflTest : public DiagnosticLogsTest, public ::testing::WithParamInterface<DflCase> {};

TEST_P(DiscDflTest, SummaryLineByMediumType) {
  const DflCase& c = GetParam();
  MakeDrive(c.driveType, c.medium);
  drive_->AddDefects(0, {{0x00, 0x100000, 0}, {0x10, 0x100020, 0}, {0x40, 0x100040, 2}, {0x20, 0x100100, 0}});
  drive_->ClearJournal();
  MediumIdentifier(u"MEDIUM0001");
  EXPECT_EQ(YmfsCheckDiscDflForLog(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xAD), c.reads);
  EXPECT_EQ(With(Lines(), "DFL Summary"), (std::vector<std::string>{c.line}));
}

INSTANTIATE_TEST_SUITE_P(
    Media, DiscDflTest,
    ::testing::Values(
        DflCase{"WriteOnceSingleLayer", 9, 0xE1,
                "I DFL Summary: MediumSN=MEDIUM0001, SlotNo=0, Type=SL-R, RAD/CRD=2, NRD=1", 1},
        DflCase{"RewritableSingleLayer", 9, 0xE2,
                "I DFL Summary: MediumSN=MEDIUM0001, SlotNo=0, Type=SL-RE, RAD=2, NRD=1, SPR=1, PBA=0", 1},
        DflCase{"TwoSided", 12, 0xF2,
                "I DFL Summary: MediumSN=MEDIUM0001, SlotNo=0, Type=VI2_TL-R, Side-A: Def/Rep=2, Ext=1 / Side-B: "
                "Def/Rep=2, Ext=1",
                2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiagnosticLogsTest, UnknownMediumTypeHasNoSummary) {
  MakeDrive(12, 0xF2);
  vcb_->MountInfo.MediumType = 0x53;
  EXPECT_EQ(YmfsCheckDiscDflForLog(&irpContext_, vcb_.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(With(Lines(), "MediumType"), (std::vector<std::string>{"E Unknown MediumType=53"}));
}

// Medium errors the transport counted are read from the unit's log and logged up to the first entry
// already seen at the previous read; nothing is asked while no new error was counted.
TEST_F(DiagnosticLogsTest, MediumErrorLogShowsTheNewEntries) {
  MakeDrive(12, 0xF2);
  EXPECT_EQ(YmfsCheckMediaIoErrorLog(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xC5), 0u);
  for (uint32_t lba : {0x100u, 0x200u, 0x300u}) MediumError(lba);
  ASSERT_EQ(vcb_->DefectReportCounter, 3u);
  // Pretend the previous read ended at the third error.
  const UCHAR seen[8] = {0, 0, 3, 0, 0x00, 3, 0x11, 0};
  std::copy(std::begin(seen), std::end(seen), vcb_->MediaIoErrorLog + 4);
  RestartLog(2);  // the entries are detail lines
  ASSERT_EQ(YmfsCheckMediaIoErrorLog(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xC5), 1u);
  EXPECT_EQ(vcb_->DefectReportCounterLogged, 3u);
  EXPECT_EQ(CMGetBe32(vcb_->MediaIoErrorLog + 4), 0x100u);
  EXPECT_EQ(YmfsCheckMediaIoErrorLog(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xC5), 1u);
  EXPECT_EQ(With(Lines(), "Detect medium error"),
            (std::vector<std::string>{
                "D [E:UniqueID 0A0B0C01] Detect medium error (LBA:00000100,CMD=00,SK=03,ASC=11,ASCQ=00)",
                "D [E:UniqueID 0A0B0C01] Detect medium error (LBA:00000200,CMD=00,SK=03,ASC=11,ASCQ=00)"}));
}

// The log of another disc is read after a disc change; a change that fails sends nothing.
TEST_F(DiagnosticLogsTest, MediumErrorLogOfAnotherDisc) {
  MakeDrive(12, 0xF2);
  ASSERT_EQ(YmfsCheckMediaIoErrorLog(&irpContext_, vcb_.get(), 2, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->SlotNumber, 2u);
  const auto codes = Opcodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 0xC5);
  EXPECT_EQ(Sent(0xA6), 1u);

  drive_->ClearJournal();
  RestartLog(4);  // the lines of the refused slot alone: the disc change above logs many
  EXPECT_FALSE(NT_SUCCESS(YmfsCheckMediaIoErrorLog(&irpContext_, vcb_.get(), 40, TRUE)));
  EXPECT_EQ(Sent(0xC5), 0u);
  EXPECT_EQ(With(Lines(), "Function returns error.  Value is").size(), 1u);
}

struct ReportCase {
  const char* name;
  ULONG logType;
  ULONG errorType;
  const char16_t* text;
  bool times;
  std::string line;
};

class DriverReportTest : public DiagnosticLogsTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(DriverReportTest, NamesDriveMediumAndSlot) {
  const ReportCase& c = GetParam();
  std::memcpy(vcb_->DriveSerialNumber, "    ZV0000000042", 16);
  MediumIdentifier(u"MEDIUM0001");
  vcb_->SlotNumber = 1;
  vcb_->PendingAlarmKind = 2;
  vcb_->PendingAlarmSlot = 5;
  LARGE_INTEGER created, modified;
  TIME_FIELDS t{2026, 1, 2, 3, 4, 5, 0, 0};
  RtlTimeFieldsToTime(&t, &created);
  t.Day = 20;
  RtlTimeFieldsToTime(&t, &modified);
  RwkfsrOutputDriverDetectedErrorLog(&irpContext_, vcb_.get(), c.logType, c.errorType, c.text,
                                     c.times ? &created : nullptr, c.times ? &modified : nullptr);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, DriverReportTest,
    ::testing::Values(
        ReportCase{"DetectedWithText", 0, 1, u"Bad FE", false,
                   "E Driver Detect an Error. (Bad FE), ErrorType:0x01, DriveSNo:ZV0000000042, MediaID:MEDIUM0001, "
                   "ErrorSlotNo:5"},
        ReportCase{
            "Detected", 0, 0, nullptr, false,
            "E Driver Detect an Error. ErrorType:0x00, DriveSNo:ZV0000000042, MediaID:MEDIUM0001, ErrorSlotNo:5"},
        ReportCase{"FileWithTimes", 1, 2, nullptr, true,
                   "W Read/Write Error. ErrorType:0x02, DriveSNo:ZV0000000042, MediaID:MEDIUM0001, ErrorSlotNo:5, "
                   "Created:2026/01/02 03:04:05, Modified:2026/01/20 03:04:05"},
        ReportCase{"FileWithoutTimes", 1, 1, nullptr, true,
                   "W Read/Write Error. ErrorType:0x01, DriveSNo:ZV0000000042, MediaID:MEDIUM0001, ErrorSlotNo:5"},
        ReportCase{"UnknownLogType", 7, 0, nullptr, false, "E Invalid Parameter. LogType:7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriverDetectErrorType, MapsTheKnownKinds) {
  for (const auto& [kind, type] : std::vector<std::pair<ULONG, ULONG>>{{1, 0}, {2, 1}, {3, 2}, {0, 99}, {4, 99}}) {
    EXPECT_EQ(RwkfsrGetDriverDetectErrorType(nullptr, kind), type) << kind;
  }
}

}  // namespace
