// The initial volumes of the automatic formats checked row by row: a blank disc is formatted through
// the storage device and the emulated unit at a fixed clock, and each row of the layout table is
// read back from the disc and decoded by a test-only reader: its place, that the format wrote it,
// each descriptor's tag (identifier, location, CRC length, serial, checksum and CRC) and the fields
// the layout fixes. Sectors of a row that hold no descriptor are zero.
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "structures/extent_map.h"
#include "testing/format_fixture.h"
#include "testing/udf_layout_decoder.h"

namespace {

using jov::rwkudfsr::testing::DecodeDstring;
using jov::rwkudfsr::testing::DecodeEntityId;
using jov::rwkudfsr::testing::DecodeTag;
using jov::rwkudfsr::testing::Dstring;
using jov::rwkudfsr::testing::EntityRevision;
using jov::rwkudfsr::testing::RecordAt;
using jov::rwkudfsr::testing::Sectors;
using jov::rwkudfsr::testing::VolumeStructure;

constexpr ULONG kSector = 2048;
// 2024-05-06 07:08:10 in a zone at UTC: the MS-DOS packed form is 58A63905.
constexpr TIME_FIELDS kFormatTime{2024, 5, 6, 7, 8, 10, 0, 0};
const std::vector<UCHAR> kImplementationSuffix{6, 0, 0x0C, 0x02, 0x01, 0x10, 0x55, 0x3A};

// What a volume's fields follow from.
struct Volume {
  ULONG last;
  ULONG slot;
  bool rewritable;
  std::string serial;  // the medium's own serial number
  ULONG mainVds, reserveVds, lvids;
  ULONG partitionLength;
  USHORT revision() const { return rewritable ? 0x0250 : 0x0260; }
};

// A descriptor of a row: its sector in the row, tag identifier, tag location and CRC length. Tag 0
// is a volume structure of the recognition sequence, which has no tag.
struct Descriptor {
  ULONG sector;
  USHORT tag;
  ULONG location;
  USHORT crcLength;
};

// One row of a layout table.
struct Row {
  std::string name;
  ULONG lsn;
  ULONG sectors;
  std::vector<Descriptor> descriptors;
  std::function<void(const Sectors&)> fields;
  // Ranges of this row that later rows write over (their sectors are not expected zero here).
  std::vector<std::pair<ULONG, ULONG>> overwritten = {};
};

void ExpectFormatTime(const UdfTimestamp& t, const std::string& what) {
  EXPECT_EQ(t.TypeAndTimezone, 0x1000) << what;
  EXPECT_EQ(t.Year, 2024) << what;
  EXPECT_EQ(t.Month, 5) << what;
  EXPECT_EQ(t.Day, 6) << what;
  EXPECT_EQ(t.Hour, 7) << what;
  EXPECT_EQ(t.Minute, 8) << what;
  EXPECT_EQ(t.Second, 10) << what;
  EXPECT_EQ(t.Centiseconds | t.HundredsOfMicroseconds | t.Microseconds, 0) << what;
}

void ExpectCharspec(const UdfCharspec& c, const std::string& what) {
  EXPECT_EQ(c.CharacterSetType, 0) << what;
  EXPECT_STREQ(reinterpret_cast<const char*>(c.CharacterSetInfo), "OSTA Compressed Unicode") << what;
}

void ExpectImplementation(const UCHAR* id, const std::string& what) {
  const auto e = DecodeEntityId(id);
  EXPECT_EQ(e.text, "*Zarv JOVFS") << what;
  EXPECT_EQ(e.suffix, kImplementationSuffix) << what;
}

void ExpectUdfIdentifier(const UCHAR* id, const char* text, const Volume& v, const std::string& what) {
  EXPECT_EQ(DecodeEntityId(id).text, text) << what;
  EXPECT_EQ(EntityRevision(id), v.revision()) << what;
}

void ExpectAnchor(const Sectors& s, ULONG offset, const Volume& v) {
  const auto a = RecordAt<UdfAnchorVolumeDescriptorPointer>(s, offset);
  EXPECT_EQ(a.MainVolumeDescriptorSequenceExtent.Length, 0x8000u);
  EXPECT_EQ(a.MainVolumeDescriptorSequenceExtent.Location, v.mainVds);
  EXPECT_EQ(a.ReserveVolumeDescriptorSequenceExtent.Length, 0x8000u);
  EXPECT_EQ(a.ReserveVolumeDescriptorSequenceExtent.Location, v.reserveVds);
}

void ExpectRecognitionSequence(const Sectors& s) {
  EXPECT_EQ(VolumeStructure(s, 16 * kSector), "BEA01");
  EXPECT_EQ(VolumeStructure(s, 17 * kSector), "NSR03");
  EXPECT_EQ(VolumeStructure(s, 18 * kSector), "TEA01");
}

// The six descriptors of one sequence copy from offset.
void ExpectSequence(const Sectors& s, ULONG offset, const Volume& v, const std::string& copy) {
  const auto pvd = RecordAt<UdfPrimaryVolumeDescriptor>(s, offset);
  EXPECT_EQ(pvd.VolumeDescriptorSequenceNumber, 0u) << copy;
  EXPECT_EQ(pvd.PrimaryVolumeDescriptorNumber, 0u) << copy;
  char volumeId[16];
  std::snprintf(volumeId, sizeof(volumeId), "JOVFS VOL%02u", static_cast<unsigned>(v.slot + 1));
  EXPECT_EQ(DecodeDstring(pvd.VolumeIdentifier), (Dstring{volumeId, 12})) << copy;
  EXPECT_EQ(pvd.VolumeSequenceNumber, v.slot + 1) << copy;
  EXPECT_EQ(pvd.MaximumVolumeSequenceNumber, 0) << copy;
  EXPECT_EQ(pvd.InterchangeLevel, 3) << copy;
  EXPECT_EQ(pvd.MaximumInterchangeLevel, 3) << copy;
  EXPECT_EQ(pvd.CharacterSetList, 1u) << copy;
  EXPECT_EQ(pvd.MaximumCharacterSetList, 1u) << copy;
  std::string serial = v.serial;
  serial.resize(32, ' ');
  EXPECT_EQ(DecodeDstring(pvd.VolumeSetIdentifier), (Dstring{"58A63905JOVFS   " + serial, 49})) << copy;
  ExpectCharspec(pvd.DescriptorCharacterSet, copy);
  ExpectCharspec(pvd.ExplanatoryCharacterSet, copy);
  EXPECT_EQ(DecodeEntityId(pvd.ApplicationIdentifier).text, "*Zarv JOVFS") << copy;
  EXPECT_EQ(DecodeEntityId(pvd.ApplicationIdentifier).suffix, std::vector<UCHAR>(8, 0)) << copy;
  ExpectFormatTime(pvd.RecordingDateAndTime, copy);
  ExpectImplementation(pvd.ImplementationIdentifier, copy);
  EXPECT_EQ(pvd.PredecessorVolumeDescriptorSequenceLocation, 0u) << copy;
  EXPECT_EQ(pvd.Flags, 1) << copy;

  const auto iuvd = RecordAt<UdfImplementationUseVolumeDescriptor>(s, offset + kSector);
  EXPECT_EQ(iuvd.VolumeDescriptorSequenceNumber, 1u) << copy;
  ExpectUdfIdentifier(iuvd.ImplementationIdentifier, "*UDF LV Info", v, copy);
  ExpectCharspec(iuvd.LviCharset, copy);
  EXPECT_EQ(DecodeDstring(iuvd.LogicalVolumeIdentifier).text, v.serial) << copy;
  ExpectImplementation(iuvd.ImplementationId, copy);

  const auto pd = RecordAt<UdfPartitionDescriptor>(s, offset + 2 * kSector);
  EXPECT_EQ(pd.VolumeDescriptorSequenceNumber, 2u) << copy;
  EXPECT_EQ(pd.PartitionFlags, 1) << copy;
  EXPECT_EQ(pd.PartitionNumber, 0) << copy;
  EXPECT_EQ(DecodeEntityId(pd.PartitionContents).text, "+NSR03") << copy;
  EXPECT_EQ(pd.AccessType, v.rewritable ? 4u : 0u) << copy;
  EXPECT_EQ(pd.PartitionStartingLocation, 4096u) << copy;
  EXPECT_EQ(pd.PartitionLength, v.partitionLength) << copy;
  ExpectImplementation(pd.ImplementationIdentifier, copy);

  const ULONG lvdAt = offset + 3 * kSector;
  const auto lvd = RecordAt<UdfLogicalVolumeDescriptor>(s, lvdAt);
  EXPECT_EQ(lvd.VolumeDescriptorSequenceNumber, 3u) << copy;
  ExpectCharspec(lvd.DescriptorCharacterSet, copy);
  EXPECT_EQ(DecodeDstring(lvd.LogicalVolumeIdentifier).text, v.serial) << copy;
  EXPECT_EQ(lvd.LogicalBlockSize, kSector) << copy;
  ExpectUdfIdentifier(lvd.DomainIdentifier, "*OSTA UDF Compliant", v, copy);
  EXPECT_EQ(lvd.DomainIdentifier[26], 0) << copy << ": domain flags";
  EXPECT_EQ(lvd.LogicalVolumeContentsUse.ExtentLength, 4096u) << copy;
  EXPECT_EQ(lvd.LogicalVolumeContentsUse.LogicalBlockNumber, 0u) << copy;
  EXPECT_EQ(lvd.LogicalVolumeContentsUse.PartitionReferenceNumber, 0) << copy;
  EXPECT_EQ(lvd.MapTableLength, 6 * v.slot + 70) << copy;
  EXPECT_EQ(lvd.NumberOfPartitionMaps, v.slot + 2) << copy;
  ExpectImplementation(lvd.ImplementationIdentifier, copy);
  EXPECT_EQ(lvd.IntegritySequenceExtent.Length, 0x10000u) << copy;
  EXPECT_EQ(lvd.IntegritySequenceExtent.Location, v.lvids) << copy;
  // Map 0 the metadata partition; maps 1 .. slot + 1 the physical partitions of discs 1 .. slot + 1.
  const ULONG mapsAt = lvdAt + sizeof(UdfLogicalVolumeDescriptor);
  const auto meta = RecordAt<UdfMetadataPartitionMap>(s, mapsAt);
  EXPECT_EQ(meta.PartitionMapType, 2) << copy;
  EXPECT_EQ(meta.PartitionMapLength, 64) << copy;
  ExpectUdfIdentifier(meta.PartitionTypeIdentifier, "*UDF Metadata Partition", v, copy);
  EXPECT_EQ(meta.VolumeSequenceNumber, v.slot + 1) << copy;
  EXPECT_EQ(meta.PartitionNumber, 0) << copy;
  EXPECT_EQ(meta.MetadataFileLocation, 288u) << copy;
  EXPECT_EQ(meta.MetadataMirrorFileLocation, 304u) << copy;
  EXPECT_EQ(meta.MetadataBitmapFileLocation, 0xFFFFFFFFu) << copy;
  EXPECT_EQ(meta.AllocationUnitSize, 1u) << copy;
  EXPECT_EQ(meta.AlignmentUnitSize, 1) << copy;
  EXPECT_EQ(meta.Flags, 0) << copy;
  for (ULONG i = 0; i <= v.slot; ++i) {
    const auto map = RecordAt<UdfPartitionMapType1>(s, mapsAt + 64 + 6 * i);
    EXPECT_EQ(map.PartitionMapType, 1) << copy << " map " << i + 1;
    EXPECT_EQ(map.PartitionMapLength, 6) << copy << " map " << i + 1;
    EXPECT_EQ(map.VolumeSequenceNumber, i + 1) << copy << " map " << i + 1;
    EXPECT_EQ(map.PartitionNumber, 0) << copy << " map " << i + 1;
  }
  EXPECT_TRUE(jov::rwkudfsr::testing::AllZero(s, mapsAt + 64 + 6 * (v.slot + 1), 16)) << copy << ": after the maps";

  const auto usd = RecordAt<UdfUnallocatedSpaceDescriptor>(s, offset + 4 * kSector);
  EXPECT_EQ(usd.VolumeDescriptorSequenceNumber, 4u) << copy;
  EXPECT_EQ(usd.NumberOfAllocationDescriptors, 0u) << copy;
}

// The tags of one sequence copy: six descriptors from sector `first` of the row, locations from lsn.
void AddSequenceTags(std::vector<Descriptor>& d, ULONG first, ULONG lsn, ULONG slot) {
  const USHORT tags[] = {UDF_TAG_PVD, UDF_TAG_IUVD, UDF_TAG_PD, UDF_TAG_LVD, UDF_TAG_USD, UDF_TAG_TD};
  const USHORT crcs[] = {496, 496, 496, static_cast<USHORT>(6 * slot + 494), 8, 496};
  for (ULONG i = 0; i < 6; ++i) d.push_back({first + i, tags[i], lsn + i, crcs[i]});
}

void ExpectIntegrity(const Sectors& s, const Volume& v) {
  const auto lvid = RecordAt<UdfLogicalVolumeIntegrityDescriptor>(s);
  ExpectFormatTime(lvid.RecordingDateAndTime, "integrity");
  EXPECT_EQ(lvid.IntegrityType, UDF_LVID_INTEGRITY_OPEN);  // the format is asked for an open volume
  EXPECT_EQ(lvid.NextIntegrityExtent.Length, 0u);
  EXPECT_EQ(lvid.UniqueId, 28u);
  EXPECT_EQ(lvid.NumberOfPartitions, v.slot + 2);
  EXPECT_EQ(lvid.LengthOfImplementationUse, 46u);
  const ULONG tables = sizeof(UdfLogicalVolumeIntegrityDescriptor);
  for (ULONG i = 0; i < v.slot + 2; ++i) {
    EXPECT_EQ(RecordAt<ULONG>(s, tables + 4 * i), 0xFFFFFFFFu) << "free space " << i;
    EXPECT_EQ(RecordAt<ULONG>(s, tables + 4 * (v.slot + 2) + 4 * i), i == 0 ? 32u : v.partitionLength)
        << "size " << i;
  }
  const auto use = RecordAt<UdfLvidImplementationUse>(s, tables + 8 * (v.slot + 2));
  ExpectImplementation(use.ImplementationId, "integrity");
  EXPECT_EQ(use.NumberOfFiles, 0u);
  EXPECT_EQ(use.NumberOfDirectories, 1u);
  EXPECT_EQ(use.MinimumUdfReadRevision, 0x0250);
  EXPECT_EQ(use.MinimumUdfWriteRevision, v.revision());
  EXPECT_EQ(use.MaximumUdfWriteRevision, v.revision());
}

void ExpectFileSet(const Sectors& s, const Volume& v) {
  const UCHAR* fsd = s.data();
  ExpectFormatTime(RecordAt<UdfTimestamp>(s, 16), "file set");
  EXPECT_EQ(RecordAt<USHORT>(s, 28), 3) << "interchange level";
  EXPECT_EQ(RecordAt<USHORT>(s, 30), 3) << "maximum interchange level";
  EXPECT_EQ(RecordAt<ULONG>(s, 32), 1u) << "character set list";
  EXPECT_EQ(RecordAt<ULONG>(s, 36), 1u) << "maximum character set list";
  EXPECT_EQ(RecordAt<ULONG>(s, 40), 0u) << "file set number";
  EXPECT_EQ(RecordAt<ULONG>(s, 44), 0u) << "file set descriptor number";
  ExpectCharspec(RecordAt<UdfCharspec>(s, 48), "logical volume identifier");
  EXPECT_EQ(DecodeDstring(fsd + 112, 128).text, v.serial);
  ExpectCharspec(RecordAt<UdfCharspec>(s, 240), "file set");
  EXPECT_EQ(DecodeDstring(fsd + 304, 32), (Dstring{"JOVFS", 6}));
  const auto root = RecordAt<UdfLongAd>(s, 400);
  EXPECT_EQ(root.ExtentLength, kSector);
  EXPECT_EQ(root.LogicalBlockNumber, 2u);
  EXPECT_EQ(root.PartitionReferenceNumber, 0);
  ExpectUdfIdentifier(fsd + 416, "*OSTA UDF Compliant", v, "file set domain");

  const auto efe = RecordAt<UdfExtendedFileEntry>(s, 2 * kSector);
  EXPECT_EQ(efe.StrategyType, 4);
  EXPECT_EQ(efe.MaximumNumberOfEntries, 1);
  EXPECT_EQ(efe.FileType, 4);
  EXPECT_EQ(efe.IcbFlags, 3);
  EXPECT_EQ(efe.Uid, 0xFFFFFFFFu);
  EXPECT_EQ(efe.Gid, 0xFFFFFFFFu);
  EXPECT_EQ(efe.Permissions, 0x7FFFu);
  EXPECT_EQ(efe.FileLinkCount, 1);
  EXPECT_EQ(efe.InformationLength, 40u);
  EXPECT_EQ(efe.ObjectSize, 40u);
  EXPECT_EQ(efe.LogicalBlocksRecorded, 0u);
  for (const auto& t : {efe.AccessTime, efe.ModificationTime, efe.CreationTime, efe.AttributeTime}) {
    ExpectFormatTime(t, "root");
  }
  EXPECT_EQ(efe.Checkpoint, 1u);
  ExpectImplementation(efe.ImplementationIdentifier, "root");
  EXPECT_EQ(efe.UniqueId, 0u);
  EXPECT_EQ(efe.LengthOfExtendedAttributes, 0u);
  EXPECT_EQ(efe.LengthOfAllocationDescriptors, 40u);
  const ULONG fidAt = 2 * kSector + sizeof(UdfExtendedFileEntry);
  const auto fidTag = DecodeTag(s, fidAt);
  EXPECT_EQ(fidTag.id, UDF_TAG_FID);
  EXPECT_EQ(fidTag.location, 2u);
  EXPECT_EQ(fidTag.crcLength, 24);
  EXPECT_TRUE(fidTag.intact);
  const auto fid = RecordAt<UdfFileIdentifierDescriptor>(s, fidAt);
  EXPECT_EQ(fid.FileVersionNumber, 1);
  EXPECT_EQ(fid.FileCharacteristics, 0x0A);
  EXPECT_EQ(fid.LengthOfFileIdentifier, 0);
  EXPECT_EQ(fid.Icb.ExtentLength, kSector);
  EXPECT_EQ(fid.Icb.LogicalBlockNumber, 2u);
  EXPECT_EQ(fid.LengthOfImplementationUse, 0);
  EXPECT_TRUE(jov::rwkudfsr::testing::AllZero(s, fidAt + 40, 3 * kSector - (fidAt + 40))) << "after the root's FID";
}

// The metadata file entry at sector 0 and its mirror at sector 16, each one short_ad over the
// metadata partition head at head.
void ExpectMetadataEntries(const Sectors& s, ULONG head) {
  for (const auto& [offset, type] : {std::pair{0u, 250}, std::pair{16 * kSector, 251}}) {
    const auto efe = RecordAt<UdfExtendedFileEntry>(s, offset);
    const std::string what = "file type " + std::to_string(type);
    EXPECT_EQ(efe.StrategyType, 4) << what;
    EXPECT_EQ(efe.MaximumNumberOfEntries, 1) << what;
    EXPECT_EQ(efe.FileType, type) << what;
    EXPECT_EQ(efe.IcbFlags, 0) << what;
    EXPECT_EQ(efe.Uid, 0xFFFFFFFFu) << what;
    EXPECT_EQ(efe.Permissions, 0x7FFFu) << what;
    EXPECT_EQ(efe.FileLinkCount, 0) << what;
    EXPECT_EQ(efe.InformationLength, 0x10000u) << what;
    EXPECT_EQ(efe.ObjectSize, 0x10000u) << what;
    EXPECT_EQ(efe.LogicalBlocksRecorded, 32u) << what;
    ExpectFormatTime(efe.ModificationTime, what);
    EXPECT_EQ(efe.Checkpoint, 1u) << what;
    ExpectImplementation(efe.ImplementationIdentifier, what);
    EXPECT_EQ(efe.LengthOfExtendedAttributes, 0u) << what;
    EXPECT_EQ(efe.LengthOfAllocationDescriptors, 8u) << what;
    const auto ad = RecordAt<UdfShortAd>(s, offset + sizeof(UdfExtendedFileEntry));
    EXPECT_EQ(ad.ExtentLength, 0x10000u) << what;
    EXPECT_EQ(ad.ExtentPosition, head - 4096) << what;
  }
}

class LayoutTableTest : public AutoFormatTest {
 protected:
  void SetUp() override {
    AutoFormatTest::SetUp();  // the machine's zone is UTC
    int64_t now = 0;
    ASSERT_TRUE(jov::FieldsToTime(kFormatTime, &now));
    jov::Clock::SetSystemTimeSource([now] { return now; });
  }
  void TearDown() override {
    jov::Clock::SetSystemTimeSource(nullptr);
    AutoFormatTest::TearDown();
  }
  // Formats the blank disc `slot` of a new cartridge; a later disc of a cartridge whose first disc
  // holds a volume (recorded in the cartridge memory).
  void FormatBlank(uint32_t driveType, uint8_t medium, ULONG slot) {
    Blank(driveType, medium, static_cast<int>(slot));
    if (slot != 0) {
      WriteFormattedCartridgeMemory(&irpContext_, vcb_.get());
      vcb_->LastWrittenSlot = slot - 1;
    }
    ASSERT_EQ(Format(), STATUS_SUCCESS);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS, 0u) << "recorded";
  }
  Volume VolumeOf(ULONG slot, bool rewritable, ULONG mainVds, ULONG reserveVds, ULONG lvids, ULONG tail) const {
    const ULONG last = LastLsn();
    return {last, slot, rewritable, "SN-" + *drive_->cartridge(), mainVds, reserveVds, lvids, last - tail - 4095};
  }
  Sectors Read(ULONG lsn, ULONG count) {
    Sectors s(static_cast<size_t>(count) * kSector);
    EXPECT_TRUE(drive_->ReadBlocks(lsn, s).Good()) << lsn;
    return s;
  }
  // Whether the unit took WRITE(10) commands over every sector of [lsn, lsn + sectors).
  bool Written(const std::vector<std::pair<ULONG, ULONG>>& writes, ULONG lsn, ULONG sectors) const {
    std::vector<bool> seen(sectors);
    for (const auto& [at, count] : writes) {
      for (ULONG i = 0; i < count; ++i) {
        if (at + i >= lsn && at + i < lsn + sectors) seen[at + i - lsn] = true;
      }
    }
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
  }
  void ExpectRows(const std::vector<Row>& rows) {
    const auto writes = Writes();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + " at " + std::to_string(row.lsn));
      EXPECT_TRUE(Written(writes, row.lsn, row.sectors));
      const Sectors s = Read(row.lsn, row.sectors);
      std::vector<bool> used(row.sectors);
      for (const Descriptor& d : row.descriptors) {
        SCOPED_TRACE("sector " + std::to_string(row.lsn + d.sector));
        used[d.sector] = true;
        if (d.tag == 0) continue;
        const auto tag = DecodeTag(s, d.sector * kSector);
        EXPECT_EQ(tag.id, d.tag);
        EXPECT_EQ(tag.version, 3);
        EXPECT_EQ(tag.serial, vcb_->TagSerialNumber);
        EXPECT_EQ(tag.location, d.location);
        EXPECT_EQ(tag.crcLength, d.crcLength);
        EXPECT_TRUE(tag.intact);
      }
      for (const auto& [lsn, count] : row.overwritten) {
        std::fill_n(used.begin() + (lsn - row.lsn), count, true);
      }
      for (ULONG i = 0; i < row.sectors; ++i) {
        if (used[i]) continue;
        EXPECT_TRUE(jov::rwkudfsr::testing::AllZero(s, i * kSector, kSector)) << "sector " << row.lsn + i;
      }
      if (row.fields) row.fields(s);
    }
  }
};

