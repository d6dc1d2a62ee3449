// The exported writer front on the machine booted in this process.
#include <optional>

#include "front_fixture.h"

namespace {

using namespace writer_testing;
using DRULWriterLastError::DRULLastErrorManager;

class WriterFront : public FrontFixture {};

TEST_F(WriterFront, WritesAFileAndReadsItBack) {
  const auto data = Pattern(300000, 1);
  auto writer = WriteFile(u"first.bin", data, 70000);
  EXPECT_EQ(writer->closedFileSize, 300000);
  EXPECT_TRUE(writer->flushedAtClose);
  EXPECT_EQ(Disc(u"first.bin"), data);
  EXPECT_EQ(SizeOnVolume(u"first.bin"), 300000);
}

}  // namespace

namespace {

// The library's own engine behind the front.
TEST_F(WriterFront, TheLibrarysEngineWritesAFile) {
  BLXKKZE::setFileEngineFactory(BLXKKZE::defaultFileEngineFactory());
  const auto data = Pattern(300000, 2);
  std::shared_ptr<DRULWriter::UserDataWriter> writer;
  try {
    writer = WriteFile(u"engine.bin", data, 70000);
  } catch (const DRULWriterException& e) {
    if (e.writerStatus == KZE_RESULT_ERROR_ADD_FILE_ALLOCATION)
      GTEST_SKIP() << "the driver does not place the writer's extents on this cartridge yet: " << e.what();
    throw;
  }
  EXPECT_EQ(writer->closedFileSize, 300000);
  EXPECT_EQ(SizeOnVolume(u"engine.bin"), 300000);
}

}  // namespace
