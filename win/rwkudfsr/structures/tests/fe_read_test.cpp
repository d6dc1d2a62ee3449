// Reading and checking a file entry: the graded outcomes of damaged entries, the places an entry is
// read from, and the parity-overlap record.
#include "testing/entries_fixture.h"

using namespace jov::rwkudfsr::testing;

namespace {

constexpr ULONG kFileRsn = 2;

struct GradeCase {
  const char* name;
  void (*damage)(udf::Efe& efe);
  bool raises;            // STATUS_DISK_CORRUPT_ERROR
  BOOLEAN result;         // when it does not raise
  ULONG fcbState;         // FCB_STATE_BAD / FCB_STATE_UNSUPPORTED expected
  ULONG condition;
  ULONG mountStatus;
  bool readOnly;  // the file-structure write-protect reason
  bool raw;
};

// Damaged entries of a plain file, one per row.
const GradeCase kGrades[] = {
    {"Healthy", [](udf::Efe&) {}, false, TRUE, 0, FcbGood, 0, false, false},
    {"FileEntryTag", [](udf::Efe& e) { e.tagIdentifier = udf::kTagFe; }, false, TRUE, FCB_STATE_BAD,
     FcbNeedsToBeInitialized, 0x80000500, true, false},
    {"Fifo", [](udf::Efe& e) { e.fileType = 9; }, false, TRUE, FCB_STATE_UNSUPPORTED, FcbNeedsToBeInitialized,
     0x80000100, true, false},
    {"BlockDevice", [](udf::Efe& e) { e.fileType = 6; }, false, TRUE, FCB_STATE_BAD, FcbNeedsToBeInitialized,
     0x80000100, true, false},
    {"FileTypeZero", [](udf::Efe& e) { e.fileType = 0; }, true, FALSE, 0, FcbNeedsToBeInitialized, 0x80000100, true,
     true},
    {"MetadataFileType", [](udf::Efe& e) { e.fileType = 250; }, true, FALSE, 0, FcbNeedsToBeInitialized, 0x80000100,
     true, true},
    {"DataInsideEntry", [](udf::Efe& e) { e.icbFlags = udf::kAdEmbedded, e.allocationDescriptors = udf::Bytes(8); },
     false, TRUE, 0, FcbGood, 0x80000500, true, false},
    {"ExtendedAds", [](udf::Efe& e) { e.icbFlags = udf::kAdExtended; }, true, FALSE, 0, FcbNeedsToBeInitialized,
     0x80000100, true, true},
    {"StickyFlagOnly", [](udf::Efe& e) { e.icbFlags |= 0x0100; }, false, TRUE, 0, FcbGood, 0x80000100, true, false},
    {"Strategy4096", [](udf::Efe& e) { e.strategyType = 4096; }, false, FALSE, 0, FcbNeedsToBeInitialized, 0x80000100,
     true, true},
    {"Transformed", [](udf::Efe& e) { e.icbFlags |= 0x0800; }, false, TRUE, FCB_STATE_BAD, FcbNeedsToBeInitialized,
     0x80000100, true, false},
    {"ReservedFlag", [](udf::Efe& e) { e.icbFlags |= 0x4000; }, true, FALSE, 0, FcbNeedsToBeInitialized, 0x80000100,
     true, true},
    {"SymlinkWithShortAds", [](udf::Efe& e) { e.fileType = udf::kTypeSymlink; }, false, TRUE, 0,
     FcbNeedsToBeInitialized, 0x80000500, true, false},
};

class FeReadGrades : public EntriesVolume, public ::testing::WithParamInterface<GradeCase> {};

TEST_P(FeReadGrades, MarksTheFileAndTheVolume) {
  const GradeCase& c = GetParam();
  udf::Efe efe = DataFile(4096, 16);
  c.damage(efe);
  PFCB file = UnreadFile(kFileRsn, efe);
  ASSERT_NE(file, nullptr);
  Outcome outcome = Run([&] { return YmfsInitializeFcb(Context(), Vcb(), file, nullptr, FALSE); });
  EXPECT_EQ(outcome.raised, c.raises);
  EXPECT_EQ(outcome.raised ? outcome.status : STATUS_SUCCESS, c.raises ? STATUS_DISK_CORRUPT_ERROR : STATUS_SUCCESS);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(file->FcbState & (FCB_STATE_BAD | FCB_STATE_UNSUPPORTED), c.fcbState);
  EXPECT_EQ(file->FcbCondition, c.condition);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, c.mountStatus);
  EXPECT_EQ((Vcb()->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FILE_STRUCTURE) != 0, c.readOnly);
  EXPECT_EQ(Vcb()->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW, c.raw);
}

