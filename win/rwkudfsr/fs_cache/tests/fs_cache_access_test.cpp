// The checked operations on a volume whose cache is not open, and the work-item wrappers.
#include "testing/fs_cache_fixture.h"

namespace fscache_testing {
namespace {

using FsCacheAccessTest = FsCacheTest;

TEST_F(FsCacheAccessTest, OperationsOnAClosedCache) {
  Volume volume(target_);
  RestartLog(2);  // without the lines that trace every call
  UCHAR data[FSCACHE_BLOCK] = {};
  LONGLONG size = 1234;
  EXPECT_EQ(RwkfsrFsManagementCacheRead(volume.get(), sizeof(data), data, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RwkfsrFsManagementCacheWrite(volume.get(), sizeof(data), data, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RwkfsrFsManagementCacheFlush(nullptr, volume.get()), STATUS_SUCCESS);
  EXPECT_EQ(RwkfsrFsManagementCacheTruncate(nullptr, volume.get(), 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RwkfsrFsManagementCacheClose(volume.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RwkfsrFsManagementCacheGetSize(nullptr, volume.get(), &size), STATUS_SUCCESS);
  EXPECT_EQ(size, 1234);
  std::vector<std::string> messages = Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "FS Manegement Cache Handle is NULL."), 5);
}

TEST_F(FsCacheAccessTest, WorkItemsRunTheContainerOperations) {
  Volume volume(target_);
  WCHAR folder[FSCACHE_DIR_BYTES / sizeof(WCHAR)] = {};
  ASSERT_TRUE(RwkfsrCacheFileReadSerialNumber(nullptr, volume.get()));
  ASSERT_EQ(RwkfsrCacheFileCheckUseWorkItem(volume.get(), folder, sizeof(folder)), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(folder), kFolder);
  ASSERT_EQ(RwkfsrCacheFileOpenUseWorkItem(volume.get(), TRUE, folder, sizeof(folder)), STATUS_SUCCESS);
  std::vector<UCHAR> data = Pattern(FSCACHE_PAGE, 3);
  ASSERT_EQ(RwkfsrFsManagementCacheWrite(volume.get(), FSCACHE_PAGE, data.data(), FSCACHE_EXTENT_OFFSET),
            STATUS_SUCCESS);
  EXPECT_EQ(RwkfsrFsManagementCacheFlush(nullptr, volume.get()), STATUS_SUCCESS);
  LONGLONG size = 0;
  EXPECT_EQ(RwkfsrFsManagementCacheGetSize(nullptr, volume.get(), &size), STATUS_SUCCESS);
  EXPECT_EQ(size, static_cast<LONGLONG>(FSCACHE_EXTENT_OFFSET + FSCACHE_PAGE));
  EXPECT_EQ(RwkfsrFsManagementCacheTruncate(nullptr, volume.get(), FSCACHE_EXTENT_OFFSET), STATUS_SUCCESS);
  EXPECT_EQ(fs::file_size(CacheFile()), FSCACHE_EXTENT_OFFSET);
  EXPECT_EQ(RwkfsrFsManagementCacheClose(volume.get()), STATUS_SUCCESS);
  EXPECT_EQ(RwkfsrFsManagementCacheDelete(nullptr, volume.get()), STATUS_SUCCESS);
  EXPECT_FALSE(fs::exists(CacheFile()));

  // The pre-check hands back the folder it tried even when it fails.
  SetDword(u"LmtFsCchFileNum", 0);
  folder[0] = 0;
  EXPECT_EQ(RwkfsrCacheFileCheckUseWorkItem(volume.get(), folder, sizeof(folder)), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(std::u16string(folder), kFolder);
  // A worker without a record returns without touching anything.
  RwkfsrCacheOpenUseWorkItemWorkerRoutine(device_, nullptr);
}

}  // namespace
}  // namespace fscache_testing
