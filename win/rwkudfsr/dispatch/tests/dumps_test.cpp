// The structure and performance dumps of a mounted cartridge, asked for through the control request
// and read back from the debugger's output.
#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "dispatch/dispatch.h"
#include "structures/extent_map.h"
#include "testing/control_fixture.h"
#include "testing/debug_output.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DumpsTest : public ControlFixture {
 protected:
  // The debugger output of one dump request through the handle.
  std::string Dump(HANDLE h, uint16_t root, uint16_t level) {
    output_.Take();
    const RWKFS_DUMP_REQUEST request{root, level};
    EXPECT_EQ(FsctlAs(Caller::Owner, h, RWKFSCTL_DUMP_LOCAL_DATA, &request, sizeof(request)), STATUS_SUCCESS);
    return output_.Take();
  }

  DebugOutputCapture output_;
};

TEST_F(DumpsTest, VolumeAtEachLevel) {
  HANDLE volume = Volume();
  HANDLE root = Root();
  (void)root;

  const std::string level0 = Dump(volume, RWKFS_DUMP_ROOT_VOLUME, 0);
  EXPECT_THAT(level0, HasSubstr("//////////////////// Vcb@ "));
  EXPECT_THAT(level0, HasSubstr("[VcbCondition]: 0x00000001\n"));
  EXPECT_THAT(level0, HasSubstr("[DosName]: E\n"));
  EXPECT_THAT(level0, HasSubstr("[MetaMcb]: Num="));
  EXPECT_THAT(level0, Not(HasSubstr("RootDcb@")));
  EXPECT_THAT(level0, Not(HasSubstr("\tMCB[")));

  const std::string level1 = Dump(volume, RWKFS_DUMP_ROOT_VOLUME, 1);
  EXPECT_THAT(level1, HasSubstr("//////////////////// RootDcb@ ")) << "the root has an open handle";
  EXPECT_THAT(level1, HasSubstr("[Specific.Dcb.DirCounts]: "));
  EXPECT_THAT(level1, Not(HasSubstr("Ccb@")));

  const std::string level3 = Dump(volume, RWKFS_DUMP_ROOT_VOLUME, 3);
  EXPECT_THAT(level3, HasSubstr("\tMCB[0] Vsn=0x"));

  const std::string level4 = Dump(volume, RWKFS_DUMP_ROOT_VOLUME, 4);
  EXPECT_THAT(level4, HasSubstr("//////////////////// Ccb@ "));
  EXPECT_THAT(level4, HasSubstr("[ProcessId]: 0x"));

  const std::string global = Dump(volume, RWKFS_DUMP_ROOT_GLOBAL, 0);
  EXPECT_THAT(global, HasSubstr("//////////////////// YmfsData@ "));
  EXPECT_THAT(global, HasSubstr("[VcbQueueCount]: 0x00000001\n"));
  EXPECT_THAT(global, HasSubstr("//////////////////// Vcb@ "));
  EXPECT_THAT(global, HasSubstr("[GlobalBufferLarge.SyncEvent]: "));
}

