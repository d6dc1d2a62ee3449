// The writer's CREATE and COMMIT track requests on the real road: refusals of the wrong caller or
// handle before anything of the volume changes, and a COMMIT from the privileged process that moves
// the volume on to the next disc and leaves its metadata closed there.
#include <gmock/gmock.h>

#include "testing/private_control_fixture.h"
#include "testing/write_in_flight.h"

namespace {

class TrackRequestsTest : public PrivateControlFixture {
 protected:
  bool Loaded() const {
    for (const auto& e : Journal()) {
      if (e.opcode() == 0xA6) return true;
    }
    return false;
  }

  // The mounted volume in privileged mode of this process, and a volume handle of it opened for writing.
  HANDLE PrivilegedWriter(PVCB* Vcb) {
    Mount();
    *Vcb = MountedVcb();
    HANDLE writer = OpenHandle(u"", FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE);
    (*Vcb)->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
    (*Vcb)->PrivilegedProcessID = PsGetCurrentProcessId();
    return writer;
  }

  IRP_CONTEXT context_{};
};

TEST_F(TrackRequestsTest, TheWrongCallerOrHandleIsRefusedBeforeAnythingChanges) {
  Mount();
  PVCB vcb = MountedVcb();
  HANDLE reader = OpenHandle(u"", FILE_READ_DATA | SYNCHRONIZE);
  HANDLE writer = OpenHandle(u"", FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE);
  struct Case {
    const char* what;
    ULONG code;
    bool writerHandle;
    bool privilegedMode;
    bool callerIsPrivileged;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"create outside privileged mode", RWKFSCTL_CREATE_NEW_TRACK, true, false, false, STATUS_ACCESS_DENIED},
      {"create from another process", RWKFSCTL_CREATE_NEW_TRACK, true, true, false, STATUS_ACCESS_DENIED},
      {"commit from another process", RWKFSCTL_COMMIT_NEW_TRACK, true, true, false, STATUS_ACCESS_DENIED},
      {"commit on a read-only handle", RWKFSCTL_COMMIT_NEW_TRACK, false, false, false, STATUS_ACCESS_DENIED},
      {"commit on a read-only handle of the writer", RWKFSCTL_COMMIT_NEW_TRACK, false, true, true,
       STATUS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    vcb->VcbState = c.privilegedMode ? (vcb->VcbState | VCB_STATE_FLAG_PRIVILEGED_MODE)
                                     : (vcb->VcbState & ~VCB_STATE_FLAG_PRIVILEGED_MODE);
    vcb->PrivilegedProcessID = c.callerIsPrivileged ? PsGetCurrentProcessId() : reinterpret_cast<HANDLE>(0x7777);
    const ULONG state = vcb->VcbState;
    const ULONG policy = vcb->FsFlushPolicy;
    const UCHAR useMediaInfo = vcb->IsUseMediaInfo;
    const ULONG locks = vcb->InternalPreventEjectionCount;
    drive_->ClearJournal();
    EXPECT_EQ(Send(c.writerHandle ? writer : reader, c.code, nullptr, 0, nullptr, 0).status, c.expected) << c.what;
    EXPECT_EQ(vcb->VcbState, state) << c.what;
    EXPECT_EQ(vcb->FsFlushPolicy, policy) << c.what;
    EXPECT_EQ(vcb->IsUseMediaInfo, useMediaInfo) << c.what;
    EXPECT_EQ(vcb->InternalPreventEjectionCount, locks) << c.what;
    EXPECT_EQ(vcb->LastWrittenSlot, 0u) << c.what;
    EXPECT_FALSE(MediumWritten()) << c.what;
    EXPECT_FALSE(Loaded()) << c.what;
  }
}

TEST_F(TrackRequestsTest, CommitFromThePrivilegedProcessMovesToTheNextDiscAndClosesIt) {
  PVCB vcb = nullptr;
  HANDLE writer = PrivilegedWriter(&vcb);
  const ULONG locks = vcb->InternalPreventEjectionCount;
  drive_->ClearJournal();
  EXPECT_EQ(Send(writer, RWKFSCTL_COMMIT_NEW_TRACK, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS) << Info(vcb);
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(vcb->LastWrittenSlot, 1u);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  // The new disc's integrity sequence is closed and its eject lock given back: no bit claims otherwise.
  EXPECT_EQ(vcb->VcbState & (VCB_STATE_FLAG_LVID_OPEN | VCB_STATE_FLAG_VOLUME_DIRTY), 0u);
  EXPECT_EQ(vcb->InternalPreventEjectionCount, locks);
  vcb->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
}

// The move starts once the file-data writes in flight have ended: none changes the volume under it.
TEST_F(TrackRequestsTest, CommitWaitsForTheWritesInFlight) {
  PVCB vcb = nullptr;
  HANDLE writer = PrivilegedWriter(&vcb);
  bool waited = false;
  EXPECT_EQ(WriteInFlight::WaitsFor(
                vcb, [&] { return Send(writer, RWKFSCTL_COMMIT_NEW_TRACK, nullptr, 0, nullptr, 0).status; }, &waited),
            STATUS_SUCCESS);
  EXPECT_TRUE(waited);
  EXPECT_EQ(vcb->LastWrittenSlot, 1u);
  EXPECT_FALSE(vcb->TrackOperationRunning);
  vcb->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
}

}  // namespace
