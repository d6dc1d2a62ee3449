// The partial rewrite of a directory's FIDs: the directory's FID stream laid across its runs, only the
// marked extents written into the metadata image, and the checks that stop a rewrite before it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "metadata_writer/fid_images.h"
#include "metadata_writer/fid_partial.h"
#include "structures/extent_map.h"
#include "testing/entries_fixture.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/fid_decoder.h"

namespace jov::rwkudfsr::testing {
namespace {

constexpr ULONG kFirstRsn = 70;   // run 0: two sectors
constexpr ULONG kSecondRsn = 90;  // run 1: the rest
constexpr ULONG kPlanKey = 300;
constexpr ULONG kImageSector = 1;

class FidPartial : public EntriesVolume {
 protected:
  void SetUp() override {
    EntriesVolume::SetUp();
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    std::filesystem::create_directories(Drive() / "cache");
    tree_.Vcb()->TagSerialNumber = 9;
    tree_.Root()->FeRsn = kRootRsn;
    YmfsMcbInitialize(&tree_.Root()->ExtMcb, PagedPool);
    YmfsMcbInitialize(&location_, PagedPool);
    image_.Memory.Allocate(KGLOBAL_PAGES, 64 * 2048, PoolTag("MqT9"));
  }
  void TearDown() override {
    YmfsFreeFcbEntryList(tree_.Root());
    YmfsFreeSpaceEntryList(&context2_, tree_.Vcb(), &tree_.Vcb()->MetaImageSpaceList);
    image_.Free();
    YmfsMcbUninitialize(&location_);
    YmfsMcbUninitialize(&tree_.Root()->ExtMcb);
    EntriesVolume::TearDown();
  }
  PFCB Child(ULONG64 uniqueId, const std::u16string& name, ULONG feRsn) {
    PFCB fcb = tree_.File(tree_.Root(), uniqueId);
    names_.Set(fcb, name);
    fcb->FeRsn = feRsn;
    return fcb;
  }
  // A root with enough children for several sectors, laid as two runs, sized as the planning sizes it.
  ULONG Populate(ULONG children = 120) {
    for (ULONG i = 0; i < children; ++i)
      Child(100 + i, u"entry " + std::u16string(1 + i % 7, char16_t(u'a' + i % 26)), 200 + i);
    ULONG total = 0;
    USHORT links = 0;
    YmfsCalculateFIDLengthAndDirCount(&context2_, tree_.Root(), &total, &links);
    sectors_ = (total + 2047) / 2048;
    EXPECT_GE(sectors_, 3u);
    tree_.Root()->Header.FileSize.QuadPart = total;
    EXPECT_TRUE(YmfsMcbAddEntryWithSector(&tree_.Root()->ExtMcb, 0, kFirstRsn * 128, 2, 0, 0, TRUE));
    EXPECT_TRUE(YmfsMcbAddEntryWithSector(&tree_.Root()->ExtMcb, 2, kSecondRsn * 128, sectors_ - 2, 0, 0, TRUE));
    return total;
  }
  // The FID stream as RwkfsMakeFidImage lays it, built from byte From on.
  std::vector<UCHAR> FullImage(LONG* length, ULONG from = 0) {
    KGlobalBufferUseFile fidImage;
    EXPECT_EQ(fidImage.Allocate(KFILEBUF_FILE, 0x10000 * 2, PoolTag("MqME"), FALSE), STATUS_SUCCESS);
    EXPECT_EQ(RwkfsMakeFidImage(&context2_, tree_.Root(), &fidImage, length, from), STATUS_SUCCESS);
    std::vector<UCHAR> bytes(sectors_ * 2048);
    EXPECT_EQ(fidImage.Read(static_cast<ULONG>(bytes.size()), bytes.data(), 0), STATUS_SUCCESS);
    fidImage.Free();
    return bytes;
  }
  void Mark(ULONG vsn, ULONG rsn, ULONG count, ULONG imageVsn) {
    PFID_EXTENT_ENTRY e = YmfsAppendFcbEntry(tree_.Root());
    ASSERT_NE(e, nullptr);
    *e = FID_EXTENT_ENTRY{e->Links, vsn, rsn * 128, count, imageVsn};
  }