TEST_F(DumpsTest, PerformanceMeasurement) {
  HANDLE volume = Volume();
  EXPECT_THAT(Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 0), HasSubstr("Now on checking performance..\n"));
  const std::string twice = Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 0);
  EXPECT_THAT(twice, HasSubstr("ERROR:Performance Checking already started.\n"));
  EXPECT_TRUE(MountedVcb()->PerformanceCheck.Enabled) << "the running measurement stays";
  EXPECT_THAT(Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 2),
              HasSubstr("ERROR:Still checking performance (please, stop before this operation).\n"));
  EXPECT_THAT(Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 1), HasSubstr("//////////////////// Stop performance checking["));
  EXPECT_THAT(Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 2), HasSubstr("ERROR:Performance Checking data not gathered yet.\n"));

  // One non-cached read of the volume, measured.
  Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 0);
  std::vector<UCHAR> sector(2048);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  offset.QuadPart = 16 * 2048;
  ASSERT_EQ(ZwReadFile(volume, nullptr, nullptr, nullptr, &iosb, sector.data(), 2048, &offset, nullptr), STATUS_SUCCESS);
  Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 1);
  const std::string dump = Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 2);
  EXPECT_THAT(dump, HasSubstr("TotalNumIssue = 1, TotalSize = 2048\n"));
  EXPECT_THAT(dump, HasSubstr("Performance = "));
  EXPECT_THAT(dump, HasSubstr("[Histogram of Completion Time]\n"));
  EXPECT_THAT(dump, HasSubstr("[Histogram of Starving Time]\n"));
  EXPECT_THAT(dump, HasSubstr("Avg. = 0[misec]/cmd(0)\n")) << "the first read starves nothing";
  EXPECT_THAT(dump, HasSubstr("     800[bytes]\t1\n"));
  EXPECT_THAT(dump, HasSubstr("cmd("));
  EXPECT_THAT(Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 7), HasSubstr("Dump performance data unknown level["));

  MountedVcb()->VcbCondition = VcbInvalid;
  EXPECT_THAT(Dump(volume, RWKFS_DUMP_ROOT_PERFORMANCE, 2), HasSubstr("ERROR: Already dismounted.\n"));
  MountedVcb()->VcbCondition = VcbGood;
}

TEST_F(DumpsTest, RecordsByNodeTypeAndLongNames) {
  YmfsDump(nullptr, nullptr, 0);
  EXPECT_EQ(output_.Take(), "YmfsDump - Cannot dump a NULL pointer\n");
  USHORT unknown = 0x0599;
  YmfsDump(nullptr, &unknown, 0);
  EXPECT_EQ(output_.Take(), "YmfsDump - Unknown Node type code      599\n");

  auto fcb = std::make_unique<FCB>();
  fcb->Header.NodeTypeCode = YMFS_NTC_FCB;
  YmfsMcbInitialize(&fcb->AllocMcb, PagedPool);
  YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
  std::u16string name(300, u'n');
  fcb->FullFileName = jov::MakeUnicodeString(name);
  YmfsDump(nullptr, fcb.get(), 0);
  const std::string text = output_.Take();
  EXPECT_THAT(text, HasSubstr("//////////////////// Fcb@ "));
  EXPECT_THAT(text, HasSubstr("[FullFileName]: " + std::string(255, 'n') + "\n"));
  EXPECT_THAT(text, HasSubstr("[ExactCaseLongName]:\n"));
  EXPECT_THAT(text, HasSubstr("[AllocMcb]: Num=0\n[ExtMcb]: Num=0\n"));
  YmfsMcbUninitialize(&fcb->AllocMcb);
  YmfsMcbUninitialize(&fcb->ExtMcb);
}

TEST(DriveAndMediumIds, BlanksAndZeros) {
  auto vcb = std::make_unique<VCB>();
  std::memcpy(vcb->DriveProductId, "VMT-K310F       ", 16);
  std::memcpy(vcb->DriveSerialNumber, " AB 12          ", 16);
  std::memset(vcb->MediumSerialNumber, ' ', 32);
  std::memcpy(vcb->MediumSerialNumber, "M 1", 3);
  WCHAR model[18], serial[18], medium[33];
  YmfsUtilGetDriveAndMediumIds(vcb.get(), model, serial, medium);
  EXPECT_EQ(std::u16string(model), u"VMT-K310F");
  EXPECT_EQ(std::u16string(serial, 15), u"AB 12          ");
  EXPECT_EQ(std::u16string(medium), u"M 1");

  std::memset(vcb->DriveProductId, ' ', 16);
  YmfsUtilGetDriveAndMediumIds(vcb.get(), model, serial, medium);
  EXPECT_EQ(std::u16string(model), u"");
}

}  // namespace
