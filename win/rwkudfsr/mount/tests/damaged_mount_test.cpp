// Whole mounts of cartridges whose volume is damaged or was not recorded by this system: the outcome
// (mount information) and what the mount may write onto a cartridge it does not know.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "testing/foreign_image.h"
#include "testing/formatted_mount_fixture.h"

namespace {

using formatted::Bytes;
using Sectors = std::map<uint32_t, Bytes>;

struct DamageCase {
  const char* name;
  std::function<void(formatted::Volume&)> volume;    // the volume's fields
  std::function<void(Sectors&)> sectors;             // damage to the laid sectors
  std::function<Bytes(const formatted::Volume&)> record;  // the format record (empty: none)
  std::function<void(jov::emu::EmulatedDrive*)> faults;
  const char* info;      // (MountStatus, reasons, AccessMode)
  bool mayWrite;         // commands that record on the medium allowed in the journal
};

Bytes OwnRecord(const formatted::Volume& volume) {
  return formatted::FormatRecord(formatted::kPartitionStart + formatted::kMetaFeRsn, volume.slot);
}
// A record 1500h whose format identifier names another system (its CRC is good).
Bytes ForeignRecord(const formatted::Volume& volume) {
  Bytes record = OwnRecord(volume);
  record[0] = 'X';
  const uint16_t crc = formatted::Crc16(record.data(), 126);
  record[126] = static_cast<uint8_t>(crc >> 8);
  record[127] = static_cast<uint8_t>(crc);
  return record;
}
Bytes NoRecord(const formatted::Volume&) { return {}; }

void ReadErrorAt(jov::emu::EmulatedDrive* drive, uint32_t lba) {
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = lba;
  fault.times = -1;
  drive->AddFault(fault);
}

// Commands that record on the medium (MODE SELECT and the cartridge memory's own writes aside).
bool RecordsOnTheMedium(uint8_t opcode) {
  switch (opcode) {
    case 0x04: case 0x2A: case 0xAA: case 0x2E: case 0x53: case 0x5B:
      return true;
    default:
      return false;
  }
}

class DamagedMountTest : public FormattedMountFixture, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedMountTest, Outcome) {
  const DamageCase& c = GetParam();
  formatted::Volume volume;
  if (c.volume) c.volume(volume);
  edit_ = c.sectors;
  MakeFormattedDrive(volume, c.record ? c.record(volume) : OwnRecord(volume));
  if (c.faults) c.faults(drive_);
  drive_->ClearJournal();
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Info(vcb), c.info);
  if (!c.mayWrite) {
    for (const auto& e : Journal()) EXPECT_FALSE(RecordsOnTheMedium(e.opcode())) << "opcode " << int{e.opcode()};
  }
  // A raw volume has no cleaner; every other one has its timer armed.
  EXPECT_EQ(KeCancelTimer(&vcb->CleanerTimer) != FALSE, vcb->MountInfo.AccessMode != RWKFS_ACCESS_MODE_RAW);
}

void ZeroAt(Sectors& s, uint32_t lsn) { std::fill(s.at(lsn).begin(), s.at(lsn).end(), 0); }

// The logical volume names the metadata file's entries at RSN 176 and its mirror's at 192, in two
// blocks of the entry cache; both are lost there, and the cartridge memory's record names where they
// really lie, at 224.
constexpr uint32_t kNamedEntries = 176;
constexpr uint32_t kRecordedEntries = 224;
void MoveEntries(Sectors& s) {
  formatted::Volume recorded;
  recorded.metaFeRsn = kRecordedEntries;
  s[formatted::kPartitionStart + kRecordedEntries] = recorded.Sectors().at(formatted::kPartitionStart + kRecordedEntries);
  ZeroAt(s, formatted::kPartitionStart + kNamedEntries);
}
// The metadata file's entry alone; its mirror's, 16 sectors on in the same laid block, stays.
void ZeroMainEntry(Sectors& s) {
  Bytes& entries = s.at(formatted::kPartitionStart + formatted::kMetaFeRsn);
  std::fill(entries.begin(), entries.begin() + 2048, 0);
}

