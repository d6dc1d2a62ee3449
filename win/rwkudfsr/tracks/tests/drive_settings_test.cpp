// The drive alarm, the drive's verify-after-write and the medium identifier, over the storage device
// and an emulated unit.
#include <gmock/gmock.h>

#include <cstring>
#include <optional>

#include "drive/drive_medium.h"
#include "testing/drive_fixture.h"
#include "mount/mount_checks.h"
#include "registry/store.h"
#include "testing/stand_ins.h"
#include "tracks/drive_io.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class DriveSettingsTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    MakeDrive(12, 0xF2, 0);
    std::memcpy(vcb_->DriveSerialNumber, "00000000ZV000042", 16);
  }
  size_t AlarmCommands() const {
    size_t n = 0;
    for (const auto& e : Journal()) n += e.opcode() == 0xDC || e.opcode() == 0xE6;
    return n;
  }
  void Revision(const char (&text)[5]) { std::memcpy(vcb_->ProductRevision, text, 4); }
  // The Settings value SensitiveAlarmMode in the machine's registry; none: the value is removed.
  static void SetSensitiveAlarmMode(std::optional<ULONG> value) {
    jov::registry::Key key;
    ASSERT_EQ(jov::registry::CreateKey(RWKFS_SETTINGS_KEY, &key), STATUS_SUCCESS);
    if (value) {
      ASSERT_EQ(key.SetValue(u"SensitiveAlarmMode", REG_DWORD, &*value, sizeof(*value)), STATUS_SUCCESS);
    } else {
      key.DeleteValue(u"SensitiveAlarmMode");
    }
  }
  // The verify byte of the drive's vendor mode page (20h), as the drive now holds it.
  UCHAR DriveVerifyByte() {
    UCHAR answer[8 + 20] = {};
    const UCHAR sense[10] = {0x5A, 0, 0x20, 0, 0, 0, 0, 0, sizeof(answer)};
    EXPECT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, sense, sizeof(sense), SCSI_IOCTL_DATA_IN, answer,
                                 sizeof(answer), 60, nullptr, nullptr),
              STATUS_SUCCESS);
    return answer[8 + 3];
  }
};

TEST_F(DriveSettingsTest, FirmwareRevisionNumbers) {
  struct Case {
    const char text[5];
    ULONG number;
  } cases[] = {{"1652", 1652}, {" 795", 795}, {"1.06", 106}, {"    ", 0}, {"A1B2", 12}, {"12 3", 123}};
  for (const Case& c : cases) {
    UCHAR revision[4];
    std::memcpy(revision, c.text, 4);
    EXPECT_EQ(YmfsFirmwareRevisionNumber(revision), c.number) << c.text;
  }
}

TEST_F(DriveSettingsTest, TheAlarmGoesOnlyToSupportedDrivesWithTheSettingOn) {
  struct Case {
    ULONG driveType;
    const char revision[5];
    std::optional<ULONG> setting;
    size_t commands;
    const char* text;
  } cases[] = {
      {7, "1651", 1, 0, "Unsupported Drive"},
      {6, "9999", 1, 0, "Unsupported Drive"},
      {10, " 795", std::nullopt, 0, "Disabled By Setting"},
      {10, " 795", 0, 0, "Disabled By Setting"},
      {11, "1.06", 1, 1, "Set Alarm To Drive"},
  };
  for (const Case& c : cases) {
    drive_->ClearJournal();
    vcb_->AlarmSet = FALSE;
    vcb_->DriveType = c.driveType;
    Revision(c.revision);
    SetSensitiveAlarmMode(c.setting);
    RestartLog(1);
    const NTSTATUS status = RwkfsrSetAlarm(&irpContext_, vcb_.get(), 1);
    EXPECT_EQ(status, STATUS_SUCCESS) << c.driveType << " an absent setting is off, no failure";
    EXPECT_EQ(AlarmCommands(), c.commands) << c.driveType;
    EXPECT_THAT(Messages(StopLog()), Contains(HasSubstr(std::string("Driver Detect an Error. (") + c.text)));
  }
  const auto journal = Journal();
  ASSERT_FALSE(journal.empty());
  const auto& alarm = journal.back();
  EXPECT_EQ(alarm.cdb[0], 0xDC);
  EXPECT_EQ(alarm.cdb[3], 1);
  EXPECT_EQ(std::string(alarm.cdb.begin() + 4, alarm.cdb.begin() + 12), "ZV000042");
  EXPECT_EQ(alarm.timeoutSeconds, 360u);
}

