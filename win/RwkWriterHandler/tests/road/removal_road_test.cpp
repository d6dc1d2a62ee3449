// The unit goes while a program holds a served file open: asked first (the open file keeps the unit
// until it is closed), by surprise, or its cartridge is pulled. Nothing crashes, the writing program gets
// an error rather than a silent success, the writer handler is told and ends, and no count, control
// block or volume reference of the minifilter is left.
#include "jovmf.h"
#include "road_fixture.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

class RemovalRoad : public RoadFixture {
 protected:
  // Starts writing a 4 MiB file in 1 MiB requests; returns once the first request was written.
  Child StartWriting(const std::string& name, uint32_t seed) { return StartStepWriter(Bin("road_writer"), name, seed); }
  bool Listed() const { return machineKernel_->StatusText().find("unit unit0 ") != std::string::npos; }
  // What the minifilter holds of served files: nothing once every served open is closed.
  static void ExpectNothingServedLeft() {
    EXPECT_EQ(jov::jovmf::Globals.FcbCount, 0);
    EXPECT_EQ(jov::jovmf::Globals.CcbCount, 0);
  }
};

// An orderly removal is refused while the served file is open, and the writing goes on; once the
// program closed it the removal is agreed and the unit goes with its volume and filter instance.
TEST_F(RemovalRoad, AServedFileKeepsTheUnitUntilItIsClosed) {
  StartHandler();
  Child writer = StartWriting("kept.bin", 21);
  EXPECT_EQ(machineKernel_->RemoveUnit("unit0", false), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(Listed());
  EXPECT_TRUE(SessionStarted());
  std::string rest;
  EXPECT_EQ(writer.Wait(&rest), 0) << rest;
  EXPECT_NE(rest.find("written 4194304"), std::string::npos) << rest;
  ExpectNothingServedLeft();

  const LONG instances = jov::jovmf::Globals.InstanceCount;
  // The file system's cache may hold the writer handler's last file for a moment after its close
  // (its lazy writer lets go of it): the removal is asked again until it is agreed.
  NTSTATUS removed = STATUS_ACCESS_DENIED;
  for (int i = 0; i < 100 && removed == STATUS_ACCESS_DENIED; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    removed = machineKernel_->RemoveUnit("unit0", false);
  }
  ASSERT_EQ(removed, STATUS_SUCCESS);
  EXPECT_FALSE(Listed());
  EXPECT_EQ(jov::jovmf::Globals.InstanceCount, instances - 1);
  // The writer handler was told: its session ended with the instance, and it ends.
  EXPECT_EQ(WaitHandler(), 0);
}

// The unit vanishes under the writing program: its next write or its close fails, its handle still
// closes, the writer handler ends, and the minifilter keeps nothing of the file.
TEST_F(RemovalRoad, ASurpriseRemovalUnderAServedFileFailsTheWriter) {
  StartHandler();
  Child writer = StartWriting("lost.bin", 22);
  EXPECT_EQ(machineKernel_->RemoveUnit("unit0", true), STATUS_SUCCESS);
  EXPECT_FALSE(Listed());
  std::string rest;
  EXPECT_EQ(writer.Wait(&rest), 1) << rest;
  EXPECT_NE(rest.find("error "), std::string::npos) << rest;
  EXPECT_EQ(WaitHandler(), 0);
  server_->WaitForNoClients();
  ExpectNothingServedLeft();
  EXPECT_EQ(jov::jovmf::Globals.InstanceCount, 0);
}

// The cartridge is taken out while a program writes (the operator pulls it): the program's writing
// fails rather than succeeds, and nothing served is left; the volume's end then ends the writer
// handler's session and the writer handler with it.
TEST_F(RemovalRoad, ACartridgePulledUnderAServedFileFailsTheWriter) {
  StartHandler();
  Child writer = StartWriting("pulled.bin", 23);
  EXPECT_EQ(machineKernel_->EjectCartridge("unit0", true), STATUS_SUCCESS);
  std::string rest;
  EXPECT_EQ(writer.Wait(&rest), 1) << rest;
  EXPECT_NE(rest.find("error "), std::string::npos) << rest;
  ExpectNothingServedLeft();
  UnloadFilter();
  EXPECT_EQ(WaitHandler(), 0);
}

}  // namespace
