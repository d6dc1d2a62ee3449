// The error reporting window a unit is configured with: kept in unit.conf, answered in mode page
// 01h from power-on and after a reset, changed for the session by MODE SELECT.
#include "host.h"

namespace jov::emu::testing {
namespace {

class ErrorWindow : public UnitTest {
 protected:
  uint32_t Window() {
    std::vector<uint8_t> page(16);
    EXPECT_EQ(Triple(In({0x1A, 0, 0x01, 0, 16}, page)), "GOOD");
    return (uint32_t{page[13]} << 16) | (uint32_t{page[14]} << 8) | page[15];
  }
};

TEST_F(ErrorWindow, TheConfiguredWindowIsKeptAndAnswered) {
  Cartridge::Create(CartridgeStore() / "cart", *FindMedium(0xF1), "SN-cart");
  UnitConfig config;
  config.name = "unit0";
  config.driveType = 12;
  config.serial = "ZV000042";
  config.cartridge = "cart";
  config.errorReportingWindow = 0x9000;
  WriteUnitConfig(config);
  EXPECT_EQ(ReadUnitConfig("unit0").errorReportingWindow, 0x9000u);
  drive = std::make_unique<EmulatedDrive>(ReadUnitConfig("unit0"));
  ClearAttention();
  EXPECT_EQ(Window(), 0x9000u);

  // No window configured: the line goes and the unit answers 0.
  config.errorReportingWindow = 0;
  drive.reset();
  WriteUnitConfig(config);
  EXPECT_EQ(ReadUnitConfig("unit0").errorReportingWindow, 0u);
  drive = std::make_unique<EmulatedDrive>(ReadUnitConfig("unit0"));
  ClearAttention();
  EXPECT_EQ(Window(), 0u);
}

}  // namespace
}  // namespace jov::emu::testing
