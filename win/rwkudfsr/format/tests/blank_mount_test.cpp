// A blank cartridge mounted through the real driver: the first open of E:\ formats the disc in the
// drive and the mount takes the new volume; its root lists empty.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emu/faults.h"
#include "testing/dispatch_road_fixture.h"
#include "testing/udf_layout_decoder.h"

namespace {

struct BlankCase {
  const char* name;
  uint32_t driveType;
  uint8_t medium;
};

class BlankMountTest : public DispatchRoadFixture {
 protected:
  void MakeBlankDrive(uint32_t driveType, uint8_t medium) {
    MakeEmulatedDrive(made_++, driveType, medium, 0, &drive_, &target_);
    LinkDrive();
  }
  // E: names the unit made last.
  void LinkDrive() {
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    if (linked_) IoDeleteSymbolicLink(&link);
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    linked_ = true;
  }
};

class BlankMediumMountTest : public BlankMountTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankMediumMountTest, TheFormattedVolumeMountsWithAnEmptyRoot) {
  const BlankCase& c = GetParam();
  MakeBlankDrive(c.driveType, c.medium);
  HANDLE root = OpenOrFail(u"\\");
  ASSERT_NE(root, nullptr);
  const auto journal = drive_->journal();
  EXPECT_TRUE(std::any_of(journal.entries().begin(), journal.entries().end(),
                          [](const auto& e) { return e.opcode() == 0x04; }))
      << "formatted";
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(vcb->MountInfo.MountStatus, 0u);
  EXPECT_EQ(vcb->MountInfo.WriteProtectReasonFlags, 0u);
  EXPECT_NE(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  // An empty directory answers its first query with "no such file".
  std::vector<std::u16string> names;
  EXPECT_EQ(List(root, 4096, &names), STATUS_NO_SUCH_FILE);
}

INSTANTIATE_TEST_SUITE_P(Media, BlankMediumMountTest,
                         ::testing::Values(BlankCase{"E1", 9, 0xE1}, BlankCase{"F1", 12, 0xF1}, BlankCase{"F2", 12, 0xF2},
                                           BlankCase{"E2", 9, 0xE2}, BlankCase{"E4", 9, 0xE4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write-once disc that another tool wrote (one open track with data, or a closed track and an open
// one: here the start of an ISO 9660 image) is not blank: the mount never formats it and writes
// nothing to it, whatever it makes of it.
TEST_F(BlankMountTest, AWriteOnceDiscAnotherToolWroteIsNeverFormattedOver) {
  const struct {
    uint32_t driveType;
    uint8_t medium;
    bool twoTracks;
  } cases[] = {{9, 0xE1, false}, {12, 0xF1, false}, {9, 0xE1, true}};
  for (const auto& [driveType, medium, twoTracks] : cases) {
    SCOPED_TRACE(std::to_string(medium) + (twoTracks ? " two tracks" : " one track"));
    CloseAll();
    RemoveVolume();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    const std::string name = "foreign" + std::to_string(made_);
    const auto path = jov::emu::CartridgePath(name);
    jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(medium), "SN-" + name);
    constexpr uint32_t kWritten = 64;
    std::vector<uint8_t> image(kWritten * 2048, 0);
    const uint8_t descriptor[] = {1, 'C', 'D', '0', '0', '1', 1};
    std::copy(std::begin(descriptor), std::end(descriptor), image.begin() + 16 * 2048);
    for (size_t i = 17 * 2048; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    {
      jov::emu::Cartridge cartridge(path);
      auto disc = cartridge.OpenDisc(0);
      auto& state = disc->state();
      state.status = jov::emu::DiscStatus::kIncomplete;
      const auto capacity = static_cast<uint32_t>(disc->capacity());
      state.tracks = {jov::emu::Track{0, capacity, kWritten, false}};
      if (twoTracks) {
        state.tracks = {jov::emu::Track{0, kWritten, kWritten, true},
                        jov::emu::Track{kWritten, capacity - kWritten, kWritten, false}};
      }
      ASSERT_TRUE(disc->WriteSectors(0, image));
      ASSERT_TRUE(disc->Synchronize());
    }
    MakeUnitForCartridge(made_++, name, driveType, 0, &drive_, &target_);
    LinkDrive();

    HANDLE root = nullptr;
    if (NT_SUCCESS(Open(u"\\", &root))) {
      PVCB vcb = MountedVcb();
      ASSERT_NE(vcb, nullptr);
      EXPECT_TRUE(vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW || vcb->MountInfo.WriteProtectReasonFlags != 0)
          << "taken as a writable volume";
    }
    const auto journal = drive_->journal();
    for (const auto& e : journal.entries()) {
      EXPECT_TRUE(e.opcode() != 0x04 && e.opcode() != 0x2A && e.opcode() != 0xAA) << jov::emu::Journal::Format(e);
    }
    std::vector<uint8_t> now(image.size());
    ASSERT_TRUE(drive_->ReadBlocks(0, now).Good());
    EXPECT_TRUE(now == image) << "the disc's data changed";
  }
}

// Power lost during the format that the first open starts: no volume is taken from that disc; with
// power back, the next mount either completes the format and takes a whole volume, or refuses the disc
// (raw, or the open fails). A half volume is never mounted: a write-once disc whose end area was lost
// has it completed by the next mount's format.
TEST_F(BlankMountTest, PowerLossDuringTheMountsFormat) {
  struct Case {
    uint32_t driveType;
    uint8_t medium;
    ULONG mainSequence;
    std::vector<int> cuts;  // power lost after this many writes
  } const cases[] = {{9, 0xE1, 288, {1, 10, 138, 139, 141, 149}}, {9, 0xE2, 272, {1, 2, 3, 6}}};
  for (const auto& c : cases) {
    for (const int after : c.cuts) {
      SCOPED_TRACE(std::to_string(c.medium) + " power lost after write " + std::to_string(after));
      CloseAll();
      RemoveVolume();
      if (target_) jov::storage::DeleteStorageDevice(target_);
      target_ = nullptr;
      MakeBlankDrive(c.driveType, c.medium);
      drive_->AddFault(*jov::emu::ParseFault("power-loss after=" + std::to_string(after), nullptr));
      HANDLE root = nullptr;
      if (NT_SUCCESS(Open(u"\\", &root))) {
        PVCB vcb = MountedVcb();
        ASSERT_NE(vcb, nullptr);
        EXPECT_NE(vcb->MountInfo.AccessMode, 0u) << "no volume taken from a cut format";
      }
      CloseAll();
      RemoveVolume();
      drive_->PowerOn();
      drive_->ClearFaults();
      if (!NT_SUCCESS(Open(u"\\", &root))) continue;
      PVCB vcb = MountedVcb();
      ASSERT_NE(vcb, nullptr);
      if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) continue;
      EXPECT_EQ(vcb->MountInfo.MountStatus, 0u);
      const auto read = [this](ULONG Lsn) {
        jov::rwkudfsr::testing::Sectors s(2048);
        if (!drive_->ReadBlocks(Lsn, s).Good()) s.clear();
        return s;
      };
      EXPECT_THAT(jov::rwkudfsr::testing::MissingFromVolume(read, static_cast<ULONG>(drive_->discSectors() - 1),
                                                            c.mainSequence, 320),
                  ::testing::IsEmpty());
    }
  }
}

}  // namespace
