// Write-once recording rules: format, next writable address, pseudo-overwrite, reservations,
// track reservation, finalization and reads of blank sectors.
#include "host.h"

namespace jov::emu::testing {
namespace {

class WriteOnce : public UnitTest {
 protected:
  void SetUp() override {
    Make(8, 0xE1);
    EnableWrites();
    ASSERT_EQ(Triple(Format(false)), "GOOD");
  }
  std::vector<uint32_t> Pow() {
    std::vector<uint8_t> a(16);
    EXPECT_EQ(Triple(In({0x51, 2, 0, 0, 0, 0, 0, 0, 16}, a)), "GOOD");
    return {Be32(&a[4]), Be32(&a[8]), Be32(&a[12])};
  }
  uint32_t Cap() const { return 12'219'392; }
};

TEST_F(WriteOnce, FormatLeavesOneOpenTrackOverTheDisc) {
  std::vector<uint8_t> di(36);
  ASSERT_EQ(Triple(In({0x51, 0, 0, 0, 0, 0, 0, 0, 36}, di)), "GOOD");
  EXPECT_EQ(di[2] & 3, 1);  // incomplete
  EXPECT_EQ(di[6], 1);      // one track
  EXPECT_EQ(TrackInfo(1), (std::vector<uint32_t>{0, Cap(), 0, Cap(), 1}));
  EXPECT_EQ(Triple(Format(false)), "5/24/00");  // only a blank disc takes FORMAT UNIT
  // The medium serial number is there for the format to read.
  std::vector<uint8_t> a(44);
  ASSERT_EQ(Triple(In({0x8C, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 44}, a)), "GOOD");
  EXPECT_EQ(std::string(a.begin() + 9, a.begin() + 17), "SN-cart ");
}

TEST_F(WriteOnce, WritesOnlyAtTheNextWritableAddress) {
  struct Case {
    uint32_t lba, sectors;
    std::string expect;
    uint32_t nwaAfter;
  };
  const Case cases[] = {
      {32, 1, "5/21/02", 0},     // beyond the NWA
      {0, 32, "GOOD", 32},       // at the NWA
      {32, 5, "GOOD", 64},       // NWA rounds up to the cluster
      {96, 1, "5/21/02", 64},    // a gap
      {64, 32, "GOOD", 96},
      {Cap() - 1, 2, "5/21/00", 96},  // past the disc
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lba);
    ScsiResult r = Write(c.lba, Sectors(c.sectors, 0x5A));
    EXPECT_EQ(Triple(r), c.expect);
    if (c.expect == "5/21/02") {  // the Information field points at the NWA
      EXPECT_EQ(r.sense[0] & 0x80, 0x80);
      EXPECT_EQ(Be32(&r.sense[3]), c.nwaAfter);
    }
    EXPECT_EQ(TrackInfo(1)[0], c.nwaAfter);
  }
  EXPECT_EQ(TrackInfo(1)[1], Cap() - 96);  // free blocks
}

TEST_F(WriteOnce, ReadsOfNeverWrittenSectorsFail) {
  ASSERT_EQ(Triple(Write(0, Sectors(3, 0x11))), "GOOD");
  std::vector<uint8_t> data(kSectorSize * 32);
  EXPECT_EQ(Triple(Read(0, data)), "GOOD");  // the cluster's padding reads as zeros
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[3 * kSectorSize], 0x00);
  std::vector<uint8_t> more(kSectorSize * 2);
  ScsiResult r = Read(31, more);
  EXPECT_EQ(Triple(r), "8/00/00");
  EXPECT_EQ(Be32(&r.sense[3]), 32u);  // the first blank sector
  EXPECT_EQ(Triple(Send({0x2F, 0, 0, 0, 0, 40, 0, 0, 1})), "8/00/00");
  EXPECT_EQ(Triple(Send({0x2F, 0, 0, 0, 0, 0, 0, 0, 32})), "GOOD");
}

