// The cartridge-memory cache of a volume over the real road: the values of a format written to the
// cartridge and read back from it, writes of only the changed attributes, retries, failures that keep
// the change mask, reads from the cache, and the values the mount records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/time.h"
#include "drive/cartridge_memory.h"
#include "testing/drive_fixture.h"
#include "fs_cache/fs_cache.h"
#include "volume/volume_writers.h"
#include "testing/stand_ins_dispatch.h"

namespace {

constexpr ULONG kAllChanges = CM_CHANGE_ALL;

class CMCacheTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    InitializeListHead(&vcb_->GhostList);
    MakeDrive(12, 0xF2);
    vcb_->MaxCMRWRetry = 3;
    vcb_->LastWrittenSlot = 3;
    vcb_->VolTypeInfo = 0x10;  // volume type 1
    vcb_->FormatTime = TIME_FIELDS{2026, 12, 14, 9, 30, 42, 0, 1};
  }

  // The format's values written to the cartridge, as the formats do.
  void Format(ULONG metadataFeLsn = 0x1000) {
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    ASSERT_EQ(RwkfsrInitializeCMScsiParamForCMData(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, FALSE,
                                                   nullptr, metadataFeLsn),
              STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE), STATUS_SUCCESS);
  }
  // Reads the record from the cache in host order.
  std::vector<UCHAR> Cached() {
    std::vector<UCHAR> record(YMFS_CM_IMAGE_SIZE);
    EXPECT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record.data(), YMFS_CM_IMAGE_SIZE, FALSE, TRUE),
              STATUS_SUCCESS);
    return record;
  }
  // The 1500h attribute as the cartridge holds it (header and value, big-endian).
  std::vector<UCHAR> Cartridge1500() {
    std::vector<UCHAR> data(140);
    EXPECT_EQ(RwkfsrPerformReadAttribute(vcb_.get(), &irpContext_, 0, 0x1500, data.data(), 140), STATUS_SUCCESS);
    return {data.begin() + 4, data.begin() + 4 + 133};
  }
  std::vector<jov::emu::JournalEntry> Sent(uint8_t opcode) const {
    std::vector<jov::emu::JournalEntry> sent;
    for (const auto& e : Journal()) {
      if (e.opcode() == opcode) sent.push_back(e);
    }
    return sent;
  }
};

// The format writes no label (0803h) and no language (0805h): the cartridge holds fewer attributes than
// the record, and what it answers is placed by identifier.
TEST_F(CMCacheTest, FormatValuesGoToTheCartridgeAndComeBack) {
  jov::ManualClock clock(jov::FromUnixTime(1797240600));  // 2026-12-14 09:30 UTC
  Format(0x1000);
  EXPECT_EQ(vcb_->CMCache.ulCMChgInfo & kAllChanges, 0u);
  ASSERT_EQ(Sent(0xDB).size(), 1u);

  // Forget the cache, then read everything back from the cartridge.
  RtlZeroMemory(vcb_->CMCache.Image, YMFS_CM_IMAGE_SIZE);
  vcb_->VcbState = 0;
  vcb_->CMCache.ulCMChgInfo = CM_CHANGE_0801;  // pending changes are dropped by a drive read
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  ASSERT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->CMCache.ulCMChgInfo, 0u);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_CM_1500_CACHED);

  auto text = [&](ULONG offset, size_t n) { return std::string(reinterpret_cast<char*>(record) + offset, n); };
  EXPECT_EQ(CMGetUlong(record), CM_DATA_LENGTH);
  EXPECT_EQ(text(9, 8), "ZARV    ");
  EXPECT_EQ(text(22, 32), "Velarion Software               ");
  EXPECT_EQ(text(59, 8), "1.0.0   ");
  EXPECT_TRUE(std::all_of(record + CM_DATA_0803_VALUE, record + CM_DATA_0804, [](UCHAR b) { return b == 0; }));
  EXPECT_EQ(text(237, 12), "202612140930");
  const UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  EXPECT_EQ(text(YMFS_CM_ATTRIBUTE_1500_VALUE, 3), "JOV");
  EXPECT_EQ(value[3], 1);
  EXPECT_EQ(value[7], 120);
  EXPECT_EQ(text(YMFS_CM_ATTRIBUTE_1500_VALUE + 9, 11), "*Zarv JOVFS");
  EXPECT_EQ(value[CM_1500_VOLUME_TYPE], 1);
  EXPECT_EQ(CMGetUlong(value + CM_1500_MEDIA_UNIQUE_ID),
            (46u << 25) | (12u << 21) | (14u << 16) | (9u << 11) | (30u << 5) | 21u);
  EXPECT_EQ(CMGetUlong(value + CM_1500_METADATA_FE_LOCATION), (3u << 26) | (0x1000u >> 5));
  EXPECT_EQ(CMGetUlong(value + CM_1500_NEXT_UNIQUE_ID), 28u);

  const std::vector<UCHAR> onCartridge = Cartridge1500();
  const USHORT crc = RwkfsrCalcCMRecordCrc(onCartridge.data());
  EXPECT_EQ(0, std::memcmp(&crc, onCartridge.data() + 5 + CM_1500_CRC, 2));
}

