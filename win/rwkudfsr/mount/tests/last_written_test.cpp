// The last written disc search and the disc-state checks on the real road: a rewritable cartridge whose
// formatted discs carry data at LBA 0, its cartridge memory naming a slot (or nothing), the drive
// holding one disc. The journal shows the loads; nothing is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "mount/mount_checks.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

namespace {

using ::testing::ElementsAreArray;

class LastWrittenTest : public VolumeFixture {
 protected:
  // A rewritable cartridge: the slots in `formatted` formatted with data at LBA 0, 0D00h = memorySlot.
  void MakeCartridge(const std::set<uint32_t>& formatted, std::optional<uint8_t> memorySlot, int inDrive) {
    const std::string name = "c" + std::to_string(made_);
    const auto path = jov::emu::CartridgePath(name);
    jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xE4), "SN-" + name);
    {
      jov::emu::Cartridge cartridge(path);
      for (uint32_t slot : formatted) {
        auto disc = cartridge.OpenDisc(slot);
        disc->state().formatted = true;
        ASSERT_TRUE(disc->WriteSectors(0, vol::Bytes(2048, 0x5A)));
        ASSERT_TRUE(disc->Synchronize());
      }
      if (memorySlot) {
        cartridge.memory().SetByte(0x0D00, *memorySlot);
        cartridge.SaveMemory();
      }
    }
    jov::emu::UnitConfig config;
    config.name = "unit" + std::to_string(made_++);
    config.driveType = 8;
    config.cartridge = name;
    config.slot = inDrive;
    OpenEmulatedUnit(config, &drive_, &target_);
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = 8;
    vcb_->MountInfo = {};
    vcb_->MountInfo.MediumType = 0xE4;
    vcb_->IsREMedium = 1;
    vcb_->SlotNumber = static_cast<ULONG>(inDrive);
    vcb_->TotalNumberOfDiscs = 12;
    drive_->ClearJournal();
  }
  std::vector<int> Loads() const {
    std::vector<int> slots;
    for (const auto& entry : Journal()) {
      EXPECT_NE(entry.opcode(), 0x2A);  // nothing written
      if (entry.opcode() == 0xA6) slots.push_back(entry.cdb[8]);
    }
    return slots;
  }

  struct Result {
    UCHAR wslnWd = 0xEE, discLoaded, msln = 0xEE;
  };
  Result Search(UCHAR discLoaded = 1) {
    Result r;
    r.discLoaded = discLoaded;
    ULONG formatStatus = 0, tracks = 0;
    RwkfsrLastWrittenDiscSearch(&irpContext_, target_, vcb_.get(), 24'438'784, &formatStatus, &tracks, &r.wslnWd,
                                &r.discLoaded, nullptr, &r.msln);
    return r;
  }
};

TEST_F(LastWrittenTest, SearchTable) {
  struct Case {
    const char* name;
    std::set<uint32_t> formatted;
    std::optional<uint8_t> memory;
    int inDrive;
    std::vector<int> loads;
    UCHAR answer;
    ULONG reasons;
  };
  const Case cases[] = {
      {"memory and drive agree", {0, 1, 2, 3}, 3, 3, {}, 3, 0},
      {"memory names another disc", {0, 1, 2, 3}, 3, 2, {3}, 3, 0},
      {"named disc not formatted", {0, 1}, 3, 2, {3, 2, 1}, 1, 0},
      {"named disc in the drive not formatted", {0}, 3, 3, {2, 1, 0}, 0, 0},
      {"memory unreadable, formatted middle guess", {0, 1, 2, 3, 4, 5, 6}, std::nullopt, 3, {5, 11, 10, 9, 8, 7, 6}, 6,
       RWKFS_WRITE_PROTECT_CM_CONDITIONS},
      {"memory unreadable, nothing formatted", {}, std::nullopt, 0, {5, 4, 3, 2, 1, 0}, 0,
       RWKFS_WRITE_PROTECT_CM_CONDITIONS},
      // The named slot is brought down to the cartridge's last, and the search goes down from there.
      {"memory names a slot the cartridge lacks", {0, 1, 2}, 20, 0, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    MakeCartridge(c.formatted, c.memory, c.inDrive);
    if (!c.memory) FailCommand(0x8C, 5, 0x24, 0);  // the cartridge memory does not answer 0D00h
    const Result r = Search();
    EXPECT_EQ(r.wslnWd, c.answer);
    EXPECT_EQ(Loads(), c.loads);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, c.reasons);
    EXPECT_EQ(drive_->loadedSlot(), c.loads.empty() ? static_cast<uint32_t>(c.inDrive)
                                                     : static_cast<uint32_t>(c.loads.back()));
    if (c.memory) EXPECT_EQ(r.msln, *c.memory);
  }
}