TEST_F(WriteOnce, PseudoOverwriteUsesTheResources) {
  ASSERT_EQ(Triple(Write(0, Sectors(4352, 0))), "GOOD");
  const auto before = Pow();
  // The volume descriptors and the integrity sequence rewritten over the zeros, twice.
  ASSERT_EQ(Triple(Write(288, Sectors(32, 0xA1))), "GOOD");
  ASSERT_EQ(Triple(Write(320, Sectors(32, 0xA2))), "GOOD");
  ASSERT_EQ(Triple(Write(320, Sectors(32, 0xA3))), "GOOD");
  const auto after = Pow();
  EXPECT_EQ(after[0], before[0] - 3);  // replacements: one per cluster written
  EXPECT_EQ(after[1], before[1] - 2);  // map entries: one per cluster rewritten the first time
  EXPECT_EQ(after[2], before[2] - 3);  // updates: one per command
  std::vector<uint8_t> data(kSectorSize);
  ASSERT_EQ(Triple(Read(320, data)), "GOOD");
  EXPECT_EQ(data[0], 0xA3);
  EXPECT_EQ(TrackInfo(1)[0], 4352u);  // the NWA stays
  // A rewrite that runs on past the NWA appends the rest.
  ASSERT_EQ(Triple(Write(4336, Sectors(32, 0xB0))), "GOOD");
  EXPECT_EQ(TrackInfo(1)[0], 4384u);
}

TEST_F(WriteOnce, PseudoOverwriteStopsWhenTheUpdatesRunOut) {
  ASSERT_EQ(Triple(Write(0, Sectors(32, 0))), "GOOD");
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(Triple(Write(0, Sectors(1, uint8_t(i)))), "GOOD");
  EXPECT_EQ(Pow()[2], 0u);
  EXPECT_EQ(Triple(Write(0, Sectors(1, 0xFF))), "3/32/00");
  EXPECT_EQ(Triple(Write(32, Sectors(1, 0xFF))), "GOOD");  // appending needs no replacement
}

TEST_F(WriteOnce, ReservedRangesTakeWritesBeyondTheNextWritableAddress) {
  ASSERT_EQ(Triple(Send({0xD2, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0, 0, 64})), "GOOD");
  ASSERT_EQ(Triple(Write(0x1000, Sectors(64, 0x77))), "GOOD");
  EXPECT_EQ(Triple(Write(0x1040, Sectors(1, 0x77))), "GOOD");  // 0x1040 is the NWA now
  EXPECT_EQ(Triple(Write(0x2000, Sectors(1, 0x77))), "5/21/02");
  std::vector<uint8_t> data(kSectorSize);
  EXPECT_EQ(Triple(Read(0x800, data)), "8/00/00");  // the gap before the range stays blank
}

// A cluster that holds two recorded runs is one cluster rewritten: one replacement, one map entry.
TEST_F(WriteOnce, RewritingAClusterChargesItOnce) {
  ASSERT_EQ(Triple(Send({0xD2, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0, 0, 64})), "GOOD");
  ASSERT_EQ(Triple(Write(0x1020, Sectors(32, 0x11))), "GOOD");  // NWA 0x1040
  ASSERT_EQ(Triple(Write(0x1004, Sectors(4, 0x22))), "GOOD");   // below the NWA: no padding
  ASSERT_EQ(Triple(Write(0x1010, Sectors(4, 0x33))), "GOOD");
  const auto before = Pow();
  // Cluster 0x1000 now holds the runs 0x1004-0x1007 and 0x1010-0x1013.
  ASSERT_EQ(Triple(Write(0x1000, Sectors(32, 0x44))), "GOOD");
  const auto after = Pow();
  EXPECT_EQ(after[0], before[0] - 1);
  EXPECT_EQ(after[1], before[1]);  // its first rewrite was charged already
  EXPECT_EQ(after[2], before[2] - 1);
  std::vector<uint8_t> data(kSectorSize * 32);
  ASSERT_EQ(Triple(Read(0x1000, data)), "GOOD");
  EXPECT_EQ(data[0x14 * kSectorSize], 0x44);
}