struct WriteOnceCase {
  const char* name;
  uint32_t driveType;
  uint8_t medium;
  ULONG slot;
};

class WriteOnceLayoutTest : public LayoutTableTest, public ::testing::WithParamInterface<WriteOnceCase> {};

// The write-once layout: ten parts at the places of the standard table, or the seven of the 0xF2
// table, on the first and on the third disc of a cartridge.
TEST_P(WriteOnceLayoutTest, EveryPartOfTheTableIsOnTheDisc) {
  const WriteOnceCase& c = GetParam();
  FormatBlank(c.driveType, c.medium, c.slot);
  const bool f2 = c.medium == 0xF2;
  const Volume v = f2 ? VolumeOf(c.slot, false, 384, 512, 640, 2560) : VolumeOf(c.slot, false, 288, 304, 320, 288);
  const ULONG last = v.last;
  const ULONG unit = f2 ? 128 : 32;  // sectors of the non-zero parts but 4, 5 and 6
  std::vector<Row> rows;
  rows.push_back({"part 0 recognition sequence", 0, unit, {{16, 0, 0, 0}, {17, 0, 0, 0}, {18, 0, 0, 0}},
                  ExpectRecognitionSequence});
  if (!f2) rows.push_back({"part 1 zeros", 32, 224, {}, nullptr});
  rows.push_back({"part 2 first anchor", 256, unit, {{0, UDF_TAG_AVDP, 256, 496}},
                  [&](const Sectors& s) { ExpectAnchor(s, 0, v); }});
  if (!f2) rows.push_back({"part 3 zeros", 288, 4064, {}, nullptr, {{288, 32}, {320, 32}}});
  rows.push_back({"part 4 metadata partition head",
                  4352,
                  32,
                  {{0, UDF_TAG_FSD, 0, 496}, {1, UDF_TAG_TD, 1, 496}, {2, UDF_TAG_EFE, 2, 240}},
                  [&](const Sectors& s) { ExpectFileSet(s, v); }});
  rows.push_back({"part 5 metadata file entries", 4384, 32, {{0, UDF_TAG_EFE, 288, 208}, {16, UDF_TAG_EFE, 304, 208}},
                  [](const Sectors& s) { ExpectMetadataEntries(s, 4352); }});
  Row sequences{"part 6 main and reserve sequences", v.mainVds, f2 ? 256u : 32u, {}, [&](const Sectors& s) {
                  ExpectSequence(s, 0, v, "main");
                  ExpectSequence(s, (v.reserveVds - v.mainVds) * kSector, v, "reserve");
                }};
  AddSequenceTags(sequences.descriptors, 0, v.mainVds, c.slot);
  AddSequenceTags(sequences.descriptors, v.reserveVds - v.mainVds, v.reserveVds, c.slot);
  rows.push_back(sequences);
  rows.push_back({"part 7 integrity sequence", v.lvids, unit,
                  {{0, UDF_TAG_LVID, v.lvids, static_cast<USHORT>(8 * (c.slot + 2) + 110)},
                   {1, UDF_TAG_TD, v.lvids + 1, 496}},
                  [&](const Sectors& s) { ExpectIntegrity(s, v); }});
  if (!f2) rows.push_back({"part 8 zeros", last - 287, 256, {}, nullptr});
  rows.push_back({"part 9 second anchor", last - unit + 1, unit, {{unit - 1, UDF_TAG_AVDP, last, 496}},
                  [&](const Sectors& s) { ExpectAnchor(s, (unit - 1) * kSector, v); }});
  ExpectRows(rows);
}

