// Command conformance: CDB in, data or sense out, for every command the hosts send.
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace jov::emu::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes B32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct Row {
  const char* what;
  Bytes cdb;
  DataDirection dir = DataDirection::kNone;
  size_t length = 0;
  std::string expect = "GOOD";
  std::vector<std::pair<size_t, Bytes>> bytes = {};  // expected answer bytes at offsets
  Bytes out = {};                                     // data out
  int transferred = -1;                               // bytes moved, when it matters
};

class Conformance : public UnitTest {
 protected:
  void Run(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      Bytes data = row.out;
      data.resize(std::max(row.length, row.out.size()), 0);
      Bytes cdb = row.cdb;
      if (cdb.size() < 12) cdb.resize(12, 0);
      ScsiResult r = drive->Execute(ScsiRequest{cdb, row.dir, data, 60});
      EXPECT_EQ(Triple(r), row.expect);
      if (row.transferred >= 0) {
        EXPECT_EQ(r.transferred, uint32_t(row.transferred));
      }
      for (const auto& [at, want] : row.bytes) {
        ASSERT_LE(at + want.size(), r.transferred);
        EXPECT_EQ(Bytes(data.begin() + at, data.begin() + at + want.size()), want) << "at " << at;
      }
    }
  }
  static constexpr auto kIn = DataDirection::kIn;
  static constexpr auto kOut = DataDirection::kOut;
};

