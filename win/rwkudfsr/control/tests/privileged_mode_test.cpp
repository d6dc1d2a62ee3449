// Privileged mode on a mounted cartridge: registration by process id and start time, entering and
// leaving through one handle, the pending flush policy and the work exit carries out, the refusals,
// and the back-track's work item and progress record.
#include <functional>

#include "emu/faults.h"
#include "format/erase.h"
#include "testing/private_control_fixture.h"

namespace {

constexpr ACCESS_MASK kWriter = FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE;
constexpr ULONG kPid = 4321;
constexpr LONGLONG kStart = 777;

class PrivilegedModeTest : public PrivateControlFixture {
 protected:
  void SetUp() override {
    PrivateControlFixture::SetUp();
    FormatStandIns::Reset();
    Mount();
    vcb_ = MountedVcb();
  }
  static jov::kernel::ProcessIdentity Writer(ULONG pid = kPid, LONGLONG start = kStart) {
    auto identity = Program(pid);
    identity.CreateTime = start;
    return identity;
  }
  NTSTATUS Request(HANDLE handle, ULONG code, const jov::kernel::ProcessIdentity& who = Writer()) {
    jov::kernel::CallerProcess caller(who);
    return Send(handle, code, nullptr, 0, nullptr, 0).status;
  }
  NTSTATUS Mark(HANDLE handle, UCHAR policy, ULONG length = 4, const jov::kernel::ProcessIdentity& who = Writer()) {
    jov::kernel::CallerProcess caller(who);
    RWKFS_MARK_VOLUME_DIRTY_INFO info{policy, 0, {0, 0}};
    return Send(handle, RWKFSCTL_MARK_VOLUME_DIRTY, &info, length, nullptr, 0).status;
  }
  // Registers the writer and enters privileged mode through a new handle.
  HANDLE Enter() {
    HANDLE handle = OpenHandle(u"", kWriter);
    EXPECT_EQ(Request(handle, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS), STATUS_SUCCESS);
    EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE), STATUS_SUCCESS);
    return handle;
  }
  bool Privileged() const { return (vcb_->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) != 0; }

  PVCB vcb_ = nullptr;
};

TEST_F(PrivilegedModeTest, WriterRoundKeepsTheHighestPolicyAndEndsThroughTheEnteringHandle) {
  HANDLE handle = Enter();
  EXPECT_TRUE(Privileged());
  EXPECT_TRUE(CcbOf(handle)->CcbFlags & CCB_FLAG_PRIVILEGED_HANDLE);
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_FULL), STATUS_SUCCESS);
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_PARTIAL), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_FULL);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);

  // Another handle of the same process may not end it, and touches nothing on the way.
  HANDLE second = OpenHandle(u"", kWriter);
  EXPECT_EQ(Request(second, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(Privileged());
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_FULL);

  EXPECT_EQ(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_SUCCESS);
  EXPECT_FALSE(Privileged());
  EXPECT_FALSE(CcbOf(handle)->CcbFlags & CCB_FLAG_PRIVILEGED_HANDLE);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_POSTPONE);
  // The registration stays: the same process enters again at once.
  EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE), STATUS_SUCCESS);
  EXPECT_EQ(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_SUCCESS);
}

TEST_F(PrivilegedModeTest, TheProcessIsNamedByIdAndStartTime) {
  HANDLE handle = OpenHandle(u"", kWriter);
  EXPECT_EQ(Request(handle, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS), STATUS_SUCCESS);
  // A later process that got the same id is not the registered one.
  EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE, Writer(kPid, kStart + 1)), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE, Writer(kPid + 1)), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(Privileged());
  EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE), STATUS_SUCCESS);
  // Neither may it mark the volume.
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_FULL, 4, Writer(kPid, kStart + 1)), STATUS_ACCESS_DENIED);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_POSTPONE);
  EXPECT_EQ(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_SUCCESS);
}

