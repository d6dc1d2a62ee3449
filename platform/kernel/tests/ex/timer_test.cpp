// Timers and DPCs: expiry on the clock, cancellation, and cancel races.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "thread_runner.h"

namespace {

constexpr int64_t kSecond = 10'000'000;

LARGE_INTEGER Ticks(int64_t value) {
  LARGE_INTEGER t;
  t.QuadPart = value;
  return t;
}

// A DPC that records its runs, and optionally a timer that queues it.
struct DpcRecord {
  DpcRecord() {
    KeInitializeEvent(&ran, NotificationEvent, FALSE);
    KeInitializeDpc(&dpc, Run, this);
    KeInitializeTimer(&timer);
  }
  static void Run(PKDPC, PVOID context, PVOID, PVOID) {
    auto* record = static_cast<DpcRecord*>(context);
    record->irql = KeGetCurrentIrql();
    ++record->runs;
    KeSetEvent(&record->ran, IO_NO_INCREMENT, FALSE);
  }
  KEVENT ran;
  KDPC dpc;
  KTIMER timer;
  std::atomic<int> runs{0};
  std::atomic<int> irql{-1};
};

TEST(TimerTest, ExpiresWhenTheClockReachesItsDueTime) {
  jov::ManualClock clock(133'000'000'000'000'000);
  for (bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute" : "relative");
    int64_t due = absolute ? clock.Now() + kSecond : -kSecond;
    DpcRecord record;
    KTIMER& timer = record.timer;
    EXPECT_FALSE(KeSetTimer(&timer, Ticks(due), &record.dpc));
    clock.Advance(kSecond / 2);
    jov::KernelClockChanged();
    EXPECT_FALSE(KeReadStateTimer(&timer));
    clock.Advance(kSecond / 2);
    jov::KernelClockChanged();
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&record.ran, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.irql, DISPATCH_LEVEL);
    EXPECT_TRUE(KeReadStateTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer)) << "an expired timer is no longer running";
  }
}

TEST(TimerTest, CancelStopsARunningTimer) {
  DpcRecord record;
  KTIMER& timer = record.timer;
  EXPECT_FALSE(KeSetTimer(&timer, Ticks(-3600 * kSecond), &record.dpc));
  EXPECT_TRUE(KeSetTimer(&timer, Ticks(-3600 * kSecond), &record.dpc)) << "setting a running timer restarts it";
  EXPECT_TRUE(KeCancelTimer(&timer));
  EXPECT_FALSE(KeCancelTimer(&timer));
  KeFlushQueuedDpcs();
  EXPECT_EQ(record.runs, 0);
  EXPECT_FALSE(KeReadStateTimer(&timer));
}

TEST(TimerTest, EveryExpiryIsCancelledRemovedOrRunExactlyOnce) {
  // Timers due almost at once, cancelled from several threads: each setting ends in exactly one of a
  // successful cancel, a DPC taken off the queue, or one run of the DPC.
  constexpr int kThreads = 4, kRounds = 300;
  std::atomic<int> cancelled{0}, removed{0};
  std::vector<DpcRecord> records(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KTIMER& timer = records[t].timer;
      KDPC& dpc = records[t].dpc;
      for (int i = 0; i < kRounds; ++i) {
        KeSetTimer(&timer, Ticks(-(i % 3)), &dpc);
        if (i % 2) std::this_thread::yield();
        if (KeCancelTimer(&timer)) {
          ++cancelled;
        } else if (KeRemoveQueueDpc(&dpc)) {
          ++removed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  KeFlushQueuedDpcs();
  int runs = 0;
  for (auto& r : records) runs += r.runs;
  EXPECT_EQ(cancelled + removed + runs, kThreads * kRounds);
}

TEST(DpcTest, QueueOnceRemoveAndFlush) {
  // Hold the DPC thread in a first DPC so the second stays queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blockerRunning{false};
  struct Blocker {
    std::shared_future<void>* released;
    std::atomic<bool>* running;
  } blocker{&released, &blockerRunning};
  KDPC first;
  KeInitializeDpc(
      &first,
      [](PKDPC, PVOID context, PVOID, PVOID) {
        auto* b = static_cast<Blocker*>(context);
        *b->running = true;
        b->released->wait();
      },
      &blocker);
  DpcRecord record;
  KDPC& second = record.dpc;

  EXPECT_TRUE(KeInsertQueueDpc(&first, nullptr, nullptr));
  ASSERT_TRUE(jov::testing::Eventually([&] { return blockerRunning.load(); }));
  EXPECT_TRUE(KeInsertQueueDpc(&second, nullptr, nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&second, nullptr, nullptr)) << "already queued";
  EXPECT_TRUE(KeRemoveQueueDpc(&second));
  EXPECT_FALSE(KeRemoveQueueDpc(&second));
  EXPECT_TRUE(KeInsertQueueDpc(&second, reinterpret_cast<PVOID>(1), nullptr));
  release.set_value();
  KeFlushQueuedDpcs();
  EXPECT_EQ(record.runs, 1);
  EXPECT_EQ(second.SystemArgument1, reinterpret_cast<PVOID>(1));
}

}  // namespace
