// Rewritable discs: format capacities, format, random writes, defect lists in packages.
#include "host.h"

namespace jov::emu::testing {
namespace {

class Rewritable : public UnitTest {
 protected:
  void SetUp() override {
    Make(9, 0xE6);
    EnableWrites();
  }
  std::vector<uint8_t> Dfl(uint8_t package, std::string* triple = nullptr) {
    std::vector<uint8_t> a(0x8004);
    ScsiResult r = In({0xAD, 1, 0, 0, 0, package, 0, 0x12, 0x80, 0x04}, a);
    if (triple) *triple = Triple(r);
    return a;
  }
};

TEST_F(Rewritable, FormatThenRandomWrites) {
  std::vector<uint8_t> data(kSectorSize);
  EXPECT_EQ(Triple(Write(0, Sectors(32, 1))), "2/30/10");
  // The host formats with the block count the format capacities give.
  std::vector<uint8_t> fc(12);
  ASSERT_EQ(Triple(In({0x23, 0, 0, 0, 0, 0, 0, 0, 12}, fc)), "GOOD");
  EXPECT_EQ(fc[8] & 3, 1);
  std::vector<uint8_t> list = {0, 0xA0, 0, 8, fc[4], fc[5], fc[6], fc[7], 0, fc[9], fc[10], fc[11]};
  ASSERT_EQ(Triple(Send({0x04, 0x17}, DataDirection::kOut, list, 120)), "GOOD");
  ASSERT_EQ(Triple(In({0x23, 0, 0, 0, 0, 0, 0, 0, 12}, fc)), "GOOD");
  EXPECT_EQ(fc[8] & 3, 2);
  // Never written sectors read as zeros; writes go anywhere, in any order, again and again.
  ASSERT_EQ(Triple(Read(48'878'592 - 32, data)), "GOOD");
  EXPECT_EQ(data[0], 0);
  for (uint32_t lba : {4096u, 256u, 4096u, 0u}) {
    ASSERT_EQ(Triple(Write(lba, Sectors(32, uint8_t(lba >> 4) + 1))), "GOOD");
  }
  ASSERT_EQ(Triple(Read(4096 + 31, data)), "GOOD");
  EXPECT_EQ(data[0], uint8_t((4096 >> 4) + 1));
  // No defect status on a disc that recorded everything.
  std::vector<uint8_t> perf(2056);
  ASSERT_EQ(Triple(In({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, perf)), "GOOD");
  EXPECT_EQ(Be32(&perf[0]), 4u);
  // A second format erases the disc and counts in the cartridge memory.
  ASSERT_EQ(Triple(Send({0x04, 0x17}, DataDirection::kOut, list, 120)), "GOOD");
  ASSERT_EQ(Triple(Read(4096, data)), "GOOD");
  EXPECT_EQ(data[0], 0);
  std::vector<uint8_t> counts(36), init(12);
  ASSERT_EQ(Triple(In({0x8C, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0x12, 0, 0, 0, 36, 0, 0}, counts)), "GOOD");
  EXPECT_EQ(Be16(&counts[9]), 2);  // slot 0 formatted twice
  EXPECT_EQ(Be16(&counts[11]), 0);
  ASSERT_EQ(Triple(In({0x8C, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x07, 0, 0, 0, 12, 0, 0}, init)), "GOOD");
  EXPECT_EQ(Be16(&init[9]), 2);
  // A format asking for more blocks than the disc has is refused.
  list[4] = 0xFF;
  EXPECT_EQ(Triple(Send({0x04, 0x17}, DataDirection::kOut, list, 120)), "5/26/00");
}

TEST_F(Rewritable, BlockPathUsesTheLoadedDisc) {
  ASSERT_EQ(Triple(Format(true)), "GOOD");
  ASSERT_EQ(Triple(Load(2)), "GOOD");
  ASSERT_EQ(Triple(Format(true)), "GOOD");
  auto data = Sectors(16, 0x2B);
  ASSERT_TRUE(drive->WriteBlocks(100, data).Good());
  std::vector<uint8_t> back(kSectorSize * 16);
  ASSERT_EQ(Triple(Read(100, back)), "GOOD");
  EXPECT_EQ(back, data);
  ASSERT_TRUE(drive->ReadBlocks(100, back).Good());
  EXPECT_EQ(back, data);
  std::vector<uint8_t> partial(kSectorSize + 1);
  EXPECT_EQ(Triple(drive->ReadBlocks(100, partial)), "5/24/00");
  EXPECT_EQ(Triple(drive->WriteBlocks(100, partial)), "5/24/00");
  EXPECT_EQ(Triple(drive->ReadBlocks(48'878'592 - 1, back)), "5/21/00");
  ASSERT_EQ(Triple(SetEnable(1, 0)), "GOOD");
  EXPECT_EQ(Triple(drive->WriteBlocks(100, data)), "7/27/02");
  ASSERT_EQ(Triple(Load(0)), "GOOD");
  ASSERT_TRUE(drive->ReadBlocks(100, back).Good());
  EXPECT_EQ(back[0], 0);  // slot 0 holds nothing there
}

TEST_F(Rewritable, DefectListComesInPackages) {
  // Enough defects to spill into a second package (package 0 holds 4080 entries on a
  // three-layer disc, whose header is 132 bytes).
  const uint32_t n = 4100;
  std::vector<EmulatedDrive::Defect> defects;
  for (uint32_t i = 0; i < n; ++i) defects.push_back({uint8_t(i % 2 ? 0x40 : 0x00), 0x1000 + 32 * i, 1});
  drive->AddDefects(0, defects);
  std::string triple;
  auto p0 = Dfl(0, &triple);
  ASSERT_EQ(triple, "GOOD");
  EXPECT_EQ(p0[3], 2);  // packages
  const uint32_t first = (0x8004 - 132) / 8;
  EXPECT_EQ(Be16(&p0[0]), 130 + 8 * first);
  EXPECT_EQ(Be16(&p0[0]) % 8, 2);
  EXPECT_EQ(Be32(&p0[20]), n / 2);  // RAD/CRD
  EXPECT_EQ(Be32(&p0[24]), n / 2);  // NRD
  EXPECT_EQ(Be32(&p0[132]) >> 28, 0x0u);
  EXPECT_EQ(Be32(&p0[132]) & 0x0FFFFFFF, 0x100000u + 0x1000);  // PSN of the first defect
  auto p1 = Dfl(1, &triple);
  ASSERT_EQ(triple, "GOOD");
  EXPECT_EQ(Be16(&p1[0]), 2 + 8 * (n - first));
  EXPECT_EQ(Be32(&p1[4 + 8]) >> 28, 0x4u);
  EXPECT_EQ(Be32(&p1[4 + 8 + 4]), 1u);  // length in clusters
  Dfl(2, &triple);
  EXPECT_EQ(triple, "5/24/00");
  // Defects in the second and third layer carry those layers' physical numbers.
  drive->AddDefects(0, {{0x80, 0xF89C00, 0}, {0x80, 0x1F13800 + 5, 0}});
  auto p1b = Dfl(1);
  EXPECT_EQ(Be32(&p1b[4 + 8 * (n - first)]) & 0x0FFFFFFF, 0x2F76400u);
  EXPECT_EQ(Be32(&p1b[4 + 8 * (n - first + 1)]) & 0x0FFFFFFF, 0x4100005u);
}

}  // namespace
}  // namespace jov::emu::testing
