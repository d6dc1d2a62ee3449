// The automatic formats and the part builders under drive faults: a failed part, a refused part, a
// failed repair or a failed cartridge-memory read never leave a half volume reported as formatted,
// and every command of a format goes to the disc being formatted.
#include <gmock/gmock.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testing/format_fixture.h"
#include "testing/udf_layout_decoder.h"

namespace {

using ::testing::Each;
using ::testing::Field;

constexpr USHORT kAnchorTag = 2, kFileSetTag = 256, kFileEntryTag = 266;

class FormatFaultsTest : public AutoFormatTest {
 protected:
  // Nothing is missing from the volume on the disc in the drive.
  void ExpectCompleteVolume(ULONG MainSequence, ULONG Integrity) {
    const auto read = [this](ULONG Lsn) {
      jov::rwkudfsr::testing::Sectors s(2048);
      if (!drive_->ReadBlocks(Lsn, s).Good()) s.clear();
      return s;
    };
    EXPECT_THAT(jov::rwkudfsr::testing::MissingFromVolume(read, LastLsn(), MainSequence, Integrity),
                ::testing::IsEmpty());
  }
};

// The reserve sequence of 0xF2 media lies 0x40000 bytes into part 6: a shorter buffer is refused
// instead of written past.
TEST_F(FormatFaultsTest, ReserveSequenceOfLayeredMediaNeedsTheWholePart) {
  Blank(12, 0xF2);
  const TIME_FIELDS time{2024, 5, 6, 7, 8, 10, 0, 0};
  struct Case {
    ULONG bytes;
    BOOLEAN built;
  } const cases[] = {{0x10000, FALSE}, {0x40000, FALSE}, {0x40000 + 6 * 2048, TRUE}, {256 * 2048, TRUE}};
  for (const auto& c : cases) {
    std::vector<UCHAR> buffer(c.bytes + 2048, 0xEE);
    EXPECT_EQ(RwkfsrAutoFormatSetUpWriteBuffer(&irpContext_, vcb_.get(), 6, buffer.data(), c.bytes, &time, 0x1000,
                                               FALSE, 244143417, 0, 0, YMFS_FIRST_NWA, FALSE, TRUE, FALSE, 0, FALSE),
              c.built)
        << c.bytes;
    EXPECT_EQ(buffer[c.bytes], 0xEE) << "written past the buffer of " << c.bytes;
    if (c.built) EXPECT_EQ(buffer[0x40000], 1) << "reserve primary descriptor";
  }
}

// A part that fails on every try in both attempts (the main and reserve sequences at 288) leaves the
// disc without its second anchor and the format reports the failure: the end-area repair is judged by
// the failed attempt's own steps, not by the steps of both attempts together.
TEST_F(FormatFaultsTest, APartFailingInBothAttemptsIsAFailedFormat) {
  Blank(8, 0xE1);
  Inject("write-error lba=288 count=32 times=-1");
  EXPECT_FALSE(NT_SUCCESS(Format()));
  EXPECT_NE(TagAt(LastLsn()), kAnchorTag);
}

// Part 9 (the second anchor) failing on every try of the first attempt: the repair writes the end
// area again and the volume is complete.
TEST_F(FormatFaultsTest, AFailedSecondAnchorIsRepaired) {
  Blank(8, 0xE1);
  const ULONG last = LastLsn();
  Inject("write-error lba=" + std::to_string(last - 31) + " count=32 times=" +
         std::to_string(vcb_->MaxWriteMetaRetry + 1));
  ASSERT_EQ(Format(), STATUS_SUCCESS);
  EXPECT_EQ(TagAt(256), kAnchorTag);
  EXPECT_EQ(TagAt(last), kAnchorTag);
  EXPECT_EQ(TagAt(4352), kFileSetTag);
}

// The repair of the end area failing as well: the volume has no second anchor, and the format
// fails.
TEST_F(FormatFaultsTest, AFailedRepairIsAFailedFormat) {
  Blank(8, 0xE1);
  Inject("write-error lba=" + std::to_string(LastLsn() - 31) + " count=32 times=-1");
  EXPECT_FALSE(NT_SUCCESS(Format()));
  EXPECT_NE(TagAt(LastLsn()), kAnchorTag);
}

// Every command of a write-once or rewritable format goes to the disc being formatted, also the
// verifies and the reads of the defect list, whatever disc was written last.
TEST_F(FormatFaultsTest, EveryCommandNamesTheFormattedDisc) {
  for (const uint8_t medium : {uint8_t{0xE1}, uint8_t{0xE2}}) {
    SCOPED_TRACE(medium);
    Blank(8, medium);
    vcb_->LastWrittenSlot = 3;
    ASSERT_EQ(Format(), STATUS_SUCCESS);
    EXPECT_THAT(Journal(), Each(Field(&jov::emu::JournalEntry::slot, 0)));
    EXPECT_GT(Sent(0x2F), 0u) << "verified";
  }
}

// A second rewritable attempt after a failure before the rows starts at the first row's place, not
// at the address the Vcb held (zero, or stale near the end of the disc): rows 0 and 1 lie in
// [4352, N - 288).
TEST_F(FormatFaultsTest, RewritableRetryKeepsTheRowsInTheirArea) {
  for (const bool stale : {false, true}) {
    Blank(8, 0xE2);
    const ULONG last = LastLsn();
    vcb_->NWA = stale ? last - 100 : 0;
    FailCommand(0x25, 3, 0x11, 0);  // READ CAPACITY of the first attempt
    ASSERT_EQ(Format(), STATUS_SUCCESS) << stale;
    EXPECT_EQ(TagAt(YMFS_FIRST_NWA), kFileSetTag) << stale;
    for (const auto& [lsn, sectors] : Writes()) {
      if (lsn >= 4096 && lsn < last - 288) {
        EXPECT_GE(lsn, YMFS_FIRST_NWA) << stale;
        EXPECT_LE(lsn + sectors, last - 288) << stale;
      }
    }
  }
}

// A later disc of a cartridge whose memory holds no volume record: the record cannot be read, so none
// is written. The write-once volume is complete but its mount will be read-only; the rewritable
// format fails.
TEST_F(FormatFaultsTest, AnUnreadableRecordOfAnotherDiscIsNotWritten) {
  struct Case {
    uint8_t medium;
    bool formatted;
  } const cases[] = {{0xE1, true}, {0xE2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.medium);
    Blank(8, c.medium, 2);
    vcb_->LastWrittenSlot = 1;
    vcb_->MountInfo.WriteProtectReasonFlags = 0;
    EXPECT_EQ(NT_SUCCESS(Format()), c.formatted);
    EXPECT_EQ(Sent(0x8D), 0u) << "no WRITE ATTRIBUTE";
    if (c.formatted) {
      EXPECT_EQ(TagAt(LastLsn()), kAnchorTag);
      EXPECT_NE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS, 0u);
    }
  }
}

