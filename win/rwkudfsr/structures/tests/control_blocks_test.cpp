#include <gtest/gtest.h>

#include "testing/driver_log.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/ymfs_procs.h"

namespace jov::rwkudfsr::testing {
namespace {

TEST(RaiseStatus, StoresTheStatusInTheRequestAndRaisesIt) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  try {
    YmfsRaiseStatus(&context, STATUS_DISK_CORRUPT_ERROR);
    FAIL() << "no raise";
  } catch (const jov::NtException& e) {
    EXPECT_EQ(e.Code(), STATUS_DISK_CORRUPT_ERROR);
  }
  EXPECT_EQ(context.ExceptionStatus, STATUS_DISK_CORRUPT_ERROR);
}

struct RawCase {
  const char* name;
  ULONG condition;
  BOOLEAN raiseAlarm;
  UCHAR diskFull;
  bool driveServices;  // the drive's alarm code is asked for and the medium's removal allowed
  bool alarm;
};

class MarkVolumeRaw : public FcbTreeOnDrive {};

TEST_F(MarkVolumeRaw, SetsTheTripleAndCallsTheDriveServicesTheVolumeStateAllows) {
  const RawCase cases[] = {
      {"good volume", VcbGood, FALSE, 0, true, false},
      {"good volume with alarm", VcbGood, TRUE, 0, true, true},
      {"full disc keeps the alarm quiet", VcbGood, TRUE, 1, true, false},
      {"changed medium", VcbMediumChanged, TRUE, 0, false, true},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    Attach(tree);
    IRP_CONTEXT context = tree.Context();
    PVCB vcb = tree.Vcb();
    vcb->VcbCondition = c.condition;
    vcb->DiskFull = c.diskFull;
    vcb->VolumeStatusReportEnabled = TRUE;
    vcb->MountInfo.WriteProtectReasonFlags = 0x00000800;
    drive_->ClearJournal();
    RestartLog(2);
    YmfsMarkVolumeRaw(&context, vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, c.raiseAlarm);
    EXPECT_EQ(vcb->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
    EXPECT_EQ(vcb->MountInfo.WriteProtectReasonFlags, 0x00080800u);
    EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    const auto messages = StopLogText();
    EXPECT_EQ(StatusReports(messages), 1u);
    if (c.driveServices) {
      // The alarm code asked for even right after another check (forced), then the removal allowed,
      // with its line.
      EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0xC3, 0x1E}));
      EXPECT_EQ(Journal()[1].cdb[4], 0);
      EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("[0] Allow Media Removal: Status=0x00000000") != std::string::npos;
      }));
    } else {
      EXPECT_TRUE(Opcodes().empty());
    }
    EXPECT_EQ(Alarms(messages), c.alarm ? 1u : 0u);
  }
}

TEST_F(MarkVolumeRaw, LogsTheChangeOfTheTripleOnlyWhenThereIsOne) {
  FcbTree tree;
  Attach(tree);
  IRP_CONTEXT context = tree.Context();
  tree.Vcb()->MountInfo.WriteProtectReasonFlags = 0x00000800;
  YmfsMarkVolumeRaw(&context, tree.Vcb(), RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, FALSE);
  YmfsMarkVolumeRaw(&context, tree.Vcb(), RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, FALSE);
  YmfsMarkVolumeRaw(&context, tree.Vcb(), RWKFS_MOUNT_STATUS_RAW, FALSE);
  std::vector<DriverLogLine> lines;  // its own, among those of the drive services it calls
  for (const DriverLogLine& line : StopLog()) {
    if (line.routine == "YmfsMarkVolumeRaw") lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<DriverLogLine>{
                           {'I', "YmfsMarkVolumeRaw", "MarkVolumeRaw: (00000000,00000800,00000000)->(80000100,00080800,00000002) 1"},
                           {'I', "YmfsMarkVolumeRaw", "MarkVolumeRaw: (80000100,00080800,00000002)->(80000001,00080800,00000002) 1"},
                       }));
}

TEST(MarkVolumeReadOnly, LeavesTheVolumeReadable) {
  FcbTree tree;
  PVCB vcb = tree.Vcb();
  vcb->MountInfo.AccessMode = 1;
  YmfsMarkVolumeReadOnly(vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
  EXPECT_EQ(vcb->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
  EXPECT_EQ(vcb->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  EXPECT_EQ(vcb->MountInfo.AccessMode, 1u);
}

TEST(CartridgeMemoryUniqueID, IsKeptBigEndianInTheValueOfAttribute1500h) {
  UCHAR image[YMFS_CM_IMAGE_SIZE] = {};
  YmfsSetCMFileUniqueID(image, 0x1122334455667788ull);
  EXPECT_EQ(image[357], 0x55);
  EXPECT_EQ(image[358], 0x66);
  EXPECT_EQ(image[359], 0x77);
  EXPECT_EQ(image[360], 0x88);
  EXPECT_EQ(image[356], 0);
  EXPECT_EQ(image[361], 0);
  EXPECT_EQ(YmfsGetCMFileUniqueID(image), 0x55667788u);
}

TEST(LookasideLists, FollowTheSystemSizeAndRaiseWhenThePoolIsExhausted) {
  struct SizeCase {
    MM_SYSTEMSIZE size;
    USHORT depth;
    ULONG maxDelayedClose;
  };
  for (const SizeCase& c : {SizeCase{MmSmallSystem, 4, 16}, SizeCase{MmMediumSystem, 8, 64}, SizeCase{MmLargeSystem, 16, 256}}) {
    jov::MmSetSystemSize(c.size);
    YmfsInitializeLookasideLists();
    EXPECT_EQ(YmfsFcbLookasideList.L.Depth, c.depth);
    EXPECT_EQ(YmfsIrpContextLookasideList.L.Depth, c.depth);
    EXPECT_EQ(MaxDelayedCloseCount, c.maxDelayedClose);
    YmfsDeleteLookasideLists();
  }
  jov::MmSetSystemSize(MmLargeSystem);

  YmfsInitializeLookasideLists();
  jov::PoolFailAllocation(jov::PoolTag("MqCC"), 1);
  try {
    YmfsAllocateFromPagedLookaside(&YmfsCcbLookasideList);
    ADD_FAILURE() << "an exhausted list handed out a block";
  } catch (const jov::NtException& e) {
    EXPECT_EQ(e.Code(), STATUS_INSUFFICIENT_RESOURCES);
  }
  jov::PoolClearFailures();
  PVOID ccb = YmfsAllocateFromPagedLookaside(&YmfsCcbLookasideList);
  ASSERT_NE(ccb, nullptr);
  YmfsFreeToPagedLookaside(&YmfsCcbLookasideList, ccb);
  YmfsDeleteLookasideLists();
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