// Only 1500h changed: 0804h and 1500h are sent, 150 bytes in a 156-byte list whose length field is
// 152; what the caller changed in other attributes stays off the cartridge.
TEST_F(CMCacheTest, WriteSendsOnlyTheChangedAttributes) {
  Format();
  drive_->ClearJournal();
  std::vector<UCHAR> record = Cached();
  UCHAR* value = record.data() + YMFS_CM_ATTRIBUTE_1500_VALUE;
  CMPutUlong(value + CM_1500_NEXT_UNIQUE_ID, 0x12345);
  std::memcpy(record.data() + 22, "Another Name", 12);
  vcb_->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
  ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record.data(), YMFS_CM_IMAGE_SIZE, TRUE),
            STATUS_SUCCESS);

  const auto writes = Sent(0xDB);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].dataLength, 156u);
  const std::vector<UCHAR> onCartridge = Cartridge1500();
  EXPECT_EQ(CMGetBe32(onCartridge.data() + 5 + CM_1500_NEXT_UNIQUE_ID), 0x12345u);
  const USHORT crc = RwkfsrCalcCMRecordCrc(onCartridge.data());
  EXPECT_EQ(0, std::memcmp(&crc, onCartridge.data() + 5 + CM_1500_CRC, 2));

  const std::vector<UCHAR> cached = Cached();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cached.data()) + 22, 8), "Velarion");
  EXPECT_EQ(CMGetUlong(cached.data() + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID), 0x12345u);
}

TEST_F(CMCacheTest, WriteWithNothingChangedSendsAndStampsNothing) {
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  std::memset(record, 0x5A, sizeof(record));
  ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE), STATUS_SUCCESS);
  EXPECT_TRUE(Journal().empty());
  EXPECT_TRUE(std::all_of(record, record + sizeof(record), [](UCHAR b) { return b == 0x5A; }));
}

// Every attempt fails: two retries logged, then the give-up line; the cache stays as it was.
TEST_F(CMCacheTest, DriveReadRetriesThenGivesUpWithTheCacheUnchanged) {
  std::memset(vcb_->CMCache.Image, 0x77, YMFS_CM_IMAGE_SIZE);
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  // A new cartridge has no host attributes: every READ ATTRIBUTE of 0800h is refused.
  EXPECT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, TRUE),
            STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Sent(0xDA).size(), 3u);
  EXPECT_TRUE(
      std::all_of(vcb_->CMCache.Image, vcb_->CMCache.Image + YMFS_CM_IMAGE_SIZE, [](UCHAR b) { return b == 0x77; }));
  const auto lines = Messages(StopLog());
  EXPECT_TRUE(
      Has(lines, "I Slot[0] Read Attribute(0800H base) failed(Try Retry...). Status[C0000185]. ulRetryCnt[1/3]"));
  EXPECT_TRUE(
      Has(lines, "I Slot[0] Read Attribute(0800H base) failed(Try Retry...). Status[C0000185]. ulRetryCnt[2/3]"));
  EXPECT_TRUE(
      Has(lines, "E Slot[0] Read Attribute(0800H base) failed(Retry Over Error). Status[C0000185]. ulRetryCnt[3/3]"));
}

TEST_F(CMCacheTest, ReadWithoutMemoryForItsRecordAsksNothing) {
  jov::PoolFailAllocation(jov::PoolTag("MqFT"), 1);
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  EXPECT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, TRUE),
            STATUS_INSUFFICIENT_RESOURCES);
  jov::PoolClearFailures();
  EXPECT_TRUE(Journal().empty());
  EXPECT_TRUE(Has(Messages(StopLog()), "E Buffer Allocation Failed[Size=000001D8]"));
}

