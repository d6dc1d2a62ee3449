// Sector reads and writes of the disc in the drive, and flushes, through read, write and flush IRPs.
#include "fixture.h"

namespace jov::storage::testing {
namespace {

std::vector<uint8_t> Pattern(size_t sectors, uint8_t seed) {
  std::vector<uint8_t> data(sectors * 2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(seed + i * 7 + i / 2048);
  return data;
}

TEST_F(StorageTest, SectorsWrittenAreReadBack) {
  Make(9, 0xE2);  // a generation-2 unit records on rewritable discs
  PrepareWrites();
  std::vector<uint8_t> data = Pattern(16, 3);
  Sent sent = Transfer(IRP_MJ_WRITE, 4352LL * 2048, data.data(), ULONG(data.size()));
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(sent.information, data.size());

  std::vector<uint8_t> back(data.size());
  sent = Transfer(IRP_MJ_READ, 4352LL * 2048, back.data(), ULONG(back.size()));
  ASSERT_EQ(sent.status, STATUS_SUCCESS);
  EXPECT_EQ(sent.information, back.size());
  EXPECT_EQ(back, data);
  // The bytes are on the disc, where the unit reads them.
  std::vector<uint8_t> direct(2048);
  ASSERT_TRUE(drive->ReadBlocks(4352 + 15, direct).Good());
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), data.end() - 2048));

  EXPECT_EQ(Transfer(IRP_MJ_FLUSH_BUFFERS, 0, nullptr, 0).status, STATUS_SUCCESS);
  const emu::Journal journal = drive->journal();
  EXPECT_EQ(journal.entries().back().opcode(), 0x35);
}

TEST_F(StorageTest, UnitRefusalsBecomeStatuses) {
  Make(9, 0xE2);  // a generation-2 unit records on rewritable discs
  std::vector<uint8_t> sector(2048);
  // An unformatted rewritable disc cannot be read; nor written before writes are enabled.
  EXPECT_EQ(Transfer(IRP_MJ_READ, 0, sector.data(), 2048).status, STATUS_DEVICE_NOT_READY);
  PrepareWrites();
  const LONGLONG end = LONGLONG(drive->discSectors()) * 2048;
  EXPECT_EQ(Transfer(IRP_MJ_READ, end, sector.data(), 2048).status, STATUS_NONEXISTENT_SECTOR);
  drive->ClearFaults();
  emu::Fault fault;
  fault.kind = emu::FaultKind::kReadError;
  fault.lba = 7;
  drive->AddFault(fault);
  EXPECT_EQ(Transfer(IRP_MJ_READ, 7 * 2048, sector.data(), 2048).status, STATUS_DEVICE_DATA_ERROR);
}

TEST_F(StorageTest, MisplacedTransfersAreRefused) {
  Make(9, 0xE2);  // a generation-2 unit records on rewritable discs
  PrepareWrites();
  std::vector<uint8_t> buffer(4096);
  struct Case {
    LONGLONG offset;
    ULONG length;
  };
  for (const Case& c : {Case{1, 2048}, Case{2048, 100}, Case{-2048, 2048}, Case{0x7FFFFFFFFFFFF800LL, 2048},
                        Case{LONGLONG(UINT32_MAX) * 2048, 4096}}) {
    SCOPED_TRACE(c.offset);
    const size_t commands = drive->journal().entries().size();
    for (UCHAR major : {IRP_MJ_READ, IRP_MJ_WRITE}) {
      EXPECT_EQ(Transfer(major, c.offset, buffer.data(), c.length).status, STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(drive->journal().entries().size(), commands);
  }
}

}  // namespace
}  // namespace jov::storage::testing
