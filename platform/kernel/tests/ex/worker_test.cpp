// Work queues, system threads and the privilege check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/inline_work.h"
#include "kernel/kernel.h"

namespace {

NTSTATUS WaitForever(PVOID object) { return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr); }

struct ItemContext {
  WORK_QUEUE_ITEM item;
  KEVENT done;
  KEVENT* waitFor = nullptr;
  KIRQL irql = HIGH_LEVEL;
  bool systemThread = false;
};

void RunItem(PVOID parameter) {
  auto* c = static_cast<ItemContext*>(parameter);
  c->irql = KeGetCurrentIrql();
  c->systemThread = PsIsSystemThread(KeGetCurrentThread());
  if (c->waitFor) WaitForever(c->waitFor);
  KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
}

// An item that queues another on its own queue: the flush returns when both have run.
struct ChainContext {
  WORK_QUEUE_ITEM first, second;
  std::atomic<int> runs{0};
};

TEST(WorkQueueTest, FlushWaitsForItemsAndTheItemsTheyQueue) {
  ChainContext c;
  ExInitializeWorkItem(&c.second, [](PVOID p) { ++static_cast<ChainContext*>(p)->runs; }, &c);
  ExInitializeWorkItem(&c.first,
                       [](PVOID p) {
                         auto* chain = static_cast<ChainContext*>(p);
                         ++chain->runs;
                         ExQueueWorkItem(&chain->second, CriticalWorkQueue);
                       },
                       &c);
  ExQueueWorkItem(&c.first, CriticalWorkQueue);
  jov::FlushWorkQueue(CriticalWorkQueue);
  EXPECT_EQ(c.runs, 2);
  jov::FlushWorkQueue(CriticalWorkQueue);  // an idle queue: returns at once
}

TEST(WorkQueueTest, ItemsRunAtPassiveLevelOnSystemThreads) {
  for (WORK_QUEUE_TYPE queue : {CriticalWorkQueue, DelayedWorkQueue}) {
    SCOPED_TRACE(queue);
    ItemContext c;
    KeInitializeEvent(&c.done, NotificationEvent, FALSE);
    ExInitializeWorkItem(&c.item, RunItem, &c);
    ExQueueWorkItem(&c.item, queue);
    ASSERT_EQ(WaitForever(&c.done), STATUS_SUCCESS);
    EXPECT_EQ(c.irql, PASSIVE_LEVEL);
    EXPECT_TRUE(c.systemThread);
  }
  EXPECT_FALSE(PsIsSystemThread(KeGetCurrentThread()));
}

// The fuzz harnesses' road: an item runs on the queueing thread before the queueing call returns.
TEST(WorkQueueTest, InlineItemsRunOnTheQueueingThread) {
  jov::RunWorkItemsInline(true);
  ItemContext c;
  KeInitializeEvent(&c.done, NotificationEvent, FALSE);
  ExInitializeWorkItem(&c.item, RunItem, &c);
  ExQueueWorkItem(&c.item, DelayedWorkQueue);
  jov::RunWorkItemsInline(false);
  EXPECT_EQ(KeReadStateEvent(&c.done), 1) << "run before the call returned";
  EXPECT_EQ(c.irql, PASSIVE_LEVEL);
  EXPECT_FALSE(c.systemThread);
}

TEST(WorkQueueTest, AnItemWaitingForALaterItemOfItsQueueDoesNotStallIt) {
  constexpr int kChain = 6;
  ItemContext items[kChain];
  for (int i = 0; i < kChain; ++i) {
    KeInitializeEvent(&items[i].done, NotificationEvent, FALSE);
    ExInitializeWorkItem(&items[i].item, RunItem, &items[i]);
    if (i + 1 < kChain) items[i].waitFor = &items[i + 1].done;
  }
  for (ItemContext& c : items) ExQueueWorkItem(&c.item, CriticalWorkQueue);
  EXPECT_EQ(WaitForever(&items[0].done), STATUS_SUCCESS);
}

// The driver's road for each device request: queue an item, wait for its event. Several threads do it
// at once, many times over, on one queue: no wake-up is lost (each wait ends) and every item runs.
struct HandOff {
  WORK_QUEUE_ITEM item;
  KEVENT done;
  std::atomic<int>* runs;
};

TEST(WorkQueueTest, QuickHandOffsFromSeveralThreadsEachGetTheirAnswer) {
  constexpr int kThreads = 4, kRounds = 500;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        HandOff h{{}, {}, &runs};
        KeInitializeEvent(&h.done, NotificationEvent, FALSE);
        ExInitializeWorkItem(&h.item,
                             [](PVOID p) {
                               auto* handOff = static_cast<HandOff*>(p);
                               ++*handOff->runs;
                               KeSetEvent(&handOff->done, IO_NO_INCREMENT, FALSE);
                             },
                             &h);
        ExQueueWorkItem(&h.item, DelayedWorkQueue);
        ASSERT_EQ(WaitForever(&h.done), STATUS_SUCCESS);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, kThreads * kRounds);
}

