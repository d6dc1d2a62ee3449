// A blank cartridge mounted through the real driver: the first open of E:\ formats the disc in the
// drive and the mount takes the new volume; its root lists empty.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/dispatch_road_fixture.h"

namespace {

struct BlankCase {
  const char* name;
  uint32_t driveType;
  uint8_t medium;
};

class BlankMountTest : public DispatchRoadFixture, public ::testing::WithParamInterface<BlankCase> {
 protected:
  void MakeBlankDrive(uint32_t driveType, uint8_t medium) {
    MakeEmulatedDrive(made_++, driveType, medium, 0, &drive_, &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
  }
};

TEST_P(BlankMountTest, TheFormattedVolumeMountsWithAnEmptyRoot) {
  const BlankCase& c = GetParam();
  MakeBlankDrive(c.driveType, c.medium);
  HANDLE root = OpenOrFail(u"\\");
  ASSERT_NE(root, nullptr);
  const auto journal = drive_->journal();
  EXPECT_TRUE(std::any_of(journal.entries().begin(), journal.entries().end(),
                          [](const auto& e) { return e.opcode() == 0x04; }))
      << "formatted";
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(vcb->MountInfo.MountStatus, 0u);
  EXPECT_EQ(vcb->MountInfo.WriteProtectReasonFlags, 0u);
  EXPECT_NE(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  // An empty directory answers its first query with "no such file".
  std::vector<std::u16string> names;
  EXPECT_EQ(List(root, 4096, &names), STATUS_NO_SUCH_FILE);
}

INSTANTIATE_TEST_SUITE_P(Media, BlankMountTest,
                         ::testing::Values(BlankCase{"E1", 9, 0xE1}, BlankCase{"F1", 12, 0xF1}, BlankCase{"F2", 12, 0xF2},
                                           BlankCase{"E2", 9, 0xE2}, BlankCase{"E4", 9, 0xE4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
