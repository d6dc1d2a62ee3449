// File Identifier Descriptors: the bytes of single FIDs, the sizes of directories, inline and outline
// FIDs read back by the directory reader, stream directories and the stream queries.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "metadata_writer/fid_images.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "testing/entries_fixture.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/fid_decoder.h"

namespace jov::rwkudfsr::testing {
namespace {

class FidImages : public EntriesVolume {
 protected:
  void SetUp() override {
    EntriesVolume::SetUp();
    tree_.Vcb()->TagSerialNumber = 9;
    tree_.Root()->FeRsn = kRootRsn;
  }
  void TearDown() override {
    YmfsFreeSpaceEntryList(&treeContext_, tree_.Vcb(), &tree_.Vcb()->MetaImageSpaceList);
    EntriesVolume::TearDown();
  }
  PFCB Child(PDCB parent, bool directory, ULONG64 uniqueId, const std::u16string& name, ULONG feRsn) {
    PFCB fcb = directory ? tree_.Dir(parent, uniqueId) : tree_.File(parent, uniqueId);
    names_.Set(fcb, name);
    fcb->FeRsn = feRsn;
    fcb->FileCharacteristics = directory ? 0x02 : 0;
    return fcb;
  }
  // The directory's FIDs as the directory reader builds children from them: name, FeRsn, unique ID.
  std::vector<std::tuple<std::u16string, ULONG, ULONG64>> ReadBack(const std::vector<UCHAR>& fids) {
    PDCB root = MakeRoot();
    PutDirectory(kRootRsn, udf::Bytes(fids.begin(), fids.end()));
    EXPECT_TRUE(YmfsInitializeDcb(Context(), Vcb(), root, nullptr, FALSE, nullptr, FALSE));
    std::vector<std::tuple<std::u16string, ULONG, ULONG64>> children;
    for (PFCB child : Children(root)) children.emplace_back(Text(child->ExactCaseLongName), child->FeRsn, child->UniqueID);
    return children;
  }

