// The erase of a formatted write-once or rewritable disc in place on an emulated unit: the new file set and metadata
// entries at the disc's next writable address, new sequences and integrity sequence over the old ones,
// the volume set identifier kept; independent readers see an empty volume; a part failing on every try
// fails the erase.
#include <gmock/gmock.h>

#include <string>

#include "format/erase.h"
#include "format/re_structures.h"
#include "structures/fcb_lifecycle.h"
#include "testing/format_fixture.h"
#include "testing/stand_ins_mount.h"

namespace {

constexpr USHORT kFileSetTag = 256, kFileEntryTag = 266;

class EraseTest : public AutoFormatTest {
 protected:
  // A blank E1 disc formatted by the automatic format, as the mount leaves it for the erase.
  void Formatted() {
    Blank(8, 0xE1);
    ASSERT_EQ(Format(), STATUS_SUCCESS);
    vcb_->MountInfo.MediumType = 0xE1;
    vcb_->VcbCondition = VcbGood;
    vcb_->PhysicalPartition.StartLsn = YMFS_PARTITION_START;
    vcb_->PhysicalPartition.LenSects = LastLsn() + 1 - 288 - YMFS_PARTITION_START;
    vcb_->Metadata.FeRsn = 4384 - YMFS_PARTITION_START;
  }
  NTSTATUS Erase() { return RwkfsrAutoEraseCommon(&irpContext_, vcb_.get(), target_, vcb_->DriveType, &iosb_); }
  // What the read-back of a rewritable erase builds the new tree with: the node lists and resources of
  // a mounted volume, the local-cache folder of the metadata file's image.
  void TreeReady() {
    YmfsInitializeLookasideLists();
    lookaside_ = true;
    ExInitializeResourceLite(&vcb_->VcbResource);
    InitializeListHead(&vcb_->MetaImageSpaceList);
    InitializeListHead(&vcb_->CcbList);
    InitializeListHead(&vcb_->GhostList);
    vcb_->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
    vcb_->VolumeFileHeader.NodeByteSize = YMFS_NODE_SIZE_VCB;
    FsRtlInitializeLargeMcb(&vcb_->Metadata.MetadataMCB, PagedPool);
    FsRtlInitializeLargeMcb(&vcb_->Metadata.MirrorMetadataMCB, PagedPool);
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    std::filesystem::create_directories(Drive() / "cache" / "LocalCacheFile");
  }
  void TearDown() override {
    if (lookaside_) {
      if (vcb_->RootDcb) EXPECT_TRUE(YmfsTearDownFcbTree(&irpContext_, vcb_.get()));
      FsRtlUninitializeLargeMcb(&vcb_->Metadata.MetadataMCB);
      FsRtlUninitializeLargeMcb(&vcb_->Metadata.MirrorMetadataMCB);
      ExDeleteResourceLite(&vcb_->VcbResource);
      YmfsDeleteLookasideLists();
    }
    AutoFormatTest::TearDown();
  }
  bool lookaside_ = false;
  std::string Vsid(const std::string& image) {
    const std::string info = Shell("udfinfo " + image).second;
    const auto at = info.find("vsid=");
    return at == std::string::npos ? "" : info.substr(at, info.find('\n', at) - at);
  }
};

TEST_F(EraseTest, ErasedDiscIsAnEmptyVolumeWithTheSameVolumeSet) {
  Formatted();
  const std::string before = Export();
  drive_->ClearJournal();
  ASSERT_EQ(Erase(), STATUS_SUCCESS);
  // Parts 4 and 5 follow the format's data at track 1's next writable address; 6 and 7 overwrite the
  // sequences and the integrity sequence in place.
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_GE(writes[0].first, 4416u);
  EXPECT_EQ(writes[1].first, writes[0].first + 32);
  EXPECT_EQ(writes[2], (std::pair<ULONG, ULONG>{288, 32}));
  EXPECT_EQ(writes[3], (std::pair<ULONG, ULONG>{320, 32}));
  EXPECT_EQ(TagAt(writes[0].first), kFileSetTag);
  EXPECT_EQ(TagAt(writes[1].first), kFileEntryTag);
  EXPECT_EQ(vcb_->Metadata.FeRsn, writes[1].first - YMFS_PARTITION_START);
  EXPECT_EQ(vcb_->Metadata.MirrorFeRsn, vcb_->Metadata.FeRsn + 16);
  EXPECT_EQ(vcb_->FsdSize, 4096u);
  EXPECT_EQ(vcb_->Metadata.ExtSize, 0x10000u);

  // Data were written before the erase: the next write after it is the first of a clean volume again.
  vcb_->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  vcb_->InternalEjectPrevented = TRUE;
  RwkfsrPostAllErase(&irpContext_, vcb_.get());
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  EXPECT_FALSE(vcb_->InternalEjectPrevented);
  const std::string after = Export();
  if (!HaveTool("udfinfo") || !HaveTool("7zz")) GTEST_SKIP() << "udfinfo or 7zz missing";
  const auto [code, info] = Shell("udfinfo " + after);
  EXPECT_EQ(code, 0) << info;
  EXPECT_FALSE(Vsid(after).empty());
  EXPECT_EQ(Vsid(after), Vsid(before));
  EXPECT_THAT(Shell("7zz l " + after).second, ::testing::HasSubstr("0 files"));
}

// Faults of one part: a failure on every try (write, cache flush) or a damaged track ends the erase
// with the failure and leaves the Vcb's metadata place alone; a failure on the first try only (write,
// VERIFY) is retried and the erase succeeds.
TEST_F(EraseTest, PartFailures) {
  struct Case {
    const char* fault;
    bool erased;
  } const cases[] = {
      {"write-error lba=288 count=32 times=-1", false},
      {"write-error lba=320 count=32 times=-1", false},
      {"write-error lba=288 count=32 times=1", true},
      {"sense op=2F key=3 asc=11 ascq=00 times=1", true},
      {"sense op=35 key=3 asc=0C ascq=00 times=-1", false},
      {"damaged-track times=1", false},
  };
  for (const Case& c : cases) {
    Formatted();
    const ULONG entry = vcb_->Metadata.FeRsn;
    Inject(c.fault);
    const NTSTATUS status = Erase();
    EXPECT_EQ(NT_SUCCESS(status), c.erased) << c.fault << " " << std::hex << status;
    if (!c.erased) EXPECT_EQ(vcb_->Metadata.FeRsn, entry) << c.fault;
    drive_->ClearFaults();
  }
}

// A rewritable disc is erased in place at its next writable address (rows 0 and 1), its integrity
// sequence, reserve sequence with the second anchor, and first anchor with the main sequence; the
// volume is read back into the Vcb: the new metadata entries, an empty root, the label.
TEST_F(EraseTest, RewritableDiscIsErasedAndReadBack) {
  Blank(8, 0xE2);
  ASSERT_EQ(Format(), STATUS_SUCCESS);
  vcb_->MountInfo.MediumType = 0xE2;
  vcb_->VcbCondition = VcbGood;
  vcb_->TotalNumberOfDiscs = 1;
  const auto& partition = vcb_->PhysicalPartition;
  ASSERT_EQ(RwkfsrParseAVDPRE(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, LastLsn() + 1, 0, 0, 0), STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrParseVDSRE(&irpContext_, vcb_.get(), partition.MvdsLsn, partition.RvdsLsn, partition.VdsSize,
                             nullptr, 0, 0, 0),
            STATUS_SUCCESS);
  ASSERT_EQ(vcb_->NWA, 4416u);
  const std::string before = Export();
  TreeReady();
  drive_->ClearJournal();
  ASSERT_EQ(Erase(), STATUS_SUCCESS);
  const auto writes = Writes();
  const ULONG last = LastLsn();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0], (std::pair<ULONG, ULONG>{4416, 32}));
  EXPECT_EQ(writes[1], (std::pair<ULONG, ULONG>{4448, 32}));
  EXPECT_EQ(writes[2], (std::pair<ULONG, ULONG>{320, 32}));
  EXPECT_EQ(writes[3], (std::pair<ULONG, ULONG>{last - 31, 32}));
  EXPECT_EQ(writes[4], (std::pair<ULONG, ULONG>{256, 32}));
  EXPECT_EQ(vcb_->Metadata.FeRsn, 4448u - YMFS_PARTITION_START);
  EXPECT_NE(vcb_->RootDcb, nullptr);
  EXPECT_EQ(vcb_->FileCounts, 0u);
  const std::string after = Export();
  if (!HaveTool("udfinfo") || !HaveTool("7zz")) GTEST_SKIP() << "udfinfo or 7zz missing";
  const auto [code, info] = Shell("udfinfo " + after);
  EXPECT_EQ(code, 0) << info;
  EXPECT_EQ(Vsid(after), Vsid(before));
  const auto [zcode, listing] = Shell("7zz l " + after);
  EXPECT_EQ(zcode, 0) << listing;
  EXPECT_THAT(listing, ::testing::HasSubstr("0 files"));
}

// Power lost after each of the erase's writes but the last: the erase never reports success, and the
// Vcb keeps pointing at the old metadata.
TEST_F(EraseTest, PowerLossDuringTheEraseIsAFailure) {
  for (int after = 0; after < 4; ++after) {
    SCOPED_TRACE(after);
    Formatted();
    const ULONG entry = vcb_->Metadata.FeRsn;
    Inject("power-loss after=" + std::to_string(after));
    EXPECT_FALSE(NT_SUCCESS(Erase()));
    EXPECT_EQ(vcb_->Metadata.FeRsn, entry);
  }
}

// Only write-once and rewritable media of this system are erased.
TEST_F(EraseTest, OtherMediaAreRefused) {
  Formatted();
  vcb_->MountInfo.MediumType = 0x41;
  drive_->ClearJournal();
  EXPECT_EQ(Erase(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

}  // namespace
