// Building directory contents: a whole tree read from its descriptors, and the FID streams that stop
// the walk, mark the volume or are skipped.
#include <pthread.h>

#include "testing/entries_fixture.h"

using namespace jov::rwkudfsr::testing;

namespace {

class DirBuild : public EntriesVolume {
 protected:
  // The root's FID stream with the given entries behind its parent entry.
  BOOLEAN BuildRoot(const udf::Bytes& fids, BOOLEAN buildChildren = TRUE) {
    PDCB root = MakeRoot();
    PutDirectory(kRootRsn, udf::Concat({udf::ParentFid(kRootRsn), fids}));
    return YmfsInitializeDcb(Context(), Vcb(), root, nullptr, buildChildren, nullptr, FALSE);
  }
  std::vector<std::u16string> RootNames() {
    std::vector<std::u16string> names;
    for (PFCB child : Children(Vcb()->RootDcb)) names.push_back(Text(child->ExactCaseLongName));
    return names;
  }
};

TEST_F(DirBuild, TreeOfFilesDirectoriesStreamsAndLink) {
  // \docs\report.txt (with a stream "*ECC" holding 64 KiB), \docs\sub (empty), \link -> \docs\report.txt
  udf::Efe report = DataFile(5000, 20);
  report.objectSize = 5000 + 0x10000;
  report.icbFlags |= udf::kFlagArchive;
  report.modificationTime = {.year = 2026, .month = 12, .day = 14, .hour = 8, .utc = true};
  report.streamDirIcbLength = udf::kSector;
  report.streamDirIcbBlock = 6;
  udf::Efe streamDir;
  streamDir.fileType = udf::kTypeStreamDirectory;
  PutDirectory(6, udf::Concat({udf::ParentFid(4), udf::NamedFid(u"*ECC", 7, 21)}), streamDir);
  udf::Efe ecc = DataFile(0x10000, 21, 0x300);
  ecc.icbFlags |= udf::kFlagStream;
  PutEntry(7, ecc);
  PutEntry(4, report);
  PutDirectory(5, udf::ParentFid(3), udf::Efe{.uniqueId = 19});
  PutDirectory(3, udf::Concat({udf::ParentFid(kRootRsn), udf::NamedFid(u"report.txt", 4, 20),
                               udf::NamedFid(u"sub", 5, 19, udf::kCharDirectory)}),
               udf::Efe{.uniqueId = 17});
  udf::Efe link = DataFile(0, 18);
  link.fileType = udf::kTypeSymlink;
  link.icbFlags = udf::kAdEmbedded;
  link.allocationDescriptors = udf::Concat({udf::PathComponent(2), udf::PathComponent(5, u"docs"),
                                            udf::PathComponent(5, u"report.txt")});
  link.informationLength = link.objectSize = link.allocationDescriptors.size();
  PutEntry(8, link);

  ASSERT_TRUE(BuildRoot(udf::Concat({udf::NamedFid(u"docs", 3, 17, udf::kCharDirectory),
                                     udf::NamedFid(u"link", 8, 18)})));
  PDCB root = Vcb()->RootDcb;
  EXPECT_EQ(RootNames(), (std::vector<std::u16string>{u"docs", u"link"}));  // unique-ID order

  PDCB docs = Child(root, u"DOCS");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->FcbCondition, FcbGood);
  EXPECT_EQ(docs->FileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  PFCB file = Child(docs, u"report.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Header.FileSize.QuadPart, 5000);
  EXPECT_EQ(file->Header.AllocationSize.QuadPart, 0x10000);
  EXPECT_EQ(file->NamedStreamsSize, 0x10000u);
  EXPECT_EQ(file->FileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Runs(&file->ExtMcb, FALSE), (std::vector<std::array<ULONG, 5>>{{0, kPartitionStart + 0x100, 32, 0, 0}}));
  TIME_FIELDS fields{2026, 12, 14, 8, 0, 0, 0, 0};
  LARGE_INTEGER written;
  ASSERT_TRUE(RtlTimeFieldsToTime(&fields, &written));
  EXPECT_EQ(file->LastWriteTime.QuadPart, written.QuadPart);

  ASSERT_NE(file->StreamDcb, nullptr);
  EXPECT_TRUE(file->FcbState & FCB_STATE_HAS_STREAMS);
  PFCB stream = Child(file->StreamDcb, u"*ECC");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->MainFcb, file);
  EXPECT_EQ(stream->StreamIndex, 0u);
  EXPECT_TRUE(stream->FcbState & FCB_STATE_STREAM);
  EXPECT_EQ(stream->Header.FileSize.QuadPart, 0x10000);
  EXPECT_EQ(Runs(&stream->ExtMcb, FALSE), (std::vector<std::array<ULONG, 5>>{{0, kPartitionStart + 0x300, 32, 0, 0}}));

  PDCB sub = Child(docs, u"sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->FcbCondition, FcbGood);
  EXPECT_TRUE(Children(sub).empty());

  PFCB symlink = Child(root, u"link");
  ASSERT_NE(symlink, nullptr);
  EXPECT_EQ(Text(symlink->SymlinkTarget), u"\\docs\\report.txt");
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
}

TEST_F(DirBuild, StreamsOfAnAdMediumBecomeStreamEntries) {
  Vcb()->MountInfo.MediumType = YMFS_MEDIUM_TYPE_F2;
  PFCB main = FileWithStreams();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->StreamDcb, nullptr);
  EXPECT_EQ(main->StreamDirIcbLbn, 6u);
  std::vector<std::tuple<ULONG, std::u16string, ULONG, ULONG64, size_t>> entries;
  for (PLIST_ENTRY l = main->StreamEntryList.Flink; l != &main->StreamEntryList; l = l->Flink) {
    auto e = CONTAINING_RECORD(l, STREAM_ENTRY, Links);
    entries.emplace_back(e->StreamIndex, Text(e->Name), e->FeRsn, e->FileSize, Runs(&e->ExtMcb, FALSE).size());
  }
  EXPECT_EQ(entries, (std::vector<std::tuple<ULONG, std::u16string, ULONG, ULONG64, size_t>>{
                         {0, u"one", 7, 0x10000, 1}, {1, u"two", 8, 0x20000, 1}}));
}

TEST_F(DirBuild, ChildrenWithoutTheBuildFlagAreNotRead) {
  PutEntry(4, DataFile(4096, 20));
  ASSERT_TRUE(BuildRoot(udf::Concat({udf::NamedFid(u"f", 4, 20), udf::NamedFid(u"d", 5, 21, udf::kCharDirectory)}),
                        FALSE));
  for (PFCB child : Children(Vcb()->RootDcb)) EXPECT_EQ(child->FcbCondition, FcbNeedsToBeInitialized);
  EXPECT_EQ(DiscReads().size(), 2u);  // the root's own entry and its FID stream only
}

TEST_F(DirBuild, SkippedAndDroppedEntries) {
  // Only the parent; a deleted FID; a name with compression ID 254; a child whose entry is bad.
  udf::Bytes odd = udf::NamedFid(u"x", 4, 22);
  odd[38] = 254;
  udf::FinishTag(odd, udf::kTagFid, 0);
  PutEntry(4, DataFile(4096, 20));
  PutEntry(5, DataFile(4096, 21));
  udf::Bytes badEntry = DataFile(4096, 23).Build(6);
  badEntry[0] = 7;  // not an entry
  disc_.Put(6, badEntry);
  // Only the lines checked: each read's own lines would fill the log's queue.
  RestartLog(1);
  ASSERT_TRUE(BuildRoot(udf::Concat({udf::NamedFid(u"gone", 5, 21, udf::kCharDeleted), odd,
                                     udf::NamedFid(u"kept", 4, 20), udf::NamedFid(u"bad", 6, 23)})));
  EXPECT_EQ(RootNames(), (std::vector<std::u16string>{u"kept"}));
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);  // from the bad entry
  EXPECT_TRUE(LogHas(StopLog(), "Invalid Compression ID(0x000000FE) on exist FID."));
}

