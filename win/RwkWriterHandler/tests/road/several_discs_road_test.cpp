// A cartridge of several small discs on the real road: ordinary programs copy a folder larger than a
// disc through the FUSE mount, the writer handler writes on disc after disc (the driver moves the
// volume to the next slot when one is full), and every file, including those written across a disc
// change, reads back exact, while mounted and after an eject and a load, from the volume that now
// spans the discs.
#include "fuse_road_fixture.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"

namespace {

using namespace writer_testing;

class SeveralDiscsRoad : public FuseRoadFixture {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    HostFixture::SetUp();
    MakeSmallDiscCartridge("small");
    MakeUnit("unit0", "ZV000042", "small");
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    MakeLocal();
  }
  jov::emu::EmulatedDrive& Drive() {
    auto* unit = dynamic_cast<jov::storage::EmulatedUnit*>(&jov::storage::UnitOf(machineKernel_->units().at(0).device));
    return unit->drive();
  }
  // The slots the unit loaded (LOAD/UNLOAD MEDIUM with the load bit), in order.
  std::vector<int> LoadedSlots() {
    std::vector<int> slots;
    const jov::emu::Journal journal = Drive().journal();
    for (const auto& e : journal.entries()) {
      if (e.opcode() == 0xA6 && (e.cdb[4] & 0x03) == 0x03 && e.status == 0) slots.push_back(e.cdb[8]);
    }
    return slots;
  }
  // Every file of the folder checked against the sums taken of the local copy.
  void ExpectEveryFileExact() {
    const Run run = Shell("cd " + mount_.string() + " && md5sum -c --quiet " + (local_ / "sums").string());
    EXPECT_EQ(run.status, 0) << run.out;
  }
};

TEST_F(SeveralDiscsRoad, AFolderLargerThanADiscSpansTheDiscsAndReadsBackAfterReload) {
  StartHandler();
  Mount();
  ASSERT_NE(machineKernel_->StatusText().find("(read-write)"), std::string::npos) << machineKernel_->StatusText();
  // Large files that fill three discs, some of them written across a disc change, and small ones.
  for (int i = 0; i < 6; ++i) Local("folder/big" + std::to_string(i) + ".bin", Bytes(45u << 20, 100 + i));
  for (int i = 0; i < 20; ++i) Local("folder/small/" + std::to_string(i) + ".txt", Bytes(1000u * (i + 1), 200 + i));
  Run run = Shell("cd " + local_.string() + " && find folder -type f -exec md5sum {} + > sums");
  ASSERT_EQ(run.status, 0) << run.out;
  Drive().ClearJournal();
  run = Shell("cp -a " + (local_ / "folder").string() + " " + In("folder"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(LoadedSlots(), (std::vector<int>{1, 2})) << "the volume moved on to discs 1 and 2";
  // Mounted: the files of discs 0 and 1 are read with disc changes, the metadata from disc 2.
  ExpectEveryFileExact();

  // Out and in again: the mount reads the volume over every written disc.
  bridge_.reset();
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0"), STATUS_SUCCESS);
  std::string error;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "small", &error), STATUS_SUCCESS) << error;
  Mount();
  ExpectEveryFileExact();
}

}  // namespace
