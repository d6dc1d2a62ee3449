// The Divar's drives on the machine booted in this process: an emulated VMT-K12U (unit0) holding a
// blank KWC300R cartridge (k300) with discs of kDiscSectors sectors, which formats at the first open
// of E:\, the minifilter loaded beside the file system, and the writer handler started for E: by the
// tests that write.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JobGroupDataBase.h"
#include "LibDriveImpl.h"
#include "emu/cartridge.h"
#include "emu/drive.h"
#include "road_fixture.h"
#include "storage/control_codes.h"
#include "testsupport/temp_machine.h"

namespace divar_testing {

// Sends the unit's drive control (E6h) that sets an alarm with `code`, as the file system does.
inline bool SetUnitAlarm(HANDLE volume, uint8_t code) {
  alignas(8) uint8_t buffer[80] = {};
  auto* request = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
  request->Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  request->CdbLength = 12;
  request->DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
  request->TimeOutValue = 60;
  request->SenseInfoLength = 24;
  request->SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
  const uint8_t cdb[12] = {0xE6, 0x01, 0x01, code, 'Z', 'V', '0', '0', '0', '0', '4', '2'};
  std::memcpy(request->Cdb, cdb, sizeof cdb);
  DWORD returned = 0;
  return DeviceIoControl(volume, IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer, sizeof buffer, buffer, sizeof buffer, &returned,
                         nullptr) &&
         request->ScsiStatus == 0;
}

// The engine's look-up of the drive objects, answering E: only.
class OneDrive : public LibCallback {
 public:
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root) override { return root == u"E:" ? drive : nullptr; }
  std::shared_ptr<JOVDriveObject> drive;
};

class DriveRoadFixture : public writer_testing::RoadFixture {
 protected:
  // The smallest disc a volume mounts on (a single-layer disc's least size).
  static constexpr uint32_t kDiscSectors = 1090144;
  static constexpr char kUnitSerial[] = "ZV000042";
  // The disc size of the cartridge SetUp makes; a benchmark writing gigabytes sets more before SetUp.
  uint32_t discSectors_ = kDiscSectors;
  // Set before SetUp: a second unit (unit1, F:) with a blank cartridge of its own (k300f).
  bool secondUnit_ = false;

  void SetUp() override {
    HostFixture::SetUp();
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("k300"), *jov::emu::ParseMedium("KWC300R"), "SN-K300",
                                "ZARV    ", discSectors_);
    jov::emu::UnitConfig unit;
    unit.name = "unit0";
    unit.driveType = jov::emu::FindDriveModel("VMT-K12U")->driveType;
    unit.serial = kUnitSerial;
    unit.cartridge = "k300";
    unit.slot = 0;
    jov::emu::WriteUnitConfig(unit);
    if (secondUnit_) {
      jov::emu::Cartridge::Create(jov::emu::CartridgePath("k300f"), *jov::emu::ParseMedium("KWC300R"), "SN-K300F",
                                  "ZARV    ", discSectors_);
      unit.name = "unit1";
      unit.serial = "ZV000043";
      unit.cartridge = "k300f";
      jov::emu::WriteUnitConfig(unit);
    }
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    // The Utility's drive settings, read in a chain up to the one that has writes verified.
    HKEY settings = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &settings, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : {std::pair<const char16_t*, DWORD>{u"RecInhibit", 0}, {u"ClnVolIvalSec", 0},
                                      {u"CMFileAccessMode", 0}, {u"VerifyOnWrite", 1}, {u"DefaultVolType", 0}}) {
      RegSetValueExW(settings, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    RegCloseKey(settings);
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    // The first open of the root formats the blank disc and mounts the volume.
    ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
    if (secondUnit_) ASSERT_NE(GetFileAttributesW(u"F:\\"), INVALID_FILE_ATTRIBUTES);
  }

  // A handle of \\.\E: for the queries.
  HANDLE OpenVolume(bool noAccess = false) {
    HANDLE volume = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(drive_.openVolume(u"E:", false, &volume, noAccess));
    return volume;
  }

  LibDriveImpl drive_;
};

// The drives with the writer handler started, a local folder as L: and the Divar's job store on S:.
class JobStoreRoadFixture : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    jov::SetDriveRoot(u'L', local_.path());
    jov::SetDriveRoot(u'S', store_.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    std::filesystem::create_directories(store_.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
    ASSERT_TRUE(JobGroupDataBase::open());
  }
  void TearDown() override {
    JobGroupDataBase::close();
    unsetenv("LOCALAPPDATA");
    jov::SetDriveRoot(u'S', {});
    jov::SetDriveRoot(u'L', {});
    DriveRoadFixture::TearDown();
  }

  jov::testing::TempDir local_, store_;
};

}  // namespace divar_testing
