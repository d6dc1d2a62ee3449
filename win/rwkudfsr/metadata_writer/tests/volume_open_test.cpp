// Opening the volume metadata and the integrity state, over the storage device and an emulated unit
// whose write-once disc is formatted and recorded up to sector 1024, with the cartridge memory formatted:
// the gates of the open, the eject lock and dirty flag, the LVID write loop under write faults and
// power loss, the unique-ID counter in the cartridge memory, and the mapping of sectors into the
// metadata partition.
#include <gmock/gmock.h>

#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "metadata_writer/metadata_writer.h"
#include "structures/udf_crc.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins_dispatch.h"
#include "volume/volume_writers.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint8_t kMedium = 0xF1;
constexpr uint8_t kWrite10 = 0x2A, kWrite12 = 0xAA, kWriteAndVerify10 = 0x2E, kPreventAllow = 0x1E,
                  kWriteAttribute = 0xDB;  // the vendor WRITE ATTRIBUTE of drive type 12
constexpr ULONG kRawState = RWKFS_MOUNT_STATUS_METADATA_WRITE;

class VolumeOpenTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    InitializeListHead(&vcb_->GhostList);
    vcb_->TagSerialNumber = 7;
    vcb_->MaxWriteMetaRetry = 9;
    vcb_->MaxCMRWRetry = 0;
    vcb_->MaxVolumeInfoWriteSize = 0x10000;
    vcb_->UdfRevision = 0x0260;
    vcb_->NotFsCacheMode = TRUE;
    MakeVolume();
  }
  void TearDown() override {
    jov::PoolClearFailures();
    for (KPooledBuffer* b : {&vcb_->FsCacheLvidsBlock, &vcb_->PhysicalPartition.VdsBuffers[0],
                             &vcb_->PhysicalPartition.VdsBuffers[1]}) {
      b->Free();
    }
    DriveFixture::TearDown();
  }

  // A new cartridge whose write-once disc is formatted and recorded up to sector 1024, its cartridge
  // memory formatted, and a clean volume on it with a closed LVID on the disc.
  void MakeVolume() {
    MakeDrive(12, kMedium, 0);
    FormatWriteOnce();
    ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
    std::vector<uint8_t> zeros(1024 * 2048, 0);
    ASSERT_TRUE(drive_->WriteBlocks(0, zeros).Good());
    vcb_->LastWrittenSlot = 0;
    vcb_->PhysicalPartition.StartLsn = YMFS_PARTITION_START;
    vcb_->PhysicalPartition.LenSects = static_cast<ULONG>(drive_->discSectors()) - 1 -
                                       YmfsEndReserveSectors(kMedium) - (YMFS_PARTITION_START - 1);
    vcb_->PhysicalPartition.LvidsLsn = YmfsLvidsLsn(kMedium);
    vcb_->PhysicalPartition.LvidsSize = YMFS_LVIDS_SIZE;
    YmfsMakeEntityId(vcb_.get(), vcb_->ImplementationIdentifier, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID);
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    ASSERT_EQ(RwkfsrInitializeCMScsiParamForCMData(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, FALSE,
                                                   nullptr, 0x1000),
              STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE), STATUS_SUCCESS);
    vcb_->FileUniqueID = 0x40;
    ASSERT_EQ(RwkfsSetLVIDsState(&irpContext_, vcb_.get(), FALSE), STATUS_SUCCESS);
    ResetVolume();
  }

  // A clean, writable volume without eject locks.
  void ResetVolume() {
    vcb_->VcbCondition = VcbGood;
    vcb_->VcbState = 0;
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = kMedium;
    vcb_->PreventEjectionCount = vcb_->InternalPreventEjectionCount = 0;
    vcb_->BackTrackStatus = 0;
    vcb_->RollbackMode = FALSE;
    vcb_->LabelChangePending = vcb_->LabelChangeEjectLock = FALSE;
    vcb_->DiskFull = FALSE;
    vcb_->LastWriteEnableTime = vcb_->LastWriteEnableTick = 0;  // a power loss forgets the write enabling
    drive_->ClearFaults();
    drive_->ClearJournal();
  }

  // The integrity type of the LVID on the disc; -1 when the descriptor there is not intact.
  int DiscIntegrity(uint64_t* uniqueId = nullptr) {
    std::vector<uint8_t> lvid(2048);
    EXPECT_TRUE(drive_->ReadBlocks(vcb_->PhysicalPartition.LvidsLsn, lvid).Good());
    const auto* tag = reinterpret_cast<const UdfDescriptorTag*>(lvid.data());
    if (UdfCheckDescriptorTag(lvid.data(), 2048) != UdfTagState::Intact || tag->TagIdentifier != UDF_TAG_LVID) {
      return -1;
    }
    if (uniqueId) std::memcpy(uniqueId, lvid.data() + 40, sizeof(*uniqueId));
    ULONG type;
    std::memcpy(&type, lvid.data() + 28, sizeof(type));
    return static_cast<int>(type);
  }
  // The cartridge memory's unique-ID counter, read from the drive.
  ULONG CartridgeUniqueId() {
    UCHAR record[YMFS_CM_IMAGE_SIZE];
    EXPECT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
    return CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID);
  }
  int Count(uint8_t opcode) const {
    int n = 0;
    for (const auto& e : Journal()) n += e.opcode() == opcode;
    return n;
  }
  // Writes that touched the integrity sequence.
  int LvidWrites() const {
    int n = 0;
    for (const auto& e : Journal()) {
      if (e.opcode() != kWrite10 && e.opcode() != kWrite12 && e.opcode() != kWriteAndVerify10) continue;
      n += YmfsGetBe32(&e.cdb[2]) == vcb_->PhysicalPartition.LvidsLsn;
    }
    return n;
  }
  // The byte of the last PREVENT ALLOW MEDIUM REMOVAL: 1 prevent, 0 allow; -1 none sent.
  int LastRemovalCommand() const {
    int last = -1;
    for (const auto& e : Journal()) {
      if (e.opcode() == kPreventAllow) last = e.cdb[4];
    }
    return last;
  }
  void FailLvidWrites(int32_t times) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kWriteError;
    fault.lba = vcb_->PhysicalPartition.LvidsLsn;
    fault.times = times;
    drive_->AddFault(fault);
  }
  // Opens the volume; the raised status, or success.
  NTSTATUS Open(BOOLEAN openLvid) {
    return RwkfsrStatusOf([&] {
      YmfsOpenVolumeMetadata(&irpContext_, vcb_.get(), openLvid);
      return STATUS_SUCCESS;
    });
  }
  NTSTATUS SetState(BOOLEAN open) {
    return RwkfsrStatusOf([&] { return RwkfsSetLVIDsState(&irpContext_, vcb_.get(), open); });
  }
  bool Raw() const {
    const auto& info = vcb_->MountInfo;
    return info.MountStatus == kRawState && info.AccessMode == RWKFS_ACCESS_MODE_RAW &&
           (info.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  }
};

