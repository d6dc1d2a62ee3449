// The cursor over the packed container's extents that hands each packed file the blocks of its
// units: a unit takes whole RUBs (32 blocks here), as it does in the container, across extents.
#include <gtest/gtest.h>

#include <vector>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace {

using BLXKKZE::ProxyWriter;
using Entry = CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY;

bool Same(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ZoneId != b[i].ZoneId || a[i].BlockOffset != b[i].BlockOffset || a[i].NumberOfBlocks != b[i].NumberOfBlocks)
      return false;
  return true;
}

TEST(PackedPicker, UnitsTakeWholeRubsAcrossExtents) {
  USBManager::setupRubForMedium(0xF1);
  const std::vector<Entry> areas = {{0, 100, 40}, {1, 500, 100}};
  ProxyWriter::AllocationPicker picker(areas);
  const struct {
    int64_t bytes;
    std::vector<Entry> expected;
  } units[] = {
      {1, {{0, 100, 32}}},                       // one byte: one RUB
      {0, {}},                                   // an empty unit takes nothing
      {70000, {{0, 132, 8}, {1, 500, 56}}},      // 35 blocks: two RUBs, across the extents
      {65536, {{1, 556, 32}}},
  };
  ASSERT_TRUE(picker.seekArea(0));
  for (const auto& unit : units) {
    std::vector<Entry> picked;
    ASSERT_TRUE(picker.pickAreaForSize(unit.bytes, &picked)) << unit.bytes;
    EXPECT_TRUE(Same(picked, unit.expected)) << unit.bytes;
  }
  std::vector<Entry> picked;
  EXPECT_FALSE(picker.pickAreaForSize(65536, &picked)) << "the extents are used up";

  // A file's start in the container: the blocks before it are skipped, extent by extent.
  ASSERT_TRUE(picker.seekArea(2 * 65536));
  picked.clear();
  ASSERT_TRUE(picker.pickAreaForSize(2048, &picked));
  EXPECT_TRUE(Same(picked, {{1, 524, 32}}));
  EXPECT_FALSE(picker.seekArea(int64_t{140} * 2048 + 1)) << "past the container";
}

}  // namespace