// The outcome of each damage, as the mount decides it.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedMountTest,
    ::testing::Values(
        DamageCase{"Intact", {}, {}, {}, {}, "(00000000, 00000000, 0)", false},
        DamageCase{"RecordOfAnotherSystem", {}, {}, ForeignRecord, {}, "(80000200, 00000200, 2)", false},
        DamageCase{"NoRecord", {}, {}, NoRecord, {}, "(00000000, 00000000, 0)", false},
        DamageCase{"RecordCrcBad", {}, {}, [](const formatted::Volume& v) { return formatted::FormatRecord(
            formatted::kPartitionStart + formatted::kMetaFeRsn, v.slot, false); }, {}, "(00000000, 00000000, 0)", false},
        DamageCase{"VrsZeroed", {}, [](Sectors& s) { ZeroAt(s, 0); }, {}, {}, "(00000000, 00000000, 0)", true},
        DamageCase{"AnchorUnreadable", {}, {}, {}, [](jov::emu::EmulatedDrive* d) { ReadErrorAt(d, 256); }, "(00000000, 00000000, 0)", true},
        // Only the mirror's entry reads: the volume mounts from the mirror, not to be written.
        DamageCase{"MetadataEntryBad", {}, ZeroMainEntry, {}, {}, "(00000000, 00080000, 0)", false},
        DamageCase{"MetadataEntriesBad", {}, [](Sectors& s) { ZeroAt(s, formatted::kPartitionStart + formatted::kMetaFeRsn); },
                   {}, {}, "(80000400, 00080000, 2)", false},
        // The record's location is parsed afresh, though the failed parses had filled both slots of the
        // entry cache; the volume mounts (the failed parse's reason stays) and the location is written back.
        DamageCase{"MetadataEntriesWhereTheRecordSays", [](formatted::Volume& v) { v.metaFeRsn = kNamedEntries; },
                   MoveEntries,
                   [](const formatted::Volume& v) {
                     return formatted::FormatRecord(formatted::kPartitionStart + kRecordedEntries, v.slot);
                   },
                   {}, "(00000000, 00080000, 0)", true},
        DamageCase{"OpenIntegrityOfAFutureVersion",
                   [](formatted::Volume& v) {
                     v.integrity = 0;
                     v.fsMajor = 0x0D;
                   },
                   {}, {}, {}, "(80000100, 00080000, 0)", false},
        DamageCase{"MechanismStatusFails", {}, {}, {},
                   [](jov::emu::EmulatedDrive* d) {
                     jov::emu::Fault fault;
                     fault.opcode = 0xBD;
                     fault.times = -1;
                     fault.sense = {0x04, 0x44, 0x00};
                     d->AddFault(fault);
                   },
                   "(80000002, 00000001, 2)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A volume mounted from the metadata mirror reads its directories through the mirror's sectors.
TEST_F(FormattedMountFixture, MountedFromTheMirrorReadsThroughIt) {
  edit_ = ZeroMainEntry;
  formatted::Volume volume;
  MakeFormattedDrive(volume, Record(volume));
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_TRUE(ReadAny(formatted::kPartitionStart + formatted::kMirrorRun, 1));
  drive_->ClearJournal();
  EXPECT_EQ(Open(u"\\??\\E:\\"), STATUS_SUCCESS);
  EXPECT_FALSE(ReadAny(formatted::kPartitionStart + formatted::kMainRun, formatted::kMirrorRun - formatted::kMainRun))
      << "nothing is read where the lost main copy was";
}

class RemountTest : public FormattedMountFixture {
 protected:
  void SetUp() override {
    FormattedMountFixture::SetUp();
    // A verify that finds another medium closes what the close queues hold for the volume.
    InitializeListHead(&YmfsData.AsyncCloseList);
    InitializeListHead(&YmfsData.DelayedCloseList);
  }
  // The unit made again over the cartridge of the last drive (its disc in slot 0), letter E:.
  void RemakeDrive(const std::string& cartridge, uint32_t driveType) {
    RemoveDrive();
    MakeUnitForCartridge(made_++, cartridge, driveType, 0, &drive_, &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
  }
  // IoVerifyVolume on the drive flagged for verification.
  NTSTATUS Verify() {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    target_->Flags |= DO_VERIFY_VOLUME;
    IoReleaseVpbSpinLock(irql);
    return IoVerifyVolume(target_, FALSE);
  }
};

// A rewritable cartridge the mount formatted mounts writable the next time, from the disc alone (no
// FS-management cache), with nothing written.
TEST_F(RemountTest, RewritableFormattedAtMountMountsWritable) {
  MakeCartridgeDrive(9, 0xE2);
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  const auto first = Journal();
  ASSERT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& e) { return e.opcode() == 0x04; }));
  std::filesystem::remove_all(Drive() / "fscache");
  std::filesystem::create_directories(Drive() / "fscache");
  RemakeDrive("m0", 9);
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_FS_CACHE_IN_USE);
  EXPECT_TRUE(vcb->IsREMedium);
  ASSERT_NE(vcb->RootDcb, nullptr);
  for (const auto& e : Journal()) EXPECT_FALSE(RecordsOnTheMedium(e.opcode())) << "opcode " << int{e.opcode()};
  EXPECT_TRUE(KeCancelTimer(&vcb->CleanerTimer));
}

