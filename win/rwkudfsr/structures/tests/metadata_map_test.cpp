#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "structures/metadata_map.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/udf_image_writer.h"

namespace jov::rwkudfsr::testing {
namespace {

namespace udf = jov::rwkudfsr::testing::udf;

class MetadataMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FsRtlInitializeLargeMcb(&vcb_.Metadata.MetadataMCB, NonPagedPool);
    FsRtlInitializeLargeMcb(&vcb_.Metadata.MirrorMetadataMCB, NonPagedPool);
  }
  void TearDown() override {
    FsRtlUninitializeLargeMcb(&vcb_.Metadata.MetadataMCB);
    FsRtlUninitializeLargeMcb(&vcb_.Metadata.MirrorMetadataMCB);
  }
  void Map(bool mirror, const std::vector<udf::MetadataRun>& runs) {
    PLARGE_MCB mcb = mirror ? &vcb_.Metadata.MirrorMetadataMCB : &vcb_.Metadata.MetadataMCB;
    for (const auto& r : runs) ASSERT_TRUE(FsRtlAddLargeMcbEntry(mcb, r.rsn, r.lsn, r.sectors));
  }
  // The status a call raised, or success.
  template <typename F>
  NTSTATUS Raised(F call) {
    try {
      call();
    } catch (const jov::NtException& e) {
      EXPECT_EQ(context_.ExceptionStatus, e.Code());
      return e.Code();
    }
    return STATUS_SUCCESS;
  }

  VCB vcb_{};
  IRP_CONTEXT context_{};
};

// Main copy: RSN 0-9 at LSN 1000, a hole at 10-19, RSN 20-29 at LSN 5000; the mirror elsewhere.
TEST_F(MetadataMapTest, MapsBothWaysThroughEitherCopyAndHoles) {
  Map(false, {{0, 1000, 10}, {20, 5000, 10}});
  Map(true, {{0, 9000, 30}});
  const std::vector<std::tuple<ULONG, BOOLEAN, ULONG>> rsnToLsn = {
      {0, FALSE, 1000}, {9, FALSE, 1009}, {15, FALSE, 0xFFFFFFFF}, {29, FALSE, 5009}, {15, TRUE, 9015}};
  for (auto [rsn, mirror, lsn] : rsnToLsn) {
    EXPECT_EQ(YmfsGetLsnFromMetadataRsn(&context_, &vcb_, rsn, mirror), lsn) << rsn << " mirror " << int(mirror);
    if (lsn != 0xFFFFFFFF) {
      EXPECT_EQ(YmfsGetMetadataRsnFromLsn(&context_, &vcb_, lsn, mirror), rsn) << lsn;
    }
  }
}

TEST_F(MetadataMapTest, SectorsOutsideTheMapRaiseFileCorrupt) {
  Map(false, {{0, 1000, 10}});
  EXPECT_EQ(Raised([&] { YmfsGetLsnFromMetadataRsn(&context_, &vcb_, 10, FALSE); }), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(Raised([&] { YmfsGetLsnFromMetadataRsn(&context_, &vcb_, 0, TRUE); }), STATUS_FILE_CORRUPT_ERROR);
  for (ULONG lsn : {999u, 1010u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Raised([&] { YmfsGetMetadataRsnFromLsn(&context_, &vcb_, lsn, FALSE); }), STATUS_FILE_CORRUPT_ERROR)
        << lsn;
  }
}

TEST_F(MetadataMapTest, AnLsnInTwoRunsMapsThroughTheLowerRun) {
  Map(false, {{0, 1000, 10}, {10, 1005, 10}});
  EXPECT_EQ(YmfsGetMetadataRsnFromLsn(&context_, &vcb_, 1007, FALSE), 7u);
  EXPECT_EQ(YmfsGetMetadataRsnFromLsn(&context_, &vcb_, 1012, FALSE), 17u);
}

LONGLONG NtTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  TIME_FIELDS fields{};
  fields.Year = static_cast<CSHORT>(year);
  fields.Month = static_cast<CSHORT>(month);
  fields.Day = static_cast<CSHORT>(day);
  fields.Hour = static_cast<CSHORT>(hour);
  fields.Minute = static_cast<CSHORT>(minute);
  fields.Second = static_cast<CSHORT>(second);
  fields.Milliseconds = static_cast<CSHORT>(ms);
  LARGE_INTEGER time;
  EXPECT_TRUE(RtlTimeFieldsToTime(&fields, &time));
  return time.QuadPart;
}

UdfTimestamp FromWriter(const udf::Timestamp& stamp) {
  UdfTimestamp out;
  const udf::Bytes bytes = stamp.Encode();
  std::memcpy(&out, bytes.data(), sizeof(out));
  return out;
}