TEST_F(VolumeOpenTest, TheGatesOfTheOpen) {
  struct Case {
    const char* name;
    ULONG condition, state, reasons;
    UCHAR backTrack, rollback;
    ULONG accessMode, mountStatus;
    BOOLEAN openLvid;
    bool opens;   // the eject lock taken and the volume dirty
    bool writes;  // the LVID written open
  } cases[] = {
      {"clean", VcbGood, 0, 0, 0, 0, 0, 0, TRUE, true, true},
      {"clean without the LVID", VcbGood, 0, 0, 0, 0, 0, 0, FALSE, true, false},
      {"volume not good", VcbInvalid, 0, 0, 0, 0, 0, 0, TRUE, false, false},
      {"dismounted", VcbGood, VCB_STATE_FLAG_DISMOUNTED, 0, 0, 0, 0, 0, TRUE, false, false},
      {"open already", VcbGood, VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN, 0, 0, 0, 0, 0, TRUE, false,
       false},
      {"worn out, restricted by the driver", VcbGood, 0, 0x80800, 0, 0, 0, 0, TRUE, true, true},
      {"write-protect switch", VcbGood, 0, 0x1, 0, 0, 0, 0, TRUE, false, false},
      {"write-protect switch during a rollback", VcbGood, 0, 0x1, 1, 0, 0, 0, TRUE, true, true},
      {"rollback mount, its own reason", VcbGood, 0, 0x20000, 0, 1, 0, 0, TRUE, true, true},
      {"rollback mount, another reason", VcbGood, 0, 0x20001, 0, 1, 0, 0, TRUE, false, false},
      {"raw access", VcbGood, 0, 0, 0, 0, RWKFS_ACCESS_MODE_RAW, 0, TRUE, false, false},
      {"needs recovery, writable", VcbGood, 0, 0, 0, 0, 0, RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE, TRUE, true, true},
      {"file entry broken", VcbGood, 0, 0, 0, 0, 0, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, TRUE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetVolume();
    ASSERT_EQ(SetState(FALSE), STATUS_SUCCESS);
    drive_->ClearJournal();
    vcb_->VcbCondition = c.condition;
    vcb_->VcbState = c.state;
    vcb_->MountInfo.WriteProtectReasonFlags = c.reasons;
    vcb_->BackTrackStatus = c.backTrack;
    vcb_->RollbackMode = c.rollback;
    vcb_->MountInfo.AccessMode = c.accessMode;
    vcb_->MountInfo.MountStatus = c.mountStatus;
    EXPECT_EQ(Open(c.openLvid), STATUS_SUCCESS);
    if (!c.opens) {
      EXPECT_EQ(vcb_->VcbState, c.state);
      EXPECT_TRUE(Journal().empty());
      continue;
    }
    EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
    EXPECT_EQ(vcb_->InternalPreventEjectionCount, 1u);
    EXPECT_EQ(vcb_->PreventEjectionCount, 1u);
    EXPECT_EQ(Count(kPreventAllow), 1);
    EXPECT_FALSE(drive_->EjectCartridge());
    EXPECT_EQ(static_cast<bool>(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN), c.writes);
    EXPECT_EQ(DiscIntegrity(), c.writes ? UDF_LVID_INTEGRITY_OPEN : UDF_LVID_INTEGRITY_CLOSE);
    EXPECT_EQ(LvidWrites(), c.writes ? 1 : 0);
    YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), FALSE, FALSE);
  }
}

