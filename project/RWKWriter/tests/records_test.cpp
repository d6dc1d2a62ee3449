#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/Util/Utf8.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "RWKWriter/DRULWriterTypes.h"
#include "base/status.h"

namespace {

using DRULWriterLastError::DRULLastErrorManager;

// Each case runs on a fresh thread, which starts without a record.
template <typename F>
void OnFreshThread(F body) {
  std::thread(body).join();
}

TEST(LastError, FreshThreadHasNoErrorAndNoWriteError) {
  OnFreshThread([] {
    EXPECT_EQ(DRULLastErrorManager::get(), 0u);
    EXPECT_FALSE(DRULLastErrorManager::getWriteError());
    DRULLastErrorManager::clear();  // nothing to clear
    EXPECT_EQ(DRULLastErrorManager::get(), 0u);
  });
}

TEST(LastError, FirstErrorStaysUntilClear) {
  OnFreshThread([] {
    DRULLastErrorManager::set(5);
    DRULLastErrorManager::set(2);
    EXPECT_EQ(DRULLastErrorManager::get(), 5u);
    DRULLastErrorManager::setWriteError();
    DRULLastErrorManager::clear();
    EXPECT_EQ(DRULLastErrorManager::get(), 0u);
    EXPECT_FALSE(DRULLastErrorManager::getWriteError());
    SetLastError(183);
    DRULLastErrorManager::set();
    EXPECT_EQ(DRULLastErrorManager::get(), 183u);
  });
}

TEST(LastError, WriteErrorFlagOnFreshThreadAndRecordsArePerThread) {
  OnFreshThread([] {
    DRULLastErrorManager::setWriteError();
    EXPECT_TRUE(DRULLastErrorManager::getWriteError());
    EXPECT_EQ(DRULLastErrorManager::get(), 0u);
    OnFreshThread([] { EXPECT_FALSE(DRULLastErrorManager::getWriteError()); });
    DRULLastErrorManager::resetWriteError();
    EXPECT_FALSE(DRULLastErrorManager::getWriteError());
  });
  OnFreshThread([] {
    DRULLastErrorManager::resetWriteError();
    EXPECT_FALSE(DRULLastErrorManager::getWriteError());
  });
}

TEST(WriterErrors, FrontAndFileMessagesCarryTheResultInLowerCaseHex) {
  const std::string front = FrontFailureMessage("BLXKKZE::CreateVolume", KZE_RESULT_ERROR_NO_CREATEFILE);
  EXPECT_EQ(front, "BLXKKZE::CreateVolume : KZE_RESULT=0x8b000001");
  EXPECT_EQ(FileFailureMessage("UserDataFileIO::write", 0x0000002F), "UserDataFileIO::write error : KZE_RESULT=0x2f");

  DRULWriterException thrown(front, KZE_RESULT_ERROR_NO_CREATEFILE, u"front.cpp", u"DRULWriter::CreateVolume", 12);
  DRULWriterException copy = thrown;
  EXPECT_STREQ(copy.what(), front.c_str());
  EXPECT_EQ(copy.writerStatus, 0x8B000001u);
  EXPECT_EQ(copy.repairStatus, DRULREPAIR_NONE);
  EXPECT_EQ(copy.line, 12);
  EXPECT_EQ(std::u16string(copy.functionName), u"DRULWriter::CreateVolume");
}

TEST(WriterErrors, SdkExceptionAppendsTheCode) {
  try {
    throw DRULWriter::SDKException("GenericReaderWriter::Read", -6);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "GenericReaderWriter::Read (-6)");
    EXPECT_EQ(dynamic_cast<const DRULWriter::SDKException&>(error).get(), -6);
  }
}

TEST(WriterRecords, FileTypeAndResultLayers) {
  const struct {
    uint32_t windows;
    int expected;
  } types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, -1}, {0x8000, -1}};
  for (const auto& c : types) EXPECT_EQ(DrulFileTypeOf(c.windows), c.expected) << c.windows;
  EXPECT_EQ(KzeLayerOf(KZE_RESULT_ERROR_NO_SPACE_ON_DISC), 0x81);
  EXPECT_EQ(KzeLayerOf(KZE_RESULT_ERROR_PARAMETERS), 0x8B);
  EXPECT_FALSE(KzeFailed(KZE_RESULT_SUCCESS));
  const _Volume_Param defaults;
  EXPECT_EQ(defaults.maxWriteRetryR, 9u);
  EXPECT_TRUE(defaults.verifyOnWrite);
  EXPECT_EQ(defaults.dfltFsFlshPlcy, 1u);
  EXPECT_EQ(defaults.pckdWrtMaxFNum, 8192u);
  EXPECT_EQ(defaults.pckdWrtEndSects, 0x200000u);
}

TEST(WriterText, Utf8) {
  EXPECT_EQ(Util::toUtf8(u""), "");
  EXPECT_EQ(Util::toUtf8(u"E:\\"), "E:\\");
  EXPECT_EQ(Util::toUtf8(u"\u00e9\u6587"), "\xc3\xa9\xe6\x96\x87");
}

}  // namespace
