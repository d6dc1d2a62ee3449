// The status report lines, read back from the driver's log file.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <cstring>
#include <memory>

#include "structures/fcb_lifecycle.h"
#include "testing/driver_log.h"
#include "tracks/status_lines.h"

namespace {

using ::testing::ElementsAre;

class StatusLinesTest : public DriverLogTest {
 protected:
  void SetUp() override {
    DriverLogTest::SetUp();
    StartLog(0);  // status lines do not depend on the log level
    vcb_ = std::make_unique<VCB>();
    vcb_->DosName = u'E';
    vcb_->DriveType = 12;
    // The model ends at its first blank; the serial keeps its inner blanks.
    std::memcpy(vcb_->DriveProductId, "  VMT-K310F REV ", 16);
    std::memcpy(vcb_->DriveSerialNumber, "        ZV 00042", 16);
    std::memcpy(vcb_->MediumSerialNumber, "MEDIUM-0001", 11);
    vcb_->MediaIDLength = 32;
  }
  std::unique_ptr<VCB> vcb_;
};

TEST_F(StatusLinesTest, FileRenameAndLabelLinesAtAnyLogLevel) {
  RwkfsrUtilLogFile(vcb_.get(), '1', u"Created the folder. ", u"\\a\\b", 0x1F);
  RwkfsrUtilLogFileError(vcb_.get(), '3', 0x8A000004, u"", u"Deleting the file failed. ", u"\\x", 0x100);
  RwkfsrUtilLogRename(vcb_.get(), '1', u"Changing the filename finished. ", u"\\o", u"\\n", 7);
  RwkfsrUtilLogRenameError(vcb_.get(), '3', 0x8A000003, u"why", u"Changing the filename failed. ", u"\\o", u"\\n", 7);
  RwkfsrUtilLogVolumeLabel(vcb_.get(), '1', u"Changing the volume label finished. ", u"LABEL");
  RwkfsrUtilLogVolumeLabelError(vcb_.get(), '3', 0x87000002, u"", u"Changing the volume label failed. ", u"L2");
  EXPECT_THAT(StopLogText(),
              ElementsAre("[1] E: Created the folder. File: \\a\\b UniqueID: 1f",
                          "[3] E: Deleting the file failed. File: \\x UniqueID: 100 Error: 0x8A000004:",
                          "[1] E: Changing the filename finished. Old file: \\o -> New file: \\n UniqueID: 7",
                          "[3] E: Changing the filename failed. Old file: \\o -> New file: \\n UniqueID: 7 Error: "
                          "0x8A000003:why",
                          "[1] E: Changing the volume label finished. -> LABEL",
                          "[3] E: Changing the volume label failed. -> L2 Error: 0x87000002:"));
}

TEST_F(StatusLinesTest, TheCallersTextIsNotFormattedTwiceAndIsCut) {
  RwkfsrUtilLog(vcb_.get(), '3', u"%s File: %s Error: 0x%08X:%s", u"Creating the file failed", u"\\100%s%n.txt",
                0x8B000003, u"The volume does not have enough space.");
  RwkfsrUtilLog(vcb_.get(), '1', u"%s", std::u16string(600, u'x').c_str());
  const auto lines = StopLogText();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[3] E: Creating the file failed File: \\100%s%n.txt Error: 0x8B000003:The volume does not have enough "
            "space.");
  EXPECT_EQ(lines[1], "[1] E: " + std::string(511, 'x'));
}

