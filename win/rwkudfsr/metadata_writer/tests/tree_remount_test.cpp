// A tree made through the driver's create and write entries on a mounted formatted cartridge, brought to
// the disc by the volume metadata flush (the image rebuilt from the control-block tree), then found
// again after a dismount and a new mount, and read by an outside UDF reader.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>

#include "drive/drive_medium.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "testing/format_fixture.h"
#include "testing/write_road_fixture.h"

namespace {

using ::testing::HasSubstr;

class TreeRemountTest : public WriteRoadFixture {
 protected:
  void SetUp() override {
    WriteRoadFixture::SetUp();
    MakeFormattedDrive(volume_, Record(volume_));
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    vcb_ = MountedVcb();
    ASSERT_NE(vcb_, nullptr);
  }
  void TearDown() override {
    for (const auto& f : files_) std::filesystem::remove(f);
    WriteRoadFixture::TearDown();
  }

  std::string Export() {
    const auto file = std::filesystem::temp_directory_path() /
                      ("jov-tree-" + std::to_string(::getpid()) + "-" + std::to_string(files_.size()) + ".img");
    drive_->ExportDisc(static_cast<int>(volume_.slot), file);
    files_.push_back(file);
    return file.string();
  }
  NTSTATUS OpenExisting(const std::u16string& path, ULONG options) {
    HANDLE handle = nullptr;
    const NTSTATUS status = Create(path, &handle, FILE_OPEN, options, GENERIC_READ | SYNCHRONIZE);
    if (handle) Close(handle);
    return status;
  }

