// Whole mounts through the I/O manager: opening E:\ on an emulated unit mounts the cartridge as the
// mount decides, and the outcome shows in the volume's mount information, the report and the journal.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <functional>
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
  if (c.formatAsked) {
    // The new volume reports the type and information version its next mount reads back.
    const UCHAR formattedType = vcb->MountInfo.VolumeTypeAndInformationVersion;
    ZwClose(handle_);
    handle_ = nullptr;
    RemoveVolume();
    EXPECT_EQ(Open(), STATUS_SUCCESS);
    vcb = MountedVcb();
    ASSERT_NE(vcb, nullptr);
    EXPECT_EQ(vcb->MountInfo.VolumeTypeAndInformationVersion, formattedType);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blank, BlankMediumTest,
    ::testing::Values(BlankCase{"WriteOnce", 12, 0xF1, false, true, 0}, BlankCase{"WriteOnceSwitch", 12, 0xF1, true, false, 0x400},
                      BlankCase{"Rewritable", 9, 0xE2, false, true, 0},
                      BlankCase{"RewritableSwitch", 9, 0xE2, true, false, 0x400},
                      BlankCase{"Gen1InGen3Drive", 11, 0xE2, false, false, 0x200}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a drive letter the volume is kept raw, with the report line (a change of state) and without
// an alarm.
TEST_F(MountVolumeTest, NoDriveLetterIsRawWithoutAlarm) {
  MakeCartridgeDrive(12, 0xF1, false, false);
  // Status reports are written whatever the level: at level 0 they are the only lines.
  RestartLog(0);
  EXPECT_EQ(Open(u"\\Device\\CdRom0\\"), STATUS_SUCCESS);
  const auto lines = StopLogText();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[2] ?: Windows cannot assign a drive letter to the JOV Drive. Please see the ReleaseNotes "
                      "for a solution."),
            lines.end())
      << ::testing::PrintToString(lines);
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

// The storage device's control codes as they arrive, in order, while a test watches.
struct ControlCodes {
  static inline std::vector<ULONG> seen;
  static inline PDRIVER_DISPATCH served = nullptr;
  static NTSTATUS Note(PDEVICE_OBJECT device, PIRP irp) {
    seen.push_back(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode);
    return served(device, irp);
  }
};

// Before it reads the change count the verify asks the storage stack about the medium; the change
// count's first question, the media types, the geometry and the partition come between the two
// change-count questions.
TEST_F(VerifyTest, TheMediumIsDescribedBetweenTheTwoChangeCountQuestions) {
  MountBlank();
  PDRIVER_DISPATCH& entry = target_->DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL];
  ControlCodes::served = entry;
  ControlCodes::seen.clear();
  entry = ControlCodes::Note;
  const NTSTATUS status = Verify();
  entry = ControlCodes::served;
  EXPECT_EQ(status, STATUS_SUCCESS);
  // The questions about the medium, without the drive commands and the removal lock around them.
  const ULONG medium[] = {IOCTL_DISK_CHECK_VERIFY, IOCTL_STORAGE_GET_MEDIA_TYPES_EX, IOCTL_DISK_GET_DRIVE_GEOMETRY,
                          IOCTL_DISK_GET_PARTITION_INFO};
  std::vector<ULONG> asked;
  std::copy_if(ControlCodes::seen.begin(), ControlCodes::seen.end(), std::back_inserter(asked),
               [&](ULONG code) { return std::find(std::begin(medium), std::end(medium), code) != std::end(medium); });
  EXPECT_THAT(asked, ::testing::ElementsAre(IOCTL_DISK_CHECK_VERIFY, IOCTL_STORAGE_GET_MEDIA_TYPES_EX,
                                            IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_PARTITION_INFO,
                                            IOCTL_DISK_CHECK_VERIFY));
}