// Everything below a track's NWA is used: a write into the gap that a reserved write past the NWA
// left behind is a pseudo-overwrite, although the gap itself still reads as blank.
TEST_F(WriteOnce, TheGapBelowTheNextWritableAddressIsRewritten) {
  ASSERT_EQ(Triple(Send({0xD2, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0, 0, 64})), "GOOD");
  ASSERT_EQ(Triple(Write(0x1020, Sectors(32, 0x77))), "GOOD");
  ASSERT_EQ(TrackInfo(1)[0], 0x1040u);
  struct Case {
    uint32_t lba, sectors;
    uint32_t clusters, firstTime;
  };
  const Case cases[] = {
      {0, 32, 1, 1},       // a whole cluster of the gap
      {0x40, 33, 2, 2},    // two clusters of the gap
      {8, 4, 1, 0},        // a cluster rewritten before
      {0x1000, 64, 2, 2},  // the last gap cluster and the recorded one after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lba);
    const auto before = Pow();
    ASSERT_EQ(Triple(Write(c.lba, Sectors(c.sectors, 0x55))), "GOOD");
    const auto after = Pow();
    EXPECT_EQ(after[0], before[0] - c.clusters);
    EXPECT_EQ(after[1], before[1] - c.firstTime);
    EXPECT_EQ(after[2], before[2] - 1);
  }
  EXPECT_EQ(TrackInfo(1)[0], 0x1040u);
  std::vector<uint8_t> data(kSectorSize);
  EXPECT_EQ(Triple(Read(0x800, data)), "8/00/00");
}

TEST_F(WriteOnce, ReserveTrackAndFinalize) {
  const uint32_t last = Cap() - 1, end = 288;
  ASSERT_EQ(Triple(Write(0, Sectors(64, 1))), "GOOD");
  EXPECT_EQ(Triple(Send({0x53, 1, 0, 0, 0, 32})), "5/21/02");  // below the NWA
  const uint32_t at = last - end + 1;
  ASSERT_EQ(Triple(Send({0x53, 1, uint8_t(at >> 24), uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at)})),
            "GOOD");
  EXPECT_EQ(Triple(Send({0x53, 1, uint8_t(at >> 24), uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at + 8)})),
            "5/72/05");
  EXPECT_EQ(TrackInfo(1), (std::vector<uint32_t>{64, at - 64, 0, at, 1}));
  EXPECT_EQ(TrackInfo(2), (std::vector<uint32_t>{at, end, at, end, 1}));
  EXPECT_EQ(TrackInfo(0xFFFFFFFF), TrackInfo(1));  // the track being written
  EXPECT_EQ(Triple(Write(at - 1, Sectors(2, 2))), "5/21/02");  // across the track boundary
  EXPECT_EQ(Triple(Write(at + 32, Sectors(1, 2))), "5/21/02");  // off track 2's NWA
  ASSERT_EQ(Triple(Write(at, Sectors(end - 32, 0))), "GOOD");
  ASSERT_EQ(Triple(Write(last - 31, Sectors(32, 3))), "GOOD");
  EXPECT_EQ(TrackInfo(2)[1], 0u);
  std::vector<uint8_t> tr(12);
  ASSERT_EQ(Triple(In({0x51, 1, 0, 0, 0, 0, 0, 0, 12}, tr)), "GOOD");
  EXPECT_EQ(Be16(&tr[6]), 2);  // two tracks: a formatted disc

  ASSERT_EQ(Triple(Send({0x5B, 0, 6, 0, 0, 1})), "GOOD");
  std::vector<uint8_t> di(36);
  ASSERT_EQ(Triple(In({0x51, 0, 0, 0, 0, 0, 0, 0, 36}, di)), "GOOD");
  EXPECT_EQ(di[2] & 3, 2);
  EXPECT_EQ(TrackInfo(1)[4], 0u);  // NWA_V cleared
  EXPECT_EQ(Triple(Write(64, Sectors(1, 4))), "7/27/05");
  std::vector<uint8_t> data(kSectorSize);
  EXPECT_EQ(Triple(Read(last, data)), "GOOD");
  EXPECT_EQ(data[0], 3);
}