  FcbTree tree_;
  IRP_CONTEXT treeContext_ = tree_.Context();
  Names names_;
};

TEST_F(FidImages, OneFidByteByByte) {
  PDCB dir = Child(tree_.Root(), true, 0x1234567890, u"dir", 12);
  PFCB ascii = Child(dir, false, 0x77, u"abc.txt", 13);
  PFCB wide = Child(dir, false, 0x78, u"caf\u00e9", 14);
  UCHAR buffer[YMFS_MAX_FID_SIZE];
  std::memset(buffer, 0xEE, sizeof(buffer));

  struct Case {
    const char* name;
    PFCB fcb;
    BOOLEAN parent;
    UCHAR characteristics;
    ULONG icb;
    ULONG uniqueId;
    std::vector<UCHAR> identifier;
  };
  const Case cases[] = {
      {"the root's parent entry names the root", tree_.Root(), TRUE, 0x0A, kRootRsn, 0, {}},
      {"a directory's parent entry", dir, TRUE, 0x0A, 12, 0x34567890, {}},
      {"compression 8", ascii, FALSE, 0, 13, 0x77, {8, 'a', 'b', 'c', '.', 't', 'x', 't'}},
      {"one wide character: compression 16", wide, FALSE, 0, 14, 0x78, {16, 0, 'c', 0, 'a', 0, 'f', 0, 0xE9}},
      {"a subdirectory keeps its characteristics", dir, FALSE, 0x02, 12, 0x34567890, {8, 'd', 'i', 'r'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(buffer, 0xEE, sizeof(buffer));
    const ULONG size = YmfsMakeFidFromFcb(&treeContext_, c.fcb, 500, c.parent, buffer);
    const DecodedFid f = DecodeFid(buffer);
    EXPECT_EQ(size, f.padded);
    EXPECT_EQ(size % 4, 0u);
    EXPECT_TRUE(f.intact);
    EXPECT_EQ(f.tag, 257);
    EXPECT_EQ(f.location, 500u);
    EXPECT_EQ(f.characteristics, c.characteristics);
    EXPECT_EQ(f.icbLength, 2048u);
    EXPECT_EQ(f.icbBlock, c.icb);
    EXPECT_EQ(f.uniqueId, c.uniqueId);
    EXPECT_EQ(f.identifier, c.identifier);
    for (ULONG i = 38 + f.lengthOfIdentifier; i < size; ++i) EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[size], 0xEE) << "nothing past the padded length";
  }
  EXPECT_EQ(YmfsMakeFidFromFcb(&treeContext_, dir, 0, TRUE, buffer), YMFS_PARENT_FID_SIZE);

  // A stream directory's parent entry names the file that owns it.
  PFCB file = Child(tree_.Root(), false, 0x99, u"f", 20);
  PDCB streams = tree_.StreamDir(file);
  (void)streams;
  YmfsMakeFidFromFcb(&treeContext_, file, 0, TRUE, buffer);
  EXPECT_EQ(DecodeFid(buffer).characteristics, 0x08);
  EXPECT_EQ(DecodeFid(buffer).icbBlock, 20u);
}

TEST_F(FidImages, NameTooLongIsCorrupt) {
  PFCB file = Child(tree_.Root(), false, 5, std::u16string(128, u'\u00e9'), 13);  // 257 compressed bytes
  UCHAR buffer[YMFS_MAX_FID_SIZE];
  EXPECT_THROW(YmfsMakeFidFromFcb(&treeContext_, file, 0, FALSE, buffer), jov::NtException);
  ULONG total = 0;
  USHORT links = 0;
  EXPECT_THROW(YmfsCalculateFIDLengthAndDirCount(&treeContext_, tree_.Root(), &total, &links), jov::NtException);
  PFCB longest = Child(tree_.Root(), false, 6, std::u16string(254, u'x'), 14);  // 255 compressed bytes
  file->FcbState |= FCB_STATE_GHOST;
  EXPECT_EQ(YmfsMakeFidFromFcb(&treeContext_, longest, 0, FALSE, buffer), YMFS_MAX_FID_SIZE);
}

TEST_F(FidImages, DirectorySizeAndLinkCount) {
  ULONG total = 0;
  USHORT links = 0;
  PDCB empty = Child(tree_.Root(), true, 1, u"empty", 12);
  EXPECT_TRUE(YmfsCalculateFIDLengthAndDirCount(&treeContext_, empty, &total, &links));
  EXPECT_EQ(total, 40u);
  EXPECT_EQ(links, 1);

  PDCB dir = Child(tree_.Root(), true, 2, u"d", 13);
  PFCB a = Child(dir, false, 3, u"a", 14);                 // 38 + 2 -> 40
  PFCB sub = Child(dir, true, 4, u"sub", 15);              // 38 + 4 -> 44
  PFCB gone = Child(dir, false, 5, u"gone", 16);           // deleted on close with a handle open
  gone->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  gone->UncleanCount = 1;
  Child(dir, false, 6, u"ghost", 17)->FcbState |= FCB_STATE_GHOST;
  Child(dir, false, 7, u"reserved", 18)->FcbState |= FCB_STATE_PROXY_FILE;
  EXPECT_TRUE(YmfsCalculateFIDLengthAndDirCount(&treeContext_, dir, &total, &links));
  EXPECT_EQ(total, 40u + 40 + 44);
  EXPECT_EQ(links, 2);
  EXPECT_EQ(a->FidSize, 40u);
  EXPECT_EQ(sub->FidSize, 44u);
  EXPECT_THROW(YmfsCalculateFIDLengthAndDirCount(&treeContext_, nullptr, &total, &links), jov::NtException);
}

TEST_F(FidImages, LinkCountStopsAt65535) {
  // 65,536 subdirectories linked straight into a directory's child list.
  PDCB dir = Child(tree_.Root(), true, 2, u"d", 13);
  std::vector<FCB> subs(65536);
  static WCHAR name[] = u"s";
  for (FCB& sub : subs) {
    sub.Header.NodeTypeCode = YMFS_NTC_DCB;
    sub.ExactCaseLongName = UNICODE_STRING{2, 2, name};
    InsertTailList(&dir->Specific.Dcb.ChildList, &sub.ParentDcbLinks);
  }
  ULONG total = 0;
  USHORT links = 0;
  EXPECT_TRUE(YmfsCalculateFIDLengthAndDirCount(&treeContext_, dir, &total, &links));
  EXPECT_EQ(links, 65535);
  EXPECT_EQ(total, 40u + 65536 * 40);
  InitializeListHead(&dir->Specific.Dcb.ChildList);
}

TEST_F(FidImages, OutlineFidsReadBackAsTheSameChildren) {
  PDCB root = tree_.Root();
  Child(root, false, 20, u"first.txt", 30);
  Child(root, true, 21, u"Sub Dir", 31);
  Child(root, false, 22, u"\u65e5\u672c", 32);
  PFCB open = Child(root, false, 23, u"deleted-but-open", 33);
  open->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  open->UncleanCount = 1;
  for (ULONG i = 0; i < 60; ++i)
    Child(root, false, 100 + i, u"name number " + std::u16string{char16_t(u'A' + i / 26), char16_t(u'A' + i % 26)}, 40 + i);

  ULONG planned = 0;
  USHORT links = 0;
  YmfsCalculateFIDLengthAndDirCount(&treeContext_, root, &planned, &links);
  const ULONG sectors = (planned + 2047) / 2048;
  ASSERT_GT(sectors, 1u) << "the FIDs cross a sector";
  root->FileFlags = 0;
  root->FidRsn = 70;
  root->FidImageVsn = 70;
  YmfsMcbInitialize(&root->ExtMcb, PagedPool);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&root->ExtMcb, 0, 70 * 128, sectors, 0, 0, TRUE));
  LARGE_MCB location;
  YmfsMcbInitialize(&location, PagedPool);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&location, 70, 2, sectors, 0, 0, TRUE));
  KGlobalBufferUseFile image;
  image.Memory.Allocate(KGLOBAL_PAGES, (2 + sectors) * 2048, PoolTag("MqT9"));

  const ULONG total = YmfsMakeOutlineFidsFromDcbSub(&treeContext_, FALSE, root, &location, &image);
  EXPECT_EQ(total, planned);
  std::vector<UCHAR> fids(sectors * 2048);
  ASSERT_EQ(image.Read(static_cast<ULONG>(fids.size()), fids.data(), 2 * 2048), STATUS_SUCCESS);
  fids.resize(total);

  // Every FID is intact and its tag names the sector holding its first byte.
  for (ULONG at = 0; at < total;) {
    const DecodedFid f = DecodeFid(fids.data() + at);
    EXPECT_TRUE(f.intact) << at;
    EXPECT_EQ(f.location, 70 + at / 2048) << at;
    at += f.padded;
  }
  // Listed as an image extent outside a full flush.
  PLIST_ENTRY first = tree_.Vcb()->MetaImageSpaceList.Flink;
  ASSERT_NE(first, &tree_.Vcb()->MetaImageSpaceList);
  auto entry = CONTAINING_RECORD(first, SPACE_ENTRY_EX, ListEntry);
  EXPECT_EQ(entry->Vsn, 2u);
  EXPECT_EQ(entry->Lsn, 70u);
  EXPECT_EQ(entry->LenSects, sectors);

  std::vector<std::tuple<std::u16string, ULONG, ULONG64>> expected;
  for (PFCB child : Children(root)) {
    if (YmfsFidIsRecorded(child)) expected.emplace_back(Text(child->ExactCaseLongName), child->FeRsn, child->UniqueID);
  }
  EXPECT_EQ(expected.size(), 63u);
  auto read = ReadBack(fids);
  std::sort(read.begin(), read.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read, expected);

  image.Free();
  YmfsMcbUninitialize(&location);
  YmfsMcbUninitialize(&root->ExtMcb);
}