TEST(TimestampTest, ZoneOffsetsMoveOnlyLocalTime) {
  struct Case {
    udf::Timestamp recorded;  // what the timestamp holds
    LONGLONG utc;
  };
  const Case cases[] = {
      {{2024, 3, 1, 9, 0, 0, 0, 0, 0, 540, false}, NtTime(2024, 3, 1, 0, 0, 0, 0)},
      {{2024, 3, 1, 0, 0, 0, 0, 0, 0, -60, false}, NtTime(2024, 3, 1, 1, 0, 0, 0)},
      {{2024, 3, 1, 0, 0, 0, 0, 0, 0, 540, true}, NtTime(2024, 3, 1, 0, 0, 0, 0)},
      {{2024, 12, 31, 23, 59, 59, 99, 7, 3, 0, false}, NtTime(2024, 12, 31, 23, 59, 59, 990)},
  };
  for (const Case& c : cases) {
    const UdfTimestamp recorded = FromWriter(c.recorded);
    LONGLONG nt = 0;
    ASSERT_TRUE(YmfsUdfTimestampToNtTime(&recorded, &nt));
    EXPECT_EQ(nt, c.utc) << c.recorded.zoneMinutes;
    UdfTimestamp back;
    YmfsNtTimeToUdfTimestamp(recorded.TypeAndTimezone, &nt, &back);
    udf::Timestamp expected = c.recorded;
    expected.hundredsOfMicroseconds = expected.microseconds = 0;
    EXPECT_EQ(0, std::memcmp(&back, expected.Encode().data(), sizeof(back))) << c.recorded.zoneMinutes;
  }
}

TEST(TimestampTest, MillisecondsTruncateToCentiseconds) {
  const LONGLONG nt = NtTime(2025, 6, 30, 12, 0, 0, 999);
  UdfTimestamp stamp;
  YmfsNtTimeToUdfTimestamp(0, &nt, &stamp);
  EXPECT_EQ(stamp.Centiseconds, 99);
  EXPECT_EQ(stamp.HundredsOfMicroseconds, 0);
}

TEST(TimestampTest, ImpossibleDatesLeaveTheOutputAlone) {
  for (auto [month, day] : {std::pair{2, 30}, std::pair{13, 1}, std::pair{0, 1}}) {
    udf::Timestamp stamp;
    stamp.month = static_cast<uint8_t>(month);
    stamp.day = static_cast<uint8_t>(day);
    const UdfTimestamp recorded = FromWriter(stamp);
    LONGLONG nt = 12345;
    EXPECT_FALSE(YmfsUdfTimestampToNtTime(&recorded, &nt)) << month << "/" << day;
    EXPECT_EQ(nt, 12345);
  }
}

template <typename T>
T At(const UCHAR* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(v));
  return v;
}

TEST(NewEntryTest, ExtendedFileEntryCarriesTheVolumeIdentityAndOneTime) {
  VCB vcb{};
  const udf::Bytes zone = udf::Timestamp{2024, 1, 1, 0, 0, 0, 0, 0, 0, 540, false}.Encode();
  std::memcpy(vcb.RecordingDateAndTime, zone.data(), sizeof(vcb.RecordingDateAndTime));
  for (int i = 0; i < 32; ++i) vcb.ImplementationIdentifier[i] = static_cast<UCHAR>(i + 1);
  for (UCHAR type : {UCHAR{5}, UCHAR{249}}) {
    std::vector<UCHAR> entry(YMFS_EFE_FIXED_SIZE + 8, 0xCC);
    YmfsInitializeNewEfe(&vcb, entry.data(), type, 0x1234567890ull);
    EXPECT_EQ(At<USHORT>(entry.data(), 0), 266);
    EXPECT_EQ(At<USHORT>(entry.data(), 2), 3);
    EXPECT_EQ(At<USHORT>(entry.data(), 20), 4);
    EXPECT_EQ(entry[27], type);
    EXPECT_EQ(At<ULONG>(entry.data(), 36), 0xFFFFFFFFu);
    EXPECT_EQ(At<ULONG>(entry.data(), 44), type == 249 ? 0x7BDEu : 0x7FFFu);
    EXPECT_EQ(At<USHORT>(entry.data(), 48), 1);
    EXPECT_EQ(At<ULONG>(entry.data(), 128), 1u);
    EXPECT_EQ(0, std::memcmp(entry.data() + 168, vcb.ImplementationIdentifier, 32));
    EXPECT_EQ(At<ULONG64>(entry.data(), 200), 0x1234567890ull);
    EXPECT_EQ(At<USHORT>(entry.data(), 104), 0x1000 | 540);
    for (size_t offset : {80u, 92u, 116u}) EXPECT_EQ(0, std::memcmp(entry.data() + offset, entry.data() + 104, 12));
    // Nothing past the fixed part is touched.
    EXPECT_EQ(entry[YMFS_EFE_FIXED_SIZE], 0xCC);
  }
}

