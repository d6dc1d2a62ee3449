// The command forms chosen by the drive's product identification: the third generation's 12-byte
// vendor attribute read and its own log-size code, the standard 16-byte READ ATTRIBUTE of the others,
// and an identification that is only the prefix of a third-generation model.
#include "drive_fixture.h"
#include "test_log.h"
#include "win32/file.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DriveCtrl;

class DriveIdentityForms : public DriveMachine {
 protected:
  DriveIdentityForms() { bootInSetUp_ = false; }
};

TEST_F(DriveIdentityForms, AttributeReadAndLogSizeByProduct) {
  struct Case {
    const char* name;
    uint32_t driveType;
    const char* product;
    uint8_t attributeOpcode, cdbLength, logSizeOpcode;
    uint32_t attributeResult;
  };
  const Case cases[] = {
      {"VMT-K310F", kVmtK310F, "", 0xDA, 12, 0xDD, 0},
      {"VMT-K210F", kVmtK210F, "", 0x8C, 16, 0xE0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootUnit(c.driveType, c.product);
    {
      DriveCtrl drive(u"E:", false);
      ASSERT_EQ(drive.open(), 0u);
      Drive().ClearJournal();
      uint8_t setting = 0xEE;
      EXPECT_EQ(drive.getWriteProtect(&setting), c.attributeResult);
      const auto reads = Commands(c.attributeOpcode);
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].cdbLength, c.cdbLength);
      if (c.cdbLength == 12) {
        EXPECT_EQ(reads[0].cdb[4], 0x0D);
        EXPECT_EQ(reads[0].cdb[5], 0x03);
        EXPECT_EQ(reads[0].cdb[9], 12) << "allocation in bytes 6-9";
      } else {
        EXPECT_EQ(reads[0].cdb[8], 0x0D);
        EXPECT_EQ(reads[0].cdb[9], 0x03);
        EXPECT_EQ(reads[0].cdb[13], 12) << "allocation in bytes 10-13";
      }
      if (c.attributeResult == 0) {
        EXPECT_NE(setting, 0xEE);
      } else {
        EXPECT_EQ(setting, 0xEE) << "a failed read leaves the output";
      }
      uint16_t size = 0;
      drive.getLogSize(&size);
      EXPECT_EQ(Commands(c.logSizeOpcode).size(), 1u);
    }
    Halt();
  }
}

TEST_F(DriveIdentityForms, APrefixOfAThirdGenerationModelIsNotOne) {
  BootUnit(kVmtK310F);
  HANDLE handle = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  YqeUtilityLib::SptiCtrl spti(handle);
  spti.setDrivePath(u"E:");
  spti.setProductID("VMT-K310");
  Drive().ClearJournal();
  uint8_t setting = 0xEE;
  LogTail log;
  // The standard form does not reach the third-generation unit.
  EXPECT_NE(spti.getWriteProtect(&setting), 0);
  EXPECT_EQ(setting, 0xEE) << "a failed read leaves the output";
  EXPECT_TRUE(log.contains("Drive(E:) Code=0x8C readBufferSize=12")) << log.text();
  EXPECT_TRUE(Commands(0xDA).empty());
  CloseHandle(handle);
}

}  // namespace
}  // namespace utillib_test
