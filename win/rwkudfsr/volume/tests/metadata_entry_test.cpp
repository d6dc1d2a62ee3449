// The metadata file entry parse over entries laid down in the partition of a write-once disc.
#include <gmock/gmock.h>

#include "structures/extent_map.h"
#include "kernel/seh.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;

namespace {

using vol::Bytes;
using namespace jov::rwkudfsr::testing::udf;

constexpr uint32_t kFeRsn = 288;
constexpr uint32_t kBlockLsn = vol::kPartitionStart + kFeRsn;

struct McbRun {
  ULONG vsn, lsn, count;
  bool operator==(const McbRun&) const = default;
};

class MetadataEntryTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    YmfsMcbInitialize(&vcb_->Metadata.MirrorMetadataMCB, PagedPool);
    vcb_->PhysicalPartition.StartLsn = vol::kPartitionStart;
    vcb_->PhysicalPartition.LenSects = vol::kPartitionLength;
  }
  void TearDown() override {
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbUninitialize(&vcb_->Metadata.MirrorMetadataMCB);
    vcb_->Metadata.BlockBuffers[0].Free();
    vcb_->Metadata.BlockBuffers[1].Free();
    VolumeFixture::TearDown();
  }
  // A metadata file entry with the short descriptors given.
  static Efe Entry(uint8_t fileType, const Bytes& ads) {
    Efe e;
    e.fileType = fileType;
    e.modificationTime.year = 2031;
    e.allocationDescriptors = ads;
    return e;
  }
  // The 32 sectors of the block at kFeRsn, with the sectors given at their places.
  void LayBlock(std::initializer_list<std::pair<uint32_t, Bytes>> sectors) {
    Bytes block(32 * kSector, 0);
    for (const auto& [index, bytes] : sectors) std::copy(bytes.begin(), bytes.end(), block.begin() + index * kSector);
    Lay(kBlockLsn, block);
  }
  NTSTATUS Parse(uint8_t fileType, ULONG feRsn = kFeRsn) {
    return YmfsParseMetadataFileEntry(&irpContext_, vcb_.get(), fileType, feRsn, 2048, &firstExtent_, &extSize_, 1,
                                      &feLsn_, modificationTime_, 0, 0, implementationId_);
  }
  std::vector<McbRun> Runs(PLARGE_MCB mcb) {
    std::vector<McbRun> runs;
    McbRun r{};
    for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(mcb, i, TRUE, &r.vsn, &r.lsn, &r.count, nullptr, nullptr); ++i)
      runs.push_back(r);
    return runs;
  }

  ULONG firstExtent_ = 0;
  ULONG64 extSize_ = 0;
  ULONG feLsn_ = 0;
  UCHAR modificationTime_[12] = {};
  UCHAR implementationId_[32] = {};
};

TEST_F(MetadataEntryTest, TheEntryBecomesTheExtentMapOfTheMetadataFile) {
  const Bytes ads = Concat({ShortAd(0x10000, 1000), ShortAd(0, 0, kExtSparse), ShortAd(3000, 2000)});
  LayBlock({{0, Entry(250, ads).Build(kFeRsn)}});
  MakeLaidDrive();
  ASSERT_EQ(Parse(250), STATUS_SUCCESS);
  EXPECT_EQ(firstExtent_, 1000u);
  EXPECT_EQ(extSize_, 0x10000u + 3000);
  EXPECT_EQ(feLsn_, kBlockLsn);
  EXPECT_EQ(Runs(&vcb_->Metadata.MetadataMCB),
            (std::vector<McbRun>{{0, vol::kPartitionStart + 1000, 32}, {32, vol::kPartitionStart + 2000, 2}}));
  EXPECT_EQ(modificationTime_[2] | modificationTime_[3] << 8, 2031);
  EXPECT_EQ(0, std::memcmp(implementationId_ + 1, "*Zarv JOVFS", 11));
  EXPECT_EQ(vcb_->HMinFSFV, 0);
  EXPECT_THAT(LogMessages(), Contains("I HMinFSFV=0"));
}

