// The mount of a rewritable cartridge whose cartridge memory records a back-track that did not finish:
// the mount runs it before it reads the volume, clears the record, and mounts what the back-track left
// (the rollback point's tree, or a volume formatted anew); a back-track cut short by a power loss is
// taken up again by the next mount.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>

#include "emu/faults.h"
#include "rwkfsctl.h"
#include "structures/fcb_lifecycle.h"
#include "testing/mount_fixture.h"
#include "testing/rewritable_cartridge.h"
#include "testing/stand_ins_mount.h"

namespace {

class BackTrackResumeTest : public MountFixture {
 protected:
  // A 0xE2 cartridge in a unit of type 9 with discs 0 to Last formatted and the request recorded in its
  // cartridge memory as privileged mode records it; disc Last in the drive.
  void Cartridge(ULONG Last, CM_BACK_INFO Request, ULONG MoveEntryOf = ~0u) {
    MakeCartridgeDrive(9, 0xE2);
    rewritable::PrepareVcb(vcb_.get(), target_, 9, 0xE2);
    vcb_->SlotNumber = 0;
    RwkfsrClearCMCache(&irpContext_, vcb_.get());
    points_ = rewritable::FormatDiscs(&irpContext_, vcb_.get(), drive_, Last);
    if (MoveEntryOf <= Last) rewritable::MoveMetadataEntry(&irpContext_, vcb_.get(), drive_, MoveEntryOf, 64);
    ASSERT_EQ(RwkfsrUpdateBackTrackInfoForCM(&irpContext_, vcb_.get(), &Request, FALSE, TRUE), STATUS_SUCCESS);
    drive_->ClearJournal();
    slotBefore_ = vcb_->SlotNumber;
  }
  // Takes the volume away and opens E:\ again, which mounts anew.
  NTSTATUS Remount() {
    ReleaseDrive();
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    EXPECT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
    return Open();
  }
  // The slots the back-track erased: the erase writes before the first format command.
  std::vector<ULONG> ErasedSlots() const {
    auto journal = Journal();
    const auto format =
        std::find_if(journal.begin(), journal.end(), [](const auto& e) { return e.opcode() == 0x04; });
    journal.erase(format, journal.end());
    return rewritable::ErasedSlots(journal, slotBefore_);
  }
  // The mount left a writable volume with its root.
  void ExpectWritable(PVCB Vcb) {
    ASSERT_NE(Vcb, nullptr);
    EXPECT_EQ(Vcb->MountInfo.MountStatus, 0u);
    EXPECT_NE(Vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_NE(Vcb->RootDcb, nullptr);
  }
  std::pair<USHORT, ULONG64> Record() { return rewritable::CartridgeRecord(&irpContext_, vcb_.get()); }
  UCHAR LastWritten() { return rewritable::CartridgeLastWritten(&irpContext_, vcb_.get()); }

  std::map<ULONG, rewritable::RollbackPoint> points_;
  ULONG slotBefore_ = 0;
};

// Back to the initial state from slot 2: discs 2, 1 and 0 erased, disc 0 formatted anew by the same
// mount, the record cleared and the last written slot 0.
TEST_F(BackTrackResumeTest, BackToTheInitialStateIsFinishedAndFormattedAnew) {
  Cartridge(2, {1, 0});
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ExpectWritable(vcb);
  EXPECT_EQ(ErasedSlots(), (std::vector<ULONG>{2, 1, 0}));
  EXPECT_EQ(vcb->LastWrittenSlot, 0u);
  EXPECT_EQ(vcb->FileCounts, 0u);
  EXPECT_EQ(vcb->BackInfo.BackTrackVSN, 0);
  EXPECT_EQ(vcb->BackTrackInformation.Status, RWKFS_BACKTRACK_NONE);
  EXPECT_EQ(Record(), (std::pair<USHORT, ULONG64>{0, 0}));
  EXPECT_EQ(LastWritten(), 0);
}

// Back to the rollback point of slot 1 of 0-2, whose disc a later flush had moved on: slot 2 erased,
// and the volume mounts at the rollback point's metadata entry on slot 1.
TEST_F(BackTrackResumeTest, BackToARollbackPointMountsItsTree) {
  Cartridge(2, {0, 0}, 1);
  const CM_BACK_INFO request{2, points_[1].Pair()};
  ASSERT_EQ(RwkfsrUpdateBackTrackInfoForCM(&irpContext_, vcb_.get(), &request, FALSE, TRUE), STATUS_SUCCESS);
  drive_->ClearJournal();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ExpectWritable(vcb);
  EXPECT_EQ(ErasedSlots(), (std::vector<ULONG>{2}));
  EXPECT_EQ(vcb->LastWrittenSlot, 1u);
  EXPECT_EQ(vcb->PhysicalPartition.StartLsn + vcb->Metadata.FeRsn, points_[1].metadataEntry);
  EXPECT_EQ(Record(), (std::pair<USHORT, ULONG64>{0, 0}));
  EXPECT_EQ(LastWritten(), 1);
}

// Power lost after each write of the mount's back-track (and of the format that follows a return to
// the initial state): that mount leaves no writable volume, or a sound one; the next mount takes the
// back-track up from the cartridge memory's record and ends with the volume the back-track asked for,
// never with a mix of the old and the new.
TEST_F(BackTrackResumeTest, PowerLossDuringTheBackTrackIsTakenUpByTheNextMount) {
  struct Case {
    const char* name;
    bool initial;  // back to the initial state, else to the rollback point of slot 1
    ULONG slot;    // the last written slot afterwards
    int writes;    // power goes after 0 .. writes - 1 writes
  };
  for (const Case& c : {Case{"initial state", true, 0, 12}, Case{"rollback point", false, 1, 8}}) {
    for (int after = 0; after < c.writes; ++after) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(after));
      if (target_) {
        ReleaseDrive();
        jov::storage::DeleteStorageDevice(target_);
        target_ = nullptr;
      }
      Cartridge(2, {1, 0}, c.initial ? ~0u : 1);
      if (!c.initial) {
        const CM_BACK_INFO request{2, points_[1].Pair()};
        ASSERT_EQ(RwkfsrUpdateBackTrackInfoForCM(&irpContext_, vcb_.get(), &request, FALSE, TRUE), STATUS_SUCCESS);
      }
      std::string error;
      const auto fault = jov::emu::ParseFault("power-loss after=" + std::to_string(after), &error);
      ASSERT_TRUE(fault) << error;
      drive_->AddFault(*fault);
      Open();
      if (PVCB vcb = MountedVcb(); vcb && vcb->MountInfo.AccessMode != RWKFS_ACCESS_MODE_RAW) {
        EXPECT_EQ(vcb->MountInfo.MountStatus, 0u);
        EXPECT_EQ(vcb->LastWrittenSlot, c.slot);
      }
      drive_->ClearFaults();
      drive_->PowerOn();
      const uint8_t testUnitReady[12] = {};
      drive_->Execute({testUnitReady});

      ASSERT_EQ(Remount(), STATUS_SUCCESS);
      PVCB vcb = MountedVcb();
      ExpectWritable(vcb);
      EXPECT_EQ(vcb->LastWrittenSlot, c.slot);
      if (c.initial) EXPECT_EQ(vcb->FileCounts, 0u);
      if (!c.initial) EXPECT_EQ(vcb->PhysicalPartition.StartLsn + vcb->Metadata.FeRsn, points_[1].metadataEntry);
      EXPECT_EQ(Record(), (std::pair<USHORT, ULONG64>{0, 0}));
      EXPECT_EQ(LastWritten(), c.slot);
    }
  }
}

// A volume the driver mounts read-only is not back-tracked: it is marked unusable and nothing is
// written.
TEST_F(BackTrackResumeTest, ReadOnlyVolumeIsNotBackTracked) {
  Cartridge(1, {1, 0});
  YmfsData.AccessPolicy = 0;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(vcb->MountInfo.MountStatus, 0x80000500u);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_FALSE(MediumWritten());
  EXPECT_EQ(Record().first, 1);
}

}  // namespace