// A failed write keeps the change bits, so the next write sends the same attributes again.
TEST_F(CMCacheTest, FailedWriteKeepsTheChangesForTheNextWrite) {
  Format();
  drive_->ClearJournal();
  FailCommand(0xDB, 3, 0x0C, 0x00, 3);
  std::vector<UCHAR> record = Cached();
  CMPutUlong(record.data() + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID, 77);
  vcb_->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
  EXPECT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record.data(), YMFS_CM_IMAGE_SIZE, TRUE),
            STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(vcb_->CMCache.ulCMChgInfo, CM_CHANGE_1500 | CM_CHANGE_0804);
  EXPECT_EQ(CMGetUlong(Cached().data() + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID), 28u);

  ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record.data(), YMFS_CM_IMAGE_SIZE, TRUE),
            STATUS_SUCCESS);
  const auto writes = Sent(0xDB);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3].dataLength, 156u);
  EXPECT_EQ(CMGetBe32(Cartridge1500().data() + 5 + CM_1500_NEXT_UNIQUE_ID), 77u);
  const auto lines = Messages(StopLog());
  EXPECT_TRUE(Has(lines, "I Slot[0] Write Attribute failed(Try Retry...). Status[C0000185]. ulRetryCnt[2/3]"));
  EXPECT_TRUE(Has(lines, "E Slot[0] Write Attribute failed(Retry Over Error). Status[C0000185]. ulRetryCnt[3/3]"));
}

TEST_F(CMCacheTest, CacheReadWithoutValueSwapGivesDriveOrderValues) {
  Format();
  drive_->ClearJournal();
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  ASSERT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), FALSE, FALSE), STATUS_SUCCESS);
  USHORT id;
  std::memcpy(&id, record + CM_DATA_1500, 2);
  EXPECT_EQ(id, 0x1500);
  EXPECT_EQ(CMGetBe32(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID), 28u);
  EXPECT_TRUE(Journal().empty());
}