TEST_F(MetadataEntryTest, TheMirrorInTheSameBlockIsTakenFromTheSlot) {
  LayBlock({{0, Entry(250, ShortAd(0x10000, 1000)).Build(kFeRsn)},
            {16, Entry(251, ShortAd(0x10000, 3000)).Build(kFeRsn + 16)}});
  MakeLaidDrive();
  ASSERT_EQ(Parse(250), STATUS_SUCCESS);
  drive_->ClearJournal();
  ASSERT_EQ(Parse(251, kFeRsn + 16), STATUS_SUCCESS);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(Runs(&vcb_->Metadata.MirrorMetadataMCB), (std::vector<McbRun>{{0, vol::kPartitionStart + 3000, 32}}));
}

TEST_F(MetadataEntryTest, AThirdBlockWhileBothSlotsAreHeldIsAnInternalError) {
  const Bytes entry = Entry(250, ShortAd(0x10000, 1000)).Build(kFeRsn);
  Bytes area(96 * kSector, 0);
  for (uint32_t b = 0; b < 3; ++b) std::copy(entry.begin(), entry.end(), area.begin() + b * 32 * kSector);
  Lay(kBlockLsn, area);
  MakeLaidDrive();
  ASSERT_EQ(Parse(252), STATUS_UNRECOGNIZED_VOLUME);  // wrong file type, but the slot is held
  ASSERT_EQ(Parse(252, kFeRsn + 32), STATUS_UNRECOGNIZED_VOLUME);
  const NTSTATUS raised = jov::SehTry([&] { return Parse(250, kFeRsn + 64); },
                                      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                                      [](NTSTATUS code) { return code; });
  EXPECT_EQ(raised, STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000001u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(Alarms(LogMessages()), 0u);
}

TEST_F(MetadataEntryTest, AChainOfContinuationSectorsEndsAfterFifteen) {
  for (uint32_t chain : {15u, 16u}) {
    SCOPED_TRACE(chain);
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    vcb_->Metadata.BlockBuffers[0].Free();
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    Bytes block(32 * kSector, 0);
    const Bytes entry = Entry(250, Concat({ShortAd(2048, 100), ShortAd(2048, 0, kExtNextAed)})).Build(kFeRsn);
    std::copy(entry.begin(), entry.end(), block.begin());
    for (uint32_t k = 1; k <= chain; ++k) {
      const Bytes next = k < chain ? ShortAd(2048, 0, kExtNextAed) : Bytes{};
      const Bytes aed = Aed(Concat({ShortAd(2048, 100 + k), next}), kFeRsn + k);
      std::copy(aed.begin(), aed.end(), block.begin() + k * kSector);
    }
    Lay(kBlockLsn, block);
    MakeLaidDrive();
    EXPECT_EQ(Parse(250), chain == 15 ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME);
    if (chain == 15) EXPECT_EQ(extSize_, 16u * 2048);
  }
  EXPECT_THAT(LogMessages(), Contains("E YmfsMcbAddEntryWithSector failed. Ext AD more than 15"));
}

TEST_F(MetadataEntryTest, DescriptorsMustStayInsideTheSectorAndTheBlock) {
  struct Case {
    const char* name;
    uint32_t feRsn;
    std::function<Bytes(uint32_t)> entry;
    NTSTATUS status;
  };
  const Bytes fits(1832, 0);  // descriptors up to the last byte of the sector
  const Case cases[] = {
      {"descriptors end at byte 2048", kFeRsn, [&](uint32_t at) { return Entry(250, fits).Build(at); }, STATUS_SUCCESS},
      {"one byte more", kFeRsn,
       [&](uint32_t at) {
         Efe e = Entry(250, fits);
         e.allocationDescriptors.resize(1833);
         return e.Build(at);
       },
       STATUS_UNRECOGNIZED_VOLUME},
      {"continuation past the block", kFeRsn + 31,
       [&](uint32_t at) { return Entry(250, Concat({ShortAd(2048, 1), ShortAd(2048, 0, kExtNextAed)})).Build(at); },
       STATUS_UNRECOGNIZED_VOLUME},
      {"no descriptor", kFeRsn, [&](uint32_t at) { return Entry(250, {}).Build(at); }, STATUS_UNRECOGNIZED_VOLUME},
      {"long descriptors", kFeRsn,
       [&](uint32_t at) {
         Efe e = Entry(250, ShortAd(2048, 1));
         e.icbFlags = kAdLong;
         return e.Build(at);
       },
       STATUS_UNRECOGNIZED_VOLUME},
      {"not an entry", kFeRsn, [&](uint32_t at) { return Aed(ShortAd(2048, 1), at); }, STATUS_UNRECOGNIZED_VOLUME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    vcb_->Metadata.BlockBuffers[0].Free();
    LayBlock({{c.feRsn % 32, c.entry(c.feRsn)}});
    MakeLaidDrive();
    EXPECT_EQ(Parse(250, c.feRsn), c.status);
  }
  vcb_->PhysicalPartition.LenSects = kFeRsn;
  EXPECT_EQ(Parse(250), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_THAT(LogMessages(), Contains("W FeRsn Location error FeRsn=0x120"));
}

TEST_F(MetadataEntryTest, TheBitmapEntryCountsItsFirstDescriptorOnly) {
  LayBlock({{0, Entry(252, Concat({ShortAd(5000, 77), ShortAd(2048, 78)})).Build(kFeRsn)}});
  MakeLaidDrive();
  ASSERT_EQ(Parse(252), STATUS_SUCCESS);
  EXPECT_EQ(firstExtent_, 77u);
  EXPECT_EQ(extSize_, 5000u);
  EXPECT_TRUE(Runs(&vcb_->Metadata.MetadataMCB).empty());
}

TEST_F(MetadataEntryTest, HMinFSFVComesFromTheEntryOrTheCartridgeMemory) {
  Efe e = Entry(250, ShortAd(2048, 1));
  e.implementationIdentifier[30] = 0x40;
  e.implementationIdentifier[31] = 0x40;
  LayBlock({{0, e.Build(kFeRsn)}});
  MakeLaidDrive();
  ASSERT_EQ(Parse(250), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->HMinFSFV, 1);

  vcb_->MountInfo.WriteProtectReasonFlags = 0x1000;  // finalized: the value kept in the cartridge memory counts
  vcb_->CMCache.Image[421] = 5;
  YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
  YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
  ASSERT_EQ(Parse(250), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->HMinFSFV, 5);
  EXPECT_THAT(LogMessages(), Contains("I HMinFSFV=5, MFE FSFV=1"));
}

}  // namespace

// A (non-extended) file entry keeps its attributes from byte 176: the implementation-use attribute is
// found there, also in the last sector of the block with attributes filling the sector.
TEST_F(MetadataEntryTest, AFileEntryReadsItsAttributesFromItsOwnLayout) {
  const ULONG eaLength = kSector - 176 - 8;
  Bytes fe(176 + eaLength + 8, 0);
  Put16(fe, 20, 4);
  fe[27] = 250;
  Put32(fe, 168, eaLength);
  Put32(fe, 172, 8);
  const ULONG ial = eaLength - 56;
  Put32(fe, 176 + 16, ial);
  fe[176 + ial + 50] = 7;  // the volume's minimum format version
  PutBytes(fe, 176 + eaLength, ShortAd(0x10000, 1000));
  FinishTag(fe, 261, kFeRsn + 31);
  LayBlock({{31, fe}});
  MakeLaidDrive();
  ASSERT_EQ(Parse(250, kFeRsn + 31), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->HMinFSFV, 7);
  EXPECT_EQ(extSize_, 0x10000u);
}