  formatted::Volume volume_;
  PVCB vcb_ = nullptr;
  std::vector<std::filesystem::path> files_;
};

TEST_F(TreeRemountTest, NewDirectoriesAndFilesAreFoundAfterARemountAndReadByUdfinfo) {
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\docs", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Create(u"\\docs\\empty", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\docs\\a.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  HANDLE other = nullptr;
  ASSERT_EQ(Create(u"\\b.txt", &other, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  for (HANDLE h : std::vector<HANDLE>(handles_)) Close(h);
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  EXPECT_FALSE(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);

  vcb_ = Remount();
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  EXPECT_EQ(OpenExisting(u"\\docs", FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  EXPECT_EQ(OpenExisting(u"\\docs\\empty", FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  EXPECT_EQ(OpenExisting(u"\\docs\\a.bin", FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  EXPECT_EQ(OpenExisting(u"\\b.txt", FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  EXPECT_EQ(OpenExisting(u"\\missing", FILE_NON_DIRECTORY_FILE), STATUS_OBJECT_NAME_NOT_FOUND);

  const std::string image = Export();
  if (!HaveTool("udfinfo")) GTEST_SKIP() << "udfinfo missing";
  const auto [code, info] = Shell("udfinfo " + image);
  EXPECT_EQ(code, 0) << info;
  EXPECT_THAT(info, HasSubstr("integrity=closed"));
}

// A directory whose identifiers pass one 64 KiB block grows by one file per flush, as a road that
// flushes at every close makes it grow. Its identifier stream comes to lie in two places (the first
// block kept, the tail moved), and new identifiers then often fit into the slack of sectors it already
// has: each such flush writes the tail again, and after a remount every file is found.
TEST_F(TreeRemountTest, ADirectoryGrowingOneFilePerFlushKeepsEveryFile) {
  const auto name = [](int i) { return u"\\big\\" + std::u16string(120, u'n') + jov::Utf8ToUtf16(std::to_string(i)); };
  HANDLE handle = nullptr;
  ASSERT_EQ(Create(u"\\big", &handle, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(handle);
  // About 160 bytes of identifier each: 420 of them fill one block and a little more.
  constexpr int kFirst = 420, kAll = kFirst + 40;
  for (int i = 0; i < kFirst; ++i) {
    ASSERT_EQ(Create(name(i), &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    Close(handle);
  }
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  int twoPlaceFlushes = 0;
  for (int i = kFirst; i < kAll; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Create(u"\\big", &handle, FILE_OPEN, FILE_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS);
    if (YmfsMcbNumberOfRuns(&FcbOf(handle)->ExtMcb) > 1) ++twoPlaceFlushes;
    Close(handle);
    ASSERT_EQ(Create(name(i), &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    Close(handle);
    ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS) << Info(vcb_);
  }
  EXPECT_GT(twoPlaceFlushes, 8);

  vcb_ = Remount();
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  for (int i = 0; i < kAll; ++i) EXPECT_EQ(OpenExisting(name(i), FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS) << i;
}

// The head block of a disc too full for a whole image: the File Set Descriptor rewritten at the next
// writable address names the current root, and both metadata maps read the block from there.
TEST_F(TreeRemountTest, TheHeadBlockIsRewrittenAtTheNextWritableAddressWithTheRoot) {
  ULONG oldHead = 0;
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb_->Metadata.MetadataMCB, 0, TRUE, &oldHead, nullptr, nullptr, nullptr,
                                           nullptr));
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.Vcb = vcb_;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  YmfsLockDriveCommands(vcb_);
  const NTSTATUS status = RwkfsrStatusOf([&] { return YmfsUpdateHeadFSD(&context, vcb_); });
  YmfsUnlockDriveCommands(vcb_);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ULONG head = 0;
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb_->Metadata.MetadataMCB, 0, TRUE, &head, nullptr, nullptr, nullptr,
                                           nullptr));
  EXPECT_NE(head, oldHead);
  ULONG mirrorHead = 0;
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb_->Metadata.MirrorMetadataMCB, 0, TRUE, &mirrorHead, nullptr, nullptr,
                                           nullptr, nullptr));
  EXPECT_EQ(mirrorHead, head);
  std::vector<uint8_t> fsd(2048);
  ASSERT_TRUE(drive_->ReadBlocks(head, fsd).Good());
  EXPECT_EQ(UdfCheckDescriptorTag(fsd.data(), 2048), UdfTagState::Intact);
  ULONG rootRsn = 0;
  std::memcpy(&rootRsn, fsd.data() + 404, sizeof(rootRsn));
  EXPECT_EQ(rootRsn, vcb_->RootDcb->FeRsn);
}

// The head block needs 32 free sectors in the track being written: with exactly 32 it is written
// there and both maps read it; with 31 nothing is written and the maps stay.
TEST_F(TreeRemountTest, TheHeadBlockNeedsThirtyTwoFreeSectors) {
  for (const ULONG free : {31u, 32u}) {
    SCOPED_TRACE(free);
    // A cartridge whose open track ends Free sectors behind its next writable address, beyond the
    // 1536 sectors a write-once disc of this medium keeps back.
    RemoveDrive();
    const std::string name = NextCartridge();
    MakeEditedCartridge(name, 0xF1, [&](jov::emu::Cartridge& cartridge) {
      formatted::LayCartridge(cartridge, volume_, Record(volume_), volume_.Sectors());
      auto disc = cartridge.OpenDisc(volume_.slot);
      jov::emu::Track& track = disc->state().tracks[0];
      track.size = track.nwa + 1536 + free - track.start;
      disc->Synchronize();
    });
    MakeUnitForCartridge(made_++, name, 12, static_cast<int>(volume_.slot), &drive_, &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    vcb_ = MountedVcb();
    ASSERT_NE(vcb_, nullptr);

    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.Vcb = vcb_;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    ULONG nwa = 0, left = 0;
    ASSERT_EQ(YmfsReadLastWrittenTrack(&context, vcb_, &nwa, &left, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(left, free);
    ULONG oldHead = 0;
    ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb_->Metadata.MetadataMCB, 0, TRUE, &oldHead, nullptr, nullptr, nullptr,
                                             nullptr));
    drive_->ClearJournal();
    YmfsLockDriveCommands(vcb_);
    const NTSTATUS status = RwkfsrStatusOf([&] { return YmfsUpdateHeadFSD(&context, vcb_); });
    YmfsUnlockDriveCommands(vcb_);
    ULONG head = 0, mirrorHead = 0;
    ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb_->Metadata.MetadataMCB, 0, TRUE, &head, nullptr, nullptr, nullptr,
                                             nullptr));
    ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&vcb_->Metadata.MirrorMetadataMCB, 0, TRUE, &mirrorHead, nullptr, nullptr,
                                             nullptr, nullptr));
    bool wrote = false;
    for (const auto& e : Journal()) wrote |= e.opcode() == 0x2A || e.opcode() == 0xAA || e.opcode() == 0x2E;
    if (free == 31) {
      EXPECT_EQ(status, STATUS_FILE_CORRUPT_ERROR);
      EXPECT_FALSE(wrote);
      EXPECT_EQ(head, oldHead);
    } else {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_TRUE(wrote);
      EXPECT_EQ(head, nwa);
      EXPECT_EQ(mirrorHead, nwa);
      std::vector<uint8_t> fsd(2048);
      ASSERT_TRUE(drive_->ReadBlocks(nwa, fsd).Good());
      EXPECT_EQ(UdfCheckDescriptorTag(fsd.data(), 2048), UdfTagState::Intact);
    }
  }
}

}  // namespace
