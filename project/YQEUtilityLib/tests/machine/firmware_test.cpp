// The drive's firmware update on the emulated unit: refused while a cartridge is loaded, before any
// image data reaches the drive; on an empty drive the image goes down in chunks, the polls report the
// drive's progress and the restart follows only where the firmware before the update allows it.
#include <cstring>

#include "Firmware.h"
#include "drive_fixture.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

TEST_F(DriveMachine, FirmwareUpdateRefusedWithACartridgeLoaded) {
  Drive().ClearJournal();
  ProgressMarks marks;
  YQEUtility utility(u"E:", &marks);
  std::vector<uint8_t> image(70000, 0xA5);
  bool restarted = true;
  LogTail log;
  EXPECT_EQ(utility.doUpdateFirmware(image.data(), static_cast<uint32_t>(image.size()), &restarted), 0x00220004u);
  EXPECT_FALSE(restarted);
  EXPECT_TRUE(log.contains("media is exist")) << log.text();
  EXPECT_TRUE(Commands(0x3B).empty()) << "no WRITE BUFFER";
  EXPECT_EQ(marks.marks(), std::vector<uint32_t>{0});
  EXPECT_EQ(marks.contexts(), 3u);
}

class FirmwareUpdate : public DriveMachine {
 protected:
  FirmwareUpdate() { bootInSetUp_ = false; }
  void SetUp() override {
    DriveMachine::SetUp();
    saved_ = YqeUtilityLib::firmwarePolling();
    YqeUtilityLib::firmwarePolling().pauseMs = 0;
  }
  void TearDown() override {
    YqeUtilityLib::firmwarePolling() = saved_;
    DriveMachine::TearDown();
  }
  // An empty unit of `driveType` running `revision`.
  void BootEmpty(uint32_t driveType, const std::string& revision) {
    Halt();
    jov::emu::UnitConfig unit;
    unit.name = "unit0";
    unit.driveType = driveType;
    unit.serial = "ZV000042";
    unit.revision = revision;
    unit.slot = -1;
    jov::emu::WriteUnitConfig(unit);
    Boot();
    Drive().ClearJournal();
  }
  std::string Revision() {
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    EXPECT_EQ(drive.open(), 0u);
    std::string product, serial, revision;
    EXPECT_EQ(drive.getProperty(&product, &serial, &revision), 0u);
    return revision;
  }
  // WRITE BUFFER commands of `mode`.
  std::vector<jov::emu::JournalEntry> WriteBuffers(uint8_t mode) {
    std::vector<jov::emu::JournalEntry> found;
    for (const auto& e : Commands(0x3B)) {
      if ((e.cdb[1] & 0x1F) == mode) found.push_back(e);
    }
    return found;
  }
  bool Restarted() {
    for (const auto& e : Commands(0xE6)) {
      if (e.cdb[2] == 0) return true;
    }
    return false;
  }

  YqeUtilityLib::FirmwarePolling saved_;
};

// A good image of 70,000 bytes: three data chunks, the drive's four units as percentages, and the
// restart by the models and firmware that allow it, which brings the new revision into use.
TEST_F(FirmwareUpdate, TheImageIsWrittenAndTheDriveRestartedWhereAllowed) {
  struct Case {
    const char* name;
    uint32_t driveType;
    std::string revision;
    bool restarted;
  };
  const Case cases[] = {
      {"VMT-K12U 1408", kVmtK12U, "1408", true},
      {"VMT-K12U 1407", kVmtK12U, "1407", false},
      {"VMT-K11U 1198", 6, "1198", true},
      {"VMT-K11U 1197", 6, "1197", false},
      {"a Fibre Channel unit", 8, "1408", false},
  };
  std::vector<uint8_t> image(70000, 0x5A);
  std::memcpy(image.data(), "ZVFW1500", 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootEmpty(c.driveType, c.revision);
    LogTail log;
    ProgressMarks marks;
    bool restarted = !c.restarted;
    ASSERT_EQ(YQEUtility(u"E:", &marks).doUpdateFirmware(image.data(), static_cast<uint32_t>(image.size()), &restarted),
              0u)
        << log.text();
    EXPECT_EQ(restarted, c.restarted);
    const auto chunks = WriteBuffers(0x02);
    ASSERT_EQ(chunks.size(), 3u);
    for (const auto& chunk : chunks) EXPECT_EQ(chunk.dataLength, 0x8000u) << "the last chunk padded";
    EXPECT_EQ(WriteBuffers(0x04).size(), 1u);
    EXPECT_EQ(WriteBuffers(0x05).size(), 1u);
    EXPECT_EQ(marks.marks(), (std::vector<uint32_t>{0, 25, 50, 75, 100}));
    EXPECT_EQ(Restarted(), c.restarted);
    EXPECT_EQ(Revision(), c.restarted ? "1500" : c.revision) << "the new firmware runs after the restart only";
    if (c.driveType == 8) EXPECT_TRUE(log.contains("invalid ProductID=VMT-K12F")) << log.text();
  }
}

TEST_F(FirmwareUpdate, ARefusedImageEndsWithTheDrivesCode) {
  BootEmpty(kVmtK12U, "1408");
  std::vector<uint8_t> image(1000, 0x11);
  bool restarted = true;
  LogTail log;
  EXPECT_EQ(YQEUtility(u"E:", nullptr).doUpdateFirmware(image.data(), static_cast<uint32_t>(image.size()), &restarted),
            0x00110901u)
      << log.text();
  EXPECT_FALSE(restarted);
  EXPECT_FALSE(Restarted());
  EXPECT_EQ(Revision(), "1408");
}

}  // namespace
}  // namespace utillib_test
