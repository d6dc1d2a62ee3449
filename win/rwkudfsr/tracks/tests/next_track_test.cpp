// The move of writing to the next disc of a cartridge, on a mounted write-once cartridge of emulated
// discs: the refusals before anything changes, a flush that fails stops the move before the next disc
// is loaded, the move itself (load, mechanism status, format of the next disc, its descriptors read),
// and the mount-time move that falls back to the old disc.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>

#include "metadata_writer/volume_flush.h"
#include "mount/mount_sequence.h"
#include "structures/extent_map.h"
#include "testing/extent_test_support.h"
#include "testing/format_fixture.h"
#include "testing/formatted_mount_fixture.h"

namespace {

class NextTrackTest : public FormattedMountFixture {
 protected:
  PVCB MountFormatted() {
    formatted::Volume volume;
    MakeFormattedDrive(volume, Record(volume));
    return MountDrive();
  }
  // A new rewritable cartridge, mounted.
  PVCB MountRewritable() {
    MakeCartridgeDrive(9, 0xE2);
    return MountDrive();
  }
  PVCB MountDrive() {
    EXPECT_EQ(Open(), STATUS_SUCCESS);
    PVCB vcb = MountedVcb();
    EXPECT_NE(vcb, nullptr);
    if (vcb) {
      context_.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
      context_.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
      context_.Vcb = vcb;
      context_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    }
    return vcb;
  }
  // The slots the unit was asked to load, in order.
  std::vector<int> Loads() const {
    std::vector<int> slots;
    for (const auto& e : Journal()) {
      if (e.opcode() == 0xA6) slots.push_back(e.cdb[8]);
    }
    return slots;
  }