// The next unique ID, stored by the coherence update into the cache and on to the cartridge, is
// big-endian there and reads back the same through the cache, from the drive and in host order.
TEST_F(CMCacheTest, NextUniqueIdOfTheCoherenceUpdateComesBackFromTheCartridge) {
  Format();
  vcb_->FileUniqueID = 0x12345678;
  ASSERT_EQ(RwkfsrFsManagementCacheUpdateCoherent(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  const std::vector<UCHAR> stored = Cartridge1500();
  const auto id = stored.begin() + CM_ATTRIBUTE_HEADER + CM_1500_NEXT_UNIQUE_ID;
  EXPECT_EQ(std::vector<UCHAR>(id, id + 4), (std::vector<UCHAR>{0x12, 0x34, 0x56, 0x78}));

  UCHAR record[YMFS_CM_IMAGE_SIZE];
  ASSERT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(YmfsGetCMFileUniqueID(record), 0x12345678u);
  EXPECT_EQ(CMGetUlong(Cached().data() + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID), 0x12345678u);
  vcb_->FileUniqueID = 0;
  EXPECT_EQ(YmfsGetNextFileUniqueID(&irpContext_, vcb_.get()), 0x12345678u);
  EXPECT_EQ(vcb_->FileUniqueID, 0x12345679u);
}

struct MountCase {
  const char* name;
  bool trackInfoFails;
  bool damagedTrack;
  UCHAR rewritable;
  bool marked;
  bool measured;
};

class CMMountValuesTest : public CMCacheTest, public ::testing::WithParamInterface<MountCase> {};

// The mount's values: sizes as the volume reports them, counts as the LVID has them; a failed track
// information marks the medium unreadable and still succeeds.
TEST_P(CMMountValuesTest, RecordSizesCountsAndUnreadableMedium) {
  const MountCase c = GetParam();
  // The volume on the formatted write-once disc in the drive (slot 0, the last written disc), recorded
  // up to sector 1024: its sizes come from the drive's track information.
  FormatWriteOnce();
  ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
  ASSERT_TRUE(drive_->WriteBlocks(0, std::vector<uint8_t>(1024 * 2048, 0)).Good());
  vcb_->LastWrittenSlot = 0;
  vcb_->MountInfo.VolumeStatus = 1;
  vcb_->TrackCount = 1;
  vcb_->IsREMedium = c.rewritable;
  vcb_->PhysicalPartition.LenSects = 0x10000;
  YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);  // no metadata extents
  jov::TerminationHandler uninitialize([&] { YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB); });
  UCHAR damage = 0;
  ULONG64 volumeSectors = 0, freeSectors = 0;
  ASSERT_EQ(YmfsGetVolumeSizeInfo(&irpContext_, vcb_.get(), &damage, &volumeSectors, &freeSectors, nullptr, nullptr),
            STATUS_SUCCESS);
  ASSERT_EQ(damage, 0);
  if (!c.rewritable) {
    ASSERT_GT(volumeSectors, 0u);
    ASSERT_GT(freeSectors, 0u);
  }
  if (c.trackInfoFails) FailCommand(0x52, 2, 0x04, 0, -1);  // not ready, for good
  if (c.damagedTrack) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kDamagedTrack;
    fault.times = -1;
    drive_->AddFault(fault);
  }
  // Three ghost files (deleted while open), and a ghost stream that is not counted as a file.
  FCB ghosts[4] = {};
  for (FCB& ghost : ghosts) InsertTailList(&vcb_->GhostList, &ghost.GhostLinks);
  ghosts[3].FcbState = FCB_STATE_STREAM;
  vcb_->FileCounts = 10, vcb_->UncountedFileCounts = 1, vcb_->StreamFileCounts = 2;
  vcb_->DirCounts = 5, vcb_->StreamDirCounts = 1;
  vcb_->MediaUniqueId = 0xCAFEF00D;
  vcb_->FileUniqueID = 0x100000040;
  vcb_->Metadata.FeRsn = 0x40, vcb_->PhysicalPartition.StartLsn = 0x2000;
  const std::u16string label = u"ARCHIVE";
  vcb_->VolumeLabel =
      UNICODE_STRING{USHORT(label.size() * 2), USHORT(label.size() * 2), const_cast<PWCH>(label.data())};
  vcb_->CMCache.ulCMChgInfo = 0;

  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  ASSERT_EQ(
      RwkfsrInitializeCMScsiParamForCMData(&irpContext_, vcb_.get(), record, sizeof(record), FALSE, TRUE, nullptr, 0),
      STATUS_SUCCESS);
  EXPECT_EQ(vcb_->CMCache.ulCMChgInfo, kAllChanges & ~CM_CHANGE_0806);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, c.marked ? 0x80000030u : 0u);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.marked ? 0x100u : 0u);
  ULONG64 volumeBytes, freeBytes;
  std::memcpy(&volumeBytes, record + CM_DATA_1501_VALUE, 8);
  std::memcpy(&freeBytes, record + CM_DATA_1502_VALUE, 8);
  EXPECT_EQ(volumeBytes, c.measured ? volumeSectors * 2048 : 0u);
  EXPECT_EQ(freeBytes, c.measured ? freeSectors * 2048 : 0u);
  EXPECT_EQ(CMGetUlong(record + CM_DATA_1503_VALUE), 4u);
  EXPECT_EQ(CMGetUlong(record + CM_DATA_1504_VALUE), 4u);
  const UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  EXPECT_EQ(CMGetUlong(value + CM_1500_MEDIA_UNIQUE_ID), 0xCAFEF00Du);
  EXPECT_EQ(CMGetUlong(value + CM_1500_METADATA_FE_LOCATION), 0x2040u >> 5);  // in slot 0
  EXPECT_EQ(CMGetUlong(value + CM_1500_NEXT_UNIQUE_ID), 0x40u);
  EXPECT_EQ(value[CM_1500_VOLUME_TYPE], 1);
  EXPECT_EQ(0, std::memcmp(record + CM_DATA_0803_VALUE, label.data(), label.size() * 2));
  EXPECT_EQ(record[CMDataLayout[5].Offset + CM_ATTRIBUTE_HEADER], 0x80);

  // The record goes to the cartridge whole.
  ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xDB)[0].dataLength, (472u - 4 - 3 - 37 + 7) & ~3u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CMMountValuesTest,
                         ::testing::Values(MountCase{"Measured", false, false, 0, false, true},
                                           MountCase{"SizeFails", true, false, 0, true, false},
                                           // The sizes read the track information without its damage
                                           // check: a damaged track leaves the record measured.
                                           MountCase{"DamagedWriteOnce", false, true, 0, false, true},
                                           // A rewritable volume's sizes need no track information.
                                           MountCase{"DamagedRewritable", false, true, 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
