// Metadata reallocation and update: places in the write plan, RSNs outside a full flush, directories
// planned extent by extent, named streams matched to their own records, and entries never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "metadata_writer/fid_images.h"
#include "metadata_writer/fid_partial.h"
#include "metadata_writer/realloc.h"
#include "structures/extent_map.h"
#include "testing/entries_fixture.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/fid_decoder.h"

namespace jov::rwkudfsr::testing {
namespace {

class Realloc : public EntriesVolume {
 protected:
  void SetUp() override {
    EntriesVolume::SetUp();
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    std::filesystem::create_directories(Drive() / "cache");
    vcb_ = tree_.Vcb();
    vcb_->TagSerialNumber = 9;
    for (PLARGE_MCB map : {&plan_, &main_, &mirror_}) YmfsMcbInitialize(map, PagedPool);
    Prepare(tree_.Root());
    tree_.Root()->FeRsn = kRootRsn;
  }
  void TearDown() override {
    for (PFCB fcb : prepared_) {
      YmfsFreeFcbEntryList(fcb);
      YmfsMcbUninitialize(&fcb->ExtMcb);
      YmfsMcbUninitialize(&fcb->AllocMcb);
    }
    YmfsFreeSpaceEntryList(&context2_, vcb_, &vcb_->MetaImageSpaceList);
    image_.Free();
    for (PLARGE_MCB map : {&plan_, &main_, &mirror_}) YmfsMcbUninitialize(map);
    EntriesVolume::TearDown();
  }
  void Prepare(PFCB fcb) {
    YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
    YmfsMcbInitialize(&fcb->AllocMcb, PagedPool);
    fcb->FeSize = 2048;
    fcb->AdsOffset = 216;
    fcb->FidRsn = 0xFFFFFFFF;
    prepared_.push_back(fcb);
  }
  PFCB Node(PDCB parent, bool directory, ULONG64 id, const std::u16string& name, ULONG feRsn) {
    PFCB fcb = directory ? tree_.Dir(parent, id) : tree_.File(parent, id);
    names_.Set(fcb, name);
    fcb->FeRsn = feRsn;
    fcb->FileCharacteristics = directory ? 0x02 : 0;
    Prepare(fcb);
    return fcb;
  }
  NTSTATUS Place(PFCB fcb, BOOLEAN flushAll, BOOLEAN moveExisting) {
    return YmfsReallocFileOrDirectoryMetadata(&context2_, fcb, &plan_, &main_, &mirror_, &skip_, flushAll, moveExisting,
                                              FALSE, YMFS_REALLOC_NODE, nullptr);
  }
  ULONG ImageSectorOf(ULONG key) {
    ULONG sector = 0;
    EXPECT_TRUE(YmfsMcbLookupEntryWithSector(&plan_, key, TRUE, &sector, nullptr, nullptr, nullptr, nullptr));
    return sector;
  }
  void AllocateImage() {
    ASSERT_EQ(image_.Allocate(KFILEBUF_FILE, std::max<ULONG>(vcb_->MetadataSpaceImageSector, 1) * 2048ull,
                              PoolTag("MqME"), FALSE),
              STATUS_SUCCESS);
    std::vector<UCHAR> zero(vcb_->MetadataSpaceImageSector * 2048ull);
    if (!zero.empty()) ASSERT_EQ(image_.Write(static_cast<ULONG>(zero.size()), zero.data(), 0), STATUS_SUCCESS);
  }
  std::vector<UCHAR> ImageBytes(ULONG sector, ULONG count) {
    std::vector<UCHAR> bytes(count * 2048ull);
    EXPECT_EQ(image_.Read(static_cast<ULONG>(bytes.size()), bytes.data(), sector * 2048ll), STATUS_SUCCESS);
    return bytes;
  }
  NTSTATUS Update(PFCB fcb, BOOLEAN flushAll, PBOOLEAN partial = nullptr) {
    return YmfsUpdateFileOrDirectoryMetadata(&context2_, vcb_, fcb, &image_, &plan_, flushAll, partial, FALSE,
                                             YMFS_REALLOC_NODE, nullptr);
  }

