// The write protection kept in the cartridge memory, switched on a loaded cartridge and seen by the
// mount once the cartridge is loaded again.
#include "drive_fixture.h"
#include "emu/cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

using CMWriteProtect = DriveMachine;

YQEUtility::MediaStatus Status() {
  YQEUtility utility(u"E:", nullptr);
  YQEUtility::DriveInformation info;
  YQEUtility::InformationRequest request;
  request.mediaStatus = true;
  EXPECT_EQ(utility.getInformation(request, info, std::nullopt), 0u);
  return info.mediaStatus.value_or(YQEUtility::MediaStatus{});
}

uint8_t LockAttribute() {
  jov::emu::Cartridge cartridge(jov::emu::CartridgePath("f0"));
  const jov::emu::Attribute* lock = cartridge.memory().Find(0x0D03);
  return lock != nullptr && !lock->value.empty() ? lock->value[0] : 0xEE;
}

TEST_F(CMWriteProtect, ProtectTakesEffectAtTheNextLoadAndUnprotectEjects) {
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  EXPECT_EQ(Status().cmWriteProtectState, 1);
  ASSERT_EQ(utility.doCMWriteProtect(true, true), 0u) << log.text();
  EXPECT_TRUE(Drive().loadedSlot()) << "kept loaded";
  Halt();
  EXPECT_EQ(LockAttribute(), 1);
  Boot();
  const YQEUtility::MediaStatus loaded = Status();
  EXPECT_TRUE(loaded.WriteProtectReasonFlags & 0x2000);
  EXPECT_TRUE(loaded.cmWriteProtectValid);
  EXPECT_EQ(loaded.cmWriteProtectState, 0);
  Drive().ClearJournal();
  EXPECT_EQ(utility.doCMWriteProtect(true, true), 0x0C000001u) << "the setting is on already";
  EXPECT_TRUE(Commands(0x8D).empty() && Commands(0xDB).empty()) << "no attribute was written";

  ASSERT_EQ(utility.doCMWriteProtect(false, false), 0u) << log.text();
  EXPECT_FALSE(Drive().loadedSlot()) << "ejected";
  Halt();
  EXPECT_EQ(LockAttribute(), 0);
}

TEST_F(CMWriteProtect, RefusalsOfTheDriveAndTheMedium) {
  EXPECT_EQ(YQEUtility(u"E:", nullptr).doCMWriteProtect(false, true), 0x0C000001u) << "not protected";
  Halt();
  BootUnit(kVmtK12U, "YQE-T2");  // a model the driver knows and the library does not
  LogTail log;
  EXPECT_EQ(YQEUtility(u"E:", nullptr).doCMWriteProtect(true, true), 0x00220002u) << log.text();
}

}  // namespace
}  // namespace utillib_test
