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
  // A file whose close was not confirmed: absent, or a leading part of its pattern, never other bytes.
  void ExpectPrefixOnDisc(const std::u16string& name, size_t size, uint32_t seed) {
    const auto bytes = Disc(name);
    const auto pattern = Pattern(size, seed);
    EXPECT_TRUE(bytes.size() <= size && std::equal(bytes.begin(), bytes.end(), pattern.begin()))
        << jov::Utf16ToUtf8(name) << ": " << bytes.size() << " bytes";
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
  ExpectPrefixOnDisc(u"second.bin", 4 * kMiB, 2);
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

// The port takes one writer handler: a second one for the same drive is refused and ends, and the
// first goes on serving.
TEST_F(HandlerFaults, ASecondWriterHandlerIsRefusedAndTheFirstServesOn) {
  StartHandler();
  Child second = Spawn(Bin("JOVWriterHandler"), {"E,", "0"});
  std::string said;
  EXPECT_EQ(second.Wait(&said), 1) << said;
  EXPECT_EQ(said, "Failed to connect to the DRUL MiniFilter\n");
  EXPECT_TRUE(SessionOpen());
  WriteWhole("after.bin", 150000, 4);
  UnloadFilter();
  EXPECT_EQ(WaitHandler(), 0);
  Halt();
  Boot();
  ExpectOnDisc(u"after.bin", 150000, 4);
}

// The unit fails under a copy: a write error and an endless unit attention fail the program (at its
// close at the latest, when the writer handler finishes the file), never a success; a single unit
// attention is recovered. The cartridge mounts on a restarted machine with the files closed before
// intact, and the file written under the fault is whole or cleanly short.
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
    const std::string first = "first" + std::to_string(seed) + ".bin", second = "second" + std::to_string(seed) + ".bin";
    StartHandler();
    WriteWhole(first, 300000, seed);
    Child writer = Spawn(Bin("road_writer"), {"E:\\" + second, std::to_string(4 * kMiB), std::to_string(seed + 100),
                                              std::to_string(kMiB), "step"}, true);
    ASSERT_EQ(writer.Line(), "at 1048576\n");
    InjectFaults(c.fault);
    std::string rest;
    for (int i = 0; i < 8; ++i) (void)!write(writer.in, "\n", 1);
    EXPECT_EQ(writer.Wait(&rest), c.fails ? 1 : 0) << rest;
    EXPECT_EQ(rest.find("error ") != std::string::npos, c.fails) << rest;
    InjectFaults("");
    UnloadFilter();
    EXPECT_EQ(WaitHandler(), 0);
    Halt();
    Boot();
    ExpectOnDisc(jov::Utf8ToUtf16(first), 300000, seed);
    if (c.fails) {
      ExpectPrefixOnDisc(jov::Utf8ToUtf16(second), 4 * kMiB, seed + 100);
    } else {
      ExpectOnDisc(jov::Utf8ToUtf16(second), 4 * kMiB, seed + 100);
    }
    ++seed;
    LoadFilter();
  }
}

}  // namespace
