// Records of the file-system driver are read only within the bytes it returned: counts and lengths
// the driver claims beyond them are cut, never followed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DriveCtrl.h"

namespace YqeUtilityLib {
namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A salvage entry of `sectors` sectors (u16 at 20, byte 14 clear): sectors x 2048 + 6168 bytes.
size_t EntryLength(uint16_t sectors) { return size_t{sectors} * 2048 + 6168; }

std::vector<uint8_t> SalvageList(const std::vector<uint16_t>& sectors, uint32_t claimedCount) {
  std::vector<uint8_t> b(8);
  put32(b, 0, claimedCount);
  for (uint16_t s : sectors) {
    const size_t at = b.size();
    b.resize(at + EntryLength(s));
    put16(b, at + 20, s);
  }
  put32(b, 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}

TEST(DriverRecords, SalvageWalkStopsAtTheBufferAndTheTotal) {
  struct Case {
    const char* name;
    std::vector<uint16_t> sectors;
    uint32_t claimedCount;
    size_t cut;            // bytes removed from the end of what the driver returned
    uint32_t totalLess;    // TotalLength claimed smaller by this much
    size_t entries;
  };
  const Case cases[] = {
      {"whole list", {0, 1, 2}, 3, 0, 0, 3},
      {"count larger than the list", {0, 1}, 1000, 0, 0, 2},
      {"last entry cut short", {0, 1, 2}, 3, 100, 0, 2},
      {"total smaller than the entries", {0, 1, 2}, 3, 0, 1, 2},
      {"header only", {}, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> list = SalvageList(c.sectors, c.claimedCount);
    const uint32_t total = static_cast<uint32_t>(list.size() - 8 - c.totalLess);
    std::vector<std::pair<const uint8_t*, size_t>> entries;
    DriveCtrl::walkSalvageFileInfo(list.data(), list.size() - c.cut, total, &entries);
    ASSERT_EQ(entries.size(), c.entries);
    size_t offset = 8;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, list.data() + offset);
      EXPECT_EQ(entries[i].second, EntryLength(c.sectors[i]));
      offset += entries[i].second;
    }
  }
  // An entry flagged at byte 14 also counts its second run and two more sectors.
  std::vector<uint8_t> flagged = SalvageList({1}, 1);
  flagged[8 + 14] = 1;
  put16(flagged, 8 + 22, 3);
  std::vector<std::pair<const uint8_t*, size_t>> entries;
  DriveCtrl::walkSalvageFileInfo(flagged.data(), flagged.size(), 0xFFFFFFFF, &entries);
  EXPECT_TRUE(entries.empty()) << "its 6 sectors lie beyond the bytes returned";
  flagged.resize(8 + EntryLength(6));
  DriveCtrl::walkSalvageFileInfo(flagged.data(), flagged.size(), 0xFFFFFFFF, &entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second, EntryLength(6));
}

TEST(DriverRecords, NamesAttributeValuesAndNodeCountsAreCut) {
  std::vector<uint8_t> record(20 + 8);
  put32(record, 8, 0x1234);
  put32(record, 16, 0xFFFFFF00);  // LengthOfName far beyond the record
  const char16_t name[] = u"a/bc";
  std::memcpy(record.data() + 20, name, 8);
  RequiredFileEntry entry = DriveCtrl::parseRequiredFileRecord(record.data(), record.size());
  EXPECT_EQ(entry.fileIndex, 0x1234u);
  EXPECT_EQ(entry.name, u"a/bc");
  put32(record, 16, 5);  // an odd length: whole characters only
  EXPECT_EQ(DriveCtrl::parseRequiredFileRecord(record.data(), record.size()).name, u"a/");
  EXPECT_EQ(DriveCtrl::parseRequiredFileRecord(record.data(), 18).name, u"") << "the header form";

  std::vector<uint8_t> attribute(552);
  put32(attribute, 4, 100000);
  EXPECT_EQ(DriveCtrl::attributeValue(attribute.data(), 552).size(), 544u) << "at most what the record holds";
  EXPECT_EQ(DriveCtrl::attributeValue(attribute.data(), 20).size(), 12u) << "at most what the driver returned";
  put32(attribute, 4, 3);
  EXPECT_EQ(DriveCtrl::attributeValue(attribute.data(), 552).size(), 3u);
  EXPECT_TRUE(DriveCtrl::attributeValue(attribute.data(), 8).empty());

  std::vector<uint8_t> nodes(8 + 2 * 288);
  put32(nodes, 4, 7);
  EXPECT_EQ(DriveCtrl::fileNodeCount(nodes.data(), nodes.size()), 2u);
  EXPECT_EQ(DriveCtrl::fileNodeCount(nodes.data(), nodes.size() - 1), 1u);
  put32(nodes, 4, 1);
  EXPECT_EQ(DriveCtrl::fileNodeCount(nodes.data(), nodes.size()), 1u);
  EXPECT_EQ(DriveCtrl::fileNodeCount(nodes.data(), 7), 0u);
}

}  // namespace
}  // namespace YqeUtilityLib
