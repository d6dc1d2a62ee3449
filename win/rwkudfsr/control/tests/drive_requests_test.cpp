// The writer's drive requests through ZwFsControlFile on a mounted formatted cartridge: the drive's
// verify-on-write held through a handle, the drive's alarm, the defect status of a block; and the end
// of the volume's protection from change.
#include <gtest/gtest.h>

#include <functional>

#include "control/volume_protection.h"
#include "control/write_statistics.h"
#include "mount/mount_checks.h"
#include "registry/store.h"
#include "tracks/drive_io.h"
#include "testing/writer_request_fixture.h"

namespace {

constexpr UCHAR kModeSelect = 0x55;
constexpr UCHAR kGetPerformance = 0xAC;

class DriveRequestsTest : public WriterRequestFixture {
 protected:
  void Start(uint8_t medium) {
    MountCartridge(0xF1);
    // The formatted cartridges are of the kinds whose drive verifies its writes itself; the volume is
    // told it holds another kind, which only the write-verify requests look at.
    vcb_->MountInfo.MediumType = medium;
    volume_ = VolumeHandle();
    MakePrivileged();
  }
  PCCB Ccb(HANDLE handle) { return static_cast<PCCB>(FileObjectOf(handle)->FsContext2); }
  NTSTATUS SetVerify(HANDLE handle, ULONG mode) {
    return Fsctl(handle, RWKFSCTL_SET_WRITE_VERIFY_MODE, &mode, sizeof(mode)).status;
  }
  NTSTATUS ResetVerify(HANDLE handle) { return Fsctl(handle, RWKFSCTL_RESET_WRITE_VERIFY_MODE, nullptr, 0).status; }
  HANDLE volume_ = nullptr;
};

// On a drive that does not verify on its own: the handle's change reaches the drive, the same handle
// cannot stack a second one, and its reset gives the drive its old setting back.
TEST_F(DriveRequestsTest, VerifyOnWriteBelongsToTheHandleThatSetIt) {
  Start(0xE4);
  vcb_->VerifyOnWrite = 0;
  drive_->ClearJournal();
  ASSERT_EQ(SetVerify(volume_, 1), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->VerifyOnWrite, 1);
  EXPECT_EQ(Commands(kModeSelect), 1u);
  EXPECT_TRUE(Ccb(volume_)->CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET);
  EXPECT_EQ(SetVerify(volume_, 1), STATUS_ACCESS_DENIED) << "one change per handle";
  drive_->ClearJournal();
  ASSERT_EQ(ResetVerify(volume_), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->VerifyOnWrite, 0);
  EXPECT_EQ(Commands(kModeSelect), 1u);
  EXPECT_FALSE(Ccb(volume_)->CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET);
  // The drive's present setting: nothing sent, the handle stays unmarked, and its reset sends nothing.
  drive_->ClearJournal();
  EXPECT_EQ(SetVerify(volume_, 0), STATUS_SUCCESS);
  EXPECT_EQ(ResetVerify(volume_), STATUS_SUCCESS);
  EXPECT_EQ(Commands(kModeSelect), 0u);
  EXPECT_EQ(vcb_->ExclusiveIoKind, 0u) << "the gate was given back";
}

// The refusals: nothing sent to the drive, the setting unchanged.
TEST_F(DriveRequestsTest, VerifyOnWriteRefusals) {
  Start(0xE4);
  vcb_->VerifyOnWrite = 0;
  HANDLE file = WriterFile(u"\\f");
  struct Case {
    const char* name;
    std::function<NTSTATUS()> send;
    NTSTATUS status;
  };
  ULONG one = 1;
  const std::vector<Case> cases = {
      {"a file handle", [&] { return SetVerify(file, 1); }, STATUS_INVALID_PARAMETER},
      {"short input", [&] { return Fsctl(volume_, RWKFSCTL_SET_WRITE_VERIFY_MODE, &one, 3).status; },
       STATUS_BUFFER_TOO_SMALL},
      {"no input", [&] { return Fsctl(volume_, RWKFSCTL_SET_WRITE_VERIFY_MODE, nullptr, 4).status; },
       STATUS_INVALID_PARAMETER},
      {"not the privileged process",
       [&] {
         MakePrivileged(false);
         const NTSTATUS s = SetVerify(volume_, 1);
         MakePrivileged();
         return s;
       },
       STATUS_ACCESS_DENIED},
      {"the exclusive I/O mode of another",
       [&] {
         YmfsAcquireIoGate(vcb_, YMFS_IO_GATE_EXCLUSIVE_IO_MODE);
         const NTSTATUS s = SetVerify(volume_, 1);
         YmfsReleaseIoGate(vcb_);
         return s;
       },
       STATUS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearJournal();
    EXPECT_EQ(c.send(), c.status);
    EXPECT_EQ(Commands(kModeSelect), 0u);
    EXPECT_EQ(vcb_->VerifyOnWrite, 0);
    EXPECT_FALSE(Ccb(volume_)->CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET);
  }
}

// A drive that always verifies its own writes: the request succeeds and changes nothing.
TEST_F(DriveRequestsTest, VerifyOnWriteOfADriveThatAlwaysVerifies) {
  Start(0xF1);
  const UCHAR before = vcb_->VerifyOnWrite;
  drive_->ClearJournal();
  EXPECT_EQ(SetVerify(volume_, before ? 0 : 1), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->VerifyOnWrite, before);
  EXPECT_EQ(Commands(kModeSelect), 0u);
  EXPECT_FALSE(Ccb(volume_)->CcbFlags & CCB_FLAG_WRITE_VERIFY_MODE_SET);
}

// The defect status of a block: a block the drive has not recorded comes back partition-relative; the
// request's checks refuse before any command.
TEST_F(DriveRequestsTest, DefectStatusOfABlock) {
  Start(0xF1);
  const ULONG start = vcb_->PhysicalPartition.StartLsn;
  const ULONG head = vcb_->NWA > start ? vcb_->NWA - start : 0;
  ULONG answer = 0xEEEEEEEE;
  drive_->ClearJournal();
  auto reply = Fsctl(volume_, RWKFSCTL_GET_PERFORMANCE, &head, sizeof(head), &answer, sizeof(answer));
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(Commands(kGetPerformance), 1u);
  EXPECT_GE(answer, head) << "the first block not recorded lies at or after the one asked";
  EXPECT_NE(answer, 0xEEEEEEEEu);

  struct Case {
    const char* name;
    const void* input;
    ULONG inputLength;
    ULONG outputLength;
    NTSTATUS status;
  };
  const ULONG far = 0xFFFFFFFF;
  for (const Case& c : {Case{"short input", &head, 3, 4, STATUS_BUFFER_TOO_SMALL},
                        Case{"no input", nullptr, 4, 4, STATUS_INVALID_PARAMETER},
                        Case{"short output", &head, 4, 3, STATUS_BUFFER_TOO_SMALL},
                        Case{"a block past the sector space", &far, 4, 4, STATUS_INVALID_PARAMETER}}) {
    SCOPED_TRACE(c.name);
    drive_->ClearJournal();
    answer = 0xEEEEEEEE;
    EXPECT_EQ(Fsctl(volume_, RWKFSCTL_GET_PERFORMANCE, c.input, c.inputLength, &answer, c.outputLength).status,
              c.status);
    EXPECT_EQ(Commands(kGetPerformance), 0u);
    EXPECT_EQ(answer, 0xEEEEEEEEu);
  }
}

TEST_F(DriveRequestsTest, AlarmRequest) {
  Start(0xF1);
  ULONG code = 1;
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_ALARM, &code, 3).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_ALARM, nullptr, 4).status, STATUS_INVALID_PARAMETER);
  HANDLE reader = VolumeHandle(GENERIC_READ | SYNCHRONIZE);
  {
    jov::kernel::ProcessIdentity program;
    program.ProcessId = 4321;
    program.ImagePath = u"C:\\JOV\\JOVUtility.exe";
    program.MachineOwner = true;
    jov::kernel::CallerProcess caller(program);
    EXPECT_EQ(Fsctl(reader, RWKFSCTL_SET_ALARM, &code, 4).status, STATUS_ACCESS_DENIED)
        << "a program's handle that may not write";
  }
  EXPECT_EQ(Fsctl(reader, RWKFSCTL_SET_ALARM, &code, 3).status, STATUS_BUFFER_TOO_SMALL)
      << "a kernel-mode caller passes the access rule";
  // Without the machine's alarm setting the alarm is off: the request sets none and has not failed.
  jov::registry::Key key;
  ASSERT_EQ(jov::registry::CreateKey(RWKFS_SETTINGS_KEY, &key), STATUS_SUCCESS);
  key.DeleteValue(u"SensitiveAlarmMode");
  vcb_->AlarmSet = FALSE;
  drive_->ClearJournal();
  RestartLog(1);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_ALARM, &code, 4).status, STATUS_SUCCESS);
  for (const DriverLogLine& line : StopLog()) EXPECT_EQ(line.message.find("Set Alarm Failed"), std::string::npos);
  EXPECT_FALSE(vcb_->AlarmSet);
  EXPECT_EQ(Commands(0xDC), 0u);
  // With it the alarm is raised once per volume; a repeat is no failure and sends nothing.
  const ULONG on = 1;
  ASSERT_EQ(key.SetValue(u"SensitiveAlarmMode", REG_DWORD, &on, sizeof(on)), STATUS_SUCCESS);
  drive_->ClearJournal();
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_ALARM, &code, 4).status, STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->AlarmSet);
  EXPECT_EQ(Commands(0xDC), 1u);
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SET_ALARM, &code, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(Commands(0xDC), 1u);
}

