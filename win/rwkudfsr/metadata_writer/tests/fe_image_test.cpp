// Extended File Entries of files, directories, stream directories, named streams and symbolic links:
// the fields decoded from the bytes, and entries laid on a metadata disc and read back by the entry
// reader.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "metadata_writer/ad_images.h"
#include "metadata_writer/ad_sizing.h"
#include "metadata_writer/fe_image.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "structures/udf_crc.h"
#include "support/driver_pool.h"
#include "testing/entries_fixture.h"
#include "testing/fcb_tree_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

ULONG U32(const std::vector<UCHAR>& b, ULONG at) {
  return ULONG{b[at]} | ULONG{b[at + 1]} << 8 | ULONG{b[at + 2]} << 16 | ULONG{b[at + 3]} << 24;
}
USHORT U16(const std::vector<UCHAR>& b, ULONG at) { return static_cast<USHORT>(b[at] | b[at + 1] << 8); }
ULONG64 U64(const std::vector<UCHAR>& b, ULONG at) { return U32(b, at) | ULONG64{U32(b, at + 4)} << 32; }

constexpr ULONG kImageSectors = 64;

class FeImage : public EntriesVolume {
 protected:
  void SetUp() override {
    EntriesVolume::SetUp();
    PVCB vcb = tree_.Vcb();
    vcb->TagSerialNumber = 5;
    vcb->PhysicalPartition.StartLsn = kPartitionStart;
    vcb->PhysicalPartition.LenSects = 0x100000;
    std::memcpy(vcb->ImplementationIdentifier, "\0*Zarv JOVFS", 12);
    YmfsMcbInitialize(&location_, PagedPool);
    YmfsMcbInitialize(&vcb->Metadata.MetadataMCB, PagedPool);
    image_.Memory.Allocate(KGLOBAL_PAGES, kImageSectors * 2048, PoolTag("MqT9"));
    std::vector<UCHAR> zero(kImageSectors * 2048);
    ASSERT_EQ(image_.Write(static_cast<ULONG>(zero.size()), zero.data(), 0), STATUS_SUCCESS);
  }
  void TearDown() override {
    for (PFCB node : made_) {
      YmfsMcbUninitialize(&node->ExtMcb);
      YmfsMcbUninitialize(&node->AllocMcb);
      while (!IsListEmpty(&node->HashEaList)) MyFreePool(RemoveHeadList(&node->HashEaList));
    }
    YmfsMcbUninitialize(&location_);
    YmfsMcbUninitialize(&tree_.Vcb()->Metadata.MetadataMCB);
    image_.Free();
    YmfsFreeSpaceEntryList(&treeContext_, tree_.Vcb(), &tree_.Vcb()->MetaImageSpaceList);
    EntriesVolume::TearDown();
  }