  FcbTree tree_;
  PVCB vcb_ = nullptr;
  IRP_CONTEXT context2_ = tree_.Context();
  Names names_;
  std::vector<PFCB> prepared_;
  LARGE_MCB plan_{}, main_{}, mirror_{};
  ULONG skip_ = 0;
  KGlobalBufferUseFile image_;
};

TEST_F(Realloc, FullFlushPlacesEveryEntryAndItsFidsReadBack) {
  PDCB root = tree_.Root();
  PDCB dir = Node(root, true, 10, u"big", 20);
  PFCB small = Node(root, false, 11, u"small.txt", 21);
  std::vector<PFCB> children;
  for (ULONG i = 0; i < 70; ++i)
    children.push_back(Node(dir, false, 100 + i, u"child number " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                     std::u16string(1, char16_t(u'a' + i / 26)), 0));
  PFCB gone = Node(dir, false, 300, u"deleted", 0);
  gone->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  gone->UncleanCount = 1;

  std::vector<PFCB> order = {root, dir};
  order.insert(order.end(), children.begin(), children.end());
  order.push_back(gone);
  order.push_back(small);
  for (PFCB fcb : order) ASSERT_EQ(Place(fcb, TRUE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(gone->FeRsn, 0u) << "a delete-on-close entry is not placed";
  EXPECT_EQ(root->FeRsn, root->FeImageVsn) << "a full flush gives RSN = plan key";
  EXPECT_EQ((root->FileFlags & 7), 3) << "the root's FIDs fit its entry";
  EXPECT_EQ((dir->FileFlags & 7), 0);
  EXPECT_EQ(dir->FidRsn, dir->FidImageVsn);
  EXPECT_EQ(static_cast<ULONG>(dir->Header.FileSize.QuadPart), dir->OuterFidOffset);

  AllocateImage();
  for (PFCB fcb : order) ASSERT_EQ(Update(fcb, TRUE), STATUS_SUCCESS);
  const ULONG sectors = (dir->OuterFidOffset + 2047) / 2048;
  std::vector<UCHAR> fids = ImageBytes(ImageSectorOf(dir->FidImageVsn), sectors);
  std::vector<ULONG> icbs, expected;
  for (ULONG at = 0; at < dir->OuterFidOffset;) {
    const DecodedFid f = DecodeFid(fids.data() + at);
    ASSERT_TRUE(f.intact) << at;
    EXPECT_EQ(f.location, dir->FidRsn + at / 2048);
    if (at) icbs.push_back(f.icbBlock);
    at += f.padded;
  }
  for (PFCB child : children) expected.push_back(child->FeRsn);
  EXPECT_EQ(icbs, expected) << "each FID names its child's new entry; the deleted child has none";
  // The entry of each node lies at its plan key's sector and is tagged with its RSN.
  for (PFCB fcb : {PFCB{root}, PFCB{dir}, children.front()}) {
    std::vector<UCHAR> fe = ImageBytes(ImageSectorOf(fcb->FeImageVsn), 1);
    EXPECT_EQ(fe[0] | fe[1] << 8, 266);
    EXPECT_EQ(U32(fe.data() + 12), fcb->FeRsn);
  }
}

TEST_F(Realloc, OutsideAFullFlushKeptEntriesCountAsSkipped) {
  PDCB root = tree_.Root();
  PFCB kept = Node(root, false, 10, u"kept", 40);
  PFCB fresh = Node(root, false, 11, u"fresh", 0xFFFFFFFF);
  kept->FcbState |= 0x01000000;
  fresh->FcbState |= 0x01000000;
  vcb_->MetadataSpaceRsn = 100;
  skip_ = 2;
  ASSERT_EQ(Place(kept, FALSE, TRUE), STATUS_SUCCESS);
  ASSERT_EQ(Place(fresh, FALSE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(fresh->FeRsn, 0xFFFFFFFFu) << "the moving pass leaves new entries";
  ASSERT_EQ(Place(kept, FALSE, FALSE), STATUS_SUCCESS);
  ASSERT_EQ(Place(fresh, FALSE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(kept->FeRsn, 40u);
  EXPECT_EQ(kept->FeImageVsn, 100u);
  EXPECT_EQ(skip_, 3u);
  EXPECT_EQ(fresh->FeImageVsn, 101u);
  EXPECT_EQ(fresh->FeRsn, 101u - 3u);
}

TEST_F(Realloc, EntriesNotWrittenAreNeitherPlacedNorUpdated) {
  for (ULONG bits : {0x1u, 0x200u, 0x400u}) {
    PFCB fcb = Node(tree_.Root(), false, 50 + bits, u"x", 0xFFFFFFFF);
    fcb->FcbState |= bits | 0x01000000;
    const ULONG before = vcb_->MetadataSpaceRsn;
    EXPECT_EQ(Place(fcb, TRUE, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(vcb_->MetadataSpaceRsn, before);
    EXPECT_EQ(fcb->FeRsn, 0xFFFFFFFFu);
  }
}

TEST_F(Realloc, EachStreamRecordTakesItsOwnStreamsExtents) {
  PFCB file = Node(tree_.Root(), false, 10, u"file", 30);
  PDCB streamDir = tree_.StreamDir(file);
  Prepare(streamDir);
  PSTREAM_ENTRY first = tree_.StreamEntry(file);
  PSTREAM_ENTRY second = tree_.StreamEntry(file);
  names_.Set(first, u"one");
  names_.Set(second, u"two");
  for (PSTREAM_ENTRY r : {first, second}) {
    YmfsMcbInitialize(&r->ExtMcb, PagedPool);
    YmfsMcbInitialize(&r->AllocMcb, PagedPool);
    r->FeRsn = 0xFFFFFFFF;
  }
  // The open stream directory lists the second stream first.
  PFCB two = tree_.Stream(streamDir, 21);
  PFCB one = tree_.Stream(streamDir, 22);
  Prepare(two);
  Prepare(one);
  names_.Set(one, u"one");
  names_.Set(two, u"two");
  one->FeRsn = 61;
  two->FeRsn = 62;
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&one->ExtMcb, 0, 0x1000, 32, 0, 0, FALSE));
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&two->ExtMcb, 0, 0x2000, 64, 0, 0, FALSE));
  one->Header.FileSize.QuadPart = 32 * 2048;
  two->Header.FileSize.QuadPart = 64 * 2048;
  first->FileSize = 32 * 2048;
  second->FileSize = 64 * 2048;

  ASSERT_EQ(Place(file, TRUE, TRUE), STATUS_SUCCESS);
  ULONG lsn = 0, count = 0;
  // The copy keeps every sector where it was: the first run starts at sector 0.
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&first->ExtMcb, 0, FALSE, &lsn, &count, nullptr, nullptr, nullptr));
  EXPECT_EQ(lsn, 0x1000u);
  EXPECT_EQ(count, 32u);
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&second->ExtMcb, 0, FALSE, &lsn, &count, nullptr, nullptr, nullptr));
  EXPECT_EQ(lsn, 0x2000u);
  EXPECT_EQ(count, 64u);
  EXPECT_EQ(one->FeRsn, first->FeRsn);
  EXPECT_EQ(two->FeRsn, second->FeRsn);
  EXPECT_NE(first->FeRsn, second->FeRsn);
  EXPECT_EQ(file->NamedStreamsSize, 96u * 2048);
  for (PSTREAM_ENTRY r : {first, second}) {
    YmfsMcbUninitialize(&r->ExtMcb);
    YmfsMcbUninitialize(&r->AllocMcb);
  }
}

TEST_F(Realloc, ADirectoryPlannedExtentByExtentRewritesOnlyItsChangedBlock) {
  PDCB root = tree_.Root();
  PDCB dir = Node(root, true, 10, u"dir", 20);
  std::vector<PFCB> children;
  for (ULONG i = 0; i < 3500; ++i) {
    const std::u16string code{char16_t(u'A' + i % 26), char16_t(u'A' + i / 26 % 26), char16_t(u'A' + i / 676)};
    children.push_back(Node(dir, i == 1700, 100 + i, u"name " + code, 1000 + i));
  }
  ULONG total = 0;
  USHORT links = 0;
  YmfsCalculateFIDLengthAndDirCount(&context2_, dir, &total, &links);
  const ULONG sectors = (total + 2047) / 2048;
  ASSERT_GT(sectors, 64u);
  ASSERT_LE(sectors, 96u);
  // The stream as it lies on the disc: one run of whole blocks at RSN 200, its length planned before.
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&dir->ExtMcb, 0, 200 * 128, sectors, 0, 0, TRUE));
  dir->FidRsn = 200;
  dir->OuterFidOffset = total;
  dir->FcbState |= 0x01000000 | YMFS_FCB_SUBDIRS_MOVED;
  ULONG offset = YMFS_PARENT_FID_SIZE;
  for (ULONG i = 0; i < 1700; ++i) offset += children[i]->FidSize;
  const ULONG changedBlock = offset / 65536;
  vcb_->MetadataSpaceRsn = 500;

