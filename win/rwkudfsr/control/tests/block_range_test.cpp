// The writer's block ranges through ZwFsControlFile on a mounted formatted cartridge: the reserve
// answers with the disc address in place, the verify reads the range back on the drive, the scan
// reads the range and fails where it cannot, and the refusals change nothing.
#include <gtest/gtest.h>

#include "testing/writer_request_fixture.h"

namespace {

class BlockRangeTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
    MakePrivileged();
  }
  HANDLE volume_ = nullptr;
};

// Recorded sectors of the formatted disc: the metadata file's main copy.
constexpr ULONG kRecordedBlock = formatted::kMainRun;

TEST_F(BlockRangeTest, ReserveAnswersTheDiscAddressInPlace) {
  RWKFS_BLOCK_RANGE range{0, 0x20000, 64};
  drive_->ClearJournal();
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_RESERVE_WRITE_RANGE, &range, sizeof(range)).status, STATUS_SUCCESS);
  EXPECT_EQ(range.BlockOffset, 0x20000u + 4096);
  EXPECT_EQ(range.NumberOfBlocks, 64u);
  EXPECT_EQ(Commands(0xD2), 1u) << "one reserve command";
}

TEST_F(BlockRangeTest, VerifyReadsTheRangeBackUnlessTheDriveVerifiesItsWrites) {
  vcb_->VerifyOnWrite = 0;
  RWKFS_BLOCK_RANGE range{0, kRecordedBlock, 16};
  drive_->ClearJournal();
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_VERIFY_RANGE, &range, sizeof(range)).status, STATUS_SUCCESS);
  ASSERT_EQ(Commands(0x2F), 1u);
  for (const auto& e : Journal()) {
    if (e.opcode() != 0x2F) continue;
    EXPECT_EQ(uint32_t{e.cdb[2]} << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5], kRecordedBlock + 4096);
    EXPECT_EQ(e.cdb[7] << 8 | e.cdb[8], 16);
  }

  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = kRecordedBlock + 4096 + 5;
  fault.times = -1;
  drive_->AddFault(fault);
  EXPECT_FALSE(NT_SUCCESS(Fsctl(volume_, RWKFSCTL_VERIFY_RANGE, &range, sizeof(range)).status));

  vcb_->VerifyOnWrite = 1;
  drive_->ClearJournal();
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_VERIFY_RANGE, &range, sizeof(range)).status, STATUS_SUCCESS);
  EXPECT_EQ(Commands(0x2F), 0u);
}

// Each refusal: its status, no drive command, the record as the caller sent it.
TEST_F(BlockRangeTest, RefusalsSendNoCommandAndLeaveTheRecord) {
  struct Case {
    const char* name;
    ULONG code;
    RWKFS_BLOCK_RANGE range;
    ULONG length;
    bool nullInput;
    bool privileged;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"short input", RWKFSCTL_RESERVE_WRITE_RANGE, {0, 0, 32}, 11, false, true, STATUS_ACCESS_DENIED},
      {"null input", RWKFSCTL_RESERVE_WRITE_RANGE, {0, 0, 32}, 12, true, true, STATUS_INVALID_PARAMETER},
      {"null verify", RWKFSCTL_VERIFY_RANGE, {0, 0, 32}, 12, true, true, STATUS_INVALID_PARAMETER},
      {"not privileged", RWKFSCTL_RESERVE_WRITE_RANGE, {0, 0, 32}, 12, false, false, STATUS_ACCESS_DENIED},
      {"verify not privileged", RWKFSCTL_VERIFY_RANGE, {0, 0, 32}, 12, false, false, STATUS_ACCESS_DENIED},
      {"offset wraps", RWKFSCTL_RESERVE_WRITE_RANGE, {0, 0xFFFFF000, 32}, 12, false, true, STATUS_INVALID_PARAMETER},
      {"end wraps", RWKFSCTL_RESERVE_WRITE_RANGE, {0, 0xFFFFE000, 0x2000}, 12, false, true, STATUS_INVALID_PARAMETER},
      {"verify wraps", RWKFSCTL_VERIFY_RANGE, {0, 0xFFFFF000, 32}, 12, false, true, STATUS_INVALID_PARAMETER},
      {"verify no zone", RWKFSCTL_VERIFY_RANGE, {-1, kRecordedBlock, 32}, 12, false, true, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePrivileged(c.privileged);
    RWKFS_BLOCK_RANGE range = c.range;
    drive_->ClearJournal();
    const ULONG nwa = vcb_->NWA;
    EXPECT_EQ(Fsctl(volume_, c.code, c.nullInput ? nullptr : &range, c.length).status, c.status);
    EXPECT_EQ(Commands(0xD2) + Commands(0x2F), 0u);
    EXPECT_EQ(range.BlockOffset, c.range.BlockOffset);
    EXPECT_EQ(vcb_->NWA, nwa);
  }
  // A file handle is not the volume's.
  MakePrivileged();
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\r.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  RWKFS_BLOCK_RANGE range{0, 0, 32};
  EXPECT_EQ(Fsctl(file, RWKFSCTL_RESERVE_WRITE_RANGE, &range, sizeof(range)).status, STATUS_ACCESS_DENIED);
}