INSTANTIATE_TEST_SUITE_P(Entries, FeReadGrades, ::testing::ValuesIn(kGrades),
                         [](const auto& info) { return std::string(info.param.name); });

class FeRead : public EntriesVolume {};

TEST_F(FeRead, DamagedCrcAndImpossibleSizesEndAsBadFiles) {
  udf::Bytes entry = DataFile(4096, 16).Build(kFileRsn);
  entry[100] ^= 0xFF;
  disc_.Put(kFileRsn, entry);
  udf::Fid bad;
  bad.identifier = udf::CompressName(u"crc");
  bad.icbBlock = kFileRsn;
  udf::Fid tiny = bad;
  tiny.identifier = udf::CompressName(u"tiny");
  tiny.icbLength = 100;  // shorter than an entry's fixed part
  udf::Fid huge = bad;
  huge.identifier = udf::CompressName(u"huge");
  huge.icbLength = 0x3FFFFFFF;
  PDCB root = RootWith({bad.Build(), tiny.Build(), huge.Build()});
  for (const char16_t* name : {u"crc", u"tiny", u"huge"}) {
    PFCB file = Child(root, name);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, nullptr, FALSE));
    EXPECT_TRUE(file->FcbState & FCB_STATE_BAD);
  }
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
}

TEST_F(FeRead, MirrorServesWhenTheMainCopyFails) {
  PFCB file = UnreadFile(kFileRsn, DataFile(4096, 16));
  FailReads(kMainLsn + kFileRsn);
  drive_->ClearJournal();
  EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, nullptr, FALSE));
  EXPECT_EQ(file->FcbCondition, FcbGood);
  EXPECT_EQ(file->Header.FileSize.QuadPart, 4096);
  EXPECT_EQ(DiscReads(), (std::vector<ULONG>{kMainLsn + kFileRsn, kMirrorLsn + kFileRsn}));
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
}

TEST_F(FeRead, FailedReadsEndAsBadFiles) {
  // Without a usable mirror the volume becomes read-only; when the mirror fails too only the file is bad.
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror);
    Vcb()->MountInfo = {};
    Vcb()->MountInfo.VolumeStatus = mirror ? 3 : 1;
    PFCB file = UnreadFile(kFileRsn, DataFile(4096, 16));
    FailReads(kMainLsn + kFileRsn);
    FailReads(kMirrorLsn + kFileRsn);
    EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, nullptr, FALSE));
    EXPECT_TRUE(file->FcbState & FCB_STATE_BAD);
    EXPECT_EQ(Vcb()->MountInfo.MountStatus, mirror ? 0u : 0x80000500u);
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeRead, GlobalBufferIsReadInsteadOfTheDisc) {
  PFCB file = UnreadFile(kFileRsn, DataFile(4096, 16));
  udf::Bytes image = disc_.Image();
  KGlobalBufferUseFile buffer;
  buffer.Kind = KFILEBUF_MEMORY;
  buffer.Memory.Buffer = image.data();
  buffer.Memory.Length = buffer.Memory.Capacity = static_cast<ULONG>(image.size());
  drive_->ClearJournal();
  EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, &buffer, FALSE));
  EXPECT_EQ(file->FcbCondition, FcbGood);
  EXPECT_TRUE(DiscReads().empty());

  // An entry placed beyond the buffer is refused.
  buffer.Memory.Length = buffer.Memory.Capacity = kFileRsn * YMFS_SECTOR_SIZE;
  file->FcbCondition = FcbNeedsToBeInitialized;
  Outcome outcome = Run([&] { return YmfsInitializeFcb(Context(), Vcb(), file, &buffer, FALSE); });
  EXPECT_TRUE(outcome.raised);
  EXPECT_EQ(outcome.status, STATUS_INVALID_PARAMETER);
  buffer.Memory = KGlobalBuffer{};
}