  // A file or directory with its entry planned at rsn, written to image sector rsn - 10.
  PFCB Node(bool directory, ULONG rsn, ULONG64 uniqueId) {
    PFCB fcb = directory ? tree_.Dir(tree_.Root(), uniqueId) : tree_.File(tree_.Root(), uniqueId);
    fcb->FeRsn = rsn;
    fcb->FeImageVsn = rsn;
    fcb->FeSize = 2048;
    fcb->AdsOffset = 216;
    fcb->FileTypes = directory ? 4 : 5;
    fcb->FileFlags = directory ? 0 : 1;
    fcb->Permissions = 0x14A5;
    fcb->FirstAedRsn = 0xFFFFFFFF;
    fcb->CreationTime.QuadPart = 132000000000000000LL;
    fcb->LastWriteTime.QuadPart = 132100000000000000LL;
    fcb->LastAccessTime.QuadPart = 132200000000000000LL;
    fcb->LastAttributeTime.QuadPart = 132300000000000000LL;
    InitializeListHead(&fcb->HashEaList);
    YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
    YmfsMcbInitialize(&fcb->AllocMcb, PagedPool);
    Plan(rsn);
    made_.push_back(fcb);
    return fcb;
  }
  void Plan(ULONG key, ULONG sectors = 1) {
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&location_, key, key - 10, sectors, 0, 0, TRUE));
  }
  BOOLEAN Make(PFCB fcb, USHORT kind = YMFS_FE_KIND_NODE, PSTREAM_ENTRY stream = nullptr, BOOLEAN flushAll = TRUE) {
    index_ = count_ = 0;
    needAed_ = FALSE;
    return YmfsMakeFeFromFcbSub(&treeContext_, flushAll, fcb, &location_, &image_, &index_, &count_, &needAed_, kind,
                                stream);
  }
  std::vector<UCHAR> Entry(ULONG rsn) {
    std::vector<UCHAR> bytes(2048);
    EXPECT_EQ(image_.Read(2048, bytes.data(), LONGLONG{rsn - 10} * 2048), STATUS_SUCCESS);
    return bytes;
  }
  // Lays the built entry on the metadata disc under a root FID and reads it back with the entry reader.
  PFCB ReadBack(PFCB source, const std::u16string& name = u"f") {
    const std::vector<UCHAR> bytes = Entry(source->FeRsn);
    disc_.Put(source->FeRsn, udf::Bytes(bytes.begin(), bytes.end()));
    udf::Fid fid;
    fid.identifier = udf::CompressName(name);
    fid.icbBlock = source->FeRsn;
    fid.uniqueId = static_cast<uint32_t>(source->UniqueID);
    if (YmfsIsDirectory(source)) fid.characteristics = udf::kCharDirectory;
    PFCB read = Child(RootWith({fid.Build()}), name);
    EXPECT_NE(read, nullptr);
    if (read) EXPECT_TRUE(YmfsInitializeFcb(Context(), Vcb(), read, nullptr, FALSE));
    return read;
  }
  void AddHash(PFCB fcb, USHORT type, const std::vector<UCHAR>& hash) {
    auto entry = static_cast<PFILE_HASH_ENTRY>(
        YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED, FILE_HASH_ENTRY_HEADER + hash.size(), PoolTag("Mq46")));
    entry->HashType = type;
    entry->HashLength = static_cast<USHORT>(hash.size());
    std::memcpy(entry->Hash, hash.data(), hash.size());
    InsertTailList(&fcb->HashEaList, &entry->Links);
  }
  void Name(PUNICODE_STRING s, const std::u16string& text) {
    kept_.push_back(text);
    s->Buffer = kept_.back().data();
    s->Length = s->MaximumLength = static_cast<USHORT>(text.size() * 2);
  }

  FcbTree tree_;
  IRP_CONTEXT treeContext_ = tree_.Context();
  LARGE_MCB location_;
  KGlobalBufferUseFile image_;
  ULONG index_ = 0, count_ = 0;
  BOOLEAN needAed_ = FALSE;
  std::vector<PFCB> made_;
  std::deque<std::u16string> kept_;
};

