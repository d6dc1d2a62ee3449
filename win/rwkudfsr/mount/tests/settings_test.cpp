// The per-mount registry settings on the machine's real registry store: the single-value reader, the
// Settings chain with its defaults, the jovudfsr values, the raw-mount readers and the alarm mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "mount/mount_checks.h"
#include "testing/driver_log.h"
#include "testing/stand_ins_dispatch.h"

namespace {

constexpr char16_t kSettings[] = u"\\Registry\\Machine\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";

class SettingsTest : public DriverLogTest {
 protected:
  void SetUp() override {
    DriverLogTest::SetUp();
    FreshVcb();
  }
  // A new volume of drive type 12 with the cleaner's default interval.
  void FreshVcb() {
    vcb_ = std::make_unique<VCB>();
    vcb_->DriveType = 12;
    vcb_->ClnVolIvalSec = 5;
    irpContext_.Vcb = vcb_.get();
  }
  jov::registry::Key& Settings() {
    if (!settingsMade_) {
      EXPECT_EQ(jov::registry::CreateKey(kSettings, &settings_), STATUS_SUCCESS);
      settingsMade_ = true;
    }
    return settings_;
  }
  void Set(const std::u16string& name, DWORD value) {
    ASSERT_EQ(Settings().SetValue(name, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
  }
  void SetBytes(const std::u16string& name, ULONG type, std::vector<UCHAR> bytes) {
    ASSERT_EQ(Settings().SetValue(name, type, bytes.data(), static_cast<ULONG>(bytes.size())), STATUS_SUCCESS);
  }
  // Every value of the chain, present and 0 unless given.
  void SetChain(std::initializer_list<std::pair<std::u16string, DWORD>> values = {}) {
    for (const char16_t* name : {u"RecInhibit", u"ClnVolIvalSec", u"CMFileAccessMode", u"VerifyOnWrite",
                                 u"DefaultVolType", u"DscChngWtchSmplsG2Later", u"DscChngWtchStepsG2Later",
                                 u"DscChngWtchIvalSec"}) {
      Set(name, 0);
    }
    for (const auto& [name, value] : values) Set(name, value);
  }

  std::unique_ptr<VCB> vcb_;
  IRP_CONTEXT irpContext_{};
  jov::registry::Key settings_;
  bool settingsMade_ = false;
};

TEST_F(SettingsTest, RegReadCopiesFitsOrRefuses) {
  SetBytes(u"Four", REG_BINARY, {1, 2, 3, 4});
  SetBytes(u"Long", REG_BINARY, std::vector<UCHAR>(300, 7));
  HANDLE key = nullptr;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, RWKFS_SETTINGS_KEY);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
  struct Case {
    const char16_t* value;
    ULONG bufferSize;
    NTSTATUS status;
    ULONG length;
  };
  for (const Case& c : {Case{u"Four", 4, STATUS_SUCCESS, 4}, Case{u"Four", 3, STATUS_BUFFER_OVERFLOW, 0},
                        Case{u"Missing", 16, STATUS_OBJECT_NAME_NOT_FOUND, 0},
                        Case{u"Long", 512, STATUS_BUFFER_OVERFLOW, 0}}) {
    UCHAR buffer[512] = {};
    ULONG length = 99;
    EXPECT_EQ(YmfsRegRead(key, nullptr, c.value, c.bufferSize, buffer, &length), c.status) << jov::Utf16ToUtf8(c.value);
    EXPECT_EQ(length, c.length);
    if (c.length) EXPECT_EQ(buffer[3], 4);
  }
  ZwClose(key);
}

TEST_F(SettingsTest, NoSettingsKeyKeepsEveryDefault) {
  EXPECT_EQ(YmfsParseRegistrySettings(&irpContext_, vcb_.get()), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(vcb_->ClnVolIvalSec, 5u);
  EXPECT_EQ(vcb_->DscChngWtchSmpls, 10u);
  EXPECT_EQ(vcb_->DscChngWtchSteps, 6u);
  EXPECT_EQ(vcb_->MaxFsMetaFlg, 1000u);  // the default, not 0
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

TEST_F(SettingsTest, ChainReadsEveryRow) {
  vcb_->DriveType = 6;
  SetChain({{u"RecInhibit", 1}, {u"ClnVolIvalSec", 30}, {u"CMFileAccessMode", 8}, {u"VerifyOnWrite", 1},
            {u"DefaultVolType", 0x101}, {u"ManualChangeMode", 1}, {u"MaxFsMetaFlg", 0}, {u"MaxFileNumForADMedia", 77},
            {u"DscChngWtchSmpls", 4}, {u"DscChngWtchSteps", 0}, {u"DscChngWtchIvalSec", 0}});
  EXPECT_EQ(YmfsParseRegistrySettings(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_REC_INHIBIT);
  EXPECT_EQ(vcb_->ClnVolIvalSec, 30u);
  EXPECT_EQ(vcb_->DebugFlags, 8u);
  EXPECT_EQ(vcb_->VerifyOnWrite, 1);
  EXPECT_EQ(vcb_->DefaultVolumeType, 1);
  EXPECT_EQ(vcb_->IsManualChangeMode, 1);
  EXPECT_EQ(vcb_->MaxFsMetaFlg, 0u);
  EXPECT_EQ(vcb_->MaxFileNumForADMedia, 77u);
  EXPECT_EQ(vcb_->DscChngWtchSmpls, 4u);
  EXPECT_EQ(vcb_->DscChngWtchSteps, 10u);  // 0 keeps the first generation's default
  EXPECT_EQ(vcb_->DscChngWtchIvalSec, 0u);
}

TEST_F(SettingsTest, TheDebugFlagsAndTheCartridgeMemoryModeAreLogged) {
  StartLog(1);
  SetChain({{u"CMFileAccessMode", 0x12}});
  EXPECT_EQ(YmfsParseRegistrySettings(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  std::vector<std::string> messages;
  for (const auto& line : StopLog()) messages.push_back(std::string(1, line.level) + " " + line.message);
  EXPECT_THAT(messages, ::testing::IsSupersetOf({"I Detect DebugFlags=0x00000012",
                                                 "I CM Access Mode : IsCMFileAccessModeCM[0]"}));
}

TEST_F(SettingsTest, ChainStopsAtItsFirstMissingOrMisSizedLink) {
  struct Case {
    const char16_t* broken;
    bool remove;  // else stored as 8 bytes
    NTSTATUS status;
    ULONG clean;  // ClnVolIvalSec afterwards
  };
  for (const Case& c : {Case{u"RecInhibit", true, STATUS_OBJECT_NAME_NOT_FOUND, 5},
                        Case{u"RecInhibit", false, STATUS_BUFFER_OVERFLOW, 5},
                        Case{u"VerifyOnWrite", true, STATUS_OBJECT_NAME_NOT_FOUND, 30},
                        Case{u"DscChngWtchIvalSec", false, STATUS_BUFFER_OVERFLOW, 30}}) {
    SetChain({{u"ClnVolIvalSec", 30}, {u"DscChngWtchSmplsG2Later", 3}, {u"DscChngWtchIvalSec", 9}});
    if (c.remove) {
      ASSERT_EQ(Settings().DeleteValue(c.broken), STATUS_SUCCESS);
    } else {
      SetBytes(c.broken, REG_QWORD, std::vector<UCHAR>(8, 1));
    }
    FreshVcb();
    EXPECT_EQ(YmfsParseRegistrySettings(&irpContext_, vcb_.get()), c.status) << jov::Utf16ToUtf8(c.broken);
    EXPECT_EQ(vcb_->ClnVolIvalSec, c.clean);
    EXPECT_EQ(vcb_->DscChngWtchIvalSec, 0u);  // never reached
    EXPECT_EQ(vcb_->MaxFsMetaFlg, 1000u);
  }
}

TEST_F(SettingsTest, OptionalRowsNeverStopTheChainAndVerifyNeedsExactlyOne) {
  SetChain({{u"VerifyOnWrite", 2}, {u"DscChngWtchSmplsG2Later", 0}, {u"DscChngWtchIvalSec", 7}});
  SetBytes(u"MaxFsMetaFlg", REG_BINARY, {1, 2});
  SetBytes(u"CMFileAccessMode", REG_SZ, {'8', 0, 0, 0});  // a 4-byte string is taken as a number
  EXPECT_EQ(YmfsParseRegistrySettings(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->VerifyOnWrite, 0);
  EXPECT_EQ(vcb_->IsManualChangeMode, 0);
  EXPECT_EQ(vcb_->MaxFsMetaFlg, 1000u);
  EXPECT_EQ(vcb_->DebugFlags, static_cast<ULONG>('8'));
  EXPECT_EQ(vcb_->DscChngWtchSmpls, 10u);
  EXPECT_EQ(vcb_->DscChngWtchIvalSec, 7u);
}

TEST_F(SettingsTest, MissingDefaultVolTypeMountsRaw) {
  SetChain();
  ASSERT_EQ(Settings().DeleteValue(u"DefaultVolType"), STATUS_SUCCESS);
  EXPECT_EQ(YmfsParseRegistrySettings(&irpContext_, vcb_.get()), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_RAW);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);

  FreshVcb();
  SetBytes(u"DefaultVolType", REG_BINARY, {1});
  EXPECT_EQ(YmfsParseRegistrySettings(&irpContext_, vcb_.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

TEST_F(SettingsTest, DriverValuesWithTheirDefaultsAndOneWriteAttempt) {
  YmfsData.LocalCacheFolder[0] = 0;
  vcb_->MaxWriteMetaRetry = 9;
  vcb_->MaxCMRWRetry = 3;
  SetDword(u"MaxWriteMetaRetry", 0);
  SetDword(u"MaxCMRWRetry", 0);
  SetString(u"LocalCacheFilePath", u"D:\\cache");
  EXPECT_EQ(YmfsParseRegistrySettingsForYmudfsr(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MaxWriteMetaRetry, 1u);
  EXPECT_EQ(vcb_->MaxCMRWRetry, 3u);
  EXPECT_EQ(std::u16string(YmfsData.LocalCacheFolder), u"\\DosDevices\\D:\\cache");

  SetDword(u"MaxWriteMetaRetry", 4);
  SetDword(u"MaxCMRWRetry", 5);
  SetString(u"LocalCacheFilePath", std::u16string(200, u'x'));  // does not fit the query buffer
  EXPECT_EQ(YmfsParseRegistrySettingsForYmudfsr(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MaxWriteMetaRetry, 4u);
  EXPECT_EQ(vcb_->MaxCMRWRetry, 5u);
  EXPECT_EQ(std::u16string(YmfsData.LocalCacheFolder), RWKFS_DEFAULT_LOCAL_CACHE_FOLDER);

  EXPECT_EQ(YmfsParseRegistrySettingsForYmudfsr(&irpContext_, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(SettingsTest, RawMountDecisionPerDriveLetter) {
  struct Case {
    std::optional<DWORD> force, flagsSet, flags;
    WCHAR letter;
    UCHAR forceRaw, rawFlag;
  };
  const Case cases[] = {
      {1, std::nullopt, std::nullopt, u'E', 0, 0},  // no per-drive settings at all: not forced
      {1, 1u << 4, 0, u'E', 0, 0},                  // E: has its own setting, off
      {1, 1u << 4, 0, u'F', 1, 0},                  // F: has none: forced
      {0, 1u << 4, 1u << 4, u'E', 0, 1},            // E:'s own setting, on
      {std::nullopt, 1u << 30, 1u << 30, u'?', 0, 1},  // no drive letter: bit 30
  };
  for (const Case& c : cases) {
    for (const char16_t* name : {u"ForceRawMount", u"RawMountFlagsSet", u"RawMountFlags"}) Settings().DeleteValue(name);
    if (c.force) Set(u"ForceRawMount", *c.force);
    if (c.flagsSet) Set(u"RawMountFlagsSet", *c.flagsSet);
    if (c.flags) Set(u"RawMountFlags", *c.flags);
    UCHAR forceRaw = 9, rawFlag = 9;
    YmfsParseRegistrySettingsForRawMount(&irpContext_, vcb_.get(), c.letter, &forceRaw);
    YmfsParseRegistrySettingsForRawMountFlags(&irpContext_, vcb_.get(), c.letter, &rawFlag);
    EXPECT_EQ(forceRaw, c.forceRaw) << static_cast<char>(c.letter);
    EXPECT_EQ(rawFlag, c.rawFlag) << static_cast<char>(c.letter);
  }
}

TEST_F(SettingsTest, SingleSettingAndAlarmMode) {
  UCHAR enabled = 9;
  EXPECT_EQ(RwkfsrParseRegistrySettingsForSensitiveAlarmMode(&irpContext_, vcb_.get(), &enabled),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(enabled, 0);
  Set(u"SensitiveAlarmMode", 0);
  EXPECT_EQ(RwkfsrParseRegistrySettingsForSensitiveAlarmMode(&irpContext_, vcb_.get(), &enabled), STATUS_SUCCESS);
  EXPECT_EQ(enabled, 0);
  Set(u"SensitiveAlarmMode", 2);
  EXPECT_EQ(RwkfsrParseRegistrySettingsForSensitiveAlarmMode(&irpContext_, vcb_.get(), &enabled), STATUS_SUCCESS);
  EXPECT_EQ(enabled, 1);

  ULONG value = 7;
  SetBytes(u"OptRdWtBlks", REG_BINARY, {0x20, 0, 0, 0});
  EXPECT_EQ(RwkfsrGetRegistrySettings(u"OptRdWtBlks", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x20u);
  SetBytes(u"FsctlResrvWrtSize", REG_QWORD, std::vector<UCHAR>(8, 1));
  EXPECT_EQ(RwkfsrGetRegistrySettings(u"FsctlResrvWrtSize", &value), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(value, 0x20u);
  EXPECT_EQ(RwkfsrGetRegistrySettings(u"OptRdWtBlks", nullptr), STATUS_INVALID_PARAMETER);
}

}  // namespace
