// The FS-management cache's records: version, update counter, media information and the defect list.
#include <cstring>
#include <functional>

#include "testing/fs_cache_fixture.h"

namespace fscache_testing {
namespace {

class FsCacheRecordsTest : public FsCacheTest {
 protected:
  void SetUp() override {
    FsCacheTest::SetUp();
    volume_.Attach(target_);
    Open(volume_);
  }
  // A defect-list package as the drive returns it: data length and, in package 0, the count.
  static std::vector<UCHAR> Package(ULONG dataLength, UCHAR count, UCHAR fill) {
    std::vector<UCHAR> package(FSCACHE_DFL_PACKAGE, fill);
    package[0] = static_cast<UCHAR>(dataLength >> 8);
    package[1] = static_cast<UCHAR>(dataLength);
    package[3] = count;
    return package;
  }
  // Puts one record into the media-information area at the area offset.
  void Record(ULONG at, const char* tag, ULONG length, const std::vector<UCHAR>& value = {}) {
    std::vector<UCHAR> record(FSCACHE_RECORD_HEADER + value.size());
    std::memcpy(record.data(), tag, std::strlen(tag));
    std::memcpy(record.data() + 8, &length, 4);
    std::copy(value.begin(), value.end(), record.begin() + FSCACHE_RECORD_HEADER);
    ASSERT_EQ(RwkfsrFsManagementCacheWrite(volume_.get(), static_cast<ULONG>(record.size()), record.data(),
                                           FSCACHE_MEDIA_INFO_OFFSET + at),
              STATUS_SUCCESS);
  }
  // The volume on a rewritable cartridge in slot 1 of a unit that takes the place of the test's unit,
  // the disc holding `defects` defects: the drive's defect list then spans the packages those need.
  void UseRewritableDrive(size_t defects) {
    jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    MakeEmulatedDrive(1, 9, 0xE4, 1, &drive_, &target_, std::string(kSerial));
    std::vector<jov::emu::EmulatedDrive::Defect> list(defects);
    for (size_t i = 0; i < defects; ++i) list[i] = {0x00, static_cast<uint32_t>(0x100000 + 32 * i), 0};
    drive_->AddDefects(1, list);
    volume_->TargetDeviceObject = target_;
    volume_->DriveType = 9;
    volume_->MountInfo.MediumType = 0xE4;
    volume_->IsREMedium = 1;
    volume_->TotalNumberOfDiscs = 11;
    volume_->SlotNumber = volume_->LastWrittenSlot = 1;
  }
  Volume volume_;
};

TEST_F(FsCacheRecordsTest, VersionRecord) {
  ASSERT_EQ(RwkfsrFsManagementCacheAddVerInfo(nullptr, volume_.get()), STATUS_SUCCESS);
  std::vector<UCHAR> record = HostBytes(CacheFile(), FSCACHE_VERSION_OFFSET, FSCACHE_VERSION_SIZE);
  ASSERT_EQ(record.size(), FSCACHE_VERSION_SIZE);
  EXPECT_EQ(record[0], 3);
  EXPECT_EQ(record[1], 'C');
  EXPECT_EQ(std::count(record.begin() + 2, record.end(), 0), FSCACHE_VERSION_SIZE - 2);
}

TEST_F(FsCacheRecordsTest, UpdateCounterCountsUpAndWrapsAndReachesTheCartridge) {
  struct Case {
    std::array<UCHAR, 3> before, after;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00}, {0x01, 0x00, 0x00}},
      {{0xFF, 0x00, 0x00}, {0x00, 0x01, 0x00}},
      {{0xFF, 0xFF, 0x00}, {0x00, 0x00, 0x01}},
      {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}},
  };
  volume_->FileUniqueID = 0x1122334455ull;
  UCHAR* value = volume_->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE;
  for (const Case& c : cases) {
    std::memcpy(value + 64, c.before.data(), 3);
    ASSERT_EQ(RwkfsrFsManagementCacheUpdateCoherent(nullptr, volume_.get()), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(value + 64, value + 67), std::vector<UCHAR>(c.after.begin(), c.after.end()));
    const Vuvi onCartridge = CartridgeVuvi();
    EXPECT_EQ(std::vector<UCHAR>(onCartridge.begin() + 64, onCartridge.begin() + 67),
              std::vector<UCHAR>(c.after.begin(), c.after.end()));
  }
  EXPECT_EQ(std::vector<UCHAR>(value + 60, value + 64), (std::vector<UCHAR>{0x22, 0x33, 0x44, 0x55}))
      << "the low 32 bits of the unique ID, big-endian as the record stores it";
  EXPECT_EQ(RwkfsrCacheFileVUVICrcCheck(CartridgeVuvi().data(), FSCACHE_VUVI_CRC_LENGTH), STATUS_SUCCESS);
  EXPECT_EQ(volume_->MountInfo.WriteProtectReasonFlags, 0u);

  FailCartridgeMemory(true);
  EXPECT_EQ(RwkfsrFsManagementCacheUpdateCoherent(nullptr, volume_.get()), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(volume_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_CM_CONDITIONS);
  EXPECT_EQ(RwkfsrFsManagementCacheUpdateCoherent(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(FsCacheRecordsTest, WriteOnceMediaInfoRoundTrip) {
  volume_->IsStoredLwRdi0 = volume_->IsStoredLwTrackInfo = volume_->IsStoredLwTrackInfo1 = volume_->IsStoredLwOrd = 1;
  std::memset(volume_->LwRdi0, 0xA0, sizeof(volume_->LwRdi0));
  std::memset(volume_->LwRdi2, 0xA2, sizeof(volume_->LwRdi2));  // not stored: stays out
  std::memset(volume_->LwTrackInfo, 0xB0, sizeof(volume_->LwTrackInfo));
  std::memset(volume_->LwTrackInfo1, 0xB1, sizeof(volume_->LwTrackInfo1));
  std::memset(volume_->LwOrd, 0xC0, sizeof(volume_->LwOrd));
  ASSERT_EQ(RwkfsrFsManagementCacheUpdateMediaInfo(nullptr, volume_.get()), STATUS_SUCCESS);

  volume_->LastWrittenSlot = 3;
  ASSERT_EQ(RwkfsrFsManagementCacheReadMediaInfo(nullptr, volume_.get()), STATUS_SUCCESS);
  EXPECT_EQ(volume_->IsUseMediaInfo, 1);
  EXPECT_EQ(0, std::memcmp(volume_->MiRdi0, volume_->LwRdi0, sizeof(volume_->MiRdi0)));
  EXPECT_EQ(0, std::memcmp(volume_->MiTrackInfo, volume_->LwTrackInfo, sizeof(volume_->MiTrackInfo)));
  EXPECT_EQ(0, std::memcmp(volume_->MiTrackInfo1, volume_->LwTrackInfo1, sizeof(volume_->MiTrackInfo1)));
  EXPECT_EQ(0, std::memcmp(volume_->MiOrd, volume_->LwOrd, sizeof(volume_->MiOrd)));
  EXPECT_EQ(volume_->IsStoredMiRdi2, 0);
  EXPECT_EQ(volume_->MiTrackInfoSlot, 3u);

  RwkfsrFsManagementCacheClearInfo(nullptr, volume_.get());
  EXPECT_EQ(volume_->IsStoredMiRdi0 + volume_->IsStoredMiTrackInfo + volume_->IsStoredMiOrd, 0);
  EXPECT_EQ(volume_->MiRdi0[0], 0);
  EXPECT_EQ(volume_->MiOrd[0], 0);
  EXPECT_EQ(volume_->IsUseMediaInfo, 1) << "the callers clear it themselves";
}

TEST_F(FsCacheRecordsTest, RewritableMediaInfoRoundTripWithDefectList) {
  UseRewritableDrive(5000);  // two packages
  volume_->IsStoredLwRds8 = volume_->IsStoredLwRds0 = 1;
  std::memset(volume_->LwRds8, 0x88, sizeof(volume_->LwRds8));
  std::memset(volume_->LwRds0, 0x80, sizeof(volume_->LwRds0));
  std::vector<std::vector<UCHAR>> fromDrive(2, std::vector<UCHAR>(FSCACHE_DFL_PACKAGE));
  for (UCHAR i = 0; i < 2; ++i) {
    ASSERT_EQ(YmfsReadDefectList(nullptr, volume_.get(), i, fromDrive[i].data(), FSCACHE_DFL_PACKAGE, 0),
              STATUS_SUCCESS);
  }
  ASSERT_EQ(fromDrive[0][3], 2) << "package 0 counts the packages";
  ASSERT_EQ(RwkfsrFsManagementCacheUpdateMediaInfo(nullptr, volume_.get()), STATUS_SUCCESS);

  ASSERT_EQ(RwkfsrFsManagementCacheReadMediaInfo(nullptr, volume_.get()), STATUS_SUCCESS);
  EXPECT_EQ(0, std::memcmp(volume_->MiRds8, volume_->LwRds8, sizeof(volume_->MiRds8)));
  EXPECT_EQ(0, std::memcmp(volume_->MiRds0, volume_->LwRds0, sizeof(volume_->MiRds0)));
  ASSERT_EQ(volume_->IsStoredMiDfl, 1);
  // The defect-list reader now takes the packages from the cache, without a command to the drive.
  drive_->ClearJournal();
  for (UCHAR i = 0; i < 2; ++i) {
    std::vector<UCHAR> package(FSCACHE_DFL_PACKAGE);
    ASSERT_EQ(YmfsReadDefectList(nullptr, volume_.get(), i, package.data(), FSCACHE_DFL_PACKAGE, 0), STATUS_SUCCESS);
    EXPECT_EQ(package, fromDrive[i]);
  }
  EXPECT_TRUE(drive_->journal().entries().empty());
  EXPECT_EQ(volume_->MiDflPackages[2].Length, 0u);
}

TEST_F(FsCacheRecordsTest, DefectListsOfMoreThanSixteenPackagesAreRefused) {
  UseRewritableDrive(4088 + 15 * 4096 + 1);  // 17 packages: 4088 entries in the first, 4096 in each other
  EXPECT_EQ(RwkfsrFsManagementCacheUpdateMediaInfo(nullptr, volume_.get()), STATUS_FILE_CORRUPT_ERROR);
  // The same list found in a cache written by someone else.
  Record(0, "RDS_12", 17 * FSCACHE_DFL_PACKAGE, Package(0x8002, 17, 0x11));
  EXPECT_EQ(RwkfsrFsManagementCacheReadMediaInfo(nullptr, volume_.get()), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(volume_->IsUseMediaInfo, 0);
  EXPECT_EQ(volume_->IsStoredMiDfl, 0);
  std::vector<std::string> messages = Messages();
  EXPECT_TRUE(Contains(messages, "NumOfPackage(17,16) err with status C0000102, MediaInfo:0"));
}

TEST_F(FsCacheRecordsTest, MediaInfoReaderOnHandMadeAreas) {
  struct Case {
    const char* name;
    bool rewritable;
    UCHAR mediumType;
    std::function<void()> fill;
    NTSTATUS status;
    std::function<bool(PVCB)> loaded;
  };
  auto none = [](PVCB) { return true; };
  const Case cases[] = {
      {"an empty area loads nothing", false, 0x11, [] {}, STATUS_SUCCESS,
       [](PVCB v) { return v->IsStoredMiRdi0 == 0 && v->IsUseMediaInfo == 1; }},
      {"RDI_0 of 35 bytes", false, 0x11, [this] { Record(0, "RDI_0", 35, std::vector<UCHAR>(35)); },
       STATUS_FILE_CORRUPT_ERROR, [](PVCB v) { return v->IsUseMediaInfo == 0; }},
      {"an unlisted tag is skipped", false, 0x11,
       [this] {
         Record(0, "XYZ", 20, std::vector<UCHAR>(20, 0xEE));
         Record(32, "ORD", 16, std::vector<UCHAR>(16, 0x44));
       },
       STATUS_SUCCESS, [](PVCB v) { return v->IsStoredMiOrd == 1 && v->MiOrd[15] == 0x44; }},
      {"RDI_0 on a rewritable medium is skipped", true, 0x11,
       [this] { Record(0, "RDI_0", 36, std::vector<UCHAR>(36, 1)); }, STATUS_SUCCESS,
       [](PVCB v) { return v->IsStoredMiRdi0 == 0; }},
      {"RDS_12 on a write-once medium is skipped", false, 0x11,
       [this] { Record(0, "RDS_12", FSCACHE_DFL_PACKAGE, Package(0x8002, 9, 0)); }, STATUS_SUCCESS,
       [](PVCB v) { return v->IsStoredMiDfl == 0; }},
      {"a defect list shorter than it announces", true, 0x11,
       [this] { Record(0, "RDS_12", FSCACHE_DFL_PACKAGE, Package(0x8002, 2, 0)); }, STATUS_FILE_CORRUPT_ERROR, none},
      {"a defect list without entries", true, 0x11,
       [this] { Record(0, "RDS_12", FSCACHE_DFL_PACKAGE, Package(66, 1, 0)); }, STATUS_SUCCESS,
       [](PVCB v) { return v->IsStoredMiDfl == 1; }},
      {"a defect list that ends before its entries", true, 0x11,
       [this] { Record(0, "RDS_12", FSCACHE_DFL_PACKAGE, Package(58, 1, 0)); }, STATUS_FILE_CORRUPT_ERROR, none},
      {"RDS_8 of 64 bytes on 0xE6", true, 0xE6, [this] { Record(0, "RDS_8", 64, std::vector<UCHAR>(64)); },
       STATUS_FILE_CORRUPT_ERROR, none},
      {"RDS_8 of 100 bytes on 0xE6", true, 0xE6, [this] { Record(0, "RDS_8", 100, std::vector<UCHAR>(100, 7)); },
       STATUS_SUCCESS, [](PVCB v) { return v->IsStoredMiRds8 == 1 && v->MiRds8Large[99] == 7; }},
      {"a record length that would wrap the walk", false, 0x11, [this] { Record(0, "XYZ", 0xFFFFFFF4); },
       STATUS_SUCCESS, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UCHAR> zeros(FSCACHE_MEDIA_INFO_SIZE);
    ASSERT_EQ(RwkfsrFsManagementCacheWrite(volume_.get(), FSCACHE_MEDIA_INFO_SIZE, zeros.data(),
                                           FSCACHE_MEDIA_INFO_OFFSET),
              STATUS_SUCCESS);
    c.fill();
    RwkfsrFsManagementCacheClearInfo(nullptr, volume_.get());
    volume_->IsUseMediaInfo = 0;
    volume_->IsREMedium = c.rewritable;
    volume_->MountInfo.MediumType = c.mediumType;
    EXPECT_EQ(RwkfsrFsManagementCacheReadMediaInfo(nullptr, volume_.get()), c.status);
    EXPECT_TRUE(c.loaded(volume_.get()));
  }
}

}  // namespace
}  // namespace fscache_testing
