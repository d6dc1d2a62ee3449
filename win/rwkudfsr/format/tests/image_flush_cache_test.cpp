// The metadata extent image flush takes the extent from the volume's FS-management cache only while
// that cache is coherent with the cartridge memory (its VUVI record the cartridge's 1500h value);
// otherwise, and when the volume does not use the cache, from the image handed in.
#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "format/format.h"
#include "support/global_buffer_use_file.h"
#include "testing/fs_cache_fixture.h"

namespace {

using fscache_testing::FsCacheTest;
using fscache_testing::Volume;

constexpr ULONG kBlockBytes = 0x10000;
constexpr ULONG64 kExtentOffset = 0x100000;  // the metadata extent's place in the cache file

class ImageFlushCacheTest : public FsCacheTest {
 protected:
  // A blank write-once disc formatted to one open track, so that it takes the image at its start.
  void FormatDisc(PVCB Vcb) {
    IRP_CONTEXT context{};
    context.Vcb = Vcb;
    ASSERT_EQ(SendWriteEnable(&context, target_), STATUS_SUCCESS);
    UCHAR list[12] = {0, 0, 0, 8};
    const UCHAR format[6] = {0x04, 0x11};
    ASSERT_EQ(YmfsPerformScsiCmd(&context, target_, format, sizeof(format), SCSI_IOCTL_DATA_OUT, list, sizeof(list),
                                 180, nullptr, nullptr),
              STATUS_SUCCESS);
  }
  std::vector<UCHAR> DiscBlock(ULONG Lsn) {
    std::vector<UCHAR> data(kBlockBytes);
    EXPECT_TRUE(drive_->ReadBlocks(Lsn, data).Good()) << Lsn;
    return data;
  }
};

TEST_F(ImageFlushCacheTest, TheCacheIsTheSourceOnlyWhileCoherent) {
  Volume volume(target_, 0xF2);
  volume->MaxWriteMetaRetry = 2;
  volume->Metadata.ExtSize = kBlockBytes;
  Open(volume);
  FormatDisc(volume.get());
  // The cache's VUVI record is the cartridge's; the cache holds one block of the extent, the image
  // handed in another.
  const UCHAR* cartridgeVuvi = volume->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE;
  ASSERT_EQ(RwkfsrFsManagementCacheWrite(volume.get(), FSCACHE_VUVI_SIZE, cartridgeVuvi, FSCACHE_VUVI_OFFSET),
            STATUS_SUCCESS);
  const std::vector<UCHAR> fromCache(kBlockBytes, 0xCA), fromImage(kBlockBytes, 0x1A);
  ASSERT_EQ(RwkfsrFsManagementCacheWrite(volume.get(), kBlockBytes, fromCache.data(), kExtentOffset), STATUS_SUCCESS);
  KGlobalBufferUseFile image;
  image.Memory.Allocate(KGLOBAL_PAGES, kBlockBytes, jov::PoolTag("MqT9"));
  std::memcpy(image.Memory.Buffer, fromImage.data(), kBlockBytes);

  struct Case {
    const char* what;
    std::function<void()> change;
    const std::vector<UCHAR>& expected;
  } const cases[] = {
      {"coherent", [] {}, fromCache},
      {"the cartridge memory moved on", [&] { volume->CMCache.Image[YMFS_CM_ATTRIBUTE_1500_VALUE] ^= 0xFF; },
       fromImage},
      {"not in cache mode", [&] {
         volume->CMCache.Image[YMFS_CM_ATTRIBUTE_1500_VALUE] ^= 0xFF;
         volume->NotFsCacheMode = TRUE;
       },
       fromImage},
  };
  IRP_CONTEXT context{};
  context.Vcb = volume.get();
  ULONG lsn = 0;  // each copy at the track's next writable address
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_EQ(RwkfsrMetadataExtentImageFlush(&context, target_, volume.get(), 0, lsn, &image, volume->DriveType, FALSE),
              STATUS_SUCCESS);
    EXPECT_TRUE(DiscBlock(lsn) == c.expected);
    lsn += kBlockBytes / 2048;
  }
  image.Memory.Free();
}

}  // namespace