TEST_F(WriteOnce, ProtectionsRefuseWrites) {
  ASSERT_EQ(Triple(Write(0, Sectors(1, 1))), "GOOD");
  // The cartridge memory's write lock.
  std::vector<uint8_t> lock = {0, 0, 0, 8, 0x0D, 0x03, 0, 0, 1, 1, 0, 0};
  ASSERT_EQ(Triple(Out({0x8D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, lock)), "GOOD");
  EXPECT_EQ(Triple(Write(32, Sectors(1, 1))), "7/27/03");
  lock[9] = 0;
  ASSERT_EQ(Triple(Out({0x8D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, lock)), "GOOD");
  // Mode 1 and mode 2 with another value than 6 refuse writes, mode 0 and mode 2 value 6 accept
  // them; a stale answer is refused.
  ASSERT_EQ(Triple(SetEnable(1, 0)), "GOOD");
  EXPECT_EQ(Triple(Write(32, Sectors(1, 1))), "7/27/02");
  ASSERT_EQ(Triple(SetEnable(0, 0)), "GOOD");
  EXPECT_EQ(Triple(Write(32, Sectors(1, 1))), "GOOD");
  ASSERT_EQ(Triple(SetEnable(2, 0)), "GOOD");
  EXPECT_EQ(Triple(Write(64, Sectors(1, 1))), "7/27/02");
  ASSERT_EQ(Triple(SetEnable(2, 6)), "GOOD");
  EXPECT_EQ(Triple(Write(64, Sectors(1, 1))), "GOOD");
  std::vector<uint8_t> ch(8);
  ASSERT_EQ(Triple(In({0xC7}, ch)), "GOOD");
  EXPECT_EQ(Triple(SetEnable(2, 6)), "5/24/00");
  EXPECT_EQ(Triple(Write(96, Sectors(1, 1))), "GOOD");  // a new challenge alone changes nothing
}

// The write order of the driver's automatic format, step by step, on the standard layout and on
// the F2h layout (range reservations, track padding, parts written over the padding).
TEST(WriteOnceFormat, DriverWriteOrderSucceeds) {
  struct Step {
    char kind;        // 'r' reserve range, 'w' write, 't' reserve track
    int64_t lba;      // negative: counted from the end of the disc (-1 = Last)
    uint32_t sectors;
  };
  struct Case {
    uint32_t driveType;
    uint8_t medium;
    uint32_t unit;  // write unit
    std::vector<Step> steps;
    uint32_t track1Nwa;
  };
  const Case cases[] = {
      {8, 0xE1, 32,
       {{'w', 0, 32}, {'w', 32, 224}, {'w', 256, 32}, {'w', 288, 4064}, {'w', 4352, 32}, {'w', 4384, 32},
        {'w', 288, 32}, {'w', 320, 32}, {'t', -288, 0}, {'w', -288, 256}, {'w', -32, 32}},
       4416},
      {12, 0xF2, 128,
       {{'r', 0, 4352}, {'w', 0, 4352}, {'r', 0, 128}, {'w', 0, 128}, {'r', 256, 128}, {'w', 256, 128},
        {'r', 4352, 32}, {'w', 4352, 32}, {'r', 4384, 32}, {'w', 4384, 32}, {'r', 384, 256}, {'w', 384, 256},
        {'r', 640, 128}, {'w', 640, 128}, {'t', -512, 0}, {'r', -512, 512}, {'w', -512, 512},
        {'r', -128, 128}, {'w', -128, 128}},
       4416},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.medium));
    struct Host : UnitTest {
      void TestBody() override {}
    } host;
    host.Make(c.driveType, c.medium);
    host.EnableWrites();
    ASSERT_EQ(Triple(host.Format(false)), "GOOD");
    const int64_t cap = FindMedium(c.medium)->sectorsPerDisc;
    for (const auto& s : c.steps) {
      const uint32_t lba = uint32_t(s.lba < 0 ? cap + s.lba : s.lba);
      SCOPED_TRACE(std::string(1, s.kind) + " " + std::to_string(lba));
      if (s.kind == 'r') {
        ASSERT_EQ(Triple(host.Send({0xD2, 0, 0, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                                    uint8_t(lba), 0, 0, uint8_t(s.sectors >> 8), uint8_t(s.sectors)})),
                  "GOOD");
      } else if (s.kind == 't') {
        ASSERT_EQ(Triple(host.Send({0x53, 1, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                                    uint8_t(lba)})),
                  "GOOD");
      } else {
        for (uint32_t done = 0; done < s.sectors; done += std::min(c.unit, s.sectors - done)) {
          uint32_t n = std::min(c.unit, s.sectors - done);
          ASSERT_EQ(Triple(host.Write(lba + done, UnitTest::Sectors(n, 0))), "GOOD");
        }
        ASSERT_EQ(Triple(host.Sync()), "GOOD");
      }
    }
    EXPECT_EQ(host.TrackInfo(1)[0], c.track1Nwa);
    EXPECT_EQ(host.TrackInfo(2)[1], 0u);  // track 2 full
    std::vector<uint8_t> last(kSectorSize);
    EXPECT_EQ(Triple(host.Read(uint32_t(cap - 1), last)), "GOOD");
  }
}

