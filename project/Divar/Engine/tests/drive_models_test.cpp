// What the drive object derives without a drive: media types, file limits, allocation-unit classes
// and nominal capacities of mount records, the model table and the transfer-rate table, and the
// parse of the driver's hash lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "JOVDriveModels.h"
#include "JOVDriveObject.h"
#include "divar_test_log.h"

namespace {

using JOVDriveModels::TransferRate;

LibDriveIf::RWKFS_MOUNT_INFORMATION Record(uint8_t medium, uint8_t volumeType = 0, uint32_t status = 0,
                                           uint32_t flags = 0, uint32_t access = 0, uint8_t volumeStatus = 0x81) {
  return {status, flags, access, medium, volumeStatus, volumeType, 0};
}

TEST(DriveModels, MediumTypesFileLimitsAndCapacities) {
  struct Case {
    uint8_t medium, volumeType;
    int32_t mediaType;
    uint32_t files;
    uint64_t capacity;
  };
  const Case cases[] = {
      {0xE1, 0x00, 1, 60000, 300'000'000'000},     {0xE1, 0x0F, 1, 60000, 300'000'000'000},
      {0xE1, 0x10, 1, 240000, 300'000'000'000},    {0xE3, 0x00, 2, 60000, 600'000'000'000},
      {0xE7, 0x20, 3, 240000, 1'500'000'000'000},  {0xE2, 0x00, 4, 60000, 300'000'000'000},
      {0xE4, 0x00, 5, 60000, 600'000'000'000},     {0xE6, 0x00, 6, 60000, 1'200'000'000'000},
      {0xE5, 0x00, 7, 480000, 3'300'000'000'000},  {0xF1, 0x00, 7, 480000, 3'300'000'000'000},
      {0xF2, 0x00, 8, 800000, 5'500'000'000'000},  {0xD2, 0x00, 0, 60000, 0},
      {0x53, 0x30, 0, 240000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.medium) << " " << int(c.volumeType));
    EXPECT_EQ(JOVDriveModels::mediaTypeOf(c.medium), c.mediaType);
    EXPECT_EQ(JOVDriveModels::maxFileCountOf(Record(c.medium, c.volumeType)), c.files);
    EXPECT_EQ(JOVDriveModels::nominalCapacityOf(c.mediaType), c.capacity);
  }
}

TEST(DriveModels, MountRecordSummary) {
  // Mounted write-once cartridge: writable, formattable and finalizable, nothing to restore.
  auto record = JOVDriveObject::mountInformationOf(Record(0xE1));
  EXPECT_EQ(record, (JOVDriveObject::MountInformation{true, true, true, 1, 60000, true, false, true}));
  // A worn-out rewritable one: protected, formattable, capacity to restore, never finalizable.
  record = JOVDriveObject::mountInformationOf(Record(0xE2, 0, 0, 0x800));
  EXPECT_EQ(record, (JOVDriveObject::MountInformation{true, true, false, 4, 60000, true, true, false}));
  // Mounted raw after a failed mount: neither mounted nor file-system access.
  record = JOVDriveObject::mountInformationOf(Record(0xF1, 0, 0x80000010, 0x100, 1));
  EXPECT_FALSE(record.mounted);
  EXPECT_FALSE(record.fileSystemAccess);
  EXPECT_FALSE(record.writable);
  EXPECT_FALSE(record.finalizable);
  EXPECT_EQ(JOVDriveObject::mountInformationOf(Record(0x10)).mediaType, 0);
}

TEST(DriveModels, ModelsAreMatchedExactly) {
  const auto k12f = JOVDriveModels::findModel("VMT-K12F");
  ASSERT_TRUE(k12f);
  EXPECT_EQ(k12f->generation, 1);
  EXPECT_TRUE(k12f->fibreChannel);
  EXPECT_EQ(JOVDriveModels::findModel("VLT-K410F")->generation, 3);
  EXPECT_FALSE(JOVDriveModels::findModel("VMT-K210U")->fibreChannel);
  for (const char* other : {"vmt-k12f", "VMT-K12F ", "VMT-K12", "YQE-T2", ""}) {
    EXPECT_FALSE(JOVDriveModels::findModel(other)) << other;
  }
  EXPECT_TRUE(JOVDriveModels::usesLongSerial("VMT-K310U"));
  EXPECT_FALSE(JOVDriveModels::usesLongSerial("VMT-K210F"));
}

TEST(DriveModels, TransferRates) {
  struct Case {
    char rateClass;
    int32_t mediaType;
    bool forWrite, verified;
    TransferRate rate;
  };
  const Case cases[] = {
      {'A', 7, false, false, {0, 22}},     {'A', 8, true, true, {0, 22}},       {'A', 1, false, false, {330, 5}},
      {'A', 5, true, true, {55, 2}},       {'B', 3, false, false, {1100, 3}},   {'B', 3, true, false, {510, 0}},
      {'B', 3, true, true, {310, 1}},      {'B', 6, false, true, {660, 4}},     {'B', 7, false, false, {0, 22}},
      {'C', 7, true, false, {450, 12}},    {'C', 8, false, false, {0, 22}},     {'D', 8, false, false, {2550, 21}},
      {'D', 8, true, true, {675, 20}},     {'D', 4, true, false, {200, 15}},    {'D', 0, false, false, {0, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rateClass << c.mediaType << c.forWrite << c.verified);
    EXPECT_EQ(JOVDriveModels::transferRateOf(c.rateClass, c.mediaType, c.forWrite, c.verified), c.rate);
  }
}

// A hash-list reply built entry by entry: (unique ID, type, hash bytes).
struct HashReply {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(12);
  uint32_t count = 0;

  HashReply& add(uint64_t id, uint16_t type, std::vector<uint8_t> hash) {
    const size_t at = bytes.size();
    bytes.resize(at + 16 + ((hash.size() + 3) & ~size_t(3)));
    std::memcpy(&bytes[at], &id, 8);
    std::memcpy(&bytes[at + 8], &type, 2);
    const uint16_t length = static_cast<uint16_t>(hash.size());
    std::memcpy(&bytes[at + 10], &length, 2);
    if (!hash.empty()) std::memcpy(&bytes[at + 16], hash.data(), hash.size());
    ++count;
    return *this;
  }
  // The reply with `total` as its entry-area length (the real one when 0).
  LibDriveIf::HashListData data(uint32_t total = 0) {
    LibDriveIf::HashListData reply;
    reply.buffer.reset(new uint8_t[bytes.size()]);
    std::memcpy(reply.buffer.get(), bytes.data(), bytes.size());
    reply.size = static_cast<uint32_t>(bytes.size());
    reply.entries = reply.buffer.get() + 12;
    reply.TotalNumOfHashInfo_ = reply.NumOfHashReturned_ = count;
    reply.TotalHashListLength = total ? total : static_cast<uint32_t>(bytes.size() - 12);
    return reply;
  }
};

std::vector<uint8_t> Digest(uint8_t first) {
  std::vector<uint8_t> digest(16);
  for (size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(first + i);
  return digest;
}

TEST(HashList, Md5EntriesOnlyAndTheParseStopsAtAnEntryThatDoesNotFit) {
  HashReply reply;
  reply.add(7, 3, Digest(0xA0)).add(8, 1, {1, 2, 3, 4, 5}).add(9, 3, {}).add(7, 3, Digest(0)).add(10, 3, Digest(0x10));
  JOVDriveObject::HashMap hashes;
  JOVDriveObject::parseHashList(reply.data(), hashes);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[7], QStringLiteral("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));  // the first of two entries wins
  EXPECT_EQ(hashes[10], QStringLiteral("101112131415161718191a1b1c1d1e1f"));

  // The last entry runs past the list's announced length: the ones before it keep their hashes.
  const size_t before = divar_testing::LogCount("bad size TotalHashListLength=");
  const uint32_t cut = static_cast<uint32_t>(reply.bytes.size() - 12 - 4);
  hashes.clear();
  JOVDriveObject::parseHashList(reply.data(cut), hashes);
  EXPECT_EQ(hashes.size(), 1u);
  EXPECT_EQ(divar_testing::LogCount("bad size TotalHashListLength="), before + 1);
  // An announced length that ends inside an entry's fixed part stops there too, without reading it.
  hashes.clear();
  JOVDriveObject::parseHashList(reply.data(8), hashes);
  EXPECT_TRUE(hashes.empty());
  EXPECT_EQ(divar_testing::LogCount("bad size TotalHashListLength="), before + 2);
}

}  // namespace
