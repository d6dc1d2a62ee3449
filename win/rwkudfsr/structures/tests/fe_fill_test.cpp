// Filling an FCB from its Extended File Entry: sizes, permissions and attributes, times, unique IDs,
// allocation descriptors and their extent descriptors, hash extended attributes and symbolic links.
#include "testing/entries_fixture.h"
#include "structures/metadata_map.h"

using namespace jov::rwkudfsr::testing;

namespace {

constexpr ULONG kFileRsn = 2;
constexpr ULONG kAedRsn = 9;

class FeFill : public EntriesVolume {
 protected:
  // Creates the file "f" for the entry and fills it from the entry's bytes.
  Outcome Fill(const udf::Efe& efe, PFCB* file = nullptr) {
    PFCB node = UnreadFile(kFileRsn, efe);
    if (file) *file = node;
    udf::Bytes bytes = efe.Build(kFileRsn);
    bytes.resize(std::max<size_t>(bytes.size(), udf::kSector));
    return Run([&] { return YmfsInitializeFcbOrDcbByFe(Context(), Vcb(), node, bytes.data() + 16, nullptr, FALSE); });
  }
  PFCB Filled(const udf::Efe& efe) {
    PFCB file = nullptr;
    Outcome outcome = Fill(efe, &file);
    EXPECT_FALSE(outcome.raised);
    EXPECT_TRUE(outcome.result);
    return file;
  }
  static std::vector<std::pair<USHORT, udf::Bytes>> Hashes(PFCB file) {
    std::vector<std::pair<USHORT, udf::Bytes>> hashes;
    for (PLIST_ENTRY l = file->HashEaList.Flink; l != &file->HashEaList; l = l->Flink) {
      auto e = CONTAINING_RECORD(l, FILE_HASH_ENTRY, Links);
      hashes.push_back({e->HashType, udf::Bytes(e->Hash, e->Hash + e->HashLength)});
    }
    return hashes;
  }
};

TEST_F(FeFill, NamedStreamsSizeFromObjectSize) {
  struct Case {
    uint64_t objectSize;
    BOOLEAN result;
    ULONG64 namedStreams;
  };
  for (const Case& c : {Case{1000, TRUE, 0}, Case{5000, TRUE, 4000}, Case{999, FALSE, 0}}) {
    SCOPED_TRACE(c.objectSize);
    udf::Efe efe = DataFile(1000, 16);
    efe.objectSize = c.objectSize;
    PFCB file = nullptr;
    Outcome outcome = Fill(efe, &file);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result) {
      EXPECT_EQ(file->NamedStreamsSize, c.namedStreams);
    }
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeFill, PermissionsBecomeAttributes) {
  struct Case {
    uint8_t fileType;
    uint32_t permissions;
    uint16_t flags;
    uint8_t characteristics;
    ULONG expectedPermissions;
    ULONG expectedAttributes;
  };
  const Case cases[] = {
      {udf::kTypeFile, 0x7FFF, 0, 0, 0x7FFF, 0},
      {udf::kTypeFile, 0x14A5, 0, 0, 0x14A5, FILE_ATTRIBUTE_READONLY},
      {udf::kTypeFile, 0x7FFE, 0, 0, 0x7BDE, 0},
      {udf::kTypeFile, 0x7FDE, 0, 0, 0x7BDE, 0},  // owner execute only: lost
      {udf::kTypeFile, 0x7FFF, udf::kFlagArchive | udf::kFlagSystem, udf::kCharHidden, 0x7FFF,
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions);
    udf::Efe efe = DataFile(0, 16);
    efe.fileType = c.fileType;
    efe.permissions = c.permissions;
    efe.icbFlags |= c.flags;
    PutEntry(kFileRsn, efe);
    PDCB root = RootWith({udf::NamedFid(u"f", kFileRsn, 16, c.characteristics)});
    PFCB file = Child(root, u"f");
    ASSERT_TRUE(YmfsInitializeFcb(Context(), Vcb(), file, nullptr, FALSE));
    EXPECT_EQ(file->Permissions, c.expectedPermissions);
    EXPECT_EQ(file->FileAttributes, c.expectedAttributes);
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeFill, DirectoryWithoutExecuteGainsIt) {
  udf::Efe dir;
  dir.permissions = 0x7FFF & ~0x421u;
  PutDirectory(3, udf::ParentFid(kRootRsn), dir);
  PDCB root = RootWith({udf::NamedFid(u"d", 3, 16, udf::kCharDirectory)});
  PDCB d = Child(root, u"d");
  ASSERT_TRUE(YmfsInitializeDcb(Context(), Vcb(), d, nullptr, TRUE, nullptr, FALSE));
  EXPECT_EQ(d->Permissions, 0x7FFFu);
  EXPECT_EQ(d->FileAttributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FeFill, TimesUniqueIdAndOrder) {
  udf::Efe efe = DataFile(0, 0x1234567890);
  efe.creationTime = {.year = 2025, .month = 3, .day = 4, .hour = 9, .minute = 0, .second = 0, .zoneMinutes = 540};
  efe.modificationTime = {.year = 2025, .month = 3, .day = 5, .utc = true};
  efe.accessTime.month = 2;
  efe.accessTime.day = 30;  // no such day: the field keeps its value
  PFCB file = Filled(efe);
  TIME_FIELDS fields{2025, 3, 4, 0, 0, 0, 0, 0};  // 09:00 at +540 is 00:00 UTC
  LARGE_INTEGER expected;
  ASSERT_TRUE(RtlTimeFieldsToTime(&fields, &expected));
  EXPECT_EQ(file->CreationTime.QuadPart, expected.QuadPart);
  fields = {2025, 3, 5, 0, 0, 0, 0, 0};
  ASSERT_TRUE(RtlTimeFieldsToTime(&fields, &expected));
  EXPECT_EQ(file->LastWriteTime.QuadPart, expected.QuadPart);
  EXPECT_EQ(file->LastAccessTime.QuadPart, 0);
  EXPECT_EQ(file->UniqueID, 0x1234567890u);
  EXPECT_EQ(Vcb()->FileUniqueID, 0x1234567890u);
}

TEST_F(FeFill, LongAdsBecomeBlockModeRuns) {
  for (uint16_t partition : {1, 3}) {
    SCOPED_TRACE(partition);
    udf::Efe efe = DataFile(0x18000, 16);
    efe.allocationDescriptors = udf::LongAd(0x18000, 0x100, partition);
    PFCB file = Filled(efe);
    EXPECT_EQ(Runs(&file->ExtMcb, FALSE),
              (std::vector<std::array<ULONG, 5>>{{0, kPartitionStart + 0x100, 64, 0, partition - 1u}}));
    EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0x20000);
    EXPECT_EQ(file->FcbCondition, FcbGood);
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeFill, ZeroLengthShortAdEndsTheArea) {
  udf::Efe efe;
  efe.allocationDescriptors = udf::Concat({udf::ShortAd(0, 0), udf::ShortAd(4096, 7)});
  PFCB file = Filled(efe);
  EXPECT_TRUE(Runs(&file->ExtMcb, TRUE).empty());
  EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0);
}

TEST_F(FeFill, PartialExtentFollowedByAnotherIsCorrupt) {
  udf::Efe efe = DataFile(3000 + 65536, 16);
  efe.allocationDescriptors = udf::Concat({udf::LongAd(3000, 0x100, 1), udf::LongAd(65536, 0x200, 1)});
  Outcome outcome = Fill(efe);
  EXPECT_TRUE(outcome.raised);
  EXPECT_EQ(outcome.status, STATUS_FILE_CORRUPT_ERROR);
}

TEST_F(FeFill, DescriptorsThatRaise) {
  struct Case {
    const char* name;
    uint8_t fileType;
    udf::Bytes descriptor;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"recorded extent in the metadata partition", udf::kTypeFile, udf::LongAd(0x10000, 3, 0), STATUS_FILE_CORRUPT_ERROR},
      {"directory extent in another partition", udf::kTypeDirectory, udf::LongAd(0x10000, 0x100, 1),
       STATUS_FILE_CORRUPT_ERROR},
      {"empty directory extent in another partition", udf::kTypeDirectory, udf::LongAd(0, 0x100, 1),
       STATUS_FILE_CORRUPT_ERROR},
      {"run off a recording unit boundary", udf::kTypeFile, udf::LongAd(0x10000, 0x101, 1), STATUS_FILE_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    udf::Efe efe = DataFile(0x10000, 16);
    efe.fileType = c.fileType;
    efe.allocationDescriptors = c.descriptor;
    PFCB node = nullptr;
    if (c.fileType == udf::kTypeDirectory) {
      PutEntry(kFileRsn, efe);
      node = Child(RootWith({udf::NamedFid(u"d", kFileRsn, 16, udf::kCharDirectory)}), u"d");
    } else {
      node = UnreadFile(kFileRsn, efe);
    }
    udf::Bytes bytes = efe.Build(kFileRsn);
    bytes.resize(udf::kSector);
    Outcome outcome =
        Run([&] { return YmfsInitializeFcbOrDcbByFe(Context(), Vcb(), node, bytes.data() + 16, nullptr, FALSE); });
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeFill, DataLongerThanTheFileIsCutToItsAllocation) {
  udf::Efe efe = DataFile(8192, 16);
  efe.allocationDescriptors = udf::LongAd(10240, 0x100, 1);
  PFCB file = Filled(efe);
  EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0x10000);
  EXPECT_EQ(YmfsMcbGetMappedLength(&file->ExtMcb, FALSE), 32u);
  EXPECT_TRUE(LogHas(StopLog(), "YQE-5539 workaround."));
}

TEST_F(FeFill, DataShorterThanTheFileEmptiesIt) {
  udf::Efe efe = DataFile(0x20000, 16);
  efe.allocationDescriptors = udf::LongAd(0x10000, 0x100, 1);
  PFCB file = Filled(efe);
  EXPECT_EQ(file->Header.FileSize.QuadPart, 0);
  EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0);
  EXPECT_TRUE(Runs(&file->ExtMcb, FALSE).empty());
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
}

TEST_F(FeFill, DescriptorAreaTooLargeMakesTheFileUnsupported) {
  udf::Efe efe = DataFile(0x10000, 16);
  efe.extendedAttributes = udf::Concat({udf::EaHeader(24, 1800), udf::GenericEa(1, udf::Bytes(1776 - 12))});
  efe.allocationDescriptors = udf::Concat({udf::LongAd(0x10000, 0x100, 1), udf::Bytes(24)});
  PFCB file = nullptr;
  PutEntry(kFileRsn, efe);
  udf::Bytes bytes = efe.Build(kFileRsn);  // 2056 bytes: the entry's block holds 2048 of them
  file = UnreadFile(kFileRsn, efe);
  bytes.resize(udf::kSector);
  EXPECT_TRUE(YmfsInitializeFcbOrDcbByFe(Context(), Vcb(), file, bytes.data() + 16, nullptr, FALSE));
  EXPECT_TRUE(file->FcbState & FCB_STATE_UNSUPPORTED);
  EXPECT_EQ(file->FcbCondition, FcbGood);
  EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
}

TEST_F(FeFill, AllocationExtentDescriptorsContinueTheRuns) {
  udf::Efe efe = DataFile(0x30000, 16);
  efe.allocationDescriptors = udf::Concat(
      {udf::LongAd(0x10000, 0x100, 1), udf::LongAd(2048, kAedRsn, 0, udf::kExtNextAed)});
  disc_.Put(kAedRsn, udf::Aed(udf::LongAd(0x20000, 0x200, 2), kAedRsn));
  PFCB file = Filled(efe);
  EXPECT_EQ(Runs(&file->ExtMcb, FALSE),
            (std::vector<std::array<ULONG, 5>>{{0, kPartitionStart + 0x100, 32, 0, 0},
                                               {32, kPartitionStart + 0x200, 64, 0, 1}}));
  EXPECT_EQ(Runs(&file->AllocMcb, TRUE), (std::vector<std::array<ULONG, 5>>{{0, kAedRsn, 1, 0, 0}}));
  EXPECT_EQ(file->FirstAedRsn, kAedRsn);
  EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0x30000);
}

