// The volume requests that report where a mounted cartridge stands: counts, last index, the eject
// button, disc usage, identity, track write resources and the write policy.
#include "drive/drive_command.h"
#include "testing/private_control_fixture.h"

namespace {

class VolumeQueriesTest : public PrivateControlFixture {
 protected:
  template <typename Record>
  Record Query(ULONG code, NTSTATUS expected = STATUS_SUCCESS) {
    std::vector<UCHAR> out(sizeof(Record), 0xEE);
    const Reply reply = Send(volume_, code, out);
    EXPECT_EQ(reply.status, expected);
    if (NT_SUCCESS(expected)) EXPECT_EQ(reply.information, sizeof(Record));
    Record record;
    std::memcpy(&record, out.data(), sizeof(record));
    return record;
  }
  void MountAndOpen(formatted::Volume volume = {}) {
    Mount(volume);
    volume_ = OpenHandle();
  }
  HANDLE volume_ = nullptr;
};

struct ShortCase {
  ULONG code;
  ULONG length;
  NTSTATUS status;
};

TEST_F(VolumeQueriesTest, OutputLengthsAndHandles) {
  MountAndOpen();
  const ShortCase cases[] = {
      {RWKFSCTL_GET_FILE_COUNT, 7, STATUS_BUFFER_TOO_SMALL},
      {RWKFSCTL_GET_LAST_FILE_INDEX, 7, STATUS_BUFFER_TOO_SMALL},
      {RWKFSCTL_GET_MEDIA_EVENT, 3, STATUS_BUFFER_TOO_SMALL},
      {RWKFSCTL_GET_MEDIA_EVENT, 4, STATUS_SUCCESS},
      {RWKFSCTL_GET_DISC_USAGE_INFORMATION, 23, STATUS_BUFFER_TOO_SMALL},
      {RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION, 43, STATUS_BUFFER_TOO_SMALL},
      {RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION, 15, STATUS_BUFFER_TOO_SMALL},
      {RWKFSCTL_GET_WRITE_POLICY_INFORMATION, 31, STATUS_BUFFER_TOO_SMALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<UCHAR> out(c.length, 0xEE);
    jov::kernel::CallerProcess caller(Program());
    const Reply reply = Send(volume_, c.code, out);
    EXPECT_EQ(reply.status, c.status);
    // Nothing is written past the output's end, and a refusal writes nothing at all.
    if (!NT_SUCCESS(c.status)) EXPECT_EQ(out, std::vector<UCHAR>(c.length, 0xEE));
  }
  HANDLE root = OpenHandle(u"\\");
  std::vector<UCHAR> out(64);
  for (ULONG code : {RWKFSCTL_GET_FILE_COUNT, RWKFSCTL_GET_LAST_FILE_INDEX, RWKFSCTL_GET_MEDIA_EVENT,
                     RWKFSCTL_GET_DISC_USAGE_INFORMATION, RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION,
                     RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION, RWKFSCTL_GET_WRITE_POLICY_INFORMATION}) {
    EXPECT_EQ(Send(root, code, out).status, STATUS_INVALID_PARAMETER) << code;
  }
}

TEST_F(VolumeQueriesTest, LastFileIndex) {
  MountAndOpen();
  MountedVcb()->FileUniqueID = 16;
  EXPECT_EQ(Query<ULONG64>(RWKFSCTL_GET_LAST_FILE_INDEX), 15u);
  MountedVcb()->FileUniqueID = 0;
  EXPECT_EQ(Query<ULONG64>(RWKFSCTL_GET_LAST_FILE_INDEX), 0u);
}

TEST_F(VolumeQueriesTest, MediaEventReportsTheEjectButton) {
  MountAndOpen();
  PVCB vcb = MountedVcb();
  EXPECT_EQ(Query<RWKFS_MEDIA_EVENT>(RWKFSCTL_GET_MEDIA_EVENT).EjectRequested, 0);
  EXPECT_EQ(Sent(0x4A), 1u);
  // The user presses the button while removal is prevented.
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  context.Vcb = vcb;
  ASSERT_EQ(YmfsToggleMediaEjectDisable(&context, vcb, TRUE, FALSE), STATUS_SUCCESS);
  EXPECT_FALSE(drive_->EjectCartridge());
  EXPECT_EQ(Query<RWKFS_MEDIA_EVENT>(RWKFSCTL_GET_MEDIA_EVENT).EjectRequested, 1);
  YmfsToggleMediaEjectDisable(&context, vcb, FALSE, FALSE);
  // A drive outside the types that know the event sends nothing and reports no eject.
  const size_t sent = Sent(0x4A);
  vcb->DriveType = 3;
  EXPECT_EQ(Query<RWKFS_MEDIA_EVENT>(RWKFSCTL_GET_MEDIA_EVENT).EjectRequested, 0);
  EXPECT_EQ(Sent(0x4A), sent);
  vcb->DriveType = 12;
  // A failed query answers "no eject" with its status.
  FailCommand(0x4A, 0x04, 0x44, 0x00);
  std::vector<UCHAR> out(4, 0xEE);
  const Reply reply = Send(volume_, RWKFSCTL_GET_MEDIA_EVENT, out);
  EXPECT_FALSE(NT_SUCCESS(reply.status));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(reply.information, 4u);
}

struct UsageCase {
  const char* name;
  ULONG writeProtect;
  UCHAR discs;
  ULONG lastWritten;
  ULONG margin;  // DiscFullMarginBlocks
  UCHAR condition;
};

TEST_F(VolumeQueriesTest, DiscUsageCondition) {
  MountAndOpen();
  PVCB vcb = MountedVcb();
  const UsageCase cases[] = {
      {"room left, further discs", 0, 4, 0, 0, 0},
      {"below the margin, further discs", 0, 4, 0, 0x08A9C020, 1},
      {"below the margin on the last disc", 0, 1, 0, 0x10000000, 0},
      {"write-protected", 0x00000040, 4, 0, 0, 2},
      {"no discs reported", 0, 0, 0, 0x10000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vcb->MountInfo.WriteProtectReasonFlags = c.writeProtect;
    vcb->TotalNumberOfDiscs = c.discs;
    vcb->LastWrittenSlot = c.lastWritten;
    vcb->WritePolicy.DiscFullMarginBlocks = c.margin;
    const auto usage = Query<RWKFS_DISC_USAGE_INFORMATION>(RWKFSCTL_GET_DISC_USAGE_INFORMATION);
    EXPECT_EQ(usage.Condition, c.condition)
        << usage.RemainingSize / 2048 << " " << vcb->WritePolicy.DiscFullMarginBlocks;
    EXPECT_EQ(usage.TotalNumberOfDiscs, c.discs);
    EXPECT_EQ(usage.LastWrittenDiscIndex, c.lastWritten);
    EXPECT_GE(usage.TotalSize, usage.RemainingSize);
    EXPECT_EQ(usage.RemainingSize % 2048, 0u);
  }
  vcb->MountInfo.WriteProtectReasonFlags = 0;
  vcb->LastWrittenSlot = 0;
  vcb->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  Query<RWKFS_DISC_USAGE_INFORMATION>(RWKFSCTL_GET_DISC_USAGE_INFORMATION, STATUS_UNSUCCESSFUL);
  // The identity still answers on a raw volume.
  Query<RWKFS_VOLUME_IDENTITY_INFORMATION>(RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION);
}

TEST_F(VolumeQueriesTest, VolumeIdentity) {
  MountAndOpen();
  PVCB vcb = MountedVcb();
  auto identity = Query<RWKFS_VOLUME_IDENTITY_INFORMATION>(RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION);
  std::string serial(identity.MediumSerialNumber, 32);
  EXPECT_EQ(serial, std::string("SERIAL-0001") + std::string(21, ' '));
  EXPECT_EQ(identity.TagSerialNumber, vcb->TagSerialNumber);
  EXPECT_EQ(identity.MetadataFileEntryAddress, (formatted::kPartitionStart + formatted::kMetaFeRsn) / 32);

  // Without the cartridge memory's record the figures come from the volume.
  vcb->VcbState &= ~VCB_STATE_CM_1500_CACHED;
  identity = Query<RWKFS_VOLUME_IDENTITY_INFORMATION>(RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION);
  EXPECT_EQ(identity.VolumeSetNumber, 0x0A1B2C3Du);
  EXPECT_EQ(identity.MetadataFileEntryAddress, (formatted::kPartitionStart + formatted::kMetaFeRsn) / 32);

  // An identifier without a serial part reports 32 "0" characters.
  vcb->VolumeSetIdentifierChars[16] = 0;
  identity = Query<RWKFS_VOLUME_IDENTITY_INFORMATION>(RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION);
  EXPECT_EQ(std::string(identity.MediumSerialNumber, 32), std::string(32, '0'));
}

TEST_F(VolumeQueriesTest, IdentityFromTheCartridgeMemoryFailsWithItsRead) {
  MountAndOpen();
  PVCB vcb = MountedVcb();
  ASSERT_TRUE(vcb->VcbState & VCB_STATE_CM_1500_CACHED);
  FailCommand(-1, 0x04, 0x44, 0x00, 20);
  std::vector<UCHAR> out(44, 0xEE);
  EXPECT_FALSE(NT_SUCCESS(Send(volume_, RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION, out).status));
}

TEST_F(VolumeQueriesTest, TrackWriteResourcesOfAWriteOnceDisc) {
  MountAndOpen();
  const auto info = Query<RWKFS_TRACK_WRITE_RESOURCE_INFORMATION>(RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION);
  EXPECT_EQ(info.TrackId, MountedVcb()->LastWrittenSlot);
  EXPECT_GT(info.OpcResourceCount, 0u);
  // A failed READ DISC INFORMATION is reported and leaves the output untouched.
  MountedVcb()->IsStoredLwRdi0 = MountedVcb()->IsStoredLwRdi2 = 0;
  FailCommand(0x51, 0x04, 0x44, 0x00, 5);
  std::vector<UCHAR> out(16, 0xEE);
  const Reply reply = Send(volume_, RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION, out);
  EXPECT_FALSE(NT_SUCCESS(reply.status));
  EXPECT_EQ(out, std::vector<UCHAR>(16, 0xEE));
}

TEST_F(VolumeQueriesTest, TrackWriteResourcesOfARewritableDiscSendNothing) {
  MountAndOpen();
  PVCB vcb = MountedVcb();
  vcb->IsREMedium = TRUE;
  vcb->PhysicalPartition.StartLsn = 4096;
  vcb->PhysicalPartition.LenSects = 0x10000;
  vcb->NWA = 4096 + 0x1000;
  drive_->ClearJournal();
  auto info = Query<RWKFS_TRACK_WRITE_RESOURCE_INFORMATION>(RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(info.OpcResourceCount, 128u);
  EXPECT_EQ(info.RemainingPowReallocationMapEntries, 0xF000u);
  EXPECT_EQ(info.NumberOfRemainingPowUpdates, 0xF000u / 32);
  // An address past the partition leaves nothing, not a wrapped count.
  vcb->NWA = 4096 + 0x20000;
  info = Query<RWKFS_TRACK_WRITE_RESOURCE_INFORMATION>(RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION);
  EXPECT_EQ(info.RemainingPowReallocationMapEntries, 0u);
}

TEST_F(VolumeQueriesTest, WritePolicy) {
  MountAndOpen();
  PVCB vcb = MountedVcb();
  vcb->WritePolicy = {3, 0x10200, 0x200, 0x80000, 0x180000, 0x20, 0x4200, 7};
  const auto policy = Query<RWKFS_WRITE_POLICY_INFORMATION>(RWKFSCTL_GET_WRITE_POLICY_INFORMATION);
  EXPECT_EQ(std::memcmp(&policy, &vcb->WritePolicy, sizeof(policy)), 0);
  vcb->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  Query<RWKFS_WRITE_POLICY_INFORMATION>(RWKFSCTL_GET_WRITE_POLICY_INFORMATION, STATUS_INVALID_PARAMETER);
}

}  // namespace