// A wait for a queued item's answer ends when it comes, however late, or at its time-out; items queued
// without a wait all run.
TEST(WorkQueueTest, ALateAnswerWakesItsWaiterAndATimeOutEndsTheWait) {
  ItemContext slow;
  KEVENT go;
  KeInitializeEvent(&go, NotificationEvent, FALSE);
  KeInitializeEvent(&slow.done, NotificationEvent, FALSE);
  ExInitializeWorkItem(&slow.item, RunItem, &slow);
  slow.waitFor = &go;
  ExQueueWorkItem(&slow.item, DelayedWorkQueue);
  LARGE_INTEGER twentyMs;
  twentyMs.QuadPart = -200'000;
  EXPECT_EQ(KeWaitForSingleObject(&slow.done, Executive, KernelMode, FALSE, &twentyMs), STATUS_TIMEOUT);

  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
  });
  ItemContext next;
  KeInitializeEvent(&next.done, NotificationEvent, FALSE);
  ExInitializeWorkItem(&next.item, RunItem, &next);
  next.waitFor = &slow.done;
  ExQueueWorkItem(&next.item, DelayedWorkQueue);
  EXPECT_EQ(WaitForever(&next.done), STATUS_SUCCESS);
  later.join();

  std::atomic<int> runs{0};
  std::vector<WORK_QUEUE_ITEM> items(200);
  for (auto& item : items) {
    ExInitializeWorkItem(&item, [](PVOID p) { ++*static_cast<std::atomic<int>*>(p); }, &runs);
    ExQueueWorkItem(&item, CriticalWorkQueue);
  }
  jov::FlushWorkQueue(CriticalWorkQueue);
  EXPECT_EQ(runs, 200);
}

struct ThreadContext {
  KEVENT go;
  bool terminate;
  std::atomic<bool> cleanedUp{false};
};

void ThreadMain(PVOID parameter) {
  auto* c = static_cast<ThreadContext*>(parameter);
  jov::TerminationHandler cleanup([c] { c->cleanedUp = true; });
  WaitForever(&c->go);
  if (c->terminate) PsTerminateSystemThread(STATUS_CANCELLED);
}

TEST(SystemThreadTest, HandleWaitAndExitStatus) {
  for (bool terminate : {false, true}) {
    SCOPED_TRACE(terminate);
    ThreadContext c;
    c.terminate = terminate;
    KeInitializeEvent(&c.go, NotificationEvent, FALSE);
    HANDLE handle = nullptr;
    CLIENT_ID id{};
    ASSERT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, &id, ThreadMain, &c), STATUS_SUCCESS);
    PKTHREAD thread = jov::PsThreadFromHandle(handle);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(PsIsSystemThread(thread));
    EXPECT_EQ(jov::PsGetThreadExitStatus(thread), STATUS_PENDING);
    LARGE_INTEGER now{};
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &now), STATUS_TIMEOUT);
    KeSetEvent(&c.go, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(WaitForever(thread), STATUS_SUCCESS);
    EXPECT_EQ(jov::PsGetThreadExitStatus(thread), terminate ? STATUS_CANCELLED : STATUS_SUCCESS);
    EXPECT_TRUE(c.cleanedUp);
    EXPECT_TRUE(jov::PsCloseThreadHandle(handle));
    EXPECT_FALSE(jov::PsCloseThreadHandle(handle));
    EXPECT_EQ(jov::PsThreadFromHandle(handle), nullptr);
  }
  EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER) << "not a system thread";
  int local = 0;
  EXPECT_FALSE(jov::PsCloseThreadHandle(&local));
}

TEST(PrivilegeTest, KernelCallersOwnersAndMarkedRequestorsHoldPrivileges) {
  LUID security = RtlConvertLongToLuid(SE_SECURITY_PRIVILEGE);
  EXPECT_TRUE(SeSinglePrivilegeCheck(security, KernelMode));
  EXPECT_FALSE(SeSinglePrivilegeCheck(security, UserMode));
  jov::SetRequestorPrivileged(true);
  EXPECT_TRUE(SeSinglePrivilegeCheck(security, UserMode));
  jov::SetRequestorPrivileged(false);
  EXPECT_FALSE(SeSinglePrivilegeCheck(security, UserMode));
  for (bool owner : {true, false}) {
    jov::kernel::CallerProcess caller({.ProcessId = 4242, .ImagePath = u"C:\\a.exe", .MachineOwner = owner});
    EXPECT_EQ(SeSinglePrivilegeCheck(security, UserMode), owner);
  }
}

TEST(WorkQueueDeathTest, ARaiseLeavingAWorkItemStopsTheSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        static WORK_QUEUE_ITEM item;
        ExInitializeWorkItem(&item, [](PVOID) { ExRaiseStatus(STATUS_DISK_FULL); }, nullptr);
        ExQueueWorkItem(&item, DelayedWorkQueue);
        KEVENT never;
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        WaitForever(&never);
      },
      "STOP: 0x0000007E \\(0x00000000C000007F");
}

}  // namespace