TEST_F(FeFill, MalformedAllocationExtentDescriptorMakesTheFileUnsupported) {
  struct Case {
    const char* name;
    udf::Bytes aed;
  };
  udf::Bytes badTag = udf::Aed(udf::LongAd(0x20000, 0x200, 1), kAedRsn);
  badTag[0] = 7;
  udf::Bytes longList = udf::Aed(udf::LongAd(0x20000, 0x200, 1), kAedRsn);
  udf::Put32(longList, 20, 4000);  // more descriptors than the extent holds
  udf::Bytes badCrc = udf::Aed(udf::LongAd(0x20000, 0x200, 1), kAedRsn);
  badCrc[30] ^= 1;
  for (const Case& c : {Case{"tag", badTag}, Case{"length", longList}, Case{"crc", badCrc}}) {
    SCOPED_TRACE(c.name);
    Vcb()->MountInfo = {};
    disc_.Put(kAedRsn, c.aed);
    udf::Efe efe = DataFile(0x30000, 16);
    efe.allocationDescriptors =
        udf::Concat({udf::LongAd(0x10000, 0x100, 1), udf::LongAd(2048, kAedRsn, 0, udf::kExtNextAed)});
    PFCB file = Filled(efe);
    EXPECT_TRUE(file->FcbState & FCB_STATE_UNSUPPORTED);
    EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0);
    EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeFill, HashAttributes) {
  const udf::Bytes hashA{1, 2, 3, 4, 5};
  const udf::Bytes hashB(32, 0xAB);
  udf::Bytes badChecksum = udf::HashEa(3, hashA);
  badChecksum[48] ^= 1;
  udf::Bytes zeroLength = udf::GenericEa(1, udf::Bytes(8));
  udf::Put32(zeroLength, 8, 0);  // an attribute length that would never advance the walk
  struct Case {
    const char* name;
    udf::Bytes attributes;
    uint32_t location;
    size_t entries;
    ULONG mountStatus;
  };
  const Case cases[] = {
      {"one", udf::HashEa(3, hashA), 24, 1, 0},
      {"two", udf::Concat({udf::HashEa(3, hashA), udf::HashEa(4, hashB)}), 24, 2, 0x80000100},
      {"checksum", badChecksum, 24, 0, 0x80000100},
      {"other identifier", udf::HashEa(3, hashA, "*Other"), 24, 0, 0x80000100},
      {"other type", udf::GenericEa(1, udf::Bytes(20)), 24, 0, 0x80000100},
      {"zero length", udf::Concat({zeroLength, udf::HashEa(3, hashA)}), 24, 0, 0x80000100},
      {"location past the area", udf::HashEa(3, hashA), 4000, 0, 0x80000100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vcb()->MountInfo = {};
    udf::Efe efe = DataFile(0, 16);
    efe.extendedAttributes = udf::Concat({udf::EaHeader(c.location, 0), c.attributes});
    PFCB file = Filled(efe);
    auto hashes = Hashes(file);
    ASSERT_EQ(hashes.size(), c.entries);
    if (c.entries) {
      EXPECT_EQ(hashes[0], (std::pair<USHORT, udf::Bytes>{3, hashA}));
    }
    if (c.entries > 1) {
      EXPECT_EQ(hashes[1], (std::pair<USHORT, udf::Bytes>{4, hashB}));
    }
    EXPECT_EQ(Vcb()->MountInfo.MountStatus, c.mountStatus);
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeFill, SymbolicLinkTargets) {
  udf::Bytes pastEnd = udf::PathComponent(5, u"abc");
  pastEnd[1] = 40;  // L_CI beyond the descriptor area
  struct Case {
    const char* name;
    udf::Bytes components;
    std::u16string target;
    bool marked;
  };
  const Case cases[] = {
      {"rooted", udf::Concat({udf::PathComponent(2), udf::PathComponent(5, u"a"), udf::PathComponent(5, u"b")}),
       u"\\a\\b", false},
      {"relative", udf::Concat({udf::PathComponent(4), udf::PathComponent(3), udf::PathComponent(5, u"x")}),
       u".\\..\\x", false},
      {"unknown type", udf::Concat({udf::PathComponent(6), udf::PathComponent(5, u"x")}), u"", true},
      {"past the area", pastEnd, u"", true},
      {"backslash inside a name", udf::PathComponent(5, u"..\\..\\etc"), u"", true},
      {"drive inside a name", udf::Concat({udf::PathComponent(5, u"C:"), udf::PathComponent(5, u"x")}), u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vcb()->MountInfo = {};
    udf::Efe efe = DataFile(0, 16);
    efe.fileType = udf::kTypeSymlink;
    efe.icbFlags = udf::kAdEmbedded;
    efe.informationLength = efe.objectSize = c.components.size();
    efe.allocationDescriptors = c.components;
    PFCB file = Filled(efe);
    EXPECT_EQ(Text(file->SymlinkTarget), c.target);
    EXPECT_EQ(file->Header.FileSize.QuadPart, 0);
    EXPECT_EQ(Vcb()->MountInfo.MountStatus, c.marked ? 0x80000100u : 0u);
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(FeFill, EntryLimitsFailTheFill) {
  // Descriptors longer than the rest of the entry, and unsupported descriptor types.
  udf::Efe overlong = DataFile(0x10000, 16);
  overlong.allocationDescriptors = udf::Concat({overlong.allocationDescriptors, udf::Bytes(100)});
  udf::Bytes bytes = overlong.Build(kFileRsn);
  PFCB file = UnreadFile(kFileRsn, overlong, 300);  // the entry is recorded as 300 bytes long
  bytes.resize(udf::kSector);
  EXPECT_FALSE(YmfsInitializeFcbOrDcbByFe(Context(), Vcb(), file, bytes.data() + 16, nullptr, FALSE));
  ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
  Vcb()->RootDcb = nullptr;

  udf::Efe extended = DataFile(0, 16);
  extended.icbFlags = udf::kAdExtended;
  EXPECT_FALSE(Fill(extended).result);
}

}  // namespace
