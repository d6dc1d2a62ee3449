// Drive-unit commands through drive control on the machine: the command block, lengths and time-out
// the unit received, the result the library made of the answer, and what faults of the unit become.
#include <functional>

#include "drive_fixture.h"

namespace utillib_test {
namespace {

using jov::emu::FaultKind;
using YqeUtilityLib::AlarmCode;
using YqeUtilityLib::DriveCtrl;
using YqeUtilityLib::HoursMeterRecord;

class DriveUnitCommands : public DriveMachine {
 protected:
  void SetUp() override {
    DriveMachine::SetUp();
    ASSERT_EQ(drive_.open(), 0u);
    Drive().ClearJournal();
  }
  DriveCtrl drive_{u"E:", false};
};

struct CommandCase {
  const char* name;
  std::function<uint32_t(DriveCtrl&)> run;
  uint8_t opcode;
  std::vector<uint8_t> cdb;  // the block's first bytes
  uint8_t cdbLength;
  uint32_t dataLength;
  uint32_t timeout;
};

TEST_F(DriveUnitCommands, CommandBlocksLengthsAndTimeOuts) {
  const CommandCase cases[] = {
      {"READ FORMAT CAPACITIES", [](DriveCtrl& d) { bool b = true; auto r = d.checkBlankDisc(&b); return r ? r : b; },
       0x23, {0x23, 0, 0, 0, 0, 0, 0, 0, 12}, 12, 12, 60},
      {"READ CAPACITY", [](DriveCtrl& d) { uint32_t n = 0; auto r = d.getN(&n); return r ? r : n == 0; },
       0x25, {0x25, 0}, 12, 8, 60},
      {"READ DISC INFORMATION", [](DriveCtrl& d) { uint32_t s = 9; auto r = d.getDiscStatus(&s); return r ? r : s > 3; },
       0x51, {0x51, 0, 0, 0, 0, 0, 0, 0, 240}, 12, 240, 60},
      {"READ TRACK INFORMATION", [](DriveCtrl& d) { uint32_t a = 0, b = 0; return d.readTrackInformation(1, &a, &b); },
       0x52, {0x52, 1, 0, 0, 0, 1, 0, 0, 48}, 12, 48, 60},
      {"MECHANISM STATUS", [](DriveCtrl& d) { uint32_t s = 9, n = 0, m = 0; auto r = d.getMechanismStatus(&s, &n, &m); return r ? r : (s != 0 || m != 1); },
       0xBD, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8}, 12, 8, 60},
      {"OPC resources", [](DriveCtrl& d) { uint16_t c = 0; return d.getOpcResourceCount(&c); },
       0xD5, {0xD5, 0}, 12, 16, 60},
      {"alarm", [](DriveCtrl& d) { AlarmCode a; return d.getAlarmCode(&a); }, 0xC3, {0xC3, 0}, 12, 336, 60},
      {"hours meter", [](DriveCtrl& d) { HoursMeterRecord h; auto r = d.getHoursMeter(&h, 1); return r ? r : h.words[0] == 0; },
       0xC4, {0xC4, 0x04, 0, 0, 0, 0, 0, 0, 0, 120}, 12, 120, 60},
      {"log size", [](DriveCtrl& d) { uint16_t s = 0; return d.getLogSize(&s); }, 0xE0, {0xE0}, 12, 8, 360},
      {"REPORT LUNS", [](DriveCtrl& d) { uint32_t l = 0; auto r = d.getLunsListLength(&l); return r ? r : l != 8; },
       0xA0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 12, 256, 60},
      {"write protect attribute", [](DriveCtrl& d) { uint8_t s = 0xEE; auto r = d.getWriteProtect(&s); return r ? r : s == 0xEE; },
       0x8C, {0x8C, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0x03, 0, 0, 0, 12}, 16, 12, 60},
      {"medium serial number", [](DriveCtrl& d) { std::string s; auto r = d.getMediumSerialNumber(&s); return r ? r : s != "SN-f0"; },
       0x8C, {0x8C, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 44}, 16, 44, 60},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Drive().ClearJournal();
    EXPECT_EQ(c.run(drive_), 0u);
    const auto sent = Commands(c.opcode);
    ASSERT_EQ(sent.size(), 1u);
    const auto& e = sent[0];
    EXPECT_EQ(e.cdbLength, c.cdbLength);
    for (size_t i = 0; i < c.cdb.size(); ++i) EXPECT_EQ(e.cdb[i], c.cdb[i]) << "CDB byte " << i;
    EXPECT_EQ(e.dataLength, c.dataLength);
    EXPECT_EQ(e.timeoutSeconds, c.timeout);
  }
}

TEST_F(DriveUnitCommands, UnitAttentionIsSentAgainAfterAPause) {
  AddFault(FaultKind::kUnitAttention, 0x00, 1);
  bool present = false;
  EXPECT_EQ(drive_.checkMediaExist(&present), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(Commands(0x00).size(), 2u);

  Drive().ClearJournal();
  AddFault(FaultKind::kUnitAttention, 0x25, -1);
  uint32_t last = 0;
  EXPECT_EQ(drive_.getN(&last), 0x110400u) << "the CHECK CONDITION status after the last retry";
  EXPECT_EQ(Commands(0x25).size(), 11u);
  Drive().ClearFaults();
  // Without a medium the command reports absence, not a failure.
  AddFault(FaultKind::kSense, 0x00, 1);
  EXPECT_EQ(drive_.checkMediaExist(&present), 0u);
  EXPECT_FALSE(present);
}

TEST_F(DriveUnitCommands, ShortAnswersAndPortFailures) {
  struct Case {
    const char* name;
    FaultKind kind;
    uint8_t opcode;
    uint32_t length;
    std::function<uint32_t(DriveCtrl&)> run;
    uint32_t code;
  };
  const Case cases[] = {
      {"short READ CAPACITY", FaultKind::kShortAnswer, 0x25, 4, [](DriveCtrl& d) { uint32_t n; return d.getN(&n); }, 0x210009},
      {"short alarm", FaultKind::kShortAnswer, 0xC3, 2, [](DriveCtrl& d) { AlarmCode a; return d.getAlarmCode(&a); }, 0x21000C},
      {"short hours meter", FaultKind::kShortAnswer, 0xC4, 40, [](DriveCtrl& d) { HoursMeterRecord h; return d.getHoursMeter(&h, 0); }, 0x21000C},
      {"short attribute", FaultKind::kShortAnswer, 0x8C, 9, [](DriveCtrl& d) { uint8_t s; return d.getWriteProtect(&s); }, 0x210009},
      {"port failure", FaultKind::kPortFailure, 0x25, 0, [](DriveCtrl& d) { uint32_t n; return d.getN(&n); }, 0x210008},
      {"port failure, maintenance", FaultKind::kPortFailure, 0xE0, 0, [](DriveCtrl& d) { uint16_t s; return d.getLogSize(&s); }, 0x21000B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive().ClearFaults();
    AddFault(c.kind, c.opcode, 1, c.length);
    EXPECT_EQ(c.run(drive_), c.code);
  }
}

}  // namespace
}  // namespace utillib_test
