// Sector access on the machine: the one-RUB cache of readSector against the READ(10) commands the unit
// received, readBuffer, writeSector of a partly covered RUB, and the retried logical overwrite.
#include <algorithm>
#include <cstring>
#include <functional>

#include "drive_fixture.h"

namespace utillib_test {
namespace {

using jov::emu::FaultKind;
using YqeUtilityLib::DataArray;
using YqeUtilityLib::DriveCtrl;

class SectorAccess : public DriveMachine {
 protected:
  void SetUp() override {
    DriveMachine::SetUp();
    ASSERT_EQ(drive_.open(), 0u);
  }
  // The sectors straight from the unit, for comparison.
  std::vector<uint8_t> UnitSectors(uint32_t first, uint32_t count) {
    std::vector<uint8_t> bytes(size_t{count} * 2048);
    EXPECT_EQ(Drive().ReadBlocks(first, bytes).status, 0);
    return bytes;
  }
  // The next writable sector of the volume, where a write-once disc takes new data (privileged mode).
  uint32_t EnterPrivilegedModeAtNextWritable() {
    EXPECT_EQ(drive_.doPrivilegedModeProcess(), 0u);
    EXPECT_EQ(drive_.doEnterPrivilegedMode(), 0u);
    YqeUtilityLib::RWKFS_TRACK_INFORMATION track{};
    EXPECT_EQ(drive_.getVolumeTrackInformation(&track), 0u);
    uint32_t next = 0, free = 0;
    EXPECT_EQ(drive_.readTrackInformation(track.TrackId + 1, &next, &free), 0u);
    return next;
  }
  static DataArray Pattern(uint32_t sectors, uint8_t seed) {
    DataArray data(size_t{sectors} * 2048);
    for (size_t i = 0; i < data.size(); ++i) data.getArray(i, 1)[0] = static_cast<uint8_t>(seed + i / 2048);
    return data;
  }
  DriveCtrl drive_{u"E:", false};
};

TEST_F(SectorAccess, TheCacheKeepsOneRub) {
  struct Step {
    const char* name;
    uint32_t first, count;
    size_t commands;
    bool reopen;
  };
  const Step steps[] = {
      {"sectors 286-290: RUB 256 and RUB 288", 286, 5, 2, false},
      {"sector 289: RUB 288 is cached", 289, 1, 0, false},
      {"sector 261: RUB 256 again", 261, 1, 1, false},
      {"sector 262 after close and open", 262, 1, 1, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.reopen) {
      ASSERT_EQ(drive_.close(), 0u);
      ASSERT_EQ(drive_.open(), 0u);
    }
    Drive().ClearJournal();
    DataArray data;
    ASSERT_EQ(drive_.readSector(s.first, s.count, data), 0u);
    EXPECT_EQ(Commands(0x28).size(), s.commands);
    ASSERT_EQ(data.size(), size_t{s.count} * 2048);
    EXPECT_EQ(std::vector<uint8_t>(data.getArray(0, data.size()), data.getArray(0, data.size()) + data.size()),
              UnitSectors(s.first, s.count));
  }
}

TEST_F(SectorAccess, ReadBufferReadsWholeRubsIntoTheCallersArray) {
  Drive().ClearJournal();
  DataArray data;
  uint32_t offset = 0;
  ASSERT_EQ(drive_.readBuffer(296, 10, data, &offset), 0u);
  EXPECT_EQ(offset, 8u);
  ASSERT_EQ(data.size(), 32u * 2048);
  EXPECT_EQ(Commands(0x28).size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(data.getArray(0, data.size()), data.getArray(0, data.size()) + data.size()),
            UnitSectors(288, 32));
  // A failing RUB is logged and the walk goes on.
  jov::emu::Fault fault;
  fault.kind = FaultKind::kReadError;
  fault.lba = 300;
  fault.times = -1;
  Drive().AddFault(fault);
  Drive().ClearJournal();
  // A buffer used again: the failed RUB shows zeros, never what the buffer held before.
  data.resize(96 * 2048);
  std::memset(data.getArray(0, data.size()), 0xAB, data.size());
  ASSERT_EQ(drive_.readBuffer(256, 96, data, &offset), 0u);
  EXPECT_EQ(Commands(0x28).size(), 3u);
  EXPECT_EQ(data.getArray(0, 1)[0], 2) << "the RUBs before the failed one were read";
  const uint8_t* failed = data.getArray(32 * 2048, 32 * 2048);
  EXPECT_TRUE(std::all_of(failed, failed + 32 * 2048, [](uint8_t b) { return b == 0; })) << "the failed RUB";
  EXPECT_EQ(std::vector<uint8_t>(data.getArray(64 * 2048, 32 * 2048), data.getArray(64 * 2048, 32 * 2048) + 32 * 2048),
            UnitSectors(320, 32))
      << "the RUB after the failed one";
  DataArray single;
  EXPECT_EQ(drive_.readSector(290, 1, single), 0x00210009u) << "the failed RUB transferred nothing";
}

TEST_F(SectorAccess, WriteSectorZeroFillsTheRestOfAPartlyCoveredRub) {
  const uint32_t next = EnterPrivilegedModeAtNextWritable();
  ASSERT_EQ(next % 32, 0u);
  Drive().ClearJournal();
  ASSERT_EQ(drive_.writeSector(next + 8, 2, Pattern(2, 0x40)), 0u);
  DataArray back;
  ASSERT_EQ(drive_.readSector(next, 32, back), 0u);
  for (uint32_t s = 0; s < 32; ++s) {
    const uint8_t expected = s == 8 ? 0x40 : s == 9 ? 0x41 : 0;
    EXPECT_EQ(back.getArray(size_t{s} * 2048, 1)[0], expected) << "sector " << s;
    EXPECT_EQ(back.getArray(size_t{s} * 2048 + 2047, 1)[0], expected) << "sector " << s;
  }
  // A source shorter than the aligned RUB it would be written from directly is refused.
  EXPECT_EQ(ThrownCode([&] { drive_.writeSector(next + 32, 32, Pattern(31, 0)); }), 0x00FF0003u);
}

TEST_F(SectorAccess, LogicalOverWriteRetriesAfterAWriteError) {
  struct Case {
    const char* name;
    int32_t failures;
    uint32_t result;
    size_t retrySyncs;
  };
  // The driver writes a privileged caller's WRITE(10) itself and fails the request when the unit
  // refuses the write: the pass-through layer's failure.
  const Case cases[] = {{"one failure", 1, 0, 1}, {"ten failures", 10, 0x210008, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t next = EnterPrivilegedModeAtNextWritable();
    jov::emu::Fault fault;
    fault.kind = FaultKind::kWriteError;
    fault.lba = next;
    fault.count = 32;
    fault.times = c.failures;
    Drive().ClearFaults();
    Drive().AddFault(fault);
    Drive().ClearJournal();
    EXPECT_EQ(drive_.LogicalOverWrite(next, 32, Pattern(32, 7)), c.result);
    // Each failed attempt is followed by a synchronize; a successful one ends with its own.
    EXPECT_EQ(Commands(0x35).size(), c.retrySyncs + (c.result == 0 ? 1 : 0));
    EXPECT_EQ(drive_.doExitPrivilegedMode(), 0u);
  }
}

}  // namespace
}  // namespace utillib_test
