// Vendor commands: the write-enable challenge, firmware download, drive logs and restart.
#include <fstream>

#include "base/time.h"
#include "host.h"

namespace jov::emu::testing {
namespace {

TEST(WriteEnableAnswer, DependsOnEveryChallengeByte) {
  const uint8_t base[4] = {0x12, 0x34, 0x56, 0x78};
  const auto answer = WriteEnableAnswer(base);
  static_assert(WriteEnableAnswer(std::array<uint8_t, 4>{1, 2, 3, 4}.data())[0] ==
                WriteEnableAnswer(std::array<uint8_t, 4>{1, 2, 3, 4}.data())[0]);
  for (int i = 0; i < 4; ++i) {
    uint8_t other[4] = {0x12, 0x34, 0x56, 0x78};
    other[i] ^= 1;
    EXPECT_NE(WriteEnableAnswer(other), answer) << i;
  }
}

// An identity override in unit.conf: INQUIRY names another vendor, product and device type, the unit
// still behaves as its drive type, and the override survives the unit object.
TEST_F(UnitTest, IdentityOverrideFromUnitConf) {
  Make(12, 0xF2);
  drive.reset();
  UnitConfig config = ReadUnitConfig("unit0");
  config.vendor = "QORVEN";
  config.product = "QRX-T2";
  config.deviceType = 0;
  WriteUnitConfig(config);
  drive = std::make_unique<EmulatedDrive>(ReadUnitConfig("unit0"));
  std::vector<uint8_t> a(36);
  ASSERT_EQ(Triple(In({0x12, 0, 0, 0, 36}, a)), "GOOD");
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 32), "QORVEN  QRX-T2          ");
  EXPECT_EQ(drive->model().driveType, 12u);
  EXPECT_EQ(ReadUnitConfig("unit0").product, "QRX-T2");

  config.product = "A-PRODUCT-NAME-LONGER-THAN-16";
  EXPECT_THROW(EmulatedDrive{config}, std::invalid_argument);
}

// Lines that other readers of unit.conf own (the storage backend, the drive letter) survive the unit's
// own rewrites; a cleared identity override goes.
TEST_F(UnitTest, RewritesKeepTheLinesOfOtherReaders) {
  Make(12, 0xF2);
  drive.reset();
  const auto file = UnitsDir() / "unit0" / "unit.conf";
  std::ofstream(file, std::ios::app) << "letter=F\nbackend=emulated\n";
  UnitConfig config = ReadUnitConfig("unit0");
  config.vendor = "QORVEN";
  WriteUnitConfig(config);
  config.vendor.clear();
  config.cartridge.clear();
  WriteUnitConfig(config);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("letter=F\n"), std::string::npos) << text;
  EXPECT_NE(text.find("backend=emulated\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("vendor="), std::string::npos) << text;
  EXPECT_NE(text.find("cartridge=\n"), std::string::npos) << text;
}

class Vendor : public UnitTest {
 protected:
  void SetUp() override { Make(11, 0xF2); }
  // One firmware chunk as the utility library sends it.
  ScsiResult Chunk(uint32_t offset, std::vector<uint8_t> data) {
    data.resize(0x8000, 0);
    return Out({0x3B, uint8_t(0x02 | ((offset >> 24) & 7) << 5), 0x01, uint8_t(offset >> 16), uint8_t(offset >> 8),
                uint8_t(offset), 0x00, 0x80, 0x00, 0x80},
               data);
  }
  ScsiResult Mode(uint8_t mode) { return Send({0x3B, mode, 0x01, 0, 0, 0, 0, 0, 0, 0x80}); }
  std::string Revision() {
    std::vector<uint8_t> a(36);
    EXPECT_EQ(Triple(In({0x12, 0, 0, 0, 36}, a)), "GOOD");
    return std::string(a.begin() + 32, a.end());
  }
  ScsiResult Restart() { return Send({0xDC, 1, 0, 0, 'Z', 'V', '0', '0', '0', '0', '4', '2'}, {}, {}, 360); }
};

TEST_F(Vendor, FirmwareDownloadStateMachine) {
  std::vector<uint8_t> image(70000, 0xEE);
  std::copy_n("ZVFW2.00", 8, image.begin());
  ASSERT_EQ(Triple(Mode(0x04)), "GOOD");
  for (uint32_t offset = 0; offset < image.size(); offset += 0x8000) {
    auto end = image.begin() + std::min<size_t>(image.size(), offset + 0x8000);
    ASSERT_EQ(Triple(Chunk(offset, std::vector<uint8_t>(image.begin() + offset, end))), "GOOD");
  }
  EXPECT_EQ(Triple(Chunk(0, {})), "5/24/00");  // out of order
  ASSERT_EQ(Triple(Mode(0x05)), "GOOD");
  std::vector<std::vector<uint8_t>> progress;
  for (int polls = 0;; ++polls) {
    ASSERT_LT(polls, 20);
    ScsiResult r = Mode(0x01);
    if (r.Good()) break;
    ASSERT_EQ(Triple(r), "2/80/00");
    progress.push_back({r.sense[3], r.sense[4], r.sense[5]});
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), (std::vector<uint8_t>{0, 0, 0}));  // preparing
  EXPECT_EQ(progress.back()[0], 1);                             // writing: total, done
  EXPECT_EQ(progress.back()[1], progress.size() - 1);
  EXPECT_EQ(Revision(), "1.06");
  ASSERT_EQ(Triple(Restart()), "GOOD");
  EXPECT_EQ(Revision(), "2.00");
  EXPECT_EQ(Triple(Send({0x00})), "6/29/00");
  EXPECT_EQ(ReadUnitConfig("unit0").revision, "2.00");
}

