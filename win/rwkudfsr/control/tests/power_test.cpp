// The system power notification on a mounted formatted cartridge, as the service sends it: the suspend
// vote, the suspend that closes a written volume's metadata and takes it out of service, the quiet
// volume left alone, the resume, and the refusals of short buffers.
#include <gmock/gmock.h>

#include "testing/control_fixture.h"
#include "testing/write_in_flight.h"
#include "tracks/track_move.h"

namespace {

class PowerTest : public ControlFixture {
 protected:
  NTSTATUS Notify(HANDLE h, ULONG event, ULONG* vote, Caller caller = Caller::Owner, ULONG inputLength = 16,
                  ULONG outputLength = 4, ULONG sequence = 0) {
    const RWKFS_SYSTEM_POWER_INFORMATION power{event, sequence, {}};
    return FsctlAs(caller, h, RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION, &power, inputLength, vote, outputLength);
  }
  // A volume being written: a handle open for writing, the metadata dirty. *Reader: a handle to notify.
  PVCB WrittenVolume(HANDLE* Reader) {
    *Reader = Volume();
    Volume(FILE_READ_DATA | FILE_WRITE_DATA);
    PVCB vcb = MountedVcb();
    vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
    return vcb;
  }
};

TEST_F(PowerTest, QueryVotesAgainstASuspendWhileTheVolumeIsWritten) {
  HANDLE reader = Volume();
  PVCB vcb = MountedVcb();
  ULONG vote = 0xEEEEEEEE;
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMQUERYSUSPEND, &vote), STATUS_SUCCESS);
  EXPECT_EQ(vote, 0u);
  HANDLE writer = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  StandInCalls::calls.clear();
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMQUERYSUSPEND, &vote), STATUS_SUCCESS);
  EXPECT_EQ(vote, static_cast<ULONG>(STATUS_DEVICE_NOT_READY));
  EXPECT_TRUE(StandInCalls::calls.empty()) << "a query writes nothing";
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  Close(writer);
  vcb->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMQUERYSUSPEND, &vote), STATUS_SUCCESS);
  EXPECT_EQ(vote, static_cast<ULONG>(STATUS_DEVICE_NOT_READY)) << "privileged mode without files";
  vcb->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
}

TEST_F(PowerTest, SuspendClosesTheWrittenVolumeAndTakesItOut) {
  HANDLE reader = nullptr;
  PVCB vcb = WrittenVolume(&reader);
  StandInCalls::calls.clear();
  drive_->ClearJournal();
  ULONG vote = 0xEEEEEEEE;
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote), STATUS_SUCCESS);
  EXPECT_EQ(vote, 0u);
  EXPECT_FALSE(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
  EXPECT_EQ(Info(vcb), "(80000001, 00000001, 2)");
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  EXPECT_EQ(Sent(0x1B), 1u) << "the cartridge ejected";
}

// The close waits for the file-data writes in flight (they change the extent maps it writes out).
TEST_F(PowerTest, SuspendWaitsForTheWritesInFlight) {
  HANDLE reader = nullptr;
  PVCB vcb = WrittenVolume(&reader);
  ULONG vote = 0;
  bool waited = false;
  EXPECT_EQ(WriteInFlight::WaitsFor(vcb, [&] { return Notify(reader, RWKFS_PBT_APMSUSPEND, &vote); }, &waited),
            STATUS_SUCCESS);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
}

// A close that fails is the request's answer; the volume still goes out of service.
TEST_F(PowerTest, AFailedCloseIsAnsweredAndTheVolumeStillGoes) {
  HANDLE reader = nullptr;
  PVCB vcb = WrittenVolume(&reader);
  vcb->MaxWriteMetaRetry = 1;
  FailEveryWrite();
  ULONG vote = 0;
  EXPECT_FALSE(NT_SUCCESS(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote)));
  drive_->ClearFaults();
  EXPECT_EQ(vcb->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_RAW);
  EXPECT_TRUE(vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_DRIVE_ERROR);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  EXPECT_EQ(Sent(0x1B), 1u) << "the cartridge ejected";
  EXPECT_FALSE(ExIsResourceAcquiredLite(&vcb->VcbResource));
  EXPECT_FALSE(ExIsResourceAcquiredLite(YmfsMetadataResource(vcb)));
}

// While a track operation runs on the volume a suspend writes and changes nothing ("Not Write").
TEST_F(PowerTest, ASuspendDuringATrackOperationLeavesTheVolume) {
  HANDLE reader = nullptr;
  PVCB vcb = WrittenVolume(&reader);
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.Vcb = vcb;
  ULONG vote = 0;
  {
    YmfsTrackMove move(&context, vcb, u"test");
    drive_->ClearJournal();
    ASSERT_EQ(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote), STATUS_SUCCESS);
    EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
    EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
    EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
    EXPECT_FALSE(MediumWritten());
  }
  EXPECT_FALSE(vcb->TrackOperationRunning);
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
}

// Open metadata without a writer is closed too before the volume is taken out.
TEST_F(PowerTest, SuspendWithOpenMetadataButNoWriterClosesItFirst) {
  HANDLE reader = Volume();
  PVCB vcb = MountedVcb();
  vcb->VcbState |= VCB_STATE_FLAG_LVID_OPEN;
  StandInCalls::calls.clear();
  ULONG vote = 0;
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMSTANDBY, &vote), STATUS_SUCCESS);
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN) << "the metadata closed before the volume goes";
  EXPECT_EQ(Info(vcb), "(80000001, 00000001, 2)");
}

TEST_F(PowerTest, QuietVolumeStaysAndResumeOnlyRebasesTheClock) {
  HANDLE reader = Volume();
  PVCB vcb = MountedVcb();
  drive_->ClearJournal();
  StandInCalls::calls.clear();
  ULONG vote = 0;
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote), STATUS_SUCCESS);
  ASSERT_EQ(Notify(reader, RWKFS_PBT_APMRESUMEAUTOMATIC, &vote, Caller::OtherUser, 16, 4, 5), STATUS_SUCCESS);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  EXPECT_TRUE(StandInCalls::calls.empty());
  EXPECT_FALSE(MediumWritten());
  EXPECT_EQ(Sent(0x1B), 0u);
}

TEST_F(PowerTest, ShortBuffersAndForeignCallersChangeNothing) {
  HANDLE reader = Volume();
  HANDLE writer = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  (void)writer;
  PVCB vcb = MountedVcb();
  ULONG vote = 0xEEEEEEEE;
  EXPECT_EQ(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote, Caller::Owner, 15), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote, Caller::Owner, 16, 3), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Notify(reader, RWKFS_PBT_APMSUSPEND, &vote, Caller::OtherUser), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Notify(Root(), RWKFS_PBT_APMSUSPEND, &vote), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(FsctlAs(Caller::Owner, reader, RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION,
                    reinterpret_cast<void*>(0xFFFF800000001000ull), 16, &vote, 4),
            STATUS_INVALID_USER_BUFFER);
  const RWKFS_SYSTEM_POWER_INFORMATION suspend{RWKFS_PBT_APMSUSPEND, 0, {}};
  EXPECT_EQ(Fsctl(reader, RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION, nullptr, 16, &vote, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(reader, RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION, &suspend, 16, nullptr, 4),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(vote, 0xEEEEEEEEu);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  EXPECT_FALSE(ExIsResourceAcquiredLite(&vcb->VcbResource)) << "released on the raise";
}

}  // namespace