TEST_F(WriteOnce, GenerationThreeUnitsRecordOnlyTheirMedia) {
  drive.reset();
  UnitConfig config{"unit1", 11, "ZV000043", "", "cart", -1};
  drive = std::make_unique<EmulatedDrive>(config);
  ClearAttention();
  EnableWrites();
  std::vector<uint8_t> ms(16);
  ASSERT_EQ(Triple(In({0x1A, 0, 0x01, 0, 16}, ms)), "GOOD");
  EXPECT_EQ(ms[2] & 0x40, 0x40);  // unrecordable
  EXPECT_EQ(Triple(Write(0, Sectors(1, 1))), "5/30/05");
}

// A test cartridge with small discs: the unit reports the smaller size and refuses what lies past it,
// and the cartridge keeps its size through a change of its switch.
using SmallDiscs = UnitTest;

TEST_F(SmallDiscs, TheUnitReportsAndEnforcesTheCartridgesDiscSize) {
  constexpr uint32_t kSectors = 4096;
  Make(8, 0xE1, "small", kSectors);
  EnableWrites();
  ASSERT_EQ(Triple(Format(false)), "GOOD");
  EXPECT_EQ(TrackInfo(1), (std::vector<uint32_t>{0, kSectors, 0, kSectors, 1}));
  EXPECT_EQ(Triple(Write(0, Sectors(32, 1))), "GOOD");
  EXPECT_EQ(Triple(Write(kSectors - 16, Sectors(32, 1))), "5/21/00");
  drive.reset();
  {
    Cartridge cartridge(CartridgePath("small"));
    EXPECT_EQ(cartridge.medium().sectorsPerDisc, kSectors);
    cartridge.SetWriteProtect(true);
  }
  EXPECT_EQ(Cartridge(CartridgePath("small")).medium().sectorsPerDisc, kSectors);
  EXPECT_THROW(Cartridge::Create(CartridgePath("big"), *FindMedium(0xE1), "SN-big", "ZARV    ", 12'219'393),
               std::invalid_argument);
}

}  // namespace
}  // namespace jov::emu::testing
