#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"

namespace {

// The named setters store what the named getters return; the policy-derived values follow the
// last accepted write policy.
TEST(WriterSettings, NamedSettersAndGetters) {
  const auto saved = YmfsCtrlVolume::settings();
  YmfsCtrlVolume::setCacheFolderPath(u"C:\\cache");
  YmfsCtrlVolume::setDfltFsFlshPlcy(2);
  YmfsCtrlVolume::setDisableLocalCache(true);
  YmfsCtrlVolume::setDiscSpanInhibit(true);
  YmfsCtrlVolume::setDiscSpanThld(0x100000);
  YmfsCtrlVolume::setGenerateParity(true);
  YmfsCtrlVolume::setMaxWriteRetryR(7);
  YmfsCtrlVolume::setPckdWrtEndSects(0x40);
  YmfsCtrlVolume::setPckdWrtMaxFNum(300);
  YmfsCtrlVolume::setSerializedNRTFilesModified(true);
  YmfsCtrlVolume::setVerifyOnWrite(true);
  YmfsCtrlVolume::setNewAllocatedVolume(false);
  EXPECT_EQ(YmfsCtrlVolume::getCacheFolderPath(), u"C:\\cache");
  EXPECT_EQ(YmfsCtrlVolume::getDfltFsFlshPlcy(), 2);
  EXPECT_TRUE(YmfsCtrlVolume::getDisableLocalCache());
  EXPECT_TRUE(YmfsCtrlVolume::isDiscSpanInhibit());
  EXPECT_EQ(YmfsCtrlVolume::getDiscSpanThld(), 0x100000u);
  EXPECT_TRUE(YmfsCtrlVolume::getGenerateParity());
  EXPECT_EQ(YmfsCtrlVolume::getMaxWriteRetryR(), 7u);
  EXPECT_EQ(YmfsCtrlVolume::getPckdWrtEndSects(), 0x40u);
  EXPECT_EQ(YmfsCtrlVolume::getPckdWrtMaxFNum(), 300u);
  EXPECT_TRUE(YmfsCtrlVolume::isSerializedNRTFilesModified());
  EXPECT_TRUE(YmfsCtrlVolume::getVerifyOnWrite());
  EXPECT_FALSE(YmfsCtrlVolume::isNewAllocatedVolume());

  ASSERT_TRUE(YmfsCtrlVolume::applyWritePolicy({0, 0x10200, 0x200, 0x70000, 0x60000, 0x20, 0x4200, 0x9000}));
  EXPECT_EQ(YmfsCtrlVolume::getWriteClusterBlocks(), 0x10200u);
  EXPECT_EQ(YmfsCtrlVolume::getParityInClusterBlocks(), 0x200u);
  EXPECT_EQ(YmfsCtrlVolume::getDiscFullMarginBlocks(), 0x70000u);
  EXPECT_EQ(YmfsCtrlVolume::getDiscFullMarginBlocksForLastDisc(), 0x60000u);
  EXPECT_EQ(YmfsCtrlVolume::getOptimalReadWriteBlocks(), 0x20u);
  EXPECT_EQ(YmfsCtrlVolume::getReserveWriteBlocks(), 0x4200u);
  EXPECT_TRUE(YmfsCtrlVolume::getNewWrite());
  EXPECT_EQ(YmfsCtrlVolume::getRSVNum(), 3u);
  EXPECT_EQ(YmfsCtrlVolume::getBufferNum(), 5u);

  // A refused policy leaves every derived value as it was.
  EXPECT_FALSE(YmfsCtrlVolume::applyWritePolicy({0, 0x10200, 0x200, 0x80000, 0x80000, 0x20, 0, 0x9000}));
  EXPECT_EQ(YmfsCtrlVolume::getReserveWriteBlocks(), 0x4200u);
  EXPECT_EQ(YmfsCtrlVolume::getRSVNum(), 3u);
  ASSERT_TRUE(YmfsCtrlVolume::applyWritePolicy({0, 0x10200, 0x200, 0x80000, 0x80000, 0x20, 0x4200, 0}));
  EXPECT_FALSE(YmfsCtrlVolume::getNewWrite());
  EXPECT_EQ(YmfsCtrlVolume::getRSVNum(), 0u);
  EXPECT_EQ(YmfsCtrlVolume::getBufferNum(), 4u);

  YmfsCtrlVolume::setVolumeParameters(saved.maxWriteRetryR, saved.verifyOnWrite, saved.discSpanThld,
                                      saved.cacheFolderPath, saved.discSpanInhibit, saved.dfltFsFlshPlcy,
                                      saved.pckdWrtMaxFNum, saved.pckdWrtEndSects, saved.disableLocalCache);
  YmfsCtrlVolume::setGenerateParity(saved.generateParity);
  YmfsCtrlVolume::setSerializedNRTFilesModified(saved.serializedNRTFilesModified);
  YmfsCtrlVolume::setNewAllocatedVolume(saved.newAllocatedVolume);
}

// A new volume's parameters rewrite the cache path while writer threads read it: each reader sees
// one whole path or the other, never a torn one.
TEST(WriterSettings, CachePathRewrittenWhileRead) {
  const std::u16string a(200, u'a'), b(3, u'b');
  YmfsCtrlVolume::setCacheFolderPath(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::u16string path = YmfsCtrlVolume::getCacheFolderPath();
      if (path != a && path != b) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) YmfsCtrlVolume::setCacheFolderPath(i % 2 ? a : b);
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  YmfsCtrlVolume::setCacheFolderPath(u"");
}

}  // namespace

namespace {

TEST(WriterSettings, OnlyTheExactFileSystemNameIsOurs) {
  const struct {
    const char16_t* name;
    YmfsCtrlVolume::FILESYSTEMNAME_STATUS status;
  } cases[] = {
      {u"JOVUDF", YmfsCtrlVolume::FILESYSTEM_JOVUDF}, {u"jovudf", YmfsCtrlVolume::FILESYSTEM_OTHER},
      {u"JOVUDF ", YmfsCtrlVolume::FILESYSTEM_OTHER}, {u"UDF", YmfsCtrlVolume::FILESYSTEM_OTHER},
      {u"", YmfsCtrlVolume::FILESYSTEM_OTHER},
  };
  for (const auto& c : cases) EXPECT_EQ(YmfsCtrlVolume::fileSystemNameStatus(c.name), c.status);
}

}  // namespace
