// The back-track of a rewritable cartridge on an emulated unit whose discs 0 to N were formatted by the
// automatic format: the discs after the target erased newest first (zeros over the recognition area,
// the first anchor and the reserve sequence), the last written slot lowered in the cartridge memory
// after each, and the target disc rolled back (its sequences pointing at the rollback point's metadata
// again) or, back to the initial state, erased too. Failures end the back-track at once.
#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

#include "metadata_writer/volume_flush.h"
#include "rwkfsctl.h"
#include "structures/fcb_lifecycle.h"
#include "testing/format_fixture.h"
#include "testing/rewritable_cartridge.h"
#include "testing/stand_ins_mount.h"

namespace {

using rewritable::kFinalStepDone;

class BackTrackTest : public AutoFormatTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  // A cartridge of the medium with discs 0 to Last formatted, the rollback point of each disc recorded,
  // the last written slot Last in the cartridge memory and disc Last in the drive.
  void Cartridge(ULONG Last, uint8_t Medium = 0xE2) {
    Blank(8, Medium);
    rewritable::PrepareVcb(vcb_.get(), target_, 8, Medium);
    points_ = rewritable::FormatDiscs(&irpContext_, vcb_.get(), drive_, Last);
  }
  NTSTATUS Load(ULONG Slot) { return rewritable::LoadSlot(&irpContext_, vcb_.get(), Slot); }
  void ForgetSequences() { rewritable::ForgetSequences(vcb_.get()); }
  ULONG RecordedMetadataEntry() { return rewritable::RecordedMetadataEntry(&irpContext_, vcb_.get(), drive_); }
  void Request(USHORT Vsn, ULONG64 Pair) {
    vcb_->BackInfo = {Vsn, Pair};
    vcb_->BackTrackInformation = {RWKFS_BACKTRACK_REQUESTED, 0, 0xFFFF, 0xFFFF, static_cast<USHORT>(Vsn - 1)};
  }
  NTSTATUS Run(ULONG Policy, BOOLEAN Skip = FALSE, BOOLEAN Clear = FALSE) {
    drive_->ClearJournal();
    slotBefore_ = vcb_->SlotNumber;
    return RwkfsrBackTrackRoutineRE(&irpContext_, vcb_.get(), target_, Policy, Skip, Clear);
  }

  // The slots the last run zeroed, in the order of their erases.
  std::vector<ULONG> ErasedSlots() const { return rewritable::ErasedSlots(Journal(), slotBefore_); }
  UCHAR CartridgeLastWritten() { return rewritable::CartridgeLastWritten(&irpContext_, vcb_.get()); }
  std::pair<USHORT, ULONG64> CartridgeRecord() { return rewritable::CartridgeRecord(&irpContext_, vcb_.get()); }
  // True when the disc of the slot has no anchor left at either end.
  bool Erased(ULONG Slot) {
    if (Load(Slot) != STATUS_SUCCESS) return false;
    return TagAt(0x100) == 0 && TagAt(LastLsn()) == 0;
  }
  ULONG64 Pair(ULONG Slot) const { return points_.at(Slot).Pair(); }

  std::map<ULONG, rewritable::RollbackPoint> points_;
  ULONG slotBefore_ = 0;
};

// Back to the initial state from slot 2: discs 2, 1 and 0 erased in that order, the last written slot
// lowered to 0, the final-step record left in the cartridge memory for the mount to clear.
TEST_P(BackTrackTest, BackToTheInitialStateErasesEveryDiscNewestFirst) {
  Cartridge(2, GetParam());
  Request(1, 0);
  ASSERT_EQ(Run(RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL), STATUS_SUCCESS);
  EXPECT_EQ(ErasedSlots(), (std::vector<ULONG>{2, 1, 0}));
  const auto& info = vcb_->BackTrackInformation;
  EXPECT_EQ(info.Status, RWKFS_BACKTRACK_SUCCEEDED);
  EXPECT_EQ(info.Progress, 100);
  EXPECT_EQ(info.Current, 0);
  EXPECT_EQ(info.Start, 2);
  EXPECT_EQ(CartridgeLastWritten(), 0);
  EXPECT_EQ(CartridgeRecord(), (std::pair<USHORT, ULONG64>{1, kFinalStepDone}));
  for (ULONG slot : {0u, 1u, 2u}) EXPECT_TRUE(Erased(slot)) << slot;
}