TEST_F(FidImages, OutlineFidsThatDoNotFitTheirExtentAreRefused) {
  PDCB root = tree_.Root();
  for (ULONG i = 0; i < 60; ++i) Child(root, false, 100 + i, u"a rather long name " + std::u16string(1, u'A' + i % 26), 40 + i);
  root->FidRsn = 70;
  root->FidImageVsn = 70;
  YmfsMcbInitialize(&root->ExtMcb, PagedPool);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&root->ExtMcb, 0, 70 * 128, 1, 0, 0, TRUE));
  LARGE_MCB location;
  YmfsMcbInitialize(&location, PagedPool);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&location, 70, 0, 1, 0, 0, TRUE));
  KGlobalBufferUseFile image;
  image.Memory.Allocate(KGLOBAL_PAGES, 2048, PoolTag("MqT9"));
  EXPECT_THROW(YmfsMakeOutlineFidsFromDcbSub(&treeContext_, TRUE, root, &location, &image), jov::NtException);
  root->FileFlags = 3;
  EXPECT_THROW(YmfsMakeOutlineFidsFromDcbSub(&treeContext_, TRUE, root, &location, &image), jov::NtException);
  image.Free();
  YmfsMcbUninitialize(&location);
  YmfsMcbUninitialize(&root->ExtMcb);
}

TEST_F(FidImages, InlineFidsFillTheEntryAndNoMore) {
  PDCB root = tree_.Root();
  root->FileFlags = 3;
  root->FeSize = 2048;
  root->AdsOffset = 216;
  // 40 FIDs of 44 bytes after the parent entry: 1800 of the 1832 bytes.
  for (ULONG i = 0; i < 40; ++i)
    Child(root, false, 100 + i, std::u16string{char16_t(u'm' + i / 26), char16_t(u'A' + i % 26)}, 40 + i);
  std::vector<UCHAR> area(1832 + 8, 0xEE);
  const ULONG total = YmfsMakeInlineFidsFromDcbSub(&treeContext_, root, area.data());
  EXPECT_EQ(total, 40u + 40 * 44);
  EXPECT_EQ(area[total], 0xEE);
  area.resize(total);
  EXPECT_EQ(ReadBack(area).size(), 40u);

  Child(root, false, 200, u"one too many", 90);
  std::vector<UCHAR> again(1832);
  EXPECT_THROW(YmfsMakeInlineFidsFromDcbSub(&treeContext_, root, again.data()), jov::NtException);
  root->FileFlags = 0;
  EXPECT_THROW(YmfsMakeInlineFidsFromDcbSub(&treeContext_, root, again.data()), jov::NtException);
}