TEST_F(DriveSettingsTest, OnceSetTheAlarmIsNotSentAgainAFailedOneIs) {
  vcb_->DriveType = 12;
  Revision("0106");
  SetSensitiveAlarmMode(1);
  FailCommand(0xDC, 5, 0x20, 0);
  EXPECT_NE(RwkfsrSetAlarm(&irpContext_, vcb_.get(), 0), STATUS_SUCCESS);
  EXPECT_FALSE(vcb_->AlarmSet);
  EXPECT_EQ(RwkfsrSetAlarm(&irpContext_, vcb_.get(), 0), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->AlarmSet);
  EXPECT_EQ(RwkfsrSetAlarm(&irpContext_, vcb_.get(), 0), STATUS_SUCCESS);
  EXPECT_EQ(AlarmCommands(), 2u);
  EXPECT_EQ(RwkfsrSetAlarm(&irpContext_, nullptr, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(DriveSettingsTest, AVerifyModeTheDriveRefusesIsNotKept) {
  FormatWriteOnce();  // a recorded range, so that the mode page is sent
  CCB ccb{};
  vcb_->VerifyOnWrite = 0;
  ASSERT_EQ(RwkfsrSetAutomaticallyVerify(&irpContext_, vcb_.get(), &ccb, 1, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->VerifyOnWrite, 1);
  EXPECT_TRUE(ccb.CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET);
  EXPECT_EQ(Sent(0x55), 1u);
  EXPECT_EQ(DriveVerifyByte(), 1);
  // The same value again sends nothing.
  ASSERT_EQ(RwkfsrSetAutomaticallyVerify(&irpContext_, vcb_.get(), &ccb, 1, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0x55), 1u);
  // The reset restores the saved value.
  ASSERT_EQ(RwkfsrSetAutomaticallyVerify(&irpContext_, vcb_.get(), &ccb, 0, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->VerifyOnWrite, 0);
  EXPECT_EQ(DriveVerifyByte(), 0);
  EXPECT_FALSE(ccb.CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET);

  // Refused: VerifyOnWrite keeps what the drive really does, the handle is not marked.
  FailCommand(0x55, 4, 0x44, 0, -1);
  EXPECT_EQ(RwkfsrSetAutomaticallyVerify(&irpContext_, vcb_.get(), &ccb, 1, FALSE), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(vcb_->VerifyOnWrite, 0);
  EXPECT_EQ(vcb_->SavedVerifyOnWrite, 0);
  EXPECT_EQ(DriveVerifyByte(), 0);
  EXPECT_FALSE(ccb.CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET);
  EXPECT_THAT(Messages(StopLog()), Contains("E RwkfsrNonReplaceAreaSet Status=0xC0000185"));
}

TEST_F(DriveSettingsTest, TheMediumIdentifierFromTheCartridgeMemoryOrMadeUp) {
  // A fresh cartridge: whatever its attribute 0401h holds, a valid identifier is copied whole.
  const BOOLEAN fromMemory = RwkfsrSetMediumSerialNum(&irpContext_, vcb_.get(), 2024, 5, 17, 10, 20, 30, nullptr);
  if (fromMemory) {
    EXPECT_EQ(vcb_->MediaIDLength, 32u);
    EXPECT_FALSE(vcb_->MediumSerialIsSubstitute);
  }
  // Attribute unreadable: nothing outside manual change mode, a made-up identifier within it.
  FailCommand(0xDA, 5, 0x24, 0, -1);  // READ ATTRIBUTE of this drive type
  EXPECT_FALSE(RwkfsrSetMediumSerialNum(&irpContext_, vcb_.get(), 2024, 5, 17, 10, 20, 30, nullptr));
  EXPECT_EQ(vcb_->MediumSerialNumber[0], 0);
  vcb_->IsManualChangeMode = TRUE;
  ASSERT_TRUE(RwkfsrSetMediumSerialNum(&irpContext_, vcb_.get(), 2024, 5, 17, 10, 20, 30, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(vcb_->MediumSerialNumber)), "_58B1528F");
  EXPECT_EQ(vcb_->MediaIDLength, 9u);
  EXPECT_TRUE(vcb_->MediumSerialIsSubstitute);
  // With the volume set identifier known, its first eight characters.
  std::memcpy(vcb_->VolumeSetIdentifierChars, "0A1B2C3DJOVFS", 13);
  vcb_->VolumeSetIdentifierCharsMade = TRUE;
  ASSERT_TRUE(RwkfsrSetMediumSerialNum(&irpContext_, vcb_.get(), 2024, 5, 17, 10, 20, 30, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(vcb_->MediumSerialNumber)), "_0A1B2C3D");
  EXPECT_FALSE(RwkfsrSetMediumSerialNum(&irpContext_, nullptr, 2024, 5, 17, 10, 20, 30, nullptr));
  drive_->ClearFaults();
}

TEST_F(DriveSettingsTest, TheMediumIdentifierMustPassTheVolumeNameRules) {
  // The identifier names the medium's management-cache file: it follows the rules of a volume label.
  const struct {
    const char* id;
    bool valid;
  } cases[] = {{"SN-42", true}, {"SN 42", true}, {".SN42", false}, {"SN42.", false}, {"SN:42", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    mediumId_ = c.id;
    jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    MakeDrive();
    EXPECT_EQ(RwkfsrSetMediumSerialNum(&irpContext_, vcb_.get(), 2024, 5, 17, 10, 20, 30, nullptr) != FALSE, c.valid);
    EXPECT_EQ(vcb_->MediumSerialNumber[0], c.valid ? c.id[0] : 0);
  }
}

}  // namespace