// Names that give no character (no identifier at all, or the compression ID alone) skip their entry
// with a line, the folder's other entries stay; a 16-bit name of an odd byte count is read.
TEST_F(DirBuild, AnEntryWhoseNameCannotBeReadIsSkipped) {
  auto withIdentifier = [](udf::Bytes identifier, uint32_t block, uint32_t uniqueId) {
    udf::Fid f;
    f.identifier = std::move(identifier);
    f.icbBlock = block;
    f.uniqueId = uniqueId;
    return f.Build(0);
  };
  PutEntry(4, DataFile(4096, 20));
  PutEntry(5, DataFile(4096, 21));
  PutEntry(6, DataFile(4096, 22));
  PutEntry(7, DataFile(4096, 23));
  RestartLog(1);
  ASSERT_TRUE(BuildRoot(udf::Concat({withIdentifier({}, 5, 21), withIdentifier({16}, 6, 22),
                                     udf::NamedFid(u"kept", 4, 20), withIdentifier({16, 0x00, 0x41, 0x42}, 7, 23)})));
  EXPECT_EQ(RootNames(), (std::vector<std::u16string>{u"kept", u"A\u4200"}));
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
  const auto log = StopLog();
  EXPECT_TRUE(LogHas(log, "Unreadable file identifier (L_FI=0) on exist FID"));
  EXPECT_TRUE(LogHas(log, "Unreadable file identifier (L_FI=1) on exist FID"));
}

