// Fault injection and the command journal; time-outs as values.
#include <fstream>

#include "host.h"

namespace jov::emu::testing {
namespace {

Fault Parse(const std::string& line) {
  std::string error;
  auto f = ParseFault(line, &error);
  EXPECT_TRUE(f) << line << ": " << error;
  return f.value_or(Fault{});
}

class Faults : public UnitTest {
 protected:
  void SetUp() override {
    Make(7, 0xE3);
    EnableWrites();
    ASSERT_EQ(Triple(Format(false)), "GOOD");
    ASSERT_EQ(Triple(Write(0, Sectors(64, 0x5A))), "GOOD");
  }
};

TEST_F(Faults, EachKindActsOnItsCommands) {
  struct Step {
    std::vector<uint8_t> cdb;
    DataDirection dir;
    size_t length;
    std::string expect;
  };
  struct Case {
    const char* fault;
    std::vector<Step> steps;
  };
  const Step tur{{0x00}, DataDirection::kNone, 0, "GOOD"};
  const Case cases[] = {
      {"sense op=00 key=2 asc=04 ascq=01",
       {{{0x00}, DataDirection::kNone, 0, "2/04/01"}, tur}},
      {"sense op=28 key=3 asc=11 ascq=00 skip=1",
       {{{0x28, 0, 0, 0, 0, 0, 0, 0, 1}, DataDirection::kIn, 2048, "GOOD"},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 1}, DataDirection::kIn, 2048, "3/11/00"},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 1}, DataDirection::kIn, 2048, "GOOD"}}},
      {"unit-attention",
       {{{0x00}, DataDirection::kNone, 0, "6/29/00"},
        {{0x00}, DataDirection::kNone, 0, "6/29/00"},
        {{0x12, 0, 0, 0, 36}, DataDirection::kIn, 36, "6/29/00"}}},
      {"port-failure op=25 times=2",
       {{{0x25}, DataDirection::kIn, 8, "transport 5"},
        {{0x25}, DataDirection::kIn, 8, "transport 5"},
        {{0x25}, DataDirection::kIn, 8, "GOOD"}}},
      {"delay op=35 seconds=100 times=-1",
       {{{0x35}, DataDirection::kNone, 0, "transport 110"}}},
      {"read-error lba=10 count=2 times=-1",
       {{{0x28, 0, 0, 0, 0, 0, 0, 0, 32}, DataDirection::kIn, 65536, "3/11/00"},
        {{0x28, 0, 0, 0, 0, 20, 0, 0, 8}, DataDirection::kIn, 16384, "GOOD"},
        {{0x2F, 0, 0, 0, 0, 11, 0, 0, 1}, DataDirection::kNone, 0, "3/11/00"}}},
      {"write-error lba=70 times=-1",
       {{{0x2A, 0, 0, 0, 0, 64, 0, 0, 32}, DataDirection::kOut, 65536, "3/0C/00"},
        {{0x2A, 0, 0, 0, 0, 64, 0, 0, 32}, DataDirection::kOut, 65536, "3/0C/00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    drive->ClearFaults();
    drive->AddFault(Parse(c.fault));
    for (const auto& s : c.steps) {
      std::vector<uint8_t> data(s.length);
      EXPECT_EQ(Triple(Send(s.cdb, s.dir, data)), s.expect);
    }
  }
  drive->ClearFaults();
  EXPECT_EQ(Triple(Send({0x00})), "GOOD");
  // Medium errors land in the drive's medium-error log.
  std::vector<uint8_t> log(132);
  ASSERT_EQ(Triple(In({0xC5}, log)), "GOOD");
  bool found = false;
  for (size_t at = 4; at < 132; at += 8) {
    if (Be32(&log[at]) == 10 && log[at + 4] == 0x28) found = log[at + 5] == 3 && log[at + 6] == 0x11;
  }
  EXPECT_TRUE(found);
}

TEST_F(Faults, ShortAnswerReportsTheResidual) {
  drive->AddFault(Parse("short op=12 length=5"));
  std::vector<uint8_t> data(36);
  ScsiResult r = In({0x12, 0, 0, 0, 36}, data);
  EXPECT_EQ(Triple(r), "GOOD");
  EXPECT_EQ(r.transferred, 5u);
  EXPECT_EQ(r.residual, 31u);
  // A buffer given for the wrong direction is left alone.
  std::vector<uint8_t> wrong(36, 0xEE);
  r = Send({0x12, 0, 0, 0, 36}, DataDirection::kOut, wrong);
  EXPECT_EQ(r.transferred, 0u);
  EXPECT_EQ(wrong, std::vector<uint8_t>(36, 0xEE));
}

// GET EVENT STATUS NOTIFICATION answers "device busy" for the fault's polls, then as before; other
// commands are not touched and do not use up the polls.
TEST_F(Faults, DeviceBusyLastsTheGivenPolls) {
  drive->AddFault(Parse("device-busy times=2"));
  std::vector<uint8_t> inquiry(36);
  EXPECT_EQ(Triple(In({0x12, 0, 0, 0, 36}, inquiry)), "GOOD");
  const std::vector<uint8_t> poll = {0x4A, 0x01, 0, 0, 0x52, 0, 0, 0, 8};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> event(8);
    EXPECT_EQ(Triple(In(poll, event)), "GOOD");
    if (i < 2) {
      EXPECT_EQ(event[2] & 0x0F, 6) << "poll " << i;
    } else {
      EXPECT_NE(event[2] & 0x0F, 6);
    }
  }
  // A poll that does not ask for the busy class is answered as without the fault.
  drive->AddFault(Parse("device-busy times=1"));
  std::vector<uint8_t> event(8);
  EXPECT_EQ(Triple(In({0x4A, 0x01, 0, 0, 0x12, 0, 0, 0, 8}, event)), "GOOD");
  EXPECT_NE(event[2] & 0x0F, 6);
}