TEST_F(VolumeOpenTest, TheLvidLoopRetriesOrMarksTheVolumeRaw) {
  struct Case {
    const char* name;
    ULONG maxRetry;
    int32_t failures;  // -1: every attempt fails
    ULONG mountStatus;
    bool opened;
    int attempts;
  } cases[] = {
      {"no retry", 0, 1, 0, false, 1},
      {"nine retries, the tenth attempt succeeds", 9, 9, 0, true, 10},
      {"nine retries, all fail", 9, -1, 0, false, 10},
      // A volume that needs recovery is written and retried like any other.
      {"needs recovery: retried", 9, 2, RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE, true, 3},
      {"needs recovery: marked raw", 1, -1, RWKFS_MOUNT_STATUS_INCONSISTENT_WRITABLE, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetVolume();
    vcb_->MaxWriteMetaRetry = c.maxRetry;
    vcb_->MountInfo.MountStatus = c.mountStatus;
    FailLvidWrites(c.failures);
    const NTSTATUS status = Open(TRUE);
    EXPECT_EQ(NT_SUCCESS(status), c.opened) << std::hex << status;
    EXPECT_EQ(LvidWrites(), c.attempts);
    EXPECT_EQ(static_cast<bool>(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN), c.opened);
    EXPECT_EQ(Raw(), !c.opened);
    if (c.opened) {
      EXPECT_EQ(vcb_->MountInfo.MountStatus, c.mountStatus);
      EXPECT_EQ(DiscIntegrity(), UDF_LVID_INTEGRITY_OPEN);
      YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), FALSE, FALSE);
    } else {
      // Marked raw: the medium may be removed again.
      EXPECT_EQ(LastRemovalCommand(), 0);
    }
  }
}

TEST_F(VolumeOpenTest, AFailedAttemptLogsItsStatusAndTheLastRaises) {
  vcb_->MaxWriteMetaRetry = 1;
  FailLvidWrites(-1);
  RestartLog(1);
  EXPECT_FALSE(NT_SUCCESS(SetState(TRUE)));
  const auto messages = Messages(StopLog());
  EXPECT_THAT(messages, Contains(HasSubstr("W Write LVIDS failed with status=")));
  EXPECT_THAT(messages, Contains(HasSubstr("  RetryCount=1")));
  EXPECT_THAT(messages, Contains(HasSubstr("E Write LVIDS error with status=")));
  EXPECT_THAT(messages, Contains(HasSubstr("I MarkVolumeRaw: (00000000,00000000,00000000)->(80000400,00080000,")));
  EXPECT_TRUE(Raw());
}