TEST_F(DirBuild, OnlyTheParentEntry) {
  EXPECT_TRUE(BuildRoot({}));
  EXPECT_TRUE(Children(Vcb()->RootDcb).empty());
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
}

TEST_F(DirBuild, BrokenFidStreams) {
  udf::Bytes metadata = udf::NamedFid(u"m", 4, 20, udf::kCharMetadata);
  udf::Bytes compression = udf::NamedFid(u"c", 4, 20);
  compression[38] = 9;
  udf::FinishTag(compression, udf::kTagFid, 0);
  udf::Bytes crc = udf::NamedFid(u"k", 4, 20);
  crc[39] ^= 1;
  udf::Bytes overrun = udf::NamedFid(u"o", 4, 20);
  overrun[19] = 200;  // L_FI beyond the data
  struct Case {
    const char* name;
    udf::Bytes tail;  // after the parent entry and one good file
    ULONG mountStatus;
    bool raw;
  };
  const Case cases[] = {
      {"trailing zeros read as a FID", udf::Bytes(60), 0x80000500, false},
      {"overrun", overrun, 0x80000500, false},
      {"crc", crc, 0x80000500, false},
      {"metadata characteristic", metadata, 0x80000100, true},
      {"unknown compression", compression, 0x80000100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vcb()->MountInfo = {};
    PutEntry(4, DataFile(4096, 20));
    EXPECT_FALSE(BuildRoot(udf::Concat({udf::NamedFid(u"good", 4, 20), c.tail})));
    EXPECT_EQ(Vcb()->MountInfo.MountStatus, c.mountStatus);
    EXPECT_EQ(Vcb()->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW, c.raw);
    EXPECT_EQ(RootNames(), (std::vector<std::u16string>{u"good"}));  // built before the break, kept
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(DirBuild, UnreadableOrShortFidStreams) {
  // The FIDs cannot be read: kept empty, read-only.
  PDCB root = MakeRoot();
  udf::Efe efe;
  efe.fileType = udf::kTypeDirectory;
  efe.informationLength = efe.objectSize = 40;
  const ULONG unreadable = PutFids(udf::Bytes(40, 0));
  efe.allocationDescriptors = udf::ShortAd(40, unreadable);
  FailReads(kMainLsn + unreadable);
  FailReads(kMirrorLsn + unreadable);
  PutEntry(kRootRsn, efe);
  EXPECT_TRUE(YmfsInitializeDcb(Context(), Vcb(), root, nullptr, TRUE, nullptr, FALSE));
  EXPECT_TRUE(Children(root).empty());
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
  ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
  Vcb()->RootDcb = nullptr;

  // The entry records more FID bytes than the stream holds.
  Vcb()->MountInfo = {};
  root = MakeRoot();
  udf::Bytes fids = udf::ParentFid(kRootRsn);
  efe.informationLength = efe.objectSize = fids.size() + 40;
  efe.allocationDescriptors = udf::ShortAd(static_cast<uint32_t>(fids.size() + 40), PutFids(fids));
  PutEntry(kRootRsn, efe);
  EXPECT_FALSE(YmfsInitializeDcb(Context(), Vcb(), root, nullptr, TRUE, nullptr, FALSE));
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
}

TEST_F(DirBuild, NameCollisionWithoutTranslationLeavesTheSecondOut) {
  PutEntry(4, DataFile(4096, 20));
  PutEntry(5, DataFile(4096, 21));
  EXPECT_TRUE(BuildRoot(udf::Concat({udf::NamedFid(u"Same", 4, 20), udf::NamedFid(u"SAME", 5, 21)})));
  EXPECT_EQ(RootNames(), (std::vector<std::u16string>{u"Same"}));
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
}

TEST_F(DirBuild, FailingChildFailsTheBuild) {
  udf::Efe sizes = DataFile(4096, 20);
  sizes.objectSize = 100;  // information length above object size
  PutEntry(4, sizes);
  EXPECT_FALSE(BuildRoot(udf::NamedFid(u"f", 4, 20)));
  EXPECT_TRUE(Children(Vcb()->RootDcb).empty());
}

TEST_F(DirBuild, DirectoryCyclesMarkTheVolumeRaw) {
  // The directory at sector 3 names itself, or the root, as a subdirectory.
  for (uint32_t target : {3u, uint32_t{kRootRsn}}) {
    SCOPED_TRACE(target);
    Vcb()->MountInfo = {};
    RestartLog(1);
    PutDirectory(3, udf::Concat({udf::ParentFid(kRootRsn), udf::NamedFid(u"again", target, 18, udf::kCharDirectory)}),
                 udf::Efe{.uniqueId = 17});
    EXPECT_FALSE(BuildRoot(udf::NamedFid(u"loop", 3, 17, udf::kCharDirectory)));
    EXPECT_EQ(Vcb()->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000100u);
    EXPECT_TRUE(LogHas(StopLog(), target == 3 ? "Directory cycle: \\loop names the directory \\loop (RSN=3"
                                              : "Directory cycle: \\loop names the directory \\ (RSN=1"));
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }

  // Built one directory at a time (on open), the cycle is refused when the looping directory is read.
  Vcb()->MountInfo = {};
  ASSERT_TRUE(BuildRoot(udf::NamedFid(u"loop", 3, 17, udf::kCharDirectory), FALSE));
  PDCB loop = Child(Vcb()->RootDcb, u"loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_FALSE(YmfsInitializeDcb(Context(), Vcb(), loop, nullptr, FALSE, nullptr, FALSE));
  EXPECT_TRUE(Children(loop).empty());
  EXPECT_EQ(Vcb()->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

TEST_F(DirBuild, AStreamHasNoStreamDirectory) {
  // The stream directory's entry names itself as its stream directory, and so does its stream "one".
  udf::Efe file = DataFile(4096, 20);
  file.streamDirIcbLength = udf::kSector;
  file.streamDirIcbBlock = 6;
  udf::Efe streamDir;
  streamDir.fileType = udf::kTypeStreamDirectory;
  streamDir.streamDirIcbLength = udf::kSector;
  streamDir.streamDirIcbBlock = 6;
  PutDirectory(6, udf::Concat({udf::ParentFid(4), udf::NamedFid(u"one", 7, 21)}), streamDir);
  udf::Efe stream = DataFile(0x10000, 21, 0x700);
  stream.icbFlags |= udf::kFlagStream;
  stream.streamDirIcbLength = udf::kSector;
  stream.streamDirIcbBlock = 6;
  PutEntry(7, stream);
  PutEntry(4, file);
  RestartLog(1);
  ASSERT_TRUE(BuildRoot(udf::NamedFid(u"f", 4, 20)));
  PFCB main = Child(Vcb()->RootDcb, u"f");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(main->StreamDcb, nullptr);
  std::vector<PFCB> streams = Children(main->StreamDcb);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]->StreamDcb, nullptr);
  EXPECT_FALSE(streams[0]->FcbState & FCB_STATE_HAS_STREAMS);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);  // read-only
  const auto lines = StopLog();
  EXPECT_TRUE(LogHas(lines, "Stream directory ICB of a stream is ignored: $StreamDir (LBN=6)."));
  EXPECT_TRUE(LogHas(lines, "Stream directory ICB of a stream is ignored: one (LBN=6)."));
}

TEST_F(DirBuild, ABadFirstStreamLeavesTheGoodSecond) {
  // "bad" names an unrecorded sector; "good" is a stream. The directory keeps "good" and goes with its
  // main file; nothing is left behind (the leak check sees every node freed).
  for (bool adMedium : {false, true}) {
    SCOPED_TRACE(adMedium);
    Vcb()->MountInfo = {};
    Vcb()->MountInfo.MediumType = adMedium ? YMFS_MEDIUM_TYPE_F2 : 0;
    udf::Efe file = DataFile(4096, 20);
    file.streamDirIcbLength = udf::kSector;
    file.streamDirIcbBlock = 6;
    udf::Efe streamDir;
    streamDir.fileType = udf::kTypeStreamDirectory;
    PutDirectory(6, udf::Concat({udf::ParentFid(4), udf::NamedFid(u"bad", 90, 21), udf::NamedFid(u"good", 8, 22)}),
                 streamDir);
    udf::Efe good = DataFile(0x10000, 22, 0x800);
    good.icbFlags |= udf::kFlagStream;
    PutEntry(8, good);
    PutEntry(4, file);
    ASSERT_TRUE(BuildRoot(udf::NamedFid(u"f", 4, 20)));
    PFCB main = Child(Vcb()->RootDcb, u"f");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->FcbState & FCB_STATE_HAS_STREAMS);
    if (adMedium) {
      EXPECT_EQ(main->StreamDcb, nullptr);  // detached: the stream lives on as a StreamEntry
      ASSERT_FALSE(IsListEmpty(&main->StreamEntryList));
      EXPECT_EQ(Text(CONTAINING_RECORD(main->StreamEntryList.Flink, STREAM_ENTRY, Links)->Name), u"good");
    } else {
      ASSERT_NE(main->StreamDcb, nullptr);
      EXPECT_FALSE(main->StreamDcb->FcbState & FCB_STATE_BAD);
      std::vector<PFCB> streams = Children(main->StreamDcb);
      ASSERT_EQ(streams.size(), 1u);
      EXPECT_EQ(Text(streams[0]->ExactCaseLongName), u"good");
      EXPECT_EQ(streams[0]->MainFcb, main);
    }
    ASSERT_TRUE(YmfsTearDownFcbTree(Context(), Vcb()));
    Vcb()->RootDcb = nullptr;
  }
}

TEST_F(DirBuild, AFailingSubdirectoryGoesWithItsChildren) {
  // "sub" creates "kept" and "inner" and then meets a broken FID: it is deleted with both, and what it
  // created is freed (the leak check sees it).
  udf::Bytes crc = udf::NamedFid(u"k", 4, 20);
  crc[39] ^= 1;
  PutEntry(4, DataFile(4096, 20));
  PutDirectory(5, udf::ParentFid(3), udf::Efe{.uniqueId = 19});
  PutDirectory(3, udf::Concat({udf::ParentFid(kRootRsn), udf::NamedFid(u"kept", 4, 20),
                               udf::NamedFid(u"inner", 5, 19, udf::kCharDirectory), crc}),
               udf::Efe{.uniqueId = 17});
  EXPECT_FALSE(BuildRoot(udf::NamedFid(u"sub", 3, 17, udf::kCharDirectory)));
  EXPECT_TRUE(Children(Vcb()->RootDcb).empty());
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0x80000500u);
}

// A tree deeper than any stack could hold by recursion, built on a thread whose stack is a fraction of
// what one level per frame would need.
class DeepTree : public DirBuild {
 protected:
  static constexpr ULONG kDepth = 10000;
  // The entries in the first kDepth + 8 sectors, the FID streams after them.
  DeepTree() {
    disc_ = udf::MetadataDisc{kPartitionStart, {{0, 0x10000, 2 * kDepth + 16}}, {}};
    nextFidsRsn_ = kDepth + 8;
  }

  template <typename Call>
  static void OnSmallStack(Call call) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* c) -> void* {
                    (*static_cast<Call*>(c))();
                    return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
  }
  static constexpr size_t kStack = 512 * 1024;
};