// The protecting handle ends the protection; another handle cannot, and a volume never protected says
// so unless it is write-protected for a reason of its own.
TEST_F(DriveRequestsTest, UnprotectVolumeFromChange) {
  Start(0xF1);
  MakePrivileged(false);
  HANDLE protector = VolumeHandle(GENERIC_READ | SYNCHRONIZE);
  HANDLE other = VolumeHandle(GENERIC_READ | SYNCHRONIZE);
  EXPECT_EQ(Fsctl(protector, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_INVALID_DEVICE_REQUEST);
  ASSERT_EQ(Fsctl(protector, RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(other, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_ACCESS_DENIED);
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_VOLUME_FROM_CHANGE);
  EXPECT_EQ(Fsctl(protector, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_FALSE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_VOLUME_FROM_CHANGE);
  EXPECT_EQ(vcb_->CcbProtectVolume, nullptr);
  // Worn out only: nothing to end. Write-protected by the cartridge memory: nothing to end, and no failure.
  vcb_->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_WORN_OUT;
  EXPECT_EQ(Fsctl(other, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_INVALID_DEVICE_REQUEST);
  vcb_->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  EXPECT_EQ(Fsctl(other, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_SUCCESS);
  vcb_->MountInfo.WriteProtectReasonFlags &= ~(RWKFS_WRITE_PROTECT_WORN_OUT | RWKFS_WRITE_PROTECT_CM_CONDITIONS);
  HANDLE file = WriterFile(u"\\f");
  EXPECT_EQ(Fsctl(file, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0).status, STATUS_INVALID_PARAMETER);
}

// The writer's cycles of reserve and cache synchronisation are measured only while the volume's setting
// asks for it; the end of the privileged period clears them.
TEST_F(DriveRequestsTest, WriteStatistics) {
  Start(0xF1);
  auto cycle = [&](ULONG offset) {
    RWKFS_BLOCK_RANGE range{0, offset, 64};
    ASSERT_EQ(Fsctl(volume_, RWKFSCTL_RESERVE_WRITE_RANGE, &range, sizeof(range)).status, STATUS_SUCCESS);
    ASSERT_EQ(Fsctl(volume_, RWKFSCTL_SYNC_DRIVE_CACHE, nullptr, 0).status, STATUS_SUCCESS);
  };
  cycle(0x20000);
  EXPECT_EQ(vcb_->WriteStatistics.Count, 0u) << "off";
  vcb_->DebugFlags |= VCB_DEBUG_WRITE_STATISTICS;
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_SYNC_DRIVE_CACHE, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(vcb_->WriteStatistics.SyncSum, 0) << "a synchronisation before the period's first reserve";
  cycle(0x20040);
  cycle(0x20080);
  const auto& w = vcb_->WriteStatistics;
  EXPECT_EQ(w.Started, 1);
  EXPECT_EQ(w.Count, 2u);
  EXPECT_EQ(w.Blocks, 128u);
  EXPECT_GT(w.Frequency, 0);
  EXPECT_GE(w.SyncEnd, w.SyncStart);
  EXPECT_GE(w.SyncStart, w.ReserveEnd);
  EXPECT_GE(w.ReserveEnd, w.ReserveStart);
  EXPECT_GT(w.ReserveStart, w.FirstStart);
  EXPECT_EQ(w.IntervalSum + w.ReserveSum + w.WriteSum + w.SyncSum, w.SyncEnd - w.FirstStart)
      << "the sums cover the period without gaps";
  YmfsWriteStatisticsReport(vcb_);
  EXPECT_EQ(w.Count, 0u);
  EXPECT_EQ(w.Started, 0);
}

}  // namespace