TEST_F(StatusLinesTest, UnmountLinesAreFollowedByTheirFaLine) {
  YmfsUtilLogUnMountSuccessReal(vcb_.get(), '1', u"Unmounting the volume finished. ");
  YmfsUtilLogError(vcb_.get(), '3', 0xC0000022, u"Access is denied...", u"Unmounting the volume failed. ");
  const auto lines = StopLogText();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[1] E: Unmounting the volume finished. ");
  EXPECT_NE(lines[1].find("[YmfsUtilLogUnMountSuccessReal]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("):<FA>E: Unmount successful. {Model:VMT-K310F, DriveSNo:ZV 00042, MediaID:MEDIUM-0001}"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].substr(0, 4), "[I] ");
  EXPECT_EQ(lines[2], "[3] E: Unmounting the volume failed.  Error: 0xC0000022:Access is denied...");
  EXPECT_NE(lines[3].find(
                "):<FA>E: Unmount failed. Error:0xC0000022 {Model:VMT-K310F, DriveSNo:ZV 00042, MediaID:MEDIUM-0001}"),
            std::string::npos)
      << lines[3];
}

TEST_F(StatusLinesTest, VolumeStatusTexts) {
  struct Case {
    ULONG mountStatus, reasons;
    UCHAR medium;
    const char* line;
  } cases[] = {
      {0, 0, 0xF2, "[1] E: Mounting the volume finished.  Media Type: KQ2R 500GB Mount Status: The volume is mounted "
                   "properly. Write Operations: "},
      {0x12345678, 0x00080800, 0xE5, "[1] E: Mounting the volume finished.  Media Type: Unknown Mount Status:  Write "
                                     "Operations: It is not possible to write because the media is worn-out."},
      {0x80040000, 0x00042000, 0x53, "[1] E: Mounting the volume finished.  Media Type: YMRE 23GB Mount Status: The "
                                     "required files on the volume are inconsisted.The volume needs to be recovered. "
                                     "Write Operations: It is not possible to write because of making the drives "
                                     "rec-inhibit."},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    vcb_->MountInfo.MountStatus = c.mountStatus;
    vcb_->MountInfo.WriteProtectReasonFlags = c.reasons;
    vcb_->MountInfo.MediumType = c.medium;
    YmfsUtilLogVolumeStatus(vcb_.get(), '1', u"Mounting the volume finished. ");
    expected.push_back(c.line);
  }
  EXPECT_EQ(StopLogText(), expected);
}

TEST_F(StatusLinesTest, TheLineFeedOfAMountStatusTextStaysInTheLine) {
  vcb_->MountInfo.MountStatus = 0x80000400;
  YmfsUtilLogVolumeStatus(vcb_.get(), '2', u"Changing the state of the volume finished. ");
  EXPECT_THAT(StopLogText(), ElementsAre("[2] E: Changing the state of the volume finished.  Media Type: Unknown "
                                         "Mount Status: Some inconsistency happened in the volume."));
}

TEST_F(StatusLinesTest, ReportsAChangeOfTheMountStateOnce) {
  const PCWSTR text = u"Changing the state of the volume finished. ";
  vcb_->MountInfo.MountStatus = 0x80000001;
  YmfsUtilLogVolumeStatusIfChanged(vcb_.get(), '2', text);  // the mount has not reported yet
  vcb_->VolumeStatusReportEnabled = TRUE;
  vcb_->LastReportedMountInfo = vcb_->MountInfo;
  YmfsUtilLogVolumeStatusIfChanged(vcb_.get(), '2', text);  // no change
  vcb_->MountInfo.MediumType = 0xF1;
  YmfsUtilLogVolumeStatusIfChanged(vcb_.get(), '2', text);  // the medium type alone
  vcb_->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  YmfsUtilLogVolumeStatusIfChanged(vcb_.get(), '2', text);
  YmfsUtilLogVolumeStatusIfChanged(vcb_.get(), '2', text);
  YmfsUtilLogVolumeStatusIfChanged(nullptr, '2', text);
  EXPECT_THAT(StopLogText(),
              ElementsAre("[2] E: Changing the state of the volume finished.  Media Type: KQR 300GB Mount Status: "
                          "Could not mount the volume because an internal error occurred. Write Operations: "));
  EXPECT_EQ(vcb_->LastReportedMountInfo.MediumType, 0xF1);
}

TEST_F(StatusLinesTest, NothingAbovePassiveLevelOrWhenTheLogIsClosed) {
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  RwkfsrUtilLog(vcb_.get(), '1', u"%s", u"raised");
  RwkfsrUtilLogFile(vcb_.get(), '1', u"Created the folder. ", u"\\a", 1);
  YmfsUtilLogVolumeStatus(vcb_.get(), '1', u"Mounting the volume finished. ");
  KeLowerIrql(old);
  EXPECT_TRUE(StopLogText().empty());
  EXPECT_TRUE(jov::PoolUsage("MqML").empty());
  RwkfsrUtilLog(vcb_.get(), '1', u"%s", u"closed");  // the log is closed now: nothing, and no failure
}

TEST_F(StatusLinesTest, ExhaustedPoolDropsTheLineInsteadOfFailingTheCaller) {
  jov::PoolFailAllocation(jov::PoolTag("MqML"), 1, 2);
  EXPECT_NO_THROW(RwkfsrUtilLog(vcb_.get(), '1', u"%s", u"first"));
  EXPECT_NO_THROW(YmfsUtilLogVolumeStatus(vcb_.get(), '1', u"Mounting the volume finished. "));
  EXPECT_EQ(jov::PoolInjectedFailures(), 2u);
  jov::PoolClearFailures();
  RwkfsrUtilLog(vcb_.get(), '1', u"%s", u"third");
  const auto lines = StopLogText();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[1] E: third");
  EXPECT_TRUE(jov::PoolUsage("MqML").empty());
}

}  // namespace