// While a volume of the device is in exclusive mount mode (its handle still open), a new mount of the
// device is kept raw, without an alarm; the volume in exclusive mode is left as it was.
TEST_F(RemountTest, ExclusiveMountModeKeepsTheNextMountRaw) {
  formatted::Volume volume;
  MakeFormattedDrive(volume, Record(volume));
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB held = MountedVcb();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(Info(held), "(00000000, 00000000, 0)");
  held->ExclusiveMountMode = TRUE;
  PDEVICE_OBJECT oldDevice = target_->Vpb->DeviceObject;
  PVPB oldVpb = target_->Vpb;
  HANDLE oldHandle = handle_;
  handle_ = nullptr;
  // Another cartridge of this system goes into the drive.
  MakeEditedCartridge("other", 0xF1, [&](jov::emu::Cartridge& cartridge) {
    formatted::LayCartridge(cartridge, volume, Record(volume), volume.Sectors());
  });
  ASSERT_TRUE(drive_->EjectCartridge(true));
  drive_->InsertCartridge("other");
  EXPECT_EQ(Verify(), STATUS_WRONG_VOLUME);
  PVCB fresh = MountedVcb();
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(fresh, held);
  EXPECT_EQ(fresh->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_TRUE(fresh->SuppressAlarm) << Info(fresh);
  EXPECT_FALSE(MediumWritten());
  EXPECT_TRUE(held->ExclusiveMountMode);
  EXPECT_EQ(held->VcbCondition, VcbMediumChanged);
  ZwClose(oldHandle);
  KeCancelTimer(&held->CleanerTimer);
  RemoveVolume(oldDevice, oldVpb);
}

struct ForeignCase {
  const char* name;
  uint8_t medium;          // the cartridge's medium
  uint32_t driveType;
  const char* mediaType;   // mkudffs's --media-type
  const char* revision;    // mkudffs's --udfrev
  int tracks;              // write-once: 2, the data then the tail (last anchors); 1, the whole image
  bool record;             // a format record of another system in the cartridge memory
  const char* info;
};

class ForeignImageTest : public FormattedMountFixture, public ::testing::WithParamInterface<ForeignCase> {};

// A disc image another formatter made (mkudffs) on a cartridge, with no format record or with another
// system's: the mount recognises a volume this system did not format and refuses it with that reason
// (raw, "The volume cannot be mounted.", the medium not supported for writing), and records nothing.
TEST_P(ForeignImageTest, IsRefusedAsForeignWithoutRecordingAnything) {
  const ForeignCase& c = GetParam();
  if (!foreign::MkudffsAvailable()) GTEST_SKIP() << "mkudffs (udftools) is not installed";
  const std::string name = NextCartridge();
  MakeEditedCartridge(name, c.medium, [&](jov::emu::Cartridge& cartridge) {
    ASSERT_EQ(foreign::FormatDisc(cartridge, c.mediaType, c.revision, c.tracks), "");
    if (c.record) cartridge.memory().Set(0x1500, 0, ForeignRecord(formatted::Volume{}));
  });
  MakeUnitForCartridge(made_++, name, c.driveType, 0, &drive_, &target_);
  UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
  UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
  ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
  linked_ = true;
  EXPECT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Info(vcb), c.info);
  for (const auto& e : Journal()) EXPECT_FALSE(RecordsOnTheMedium(e.opcode())) << "opcode " << int{e.opcode()};
}

INSTANTIATE_TEST_SUITE_P(
    Foreign, ForeignImageTest,
    ::testing::Values(ForeignCase{"Udf250", 0xF1, 12, "bdr", "2.50", 2, false, "(80000200, 00000200, 2)"},
                      ForeignCase{"Udf260", 0xF1, 12, "bdr", "2.60", 2, false, "(80000200, 00000200, 2)"},
                      ForeignCase{"Udf260InOneTrack", 0xF1, 12, "bdr", "2.60", 1, false, "(80000200, 00000200, 2)"},
                      ForeignCase{"Udf260WithAnotherRecord", 0xF1, 12, "bdr", "2.60", 2, true, "(80000200, 00000200, 2)"},
                      ForeignCase{"Udf201Rewritable", 0xE2, 7, "hd", "2.01", 0, false, "(80000200, 00000200, 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