TEST_F(PrivilegedModeTest, RefusalsChangeNothing) {
  HANDLE handle = Enter();
  HANDLE reader = OpenHandle();
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_PARTIAL), STATUS_SUCCESS);
  const ULONG state = vcb_->VcbState;
  struct Case {
    const char* what;
    std::function<NTSTATUS()> send;
    NTSTATUS status;
  } cases[] = {
      {"register while privileged", [&] { return Request(handle, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS); },
       STATUS_ACCESS_DENIED},
      {"enter twice", [&] { return Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE); }, STATUS_ACCESS_DENIED},
      {"mark with 3 bytes", [&] { return Mark(handle, RWKFS_FLUSH_POLICY_FULL, 3); }, STATUS_BUFFER_TOO_SMALL},
      {"mark 8", [&] { return Mark(handle, 8); }, STATUS_INVALID_PARAMETER},
      {"mark 255", [&] { return Mark(handle, 255); }, STATUS_INVALID_PARAMETER},
      {"mark 4 on write-once", [&] { return Mark(handle, RWKFS_FLUSH_POLICY_BACKTRACK); }, STATUS_INVALID_PARAMETER},
      {"mark 5 on write-once", [&] { return Mark(handle, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL); },
       STATUS_INVALID_PARAMETER},
      {"mark without write access", [&] { return Mark(reader, RWKFS_FLUSH_POLICY_FULL); }, STATUS_ACCESS_DENIED},
      {"exit without write access", [&] { return Request(reader, RWKFSCTL_EXIT_PRIVILEGED_MODE); },
       STATUS_ACCESS_DENIED},
      {"back-track information on write-once",
       [&] {
         std::vector<UCHAR> out(8);
         jov::kernel::CallerProcess caller(Writer());
         return Send(handle, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, out).status;
       },
       STATUS_UNRECOGNIZED_VOLUME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.send(), c.status) << c.what;
    EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_PARTIAL) << c.what;
    EXPECT_EQ(vcb_->VcbState, state) << c.what;
    EXPECT_TRUE(Privileged()) << c.what;
  }
  EXPECT_EQ(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_SUCCESS);
}

TEST_F(PrivilegedModeTest, EnterRefusedWhileUserDataIsOpen) {
  HANDLE handle = OpenHandle(u"", kWriter);
  EXPECT_EQ(Request(handle, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS), STATUS_SUCCESS);
  ++vcb_->PrivilegeFileUncleanCount;
  EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE), STATUS_ACCESS_DENIED);
  --vcb_->PrivilegeFileUncleanCount;
  EXPECT_FALSE(Privileged());
  EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE), STATUS_SUCCESS);
  EXPECT_EQ(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_SUCCESS);
}

// INITIALIZE erases the volume at exit: new metadata file entries at the disc's next writable address,
// the volume clean; an erase whose part fails on every try fails the exit and leaves the volume raw.
TEST_F(PrivilegedModeTest, InitializeErasesAtExitAndAFailedEraseLeavesTheVolumeRaw) {
  vcb_->MaxWriteMetaRetry = 1;
  const ULONG oldEntry = vcb_->Metadata.FeRsn;
  HANDLE handle = Enter();
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_INITIALIZE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->CartridgeSvgStatus, 1);
  EXPECT_EQ(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->EraseRunning);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_POSTPONE);
  EXPECT_GT(vcb_->Metadata.FeRsn, oldEntry);
  EXPECT_EQ(vcb_->Metadata.MirrorFeRsn, vcb_->Metadata.FeRsn + 16);
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);

  std::string error;
  const auto fault = jov::emu::ParseFault("write-error lba=288 count=32 times=-1", &error);
  ASSERT_TRUE(fault) << error;
  drive_->AddFault(*fault);
  EXPECT_EQ(Request(handle, RWKFSCTL_ENTER_PRIVILEGED_MODE), STATUS_SUCCESS);
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_INITIALIZE), STATUS_SUCCESS);
  EXPECT_FALSE(NT_SUCCESS(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE)));
  EXPECT_FALSE(Privileged());
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

// A mark whose metadata open fails (the integrity descriptor cannot be written) leaves nothing pending:
// the exit that follows, as the Utility's clean-up sends it, neither erases nor rolls the volume back.
struct FailedMark {
  const char* what;
  BOOLEAN rewritable;
  UCHAR policy;
};

class FailedMarkTest : public PrivilegedModeTest, public ::testing::WithParamInterface<FailedMark> {};

TEST_P(FailedMarkTest, LeavesNothingForTheExit) {
  const FailedMark& c = GetParam();
  vcb_->IsREMedium = c.rewritable;
  vcb_->MountInfo.MediumType = c.rewritable ? 0xE2 : 0xF1;
  const ULONG entry = vcb_->Metadata.FeRsn;
  const USHORT slot = vcb_->BackInfo.BackTrackVSN;
  std::string error;
  const auto fault = jov::emu::ParseFault(
      "write-error lba=" + std::to_string(vcb_->PhysicalPartition.LvidsLsn) + " count=32 times=-1", &error);
  ASSERT_TRUE(fault) << error;
  HANDLE handle = Enter();
  drive_->AddFault(*fault);
  EXPECT_FALSE(NT_SUCCESS(Mark(handle, c.policy)));
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_POSTPONE);
  EXPECT_EQ(vcb_->CartridgeSvgStatus, 0);
  EXPECT_EQ(vcb_->BackInfo.BackTrackVSN, slot);
  EXPECT_NE(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_REQUESTED);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  drive_->ClearFaults();
  Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE);
  EXPECT_FALSE(Privileged());
  EXPECT_EQ(vcb_->EraseRunning, 0);
  EXPECT_EQ(vcb_->Metadata.FeRsn, entry);
  EXPECT_NE(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_FAILED);
  vcb_->IsREMedium = FALSE;
  vcb_->MountInfo.MediumType = 0xF1;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedMarkTest,
    ::testing::Values(FailedMark{"WriteOnceErase", FALSE, RWKFS_FLUSH_POLICY_INITIALIZE},
                      FailedMark{"RewritableErase", TRUE, RWKFS_FLUSH_POLICY_INITIALIZE},
                      FailedMark{"RewritableBackToInitial", TRUE, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL}),
    [](const ::testing::TestParamInfo<FailedMark>& info) { return std::string(info.param.what); });

