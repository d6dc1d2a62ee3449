// Cartridge-memory attributes through READ/WRITE ATTRIBUTE, with the group reads, lengths and
// paddings the hosts use.
#include <algorithm>
#include <tuple>

#include "host.h"

namespace jov::emu::testing {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& list, uint16_t id, uint8_t format, const Bytes& value) {
  list.push_back(uint8_t(id >> 8)), list.push_back(uint8_t(id)), list.push_back(format);
  list.push_back(uint8_t(value.size() >> 8)), list.push_back(uint8_t(value.size()));
  list.insert(list.end(), value.begin(), value.end());
}

// A parameter list: 4-byte length, the attributes, zero padding to a multiple of 4.
Bytes List(const std::vector<std::tuple<uint16_t, uint8_t, Bytes>>& attributes) {
  Bytes list(4, 0);
  for (const auto& [id, format, value] : attributes) Append(list, id, format, value);
  list.resize((list.size() + 3) / 4 * 4, 0);
  PutBe32(list.data(), uint32_t(list.size() - 4));
  return list;
}

Bytes Ascii(std::string s, size_t n) {
  s.resize(n, ' ');
  return Bytes(s.begin(), s.end());
}

class CartridgeMemoryTest : public UnitTest {
 protected:
  void SetUp() override { Make(11, 0xF2); }
  ScsiResult WriteList(const Bytes& list) {
    uint32_t n = uint32_t(list.size());
    return Out({0xDB, 0, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, list);
  }
  ScsiResult ReadAttr(uint16_t id, Bytes& data) {
    uint32_t n = uint32_t(data.size());
    return In({0xDA, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(n >> 24), uint8_t(n >> 16),
               uint8_t(n >> 8), uint8_t(n)},
              data);
  }
};

TEST_F(CartridgeMemoryTest, VolumeRecordRoundTrip) {
  // The driver's 472-byte record: 0800h-0806h and 1500h-1504h, then 3 zero bytes.
  Bytes label(160, 0);
  label[1] = 'V';
  Bytes record(128, 0);
  record[0] = 'J', record[1] = 'O', record[2] = 'V', record[3] = 1, record[7] = 120;
  record[126] = 0x12, record[127] = 0x34;
  Bytes list = List({{0x0800, 1, Ascii("ZARV", 8)},
                     {0x0801, 1, Ascii("Velarion Software", 32)},
                     {0x0802, 1, Ascii("1.0.0", 8)},
                     {0x0803, 2, label},
                     {0x0804, 1, Ascii("202612140830", 12)},
                     {0x0805, 0, {0x80}},
                     {0x0806, 1, Bytes(32, 0)},
                     {0x1500, 0, record},
                     {0x1501, 0, Bytes(8, 1)},
                     {0x1502, 0, Bytes(8, 2)},
                     {0x1503, 0, Bytes(4, 3)},
                     {0x1504, 0, Bytes(4, 4)}});
  ASSERT_EQ(list.size(), 472u);
  ASSERT_EQ(Triple(WriteList(list)), "GOOD");

  Bytes group(292);
  ASSERT_EQ(Triple(ReadAttr(0x0800, group)), "GOOD");
  EXPECT_EQ(Bytes(group.begin() + 4, group.end()), Bytes(list.begin() + 4, list.begin() + 292));
  Bytes volume(184);
  ASSERT_EQ(Triple(ReadAttr(0x1500, volume)), "GOOD");
  EXPECT_EQ(Bytes(volume.begin() + 4, volume.begin() + 181), Bytes(list.begin() + 292, list.begin() + 469));

  // The record outlives the unit and the cartridge's removal.
  drive.reset();
  drive = std::make_unique<EmulatedDrive>(ReadUnitConfig("unit0"));
  ClearAttention();
  Bytes again(140);
  ASSERT_EQ(Triple(ReadAttr(0x1500, again)), "GOOD");
  EXPECT_EQ(Bytes(again.begin() + 4, again.begin() + 137), Bytes(list.begin() + 292, list.begin() + 425));
}

TEST_F(CartridgeMemoryTest, DriveAttributesOfANewCartridge) {
  Bytes type(20), slots(28), cart(24), serial(44), rewrites(36);
  ASSERT_EQ(Triple(ReadAttr(0x0408, type)), "GOOD");
  EXPECT_EQ(type[9], 0x80);
  EXPECT_EQ(Be16(&type[15]), 0);
  ASSERT_EQ(Triple(ReadAttr(0x0D00, slots)), "GOOD");
  EXPECT_EQ(slots[9], 0);
  EXPECT_EQ(Be32(&slots[21]), 11u * 244'143'360u);  // 0D02h where the medium check reads it
  ASSERT_EQ(Triple(ReadAttr(0x1100, cart)), "GOOD");
  EXPECT_EQ((Bytes{cart[9], cart[15], cart[21]}), (Bytes{2, 1, 11}));
  ASSERT_EQ(Triple(ReadAttr(0x0401, serial)), "GOOD");
  EXPECT_EQ(Bytes(serial.begin() + 9, serial.begin() + 41), Ascii("SN-cart", 32));
  ASSERT_EQ(Triple(ReadAttr(0x0D12, rewrites)), "GOOD");
  EXPECT_EQ(Be16(&rewrites[7]), 24);
  Bytes model(32);
  ASSERT_EQ(Triple(ReadAttr(0x1104, model)), "GOOD");
  EXPECT_EQ(std::string(model.begin() + 9, model.begin() + 17), "KWC5500R");
  // A short allocation gets the head of the answer and the full available length.
  Bytes head(12);
  ASSERT_EQ(Triple(ReadAttr(0x0007, head)), "GOOD");
  EXPECT_GT(Be32(&head[0]), 8u);
  EXPECT_EQ((Bytes{head[4], head[5], head[7], head[8]}), (Bytes{0x00, 0x07, 0, 2}));
}

TEST_F(CartridgeMemoryTest, LengthRules) {
  struct Case {
    const char* what;
    uint16_t id;
    uint8_t format;
    size_t length;
    std::string expect;
  };
  const Case cases[] = {
      {"barcode of 32", 0x0806, 1, 32, "GOOD"},
      {"barcode of 31", 0x0806, 1, 31, "5/26/00"},
      {"barcode as binary", 0x0806, 0, 32, "5/26/00"},
      {"media-check record of 68", 0x1505, 0, 68, "GOOD"},
      {"media-check record of 256", 0x1505, 0, 256, "GOOD"},
      {"media-check record of 257", 0x1505, 0, 257, "5/26/00"},
      {"host area of 545", 0x15A0, 2, 545, "GOOD"},
      {"host area of 546", 0x15FF, 0, 546, "5/26/00"},
      {"write lock", 0x0D03, 0, 1, "GOOD"},
      {"medium serial (the drive's)", 0x0401, 1, 32, "5/26/00"},
      {"unknown identifier", 0x1600, 0, 4, "5/26/00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes value(c.length, 0x41);
    EXPECT_EQ(Triple(WriteList(List({{c.id, c.format, value}}))), c.expect);
    Bytes back((c.length + 12) / 4 * 4);  // the allocation the utility library uses
    if (c.expect == "GOOD") {
      ASSERT_EQ(Triple(ReadAttr(c.id, back)), "GOOD");
      EXPECT_EQ(Be16(&back[7]), c.length);
      EXPECT_EQ(back[6] & 0x03, c.format);
    }
  }
}

TEST_F(CartridgeMemoryTest, ListsAreTakenWholeAndPaddingMustBeZero) {
  Bytes mixed = List({{0x0806, 1, Ascii("BARCODE", 32)}, {0x0401, 1, Ascii("X", 32)}});
  EXPECT_EQ(Triple(WriteList(mixed)), "5/26/00");
  Bytes data(48);
  EXPECT_EQ(Triple(ReadAttr(0x0806, data)), "5/24/00");  // nothing was written

  Bytes padded = List({{0x0D00, 0, {5}}});  // 6 bytes of attribute, 2 of padding
  ASSERT_EQ(padded.size(), 12u);
  padded[11] = 1;
  EXPECT_EQ(Triple(WriteList(padded)), "5/26/00");
  padded[11] = 0;
  EXPECT_EQ(Triple(WriteList(padded)), "GOOD");
  Bytes slot(12);
  ASSERT_EQ(Triple(ReadAttr(0x0D00, slot)), "GOOD");
  EXPECT_EQ(slot[9], 5);

  // The 12-byte forms take lengths in multiples of 4 only.
  Bytes odd = List({{0x0D00, 0, {6}}});
  EXPECT_EQ(Triple(Out({0xDB, 0, 0, 0, 0, 0, 0, 0, 0, 10}, odd)), "5/24/00");
  // Length 0 deletes a host attribute.
  ASSERT_EQ(Triple(WriteList(List({{0x1580, 0, Bytes(10, 1)}}))), "GOOD");
  ASSERT_EQ(Triple(WriteList(List({{0x1580, 0, {}}}))), "GOOD");
  Bytes gone(24);
  EXPECT_EQ(Triple(ReadAttr(0x1580, gone)), "5/24/00");
}

TEST_F(CartridgeMemoryTest, AttributeListNamesEveryIdentifier) {
  ASSERT_EQ(Triple(WriteList(List({{0x1505, 0, Bytes(68, 7)}}))), "GOOD");
  Bytes list(4096);
  ScsiResult r = In({0xDA, 1, 0, 0, 0, 0, 0, 0, 0x10, 0}, list);
  ASSERT_EQ(Triple(r), "GOOD");
  std::vector<uint16_t> ids;
  for (uint32_t at = 4; at + 1 < 4 + Be32(&list[0]); at += 2) ids.push_back(Be16(&list[at]));
  EXPECT_EQ(ids.size() * 2 + 4, r.transferred);
  EXPECT_TRUE(std::ranges::is_sorted(ids));
  for (uint16_t id : {0x0007, 0x020A, 0x0401, 0x0408, 0x0D00, 0x0D03, 0x1100, 0x1105, 0x1505}) {
    EXPECT_NE(std::ranges::find(ids, id), ids.end()) << std::hex << id;
  }
}

}  // namespace
}  // namespace jov::emu::testing
