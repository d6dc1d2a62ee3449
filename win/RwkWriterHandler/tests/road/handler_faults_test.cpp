// Faults on the real road while a program writes: the writer handler killed, a second writer handler
// on the port, a write error of the unit and a unit attention. The writing program gets an error,
// never a silent success; the cartridge mounts again and the files closed before stay whole.
#include "road_fixture.h"

namespace {

using namespace writer_testing;

constexpr size_t kMiB = 1048576;

class HandlerFaults : public RealRoad {
 protected:
  // Writes a whole file through the road; the writing program must report it written.
  void WriteWhole(const std::string& name, size_t size, uint32_t seed) {
    const Run run = Program(Bin("road_writer"), {"E:\\" + name, std::to_string(size), std::to_string(seed), "65536"});
    ASSERT_EQ(run.status, 0) << run.out;
  }
  // The file as the disc holds it equals its pattern.
  void ExpectOnDisc(const std::u16string& name, size_t size, uint32_t seed) {
    const auto bytes = Disc(name);
    EXPECT_TRUE(bytes == Pattern(size, seed)) << jov::Utf16ToUtf8(name) << ": " << bytes.size() << " bytes";
  }
};

TEST_F(HandlerFaults, AKilledWriterHandlerFailsTheWriterAndTheCartridgeMountsAgain) {
  StartHandler();
  WriteWhole("first.bin", 300000, 1);
  Child writer = Spawn(Bin("road_writer"), {"E:\\second.bin", std::to_string(4 * kMiB), "2", std::to_string(kMiB), "step"}, true);
  ASSERT_EQ(writer.Line(), "at 1048576\n");
  KillHandler();
  std::string rest;
  for (int i = 0; i < 8; ++i) (void)!write(writer.in, "\n", 1);
  EXPECT_EQ(writer.Wait(&rest), 1) << rest;
  EXPECT_NE(rest.find("error "), std::string::npos) << rest;

  // The operator reloads the cartridge once the host let go of the killed handler's handles.
  server_->WaitForNoClients();
  Reload();
  ExpectOnDisc(u"first.bin", 300000, 1);
  // A new writer handler serves the reloaded volume.
  StartHandler();
  WriteWhole("third.bin", 200000, 3);
  UnloadFilter();
  EXPECT_EQ(WaitHandler(), 0);
  Halt();
  Boot();
  ExpectOnDisc(u"first.bin", 300000, 1);
  ExpectOnDisc(u"third.bin", 200000, 3);
}

}  // namespace