// READ TRACK INFORMATION reports the damage bit for the fault's answers, then as before; other
// commands do not use up the answers.
TEST_F(Faults, DamagedTrackLastsTheGivenAnswers) {
  drive->AddFault(Parse("damaged-track times=1"));
  std::vector<uint8_t> inquiry(36);
  EXPECT_EQ(Triple(In({0x12, 0, 0, 0, 36}, inquiry)), "GOOD");
  const std::vector<uint8_t> track = {0x52, 0x01, 0, 0, 0, 1, 0, 0, 48, 0};
  std::vector<uint8_t> first(48), second(48);
  ASSERT_EQ(Triple(In(track, first)), "GOOD");
  ASSERT_EQ(Triple(In(track, second)), "GOOD");
  EXPECT_EQ(first[5] & 0x20, 0x20);
  EXPECT_EQ(second[5] & 0x20, 0);
  first[5] &= ~0x20;
  EXPECT_EQ(first, second) << "only the damage bit differs";
}

TEST_F(Faults, DeferredWriteErrorShowsAtTheNextSynchronize) {
  drive->AddFault(Parse("deferred-write-error lba=80 count=4"));
  ASSERT_EQ(Triple(Write(64, Sectors(32, 0x6B))), "GOOD");
  ScsiResult sync = Sync();
  EXPECT_EQ(Triple(sync), "3/0C/00");
  EXPECT_EQ(Be32(&sync.sense[3]), 80u);
  EXPECT_EQ(Triple(Sync()), "GOOD");
  std::vector<uint8_t> perf(2056);
  ASSERT_EQ(Triple(In({0xAC, 0, 0, 0, 0, 64, 0, 0, 0, 1, 2}, perf)), "GOOD");
  EXPECT_EQ(Be32(&perf[8]), 80u);  // recorded up to here
  std::vector<uint8_t> data(kSectorSize);
  EXPECT_EQ(Triple(Read(80, data)), "8/00/00");
  EXPECT_EQ(Triple(Read(79, data)), "GOOD");
}

TEST_F(Faults, TimeOutsAreValues) {
  struct Case {
    std::vector<uint8_t> cdb;
    uint32_t timeout;
    std::string expect;
  };
  const Case cases[] = {
      {{0xA6, 0, 0, 0, 3, 0, 0, 0, 4}, 10, "transport 110"},  // a disc change takes longer
      {{0xA6, 0, 0, 0, 3, 0, 0, 0, 4}, 180, "GOOD"},
      {{0xA6, 0, 0, 0, 3, 0, 0, 0, 4}, 1, "GOOD"},  // already loaded: at once
      {{0xA6, 0, 0, 0, 3, 0, 0, 0, 0}, 60, "GOOD"},
      {{0x5B, 0, 1, 0, 0, 1}, 30, "transport 110"},
      {{0x5B, 0, 1, 0, 0, 1}, 0, "GOOD"},  // no limit
  };
  ASSERT_EQ(Triple(Load(0)), "GOOD");
  for (const auto& c : cases) EXPECT_EQ(Triple(Send(c.cdb, DataDirection::kNone, {}, c.timeout)), c.expect);
}

