// A power loss keeps exactly the synchronised data, on both medium kinds.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "host.h"

namespace jov::emu::testing {
namespace {

class PowerLoss : public UnitTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(PowerLoss, KeepsExactlyTheSynchronisedData) {
  const bool rewritable = !FindMedium(GetParam())->writeOnce;
  Make(8, GetParam());
  EnableWrites();
  ASSERT_EQ(Triple(Format(rewritable)), "GOOD");
  ASSERT_EQ(Triple(Write(0, Sectors(32, 0x11))), "GOOD");
  ASSERT_EQ(Triple(Write(32, Sectors(32, 0x22))), "GOOD");
  ASSERT_EQ(Triple(Sync()), "GOOD");
  Fault fault;
  fault.kind = FaultKind::kPowerLoss;
  fault.after = 3;
  drive->AddFault(fault);
  ASSERT_EQ(Triple(Write(0, Sectors(32, 0x33))), "GOOD");   // rewrites synchronised data
  ASSERT_EQ(Triple(Write(64, Sectors(32, 0x44))), "GOOD");  // new data
  ASSERT_EQ(Triple(Write(96, Sectors(32, 0x55))), "GOOD");  // the power goes after this one
  EXPECT_FALSE(drive->poweredOn());
  EXPECT_EQ(Send({0x00}).transportError, EIO);
  drive->PowerOn();
  EXPECT_EQ(Triple(Send({0x00})), "6/29/00");
  EnableWrites();  // the enabling did not survive

  std::vector<uint8_t> data(kSectorSize * 64);
  ASSERT_EQ(Triple(Read(0, data)), "GOOD");
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[32 * kSectorSize], 0x22);
  std::vector<uint8_t> lost(kSectorSize);
  if (rewritable) {
    ASSERT_EQ(Triple(Read(64, lost)), "GOOD");
    EXPECT_EQ(lost[0], 0x00);
  } else {
    EXPECT_EQ(Triple(Read(64, lost)), "8/00/00");
    EXPECT_EQ(TrackInfo(1)[0], 64u);  // the NWA is the synchronised one
    std::vector<uint8_t> pow(16);
    ASSERT_EQ(Triple(In({0x51, 2, 0, 0, 0, 0, 0, 0, 16}, pow)), "GOOD");
    EXPECT_EQ(Be32(&pow[12]), 4096u);  // the rewrite's POW update is gone too
  }
  // An export shows the synchronised data too.
  auto image = machine.root() / "disc.img";
  drive->ExportDisc(0, image);
  std::ifstream in(image, std::ios::binary);
  std::vector<char> first(2);
  in.read(first.data(), 1);
  in.seekg(64 * kSectorSize);
  in.read(first.data() + 1, 1);
  EXPECT_EQ(first, (std::vector<char>{0x11, 0x00}));
  // The power does not go twice.
  ASSERT_EQ(Triple(Write(64, Sectors(32, 0x66))), "GOOD");
  ASSERT_EQ(Triple(Write(96, Sectors(32, 0x66))), "GOOD");
  ASSERT_EQ(Triple(Write(128, Sectors(32, 0x66))), "GOOD");
  EXPECT_TRUE(drive->poweredOn());
}

INSTANTIATE_TEST_SUITE_P(Media, PowerLoss, ::testing::Values(0xE1, 0xE2, 0xF2));

// A process that dies with the unit open is a power loss to the unit.
TEST_F(UnitTest, CrashedProcessKeepsTheSynchronisedData) {
  Make(8, 0xE1);
  EnableWrites();
  ASSERT_EQ(Triple(Format(false)), "GOOD");
  drive.reset();
  pid_t pid = fork();
  if (pid == 0) {
    drive = std::make_unique<EmulatedDrive>(ReadUnitConfig("unit0"));
    ClearAttention();
    EnableWrites();
    bool ok = Write(0, Sectors(32, 0x11)).Good() && Sync().Good() && Write(32, Sectors(32, 0x22)).Good();
    _exit(ok ? 0 : 1);  // no destructors: the unit never closes
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  drive = std::make_unique<EmulatedDrive>(ReadUnitConfig("unit0"));
  ClearAttention();
  std::vector<uint8_t> data(kSectorSize);
  ASSERT_EQ(Triple(Read(31, data)), "GOOD");
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(Triple(Read(32, data)), "8/00/00");
  EXPECT_EQ(TrackInfo(1)[0], 32u);
  // The sectors that were lost are holes again: zeros written there read back as zeros.
  EnableWrites();
  ASSERT_EQ(Triple(Write(32, Sectors(32, 0))), "GOOD");
  ASSERT_EQ(Triple(Read(32, data)), "GOOD");
  EXPECT_EQ(data[0], 0);
}

TEST_F(UnitTest, DiscChangeSynchronises) {
  Make(12, 0xF1);
  EnableWrites();
  ASSERT_EQ(Triple(Format(false)), "GOOD");
  ASSERT_EQ(Triple(Write(0, Sectors(32, 0x11))), "GOOD");
  ASSERT_EQ(Triple(Load(1)), "GOOD");
  drive->PowerLoss();
  drive->PowerOn();
  ClearAttention();
  ASSERT_EQ(Triple(Load(0)), "GOOD");
  std::vector<uint8_t> data(kSectorSize);
  ASSERT_EQ(Triple(Read(0, data)), "GOOD");
  EXPECT_EQ(data[0], 0x11);
}

}  // namespace
}  // namespace jov::emu::testing