// A defect at 4360 on the disc being formatted moves row 0 to the next 32-sector unit and row 1 after
// it, also when another disc was written last (its defect list is not the formatted disc's); the map
// is then due for the writers of the last written disc.
TEST_F(FormatFaultsTest, ADefectOfTheFormattedDiscMovesTheFirstRows) {
  for (const ULONG lastWritten : {0u, 3u}) {
    SCOPED_TRACE(lastWritten);
    Blank(8, 0xE2);
    drive_->AddDefects(0, {{0x00, 4360, 0}});
    vcb_->LastWrittenSlot = lastWritten;
    vcb_->DefectMapUpdatePending = FALSE;
    ASSERT_EQ(Format(), STATUS_SUCCESS);
    EXPECT_EQ(TagAt(4352), 0) << "the defective unit holds nothing";
    EXPECT_EQ(TagAt(4384), kFileSetTag);
    EXPECT_EQ(TagAt(4416), kFileEntryTag);
    EXPECT_EQ(vcb_->NWA, 4448u);
    EXPECT_EQ(vcb_->DefectMapUpdatePending, lastWritten != 0);
  }
}

// Power lost after a format's Nth write command, for the first write of each part and for its last
// write: that format fails; when power is back, a second format either completes the volume (every
// part on the disc, and udfinfo reads it) or fails. A half volume is never reported formatted.
TEST_F(FormatFaultsTest, PowerLossDuringAFormatLeavesNoHalfVolumeAccepted) {
  for (const auto& [driveType, medium, mainSequence, integrity] : kFormatMedia) {
    Blank(driveType, medium);
    ASSERT_EQ(Format(), STATUS_SUCCESS);
    const ULONG last = LastLsn();
    const auto clean = Writes();
    // The first sectors of the parts of both write-once tables and of the rewritable rows.
    const std::set<ULONG> partStarts = {0,          32,         256,        288,      320,
                                        384,        512,        640,        YMFS_FIRST_NWA, YMFS_FIRST_NWA + 32,
                                        last - 511, last - 287, last - 127, last - 31};
    std::vector<ULONG> cuts;
    for (ULONG i = 0; i < clean.size(); ++i) {
      if (partStarts.count(clean[i].first) || i + 1 == clean.size()) cuts.push_back(i + 1);
    }
    for (const ULONG after : cuts) {
      SCOPED_TRACE(std::to_string(medium) + " power lost after write " + std::to_string(after));
      Blank(driveType, medium);
      Inject("power-loss after=" + std::to_string(after));
      EXPECT_FALSE(NT_SUCCESS(Format()));
      drive_->PowerOn();
      drive_->ClearFaults();
      vcb_->MountInfo.WriteProtectReasonFlags = 0;
      if (!NT_SUCCESS(Format())) continue;
      ExpectCompleteVolume(mainSequence, integrity);
      if (HaveTool("udfinfo")) {
        const auto [code, info] = Shell("udfinfo " + Export());
        EXPECT_EQ(code, 0) << info;
      }
    }
  }
}