TEST_F(FidImages, StreamRecordsAndTheOpenStreamDirectory) {
  PFCB file = Child(tree_.Root(), false, 0x55, u"f", 20);
  file->StreamDirIcbLbn = 21;
  PSTREAM_ENTRY one = tree_.StreamEntry(file);
  PSTREAM_ENTRY two = tree_.StreamEntry(file);
  names_.Set(one, u"one");
  names_.Set(two, std::u16string(150, u'x'));  // 300 bytes of name
  one->FeRsn = 22;
  two->FeRsn = 23;
  one->StreamIndex = two->StreamIndex = 99;

  ULONG total = 0;
  USHORT links = 0;
  EXPECT_TRUE(YmfsCalculateFIDLengthAndDirCountofStream(&treeContext_, file, &total, &links));
  EXPECT_EQ(total, 40u + 44 + 192);
  EXPECT_EQ(links, 1);
  std::vector<UCHAR> area(1832);
  EXPECT_EQ(YmfsMakeInlineFidsofStreamFromDcbSub(&treeContext_, file, area.data()), total);
  EXPECT_EQ(one->StreamIndex, 0u);
  EXPECT_EQ(two->StreamIndex, 1u);
  const DecodedFid parent = DecodeFid(area.data());
  EXPECT_EQ(parent.characteristics, 0x08);
  EXPECT_EQ(parent.icbBlock, 20u);
  const DecodedFid second = DecodeFid(area.data() + 40);
  EXPECT_EQ(second.characteristics, 0);
  EXPECT_EQ(second.icbBlock, 22u);
  EXPECT_EQ(second.uniqueId, 0x55u);
  EXPECT_EQ(second.location, 21u);

  // The query: the count, the full length, at most 256 bytes copied.
  ULONG count = 0, length = 0;
  std::vector<WCHAR> name(200, u'#');
  EXPECT_EQ(RwkfsCalcStreamFileInfo(&treeContext_, file, 1, &count, &length, name.data()), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(name[127], u'x');
  EXPECT_EQ(name[128], u'#');

  // A deleted stream directory keeps its parent entry only.
  file->StreamDirState |= FCB_STATE_DELETE_ON_CLOSE;
  EXPECT_EQ(YmfsMakeInlineFidsofStreamFromDcbSub(&treeContext_, file, area.data()), 40u);
}

TEST_F(FidImages, StreamFilesOfAnOpenStreamDirectory) {
  PFCB file = Child(tree_.Root(), false, 0x55, u"f", 20);
  PFCB other = Child(tree_.Root(), false, 0x56, u"g", 24);
  PDCB dir = tree_.StreamDir(file);
  PFCB a = tree_.Stream(dir, 1);
  PFCB b = tree_.Stream(dir, 2);
  PFCB c = tree_.Stream(dir, 3);
  names_.Set(a, u"a");
  names_.Set(b, u"b");
  names_.Set(c, u"c");
  a->Header.FileSize.QuadPart = 100;
  b->Header.FileSize.QuadPart = 5000;
  c->Header.FileSize.QuadPart = 7;
  c->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  c->UncleanCount = 1;
  a->StreamIndex = 0;
  b->StreamIndex = 1;
  c->StreamIndex = 2;
  ULONG count = 0;
  ULONG64 size = 0;
  RwkfsCalcStreamFileCountAndSize(&treeContext_, file, dir, &count, &size);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, 5100u);
  RwkfsCalcStreamFileCountAndSize(&treeContext_, other, dir, &count, &size);
  EXPECT_EQ(count, 0u);
  RwkfsCalcStreamFileCountAndSize(&treeContext_, file, tree_.Root(), &count, &size);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);

  // The query counts a stream deleted on close while a handle is open on it.
  ULONG length = 0;
  WCHAR name[128];
  EXPECT_EQ(RwkfsCalcStreamFileInfo(&treeContext_, file, 2, &count, &length, name), STATUS_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(name[0], u'c');
  EXPECT_EQ(YmfsGetFirstChild(file), a);
  EXPECT_EQ(YmfsGetFirstChild(other), nullptr);
  RwkfsCalcStreamFileInfo(&treeContext_, other, 0, &count, &length, nullptr);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