TEST_F(PrivilegedModeTest, ClosingTheEnteringHandleEndsPrivilegedModeWithoutTheErase) {
  HANDLE handle = Enter();
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_INITIALIZE), STATUS_SUCCESS);
  CloseHandle(handle);
  EXPECT_FALSE(Privileged());
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_POSTPONE);
  EXPECT_EQ(vcb_->EraseRunning, 0);
  // Another process may now register and enter.
  HANDLE other = OpenHandle(u"", kWriter);
  EXPECT_EQ(Request(other, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, Writer(99)), STATUS_SUCCESS);
  EXPECT_EQ(Request(other, RWKFSCTL_ENTER_PRIVILEGED_MODE, Writer(99)), STATUS_SUCCESS);
  EXPECT_EQ(Request(other, RWKFSCTL_EXIT_PRIVILEGED_MODE, Writer(99)), STATUS_SUCCESS);
}

// The rewritable refusals, on the mounted volume taken for a rewritable one.
TEST_F(PrivilegedModeTest, RewritableBackTrackRefusals) {
  HANDLE handle = Enter();
  vcb_->IsREMedium = TRUE;
  vcb_->MountInfo.MediumType = 0xE2;
  vcb_->UseRollbackPoint = 0;
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_BACKTRACK), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_POSTPONE);
  // A recorded back-track takes no other policy until exit.
  vcb_->FsFlushPolicy = RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL;
  vcb_->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_INITIALIZE), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL);
  std::vector<UCHAR> small(7);
  {
    jov::kernel::CallerProcess caller(Writer());
    EXPECT_EQ(Send(handle, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, small).status, STATUS_BUFFER_TOO_SMALL);
  }
  vcb_->FsFlushPolicy = RWKFS_FLUSH_POLICY_POSTPONE;
  vcb_->IsREMedium = FALSE;
  vcb_->MountInfo.MediumType = 0xF1;
}

// BACKTRACK_TO_INITIAL on the mounted volume taken for a rewritable one: recorded, the volume raw, no
// other policy taken, and the exit runs the back-track on its work item (here one that fails: the
// cartridge is no rewritable one and records no last written slot).
TEST_F(PrivilegedModeTest, BackTrackToInitialIsRecordedAndRunAtExit) {
  HANDLE handle = Enter();
  vcb_->IsREMedium = TRUE;
  vcb_->MountInfo.MediumType = 0xE2;
  ASSERT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL);
  EXPECT_EQ(vcb_->BackInfo.BackTrackVSN, 1);
  EXPECT_EQ(vcb_->BackInfo.LsnPair, 0u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(Mark(handle, RWKFS_FLUSH_POLICY_FLUSH_AND_CLOSE), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL);
  std::vector<UCHAR> out(8);
  {
    jov::kernel::CallerProcess caller(Writer());
    ASSERT_EQ(Send(handle, RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, out).status, STATUS_SUCCESS);
  }
  EXPECT_EQ(out, (std::vector<UCHAR>{RWKFS_BACKTRACK_REQUESTED, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(Request(handle, RWKFSCTL_EXIT_PRIVILEGED_MODE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_FAILED);
  EXPECT_EQ(vcb_->FsFlushPolicy, RWKFS_FLUSH_POLICY_POSTPONE);
  EXPECT_FALSE(Privileged());
  vcb_->IsREMedium = FALSE;
  vcb_->MountInfo.MediumType = 0xF1;
}

// The exit waits for the back-track's work item, which signals it whatever the back-track does; a
// failed back-track is reported as failed.
TEST_F(PrivilegedModeTest, BackTrackWorkItemAlwaysSignalsTheExit) {
  vcb_->BackTrackInformation = {RWKFS_BACKTRACK_REQUESTED, 0, 0xFFFF, 0xFFFF, 0};
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  context.Vcb = vcb_;
  EXPECT_EQ(RwkfsrRunBackTrackOnWorkItem(&context, vcb_, RWKFS_FLUSH_POLICY_BACKTRACK_TO_INITIAL), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->BackTrackInformation.Status, RWKFS_BACKTRACK_FAILED);
}

}  // namespace
