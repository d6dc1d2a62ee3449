// Faults on the real road while a program writes: the writer handler killed, a second writer handler
// on the port, a write error of the unit and unit attentions. The writing program gets an error, never
// a silent success; the cartridge mounts again and the files closed before stay whole.
#include <fstream>

#include "road_fixture.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

constexpr size_t kMiB = 1048576;

class HandlerFaults : public RoadFixture {
 protected:
  // Writes a whole file through the road; the writing program must report it written.
  void WriteWhole(const std::string& name, size_t size, uint32_t seed) {
    const Run run = Program(Bin("road_writer"), {"E:\\" + name, std::to_string(size), std::to_string(seed), "65536"});
    ASSERT_EQ(run.status, 0) << run.out;
  }
  // Starts writing a 4 MiB file in 1 MiB requests; returns once the first request was written.
  Child StartWriting(const std::string& name, uint32_t seed) { return StartStepWriter(Bin("road_writer"), name, seed); }
  // The file as the disc holds it equals its pattern.
  void ExpectOnDisc(const std::string& name, size_t size, uint32_t seed) {
    const auto bytes = Disc(jov::Utf8ToUtf16(name));
    EXPECT_TRUE(bytes == Pattern(size, seed)) << name << ": " << bytes.size() << " bytes";
  }
  // A file whose close was not confirmed: absent, or a leading part of its pattern, never other bytes.
  void ExpectPrefixOnDisc(const std::string& name, size_t size, uint32_t seed) {
    const auto bytes = Disc(jov::Utf8ToUtf16(name));
    const auto pattern = Pattern(size, seed);
    EXPECT_TRUE(bytes.size() <= size && std::equal(bytes.begin(), bytes.end(), pattern.begin()))
        << name << ": " << bytes.size() << " bytes";
  }
  // The operator takes the cartridge of unit0 out and puts it back.
  void Reload() {
    ASSERT_EQ(machineKernel_->EjectCartridge("unit0"), STATUS_SUCCESS);
    std::string error;
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "f0", &error), STATUS_SUCCESS) << error;
  }
  // Faults the unit picks up from its fault file before its next command ("": none).
  void InjectFaults(const std::string& lines) {
    std::ofstream(machine_.root() / "units" / "unit0" / "faults.conf", std::ios::trunc) << lines;
  }
  // The filter goes (the writer handler closes its volume and ends) and the machine restarts without
  // it, for the disc to be read as it is.
  void RestartWithoutFilter() {
    UnloadFilter();
    EXPECT_EQ(WaitHandler(), 0);
    HaltRoad();
    Boot();
  }
};

TEST_F(HandlerFaults, AKilledWriterHandlerFailsTheWriterAndTheCartridgeMountsAgain) {
  StartHandler();
  WriteWhole("first.bin", 300000, 1);
  Child writer = StartWriting("second.bin", 2);
  KillHandler();
  std::string rest;
  EXPECT_EQ(writer.Wait(&rest), 1) << rest;
  EXPECT_EQ(rest.rfind("error ", 0), 0u) << rest;

  // Once the host let go of the killed handler's handles, the volume mounts afresh from the disc on
  // its next open, the cartridge still in.
  server_->WaitForNoClients();
  ASSERT_TRUE(WaitForSessionEnd());
  ExpectOnDisc("first.bin", 300000, 1);
  ExpectPrefixOnDisc("second.bin", 4 * kMiB, 2);
  // A new writer handler serves the volume mounted afresh.
  StartHandler();
  WriteWhole("third.bin", 200000, 3);
  RestartWithoutFilter();
  ExpectOnDisc("first.bin", 300000, 1);
  ExpectOnDisc("third.bin", 200000, 3);
}

// The port takes one writer handler: a second one for the same drive is refused and ends, and the
// first goes on serving.
TEST_F(HandlerFaults, ASecondWriterHandlerIsRefusedAndTheFirstServesOn) {
  StartHandler();
  Child second = Child::Spawn(Bin("JOVWriterHandler"), {"E,", "0"});
  std::string said;
  EXPECT_EQ(second.Wait(&said), 1) << said;
  EXPECT_EQ(said, "Failed to connect to the DRUL MiniFilter\n");
  EXPECT_TRUE(machineKernel_->WriterSession(machineKernel_->units().at(0)));
  WriteWhole("after.bin", 150000, 4);
  RestartWithoutFilter();
  ExpectOnDisc("after.bin", 150000, 4);
}

// The unit fails under a copy: a write error and an endless unit attention fail the program (at its
// close at the latest, when the writer handler finishes the file on the disc), never a success; a
// single unit attention is recovered. The cartridge mounts on a restarted machine with the files
// closed before intact, and the file written under the fault is whole or cleanly short.
TEST_F(HandlerFaults, AUnitFaultDuringACopyFailsTheWriter) {
  const struct {
    const char* fault;
    bool fails;
  } cases[] = {
      {"write-error lba=0 count=4000000000 times=-1\n", true},
      {"unit-attention\n", true},
      {"unit-attention times=1\n", false},
  };
  uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    if (seed > 1) {
      Halt();
      BootRoad();
    }
    const std::string first = "first" + std::to_string(seed) + ".bin", second = "second" + std::to_string(seed) + ".bin";
    StartHandler();
    WriteWhole(first, 300000, seed);
    Child writer = StartWriting(second, seed + 100);
    InjectFaults(c.fault);
    std::string rest;
    EXPECT_EQ(writer.Wait(&rest), c.fails ? 1 : 0) << rest;
    EXPECT_EQ(rest.find("error ") != std::string::npos, c.fails) << rest;
    InjectFaults("");
    RestartWithoutFilter();
    ExpectOnDisc(first, 300000, seed);
    if (c.fails) {
      ExpectPrefixOnDisc(second, 4 * kMiB, seed + 100);
    } else {
      ExpectOnDisc(second, 4 * kMiB, seed + 100);
    }
    ++seed;
  }
}

}  // namespace
