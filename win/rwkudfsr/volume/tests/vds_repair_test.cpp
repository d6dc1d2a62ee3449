// The VDS repair at mount, the integrity sequence restore and the VDS unlink, over an emulated unit.
#include "testing/volume_writer_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

class VdsRepairTest : public VolumeWriterTest {
 protected:
  NTSTATUS Repair(ULONG lastLba, UCHAR* repaired, UCHAR* failed) {
    return RwkfsrRepairVDS_R_AND_RE(&irpContext_, target_, vcb_.get(), nullptr, &lastLba, repaired, failed);
  }
  // A mounted write-once volume whose LVID is open, with its VDS images.
  void MakeMounted() {
    MakeWriteOnce(0xF1);
    FormatCartridgeMemory();
    UCHAR repaired = 0, failed = 0;
    ASSERT_EQ(Repair(static_cast<ULONG>(drive_->discSectors()) - 1, &repaired, &failed), STATUS_SUCCESS);
    vcb_->VcbState = VCB_STATE_FLAG_LVID_OPEN;
    vcb_->Metadata.FeRsn = 288;
    vcb_->Metadata.MirrorFeRsn = 304;
    vcb_->PhysicalPartition.VdsSize = 0x8000;
    drive_->ClearJournal();
  }
};

TEST_F(VdsRepairTest, WriteOnceRepairOnF2) {
  MakeWriteOnce(0xF2);
  FormatCartridgeMemory();
  UCHAR repaired = 0, failed = 0;
  const ULONG last = static_cast<ULONG>(drive_->discSectors()) - 1;
  ASSERT_EQ(Repair(last, &repaired, &failed), STATUS_SUCCESS);
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(failed, 0);
  const auto* main = static_cast<const UCHAR*>(MvdsCache(vcb_.get()).Buffer);
  const auto* reserve = static_cast<const UCHAR*>(RvdsCache(vcb_.get()).Buffer);
  EXPECT_TRUE(Intact(main, UDF_TAG_PVD, 384));
  EXPECT_TRUE(Intact(reserve + 5 * 2048, UDF_TAG_TD, 517));
  EXPECT_EQ(vcb_->PhysicalPartition.LenSects, last - 2560 - 4095);
  EXPECT_EQ(vcb_->PhysicalPartition.LvidsLsn, 640u);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0u);
  // The type and zone word: type 1 in the top bits.
  EXPECT_EQ(reinterpret_cast<const UdfPrimaryVolumeDescriptor*>(main)->RecordingDateAndTime.TypeAndTimezone >> 12, 1);
}

TEST_F(VdsRepairTest, MediumSerialUnreadable) {
  struct Case {
    bool manual;
    ULONG mountStatus;
    ULONG protect;
    const char* identifier;
  } cases[] = {
      {false, RWKFS_MOUNT_STATUS_DAMAGED_TRACK, RWKFS_WRITE_PROTECT_CM_CONDITIONS, "\x08"},
      {true, 0, 0, "\x08_0000ABCD"},
  };
  mediumId_ = " ";  // all blanks: no valid identifier
  // Discs changed by hand get one made from the volume set identifier.
  vcb_->VolumeSetIdentifierCharsMade = TRUE;
  std::memcpy(vcb_->VolumeSetIdentifierChars, "0000ABCD", 8);
  MakeWriteOnce(0xF1);
  FormatCartridgeMemory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manual);
    vcb_->MountInfo = {};
    vcb_->IsManualChangeMode = c.manual;
    UCHAR repaired = 0, failed = 0;
    ASSERT_EQ(Repair(static_cast<ULONG>(drive_->discSectors()) - 1, &repaired, &failed), STATUS_SUCCESS);
    EXPECT_EQ(repaired, 1);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.mountStatus);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.protect);
    const auto* lvd = static_cast<const UCHAR*>(MvdsCache(vcb_.get()).Buffer) + 3 * 2048;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lvd) + 84, std::strlen(c.identifier)), c.identifier);
    EXPECT_EQ(lvd[211], std::strlen(c.identifier));
  }
}