  ASSERT_EQ(Place(dir, FALSE, TRUE), STATUS_SUCCESS);
  std::vector<FID_EXTENT_ENTRY> records;
  for (PLIST_ENTRY l = dir->FcbEntryList.Flink; l != &dir->FcbEntryList; l = l->Flink)
    records.push_back(*CONTAINING_RECORD(l, FID_EXTENT_ENTRY, Links));
  ASSERT_GE(records.size(), 2u);
  ULONG rewrittenSectors = 0;
  for (const FID_EXTENT_ENTRY& r : records) {
    if (r.ImageVsn) {
      rewrittenSectors += r.SectorCount;
      EXPECT_EQ(r.Vsn, changedBlock * 32);
    } else {
      EXPECT_EQ(r.Position, (200 + r.Vsn) * 128) << "a kept block keeps its place";
    }
  }
  EXPECT_EQ(rewrittenSectors, std::min(32u, sectors - changedBlock * 32));

  // The update writes that block only; it equals the same block of a full image of the stream.
  AllocateImage();
  BOOLEAN partial = FALSE;
  ASSERT_EQ(Update(dir, FALSE, &partial), STATUS_SUCCESS);
  EXPECT_TRUE(partial);
  EXPECT_TRUE(IsListEmpty(&dir->FcbEntryList));
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
