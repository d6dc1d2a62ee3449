// The drive primitives of the format over the storage device and an emulated unit: what reaches the
// unit (its journal) and what the primitives make of its answers.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>

#include "emu/faults.h"
#include "format/format.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins_dispatch.h"

namespace {

constexpr uint8_t kVerify10 = 0x2F, kWrite10 = 0x2A, kLoad = 0xA6, kTrackInfo = 0x52, kSync = 0x35;

class FormatIoTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    vcb_->MaxWriteMetaRetry = 2;
  }
  // A formatted write-once disc in slot 0.
  void WriteOnce() {
    MakeDrive(8, 0xE1, 0);
    FormatWriteOnce();
  }
  std::vector<jov::emu::JournalEntry> Commands(uint8_t opcode) const {
    std::vector<jov::emu::JournalEntry> found;
    for (const auto& entry : Journal()) {
      if (entry.opcode() == opcode) found.push_back(entry);
    }
    return found;
  }
  void Inject(const std::string& line) {
    std::string error;
    const auto fault = jov::emu::ParseFault(line, &error);
    ASSERT_TRUE(fault) << line << ": " << error;
    drive_->AddFault(*fault);
  }
  IO_STATUS_BLOCK iosb_{};
};

// A range of more than 0xFFFF blocks is verified whole, in pieces the 16-bit count can carry.
TEST_F(FormatIoTest, VerifySplitsLongRanges) {
  MakeDrive(8, 0xE2, 0);  // a formatted rewritable disc reads back whole
  FormatRewritable();
  struct Case {
    ULONG blocks;
    std::vector<uint32_t> counts;
  } cases[] = {{32, {32}}, {0xFFFF, {0xFFFF}}, {0x10000, {0xFFFF, 1}}, {0x20000, {0xFFFF, 0xFFFF, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    drive_->ClearJournal();
    const RWKFS_BLOCK_RANGE range{0, 0, c.blocks};
    EXPECT_EQ(RwkfsrAutoFormatVerifyRange(&irpContext_, target_, vcb_.get(), 8, &range, &iosb_), STATUS_SUCCESS);
    std::vector<uint32_t> counts;
    uint32_t next = 0;
    for (const auto& e : Commands(kVerify10)) {
      EXPECT_EQ((uint32_t(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5]), next);
      counts.push_back(e.cdb[7] << 8 | e.cdb[8]);
      next += counts.back();
    }
    EXPECT_EQ(counts, c.counts);
  }
  // Zone -1 is refused; a drive outside the cartridge models verifies nothing.
  const RWKFS_BLOCK_RANGE last{-1, 0, 32};
  EXPECT_EQ(RwkfsrAutoFormatVerifyRange(&irpContext_, target_, vcb_.get(), 8, &last, &iosb_),
            STATUS_INVALID_PARAMETER);
  drive_->ClearJournal();
  const RWKFS_BLOCK_RANGE range{0, 0, 32};
  EXPECT_EQ(RwkfsrAutoFormatVerifyRange(&irpContext_, target_, vcb_.get(), 3, &range, &iosb_), STATUS_SUCCESS);
  EXPECT_TRUE(Journal().empty());
}

// The write checks what its caller promises: whole chunks and a buffer that holds what is sent.
TEST_F(FormatIoTest, WriteChecksChunksAndBuffer) {
  WriteOnce();
  std::vector<UCHAR> buffer(64 * 2048, 0x11);
  struct Case {
    const char* name;
    ULONG length, total, chunk;
    BOOLEAN same;
    NTSTATUS status;
    size_t writes;
  } cases[] = {
      {"two chunks", 64 * 2048, 64, 32, FALSE, STATUS_SUCCESS, 2},
      {"same buffer repeated", 32 * 2048, 96, 32, TRUE, STATUS_SUCCESS, 3},
      {"not whole chunks", 64 * 2048, 48, 32, FALSE, STATUS_INVALID_PARAMETER, 0},
      {"buffer short", 32 * 2048, 64, 32, FALSE, STATUS_INVALID_PARAMETER, 0},
      {"chunk 0", 64 * 2048, 64, 0, FALSE, STATUS_INVALID_PARAMETER, 0},
  };
  ULONG lsn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearJournal();
    EXPECT_EQ(RwkfsrAutoFormatWrite(&irpContext_, target_, vcb_.get(), 0, 8, buffer.data(), c.length, lsn, c.total,
                                    c.chunk, c.same, &iosb_),
              c.status);
    EXPECT_EQ(Commands(kWrite10).size(), c.writes);
    if (NT_SUCCESS(c.status)) lsn += c.total;
  }
  std::vector<uint8_t> sector(2048);
  drive_->ReadBlocks(100, sector);
  EXPECT_EQ(sector[0], 0x11);
}

// Track 1 of slot 0 is kept per disc: slot 3's track 1 is asked of slot 3's disc.
TEST_F(FormatIoTest, TrackCopiesBelongToTheirDisc) {
  WriteOnce();
  vcb_->LastWrittenSlot = 0;
  ULONG nwa = 0xFFFFFFFF;
  ASSERT_EQ(RwkfsrAutoFormatReadTrackInfomation(&irpContext_, target_, vcb_.get(), 0, 1, &nwa, nullptr, nullptr,
                                                nullptr, &iosb_),
            STATUS_SUCCESS);
  EXPECT_EQ(nwa, 0u);
  drive_->ClearJournal();
  nwa = 0xFFFFFFFF;
  ASSERT_EQ(RwkfsrAutoFormatReadTrackInfomation(&irpContext_, target_, vcb_.get(), 0, 1, &nwa, nullptr, nullptr,
                                                nullptr, &iosb_),
            STATUS_SUCCESS);
  EXPECT_TRUE(Commands(kTrackInfo).empty()) << "answered from the copy";
  EXPECT_EQ(nwa, 0u);
  // Slot 3 is blank: READ TRACK INFORMATION goes to its disc, after a load.
  nwa = 0xFFFFFFFF;
  ULONG size = 0;
  ASSERT_EQ(RwkfsrAutoFormatReadTrackInfomation(&irpContext_, target_, vcb_.get(), 3, 1, &nwa, nullptr, &size, nullptr,
                                                &iosb_),
            STATUS_SUCCESS);
  EXPECT_EQ(Commands(kLoad).size(), 1u);
  EXPECT_EQ(Commands(kTrackInfo).size(), 1u);
  EXPECT_EQ(vcb_->SlotNumber, 3u);
}

// A flush that succeeds after a failure still reports the failure; the retries are bounded.
TEST_F(FormatIoTest, SyncReportsRetriedFailure) {
  WriteOnce();
  FailCommand(kSync, 3, 0x0C, 0x00, 1);
  EXPECT_EQ(RwkfsrAutoFormatSyncDriveCache(&irpContext_, target_, vcb_.get(), 0, 8, &iosb_), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Commands(kSync).size(), 2u);
  drive_->ClearJournal();
  FailCommand(kSync, 3, 0x0C, 0x00, 10);
  EXPECT_EQ(RwkfsrAutoFormatSyncDriveCache(&irpContext_, target_, vcb_.get(), 0, 8, &iosb_), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Commands(kSync).size(), 3u);  // MaxWriteMetaRetry + 1
}

// Track padding writes zeros from the track's next writable address up to the limit in padding units,
// and nothing when the address is there already or past it; a damaged track is refused unpadded.
TEST_F(FormatIoTest, PaddingFillsTheTrackUpToTheLimit) {
  WriteOnce();
  struct Case {
    const char* name;
    ULONG limit;
    std::function<void()> fault;
    NTSTATUS status;
    std::vector<uint32_t> writes;  // first LBAs
  } const cases[] = {
      {"from 0 to 64", 64, nullptr, STATUS_SUCCESS, {0, 32}},
      {"at the limit", 64, nullptr, STATUS_SUCCESS, {}},
      {"past the limit", 32, nullptr, STATUS_SUCCESS, {}},
      {"damaged track", 128, [this] { Inject("damaged-track times=1"); }, STATUS_UNSUCCESSFUL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearJournal();
    RwkfsrClearCMCache(&irpContext_, vcb_.get());  // each case asks the drive
    if (c.fault) c.fault();
    EXPECT_EQ(RwkfsrAutoFormatLOWInitTrack(&irpContext_, target_, vcb_.get(), 8, 1, c.limit, &iosb_), c.status);
    std::vector<uint32_t> writes;
    for (const auto& e : Commands(kWrite10)) {
      writes.push_back(uint32_t(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5]);
      EXPECT_EQ(e.cdb[7] << 8 | e.cdb[8], 32);
    }
    EXPECT_EQ(writes, c.writes);
  }
  std::vector<uint8_t> sector(2048, 0xEE);
  ASSERT_TRUE(drive_->ReadBlocks(63, sector).Good());
  EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
