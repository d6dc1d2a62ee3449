// Whole mounts with a rollback request in the registry: the cartridge the request names mounts
// read-only at its restore point (an earlier metadata file laid beside the current one) and the request
// is gone; a mount of another cartridge leaves the request for its cartridge.
#include <gmock/gmock.h>

#include "testing/formatted_mount_fixture.h"

namespace {

constexpr uint32_t kOldFeRsn = 192, kOldMainRun = 256, kOldMirrorRun = 320;

class RestorePointTest : public FormattedMountFixture {
 protected:
  // The current volume on the third disc of the next cartridge, with an earlier state beside it whose
  // label is RESTORE01; the volume set identifier records the cartridge's serial number.
  formatted::Volume MakeCartridgeWithRestorePoint(int unitSlot = -1) {
    formatted::Volume volume;
    volume.slot = 2;
    volume.discs = 3;
    volume.setId = "0A1B2C3DJOVFS   SN-" + NextCartridge();
    formatted::Volume earlier = volume;
    earlier.label = "RESTORE01";
    earlier.metaFeRsn = kOldFeRsn;
    earlier.mainRun = kOldMainRun;
    earlier.mirrorRun = kOldMirrorRun;
    edit_ = [earlier](std::map<uint32_t, Bytes>& sectors) {
      for (auto& [lsn, bytes] : earlier.MetadataSectors()) sectors[lsn] = bytes;
    };
    MakeFormattedDrive(volume, Record(volume), 0xF1, 12, unitSlot);
    return volume;
  }

  static void WriteRequest(const std::u16string& mediaId, DWORD slot = 2) {
    jov::registry::Key key;
    ASSERT_EQ(jov::registry::CreateKey(RWKFS_ROLLBACK_KEY, &key), STATUS_SUCCESS);
    ASSERT_EQ(key.SetValue(u"MediaUniqueID", REG_SZ, mediaId.c_str(), (mediaId.size() + 1) * sizeof(WCHAR)),
              STATUS_SUCCESS);
    const DWORD feLsn = formatted::kPartitionStart + kOldFeRsn, fsdLsn = formatted::kPartitionStart + kOldMainRun;
    const DWORD mode = 0;
    for (const auto& [name, value] : {std::pair<std::u16string, DWORD>{u"SlotNumber", slot},
                                      {u"MetadataFELsn", feLsn},
                                      {u"FSDLsn", fsdLsn},
                                      {u"OperationMode", mode}}) {
      ASSERT_EQ(key.SetValue(name, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
    }
  }
  static bool RequestPresent() {
    jov::registry::Key key;
    return NT_SUCCESS(jov::registry::OpenKey(RWKFS_ROLLBACK_KEY, &key));
  }
  static std::u16string Label(PVCB vcb) {
    return vcb->VolumeLabel.Buffer ? std::u16string(vcb->VolumeLabel.Buffer, vcb->VolumeLabel.Length / 2) : u"";
  }
};

// The named cartridge mounts at the restore point: the earlier label, read-only by the driver and the
// restore point, the volume status of a restore-point volume, nothing written, no cleaner; the request is
// consumed.
TEST_F(RestorePointTest, TheNamedCartridgeMountsReadOnlyAtTheRestorePoint) {
  WriteRequest(u"SN-" + jov::Utf8ToUtf16(NextCartridge()));
  MakeCartridgeWithRestorePoint();
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Info(vcb), "(00000000, 000A0000, 0)");
  EXPECT_EQ(vcb->MountInfo.VolumeStatus & 0x9F, 0x84);
  EXPECT_EQ(Label(vcb), u"RESTORE01");
  EXPECT_EQ(vcb->Metadata.FeRsn, kOldFeRsn);
  // What the rollback's integrity sequence will carry: this driver's identifier, OS class and revision.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vcb->ImplementationIdentifier + 1), 11), "*Zarv JOVFS");
  EXPECT_EQ(vcb->ImplementationIdentifier[24], 6);
  EXPECT_EQ(vcb->UdfRevision, vcb->IsREMedium ? 0x0250 : 0x0260);
  ASSERT_NE(vcb->RootDcb, nullptr);
  EXPECT_FALSE(MediumWritten());
  EXPECT_FALSE(KeCancelTimer(&vcb->CleanerTimer)) << "no cleaner on a restore point";
  EXPECT_FALSE(RequestPresent());
}

// A unit that holds the cartridge's first disc: the mount loads the last written one itself, and the
// disc-change watch counts none of the mount's own changes, and is on again once the mount is over.
TEST_F(RestorePointTest, TheMountsOwnDiscChangesAreNotWatched) {
  WriteRequest(u"SN-" + jov::Utf8ToUtf16(NextCartridge()));
  MakeCartridgeWithRestorePoint(0);
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(vcb->SlotNumber, 2u);
  EXPECT_EQ(Label(vcb), u"RESTORE01");
  EXPECT_EQ(vcb->DiscChangeNumTotal, 0u);
  EXPECT_FALSE(vcb->DiscChangeWatchSuspended);
}

// Another cartridge mounts as it is and leaves the request; the named one, in another drive, then mounts at
// the restore point and consumes it.
TEST_F(RestorePointTest, AMountOfAnotherCartridgeLeavesTheRequest) {
  formatted::Volume other;
  other.slot = 2;
  other.discs = 3;
  const std::string named = "f1";
  WriteRequest(u"SN-" + jov::Utf8ToUtf16(named));
  MakeFormattedDrive(other, Record(other));
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_EQ(Label(vcb), u"ARCHIVE01");
  EXPECT_FALSE(vcb->UseRollbackPoint);
  EXPECT_TRUE(RequestPresent());

  RemoveDrive();
  ASSERT_EQ(NextCartridge(), named);
  MakeCartridgeWithRestorePoint();
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Label(vcb), u"RESTORE01");
  EXPECT_EQ(Info(vcb), "(00000000, 000A0000, 0)");
  EXPECT_FALSE(RequestPresent());
}

// A serial number that only begins like the cartridge's names another cartridge.
TEST_F(RestorePointTest, APrefixOfTheSerialNumberNamesAnotherCartridge) {
  WriteRequest(u"SN-f");
  MakeCartridgeWithRestorePoint();
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Label(vcb), u"ARCHIVE01");
  EXPECT_TRUE(RequestPresent());
}

}  // namespace
