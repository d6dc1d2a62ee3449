// The real road: an ordinary program writes a file on E:\ with CreateFileW and WriteFile; the
// minifilter serves its create and writes through the volume's filter port to the writer handler
// (the program JOVWriterHandler), which writes through the core API and the writer library to the
// driver and the emulated unit. After a remount the file holds the bytes written.
#include "road_fixture.h"
#include "parity_oracle.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"

namespace {

using namespace writer_testing;

using RealRoad = RoadFixture;

TEST_F(RealRoad, AProgramWritesThroughTheWriterHandler) {
  StartHandler();
  const size_t size = 3 * 1048576 + 12345;
  const Run run = Program(Bin("road_writer"), {"E:\\road.bin", std::to_string(size), "11", "1048576"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "written " + std::to_string(size) + "\n");
  // The filter goes: its session closes, and the writer handler closes the volume and ends.
  UnloadFilter();
  EXPECT_EQ(WaitHandler(), 0);
  Halt();
  Boot();
  const auto data = Pattern(size, 11);
  EXPECT_TRUE(Disc(u"road.bin") == data) << "size " << Disc(u"road.bin").size();
  const auto g = ParityConstant::current();
  if (YmfsCtrlVolume::settings().generateParity && g.enabled) {
    const auto stream = Disc(u"road.bin:" + ParityConstant::streamName(g.totalSymbols, g.dataSymbols));
    const parity_oracle::Shape shape{g.totalSymbols, g.dataSymbols, g.symbolBytes};
    EXPECT_TRUE(stream == parity_oracle::OracleStream(shape, data, data.size())) << "parity stream of " << stream.size();
  }
}

}  // namespace