TEST_F(FeImage, FileReadsBackWithItsTimesSizesAndHash) {
  PFCB file = Node(false, 20, 0x1122334455);
  file->Header.FileSize.QuadPart = 100000;
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&file->ExtMcb, 0, kPartitionStart + 0x200, 64, 0, 0, FALSE));
  const std::vector<UCHAR> hash(20, 0xAB);
  AddHash(file, 3, hash);
  file->AdsOffset = 316;
  ASSERT_TRUE(Make(file, YMFS_FE_KIND_NODE, nullptr, FALSE));
  const std::vector<UCHAR> e = Entry(20);
  EXPECT_EQ(UdfCheckDescriptorTag(e.data(), 2048), UdfTagState::Intact);
  EXPECT_EQ(U16(e, 0), 266);
  EXPECT_EQ(U32(e, 12), 20u);
  EXPECT_EQ(U16(e, 10), 100 + 16 + 200);  // L_EA + L_AD + 200
  EXPECT_EQ(U32(e, 208), 100u);            // 24 + 76
  EXPECT_EQ(U32(e, 212), 16u);
  EXPECT_EQ(U16(e, 216), 262);  // the attribute header
  EXPECT_EQ(U32(e, 216 + 24 + 8), 76u);
  EXPECT_EQ(U16(e, 34), 1);
  EXPECT_EQ(U16(e, 48), 1);
  EXPECT_EQ(U64(e, 56), 100000u);
  EXPECT_EQ(U64(e, 72), 49u);  // recorded sectors up to the size
  EXPECT_EQ(U64(e, 200), 0x1122334455u);
  EXPECT_EQ(U32(e, 36), 0xFFFFFFFFu);
  // Listed as an image extent outside a full flush.
  auto listed = CONTAINING_RECORD(tree_.Vcb()->MetaImageSpaceList.Flink, SPACE_ENTRY_EX, ListEntry);
  EXPECT_EQ(listed->Lsn, 20u);
  EXPECT_EQ(listed->Vsn, 10u);

  PFCB read = ReadBack(file);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Header.FileSize.QuadPart, 100000);
  EXPECT_EQ(read->Permissions, file->Permissions);
  EXPECT_EQ(read->CreationTime.QuadPart, file->CreationTime.QuadPart);
  EXPECT_EQ(read->LastWriteTime.QuadPart, file->LastWriteTime.QuadPart);
  EXPECT_EQ(read->AdsOffset, 316);
  EXPECT_EQ(Runs(&read->ExtMcb, 0), Runs(&file->ExtMcb, 0));
  ASSERT_FALSE(IsListEmpty(&read->HashEaList));
  auto readHash = CONTAINING_RECORD(read->HashEaList.Flink, FILE_HASH_ENTRY, Links);
  EXPECT_EQ(readHash->HashType, 3);
  EXPECT_EQ(std::vector<UCHAR>(readHash->Hash, readHash->Hash + readHash->HashLength), hash);
}

TEST_F(FeImage, FileWithAedsReadsBackWholeMap) {
  PFCB file = Node(false, 20, 7);
  for (ULONG i = 0; i < 200; ++i)
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&file->ExtMcb, 32 * i, kPartitionStart + 64 * (i + 1), 32, 0, 0, FALSE));
  file->Header.FileSize.QuadPart = 200LL * 65536 - 1;
  ULONG aeds = 0;
  YmfsCalculateADSectorSize(&treeContext_, file, &aeds);
  ASSERT_EQ(aeds, 1u);
  file->FirstAedRsn = 30;
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&file->AllocMcb, 0, 30, 1, 0, 0, TRUE));
  Plan(30);
  ASSERT_TRUE(Make(file));
  ASSERT_LT(index_, 200u);
  ASSERT_EQ(YmfsMakeAdsExtImagesFromFcb(&treeContext_, TRUE, file, &location_, &image_, &index_, &count_, needAed_,
                                        nullptr),
            STATUS_SUCCESS);
  const std::vector<UCHAR> aed = Entry(30);
  disc_.Put(30, udf::Bytes(aed.begin(), aed.end()));
  PFCB read = ReadBack(file);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Runs(&read->ExtMcb, 0), Runs(&file->ExtMcb, 0));
  EXPECT_EQ(read->Header.FileSize.QuadPart, file->Header.FileSize.QuadPart);
  EXPECT_TRUE(IsListEmpty(&tree_.Vcb()->MetaImageSpaceList)) << "a full flush lists nothing";
}

