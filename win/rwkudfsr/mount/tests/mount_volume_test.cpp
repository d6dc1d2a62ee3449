// Whole mounts through the I/O manager: opening E:\ on an emulated unit mounts the cartridge as the
// mount decides, and the outcome shows in the volume's mount information, the report and the journal.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/time.h"

#include "testing/mount_fixture.h"
#include "testing/stand_ins_mount.h"

namespace {

class MountVolumeTest : public MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
  }
};

struct BlankCase {
  const char* name;
  uint32_t driveType;
  uint8_t medium;
  bool switchSet;
  bool formatAsked;
  ULONG reasons;  // reasons the raw volume must carry
};

class BlankMediumTest : public MountVolumeTest, public ::testing::WithParamInterface<BlankCase> {};

// A blank cartridge is formatted only when nothing protects it: with the switch set, or a
// first-generation cartridge in a third-generation drive, it stays raw and unformatted, and nothing is
// recorded on it. An unprotected one gets the real format (FORMAT UNIT reaches the unit).
TEST_P(BlankMediumTest, FormatOnlyWhenNothingProtects) {
  const BlankCase& c = GetParam();
  MakeCartridgeDrive(c.driveType, c.medium, c.switchSet);
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  const auto journal = Journal();
  const bool formatted =
      std::any_of(journal.begin(), journal.end(), [](const auto& e) { return e.opcode() == 0x04; });
  EXPECT_EQ(formatted, c.formatAsked);
  if (!c.formatAsked) {
    EXPECT_EQ(vcb->MountInfo.MountStatus, 0x80000010u);
    EXPECT_EQ(vcb->MountInfo.WriteProtectReasonFlags & (c.reasons | 0x100), c.reasons | 0x100);
    EXPECT_FALSE(MediumWritten());
  }
  if (!c.formatAsked) {
    EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_EQ(vcb->DeviceNumber, 0xFFFFFFFFu);
  }
  // The cleaner ticks on a volume it may clean; a raw one has none.
  EXPECT_EQ(KeCancelTimer(&vcb->CleanerTimer) != FALSE, vcb->MountInfo.AccessMode != RWKFS_ACCESS_MODE_RAW);
}

INSTANTIATE_TEST_SUITE_P(
    Blank, BlankMediumTest,
    ::testing::Values(BlankCase{"WriteOnce", 12, 0xF1, false, true, 0}, BlankCase{"WriteOnceSwitch", 12, 0xF1, true, false, 0x400},
                      BlankCase{"Rewritable", 9, 0xE2, false, true, 0},
                      BlankCase{"RewritableSwitch", 9, 0xE2, true, false, 0x400},
                      BlankCase{"Gen1InGen3Drive", 11, 0xE2, false, false, 0x200}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a drive letter the volume is kept raw, with the report line and without an alarm.
TEST_F(MountVolumeTest, NoDriveLetterIsRawWithoutAlarm) {
  MakeCartridgeDrive(12, 0xF1, false, false);
  EXPECT_EQ(Open(u"\\Device\\CdRom0\\"), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(vcb->DosName, u'?');
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_TRUE(vcb->SuppressAlarm);
  EXPECT_FALSE(MediumWritten());
}

// When the change-count re-check at the end fails, the volume that passed every check is removed and
// the request fails; no cleaner is armed for it (a deleted volume must leave no timer behind).
TEST_F(MountVolumeTest, FailedFinalCheckVerifyRemovesTheVolume) {
  // A first mount tells how many readiness checks a mount of this cartridge makes.
  MakeCartridgeDrive(12, 0xF1, true);
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  const auto journal = Journal();
  const auto readies = std::count_if(journal.begin(), journal.end(), [](const auto& e) { return e.opcode() == 0x00; });
  ASSERT_GE(readies, 2);
  ZwClose(handle_);
  handle_ = nullptr;
  RemoveVolume();
  jov::storage::DeleteStorageDevice(target_);
  target_ = nullptr;
  UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
  IoDeleteSymbolicLink(&link);

  MakeCartridgeDrive(12, 0xF1, true);
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kSense;
  fault.opcode = 0x00;
  fault.skip = static_cast<uint32_t>(readies - 1);
  fault.sense = {0x02, 0x3A, 0x00};
  drive_->AddFault(fault);
  EXPECT_NE(Open(), STATUS_SUCCESS);
  EXPECT_EQ(MountTestEntry::lastMountStatus, STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(MountedVcb(), nullptr);
  EXPECT_EQ(YmfsData.VcbQueueCount, 0u);
}

// ---- Verification ----

class VerifyTest : public MountVolumeTest {
 protected:
  // A raw volume of a blank write-once cartridge, mounted through E:.
  void MountBlank() {
    MakeCartridgeDrive(12, 0xF1, true);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    ASSERT_NE(MountedVcb(), nullptr);
  }
  // IoVerifyVolume on the drive flagged for verification, with the clock moved on while the verify
  // waits out a busy drive (one second per busy answer).
  NTSTATUS Verify() {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    target_->Flags |= DO_VERIFY_VOLUME;
    IoReleaseVpbSpinLock(irql);
    jov::ManualClock clock(jov::Clock::SystemTime());
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      while (!done) {
        clock.Advance(10'000'000);
        jov::KernelClockChanged();
        std::this_thread::yield();
      }
    });
    const NTSTATUS status = IoVerifyVolume(target_, FALSE);
    done = true;
    ticker.join();
    return status;
  }
  void Busy(int polls) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kDeviceBusy;
    fault.times = polls;
    drive_->AddFault(fault);
  }
};

TEST_F(VerifyTest, SameCartridgePasses) {
  MountBlank();
  EXPECT_EQ(Verify(), STATUS_SUCCESS);
  EXPECT_FALSE(target_->Flags & DO_VERIFY_VOLUME);
  EXPECT_EQ(MountedVcb()->VcbCondition, VcbGood);
}

// The drive is waited out for 29 busy answers; at the 30th the verify gives up.
TEST_F(VerifyTest, BusyDriveIsWaitedOutUpToThirtyPolls) {
  MountBlank();
  Busy(29);
  EXPECT_EQ(Verify(), STATUS_SUCCESS);
  Busy(30);
  PDEVICE_OBJECT old = target_->Vpb->DeviceObject;
  PVPB oldVpb = target_->Vpb;
  EXPECT_EQ(Verify(), STATUS_WRONG_VOLUME);
  const PVCB oldVcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(old->DeviceExtension)->Vcb;
  EXPECT_EQ(oldVcb->VcbCondition, VcbMediumChanged);
  // The I/O manager mounted the cartridge afresh on a new VPB.
  EXPECT_NE(target_->Vpb, oldVpb);
  EXPECT_NE(MountedVcb(), nullptr);
  RemoveVolume(old, oldVpb);
}

}  // namespace