TEST_F(VolumeOpenTest, TheDiscChangeGuardsFailureIsRaisedWithoutMarkingTheVolumeRaw) {
  vcb_->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_DISC_CHANGE_GUARD;
  vcb_->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  FailLvidWrites(-1);
  RestartLog(1);
  EXPECT_FALSE(NT_SUCCESS(SetState(TRUE)));
  EXPECT_EQ(LvidWrites(), 1);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_DISC_CHANGE_GUARD);
  const auto messages = Messages(StopLog());
  EXPECT_THAT(messages, Contains("E Change disk system guard mode."));
  EXPECT_THAT(messages, Not(Contains(HasSubstr("MarkVolumeRaw"))));
}

TEST_F(VolumeOpenTest, APowerLossDuringTheOpenLeavesTheOldOrTheNewLvid) {
  vcb_->MaxWriteMetaRetry = 0;
  bool sawOld = false, sawNew = false;
  for (uint32_t after = 0; after < 8 && !sawNew; ++after) {
    SCOPED_TRACE(after);
    ResetVolume();
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kPowerLoss;
    fault.after = after;
    drive_->AddFault(fault);
    const NTSTATUS status = Open(TRUE);
    const bool lost = !drive_->poweredOn();
    drive_->PowerOn();
    drive_->ClearFaults();
    const uint8_t testUnitReady[12] = {};
    drive_->Execute({testUnitReady});
    uint64_t onDisc = 0;
    const int integrity = DiscIntegrity(&onDisc);
    ASSERT_TRUE(integrity == UDF_LVID_INTEGRITY_OPEN || integrity == UDF_LVID_INTEGRITY_CLOSE) << integrity;
    sawOld |= integrity == UDF_LVID_INTEGRITY_CLOSE;
    sawNew |= integrity == UDF_LVID_INTEGRITY_OPEN;
    if (NT_SUCCESS(status)) {
      // Opened: the disc and the cartridge memory hold the same counter, the one IDs are taken from.
      EXPECT_EQ(integrity, UDF_LVID_INTEGRITY_OPEN);
      EXPECT_EQ(onDisc, vcb_->FileUniqueID);
      EXPECT_EQ(CartridgeUniqueId(), static_cast<ULONG>(vcb_->FileUniqueID));
    } else {
      EXPECT_TRUE(lost);
      EXPECT_TRUE(Raw());
      EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN);
    }
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

TEST_F(VolumeOpenTest, TheUniqueIdGoesToTheCartridgeMemoryOnlyWhenItDiffers) {
  vcb_->FileUniqueID = 0x1234;
  ASSERT_EQ(Open(TRUE), STATUS_SUCCESS);
  EXPECT_EQ(CartridgeUniqueId(), 0x1234u);
  YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), FALSE, FALSE);

  // Opened again with the same counter: nothing more is written to the cartridge memory after the LVID.
  ResetVolume();
  ASSERT_EQ(Open(TRUE), STATUS_SUCCESS);
  const auto journal = Journal();
  size_t lastLvid = 0;
  for (size_t i = 0; i < journal.size(); ++i) {
    if (YmfsGetBe32(&journal[i].cdb[2]) == vcb_->PhysicalPartition.LvidsLsn) lastLvid = i;
  }
  for (size_t i = lastLvid; i < journal.size(); ++i) EXPECT_NE(journal[i].opcode(), kWriteAttribute);
}

TEST_F(VolumeOpenTest, ACartridgeMemoryThatCannotHoldTheUniqueIdEndsWriting) {
  struct Case {
    const char* name;
    bool readFails;
    const char* line;
  } cases[] = {
      {"the write fails", false, "W Failed to WriteAttribute. Status="},
      {"the read fails", true, "E fail RwkfsrReadAttributeForCM with status C000009A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetVolume();
    vcb_->FileUniqueID = c.readFails ? 0x6000 : 0x5000;
    if (c.readFails) {
      jov::PoolFailAllocation(jov::PoolTag("MqFT"), 1, 1000);
    } else {
      jov::emu::Fault fault;
      fault.kind = jov::emu::FaultKind::kSense;
      fault.opcode = kWriteAttribute;
      fault.sense = {0x03, 0x0C, 0x00};
      fault.times = -1;
      drive_->AddFault(fault);
    }
    RestartLog(1);
    EXPECT_EQ(Open(TRUE), STATUS_SUCCESS);
    jov::PoolClearFailures();
    EXPECT_THAT(Messages(StopLog()), Contains(HasSubstr(c.line)));
    StartLog(1);
    // The LVID is open on the disc, but the volume is clean again, unlocked and refuses writing.
    EXPECT_EQ(DiscIntegrity(), UDF_LVID_INTEGRITY_OPEN);
    EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN);
    EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
    EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS);
    EXPECT_EQ(vcb_->InternalPreventEjectionCount, 0u);
    EXPECT_EQ(vcb_->PreventEjectionCount, 0u);
    EXPECT_FALSE(Raw());
    // A second open is refused by the write protection: no unique ID is handed out.
    vcb_->VcbState &= ~VCB_STATE_FLAG_LVID_OPEN;
    drive_->ClearJournal();
    EXPECT_EQ(Open(TRUE), STATUS_SUCCESS);
    EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
    EXPECT_TRUE(Journal().empty());
  }
}