TEST_F(Vendor, RefusedImageReportsItsCode) {
  ASSERT_EQ(Triple(Mode(0x04)), "GOOD");
  ASSERT_EQ(Triple(Chunk(0, std::vector<uint8_t>(16, 0x01))), "GOOD");
  ASSERT_EQ(Triple(Mode(0x05)), "GOOD");
  ScsiResult r = Mode(0x01);
  ASSERT_EQ(Triple(r), "3/73/04");
  int code = (r.sense[3] << 12) + (r.sense[4] << 8) + (r.sense[5] << 4) + r.sense[6];
  EXPECT_EQ(code, 0x1234);
  EXPECT_EQ(Triple(Mode(0x05)), "5/2C/00");  // the transfer is over
}

TEST_F(Vendor, AlarmCarriesTheDriveClock) {
  jov::ManualClock clock(jov::kUnixEpochAsFileTime);
  std::vector<uint8_t> seconds(12, 0);
  PutBe32(seconds.data(), 100);
  ASSERT_EQ(Triple(Out({0xCF, 0, 0, 0, 0, 0, 0, 0, 12, 0}, seconds)), "GOOD");
  clock.Advance(50 * jov::kTicksPerSecond);
  ASSERT_EQ(Triple(Send({0xDC, 1, 1, 0x07, 'Z', 'V', '0', '0', '0', '0', '4', '2'})), "GOOD");
  std::vector<uint8_t> alarm(336);
  ASSERT_EQ(Triple(In({0xC3}, alarm)), "GOOD");
  EXPECT_EQ(alarm[2], 0x07);
  EXPECT_EQ(Be32(&alarm[4]), 150u);
  ASSERT_EQ(Triple(Send({0xDC, 1, 2, 0, 'Z', 'V', '0', '0', '0', '0', '4', '2'})), "GOOD");
  ASSERT_EQ(Triple(In({0xC3}, alarm)), "GOOD");
  EXPECT_EQ(Be32(&alarm[0]), 0u);
}

TEST_F(Vendor, DriveLogComesInChunks) {
  for (int i = 0; i < 1500; ++i) Send({0x00});
  std::vector<uint8_t> size(8);
  ASSERT_EQ(Triple(In({0xDD}, size)), "GOOD");
  const uint16_t chunks = Be16(&size[2]);
  ASSERT_GE(chunks, 2);
  std::string log;
  for (uint16_t i = 0; i < chunks; ++i) {
    std::vector<uint8_t> chunk(65536);
    ScsiResult r = In({0xDE}, chunk);
    ASSERT_EQ(Triple(r), "GOOD");
    log.append(chunk.begin(), chunk.begin() + r.transferred);
  }
  std::vector<uint8_t> more(65536);
  EXPECT_EQ(Triple(In({0xDE}, more)), "5/2C/00");
  EXPECT_NE(log.find(" 00 00 00 00 00 00 00 00 00 00 00 00 none 0 slot 0 -> 00 0/00/00 0\n"), std::string::npos);
}

}  // namespace
}  // namespace jov::emu::testing
