// The File Set Descriptor of the metadata image: what it records, where in the image it lands, and the
// refusals that keep a broken plan or a failed image write from passing as success.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "metadata_writer/volume_flush.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/stand_ins.h"

namespace {

using jov::rwkudfsr::testing::FcbTree;

class FsdImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YmfsInitializeLookasideLists();
    YmfsMcbInitialize(&plan_, PagedPool);
    vcb_ = tree_.Vcb();
    vcb_->TagSerialNumber = 7;
    tree_.Root()->FeRsn = 2;
    tree_.Root()->FeSize = 2048;
    context_.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context_.Vcb = vcb_;
    context_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  }
  void TearDown() override {
    YmfsFreeSpaceEntryList(&context_, vcb_, &vcb_->MetaImageSpaceList);
    YmfsMcbUninitialize(&plan_);
    image_->Free();
    YmfsDeleteLookasideLists();
  }
  void Label(const std::u16string& text) {
    label_ = text;
    vcb_->VolumeLabel = UNICODE_STRING{static_cast<USHORT>(label_.size() * 2), static_cast<USHORT>(label_.size() * 2),
                                       label_.data()};
  }
  // The plan: the FSD's key at image sector Sector, an image of Sectors sectors.
  void Plan(ULONG key, ULONG sector, ULONG sectors) {
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&plan_, key, sector, 2, YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
    image_->Memory.Allocate(KGLOBAL_PAGES, sectors * 2048ull, jov::PoolTag("MqT9"));
  }
  std::vector<uint8_t> ImageSectors(ULONG sector, ULONG count) {
    std::vector<uint8_t> bytes(count * 2048ull);
    EXPECT_EQ(image_->Read(static_cast<ULONG>(bytes.size()), bytes.data(), sector * 2048ll), STATUS_SUCCESS);
    return bytes;
  }
  NTSTATUS Build(BOOLEAN flushAll) {
    return YmfsUpdateFSDwithMcb(&context_, flushAll, vcb_, &plan_, image_.get());
  }
  template <typename T>
  static T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
  }

  FcbTree tree_;
  PVCB vcb_ = nullptr;
  IRP_CONTEXT context_{};
  LARGE_MCB plan_{};
  std::unique_ptr<KGlobalBufferUseFile> image_ = std::make_unique<KGlobalBufferUseFile>();
  std::u16string label_;
};

TEST_F(FsdImageTest, TheDescriptorNamesTheRootAndTheLabelAndIsFollowedByItsTerminator) {
  struct Case {
    const char* name;
    std::u16string label;
    UCHAR compression;
    UCHAR length;
  } cases[] = {
      {"ascii label", u"ARCHIVE", 8, 8},
      {"label with a character above 0x7F", u"Arch\u00e9", 16, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YmfsMcbUninitialize(&plan_);
    YmfsMcbInitialize(&plan_, PagedPool);
    image_ = std::make_unique<KGlobalBufferUseFile>();
    Label(c.label);
    vcb_->FsdRsn = 0;
    Plan(0, 1, 4);
    ASSERT_EQ(Build(TRUE), STATUS_SUCCESS);
    const auto bytes = ImageSectors(1, 2);
    EXPECT_EQ(UdfCheckDescriptorTag(bytes.data(), 2048), UdfTagState::Intact);
    EXPECT_EQ(At<USHORT>(bytes, 0), UDF_TAG_FSD);
    EXPECT_EQ(At<USHORT>(bytes, 6), 7);
    EXPECT_EQ(At<USHORT>(bytes, 10), 496);
    EXPECT_EQ(At<ULONG>(bytes, 12), 0u);
    EXPECT_EQ(At<USHORT>(bytes, 28), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 49), 23), "OSTA Compressed Unicode");
    EXPECT_EQ(bytes[112], c.compression);
    EXPECT_EQ(bytes[112 + 127], c.length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 304), 6), "\x08JOVFS");
    EXPECT_EQ(bytes[304 + 31], 6);
    EXPECT_EQ(At<ULONG>(bytes, 400), 2048u);
    EXPECT_EQ(At<ULONG>(bytes, 404), 2u);
    EXPECT_EQ(UdfCheckDescriptorTag(bytes.data() + 2048, 2048), UdfTagState::Intact);
    EXPECT_EQ(At<USHORT>(bytes, 2048), UDF_TAG_TD);
    EXPECT_EQ(At<ULONG>(bytes, 2048 + 12), 1u);
    EXPECT_TRUE(IsListEmpty(&vcb_->MetaImageSpaceList)) << "a full flush lists no image extents";
  }
}

TEST_F(FsdImageTest, APartialRewriteListsTheDescriptorAtItsRsnFromItsVirtualPlace) {
  vcb_->VcbState |= VCB_STATE_FLAG_FULL_FLUSH;
  vcb_->FsdRsn = 0;
  vcb_->FsdVirtualRsn = 40;
  Plan(40, 3, 5);
  ASSERT_EQ(Build(FALSE), STATUS_SUCCESS);
  EXPECT_EQ(At<USHORT>(ImageSectors(3, 1), 0), UDF_TAG_FSD);
  ASSERT_FALSE(IsListEmpty(&vcb_->MetaImageSpaceList));
  const auto* entry = CONTAINING_RECORD(vcb_->MetaImageSpaceList.Flink, SPACE_ENTRY_EX, ListEntry);
  EXPECT_EQ(entry->Lsn, 0u);
  EXPECT_EQ(entry->Vsn, 3u);
  EXPECT_EQ(entry->LenSects, 2u);
}

TEST_F(FsdImageTest, RefusalsLeaveNothingClaimedAsWritten) {
  EXPECT_EQ(YmfsUpdateFSDwithMcb(&context_, TRUE, vcb_, nullptr, image_.get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(YmfsUpdateFSDwithMcb(&context_, TRUE, vcb_, &plan_, nullptr), STATUS_INVALID_PARAMETER);
  // The FSD's key in a hole of the plan, or past its end.
  Plan(0, 0, 4);
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&plan_, 4, 2, 2, YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
  for (ULONG key : {2u, 20u}) {
    SCOPED_TRACE(key);
    vcb_->FsdRsn = key;
    EXPECT_EQ(Build(TRUE), STATUS_FILE_CORRUPT_ERROR);
  }
  // The FSD planned past the end of the image: the failed write is the answer.
  vcb_->FsdRsn = 4;
  image_ = std::make_unique<KGlobalBufferUseFile>();
  image_->Memory.Allocate(KGLOBAL_PAGES, 2 * 2048, jov::PoolTag("MqT9"));
  EXPECT_FALSE(NT_SUCCESS(Build(FALSE)));
  EXPECT_TRUE(IsListEmpty(&vcb_->MetaImageSpaceList));
}

}  // namespace
