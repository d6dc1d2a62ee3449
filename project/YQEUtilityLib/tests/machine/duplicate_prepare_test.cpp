// The preparation of a duplication on a cartridge with files: the source held and listed, its identity
// and cartridge memory kept, the destination checks, and the source given back at the closing.
#include "Duplicate.h"
#include "YQEUtilityLibImpl.h"
#include "drive_fixture.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

class DuplicatePrepare : public DriveMachine {
 protected:
  DuplicatePrepare() { bootInSetUp_ = false; }
  void SetUp() override {
    DriveMachine::SetUp();
    BootUnit(kVmtK12U, {}, "g0");
    std::filesystem::create_directories(machine_.root() / "c" / "dup");
  }
};

TEST_F(DuplicatePrepare, TheSourceIsListedHeldAndGivenBack) {
  // Two attributes of the cartridge memory that a duplication carries over.
  const std::vector<uint8_t> host{1, 2, 3, 4}, record(68, 7);
  {
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    ASSERT_EQ(drive.writeCMAttribute(0x1580, 0, 4, host.data()), 0u);
    ASSERT_EQ(drive.writeCMAttribute(0x1505, 0, 68, record.data()), 0u);
  }
  LogTail log;
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  YQEUtility::DuplicateFileSummary summary;
  ASSERT_EQ(utility.getFilesDuplicateMedia(u"", true, summary, true), 0u) << log.text();
  EXPECT_EQ(summary.files, 2u);
  EXPECT_EQ(summary.totalBytes, 17u + 5000u);
  const YqeUtilityLib::Duplicate& duplicate = *utility.duplicate();
  EXPECT_EQ(duplicate.sourceFolder(), u"\\");
  EXPECT_TRUE(duplicate.holdsSource());
  std::set<std::u16string> paths;
  for (const auto& [key, info] : duplicate.fileMap()) paths.insert(info.relativePath);
  EXPECT_EQ(paths, (std::set<std::u16string>{u"hello.txt", u"second.bin"}));
  EXPECT_TRUE(duplicate.volumeLabel().has_value());
  std::map<uint16_t, std::vector<uint8_t>> attributes;
  for (const auto& attribute : duplicate.cmAttributes()) attributes[attribute.id] = attribute.value;
  EXPECT_EQ(attributes, (std::map<uint16_t, std::vector<uint8_t>>{{0x1505, record}, {0x1580, host}}))
      << "those the cartridge holds";

  // The held source cannot be ejected.
  {
    YqeUtilityLib::DriveCtrl other(u"E:", false);
    ASSERT_EQ(other.open(), 0u);
    EXPECT_NE(other.eject(), 0u);
  }
  bool same = false;
  EXPECT_EQ(utility.isSameMedia(same), 0u);
  EXPECT_TRUE(same);

  bool rewritable = false;
  uint32_t check = 99;
  EXPECT_EQ(utility.checkDuplicateMedia(1, u"C:\\dup", false, rewritable, check, nullptr), 0u) << log.text();
  EXPECT_EQ(check, 0u);
  check = 99;
  EXPECT_EQ(utility.checkDuplicateMedia(YqeUtilityLib::Duplicate::JOV_DRIVE, u"E:\\", false, rewritable, check, nullptr),
            0u)
      << log.text();
  EXPECT_EQ(check, 0u);

  EXPECT_EQ(utility.closeDuplicateMedia(false, nullptr), 0u);
  EXPECT_EQ(utility.duplicate(), nullptr);
  // Given back: a new preparation can hold it again.
  EXPECT_EQ(utility.getFilesDuplicateMedia(u"\\", false, summary, true), 0u) << log.text();
}

}  // namespace
}  // namespace utillib_test