TEST_F(FeImage, FileWithStreamRecordsAndItsStreamEntries) {
  PFCB file = Node(false, 20, 0x42);
  file->Header.FileSize.QuadPart = 0;
  file->StreamDirIcbLbn = 21;
  file->StreamDirIcbLength = 2048;
  file->StreamDirFeImageVsn = 21;
  file->NamedStreamsSize = 5000;
  Plan(21);
  PSTREAM_ENTRY stream = tree_.StreamEntry(file);
  Name(&stream->Name, u"one");
  stream->FeRsn = 22;
  stream->FeImageVsn = 22;
  stream->FileSize = 5000;
  stream->AdsOffset = 216;
  stream->FirstAedRsn = 0xFFFFFFFF;
  YmfsMcbInitialize(&stream->ExtMcb, PagedPool);
  YmfsMcbInitialize(&stream->AllocMcb, PagedPool);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&stream->ExtMcb, 0, kPartitionStart + 0x300, 32, 0, 1, FALSE));
  Plan(22);

  ASSERT_TRUE(Make(file));
  ASSERT_TRUE(Make(file, YMFS_FE_KIND_STREAM_DIRECTORY));
  ASSERT_TRUE(Make(file, YMFS_FE_KIND_STREAM, stream));
  const std::vector<UCHAR> f = Entry(20), d = Entry(21), s = Entry(22);
  EXPECT_EQ(U16(f, 48), 2);
  EXPECT_EQ(U64(f, 64), 5000u);  // size 0 plus the streams
  EXPECT_EQ(U32(f, 152), 2048u);
  EXPECT_EQ(U32(f, 156), 21u);
  EXPECT_EQ(U16(f, 160), 0);

  EXPECT_EQ(d[27], 13);
  EXPECT_EQ(U16(d, 48), 0);
  EXPECT_EQ(U16(d, 34) & 7, 3);
  EXPECT_EQ(U64(d, 200), 0x42u);
  EXPECT_EQ(U32(d, 12), 21u);
  EXPECT_EQ(U64(d, 56), 40u + 44);
  EXPECT_EQ(U32(d, 212), 40u + 44);
  EXPECT_EQ(U16(d, 216), 257);  // the FIDs follow the fixed part

  EXPECT_EQ(s[27], 5);
  EXPECT_EQ(U32(s, 44), 0x7FFFu);
  EXPECT_EQ(U16(s, 48), 1);
  EXPECT_EQ(U16(s, 34), 0x2021);
  EXPECT_EQ(U64(s, 200), 0x42u);
  EXPECT_EQ(U64(s, 56), 5000u);
  EXPECT_EQ(U32(s, 212), 16u);
  EXPECT_EQ(U16(s, 216 + 8), 2) << "slot 1 is partition 2";
  for (const auto* e : {&f, &d, &s}) EXPECT_EQ(UdfCheckDescriptorTag(e->data(), 2048), UdfTagState::Intact);
  YmfsMcbUninitialize(&stream->ExtMcb);
  YmfsMcbUninitialize(&stream->AllocMcb);
}

TEST_F(FeImage, LinkCountsOfDirectories) {
  PFCB dir = Node(true, 20, 3);
  dir->Specific.Dcb.DirCounts = 7;
  dir->FileFlags = 3;
  dir->Header.FileSize.QuadPart = 40;
  ASSERT_TRUE(Make(dir));
  EXPECT_EQ(U16(Entry(20), 48), 7);
  EXPECT_EQ(U32(Entry(20), 212), 40u) << "the parent entry inline";
  dir->FcbState |= FCB_STATE_STREAM;
  dir->MainFcb = Node(false, 21, 4);
  ASSERT_TRUE(Make(dir));
  EXPECT_EQ(U16(Entry(20), 48), 0);
}

