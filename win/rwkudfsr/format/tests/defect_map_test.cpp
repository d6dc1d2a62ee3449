// The defect map: DFL packages decoded into DFLSpacePool (fixtures as tables), the map built from an
// emulated unit's defect list, and the next writable address moved past defective blocks.
#include <gmock/gmock.h>

#include "format/format.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins_dispatch.h"

namespace {

struct Entry {
  UCHAR type;
  ULONG psn;
  ULONG length;
};

// A package as the drive sends it: the length field, the package count (package 0), the entries.
std::vector<UCHAR> Package(ULONG index, ULONG packages, const std::vector<Entry>& entries, ULONG head = 68) {
  std::vector<UCHAR> data(YMFS_DFL_PACKAGE_SIZE, 0);
  const ULONG first = index == 0 ? head : 4;
  const ULONG length = first - 2 + 8 * static_cast<ULONG>(entries.size());
  data[0] = static_cast<UCHAR>(length >> 8);
  data[1] = static_cast<UCHAR>(length);
  data[3] = static_cast<UCHAR>(packages);
  for (size_t i = 0; i < entries.size(); ++i) {
    YmfsPutBe32(&data[first + 8 * i], entries[i].psn | static_cast<ULONG>(entries[i].type) << 24);
    YmfsPutBe32(&data[first + 8 * i + 4], entries[i].length);
  }
  return data;
}

class DefectMapTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    vcb_->MountInfo.MediumType = 0xE2;
    ASSERT_TRUE(Pool().InitalizeAllUnalllocatedForUSB(0, YMFS_DFL_MAP_BITS));
  }
  void TearDown() override {
    Pool().Release();
    DriveFixture::TearDown();
  }
  KSpaceBitmap& Pool() { return YmfsDflPool(vcb_.get()); }
  std::vector<ULONG> Marked() {
    std::vector<ULONG> rubs;
    for (ULONG i = 0; i < YMFS_DFL_MAP_BITS; ++i) {
      if (RtlCheckBit(&Pool().Bitmap, i)) rubs.push_back(i);
    }
    return rubs;
  }
  YMFS_DISC_LAYERS single_{0x100000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
};