// The scan reads the range from the disc of its zone: a readable range is answered valid and zero, an
// unreadable one fails with the read error.
TEST_F(BlockRangeTest, ScanReadsTheRangeAndFailsWithTheReadError) {
  MakePrivileged(false);
  // The main copy of the metadata file is recorded.
  constexpr ULONG kRecorded = formatted::kMetaSectors;
  RWKFS_BLOCK_RANGE range{0, kRecordedBlock, kRecorded};
  UCHAR result[16];
  std::fill(std::begin(result), std::end(result), 0xAA);
  drive_->ClearJournal();
  const auto reply = Fsctl(volume_, RWKFSCTL_SCAN_RANGE, &range, sizeof(range), result, sizeof(result));
  EXPECT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 16u);
  EXPECT_EQ(result[0], 0xF0);
  EXPECT_EQ(result[1], 0xAA) << "the reserved bytes stay the caller's";
  EXPECT_EQ(result[3], 0xAA);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(result[i], 0) << i;
  bool read = false;
  for (const auto& e : Journal()) {
    const uint32_t lba = uint32_t{e.cdb[2]} << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5];
    read = read || ((e.opcode() == 0x28 || e.opcode() == 0xA8) && lba == kRecordedBlock + 4096);
  }
  EXPECT_TRUE(read) << "the range is read from the disc";

  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = kRecordedBlock + 4096 + kRecorded - 8;
  fault.times = -1;
  drive_->AddFault(fault);
  std::fill(std::begin(result), std::end(result), 0xAA);
  const NTSTATUS failed = Fsctl(volume_, RWKFSCTL_SCAN_RANGE, &range, sizeof(range), result, sizeof(result)).status;
  EXPECT_EQ(RtlNtStatusToDosError(failed), ERROR_CRC) << std::hex << failed;
  EXPECT_EQ(result[0], 0xAA) << "no answer for an unreadable range";
  range.NumberOfBlocks = kRecorded - 8;
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SCAN_RANGE, &range, sizeof(range), result, sizeof(result)).status, STATUS_SUCCESS);

  const struct {
    const char* name;
    RWKFS_BLOCK_RANGE range;
    ULONG input, output;
    NTSTATUS status;
  } refusals[] = {
      {"no zone", {-1, kRecordedBlock, 16}, 12, 16, STATUS_INVALID_PARAMETER},
      {"zone past the cartridge", {static_cast<LONG>(vcb_->TotalNumberOfDiscs), kRecordedBlock, 16}, 12, 16,
       STATUS_INVALID_PARAMETER},
      {"range wraps", {0, 0xFFFFF000, 32}, 12, 16, STATUS_INVALID_PARAMETER},
      {"short output", {0, kRecordedBlock, 16}, 12, 15, STATUS_BUFFER_TOO_SMALL},
      {"short input", {0, kRecordedBlock, 16}, 11, 16, STATUS_BUFFER_TOO_SMALL},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    range = c.range;
    EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SCAN_RANGE, &range, c.input, result, c.output).status, c.status);
  }
}

// On a rewritable disc the reserve may not start behind the next writable address, where recorded
// data lies, nor run past the partition; the writer is told the address to use instead. (The volume's
// state is set as a rewritable mount leaves it.)
TEST_F(BlockRangeTest, RewritableReserveBehindTheNextWritableAddressOrPastThePartitionIsRefused) {
  vcb_->IsREMedium = 1;
  vcb_->NWA = 0x9000;
  vcb_->PhysicalPartition.StartLsn = 4096;
  vcb_->PhysicalPartition.LenSects = 0x10000;
  const RWKFS_BLOCK_RANGE cases[] = {{0, 0x9000 - 4096 - 32, 32}, {0, 0x10000 - 32, 64}};
  for (const RWKFS_BLOCK_RANGE& c : cases) {
    RWKFS_BLOCK_RANGE range = c;
    drive_->ClearJournal();
    EXPECT_EQ(Fsctl(volume_, RWKFSCTL_RESERVE_WRITE_RANGE, &range, sizeof(range)).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(range.BlockOffset, 0x9000u) << "the address to use instead";
    EXPECT_EQ(vcb_->NWA, 0x9000u);
    EXPECT_EQ(Commands(0xD2), 0u);
  }
}

}  // namespace