TEST_F(VolumeOpenTest, TheEjectLockOfTheOpen) {
  // A clean volume whose lock cannot be taken: the open fails and the volume is marked raw.
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kSense;
  fault.opcode = kPreventAllow;
  fault.sense = {0x05, 0x24, 0x00};
  drive_->AddFault(fault);
  EXPECT_FALSE(NT_SUCCESS(Open(TRUE)));
  EXPECT_TRUE(Raw());
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 0u);
  EXPECT_EQ(LvidWrites(), 0);

  // A label change on a dirty volume takes a lock of its own, which the label change gives back.
  ResetVolume();
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  vcb_->LabelChangePending = TRUE;
  vcb_->VcbState &= ~VCB_STATE_FLAG_LVID_OPEN;
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 2u);
  EXPECT_EQ(vcb_->PreventEjectionCount, 2u);
  EXPECT_TRUE(vcb_->LabelChangeEjectLock);

  // When that lock cannot be taken it is not counted: the releases that follow leave the volume
  // locked as long as it holds its own lock.
  ResetVolume();
  vcb_->VcbState = VCB_STATE_FLAG_VOLUME_DIRTY;
  vcb_->LabelChangePending = TRUE;
  drive_->AddFault(fault);
  RestartLog(1);
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  EXPECT_THAT(Messages(StopLog()), Contains(HasSubstr("E YmfsToggleMediaEjectDisable err ")));
  StartLog(1);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 0u);
  EXPECT_EQ(vcb_->PreventEjectionCount, 0u);
  EXPECT_FALSE(vcb_->LabelChangeEjectLock);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
}

// The first data write of a volume took the eject lock before anything opened the metadata: the open
// takes no second lock, yet the volume is dirty, so that the flush writes what changed.
TEST_F(VolumeOpenTest, AnOpenAfterTheFirstDataWritesLockMarksTheVolumeDirty) {
  vcb_->InternalEjectPrevented = TRUE;
  vcb_->InternalPreventEjectionCount = 1;
  ASSERT_EQ(Open(TRUE), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 1u);
  EXPECT_EQ(LastRemovalCommand(), -1);
  EXPECT_EQ(DiscIntegrity(), UDF_LVID_INTEGRITY_OPEN);
}

TEST_F(VolumeOpenTest, SectorsMapIntoTheMetadataPartition) {
  vcb_->PhysicalPartition.StartLsn = 4096;
  vcb_->PhysicalPartition.LenSects = 100;
  EXPECT_EQ(YmfsGetRsnFromLsn(&irpContext_, vcb_.get(), 4096), 0u);
  EXPECT_EQ(YmfsGetRsnFromLsn(&irpContext_, vcb_.get(), 4195), 99u);
  struct Case {
    ULONG start, length, lsn;
  } refused[] = {
      {4096, 100, 4196},
      {4096, 100, 4095},
      // The end lies past the 32-bit sector range: it must not wrap round to let low sectors through.
      {0xFFFFFF00, 0x200, 0x50},
  };
  RestartLog(1);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.lsn);
    vcb_->PhysicalPartition.StartLsn = c.start;
    vcb_->PhysicalPartition.LenSects = c.length;
    EXPECT_EQ(RwkfsrStatusOf([&] {
                YmfsGetRsnFromLsn(&irpContext_, vcb_.get(), c.lsn);
                return STATUS_SUCCESS;
              }),
              STATUS_FILE_CORRUPT_ERROR);
  }
  vcb_->PhysicalPartition.StartLsn = 0xFFFFFF00;
  EXPECT_EQ(YmfsGetRsnFromLsn(&irpContext_, vcb_.get(), 0xFFFFFFFF), 0xFFu);
  EXPECT_THAT(Messages(StopLog()), Contains("E Lsn=4196 is out of range (4096-4196)"));
}

}  // namespace