TEST_F(Faults, FaultFileAndJournal) {
  drive->ClearJournal();
  // Faults written into the unit's file reach the unit at its next command.
  std::ofstream(UnitsDir() / "unit0" / "faults.conf") << "sense op=25 key=4 asc=44 ascq=00\n";
  std::vector<uint8_t> cap(8);
  EXPECT_EQ(Triple(In({0x25}, cap)), "4/44/00");
  EXPECT_EQ(Triple(In({0x25}, cap)), "GOOD");
  std::vector<uint8_t> block(kSectorSize * 2);
  EXPECT_TRUE(drive->ReadBlocks(0, block).Good());

  Journal j = drive->journal();
  ASSERT_EQ(j.entries().size(), 3u);
  const auto& first = j.entries()[0];
  EXPECT_EQ(first.opcode(), 0x25);
  EXPECT_EQ(first.cdbLength, 12);
  EXPECT_EQ(first.status, kStatusCheckCondition);
  EXPECT_EQ(first.sense, (Sense{4, 0x44, 0x00}));
  EXPECT_EQ(j.entries()[1].transferred, 8u);
  EXPECT_TRUE(j.entries()[2].blockPath);
  EXPECT_EQ(j.entries()[2].slot, 0);
  const std::string line = Journal::Format(first);
  EXPECT_NE(line.find(" 25 00 00 00 00 00 00 00 00 00 00 00 in 8 slot 0 -> 02 4/44/00 0"), std::string::npos)
      << line;
}

TEST(FaultText, ParsesAndFormats) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"sense op=2A key=3 asc=0C ascq=00 times=2", true},
      {"read-error lba=100 count=8 times=-1", true},
      {"power-loss after=5", true},
      {"delay op=04 seconds=200 real-ms=5", true},
      {"sense op=2A", false},          // no sense key
      {"melt op=00", false},           // unknown kind
      {"short op=12 length=x", false}, // bad number
      {"short op=12 width=3", false},  // unknown key
      {"short op=12 length", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto f = ParseFault(c.line, &error);
    EXPECT_EQ(f.has_value(), c.ok) << c.line;
    if (f) {
      std::string text = FormatFault(*f);
      auto again = ParseFault(text, &error);
      ASSERT_TRUE(again) << text;
      EXPECT_EQ(FormatFault(*again), text);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace jov::emu::testing

namespace jov::emu::testing {
namespace {

// Any CDB, any buffer: the unit answers with a well-formed result and never reaches outside the
// buffer it was given (the sanitizers watch).
TEST_F(UnitTest, ArbitraryCommandsAreHandledSafely) {
  Make(12, 0xF1);
  EnableWrites();
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  for (int op = 0; op < 256; ++op) {
    for (int round = 0; round < 12; ++round) {
      std::vector<uint8_t> cdb(1 + next() % kMaxCdbLength);
      for (auto& b : cdb) b = uint8_t(next());
      cdb[0] = uint8_t(op);
      if (round % 3 == 0) std::fill(cdb.begin() + 1, cdb.end(), 0);
      std::vector<uint8_t> data(next() % 3 == 0 ? 0 : next() % 70000);
      for (auto& b : data) b = uint8_t(next());
      auto dir = DataDirection(next() % 3);
      ScsiResult r = drive->Execute(ScsiRequest{cdb, dir, data, uint32_t(next() % 400)});
      ASSERT_LE(r.transferred, data.size());
      ASSERT_EQ(r.transferred + r.residual, data.size());
      if (r.transportError == 0 && r.status != kStatusGood) {
        ASSERT_EQ(r.senseLength, kSenseLength);
        ASSERT_EQ(r.sense[0] & 0x7F, 0x70);
      }
    }
  }
}

}  // namespace
}  // namespace jov::emu::testing