INSTANTIATE_TEST_SUITE_P(Tables, WriteOnceLayoutTest,
                         ::testing::Values(WriteOnceCase{"E1FirstDisc", 8, 0xE1, 0},
                                           WriteOnceCase{"E1ThirdDisc", 8, 0xE1, 2},
                                           WriteOnceCase{"F2FirstDisc", 12, 0xF2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a track change the metadata file entries of part 5 describe the file's mapping, replaced by the
// one extent at the metadata partition head: an extent longer than the entry's descriptors can hold
// goes on in an Allocation Extent Descriptor in the next sector of the part (main entry at 0, its
// descriptor at 1; mirror at 16, at 17), and one that would not fit in the part is refused.
TEST_F(LayoutTableTest, TrackChangeEntriesContinueInExtentDescriptors) {
  Blank(8, 0xE1);
  constexpr ULONG kPiece = 0x7FFE0;  // sectors of the longest descriptor
  constexpr ULONG kHead = 0x20000, kNwa = kHead + 32;
  vcb_->PhysicalPartition.StartLsn = 4096;
  vcb_->PhysicalPartition.LenSects = 0xF0000000;
  vcb_->MediumSerialIsSubstitute = TRUE;
  struct Case {
    ULONG pieces;
    BOOLEAN built;
    bool extentDescriptor;
  } const cases[] = {{1, TRUE, false}, {219, TRUE, false}, {220, TRUE, true}, {254, FALSE, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pieces) + " descriptors");
    for (PLARGE_MCB mcb : {&vcb_->Metadata.MetadataMCB, &vcb_->Metadata.MirrorMetadataMCB}) {
      YmfsMcbInitialize(mcb, PagedPool);
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(mcb, 0, 0x9000, 64, 0, 0, TRUE));  // the volume's mapping so far
    }
    vcb_->Metadata.ExtSize = ULONG64{c.pieces} * kPiece * kSector;
    Sectors s(32 * kSector, 0xEE);
    const TIME_FIELDS time = kFormatTime;
    EXPECT_EQ(RwkfsrAutoFormatSetUpWriteBuffer(&irpContext_, vcb_.get(), 5, s.data(), static_cast<ULONG>(s.size()),
                                               &time, 0x1000, FALSE, LastLsn(), kHead, kNwa, kNwa, TRUE, FALSE, FALSE,
                                               0, FALSE),
              c.built);
    for (const ULONG entry : {0u, 16u}) {
      if (!c.built) break;
      SCOPED_TRACE("entry in sector " + std::to_string(entry));
      const ULONG block = kNwa - 4096 + entry;
      const ULONG at = entry * kSector;
      const auto tag = DecodeTag(s, at);
      EXPECT_EQ(tag.id, UDF_TAG_EFE);
      EXPECT_EQ(tag.location, block);
      EXPECT_TRUE(tag.intact);
      const auto efe = RecordAt<UdfExtendedFileEntry>(s, at);
      EXPECT_EQ(efe.InformationLength, vcb_->Metadata.ExtSize);
      // The descriptors the entry and its extent descriptor hold, in order, without the continuation.
      std::vector<UdfShortAd> ads;
      const ULONG entryAds = efe.LengthOfAllocationDescriptors / 8;
      for (ULONG i = 0; i < entryAds; ++i) ads.push_back(RecordAt<UdfShortAd>(s, at + 216 + 8 * i));
      if (c.extentDescriptor) {
        ASSERT_FALSE(ads.empty());
        EXPECT_EQ(ads.back().ExtentLength, 0xC0000000u | kSector) << "continuation";
        EXPECT_EQ(ads.back().ExtentPosition, block + 1);
        ads.pop_back();
        const auto aedTag = DecodeTag(s, at + kSector);
        EXPECT_EQ(aedTag.id, UDF_TAG_AED);
        EXPECT_EQ(aedTag.location, block + 1);
        EXPECT_TRUE(aedTag.intact);
        const auto aed = RecordAt<UdfAllocationExtentDescriptor>(s, at + kSector);
        EXPECT_EQ(aed.PreviousAllocationExtentLocation, 0u);
        EXPECT_EQ(aedTag.crcLength, 8 + aed.LengthOfAllocationDescriptors);
        for (ULONG i = 0; i < aed.LengthOfAllocationDescriptors / 8; ++i) {
          ads.push_back(RecordAt<UdfShortAd>(s, at + kSector + 24 + 8 * i));
        }
      } else {
        EXPECT_EQ(DecodeTag(s, at + kSector).id, 0) << "no extent descriptor";
      }
      ASSERT_EQ(ads.size(), c.pieces);
      for (ULONG i = 0; i < c.pieces; ++i) {
        EXPECT_EQ(ads[i].ExtentLength, kPiece * kSector) << i;
        EXPECT_EQ(ads[i].ExtentPosition, kHead - 4096 + i * kPiece) << i;
      }
    }
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbUninitialize(&vcb_->Metadata.MirrorMetadataMCB);
  }
}

// The metadata file entries carry the previous-location attribute only when the caller asks for it and
// the volume is not mounted raw: then 80 bytes of extended attributes (a header whose tag names the
// entry's own block, one implementation-use attribute "*Zarv JOVFS PrevLoc") come before the one
// allocation descriptor; otherwise none, and the entry's CRC covers 208 bytes. Both layouts.
TEST_F(LayoutTableTest, PreviousLocationAttributeOnlyWhenAskedAndNotRaw) {
  struct Case {
    BOOLEAN asked;
    ULONG accessMode;
    ULONG eaBytes;
  } const cases[] = {{FALSE, 0, 0}, {TRUE, 0, 80}, {TRUE, RWKFS_ACCESS_MODE_RAW, 0}};
  constexpr ULONG kHead = 4352, kEntry = 4384;
  const TIME_FIELDS time = kFormatTime;
  for (const uint8_t medium : {uint8_t{0xE1}, uint8_t{0xE2}}) {
    Blank(8, medium);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(medium) + (c.asked ? " asked" : " not asked") + " access " +
                   std::to_string(c.accessMode));
      vcb_->MountInfo.AccessMode = c.accessMode;
      Sectors s(32 * kSector);
      const BOOLEAN built =
          medium == 0xE1
              ? RwkfsrAutoFormatSetUpWriteBuffer(&irpContext_, vcb_.get(), 5, s.data(), static_cast<ULONG>(s.size()),
                                                 &time, 0x1000, FALSE, LastLsn(), kHead, kEntry, kEntry, FALSE, FALSE,
                                                 FALSE, 0, c.asked)
              : RwkfsrAutoFormatSetUpWriteBufferRE(&irpContext_, vcb_.get(), 1, s.data(),
                                                   static_cast<ULONG>(s.size()), &time, 0x1000, LastLsn(), kHead,
                                                   kEntry, kEntry, FALSE, FALSE, FALSE, 0, c.asked);
      ASSERT_TRUE(built);
      for (const ULONG entry : {0u, 16u}) {
        const ULONG at = entry * kSector, block = kEntry - 4096 + entry;
        const auto efe = RecordAt<UdfExtendedFileEntry>(s, at);
        EXPECT_EQ(efe.LengthOfExtendedAttributes, c.eaBytes);
        EXPECT_EQ(DecodeTag(s, at).crcLength, 208 + c.eaBytes);
        EXPECT_TRUE(DecodeTag(s, at).intact);
        const auto ad = RecordAt<UdfShortAd>(s, at + 216 + c.eaBytes);
        EXPECT_EQ(ad.ExtentLength, 0x10000u);
        EXPECT_EQ(ad.ExtentPosition, kHead - 4096);
        if (c.eaBytes == 0) continue;
        const auto header = DecodeTag(s, at + 216);
        EXPECT_EQ(header.id, UDF_TAG_EAHD);
        EXPECT_EQ(header.location, block);
        EXPECT_EQ(header.crcLength, 8);
        const auto eah = RecordAt<UdfExtendedAttributeHeader>(s, at + 216);
        EXPECT_EQ(eah.ImplementationAttributesLocation, 24u);
        EXPECT_EQ(eah.ApplicationAttributesLocation, 0xFFFFFFFFu);
        const auto ea = RecordAt<UdfImplementationUseEa>(s, at + 216 + 24);
        EXPECT_EQ(ea.AttributeType, 2048u);
        EXPECT_EQ(ea.AttributeSubtype, 1);
        EXPECT_EQ(ea.AttributeLength, 56u);
        EXPECT_EQ(ea.ImplementationUseLength, 8u);
        EXPECT_EQ(DecodeEntityId(ea.ImplementationIdentifier).text, "*Zarv JOVFS PrevLoc");
        USHORT sum = 0;
        for (ULONG i = 0; i < 48; ++i) sum = static_cast<USHORT>(sum + s[at + 216 + 24 + i]);
        EXPECT_EQ(RecordAt<USHORT>(s, at + 216 + 24 + 48), sum) << "header checksum";
        EXPECT_EQ(RecordAt<ULONG>(s, at + 216 + 24 + 52), 0u) << "previous location";
      }
    }
  }
}