  FcbTree tree_;
  IRP_CONTEXT context2_ = tree_.Context();
  Names names_;
  LARGE_MCB location_{};
  KGlobalBufferUseFile image_;
  ULONG sectors_ = 0;
};

TEST_F(FidPartial, ImageLaysTheStreamAcrossRunsAndTagsEachFidWhereItStarts) {
  PFCB open = Child(50, u"deleted but open", 199);
  open->FcbState |= FCB_STATE_DELETE_ON_CLOSE;
  open->UncleanCount = 1;
  const ULONG total = Populate();
  LONG length = 0;
  const std::vector<UCHAR> fids = FullImage(&length);
  ASSERT_EQ(static_cast<ULONG>(length), total) << "the image and the planned size follow one rule";

  bool straddles = false;
  std::vector<ULONG> icbs;
  for (ULONG at = 0; at < total;) {
    const DecodedFid f = DecodeFid(fids.data() + at);
    ASSERT_TRUE(f.intact) << at;
    const ULONG sector = at / 2048;
    EXPECT_EQ(f.location, sector < 2 ? kFirstRsn + sector : kSecondRsn + sector - 2) << at;
    if (at < 4096 && at + f.padded > 4096) straddles = true;
    if (at) icbs.push_back(f.icbBlock);
    at += f.padded;
  }
  EXPECT_TRUE(straddles) << "one FID crosses from the first run into the second";
  EXPECT_EQ(std::count(icbs.begin(), icbs.end(), 199u), 0) << "a delete-on-close child has no FID";
  EXPECT_EQ(icbs.size(), 120u);

  // The directory reader builds the same children from the stream.
  PDCB root = MakeRoot();
  PutDirectory(kRootRsn, udf::Bytes(fids.begin(), fids.begin() + total));
  ASSERT_TRUE(YmfsInitializeDcb(Context(), Vcb(), root, nullptr, FALSE, nullptr, FALSE));
  std::vector<ULONG> read;
  for (PFCB child : Children(root)) read.push_back(child->FeRsn);
  std::sort(read.begin(), read.end());
  std::sort(icbs.begin(), icbs.end());
  EXPECT_EQ(read, icbs);
}

// A stream built from a later byte on (the first extent to rewrite) holds the same bytes as the whole
// stream from that byte on, whether a FID starts there or crosses it, and counts the whole length.
TEST_F(FidPartial, AnImageBuiltFromAnOffsetMatchesTheWholeStreamFromThere) {
  const ULONG total = Populate();
  LONG length = 0;
  const std::vector<UCHAR> whole = FullImage(&length);
  for (const ULONG from : {2048u, 4096u, 4096u + 100u}) {
    SCOPED_TRACE(from);
    LONG partLength = 0;
    const std::vector<UCHAR> part = FullImage(&partLength, from);
    EXPECT_EQ(static_cast<ULONG>(partLength), total);
    EXPECT_TRUE(std::equal(whole.begin() + from, whole.end(), part.begin() + from));
  }
}

TEST_F(FidPartial, OnlyMarkedExtentsAreWritten) {
  Populate();
  LONG length = 0;
  const std::vector<UCHAR> fids = FullImage(&length);
  Mark(0, kFirstRsn, 2, 0);
  Mark(2, kSecondRsn, sectors_ - 2, kPlanKey);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&location_, kPlanKey, kImageSector, sectors_ - 2, 0, 0, TRUE));