TEST_F(DefectMapTest, LengthFieldIsChecked) {
  struct Case {
    ULONG length;
    NTSTATUS status;
  } cases[] = {{9, STATUS_DISK_CORRUPT_ERROR}, {10, STATUS_SUCCESS}, {11, STATUS_DISK_CORRUPT_ERROR},
               {0x800A, STATUS_DISK_CORRUPT_ERROR}, {0, STATUS_DISK_CORRUPT_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<UCHAR> data = Package(1, 0, {});
    data[0] = static_cast<UCHAR>(c.length >> 8);
    data[1] = static_cast<UCHAR>(c.length);
    ULONG limit = 16;
    EXPECT_EQ(RwkfsrDecodeDflPackage(vcb_.get(), 1, data.data(), data.size(), single_, &limit), c.status);
  }
  // Package 0 shorter than its header, and a package count above 16.
  std::vector<UCHAR> shortHead = Package(0, 1, {});
  shortHead[1] = 58;
  ULONG limit = 16;
  EXPECT_EQ(RwkfsrDecodeDflPackage(vcb_.get(), 0, shortHead.data(), shortHead.size(), single_, &limit),
            STATUS_DISK_CORRUPT_ERROR);
  std::vector<UCHAR> many = Package(0, 17, {});
  EXPECT_EQ(RwkfsrDecodeDflPackage(vcb_.get(), 0, many.data(), many.size(), single_, &limit),
            STATUS_DISK_CORRUPT_ERROR);
}

TEST_F(DefectMapTest, EntriesMarkTheirBlocks) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<ULONG> marked;
  } cases[] = {
      {"none", {}, {}},
      {"one cluster", {{0x00, 0x100000 + 4360, 0}}, {136}},
      {"the last entry of package 0 counts", {{0x10, 0x100000 + 64, 0}, {0x80, 0x100000 + 96, 0}}, {2, 3}},
      {"a run of blocks", {{0x40, 0x100000 + 320, 3}}, {10, 11, 12}},
      {"spares and others skipped", {{0x20, 0x100000, 0}, {0xF0, 0x100000 + 32, 0}}, {}},
      {"duplicates", {{0x00, 0x100000 + 64, 0}, {0x00, 0x100000 + 64, 0}}, {2}},
      {"a run past the map keeps its inside part", {{0x40, 0x100000 + (0x1FFFFEu * 32), 4}}, {0x1FFFFE, 0x1FFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool().PoolSpace({0, YMFS_DFL_MAP_BITS}, TRUE);
    const std::vector<UCHAR> data = Package(0, 1, c.entries);
    ULONG limit = 16;
    EXPECT_EQ(RwkfsrDecodeDflPackage(vcb_.get(), 0, data.data(), data.size(), single_, &limit), STATUS_SUCCESS);
    EXPECT_EQ(limit, 1u);
    EXPECT_EQ(Marked(), c.marked);
  }
}

// On the three-layer medium a run from layer 1 into layer 2 loses the gap; one past layer 1's end is cut.
TEST_F(DefectMapTest, TripleLayerRunsAtLayerBoundaries) {
  vcb_->MountInfo.MediumType = 0xE6;
  const YMFS_DISC_LAYERS layers{0x100000, 0x200000, 0x10000, 0x20FFFF, 0x300000, 0x30000};
  struct Case {
    const char* name;
    Entry entry;
    std::vector<ULONG> marked;
  } cases[] = {
      // 0x20FFE0..: 4 RUBs reach into layer 2; the gap (S2 - E1 - 1 sectors) is taken off.
      {"into layer 2", {0x40, 0x20FFE0, 0x7804}, {(0x10000 + 0xFFE0) / 32, (0x10000 + 0xFFE0) / 32 + 1,
                                                    (0x10000 + 0xFFE0) / 32 + 2, (0x10000 + 0xFFE0) / 32 + 3}},
      {"past layer 1's end", {0x40, 0x20FFE0, 2}, {(0x10000 + 0xFFE0) / 32}},
      {"layer 2", {0x00, 0x300040, 0}, {(0x30000 + 0x40) / 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool().PoolSpace({0, YMFS_DFL_MAP_BITS}, TRUE);
    const std::vector<UCHAR> data = Package(0, 1, {c.entry}, 132);
    ULONG limit = 16;
    EXPECT_EQ(RwkfsrDecodeDflPackage(vcb_.get(), 0, data.data(), data.size(), layers, &limit), STATUS_SUCCESS);
    EXPECT_EQ(Marked(), c.marked);
  }
}

// The search: a defect at the NWA moves it one block on; none leaves it; the partition end stops it.
TEST_F(DefectMapTest, SearchMovesTheAddress) {
  vcb_->PhysicalPartition.StartLsn = 4096;
  vcb_->PhysicalPartition.LenSects = 1000;
  vcb_->NWA = 4352;
  EXPECT_EQ(RwkfsrSearchDefectAndChangeNWA(&irpContext_, vcb_.get(), 4352, 32), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->NWA, 4352u);
  ASSERT_TRUE(Pool().PopSpace({136, 1}, TRUE));  // LSN 4352..4383
  EXPECT_EQ(RwkfsrSearchDefectAndChangeNWA(&irpContext_, vcb_.get(), 4352, 32), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(vcb_->NWA, 4384u);
  ASSERT_TRUE(Pool().PopSpace({137, 23}, TRUE));  // past the partition end (5096)
  vcb_->NWA = 4384;
  EXPECT_EQ(RwkfsrSearchDefectAndChangeNWA(&irpContext_, vcb_.get(), 4384, 32), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(vcb_->NWA, 5120u);
  // Not rewritable: refused, the volume raw (not good: no drive here to allow the removal).
  vcb_->VcbCondition = VcbMediumChanged;
  vcb_->MountInfo.MediumType = 0xE1;
  EXPECT_EQ(RwkfsrSearchDefectAndChangeNWA(&irpContext_, vcb_.get(), 4384, 32), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

// The whole road: the emulated unit's list of a rewritable disc (17 packages refused, 0 and 1 read).
TEST_F(DefectMapTest, BuiltFromTheDrive) {
  Pool().Release();
  MakeDrive(8, 0xE2, 0);
  FormatRewritable();
  vcb_->LastWrittenSlot = 0;
  drive_->AddDefects(0, {{0x00, 4360, 0}, {0x40, 6400, 2}});  // LBAs; the unit reports PSNs
  EXPECT_EQ(RwkfsrMakeDefectMap(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(Marked(), (std::vector<ULONG>{136, 200, 201}));
  vcb_->NWA = 4352;
  EXPECT_EQ(RwkfsrSearchDefectAndChangeNWA(&irpContext_, vcb_.get(), 4352, 32), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(vcb_->NWA, 4384u);
}

// A rebuild that fails part way (the drive's list unreadable) leaves the map due; the next search,
// from any writer, rebuilds it before it reads it and finds the defect the failed rebuild missed.
TEST_F(DefectMapTest, FailedRebuildIsRebuiltByTheNextSearch) {
  Pool().Release();
  MakeDrive(8, 0xE2, 0);
  FormatRewritable();
  vcb_->LastWrittenSlot = 0;
  drive_->AddDefects(0, {{0x00, 4360, 0}});
  jov::emu::Fault fault;
  fault.opcode = 0xAD;
  fault.sense = {0x03, 0x11, 0x00};
  drive_->AddFault(fault);
  vcb_->DefectMapUpdatePending = 0;
  NTSTATUS raised = STATUS_SUCCESS;
  try {
    RwkfsrMakeDefectMap(&irpContext_, vcb_.get());
  } catch (const jov::NtException& e) {
    raised = e.Code();
  }
  EXPECT_FALSE(NT_SUCCESS(raised));
  EXPECT_TRUE(vcb_->DefectMapUpdatePending);
  vcb_->NWA = 4352;
  EXPECT_EQ(RwkfsrSearchDefectAndChangeNWA(&irpContext_, vcb_.get(), 4352, 32), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(vcb_->NWA, 4384u);
  EXPECT_FALSE(vcb_->DefectMapUpdatePending);
}

}  // namespace
