// The maximum transfer length of a third-generation Fibre Channel unit, as the system check's Fibre
// Channel check and the facade ask it: the emulated unit's port as its unit.conf sets it.
#include <gtest/gtest.h>

#include "SystemCheck.h"
#include "YQEUtilityLib.h"
#include "drive_fixture.h"
#include "testsupport/temp_machine.h"
#include "win32/host_devices.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::SystemCheck;

class MaximumTransfer : public DriveMachine {
 protected:
  MaximumTransfer() { bootInSetUp_ = false; }
  void SetUp() override {
    DriveMachine::SetUp();
    jov::win32::SetSysfsRoot(sysfs_.path());  // no Fibre Channel adapter to judge
  }
  void TearDown() override {
    jov::win32::SetSysfsRoot({});
    DriveMachine::TearDown();
  }
  void BootK310F(uint32_t maxTransfer) {
    jov::emu::UnitConfig unit;
    unit.name = "unit0";
    unit.driveType = kVmtK310F;
    unit.serial = "ZV000042";
    unit.cartridge = "f0";
    unit.slot = 0;
    unit.maxTransferBytes = maxTransfer;
    jov::emu::WriteUnitConfig(unit);
    Boot();
  }

  jov::testing::TempDir sysfs_;
};

TEST_F(MaximumTransfer, OneMebibyteIsAFinding) {
  BootK310F(0x100000);
  bool transferOk = true;
  EXPECT_EQ(YqeUtilityLib::YQEUtility::checkMaximumTransferLength(u"E:", transferOk), 0u);
  EXPECT_FALSE(transferOk);
  EXPECT_EQ(SystemCheck::fibreChannel({u"E:"}, {11}), uint32_t(SystemCheck::kFcTransferShort));
  EXPECT_EQ(SystemCheck::fibreChannel({u"E:"}, {10}), 0u);  // only the third generation is asked
}

TEST_F(MaximumTransfer, TheModelsTwoMebibytesAreEnough) {
  BootK310F(0);
  bool transferOk = false;
  EXPECT_EQ(YqeUtilityLib::YQEUtility::checkMaximumTransferLength(u"E:", transferOk), 0u);
  EXPECT_TRUE(transferOk);
  EXPECT_EQ(SystemCheck::fibreChannel({u"E:"}, {11}), 0u);
}

}  // namespace
}  // namespace utillib_test
