// The finalize margin by medium type, and the integrity descriptor rewritten with the local time.
#include "FormatData.h"

#include <gtest/gtest.h>

#include "Descriptor.h"
#include "base/time.h"

namespace YqeUtilityLib {
namespace {

TEST(FormatData, FinalizeMarginByMediumType) {
  struct Case {
    uint32_t blocks;
    uint8_t type;
    bool enough;
  };
  const Case cases[] = {
      {0x180000, 0xF1, true},  {0x17FFFF, 0xF1, false}, {0x17FFFF, 0xE5, false}, {0x180000, 0xF2, true},
      {0x40000, 0xE1, true},   {0x3FFFF, 0xE1, false},  {0x3FFFF, 0x53, false},  {0xFFFFFFFF, 0xF2, true},
      {0, 0xE3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " " + std::to_string(c.type));
    EXPECT_EQ(FormatData::isEnoughToFinalize(c.blocks, c.type), c.enough);
  }
}

TEST(FormatData, UpdateLVIDStampsTheLocalTimeAndTheState) {
  struct Case {
    const char* zone;
    uint16_t typeAndZone;
    uint8_t hour;
    uint8_t minute;
  };
  // 2026-03-04 10:20:30 UTC.
  const int64_t when = jov::FromUnixTime(1772619630);
  const Case cases[] = {{"IST-5:30", 0x1000 | 330, 15, 50}, {"EST5", 0x1000 | (0x1000 - 300), 5, 20}, {"UTC0", 0x1000, 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    jov::ManualClock clock(when);
    jov::SetTimeZoneForTests(c.zone);
    DataArray array(2048);
    uint8_t* d = array.getArray(0, 2048);
    d[0] = 9;
    d[10] = 0x10;  // CRC length 16: the bytes up to the recording time's end and a little more
    d[72] = 1;     // one partition
    d[76] = 46;    // implementation use
    LVIDDescriptor lvid(&array, 0, 2048);
    ASSERT_TRUE(lvid.checkLength());
    updateLVID(lvid, 1, 3);
    jov::SetTimeZoneForTests(nullptr);
    EXPECT_EQ(lvid.getIntegrityType(), 1u);
    EXPECT_EQ(lvid.getFinalizeState(), 3);
    EXPECT_TRUE(lvid.checkDescriptorTag());
    const uint8_t* id = array.getArray(88, 32);
    EXPECT_EQ(id[24], 6);
    EXPECT_EQ(id[29], 19);
    EXPECT_EQ(id[30], 0x55);
    EXPECT_EQ(id[31], 0x3A);
    EXPECT_EQ(d[16] | d[17] << 8, c.typeAndZone);
    EXPECT_EQ(d[18] | d[19] << 8, 2026);
    EXPECT_EQ(d[20], 3);
    EXPECT_EQ(d[21], 4);
    EXPECT_EQ(d[22], c.hour);
    EXPECT_EQ(d[23], c.minute);
    EXPECT_EQ(d[24], 30);
  }
}

}  // namespace
}  // namespace YqeUtilityLib