TEST_F(Conformance, GenerationThreeUnitWithBlankWriteOnceCartridge) {
  Make(12, 0xF1);
  const uint32_t cap = 146'487'168;
  Bytes clock(12, 0);
  clock[3] = 100;
  Bytes autoloadOff = {0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x0A, 0x0A, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0};
  Run({
      {"test unit ready", {0x00}},
      {"inquiry", {0x12, 0, 0, 0, 36}, kIn, 36, "GOOD",
       {{0, {0x07, 0x80}}, {8, Text("ZARV    VMT-K310F       1.06")}}, {}, 36},
      {"inquiry into a larger buffer", {0x12, 0, 0, 0, 96}, kIn, 96, "GOOD", {}, {}, 36},
      {"inquiry cut at the allocation length", {0x12, 0, 0, 0, 5}, kIn, 96, "GOOD", {}, {}, 5},
      {"serial number page", {0x12, 1, 0x80, 0, 32}, kIn, 32, "GOOD",
       {{1, {0x80, 0, 28}}, {4, Text("        ZV000042            ")}}},
      {"disc unique id page", {0x12, 1, 0xC1, 0, 18}, kIn, 18, "GOOD", {{1, {0xC1, 0, 14}}}},
      {"unknown page", {0x12, 1, 0x83, 0, 32}, kIn, 32, "5/24/00"},
      {"report luns", {0xA0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, kIn, 256, "GOOD", {{0, B32(8)}}},
      {"mode sense(6) page 01h", {0x1A, 0, 0x01, 0, 16}, kIn, 16, "GOOD", {{0, {15, 0xF1, 0x00, 0}}}},
      {"mode sense(10) page 0Ah", {0x5A, 0, 0x0A, 0, 0, 0, 0, 0, 20}, kIn, 20, "GOOD", {{13, {0}}}},
      {"mode select(10) autoload off", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20}, kOut, 20, "GOOD", {}, autoloadOff},
      {"autoload mode kept", {0x5A, 0, 0x0A, 0, 0, 0, 0, 0, 20}, kIn, 20, "GOOD", {{13, {1}}}},
      {"mode select of an unknown page", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 12}, kOut, 12, "5/26/00", {},
       {0, 0x0A, 0, 0, 0, 0, 0, 0, 0x3E, 0x02, 0, 0}},
      {"page 22h", {0x5A, 0, 0x22, 0, 0, 0, 0, 0, 20}, kIn, 20, "GOOD",
       {{8, {0x22, 0x0A}}, {12, B16(528)}, {16, B16(1)}}},
      {"unknown mode page", {0x1A, 0, 0x3E, 0, 16}, kIn, 16, "5/24/00"},
      {"read capacity of a blank disc", {0x25}, kIn, 8, "GOOD", {{0, B32(0)}, {4, B32(2048)}}},
      {"read format capacities", {0x23, 0, 0, 0, 0, 0, 0, 0, 12}, kIn, 12, "GOOD",
       {{3, {16}}, {4, B32(cap)}, {8, {1}}}},
      {"disc information", {0x51, 0, 0, 0, 0, 0, 0, 0, 36}, kIn, 36, "GOOD", {{2, {0x00}}, {6, {1}}}},
      {"track resources", {0x51, 1, 0, 0, 0, 0, 0, 0, 12}, kIn, 12, "GOOD", {{6, B16(0)}}},
      {"pow resources", {0x51, 2, 0, 0, 0, 0, 0, 0, 16}, kIn, 16, "GOOD",
       {{4, B32(16384)}, {8, B32(8192)}, {12, B32(4096)}}},
      {"track 1 of a blank disc", {0x52, 1, 0, 0, 0, 1, 0, 0, 48}, kIn, 48, "GOOD", {{7, {0x00}}}},
      {"track 3", {0x52, 1, 0, 0, 0, 3, 0, 0, 48}, kIn, 48, "5/24/00"},
      {"read of a blank disc", {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, kIn, 2048, "8/00/00"},
      {"verify of a blank disc", {0x2F, 0, 0, 0, 0, 0, 0, 0, 1}, DataDirection::kNone, 0, "8/00/00"},
      {"write without enabling", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1}, kOut, 2048, "7/27/02"},
      {"write and verify without enabling", {0x2E, 0, 0, 0, 0, 0, 0, 0, 1}, kOut, 2048, "7/27/02"},
      {"format without enabling", {0x04, 0x11}, kOut, 12, "7/27/02", {}, {0, 0, 0, 8}},
      {"reserve track without enabling", {0x53, 1, 0, 0, 0x10, 0}, DataDirection::kNone, 0, "7/27/02"},
      {"reserve range without enabling", {0xD2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}, DataDirection::kNone, 0,
       "7/27/02"},
      {"close session without enabling", {0x5B, 0, 6, 0, 0, 1}, DataDirection::kNone, 0, "7/27/02"},
      {"write-enable set before any challenge", {0xC8, 2, 0, 6}, DataDirection::kNone, 0, "5/24/00"},
      {"mechanism status", {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 12}, kIn, 12, "GOOD",
       {{0, {0x00, 0x20}}, {5, {11}}, {8, {0x80, 0x02}}}},
      {"load of a slot the cartridge lacks", {0xA6, 0, 0, 0, 3, 0, 0, 0, 11}, DataDirection::kNone, 0, "5/21/01"},
      {"16-byte read attribute on generation 3", {0x8C, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 24, 0, 0},
       kIn, 24, "5/20/00"},
      {"cartridge group", {0xDA, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 24}, kIn, 24, "GOOD",
       {{4, {0x11, 0x00, 0x80, 0, 1, 2}}, {15, {1}}, {21, {11}}}},
      {"12-byte read attribute, length not a multiple of 4", {0xDA, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 22}, kIn,
       22, "5/24/00"},
      {"attribute the memory does not hold", {0xDA, 0, 0, 0, 0x15, 0x00, 0, 0, 0, 140}, kIn, 140, "5/24/00"},
      {"attribute list", {0xDA, 1, 0, 0, 0, 0, 0, 0, 0x10, 0}, kIn, 4096, "GOOD", {{4, {0x00, 0x07}}}},
      {"host writes a drive attribute", {0xDB, 0, 0, 0, 0, 0, 0, 0, 0, 12}, kOut, 12, "5/26/00", {},
       {0, 0, 0, 8, 0x04, 0x08, 0, 0, 1, 0x00, 0, 0}},
      {"drive control with the other generation's opcode", {0xE6, 1, 2, 0}, DataDirection::kNone, 0, "5/20/00"},
      {"drive control clears the alarm", {0xDC, 1, 2, 0, 'Z', 'V', '0', '0', '0', '0', '4', '2'}},
      {"drive control for another serial", {0xDC, 1, 2, 0, 'Z', 'V', '0', '0', '0', '0', '4', '3'},
       DataDirection::kNone, 0, "5/24/00"},
      {"log size", {0xDD}, kIn, 8, "GOOD"},
      {"alarm", {0xC3}, kIn, 336, "GOOD", {{0, B32(0)}}},
      {"hours meter", {0xC4, 4, 0, 0, 0, 0, 0, 0, 0, 120}, kIn, 120, "GOOD", {{0, B16(118)}}},
      {"medium error log", {0xC5}, kIn, 132, "GOOD", {{4, B32(0)}}},
      {"opc resources", {0xD5}, kIn, 16, "GOOD", {{0, B16(1024)}}},
      {"maintenance update count", {0xC6, 0x12}},
      {"set clock", {0xCF, 0, 0, 0, 0, 0, 0, 0, 12, 0}, kOut, 12, "GOOD", {}, clock, 12},
      {"event status: new medium", {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0x40}, kIn, 8, "GOOD",
       {{2, {0x04, 0x52, 0x02, 0x02}}}},
      {"event status: no change", {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8}, kIn, 8, "GOOD", {{4, {0x00}}}},
      {"event status poll of the verify", {0x4A, 1, 0, 0, 0x52, 0, 0, 0, 8}, kIn, 8, "GOOD", {{2, {0x01}}}},
      {"defect status of a blank disc", {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, kIn, 2056, "GOOD",
       {{0, B32(2052)}, {8, B32(0)}, {17, {0x00, 0x01}}}},
      {"performance data other than defect status", {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, kIn, 2056,
       "5/24/00"},
      {"disc definition structure", {0xAD, 1, 0, 0, 0, 0, 0, 0x08, 0, 64}, kIn, 64, "GOOD",
       {{4, Text("DS")}, {0x24, B32(0x100000)}}},
      {"disc information structure", {0xAD, 1, 0, 0, 0, 0, 0, 0x00, 0x10, 0x04}, kIn, 4100, "GOOD",
       {{4, Text("DI")}, {9, {0}}, {0x74, Text("DI")}, {0x79, {1}}}},
      {"defect list package 0", {0xAD, 1, 0, 0, 0, 0, 0, 0x12, 0x80, 0x04}, kIn, 0x8004, "GOOD",
       {{0, B16(66)}, {3, {1}}}},
      {"defect list package 1", {0xAD, 1, 0, 0, 0, 1, 0, 0x12, 0x80, 0x04}, kIn, 0x8004, "5/24/00"},
      {"unknown opcode", {0xFF}, DataDirection::kNone, 0, "5/20/00"},
      {"prevent removal", {0x1E, 0, 0, 0, 1}},
      {"eject while prevented", {0x1B, 0, 0, 0, 0x02}, DataDirection::kNone, 0, "5/53/02"},
      {"allow removal", {0x1E, 0, 0, 0, 0}},
      {"synchronize cache", {0x35}},
      {"firmware chunk without set-up", {0x3B, 0x02, 0x01, 0, 0, 0, 0, 0x80, 0, 0x80}, kOut, 0x8000, "5/2C/00"},
      {"firmware poll while idle", {0x3B, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x80}},
      {"request sense", {0x03, 0, 0, 0, 18}, kIn, 18, "GOOD", {{0, {0x70, 0, 0}}}},
      {"start stop: standby", {0x1B}},
      {"eject", {0x1B, 0, 0, 0, 0x02}},
      {"test unit ready without a cartridge", {0x00}, DataDirection::kNone, 0, "2/3A/00"},
      {"mechanism status without a cartridge", {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8}, kIn, 8, "GOOD",
       {{1, {0x10}}, {5, {0}}}},
      {"format capacities without a medium", {0x23, 0, 0, 0, 0, 0, 0, 0, 12}, kIn, 12, "GOOD", {{8, {3}}}},
  });
  EXPECT_EQ(drive->mediaChangeCount(), 2u);  // the insertion and the eject
}

TEST_F(Conformance, FirstGenerationUnitWithRewritableCartridge) {
  Make(8, 0xE4);
  const uint32_t cap = 24'438'784;
  Run({
      {"inquiry", {0x12, 0, 0, 0, 36}, kIn, 36, "GOOD", {{16, Text("VMT-K12F        1652")}}},
      {"serial page for 20 bytes", {0x12, 1, 0x80, 0, 20}, kIn, 20, "GOOD",
       {{3, {16}}, {4, Text("        ZV000042")}}},
      {"12-byte read attribute on generation 1", {0xDA, 0, 0, 0, 0x04, 0x08, 0, 0, 0, 20}, kIn, 20,
       "5/20/00"},
      {"medium type group", {0x8C, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x08, 0, 0, 0, 20, 0, 0}, kIn, 20, "GOOD",
       {{4, {0x04, 0x08, 0x80, 0, 1, 0x00}}, {10, {0x04, 0x09, 0x80, 0, 2, 0, 0}}}},
      {"unformatted disc reads", {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, kIn, 2048, "2/30/10"},
      {"unformatted format capacities", {0x23, 0, 0, 0, 0, 0, 0, 0, 20}, kIn, 20, "GOOD",
       {{4, B32(cap)}, {8, {1, 0, 8, 0}}, {12, B32(cap)}, {16, {0}}}},
      {"read capacity", {0x25}, kIn, 8, "GOOD", {{0, B32(cap - 1)}}},
      {"disc information", {0x51, 0, 0, 0, 0, 0, 0, 0, 36}, kIn, 36, "GOOD", {{2, {0x10}}}},
      {"pow resources of a rewritable disc", {0x51, 2, 0, 0, 0, 0, 0, 0, 16}, kIn, 16, "5/24/00"},
      {"reserve track on a rewritable disc", {0x53, 1, 0, 0, 0x10, 0}, DataDirection::kNone, 0, "7/27/02"},
      {"log size", {0xE0}, kIn, 8, "GOOD"},
      {"log size with the other generation's opcode", {0xDD}, kIn, 8, "5/20/00"},
      {"set an alarm", {0xE6, 1, 1, 0x42, 'Z', 'V', '0', '0', '0', '0', '4', '2'}},
      {"alarm", {0xC3}, kIn, 336, "GOOD", {{0, {0x21, 0x00, 0x42, 0x01}}}},
      {"hours meter of a K12F", {0xC4, 4, 0, 0, 0, 0, 0, 0, 0, 120}, kIn, 120, "GOOD", {{0, B16(118)}}},
      {"mode select(6) of the error reporting window", {0x15, 0x10, 0, 0, 16}, kOut, 16, "GOOD", {},
       {0, 0, 0, 0, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00}},
      {"error reporting window", {0x1A, 0, 0x01, 0, 16}, kIn, 16, "GOOD", {{1, {0xE4}}, {13, {0x00, 0x01, 0x00}}}},
      {"mode select longer than its data", {0x15, 0x10, 0, 0, 32}, kOut, 16, "5/1A/00"},
      {"layer start of the second layer", {0xAD, 1, 0, 0, 0, 0, 0, 0x00, 0x10, 0x04}, kIn, 4100, "GOOD",
       {{0x1C, B32(0x20000)}, {0x20, B32(0x20000 + (cap / 2 - 16) / 8)}, {0x8C, B32(0x2000000 / 8)}}},
  });
}

}  // namespace
}  // namespace jov::emu::testing
