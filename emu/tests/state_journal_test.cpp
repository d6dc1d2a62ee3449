// A disc's recording state kept as a state file and a journal of what each synchronisation changed:
// whatever length of the journal a stop left, the disc opens in exactly the state of the last
// synchronisation that the journal holds whole.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "emu/cartridge.h"
#include "testsupport/temp_machine.h"

namespace jov::emu::testing {
namespace {

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
}

std::vector<uint8_t> Sectors(uint32_t count, uint8_t fill) { return std::vector<uint8_t>(size_t(count) * kSectorSize, fill); }

class StateJournal : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    Cartridge::Create(CartridgeStore() / "c", *FindMedium(GetParam()), "SN-C", "ZARV    ", Cartridge::kMinDiscSectors);
    cart_ = std::make_unique<Cartridge>(CartridgeStore() / "c");
  }
  static std::filesystem::path Journal() { return CartridgeStore() / "c" / "disc-00.journal"; }

  // A small job: each step changes the state in another way, then synchronises. Gives the state
  // after each synchronisation and the journal's length then.
  void RunJob(Disc& disc, std::vector<std::pair<DiscState, size_t>>* done) {
    auto& synced = *done;
    auto sync = [&] {
      EXPECT_TRUE(disc.Synchronize());
      synced.emplace_back(disc.state(), std::filesystem::file_size(Journal()));
    };
    sync();  // nothing changed: nothing is written
    disc.state().tracks.push_back(Track{0, 4096, 0, false});
    disc.state().status = DiscStatus::kIncomplete;
    sync();
    for (uint32_t i = 0; i < 6; ++i) {
      ASSERT_TRUE(disc.WriteSectors(i * 64, Sectors(32, uint8_t(i + 1))));
      disc.state().tracks[0].nwa = i * 64 + 32;
      --disc.state().powUpdates;
      sync();
    }
    disc.state().reserved.Add(1000, 1100);
    disc.state().failed.Add(70, 80);
    disc.state().defects.push_back(DefectEntry{0x40, 5000, 2});
    sync();
    disc.Forget(64, 96);
    disc.state().reserved.Remove(1020, 1040);
    disc.state().tracks.push_back(Track{4096, 0, 4096, true});
    disc.state().tracks[0].closed = true;
    sync();
    disc.state().tracks.pop_back();
    disc.state().defects.clear();
    --disc.state().opc;
    sync();
    // A set cleared, one replaced whole, and a removal across several ranges.
    disc.state().reserved.Add(1200, 1210);
    disc.state().reserved.Add(1300, 1310);
    sync();
    disc.state().failed.Clear();
    disc.state().overwritten = disc.state().reserved;
    disc.state().reserved.Remove(1005, 1305);
    sync();
  }

  jov::testing::TempMachine machine_;
  std::unique_ptr<Cartridge> cart_;
};

TEST_P(StateJournal, EveryCutOfTheJournalOpensAtTheLastWholeSynchronisation) {
  const DiscState initial = cart_->OpenDisc(0)->state();
  std::vector<std::pair<DiscState, size_t>> synced;
  {
    auto disc = cart_->OpenDisc(0);
    RunJob(*disc, &synced);
  }
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(synced[0].second, std::string_view("generation 0\n").size());  // nothing changed, nothing written
  const std::string journal = ReadFile(Journal());
  ASSERT_EQ(journal.size(), synced.back().second);
  // Cuts in the head, around every batch's end and inside every batch.
  std::set<size_t> cuts{0, 5};
  size_t last = 0;
  for (const auto& [state, length] : synced) {
    for (size_t at = length - std::min<size_t>(length, 2); at <= std::min(length + 2, journal.size()); ++at) cuts.insert(at);
    cuts.insert((last + length) / 2);
    last = length;
  }
  for (size_t cut : cuts) {
    WriteFile(Journal(), std::string_view(journal).substr(0, cut));
    const DiscState* expected = &initial;
    for (const auto& [state, length] : synced) {
      if (length <= cut) expected = &state;
    }
    auto disc = cart_->OpenDisc(0);
    ASSERT_EQ(disc->state(), *expected) << "journal cut at byte " << cut;
  }
  // A batch after a cut-short one is appended where the whole batches end, and holds.
  WriteFile(Journal(), std::string_view(journal).substr(0, synced.back().second - 3));
  DiscState later;
  {
    auto disc = cart_->OpenDisc(0);
    disc->state().opc = 7;
    ASSERT_TRUE(disc->Synchronize());
    later = disc->state();
  }
  EXPECT_EQ(cart_->OpenDisc(0)->state(), later);
}

TEST_P(StateJournal, APowerLossReturnsToTheSynchronisedStateAndACompactionKeepsIt) {
  auto disc = cart_->OpenDisc(0);
  std::vector<std::pair<DiscState, size_t>> synced;
  RunJob(*disc, &synced);
  ASSERT_FALSE(HasFailure());
  disc->state().recorded.Add(2000, 2032);
  disc->state().tracks.clear();
  disc->PowerLoss();
  EXPECT_EQ(disc->state(), synced.back().first);

  // The state file rewritten whole, then a stop before its fresh journal: the old journal is of the
  // older generation and is ignored.
  const std::string oldJournal = ReadFile(Journal());
  ASSERT_TRUE(disc->Compact());
  EXPECT_LT(std::filesystem::file_size(Journal()), oldJournal.size());
  disc->state().opc = 3;
  ASSERT_TRUE(disc->Synchronize());
  const DiscState compacted = disc->state();
  disc.reset();
  EXPECT_EQ(cart_->OpenDisc(0)->state(), compacted);
  WriteFile(Journal(), oldJournal);
  EXPECT_EQ(cart_->OpenDisc(0)->state(), synced.back().first);
}

// On a disc of many reserved ranges, a synchronisation writes the one change and nothing else.
TEST_P(StateJournal, ASynchronisationWritesWhatChangedOnly) {
  auto disc = cart_->OpenDisc(0);
  for (uint32_t i = 0; i < 3000; ++i) disc->state().reserved.Add(10 * i, 10 * i + 4);
  ASSERT_TRUE(disc->Synchronize());
  const auto before = std::filesystem::file_size(Journal());
  disc->state().reserved.Add(50000, 50004);
  disc->state().reserved.Remove(100, 104);
  ASSERT_TRUE(disc->Synchronize());
  const std::string journal = ReadFile(Journal());
  EXPECT_EQ(journal.substr(before, journal.find("end ", before) - before), "-reserved 100 104\nreserved 50000 50004\n");
  const DiscState synced = disc->state();
  disc.reset();
  EXPECT_EQ(cart_->OpenDisc(0)->state(), synced);
}

INSTANTIATE_TEST_SUITE_P(Media, StateJournal, ::testing::Values(uint8_t{0xE1}, uint8_t{0xE2}));

}  // namespace
}  // namespace jov::emu::testing
