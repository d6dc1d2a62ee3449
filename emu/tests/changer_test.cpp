// The changer: one disc at a time, slot addressing, mechanism status, unit attentions and the
// media change count; state that outlives the unit object.
#include "host.h"

namespace jov::emu::testing {
namespace {

class Changer : public UnitTest {
 protected:
  // Mechanism status: {slot, state, slots, CWP}.
  std::vector<uint32_t> Mechanism() {
    std::vector<uint8_t> a(12);
    EXPECT_EQ(Triple(In({0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 12}, a)), "GOOD");
    return {uint32_t(((a[1] & 7) << 5) | (a[0] & 0x1F)), uint32_t(a[1] >> 5), a[5], uint32_t(a[9] & 1)};
  }
};

TEST_F(Changer, EachDiscKeepsItsOwnData) {
  Make(12, 0xF2);
  EnableWrites();
  const uint32_t changes = drive->mediaChangeCount();
  EXPECT_EQ(Mechanism(), (std::vector<uint32_t>{0, 1, 11, 0}));
  for (uint8_t slot : {3, 0, 10}) {
    SCOPED_TRACE(int(slot));
    ASSERT_EQ(Triple(Load(slot)), "GOOD");
    EXPECT_EQ(Mechanism(), (std::vector<uint32_t>{slot, 1, 11, 0}));
    ASSERT_EQ(Triple(Format(false)), "GOOD");
    ASSERT_EQ(Triple(Write(0, Sectors(32, uint8_t(0xA0 + slot)))), "GOOD");
  }
  for (uint8_t slot : {3, 0, 10}) {
    ASSERT_EQ(Triple(Load(slot)), "GOOD");
    std::vector<uint8_t> data(kSectorSize);
    ASSERT_EQ(Triple(Read(0, data)), "GOOD");
    EXPECT_EQ(data[100], 0xA0 + slot);
  }
  ASSERT_EQ(Triple(Load(5)), "GOOD");
  std::vector<uint8_t> data(kSectorSize);
  EXPECT_EQ(Triple(Read(0, data)), "8/00/00");  // slot 5 was never written
  // Loads the host commands are no media changes and raise no unit attention.
  EXPECT_EQ(drive->mediaChangeCount(), changes);
  EXPECT_EQ(Triple(Send({0x00})), "GOOD");
  // The discs have their own unique ids.
  std::vector<uint8_t> id5(18), id3(18);
  ASSERT_EQ(Triple(In({0x12, 1, 0xC1, 0, 18}, id5)), "GOOD");
  ASSERT_EQ(Triple(Load(3)), "GOOD");
  ASSERT_EQ(Triple(In({0x12, 1, 0xC1, 0, 18}, id3)), "GOOD");
  EXPECT_NE(id5, id3);
  // The last written slot is the drive's to keep on a write-once cartridge.
  std::vector<uint8_t> cm(12);
  ASSERT_EQ(Triple(In({0xDA, 0, 0, 0, 0x0D, 0x00, 0, 0, 0, 12}, cm)), "GOOD");
  EXPECT_EQ(cm[9], 10);
}

TEST_F(Changer, CartridgeChangesRaiseUnitAttentionAndCount) {
  Make(9, 0xE2);
  const uint32_t first = drive->mediaChangeCount();
  ASSERT_TRUE(drive->EjectCartridge());
  EXPECT_EQ(Triple(Send({0x00})), "2/3A/00");
  Cartridge::Create(CartridgeStore() / "other", *FindMedium(0xE3), "SN-other");
  drive->InsertCartridge("other");
  EXPECT_EQ(drive->mediaChangeCount(), first + 2);
  std::vector<uint8_t> inquiry(36);
  EXPECT_EQ(Triple(In({0x12, 0, 0, 0, 36}, inquiry)), "GOOD");  // INQUIRY passes the attention by
  EXPECT_EQ(Triple(Send({0x00})), "6/28/00");
  EXPECT_EQ(Triple(Send({0x00})), "GOOD");
  EXPECT_EQ(Mechanism(), (std::vector<uint32_t>{0, 1, 12, 0}));
  // The host's removal lock: the operator's eject becomes an eject request event.
  ASSERT_EQ(Triple(Send({0x1E, 0, 0, 0, 1})), "GOOD");
  EXPECT_FALSE(drive->EjectCartridge());
  std::vector<uint8_t> ev(8);
  ASSERT_EQ(Triple(In({0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8}, ev)), "GOOD");
  EXPECT_EQ(ev[4] & 0x0F, 1);
  // A cartridge in one unit cannot be put in another.
  UnitConfig second{"unit2", 9, "", "", "", -1};
  EmulatedDrive other(second);
  EXPECT_THROW(other.InsertCartridge("other"), std::runtime_error);
  EXPECT_THROW(other.InsertCartridge("../escape"), std::invalid_argument);
  EXPECT_THROW(EmulatedDrive{second}, std::runtime_error);  // the unit is open already
}

TEST_F(Changer, WriteProtectSwitch) {
  Make(12, 0xF1);
  drive.reset();
  Cartridge(CartridgeStore() / "cart").SetWriteProtect(true);
  drive = std::make_unique<EmulatedDrive>(ReadUnitConfig("unit0"));
  ClearAttention();
  EnableWrites();
  EXPECT_EQ(Mechanism()[3], 1u);
  EXPECT_EQ(Triple(Format(false)), "7/27/01");
}

TEST_F(Changer, StateOutlivesTheUnitObject) {
  Make(10, 0xE1);
  EnableWrites();
  ASSERT_EQ(Triple(Load(7)), "GOOD");
  ASSERT_EQ(Triple(Format(false)), "GOOD");
  ASSERT_EQ(Triple(Write(0, Sectors(64, 0x3C))), "GOOD");
  drive.reset();  // closing synchronises

  UnitConfig config = ReadUnitConfig("unit0");
  EXPECT_EQ(config.cartridge, "cart");
  EXPECT_EQ(config.slot, 7);
  drive = std::make_unique<EmulatedDrive>(config);
  EXPECT_EQ(Triple(Send({0x00})), "6/29/00");  // power-on reset
  EXPECT_EQ(*drive->loadedSlot(), 7u);
  EXPECT_EQ(TrackInfo(1)[0], 64u);
  std::vector<uint8_t> data(kSectorSize);
  ASSERT_EQ(Triple(Read(63, data)), "GOOD");
  EXPECT_EQ(data[0], 0x3C);
  EXPECT_EQ(ListUnits().size(), 1u);
}

// A cartridge of small discs: every disc, the exported image and the cartridge's identity keep the
// size it was made with; sizes a disc cannot have are refused.
TEST_F(Changer, SmallDiscsKeepTheirSize) {
  constexpr uint32_t kSmall = 0x10000;
  Cartridge::Create(CartridgeStore() / "small", *FindMedium(0xE1), "SN-small", "ZARV    ", kSmall);
  UnitConfig config;
  config.name = "unit0";
  config.driveType = 10;
  config.serial = "ZV000042";
  config.cartridge = "small";
  drive = std::make_unique<EmulatedDrive>(config);
  ClearAttention();
  EnableWrites();
  for (uint8_t slot : {0, 2}) {
    SCOPED_TRACE(int(slot));
    ASSERT_EQ(Triple(Load(slot)), "GOOD");
    std::vector<uint8_t> capacities(12);
    ASSERT_EQ(Triple(In({0x23, 0, 0, 0, 0, 0, 0, 0, 12}, capacities)), "GOOD");
    EXPECT_EQ(uint32_t(capacities[4] << 24 | capacities[5] << 16 | capacities[6] << 8 | capacities[7]), kSmall);
    ASSERT_EQ(Triple(Format(false)), "GOOD");
    EXPECT_EQ(TrackInfo(1)[3], kSmall) << "one open track over the small disc";
  }
  EXPECT_EQ(drive->discSectors(), kSmall);
  drive.reset();
  const Cartridge reopened(CartridgeStore() / "small");
  EXPECT_EQ(reopened.medium().sectorsPerDisc, kSmall);
  EXPECT_EQ(std::filesystem::file_size(reopened.DiscImage(2)), uint64_t{kSmall} * kSectorSize);

  for (uint32_t bad : {Cartridge::kMinDiscSectors - 32, Cartridge::kMinDiscSectors + 1, 12'219'392u + 32}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Cartridge::Create(CartridgeStore() / ("bad" + std::to_string(bad)), *FindMedium(0xE1), "SN", "ZARV    ",
                                   bad),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace jov::emu::testing
