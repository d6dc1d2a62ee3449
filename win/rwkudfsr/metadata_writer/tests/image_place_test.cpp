// Placing metadata sector images on a volume with a management cache: every sector reaches the metadata
// image, whatever the flush, and the cache holds a copy at the sector's RSN.
#include <vector>

#include "metadata_writer/image_place.h"
#include "structures/extent_map.h"
#include "testing/fs_cache_fixture.h"

namespace fscache_testing {
namespace {

class ImagePlaceTest : public FsCacheTest {
 protected:
  void SetUp() override {
    FsCacheTest::SetUp();
    volume_.Attach(target_);
    Open(volume_);
    YmfsInitializeLookasideLists();
    InitializeListHead(&volume_->MetaImageSpaceList);
    image_.Memory.Allocate(KGLOBAL_PAGES, 8 * 2048, jov::PoolTag("MqT9"));
  }
  void TearDown() override {
    YmfsFreeSpaceEntryList(nullptr, volume_.get(), &volume_->MetaImageSpaceList);
    YmfsDeleteLookasideLists();
    image_.Free();
    FsCacheTest::TearDown();
  }
  std::vector<UCHAR> ImageSector(ULONG sector) {
    std::vector<UCHAR> bytes(2048);
    EXPECT_EQ(image_.Read(2048, bytes.data(), LONGLONG{sector} * 2048), STATUS_SUCCESS);
    return bytes;
  }
  Volume volume_;
  KGlobalBufferUseFile image_;
};

TEST_F(ImagePlaceTest, FullFlushWithACacheStillBuildsTheImage) {
  for (BOOLEAN flushAll : {TRUE, FALSE}) {
    SCOPED_TRACE(flushAll);
    const ULONG sector = flushAll ? 3 : 5, rsn = flushAll ? 40 : 41;
    const std::vector<UCHAR> data = Pattern(2048, flushAll ? 1 : 2);
    ASSERT_EQ(YmfsPlaceMetadataImage(nullptr, volume_.get(), flushAll, &image_, data.data(), 2048, sector, rsn,
                                     u"write err[STS0x%08x]", u"cache err[STS0x%08x]"),
              STATUS_SUCCESS);
    EXPECT_EQ(ImageSector(sector), data);
    std::vector<UCHAR> cached(2048);
    ASSERT_EQ(RwkfsrFsManagementCacheRead(volume_.get(), 2048, cached.data(), (ULONG64{rsn} + 512) * 2048),
              STATUS_SUCCESS);
    EXPECT_EQ(cached, data);
    EXPECT_EQ(IsListEmpty(&volume_->MetaImageSpaceList), flushAll != FALSE);
  }
}

TEST_F(ImagePlaceTest, FailedImageWriteIsReturned) {
  const std::vector<UCHAR> data = Pattern(2048, 1);
  EXPECT_NE(YmfsPlaceMetadataImage(nullptr, volume_.get(), FALSE, &image_, data.data(), 2048, 100, 40,
                                   u"write err[STS0x%08x]", u"cache err[STS0x%08x]"),
            STATUS_SUCCESS);
  EXPECT_TRUE(IsListEmpty(&volume_->MetaImageSpaceList));
}

}  // namespace
}  // namespace fscache_testing