  LONG rewritten = -1;
  ASSERT_EQ(YmfsMakeOutlinePartialFidsFromDcbSub(&context2_, tree_.Root(), &location_, &image_, &rewritten),
            STATUS_SUCCESS);
  EXPECT_EQ(rewritten, static_cast<LONG>((sectors_ - 2) * 2048));
  std::vector<UCHAR> written((sectors_ - 1) * 2048);
  ASSERT_EQ(image_.Read(static_cast<ULONG>(written.size()), written.data(), 0), STATUS_SUCCESS);
  EXPECT_TRUE(std::all_of(written.begin(), written.begin() + 2048, [](UCHAR b) { return b == 0; }))
      << "the kept extent is not written";
  EXPECT_TRUE(std::equal(written.begin() + 2048, written.end(), fids.begin() + 4096));
  EXPECT_TRUE(IsListEmpty(&tree_.Root()->FcbEntryList));
  PLIST_ENTRY first = tree_.Vcb()->MetaImageSpaceList.Flink;
  ASSERT_NE(first, &tree_.Vcb()->MetaImageSpaceList);
  auto entry = CONTAINING_RECORD(first, SPACE_ENTRY_EX, ListEntry);
  EXPECT_EQ(entry->Vsn, kImageSector);
  EXPECT_EQ(entry->Lsn, kSecondRsn);
  EXPECT_EQ(entry->LenSects, sectors_ - 2);
}

TEST_F(FidPartial, NothingMarkedRewritesNothing) {
  Populate();
  Mark(0, kFirstRsn, 2, 0);
  Mark(2, kSecondRsn, sectors_ - 2, 0);
  LONG rewritten = -1;
  EXPECT_EQ(YmfsMakeOutlinePartialFidsFromDcbSub(&context2_, tree_.Root(), &location_, &image_, &rewritten),
            STATUS_SUCCESS);
  EXPECT_EQ(rewritten, 0);
  EXPECT_TRUE(IsListEmpty(&tree_.Root()->FcbEntryList));
}

TEST_F(FidPartial, FailuresStopBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    LONGLONG sizeChange;  // against the planned size
    bool planned;         // the marked extent has a place in the write plan
  };
  const Case cases[] = {
      {"an image longer than the planned size", -4, true},
      {"an image shorter than the planned size", +4, true},
      {"a marked extent without a place", 0, false},
  };
  const ULONG total = Populate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Root()->Header.FileSize.QuadPart = total + c.sizeChange;
    Mark(0, kFirstRsn, sectors_, kPlanKey);
    YmfsMcbTruncate(&location_, 0, TRUE);
    if (c.planned) ASSERT_TRUE(YmfsMcbAddEntryWithSector(&location_, kPlanKey, kImageSector, sectors_, 0, 0, TRUE));
    LONG rewritten = -1;
    try {
      YmfsMakeOutlinePartialFidsFromDcbSub(&context2_, tree_.Root(), &location_, &image_, &rewritten);
      ADD_FAILURE() << "no raise";
    } catch (const NtException& e) {
      EXPECT_EQ(e.Code(), STATUS_FILE_CORRUPT_ERROR);
    }
    EXPECT_EQ(rewritten, 0);
    EXPECT_TRUE(IsListEmpty(&tree_.Root()->FcbEntryList));
    EXPECT_TRUE(IsListEmpty(&tree_.Vcb()->MetaImageSpaceList));
  }
}

TEST_F(FidPartial, OnlyPlainDirectoriesAreTaken) {
  PFCB file = Child(7, u"file", 8);
  PDCB streams = tree_.StreamDir(file);
  LONG rewritten = -1, length = -1;
  for (PDCB target : {PDCB{nullptr}, PDCB{file}, streams}) {
    EXPECT_EQ(YmfsMakeOutlinePartialFidsFromDcbSub(&context2_, target, &location_, &image_, &rewritten),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(rewritten, 0);
    EXPECT_EQ(RwkfsMakeFidImage(&context2_, target, &image_, &length), STATUS_UNSUCCESSFUL);
  }
}

TEST_F(FidPartial, AStreamLongerThanItsRunsIsCaughtAndReturned) {
  Populate();
  YmfsMcbTruncate(&tree_.Root()->ExtMcb, 2, TRUE);  // only the first run is left
  KGlobalBufferUseFile fidImage;
  ASSERT_EQ(fidImage.Allocate(KFILEBUF_FILE, 0x20000, PoolTag("MqME"), FALSE), STATUS_SUCCESS);
  LONG length = -1;
  EXPECT_EQ(RwkfsMakeFidImage(&context2_, tree_.Root(), &fidImage, &length), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(length, 0);
  fidImage.Free();
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