TEST_F(FeImage, SymbolicLinkComponents) {
  PFCB link = Node(false, 20, 9);
  link->FileTypes = 12;
  link->FileFlags = 3;
  link->ValidDataToDisk = 999;  // whatever it says, the entry's length is that of its components
  Name(&link->SymlinkTarget, u"\\a\\..\\b");
  ASSERT_TRUE(Make(link));
  const std::vector<UCHAR> e = Entry(20);
  EXPECT_EQ(U32(e, 212), 20u);
  EXPECT_EQ(U64(e, 56), 20u);
  const std::vector<UCHAR> components(e.begin() + 216, e.begin() + 236);
  EXPECT_EQ(components, (std::vector<UCHAR>{2, 0, 0, 0, 5, 2, 0, 0, 8, 'a', 3, 0, 0, 0, 5, 2, 0, 0, 8, 'b'}));
  PFCB read = ReadBack(link, u"l");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Text(read->SymlinkTarget), u"\\a\\..\\b");

  // One wide component chooses compression 16 for itself.
  Name(&link->SymlinkTarget, u"x\\\u00e9");
  ASSERT_TRUE(Make(link));
  const std::vector<UCHAR> wide = Entry(20);
  EXPECT_EQ(std::vector<UCHAR>(wide.begin() + 216, wide.begin() + 216 + 13),
            (std::vector<UCHAR>{5, 2, 0, 0, 8, 'x', 5, 3, 0, 0, 16, 0, 0xE9}));
}

TEST_F(FeImage, RefusedEntriesLeaveTheImageAsItWas) {
  PFCB link = Node(false, 20, 9);
  link->FileTypes = 12;
  link->FileFlags = 3;
  Name(&link->SymlinkTarget, u"ok\\" + std::u16string(254, u'x'));  // 255 compressed bytes
  EXPECT_FALSE(Make(link));
  EXPECT_EQ(Entry(20), std::vector<UCHAR>(2048, 0));

  PFCB unplanned = Node(false, 21, 9);
  unplanned->FeImageVsn = 90;
  EXPECT_FALSE(Make(unplanned));

  struct Case {
    const char* name;
    std::function<void(PFCB)> setUp;
  };
  const Case cases[] = {
      {"data in the entry longer than the entry",
       [](PFCB f) {
         f->FileFlags = 3;
         f->Header.FileSize.QuadPart = 1833;
       }},
      {"link components longer than the entry",
       [this](PFCB f) {
         f->FileTypes = 12;
         f->FileFlags = 3;
         std::u16string target;
         for (int i = 0; i < 20; ++i) target += std::u16string(100, u'a' + i) + u"\\";
         Name(&f->SymlinkTarget, target);
       }},
      {"a recorded map ending before the size",
       [](PFCB f) {
         ASSERT_TRUE(YmfsMcbAddEntryWithSector(&f->ExtMcb, 0, kPartitionStart, 32, 0, 0, FALSE));
         f->Header.FileSize.QuadPart = 3 * 65536;
       }},
      {"runs left for AEDs that are not planned",
       [](PFCB f) {
         for (ULONG i = 0; i < 200; ++i)
           ASSERT_TRUE(YmfsMcbAddEntryWithSector(&f->ExtMcb, 32 * i, kPartitionStart + 64 * (i + 1), 32, 0, 0, FALSE));
         f->Header.FileSize.QuadPart = 200LL * 65536;
       }},
  };
  ULONG rsn = 22;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PFCB f = Node(false, rsn, 11);
    c.setUp(f);
    Outcome outcome = Run([&] { return Make(f); });
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.status, STATUS_FILE_CORRUPT_ERROR);
    EXPECT_EQ(Entry(rsn), std::vector<UCHAR>(2048, 0));
    ++rsn;
  }
  Outcome missing = Run([&] {
    return YmfsMakeFeFromFcbSub(&treeContext_, TRUE, link, nullptr, &image_, &index_, &count_, &needAed_, 0, nullptr);
  });
  EXPECT_EQ(missing.status, STATUS_INVALID_PARAMETER);
}

TEST_F(FeImage, EmptyFileHasNoDescriptors) {
  PFCB file = Node(false, 20, 9);
  ASSERT_TRUE(Make(file));
  EXPECT_EQ(U32(Entry(20), 212), 0u);
  EXPECT_EQ(U64(Entry(20), 72), 0u);
  PFCB read = ReadBack(file);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Header.FileSize.QuadPart, 0);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