TEST(NewEntryTest, PlaceholderIdentifiersChooseTheirCompression) {
  struct Case {
    std::u16string name;
    BOOLEAN eightBitOnly;
    ULONG size;  // 0: refused
    UCHAR compressionId;
  };
  const Case cases[] = {
      {u"ABCDE", FALSE, 44, 8},
      {u"AB\u00e9", FALSE, 48, 16},  // 38 + 7, rounded up
      {u"AB\u00e9", TRUE, 0, 0},
      {std::u16string(254, u'x'), FALSE, 296, 8},  // 255 bytes: the longest L_FI
      {std::u16string(255, u'x'), TRUE, 0, 0},
      {std::u16string(128, u'\u00e9'), FALSE, 0, 0},  // 257 bytes
  };
  for (const Case& c : cases) {
    std::vector<UCHAR> fid(YMFS_DUMMY_FID_MAX_SIZE + 4, 0xCC);
    UNICODE_STRING name{static_cast<USHORT>(c.name.size() * 2), static_cast<USHORT>(c.name.size() * 2),
                        const_cast<PWSTR>(c.name.data())};
    const ULONG size = YmfsMakeDummyFid(fid.data(), TRUE, &name, c.eightBitOnly, 0xFFFFFFFF, 0xABCD, TRUE);
    EXPECT_EQ(size, c.size) << c.name.size();
    EXPECT_EQ(fid[YMFS_DUMMY_FID_MAX_SIZE], 0xCC);
    if (!size) continue;
    // The writer's own FID of the same name is the same descriptor apart from the tag.
    udf::Fid expected;
    expected.characteristics = udf::kCharDirectory;
    expected.identifier = udf::CompressName(c.name, c.compressionId);
    expected.icbBlock = 0xFFFFFFFF;
    expected.uniqueId = 0xABCD;
    const udf::Bytes reference = expected.Build();
    ASSERT_EQ(reference.size(), size);
    EXPECT_EQ(fid[38], c.compressionId);
    EXPECT_EQ(0, std::memcmp(fid.data() + 16, reference.data() + 16, size - 16));
    EXPECT_EQ(At<USHORT>(fid.data(), 0), 257);
  }
}

TEST(VolumeLimitTest, WriteProtectionAndFileLimits) {
  VCB vcb{};
  for (ULONG flags : {0x1u, 0x100u, 0x4000u, 0x80000u}) {
    vcb.MountInfo.WriteProtectReasonFlags = flags;
    EXPECT_TRUE(YmfsIsVolumeWriteProtected(&vcb)) << flags;
  }
  vcb.MountInfo.WriteProtectReasonFlags = 0x800 | 0x2;
  EXPECT_FALSE(YmfsIsVolumeWriteProtected(&vcb));

  struct Case {
    UCHAR medium;
    UCHAR typeAndVersion;
    UCHAR defaultType;
    ULONG adLimit;
    ULONG limit;
  };
  const Case cases[] = {
      {0x10, 0x82, 0, 0, 60000},   {0x10, 0x82, 1, 0, 240000},  {0x10, 0x10, 0, 0, 240000},
      {0x10, 0x00, 1, 1000, 60000}, {0xF1, 0x82, 0, 0, 480000}, {0xF2, 0x00, 0, 0, 800000},
      {0xF2, 0x82, 0, 1000, 1000},  {0xF1, 0x82, 1, 1000, 1000},
  };
  for (const Case& c : cases) {
    VCB v{};
    v.MountInfo.MediumType = c.medium;
    v.MountInfo.VolumeTypeAndInformationVersion = c.typeAndVersion;
    v.DefaultVolumeType = c.defaultType;
    v.MaxFileNumForADMedia = c.adLimit;
    // Streams and uncounted files do not count; reservations do.
    v.FileCounts = c.limit - 10 + 7;
    v.StreamFileCounts = 5;
    v.DirCounts = 4;
    v.StreamDirCounts = 2;
    v.UncountedFileCounts = 4;
    v.ReservedFileCounts = 3;
    v.ReservedDirCounts = 2;
    // count = limit - 10 + 7 + 4 + 3 + 2 - 5 - 2 - 4 = limit - 5
    EXPECT_TRUE(YmfsCheckFileNum(nullptr, &v, 3, 2)) << int(c.medium) << " " << c.limit;
    EXPECT_FALSE(YmfsCheckFileNum(nullptr, &v, 4, 2)) << int(c.medium) << " " << c.limit;
  }
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