  IRP_CONTEXT context_{};
};

TEST_F(NextTrackTest, NoNextSlotOrARawVolumeRefusesWithoutChangingAnything) {
  PVCB vcb = MountFormatted();
  ASSERT_NE(vcb, nullptr);
  ASSERT_GE(vcb->TotalNumberOfDiscs, 2);
  struct Case {
    ULONG lastWritten;
    ULONG accessMode;
    NTSTATUS expected;
  };
  const ULONG last = vcb->TotalNumberOfDiscs - 1u;
  for (const Case& c : {Case{last, 0, STATUS_DISK_FULL}, Case{0, RWKFS_ACCESS_MODE_RAW, STATUS_INVALID_PARAMETER}}) {
    vcb->LastWrittenSlot = c.lastWritten;
    vcb->MountInfo.AccessMode = c.accessMode;
    const ULONG state = vcb->VcbState;
    drive_->ClearJournal();
    EXPECT_EQ(RwkfsrWriteNextTrack(&context_, vcb), c.expected);
    EXPECT_EQ(RwkfsrMountNextTrack(&context_, vcb, TRUE), c.expected);
    EXPECT_TRUE(Loads().empty());
    EXPECT_EQ(vcb->LastWrittenSlot, c.lastWritten);
    EXPECT_EQ(vcb->VcbState, state);
  }
  // The mount-time refusal of the last slot records the worn-out disc.
  EXPECT_TRUE(vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_WORN_OUT);
}

// A metadata flush that fails leaves the old disc without its metadata: the next disc is not loaded
// nor formatted from an incomplete image, and the failure is the answer, with the volume marked.
TEST_F(NextTrackTest, AFailedFlushStopsTheMoveAndMarksTheVolume) {
  PVCB vcb = MountFormatted();
  ASSERT_NE(vcb, nullptr);
  // Every write of the flush fails on the unit.
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kSense;
  fault.opcode = 0x2A;
  fault.times = -1;
  drive_->AddFault(fault);
  drive_->ClearJournal();
  // The failure is returned or raised to the request's frame.
  NTSTATUS status = STATUS_SUCCESS;
  const NTSTATUS raised = jov::rwkudfsr::testing::Raised([&] { status = RwkfsrWriteNextTrack(&context_, vcb); });
  EXPECT_FALSE(NT_SUCCESS(status) && NT_SUCCESS(raised));
  EXPECT_TRUE(Loads().empty());
  EXPECT_EQ(vcb->LastWrittenSlot, 0u);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_TRUE(vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
}

// A close of the old disc that fails stops the move there: the next disc is not loaded, the volume is
// marked, and the management cache, which may hold what the failed close left, is closed and deleted.
TEST_F(NextTrackTest, AFailedCloseStopsTheMoveAndDeletesTheManagementCache) {
  PVCB vcb = MountFormatted();
  ASSERT_NE(vcb, nullptr);
  ASSERT_FALSE(std::filesystem::is_empty(Drive() / "fscache"));
  // The flush synchronizes the unit's cache three times; the fourth synchronization, the close's, fails
  // and so does every later one.
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kSense;
  fault.opcode = 0x35;
  fault.skip = 3;
  fault.times = -1;
  fault.sense = {0x03, 0x0C, 0x00};
  drive_->AddFault(fault);
  drive_->ClearJournal();
  NTSTATUS status = STATUS_SUCCESS;
  const NTSTATUS raised = jov::rwkudfsr::testing::Raised([&] { status = RwkfsrWriteNextTrack(&context_, vcb); });
  drive_->ClearFaults();
  EXPECT_FALSE(NT_SUCCESS(status) && NT_SUCCESS(raised));
  EXPECT_TRUE(Loads().empty());
  EXPECT_EQ(vcb->LastWrittenSlot, 0u);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb->FsCacheFileHandle, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(Drive() / "fscache"));
}

TEST_F(NextTrackTest, TheMoveFormatsTheNextDiscAndTheVolumeWritesThere) {
  PVCB vcb = MountFormatted();
  ASSERT_NE(vcb, nullptr);
  drive_->ClearJournal();
  const ULONG state = vcb->VcbState;
  ASSERT_EQ(RwkfsrWriteNextTrack(&context_, vcb), STATUS_SUCCESS) << Info(vcb);
  EXPECT_EQ(Loads(), std::vector<int>{1});
  EXPECT_EQ(vcb->LastWrittenSlot, 1u);
  EXPECT_EQ(vcb->SlotNumber, 1u);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  // The routine opened the metadata itself and closed it again on the new disc.
  EXPECT_EQ(vcb->VcbState & (VCB_STATE_FLAG_LVID_OPEN | VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_FULL_FLUSH),
            state & (VCB_STATE_FLAG_LVID_OPEN | VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_FULL_FLUSH));
  // The descriptor caches hold the new disc's volume descriptor sequences, and the metadata maps
  // point at its metadata area, both copies at the same sectors.
  std::vector<uint8_t> vds(16 * 2048);
  ASSERT_TRUE(drive_->ReadBlocks(288, vds).Good());
  EXPECT_EQ(std::memcmp(vcb->PhysicalPartition.VdsBuffers[0].Buffer, vds.data(), vds.size()), 0);
  ULONG main = 0, mirror = 0, run = 0;
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb->Metadata.MetadataMCB, 0, TRUE, &main, &run, nullptr, nullptr,
                                           nullptr));
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb->Metadata.MirrorMetadataMCB, 0, TRUE, &mirror, nullptr, nullptr,
                                           nullptr, nullptr));
  EXPECT_EQ(main, mirror);
  EXPECT_EQ(run, (vcb->Metadata.ExtSize + 2047) / 2048);
  // Writing reached the new disc: the unit recorded after the load.
  bool wroteAfterLoad = false, loaded = false;
  for (const auto& e : Journal()) {
    loaded = loaded || e.opcode() == 0xA6;
    wroteAfterLoad = wroteAfterLoad || (loaded && (e.opcode() == 0x2A || e.opcode() == 0xAA));
  }
  EXPECT_TRUE(wroteAfterLoad);
}

// The mount-time move onto a disc that is already formatted is refused; the old disc is loaded back
// with the Vcb's picture of it, and the refusal stays the answer.
TEST_F(NextTrackTest, AMountTimeMoveThatFailsRevertsToTheOldDisc) {
  PVCB vcb = MountFormatted();
  ASSERT_NE(vcb, nullptr);
  // The first move formats slot 1; put the volume back on slot 0 as the mount would find it.
  ASSERT_EQ(RwkfsrWriteNextTrack(&context_, vcb), STATUS_SUCCESS) << Info(vcb);
  RemoveVolume();
  ZwClose(handle_);
  handle_ = nullptr;
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  context_.Vcb = vcb;
  vcb->LastWrittenSlot = 0;
  vcb->SlotNumber = YMFS_NO_SLOT;
  ULONG before = 0;
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb->Metadata.MetadataMCB, 0, TRUE, &before, nullptr, nullptr, nullptr,
                                           nullptr));
  vcb->MountInfo = {};
  drive_->ClearJournal();
  const NTSTATUS status = RwkfsrMountNextTrack(&context_, vcb, TRUE);
  EXPECT_EQ(status, STATUS_UNRECOGNIZED_VOLUME);
  // Whatever the close loaded first, the move loads the next disc and then the old one back.
  const std::vector<int> loads = Loads();
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(std::vector<int>(loads.end() - 2, loads.end()), (std::vector<int>{1, 0}));
  EXPECT_EQ(vcb->LastWrittenSlot, 0u);
  EXPECT_EQ(vcb->SlotNumber, 0u);
  EXPECT_EQ(vcb->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_METADATA_WRITE);
  ULONG after = 0;
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb->Metadata.MetadataMCB, 0, TRUE, &after, nullptr, nullptr, nullptr,
                                           nullptr));
  EXPECT_EQ(after, before);
}

}  // namespace

