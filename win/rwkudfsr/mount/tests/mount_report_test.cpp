// The mount's result report, the finalizing state, the writability query and the drive's write
// protection outside a mounted volume, on a volume record over an emulated unit.
#include <gmock/gmock.h>

#include <algorithm>

#include "mount/mount_sequence.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins_dispatch.h"
#include "tracks/status_lines.h"

// The status report line the report hands on is recorded; nothing else of the status lines is used.
namespace {

class MountReportTest : public DriveFixture {};

struct ReportCase {
  ULONG status, reasons, access, state;
  const char16_t* text;
  CHAR level;
};

TEST_F(MountReportTest, ReportTextFollowsTheMountInformation) {
  const ReportCase cases[] = {
      {0x80000010, 0x80000, 2, 0, u"Mounting the volume finished. The media is uninitialized. ", '1'},
      {0x80000030, 0x80000, 2, 0, u"Mounting the volume failed. It is impossible to access the media. ", '3'},
      {0x80000030, 0x80000, 2, VCB_STATE_FLAG_DISMOUNTED,
       u"Mounting the volume failed. It is impossible to access the media. ", '1'},
      {0x80000030, 0x100, 0, 0, u"Mounting the volume failed. The media is read only. ", '3'},
      {0, 0x100, 0, 0, u"Mounting the volume finished. The media is read only. ", '1'},
      {0, 0, 0, 0, u"Mounting the volume finished. ", '1'},
  };
  for (const ReportCase& c : cases) {
    vcb_->MountInfo = {c.status, c.reasons, c.access};
    vcb_->VcbState = c.state;
    vcb_->VolumeStatusReportEnabled = 0;
    RestartLog(3);
    YmfsOutputMountProcessResult(&irpContext_, vcb_.get(), c.status == 0, u"Mount success.");
    const auto lines = StopLogText();
    // The status report: its level in brackets, the drive letter and the report's text.
    const std::string expected = std::string("[") + c.level + "] E: " + jov::Utf16ToUtf8(c.text) + " Media Type: ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(expected) != std::string::npos; }),
              1)
        << expected;
    EXPECT_TRUE(vcb_->VolumeStatusReportEnabled);
    EXPECT_EQ(vcb_->LastReportedMountInfo.MountStatus, c.status);
  }
}

// The identity line names the model without its padding and the medium without trailing blanks.
TEST_F(MountReportTest, IdentityLineTrimsPadding) {
  std::memcpy(vcb_->DriveProductId, "VMT-K310F       ", 16);
  std::memcpy(vcb_->DriveSerialNumber, "  ZV 0042\0\0\0\0\0\0\0", 16);
  std::memcpy(vcb_->DriveRevision, "1.06", 4);
  const std::u16string id = u"ABCD EF                         ";
  std::copy(id.begin(), id.end(), vcb_->VolumeSetIdentifierWide + 16);
  RestartLog(1);
  YmfsOutputMountProcessResult(&irpContext_, vcb_.get(), TRUE, u"Mount success.");
  const auto messages = Messages(StopLog());
  EXPECT_THAT(messages, ::testing::Contains(::testing::HasSubstr(
                            "{Model:VMT-K310F, DriveSNo:ZV 0042, Rev:1.06, MediaID:ABCD EF, TagSNO:0000")));
}

// The finalizing state adds the driver's restriction to the reasons already set: a cartridge switch,
// the cartridge memory's setting or RecInhibit keep protecting the volume, and a raw volume stays raw.
TEST_F(MountReportTest, FinalizingKeepsEveryProtection) {
  struct Case {
    ULONG reasons, access, wantReasons, wantAccess;
  } cases[] = {{0, 0, 0x80000, 1}, {0x40000, 0, 0xC0000, 1}, {0x2400, 0, 0x82400, 1}, {0x100, 2, 0x80100, 2}};
  for (const Case& c : cases) {
    MakeDrive();
    vcb_->MountInfo = {0x80000030, c.reasons, c.access};
    RwkfsrVolumeStatusFinalizing(&irpContext_, vcb_.get());
    EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.wantReasons);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, c.wantAccess);
    EXPECT_EQ(vcb_->MountInfo.VolumeStatus, 0x82);
    jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
  }
}

TEST_F(MountReportTest, WriteProtectionOutsideAVolume) {
  MakeDrive();
  for (ULONG type : {4u, 14u}) {
    EXPECT_EQ(YmfsControlWriteProtectionForMount(&irpContext_, target_, 6, type), STATUS_SUCCESS);
    EXPECT_TRUE(Opcodes().empty());
  }
  EXPECT_EQ(YmfsControlWriteProtectionForMount(&irpContext_, target_, 6, 12), STATUS_SUCCESS);
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].opcode(), 0xC7);
  EXPECT_EQ(journal[1].opcode(), 0xC8);
  EXPECT_EQ(journal[1].status, 0);  // the drive took the answer
  EXPECT_EQ(journal[1].cdb[1], 2);
  EXPECT_EQ(journal[1].cdb[3], 6);
  EXPECT_FALSE(YmfsIsMediaWriteProtected(&irpContext_, target_, TRUE));
}

}  // namespace
