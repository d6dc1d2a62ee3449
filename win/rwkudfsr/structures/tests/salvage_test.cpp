// Salvaged FCBs: files rebuilt from the records of the local EFE cache file, and records that do not
// hold what their descriptors name.
#include "testing/entries_fixture.h"

using namespace jov::rwkudfsr::testing;

namespace {

constexpr ULONG kFileRsn = 2;

// One record of the EFE cache file.
struct Record {
  udf::Efe file;
  std::vector<udf::Bytes> fileAeds;  // descriptors of each block
  bool hasStream = false;
  udf::Efe streamDir;  // its FIDs embedded
  udf::Bytes streamFids;
  udf::Efe stream;
  std::vector<udf::Bytes> streamAeds;

  udf::Bytes Build() const {
    udf::Bytes b(udf::kSector * 3);
    udf::Put16(b, 20, static_cast<uint16_t>(fileAeds.size()));
    udf::Put16(b, 22, static_cast<uint16_t>(streamAeds.size()));
    udf::PutBytes(b, 2072, udf::NamedFid(u"f", kFileRsn, static_cast<uint32_t>(file.uniqueId)));
    udf::PutBytes(b, 4120, file.Build(kFileRsn));
    auto block = [&](const udf::Bytes& d) {
      udf::Bytes blockBytes = d;
      blockBytes.resize(udf::kSector);
      b = udf::Concat({b, blockBytes});
    };
    b.resize(6168);
    for (const udf::Bytes& ads : fileAeds) block(udf::Aed(ads, 0));
    if (hasStream) {
      udf::Efe dir = streamDir;
      dir.fileType = udf::kTypeStreamDirectory;
      dir.icbFlags = udf::kAdEmbedded;
      dir.informationLength = dir.objectSize = streamFids.size();
      dir.allocationDescriptors = streamFids;
      block(dir.Build(3));
      block(stream.Build(4));
      for (const udf::Bytes& ads : streamAeds) block(udf::Aed(ads, 0));
    }
    return b;
  }
};

class Salvage : public EntriesVolume {
 protected:
  // Creates the file from the record's FID and salvages it.
  Outcome Salvaged(const udf::Bytes& bytes, PFCB* file) {
    udf::Fid fid;
    fid.identifier = udf::CompressName(u"f");
    fid.icbBlock = kFileRsn;
    *file = Child(RootWith({fid.Build()}), u"f");
    const YMFS_SALVAGE_RECORD record{bytes.data(), static_cast<ULONG>(bytes.size())};
    return Run([&] { return YmfsInitializeFcbForSVG(Context(), Vcb(), *file, bytes.data() + SVG_ENTRY, &record); });
  }
  std::vector<std::pair<USHORT, size_t>> Hashes(PFCB file) {
    std::vector<std::pair<USHORT, size_t>> hashes;
    for (PLIST_ENTRY l = file->HashEaList.Flink; l != &file->HashEaList; l = l->Flink) {
      auto e = CONTAINING_RECORD(l, FILE_HASH_ENTRY, Links);
      hashes.push_back({e->HashType, e->HashLength});
    }
    return hashes;
  }
  void Reset() {
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
};

TEST_F(Salvage, FileWithAllocationExtentBlocks) {
  Record r;
  r.file = DataFile(0x30000, 30);
  r.file.eaIcbLength = udf::kSector;  // tolerated when salvaging: the volume stays writable
  r.file.allocationDescriptors =
      udf::Concat({udf::LongAd(0x10000, 0x100, 1), udf::LongAd(2048, 9, 0, udf::kExtNextAed)});
  r.fileAeds = {udf::Concat({udf::LongAd(0x10000, 0x200, 1), udf::LongAd(2048, 10, 0, udf::kExtNextAed)}),
                udf::LongAd(0x10000, 0x300, 1)};
  PFCB file = nullptr;
  Outcome outcome = Salvaged(r.Build(), &file);
  ASSERT_FALSE(outcome.raised);
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(file->FcbCondition, FcbGood);
  EXPECT_EQ(Runs(&file->ExtMcb, FALSE), (std::vector<std::array<ULONG, 5>>{{0, kPartitionStart + 0x100, 32, 0, 0},
                                                                           {32, kPartitionStart + 0x200, 32, 0, 0},
                                                                           {64, kPartitionStart + 0x300, 32, 0, 0}}));
  EXPECT_EQ(file->FirstAedRsn, 9u);
  EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0x30000);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
  EXPECT_EQ(Vcb()->MountInfo.WriteProtectReasonFlags, 0u);
}

TEST_F(Salvage, HashAttributesAreTakenUnchecked) {
  udf::Bytes zeroLength = udf::GenericEa(1, udf::Bytes(52));
  udf::Put32(zeroLength, 8, 0);
  struct Case {
    const char* name;
    udf::Bytes attributes;
    std::vector<std::pair<USHORT, size_t>> hashes;
  };
  udf::Bytes pastArea = udf::HashEa(1, udf::Bytes(4));
  udf::Put16(pastArea, 52, 400);
  udf::Bytes any = udf::GenericEa(7, udf::Bytes(52));
  udf::Put16(any, 50, 9);
  const Case cases[] = {
      {"header only", {}, {}},
      {"any attribute", any, {{9, 0}}},
      {"two", udf::Concat({udf::HashEa(1, udf::Bytes(4)), udf::HashEa(2, udf::Bytes(20))}), {{1, 4}, {2, 20}}},
      {"zero length ends the walk", udf::Concat({zeroLength, udf::HashEa(1, udf::Bytes(4))}), {}},
      {"hash past the area", pastArea, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    r.file = DataFile(0, 30);
    r.file.extendedAttributes = udf::Concat({udf::EaHeader(24, 0), c.attributes});
    PFCB file = nullptr;
    EXPECT_TRUE(Salvaged(r.Build(), &file).result);
    EXPECT_EQ(Hashes(file), c.hashes);
    EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
    Reset();
  }
}

TEST_F(Salvage, StreamFromTheRecord) {
  Record r;
  r.file = DataFile(0x10000, 30);
  r.file.streamDirIcbLength = udf::kSector;
  r.file.streamDirIcbBlock = 3;
  r.hasStream = true;
  r.streamFids = udf::Concat({udf::ParentFid(kFileRsn), udf::NamedFid(u"*ECC", 4, 31)});
  r.stream = DataFile(0x20000, 31, 0x400);
  r.stream.icbFlags |= udf::kFlagStream;
  r.stream.allocationDescriptors =
      udf::Concat({udf::LongAd(0x10000, 0x400, 1), udf::LongAd(2048, 9, 0, udf::kExtNextAed)});
  r.streamAeds = {udf::LongAd(0x10000, 0x500, 1)};
  PFCB file = nullptr;
  ASSERT_TRUE(Salvaged(r.Build(), &file).result);
  ASSERT_NE(file->StreamDcb, nullptr);
  PFCB stream = Child(file->StreamDcb, u"*ECC");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->MainFcb, file);
  EXPECT_EQ(stream->FcbCondition, FcbGood);
  EXPECT_EQ(Runs(&stream->ExtMcb, FALSE), (std::vector<std::array<ULONG, 5>>{{0, kPartitionStart + 0x400, 32, 0, 0},
                                                                             {32, kPartitionStart + 0x500, 32, 0, 0}}));
}

TEST_F(Salvage, ParityOverlapIsRecordedOnAdMediumToo) {
  // The parity stream's first run ends 96 sectors into the file's last data run (0x3E00 sectors).
  constexpr uint32_t kData = 0x10000;
  Vcb()->MountInfo.MediumType = YMFS_MEDIUM_TYPE_F2;
  Record r;
  r.file = DataFile(uint64_t{32 + 0x3E00} * udf::kSector, 30);
  r.file.objectSize += (576 + 416) * udf::kSector;
  r.file.allocationDescriptors = udf::Concat({udf::LongAd(32 * udf::kSector, 0x20000, 1),
                                              udf::LongAd(0x3E00 * udf::kSector, kData, 1)});
  r.file.streamDirIcbLength = udf::kSector;
  r.file.streamDirIcbBlock = 3;
  r.hasStream = true;
  r.streamFids = udf::Concat({udf::ParentFid(kFileRsn), udf::NamedFid(u"*ECC_PARITY_V100_N=2064_K=2048", 4, 31)});
  r.stream = DataFile((576 + 416) * udf::kSector, 31);
  r.stream.icbFlags |= udf::kFlagStream;
  r.stream.allocationDescriptors = udf::Concat({udf::LongAd(576 * udf::kSector, kData - 480, 1),
                                                udf::LongAd(416 * udf::kSector, kData + 96 + 0x3E00, 1)});
  PFCB file = nullptr;
  ASSERT_TRUE(Salvaged(r.Build(), &file).result);
  ASSERT_NE(file->YQE4666R, nullptr);
  EXPECT_EQ(file->YQE4666R->OverlappedSpace.Lsn, kPartitionStart + kData);
  EXPECT_EQ(file->YQE4666R->OverlappedSpace.LenSects, 96u);
  EXPECT_EQ(file->YQE4666R->ParitySpace.LenSects, 416u);
}

TEST_F(Salvage, RecordsThatDoNotHoldTheirDescriptorsAreRefused) {
  Record chain;  // the entry chains to an AED block the record does not hold
  chain.file = DataFile(0x20000, 30);
  chain.file.allocationDescriptors =
      udf::Concat({udf::LongAd(0x10000, 0x100, 1), udf::LongAd(2048, 9, 0, udf::kExtNextAed)});
  Record twoStreams;  // two stream FIDs, one stream entry
  twoStreams.file = DataFile(0x10000, 30);
  twoStreams.file.streamDirIcbLength = udf::kSector;
  twoStreams.file.streamDirIcbBlock = 3;
  twoStreams.hasStream = true;
  twoStreams.streamFids = udf::Concat({udf::ParentFid(kFileRsn), udf::NamedFid(u"one", 4, 31),
                                       udf::NamedFid(u"two", 5, 32)});
  twoStreams.stream = DataFile(0x10000, 31, 0x400);
  twoStreams.stream.icbFlags |= udf::kFlagStream;
  Record streamless = twoStreams;  // the entry names a stream directory the record lacks
  streamless.hasStream = false;
  udf::Bytes truncated = Record{DataFile(0, 30)}.Build();
  truncated.resize(SVG_ENTRY + 100);

  struct Case {
    const char* name;
    udf::Bytes bytes;
  };
  for (const Case& c : {Case{"chain", chain.Build()}, Case{"two streams", twoStreams.Build()},
                        Case{"no stream blocks", streamless.Build()}, Case{"truncated", truncated}}) {
    SCOPED_TRACE(c.name);
    PFCB file = nullptr;
    Outcome outcome = Salvaged(c.bytes, &file);
    EXPECT_FALSE(outcome.raised);
    EXPECT_FALSE(outcome.result);
    Reset();
  }
}

TEST_F(Salvage, SymbolicLinkWithoutComponents) {
  Record r;
  r.file = DataFile(0, 30);
  r.file.fileType = udf::kTypeSymlink;
  r.file.icbFlags = udf::kAdEmbedded;
  PFCB file = nullptr;
  EXPECT_TRUE(Salvaged(r.Build(), &file).result);
  ASSERT_NE(file->SymlinkTarget.Buffer, nullptr);
  EXPECT_EQ(file->SymlinkTarget.Length, 0);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
}

TEST_F(Salvage, BlocksAreTakenOnlyWithTheirTags) {
  // A file with a stream: the stream directory block, the stream's entry block and an AED block each
  // broken in turn (a zeroed block, a wrong tag) is refused; a stream directory entry that names a
  // stream directory of its own (itself) is built with that pointer ignored.
  Record r;
  r.file = DataFile(0x20000, 30);
  r.file.allocationDescriptors =
      udf::Concat({udf::LongAd(0x10000, 0x100, 1), udf::LongAd(2048, 9, 0, udf::kExtNextAed)});
  r.fileAeds = {udf::LongAd(0x10000, 0x200, 1)};
  r.file.streamDirIcbLength = udf::kSector;
  r.file.streamDirIcbBlock = 3;
  r.hasStream = true;
  r.streamFids = udf::Concat({udf::ParentFid(kFileRsn), udf::NamedFid(u"*ECC", 4, 31)});
  r.stream = DataFile(0x10000, 31, 0x400);
  r.stream.icbFlags |= udf::kFlagStream;
  const size_t aed = SVG_FILE_AEDS;
  const size_t streamDir = aed + udf::kSector;
  const size_t streamEntry = streamDir + udf::kSector;

  struct Case {
    const char* name;
    size_t block;  // the block broken
    bool zeroed;   // zeroed, or only its tag identifier changed
    std::string log;
  };
  const Case cases[] = {
      {"stream directory zeroed", streamDir, true, "Salvage record block at 8216 is not a valid descriptor (tag 0, expected 266)."},
      {"stream directory as an AED", streamDir, false, "(tag 258, expected 266)"},
      {"stream entry zeroed", streamEntry, true, "Salvage record block at 10264 is not a valid descriptor"},
      {"AED with a wrong tag", aed, false, "Salvage record block at 6168 is not a valid descriptor (tag 257, expected 258)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    udf::Bytes bytes = r.Build();
    if (c.zeroed) {
      std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(c.block), udf::kSector, 0);
    } else {
      udf::Bytes block(bytes.begin() + static_cast<ptrdiff_t>(c.block),
                       bytes.begin() + static_cast<ptrdiff_t>(c.block + udf::kSector));
      udf::FinishTag(block, c.block == aed ? udf::kTagFid : udf::kTagAed, 0);
      udf::PutBytes(bytes, c.block, block);
    }
    RestartLog(1);
    PFCB file = nullptr;
    Outcome outcome = Salvaged(bytes, &file);
    EXPECT_FALSE(outcome.raised);
    EXPECT_FALSE(outcome.result);
    EXPECT_TRUE(LogHas(StopLog(), c.log));
    Reset();
  }

  Record self = r;
  self.streamDir.streamDirIcbLength = udf::kSector;
  self.streamDir.streamDirIcbBlock = 3;
  RestartLog(1);
  PFCB file = nullptr;
  Outcome outcome = Salvaged(self.Build(), &file);
  ASSERT_FALSE(outcome.raised);
  EXPECT_TRUE(outcome.result);
  ASSERT_NE(file->StreamDcb, nullptr);
  EXPECT_NE(Child(file->StreamDcb, u"*ECC"), nullptr);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);  // the salvage never marks the volume
  EXPECT_TRUE(LogHas(StopLog(), "Stream directory ICB of a stream is ignored: $StreamDir (LBN=3)."));
}

}  // namespace
