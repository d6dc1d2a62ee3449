// Test support: a fresh machine with one emulated unit, and a host that sends CDBs to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emu/cartridge.h"
#include "emu/drive.h"
#include "emu/scsi.h"
#include "emu/write_enable.h"
#include "testsupport/temp_machine.h"

namespace jov::emu::testing {

// Sense triple of a result, "K/AA/QQ"; "GOOD" for good status.
inline std::string Triple(const ScsiResult& r) {
  if (r.transportError) return "transport " + std::to_string(r.transportError);
  if (r.status == kStatusGood) return "GOOD";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X/%02X/%02X", r.SenseKeyOf(), r.Asc(), r.Ascq());
  return buf;
}

class UnitTest : public ::testing::Test {
 public:
  // A unit of the given type holding a new cartridge of the given medium.
  // `sectorsPerDisc`: the discs' size of a test cartridge (0: the medium's).
  void Make(uint32_t driveType, uint8_t medium, const std::string& cartridge = "cart", uint32_t sectorsPerDisc = 0) {
    Cartridge::Create(CartridgeStore() / cartridge, *FindMedium(medium), "SN-" + cartridge, "ZARV    ", sectorsPerDisc);
    UnitConfig config;
    config.name = "unit0";
    config.driveType = driveType;
    config.serial = "ZV000042";
    config.cartridge = cartridge;
    drive = std::make_unique<EmulatedDrive>(config);
    ClearAttention();
  }

  ScsiResult Send(std::vector<uint8_t> c, DataDirection dir = DataDirection::kNone,
                  std::span<uint8_t> data = {}, uint32_t timeout = 60) {
    if (c.size() < 12) c.resize(12, 0);  // the hosts pad short CDBs to 12 bytes
    return drive->Execute(ScsiRequest{c, dir, data, timeout});
  }
  ScsiResult In(std::vector<uint8_t> cdb, std::vector<uint8_t>& data) {
    return Send(cdb, DataDirection::kIn, data);
  }
  ScsiResult Out(std::vector<uint8_t> cdb, std::vector<uint8_t> data) {
    return Send(cdb, DataDirection::kOut, data);
  }
  void ClearAttention() { Send({0x03}); }

  // Challenge, then the set command with mode 2 and the value.
  void EnableWrites(uint16_t value = 6) {
    std::vector<uint8_t> ch(8);
    ASSERT_EQ(Triple(In({0xC7}, ch)), "GOOD");
    answer = WriteEnableAnswer(&ch[4]);
    ASSERT_EQ(Triple(SetEnable(2, value)), "GOOD");
  }
  ScsiResult SetEnable(uint8_t mode, uint16_t value) {
    return Send({0xC8, mode, uint8_t(value >> 8), uint8_t(value), 0, 0, answer[0], answer[1], answer[2],
                 answer[3]});
  }
  ScsiResult Load(uint8_t slot) { return Send({0xA6, 0, 0, 0, 0x03, 0, 0, 0, slot}); }
  ScsiResult Format(bool rewritable) {
    std::vector<uint8_t> list(12, 0);
    list[1] = rewritable ? 0xA0 : 0;
    list[3] = 8;
    return Send({0x04, uint8_t(rewritable ? 0x17 : 0x11)}, DataDirection::kOut, list, 180);
  }
  ScsiResult Write(uint32_t lba, const std::vector<uint8_t>& data) {
    uint16_t n = uint16_t(data.size() / kSectorSize);
    return Out({0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                uint8_t(n >> 8), uint8_t(n)},
               data);
  }
  ScsiResult Read(uint32_t lba, std::vector<uint8_t>& data) {
    uint16_t n = uint16_t(data.size() / kSectorSize);
    return In({0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
               uint8_t(n >> 8), uint8_t(n)},
              data);
  }
  ScsiResult Sync() { return Send({0x35}); }
  // Track information of a track number: {NWA, free blocks, start, size, NWA_V}.
  std::vector<uint32_t> TrackInfo(uint32_t track) {
    std::vector<uint8_t> a(48);
    EXPECT_EQ(Triple(In({0x52, 1, uint8_t(track >> 24), uint8_t(track >> 16), uint8_t(track >> 8),
                         uint8_t(track), 0, 0, 48},
                        a)),
              "GOOD");
    return {Be32(&a[12]), Be32(&a[16]), Be32(&a[8]), Be32(&a[24]), uint32_t(a[7] & 1)};
  }
  static std::vector<uint8_t> Sectors(uint32_t n, uint8_t fill) {
    return std::vector<uint8_t>(size_t(n) * kSectorSize, fill);
  }

  jov::testing::TempMachine machine;  // first: the unit and its files live inside it
  std::unique_ptr<EmulatedDrive> drive;
  std::array<uint8_t, 4> answer{};
};

}  // namespace jov::emu::testing