namespace {

// A drive command of the move that fails: before the slot moved, the volume ends raw on the old disc;
// after it, the volume stays mounted on the new disc, not writable.
TEST_F(NextTrackTest, AFailingDriveCommandEndsTheMoveWithItsReason) {
  struct Case {
    const char* what;
    int opcode;
    bool moved;
  };
  const Case cases[] = {
      {"load", 0xA6, false},
      {"mechanism status", 0xBD, false},
      {"mode sense", 0x1A, true},
  };
  for (const Case& c : cases) {
    if (MountedVcb()) RemoveDrive();
    PVCB vcb = MountFormatted();
    ASSERT_NE(vcb, nullptr) << c.what;
    FailCommand(c.opcode, 0x04, 0x44, 0x00, -1);
    EXPECT_FALSE(NT_SUCCESS(RwkfsrWriteNextTrack(&context_, vcb))) << c.what;
    drive_->ClearFaults();
    EXPECT_EQ(vcb->LastWrittenSlot, c.moved ? 1u : 0u) << c.what;
    EXPECT_EQ(vcb->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_INTERNAL_ERROR) << c.what;
    EXPECT_TRUE(vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_DRIVE_ERROR) << c.what;
    EXPECT_EQ(vcb->MountInfo.AccessMode, c.moved ? 0u : RWKFS_ACCESS_MODE_RAW) << c.what;
  }
}

}  // namespace

namespace {

// On a rewritable cartridge the move records the new disc as the cartridge memory's last written slot,
// so that a later back-track starts from it.
TEST_F(NextTrackTest, RewritableMoveRecordsTheLastWrittenSlot) {
  PVCB vcb = MountRewritable();
  ASSERT_NE(vcb, nullptr);
  ASSERT_EQ(vcb->MountInfo.MountStatus, 0u);
  ASSERT_EQ(RwkfsrWriteNextTrack(&context_, vcb), STATUS_SUCCESS) << Info(vcb);
  EXPECT_EQ(vcb->LastWrittenSlot, 1u);
  UCHAR attribute[12] = {};
  ASSERT_EQ(RwkfsrPerformReadAttribute(vcb, &context_, 0, 0x0D00, attribute, sizeof(attribute)), STATUS_SUCCESS);
  EXPECT_EQ(attribute[9], 1);
}

}  // namespace

namespace {

// The mount-time move on a rewritable cartridge closes the volume on the new disc and has the close
// rebuild the new disc's defect map after it has written the integrity sequence.
TEST_F(NextTrackTest, RewritableMountTimeMoveRebuildsTheDefectMapAfterTheClose) {
  PVCB vcb = MountRewritable();
  ASSERT_NE(vcb, nullptr);
  drive_->ClearJournal();
  ASSERT_EQ(RwkfsrMountNextTrack(&context_, vcb, FALSE), STATUS_SUCCESS) << Info(vcb);
  EXPECT_EQ(vcb->LastWrittenSlot, 1u);
  const auto journal = Journal();
  auto isLvidWrite = [](const auto& e) {
    const ULONG lba = ULONG{e.cdb[2]} << 24 | ULONG{e.cdb[3]} << 16 | ULONG{e.cdb[4]} << 8 | e.cdb[5];
    return (e.opcode() == 0x2A || e.opcode() == 0xAA) && lba == 320;
  };
  const auto lastLvid = std::find_if(journal.rbegin(), journal.rend(), isLvidWrite);
  ASSERT_NE(lastLvid, journal.rend());
  // After the LVID the defect list is read twice: by the close's rebuild of the defect map and for the
  // management cache's copy of the medium.
  auto isDflRead = [](const auto& e) { return e.opcode() == 0xAD && e.cdb[7] == 0x12; };
  EXPECT_EQ(std::count_if(journal.rbegin(), lastLvid, isDflRead), 2);
}

}  // namespace
