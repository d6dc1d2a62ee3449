// Cartridges whose disc another system formatted (mkudffs): a UDF 2.60 write-once disc recorded in one
// track, as a recorder leaves it, and a UDF 2.01 rewritable disc. The machine refuses each with the
// reason a disc this system did not format gets, says so in its status without calling the volume
// mounted, and never writes on it.
#include <sstream>

#include "host/fuse_bridge.h"
#include "host_fixture.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "testing/edited_cartridge.h"
#include "testing/foreign_image.h"

namespace {

class ForeignDiscTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    if (!foreign::MkudffsAvailable()) GTEST_SKIP() << "mkudffs (udftools) is not installed";
    struct Made {
      const char* cartridge;
      uint8_t medium;
      const char* mediaType;
      const char* revision;
    };
    for (const Made& c : {Made{"wo", 0xF1, "bdr", "2.60"}, Made{"re", 0xE2, "hd", "2.01"}}) {
      MakeEditedCartridge(c.cartridge, c.medium, [&](jov::emu::Cartridge& made) {
        ASSERT_EQ(foreign::FormatDisc(made, c.mediaType, c.revision, 1), "");
      });
    }
    MakeUnit("unit0", "ZV000042", "wo");
    MakeUnit("unit1", "ZV000043", "re", 7);
    Boot();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
  }
  void TearDown() override {
    bridge_.reset();
    HostFixture::TearDown();
  }

  std::unique_ptr<jov::host::FuseBridge> bridge_;
};

TEST_F(ForeignDiscTest, EachForeignDiscIsRefusedWithItsReasonAndLeftAsItIs) {
  const std::string status = machineKernel_->StatusText();
  std::istringstream lines(status);
  int refused = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("volume mounted"), std::string::npos);
    EXPECT_NE(line.find(" volume refused, mount point "), std::string::npos);
    EXPECT_NE(line.find("answers ENODEV (refused: The volume cannot be mounted. It is not possible to write because the "
                        "media is not supported for write. (status "),
              std::string::npos);
    ++refused;
  }
  EXPECT_EQ(refused, 2) << status;
  // Nothing was recorded on either disc.
  for (const auto& unit : machineKernel_->units()) {
    auto& drive = dynamic_cast<jov::storage::EmulatedUnit&>(jov::storage::UnitOf(unit.device)).drive();
    const jov::emu::Journal journal = drive.journal();
    for (const auto& e : journal.entries()) {
      for (uint8_t recording : {0x04, 0x2A, 0xAA, 0x2E, 0x53, 0x5B}) EXPECT_NE(e.opcode(), recording) << unit.name;
    }
  }
}

}  // namespace