// Each part's write, flush or verify failing once: the part is tried again (a rewritable disc's first
// rows at the next unit) and the volume is complete. A part is named by its first sector and by how
// many earlier parts' writes touch that sector (parts 6 and 7 are written over part 3's zeros).
TEST_F(FormatFaultsTest, EachPartFailingOnceIsWrittenAgain) {
  struct Part {
    ULONG lsn;  // from the end of the disc when `fromEnd`
    bool fromEnd;
    int earlier;  // writes of earlier parts that touch lsn
    int verify;   // the part's VERIFY among the format's, -1: not verified
  };
  struct Medium {
    uint8_t medium;
    ULONG mainSequence;
    std::vector<Part> parts;
  } const media[] = {
      {0xE1, 288, {{0, false, 0, 0}, {32, false, 0, 1}, {256, false, 0, 2}, {288, false, 0, 3},
                   {4352, false, 0, 4}, {4384, false, 0, 5}, {288, false, 1, 6}, {320, false, 1, 7},
                   {287, true, 0, 8}, {31, true, 0, 9}}},
      {0xE2, 272, {{4352, false, 0, 0}, {4384, false, 0, 1}, {320, false, 0, -1}, {31, true, 0, -1},
                   {256, false, 0, -1}, {0, false, 0, -1}}},
  };
  for (const auto& m : media) {
    for (const auto& part : m.parts) {
      for (const char* kind : {"write", "flush", "verify"}) {
        if (std::string(kind) == "verify" && part.verify < 0) continue;
        Blank(8, m.medium);
        const ULONG lsn = part.fromEnd ? LastLsn() - part.lsn : part.lsn;
        SCOPED_TRACE(std::to_string(m.medium) + " part at " + std::to_string(lsn) + ": " + kind);
        const std::string at = " lba=" + std::to_string(lsn) + " count=1 skip=" + std::to_string(part.earlier);
        if (std::string(kind) == "write") Inject("write-error" + at + " times=1");
        if (std::string(kind) == "flush") Inject("deferred-write-error" + at);
        if (std::string(kind) == "verify") {
          Inject("sense op=2F key=3 asc=11 ascq=00 skip=" + std::to_string(part.verify) + " times=1");
        }
        ASSERT_EQ(Format(), STATUS_SUCCESS);
        ExpectCompleteVolume(m.mainSequence, 320);
        const auto journal = Journal();
        EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](const auto& e) { return e.status != 0; }))
            << "the failure happened";
      }
    }
  }
}

// The format capacities a drive answers are used only as far as it sent them: an answer cut before the
// end of the first descriptor formats nothing (no FORMAT UNIT with made-up blocks) and writes nothing.
TEST_F(FormatFaultsTest, AShortCapacityAnswerFormatsNothing) {
  struct Case {
    uint32_t length;
    bool formatted;
  } const cases[] = {{2, false}, {4, false}, {11, false}, {12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Blank(8, 0xE2);
    Inject("short op=23 length=" + std::to_string(c.length) + " times=-1");
    EXPECT_EQ(NT_SUCCESS(Format()), c.formatted);
    EXPECT_EQ(Sent(0x04), c.formatted ? 1u : 0u) << "FORMAT UNIT";
    if (!c.formatted) EXPECT_TRUE(Writes().empty());
  }
}

}  // namespace
