// The drive's firmware update on the emulated unit: refused while a cartridge is loaded, before any
// image data reaches the drive.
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

}  // namespace
}  // namespace utillib_test
