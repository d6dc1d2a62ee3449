// The tests drive control makes of a mount-information record and of a write-resource record, which
// decide what the facade's operations may do with a volume.
#include <gtest/gtest.h>

#include "DriveCtrl.h"

namespace YqeUtilityLib {
namespace {

RWKFS_MOUNT_INFORMATION Record(uint32_t status, uint32_t flags, uint32_t access, uint8_t type, uint8_t volume) {
  return {status, flags, access, type, volume, 0, 0};
}

TEST(MountRecord, AllDeleteFinalizeAndRestoreCapacity) {
  struct Case {
    const char* name;
    RWKFS_MOUNT_INFORMATION info;
    bool allDelete, finalize, restore;
  };
  const Case cases[] = {
      {"write-once, mounted read-write", Record(0, 0, 0, 0xF1, 0x81), true, true, false},
      {"write-once, only the harmless flag", Record(0, 0x80000, 0, 0xE1, 0x81), true, true, false},
      {"write-once, flag 0x800", Record(0, 0x800, 0, 0xE1, 0x81), false, true, false},
      {"write-once, other flag", Record(0, 0x2000, 0, 0xD2, 0x81), false, false, false},
      {"write-once, state 2", Record(0, 0, 0, 0xE7, 0x82), false, true, false},
      {"write-once, state 4", Record(0, 0, 0, 0xE7, 0x84), false, false, false},
      {"write-once, bit 7 clear", Record(0, 0, 0, 0xF2, 0x01), false, false, false},
      {"write-once, access mode 1", Record(0, 0, 1, 0xF2, 0x81), true, true, false},
      {"write-once, access mode 2", Record(0, 0, 2, 0xF2, 0x81), true, false, false},
      {"write-once, mount failed", Record(5, 0, 0, 0xF1, 0x81), true, false, false},
      {"rewritable, worn out", Record(0, 0x800, 0, 0xE2, 0x81), true, false, true},
      {"rewritable, fine", Record(0, 0x80000, 0, 0x53, 0x81), true, false, false},
      {"rewritable, other flag", Record(0, 0x1, 0, 0xE6, 0x81), false, false, false},
      {"rewritable, state 2", Record(0, 0, 0, 0xE4, 0x82), true, false, true},
      {"rewritable, bit 7 clear", Record(0, 0, 0, 0xE4, 0x01), true, false, true},
      {"unknown type", Record(0, 0, 0, 0x10, 0x81), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DriveCtrl::isAllDeleteAllowed(c.info), c.allDelete);
    EXPECT_EQ(DriveCtrl::isFinalizeAllowed(c.info), c.finalize);
    EXPECT_EQ(DriveCtrl::isRestoreCapacityRequired(c.info), c.restore);
  }
}

TEST(MountRecord, SimpleTestsAndTheCartridgeMemoryProtection) {
  EXPECT_TRUE(DriveCtrl::isSupportedMediumType(Record(5, 0, 0, 0xE6, 0)));
  EXPECT_FALSE(DriveCtrl::isSupportedMediumType(Record(0x80000010, 0, 0, 0xE6, 0)));
  EXPECT_FALSE(DriveCtrl::isSupportedMediumType(Record(0, 0, 0, 0x00, 0)));
  EXPECT_TRUE(DriveCtrl::isMediaCheckAllowed(Record(0, 0, 0, 0xF1, 0x80)));
  EXPECT_FALSE(DriveCtrl::isMediaCheckAllowed(Record(0, 0, 1, 0xF1, 0x80)));
  EXPECT_FALSE(DriveCtrl::isMediaCheckAllowed(Record(0, 0, 0, 0xF1, 0x01)));

  struct Case {
    uint32_t flags;
    uint8_t type, setting;
    bool valid;
    uint8_t state;
  };
  const Case cases[] = {
      {0x2000, 0xF1, 1, true, 0}, {0x2000, 0xF1, 0, false, 7}, {0, 0xE2, 0, true, 1},
      {0, 0xE2, 1, false, 7},     {0x2000, 0x11, 1, false, 7},
  };
  for (const Case& c : cases) {
    const auto [valid, state] = DriveCtrl::getCMWriteProtectState(Record(0, c.flags, 0, c.type, 0x81), c.setting, 7);
    EXPECT_EQ(valid, c.valid) << c.flags << " " << int(c.setting);
    EXPECT_EQ(state, c.state) << c.flags << " " << int(c.setting);
  }
}

TEST(MountRecord, WriteResources) {
  // TrackId, OpcResourceCount, RemainingPowReallocationMapEntries, NumberOfRemainingPowUpdates.
  EXPECT_FALSE(DriveCtrl::isWriteResourceEmpty({0, 5, 257, 101}));
  EXPECT_TRUE(DriveCtrl::isWriteResourceEmpty({0, 4, 257, 101}));
  EXPECT_TRUE(DriveCtrl::isWriteResourceEmpty({0, 5, 256, 101}));
  EXPECT_TRUE(DriveCtrl::isWriteResourceEmpty({0, 5, 257, 100}));
  EXPECT_FALSE(DriveCtrl::isWriteResourceFew({0, 9, 4097, 1001}));
  EXPECT_TRUE(DriveCtrl::isWriteResourceFew({0, 8, 4097, 1001}));
  EXPECT_TRUE(DriveCtrl::isWriteResourceFew({0, 9, 4096, 1001}));
  EXPECT_TRUE(DriveCtrl::isWriteResourceFew({0, 9, 4097, 1000}));
}

TEST(MountRecord, RubGeometryByMediumType) {
  DriveCtrl drive(u"E:", false);
  EXPECT_EQ(drive.getRUBSectorNum(), 32u) << "no mount information read yet";
  EXPECT_EQ(drive.getRUBSize(), 0x10000u);
  EXPECT_EQ(drive.getRUBStartSector(40), 32u);
  EXPECT_EQ(drive.getRUBOffset(40), 8u);
  EXPECT_EQ(drive.NextRUB(0, 32), 32u);
  EXPECT_EQ(drive.NextRUB(0, 33), 64u);
  EXPECT_EQ(drive.NextRUB(40, 1), 64u);
}

}  // namespace
}  // namespace YqeUtilityLib
