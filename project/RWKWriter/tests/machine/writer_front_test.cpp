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
  // The stand-in writes the same file for the tests that need to see the bytes it was handed.
  InstallStandInFileEngine();
  WriteFile(u"second.bin", data, 70000);
  EXPECT_EQ(StandInDisc::instance().get(u"\\\\?\\E:\\$\\second.bin"), data);
  EXPECT_EQ(SizeOnVolume(u"first.bin"), 300000);
}

// A file the open created reaches the disc at its close even without data; one that was empty
// before and stays so has nothing to flush.
TEST_F(WriterFront, ANewEmptyFileIsFlushedAtItsClose) {
  EXPECT_TRUE(WriteFile(u"empty.bin", {})->flushedAtClose);
  EXPECT_EQ(SizeOnVolume(u"empty.bin"), 0);
  EXPECT_FALSE(WriteFile(u"empty.bin", {})->flushedAtClose);
}

}  // namespace