TEST_F(FeRead, FailedManagementCacheReadIsNotRetriedOnTheDisc) {
  PFCB file = UnreadFile(kFileRsn, DataFile(4096, 16));
  KGlobalBufferUseFile buffer;  // the management cache is not open
  drive_->ClearJournal();
  EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, &buffer, TRUE));
  EXPECT_TRUE(file->FcbState & FCB_STATE_BAD);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
  EXPECT_TRUE(DiscReads().empty());
}

TEST_F(FeRead, StreamWithoutPlaceOnAdMedium) {
  Vcb()->MountInfo.MediumType = YMFS_MEDIUM_TYPE_F2;
  PFCB file = UnreadFile(kFileRsn, DataFile(4096, 16));
  file->FcbState |= FCB_STATE_STREAM;
  file->FeRsn = YMFS_NO_PLACE;
  EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, nullptr, FALSE));
  EXPECT_TRUE(file->FcbState & FCB_STATE_BAD);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000600u);
  file->FcbState &= ~FCB_STATE_STREAM;
}

// A file whose parity stream's second-to-last run reaches 96 sectors into the file's last data run of
// 0x3E00 sectors, the last parity run (416 sectors) lying right behind the data run and the overlap.
class ParityOverlap : public EntriesVolume {
 protected:
  static constexpr uint32_t kData = 0x10000;        // block of the last data run (partition 1)
  static constexpr uint32_t kParity = kData - 480;  // 576 sectors, ending 96 into the data run
  static constexpr uint32_t kLastParity = kData + 96 + 0x3E00;

  PFCB Build() {
    udf::Efe file = DataFile(0, 20);
    const uint64_t dataBytes = uint64_t{32 + 0x3E00} * udf::kSector;
    file.informationLength = dataBytes;
    file.objectSize = dataBytes + (576 + 416) * udf::kSector;
    file.allocationDescriptors = udf::Concat({udf::LongAd(32 * udf::kSector, 0x20000, 1),
                                              udf::LongAd(0x3E00 * udf::kSector, kData, 1)});
    file.streamDirIcbLength = udf::kSector;
    file.streamDirIcbBlock = 3;
    udf::Efe streamDir;
    streamDir.fileType = udf::kTypeStreamDirectory;
    PutDirectory(3, udf::Concat({udf::ParentFid(2), udf::NamedFid(u"*ECC_PARITY_V100_N=2064_K=2048", 4, 21)}),
                 streamDir);
    udf::Efe parity = DataFile((576 + 416) * udf::kSector, 21);
    parity.icbFlags |= udf::kFlagStream;
    parity.allocationDescriptors = udf::Concat({udf::LongAd(576 * udf::kSector, kParity, 1),
                                                udf::LongAd(416 * udf::kSector, kLastParity, 1)});
    PutEntry(4, parity);
    PutEntry(2, file);
    PDCB root = MakeRoot();
    PutDirectory(kRootRsn, udf::Concat({udf::ParentFid(kRootRsn), udf::NamedFid(u"data.bin", 2, 20)}));
    EXPECT_TRUE(YmfsInitializeDcb(Context(), Vcb(), root, nullptr, TRUE, nullptr, FALSE));
    return Child(root, u"data.bin");
  }
};

TEST_F(ParityOverlap, IsRecordedForTheMetadataWriter) {
  PFCB file = Build();
  ASSERT_NE(file, nullptr);
  ASSERT_NE(file->YQE4666R, nullptr);
  const YQE4666R_RECORD& r = *file->YQE4666R;
  const ULONG d = kPartitionStart + kData;
  EXPECT_EQ(r.SlotNo, 0u);
  EXPECT_EQ(r.OverlappedSpace.Lsn, d);
  EXPECT_EQ(r.OverlappedSpace.LenSects, 96u);
  EXPECT_EQ(r.DataSpace.Lsn, d);
  EXPECT_EQ(r.DataSpace.LenSects, 0x3E00u);
  EXPECT_EQ(r.ParitySpace.Lsn, kPartitionStart + kLastParity);
  EXPECT_EQ(r.ParitySpace.LenSects, 416u);
  EXPECT_TRUE(LogHas(StopLog(), "DETECT YQE-4666 FieName=DATA.BIN(SlotNo=0)"));
}

TEST_F(ParityOverlap, IsNotExaminedOnAdMedium) {
  Vcb()->MountInfo.MediumType = YMFS_MEDIUM_TYPE_F2;
  PFCB file = Build();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->YQE4666R, nullptr);
}

}  // namespace