// A mount that stops early keeps its volume raw; the verify that follows finds it on its unchanged
// medium (the change count and the medium type were stored before the stop) and keeps it, instead of
// sending the cartridge to a fresh mount that stops the same way again.
TEST_F(VerifyTest, AVolumeKeptRawByAnEarlyStopStaysOnItsMedium) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ULONG mountStatus;
  };
  const Case cases[] = {
      {"settings without DefaultVolType",
       [] {
         jov::registry::Key settings;
         ASSERT_EQ(jov::registry::CreateKey(RWKFS_SETTINGS_KEY, &settings), STATUS_SUCCESS);
         for (const char16_t* name : {u"RecInhibit", u"ClnVolIvalSec", u"CMFileAccessMode", u"VerifyOnWrite"}) {
           const DWORD zero = 0;
           ASSERT_EQ(settings.SetValue(name, REG_DWORD, &zero, sizeof(zero)), STATUS_SUCCESS);
         }
       },
       RWKFS_MOUNT_STATUS_RAW},
      {"global buffers not set up", [] { jov::PoolFailAllocation(jov::PoolTag("Mdl "), 1); }, RWKFS_MOUNT_STATUS_RAW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    MakeCartridgeDrive(12, 0xF1);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    jov::PoolClearFailures();
    PVCB vcb = MountedVcb();
    ASSERT_NE(vcb, nullptr);
    EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_EQ(vcb->MountInfo.MountStatus, c.mountStatus);
    EXPECT_EQ(Verify(), STATUS_SUCCESS);
    EXPECT_EQ(MountedVcb(), vcb) << "kept, not mounted afresh";
    EXPECT_EQ(vcb->VcbCondition, VcbGood);
    ReleaseDrive();
    jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    jov::registry::Key settings;
    if (NT_SUCCESS(jov::registry::CreateKey(RWKFS_SETTINGS_KEY, &settings))) settings.Delete();
    if (YmfsData.GlobalBufferStatus == 1) {
      YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferMiddle);
      for (auto& buffer : YmfsData.GlobalBufferSmall) YmfsFreeGlobalBuffer(&buffer);
    }
    YmfsData.GlobalBufferStatus = 0;
  }
}

// A cartridge taken out and put back: a volume that went raw after its mount (a failed write) is
// mounted afresh from its disc, which is sound; a volume the mount itself left raw is kept, as the
// same cartridge's medium still matches.
TEST_F(VerifyTest, AReloadedCartridgeWhoseVolumeWentRawIsMountedAfresh) {
  for (const bool wentRaw : {true, false}) {
    SCOPED_TRACE(wentRaw ? "went raw after the mount" : "left raw by the mount");
    MakeCartridgeDrive(12, 0xF1, !wentRaw);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    PVCB vcb = MountedVcb();
    ASSERT_NE(vcb, nullptr);
    if (wentRaw) {
      ASSERT_NE(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
      IRP_CONTEXT context{};
      context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
      context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
      YmfsMarkVolumeRaw(&context, vcb, RWKFS_MOUNT_STATUS_METADATA_WRITE, FALSE);
    }
    ASSERT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    const std::string cartridge = *drive_->cartridge();
    ASSERT_TRUE(drive_->EjectCartridge(false));
    drive_->InsertCartridge(cartridge);
    // The first command after the load meets the unit's medium-changed attention, as the host's first
    // request after a load does.
    const uint8_t ready[12] = {};
    drive_->Execute({ready});
    PDEVICE_OBJECT old = target_->Vpb->DeviceObject;
    PVPB oldVpb = target_->Vpb;
    if (wentRaw) {
      EXPECT_EQ(Verify(), STATUS_WRONG_VOLUME);
      EXPECT_EQ(vcb->VcbCondition, VcbMediumChanged);
      PVCB fresh = MountedVcb();
      ASSERT_NE(fresh, nullptr);
      EXPECT_NE(fresh, vcb);
      EXPECT_NE(fresh->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW) << "the disc is sound";
      RemoveVolume(old, oldVpb);
    } else {
      EXPECT_EQ(Verify(), STATUS_SUCCESS);
      EXPECT_EQ(MountedVcb(), vcb);
    }
    ReleaseDrive();
    jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
  }
}

// A raw volume whose medium the open files' preventions would keep: the verify lets the medium go as
// the raw marking did, so that the eject button ejects the cartridge.
TEST_F(VerifyTest, ARawVolumeLetsItsMediumGoAfterAVerify) {
  MakeCartridgeDrive(12, 0xF1);
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  vcb->PreventEjectionCount = 1;  // a file still open since before the failed write
  YmfsMarkVolumeRaw(&context, vcb, RWKFS_MOUNT_STATUS_METADATA_WRITE, FALSE);
  EXPECT_EQ(Verify(), STATUS_SUCCESS);
  EXPECT_EQ(MountedVcb(), vcb);
  EXPECT_TRUE(drive_->EjectCartridge(false)) << "the medium stayed locked";
  vcb->PreventEjectionCount = 0;
}

}  // namespace
