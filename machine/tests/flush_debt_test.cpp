// What a mount's flush owes, alone: every change marks it, a flush covers the marks made before it
// began, a failed or refused flush leaves them owed, and a change made while a flush runs (a release
// on its way) stays owed after it.
#include "flush_debt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace jov::host {
namespace {

TEST(FlushDebt, AFlushCoversTheChangesMadeBeforeItBeganAndNoLaterOne) {
  FlushDebt debt;
  bool owed = true;
  EXPECT_EQ(debt.Begin(&owed), 0u);
  EXPECT_FALSE(owed) << "nothing changed yet";
  debt.Note();
  debt.Note();
  const uint64_t mark = debt.Begin(&owed);
  EXPECT_TRUE(owed);
  // A release still on its way when the flush began.
  debt.Note();
  debt.Covered(mark);
  EXPECT_EQ(debt.Owed(), 1u);
  debt.Begin(&owed);
  EXPECT_TRUE(owed) << "the change made after the flush began is still owed";
  // An older flush that ends late covers nothing more.
  debt.Covered(mark - 1);
  EXPECT_EQ(debt.Owed(), 1u);
  debt.Covered(debt.Begin());
  EXPECT_EQ(debt.Owed(), 0u);
}

TEST(FlushDebt, AClosesOwnFlushCoversWhatCameBeforeItOnlyWhenNoContainerHeldTheFile) {
  FlushDebt debt;
  debt.Note();  // a file removed
  debt.Note();  // a file written: its close flushed the volume itself
  debt.CoveredUnlessHeld(debt.Begin());
  debt.Note();  // a folder made after that close

  bool owed = false;
  int looks = 0;
  debt.BeginOwed(&owed, [&] { return ++looks, false; });
  EXPECT_TRUE(owed) << "a packed container held the file: its close did not flush";
  EXPECT_EQ(debt.Owed(), 3u);
  debt.BeginOwed(&owed, [&] { return ++looks, true; });
  EXPECT_TRUE(owed) << "the folder made after the close is still owed";
  EXPECT_EQ(debt.Owed(), 1u);
  debt.Covered(debt.Begin());
  // Nothing left for a close to have covered: the container is not looked for again.
  debt.BeginOwed(&owed, [&] { return ++looks, true; });
  EXPECT_FALSE(owed);
  EXPECT_EQ(looks, 2);
}

TEST(FlushDebt, AFailedOrRefusedRunFlushLeavesTheChangesOwed) {
  FlushDebt debt;
  uint64_t owed = 0;
  int flushes = 0;
  EXPECT_EQ(debt.FlushRun([&] { return ++flushes, FlushDebt::Flushed::kDone; }, &owed), FlushDebt::Flushed::kDone);
  EXPECT_EQ(flushes, 0) << "nothing was owed";
  debt.Note();
  debt.Note();
  for (const auto failure : {FlushDebt::Flushed::kFailed, FlushDebt::Flushed::kRefused}) {
    EXPECT_EQ(debt.FlushRun([&] { return ++flushes, failure; }, &owed), failure);
    EXPECT_EQ(owed, 2u);
  }
  // A change made while the flush runs stays owed after it.
  EXPECT_EQ(debt.FlushRun([&] {
    ++flushes;
    debt.Note();
    // A second run flush meanwhile leaves the first to cover what it covers.
    EXPECT_EQ(debt.FlushRun([&] { return ++flushes, FlushDebt::Flushed::kDone; }), FlushDebt::Flushed::kDone);
    return FlushDebt::Flushed::kDone;
  }, &owed), FlushDebt::Flushed::kDone);
  EXPECT_EQ(flushes, 3);
  EXPECT_EQ(owed, 1u);
}

TEST(FlushDebt, ARunEndsAtItsBoundOfChanges) {
  FlushDebt debt;
  debt.SetRun(3, std::chrono::hours(1));
  EXPECT_FALSE(debt.RunEndsAtNextMark());
  debt.Note();
  EXPECT_FALSE(debt.RunEndsAtNextMark());
  debt.Note();
  EXPECT_TRUE(debt.RunEndsAtNextMark()) << "the third change ends the run";
  debt.Covered(debt.Begin());
  EXPECT_FALSE(debt.RunEndsAtNextMark());
  debt.SetRun(1, std::chrono::hours(1));
  EXPECT_TRUE(debt.RunEndsAtNextMark()) << "a run of one: every close flushes";
}

TEST(FlushDebt, TheFlusherFlushesAnIdleRunAndForgivesAVolumeGone) {
  FlushDebt debt;
  debt.SetRun(1000, std::chrono::milliseconds(0));
  std::atomic<int> flushes{0};
  std::atomic<bool> present{true};
  std::atomic<uint64_t> forgiven{0};
  std::thread flusher([&] {
    debt.RunFlusher([] { return true; }, [&] { return present.load(); },
                    [&] { return ++flushes, FlushDebt::Flushed::kDone; }, [&](uint64_t n) { forgiven += n; });
  });
  debt.Note();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (debt.Owed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(debt.Owed(), 0u);
  EXPECT_EQ(flushes, 1);
  present = false;
  debt.Note();
  debt.Note();
  while (debt.Owed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(forgiven, 2u);
  EXPECT_EQ(flushes, 1);
  EXPECT_TRUE(debt.End());
  flusher.join();
  EXPECT_FALSE(debt.End());
}

}  // namespace
}  // namespace jov::host
