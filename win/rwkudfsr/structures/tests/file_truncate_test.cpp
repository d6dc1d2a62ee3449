// Truncation of a file's allocation to whole RUBs.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "structures/file_alloc.h"
#include "structures/ymfs_procs.h"

// This program tests the real truncation, so it takes silent drive services instead of the shared
// driver stand-ins, which replace the truncation.
#include "testing/stand_ins_dispatch.h"

namespace {

struct TruncateCase {
  const char* name;
  ULONG mappedSectors;
  LONGLONG newSize;
  LONGLONG allocation;
  bool changed;
};

TEST(FileTruncate, CutsTheAllocationToWholeRubsAndLeavesLargerSizesAlone) {
  const TruncateCase cases[] = {
      {"1 MiB to 100,000 bytes", 512, 100000, 131072, true},
      {"1 MiB to 2 MiB", 512, 2 << 20, 1 << 20, false},
      {"1 MiB to exactly 1 MiB", 512, 1 << 20, 1 << 20, false},
      {"to a RUB boundary", 512, 65536, 65536, true},
      {"to nothing", 512, 0, 0, true},
      {"a negative size", 64, -5, 0, true},
  };
  for (const TruncateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fcb = std::make_unique<FCB>();
    auto main = std::make_unique<FCB>();
    fcb->Header.NodeTypeCode = YMFS_NTC_FCB;
    fcb->FcbState = FCB_STATE_STREAM;
    fcb->MainFcb = main.get();
    YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb->ExtMcb, 0, 0x2000, c.mappedSectors, YMD_AD_INTERPRET_ALLOC_REC, 1, 0));
    YmfsSetAllocationFromMap(fcb.get());
    IRP_CONTEXT context{};
    YmfsTruncateFileAllocation(&context, fcb.get(), c.newSize);
    EXPECT_EQ(fcb->Header.AllocationSize.QuadPart, c.allocation);
    EXPECT_EQ(LONGLONG{YmfsMcbGetMappedLength(&fcb->ExtMcb, 0)} * 2048, c.allocation);
    EXPECT_EQ((fcb->FcbState & 0x06000000u) != 0, c.changed);
    EXPECT_EQ((main->FcbState & 0x02000000u) != 0, c.changed);
    YmfsMcbUninitialize(&fcb->ExtMcb);
  }
}

}  // namespace
