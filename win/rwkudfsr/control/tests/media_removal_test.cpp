// The guards a volume handle switches, through ZwFsControlFile on a mounted formatted cartridge: the
// prevention of medium removal held once per handle and counted only when the drive took the lock,
// and the exclusive allocation mode of the privileged writer's handle.
#include <gtest/gtest.h>

#include "testing/writer_request_fixture.h"

namespace {

class MediaRemovalTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
    ccb_ = static_cast<PCCB>(FileObjectOf(volume_)->FsContext2);
  }
  NTSTATUS Send(ULONG code) { return Fsctl(volume_, code, nullptr, 0).status; }

  HANDLE volume_ = nullptr;
  PCCB ccb_ = nullptr;
};

TEST_F(MediaRemovalTest, OnePreventionPerHandleUntilAllowed) {
  const ULONG holds = vcb_->PreventEjectionCount;
  ASSERT_EQ(Send(RWKFSCTL_PREVENT_MEDIA_REMOVAL), STATUS_SUCCESS);
  EXPECT_TRUE(ccb_->CcbFlags & CCB_FLAG_EJECT_PREVENTED);
  EXPECT_EQ(vcb_->ExternalPreventEjectionCount, 1u);
  EXPECT_EQ(vcb_->PreventEjectionCount, holds + 1);
  ASSERT_EQ(Send(RWKFSCTL_PREVENT_MEDIA_REMOVAL), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PreventEjectionCount, holds + 1) << "one per handle";
  ASSERT_EQ(Send(RWKFSCTL_ALLOW_MEDIA_REMOVAL), STATUS_SUCCESS);
  EXPECT_FALSE(ccb_->CcbFlags & CCB_FLAG_EJECT_PREVENTED);
  EXPECT_EQ(vcb_->ExternalPreventEjectionCount, 0u);
  EXPECT_EQ(vcb_->PreventEjectionCount, holds);
  ASSERT_EQ(Send(RWKFSCTL_ALLOW_MEDIA_REMOVAL), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PreventEjectionCount, holds);
}

TEST_F(MediaRemovalTest, AFailedDriveLockIsReportedAndNotHeld) {
  ASSERT_EQ(vcb_->PreventEjectionCount, 0u) << "the lock command goes out only for the first holder";
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kSense;
  fault.opcode = 0x1E;
  fault.sense = {0x04, 0x44, 0x00};
  fault.times = 1;
  drive_->AddFault(fault);
  EXPECT_FALSE(NT_SUCCESS(Send(RWKFSCTL_PREVENT_MEDIA_REMOVAL)));
  EXPECT_FALSE(ccb_->CcbFlags & CCB_FLAG_EJECT_PREVENTED);
  EXPECT_EQ(vcb_->ExternalPreventEjectionCount, 0u);
  EXPECT_EQ(vcb_->PreventEjectionCount, 0u);
  EXPECT_EQ(Send(RWKFSCTL_PREVENT_MEDIA_REMOVAL), STATUS_SUCCESS) << "a later request may still take it";
  EXPECT_EQ(vcb_->PreventEjectionCount, 1u);
}

TEST_F(MediaRemovalTest, ExclusiveAllocationOnlyThroughThePrivilegedHandle) {
  MakePrivileged();
  EXPECT_EQ(Send(RWKFSCTL_ENTER_EXCLUSIVE_ALLOCATION_MODE), STATUS_ACCESS_DENIED) << "not the entering handle";
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE);
  ccb_->CcbFlags |= 0x00008000;  // the handle that entered privileged mode
  ASSERT_EQ(Send(RWKFSCTL_ENTER_EXCLUSIVE_ALLOCATION_MODE), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE);
  ASSERT_EQ(Send(RWKFSCTL_EXIT_EXCLUSIVE_ALLOCATION_MODE), STATUS_SUCCESS);
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_EXCLUSIVE_ALLOCATION_MODE);
  MakePrivileged(false);
  EXPECT_EQ(Send(RWKFSCTL_ENTER_EXCLUSIVE_ALLOCATION_MODE), STATUS_ACCESS_DENIED);
}

}  // namespace