TEST_F(LastWrittenTest, LoadFailuresMakeTheVolumeReadOnly) {
  MakeCartridge({0, 1, 2}, 3, 0);
  FailCommand(0xA6, 2, 0x3A, 0, 2);  // slot 3 and then slot 2 do not load
  const Result r = Search(0);
  EXPECT_EQ(Loads(), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(r.wslnWd, 1);
  EXPECT_EQ(r.discLoaded, 1);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
}

TEST_F(LastWrittenTest, AnEndWithoutAnswerIsDefinedAndReadOnly) {
  MakeCartridge({0, 1}, 1, 1);
  FailCommand(0x1A, 2, 0x3A, 0, 10);  // the medium type cannot be read: no formatted check answers
  const Result r = Search();
  EXPECT_EQ(r.discLoaded, 0);
  EXPECT_EQ(r.wslnWd, 1);
  EXPECT_NE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FILE_STRUCTURE, 0u);
  // The unsupported-medium reason joins the others instead of replacing them.
  EXPECT_NE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_MEDIA_NOT_SUPPORTED, 0u);
}

TEST_F(LastWrittenTest, FormatAndBlankPredicatesWithReadErrors) {
  MakeCartridge({0}, 0, 0);
  NTSTATUS status = 1;
  EXPECT_TRUE(RwkfsrIsFormatDisc(&irpContext_, vcb_.get(), 24'438'784, TRUE, &status));
  EXPECT_EQ(status, STATUS_SUCCESS);
  BOOLEAN known = FALSE;
  EXPECT_FALSE(RwkfsrIsBlankVRSArea(&irpContext_, target_, &known));
  EXPECT_TRUE(known);

  // Reads of LBA 0 and 256 fail: the last whole block decides; it is zero here, so not formatted.
  FailCommand(0x28, 3, 0x11, 0, 2);
  drive_->ClearJournal();
  EXPECT_FALSE(RwkfsrIsFormatDisc(&irpContext_, vcb_.get(), 1'000'030, TRUE, &status));
  std::vector<ULONG> reads;
  for (const auto& e : Journal())
    if (e.opcode() == 0x28) reads.push_back(YmfsGetBe32(e.cdb.data() + 2));
  EXPECT_EQ(reads, (std::vector<ULONG>{0, 256, 999'968}));
  // A size below one block has no last block of its own: nothing is read below LBA 0.
  for (ULONG sectors : {0u, 20u}) {
    FailCommand(0x28, 3, 0x11, 0, 2);
    drive_->ClearJournal();
    EXPECT_FALSE(RwkfsrIsFormatDisc(&irpContext_, vcb_.get(), sectors, FALSE, &status));
    reads.clear();
    for (const auto& e : Journal())
      if (e.opcode() == 0x28) reads.push_back(YmfsGetBe32(e.cdb.data() + 2));
    EXPECT_EQ(reads, (std::vector<ULONG>{0, 256})) << sectors;
  }

  // A failed read of the recognition area of a formatted disc is not "blank".
  FailCommand(0x28, 3, 0x11, 0);
  EXPECT_FALSE(RwkfsrIsBlankVRSArea(&irpContext_, target_, &known));
  EXPECT_FALSE(known);
  // An unformatted rewritable disc is blank, though it cannot be read.
  if (target_) jov::storage::DeleteStorageDevice(target_);
  target_ = nullptr;
  MakeCartridge({}, 0, 0);
  EXPECT_TRUE(RwkfsrIsBlankVRSArea(&irpContext_, target_, &known));
  EXPECT_FALSE(RwkfsrIsFormatDisc(&irpContext_, vcb_.get(), 24'438'784, TRUE, &status));
}

}  // namespace