INSTANTIATE_TEST_SUITE_P(Media, BackTrackTest, ::testing::Values(0x53, 0xE2, 0xE4, 0xE6),
                         [](const auto& info) { return "M" + std::to_string(info.param); });

class BackTrackDiscTest : public BackTrackTest {};

// Back to the initial state from slot 0: the only disc is erased in the final step, after the
// positioning (50 percent).
TEST_F(BackTrackDiscTest, BackToTheInitialStateFromTheFirstDiscErasesItLast) {
  Cartridge(0);
  Request(1, 0);
  ASSERT_EQ(Run(RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL), STATUS_SUCCESS);
  EXPECT_EQ(ErasedSlots(), (std::vector<ULONG>{0}));
  EXPECT_EQ(vcb_->BackTrackInformation.Progress, 100);
  EXPECT_EQ(CartridgeLastWritten(), 0);
  EXPECT_TRUE(Erased(0));
}

// Back to a rollback point on slot 1 of 0-2, as the mount resumes it: slot 2 erased, disc 1's
// sequences, which a later flush had moved on, name the rollback point's metadata entry again, the
// last written slot is 1 and the cartridge memory's request is cleared.
TEST_F(BackTrackDiscTest, BackToARollbackPointRollsTheTargetDiscBack) {
  Cartridge(1);
  rewritable::MoveMetadataEntry(&irpContext_, vcb_.get(), drive_, 1, 64);
  ASSERT_EQ(RecordedMetadataEntry(), points_[1].metadataEntry + 64);
  ASSERT_EQ(Load(2), STATUS_SUCCESS);
  vcb_->LastWrittenSlot = 2;
  ASSERT_EQ(Format(), STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrUpdateSlotNumber(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  ForgetSequences();

  Request(2, Pair(1));
  ASSERT_EQ(Run(RWKFS_FLUSH_POLICY_BACKTRACK, FALSE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(ErasedSlots(), (std::vector<ULONG>{2}));
  EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_SUCCEEDED);
  EXPECT_EQ(vcb_->BackTrackInformation.Progress, 100);
  EXPECT_EQ(vcb_->SlotNumber, 1u);
  EXPECT_EQ(vcb_->LastWrittenSlot, 1u);
  EXPECT_EQ(CartridgeLastWritten(), 1);
  EXPECT_EQ(CartridgeRecord(), (std::pair<USHORT, ULONG64>{0, 0}));
  EXPECT_EQ(RecordedMetadataEntry(), points_[1].metadataEntry);
  EXPECT_FALSE(Erased(1));
  EXPECT_TRUE(Erased(2));

  // The metadata partition now begins at the rollback point's file set descriptor: the metadata bitmap
  // the next close builds counts from there and finds the descriptor and its terminator in use.
  EXPECT_EQ(vcb_->Metadata.StartRsn, points_[1].fileSet - vcb_->PhysicalPartition.StartLsn);
  vcb_->Metadata.BitmapBits = 64;
  ASSERT_EQ(RwkfsrCreateMetadataBitmap(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  KSpaceBitmap& bitmap = vcb_->SpaceBitmaps[YMFS_SPACE_BITMAP_METADATA];
  EXPECT_EQ(bitmap.StartLsn, points_[1].fileSet);
  EXPECT_TRUE(bitmap.IsAllocated({points_[1].fileSet, 2}));
  EXPECT_EQ(bitmap.GetFreeCount(FALSE), 62u);
  bitmap.Release();
}

// A target that is the last written slot erases nothing: it positions and rolls back, and the record
// says the final step is done.
TEST_F(BackTrackDiscTest, TargetOnTheLastWrittenSlotOnlyRollsBack) {
  Cartridge(1);
  Request(2, Pair(1));
  ASSERT_EQ(Run(RWKFS_FLUSH_POLICY_BACKTRACK), STATUS_SUCCESS);
  EXPECT_TRUE(ErasedSlots().empty());
  EXPECT_EQ(vcb_->BackTrackInformation.Progress, 100);
  EXPECT_EQ(CartridgeRecord(), (std::pair<USHORT, ULONG64>{2, kFinalStepDone}));
  EXPECT_FALSE(Erased(1));
}

// A record whose final step was done before a restart: the resume positions on the target disc,
// erases and rewrites nothing, and clears the record.
TEST_F(BackTrackDiscTest, ResumeAfterTheFinalStepOnlyClearsTheRecord) {
  Cartridge(1);
  Request(2, kFinalStepDone);
  ASSERT_EQ(Run(RWKFS_FLUSH_POLICY_BACKTRACK, TRUE, TRUE), STATUS_SUCCESS);
  for (const auto& e : Journal()) EXPECT_NE(e.opcode(), 0x2A);
  EXPECT_EQ(CartridgeRecord(), (std::pair<USHORT, ULONG64>{0, 0}));
  EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_SUCCEEDED);
}

// Requests that are refused before any disc is touched, each with its status, the failed record and the
// volume raw.
TEST_F(BackTrackDiscTest, BadRequestsTouchNoDisc) {
  struct Case {
    const char* name;
    ULONG policy;
    USHORT vsn;
    ULONG64 pair;
    uint8_t medium;
    NTSTATUS status;
  };
  Cartridge(1);
  const ULONG64 good = Pair(1);
  const Case cases[] = {
      {"no request", RWKFS_FLUSH_POLICY_BACKTRACK, 0, good, 0xE2, STATUS_INVALID_PARAMETER},
      {"wrong policy", RWKFS_FLUSH_POLICY_FULL, 2, good, 0xE2, STATUS_INVALID_PARAMETER},
      {"rollback without file set", RWKFS_FLUSH_POLICY_BACKTRACK, 2, good & ~0xFFFFFFFFULL, 0xE2,
       STATUS_INVALID_PARAMETER},
      {"initial state with a rollback point", RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL, 1, good, 0xE2,
       STATUS_INVALID_PARAMETER},
      {"target above the last written slot", RWKFS_FLUSH_POLICY_BACKTRACK, 3, good, 0xE2, STATUS_INVALID_PARAMETER},
      {"write-once medium", RWKFS_FLUSH_POLICY_BACKTRACK, 2, good, 0xF1, STATUS_UNRECOGNIZED_VOLUME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = c.medium;
    Request(c.vsn ? c.vsn : 1, c.pair);
    vcb_->BackInfo.BackTrackVSN = c.vsn;
    EXPECT_EQ(Run(c.policy), c.status);
    EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_FAILED);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    for (const auto& e : Journal()) EXPECT_NE(e.opcode(), 0x2A);
  }
  vcb_->MountInfo = {};
  vcb_->MountInfo.MediumType = 0xE2;
  EXPECT_FALSE(Erased(1));
  EXPECT_EQ(CartridgeLastWritten(), 1);
}

// A rollback point that names no metadata entry, or one outside the partition, fails the back-track
// before the target disc's sequences are rewritten.
TEST_F(BackTrackDiscTest, RollbackPointWithoutMetadataEntryRewritesNothing) {
  Cartridge(1);
  for (const ULONG entry : {points_[1].fileSet, 0x100u, static_cast<ULONG>(LastLsn() - 31)}) {
    SCOPED_TRACE(entry);
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = 0xE2;
    Request(2, static_cast<ULONG64>(entry) << 32 | points_[1].fileSet);
    EXPECT_FALSE(NT_SUCCESS(Run(RWKFS_FLUSH_POLICY_BACKTRACK)));
    for (const auto& e : Journal()) EXPECT_NE(e.opcode(), 0x2A);
    EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_FAILED);
    ForgetSequences();
  }
  EXPECT_EQ(RecordedMetadataEntry(), points_[1].metadataEntry);
}

// An erase area that fails on every try: MaxWriteMetaRetry + 1 passes, then the back-track fails, no
// later disc is erased and the last written slot stays.
TEST_F(BackTrackDiscTest, AnEraseThatKeepsFailingEndsTheBackTrack) {
  Cartridge(2);
  vcb_->MaxWriteMetaRetry = 2;
  Inject("write-error lba=256 count=32 times=-1");
  Request(1, 0);
  EXPECT_FALSE(NT_SUCCESS(Run(RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL)));
  EXPECT_EQ(ErasedSlots(), (std::vector<ULONG>{2, 2, 2}));
  EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_FAILED);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  drive_->ClearFaults();
  EXPECT_EQ(CartridgeLastWritten(), 2);
  EXPECT_EQ(CartridgeRecord().second, 0u);
}

// With manual disc changes the last written slot in the cartridge memory is left alone.
TEST_F(BackTrackDiscTest, ManualChangeModeKeepsTheLastWrittenSlot) {
  Cartridge(1);
  vcb_->IsManualChangeMode = 1;
  Request(1, 0);
  ASSERT_EQ(Run(RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL), STATUS_SUCCESS);
  EXPECT_EQ(ErasedSlots(), (std::vector<ULONG>{1, 0}));
  EXPECT_EQ(CartridgeLastWritten(), 1);
}

// Sequences that cannot be rewritten on any try fail the rollback: the final-step record is not
// written, so the back-track is not taken for done.
TEST_F(BackTrackDiscTest, SequencesThatCannotBeRewrittenFailTheRollback) {
  Cartridge(1);
  vcb_->MaxWriteMetaRetry = 1;
  Inject("write-error lba=256 count=32 times=-1");
  Request(2, Pair(1));
  EXPECT_FALSE(NT_SUCCESS(Run(RWKFS_FLUSH_POLICY_BACKTRACK)));
  drive_->ClearFaults();
  EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_FAILED);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_NE(CartridgeRecord().second, kFinalStepDone);
}

// Power lost after each write of a back-track to the initial state: the back-track fails, and the
// resume from the cartridge memory's record, as the next mount runs it, finishes the work: every disc
// erased, the last written slot 0 and the record cleared.
TEST_F(BackTrackDiscTest, PowerLossIsResumedFromTheCartridgeMemory) {
  for (int after = 0; after < 9; after += 2) {
    SCOPED_TRACE(after);
    Cartridge(2);
    const CM_BACK_INFO request{1, 0};
    ASSERT_EQ(RwkfsrUpdateBackTrackInfoForCM(&irpContext_, vcb_.get(), &request, FALSE, TRUE), STATUS_SUCCESS);
    Request(1, 0);
    Inject("power-loss after=" + std::to_string(after));
    EXPECT_FALSE(NT_SUCCESS(Run(RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL)));
    drive_->ClearFaults();
    drive_->PowerOn();
    const uint8_t testUnitReady[12] = {};
    drive_->Execute({testUnitReady});

    // What the mount finds and hands over.
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = 0xE2;
    vcb_->BackTrackInformation = {};
    vcb_->SlotNumber = 0xFFFFFFFF;
    RwkfsrClearCMCache(&irpContext_, vcb_.get());
    const auto [code, pair] = CartridgeRecord();
    ASSERT_EQ(code, 1);
    vcb_->BackInfo = {code, pair};
    const ULONG policy = pair == 0 ? RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL : RWKFS_FLUSH_POLICY_BACKTRACK;
    ASSERT_EQ(Run(policy, pair == kFinalStepDone, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(CartridgeRecord(), (std::pair<USHORT, ULONG64>{0, 0}));
    EXPECT_EQ(CartridgeLastWritten(), 0);
    for (ULONG slot : {0u, 1u, 2u}) EXPECT_TRUE(Erased(slot)) << slot;
  }
}

}  // namespace