// A rewritable disc's sequences are rebuilt at their own places (272 and L - 31) with an overwritable
// partition; a medium that is not rewritable, or a rollback point outside the partition, fails the
// repair with nothing built.
TEST_F(VdsRepairTest, RewritableRepairBuildsBothSequences) {
  MakeDrive(9, 0xE2, 0);
  FormatCartridgeMemory();
  vcb_->IsREMedium = TRUE;
  vcb_->MountInfo.MediumType = 0xE2;
  UCHAR repaired = 0, failed = 0;
  const ULONG last = 0x100010;  // L - 288 - 4095 is not a multiple of 32
  ASSERT_EQ(Repair(last, &repaired, &failed), STATUS_SUCCESS);
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(vcb_->PhysicalPartition.LenSects, last - 288 - 4095);
  EXPECT_EQ(vcb_->Track1Size, last - 288 + 1);
  EXPECT_THAT(Lines(), Contains("W Physical Paritition Size=0x000FEEF1"));
  const auto* main = static_cast<const UCHAR*>(MvdsCache(vcb_.get()).Buffer);
  const auto* reserve = static_cast<const UCHAR*>(RvdsCache(vcb_.get()).Buffer);
  EXPECT_TRUE(Intact(main, UDF_TAG_PVD, 272));
  EXPECT_TRUE(Intact(main + 5 * 2048, UDF_TAG_TD, 277));
  EXPECT_TRUE(Intact(reserve, UDF_TAG_PVD, last - 31));
  EXPECT_EQ(reinterpret_cast<const UdfPartitionDescriptor*>(main + 2 * 2048)->AccessType, 4u);
  EXPECT_EQ(vcb_->PhysicalPartition.MvdsLsn, 272u);
  EXPECT_EQ(vcb_->PhysicalPartition.RvdsLsn, last - 31);
  EXPECT_EQ(vcb_->PhysicalPartition.VdsSize, 0x8000u);

  struct Case {
    const char* what;
    UCHAR medium;
    ULONG fsdLsn;
    NTSTATUS status;
  } const cases[] = {
      {"write-once medium", 0xE1, 0, STATUS_UNRECOGNIZED_VOLUME},
      {"file set below the partition", 0xE2, 100, STATUS_FILE_CORRUPT_ERROR},
      {"file set past the partition", 0xE2, last, STATUS_FILE_CORRUPT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = c.medium;
    vcb_->RollbackMode = c.fsdLsn != 0;
    vcb_->RollbackPoint.FSDLsn = c.fsdLsn;
    repaired = failed = 0;
    EXPECT_EQ(Repair(last - 32, &repaired, &failed), c.status);
    EXPECT_EQ(failed, 1);
    // Nothing is built from the refused values.
    const auto* image = static_cast<const UCHAR*>(MvdsCache(vcb_.get()).Buffer);
    EXPECT_EQ(std::vector<UCHAR>(image, image + 0x8000), std::vector<UCHAR>(0x8000, 0));
  }
  vcb_->RollbackMode = 0;
}

TEST_F(VdsRepairTest, RestoreWritesTheRestoreValues) {
  MakeWriteOnce(0xF1);
  vcb_->SlotNumber = 0;
  vcb_->FileUniqueID = 0x500;
  ASSERT_EQ(RwkfsrRestoreLVIDS(&irpContext_, vcb_.get(), nullptr), STATUS_SUCCESS);
  const auto lvid = Sectors(320, 2);
  ASSERT_TRUE(Intact(lvid.data(), UDF_TAG_LVID, 320));
  ASSERT_TRUE(Intact(lvid.data() + 2048, UDF_TAG_TD, 321));
  EXPECT_EQ(At<ULONG>(lvid, 28), UDF_LVID_INTEGRITY_CLOSE);  // volume not dirty
  EXPECT_EQ(At<ULONG64>(lvid, 40), 0x1Cu);
  EXPECT_EQ(At<ULONG>(lvid, 72), 2u);
  EXPECT_EQ(At<ULONG>(lvid, 88), 32u);
  EXPECT_EQ(std::memcmp(lvid.data() + 96 + 1, "*Zarv JOVFS", 11), 0);
  EXPECT_EQ(At<USHORT>(lvid, 96 + 42), 0x0260);
  EXPECT_EQ(At<USHORT>(lvid, 96 + 44), 0x0260);
  EXPECT_THAT(Writes(), ElementsAre(std::pair{320u, 32u}));
  EXPECT_TRUE(Sent(0x2F));
}

TEST_F(VdsRepairTest, RestoreRetriesAFailingVerify) {
  MakeWriteOnce(0xF1);
  FailCommand(0x2F, 3, 0x11, 0, -1);
  Lines();
  EXPECT_FALSE(NT_SUCCESS(RwkfsrRestoreLVIDS(&irpContext_, vcb_.get(), nullptr)));
  EXPECT_EQ(Writes().size(), 3u);  // MaxWriteMetaRetry attempts
  const auto lines = Lines();
  size_t verifyFailures = 0;
  for (const auto& l : lines) verifyFailures += l.rfind("E Verify failed. Function returns error.", 0) == 0;
  EXPECT_EQ(verifyFailures, 3u);
}

TEST_F(VdsRepairTest, UnlinkRefusals) {
  struct Case {
    ULONG condition, state, accessMode, protect;
    const char* line;
  } cases[] = {
      {VcbInvalid, VCB_STATE_FLAG_LVID_OPEN, 0, 0, "E Unlink VDS error because VCB not good."},
      {VcbGood, VCB_STATE_FLAG_LVID_OPEN | VCB_STATE_FLAG_DISMOUNTED, 0, 0,
       "E Unlink VDS error because already dismounted."},
      {VcbGood, 0, 0, 0, "E Unlink VDS error because LVID not opened yet."},
      {VcbGood, VCB_STATE_FLAG_LVID_OPEN, 2, 0, "E Unlink VDS error because RAW mount."},
      {VcbGood, VCB_STATE_FLAG_LVID_OPEN, 0, 0x80000, "E Unlink VDS error because ReadOnly(00080000)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    vcb_->VcbCondition = c.condition;
    vcb_->VcbState = c.state;
    vcb_->MountInfo.AccessMode = c.accessMode;
    vcb_->MountInfo.WriteProtectReasonFlags = c.protect;
    EXPECT_EQ(RwkfsrVDSUnLink(&irpContext_, vcb_.get()), STATUS_ACCESS_DENIED);
    EXPECT_THAT(Lines(), Contains(c.line));
  }
}

TEST_F(VdsRepairTest, UnlinkPointsTheDiscPastThePartition) {
  MakeMounted();
  const ULONG expected = ((4096 + 288) / 32) | (0u << 26);
  ASSERT_EQ(RwkfsrVDSUnLink(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->VdsUnlinked);
  EXPECT_TRUE(Sent(0xDB));  // WRITE ATTRIBUTE (the vendor form of this drive type)
  EXPECT_EQ(CartridgeFeLocation(), expected);
  const auto vds = Sectors(288, 6);
  const auto* map = reinterpret_cast<const UdfMetadataPartitionMap*>(vds.data() + 3 * 2048 + 440);
  EXPECT_EQ(map->MetadataFileLocation, vcb_->PhysicalPartition.LenSects);
  EXPECT_EQ(map->MetadataMirrorFileLocation, vcb_->PhysicalPartition.LenSects);
  EXPECT_EQ(vcb_->Metadata.FeRsn, 288u);  // the Vcb keeps the real places
  EXPECT_EQ(vcb_->Metadata.MirrorFeRsn, 304u);

  // The same location again: no cartridge-memory write.
  drive_->ClearJournal();
  ASSERT_EQ(RwkfsrVDSUnLink(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_FALSE(Sent(0xDB));
}

TEST_F(VdsRepairTest, UnlinkStopsInGuardMode) {
  MakeMounted();
  vcb_->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_DAMAGED_TRACK;
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kWriteError;
  fault.lba = 288;
  fault.times = -1;
  drive_->AddFault(fault);
  Lines();
  EXPECT_FALSE(NT_SUCCESS(RwkfsrVDSUnLink(&irpContext_, vcb_.get())));
  const auto lines = Lines();
  EXPECT_THAT(lines, Contains("E Change disk system guard mode."));
  EXPECT_EQ(Writes().size(), 1u);  // no retry
  EXPECT_FALSE(vcb_->VdsUnlinked);
}

}  // namespace