TEST_F(DeepTree, TenThousandLevelsBuildWithinASmallStack) {
  // Directory i (at sector i + 2) holds "d", directory i + 1; the last is empty.
  for (ULONG i = 0; i < kDepth; ++i) {
    const ULONG rsn = i + 2;
    udf::Bytes fids = udf::ParentFid(rsn - 1);
    if (i + 1 < kDepth) fids = udf::Concat({fids, udf::NamedFid(u"d", rsn + 1, rsn + 1, udf::kCharDirectory)});
    PutDirectory(rsn, fids, udf::Efe{.uniqueId = rsn});
  }
  RestartLog(1);
  BOOLEAN built = FALSE;
  OnSmallStack([&] { built = BuildRoot(udf::NamedFid(u"d", 2, 2, udf::kCharDirectory)); });
  EXPECT_TRUE(built);
  ULONG depth = 0;
  for (PDCB dcb = Vcb()->RootDcb; !Children(dcb).empty(); dcb = Children(dcb).front()) {
    EXPECT_EQ(dcb->FcbCondition, FcbGood);
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(Vcb()->MountInfo.MountStatus, 0u);
  // Deleting the top directory takes the whole chain with it, also on the small stack.
  OnSmallStack([&] {
    PFCB top = Children(Vcb()->RootDcb).front();
    YmfsDeleteFcb(Context(), &top, FALSE, FALSE);
  });
  EXPECT_TRUE(Children(Vcb()->RootDcb).empty());
}

}  // namespace