class RewritableLayoutTest : public LayoutTableTest, public ::testing::WithParamInterface<ULONG> {};

// The rewritable layout: six rows, the file set and the metadata file entries at the first next
// writable addresses, the reserve sequence and the second anchor at the end of the disc.
TEST_P(RewritableLayoutTest, EveryRowOfTheTableIsOnTheDisc) {
  const ULONG slot = GetParam();
  FormatBlank(8, 0xE2, slot);
  const ULONG last = LastLsn();
  const Volume v = VolumeOf(slot, true, 272, last - 31, 320, 288);
  Row reserve{"row 3 reserve sequence and second anchor", last - 31, 32, {{31, UDF_TAG_AVDP, last, 496}},
              [&](const Sectors& s) {
                ExpectSequence(s, 0, v, "reserve");
                ExpectAnchor(s, 31 * kSector, v);
              }};
  AddSequenceTags(reserve.descriptors, 0, last - 31, slot);
  Row main{"row 4 first anchor and main sequence", 256, 32, {{0, UDF_TAG_AVDP, 256, 496}}, [&](const Sectors& s) {
             ExpectAnchor(s, 0, v);
             ExpectSequence(s, 16 * kSector, v, "main");
           }};
  AddSequenceTags(main.descriptors, 16, 272, slot);
  ExpectRows({
      {"row 0 metadata partition head",
       4352,
       32,
       {{0, UDF_TAG_FSD, 0, 496}, {1, UDF_TAG_TD, 1, 496}, {2, UDF_TAG_EFE, 2, 240}},
       [&](const Sectors& s) { ExpectFileSet(s, v); }},
      {"row 1 metadata file entries", 4384, 32, {{0, UDF_TAG_EFE, 288, 208}, {16, UDF_TAG_EFE, 304, 208}},
       [](const Sectors& s) { ExpectMetadataEntries(s, 4352); }},
      {"row 2 integrity sequence",
       320,
       32,
       {{0, UDF_TAG_LVID, 320, static_cast<USHORT>(8 * (slot + 2) + 110)}, {1, UDF_TAG_TD, 321, 496}},
       [&](const Sectors& s) { ExpectIntegrity(s, v); }},
      reserve,
      main,
      {"row 5 recognition sequence", 0, 32, {{16, 0, 0, 0}, {17, 0, 0, 0}, {18, 0, 0, 0}}, ExpectRecognitionSequence},
  });
  EXPECT_EQ(vcb_->NWA, 4416u) << "after rows 0 and 1";
}

INSTANTIATE_TEST_SUITE_P(Slots, RewritableLayoutTest, ::testing::Values(0u, 2u),
                         [](const auto& info) { return "Slot" + std::to_string(info.param); });

}  // namespace
